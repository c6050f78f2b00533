// The progress window offscreen: the protocol it writes for each progress
// code, its bar, words and colours, its captions by mode, cancel and close,
// the deferred box, auto close and saving the protocol.
#include "loading/ui/ProgrammingIndicator.h"

#include "library/MessagesSystem.h"
#include "library/Textsu.h"
#include "link/DataM.h"
#include "link/Handlers.h"
#include "link/ManualOperations.h"
#include "link/ui/DataDialogs.h"
#include "platform/Clock.h"
#include "platform/IniFile.h"
#include "platform/SerialLine.h"

#include <QApplication>
#include <QCheckBox>
#include <QFile>
#include <QPushButton>
#include <QTemporaryDir>
#include <QTextBlock>
#include <QTextCursor>
#include <QTextDocument>
#include <QTextEdit>

#include <gtest/gtest.h>

#include <memory>

using namespace kestrin;

// The printer has to be in the namespace of QString, because gtest finds PrintTo by argument
// lookup. Without it a failed comparison would not show the strings as readable text.
QT_BEGIN_NAMESPACE
inline void PrintTo(const QString& s, std::ostream* os)
{
    *os << '"' << s.toStdString() << '"';
}
QT_END_NAMESPACE

namespace {

// The empty bar: 50 places, each standing for two percent.
const QString kDots = QString(50, QChar(0x00B7));

// Drives a real window through the callback an operation would use, and reads back its protocol,
// state and buttons. Clock, message boxes and file dialogs are scripted, so times are fixed and
// nothing waits for a user.
class IndicatorTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        // Widgets need a QApplication, and a process may have only one. It is created by the first
        // test and left alive for the later ones. The arguments are static because QApplication
        // keeps referring to them for its whole life.
        if (!qApp) {
            static int argc = 1;
            static char name[] = "loading_programming_indicator_test";
            static char* argv[] = {name, nullptr};
            new QApplication(argc, argv);
        }
        // The window is given a reference to data, so data is created first here and released last
        // in TearDown.
        data = std::make_unique<TData>(QStringList{dir.filePath("kestrin")});
        window = std::make_unique<TProgrammingIndicator>(*data);
        progress = window->Callback();
        previousDialogs = SetDataDialogs(&dialogs);
    }
    void TearDown() override
    {
        // The scripted dialogs are a member of this fixture, so the previous ones are put back
        // before the fixture goes away.
        SetDataDialogs(previousDialogs);
        window.reset();
        data.reset();
    }

    void Codes(std::initializer_list<std::pair<int, QString>> codes)
    {
        for (const auto& [code, text] : codes)
            progress(code, text);
    }
    QStringList Lines() const { return window->ProtocolLines(); }
    // On an empty protocol the index is -1, and value then returns an empty string instead of
    // failing.
    QString Last() const { return Lines().value(Lines().size() - 1); }
    // Colour of the character at the end of a line, minus offset.
    QColor ColourAt(int line, int fromEnd) const
    {
        const QTextBlock block = window->Protocol->document()->findBlockByNumber(line);
        QTextCursor cursor(block);
        // A block's length counts its closing separator, so one is taken off to reach the end of
        // the text. The cursor reports the format of the character before it: in "Erasing OK!"
        // offset 0 reads the exclamation mark and offset 3 the blank before OK.
        cursor.setPosition(block.position() + block.length() - 1 - fromEnd);
        return cursor.charFormat().foreground().color();
    }
    // After a start the protocol holds four lines, numbers 0 to 3, so in the tests the first
    // section line is number 4.
    void StartRun() { progress(PROGRESS_START, QStringLiteral("image.hex")); }
    QString PortLine() const
    {
        return QStringLiteral("Port: %1, Baud rate: %2").arg(data->Port().portName()).arg(data->Port().baudRate());
    }

    // The members below depend on their order: the clock and the responder are in place before
    // data and window are built, and are destroyed after them. The time is fixed, hence 09:05:07
    // in the expected lines.
    VirtualClock clock{1000, QDateTime(QDate(2026, 3, 4), QTime(9, 5, 7))};
    ScopedClock useClock{clock};
    CScriptedResponder boxes;
    ScopedResponder useBoxes{boxes};
    CScriptedDataDialogs dialogs;
    IDataDialogs* previousDialogs = nullptr;
    QTemporaryDir dir;
    std::unique_ptr<TData> data;
    std::unique_ptr<TProgrammingIndicator> window;
    PROGRESS_CALLBACK progress;
};

