// The Programming page's firmware list in folder mode and, on the real SQLite
// ODBC driver, in database mode. Files are told apart by a reader of the
// test's own: which file is which firmware is not what is tested here.
#include "mainwindow/ui/MainF.h"

#include "tests/Patience.h"
#include "tests/PipeWatchdog.h"
#include "tests/loading/OdbcTestSources.h"
#include "tests/loading/ValuesPackages.h"
#include "tests/mainwindow/MainWindowTestSupport.h"

#include "library/Files.h"
#include "library/MessagesSystem.h"
#include "library/Textsu.h"
#include "link/DataM.h"
#include "link/VorelChannel.h"
#include "link/ProgrammingServices.h"
#include "loading/FirmwareDatabase.h"
#include "loading/FirmwareProps.h"
#include "loading/ui/ProgrammingIndicator.h"
#include "parameters/NavigatorParameters.h"
#include "mainwindow/ui/CreateNewFirmwarePackage.h"
#include "mainwindow/ui/ProgramWindows.h"
#include "platform/IniFile.h"
#include "platform/fakes/FakeProtectedStore.h"
#include "platform/fakes/InProcessLine.h"

#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QDir>
#include <QHeaderView>
#include <QFile>
#include <QLineEdit>
#include <QPushButton>
#include <QRegularExpression>
#include <QSqlDatabase>
#include <QSqlError>
#include <QSqlQuery>
#include <QTabBar>
#include <QTableWidget>
#include <QTemporaryDir>
#include <QTest>
#include <QTextEdit>
#include <QTimer>

#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <map>

#include <sys/stat.h>

using namespace kestrin;

// googletest finds this overload by argument-dependent lookup, so it stands in the global
// namespace next to QString and outside the anonymous one below. A failed comparison of strings,
// or of lists of strings, then prints readable quoted text.
inline void PrintTo(const QString& s, std::ostream* os)
{
    *os << '"' << s.toStdString() << '"';
}

namespace {

// QApplication keeps a reference to argc and uses the argv strings for as long as it exists, so
// these are globals and not locals of SetUp, which returns long before the application ends.
int argc = 1;
char arg0[] = "firmwarelist_test";
char* argv[] = {arg0, nullptr};

// The sources are built at the first call and shared by the tests of this process, so folder tests
// that don't call it pay nothing for them. Rows, and a trigger left behind, outlive the test that
// made them: a test that counts records first deletes what is there.
test::OdbcTestSources& Sources()
{
    static test::OdbcTestSources sources;
    return sources;
}

// What the fixture's reader reports for one file name. The type becomes nNavIdx, which decides the
// tab the file is listed on; the date is a decimal yyyymmdd, so 20240315 is shown as 15.03.2024.
struct FAKE_FIRMWARE {
    uint32_t type;
    uint32_t date;
};

// Runs the main form on a temporary ini folder and a temporary firmware folder. A test normally
// calls UseDatabase if it wants the database, then File for its files, then Start. File puts a
// one-byte file on disk and its properties in a map; the reader that Start installs answers from
// that map, so the file's content plays no part. Scan then presses the button and returns the text
// of the last box.
class FirmwareListTest : public ::testing::Test {
public:
    void SetUp() override
    {
        // One application serves the whole process and is not deleted: a later test in the same
        // run finds qApp set and goes on with it, since Qt allows a single instance.
        if (!qApp)
            new QApplication(argc, argv);
        // A fatal failure in SetUp keeps the test body from running, so no test goes on with a
        // folder that could not be made.
        ASSERT_TRUE(dir.isValid());
        ASSERT_TRUE(fw.isValid());
        useBoxes = std::make_unique<ScopedResponder>(boxes);
        useStore = std::make_unique<ScopedProtectedStore>(store);
    }
    void TearDown() override
    {
        // The order matters: the windows go before the data they work on, and the responder and
        // store go last, when nothing of the program is left that could call on them.
        program.reset();
        data.reset();
        useStore.reset();
        useBoxes.reset();
        // The pool is global to the process; without this, channels of this test would still be
        // there when the next one starts its program.
        CVorelChannelPool::Global().Clear();
    }
    // Writes the settings that make the program connect by itself as the default user, which the
    // status bar then shows as "DEFAULT@" and the source's name. It has to run before Start,
    // because the settings are taken up as the program starts.
    void UseDatabase(const QString& dsn = "Firmwares")
    {
        IniFile ini(dir.filePath("kestrin.ini"));
        ini.WriteBool("DB_CONNECTION", "DontUseDB", false);
        ini.WriteBool("DB_CONNECTION", "AutoConnect", true);
        ini.WriteBool("DB_CONNECTION", "DefaultUser", true);
        ini.WriteString("DB_CONNECTION", "DSN", dsn);
    }
    // Makes the file and registers what the reader will say of it. A second call with the same
    // name replaces both, which is how a test changes a file between two scans. The QFile closes
    // as the function returns, so the content is on disk before anything lists the folder.
    void File(const QString& name, uint32_t type, uint32_t date = 20240101, QByteArray cards = {})
    {
        // The reader compares with, and copies, exactly ten bytes, so the length is fixed here:
        // the five bytes 00 00 05 00 07 become ten with five zeros added, and no argument at all
        // becomes ten zeros.
        cards.resize(10, '\0');
        cardsOf[name] = cards;
        QFile f(fw.filePath(name));
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        f.write("x");
        firmwares[name] = {type, date};
    }
    // Writes the remaining settings, starts the program, replaces the properties reader and shows
    // the window. The form exists from here on, so hooks such as the progress window runner are
    // set after this call. It names fw as the firmware folder whatever the ini held before.
    void Start()
    {
        {
            // The inner scope ends this IniFile before the program is started on the same folder,
            // so two objects do not hold the one file's settings at once.
            IniFile ini(dir.filePath("kestrin.ini"));
            ini.WriteString("MainForm", "DirectoryName", fw.path());
            ini.WriteBool("MAIN_PARAMS", "AutoComConnect", false);
        }
        test::StartProgramOnLine(dir, data, program);
        form = program->Windows().MainForm;
        // The lambda looks names up when it is called, not when it is installed: a test may change
        // or add an entry in the map after Start, and the next scan sees it. A name without an
        // entry gives false, which means the file is no firmware.
        form->SetFirmwarePropsReader([this](const QString&, const FIND_DATA& entry, FIRMWARE_INFO& info) {
            const auto it = firmwares.find(entry.cFileName);
            if (it == firmwares.end())
                return false;
            info.nNavIdx = it->second.type;
            info.nDate = it->second.date;
            info.sDescription = "about " + it->first;
            // The default card for a file registered without cards. It shows as 171 in the panel
            // and as AB in the hex text, so a test can tell it from cards given by the file's own
            // entry.
            info.aInfo[0] = 0xAB;
            // Ten zeros count as "no cards given" and leave the default above in place; other
            // contents replace all ten bytes. The copy relies on File having brought the array to
            // that length.
            if (cardsOf.count(it->first) && cardsOf[it->first] != QByteArray(10, '\0'))
                std::memcpy(info.aInfo, cardsOf[it->first].constData(), 10);
            info.sRemarks = "rem " + it->first;
            return true;
        });
        ASSERT_NO_FATAL_FAILURE(test::ShowMainWindow(form));
        // Lets the events posted while the window was shown run, so that the test reads the list
        // in its settled state.
        QCoreApplication::processEvents();
    }
    QStringList Names() const
    {
        // Row 0 of ListCell's numbering is the header, so names start at row 1. The table widget
        // itself counts from 0: setCurrentCell(0, 1) selects the entry that ListCell(1, 1) names.
        // Tests that use both have to shift by one.
        QStringList names;
        for (int r = 1; r < form->ListRowCount(); ++r)
            names << form->ListCell(1, r);
        return names;
    }
    // Gives the type kept in each tab's data, in tab order. The value -1 is the placeholder tab
    // that stands there when no type has a page.
    QList<int> Tabs() const
    {
        QList<int> tags;
        for (int i = 0; i < form->NavigatorTab->count(); ++i)
            tags << form->NavigatorTab->tabData(i).toInt();
        return tags;
    }
    // Finds the tab by its type, not its position. An unknown type changes nothing, and choosing
    // the tab that is already current raises no change signal in Qt, so the list isn't filled
    // again by that; tests that need a fresh list call RefreshFirmwareList as well.
    void SelectTab(int tag)
    {
        for (int i = 0; i < form->NavigatorTab->count(); ++i)
            if (form->NavigatorTab->tabData(i).toInt() == tag)
                form->NavigatorTab->setCurrentIndex(i);
    }
    // Reads the files' properties; the user's click comes while the first is read.
    void ReadClickingAtFirst(int& reads, std::function<void()> click)
    {
        // The counter is raised before the click runs, so a read that the click itself sets off
        // finds it above zero and does not click again. The counter is held by reference and must
        // live as long as this reader is installed; the click is copied into the lambda.
        form->SetFirmwarePropsReader([this, &reads, click](const QString&, const FIND_DATA& entry, FIRMWARE_INFO& info) {
            if (reads++ == 0)
                click();
            info.nNavIdx = firmwares[entry.cFileName].type;
            info.nDate = firmwares[entry.cFileName].date;
            info.sDescription = "about " + entry.cFileName;
            return true;
        });
    }
    // Presses the button and returns when the scan is over. The summary is the last box of a scan,
    // so a box with the write errors may stand before it; the boxes stay in the responder for a
    // closer look. An empty string means that no box came.
    QString Scan()
    {
        boxes.boxes.clear();
        form->ReadDirBtnClick(form->ReadDirBtn);
        return boxes.boxes.isEmpty() ? QString() : boxes.boxes.back().text;
    }

