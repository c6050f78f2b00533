// The files commander offscreen on virtual time with the sends intercepted:
// queued listings, their waits and boxes, replies the window must refuse,
// and the file name dialog.

#include "TransferTestSupport.h"
#include "tests/Patience.h"
#include "tests/link/DataTestSupport.h"

#include "library/MessagesSystem.h"
#include "library/Textsu.h"
#include "loading/FileTransfer.h"
#include "loading/ui/FileNameF.h"
#include "loading/ui/ResourceCommanderF.h"

#include <QApplication>
#include <QComboBox>
#include <QDir>
#include <QFileInfo>
#include <QFileSystemModel>
#include <QHelpEvent>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QTableWidget>
#include <QTest>
#include <QTimer>
#include <QToolButton>
#include <QTreeView>

#include <functional>
#include <map>
#include <stdexcept>

namespace {

// QApplication takes argc by reference and goes on using argc and argv for as long as it lives, so
// they stand at namespace scope instead of being locals of the suite setup.
int argc = 1;
char arg0[] = "kestrin";
char* argv[] = {arg0, nullptr};

using transfertest::DirEntry;

// One send taken by the interceptor, kept as plain values because the message is only lent to the
// interceptor while the tests look at it later. The number is what ties a queued send to the
// EV_WAITING_SENT or EV_WAITING_DROPPED event raised for it.
struct Sent {
    uint8_t type;
    QByteArray data;
    uint32_t flags;
    uint16_t number;
};

// Runs the commander against the data module of DataFixture while the test plays both the
// navigator and the user. What the commander sends lands in sent, Reply gives the navigator's
// answers, responder answers the boxes, and replaceable functions stand in for the modal windows.
// Time moves only by Advance, after which a test calls the timer handler itself.
class CommanderTest : public DataFixture {
public:
    static void SetUpTestSuite()
    {
        // A process may have only one QApplication, so it is made only if no earlier suite has
        // done so. It is never deleted, since later suites go on using it.
        if (!qApp)
            new QApplication(argc, argv);
    }
    // The order matters: the responder and the interceptor are in place before the form is built,
    // so neither a box nor a send can slip past them. The form gets data and nameForm by
    // reference, so both have to exist first.
    void SetUp() override
    {
        DataFixture::SetUp();
        OpenLine();
        scopedBoxes = std::make_unique<kestrin::ScopedResponder>(responder);
        data->SetProgrammingEngine(&engine);
        // The send is recorded whatever sendResult says, so Count tells attempts and not
        // successes: with SEND_REFUSED a delete still counts as one 0x31. The returned value is
        // what the commander sees as the outcome of its send.
        data->SendInterceptor = [this](const CVorelMessageOutcome& m, uint32_t, uint32_t flags) {
            sent.push_back({m.Type(), m.Data(), flags, m.Number()});
            return sendResult;
        };
        nameForm = std::make_unique<TFileNameForm>();
        form = std::make_unique<TResourceCommanderForm>(*data, *nameForm);
        form->runFileNameDialog = [this](TFileNameForm&) {
            ++dialogs;
            return 1;
        };
    }
    // Takes things down against the order of SetUp: the form goes before the name dialog and the
    // data module it refers to, and the engine pointer is cleared before the base fixture ends.
    void TearDown() override
    {
        form.reset();
        nameForm.reset();
        data->SetProgrammingEngine(nullptr);
        scopedBoxes.reset();
        DataFixture::TearDown();
    }
    // Plays a message from the navigator. The length is passed along because the bytes hold zeros,
    // such as the status byte of a good reply. The tests look at the result right after this
    // returns, so they rely on the message being handled within the call.
    void Reply(uint8_t type, const QByteArray& bytes)
    {
        CVorelMessage m(type, bytes.constData(), size_t(bytes.size()));
        data->DispatchMessage(&m);
    }
    // Counts from the last sent.clear() on, so a test that wants the sends of one step clears the
    // list just before it.
    int Count(uint8_t type) const
    {
        return int(std::count_if(sent.begin(), sent.end(), [&](const Sent& s) { return s.type == type; }));
    }
    // Selects these navigator rows alone and deletes them, the confirmation answered OK.
    void DeleteRows(std::initializer_list<int> rows)
    {
        // Size zero drops the earlier selection. The rows set next lie beyond that size, so SetBit
        // is relied on to grow the set.
        form->m_Selected.SetSize(0, false);
        for (int row : rows)
            form->m_Selected.SetBit(row, true);
        // MassFilesOperation is not told which list is meant; the focus decides between the
        // navigator's files and those of the PC.
        form->NavigatorList->setFocus();
        // Clearing first makes boxes[0] the confirmation and boxes[1] whatever is reported after
        // it. The answer has to be pushed before the operation starts, as the question is asked
        // inside the call.
        responder.boxes.clear();
        responder.Push(kestrin::IDOK);
        sent.clear();
        // The argument picks the operation: 0 copies, 1 moves and 2 deletes.
        form->MassFilesOperation(2);
    }

    // The progress window: each transfer is cancelled at once.
    void CancelEveryTransfer()
    {
        form->runProgressWindow = [this] {
            data->StopProgramming(QString(), PROGRESS_CANCELLED);
            return 2;
        };
    }
    // The root of "sd:" is read and holds these entries (the reply names its folder).
    void ListRoot(const QByteArray& entries)
    {
        // The request has to come first, because a listing reply that no wait is open for is
        // ignored. The reply is then a zero status byte, the folder's name closed by a zero, and
        // the entries.
        form->RequestDirectory(TResourceCommanderForm::ListSendFlags);
        Reply(0x2F, QByteArray(1, '\0') + QByteArray("sd:") + '\0' + entries);
    }

