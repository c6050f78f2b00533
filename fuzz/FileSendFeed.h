#pragma once
// Feeds a transfer (up or down) a series of replies the input makes up, with
// 1500 ms and a supervision step after each. Shared by the corpus test and
// the libFuzzer target; the data module has a transfer engine and an open line.
//
// Input: byte 0 bit 0 the direction, then records of type, length, bytes
// (cut at the end of the input).

#include "link/DataM.h"
#include "link/Vorelmessagec.h"
#include "platform/Clock.h"

#include <algorithm>
#include <cstddef>
#include <cstdint>

// False when the confirmed position passed the file's end.
inline bool FeedFileSendReplies(TData& d, kestrin::VirtualClock& clock, const uint8_t* bytes, size_t size)
{
    if (size < 1)
        return true;
    d.StopProgramming(QString(), PROGRESS_CANCELLED);
    d.m_contextFS.data = QByteArray(qsizetype(size * 7), 'w');
    d.SendFileToNavigator(QStringLiteral("sd:f.bin"), QString(), (bytes[0] & 1) ? 2 : 0, nullptr, 0);
    for (size_t at = 1; at + 2 <= size;) {
        const uint8_t type = bytes[at];
        const size_t length = std::min<size_t>(bytes[at + 1], size - at - 2);
        CVorelMessage m(type, bytes + at + 2, length);
        d.DispatchMessage(&m);
        if (d.m_contextFS.position > uint32_t(d.m_contextFS.data.size()))
            return false;
        at += 2 + length;
        clock.advance(1500);
        d.CheckErrorsTimerTimer();
    }
    return true;
}