TEST_F(IndicatorTest, BarMarksTwoPercentEachAndRestartsAtZero)
{
    struct Row {
        std::vector<int> percents;
        QString bar;
    };
    // The number of marks is the percent halved and rounded down: 1 gives none, 2 gives one, 37
    // gives 18. A lower percent draws a shorter bar again, as 64 followed by 30 shows with 15
    // marks.
    const Row rows[] = {
        {{0}, kDots + " 00%"},
        {{0, 1}, kDots + " 01%"},
        {{0, 2}, "|" + kDots.left(49) + " 02%"},
        {{0, 37}, QString(18, '|') + kDots.left(32) + " 37%"},
        {{0, 100}, QString(50, '|') + " 100%"},
        {{0, 64, 0}, kDots + " 00%"},
        {{0, 0}, kDots + " 00%"},
        {{0, 64, 30}, QString(15, '|') + kDots.left(35) + " 30%"},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.bar.toStdString());
        StartRun();
        progress(PROGRESS_SECTION_START, "Writing");
        for (int p : row.percents)
            progress(p, QString());
        // Four lines of the start block, the section and one bar. The count stays at six after
        // several percents, so the bar is redrawn in place, and a new start has cleared the
        // protocol of the row before.
        EXPECT_EQ(Lines().size(), 6);
        EXPECT_EQ(Last(), row.bar);
    }
}

TEST_F(IndicatorTest, SectionWordsAndTheirColours)
{
    StartRun();
    Codes({{PROGRESS_SECTION_START, "Erasing"}, {PROGRESS_SECTION_DONE, {}}});
    EXPECT_EQ(Last(), "Erasing OK!");
    EXPECT_EQ(ColourAt(4, 0), QColor(0, 128, 0));
    EXPECT_EQ(ColourAt(4, 3), QColor(Qt::black));

    // A percent with a text draws the bar, then adds the line; the section
    // keeps its place when the bar goes.
    Codes({{PROGRESS_SECTION_START, "Writing"}, {0, {}}, {40, "page 3"}, {PROGRESS_SECTION_DONE, {}}});
    // The result word lands on the section's own line although "page 3" was added after it, and
    // the bar drawn between them is gone.
    EXPECT_EQ(Lines().mid(5), QStringList({"Writing OK!", "page 3"}));
    progress(PROGRESS_PROTOCOL, "after");
    EXPECT_EQ(ColourAt(7, 0), QColor(Qt::black));

    // -5 with no open section only removes the bar.
    Codes({{10, {}}, {PROGRESS_SECTION_DONE, {}}});
    EXPECT_EQ(Last(), "after");
    // -1 means that no bar is shown.
    EXPECT_EQ(window->m_nLastPercent, -1);
}

