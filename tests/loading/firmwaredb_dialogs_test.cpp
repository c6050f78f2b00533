// The database's dialogs: connection, record and statuses list, on the real
// SQLite ODBC driver.
#include "loading/FirmwareDatabase.h"
#include "loading/FirmwareStatuses.h"
#include "loading/ui/ChangeRecordForm.h"
#include "loading/ui/DBConnectionForm.h"
#include "loading/ui/StatusListForm.h"

#include "OdbcTestSources.h"

#include "library/MessagesSystem.h"
#include "link/DataM.h"
#include "link/VorelChannel.h"
#include "platform/IniFile.h"
#include "platform/OdbcSources.h"
#include "platform/TextCodec.h"
#include "platform/fakes/FakeProtectedStore.h"

#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QDir>
#include <QFile>
#include <QFileDialog>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QTableWidget>
#include <QTemporaryDir>
#include <QTextEdit>
#include <QTimer>
#include <QtTest/QTest>
#include <QToolButton>

#include <gtest/gtest.h>

using namespace kestrin;

namespace {

int argc = 1;
char arg0[] = "firmwaredb_dialogs_test";
char* argv[] = {arg0, nullptr};

// Built at the first call and kept for the whole run, so the tests share one set of ODBC sources
// and database files. Rows written by one test are still there for the next, which is why SetUp
// empties the table.
test::OdbcTestSources& Sources()
{
    static test::OdbcTestSources sources;
    return sources;
}

// Gives each test its own settings folder, scripted message boxes and a database object bound to
// the data object, but connects to nothing by itself. A test that needs a record calls
// ConnectWith, then LocateFirmwareRecord, and only then shows the dialog.
class DialogsTest : public ::testing::Test {
public:
    void SetUp() override
    {
        if (!qApp)
            new QApplication(argc, argv);
        // The skip leaves SetUp before anything below is made, so data and db stay null; TearDown
        // and derived fixtures have to allow for that.
        if (!Sources().DriverAvailable())
            GTEST_SKIP() << "no SQLite ODBC driver";
        ASSERT_TRUE(test::OdbcTestSources::Execute(Sources().DatabaseFile("Firmwares"), {"DELETE FROM firmwares"}));
        useBoxes = std::make_unique<ScopedResponder>(boxes);
        useStore = std::make_unique<ScopedProtectedStore>(store);
        data = std::make_unique<TData>(QStringList{dir.filePath("kestrin")});
        db = std::make_unique<CFirmwareDatabase>(*data);
        data->SetFirmwareDatabase(db.get());
    }
    void TearDown() override
    {
        // The data object is told to forget the database before db goes; otherwise it would hold a
        // dangling pointer while it is destroyed itself. The rest goes in the reverse of the order
        // in SetUp.
        if (data)
            data->SetFirmwareDatabase(nullptr);
        db.reset();
        data.reset();
        useStore.reset();
        useBoxes.reset();
        CVorelChannelPool::Global().Clear();
    }
    // The rows go straight into the database file before the program connects, so the selection at
    // the end finds them. An ASSERT that fails in here leaves only this helper and the calling
    // test goes on; the tests' own ASSERT on LocateFirmwareRecord then stops them.
    void ConnectWith(const QStringList& rows)
    {
        ASSERT_TRUE(test::OdbcTestSources::Execute(Sources().DatabaseFile("Firmwares"), rows));
        data->Settings()->WriteString("DB_CONNECTION", "DontUseDB", "0");
        data->Settings()->WriteString("DB_CONNECTION", "AutoConnect", "1");
        data->Settings()->WriteString("DB_CONNECTION", "DefaultUser", "1");
        data->Settings()->WriteString("DB_CONNECTION", "DSN", "Firmwares");
        ASSERT_TRUE(data->ConnectDatabase(true, true, nullptr));
        ASSERT_TRUE(data->SelectFirmwareRecords(-1, 1));
    }
    // Opened without the Text flag, so line ends reach the file exactly as given, and truncated,
    // so a second call replaces the first list. Text beyond ASCII has to come in as Windows-1251
    // bytes.
    void WriteStatuses(const QByteArray& bytes, const QString& name = "statuses.txt")
    {
        QFile f(dir.filePath(name));
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        f.write(bytes);
        data->Settings()->WriteString("MAIN_PARAMS", "StatusFile", dir.filePath(name));
    }
    // Reads the record by its key, not from the dialog, with navigator 7, the number used in all
    // the inserted rows. The marker keeps a deleted record apart from one with an empty status.
    QString StatusOf(const QString& name)
    {
        QVariantList values;
        bool found = false;
        db->ReadFirmwareRecord(7, name, &values, &found);
        return found ? values[FW_STATUS].toString() : QStringLiteral("<missing>");
    }