    transfertest::TransferEngine engine;
    std::unique_ptr<TFileNameForm> nameForm;
    std::unique_ptr<TResourceCommanderForm> form;
    kestrin::CScriptedResponder responder;
    std::unique_ptr<kestrin::ScopedResponder> scopedBoxes;
    std::vector<Sent> sent;
    // What the interceptor returns for each send. Showing the form already sends, so a test that
    // needs another outcome for the first listing sets this before show().
    int sendResult = SEND_SENT;
    int dialogs = 0;
};

// A queued request has not left yet, so its 5000 ms must not start running. The commander keeps
// the message's number and opens the wait only when the event for that very number says it was
// sent; a dropped event ends the request instead.
TEST_F(CommanderTest, QueuedListingWaitsForItsNumber)
{
    sendResult = SEND_QUEUED;
    form->show();
    ASSERT_EQ(Count(0x2F), 1);
    EXPECT_EQ(sent.back().flags, 0x108u);
    EXPECT_EQ(sent.back().data, QByteArray("sd:") + '\0');
    const uint16_t number = sent.back().number;
    EXPECT_EQ(form->m_nQueuedListRequest, int(number));
    EXPECT_FALSE(form->WaitForRespond.isActive());
    // A listing reply outside the wait is ignored.
    Reply(0x2F, QByteArray(1, '\0') + DirEntry(1, 0x20, "X.BIN"));
    EXPECT_EQ(form->ListingNote(), "Reading...");

    // The event is raised for every waiting message, so the number has to be compared: one higher
    // than the request's own must leave the wait closed.
    data->RaiseEvent(EV_WAITING_SENT, uint32_t(number + 1), false);
    EXPECT_FALSE(form->WaitForRespond.isActive()) << "another number";
    data->RaiseEvent(EV_WAITING_SENT, number, false);
    EXPECT_TRUE(form->WaitForRespond.isActive());
    EXPECT_EQ(form->m_nQueuedListRequest, -1);
    // No answer within 5000 ms.
    Advance(4999);
    // The handler is called by hand one millisecond early to show that it checks the time itself:
    // at 4999 ms it stays silent, and after one more, at 5000 ms, it gives up with the box.
    form->WaitForRespondTimer();
    EXPECT_TRUE(responder.boxes.isEmpty());
    Advance(1);
    form->WaitForRespondTimer();
    ASSERT_EQ(responder.boxes.size(), 1);
    EXPECT_EQ(responder.boxes[0].text, "Impossible to show Navigator resources");
    EXPECT_EQ(responder.boxes[0].caption, "Attention!");
    EXPECT_EQ(responder.boxes[0].flags, 0x30u);

    // Dropped by the data module: the same box.
    responder.boxes.clear();
    // sendResult is still SEND_QUEUED, so this request waits in the list under a new number, which
    // sent.back() holds.
    form->RequestDirectory(0x108);
    data->RaiseEvent(EV_WAITING_DROPPED, sent.back().number, false);
    ASSERT_EQ(responder.boxes.size(), 1);
    EXPECT_EQ(responder.boxes[0].text, "Impossible to show Navigator resources");

    // Quiet requests report nothing.
    responder.boxes.clear();
    // 0x10A is 0x108 with the bit of value 2 added, and with that bit set the request is quiet:
    // m_bReportErrors goes false and the same drop that gave a box above gives none.
    form->RequestDirectory(0x10A);
    EXPECT_FALSE(form->m_bReportErrors);
    data->RaiseEvent(EV_WAITING_DROPPED, sent.back().number, false);
    EXPECT_TRUE(responder.boxes.isEmpty());

    // A refused send changes nothing.
    sendResult = SEND_REFUSED;
    // Set by hand so that the check below is plain: a refused send must not leave the number of a
    // message that will never be reported as sent or dropped.
    form->m_nQueuedListRequest = -1;
    EXPECT_FALSE(form->RequestDirectory(0x108));
    EXPECT_EQ(form->m_nQueuedListRequest, -1);
}

// The listing says what it is while it holds no entry: being read, empty, or why not.
TEST_F(CommanderTest, TheListingShowsItsState)
{
    form->show();
    EXPECT_EQ(form->ListingNote(), "Reading...");
    // A lone zero byte is a successful listing with no entries, which must read differently from a
    // listing still awaited.
    Reply(0x2F, QByteArray(1, '\0'));
    EXPECT_EQ(form->ListingNote(), "The folder is empty");
    // Entries start at row 1, so an empty folder has no file kind there and operations on that row
    // find nothing to act on.
    EXPECT_EQ(form->RowKindAt(1), TResourceCommanderForm::ROW_NONE);

    form->RequestDirectory(0x10A);
    Reply(0x2F, QByteArray(1, '\0') + DirEntry(1, 0x20, "X.BIN"));
    EXPECT_EQ(form->ListingNote(), QString());
    EXPECT_EQ(form->NavigatorList->item(1, 0)->text(), "X.BIN");

    form->RequestDirectory(0x10A);
    // A status byte other than zero makes the reply an error, and nothing after it is needed. The
    // request was quiet, so the reason goes into the note in the list.
    Reply(0x2F, QByteArray(1, '\x05'));
    EXPECT_TRUE(form->ListingNote().startsWith("Navigator not get resource list: ")) << qPrintable(form->ListingNote());

    form->RequestDirectory(0x10A);
    Advance(5000);
    form->WaitForRespondTimer();
    EXPECT_EQ(form->ListingNote(), "Impossible to show Navigator resources: no answer");
    EXPECT_TRUE(responder.boxes.isEmpty()) << "a quiet request shows no box";
}

// Names come from the navigator and are joined to a PC folder, so the commander has to refuse one
// that would leave that folder or name a path inside it. The refusal must come before the name
// dialog, before a transfer starts and before anything is created.
TEST_F(CommanderTest, ListingRepliesAndNamesUnfitForThePc)
{
    form->show();
    // With SEND_SENT the wait opens as soon as the form is shown, unlike the queued case, where it
    // needs the sent event.
    ASSERT_TRUE(form->WaitForRespond.isActive());
    // Showing the form asks for the mode before the listing: the 0x95 without data is the first
    // message out.
    EXPECT_EQ(Count(0x95), 1);
    EXPECT_EQ(sent.front().type, 0x95);
    EXPECT_TRUE(sent.front().data.isEmpty());
    EXPECT_EQ(sent.front().flags, 2u);
    // A name that would climb out of the PC folder, one with a separator, a fine one.
    Reply(0x2F, QByteArray(1, '\0') + DirEntry(3, 0x20, "..") + DirEntry(3, 0x20, "A\\B") + DirEntry(3, 0x20, "OK.BIN")
                    + DirEntry(0, 0x08, "LABEL") + QByteArray(5, '\x7F'));
    // Four rows are row 0 and the three names with attribute 0x20. The entry with attribute 0x08,
    // a volume label in FAT terms, gets no row, and neither do the five stray bytes at the end,
    // which are too few for an entry.
    ASSERT_EQ(form->NavigatorList->rowCount(), 4);
    EXPECT_EQ(form->NavigatorList->item(3, 0)->text(), "OK.BIN");
    QTemporaryDir pc;
    form->SetComputerFolder(pc.path());
    for (int row : {1, 2}) {
        SCOPED_TRACE(row);
        responder.boxes.clear();
        // No row is selected here, so the row last clicked is the one copied. Setting it directly
        // saves a mouse event.
        form->m_nMouseRow = row;
        form->MassFilesOperation(0);
        ASSERT_EQ(responder.boxes.size(), 1);
        EXPECT_TRUE(responder.boxes[0].text.contains(form->NavigatorList->item(row, 0)->text()));
        EXPECT_EQ(responder.boxes[0].caption, "Attention!");
        EXPECT_EQ(responder.boxes[0].flags, 0x10u);
        // Zero dialogs shows that the name was refused up front, before the user was asked for a
        // target.
        EXPECT_EQ(dialogs, 0);
        EXPECT_FALSE(data->IsFileSendActive());
    }
    EXPECT_EQ(QDir(pc.path()).entryList(QDir::AllEntries | QDir::NoDotAndDotDot), QStringList{});

    // An empty listing's blank row: copy ends without a word.
    form->RequestDirectory(0x108);
    Reply(0x2F, QByteArray(1, '\0'));
    responder.boxes.clear();
    form->m_nMouseRow = 1;
    form->MassFilesOperation(0);
    EXPECT_TRUE(responder.boxes.isEmpty());
    EXPECT_EQ(dialogs, 0);

    // "Create folder" only shows its box.
    form->CreateFolderBtnClick();
    ASSERT_EQ(responder.boxes.size(), 1);
    EXPECT_EQ(responder.boxes[0].text, "Operation not releazed now");
    EXPECT_EQ(responder.boxes[0].caption, "Next time...");
}

// The mode can be learned from three kinds of message, and the button has to follow each of them.
// Its text names what a press will do, so the fast mode shows "TFT mode off".
TEST_F(CommanderTest, ModeFollowsRepliesAndStatus)
{
    form->show();
    // The expected mode alternates from row to row, so each reply has to bring about a change; one
    // that was ignored would leave the mode of the row before and fail. In the 0xF0 rows the
    // second byte decides: 2 is fast, 0 is normal. Their length 6 is given because the literals
    // hold zeros.
    struct Case {
        uint8_t type;
        QByteArray bytes;
        bool fast;
    } cases[] = {
        {0x95, QByteArray(1, '\2'), true},
        {0x96, QByteArray(1, '\0'), false},
        {0xF0, QByteArray("\x01\x02\0\0\0\0", 6), true},
        {0xF0, QByteArray("\x01\x00\0\0\0\0", 6), false},
    };
    for (const Case& c : cases) {
        Reply(c.type, c.bytes);
        EXPECT_EQ(form->m_bFastMode, c.fast) << int(c.type);
        EXPECT_EQ(form->TFTModeBtn->text(), c.fast ? "TFT mode off" : "TFT mode on");
        EXPECT_EQ(form->TFTModeBtn->toolTip(), c.fast ? "Set normal mode" : "Set fast transfer file mode");
    }
    sent.clear();
    // A status of one byte lacks the second byte the mode is read from, so the commander asks for
    // the mode, this time with four zero bytes as data.
    Reply(0xF0, QByteArray(1, '\1'));
    ASSERT_EQ(Count(0x95), 1);
    EXPECT_EQ(sent.back().data, QByteArray(4, '\0'));
    EXPECT_EQ(sent.back().flags, 2u);
    // Closing in the normal mode sends nothing.
    sent.clear();
    // The last row of the table left the commander in the normal mode, which this check depends
    // on.
    form->close();
    EXPECT_EQ(Count(0x96), 0);
}

// Deletion works through a queue: one 0x31 goes out, and its good reply sends the next name. Once
// a deletion has failed, by time-out or by a refused send, the queue must be empty, or a late good
// reply would set it going again and delete files the user was told were kept.
TEST_F(CommanderTest, ADeletionThatEndedTakesNoLateReply)
{
    form->show();
    Reply(0x2F, QByteArray(1, '\0') + DirEntry(1, 0x20, "A.BIN") + DirEntry(1, 0x20, "B.BIN") + DirEntry(1, 0x20, "C.BIN"));
    ASSERT_EQ(form->NavigatorList->rowCount(), 4);
    struct Case {
        const char* what;
        int sendResult;
        bool timeOut;
    } cases[] = {{"the time-out", SEND_SENT, true}, {"a send failure", SEND_REFUSED, false}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        sendResult = c.sendResult;
        DeleteRows({1, 2, 3});
        // Three names are queued but one command is out, since the next waits for the reply to
        // this one. The refused send counts as well, because the interceptor records it before
        // refusing.
        EXPECT_EQ(Count(0x31), 1);
        if (c.timeOut) {
            // A delete command is given 4000 ms, against 5000 ms for a listing.
            Advance(4000);
            form->WaitForCommandTimer();
            ASSERT_EQ(responder.boxes.size(), 2);
            EXPECT_EQ(responder.boxes[1].text, "Navigator not respond for delete file command");
        }
        EXPECT_EQ(data->GetOperationState(OP_SEND_DATA_FILE), OP_ACTION_FAILED);
        EXPECT_TRUE(form->m_sDeleteQueue.isEmpty());
        // The first command's reply comes after all: the other names stay.
        sendResult = SEND_SENT;
        sent.clear();
        Reply(0x31, QByteArray(1, '\0'));
        // Neither a further delete nor a new listing may follow the late reply, and the operation
        // stays failed.
        EXPECT_EQ(Count(0x31), 0);
        EXPECT_EQ(Count(0x2F), 0);
        EXPECT_EQ(data->GetOperationState(OP_SEND_DATA_FILE), OP_ACTION_FAILED);
    }
    // Hiding the window leaves the deletion under way: the reply still takes up the next name.
    DeleteRows({1, 2, 3});
    form->hide();
    sent.clear();
    Reply(0x31, QByteArray(1, '\0'));
    EXPECT_EQ(Count(0x31), 1);
    EXPECT_EQ(form->m_sDeleteQueue.count('\n'), 1);
}

// The first refused send ends the whole deletion, so the box has to name the files never tried as
// well. With A.BIN refused, B.BIN is listed too, both with their device in front.
TEST_F(CommanderTest, ADeleteThatCannotBeSentSaysSoInABoxNamingWhatStays)
{
    form->show();
    Reply(0x2F, QByteArray(1, '\0') + DirEntry(1, 0x20, "A.BIN") + DirEntry(1, 0x20, "B.BIN"));
    sendResult = SEND_REFUSED;
    DeleteRows({1, 2});
    ASSERT_EQ(responder.boxes.size(), 2) << "the question, then the error";
    EXPECT_EQ(responder.boxes[1].flags, unsigned(kestrin::MB_ICONERROR));
    EXPECT_TRUE(responder.boxes[1].text.contains("Not deleted: sd:A.BIN, sd:B.BIN")) << responder.boxes[1].text.toStdString();
    EXPECT_EQ(data->GetOperationState(OP_SEND_DATA_FILE), OP_ACTION_FAILED);
}

// A 0x31 reply carries only a status and no file name, so the order is the one thing that ties it
// to a command. The commander therefore has to remember that a reply is still owed for a delete
// whose wait has ended, and give the first reply to that one.
TEST_F(CommanderTest, EachNavigatorDeleteTakesItsOwnReply)
{
    form->show();
    Reply(0x2F, QByteArray(1, '\0') + DirEntry(1, 0x20, "A.BIN") + DirEntry(1, 0x20, "B.BIN")
                    + DirEntry(1, 0x20, "C.BIN") + DirEntry(1, 0x20, "D.BIN"));
    ASSERT_EQ(form->NavigatorList->rowCount(), 5);
    // Unlike DeleteRows this leaves sent and boxes alone, so that the names of several deletions
    // can be checked as one sequence.
    const auto deleteRows = [&](std::initializer_list<int> rows) {
        form->m_Selected.SetSize(0, false);
        for (int row : rows)
            form->m_Selected.SetBit(row, true);
        form->NavigatorList->setFocus();
        responder.Push(kestrin::IDOK);
        form->MassFilesOperation(2);
    };
    // The name ends at the first zero of the data. Taking them in the order sent lets the test
    // check both which files were deleted and in what order.
    const auto deletesSent = [&] {
        QStringList names;
        for (const Sent& s : sent)
            if (s.type == 0x31)
                names << QString::fromLatin1(s.data.left(s.data.indexOf('\0')));
        return names;
    };

    // A's reply comes after its wait ended, while B's is awaited; B is refused.
    deleteRows({1});
    Advance(4000);
    form->WaitForCommandTimer();
    // B is asked for right after A's wait ended and goes out at once, with A's reply still owed.
    // Two commands are now unanswered.
    deleteRows({2});
    ASSERT_EQ(deletesSent(), QStringList({"sd:A.BIN", "sd:B.BIN"}));
    responder.boxes.clear();
    sent.clear();
    // This first reply belongs to A. Taken for B's, it would mark B as deleted and read the folder
    // again, and B's refusal coming next would find nobody waiting.
    Reply(0x31, QByteArray(1, '\0'));
    EXPECT_EQ(Count(0x2F), 0) << "B's delete counted done on A's reply";
    EXPECT_NE(data->GetOperationState(OP_SEND_DATA_FILE), OP_ACTION_DONE);
    Reply(0x31, QByteArray(1, '\x09'));
    ASSERT_EQ(responder.boxes.size(), 1) << "B's refusal went unseen";
    // The status byte of the reply is the number of the error text, so 9 must show the text
    // FileTransferErrorText gives for 9.
    EXPECT_TRUE(responder.boxes[0].text.contains(FileTransferErrorText(9))) << responder.boxes[0].text.toStdString();
    EXPECT_EQ(data->GetOperationState(OP_SEND_DATA_FILE), OP_ACTION_FAILED);

    // A delete asked while others are under way waits its turn.
    sent.clear();
    deleteRows({1, 2, 3});
    deleteRows({4});
    // 1500 ms is well inside the 4000 ms wait, so the replies that follow still find the deletion
    // alive.
    Advance(1500);
    // Each good reply sends the next name, so four replies carry the deletion through A, B, C and
    // then D, which was asked for while the first three were under way.
    for (int i = 0; i < 4; ++i)
        Reply(0x31, QByteArray(1, '\0'));
    EXPECT_EQ(deletesSent(), QStringList({"sd:A.BIN", "sd:B.BIN", "sd:C.BIN", "sd:D.BIN"}));
    // The folder is read again once, after the last name, and not after each file.
    EXPECT_EQ(Count(0x2F), 1);
    EXPECT_EQ(data->GetOperationState(OP_SEND_DATA_FILE), OP_ACTION_DONE);
}

// The other side of owing a reply: if A's never comes, B must not wait for it for good, nor may
// B's own reply be taken for A's. When a long time has passed, the commander first sends a mode
// request. Answers come in order, so once it is answered, a delete reply still missing will not
// come.
TEST_F(CommanderTest, ADeleteWhoseReplyNeverCameHoldsUpNoLaterDelete)
{
    // A's command never reached the navigator; long after its wait the
    // user deletes B, and the navigator answers it.
    form->show();
    Reply(0x2F, QByteArray(1, '\0') + DirEntry(1, 0x20, "A.BIN") + DirEntry(1, 0x20, "B.BIN"));
    ASSERT_EQ(form->NavigatorList->rowCount(), 3);
    DeleteRows({1});
    Advance(4000);
    form->WaitForCommandTimer();
    ASSERT_EQ(responder.boxes.size(), 2);
    Advance(60000);
    // This clears sent, so the 0x95 counted below comes from the deletion and not from showing the
    // form.
    DeleteRows({2});
    // The mode request that tells A's reply is not coming any more is answered.
    ASSERT_EQ(Count(0x95), 1);
    Reply(0x95, QByteArray(1, '\0'));
    ASSERT_EQ(Count(0x31), 1);
    Reply(0x31, QByteArray(1, '\0'));
    Advance(4000);
    // Plays the timer running out after B was answered. If the reply had been credited to A, this
    // is where B would be reported as unanswered.
    if (form->WaitForCommand.isActive())
        form->WaitForCommandTimer();
    EXPECT_EQ(responder.boxes.size(), 1) << "a delete the navigator did was told as failed";
    EXPECT_EQ(data->GetOperationState(OP_SEND_DATA_FILE), OP_ACTION_DONE);
    EXPECT_EQ(Count(0x2F), 1) << "the folder was not read again after the delete";
}

TEST_F(CommanderTest, ADeleteReplyFarLateIsNeverTakenForTheNextDelete)
{
    // A's reply comes long after its wait, while B's is awaited; B is refused.
    form->show();
    Reply(0x2F, QByteArray(1, '\0') + DirEntry(1, 0x20, "A.BIN") + DirEntry(1, 0x20, "B.BIN"));
    // Answers the mode request sent by the show, so that the next 0x95 answer can only belong to
    // the deletion's own request.
    Reply(0x95, QByteArray(1, '\0'));
    DeleteRows({1});
    Advance(4000);
    form->WaitForCommandTimer();
    Advance(20000);
    DeleteRows({2});
    // Before B goes, a request answered behind A's reply: its answer tells A's is not coming.
    const auto deletes = [&] { return Count(0x31); };
    EXPECT_EQ(deletes(), 0);
    ASSERT_EQ(Count(0x95), 1);
    responder.boxes.clear();
    // A's reply arrives while B is still held back behind the mode request. It must settle A
    // alone: B has not been sent, so the folder is not read again and nothing counts as done.
    Reply(0x31, QByteArray(1, '\0'));
    EXPECT_EQ(Count(0x2F), 0) << "A's late reply taken for B's delete";
    Reply(0x95, QByteArray(1, '\0'));
    ASSERT_EQ(deletes(), 1) << "B goes once A's reply is known to be in";
    Reply(0x31, QByteArray(1, '\x09'));
    ASSERT_EQ(responder.boxes.size(), 1) << "B's refusal went unseen";
    EXPECT_TRUE(responder.boxes[0].text.contains(FileTransferErrorText(9))) << responder.boxes[0].text.toStdString();
    EXPECT_EQ(data->GetOperationState(OP_SEND_DATA_FILE), OP_ACTION_FAILED);

    // A navigator that answers nothing there ends the delete as unanswered.
    DeleteRows({1});
    Advance(4000);
    form->WaitForCommandTimer();
    Advance(20000);
    DeleteRows({2});
    EXPECT_EQ(Count(0x31), 0);
    responder.boxes.clear();
    Advance(4000);
    // The mode request has the same 4000 ms limit as a delete. With no answer to it B is never
    // sent, and the user gets the same text as for a delete that went unanswered.
    form->WaitForCommandTimer();
    ASSERT_EQ(responder.boxes.size(), 1);
    EXPECT_EQ(responder.boxes[0].text, "Navigator not respond for delete file command");
    EXPECT_TRUE(form->m_sDeleteQueue.isEmpty());
}

// An exception thrown while a message is handled must stop at the dispatcher: it is shown in a box
// with the message's text, and the next message is handled as usual. Both a std::exception, whose
// text is shown, and a thrown int, which has none, are tried.
TEST_F(CommanderTest, AnExceptionInTheHandlerIsReportedAndTheNextMessageServed)
{
    form->show();
    Reply(0x2F, QByteArray(1, '\0') + DirEntry(1, 0x20, "A.BIN"));
    struct Case {
        const char* what;
        std::function<void()> raise;
        std::function<QString(const QString& message)> text;
    } cases[] = {
        {"std::exception", [] { throw std::runtime_error("boom"); },
         [](const QString& m) { return kestrin::Texts.Format(48, m, QStringLiteral("boom")); }},
        {"anything else", [] { throw 5; }, [](const QString& m) { return kestrin::Texts.Format(49, m); }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        form->m_nMouseRow = 1;
        form->NavigatorList->setFocus();
        responder.Push(kestrin::IDOK);
        form->MassFilesOperation(2);
        ASSERT_TRUE(form->WaitForCommand.isActive());
        // The refusal's box throws out of the handler.
        responder.boxes.clear();
        // Throws from inside the box, in the middle of the handler. Only the refusal's box throws;
        // the report that follows would otherwise throw again and escape the dispatcher.
        responder.onBox = [&](const kestrin::CScriptedResponder::Box& box) {
            if (box.text.startsWith("Impossible to delete"))
                c.raise();
        };
        // Built here and not by Reply, because the expected report contains the text of this very
        // message.
        CVorelMessage refused(0x31, "\x05", 1);
        data->DispatchMessage(&refused);
        responder.onBox = nullptr;
        ASSERT_EQ(responder.boxes.size(), 2);
        EXPECT_EQ(responder.boxes[1].text, c.text(refused.ToText()));
        Reply(0x95, QByteArray(1, '\2'));
        EXPECT_TRUE(form->m_bFastMode) << "the next message is served";
        // Back to the normal mode, so that in the next round the change to fast proves again that
        // the message was served.
        Reply(0x95, QByteArray(1, '\0'));
    }
}

TEST_F(CommanderTest, ASingleCopyCreatesItsPcFileBeforeTheTransfer)
{
    form->show();
    Reply(0x2F, QByteArray(1, '\0') + DirEntry(5, 0x20, "NEW.BIN"));
    QTemporaryDir pc;
    const QString target = pc.filePath("NEW.BIN");
    form->runFileNameDialog = [&](TFileNameForm& f) {
        f.NameEdit->setText(target);
        return 1;
    };
    bool existed = false;
    form->runProgressWindow = [&] {
        // Looked up while the progress window is up, because a copy that is then cancelled may
        // take away the file it made, and a check afterwards would tell nothing.
        existed = QFileInfo::exists(target);
        data->StopProgramming(QString(), PROGRESS_CANCELLED);
        return 2;
    };
    form->m_nMouseRow = 1;
    form->NavigatorList->setFocus();
    form->MassFilesOperation(0);
    EXPECT_EQ(Count(0x2A), 1) << "the transfer started";
    EXPECT_TRUE(existed);
    EXPECT_EQ(data->GetOperationState(OP_SEND_DATA_FILE), OP_ACTION_FAILED);
}

// The target dialog takes free text, so the user may type a navigator name where a PC path is due.
// Taken as a PC file, it would be copied to an odd place and the source then deleted as moved.
// Another device and other letter case are tried too.
TEST_F(CommanderTest, AMoveToANavigatorNameNeitherDeletesTheFileNorMakesAPcFile)
{
    QTemporaryDir pc;
    form->show();
    form->SetComputerFolder(pc.path());
    for (const char* typed : {"sd:RENAMED.TXT", "at:RENAMED.TXT", "SD:renamed.txt"}) {
        SCOPED_TRACE(typed);
        Reply(0x2F, QByteArray(1, '\0') + DirEntry(34, 0x20, "NOTES.TXT"));
        form->runFileNameDialog = [&](TFileNameForm& f) {
            f.NameEdit->setText(QString::fromLatin1(typed));
            return 1;
        };
        // Reports a finished transfer, so that a move wrongly started would go on to delete its
        // source and be caught by the 0x31 count.
        form->runProgressWindow = [&] {
            data->StopProgramming(QString(), PROGRESS_DONE);
            return 1;
        };
        sent.clear();
        responder.boxes.clear();
        form->m_nMouseRow = 1;
        form->NavigatorList->setFocus();
        form->MassFilesOperation(1);
        EXPECT_EQ(Count(0x31), 0) << "the navigator's file deleted";
        EXPECT_EQ(Count(0x2A), 0) << "sent to the PC";
        EXPECT_TRUE(QDir(pc.path()).entryList(QDir::Files).isEmpty());
        ASSERT_EQ(responder.boxes.size(), 1);
    }
}

// A bare name typed as the target is a name in the PC folder on show, not
// in the program's working folder.
TEST_F(CommanderTest, ARelativeTargetIsTakenInThePcFolderOnShow)
{
    QTemporaryDir pc;
    form->SetComputerFolder(pc.path());
    form->show();
    Reply(0x2F, QByteArray(1, '\0') + DirEntry(5, 0x20, "TWO.BIN"));
    form->runFileNameDialog = [&](TFileNameForm& f) {
        f.NameEdit->setText("renamed.bin");
        return 1;
    };
    QString pcName;
    form->runProgressWindow = [&] {
        // Read while the transfer is under way, when the context holds the name the bytes would be
        // written to.
        pcName = data->m_contextFS.pcName;
        data->StopProgramming(QString(), PROGRESS_CANCELLED);
        return 2;
    };
    form->m_nMouseRow = 1;
    form->NavigatorList->setFocus();
    form->MassFilesOperation(1);
    EXPECT_EQ(pcName, QDir(pc.path()).filePath("renamed.bin"));
    // A relative path given to QFileInfo is looked up in the program's working folder, which is
    // where the file must not turn up.
    EXPECT_FALSE(QFileInfo::exists("renamed.bin"));
}

// Replies on "sd:" name the folder they list, which lets the commander tell a late one from the
// one awaited. The late listing must neither be shown nor end the wait.
TEST_F(CommanderTest, ALateListingOfAnotherFolderLeavesTheWaitForTheFolderOnShow)
{
    form->show();
    Reply(0x2F, QByteArray(1, '\0') + QByteArray("sd:") + '\0' + DirEntry(0, 0x10, "ROUTES"));
    form->NavigatorPositionEdit->setText("ROUTES");
    form->RequestDirectory(TResourceCommanderForm::ListSendFlags);
    // Back to the root before the folder's listing came.
    form->NavigatorRootDirBtnClick();
    // Two requests are open, for ROUTES and then for the root, and this answers the first. It
    // names "sd:ROUTES" while "sd:" is on show.
    Reply(0x2F, QByteArray(1, '\0') + QByteArray("sd:ROUTES") + '\0' + DirEntry(9, 0x20, "DAY.EVT"));
    EXPECT_TRUE(form->WaitForRespond.isActive());
    EXPECT_EQ(form->ListingNote(), "Reading...");
    Reply(0x2F, QByteArray(1, '\0') + QByteArray("sd:") + '\0' + DirEntry(0, 0x10, "ROUTES"));
    EXPECT_EQ(form->ListingNote(), QString());
    // Entries with attribute 0x10 are folders and are shown in brackets.
    EXPECT_EQ(form->NavigatorList->item(1, 0)->text(), "[ROUTES]");
}

// Replies of "rs:" and error replies name no folder: such a reply is the
// folder on show only when it answers the last listing asked for.
TEST_F(CommanderTest, AReplyNamingNoFolderIsTakenOnlyForTheLastListingAskedFor)
{
    // The two kinds of reply that cannot be matched by name. Here the commander has to go by the
    // count of requests still open: with two out, the first nameless reply answers the folder
    // already left, and the second the one on show.
    struct Case {
        const char* what;
        int disk;
        QByteArray root; // the start of the root's listing
        QByteArray late; // the reply to the folder left
    } cases[] = {
        {"an rs: listing", 2, QByteArray(1, '\0'), QByteArray(1, '\0') + DirEntry(7, 0x20, "INNER.TXT")},
        {"an error", 1, QByteArray(1, '\0') + QByteArray("sd:") + '\0', QByteArray(1, '\x03')},
    };
    form->show();
    Reply(0x2F, QByteArray(1, '\0'));
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // The list of devices has "at:" at 0, "sd:" at 1 and "rs:" at 2. The change handler is
        // called directly after the index is set.
        form->NavigatorDisksListCombo->setCurrentIndex(c.disk);
        form->NavigatorDisksListComboChange();
        Reply(0x2F, c.root + DirEntry(0, 0x10, "SLOW"));
        ASSERT_EQ(form->ListingNote(), QString());
        form->NavigatorPositionEdit->setText("SLOW");
        form->RequestDirectory(TResourceCommanderForm::ListSendFlags);
        form->NavigatorRootDirBtnClick();
        responder.boxes.clear();
        Reply(0x2F, c.late);
        EXPECT_TRUE(form->WaitForRespond.isActive());
        EXPECT_EQ(form->ListingNote(), "Reading...");
        Reply(0x2F, c.root + DirEntry(0, 0x10, "SLOW") + DirEntry(3, 0x20, "TOP.TXT"));
        EXPECT_EQ(form->ListingNote(), QString());
        ASSERT_GE(form->NavigatorList->rowCount(), 3);
        EXPECT_EQ(form->NavigatorList->item(1, 0)->text(), "[SLOW]");
        EXPECT_EQ(form->NavigatorList->item(2, 0)->text(), "TOP.TXT");
        // The late error concerns a folder the user has left, so it must not bring up a box
        // either.
        EXPECT_TRUE(responder.boxes.isEmpty()) << responder.boxes.value(0).text.toStdString();
    }
}

// The count of open requests has to survive a time-out. If the unanswered "rs:" listing were
// forgotten when its wait ended, its late reply, which names no folder, would pass for the answer
// to "at:".
TEST_F(CommanderTest, AListingAnsweredAfterItsWaitIsNotShownAsTheNextFolder)
{
    const QByteArray atRoot = QByteArray(1, '\0') + QByteArray("at:") + '\0';
    struct Case {
        const char* what;
        int nextSend; // how the listing of "at:" goes out
    } cases[] = {{"sent at once", SEND_SENT}, {"kept in the waiting list", SEND_QUEUED}};
    form->show();
    Reply(0x2F, QByteArray(1, '\0'));
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // The "rs:" root is asked for and not answered in time.
        form->NavigatorDisksListCombo->setCurrentIndex(2);
        form->NavigatorDisksListComboChange();
        Advance(5000);
        form->WaitForRespondTimer();
        ASSERT_FALSE(form->WaitForRespond.isActive());
        responder.boxes.clear();
        // The user goes to "at:"; the "rs:" listing comes, then the one asked for.
        sendResult = c.nextSend;
        form->NavigatorDisksListCombo->setCurrentIndex(0);
        form->NavigatorDisksListComboChange();
        Reply(0x2F, QByteArray(1, '\0') + DirEntry(7, 0x20, "INNER.TXT"));
        ASSERT_GE(form->NavigatorList->rowCount(), 2);
        EXPECT_NE(form->NavigatorList->item(1, 0)->text(), "INNER.TXT") << "the rs: listing shown under at:";
        EXPECT_EQ(sent.back().data, QByteArray("at:") + '\0');
        // Only 100 ms of the new wait have passed, so calling the handler must not end it, and the
        // note still says the folder is being read.
        Advance(100);
        if (form->WaitForRespond.isActive())
            form->WaitForRespondTimer();
        EXPECT_EQ(form->ListingNote(), "Reading...");
        // A queued request starts its wait only with this event. Without it the listing that
        // follows would come outside a wait.
        if (c.nextSend == SEND_QUEUED)
            data->RaiseEvent(EV_WAITING_SENT, sent.back().number, false);
        Reply(0x2F, atRoot + DirEntry(5, 0x20, "ATFILE.TXT"));
        ASSERT_GE(form->NavigatorList->rowCount(), 2);
        EXPECT_EQ(form->NavigatorList->item(1, 0)->text(), "ATFILE.TXT");
        EXPECT_EQ(form->ListingNote(), QString());
        EXPECT_TRUE(responder.boxes.isEmpty()) << responder.boxes.value(0).text.toStdString();
        // The next round needs its "rs:" request sent at once again, so that it has a wait to run
        // out.
        sendResult = SEND_SENT;
    }
}

