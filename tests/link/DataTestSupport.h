/*
 * Lets a test drive a TData by hand, with no device and no real waiting. SetUp installs the report
 * hooks, builds the module, gives it an InProcessLine and registers the recorder. A test then
 * calls OpenLine, moves time with Advance or RunFor, and calls Deliver so that posted messages
 * reach the recorder. TearDown destroys the module before it clears the global channel pool and
 * the hooks.
 */
#pragma once
// Shared by the data-module tests: one application object, a data module on
// an in-process line and virtual time, and a handler that records messages.

#include "link/DataM.h"
#include "link/DataReports.h"
#include "platform/Clock.h"
#include "platform/fakes/InProcessLine.h"

#include <QCoreApplication>
#include <QTemporaryDir>
#include <gtest/gtest.h>

#include <vector>

// Qt allows one application object, so an existing one is reused. Qt keeps references to argc and
// argv, which is why they are static; the object is never deleted.
inline QCoreApplication& TestApplication()
{
    static int argc = 1;
    static char name[] = "kestrin_test";
    static char* argv[] = {name, nullptr};
    static QCoreApplication* app = QCoreApplication::instance() ? QCoreApplication::instance()
                                                                : new QCoreApplication(argc, argv);
    return *app;
}

struct ReceivedMessage {
    uint8_t type;
    uint8_t bench;
    QByteArray data;
};

// A window's handler: keeps what it heard.
struct MessageRecorder {
    std::vector<ReceivedMessage> got;
    void On(CVorelMessage* m) { got.push_back({m->Type(), m->BenchFlag(), m->Data()}); }
    TVorelMessageEvent Handler() { return TVorelMessageEvent(this, &MessageRecorder::On); }
    size_t Count(uint8_t type) const
    {
        size_t n = 0;
        for (const auto& m : got)
            n += m.type == type;
        return n;
    }
    // Reads the first four bytes as a little-endian number, so 41 00 00 00 gives 0x41. Messages
    // with shorter data are skipped, so the result can be smaller than Count. The casts to uint8_t
    // stop bytes from 0x80 up from being sign-extended.
    std::vector<uint32_t> Parameters(uint8_t type) const
    {
        std::vector<uint32_t> out;
        for (const auto& m : got)
            if (m.type == type && m.data.size() >= 4)
                out.push_back(uint32_t(uint8_t(m.data[0])) | uint32_t(uint8_t(m.data[1])) << 8
                              | uint32_t(uint8_t(m.data[2])) << 16 | uint32_t(uint8_t(m.data[3])) << 24);
        return out;
    }
};

class DataFixture : public ::testing::Test {
public:
    void SetUp() override
    {
        TestApplication();
        ASSERT_TRUE(dir.isValid());
        // The hooks capture this fixture, so TearDown replaces them before it goes away.
        SetDataReportHooks({[this](const QString& t) { statusTexts.push_back(t); },
                            [this](const QString& t, const QString&, unsigned) {
                                boxes.push_back(t);
                                return boxAnswer;
                            }});
        // arguments() is virtual and is called here rather than in a constructor, so a derived
        // fixture's options are used.
        data = std::make_unique<TData>(QStringList{dir.filePath(QStringLiteral("kestrin"))} + arguments());
        // Virtual time: the tests call the timer handlers themselves.
        data->CheckErrorsTimer.stop();
        auto owned = std::make_unique<kestrin::InProcessLine>();
        // Ownership passes to the module on the next line; this plain pointer is valid only while
        // data lives.
        line = owned.get();
        data->SetSerialLine(std::move(owned));
        data->AddMessageHandler(recorder.Handler());
    }
    void TearDown() override
    {
        data.reset();
        CVorelChannelPool::Global().Clear();
        SetDataReportHooks({});
    }
    virtual QStringList arguments() const { return {}; }

    void OpenLine() { ASSERT_TRUE(data->OpenPortForTest(QStringLiteral("loop"), 115200)); }
    // Posted messages reach the handlers.
    static void Deliver() { QCoreApplication::sendPostedEvents(); }
    void Advance(uint32_t ms) { clock.advance(ms); }
    // The event loop on virtual time: every timer of the link fires as its
    // interval passes, in steps of the shortest one.
    void RunFor(uint32_t ms)
    {
        // Time moves in whole steps of 50 ms, so RunFor(120) advances 150 ms.
        for (uint32_t t = 0; t < ms; t += 50) {
            clock.advance(50);
            // The total carries over between calls: two calls of RunFor(50) reach the 100 ms
            // handler once.
            m_loopTime += 50;
            if (data->ReconnectCOM.isActive())
                data->ReconnectCOMTimer();
            if (m_loopTime % 100 == 0)
                data->CheckErrorsTimerTimer();
            if (m_loopTime % CVorelChannelPool::StepMs == 0)
                CVorelChannelPool::Global().OnTimer();
            if (m_loopTime % 500 == 0 && data->AfterComOpenTimer.isActive())
                data->AfterComOpenTimerTimer();
            // The search's timer counts from its start.
            if (!data->AutoBaudTimer.isActive())
                m_searchTime = 0;
            else if ((m_searchTime += 50) % 2000 == 0)
                data->AutoBaudTimerTimer();
        }
    }

    QTemporaryDir dir;
    kestrin::VirtualClock clock{50000};
    kestrin::ScopedClock scoped{clock};
    std::unique_ptr<TData> data;
    kestrin::InProcessLine* line = nullptr;
    MessageRecorder recorder;
    std::vector<QString> statusTexts;
    std::vector<QString> boxes;
    int boxAnswer = BOX_OK;

private:
    uint32_t m_loopTime = 0;
    uint32_t m_searchTime = 0;
};
