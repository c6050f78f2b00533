#include "link/DataLink.h"

#include "link/DataM.h"
#include "platform/Clock.h"
#include "platform/IniFile.h"
#include "platform/SerialLine.h"
#include "platform/UsbSerialFinder.h"

// ---- the data module's side ----

uint32_t TDataLinkHost::CurrentPipe() const { return m_data.CurrentPipe; }
void TDataLinkHost::ShowStatus(const QString& text) { m_data.ShowStatus(text); }
void TDataLinkHost::RaiseEvent(uint8_t code, uint32_t parameter, bool bench) { m_data.RaiseEvent(code, parameter, bench); }
kestrin::CustomIniFile* TDataLinkHost::SearchSettings() { return m_data.Settings(); }
void TDataLinkHost::DisconnectPort(bool keepPortName) { m_data.Disconnect(keepPortName); }
QString TDataLinkHost::LastPortName() const { return m_data.LastPortName; }
void TDataLinkHost::SetCurrentPipe(uint32_t pipe) { m_data.CurrentPipe = pipe; }
// The main window marks the user's request to open the port as running.
bool TDataLinkHost::UserAsksForPort() const { return m_data.GetOperationState(OP_OPEN_COM) == OP_ACTION_START; }

bool TDataLinkHost::OpenNamedPort(const QString& portName, QString& error)
{
    kestrin::SerialLine& port = m_data.Port();
    if (port.isOpen() && port.portName() == portName)
        return true;
    // The port keeps the rate last set on it, as a reopened port would.
    if (!port.open(portName, m_data.m_lastBaudRate ? m_data.m_lastBaudRate : 9600)) {
        error = port.errorString();
        return false;
    }
    // A line that fails closes itself before anyone can ask its name: the
    // reconnection must reopen this cable, not ask which one.
    m_data.LastPortName = portName;
    return true;
}

kestrin::SerialLine& TDataLinkHost::Line() { return m_data.Port(); }
CVorelChannelPool& TDataLinkHost::Pool() { return CVorelChannelPool::Global(); }
int32_t TDataLinkHost::BaudStep() const { return m_data.BaudStep; }
void TDataLinkHost::SetBaudStep(int32_t step) { m_data.BaudStep = step; }
uint8_t TDataLinkHost::LinkMode() const { return m_data.LinkMode; }
void TDataLinkHost::SetLinkMode(uint8_t mode) { m_data.LinkMode = mode; }

void TDataLinkHost::ResetReceiveState()
{
    m_data.InputBuffer.clear();
    m_data.m_headWaiting = false;
    m_data.GarbageBytes.clear();
    m_data.GarbageTime = 0;
    m_data.ResetReceiveCounters();
    m_data.LastParseResult = VOREL_NO_PREFIX;
}

void TDataLinkHost::StartAutoBaudTimer() { m_data.AutoBaudTimer.start(); }
void TDataLinkHost::StopAutoBaudTimer() { m_data.AutoBaudTimer.stop(); }
void TDataLinkHost::StopResetNavigatorTimer() { m_data.ResetNavigatorTimer.stop(); }
void TDataLinkHost::StopReconnectTimer() { m_data.ReconnectCOM.stop(); }
void TDataLinkHost::CheckWaitingMessages(int reason) { m_data.CheckWaitingMessages(reason); }
bool TDataLinkHost::WriteRaw(const QByteArray& bytes, uint32_t pipe) { return m_data.WriteRaw(bytes, pipe); }
void TDataLinkHost::Disconnect(bool keepPortName) { m_data.Disconnect(keepPortName); }
bool TDataLinkHost::Connect(uint32_t pipe, uint8_t linkMode) { return m_data.Connect(pipe, linkMode); }
bool TDataLinkHost::SendResetCommand(uint32_t pipe) { return m_data.SendResetCommand(pipe); }
SCENARIO_CONTEXT& TDataLinkHost::ProgrammingContext() { return m_data.m_contextEPROM; }
void TDataLinkHost::PrepareATCommand() { m_data.PrepareATCommand(); }
void TDataLinkHost::StopProgramming(const QString& reason, int code) { m_data.StopProgramming(reason, code); }

// ---- TData: port opening and link start ----

