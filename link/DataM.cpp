/*
 * Keeps the data module's event queue, navigator sessions and port state, and hands programming
 * and file transfer to an installed engine. An event goes straight to the handlers while nothing
 * is held or queued; otherwise it joins m_posted, and one Qt event has the module drain that queue
 * oldest first. Ending a session takes out what waited for its navigator, puts the next session in
 * place at once and raises an event; delivering that event tells the old session's listeners and
 * then releases it. Line failures, resets, a lost navigator and closing the port all lead to that
 * same end. Construction order matters: the command line names the ini files, and the logs and
 * enumerators read from them.
 */
#include "link/DataM.h"
#include "link/LoadHistory.h"

#include "link/DataLink.h"
#include "link/DataReports.h"
#include "link/VorelReports.h"
#include "platform/IniFile.h"
#include "platform/SerialLine.h"

#include "platform/Clock.h"

#include <QDir>
#include <QFileInfo>
#include <QScopedValueRollback>

#include <algorithm>
#include <cerrno>
#include <cstring>

namespace {

// Set near the end of the constructor, so code called earlier in it still sees null. The
// destructor clears it only while it points to the object being destroyed, so a module created
// later keeps its place.
TData* g_instance = nullptr;

// A relative first argument is resolved against the current directory: "bin/app" started in /opt
// gives /opt/bin/app. An empty list falls back to the running application's path, and to a bare
// name when there is no application object.
QString ProgramPath(const QStringList& commandLine)
{
    if (commandLine.isEmpty())
        return QCoreApplication::instance() ? QCoreApplication::applicationFilePath()
                                            : QStringLiteral("kestrin");
    return QFileInfo(commandLine.first()).absoluteFilePath();
}

} // namespace

TData* TData::Instance()
{
    return g_instance;
}

// m_navigatorSession is declared before m_session, so its initial 1 is already in place when the
// first session object takes its number from it.
TData::TData(const QStringList& commandLine, QObject* parent)
    : QObject(parent), m_port(std::make_unique<kestrin::QtSerialLine>()),
      m_session(std::make_unique<TNavigatorSession>(m_navigatorSession))
{
    CheckErrorsTimer.setInterval(100);
    ResetNavigatorTimer.setInterval(100);
    AutoBaudTimer.setInterval(2000);
    AfterComOpenTimer.setInterval(500);
    ReconnectCOM.setInterval(50);
    ReconnectCOM.setSingleShot(true);
    connect(&CheckErrorsTimer, &QTimer::timeout, this, &TData::CheckErrorsTimerTimer);
    connect(&AfterComOpenTimer, &QTimer::timeout, this, &TData::AfterComOpenTimerTimer);
    connect(m_port.get(), &kestrin::SerialLine::readyRead, this, &TData::PortRxChar);
    connect(m_port.get(), &kestrin::SerialLine::failed, this, &TData::PortFailed);
    InitLink();

    // Assigns only the base part of the module, which makes the parsed flags and file names its
    // own members. It must come before the ini files are created, since their paths are among
    // those members. mid(1) drops the program path and gives an empty list for an empty one.
    static_cast<TDataCommandLine&>(*this) =
        TDataCommandLine::Parse(ProgramPath(commandLine), commandLine.mid(1));

    IniFile = CreateIniFile(IniFileName);
    NamesFile = CreateIniFile(NamesFileName);
    InitEnumerators();
    const QString programFolder = QFileInfo(ProgramPath(commandLine)).absolutePath();
    SystemLogs[0].Init(false, *IniFile, programFolder);
    SystemLogs[1].Init(true, *IniFile, programFolder);
    // These point into the module's own array, navigator log first and bench log second, so they
    // stay valid only as long as the module does.
    m_systemServices.logs = {&SystemLogs[0], &SystemLogs[1]};
    m_systemServices.reportedHeap = &ReportedHeap;
    m_systemServices.enumeratorText = [this](int index, int32_t value) { return GetEnumeratorText(index, value); };
    m_systemServices.raiseEvent = [this](uint8_t code, uint32_t value, bool bench) { RaiseEvent(code, value, bench); };

    ResetReceiveCounters();
    LastParseResult = VOREL_NO_PREFIX;
    GarbageTime = 0;
    CurrentPipe = 0;
    LinkMode = LINK_CLOSED;
    BaudStep = -1;
    LinkReadyTime = 0;
    m_contextEPROM.stage = SCENARIO_STAGE_NONE;
    m_contextFS.progress = nullptr;
    m_contextFS.stage = FILE_STAGE_IDLE;

    AddMessageHandler(TVorelMessageEvent(this, &TData::OnFileSendMessage));
    AddMessageHandler(TVorelMessageEvent(this, &TData::OnProgrammingMessage));
    AddMessageHandler(TVorelMessageEvent(this, &TData::OnTextsChanged));
    DeviceMonitor.raiseEvent = [this](uint8_t code) { RaiseEvent(code, 0, false); };
    DeviceMonitor.sendStateWord = [this] {
        // The monitor may ask for a state word at any moment; without a ready link the request is
        // dropped here, not queued.
        if (IsLinkReady()) {
            CVorelMessageNew parser(CVorelChannelPool::Global());
            parser.SendService(CVorelMessageNew::SERVICE_STATE, VOREL_ANY_RECEIVER, false);
        }
    };
    AddMessageHandler(TVorelMessageEvent(&DeviceMonitor, &CDeviceMonitor::OnMessage));

    ReportedHeap = {0, 0};
    LastOperation = 0;

    // The pools and the instance pointer lead back into this object, so they are set only after
    // its files, logs and handlers are in place. The destructor takes each of them back.
    CVorelChannelPool::Global().SetHost(this);
    CLoadMCUHistoryPoolPool::SetSettings(IniFile.get());
    g_instance = this;
    // A QTimer needs an application's event loop to fire, so without an application object the
    // supervision timer stays off.
    if (QCoreApplication::instance())
        CheckErrorsTimer.start();
}

