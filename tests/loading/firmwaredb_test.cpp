// The firmware database against the real SQLite ODBC driver.
#include "loading/FirmwareDatabase.h"

#include "OdbcTestSources.h"

#include "library/MessagesSystem.h"
#include "library/TraceLog.h"
#include "link/DataM.h"
#include "link/VorelChannel.h"
#include "link/Vorelmessagec.h"
#include "platform/IniFile.h"
#include "platform/OdbcSources.h"
#include "platform/ProtectedStore.h"
#include "platform/fakes/FakeProtectedStore.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QRegularExpression>
#include <QTemporaryDir>

#include <gtest/gtest.h>

using namespace kestrin;

namespace {

// QCoreApplication keeps a reference to argc and the pointer to argv, so both live at namespace
// scope and outlast the application object that SetUp creates.
int argc = 1;
char arg0[] = "firmwaredb_test";
char* argv[] = {arg0, nullptr};

// Made once: the driver manager reads its files from the first use on.
test::OdbcTestSources& Sources()
{
    // Built on the first call, which SetUp and the source list test make after the application
    // object exists. It then lasts until the process ends, so the tests share its database files
    // and have to empty them themselves.
    static test::OdbcTestSources sources;
    return sources;
}

// Plays the user at the connection dialog. The answer stands for OK or Cancel, give is what the
// user would have entered, and shown collects what the dialog was opened with, one entry per call.
struct ScriptedDialog : IDBConnectionDialog {
    bool answer = true;
    DB_CONNECTION_VALUES give;
    std::vector<DB_CONNECTION_VALUES> shown;
    bool Execute(DB_CONNECTION_VALUES& values, QWidget*) override
    {
        // The copy is taken before the assignment below, because values is both input and output
        // and would otherwise lose what the caller filled in.
        shown.push_back(values);
        if (answer)
            values = give;
        return answer;
    }
};

// Connects a TData and a CFirmwareDatabase to each other on a temporary settings folder, with
// message boxes, protected store and dialog replaced by scripted ones. A test sets dialog.give,
// calls ConnectDatabase, and then reads the outcome from events, boxes.boxes and the settings.
// Both arguments true act as program start, both false as a click in the menu.
class FirmwareDbTest : public ::testing::Test {
public:
    void SetUp() override
    {
        // A process may hold one application object at a time, so the first test creates it and
        // the later ones reuse it.
        if (!QCoreApplication::instance())
            new QCoreApplication(argc, argv);
        // Skipping here returns before data and db exist, yet TearDown still runs; that is why it
        // tests data for null.
        if (!Sources().DriverAvailable())
            GTEST_SKIP() << "no SQLite ODBC driver";
        ASSERT_TRUE(dir.isValid());
        // Empties the Firmwares source only. A test that writes to FirmwaresB has to clear that
        // one itself.
        ASSERT_TRUE(test::OdbcTestSources::Execute(Sources().DatabaseFile("Firmwares"), {"DELETE FROM firmwares"}));
        // The responder and the store are in place before data and db are constructed, and
        // TearDown takes them away only after both are gone.
        useBoxes = std::make_unique<ScopedResponder>(boxes);
        useStore = std::make_unique<ScopedProtectedStore>(store);
        data = std::make_unique<TData>(QStringList{dir.filePath("kestrin")});
        // The database is constructed from *data, so data has to exist first and is destroyed
        // last.
        db = std::make_unique<CFirmwareDatabase>(*data);
        db->SetDialog(&dialog);
        data->SetFirmwareDatabase(db.get());
        data->AddMessageHandler(TVorelMessageEvent(this, &FirmwareDbTest::Record));
    }
    void TearDown() override
    {
        if (data) {
            // The handler is removed by building an equal event from the same object and method.
            // This and the cleared database pointer come before the resets, so that data never
            // points to a destroyed database or calls a finished test.
            data->RemoveMessageHandler(TVorelMessageEvent(this, &FirmwareDbTest::Record));
            data->SetFirmwareDatabase(nullptr);
        }
        db.reset();
        data.reset();
        useStore.reset();
        useBoxes.reset();
        // The pool is global to the process; clearing it keeps its channels from reaching the next
        // test.
        CVorelChannelPool::Global().Clear();
    }
    void Record(CVorelMessage* m)
    {
        // Keeps the types 58 to 61 and drops other traffic. Type 59 carries UTF-8 text, such as
        // DEFAULT@Firmwares; for the other three the first dword is stored as a decimal string.
        if (m->Type() >= 58 && m->Type() <= 61)
            events.push_back({m->Type(), m->Type() == 59 ? QString::fromUtf8(m->Data()) : QString::number(m->FirstDword())});
    }
    // Reduces the events to their types in order of arrival, for tests that care about the
    // sequence and not about the payload.
    std::vector<uint8_t> EventTypes() const
    {
        std::vector<uint8_t> t;
        for (const auto& e : events)
            t.push_back(e.first);
        return t;
    }
    // Writes keys directly into the section, which lets a test start from a settings state that no
    // dialog has produced. Keys left out stay absent and are read with their defaults.
    void Settings(std::initializer_list<std::pair<const char*, QString>> values)
    {
        for (const auto& [key, value] : values)
            data->Settings()->WriteString("DB_CONNECTION", key, value);
    }
    // Values for a source that is in use and connects automatically. Login, password and
    // savePassword keep the defaults of the structure unless the test sets them.
    DB_CONNECTION_VALUES Source(const QString& dsn, bool defaultUser = true)
    {
        DB_CONNECTION_VALUES v;
        v.dsn = dsn;
        v.defaultUser = defaultUser;
        v.dontUse = false;
        v.autoConnect = true;
        return v;
    }
    // Reads the file from disk, not through data->Settings(), so a test sees the raw text that was
    // really written. A file that cannot be opened gives an empty string.
    QString SettingsText() const
    {
        QFile f(dir.filePath("kestrin.ini"));
        return f.open(QIODevice::ReadOnly) ? QString::fromLocal8Bit(f.readAll()) : QString();
    }
    // Event 59 is delivered through the event loop, whereas 58, 60 and 61 are recorded during the
    // call itself. Without this call a test would not see the 59 yet.
    static void Pump() { QCoreApplication::processEvents(); }
    // Appends a row with the status "non tested", on which the conditional update test relies. The
    // assertion leaves only this helper on failure, so the calling test goes on.
    void AddRow(int nav, const QString& name)
    {
        QString error;
        ASSERT_TRUE(db->AppendFirmwareRecord({nav, name, name + ".vzq", "/fw/", 20240101, "non tested", "d", "(no)", "(no)",
                                              "00000000000000000000"},
                                             &error))
            << error.toStdString();
    }