TEST_F(CommanderTest, APcDeleteTakesOnlyTheItemsSelectedInTheFolderOnShow)
{
    QDir pc(dir.path());
    ASSERT_TRUE(pc.mkpath("A") && pc.mkpath("B"));
    for (const char* name : {"A/a1.txt", "A/a2.txt", "B/b1.txt", "B/b2.txt"}) {
        QFile f(pc.filePath(name));
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    }
    form->show();
    // The model is the file system model the form put into its PC list, so the cast is sound; it
    // is needed to look up items by path.
    auto* model = static_cast<QFileSystemModel*>(form->ComputerList->model());
    const auto select = [&](const char* folder, QStringList names) {
        form->SetComputerFolder(pc.filePath(folder));
        // QFileSystemModel reads folders in the background in real time, which the virtual clock
        // does not move, so the test has to let the event loop run until both files are there.
        ASSERT_TRUE(QTest::qWaitFor([&] { return model->rowCount(form->ComputerList->rootIndex()) >= 2; },
                                    kestrin::test::Patience));
        for (const QString& n : names) {
            const QModelIndex i = model->index(pc.filePath(QString::fromLatin1(folder) + "/" + n));
            ASSERT_TRUE(i.isValid());
            // Select without Clear adds to what is selected, so the items of A stay in the
            // selection model after B is shown. That is the state the deletion has to cope with.
            form->ComputerList->selectionModel()->setCurrentIndex(i, QItemSelectionModel::Select | QItemSelectionModel::Rows);
        }
    };
    // A failed ASSERT inside the lambda only leaves the lambda, so this macro is needed to stop
    // the test as well.
    ASSERT_NO_FATAL_FAILURE(select("A", {"a1.txt", "a2.txt"}));
    ASSERT_NO_FATAL_FAILURE(select("B", {"b1.txt", "b2.txt"}));
    form->ComputerList->setFocus();
    // setFocus alone gives no focus event while the window is not active, as can happen offscreen,
    // so the event is sent by hand.
    QFocusEvent focus(QEvent::FocusIn);
    QApplication::sendEvent(form->ComputerList, &focus);
    responder.boxes.clear();
    responder.Push(kestrin::IDOK);
    form->MassFilesOperation(2);
    ASSERT_FALSE(responder.boxes.isEmpty());
    // Two and not four: the question already has to leave out the items of A.
    EXPECT_TRUE(responder.boxes[0].text.startsWith("Delete 2 files")) << responder.boxes[0].text.toStdString();
    EXPECT_TRUE(QFile::exists(pc.filePath("A/a1.txt")));
    EXPECT_TRUE(QFile::exists(pc.filePath("A/a2.txt")));
    EXPECT_FALSE(QFile::exists(pc.filePath("B/b1.txt")));
    EXPECT_FALSE(QFile::exists(pc.filePath("B/b2.txt")));
}

