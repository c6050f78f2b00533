// Arbitrary bytes as a package: both as the packed file and as the container
// inside it. Whatever loads must list, extract, take an entry of its own,
// save and load back unchanged.
#include "library/MessagesSystem.h"
#include "library/Quickzippacket.h"
#include "library/quicklz/quicklz.h"

#include <QTemporaryDir>

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <vector>

using kestrin::CQuickZipPacket;

namespace {

const QTemporaryDir& folder()
{
    static QTemporaryDir dir;
    return dir;
}

bool sameBytes(const CQuickZipPacket& a, const CQuickZipPacket& b)
{
    return a.count == b.count && std::memcmp(a.data, b.data, std::size_t(a.count)) == 0;
}

void exercise(CQuickZipPacket& p)
{
    if (!p.Validate())
        std::abort(); // loading validates
    const int entries = p.EntryCount();
    for (int i = 0; i < entries; ++i) {
        kestrin::PACKET_FILE_INFO info;
        if (!p.GetFileInfo(i, kestrin::InitFileInfo(&info)))
            std::abort();
        // Exactly the entry's size, so a stray write is caught.
        std::unique_ptr<char[]> out(new char[info.size ? info.size : 1]);
        if (info.size && !p.ExtractToBuffer(i, out.get(), info.size))
            std::abort();
    }
    QString text;
    p.Describe(&text);

    const QString path = folder().filePath(QStringLiteral("fuzz.vzq"));
    if (!p.SaveToFile(path))
        std::abort();
    CQuickZipPacket back;
    if (!back.LoadFromFile(path) || !sameBytes(p, back))
        std::abort();
    if (entries > 0 && !p.ExtractToFile(0, folder().filePath(QStringLiteral("entry.bin"))))
        std::abort();

    // The first entry again, named as it is, both taken from the container itself.
    if (entries > 0) {
        const uint32_t size = p.RecordSize(0);
        std::vector<char> expected(p.data + p.RecordOffset(0), p.data + p.RecordOffset(0) + size);
        if (p.AddFile(p.data + p.RecordOffset(0), size, p.Record(0))) {
            std::vector<char> got(size ? size : 1);
            if (!p.Validate() || p.EntryCount() != entries + 1 || (size && !p.ExtractToBuffer(entries, got.data(), size))
                || !std::equal(expected.begin(), expected.end(), got.begin())
                || std::strcmp(p.Record(entries), p.Record(0)) != 0)
                std::abort();
        }
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    static kestrin::CScriptedResponder responder;
    static kestrin::ScopedResponder quiet(responder);
    responder.boxes.clear();
    if (size > (1u << 20))
        return 0;

    CQuickZipPacket asFile;
    if (asFile.LoadFromMemory(data, uint32_t(size)))
        exercise(asFile);

    // Packed here, the bytes reach the directory checks instead of the codec's.
    if (size == 0)
        return 0;
    static std::vector<char> scratch(QLZ_SCRATCH_COMPRESS);
    std::vector<char> packed(size + QLZ_COMPRESS_OVERHEAD);
    packed.resize(qlz_compress(data, packed.data(), size, scratch.data()));
    CQuickZipPacket asContainer;
    if (asContainer.LoadFromMemory(packed.data(), uint32_t(packed.size())))
        exercise(asContainer);
    return 0;
}
