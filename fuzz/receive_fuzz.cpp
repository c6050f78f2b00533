// libFuzzer target: arbitrary bytes through the data module's receive path,
// split at a point the input chooses, then one supervision step.

#include "link/DataM.h"
#include "link/DataReports.h"
#include "platform/Clock.h"
#include "platform/SerialLine.h"

#include <QCoreApplication>
#include <QTemporaryDir>

namespace {

// The smallest line that hands injected bytes to the module.
class FuzzLine final : public kestrin::SerialLine {
public:
    bool open(const QString&, qint32) override { return m_open = true; }
    void close() override { m_open = false; m_in.clear(); }
    bool isOpen() const override { return m_open; }
    QString portName() const override { return QStringLiteral("fuzz"); }
    bool setBaudRate(qint32) override { return true; }
    qint32 baudRate() const override { return 115200; }
    bool setDataTerminalReady(bool) override { return true; }
    bool setRequestToSend(bool) override { return true; }
    void clearBuffers() override { m_in.clear(); }
    qint64 bytesAvailable() const override { return m_in.size(); }
    QByteArray read(qint64 maxBytes) override
    {
        QByteArray out = m_in.left(maxBytes);
        m_in.remove(0, out.size());
        return out;
    }
    bool write(const QByteArray&) override { return m_open; }
    QString errorString() const override { return {}; }
    void inject(const QByteArray& bytes)
    {
        m_in += bytes;
        emit readyRead();
    }

private:
    bool m_open = false;
    QByteArray m_in;
};

struct Harness {
    int argc = 1;
    char name[8] = "fuzz";
    char* argv[2] = {name, nullptr};
    QCoreApplication app{argc, argv};
    QTemporaryDir dir;
    kestrin::VirtualClock clock;
    kestrin::ScopedClock scoped{clock};
    std::unique_ptr<TData> data;
    FuzzLine* line = nullptr;

    Harness()
    {
        SetDataReportHooks({[](const QString&) {}, [](const QString&, const QString&, unsigned) { return int(BOX_OK); }});
        data = std::make_unique<TData>(QStringList{dir.filePath(QStringLiteral("kestrin"))});
        data->CheckErrorsTimer.stop();
        auto owned = std::make_unique<FuzzLine>();
        line = owned.get();
        data->SetSerialLine(std::move(owned));
    }
};

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* bytes, size_t size)
{
    static Harness h;
    if (size == 0)
        return 0;
    const QByteArray input(reinterpret_cast<const char*>(bytes) + 1, qsizetype(size - 1));
    const qsizetype split = input.isEmpty() ? 0 : bytes[0] % (input.size() + 1);
    h.data->OpenPortForTest(QStringLiteral("fuzz"), 115200);
    h.line->inject(input.left(split));
    h.line->inject(input.mid(split));
    h.clock.advance(600);
    h.data->CheckErrorsTimerTimer();
    CVorelChannelPool::Global().OnTimer();
    QCoreApplication::sendPostedEvents();
    h.data->ClosePortForTest();
    CVorelChannelPool::Global().Clear();
    return 0;
}
