/*
 * Checks how the parameter set fetches its description tree from the navigator, falls back to the
 * local one, and carries the user's unwritten values across the change. A request waits until a
 * status message reports mode one; the fake transfer then records it and keeps the callback. The
 * test puts packed bytes into the transfer buffer and calls that callback, which unpacks, stores
 * and loads the tree. Port, status and session events take the navigator's tree away again.
 * Questions to the user are answered by a scripted responder, whose answers must be queued before
 * the step that asks.
 */
#include "ParamsTestSupport.h"

#include "library/Textsu.h"
#include "library/quicklz/quicklz.h"
#include "link/Handlers.h"
#include "link/Vorelmessagec.h"

#include <csignal>
#include <sys/resource.h>
#include <vector>

using namespace kestrin;

namespace {

// The file transfer as the set sees it: the request is recorded, the test
// puts the bytes into the transfer's buffer and reports the end.
class FakeTransfer final : public IProgrammingEngine {
public:
    // The engine interface demands these; the tree fetch is tested through SendFileToNavigator
    // alone, so they do nothing.
    bool ReceiveATCommand(TData&, const QByteArray&) override { return false; }
    void PrepareATCommand(TData&) override {}
    void StopProgramming(TData&, const QString&, int) override {}
    bool BeginEndFileSend(TData&) override { return false; }
    bool SendNextFileBlock(TData&) override { return false; }
    void OnFileSendMessage(TData&, CVorelMessage*) override {}
    void OnProgrammingMessage(TData&, CVorelMessage*) override {}
    // Nothing is sent. The request is recorded even when starts is false, and a later request
    // replaces the callback of the one before it.
    bool SendFileToNavigator(TData&, const QString& deviceNames, const QString& pcNames, uint32_t flags,
                             PROGRESS_CALLBACK progress, uint32_t, const QByteArray&) override
    {
        requests.push_back({deviceNames, pcNames, flags});
        callback = std::move(progress);
        return starts;
    }
    struct Request {
        QString device, pc;
        uint32_t flags;
    };
    std::vector<Request> requests;
    // Called by the tests to report progress, the end or an error, at the moment they choose.
    PROGRESS_CALLBACK callback;
    // Set to false, it makes the next transfer fail at its start.
    bool starts = true;
};

QByteArray Pack(const QByteArray& text)
{
    // Working memory the QuickLZ compressor takes from its caller.
    std::vector<char> scratch(300000);
    // QuickLZ may make data it cannot compress slightly longer, and asks for 400 spare bytes in
    // the output.
    QByteArray out(text.size() + 400, '\0');
    const size_t n = qlz_compress(text.constData(), out.data(), size_t(text.size()), scratch.data());
    // The spare bytes must go: a block with anything after its end is refused as damaged.
    out.resize(qsizetype(n));
    return out;
}

QByteArray DescriptionText(const char* name)
{
    // PARAMETER_0 with GroupID -1 is the root and PARAMETER_1 its one child, so name is what
    // firstChild() returns once this tree is loaded.
    return QByteArray("[MAIN]\r\nDescriptionName=Device\r\n[PARAMETER_0]\r\nGroupID=-1\r\n[PARAMETER_1]\r\nGroupID=0\r\n"
                      "Name=") +
           name + "\r\n";
}

// The navigator's tree of the tests below: Speed, Serial and Plain values.
QByteArray SpeedTree()
{
    // Serial takes four bytes and allows 100000, so it can hold 12345. A two-byte Serial with a
    // limit of 1000 cannot, which a later test uses to make a value that does not fit the local
    // tree.
    return "[MAIN]\r\nDescriptionName=Device\r\nFileVersion=2\r\n[PARAMETER_0]\r\nGroupID=-1\r\n"
           "[PARAMETER_1]\r\nGroupID=0\r\nName=Speed\r\nType=2\r\nStyle=1\r\nSize=2\r\nMaxU=1000\r\n"
           "[PARAMETER_2]\r\nGroupID=0\r\nName=Serial\r\nType=2\r\nStyle=1\r\nSize=4\r\n"
           "MaxU=100000\r\n[PARAMETER_3]\r\nGroupID=0\r\nName=Plain\r\nType=2\r\nStyle=1\r\n"
           "Size=2\r\nMaxU=1000\r\n";
}

// What the status line was told.
struct StatusTexts final : CStatusControl {
    // Takes the place of the status control for the object's lifetime and puts the previous one
    // back at the end, so it must not outlive its scope in the test.
    StatusTexts() : previous(MessagesSystem.statusControl) { MessagesSystem.statusControl = this; }
    ~StatusTexts() override { MessagesSystem.statusControl = previous; }
    void SetStatusText(const QString& text) override { texts << text; }
    CStatusControl* previous;
    QStringList texts;
};

// Each test starts with the local tree loaded, recognisable by its child "Local one", and with the
// fake engine attached to data.
class TreeFetchTest : public ParamsFixture {
public:
    bool wantData() const override { return true; }
    void SetUp() override
    {
        ParamsFixture::SetUp();
        // Attached before any request can be made, so no test reaches a real transfer.
        data->SetProgrammingEngine(&transfer);
        writeDescription({"[MAIN]", "DescriptionName=Local", "[PARAMETER_0]", "GroupID=-1", "[PARAMETER_1]",
                          "GroupID=0", "Name=Local one"});
        ASSERT_TRUE(set->LoadTree(false, nullptr));
    }
    void TearDown() override
    {
        // The engine is a member of this object and data belongs to the base fixture, so the link
        // is cut before the base takes data down.
        data->SetProgrammingEngine(nullptr);
        ParamsFixture::TearDown();
    }
    // Sends message 240, the navigator's status. The first byte is the mode, and 1 means ready; an
    // empty list makes a message without any data.
    void status(std::initializer_list<int> bytes)
    {
        QByteArray d;
        for (int b : bytes)
            d.append(char(b));
        CVorelMessage m(240, d.constData(), size_t(d.size()));
        set->OnDeviceMessage(&m);
    }
    // Sends an event with 0 as its value. A test that needs the number of the current session
    // builds the message itself.
    void event(uint8_t code)
    {
        CVorelMessage m(code, 0u);
        set->OnDeviceMessage(&m);
    }
    // The transfer ends with these bytes in its buffer.
    void arrive(const QByteArray& bytes)
    {
        // There is a callback only after a request has gone out, so a test calls status({1})
        // first.
        ASSERT_TRUE(bool(transfer.callback));
        // The bytes must be in place before the callback runs, as PROGRESS_DONE makes the set read
        // them from this buffer.
        data->m_contextFS.data = bytes;
        transfer.callback(PROGRESS_DONE, QString());
    }
    // The navigator reports itself ready and its tree comes.
    void fetch(const QByteArray& text)
    {
        // The empty callback means no caller waits for the tree, so errors and questions go to
        // message boxes.
        set->RequestTreeFromDevice({});
        status({1});
        arrive(Pack(text));
    }
    // An empty string stands for a tree without children, so a comparison fails instead of
    // crashing.
    QString firstChild() const { return root->childCount() ? root->child(0)->text(0) : QString(); }
    // Passing this as the callback makes the test a waiting caller; what it is told collects in
    // progress.
    CNavigatorParameters::TreeCallback recorder()
    {
        return [this](int code, const QString& text) { progress.push_back({code, text}); };
    }
    QStringList boxTexts() const
    {
        QStringList out;
        for (const auto& b : responder.boxes)
            out << b.text;
        return out;
    }

