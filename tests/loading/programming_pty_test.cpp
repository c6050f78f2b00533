// A HEX image programmed through the real serial line into the ISP peer on a
// pseudo-terminal; the peer's flash dump must equal the image.

#include "LoadingTestSupport.h"

#include "link/DataM.h"
#include "loading/ProgrammingEngine.h"
#include "tests/sim/IspPeer.h"

#include <QDeadlineTimer>
#include <QElapsedTimer>

namespace {

using namespace loadingtest;

class ProgrammingPtyTest : public LoadingFixture {};

TEST_F(ProgrammingPtyTest, HexImageAtZeroReachesTheInnerFlash)
{
    kestrin::test::IspPeer peer;
    ASSERT_TRUE(peer.start(230400)) << peer.lastError().toStdString();
    CProgrammingEngine engine;
    TData data(QStringList{dir.filePath(QStringLiteral("kestrin"))});
    data.SetProgrammingEngine(&engine);
    ASSERT_TRUE(data.OpenPortForTest(peer.linkPath(), 230400));

    const QByteArray image = RandomBytes(3000, 77);
    const QString file = Write(QStringLiteral("fw.hex"), HexImage(image));
    std::vector<int> ends;
    QStringList log;
    ASSERT_TRUE(data.StartProgramming(file, [&](int code, const QString& text) {
        if (code == PROGRESS_DONE || code == PROGRESS_ERROR || code == PROGRESS_CANCELLED)
            ends.push_back(code);
        if (code == PROGRESS_PROTOCOL || code == PROGRESS_ERROR)
            log << text;
    }, 0));
    // The ISP alone: the run is done with the inner flash once it resets the navigator.
    QDeadlineTimer deadline(60000);
    while (data.IsProgrammingActive() && data.m_contextEPROM.stage < 10 && !deadline.hasExpired())
        QCoreApplication::processEvents(QEventLoop::AllEvents, 50);
    EXPECT_EQ(data.m_contextEPROM.stage, 10u) << log.join('\n').toStdString();
    EXPECT_TRUE(ends.empty()) << log.join('\n').toStdString();
    const QByteArray loaded(data.m_contextEPROM.mainImage.data.data, image.size());
    data.CancelOperation();
    data.SetProgrammingEngine(nullptr);
    const QByteArray flash = peer.stop();
    ASSERT_GE(flash.size(), qsizetype(MAIN_BLOCK_SIZE));
    EXPECT_EQ(flash.left(image.size()), loaded) << "the patched vector word included";
    EXPECT_EQ(flash.mid(image.size(), qsizetype(MAIN_BLOCK_SIZE) - image.size()),
              QByteArray(qsizetype(MAIN_BLOCK_SIZE) - image.size(), char(0xFF)));
}

} // namespace
