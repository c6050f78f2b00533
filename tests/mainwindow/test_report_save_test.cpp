// The test report as text and as a "*.str" file.
#include "tests/mainwindow/MainWindowTestSupport.h"
#include "tests/mainwindow/TestReportSupport.h"

#include "platform/IniFile.h"
#include "platform/TextCodec.h"

#include <QDir>
#include <QFileInfo>

#include <unistd.h>

using namespace kestrin;
using kestrin::test::TestReportFixture;

namespace {

QByteArray Golden(const char* name)
{
    // The golden files are read from the source tree, so KESTRIN_SOURCE_DIR has to be set for the
    // run; there is no fallback here.
    return TestReportFixture::FileBytes(qEnvironmentVariable("KESTRIN_SOURCE_DIR") + QStringLiteral("/tests/mainwindow/data/")
                                        + QLatin1String(name));
}

class TestReportSaveTest : public TestReportFixture {
public:
    // Opens the settings anew on each call, so a check made after a save does not look through an
    // object created before it.
    IniFile Ini() { return IniFile(dir.filePath("kestrin.ini")); }
    // Answers the save dialog with a file in the fixture's folder and presses the button. The path
    // is returned whether or not the save worked, so the caller checks the file.
    QString Save(const QString& name)
    {
        const QString path = dir.filePath(name);
        // Queued before the click, because the dialog asks for its answer during it. A click with
        // no name queued counts as Cancel.
        dialogs.saveNames.push_back(path);
        form->SaveSelfTestResultsBtnClick();
        return path;
    }
};

TEST_F(TestReportSaveTest, FilesOfEachKindEqualTheirGoldenFiles)
{
    struct Row {
        const char* golden;
        std::function<void(TestReportSaveTest&)> fill;
    };
    const Row rows[] = {
        // No bench: row 1 is the SD RAM line, the modules follow it.
        {"report_kind1.str",
         [](TestReportSaveTest& t) {
             t.SelfTestRow(2, QStringLiteral("GPS"), QStringLiteral("Ok"));
             t.SelfTestRow(3, QStringLiteral("GSM"), QStringLiteral("Нет SIM-карты"));
         }},
        {"report_kind2.str",
         [](TestReportSaveTest& t) {
             t.BenchArrives();
             t.Answer(1, 0);
             t.Answer(32, 3, 1);
             t.Answer(32, 3, 2);
             t.Answer(32, 14, 4);
         }},
        {"report_kind3.str", [](TestReportSaveTest& t) { t.FillBoth(); }},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.golden);
        // googletest has already run SetUp once, so each row first tears that fixture down and
        // builds a new one. The last SetUp is matched by googletest's own TearDown, which keeps
        // the pairs balanced.
        TearDown();
        SetUp();
        row.fill(*this);
        const QString path = Save(QLatin1String(row.golden));
        EXPECT_TRUE(boxes.boxes.isEmpty());
        const QByteArray golden = Golden(row.golden);
        EXPECT_EQ(FileBytes(path), golden);
        // These two checks are on the golden file itself: a final newline or CR LF line ends added
        // by an editor or a checkout would show here.
        EXPECT_FALSE(golden.endsWith('\n'));
        EXPECT_FALSE(golden.contains('\r'));
        // The report is Unicode in memory and code page 1251 on disk, so it is converted before
        // the bytes are compared.
        EXPECT_EQ(toCp1251(form->CreateTestsReport()), golden);
    }
}

TEST_F(TestReportSaveTest, KindsFollowTheGridsAndTheBench)
{
    struct Row {
        const char* name;
        std::function<void(TestReportSaveTest&)> fill;
        short kindText; // 0: the empty-grids warning
    };
    const Row rows[] = {
        // The SD RAM line alone includes the self test before any module is listed.
        {"sd ram line only", [](TestReportSaveTest&) {}, 200},
        {"bench grid only", [](TestReportSaveTest& t) { t.BenchArrives(); }, 201},
        {"both", [](TestReportSaveTest& t) { t.FillBoth(); }, 202},
        // Two rows with an empty row 1 contribute nothing.
        {"two empty rows",
         [](TestReportSaveTest& t) {
             // The bench's arrival alone fills row 1, as the row "bench grid only" shows, so its
             // cell has to be emptied again here.
             t.BenchArrives();
             t.form->TestByBenchResults->setRowCount(2);
             t.SetCell(t.form->TestByBenchResults, 1, 1, QString());
             t.form->SelfTestResults->setRowCount(2);
         },
         0},
        // A hidden bench group keeps the bench grid out.
        {"bench hidden",
         [](TestReportSaveTest& t) {
             t.FillBoth();
             t.form->TestByBenchGroup->hide();
         },
         200},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        TearDown();
        SetUp();
        row.fill(*this);
        const QString report = form->CreateTestsReport();
        const QString start = Texts.Text(199) + QLatin1Char(' ');
        if (row.kindText == 0) {
            // With nothing to report the text is only the common beginning, and a warning is
            // shown. The kinds below extend that same beginning.
            EXPECT_EQ(report, start);
            ASSERT_EQ(boxes.boxes.size(), 1);
            EXPECT_EQ(boxes.boxes[0].text, Texts.Text(198));
            EXPECT_EQ(boxes.boxes[0].caption, Texts.Text(3));
            EXPECT_EQ(boxes.boxes[0].flags, unsigned(MB_ICONEXCLAMATION));
            continue;
        }
        EXPECT_TRUE(boxes.boxes.isEmpty());
        // The fixture's clock is fixed, so the date and time can be compared as text. The two
        // newlines make the blank line under the heading.
        EXPECT_TRUE(report.startsWith(start + Texts.Text(row.kindText) + QStringLiteral(":05.03.2024 09:07:04\n\n")))
            << report.toStdString();
        // The divider appears only when both parts are present. Finding 34 asterisks but not 35
        // pins its exact length.
        EXPECT_EQ(report.contains(QString(34, QLatin1Char('*'))), row.kindText == 202);
        EXPECT_FALSE(report.contains(QString(35, QLatin1Char('*'))));
    }
}

