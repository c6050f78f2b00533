// Programming through the microcontroller's ISP over a pseudo-terminal: a
// 256 KB HEX image at 0 written and read back (default settings) against the
// ISP peer paced at 230400 baud. Measured from "Synchronized" to the last
// compare, against the line time of the bytes that crossed the line both
// ways in that span, 10 bits a byte. Target: a ratio of at most 1.1.
//
// The peer is the simulator's ISP, or the one $KESTRIN_ISP_PEER names. The
// span's bytes are counted at the workbench's end of the line, since a peer
// cannot be asked at a given moment; against the simulator, its own count of
// the whole session must equal the line's (peer_count_gap 0).
#include "BenchSupport.h"
#include "library/MessagesSystem.h"
#include "link/DataM.h"
#include "loading/ProgrammingEngine.h"
#include "platform/SerialLine.h"
#include "tests/sim/IspPeer.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QFile>
#include <QRandomGenerator>
#include <QTemporaryDir>
#include <QTimer>

#include <benchmark/benchmark.h>

#include <memory>

namespace {

constexpr int Baud = 230400;
constexpr qsizetype ImageSize = 256 * 1024;

// The real line with a byte count each way and the moment "Synchronized"
// first arrived.
class CountingLine final : public kestrin::SerialLine {
public:
    CountingLine()
    {
        connect(&m_line, &SerialLine::readyRead, this, &SerialLine::readyRead);
        connect(&m_line, &SerialLine::failed, this, &SerialLine::failed);
    }

    bool open(const QString& name, qint32 baud) override { return m_line.open(name, baud); }
    void close() override { m_line.close(); }
    bool isOpen() const override { return m_line.isOpen(); }
    QString portName() const override { return m_line.portName(); }
    bool setBaudRate(qint32 baud) override { return m_line.setBaudRate(baud); }
    qint32 baudRate() const override { return m_line.baudRate(); }
    bool setDataTerminalReady(bool on) override
    {
        recordModemLine(kestrin::ModemLineChange::Dtr, on);
        return m_line.setDataTerminalReady(on);
    }
    bool setRequestToSend(bool on) override
    {
        recordModemLine(kestrin::ModemLineChange::Rts, on);
        return m_line.setRequestToSend(on);
    }
    void clearBuffers() override { m_line.clearBuffers(); }
    qint64 bytesAvailable() const override { return m_line.bytesAvailable(); }
    QByteArray read(qint64 maxBytes) override
    {
        const QByteArray bytes = m_line.read(maxBytes);
        bytesIn += bytes.size();
        m_tail = (m_tail + bytes).right(32);
        if (!synchronized.isValid() && m_tail.contains("Synchronized")) {
            synchronized.start();
            atSyncIn = bytesIn;
            atSyncOut = bytesOut;
        }
        return bytes;
    }
    bool write(const QByteArray& bytes) override
    {
        const bool ok = m_line.write(bytes);
        if (ok)
            bytesOut += bytes.size();
        return ok;
    }
    QString errorString() const override { return m_line.errorString(); }