TData::~TData()
{
    // The module's own handlers leave before the waiting list is settled, so events raised by that
    // no longer reach them. Messages still in m_posted after this are freed with the queue,
    // untold.
    RemoveMessageHandler(TVorelMessageEvent(&DeviceMonitor, &CDeviceMonitor::OnMessage));
    RemoveMessageHandler(TVorelMessageEvent(this, &TData::OnFileSendMessage));
    RemoveMessageHandler(TVorelMessageEvent(this, &TData::OnProgrammingMessage));
    RemoveMessageHandler(TVorelMessageEvent(this, &TData::OnTextsChanged));
    CheckWaitingMessages(WAIT_DESTRUCTION);
    // The history pools were given a pointer to this module's ini file, which is about to be
    // destroyed. It is withdrawn only if it is still ours, since another module may have set its
    // own since then.
    if (CLoadMCUHistoryPoolPool::Settings() == IniFile.get())
        CLoadMCUHistoryPoolPool::SetSettings(nullptr);
    CheckErrorsTimer.stop();
    AfterComOpenTimer.stop();
    AutoBaudTimer.stop();
    CVorelChannelPool& pool = CVorelChannelPool::Global();
    // The same ownership test as for the settings: channels that now belong to another host are
    // left alone.
    if (pool.Host() == this) {
        pool.Clear();
        pool.SetHost(nullptr);
    }
    if (m_port)
        m_port->close();
    if (g_instance == this)
        g_instance = nullptr;
}

std::unique_ptr<kestrin::IniFile> TData::CreateIniFile(const QString& path)
{
    return std::make_unique<kestrin::IniFile>(path);
}

// The limits apply to the default as well as to the stored value. With limits 1 to 10, a stored 50
// comes back as 10 and a default of 0 as 1. Without an ini file the default is used.
int TData::ReadIntSetting(const QString& section, const QString& key, int def, int min, int max) const
{
    const int value = IniFile ? IniFile->ReadInteger(section, key, def) : def;
    if (value < min)
        return min;
    if (value > max)
        return max;
    return value;
}

// ---- enumerators ----

