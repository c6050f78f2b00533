#pragma once
// The traffic monitor's logs: variants (a filter and a display style), the
// ring of the last MaxLines stored lines of a log, its file, and the pool of
// all logs that the link's packets are offered to.

#include "library/Buffers.h"
#include "library/DynamicLink.h"
#include "library/TraceLog.h"
#include "monitoring/ArrayTabAndBtns.h"
#include "monitoring/ComMonitorFilters.h"

#include <QByteArray>
#include <QPointer>
#include <QString>

#include <cstdint>
#include <memory>
#include <vector>

class QCheckBox;
class QComboBox;
class QFontComboBox;
class QLineEdit;
class QSpinBox;

namespace kestrin {

// The colour value of the system's window text, the stored default.
constexpr int32_t clWindowText = int32_t(0x80000008u);
constexpr int32_t clGrayText = int32_t(0x80000010u);

class CShowParameters final : public CDynamicLinkObject {
public:
    QString Prefix;
    QString FontName = QStringLiteral("Courier New");
    int32_t Color = clWindowText;
    int32_t FontSize = 10;
    bool Bold = false, Italic = false, Underline = false;
    bool m_bBound = false;

    CShowParameters();
    ~CShowParameters() override;

    bool SaveToXml(XmlOutElement* element) const;
    bool LoadFromXml(const QDomElement& element);
    bool ReloadFromXml(const QDomElement& element);
    void Attach();
    void Detach();

    // Prefix + ": " in Windows-1251, remade when Prefix changes.
    const QByteArray& FilePrefixBytes() const;

private:
    mutable QString m_cachedPrefix;
    mutable QByteArray m_prefixBytes;
    mutable bool m_prefixCached = false;
    std::vector<QMetaObject::Connection> m_connections;
};

class CLogPacketVariant final : public CLogPacketFilter {
public:
    CDynamicLink<CShowParameters> m_pStyle;

    CLogPacketVariant();
    ~CLogPacketVariant();

    QString Caption() const { return m_pStyle->Prefix; }
    static QString EmptyCaption();
    void Attach(QWidget* control);
    void Detach();
    bool SaveToXml(XmlOutElement* element) const;
    bool LoadFromXml(const QDomElement& element);
    bool ReloadFromXml(const QDomElement& element);
};

class CPacketMediator;
struct CSharedFileLine;

class CLoggedPacket {
public:
    CDynamicLink<CShowParameters> m_pStyle;
    uint32_t m_nSeconds = 0;
    uint16_t m_nMilliseconds = 0;
    bool m_bShown = false;
    bool m_hasPacket = false;
    // The copy of the packet's first 10 + Length bytes; its storage is kept
    // from one packet to the next.
    QByteArray m_packet;

    const COM_PACKET* Packet() const
    {
        return m_hasPacket ? reinterpret_cast<const COM_PACKET*>(m_packet.constData()) : nullptr;
    }
    QString Format(bool fileLine) const;
    // The file line in Windows-1251, appended to out.
    void FormatFileBytes(QByteArray& out) const;
    // The file line's prefix (empty without a style).
    QByteArrayView FilePrefix() const;
    // The file line after its prefix (stamp and body), taken from shared
    // (made there first when it holds another stamp).
    const QByteArray& FileLineBody(CSharedFileLine& shared) const;
    // The view line (Latin-1), appended to out.
    void FormatViewBytes(QByteArray& out) const;
    int TextLength(bool fileLine) const;
    void Store(const CPacketMediator& mediator);
};

class CPacketMediator {
public:
    const COM_PACKET* m_pPacket = nullptr;
    CDynamicLink<CShowParameters> m_pStyle;
    QString* m_pText = nullptr;
    uint32_t m_nLength = 0;
    bool m_bFileLine = false;
    bool m_bShown = false;

    CPacketMediator(const COM_PACKET* packet, CShowParameters* style) : m_pPacket(packet), m_pStyle(style) {}
    CPacketMediator(QString* text, bool fileLine) : m_pText(text), m_bFileLine(fileLine) {}

    void Take(const CLoggedPacket& element);