TEST_F(IndicatorTest, ErrorShowsTheLastPercentAndADeferredBox)
{
    struct Row {
        std::vector<int> percents;
        QStringList tail;
    };
    // The line with the last percent appears only if a percent was reported. The bar itself is
    // missing from both tails, so an error removes it before adding its lines.
    const Row rows[] = {
        {{}, {"Writing Error!", "Error occurred at 09:05:07", "port lost"}},
        {{0, 42}, {"Writing Error!", "Error occurred at 09:05:07", "port lost", "Last section completion - 42%"}},
    };
    for (const Row& row : rows) {
        boxes.boxes.clear();
        StartRun();
        progress(PROGRESS_SECTION_START, "Writing");
        for (int p : row.percents)
            progress(p, QString());
        progress(PROGRESS_ERROR, "port lost");
        EXPECT_EQ(Lines().mid(4), row.tail);
        EXPECT_EQ(ColourAt(4, 0), QColor(255, 0, 0));
        // Mode 2 is a run that has ended. Result 2 stands for an end by error or cancel, 1 for
        // success and 0 for an operation still going on.
        EXPECT_EQ((window->m_nMode), 2);
        EXPECT_EQ(window->Result(), 2);
        EXPECT_TRUE(window->m_bIdle);
        EXPECT_TRUE(window->SaveAsBtn->isEnabled());
        // The box waits for its timer, so it never opens inside the callback.
        EXPECT_TRUE(boxes.boxes.isEmpty());
        EXPECT_TRUE(window->MessageTimer.isActive());
        EXPECT_EQ(window->MessageTimer.interval(), 50);
        // The tests call the timer's handler directly instead of running an event loop, so no real
        // time passes.
        window->MessageTimerTimer();
        ASSERT_EQ(boxes.boxes.size(), 1);
        EXPECT_EQ(boxes.boxes[0].text, "port lost");
        EXPECT_EQ(boxes.boxes[0].caption, "Process stopped by error!");
        // 0x10 is the Windows flag for the error icon.
        EXPECT_EQ(boxes.boxes[0].flags, 0x10u);
        // The handler stops its timer, so the same box cannot come up a second time.
        EXPECT_FALSE(window->MessageTimer.isActive());
    }
}

TEST_F(IndicatorTest, OneEndCodeCountsLaterOnesAreIgnored)
{
    const std::vector<int> ends = {PROGRESS_DONE, PROGRESS_ERROR, PROGRESS_CANCELLED};
    for (int first : ends) {
        for (int late : ends) {
            SCOPED_TRACE(testing::Message() << first << " then " << late);
            // Each of the nine pairs begins with a new start, which makes the window accept an end
            // code again. After the first end neither the protocol nor the result may change, even
            // if the late code is of another kind.
            StartRun();
            progress(first, "reason");
            const QStringList lines = Lines();
            const int result = window->Result();
            progress(late, "late");
            EXPECT_EQ(Lines(), lines);
            EXPECT_EQ(window->Result(), result);
            EXPECT_EQ(result, first == PROGRESS_DONE ? 1 : 2);
        }
    }
    // Before any operation (result 2 from creation) an end is ignored too.
    TProgrammingIndicator fresh(*data);
    fresh.OnProgress(PROGRESS_DONE, {});
    EXPECT_TRUE(fresh.ProtocolLines().isEmpty());
}

TEST_F(IndicatorTest, StartBlockOfARun)
{
    SCENARIO_CONTEXT& run = data->m_contextEPROM;
    run.mainImage.start = 0;
    run.mainImage.end = 4000;
    auto* outer = new EPROM_BUFFER(0x3000, 0xA0000000u);
    outer->start = 0;
    // The size of a block is its end minus its start, here 0x2000 = 8192 bytes, and not the 0x3000
    // given at construction. With the inner 4000 bytes the total is 12192.
    outer->end = 0x2000;
    run.mainImage.next = outer;
    data->Settings()->WriteString("MAIN_PARAMS", "QuartzFrequency", "14746");
    StartRun();
    const QString port = PortLine();
    EXPECT_EQ(Lines(), QStringList({"Process start at 09:05:07",
                                    "Firmware: image.hex - total size: " + FormatSizeText(4000 + 0x2000),
                                    "To inner memory: " + FormatSizeText(4000) + "; Maximum: " + FormatSizeText(516096),
                                    port + ", Crystal frequency: 14746kHz"}));
    // 516096 bytes are 504 times 1024. The backquote in the long form separates the thousands.
    EXPECT_TRUE(Lines()[2].endsWith("504KB (516`096 bytes)"));
    EXPECT_FALSE(window->m_bIdle);
    // While a run goes on, the protocol is incomplete and cannot be saved; the end codes enable
    // the button again.
    EXPECT_FALSE(window->SaveAsBtn->isEnabled());
    EXPECT_EQ(window->Result(), 0);

    // No inner image (start above end): its size counts as 0.
    run.mainImage.start = EPROM_BUFFER::EmptyStart;
    StartRun();
    EXPECT_EQ(Lines()[1], "Firmware: image.hex - total size: " + FormatSizeText(0x2000));
    EXPECT_TRUE(Lines()[2].startsWith("To inner memory: 0 bytes;"));
}

