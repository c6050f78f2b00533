/*
 * Tests the console windows and the text search over them and the logs windows. Commands typed
 * into a console are caught in sent, and incoming messages are injected by type, with a flag that
 * picks the bench console. Both consoles write to one ConsoleLog.log as well as to their own pane.
 * The search is tested at two levels: FindForward and FindBackward on bare documents, then the
 * find window, which keeps a target window and starts from the caret of its view.
 */
#include "library/Textsu.h"
#include "monitoring/ui/ConsoleF.h"
#include "monitoring/ui/FindInLogF.h"
#include "monitoring/ui/LogsF.h"
#include "tests/monitoring/MonitoringTestSupport.h"

#include <QCheckBox>
#include <QElapsedTimer>
#include <QLineEdit>
#include <QMenu>
#include <QTabWidget>
#include <QTest>
#include <QTextDocument>
#include <QTextEdit>
#include <QToolButton>

using namespace kestrin;

namespace {

// form holds the TConsoleFormN and bench, where a test needs it, a TConsoleFormB. Both are built
// on *data, so TearDown destroys them before the base takes it down.
class Console : public MonitoringFixture {
public:
    void TearDown() override
    {
        bench.reset();
        form.reset();
        MonitoringFixture::TearDown();
    }
    TConsoleForm& Make()
    {
        form = std::make_unique<TConsoleFormN>(*data);
        form->show();
        return *form;
    }
    void Type(TConsoleForm& f, const QString& text)
    {
        f.Command->setText(text);
        f.SendCommand();
    }
    void Output(const QByteArray& bytes, bool benchFlag = false) { Inject(4, bytes, benchFlag); }