void TData::InitEnumerators()
{
    for (int i = 0; i < ENUMERATOR_COUNT; ++i)
        Enumerators[size_t(i)].LoadFromSection(NamesFile.get(), EnumeratorSection(i));
}

// An index outside the table still gives readable text: value 7 becomes "?7".
QString TData::GetEnumeratorText(int index, int32_t value) const
{
    if (index < 0 || index >= ENUMERATOR_COUNT)
        return QStringLiteral("?%1").arg(value);
    return Enumerators[size_t(index)].NameOf(value);
}

// The change event carries the enumerator's index, not the id, and is raised only after the new
// name was accepted.
bool TData::SetEnumeratorName(int index, int32_t id, const QString& name)
{
    if (index < 0 || index >= ENUMERATOR_COUNT)
        return false;
    if (!Enumerators[size_t(index)].SetName(id, name))
        return false;
    RaiseEvent(EV_ENUMERATOR_CHANGED, uint32_t(index), false);
    return true;
}

// ---- handlers and events ----

void TData::AddMessageHandler(const TVorelMessageEvent& handler)
{
    Handlers.Add(handler);
}

void TData::RemoveMessageHandler(const TVorelMessageEvent& handler)
{
    Handlers.Remove(handler);
}

void TData::DispatchMessage(CVorelMessage* message)
{
    Handlers.Dispatch(message);
}

void TData::RaiseEvent(uint8_t code, uint32_t parameter, bool bench)
{
    RaiseEventOf(code, parameter, bench, m_navigatorSession);
}

// Takes the session as an argument because EndNavigatorSession reports dropped messages after the
// current number has already moved on.
void TData::RaiseEventOf(uint8_t code, uint32_t parameter, bool bench, uint32_t session)
{
    // Raised in a read of the line, or behind messages not yet told: told
    // from the event loop, in order with them.
    if (m_eventHold > 0 || !m_posted.empty()) {
        QueueEvent(code, parameter, bench, session);
        return;
    }
    DispatchEvent(code, parameter, bench, session);
}

void TData::QueueEvent(uint8_t code, uint32_t parameter, bool bench, uint32_t session)
{
    auto event = std::make_unique<CVorelMessage>(code, parameter);
    event->SetBenchFlag(bench);
    event->SetSession(session);
    m_posted.push_back(std::move(event));
    // One Qt event serves the whole queue: five messages queued in a row post it once. Qt takes
    // ownership of the posted event.
    if (!m_postWaiting) {
        m_postWaiting = true;
        QCoreApplication::postEvent(this, new CPostedVorelMessage);
    }
}

// The message lives on the stack here, so a handler must copy what it needs beyond its own return.
void TData::DispatchEvent(uint8_t code, uint32_t parameter, bool bench, uint32_t session)
{
    CVorelMessage event(code, parameter);
    event.SetBenchFlag(bench);
    event.SetSession(session);
    DispatchOne(&event);
}

void TData::DispatchOne(CVorelMessage* message)
{
    if (message->Type() != EV_NAVIGATOR_SESSION_ENDED) {
        DispatchMessage(message);
        return;
    }
    const uint32_t number = message->FirstDword();
    std::unique_ptr<TNavigatorSession> ended;
    // The session leaves the list before anyone is told, so a nested event loop in a handler
    // cannot find and tell it a second time.
    for (auto it = m_endedSessions.begin(); it != m_endedSessions.end(); ++it) {
        if ((*it)->Number() == number) {
            ended = std::move(*it);
            m_endedSessions.erase(it);
            break;
        }
    }
    {
        // When no session has this number, the outer value is kept instead of being overwritten
        // with null. The previous value returns once the handlers are done, also after nested
        // dispatches.
        const QScopedValueRollback telling(m_endTold, ended ? ended.get() : m_endTold);
        if (ended)
            emit ended->ended(number);
        DispatchMessage(message);
    }
    // Its parts go with it; a nested event loop under a handler may still
    // hold a reference, so the object goes from the event loop.
    if (ended)
        ended.release()->deleteLater();
}

TNavigatorSession* TData::EndingSession() const
{
    // The session being told has already left m_endedSessions, so it has to be looked for here
    // first.
    if (m_endTold)
        return m_endTold;
    return m_endedSessions.empty() ? nullptr : m_endedSessions.front().get();
}

