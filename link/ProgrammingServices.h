#pragma once
// The programming run and the file transfer live inside the data module and
// share its line and timers; their engine is installed from the loading
// library. Without an engine the contexts stay idle and the calls do the
// least: a stop only resets the stages and tells the callbacks.

#include "library/BoxBond.h"
#include "library/Buffers.h"

#include <QByteArray>
#include <QString>
#include <QStringList>
#include <cstdint>
#include <functional>
#include <memory>
#include <utility>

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

// One block of a programming run's image chain. Bytes outside what was
// loaded are 0xFF; the valid ones run from start up to end.
struct EPROM_BUFFER {
    static constexpr uint32_t EmptyStart = 0xFFFFFFFFu;
    static constexpr uint32_t UnknownAddress = 0xFFFFFFFFu;

    explicit EPROM_BUFFER(uint32_t size = 0, uint32_t flashAddress = UnknownAddress);
    ~EPROM_BUFFER();
    EPROM_BUFFER(const EPROM_BUFFER&) = delete;
    EPROM_BUFFER& operator=(const EPROM_BUFFER&) = delete;

    // Empties the block, fills it with 0xFF and frees the blocks behind it.
    void Clear();
    // Frees the blocks behind this one, one by one (chains can be long).
    void DeleteChain();
    uint32_t Size() const { return uint32_t(data.count); }
    bool HoldsData() const { return start < end; }

    kestrin::CSimpleBuffer<char> data;
    uint32_t start = EmptyStart;
    uint32_t end = 0;
    uint32_t address = UnknownAddress;
    EPROM_BUFFER* next = nullptr; // owned
};

// Stages and step codes the link relies on.
enum ScenarioStage : uint32_t {
    SCENARIO_STAGE_EXTRA_WRITE = 8,
    SCENARIO_STAGE_EXTRA_CHECK = 9,
    SCENARIO_STAGE_RESOURCES_CHECK = 11,
    SCENARIO_STAGE_NONE = 13,
};
enum ScenarioStepCode : uint8_t {
    STEP_BOOT_SYNC = 1,
    STEP_RESET_AND_WAIT = 16,
};

// Step codes of each stage 0..12; a row ends at its first 0.
inline constexpr uint8_t STEP_TABLE[13][8] = {
    {1, 2, 3, 12, 21, 11, 4, 0}, // connect to the ISP, echo off, unlock
    {14, 15, 18, 14, 15, 0, 0, 0}, // the external boot loader's signature
    {5, 6, 0, 0, 0, 0, 0, 0},     // erase the inner flash
    {9, 5, 10, 0, 0, 0, 0, 0},    // write a 512-byte page
    {14, 15, 13, 14, 15, 0, 0, 0}, // read back page 0
    {13, 0, 0, 0, 0, 0, 0, 0},    // read back and compare
    {16, 25, 26, 27, 0, 0, 0, 0}, // start the external boot loader
    {7, 8, 0, 0, 0, 0, 0, 0},     // erase sectors 4 to 27
    {22, 7, 24, 0, 0, 0, 0, 0},   // write a 4096-byte page
    {23, 0, 0, 0, 0, 0, 0, 0},    // read back and compare
    {16, 0, 0, 0, 0, 0, 0, 0},    // reboot
    {17, 0, 0, 0, 0, 0, 0, 0},    // resources
    {19, 20, 0, 0, 0, 0, 0, 0},   // default parameters and configuration
};
// Code of a step; 0 outside the table.
constexpr uint8_t StepCodeAt(uint32_t stage, uint32_t step)
{
    return stage < 13 && step < 8 ? STEP_TABLE[stage][step] : 0;
}

