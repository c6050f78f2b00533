// The navigator session as an object: what hangs on it goes with it, boxes
// and dialogs bound to it close unanswered when it ends, its end is told from
// the event loop after the read that found it, what was sent in it is never
// repeated into the next, and it speaks to its own navigator only.

#include "DataTestSupport.h"
#include "VorelTestHost.h"

#include "library/MessagesSystem.h"
#include "link/ui/DataDialogs.h"

#include "link/LoadHistory.h"
#include "link/Vorelmessagec.h"

#include <QPointer>

#include <cstring>
#include <functional>

namespace {

constexpr uint8_t NAV_A = 0x41;
constexpr uint8_t NAV_B = 0x45;

QByteArray NavMessage(uint8_t sender, uint16_t number, uint8_t type, const QByteArray& payload)
{
    return DevicePacket(sender, 0xC1, number, 0x80, 1, 0, QByteArray(1, char(type)) + payload);
}

QByteArray StartMessage(uint8_t sender, uint16_t number)
{
    return NavMessage(sender, number, 2, QByteArray::fromHex("0100000002000000"));
}

QByteArray LogLine(uint8_t sender, uint16_t number)
{
    return NavMessage(sender, number, 3, QByteArray("\x01log line\r\n"));
}

// The recipients of the newer-format data packets in what was written (the
// acknowledgements and service packets left out).
std::vector<uint8_t> DataRecipients(const QByteArray& written, uint8_t type)
{
    std::vector<uint8_t> out;
    for (qsizetype i = 0; i + 14 <= written.size(); ++i) {
        if (uint8_t(written[i]) != 0xAC || uint8_t(written[i + 1]) != 0xAC)
            continue;
        const size_t n = size_t(uint8_t(written[i + 10])) | size_t(uint8_t(written[i + 11])) << 8;
        const uint8_t format = uint8_t(written[i + 9]);
        if (n > 0 && format == 0 && uint8_t(written[i + 12]) == type)
            out.push_back(uint8_t(written[i + 3]));
        i += 13 + qsizetype(AlignTo8(n));
    }
    return out;
}

struct Counted {
    static inline int alive = 0;
    Counted() { ++alive; }
    ~Counted() { --alive; }
};

class SessionObject : public DataFixture {
public:
    void SetUp() override
    {
        DataFixture::SetUp();
        NavigatorTalks();
        line->takeWritten();
    }
    // Navigator A on the line (opened again if it was closed) says something.
    void NavigatorTalks()
    {
        if (!line->isOpen())
            OpenLine();
        line->inject(LogLine(NAV_A, m_number++));
        Deliver();
    }
    // The line is quiet for `quietMs`, then carries `packet`.
    void Hears(const QByteArray& packet, uint32_t quietMs = 0)
    {
        RunFor(quietMs);
        line->inject(packet);
        Deliver();
    }
    uint16_t m_number = 0x200;
};

// One way for the session to end, as a row of a test's table.
struct EndRow {
    const char* name;
    std::function<void(SessionObject&)> end;
};

} // namespace

TEST_F(SessionObject, WhatHangsOnASessionGoesWithItsEndOnce)
{
    QPointer<TNavigatorSession> first = &data->Session();
    const uint32_t number = first->Number();
    ASSERT_EQ(first->NavigatorAddress(), NAV_A) << "the navigator heard first is the session's";
    first->Part<Counted>();
    ASSERT_EQ(Counted::alive, 1);
    std::vector<uint32_t> told;
    QObject::connect(first, &TNavigatorSession::ended, [&](uint32_t n) { told.push_back(n); });

    line->inject(StartMessage(NAV_A, 0x100));
    // Ended at once, so nothing can be taken for it any more ...
    EXPECT_TRUE(first->IsEnded());
    EXPECT_NE(&data->Session(), first.data());
    EXPECT_EQ(data->Session().Number(), number + 1);
    EXPECT_EQ(data->Session().NavigatorAddress(), NAV_A) << "its start message opens the next";
    // ... and told from the event loop, once.
    EXPECT_TRUE(told.empty());
    Deliver();
    EXPECT_EQ(told, std::vector<uint32_t>{number});
    EXPECT_EQ(recorder.Parameters(EV_NAVIGATOR_SESSION_ENDED), std::vector<uint32_t>{number});
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    EXPECT_TRUE(first.isNull());
    EXPECT_EQ(Counted::alive, 0);
}

