// What an open route keeps on the heap: the editor must hold a 10 MB route
// of any shape in about a gigabyte.

#include "EditorTestSupport.h"

#include <malloc.h>

using namespace kestrin;
using namespace kestrin::test;

namespace {

size_t HeapInUse()
{
    malloc_trim(0);
    return mallinfo2().uordblks;
}

struct RouteShape {
    const char* name;
    QByteArray element;
};

} // namespace

TEST_F(EditorTest, OpenRouteKeepsAtMostAHundredBytesPerRouteByte)
{
    const RouteShape shapes[] = {
        {"tiny elements", "<a/>"},
        {"unknown elements with an attribute", "<odd at=1></odd>\r\n"},
        {"events with a text", "\t<event kind=plain>\r\n\t\t<text>Stop 1</text>\r\n\t</event>\r\n"},
    };
    for (const RouteShape& shape : shapes) {
        SCOPED_TRACE(shape.name);
        QByteArray route = "<eventlist name=main>\r\n";
        while (route.size() < 400000)
            route += shape.element;
        route += "</eventlist>\r\n";
        MakeProject(route);
        form.reset();
        ScriptDocument().Clear(false);
        const size_t before = HeapInUse();
        OpenProject();
        ASSERT_GT(form->EventlistTree->topLevelItemCount(), 0);
        const double perByte = double(HeapInUse() - before) / double(route.size());
        EXPECT_LE(perByte, 100.0);
    }
}
