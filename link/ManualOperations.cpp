/*
 * Holds the operation states of the data module, small formatting helpers, and the buffers and
 * progress of a programming scenario. An operation lives as one bit in OperationsRunning and
 * OperationsFailed, and accepted changes are announced by an event. A SCENARIO_CONTEXT owns a main
 * image from which further EPROM_BUFFER blocks hang as a linked list, freed by Clear. Database
 * calls go to the installed implementation, if there is one.
 */
#include "link/ManualOperations.h"

#include "link/DataM.h"
#include "link/VorelReports.h"
#include "platform/Clock.h"

#include <algorithm>
#include <cstring>

QString ManualOperationText(int index)
{
    static const char* const english[MANUAL_OPERATION_COUNT] = {
        "Program started",        "Folder scanning",           "Navigator programming",
        "Parameters names load",  "Parameters values load",    "Parameters values save",
        "Parameters tree load",   "Parameters tree save",      "Self test results reading",
        "Bench test execution",   "COM port opening",          "Self test execution",
        "Resource file sending",
    };
    if (index < 0 || index >= MANUAL_OPERATION_COUNT)
        return VorelText(-1, "Unnamed operation");
    return VorelText(387 + index, english[index]);
}

void TData::SetOperationState(int index, int action)
{
    if (index < 0 || index >= MANUAL_OPERATION_COUNT)
        return;
    const uint32_t bit = 1u << index;
    switch (action) {
    case OP_ACTION_START:
        // A new start wipes the failure of the previous run, so a bit is never set in both masks.
        OperationsRunning |= bit;
        OperationsFailed &= ~bit;
        break;
    case OP_ACTION_DONE:
    case OP_ACTION_FAILED:
        // Only a started operation can end.
        if (!(OperationsRunning & bit))
            return;
        OperationsRunning &= ~bit;
        if (action == OP_ACTION_DONE)
            OperationsFailed &= ~bit;
        else
            OperationsFailed |= bit;
        break;
    default:
        return;
    }
    LastOperation = uint8_t(index);
    // The low byte carries the index and the bits above it the action. Unknown actions and ends
    // without a start have returned earlier, so they raise no event.
    RaiseEvent(EV_OPERATION_STATE, uint32_t(action * 256 + index), false);
}

int TData::GetOperationState(int index) const
{
    if (index < 0 || index >= MANUAL_OPERATION_COUNT)
        return 0;
    const uint32_t bit = 1u << index;
    // An operation that was never started has neither bit set and reads as done; only a bad index
    // gives 0.
    if (OperationsRunning & bit)
        return OP_ACTION_START;
    if (OperationsFailed & bit)
        return OP_ACTION_FAILED;
    return OP_ACTION_DONE;
}

QString FormatSizeText(uint64_t size)
{
    const QString bytes = VorelText(581, "bytes");
    if (size < 1000)
        return QStringLiteral("%1 %2").arg(size).arg(bytes);
    // Separators go in from the right, so the positions still to come stay valid: 1234567 becomes
    // 1234`567, then 1`234`567.
    QString groups = QString::number(size);
    for (qsizetype at = groups.size() - 3; at > 0; at -= 3)
        groups.insert(at, QLatin1Char('`'));
    // Adding 512 rounds to the nearest KB: 1535 gives 1 and 1536 gives 2.
    return QStringLiteral("%1%2 (%3 %4)").arg((size + 512) / 1024).arg(VorelText(582, "KB"), groups, bytes);
}

uint8_t* PutUInt32(uint8_t* destination, uint32_t value)
{
    // Shifting makes the byte order independent of the host: 0x11223344 is stored as 44 33 22 11.
    for (int i = 0; i < 4; ++i)
        destination[i] = uint8_t(value >> (8 * i));
    return destination;
}

void NotifyProgress(SCENARIO_CONTEXT& context, int code, const QString& text)
{
    if (context.progress)
        context.progress(code, text);
    // Stamped after the callback returns, and also when there is none, so time spent in the
    // callback does not count as silence.
    context.lastProgressTime = kestrin::Clock::current().tickCount();
}

void NotifyProgress(FILE_SEND_CONTEXT& context, int code, const QString& text)
{
    if (context.progress)
        context.progress(code, text);
    context.lastProgressTime = kestrin::Clock::current().tickCount();
}

EPROM_BUFFER::EPROM_BUFFER(uint32_t size, uint32_t flashAddress) : data(int(size)), address(flashAddress)
{
    Clear();
}

EPROM_BUFFER::~EPROM_BUFFER()
{
    DeleteChain();
}