    QTemporaryDir dir;
    QTemporaryDir fw;
    CScriptedResponder boxes;
    FakeProtectedStore store;
    std::unique_ptr<ScopedResponder> useBoxes;
    std::unique_ptr<ScopedProtectedStore> useStore;
    std::unique_ptr<TData> data;
    // Declared after the data, so that it is destroyed first even when TearDown has not reset it.
    std::unique_ptr<TProgramWindowsOwner> program;
    // Borrowed from the program's windows: null until Start, and no longer valid once the program
    // is reset. A test that runs several programs gets the new pointer from its next Start.
    TMainForm* form = nullptr;
    std::map<QString, FAKE_FIRMWARE> firmwares;
    // Ten bytes for each file made with File, put into the properties by the reader unless they
    // are all zero.
    std::map<QString, QByteArray> cardsOf;
};

// Starts runs of the test's choosing and remembers their files.
struct FakeEngine : IProgrammingEngine {
    // The answer given to both kinds of request, programming and sending. Set to false, the
    // request is still recorded but reported as not started.
    bool start = true;
    QStringList started;
    bool ReceiveATCommand(TData&, const QByteArray&) override { return false; }
    void PrepareATCommand(TData&) override {}
    void StopProgramming(TData&, const QString&, int) override {}
    bool BeginEndFileSend(TData&) override { return false; }
    bool SendNextFileBlock(TData&) override { return false; }
    void OnFileSendMessage(TData&, CVorelMessage*) override {}
    void OnProgrammingMessage(TData&, CVorelMessage*) override {}
    bool SendFileToNavigator(TData&, const QString& device, const QString& pc, uint32_t flags, PROGRESS_CALLBACK,
                             uint32_t, const QByteArray&) override
    {
        // One line for a transfer in the form target, arrow, source, slash, flags: sending pkg.vzq
        // with flags 2 is recorded as "at:res.dat<-", the full path and "/2", so one comparison
        // checks all three values.
        sent << QStringLiteral("%1<-%2/%3").arg(device, pc).arg(flags);
        return start;
    }
    QStringList sent;
    bool StartProgramming(TData&, const QString& path, PROGRESS_CALLBACK, uint32_t) override
    {
        // Neither this nor the send above calls the progress function. How such a run ends is
        // therefore decided by the number that the test's progress window runner returns.
        started << path;
        return start;
    }
};

TEST_F(FirmwareListTest, FolderModeListsTheSelectedTypeSortedWithMarks)
{
    File("b.hex", 7, 20240315);
    File("A.hex", 7);
    File("0.HEX", 8);
    File("readme.txt", 7);
    // The file stays on disk but loses its entry, so the folder holds one file that matches a wide
    // mask and yet is refused by the reader.
    firmwares.erase("readme.txt");
    Start();
    // The start refreshes: the first type takes over the placeholder.
    EXPECT_EQ(Tabs(), QList<int>({7, 8}));
    EXPECT_EQ(form->CurrentNavigatorIndex(), 7);
    // Start order -4: descending by name, case-insensitive.
    EXPECT_EQ(Names(), QStringList({"b.hex", "A.hex"}));
    EXPECT_EQ(form->ListHeader(1), "Firmware...<");
    EXPECT_EQ(form->ListHeader(3), "Firmware extra data");
    // Row 1 is b.hex, because the start order is descending; its 20240315 is printed day first.
    EXPECT_EQ(form->ListCell(2, 1), "15.03.2024");
    // The hidden column packs several values into one cell, parted by the character with code 8.
    // The first is the ten card bytes as twenty hex digits: AB followed by nine zero bytes.
    const QStringList extra = form->ListCell(3, 1).split(QChar(8));
    ASSERT_EQ(extra.size(), 4);
    EXPECT_EQ(extra[0], "AB000000000000000000");
    EXPECT_EQ(extra[1], "b.hex");
    EXPECT_EQ(extra[2], "about b.hex");
    EXPECT_TRUE(form->ListTbl->isColumnHidden(3));
    // The sign of the order is its direction. The first command for column 1 sets 1, ascending,
    // with A.hex before b.hex; the same command again turns it to -1.
    form->SortCommand(1);
    EXPECT_EQ(Names(), QStringList({"A.hex", "b.hex"}));
    EXPECT_EQ(form->m_nListOrder, 1);
    form->SortCommand(1);
    EXPECT_EQ(form->m_nListOrder, -1);
    SelectTab(8);
    EXPECT_EQ(Names(), QStringList({"0.HEX"}));
    // Two patterns matching one file list it twice; the summary counts both.
    form->FilesMaskCombo->setCurrentIndex(-1);
    // With no item current, the text typed in the edit is the mask. Its two patterns overlap on
    // purpose.
    form->FilesMaskCombo->setEditText("*.hex;*.*");
    // The pattern *.hex matches three files, 0.HEX included since case does not count, and *.*
    // matches all four: seven files looked at. The reader refuses readme.txt, which only the
    // second pattern finds, so six are firmware.
    EXPECT_EQ(Scan(), Texts.Format(123, 7, 6));
    EXPECT_EQ(Names(), QStringList({"0.HEX", "0.HEX"}));
    // Indexes count from 0, so the typed mask becomes the seventh item, is made current and is
    // written to the settings as well.
    EXPECT_EQ(form->FilesMaskCombo->currentIndex(), 6) << "a typed mask joins the list";
    EXPECT_EQ(data->Settings()->ReadString("MainForm", "FileMasks", ""), "*.hex;*.*");
    EXPECT_EQ(data->GetOperationState(OP_FOLDER_SCAN), OP_ACTION_DONE);
}

// An empty folder is no failure: the summary still comes, with two zeros, and the placeholder tab
// stays. A missing folder is one, and it is met by two paths, the button and the refresh, which
// must differ in whether they bring up a box.
TEST_F(FirmwareListTest, EmptyAndUnlistableFolders)
{
    Start();
    EXPECT_TRUE(form->IsListEmpty());
    EXPECT_EQ(Tabs(), QList<int>({-1}));
    EXPECT_EQ(Scan(), Texts.Format(123, 0, 0));
    // Nothing to scan: the button explains, the refresh stays silent.
    form->DirectoryName->clear();
    EXPECT_EQ(Scan(), Texts.Text(125));
    form->RefreshFirmwareList();
    // A folder that cannot be listed: a box during the user's scan, else the status line.
    form->DirectoryName->setText(fw.filePath("missing"));
    boxes.boxes.clear();
    form->ReadDirBtnClick(form->ReadDirBtn);
    ASSERT_EQ(boxes.boxes.size(), 1);
    EXPECT_EQ(data->GetOperationState(OP_FOLDER_SCAN), OP_ACTION_FAILED);
    // Cleared so that the check after the refresh sees boxes of the refresh alone, not the one the
    // button has just raised.
    boxes.boxes.clear();
    form->RefreshFirmwareList();
    EXPECT_TRUE(boxes.boxes.isEmpty());
    EXPECT_FALSE(form->MessageStringPanel->text().isEmpty());
    EXPECT_EQ(form->ScanDirectoryStatus->ImageIndex(), 0);
}

TEST_F(FirmwareListTest, DatabaseModeReportsEveryNavigatorAndKeepsOddNames)
{
    if (!Sources().DriverAvailable())
        GTEST_SKIP() << "no SQLite ODBC driver";
    // The database file is shared with the other tests, so records left by them would add pages
    // and change the counts below.
    ASSERT_TRUE(test::OdbcTestSources::Execute(Sources().DatabaseFile("Firmwares"), {"DELETE FROM firmwares"}));
    // Five types that no file of the folder has, each with a record pointing to a directory that
    // isn't there. They put pages into the start whose lists turn out empty.
    ASSERT_TRUE(test::OdbcTestSources::Execute(
        Sources().DatabaseFile("Firmwares"),
        {"INSERT INTO firmwares (nav_id, flash_name, flash_file, directory) VALUES (3, 'x', 'x', '/nowhere'), "
         "(4, 'x', 'x', '/nowhere'), (5, 'x', 'x', '/nowhere'), (6, 'x', 'x', '/nowhere'), (9, 'x', 'x', '/nowhere')"}));
    UseDatabase();
    // An apostrophe, a semicolon, double quotes and a space: characters with a meaning in SQL text
    // and in separated lists. The name has to come back from the table unchanged.
    const QString odd = "it's;\"odd\" name.hex";
    File(odd, 7);
    File("plain.hex", 7);
    File("other.hex", 8);
    Start();
    EXPECT_EQ(form->DBConnectionStatus->text(), "DEFAULT@Firmwares");
    EXPECT_EQ(form->DBConnectionStatus->ImageIndex(), 2);
    // The five recorded types had pages; their files are elsewhere, so each
    // refresh found its page empty and removed it.
    form->ApplyDatabaseUsage();
    EXPECT_FALSE(form->ListTbl->isColumnHidden(3));
    EXPECT_TRUE(form->ChangePropsBtn->isEnabled());

    const QString first = Scan();
    // The numbers of text 124 are, in order, records added, files that could not be written and
    // records that were there already. Three new files give 3, 0, 0; the same scan repeated gives
    // 0, 0, 3.
    EXPECT_EQ(first, Texts.Format(123, 3, 3) + Texts.Format(124, 3, 0, 0));
    SelectTab(7);
    EXPECT_EQ(form->CurrentNavigatorIndex(), 7);
    EXPECT_TRUE(Names().contains(odd)) << Names().join("|").toStdString();
    // A record made by a scan starts with this status; in database mode the third column shows it
    // in place of the extra data of folder mode.
    EXPECT_EQ(form->ListCell(3, 1), "non tested");
    EXPECT_EQ(form->ListHeader(3), "Status");
    const QString second = Scan();
    EXPECT_EQ(second, Texts.Format(123, 3, 3) + Texts.Format(124, 0, 0, 3));

    // A record whose file is gone is not listed but stays in the table.
    ASSERT_TRUE(QFile::remove(fw.filePath("plain.hex")));
    form->RefreshFirmwareList();
    EXPECT_EQ(Names(), QStringList({odd}));
    ASSERT_TRUE(data->SelectFirmwareRecords(7, 0));
    // The odd name and plain.hex, both of type 7. The select asks the table directly, so it also
    // counts the record that the list leaves out because its file is gone.
    EXPECT_EQ(program->Windows().Database->DS().RecordCount(), 2);

    // Delete one, then all of a page (whose page then goes).
    form->RefreshFirmwareList();
    form->ListTbl->setCurrentCell(0, 1);
    // The answer is queued before the command, since the question is asked and answered inside the
    // call.
    boxes.Push(IDYES);
    form->DeleteBtnClick();
    ASSERT_TRUE(data->SelectFirmwareRecords(7, 0));
    // What remains is the record of plain.hex: deleting the selected entry took the odd name only
    // and did not touch a record of the page that isn't shown.
    EXPECT_EQ(program->Windows().Database->DS().RecordCount(), 1);
    SelectTab(8);
    boxes.Push(IDYES);
    form->DeleteAllItemClick();
    ASSERT_TRUE(data->SelectFirmwareRecords(8, 0));
    EXPECT_EQ(program->Windows().Database->DS().RecordCount(), 0);
    // The last record of type 8 is gone, so its tab goes with it. The page of type 7 isn't
    // affected.
    EXPECT_FALSE(Tabs().contains(8));
    // Closing the database leaves the placeholder.
    form->DisconnectDBItemClick();
    EXPECT_EQ(Tabs(), QList<int>({-1}));
    EXPECT_EQ(form->DBConnectionStatus->text(), "DB not connected");
}

TEST_F(FirmwareListTest, AScanWhileAnotherProgramHoldsTheWriteLockWaitsOnceAndReportsOnce)
{
    if (!Sources().DriverAvailable())
        GTEST_SKIP() << "no SQLite ODBC driver";
    ASSERT_TRUE(test::OdbcTestSources::Execute(Sources().DatabaseFile("Firmwares"), {"DELETE FROM firmwares"}));
    UseDatabase();
    constexpr int files = 20;
    for (int i = 0; i < files; ++i)
        File(QStringLiteral("f%1.hex").arg(i), 7);
    // The program starts before the lock is taken, so connecting and the first refresh are
    // undisturbed and the waits counted below belong to the scan.
    Start();
    {
        test::DatabaseLock lock(Sources().DatabaseFile("Firmwares"), test::DatabaseLock::Write);
        ASSERT_TRUE(lock.Held());
        // LockWaits keeps counting for the life of the connection, so the scan's share is the
        // difference between two readings.
        const int waits = program->Windows().Database->LockWaits();
        // The reading of the folder isn't hindered by the lock: all twenty files are counted as
        // firmware, and all twenty as not written.
        EXPECT_EQ(Scan(), Texts.Format(123, files, files) + Texts.Format(124, 0, files, 0));
        // Every refused write waits for the lock first: one is tried, its
        // few short tries spent, not one for each file.
        EXPECT_EQ(program->Windows().Database->LockWaits() - waits, TMainForm::ScanLockTries);
        // The error log comes first and the summary second, so boxes[0] is the log and Scan has
        // returned the text of boxes[1].
        ASSERT_EQ(boxes.boxes.size(), 2);
        EXPECT_EQ(boxes.boxes[0].caption, Texts.Format(122, files));
        const QString log = boxes.boxes[0].text;
        EXPECT_EQ(log.count("locked"), 1) << log.toStdString();
        EXPECT_TRUE(log.startsWith(Texts.Text(121) + " '")) << log.toStdString();
        // One file is named with the driver's message and the other nineteen are summed up in this
        // closing line, so a long folder does not fill the box with the same error.
        EXPECT_TRUE(log.endsWith(QStringLiteral("%1 more files were not written to the database").arg(files - 1)))
            << log.toStdString();
    }
    // The lock ended with the block above. All twenty now count as added, which shows that the
    // blocked scan left no record behind and that its giving up does not last into the next scan.
    EXPECT_EQ(Scan(), Texts.Format(123, files, files) + Texts.Format(124, files, 0, 0));
    ASSERT_TRUE(data->SelectFirmwareRecords(7, 0));
    EXPECT_EQ(program->Windows().Database->DS().RecordCount(), files);
}

// A lock another program lets go of within the second a statement once
// waited for costs the scan nothing: the select, write or commit that met it is tried
// again, the window kept alive between tries.
TEST_F(FirmwareListTest, AScanWaitsOutALockThatIsSoonLetGo)
{
    if (!Sources().DriverAvailable())
        GTEST_SKIP() << "no SQLite ODBC driver";
    UseDatabase();
    constexpr int files = 3;
    for (int i = 0; i < files; ++i)
        File(QStringLiteral("f%1.hex").arg(i), 7);
    Start();
    CFirmwareDatabase* db = program->Windows().Database;
    // Each kind of lock stops the scan at a different statement, so the three rows lead through
    // three places where it must try again.
    const struct {
        test::DatabaseLock::Kind kind;
        const char* name;
    } rows[] = {
        {test::DatabaseLock::Exclusive, "exclusive lock, the select meets it"},
        {test::DatabaseLock::Write, "write lock, the first write meets it"},
        {test::DatabaseLock::Read, "read lock, the commit meets it"},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        const test::DatabaseLock::Kind kind = row.kind;
        // Emptied in each pass, so that the three files are new again and the summary is the same
        // for each row.
        ASSERT_TRUE(test::OdbcTestSources::Execute(Sources().DatabaseFile("Firmwares"), {"DELETE FROM firmwares"}));
        auto lock = std::make_unique<test::DatabaseLock>(Sources().DatabaseFile("Firmwares"), kind);
        ASSERT_TRUE(lock->Held());
        // The other program lets go once the scan has met its lock.
        const int waits = db->LockWaits();
        QTimer letGo;
        // A zero interval makes the timer fire whenever events are handled. The lock can be
        // released only if the scan lets events run between its tries; a scan that blocked the
        // thread would keep the lock it is waiting for.
        letGo.setInterval(0);
        QObject::connect(&letGo, &QTimer::timeout, [&] {
            // The release waits until the counter has moved, so the lock is met at least once
            // whatever the speed of the machine. Resetting the pointer again on later ticks does
            // nothing.
            if (db->LockWaits() > waits)
                lock.reset();
        });
        letGo.start();
        EXPECT_EQ(Scan(), Texts.Format(123, files, files) + Texts.Format(124, files, 0, 0));
        EXPECT_GT(db->LockWaits(), waits) << "the lock was never met";
        // The one box is the summary: a lock that was waited out leaves no error log.
        EXPECT_EQ(boxes.boxes.size(), 1) << boxes.boxes.value(0).text.toStdString();
        // Counted by a query of the test's own and not through the program, so it confirms that
        // the writes were committed.
        EXPECT_EQ(test::OdbcTestSources::Column(Sources().DatabaseFile("Firmwares"), "SELECT count(*) FROM firmwares"),
                  QStringList({QString::number(files)}));
    }
}

// Another program holds the database: no step of a refresh or a record
// command waits long on the main thread; each is tried again from a timer,
// and a lock that stays ends the command with its usual error box.
TEST_F(FirmwareListTest, UnderAnotherProgramsLockRefreshAndRecordCommandsReturnAndAreTriedAgain)
{
    if (!Sources().DriverAvailable())
        GTEST_SKIP() << "no SQLite ODBC driver";
    const QString file = Sources().DatabaseFile("Firmwares");
    // The scan stores a folder with a trailing slash, and the records put in by hand here are
    // given the same form.
    const QString folder = fw.path() + "/";
    ASSERT_TRUE(test::OdbcTestSources::Execute(
        file, {"DELETE FROM firmwares", "INSERT INTO firmwares (nav_id, flash_name, flash_file, directory) VALUES (7, 'a.hex', "
                                        "'a.hex', '" + folder + "'), (7, 'b.hex', 'b.hex', '" + folder
                                            + "'), (7, 'c.hex', 'c.hex', '" + folder + "')"}));
    UseDatabase();
    for (const char* name : {"a.hex", "b.hex", "c.hex"})
        File(name, 7);
    Start();
    SelectTab(7);
    // The order within the page isn't the subject, so the names are sorted before they are
    // compared.
    const auto sortedNames = [this] {
        QStringList names = Names();
        names.sort();
        return names;
    };
    ASSERT_EQ(sortedNames(), QStringList({"a.hex", "b.hex", "c.hex"}));
    CFirmwareDatabase* db = program->Windows().Database;
    // The driver's busy wait of one statement, from the string it was handed.
    const QRegularExpressionMatch timeout = QRegularExpression("Timeout=(\\d+)").match(db->DB().databaseName());
    // If the string names no timeout, a huge value is taken, so that a single wait already breaks
    // the 200 ms limit and the test cannot pass without a bound.
    const int waitMs = timeout.hasMatch() ? timeout.captured(1).toInt() : 100000;
    // What the last step held the main thread for: every statement that met
    // the lock waited the busy wait out.
    int waits = db->LockWaits();
    // Turns the waits since the last call into milliseconds and moves the starting point on, so
    // each step is judged by itself. With a Timeout of 50, for instance, two waits would count as
    // 100. The figure is calculated, not timed, so a slow machine does not change it.
    const auto stall = [&] {
        const int n = db->LockWaits() - waits;
        waits = db->LockWaits();
        return n * waitMs;
    };
    // Plays the retry timer by calling its handler directly, until the form stops it. The bound of
    // 100 ends the loop if the command never gives up; callers expect fewer than ten tries. Each
    // try has to keep under the same limit as the first attempt.
    const auto retryUntilEnd = [&] {
        int tries = 0;
        for (; form->DatabaseRetry.isActive() && tries < 100; ++tries) {
            form->DatabaseRetryTimer();
            EXPECT_LT(stall(), 200);
        }
        return tries;
    };
    const auto expectLockedBox = [&](const CScriptedResponder::Box& box) {
        EXPECT_TRUE(box.text.startsWith(Texts.Text(406))) << box.text.toStdString();
        EXPECT_TRUE(box.text.contains("locked")) << box.text.toStdString();
    };
    {
        SCOPED_TRACE("refresh, the lock released");
        auto lock = std::make_unique<test::DatabaseLock>(file, test::DatabaseLock::Exclusive);
        ASSERT_TRUE(lock->Held());
        boxes.boxes.clear();
        form->RefreshFirmwareList();
        EXPECT_LT(stall(), 200);
        EXPECT_TRUE(boxes.boxes.isEmpty()) << boxes.boxes.value(0).text.toStdString();
        // The refresh has returned without its data and without a box; the running timer is the
        // sign that the work is still to be done. If it weren't running, the handler called below
        // would prove nothing.
        ASSERT_TRUE(form->DatabaseRetry.isActive());
        lock.reset();
        form->DatabaseRetryTimer();
        EXPECT_FALSE(form->DatabaseRetry.isActive());
        EXPECT_EQ(sortedNames(), QStringList({"a.hex", "b.hex", "c.hex"}));
        EXPECT_TRUE(boxes.boxes.isEmpty()) << boxes.boxes.value(0).text.toStdString();
    }
    {
        SCOPED_TRACE("refresh, the lock kept");
        test::DatabaseLock lock(file, test::DatabaseLock::Exclusive);
        ASSERT_TRUE(lock.Held());
        boxes.boxes.clear();
        form->RefreshFirmwareList();
        EXPECT_LT(stall(), 200);
        EXPECT_LT(retryUntilEnd(), 10);
        ASSERT_EQ(boxes.boxes.size(), 1);
        expectLockedBox(boxes.boxes[0]);
        // After giving up, the page shows no entries, although the records still exist: the lock
        // kept them from being read.
        EXPECT_TRUE(form->IsListEmpty());
    }
    // The block above left the list empty. The delete below needs its rows, and the lock is gone
    // by now.
    form->RefreshFirmwareList();
    ASSERT_EQ(sortedNames(), QStringList({"a.hex", "b.hex", "c.hex"}));
    {
        SCOPED_TRACE("delete, the lock released");
        form->ListTbl->setCurrentCell(int(Names().indexOf("a.hex")), 1);
        auto lock = std::make_unique<test::DatabaseLock>(file, test::DatabaseLock::Exclusive);
        ASSERT_TRUE(lock->Held());
        boxes.boxes.clear();
        boxes.Push(IDYES);
        // The question is asked and answered at once; it is the deletion that meets the lock and
        // is put off to the timer.
        form->DeleteBtnClick();
        EXPECT_LT(stall(), 200);
        EXPECT_EQ(boxes.boxes.size(), 1) << "only the question";
        EXPECT_TRUE(Names().contains("a.hex")) << "not shown deleted before it is";
        ASSERT_TRUE(form->DatabaseRetry.isActive());
        lock.reset();
        form->DatabaseRetryTimer();
        EXPECT_FALSE(form->DatabaseRetry.isActive());
        EXPECT_EQ(sortedNames(), QStringList({"b.hex", "c.hex"}));
        // Still the question alone: a delete that succeeds on a later try reports nothing more.
        EXPECT_EQ(boxes.boxes.size(), 1);
    }
    {
        SCOPED_TRACE("delete all, the lock kept");
        test::DatabaseLock lock(file, test::DatabaseLock::Exclusive);
        ASSERT_TRUE(lock.Held());
        boxes.boxes.clear();
        boxes.Push(IDYES);
        form->DeleteAllItemClick();
        EXPECT_LT(stall(), 200);
        EXPECT_LT(retryUntilEnd(), 10);
        // The question first, then the error once the tries are spent, which is why the second box
        // is the one examined.
        ASSERT_EQ(boxes.boxes.size(), 2);
        expectLockedBox(boxes.boxes[1]);
        // Nothing was deleted, so both entries and their tab stay on show. The count at the end
        // confirms it in the table.
        EXPECT_EQ(sortedNames(), QStringList({"b.hex", "c.hex"}));
        EXPECT_TRUE(Tabs().contains(7));
    }
    ASSERT_TRUE(data->SelectFirmwareRecords(7, 0));
    EXPECT_EQ(db->DS().RecordCount(), 2);
}

// A record command still waiting for the lock belongs to its connection: a
// disconnect ends it, and the database connected next neither loses the
// record to it nor waits for it to show its list.
TEST_F(FirmwareListTest, ACommandWaitingForTheLockEndsWithItsConnection)
{
    if (!Sources().DriverAvailable())
        GTEST_SKIP() << "no SQLite ODBC driver";
    const QString folder = fw.path() + "/";
    // Both databases hold the same two names of the same type, so a delete carried over to the
    // second connection would find a record to remove there and be noticed.
    for (const char* source : {"Firmwares", "FirmwaresB"})
        ASSERT_TRUE(test::OdbcTestSources::Execute(
            Sources().DatabaseFile(source),
            {"DELETE FROM firmwares", "INSERT INTO firmwares (nav_id, flash_name, flash_file, directory) VALUES (7, 'a.hex', "
                                      "'a.hex', '" + folder + "'), (7, 'b.hex', 'b.hex', '" + folder + "')"}));
    UseDatabase();
    for (const char* name : {"a.hex", "b.hex"})
        File(name, 7);
    Start();
    SelectTab(7);
    form->ListTbl->setCurrentCell(int(Names().indexOf("a.hex")), 1);
    {
        test::DatabaseLock lock(Sources().DatabaseFile("Firmwares"), test::DatabaseLock::Exclusive);
        ASSERT_TRUE(lock.Held());
        boxes.Push(IDYES);
        form->DeleteBtnClick();
        ASSERT_TRUE(form->DatabaseRetry.isActive());
        // Done while the other program still holds the lock, so the delete cannot have succeeded
        // before the connection ends.
        form->DisconnectDBItemClick();
        EXPECT_FALSE(form->DatabaseRetry.isActive());
    }
    // The setting alone changes nothing; the reconnect that follows takes the new source from it.
    data->Settings()->WriteString("DB_CONNECTION", "DSN", "FirmwaresB");
    form->ReconnectDBItemClick();
    ASSERT_TRUE(data->IsDatabaseConnected());
    SelectTab(7);
    QStringList names = Names();
    names.sort();
    EXPECT_EQ(names, QStringList({"a.hex", "b.hex"}));
    // If a retry is waiting after all, it is run here, so that a leftover delete would do its work
    // before the tables are compared.
    if (form->DatabaseRetry.isActive())
        form->DatabaseRetryTimer();
    for (const char* source : {"Firmwares", "FirmwaresB"}) {
        SCOPED_TRACE(source);
        const QStringList kept = test::OdbcTestSources::Column(Sources().DatabaseFile(source), "SELECT flash_name FROM firmwares ORDER BY flash_name");
        EXPECT_EQ(kept, QStringList({"a.hex", "b.hex"}));
    }
}

// Thirty new files; the database refuses the insert of f10.hex, in the
// middle of the first batch of writes. Each other record is stored and
// counted; B, another workbench, saves a record while the scan reads.
class RefusedRecordScanTest : public FirmwareListTest {
public:
    static constexpr int Files = 30;
    // The caller prepares the source first: a trigger that refuses f10.hex, and one record of type
    // 8 for B to change. The same expectations then hold for SQLite and for a server, though the
    // two treat a failed statement differently.
    void ScanOn(const QString& source)
    {
        QStringList expected;
        for (int i = 0; i < Files; ++i) {
            // Padded to two digits so that text order equals number order, f02 before f10, and the
            // list built here matches what ORDER BY returns.
            const QString name = QStringLiteral("f%1.hex").arg(i, 2, 10, QLatin1Char('0'));
            File(name, 7);
            if (i != 10)
                expected << name;
        }
        UseDatabase(source);
        Start();
        int reads = 0;
        // The text is replaced in two ways: a failed save puts the driver's error here, a
        // successful one clears it. If the fifteenth read never comes, this first text stays and
        // says so.
        QString refusal = QStringLiteral("B did not try");
        form->SetFirmwarePropsReader([&](const QString&, const FIND_DATA& entry, FIRMWARE_INFO& info) {
            // B saves on its own connection in the middle of the scan, at read 15 of 30. Both run
            // in one thread, so a lock held by the scan could not be released while B waits its
            // second; the save succeeds only if no such lock is held.
            if (++reads == Files / 2
                && test::OdbcTestSources::ExecuteOn(source + QStringLiteral(";Timeout=1000"),
                                                    {"UPDATE firmwares SET status = 'tested by B' WHERE nav_id = 8"},
                                                    &refusal))
                refusal.clear();
            info.nNavIdx = 7;
            info.nDate = 20240101;
            info.sDescription = "about " + entry.cFileName;
            return true;
        });
        // Thirty files read, twenty-nine records added, one refused, none there before. The
        // refusal costs its own file and not the others of its batch.
        EXPECT_EQ(Scan(), Texts.Format(123, Files, Files) + Texts.Format(124, Files - 1, 1, 0));
        EXPECT_TRUE(refusal.isEmpty()) << refusal.toStdString();
        EXPECT_EQ(test::OdbcTestSources::ColumnOn(source, "SELECT flash_name FROM firmwares WHERE nav_id = 7 ORDER BY flash_name"),
                  expected);
        // The scan must not put back an older status into a record it has no file for.
        EXPECT_EQ(test::OdbcTestSources::ColumnOn(source, "SELECT status FROM firmwares WHERE nav_id = 8"),
                  QStringList({"tested by B"}));
    }
};

TEST_F(RefusedRecordScanTest, OnTheSqliteSource)
{
    if (!Sources().DriverAvailable())
        GTEST_SKIP() << "no SQLite ODBC driver";
    const QString file = Sources().DatabaseFile("Firmwares");
    // The trigger is stored in the database file, so one left by an interrupted run is dropped
    // before it is made again. In SQLite, RAISE(ABORT) undoes the one statement and leaves the
    // transaction open with its earlier writes.
    ASSERT_TRUE(test::OdbcTestSources::Execute(
        file, {"DELETE FROM firmwares", "DROP TRIGGER IF EXISTS refuse_one",
               "INSERT INTO firmwares (nav_id, flash_name, flash_file, directory, status) VALUES (8, 'other', 'other.hex', '', 'non tested')",
               "CREATE TRIGGER refuse_one BEFORE INSERT ON firmwares WHEN NEW.flash_name = 'f10.hex' "
               "BEGIN SELECT RAISE(ABORT, 'f10.hex is refused'); END"}));
    ScanOn("Firmwares");
    // Without this the trigger would stay in the shared file and refuse an f10.hex of the tests
    // that follow, some of which use that very name.
    ASSERT_TRUE(test::OdbcTestSources::Execute(file, {"DROP TRIGGER refuse_one"}));
}

// There a failed statement aborts its transaction: what the batch wrote
// before it is undone with it.
TEST_F(RefusedRecordScanTest, OnADatabaseServer)
{
    if (!test::OdbcTestSources::ServerAvailable())
        GTEST_SKIP() << "KESTRIN_TEST_ODBC_SERVER is not set: no database server to run against";
    (void)Sources();
    QString error;
    ASSERT_TRUE(test::OdbcTestSources::ResetServerTable(&error)) << error.toStdString();
    // The function may still be there from an earlier run and is replaced; the trigger is created
    // plainly and so needs a table that does not have it yet. Returning NEW lets the other rows in
    // unchanged.
    ASSERT_TRUE(test::OdbcTestSources::ExecuteOn(
        "Server",
        {"INSERT INTO firmwares (nav_id, flash_name, flash_file, directory, status) VALUES (8, 'other', 'other.hex', '', 'non tested')",
         "CREATE OR REPLACE FUNCTION refuse_one() RETURNS trigger AS $$ BEGIN "
         "IF NEW.flash_name = 'f10.hex' THEN RAISE EXCEPTION 'f10.hex is refused'; END IF; RETURN NEW; END $$ LANGUAGE plpgsql",
         "CREATE TRIGGER refuse_one BEFORE INSERT ON firmwares FOR EACH ROW EXECUTE FUNCTION refuse_one()"},
        &error))
        << error.toStdString();
    ScanOn("Server");
}

// "q80.hex" was rebuilt (its description changed): the scan fills the remark
// or offer field it read as "(no)" with the file's remarks, unless another
// workbench, B, saved there while the scan read the folder.
class ScanBesideAnotherWorkbenchTest : public FirmwareListTest {
public:
    // Each case sets up one record, lets B save or not during the first read, scans, and compares
    // three columns. The program is started once; the record is replaced under it between the
    // cases.
    void ScanOn(const QString& source)
    {
        const QString no = Texts.Text(120);
        struct Case {
            const char* what;
            QString remarks, proposals; // at the scan's start
            QString bSaves;             // B's statement while the scan reads
            // The remark is filled first, and the offer only when a remark is already there. If B
            // fills the empty field during the scan, B's text stays, and the file's remarks do not
            // move on to the other field either: in the third case the offer remains "(no)".
            QString remarksAfter, proposalsAfter;
        } cases[] = {
            {"the remark was (no)", no, no, {}, "rem q80.hex", no},
            {"the offer was (no)", "kept", no, {}, "kept", "rem q80.hex"},
            {"B saves a remark", no, no, "UPDATE firmwares SET remarks = 'remark of B' WHERE flash_name = 'q80.hex'",
             "remark of B", no},
            {"B saves an offer", "kept", no, "UPDATE firmwares SET proposals = 'offer of B' WHERE flash_name = 'q80.hex'",
             "kept", "offer of B"},
        };
        for (const char* name : {"f1.hex", "f2.hex", "q80.hex"})
            File(name, 7);
        UseDatabase(source);
        Start();
        for (const Case& c : cases) {
            SCOPED_TRACE(c.what);
            QString error;
            // Date and cards equal what the reader below reports, so the description, 'the old
            // build' against "about q80.hex", is the one difference that marks the file as
            // rebuilt.
            ASSERT_TRUE(test::OdbcTestSources::ExecuteOn(
                source,
                {"DELETE FROM firmwares",
                 QStringLiteral("INSERT INTO firmwares (nav_id, flash_name, flash_file, directory, flash_date, status, "
                                "description, remarks, proposals, info) VALUES (7, 'q80.hex', 'q80.hex', '%1', 20240101, "
                                "'non tested', 'the old build', '%2', '%3', 'AB000000000000000000')")
                     .arg(fw.path() + "/", c.remarks, c.proposals)},
                &error))
                << error.toStdString();
            int reads = 0;
            QString refusal;
            form->SetFirmwarePropsReader([&](const QString&, const FIND_DATA& entry, FIRMWARE_INFO& info) {
                // B saves at the first read, after the scan has begun and before it has been
                // through the folder. The text stays empty when the save succeeds or when the case
                // has none, so the check after the scan fails only for a save that was refused.
                if (++reads == 1 && !c.bSaves.isEmpty()
                    && !test::OdbcTestSources::ExecuteOn(source + QStringLiteral(";Timeout=1000"), {c.bSaves}, &refusal))
                    refusal.prepend(QStringLiteral("B could not save: "));
                info.nNavIdx = 7;
                info.nDate = 20240101;
                info.aInfo[0] = 0xAB;
                info.sDescription = "about " + entry.cFileName;
                info.sRemarks = "rem " + entry.cFileName;
                return true;
            });
            Scan();
            EXPECT_TRUE(refusal.isEmpty()) << refusal.toStdString();
            const QString where = QStringLiteral(" FROM firmwares WHERE flash_name = 'q80.hex'");
            // The new description is stored in each of the four cases: B's save protects the field
            // B wrote and does not hold back the rest of the record.
            EXPECT_EQ(test::OdbcTestSources::ColumnOn(source, "SELECT description" + where), QStringList({"about q80.hex"}));
            EXPECT_EQ(test::OdbcTestSources::ColumnOn(source, "SELECT remarks" + where), QStringList({c.remarksAfter}));
            EXPECT_EQ(test::OdbcTestSources::ColumnOn(source, "SELECT proposals" + where), QStringList({c.proposalsAfter}));
        }
    }
};

TEST_F(ScanBesideAnotherWorkbenchTest, OnTheSqliteSource)
{
    if (!Sources().DriverAvailable())
        GTEST_SKIP() << "no SQLite ODBC driver";
    ScanOn("Firmwares");
}

// The same cases on a server, where the update that spares B's text runs under the server's own
// locking and transaction rules. The cases delete and insert their record themselves, so an empty
// table is all they need.
TEST_F(ScanBesideAnotherWorkbenchTest, OnADatabaseServer)
{
    if (!test::OdbcTestSources::ServerAvailable())
        GTEST_SKIP() << "KESTRIN_TEST_ODBC_SERVER is not set: no database server to run against";
    (void)Sources();
    QString error;
    ASSERT_TRUE(test::OdbcTestSources::ResetServerTable(&error)) << error.toStdString();
    ScanOn("Server");
}

TEST_F(FirmwareListTest, AScanClickDuringAScanIsIgnored)
{
    if (!Sources().DriverAvailable())
        GTEST_SKIP() << "no SQLite ODBC driver";
    ASSERT_TRUE(test::OdbcTestSources::Execute(Sources().DatabaseFile("Firmwares"), {"DELETE FROM firmwares"}));
    UseDatabase();
    for (const char* name : {"a.hex", "b.hex", "c.hex"})
        File(name, 7);
    Start();
    int reads = 0;
    // The user clicks "Scan" while the first file is read.
    ReadClickingAtFirst(reads, [this] { form->ReadDirBtnClick(form->ReadDirBtn); });
    boxes.boxes.clear();
    form->ReadDirBtnClick(form->ReadDirBtn);
    // One read for each file. A second scan run inside the first would have read the folder again
    // and raised the count above three.
    EXPECT_EQ(reads, 3);
    ASSERT_EQ(boxes.boxes.size(), 1) << boxes.boxes.value(0).text.toStdString();
    // A single summary with three records added: the ignored click neither shows a box of its own
    // nor turns new files into known ones.
    EXPECT_EQ(boxes.boxes[0].text, Texts.Format(123, 3, 3) + Texts.Format(124, 3, 0, 0));
    ASSERT_TRUE(data->SelectFirmwareRecords(7, 0));
    EXPECT_EQ(program->Windows().Database->DS().RecordCount(), 3);
}

TEST_F(FirmwareListTest, AListRefreshAskedDuringAScanWaitsForItsEnd)
{
    struct Case {
        const char* what;
        // The folder case has to come first: the settings written by UseDatabase stay in the ini,
        // and the passes after it would all run with the database.
        bool database;
        std::function<void(TMainForm*)> click;
    } cases[] = {
        {"folder: a column header", false, [](TMainForm* f) { emit f->ListTbl->horizontalHeader()->sectionClicked(1); }},
        {"database: a column header", true, [](TMainForm* f) { emit f->ListTbl->horizontalHeader()->sectionClicked(1); }},
        {"database: the sort command", true, [](TMainForm* f) { f->SortCommand(1); }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        if (c.database) {
            if (!Sources().DriverAvailable())
                GTEST_SKIP() << "no SQLite ODBC driver";
            // Records of two types: a refresh selects only the page on show.
            ASSERT_TRUE(test::OdbcTestSources::Execute(
                Sources().DatabaseFile("Firmwares"),
                {"DELETE FROM firmwares", "INSERT INTO firmwares (nav_id, flash_name, flash_file, directory) VALUES "
                                          "(7, 'a.hex', 'a.hex', '" + fw.path() + "/'), (8, 'b.hex', 'b.hex', '" + fw.path() + "/')"}));
            UseDatabase();
        }
        File("a.hex", 7);
        File("b.hex", 8);
        File("c.hex", 7);
        Start();
        if (!c.database)
            Scan();
        SelectTab(7);
        ASSERT_EQ(form->CurrentNavigatorIndex(), 7);
        int reads = 0;
        ReadClickingAtFirst(reads, [&] { c.click(form); });
        boxes.boxes.clear();
        form->ReadDirBtnClick(form->ReadDirBtn);
        ASSERT_EQ(boxes.boxes.size(), 1) << boxes.boxes.value(0).text.toStdString();
        QStringList names = Names();
        names.sort();
        // The click arrives when the scan has not finished filling the list. A refresh run at that
        // moment could leave the page with names missing or listed twice.
        EXPECT_EQ(names, QStringList({"a.hex", "c.hex"})) << "each once";
        if (c.database) {
            // The records of a.hex and b.hex were put in above, so c.hex is the one added and the
            // other two count as known.
            EXPECT_EQ(boxes.boxes[0].text, Texts.Format(123, 3, 3) + Texts.Format(124, 1, 0, 2));
            // A type of -1 selects the records of all types: two of type 7 and one of type 8.
            ASSERT_TRUE(data->SelectFirmwareRecords(-1, 0));
            EXPECT_EQ(program->Windows().Database->DS().RecordCount(), 3);
        } else {
            EXPECT_EQ(boxes.boxes[0].text, Texts.Format(123, 3, 3));
            // In folder mode a refresh reads the files as well, so three reads of the scan and
            // three of the refresh make six. Three would mean that the click was lost.
            EXPECT_EQ(reads, 6) << "the scan, then the refresh the click asked for";
        }
        // The next pass starts another program within the same test, so this one is taken down as
        // in TearDown, windows before data.
        program.reset();
        data.reset();
        CVorelChannelPool::Global().Clear();
    }
}

TEST_F(FirmwareListTest, DisconnectingTheDatabaseEmptiesTheInformationPanel)
{
    if (!Sources().DriverAvailable())
        GTEST_SKIP() << "no SQLite ODBC driver";
    ASSERT_TRUE(test::OdbcTestSources::Execute(Sources().DatabaseFile("Firmwares"), {"DELETE FROM firmwares"}));
    UseDatabase();
    File("fw.hex", 7);
    Start();
    Scan();
    SelectTab(7);
    form->ListTbl->setCurrentCell(0, 1);
    // Checked first, because an empty panel after the disconnect proves something only if it had
    // text before.
    ASSERT_FALSE(form->Props->toPlainText().isEmpty());
    form->DisconnectDBItemClick();
    // The panel is looked at after pending events have run, so it doesn't matter whether it is
    // emptied at once or by a posted event.
    QCoreApplication::processEvents();
    EXPECT_TRUE(form->Props->toPlainText().isEmpty()) << form->Props->toPlainText().toStdString();
}

TEST_F(FirmwareListTest, RecordCommandsWithoutASelection)
{
    if (!Sources().DriverAvailable())
        GTEST_SKIP() << "no SQLite ODBC driver";
    ASSERT_TRUE(test::OdbcTestSources::Execute(Sources().DatabaseFile("Firmwares"), {"DELETE FROM firmwares"}));
    UseDatabase();
    Start();
    boxes.boxes.clear();
    // The table is empty, so no row can be selected. None of the three commands gets as far as its
    // question, and so no answer is queued; each explains itself in one box.
    form->ChangePropsBtnClick();
    form->DeleteBtnClick();
    form->DeleteAllItemClick();
    ASSERT_EQ(boxes.boxes.size(), 3);
    EXPECT_EQ(boxes.boxes[0].text, Texts.Text(128));
    EXPECT_EQ(boxes.boxes[1].text, Texts.Text(128));
    EXPECT_EQ(boxes.boxes[2].text, Texts.Text(55));
    // With the connection closed, "delete all" has a different reason to refuse than with an empty
    // list, and so a different text from the one above.
    data->CloseDatabase();
    form->DeleteAllItemClick();
    EXPECT_EQ(boxes.boxes.back().text, Texts.Text(30));
    // Database in use but closed: the scan refuses.
    EXPECT_EQ(Scan(), Texts.Text(127));
}

TEST_F(FirmwareListTest, PropertiesOfTheSelectedFirmware)
{
    // The bytes are given with their length, since the zeros among them would end a plain C
    // string. Zero bytes are left out of the display, and 5 and 7 remain.
    File("p.VZQ", 7, 20240101, QByteArray("\x00\x00\x05\x00\x07", 5));
    File("q.hex", 7, 20240101, QByteArray(10, '\0'));
    form = nullptr;
    Start();
    // Descending start order, so q.hex is table row 0 and p.VZQ is row 1.
    ASSERT_EQ(Names(), QStringList({"q.hex", "p.VZQ"}));
    form->ListTbl->setCurrentCell(1, 1);
    // The reader sets a description and remarks but no offers, and a field without text is shown
    // as "(no)".
    EXPECT_EQ(form->Props->toPlainText(), "Description:\nabout p.VZQ\n\nRemarks:\nrem p.VZQ\n\nOffers:\n(no)");
    EXPECT_TRUE(form->LoadResourcesBtn->isEnabled());
    form->PropTypeTab->setCurrentIndex(1);
    EXPECT_EQ(form->Props->toPlainText(), "Supported card versions: 5, 7");
    form->ListTbl->setCurrentCell(0, 1);
    EXPECT_EQ(form->Props->toPlainText(), "Supported card versions: 171") << "the reader's own first card";
    // Resources are offered for a package and not for a HEX file; the upper-case extension of
    // p.VZQ shows that case does not matter.
    EXPECT_FALSE(form->LoadResourcesBtn->isEnabled());
    // An index beyond the two entries must clear the panel and disable the button and not leave
    // the previous firmware's text there.
    form->ShowFirmwareProps(5);
    EXPECT_TRUE(form->Props->toPlainText().isEmpty());
    EXPECT_FALSE(form->LoadResourcesBtn->isEnabled());
}

TEST_F(FirmwareListTest, ProgramNavigatorRunsTheSelectedFirmware)
{
    File("fw.hex", 7);
    Start();
    FakeEngine engine;
    data->SetProgrammingEngine(&engine);
    int windowResult = 1;
    // Takes the place of the modal progress window. The result is read at the time of the call, so
    // the test switches between a completed run, 1, and a failed one, 2, by changing the variable.
    form->SetProgressWindowRunner([&] { return windowResult; });
    // Nothing selected.
    form->ListTbl->setCurrentCell(-1, -1);
    boxes.boxes.clear();
    form->ProgramBtnClick();
    ASSERT_EQ(boxes.boxes.size(), 1);
    EXPECT_EQ(boxes.boxes[0].text, Texts.Text(128));
    EXPECT_TRUE(engine.started.isEmpty());
    // A completed run shows the Testing page; a failed one leaves the page.
    form->ListTbl->setCurrentCell(0, 1);
    form->ProgramBtnClick();
    EXPECT_EQ(engine.started, QStringList({fw.filePath("fw.hex")}));
    EXPECT_EQ(data->GetOperationState(OP_NAV_PROGRAM), OP_ACTION_DONE);
    EXPECT_EQ(form->FuncPages->currentWidget(), form->TestingPage);
    // The completed run has moved to the Testing page. Going back makes it visible that the failed
    // run below doesn't move.
    form->FuncPages->setCurrentWidget(form->ProgrammingPage);
    windowResult = 2;
    form->ProgramBtnClick();
    EXPECT_EQ(data->GetOperationState(OP_NAV_PROGRAM), OP_ACTION_FAILED);
    EXPECT_EQ(form->FuncPages->currentWidget(), form->ProgrammingPage);
    engine.start = false;
    form->ProgramBtnClick();
    EXPECT_EQ(data->GetOperationState(OP_NAV_PROGRAM), OP_ACTION_FAILED);
    form->DirectoryName->clear();
    boxes.boxes.clear();
    form->ProgramBtnClick();
    EXPECT_EQ(boxes.boxes.back().text, Texts.Text(125));
    // The engine is a local of this test, while the program lives on until TearDown; the pointer
    // is taken back before the engine goes out of scope.
    data->SetProgrammingEngine(nullptr);
}

TEST_F(FirmwareListTest, LoadResourcesFromTheMenuOrTheSelectedPackage)
{
    File("pkg.vzq", 7);
    Start();
    FakeEngine engine;
    data->SetProgrammingEngine(&engine);
    int windowResult = 1;
    form->SetProgressWindowRunner([&] { return windowResult; });
    QString preselected;
    QString answer;
    // Records the path that the form proposes and returns the test's answer. The answer starts out
    // empty, which is what a cancelled choice looks like.
    form->SetResourceFileChooser([&](const QString& p) {
        preselected = p;
        return answer;
    });
    // Cancelled: neither the setting nor the operation changes.
    form->LoadResourcesItemClick(1);
    EXPECT_TRUE(engine.sent.isEmpty());
    EXPECT_FALSE(data->Settings()->ValueExists("MainForm", "ResourceFileName"));
    EXPECT_EQ(data->GetOperationState(OP_SEND_DATA_FILE), OP_ACTION_DONE) << "never started";
    // Nothing selected: the selection message, the setting untouched.
    form->ListTbl->setCurrentCell(-1, -1);
    boxes.boxes.clear();
    form->LoadResourcesItemClick(2);
    EXPECT_EQ(boxes.boxes.back().text, Texts.Text(128));
    EXPECT_FALSE(data->Settings()->ValueExists("MainForm", "ResourceFileName"));
    // The selected package goes to the resources file and is remembered.
    form->ListTbl->setCurrentCell(0, 1);
    form->LoadResourcesItemClick(2);
    EXPECT_EQ(engine.sent, QStringList({"at:res.dat<-" + fw.filePath("pkg.vzq") + "/2"}));
    EXPECT_EQ(data->GetOperationState(OP_SEND_DATA_FILE), OP_ACTION_DONE);
    // The path is remembered once a package has been sent, and the menu command below then
    // proposes it.
    EXPECT_EQ(data->Settings()->ReadString("MainForm", "ResourceFileName", ""), fw.filePath("pkg.vzq"));
    // The menu preselects it; a cancelled transfer fails the operation.
    answer = fw.filePath("res.qlz");
    windowResult = 2;
    form->LoadResourcesItemClick(1);
    EXPECT_EQ(preselected, fw.filePath("pkg.vzq"));
    // The transfer was handed to the engine, so the list grows to two; it is the window's result
    // of 2 that turns the operation into a failure.
    EXPECT_EQ(engine.sent.size(), 2);
    EXPECT_EQ(data->GetOperationState(OP_SEND_DATA_FILE), OP_ACTION_FAILED);
    data->SetProgrammingEngine(nullptr);
}

// The navigator's session ends while the resources file is chosen: the
// next navigator on the line is sent nothing.
TEST_F(FirmwareListTest, AResourcesFileChosenAfterItsSessionEndedIsSentNowhere)
{
    File("pkg.vzq", 7);
    Start();
    FakeEngine engine;
    data->SetProgrammingEngine(&engine);
    form->SetProgressWindowRunner([] { return 1; });
    // The session ends inside the chooser, between the command's start and its use of the file
    // name. The valid path it returns would be sent if the command did not check again.
    form->SetResourceFileChooser([&](const QString&) {
        data->EndNavigatorSession();
        return fw.filePath("pkg.vzq");
    });
    form->LoadResourcesItemClick(1);
    EXPECT_TRUE(engine.sent.isEmpty());
    // The operation must not be left as started, since no transfer exists that could end it.
    EXPECT_NE(data->GetOperationState(OP_SEND_DATA_FILE), OP_ACTION_START);
    data->SetProgrammingEngine(nullptr);
}

TEST_F(FirmwareListTest, LoadResourcesRunsInTheProgressWindowWithThisTransfersResult)
{
    File("pkg.vzq", 7);
    Start();
    auto* indicator = static_cast<TProgrammingIndicator*>(program->Windows().ProgrammingIndicator);
    ASSERT_NE(indicator, nullptr);
    // The window holds a completed run from before.
    indicator->OnProgress(PROGRESS_START, "old.hex");
    indicator->OnProgress(PROGRESS_DONE, QString());
    // An old result of 1 is in the window before the transfer begins. If it were not reset, the
    // failing transfer below could pass for a completed one.
    ASSERT_EQ(indicator->Result(), 1);
    // A transfer that reports once the window shows, and fails.
    struct ReportingEngine : FakeEngine {
        bool SendFileToNavigator(TData& data, const QString& device, const QString& pc, uint32_t flags,
                                 PROGRESS_CALLBACK progress, uint32_t pipe, const QByteArray& header) override
        {
            // The base class records the call; its return value isn't used, because this engine
            // reports a start in any case.
            FakeEngine::SendFileToNavigator(data, device, pc, flags, progress, pipe, header);
            // The reports are queued and not made inside the call, so they arrive when an event
            // loop runs, which is once the window shows. The progress function is copied into the
            // lambda because the parameter is gone by then.
            QTimer::singleShot(0, [progress] {
                progress(PROGRESS_TRANSFER_START, QString());
                progress(PROGRESS_SENDING_FILE, "pkg.vzq -> at:res.dat");
                progress(PROGRESS_ERROR, "line broke");
            });
            return true;
        }
    } engine;
    data->SetProgrammingEngine(&engine);
    // Only a window that never hears the transfer stays open this long.
    QTimer hang;
    hang.setSingleShot(true);
    // Closes the window with whatever result it has, so that a window left open makes the checks
    // below fail and does not block the whole run.
    QObject::connect(&hang, &QTimer::timeout, [indicator] { static_cast<QDialog*>(indicator)->done(indicator->Result()); });
    hang.start(kestrin::test::Patience);
    form->ListTbl->setCurrentCell(0, 1);
    boxes.boxes.clear();
    form->LoadResourcesItemClick(2);
    // Still running means that it did not fire: the window closed because of the transfer's error
    // report.
    EXPECT_TRUE(hang.isActive());
    EXPECT_EQ(data->GetOperationState(OP_SEND_DATA_FILE), OP_ACTION_FAILED);
    EXPECT_EQ(indicator->Result(), 2);
    const QStringList lines = indicator->ProtocolLines();
    EXPECT_TRUE(lines.contains(Texts.Text(593) + " pkg.vzq -> at:res.dat")) << lines.join("\n").toStdString();
    EXPECT_TRUE(lines.contains("line broke"));
    // The protocol starts anew with each transfer, so the file name of the earlier run must not
    // appear in it.
    EXPECT_FALSE(lines.join("\n").contains("old.hex")) << "the transfer's own protocol";
    data->SetProgrammingEngine(nullptr);
}

// Runs the commands that put parameter values into firmware packages. Package writes real package
// bytes, Ready starts the program with a values source and a dialog runner in place of the real
// ones, and Command runs an action on a named row. The actions used below are 0, add the current
// values; 1, add values from a file; 2, replace with the current values; and 4, delete them.
class PackageValuesTest : public FirmwareListTest {
public:
    void Package(const QString& name, const QByteArray& bytes, uint32_t type = 7)
    {
        // File registers the name with its type and writes one byte; opening the file again for
        // writing empties it, so just the package bytes remain.
        File(name, type);
        QFile f(fw.filePath(name));
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        f.write(bytes);
    }
    void Ready(int version = 5)
    {
        Start();
        // The source gives the version of the values and the values themselves. The version is
        // what a package is compared with; the bytes "CURRENT" are easy to find again in the
        // package written.
        form->SetValuesSource({[version] { return version; }, [](QByteArray* bytes, QString*) {
                                   *bytes = "CURRENT";
                                   return true;
                               }});
        form->SetPackageDialogRunner([this](QDialog& d) {
            // The runner keeps the dialog and the name it proposes before the test's hook changes
            // the fields. The result it returns stands for the user's choice: 1 goes on with the
            // command, 2 cancels it.
            dialog = static_cast<TCreateNewFirmwarePackageF*>(&d);
            proposed = dialog->FirmwareFileName->text();
            if (onDialog)
                onDialog(*dialog);
            return dialogResult;
        });
    }
    QString Command(int action, const QString& row)
    {
        const int at = int(Names().indexOf(row));
        form->ListTbl->setCurrentCell(at, 1);
        // The click row counts the header, the table row does not, hence the one added. Both are
        // set because the command is meant for the row clicked as well as selected.
        form->m_nClickRow = at + 1;
        boxes.boxes.clear();
        form->PackageParamsCommand(action);
        return boxes.boxes.isEmpty() ? QString() : boxes.boxes.back().text;
    }
    // After a scan, the package alone on its type's page: the current values
    // go into its copy " (2)", which then holds these members.
    void ExpectCurrentValuesAdded(const QString& row, uint32_t type, const std::vector<QByteArray>& members)
    {
        Scan();
        SelectTab(int(type));
        ASSERT_EQ(Names(), QStringList{row});
        // The last extension is dropped and the copy gets " (2)": D.vzq gives "D (2).vzq". This
        // fits only if no such copy is in the folder yet.
        const QString copy = QFileInfo(row).completeBaseName() + " (2).vzq";
        // Registered before the command, because the folder is scanned again after it and a name
        // without an entry would be refused by the reader.
        firmwares[copy] = {type, 20240101};
        EXPECT_EQ(Command(0, row), "");
        EXPECT_EQ(test::MemberNames(fw.filePath(copy)), members);
    }
    TCreateNewFirmwarePackageF* dialog = nullptr;
    QString proposed;
    int dialogResult = 1;
    std::function<void(TCreateNewFirmwarePackageF&)> onDialog;
};

TEST_F(PackageValuesTest, AddValuesFromAFileToANewPackage)
{
    Package("P.vzq", test::ModelPackage(5));
    // The name " (2)" is taken, so the dialog has to go on to " (3)".
    Package("P (2).vzq", test::ModelPackage(5));
    QFile values(fw.filePath("v.par"));
    ASSERT_TRUE(values.open(QIODevice::WriteOnly));
    values.write("FILEVALUES");
    values.close();
    Ready();
    const QByteArray before = test::ModelPackage(5);
    onDialog = [&](TCreateNewFirmwarePackageF& d) { d.ParamFileName->setText(fw.filePath("v.par")); };
    firmwares["P (3).vzq"] = {7, 20240101};
    EXPECT_EQ(Command(1, "P.vzq"), "");
    EXPECT_EQ(proposed, fw.filePath("P (3).vzq"));
    EXPECT_TRUE(dialog->ParamFileName->isEnabled());
    // The values join as a new last member. Their name follows the resources member of this model:
    // resQ82.qlz gives parQ82.par.
    EXPECT_EQ(test::MemberNames(fw.filePath("P (3).vzq")),
              (std::vector<QByteArray>{"fw.bin", "resQ82.qlz", "parQ82.par"}));
    EXPECT_TRUE(Names().contains("P (3).vzq")) << "the folder is scanned again";
    // The source is untouched.
    QFile source(fw.filePath("P.vzq"));
    ASSERT_TRUE(source.open(QIODevice::ReadOnly));
    // The comparison is with bytes built a second time by the same call, so a rewrite of the
    // source that changed anything in it would show.
    EXPECT_EQ(source.readAll(), before);
}

// The list's context menu offers the values commands only where an entry can
// take them: a HEX file or a ZIP archive gets them disabled, with the reason.
TEST_F(PackageValuesTest, ContextMenuOffersWhatAnEntryCanTake)
{
    Package("P.vzq", test::ModelPackage(5));
    File("a.hex", 7);
    File("b.zip", 7);
    Ready();
    // ZIP archives are listed only under a mask that takes them.
    form->FilesMaskCombo->setCurrentIndex(-1);
    form->FilesMaskCombo->setEditText("*.*");
    Scan();
    QStringList names = Names();
    names.sort();
    ASSERT_EQ(names, (QStringList{"P.vzq", "a.hex", "b.zip"}));
    const char* adds[] = {"PAddCurrent", "PAddFile"};
    for (const QString& row : Names()) {
        SCOPED_TRACE(row.toStdString());
        const int at = int(Names().indexOf(row));
        // The menu request carries a position and not a row, so the middle of the row's cell is
        // sent, as a right click there would.
        const QRect cell = form->ListTbl->visualItemRect(form->ListTbl->item(at, 1));
        emit form->ListTbl->customContextMenuRequested(cell.center());
        const bool package = row == "P.vzq";
        for (const char* item : adds) {
            EXPECT_EQ(form->Item(item)->isEnabled(), package) << item;
            // An action without a tool tip shows its text as one: the
            // status tip tells whether a reason is given.
            EXPECT_EQ(form->Item(item)->statusTip().isEmpty(), package) << item;
            if (!package) {
                EXPECT_EQ(form->Item(item)->toolTip(), form->Item(item)->statusTip()) << item;
            }
        }
        // Closed before the next row, so that each request opens the menu anew and the states read
        // belong to that row.
        form->ParamsControlMenu->hide();
    }
}

// The current values go into a package only while they, and the listed
// package, are what they were when the dialog opened.
TEST_F(PackageValuesTest, ValuesOrListReplacedUnderTheDialogWriteNoPackage)
{
    Package("P.vzq", test::ModelPackage(5));
    Ready();
    struct Row {
        const char* name;
        std::function<void(PackageValuesTest&)> change;
    };
    const Row rows[] = {
        {"the values shown went", [](PackageValuesTest&) { ParametersSet->Clear(); }},
        {"the list filled again", [](PackageValuesTest& t) { t.form->RefreshFirmwareList(); }},
    };
    // Each row starts with a scan, because the change made by the row before must not be in effect
    // already when the dialog opens.
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        Scan();
        SelectTab(7);
        ASSERT_EQ(Names(), QStringList{"P.vzq"});
        firmwares["P (2).vzq"] = {7, 20240101};
        // The change runs while the dialog is open, after the command has noted its package and
        // before it writes. The dialog is then accepted as usual, so the command itself has to
        // notice that its ground has moved.
        onDialog = [&](TCreateNewFirmwarePackageF&) { row.change(*this); };
        Command(0, "P.vzq");
        onDialog = {};
        // The copy would have had this name, so its absence shows that nothing was written.
        EXPECT_FALSE(QFileInfo::exists(fw.filePath("P (2).vzq")));
    }
}

TEST_F(PackageValuesTest, ReplaceDeleteAndCurrentValues)
{
    Package("Q.vzq", test::ModelPackage(5, "OLD"));
    Ready();
    // Replace with the current values, in place.
    onDialog = [](TCreateNewFirmwarePackageF& d) {
        d.ReplaceCheckBox->setChecked(true);
        // setChecked does not emit the clicked signal, so the handler that reacts to a user's
        // click is called by hand.
        d.ReplaceCheckBoxClick();
        // The new file's name is emptied to show that it isn't needed for a replacement in place.
        d.FirmwareFileName->clear();
    };
    EXPECT_EQ(Command(2, "Q.vzq"), "");
    EXPECT_FALSE(dialog->ParamFileName->isEnabled());
    CQuickZipPacket replaced;
    ASSERT_TRUE(replaced.LoadFromFile(fw.filePath("Q.vzq")));
    PACKET_FILE_INFO info;
    const int at = replaced.FindFirst(8, &info);
    ASSERT_GE(at, 0);
    QByteArray got(int(info.size), '\0');
    ASSERT_TRUE(replaced.ExtractToBuffer(at, got.data(), info.size));
    EXPECT_EQ(got, "CURRENT");
    // The same three members as before: the old values were exchanged and not kept beside the new
    // ones.
    EXPECT_EQ(test::MemberNames(fw.filePath("Q.vzq")), (std::vector<QByteArray>{"fw.bin", "resQ82.qlz", "parQ82.par"}));
    // Delete needs no version check.
    Package("D.vzq", test::PackageBytes({{"fw.bin", "x"}, {"parQ82.par", "V"}}));
    form->RefreshFirmwareList();
    onDialog = {};
    EXPECT_EQ(Command(4, "D.vzq"), "");
    // The result is looked up under the name the dialog proposed, since a delete writes a new
    // package here as well.
    EXPECT_EQ(test::MemberNames(proposed), (std::vector<QByteArray>{"fw.bin"}));
}

TEST_F(PackageValuesTest, AFailedReplaceLeavesThePackageWhole)
{
    Package("Q.vzq", test::ModelPackage(5, "OLD"));
    Ready();
    QFile source(fw.filePath("Q.vzq"));
    ASSERT_TRUE(source.open(QIODevice::ReadOnly));
    const QByteArray before = source.readAll();
    source.close();
    const QStringList filesBefore = QDir(fw.path()).entryList(QDir::Files);
    onDialog = [](TCreateNewFirmwarePackageF& d) {
        d.ReplaceCheckBox->setChecked(true);
        d.ReplaceCheckBoxClick();
    };
    QString box;
    {
        // Sixteen bytes are less than the package needs, so the write fails part way. The limit
        // covers the command alone and ends before the test goes on.
        test::ScopedFileSizeLimit limit(16);
        ASSERT_TRUE(limit.ok());
        box = Command(2, "Q.vzq");
    }
    EXPECT_FALSE(box.isEmpty()) << "the failure is reported";
    ASSERT_TRUE(source.open(QIODevice::ReadOnly));
    EXPECT_EQ(source.readAll(), before);
    // The list of names is compared too: a half-written helper file would show here even though
    // the package itself is whole.
    EXPECT_EQ(QDir(fw.path()).entryList(QDir::Files), filesBefore) << "no temporary file left";
}

TEST_F(PackageValuesTest, RefusalsByTable)
{
    Package("new.vzq", test::ModelPackage(4));
    Package("nokey.vzq", test::ModelPackage(-1));
    Package("plain.hex", "not a package");
    Package("other.vzq", test::ModelPackage(5), 7);
    Package("lying.vzq", test::ModelPackage(5, {}, "\x4b\xff\xff\xff\xff\x10\x00\x00\x00"));
    Ready();
    struct Row {
        const char* name;
        int action;
        QString box;
    };
    const Row rows[] = {
        {"new.vzq", 0, Texts.Format(874, 4, 5)},
        {"nokey.vzq", 2, Texts.Format(874, -1, 5)},
        {"plain.hex", 1, Texts.Text(869)},
        {"lying.vzq", 0, Texts.Text(873) + " (decompress)"},
    };
    // Gives the command that reads a file a package as its source, so a refusal of plain.hex comes
    // from the entry itself and not from an empty file name.
    onDialog = [&](TCreateNewFirmwarePackageF& d) { d.ParamFileName->setText(fw.filePath("other.vzq")); };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        // The count of directory entries before and after is enough to see a new package or a
        // left-over file.
        const int before = int(QDir(fw.path()).count());
        EXPECT_EQ(Command(row.action, row.name), row.box);
        EXPECT_EQ(int(QDir(fw.path()).count()), before) << "nothing written";
    }
    // Input checks go to the status line only.
    onDialog = [](TCreateNewFirmwarePackageF& d) { d.ParamFileName->clear(); };
    EXPECT_EQ(Command(1, "other.vzq"), "");
    EXPECT_EQ(form->MessageStringPanel->text(), Texts.Text(867));
    onDialog = [](TCreateNewFirmwarePackageF& d) { d.FirmwareFileName->clear(); };
    EXPECT_EQ(Command(0, "other.vzq"), "");
    EXPECT_EQ(form->MessageStringPanel->text(), Texts.Text(868));
    QFile empty(fw.filePath("empty.par"));
    ASSERT_TRUE(empty.open(QIODevice::WriteOnly));
    empty.close();
    onDialog = [&](TCreateNewFirmwarePackageF& d) { d.ParamFileName->setText(fw.filePath("empty.par")); };
    EXPECT_EQ(Command(1, "other.vzq"), Texts.Text(870));
    // From here on the dialog is cancelled, which ends a command without a box.
    dialogResult = 2;
    EXPECT_EQ(Command(0, "other.vzq"), "");
    EXPECT_EQ(Command(7, "other.vzq"), "");
    EXPECT_EQ(form->MessageStringPanel->text(), Texts.Text(866));
}

