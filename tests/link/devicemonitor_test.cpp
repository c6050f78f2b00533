/*
 * Feeds hand-built messages to a device monitor and compares the events and state words it gives
 * back through its two callbacks. The Monitor fixture records both in vectors, so a test sees what
 * was raised and in what order. The monitor keeps the last mode, state and value, and a message
 * raises an event just for what differs from them. Tests within one Monitor therefore depend on
 * the order of their messages.
 */
#include "link/DeviceMonitor.h"
#include "link/Vorelmessagec.h"

#include <gtest/gtest.h>

#include <utility>
#include <vector>

namespace {

struct Monitor {
    Monitor()
    {
        m.raiseEvent = [this](uint8_t e) { events.push_back(e); };
        // The word is read back inside the callback, so the recorded value shows that the flag had
        // already changed when the send was requested.
        m.sendStateWord = [this] { sentWords.push_back(m.GetStateWord()); };
    }
    void feed(uint8_t type, std::vector<uint8_t> data, bool bench = false)
    {
        // The message lives on the stack, so it is valid only until OnMessage returns.
        CVorelMessage msg(type, data.data(), data.size());
        msg.SetBenchFlag(bench);
        m.OnMessage(&msg);
    }
    CDeviceMonitor m;
    std::vector<int> events;
    std::vector<uint32_t> sentWords;
};

} // namespace

TEST(DeviceMonitor, FollowsStatusMessages)
{
    // A type 240 message holds the mode, the state and then a four-byte value, low byte first. A
    // changed value raises 70, a changed mode or state raises 71. The first row raises nothing
    // because it equals the monitor's starting values.
    struct Row {
        const char* name;
        uint8_t type;
        std::vector<uint8_t> data;
        std::vector<int> events;
    };
    // One sequence: each row's events come after the rows before it.
    const Row rows[] = {
        {"first status, value 0, mode 0, state 255", 240, {0, 255, 0, 0, 0, 0}, {}},
        {"same again", 240, {0, 255, 0, 0, 0, 0}, {}},
        {"another value only", 240, {0, 255, 7, 0, 0, 0}, {70}},
        {"mode and value", 240, {1, 255, 8, 0, 0, 0}, {70, 71}},
        {"state through 149", 149, {3}, {71}},
        {"same state through 150", 150, {3}, {}},
        {"149 without data", 149, {}, {}},
        {"status with the new state", 240, {1, 3, 8, 0, 0, 0}, {}},
    };
    Monitor mon;
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        mon.events.clear();
        mon.feed(row.type, row.data);
        EXPECT_EQ(mon.events, row.events);
    }
    EXPECT_EQ(mon.m.GetStatusValue(), 8u);
    EXPECT_EQ(mon.m.mode, 1);
    EXPECT_EQ(mon.m.state, 3);
}

TEST(DeviceMonitor, BenchMessagesAndTheNavigatorsEnd)
{
    // The next navigator, even on the same open port, starts from nothing.
    for (const auto& [name, event] : {std::pair{"port closed", 54}, std::pair{"session ended", 67}}) {
        SCOPED_TRACE(name);
        Monitor mon;
        mon.feed(240, {2, 5, 1, 2, 3, 4}, /*bench=*/true);
        EXPECT_TRUE(mon.events.empty());
        EXPECT_FALSE(mon.m.fullStatusValid);

        mon.feed(240, {2, 5, 1, 0, 0, 0});
        EXPECT_EQ(mon.m.GetStateWord(), 1u);
        // This replaces the whole mask, including the bit 0 it starts with. From here bit 0 of the
        // word can come only from the lack of a full status: 0x20 while one is held, 0x21 after
        // the end.
        mon.m.monitorMask = 0x20;
        EXPECT_EQ(mon.m.GetStateWord(), 0x20u) << "bit 0 only while no full status";
        CVorelMessage ended(uint8_t(event), uint32_t(0));
        mon.m.OnMessage(&ended);
        EXPECT_EQ(mon.m.state, 255);
        EXPECT_EQ(mon.m.mode, 0);
        EXPECT_EQ(mon.m.GetStatusValue(), 0u);
        EXPECT_EQ(mon.m.GetStateWord(), 0x21u);
        EXPECT_EQ(mon.m.monitorMask, 0x20u) << "the pages' bits survive the end";
    }
}

TEST(DeviceMonitor, SetFlagSendsOnlyChanges)
{
    Monitor mon;
    mon.m.SetFlag(0, true);
    EXPECT_TRUE(mon.sentWords.empty()) << "bit 0 is set from the start";
    mon.m.SetFlag(5, true);
    ASSERT_EQ(mon.sentWords.size(), 1u);
    EXPECT_EQ(mon.sentWords[0], 0x21u);
    EXPECT_TRUE(mon.m.TestFlag(5));
    mon.m.SetFlag(5, true);
    EXPECT_EQ(mon.sentWords.size(), 1u);
    mon.m.SetFlag(5, false);
    EXPECT_EQ(mon.sentWords.size(), 2u);
    // Bit 32 lies outside the 32-bit word, so the call changes and sends nothing.
    mon.m.SetFlag(32, true);
    EXPECT_EQ(mon.sentWords.size(), 2u);
}