    QTemporaryDir dir;
    // Push queues the answer for a coming box. The boxes shown pile up in boxes.boxes until a test
    // clears them, so a size check counts from the last clear.
    CScriptedResponder boxes;
    FakeProtectedStore store;
    std::unique_ptr<ScopedResponder> useBoxes;
    std::unique_ptr<ScopedProtectedStore> useStore;
    std::unique_ptr<TData> data;
    std::unique_ptr<CFirmwareDatabase> db;
};

// ---- record dialog ----

TEST_F(DialogsTest, RecordDialogWithoutARecordIsReadOnly)
{
    TChangeRecordForm form(*data);
    form.show();
    EXPECT_EQ(form.windowTitle(), "Incorrect DB record");
    EXPECT_EQ(form.m_nEditedRecNo, -1);
    for (QWidget* w : std::initializer_list<QWidget*>{form.OkBtn, form.ApplyBtn, form.StatusCombo, form.Description})
        EXPECT_FALSE(w->isEnabled());
    EXPECT_TRUE(form.CancelBtn->isEnabled());
    form.reject();
    EXPECT_FALSE(form.isVisible());
}

TEST_F(DialogsTest, RecordDialogShowsTheRecordAndItsStatuses)
{
    // The status is Windows-1251 bytes in the file and text in the table, so the two match only if
    // both are decoded properly. A match leaves the file's 3 entries; a status absent from the
    // file would make them 4.
    WriteStatuses(toCp1251(QStringLiteral("non tested\r\nпроверена\r\nbad\r\n")));
    ConnectWith({"INSERT INTO firmwares (nav_id, flash_name, status, description, remarks, proposals) "
                 "VALUES (7, 'a.vzq', 'проверена', 'desc', 'rem', NULL)"});
    ASSERT_TRUE(data->LocateFirmwareRecord(7, "a.vzq"));
    TChangeRecordForm form(*data);
    form.show();
    EXPECT_EQ(form.windowTitle(), "Firmware: \"a.vzq\" for Navigator 7");
    EXPECT_EQ(form.StatusCombo->count(), 3);
    EXPECT_EQ(form.StatusCombo->currentText(), "проверена");
    EXPECT_EQ(form.Description->toPlainText(), "desc");
    // A NULL column shows as empty text and must not count as an edit.
    EXPECT_EQ(form.Proposals->toPlainText(), "");
    EXPECT_FALSE(form.IsModified());
    EXPECT_FALSE(form.ApplyBtn->isEnabled());
    // OK without changes closes without writing.
    form.OkBtn->click();
    EXPECT_FALSE(form.isVisible());
    EXPECT_EQ(form.result(), QDialog::Accepted);
    EXPECT_TRUE(boxes.boxes.isEmpty());
}

TEST_F(DialogsTest, RecordStatusMissingFromTheFileOrNoFile)
{
    WriteStatuses("one\r\ntwo\r\n");
    ConnectWith({"INSERT INTO firmwares (nav_id, flash_name, status) VALUES (7, 'a', 'gone')"});
    ASSERT_TRUE(data->LocateFirmwareRecord(7, "a"));
    TChangeRecordForm form(*data);
    // The record's status is shown beside the file's and kept: a dialog
    // only looked at writes nothing and asks nothing, left with OK (the
    // default) or with Escape.
    form.show();
    EXPECT_EQ(form.StatusCombo->currentText(), "gone");
    EXPECT_EQ(form.StatusCombo->count(), 3);
    EXPECT_FALSE(form.IsModified());
    EXPECT_FALSE(form.ApplyBtn->isEnabled());
    form.OkBtn->click();
    EXPECT_FALSE(form.isVisible());
    EXPECT_EQ(StatusOf("a"), "gone");
    form.show();
    form.reject();
    EXPECT_FALSE(form.isVisible());
    EXPECT_TRUE(boxes.boxes.isEmpty()) << boxes.boxes.value(0).text.toStdString();
    EXPECT_EQ(StatusOf("a"), "gone");
    // Another status chosen is written.
    form.show();
    form.StatusCombo->setCurrentIndex(form.StatusCombo->findText("two"));
    ASSERT_TRUE(form.IsModified());
    form.ApplyBtn->click();
    EXPECT_EQ(StatusOf("a"), "two");
    form.reject();

    // A file that is there but cannot be read: the status cannot be edited.
    ASSERT_TRUE(QDir(dir.path()).mkdir("folder.txt"));
    // A folder passes for an existing file but cannot be opened for reading, whatever rights the
    // tests run with. A missing path would be the first-use case instead, which raises no box.
    data->Settings()->WriteString("MAIN_PARAMS", "StatusFile", dir.filePath("folder.txt"));
    ASSERT_TRUE(data->SelectFirmwareRecords(-1, 1));
    ASSERT_TRUE(data->LocateFirmwareRecord(7, "a"));
    form.show();
    // The count runs from the start of the test, so it also shows that the reject after Apply
    // asked nothing.
    ASSERT_EQ(boxes.boxes.size(), 1);
    EXPECT_EQ(boxes.boxes[0].caption, "Status don't edit!");
    EXPECT_TRUE(
        boxes.boxes[0].text.startsWith("Error during load statuses list from file '" + dir.filePath("folder.txt") + "': "));
    EXPECT_FALSE(form.StatusCombo->isEnabled());
    EXPECT_EQ(form.StatusCombo->count(), 1);
    EXPECT_FALSE(form.IsModified());
    form.reject();
}

// Texts as a firmware's description file gives them: CR LF line ends, a
// no-break space, a tab. A look and OK or Escape keep every one as stored.
TEST_F(DialogsTest, RecordTextsOnlyLookedAtStayAsStored)
{
    WriteStatuses("one\r\n");
    // The editor does not give these texts back unchanged: toPlainText turns line ends into LF and
    // the no-break space into a plain one. A form that compared the editor's text with the record
    // would see an edit where there was none.
    const QString description = QStringLiteral("line one\r\nline two\r\n");
    const QString remarks = QStringLiteral("10\u00A0kB\tfree");
    const QString proposals = QStringLiteral("a\rb");
    // The texts go into the statement without escaping, so they must not contain an apostrophe.
    ConnectWith({QStringLiteral("INSERT INTO firmwares (nav_id, flash_name, status, description, remarks, proposals) "
                                "VALUES (7, 'a', 'one', '%1', '%2', '%3')")
                     .arg(description, remarks, proposals)});
    ASSERT_TRUE(data->LocateFirmwareRecord(7, "a"));
    const auto stored = [&] {
        QVariantList values;
        bool found = false;
        db->ReadFirmwareRecord(7, "a", &values, &found);
        return QStringList{values.value(FW_DESCRIPTION).toString(), values.value(FW_REMARKS).toString(),
                           values.value(FW_PROPOSALS).toString()};
    };
    // Makes sure the odd characters survived the driver; otherwise a later mismatch could not be
    // put down to the form.
    ASSERT_EQ(stored(), QStringList({description, remarks, proposals}));
    TChangeRecordForm form(*data);
    form.show();
    EXPECT_FALSE(form.IsModified());
    EXPECT_FALSE(form.ApplyBtn->isEnabled());
    form.OkBtn->click();
    EXPECT_EQ(stored(), QStringList({description, remarks, proposals}));
    form.show();
    form.reject();
    EXPECT_TRUE(boxes.boxes.isEmpty()) << boxes.boxes.value(0).text.toStdString();
    EXPECT_EQ(stored(), QStringList({description, remarks, proposals}));
    // The user's edit of one goes in as typed; the others stay.
    form.show();
    form.Description->setPlainText("typed");
    ASSERT_TRUE(form.IsModified());
    form.OkBtn->click();
    // The remarks keep their no-break space and the proposals their lone CR, so a save must not
    // write back what the untouched editors hold.
    EXPECT_EQ(stored(), QStringList({"typed", remarks, proposals}));
}

// Seen on first use: "Error during load statuses list from file
// 'statfirmware.txt': No such file or directory", then a greyed status. No
// list saved yet offers the record's status and the one new records get.
TEST_F(DialogsTest, RecordStatusOnFirstUseWithoutAStatusesFile)
{
    ConnectWith({"INSERT INTO firmwares (nav_id, flash_name, status) VALUES (7, 'a', 'gone')"});
    data->Settings()->WriteString("MAIN_PARAMS", "StatusFile", dir.filePath("none.txt"));
    ASSERT_TRUE(data->LocateFirmwareRecord(7, "a"));
    TChangeRecordForm form(*data);
    form.show();
    EXPECT_TRUE(boxes.boxes.isEmpty()) << boxes.boxes.value(0).text.toStdString();
    EXPECT_TRUE(form.StatusCombo->isEnabled());
    ASSERT_EQ(form.StatusCombo->count(), 2);
    EXPECT_EQ(form.StatusCombo->currentText(), "gone");
    EXPECT_FALSE(form.IsModified());
    form.StatusCombo->setCurrentIndex(form.StatusCombo->findText("non tested"));
    ASSERT_TRUE(form.IsModified());
    form.ApplyBtn->click();
    EXPECT_EQ(StatusOf("a"), "non tested");
    form.reject();
}

// The ways out of an edited form differ: close() asks about the edits, whereas the Cancel button
// drops them unasked.
TEST_F(DialogsTest, RecordDialogCloseQuestion)
{
    WriteStatuses("x\r\n");
    ConnectWith({"INSERT INTO firmwares (nav_id, flash_name, status, description) VALUES (7, 'a', 'x', 'old')"});
    ASSERT_TRUE(data->LocateFirmwareRecord(7, "a"));
    TChangeRecordForm form(*data);
    form.show();
    form.Description->setPlainText("new");
    // Closing with edits asks; Cancel keeps the dialog and the edits.
    boxes.Push(IDCANCEL);
    // The question comes up inside close(), so its answer has to be queued beforehand.
    form.close();
    EXPECT_TRUE(form.isVisible());
    EXPECT_EQ(form.Description->toPlainText(), "new");
    ASSERT_EQ(boxes.boxes.size(), 1);
    EXPECT_EQ(boxes.boxes[0].text, "Data was changed. Save to database?");
    // Yes saves and closes.
    boxes.Push(IDYES);
    form.close();
    EXPECT_FALSE(form.isVisible());
    ASSERT_TRUE(data->SelectFirmwareRecords(-1, 1));
    ASSERT_TRUE(data->LocateFirmwareRecord(7, "a"));
    EXPECT_EQ(db->DS().Field(FW_DESCRIPTION).toString(), "new");
    // Cancel after edits closes without the question.
    form.show();
    form.Remarks->setPlainText("r");
    boxes.boxes.clear();
    form.CancelBtn->click();
    EXPECT_FALSE(form.isVisible());
    EXPECT_TRUE(boxes.boxes.isEmpty());
}

TEST_F(DialogsTest, RecordDialogSavesTheRecordItShowedOrRefuses)
{
    WriteStatuses("x\r\ny\r\n");
    ConnectWith({"INSERT INTO firmwares (nav_id, flash_name, status) VALUES (7, 'a', 'x'), (7, 'b', 'x'), (7, 'c', 'x')"});
    ASSERT_TRUE(data->LocateFirmwareRecord(7, "a"));
    // Turning three rows round moves the first and the last but leaves the middle one in place, so
    // the record that is to lose its number must be at an end. Were it the middle one, current
    // would point to it again. The ASSERT_NE below confirms that the number now belongs to another
    // record.
    const int shownAt = db->DS().current;
    TChangeRecordForm form(*data);
    form.show();
    form.StatusCombo->setCurrentIndex(1);
    // Reselected the other way round: another record now has that number.
    ASSERT_TRUE(data->SelectFirmwareRecords(-1, -1));
    db->DS().current = shownAt;
    ASSERT_NE(db->DS().Field(FW_FLASH_NAME).toString(), "a");
    // The form has to save to the record it showed, not to the row that is current now. The
    // unchanged x of b and c shows that no other row was hit.
    EXPECT_TRUE(form.SaveRecord());
    EXPECT_EQ(StatusOf("a"), "y");
    EXPECT_EQ(StatusOf("b"), "x");
    EXPECT_EQ(StatusOf("c"), "x");

    // Changed by someone else meanwhile: refused, nothing written.
    ASSERT_TRUE(data->LocateFirmwareRecord(7, "b"));
    // hide() goes round the closing question, and the show() after it loads the record located
    // now; without the pair the form would still be on the one before.
    form.hide();
    form.show();
    form.StatusCombo->setCurrentIndex(1);
    // The other user changes the description while the form edits the status, so the refusal
    // covers the whole record and not just the field about to be saved.
    ASSERT_TRUE(db->UpdateFirmwareRecord(7, "b", {{"description", "other"}}, nullptr));
    boxes.boxes.clear();
    EXPECT_FALSE(form.SaveRecord());
    ASSERT_EQ(boxes.boxes.size(), 1);
    EXPECT_EQ(boxes.boxes[0].text, "Editing record was changed by other user");
    EXPECT_EQ(boxes.boxes[0].caption, "Forbidden to save!");
    EXPECT_EQ(StatusOf("b"), "x");
    // Deleted meanwhile: refused too.
    ASSERT_TRUE(data->LocateFirmwareRecord(7, "c"));
    form.hide();
    form.show();
    form.StatusCombo->setCurrentIndex(1);
    ASSERT_TRUE(data->DeleteFirmwareRecord());
    EXPECT_FALSE(form.SaveRecord());
    EXPECT_EQ(StatusOf("c"), "<missing>");
    // The refused edit is still pending, and the Cancel button leaves without the question that
    // close() would raise.
    form.CancelBtn->click();
}

// Another program holds the database: the save fails at once with the
// driver's reason, one box, nothing written; once free it saves.
TEST_F(DialogsTest, RecordDialogSaveUnderAnotherProgramsLock)
{
    WriteStatuses("x\r\ny\r\n");
    ConnectWith({"INSERT INTO firmwares (nav_id, flash_name, status) VALUES (7, 'a', 'x')"});
    ASSERT_TRUE(data->LocateFirmwareRecord(7, "a"));
    TChangeRecordForm form(*data);
    form.show();
    form.StatusCombo->setCurrentIndex(1);
    // In SQLite's rollback-journal mode a write lock still lets others read, while an exclusive
    // lock stops reading too. The save can therefore meet the two at different steps, and both
    // have to end the same way.
    for (const auto kind : {test::DatabaseLock::Write, test::DatabaseLock::Exclusive}) {
        SCOPED_TRACE(kind == test::DatabaseLock::Write ? "write lock" : "exclusive lock");
        // The lock ends with the loop body, so the second kind does not run into the first, and
        // the status can be read after the loop.
        test::DatabaseLock lock(Sources().DatabaseFile("Firmwares"), kind);
        ASSERT_TRUE(lock.Held());
        boxes.boxes.clear();
        // Taken as a difference because the counter runs on from save to save. One wait for each
        // failed save means that it gives up at the first refusal and does not sit through the
        // delay again.
        const int waits = db->LockWaits();
        EXPECT_FALSE(form.SaveRecord());
        EXPECT_EQ(db->LockWaits() - waits, 1);
        ASSERT_EQ(boxes.boxes.size(), 1) << boxes.boxes.value(1).text.toStdString();
        EXPECT_TRUE(boxes.boxes[0].text.contains("locked")) << boxes.boxes[0].text.toStdString();
    }
    EXPECT_EQ(StatusOf("a"), "x");
    // The same form saves without a new edit, so a failed save has to keep the edit pending.
    EXPECT_TRUE(form.SaveRecord());
    EXPECT_EQ(StatusOf("a"), "y");
    form.CancelBtn->click();
}

// ---- statuses list ----

class StatusListTest : public DialogsTest {
public:
    void SetUp() override
    {
        DialogsTest::SetUp();
        // GTEST_SKIP in the base returns only from the base's SetUp. Without this check the form
        // would be built from a null data pointer.
        if (IsSkipped())
            return;
        form = std::make_unique<TStatusListForm>(*data);
    }
    void TearDown() override
    {
        // The form was built on *data, so it has to go before the base frees that.
        form.reset();
        DialogsTest::TearDown();
    }
    QByteArray FileBytes(const QString& name = "statuses.txt")
    {
        QFile f(dir.filePath(name));
        return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray("<none>");
    }
    // Rows count as in the form, where 0 is the header, so Type(4, "four") writes grid row 3. A
    // cell that was never filled has no item and gets a new one, which the table then owns. Either
    // way the form has to notice the change by itself, as it would for typing.
    void Type(int row, const QString& text)
    {
        QTableWidgetItem* item = form->StatusList->item(row - 1, 0);
        if (!item)
            form->StatusList->setItem(row - 1, 0, new QTableWidgetItem(text));
        else
            item->setText(text);
    }
    std::unique_ptr<TStatusListForm> form;
};

TEST_F(StatusListTest, ReadsTheFileInAnyLineEnds)
{
    // A line end closes a status and starts none, so a trailing one adds nothing, while an empty
    // line in between stays as an empty status. An empty file is a successful read with no
    // statuses.
    struct Row {
        QByteArray bytes;
        QStringList statuses;
    };
    const Row rows[] = {
        {"a\r\nb\r\nc\r\n", {"a", "b", "c"}},
        {"a\nb\rc", {"a", "b", "c"}},
        {"a\r\n\r\nb", {"a", "", "b"}},
        {"", {}},
        {toCp1251(QStringLiteral("годна\r\n")), {QStringLiteral("годна")}},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.bytes.toStdString());
        WriteStatuses(row.bytes);
        QStringList got;
        QString error;
        ASSERT_TRUE(ReadStatusesFile(dir.filePath("statuses.txt"), &got, &error));
        EXPECT_EQ(got, row.statuses);
    }
    QString error;
    QStringList got;
    // At this level a missing file is an error; it is the dialogs that treat it as a first use.
    EXPECT_FALSE(ReadStatusesFile(dir.filePath("missing.txt"), &got, &error));
    EXPECT_FALSE(error.isEmpty());
}

