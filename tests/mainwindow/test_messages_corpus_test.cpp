// Device messages of every length for the types the Testing page reads, fed
// to its self-test and bench-test handlers in every state.
#include "fuzz/TestMessagesFeed.h"

#include "tests/mainwindow/TestReportSupport.h"

#include <random>
#include <vector>

using namespace kestrin;

namespace {

class TestMessagesCorpusTest : public test::TestReportFixture {
public:
    void SetUp() override
    {
        TestReportFixture::SetUp();
        // Every request is taken, none reaches a line.
        data->SendInterceptor = [](const CVorelMessageOutcome&, uint32_t, uint32_t) { return int(SEND_SENT); };
    }
    void TearDown() override
    {
        if (data)
            data->SendInterceptor = nullptr;
        TestReportFixture::TearDown();
    }
    void Feed(const std::vector<uint8_t>& input)
    {
        const TEST_FEED_RESULT r = FeedTestMessages(*form, input.data(), input.size());
        ASSERT_TRUE(r.stateInRange);
        // Rows come from records of the input: never more than it could name.
        ASSERT_LE(r.selfTestRows, int(input.size()) + 3);
        ASSERT_LE(r.benchRows, 12);
        boxes.boxes.clear();
    }
};

TEST_F(TestMessagesCorpusTest, EveryTypeAndLengthInEveryState)
{
    // The first payload byte often selects: block 17, status running, accepted.
    const uint8_t firstBytes[] = {0, 1, 17, 0xFF, 3};
    for (uint8_t flags = 0; flags < 16; ++flags) {
        for (uint8_t state = 0; state < 7; ++state) {
            for (uint8_t mode = 0; mode < 4; ++mode) {
                for (uint8_t t = 0; t < std::size(TEST_MESSAGE_TYPES); ++t) {
                    SCOPED_TRACE(testing::Message() << "flags " << int(flags) << " state " << int(state) << " mode "
                                                    << int(mode) << " type " << int(TEST_MESSAGE_TYPES[t]));
                    std::vector<uint8_t> input = {state, mode, uint8_t((state + mode) % 7), flags};
                    for (int length = 0; length <= 70; length += (flags & 8) ? 7 : 1) {
                        input.push_back(t);
                        input.push_back(uint8_t(length));
                        for (int k = 0; k < length; ++k)
                            input.push_back(k == 0 ? firstBytes[(length + state) % std::size(firstBytes)]
                                                   : uint8_t(k * 37 + length));
                    }
                    Feed(input);
                }
            }
        }
    }
}

TEST_F(TestMessagesCorpusTest, SeededMixturesAndTheirDamagedCopies)
{
    std::mt19937 rng(15);
    for (int run = 0; run < 400; ++run) {
        SCOPED_TRACE(run);
        std::vector<uint8_t> input(4 + rng() % 600);
        for (uint8_t& b : input)
            b = uint8_t(rng());
        Feed(input);
        // Prefixes and a flipped bit of the same input.
        Feed(std::vector<uint8_t>(input.begin(), input.begin() + long(input.size() / 2)));
        input[rng() % input.size()] ^= uint8_t(1u << (rng() % 8));
        Feed(input);
    }
}

} // namespace
