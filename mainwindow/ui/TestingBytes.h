#pragma once
// Small readers the Testing page's handlers share.

#include "platform/Clock.h"

#include <QByteArray>
#include <cstdint>

namespace kestrin::testing {

inline uint32_t Now()
{
    return Clock::current().tickCount();
}

// The caller checks that four bytes are there.
inline uint32_t LittleDword(const QByteArray& bytes, qsizetype at)
{
    uint32_t v = 0;
    for (int i = 3; i >= 0; --i)
        v = v << 8 | uint8_t(bytes[at + i]);
    return v;
}

} // namespace kestrin::testing
