#include "monitoring/LogActivityMask.h"
#include "parameters/ParamRecords.h"
#include "tests/link/VorelTestHost.h"
#include "tests/monitoring/MonitoringTestSupport.h"

using namespace kestrin;

namespace {

struct VisibilityRecorder : ILogTabsVisibility {
    void ApplyVisibility(const CBitBuffer& bits) override
    {
        QList<int> on;
        for (int i = 0; i < 256; ++i)
            if (bits.GetBit(i))
                on << i;
        applied.push_back(on);
    }
    std::vector<QList<int>> applied;
};

// Record 261 with one element of the mask's bytes; 7-byte or 5-byte header.
QByteArray MaskRecord(const QByteArray& mask, bool longHeader, uint16_t id = 261)
{
    QByteArray r;
    r.append(char(id & 0xFF)).append(char(id >> 8));
    if (longHeader)
        r.append('\0').append('\0');
    r.append(char(mask.size())).append(char(1)).append(char(0));
    return r + mask;
}

class MaskSaver : public MonitoringFixture, public ::testing::WithParamInterface<bool> {
public:
    void SetUp() override
    {
        MonitoringFixture::SetUp();
        saver = std::make_unique<CLogActivityMaskSaver>(*data, &tabs, &bench);
    }
    void TearDown() override
    {
        saver.reset();
        MonitoringFixture::TearDown();
    }
    void Receive(const QByteArray& mask, bool benchFlag = false)
    {
        Inject(20, MaskRecord(mask, GetParam()), benchFlag);
    }
    // Log 7 hidden for the next navigator: nothing is written before its own
    // mask is heard, then that mask goes with log 7 off.
    void HideLog7WithTheNextNavigatorsMask(const char* heard, const char* written)
    {
        ASSERT_TRUE(saver->HideLog(7));
        for (const auto& s : sent)
            EXPECT_NE(s.type, 20) << "the ended session's mask was written to the next navigator";
        Receive(QByteArray::fromHex(heard));
        saver->OnTimer();
        ASSERT_FALSE(sent.empty());
        EXPECT_EQ(sent.back().type, 20);
        EXPECT_EQ(sent.back().data, MaskRecord(QByteArray::fromHex(written), GetParam()));
    }
    // A message of the navigator 0x41 read from the line.
    void Speaks(uint8_t type, const QByteArray& payload)
    {
        line->inject(DevicePacket(0x41, 0xC1, ++packetNumber, 0x80, 1, 0, QByteArray(1, char(type)) + payload));
        Deliver();
    }
    uint16_t packetNumber = 0x200;
    int bench = 0;
    VisibilityRecorder tabs;
    std::unique_ptr<CLogActivityMaskSaver> saver;
};

TEST_P(MaskSaver, RequestsThenWritesOnlyAChange)
{
    saver->SetLogActive(3, false);
    saver->SetLogActive(5, true);
    ASSERT_TRUE(saver->Commit());
    ASSERT_EQ(sent.size(), 2u);
    EXPECT_EQ(sent[0].type, 17);
    EXPECT_EQ(sent[0].data, QByteArray::fromHex("FFFFFFFF"));
    EXPECT_EQ(sent[0].flags, 0x12u);
    EXPECT_EQ(sent[1].type, 19);
    EXPECT_EQ(sent[1].data, QByteArray::fromHex("05010000"));
    EXPECT_EQ(sent[1].flags, 0x12u);
    EXPECT_TRUE(saver->IsRequestPending());
    // A second commit while pending sends nothing.
    ASSERT_TRUE(saver->Commit());
    EXPECT_EQ(sent.size(), 2u);

    Receive(QByteArray::fromHex("08"));
    EXPECT_TRUE(saver->IsMaskKnown());
    EXPECT_FALSE(saver->IsRequestPending());
    ASSERT_TRUE(saver->IsTimerActive());
    saver->OnTimer();
    ASSERT_EQ(sent.size(), 3u);
    EXPECT_EQ(sent[2].type, 20);
    EXPECT_EQ(sent[2].flags, 0x10u);
    EXPECT_EQ(sent[2].data, MaskRecord(QByteArray::fromHex("20"), GetParam()));
    ASSERT_EQ(tabs.applied.size(), 1u);
    EXPECT_EQ(tabs.applied[0], QList<int>({5}));

    // The same mask again: the tabs follow, nothing is written.
    Receive(QByteArray::fromHex("20"));
    saver->OnTimer();
    EXPECT_EQ(sent.size(), 3u);
    EXPECT_EQ(tabs.applied.size(), 2u);
}

TEST_P(MaskSaver, WantedOffWinsAndHideWritesAtOnce)
{
    Receive(QByteArray::fromHex("FF"));
    saver->OnTimer();
    EXPECT_TRUE(sent.empty());
    saver->SetLogActive(2, true);
    saver->SetLogActive(2, false);
    ASSERT_TRUE(saver->HideLog(7));
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_EQ(sent[0].type, 20);
    EXPECT_EQ(sent[0].data, MaskRecord(QByteArray::fromHex("7B"), GetParam()));
}

TEST_P(MaskSaver, StatusChangeForgetsAndModeOneRequests)
{
    Receive(QByteArray::fromHex("01"));
    saver->SetLogActive(4, true);
    InjectEvent(EV_NAVIGATOR_STATUS, 5);
    EXPECT_FALSE(saver->IsMaskKnown());
    // Mode 0 asks nothing, mode 1 asks once; a bench status is not ours.
    Inject(240, QByteArray::fromHex("000000000000"));
    Inject(240, QByteArray::fromHex("010000000000"), true);
    EXPECT_TRUE(sent.empty());
    Inject(240, QByteArray::fromHex("010000000000"));
    ASSERT_EQ(sent.size(), 2u);
    EXPECT_EQ(sent[0].type, 17);
    Inject(240, QByteArray::fromHex("010000000000"));
    EXPECT_EQ(sent.size(), 2u);
    // The drop notice of the request ends the pending state.
    InjectEvent(EV_MESSAGE_DROPPED, sent[1].number);
    EXPECT_FALSE(saver->IsRequestPending());
    // The wanted bit 4 was forgotten: the record is applied as it came.
    Receive(QByteArray::fromHex("01"));
    saver->OnTimer();
    EXPECT_EQ(sent.size(), 2u);
}

// The mask learned from a navigator is not the next one's: a log hidden
// after the session ended reads the new navigator's mask before it writes,
// and keeps the user's choice for it.
TEST_P(MaskSaver, AnEndedSessionsMaskIsNotWrittenToTheNext)
{
    Receive(QByteArray::fromHex("FF"));
    saver->OnTimer();
    ASSERT_TRUE(sent.empty());
    data->EndNavigatorSession();
    EXPECT_FALSE(saver->IsMaskKnown());
    HideLog7WithTheNextNavigatorsMask("85", "05");
}

// The previous navigator's answer, read from the line before the next one
// greets and handled after its greeting, is no mask of the next one: the
// next write goes with the next navigator's own mask.
TEST_P(MaskSaver, AMaskHeardBeforeTheNextNavigatorGreetsIsNotItsMask)
{
    OpenLine();
    Receive(QByteArray::fromHex("FF"));
    saver->OnTimer();
    ASSERT_TRUE(sent.empty());
    // One read of the line: the old navigator's mask, then the new one's greeting.
    const QByteArray old = QByteArray(1, char(20)) + MaskRecord(QByteArray::fromHex("F0"), GetParam());
    line->inject(DevicePacket(0x41, 0xC1, 0x300, 0x80, 1, 0, old)
                 + DevicePacket(0x41, 0xC1, 0x10, 0x80, 1, 0, QByteArray::fromHex("020100000002000000")));
    Deliver();
    if (saver->IsTimerActive())
        saver->OnTimer();
    HideLog7WithTheNextNavigatorsMask("8F", "0F");
}

// A change asked for the navigator on the line (a log closed, the list of
// logs opened) before its mask came is that navigator's: the next one on the
// line gets its own mask as it was, and no list opens over it. A choice made
// with no navigator on the line (the saved tabs at start-up) waits for the
// first one, whose greeting ends the empty session.
TEST_P(MaskSaver, AChangeAskedForAnEndedNavigatorIsNotMadeOnTheNext)
{
    struct Row {
        const char* name;
        bool navigatorOnTheLine;
        bool showList;
        std::function<void(MaskSaver&)> end;
        const char* written; // the next navigator's mask written, or null
    };
    const auto greeting = [](MaskSaver& t) { t.Speaks(2, QByteArray::fromHex("0100000002000000")); };
    const Row rows[] = {
        {"a log closed, the next navigator greets", true, false, greeting, nullptr},
        {"a log closed, the port reopened", true, false,
         [](MaskSaver& t) {
             t.data->ClosePortForTest();
             t.OpenLine();
         },
         nullptr},
        {"the list asked, the next navigator greets", true, true, greeting, nullptr},
        {"a log closed before any navigator came", false, false, greeting, "05"},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        TearDown();
        sent.clear();
        tabs.applied.clear();
        SetUp();
        OpenLine();
        int listShown = 0;
        saver->SetEditBits([&](CBitBuffer&, const CBoxBond&) {
            ++listShown;
            return false;
        });
        // Its status asks its mask; the answer is still to come.
        if (row.navigatorOnTheLine)
            Speaks(240, QByteArray::fromHex("010000000000"));
        ASSERT_TRUE(row.showList ? saver->ShowLogList() : saver->HideLog(7));
        row.end(*this);
        Speaks(240, QByteArray::fromHex("010000000000"));
        ASSERT_GE(SentCount(19), 1u);
        Receive(QByteArray::fromHex("85"));
        saver->OnTimer();
        EXPECT_EQ(listShown, 0);
        ASSERT_FALSE(tabs.applied.empty());
        if (row.written) {
            ASSERT_EQ(SentCount(20), 1u);
            EXPECT_EQ(sent.back().data, MaskRecord(QByteArray::fromHex(row.written), GetParam()));
            EXPECT_EQ(tabs.applied.back(), QList<int>({0, 2}));
        } else {
            EXPECT_EQ(SentCount(20), 0u) << "the ended navigator's change was written to the next";
            EXPECT_EQ(tabs.applied.back(), QList<int>({0, 2, 7}));
        }
    }
}

TEST_P(MaskSaver, RefusedSendsFail)
{
    sendResult = SEND_QUEUED;
    EXPECT_FALSE(saver->Commit());
    EXPECT_FALSE(saver->IsRequestPending());
}

TEST_P(MaskSaver, ChecklistCancelKeepsMergedBits)
{
    int shown = 0;
    saver->SetEditBits([&](CBitBuffer& bits, const CBoxBond&) {
        ++shown;
        EXPECT_TRUE(bits.GetBit(1));
        bits.SetBit(0, true);
        return false;
    });
    Receive(QByteArray::fromHex("00"));
    saver->SetLogActive(1, true);
    ASSERT_TRUE(saver->ShowLogList());
    EXPECT_EQ(shown, 1);
    EXPECT_FALSE(saver->IsShowListPending());
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_EQ(sent[0].data, MaskRecord(QByteArray::fromHex("02"), GetParam()));

    saver->SetEditBits([](CBitBuffer& bits, const CBoxBond&) {
        bits.SetBit(6, true);
        return true;
    });
    ASSERT_TRUE(saver->ShowLogList());
    EXPECT_EQ(sent.back().data, MaskRecord(QByteArray::fromHex("42"), GetParam()));
}

TEST_P(MaskSaver, RecordUnderTheChecklistIsAppliedAfterIt)
{
    Receive(QByteArray::fromHex("00"));
    saver->SetEditBits([&](CBitBuffer& bits, const CBoxBond&) {
        // Another requester's answer, of another size, while the list is open.
        Receive(QByteArray::fromHex("01000000"));
        bits.SetBit(3, true);
        return true;
    });
    ASSERT_TRUE(saver->ShowLogList());
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_EQ(sent[0].data, MaskRecord(QByteArray::fromHex("08"), GetParam()));
    ASSERT_EQ(tabs.applied.size(), 2u);
    EXPECT_EQ(tabs.applied[1], QList<int>({0}));
    EXPECT_EQ(saver->Record(), MaskRecord(QByteArray::fromHex("01000000"), GetParam()));
}

// The checklist open while the navigator's session ends: what the user
// confirms in it was that navigator's mask and goes to no other.
TEST_P(MaskSaver, AChecklistOutlivingItsSessionWritesNothing)
{
    Receive(QByteArray::fromHex("00"));
    bool broken = false;
    saver->SetEditBits([&](CBitBuffer& bits, const CBoxBond& session) {
        data->EndNavigatorSession();
        broken = session.IsBroken();
        bits.SetBit(3, true);
        return true;
    });
    sent.clear();
    saver->ShowLogList();
    EXPECT_TRUE(broken) << "the list is bound to the session";
    for (const auto& s : sent)
        EXPECT_NE(s.type, 20) << "the ended session's mask was written to the next navigator";
}

TEST_P(MaskSaver, OtherRecordsAndOtherPeersIgnored)
{
    Receive(QByteArray::fromHex("01"), true);
    EXPECT_FALSE(saver->IsMaskKnown());
    Inject(20, MaskRecord(QByteArray::fromHex("01"), GetParam(), 262));
    EXPECT_FALSE(saver->IsMaskKnown());
    // Two records: 261 is found after another one.
    Inject(20, MaskRecord(QByteArray::fromHex("0102"), GetParam(), 7) + MaskRecord(QByteArray::fromHex("04"), GetParam()));
    EXPECT_TRUE(saver->IsMaskKnown());
    EXPECT_EQ(saver->Record(), MaskRecord(QByteArray::fromHex("04"), GetParam()));
    // Truncated data are no records.
    QByteArray cut = MaskRecord(QByteArray::fromHex("0102"), GetParam());
    cut.chop(1);
    Inject(20, cut);
    EXPECT_EQ(saver->Record(), MaskRecord(QByteArray::fromHex("04"), GetParam()));
}

INSTANTIATE_TEST_SUITE_P(HeaderKinds, MaskSaver, ::testing::Values(true, false),
                         [](const auto& info) { return info.param ? "Header7" : "Header5"; });

TEST(MaskRecords, Validation)
{
    struct Row {
        QByteArray bytes;
        int kind;
    };
    const Row rows[] = {
        {QByteArray::fromHex("0501000001010001"), 2},
        {QByteArray::fromHex("050101010001"), 1},
        {QByteArray::fromHex("0501010100"), 0},
        {QByteArray(), 2},
        {QByteArray::fromHex("0501000000"), 1}, // empty data, 5-byte header
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(r.bytes.toHex().toStdString());
        EXPECT_EQ(ValidateParamRecords(reinterpret_cast<const unsigned char*>(r.bytes.constData()), uint32_t(r.bytes.size())), r.kind);
    }
}

} // namespace