    // Ring element policies.
    static void Write(CLoggedPacket& slot, const CPacketMediator& m) { slot.Store(m); }
    static void Read(const CLoggedPacket& slot, CPacketMediator& m) { m.Take(slot); }
};

using CPacketRing = CCircleBuffer<CLoggedPacket, CPacketMediator, CPacketMediator>;

class CPacketLog;

// What draws the active log (the window's view).
class IPacketLogView {
public:
    virtual ~IPacketLogView() = default;
    virtual void ShowLog(CPacketLog* log, bool full) = 0;
    virtual void ClearView() = 0;
    // The active log stored a line: the view takes it when it follows
    // every packet (page visible, mode "Always").
    virtual void PacketStored(CPacketLog* log) = 0;
};
void SetPacketLogView(IPacketLogView* view);
IPacketLogView* PacketLogView();

// The named controls of a log's and a style's tunes.
struct ComMonitorLogControls {
    QLineEdit* LogName = nullptr;
    QSpinBox* LogMaxLines = nullptr;
    QLineEdit* LinePrefix = nullptr;
    QComboBox* LineColor = nullptr; // item data: the colour value
    QFontComboBox* LineFontName = nullptr;
    QSpinBox* LineFontSize = nullptr;
    QCheckBox* LineBoldCheck = nullptr;
    QCheckBox* LineItalicCheck = nullptr;
    QCheckBox* LineUnderlineCheck = nullptr;
    QWidget* Tunes = nullptr;
};
void SetComMonitorLogControls(const ComMonitorLogControls* controls);

// Process-wide state: the style and log counters and the logs folder.
struct ComMonitorProcessState {
    uint32_t StyleCounter = 0;
    uint32_t LogCounter = 0;
    bool FolderResolved = false;
    QString LogsFolder;
    // The folder the logs folder is made in; the program's when empty.
    QString ProgramFolderOverride;
    // The bytes of packets all logs together hold at most: past it the log
    // holding most gives up its oldest lines.
    int64_t MaxHeldBytes = DefaultMaxHeldBytes;
    static constexpr int64_t DefaultMaxHeldBytes = int64_t(256) << 20;
    // The wall clock read last for storing times, and the tick it was read at.
    bool TimeValid = false;
    const void* TimeClock = nullptr;
    uint32_t TimeTick = 0;
    uint32_t TimeSeconds = 0;
    uint16_t TimeMs = 0;
};
ComMonitorProcessState& ComMonitorState();
// The bytes of packets all logs hold now (rings and kept lines).
int64_t ComMonitorHeldBytes();
// The logs folder, resolved (and made) the first time.
QString ComLogsFolder();

// The stamp and body of one packet's file line, made once for every log
// that stores the packet at the same time (the prefixes differ).
struct CSharedFileLine {
    bool made = false;
    uint64_t packet = 0; // the pool's number of the packet
    uint32_t seconds = 0;
    uint16_t milliseconds = 0;
    QByteArray text;
};

class CPacketLog final : public CArrayTabAndBtns<CLogPacketVariant, 90000> {
public:
    static constexpr int MinLines = 100;
    static constexpr int MaxLinesLimit = 10000;

    CTraceLog m_Log;
    std::unique_ptr<CPacketRing> m_Ring;
    QString Name;
    int32_t MaxLines = 500;
    uint32_t m_nLastEdit = 0;
    bool m_bEdited = false;

    CPacketLog();
    ~CPacketLog();

    QString Caption() const { return Name; }
    static QString EmptyCaption();

    void OnChanged(QObject* sender) override { ApplyTunes(sender); }
    bool LoadFromXml(const QDomElement& element) override;
    bool SaveToXml(XmlOutElement* element) const;

    void Attach(QWidget* control);
    void Detach();
    bool IsShown() const { return m_shown; }

    // With shared, the line made for this packet by another log is taken
    // where its stamp is the same.
    bool AddPacket(const COM_PACKET& packet, CSharedFileLine* shared = nullptr);
    void ApplyTunes(QObject* sender);
    void Clear();
    void Show(bool full);
    void OnNameChange(const QString& text);
    void OnMaxLinesChange(int value);

    // The path of the log's file for a name.
    static QString FilePath(const QString& name);
    // Opens the file; fresh unless another log already writes that file.
    void OpenFile(const QString& path, bool enabled);
    bool LostLines() const { return m_Ring->total > m_Ring->stored; }

    // The view shows the lines numbered [from, to) (in the order they were
    // added) until its next update: a line the ring overwrites meanwhile is
    // kept until then. Forgets the lines kept before; with no lines, their
    // rooms too.
    void KeepShown(int64_t from, int64_t to);
    // A shown line the ring overwrote; null when there is none.
    const CLoggedPacket* Kept(int64_t seq) const;
    int64_t HeldBytes() const { return m_heldBytes; }

private:
    void hold(int64_t bytes);
    void holdSlots(int sign);
    // The oldest line (or a kept one) given up; false when only the newest is left.
    bool dropOldest();
    void freeSpare();
    static constexpr size_t MaxSpareRooms = 256;
    void keepWithinBudget();

    // Kept lines by ascending number, from m_keptBegin on; the room of lines
    // forgotten waits in m_spare for the next lines overwritten (counted as
    // held), so keeping a line allocates nothing.
    std::vector<std::pair<int64_t, CLoggedPacket>> m_kept;
    size_t m_keptBegin = 0;
    std::vector<QByteArray> m_spare;
    int64_t m_keepFrom = 0, m_keepTo = 0;
    int64_t m_heldBytes = 0;
    std::vector<QMetaObject::Connection> m_connections;
    bool m_shown = false;
    QByteArray m_line;
};

class CPacketLogPool final : public CArrayTabAndBtns<CPacketLog, 100000> {
    CSharedFileLine m_shared;
    uint64_t m_packets = 0;

public:
    bool EnableControls(QWidget* control, bool enable) override;

    void AddPacket(const COM_PACKET& packet);
    CPacketLog* ActiveLog() const { return Item(SelectedIndex()); }
    void ShowActive(bool full);
    void ClearActive();
    bool SaveToXml(XmlOutElement* root) const;
    bool ReloadFromXml(const QDomElement& root);
    // Bit 0 there are logs, bit 1 the active log has variants, bit 2 the
    // active variant uses the data part and has data tests.
    unsigned GetNonEmptyMask() const;
};

} // namespace kestrin
