// Valid images, packages and rich texts, every prefix of them and single-bit
// flips, through their readers. Also run under ASan/UBSan; the libFuzzer
// targets share the feeding code.
#include "LoadingTestSupport.h"

#include "fuzz/ImageFeed.h"
#include "link/VorelPacket.h"

using namespace loadingtest;

namespace {

// Puts one byte in front of the file, 1 for binary and 0 for HEX. It is part of the seed, so
// Replay cuts and flips it like the rest.
QByteArray Tagged(bool binary, const QByteArray& file)
{
    return QByteArray(1, binary ? '\1' : '\0') + file;
}

std::vector<std::pair<const char*, QByteArray>> ImageSeeds()
{
    QByteArray inner = RandomBytes(64, 61);
    SetImageWord(inner.data() + 0x20, 0x3AD0C4F2u);
    const QByteArray hex = HexImage(inner);
    const QByteArray outer = HexImage(RandomBytes(40, 62), 0xA0000000u);
    // The end record of the first image is cut off; left in the middle, it would end the file
    // before the outer records.
    const QByteArray mixed = hex.left(hex.size() - EndRecord().size()) + outer;
    const QByteArray data = RandomBytes(48, 63);
    // The header fields add up to 4 + 2 + 2 + 4 + 4 + 2 = 18 bytes, the value stored as the data
    // offset, and 48 is the data length. A change to the layout must change the 18 as well.
    const QByteArray single = Word(SINGLE_MODULE_MAGIC) + Half(0) + Half(18) + Word(48) + Word(0x100)
        + Half(Crc16Swapped(reinterpret_cast<const uint8_t*>(data.constData()), 48)) + data;
    const QByteArray a = RandomBytes(24, 64), b = RandomBytes(16, 65);
    // Two headers of 20 bytes come first, then both data blocks. The first block therefore starts
    // at 40 and the second at 40 + 24 = 64; each header holds its block's offset, length, address
    // and CRC.
    const QByteArray table = Word(MODULE_TABLE_MAGIC) + Half(1) + Word(40) + Word(24) + Word(0x200)
        + Half(CalcCrc16(a.constData(), 24)) + Word(MODULE_TABLE_MAGIC) + Half(2) + Word(64) + Word(16)
        + Word(0xA0000000u) + Half(CalcCrc16(b.constData(), 16)) + a + b;
    return {
        {"inner HEX", Tagged(false, hex)},
        {"inner and outer HEX", Tagged(false, mixed)},
        {"HEX reaching above without a block", Tagged(false, HexRecord(0, 0, "ab") + UpperRecord(8) + EndRecord())},
        {"single module", Tagged(true, single)},
        {"module table", Tagged(true, table)},
        {"plain binary", Tagged(true, RandomBytes(80, 66))},
    };
}

class ImageCorpus : public LoadingFixture {
protected:
    void SetUp() override
    {
        LoadingFixture::SetUp();
        kestrin::MessagesSystem.SetResponder(&quiet);
    }
    // Feeds each prefix, from the empty one to the whole seed, then the seed with one bit flipped
    // at a time. A seed of 100 bytes gives 101 + 800 = 901 calls, so the seeds are kept small.
    // Each flip starts from a fresh copy; bit 13, for example, is mask 0x20 in byte 1.
    template <class Feed>
    void Replay(const QByteArray& seed, Feed feed)
    {
        for (qsizetype n = 0; n <= seed.size(); ++n)
            feed(seed.left(n));
        for (qsizetype bit = 0; bit < seed.size() * 8; ++bit) {
            QByteArray flipped = seed;
            flipped[bit / 8] = char(flipped[bit / 8] ^ (1 << (bit % 8)));
            feed(flipped);
        }
    }
    QuietResponder quiet;
};

TEST_F(ImageCorpus, ImageReaders)
{
    for (const auto& [name, seed] : ImageSeeds()) {
        SCOPED_TRACE(name);
        const ImageFeedResult whole = FeedImageFile(run, reinterpret_cast<const uint8_t*>(seed.constData()), size_t(seed.size()));
        EXPECT_TRUE(whole.loaded);
        int loaded = 0;
        // The same run takes one input after another, so whatever a damaged file leaves behind is
        // there when the next one loads.
        Replay(seed, [&](const QByteArray& bytes) {
            loaded += FeedImageFile(run, reinterpret_cast<const uint8_t*>(bytes.constData()), size_t(bytes.size())).loaded;
        });
        // The last prefix is the undamaged seed, so a count of zero would mean that good input no
        // longer loads after damaged input.
        EXPECT_GT(loaded, 0);
    }
}

TEST_F(ImageCorpus, Packages)
{
    QByteArray inner = RandomBytes(32, 67);
    const QByteArray hex = HexImage(inner);
    // ZipPacket is a global object and may still hold members from earlier use.
    kestrin::ZipPacket.Clear();
    ASSERT_TRUE(kestrin::ZipPacket.AddFile("remark", 6, "Description.txt"));
    ASSERT_TRUE(kestrin::ZipPacket.AddFile(hex.constData(), uint32_t(hex.size()), "fw.hex"));
    ASSERT_TRUE(kestrin::ZipPacket.AddFile("res", 3, "res.qlz"));
    ASSERT_TRUE(kestrin::ZipPacket.SaveToFile(Path("seed.vzq")));
    const QString fw = Write("fw.hex", hex);
    ASSERT_TRUE(Zip.Create(Path("seed.zip")));
    Zip.SetComment("comment");
    ASSERT_TRUE(Zip.AddFile(fw));
    // The archive has to be committed before its bytes are read back from disk as a seed.
    ASSERT_TRUE(Zip.Commit());
    const std::pair<const char*, const char*> seeds[] = {{"container", "seed.vzq"}, {"archive", "seed.zip"}};
    for (const auto& [name, file] : seeds) {
        SCOPED_TRACE(name);
        const QByteArray seed = ReadAll(Path(file));
        // The mutant keeps the extension of its seed: seed.vzq gives mutant.vzq.
        const QString target = Path(QStringLiteral("mutant.") + QString::fromLatin1(file).section('.', 1));
        QString description, remark;
        QByteArray resources;
        int loaded = 0;
        Replay(seed, [&](const QByteArray& bytes) {
            // A new file each time: truncating one makes the file system flush it.
            QFile::remove(target);
            WriteFile(target, bytes);
            loaded += run.PrepareBuffer(target, &description, &remark);
            FILE_SEND_CONTEXT::LoadSendFile(resources, target, true);
            if (run.mainImage.HoldsData()) {
                // Inside the lambda, ASSERT leaves only the current call; the replay goes on with
                // the next mutant. An image that fills the block exactly is allowed.
                ASSERT_LE(run.mainImage.end, MAIN_BLOCK_SIZE);
            }
        });
        EXPECT_GT(loaded, 0);
    }
}

TEST_F(ImageCorpus, RichText)
{
    const QByteArray seeds[] = {
        "{\\rtf1\\ansi\\ansicpg1251{\\fonttbl{\\f0\\fnil Arial;}}{\\colortbl;\\red0\\green0\\blue255;}"
        "\\viewkind4\\uc1\\pard\\f0\\fs20 \\'cf\\'f0\\'e8 text\\par\\u1055?\\tab x\\line y{\\*\\gen z}}",
        "{\\rtf1{\\pict\\bin3 abc}\\uc2\\u-300??\\~\\{\\}\\\\end}",
    };
    for (const QByteArray& seed : seeds) {
        // Only the whole seed must give text; a short prefix may rightly give none, so the replay
        // ignores the results.
        EXPECT_FALSE(FeedRichText(reinterpret_cast<const uint8_t*>(seed.constData()), size_t(seed.size())).isEmpty());
        Replay(seed, [&](const QByteArray& bytes) {
            FeedRichText(reinterpret_cast<const uint8_t*>(bytes.constData()), size_t(bytes.size()));
        });
    }
}

} // namespace
