// Damaged ini files: every prefix and every single-bit flip of the seeds is
// read through both flavours, which must neither crash nor read out of
// bounds (this test also runs under the sanitizers).
#include "platform/IniFile.h"

#include <QFile>
#include <QTemporaryDir>

#include <gtest/gtest.h>

using kestrin::CustomIniFile;
using kestrin::IniFile;
using kestrin::MemIniFile;

namespace {

const QByteArray kSeeds[] = {
    "; comment\r\n[Main]\r\n Key = \"quoted value\" \r\nDup=1\r\ndup=2\r\n\r\n[main]\r\nx=$1F\r\n[\xd0\xe0\xe7]\r\n"
    "\xca=0x10\r\n",
    "\xEF\xBB\xBF[S]\nk=\xd0\x9a\n[T\n=v\n",
    QByteArray("\xFF\xFE[\0S\0]\0\r\0\n\0k\0=\0""1\0", 18),
};

void readEverything(CustomIniFile& ini)
{
    for (const QString& section : ini.ReadSections()) {
        for (const QString& key : ini.ReadSection(section)) {
            (void)ini.ReadString(section, key, QString());
            (void)ini.ReadInteger(section, key, 0);
        }
        (void)ini.ReadSectionValues(section);
    }
}

TEST(IniCorpus, PrefixesAndBitFlipsReadSafely)
{
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    const QString path = dir.filePath("damaged.ini");
    auto run = [&](const QByteArray& bytes) {
        QFile f(path);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
        f.write(bytes);
        f.close();
        MemIniFile mem(path);
        readEverything(mem);
        IniFile through(path);
        readEverything(through);
        // A write keeps what the reader saw and reads back.
        ASSERT_TRUE(through.WriteString("Z", "k", " v "));
        EXPECT_EQ(through.ReadString("Z", "k", QString()), " v ");
    };
    for (const QByteArray& seed : kSeeds) {
        for (qsizetype n = 0; n <= seed.size(); ++n)
            run(seed.left(n));
        for (qsizetype i = 0; i < seed.size(); ++i) {
            for (int bit = 0; bit < 8; ++bit) {
                QByteArray flipped = seed;
                flipped[i] = char(flipped[i] ^ (1 << bit));
                run(flipped);
            }
        }
    }
}

} // namespace
