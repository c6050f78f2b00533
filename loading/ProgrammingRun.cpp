#include "loading/ProgrammingRun.h"

#include "library/Conversions.h"
#include "library/MessagesSystem.h"
#include "library/Textsu.h"
#include "link/DataM.h"
#include "link/DataReports.h"
#include "link/LineSignals.h"
#include "loading/BootDialogue.h"
#include "loading/FileTransfer.h"
#include "loading/FirmwareImage.h"
#include "platform/Clock.h"
#include "platform/IniFile.h"
#include "platform/SerialLine.h"

using kestrin::CutToken;
using kestrin::ReportInternalError;
using kestrin::Texts;

namespace {

constexpr const char* Section = "MAIN_PARAMS";
// Line-signal waits that put the microcontroller into its ISP boot loader.
constexpr uint32_t IspEntryStepMs = 1000;
constexpr uint32_t RestartPulseMs = 500;
// A navigator still initialising says so at most this often.
constexpr uint32_t InitialisingReportMs = 30000;
constexpr uint32_t OuterFlashLimit = 0x7DFFF;

uint32_t Now() { return kestrin::Clock::current().tickCount(); }

QString Text(short number) { return Texts.Text(number); }

void Notify(SCENARIO_CONTEXT& run, int code, const QString& text = QString()) { NotifyProgress(run, code, text); }

// The navigator restarts (or asks for a reboot) after every try.
QString RestartsText()
{
    return QStringLiteral("Navigator restarts again and again. Programming process stopped");
}

bool IsPageStage(uint32_t stage) { return stage == 3 || stage == 5 || stage == 8 || stage == 9; }

bool IsPackage(const QString& fileName)
{
    return fileName.endsWith(QLatin1String(".zip"), Qt::CaseInsensitive)
        || fileName.endsWith(QLatin1String(".vzq"), Qt::CaseInsensitive);
}

// A start refusal: a box while the user's programming operation runs, else the status line.
void ShowStartError(TData& data, const QString& text)
{
    if (data.GetOperationState(OP_NAV_PROGRAM) == 1)
        DataMessageBox(text, Text(6), BOX_FLAG_ERROR);
    else
        DataStatusText(text);
}

} // namespace

int RunIntSetting(TData& data, const char* key, int def, int min, int max)
{
    return data.ReadIntSetting(QLatin1String(Section), QLatin1String(key), def, min, max);
}

bool RunBoolSetting(TData& data, const char* key, bool def)
{
    return data.Settings() ? data.Settings()->ReadBool(QLatin1String(Section), QLatin1String(key), def) : def;
}

CProgrammingRun::CProgrammingRun(CFileTransfer& transfer)
    : m_transfer(transfer), m_dialogue(std::make_unique<CBootDialogue>(*this))
{
}

CProgrammingRun::~CProgrammingRun() = default;

SectorRun CProgrammingRun::EraseRange(const SCENARIO_CONTEXT& run) const
{
    const std::vector<SectorRun> runs = InnerModuleSectors(run);
    return m_eraseRun < runs.size() ? runs[m_eraseRun] : SectorRun{FirstSectorBehindInnerImage(run), 27};
}

uint32_t CProgrammingRun::ResetTimeout(TData& data)
{
    return uint32_t(RunIntSetting(data, "ResetTimeout", 40000, 8000, 2400000));
}

void CProgrammingRun::ArmReset(TData& data) { data.ResetNavigatorTimer.start(); }

void CProgrammingRun::StartNavigatorWait(TData& data, uint32_t timeoutMs)
{
    SCENARIO_CONTEXT& run = data.m_contextEPROM;
    run.responseTimeout = timeoutMs;
    run.lastCommandTime = Now();
    m_longWaits = 0;
}

QString CProgrammingRun::WaitText(uint32_t timeoutMs) { return Texts.Format(451, timeoutMs / 1000); }

QString CProgrammingRun::NavigatorLostText()
{
    return QStringLiteral("Connection with Navigator lost: the line failed or another navigator may be on it. "
                          "Programming process stopped");
}

// ---- start ----