    std::unique_ptr<TConsoleForm> form;
    std::unique_ptr<TConsoleForm> bench;
};

TEST_F(Console, CommandsOutputAndDrops)
{
    Make();
    Type(*form, QStringLiteral("ver"));
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_EQ(sent[0].type, 4);
    EXPECT_EQ(sent[0].data, "ver\r\n");
    EXPECT_EQ(sent[0].flags, 0x118u);
    EXPECT_TRUE(form->Command->text().isEmpty());
    Output("v1.2\tok\r\n");
    // No command has this number, so the drop must leave no line.
    InjectEvent(EV_MESSAGE_DROPPED, uint32_t(sent[0].number + 1));
    EXPECT_EQ(form->ConsoleLog->toPlainText(), ">>> ver\n<<< v1.2<0x09>ok");
    // Only the last command's drop is shown.
    Type(*form, QStringLiteral("reset"));
    // sent[0] is no longer the last command, so its drop is passed over; the one !!! line comes
    // from sent[1].
    InjectEvent(EV_MESSAGE_DROPPED, sent[0].number);
    InjectEvent(EV_MESSAGE_DROPPED, sent[1].number);
    EXPECT_EQ(FileLines(QStringLiteral("ConsoleLog.log")),
              QStringList({">>> ver", "<<< v1.2<0x09>ok", ">>> reset", "!!! Command not delivered!"}));
}

TEST_F(Console, RefusedAndUnsendableCommandsStay)
{
    Make();
    // A refused send keeps the text for another try and writes nothing; a queued one clears the
    // line and logs it.
    sendResult = SEND_REFUSED;
    Type(*form, QStringLiteral("ver"));
    EXPECT_EQ(form->Command->text(), "ver");
    EXPECT_TRUE(form->ConsoleLog->toPlainText().isEmpty());
    sendResult = SEND_QUEUED;
    Type(*form, QStringLiteral("ver"));
    EXPECT_TRUE(form->Command->text().isEmpty());
    EXPECT_EQ(form->ConsoleLog->toPlainText(), ">>> ver");
    // Windows-1251 holds Cyrillic but not every character.
    sent.clear();
    Type(*form, QStringLiteral("печать"));
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_EQ(sent[0].data, toCp1251(QStringLiteral("печать")) + "\r\n");
    // The snowman has no place in Windows-1251, so the command is not sent at all, rather than
    // sent with a substitute, and sent keeps its one entry.
    Type(*form, QStringLiteral("snow ☃"));
    EXPECT_EQ(sent.size(), 1u);
    EXPECT_EQ(form->Command->text(), "snow ☃");
}

TEST_F(Console, HistoryRules)
{
    Make();
    // Empty history: the keys change nothing and the button stays off.
    form->Command->setText(QStringLiteral("draft"));
    form->CommandKeyDown(Qt::Key_Up, {});
    form->CommandKeyDown(Qt::Key_Down, {});
    EXPECT_EQ(form->Command->text(), "draft");
    EXPECT_FALSE(form->HistoryBtn->isEnabled());

    Type(*form, QStringLiteral("a"));
    Type(*form, QStringLiteral("b"));
    // Equal to a but for case, so it is sent yet adds nothing to the history.
    Type(*form, QStringLiteral("A"));
    EXPECT_EQ(form->History(), QStringList({"a", "b"}));
    EXPECT_EQ(SentCount(4), 3u);
    EXPECT_TRUE(form->HistoryBtn->isEnabled());

    struct Step {
        int key;
        QString line;
        int pos;
    };
    form->Command->setText(QStringLiteral("typed"));
    form->CommandChange();
    // Up goes from the newest to the oldest; one more Up keeps the line but sets the position to
    // -1, and the next starts at the newest again. Down from the newest also ends at -1 and keeps
    // the line.
    const Step steps[] = {
        {Qt::Key_Up, "b", 1}, {Qt::Key_Up, "a", 0}, {Qt::Key_Up, "a", -1}, {Qt::Key_Up, "b", 1},
        {Qt::Key_Down, "b", -1}, {Qt::Key_Down, "b", -1}, {Qt::Key_Up, "b", 1},
    };
    for (const Step& s : steps) {
        form->CommandKeyDown(s.key, {});
        EXPECT_EQ(form->Command->text(), s.line);
        EXPECT_EQ(form->HistoryPos(), s.pos);
    }
    EXPECT_EQ(form->Command->selectedText(), "b");
    // Typing forgets the position.
    QTest::keyClick(form->Command, Qt::Key_X);
    EXPECT_EQ(form->HistoryPos(), -1);
    // The menu lists the history; a choice becomes the position.
    form->HistoryBtnClick();
    ASSERT_EQ(form->HistoryMenu->actions().size(), 2);
    form->HistoryMenu->actions()[0]->trigger();
    form->HistoryMenu->hide();
    EXPECT_EQ(form->Command->text(), "a");
    EXPECT_EQ(form->HistoryPos(), 0);
}

TEST_F(Console, BenchConsoleAndSharedFile)
{
    Make();
    bench = std::make_unique<TConsoleFormB>(*data);
    bench->show();
    Type(*bench, QStringLiteral("t"));
    EXPECT_EQ(sent.back().flags, 0x119u);
    Output("nav");
    // The flag decides the pane, while the file takes the lines of both in the order they came.
    Output("bench", true);
    EXPECT_EQ(form->ConsoleLog->toPlainText(), "<<< nav");
    EXPECT_EQ(bench->ConsoleLog->toPlainText(), ">>> t\n<<< bench");
    EXPECT_EQ(FileLines(QStringLiteral("ConsoleLog.log")), QStringList({">>> t", "<<< nav", "<<< bench"}));
    // A new session and Clear write their markers once.
    Inject(2, QByteArray(8, '\0'), true);
    bench->ClearConsoleBtnClick();
    form->ClearConsoleBtnClick();
    // Three clears over two windows, with no output between them, leave one CLEAR USER in the
    // shared file.
    form->ClearConsoleBtnClick();
    EXPECT_EQ(FileLines(QStringLiteral("ConsoleLog.log")).mid(3),
              QStringList({"", "NEW SESSION", "", "", "CLEAR USER", ""}));
}

TEST_F(Console, ALogsFolderThatCannotBeMadeIsToldOnce)
{
    // Neither a plain file in the folder's place nor a folder under one can
    // be made, not even by root.
    QFile blocker(dir.filePath(QStringLiteral("file")));
    ASSERT_TRUE(blocker.open(QIODevice::WriteOnly));
    blocker.close();
    // Every box goes to the responder.
    SetDataReportHooks({});
    for (const char* shape : {"file", "file/sub"}) {
        SCOPED_TRACE(shape);
        // Each shape starts with a reset registry, so the first pass does not decide what the
        // second is told.
        CLogRewriteRegistry::Run().Reset();
        responder.boxes.clear();
        const QString folder = dir.filePath(QLatin1String(shape));
        data->Settings()->WriteString(QStringLiteral("LOG_FILES"), QStringLiteral("LogsFolder"), folder + QLatin1Char('/'));
        ScopedMessageControls told;
        // Both consoles at start, then one opened again.
        Make();
        bench = std::make_unique<TConsoleFormB>(*data);
        form.reset();
        Make();
        EXPECT_TRUE(responder.boxes.isEmpty()) << responder.boxes.size() << " boxes";
        const QString text = ::Texts.Format(20, folder);
        EXPECT_EQ(told.status.text, text);
        // Three console starts, one line: the later two must not tell it again.
        ASSERT_EQ(told.history.lines.size(), 1);
        EXPECT_TRUE(told.history.lines[0].endsWith(text)) << told.history.lines[0].toStdString();
        // The console works on without its file; the logs window says nothing more.
        Type(*form, QStringLiteral("ver"));
        Output("v1\r\n");
        EXPECT_EQ(form->ConsoleLog->toPlainText(), ">>> ver\n<<< v1");
        TLogsFormN logs(*data);
        EXPECT_TRUE(responder.boxes.isEmpty());
        EXPECT_EQ(told.history.lines.size(), 1);
        bench.reset();
        form.reset();
    }
}

// ---- find ----

QString Repeat(const QString& s, int n)
{
    QString out;
    for (int i = 0; i < n; ++i)
        out += s;
    return out;
}

// QApplication keeps references to argc and argv for its whole life, so they are static. The plain
// TESTs have no fixture to make an application, and one that already exists is reused.
void EnsureApp()
{
    static int argc = 1;
    static char arg0[] = "kestrin";
    static char* argv[] = {arg0, nullptr};
    if (!qApp)
        new QApplication(argc, argv);
}

TEST(FindText, ForwardAndBackward)
{
    EnsureApp();
    QTextDocument doc(QStringLiteral("Alpha beta\nalpha alphabet\nBETA"));
    struct Row {
        const char* what;
        bool forward;
        int caret;
        bool matchCase, wholeWord;
        int start;
    };
    // Lines start at 0, 11 and 26, and alphabet begins at 17. Forward accepts a hit that starts at
    // the caret (6 gives 6), backward needs one that starts before it (17 gives 11, 0 gives none).
    // A whole-word search passes over alphabet.
    const Row rows[] = {
        {"alpha", true, 0, false, false, 0},
        {"alpha", true, 1, false, false, 11},
        {"alpha", true, 0, true, false, 11},
        {"alpha", true, 12, false, true, -1},
        {"alpha", true, 12, false, false, 17},
        {"beta", true, 6, false, false, 6},
        {"beta", true, 7, false, false, 26},
        {"beta", true, 7, true, false, -1},
        {"alpha", false, 17, false, false, 11},
        {"alpha", false, 11, false, false, 0},
        {"alpha", false, 0, false, false, -1},
        {"BETA", false, 30, true, true, 26},
        {"beta", false, 26, false, false, 6},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(std::string(r.what) + " at " + std::to_string(r.caret));
        const QString what = QString::fromLatin1(r.what);
        const FIND_HIT hit = r.forward ? FindForward(&doc, what, r.caret, r.matchCase, r.wholeWord)
                                       : FindBackward(&doc, what, r.caret, r.matchCase, r.wholeWord);
        EXPECT_EQ(hit.start, r.start);
        if (hit.start >= 0) {
            EXPECT_EQ(hit.length, what.size());
        }
    }

    // Going back in windows of a thousand characters: far hits, hits across a
    // window's edge, and an early caret that searches only the start.
    const QString text = QStringLiteral("needle") + Repeat(QStringLiteral("x"), 2500) + QStringLiteral("needle")
        + Repeat(QStringLiteral("y"), 1500);
    QTextDocument big(text);
    // The second needle starts at 6 + 2500 = 2506 and the text has 4012 characters, so the first
    // window back finds nothing.
    EXPECT_EQ(FindBackward(&big, QStringLiteral("needle"), int(text.size()), false, false).start, 2506);
    EXPECT_EQ(FindBackward(&big, QStringLiteral("needle"), 2506, false, false).start, 0);
    // The caret stands inside the second needle. Its start lies before the caret, and that is
    // enough though its end does not.
    EXPECT_EQ(FindBackward(&big, QStringLiteral("needle"), 2510, false, false).start, 2506);
    EXPECT_EQ(FindBackward(&big, QStringLiteral("needle"), 900, false, false).start, 0);
    EXPECT_EQ(FindBackward(&big, QStringLiteral("needle"), 3, false, false).start, 0);
    // Line breaks count one each, as the view's positions do.
    QTextDocument lines(Repeat(QStringLiteral("ab\n"), 700) + QStringLiteral("zz"));
    // 700 lines of three characters put zz at 2100; the caret at 2102 is the end.
    EXPECT_EQ(FindBackward(&lines, QStringLiteral("zz"), 2102, false, false).start, 2100);
}

// A backward search from the end of a long log holds the window no longer
// than its budget, whether the text is absent or only on the first line.
TEST(FindText, BackwardOverALongViewHoldsNoFreeze)
{
    EnsureApp();
    QStringList lines{QStringLiteral("[12/14/26 02:51:13] first line")};
    for (int i = 1; i < 10000; ++i)
        lines << QStringLiteral("[12/14/26 02:51:13] GPS: $GPRMC,025113.00,A,5545.1234,N,03737.5678,E,0.0,,%1").arg(i);
    QTextEdit view;
    view.setPlainText(lines.join(QLatin1Char('\n')));
    // characterCount includes the closing paragraph separator, so the last caret position is one
    // less.
    const int end = view.document()->characterCount() - 1;
    // Both texts force the search back to the first line. The bracketed time takes 19 characters
    // and a space follows, which puts the second text at 20.
    const struct {
        const char* what;
        int start;
    } rows[] = {{"not in the log", -1}, {"first", 20}};
    for (const auto& r : rows) {
        SCOPED_TRACE(r.what);
        QElapsedTimer held;
        held.start();
        const FIND_HIT hit = FindBackward(view.document(), QString::fromLatin1(r.what), end, false, false);
        const qint64 ms = held.elapsed();
        EXPECT_EQ(hit.start, r.start);
        EXPECT_LT(ms, 1000) << "the search held the window for " << ms << " ms";
    }
}

TEST_F(Console, FindWindowOnConsolesAndLogs)
{
    TFindInLogForm find(*data);
    Make();
    // Each call adds a line with a four-character prefix, so the lines start at 0, 8, 16 and 28.
    for (const char* line : {"one", "two", "one two", "TWO"})
        Output(line);
    // No target, no text: the two boxes.
    find.FindBtnClick();
    find.SetTarget(form.get());
    find.Text->clear();
    find.FindBtnClick();
    ASSERT_EQ(responder.boxes.size(), 2);
    EXPECT_EQ(responder.boxes[0].text, "Не выбран активный лог");
    EXPECT_EQ(responder.boxes[1].text, "Не введен искомый текст");

    // Forward from the start finds the first word at the caret, then goes on.
    QTextCursor c = form->ConsoleLog->textCursor();
    c.setPosition(4);
    form->ConsoleLog->setTextCursor(c);
    find.SetDirectionIndex(0);
    find.Text->setText(QStringLiteral("<<< "));
    find.FindBtnClick();
    EXPECT_EQ(form->ConsoleLog->textCursor().selectionStart(), 8);
    c.setPosition(0);
    form->ConsoleLog->setTextCursor(c);
    find.FindBtnClick();
    EXPECT_EQ(form->ConsoleLog->textCursor().selectionStart(), 0);
    // Goes on after the selected hit, where a search from the old caret would give 0 again.
    find.FindBtnClick();
    EXPECT_EQ(form->ConsoleLog->textCursor().selectionStart(), 8);
    find.Text->setText(QStringLiteral("two"));
    find.MatchCase->setChecked(true);
    find.WholeWord->setChecked(true);
    find.FindBtnClick();
    EXPECT_EQ(form->ConsoleLog->textCursor().selectedText(), "two");
    EXPECT_EQ(form->ConsoleLog->textCursor().selectionStart(), 12);
    find.FindBtnClick();
    // The second match stands at 24; TWO at 32 fails on case, so the third search ends in a box.
    EXPECT_EQ(form->ConsoleLog->textCursor().selectionStart(), 24);
    find.FindBtnClick();
    EXPECT_EQ(responder.boxes.last().text, "Вхождений не обнаружено");
    EXPECT_EQ(responder.boxes.last().caption, "Поиск завершен");
    find.SetDirectionIndex(1);
    find.FindBtnClick();
    EXPECT_EQ(form->ConsoleLog->textCursor().selectionStart(), 12);
    // 0 is forward and 1 backward; 2 is no direction and ends in the error box.
    find.SetDirectionIndex(2);
    find.FindBtnClick();
    EXPECT_EQ(responder.boxes.last().caption, "Internal error! Inform programmers!");

    // Ctrl+F in a logs window searches the tab active when the search runs.
    data->SetEnumeratorName(ENUM_LOG_TYPES, 3, QStringLiteral("GPS"));
    TLogsFormN logs(*data);
    logs.show();
    LogLine(3, QStringLiteral("needle"));
    LogLine(4, QStringLiteral("other"));
    QTest::keyClick(logs.ComLog, Qt::Key_F, Qt::ControlModifier);
    EXPECT_EQ(find.Target(), &logs);
    // The tab changes after Ctrl+F, so the target has to be the window, with the view chosen anew
    // on each search.
    logs.LogsPool->setCurrentIndex(1);
    find.SetDirectionIndex(0);
    find.MatchCase->setChecked(false);
    find.WholeWord->setChecked(false);
    find.Text->setText(QStringLiteral("needle"));
    auto* tabView = logs.LogsPool->widget(1)->findChild<QTextEdit*>();
    tabView->moveCursor(QTextCursor::Start);
    find.FindBtnClick();
    EXPECT_EQ(tabView->textCursor().selectedText(), "needle");
    // Tab 2 does not hold the text, so a box comes instead of another hit on tab 1.
    logs.LogsPool->setCurrentIndex(2);
    const int before = int(responder.boxes.size());
    find.FindBtnClick();
    EXPECT_EQ(responder.boxes.size(), before + 1);
    QTest::keyClick(form->ConsoleLog, Qt::Key_F, Qt::ControlModifier);
    EXPECT_EQ(find.Target(), form.get());
}

} // namespace

