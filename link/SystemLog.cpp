/*
 * Turns diagnostic messages from the device into lines of a system log and points of the load
 * history. LogSystemMessage picks the log and history pool by the message's bench flag, decodes
 * the payload by message type and hands the text to AddMessage. CSystemLog filters by kind and
 * drops a text that repeats the last one under the same key. For that it keeps a bounded list of
 * contexts, newest first, and an index into it, which must change together. Init opens the log
 * file and sets the mask the filter uses.
 */
#include "link/SystemLog.h"

#include "library/DateTime.h"
#include "library/Paths.h"
#include "link/LoadHistory.h"
#include "link/Vorelmessagec.h"
#include "platform/IniFile.h"
#include "platform/TextCodec.h"

#include <QDir>
#include <QLocale>

#include <cstring>

using namespace kestrin;

namespace {

const QString Gone = QStringLiteral(" - отключился");

// Byte by byte: the optimiser cannot take the read for one past a shared empty array.
uint32_t le32(const QByteArray& data, qsizetype at)
{
    // The highest byte is taken first, so the bytes 10 27 00 00 (hex) give 0x2710, or 10000. The
    // caller must have checked that four bytes follow at.
    uint32_t v = 0;
    for (int i = 3; i >= 0; --i)
        v = v << 8 | uint8_t(data[at + i]);
    return v;
}

} // namespace

CSystemLog::CSystemLog() = default;

void CSystemLog::Init(bool bench, const CustomIniFile& ini, const QString& programFolder)
{
    const QString section = bench ? QStringLiteral("SYSTEM_LOG_BENCH") : QStringLiteral("SYSTEM_LOG");
    QString fileName = ini.ReadString(section, QStringLiteral("FileName"),
                                      bench ? QStringLiteral("_BENCH\\SystemLog.log") : QStringLiteral("SystemLog.log"));
    const QString nameMask = ini.ReadString(section, QStringLiteral("NameMask"),
                                            bench ? QStringLiteral("_BENC\\H\\\\\\S\\Y\\SYmdHMS.log")
                                                  : QStringLiteral("\\S\\Y\\SYmdHMS.log"));
    const int iniType = ini.ReadInteger(section, QStringLiteral("IniType"), 0);
    // Type 2 builds the name from the mask and the current local time, and the FileName entry is
    // then ignored. Type 1 matters further down, where it makes the last argument of log.Open
    // false.
    if (iniType == 2) {
        const SYSTEMTIME now = NowLocalSystemTime();
        fileName = FormatTime(&now, nameMask);
    }
    fileName = ToSlashes(fileName);

    // The file goes where its folder was made: in the program's folder, not
    // in whatever folder the program was started from.
    bool enabled = false;
    if (QDir::isAbsolutePath(fileName)) {
        enabled = QDir().mkpath(QFileInfo(fileName).absolutePath());
    } else if (const auto absolute = MakeAbsolutePath(fileName, programFolder, 1)) {
        fileName = *absolute;
        enabled = QDir().mkpath(QFileInfo(fileName).absolutePath());
    }
    // enabled is false when the folder could not be made or a relative name could not be made
    // absolute; the log is still opened, but with that flag.
    log.Open(enabled, fileName, QStringLiteral("[m/d/y H:M:S]"), iniType != 1);

    // The default of -1 becomes 0xFFFFFFFF, which lets every kind through.
    messagesMask = uint32_t(ini.ReadInteger(section, QStringLiteral("MessagesMask"), -1));
    // PnP follows the DRIVER bit whatever the setting says about it, so it cannot be switched on
    // or off by itself.
    if (messagesMask & DRIVER)
        messagesMask |= PnP;
    else
        messagesMask &= ~uint32_t(PnP);
}

CSystemLog::CONTEXT* CSystemLog::touch(uint8_t kind, const QString& key)
{
    const auto it = index.find({kind, key});
    if (it == index.end())
        return nullptr;
    // Splicing moves the list node without copying it, so the iterators stored in index stay
    // valid.
    recent.splice(recent.begin(), recent, it->second);
    return &*it->second;
}

