// Seeded runs of writes, erases and deletes over a file with comments,
// blanks, duplicate sections, names in other cases and bytes that do not
// decode, replayed against the bytes recorded in tests/platform/data: a
// faster document must write exactly the same files.
// KESTRIN_RECORD_INI_REPLAY=1 writes the record instead of comparing.

#include "platform/IniFile.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <cstdint>
#include <memory>

using kestrin::CustomIniFile;
using kestrin::IniFile;
using kestrin::MemIniFile;

namespace {

QByteArray startBytes()
{
    // The record depends on these bytes, so a change here calls for a new record. \x98 has no
    // character in code page 1251.
    return QByteArray("; preamble\r\n"
                      "loose=before sections\r\n"
                      "[Alpha]\r\n"
                      "k1=one\r\n"
                      "; inside alpha\r\n"
                      "k2 = two \r\n"
                      "\r\n"
                      "; leads to beta\r\n"
                      "[Beta]\r\n"
                      "x=\x98\xC0\xC1 raw\r\n"
                      "\r\n"
                      "\r\n"
                      "[ALPHA]\r\n"
                      "k1=second copy\r\n"
                      "[Gamma]\n"
                      "; only a comment\n"
                      "[Delta]\r"
                      "Long Key=v\r"
                      "\r\n"
                      "trailing text without equals\r\n");
}

// A generator of its own gives the same run with every standard library. The state wraps at 32
// bits, and the low eight bits are dropped because they repeat after short cycles. From seed 1 the
// first state is 1015568748; shifted it is 3967065, and modulo 10 that gives 5, the section
// "Delta". The bound must not be zero.
struct Lcg {
    uint32_t state;
    uint32_t next(uint32_t bound)
    {
        state = state * 1664525u + 1013904223u;
        return (state >> 8) % bound;
    }
};

// The counts 10 and 6 are repeated as bounds in replay(), and the order decides what each draw
// means, so an edit here changes every recorded run.
const char* const SECTIONS[] = {"Alpha", "alpha", "ALPHA", "Beta", "Gamma", "Delta", "New1", "new1", "New2", "New3"};
const char* const KEYS[] = {"k1", "K1", "k2", "x", "Long Key", "fresh"};

// The file's bytes after every tenth operation of one seed.
QByteArray replay(uint32_t seed, bool memory, const QString& path)
{
    QFile::remove(path);
    {
        // The inner scope closes the file, so its bytes are on disk before either flavour opens
        // it.
        QFile f(path);
        f.open(QIODevice::WriteOnly);
        f.write(startBytes());
    }
    std::unique_ptr<CustomIniFile> ini;
    if (memory)
        ini = std::make_unique<MemIniFile>(path);
    else
        ini = std::make_unique<IniFile>(path);
    // The memory flavour is never told to update its file here, so its state is taken from the
    // object and not from the disk.
    auto bytes = [&] {
        if (memory)
            return static_cast<MemIniFile&>(*ini).Bytes();
        QFile f(path);
        f.open(QIODevice::ReadOnly);
        return f.readAll();
    };
    Lcg r{seed};
    QByteArray out;
    for (int op = 1; op <= 120; ++op) {
        const QString section = QString::fromLatin1(SECTIONS[r.next(10)]);
        const QString key = QString::fromLatin1(KEYS[r.next(6)]);
        // One draw in eight erases a section, one deletes a key and six write. Only a write draws
        // a fifth of a value, so the order and number of draws are part of the record.
        switch (r.next(8)) {
        case 0:
            ini->EraseSection(section);
            break;
        case 1:
            ini->DeleteKey(section, key);
            break;
        default:
            ini->WriteString(section, key, QStringLiteral("v%1").arg(r.next(5)));
            break;
        }
        if (op % 10 == 0)
            out += "--- " + QByteArray::number(op) + "\n" + bytes();
    }
    return out;
}

TEST(IniReplay, EveryFlavourWritesTheRecordedBytes)
{
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    // Without the variable the path is taken from the working directory.
    const QString recordPath =
        QDir(QString::fromLocal8Bit(qgetenv("KESTRIN_SOURCE_DIR"))).filePath("tests/platform/data/ini_replay.txt");
    QByteArray all;
    for (bool memory : {false, true})
        for (uint32_t seed = 1; seed <= 6; ++seed)
            all += "=== seed " + QByteArray::number(seed) + (memory ? " memory\n" : " write-through\n") +
                   replay(seed, memory, dir.filePath("replay.ini"));
    if (qEnvironmentVariableIsSet("KESTRIN_RECORD_INI_REPLAY")) {
        QFile f(recordPath);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        f.write(all);
        return;
    }
    QFile f(recordPath);
    ASSERT_TRUE(f.open(QIODevice::ReadOnly)) << recordPath.toStdString();
    const QByteArray recorded = f.readAll();
    // Sizes are compared first; a difference in content is then reported without printing both
    // texts.
    ASSERT_EQ(all.size(), recorded.size());
    EXPECT_TRUE(all == recorded);
}

} // namespace
