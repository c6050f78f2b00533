#pragma once
// Cable chips inside the test process: each cable can fail any call, and
// cables appear, vanish and change places between (or during) calls.

#include "platform/CableChip.h"

#include <QList>
#include <functional>
#include <map>

namespace kestrin {

class FakeCableChip final : public CableChip, public CablePortLookup {
public:
    struct Cable {
        QByteArray path;
        QByteArray product;
        QString port; // empty: the system registered no port for it
        bool failOpen = false;
        bool failRead = false;
        bool failPath = false;
        bool failWrite = false;
        bool failClose = false;
        bool writeOnce = false; // a second write fails, the string stays
        int writes = 0;         // successful writes
        int id = 0;
    };
    enum class Call { Count, Path, Open, Close, Read, Write };
    struct Written {
        QByteArray path;
        QByteArray product;
    };

    // Attaches a cable at the end of the enumeration, or at index `at`.
    // The pointer lives until the next plug or unplug.
    Cable* plug(const QByteArray& path, const QByteArray& product, const QString& port, int at = -1);
    bool unplug(const QByteArray& path);
    // Moves the cable at `from` to place `to` of the enumeration.
    void move(int from, int to);
    Cable* cable(const QByteArray& path);
    int cableCount() const { return int(m_cables.size()); }

    void setCountFails(bool fails) { m_countFails = fails; }
    // Runs before every call, so a test can change the cables mid-scan.
    void setBeforeCall(std::function<void(Call, int index)> hook) { m_hook = std::move(hook); }

    int calls(Call c) const;
    int openHandles() const { return int(m_open.size()); }
    const QList<Written>& written() const { return m_written; }
    void clearWritten() { m_written.clear(); }

    int getNumDevices(uint32_t& count) override;
    int getDevicePath(int index, QByteArray& path) override;
    int open(int index, CableHandle& handle) override;
    int close(CableHandle handle) override;
    int getProductString(CableHandle handle, QByteArray& product) override;
    int setProductString(CableHandle handle, const QByteArray& product) override;

    bool portName(const QByteArray& path, QString& port) override;

private:
    void before(Call c, int index);
    Cable* byHandle(CableHandle handle);

    QList<Cable> m_cables;
    std::map<CableHandle, int> m_open; // handle -> cable id
    QList<Written> m_written;
    std::function<void(Call, int)> m_hook;
    int m_calls[6] = {};
    bool m_countFails = false;
    int m_nextId = 1;
    CableHandle m_nextHandle = 100;
};

} // namespace kestrin
