#pragma once
// The data module: owns the serial line and the connection with the
// navigator, the handler list through which every window hears it, the
// waiting list of outgoing requests, the settings and names files and the
// enumerators. Everything runs on the main thread.

#include "link/CommandLine.h"
#include "link/DatabaseServices.h"
#include "link/DeviceMonitor.h"
#include "link/Handlers.h"
#include "link/NavigatorSession.h"
#include "link/ProgrammingServices.h"
#include "link/SystemLog.h"
#include "link/VorelChannel.h"
#include "library/enumerators/Enumeratorsc.h"

#include <QByteArray>
#include <QCoreApplication>
#include <QObject>
#include <QString>
#include <QStringList>
#include <QTimer>
#include <array>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <vector>

class QLabel;
class QTableWidget;
class QWidget;

namespace kestrin {
class CustomIniFile;
class IniFile;
class SerialLine;
class UsbSerialFinder;
} // namespace kestrin
class CBaudSearch;
class CPortSearch;
class IPortChooser;
class TDataLinkHost;
class CLineSignals;

// One outgoing message that waits for the link.
struct SEND_MESSAGE_TASK {
    CVorelMessageOutcome* message = nullptr; // owned once in the waiting list
    uint32_t pipe = 0;
    uint8_t mode = 1;
    uint8_t waitKind = 0;
    uint8_t acknowledge = 0;
    uint8_t quiet = 0;
    uint32_t queuedAt = 0; // tick when it entered the list
    // The navigator session it was queued in: what waits for a navigator is
    // dropped at that session's end, never sent to the next navigator.
    uint32_t session = 0;
};

// Bits of TData::SendVorelMessage's flags.
enum SendFlags : uint32_t {
    SEND_BENCH = 0x01,
    SEND_QUIET = 0x02,
    SEND_OPEN = 0x08,
    SEND_ACK = 0x10,
    SEND_WAIT_SHIFT = 8,
    SEND_WAIT_MASK = 0xFF00,
};

enum SendResult : int { SEND_REFUSED = 0, SEND_QUEUED = 1, SEND_SENT = 2 };

// Why the waiting list is served.
enum WaitingReason : int {
    WAIT_LINK_READY = 0,
    WAIT_BAUD_FAILED = 1,
    WAIT_AFTER_READY = 2,
    WAIT_NEW_CHANNEL = 3,
    WAIT_DISCONNECT = 4,
    WAIT_DESTRUCTION = 5,
};

enum LinkModeValue : uint8_t { LINK_CLOSED = 0, LINK_BINARY = 1, LINK_TEXT = 2 };

enum ManualOperation : int {
    OP_PROGRAM_START = 0,
    OP_FOLDER_SCAN,
    OP_NAV_PROGRAM,
    OP_NAMES_LOAD,
    OP_PARAMS_LOAD,
    OP_PARAMS_SAVE,
    OP_TREE_READ,
    OP_TREE_WRITE,
    OP_SELF_TEST_UPDATE,
    OP_BENCH_TEST,
    OP_OPEN_COM,
    OP_SELF_TEST,
    OP_SEND_DATA_FILE,
    MANUAL_OPERATION_COUNT
};
enum OperationAction : int { OP_ACTION_START = 1, OP_ACTION_DONE = 2, OP_ACTION_FAILED = 3 };

// The command-line flags and file names are members of the module itself.
class TData final : public QObject, public IVorelLinkHost, public TDataCommandLine {
    Q_OBJECT
public:
    // commandLine[0] is the program file's path, the rest its arguments.
    explicit TData(const QStringList& commandLine = QCoreApplication::arguments(),
                   QObject* parent = nullptr);
    ~TData() override;
    TData(const TData&) = delete;
    TData& operator=(const TData&) = delete;

    // The program's one data module while it exists, else null.
    static TData* Instance();

    // ---- settings ----
    static std::unique_ptr<kestrin::IniFile> CreateIniFile(const QString& path);
    int ReadIntSetting(const QString& section, const QString& key, int def, int min, int max) const;
    uint32_t GetReportedHeap(bool bench) const { return ReportedHeap[bench ? 1 : 0]; }
    kestrin::IniFile* Settings() const { return IniFile.get(); }
    kestrin::IniFile* Names() const { return NamesFile.get(); }