TEST_F(SessionObject, WhatAHandlerWritesWhileTheEndIsToldLandsOnTheEndedSession)
{
    struct Note {
        int writes = 0;
    };
    // A holder whose state hangs on its session: the end's handler still
    // writes to it (a run stopped short).
    struct Holder {
        TData* data;
        std::vector<uint32_t> numbers;
        void Write(uint32_t told)
        {
            TNavigatorSession* ending = data->EndingSession();
            ASSERT_NE(ending, nullptr);
            EXPECT_EQ(ending->Number(), told);
            EXPECT_TRUE(ending->IsEnded());
            ++ending->Part<Note>().writes;
            numbers.push_back(told);
        }
        void On(CVorelMessage* m)
        {
            if (m->Type() == EV_NAVIGATOR_SESSION_ENDED)
                Write(m->FirstDword());
        }
    } holder{data.get(), {}};
    data->AddMessageHandler(TVorelMessageEvent(&holder, &Holder::On));
    const EndRow rows[] = {
        {"the port closes", [](SessionObject& t) { t.data->ClosePortForTest(); }},
        {"the line fails", [](SessionObject& t) { t.line->hangUp(); }},
        {"a start message", [](SessionObject& t) { t.line->inject(StartMessage(NAV_A, 0x100)); }},
    };
    for (const EndRow& row : rows) {
        SCOPED_TRACE(row.name);
        NavigatorTalks();
        holder.numbers.clear();
        EXPECT_EQ(data->EndingSession(), nullptr) << "no end is being told";
        QPointer<TNavigatorSession> first = &data->Session();
        const uint32_t number = first->Number();
        const QMetaObject::Connection signal =
            QObject::connect(first, &TNavigatorSession::ended, [&](uint32_t n) { holder.Write(n); });

        row.end(*this);
        // Ended and not told yet: the holders' state is still that session's.
        if (holder.numbers.empty()) {
            EXPECT_EQ(data->EndingSession(), first.data());
        }
        Deliver();
        QObject::disconnect(signal);
        EXPECT_EQ(holder.numbers, (std::vector<uint32_t>{number, number}));
        ASSERT_FALSE(first.isNull()) << "it goes from the event loop";
        ASSERT_NE(first->FindPart<Note>(), nullptr);
        EXPECT_EQ(first->FindPart<Note>()->writes, 2);
        EXPECT_EQ(data->Session().FindPart<Note>(), nullptr) << "the next navigator starts with none of it";
        EXPECT_EQ(data->EndingSession(), nullptr) << "once told";
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        EXPECT_TRUE(first.isNull());
    }
    data->RemoveMessageHandler(TVorelMessageEvent(&holder, &Holder::On));
}

// A handler of the end may open a box that is about something else: under
// its event loop the next navigator talks, and what a holder writes of that
// is the session on the line's, not the one whose end is being told. What
// the handler itself raises before the box is still of the end.
TEST_F(SessionObject, WhatTheNextNavigatorSaysUnderABoxOfTheEndIsNotTheEndedSessions)
{
    struct Holder {
        TData* data;
        std::vector<TNavigatorSession*> heard;
        std::vector<TNavigatorSession*> raised;
        void On(CVorelMessage* m)
        {
            if (m->Type() == 3 && m->Session() == data->NavigatorSession())
                heard.push_back(data->EndingSession());
            if (m->Type() == EV_LINK_ERROR)
                raised.push_back(data->EndingSession());
        }
    } holder{data.get(), {}, {}};
    data->AddMessageHandler(TVorelMessageEvent(&holder, &Holder::On));
    // Behind a start message the raised event waits in line after it.
    struct Row {
        const char* name;
        std::function<void(SessionObject&)> end;
        bool raisedAtOnce;
    };
    const Row rows[] = {
        {"a reset", [](SessionObject& t) { t.data->EndNavigatorSession(); }, true},
        {"a start message", [](SessionObject& t) { t.line->inject(StartMessage(NAV_A, 0x100)); }, false},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        NavigatorTalks();
        holder.heard.clear();
        holder.raised.clear();
        QPointer<TNavigatorSession> first = &data->Session();
        bool told = false;
        const QMetaObject::Connection signal = QObject::connect(first, &TNavigatorSession::ended, [&] {
            told = true;
            data->RaiseEvent(EV_LINK_ERROR, 2, false);
            // The box's event loop.
            line->inject(LogLine(NAV_B, m_number++));
            Deliver();
        });
        row.end(*this);
        Deliver();
        QObject::disconnect(signal);
        ASSERT_TRUE(told);
        ASSERT_EQ(holder.raised.size(), 1u);
        if (row.raisedAtOnce) {
            EXPECT_EQ(holder.raised[0], first.data()) << "what the end's handler raised is of the end";
        }
        ASSERT_EQ(holder.heard.size(), 1u) << "the next navigator's line was heard under the box";
        EXPECT_EQ(holder.heard[0], nullptr) << "counted for the ended navigator";
    }
    data->RemoveMessageHandler(TVorelMessageEvent(&holder, &Holder::On));
}