TEST_F(FirmwareListTest, ChoosingAFolderScansIt)
{
    File("z.hex", 7);
    QTemporaryDir empty;
    {
        IniFile ini(dir.filePath("kestrin.ini"));
        ini.WriteString("MainForm", "DirectoryName", empty.path());
    }
    Start();
    // Start has named the fixture's own folder in the ini, so the empty folder is set in the field
    // here before the refresh.
    form->DirectoryName->setText(empty.path());
    form->RefreshFirmwareList();
    EXPECT_TRUE(form->IsListEmpty());
    QString start;
    form->SetFolderChooser([&](const QString& s) {
        start = s;
        return fw.path();
    });
    form->DirectoryNameButtonClick();
    EXPECT_EQ(start, empty.path());
    EXPECT_EQ(Names(), QStringList({"z.hex"}));
    EXPECT_TRUE(boxes.boxes.isEmpty()) << "no summary without the button";
    // An empty answer is a cancelled choice; the folder chosen before stays in the field.
    form->SetFolderChooser([](const QString&) { return QString(); });
    form->DirectoryNameButtonClick();
    EXPECT_EQ(form->DirectoryName->text(), fw.path());
}

TEST_F(PackageValuesTest, AModelWithoutMembersFailsTheVersionCheck)
{
    Package("odd.vzq", test::ModelPackage(5), 9);
    Ready();
    SelectTab(9);
    // The package's own tree has version 5, like the values. The refusal comes from its type: for
    // type 9 no members are known, so the version found is 0.
    EXPECT_EQ(Command(0, "odd.vzq"), Texts.Format(874, 0, 5));
}