bool CProgrammingRun::StartProgramming(TData& data, const QString& fileName, PROGRESS_CALLBACK callback, uint32_t pipe)
{
    SCENARIO_CONTEXT& run = data.m_contextEPROM;
    if (data.IsProgrammingActive())
        return false;
    if (pipe == 0)
        pipe = data.CurrentPipe;
    if (fileName.isEmpty()) {
        ShowStartError(data, Text(486));
        return false;
    }
    if (!run.PrepareBuffer(fileName, nullptr, nullptr)) {
        ShowStartError(data, Texts.Format(487, fileName));
        return false;
    }
    if (!data.Port().isOpen()) {
        data.DetectCablePort(pipe);
        if (!data.Port().isOpen())
            return false;
    }
    if (data.IsFileSendActive()) {
        // The navigator is held in its boot loaders from now on: a transfer
        // still running (a tree fetch, say) could never end by its replies.
        m_transfer.Stop(data, ManualOperationText(OP_NAV_PROGRAM), PROGRESS_ERROR);
        // The run resets the navigator itself.
        data.ResetNavigatorTimer.stop();
    }
    // What was learned of the navigator before belongs to no navigator the
    // run leaves on the line.
    data.EndNavigatorSession();
    m_session = data.NavigatorSession();
    m_resetsSeen = data.NavigatorResets;
    m_pulseRate = 0;
    m_heardSinceReset = false;
    m_restartOwed = false;
    run.Reset();
    m_dialogue->Begin();
    m_restarts = 0;
    m_reboots = 0;
    m_eraseRun = 0;
    run.progress = std::move(callback);
    run.maxTries = uint32_t(RunIntSetting(data, "MaxTriesCount", 5, 3, 15));
    run.tries = run.maxTries - 1;
    m_respondTimeout = uint32_t(RunIntSetting(data, "RespondTimeout", 4000, 1000, 20000));
    run.responseTimeout = m_respondTimeout;
    run.pipe = pipe;
    run.fileName = fileName;
    run.checkAfterWriting = RunBoolSetting(data, "CheckAfterWriting", true);
    run.useEcho = RunBoolSetting(data, "ProgrammingUsesEcho", false);
    const QString settingsLine = Texts.Format(489, int(m_respondTimeout), Text(run.checkAfterWriting ? 490 : 491),
                                              Text(run.useEcho ? 490 : 491));

    // Reported at once: the window is up while the line signals run.
    Notify(run, PROGRESS_START, fileName);
    Notify(run, PROGRESS_PROTOCOL, settingsLine);
    if (run.mainImage.HoldsData()) {
        // The microcontroller is put into its ISP boot loader: RTS first,
        // which leaves the navigator in its own code.
        using Step = CLineSignals::Step;
        TData* owner = &data;
        m_lineTicket = data.LineSignals().NextTicket();
        data.LineSignals().Start({{Step::Rts, true, IspEntryStepMs}}, [this, owner](bool) { ResetIntoIsp(*owner); });
        return true;
    }
    // Only chained blocks: the navigator's own boot loader writes them.
    Notify(run, PROGRESS_PROTOCOL, Text(488));
    run.stage = 6;
    EnterExternalBootStage(data);
    return true;
}

void CProgrammingRun::ResetIntoIsp(TData& data)
{
    // What the navigator said while RTS was up is read in the binary link
    // before the reset. A start message there is a navigator that started
    // after the run began (another one, or this one on its own): not the
    // one the run was asked for, and it is not put into its ISP.
    data.PortRxChar();
    if (!data.m_contextEPROM.IsActive())
        return;
    using Step = CLineSignals::Step;
    if (data.NavigatorSession() != m_session) {
        data.LineSignals().Start({{Step::Rts, false, 0}}, nullptr);
        LoseNavigator(data);
        return;
    }
    // From the reset on the line is the ISP's: what the windows make of the
    // messages just read goes to no boot loader.
    data.LinkMode = LINK_TEXT;
    TData* owner = &data;
    m_lineTicket = data.LineSignals().NextTicket();
    data.LineSignals().Start({{Step::Dtr, true, IspEntryStepMs}, {Step::Dtr, false, IspEntryStepMs}, {Step::Rts, false, 0}},
                             [this, owner](bool) { GreetIsp(*owner); });
}

// The ISP boot loader is asked for its baud rate.
void CProgrammingRun::GreetIsp(TData& data)
{
    SCENARIO_CONTEXT& run = data.m_contextEPROM;
    if (!data.StartLink(LINK_TEXT)) {
        ResetAfterFailedStart(data);
        return;
    }
    m_dialogue->PrepareATCommand(data);
    if (!data.WriteRaw(QByteArrayLiteral("?"), run.pipe)) {
        ResetAfterFailedStart(data);
        return;
    }
    Notify(run, PROGRESS_SECTION_START, ProgrammingSectionText(run));
    run.lastCommandTime = Now();
}

