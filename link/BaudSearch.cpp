/*
 * Searches for the serial rate at which the other side answers, trying the rates downwards. A
 * start sets a first rate and runs the host's timer; each tick then sets a rate and sends a probe,
 * an echo packet in binary mode or line signals with a raw byte in text mode. The step, kept by
 * the host, is an index into the rate table, and a negative one means that nothing is left to try.
 * The search then reports the failure and disconnects.
 */
#include "link/BaudSearch.h"

#include "link/Handlers.h"
#include "link/ProgrammingServices.h"
#include "link/VorelPacket.h"
#include "library/Textsu.h"
#include "platform/Clock.h"
#include "platform/IniFile.h"
#include "platform/SerialLine.h"

#include <QThread>

#include <array>
#include <utility>

using kestrin::Texts;

namespace {

// Indexed by step in ascending order: step 6 is 460800 and step 5 is 230400, which the limit for
// text mode relies on.
constexpr std::array<int32_t, CBaudSearch::RateCount> Rates = {9600, 19200, 38400, 57600, 115200, 230400, 460800};
constexpr uint8_t BinaryMode = 1;
constexpr uint8_t TextMode = 2;
constexpr int ReasonBaudFailed = 1;
constexpr const char* Section = "MAIN_PARAMS";

} // namespace

CBaudSearch::CBaudSearch(IBaudSearchHost& host)
    : m_host(host), m_wait([](uint32_t ms) {
          // On virtual time the wait moves the clock at once.
          if (auto* virtualClock = dynamic_cast<kestrin::VirtualClock*>(&kestrin::Clock::current()))
              virtualClock->advance(ms);
          else
              QThread::msleep(ms);
      }),
      m_signals([&host]() -> kestrin::SerialLine& { return host.Line(); }, m_wait)
{
}

int32_t CBaudSearch::RateOfStep(int step)
{
    // 0 stands for no rate and makes ApplyBaudRate fail, which is how a step below 0 ends an
    // automatic search.
    return step >= 0 && step < RateCount ? Rates[size_t(step)] : 0;
}

int32_t CBaudSearch::FixedRate(int setting, bool textMode)
{
    // A setting outside the table gives the mode's highest rate: 100000 becomes 230400 in text
    // mode and 460800 otherwise.
    for (int32_t rate : Rates)
        if (rate == setting)
            return textMode && rate == 460800 ? 230400 : rate;
    return textMode ? 230400 : 460800;
}

bool CBaudSearch::AutoBaud() const
{
    kestrin::CustomIniFile* ini = m_host.BaudSettings();
    return ini ? ini->ReadBool(Section, QStringLiteral("AutoBaud"), true) : true;
}

bool CBaudSearch::ApplyBaudRate(bool textMode)
{
    const bool automatic = AutoBaud();
    int32_t rate = 0;
    if (automatic) {
        // The boot loader never runs at 460800.
        if (m_host.BaudStep() > 5 && textMode)
            m_host.SetBaudStep(5);
        rate = RateOfStep(m_host.BaudStep());
        if (rate == 0)
            return false;
    } else {
        // With step 0 a fixed rate the line refuses ends StartLink's loop after one try, as 0 - 1
        // is below 0.
        m_host.SetBaudStep(0);
        kestrin::CustomIniFile* ini = m_host.BaudSettings();
        rate = FixedRate(ini ? ini->ReadInteger(Section, QStringLiteral("BaudRate"), 460800) : 460800, textMode);
    }
    kestrin::SerialLine& line = m_host.Line();
    if (line.baudRate() == rate)
        return true;
    if (line.setBaudRate(rate))
        return true;
    // An automatic start moves on to a lower rate without a word; a fixed rate has no successor,
    // so the line's error is shown.
    if (!automatic)
        m_host.ShowStatus(line.errorString());
    return false;
}

bool CBaudSearch::StartLink(uint8_t linkMode)
{
    // Walks down until the line accepts a rate. No probe goes out here; that is left to the timer.
    m_host.SetBaudStep(FirstStep);
    while (m_host.BaudStep() >= 0 && !ApplyBaudRate(linkMode == TextMode))
        m_host.SetBaudStep(m_host.BaudStep() - 1);
    if (m_host.BaudStep() < 0) {
        m_host.RaiseEvent(EV_LINK_ERROR, 1, false);
        return false;
    }
    // A tick lowers the step before applying it, so the search has to begin at FirstProbe for the
    // first rate to be probed and not skipped.
    if (m_host.BaudStep() == FirstStep)
        m_host.SetBaudStep(FirstProbe);
    BeginSearch(linkMode);
    return true;
}

// Tries one given rate before the full search. A fixed rate setting, a rate outside the table,
// 460800 in text mode or a refusal by the line falls back to StartLink.
bool CBaudSearch::RestartLinkAtRate(uint8_t linkMode, int32_t rate)
{
    bool known = false;
    for (int32_t r : Rates)
        known = known || r == rate;
    kestrin::SerialLine& line = m_host.Line();
    if (!AutoBaud() || !known || (linkMode == TextMode && rate == 460800)
        || (line.baudRate() != rate && !line.setBaudRate(rate)))
        return StartLink(linkMode);
    // The second tick sets the first rate of the search and probes it.
    m_host.SetBaudStep(FirstProbe);
    BeginSearch(linkMode);
    // Set after BeginSearch, which clears it.
    m_rateHeld = true;
    return true;
}

void CBaudSearch::NoteRateHeard() { m_rateHeard = m_host.Line().baudRate(); }