namespace {

// Every log and console pane, as the user reaches it: a right-click lands on
// the view's viewport and opens the log operations menu tagged with the
// pane's window; Ctrl+F, typed in the pane, points the find window at it.
TEST_F(Console, EveryPaneOpensTheLogMenuAndFindsOnCtrlF)
{
    TFindInLogForm find(*data);
    Make();
    data->SetEnumeratorName(ENUM_LOG_TYPES, 3, QStringLiteral("GPS"));
    TLogsFormN logs(*data);
    logs.show();
    LogLine(3, QStringLiteral("a"));
    QMenu menu;
    QAction* item = menu.addAction(QStringLiteral("Find text"));
    logs.SetLogOperationsMenu(&menu);
    form->SetLogOperationsMenu(&menu);
    struct Pane {
        const char* name;
        QWidget* window;
        QTextEdit* view;
        int tab;
    };
    const Pane panes[] = {{"main log", &logs, logs.ComLog, 0},
                          {"log tab", &logs, logs.LogsPool->widget(1)->findChild<QTextEdit*>(), 1},
                          {"console", form.get(), form->ConsoleLog, 0}};
    for (const Pane& p : panes) {
        SCOPED_TRACE(p.name);
        ASSERT_NE(p.view, nullptr);
        logs.LogsPool->setCurrentIndex(p.tab);
        // Two panes share the logs window, so the tag left by the first would pass for the second.
        item->setData(QVariant());
        QWidget* viewport = p.view->viewport();
        const QPoint at(5, 5);
        QContextMenuEvent click(QContextMenuEvent::Mouse, at, viewport->mapToGlobal(at));
        QApplication::sendEvent(viewport, &click);
        EXPECT_TRUE(menu.isVisible());
        EXPECT_EQ(item->data().value<QObject*>(), p.window);
        menu.hide();

        // Clears the target for the same reason: an old one must not satisfy the check below.
        find.Forget(find.Target());
        p.view->window()->activateWindow();
        p.view->setFocus();
        // Sent to the native window, so the key finds its way through focus and shortcuts; the
        // pane's window must be active and the pane focused first.
        QTest::keyClick(p.view->window()->windowHandle(), Qt::Key_F, Qt::ControlModifier);
        EXPECT_EQ(find.Target(), p.window);
    }
}

} // namespace