// The supervision ends the armed record with 432; without a port there is
// none, and the run would stay active for good.
void CProgrammingRun::ResetAfterFailedStart(TData& data)
{
    m_ownLinkChange = true;
    data.ResetNavigator();
    m_ownLinkChange = false;
    if (!data.Port().isOpen())
        data.StopProgramming(Text(432), PROGRESS_ERROR);
}

void CProgrammingRun::EnterExternalBootStage(TData& data)
{
    SCENARIO_CONTEXT& run = data.m_contextEPROM;
    Notify(run, PROGRESS_SECTION_START, ProgrammingSectionText(run));
    StartNavigatorWait(data, ResetTimeout(data));
    run.tries = run.maxTries - 1;
    ArmReset(data);
    Notify(run, PROGRESS_PROTOCOL, WaitText(run.responseTimeout));
}

// ---- advancing ----

void CProgrammingRun::NextProgrammingStep(TData& data)
{
    SCENARIO_CONTEXT& run = data.m_contextEPROM;
    if (run.stage > 12 || m_dialogue->Resynchronising())
        return;
    if (m_dialogue->TakeBlockEndChecked()) {
        BlockEnd(data);
        return;
    }
    if (m_dialogue->RereadDoubtedPage(data))
        return;
    run.phase = 0;
    // A prepare or unlock sent again by a repeat hands its count on to the
    // command it was repeated for, so a command refused every time still
    // runs out of tries.
    const uint8_t finished = run.StepCode();
    if (finished != 4 && finished != 5 && finished != 7)
        run.tries = 0;
    if (run.stage == 7 && finished == 8 && m_eraseRun + 1 < InnerModuleSectors(run).size()) {
        // The next run of module sectors; those between keep what they hold.
        ++m_eraseRun;
        run.step = 0;
        ExecuteStep(data, run.StepCode());
        return;
    }
    ++run.step;
    uint8_t code = run.StepCode();
    if (run.stage == SCENARIO_STAGE_EXTRA_WRITE && code == 7 && run.current && run.current->address > OuterFlashLimit) {
        // The outer flash needs no prepare.
        data.PostProgrammingStep();
        return;
    }
    if (code == 27 && run.current && run.current->address != EPROM_BUFFER::UnknownAddress) {
        // The outer flash is formatted only for a block of unknown address.
        ++run.step;
        code = run.StepCode();
    }
    if (run.step < SCENARIO_CONTEXT::StepsPerStage && code != 0) {
        ExecuteStep(data, code);
        return;
    }
    run.step = 0;
    if (IsPageStage(run.stage) && run.current) {
        ++run.blockIndex;
        Notify(run, run.GetProgressPercent());
        if (uint64_t(run.GetPageSize()) * run.blockIndex < run.current->end) {
            ExecuteStep(data, run.StepCode());
            return;
        }
        if (m_dialogue->CheckInStepBeforeBlockEnd(data))
            return;
    }
    BlockEnd(data);
}

// The block's pages are done: the next block of the stage, or the stage ends.
void CProgrammingRun::BlockEnd(TData& data)
{
    SCENARIO_CONTEXT& run = data.m_contextEPROM;
    if (IsPageStage(run.stage) && run.current && run.NextBuffer()) {
        if (run.current->address == EPROM_BUFFER::UnknownAddress) {
            data.StopProgramming(Text(447), PROGRESS_ERROR);
            return;
        }
        ExecuteStep(data, run.StepCode());
        return;
    }
    if (StageEnd(data))
        ExecuteStep(data, run.StepCode());
}

