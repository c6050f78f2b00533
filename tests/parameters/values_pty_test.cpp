// A parameter set's reads and writes against the simulated navigator's
// parameter store over a pseudo-terminal, in real time, through the data
// module's serial line.

#include "ParamsTestSupport.h"

#include "library/Textsu.h"
#include "tests/link/PtyTestSupport.h"

#include <tuple>

namespace {

using ptytest::WaitUntil;

// One call of the values callback. Result 0 marks the start of a deferred write, other results are
// final. In these tests text 350 belongs to a finished read, 348 to a finished write and 349 to a
// write with a refused block.
struct Outcome {
    int result;
    QString text;
};

// Connects a parameter set to the simulated navigator, with a known description on disk and known
// bytes in the simulator's store. Tests start a read or write, wait for the recorded outcome, then
// compare the set's values with what the simulator shows.
class ValuesPtyTest : public ptytest::PtyDataFixture {
public:
    void SetUp() override
    {
        TestGuiApplication();
        SetParamsLoadLog(&log);
        StartLine({"--seed", "11", "--no-hello"});
        // A fatal assertion inside a helper leaves only that helper, so SetUp has to check for it
        // and stop by itself.
        if (HasFatalFailure())
            return;
        buffer = std::make_unique<CNavigatorDataBuffer>();
        buffer->Attach();
        // The set keeps using the buffer it is given, so the buffer is created first and released
        // last.
        set = std::make_unique<CNavigatorParameters>(buffer.get(), 0);
        set->SetDescriptionFolder(dir.path());
        tree = std::make_unique<QTreeWidget>();
        root = new QTreeWidgetItem(tree.get());
        set->AttachTree(root, {});
        QFile f(set->DescriptionFileName(false));
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        f.write(description());
        f.close();
        ASSERT_TRUE(set->LoadTree(false, nullptr));
        // The whole greeting first: its new session (type 2) clears the buffer.
        BringUp([&] { return PtyDataFixture::recorder.Count(240) > 0; });
        ASSERT_TRUE(sim.ok("params clear"));
        ASSERT_TRUE(sim.ok("params layout 7"));
        // The last field is the data, low byte first: 0a00 reads as 10. In the block below, 3412
        // is the word 0x1234 and ff is the byte that holds the single bit.
        ASSERT_TRUE(sim.ok("params record 5 1 2 1 1 0a00"));
        ASSERT_TRUE(sim.ok("params block 3 7 3412ff"));
    }
    // Parameters 1 and 2 share block 3, a word at bytes 0 and 1 and bit 3 of byte 2, while
    // parameter 3 lives in record 5. SetUp writes this text to disk, so a derived fixture changes
    // the layout by overriding it.
    virtual QByteArray description() const
    {
        return "[MAIN]\r\nDescriptionName=Pty\r\nParamCodes=a\tb\tc\td\r\n[PARAMETER_0]\r\nGroupID=-1\r\nName=Root\r\n"
               "[PARAMETER_1]\r\nGroupID=0\r\nName=Word\r\nType=2\r\nStyle=1\r\nSize=2\r\nMaxU=65535\r\n"
               "Place=0\r\nParamIdx=3\r\nStartPos=0\r\n"
               "[PARAMETER_2]\r\nGroupID=0\r\nName=Bit3\r\nType=2\r\nStyle=9\r\nSize=1\r\nValueS=3\r\n"
               "Place=0\r\nParamIdx=3\r\nStartPos=2\r\n"
               "[PARAMETER_3]\r\nGroupID=0\r\nName=Speed\r\nType=2\r\nStyle=1\r\nSize=2\r\nMaxU=65535\r\n"
               "Place=2\r\nParamIdx=5\r\nStartPos=0\r\n";
    }
    void TearDown() override
    {
        // SetUp may have stopped early, so both pointers can be null. The set is detached and
        // destroyed before the buffer and the tree it refers to, and the log is unregistered last
        // so that lines written during shutdown still have a receiver.
        if (set)
            set->AttachTree(nullptr, {});
        set.reset();
        if (buffer)
            buffer->Detach();
        buffer.reset();
        tree.reset();
        PtyDataFixture::TearDown();
        SetParamsLoadLog(nullptr);
    }
    // Hides the base fixture's member of the same name, which is why SetUp qualifies that one. The
    // callback holds this fixture's address and must not be called after it is gone.
    CNavigatorParameters::ValuesCallback recorder()
    {
        return [this](CNavigatorParameters*, uint8_t result, const QString& text) {
            outcomes.push_back({result, text});
            return true;
        };
    }
    // Waits for a final outcome (not the deferred write's start).
    bool waitOutcome()
    {
        // Looks only at the newest entry. Clear the outcomes before starting another operation, or
        // the previous final result ends the wait at once.
        return WaitUntil([&] { return !outcomes.empty() && outcomes.back().result != 0; });
    }
    QString show() { return sim.command("params show"); }