// A package of the demo's model (type 5, members "parQ9R.par" and
// "resQ9R.qlz") takes values whichever source the list comes from: the
// database's list offers the commands for it, and the folder's list after
// it reads the package's own tree for the version check.
TEST_F(PackageValuesTest, TheDemoModelsPackageTakesValuesWithAndAfterTheDatabase)
{
    if (!Sources().DriverAvailable())
        GTEST_SKIP() << "no SQLite ODBC driver";
    ASSERT_TRUE(test::OdbcTestSources::Execute(Sources().DatabaseFile("Firmwares"), {"DELETE FROM firmwares"}));
    UseDatabase();
    // The nesting is the one the version check reads: the tree's text in a compressed block, the
    // block in an inner package, and that as a member of the outer one.
    const QByteArray resources = test::PackageBytes({{"kw/ptree.qlz", test::QlzBlock(test::TreeText(5))}});
    Package("D.vzq", test::PackageBytes({{"fw.bin", QByteArray(64, 'x')}, {"resQ9R.qlz", resources}}), 5);
    Ready();
    ASSERT_TRUE(data->IsDatabaseConnected());
    Scan();
    SelectTab(5);
    ASSERT_EQ(Names(), QStringList{"D.vzq"});
    const QRect cell = form->ListTbl->visualItemRect(form->ListTbl->item(0, 1));
    emit form->ListTbl->customContextMenuRequested(cell.center());
    for (const char* item : {"PAddCurrent", "PAddFile"}) {
        EXPECT_TRUE(form->Item(item)->isEnabled()) << item << " " << form->Item(item)->toolTip().toStdString();
    }
    form->ParamsControlMenu->hide();

    // "Don't use database", and the folder scanned.
    data->Settings()->WriteBool("DB_CONNECTION", "DontUseDB", true);
    data->CloseDatabase();
    form->ApplyDatabaseUsage();
    ExpectCurrentValuesAdded("D.vzq", 5, {"fw.bin", "resQ9R.qlz", "parQ9R.par"});
}