    // ---- enumerators ----
    void InitEnumerators();
    QString GetEnumeratorText(int index, int32_t value) const;
    bool SetEnumeratorName(int index, int32_t id, const QString& name);

    // ---- the navigator session ----
    // Numbers what was heard from one navigator: the session ends whenever the
    // navigator on the line may have changed (port closed or reopened, another
    // cable, a start message, the channel lost). The start message carries no
    // serial number, so a new session is never taken for the same navigator.
    // Every message and event is stamped with the session it came in.
    uint32_t NavigatorSession() const { return m_navigatorSession; }
    bool IsCurrentSession(uint32_t session) const { return session == m_navigatorSession; }
    // The session now on the line; a new object at each end. Hold it through
    // a QPointer: it is deleted once its end has been told.
    TNavigatorSession& Session() const { return *m_session; }
    // The session whose end is being told, or the oldest one ended and not
    // yet told; null once every end has been told. Session() is already the
    // next one then: what a holder writes of the ended navigator goes here.
    TNavigatorSession* EndingSession() const;
    // Ends the current session once: closes the boxes bound to it, drops the
    // copies sent in it that no acknowledgement took (event 63 each), raises
    // EV_NAVIGATOR_SESSION_ENDED with the ended number; what is stamped from
    // then on carries the next one. Raised inside a read of the line, the
    // end is told from the event loop after that read. nextNavigator: the
    // address of the navigator whose start message ended it.
    void EndNavigatorSession(uint8_t nextNavigator = 0);
    // The channel of the session's own navigator: the one that opened it, or
    // before any has spoken in it the one heard last; null when none is alive.
    CVorelChannel* NavigatorChannel() const;

    // ---- handlers and events ----
    void AddMessageHandler(const TVorelMessageEvent& handler);
    void RemoveMessageHandler(const TVorelMessageEvent& handler);
    void DispatchMessage(CVorelMessage* message);
    void RaiseEvent(uint8_t code, uint32_t parameter, bool bench) override;
    void PostMessageToMainThread(const CVorelMessage& message);
    void OnTextsChanged(CVorelMessage* message);
    bool event(QEvent* e) override;

    // ---- the line ----
    // Replaces the serial line (tests); the data module owns it.
    void SetSerialLine(std::unique_ptr<kestrin::SerialLine> line);
    kestrin::SerialLine& Port() const { return *m_port; }
    // Opens the named port in the binary mode without a port search.
    bool OpenPortForTest(const QString& portName, qint32 baudRate);
    void ClosePortForTest();
    // ---- port search and link start ----
    // The port search, then the baud-rate search in the link mode.
    bool Connect(uint32_t pipe, uint8_t mode);
    bool SelectPort(uint32_t pipe);
    bool DetectCablePort(uint32_t pipe);
    void Disconnect(bool keepPortName);
    bool ApplyBaudRate(bool textMode);
    bool StartLink(uint8_t linkMode);
    void AutoBaudTimerTimer();
    int ResetNavigator();
    void ResetNavigatorTimerTimer();
    void ReconnectCOMTimer();
    // The window that asks among several cables (not owned).
    void SetPortChooser(IPortChooser* chooser);
    // Where cables are looked for (tests: a fake sysfs tree).
    void SetCableFinder(std::unique_ptr<kestrin::UsbSerialFinder> finder);
    // The link's short blocking pauses, and on virtual time the holds of the
    // modem-line sequences (tests).
    void SetLinkWaitFunction(std::function<void(uint32_t ms)> wait);
    // The modem-line sequences, one at a time; received bytes and the
    // supervision wait while one runs, as they would behind a blocking wait.
    CLineSignals& LineSignals();

    // ---- receive path ----
    void PortRxChar();
    // The device went away or failed while nobody was writing.
    void PortFailed();
    bool ReceiveVorelMessages();
    bool ReceiveMessagesAsAT();
    void FlushGarbage();
    void LogGarbage(const QByteArray& bytes, const QString& reason);
    // Garbage log lines go here too (the log itself keeps no file).
    void SetGarbageObserver(std::function<void(const QString&)> observer) { m_garbageObserver = std::move(observer); }