// Spaces at the ends are part of a file name. Each name to delete has a twin without its space, so
// code that trimmed the list would remove the twins, the very files that must be left.
TEST_F(CommanderTest, PcNamesAreDeletedExactlyAsSelected)
{
    QTemporaryDir pc;
    for (const char* name : {"a.txt", "a.txt ", " b.txt", "b.txt"}) {
        QFile f(pc.filePath(name));
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    }
    form->DeleteSources(QString(), pc.filePath("a.txt ") + "\n" + pc.filePath(" b.txt"), false);
    EXPECT_EQ(QDir(pc.path()).entryList(QDir::Files, QDir::Name), (QStringList{"a.txt", "b.txt"}));
    EXPECT_TRUE(responder.boxes.isEmpty());
}

// The target is created before the transfer, so a failed copy has to clear it away, but only if it
// was not there before. An old file must keep its bytes, which also means it may not be emptied
// before the transfer succeeds.
TEST_F(CommanderTest, AFailedCopyFromTheNavigatorRemovesOnlyATargetItMade)
{
    form->show();
    Reply(0x2F, QByteArray(1, '\0') + DirEntry(5, 0x20, "NEW.BIN"));
    QTemporaryDir pc;
    struct Case {
        const char* what;
        QByteArray old; // empty: no file there before
    } cases[] = {{"a new file", {}}, {"an old file", "old bytes"}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const QString target = pc.filePath("NEW.BIN");
        // The second round needs a file of its own making, not one left by the first.
        QFile::remove(target);
        if (!c.old.isEmpty()) {
            QFile f(target);
            ASSERT_TRUE(f.open(QIODevice::WriteOnly));
            f.write(c.old);
            // Answers the question whether to overwrite, which only an existing target brings up.
            responder.Push(kestrin::IDYES);
        }
        form->runFileNameDialog = [&](TFileNameForm& f) {
            f.NameEdit->setText(target);
            return 1;
        };
        // The card is out.
        form->runProgressWindow = [&] {
            data->StopProgramming(FileTransferErrorText(10), PROGRESS_ERROR);
            return 2;
        };
        form->m_nMouseRow = 1;
        form->NavigatorList->setFocus();
        form->MassFilesOperation(0);
        if (c.old.isEmpty()) {
            EXPECT_FALSE(QFileInfo::exists(target));
        } else {
            QFile f(target);
            ASSERT_TRUE(f.open(QIODevice::ReadOnly));
            EXPECT_EQ(f.readAll(), c.old);
        }
    }
}

