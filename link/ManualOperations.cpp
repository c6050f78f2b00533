#include "link/ManualOperations.h"

#include "link/DataM.h"
#include "link/VorelReports.h"
#include "platform/Clock.h"

#include <algorithm>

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
    RaiseEvent(EV_OPERATION_STATE, uint32_t(action * 256 + index), false);
}

int TData::GetOperationState(int index) const
{
    if (index < 0 || index >= MANUAL_OPERATION_COUNT)
        return 0;
    const uint32_t bit = 1u << index;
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
    QString groups = QString::number(size);
    for (qsizetype at = groups.size() - 3; at > 0; at -= 3)
        groups.insert(at, QLatin1Char('`'));
    return QStringLiteral("%1%2 (%3 %4)").arg((size + 512) / 1024).arg(VorelText(582, "KB"), groups, bytes);
}

uint8_t* PutUInt32(uint8_t* destination, uint32_t value)
{
    for (int i = 0; i < 4; ++i)
        destination[i] = uint8_t(value >> (8 * i));
    return destination;
}

void NotifyProgress(SCENARIO_CONTEXT& context, int code, const QString& text)
{
    if (context.progress)
        context.progress(code, text);
    context.lastProgressTime = kestrin::Clock::current().tickCount();
}

void NotifyProgress(FILE_SEND_CONTEXT& context, int code, const QString& text)
{
    if (context.progress)
        context.progress(code, text);
    context.lastProgressTime = kestrin::Clock::current().tickCount();
}

uint32_t SCENARIO_CONTEXT::GetProgressPercent() const
{
    if (blockCount == 0 || mainImage.end <= mainImage.start)
        return 100;
    return std::min<uint32_t>(100, uint32_t(uint64_t(blockIndex) * 100 / blockCount));
}

uint64_t SCENARIO_CONTEXT::GetTotalSize() const
{
    uint64_t total = 0;
    for (const SCENARIO_IMAGE* image = &mainImage; image; image = image->next)
        if (image->end > image->start)
            total += image->end - image->start;
    return total;
}

// ---- firmware database without an implementation ----

QVariant CFirmwareDataset::Field(int index) const
{
    if (Eof() || index < 0 || index >= rows[current].size())
        return {};
    return rows[current][index];
}

QVariant CFirmwareDataset::Field(const QString& name) const
{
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
