#include "ComMonitorTestSupport.h"
#include "ComMonitorTunesFixture.h"

#include "monitoring/ComMonitorTunes.h"
#include "monitoring/ComPacketLogs.h"

#include <QFile>
#include <QTemporaryDir>
#include <gtest/gtest.h>

using namespace kestrin;

namespace {

// Every prefix and bit-flipped copy of a file that uses every element loads
// or is refused; nothing crashes and no log grows past the editor's bound.
TEST(ComMonitorTunesCorpus, PrefixesAndBitFlips)
{
    MonitorTestApplication();
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    ComMonitorState() = ComMonitorProcessState{};
    ComMonitorState().ProgramFolderOverride = dir.path();
    const QString path = ComMonitorTunesPath();
    const QByteArray seed = fullFile();
    std::vector<QByteArray> inputs;
    for (qsizetype n = 0; n <= seed.size(); n += 3)
        inputs.push_back(seed.left(n));
    for (qsizetype bit = 0; bit < seed.size() * 8; bit += 5) {
        QByteArray copy = seed;
        copy[bit / 8] = char(copy[bit / 8] ^ (1 << (bit % 8)));
        inputs.push_back(copy);
    }
    CPacketLogPool pool;
    int loaded = 0;
    for (const QByteArray& input : inputs) {
        QFile f(path);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        f.write(input);
        f.close();
        QString error, bad;
        if (LoadComMonitorTunes(pool, path, &error, &bad) == TunesLoadResult::Loaded)
            ++loaded;
        for (int i = 0; i < pool.Count(); ++i) {
            EXPECT_LE(pool.Item(i)->MaxLines, CPacketLog::MaxLinesLimit);
            EXPECT_LE(pool.Item(i)->m_Ring->count, CPacketLog::MaxLinesLimit);
        }
    }
    EXPECT_GT(loaded, 0);
    ComMonitorState() = ComMonitorProcessState{};
}

} // namespace