// The navigator on the line changes (another cable, a restart): what the
// commander listed of the one before is neither shown nor acted on, and the
// folder is read again from the navigator now on the line.
TEST_F(CommanderTest, AnEndedSessionsListingIsNeitherShownNorActedOn)
{
    QTemporaryDir pc;
    form->SetComputerFolder(pc.path());
    QStringList opened;
    // Records the device name instead of opening an editor, so that view and edit can be checked
    // for doing nothing.
    form->openNavigatorFile = [&](const QString& device, bool) { opened << device; };
    // Should one of the actions start a transfer after all, it is ended at once and the test fails
    // on its counts instead of hanging in a window.
    CancelEveryTransfer();
    struct Case {
        const char* what;
        bool selectRows; // or the row clicked
        std::function<void(CommanderTest&)> act;
    } cases[] = {
        {"delete of the clicked row", false, [](CommanderTest& t) { t.responder.Push(kestrin::IDOK); t.form->MassFilesOperation(2); }},
        {"delete of the selected rows", true, [](CommanderTest& t) { t.responder.Push(kestrin::IDOK); t.form->MassFilesOperation(2); }},
        {"copy of the clicked row", false, [](CommanderTest& t) { t.form->MassFilesOperation(0); }},
        {"move of the selected rows", true, [](CommanderTest& t) { t.form->MassFilesOperation(1); }},
        {"view", false, [](CommanderTest& t) { t.form->ViewOrEditFile(false); }},
        {"edit", false, [](CommanderTest& t) { t.form->ViewOrEditFile(true); }},
    };
    form->show();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        ListRoot(DirEntry(1, 0x20, "A.BIN") + DirEntry(1, 0x20, "B.BIN"));
        ASSERT_EQ(form->RowKindAt(1), TResourceCommanderForm::ROW_FILE);
        form->NavigatorList->setFocus();
        form->m_nMouseRow = 1;
        if (c.selectRows) {
            form->m_Selected.SetBit(1, true);
            form->m_Selected.SetBit(2, true);
        }
        // Taken before the session ends, to stamp the late listing below as coming from the
        // navigator that is gone.
        const uint32_t ended = data->NavigatorSession();
        sent.clear();
        data->EndNavigatorSession();
        Deliver();
        EXPECT_EQ(Count(0x2F), 1) << "the folder is not read from the navigator now on the line";
        for (int row = 1; row < form->NavigatorList->rowCount(); ++row) {
            EXPECT_NE(form->RowKindAt(row), TResourceCommanderForm::ROW_FILE) << "row " << row;
            EXPECT_FALSE(form->m_Selected.GetBit(row)) << "row " << row;
        }
        // The ended navigator's answer to a listing asked before comes late.
        const QByteArray lateBytes = QByteArray(1, '\0') + DirEntry(1, 0x20, "A.BIN") + DirEntry(1, 0x20, "B.BIN");
        // Built by hand because Reply sets no session. With the old number on it the message has
        // to be refused, although a listing is awaited at this moment.
        CVorelMessage stale(0x2F, lateBytes.constData(), size_t(lateBytes.size()));
        stale.SetSession(ended);
        data->DispatchMessage(&stale);
        EXPECT_NE(form->RowKindAt(1), TResourceCommanderForm::ROW_FILE) << "the ended navigator's listing shown";
        responder.boxes.clear();
        dialogs = 0;
        sent.clear();
        opened.clear();
        form->NavigatorList->setFocus();
        c.act(*this);
        EXPECT_EQ(Count(0x31), 0);
        EXPECT_FALSE(data->IsFileSendActive());
        EXPECT_EQ(Count(0x2A), 0);
        EXPECT_TRUE(opened.isEmpty());
        // When nothing is left to delete no question is asked, so the pushed OK is still there and
        // would answer some later box.
        responder.answers.clear();
        // The navigator now on the line answers: its own files are shown.
        Reply(0x2F, QByteArray(1, '\0') + DirEntry(0, 0x10, "LOGS") + DirEntry(9, 0x20, "NOTES.TXT"));
        ASSERT_GE(form->NavigatorList->rowCount(), 3);
        EXPECT_EQ(form->NavigatorList->item(1, 0)->text(), "[LOGS]");
        EXPECT_EQ(form->NavigatorList->item(2, 0)->text(), "NOTES.TXT");
        form->m_Selected.SetSize(0, false);
    }
    // Closed when the session ends: shown again, it reads the folder anew and
    // shows nothing of the one before meanwhile.
    Reply(0x2F, QByteArray(1, '\0') + DirEntry(1, 0x20, "A.BIN"));
    form->hide();
    data->EndNavigatorSession();
    Deliver();
    EXPECT_NE(form->RowKindAt(1), TResourceCommanderForm::ROW_FILE);
    sent.clear();
    // The listing was dropped while the form was hidden, so showing it has to send a fresh
    // request.
    form->show();
    EXPECT_EQ(Count(0x2F), 1);
}

