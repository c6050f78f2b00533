#pragma once
// A message handler's work, guarded: an exception it lets out is reported as
// an internal error naming the message, and the message goes on to the other
// handlers instead of unwinding through the dispatch. No message, no work.

#include "library/Textsu.h"
#include "link/Vorelmessagec.h"

#include <exception>

namespace kestrin {

template <class F>
void GuardHandler(const CVorelMessage* message, F&& work)
{
    if (!message)
        return;
    try {
        work();
    } catch (const std::exception& e) {
        Texts.InternalError(48, message->ToText(), QString::fromLocal8Bit(e.what()));
    } catch (...) {
        Texts.InternalError(49, message->ToText());
    }
}

} // namespace kestrin
