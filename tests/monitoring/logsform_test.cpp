/*
 * Runs the log windows against the fixture's data and compares what the user sees with what
 * reaches the log files. A test writes its settings, opens the window, then injects device
 * messages or calls the mouse handlers; lines go to the main tab and to the tab of their log, each
 * with its own file. The second window shares these files with the first, which is why session
 * markers and the rewrite rule matter. Closing or listing logs also changes the device's activity
 * mask, checked through the messages recorded in sent.
 */
#include "library/Textsu.h"
#include "monitoring/ui/LogsF.h"
#include "parameters/ui/ActiveLogListF.h"
#include "tests/monitoring/MonitoringTestSupport.h"

#include <QFileInfo>
#include <QListWidget>
#include <QMenu>
#include <QPushButton>
#include <QTimer>
#include <QTabBar>
#include <QTabWidget>
#include <QTest>
#include <QTextEdit>
#include <QToolButton>

using namespace kestrin;

namespace {

class LogsWindow : public MonitoringFixture {
public:
    void SetUp() override
    {
        MonitoringFixture::SetUp();
        data->SetEnumeratorName(ENUM_LOG_TYPES, 3, QStringLiteral("GPS"));
        data->SetEnumeratorName(ENUM_LOG_TYPES, 5, QStringLiteral("GSM"));
        data->SetEnumeratorName(ENUM_LOG_TYPES, 7, QStringLiteral("Звук"));
    }
    void TearDown() override
    {
        // Both windows were built on the fixture's data, so they have to go before the base class
        // tears down.
        bench.reset();
        form.reset();
        MonitoringFixture::TearDown();
    }
    // Settings that the window reads while opening must be written before this call.
    TLogsForm& Make()
    {
        form = std::make_unique<TLogsFormN>(*data);
        form->resize(600, 400);
        form->show();
        return *form;
    }
    // Hidden tabs are left out, so the result can be shorter than LogsPool->count(): pages freed
    // by a new session or hidden by the user still exist.
    QStringList TabTexts() const
    {
        QStringList out;
        for (int i = 0; i < form->LogsPool->count(); ++i)
            if (form->LogsPool->isTabVisible(i))
                out << form->LogsPool->tabText(i);
        return out;
    }
    // A missing key reads as an empty string, which lets a test prove that nothing was saved.
    QString Setting(const char* key, const QString& section = QStringLiteral("VIEW")) const
    {
        return data->Settings()->ReadString(section, QString::fromLatin1(key), QString());
    }
    // The lines of a file without their time stamps.
    QStringList Texts(const QString& file) const
    {
        QStringList lines = FileLines(file);
        for (QString& l : lines)
            if (l.startsWith(QLatin1Char('[')))
                l = l.mid(l.indexOf(QLatin1Char(']')) + 2);
        return lines;
    }
    QPoint TabCentre(int index) const { return form->LogsPool->tabBar()->tabRect(index).center(); }