// A question open when the navigator changes: its answer acts on nothing.
TEST_F(CommanderTest, AQuestionAnsweredAfterTheSessionEndedSendsNothing)
{
    QTemporaryDir pc;
    form->SetComputerFolder(pc.path());
    form->show();
    struct Case {
        const char* what;
        int operation;
    } cases[] = {{"the delete question", 2}, {"the target dialog of a copy", 0}};
    CancelEveryTransfer();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        ListRoot(DirEntry(1, 0x20, "A.BIN"));
        ASSERT_EQ(form->RowKindAt(1), TResourceCommanderForm::ROW_FILE);
        form->NavigatorList->setFocus();
        form->m_nMouseRow = 1;
        // The session ends while the question is open, and no Deliver comes before the answer. The
        // operation therefore has to look at the session again after each modal window instead of
        // trusting what it gathered before.
        responder.onBox = [&](const kestrin::CScriptedResponder::Box&) { data->EndNavigatorSession(); };
        form->runFileNameDialog = [&](TFileNameForm&) {
            data->EndNavigatorSession();
            return 1;
        };
        responder.Push(kestrin::IDOK);
        sent.clear();
        form->MassFilesOperation(c.operation);
        responder.onBox = nullptr;
        // The copy asks through the dialog and leaves the pushed answer unused; it must not reach
        // the next round.
        responder.answers.clear();
        EXPECT_EQ(Count(0x31), 0);
        EXPECT_FALSE(data->IsFileSendActive());
        EXPECT_FALSE(QFileInfo::exists(pc.filePath("A.BIN")));
    }
}

