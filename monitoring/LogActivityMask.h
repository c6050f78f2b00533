#pragma once
// Keeps the navigator's log activity mask (parameter 261) in step with the
// logs the user wants to see: reads it, merges the wanted changes, shows and
// hides the tabs by the result and writes it back only when it changed.

#include "library/BitBuffer.h"
#include "library/BoxBond.h"

#include <QByteArray>
#include <QTimer>
#include <cstdint>
#include <functional>
#include <memory>

class CVorelMessage;
class TData;

// What the saver drives in its window: the log tabs.
class ILogTabsVisibility {
public:
    virtual ~ILogTabsVisibility() = default;
    // Bit n: log n shown; then the tab positions are saved.
    virtual void ApplyVisibility(const kestrin::CBitBuffer& bits) = 0;
};

constexpr uint16_t LogMaskParameterId = 261;

class CLogActivityMaskSaver {
public:
    // The checklist of device logs over a copy of the bits, bound to the
    // session whose mask it shows; true when confirmed.
    using EditBitsFunction = std::function<bool(kestrin::CBitBuffer& bits, const kestrin::CBoxBond& session)>;

    CLogActivityMaskSaver(TData& data, ILogTabsVisibility* logs, const int* bench);
    ~CLogActivityMaskSaver();
    CLogActivityMaskSaver(const CLogActivityMaskSaver&) = delete;
    CLogActivityMaskSaver& operator=(const CLogActivityMaskSaver&) = delete;

    void SetEditBits(EditBitsFunction edit) { m_editBits = std::move(edit); }

    void SetLogActive(int logId, bool on);
    void ClearWanted();
    bool Commit();
    bool HideLog(int logId);
    bool ShowLogList();
    bool RequestMask();
    bool Apply();

    void OnDataMessage(CVorelMessage* message);
    void OnTimer();

    bool IsMaskKnown() const { return m_bMaskKnown; }
    bool IsRequestPending() const { return m_bRequestPending; }
    bool IsShowListPending() const { return m_bShowList; }
    bool IsTimerActive() const { return m_pTimer->isActive(); }
    uint16_t RequestNumber() const { return m_nRequestNumber; }
    // The stored record 261, header and data.
    const QByteArray& Record() const { return m_Record; }

private:
    // The header size of the stored record (5 or 7) and where its data lie.
    struct Layout {
        int header = 0;
        int size = 0;
    };
    static bool ParseRecord(const QByteArray& record, int header, Layout& out);
    void TakeRecords(const QByteArray& data);
    bool ApplyRecord(QByteArray record, int header);
    // The wanted changes and the list were asked for the navigator now on the line.
    void NoteAskedFor();

    TData& m_data;
    QByteArray m_Record;
    int m_nHeader = 0;
    kestrin::CDynamicBitBuffer m_WantOn;
    kestrin::CDynamicBitBuffer m_WantOff;
    std::unique_ptr<QTimer> m_pTimer;
    ILogTabsVisibility* m_pLogs;
    const int* m_pBench;
    uint16_t m_nRequestNumber = 0;
    bool m_bMaskKnown = false;
    bool m_bRequestPending = false;
    bool m_bShowList = false;
    // The session of the navigator they were asked for; 0: none was on the line.
    uint32_t m_nAskedSession = 0;
    // The checklist is modal: a record arriving meanwhile waits for it.
    bool m_bApplying = false;
    bool m_bRecordArrived = false;
    EditBitsFunction m_editBits;
};