void TData::EndNavigatorSession(uint8_t nextNavigator)
{
    // What was sent to this navigator and not taken is not for the next one:
    // its senders hear that it was not acknowledged, stamped with its session.
    // What waited for it and never went is not for the next one either:
    // out of the list first, its senders told once the next session stands,
    // so that what they send again waits for that one.
    const std::vector<SEND_MESSAGE_TASK> unsent = TakeWaitingOfSession(m_navigatorSession);
    CVorelChannelPool& pool = CVorelChannelPool::Global();
    for (size_t i = 0; i < pool.ChannelCount(); ++i)
        if (pool.ChannelAt(i)->Kind() == 1)
            pool.ChannelAt(i)->DropOutcomes();
    // From here on new events carry the next number. If session 5 ends, the counter becomes 6, the
    // dropped messages are reported as session 5, and the end event has 5 as its parameter but is
    // itself stamped with the current session.
    const uint32_t ended = m_navigatorSession++;
    m_session->End();
    // The ended object stays alive here until its end event is dispatched, which may be much later
    // if that event is queued.
    m_endedSessions.push_back(std::move(m_session));
    m_session = std::make_unique<TNavigatorSession>(m_navigatorSession);
    // Without a navigator's address the new session is left for PeerHeard to bind to the first
    // navigator that speaks.
    if (VorelAddressKind(nextNavigator) == 1)
        m_session->SetNavigatorAddress(nextNavigator);
    // The heap its tasks' shares were counted against was this navigator's.
    ReportedHeap[0] = 0;
    // The next navigator's curves start after a mark, and none of this one's
    // tasks counts as running for it.
    CLoadMCUHistoryPoolPool::Get(false).MarkSessionEnd();
    for (const SEND_MESSAGE_TASK& task : unsent) {
        RaiseEventOf(EV_WAITING_DROPPED, WaitingEventParameter(task), false, ended);
        // The event carries only a number packed from the task, so the message can be freed even
        // when the event is still queued. The tasks were taken out of the waiting list, which
        // makes this the place that frees them.
        delete task.message;
    }
    // What the session's navigator said and is not yet told goes first, as
    // the session's own.
    RaiseEvent(EV_NAVIGATOR_SESSION_ENDED, ended, false);
}

// The first navigator heard claims the session. Another one speaking later does not replace it;
// only a new session can have a different address.
void TData::PeerHeard(uint8_t address)
{
    if (VorelAddressKind(address) == 1 && m_session->NavigatorAddress() == 0)
        m_session->SetNavigatorAddress(address);
}

CVorelChannel* TData::NavigatorChannel() const
{
    CVorelChannelPool& pool = CVorelChannelPool::Global();
    // Once the session has an address, another navigator's live channel is no substitute: if its
    // own is missing or silent, the result is null.
    if (const uint8_t own = m_session->NavigatorAddress()) {
        CVorelChannel* channel = pool.GetChannel(own, false);
        return channel && channel->IsAlive() ? channel : nullptr;
    }
    CVorelChannel* latest = nullptr;
    for (size_t i = 0; i < pool.ChannelCount(); ++i) {
        CVorelChannel* c = pool.ChannelAt(i);
        // The signed difference keeps the comparison right when the tick counter wraps: 0x00000010
        // minus 0xFFFFFFF0 is 32, so the first counts as later. This holds for gaps below 2^31
        // ticks. On equal ticks the channel found first stays.
        if (c->Kind() == 1 && c->IsAlive() && (!latest || int32_t(c->LastHeard() - latest->LastHeard()) > 0))
            latest = c;
    }
    return latest;
}