void CBaudSearch::BeginSearch(uint8_t linkMode)
{
    m_rateHeld = false;
    m_host.SetLinkMode(linkMode);
    // Bytes received at the former rate must not be taken for an answer, so buffers and receive
    // state are cleared before the timer starts.
    m_host.Line().clearBuffers();
    m_host.ResetReceiveState();
    m_host.StartAutoBaudTimer();
}

void CBaudSearch::GiveUp()
{
    // The timer stops before anything is reported, so no new tick follows, and the connection is
    // dropped last, after the waiting messages and the programming run have had the failure.
    m_host.StopAutoBaudTimer();
    m_host.RaiseEvent(EV_LINK_ERROR, 3, false);
    m_host.CheckWaitingMessages(ReasonBaudFailed);
    const QString text = Texts.Text(411);
    m_host.ShowStatus(text);
    m_host.StopProgramming(text, PROGRESS_ERROR);
    m_host.Disconnect(false);
}

// Sends at most one probe per tick. When a rate or probe fails, the step goes to -1 and the method
// calls itself once, so GiveUp runs at once and not a period later. After an automatic probe at
// step 0, the next tick lowers the step to -1, finds no rate and ends the same way.
void CBaudSearch::AutoBaudTimerTimer()
{
    if (m_host.BaudStep() < 0) {
        GiveUp();
        return;
    }
    const uint8_t mode = m_host.LinkMode();
    // The held rate lasts one tick: reading the flag clears it, and the rate already set is probed
    // without lowering the step.
    if (std::exchange(m_rateHeld, false)) {
        if (!Probe(mode)) {
            m_host.SetBaudStep(-1);
            AutoBaudTimerTimer();
        }
        return;
    }
    m_host.SetBaudStep(m_host.BaudStep() - 1);
    // At the first step the rate was set by the start, or a found rate was
    // kept until now: set anew, the first changes nothing.
    if (!ApplyBaudRate(mode == TextMode) || !Probe(mode)) {
        m_host.SetBaudStep(-1);
        AutoBaudTimerTimer();
    }
}

bool CBaudSearch::Probe(uint8_t linkMode)
{
    if (linkMode == BinaryMode) {
        CVorelMessageNew packet(m_host.Pool());
        packet.SendService(CVorelMessageNew::SERVICE_ECHO, VOREL_ANY_RECEIVER, false);
        return true;
    }
    // A mode that is neither binary nor text sends nothing and still counts as probed.
    return linkMode != TextMode || ProbeBootLoader();
}

void CBaudSearch::ProbeNotSent()
{
    // The other rates are tried as unanswered ones; a fixed rate has none
    // left, and probing it again would search for ever.
    if (!AutoBaud())
        m_host.SetBaudStep(-1);
}

// The programming run's step decides the signals: the boot sync toggles RTS and DTR and then sends
// the probe byte from the callback, the reset step only pulses DTR. In other steps false ends the
// search.
bool CBaudSearch::ProbeBootLoader()
{
    SCENARIO_CONTEXT& run = m_host.ProgrammingContext();
    using Step = CLineSignals::Step;
    switch (run.StepCode()) {
    case STEP_BOOT_SYNC:
        m_signals.Start({{Step::Rts, true, BootLineStepMs},
                         {Step::Dtr, true, BootLineStepMs},
                         {Step::Dtr, false, BootLineStepMs},
                         {Step::Rts, false, 0}},
                        [this](bool) { SendBootProbe(); });
        return true;
    case STEP_RESET_AND_WAIT:
        m_signals.Start({{Step::Dtr, true, ResetPulseMs}, {Step::Dtr, false, 0}}, nullptr);
        return true;
    default:
        return false;
    }
}

void CBaudSearch::SendBootProbe()
{
    // The search may have ended (a disconnect) or the run moved on during the holds.
    SCENARIO_CONTEXT& run = m_host.ProgrammingContext();
    if (m_host.LinkMode() != TextMode || run.StepCode() != STEP_BOOT_SYNC)
        return;
    m_host.PrepareATCommand();
    // A failed write resets the device and reconnects in binary mode.
    if (m_host.WriteRaw(QByteArrayLiteral("?"), m_host.CurrentPipe()))
        NotifyProgress(run, PROGRESS_PROTOCOL, QStringLiteral("Baud rate: %1").arg(m_host.Line().baudRate()));
    else
        ResetNavigator();
}

int CBaudSearch::ResetNavigator()
{
    // Read before Disconnect, so that Connect gets the same pipe.
    const uint32_t pipe = m_host.CurrentPipe();
    m_host.Disconnect(false);
    m_host.Connect(pipe, BinaryMode);
    using Step = CLineSignals::Step;
    // Comes after Connect, since the DTR pulse needs the line open again; the first hold lets it
    // settle.
    m_signals.Start({{Step::Hold, false, ResetSettleMs}, {Step::Dtr, true, ResetPulseMs}, {Step::Dtr, false, 0}},
                    nullptr);
    return 0;
}

void CBaudSearch::ResetNavigatorTimerTimer()
{
    // Stopped in its own tick, so each start of the timer sends one reset command.
    m_host.StopResetNavigatorTimer();
    m_host.SendResetCommand(m_host.CurrentPipe());
}

void CBaudSearch::ReconnectCOMTimer()
{
    m_host.StopReconnectTimer();
    // Kept across the disconnect for the reconnection, which is in binary mode whatever the mode
    // was before.
    const uint32_t pipe = m_host.CurrentPipe();
    m_host.Disconnect(true);
    m_host.Connect(pipe, BinaryMode);
}
