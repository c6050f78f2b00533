// Truncated and damaged packages: each load gives an error code and an empty
// (or unchanged) container, or a container that checks out; nothing else.
// Also run under ASan/UBSan.
#include "library/Quickzippacket.h"
#include "QzpImages.h"

#include <gtest/gtest.h>

#include <QTemporaryDir>
#include <QFile>

#include <cstring>
#include <memory>
#include <random>
#include <vector>

using namespace kestrin;
using qzptest::containerImage;
using qzptest::packed;

namespace {

// Five entries, one of them empty and one of 5000 varied bytes. DamagedContainerFields counts on
// exactly five when it locates the directory, so its 5 * 64 has to change with this list.
QByteArray samplePackage()
{
    QByteArray firmware(5000, '\0');
    for (int i = 0; i < firmware.size(); ++i)
        firmware[i] = char((i * 31) ^ (i >> 3));
    return containerImage({{"Description.txt", "Package of tests"},
                           {"main.bin", firmware},
                           {"bootloader.hex", ":020000040000FA\r\n"},
                           {"empty.par", {}},
                           {"kw/ptree.qlz", QByteArray(300, 'p')}});
}

// Every entry read back through the public operations.
void walk(CQuickZipPacket& p)
{
    PACKET_FILE_INFO info;
    for (int i = p.FindFirst(0xFFFF, InitFileInfo(&info)); i >= 0; i = p.FindNext(&info)) {
        // An empty entry still gets one byte of memory. Otherwise the buffer has the entry's exact
        // size, so ASan reports a write past it.
        std::unique_ptr<char[]> buf(new char[info.size ? info.size : 1]);
        EXPECT_TRUE(p.ExtractToBuffer(i, buf.get(), info.size) || info.size == 0);
    }
    QString text;
    p.Describe(&text);
}

// Loads an exactly sized copy and checks the outcome.
void loadAndCheck(const QByteArray& image)
{
    // QByteArray keeps a zero byte behind its data, which would hide a read one byte too far. A
    // heap copy of the exact length lets ASan catch it.
    std::unique_ptr<char[]> copy(new char[image.size() ? image.size() : 1]);
    std::memcpy(copy.get(), image.constData(), std::size_t(image.size()));
    CQuickZipPacket p;
    // Because p starts empty, a load that resets it and a load that leaves it alone both have to
    // end with these bytes.
    const QByteArray before(p.data, p.count);
    if (p.LoadFromMemory(copy.get(), uint32_t(image.size()))) {
        EXPECT_EQ(p.errorCode, QZP_OK);
        EXPECT_TRUE(p.Validate());
        walk(p);
        return;
    }
    EXPECT_TRUE(p.errorCode == QZP_NO_HEADER || p.errorCode == QZP_DECOMPRESS_ERROR || p.errorCode == QZP_NO_PREFIX ||
                p.errorCode == QZP_BAD_HEADER || p.errorCode == QZP_BAD_RECORD)
        << int(p.errorCode);
    EXPECT_EQ(QByteArray(p.data, p.count), before);
}

} // namespace

TEST(QuickZipPacketCorpus, TruncatedPackagesAreRefused)
{
    const QByteArray block = packed(samplePackage());
    for (int cut = 0; cut < block.size(); ++cut) {
        SCOPED_TRACE(cut);
        CQuickZipPacket p;
        // Here the rest of the block still lies behind the given size; loadAndCheck repeats the
        // load from a copy that ends at the cut.
        EXPECT_FALSE(p.LoadFromMemory(block.constData(), uint32_t(cut)));
        loadAndCheck(block.left(cut));
    }
}

TEST(QuickZipPacketCorpus, TruncatedFilesAreRefused)
{
    QTemporaryDir dir;
    const QString path = dir.filePath("cut.vzq");
    const QByteArray block = packed(samplePackage());
    for (int cut : {0, 1, 8, 9, 10, int(block.size()) / 2, int(block.size()) - 1}) {
        SCOPED_TRACE(cut);
        {
            QFile f(path);
            ASSERT_TRUE(f.open(QIODevice::WriteOnly));
            f.write(block.left(cut));
        }
        CQuickZipPacket p;
        EXPECT_FALSE(p.LoadFromFile(path));
        EXPECT_NE(p.errorCode, QZP_OK);
    }
}

TEST(QuickZipPacketCorpus, FlippedBlockBits)
{
    const QByteArray block = packed(samplePackage());
    std::mt19937 rng(11);
    QByteArray copy = block;
    for (int i = 0; i < 1500; ++i) {
        // The first 72 rounds flip bits 0 to 71, the block's first 9 bytes; later ones are drawn
        // from the whole block with a fixed seed, so a failure repeats. Bit 17 is bit 1 of byte 2.
        const int bit = i < 72 ? i : int(rng() % uint32_t(block.size() * 8));
        SCOPED_TRACE(bit);
        copy[bit / 8] = char(copy[bit / 8] ^ (1 << (bit % 8)));
        loadAndCheck(copy);
        // The same XOR puts the bit back, so the next round again has a single flip.
        copy[bit / 8] = char(copy[bit / 8] ^ (1 << (bit % 8)));
    }
}

// Damage in the container itself, behind a sound block: header and directory bytes.
TEST(QuickZipPacketCorpus, DamagedContainerFields)
{
    const QByteArray image = samplePackage();
    // The directory ends the image with 64 bytes per entry, here its last 320 bytes.
    const int dirOffset = int(image.size()) - 5 * 64;
    std::vector<int> positions;
    for (int i = 0; i < 12; ++i)
        positions.push_back(i);
    for (int i = dirOffset; i < image.size(); ++i)
        positions.push_back(i);
    const unsigned char values[] = {0x00, 0x01, 0x40, 0x7F, 0x80, 0xFF};
    for (int pos : positions) {
        for (unsigned char v : values) {
            QByteArray damaged = image;
            // Writing the value already there would damage nothing.
            if (static_cast<unsigned char>(damaged[pos]) == v)
                continue;
            damaged[pos] = char(v);
            SCOPED_TRACE(pos);
            loadAndCheck(packed(damaged));
        }
    }
}