TEST_F(StatusListTest, ShowLoadsTheListAndTheDefault)
{
    WriteStatuses("one\r\ntwo\r\nthree\r\n");
    data->Settings()->WriteString("MAIN_PARAMS", "DefaultStatus", "two");
    form->show();
    // Header, three statuses and the empty last row make 5. RowText and DeleteRow count the header
    // too, so DeleteRow(2) further down removes the status two.
    EXPECT_EQ(form->RowCount(), 5);
    EXPECT_EQ(form->RowText(0), "Statuses list");
    EXPECT_EQ(form->RowText(3), "three");
    EXPECT_EQ(form->RowText(4), "");
    EXPECT_EQ(form->DefaultCombo->count(), 3);
    EXPECT_EQ(form->DefaultCombo->currentText(), "two");
    EXPECT_FALSE(form->IsModified(false));
    EXPECT_FALSE(form->SaveBtn->isEnabled());
    EXPECT_FALSE(form->ApplyBtn->isEnabled());
    // Typing into the empty last row appends; the default stays.
    Type(4, "four");
    // Filling the last row brings a new empty one after it, so 5 rows become 6 and there is again
    // a place to type.
    EXPECT_EQ(form->RowCount(), 6);
    EXPECT_EQ(form->DefaultCombo->count(), 4);
    EXPECT_EQ(form->DefaultCombo->currentText(), "two");
    EXPECT_TRUE(form->SaveBtn->isEnabled());
    // Deleting the default's row selects the first status.
    form->DeleteRow(2);
    EXPECT_EQ(form->DefaultCombo->currentText(), "one");
    EXPECT_EQ(form->RowCount(), 5);
    form->DeleteRow(0);
    form->DeleteRow(form->RowCount() - 1);
    EXPECT_EQ(form->RowCount(), 5) << "header and the empty row stay";
}

