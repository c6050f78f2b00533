/*
 * Tests CBaudSearch in two layers. The first gives it a fake host that logs the calls it receives,
 * a port that only remembers settings, and a virtual clock. The second runs a whole TData against
 * the simulated navigator on a pseudo-terminal. In both, StartLink or Connect begins the search,
 * and the test then calls the timer handler itself, one call per rate tried, so no test waits for
 * a real interval.
 */
#include "link/BaudSearch.h"

#include "DataTestSupport.h"
#include "link/DataM.h"
#include "tests/sim/SimProcess.h"

#include "link/ProgrammingServices.h"
#include "link/VorelChannel.h"
#include "link/VorelPacket.h"
#include "library/Textsu.h"
#include "platform/Clock.h"
#include "platform/IniFile.h"
#include "platform/SerialLine.h"

#include <QTemporaryDir>
#include <gtest/gtest.h>

#include <algorithm>
#include <memory>

using kestrin::ModemLineChange;
using kestrin::Texts;

namespace {

// A port that counts the rate changes it is asked for.
class RateLine final : public kestrin::SerialLine {
public:
    // Opening takes any rate, even while refuse is set, and does not add to rateChanges.
    bool open(const QString& name, qint32 rate) override { return m_open = true, m_name = name, m_rate = rate, true; }
    void close() override { m_open = false; }
    bool isOpen() const override { return m_open; }
    QString portName() const override { return m_name; }
    // Refused requests are counted too, and the old rate then stays in force. The error text is
    // what errorString() hands on to the search.
    bool setBaudRate(qint32 rate) override
    {
        ++rateChanges;
        if (refuse) {
            m_error = QStringLiteral("Invalid argument");
            return false;
        }
        m_rate = rate;
        return true;
    }
    qint32 baudRate() const override { return m_rate; }
    // The change is recorded with its time, which lets the tests check the length of each pulse.
    bool setDataTerminalReady(bool on) override { return recordModemLine(ModemLineChange::Dtr, on), true; }
    bool setRequestToSend(bool on) override { return recordModemLine(ModemLineChange::Rts, on), true; }
    void clearBuffers() override { ++clears; }
    qint64 bytesAvailable() const override { return 0; }
    QByteArray read(qint64) override { return {}; }
    bool write(const QByteArray&) override { return true; }
    QString errorString() const override { return m_error; }

    int rateChanges = 0;
    int clears = 0;
    bool refuse = false;

private:
    // The port is open from the start, since StartLink is called here without a Connect before it.
    bool m_open = true;
    QString m_name = QStringLiteral("/dev/ttyUSB0");
    qint32 m_rate = 9600;
    QString m_error;
};

// The data module's side; every call it gets goes to one log.
struct FakeBaudHost final : IBaudSearchHost, IVorelLinkHost {
    // The host is also the pool's link host. The destructor takes it out again while the members
    // are still alive.
    explicit FakeBaudHost(const QString& iniPath) : ini(iniPath) { pool.SetHost(this); }
    ~FakeBaudHost() override { pool.SetHost(nullptr); }

