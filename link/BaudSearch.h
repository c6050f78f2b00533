#pragma once
// The baud-rate search that follows the port opening: the seven rates from
// 460800 down, one every 2000 ms, each probed by an echo service packet
// (binary mode) or by the boot-loader entry sequence and "?" (text mode); and
// the link restarts: the navigator reset by a DTR pulse, the reset-command
// and the reconnect timers.

#include "link/LineSignals.h"

#include <QByteArray>
#include <QString>
#include <cstdint>
#include <functional>

class CVorelChannelPool;
struct SCENARIO_CONTEXT;

namespace kestrin {
class CustomIniFile;
class SerialLine;
} // namespace kestrin

// What the search needs of the data module.
class IBaudSearchHost {
public:
    virtual ~IBaudSearchHost() = default;
    virtual kestrin::CustomIniFile* BaudSettings() = 0;
    virtual kestrin::SerialLine& Line() = 0;
    // The packets' pool; the echo probe is written through its host.
    virtual CVorelChannelPool& Pool() = 0;

    virtual int32_t BaudStep() const = 0;
    virtual void SetBaudStep(int32_t step) = 0;
    virtual uint8_t LinkMode() const = 0;
    virtual void SetLinkMode(uint8_t mode) = 0;
    virtual uint32_t CurrentPipe() const = 0;
    // Empties the parser's input and garbage and zeroes the receive counters.
    virtual void ResetReceiveState() = 0;

    virtual void StartAutoBaudTimer() = 0;
    virtual void StopAutoBaudTimer() = 0;
    virtual void StopResetNavigatorTimer() = 0;
    virtual void StopReconnectTimer() = 0;

    virtual void RaiseEvent(uint8_t code, uint32_t parameter, bool bench) = 0;
    virtual void CheckWaitingMessages(int reason) = 0;
    virtual void ShowStatus(const QString& text) = 0;
    virtual bool WriteRaw(const QByteArray& bytes, uint32_t pipe) = 0;
    virtual void Disconnect(bool keepPortName) = 0;
    virtual bool Connect(uint32_t pipe, uint8_t linkMode) = 0;
    virtual bool SendResetCommand(uint32_t pipe) = 0;

    // The programming run.
    virtual SCENARIO_CONTEXT& ProgrammingContext() = 0;
    virtual void PrepareATCommand() = 0;
    virtual void StopProgramming(const QString& reason, int code) = 0;
};

class CBaudSearch {
public:
    static constexpr int RateCount = 7;
    static constexpr int FirstStep = 6;
    // The first rate is set and waits for its probe.
    static constexpr int FirstProbe = 7;
    static constexpr uint32_t IntervalMs = 2000;
    static constexpr uint32_t BootLineStepMs = 500;
    static constexpr uint32_t ResetSettleMs = 200;
    static constexpr uint32_t ResetPulseMs = 500;

    explicit CBaudSearch(IBaudSearchHost& host);

    // The link's short blocking pauses, and the holds of the modem-line
    // sequences on virtual time (tests move the clock there).
    void SetWaitFunction(std::function<void(uint32_t ms)> wait) { m_wait = std::move(wait); }
    void Wait(uint32_t ms) const { m_wait(ms); }
    // The modem-line sequences of the link and the programming run.
    CLineSignals& Signals() { return m_signals; }

    // Rate of a search step 0..6 (9600..460800), 0 outside.
    static int32_t RateOfStep(int step);
    // "BaudRate" as used: an unknown rate is 460800, in the text mode 230400.
    static int32_t FixedRate(int setting, bool textMode);

    bool ApplyBaudRate(bool textMode);
    bool StartLink(uint8_t linkMode);
    // As StartLink, but a rate the navigator was heard at is set and probed
    // first; the search then goes on from the top. A navigator reset now
    // greets once at the rate it talked at.
    bool RestartLinkAtRate(uint8_t linkMode, int32_t rate);
    // The rate the navigator's packets were last heard at: its application's
    // rate, which a reset pulses at (an ISP found since may talk at another).
    void NoteRateHeard();
    void ForgetRateHeard() { m_rateHeard = 0; }
    int32_t RateHeard() const { return m_rateHeard; }
    void AutoBaudTimerTimer();
    // A probe could not be written.
    void ProbeNotSent();
    int ResetNavigator();
    void ResetNavigatorTimerTimer();
    void ReconnectCOMTimer();

private:
    bool AutoBaud() const;
    void GiveUp();
    // A step of the text mode; false when the search must fail at once.
    bool ProbeBootLoader();
    // The boot-line sequence is over: "?" at the rate of the moment.
    void SendBootProbe();
    // The mode is set and the search's timer runs from now.
    void BeginSearch(uint8_t linkMode);
    // The probe of the link mode at the rate of the moment; false when the
    // search must fail at once.
    bool Probe(uint8_t linkMode);

    IBaudSearchHost& m_host;
    std::function<void(uint32_t)> m_wait;
    CLineSignals m_signals;
    // The first tick probes the found rate the link kept.
    bool m_rateHeld = false;
    int32_t m_rateHeard = 0;
};