    FakeTransfer transfer;
    std::vector<std::pair<int, QString>> progress;
};

TEST_F(TreeFetchTest, TheRequestWaitsForModeOneAndAFreeLink)
{
    set->RequestTreeFromDevice({});
    // Asking sends nothing yet; the request is merely noted until the navigator is ready.
    EXPECT_TRUE(set->TreeRequestPending());
    status({});
    status({0});
    // The mode is the first byte, so the 1 in second place does not count.
    status({2, 1});
    EXPECT_TRUE(transfer.requests.empty());
    data->m_contextFS.stage = FILE_STAGE_DATA; // another transfer
    status({1});
    // A ready message that met a busy link has not used up the request; it still waits for the
    // next one.
    data->m_contextFS.stage = FILE_STAGE_IDLE;
    data->m_contextEPROM.stage = 3; // a programming run, and no caller waiting
    status({1});
    EXPECT_TRUE(transfer.requests.empty());
    data->m_contextEPROM.stage = SCENARIO_STAGE_NONE;
    status({1});
    ASSERT_EQ(transfer.requests.size(), 1u);
    EXPECT_EQ(transfer.requests[0].device, QStringLiteral("rs:kw/ptree.qlz"));
    // No file name on the PC side: the bytes stay in the transfer's buffer, where the set picks
    // them up.
    EXPECT_TRUE(transfer.requests[0].pc.isEmpty());
    EXPECT_EQ(transfer.requests[0].flags, 0u);
    EXPECT_FALSE(set->TreeRequestPending());
    // The request was spent when it went out, so a further ready message sends nothing.
    status({1});
    EXPECT_EQ(transfer.requests.size(), 1u);

    // A caller waiting goes ahead of a programming run.
    data->m_contextEPROM.stage = 3;
    set->RequestTreeFromDevice(recorder());
    status({1});
    EXPECT_EQ(transfer.requests.size(), 2u);
    // Puts the stage back so that teardown does not meet a programming run.
    data->m_contextEPROM.stage = SCENARIO_STAGE_NONE;
}

TEST_F(TreeFetchTest, TheFetchedTreeIsWrittenWholeAndLoaded)
{
    set->RequestTreeFromDevice(recorder());
    status({1});
    transfer.callback(50, QString()); // progress goes through
    const QByteArray text = DescriptionText("From device");
    arrive(Pack(text));
    // The copy on disk is the unpacked text byte for byte, not the packed block.
    EXPECT_EQ(readDescription(true), text);
    EXPECT_TRUE(set->LoadedFromDevice());
    EXPECT_EQ(firstChild(), QStringLiteral("From device"));
    EXPECT_EQ(set->DescriptionName, QStringLiteral("Device"));
    // Two reports: the 50 passed on as it came, and one PROGRESS_DONE after the tree was loaded.
    ASSERT_EQ(progress.size(), 2u);
    EXPECT_EQ(progress[0].first, 50);
    EXPECT_EQ(progress[1].first, PROGRESS_DONE);
    EXPECT_TRUE(responder.boxes.isEmpty());

    // A port close drops back to the local tree and arms the automatic fetch.
    event(EV_PORT_CLOSED);
    EXPECT_FALSE(set->LoadedFromDevice());
    EXPECT_EQ(firstChild(), QStringLiteral("Local one"));
    EXPECT_TRUE(set->TreeRequestPending());
    status({1});
    arrive(Pack(DescriptionText("Again")));
    EXPECT_EQ(firstChild(), QStringLiteral("Again"));
    event(EV_NAVIGATOR_STATUS);
    EXPECT_EQ(firstChild(), QStringLiteral("Local one"));
}

// The navigator's tree with a values file loaded and one value typed: a
// closed port or a status change keeps both, unwritten, and the next
// navigator's tree asks whether they are for it.
TEST_F(TreeFetchTest, TheUsersValuesOutliveTheNavigatorsTreeAndAreOfferedToTheNext)
{
    const QByteArray tree = SpeedTree();
    const QString values = dir.filePath(QStringLiteral("v.par"));
    {
        QFile f(values);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        // Name and version match SpeedTree. Plain has no section here, which leaves one parameter
        // without a value for the checks below.
        f.write("[Description]\r\nName=Device\r\nVersion=2\r\n[PARAMETER_1]\r\nValues=50\r\n"
                "[PARAMETER_2]\r\nValues=12345\r\n");
    }
    struct Row {
        const char* name;
        uint8_t gone;
        int answer;
    };
    const Row rows[] = {
        {"port closed, Yes", uint8_t(EV_PORT_CLOSED), IDYES},
        {"status changed, Yes", uint8_t(EV_NAVIGATOR_STATUS), IDYES},
        {"port closed, No", uint8_t(EV_PORT_CLOSED), IDNO},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        responder.boxes.clear();
        set->RequestTreeFromDevice({});
        status({1});
        arrive(Pack(tree));
        ASSERT_TRUE(set->LoadedFromDevice());
        ASSERT_TRUE(set->LoadValuesFromFile(values, nullptr));
        responder.boxes.clear(); // Plain has no value in the file: said so
        // Replaces the 50 from the file, so Speed stands for a typed value and Serial for a loaded
        // one. MarkChanged is what gives it the state PS_CHANGED.
        set->GetParameter(1)->SetUInt(60);
        set->GetParameter(1)->MarkChanged();

        event(row.gone);
        // The local tree's single parameter has no place for either value, so both are kept aside
        // rather than shown.
        EXPECT_EQ(firstChild(), QStringLiteral("Local one"));
        EXPECT_TRUE(responder.boxes.isEmpty());
        ASSERT_TRUE(set->TreeRequestPending());

        // Queued before the tree arrives, since the question is asked inside the transfer's
        // callback.
        responder.Push(row.answer);
        status({1});
        arrive(Pack(tree));
        ASSERT_EQ(responder.boxes.size(), 1) << "asked once whether they are for this navigator";
        EXPECT_TRUE(responder.boxes[0].text.contains(set->GetParameter(1)->GetFullName()));
        EXPECT_TRUE(responder.boxes[0].text.contains(set->GetParameter(2)->GetFullName()));
        // Plain never had a value, so there is nothing to ask about it.
        EXPECT_FALSE(responder.boxes[0].text.contains(set->GetParameter(3)->GetFullName()));
        if (row.answer == IDYES) {
            EXPECT_EQ(set->GetParameter(1)->GetUInt(), 60u);
            EXPECT_EQ(set->GetParameter(1)->State, PS_CHANGED);
            EXPECT_EQ(set->GetParameter(2)->GetUInt(), 12345u);
            // A value comes back with the state it had: typed stays PS_CHANGED, loaded stays
            // PS_FROM_FILE.
            EXPECT_EQ(set->GetParameter(2)->State, PS_FROM_FILE);
            EXPECT_FALSE(set->ValuesPresent()) << "the navigator's other values are still read";
        } else {
            // No gives the values up: they are not applied, and the count below shows that they
            // are not kept either.
            EXPECT_EQ(set->GetParameter(1)->State, PS_UNDEFINED);
            EXPECT_EQ(set->GetParameter(2)->State, PS_UNDEFINED);
        }
        EXPECT_EQ(set->GetParameter(3)->State, PS_UNDEFINED);
        EXPECT_EQ(set->KeptValuesCount(), 0);
        // Clears the values before the port closes, so the next row of the table starts with
        // nothing kept.
        set->GetParameter(1)->ClearValue();
        set->GetParameter(2)->ClearValue();
        event(EV_PORT_CLOSED);
    }
}

// The navigator's tree fetched again after its session ended: what the user
// loaded or typed and did not write is asked about, never dropped.
TEST_F(TreeFetchTest, ATreeFetchedAgainAsksAboutTheUsersValues)
{
    const QByteArray tree("[MAIN]\r\nDescriptionName=Device\r\nFileVersion=2\r\n[PARAMETER_0]\r\nGroupID=-1\r\n"
                          "[PARAMETER_1]\r\nGroupID=0\r\nName=Speed\r\nType=2\r\nStyle=1\r\nSize=2\r\nMaxU=1000\r\n");
    const QString values = dir.filePath(QStringLiteral("v.par"));
    {
        QFile f(values);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        f.write("[Description]\r\nName=Device\r\nVersion=2\r\n[PARAMETER_1]\r\nValues=50\r\n");
    }
    // Stands in for the fixture's helper of the same name and always brings the tree above.
    auto fetch = [&] {
        set->RequestTreeFromDevice({});
        status({1});
        arrive(Pack(tree));
    };
    struct Row {
        const char* name;
        bool navigatorsTree; // the navigator's tree shown, else the local one
        bool sessionEnds;
    };
    const Row rows[] = {
        {"the navigator's tree, its session ended", true, true},
        {"the navigator's tree, the same session", true, false},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        // The local tree has Speed with the same ID and shape, so the typed value stays visible on
        // it when the session ends.
        writeDescription({"[MAIN]", "DescriptionName=Device", "FileVersion=2", "[PARAMETER_0]", "GroupID=-1",
                          "[PARAMETER_1]", "GroupID=0", "Name=Speed", "Type=2", "Style=1", "Size=2", "MaxU=1000"});
        ASSERT_TRUE(set->LoadTree(false, nullptr));
        if (row.navigatorsTree)
            fetch();
        ASSERT_EQ(set->LoadedFromDevice(), row.navigatorsTree);
        ASSERT_TRUE(set->LoadValuesFromFile(values, nullptr));
        set->GetParameter(1)->SetUInt(60);
        set->GetParameter(1)->MarkChanged();
        if (row.sessionEnds)
            event(EV_NAVIGATOR_SESSION_ENDED);
        // Holds in both rows: with the session over the value sits on the local tree, otherwise
        // still on the navigator's.
        ASSERT_EQ(set->GetParameter(1)->State, PS_CHANGED);

        responder.boxes.clear();
        responder.Push(IDYES);
        fetch();
        ASSERT_EQ(responder.boxes.size(), 1) << "asked whether they are for this navigator";
        EXPECT_TRUE(responder.boxes[0].text.contains(set->GetParameter(1)->GetFullName()));
        // The typed 60 is offered, not the 50 of the values file it replaced.
        EXPECT_EQ(set->GetParameter(1)->GetUInt(), 60u);
        EXPECT_EQ(set->GetParameter(1)->State, PS_CHANGED);
        EXPECT_EQ(set->KeptValuesCount(), 0);
        set->GetParameter(1)->ClearValue();
        event(EV_PORT_CLOSED);
    }
}

// An answer to the kept-values question about a tree that went while the
// question was open (the cable pulled again, the session ended) applies
// nothing, to that tree or the one shown now; the values stay kept.
TEST_F(TreeFetchTest, AnAnswerGivenAfterItsTreeWentAppliesNothing)
{
    struct Row {
        const char* name;
        uint8_t under;
    };
    const Row rows[] = {{"the cable pulled again", uint8_t(EV_PORT_CLOSED)},
                        {"the session ended", uint8_t(EV_NAVIGATOR_SESSION_ENDED)}};
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        fetch(SpeedTree()); // navigator A
        set->GetParameter(1)->SetUInt(60);
        set->GetParameter(1)->MarkChanged();
        event(EV_PORT_CLOSED); // the cable goes to B
        responder.boxes.clear();
        // Runs while the question is open, so the tree is already gone when the answer IDYES comes
        // back. The hook clears itself first and acts on one box.
        responder.onBox = [&](const CScriptedResponder::Box&) {
            responder.onBox = {};
            event(row.under);
        };
        responder.Push(IDYES);
        fetch(SpeedTree()); // B's tree and its question
        ASSERT_EQ(responder.boxes.size(), 1);
        EXPECT_FALSE(set->LoadedFromDevice());
        EXPECT_EQ(firstChild(), QStringLiteral("Local one"));
        // The local tree has a parameter with the same ID 1, so applying the answer by ID alone
        // would hit the wrong one.
        EXPECT_EQ(set->GetParameter(1)->State, PS_UNDEFINED) << "nothing applied to the tree now shown";
        EXPECT_EQ(set->KeptValuesCount(), 1) << "the values stay kept";

        // Offered again with the next tree that has them.
        responder.boxes.clear();
        responder.Push(IDYES);
        // Neither the late Yes nor the second loss of the tree used the value up; it is offered as
        // if never asked about.
        fetch(SpeedTree());
        ASSERT_EQ(responder.boxes.size(), 1);
        EXPECT_EQ(set->GetParameter(1)->GetUInt(), 60u);
        EXPECT_EQ(set->GetParameter(1)->State, PS_CHANGED);
        set->GetParameter(1)->ClearValue();
        event(EV_PORT_CLOSED);
    }
}