    kestrin::CustomIniFile* BaudSettings() override { return &ini; }
    kestrin::SerialLine& Line() override { return line; }
    CVorelChannelPool& Pool() override { return pool; }
    int32_t BaudStep() const override { return step; }
    void SetBaudStep(int32_t s) override { step = s; }
    uint8_t LinkMode() const override { return mode; }
    void SetLinkMode(uint8_t m) override { mode = m; }
    uint32_t CurrentPipe() const override { return pipe; }
    void ResetReceiveState() override { log << "reset receive"; }
    // Just a flag: no timer ever fires, so each tick is an explicit call from a test.
    void StartAutoBaudTimer() override { timer = true; }
    void StopAutoBaudTimer() override { timer = false; }
    void StopResetNavigatorTimer() override { log << "stop reset timer"; }
    void StopReconnectTimer() override { log << "stop reconnect timer"; }
    void RaiseEvent(uint8_t code, uint32_t value, bool) override { log << QStringLiteral("event %1 %2").arg(code).arg(value); }
    void CheckWaitingMessages(int reason) override { log << QStringLiteral("waiting %1").arg(reason); }
    void ShowStatus(const QString& text) override { log << "status " + text; }
    // Bytes are kept even when the write is reported as failed, so written counts attempts and not
    // successes.
    bool WriteRaw(const QByteArray& bytes, uint32_t) override
    {
        written.append(bytes);
        return !writeFails;
    }
    // Clears the pipe and the mode, so code that wants to reconnect must read the pipe before it
    // calls this.
    void Disconnect(bool keep) override
    {
        log << QStringLiteral("disconnect %1").arg(keep);
        mode = 0;
        pipe = 0;
    }
    // Takes the pipe but leaves the mode and the line alone. No search starts from here, so a test
    // sees just the request.
    bool Connect(uint32_t p, uint8_t m) override
    {
        log << QStringLiteral("connect %1 %2").arg(p).arg(m);
        pipe = p;
        return true;
    }
    bool SendResetCommand(uint32_t p) override { return log << QStringLiteral("reset command %1").arg(p), true; }
    SCENARIO_CONTEXT& ProgrammingContext() override { return run; }
    void PrepareATCommand() override { log << "prepare"; }
    void StopProgramming(const QString& reason, int code) override
    {
        log << QStringLiteral("stop programming %1 %2").arg(reason).arg(code);
    }
    bool IsLinkReady() const override { return false; }
    bool IsAutoBaudRunning() const override { return timer; }

    kestrin::IniFile ini;
    RateLine line;
    CVorelChannelPool pool;
    SCENARIO_CONTEXT run;
    int32_t step = -1;
    uint8_t mode = 0;
    // Not zero, so that a pipe number lost in a disconnect shows up in the log.
    uint32_t pipe = 5;
    bool timer = false;
    bool writeFails = false;
    QStringList log;
    QList<QByteArray> written;
};

class BaudSearchTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        // Waits inside the search move the virtual clock, so a pulse of 500 ms takes no real time
        // and gets exact ticks.
        search.SetWaitFunction([this](uint32_t ms) { clock.advance(ms); });
    }
    void Setting(const char* key, int value) { host.ini.WriteInteger("MAIN_PARAMS", key, value); }
    // The changes since the clock stood at start, as (line, level, ms after start).
    QList<ModemLineChange> LinesSince(uint32_t start) const
    {
        QList<ModemLineChange> out;
        for (ModemLineChange c : host.line.modemLineChanges())
            out.append({c.line, c.level, c.tick - start});
        return out;
    }
    // The calls expected when a search gives up, in this order: the event, the waiting messages,
    // the status text, the stopped programming run with the same text, and last the disconnect.
    QStringList Failure() const
    {
        const QString text = Texts.Text(411);
        return {"event 55 3", "waiting 1", "status " + text, QStringLiteral("stop programming %1 -3").arg(text),
                "disconnect 0"};
    }

    // The search holds a reference to the host, so the host is declared first and outlives it.
    QTemporaryDir dir;
    kestrin::VirtualClock clock{1000};
    kestrin::ScopedClock scoped{clock};
    FakeBaudHost host{dir.filePath("kestrin.ini")};
    CBaudSearch search{host};
};

} // namespace

TEST(BaudRates, TableAndFixedSetting)
{
    const int32_t table[] = {9600, 19200, 38400, 57600, 115200, 230400, 460800};
    for (int step = 0; step < 7; ++step)
        EXPECT_EQ(CBaudSearch::RateOfStep(step), table[step]) << step;
    // Steps outside 0 to 6 give 0, not a neighbouring rate.
    EXPECT_EQ(CBaudSearch::RateOfStep(-1), 0);
    EXPECT_EQ(CBaudSearch::RateOfStep(7), 0);

    struct Row {
        int setting;
        bool textMode;
        int32_t rate;
    };
    // A setting that is not in the table falls back to 460800. Text mode then caps the result at
    // 230400, so 12345 and 460800 both end there while 57600 stays as it is.
    const Row rows[] = {
        {12345, false, 460800}, {12345, true, 230400}, {57600, false, 57600}, {57600, true, 57600},
        {460800, true, 230400}, {230400, false, 230400}, {9600, true, 9600},  {0, false, 460800},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(testing::Message() << r.setting << (r.textMode ? " text" : " binary"));
        EXPECT_EQ(CBaudSearch::FixedRate(r.setting, r.textMode), r.rate);
    }
}

