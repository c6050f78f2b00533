/*
 * Feeds raw answer bytes to CBenchResultTexts and checks the slot, item and texts that come out.
 * In a command answer the first byte selects the test and the second is its result; discrete
 * inputs add a pin as the third. Input failures pile up in the object from one answer to the next,
 * so the order of calls within a test matters. SD-RAM states come in through a call of their own.
 */
#include "parameters/BenchResults.h"

#include <gtest/gtest.h>

namespace {

// char(v) keeps the low byte, so 200 goes in as 0xC8, which read as a signed byte is 200 - 256 =
// -56.
QByteArray Bytes(std::initializer_list<int> b)
{
    QByteArray out;
    for (int v : b)
        out.append(char(v));
    return out;
}

TEST(BenchResultsTest, CommandResultsBySlot)
{
    struct Row {
        const char* name;
        QByteArray data;
        bool shown;
        int slot;
        uint32_t item;
        bool error;
        const char* code;
        const char* description;
    };
    // A zero result is shown without an error, the other shown results with one. Trailing bytes do
    // not alter the code: {2, 3, 0} still gives 3. Result 2 after code 4, a code alone, an empty
    // answer and code 99, which has no slot, make OnCommandResult return false.
    const Row rows[] = {
        {"COM3 passed", Bytes({1, 0}), true, 1, 7, false, "0", "Ok"},
        {"COM6 no answer", Bytes({2, 3, 0}), true, 2, 143, true, "3", "Navigator not respond"},
        {"CAN unknown result", Bytes({82, 18}), true, 10, 148, true, "18", "Unknown error #18"},
        {"SD card negative result", Bytes({80, 200}), true, 8, 13, true, "-56", "Unknown error #-56"},
        {"1-Wire", Bytes({64, 15, 9}), true, 7, 146, true, "15", "SE_1WIRE_NOT_FOUND"},
        {"outputs look for item 0", Bytes({16, 13}), true, 5, 0, true, "13", "Device is absent on board"},
        {"still running", Bytes({4, 2}), false, 0, 0, false, "", ""},
        {"code alone: still running", Bytes({1}), false, 0, 0, false, "", ""},
        {"empty answer", QByteArray(), false, 0, 0, false, "", ""},
        {"no slot", Bytes({99, 1}), false, 0, 0, false, "", ""},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(r.name);
        CBenchResultTexts texts;
        BENCH_SHOW show;
        ASSERT_EQ(texts.OnCommandResult(r.data, &show), r.shown);
        if (!r.shown)
            continue;
        EXPECT_EQ(show.slot, r.slot);
        EXPECT_EQ(show.itemId, r.item);
        EXPECT_EQ(show.error, r.error);
        EXPECT_EQ(texts.CodeText(r.slot).toStdString(), r.code);
        EXPECT_EQ(texts.Description(r.slot).toStdString(), r.description);
    }
}

TEST(BenchResultsTest, AnalogueInputFailuresAccumulate)
{
    CBenchResultTexts texts;
    BENCH_SHOW show;
    ASSERT_TRUE(texts.OnCommandResult(Bytes({8, 9}), &show));
    EXPECT_EQ(texts.CodeText(4), QStringLiteral("9"));
    EXPECT_EQ(texts.Description(4), QStringLiteral("Error AInput2"));
    ASSERT_TRUE(texts.OnCommandResult(Bytes({8, 11}), &show));
    EXPECT_EQ(show.itemId, 180u);
    EXPECT_EQ(texts.CodeText(4), QStringLiteral("9, 11"));
    EXPECT_EQ(texts.Description(4), QStringLiteral("Errors: AInput2, AInput4"));
    // Result 5 names no input, so it appears as 14, ahead of the 9 and 11 already collected.
    ASSERT_TRUE(texts.OnCommandResult(Bytes({8, 5}), &show));
    EXPECT_EQ(texts.CodeText(4), QStringLiteral("14, 9, 11"));
    ASSERT_TRUE(texts.OnCommandResult(Bytes({8, 0}), &show));
    EXPECT_FALSE(show.error);
    EXPECT_EQ(texts.CodeText(4), QStringLiteral("0"));
    EXPECT_EQ(texts.Description(4), QStringLiteral("Ok"));
    texts.ResetMasks();
    // With the marks reset, the same 5 shows 14 alone and the description falls back to the
    // general sentence.
    ASSERT_TRUE(texts.OnCommandResult(Bytes({8, 5}), &show));
    EXPECT_EQ(texts.CodeText(4), QStringLiteral("14"));
    EXPECT_EQ(texts.Description(4), QStringLiteral("Test was not success"));
}

TEST(BenchResultsTest, DiscreteInputFailuresByPin)
{
    CBenchResultTexts texts;
    // The caller may pass nullptr for show when it wants only the texts updated.
    ASSERT_TRUE(texts.OnCommandResult(Bytes({32, 3, 1}), nullptr));
    ASSERT_TRUE(texts.OnCommandResult(Bytes({32, 3, 2}), nullptr));
    BENCH_SHOW show;
    ASSERT_TRUE(texts.OnCommandResult(Bytes({32, 14, 4}), &show));
    EXPECT_EQ(show.slot, 6);
    EXPECT_EQ(show.itemId, 0u);
    EXPECT_EQ(texts.CodeText(6), QStringLiteral("3: 1,2; 14: 4"));
    EXPECT_EQ(texts.Description(6), QStringLiteral("Device not respond, pins: 1, 2;  Test failed for pin 4"));
    // Groups keep the fixed order 3, 1, 14 whatever order they arrive in: result 1 comes after 14
    // yet is listed before it. Result 7 with pin 0 then puts a bare 14 in front and adds nothing
    // to the description.
    ASSERT_TRUE(texts.OnCommandResult(Bytes({32, 1, 3}), nullptr));
    ASSERT_TRUE(texts.OnCommandResult(Bytes({32, 7, 0}), nullptr));
    EXPECT_EQ(texts.CodeText(6), QStringLiteral("14; 3: 1,2; 1: 3; 14: 4"));
    EXPECT_EQ(texts.Description(6), QStringLiteral("Device not respond, pins: 1, 2;  Data exchange error, pin 3;  "
                                                   "Test failed for pin 4"));

    // A pin past the masks marks nothing.
    CBenchResultTexts far;
    ASSERT_TRUE(far.OnCommandResult(Bytes({32, 3, 200}), nullptr));
    EXPECT_EQ(far.noAnswerMask, 0u);
    EXPECT_EQ(far.CodeText(6), QString());
    EXPECT_EQ(far.Description(6), QStringLiteral("Test was not success"));
}

TEST(BenchResultsTest, SdRamStates)
{
    CBenchResultTexts texts;
    BENCH_SHOW show;
    EXPECT_FALSE(texts.OnSdRamState(QByteArray(), &show));
    ASSERT_TRUE(texts.OnSdRamState(Bytes({2}), &show));
    EXPECT_EQ(show.slot, 9);
    EXPECT_EQ(show.itemId, 131072u);
    EXPECT_FALSE(show.error);
    EXPECT_EQ(texts.CodeText(9), QStringLiteral("F0:2"));
    EXPECT_EQ(texts.Description(9), QStringLiteral("Short SD-RAM test started"));
    ASSERT_TRUE(texts.OnSdRamState(Bytes({7}), &show));
    EXPECT_EQ(texts.CodeText(9), QStringLiteral("F0:7"));
    // State 7 changes the code text, but the description reads the same as for state 2.
    EXPECT_EQ(texts.Description(9), QStringLiteral("Short SD-RAM test started"));
    for (int state : {5, 11}) {
        ASSERT_TRUE(texts.OnSdRamState(Bytes({state}), &show));
        EXPECT_TRUE(show.error) << state;
    }
    EXPECT_EQ(texts.Description(9), QStringLiteral("Extra modules not loaded or external flash is invalid"));
    // Slots 0 and 11 lie just outside the range the tests above expect results in, and give empty
    // text.
    EXPECT_EQ(texts.CodeText(0), QString());
    EXPECT_EQ(texts.CodeText(11), QString());
}

} // namespace
