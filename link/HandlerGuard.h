#pragma once
// A message handler's work, guarded: an exception it lets out is reported as
// an internal error naming the message, and the message goes on to the other
// handlers instead of unwinding through the dispatch. No message, no work.

#include "library/Textsu.h"
#include "link/Vorelmessagec.h"

#include <exception>

namespace kestrin {

// How an exception's what() becomes text; most callers throw local 8-bit text.
using WhatDecoder = QString (*)(const char*);
inline QString WhatLocal8Bit(const char* what) { return QString::fromLocal8Bit(what); }
inline QString WhatUtf8(const char* what) { return QString::fromUtf8(what); }

// describe() names the work in the report; called only when the work fails.
template <class Describe, class F>
void GuardWork(Describe&& describe, F&& work, WhatDecoder decodeWhat = WhatLocal8Bit)
{
    try {
        work();
    } catch (const std::exception& e) {
        Texts.InternalError(48, describe(), decodeWhat(e.what()));
    } catch (...) {
        Texts.InternalError(49, describe());
    }
}

template <class F>
void GuardHandler(const CVorelMessage* message, F&& work, WhatDecoder decodeWhat = WhatLocal8Bit)
{
    if (!message)
        return;
    GuardWork([message] { return message->ToText(); }, work, decodeWhat);
}

} // namespace kestrin