void CSystemLog::AddMessage(uint8_t kind, const QString& text, const QString& key)
{
    // The kind is widened as a signed byte: 0x04 tests bit 2 alone, while 0x80 becomes 0xFFFFFF80
    // and passes if any bit from 7 upwards is set.
    if (!(uint32_t(int32_t(int8_t(kind))) & messagesMask))
        return;
    // The test is for a null key, not an empty one: a message without a key is written each time,
    // while an empty but non-null key would get a context of its own.
    if (!key.isNull()) {
        CONTEXT* context = touch(kind, key);
        if (!context) {
            recent.push_front(CONTEXT{kind, key, QString()});
            index.emplace(std::make_pair(kind, key), recent.begin());
            // The new entry is already at the front, so the one dropped is the least recently
            // touched. Its index entry goes first, because its key is read from the list node that
            // pop_back destroys.
            if (recent.size() > MaxContexts) {
                index.erase({recent.back().kind, recent.back().key});
                recent.pop_back();
            }
            context = &recent.front();
        }
        // The repeat is not written, but touch has already moved the context to the front, so a
        // device that keeps reporting is not the next to be dropped.
        if (context->lastText == text)
            return;
        context->lastText = text;
    }
    log.Write(text);
}

// Writes the last known text of a key with the ending added. It relies on an earlier AddMessage
// with the same kind and key; if there was none, or its context has been dropped, nothing is
// written.
void CSystemLog::Write(uint8_t kind, const QString& key)
{
    if (!(uint32_t(int32_t(int8_t(kind))) & messagesMask))
        return;
    CONTEXT* context = touch(kind, key);
    if (!context)
        return;
    // The stored text changes too, so when the device returns with the text it had before,
    // AddMessage sees a difference and logs it again.
    context->lastText += Gone;
    log.Write(context->lastText);
}