TEST_F(SessionObject, ABoxOrDialogBoundToTheSessionClosesUnansweredWhenItEnds)
{
    const EndRow rows[] = {
        {"the port closes", [](SessionObject& t) { t.data->ClosePortForTest(); }},
        {"the line fails", [](SessionObject& t) { t.line->hangUp(); }},
        {"a start message", [](SessionObject& t) { t.Hears(StartMessage(NAV_A, 0x100)); }},
    };
    for (const EndRow& row : rows) {
        SCOPED_TRACE(row.name);
        NavigatorTalks();

        kestrin::CScriptedResponder responder;
        kestrin::ScopedResponder scoped(responder);
        responder.Push(kestrin::IDYES);
        responder.onBox = [&](const kestrin::CScriptedResponder::Box&) { row.end(*this); };
        const kestrin::CBoxBond bond(&data->Session());
        EXPECT_EQ(kestrin::MessagesSystem.MessageBox("Write the values?", "", kestrin::MB_YESNO, bond),
                  kestrin::IDUNANSWERED);
        // Once broken, a box bound to it is not shown at all.
        EXPECT_EQ(kestrin::MessagesSystem.MessageBox("Again?", "", kestrin::MB_YESNO, bond), kestrin::IDUNANSWERED);
        EXPECT_EQ(responder.boxes.size(), 1);

        NavigatorTalks();
        CScriptedDataDialogs dialogs;
        IDataDialogs* previous = SetDataDialogs(&dialogs);
        dialogs.saveNames.push_back(dir.filePath("values.par"));
        dialogs.onDialog = [&] { row.end(*this); };
        SAVE_DIALOG_SETUP setup;
        setup.bond = kestrin::CBoxBond(&data->Session());
        EXPECT_FALSE(DataDialogs().RunSaveDialog(setup)) << "a save dialog outliving its session chose nothing";
        SetDataDialogs(previous);
    }
}

TEST_F(SessionObject, AnEndFoundInAReadIsToldAfterTheReadSoABoxKeepsTheLineRead)
{
    // A window asks the user something when the session ends; while its box
    // is up the next navigator talks and waits for acknowledgements.
    size_t heardUnderBox = 0;
    QByteArray acknowledged;
    kestrin::CScriptedResponder responder;
    kestrin::ScopedResponder scoped(responder);
    responder.onBox = [&](const kestrin::CScriptedResponder::Box&) {
        const size_t before = recorder.Count(3);
        line->inject(LogLine(NAV_A, 0x101));
        // The box's event loop.
        QCoreApplication::processEvents();
        heardUnderBox = recorder.Count(3) - before;
        acknowledged = line->takeWritten();
    };
    struct Asker {
        TData* data;
        void On(CVorelMessage* m)
        {
            if (m->Type() == EV_NAVIGATOR_SESSION_ENDED)
                kestrin::MessagesSystem.MessageBox("Save the report?", "", kestrin::MB_YESNO);
        }
    } asker{data.get()};
    data->AddMessageHandler(TVorelMessageEvent(&asker, &Asker::On));

    line->inject(StartMessage(NAV_A, 0x100));
    Deliver();
    data->RemoveMessageHandler(TVorelMessageEvent(&asker, &Asker::On));
    ASSERT_EQ(responder.boxes.size(), 1);
    EXPECT_EQ(heardUnderBox, 1u) << "the line is read while the box is up";
    EXPECT_FALSE(acknowledged.isEmpty()) << "and what asks for it acknowledged";
}