TEST_F(BaudSearchTest, BinarySearchProbesEveryRateThenGivesUp)
{
    ASSERT_TRUE(search.StartLink(1));
    EXPECT_EQ(host.line.baudRate(), 460800);
    // Step 7 lies one past the highest rate. The first tick lowers it to 6, which is 460800, the
    // rate already set.
    EXPECT_EQ(host.step, 7);
    EXPECT_EQ(host.mode, 1);
    EXPECT_TRUE(host.timer);
    EXPECT_EQ(host.line.clears, 1);
    EXPECT_EQ(host.log, QStringList{"reset receive"});
    host.log.clear();

    const int32_t probed[] = {460800, 230400, 115200, 57600, 38400, 19200, 9600};
    for (int tick = 0; tick < 7; ++tick) {
        SCOPED_TRACE(tick);
        const int changes = host.line.rateChanges;
        search.AutoBaudTimerTimer();
        EXPECT_EQ(host.line.baudRate(), probed[tick]);
        // The first tick probes the rate set at the start without touching it.
        EXPECT_EQ(host.line.rateChanges - changes, tick == 0 ? 0 : 1);
        ASSERT_EQ(host.written.size(), tick + 1);
        const QByteArray& first = host.written.first();
        ASSERT_GE(first.size(), 6);
        // The number of the first packet is read from the packet itself, low byte first, and each
        // later probe must count up from it by one.
        const uint16_t number = uint16_t(uint8_t(first[4]) | uint8_t(first[5]) << 8);
        EXPECT_EQ(host.written.last(),
                  CVorelMessageNew::BuildService(CVorelMessageNew::SERVICE_ECHO, VOREL_ANY_RECEIVER, false,
                                                 uint16_t(number + tick)));
    }
    EXPECT_TRUE(host.log.isEmpty());
    // The eighth tick finds no rate below 9600. It ends the search without another probe.
    search.AutoBaudTimerTimer();
    EXPECT_FALSE(host.timer);
    EXPECT_EQ(host.log, Failure());
    EXPECT_EQ(host.written.size(), 7);
    EXPECT_EQ(host.mode, 0);
}

TEST_F(BaudSearchTest, FixedRateRepeatsWithoutEnd)
{
    host.ini.WriteBool("MAIN_PARAMS", "AutoBaud", false);
    struct Row {
        int setting;
        uint8_t mode;
        int32_t rate;
    };
    for (const Row r : {Row{12345, 1, 460800}, Row{12345, 2, 230400}, Row{57600, 1, 57600}}) {
        SCOPED_TRACE(testing::Message() << r.setting << " mode " << int(r.mode));
        Setting("BaudRate", r.setting);
        // The reboot stage waits in a reset step.
        host.run.stage = 10;
        // Text mode acts on the current step of the run, so the second row needs one that does not
        // end the search; the binary rows do not depend on it.
        host.run.step = 0;
        ASSERT_TRUE(search.StartLink(r.mode));
        // With a fixed rate the step does not name the rate: step 0 would be 9600 in the table.
        EXPECT_EQ(host.step, 0);
        EXPECT_EQ(host.line.baudRate(), r.rate);
        // Setting the same rate again leaves the port alone.
        const int changes = host.line.rateChanges;
        // Twenty ticks are far more than the seven rates of a search, so one that counted down
        // would have ended by now.
        for (int tick = 0; tick < 20; ++tick)
            search.AutoBaudTimerTimer();
        EXPECT_EQ(host.line.rateChanges, changes);
        EXPECT_TRUE(host.timer);
        EXPECT_FALSE(host.log.contains("event 55 3"));
    }
}