// The stage ends: the next stage that has work, its section start and its
// entry actions. False when nothing is to be executed now.
bool CProgrammingRun::StageEnd(TData& data)
{
    SCENARIO_CONTEXT& run = data.m_contextEPROM;
    Notify(run, PROGRESS_SECTION_DONE);
    ++run.stage;
    m_eraseRun = 0;
    const uint32_t start = run.current ? run.current->start : 0;
    if (start == 0 && run.stage == 1)
        run.stage = 2;
    // Stage 4 reads back page 0 whenever the image writes into it.
    if (start >= CBootDialogue::IspPage && run.stage == 4)
        run.stage = 5;
    while ((run.stage == 4 || run.stage == 5 || run.stage == 9) && !run.checkAfterWriting) {
        if (run.stage != 4)
            Notify(run, PROGRESS_PROTOCOL, Text(448));
        ++run.stage;
    }
    while (run.stage >= 6 && run.stage <= 9 && !run.mainImage.next)
        ++run.stage;
    if (run.resourcesLoaded && run.stage == SCENARIO_STAGE_RESOURCES_CHECK) {
        run.stage = 12;
        Notify(run, PROGRESS_PROTOCOL, Text(510));
    }

    if (run.current && run.stage < 11) {
        QString caption = ProgrammingSectionText(run);
        if (run.stage == 3 || run.stage == 4 || IsPageStage(run.stage))
            caption = QString::asprintf("%s (size: %u, offset: 0x%X)", qUtf8Printable(caption),
                                        run.current->end - run.current->start, run.current->address);
        Notify(run, PROGRESS_SECTION_START, caption);
    }
    if (run.current)
        run.blockIndex = run.current->start / uint32_t(run.GetPageSize());

    if (run.stage == 5 && run.blockIndex == 0)
        run.blockIndex = 1;
    if (IsPageStage(run.stage))
        Notify(run, 0);
    if (run.stage == 12) {
        bool passOver = data.EditParamsTree;
        if (!passOver) {
            Notify(run, PROGRESS_PROTOCOL, QString());
            const int found = run.ExtractParametersFiles();
            if (found == 0) {
                Notify(run, PROGRESS_PROTOCOL, Text(450));
                passOver = true;
            } else {
                Notify(run, PROGRESS_PROTOCOL, Texts.Format(449, found));
            }
        }
        if (passOver) {
            run.step = SCENARIO_CONTEXT::StepsPerStage;
            data.PostProgrammingStep();
            return false;
        }
    }
    if (run.stage >= SCENARIO_STAGE_NONE) {
        Complete(data);
        return false;
    }
    return true;
}

void CProgrammingRun::ExecuteStep(TData& data, uint8_t code)
{
    SCENARIO_CONTEXT& run = data.m_contextEPROM;
    run.responseTimeout = m_respondTimeout;
    switch (code) {
    case STEP_RESET_AND_WAIT:
        StartNavigatorWait(data, ResetTimeout(data));
        run.tries = run.maxTries - 1;
        ArmReset(data);
        Notify(run, PROGRESS_PROTOCOL, WaitText(run.responseTimeout));
        return;
    case 17: {
        if (!IsPackage(run.fileName)) {
            Complete(data);
            return;
        }
        Notify(run, PROGRESS_SECTION_START, ProgrammingSectionText(run));
        if (!PackageHoldsResources(run.fileName)) {
            // Nothing to compare or send: said once, not as a failure.
            Notify(run, PROGRESS_PROTOCOL, Text(872));
            run.resourcesLoaded = 1;
            data.PostProgrammingStep();
            return;
        }
        CVorelMessageOutcome request(26, nullptr, 0);
        if (data.SendVorelMessage(request, run.pipe, SEND_QUIET) != SEND_SENT) {
            data.StopProgramming(Text(431), PROGRESS_ERROR);
            return;
        }
        run.responseTimeout = uint32_t(RunIntSetting(data, "TFT_RespondTimeout", 4000, 1000, 20000));
        run.lastCommandTime = Now();
        run.tries = 0;
        return;
    }
    case 19:
    case 20: {
        const QString& files = code == 19 ? run.paramsFiles : run.confFiles;
        if (files.isEmpty()) {
            data.PostProgrammingStep();
            return;
        }
        run.stopIf = 1;
        // A navigator that reports its state only when it starts never
        // announces the tree's start: the wait ends, the local tree is used.
        ArmNavigatorWait(data);
        TData* owner = &data;
        PROGRESS_CALLBACK callback = [this, owner, number = m_runNumber](int progress, const QString& text) {
            if (number == m_runNumber)
                OnTreeRequestProgress(*owner, progress, text);
        };
        if (m_sets)
            m_sets->RequestTreeFromDevice(code == 19 ? 0 : 1, std::move(callback));
        else
            callback(PROGRESS_ERROR, QString());
        return;
    }
    case 7:
    case 8:
        if (run.stage == 7) {
            // Only inner sectors that the chained blocks write again are
            // erased: outer modules alone leave the application in place.
            if (InnerModuleSectors(run).empty()) {
                data.PostProgrammingStep();
                return;
            }
        }
        break;
    case 21:
        if (run.useEcho) {
            data.PostProgrammingStep();
            return;
        }
        break;
    case 25:
        if (!run.useEcho) {
            data.PostProgrammingStep();
            return;
        }
        break;
    default:
        break;
    }
    m_dialogue->PrepareATCommand(data);
    if (!data.WriteRaw(QByteArray(CBootDialogue::Line(run, 0)) + "\r\n", run.pipe))
        data.StopProgramming(Text(431), PROGRESS_ERROR);
}