    QTemporaryDir dir;
    // The scripted boxes and the store are declared before the scoped objects that refer to them,
    // so they are also destroyed after them.
    CScriptedResponder boxes;
    FakeProtectedStore store;
    std::unique_ptr<ScopedResponder> useBoxes;
    std::unique_ptr<ScopedProtectedStore> useStore;
    std::unique_ptr<TData> data;
    std::unique_ptr<CFirmwareDatabase> db;
    ScriptedDialog dialog;
    std::vector<std::pair<uint8_t, QString>> events;
};

TEST_F(FirmwareDbTest, StartUpWithoutConnectingAutomatically)
{
    // No section at all: not in use.
    EXPECT_TRUE(data->ConnectDatabase(true, true, nullptr));
    EXPECT_EQ(EventTypes(), std::vector<uint8_t>{58});
    // In use but not automatic: closed, no dialog.
    events.clear();
    // Only DontUseDB is written. AutoConnect stays absent and counts as off, so this start ends
    // with 60 and the result false, while a database not in use counts as success.
    Settings({{"DontUseDB", "0"}});
    EXPECT_FALSE(data->ConnectDatabase(true, true, nullptr));
    EXPECT_EQ(EventTypes(), std::vector<uint8_t>{60});
    EXPECT_TRUE(dialog.shown.empty());
    EXPECT_FALSE(db->IsConnected());
}

// Seen: opening Settings -> Database connection showed "DB not connected"
// at once, and Cancel did not bring the connection back.
TEST_F(FirmwareDbTest, ACancelledDialogKeepsTheWorkingConnection)
{
    dialog.give = Source("Firmwares");
    ASSERT_TRUE(data->ConnectDatabase(false, false, nullptr));
    ASSERT_TRUE(db->IsConnected());
    // The pending 59 of the first connection has to arrive before the clear; otherwise it could
    // turn up later and spoil the check that Cancel raises no event.
    Pump();
    events.clear();
    dialog.answer = false;
    EXPECT_FALSE(data->ConnectDatabase(false, false, nullptr));
    // One dialog for the first connection and one for the cancelled attempt: it is shown while the
    // old connection is still open.
    EXPECT_EQ(dialog.shown.size(), 2u);
    EXPECT_TRUE(db->IsConnected());
    EXPECT_TRUE(events.empty()) << "no event 60 of a closed connection";
    // OK closes the old connection before the new one.
    dialog.answer = true;
    dialog.give = Source("FirmwaresB");
    EXPECT_TRUE(data->ConnectDatabase(false, false, nullptr));
    Pump();
    EXPECT_TRUE(db->IsConnected());
    // front() and back() are undefined on an empty vector, so this check has to stop the test
    // first.
    ASSERT_FALSE(events.empty());
    EXPECT_EQ(events.front().first, 60);
    EXPECT_EQ(events.back(), (std::pair<uint8_t, QString>{59, "DEFAULT@FirmwaresB"}));
}

TEST_F(FirmwareDbTest, DialogCancelledOrNotInUse)
{
    dialog.answer = false;
    EXPECT_FALSE(data->ConnectDatabase(false, true, nullptr));
    EXPECT_TRUE(events.empty());
    // Cancel must leave the settings alone: the key is not merely empty but absent.
    EXPECT_FALSE(data->Settings()->ValueExists("DB_CONNECTION", "DSN"));
    // "Don't use" ticked in the dialog: stored, 58, true.
    dialog.answer = true;
    dialog.give = Source("Firmwares");
    dialog.give.dontUse = true;
    EXPECT_TRUE(data->ConnectDatabase(false, true, nullptr));
    EXPECT_EQ(EventTypes(), std::vector<uint8_t>{58});
    EXPECT_TRUE(data->Settings()->ReadBool("DB_CONNECTION", "DontUseDB", false));
    // The source name is stored although it is not used, so the choice is still there when the
    // database is put back in use.
    EXPECT_EQ(data->Settings()->ReadString("DB_CONNECTION", "DSN", ""), "Firmwares");
    EXPECT_FALSE(db->IsConnected());
}

TEST_F(FirmwareDbTest, DefaultUserConnectsAndReportsEveryNavigatorThenTheConnection)
{
    // The rows go in before connecting, since the navigators are reported during the connect.
    // Seven rows hold the five different ids 7, 8, 5, 9 and 12; 7 and 5 occur twice and are to be
    // reported once each.
    ASSERT_TRUE(test::OdbcTestSources::Execute(
        Sources().DatabaseFile("Firmwares"),
        {"INSERT INTO firmwares (nav_id, flash_name) VALUES (7, 'a'), (8, 'b'), (5, 'c'), (7, 'd'), (9, 'e'), (12, 'f'), (5, 'g')"}));
    dialog.give = Source("Firmwares");
    // With the default user these two must be ignored: the connection reports DEFAULT, and neither
    // value may reach the settings or the protected store.
    dialog.give.login = "someone";
    dialog.give.password = "secret";
    ASSERT_TRUE(data->ConnectDatabase(false, false, nullptr)) << (boxes.boxes.isEmpty() ? "" : boxes.boxes.back().text.toStdString());
    EXPECT_TRUE(db->IsConnected());
    // The parentheses matter: this is five elements of value 61, whereas braces would make a list
    // of the two values 5 and 61.
    EXPECT_EQ(EventTypes(), std::vector<uint8_t>(5, 61));
    Pump();
    ASSERT_EQ(events.size(), 6u);
    EXPECT_EQ(events.back(), std::make_pair(uint8_t(59), QString("DEFAULT@Firmwares")));
    IniFile ini(dir.filePath("kestrin.ini"));
    // The fallback "x" differs from the expected empty text, so a key that was never written fails
    // the check. The SavePassword line below does the same with true.
    EXPECT_EQ(ini.ReadString("DB_CONNECTION", "Login", "x"), "");
    EXPECT_EQ(ini.ReadString("DB_CONNECTION", "Password", "x"), "");
    EXPECT_FALSE(ini.ReadBool("DB_CONNECTION", "SavePassword", true));
    EXPECT_TRUE(store.secrets.empty());
    // Closing raises 60 once; a second close nothing.
    events.clear();
    data->CloseDatabase();
    data->CloseDatabase();
    EXPECT_EQ(EventTypes(), std::vector<uint8_t>{60});
}

TEST_F(FirmwareDbTest, CredentialsDecideWhetherTheDialogIsShown)
{
    dialog.give = Source("Firmwares", false);
    dialog.give.login = "me";
    dialog.give.password = "pw";
    // Without saving, the login is kept but the password is written as empty text, which leaves
    // the next start without complete credentials.
    dialog.give.savePassword = false;
    ASSERT_TRUE(data->ConnectDatabase(false, false, nullptr));
    Pump();
    EXPECT_EQ(events.back().second, "me@Firmwares");
    EXPECT_EQ(data->Settings()->ReadString("DB_CONNECTION", "Password", "x"), "");
    // Not available: the start asks.
    dialog.shown.clear();
    ASSERT_TRUE(data->ConnectDatabase(true, true, nullptr));
    EXPECT_EQ(dialog.shown.size(), 1u);
    EXPECT_FALSE(dialog.shown[0].savePassword);
    EXPECT_EQ(dialog.shown[0].login, "me");
    // Saved: the next start is silent, the password protected.
    dialog.give.savePassword = true;
    ASSERT_TRUE(data->ConnectDatabase(false, false, nullptr));
    EXPECT_TRUE(data->Settings()->ReadString("DB_CONNECTION", "Password", "").startsWith("protected:"));
    // Looks for the password directly after an equals sign, since two letters alone could also
    // occur elsewhere in the file.
    EXPECT_FALSE(SettingsText().contains("=pw"));
    dialog.shown.clear();
    ASSERT_TRUE(data->ConnectDatabase(true, true, nullptr));
    EXPECT_TRUE(dialog.shown.empty());
    // A menu click always shows the dialog, filled from the settings.
    ASSERT_TRUE(data->ConnectDatabase(false, false, nullptr));
    ASSERT_EQ(dialog.shown.size(), 1u);
    // The settings hold only the protected form, so the plain text here shows that it was turned
    // back before the dialog was filled.
    EXPECT_EQ(dialog.shown[0].password, "pw");
    EXPECT_TRUE(dialog.shown[0].savePassword);
}

TEST_F(FirmwareDbTest, PlainPasswordOfAnOlderFileConnectsAndIsProtectedAfterwards)
{
    // The password has no "protected:" prefix and must be taken as it stands. No dialog appears at
    // this start because saved credentials and AutoConnect are both present.
    Settings({{"DontUseDB", "0"}, {"AutoConnect", "1"}, {"SavePassword", "1"}, {"DSN", "Firmwares"}, {"Login", "old"},
              {"Password", "plainpass"}});
    ASSERT_TRUE(data->ConnectDatabase(true, true, nullptr));
    EXPECT_TRUE(dialog.shown.empty());
    dialog.give = Source("Firmwares", false);
    dialog.give.login = "old";
    dialog.give.password = "plainpass";
    dialog.give.savePassword = true;
    // Confirming the dialog saves the values again, and this time the password is written in
    // protected form, so its plain text disappears from the file.
    ASSERT_TRUE(data->ConnectDatabase(false, false, nullptr));
    ASSERT_EQ(dialog.shown.size(), 1u);
    EXPECT_EQ(dialog.shown[0].password, "plainpass");
    EXPECT_FALSE(SettingsText().contains("plainpass"));
}

TEST_F(FirmwareDbTest, IncorrectDatabasesAreRefusedAndNotTriedAgain)
{
    struct Row {
        const char* dsn;
        const char* text;
    };
    const Row rows[] = {
        {"NoTable", "Data table firmwares not found. Database is incorrect!"},
        {"TwoMissing", "Fields remarks', 'info not found in table firmwares. Database is incorrect!"},
    };
    // Both sources can be opened but lack the expected table or fields. Each must give exactly one
    // box, so boxes and events are cleared per row.
    for (const Row& row : rows) {
        SCOPED_TRACE(row.dsn);
        boxes.boxes.clear();
        events.clear();
        dialog.give = Source(row.dsn);
        EXPECT_FALSE(data->ConnectDatabase(false, false, nullptr));
        EXPECT_FALSE(db->IsConnected());
        ASSERT_EQ(boxes.boxes.size(), 1);
        EXPECT_EQ(boxes.boxes[0].text, row.text);
        EXPECT_EQ(boxes.boxes[0].caption, "Incorrect database!");
        // The flags also hold button bits; the mask leaves only the icon for comparison.
        EXPECT_EQ(boxes.boxes[0].flags & MB_ICONMASK, unsigned(MB_ICONWARNING));
        // The dialog asked for automatic connection, yet a wrong structure switches it off, so
        // that the next start does not repeat the box. The fallback true proves that false was
        // really written.
        EXPECT_FALSE(data->Settings()->ReadBool("DB_CONNECTION", "AutoConnect", true));
        EXPECT_EQ(EventTypes(), std::vector<uint8_t>{60});
    }
}

TEST_F(FirmwareDbTest, ALockedOrDamagedDatabaseAtStartTellsTheDriversReasonAndKeepsAutoConnect)
{
    const QString file = Sources().DatabaseFile("FirmwaresB");
    // These settings describe a start with the default user, which needs no credentials, so the
    // connection is attempted without a dialog.
    data->Settings()->WriteBool("DB_CONNECTION", "DontUseDB", false);
    data->Settings()->WriteBool("DB_CONNECTION", "AutoConnect", true);
    data->Settings()->WriteBool("DB_CONNECTION", "DefaultUser", true);
    data->Settings()->WriteString("DB_CONNECTION", "DSN", "FirmwaresB");
    // Shared by both cases: one box with the driver's reason, no connection, and AutoConnect still
    // on. A lock or damage may pass, unlike a missing table, so the next start should try again.
    // An assertion in here leaves only the lambda.
    const auto expectRefused = [&](const char* reason) {
        boxes.boxes.clear();
        QElapsedTimer clock;
        clock.start();
        EXPECT_FALSE(data->ConnectDatabase(true, true, nullptr));
        // The driver's own wait is 100 s a statement; only that reaches this.
        EXPECT_LT(clock.elapsed(), 60000);
        EXPECT_FALSE(db->IsConnected());
        ASSERT_EQ(boxes.boxes.size(), 1);
        EXPECT_EQ(boxes.boxes[0].caption, "Database error!");
        EXPECT_TRUE(boxes.boxes[0].text.startsWith("Error during connection to database FirmwaresB\n"))
            << boxes.boxes[0].text.toStdString();
        EXPECT_TRUE(boxes.boxes[0].text.contains(reason)) << boxes.boxes[0].text.toStdString();
        EXPECT_TRUE(data->Settings()->ReadBool("DB_CONNECTION", "AutoConnect", false)) << "left as the user set it";
    };
    {
        SCOPED_TRACE("locked");
        // The lock lasts until the end of this block and must be gone before the file is renamed
        // in the next one.
        test::DatabaseLock lock(file, test::DatabaseLock::Exclusive);
        ASSERT_TRUE(lock.Held());
        expectRefused("locked");
    }
    {
        SCOPED_TRACE("damaged");
        const QString saved = file + ".saved";
        // The real file is set aside, not overwritten, because the other tests use the same
        // source.
        ASSERT_TRUE(QFile::rename(file, saved));
        {
            // This inner block closes the file, so all 4096 bytes are on disk before the driver
            // opens it. They lack the SQLite header, which makes the driver report that it is not
            // a database.
            QFile damaged(file);
            ASSERT_TRUE(damaged.open(QIODevice::WriteOnly));
            damaged.write(QByteArray(4096, 'x'));
        }
        expectRefused("not a database");
        // QFile::rename does not replace an existing file, so the damaged one has to go first.
        ASSERT_TRUE(QFile::remove(file));
        ASSERT_TRUE(QFile::rename(saved, file));
    }
    // The next start connects.
    boxes.boxes.clear();
    EXPECT_TRUE(data->ConnectDatabase(true, true, nullptr));
    EXPECT_TRUE(boxes.boxes.isEmpty());
}

TEST_F(FirmwareDbTest, ConnectionStringsByTable)
{
    struct Row {
        bool defaultUser;
        const char* user;
        const char* password;
        const char* expected;
    };
    // A value is put in braces when it holds a semicolon or a closing brace, or starts with a
    // space or an opening brace. Inside, only the closing brace is doubled: x}y becomes {x}}y},
    // while {z becomes {{z}. A double quote alone needs no braces. For the default user UID and
    // PWD are left out altogether.
    const Row rows[] = {
        {true, "u", "p", "DSN=Firmwares;Timeout=50"},
        {false, "u", "p", "DSN=Firmwares;Timeout=50;UID=u;PWD=p"},
        {false, "u", "a;b", "DSN=Firmwares;Timeout=50;UID=u;PWD={a;b}"},
        {false, "u", "x}y", "DSN=Firmwares;Timeout=50;UID=u;PWD={x}}y}"},
        {false, "u", " lead", "DSN=Firmwares;Timeout=50;UID=u;PWD={ lead}"},
        {false, "u", "{z", "DSN=Firmwares;Timeout=50;UID=u;PWD={{z}"},
        {false, "x;DSN=Ghost", "p\"q", "DSN=Firmwares;Timeout=50;UID={x;DSN=Ghost};PWD=p\"q"},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.expected);
        EXPECT_EQ(CFirmwareDatabase::ConnectionParts(row.defaultUser, "Firmwares", row.user, row.password).ConnectionString(),
                  QString::fromLatin1(row.expected));
    }
    // Names ending in .dsn in either case are refused, as are names with a semicolon, an opening
    // brace or an equals sign, which could add or replace attributes of the connection string. A
    // space is allowed.
    for (const char* bad : {"a.dsn", "x.DSN", "DRIVER=SQLite3", "server=h", "a;b", "a{b", "a=b"})
        EXPECT_FALSE(CFirmwareDatabase::IsUsableSourceName(bad)) << bad;
    EXPECT_TRUE(CFirmwareDatabase::IsUsableSourceName("Firmwares B"));
}