// A package scanned again after it was replaced by one of another model
// takes the members of the model it is now.
TEST_F(PackageValuesTest, APackageReplacedByAnotherModelsTakesItsMembers)
{
    Package("M.vzq", test::ModelPackage(5), 7);
    Ready();
    Scan();
    SelectTab(7);
    ASSERT_EQ(Names(), QStringList{"M.vzq"});
    const QByteArray resources = test::PackageBytes({{"kw/ptree.qlz", test::QlzBlock(test::TreeText(5))}});
    // The same file name, now with the resources of another model and registered as type 8. A type
    // or member name kept from the first scan would add parQ82.par instead of parQ84.par.
    Package("M.vzq", test::PackageBytes({{"fw.bin", QByteArray(64, 'x')}, {"resQ84.qlz", resources}}), 8);
    ExpectCurrentValuesAdded("M.vzq", 8, {"fw.bin", "resQ84.qlz", "parQ84.par"});
}

TEST_F(FirmwareListTest, DatabaseRecordGivesTheFileToProgram)
{
    if (!Sources().DriverAvailable())
        GTEST_SKIP() << "no SQLite ODBC driver";
    ASSERT_TRUE(test::OdbcTestSources::Execute(Sources().DatabaseFile("Firmwares"), {"DELETE FROM firmwares"}));
    UseDatabase();
    Start();
    boxes.boxes.clear();
    // With no records there is nothing to choose: an empty path tells the caller so, and the box
    // gives the reason.
    EXPECT_EQ(form->CheckFirmwareSelected(), "");
    EXPECT_EQ(boxes.boxes.back().text, Texts.Text(129));
    // A record with an empty folder gives the bare file name.
    File("here.hex", 7);
    ASSERT_TRUE(test::OdbcTestSources::Execute(
        Sources().DatabaseFile("Firmwares"),
        {"INSERT INTO firmwares (nav_id, flash_name, flash_file, directory, info) VALUES (7, 'here', 'here.hex', '"
         + fw.path() + "', '0102')"}));
    // The record was put in without the program's knowledge, so its type has no page yet; the page
    // is added before it can be selected.
    form->AddNewNav(7);
    SelectTab(7);
    form->RefreshFirmwareList();
    ASSERT_EQ(Names(), QStringList({"here"}));
    form->ListTbl->setCurrentCell(0, 1);
    // The list shows the record's name, "here", while the path comes from its file field. The
    // folder was stored without a closing slash, and the two are still joined correctly.
    EXPECT_EQ(form->CheckFirmwareSelected(), fw.filePath("here.hex"));
    ASSERT_TRUE(program->Windows().Database->UpdateFirmwareRecord(7, "here", {{"directory", ""}}, nullptr));
    // No refresh comes between the update and this check, so the path is made from the record as
    // it is now and not from what the list held.
    EXPECT_EQ(form->CheckFirmwareSelected(), "here.hex");
    form->PropTypeTab->setCurrentIndex(1);
    // The info text is read as pairs of hex digits: 01 and 02 are cards 1 and 2.
    EXPECT_EQ(form->Props->toPlainText(), "Supported card versions: 1, 2");
}