// Seen on first use: "Impossible to load data from file: file
// 'statfirmware.txt' not exists", then an empty list. No file yet is an empty
// list to fill, and what is typed can be saved.
TEST_F(StatusListTest, FirstUseWithoutAFileIsAnEmptyList)
{
    data->Settings()->WriteString("MAIN_PARAMS", "StatusFile", dir.filePath("none.txt"));
    form->show();
    EXPECT_TRUE(boxes.boxes.isEmpty()) << boxes.boxes.value(0).text.toStdString();
    EXPECT_FALSE(form->m_bLoading);
    EXPECT_EQ(form->RowCount(), 2);
    EXPECT_EQ(form->RowText(1), "");
    EXPECT_EQ(form->DefaultCombo->count(), 0);
    EXPECT_FALSE(form->SaveBtn->isEnabled());
    Type(1, "x");
    EXPECT_TRUE(form->SaveBtn->isEnabled());
    EXPECT_TRUE(form->ApplyBtn->isEnabled());
    boxes.Push(IDOK);
    form->SaveBtn->click();
    EXPECT_EQ(FileBytes("none.txt"), "x\r\n");
}

TEST_F(StatusListTest, AFirstUseListLeftUntouchedClosesWithoutAQuestion)
{
    data->Settings()->WriteString("MAIN_PARAMS", "StatusFile", dir.filePath("none.txt"));
    // One form object is shown twice, so the second round also proves that the first left nothing
    // behind that counts as a change.
    for (const bool escape : {false, true}) {
        SCOPED_TRACE(escape ? "Escape" : "the window's close");
        boxes.boxes.clear();
        form->show();
        if (escape)
            QTest::keyClick(form.get(), Qt::Key_Escape);
        else
            form->close();
        EXPECT_FALSE(form->isVisible());
        EXPECT_TRUE(boxes.boxes.isEmpty()) << boxes.boxes.value(0).text.toStdString();
    }
    EXPECT_FALSE(QFile::exists(dir.filePath("none.txt")));
}

