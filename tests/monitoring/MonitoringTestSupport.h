/*
 * Feeds device messages straight into the data module and gathers what follows from them, the
 * messages sent and the log files written. SetUp must run first: it points the logs folder into
 * the temporary directory and replaces both sending and the message boxes. A test then injects
 * messages through DispatchMessage and reads the sent list or the files.
 */
#pragma once
// Shared by the monitoring tests: the data module fixture with a widget
// application, the logs folder in a temporary directory, scripted boxes, and
// every send recorded (type, data, flags, result) instead of going to a line.

#include "library/MessagesSystem.h"
#include "link/Vorelmessagec.h"
#include "monitoring/LogFiles.h"
#include "platform/IniFile.h"
#include "platform/TextCodec.h"
#include "tests/link/DataTestSupport.h"

#include <QApplication>
#include <QDir>
#include <QFile>
#include <vector>

struct SentMessage {
    uint8_t type;
    QByteArray data;
    uint32_t flags;
    int result;
    uint16_t number;
};

// The status line and the messages history kept in memory while in scope.
struct ScopedMessageControls {
    // The controls in use are read in the initialisers, before Init replaces them, so that the
    // destructor can put them back.
    ScopedMessageControls()
        : previousStatus(kestrin::MessagesSystem.StatusControl()), previousHistory(kestrin::MessagesSystem.HistoryControl())
    {
        kestrin::MessagesSystem.Init(&status, &history);
    }
    ~ScopedMessageControls() { kestrin::MessagesSystem.Init(previousStatus, previousHistory); }
    // A copy's destructor would put the old controls back while the first object is still in
    // scope.
    ScopedMessageControls(const ScopedMessageControls&) = delete;
    ScopedMessageControls& operator=(const ScopedMessageControls&) = delete;

    kestrin::CMemoryStatus status;
    kestrin::CMemoryHistory history;
    kestrin::CStatusControl* previousStatus;
    kestrin::CHistoryControl* previousHistory;
};

class MonitoringFixture : public DataFixture {
public:
    void SetUp() override
    {
        // QApplication keeps references to argc and argv as long as it lives, so they are static.
        // It is created once and serves the later tests of the process too.
        static int argc = 1;
        static char arg0[] = "kestrin";
        static char* argv[] = {arg0, nullptr};
        if (!qApp)
            new QApplication(argc, argv);
        DataFixture::SetUp();
        CLogRewriteRegistry::Run().Reset();
        logs = dir.filePath(QStringLiteral("LOGS")) + QLatin1Char('/');
        data->Settings()->WriteString(QStringLiteral("LOG_FILES"), QStringLiteral("LogsFolder"), logs);
        // sendResult is read at each send, so a test may change it midway; the message is recorded
        // whatever the result.
        data->SendInterceptor = [this](const CVorelMessageOutcome& m, uint32_t, uint32_t flags) {
            sent.push_back({m.Type(), m.Data(), flags, sendResult, m.Number()});
            return sendResult;
        };
        previousResponder = kestrin::MessagesSystem.SetResponder(&responder);
    }
    void TearDown() override
    {
        // The responder is a member and dies with the fixture, so the previous one must be back
        // before that.
        kestrin::MessagesSystem.SetResponder(previousResponder);
        DataFixture::TearDown();
    }
    void Inject(uint8_t type, const QByteArray& bytes, bool bench = false)
    {
        CVorelMessage m(type, bytes.constData(), size_t(bytes.size()));
        m.SetBenchFlag(bench);
        data->DispatchMessage(&m);
    }
    void InjectEvent(uint8_t code, uint32_t value, bool bench = false)
    {
        CVorelMessage m(code, value);
        m.SetBenchFlag(bench);
        data->DispatchMessage(&m);
    }
    // A log line of the device: id, then the text in Windows-1251.
    void LogLine(uint8_t id, const QString& text, bool bench = false)
    {
        Inject(3, QByteArray(1, char(id)) + kestrin::toCp1251(text), bench);
    }
    void LogName(uint32_t id, const QString& name, bool bench = false)
    {
        // The id goes out lowest byte first, 0x0102 as 02 01 00 00, and the name after it ends
        // with a zero byte.
        QByteArray d(4, '\0');
        for (int i = 0; i < 4; ++i)
            d[i] = char(id >> (8 * i));
        Inject(18, d + kestrin::toCp1251(name) + '\0', bench);
    }
    // A file an earlier run left in the logs folder.
    void WriteLogFile(const QString& name, const QByteArray& bytes)
    {
        QDir().mkpath(logs);
        QFile f(logs + name);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        f.write(bytes);
    }
    QByteArray FileBytes(const QString& name) const
    {
        // A file that cannot be opened reads as empty, just like one without bytes.
        QFile f(logs + name);
        return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
    }
    QStringList FileLines(const QString& name) const
    {
        QStringList lines = kestrin::fromCp1251(FileBytes(name)).split(QStringLiteral("\r\n"));
        // Two ended lines split into three pieces, the last one empty; an empty file gives no
        // lines at all.
        if (!lines.isEmpty() && lines.last().isEmpty())
            lines.removeLast();
        return lines;
    }
    size_t SentCount(uint8_t type) const
    {
        size_t n = 0;
        for (const auto& s : sent)
            n += s.type == type;
        return n;
    }

    QString logs;
    std::vector<SentMessage> sent;
    int sendResult = SEND_SENT;
    kestrin::CScriptedResponder responder;
    kestrin::CMessageBoxResponder* previousResponder = nullptr;
};
