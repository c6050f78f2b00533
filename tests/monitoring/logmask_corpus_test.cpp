/*
 * Drives the log mask code with broken input: each damaged answer is injected as message 20 into a
 * new saver that already has changes waiting, and if the saver accepts it, the timer step applies
 * them. Most of the value lies in running this under memory checks, since few results are
 * compared.
 */
#include "monitoring/LogActivityMask.h"
#include "tests/monitoring/MonitoringTestSupport.h"

using namespace kestrin;

namespace {

struct NoTabs : ILogTabsVisibility {
    void ApplyVisibility(const CBitBuffer& bits) override { last = bits.bitCount; }
    int last = -1;
};

class MaskCorpus : public MonitoringFixture {};

// Damaged mask answers: every prefix and every single-bit flip of real ones
// goes through receiving and applying without reading outside the data.
TEST_F(MaskCorpus, PrefixesAndFlippedBits)
{
    // A seed of n bytes gives n + 1 prefixes and 8n flips; the third, with 12 bytes, makes 13 + 96
    // = 109 cases.
    const QByteArray seeds[] = {
        QByteArray::fromHex("0501000008010000ff00ff00ff00ff00"),
        QByteArray::fromHex("0501080100ff00ff00ff00ff00"),
        QByteArray::fromHex("070001010003050101010009"),
        QByteArray::fromHex("05010000ff0100") + QByteArray(255, '\x5a'),
    };
    int bench = 0;
    NoTabs tabs;
    int applied = 0;
    for (const QByteArray& seed : seeds) {
        std::vector<QByteArray> cases;
        for (qsizetype n = 0; n <= seed.size(); ++n)
            cases.push_back(seed.left(n));
        for (qsizetype i = 0; i < seed.size(); ++i)
            for (int bit = 0; bit < 8; ++bit) {
                QByteArray c = seed;
                c[i] = char(c[i] ^ (1 << bit));
                cases.push_back(c);
            }
        for (const QByteArray& c : cases) {
            // A new saver per case keeps a mask accepted earlier from making a refused one look
            // known.
            CLogActivityMaskSaver saver(*data, &tabs, &bench);
            saver.SetLogActive(2, true);
            saver.SetLogActive(700, false);
            Inject(20, c);
            if (saver.IsMaskKnown()) {
                saver.OnTimer();
                ++applied;
                ASSERT_GE(saver.Record().size(), 5);
            }
        }
    }
    // Without this the test would also pass if every answer were refused and nothing applied.
    EXPECT_GT(applied, 0);
}

} // namespace