    // Takes effect only where a test puts it in force with ScopedClock; the others run on whatever
    // time is current and strip or ignore the stamps.
    kestrin::VirtualClock wall{50000, QDateTime(QDate(2026, 12, 14), QTime(2, 51, 13))};
    std::unique_ptr<TLogsForm> form;
    std::unique_ptr<TLogsForm> bench;
};

TEST_F(LogsWindow, LineGoesToTheMainAndTheLogsTabAndFiles)
{
    kestrin::ScopedClock at(wall);
    Make();
    LogLine(3, QStringLiteral("\tПривет, мир\r\n"));
    // The tab character is written out as <0x09> and the line end sent by the device is dropped.
    // The stamp puts the month first: 14 December 2026 gives 12/14/26.
    const QString line = QStringLiteral("[12/14/26 02:51:13] <0x09>Привет, мир");
    EXPECT_EQ(form->ComLog->toPlainText(), line);
    EXPECT_EQ(FileLines(QStringLiteral("MessagesLog.log")), QStringList({line}));
    EXPECT_EQ(FileLines(QStringLiteral("MessagesLogGPS.log")), QStringList({line}));
    // Compares raw bytes, because the encoding, Windows-1251, and the CR LF line end are part of
    // the file format.
    EXPECT_EQ(FileBytes(QStringLiteral("MessagesLogGPS.log")), toCp1251(line) + "\r\n");
    EXPECT_EQ(TabTexts(), QStringList({"Все сообщения", "GPS"}));
    // The font: 15 pixels high.
    EXPECT_EQ(form->ComLog->font().pixelSize(), 15);
}

TEST_F(LogsWindow, NamesAndCaptions)
{
    data->Settings()->WriteString(QStringLiteral("VIEW"), QStringLiteral("AllMessagesLogName"), QStringLiteral("All"));
    Make();
    EXPECT_EQ(form->LogsPool->tabText(0), "All");
    LogLine(9, QStringLiteral("x"));
    // A log without a name in the enumerator is captioned by its number.
    EXPECT_EQ(TabTexts(), QStringList({"All", "#9"}));

    // A changed name re-captions; the same name again does not.
    data->Settings()->WriteString(QStringLiteral("VIEW"), QStringLiteral("AllMessagesLogName"), QStringLiteral("Main"));
    LogName(9, QStringLiteral("Радио"));
    // Tab 0 is the probe here: changing the setting alone does not alter its caption, so Main can
    // show only if the name message made the window read its captions again.
    EXPECT_EQ(TabTexts(), QStringList({"Main", "Радио"}));
    EXPECT_EQ(data->GetEnumeratorText(ENUM_LOG_TYPES, 9), "Радио");
    data->Settings()->WriteString(QStringLiteral("VIEW"), QStringLiteral("AllMessagesLogName"), QStringLiteral("Again"));
    LogName(9, QStringLiteral("Радио"));
    EXPECT_EQ(form->LogsPool->tabText(0), "Main");
    // The bench's name reaches only the bench's enumerator.
    LogName(9, QStringLiteral("Bench"), true);
    EXPECT_EQ(form->LogsPool->tabText(0), "Main");

    struct Row {
        int32_t index;
        bool recaptions;
    };
    // The rows that re-caption come first; after them the tab reads N11, and the remaining rows
    // must leave it so.
    const Row rows[] = {{-1, true}, {10, true}, {11, true}, {0, false}, {9, false}, {12, false}};
    for (const Row& r : rows) {
        SCOPED_TRACE(r.index);
        const QString name = QStringLiteral("N%1").arg(r.index);
        // Each row sets a name not used before, so a caption left by an earlier row cannot pass
        // for a new one.
        data->Settings()->WriteString(QStringLiteral("VIEW"), QStringLiteral("AllMessagesLogName"), name);
        InjectEvent(EV_ENUMERATOR_CHANGED, uint32_t(r.index));
        EXPECT_EQ(form->LogsPool->tabText(0) == name, r.recaptions);
    }
}

TEST_F(LogsWindow, SessionsAndClearMarkers)
{
    Make();
    // A new session before any line writes no marker.
    Inject(2, QByteArray(8, '\0'));
    EXPECT_TRUE(FileBytes(QStringLiteral("MessagesLog.log")).isEmpty());
    LogLine(3, QStringLiteral("a"));
    Inject(2, QByteArray(8, '\0'));
    EXPECT_TRUE(form->ComLog->toPlainText().isEmpty());
    EXPECT_EQ(TabTexts(), QStringList({"Все сообщения"}));
    // The file already ends in a marker, so this click adds no second one; likewise only the first
    // of the two clicks after line b leaves a trace.
    form->ClearLogBtn->click();
    LogLine(3, QStringLiteral("b"));
    form->ClearLogBtn->click();
    form->ClearLogBtn->click();
    EXPECT_EQ(Texts(QStringLiteral("MessagesLog.log")), QStringList({"a", "", "NEW SESSION", "", "b", "", "CLEAR USER", ""}));
    // The log's tab was freed and taken again; its file continues.
    EXPECT_EQ(FileLines(QStringLiteral("MessagesLogGPS.log")).size(), 5);
    EXPECT_EQ(FileLines(QStringLiteral("MessagesLogGPS.log"))[2], "NEW SESSION");

    // A log tab's own Clear button marks that log only.
    form->LogsPool->setCurrentIndex(1);
    auto* clear = form->LogsPool->widget(1)->findChild<QToolButton*>(QStringLiteral("ClearBtn"));
    ASSERT_NE(clear, nullptr);
    clear->click();
    EXPECT_EQ(FileLines(QStringLiteral("MessagesLogGPS.log")).last(), "");
    // The marker is an empty line, the text and another empty line, which takes the file from five
    // lines to eight.
    EXPECT_EQ(FileLines(QStringLiteral("MessagesLogGPS.log")).size(), 8);
}

TEST_F(LogsWindow, HiddenTabsControlIgnoresEverything)
{
    Make();
    // A hidden tab control switches the window's handling off: the line is not written and the new
    // name for log 3 is not stored either.
    form->LogsPool->hide();
    LogLine(3, QStringLiteral("a"));
    LogName(3, QStringLiteral("Other"));
    Inject(2, QByteArray(8, '\0'));
    EXPECT_TRUE(FileBytes(QStringLiteral("MessagesLog.log")).isEmpty());
    EXPECT_EQ(data->GetEnumeratorText(ENUM_LOG_TYPES, 3), "GPS");
}

TEST_F(LogsWindow, BothWindowsShareTheFiles)
{
    Make();
    bench = std::make_unique<TLogsFormB>(*data);
    bench->show();
    data->SetEnumeratorName(ENUM_LOG_TYPES_BENCH, 3, QStringLiteral("GPS"));
    LogLine(3, QStringLiteral("n1"));
    LogLine(3, QStringLiteral("b1"), true);
    LogLine(3, QStringLiteral("n2"));
    LogLine(3, QStringLiteral("b2"), true);
    // One line break means two lines: the views stay apart, each with its own window's lines,
    // although the files are shared.
    EXPECT_EQ(form->ComLog->toPlainText().count(QLatin1Char('\n')), 1);
    EXPECT_TRUE(bench->ComLog->toPlainText().contains(QLatin1String("b2")));
    // No marker here: both windows opened the main file while it was still empty.
    EXPECT_EQ(Texts(QStringLiteral("MessagesLog.log")), QStringList({"n1", "b1", "n2", "b2"}));
    // The bench's tab opened the file after the first line: its marker.
    EXPECT_EQ(Texts(QStringLiteral("MessagesLogGPS.log")), QStringList({"n1", "", "NEW SESSION", "", "b1", "n2", "b2"}));
}

TEST_F(LogsWindow, RewriteDeletesASharedFileOncePerRun)
{
    // IniType is not set, so the default mode applies and the first opening in the run discards
    // what an earlier run left.
    ASSERT_NO_FATAL_FAILURE(WriteLogFile(QStringLiteral("MessagesLog.log"), "old run\r\n"));
    Make();
    LogLine(3, QStringLiteral("first"));
    // The second window opens the same file later in the run: it continues.
    bench = std::make_unique<TLogsFormB>(*data);
    bench->show();
    LogLine(3, QStringLiteral("second"));
    QStringList lines = FileLines(QStringLiteral("MessagesLog.log"));
    // The lines are first, the three of the marker, and second. The first window's line survives
    // because the file's one rewrite in this run is already spent.
    ASSERT_EQ(lines.size(), 5);
    EXPECT_TRUE(lines[0].endsWith(QLatin1String("first")));
    EXPECT_EQ(lines[2], "NEW SESSION");
    EXPECT_TRUE(lines[4].endsWith(QLatin1String("second")));
}

TEST_F(LogsWindow, ContinueModeKeepsTheFile)
{
    data->Settings()->WriteInteger(QStringLiteral("LOG_FILES"), QStringLiteral("IniType"), 1);
    ASSERT_NO_FATAL_FAILURE(WriteLogFile(QStringLiteral("MessagesLog.log"), "old run\r\n"));
    Make();
    // The marker is written on opening, before any line arrives, because the kept file already has
    // content.
    EXPECT_EQ(FileLines(QStringLiteral("MessagesLog.log")), QStringList({"old run", "", "NEW SESSION", ""}));
}

TEST_F(LogsWindow, TabPositionsPlaceAndHideTabs)
{
    // Read in fours: FF01 is the main tab, then logs 3 and 5, all visible. Log 5 speaks first
    // below, yet its tab ends up behind that of log 3.
    data->Settings()->WriteString(QStringLiteral("VIEW"), QStringLiteral("TAB_POSITIONS"), QStringLiteral("FF0103010501"));
    Make();
    LogLine(5, QStringLiteral("x"));
    LogLine(3, QStringLiteral("y"));
    EXPECT_EQ(TabTexts(), QStringList({"Все сообщения", "GPS", "GSM"}));
    // A log never saved stays last; a hidden one writes its file unseen.
    data->Settings()->WriteString(QStringLiteral("VIEW"), QStringLiteral("TAB_POSITIONS"), QStringLiteral("FF010700"));
    // Reads the new setting into the open window. Logs 3 and 5 are no longer listed but keep their
    // tabs; log 7 is listed with 00, so its tab will be hidden.
    form->Logs().LoadTabPositions();
    LogLine(7, QStringLiteral("z"));
    EXPECT_EQ(TabTexts(), QStringList({"Все сообщения", "GPS", "GSM"}));
    EXPECT_EQ(FileLines(QStringLiteral("MessagesLogЗвук.log")).size(), 1);

    // After a new session the free tabs are taken again in page order.
    Inject(2, QByteArray(8, '\0'));
    // The main page and those of logs 3, 5 and 7 remain after the session, the last three unseen.
    // Log 9 then takes over one of them, so the count does not grow.
    EXPECT_EQ(form->LogsPool->count(), 4);
    LogLine(9, QStringLiteral("w"));
    EXPECT_EQ(form->LogsPool->count(), 4);
    EXPECT_EQ(TabTexts(), QStringList({"Все сообщения", "#9"}));
}

TEST_F(LogsWindow, SavedPositionsRequestTheMask)
{
    data->Settings()->WriteString(QStringLiteral("VIEW"), QStringLiteral("TAB_POSITIONS"), QStringLiteral("FF01030005"));
    Make();
    // Pairs FF01 and 0300; the lone "05" is no pair. Log 3 is wanted off.
    ASSERT_EQ(SentCount(17), 1u);
    ASSERT_EQ(SentCount(19), 1u);
    // The last byte, 09, has bits 0 and 3 set, meaning logs 0 and 3 are on.
    const QByteArray record = QByteArray::fromHex("050101010009");
    Inject(20, record);
    // Called directly instead of waiting for the timer; this step merges the wanted changes into
    // the received mask and sends it back.
    form->MaskSaver().OnTimer();
    ASSERT_EQ(SentCount(20), 1u);
    // Bit 3 is cleared for log 3 and the rest kept: 09 becomes 01.
    EXPECT_EQ(sent.back().data, QByteArray::fromHex("050101010001"));
}

TEST_F(LogsWindow, DraggingTabs)
{
    Make();
    LogLine(3, QStringLiteral("a"));
    LogLine(5, QStringLiteral("b"));
    QTabBar* bar = form->LogsPool->tabBar();
    // The active tab is the one being dragged: index 2, the GSM tab.
    form->LogsPool->setCurrentIndex(2);
    // Over the active tab and outside every tab nothing moves or is saved.
    form->LogsPoolMouseUp(Qt::LeftButton, TabCentre(2));
    form->LogsPoolMouseUp(Qt::LeftButton, QPoint(-50, -50));
    EXPECT_EQ(Setting("TAB_POSITIONS"), "");
    // Moving only marks the target, held in DropTab; the tab itself moves on release, which also
    // resets the mark to -1.
    form->LogsPoolMouseMove(Qt::LeftButton, TabCentre(0));
    EXPECT_EQ(form->DropTab(), 0);
    form->LogsPoolMouseUp(Qt::LeftButton, TabCentre(0));
    EXPECT_EQ(form->DropTab(), -1);
    EXPECT_EQ(TabTexts(), QStringList({"GSM", "Все сообщения", "GPS"}));
    // Saved in the new order: log 5, the main tab under its id FF, then log 3, all visible.
    EXPECT_EQ(Setting("TAB_POSITIONS"), "0501FF010301");
    // The main tab keeps being the main one after the move.
    LogLine(3, QStringLiteral("c"));
    EXPECT_TRUE(form->ComLog->toPlainText().endsWith(QLatin1String("c")));
    Inject(2, QByteArray(8, '\0'));
    // The main tab was dragged to index 1; after the new session it is found at index 0 again.
    EXPECT_EQ(form->LogsPool->tabText(0), "Все сообщения");
    (void)bar;
}

TEST_F(LogsWindow, TabMenuAndClosingALog)
{
    Make();
    LogLine(3, QStringLiteral("a"));
    // The window asked for the mask when it read the tab positions.
    ASSERT_EQ(sent.size(), 2u);
    // The main tab has no log to switch off, so its menu item is disabled; for a log's tab the
    // item carries the log id, which the action needs later.
    form->LogsPoolMouseUp(Qt::RightButton, TabCentre(0));
    EXPECT_FALSE(form->HideLogItem->isEnabled());
    form->LogTabsMenu->hide();
    form->LogsPoolMouseUp(Qt::RightButton, TabCentre(1));
    EXPECT_TRUE(form->HideLogItem->isEnabled());
    EXPECT_EQ(form->HideLogItem->data().toInt(), 3);
    form->LogTabsMenu->hide();
    // The mask is not known: only the request, which is still pending.
    form->HideLogItem->trigger();
    ASSERT_EQ(sent.size(), 2u);
    EXPECT_EQ(sent[0].type, 17);
    EXPECT_EQ(sent[1].type, 19);
    // Reporting the request as lost ends the wait, so the next click may ask again. While it was
    // pending, a second request was held back and the count stayed at 2.
    InjectEvent(EV_MESSAGE_DROPPED, sent[1].number);
    form->HideLogItem->trigger();
    ASSERT_EQ(sent.size(), 4u);
    EXPECT_EQ(sent[3].type, 19);
    // It arrives: bit 3 goes off, the tab is hidden, the mask written.
    Inject(20, QByteArray::fromHex("050101010008"));
    form->MaskSaver().OnTimer();
    ASSERT_EQ(sent.size(), 5u);
    EXPECT_EQ(sent[4].data, QByteArray::fromHex("050101010000"));
    EXPECT_EQ(TabTexts(), QStringList({"Все сообщения"}));
    EXPECT_EQ(Setting("TAB_POSITIONS"), "FF010300");
    // Known now: closing writes at once.
    LogLine(5, QStringLiteral("b"));
    // 20 is bit 5, log 5 on. With the mask in hand, the click below sends the change without
    // another timer step.
    Inject(20, QByteArray::fromHex("050101010020"));
    form->MaskSaver().OnTimer();
    // Looked up by log id, since the hidden tab of log 3 still counts among the page indexes.
    form->LogsPoolMouseUp(Qt::RightButton, TabCentre(form->Logs().IndexByLogId(5)));
    form->LogTabsMenu->hide();
    form->HideLogItem->trigger();
    EXPECT_EQ(sent.back().type, 20);
    EXPECT_EQ(sent.back().data, QByteArray::fromHex("050101010000"));
}

TEST_F(LogsWindow, LogListOpensTheChecklistOverTheMask)
{
    TActiveLogListForm list(*data);
    Make();
    LogLine(3, QStringLiteral("a"));
    Inject(20, QByteArray::fromHex("050101010008"));
    form->MaskSaver().OnTimer();
    int lines = 0;
    QString caption;
    // Queued before the trigger, because the checklist keeps the caller until it is closed; this
    // code runs inside that wait and ends it with OK.
    QTimer::singleShot(0, &list, [&] {
        lines = list.List->count();
        caption = list.windowTitle();
        // The row number is the log id, so row 3 stands for bit 3 and row 6 for bit 6.
        list.List->item(3)->setCheckState(Qt::Unchecked);
        list.List->item(6)->setCheckState(Qt::Checked);
        list.OkBtn->click();
    });
    form->LogsListItem->trigger();
    EXPECT_EQ(lines, 64);
    EXPECT_EQ(caption, "Маска активных логов");
    EXPECT_EQ(sent.back().type, 20);
    // Unchecking 3 clears 08 and checking 6 sets 40. The tab of log 3 goes with its bit, while log
    // 6 gets none until it sends a line.
    EXPECT_EQ(sent.back().data, QByteArray::fromHex("050101010040"));
    EXPECT_EQ(TabTexts(), QStringList({"Все сообщения"}));
}

TEST_F(LogsWindow, LogIdOfTheMainTabStaysOnIt)
{
    Make();
    // 255 is FF, the id under which the main tab is saved. The line must not open a tab of its
    // own, nor be written twice to the main file.
    LogLine(255, QStringLiteral("odd"));
    EXPECT_EQ(form->LogsPool->count(), 1);
    EXPECT_TRUE(form->ComLog->toPlainText().endsWith(QLatin1String("odd")));
    EXPECT_EQ(FileLines(QStringLiteral("MessagesLog.log")).size(), 1);
}

TEST_F(LogsWindow, DeviceNamesStayInsideTheLogsFolder)
{
    Make();
    LogName(4, QStringLiteral("../../escape"));
    LogLine(4, QStringLiteral("x"));
    // The caption shows the name as sent; the slashes are replaced only in the file name.
    EXPECT_EQ(form->LogsPool->tabText(1), "../../escape");
    EXPECT_EQ(FileLines(QStringLiteral("MessagesLog.._.._escape.log")).size(), 1);
    EXPECT_FALSE(QFile::exists(dir.filePath(QStringLiteral("escape.log"))));
}

// A log line names its log in one byte: names for other ids are not kept,
// or a device could grow the names file without end.
TEST_F(LogsWindow, DeviceLogNamesOnlyForIdsALineCanCarry)
{
    Make();
    for (const uint32_t id : {256u, 0x10000u, 0x7FFFFFFFu, 0xFFFFFFFFu}) {
        SCOPED_TRACE(id);
        LogName(id, QStringLiteral("Flood"));
        // The id is read back as a signed number, so 0xFFFFFFFF shows up as #-1.
        EXPECT_EQ(data->GetEnumeratorText(ENUM_LOG_TYPES, int32_t(id)), QStringLiteral("#%1").arg(int32_t(id)));
    }
    // Both ends of the byte range are kept, even 255, which never gets a tab of its own.
    LogName(0, QStringLiteral("Zero"));
    LogName(255, QStringLiteral("Top"));
    EXPECT_EQ(data->GetEnumeratorText(ENUM_LOG_TYPES, 0), "Zero");
    EXPECT_EQ(data->GetEnumeratorText(ENUM_LOG_TYPES, 255), "Top");
}

TEST_F(LogsWindow, ALogsFolderThatCannotBeMadeIsToldOnce)
{
    // A folder under a plain file cannot be made, not even by root.
    QFile blocker(dir.filePath(QStringLiteral("blocker")));
    ASSERT_TRUE(blocker.open(QIODevice::WriteOnly));
    blocker.close();
    const QString folder = dir.filePath(QStringLiteral("blocker/LOGS"));
    data->Settings()->WriteString(QStringLiteral("LOG_FILES"), QStringLiteral("LogsFolder"), folder + QLatin1Char('/'));
    // Set up before the window opens, since the message is given during opening.
    ScopedMessageControls controls;
    CMemoryHistory& history = controls.history;
    Make();
    // The leading :: is needed, as plain Texts means the fixture's method in here. The same text
    // must reach the status line, the history and the main view, but no message box.
    const QString told = ::Texts.Format(20, folder);
    EXPECT_EQ(controls.status.text, told);
    ASSERT_EQ(history.lines.size(), 1);
    EXPECT_TRUE(history.lines[0].endsWith(told)) << history.lines[0].toStdString();
    EXPECT_EQ(form->ComLog->toPlainText(), told);
    EXPECT_TRUE(responder.boxes.isEmpty());
    // The views work on, and the next window of the run says nothing more.
    LogLine(3, QStringLiteral("still shown"));
    EXPECT_TRUE(form->ComLog->toPlainText().endsWith(QLatin1String("still shown")));
    bench = std::make_unique<TLogsFormB>(*data);
    // The second window meets the same folder, yet the history stays at one line: the notice
    // belongs to the run, not to the window.
    EXPECT_EQ(history.lines.size(), 1);
}

TEST_F(LogsWindow, ALogsFolderThatTakesNoNewFileIsToldOnce)
{
    // The folder is there, but no file can be made in it, not even by root.
    const QString folder = QStringLiteral("/sys");
    // Relies on Linux, where /sys is a directory that refuses new files even to root.
    ASSERT_TRUE(QFileInfo(folder).isDir());
    data->Settings()->WriteString(QStringLiteral("LOG_FILES"), QStringLiteral("LogsFolder"), folder + QLatin1Char('/'));
    ScopedMessageControls controls;
    CMemoryHistory& history = controls.history;
    Make();
    // Three logs bring three new files that cannot be opened, and the second line for log 3 goes
    // to a tab that already exists; none of them may add a message.
    for (int log : {3, 5, 7, 3})
        LogLine(log, QStringLiteral("line of %1").arg(log));
    EXPECT_TRUE(responder.boxes.isEmpty()) << responder.boxes.size() << " boxes";
    ASSERT_EQ(history.lines.size(), 1);
    EXPECT_TRUE(history.lines[0].contains(folder)) << history.lines[0].toStdString();
    EXPECT_TRUE(form->ComLog->toPlainText().endsWith(QLatin1String("line of 3")));
    bench = std::make_unique<TLogsFormB>(*data);
    EXPECT_EQ(history.lines.size(), 1);
}

TEST_F(LogsWindow, ContextMenuTagsTheSharedItems)
{
    Make();
    QMenu shared;
    QAction* copy = shared.addAction(QStringLiteral("Copy"));
    // Set before the line arrives, so that the view of the new log tab is created with the shared
    // menu.
    form->SetLogOperationsMenu(&shared);
    LogLine(3, QStringLiteral("a"));
    auto* view = form->LogsPool->widget(1)->findChild<QTextEdit*>();
    ASSERT_NE(view, nullptr);
    EXPECT_EQ(ViewPopupMenu(view), &shared);
    QContextMenuEvent event(QContextMenuEvent::Mouse, QPoint(5, 5), view->mapToGlobal(QPoint(5, 5)));
    QApplication::sendEvent(view, &event);
    // One menu serves several windows, so its items are tagged with the window that opened it;
    // that tells a handler whose text to work on.
    EXPECT_EQ(copy->data().value<QObject*>(), form.get());
    shared.hide();
}

TEST(LogDestination, ViewIsEmptiedPastTheLimitFileUntouched)
{
    // Static, because QApplication keeps references to argc and argv for as long as it lives. It
    // is created only if no earlier test has done so.
    static int argc = 1;
    static char arg0[] = "kestrin";
    static char* argv[] = {arg0, nullptr};
    if (!qApp)
        new QApplication(argc, argv);
    QTemporaryDir dir;
    // Run() hands out the registry shared by the whole process, so claims made by earlier tests
    // are dropped first.
    CLogRewriteRegistry::Run().Reset();
    QTextEdit view;
    CLogDestination d;
    d.SetControl(&view);
    const QString path = dir.filePath(QStringLiteral("v.log"));
    d.OpenFile(path, true);
    QStringList many;
    for (int i = 0; i < CLogDestination::MaxViewLines; ++i)
        many << QStringLiteral("l");
    // Fills the view without going through Write, so none of these lines are in the file.
    view.setPlainText(many.join(QLatin1Char('\n')));
    d.Write(QStringLiteral("a"));
    // The limit is checked before a line is added: at 50000 lines the write still goes through and
    // makes 50001. The next one finds the view over the limit, empties it and leaves b alone.
    EXPECT_EQ(view.document()->blockCount(), 50001);
    d.Write(QStringLiteral("b"));
    EXPECT_EQ(view.toPlainText(), "b");
    QFile f(path);
    ASSERT_TRUE(f.open(QIODevice::ReadOnly));
    // The destination still has the file in use here, so each line has to reach the disk without
    // waiting for a close.
    EXPECT_EQ(f.readAll(), "a\r\nb\r\n");

    // A caret away from the end stays where it was.
    QTextCursor c = view.textCursor();
    c.setPosition(0);
    view.setTextCursor(c);
    d.Write(QStringLiteral("c"));
    // Appending must not move the caret of a user who is reading or selecting further up.
    EXPECT_EQ(view.textCursor().position(), 0);
}

} // namespace