void CProgrammingRun::RestartExternalBootLoader(TData& data, const QByteArray& reply)
{
    StartExternalBootLoaderOver(data, QString::fromLatin1(reply), reply == "Hello" ? RestartsText() : BootErrorText(reply));
}

void CProgrammingRun::StartExternalBootLoaderOver(TData& data, const QString& why, const QString& stopText)
{
    SCENARIO_CONTEXT& run = data.m_contextEPROM;
    // A navigator that never settles must not loop the run for good.
    if (++m_restarts > run.maxTries) {
        data.StopProgramming(stopText, PROGRESS_ERROR);
        return;
    }
    Notify(run, PROGRESS_PROTOCOL, why);
    Notify(run, PROGRESS_PROTOCOL, QStringLiteral("External flash seems to be unready. Trying to reboot and prepare it..."));
    run.stage = 6;
    run.step = 0;
    run.bootState = 0;
    run.phase = 0;
    run.expectedLength = 0;
    // What was posted or awaited before belongs to the part given up.
    data.DropPostedProgrammingSteps();
    m_dialogue->Begin();
    using Step = CLineSignals::Step;
    TData* owner = &data;
    m_lineTicket = data.LineSignals().NextTicket();
    data.LineSignals().Start({{Step::Dtr, true, RestartPulseMs}, {Step::Dtr, false, RestartPulseMs}},
                                            [this, owner](bool) { EnterExternalBootStage(*owner); });
}

void CProgrammingRun::ArmNavigatorWait(TData& data)
{
    SCENARIO_CONTEXT& run = data.m_contextEPROM;
    run.responseTimeout = uint32_t(RunIntSetting(data, "TFT_RespondTimeout", 4000, 1000, 20000));
    run.lastCommandTime = Now();
}

bool CProgrammingRun::ReplyOverdue(TData& data)
{
    if (m_dialogue->ReplyOverdue(data))
        return true;
    SCENARIO_CONTEXT& run = data.m_contextEPROM;
    if (!run.IsActive())
        return false;
    const uint8_t code = run.StepCode();
    if (code == STEP_RESET_AND_WAIT && data.LinkMode == LINK_TEXT) {
        // No line to send again: the navigator is reset once more.
        if (run.tries >= run.maxTries)
            return false;
        ++run.tries;
        StartNavigatorWait(data, run.responseTimeout);
        ArmReset(data);
        Notify(run, PROGRESS_PROTOCOL, WaitText(run.responseTimeout));
        return true;
    }
    if (run.stage != 12 || (code != 19 && code != 20) || run.phase > 1)
        return false;
    run.responseTimeout = 0;
    if (run.phase == 0) {
        // The tree never started: given up as one that failed to load.
        if (m_sets)
            m_sets->WithdrawTreeRequest(code == 19 ? 0 : 1);
        OnTreeRequestProgress(data, PROGRESS_ERROR, QString());
        return true;
    }
    SendNextParametersFileToNavigator(data);
    return true;
}

void CProgrammingRun::Complete(TData& data)
{
    SCENARIO_CONTEXT& run = data.m_contextEPROM;
    const uint32_t sdramTest = RunBoolSetting(data, "RunSDRAMTest", true) ? 1 : 0;
    data.PostMessageToMainThread(CVorelMessage(EV_PROGRAMMING_STEP_DONE, sdramTest));
    run.stopIf = 0;
    data.StopProgramming(QString(), PROGRESS_DONE);
}

// ---- the binary phases ----

bool CProgrammingRun::OwnsSessionOf(const CVorelMessage& message) const
{
    return IsLinkEventType(message.Type()) || message.BenchFlag() || message.Session() == 0
        || message.Session() == m_session;
}