// A move's copy is done and its window still up when the navigator changes:
// the sources are another navigator's names now, and nothing is deleted.
TEST_F(CommanderTest, AMoveWhoseSessionEndedBeforeItsWindowClosedDeletesNothing)
{
    QTemporaryDir pc;
    form->SetComputerFolder(pc.path());
    form->show();
    // The first row is the counterpart: with the same navigator the move does delete both sources,
    // which shows that the zero in the second row comes from the change of session.
    struct Case {
        const char* what;
        bool sessionEnds;
    } cases[] = {{"the same navigator", false}, {"another navigator by then", true}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        ListRoot(DirEntry(1, 0x20, "A.BIN") + DirEntry(1, 0x20, "B.BIN"));
        ASSERT_EQ(form->RowKindAt(2), TResourceCommanderForm::ROW_FILE);
        form->m_Selected.SetBit(1, true);
        form->m_Selected.SetBit(2, true);
        form->NavigatorList->setFocus();
        form->runFileNameDialog = [&](TFileNameForm& f) {
            f.NameEdit->setText(pc.path());
            return 1;
        };
        form->runProgressWindow = [&] {
            // The order is the point: the copy ends as done first, and only then does the session
            // end, before the window returns to the commander.
            data->StopProgramming(QString(), PROGRESS_DONE);
            if (c.sessionEnds)
                data->EndNavigatorSession();
            return 1;
        };
        responder.boxes.clear();
        sent.clear();
        form->MassFilesOperation(1);
        if (!c.sessionEnds) {
            ASSERT_EQ(Count(0x31), 1);
            Reply(0x31, QByteArray(1, '\0'));
            Reply(0x31, QByteArray(1, '\0'));
            EXPECT_EQ(Count(0x31), 2);
            continue;
        }
        EXPECT_EQ(Count(0x31), 0) << "the next navigator's files deleted";
        // A delete reply coming in now must not set off a queue left over from the move.
        Reply(0x31, QByteArray(1, '\0'));
        EXPECT_EQ(Count(0x31), 0);
        ASSERT_EQ(responder.boxes.size(), 1) << "the user was not told the move was a copy";
        EXPECT_TRUE(responder.boxes[0].text.contains("copy", Qt::CaseInsensitive)) << responder.boxes[0].text.toStdString();
    }
}

// The navigator's tree is being fetched (or any other file transfer runs):
// a copy or move says why it does not start.
TEST_F(CommanderTest, ACopyAskedWhileAnotherTransferRunsSaysWhy)
{
    QTemporaryDir pc;
    QFile file(pc.filePath("up.txt"));
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.write("up");
    file.close();
    form->SetComputerFolder(pc.path());
    form->show();
    Reply(0x2F, QByteArray(1, '\0') + DirEntry(5, 0x20, "NEW.BIN"));
    transfertest::Progress other;
    // A transfer started past the commander, straight on the data module, which keeps the only
    // transfer slot taken for the whole test.
    ASSERT_TRUE(data->SendFileToNavigator("rs:kw/ptree.qlz", QString(), 0, other.Callback(), 0));
    ASSERT_TRUE(data->IsFileSendActive());
    auto* model = static_cast<QFileSystemModel*>(form->ComputerList->model());
    ASSERT_TRUE(QTest::qWaitFor([&] { return model->index(pc.filePath("up.txt")).isValid(); }, kestrin::test::Patience));
    CancelEveryTransfer();
    struct Case {
        const char* what;
        int operation;
        bool fromNavigator;
    } cases[] = {{"a copy to the PC", 0, true}, {"a move to the PC", 1, true}, {"a copy to the navigator", 0, false}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        if (c.fromNavigator) {
            form->m_nMouseRow = 1;
            form->NavigatorList->setFocus();
        } else {
            form->ComputerList->setCurrentIndex(model->index(pc.filePath("up.txt")));
            form->ComputerList->setFocus();
            QFocusEvent focus(QEvent::FocusIn);
            QApplication::sendEvent(form->ComputerList, &focus);
        }
        responder.boxes.clear();
        sent.clear();
        form->MassFilesOperation(c.operation);
        ASSERT_EQ(responder.boxes.size(), 1) << "nothing said why";
        EXPECT_TRUE(responder.boxes[0].text.contains("another file transfer is running")) << responder.boxes[0].text.toStdString();
        // The refused copy must leave the running transfer as it was: its context still names the
        // same file, and its callback has seen no end.
        EXPECT_EQ(data->m_contextFS.deviceName, "rs:kw/ptree.qlz") << "the running transfer was touched";
        EXPECT_EQ(other.Ends(), 0);
        EXPECT_FALSE(QFileInfo::exists(pc.filePath("NEW.BIN")));
    }
    // Ends the transfer while other still exists, since the callback given to it belongs to that
    // local object.
    data->StopProgramming(QString(), PROGRESS_CANCELLED);
}

// A delete command unanswered while the commander was closed: its wait ends
// all the same, and a later delete goes out or says why.
TEST_F(CommanderTest, ADeleteUnansweredWhileTheWindowWasClosedHoldsUpNoLaterDelete)
{
    form->show();
    Reply(0x2F, QByteArray(1, '\0') + DirEntry(1, 0x20, "A.BIN") + DirEntry(1, 0x20, "B.BIN"));
    DeleteRows({1});
    ASSERT_EQ(Count(0x31), 1);
    form->hide();
    Advance(60000);
    // The timer may have fired meanwhile, as it would in the event loop.
    if (form->WaitForCommand.isActive())
        form->WaitForCommandTimer();
    form->show();
    // Only B is listed now, so row 1, which was A before, stands for B in the deletion that
    // follows.
    Reply(0x2F, QByteArray(1, '\0') + DirEntry(1, 0x20, "B.BIN"));
    DeleteRows({1});
    // The mode requests of the show and of the delete, answered in order.
    Reply(0x95, QByteArray(1, '\0'));
    Reply(0x95, QByteArray(1, '\0'));
    ASSERT_EQ(Count(0x31), 1) << "the delete of B went nowhere, unsaid";
    EXPECT_EQ(sent.back().data, QByteArray("sd:B.BIN") + '\0');
    Reply(0x31, QByteArray(1, '\0'));
    EXPECT_EQ(data->GetOperationState(OP_SEND_DATA_FILE), OP_ACTION_DONE);
}