// B's tree gives A's parameter ID to another parameter of the same shape:
// the value typed in A's is not offered for it, but named once as kept, by
// its name in A's tree and its value, and offered when A's tree comes back.
TEST_F(TreeFetchTest, AKeptValueIsOfferedOnlyToTheParameterItWasSetFor)
{
    // Type, style, size and limit equal those of Speed and so does the ID. The name is what tells
    // the two parameters apart.
    const QByteArray other("[MAIN]\r\nDescriptionName=Route\r\nFileVersion=2\r\n[PARAMETER_0]\r\nGroupID=-1\r\n"
                           "[PARAMETER_1]\r\nGroupID=0\r\nName=Route value\r\nType=2\r\nStyle=1\r\nSize=2\r\n"
                           "MaxU=1000\r\n");
    fetch(SpeedTree()); // navigator A
    set->GetParameter(1)->SetUInt(60);
    set->GetParameter(1)->MarkChanged();
    // Read while A's tree is loaded, because the same ID gives another name in B's tree.
    const QString typed = set->GetParameter(1)->GetFullName() + QStringLiteral(" = 60");
    event(EV_NAVIGATOR_SESSION_ENDED);
    responder.boxes.clear();
    // Even a Yes must not put the value into B's parameter, as the state checked below shows.
    responder.Push(IDYES);

    fetch(other); // navigator B
    ASSERT_EQ(responder.boxes.size(), 1) << boxTexts().join('|').toStdString();
    EXPECT_TRUE(responder.boxes[0].text.contains(typed)) << responder.boxes[0].text.toStdString();
    EXPECT_FALSE(responder.boxes[0].text.contains(QStringLiteral("Route value")));
    EXPECT_EQ(set->GetParameter(1)->State, PS_UNDEFINED) << "not set into B's parameter";
    EXPECT_EQ(set->KeptValuesCount(), 1);

    responder.boxes.clear();
    fetch(other);
    // The same tree a second time stays silent, yet the value is still kept for A.
    EXPECT_TRUE(responder.boxes.isEmpty()) << "named once";
    EXPECT_EQ(set->KeptValuesCount(), 1);

    responder.Push(IDYES);
    fetch(SpeedTree()); // A again
    ASSERT_EQ(responder.boxes.size(), 1);
    EXPECT_TRUE(responder.boxes[0].text.contains(typed));
    EXPECT_EQ(set->GetParameter(1)->GetUInt(), 60u);
    EXPECT_EQ(set->GetParameter(1)->State, PS_CHANGED);
    EXPECT_EQ(set->KeptValuesCount(), 0);
    set->GetParameter(1)->ClearValue();
    event(EV_PORT_CLOSED);
}