    // ---- send path and supervision ----
    bool WriteRaw(const QByteArray& bytes, uint32_t pipe) override;
    bool IsLinkReady() const override;
    bool IsAutoBaudRunning() const override { return AutoBaudTimer.isActive(); }
    uint32_t MonitorStateWord() const override { return DeviceMonitor.GetStateWord(); }
    void PeerLost(uint8_t address) override;
    void PeerHeard(uint8_t address) override;
    int SendVorelMessage(CVorelMessageOutcome& message, uint32_t pipe, uint32_t flags);
    // While a run keeps the navigator's logs off, a change of its log mask the
    // logs window would write (bytes of bits switched on, of bits switched off)
    // goes into what the run puts back instead; true when taken.
    std::function<bool(const QByteArray& on, const QByteArray& off)> HoldLogMaskChange;
    // Tests: when set, takes every send in place of the line and gives its result.
    std::function<int(const CVorelMessageOutcome& message, uint32_t pipe, uint32_t flags)> SendInterceptor;
    bool TransmitTask(SEND_MESSAGE_TASK& task);
    void CheckWaitingMessages(int reason) override;
    QString ErrorStatisticsText() const;
    void ShowErrorStatistics();
    bool SendResetCommand(uint32_t pipe);
    void CheckErrorsTimerTimer();
    void AfterComOpenTimerTimer();
    size_t WaitingCount() const { return WaitingTasks.size(); }
    // Takes a message out of the waiting list unsent, without an event
    // (its sender gave it up); false when it is not there.
    bool DropWaitingMessage(uint16_t number);
    const SEND_MESSAGE_TASK& WaitingAt(size_t i) const { return WaitingTasks[i]; }

    // ---- programming and file transfer (engine installed from outside) ----
    void SetProgrammingEngine(IProgrammingEngine* engine) { m_engine = engine; }
    bool StartProgramming(const QString& path, PROGRESS_CALLBACK progress, uint32_t pipe)
    {
        return m_engine && m_engine->StartProgramming(*this, path, std::move(progress), pipe);
    }
    bool ReceiveATCommand(const QByteArray& line);
    void PrepareATCommand();
    void StopProgramming(const QString& reason, int code);
    // Posts event 73: the run's next step starts from the message loop.
    void PostProgrammingStep();
    // The run starts a part over: the next steps posted before are void.
    void DropPostedProgrammingSteps();
    void NextProgrammingStep();
    bool FinishResourcesStep(bool sent);
    // Stops the active run (text 492) or else the active transfer (509) as cancelled.
    int CancelOperation();
    // The link's short blocking pause (SetLinkWaitFunction).
    void LinkWait(uint32_t ms);
    bool BeginEndFileSend();
    bool SendNextFileBlock();
    void OnFileSendMessage(CVorelMessage* message);
    void OnProgrammingMessage(CVorelMessage* message);
    bool SendFileToNavigator(const QString& deviceNames, const QString& pcNames, uint32_t flags,
                             PROGRESS_CALLBACK progress, uint32_t pipe,
                             const QByteArray& resourceHeader = {});
    bool IsProgrammingActive() const { return m_contextEPROM.IsActive(); }
    bool IsFileSendActive() const { return m_contextFS.IsActive(); }
    // What waits for the transfer now running is bound to: broken at its end.
    kestrin::CBoxBond FileSendBond() const { return m_contextFS.Bond(); }

    // ---- firmware database (implementation installed from outside) ----
    void SetFirmwareDatabase(IFirmwareDatabase* database) { m_database = database; }
    IFirmwareDatabase* FirmwareDatabase() const { return m_database; }
    bool ConnectDatabase(bool atStart, bool allowSilent, QWidget* owner);
    void CloseDatabase();
    bool IsDatabaseConnected() const { return m_database && m_database->IsConnected(); }
    bool SelectFirmwareRecords(int navId, int order) { return m_database && m_database->SelectFirmwareRecords(navId, order); }
    bool LocateFirmwareRecord(int navId, const QString& name)
    {
        return m_database && m_database->LocateFirmwareRecord(navId, name);
    }
    bool DeleteFirmwareRecord() { return m_database && m_database->DeleteFirmwareRecord(); }
    bool DeleteFirmwareRecordsByNavigator(int navId)
    {
        return m_database && m_database->DeleteFirmwareRecordsByNavigator(navId);
    }

