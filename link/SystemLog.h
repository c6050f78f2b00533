#pragma once
// System logs of the navigator and the bench: one readable line per device
// system message, with a mask of the kinds to write and repeat suppression
// per driver and per device.

#include "library/TraceLog.h"

#include <QHash>
#include <QString>

#include <array>
#include <cstdint>
#include <functional>
#include <list>
#include <unordered_map>
#include <utility>
#include <vector>

class CVorelMessage;

namespace kestrin {
class CustomIniFile;
}

class CSystemLog {
public:
    enum Kind : uint8_t { MCU = 1, LOAD = 2, TASK = 4, DRIVER = 8, TIMER = 16, PnP = 32 };

    struct CONTEXT {
        uint8_t kind = 0;
        QString key;
        QString lastText;
    };

    CSystemLog();

    // Reads the section "SYSTEM_LOG" (or "SYSTEM_LOG_BENCH") and opens the
    // file; a relative name is taken in programFolder.
    void Init(bool bench, const kestrin::CustomIniFile& ini, const QString& programFolder);
    void AddMessage(uint8_t kind, const QString& text, const QString& key = QString());
    // The context's last line again, marked as gone (a stale grid row).
    void Write(uint8_t kind, const QString& key);

    uint32_t MessagesMask() const { return messagesMask; }
    const kestrin::CTraceLog& Log() const { return log; }

    // Repeat suppression remembers this many drivers and devices; past it
    // the one written least recently is forgotten.
    static constexpr size_t MaxContexts = 4096;
    size_t ContextCount() const { return recent.size(); }

private:
    struct ContextKeyHash {
        size_t operator()(const std::pair<uint8_t, QString>& k) const
        {
            return qHash(k.second) ^ (size_t(k.first) * 0x9E3779B97F4A7C15ull);
        }
    };
    using Contexts = std::list<CONTEXT>;
    // The context, moved to the front as the most recently written; null when unknown.
    CONTEXT* touch(uint8_t kind, const QString& key);

    Contexts recent; // most recently written first
    std::unordered_map<std::pair<uint8_t, QString>, Contexts::iterator, ContextKeyHash> index;
    kestrin::CTraceLog log{false, nullptr};
    uint32_t messagesMask = 0xFFFFFFFFu;
};

// What turning a system message into lines and history points needs of the
// data module.
struct SystemMessageServices {
    std::array<CSystemLog*, 2> logs{};         // navigator, bench
    std::array<uint32_t, 2>* reportedHeap = nullptr;
    std::function<QString(int enumerator, int32_t value)> enumeratorText;
    std::function<void(uint8_t event, uint32_t value, bool bench)> raiseEvent;
};

// Writes the line of one system message (types 2, 5, 6, 7, 9, 10, 14) and
// adds its load-history points; other types are ignored.
void LogSystemMessage(const CVorelMessage& message, const SystemMessageServices& services);