// A's session ends with the port open (B's start message, or A's silence
// with B already running): A's tree is no longer presented as the one on
// the line, and B is asked for its own when it reports itself ready.
TEST_F(TreeFetchTest, AfterASessionEndsTheNextNavigatorIsAskedForItsOwnTree)
{
    fetch(DescriptionText("A's own"));
    ASSERT_EQ(firstChild(), QStringLiteral("A's own"));
    // Counted before the session ends, so the check below sees just the request that follows it.
    const size_t asked = transfer.requests.size();

    event(EV_NAVIGATOR_SESSION_ENDED);
    EXPECT_FALSE(set->LoadedFromDevice());
    EXPECT_EQ(firstChild(), QStringLiteral("Local one"));
    // The end of the session armed the request by itself; the test does not ask for the tree.
    ASSERT_TRUE(set->TreeRequestPending());
    status({1}); // B reports itself ready
    ASSERT_EQ(transfer.requests.size(), asked + 1);
    arrive(Pack(DescriptionText("B's own")));
    EXPECT_EQ(firstChild(), QStringLiteral("B's own"));
}

// The automatic fetch under way when the session ends, the local tree
// shown: the next navigator is asked for its own tree.
TEST_F(TreeFetchTest, AFetchCutByTheSessionsEndIsAskedOfTheNextNavigator)
{
    set->ArmAutomaticTreeFetch();
    status({1});
    ASSERT_EQ(transfer.requests.size(), 1u);
    // The request is out, so nothing is pending when the session ends. The fetch has to be armed
    // anew for the next navigator.
    ASSERT_FALSE(set->TreeRequestPending());
    // Carries the number of the running session, unlike event(), which sends 0.
    CVorelMessage ended(EV_NAVIGATOR_SESSION_ENDED, data->NavigatorSession());
    set->OnDeviceMessage(&ended);
    // The cut transfer reports its error after the session has ended, and this late error must not
    // cancel the new request.
    transfer.callback(PROGRESS_ERROR, QStringLiteral("cut"));
    EXPECT_EQ(firstChild(), QStringLiteral("Local one"));
    ASSERT_TRUE(set->TreeRequestPending());
    status({1}); // B reports itself ready
    ASSERT_EQ(transfer.requests.size(), 2u);
    arrive(Pack(DescriptionText("B's own")));
    EXPECT_EQ(firstChild(), QStringLiteral("B's own"));
}