TEST_F(BaudSearchTest, RefusedRates)
{
    // No rate at all: the start fails, the port stays as it is.
    host.line.open("/dev/ttyUSB0", 1200);
    // The port stands at 1200, which is not in the table, so no rate can pass as already set.
    host.line.refuse = true;
    EXPECT_FALSE(search.StartLink(1));
    EXPECT_EQ(host.log, QStringList{"event 55 1"});
    EXPECT_FALSE(host.timer);
    // The start asks for each of the seven rates once before it gives up.
    EXPECT_EQ(host.line.rateChanges, 7);

    // A fixed rate refused shows the port's reason.
    host.log.clear();
    host.ini.WriteBool("MAIN_PARAMS", "AutoBaud", false);
    Setting("BaudRate", 57600);
    // A fixed rate has no lower one to fall back on, so one refusal is enough and the port's own
    // error text is shown.
    EXPECT_FALSE(search.ApplyBaudRate(false));
    EXPECT_EQ(host.log, QStringList{"status Invalid argument"});

    // A change refused during the search ends it at once.
    host.ini.WriteBool("MAIN_PARAMS", "AutoBaud", true);
    host.line.refuse = false;
    ASSERT_TRUE(search.StartLink(1));
    search.AutoBaudTimerTimer();
    host.log.clear();
    host.line.refuse = true;
    // The second tick asks for 230400 and is refused. At the start a refusal moves on to the next
    // rate; here the search gives up.
    search.AutoBaudTimerTimer();
    EXPECT_EQ(host.log, Failure());
    // The one probe is from the first tick; nothing is written after a refused change.
    EXPECT_EQ(host.written.size(), 1);
}

TEST_F(BaudSearchTest, BootLoaderEntrySequence)
{
    host.run.stage = 0;
    host.run.step = 0;
    QStringList progress;
    // Set before the start, so progress reports from StartLink itself would be caught as well.
    host.run.progress = [&](int code, const QString& text) { progress << QStringLiteral("%1 %2").arg(code).arg(text); };
    ASSERT_TRUE(search.StartLink(2));
    // The boot loader never runs at 460800: the run sends its first "?" at 230400.
    EXPECT_EQ(host.line.baudRate(), 230400);
    // In text mode the step already names the rate in force, 230400 at step 5. The first tick
    // therefore moves on to step 4, unlike the binary search, which starts one above its first
    // rate.
    EXPECT_EQ(host.step, 5);

    const uint32_t start = clock.tickCount();
    host.log.clear();
    search.AutoBaudTimerTimer();
    EXPECT_EQ(host.line.baudRate(), 115200);
    using L = ModemLineChange;
    // RTS is held from before the DTR pulse until after it, with 500 ms between the changes.
    EXPECT_EQ(LinesSince(start),
              (QList<L>{{L::Rts, true, 0}, {L::Dtr, true, 500}, {L::Dtr, false, 1000}, {L::Rts, false, 1500}}));
    EXPECT_EQ(host.log, QStringList{"prepare"});
    EXPECT_EQ(host.written, QList<QByteArray>{"?"});
    EXPECT_EQ(progress, QStringList{"-4 Baud rate: 115200"});

    // "?" cannot be written: the navigator is reset over a reopened binary link.
    host.line.clearModemLineChanges();
    host.writeFails = true;
    host.log.clear();
    const uint32_t second = clock.tickCount();
    search.AutoBaudTimerTimer();
    // The pipe is still 5 although the disconnect cleared it, so it was read first. The link comes
    // back in mode 1, not in the text mode of the run.
    EXPECT_EQ(host.log, (QStringList{"prepare", "disconnect 0", "connect 5 1"}));
    // The first four changes are the usual entry sequence. The reset follows at 1500 ms: DTR rises
    // 200 ms later and falls after another 500 ms, the same times as ResetNavigator gives on its
    // own.
    EXPECT_EQ(LinesSince(second), (QList<L>{{L::Rts, true, 0},
                                            {L::Dtr, true, 500},
                                            {L::Dtr, false, 1000},
                                            {L::Rts, false, 1500},
                                            {L::Dtr, true, 1700},
                                            {L::Dtr, false, 2200}}));
}

