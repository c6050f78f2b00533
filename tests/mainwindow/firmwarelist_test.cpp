// The Programming page's firmware list in folder mode and, on the real SQLite
// ODBC driver, in database mode. Files are told apart by a reader of the
// test's own: which file is which firmware is not what is tested here.
#include "mainwindow/ui/MainF.h"

#include "tests/loading/OdbcTestSources.h"

#include "library/Files.h"
#include "library/MessagesSystem.h"
#include "library/Textsu.h"
#include "link/DataM.h"
#include "link/VorelChannel.h"
#include "loading/FirmwareDatabase.h"
#include "mainwindow/ui/ProgramWindows.h"
#include "platform/IniFile.h"
#include "platform/fakes/FakeProtectedStore.h"
#include "platform/fakes/InProcessLine.h"

#include <QApplication>
#include <QComboBox>
#include <QDir>
#include <QFile>
#include <QLineEdit>
#include <QPushButton>
#include <QTabBar>
#include <QTableWidget>
#include <QTemporaryDir>
#include <QTest>

#include <gtest/gtest.h>

#include <map>

using namespace kestrin;

namespace {

int argc = 1;
char arg0[] = "firmwarelist_test";
char* argv[] = {arg0, nullptr};

test::OdbcTestSources& Sources()
{
    static test::OdbcTestSources sources;
    return sources;
}

struct FAKE_FIRMWARE {
    uint32_t type;
    uint32_t date;
};

class FirmwareListTest : public ::testing::Test {
public:
    void SetUp() override
    {
        if (!qApp)
            new QApplication(argc, argv);
        ASSERT_TRUE(dir.isValid());
        ASSERT_TRUE(fw.isValid());
        useBoxes = std::make_unique<ScopedResponder>(boxes);
        useStore = std::make_unique<ScopedProtectedStore>(store);
    }
    void TearDown() override
    {
        program.reset();
        data.reset();
        useStore.reset();
        useBoxes.reset();
        CVorelChannelPool::Global().Clear();
    }
    void UseDatabase(const QString& dsn = "Firmwares")
    {
        IniFile ini(dir.filePath("kestrin.ini"));
        ini.WriteBool("DB_CONNECTION", "DontUseDB", false);
        ini.WriteBool("DB_CONNECTION", "AutoConnect", true);
        ini.WriteBool("DB_CONNECTION", "DefaultUser", true);
        ini.WriteString("DB_CONNECTION", "DSN", dsn);
    }
    void File(const QString& name, uint32_t type, uint32_t date = 20240101)
    {
        QFile f(fw.filePath(name));
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        f.write("x");
        firmwares[name] = {type, date};
    }
    void Start()
    {
        {
            IniFile ini(dir.filePath("kestrin.ini"));
            ini.WriteString("MainForm", "DirectoryName", fw.path());
            ini.WriteBool("MAIN_PARAMS", "AutoComConnect", false);
        }
        data = std::make_unique<TData>(QStringList{dir.filePath("kestrin")});
        data->SetSerialLine(std::make_unique<InProcessLine>());
        program = std::make_unique<TProgramWindowsOwner>(*data);
        form = program->Windows().MainForm;
        form->SetFirmwarePropsReader([this](const QString&, const FIND_DATA& entry, FIRMWARE_INFO& info) {
            const auto it = firmwares.find(entry.cFileName);
            if (it == firmwares.end())
                return false;
            info.nNavIdx = it->second.type;
            info.nDate = it->second.date;
            info.sDescription = "about " + it->first;
            info.aInfo[0] = 0xAB;
            return true;
        });
        form->show();
        ASSERT_TRUE(QTest::qWaitFor([&] { return !form->AfterStart.isActive(); }, 3000));
        QCoreApplication::processEvents();
    }
    QStringList Names() const
    {
        QStringList names;
        for (int r = 1; r < form->ListRowCount(); ++r)
            names << form->ListCell(1, r);
        return names;
    }
    QList<int> Tabs() const
    {
        QList<int> tags;
        for (int i = 0; i < form->NavigatorTab->count(); ++i)
            tags << form->NavigatorTab->tabData(i).toInt();
        return tags;
    }
    void SelectTab(int tag)
    {
        for (int i = 0; i < form->NavigatorTab->count(); ++i)
            if (form->NavigatorTab->tabData(i).toInt() == tag)
                form->NavigatorTab->setCurrentIndex(i);
    }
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
    std::unique_ptr<TProgramWindowsOwner> program;
    TMainForm* form = nullptr;
    std::map<QString, FAKE_FIRMWARE> firmwares;
};

TEST_F(FirmwareListTest, FolderModeListsTheSelectedTypeSortedWithMarks)
{
    File("b.hex", 7, 20240315);
    File("A.hex", 7);
    File("0.HEX", 8);
    File("readme.txt", 7);
    firmwares.erase("readme.txt");
    Start();
    // The start refreshes: the first type takes over the placeholder.
    EXPECT_EQ(Tabs(), QList<int>({7, 8}));
    EXPECT_EQ(form->CurrentNavigatorIndex(), 7);
    // Start order -4: descending by name, case-insensitive.
    EXPECT_EQ(Names(), QStringList({"b.hex", "A.hex"}));
    EXPECT_EQ(form->ListHeader(1), "Firmware...<");
    EXPECT_EQ(form->ListHeader(3), "Firmware extra data");
    EXPECT_EQ(form->ListCell(2, 1), "15.03.2024");
    const QStringList extra = form->ListCell(3, 1).split(QChar(8));
    ASSERT_EQ(extra.size(), 4);
    EXPECT_EQ(extra[0], "AB000000000000000000");
    EXPECT_EQ(extra[1], "b.hex");
    EXPECT_EQ(extra[2], "about b.hex");
    EXPECT_TRUE(form->ListTbl->isColumnHidden(3));
    form->SortCommand(1);
    EXPECT_EQ(Names(), QStringList({"A.hex", "b.hex"}));
    EXPECT_EQ(form->m_nListOrder, 1);
    form->SortCommand(1);
    EXPECT_EQ(form->m_nListOrder, -1);
    SelectTab(8);
    EXPECT_EQ(Names(), QStringList({"0.HEX"}));
    // Two patterns matching one file list it twice; the summary counts both.
    form->FilesMaskCombo->setCurrentIndex(-1);
    form->FilesMaskCombo->setEditText("*.hex;*.*");
    EXPECT_EQ(Scan(), Texts.Format(123, 7, 6));
    EXPECT_EQ(Names(), QStringList({"0.HEX", "0.HEX"}));
    EXPECT_EQ(form->FilesMaskCombo->currentIndex(), 6) << "a typed mask joins the list";
    EXPECT_EQ(data->Settings()->ReadString("MainForm", "FileMasks", ""), "*.hex;*.*");
    EXPECT_EQ(data->GetOperationState(OP_FOLDER_SCAN), OP_ACTION_DONE);
}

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
    ASSERT_TRUE(test::OdbcTestSources::Execute(Sources().DatabaseFile("Firmwares"), {"DELETE FROM firmwares"}));
    ASSERT_TRUE(test::OdbcTestSources::Execute(
        Sources().DatabaseFile("Firmwares"),
        {"INSERT INTO firmwares (nav_id, flash_name, flash_file, directory) VALUES (3, 'x', 'x', '/nowhere'), "
         "(4, 'x', 'x', '/nowhere'), (5, 'x', 'x', '/nowhere'), (6, 'x', 'x', '/nowhere'), (9, 'x', 'x', '/nowhere')"}));
    UseDatabase();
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
    EXPECT_EQ(first, Texts.Format(123, 3, 3) + Texts.Format(124, 3, 0, 0));
    SelectTab(7);
    EXPECT_EQ(form->CurrentNavigatorIndex(), 7);
    EXPECT_TRUE(Names().contains(odd)) << Names().join("|").toStdString();
    EXPECT_EQ(form->ListCell(3, 1), "non tested");
    EXPECT_EQ(form->ListHeader(3), "Status");
    const QString second = Scan();
    EXPECT_EQ(second, Texts.Format(123, 3, 3) + Texts.Format(124, 0, 0, 3));

