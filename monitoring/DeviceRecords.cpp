/*
 * Turns numbers and fixed-width text fields of device records into display strings; the functions
 * hold no state.
 */
#include "monitoring/DeviceRecords.h"

#include "platform/TextCodec.h"

#include <cstring>

QString ProtocolIdText(uint32_t id)
{
    // toUpper also raises the prefix, so its "x" is put back: 0x1a2 becomes "0X01A2", then
    // "0x01A2".
    return QStringLiteral("0x%1").arg(id, 4, 16, QLatin1Char('0')).toUpper().replace(QLatin1String("0X"), QLatin1String("0x"));
}

QString ProtocolVersionText(uint32_t version)
{
    // 10203 gives "1.02.03".
    return QStringLiteral("%1.%2.%3")
        .arg(version / 10000)
        .arg(version % 10000 / 100, 2, 10, QLatin1Char('0'))
        .arg(version % 100, 2, 10, QLatin1Char('0'));
}

QString RecordTextField(const char* field, int width)
{
    if (!field || width <= 0)
        return QString();
    // The search stops at width, so a field filled to its last byte needs no terminator.
    const void* zero = std::memchr(field, 0, size_t(width));
    const qsizetype n = zero ? static_cast<const char*>(zero) - field : width;
    return kestrin::fromCp1251(QByteArrayView(field, n));
}

QString TaskNameText(const char (&name)[16])
{
    const QString text = RecordTextField(name, 16);
    return text.isEmpty() ? QStringLiteral("<Без имени>") : text;
}

QString DeviceIdText(uint64_t id)
{
    return QString::number(id, 16).toUpper();
}

QString GroupBidText(uint32_t groupId)
{
    // Group id 0x0012ABCD gives "0012" here and "ABCD" in GroupTidText.
    return QStringLiteral("%1").arg(groupId >> 16, 4, 16, QLatin1Char('0')).toUpper();
}

QString GroupTidText(uint32_t groupId)
{
    return QStringLiteral("%1").arg(groupId & 0xFFFFu, 4, 16, QLatin1Char('0')).toUpper();
}
