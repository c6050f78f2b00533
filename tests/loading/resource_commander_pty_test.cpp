// The files commander offscreen against the simulated navigator over a
// pseudo-terminal: listings, navigation, selection, the transfer mode and
// the copy, move and delete operations on both sides.

#include "TransferTestSupport.h"
#include "tests/link/PtyTestSupport.h"

#include "library/MessagesSystem.h"
#include "library/Textsu.h"
#include "loading/ui/FileNameF.h"
#include "loading/ui/ProgrammingIndicator.h"
#include "loading/ui/ResourceCommanderF.h"

#include <QComboBox>
#include <QDir>
#include <QFile>
#include <QFileSystemModel>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QTableWidget>
#include <QTest>
#include <QTimer>
#include <QToolButton>
#include <QTreeView>

using transfertest::TransferEngine;

namespace {

// Drives the files commander window against the simulated navigator, with the form's slots called
// directly in place of most user input. SetUp starts the simulator and brings the link up before
// the form exists. A replaced name dialog and scripted message boxes keep the tests from blocking,
// and both record what they were asked. Tests place files through simulator commands, run an
// operation, then compare the recorded questions, the messages the simulator received and the
// files on the host disk. Navigator listings and deletes finish later than the call that starts
// them, so they must be waited for before rows are read.
class CommanderPtyTest : public ptytest::PtyDataFixture {
public:
    // The message box responder is in place before the line starts, and the form comes last
    // because it needs the link data and the name form. A fatal failure inside StartLine only
    // returns from StartLine, hence the check that stops here before the simulator is used.
    void SetUp() override
    {
        ptytest::GuiApplication();
        ASSERT_TRUE(QDir(dir.path()).mkdir("pc"));
        // The path is compared as plain text with questions and box texts later, so links in the
        // temporary directory's path are resolved once here.
        pc = QDir(dir.filePath("pc")).canonicalPath();
        responder = std::make_unique<kestrin::ScopedResponder>(boxes);
        StartLine({});
        if (HasFatalFailure())
            return;
        // Replies start with "OK ", three characters, and the host folder of the disk follows.
        sd = sim.command("files root sd:").mid(3);
        at = sim.command("files root at:").mid(3);
        // The engine belongs to this fixture while the data only points to it, so TearDown
        // detaches it before the base class takes the data down.
        data->SetProgrammingEngine(&engine);
        BringUp([&] { return data->DeviceMonitor.mode == 1; });
        nameForm = std::make_unique<TFileNameForm>();
        MakeForm(nullptr);
    }
    // Destroys the old form before building the next, so two forms never work on the same data at
    // once. The dialog hook belongs to the form and has to be installed again for each new one.
    void MakeForm(TProgrammingIndicator* progressWindow)
    {
        form.reset();
        form = std::make_unique<TResourceCommanderForm>(*data, *nameForm, progressWindow);
        // Stands in for the modal name dialog. A null nameAnswer leaves the name the form offered,
        // while a non-null one, even if empty, replaces it. nameResult is handed back as the
        // dialog's result.
        form->runFileNameDialog = [this](TFileNameForm& f) {
            questions << f.OldNameValue->text();
            if (!nameAnswer.isNull())
                f.NameEdit->setText(nameAnswer);
            return nameResult;
        };
        // Names offered for copies to the PC are built on this folder, so they stay inside the
        // temporary directory.
        form->ComputerPositionEdit->setText(pc);
    }
    // Also runs when SetUp stopped early, so data may still be null. The form goes before the name
    // form and the data it refers to, and the responder goes last so that boxes raised during
    // shutdown are still answered.
    void TearDown() override
    {
        form.reset();
        nameForm.reset();
        if (data)
            data->SetProgrammingEngine(nullptr);
        PtyDataFixture::TearDown();
        responder.reset();
    }
    static bool Wait(const std::function<bool()>& done, int ms) { return ptytest::WaitUntil(done, ms); }
    void Show()
    {
        form->show();
        ASSERT_TRUE(WaitListed());
    }
    // A stopped reply timer is not enough, because a further listing may still be queued; a
    // negative value means none is. A refused listing ends the wait too, so callers check the rows
    // or the boxes themselves.
    bool WaitListed() { return Wait([&] { return !form->WaitForRespond.isActive() && form->m_nQueuedListRequest < 0; }, ptytest::Patience); }
    // Row 0 holds the column titles, so entries are read from row 1 on.
    QStringList Names() const
    {
        QStringList out;
        // The listing's note (reading, empty, an error) is no entry.
        for (int r = 1; r < form->NavigatorList->rowCount(); ++r)
            if (form->NavigatorList->item(r, 0) && form->RowKindAt(r) != TResourceCommanderForm::ROW_NONE)
                out << form->NavigatorList->item(r, 0)->text();
        return out;
    }
    // Turns an index in Names() into a table row: with "[ROUTES]", "ALPHA.TXT", "ZETA.BIN" the
    // last has index 2 and row 3. A name not listed gives -1 + 1 = 0, which is the title row, not
    // an error. The sum holds only while no note row stands before the entry.
    int RowOf(const QString& name) const { return int(Names().indexOf(name)) + 1; }
    QString Cell(int row, int col) const
    {
        auto* item = form->NavigatorList->item(row, col);
        return item ? item->text() : QString();
    }
    // The bytes travel as hex, so "ab" is sent as 6162, and "-" stands for an empty file because
    // the argument cannot be left out. ASSERT_TRUE needs a void function and ends only this helper
    // when it fails.
    void Put(const QString& device, const QByteArray& bytes)
    {
        ASSERT_TRUE(sim.ok("files put " + device + " " + (bytes.isEmpty() ? QString("-") : QString::fromLatin1(bytes.toHex()))));
    }
    // A file that cannot be opened gives "<missing>", so a comparison can tell it from an empty
    // one.
    static QByteArray Read(const QString& path)
    {
        QFile f(path);
        return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray("<missing>");
    }
    // WriteOnly drops any earlier content, and the file is closed on return, so the operation that
    // follows sees the whole of it.
    void Write(const QString& path, const QByteArray& bytes)
    {
        QFile f(path);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        f.write(bytes);
    }
    // The slot takes the row from m_nMouseRow, which a real mouse press would have set; here it is
    // set by hand before the call.
    void DoubleClick(int row)
    {
        form->m_nMouseRow = row;
        form->NavigatorListDblClick();
        ASSERT_TRUE(WaitListed());
    }
    // The point is in the viewport's coordinates, so mouse events must go to the viewport and not
    // to the table itself.
    QPoint RowPoint(int row) const
    {
        return form->NavigatorList->visualItemRect(form->NavigatorList->item(row, 0)).center();
    }
    // Selects PC items (by file name) in the file list and makes the PC side active.
    void SelectPc(const QStringList& names)
    {
        auto* model = static_cast<QFileSystemModel*>(form->ComputerList->model());
        form->SetComputerFolder(pc);
        // QFileSystemModel reads folders in the background, so the rows of files just written
        // appear only after events have run.
        ASSERT_TRUE(Wait([&] {
            return model->rowCount(form->ComputerList->rootIndex()) >= int(names.size());
        }, ptytest::Patience));
        form->ComputerList->selectionModel()->clear();
        for (const QString& n : names) {
            const QModelIndex i = model->index(pc + "/" + n);
            ASSERT_TRUE(i.isValid()) << n.toStdString();
            // Without Rows only the name column would be selected, and selectedRows() of a
            // selection model reports only rows selected in full.
            form->ComputerList->selectionModel()->select(i, QItemSelectionModel::Select | QItemSelectionModel::Rows);
            // NoUpdate makes the first name the current item without disturbing the selection
            // being built.
            if (n == names.first())
                form->ComputerList->selectionModel()->setCurrentIndex(i, QItemSelectionModel::NoUpdate);
        }
        form->ComputerList->setFocus();
        // setFocus() on a widget whose window is not active delivers no event, so one is sent by
        // hand to make the form switch sides.
        QFocusEvent focus(QEvent::FocusIn);
        QApplication::sendEvent(form->ComputerList, &focus);
        ASSERT_FALSE(form->IsNavigatorSideActive());
    }
    // The counterpart of SelectPc for the other list: it changes the active side but leaves the
    // selection bits and m_nMouseRow to the test.
    void NavigatorSide()
    {
        form->NavigatorList->setFocus();
        QFocusEvent focus(QEvent::FocusIn);
        QApplication::sendEvent(form->NavigatorList, &focus);
    }
    // Keeps what follows the second slash of each received message of this type. The slash in the
    // prefix matters: without it type 4 would also match 47 and 49. Messages count from the last
    // "received clear".
    QStringList Sent(int type)
    {
        QStringList out;
        for (const QString& m : sim.received())
            if (m.startsWith(QString::number(type) + "/"))
                out << m.section('/', 2);
        return out;
    }
    // The form in which a name is sent: upper-case hex with a closing zero byte, so "sd:A.BIN"
    // gives 73643A412E42494E00.
    static QString Hex(const QString& text) { return QString::fromLatin1(text.toLatin1().toHex().toUpper()) + "00"; }