    // A record whose file is gone is not listed but stays in the table.
    ASSERT_TRUE(QFile::remove(fw.filePath("plain.hex")));
    form->RefreshFirmwareList();
    EXPECT_EQ(Names(), QStringList({odd}));
    ASSERT_TRUE(data->SelectFirmwareRecords(7, 0));
    EXPECT_EQ(program->Windows().Database->DS().RecordCount(), 2);

    // Delete one, then all of a page (whose page then goes).
    form->RefreshFirmwareList();
    form->ListTbl->setCurrentCell(0, 1);
    boxes.Push(IDYES);
    form->DeleteBtnClick();
    ASSERT_TRUE(data->SelectFirmwareRecords(7, 0));
    EXPECT_EQ(program->Windows().Database->DS().RecordCount(), 1);
    SelectTab(8);
    boxes.Push(IDYES);
    form->DeleteAllItemClick();
    ASSERT_TRUE(data->SelectFirmwareRecords(8, 0));
    EXPECT_EQ(program->Windows().Database->DS().RecordCount(), 0);
    EXPECT_FALSE(Tabs().contains(8));
    // Closing the database leaves the placeholder.
    form->DisconnectDBItemClick();
    EXPECT_EQ(Tabs(), QList<int>({-1}));
    EXPECT_EQ(form->DBConnectionStatus->text(), "DB not connected");
}

TEST_F(FirmwareListTest, RecordCommandsWithoutASelection)
{
    if (!Sources().DriverAvailable())
        GTEST_SKIP() << "no SQLite ODBC driver";
    ASSERT_TRUE(test::OdbcTestSources::Execute(Sources().DatabaseFile("Firmwares"), {"DELETE FROM firmwares"}));
    UseDatabase();
    Start();
    boxes.boxes.clear();
    form->ChangePropsBtnClick();
    form->DeleteBtnClick();
    form->DeleteAllItemClick();
    ASSERT_EQ(boxes.boxes.size(), 3);
    EXPECT_EQ(boxes.boxes[0].text, Texts.Text(128));
    EXPECT_EQ(boxes.boxes[1].text, Texts.Text(128));
    EXPECT_EQ(boxes.boxes[2].text, Texts.Text(55));
    data->CloseDatabase();
    form->DeleteAllItemClick();
    EXPECT_EQ(boxes.boxes.back().text, Texts.Text(30));
    // Database in use but closed: the scan refuses.
    EXPECT_EQ(Scan(), Texts.Text(127));
}

} // namespace
