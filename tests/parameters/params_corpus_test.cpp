// Malformed description files and navigator answers, replayed (also under
// the sanitizers): every load gives true or false with a text, and nothing
// is read outside its file, message or buffer.

#include "fuzz/ParamsFeed.h"

#include "tests/parameters/CorpusSupport.h"

#include <QCoreApplication>
#include <QTemporaryDir>
#include <gtest/gtest.h>
#include <random>

namespace {

using corpustest::App;

// Eight sections in a small tree: 0 is the root, 1, 4, 5, 6 and 7 hang under it, and 2 and 3 under
// 1. The test expects exactly eight parameters from this text, so a section added here needs that
// count changed too.
QByteArray Valid()
{
    return QByteArray("[MAIN]\r\nPARAM_DESCRIPTION_VERSION=2\r\nParamCodes=a\tb\r\n"
                      "[PARAMETER_0]\r\nName=Root\r\nGroupID=-1\r\n"
                      "[PARAMETER_1]\r\nName=Group\r\nGroupID=0\r\nTag=0\r\n"
                      "[PARAMETER_2]\r\nName=Speed\r\nGroupID=1\r\nType=2\r\nStyle=5\r\nSize=2\r\nMaxU=100\r\n"
                      "HexPrefix=0x\r\nIncrement=2\r\n"
                      "[PARAMETER_3]\r\nName=Mode\r\nGroupID=1\r\nType=1\r\nStyle=11\r\nSize=1\r\n"
                      "ValueList=1=One\t2=Two\r\n"
                      "[PARAMETER_4]\r\nName=Flags\r\nGroupID=0\r\nType=6\r\nStyle=12\r\nSize=2\r\n"
                      "ValueList=0=A\t15=B\t99=C\r\n"
                      "[PARAMETER_5]\r\nName=Text\r\nGroupID=0\r\nType=5\r\nStyle=9\r\nSize=8\r\nValueS=on\r\n"
                      "[PARAMETER_6]\r\nName=Block\r\nGroupID=0\r\nPlace=0\r\nParamIdx=1\r\nType=3\r\nStyle=7\r\nSize=4\r\n"
                      "[PARAMETER_7]\r\nName=Date\r\nGroupID=0\r\nType=4\r\nStyle=2\r\nSize=8\r\nMinD=1,5\r\nFormat=dd.mm.yyyy\r\n");
}

// The results are not paired with expected outcomes: an input may load or fail, and the test only
// demands a text when it fails.
QList<QByteArray> Crafted()
{
    QList<QByteArray> out;
    // Besides broken headers and numbers out of range, these cover parent links that never reach a
    // root: section 1 naming itself, 1 and 2 naming each other, and 0 and 3 doing the same. Others
    // repeat a section number or use the limits of a 32-bit int.
    out << QByteArray() << QByteArray("[") << QByteArray("[PARAMETER_") << QByteArray("[PARAMETER_1")
        << QByteArray("[PARAMETER_1]\r\nGroupID=0\r\nType=99999999999999999999\r\n")
        << QByteArray("[PARAMETER_1]\r\nGroupID=0\r\nSize=-1\r\nType=5\r\nStyle=1\r\n")
        << QByteArray("[PARAMETER_1]\r\nGroupID=0\r\nSize=4294967295\r\nType=6\r\nStyle=12\r\nValueList=4000000000=x\r\n")
        << QByteArray("[PARAMETER_1]\r\nGroupID=0\r\nType=-3\r\nStyle=-9\r\n")
        << QByteArray("[PARAMETER_1]\r\nGroupID=0\r\nType=2\r\nStyle=12\r\nSize=100\r\nValueList=70=x\t-5=y\r\n")
        << QByteArray("[PARAMETER_1]\r\nGroupID=0\r\nType=1\r\nMaxS=-99999999999999999999999\r\nMinS=x\r\n")
        << QByteArray("[PARAMETER_1]\r\nGroupID=0\r\nType=4\r\nMinD=1e999\r\nMaxD=nan\r\n")
        << QByteArray("[PARAMETER_1]\r\nGroupID=1\r\n") << QByteArray("[PARAMETER_1]\r\nGroupID=2\r\n[PARAMETER_2]\r\nGroupID=1\r\n")
        << QByteArray("[PARAMETER_1]\r\nGroupID=0\r\n[PARAMETER_1]\r\nGroupID=5\r\n[parameter_1]\r\nName=x\r\n")
        << QByteArray("[PARAMETER_0]\r\nGroupID=3\r\n[PARAMETER_3]\r\nGroupID=0\r\n")
        << QByteArray("[PARAMETER_2147483647]\r\nGroupID=0\r\n[PARAMETER_-2147483648]\r\nGroupID=0\r\n")
        << QByteArray("[MAIN]\r\nParamCodes=\t\t\t\t\r\n[PARAMETER_1]\r\nPlace=0\r\nParamIdx=4\r\nGroupID=0\r\n")
        << QByteArray("[MAIN]\r\nPARAM_DESCRIPTION_VERSION=-7\r\n");
    // Each section is the child of the one before, so the tree is 20000 levels deep below the
    // root; code that recursed once per level would show its stack use here.
    QByteArray deep = "[PARAMETER_0]\r\nGroupID=-1\r\n";
    for (int i = 1; i <= 20000; ++i)
        deep += "[PARAMETER_" + QByteArray::number(i) + "]\r\nGroupID=" + QByteArray::number(i - 1) + "\r\n";
    out << deep;
    // The two added sections are each other's parent and hang beside the long chain, so the loop
    // can't be reached by walking down from section 0.
    QByteArray deepCycle = deep + "[PARAMETER_20001]\r\nGroupID=20002\r\n[PARAMETER_20002]\r\nGroupID=20001\r\n";
    out << deepCycle;
    // The fixed seed gives the same bytes in every run, so a failure can be repeated.
    std::mt19937 rng(80);
    QByteArray junk(4096, '\0');
    for (char& c : junk)
        c = char(rng());
    // The second input puts the noise after eight good sections, so damage is met with entries
    // already read.
    out << junk << Valid() + junk;
    return out;
}

TEST(DescriptionCorpus, EveryLoadEndsWithAResult)
{
    App();
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    QList<QByteArray> inputs = Crafted();
    const QByteArray valid = Valid();
    // The undamaged text has to load first; otherwise failures among its damaged copies would say
    // nothing about the damage.
    const DescriptionFeedResult good = FeedDescription(dir.path(), valid);
    ASSERT_TRUE(good.loaded) << good.error.toStdString();
    EXPECT_EQ(good.parameters, 8);
    inputs << corpustest::CutsAndDamagedCopies(valid, 7, 150, 4, 3);
    for (const QByteArray& input : inputs) {
        const DescriptionFeedResult r = FeedDescription(dir.path(), input);
        if (!r.loaded) {
            // The deep inputs are very long, so only the first 80 bytes go into the failure text.
            EXPECT_FALSE(r.error.isEmpty()) << input.left(80).toStdString();
        }
    }
    // No file but the description itself was written.
    EXPECT_EQ(QDir(dir.path()).entryList(QDir::Files), QStringList{QStringLiteral("Params_Tree.dscr")});
}

// Seven header bytes, id low byte first, then size * count bytes of 0x11. Rec(0x0105, 2, 1, 1)
// gives 05 01 00 00 02 01 01 11 11. The product is computed as int, so 255 * 255 gives 65025 bytes
// and doesn't wrap.
QByteArray Rec(uint16_t id, uint8_t size, uint8_t count, uint8_t kind)
{
    QByteArray r;
    r.append(char(id & 0xFF)).append(char(id >> 8)).append('\0').append('\0');
    r.append(char(size)).append(char(count)).append(char(kind));
    r += QByteArray(size * count, '\x11');
    return r;
}

TEST(DataBufferCorpus, MalformedAnswersInEveryMode)
{
    App();
    QList<QByteArray> payloads;
    // Some headers promise more than follows: the 0xC001 record announces 8 data bytes, but the
    // cut at 10 leaves 3. Another payload ends in 3 bytes, too few for a header, and the last is
    // longer than a 16-bit length can express.
    payloads << QByteArray() << QByteArray(1, '\0') << QByteArray(2, '\xFF') << QByteArray(5, '\xFF')
             << QByteArray("\x05\x00" "abc", 5) << QByteArray("\x05\x00" "a\0\x06", 5)
             << Rec(1, 4, 2, 1) + Rec(2, 255, 255, 2) << Rec(0xC001, 8, 1, 3).left(10)
             << Rec(3, 1, 1, 1) + QByteArray(3, '\0') << QByteArray(70000, '\x01');
    std::mt19937 rng(7);
    const QByteArray base = Rec(1, 4, 2, 1) + Rec(0x0105, 2, 1, 1) + Rec(0x0106, 16, 3, 2);
    for (int i = 0; i < 200; ++i) {
        // The base is 15 + 9 + 55 = 79 bytes, and the + 1 lets a cut keep anything from none to
        // all of them.
        QByteArray m = base.left(int(rng() % uint32_t(base.size() + 1)));
        // An empty cut has no byte to damage, and the modulo would divide by zero.
        if (!m.isEmpty())
            m[int(rng() % uint32_t(m.size()))] = char(rng());
        payloads << m;
    }
    for (const QByteArray& p : payloads)
        for (uint8_t selector = 0; selector < 6; ++selector) {
            // The selector travels as the first input byte, ahead of the payload, so even the
            // empty payload gives one byte of input.
            const QByteArray input = QByteArray(1, char(selector)) + p;
            FeedDataBuffer(reinterpret_cast<const uint8_t*>(input.constData()), size_t(input.size()));
        }
    // Nothing is compared: the test passes when every call returns, and a bad read is left to the
    // sanitizers to report.
    SUCCEED();
}

} // namespace