// In text mode the run's current step decides what a tick does. A reset step gets a DTR pulse
// without RTS and goes on waiting; a step that is not made for waiting, or no run at all, ends the
// search.
TEST_F(BaudSearchTest, TextModeStepsWithoutProbeFail)
{
    using L = ModemLineChange;
    struct Row {
        const char* name;
        uint32_t stage;
        uint8_t code;
        bool fails;
    };
    const Row rows[] = {
        {"reset and wait", 6, STEP_RESET_AND_WAIT, false},
        {"other step", 2, 5, true},
        {"no run", SCENARIO_STAGE_NONE, STEP_BOOT_SYNC, true},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(r.name);
        host.run.stage = r.stage;
        host.run.step = 0;
        // Checks that the program table still holds the step the row relies on. The condition
        // keeps the lookup to stages that exist.
        if (r.stage < SCENARIO_CONTEXT::StageCount) {
            ASSERT_EQ(StepCodeAt(r.stage, 0), r.code);
        }
        // A failing row ends in a disconnect, which sets the mode to 0, so each row sets it anew.
        host.mode = 2;
        ASSERT_TRUE(search.StartLink(2));
        // Only what the tick itself does is to be judged, so the traces of the start are cleared.
        host.line.clearModemLineChanges();
        host.log.clear();
        const uint32_t start = clock.tickCount();
        search.AutoBaudTimerTimer();
        if (r.fails) {
            EXPECT_EQ(host.log, Failure());
            // A search that gives up must not reset the device on its way out.
            EXPECT_TRUE(host.line.modemLineChanges().isEmpty());
        } else {
            EXPECT_TRUE(host.log.isEmpty());
            EXPECT_EQ(LinesSince(start), (QList<L>{{L::Dtr, true, 0}, {L::Dtr, false, 500}}));
        }
        EXPECT_TRUE(host.written.isEmpty());
    }
}

TEST_F(BaudSearchTest, Restarts)
{
    using L = ModemLineChange;
    const uint32_t start = clock.tickCount();
    EXPECT_EQ(search.ResetNavigator(), 0);
    EXPECT_EQ(host.log, (QStringList{"disconnect 0", "connect 5 1"}));
    // The link is reopened first; the pulse starts 200 ms after that and lasts 500 ms.
    EXPECT_EQ(LinesSince(start), (QList<L>{{L::Dtr, true, 200}, {L::Dtr, false, 700}}));

    host.log.clear();
    host.pipe = 0x41;
    // The handler stops its own timer before it sends, so one start gives one reset command. The
    // log shows pipe 0x41 in decimal, as 65.
    search.ResetNavigatorTimerTimer();
    EXPECT_EQ(host.log, (QStringList{"stop reset timer", "reset command 65"}));

    host.log.clear();
    search.ReconnectCOMTimer();
    // Unlike the reset, the reconnect passes 1 to the disconnect. It too reads the pipe before the
    // disconnect clears it.
    EXPECT_EQ(host.log, (QStringList{"stop reconnect timer", "disconnect 1", "connect 65 1"}));
}

// ---- the whole link start against the simulated navigator over a pty ----

namespace {

class LinkStartOverPty : public ::testing::Test {
protected:
    void SetUp() override
    {
        TestApplication();
        ASSERT_TRUE(dir.isValid());
        SetDataReportHooks({[this](const QString& t) { statuses << t; },
                            [](const QString&, const QString&, unsigned) { return int(BOX_OK); }});
        ASSERT_TRUE(sim.start({"--baud", "115200"})) << sim.lastError().toStdString();
        data = std::make_unique<TData>(QStringList{dir.filePath("kestrin")});
        data->CheckErrorsTimer.stop();
        // The test is the timer: it calls the handler once per interval.
        data->AutoBaudTimer.setInterval(24 * 3600 * 1000);
        data->AddMessageHandler(recorder.Handler());
        // With the automatic choice of port off, Connect takes the port named in the settings,
        // which is the simulator's terminal.
        data->Settings()->WriteBool("MAIN_PARAMS", "AutoPort", false);
        data->Settings()->WriteString("MAIN_PARAMS", "ComPort", sim.ptyPath());
    }
    void TearDown() override
    {
        // The module goes before the simulator is stopped, so its line never sees the other end
        // vanish.
        data->RemoveMessageHandler(recorder.Handler());
        data.reset();
        CVorelChannelPool::Global().Clear();
        sim.stop();
        SetDataReportHooks({});
    }
    // Lets the simulator answer whatever it heard, and the answer arrive.
    void Settle()
    {
        // Each round is a full exchange with the simulator followed by one pass of the event loop,
        // so progress does not hang on a fixed sleep.
        for (int i = 0; i < 3; ++i) {
            sim.ok("ping");
            QCoreApplication::processEvents();
        }
    }
    static void Deliver() { QCoreApplication::sendPostedEvents(); }
    bool LinkFound() const
    {
        // The channel whose state event carries parameter 0 is the one this fixture waits for.
        const auto p = recorder.Parameters(EV_CHANNEL_STATE);
        return std::find(p.begin(), p.end(), 0u) != p.end();
    }

