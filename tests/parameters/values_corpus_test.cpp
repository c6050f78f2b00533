// Malformed values files, system information items of every length and
// damaged trees from the navigator, replayed (also under the sanitizers).

#include "fuzz/ValuesFeed.h"

#include "library/Textsu.h"
#include "library/quicklz/quicklz.h"
#include "link/DataM.h"
#include "link/MonitoringServices.h"

#include "tests/parameters/CorpusSupport.h"

#include <QCoreApplication>
#include <QTemporaryDir>
#include <gtest/gtest.h>
#include <random>
#include <vector>

namespace {

using corpustest::App;

// A well-formed file with one value for each of eight parameters. 4000000000 exceeds the signed
// 32-bit maximum of 2147483647, the last value is empty, and the mixed case of 0A0b0C shows
// whether saving normalises hex digits.
QByteArray ValidValues()
{
    return QByteArray("[Description]\r\nName=Feed\r\nVersion=2\r\n"
                      "[PARAMETER_1]\r\nValues=-3\r\n[PARAMETER_2]\r\nValues=4000000000\r\n"
                      "[PARAMETER_3]\r\nValues=255\r\n[PARAMETER_4]\r\nValues=0.5\r\n"
                      "[PARAMETER_5]\r\nValues=abc\r\n[PARAMETER_6]\r\nValues=0A0b0C\r\n"
                      "[PARAMETER_7]\r\nValues=1\r\n[PARAMETER_8]\r\nValues=\r\n");
}

TEST(ValuesFileCorpus, BadParametersAreCountedAndTheRestLoads)
{
    App();
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    const ValuesFeedResult good = FeedValuesFile(dir.path(), ValidValues());
    ASSERT_TRUE(good.loaded);
    EXPECT_TRUE(good.error.isEmpty()) << good.error.toStdString();
    EXPECT_TRUE(good.saved.contains("Values=0A0B0C"));
    // What is saved loads back to the same values.
    const ValuesFeedResult again = FeedValuesFile(dir.path(), good.saved);
    EXPECT_TRUE(again.error.isEmpty());
    // The comparison is with the first saved text, not with the input, because saving has already
    // turned 0A0b0C into 0A0B0C.
    EXPECT_EQ(again.saved, good.saved);

    // Each broken value counted once; the file still loads.
    QByteArray broken = ValidValues();
    // Each replacement spoils exactly one value: a doubled minus sign, a text of eight letters
    // instead of three, and a hex string with an odd number of digits. The other five stay valid,
    // so the count in message 336 must be 3. Another value broken here has to raise that number
    // too.
    broken.replace("Values=-3", "Values=--3").replace("Values=abc", "Values=abcdefgh").replace("0A0b0C", "0A0");
    const ValuesFeedResult bad = FeedValuesFile(dir.path(), broken);
    EXPECT_TRUE(bad.loaded);
    EXPECT_EQ(bad.error, kestrin::Texts.Format(336, 3));

    // Handwritten extremes: no data, a lone bracket, a missing version, very long values, a
    // version too large for 64 bits, and two byte order marks. The last entry passes its length of
    // 6 because it contains zero bytes; without it the array would end after the bracket.
    QList<QByteArray> inputs{QByteArray(), QByteArray("["), QByteArray("[Description]\r\nName=Feed\r\n"),
                             QByteArray("[Description]\r\nName=Feed\r\nVersion=2\r\n[PARAMETER_6]\r\nValues=") +
                                 QByteArray(100000, 'F'),
                             QByteArray("[Description]\r\nName=Feed\r\nVersion=2\r\n[PARAMETER_1]\r\nValues=") +
                                 QByteArray(5000, '9'),
                             QByteArray("[Description]\r\nName=Feed\r\nVersion=99999999999999999999\r\n"),
                             QByteArray("\xEF\xBB\xBF[Description]\r\nName=Feed\r\nVersion=2\r\n"),
                             QByteArray("\xFF\xFE[\0D\0", 6)};
    const QByteArray valid = ValidValues();
    inputs << corpustest::CutsAndDamagedCopies(valid, 5, 200, 5, 104);
    for (const QByteArray& input : inputs) {
        const ValuesFeedResult r = FeedValuesFile(dir.path(), input);
        // Only a rejected file must explain itself. A loaded one may carry an error text or none,
        // as the two cases above show.
        if (!r.loaded) {
            EXPECT_FALSE(r.error.isEmpty()) << input.left(80).toStdString();
        }
    }
}

TEST(SysInfoItemCorpus, ItemsOfEveryKindAndLength)
{
    // The fixed seed gives the same bytes on every run, so a failing input can be reproduced.
    std::mt19937 rng(16);
    for (uint8_t selector = 0; selector < 14; ++selector) {
        for (int length = 0; length <= 400; ++length) {
            // The buffer is exactly one selector byte plus the payload, so a read past the item's
            // end leaves the allocation, where an address sanitizer can report it. Length 0 feeds
            // the selector alone.
            std::vector<uint8_t> input(size_t(length) + 1);
            input[0] = selector;
            for (size_t i = 1; i < input.size(); ++i)
                input[i] = uint8_t(rng());
            FeedSysInfoItem(input.data(), input.size());
        }
    }
    // One long record of 522240 bytes keeps its remainder whole.
    std::vector<uint8_t> big(522241, 0x5A);
    big[0] = 5; // item 143
    FeedSysInfoItem(big.data(), big.size());
    PARAM_SECTION item(143, 0, SectionDescrPool().Get(SYSINFO_SECTION_ID, 143), nullptr);
    // The selector byte is not part of the item, so the block starts at offset 1 and is 522240
    // bytes long.
    ASSERT_TRUE(item.LoadBlock(big.data() + 1, uint32_t(big.size() - 1)));
    ASSERT_NE(item.pRemainderDescr, nullptr);
    // The remainder starts after the first 64 bytes and holds 522176. That needs more than 16
    // bits: a 16-bit size would wrap to 63424.
    EXPECT_EQ(item.pRemainderDescr->size, 522240 - 64);
    EXPECT_EQ(item.values.back().data.size(), 522240 - 64);
}

// Keeps only lines with code 1 and a non-empty text; everything else reported during a load is
// dropped.
class Recorder final : public IParamsLoadLog {
public:
    void AddLine(int, int code, const QString& text) override
    {
        if (code == 1 && !text.isEmpty())
            texts << text;
    }
    QStringList texts;
};

TEST(TreeFileCorpus, DamagedTreesLeaveTheLocalOne)
{
    App();
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    kestrin::CScriptedResponder responder;
    kestrin::ScopedResponder scope(responder);
    Recorder log;
    // The log is registered by address, so it is unregistered before it goes out of scope. The
    // inner block ends first, which destroys the set, the buffer and the data module while the log
    // still exists.
    SetParamsLoadLog(&log);
    {
        TData data(QStringList{dir.filePath(QStringLiteral("kestrin"))});
        CNavigatorDataBuffer buffer;
        CNavigatorParameters set(&buffer, 0);
        set.SetDescriptionFolder(dir.path());
        QFile f(set.DescriptionFileName(false));
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        f.write(ValuesFeedDescription());
        f.close();
        QTreeWidgetItem root;
        set.AttachTree(&root, {});
        ASSERT_TRUE(set.LoadTree(false, nullptr));

        // The tree from the device is the local description plus one more parameter, so the two
        // differ. The 400 equal characters give the compressor a long run to pack.
        const QByteArray text = ValuesFeedDescription() + "[PARAMETER_10]\r\nGroupID=0\r\nSecondText=" +
                                QByteArray(400, 'x') + "\r\n";
        std::vector<char> scratch(300000);
        // QuickLZ can enlarge data it cannot compress, so the output gets 400 spare bytes and is
        // then cut to the length the compressor returns.
        QByteArray packed(text.size() + 400, '\0');
        packed.resize(qsizetype(qlz_compress(text.constData(), packed.data(), size_t(text.size()), scratch.data())));
        QList<QByteArray> trees{QByteArray(), packed.left(1), packed.left(8), packed.left(9), packed.left(packed.size() - 1)};
        std::mt19937 rng(107);
        for (int i = 0; i < 300; ++i) {
            QByteArray m = packed;
            // Overwrites one to four bytes: i = 0 changes one, i = 3 changes four. A random byte
            // may equal the old one, so a copy can still be intact.
            for (int k = 0; k < 1 + i % 4; ++k)
                m[int(rng() % uint32_t(m.size()))] = char(rng());
            trees << m;
        }
        for (const QByteArray& tree : trees) {
            // No transfer runs here. The bytes are placed in the file context and the completion
            // handler is called directly.
            data.m_contextFS.data = tree;
            set.OnTreeFileDone(PROGRESS_DONE, QString());
            if (!set.LoadedFromDevice()) {
                EXPECT_EQ(root.childCount(), 9) << "the local tree stays";
            } else {
                // An accepted tree takes the place of the local one, so the local file is loaded
                // again and the next refusal can be checked against nine children.
                set.LoadTree(false, nullptr);
            }
        }
        EXPECT_FALSE(log.texts.isEmpty());
        // The root item is declared after the set and is destroyed before it, so the set must let
        // go of it here.
        set.AttachTree(nullptr, {});
    }
    SetParamsLoadLog(nullptr);
}

} // namespace