// Scanned from another folder, the entry is the file found there: the one
// its description tells of is the one programmed, and it stays listed.
TEST_F(FirmwareListTest, ARescanFromAnotherFolderMovesTheEntryToTheFileFound)
{
    if (!Sources().DriverAvailable())
        GTEST_SKIP() << "no SQLite ODBC driver";
    ASSERT_TRUE(test::OdbcTestSources::Execute(Sources().DatabaseFile("Firmwares"), {"DELETE FROM firmwares"}));
    UseDatabase();
    Start();
    for (const char* release : {"1.0", "1.1"}) {
        ASSERT_TRUE(QDir(fw.path()).mkpath(QStringLiteral("releases/%1").arg(release)));
        QFile f(fw.filePath(QStringLiteral("releases/%1/q80.hex").arg(release)));
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        f.write(release);
    }
    form->SetFirmwarePropsReader([](const QString& folder, const FIND_DATA& entry, FIRMWARE_INFO& info) {
        // The folder arrives with a trailing slash, so the last section is empty and the one
        // before it is the release: ".../releases/1.1/" gives "1.1".
        const QString release = folder.section('/', -2, -2);
        info.nNavIdx = 7;
        info.nDate = release == "1.1" ? 20240202 : 20240101;
        info.aInfo[0] = release == "1.1" ? 0x11 : 0x10;
        info.sDescription = "release " + release + " of " + entry.cFileName;
        return true;
    });
    for (const char* release : {"1.0", "1.1"}) {
        form->DirectoryName->setText(fw.filePath(QStringLiteral("releases/%1").arg(release)));
        Scan();
    }
    // The last box belongs to the second scan: one file, no new record, one known. The name and
    // type match, so the existing record is updated and no second one is made.
    EXPECT_EQ(boxes.boxes.back().text, Texts.Format(123, 1, 1) + Texts.Format(124, 0, 0, 1));
    SelectTab(7);
    form->RefreshFirmwareList();
    ASSERT_EQ(Names(), QStringList({"q80.hex"}));
    form->ListTbl->setCurrentCell(0, 1);
    EXPECT_EQ(form->CheckFirmwareSelected(), fw.filePath("releases/1.1/q80.hex"));
    // Date, cards and description all come from release 1.1; a record mixing the two builds would
    // show in this one line.
    EXPECT_EQ(test::OdbcTestSources::Column(Sources().DatabaseFile("Firmwares"),
                                            "SELECT flash_date || ' ' || info || ' ' || description FROM firmwares"),
              QStringList({"20240202 11000000000000000000 release 1.1 of q80.hex"}));
    // With the first folder gone, an entry still pointing there would drop out of the list at the
    // next refresh.
    ASSERT_TRUE(QDir(fw.filePath("releases/1.0")).removeRecursively());
    form->RefreshFirmwareList();
    EXPECT_EQ(Names(), QStringList({"q80.hex"})) << "the firmware just scanned is listed";
}

