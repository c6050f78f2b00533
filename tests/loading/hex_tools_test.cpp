// Intel HEX against what binutils writes and reads.
#include "LoadingTestSupport.h"

using namespace loadingtest;

namespace {

class HexToolsTest : public LoadingFixture {
protected:
    // GTEST_SKIP leaves SetUp and keeps the test body from running, but TearDown still runs and
    // finds the base fixture set up.
    void SetUp() override
    {
        LoadingFixture::SetUp();
        if (!HaveTool("objcopy"))
            GTEST_SKIP() << "objcopy (binutils) is not installed";
    }
    // The extra options go in before the two file names. A failed run is reported with EXPECT
    // because ASSERT cannot be used in a function that returns a value; the path is returned even
    // then.
    QString ObjcopyToHex(const QByteArray& bytes, const QString& name, const QStringList& extra = {})
    {
        const QString bin = Write(name + ".bin", bytes);
        const QString hex = Path(name + ".hex");
        const ToolRun r = RunTool("objcopy", QStringList{"-I", "binary", "-O", "ihex"} + extra + QStringList{bin, hex});
        EXPECT_EQ(r.code, 0) << r.err.toStdString();
        return hex;
    }
    QByteArray ObjcopyToBinary(const QString& hex)
    {
        const QString bin = hex + ".back";
        const ToolRun r = RunTool("objcopy", {"-I", "ihex", "-O", "binary", hex, bin});
        EXPECT_EQ(r.code, 0) << r.err.toStdString();
        return ReadAll(bin);
    }
    // Copies the bytes out, so the result stays valid when run loads another file. The size is not
    // checked against the image; callers pass one they have just loaded.
    QByteArray Main(uint32_t size) const { return QByteArray(run.mainImage.data.data, size); }
};

TEST_F(HexToolsTest, OneKilobyteLoadsEqualButForThePatchedWord)
{
    const QByteArray source = RandomBytes(1024, 21);
    ASSERT_TRUE(run.PrepareBuffer(ObjcopyToHex(source, "one"), nullptr, nullptr));
    EXPECT_EQ(run.mainImage.start, 0u);
    EXPECT_EQ(run.mainImage.end, 1024u);
    QByteArray loaded = Main(1024);
    // The four bytes at 0x14 to 0x17 are left out of the comparison because loading rewrites them.
    EXPECT_EQ(loaded.left(0x14), source.left(0x14));
    EXPECT_EQ(loaded.mid(0x18), source.mid(0x18));
    // The patched word, number 5 at 0x14, makes the first eight words add up to zero modulo 2^32.
    // If the other seven sum to 0x10, it must be 0xFFFFFFF0.
    uint32_t sum = 0;
    for (int i = 0; i < 8; ++i)
        sum += ImageWord(loaded.constData() + 4 * i);
    EXPECT_EQ(sum, 0u);
}

TEST_F(HexToolsTest, HundredKilobytesWithSegmentRecordsAreRefused)
{
    // 102400 bytes go past the 65536 that a record's 16-bit offset can reach, so objcopy has to
    // add segment records. The check on the text makes sure that the refusal is tested on a file
    // that really has them.
    const QString hex = ObjcopyToHex(RandomBytes(100 * 1024, 22), "segments");
    ASSERT_TRUE(ReadAll(hex).contains(":02000002")) << "objcopy writes type 02 here";
    EXPECT_FALSE(run.PrepareBuffer(hex, nullptr, nullptr));
}

// objcopy's 16-byte records above 0xA0000000 follow each other: they are one
// module, its header in front of all their bytes.
TEST_F(HexToolsTest, OuterAddressesGiveOneModule)
{
    const QByteArray source = RandomBytes(1024, 23);
    const QString hex = ObjcopyToHex(source, "outer", {"--change-addresses", "0xA0000000"});
    const QByteArray text = ReadAll(hex);
    // The type 04 record carries the upper half of the address: A000 stands for 0xA0000000.
    ASSERT_TRUE(text.contains(":02000004A000")) << "type 04";
    ASSERT_TRUE(text.contains(":04000005")) << "type 05";
    ASSERT_TRUE(run.PrepareBuffer(hex, nullptr, nullptr));
    EXPECT_FALSE(run.mainImage.HoldsData());
    const EPROM_BUFFER* block = run.GetBuffer(1);
    ASSERT_NE(block, nullptr);
    EXPECT_EQ(block->next, nullptr);
    // The block has an address of its own; the one from the HEX file is kept in the module header,
    // at offset 14. That header takes 20 bytes, with the data length at offset 10 and the data
    // right behind it.
    EXPECT_EQ(block->address, 0xF0000000u);
    EXPECT_EQ(ImageWord(block->data.data), MODULE_TABLE_MAGIC);
    EXPECT_EQ(ImageWord(block->data.data + 10), 1024u);
    EXPECT_EQ(ImageWord(block->data.data + 14), 0xA0000000u);
    // The outer flash takes whole pages: the erased value behind the module.
    ASSERT_EQ(block->end, 4096u);
    EXPECT_EQ(QByteArray(block->data.data + 20, source.size()), source);
    EXPECT_EQ(QByteArray(block->data.data + 20 + source.size(), 4096 - 20 - source.size()),
              QByteArray(4096 - 20 - source.size(), '\xff'));
}

TEST_F(HexToolsTest, OwnWriterImagesReadBackEqual)
{
    // Both sizes go beyond 64 KB, so the writer must extend the 16-bit offsets in a form that the
    // loader takes, unlike the segment records above. Objcopy reads the file first: if that passes
    // and the load fails, the fault lies on the loading side.
    for (const int kb : {100, 256}) {
        SCOPED_TRACE(kb);
        const QByteArray source = RandomBytes(kb * 1024, quint32(kb));
        const QString hex = Write(QStringLiteral("own%1.hex").arg(kb), HexImage(source));
        EXPECT_EQ(ObjcopyToBinary(hex), source);
        ASSERT_TRUE(run.PrepareBuffer(hex, nullptr, nullptr));
        const QByteArray loaded = Main(uint32_t(source.size()));
        EXPECT_EQ(loaded.left(0x14), source.left(0x14));
        EXPECT_EQ(loaded.mid(0x18), source.mid(0x18));
    }
}

} // namespace
