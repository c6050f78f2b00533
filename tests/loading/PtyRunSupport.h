#pragma once
// Programming runs over a pseudo-terminal in real time, through the data
// module's own serial line: the simulated navigator (with its boot loaders)
// or the ISP peer on the other end, the line changes the module records
// handed to the simulator on its control channel.

#include "LoadingTestSupport.h"

#include "library/Quickzippacket.h"
#include "link/DataM.h"
#include "link/Handlers.h"
#include "link/LineSignals.h"
#include "link/VorelChannel.h"
#include "link/Vorelmessagec.h"
#include "loading/ProgrammingEngine.h"
#include "platform/SerialLine.h"
#include "tests/sim/IspPeer.h"
#include "tests/sim/SimProcess.h"

#include <QApplication>
#include <QRegularExpression>
#include <QThread>
#include <QTimer>

#include <algorithm>
#include <memory>
#include <vector>

namespace loadingtest {

struct RunReport {
    int code;
    QString text;
};

class PtyRunFixture : public LoadingFixture {
protected:
    static constexpr int Baud = 115200;

    void SetUp() override
    {
        if (!qApp) {
            static int argc = 1;
            static char name[] = "loading_pty_test";
            static char* argv[] = {name, nullptr};
            new QApplication(argc, argv);
        }
        LoadingFixture::SetUp();
        data = std::make_unique<TData>(QStringList{dir.filePath(QStringLiteral("kestrin"))});
        Setting("AutoBaud", "0");
        Setting("BaudRate", QString::number(Baud));
        Setting("RespondTimeout", "1000");
        Setting("ResetTimeout", "8000");
        data->SetProgrammingEngine(&engine);
        data->SetLinkWaitFunction([this](uint32_t ms) {
            Forward();
            QThread::msleep(std::min<uint32_t>(ms, 20));
        });
        // The line signals' holds, cut short, on the event loop as in the
        // product; a test that wants them whole installs none.
        data->LineSignals().SetHoldFunction([this](uint32_t ms, std::function<void()> next) {
            Forward();
            QTimer::singleShot(int(std::min<uint32_t>(ms, 20)), std::move(next));
        });
        data->AddMessageHandler(TVorelMessageEvent(this, &PtyRunFixture::OnMessage));
        forwarder.setInterval(5);
        QObject::connect(&forwarder, &QTimer::timeout, [this] { Forward(); });
        forwarder.start();
    }
    void TearDown() override
    {
        forwarder.stop();
        reopen.stop();
        if (data) {
            data->RemoveMessageHandler(TVorelMessageEvent(this, &PtyRunFixture::OnMessage));
            data->SetProgrammingEngine(nullptr);
        }
        data.reset();
        CVorelChannelPool::Global().Clear();
        sim.stop();
        peer.stop();
        LoadingFixture::TearDown();
    }

    void Setting(const char* key, const QString& value)
    {
        data->Settings()->WriteString(QStringLiteral("MAIN_PARAMS"), QLatin1String(key), value);
    }

    // The simulated navigator, its line opened by the data module (at the
    // path given, else at its pty).
    bool StartSimulator(const QStringList& options = {}, const QString& portPath = {})
    {
        if (!sim.start(QStringList{"--no-hello", "--boot-idle", "300"} + options)) {
            ADD_FAILURE() << sim.lastError().toStdString();
            return false;
        }
        useSim = true;
        return data->OpenPortForTest(portPath.isEmpty() ? sim.ptyPath() : portPath, Baud);
    }
    // The ISP peer of the seam, paced at the run's rate.
    bool StartPeer()
    {
        if (!peer.start(Baud)) {
            ADD_FAILURE() << peer.lastError().toStdString();
            return false;
        }
        return data->OpenPortForTest(peer.linkPath(), Baud);
    }

    PROGRESS_CALLBACK Callback()
    {
        return [this](int code, const QString& text) { reports.push_back({code, text}); };
    }
    // Starts a run and waits for its end; false when it did not start.
    bool Program(const QString& path, int timeoutMs = kestrin::test::Patience)
    {
        if (!data->StartProgramming(path, Callback(), 0))
            return false;
        kestrin::test::WaitUntil([this] { return !data->IsProgrammingActive(); }, timeoutMs);
        // Posted events of the end (72) and late answers.
        kestrin::test::WaitUntil([] { return false; }, 100);
        return true;
    }

    std::vector<int> EndCodes() const
    {
        std::vector<int> out;
        for (const RunReport& r : reports)
            if (r.code == PROGRESS_DONE || r.code == PROGRESS_ERROR || r.code == PROGRESS_CANCELLED)
                out.push_back(r.code);
        return out;
    }
    QStringList TextsOf(int code) const
    {
        QStringList out;
        for (const RunReport& r : reports)
            if (r.code == code)
                out << r.text;
        return out;
    }
    // The reports one a line, times and the folder masked; the lines that
    // depend on how fast the machine answers (the baud search's rate lines,
    // repeats after a time-out) left out.
    QStringList Transcript() const
    {
        static const QRegularExpression time(QStringLiteral("\\b\\d\\d:\\d\\d:\\d\\d\\b"));
        QStringList out;
        for (const RunReport& r : reports) {
            if (r.code == PROGRESS_PROTOCOL
                && (r.text.startsWith(QStringLiteral("Baud rate: ")) || r.text.startsWith(QStringLiteral("Repeated sending:"))))
                continue;
            QString text = r.text;
            text.replace(dir.path(), QStringLiteral("<dir>"));
            text.replace(time, QStringLiteral("HH:MM:SS"));
            out << QStringLiteral("%1 %2").arg(r.code).arg(text);
        }
        return out;
    }
    QString Error() const { return TextsOf(PROGRESS_ERROR).join(QStringLiteral(" | ")); }