// Module header in front of outer-flash data and in module tables.
constexpr uint32_t MODULE_TABLE_MAGIC = 0xEB3AD1C9u;
constexpr uint32_t SINGLE_MODULE_MAGIC = 0x4B3AD1C9u;
constexpr uint16_t MODULE_WORD_BUILT = 0xBD01;
constexpr uint32_t MODULE_HEADER_SIZE = 20;
// Inner flash the run writes (the user area of the microcontroller).
constexpr uint32_t MAIN_BLOCK_SIZE = 0x7E000;
constexpr uint32_t OUTER_FLASH_ADDRESS = 0xA0000000u;
constexpr uint32_t RESOURCES_ADDRESS = 0xE0000000u;
// Largest file or package entry read, and largest piece placed at once.
constexpr uint32_t MAX_IMAGE_FILE = 10000000;
constexpr uint32_t MAX_PLACED_DATA = 0x400000;

// Flags of SCENARIO_CONTEXT::PlaceData.
enum PlaceFlags : uint32_t {
    PLACE_EXTRA_ALLOWED = 0x1,
    PLACE_EXTRA_FORCED = 0x4,
};

// The state of one programming run (TData::m_contextEPROM). The image
// readers and the run's own steps are defined by the loading library.
struct SCENARIO_CONTEXT {
    static constexpr int StageCount = 13;
    static constexpr int StepsPerStage = 8;
    static constexpr size_t CommandSize = 4100;
    static constexpr size_t ReplySize = 516;
    static constexpr uint32_t DefaultRamAddress = 0x40000200u;

    SCENARIO_CONTEXT();
    SCENARIO_CONTEXT(const SCENARIO_CONTEXT&) = delete;
    SCENARIO_CONTEXT& operator=(const SCENARIO_CONTEXT&) = delete;

    // Common header (shared in meaning with FILE_SEND_CONTEXT).
    PROGRESS_CALLBACK progress;
    uint32_t lastCommandTime = 0;
    uint32_t responseTimeout = 0; // ms; 0 while no answer is awaited
    uint32_t tries = 0;
    uint32_t maxTries = 0;
    uint32_t pipe = 0;
    QString fileName;
    uint32_t lastProgressTime = 0;

    uint32_t stage = SCENARIO_STAGE_NONE;
    uint32_t step = 0;
    uint32_t blockIndex = 0; // page of current
    uint32_t phase = 0;
    bool checkAfterWriting = false;
    bool useEcho = false;
    bool echoOn = true;
    uint8_t stopIf = 0;
    uint8_t bootState = 0;
    uint8_t resourcesLoaded = 0;
    int32_t bufferIndex = 0;
    char command[CommandSize];    // zero-terminated lines
    uint8_t reply[ReplySize];
    EPROM_BUFFER mainImage;       // head of the chain
    EPROM_BUFFER* current = nullptr;
    QString paramsFiles;          // '\n'-separated
    QString confFiles;
    uint32_t expectedLength = 0;  // reply of fixed length without CR LF; 0 = lines
    uint32_t lastReceiveTime = 0;
    uint32_t ramAddress = DefaultRamAddress;
    // Code of the current step (STEP_TABLE), 0 outside it.
    uint8_t StepCode() const { return StepCodeAt(stage, step); }

    void Reset();
    void ResetBuffers();
    // Block n of the chain (0 the main one); -1 the block at bufferIndex.
    EPROM_BUFFER* GetBuffer(int n);
    int GetPageSize() const { return bufferIndex == 0 ? 512 : 4096; }
    // Share of current's valid bytes below the current page, at most 100.
    int GetProgressPercent() const;
    // Used bytes of the blocks behind the main one, each counted once.
    uint64_t GetTotalSize() const;
    bool IsActive() const { return stage < SCENARIO_STAGE_NONE; }

    // Image loading (loading library).
    bool PrepareBuffer(const QString& fileName, QString* description, QString* comment);
    bool AddFileToEPROM(char* data, uint32_t length, bool binary);
    EPROM_BUFFER* PlaceData(const void* data, uint32_t size, uint32_t address, uint32_t flags, bool withHeader);
    EPROM_BUFFER* AddResourcesBuffer(uint32_t flashAddress);
    int ExtractParametersFiles();
    bool NextBuffer();

private:
    EPROM_BUFFER* lastBlock();
    bool finishChain();