// Queues a copy even when the queue is empty, so handlers run only after the caller has returned
// to the event loop. A message without a session number gets the current one. m_posted has no
// lock, so calls belong on the main thread like the rest of the module.
void TData::PostMessageToMainThread(const CVorelMessage& message)
{
    auto copy = std::make_unique<CVorelMessage>();
    copy->SetBenchFlag(message.BenchFlag() != 0);
    copy->SetType(message.Type());
    copy->Data() = message.Data();
    copy->SetSession(message.Session() ? message.Session() : m_navigatorSession);
    m_posted.push_back(std::move(copy));
    if (!m_postWaiting) {
        m_postWaiting = true;
        QCoreApplication::postEvent(this, new CPostedVorelMessage);
    }
}

bool TData::event(QEvent* e)
{
    if (e->type() == CPostedVorelMessage::EventType()) {
        // Cleared before the queue is drained, so a message queued by a handler posts a new Qt
        // event. If this loop has already taken that message, the later event finds the queue
        // empty and does nothing.
        m_postWaiting = false;
        // Oldest first, each freed once every handler has seen it; a nested
        // event loop in a handler takes the next ones from the same queue.
        while (!m_posted.empty()) {
            const std::unique_ptr<CVorelMessage> message = std::move(m_posted.front());
            // Removed before dispatch, so a nested event loop continues with the next message and
            // not with this one again.
            m_posted.pop_front();
            // What waited behind an end being told came after it (a box's
            // event loop under one of its handlers): not of that end.
            const QScopedValueRollback<TNavigatorSession*> notTelling(m_endTold, nullptr);
            DispatchOne(message.get());
        }
        return true;
    }
    return QObject::event(e);
}

void TData::OnTextsChanged(CVorelMessage* /*message*/)
{
    // The module's dialogs live with the windows, which re-read their own titles.
}

// ---- the line ----

void TData::SetSerialLine(std::unique_ptr<kestrin::SerialLine> line)
{
    // Only the line is exchanged: the link mode, the input buffer and the session stay as they
    // were. The new line must not be null, since other methods use m_port without a test.
    if (m_port)
        m_port->close();
    m_port = std::move(line);
    connect(m_port.get(), &kestrin::SerialLine::readyRead, this, &TData::PortRxChar);
    connect(m_port.get(), &kestrin::SerialLine::failed, this, &TData::PortFailed);
}

void TData::PortFailed()
{
    // The line has closed itself; the reconnection cleans up after it and
    // opens the port again once the device is back.
    ShowStatus(VorelText(433, "Impossible to read data from port:") + QLatin1Char('\n') + m_port->errorString());
    LineFailed();
}

// Repeated failures end the session once: three in a row add three to the count, but only the
// first one, with the link up, moves the session number. The link mode is tested too, because a
// line that failed may already have closed itself.
void TData::LineFailed()
{
    ++m_lineFailures;
    // Whatever is on the line when it works again may be another navigator.
    const bool linkUp = IsPortOpen() || LinkMode != LINK_CLOSED;
    if (linkUp && !m_failureEndedSession) {
        EndNavigatorSession();
        m_failureEndedSession = true;
    }
    // Starting a running timer restarts it, so the reconnection comes 50 ms after the last
    // failure, not after the first.
    ReconnectCOM.start();
}

void TData::NavigatorWasReset()
{
    ++NavigatorResets;
    // The navigator starts again from nothing: the numbers it uses next say
    // nothing about what it said before.
    CVorelChannelPool& pool = CVorelChannelPool::Global();
    for (size_t i = 0; i < pool.ChannelCount(); ++i)
        if (pool.ChannelAt(i)->Kind() == 1)
            pool.ChannelAt(i)->ForgetPeerSession();
    EndNavigatorSession();
}

void TData::PeerLost(uint8_t address)
{
    // Only the session's own navigator's silence ends it: another that fell
    // silent (the one whose place a navigator took) was not spoken to.
    if (VorelAddressKind(address) == 1 && address == m_session->NavigatorAddress())
        EndNavigatorSession();
}

bool TData::IsPortOpen() const
{
    return m_port && m_port->isOpen();
}