    // ---- window placement and device tables (defined with the windows, link/ui) ----
    void LoadFormPlacement(QWidget* form, bool positionOnly, const QString& section = QString());
    void SaveFormPlacement(QWidget* form, bool positionOnly, const QString& section = QString());
    void LoadColumnWidths(QTableWidget* grid);
    void SaveColumnWidths(QTableWidget* grid);
    void CountCheckedRows(QTableWidget* grid, QLabel* countControl, QLabel* markedControl);
    // logKind 8 logs stale driver rows, 32 stale PnP rows, 0 nothing; the log is
    // the bench's for a bench window.
    void AgeDeviceTableRows(QTableWidget* grid, int& selectedRow, int logKind);
    void OrderDeviceTable(QTableWidget* grid, int column, int mode);
    bool SortDeviceTable(QTableWidget* grid, int row, int& selectedRow);
    void ClearDeviceTableRows(QTableWidget* grid, int firstRow);
    void StretchLastColumn(QTableWidget* grid, int column);

    // ---- manual operations and services ----
    void SetOperationState(int index, int action);
    int GetOperationState(int index) const;
    bool IsBenchConnected(bool aliveRequired) const;
    bool IsNavigatorConnected() const;
    uint8_t GetNavigatorAddress() const;
    QString GetDeviceTypeName(int type) const;
    QString GetDeviceTypeText() const;
    bool EnsureFolderExists(const QString& path, uint32_t flags);

    // ---- members by role ----
    CMessageHandlerList Handlers;
    std::array<CEnumerator, ENUMERATOR_COUNT> Enumerators;
    std::array<CSystemLog, 2> SystemLogs; // navigator, bench
    CDeviceMonitor DeviceMonitor;
    std::array<uint32_t, 2> ReportedHeap = {0, 0};

    uint32_t OperationsRunning = 0;
    uint32_t OperationsFailed = 0;
    uint8_t LastOperation = 0;

    // Receive state.
    uint8_t LastParseResult = VOREL_NO_PREFIX;
    QByteArray GarbageBytes;
    uint32_t GarbageTime = 0;
    QByteArray InputBuffer;
    uint32_t GoodPackets = 0;
    uint32_t GoodBytes = 0;
    uint32_t SkippedBytes = 0;
    uint32_t CrcErrors = 0;
    uint32_t FormatErrors = 0;
    uint32_t TypeErrors = 0;
    uint32_t AddressErrors = 0;
    uint32_t NoPrefixErrors = 0;
    uint32_t ShortErrors = 0;
    uint32_t TooLongErrors = 0;

    // Link state.
    uint32_t CurrentPipe = 0;
    uint32_t LinkReadyTime = 0;
    // Resets that reached the navigator's line: the DTR pulse ended, or the
    // bench took the reset command. A start message after one is its restart.
    uint32_t NavigatorResets = 0;
    // The next reset pulses DTR at the rate the link has found instead of
    // searching it again: the navigator comes back at that rate, and its
    // start message goes by before a search from the top would reach it.
    bool ResetKeepsRate = false;
    uint8_t LinkMode = LINK_CLOSED;
    int32_t BaudStep = -1;
    QString LastPortName;

    SCENARIO_CONTEXT m_contextEPROM;
    FILE_SEND_CONTEXT m_contextFS;

    std::unique_ptr<kestrin::IniFile> IniFile;
    std::unique_ptr<kestrin::IniFile> NamesFile;