    // The inner flash as the ISP leaves it, or a memory of the simulator.
    QByteArray SimMemory(const QString& what)
    {
        const QString path = dir.filePath(QStringLiteral("dump.") + what);
        if (!sim.ok(QStringLiteral("dump %1 %2").arg(path, what)))
            return {};
        return ReadAll(path);
    }

    // The image as the run writes it into sector 0: the word at 0x14 makes
    // the eight vector words sum to 0.
    static QByteArray WithVectorChecksum(QByteArray image)
    {
        uint32_t sum = 0;
        for (int k = 0; k < 0x20; k += 4)
            if (k != 0x14)
                sum += uint32_t(uint8_t(image[k])) | uint32_t(uint8_t(image[k + 1])) << 8
                       | uint32_t(uint8_t(image[k + 2])) << 16 | uint32_t(uint8_t(image[k + 3])) << 24;
        const QByteArray word = Word(0u - sum);
        image.replace(0x14, 4, word);
        return image;
    }

    // The navigator's own boot loader in sectors 0 to 3: its signature at 32.
    static QByteArray BootLoaderImage()
    {
        QByteArray image = RandomBytes(0x4000, 77);
        image.replace(0x20, 4, Word(0x3AD0C4F2u));
        image.replace(0x28, 4, Word(0));
        return image;
    }
    QString Package(const QString& name, const std::vector<std::pair<const char*, QByteArray>>& members)
    {
        kestrin::ZipPacket.Clear();
        for (const auto& [member, bytes] : members)
            EXPECT_TRUE(kestrin::ZipPacket.AddFile(bytes.constData(), uint32_t(bytes.size()), member)) << member;
        EXPECT_TRUE(kestrin::ZipPacket.SaveToFile(Path(name)));
        kestrin::ZipPacket.Clear();
        return Path(name);
    }
    // A package of the navigator's boot loader and resources.
    QString BootLoaderAndResources(const QByteArray& resources)
    {
        return Package("fw.vzq", {{"bootloader.hex", HexImage(BootLoaderImage())}, {"res.qlz", resources}});
    }
    // The navigator behind a cable at a fixed path: the link opens it again
    // there, as it does a cable plugged in again.
    QString CablePath() const { return dir.filePath(QStringLiteral("navigator.pty")); }
    bool StartSimulatorOnCable(const QStringList& options = {})
    {
        Setting("AutoPort", "0");
        Setting("ComPort", CablePath());
        return StartSimulator(QStringList{"--link", CablePath()} + options, CablePath());
    }
    // The window's timer: a closed port is opened again every 1.5 s.
    void ReopenAsTheWindowDoes()
    {
        reopen.setInterval(1500);
        QObject::connect(&reopen, &QTimer::timeout, [this] {
            if (!data->Port().isOpen())
                data->Connect(0, LINK_BINARY);
        });
        reopen.start();
    }
    // Starts a run and waits until it works in the stage (in stage 11, on
    // the resource file); false when it ended before.
    bool ProgramUntilStage(const QString& file, uint32_t stage)
    {
        if (!data->StartProgramming(file, Callback(), 0))
            return false;
        kestrin::test::WaitUntil(
            [&] {
                const SCENARIO_CONTEXT& run = data->m_contextEPROM;
                return !run.IsActive() || (run.stage == stage && (stage != 11 || data->IsFileSendActive()));
            },
            kestrin::test::Patience);
        return data->IsProgrammingActive();
    }
    void EndRow()
    {
        reopen.stop();
        reopen.disconnect();
        data->Disconnect(false);
        sim.stop();
    }
    struct Reset {
        uint32_t stage;
        uint8_t linkMode;
    };

    kestrin::test::SimProcess sim;
    kestrin::test::IspPeer peer;
    CProgrammingEngine engine;
    std::unique_ptr<TData> data;
    std::vector<RunReport> reports;
    std::vector<QByteArray> event72;
    std::vector<Reset> resets;
    QTimer reopen;

private:
    void OnMessage(CVorelMessage* message)
    {
        if (message->Type() == EV_PROGRAMMING_STEP_DONE)
            event72.push_back(message->Data());
    }
    // The line changes the module made since the last call go to the simulator.
    void Forward()
    {
        if (!useSim || !data)
            return;
        const auto& changes = data->Port().modemLineChanges();
        QStringList words;
        for (; forwarded < changes.size(); ++forwarded) {
            const kestrin::ModemLineChange& c = changes[forwarded];
            if (c.line == kestrin::ModemLineChange::Dtr && c.level)
                resets.push_back({data->m_contextEPROM.stage, data->LinkMode});
            words << QStringLiteral("%1%2").arg(c.line == kestrin::ModemLineChange::Dtr ? 'D' : 'R').arg(c.level ? 1 : 0);
        }
        if (!words.isEmpty())
            sim.post(QStringLiteral("lines ") + words.join(QLatin1Char(' ')));
    }

    QTimer forwarder;
    qsizetype forwarded = 0;
    bool useSim = false;
};

} // namespace loadingtest
