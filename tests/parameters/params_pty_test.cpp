// A data buffer against the simulated navigator's parameter store over a
// pseudo-terminal, in real time, through the data module's serial line.

#include "ParamsTestSupport.h"

#include "parameters/ParamRecords.h"
#include "tests/link/PtyTestSupport.h"

namespace {

using ptytest::WaitUntil;

// Keeps only the type numbers, in order of arrival, for counting and for failure texts; the
// message pointer isn't held after the call.
struct TypeRecorder {
    std::vector<int> types;
    void On(CVorelMessage* m) { types.push_back(m->Type()); }
};

class ParamsPtyTest : public ptytest::PtyDataFixture {
public:
    void SetUp() override
    {
        TestGuiApplication();
        StartLine({"--seed", "9", "--no-hello"});
        // A fatal failure inside StartLine only leaves that function, so SetUp has to check for it
        // before building on the line.
        if (HasFatalFailure())
            return;
        buffer = std::make_unique<CNavigatorDataBuffer>();
        buffer->Attach();
        // Registered before BringUp, so the list can also hold messages of the greeting, not just
        // those a test caused.
        data->AddMessageHandler(TVorelMessageEvent(&seen, &TypeRecorder::On));
        // The whole greeting first: its new session (type 2) clears the buffer.
        BringUp([&] { return recorder.Count(240) > 0; });
    }
    void TearDown() override
    {
        // TearDown also runs when SetUp returned early, and then there is no buffer. Otherwise it
        // is detached and destroyed before the base fixture takes down what it was attached to.
        if (buffer)
            buffer->Detach();
        buffer.reset();
        PtyDataFixture::TearDown();
    }
    // Starts from an empty store, so each call gives the same contents whatever was saved before.
    // Record 49153 is 0xC001, the high record that the tests look up. The assertions return from
    // this helper only, not from the test calling it.
    void store(bool longHeader)
    {
        ASSERT_TRUE(sim.ok("params clear"));
        ASSERT_TRUE(sim.ok(QStringLiteral("params layout %1").arg(longHeader ? 7 : 5)));
        ASSERT_TRUE(sim.ok("params record 5 1 2 1 1 0a00"));
        ASSERT_TRUE(sim.ok("params record 49153 192 4 1 3 00002041"));
        ASSERT_TRUE(sim.ok("params block 3 7 010203"));
        ASSERT_TRUE(sim.ok(QStringLiteral("params item 287454020 ") + QString(QStringLiteral("ab")).repeated(60)));
        ASSERT_TRUE(sim.ok("params name 5 Speed"));
    }
    // Reads all three places; the completion code.
    int readAll()
    {
        blocks.SetSize(8, false);
        blocks.SetBit(3, true);
        items.Clear();
        items.Append(287454020u);
        ids.Clear();
        ids.Append(5);
        ids.Append(0xC001);
        int code = -1;
        if (!buffer->BeginLoad(RQ_BLOCKS | RQ_SYSINFO | RQ_RECORDS_LOW | RQ_RECORDS_HIGH, &blocks, &items, &ids,
                               [&code](uint8_t c) {
                                   // Codes below DC_DONE don't end the wait; DC_DONE and those
                                   // above it, DC_SILENT among them, do.
                                   if (c >= DC_DONE)
                                       code = c;
                               },
                               nullptr))
            return -2;
        WaitUntil([&] { return code >= 0; });
        return code;
    }
    // Same return values as readAll: -2 for not started, -1 for no final code in time.
    int loadNames()
    {
        int code = -1;
        if (!buffer->LoadNames([&code](uint8_t c) {
                if (c >= DC_DONE)
                    code = c;
            }))
            return -2;
        WaitUntil([&] { return code >= 0; });
        return code;
    }
    // DC_DONE means the save has run to its end, not that each write was accepted; a refused block
    // ends with it too, so callers also look at the entry's changed mark.
    int save()
    {
        int code = -1;
        if (!buffer->BeginSave([&code](uint8_t c) {
                if (c >= DC_DONE)
                    code = c;
            },
                               nullptr))
            return -2;
        WaitUntil([&] { return code >= 0; });
        return code;
    }