TEST_F(IndicatorTest, ResourceAndTreeBlocks)
{
    const QString port = PortLine();
    // Inside a run: mode, result and protocol stay, the blocks are appended.
    StartRun();
    Codes({{PROGRESS_RESOURCES, {}}, {PROGRESS_TREE_LOADING, "Parameters"}});
    // Each block adds three lines: a blank one, its heading and the port. Unlike the start block,
    // the port line has no crystal frequency.
    EXPECT_EQ(Lines().mid(4), QStringList({"", "Resources loading procedure:", port, "",
                                           "Parameters tree loading procedure:", port}));
    EXPECT_EQ(window->m_nMode, 1);
    EXPECT_EQ(window->Result(), 0);
    progress(PROGRESS_DONE, {});
    EXPECT_EQ(window->m_nMode, 2);

    // On its own after an ended run: a transfer of its own, the old protocol kept.
    const int before = int(Lines().size());
    progress(PROGRESS_RESOURCES, {});
    // The same code that only added lines inside a run now changes the state: mode 3 is a running
    // transfer, and the result goes back to 0 so that its own end code counts.
    EXPECT_EQ(window->m_nMode, 3);
    EXPECT_EQ(window->Result(), 0);
    EXPECT_EQ(Lines().size(), before + 3);
    progress(PROGRESS_DONE, {});
    EXPECT_EQ(window->Result(), 1);
    EXPECT_EQ(window->m_nMode, 4);
}

TEST_F(IndicatorTest, TransferStartAndFileLines)
{
    const QString port = PortLine();
    StartRun();
    progress(PROGRESS_TRANSFER_START, {});
    // A transfer start clears the protocol of the run before it and writes a block without
    // firmware or memory lines.
    EXPECT_EQ(Lines(), QStringList({"Process start at 09:05:07", "", port}));
    // isHidden works here although the window was never shown; isVisible would be false for the
    // check box in either case.
    EXPECT_TRUE(window->RunSDRAMTest->isHidden());
    progress(PROGRESS_SENDING_FILE, "a.txt -> at:a.txt");
    EXPECT_EQ(Last(), "Sending file: a.txt -> at:a.txt");
    data->m_contextFS.data = QByteArray(2000, 'x');
    progress(PROGRESS_SENDING_FILE, "b.txt -> at:b.txt");
    // The size is added only when the file context holds data, which is why the first file line
    // above has none.
    EXPECT_EQ(Last(), "Sending file: b.txt -> at:b.txt - " + FormatSizeText(2000));
    progress(PROGRESS_START, "image.hex");
    EXPECT_FALSE(window->RunSDRAMTest->isHidden());
}

TEST_F(IndicatorTest, CaptionsByMode)
{
    struct Row {
        std::vector<std::pair<int, QString>> codes;
        int mode;
        QString title;
        QString button;
    };
    // The rows build on each other: a row sends only its own codes and takes over the mode left by
    // the row before. The error in the last row ends the transfer started in the fourth, so their
    // order matters.
    const std::vector<Row> rows = {
        {{}, 0, "Programming or file transfer not executed", "Close"},
        {{{PROGRESS_START, "x"}}, 1, "Programming of Navigator", "Cancel"},
        {{{PROGRESS_DONE, {}}}, 2, "Protocol of last programming operation", "Close"},
        {{{PROGRESS_TRANSFER_START, {}}}, 3, "Data files transfer", "Cancel"},
        {{{PROGRESS_ERROR, "x"}}, 4, "Protocol of last file transfer operation", "Close"},
    };
    for (const Row& row : rows) {
        for (const auto& [code, text] : row.codes)
            progress(code, text);
        EXPECT_EQ(window->m_nMode, row.mode);
        EXPECT_EQ(window->windowTitle(), row.title);
        EXPECT_EQ(window->CancelBtn->text(), row.button);
    }
    EXPECT_EQ(window->SaveAsBtn->text(), "Save as...");
    EXPECT_EQ(window->AutoCloseCheck->text(), "Close automaticaly");
    EXPECT_EQ(window->RunSDRAMTest->text(), "Run SD RAM test");

    // Event 69 (texts reloaded) sets them again.
    window->setWindowTitle("stale");
    window->CancelBtn->setText("stale");
    data->RaiseEvent(EV_TEXTS_CHANGED, 0, false);
    // Reloading the texts must not touch the mode: the title set again is still the one for mode
    // 4.
    EXPECT_EQ(window->windowTitle(), "Protocol of last file transfer operation");
    EXPECT_EQ(window->CancelBtn->text(), "Close");
}