// Another workbench on the same database saves while a scan runs: the scan
// holds no write lock while it reads the folder's files.
TEST_F(FirmwareListTest, AnotherWorkbenchSavesDuringAScan)
{
    if (!Sources().DriverAvailable())
        GTEST_SKIP() << "no SQLite ODBC driver";
    const QString file = Sources().DatabaseFile("Firmwares");
    ASSERT_TRUE(test::OdbcTestSources::Execute(
        file, {"DELETE FROM firmwares",
               "INSERT INTO firmwares (nav_id, flash_name, flash_file, directory, status) VALUES (8, 'other', 'other.hex', '', 'non tested')"}));
    UseDatabase();
    constexpr int files = 60;
    for (int i = 0; i < files; ++i)
        File(QStringLiteral("f%1.hex").arg(i, 2, 10, QLatin1Char('0')), 7);
    Start();
    int reads = 0;
    bool saved = false;
    QString refusal;
    form->SetFirmwarePropsReader([&](const QString&, const FIND_DATA& entry, FIRMWARE_INFO& info) {
        if (++reads == files / 2) {
            // Workbench B, its own connection, waiting up to a second for a lock.
            {
                // A named connection of its own, so the program's connection is neither replaced
                // nor shared.
                QSqlDatabase b = QSqlDatabase::addDatabase(QStringLiteral("QODBC"), QStringLiteral("workbench-b"));
                b.setDatabaseName(QStringLiteral("Firmwares;Timeout=1000"));
                if (b.open()) {
                    QSqlQuery q(b);
                    // Scan and save run in the same thread. A lock held by the scan could not end
                    // while this statement waits, so the save would fail after its second; success
                    // means that none was held at read 30 of 60.
                    saved = q.exec("UPDATE firmwares SET status = 'tested by B' WHERE nav_id = 8 AND flash_name = 'other'");
                    refusal = q.lastError().text();
                    b.close();
                } else {
                    refusal = b.lastError().text();
                }
            }
            // Qt wants no database or query object left on a connection when it is removed, which
            // is why both live in the inner block that has just ended.
            QSqlDatabase::removeDatabase(QStringLiteral("workbench-b"));
        }
        info.nNavIdx = 7;
        info.nDate = 20240101;
        info.sDescription = "about " + entry.cFileName;
        return true;
    });
    EXPECT_EQ(Scan(), Texts.Format(123, files, files) + Texts.Format(124, files, 0, 0));
    EXPECT_TRUE(saved) << refusal.toStdString();
    EXPECT_EQ(test::OdbcTestSources::Column(file, "SELECT status FROM firmwares WHERE flash_name = 'other'"),
              QStringList({"tested by B"}));
    EXPECT_EQ(test::OdbcTestSources::Column(file, "SELECT count(*) FROM firmwares WHERE nav_id = 7"),
              QStringList({QString::number(files)}));
}

