#pragma once
// The main window on virtual time for the bench test: a navigator and,
// when asked, a bench on the link; sends are recorded and answered as
// scripted, timer handlers called by the test. The pause before a restarting
// navigator is asked its mode passes at the end of each raised message.

#include "library/MessagesSystem.h"
#include "library/Textsu.h"
#include "link/DataM.h"
#include "link/NeighbourServices.h"
#include "link/VorelChannel.h"
#include "link/Vorelmessagec.h"
#include "mainwindow/ui/DebugLogF.h"
#include "mainwindow/ui/MainF.h"
#include "mainwindow/ui/ProgramWindows.h"
#include "platform/Clock.h"
#include "platform/IniFile.h"
#include "platform/fakes/InProcessLine.h"
#include "tests/mainwindow/VirtualTimeMainWindow.h"

#include <QApplication>
#include <QLabel>
#include <QPlainTextEdit>
#include <QTableWidget>
#include <QTemporaryDir>
#include <QTest>

#include <gtest/gtest.h>

namespace kestrin::test {

// Record 261 as the navigator answers it: with (15 bytes) or without (13) its group word.
inline QByteArray LogMaskRecord(uint32_t w0, uint32_t w1, int group = -1)
{
    QByteArray b = Bytes({5, 1});
    if (group >= 0)
        b += Bytes({group & 0xFF, group >> 8});
    b += Bytes({8, 1, 1});
    return b + Dword(w0) + Dword(w1);
}

struct BENCH_SENT {
    uint8_t type;
    QByteArray data;
    uint32_t flags;
    int number;
    // The queue's command as the message shows it: the bench test's code,
    // 128/129 for the modes, 253/254 for the log mask, 81, or the type.
    int Command() const
    {
        if (type == 40 && (flags & SEND_BENCH) && !data.isEmpty())
            return uint8_t(data[0]);
        if (type == 150 && data.size() >= 1)
            return data[0] ? 129 : 128;
        if (type == 20)
            return data.mid(data.size() - 8) == QByteArray(8, '\0') ? 253 : 254;
        if (type == 36)
            return 81;
        if (type == 40 && data == Dword(149))
            return 149;
        return 1000 + type;
    }
};

class BenchTestFixture : public VirtualTimeMainWindow {
public:
    static constexpr int kModeQuery = 149;
    static constexpr int kMaskRead = 1019;
    static constexpr int kModuleList = 1023;

    void SetUp() override
    {
        ASSERT_NO_FATAL_FAILURE(VirtualTimeMainWindow::SetUp());
        CVorelChannelPool::Global().GetChannel(0x41, true);
        Quiet();
        sent.clear();
    }
    void TearDown() override
    {
        VirtualTimeMainWindow::TearDown();
        SetNavigatorMode(NAVIGATOR_NONE);
    }
    int Sent(const CVorelMessageOutcome& m, uint32_t flags) override
    {
        sent.push_back({m.Type(), m.Data(), flags, m.Number()});
        if (!results.empty()) {
            const int r = results.front();
            results.pop_front();
            return r;
        }
        return sendResult;
    }
    // The bench comes onto the line: its rows are laid out (COM3 is row 1).
    void AddBench()
    {
        CVorelChannelPool::Global().GetChannel(VOREL_OLD_BENCH, true);
        form->SetupBenchRows(true, Bytes({1, 1, 0x99, 0x09, 0, 0}), 1);
        sent.clear();
    }
    void Raise(uint8_t type, const QByteArray& bytes = {}, bool bench = false)
    {
        VirtualTimeMainWindow::Raise(type, bytes, bench);
        PassDelay();
    }
    void Answer(int code, int result) { Raise(40, Bytes({code, result}), true); }
    void Answer(int code, int result, int extra) { Raise(40, Bytes({code, result, extra}), true); }
    void Mode(int mode) { Raise(150, Bytes({mode})); }
    void Delivered(int number) { Raise(EV_MESSAGE_DELIVERED, Dword(uint32_t(number))); }
    // The watchdog after the given time.
    void Tick(uint32_t ms)
    {
        clock.advance(ms);
        form->TestByBenchTimerTimer();
        Quiet();
    }
    // The navigator in test mode with its log mask read: a queued test goes out at once.
    void InTestMode()
    {
        form->m_nLogMaskState = 2;
        form->m_nNavigatorMode = NAVIGATOR_TEST;
    }
    std::vector<int> Commands() const
    {
        std::vector<int> codes;
        for (const BENCH_SENT& s : sent)
            codes.push_back(s.Command());
        return codes;
    }
    std::vector<int> Queue() const
    {
        return std::vector<int>(form->m_queue.begin(), form->m_queue.begin() + form->m_nQueueCount);
    }
    const BENCH_SENT& Last() const { return sent.back(); }
    // A run that switches the logs off reads the mask first: the navigator
    // answers, and the read leaves the record of sends.
    void MaskAnswered()
    {
        if (sent.empty() || sent.back().Command() != kMaskRead)
            return;
        sent.pop_back();
        Raise(20, LogMaskRecord(0xFFFFFFF7, 0xFFFFFFFF));
    }
    // The pause the window takes before it asks a restarting navigator its
    // mode: its length is noted and it passes at once.
    void PassDelay()
    {
        if (!form->ModeQueryDelay.isActive())
            return;
        waits.push_back(uint32_t(form->ModeQueryDelay.interval()));
        form->ModeQueryDelay.stop();
        form->ModeQueryDelayTimer();
    }
    int Row(int code) const { return form->BenchResultRow(code); }
    QString Text(int code) const { return form->BenchCell(3, Row(code)); }
    int Image(int code) const { return form->BenchRowImage(Row(code)); }
    int Operation(int index) const { return data->GetOperationState(index); }
    QString StatusLine() const { return form->MessageStringPanel->text(); }
    QString DebugLog() const { return program->Windows().DebugLogForm->Memo1->toPlainText(); }
    bool BoxContains(const QString& text) const
    {
        for (const auto& box : boxes.boxes)
            if (box.text.contains(text))
                return true;
        return false;
    }

    std::vector<BENCH_SENT> sent;
    std::deque<int> results;
    std::vector<uint32_t> waits;
};

} // namespace kestrin::test
