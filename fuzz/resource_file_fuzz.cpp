// libFuzzer target: arbitrary bytes as a navigator file in the resource
// editor: the text page and back, and the XML document read, turned into the
// tree and written; what is written must read again and write itself.

#include "loading/ResourceText.h"
#include "loading/ResourceXml.h"
#include "loading/ResourceXmlTree.h"

#include <cstdint>

namespace {

bool Write(const QByteArray& bytes, QByteArray& out)
{
    kestrin::PARSED_XML xml;
    if (!kestrin::ParseResourceXml(bytes, xml, nullptr))
        return false;
    if (!kestrin::WriteXmlTree(kestrin::BuildXmlTree(xml), xml, out, nullptr))
        __builtin_trap();
    return true;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* bytes, size_t size)
{
    const QByteArray file(reinterpret_cast<const char*>(bytes), qsizetype(size));
    const kestrin::RESOURCE_TEXT page = kestrin::BuildResourceText(file);
    for (int m : page.markers)
        if (m < 0 || m + kestrin::ResourceMarkerLength > page.text.size())
            __builtin_trap();
    const QByteArray applied = kestrin::ResourceTextToBytes(kestrin::ResourceTextAsRead(page));
    if (kestrin::ResourceTextToBytes(kestrin::ResourceTextAsRead(kestrin::BuildResourceText(applied))) != applied)
        __builtin_trap();
    if (page.isText && applied != file)
        __builtin_trap();
    QByteArray written;
    if (!Write(file, written))
        return 0;
    QByteArray again;
    if (Write(written, again) && again != written)
        __builtin_trap();
    return 0;
}