// A file rebuilt for another type is that type's entry only: the old type's
// record of this very file goes, so nothing programs the new image under the
// old type; a record of the same name that names another folder is left.
TEST_F(FirmwareListTest, AFileRebuiltForAnotherTypeLeavesNoEntryOfItsOldType)
{
    if (!Sources().DriverAvailable())
        GTEST_SKIP() << "no SQLite ODBC driver";
    const QString file = Sources().DatabaseFile("Firmwares");
    ASSERT_TRUE(test::OdbcTestSources::Execute(
        file, {"DELETE FROM firmwares",
               "INSERT INTO firmwares (nav_id, flash_name, flash_file, directory, status) VALUES (5, 'nav.hex', 'nav.hex', "
               "'/elsewhere/', 'tested')"}));
    UseDatabase();
    File("nav.hex", 7);
    File("keep.hex", 7);
    Start();
    // Both files count as added: the record of type 5 has the same name but another type and
    // folder, and is not taken for nav.hex here.
    EXPECT_EQ(Scan(), Texts.Format(123, 2, 2) + Texts.Format(124, 2, 0, 0));
    firmwares["nav.hex"].type = 8;
    // Under type 8 nav.hex has no record yet and counts as added; keep.hex is known.
    EXPECT_EQ(Scan(), Texts.Format(123, 2, 2) + Texts.Format(124, 1, 0, 1));
    // The type 7 record of nav.hex is gone, the one naming /elsewhere/ is untouched, and the new
    // one has type 8.
    EXPECT_EQ(test::OdbcTestSources::Column(file, "SELECT nav_id || ' ' || flash_name || ' ' || directory FROM firmwares "
                                                  "ORDER BY nav_id, flash_name"),
              QStringList({"5 nav.hex /elsewhere/", "7 keep.hex " + fw.path() + "/", "8 nav.hex " + fw.path() + "/"}));
    SelectTab(7);
    form->RefreshFirmwareList();
    EXPECT_EQ(Names(), QStringList({"keep.hex"}));
    SelectTab(8);
    form->RefreshFirmwareList();
    ASSERT_EQ(Names(), QStringList({"nav.hex"}));
    form->ListTbl->setCurrentCell(0, 1);
    EXPECT_EQ(form->CheckFirmwareSelected(), fw.filePath("nav.hex"));
}

// Rebuilt for another type since the list was made, a file is not programmed
// under its entry's type: the run is refused with the reason.
TEST_F(FirmwareListTest, ProgrammingRefusesAnImageOfAnotherTypeThanItsEntry)
{
    File("nav.hex", 7);
    Start();
    FakeEngine engine;
    data->SetProgrammingEngine(&engine);
    form->SetProgressWindowRunner([] { return 1; });
    ASSERT_EQ(Names(), QStringList({"nav.hex"}));
    form->ListTbl->setCurrentCell(0, 1);
    // Changed after the list was made and without a scan, so the entry on show still says 7 while
    // the file now reads as 8.
    firmwares["nav.hex"].type = 8;
    const int state = data->GetOperationState(OP_NAV_PROGRAM);
    boxes.boxes.clear();
    form->ProgramBtnClick();
    EXPECT_TRUE(engine.started.isEmpty());
    ASSERT_EQ(boxes.boxes.size(), 1);
    EXPECT_TRUE(boxes.boxes[0].text.contains(fw.filePath("nav.hex"))) << boxes.boxes[0].text.toStdString();
    // The refusal comes before the operation begins, so its state is the one from before the
    // click.
    EXPECT_EQ(data->GetOperationState(OP_NAV_PROGRAM), state);
    // Scanned again, the file is its new type's entry and is programmed.
    Scan();
    SelectTab(8);
    ASSERT_EQ(Names(), QStringList({"nav.hex"}));
    form->ListTbl->setCurrentCell(0, 1);
    form->ProgramBtnClick();
    EXPECT_EQ(engine.started, QStringList({fw.filePath("nav.hex")}));
    data->SetProgrammingEngine(nullptr);
}

// A named pipe in the firmware folder is no firmware: neither the refresh of
// a record that names it nor a scan of the folder waits in its open for a
// writer.
TEST_F(FirmwareListTest, ANamedPipeInTheFolderHoldsNoRefreshNorScan)
{
    if (!Sources().DriverAvailable())
        GTEST_SKIP() << "no SQLite ODBC driver";
    const QString fifo = fw.filePath("pipe.vzq");
    // Opening a pipe for reading normally blocks until somebody opens it for writing, and nobody
    // does so here. Code that opened it like a file would hang.
    ASSERT_EQ(::mkfifo(QFile::encodeName(fifo).constData(), 0600), 0);
    ASSERT_TRUE(test::OdbcTestSources::Execute(
        Sources().DatabaseFile("Firmwares"),
        {"DELETE FROM firmwares", "INSERT INTO firmwares (nav_id, flash_name, flash_file, directory) VALUES (7, 'pipe.vzq', "
                                  "'pipe.vzq', '" + fw.path() + "/')"}));
    UseDatabase();
    // The start refreshes the list of the recorded type.
    EXPECT_FALSE(test::HeldByPipe(fifo, [&] { Start(); }));
    // The fixture's reader opens no files and so could not be held by the pipe. The program's own
    // property reader is put in for the scan.
    form->SetFirmwarePropsReader([this](const QString& folder, const FIND_DATA& entry, FIRMWARE_INFO& info) {
        return BuildFirmwareProps(data->m_contextEPROM, folder, entry, info);
    });
    QString summary;
    EXPECT_FALSE(test::HeldByPipe(fifo, [&] { summary = Scan(); }));
    // The pipe isn't even counted as a file looked at, and its existing record is not reported as
    // a known one either.
    EXPECT_EQ(summary, Texts.Format(123, 0, 0) + Texts.Format(124, 0, 0, 0));
}

} // namespace
