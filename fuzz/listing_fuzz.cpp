// libFuzzer target: arbitrary bytes as the navigator's directory reply; the
// entries must lie within the reply and every text be buildable.
//
// Input: byte 0 picks the folder on show (sd:, sd:routes, at:), the rest is the reply.

#include "loading/NavigatorListing.h"

#include <cstdint>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* bytes, size_t size)
{
    if (size < 2)
        return 0;
    static const char* const folders[3] = {"sd:", "sd:routes", "at:"};
    const QByteArray reply(reinterpret_cast<const char*>(bytes) + 1, qsizetype(size - 1));
    const DirectoryListing l = ParseDirectoryReply(reply, QString::fromLatin1(folders[bytes[0] % 3]));
    if (qsizetype(l.entries.size()) * DEVICE_DIR_ENTRY::Size > reply.size())
        __builtin_trap();
    for (const DEVICE_DIR_ENTRY& e : l.entries) {
        if (e.name.size() > DEVICE_DIR_ENTRY::NameSize)
            __builtin_trap();
        (void)DeviceDateTimeText(e.date, e.time);
        (void)DeviceAttributesText(e.attributes);
        (void)IsSafeDeviceName(e.name);
    }
    return 0;
}