TEST_F(SessionObject, AWriteNotTakenIsNeverRepeatedIntoTheNextNavigator)
{
    // From the save on: the navigator it went to is gone, another speaks.
    const EndRow rows[] = {
        {"the next navigator starts at the same address",
         [](SessionObject& t) { t.Hears(StartMessage(NAV_A, 0x100), 1000); }},
        {"the navigator falls silent and the next, already running, speaks",
         [](SessionObject& t) { t.Hears(LogLine(NAV_A, 0x300), 4400); }},
    };
    for (const EndRow& row : rows) {
        SCOPED_TRACE(row.name);
        NavigatorTalks();
        RunFor(800);
        line->takeWritten();
        recorder.got.clear();
        const uint32_t session = data->NavigatorSession();

        // A settings block, acknowledged by nobody.
        CVorelMessageOutcome block(12, QByteArray::fromHex("0100aabbccdd").constData(), 6);
        ASSERT_EQ(data->SendVorelMessage(block, 0, SEND_ACK), SEND_SENT);
        ASSERT_EQ(DataRecipients(line->takeWritten(), 12).size(), 1u);

        row.end(*this);
        ASSERT_GT(data->NavigatorSession(), session);
        line->takeWritten();
        for (int i = 0; i < 30; ++i) {
            RunFor(200);
            line->inject(LogLine(NAV_A, uint16_t(0x400 + i)));
            Deliver();
        }
        EXPECT_TRUE(DataRecipients(line->takeWritten(), 12).empty()) << "the block went again to the next navigator";
        EXPECT_EQ(recorder.Parameters(EV_MESSAGE_DROPPED), std::vector<uint32_t>{block.Number()})
            << "its sender hears it was not taken";
        data->ClosePortForTest();
        CVorelChannelPool::Global().Clear();
    }
}

TEST_F(SessionObject, TheSessionSpeaksToItsOwnNavigatorAndOnlyItsSilenceEndsIt)
{
    // The connector goes from A to B, a navigator of another type, 1 s after
    // A's last word; B starts and talks on.
    RunFor(1000);
    line->inject(StartMessage(NAV_B, 0x100));
    Deliver();
    const uint32_t session = data->NavigatorSession();
    ASSERT_EQ(recorder.Count(EV_NAVIGATOR_SESSION_ENDED), 1u);
    line->takeWritten();

    std::vector<uint8_t> recipients;
    for (int i = 0; i < 30; ++i) {
        line->inject(LogLine(NAV_B, uint16_t(0x101 + i)));
        Deliver();
        if (i % 5 == 0) {
            CVorelMessageOutcome request(11, 0xFFFFFFFFu);
            EXPECT_EQ(data->SendVorelMessage(request, 0, 0), SEND_SENT);
        }
        RunFor(200);
        const std::vector<uint8_t> sent = DataRecipients(line->takeWritten(), 11);
        recipients.insert(recipients.end(), sent.begin(), sent.end());
    }
    EXPECT_EQ(recipients, std::vector<uint8_t>(6, NAV_B));
    EXPECT_EQ(data->NavigatorSession(), session) << "A's silence ended B's session";
    EXPECT_EQ(recorder.Count(EV_NAVIGATOR_SESSION_ENDED), 1u);
    EXPECT_EQ(data->GetNavigatorAddress(), NAV_B & 0x3F);
}