    TypeRecorder seen;
    std::unique_ptr<CNavigatorDataBuffer> buffer;
    // readAll passes pointers to these three to BeginLoad; as members they outlive the call, even
    // if the wait ends early.
    kestrin::CDynamicBitBuffer blocks;
    kestrin::CDynamicBuffer<unsigned int> items{nullptr, 16};
    kestrin::CDynamicBuffer<unsigned int> ids{nullptr, 16};
};

TEST_F(ParamsPtyTest, ReadsAndWritesInBothLayouts)
{
    for (bool longHeader : {true, false}) {
        store(longHeader);
        // Without this the second pass could find entries left from the first layout.
        buffer->Clear();
        ASSERT_EQ(readAll(), DC_DONE) << longHeader;
        EXPECT_EQ(buffer->VersionNewParams(), longHeader ? PRL_LONG : PRL_SHORT);
        NAVIGATOR_DATA* r5 = buffer->FindData(2, 5);
        ASSERT_NE(r5, nullptr) << longHeader << " " << ::testing::PrintToString(seen.types);
        EXPECT_TRUE(buffer->Loaded());
        EXPECT_EQ(r5->data.left(2), QByteArray("\x0a\x00", 2));
        ASSERT_NE(buffer->FindData(2, 0xC001), nullptr);
        // Both branches give the same number, as 192 is 0xC0. The long layout returns the group
        // stored with the record, while the short one's value matches the high byte of the id,
        // 0xC001 >> 8.
        EXPECT_EQ(buffer->FindData(2, 0xC001)->group, longHeader ? 192 : 0xC0);
        NAVIGATOR_DATA* b3 = buffer->FindData(0, 3);
        ASSERT_NE(b3, nullptr);
        EXPECT_EQ(b3->kind, 7);
        ASSERT_NE(buffer->FindData(1, 287454020u), nullptr);

        // A record write changes the store.
        r5->data[0] = char(0x33);
        // The new byte alone isn't enough: the tests mark an entry as changed before saving, and
        // an accepted write sets the mark back to 0.
        r5->changed = 1;
        ASSERT_EQ(save(), DC_DONE);
        // Record 5 was stored with group 1, which the long layout keeps; after a short write the
        // store shows 0, the high byte of id 5. The data goes from 0a00 to 3300.
        EXPECT_TRUE(sim.command("params show").contains(longHeader ? "record5=1:2:1:1:3300" : "record5=0:2:1:1:3300"))
            << sim.command("params show").toStdString();
        EXPECT_EQ(r5->changed, 0);
    }
}

// The three stages build on one store: block 3 goes from 010203 to 012203, then 012244, and the
// refused write leaves it there while the buffer holds 55 22 44.
TEST_F(ParamsPtyTest, BlockWritesEchoedSilentOrRefused)
{
    store(true);
    ASSERT_EQ(readAll(), DC_DONE);
    NAVIGATOR_DATA* b3 = buffer->FindData(0, 3);
    ASSERT_NE(b3, nullptr);
    b3->data[1] = char(0x22);
    b3->changed = 1;
    ASSERT_EQ(save(), DC_DONE);
    EXPECT_TRUE(sim.command("params show").contains("block3=7:012203"));
    EXPECT_EQ(buffer->FindData(0, 3)->changed, 0);

    // Silent: the copy comes only when the time-out step's type 11 asks.
    ASSERT_TRUE(sim.ok("params writes silent"));
    // The entry is looked up again after each save, so no pointer from before it is relied on.
    b3 = buffer->FindData(0, 3);
    b3->data[2] = char(0x44);
    b3->changed = 1;
    ASSERT_EQ(save(), DC_DONE);
    EXPECT_TRUE(sim.command("params show").contains("block3=7:012244"));
    EXPECT_EQ(buffer->FindData(0, 3)->changed, 0);

    // Refused: the block stays changed with the bytes sent.
    ASSERT_TRUE(sim.ok("params writes refuse"));
    b3 = buffer->FindData(0, 3);
    b3->data[0] = char(0x55);
    b3->changed = 1;
    ASSERT_EQ(save(), DC_DONE);
    EXPECT_TRUE(sim.command("params show").contains("block3=7:012244"));
    EXPECT_EQ(buffer->FindData(0, 3)->changed, 1);
    EXPECT_EQ(buffer->FindData(0, 3)->data.left(3), QByteArray("\x55\x22\x44", 3));
}

TEST_F(ParamsPtyTest, NamesAndSilence)
{
    store(true);
    ASSERT_EQ(loadNames(), DC_DONE);
    const PARAM_NAME_ITEM* speed = buffer->FindName(5);
    ASSERT_NE(speed, nullptr);
    EXPECT_EQ(speed->name, QStringLiteral("Speed"));
    EXPECT_EQ(speed->kind, 1);
    EXPECT_EQ(speed->elementSize, 2);
    // The store gave this record no name, yet it must be in the list: entries come from the
    // records, not only from the names.
    ASSERT_NE(buffer->FindName(0xC001), nullptr);

    ASSERT_TRUE(sim.ok("params off"));
    // The load must still finish by itself when nothing answers, with a code that readAll accepts
    // as final.
    EXPECT_EQ(readAll(), DC_SILENT);
}

// A navigator with more records than one message holds answers each request
// in several: the load ends at the first part of the last answer, and the
// parts after it still reach the names list.
TEST_F(ParamsPtyTest, NamesOfRecordsAnsweredInSeveralMessages)
{
    ASSERT_TRUE(sim.ok("params clear"));
    // 120 records from 0x0200 to 0x0277, and below the same number from 0xC100 to 0xC177, so both
    // the low and the high range need several messages.
    ASSERT_TRUE(sim.ok("params fill 0x0200 120 4"));
    ASSERT_TRUE(sim.ok("params fill 0xC100 120 4"));
    ASSERT_TRUE(sim.ok("params name 0x0200 First"));
    ASSERT_TRUE(sim.ok("params name 0xC100 High"));
    ASSERT_EQ(loadNames(), DC_DONE);
    // Counts an id only once its kind and element size are filled in, so a bare name doesn't pass.
    // The sum is an int but id has 16 bits: first must not exceed 0xFF87, or the loop wouldn't
    // end.
    auto described = [this](uint16_t first) {
        int n = 0;
        for (uint16_t id = first; id < first + 120; ++id)
            if (const PARAM_NAME_ITEM* e = buffer->FindName(id))
                n += e->kind == 1 && e->elementSize == 4;
        return n;
    };
    // DC_DONE can come before the last parts, so the counts are polled and not checked once.
    EXPECT_TRUE(WaitUntil([&] { return described(0x0200) == 120 && described(0xC100) == 120; }))
        << described(0x0200) << " " << described(0xC100) << " " << ::testing::PrintToString(seen.types);
    // Guards the premise: with a single message of this type, no answer would have been split.
    EXPECT_GT(std::count(seen.types.begin(), seen.types.end(), 29), 1);
    // Parts arriving after the end of the load must not leave the buffer in a loading mode.
    EXPECT_EQ(buffer->Mode(), DBM_IDLE);
}

} // namespace
