#pragma once
// Hand-built package images for the container tests.

#include "library/quicklz/quicklz.h"

#include <QByteArray>
#include <QList>
#include <cstdint>
#include <vector>

namespace qzptest {

struct Entry {
    QByteArray name;
    QByteArray data;
};

inline void putU32(QByteArray& b, int at, uint32_t v)
{
    for (int i = 0; i < 4; ++i)
        b[at + i] = char(v >> (8 * i));
}

// A container image of the entries, laid out as the format wants.
inline QByteArray containerImage(const QList<Entry>& entries)
{
    QByteArray image("PACK", 4);
    image.append(8, '\0');
    for (const auto& e : entries)
        image.append(e.data);
    const int dirOffset = int(image.size());
    uint32_t offset = 12;
    for (const auto& e : entries) {
        QByteArray record(64, '\0');
        record.replace(0, int(e.name.size()), e.name);
        record.resize(64);
        putU32(record, 56, offset);
        putU32(record, 60, uint32_t(e.data.size()));
        offset += uint32_t(e.data.size());
        image.append(record);
    }
    putU32(image, 4, uint32_t(dirOffset));
    putU32(image, 8, uint32_t(entries.size() * 64));
    return image;
}

// One compressed block of the bytes, as a package file holds it.
inline QByteArray packed(const QByteArray& raw)
{
    std::vector<char> scratch(QLZ_SCRATCH_COMPRESS);
    QByteArray out(raw.size() + qsizetype(QLZ_COMPRESS_OVERHEAD), '\0');
    out.resize(qsizetype(qlz_compress(raw.constData(), out.data(), std::size_t(raw.size()), scratch.data())));
    return out;
}

} // namespace qzptest