void TData::InitLink()
{
    m_finder = std::make_unique<kestrin::UsbSerialFinder>();
    m_linkHost = std::make_unique<TDataLinkHost>(*this);
    m_portSearch = std::make_unique<CPortSearch>(*m_linkHost, *m_finder);
    m_baudSearch = std::make_unique<CBaudSearch>(*m_linkHost);
    // Bytes that came during a sequence are read once it is over.
    m_baudSearch->Signals().SetIdleHandler([this] {
        if (IsPortOpen() && m_port->bytesAvailable() > 0)
            PortRxChar();
    });
    connect(&AutoBaudTimer, &QTimer::timeout, this, &TData::AutoBaudTimerTimer);
    connect(&ResetNavigatorTimer, &QTimer::timeout, this, &TData::ResetNavigatorTimerTimer);
    connect(&ReconnectCOM, &QTimer::timeout, this, &TData::ReconnectCOMTimer);
}

void TData::SetPortChooser(IPortChooser* chooser) { m_portSearch->SetChooser(chooser); }

void TData::SetCableFinder(std::unique_ptr<kestrin::UsbSerialFinder> finder)
{
    m_finder = std::move(finder);
    m_portSearch->SetFinder(*m_finder);
}

void TData::SetLinkWaitFunction(std::function<void(uint32_t)> wait) { m_baudSearch->SetWaitFunction(std::move(wait)); }
void TData::LinkWait(uint32_t ms) { m_baudSearch->Wait(ms); }
CLineSignals& TData::LineSignals() { return m_baudSearch->Signals(); }

bool TData::Connect(uint32_t pipe, uint8_t linkMode)
{
    try {
        if (!SelectPort(pipe) || !StartLink(linkMode))
            return false;
    } catch (...) {
        return false;
    }
    if (linkMode == LINK_BINARY)
        LinkReadyTime = kestrin::Clock::current().tickCount();
    RaiseEvent(EV_PORT_OPENED, 0, false);
    return true;
}

bool TData::SelectPort(uint32_t pipe) { return m_portSearch->SelectPort(pipe); }
bool TData::DetectCablePort(uint32_t pipe) { return m_portSearch->DetectCablePort(pipe); }

void TData::Disconnect(bool keepPortName)
{
    // A line that failed has closed itself but the link is still up: what
    // waited for it ends here, or it would go to whichever navigator comes next.
    const bool linkUp = IsPortOpen() || LinkMode != LINK_CLOSED || AutoBaudTimer.isActive();
    AutoBaudTimer.stop();
    ResetNavigatorTimer.stop();
    ResetKeepsRate = false;
    AfterComOpenTimer.stop();
    if (IsPortOpen() && keepPortName)
        LastPortName = m_port->portName();
    if (linkUp)
        CheckWaitingMessages(WAIT_DISCONNECT);
    if (!keepPortName) {
        LastPortName.clear();
        m_baudSearch->ForgetRateHeard();
    }
    m_port->close();

    FlushGarbage();
    m_headWaiting = false;
    if (!InputBuffer.isEmpty()) {
        // What was left unparsed counts as one packet too short.
        AddGarbage(InputBuffer.constData(), InputBuffer.size());
        SkippedBytes += uint32_t(InputBuffer.size());
        ++ShortErrors;
        InputBuffer.clear();
        LastParseResult = VOREL_SHORT;
        FlushGarbage();
    }
    LastParseResult = VOREL_NO_PREFIX;
    // Closed before anyone hears of it: a window's handler (or a box's event
    // loop) may open the port again, and that link is the one that stands.
    CurrentPipe = 0;
    LinkMode = LINK_CLOSED;
    // Searches disconnect before they look: with nothing open the windows
    // must not hear of a closed port at every retry.
    if (linkUp) {
        if (!m_failureEndedSession)
            EndNavigatorSession();
        RaiseEvent(EV_PORT_CLOSED, 0, false);
    }
    m_failureEndedSession = false;
}

bool TData::ApplyBaudRate(bool textMode)
{
    const bool applied = m_baudSearch->ApplyBaudRate(textMode);
    if (IsPortOpen())
        m_lastBaudRate = m_port->baudRate();
    return applied;
}

bool TData::StartLink(uint8_t linkMode)
{
    const bool started = m_baudSearch->StartLink(linkMode);
    if (IsPortOpen())
        m_lastBaudRate = m_port->baudRate();
    return started;
}

void TData::AutoBaudTimerTimer()
{
    // The search goes on once the line signals are through.
    if (LineSignals().Running())
        return;
    m_baudSearch->AutoBaudTimerTimer();
    if (IsPortOpen())
        m_lastBaudRate = m_port->baudRate();
}

int TData::ResetNavigator() { return m_baudSearch->ResetNavigator(); }
void TData::ResetNavigatorTimerTimer() { m_baudSearch->ResetNavigatorTimerTimer(); }
void TData::ReconnectCOMTimer() { m_baudSearch->ReconnectCOMTimer(); }
