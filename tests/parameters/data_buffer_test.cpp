#include "ParamsTestSupport.h"

#include "library/Textsu.h"
#include "link/Vorelmessagec.h"
#include "parameters/ParamRecords.h"
#include "platform/Clock.h"
#include "platform/fakes/InProcessLine.h"
#include "tests/link/VorelTestHost.h"

#include <algorithm>

using namespace kestrin;

namespace {

struct Sent {
    uint8_t type;
    QByteArray data;
    uint32_t flags;
    uint16_t number;
};

QByteArray B(std::initializer_list<int> b)
{
    QByteArray out;
    for (int v : b)
        out.append(char(v));
    return out;
}

QByteArray Le16(std::initializer_list<int> values)
{
    QByteArray out;
    for (int v : values) {
        out.append(char(v & 0xFF));
        out.append(char((v >> 8) & 0xFF));
    }
    return out;
}

// A record with a 7- or 5-byte header.
QByteArray Record(bool longHeader, uint16_t id, uint16_t group, uint8_t size, uint8_t count, uint8_t kind, char fill = 1)
{
    QByteArray r = Le16({id});
    if (longHeader)
        r += Le16({group});
    r += B({size, count, kind});
    r += QByteArray(size * count, fill);
    return r;
}

class DataBufferTest : public ParamsFixture {
public:
    bool wantData() const override { return true; }
    void SetUp() override
    {
        ParamsFixture::SetUp();
        buffer.SendFunction = [this](CVorelMessageOutcome& m, uint32_t flags) {
            sent.push_back({m.Type(), m.Data(), flags, m.Number()});
            return sendResult;
        };
    }
    void deliver(uint8_t type, const QByteArray& data)
    {
        CVorelMessage m(type, data.constData(), size_t(data.size()));
        buffer.OnDeviceMessage(&m);
    }
    void event(uint8_t code, uint32_t value)
    {
        CVorelMessage m(code, value);
        buffer.OnDeviceMessage(&m);
    }
    CDynamicBuffer<unsigned int> ids{nullptr, 16};
    void wantIds(std::initializer_list<unsigned> l)
    {
        ids.Clear();
        for (unsigned v : l)
            ids.Append(v);
    }
    std::vector<int> codes;
    CNavigatorDataBuffer::Completion recorder()
    {
        return [this](uint8_t c) { codes.push_back(c); };
    }
    std::vector<uint8_t> types() const
    {
        std::vector<uint8_t> out;
        for (const Sent& s : sent)
            out.push_back(s.type);
        return out;
    }
    // Steps the time-out timer until the exchange ends; the milliseconds.
    uint32_t runTimeouts(uint32_t limit = 60000)
    {
        uint32_t elapsed = 0;
        while (buffer.Mode() != DBM_IDLE && elapsed < limit) {
            clock.advance(100);
            elapsed += 100;
            buffer.OnTimer();
        }
        return elapsed;
    }
    // A read of records that leaves the layout known and blocks stored.
    void readRecords(bool longHeader, const QByteArray& answer, const QByteArray& high = QByteArray())
    {
        ids.Clear();
        for (const QByteArray* part : {&answer, &high}) {
            ParamRecordCursor c(reinterpret_cast<const unsigned char*>(part->constData()), uint32_t(part->size()),
                                longHeader);
            while (c.remaining && c.Fits()) {
                ids.Append(ParamRecord::Id(c));
                c.Next();
            }
        }
        ASSERT_TRUE(buffer.BeginLoad(high.isEmpty() ? RQ_RECORDS_LOW : RQ_RECORDS_LOW | RQ_RECORDS_HIGH, nullptr,
                                     nullptr, &ids, recorder(), nullptr));
        deliver(20, answer);
        if (!high.isEmpty())
            deliver(29, high);
        ASSERT_EQ(buffer.Mode(), DBM_IDLE);
        ASSERT_EQ(buffer.VersionNewParams(), longHeader ? PRL_LONG : PRL_SHORT);
        codes.clear();
        sent.clear();
    }