TEST_F(IndicatorTest, CancelStopsTheRunAndClosesWithTwo)
{
    window->show();
    StartRun();
    data->m_contextEPROM.stage = 3;
    // The run in data gets the window's own callback. Cancelling stops the run there, and the end
    // comes back to the window through this callback as the line "User broke".
    data->m_contextEPROM.progress = progress;
    window->close();
    EXPECT_TRUE(window->isVisible()) << "closing is refused while the run goes on";
    window->CancelBtn->click();
    EXPECT_FALSE(data->IsProgrammingActive());
    EXPECT_FALSE(window->isVisible());
    // The dialog closes with the result of the operation, 2 for a cancelled one.
    EXPECT_EQ(window->result(), 2);
    EXPECT_EQ(Lines().mid(4), QStringList({"User broke at 09:05:07"}));
    window->MessageTimerTimer();
    ASSERT_EQ(boxes.boxes.size(), 1);
    EXPECT_EQ(boxes.boxes[0].text, "Programming was canceled by user");
    EXPECT_EQ(boxes.boxes[0].caption, "Canceled by user");
    // 0x40 is the Windows flag for the information icon, as a cancel is not an error.
    EXPECT_EQ(boxes.boxes[0].flags, 0x40u);
}

TEST_F(IndicatorTest, CancelOfAnOperationThatNeverEndsLeavesItClosable)
{
    window->show();
    StartRun();
    int cancels = 0;
    // This replacement only counts and never sends an end code, like an operation that does not
    // react to being cancelled.
    window->SetCancelOperation([&] { ++cancels; });
    window->CancelBtn->click();
    EXPECT_EQ(cancels, 1);
    EXPECT_TRUE(window->isVisible());
    // One click does not close the window, since no end has arrived, but it marks the window idle.
    // That is what lets the close below succeed and keeps the user from being locked in.
    EXPECT_TRUE(window->m_bIdle);
    window->close();
    EXPECT_FALSE(window->isVisible());
}

TEST_F(IndicatorTest, AutoCloseAfterTheEnd)
{
    for (bool automatic : {true, false}) {
        SCOPED_TRACE(automatic);
        // Written before show, because the check box has to take up the setting when the window
        // appears.
        data->Settings()->WriteBool("ProgrammingIndicator", "AutoClose", automatic);
        window->show();
        EXPECT_EQ(window->AutoCloseCheck->isChecked(), automatic);
        StartRun();
        progress(PROGRESS_DONE, {});
        // The timer runs after the end whatever the setting is; the setting is only looked at in
        // the handler, which then closes the window or leaves it open.
        EXPECT_TRUE(window->AutoClose.isActive());
        EXPECT_EQ(window->AutoClose.interval(), 500);
        window->AutoCloseTimer();
        EXPECT_FALSE(window->AutoClose.isActive());
        EXPECT_EQ(window->isVisible(), !automatic);
        if (automatic) {
            EXPECT_EQ(window->result(), 1);
        } else {
            EXPECT_EQ(window->CancelBtn->text(), "Close");
            EXPECT_TRUE(window->SaveAsBtn->isEnabled());
            window->CancelBtn->click();
            EXPECT_FALSE(window->isVisible());
            // The result of the end is kept while the window stays open, so closing it later by
            // the button still reports success.
            EXPECT_EQ(window->result(), 1);
        }
    }
}

