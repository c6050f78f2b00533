// The traffic monitor against the simulated navigator over a pseudo-terminal:
// the link hands every received and built packet to the monitor's logs.

#include "ComMonitorTestSupport.h"
#include "tests/link/PtyTestSupport.h"

#include "monitoring/ui/ComPortMessagesLogForm.h"

#include <QFile>
#include <QToolButton>

using namespace kestrin;

namespace {

using ptytest::NAV;
using ptytest::WaitUntil;

struct Line {
    uint8_t from, to;
    uint16_t flags;
    uint8_t pipe;
    int length;
};

std::vector<Line> ParseLines(const QByteArray& file)
{
    std::vector<Line> out;
    for (const QByteArray& raw : file.split('\n')) {
        const int dash = raw.indexOf(" - ");
        if (dash < 0)
            continue;
        const QList<QByteArray> f = raw.mid(dash + 3).trimmed().split(' ');
        if (f.size() < 7)
            continue;
        out.push_back({uint8_t(f[0].toUInt(nullptr, 16)), uint8_t(f[1].toUInt(nullptr, 16)),
                       uint16_t(f[4].toUInt(nullptr, 16)), uint8_t(f[5].toUInt(nullptr, 16)),
                       int(f[6].toUInt(nullptr, 16))});
    }
    return out;
}

TEST(ComMonitorPty, BurstAndEchoGiveFileLinesButOurAcknowledgementsDoNot)
{
    MonitorTestApplication();
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    ComMonitorState() = ComMonitorProcessState{};
    ComMonitorState().ProgramFolderOverride = dir.path();
    SetDataReportHooks({[](const QString&) {}, [](const QString&, const QString&, unsigned) { return int(BOX_OK); }});
    kestrin::test::SimProcess sim;
    ASSERT_TRUE(sim.start({"--baud", "115200", "--seed", "3"})) << sim.lastError().toStdString();
    auto data = std::make_unique<TData>(QStringList{dir.filePath("kestrin")});
    MessageRecorder recorder;
    data->AddMessageHandler(recorder.Handler());
    auto form = std::make_unique<TComPortMessagesLogForm>();
    form->show();
    form->AddLogBtn->click();
    form->AddVariantBtn->click();
    CPacketLog* log = form->m_LogsPool.Item(0);
    CLogPacketVariant* all = log->Item(0);
    all->UseLength = true;
    all->FilterLength.MaxValue = 0xFFFF;
    log->ApplyTunes(nullptr);

    ASSERT_TRUE(data->OpenPortForTest(sim.ptyPath(), 115200));
    ASSERT_TRUE(sim.ok("hello nav")) << sim.lastError().toStdString();
    ASSERT_TRUE(WaitUntil([&] { return data->IsNavigatorConnected(); }));
    // The burst asks for acknowledgements, which the link returns.
    ASSERT_TRUE(sim.ok("burst nav 20 5 6 40 ack=1"));
    ASSERT_TRUE(WaitUntil([&] { return recorder.Count(20) >= 5; }));
    // The navigator's echo request and our reply, once the navigator has it.
    const QString echo = sim.command("echo nav");
    ASSERT_TRUE(echo.startsWith("OK ")) << echo.toStdString();
    const QString reply = QStringLiteral("echo-reply/") + echo.mid(3);
    ASSERT_TRUE(WaitUntil([&] { return sim.command("services").split(' ').contains(reply); }));
    log->m_Log.Flush();

    QFile file(log->m_Log.FileName());
    ASSERT_TRUE(file.open(QIODevice::ReadOnly)) << log->m_Log.FileName().toStdString();
    const std::vector<Line> lines = ParseLines(file.readAll());
    // The link's own echo every two seconds, and the navigator's answers, come
    // as the time goes: only the navigator's request and our answer are owed.
    int burst = 0, echoRequests = 0, echoReplies = 0, ourAcks = 0;
    for (const Line& l : lines) {
        const bool fromNav = l.from == NAV;
        const bool echoKind = l.pipe == 0xFF && (l.flags >> 2 & 3) == 1;
        if (fromNav && l.pipe != 0xFF && (l.flags & 3) != 2)
            ++burst;
        if (fromNav && echoKind && (l.flags & 3) == 1)
            ++echoRequests;
        if (l.from == 0xC1 && echoKind && (l.flags & 3) == 2)
            ++echoReplies;
        // An acknowledgement: a packet of type 0 of the kind "acknowledgement"
        // (an echo reply carries that kind too).
        if (l.from == 0xC1 && (l.flags >> 2 & 3) == 0 && (l.flags & 3) == 2)
            ++ourAcks;
    }
    EXPECT_GE(burst, 5);
    EXPECT_EQ(echoRequests, 1);
    EXPECT_EQ(echoReplies, echoRequests);
    EXPECT_EQ(ourAcks, 0); // the link's own acknowledgements are not offered
    EXPECT_EQ(log->m_Ring->total, int(lines.size()));

    form.reset();
    data->RemoveMessageHandler(recorder.Handler());
    data.reset();
    CVorelChannelPool::Global().Clear();
    sim.stop();
    SetDataReportHooks({});
    ComMonitorState() = ComMonitorProcessState{};
}

} // namespace