    // Host folders: pc is the PC side, sd and at are where the simulator keeps those disks.
    // Reading them directly checks a result without using the link under test.
    QString pc, sd, at;
    TransferEngine engine;
    std::unique_ptr<TFileNameForm> nameForm;
    std::unique_ptr<TResourceCommanderForm> form;
    // Push queues the answer for a coming box, and boxes.boxes records the boxes shown. Tests
    // clear the record before checking boxes by position or number.
    kestrin::CScriptedResponder boxes;
    std::unique_ptr<kestrin::ScopedResponder> responder;
    QStringList questions;
    QString nameAnswer;
    int nameResult = 1;
};

TEST_F(CommanderPtyTest, ListingRulesAndNavigation)
{
    // Put out of alphabetical order, so the expected listing cannot come from the order of
    // creation.
    Put("sd:zeta.bin", "12345");
    Put("sd:alpha.txt", "ab");
    Put("sd:routes/b.txt", "b");
    Put("sd:routes/day/a.evt", "a");
    ASSERT_TRUE(sim.ok("files time sd:zeta.bin 0x5A21 0x6C4F"));
    ASSERT_TRUE(sim.ok("files attr sd:zeta.bin 0x21"));
    Show();
    EXPECT_EQ(Sent(149), QStringList{"-"}) << "the mode is asked without data";
    EXPECT_EQ(Cell(0, 0), "Name");
    EXPECT_EQ(Cell(0, 3), "Attributes");
    // The root: no parent row, folders first, no volume label.
    EXPECT_EQ(Names(), (QStringList{"[ROUTES]", "ALPHA.TXT", "ZETA.BIN"}));
    const int zeta = RowOf("ZETA.BIN");
    EXPECT_EQ(Cell(zeta, 1), "5");
    // The FAT date 0x5A21 splits into 45, 1 and 1: year 1980 + 45, January, day 1. The time 0x6C4F
    // splits into 13, 34 and 15, and seconds are stored halved, so 15 means 30.
    EXPECT_EQ(Cell(zeta, 2), "01.01.2025 13:34:30");
    // 0x21 is the FAT read-only bit 0x01 plus the archive bit 0x20, shown as "r" and "a"; the two
    // dashes are attributes not set.
    EXPECT_EQ(Cell(zeta, 3), "ra--");
    EXPECT_EQ(Cell(RowOf("[ROUTES]"), 1), "<DIR>");

    DoubleClick(RowOf("[ROUTES]"));
    EXPECT_EQ(form->NavigatorPositionEdit->text(), "ROUTES");
    EXPECT_EQ(Names(), (QStringList{"[..]", "[DAY]", "B.TXT"}));
    DoubleClick(RowOf("[DAY]"));
    EXPECT_EQ(form->NavigatorPositionEdit->text(), "ROUTES/DAY");
    // Without the folder-name prefix the entries come the same.
    ASSERT_TRUE(sim.ok("files prefix sd: off"));
    form->NavigatorUpDirBtnClick();
    ASSERT_TRUE(WaitListed());
    EXPECT_EQ(form->NavigatorPositionEdit->text(), "ROUTES");
    EXPECT_EQ(Names(), (QStringList{"[..]", "[DAY]", "B.TXT"}));
    DoubleClick(RowOf("[..]"));
    EXPECT_EQ(form->NavigatorPositionEdit->text(), "");
    EXPECT_EQ(Names().first(), "[ROUTES]");

    // Another disk keeps its own folder; "rs:" lists without a prefix.
    Put("rs:kw/ptree.qlz", "tree");
    // The combo's order is 0 for the inner memory, 1 for "sd:" and 2 for "rs:". The slot is called
    // by hand after the index is set.
    form->NavigatorDisksListCombo->setCurrentIndex(2);
    form->NavigatorDisksListComboChange();
    ASSERT_TRUE(WaitListed());
    EXPECT_EQ(Names(), QStringList{"[KW]"});
    form->NavigatorDisksListCombo->setCurrentIndex(1);
    form->NavigatorDisksListComboChange();
    ASSERT_TRUE(WaitListed());
    EXPECT_EQ(Names().first(), "[ROUTES]");

    // A listing refused by the navigator.
    boxes.boxes.clear();
    ASSERT_TRUE(sim.ok("files card out"));
    form->NavigatorRootDirBtnClick();
    ASSERT_TRUE(WaitListed());
    ASSERT_EQ(boxes.boxes.size(), 1);
    EXPECT_EQ(boxes.boxes[0].text, "Navigator not get resource list: No SD CARD in Navigator");
    EXPECT_EQ(boxes.boxes[0].caption, "Attention!");
}

TEST_F(CommanderPtyTest, RightDragSelectsAndDeselects)
{
    for (const char* n : {"sd:a.bin", "sd:b.bin", "sd:c.bin", "sd:d.bin"})
        Put(n, "x");
    Show();
    // Gives the four file rows below the titles room to be visible, so their centres are points
    // the mouse can hit.
    form->NavigatorList->resize(600, 400);
    QWidget* vp = form->NavigatorList->viewport();
    // The row pressed first decides what the drag does. Row 1 is clear, so rows 1 to 3 become
    // selected; the second drag starts on row 2, now selected, so it clears the rows it passes
    // instead of toggling them.
    QTest::mousePress(vp, Qt::RightButton, {}, RowPoint(1));
    QTest::mouseMove(vp, RowPoint(2));
    QTest::mouseMove(vp, RowPoint(3));
    QTest::mouseRelease(vp, Qt::RightButton, {}, RowPoint(3));
    EXPECT_TRUE(form->m_Selected.GetBit(1) && form->m_Selected.GetBit(2) && form->m_Selected.GetBit(3));
    EXPECT_FALSE(form->m_Selected.GetBit(4));
    QTest::mousePress(vp, Qt::RightButton, {}, RowPoint(2));
    QTest::mouseMove(vp, RowPoint(3));
    QTest::mouseMove(vp, RowPoint(4));
    QTest::mouseRelease(vp, Qt::RightButton, {}, RowPoint(4));
    EXPECT_TRUE(form->m_Selected.GetBit(1));
    EXPECT_FALSE(form->m_Selected.GetBit(2) || form->m_Selected.GetBit(3));
    EXPECT_FALSE(form->m_Selected.GetBit(4)) << "a row already clear stays clear";
    EXPECT_EQ(form->m_nDragMode, 0);
    // Keys: Ctrl+F5 does nothing; F5 alone asks for a target.
    QTest::keyClick(form->NavigatorList, Qt::Key_F5, Qt::ControlModifier);
    EXPECT_TRUE(questions.isEmpty());
    // Only the asking is checked here, so the dialog answers 2 and not the 1 with which the other
    // tests go on.
    nameResult = 2;
    QTest::keyClick(form->NavigatorList, Qt::Key_F5);
    EXPECT_EQ(questions.size(), 1);
}

TEST_F(CommanderPtyTest, TransferModeButton)
{
    Show();
    ASSERT_TRUE(sim.ok("received clear"));
    form->TFTModeBtnClick();
    // The mode changes only when the navigator's answer arrives, so the flag is waited for and not
    // read straight after the click.
    ASSERT_TRUE(Wait([&] { return form->m_bFastMode; }, ptytest::Patience));
    EXPECT_EQ(form->TFTModeBtn->text(), "TFT mode off");
    EXPECT_TRUE(form->TFTModeBtn->isEnabled());
    // No answer: disabled until 7000 ms passed.
    ASSERT_TRUE(sim.ok("files off"));
    form->TFTModeBtnClick();
    EXPECT_FALSE(form->TFTModeBtn->isEnabled());
    // Called at once, the timer slot finds too little time gone and leaves the button disabled.
    // Moving the start tick back by 7000 below stands in for the real wait.
    form->WaitForModeChangeTimer();
    EXPECT_FALSE(form->TFTModeBtn->isEnabled());
    form->m_nModeTick -= 7000;
    form->WaitForModeChangeTimer();
    EXPECT_TRUE(form->TFTModeBtn->isEnabled());
    // A short status with byte 0 = 1 makes the window ask again (the link
    // itself drops such messages; the handler gets what is dispatched).
    ASSERT_TRUE(sim.ok("received clear"));
    // A one-byte status is shorter than a full one. It goes straight to the data's dispatcher, and
    // the cleared record ensures that the 149 found next is a new question and not the one from
    // opening.
    CVorelMessage shortStatus(240, "\x01", 1);
    data->DispatchMessage(&shortStatus);
    EXPECT_EQ(sim.waitFor(149, 0), "149/0/00000000");
    // Closing in the fast mode switches back.
    ASSERT_TRUE(sim.ok("files on"));
    // The unanswered click left the fast mode on, so closing still has something to switch back;
    // the cleared record ties the 150 found to the closing.
    ASSERT_TRUE(sim.ok("received clear"));
    form->close();
    EXPECT_EQ(sim.waitFor(150, 0), "150/0/00000000");
}

TEST_F(CommanderPtyTest, CopiesFromTheNavigator)
{
    Put("sd:one.bin", "first");
    Put("sd:two.bin", "second");
    Put("sd:routes/x.bin", "x");
    Show();
    // No selection: the row last clicked; the name offered is the PC folder's.
    form->m_nMouseRow = RowOf("ONE.BIN");
    NavigatorSide();
    // Set again after the focus event, so the clicked row is known whatever the focus handling
    // did.
    form->m_nMouseRow = RowOf("ONE.BIN");
    // Operations are 0 for copy, 1 for move and 2 for delete. A copy has ended when the call
    // returns, so its file is read below without a wait.
    form->MassFilesOperation(0);
    ASSERT_EQ(questions.size(), 1);
    EXPECT_EQ(questions[0], "Copy file 'sd:ONE.BIN' to:");
    EXPECT_EQ(nameForm->NameEdit->text(), pc + "/ONE.BIN");
    EXPECT_EQ(Read(pc + "/ONE.BIN"), "first");
    EXPECT_EQ(data->GetOperationState(OP_SEND_DATA_FILE), OP_ACTION_DONE);

    // Two files and a folder selected: the two files.
    questions.clear();
    form->m_Selected.SetBit(RowOf("[ROUTES]"), true);
    form->m_Selected.SetBit(RowOf("ONE.BIN"), true);
    form->m_Selected.SetBit(RowOf("TWO.BIN"), true);
    QDir(pc).mkdir("many");
    // The answer names an existing folder, so each file goes into it under its own name.
    nameAnswer = pc + "/many";
    form->MassFilesOperation(0);
    ASSERT_EQ(questions.size(), 1);
    EXPECT_EQ(questions[0], "Copy 2 files or|and folders to:");
    EXPECT_EQ(Read(pc + "/many/ONE.BIN"), "first");
    EXPECT_EQ(Read(pc + "/many/TWO.BIN"), "second");
    EXPECT_FALSE(QFileInfo::exists(pc + "/many/ROUTES"));

    // The parent row among the selection stops everything.
    DoubleClick(RowOf("[ROUTES]"));
    questions.clear();
    boxes.boxes.clear();
    // Row 1 is "[..]" in this folder and row 2 a real file. No operation may skip the parent row
    // and go on with the rest, or even ask.
    form->m_Selected.SetBit(1, true);
    form->m_Selected.SetBit(2, true);
    for (int op : {0, 1, 2})
        form->MassFilesOperation(op);
    EXPECT_TRUE(questions.isEmpty());
    EXPECT_TRUE(boxes.boxes.isEmpty());

    // An old PC file survives a copy that fails.
    form->NavigatorRootDirBtnClick();
    ASSERT_TRUE(WaitListed());
    Write(pc + "/old.bin", "old content");
    nameAnswer = pc + "/old.bin";
    // The card goes out only after the listing, because RowOf still needs the rows. The overwrite
    // is agreed to, so the old content below proves that consent alone does not empty the file.
    ASSERT_TRUE(sim.ok("files card out"));
    boxes.Push(kestrin::IDYES);
    form->m_nMouseRow = RowOf("TWO.BIN");
    form->MassFilesOperation(0);
    EXPECT_EQ(boxes.boxes.first().text, "File '" + pc + "/old.bin' already exists. Overwrite?");
    EXPECT_EQ(Read(pc + "/old.bin"), "old content");
    EXPECT_EQ(data->GetOperationState(OP_SEND_DATA_FILE), OP_ACTION_FAILED);
}

TEST_F(CommanderPtyTest, MovesAndDeletes)
{
    Put("at:res.dat", "resources");
    Put("sd:a.bin", "a");
    Put("sd:b.bin", "b");
    Put("sd:c.bin", "c");
    Show();
    // A move from the inner memory becomes a copy.
    form->NavigatorDisksListCombo->setCurrentIndex(0);
    form->NavigatorDisksListComboChange();
    ASSERT_TRUE(WaitListed());
    NavigatorSide();
    boxes.Push(kestrin::IDYES);
    form->m_nMouseRow = RowOf("RES.DAT");
    // The yes pushed above accepts a copy in place of the move. A delete, tried next, has no such
    // way out and is simply refused.
    form->MassFilesOperation(1);
    EXPECT_EQ(boxes.boxes.first().text, "This operation not allowed for inner Navigator memory. Copy file(s)?");
    EXPECT_EQ(Read(pc + "/RES.DAT"), "resources");
    EXPECT_EQ(Read(at + "/RES.DAT"), "resources") << "the source stays";
    boxes.boxes.clear();
    form->MassFilesOperation(2);
    EXPECT_EQ(boxes.boxes.first().text, "This operation not allowed for inner Navigator memory");

    // Three deletes one after another, then one listing.
    form->NavigatorDisksListCombo->setCurrentIndex(1);
    form->NavigatorDisksListComboChange();
    ASSERT_TRUE(WaitListed());
    NavigatorSide();
    ASSERT_TRUE(sim.ok("received clear"));
    for (const char* n : {"A.BIN", "B.BIN", "C.BIN"})
        form->m_Selected.SetBit(RowOf(n), true);
    boxes.boxes.clear();
    boxes.Push(kestrin::IDOK);
    form->MassFilesOperation(2);
    EXPECT_EQ(boxes.boxes.first().text, "Delete 3 files or|and folders?");
    // Deletes are queued and each waits for the navigator's reply, so the call returns early and
    // the emptied listing marks the end.
    ASSERT_TRUE(Wait([&] { return Names() == QStringList{}; }, ptytest::Patience)) << Names().join(",").toStdString();
    EXPECT_EQ(Sent(49), (QStringList{Hex("sd:A.BIN"), Hex("sd:B.BIN"), Hex("sd:C.BIN")}));
    // Type 47 asks for a listing: one request after the whole queue, not one for each of the three
    // files.
    EXPECT_EQ(Sent(47).size(), 1);
    EXPECT_EQ(data->GetOperationState(OP_SEND_DATA_FILE), OP_ACTION_DONE);

    // A move from the PC deletes the source after the copy.
    Write(pc + "/m.bin", "moved");
    SelectPc({"m.bin"});
    nameResult = 1;
    // A null answer accepts the offered name again, here the PC file's name on the current
    // navigator disk.
    nameAnswer = QString();
    form->MassFilesOperation(1);
    EXPECT_EQ(questions.last(), "Move file '" + pc + "/m.bin' to:");
    ASSERT_TRUE(WaitListed());
    EXPECT_EQ(Read(sd + "/M.BIN"), "moved");
    EXPECT_FALSE(QFileInfo::exists(pc + "/m.bin"));
    // A move whose copy failed deletes nothing.
    Write(pc + "/k.bin", "kept");
    SelectPc({"k.bin"});
    // With the card out the copy cannot succeed, and the source may be deleted only after a copy
    // that did.
    ASSERT_TRUE(sim.ok("files card out"));
    form->MassFilesOperation(1);
    EXPECT_TRUE(QFileInfo::exists(pc + "/k.bin"));
    ASSERT_TRUE(sim.ok("files card in"));

    // A refused delete: the box, operation 12 failed, the rest of the queue dropped.
    Put("sd:r.bin", "r");
    Put("sd:s.bin", "s");
    // The read-only attribute makes the navigator refuse R.BIN, the first in the queue.
    ASSERT_TRUE(sim.ok("files attr sd:r.bin 0x21"));
    form->NavigatorRootDirBtnClick();
    ASSERT_TRUE(WaitListed());
    NavigatorSide();
    form->m_Selected.SetBit(RowOf("R.BIN"), true);
    form->m_Selected.SetBit(RowOf("S.BIN"), true);
    boxes.boxes.clear();
    boxes.Push(kestrin::IDOK);
    form->MassFilesOperation(2);
    // The first box is the question answered with OK, the second the error, which comes only with
    // the navigator's reply. Its text names S.BIN as well, though no delete was sent for it.
    ASSERT_TRUE(Wait([&] { return boxes.boxes.size() == 2; }, ptytest::Patience));
    EXPECT_EQ(boxes.boxes[1].text,
              "Impossible to delete file in Navigator :Command not allowed\nNot deleted: sd:R.BIN, sd:S.BIN");
    EXPECT_EQ(data->GetOperationState(OP_SEND_DATA_FILE), OP_ACTION_FAILED);
    EXPECT_TRUE(form->m_sDeleteQueue.isEmpty());
    EXPECT_TRUE(QFileInfo::exists(sd + "/S.BIN"));

    // No delete reply within 4000 ms.
    ASSERT_TRUE(sim.ok("files off"));
    // Drops the selection left by the failed delete, so the operation falls back to the clicked
    // row and asks about a single file.
    form->m_Selected.SetSize(0, false);
    form->m_nMouseRow = RowOf("S.BIN");
    boxes.boxes.clear();
    boxes.Push(kestrin::IDOK);
    form->MassFilesOperation(2);
    EXPECT_EQ(boxes.boxes.first().text, "Delete file 'sd:S.BIN'?");
    // Too early to give up, so no second box appears; moving the tick back by 4000 then makes the
    // same call report the missing reply.
    form->WaitForCommandTimer();
    EXPECT_EQ(boxes.boxes.size(), 1);
    form->m_nDeleteTick -= 4000;
    form->WaitForCommandTimer();
    ASSERT_EQ(boxes.boxes.size(), 2);
    EXPECT_EQ(boxes.boxes[1].text, "Navigator not respond for delete file command");
    EXPECT_EQ(data->GetOperationState(OP_SEND_DATA_FILE), OP_ACTION_FAILED);
}

TEST_F(CommanderPtyTest, CopyAndMoveRunInTheProgressWindowWhoseCancelStopsThem)
{
    TProgrammingIndicator indicator(*data);
    // Replaces the form from SetUp, which was built without a progress window.
    MakeForm(&indicator);
    Put("sd:one.bin", "first");
    Show();
    NavigatorSide();
    form->m_nMouseRow = RowOf("ONE.BIN");
    // The window closes by itself after the end.
    form->MassFilesOperation(0);
    EXPECT_EQ(Read(pc + "/ONE.BIN"), "first");
    EXPECT_EQ(indicator.Result(), 1);
    EXPECT_EQ(data->GetOperationState(OP_SEND_DATA_FILE), OP_ACTION_DONE);
    QStringList lines = indicator.ProtocolLines();
    EXPECT_TRUE(lines.contains(kestrin::Texts.Text(593) + " sd:ONE.BIN -> " + pc + "/ONE.BIN")) << lines.join("\n").toStdString();
    ASSERT_FALSE(lines.isEmpty());
    EXPECT_TRUE(lines.last().startsWith(kestrin::Texts.Text(594))) << lines.last().toStdString();

    // A move cancelled in the window keeps its source.
    Write(pc + "/big.bin", QByteArray(30000, 'b'));
    SelectPc({"big.bin"});
    bool cancelled = false;
    QTimer press;
    // Fires inside the event loop that runs while the move is under way. A position above 0 means
    // some bytes have gone, so the cancel lands in the middle of the transfer, and the flag limits
    // it to one click.
    QObject::connect(&press, &QTimer::timeout, [&] {
        if (!cancelled && indicator.isVisible() && data->m_contextFS.position > 0) {
            cancelled = true;
            indicator.CancelBtn->click();
        }
    });
    press.start(5);
    boxes.boxes.clear();
    form->MassFilesOperation(1);
    press.stop();
    // Without this check a transfer that ended before the timer fired would go unnoticed.
    EXPECT_TRUE(cancelled);
    EXPECT_FALSE(data->IsFileSendActive());
    EXPECT_EQ(indicator.Result(), 2);
    EXPECT_EQ(data->GetOperationState(OP_SEND_DATA_FILE), OP_ACTION_FAILED);
    EXPECT_EQ(Read(pc + "/big.bin"), QByteArray(30000, 'b'));
    lines = indicator.ProtocolLines();
    EXPECT_TRUE(std::any_of(lines.begin(), lines.end(), [](const QString& l) { return l.startsWith(kestrin::Texts.Text(598)); }))
        << lines.join("\n").toStdString();
    // The box may come after the operation has returned, so it is waited for.
    ASSERT_TRUE(Wait([&] { return !boxes.boxes.isEmpty(); }, ptytest::Patience));
    EXPECT_EQ(boxes.boxes[0].text, kestrin::Texts.Text(509));
    EXPECT_TRUE(WaitListed());
}

TEST_F(CommanderPtyTest, PcFilesThatMeetInOneNavigatorNameAreRefusedBeforeAnyByteMoves)
{
    // The navigator's disks ignore case: both would become one file there.
    Write(pc + "/report.txt", "lower");
    Write(pc + "/other.txt", "other");
    // Needs a PC disk that tells case apart; on one that does not, this would overwrite
    // report.txt.
    Write(pc + "/REPORT.TXT", "upper");
    Show();
    // Both rounds use the same files, which works only because a refused operation leaves them in
    // place.
    for (int operation : {1, 0}) {
        SCOPED_TRACE(operation ? "move" : "copy");
        SelectPc({"report.txt", "other.txt", "REPORT.TXT"});
        ASSERT_TRUE(sim.ok("received clear"));
        boxes.boxes.clear();
        questions.clear();
        form->MassFilesOperation(operation);
        // The name question comes first, since the target decides where the files would meet. One
        // clash stops the whole selection, so other.txt is not sent either.
        ASSERT_EQ(questions.size(), 1);
        ASSERT_EQ(boxes.boxes.size(), 1);
        EXPECT_EQ(boxes.boxes[0].text, "Files '" + pc + "/report.txt' and '" + pc
                                           + "/REPORT.TXT' go to one Navigator file. Operation impossible!");
        EXPECT_EQ(boxes.boxes[0].caption, "Attention!");
        EXPECT_TRUE(Sent(0x2A).isEmpty()) << "nothing opened on the navigator";
        EXPECT_EQ(Read(pc + "/report.txt"), "lower");
        EXPECT_EQ(Read(pc + "/REPORT.TXT"), "upper");
        EXPECT_EQ(Read(pc + "/other.txt"), "other");
        EXPECT_FALSE(QFileInfo::exists(sd + "/REPORT.TXT"));
    }
}

TEST_F(CommanderPtyTest, PcSideDeletes)
{
    // A folder with a read-only file in it goes whole; a link goes, not what it names.
    QDir(pc).mkpath("tree/sub");
    Write(pc + "/tree/sub/ro.txt", "r");
    QFile::setPermissions(pc + "/tree/sub/ro.txt", QFileDevice::ReadOwner);
    // Taking a name out of a folder needs write permission on the folder, so the delete has to
    // restore it here. The folder is locked only after its file was written.
    QFile::setPermissions(pc + "/tree/sub", QFileDevice::ReadOwner | QFileDevice::ExeOwner);
    Write(dir.filePath("target.txt"), "keep");
    ASSERT_TRUE(QFile::link(dir.filePath("target.txt"), pc + "/link.txt"));
    QDir(dir.path()).mkdir("outside");
    Write(dir.filePath("outside/inner.txt"), "keep too");
    // A delete that walked through this link would empty the folder outside the tree.
    ASSERT_TRUE(QFile::link(dir.filePath("outside"), pc + "/tree/dirlink"));
    Show();
    SelectPc({"tree", "link.txt"});
    boxes.Push(kestrin::IDOK);
    form->MassFilesOperation(2);
    EXPECT_EQ(boxes.boxes.first().text, "Delete 2 files or|and folders?");
    EXPECT_FALSE(QFileInfo::exists(pc + "/tree"));
    // isSymLink() looks at the link itself. exists() follows it and would also be false if the
    // target had gone and the link stayed.
    EXPECT_FALSE(QFileInfo(pc + "/link.txt").isSymLink());
    EXPECT_EQ(Read(dir.filePath("target.txt")), "keep");
    EXPECT_EQ(Read(dir.filePath("outside/inner.txt")), "keep too");

    // One file: the question names it once.
    Write(pc + "/one.txt", "1");
    SelectPc({"one.txt"});
    boxes.boxes.clear();
    boxes.Push(kestrin::IDOK);
    form->MassFilesOperation(2);
    EXPECT_EQ(boxes.boxes.first().text, "Delete file '" + pc + "/one.txt'?");
    EXPECT_FALSE(QFileInfo::exists(pc + "/one.txt"));
}

// Lists of names are split at line feeds: a PC name holding one would act
// on another file. Such a name is refused before anything is touched.
TEST_F(CommanderPtyTest, APcNameWithALineFeedIsRefusedBeforeAnyFileIsTouched)
{
    // This is the file a split would hit: the path of "a\nb.txt" cut at the line feed starts with
    // the path of "a".
    Write(pc + "/a", "a");
    Write(pc + "/a\nb.txt", "ab");
    Show();
    for (const int operation : {2, 0, 1}) {
        SCOPED_TRACE(testing::Message() << "operation " << operation);
        SelectPc({"a\nb.txt"});
        boxes.boxes.clear();
        // An OK lies ready, so if the name were let through, the delete would go ahead and show in
        // the reads below.
        boxes.Push(kestrin::IDOK);
        form->MassFilesOperation(operation);
        ASSERT_FALSE(boxes.boxes.isEmpty());
        EXPECT_EQ(boxes.boxes.first().text,
                  "The name of '" + pc + "/a\nb.txt' holds a line break. Operation impossible!");
        EXPECT_EQ(Read(pc + "/a"), "a");
        EXPECT_EQ(Read(pc + "/a\nb.txt"), "ab");
        // Type 42 is 0x2A, the message that opens a file on the navigator.
        EXPECT_EQ(sim.command("count 42"), "OK 0") << "nothing went to the navigator";
    }
}

TEST_F(CommanderPtyTest, ColumnsFitEnterOpensTheTypedFolderAndTheOpenErrorNamesItsCause)
{
    Put("sd:longname.bin", QByteArray(4321, 'x'));
    ASSERT_TRUE(sim.ok("files attr sd:longname.bin 0x21"));
    Show();
    // A missing name would give row 0, and the loop below would then measure the titles twice and
    // pass.
    ASSERT_GE(RowOf("LONGNAME.BIN"), 1);
    EXPECT_FALSE(form->NavigatorList->wordWrap()) << "a date on one line";
    for (int row : {0, RowOf("LONGNAME.BIN")}) {
        for (int col = 1; col < 4; ++col) {
            SCOPED_TRACE(testing::Message() << "row " << row << " column " << col);
            const QTableWidgetItem* item = form->NavigatorList->item(row, col);
            ASSERT_NE(item, nullptr);
            // Measured in the item's own font, since the titles and the entries may differ in it.
            EXPECT_GE(form->NavigatorList->columnWidth(col), QFontMetrics(item->font()).horizontalAdvance(item->text()))
                << item->text().toStdString();
        }
    }

    // Enter in the PC path field goes to the typed folder.
    ASSERT_TRUE(QDir(pc).mkpath("deep/inner"));
    form->ComputerPositionEdit->setText(pc + "/deep/inner");
    QTest::keyClick(form->ComputerPositionEdit, Qt::Key_Return);
    EXPECT_EQ(form->ComputerFolder(), pc + "/deep/inner");

    // A file that is there but has no program to open it.
    Write(pc + "/notes.odd", "n");
    // Simulates a system that cannot open the file. As notes.odd exists, the error has to blame
    // the missing application and not a missing file.
    form->openPcFile = [](const QString&) { return false; };
    SelectPc({"notes.odd"});
    boxes.boxes.clear();
    form->ViewOrEditFile(false);
    ASSERT_EQ(boxes.boxes.size(), 1);
    EXPECT_FALSE(boxes.boxes[0].text.contains("cannot find the file")) << boxes.boxes[0].text.toStdString();
    EXPECT_TRUE(boxes.boxes[0].text.contains("No application is associated")) << boxes.boxes[0].text.toStdString();
}

} // namespace
