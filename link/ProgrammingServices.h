#pragma once
// The programming run and the file transfer live inside the data module and
// share its line and timers; their engine is installed from the loading
// library. Without an engine the contexts stay idle and the calls do the
// least: a stop only resets the stages and tells the callbacks.

#include <QByteArray>
#include <QString>
#include <QStringList>
#include <cstdint>
#include <functional>

class CVorelMessage;
class TData;

// Progress of a long operation: 0..100 percent, or a negative event code.
using PROGRESS_CALLBACK = std::function<void(int code, const QString& text)>;

enum ProgressCode : int {
    PROGRESS_START = -1,
    PROGRESS_DONE = -2,
    PROGRESS_ERROR = -3,
    PROGRESS_PROTOCOL = -4,
    PROGRESS_SECTION_DONE = -5,
    PROGRESS_SECTION_START = -6,
    PROGRESS_CANCELLED = -7,
    PROGRESS_TRANSFER_START = -8,
    PROGRESS_RESOURCES = -9,
    PROGRESS_SENDING_FILE = -10,
    PROGRESS_TREE_LOADING = -11,
};

// One image of a programming run's chain.
struct SCENARIO_IMAGE {
    uint32_t start = 0;
    uint32_t end = 0;
    SCENARIO_IMAGE* next = nullptr; // not owned
};

// Stages and step codes the link relies on.
enum ScenarioStage : uint32_t {
    SCENARIO_STAGE_RESOURCES_CHECK = 11,
    SCENARIO_STAGE_NONE = 13,
};
enum ScenarioStepCode : uint8_t {
    STEP_BOOT_SYNC = 1,
    STEP_RESET_AND_WAIT = 16,
};

// The state of one programming run (TData::m_contextEPROM).
struct SCENARIO_CONTEXT {
    static constexpr int StageCount = 13;
    static constexpr int StepsPerStage = 8;
    static constexpr size_t CommandSize = 256;

    SCENARIO_CONTEXT() { command[0] = 0; }

    uint32_t responseTimeout = 0; // ms; 0 while no answer is awaited
    uint32_t lastCommandTime = 0;
    uint32_t tries = 0;
    uint32_t maxTries = 0;
    uint32_t stage = SCENARIO_STAGE_NONE;
    uint32_t step = 0;
    uint32_t phase = 0;
    char command[CommandSize];    // zero-terminated
    uint32_t blockIndex = 0;
    uint32_t blockCount = 0;
    uint32_t pipe = 0;
    uint32_t expectedLength = 0;  // reply of fixed length without CR LF; 0 = lines
    uint32_t lastReceiveTime = 0;
    SCENARIO_IMAGE mainImage;
    // ProgrammingStepTable: step codes per stage, 0 ends a stage.
    uint8_t steps[StageCount][StepsPerStage] = {};
    PROGRESS_CALLBACK progress;
    uint32_t lastProgressTime = 0;

    // Percent of the current block list done, at most 100; 100 without one.
    uint32_t GetProgressPercent() const;
    // Sum of the image sizes of the chain (never negative per image).
    uint64_t GetTotalSize() const;
    bool IsActive() const { return stage < SCENARIO_STAGE_NONE; }
};

enum FileSendStage : uint8_t {
    FILE_STAGE_FAST_MODE = 0,
    FILE_STAGE_OPEN = 1,
    FILE_STAGE_DATA = 2,
    FILE_STAGE_RESTORE_MODE = 3,
    FILE_STAGE_IDLE = 4,
};

// One file transfer between the PC and the navigator (TData::m_contextFS).
struct FILE_SEND_CONTEXT {
    PROGRESS_CALLBACK progress;
    uint8_t stage = FILE_STAGE_IDLE;
    uint32_t replyTimeout = 0;    // ms; 0 = none
    uint32_t lastRequestTime = 0;
    uint32_t tries = 0;
    uint32_t maxTries = 0;
    int32_t queuedRequest = -1;   // number of its request in the waiting list
    QByteArray data;              // a file read from the navigator
    uint32_t lastProgressTime = 0;

    bool IsActive() const { return stage != FILE_STAGE_IDLE; }
};

// Calls the context's callback when set and stamps the time of the call.
void NotifyProgress(SCENARIO_CONTEXT& context, int code, const QString& text);
void NotifyProgress(FILE_SEND_CONTEXT& context, int code, const QString& text);

// Name of a manual operation: texts 387.. for 0..12, "Unnamed operation" else.
QString ManualOperationText(int index);

// The engine of programming and file transfer (subsystem of its own),
// installed into the data module. Each call gets the module it serves.
class IProgrammingEngine {
public:
    virtual ~IProgrammingEngine() = default;
    virtual bool ReceiveATCommand(TData& data, const QByteArray& line) = 0;
    virtual void PrepareATCommand(TData& data) = 0;
    virtual void StopProgramming(TData& data, const QString& reason, int code) = 0;
    virtual bool BeginEndFileSend(TData& data) = 0;
    virtual bool SendNextFileBlock(TData& data) = 0;
    virtual void OnFileSendMessage(TData& data, CVorelMessage* message) = 0;
    virtual void OnProgrammingMessage(TData& data, CVorelMessage* message) = 0;
    virtual bool SendFileToNavigator(TData& data, const QString& deviceNames, const QString& pcNames,
                                     uint32_t flags, PROGRESS_CALLBACK progress, uint32_t pipe,
                                     const QByteArray& resourceHeader) = 0;
};