// A payload shorter than its type needs is dropped whole, and extra bytes at the end are ignored.
// The structures are filled with memcpy because the message bytes need not be aligned for them.
// The history is updated even when there is no log for this side.
void LogSystemMessage(const CVorelMessage& message, const SystemMessageServices& s)
{
    const bool bench = message.BenchFlag() != 0;
    CSystemLog* log = s.logs[bench ? 1 : 0];
    CLoadMCUHistoryPool& pool = CLoadMCUHistoryPoolPool::Get(bench);
    const QByteArray& data = message.Data();
    // Without a lookup function the number itself is shown as signed, so 5 gives #5 and 0xFFFFFFFF
    // gives #-1.
    const auto name = [&](int enumerator, uint32_t value) {
        return s.enumeratorText ? s.enumeratorText(enumerator, int32_t(value))
                                : QStringLiteral("#%1").arg(int32_t(value));
    };
    const auto dec = [](uint32_t v) { return QString::number(int32_t(v)); };
    const auto write = [&](uint8_t kind, const QString& text, const QString& key = QString()) {
        if (log)
            log->AddMessage(kind, text, key);
    };
    // Called after the history has been changed, so a handler that reads it finds the new state.
    // Types 2, 5 and 7 raise it; type 6 adds its points without it.
    const auto event74 = [&] {
        if (s.raiseEvent)
            s.raiseEvent(74, 0, bench);
    };
    const auto history = [&](uint8_t kind, const QString& task) { return pool.Get(kind, task, LH_CREATE | LH_TOUCH); };
    const auto minimum = [&](size_t n) { return size_t(data.size()) >= n; };

    switch (message.Type()) {
    case 2: {
        if (!minimum(sizeof(VOREL_DATA2)))
            return;
        VOREL_DATA2 d;
        std::memcpy(&d, data.constData(), sizeof d);
        write(CSystemLog::MCU, QStringLiteral("<MCU>:\t") + name(0, d.processorId) + QStringLiteral(", ") + name(1, d.resetSource));
        pool.MarkReset();
        event74();
        break;
    }
    case 5: {
        if (!minimum(sizeof(VOREL_DATA5)))
            return;
        VOREL_DATA5 d;
        std::memcpy(&d, data.constData(), sizeof d);
        write(CSystemLog::LOAD, QStringLiteral("<LOAD>:\t%1, %2 МГц").arg(d.load).arg(d.busClockMHz));
        // History points are in hundredths of a percent: a total load of 37 is stored as 3700. A
        // task's load arrives in that unit already and is divided by 100 just for the text.
        CLoadMCUHistory::AddPoint(history(LH_TOTAL_LOAD, QString()), uint32_t(d.load) * 100);
        event74();
        break;
    }
    case 6: {
        if (!minimum(sizeof(VOREL_DATA6)))
            return;
        VOREL_DATA6 d;
        std::memcpy(&d, data.constData(), sizeof d);
        // The name may fill its field with no terminating zero, so the length is bounded by the
        // field size.
        const QString task = fromCp1251(QByteArrayView(d.name, qstrnlen(d.name, sizeof d.name)));
        write(CSystemLog::TASK, QStringLiteral("<TASK>:\t") + task + QStringLiteral(", ")
                                    + QLocale().toString(d.load * 0.01, 'f', 2) + QStringLiteral("%, ")
                                    + dec(d.priority) + QStringLiteral(", ") + dec(d.stackSize) + QStringLiteral(", ")
                                    + dec(d.stackUsed) + QStringLiteral(", ") + dec(d.heap) + QStringLiteral(", ")
                                    + dec(d.descriptors));
        CLoadMCUHistory::AddPoint(history(LH_TASK_LOAD, task), d.load);
        // This is the used heap from the last type 7 message of the same side. Until one has
        // arrived it is 0 and the task gets no heap point, which also avoids a division by zero.
        const uint32_t heapUsed = s.reportedHeap ? (*s.reportedHeap)[bench ? 1 : 0] : 0;
        // A task holding 2048 bytes of 8192 used gives 2500, or 25 percent. The product is formed
        // in 64 bits because a heap above 429496 bytes would overflow 32.
        if (heapUsed != 0)
            CLoadMCUHistory::AddPoint(history(LH_TASK_HEAP, task),
                                      uint32_t(uint64_t(d.heap) * 10000 / heapUsed));
        break;
    }
    case 7: {
        if (!minimum(8))
            return;
        const uint32_t size = le32(data, 0);
        const uint32_t used = le32(data, 4);
        // Stored even when the size is 0, since the task shares above depend on the used amount
        // and not on the size.
        if (s.reportedHeap)
            (*s.reportedHeap)[bench ? 1 : 0] = used;
        // A heap size of 0 has no share: nothing is added.
        if (size != 0)
            CLoadMCUHistory::AddPoint(history(LH_TOTAL_HEAP, QString()),
                                      uint32_t(uint64_t(double(used) * 10000.0 / double(size) + 0.5)));
        event74();
        break;
    }
    case 9: {
        if (!minimum(sizeof(VOREL_DATA9)))
            return;
        VOREL_DATA9 d;
        std::memcpy(&d, data.constData(), sizeof d);
        // The driver id is the key, so an unchanged report is logged once; a change in any field
        // shown, the open count included, makes a new line.
        write(CSystemLog::DRIVER,
              QStringLiteral("<DRIVER>:\t") + dec(d.driverId) + QStringLiteral(", ") + name(4, d.driverId)
                  + QStringLiteral(", ") + name(5, d.workMode) + QStringLiteral(", ") + name(6, d.openMode)
                  + QStringLiteral(", ") + name(7, d.state) + QStringLiteral(", ") + dec(d.opens),
              dec(d.driverId));
        break;
    }
    case 10: {
        if (!minimum(sizeof(VOREL_DATA10)))
            return;
        VOREL_DATA10 d;
        std::memcpy(&d, data.constData(), sizeof d);
        // No key is passed, so timer reports are written every time, even when nothing has
        // changed.
        write(CSystemLog::TIMER, QStringLiteral("<TIMER>:\t") + dec(d.timerId) + QStringLiteral(", ") + name(8, d.timerId)
                                     + QStringLiteral(", ") + name(9, d.state) + QStringLiteral(", ") + dec(d.timeout)
                                     + QStringLiteral(", ") + dec(d.counted) + QStringLiteral(", ") + dec(d.firings));
        break;
    }
    case 14: {
        if (!minimum(sizeof(VOREL_DATA14)))
            return;
        VOREL_DATA14 d;
        std::memcpy(&d, data.constData(), sizeof d);
        // Upper-case hex without padding, used both in the text and as the key; a call to Write
        // for this device must spell the key the same way.
        const QString id = QString::number(d.deviceId, 16).toUpper();
        // Keeps the low 16 bits and pads to four digits, so a group id of 0x12AB00CD is shown as
        // 12AB 00CD.
        const auto hex4 = [](uint32_t v) { return QStringLiteral("%1").arg(v & 0xFFFF, 4, 16, QLatin1Char('0')).toUpper(); };
        write(CSystemLog::PnP,
              QStringLiteral("<PnP>:\t") + id + QStringLiteral(", ") + hex4(d.groupId >> 16) + QStringLiteral(" ")
                  + hex4(d.groupId) + QStringLiteral(", ") + name(12, d.state) + QStringLiteral(", ") + name(4, d.driverId),
              id);
        break;
    }
    default:
        break;
    }
}
