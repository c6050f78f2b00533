/*
 * Drives the report viewer, the debug log and the About box as parts of the whole running program,
 * checking their captions, visibility, saved files and boxes. The fixture puts scripted message
 * boxes and file dialogs in place first; Start() then builds the program over a temporary
 * directory and picks out the viewer and its menu item. Settings the windows read at start-up must
 * be written before Start(). A test queues the answers, calls a handler, then reads what the
 * scripts recorded, so the logs of boxes are cleared wherever an earlier step could have added to
 * them.
 */
#include "library/MessagesSystem.h"
#include "library/Textsu.h"
#include "link/DataM.h"
#include "link/VorelChannel.h"
#include "link/ui/DataDialogs.h"
#include "mainwindow/ui/AboutBoxF.h"
#include "mainwindow/ui/DebugLogF.h"
#include "mainwindow/ui/MainF.h"
#include "mainwindow/ui/ProgramWindows.h"
#include "mainwindow/ui/ShowTextF.h"
#include "tests/mainwindow/MainWindowTestSupport.h"
#include "platform/IniFile.h"
#include "platform/TextCodec.h"
#include "platform/fakes/InProcessLine.h"

#include <QApplication>
#include <QDir>
#include <QFile>
#include <QLabel>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QTextBlock>
#include <QTextEdit>
#include <QToolButton>
#include <QUrl>
#include <QtTest/QTest>

#include <gtest/gtest.h>

using namespace kestrin;

namespace {

// QApplication keeps a reference to argc and uses argv for as long as it lives, so these have to
// outlast every test rather than sit in SetUp.
int argc = 1;
char arg0[] = "smallwindows_test";
char* argv[] = {arg0, nullptr};

// The program's windows over a settings file the test may fill first.
class SmallWindowsTest : public ::testing::Test {
public:
    void SetUp() override
    {
        // Qt allows one application object per process. The first test creates it and later ones
        // reuse it, so it is not deleted in TearDown.
        if (!qApp)
            new QApplication(argc, argv);
        ASSERT_TRUE(dir.isValid());
        useBoxes = std::make_unique<ScopedResponder>(boxes);
        previousDialogs = SetDataDialogs(&dialogs);
    }
    void TearDown() override
    {
        // The windows go before the data they were built over, and both go while the scripted
        // boxes and dialogs are still installed, so a box raised during closing is still met by
        // the script.
        program.reset();
        data.reset();
        SetDataDialogs(previousDialogs);
        useBoxes.reset();
        // The channel pool is global and would otherwise carry channels from this test into the
        // next.
        CVorelChannelPool::Global().Clear();
    }
    void Start()
    {
        test::StartProgramOnLine(dir, data, program);
        // Both pointers are borrowed from the program's windows and are valid only until TearDown
        // resets the program.
        viewer = program->Windows().ShowTextForm;
        item = program->Windows().MainForm->Item("ShowedTextItem");
    }
    IniFile Ini() { return IniFile(dir.filePath("kestrin.ini")); }
    QByteArray FileBytes(const QString& path)
    {
        QFile f(path);
        // The marker keeps a file that cannot be opened distinct from one that is empty.
        return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray("<missing>");
    }

