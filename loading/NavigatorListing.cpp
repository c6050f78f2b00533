/*
 * Turns the raw bytes of a directory reply into entries, and entry fields into display text. A
 * reply is taken apart in order: the status byte, then a folder prefix if there is one, then
 * fixed-size records. A non-zero status or a prefix naming another folder ends the parsing with no
 * entries, so callers should look at those fields before taking an empty list for an empty folder.
 */
#include "loading/NavigatorListing.h"

#include "platform/TextCodec.h"

namespace {

// Built byte by byte, so neither the alignment of p nor the byte order of the PC matters.
uint32_t Le32(const char* p)
{
    const auto* u = reinterpret_cast<const uint8_t*>(p);
    return uint32_t(u[0]) | uint32_t(u[1]) << 8 | uint32_t(u[2]) << 16 | uint32_t(u[3]) << 24;
}

uint16_t Le16(const char* p)
{
    const auto* u = reinterpret_cast<const uint8_t*>(p);
    return uint16_t(u[0] | u[1] << 8);
}

// Where the entries start: after a folder-name prefix of "at:" or "sd:"
// with its NUL, when the rest then holds whole entries; else at 0.
qsizetype PrefixLength(const QByteArray& body, QString* prefix)
{
    if (body.size() < 4)
        return 0;
    const QByteArray disk = body.left(3).toLower();
    if (disk != "at:" && disk != "sd:")
        return 0;
    const uint8_t fourth = uint8_t(body[3]);
    if (fourth != 0 && (fourth < 0x20 || fourth > 0x7F))
        return 0;
    const qsizetype end = body.indexOf('\0');
    // The rest must divide into whole entries: "sd:routes" with its NUL takes 10 bytes, so a
    // 54-byte body leaves 44, two entries, and they start at 10.
    if (end < 0 || (body.size() - end - 1) % DEVICE_DIR_ENTRY::Size != 0)
        return 0;
    *prefix = kestrin::fromCp1251(QByteArrayView(body.constData(), end));
    return end + 1;
}

} // namespace

DirectoryListing ParseDirectoryReply(const QByteArray& reply, const QString& folder)
{
    DirectoryListing out;
    if (reply.isEmpty())
        return out;
    out.status = uint8_t(reply[0]);
    if (out.status != 0)
        return out;
    const QByteArray body = reply.mid(1);
    QString prefix;
    const qsizetype start = PrefixLength(body, &prefix);
    out.namesFolder = start > 0;
    if (start > 0 && prefix.compare(folder, Qt::CaseInsensitive) != 0) {
        out.otherFolder = true;
        return out;
    }
    // Without a prefix, a cut-off tail is ignored: 50 bytes give two entries and the last 6 are
    // dropped.
    for (qsizetype at = start; at + DEVICE_DIR_ENTRY::Size <= body.size(); at += DEVICE_DIR_ENTRY::Size) {
        const char* p = body.constData() + at;
        DEVICE_DIR_ENTRY e;
        e.size = Le32(p);
        e.date = Le16(p + 4);
        e.time = Le16(p + 6);
        e.attributes = uint8_t(p[8]);
        const char* name = p + 9;
        qsizetype length = 0;
        while (length < DEVICE_DIR_ENTRY::NameSize && name[length] != 0)
            ++length;
        e.name = kestrin::fromCp1251(QByteArrayView(name, length));
        out.entries.push_back(std::move(e));
    }
    return out;
}

QString DeviceDateTimeText(uint16_t date, uint16_t time)
{
    // Date 0x5A21 with time 0x6C4F gives "01.01.2025 13:34:30". Fields are not checked, so a zero
    // date shows as "00.00.1980".
    return QString::asprintf("%02d.%02d.%04d %02d:%02d:%02d", date & 0x1F, (date >> 5) & 0x0F, 1980 + (date >> 9),
                             time >> 11, (time >> 5) & 0x3F, (time & 0x1F) * 2);
}

QString DeviceAttributesText(uint8_t attributes)
{
    QString text;
    text += (attributes & DEVICE_ATTR_READ_ONLY) ? QLatin1Char('r') : QLatin1Char('-');
    text += (attributes & DEVICE_ATTR_ARCHIVE) ? QLatin1Char('a') : QLatin1Char('-');
    text += (attributes & DEVICE_ATTR_HIDDEN) ? QLatin1Char('h') : QLatin1Char('-');
    text += (attributes & DEVICE_ATTR_SYSTEM) ? QLatin1Char('s') : QLatin1Char('-');
    return text;
}

bool IsSafeDeviceName(const QString& name)
{
    if (name.isEmpty() || name == QLatin1String(".") || name == QLatin1String(".."))
        return false;
    for (QChar c : name)
        if (c == QLatin1Char('/') || c == QLatin1Char('\\') || c.unicode() < 0x20 || c.unicode() == 0x7F)
            return false;
    return true;
}