TEST_F(FirmwareDbTest, AForgedLoginStillReachesTheChosenSource)
{
    dialog.give = Source("Firmwares", false);
    // Without braces the part after the semicolon would be an attribute of its own. Connecting to
    // Ghost fails in the next test, so success here means that the chosen source was used.
    dialog.give.login = "x;DSN=Ghost";
    dialog.give.password = "p;DSN=Ghost";
    EXPECT_TRUE(data->ConnectDatabase(false, false, nullptr))
        << (boxes.boxes.isEmpty() ? "" : boxes.boxes.back().text.toStdString());
    EXPECT_TRUE(db->IsConnected());
}

TEST_F(FirmwareDbTest, RefusedNamesAndDriverErrorsKeepThePasswordOut)
{
    // The semicolon and brace force quoting, which would turn the password into {s3cr;et}}}. The
    // checks therefore search for s3cr, which is the same in both forms.
    const QString password = "s3cr;et}";
    // The first name is refused by its ending; the second is a listed source whose connection
    // fails. Both ways must give the same kind of box.
    for (const char* dsn : {"evil.dsn", "Ghost"}) {
        SCOPED_TRACE(dsn);
        boxes.boxes.clear();
        dialog.give = Source(dsn, false);
        dialog.give.login = "u";
        dialog.give.password = password;
        dialog.give.savePassword = true;
        EXPECT_FALSE(data->ConnectDatabase(false, false, nullptr));
        EXPECT_FALSE(db->IsConnected());
        ASSERT_EQ(boxes.boxes.size(), 1);
        EXPECT_TRUE(boxes.boxes[0].text.startsWith(QStringLiteral("Error during connection to database ") + dsn))
            << boxes.boxes[0].text.toStdString();
        EXPECT_EQ(boxes.boxes[0].caption, "Database error!");
        EXPECT_FALSE(boxes.boxes[0].text.contains("s3cr"));
        EXPECT_FALSE(SettingsText().contains("s3cr"));
        // The connection object must not keep the password after the failure either, even though
        // saving was requested.
        EXPECT_FALSE(db->DB().password().contains("s3cr"));
    }
}

