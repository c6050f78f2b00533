/*
 * Checks small services around the data object: result and port texts, the replaceable load log,
 * and the contexts that track programming and file sending. Context tests set stages, blocks and
 * page numbers by hand, then read back the progress, sizes or activity computed from them, so no
 * transfer has to run.
 */
#include "DataTestSupport.h"

#include "link/MainWindowServices.h"
#include "link/MonitoringServices.h"

namespace {

TEST(MainWindowServices, BenchResultTexts)
{
    EXPECT_EQ(BenchResultText(0), QStringLiteral("Ok"));
    EXPECT_EQ(BenchResultText(12), QStringLiteral("SE_UART_NO_RX"));
    EXPECT_EQ(BenchResultText(17), QStringLiteral("Unknown test command"));
    EXPECT_EQ(BenchResultText(18), QStringLiteral("Unknown error #18"));
    EXPECT_EQ(BenchResultText(-3), QStringLiteral("Unknown error #-3"));
}

TEST(MainWindowServices, MaskListsOfBitsOneToFour)
{
    // Only bits 1 to 4 count, each giving the port of its own number: 0x1A has bits 1, 3 and 4 set
    // and lists COM1, COM3, COM4. Bit 0 and bit 5 alone give the empty text.
    struct Row {
        uint32_t mask;
        const char* expected;
    } rows[] = {
        {0x00, "none"}, {0x01, "none"}, {0x20, "none"}, {0x02, "Port: COM1"}, {0x1A, "Ports: COM1, COM3, COM4"},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(r.mask);
        EXPECT_EQ(FormatMaskList(r.mask, "COM", "none", "Port: ", "Ports: "), QString::fromLatin1(r.expected));
    }
}

TEST(MonitoringServices, ParamsLoadLogGoesToTheInstalledWindow)
{
    struct Log : IParamsLoadLog {
        std::vector<std::pair<int, int>> lines;
        void AddLine(int page, int code, const QString&) override { lines.emplace_back(page, code); }
    } log;
    // With no log installed the line is dropped, not kept for later, so only the 1, 7 pair is
    // found at the end.
    ParamsLoadLogAddLine(0, 4);
    SetParamsLoadLog(&log);
    ParamsLoadLogAddLine(1, 7, "x");
    SetParamsLoadLog(nullptr);
    EXPECT_EQ(log.lines, (std::vector<std::pair<int, int>>{{1, 7}}));
}

TEST_F(DataFixture, ContextsStartIdleAndAStopWithoutEngineResetsThem)
{
    EXPECT_FALSE(data->IsProgrammingActive());
    EXPECT_FALSE(data->IsFileSendActive());
    std::vector<std::pair<int, QString>> calls;
    data->m_contextEPROM.stage = 3;
    data->m_contextEPROM.progress = [&](int c, const QString& t) { calls.emplace_back(c, t); };
    data->m_contextFS.stage = FILE_STAGE_DATA;
    EXPECT_TRUE(data->IsProgrammingActive());
    // One stop ends both activities but reports once, with the code passed in.
    data->StopProgramming("cancelled", PROGRESS_CANCELLED);
    EXPECT_FALSE(data->IsProgrammingActive());
    EXPECT_FALSE(data->IsFileSendActive());
    ASSERT_EQ(calls.size(), 1u);
    EXPECT_EQ(calls[0].first, PROGRESS_CANCELLED);
    EXPECT_EQ(data->m_contextEPROM.lastProgressTime, clock.tickCount());
    data->StopProgramming("again", PROGRESS_ERROR);
    EXPECT_EQ(calls.size(), 1u) << "nothing when neither runs";

}

TEST(ScenarioContext, ProgressPercentAndTotalSize)
{
    SCENARIO_CONTEXT run;
    EXPECT_EQ(run.current, &run.mainImage);
    EXPECT_EQ(run.GetProgressPercent(), 0) << "empty block";
    run.current = nullptr;
    EXPECT_EQ(run.GetProgressPercent(), 100) << "no block";

    run.current = &run.mainImage;
    run.mainImage.start = 0;
    run.mainImage.end = 2048;
    struct Row {
        uint32_t page;
        int percent;
    } rows[] = {{0, 0}, {1, 25}, {2, 50}, {4, 100}, {9, 100}};
    // The figures follow from 512-byte pages: page 1 of 2048 bytes is 25 percent. Page 9 would be
    // 225 and is held at 100.
    for (const Row& row : rows) {
        run.blockIndex = row.page;
        EXPECT_EQ(run.GetProgressPercent(), row.percent) << row.page;
    }

    // Behind the main block: each used size once, an inverted block as 0.
    EXPECT_EQ(run.GetTotalSize(), 0u) << "the main block is not counted";
    auto* second = new EPROM_BUFFER(300, 0xA0000000u);
    second->start = 0;
    second->end = 300;
    auto* third = new EPROM_BUFFER(10, 0xE0000000u);
    // The end lies before the start: a plain difference of -6 would spoil the total, which must
    // stay at 300.
    third->start = 10;
    third->end = 4;
    second->next = third;
    // From here the chain owns both blocks, so the test does not delete them.
    run.mainImage.next = second;
    EXPECT_EQ(run.GetTotalSize(), 300u);
    run.bufferIndex = 1;
    run.current = second;
    run.blockIndex = 0;
    EXPECT_EQ(run.GetPageSize(), 4096);
    // Index -1 gives the block in work; other indices count along the chain with the main image as
    // 0, and one past the end gives null.
    EXPECT_EQ(run.GetBuffer(-1), second);
    EXPECT_EQ(run.GetBuffer(2), third);
    EXPECT_EQ(run.GetBuffer(3), nullptr);
    run.ResetBuffers();
    EXPECT_EQ(run.mainImage.next, nullptr);
    EXPECT_EQ(run.mainImage.start, EPROM_BUFFER::EmptyStart);
    EXPECT_EQ(uint8_t(run.mainImage.data.data[100]), 0xFF);
}

TEST(ScenarioContext, LongChainsAreFreedWithoutRecursion)
{
    auto head = std::make_unique<EPROM_BUFFER>(0, 0);
    EPROM_BUFFER* tail = head.get();
    // Hangs each new block behind the tail and then moves the tail to it, so building never walks
    // the chain. Freeing by recursion would need about a million nested calls.
    for (int i = 0; i < 1000000; ++i)
        tail = tail->next = new EPROM_BUFFER(0, 0xA0000000u);
    head.reset(); // overflowed the stack when each block freed its successor
}

} // namespace
