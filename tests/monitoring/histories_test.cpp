/*
 * Checks the message log, the parameter loading log, the log options dialog and the saving of
 * history lines to disk. Entries are written under a virtual clock, read back from the text views
 * or from files in a temporary folder, and compared as whole lines. No dialog waits for a person:
 * file names come from a scripted queue, and message boxes are answered and recorded by the
 * responder. Tests therefore queue a name or an answer before the click that needs it, and count
 * the boxes to show that nothing else was asked.
 */
#include "link/MonitoringServices.h"
#include "link/ui/DataDialogs.h"
#include "monitoring/HistoryFiles.h"
#include "monitoring/ui/LogsParamsF.h"
#include "monitoring/ui/MessagesLogF.h"
#include "monitoring/ui/ParamsLoadLogF.h"
#include "tests/monitoring/MonitoringTestSupport.h"
#include "tests/platform/FileSizeLimit.h"

#include <QFileSystemModel>
#include <QScreen>
#include <QRadioButton>
#include <QTabWidget>
#include <QTextBlock>
#include <QTextEdit>
#include <QTreeView>
#include <QtTest/QTest>

using namespace kestrin;

namespace {

// Puts the scripted dialogs in place of the real ones for the length of each test; the recorded
// setups show whether a save dialog was asked for and with which filter.
class Histories : public MonitoringFixture {
public:
    void SetUp() override
    {
        MonitoringFixture::SetUp();
        // The dialog provider is shared by the whole process, so the one found here is kept and
        // put back in TearDown, before the scripted one is destroyed with the fixture.
        previousDialogs = SetDataDialogs(&dialogs);
    }
    void TearDown() override
    {
        SetDataDialogs(previousDialogs);
        MonitoringFixture::TearDown();
    }
    QByteArray Read(const QString& path) const
    {
        QFile f(path);
        // A file that can't be opened gives a marker text, so a missing file is never mistaken for
        // an empty one.
        return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray("<missing>");
    }
    CScriptedDataDialogs dialogs;
    IDataDialogs* previousDialogs = nullptr;
};

TEST_F(Histories, UserMessagesGoToTheViewAndSave)
{
    TMessagesLogForm form(*data);
    const QString empty = dir.filePath(QStringLiteral("empty.log"));
    dialogs.saveNames.push_back(empty);
    form.SaveBtnClick();
    // Saving an empty log still makes the file, with no bytes in it.
    EXPECT_EQ(Read(empty), "");
    ASSERT_EQ(dialogs.saveSetups.size(), 1);
    EXPECT_EQ(dialogs.saveSetups[0].defaultExt, "log");
    EXPECT_EQ(dialogs.saveSetups[0].filter, "Log files|*.log|All files|*.*");

    CMemoryStatus status;
    // Show reaches the form only while its history is connected. The connection is cut again
    // below, because status and form are locals and the message system outlives them.
    MessagesSystem.Init(&status, form.History());
    MessagesSystem.Show(QStringLiteral("Привет"));
    MessagesSystem.Show(QStringLiteral("second"));
    MessagesSystem.Init(nullptr, nullptr);
    // Two messages make exactly two blocks, so no empty paragraph trails the last entry.
    EXPECT_EQ(form.Log->document()->blockCount(), 2);
    EXPECT_TRUE(form.Log->toPlainText().contains(QStringLiteral("Привет")));

    // A symbolic link keeps pointing at its file, the file keeps its permissions.
    const QString real = dir.filePath(QStringLiteral("real.log"));
    const QString link = dir.filePath(QStringLiteral("link.log"));
    QFile r(real);
    ASSERT_TRUE(r.open(QIODevice::WriteOnly));
    r.close();
    // With owner rights only, a save that put a newly made file in place of this one could be
    // noticed by its wider default permissions.
    r.setPermissions(QFileDevice::ReadOwner | QFileDevice::WriteOwner);
    ASSERT_TRUE(QFile::link(real, link));
    dialogs.saveNames.push_back(link);
    form.SaveBtnClick();
    EXPECT_TRUE(QFileInfo(link).isSymLink());
    const QByteArray bytes = Read(real);
    // The file holds code page 1251 text, not UTF-8, and each line ends with CR LF: two messages,
    // two line ends.
    EXPECT_TRUE(bytes.contains(toCp1251(QStringLiteral("Привет")) ));
    EXPECT_TRUE(bytes.endsWith("second\r\n"));
    EXPECT_EQ(bytes.count("\r\n"), 2);
    EXPECT_EQ(QFile(real).permissions() & (QFileDevice::ReadGroup | QFileDevice::ReadOther), QFileDevice::Permissions());

    // A failure: text 18 under "Error!".
    dialogs.saveNames.push_back(dir.filePath(QStringLiteral("no/such/dir/x.log")));
    form.SaveBtnClick();
    // One box in all also shows that the two earlier saves raised none.
    ASSERT_EQ(responder.boxes.size(), 1);
    EXPECT_TRUE(responder.boxes[0].text.startsWith(QLatin1String("Impossible to write file")));
    EXPECT_EQ(responder.boxes[0].caption, "Error!");
    // Cancel saves nothing.
    form.SaveBtnClick();
    // The queue of names is used up by now, so the scripted dialog answers as if it were
    // cancelled.
    EXPECT_EQ(responder.boxes.size(), 1);

    // The title is spoilt first, so the expected text can only come from the handler of the event.
    form.setWindowTitle(QStringLiteral("x"));
    InjectEvent(EV_TEXTS_CHANGED, 0);
    EXPECT_EQ(form.windowTitle(), "History of somesing messages");
}

QStringList Lines(const QTextEdit* view)
{
    return ViewLines(view);
}

// The log is read, not answered: Enter in it, or on the window, clicks no
// button and brings no save dialog.
TEST_F(Histories, EnterInTheMessagesLogClicksNoButton)
{
    TMessagesLogForm form(*data);
    form.show();
    // The casts give the three pointers one type, which the braced list needs. Keys are sent to
    // the viewport as well, since a text view is two widgets.
    for (QWidget* target : {static_cast<QWidget*>(form.Log), form.Log->viewport(), static_cast<QWidget*>(&form)}) {
        SCOPED_TRACE(target->objectName().toStdString());
        target->setFocus();
        // Qt dialogs pass Return and Enter to a default button, and the two are separate key
        // codes, so both are pressed.
        QTest::keyClick(target, Qt::Key_Return);
        QTest::keyClick(target, Qt::Key_Enter);
        // Every request for a file name leaves an entry in saveSetups; an empty list means that no
        // dialog was opened.
        EXPECT_TRUE(dialogs.saveSetups.isEmpty());
        EXPECT_TRUE(form.isVisible());
    }
}

TEST_F(Histories, ParameterLoadEntries)
{
    // The clock stands still at a time with 7 milliseconds, so all stamps are equal and the zero
    // padding to .007 is seen.
    kestrin::VirtualClock wall{50000, QDateTime(QDate(2026, 12, 14), QTime(2, 51, 13, 7))};
    kestrin::ScopedClock at(wall);
    TParamsLoadLogForm form(*data);
    // The same call is made before and after the operation starts. With no operation running the
    // entry is called automatic, with one running it is called manual.
    ParamsLoadLogAddLine(0, 5);
    data->SetOperationState(OP_PARAMS_LOAD, OP_ACTION_START);
    ParamsLoadLogAddLine(0, 5);
    // The extra text is split at its line break, so P1 and P2 become lines of their own under the
    // entry. The first argument chooses the page: 0 for ParamsLog, 1 for ConfLog.
    ParamsLoadLogAddLine(0, 7, QStringLiteral("P1\nP2"));
    ParamsLoadLogAddLine(1, 1, QStringLiteral("bad tree"));
    EXPECT_EQ(Lines(form.ParamsLog),
              QStringList({"14.12.2026 02:51:13.007 - automatic operation", "Start of parameters loading", "",
                           "14.12.2026 02:51:13.007 - manual operation", "Start of parameters loading", "",
                           "14.12.2026 02:51:13.007", "Operation complete successfully",
                           "Next parameters was not operated:", "P1", "P2"}));
    EXPECT_EQ(Lines(form.ConfLog), QStringList({"14.12.2026 02:51:13.007", "Try to load parameters tree", "bad tree"}));
    // Without "/ShowConfiguration" the configuration page is hidden, its entries kept.
    EXPECT_FALSE(form.LogPages->isTabVisible(1));
    EXPECT_EQ(form.LogPages->currentIndex(), 0);
}

// Seen: both histories opened at about 280x270, their entries broken over
// lines, one dated 16.12.2026 and the other 12/16/2026. At their own size a
// stamp and an entry show on one line, and both give the date one way.
TEST_F(Histories, BothHistoriesOpenShowingTheirEntriesDatedOneWay)
{
    // Day 16 can't be a month, so a stamp with day and month swapped would be noticed.
    kestrin::VirtualClock wall{50000, QDateTime(QDate(2026, 12, 16), QTime(12, 5, 9, 42))};
    kestrin::ScopedClock at(wall);
    TMessagesLogForm messages(*data);
    TParamsLoadLogForm loads(*data);
    // The status may be null: only the history is needed to write into the view.
    MessagesSystem.Init(nullptr, messages.History());
    MessagesSystem.Show(QStringLiteral("Navigator connected: K6, firmware 2.14 of 03.12.2026, test mode off"));
    MessagesSystem.Init(nullptr, nullptr);
    // Kinds 1 to 10 put the text of each of them into the view, so the width check below covers
    // them all.
    for (int kind = 1; kind <= 10; ++kind)
        loads.AddLine(0, kind, QString());
    const std::pair<QDialog*, QTextEdit*> windows[] = {{&messages, messages.Log}, {&loads, loads.ParamsLog}};
    for (const auto& [window, view] : windows) {
        SCOPED_TRACE(window->objectName().toStdString());
        window->show();
        // The layout has to settle at the opening size before anything is measured.
        QCoreApplication::processEvents();
        const QStringList lines = ViewLines(view);
        ASSERT_FALSE(lines.isEmpty());
        EXPECT_TRUE(lines.first().startsWith(QStringLiteral("16.12.2026 12:05:09"))) << qPrintable(lines.first());
        // The document keeps a margin on both sides, so the room for text is the viewport width
        // less twice that margin.
        const int room = view->viewport()->width() - 2 * int(view->document()->documentMargin());
        for (const QString& line : lines)
            EXPECT_LE(view->fontMetrics().horizontalAdvance(line), room) << qPrintable(line);
        // The opening height has to show at least twelve lines without scrolling.
        EXPECT_GE(view->viewport()->height(), 12 * view->fontMetrics().lineSpacing());
        window->hide();
    }
}

// Twenty lines of 110 characters at a large font are wider than a small
// screen: the histories still open within it, the view scrolling instead.
TEST_F(Histories, HistoriesAtALargeFontOpenWithinTheScreen)
{
    // The font belongs to the whole application and would change the sizes in later tests, so it
    // is put back at the end.
    const QFont before = QApplication::font();
    QFont large = before;
    large.setPixelSize(24);
    QApplication::setFont(large);
    {
        // The forms are built after the font is set, so that their opening size is worked out from
        // it, and the block destroys them before the old font returns.
        TMessagesLogForm messages(*data);
        TParamsLoadLogForm loads(*data);
        for (QDialog* window : {static_cast<QDialog*>(&messages), static_cast<QDialog*>(&loads)}) {
            SCOPED_TRACE(window->objectName().toStdString());
            window->show();
            QCoreApplication::processEvents();
            const QRect room = window->screen()->availableGeometry();
            // The frame geometry counts the title bar and borders too, not only the contents.
            EXPECT_TRUE(room.contains(window->frameGeometry()))
                << window->frameGeometry().width() << "x" << window->frameGeometry().height() << " on "
                << room.width() << "x" << room.height();
            window->hide();
        }
    }
    QApplication::setFont(before);
}

TEST_F(Histories, ParameterLoadTrim)
{
    TParamsLoadLogForm form(*data);
    QStringList many;
    for (int i = 0; i < 3000; ++i)
        many << (i == 1 ? QString() : QStringLiteral("l%1").arg(i));
    form.ParamsLog->setPlainText(many.join(QLatin1Char('\n')));
    form.AddLine(0, 8, QString());
    QStringList lines = Lines(form.ParamsLog);
    // 3000 lines stay: the first goes, the empty one then leading goes too.
    EXPECT_EQ(lines.first(), "l2");
    // 3000 less the two removed lines is 2998; the new entry adds a blank line, a stamp and its
    // text.
    EXPECT_EQ(lines.size(), 2998 + 3);
    EXPECT_EQ(lines.last(), "Time is out");
    // One line more than before, 3001 in all, must still leave "l2" at the top.
    form.ParamsLog->setPlainText(many.join(QLatin1Char('\n')) + QStringLiteral("\nx"));
    form.AddLine(0, 9, QString());
    EXPECT_EQ(Lines(form.ParamsLog).first(), "l2");
}

// Runs the tests built on it with the switch that makes the configuration page visible;
// ParameterLoadEntries shows the same form without it.
class ShowConfiguration : public Histories {
public:
    QStringList arguments() const override { return {QStringLiteral("/ShowConfiguration")}; }
};

TEST_F(ShowConfiguration, PagesAndTheActivePage)
{
    // The page index is written before the form is made, because the form takes its starting page
    // from the settings.
    data->Settings()->WriteInteger(QStringLiteral("ParamsLoadLogForm"), QStringLiteral("ActiveLogPageIndex"), 1);
    {
        // The inner block destroys the form, so the check after it reads what the form has left in
        // the settings.
        TParamsLoadLogForm form(*data);
        EXPECT_TRUE(form.LogPages->isTabVisible(1));
        EXPECT_EQ(form.LogPages->currentIndex(), 1);
        form.AddLine(1, 4, QString());
        const QString file = dir.filePath(QStringLiteral("conf.log"));
        dialogs.saveNames.push_back(file);
        form.SaveBtnClick();
        // The save takes the lines of the active page, here the configuration log, which just got
        // this entry.
        EXPECT_TRUE(Read(file).contains("No data for save\r\n"));
        dialogs.saveNames.push_back(dir.filePath(QStringLiteral("no/dir/x")));
        form.SaveBtnClick();
        ASSERT_EQ(responder.boxes.size(), 1);
        EXPECT_EQ(responder.boxes[0].caption, "Error during log saving");
        // Page 0 differs from the stored 1, so the final check can tell a new value from the old
        // one.
        form.LogPages->setCurrentIndex(0);
        form.setWindowTitle(QStringLiteral("x"));
        InjectEvent(EV_TEXTS_CHANGED, 0);
        EXPECT_EQ(form.windowTitle(), "History of parameters loading and saving");
    }
    // The default of -1 would show that the key is missing.
    EXPECT_EQ(data->Settings()->ReadInteger(QStringLiteral("ParamsLoadLogForm"), QStringLiteral("ActiveLogPageIndex"), -1), 0);
}

// ---- log options ----

TEST_F(Histories, OptionsApplyAndClose)
{
    // The folder has to exist before the form opens, since the tree can only select a folder that
    // is there.
    QDir().mkpath(logs);
    TLogsParamsForm form(*data);
    form.show();
    EXPECT_TRUE(form.IniTypeRewrite->isChecked());
    EXPECT_FALSE(form.IsChanged());
    // Neither mode: text 840; no folder: text 841.
    form.IniTypeRewrite->setAutoExclusive(false);
    // Qt won't let the checked button of an exclusive group be unchecked, which is why that rule
    // is switched off first.
    form.IniTypeRewrite->setChecked(false);
    EXPECT_TRUE(form.IsChanged());
    EXPECT_FALSE(form.Apply());
    form.IniTypeContinue->setChecked(true);
    // An invalid index leaves no folder chosen. A start mode is set again by now, so the folder is
    // the only thing left to complain about.
    form.FolderTree->setCurrentIndex(QModelIndex());
    EXPECT_FALSE(form.Apply());
    // Each refused Apply raises one box.
    ASSERT_EQ(responder.boxes.size(), 2);
    EXPECT_EQ(responder.boxes[0].text, "Neither radiobutton selected in group 'On start'");
    EXPECT_EQ(responder.boxes[1].text, "Log files folder not selected");
    EXPECT_EQ(responder.boxes[1].caption, "Operation impossible!");

    // Closing a changed dialog asks 29; Yes without a folder keeps it open.
    responder.Push(IDYES);
    // The close raises two boxes: the question, then the complaint from Apply, whose failure stops
    // the closing. That brings the count from 2 to 4.
    form.close();
    EXPECT_TRUE(form.isVisible());
    ASSERT_EQ(responder.boxes.size(), 4);
    EXPECT_EQ(responder.boxes[2].text, "Data was changed. Save?");
    EXPECT_EQ(responder.boxes[3].text, "Log files folder not selected");
    // Cancel keeps it open; with a folder, Yes applies and closes.
    responder.Push(IDCANCEL);
    // The changes are still unsaved, so the question is asked again, and Cancel leaves them so.
    form.close();
    EXPECT_TRUE(form.isVisible());
    const QString other = dir.filePath(QStringLiteral("other"));
    QDir().mkpath(other);
    form.SelectFolder(other);
    responder.Push(IDYES);
    form.close();
    EXPECT_FALSE(form.isVisible());
    int mode = 0;
    // The static call knows nothing of the form, so it shows that folder and mode were really
    // stored. Mode 1 goes with the Continue button chosen above.
    EXPECT_EQ(TLogsParamsForm::GetLogFilePath(QStringLiteral("a.log"), mode), other + QStringLiteral("/a.log"));
    EXPECT_EQ(mode, 1);
}

TEST_F(Histories, FolderVerbs)
{
    TLogsParamsForm form(*data);
    const QString base = dir.filePath(QStringLiteral("tree"));
    // The folders are made before the model is asked for them, as a path that doesn't exist gives
    // an invalid index.
    QDir().mkpath(base + QStringLiteral("/keep"));
    form.show();
    const QModelIndex node = form.FolderModel->index(base);
    ASSERT_TRUE(node.isValid());
    QString opened;
    auto previous = TLogsParamsForm::FolderOpener;
    // The opener is a static member, and this one refers to a local variable, so it must be put
    // back before the test ends.
    TLogsParamsForm::FolderOpener = [&](const QString& f) {
        opened = f;
        return true;
    };
    form.SetMenuNode(node);
    form.OpenFolderItemClick();
    EXPECT_EQ(opened, base);
    TLogsParamsForm::FolderOpener = previous;

    // The menu node is still the base folder, so the new folder appears inside it.
    form.CreateFolderItemClick();
    EXPECT_TRUE(QFileInfo(base + QStringLiteral("/Create folder")).isDir());

    // No: nothing deleted.
    form.SetMenuNode(form.FolderModel->index(base + QStringLiteral("/keep")));
    responder.Push(IDNO);
    form.DeleteFolderItemClick();
    EXPECT_TRUE(QFileInfo(base + QStringLiteral("/keep")).isDir());
    ASSERT_FALSE(responder.boxes.isEmpty());
    EXPECT_TRUE(responder.boxes.last().text.startsWith(QLatin1String("Delete folder")));
    EXPECT_EQ(responder.boxes.last().caption, "Attention!");
    // The mask drops the icon and default button bits, leaving only the set of buttons.
    EXPECT_EQ(responder.boxes.last().flags & MB_TYPEMASK, unsigned(MB_YESNO));
}

// A history file cut short by a full disk is refused and the old one kept.
TEST_F(Histories, AShortSaveFailsAndKeepsTheOldFile)
{
    const QString path = dir.filePath(QStringLiteral("h.log"));
    ASSERT_TRUE(SaveHistoryLines(path, {QStringLiteral("old")}, nullptr));
    QString error;
    // Starts as true, so only a refusal by the call itself can turn it to false.
    bool saved = true;
    {
        // Each line takes 13 characters and a CR LF, 15 bytes, so a limit of 16 bytes is hit in
        // the second of ten lines. The limit ends with the block.
        test::ScopedFileSizeLimit limit(16);
        ASSERT_TRUE(limit.ok());
        saved = SaveHistoryLines(path, QStringList(10, QStringLiteral("a longer line")), &error);
    }
    EXPECT_FALSE(saved);
    EXPECT_FALSE(error.isEmpty());
    EXPECT_EQ(Read(path), "old\r\n");
}

} // namespace