void EPROM_BUFFER::DeleteChain()
{
    // Iteratively: a chain of one block per HEX record would overflow the
    // stack if each block freed its successor.
    EPROM_BUFFER* block = next;
    // The chain is detached first, and each block loses its successor before its delete, so the
    // destructor it runs finds nothing more to free.
    next = nullptr;
    while (block) {
        EPROM_BUFFER* following = block->next;
        block->next = nullptr;
        delete block;
        block = following;
    }
}

void EPROM_BUFFER::Clear()
{
    // With end at 0 the range is empty, which GetProgressPercent and GetTotalSize recognise by end
    // not exceeding start.
    start = EmptyStart;
    end = 0;
    DeleteChain();
    if (data.count > 0)
        memset(data.data, 0xFF, size_t(data.count));
}

SCENARIO_CONTEXT::SCENARIO_CONTEXT() : mainImage(MAIN_BLOCK_SIZE, 0)
{
    Reset();
    ResetBuffers();
    // No run until one starts (Reset is also the start of a run).
    stage = SCENARIO_STAGE_NONE;
}

void SCENARIO_CONTEXT::Reset()
{
    // The callback is dropped as well, so it has to be set after Reset. The image and its chain
    // stay as they are; ResetBuffers clears those.
    progress = nullptr;
    lastCommandTime = 0;
    responseTimeout = 0;
    tries = 0;
    maxTries = 0;
    pipe = 0;
    fileName.clear();
    lastProgressTime = 0;
    stage = step = blockIndex = phase = 0;
    checkAfterWriting = useEcho = false;
    echoOn = true;
    stopIf = 0;
    memset(command, 0, sizeof command);
    memset(reply, 0, sizeof reply);
    paramsFiles.clear();
    confFiles.clear();
    expectedLength = 0;
    ramAddress = DefaultRamAddress;
    bootState = resourcesLoaded = 0;
}

void SCENARIO_CONTEXT::ResetBuffers()
{
    // Clear deletes the chained blocks, so m_tail and current, which may point at one, must be set
    // anew right after. Pointers obtained earlier from GetBuffer for chained blocks become
    // invalid.
    mainImage.Clear();
    m_tail = nullptr;
    bufferIndex = 0;
    current = &mainImage;
}

EPROM_BUFFER* SCENARIO_CONTEXT::GetBuffer(int n)
{
    // -1 stands for the block at bufferIndex. Index 0 is the main image, 1 the first chained
    // block, and an index past the chain gives null.
    if (n == -1)
        n = bufferIndex;
    if (n < 0)
        return nullptr;
    EPROM_BUFFER* block = &mainImage;
    while (block && n-- > 0)
        block = block->next;
    return block;
}

int SCENARIO_CONTEXT::GetProgressPercent() const
{
    if (!current)
        return 100;
    if (current->end <= current->start)
        return 0;
    // With pages of 256, blockIndex 6 and a range of 512 to 2560, done is 1024 of 2048, which is
    // 50 %. A position before start is negative, hence the signed 64-bit type and the clamp.
    const int64_t done = int64_t(GetPageSize()) * blockIndex - int64_t(current->start);
    const int64_t percent = done * 100 / int64_t(current->end - current->start);
    return int(std::clamp<int64_t>(percent, 0, 100));
}

uint64_t SCENARIO_CONTEXT::GetTotalSize() const
{
    uint64_t total = 0;
    // Counting starts behind the main image, whose own range is not included. Empty blocks are
    // skipped, since their end may lie below start.
    for (const EPROM_BUFFER* block = mainImage.next; block; block = block->next)
        if (block->end > block->start)
            total += block->end - block->start;
    return total;
}

// ---- firmware database without an implementation ----

QVariant CFirmwareDataset::Field(int index) const
{
    // Eof is tested first, as rows[current] is valid only before the end. A row shorter than the
    // field list yields an invalid QVariant.
    if (Eof() || index < 0 || index >= rows[current].size())
        return {};
    return rows[current][index];
}

QVariant CFirmwareDataset::Field(const QString& name) const
{
    // An unknown name gives index -1, which the other overload turns into an invalid QVariant.
    return Field(int(fields.indexOf(name)));
}

bool TData::ConnectDatabase(bool atStart, bool allowSilent, QWidget* owner)
{
    if (m_database)
        return m_database->ConnectDatabase(atStart, allowSilent, owner);
    // Nothing can connect: the database is not in use.
    RaiseEvent(EV_DB_CONNECTED, 0, false);
    return false;
}

void TData::CloseDatabase()
{
    if (m_database)
        m_database->CloseDatabase();
}