// Names queued for the navigator of an ended session go with it.
TEST_F(CommanderTest, DeletesQueuedInAnEndedSessionAreNotSentToTheNext)
{
    form->show();
    Reply(0x2F, QByteArray(1, '\0') + DirEntry(1, 0x20, "A.BIN") + DirEntry(1, 0x20, "B.BIN") + DirEntry(1, 0x20, "C.BIN"));
    DeleteRows({1, 2, 3});
    ASSERT_EQ(Count(0x31), 1);
    sent.clear();
    data->EndNavigatorSession();
    Deliver();
    // Drops the new listing request that followed the session's end, leaving only what the reply
    // below may cause.
    sent.clear();
    // An answer from the navigator now on the line, or the old one's reply late.
    Reply(0x31, QByteArray(1, '\0'));
    EXPECT_EQ(Count(0x31), 0) << "B.BIN sent to the next navigator";
    EXPECT_NE(data->GetOperationState(OP_SEND_DATA_FILE), OP_ACTION_DONE);
    // The next delete goes out at once.
    Reply(0x2F, QByteArray(1, '\0') + DirEntry(1, 0x20, "D.BIN"));
    // The ended session owes no reply any more, so D goes out without a mode request in front of
    // it and does not wait for A.
    DeleteRows({1});
    ASSERT_EQ(Count(0x31), 1);
    EXPECT_EQ(sent.back().data, QByteArray("sd:D.BIN") + '\0');
}

// A folder double-clicked in the PC list: what the list then shows
// selected is what Delete takes.
TEST_F(CommanderTest, APcFolderDoubleClickedLeavesDeleteActingOnWhatIsShownSelected)
{
    QDir pc(dir.path());
    ASSERT_TRUE(pc.mkpath("top/sub"));
    for (const char* name : {"top/t1.txt", "top/sub/s1.txt"}) {
        QFile f(pc.filePath(name));
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    }
    form->show();
    // The clicks below are real mouse events aimed at item positions, which are laid out only once
    // the window is exposed.
    ASSERT_TRUE(QTest::qWaitForWindowExposed(form.get()));
    auto* model = static_cast<QFileSystemModel*>(form->ComputerList->model());
    QTreeView* list = form->ComputerList;
    // Waits until the model knows the path and the item's row lies inside the viewport, so that it
    // can be clicked. Gives an invalid index if that does not happen within the patience.
    const auto shownIndex = [&](const QString& path) {
        QModelIndex i;
        const bool found = QTest::qWaitFor(
            [&] {
                QCoreApplication::processEvents();
                i = model->index(path);
                return i.isValid() && list->visualRect(i).isValid() && list->visualRect(i).intersects(list->viewport()->rect());
            },
            kestrin::test::Patience);
        return found ? i : QModelIndex();
    };
    form->SetComputerFolder(pc.filePath("top"));
    const QModelIndex t1 = shownIndex(pc.filePath("top/t1.txt"));
    ASSERT_TRUE(t1.isValid());
    QTest::mouseClick(list->viewport(), Qt::LeftButton, {}, list->visualRect(t1).center());
    const QModelIndex sub = shownIndex(pc.filePath("top/sub"));
    ASSERT_TRUE(sub.isValid());
    {
        // As the window system gives a double-click: press, release, double-click, release.
        const QPoint at = list->visualRect(sub).center();
        QTest::mouseClick(list->viewport(), Qt::LeftButton, {}, at);
        QMouseEvent twice(QEvent::MouseButtonDblClick, at, list->viewport()->mapToGlobal(at), Qt::LeftButton,
                          Qt::LeftButton, Qt::NoModifier);
        QApplication::sendEvent(list->viewport(), &twice);
        QTest::mouseRelease(list->viewport(), Qt::LeftButton, {}, at);
    }
    const QModelIndex s1 = shownIndex(pc.filePath("top/sub/s1.txt"));
    ASSERT_TRUE(s1.isValid()) << "s1.txt not shown after the double-click";
    QTest::mouseClick(list->viewport(), Qt::LeftButton, {}, list->visualRect(s1).center());
    // A file of top still in view is taken along.
    const QModelIndex t1Now = model->index(pc.filePath("top/t1.txt"));
    // Ctrl adds to the selection, so a visible t1.txt joins s1.txt. Whether it is still in view
    // depends on how the list shows the opened folder, and the test accepts either.
    if (list->visualRect(t1Now).isValid())
        QTest::mouseClick(list->viewport(), Qt::LeftButton, Qt::ControlModifier, list->visualRect(t1Now).center());
    std::map<QString, bool> shownSelected;
    for (const char* name : {"top/t1.txt", "top/sub", "top/sub/s1.txt"}) {
        const QModelIndex i = model->index(pc.filePath(name));
        // An item counts only if the user can see it selected. One selected but out of view is
        // recorded as false and so has to survive.
        shownSelected[name] = list->visualRect(i).isValid() && list->selectionModel()->isSelected(i);
    }
    ASSERT_TRUE(shownSelected["top/sub/s1.txt"]);
    responder.boxes.clear();
    responder.Push(kestrin::IDOK);
    form->MassFilesOperation(2);
    ASSERT_FALSE(responder.boxes.isEmpty()) << "nothing taken, nothing said";
    // Checks both ways: what was shown selected is gone, and everything else is still there.
    for (const auto& [name, selected] : shownSelected)
        EXPECT_EQ(QFileInfo::exists(pc.filePath(name)), !selected) << name.toStdString() << ": " << responder.boxes[0].text.toStdString();
}

// The copy question names a long path: in the 360-pixel dialog it is shown
// elided where it is cut, the file name and "to:" kept, and whole as the tip.
TEST(FileNameForm, ALongQuestionIsElidedVisiblyAndWholeInItsToolTip)
{
    // These tests use no fixture, so they make the application themselves if no suite before them
    // did.
    if (!qApp)
        new QApplication(argc, argv);
    TFileNameForm form;
    const QString question = "Copy file '/home/engineer/firmware/navigators/q82/logs/day.log' to:";
    form.OldNameValue->setText(question);
    form.show();
    const auto* label = dynamic_cast<TElidedLabel*>(form.OldNameValue);
    ASSERT_NE(label, nullptr);
    const QString shown = label->ShownText();
    EXPECT_LE(label->fontMetrics().horizontalAdvance(shown), label->contentsRect().width());
    // U+2026 is the ellipsis. Both ends are checked because the cut has to fall in the middle: the
    // start says what is asked, and the end holds the file name.
    EXPECT_TRUE(shown.contains(QChar(0x2026))) << shown.toStdString();
    EXPECT_TRUE(shown.startsWith("Copy file '")) << shown.toStdString();
    EXPECT_TRUE(shown.endsWith("day.log' to:")) << shown.toStdString();
    // Sent straight to the label, as resting the mouse there would do. The tip is looked at after
    // the event, so it may be set when asked for.
    QHelpEvent help(QEvent::ToolTip, QPoint(2, 2), form.OldNameValue->mapToGlobal(QPoint(2, 2)));
    QCoreApplication::sendEvent(form.OldNameValue, &help);
    EXPECT_EQ(form.OldNameValue->toolTip(), question);
    // A short one is shown whole, without a tip.
    form.OldNameValue->setText("Copy file 'a' to:");
    EXPECT_EQ(label->ShownText(), "Copy file 'a' to:");
    // The tip of the long question was set a moment ago, so this also shows that it is taken back
    // when the text fits.
    QCoreApplication::sendEvent(form.OldNameValue, &help);
    EXPECT_EQ(form.OldNameValue->toolTip(), QString());
    form.hide();
}

TEST(FileNameForm, TextsAndResults)
{
    if (!qApp)
        new QApplication(argc, argv);
    TFileNameForm form;
    form.NameEdit->setText("keep");
    // Each way of leaving the dialog and its result: 1 accepts and 2 cancels, the values the
    // commander gets from runFileNameDialog.
    struct Case {
        const char* what;
        std::function<void()> act;
        int result;
    } cases[] = {
        {"Cancel", [&] { form.CancelBtn->click(); }, 2},
        {"Esc", [&] { QTest::keyClick(&form, Qt::Key_Escape); }, 2},
        {"the close box", [&] { form.close(); }, 2},
        {"OK", [&] { form.OkBtn->click(); }, 1},
        {"Enter", [&] { QTest::keyClick(form.NameEdit, Qt::Key_Return); }, 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // exec() blocks, so the action is scheduled first and runs as soon as the dialog's own
        // event loop turns.
        QTimer::singleShot(0, &form, c.act);
        EXPECT_EQ(form.exec(), c.result);
        EXPECT_EQ(form.windowTitle(), kestrin::Texts.Text(826));
        EXPECT_EQ(form.OkBtn->text(), kestrin::Texts.Text(827));
        EXPECT_EQ(form.CancelBtn->text(), kestrin::Texts.Text(828));
        // The typed name outlives the closing, on cancel as well as on OK, since the caller reads
        // NameEdit after exec() has returned.
        EXPECT_EQ(form.NameEdit->text(), "keep");
    }
    EXPECT_EQ(form.height(), 139);
}

} // namespace