// A failed open returns before any state is changed. After a successful one the link counts as
// ready at once in binary mode, with no baud-rate search.
bool TData::OpenPortForTest(const QString& portName, qint32 baudRate)
{
    if (!m_port->open(portName, baudRate))
        return false;
    LastPortName = portName;
    m_lastBaudRate = baudRate;
    // Bytes left from an earlier port would be read as the start of the new stream. The waiting
    // mark describes a packet at the front of this buffer, so the two are cleared together.
    InputBuffer.clear();
    m_headWaiting = false;
    ResetReceiveCounters();
    LinkMode = LINK_BINARY;
    LinkReadyTime = kestrin::Clock::current().tickCount();
    RaiseEvent(EV_PORT_OPENED, 0, false);
    return true;
}

// The mode is closed before the waiting list is served, so whatever that triggers sees a closed
// link. The list is served while the old session is still current; the closing event comes after
// the session's end and carries the next number.
void TData::ClosePortForTest()
{
    m_port->close();
    LinkMode = LINK_CLOSED;
    CheckWaitingMessages(WAIT_DISCONNECT);
    EndNavigatorSession();
    RaiseEvent(EV_PORT_CLOSED, 0, false);
}

void TData::ShowStatus(const QString& text) const
{
    DataStatusText(text);
}

// ---- programming and file transfer ----

bool TData::ReceiveATCommand(const QByteArray& line)
{
    return m_engine ? m_engine->ReceiveATCommand(*this, line) : false;
}

void TData::PrepareATCommand()
{
    if (m_engine)
        m_engine->PrepareATCommand(*this);
}

void TData::StopProgramming(const QString& reason, int code)
{
    if (m_engine) {
        m_engine->StopProgramming(*this, reason, code);
        return;
    }
    // Both are read before the stages are cleared, because the notices below go only to what was
    // running.
    const bool run = m_contextEPROM.IsActive();
    const bool transfer = m_contextFS.IsActive();
    m_contextEPROM.stage = SCENARIO_STAGE_NONE;
    m_contextEPROM.responseTimeout = 0;
    m_contextFS.stage = FILE_STAGE_IDLE;
    m_contextFS.replyTimeout = 0;
    m_contextFS.EndSubject();
    // Progress is told last, with both contexts already cleared, so a callback that looks at them
    // or starts something new finds no remains of the stopped work.
    if (run)
        NotifyProgress(m_contextEPROM, code, reason);
    if (transfer)
        NotifyProgress(m_contextFS, code, reason);
}

// Going through the queue puts the step behind messages already received and keeps one step from
// running inside another.
void TData::PostProgrammingStep()
{
    PostMessageToMainThread(CVorelMessage(EV_PROGRAMMING_NEXT_STEP, nullptr, 0));
}

// Removes only steps still in the queue; one already being dispatched has left it and runs on.
// Other messages keep their order.
void TData::DropPostedProgrammingSteps()
{
    m_posted.erase(std::remove_if(m_posted.begin(), m_posted.end(),
                                  [](const std::unique_ptr<CVorelMessage>& m) {
                                      return m->Type() == EV_PROGRAMMING_NEXT_STEP;
                                  }),
                   m_posted.end());
}

void TData::NextProgrammingStep()
{
    if (m_engine)
        m_engine->NextProgrammingStep(*this);
}

bool TData::FinishResourcesStep(bool sent)
{
    if (m_engine)
        return m_engine->FinishResourcesStep(*this, sent);
    // Without an engine the outcome is recorded as 2 for sent and 1 for not sent, and the next
    // step is posted in both cases.
    m_contextEPROM.resourcesLoaded = sent ? 2 : 1;
    PostProgrammingStep();
    return true;
}

// A programming run goes before a file transfer: when both are active, the programming text is
// given as the reason. The result is 0 even when nothing was active.
int TData::CancelOperation()
{
    if (IsProgrammingActive())
        StopProgramming(VorelText(492, "Programming was canceled by user"), PROGRESS_CANCELLED);
    else if (IsFileSendActive())
        StopProgramming(VorelText(509, "Data send was canceled by user"), PROGRESS_CANCELLED);
    return 0;
}

bool TData::BeginEndFileSend()
{
    return m_engine && m_engine->BeginEndFileSend(*this);
}

bool TData::SendNextFileBlock()
{
    return m_engine && m_engine->SendNextFileBlock(*this);
}

