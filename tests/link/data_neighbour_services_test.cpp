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
    data->StopProgramming("cancelled", PROGRESS_CANCELLED);
    EXPECT_FALSE(data->IsProgrammingActive());
    EXPECT_FALSE(data->IsFileSendActive());
    ASSERT_EQ(calls.size(), 1u);
    EXPECT_EQ(calls[0].first, PROGRESS_CANCELLED);
    EXPECT_EQ(data->m_contextEPROM.lastProgressTime, clock.tickCount());
    data->StopProgramming("again", PROGRESS_ERROR);
    EXPECT_EQ(calls.size(), 1u) << "nothing when neither runs";

    SCENARIO_CONTEXT run;
    EXPECT_EQ(run.GetProgressPercent(), 100u);
    SCENARIO_IMAGE second{100, 50, nullptr};
    run.mainImage = {0, 1000, &second};
    run.blockCount = 8;
    run.blockIndex = 2;
    EXPECT_EQ(run.GetProgressPercent(), 25u);
    EXPECT_EQ(run.GetTotalSize(), 1000u);
}

} // namespace
