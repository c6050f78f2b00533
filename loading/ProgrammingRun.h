#pragma once
// A programming run as a state machine in TData::m_contextEPROM: its start,
// the stages and their skips, the binary phases (reset and wait, resources,
// default values), its completion and the run part of the stop.

#include "link/ProgrammingServices.h"
#include "loading/FirmwareImage.h"

#include <QByteArray>
#include <QString>
#include <cstdint>
#include <functional>
#include <memory>

class CBootDialogue;
class CFileTransfer;
class CVorelMessage;
class TData;

// What stage 12 needs of the two parameter sets (kind 0 parameters, 1
// configuration).
class IRunParameterSets {
public:
    using ValuesCallback = std::function<bool(uint8_t code, const QString& text)>;
    virtual ~IRunParameterSets() = default;
    // Fetches the set's tree from the navigator; the callback hears -8, -2,
    // -3 or -7 and whatever the transfer reports between.
    virtual void RequestTreeFromDevice(int kind, PROGRESS_CALLBACK callback) = 0;
    // The navigator did not start the requested tree in time: it is not
    // fetched later behind the run's back.
    virtual void WithdrawTreeRequest(int /*kind*/) {}
    virtual bool LoadValuesFromFile(int kind, const QString& path, QString* errorText) = 0;
    virtual bool SaveValuesToNavigator(int kind, ValuesCallback callback, QString* errorText) = 0;
};

class CProgrammingRun {
public:
    explicit CProgrammingRun(CFileTransfer& transfer);
    ~CProgrammingRun();
    CProgrammingRun(const CProgrammingRun&) = delete;
    CProgrammingRun& operator=(const CProgrammingRun&) = delete;

    CBootDialogue& Dialogue() { return *m_dialogue; }
    // Stage 12's sets; none installed: trees and values are not available.
    void SetParameterSets(IRunParameterSets* sets) { m_sets = sets; }

    bool StartProgramming(TData& data, const QString& fileName, PROGRESS_CALLBACK callback, uint32_t pipe);
    void NextProgrammingStep(TData& data);
    void ExecuteStep(TData& data, uint8_t code);
    void OnProgrammingMessage(TData& data, CVorelMessage* message);
    // The run part of the stop; true when it applied.
    bool StopRun(TData& data, const QString& text, int code);
    bool FinishResourcesStep(TData& data, bool sent);
    void OnTreeRequestProgress(TData& data, int code, const QString& text);
    void SendNextParametersFileToNavigator(TData& data);
    bool OnValuesSendProgress(TData& data, uint8_t code, const QString& text);
    // The external boot loader's part starts over (a reply of 5 in stages 6..9).
    void RestartExternalBootLoader(TData& data, const QByteArray& reply);
    // The same for another reason: logged with why, the run ends with
    // stopText once the restarts are used up.
    void StartExternalBootLoaderOver(TData& data, const QString& why, const QString& stopText);
    // The run reached its end: event 72 posted, then the stop with -2.
    void Complete(TData& data);
    // The reply time-out ran out; true when the run took it.
    bool ReplyOverdue(TData& data);

    uint32_t RespondTimeout() const { return m_respondTimeout; }
    // The sectors stage 7's current prepare and erase name.
    SectorRun EraseRange(const SCENARIO_CONTEXT& run) const;
    static uint32_t ResetTimeout(TData& data);
    static void ArmReset(TData& data);
    // The run waits for the navigator (its greeting, its states) from now.
    void StartNavigatorWait(TData& data, uint32_t timeoutMs);
    static QString WaitText(uint32_t timeoutMs);
    // The run's navigator went: the line failed or closed, or a session
    // ended that the run did not end itself.
    static QString NavigatorLostText();

private:
    void StateMessage(TData& data, uint8_t state);
    // The link ended the session the run owns, or closed the port.
    void SessionEnded(TData& data, uint32_t ended);
    void PortClosed(TData& data);
    // The navigator the run worked on is gone: the run ends failed.
    void LoseNavigator(TData& data);
    // The reboot's search found the application's rate.
    void RateFound(TData& data);
    // The navigator's own messages count only in a session the run owns.
    bool OwnsSessionOf(const CVorelMessage& message) const;
    // Stage 6 begins with a reset and the wait for the boot loader's greeting.
    void EnterExternalBootStage(TData& data);
    // RTS is up: unless another navigator started meanwhile, the reset
    // that enters the ISP.
    void ResetIntoIsp(TData& data);
    // The line signals of the start are through: the link to the ISP.
    void GreetIsp(TData& data);
    void ResetAfterFailedStart(TData& data);
    bool StageEnd(TData& data);
    void BlockEnd(TData& data);
    // Stage 12 waits for the navigator (a tree to start, a state message for
    // the next file) no longer than this.
    void ArmNavigatorWait(TData& data);
    // A state that asks for a longer wait; false when it began before.
    bool BeginLongWait(TData& data, uint8_t state, int timeoutMs);

    CFileTransfer& m_transfer;
    std::unique_ptr<CBootDialogue> m_dialogue;
    IRunParameterSets* m_sets = nullptr;
    uint32_t m_respondTimeout = 4000;
    // Starts over of the external boot loader's part and reboots asked for
    // by the navigator in this run; each bounded by the tries.
    uint32_t m_restarts = 0;
    uint32_t m_reboots = 0;
    // Stage 7 erases one run of adjacent module sectors after the other.
    uint32_t m_eraseRun = 0;
    // The run's own line-signal sequence, given up when the run stops.
    uint32_t m_lineTicket = 0;
    // The states whose long waits began since the last reset.
    uint32_t m_longWaits = 0;
    // Bumped at every end: callbacks given to the sets carry it, so a late
    // report of an ended run reaches no later one.
    uint32_t m_runNumber = 0;
    // The navigator session the run works in (0: none): the one it began,
    // then each that its own reset, and the reboot after it, began.
    uint32_t m_session = 0;
    uint32_t m_resetsSeen = 0;
    // The run's own line set-up closes the port: not a line that failed.
    bool m_ownLinkChange = false;
    // The rate the last reset pulse went at, and whether the navigator has
    // said anything since, in the run's session.
    int32_t m_pulseRate = 0;
    bool m_heardSinceReset = false;
    // A reset went out and the navigator's start message after it has not
    // come yet: the sessions that end meanwhile (its silence while it
    // restarts, its start) are the reset's.
    bool m_restartOwed = false;
};

// Settings of the run (section "MAIN_PARAMS").
int RunIntSetting(TData& data, const char* key, int def, int min, int max);
bool RunBoolSetting(TData& data, const char* key, bool def);