// The user asks for the tree while a caller (a programming run) waits for
// it, before or after its request went out: the caller is told of the tree
// that comes, once, and no later fetch is its answer.
TEST_F(TreeFetchTest, TheUsersRequestLeavesTheWaitingCallerItsAnswer)
{
    // The two orders differ in where the user's request falls: while the caller's is still
    // waiting, or after it has gone out.
    for (const bool sent : {false, true}) {
        SCOPED_TRACE(sent ? "the caller's request sent" : "the caller's request waiting");
        progress.clear();
        set->RequestTreeFromDevice(recorder());
        if (sent)
            status({1});
        set->RequestTreeFromDevice({});
        if (!sent)
            status({1});
        arrive(Pack(DescriptionText("From device")));
        ASSERT_EQ(progress.size(), 1u);
        EXPECT_EQ(progress[0].first, PROGRESS_DONE);
        // Either outcome is allowed for the user's own request. If a second fetch does follow, it
        // must not answer the caller again, so the count stays at one.
        if (set->TreeRequestPending()) {
            status({1});
            arrive(Pack(DescriptionText("Again")));
        }
        EXPECT_EQ(progress.size(), 1u);
        event(EV_PORT_CLOSED);
        // Closing the port arms the automatic fetch; withdrawing it lets the second round start
        // with no request waiting.
        set->WithdrawTreeRequest();
    }
}