TEST_F(StatusListTest, SavingDropsEmptyRowsAndWritesSettingsOnlyFromApplyOk)
{
    WriteStatuses("one\r\ntwo\r\nthree\r\nfour\r\n");
    data->Settings()->WriteString("MAIN_PARAMS", "DefaultStatus", "one");
    form->show();
    // The statuses become one, two empty ones and the new fourth. Saving writes 2 lines and packs
    // the grid as well: header, 2 statuses and the empty row make the 4 rows checked below.
    Type(2, "");
    Type(3, "");
    Type(4, "четыре");
    boxes.Push(IDOK);
    form->SaveBtn->click();
    EXPECT_EQ(FileBytes(), toCp1251(QStringLiteral("one\r\nчетыре\r\n")));
    EXPECT_EQ(form->RowCount(), 4);
    // Grid only: the settings keep their values.
    EXPECT_EQ(data->Settings()->ReadString("MAIN_PARAMS", "DefaultStatus", ""), "one");
    EXPECT_TRUE(form->isVisible());
    // A new path, then Apply: both settings written; closing asks nothing.
    form->StatusesFilePath->setText(dir.filePath("new.txt"));
    form->DefaultCombo->setCurrentIndex(1);
    form->ApplyBtn->click();
    EXPECT_EQ(FileBytes("new.txt"), toCp1251(QStringLiteral("one\r\nчетыре\r\n")));
    EXPECT_EQ(data->Settings()->ReadString("MAIN_PARAMS", "StatusFile", ""), dir.filePath("new.txt"));
    EXPECT_EQ(data->Settings()->ReadString("MAIN_PARAMS", "DefaultStatus", ""), QStringLiteral("четыре"));
    boxes.boxes.clear();
    form->close();
    EXPECT_FALSE(form->isVisible());
    EXPECT_TRUE(boxes.boxes.isEmpty());
}

