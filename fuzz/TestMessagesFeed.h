#pragma once
// Feeds device messages to the Testing page's two handlers (self test and
// bench test) with the page in a state the input chooses. Shared by the
// corpus test and the libFuzzer target.
//
// Input: byte 0 the self-test state (mod 7), byte 1 the navigator mode
// (mod 4), byte 2 the self-test result (mod 7), byte 3 bit 0 show only, bit 1
// a module list seen, bit 2 the messages' bench flag, bit 3 a bench present;
// then messages, each a type byte (an index into TEST_MESSAGE_TYPES), a length
// byte and that many bytes (cut at the end of the input).

#include "link/DataM.h"
#include "link/Vorelmessagec.h"
#include "mainwindow/ui/MainF.h"

#include <QGroupBox>
#include <QTableWidget>

#include <cstddef>
#include <cstdint>

inline constexpr uint8_t TEST_MESSAGE_TYPES[] = {12, 16, 20, 24, 36, 40, 149, 150, 240};

// What no input may break.
struct TEST_FEED_RESULT {
    bool stateInRange = true;
    int selfTestRows = 0;
    int benchRows = 0;
};

inline TEST_FEED_RESULT FeedTestMessages(TMainForm& form, const uint8_t* bytes, size_t size)
{
    TEST_FEED_RESULT result;
    if (size < 4)
        return result;
    const bool bench = bytes[3] & 8;
    if (bench != form.TestByBenchGroup->isVisibleTo(form.TestingPage)) {
        // One presence record lays the rows out for the new state.
        const QByteArray record("\x01\x01\x0D\x00\x00\x00", 6);
        form.SetupBenchRows(bench, record, 1);
    }
    form.StopSelfTest();
    form.ClearSelfTestResults(false);
    form.m_nSelfTestState = uint8_t(bytes[0] % 7);
    if (form.m_nSelfTestState != 0)
        form.SetTestState(form.m_nSelfTestState);
    form.m_nNavigatorMode = uint8_t(bytes[1] % 4);
    form.m_nSelfTestResult = bytes[2] % 7;
    form.m_bShowOnly = bytes[3] & 1;
    form.m_bModuleListSeen = bytes[3] & 2;
    const bool benchFlag = bytes[3] & 4;
    size_t at = 4;
    while (at + 2 <= size) {
        const uint8_t type = TEST_MESSAGE_TYPES[bytes[at] % std::size(TEST_MESSAGE_TYPES)];
        const size_t length = std::min<size_t>(bytes[at + 1], size - at - 2);
        at += 2;
        CVorelMessage message(type, reinterpret_cast<const char*>(bytes + at), length);
        message.SetBenchFlag(benchFlag);
        at += length;
        form.OnSelfTestMessage(&message);
        form.OnBenchTestMessage(&message);
        if (form.m_nSelfTestState > 6)
            result.stateInRange = false;
    }
    result.selfTestRows = form.SelfTestResults->rowCount();
    result.benchRows = form.TestByBenchResults->rowCount();
    return result;
}