// The navigator's tree replaced by the local one: what the user loaded or
// typed stays shown wherever the local tree has it (by ID, in the same
// shape), the rest is named as kept aside, and the held values file keeps
// every value.
TEST_F(TreeFetchTest, TheUsersValuesStayOnTheTreeThatReplacesTheNavigators)
{
    // Speed and Plain match the navigator's tree. Serial has two bytes and a limit of 1000 here
    // instead of four bytes and 100000, so its 12345 has no place.
    writeDescription({"[MAIN]", "DescriptionName=Device", "FileVersion=2", "[PARAMETER_0]", "GroupID=-1",
                      "[PARAMETER_1]", "GroupID=0", "Name=Speed", "Type=2", "Style=1", "Size=2", "MaxU=1000",
                      "[PARAMETER_2]", "GroupID=0", "Name=Serial", "Type=2", "Style=1", "Size=2", "MaxU=1000",
                      "[PARAMETER_3]", "GroupID=0", "Name=Plain", "Type=2", "Style=1", "Size=2", "MaxU=1000"});
    const QString values = dir.filePath(QStringLiteral("v.par"));
    const QByteArray file("[Description]\r\nName=Device\r\nVersion=2\r\n[PARAMETER_1]\r\nValues=50\r\n"
                          "[PARAMETER_2]\r\nValues=12345\r\n");
    struct Row {
        const char* name;
        uint8_t gone;
    };
    const Row rows[] = {{"port closed", uint8_t(EV_PORT_CLOSED)},
                        {"status changed", uint8_t(EV_NAVIGATOR_STATUS)},
                        {"session ended", uint8_t(EV_NAVIGATOR_SESSION_ENDED)}};
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        {
            QFile f(values);
            // Written anew for each row, because the save further down changes this file.
            ASSERT_TRUE(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
            f.write(file);
        }
        fetch(SpeedTree());
        ASSERT_TRUE(set->LoadValuesFromFile(values, nullptr));
        set->GetParameter(1)->SetUInt(60);
        set->GetParameter(1)->MarkChanged();
        responder.boxes.clear();
        // Made inside the loop so that texts holds what was said for this row alone.
        StatusTexts said;

        event(row.gone);
        ASSERT_FALSE(set->LoadedFromDevice());
        ASSERT_NE(set->GetParameter(2), nullptr);
        EXPECT_EQ(set->GetParameter(2)->State, PS_UNDEFINED) << "another shape of value here";
        EXPECT_EQ(set->GetParameter(1)->GetUInt(), 60u);
        EXPECT_EQ(set->GetParameter(1)->State, PS_CHANGED);
        EXPECT_TRUE(set->GetParameter(1)->Node->text(0).contains(QStringLiteral("60")));
        // The count covers Serial alone; Speed found its place on the local tree and is not kept
        // aside.
        EXPECT_EQ(set->KeptValuesCount(), 1);
        EXPECT_TRUE(responder.boxes.isEmpty());
        // The user is told in the status line, without a box that would interrupt when a cable is
        // pulled.
        ASSERT_FALSE(said.texts.isEmpty());
        EXPECT_TRUE(said.texts.back().contains(QStringLiteral("Serial"))) << said.texts.back().toStdString();

        // A save into the held file leaves the value kept aside in it.
        ASSERT_TRUE(set->SaveValuesToFile(QString(), nullptr));
        QFile f(values);
        ASSERT_TRUE(f.open(QIODevice::ReadOnly));
        const QByteArray saved = f.readAll();
        // The save goes to the file held since loading. Serial's value comes from those kept aside
        // although the tree shown cannot hold it, and Speed's 60 replaces the 50.
        EXPECT_TRUE(saved.contains("Values=12345")) << saved.toStdString();
        EXPECT_TRUE(saved.contains("Values=60")) << saved.toStdString();

        // The next navigator's tree asks about both.
        responder.Push(IDYES);
        fetch(SpeedTree());
        ASSERT_EQ(responder.boxes.size(), 1);
        // Speed was visible on the local tree and Serial was not; the question covers both alike.
        EXPECT_TRUE(responder.boxes[0].text.contains(set->GetParameter(1)->GetFullName()));
        EXPECT_TRUE(responder.boxes[0].text.contains(set->GetParameter(2)->GetFullName()));
        EXPECT_EQ(set->GetParameter(1)->GetUInt(), 60u);
        EXPECT_EQ(set->GetParameter(2)->GetUInt(), 12345u);
        EXPECT_EQ(set->KeptValuesCount(), 0);
        set->GetParameter(1)->ClearValue();
        set->GetParameter(2)->ClearValue();
        event(EV_PORT_CLOSED);
    }
}

// The field text is the number of the expected message: 300, or 299, which also names the size the
// header claims.
struct BadTree {
    const char* what;
    QByteArray bytes;
    short text;
};

TEST_F(TreeFetchTest, DamagedTreesAreReportedAndTheLocalTreeStays)
{
    // Long enough for the long header.
    const QByteArray good = Pack(DescriptionText("Good") + "SecondText=" + QByteArray(300, 'x') + "\r\n");
    QByteArray lying = good;
    // A long header: byte 0 flags, 1-4 the compressed size, 5-8 the decompressed size.
    lying[5] = char(0x41);
    // Low byte first, bytes 5 to 8 now read 0x000F4241, a claimed size of 1000001.
    lying[6] = char(0x42);
    lying[7] = char(0x0F);
    lying[8] = char(0);
    QByteArray damaged = good;
    // Starts behind the nine header bytes, so the sizes stay believable and the failure comes from
    // unpacking.
    for (qsizetype i = 9; i < damaged.size(); ++i)
        damaged[i] = char(0xFF);
    QByteArray small = good;
    small[5] = 0;
    small[6] = 0;
    small[7] = 0;
    small[8] = 0;
    const BadTree cases[] = {
        {"eight bytes", good.left(8), 300},
        {"cut", good.left(good.size() - 1), 300},
        {"longer than its block", good + "x", 300},
        {"lying header", lying, 299},
        {"nothing to unpack", small, 299},
        {"damaged body", damaged, 300},
    };
    ASSERT_GE(good.size(), 9);
    // Flag bit 2 marks the long header. With a short one the sizes would lie elsewhere, and the
    // changes at bytes 5 to 8 would damage something different.
    ASSERT_EQ(uint8_t(good[0]) & 2, 2) << "a long header";
    for (const BadTree& c : cases) {
        SCOPED_TRACE(c.what);
        responder.boxes.clear();
        // Emptied for each case so that the last log line below belongs to it.
        log.lines.clear();
        set->RequestTreeFromDevice({});
        status({1});
        arrive(c.bytes);
        ASSERT_EQ(responder.boxes.size(), 1);
        // The size in the message is read from the damaged block's own header, as the set must do:
        // 1000001 for the lying one, 0 for the one with nothing to unpack.
        const QString expected = c.text == 299 ? Texts.Format(299, Texts.Text(321), int(qlz_size_decompressed(c.bytes.constData())))
                                               : Texts.Format(300, Texts.Text(321));
        EXPECT_EQ(responder.boxes[0].text, expected);
        EXPECT_EQ(firstChild(), QStringLiteral("Local one"));
        EXPECT_FALSE(set->LoadedFromDevice());
        ASSERT_FALSE(log.lines.empty());
        EXPECT_EQ(log.lines.back().code, 1);
        EXPECT_EQ(log.lines.back().text, expected);
    }
}