TEST_F(StatusListTest, OkWithoutADefaultAndTheCloseQuestion)
{
    WriteStatuses("one\r\n");
    // A default that is not in the list leaves nothing selected, and that alone counts as a
    // change, so the form asks on closing although the grid was not touched.
    data->Settings()->WriteString("MAIN_PARAMS", "DefaultStatus", "nothing like it");
    form->show();
    EXPECT_EQ(form->DefaultCombo->currentIndex(), -1);
    form->OkBtn->click();
    EXPECT_TRUE(form->isVisible());
    ASSERT_FALSE(boxes.boxes.isEmpty());
    EXPECT_EQ(boxes.boxes.back().text, "Default status not selected!");
    // Modified (the default differs): closing asks; No closes unsaved.
    boxes.Push(IDNO);
    form->close();
    EXPECT_FALSE(form->isVisible());
    EXPECT_EQ(boxes.boxes.back().text, "Data in the grid was changed. Save to file?");
    EXPECT_EQ(data->Settings()->ReadString("MAIN_PARAMS", "DefaultStatus", ""), "nothing like it");
}

TEST_F(StatusListTest, OpenDialogKeepsItsPlacement)
{
    WriteStatuses("one\r\n");
    form->show();
    // The runner stands in for the modal loop: it gets the dialog, moves it as a user would and
    // returns Rejected. The placement is stored even so, while the path stays as it was.
    form->SetOpenDialogRunner([](QFileDialog& d) {
        d.setGeometry(40, 50, 610, 420);
        return int(QDialog::Rejected);
    });
    form->FindFileBtnClick();
    IniFile* ini = data->Settings();
    EXPECT_EQ(ini->ReadInteger("RzOpenDlg", "Width", 0), 610);
    EXPECT_EQ(ini->ReadInteger("RzOpenDlg", "Height", 0), 420);
    EXPECT_EQ(ini->ReadInteger("RzOpenDlg", "Left", 0), 40);
    EXPECT_TRUE(ini->ValueExists("RzOpenDlg", "Top"));
    QRect seen;
    form->SetOpenDialogRunner([&](QFileDialog& d) {
        seen = d.geometry();
        return int(QDialog::Rejected);
    });
    form->FindFileBtnClick();
    EXPECT_EQ(seen.width(), 610);
    EXPECT_EQ(form->StatusesFilePath->text(), dir.filePath("statuses.txt"));
}