// Registered in the constructor whether or not an engine exists, so one installed later hears
// messages without further setup. Until then they are ignored here.
void TData::OnFileSendMessage(CVorelMessage* message)
{
    if (m_engine)
        m_engine->OnFileSendMessage(*this, message);
}

void TData::OnProgrammingMessage(CVorelMessage* message)
{
    if (m_engine)
        m_engine->OnProgrammingMessage(*this, message);
}

// A false result does not say whether progress was called: a transfer already running is refused
// silently, while a missing engine is first reported through the callback.
bool TData::SendFileToNavigator(const QString& deviceNames, const QString& pcNames, uint32_t flags,
                                PROGRESS_CALLBACK progress, uint32_t pipe,
                                const QByteArray& resourceHeader)
{
    if (IsFileSendActive())
        return false;
    if (!m_engine) {
        if (progress)
            progress(PROGRESS_PROTOCOL, VorelText(432, "Navigator not respond. My be, connection was broken"));
        return false;
    }
    return m_engine->SendFileToNavigator(*this, deviceNames, pcNames, flags, std::move(progress), pipe,
                                         resourceHeader);
}

// ---- services ----

bool TData::IsBenchConnected(bool aliveRequired) const
{
    CVorelChannel* bench = CVorelChannelPool::Global().GetChannel(VOREL_OLD_BENCH, false);
    // With aliveRequired false, a bench whose channel exists but has fallen silent still counts as
    // connected.
    return bench && (!aliveRequired || bench->IsAlive());
}

bool TData::IsNavigatorConnected() const
{
    return NavigatorChannel() != nullptr;
}

uint8_t TData::GetNavigatorAddress() const
{
    CVorelChannel* nav = NavigatorChannel();
    // Only the low six bits are returned, so 0x45 gives 5. Zero stands for no live navigator,
    // which a caller cannot tell from an address whose low bits are all zero.
    return nav ? uint8_t(nav->Address() & 0x3F) : 0;
}

QString TData::GetDeviceTypeName(int type) const
{
    const QString navigator = VorelText(110, "Navigator");
    // Tested before the key is built, since masking would turn -1 into the ordinary key #FF.
    if (type == -1)
        return QStringLiteral("%1 XX").arg(navigator);
    // The key is two upper-case hex digits while the fallback text is decimal: type 10 looks up
    // #0A and, if that is not listed, becomes the navigator word followed by 10; type 5 becomes
    // 05.
    const QString key = QStringLiteral("#%1").arg(uint(type) & 0xFF, 2, 16, QLatin1Char('0')).toUpper();
    if (IniFile && IniFile->ValueExists(QStringLiteral("DEVICE_TYPES"), key))
        return IniFile->ReadString(QStringLiteral("DEVICE_TYPES"), key, QString());
    return QStringLiteral("%1 %2").arg(navigator).arg(type, 2, 10, QLatin1Char('0'));
}

QString TData::GetDeviceTypeText() const
{
    return GetDeviceTypeName(GetNavigatorAddress());
}

// Bit 2 asks before creating and bit 1 suppresses the error box. With flags 0 the folder is
// created unasked and a failure is shown; with 3 the user is asked and a failure is only returned.
// A refusal returns false without an error box. Missing parent folders are created too.
bool TData::EnsureFolderExists(const QString& path, uint32_t flags)
{
    if (QFileInfo(path).isDir())
        return true;
    if (flags & 2) {
        const int answer = DataMessageBox(VorelText(19, "Folder '%s' not exists. Create?").replace(QLatin1String("%s"), path),
                                          VorelText(3, "Confirmation"), BOX_FLAG_YES_NO | BOX_FLAG_QUESTION);
        if (answer != BOX_YES)
            return false;
    }
    if (QDir().mkpath(path))
        return true;
    if (!(flags & 1))
        DataMessageBox(VorelText(20, "Impossible to create folder '%s'").replace(QLatin1String("%s"), path)
                           + QLatin1Char('\n') + QString::fromLocal8Bit(strerror(errno)),
                       VorelText(6, "Error"), BOX_FLAG_ERROR);
    return false;
}
