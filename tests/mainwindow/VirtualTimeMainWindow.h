#pragma once
// The main window on virtual time over an in-process line: sends go to the
// fixture's Sent instead of the line, and timer handlers run only when the
// test calls them.

#include "library/MessagesSystem.h"
#include "link/DataM.h"
#include "link/VorelChannel.h"
#include "link/Vorelmessagec.h"
#include "mainwindow/ui/MainF.h"
#include "mainwindow/ui/ProgramWindows.h"
#include "platform/Clock.h"
#include "platform/fakes/InProcessLine.h"
#include "tests/mainwindow/MainWindowTestSupport.h"

#include <QApplication>
#include <QTemporaryDir>
#include <QTest>

#include <gtest/gtest.h>

#include <cstdint>
#include <initializer_list>
#include <memory>

namespace kestrin::test {

inline QByteArray Dword(uint32_t v)
{
    QByteArray b(4, '\0');
    for (int i = 0; i < 4; ++i)
        b[i] = char(v >> (8 * i));
    return b;
}

inline QByteArray Bytes(std::initializer_list<int> values)
{
    QByteArray b;
    for (int v : values)
        b += char(v);
    return b;
}

class VirtualTimeMainWindow : public ::testing::Test {
public:
    void SetUp() override
    {
        if (!qApp) {
            static int argc = 1;
            static char arg0[] = "mainwindow_test";
            static char* argv[] = {arg0, nullptr};
            new QApplication(argc, argv);
        }
        ASSERT_TRUE(dir.isValid());
        Clock::install(&clock);
        useBoxes = std::make_unique<ScopedResponder>(boxes);
        line = StartProgramOnLine(dir, data, program);
        form = program->Windows().MainForm;
        ASSERT_NO_FATAL_FAILURE(ShowMainWindow(form));
        ASSERT_TRUE(line->isOpen() || line->open("loop", 115200));
        data->AutoBaudTimer.stop();
        data->LinkMode = LINK_BINARY;
        data->SendInterceptor = [this](const CVorelMessageOutcome& m, uint32_t, uint32_t flags) {
            return Sent(m, flags);
        };
        Quiet();
    }
    void TearDown() override
    {
        data->SendInterceptor = nullptr;
        program.reset();
        data.reset();
        useBoxes.reset();
        Clock::install(nullptr);
        CVorelChannelPool::Global().Clear();
    }
    // Records a send and says what became of it.
    virtual int Sent(const CVorelMessageOutcome& m, uint32_t flags) = 0;
    // Only what the test drives: no timer of the window runs on its own.
    void Quiet()
    {
        form->RespondWaiting.stop();
        form->SecondaryRequests.stop();
    }
    void Raise(uint8_t type, const QByteArray& bytes = {}, bool bench = false)
    {
        CVorelMessage m(type, bytes.constData(), size_t(bytes.size()));
        m.SetBenchFlag(bench);
        data->DispatchMessage(&m);
        Quiet();
    }

    QTemporaryDir dir;
    VirtualClock clock;
    CScriptedResponder boxes;
    std::unique_ptr<ScopedResponder> useBoxes;
    std::unique_ptr<TData> data;
    std::unique_ptr<TProgramWindowsOwner> program;
    InProcessLine* line = nullptr;
    TMainForm* form = nullptr;
    int sendResult = SEND_SENT;
};

} // namespace kestrin::test