TEST_F(SessionObject, WhatWaitsForANavigatorGoesOnlyToOneOfItsOwnSession)
{
    struct Row {
        const char* name;
        uint32_t flags;
        // From the queueing on: the session ends and a navigator speaks.
        std::function<void(SessionObject&)> change;
    };
    const Row rows[] = {
        {"a navigator starts on the silent line", 0x212,
         [](SessionObject& t) { t.Hears(StartMessage(NAV_B, 0x100)); }},
        {"the session ends (a reset) and a navigator talks", 0x212,
         [](SessionObject& t) {
             t.data->EndNavigatorSession();
             t.Hears(LogLine(NAV_B, 0x100));
         }},
        {"waiting until sent, across the port closed and opened", 0x312,
         [](SessionObject& t) {
             t.data->ClosePortForTest();
             t.OpenLine();
             t.Hears(LogLine(NAV_B, 0x100));
         }},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        NavigatorTalks();
        // A's channel is lost: nothing is on the line to take the block.
        RunFor(6000);
        Deliver();
        ASSERT_EQ(CVorelChannelPool::Global().FindByKind(1, true), nullptr);
        recorder.got.clear();
        line->takeWritten();
        const uint32_t session = data->NavigatorSession();
        CVorelMessageOutcome block(12, QByteArray::fromHex("0100aabbccdd").constData(), 6);
        ASSERT_EQ(data->SendVorelMessage(block, 0, row.flags), SEND_QUEUED);

        row.change(*this);
        ASSERT_GT(data->NavigatorSession(), session);
        RunFor(200);
        Deliver();
        EXPECT_TRUE(DataRecipients(line->takeWritten(), 12).empty()) << "the block went to the next navigator";
        EXPECT_TRUE(recorder.Parameters(EV_WAITING_SENT).empty());
        EXPECT_EQ(recorder.Parameters(EV_WAITING_DROPPED), std::vector<uint32_t>{uint32_t(block.Number()) | 0x10000u | 0x1000000u})
            << "its sender hears it did not go";
        EXPECT_EQ(data->WaitingCount(), 0u);
        data->ClosePortForTest();
        CVorelChannelPool::Global().Clear();
    }

    // The bench is not the navigator: what waits for it stays through the navigator's end.
    NavigatorTalks();
    CVorelMessageOutcome command(40, QByteArray::fromHex("82000000").constData(), 4);
    ASSERT_EQ(data->SendVorelMessage(command, 0, SEND_BENCH | 0x200), SEND_QUEUED);
    recorder.got.clear();
    line->inject(StartMessage(NAV_A, 0x180));
    Deliver();
    EXPECT_EQ(data->WaitingCount(), 1u);
    EXPECT_TRUE(recorder.Parameters(EV_WAITING_DROPPED).empty());
}

// A write that fails the line ends the session inside the send: the message
// is then no one's, never queued for the navigator that comes next.
TEST_F(SessionObject, ASendWhoseWriteEndsTheSessionWaitsForNoNextNavigator)
{
    const uint32_t session = data->NavigatorSession();
    line->setWriteFails(true);
    CVorelMessageOutcome block(12, QByteArray::fromHex("0100aabbccdd").constData(), 6);
    EXPECT_EQ(data->SendVorelMessage(block, 0, 0x212), SEND_REFUSED);
    ASSERT_GT(data->NavigatorSession(), session);
    // A second one from the same pass, before anyone heard of the end: the
    // line fails again, and it too was meant for the navigator that went.
    CVorelMessageOutcome second(12, QByteArray::fromHex("0200aabbccdd").constData(), 6);
    EXPECT_EQ(data->SendVorelMessage(second, 0, 0x212), SEND_REFUSED);
    EXPECT_EQ(data->WaitingCount(), 0u) << "queued for the next navigator";
    line->setWriteFails(false);
    Deliver();
    line->takeWritten();
    line->inject(LogLine(NAV_B, 0x100));
    Deliver();
    RunFor(200);
    Deliver();
    EXPECT_TRUE(DataRecipients(line->takeWritten(), 12).empty()) << "the block went to the next navigator";
}

// The next navigator's load curves start after a reset mark, and the tasks
// the ended one reported are no longer counted as running, though no start
// message said so.
TEST_F(SessionObject, TheEndedNavigatorsTasksAreNotCountedForTheNext)
{
    const EndRow rows[] = {
        {"the line hung up and opened again",
         [](SessionObject& t) {
             t.line->hangUp();
             t.Deliver();
             t.NavigatorTalks();
         }},
        {"a start message", [](SessionObject& t) { t.Hears(StartMessage(NAV_A, 0x100)); }},
        {"silence, then another navigator talks", [](SessionObject& t) { t.Hears(LogLine(NAV_B, 0x300), 6000); }},
    };
    for (const EndRow& row : rows) {
        SCOPED_TRACE(row.name);
        CLoadMCUHistoryPool& pool = CLoadMCUHistoryPoolPool::Get(false);
        pool.Clear();
        VOREL_DATA6 task{};
        std::memcpy(task.name, "GPS", 3);
        task.load = 1234;
        line->inject(NavMessage(NAV_A, m_number++, 6, QByteArray(reinterpret_cast<const char*>(&task), sizeof task)));
        Deliver();
        CLoadMCUHistory* gps = pool.Get(LH_TASK_LOAD, QStringLiteral("GPS"), 0);
        ASSERT_NE(gps, nullptr);
        ASSERT_TRUE(gps->m_bAlive);
        const uint32_t session = data->NavigatorSession();
        row.end(*this);
        ASSERT_NE(data->NavigatorSession(), session);
        EXPECT_EQ(pool.Resets().size(), 1u);
        EXPECT_FALSE(gps->m_bAlive);
    }
}
