// Damaged hexadecimal bit-buffer texts (as settings files hold them): every
// prefix and single-character change of the seeds is refused cleanly or
// gives a buffer that writes back the same text (also run under the
// sanitizers).
#include "library/BitBuffer.h"
#include "library/MessagesSystem.h"

#include <gtest/gtest.h>

using namespace kestrin;

namespace {

TEST(BitBufferCorpus, DamagedHexTexts)
{
    CScriptedResponder responder; // internal errors only recorded
    ScopedResponder scope(responder);
    const QString seeds[] = {"28000000" "01020000" "80000000", "21000000FFFFFFFFFFFFFFFF", "00000000",
                             "40000000" "FFFFFFFF" "00000000"};
    const QChar replacements[] = {u'0', u'F', u'f', u'G', u' ', u'8', QChar(0x0416)};
    auto run = [](const QString& text) {
        CDynamicBitBuffer b(0, 5, true);
        if (!b.FromHex(text))
            return;
        EXPECT_EQ(b.ToHex(), text.isEmpty() ? QString("00000000") : text.toUpper()) << text.toStdString();
        int wraps = 0;
        for (int start = -1; start <= b.bitCount; ++start) {
            EXPECT_LE(b.Find(start, true, &wraps), b.bitCount);
        }
        b.SetBit(b.bitCount + 3, true);
        EXPECT_TRUE(b.GetBit(b.bitCount - 1));
    };
    for (const QString& seed : seeds) {
        for (qsizetype n = 0; n <= seed.size(); ++n)
            run(seed.left(n));
        for (qsizetype i = 0; i < seed.size(); ++i)
            for (QChar c : replacements) {
                QString changed = seed;
                changed[i] = c;
                run(changed);
            }
    }
}

} // namespace