    VirtualClock clock{10000};
    ScopedClock scoped{clock};
    std::vector<Sent> sent;
    int sendResult = SEND_SENT;
};

TEST_F(DataBufferTest, RecordRequestsAreSizedToTheChannel)
{
    struct Case {
        uint32_t largest;
        int wanted;
        QByteArray expected;
    };
    auto idsUpTo = [](int n) {
        QByteArray out;
        for (int i = 1; i <= n; ++i)
            out += Le16({i});
        return out + Le16({0});
    };
    const Case cases[] = {
        {0, 118, idsUpTo(118)},
        {0, 119, Le16({0xFFFF, 0})},
        {512, 253, idsUpTo(253)},
        {512, 254, Le16({0xFFFF, 0})},
    };
    for (const Case& c : cases) {
        buffer.LargestMessageForTest = c.largest;
        ids.Clear();
        for (int i = 1; i <= c.wanted; ++i)
            ids.Append(unsigned(i));
        sent.clear();
        ASSERT_TRUE(buffer.BeginLoad(RQ_RECORDS_LOW, nullptr, nullptr, &ids, recorder(), nullptr));
        ASSERT_EQ(sent.size(), 1u);
        EXPECT_EQ(sent[0].type, 19);
        EXPECT_EQ(sent[0].data, c.expected) << c.largest << "/" << c.wanted;
        buffer.Cancel();
    }
    wantIds({5, 5, 7, 0xC001});
    sent.clear();
    ASSERT_TRUE(buffer.BeginLoad(RQ_RECORDS_LOW | RQ_RECORDS_HIGH, nullptr, nullptr, &ids, recorder(), nullptr));
    EXPECT_EQ(sent[0].data, Le16({5, 7, 0}));
    buffer.Cancel();
    wantIds({0xC001, 0xC002});
    sent.clear();
    ASSERT_TRUE(buffer.BeginLoad(RQ_RECORDS_HIGH, nullptr, nullptr, &ids, recorder(), nullptr));
    EXPECT_EQ(sent[0].type, 28);
    EXPECT_EQ(sent[0].data, Le16({0xC001, 0xC002, 0}));
    EXPECT_EQ(codes, std::vector<int>(5, DC_FAILED)); // one per cancel
}

TEST_F(DataBufferTest, ReadOrderAndCompletion)
{
    CDynamicBitBuffer blocks;
    blocks.SetSize(8, false);
    blocks.SetBit(3, true);
    CDynamicBuffer<unsigned int> items(nullptr, 16);
    items.Append(0x11223344u);
    wantIds({5, 0xC001});
    ASSERT_TRUE(buffer.BeginLoad(RQ_BLOCKS | RQ_SYSINFO | RQ_RECORDS_LOW | RQ_RECORDS_HIGH, &blocks, &items, &ids,
                                 recorder(), nullptr));
    deliver(20, Record(true, 5, 1, 2, 1, 1) + Record(true, 6, 1, 1, 1, 1)); // 6 not asked for
    deliver(29, Record(true, 0xC001, 0, 4, 1, 3));
    deliver(12, B({2, 0, 9, 9})); // not wanted: not stored, but answers type 11
    EXPECT_EQ(buffer.FindData(0, 2), nullptr);
    deliver(12, B({3, 7, 1, 2, 3}));
    const QByteArray item = QByteArray("\x44\x33\x22\x11", 4) + QByteArray(60, 'i');
    deliver(16, QByteArray("\x01\x00\x00\x00", 4) + QByteArray(60, 'x')); // not wanted
    deliver(16, item);
    EXPECT_EQ(types(), (std::vector<uint8_t>{19, 28, 11, 15}));
    // The block not wanted is ignored whole, callback included.
    EXPECT_EQ(codes, (std::vector<int>{DC_RECORDS, DC_RECORDS, DC_BLOCK, DC_SYSINFO, DC_DONE}));
    EXPECT_TRUE(buffer.Loaded());
    EXPECT_NE(buffer.FindData(2, 5), nullptr);
    EXPECT_EQ(buffer.FindData(2, 6), nullptr);
    NAVIGATOR_DATA* b3 = buffer.FindData(0, 3);
    ASSERT_NE(b3, nullptr);
    EXPECT_EQ(b3->kind, 7);
    EXPECT_EQ(b3->data, QByteArray("\x01\x02\x03\x00", 4));
    NAVIGATOR_DATA* si = buffer.FindData(1, 0x11223344u);
    ASSERT_NE(si, nullptr);
    EXPECT_EQ(si->data.left(item.size()), item); // the ID bytes included
    EXPECT_EQ(buffer.Mode(), DBM_IDLE);

    // Idle: a block is ignored, names are stored.
    deliver(12, B({4, 0, 1}));
    EXPECT_EQ(buffer.FindData(0, 4), nullptr);
    deliver(22, B({5, 0, 'A', 0}));
    EXPECT_NE(buffer.FindName(5), nullptr);
}

TEST_F(DataBufferTest, SilenceEndsWithEightAfterFiveTimeouts)
{
    wantIds({5});
    ASSERT_TRUE(buffer.BeginLoad(RQ_RECORDS_LOW, nullptr, nullptr, &ids, recorder(), nullptr));
    const uint32_t elapsed = runTimeouts();
    EXPECT_EQ(codes, std::vector<int>{DC_SILENT});
    EXPECT_GE(elapsed, 2400u);
    EXPECT_LE(elapsed, 2600u);
    EXPECT_EQ(sent.size(), 5u); // the request and four repeats
}

TEST_F(DataBufferTest, RecordWritesArePackedIntoTheChannelInBothLayouts)
{
    for (bool longHeader : {true, false}) {
        QByteArray answer;
        for (int id = 1; id <= 40; ++id)
            answer += Record(longHeader, uint16_t(id), 0, 4, 2, 1, 0x20);
        buffer.Clear();
        readRecords(longHeader, answer, Record(longHeader, 0xC005, 0, 8, 1, 3, 0x20));
        for (int i = 0; i < buffer.BlockCount(); ++i)
            buffer.BlockAt(i).changed = 1;
        buffer.LargestMessageForTest = 100;
        ASSERT_TRUE(buffer.BeginSave(recorder(), nullptr));
        const int header = longHeader ? 7 : 5;
        int records = 0;
        for (const Sent& s : sent) {
            EXPECT_LE(s.data.size(), 99);
            const uint8_t layout = ValidateParamRecords(reinterpret_cast<const unsigned char*>(s.data.constData()),
                                                        uint32_t(s.data.size()));
            EXPECT_EQ(layout, longHeader ? PRL_LONG : PRL_SHORT);
            records += int(s.data.size()) / (header + 8);
        }
        EXPECT_EQ(records, 41);
        EXPECT_EQ(sent.back().type, 29);
        EXPECT_EQ(int(sent.size()), 40 / (99 / (header + 8)) + (40 % (99 / (header + 8)) ? 1 : 0) + 1);
        EXPECT_EQ(buffer.PendingCount(), int(sent.size()));
        // Delivered, one after the other; the last one ends the write.
        for (const Sent& s : sent)
            event(EV_MESSAGE_DELIVERED, s.number);
        EXPECT_EQ(codes, std::vector<int>{DC_DONE});
        EXPECT_FALSE(buffer.HasChanges());
        codes.clear();
        sent.clear();
    }
}

TEST_F(DataBufferTest, ANavigatorMessageOfAnEventsTypeEndsNoWrite)
{
    auto owned = std::make_unique<InProcessLine>();
    InProcessLine* line = owned.get();
    data->SetSerialLine(std::move(owned));
    ASSERT_TRUE(data->OpenPortForTest(QStringLiteral("loop"), 115200));
    buffer.Attach();
    readRecords(true, Record(true, 1, 0, 4, 1, 1));
    buffer.BlockAt(0).changed = 1;
    ASSERT_TRUE(buffer.BeginSave(recorder(), nullptr));
    ASSERT_EQ(sent.size(), 1u);
    const uint16_t pending = sent[0].number;
    // A navigator line whose lead byte happens to be '>' (62) or '6' (54),
    // the pending write's number after it.
    uint16_t number = 40;
    for (uint8_t type : {uint8_t(EV_MESSAGE_DELIVERED), uint8_t(EV_PORT_CLOSED)}) {
        SCOPED_TRACE(int(type));
        const QByteArray payload = B({type, pending & 0xFF, pending >> 8, 0, 0});
        line->inject(DevicePacket(0x41, 0xC1, ++number, 0x80, 0, 0, payload));
        QCoreApplication::sendPostedEvents();
        EXPECT_TRUE(codes.empty());
        EXPECT_TRUE(buffer.HasChanges()) << "not saved";
    }
    // The link's own word still ends it.
    data->RaiseEvent(EV_MESSAGE_DELIVERED, pending, false);
    EXPECT_EQ(codes, std::vector<int>{DC_DONE});
    EXPECT_FALSE(buffer.HasChanges());
    buffer.Detach();
    data->ClosePortForTest();
    CVorelChannelPool::Global().Clear();
}

TEST_F(DataBufferTest, ConnectionRetriesThatOpenNothingKeepTheBlocks)
{
    // The main window retries every 1.5 s while no port can be opened.
    auto owned = std::make_unique<InProcessLine>();
    owned->setOpenFails(true);
    data->SetSerialLine(std::move(owned));
    data->Settings()->WriteBool(QStringLiteral("MAIN_PARAMS"), QStringLiteral("AutoPort"), false);
    buffer.Attach();
    readRecords(true, Record(true, 1, 0, 4, 1, 1));
    buffer.BlockAt(0).changed = 1;
    for (int tick = 0; tick < 3; ++tick)
        EXPECT_FALSE(data->Connect(0, 1));
    QCoreApplication::sendPostedEvents();
    EXPECT_TRUE(buffer.HasChanges()) << "the user's edit is still there";
    buffer.Detach();
}

TEST_F(DataBufferTest, PendingNumbersAndDroppedWrites)
{
    readRecords(true, Record(true, 1, 0, 200, 1, 1) + Record(true, 2, 0, 200, 1, 1));
    buffer.BlockAt(0).changed = buffer.BlockAt(1).changed = 1;
    ASSERT_TRUE(buffer.BeginSave(recorder(), nullptr));
    ASSERT_EQ(sent.size(), 2u);
    event(EV_MESSAGE_DELIVERED, 0xBEEF); // not pending: nothing
    EXPECT_EQ(buffer.PendingCount(), 2);
    event(EV_MESSAGE_DELIVERED, sent[0].number);
    EXPECT_EQ(buffer.PendingCount(), 1);
    event(EV_MESSAGE_DROPPED, sent[1].number);
    EXPECT_EQ(codes, std::vector<int>{DC_SILENT});
    EXPECT_TRUE(buffer.HasChanges());
}

TEST_F(DataBufferTest, OversizedRecordStaysChangedAndTheWriteEnds)
{
    buffer.LargestMessageForTest = 64;
    readRecords(true, Record(true, 1, 0, 100, 1, 1) + Record(true, 2, 0, 4, 1, 1));
    buffer.FindData(2, 1)->changed = 1;
    // Nothing can go out (107 bytes never fit into 63): the start fails and
    // the callback, never stored, hears nothing.
    QString text;
    EXPECT_FALSE(buffer.BeginSave(recorder(), &text));
    EXPECT_EQ(text, Texts.Text(360));
    EXPECT_TRUE(sent.empty());
    EXPECT_TRUE(codes.empty());
    EXPECT_EQ(buffer.Mode(), DBM_IDLE);
    EXPECT_EQ(buffer.FindData(2, 1)->changed, 1);

    codes.clear();
    buffer.FindData(2, 2)->changed = 1;
    ASSERT_TRUE(buffer.BeginSave(recorder(), nullptr));
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_EQ(sent[0].data.size(), 11);
    event(EV_MESSAGE_DELIVERED, sent[0].number);
    EXPECT_EQ(codes, std::vector<int>{DC_DONE});
    EXPECT_EQ(buffer.FindData(2, 1)->changed, 1); // spared
    EXPECT_EQ(buffer.FindData(2, 2)->changed, 0);
}

TEST_F(DataBufferTest, WriteWithoutKnownLayoutFails)
{
    NAVIGATOR_DATA b;
    b.ID = 7;
    b.place = 2;
    b.elementSize = 1;
    b.count = 1;
    b.data = QByteArray(2, '\0');
    b.changed = 1;
    buffer.StoreBlock(b);
    QString text;
    EXPECT_FALSE(buffer.BeginSave(recorder(), &text));
    EXPECT_TRUE(codes.empty()); // told by the result alone
    EXPECT_EQ(buffer.Mode(), DBM_IDLE);
    EXPECT_EQ(text, Texts.Text(360));
    EXPECT_TRUE(responder.boxes.last().text.contains(QLatin1String("m_versionNewParams=0")));
    // A record answer that parses neither way leaves the layout unknown.
    wantIds({});
    ASSERT_TRUE(buffer.BeginLoad(RQ_RECORDS_LOW, nullptr, nullptr, &ids, recorder(), nullptr));
    deliver(20, B({1, 0, 9, 9, 9, 9}));
    EXPECT_EQ(buffer.VersionNewParams(), PRL_NONE);
}

TEST_F(DataBufferTest, AWriteTheDataModuleRefusesFailsItsStartAlone)
{
    // A record write and a settings block write, each refused at once (port
    // closed, no channel): the start says so and the callback stays unheard.
    readRecords(false, Record(false, 1, 0, 2, 1, 1));
    CDynamicBitBuffer blocks;
    blocks.SetSize(1, true);
    ASSERT_TRUE(buffer.BeginLoad(RQ_BLOCKS, &blocks, nullptr, nullptr, recorder(), nullptr));
    deliver(12, B({0, 0, 10}));
    codes.clear();
    sendResult = SEND_REFUSED;
    for (uint8_t place : {uint8_t(2), uint8_t(0)}) {
        SCOPED_TRACE(int(place));
        buffer.FindData(2, 1)->changed = place == 2;
        buffer.FindData(0, 0)->changed = place == 0;
        sent.clear();
        QString text;
        EXPECT_FALSE(buffer.BeginSave(recorder(), &text));
        EXPECT_EQ(text, Texts.Text(360));
        ASSERT_EQ(sent.size(), 1u);
        EXPECT_EQ(sent[0].type, place == 2 ? 20 : 12);
        EXPECT_EQ(buffer.Mode(), DBM_IDLE);
        EXPECT_TRUE(codes.empty());
        EXPECT_TRUE(buffer.HasChanges());
    }
}

// Records of both ranges changed, the first range's message refused: the
// write has failed there, and the second range's records do not go to the
// navigator after it, unseen by a save that is over.
TEST_F(DataBufferTest, NothingIsSentAfterARecordWriteFailed)
{
    readRecords(false, Record(false, 1, 0, 2, 1, 1), Record(false, 0xC001, 0, 2, 1, 1));
    buffer.FindData(2, 1)->changed = 1;
    buffer.FindData(2, 0xC001)->changed = 1;
    buffer.SendFunction = [this](CVorelMessageOutcome& m, uint32_t flags) {
        sent.push_back({m.Type(), m.Data(), flags, m.Number()});
        return m.Type() == 20 ? int(SEND_REFUSED) : int(SEND_SENT);
    };
    QString text;
    EXPECT_FALSE(buffer.BeginSave(recorder(), &text));
    EXPECT_EQ(text, Texts.Text(360));
    EXPECT_EQ(types(), std::vector<uint8_t>{20});
    EXPECT_EQ(buffer.Mode(), DBM_IDLE);
    EXPECT_EQ(buffer.PendingCount(), 0);
}

TEST_F(DataBufferTest, AnAnswerThatParsesBothWaysKeepsTheKnownLayout)
{
    // Record 0xC001, an int32 of 2 with a 5-byte header; also one 7-byte
    // record of element size 1 x count 2.
    const QByteArray ambiguous = B({0x01, 0xC0, 0x04, 0x01, 0x01, 0x02, 0x00, 0x00, 0x00});
    ASSERT_EQ(ParamRecordLayouts(reinterpret_cast<const unsigned char*>(ambiguous.constData()), 9u),
              PRL_SHORT | PRL_LONG);

    // Unknown layout: the 7-byte reading is preferred.
    wantIds({0xC001});
    ASSERT_TRUE(buffer.BeginLoad(RQ_RECORDS_HIGH, nullptr, nullptr, &ids, recorder(), nullptr));
    deliver(29, ambiguous);
    EXPECT_EQ(buffer.VersionNewParams(), PRL_LONG);

    // Fixed by an answer that parses one way only, it holds.
    buffer.Clear();
    readRecords(false, Record(false, 5, 0, 2, 1, 1));
    wantIds({0xC001});
    ASSERT_TRUE(buffer.BeginLoad(RQ_RECORDS_HIGH, nullptr, nullptr, &ids, recorder(), nullptr));
    deliver(29, ambiguous);
    ASSERT_EQ(buffer.Mode(), DBM_IDLE);
    EXPECT_EQ(buffer.VersionNewParams(), PRL_SHORT);
    NAVIGATOR_DATA* block = buffer.FindData(2, 0xC001);
    ASSERT_NE(block, nullptr);
    EXPECT_EQ(block->elementSize, 4);
    EXPECT_EQ(block->count, 1);
    EXPECT_EQ(block->data.left(4), B({2, 0, 0, 0}));

    // The next write goes out with 5-byte headers.
    block->changed = 1;
    sent.clear();
    ASSERT_TRUE(buffer.BeginSave(recorder(), nullptr));
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_EQ(sent[0].type, 29);
    EXPECT_EQ(sent[0].data, ambiguous);
}

TEST_F(DataBufferTest, QueuedMessagesAndTheirEvents)
{
    sendResult = SEND_QUEUED;
    wantIds({5});
    ASSERT_TRUE(buffer.BeginLoad(RQ_RECORDS_LOW, nullptr, nullptr, &ids, recorder(), nullptr));
    EXPECT_EQ(buffer.QueuedNumber(), sent[0].number);
    EXPECT_FALSE(buffer.TimeoutTimer.isActive());
    event(EV_WAITING_SENT, sent[0].number | 0x01000000u);
    EXPECT_EQ(buffer.TimeoutMs(), 7000u);
    EXPECT_TRUE(buffer.TimeoutTimer.isActive());
    clock.advance(6900);
    buffer.OnTimer();
    EXPECT_EQ(sent.size(), 1u);
    clock.advance(100);
    buffer.OnTimer();
    EXPECT_EQ(sent.size(), 2u);
    EXPECT_EQ(buffer.TimeoutMs(), 500u);

    data->SetOperationState(OP_PARAMS_LOAD, OP_ACTION_START);
    event(EV_WAITING_DROPPED, sent[1].number);
    EXPECT_EQ(codes, std::vector<int>{DC_FAILED});
    EXPECT_EQ(data->GetOperationState(OP_PARAMS_LOAD), OP_ACTION_FAILED);
}

TEST_F(DataBufferTest, SendFlagsFollowTheManualOperation)
{
    wantIds({5});
    ASSERT_TRUE(buffer.BeginLoad(RQ_RECORDS_LOW, nullptr, nullptr, &ids, recorder(), nullptr));
    EXPECT_EQ(sent.back().flags, 0x2u);
    buffer.Cancel();
    data->SetOperationState(OP_PARAMS_LOAD, OP_ACTION_START);
    ASSERT_TRUE(buffer.BeginLoad(RQ_RECORDS_LOW, nullptr, nullptr, &ids, recorder(), nullptr));
    EXPECT_EQ(sent.back().flags, 0x108u);
    buffer.Cancel();
    // Names requests follow the names operation, not the values one.
    ASSERT_TRUE(buffer.LoadNames(recorder()));
    EXPECT_EQ(sent.back().type, 21);
    EXPECT_EQ(sent.back().flags, 0x2u);
}

TEST_F(DataBufferTest, RefusalsAsStatusTextOrBox)
{
    wantIds({5});
    ASSERT_TRUE(buffer.BeginLoad(RQ_RECORDS_LOW, nullptr, nullptr, &ids, recorder(), nullptr));
    QString text;
    EXPECT_FALSE(buffer.BeginSave(recorder(), &text));
    EXPECT_EQ(text, Texts.Text(354));
    EXPECT_TRUE(responder.boxes.isEmpty()); // unattended: a status text
    data->SetOperationState(OP_PARAMS_SAVE, OP_ACTION_START);
    EXPECT_FALSE(buffer.BeginSave(recorder(), nullptr));
    ASSERT_EQ(responder.boxes.size(), 1);
    EXPECT_EQ(responder.boxes[0].text, Texts.Text(354));
    EXPECT_EQ(responder.boxes[0].caption, Texts.Text(5));
    EXPECT_FALSE(buffer.BeginLoad(RQ_RECORDS_LOW, nullptr, nullptr, &ids, recorder(), &text));
    EXPECT_EQ(text, Texts.Text(361));
    EXPECT_FALSE(buffer.BeginLoad(0, nullptr, nullptr, nullptr, recorder(), &text));
    EXPECT_EQ(text, Texts.Text(355));
}

TEST_F(DataBufferTest, ARunningReadAndAnUnsentWriteAreToldToTheUser)
{
    data->SetOperationState(OP_PARAMS_LOAD, OP_ACTION_START);
    wantIds({5});
    ASSERT_TRUE(buffer.BeginLoad(RQ_RECORDS_LOW, nullptr, nullptr, &ids, recorder(), nullptr));
    QString text;
    EXPECT_FALSE(buffer.BeginLoad(RQ_RECORDS_LOW, nullptr, nullptr, &ids, recorder(), &text));
    EXPECT_EQ(text, Texts.Text(361));
    buffer.Cancel();

    readRecords(true, Record(true, 1, 0, 4, 1, 1));
    buffer.FindData(2, 1)->changed = 1;
    sendResult = SEND_REFUSED;
    data->SetOperationState(OP_PARAMS_SAVE, OP_ACTION_START);
    EXPECT_FALSE(buffer.BeginSave(recorder(), &text));
    EXPECT_EQ(text, Texts.Text(360));
    ASSERT_EQ(responder.boxes.size(), 2);
    EXPECT_EQ(responder.boxes[0].text, Texts.Text(361));
    EXPECT_EQ(responder.boxes[1].text, Texts.Text(360));
    EXPECT_EQ(responder.boxes[1].caption, Texts.Text(5));
}

TEST_F(DataBufferTest, NamesLoadOrderAndRefusals)
{
    ASSERT_TRUE(buffer.LoadNames(recorder()));
    deliver(22, B({5, 0, 'A', 0}));
    deliver(31, B({1, 0xC0, 'H', 0}));
    deliver(20, Record(true, 5, 0, 2, 1, 1));
    deliver(29, Record(true, 0xC001, 0, 4, 1, 3));
    EXPECT_EQ(types(), (std::vector<uint8_t>{21, 30, 19, 28}));
    for (const Sent& s : sent)
        EXPECT_EQ(s.data, B({0xFF, 0xFF, 0, 0}));
    EXPECT_EQ(codes, (std::vector<int>{DC_RECORDS, DC_RECORDS, DC_DONE}));
    EXPECT_EQ(buffer.FindName(5)->kind, 1);
    EXPECT_EQ(buffer.FindName(0xC001)->elementSize, 4);

    // Over a read: refused, the names kept, the callback told.
    codes.clear();
    wantIds({5});
    ASSERT_TRUE(buffer.BeginLoad(RQ_RECORDS_LOW, nullptr, nullptr, &ids, [](uint8_t) {}, nullptr));
    EXPECT_FALSE(buffer.LoadNames(recorder()));
    EXPECT_EQ(codes, std::vector<int>{DC_FAILED});
    EXPECT_EQ(buffer.NameCount(), 2);
    EXPECT_EQ(buffer.Mode(), DBM_READ);
    data->SetOperationState(OP_NAMES_LOAD, OP_ACTION_START);
    EXPECT_FALSE(buffer.LoadNames(recorder()));
    EXPECT_EQ(responder.boxes.last().text, Texts.Text(354));
    buffer.Cancel();
    // Over a names load: it starts again.
    ASSERT_TRUE(buffer.LoadNames(recorder()));
    ASSERT_TRUE(buffer.LoadNames(recorder()));
    EXPECT_EQ(buffer.NameCount(), 0);
}

// The names one navigator gave are not the next one's: a names load its
// session's end cut short ends there, not done by the next one's answers, and
// leaves nothing of the last navigator's list.
TEST_F(DataBufferTest, ASessionsEndLeavesNoNamesOfTheLastNavigator)
{
    ASSERT_TRUE(buffer.LoadNames(recorder()));
    deliver(22, B({5, 0, 'A', 0}));
    ASSERT_EQ(buffer.NameCount(), 1);
    data->EndNavigatorSession();
    event(EV_NAVIGATOR_SESSION_ENDED, 1);
    EXPECT_EQ(buffer.NameCount(), 0);
    EXPECT_EQ(buffer.Mode(), DBM_IDLE);
    ASSERT_EQ(codes.size(), 1u);
    EXPECT_NE(codes[0], DC_DONE);
    const size_t asked = sent.size();
    deliver(31, B({1, 0xC0, 'H', 0}));
    EXPECT_EQ(sent.size(), asked) << "the next navigator's answer moves no load on";
    EXPECT_EQ(codes.size(), 1u);
}

// Answers that are not the one awaited (another window's read of record
// 261, a further part of an answer already taken, a repeated names answer)
// still bring their names and layouts, but neither stand for a request not
// yet sent nor send the one in flight again.
TEST_F(DataBufferTest, NamesLoadTakesOnlyTheAwaitedAnswerAsItsOwn)
{
    ASSERT_TRUE(buffer.LoadNames(recorder()));
    deliver(20, Record(true, 261, 0, 8, 1, 1));
    EXPECT_EQ(types(), std::vector<uint8_t>{21});
    deliver(22, B({5, 0, 'A', 0}));
    deliver(22, B({5, 0, 'A', 0}));
    EXPECT_EQ(types(), (std::vector<uint8_t>{21, 30}));
    deliver(31, B({1, 0xC0, 'H', 0}));
    deliver(20, Record(true, 5, 0, 2, 1, 1));
    deliver(20, Record(true, 6, 0, 4, 1, 3));
    deliver(29, Record(true, 0xC001, 0, 4, 1, 3));
    EXPECT_EQ(types(), (std::vector<uint8_t>{21, 30, 19, 28}));
    EXPECT_EQ(codes.back(), DC_DONE);
    EXPECT_EQ(std::count(codes.begin(), codes.end(), DC_DONE), 1);
    for (uint16_t id : {uint16_t(261), uint16_t(5), uint16_t(6), uint16_t(0xC001)}) {
        ASSERT_NE(buffer.FindName(id), nullptr) << id;
        EXPECT_NE(buffer.FindName(id)->kind, 0) << id;
    }
}

// A navigator whose answer does not fit one message sends it in several, and
// nothing tells the last one: the load moves on at the first part, and every
// later part still brings its names or layouts, that of the last request too.
// So does the load's own answer when another read's records came first.
TEST_F(DataBufferTest, NamesLoadKeepsEveryPartOfEachAnswer)
{
    struct Answer {
        uint8_t type;
        QByteArray first, rest;
    };
    const Answer answers[] = {
        {22, B({5, 0, 'A', 0}), B({6, 0, 'B', 0})},
        {31, B({1, 0xC0, 'H', 0}), B({2, 0xC0, 'I', 0})},
        {20, Record(true, 5, 0, 2, 1, 1), Record(true, 6, 0, 4, 1, 3)},
        {29, Record(true, 0xC001, 0, 4, 1, 3), Record(true, 0xC002, 0xC000, 1, 2, 1)},
    };
    struct Case {
        const char* name;
        int split;         // the answer that comes in two parts
        bool otherFirst;   // another read's record 0xC003 comes before the last answer
    };
    const Case cases[] = {
        {"first series of names in two parts", 0, false},
        {"second series of names in two parts", 1, false},
        {"low records in two parts", 2, false},
        {"high records in two parts", 3, false},
        {"another read's high record first", -1, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        sent.clear();
        codes.clear();
        ASSERT_TRUE(buffer.LoadNames(recorder()));
        for (int i = 0; i < 4; ++i) {
            const Answer& a = answers[i];
            if (c.otherFirst && a.type == 29)
                deliver(29, Record(true, 0xC003, 0, 1, 1, 1));
            if (i == c.split) {
                deliver(a.type, a.first);
                deliver(a.type, a.rest);
            } else {
                deliver(a.type, a.first + a.rest);
            }
        }
        EXPECT_EQ(types(), (std::vector<uint8_t>{21, 30, 19, 28}));
        EXPECT_EQ(codes.back(), DC_DONE);
        EXPECT_EQ(std::count(codes.begin(), codes.end(), DC_DONE), 1);
        EXPECT_EQ(buffer.Mode(), DBM_IDLE);
        for (uint16_t id : {uint16_t(5), uint16_t(6), uint16_t(0xC001), uint16_t(0xC002)}) {
            const PARAM_NAME_ITEM* entry = buffer.FindName(id);
            ASSERT_NE(entry, nullptr) << id;
            EXPECT_NE(entry->kind, 0) << id;
            EXPECT_FALSE(entry->name.isEmpty()) << id;
        }
        EXPECT_EQ(buffer.FindName(0xC002)->count, 2);
    }
}

// The automatic load fetches names only while the list is empty and nothing
// else runs: a user's load that is still waiting for its first answer keeps
// its callback and ends once.
TEST_F(DataBufferTest, TheAutomaticNamesLoadLeavesARunningLoadAlone)
{
    buffer.AutoNames = true;
    ASSERT_TRUE(buffer.LoadNames(recorder()));
    buffer.OnNamesTimer();
    EXPECT_EQ(types(), std::vector<uint8_t>{21});
    deliver(22, B({5, 0, 'A', 0}));
    deliver(31, B({1, 0xC0, 'H', 0}));
    deliver(20, Record(true, 5, 0, 2, 1, 1));
    deliver(29, Record(true, 0xC001, 0, 4, 1, 3));
    EXPECT_EQ(codes, (std::vector<int>{DC_RECORDS, DC_RECORDS, DC_DONE}));
    EXPECT_EQ(types(), (std::vector<uint8_t>{21, 30, 19, 28}));

    // With names there, or over a read (which it waits out), it sends nothing.
    sent.clear();
    buffer.OnNamesTimer();
    wantIds({5});
    ASSERT_TRUE(buffer.BeginLoad(RQ_RECORDS_LOW, nullptr, nullptr, &ids, recorder(), nullptr));
    buffer.ClearNames();
    buffer.OnNamesTimer();
    EXPECT_EQ(types(), std::vector<uint8_t>{19});
    EXPECT_TRUE(buffer.NamesTimer.isActive());
    buffer.Cancel();
}

TEST_F(DataBufferTest, SettingsBlockWriteIsConfirmedOnlyByItsOwnCopy)
{
    CDynamicBitBuffer blocks;
    blocks.SetSize(8, true);
    ASSERT_TRUE(buffer.BeginLoad(RQ_BLOCKS, &blocks, nullptr, nullptr, recorder(), nullptr));
    for (int n = 1; n <= 3; ++n)
        deliver(12, B({n, 0, 10, 20, 30}));
    buffer.Cancel();
    sent.clear();
    codes.clear();
    // Block 1: byte 1 changed; block 2: byte 0 changed; block 3 unchanged.
    buffer.FindData(0, 1)->data[1] = 21;
    buffer.FindData(0, 1)->changed = 1;
    buffer.FindData(0, 2)->data[0] = 11;
    buffer.FindData(0, 2)->changed = 1;
    ASSERT_TRUE(buffer.BeginSave(recorder(), nullptr));
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_EQ(sent[0].type, 12);
    EXPECT_EQ(sent[0].data, B({1, 0, 10, 21, 30}));
    EXPECT_EQ(sent[0].flags, 0x108u);
    EXPECT_EQ(buffer.BlockInFlight(), 1);

    deliver(12, B({3, 0, 99, 99, 99})); // another block's copy: not a confirmation
    EXPECT_EQ(sent.size(), 1u);
    EXPECT_EQ(buffer.FindData(0, 3)->data.left(3), B({99, 99, 99}));
    deliver(12, B({2, 0, 1, 1, 1})); // a changed block is not overwritten
    EXPECT_EQ(buffer.FindData(0, 2)->data.left(3), B({11, 20, 30}));

    // The time-out step asks for the block in flight.
    clock.advance(600);
    buffer.OnTimer();
    ASSERT_EQ(sent.size(), 2u);
    EXPECT_EQ(sent[1].type, 11);
    EXPECT_EQ(sent[1].data, B({1, 0, 0, 0}));

    // Its copy without the written byte: refused, kept changed, next goes out.
    deliver(12, B({1, 0, 10, 20, 31}));
    EXPECT_EQ(buffer.FindData(0, 1)->changed, 1);
    EXPECT_EQ(buffer.FindData(0, 1)->data.left(3), B({10, 21, 30}));
    ASSERT_EQ(sent.size(), 3u);
    EXPECT_EQ(sent[2].data, B({2, 0, 11, 20, 30}));
    // Block 2's copy holds the written byte (others may differ): confirmed.
    deliver(12, B({2, 0, 11, 25, 30}));
    EXPECT_EQ(buffer.FindData(0, 2)->changed, 0);
    EXPECT_EQ(buffer.FindData(0, 2)->data.left(3), B({11, 25, 30}));
    EXPECT_EQ(codes, (std::vector<int>{DC_BLOCK, DC_BLOCK, DC_DONE}));
    EXPECT_EQ(sent.size(), 3u); // each block once per save
}

TEST_F(DataBufferTest, PortClosedOrNewSessionDuringAWrite)
{
    for (uint8_t breaker : {uint8_t(EV_PORT_CLOSED), uint8_t(2)}) {
        CDynamicBitBuffer blocks;
        blocks.SetSize(8, true);
        ASSERT_TRUE(buffer.BeginLoad(RQ_BLOCKS, &blocks, nullptr, nullptr, recorder(), nullptr));
        deliver(12, B({1, 0, 10}));
        buffer.Cancel();
        buffer.FindData(0, 1)->changed = 1;
        codes.clear();
        int blocksAtEnd = -1;
        ASSERT_TRUE(buffer.BeginSave([&](uint8_t c) {
            codes.push_back(c);
            blocksAtEnd = buffer.BlockCount();
        }, nullptr));
        if (breaker == 2)
            deliver(2, B({0, 0, 0, 0, 0}));
        else
            event(breaker, 0);
        EXPECT_EQ(codes, std::vector<int>{DC_SILENT}) << int(breaker);
        EXPECT_EQ(blocksAtEnd, 1) << "told before the blocks go";
        EXPECT_EQ(buffer.BlockCount(), 0);
    }
    // A read cut by the port's close ends there, with nothing loaded.
    CDynamicBitBuffer blocks;
    blocks.SetSize(2, true);
    ASSERT_TRUE(buffer.BeginLoad(RQ_BLOCKS, &blocks, nullptr, nullptr, recorder(), nullptr));
    deliver(12, B({0, 0, 1}));
    event(EV_PORT_CLOSED, 0);
    deliver(12, B({1, 0, 1}));
    EXPECT_EQ(codes.back(), DC_SILENT);
    EXPECT_FALSE(buffer.Loaded());
}

// A read cut by the session's end or the port's close is over then: the
// navigator on the line next is asked nothing of it, its answers are not
// taken for it, and the read never ends as done.
TEST_F(DataBufferTest, AReadCutByItsSessionsEndEndsThereUndone)
{
    struct Read {
        const char* name;
        uint32_t mask;
        uint8_t answer;
        QByteArray first, second; // the answers for the two values asked
        uint8_t place;
        uint32_t secondId;
    };
    const QByteArray item1 = QByteArray("\x11\x00\x00\x00", 4) + QByteArray(8, 'a');
    const QByteArray item2 = QByteArray("\x22\x00\x00\x00", 4) + QByteArray(8, 'b');
    const Read reads[] = {
        {"settings blocks", RQ_BLOCKS, 12, B({0, 0, 1}), B({1, 0, 2}), 0, 1},
        {"system information", RQ_SYSINFO, 16, item1, item2, 1, 0x22},
        {"records", RQ_RECORDS_LOW, 20, Record(true, 5, 1, 2, 1, 1), Record(true, 6, 1, 2, 1, 1), 2, 6},
    };
    const uint8_t ends[] = {EV_NAVIGATOR_SESSION_ENDED, EV_PORT_CLOSED};
    for (const Read& read : reads)
        for (uint8_t end : ends) {
            SCOPED_TRACE(std::string(read.name) + (end == EV_PORT_CLOSED ? ", the port closed" : ", the session ended"));
            buffer.Clear();
            codes.clear();
            sent.clear();
            CDynamicBitBuffer blocks;
            blocks.SetSize(2, true);
            CDynamicBuffer<unsigned int> items(nullptr, 16);
            items.Append(0x11);
            items.Append(0x22);
            wantIds({5, 6});
            ASSERT_TRUE(buffer.BeginLoad(read.mask, &blocks, &items, &ids, recorder(), nullptr));
            deliver(read.answer, read.first);
            ASSERT_EQ(buffer.Mode(), DBM_READ);
            const size_t asked = sent.size();
            const uint32_t first = data->NavigatorSession();
            data->EndNavigatorSession();
            event(end, end == EV_PORT_CLOSED ? 0 : first);
            // The time-out's repeat, and an answer of the next navigator.
            clock.advance(1000);
            buffer.OnTimer();
            EXPECT_EQ(sent.size(), asked) << "the next navigator was asked";
            deliver(read.answer, read.second);
            runTimeouts();
            EXPECT_EQ(buffer.Mode(), DBM_IDLE);
            EXPECT_EQ(std::count(codes.begin(), codes.end(), int(DC_DONE)), 0) << "ended as done";
            EXPECT_FALSE(codes.empty()) << "never ended";
            EXPECT_EQ(buffer.FindData(read.place, read.secondId), nullptr) << "the next navigator's value taken";
            EXPECT_FALSE(buffer.Loaded());
        }
}

TEST_F(DataBufferTest, AnAnswerOwedToAnEarlierRequestIsTakenByNoLaterExchange)
{
    // A navigator slower than the time-out gets each request twice; the
    // first answer ends the exchange, the second is still on its way.
    struct Row {
        const char* name;
        bool records; // else settings block 0
        uint32_t pauseMs; // before the next exchange: however late, the answer is still owed
    };
    for (const Row row : {Row{"record 5", true, 0}, Row{"block 0", false, 0}, Row{"record 5, 6 s on", true, 6000},
                          Row{"block 0, 6 s on", false, 6000}}) {
        SCOPED_TRACE(row.name);
        buffer.Clear();
        sent.clear();
        codes.clear();
        const QByteArray oldAnswer = row.records ? Le16({5}) + B({2, 1, 1, 0x34, 0x12}) : B({0, 0, 0x34, 0x12});
        const QByteArray newAnswer = row.records ? Le16({5}) + B({2, 1, 1, 0x21, 0x43}) : B({0, 0, 0x21, 0x43});
        const uint8_t answerType = row.records ? 20 : 12;
        CDynamicBitBuffer blocks;
        blocks.SetSize(1, true);
        auto beginRead = [&] {
            wantIds({5});
            blocks.SetBit(0, true);
            return row.records ? buffer.BeginLoad(RQ_RECORDS_LOW, nullptr, nullptr, &ids, recorder(), nullptr)
                               : buffer.BeginLoad(RQ_BLOCKS, &blocks, nullptr, nullptr, recorder(), nullptr);
        };
        ASSERT_TRUE(beginRead());
        clock.advance(600);
        buffer.OnTimer();
        ASSERT_EQ(sent.size(), 2u); // the request and its repeat
        deliver(answerType, oldAnswer);
        ASSERT_EQ(buffer.Mode(), DBM_IDLE);
        codes.clear();
        clock.advance(row.pauseMs);

        if (row.records) {
            // Read again: the repeat's answer comes first, then its own.
            ASSERT_TRUE(beginRead());
            deliver(answerType, oldAnswer);
            EXPECT_EQ(buffer.Mode(), DBM_READ);
            deliver(answerType, newAnswer);
            EXPECT_EQ(buffer.Mode(), DBM_IDLE);
            ASSERT_NE(buffer.FindData(2, 5), nullptr);
            EXPECT_EQ(buffer.FindData(2, 5)->data.left(2), B({0x21, 0x43}));
            EXPECT_EQ(codes.back(), DC_DONE);
        } else {
            // A write of the block: the repeat's copy is no refusal.
            NAVIGATOR_DATA* b0 = buffer.FindData(0, 0);
            ASSERT_NE(b0, nullptr);
            b0->data[0] = char(0x21);
            b0->data[1] = char(0x43);
            b0->changed = 1;
            ASSERT_TRUE(buffer.BeginSave(recorder(), nullptr));
            deliver(answerType, oldAnswer);
            EXPECT_EQ(buffer.Mode(), DBM_WRITE);
            deliver(answerType, newAnswer);
            EXPECT_EQ(buffer.Mode(), DBM_IDLE);
            EXPECT_EQ(buffer.FindData(0, 0)->changed, 0);
            EXPECT_EQ(codes.back(), DC_DONE);
        }
    }
    // A navigator that never answered owes nothing: the next read takes
    // its first answer.
    buffer.Clear();
    codes.clear();
    CDynamicBitBuffer blocks;
    blocks.SetSize(1, true);
    ASSERT_TRUE(buffer.BeginLoad(RQ_BLOCKS, &blocks, nullptr, nullptr, recorder(), nullptr));
    runTimeouts();
    ASSERT_EQ(codes, std::vector<int>{DC_SILENT});
    blocks.SetBit(0, true);
    ASSERT_TRUE(buffer.BeginLoad(RQ_BLOCKS, &blocks, nullptr, nullptr, recorder(), nullptr));
    deliver(12, B({0, 0, 7}));
    EXPECT_EQ(buffer.Mode(), DBM_IDLE);
    EXPECT_EQ(codes.back(), DC_DONE);
}

TEST_F(DataBufferTest, MalformedAnswersStayInsideTheirMessage)
{
    CDynamicBitBuffer blocks;
    blocks.SetSize(300, true);
    CDynamicBuffer<unsigned int> items(nullptr, 16);
    items.Append(1);
    wantIds({});
    ASSERT_TRUE(buffer.BeginLoad(RQ_BLOCKS | RQ_SYSINFO | RQ_RECORDS_LOW, &blocks, &items, &ids, recorder(), nullptr));
    const QByteArray junk[] = {{}, B({1}), B({1, 2, 3}), B({0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF})};
    for (const QByteArray& j : junk)
        for (uint8_t type : {12, 16, 20, 22, 29, 31})
            deliver(type, j);
    SUCCEED();
}

} // namespace