// On the SQLite source and, when one is named, on a database server.
class FirmwareDbRecordsTest : public FirmwareDbTest, public ::testing::WithParamInterface<const char*> {};

TEST_P(FirmwareDbRecordsTest, RecordsByBoundParameters)
{
    const QString source = QLatin1String(GetParam());
    if (source == "Server") {
        if (!test::OdbcTestSources::ServerAvailable())
            GTEST_SKIP() << "KESTRIN_TEST_ODBC_SERVER is not set: no database server to run against";
        QString error;
        // SetUp empties only the SQLite file, so the server's table needs its own reset before
        // rows are counted.
        ASSERT_TRUE(test::OdbcTestSources::ResetServerTable(&error)) << error.toStdString();
    }
    dialog.give = Source(source);
    ASSERT_TRUE(data->ConnectDatabase(false, false, nullptr));
    // Holds a quote, a semicolon, double quotes and a comment mark, each of which would break a
    // statement built by joining text. Bound parameters must carry it unchanged.
    const QString odd = "it's; \"odd\" -- name";
    // -1 selects all navigators. The select comes before the appends so that an open record set
    // exists in which the new rows can be located.
    ASSERT_TRUE(data->SelectFirmwareRecords(-1, 0));
    AddRow(7, odd);
    AddRow(7, "b");
    AddRow(8, "c");
    EXPECT_TRUE(data->LocateFirmwareRecord(7, odd)) << "appended rows are found before the next select";
    ASSERT_TRUE(data->SelectFirmwareRecords(7, -1));
    // Two of the three rows belong to navigator 7. In descending order "it's..." comes before "b",
    // so the odd name is the current row.
    ASSERT_EQ(db->DS().RecordCount(), 2);
    EXPECT_EQ(db->DS().Field(FW_FLASH_NAME).toString(), odd) << "descending by name";
    EXPECT_FALSE(data->LocateFirmwareRecord(7, "B")) << "no case-insensitive match";
    ASSERT_TRUE(data->LocateFirmwareRecord(7, "b"));
    QString error;
    EXPECT_TRUE(db->UpdateFirmwareRecord(7, odd, {{"status", "tested"}}, &error));
    // A field name cannot be a bound parameter and becomes part of the statement. This one would
    // also set nav_id, so the update must return false.
    EXPECT_FALSE(db->UpdateFirmwareRecord(7, odd, {{"status = 'x', nav_id", 1}}, &error)) << "no foreign field names";
    QVariantList values;
    bool found = false;
    // The return value tells whether the read worked, found whether there was such a row; values
    // may be indexed only when both hold.
    ASSERT_TRUE(db->ReadFirmwareRecord(7, odd, &values, &found));
    ASSERT_TRUE(found);
    EXPECT_EQ(values[FW_STATUS].toString(), "tested");
    // DeleteFirmwareRecord takes no key and removes the current row, so the row has to be located
    // immediately before. "b" and "c" remain.
    ASSERT_TRUE(data->LocateFirmwareRecord(7, odd));
    EXPECT_TRUE(data->DeleteFirmwareRecord());
    ASSERT_TRUE(data->SelectFirmwareRecords(-1, 1));
    EXPECT_EQ(db->DS().RecordCount(), 2);
    EXPECT_TRUE(data->DeleteFirmwareRecordsByNavigator(8));
    EXPECT_FALSE(data->DeleteFirmwareRecordsByNavigator(8)) << "nothing left to delete";
    ASSERT_TRUE(data->SelectFirmwareRecords(-1, 0));
    EXPECT_EQ(db->DS().RecordCount(), 1);
    // Not connected: false without a box.
    data->CloseDatabase();
    boxes.boxes.clear();
    EXPECT_FALSE(data->SelectFirmwareRecords(-1, 0));
    EXPECT_FALSE(data->DeleteFirmwareRecordsByNavigator(7));
    EXPECT_TRUE(boxes.boxes.isEmpty());
}