// An operation that ended before its window came up: the window still
// closes by itself once shown, with that end's result.
TEST_F(IndicatorTest, AnEndBeforeTheWindowIsShownClosesItOnceShown)
{
    data->Settings()->WriteBool("ProgrammingIndicator", "AutoClose", true);
    StartRun();
    progress(PROGRESS_ERROR, QStringLiteral("lost"));
    window->AutoCloseTimer();
    // With no window to close yet, the handler must leave the timer running; if it stopped here,
    // the window would stay open once shown.
    EXPECT_TRUE(window->AutoClose.isActive()) << "the end waits for its window";
    window->show();
    ASSERT_TRUE(window->AutoClose.isActive());
    window->AutoCloseTimer();
    EXPECT_FALSE(window->isVisible());
    EXPECT_EQ(window->result(), 2);
    EXPECT_FALSE(window->AutoClose.isActive());

    // The next operation's window is not closed by what the last one left.
    StartRun();
    window->show();
    // The new start has dropped the pending close, so showing the window again does not set the
    // timer going.
    EXPECT_FALSE(window->AutoClose.isActive());
    EXPECT_TRUE(window->isVisible());
}

TEST_F(IndicatorTest, SettingsAreWrittenAtClickAndClose)
{
    data->Settings()->WriteBool("MAIN_PARAMS", "RunSDRAMTest", true);
    window->show();
    EXPECT_TRUE(window->RunSDRAMTest->isChecked());
    window->RunSDRAMTest->click();
    // Read with true as the default, so a value that was never written would fail the test. The
    // click stores this setting at once, while the auto close setting below is checked only after
    // the window is closed.
    EXPECT_FALSE(data->Settings()->ReadBool("MAIN_PARAMS", "RunSDRAMTest", true));
    window->AutoCloseCheck->setChecked(false);
    window->close();
    EXPECT_FALSE(data->Settings()->ReadBool("ProgrammingIndicator", "AutoClose", true));
}

TEST_F(IndicatorTest, SaveAsWritesTheProtocolAsWindows1251Lines)
{
    StartRun();
    Codes({{PROGRESS_SECTION_START, QString::fromUtf8("Запись")}, {0, {}}, {PROGRESS_DONE, {}}});
    const QString path = dir.filePath("run.log");
    // The queued name is the answer the scripted dialog gives to the next save request, so no real
    // dialog opens.
    dialogs.saveNames.push_back(path);
    window->SaveAsBtn->click();
    ASSERT_EQ(dialogs.saveSetups.size(), 1);
    EXPECT_EQ(dialogs.saveSetups[0].defaultExt, "log");
    EXPECT_TRUE(dialogs.saveSetups[0].filter.contains("*.log"));
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    const QByteArray bytes = file.readAll();
    const QList<QByteArray> lines = bytes.split('\n');
    EXPECT_TRUE(bytes.endsWith("\r\n"));
    // Splitting at the line feed leaves the carriage return at the end of each line. The six
    // Cyrillic letters become six single bytes, and the bar's dot on the next line becomes the
    // single byte B7.
    EXPECT_EQ(lines[4], QByteArray("\xC7\xE0\xEF\xE8\xF1\xFC\r"));
    // The run ended without closing its section, so the last bar stays in the protocol and is
    // saved with it.
    EXPECT_EQ(lines[5], QByteArray(50, '\xB7') + " 00%\r");
    EXPECT_EQ(lines[6], "Complete successfully at 09:05:07\r");
    EXPECT_TRUE(boxes.boxes.isEmpty());

    // The folder "missing" does not exist, so opening the file fails and the box must name the
    // path.
    dialogs.saveNames.push_back(dir.filePath("missing/run.log"));
    window->SaveAsBtn->click();
    ASSERT_EQ(boxes.boxes.size(), 1);
    EXPECT_TRUE(boxes.boxes[0].text.startsWith("Impossible to write file '" + dir.filePath("missing/run.log") + "'"));
    EXPECT_EQ(boxes.boxes[0].caption, "Error during log saving");
    // Seven lines: four of the start block, the section, the bar and the closing line.
    EXPECT_EQ(Lines().size(), 7) << "the protocol stays";
}

} // namespace