// ---- connection dialog ----

TEST_F(DialogsTest, ConnectionDialogListsSourcesAndTheDefaultUser)
{
    TDBConnectionForm form(*data);
    // An empty name selects nothing and gives -1. The system sources come first and the one user
    // source last, so Ghost has index 4.
    EXPECT_EQ(form.SelectDsn(""), -1);
    QStringList names;
    for (int i = 0; i < form.Name->count(); ++i)
        names << form.Name->itemText(i);
    EXPECT_EQ(names, QStringList({"Firmwares", "FirmwaresB", "NoTable", "TwoMissing", "Ghost", "UserSource"}));
    EXPECT_EQ(form.SelectDsn("Ghost"), 4);
    EXPECT_EQ(form.Password->echoMode(), QLineEdit::Password);
    form.DefaultUser->setChecked(true);
    // setChecked does not emit clicked, so the handler is called by hand, as is DontUseCheckClick
    // further down.
    form.DefaultUserClick();
    EXPECT_TRUE(form.SavePassword->isChecked());
    EXPECT_FALSE(form.SavePassword->isEnabled());
    EXPECT_FALSE(form.Login->isEnabled());
    EXPECT_EQ(form.Login->text(), "ghostuser");
    EXPECT_EQ(form.Password->text(), "ghostpass");
    form.DefaultUser->setChecked(false);
    form.DefaultUserClick();
    EXPECT_TRUE(form.Login->isEnabled());
    EXPECT_EQ(form.Login->text(), "ghostuser");
    // A user source has no default user here.
    form.DefaultUser->setChecked(true);
    form.SelectDsn("UserSource");
    EXPECT_EQ(form.Login->text(), "");
    form.UpdateListBtnClick();
    EXPECT_EQ(form.Name->currentText(), "UserSource");
    // Not in use: every input but the check box and the two buttons.
    form.DontUseCheck->setChecked(true);
    form.DontUseCheckClick();
    for (QWidget* w : std::initializer_list<QWidget*>{form.Name, form.Login, form.Password, form.DefaultUser,
                                                      form.SavePassword, form.AutoConnect, form.UpdateListBtn,
                                                      form.NameCaption})
        EXPECT_FALSE(w->isEnabled()) << w->objectName().toStdString();
    EXPECT_TRUE(form.OkBtn->isEnabled());
    EXPECT_TRUE(form.DontUseCheck->isEnabled());
    EXPECT_TRUE(boxes.boxes.isEmpty());
}

