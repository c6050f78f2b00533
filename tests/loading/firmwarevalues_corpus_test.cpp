// Damaged packages through the version check of the package commands: cut,
// bit-flipped and with a tree header that lies about its size. A result,
// never a crash (also run under the sanitizers).
#include "fuzz/PackageValuesFeed.h"
#include "ValuesPackages.h"

#include <QCoreApplication>

#include <gtest/gtest.h>

using namespace kestrin;
using namespace kestrin::test;

namespace {

// ModelPackage stores the number it is given as the tree version, so 17 has to come back through
// the package loader, the member lookup and the unpacking.
TEST(FirmwareValuesCorpus, GoodPackageGivesItsVersion)
{
    const QByteArray bytes = ModelPackage(17);
    CQuickZipPacket package;
    ASSERT_TRUE(package.LoadFromMemory(bytes.constData(), uint32_t(bytes.size())));
    const PACKAGE_TREE_VERSION v = ReadPackageTreeVersion(package, "resQ82.qlz");
    EXPECT_EQ(v.errorText, 0);
    EXPECT_TRUE(v.found);
    EXPECT_EQ(v.version, 17);
    // Another model's member name finds nothing.
    const PACKAGE_TREE_VERSION none = ReadPackageTreeVersion(package, "resQ84.qlz");
    EXPECT_FALSE(none.found);
    EXPECT_EQ(none.version, 0);
}

TEST(FirmwareValuesCorpus, TreeHeadersThatLie)
{
    // The edits below write to bytes 5 to 8 of the block, so it must hold at least nine.
    QByteArray block = QlzBlock(TreeText(3));
    ASSERT_GE(block.size(), 9);
    struct Row {
        const char* what;
        QByteArray tree;
    };
    QByteArray huge = block;
    // A long header claiming a decompressed size far above the cap.
    huge[0] = char(huge[0] | 0x02);
    QByteArray shortBody = block.left(block.size() / 2);
    QByteArray zero = block;
    zero[0] = 0;
    const Row rows[] = {{"flag changed", huge}, {"cut in half", shortBody}, {"flag cleared", zero}, {"one byte", "x"}};
    for (const Row& row : rows) {
        SCOPED_TRACE(row.what);
        // Only the tree member is swapped; the container around it stays whole. Loading must
        // therefore succeed, and the error must come from unpacking the member.
        const QByteArray bytes = ModelPackage(3, {}, row.tree);
        CQuickZipPacket package;
        ASSERT_TRUE(package.LoadFromMemory(bytes.constData(), uint32_t(bytes.size())));
        const PACKAGE_TREE_VERSION v = ReadPackageTreeVersion(package, "resQ82.qlz");
        // The error number and suffix are checked as well as found, because found is false for an
        // absent member too.
        EXPECT_EQ(v.errorText, 873);
        EXPECT_EQ(v.errorSuffix, " (decompress)");
        EXPECT_FALSE(v.found);
    }
    // A size field raised to 4 GB: refused before anything is allocated.
    QByteArray lying = block;
    // Bit 0x02 of the first byte selects the header layout. Set, the unpacked size is the four
    // bytes 5 to 8, and all 0xFF claims 4294967295. Clear, the size is byte 2 alone, so the most
    // it can claim is 255.
    if (uint8_t(lying[0]) & 0x02) {
        for (int i = 5; i < 9; ++i)
            lying[i] = char(0xFF);
    } else {
        lying[2] = char(0xFF);
    }
    const QByteArray bytes = ModelPackage(3, {}, lying);
    CQuickZipPacket package;
    ASSERT_TRUE(package.LoadFromMemory(bytes.constData(), uint32_t(bytes.size())));
    EXPECT_EQ(ReadPackageTreeVersion(package, "resQ82.qlz").errorText, 873);
}

TEST(FirmwareValuesCorpus, CutAndFlippedPackages)
{
    const QByteArray good = ModelPackage(9, "VALUES");
    const QByteArray inner = PackageBytes({{"kw/ptree.qlz", QlzBlock(TreeText(9))}});
    for (const QByteArray& base : {good, inner}) {
        // The step bounds the number of cuts: a package of 970 bytes is cut at every tenth byte,
        // one below 194 bytes at every length. Cut 0 feeds an empty input; the whole package is
        // never fed here.
        for (int cut = 0; cut < base.size(); cut += std::max(1, int(base.size()) / 97))
            FeedPackageValues(reinterpret_cast<const uint8_t*>(base.constData()), size_t(cut));
        // The generator restarts from a fixed seed for each base, so a failing round comes back
        // the same on the next run.
        uint32_t seed = 12345;
        for (int round = 0; round < 400; ++round) {
            QByteArray damaged = base;
            // Rounds cycle through one to four flips: round 0 makes one, round 3 makes four. Two
            // flips may hit the same bit and cancel out.
            for (int flips = 0; flips < 1 + round % 4; ++flips) {
                seed = seed * 1103515245u + 12345u;
                const int at = int((seed >> 8) % uint32_t(damaged.size()));
                damaged[at] = char(damaged[at] ^ (1 << ((seed >> 4) & 7)));
            }
            FeedPackageValues(reinterpret_cast<const uint8_t*>(damaged.constData()), size_t(damaged.size()));
        }
    }
    // No result is compared; getting here without a crash or a sanitizer report is the pass.
    SUCCEED();
}

} // namespace