TEST_F(TreeFetchTest, FailuresGoToTheCallbackAfterTheLocalTreeIsBack)
{
    set->RequestTreeFromDevice(recorder());
    status({1});
    transfer.callback(PROGRESS_ERROR, QStringLiteral("broken"));
    ASSERT_EQ(progress.size(), 1u);
    EXPECT_EQ(progress[0].first, PROGRESS_ERROR);
    // Message 303 comes first and the transfer's own text after a space.
    EXPECT_EQ(progress[0].second, Texts.Format(303, Texts.Text(321)) + QStringLiteral(" broken"));
    // With a caller waiting the error goes to its callback alone.
    EXPECT_TRUE(responder.boxes.isEmpty());
    EXPECT_EQ(firstChild(), QStringLiteral("Local one"));

    // A transfer that does not start.
    transfer.starts = false;
    progress.clear();
    // A refused start is reported through the same callback, with message 302 in the place of the
    // transfer's text.
    set->RequestTreeFromDevice(recorder());
    status({1});
    ASSERT_EQ(progress.size(), 1u);
    EXPECT_EQ(progress[0].second, Texts.Format(303, Texts.Text(321)) + QLatin1Char(' ') +
                                      Texts.Format(302, Texts.Text(321)));
}

TEST_F(TreeFetchTest, ATreeThatFailsToLoadGivesBackTheLocalOne)
{
    // Unattended: no callback, errors as status texts.
    event(EV_PORT_CLOSED);
    ASSERT_TRUE(set->TreeRequestPending());
    status({1});
    // The block unpacks without error; it is the section name without a number that makes the load
    // fail.
    arrive(Pack("[MAIN]\r\n[PARAMETER_x]\r\nName=bad\r\n"));
    EXPECT_TRUE(responder.boxes.isEmpty());
    EXPECT_EQ(firstChild(), QStringLiteral("Local one"));
    EXPECT_FALSE(set->LoadedFromDevice());
    bool found = false;
    // Searches the whole log, since the message need not be the last line once the local tree has
    // been loaded again.
    for (const auto& l : log.lines)
        found = found || l.text.startsWith(Texts.Format(301, Texts.Text(321)));
    EXPECT_TRUE(found);
}

TEST_F(TreeFetchTest, AFailedWriteKeepsTheOldCopy)
{
    // Puts an earlier device copy on disk, which the failed write must leave as it is.
    writeDescription({"[MAIN]", "DescriptionName=Old copy"}, true);
    const QByteArray before = readDescription(true);
    set->RequestTreeFromDevice({});
    status({1});
    // Set by hand instead of through arrive(), so that packing is done and the size limit covers
    // just the callback.
    data->m_contextFS.data = Pack(DescriptionText("A longer description than sixteen bytes"));
    struct rlimit old {};
    getrlimit(RLIMIT_FSIZE, &old);
    // Writing past the limit raises SIGXFSZ, which by default ends the process. Ignored, it lets
    // the write fail with an error instead.
    auto previous = std::signal(SIGXFSZ, SIG_IGN);
    struct rlimit small = old;
    // Lowers the soft limit alone, so it can be raised again. The description is longer than 16
    // bytes and cannot be written whole.
    small.rlim_cur = 16;
    setrlimit(RLIMIT_FSIZE, &small);
    transfer.callback(PROGRESS_DONE, QString());
    // The limit holds for the whole process, so it is lifted before anything else is written.
    setrlimit(RLIMIT_FSIZE, &old);
    std::signal(SIGXFSZ, previous);
    EXPECT_EQ(readDescription(true), before);
    ASSERT_EQ(responder.boxes.size(), 1);
    EXPECT_TRUE(responder.boxes[0].text.startsWith(Texts.Format(18, path(true))));
    EXPECT_FALSE(set->LoadedFromDevice());
}

TEST_F(TreeFetchTest, AutoLoadTreeIsKeptAndFetchesNothingByItself)
{
    EXPECT_TRUE(set->AutoLoadTree());
    set->SetAutoLoadTree(false);
    // The default passed is true, so false proves that the choice was written.
    EXPECT_FALSE(data->Settings()->ReadBool("PARAMETERS_TREE", "AutoLoadTree", true));
    set->SetAutoLoadTree(true);
    // Switching the option on arms nothing by itself; it takes an event such as a closed port.
    EXPECT_FALSE(set->TreeRequestPending());
    status({1});
    EXPECT_TRUE(transfer.requests.empty());
    set->SetAutoLoadTree(false);
    event(EV_PORT_CLOSED);
    // With the option off, the port close that arms a fetch in other tests leaves none waiting.
    EXPECT_FALSE(set->TreeRequestPending());
}