void CProgrammingRun::SessionEnded(TData& data, uint32_t ended)
{
    SCENARIO_CONTEXT& run = data.m_contextEPROM;
    if (!run.IsActive() || ended != m_session)
        return;
    // The run's own resets (its transfer's too) end the session, and so
    // does the navigator's restart after one, and in the reboot wait its
    // start again at each rate the search tries; a line that fails there
    // closes the port too. Once the navigator reset was heard again, a
    // start message is another restart, or another navigator at once (the
    // start carries no serial number): not the run's.
    const bool ownReset = data.NavigatorResets != m_resetsSeen;
    m_resetsSeen = data.NavigatorResets;
    if (ownReset) {
        m_pulseRate = data.Port().isOpen() ? data.Port().baudRate() : 0;
        m_heardSinceReset = false;
        m_restartOwed = true;
    }
    if (ownReset || m_restartOwed || m_ownLinkChange
        || (run.StepCode() == STEP_RESET_AND_WAIT && !m_heardSinceReset)) {
        m_session = ended + 1;
        return;
    }
    LoseNavigator(data);
}

void CProgrammingRun::PortClosed(TData& data)
{
    if (data.m_contextEPROM.IsActive() && !m_ownLinkChange)
        LoseNavigator(data);
}

void CProgrammingRun::LoseNavigator(TData& data)
{
    SCENARIO_CONTEXT& run = data.m_contextEPROM;
    // Stage 12's trees and values end with the run here: they would go to
    // whichever navigator is on the line now.
    if (run.stopIf == 1)
        run.stopIf = 0;
    // Nor is the navigator on the line now reset for it.
    run.responseTimeout = 0;
    data.StopProgramming(NavigatorLostText(), PROGRESS_ERROR);
}

void CProgrammingRun::RateFound(TData& data)
{
    SCENARIO_CONTEXT& run = data.m_contextEPROM;
    if (!run.IsActive() || run.StepCode() != STEP_RESET_AND_WAIT || data.LinkMode != LINK_BINARY
        || m_heardSinceReset || m_pulseRate == 0 || !data.Port().isOpen() || data.Port().baudRate() == m_pulseRate)
        return;
    // The reset went at a rate the application does not talk at (the ISP's,
    // on a board never heard before): its one start report went by garbled.
    // What was heard with the found rate is read first; unless it was the
    // navigator's state, the navigator is reset once more at that rate.
    TData* owner = &data;
    QMetaObject::invokeMethod(
        &data,
        [this, owner, number = m_runNumber, session = m_session] {
            SCENARIO_CONTEXT& now = owner->m_contextEPROM;
            if (number != m_runNumber || session != m_session || !now.IsActive()
                || now.StepCode() != STEP_RESET_AND_WAIT || m_heardSinceReset || !owner->IsLinkReady())
                return;
            owner->ResetKeepsRate = true;
            StartNavigatorWait(*owner, ResetTimeout(*owner));
            ArmReset(*owner);
            Notify(now, PROGRESS_PROTOCOL, WaitText(now.responseTimeout));
        },
        Qt::QueuedConnection);
}

void CProgrammingRun::OnProgrammingMessage(TData& data, CVorelMessage* message)
{
    SCENARIO_CONTEXT& run = data.m_contextEPROM;
    const uint8_t type = message->Type();
    const uint8_t code = run.StepCode();
    if (type == EV_PROGRAMMING_NEXT_STEP) {
        NextProgrammingStep(data);
        return;
    }
    if (type == EV_NAVIGATOR_SESSION_ENDED) {
        SessionEnded(data, message->FirstDword());
        return;
    }
    if (type == EV_PORT_CLOSED) {
        PortClosed(data);
        return;
    }
    if (type == EV_CHANNEL_STATE && message->FirstDword() == 0) {
        RateFound(data);
        return;
    }
    if (!run.IsActive() || !OwnsSessionOf(*message))
        return;
    if ((type == 2 || type == 240) && !message->BenchFlag())
        m_heardSinceReset = true;
    if (type == 2 && !message->BenchFlag())
        m_restartOwed = false;
    if (type == 3 && code == STEP_RESET_AND_WAIT) {
        // Said, but the wait goes on from the reset: a navigator that logs
        // and never reports ready must still end the run.
        if (uint32_t(Now() - run.lastProgressTime) > InitialisingReportMs)
            Notify(run, PROGRESS_PROTOCOL, Text(511));
        return;
    }
    if (type == 240) {
        if ((code == 19 || code == 20) && run.phase == 1) {
            SendNextParametersFileToNavigator(data);
            return;
        }
        if (code == STEP_RESET_AND_WAIT && message->DataLength() >= 1)
            StateMessage(data, uint8_t(message->Data()[0]));
        return;
    }
    // One header answer per run: a late repeat must not start the file again.
    // Another transfer keeps the file from starting: the run goes on without it.
    if (type == 27 && run.stage == SCENARIO_STAGE_RESOURCES_CHECK && !run.resourcesLoaded && run.stopIf != 2) {
        Notify(run, PROGRESS_SECTION_DONE);
        const bool started = m_transfer.SendFileToNavigator(data, QStringLiteral("at:res.dat"), run.fileName, 2,
                                                             run.progress, run.pipe, message->Data());
        if (!started) {
            FinishResourcesStep(data, false);
            return;
        }
        run.responseTimeout = 0;
        run.stopIf = 2;
    }
}