// Seen: "Any system DSN not found on this computer" while the system
// sources were listed right after. A scope without sources says nothing
// while the other has some.
TEST_F(DialogsTest, ConnectionDialogWithoutUserSources)
{
    // The variable names the user's source file and belongs to the whole process, so it is put
    // back at the end. The checks in the loop are EXPECTs, since a failed ASSERT would return
    // before that and spoil later tests.
    const QByteArray saved = qgetenv("ODBCINI");
    TDBConnectionForm form(*data);
    QFile empty(dir.filePath("empty.ini"));
    ASSERT_TRUE(empty.open(QIODevice::WriteOnly));
    empty.close();
    // A user file that is absent and one that is empty are different cases, so both are tried;
    // each leaves the 5 system sources.
    for (const char* user : {"absent.ini", "empty.ini"}) {
        SCOPED_TRACE(user);
        qputenv("ODBCINI", QFile::encodeName(dir.filePath(user)));
        form.FillDsnList();
        EXPECT_EQ(form.Name->count(), 5);
        EXPECT_TRUE(boxes.boxes.isEmpty()) << boxes.boxes.value(0).text.toStdString();
    }
    qputenv("ODBCINI", saved);
}

// The box is for no source at all (the driver manager reads its system list
// once, so the scopes are given here).
TEST(DsnListTest, NoSourceAtAllIsTheOnlyCaseForTheBox)
{
    // The first member tells whether the list was there at all. The box needs at least one list
    // that exists and no name in either: empty with none brings it up, none with none does not.
    const ODBC_SOURCE_LIST none, empty{true, {}}, some{true, {"A"}};
    const struct {
        ODBC_SOURCE_LIST system, user;
        bool box;
    } cases[] = {
        {none, none, false}, {empty, none, true}, {none, empty, true}, {empty, empty, true},
        {some, empty, false}, {empty, some, false}, {some, none, false}, {none, some, false},
    };
    for (const auto& c : cases)
        EXPECT_EQ(NoOdbcSourceFound(c.system, c.user), c.box)
            << c.system.exists << c.system.names.size() << " " << c.user.exists << c.user.names.size();
}

TEST_F(DialogsTest, ConnectionDialogTakesBackItsValuesOnOk)
{
    TDBConnectionForm form(*data);
    db->SetDialog(&form);
    // Execute blocks until the dialog ends, so the user's part is queued first and runs from the
    // dialog's own event loop.
    QTimer::singleShot(0, &form, [&] {
        form.Login->setText("me");
        form.Password->setText("pw");
        form.DontUseCheck->setChecked(true);
        form.OkBtn->click();
    });
    DB_CONNECTION_VALUES v;
    v.dsn = "FirmwaresB";
    v.dontUse = false;
    ASSERT_TRUE(form.Execute(v, nullptr));
    EXPECT_EQ(v.dsn, "FirmwaresB");
    EXPECT_EQ(v.login, "me");
    EXPECT_EQ(v.password, "pw");
    EXPECT_TRUE(v.dontUse);
    EXPECT_TRUE(form.Password->text().isEmpty()) << "no password kept between showings";
    // The form is a local and dies before db, so the database has to forget it here.
    db->SetDialog(nullptr);
}

} // namespace

// A restore from the task bar shows the dialog again: the edits and the
// place it was moved to stay.
TEST_F(DialogsTest, RecordDialogRestoredFromMinimisedKeepsItsEdits)
{
    WriteStatuses("x\r\n");
    ConnectWith({"INSERT INTO firmwares (nav_id, flash_name, status, description) VALUES (7, 'a', 'x', 'old')"});
    ASSERT_TRUE(data->LocateFirmwareRecord(7, "a"));
    TChangeRecordForm form(*data);
    form.show();
    // Showing, minimising and restoring work through events, which have to be handled before the
    // next step.
    QCoreApplication::processEvents();
    form.move(33, 44);
    form.Description->setPlainText("new");
    form.setWindowState(Qt::WindowMinimized);
    QCoreApplication::processEvents();
    form.setWindowState(Qt::WindowNoState);
    QCoreApplication::processEvents();
    // If the show after the restore loaded everything again, the description would be back to old
    // and the form back at its earlier place.
    EXPECT_EQ(form.Description->toPlainText(), "new");
    EXPECT_EQ(form.pos(), QPoint(33, 44));
    // The edit is still pending, so an answer is queued for the question that reject may raise.
    boxes.Push(IDNO);
    form.reject();
}

// A restore from the task bar leaves the connection dialog where it was moved.
TEST_F(DialogsTest, ConnectionDialogRestoredFromMinimisedStaysWhereItWasMoved)
{
    TDBConnectionForm form(*data);
    // Written after the form is made and before it is shown, so the position has to be read at
    // show. The later move to 70, 80 differs from it, as only then can the test tell whether the
    // restore reads the settings again.
    data->Settings()->WriteInteger(form.objectName(), "Left", 50);
    data->Settings()->WriteInteger(form.objectName(), "Top", 60);
    form.show();
    QCoreApplication::processEvents();
    EXPECT_EQ(form.pos(), QPoint(50, 60));
    form.move(70, 80);
    form.setWindowState(Qt::WindowMinimized);
    QCoreApplication::processEvents();
    form.setWindowState(Qt::WindowNoState);
    QCoreApplication::processEvents();
    EXPECT_EQ(form.pos(), QPoint(70, 80));
    form.reject();
}