    // Last block appended since the chain was reset (appends stay linear).
    EPROM_BUFFER* m_tail = nullptr;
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
    static constexpr uint8_t NoHandle = 0xFF;
    static constexpr uint8_t UnknownMode = 0xFF;
    static constexpr uint32_t HeaderSize = 6;

    PROGRESS_CALLBACK progress;
    uint8_t stage = FILE_STAGE_IDLE;
    uint32_t replyTimeout = 0;    // ms; 0 = none
    uint32_t lastRequestTime = 0;
    uint32_t tries = 0;
    uint32_t maxTries = 0;
    int32_t queuedRequest = -1;   // number of its request in the waiting list
    QByteArray data;              // the file's bytes; its size is the file size
    uint32_t lastProgressTime = 0;
    uint32_t pipe = 0;
    QString pcName;
    QString deviceName;
    QString deviceNames;          // still to do, '\n'-separated
    QString pcNames;
    uint8_t handle = NoHandle;
    bool bench = false;
    bool toDevice = false;
    uint32_t position = 0;        // bytes confirmed
    uint32_t pendingEnd = 0;      // where the outstanding request reaches
    bool hasHeader = false;       // the resource file of a programming run
    uint8_t savedMode = UnknownMode;
    bool restoreMode = false;
    // The reply type the one outstanding request waits for; 0 none. Anything
    // else that arrives is stale (a late reply, a repeat) and dropped.
    uint8_t awaitedReply = 0;
    // The first PC file that could not be stored; the transfer goes on and
    // ends failed with it.
    QString saveFailure;
    // What a wait for this transfer is bound to: made as it begins, broken
    // as it ends however it ends (done, failed, cancelled, dropped).
    std::shared_ptr<kestrin::CBoxSubject> subject;

    bool IsActive() const { return stage != FILE_STAGE_IDLE; }
    void BeginSubject() { subject = std::make_shared<kestrin::CBoxSubject>(); }
    void EndSubject()
    {
        // Out of the context first: whatever the break lets run may begin the next transfer.
        if (const std::shared_ptr<kestrin::CBoxSubject> ended = std::exchange(subject, nullptr))
            ended->Break();
    }
    // Broken at once when no transfer runs.
    kestrin::CBoxBond Bond() const { return kestrin::CBoxBond(subject.get()); }

    // Flags for TData::SendVorelMessage; a request (open, mode) may wait for
    // the link and open the port.
    uint32_t SendFlags(bool request, bool operationRunning) const;
    int GetPercent() const;
    // Fills data from pcName for an upload (nothing with an empty pcName).
    // With a reason, why it failed is left there rather than shown.
    bool PrepareSendBuffer(QString* reason = nullptr);

    // A PC file, or a package's resources behind the 6-byte resource-file
    // header (loading library).
    static bool LoadSendFile(QByteArray& buffer, const QString& fileName, bool resourceFile,
                             QString* reason = nullptr);
    static bool ReportFileError(const QString& verb, const QString& fileName, QString* reason = nullptr);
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
    // Starts the run of a firmware file; false (reason reported) when it cannot.
    virtual bool StartProgramming(TData& /*data*/, const QString& /*path*/, PROGRESS_CALLBACK /*progress*/,
                                  uint32_t /*pipe*/)
    {
        return false;
    }
    // The run's next step (from its posted event 73).
    virtual void NextProgrammingStep(TData& /*data*/) {}
    // The resource file of the run was sent (or need not be): on to stage 12.
    virtual bool FinishResourcesStep(TData& /*data*/, bool /*sent*/) { return true; }
    // The run's reply time-out ran out; true when the engine took it and the
    // supervision neither repeats nor stops.
    virtual bool ReplyOverdue(TData& /*data*/) { return false; }
};