    RecordingLoadLog log;
    kestrin::CScriptedResponder responder;
    // Declared after the responder so that it is destroyed first and never refers to a dead one.
    kestrin::ScopedResponder scope{responder};
    std::unique_ptr<CNavigatorDataBuffer> buffer;
    std::unique_ptr<CNavigatorParameters> set;
    std::unique_ptr<QTreeWidget> tree;
    // Owned by the tree widget; it must not be used once the tree is reset.
    QTreeWidgetItem* root = nullptr;
    std::vector<Outcome> outcomes;
};

TEST_F(ValuesPtyTest, ReadThenWriteOneBit)
{
    ASSERT_TRUE(set->LoadValuesFromNavigator(recorder(), nullptr));
    ASSERT_TRUE(waitOutcome());
    EXPECT_EQ(outcomes.back().result, 1);
    EXPECT_EQ(outcomes.back().text, kestrin::Texts.Text(350));
    // The bytes 34 12 give 0x1234, which the node's caption shows as decimal 4660. Bit 3 of 0xFF
    // is set, so the checked mask is 8.
    EXPECT_EQ(set->GetParameter(1)->GetUInt(), 0x1234u);
    EXPECT_EQ(set->GetParameter(2)->GetChecked(), 8u);
    EXPECT_EQ(set->GetParameter(3)->GetUInt(), 10u);
    EXPECT_TRUE(set->GetParameter(1)->Node->text(0).contains(QStringLiteral("4660")));
    EXPECT_EQ(log.lines.back().code, 7);

    outcomes.clear();
    NAVIGATOR_PARAMETER* bit = set->GetParameter(2);
    // The click clears bit 3, turning 0xFF into 0xF7. The word in the same block must go back
    // unchanged, hence 3412F7.
    bit->OnCheckNodeClick(bit->Node);
    ASSERT_TRUE(set->SaveValuesToNavigator(recorder(), nullptr));
    // The call only starts the write. Its outcome arrives while the wait below runs, and with the
    // values already read there is no deferred start to report.
    EXPECT_TRUE(outcomes.empty());
    ASSERT_TRUE(waitOutcome());
    EXPECT_EQ(outcomes.back().text, kestrin::Texts.Text(348));
    EXPECT_TRUE(show().contains("block3=7:3412F7")) << show().toStdString();
}

TEST_F(ValuesPtyTest, AWriteBeforeAnyReadReadsFirst)
{
    NAVIGATOR_PARAMETER* speed = set->GetParameter(3);
    speed->SetUInt(0x33);
    speed->MarkChanged();
    ASSERT_TRUE(set->SaveValuesToNavigator(recorder(), nullptr));
    ASSERT_TRUE(waitOutcome());
    ASSERT_EQ(outcomes.size(), 2u);
    // The first outcome announces the deferred write and the second its success. The read in
    // between supplies the record's leading fields 1:2:1:1, which must survive while the data
    // becomes 3300, that is 0x33 with the low byte first.
    EXPECT_EQ(outcomes[0].result, 0);
    EXPECT_EQ(outcomes[1].text, kestrin::Texts.Text(348));
    EXPECT_TRUE(show().contains("record5=1:2:1:1:3300")) << show().toStdString();
    EXPECT_TRUE(show().contains("block3=7:3412FF"));
}

TEST_F(ValuesPtyTest, SilenceGives294OnceAndNoWrite)
{
    ASSERT_TRUE(sim.ok("params off"));
    set->GetParameter(1)->SetUInt(1);
    set->GetParameter(1)->MarkChanged();
    // Without a callback the time-out text has to appear in a message box, which the responder
    // records.
    ASSERT_TRUE(set->SaveValuesToNavigator({}, nullptr));
    ASSERT_TRUE(WaitUntil([&] { return !responder.boxes.isEmpty(); }));
    // The condition never holds, so this waits out the full period and gives a repeated box the
    // chance to show up.
    WaitUntil([] { return false; }, 300);
    ASSERT_EQ(responder.boxes.size(), 1);
    EXPECT_EQ(responder.boxes[0].text, kestrin::Texts.Text(294));
    EXPECT_EQ(buffer->Mode(), DBM_IDLE);
}

TEST_F(ValuesPtyTest, ARefusedBlockIsNamedAndWrittenAgain)
{
    ASSERT_TRUE(set->LoadValuesFromNavigator(recorder(), nullptr));
    ASSERT_TRUE(waitOutcome());
    outcomes.clear();
    ASSERT_TRUE(sim.ok("params writes refuse"));
    NAVIGATOR_PARAMETER* word = set->GetParameter(1);
    word->SetUInt(0x5678);
    word->MarkChanged();
    ASSERT_TRUE(set->SaveValuesToNavigator(recorder(), nullptr));
    ASSERT_TRUE(waitOutcome());
    EXPECT_EQ(outcomes.back().text, kestrin::Texts.Text(349));
    EXPECT_TRUE(set->NotOperatedList().contains(word->GetFullName()));
    EXPECT_TRUE(log.lines.back().text.contains(word->GetFullName()));
    // A refusal must not put the old value back: the second save below sends 0x5678 without
    // setting or marking it again.
    EXPECT_EQ(word->GetUInt(), 0x5678u);

    outcomes.clear();
    ASSERT_TRUE(sim.ok("params writes echo"));
    ASSERT_TRUE(set->SaveValuesToNavigator(recorder(), nullptr));
    ASSERT_TRUE(waitOutcome());
    EXPECT_EQ(outcomes.back().text, kestrin::Texts.Text(348));
    EXPECT_TRUE(show().contains("block3=7:7856FF")) << show().toStdString();
}

TEST_F(ValuesPtyTest, APortCloseDuringAWriteNeverSaysSaved)
{
    ASSERT_TRUE(set->LoadValuesFromNavigator(recorder(), nullptr));
    ASSERT_TRUE(waitOutcome());
    outcomes.clear();
    // With no answer to writes, the save is still pending when the port closes.
    ASSERT_TRUE(sim.ok("params writes silent"));
    set->GetParameter(1)->SetUInt(0x1111);
    set->GetParameter(1)->MarkChanged();
    ASSERT_TRUE(set->SaveValuesToNavigator(recorder(), nullptr));
    data->ClosePortForTest();
    // The wait's result is ignored on purpose: no outcome at all is acceptable, and so is any text
    // except the one for a finished write.
    WaitUntil([&] { return !outcomes.empty(); }, 5000);
    for (const Outcome& o : outcomes)
        EXPECT_NE(o.text, kestrin::Texts.Text(348));
}

TEST_F(ValuesPtyTest, ASlowNavigatorsLateAnswerIsTakenByNoLaterRead)
{
    // Each answer comes after the time-out: every request goes twice.
    ASSERT_TRUE(sim.ok("fault delay 800"));
    NAVIGATOR_PARAMETER* word = set->GetParameter(1);
    NAVIGATOR_PARAMETER* speed = set->GetParameter(3);
    ASSERT_TRUE(set->LoadValuesFromNavigator(recorder(), nullptr));
    ASSERT_TRUE(waitOutcome());
    ASSERT_EQ(word->GetUInt(), 0x1234u);
    ASSERT_EQ(speed->GetUInt(), 10u);

    // The navigator's values change (as a write would change them) while
    // the repeats' answers are still on their way; the next read starts at
    // once.
    ASSERT_TRUE(sim.ok("params record 5 1 2 1 1 2143"));
    ASSERT_TRUE(sim.ok("params block 3 7 7856ff"));
    outcomes.clear();
    ASSERT_TRUE(set->LoadValuesFromNavigator(recorder(), nullptr));
    ASSERT_TRUE(waitOutcome());
    EXPECT_EQ(outcomes.back().text, kestrin::Texts.Text(350));
    // A late answer to the first read would carry 0x1234 or 10, so the new numbers show that each
    // value came from the second read. The record bytes 2143 read as 0x4321.
    EXPECT_EQ(word->GetUInt(), 0x5678u);
    EXPECT_EQ(speed->GetUInt(), 0x4321u);
}

// Three settings blocks, one word of each in the tree (as on the demo).
class BlocksPtyTest : public ValuesPtyTest {
public:
    QByteArray description() const override
    {
        QByteArray d = "[MAIN]\r\nDescriptionName=Pty\r\nParamCodes=a\tb\tc\r\n[PARAMETER_0]\r\nGroupID=-1\r\nName=Root\r\n";
        // Parameter ids run one ahead of block numbers because id 0 is the root: block 0 belongs
        // to parameter 1, named "Word 0". The second argument fills both places marked %2.
        for (int block = 0; block < 3; ++block)
            d += QStringLiteral("[PARAMETER_%1]\r\nGroupID=0\r\nName=Word %2\r\nType=2\r\nStyle=1\r\nSize=2\r\n"
                                "MaxU=65535\r\nPlace=0\r\nParamIdx=%2\r\nStartPos=0\r\n")
                     .arg(block + 1)
                     .arg(block)
                     .toLatin1();
        return d;
    }
    // Takes the data in block order but sends block 1 first, then 0, then 2. The chain stops at
    // the first command the simulator refuses.
    bool setBlocks(const char* b0, const char* b1, const char* b2)
    {
        return sim.ok(QStringLiteral("params block 1 7 %1").arg(QLatin1String(b1)))
            && sim.ok(QStringLiteral("params block 0 7 %1").arg(QLatin1String(b0)))
            && sim.ok(QStringLiteral("params block 2 7 %1").arg(QLatin1String(b2)));
    }
    // Entry i is the word of block i, read from parameter i + 1.
    std::vector<uint32_t> words() const
    {
        std::vector<uint32_t> out;
        for (uint32_t id = 1; id <= 3; ++id)
            out.push_back(set->GetParameter(id)->GetUInt());
        return out;
    }
};

TEST_F(BlocksPtyTest, ALoadEndsWhenEveryBlockItAskedForArrived)
{
    // The second round changes all three words. A load that ended before its last block arrived
    // would leave a value such as 3 where 0x33 is expected.
    for (const auto& [b0, b1, b2, expected] :
         {std::tuple{"0100", "0200", "0300", std::vector<uint32_t>{1, 2, 3}},
          std::tuple{"1100", "2200", "3300", std::vector<uint32_t>{0x11, 0x22, 0x33}}}) {
        SCOPED_TRACE(b0);
        outcomes.clear();
        ASSERT_TRUE(setBlocks(b0, b1, b2));
        ASSERT_TRUE(set->LoadValuesFromNavigator(recorder(), nullptr));
        ASSERT_TRUE(waitOutcome());
        EXPECT_EQ(outcomes.back().text, kestrin::Texts.Text(350));
        EXPECT_EQ(words(), expected);
        EXPECT_TRUE(set->NotOperatedList().isEmpty()) << set->NotOperatedList().toStdString();
    }
}

} // namespace
