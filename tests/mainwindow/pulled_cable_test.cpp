// The main window against the simulated navigator over a pseudo-terminal, in
// real time: the navigator goes away and another comes back on the same path.

#include "mainwindow/ui/MainF.h"

#include "library/MessagesSystem.h"
#include "link/DataM.h"
#include "link/VorelChannel.h"
#include "link/Vorelmessagec.h"
#include "platform/IniFile.h"
#include "platform/SerialLine.h"
#include "tests/sim/SimProcess.h"

#include <QApplication>
#include <QDir>
#include <QTemporaryDir>
#include <QTest>

#include <gtest/gtest.h>

#include <ctime>

namespace {

// QApplication keeps a reference to argc and the argv pointer for its whole life, so these stand
// at namespace scope and outlast the test body.
int argc = 1;
char arg0[] = "kestrin";
char* argv[] = {arg0, nullptr};

double ProcessCpuSeconds()
{
    // CPU time summed over the threads of the process. It stands still while they sleep, so a
    // difference tells waiting from spinning.
    timespec t{};
    clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &t);
    return double(t.tv_sec) + double(t.tv_nsec) / 1e9;
}

struct LinkEvents {
    int linksFound = 0;
    int portClosed = 0;
    void On(CVorelMessage* m)
    {
        // A channel state event counts as a found link when its first dword is 0; other values are
        // passed over.
        if (m->Type() == EV_CHANNEL_STATE && m->FirstDword() == 0)
            ++linksFound;
        if (m->Type() == EV_PORT_CLOSED)
            ++portClosed;
    }
};

} // namespace

TEST(PulledCable, LineClosesQuietlyAndTheLinkComesBackOnTheSamePath)
{
    if (!qApp)
        new QApplication(argc, argv);
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    const QString path = dir.filePath("navigator.pty");
    {
        kestrin::IniFile ini(dir.filePath("kestrin.ini"));
        ini.WriteBool("MAIN_PARAMS", "AutoPort", false);
        ini.WriteString("MAIN_PARAMS", "ComPort", path);
    }
    kestrin::CScriptedResponder boxes;
    kestrin::ScopedResponder useBoxes(boxes);
    kestrin::test::SimProcess first;
    ASSERT_TRUE(first.start({"--link", path})) << first.lastError().toStdString();
    {
        TData data(QStringList{dir.filePath("kestrin")});
        LinkEvents events;
        data.AddMessageHandler(TVorelMessageEvent(&events, &LinkEvents::On));
        TMainForm form(data);
        form.show();
        ASSERT_TRUE(QTest::qWaitFor([&] { return events.linksFound == 1 && data.IsLinkReady(); }, kestrin::test::Patience));

        // Closings during the start-up may have been counted; from here on the count belongs to
        // the killed navigator.
        events.portClosed = 0;
        first.kill();
        ASSERT_TRUE(QTest::qWaitFor([&] { return !data.Port().isOpen(); }, kestrin::test::Patience)) << "still holds the dead line";
        // The reconnection that follows the failed line tells the windows.
        EXPECT_TRUE(QTest::qWaitFor([&] { return events.portClosed >= 1; }, kestrin::test::Patience));
        const double before = ProcessCpuSeconds();
        // Two real seconds with less than 0.5 s of CPU: a loop that retried without a pause would
        // burn close to 2 s and fail.
        QTest::qWait(2000);
        EXPECT_LT(ProcessCpuSeconds() - before, 0.5) << "busy while the navigator is away";
        EXPECT_FALSE(data.Port().isOpen()) << "opened a line with nobody on it";

        kestrin::test::SimProcess second;
        ASSERT_TRUE(second.start({"--link", path})) << second.lastError().toStdString();
        // The count must stand at 2, one for each simulator, so the link found before the kill
        // does not satisfy it.
        EXPECT_TRUE(QTest::qWaitFor([&] { return events.linksFound == 2 && data.IsLinkReady(); }, kestrin::test::Patience))
            << "the navigator on the same path was never heard again";
        EXPECT_EQ(QFileInfo(data.Port().portName()).absoluteFilePath(), QFileInfo(path).absoluteFilePath());
        form.close();
        // events is destroyed before data, which would otherwise still hold a handler pointing at
        // a dead object.
        data.RemoveMessageHandler(TVorelMessageEvent(&events, &LinkEvents::On));
    }
    // The pool is global to the process: channels left in it would reach the next test.
    CVorelChannelPool::Global().Clear();
}
