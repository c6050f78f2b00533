// Template texts through the whole template load.
#include "fuzz/ScriptFeed.h"
#include "library/MessagesSystem.h"

#include <cstdint>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    // Internal errors are answered, not shown.
    static kestrin::CScriptedResponder responder;
    static kestrin::ScopedResponder scope(responder);
    responder.boxes.clear();
    if (size > (1u << 20))
        return 0;
    kestrin::scriptfeed::FeedTemplate(reinterpret_cast<const char*>(data), int(size));
    return 0;
}
