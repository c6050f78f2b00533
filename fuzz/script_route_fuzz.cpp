// Route texts against a small template; a loaded text must stay stable
// through write, parse and write.
#include "fuzz/ScriptFeed.h"
#include "library/MessagesSystem.h"

#include <cstdint>
#include <cstdlib>

namespace {
// Loads the template text below once per process, then passes inputs to FeedRoute and aborts when
// it answers false. The template load comes first because the routes are read against it.
const char templateText[] =
    "<City This_is_root_item=yes Importante_tags=eventlist;event>"
    "<eventlist Show_in_tree=yes><name This_is_attribute=yes Default=main></name>"
    "<event Show_in_tree=yes><kind This_is_attribute=yes Definer=yes Default=plain></kind>"
    "<text Simple_text=yes></text><mark Simple_text=never></mark></event>"
    "<stops Dont_use_tag=yes><stop Show_in_tree=yes Always_2_tags=no></stop></stops>"
    "<extra Dont_save_without_children=yes></extra>"
    "</eventlist><nextlist Simple_text=yes></nextlist></City>"
    "<Other This_is_root_item=yes><eventlist Show_in_tree=yes><block><event></event></block></eventlist></Other>";
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    // Internal errors are answered, not shown.
    static kestrin::CScriptedResponder responder;
    static kestrin::ScopedResponder scope(responder);
    // The responder lives across inputs, so boxes recorded for earlier ones would pile up without
    // this.
    responder.boxes.clear();
    static bool loaded = [] {
        // The size leaves out the terminating zero of the literal.
        kestrin::scriptfeed::FeedTemplate(templateText, int(sizeof(templateText) - 1));
        return true;
    }();
    (void)loaded;
    // Inputs above 1048576 bytes are skipped, which also keeps the cast of size to int in range.
    if (size > (1u << 20))
        return 0;
    if (!kestrin::scriptfeed::FeedRoute(reinterpret_cast<const char*>(data), int(size)))
        std::abort();
    return 0;
}