    qint64 bytesIn = 0;
    qint64 bytesOut = 0;
    qint64 atSyncIn = 0;
    qint64 atSyncOut = 0;
    QElapsedTimer synchronized;

private:
    kestrin::QtSerialLine m_line;
    QByteArray m_tail;
};

QByteArray RandomImage()
{
    QRandomGenerator random(5);
    QByteArray bytes(ImageSize, '\0');
    for (char& c : bytes)
        c = char(random.bounded(256));
    return bytes;
}

// The image from 0 as Intel HEX: a type 04 record per 64 KB, 16 data bytes a
// record.
QByteArray HexImage(const QByteArray& bytes)
{
    QByteArray text;
    for (qsizetype at = 0; at < bytes.size(); at += 16) {
        if (at % 0x10000 == 0)
            text += HexRecord(4, 0, QByteArray::fromHex(QByteArray::number(uint(at >> 16), 16).rightJustified(4, '0')));
        text += HexRecord(0, uint16_t(at), bytes.mid(at, 16));
    }
    return text + HexRecord(1, 0, {});
}

struct Outcome {
    QString error;
    double seconds = 0;
    qint64 in = 0;
    qint64 out = 0;
    // The simulator's own count of the whole session less the line's, both
    // ways; -1 when the peer cannot say.
    qint64 countGap = -1;
};

// "rx_bytes=N" and the like out of the simulator's counters line.
qint64 Counter(const QString& stats, const QString& name)
{
    for (const QString& item : stats.split(QLatin1Char(' ')))
        if (item.startsWith(name + QLatin1Char('=')))
            return item.mid(name.size() + 1).toLongLong();
    return 0;
}

// One run: ends at the reboot that follows the last compare (the peer has no
// navigator behind it), so it is cancelled there.
Outcome ProgramOnce(const QString& folder, const QString& image)
{
    kestrin::test::IspPeer peer;
    if (!peer.start(Baud))
        return {peer.lastError()};
    TData data(QStringList{folder + QStringLiteral("/kestrin")});
    auto owned = std::make_unique<CountingLine>();
    CountingLine* line = owned.get();
    data.SetSerialLine(std::move(owned));
    CProgrammingEngine engine;
    data.SetProgrammingEngine(&engine);
    Outcome outcome;
    if (!data.OpenPortForTest(peer.linkPath(), Baud)) {
        data.SetProgrammingEngine(nullptr);
        return {QStringLiteral("cannot open ") + peer.linkPath()};
    }
    QEventLoop loop;
    const auto progress = [&](int code, const QString& text) {
        if (code == PROGRESS_SECTION_START && text == QStringLiteral("Navigator reboot...") && outcome.error.isEmpty()) {
            if (!line->synchronized.isValid()) {
                outcome.error = QStringLiteral("no \"Synchronized\" seen");
            } else {
                outcome.seconds = double(line->synchronized.nsecsElapsed()) / 1e9;
                outcome.in = line->bytesIn - line->atSyncIn;
                outcome.out = line->bytesOut - line->atSyncOut;
            }
            QTimer::singleShot(0, &loop, [&] {
                data.CancelOperation();
                loop.quit();
            });
        } else if (code == PROGRESS_DONE || code == PROGRESS_ERROR || code == PROGRESS_CANCELLED) {
            if (outcome.seconds == 0 && outcome.error.isEmpty())
                outcome.error = QStringLiteral("the run ended early: ") + text;
            QTimer::singleShot(0, &loop, &QEventLoop::quit);
        }
    };
    QTimer limit;
    limit.setSingleShot(true);
    QObject::connect(&limit, &QTimer::timeout, &loop, [&] {
        outcome.error = QStringLiteral("no end within 10 minutes");
        loop.quit();
    });
    limit.start(600000);
    if (data.StartProgramming(image, progress, 0))
        loop.exec();
    else
        outcome.error = QStringLiteral("the run did not start");
    if (data.IsProgrammingActive())
        data.CancelOperation();
    data.ClosePortForTest();
    if (!kestrin::test::IspPeer::IsOutside()) {
        const QString stats = peer.command(QStringLiteral("stats"));
        if (stats.startsWith(QStringLiteral("OK")))
            outcome.countGap = Counter(stats, QStringLiteral("rx_bytes")) + Counter(stats, QStringLiteral("tx_bytes"))
                               - line->bytesIn - line->bytesOut;
    }
    data.SetProgrammingEngine(nullptr);
    // The run wrote its vector checksum at 0x14; the rest must be the image.
    const QByteArray flash = peer.stop();
    const QByteArray bytes = RandomImage();
    if (outcome.error.isEmpty() && (flash.left(0x14) != bytes.left(0x14) || flash.mid(0x18, ImageSize - 0x18) != bytes.mid(0x18)))
        outcome.error = QStringLiteral("the flash differs from the image");
    return outcome;
}

void ProgramAndReadBack(benchmark::State& state)
{
    QTemporaryDir dir;
    const QString image = dir.filePath(QStringLiteral("image.hex"));
    QFile file(image);
    const QByteArray hex = HexImage(RandomImage());
    if (!file.open(QIODevice::WriteOnly) || file.write(hex) != hex.size()) {
        state.SkipWithError("cannot write the image");
        return;
    }
    file.close();
    kestrin::CMemoryStatus status;
    kestrin::CScriptedResponder responder;
    kestrin::MessagesSystem.Init(&status, nullptr);
    kestrin::MessagesSystem.SetResponder(&responder);
    double seconds = 0, line = 0;
    qint64 in = 0, out = 0, countGap = 0;
    for (auto _ : state) {
        const Outcome o = ProgramOnce(dir.path(), image);
        if (!o.error.isEmpty()) {
            state.SkipWithError(o.error.toStdString().c_str());
            break;
        }
        state.SetIterationTime(o.seconds);
        seconds += o.seconds;
        line += double(o.in + o.out) * 10.0 / Baud;
        in += o.in;
        out += o.out;
        countGap = o.countGap < 0 || countGap < 0 ? -1 : countGap + o.countGap;
    }
    kestrin::MessagesSystem.SetResponder(nullptr);
    kestrin::MessagesSystem.Init(nullptr, nullptr);
    if (line > 0) {
        state.counters["ratio"] = seconds / line;
        state.counters["line_s"] = line / double(state.iterations());
        state.counters["bytes_to_peer"] = double(out) / double(state.iterations());
        state.counters["bytes_from_peer"] = double(in) / double(state.iterations());
        // Both ways per byte of the image: uuencoding and line overhead,
        // written once and read back once.
        state.counters["wire_per_byte"] = double(in + out) / double(state.iterations()) / double(ImageSize);
        if (countGap >= 0)
            state.counters["peer_count_gap"] = double(countGap);
    }
}

BENCHMARK(ProgramAndReadBack)->Iterations(1)->UseManualTime()->Unit(benchmark::kSecond);

} // namespace

int main(int argc, char** argv)
{
    return RunBenchmarksIn<QApplication>(argc, argv);
}