void CProgrammingRun::StateMessage(TData& data, uint8_t state)
{
    SCENARIO_CONTEXT& run = data.m_contextEPROM;
    switch (state) {
    case 1:
        NextProgrammingStep(data);
        return;
    case 3:
        if (BeginLongWait(data, state, RunIntSetting(data, "SDRAMTestTimeout", 120000, 90000, 300000)))
            Notify(run, PROGRESS_PROTOCOL, Texts.Format(452, run.responseTimeout / 1000));
        return;
    case 5:
        data.StopProgramming(Text(461), PROGRESS_ERROR);
        return;
    case 6:
        // After the erasing was reported, 6 asks for the reboot too.
        if (run.bootState == 2)
            StateMessage(data, 11);
        return;
    case 7:
        if (BeginLongWait(data, state, RunIntSetting(data, "BatteryChargingTimeout", 60000, 40000, 180000)))
            Notify(run, PROGRESS_PROTOCOL, Texts.Format(453, run.responseTimeout / 1000));
        return;
    case 8:
        if (BeginLongWait(data, state, RunIntSetting(data, "FlashErasingTimeout", 210000, 90000, 240000)))
            Notify(run, PROGRESS_PROTOCOL, Texts.Format(454, run.responseTimeout / 1000));
        if (run.bootState == 1)
            run.bootState = 2;
        return;
    case 11:
        if (++m_reboots > run.maxTries) {
            data.StopProgramming(RestartsText(), PROGRESS_ERROR);
            return;
        }
        run.bootState = 3;
        --run.step; // the reset step runs again
        NextProgrammingStep(data);
        return;
    default:
        return;
    }
}

bool CProgrammingRun::BeginLongWait(TData& data, uint8_t state, int timeoutMs)
{
    // Each long wait starts once per reset, from the state's first report:
    // the same state again does not start it over.
    const uint32_t bit = 1u << state;
    if (m_longWaits & bit)
        return false;
    const uint32_t begun = m_longWaits | bit;
    StartNavigatorWait(data, uint32_t(timeoutMs));
    m_longWaits = begun;
    return true;
}

bool CProgrammingRun::FinishResourcesStep(TData& data, bool sent)
{
    data.m_contextEPROM.resourcesLoaded = sent ? 2 : 1;
    data.PostProgrammingStep();
    return true;
}

// ---- stage 12 ----

void CProgrammingRun::OnTreeRequestProgress(TData& data, int code, const QString& text)
{
    SCENARIO_CONTEXT& run = data.m_contextEPROM;
    switch (code) {
    case PROGRESS_SENDING_FILE:
    case PROGRESS_RESOURCES:
    case PROGRESS_START:
        return;
    case PROGRESS_TRANSFER_START: {
        // The transfer's own supervision takes over.
        run.responseTimeout = 0;
        const uint8_t step = run.StepCode();
        Notify(run, PROGRESS_TREE_LOADING, step == 19 ? Text(606) : step == 20 ? Text(607) : text);
        return;
    }
    case PROGRESS_CANCELLED:
        data.CancelOperation();
        return;
    case PROGRESS_DONE:
    case PROGRESS_ERROR:
        run.responseTimeout = 0;
        if (!text.isEmpty())
            Notify(run, PROGRESS_PROTOCOL, text);
        if (code == PROGRESS_DONE) {
            Notify(run, PROGRESS_PROTOCOL, Text(456));
        } else {
            Notify(run, PROGRESS_SECTION_DONE);
            Notify(run, PROGRESS_PROTOCOL, Text(455));
        }
        Notify(run, PROGRESS_PROTOCOL, QString());
        run.phase = 1;
        SendNextParametersFileToNavigator(data);
        return;
    default:
        Notify(run, code, text);
        return;
    }
}