TEST_F(TestReportSaveTest, EmptyGridsAreStillSavedAfterTheWarning)
{
    BenchArrives();
    // One row is the heading row alone, so the bench grid has nothing to add.
    form->TestByBenchResults->setRowCount(1);
    const QString path = Save("empty.str");
    ASSERT_EQ(boxes.boxes.size(), 1);
    EXPECT_EQ(boxes.boxes[0].text, Texts.Text(198));
    // The warning does not cancel the save: the file is written and holds just the beginning of
    // the report.
    EXPECT_EQ(FileBytes(path), toCp1251(Texts.Text(199) + QLatin1Char(' ')));
}

TEST_F(TestReportSaveTest, TheDialogProposesTheLastFile)
{
    const QString first = Save("first.str");
    EXPECT_EQ(Ini().ReadString("MainForm", "LastSelfTestResultsFile", ""), first);
    ASSERT_EQ(dialogs.saveSetups.size(), 1);
    // Nothing has been saved in this folder yet, so the first dialog proposes no name; the second
    // one, below, proposes the file just written.
    EXPECT_EQ(dialogs.saveSetups[0].fileName, "");
    EXPECT_EQ(dialogs.saveSetups[0].defaultExt, "str");
    EXPECT_EQ(dialogs.saveSetups[0].filter, Texts.FileFilter(40, "*.str", true));
    EXPECT_EQ(dialogs.saveSetups[0].filterIndex, 1);
    // Cancelled: nothing is written, the setting stays.
    form->SaveSelfTestResultsBtnClick();
    ASSERT_EQ(dialogs.saveSetups.size(), 2);
    EXPECT_EQ(dialogs.saveSetups[1].fileName, first);
    EXPECT_EQ(Ini().ReadString("MainForm", "LastSelfTestResultsFile", ""), first);
}

TEST_F(TestReportSaveTest, AFailedSaveIsReportedAndKeepsTheOldFile)
{
    const QString nowhere = dir.filePath("no/such/folder/r.str");
    // A fatal check inside the helper would only leave the helper. This wrapper ends the test as
    // well, before the first message is read from a list that may be empty.
    ASSERT_NO_FATAL_FAILURE(
        test::ExpectSaveIntoNoFolderFails(nowhere, dialogs, boxes, [&] { form->SaveSelfTestResultsBtnClick(); }));
    EXPECT_EQ(boxes.boxes[0].flags, unsigned(MB_ICONERROR));
    EXPECT_EQ(Ini().ReadString("MainForm", "LastSelfTestResultsFile", ""), nowhere) << "named before the file is opened";

    // The grids are filled so that the save that is cut short has a full report to write.
    FillBoth();
    test::ExpectCutShortSaveKeepsOldFile(dir.filePath("old.str"), dialogs, boxes, [&] { form->SaveSelfTestResultsBtnClick(); });
}

TEST_F(TestReportSaveTest, AWritableFileInAFolderWeCannotWriteIsSavedInPlace)
{
    // Root may write into any folder, so the locked one below would not put the save to the test.
    if (geteuid() == 0)
        GTEST_SKIP() << "folder permissions do not stop root";
    const QString folder = dir.filePath("locked");
    ASSERT_TRUE(QDir().mkpath(folder));
    const QString path = folder + QStringLiteral("/r.str");
    QFile old(path);
    // The file has to exist before the folder is locked, since no new file can be created there
    // afterwards.
    ASSERT_TRUE(old.open(QIODevice::WriteOnly));
    old.write("old");
    old.close();
    // Without write permission on the folder no temporary file can be made beside the target and
    // renamed over it. The file itself stays writable, so writing into it directly is the way
    // left.
    ASSERT_TRUE(QFile::setPermissions(folder, QFileDevice::ReadOwner | QFileDevice::ExeOwner));
    dialogs.saveNames.push_back(path);
    form->SaveSelfTestResultsBtnClick();
    // Given back before the checks, so the fixture can delete its folder whatever their outcome.
    QFile::setPermissions(folder, QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
    EXPECT_TRUE(boxes.boxes.isEmpty());
    EXPECT_EQ(FileBytes(path), toCp1251(form->CreateTestsReport()));
}

} // namespace
