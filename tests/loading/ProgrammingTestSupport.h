#pragma once
// Shared by the programming-run tests: a data module on an in-process line
// and virtual time with the engine installed, the run's reports, and a pump
// that plays the message loop and the module's timers.

#include "FakeIsp.h"
#include "LoadingTestSupport.h"

#include "link/DataM.h"
#include "link/Vorelmessagec.h"
#include "loading/BootDialogue.h"
#include "loading/ProgrammingEngine.h"
#include "platform/Clock.h"
#include "platform/fakes/InProcessLine.h"

#include <QStringList>

#include <functional>
#include <memory>
#include <vector>

namespace loadingtest {

struct Report {
    int code;
    QString text;
};

// Keeps the internal events the data module raises or posts.
struct EventRecorder {
    std::vector<std::pair<uint8_t, QByteArray>> got;
    void On(CVorelMessage* m) { got.emplace_back(m->Type(), m->Data()); }
    TVorelMessageEvent Handler() { return TVorelMessageEvent(this, &EventRecorder::On); }
    std::vector<QByteArray> DataOf(uint8_t type) const
    {
        std::vector<QByteArray> out;
        for (const auto& [t, d] : got)
            if (t == type)
                out.push_back(d);
        return out;
    }
};

class ProgrammingFixture : public LoadingFixture {
protected:
    void SetUp() override
    {
        LoadingFixture::SetUp();
        data = std::make_unique<TData>(QStringList{dir.filePath(QStringLiteral("kestrin"))} + Arguments());
        data->CheckErrorsTimer.stop();
        auto owned = std::make_unique<kestrin::InProcessLine>();
        line = owned.get();
        data->SetSerialLine(std::move(owned));
        data->SetLinkWaitFunction([this](uint32_t ms) { clock.advance(ms); });
        data->SetProgrammingEngine(&engine);
        data->AddMessageHandler(events.Handler());
        line->setWriteHook([this](const QByteArray& bytes) {
            wire += bytes;
            if (device)
                device(bytes);
        });
        ASSERT_TRUE(data->OpenPortForTest(QStringLiteral("loop"), 115200));
    }
    void TearDown() override
    {
        data->SetProgrammingEngine(nullptr);
        data.reset();
        CVorelChannelPool::Global().Clear();
        LoadingFixture::TearDown();
    }
    virtual QStringList Arguments() const { return {}; }

    PROGRESS_CALLBACK Callback()
    {
        return [this](int code, const QString& text) { reports.push_back({code, text}); };
    }
    SCENARIO_CONTEXT& Run() { return data->m_contextEPROM; }
    void Setting(const char* key, const QString& value)
    {
        data->Settings()->WriteString(QStringLiteral("MAIN_PARAMS"), QLatin1String(key), value);
    }

    // The end codes (-2, -3, -7) reported so far.
    std::vector<int> EndCodes() const
    {
        std::vector<int> out;
        for (const Report& r : reports)
            if (r.code == PROGRESS_DONE || r.code == PROGRESS_ERROR || r.code == PROGRESS_CANCELLED)
                out.push_back(r.code);
        return out;
    }
    QStringList Texts(int code) const
    {
        QStringList out;
        for (const Report& r : reports)
            if (r.code == code)
                out << r.text;
        return out;
    }
    bool Logged(const QString& text) const { return Texts(PROGRESS_PROTOCOL).contains(text); }

    // One turn of the message loop: posted messages, then the device's
    // answers; with nothing to do, time moves on by one supervision tick.
    bool Turn()
    {
        QCoreApplication::sendPostedEvents();
        const QByteArray answer = pendingAnswer ? pendingAnswer() : QByteArray();
        if (!answer.isEmpty()) {
            line->inject(answer, true);
            return true;
        }
        if (data->ResetNavigatorTimer.isActive()) {
            clock.advance(100);
            data->ResetNavigatorTimerTimer();
            if (onReset)
                onReset();
            return true;
        }
        clock.advance(100);
        ticks += 100;
        if (data->AutoBaudTimer.isActive() && ticks % 2000 == 0)
            data->AutoBaudTimerTimer();
        data->CheckErrorsTimerTimer();
        return false;
    }
    // Turns until the run has ended or the limit of virtual time is reached.
    void RunToEnd(uint32_t limitMs = 600000)
    {
        const uint32_t start = clock.tickCount();
        while (data->IsProgrammingActive() && uint32_t(clock.tickCount() - start) < limitMs)
            Turn();
        QCoreApplication::sendPostedEvents();
    }

    // A fresh record over a main block of 4 KB at 0 and, when asked, one
    // chained block of 5000 bytes at the address.
    void ResetChain(bool chained, uint32_t chainAddress)
    {
        SCENARIO_CONTEXT& run = Run();
        run.Reset();
        run.mainImage.Clear();
        run.mainImage.start = 0;
        run.mainImage.end = 0x1000;
        run.mainImage.address = 0;
        if (chained) {
            auto* outer = new EPROM_BUFFER(5000, chainAddress);
            outer->start = 0;
            outer->end = 5000;
            run.mainImage.next = outer;
        }
    }

    // The ISP answers on the line.
    void AttachIsp()
    {
        device = [this](const QByteArray& bytes) { isp.Feed(bytes); };
        pendingAnswer = [this] { return isp.TakeOutput(); };
    }

    kestrin::VirtualClock clock{50000, QDateTime(QDate(2026, 3, 4), QTime(9, 5, 7))};
    kestrin::ScopedClock scoped{clock};
    CProgrammingEngine engine;
    std::unique_ptr<TData> data;
    kestrin::InProcessLine* line = nullptr;
    EventRecorder events;
    std::vector<Report> reports;
    QByteArray wire;
    std::function<void(const QByteArray&)> device;
    std::function<QByteArray()> pendingAnswer;
    std::function<void()> onReset;
    FakeIsp isp;
    uint32_t ticks = 0;
};

} // namespace loadingtest