// Server is listed even where none is configured; the test body then skips it, so the report shows
// that it did not run.
INSTANTIATE_TEST_SUITE_P(Sources, FirmwareDbRecordsTest, ::testing::Values("Firmwares", "Server"));

TEST_F(FirmwareDbTest, AFailingQueryShowsTheCommandWithPlaceholders)
{
    dialog.give = Source("Firmwares");
    ASSERT_TRUE(data->ConnectDatabase(false, false, nullptr));
    boxes.boxes.clear();
    // The column does not exist, so the driver rejects the statement. The box must show the
    // question mark and not the bound 7, which keeps record values out of messages.
    EXPECT_FALSE(db->OpenQuery("SELECT nothing FROM firmwares WHERE nav_id = ?", {7}));
    ASSERT_EQ(boxes.boxes.size(), 1);
    EXPECT_TRUE(boxes.boxes[0].text.startsWith("Error during database query\nSELECT nothing FROM firmwares WHERE nav_id = ?"));
    EXPECT_EQ(boxes.boxes[0].caption, "Database error!");
}

// Runs without the fixture, so it repeats the application and driver checks. The lists are
// compared in order, and a user source must not be found among the system sources.
TEST(OdbcSources, SystemThenUserAndADefaultUser)
{
    if (!QCoreApplication::instance())
        new QCoreApplication(argc, argv);
    if (!Sources().DriverAvailable())
        GTEST_SKIP() << "no SQLite ODBC driver";
    const ODBC_SOURCE_LIST system = SystemOdbcSources();
    EXPECT_TRUE(system.exists);
    EXPECT_EQ(system.names, QStringList({"Firmwares", "FirmwaresB", "NoTable", "TwoMissing", "Ghost"}));
    const ODBC_SOURCE_LIST user = UserOdbcSources();
    EXPECT_TRUE(user.exists);
    EXPECT_EQ(user.names, QStringList({"UserSource"}));
    const ODBC_DEFAULT_USER ghost = SystemSourceDefaultUser("Ghost");
    EXPECT_TRUE(ghost.found);
    EXPECT_EQ(ghost.uid, "ghostuser");
    EXPECT_EQ(ghost.pwd, "ghostpass");
    EXPECT_FALSE(SystemSourceDefaultUser("UserSource").found);
    EXPECT_EQ(SystemSourceDefaultUser("Firmwares").uid, "");
}

} // namespace