    QTemporaryDir dir;
    kestrin::test::SimProcess sim;
    std::unique_ptr<TData> data;
    MessageRecorder recorder;
    QStringList statuses;
};

} // namespace

TEST_F(LinkStartOverPty, NoAnswerAtTheHigherRatesThenFoundAt115200)
{
    CVorelMessageOutcome waiting(15, 0x10);
    // Sent before any port is open: the message may wait for a link, so it is queued instead of
    // refused.
    ASSERT_EQ(data->SendVorelMessage(waiting, 0, 1u << SEND_WAIT_SHIFT), SEND_QUEUED);

    ASSERT_TRUE(data->Connect(0, LINK_BINARY));
    Deliver();
    EXPECT_EQ(recorder.Count(EV_PORT_OPENED), 1u);
    EXPECT_TRUE(data->AutoBaudTimer.isActive());
    // The simulator runs at 115200, so the probes at the two higher rates bring no channel.
    for (int32_t rate : {460800, 230400}) {
        SCOPED_TRACE(rate);
        data->AutoBaudTimerTimer();
        EXPECT_EQ(data->Port().baudRate(), rate);
        Settle();
        EXPECT_FALSE(LinkFound());
    }
    EXPECT_NE(sim.command("stats").indexOf("wrong_baud_bytes="), -1);

    data->AutoBaudTimerTimer();
    EXPECT_EQ(data->Port().baudRate(), 115200);
    // The number of rounds is bounded, so a missing answer fails the test below instead of hanging
    // it.
    for (int i = 0; i < 100 && !LinkFound(); ++i)
        Settle();
    ASSERT_TRUE(LinkFound());
    Deliver();
    EXPECT_FALSE(data->AutoBaudTimer.isActive());
    // The search stays on the step that was answered: three ticks down from 7 give 4, which is
    // 115200.
    EXPECT_EQ(data->BaudStep, 4);
    // Exactly one event, so the queued message went out once. Its parameter holds the message
    // number with 0x01000000 set above it.
    EXPECT_EQ(recorder.Parameters(EV_WAITING_SENT), std::vector<uint32_t>{uint32_t(waiting.Number()) | 0x01000000u});
    EXPECT_FALSE(sim.waitFor(15).isEmpty());
}

TEST_F(LinkStartOverPty, SilentNavigatorEndsTheSearch)
{
    ASSERT_TRUE(sim.ok("silent on"));
    ASSERT_TRUE(data->Connect(0, LINK_BINARY));
    // The seven ticks go down from 460800 to 9600. The timer still runs after the last one, so
    // that the lowest rate also gets a full interval for its answer.
    for (int tick = 0; tick < 7; ++tick) {
        data->AutoBaudTimerTimer();
        EXPECT_TRUE(data->AutoBaudTimer.isActive()) << tick;
    }
    EXPECT_EQ(data->Port().baudRate(), 9600);
    Deliver();
    EXPECT_EQ(recorder.Count(EV_PORT_CLOSED), 0u); // nothing was open before the opening
    // The eighth tick gives up, and its disconnect closes the port; that is where the single
    // closing event comes from.
    data->AutoBaudTimerTimer();
    Deliver();
    EXPECT_FALSE(data->AutoBaudTimer.isActive());
    EXPECT_EQ(recorder.Parameters(EV_LINK_ERROR), std::vector<uint32_t>{3});
    EXPECT_EQ(recorder.Count(EV_PORT_CLOSED), 1u);
    EXPECT_EQ(statuses.last(), kestrin::Texts.Text(411));
    EXPECT_EQ(data->LinkMode, LINK_CLOSED);
    EXPECT_FALSE(data->Port().isOpen());
}