    // Members are destroyed in reverse order, so the directory, declared first, is removed after
    // everything that may still use files in it.
    QTemporaryDir dir;
    CScriptedResponder boxes;
    std::unique_ptr<ScopedResponder> useBoxes;
    CScriptedDataDialogs dialogs;
    IDataDialogs* previousDialogs = nullptr;
    std::unique_ptr<TData> data;
    std::unique_ptr<TProgramWindowsOwner> program;
    TShowTextForm* viewer = nullptr;
    QAction* item = nullptr;
};

TEST_F(SmallWindowsTest, CheckReportsByTable)
{
    Start();
    EXPECT_EQ(viewer->windowTitle(), Texts.Text(776));
    EXPECT_EQ(item->text(), Texts.Text(101));
    EXPECT_FALSE(item->isVisible());
    // A files value of -1 stands for a report without a file count and selects the shorter texts.
    // For errors 2 and files 5 the question is text 770 followed by 771, the caption is 765 with
    // both counts, and the answer Yes opens the viewer.
    struct Row {
        int errors;
        int files;
        int answer;
        QString box;
        unsigned flags;
        bool shown;
        bool itemVisible;
        QString caption;
    };
    const Row rows[] = {
        {0, -1, IDOK, Texts.Text(767), MB_ICONINFORMATION, false, false, Texts.Format(764, 0, "r.rt")},
        {3, -1, IDNO, Texts.Format(769, "r.rt", 3) + Texts.Text(771), MB_YESNO | MB_ICONQUESTION, false, true,
         Texts.Format(764, 3, "r.rt")},
        {2, 5, IDYES, Texts.Format(770, "r.rt", 2, 5) + Texts.Text(771), MB_YESNO | MB_ICONQUESTION, true, true,
         Texts.Format(765, 2, 5, "r.rt")},
        // A report without errors after one with errors hides the item again.
        {0, 5, IDOK, Texts.Text(767), MB_ICONINFORMATION, false, false, Texts.Format(765, 0, 5, "r.rt")},
    };
    for (const Row& row : rows) {
        // The label differs for each row: -1, 29, 25 and 5.
        SCOPED_TRACE(row.errors * 10 + row.files);
        boxes.boxes.clear();
        boxes.Push(row.answer);
        viewer->ShowCheckReport(QStringLiteral("line 1\r\nline 2"), QStringLiteral("r.rt"), row.errors, row.files);
        // A fatal check, because the next lines index the first box.
        ASSERT_EQ(boxes.boxes.size(), 1);
        EXPECT_EQ(boxes.boxes[0].text, row.box);
        EXPECT_EQ(boxes.boxes[0].caption, Texts.Text(766));
        EXPECT_EQ(boxes.boxes[0].flags, row.flags);
        EXPECT_EQ(viewer->isVisible(), row.shown);
        EXPECT_EQ(item->isVisible(), row.itemVisible);
        EXPECT_EQ(viewer->windowTitle(), row.caption);
        EXPECT_EQ(item->text(), Texts.Text(772));
        // The text is compared only for a shown report, since one that was declined is not yet in
        // the view. The document gives each CR LF back as a single line feed.
        if (row.shown) {
            EXPECT_EQ(viewer->Text->toPlainText(), "line 1\nline 2");
        }
        // Hidden again so that the next row's visibility comes from its own call.
        viewer->hide();
    }
}

// Enter in the shown report, or anywhere in the viewer, clicks no button:
// none is a default, so the save dialog comes only when asked for.
TEST_F(SmallWindowsTest, EnterInTheViewerClicksNoButton)
{
    Start();
    boxes.Push(IDYES);
    viewer->ShowCheckReport(QStringLiteral("missing: a.wav\r\nmissing: b.wav"), QStringLiteral("p"), 2, -1);
    ASSERT_TRUE(viewer->isVisible());
    // Keys are sent to the text, to its viewport and to the window itself, because each could pass
    // Enter on differently. Return and the keypad's Enter are separate key codes.
    for (QWidget* target : {static_cast<QWidget*>(viewer->Text), viewer->Text->viewport(), static_cast<QWidget*>(viewer)}) {
        SCOPED_TRACE(target->objectName().toStdString());
        target->setFocus();
        QTest::keyClick(target, Qt::Key_Return);
        QTest::keyClick(target, Qt::Key_Enter);
        EXPECT_TRUE(dialogs.saveSetups.isEmpty());
        EXPECT_TRUE(viewer->isVisible());
    }
    // Push buttons inside a QDialog are auto-default unless told otherwise, so a newly added
    // button would fail here until both properties are turned off.
    for (QPushButton* button : viewer->findChildren<QPushButton*>()) {
        EXPECT_FALSE(button->isDefault()) << button->objectName().toStdString();
        EXPECT_FALSE(button->autoDefault()) << button->objectName().toStdString();
    }
    viewer->hide();
}

TEST_F(SmallWindowsTest, AnsweringNoLeavesTheReportToTheMenuItem)
{
    Start();
    boxes.Push(IDNO);
    viewer->ShowCheckReport(QStringLiteral("missing: a.wav"), QStringLiteral("p"), 1, -1);
    EXPECT_FALSE(viewer->isVisible());
    // After No the report is held back: the view stays empty until the menu item first shows it.
    EXPECT_TRUE(viewer->Text->toPlainText().isEmpty());
    EXPECT_FALSE(viewer->Loaded());
    item->trigger();
    EXPECT_TRUE(viewer->isVisible());
    EXPECT_EQ(viewer->Text->toPlainText(), "missing: a.wav");
    // A later show without a new report keeps what the view holds.
    viewer->Text->setPlainText("kept");
    viewer->hide();
    item->trigger();
    EXPECT_EQ(viewer->Text->toPlainText(), "kept");
    viewer->hide();
}

TEST_F(SmallWindowsTest, CaptionsFollowTheLanguage)
{
    Start();
    ASSERT_GE(Texts.GetLanguagesCount(), 2) << "test language file beside the test program";
    const int test = test::LanguageIndex("Test");
    const int english = test::LanguageIndex("English");
    ASSERT_GE(test, 0);
    // The viewer has to remember the count 4 and the name, since the language switch below passes
    // neither and the caption is still rebuilt from them.
    viewer->ShowCheckReport(QString(), QStringLiteral("a.rt"), 4, -1);
    ASSERT_TRUE(Texts.SelectLanguage(test));
    EXPECT_EQ(viewer->windowTitle(), "Plohie ssylki (4) v faile a.rt");
    EXPECT_EQ(item->text(), "Plohie ssylki");
    // Texts is shared by the whole process, so switching back also leaves English selected for
    // later tests.
    ASSERT_TRUE(Texts.SelectLanguage(english));
    EXPECT_EQ(viewer->windowTitle(), Texts.Format(764, 4, "a.rt"));
}

TEST_F(SmallWindowsTest, SavedReportsByTable)
{
    Start();
    const QString report = QStringLiteral("Ссылка\r\nnone");
    struct Row {
        int files;
        QByteArray between;
    };
    // Caption and report are separated by one empty line without a file count, and by two with
    // one.
    const Row rows[] = {{-1, "\r\n\r\n"}, {3, "\r\n\r\n\r\n"}};
    for (const Row& row : rows) {
        SCOPED_TRACE(row.files);
        // Answering No is enough here: saving works on a report that was never shown.
        boxes.Push(IDNO);
        viewer->ShowCheckReport(report, QStringLiteral("p"), 1, row.files);
        const QString path = dir.filePath(QStringLiteral("report%1.txt").arg(row.files));
        QFile old(path);
        ASSERT_TRUE(old.open(QIODevice::WriteOnly));
        old.write("an older and longer report that is replaced");
        old.close();
        dialogs.saveNames.push_back(path);
        // Drops the question asked by ShowCheckReport, so any box left after the save was raised
        // by the save.
        boxes.boxes.clear();
        viewer->SaveBtnClick();
        EXPECT_TRUE(boxes.boxes.isEmpty());
        EXPECT_EQ(FileBytes(path), toCp1251(viewer->windowTitle()) + row.between + toCp1251(report));
        EXPECT_EQ(Ini().ReadString("ShowTextForm", "LastSavedFile", ""), path);
    }
    // The next save proposes the last file.
    viewer->SaveBtnClick();
    // No name is queued for this last save; only the setup offered to the dialog is examined.
    ASSERT_FALSE(dialogs.saveSetups.isEmpty());
    EXPECT_EQ(dialogs.saveSetups.back().fileName, dir.filePath("report3.txt"));
    EXPECT_EQ(dialogs.saveSetups.back().defaultExt, "txt");
}

TEST_F(SmallWindowsTest, AFailedSaveIsReportedAndKeepsTheOldFile)
{
    Start();
    boxes.Push(IDNO);
    viewer->ShowCheckReport(QString(200, QLatin1Char('x')), QStringLiteral("p"), 1, -1);
    const QString nowhere = dir.filePath("no/such/folder/r.txt");
    // A fatal failure inside the helper returns from the helper alone; this wrapper makes it end
    // the test too.
    ASSERT_NO_FATAL_FAILURE(test::ExpectSaveIntoNoFolderFails(nowhere, dialogs, boxes, [&] { viewer->SaveBtnClick(); }));
    EXPECT_EQ(Ini().ReadString("ShowTextForm", "LastSavedFile", ""), nowhere) << "named before the file is opened";
    test::ExpectCutShortSaveKeepsOldFile(dir.filePath("old.txt"), dialogs, boxes, [&] { viewer->SaveBtnClick(); });
}

// A report with characters Windows-1251 lacks is saved only when the user
// agrees that they become '?'.
TEST_F(SmallWindowsTest, ASaveThatWouldLoseCharactersAsks)
{
    Start();
    // The Cyrillic word fits Windows-1251, while U+4E2D and U+0101 do not.
    const QString report = QStringLiteral("\u0421\u0441\u044b\u043b\u043a\u0430 \u4e2d \u0101");
    boxes.Push(IDNO);
    viewer->ShowCheckReport(report, QStringLiteral("p"), 1, -1);
    for (const int answer : {IDNO, IDYES}) {
        SCOPED_TRACE(answer);
        const QString path = dir.filePath(QStringLiteral("lossy%1.txt").arg(answer));
        dialogs.saveNames.push_back(path);
        boxes.boxes.clear();
        boxes.Push(answer);
        viewer->SaveBtnClick();
        ASSERT_EQ(boxes.boxes.size(), 1);
        // The low four bits hold the set of buttons, so the icon is left open.
        EXPECT_EQ(boxes.boxes[0].flags & 0xFu, unsigned(MB_YESNO));
        // No must leave no file at all, not even an empty one. Each answer has its own path, so
        // one pass cannot affect the other.
        EXPECT_TRUE(QFile::exists(path) == (answer == IDYES));
        if (answer == IDYES) {
            EXPECT_EQ(FileBytes(path), toCp1251(viewer->windowTitle()) + "\r\n\r\n" + toCp1251(report));
        }
    }
}

// The debug log keeps its newest lines only.
TEST_F(SmallWindowsTest, TheDebugLogKeepsABoundedNumberOfLines)
{
    Start();
    QPlainTextEdit* memo = program->Windows().DebugLogForm->Memo1;
    const int bound = TDebugLogForm::MaxLines;
    // QPlainTextEdit treats a maximum of zero or less as no limit, so the bound itself is checked
    // first.
    ASSERT_GT(bound, 100);
    for (int i = 0; i < bound + 50; ++i)
        memo->appendPlainText(QStringLiteral("line %1").arg(i));
    EXPECT_EQ(memo->document()->blockCount(), bound);
    EXPECT_EQ(memo->document()->firstBlock().text(), QStringLiteral("line 50"));
    EXPECT_EQ(memo->document()->lastBlock().text(), QStringLiteral("line %1").arg(bound + 49));
}

TEST_F(SmallWindowsTest, PrintingOffersNothing)
{
    Start();
    // The viewer is not shown in this test, so isVisible() would be false for any button;
    // isHidden() tells whether the button itself was hidden.
    EXPECT_TRUE(viewer->PrintBtn->isHidden());
    EXPECT_TRUE(viewer->PrintExBtn->isHidden());
    EXPECT_EQ(viewer->PrintText(0, 0x7FFFFFFF, true), 0);
    for (QAction* command : {viewer->PrintByDefaultsItem, viewer->ShowPrintDialogItem}) {
        boxes.boxes.clear();
        command->trigger();
        ASSERT_EQ(boxes.boxes.size(), 1);
        EXPECT_EQ(boxes.boxes[0].text, Texts.Text(783));
        EXPECT_EQ(boxes.boxes[0].caption, Texts.Text(5));
        EXPECT_EQ(boxes.boxes[0].flags, unsigned(MB_ICONINFORMATION));
    }
    viewer->TunePrinterItem->trigger();
    // The count runs from the start of the test, so one also shows that the two print commands
    // opened no printer setup.
    EXPECT_EQ(dialogs.printSetups, 1);
}

TEST_F(SmallWindowsTest, AboutBoxShowsTheBuildAndOpensOnlyWebAddresses)
{
    // Written before Start(), because the box takes its address from the settings as the program
    // is built.
    Ini().WriteString("AboutBox", "Http", "https://example.org/kestrin");
    Start();
    TAboutBox* about = program->Windows().AboutBox;
    EXPECT_EQ(about->Version->text(), "Version of program 1.0.0.0");
    // The day takes two characters, padded with a space below ten, as __DATE__ writes it.
    const QRegularExpression stamp(QStringLiteral("^Created at [A-Z][a-z]{2} [ 1-3][0-9] [0-9]{4} in [0-2][0-9]:[0-5][0-9]:[0-6][0-9]$"));
    EXPECT_TRUE(stamp.match(about->CreationTime->text()).hasMatch()) << about->CreationTime->text().toStdString();
    EXPECT_EQ(about->Http->text(), "https://example.org/kestrin");

    QList<QUrl> opened;
    const auto previous = TAboutBox::UrlOpener;
    // Notes each address instead of opening it, and reports success to the caller.
    TAboutBox::UrlOpener = [&](const QUrl& url) {
        opened << url;
        return true;
    };
    struct Row {
        const char* address;
        bool opens;
    };
    const Row rows[] = {
        {"https://example.org/kestrin", true}, {"HTTP://example.org", true}, {"file:///etc/passwd", false},
        {"/usr/bin/xterm", false},            {"javascript:alert(1)", false}, {"ftp://example.org/", false},
        {"https://", false},                  {"", false},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.address);
        opened.clear();
        // HttpClick() works from the label's current text, so each row just replaces it.
        about->Http->setText(QLatin1String(row.address));
        about->HttpClick();
        ASSERT_EQ(opened.size(), row.opens ? 1 : 0);
        if (row.opens) {
            EXPECT_EQ(opened[0], QUrl(QLatin1String(row.address)));
        }
    }
    TAboutBox::UrlOpener = previous;
}

TEST_F(SmallWindowsTest, DebugLogIsAPlainWindow)
{
    Start();
    TDebugLogForm* log = program->Windows().DebugLogForm;
    ASSERT_NE(log, nullptr);
    EXPECT_EQ(log->objectName(), "DebugLogForm");
    // The hidden Debug menu shows it without waiting.
    program->Windows().MainForm->Item("Debugconsole1")->trigger();
    // Control is back here with the window still open, which a modal run would not allow.
    EXPECT_TRUE(log->isVisible());
    EXPECT_FALSE(log->isModal());
    log->hide();
}

} // namespace