void CProgrammingRun::SendNextParametersFileToNavigator(TData& data)
{
    SCENARIO_CONTEXT& run = data.m_contextEPROM;
    const uint8_t code = run.StepCode();
    if (code == 0) {
        data.PostProgrammingStep();
        return;
    }
    if (code != 19 && code != 20) {
        ReportInternalError("%s: %s", "TData::SendNextParametersFileToNavigator", qUtf8Printable(Text(51)));
        return;
    }
    QString& files = code == 19 ? run.paramsFiles : run.confFiles;
    const int kind = code == 19 ? 0 : 1;
    for (;;) {
        if (files.isEmpty()) {
            data.PostProgrammingStep();
            return;
        }
        const QString path = CutToken(files, QStringLiteral("\n"), false);
        QString error;
        const bool read = m_sets && m_sets->LoadValuesFromFile(kind, path, &error);
        if (!error.isEmpty())
            Notify(run, PROGRESS_PROTOCOL, error);
        if (!read) {
            Notify(run, PROGRESS_PROTOCOL, Text(457));
            continue;
        }
        Notify(run, PROGRESS_PROTOCOL, Text(458));
        error.clear();
        TData* owner = &data;
        const bool sending = m_sets->SaveValuesToNavigator(
            kind,
            [this, owner, number = m_runNumber](uint8_t result, const QString& text) {
                // True releases the callback of a run that has ended.
                return number != m_runNumber || OnValuesSendProgress(*owner, result, text);
            },
            &error);
        if (!error.isEmpty())
            Notify(run, PROGRESS_PROTOCOL, error);
        if (!sending) {
            Notify(run, PROGRESS_PROTOCOL, Text(459));
            continue;
        }
        run.phase = 2;
        run.responseTimeout = 0;
        return;
    }
}

bool CProgrammingRun::OnValuesSendProgress(TData& data, uint8_t code, const QString& text)
{
    SCENARIO_CONTEXT& run = data.m_contextEPROM;
    QString line = text;
    if (code == 4 && line.isEmpty())
        line = Text(294);
    if (!line.isEmpty())
        Notify(run, PROGRESS_PROTOCOL, line);
    else if (code == 0)
        Notify(run, PROGRESS_PROTOCOL, Text(460));
    if (code == 0)
        return false;
    Notify(run, PROGRESS_PROTOCOL, Text(code == 1 ? 434 : 435));
    run.phase = 1;
    ArmNavigatorWait(data);
    return true;
}

// ---- stop ----

bool CProgrammingRun::StopRun(TData& data, const QString& text, int code)
{
    SCENARIO_CONTEXT& run = data.m_contextEPROM;
    uint8_t stopIf = run.stopIf;
    if (stopIf > 2) {
        ReportInternalError("%s: m_contextEPROM.stopIf=%d", "TData::StopProgramming", int(stopIf));
        stopIf = 1;
    }
    const bool applies = stopIf == 0 || (code != PROGRESS_DONE && (stopIf == 2 || code == PROGRESS_CANCELLED));
    if (!applies)
        return false;
    // No later step of the run's line signals; the reset below lowers them as any stop does.
    data.LineSignals().Cancel(m_lineTicket);
    // A tree the navigator has not started yet is not fetched for a later
    // run, and what the sets still report for this one reaches no other.
    const uint8_t step = run.StepCode();
    if (m_sets && run.stage == 12 && (step == 19 || step == 20) && run.phase == 0)
        m_sets->WithdrawTreeRequest(step == 19 ? 0 : 1);
    ++m_runNumber;
    m_session = 0;
    if (code != PROGRESS_DONE && run.responseTimeout != 0)
        ArmReset(data);
    run.responseTimeout = 0;
    run.expectedLength = 0;
    // The run is over before anyone hears of it, and the callback is gone,
    // so a report from inside it cannot end the run twice.
    run.stage = SCENARIO_STAGE_NONE;
    PROGRESS_CALLBACK callback = std::move(run.progress);
    run.progress = nullptr;
    if (callback)
        callback(code, text);
    run.lastProgressTime = Now();
    return true;
}