// Any ODBC source takes the conditional update: a plain assignment per field,
// the condition in the WHERE (no CASE, which Access and SQL Server's TEXT
// columns refuse). The driver's trace shows what it was given.
TEST_F(FirmwareDbTest, AConditionalUpdateKeepsAnotherWorkbenchsWriteInAFormEveryDriverTakes)
{
    const QString file = Sources().DatabaseFile("FirmwaresB");
    ASSERT_TRUE(test::OdbcTestSources::Execute(file, {"DELETE FROM firmwares"}));
    dialog.give = Source("FirmwaresB");
    ASSERT_TRUE(data->ConnectDatabase(false, false, nullptr));
    // The rows are read while both are "non tested", so this side does not know of the change made
    // to "b" below.
    ASSERT_TRUE(data->SelectFirmwareRecords(-1, 0));
    AddRow(7, "a");
    AddRow(7, "b");
    // Another workbench marks "b" after this one read it.
    ASSERT_TRUE(test::OdbcTestSources::Execute(file, {"UPDATE firmwares SET status = 'tested' WHERE flash_name = 'b'"}));
    // The driver holds the trace open: what this test made it write follows what is there.
    const qint64 traced = QFileInfo(Sources().TraceFile()).size();
    // The condition guards the status and not the whole row. "a" still matches and becomes broken;
    // "b" is already tested and keeps that, yet its description is written and the call returns
    // true for both.
    const QVariantMap onlyWhile{{"status", "non tested"}};
    QString error;
    for (const char* name : {"a", "b"})
        EXPECT_TRUE(db->UpdateFirmwareRecord(7, name, {{"status", "broken"}, {"description", QString("new ") + name}},
                                             &error, onlyWhile))
            << error.toStdString();
    // A row that is not there gives "<missing>" instead of indexing an empty list, so the
    // comparison fails with a readable text.
    const auto stored = [&](const char* name, int field) {
        QVariantList values;
        bool found = false;
        EXPECT_TRUE(db->ReadFirmwareRecord(7, name, &values, &found));
        return found ? values[field].toString() : QStringLiteral("<missing>");
    };
    EXPECT_EQ(stored("a", FW_STATUS), "broken");
    EXPECT_EQ(stored("a", FW_DESCRIPTION), "new a");
    EXPECT_EQ(stored("b", FW_STATUS), "tested") << "the other workbench's mark stays";
    EXPECT_EQ(stored("b", FW_DESCRIPTION), "new b");

    QFile trace(Sources().TraceFile());
    ASSERT_TRUE(trace.open(QIODevice::ReadOnly) && trace.seek(traced)) << "the driver wrote no trace";
    const QStringList updates = QString::fromUtf8(trace.readAll()).split('\n').filter("UPDATE", Qt::CaseInsensitive);
    // Without this check an empty list would let the loop below pass without testing a single
    // statement.
    ASSERT_FALSE(updates.isEmpty());
    // SET holds assignments of a value or a parameter and nothing else.
    const QRegularExpression plain(R"(SET\s+\w+\s*=\s*('[^']*'|\?)(\s*,\s*\w+\s*=\s*('[^']*'|\?))*\s+WHERE\s)",
                                   QRegularExpression::CaseInsensitiveOption);
    for (const QString& update : updates) {
        EXPECT_TRUE(plain.match(update).hasMatch()) << update.toStdString();
        EXPECT_FALSE(update.contains("CASE", Qt::CaseInsensitive)) << update.toStdString();
    }
    // The connection is closed before the file is emptied from outside. The emptying leaves no
    // rows in FirmwaresB for other tests, since SetUp does not clear it.
    db->CloseDatabase();
    EXPECT_TRUE(test::OdbcTestSources::Execute(file, {"DELETE FROM firmwares"}));
}