    // Timers (the intervals of the module; tests call the handlers directly).
    QTimer CheckErrorsTimer;
    QTimer ResetNavigatorTimer;
    QTimer AutoBaudTimer;
    QTimer AfterComOpenTimer;
    QTimer ReconnectCOM;

private:
    friend class TDataLinkHost;
    void InitLink();
    void ResetReceiveCounters();
    void AddGarbage(const char* bytes, qsizetype count);
    void BadPacket(int result);
    // The incomplete packet at the front of what is available cannot be the
    // one the line is bringing; waited: it was the first already at the last
    // pass, and has been awaited since m_headWaitSince.
    bool CannotBeComing(const uint8_t* packet, size_t available, bool waited) const;
    void DeliverPart(CVorelMessageLow& parser);
    void ReceiveAll();
    bool ReceivePass();
    // An event told from the event loop, behind the messages already there.
    void QueueEvent(uint8_t code, uint32_t parameter, bool bench, uint32_t session);
    // The line failed under the link: the session ends here, not once more
    // when the reconnection closes what is left of it.
    void LineFailed();
    // A reset reached the navigator's line.
    void NavigatorWasReset();
    void ShowStatus(const QString& text) const;
    void ShowResetFailure();
    bool IsPortOpen() const;
    void RemoveWaiting(size_t index, bool raise, uint8_t code);
    // The parameter of the waiting list's events: number, quiet, acknowledge.
    static uint32_t WaitingEventParameter(const SEND_MESSAGE_TASK& task);
    // Takes what waits for the navigator of the session out of the list.
    std::vector<SEND_MESSAGE_TASK> TakeWaitingOfSession(uint32_t session);
    void ReleaseHeldWaiting();
    // RaiseEvent stamped with the given session.
    void RaiseEventOf(uint8_t code, uint32_t parameter, bool bench, uint32_t session);
    uint32_t& ErrorCounter(int result);

    std::unique_ptr<kestrin::SerialLine> m_port;
    SystemMessageServices m_systemServices;
    std::vector<SEND_MESSAGE_TASK> WaitingTasks;
    IProgrammingEngine* m_engine = nullptr;
    IFirmwareDatabase* m_database = nullptr;
    std::function<void(const QString&)> m_garbageObserver;
    // Events raised while a receive pass runs are queued with its messages:
    // a handler may close the link and so free the bytes the pass works on.
    void DispatchEvent(uint8_t code, uint32_t parameter, bool bench, uint32_t session);
    // Every handler hears an event; a session's end goes to the session's own
    // listeners first, and the ended object goes after.
    void DispatchOne(CVorelMessage* message);
    uint32_t m_navigatorSession = 1;
    std::unique_ptr<TNavigatorSession> m_session;
    // Ended, their end not yet told.
    std::vector<std::unique_ptr<TNavigatorSession>> m_endedSessions;
    // The one whose end is being told.
    TNavigatorSession* m_endTold = nullptr;
    // A line failure ended the session and nothing was heard since.
    bool m_failureEndedSession = false;
    // Counts the line's failures, so that a send knows its own write failed it.
    uint32_t m_lineFailures = 0;
    int m_eventHold = 0;
    // Received messages on their way to the main thread's queue.
    std::deque<std::unique_ptr<CVorelMessage>> m_posted;
    bool m_postWaiting = false;
    // Guards the receive path against a nested event loop re-entering it.
    bool m_receiving = false;
    // A packet is being read: the waiting list is served once it has been
    // delivered, so that a start message ends its session before anything
    // waiting for the navigator goes to the one that sent it.
    bool m_waitingHeld = false;
    bool m_waitingOwed = false;
    bool m_receiveAgain = false;
    // When bytes were last appended to InputBuffer.
    uint32_t m_inputTime = 0;
    // The receive pass runs on input that no more bytes followed.
    bool m_inputStale = false;
    // Quiet this long, the line has stopped bringing an incomplete packet.
    static constexpr uint32_t StaleInputMs = 500;
    // An incomplete packet is first in InputBuffer, awaited since then.
    bool m_headWaiting = false;
    uint32_t m_headWaitSince = 0;
    qint32 m_lastBaudRate = 0;

    std::unique_ptr<kestrin::UsbSerialFinder> m_finder;
    std::unique_ptr<TDataLinkHost> m_linkHost;
    std::unique_ptr<CPortSearch> m_portSearch;
    std::unique_ptr<CBaudSearch> m_baudSearch;
};