// The simulator's tree files, packed by our codec and checked in.
TEST_F(TreeFetchTest, TheSimulatorsFixtures)
{
    // The environment variable must name the source directory, or the fixtures cannot be opened.
    const QString folder = qEnvironmentVariable("KESTRIN_SOURCE_DIR") + QStringLiteral("/tests/sim/fixtures/");
    struct Case {
        const char* file;
        short text; // 0: loads
        // Number of parameters expected after loading; the damaged cases leave it unused.
        int count = 13;
    };
    for (const Case c : {Case{"kw_ptree.qlz", 0}, Case{"vw_ptree.qlz", 0}, Case{"second_kw_ptree.qlz", 0, 7},
                         Case{"second_vw_ptree.qlz", 0, 5}, Case{"kw_ptree_damaged.qlz", 300},
                         Case{"kw_ptree_cut.qlz", 300}, Case{"kw_ptree_lying.qlz", 299}}) {
        SCOPED_TRACE(c.file);
        QFile f(folder + QString::fromLatin1(c.file));
        ASSERT_TRUE(f.open(QIODevice::ReadOnly));
        responder.boxes.clear();
        set->RequestTreeFromDevice({});
        status({1});
        arrive(f.readAll());
        EXPECT_EQ(set->LoadedFromDevice(), c.text == 0);
        if (c.text == 0) {
            EXPECT_TRUE(responder.boxes.isEmpty());
            EXPECT_EQ(set->Count(), c.count);
            // Brings the local tree back, so the next case cannot pass on the tree of this one.
            event(EV_PORT_CLOSED);
        } else {
            ASSERT_EQ(responder.boxes.size(), 1);
            const QString title = Texts.Text(321);
            // 1000001 is the size claimed in the header of the lying fixture.
            EXPECT_EQ(responder.boxes[0].text, c.text == 300 ? Texts.Format(300, title) : Texts.Format(299, title, 1000001));
        }
    }
}

// The tree editor on the demo starts from the navigator's own trees.
TEST(DemoDescriptions, AreTheSimulatorsTreesUnpacked)
{
    const QString source = qEnvironmentVariable("KESTRIN_SOURCE_DIR") + QStringLiteral("/tests/sim/");
    for (const auto& [packed, plain] : {std::pair{"fixtures/kw_ptree.qlz", "demo/Params_Tree.dscr"},
                                        std::pair{"fixtures/vw_ptree.qlz", "demo/Conf_Tree.dscr"},
                                        std::pair{"fixtures/second_kw_ptree.qlz", "demo/second/Params_Tree.dscr"},
                                        std::pair{"fixtures/second_vw_ptree.qlz", "demo/second/Conf_Tree.dscr"}}) {
        SCOPED_TRACE(plain);
        QFile p(source + QLatin1String(packed));
        QFile d(source + QLatin1String(plain));
        ASSERT_TRUE(p.open(QIODevice::ReadOnly));
        ASSERT_TRUE(d.open(QIODevice::ReadOnly));
        const QByteArray bytes = p.readAll();
        // The buffer takes its size from the block's header, which qlz_decompress_safe needs as
        // its upper bound.
        QByteArray unpacked(qsizetype(qlz_size_decompressed(bytes.constData())), '\0');
        size_t length = 0;
        ASSERT_EQ(qlz_decompress_safe(bytes.constData(), size_t(bytes.size()), unpacked.data(), size_t(unpacked.size()),
                                      &length),
                  QLZ_OK);
        // Both files are read without text translation, so the comparison also covers line
        // endings.
        EXPECT_EQ(d.readAll(), unpacked);
    }
}

// Same fixture, with the program started to edit the configuration tree.
class ConfTreeFetchTest : public TreeFetchTest {
public:
    QStringList arguments() const override { return {QStringLiteral("/EditConfTree")}; }
};

TEST_F(ConfTreeFetchTest, EditConfTreeFetchesTheConfigurationFile)
{
    set->RequestTreeFromDevice({});
    status({1});
    ASSERT_EQ(transfer.requests.size(), 1u);
    // The folder is vw here, where a start without arguments asks for kw.
    EXPECT_EQ(transfer.requests[0].device, QStringLiteral("rs:vw/ptree.qlz"));
}

class EditingTreeFetchTest : public TreeFetchTest {
public:
    QStringList arguments() const override { return {QStringLiteral("/EditParamsTree")}; }
};

// While a tree is edited, a closed port must neither fetch nor replace anything; it just withdraws
// the leave to load the device copy.
TEST_F(EditingTreeFetchTest, APortCloseOnlyForgetsTheWrittenCopy)
{
    writeDescription({"[MAIN]", "[PARAMETER_0]", "GroupID=-1"}, true);
    // Marks the file written above as a copy taken from this navigator, the mark that the port
    // close has to remove.
    set->SetDeviceCopyWritten(true);
    event(EV_PORT_CLOSED);
    EXPECT_FALSE(set->TreeRequestPending());
    EXPECT_FALSE(set->LoadTree(true, nullptr)); // the copy is no longer taken
}

class NoTreeUpdateFetchTest : public TreeFetchTest {
public:
    QStringList arguments() const override { return {QStringLiteral("/NoTreeUpdate")}; }
};

// The switch silences status changes alone: the port close below still arms the fetch.
TEST_F(NoTreeUpdateFetchTest, AStatusChangeIsIgnored)
{
    event(EV_NAVIGATOR_STATUS);
    EXPECT_FALSE(set->TreeRequestPending());
    event(EV_PORT_CLOSED);
    EXPECT_TRUE(set->TreeRequestPending());
}

} // namespace
