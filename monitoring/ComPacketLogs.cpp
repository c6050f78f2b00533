/*
 * Keeps packets that pass a variant's filter in a ring per log, writes them as hex lines to log
 * files, and ties logs, variants and line styles to shared editors and to XML. The pool offers a
 * packet to its logs; a log tests its variants, hands a mediator to its ring, settles the memory
 * budget and then writes the line. Changes in the room of stored packets go through hold(), which
 * keeps g_heldBytes equal to the sum over the logs. Controls must be installed before Attach,
 * which binds only what it finds at that moment.
 */
#include "monitoring/ComPacketLogs.h"

#include "library/DateTime.h"
#include "library/MessagesSystem.h"
#include "library/SafeNames.h"
#include "library/TraceLog.h"
#include "library/Textsu.h"
#include "platform/Clock.h"
#include "platform/TextCodec.h"

#include <QCheckBox>
#include <QComboBox>
#include <QDir>
#include <QFileInfo>
#include <QFontComboBox>
#include <QLineEdit>
#include <QSignalBlocker>
#include <QSpinBox>

#include <algorithm>
#include <cmath>
#include <cstring>

namespace kestrin {

namespace {

// Not owned here, and null while no view is installed, so it is tested before use.
IPacketLogView* g_view = nullptr;
const ComMonitorLogControls* g_logControls = nullptr;
std::vector<CPacketLog*> g_logs; // every log alive, for shared files
// Counts room, not text: the capacities of the packet arrays in the rings, the kept lines and the
// spare rooms.
int64_t g_heldBytes = 0;

const char kHex[] = "0123456789ABCDEF";

// At least two digits, more only when needed: 0xFF gives 2, 0x100 gives 3 and 0x1000 gives 4.
int flagsWidth(uint16_t flags)
{
    return flags > 0xFFF ? 4 : flags > 0xFF ? 3 : 2;
}

// Lines are written straight into room made once: at line rate a byte
// array's appends of a few characters each cost more than the digits.
char* putHex(char* w, unsigned value, int digits)
{
    // Filled from the right, lowest digit first, with leading zeros: value 0x1A with 4 digits
    // writes 001A and returns the place after it.
    for (int i = digits - 1; i >= 0; --i) {
        w[i] = kHex[value & 0xF];
        value >>= 4;
    }
    return w + digits;
}

// The pointer holds only until the array is resized again, so callers fill the new bytes before
// they touch the array.
char* grow(QByteArray& out, qsizetype n)
{
    const qsizetype at = out.size();
    out.resize(at + n);
    return out.data() + at;
}

// The time part of a line up to the milliseconds, made once per second.
struct TimeCache {
    uint32_t seconds = 0;
    bool valid = false;
    bool convertible = false;
    QByteArray text;
};

void appendTime(QByteArray& out, uint32_t seconds, uint16_t ms, bool fileLine)
{
    // File lines carry the date and view lines don't, so each kind has its own cache; a single one
    // would be rebuilt at every switch between them.
    static TimeCache caches[2];
    TimeCache& c = caches[fileLine ? 1 : 0];
    if (!c.valid || c.seconds != seconds) {
        SYSTEMTIME st;
        // A failed conversion is cached as well, so the placeholder is repeated without another
        // try until the second changes.
        c.convertible = SecondsToSystemTime(seconds, &st, nullptr);
        c.text = c.convertible ? FormatTime(&st, fileLine ? QStringLiteral("d.m.Y H:M:S.") : QStringLiteral("H:M:S.")).toLatin1()
                               : QByteArray();
        c.seconds = seconds;
        c.valid = true;
    }
    if (!c.convertible) {
        out += fileLine ? "dd.mm.YYYY HH:MM:SS.sss - " : "HH:MM:SS.sss - ";
        return;
    }
    char* w = grow(out, c.text.size() + 6);
    std::memcpy(w, c.text.constData(), size_t(c.text.size()));
    w += c.text.size();
    *w++ = char('0' + ms / 100 % 10);
    *w++ = char('0' + ms / 10 % 10);
    *w++ = char('0' + ms % 10);
    std::memcpy(w, " - ", 3);
}

void appendBody(QByteArray& out, const COM_PACKET* p)
{
    if (!p) {
        out += "Packet not allocated in memory";
        return;
    }
    const int n = p->Length();
    const int fw = flagsWidth(p->Flags());
    // The room must match what is written below. The six fixed fields take 16 digits and the seven
    // fields a space each, which makes 23; the flags add fw, and each data byte adds a space and
    // two digits. With two flag digits and 5 data bytes that is 23 + 2 + 15 = 40. Because a space
    // follows the length field and another precedes each byte, the data starts after two spaces.
    char* w = grow(out, 23 + fw + 3 * qsizetype(n));
    const auto field = [&w](unsigned value, int digits) {
        w = putHex(w, value, digits);
        *w++ = ' ';
    };
    field(p->From(), 2);
    field(p->To(), 2);
    field(p->ID(), 4);
    field(p->Num(), 2);
    field(p->Flags(), fw);
    field(p->Pipe(), 2);
    field(p->Length(), 4);
    const uint8_t* d = p->Data();
    for (int i = 0; i < n; ++i) {
        *w++ = ' ';
        *w++ = kHex[d[i] >> 4];
        *w++ = kHex[d[i] & 0xF];
    }
}

// The local time of storing, read from the wall clock once a second and
// carried forward by the tick count in between: a wall-clock read costs
// more than storing a packet.
void storingTime(uint32_t* seconds, uint16_t* ms)
{
    ComMonitorProcessState& s = ComMonitorState();
    Clock& current = Clock::current();
    const uint32_t tick = current.tickCount();
    // The unsigned difference stays right when the tick count wraps. Another clock object forces a
    // new reading, since its ticks can't be compared with the saved one.
    if (!s.TimeValid || s.TimeClock != &current || tick - s.TimeTick >= 1000) {
        unsigned short m = 0;
        s.TimeSeconds = NowSecondsLocal(&m);
        s.TimeMs = m;
        s.TimeTick = tick;
        s.TimeClock = &current;
        s.TimeValid = true;
    }
    // A reading taken at 700 ms and used 450 ticks later gives 1150: one second is carried and 150
    // ms remain.
    const uint32_t elapsed = tick - s.TimeTick + s.TimeMs;
    *seconds = s.TimeSeconds + elapsed / 1000;
    *ms = uint16_t(elapsed % 1000);
}

} // namespace

void SetPacketLogView(IPacketLogView* view)
{
    g_view = view;
}

IPacketLogView* PacketLogView()
{
    return g_view;
}

void SetComMonitorLogControls(const ComMonitorLogControls* controls)
{
    g_logControls = controls;
}

ComMonitorProcessState& ComMonitorState()
{
    static ComMonitorProcessState state;
    return state;
}

int64_t ComMonitorHeldBytes()
{
    return g_heldBytes;
}

QString ComLogsFolder()
{
    ComMonitorProcessState& s = ComMonitorState();
    if (!s.FolderResolved) {
        // Set before the message box can open, so that a call made while it is up returns at once
        // and doesn't bring up a second box.
        s.FolderResolved = true;
        QString base = s.ProgramFolderOverride.isEmpty() ? ProgramFolder() : s.ProgramFolderOverride;
        if (!base.isEmpty() && !base.endsWith(u'/'))
            base += u'/';
        s.LogsFolder = base + QStringLiteral("COM_logs/");
        if (!QDir().mkpath(s.LogsFolder)) {
            Texts.MessageBox(20, 6, MB_OK | MB_ICONERROR, s.LogsFolder);
            s.LogsFolder = base;
            // The user has heard of the logs' folder: a program folder that
            // takes no file either is not told again per log.
            TakeLogFolderReport(QDir::toNativeSeparators(QFileInfo(base + u'x').absolutePath()));
        }
    }
    return s.LogsFolder;
}

// ---------------------------------------------------------------- CShowParameters

CShowParameters::CShowParameters()
{
    // The counter moves on with each style made, so new styles start with different prefixes.
    Prefix = QStringLiteral("TYPE%1").arg(ComMonitorState().StyleCounter++);
}

CShowParameters::~CShowParameters()
{
    Detach();
}

const QByteArray& CShowParameters::FilePrefixBytes() const
{
    // Comparing with the text last converted lets the editor handler and the XML loader assign
    // Prefix directly, with no need to reset the cache. The prefix RX becomes "RX: ", while an
    // empty one gives no bytes, not even the colon.
    if (!m_prefixCached || m_cachedPrefix != Prefix) {
        m_cachedPrefix = Prefix;
        m_prefixBytes = Prefix.isEmpty() ? QByteArray() : toCp1251(Prefix) + ": ";
        m_prefixCached = true;
    }
    return m_prefixBytes;
}

bool CShowParameters::SaveToXml(XmlOutElement* e) const
{
    if (!e)
        return false;
    e->SetAttribute(QStringLiteral("Prefix"), Prefix);
    e->SetAttribute(QStringLiteral("FontName"), FontName);
    e->SetAttribute(QStringLiteral("Color"), QString::number(Color));
    e->SetAttribute(QStringLiteral("FontSize"), QString::number(FontSize));
    WriteXmlBool(e, QStringLiteral("Bold"), Bold);
    WriteXmlBool(e, QStringLiteral("Italic"), Italic);
    WriteXmlBool(e, QStringLiteral("Underline"), Underline);
    return true;
}

// Stops at the first missing attribute, and values read before it stay changed. A number that
// doesn't parse or is out of range keeps the old value without failing the load, whereas a flag
// that is neither Yes nor No fails it.
bool CShowParameters::LoadFromXml(const QDomElement& e)
{
    QString text;
    if (!ReadXmlAttribute(e, QStringLiteral("Prefix"), text))
        return false;
    Prefix = text;
    if (!ReadXmlAttribute(e, QStringLiteral("FontName"), text))
        return false;
    FontName = text;
    int64_t v = 0;
    if (!ReadXmlAttribute(e, QStringLiteral("Color"), text))
        return false;
    // Signed and unsigned spellings of the same 32 bits are both taken: 4294967295 and -1 end up
    // equal.
    if (ParseXmlInteger(text, v) && v >= INT32_MIN && v <= UINT32_MAX)
        Color = int32_t(uint32_t(v));
    if (!ReadXmlAttribute(e, QStringLiteral("FontSize"), text))
        return false;
    if (ParseXmlInteger(text, v) && v >= INT32_MIN && v <= INT32_MAX)
        FontSize = int32_t(v);
    return ReadXmlBool(e, QStringLiteral("Bold"), Bold) && ReadXmlBool(e, QStringLiteral("Italic"), Italic)
        && ReadXmlBool(e, QStringLiteral("Underline"), Underline);
}

bool CShowParameters::ReloadFromXml(const QDomElement& e)
{
    // The editors are unbound during the load and bound again even when it fails, so they show
    // whatever values the style holds afterwards.
    const bool bound = m_bBound;
    Detach();
    const bool ok = LoadFromXml(e);
    if (bound)
        Attach();
    return ok;
}

void CShowParameters::Attach()
{
    const ComMonitorLogControls* c = g_logControls;
    if (m_bBound || !c)
        return;
    if (c->LinePrefix) {
        // Signals are blocked while an editor is filled, here and below, so that showing a value
        // doesn't count as an edit.
        const QSignalBlocker b(c->LinePrefix);
        c->LinePrefix->setText(Prefix);
        m_connections.push_back(QObject::connect(c->LinePrefix, &QLineEdit::textChanged, [this](const QString& t) { Prefix = t; }));
    }
    if (c->LineColor) {
        const QSignalBlocker b(c->LineColor);
        int index = c->LineColor->findData(Color);
        // A color the list lacks gets an entry of its own, so that the combo can show it without
        // changing the style. The entry stays in the shared combo, where findData finds it the
        // next time.
        if (index < 0) {
            c->LineColor->addItem(QStringLiteral("Custom"), Color);
            index = c->LineColor->count() - 1;
        }
        c->LineColor->setCurrentIndex(index);
        QComboBox* combo = c->LineColor;
        m_connections.push_back(QObject::connect(combo, &QComboBox::currentIndexChanged, [this, combo](int i) {
            if (i >= 0)
                Color = int32_t(combo->itemData(i).toLongLong());
        }));
    }
    if (c->LineFontName) {
        const QSignalBlocker b(c->LineFontName);
        c->LineFontName->setCurrentFont(QFont(FontName));
        m_connections.push_back(QObject::connect(c->LineFontName, &QFontComboBox::currentFontChanged,
                                                 [this](const QFont& f) { FontName = f.family(); }));
    }
    if (c->LineFontSize) {
        const QSignalBlocker b(c->LineFontSize);
        c->LineFontSize->setValue(FontSize);
        m_connections.push_back(QObject::connect(c->LineFontSize, &QSpinBox::valueChanged, [this](int v) { FontSize = v; }));
    }
    const std::pair<QCheckBox*, bool*> boxes[3] = {
        {c->LineBoldCheck, &Bold}, {c->LineItalicCheck, &Italic}, {c->LineUnderlineCheck, &Underline}};
    for (const auto& [box, flag] : boxes) {
        if (!box)
            continue;
        const QSignalBlocker b(box);
        box->setChecked(*flag);
        // The handler outlives the local array, so it captures the address of the member itself.
        bool* target = flag;
        m_connections.push_back(QObject::connect(box, &QAbstractButton::clicked, [target](bool on) { *target = on; }));
    }
    m_bBound = true;
}

void CShowParameters::Detach()
{
    // The handlers hold this style's address while the editors live on, so they have to be removed
    // before the style goes; the destructor relies on this call.
    for (const auto& c : m_connections)
        QObject::disconnect(c);
    m_connections.clear();
    m_bBound = false;
}

// ---------------------------------------------------------------- CLogPacketVariant

CLogPacketVariant::CLogPacketVariant() : m_pStyle(new CShowParameters) {}

CLogPacketVariant::~CLogPacketVariant()
{
    Detach();
}

QString CLogPacketVariant::EmptyCaption()
{
    return Texts.Text(823);
}

// The control isn't used: the filter and the style bind to the controls installed for the whole
// monitor.
void CLogPacketVariant::Attach(QWidget*)
{
    CLogPacketFilter::Attach();
    m_pStyle->Attach();
}

void CLogPacketVariant::Detach()
{
    m_pStyle->Detach();
    CLogPacketFilter::Detach();
}

bool CLogPacketVariant::SaveToXml(XmlOutElement* e) const
{
    if (!e)
        return false;
    return CLogPacketFilter::SaveToXml(e->AddChild(QStringLiteral("Filter")))
        && m_pStyle->SaveToXml(e->AddChild(QStringLiteral("ShowParams")));
}

// The style is loaded only when the filter succeeds. A missing ShowParams element arrives as a
// null element, whose first attribute read fails, and so fails the variant.
bool CLogPacketVariant::LoadFromXml(const QDomElement& e)
{
    return CLogPacketFilter::ReloadFromXml(XmlChildByName(e, QStringLiteral("Filter")))
        && m_pStyle->ReloadFromXml(XmlChildByName(e, QStringLiteral("ShowParams")));
}

bool CLogPacketVariant::ReloadFromXml(const QDomElement& e)
{
    // Either part being bound counts. After the Detach the style's own reload finds nothing to
    // bind again, and both parts are bound together at the end.
    const bool bound = m_bBound || m_pStyle->m_bBound;
    Detach();
    const bool ok = LoadFromXml(e);
    if (bound)
        Attach(nullptr);
    return ok;
}

// ---------------------------------------------------------------- CLoggedPacket

int CLoggedPacket::TextLength(bool fileLine) const
{
    // The time part takes 26 characters as "dd.mm.YYYY HH:MM:SS.sss - " and 15 without the date.
    // The 2 below stands for the colon and space after the prefix, and 30 is the length of the
    // text appendBody writes when there is no packet.
    int length = fileLine ? 26 : 15;
    if (fileLine && m_pStyle && !m_pStyle->Prefix.isEmpty())
        length += int(m_pStyle->Prefix.size()) + 2;
    const COM_PACKET* p = Packet();
    length += p ? 23 + flagsWidth(p->Flags()) + 3 * p->Length() : 30;
    return length;
}

void CLoggedPacket::FormatFileBytes(QByteArray& out) const
{
    if (m_pStyle)
        out += m_pStyle->FilePrefixBytes();
    appendTime(out, m_nSeconds, m_nMilliseconds, true);
    appendBody(out, Packet());
}

QByteArrayView CLoggedPacket::FilePrefix() const
{
    return m_pStyle ? QByteArrayView(m_pStyle->FilePrefixBytes()) : QByteArrayView();
}

// The text after the prefix is the same for all variants and logs that store one packet in the
// same millisecond, so it is made once and reused; the prefix depends on the style and is written
// apart. Only the time is compared here, so the caller must reset made whenever the packet
// changes.
const QByteArray& CLoggedPacket::FileLineBody(CSharedFileLine& shared) const
{
    if (!shared.made || shared.seconds != m_nSeconds || shared.milliseconds != m_nMilliseconds) {
        shared.text.resize(0);
        appendTime(shared.text, m_nSeconds, m_nMilliseconds, true);
        appendBody(shared.text, Packet());
        shared.seconds = m_nSeconds;
        shared.milliseconds = m_nMilliseconds;
        shared.made = true;
    }
    return shared.text;
}

void CLoggedPacket::FormatViewBytes(QByteArray& out) const
{
    appendTime(out, m_nSeconds, m_nMilliseconds, false);
    appendBody(out, Packet());
}

QString CLoggedPacket::Format(bool fileLine) const
{
    QByteArray bytes;
    // TextLength gives the size beforehand, so the appends below fit into one allocation.
    bytes.reserve(TextLength(fileLine));
    if (fileLine) {
        FormatFileBytes(bytes);
        return fromCp1251(bytes);
    }
    FormatViewBytes(bytes);
    return QString::fromLatin1(bytes);
}

void CLoggedPacket::Store(const CPacketMediator& m)
{
    // A mediator without a packet only passes the shown mark to the slot; the record and its time
    // stay.
    if (!m.m_pPacket) {
        m_bShown = m.m_bShown;
        return;
    }
    storingTime(&m_nSeconds, &m_nMilliseconds);
    m_pStyle = m.m_pStyle;
    m_bShown = false;
    // The data bytes lie behind the header in the caller's buffer, so header and data are copied
    // as one block of 10 + Length bytes. The slot's present room is reused when it is large
    // enough, which is why AddPacket charges the change in capacity and not the packet's size.
    const qsizetype size = qsizetype(m.m_pPacket->RecordSize());
    m_packet.resize(size);
    memcpy(m_packet.data(), m.m_pPacket->bytes, size_t(size));
    m_hasPacket = true;
}

void CPacketMediator::Take(const CLoggedPacket& element)
{
    // The length is worked out without making the text, so a caller that leaves m_pText null can
    // ask for the length alone.
    m_nLength = uint32_t(element.TextLength(m_bFileLine));
    if (m_pText)
        *m_pText = element.Format(m_bFileLine);
    m_pStyle = element.m_pStyle;
    m_bShown = element.m_bShown;
}

// ---------------------------------------------------------------- CPacketLog

CPacketLog::CPacketLog() : m_Log(false, nullptr), m_Ring(std::make_unique<CPacketRing>(500))
{
    // The log that brings the counter to 1 is named LogOfPort, the next one Log2.
    const uint32_t n = ++ComMonitorState().LogCounter;
    Name = n == 1 ? QStringLiteral("LogOfPort") : QStringLiteral("Log%1").arg(n);
    ComLogsFolder();
    m_Log.SetBuffered(true);
    // From here on the log counts in the search for shared files and in the division of the
    // budget.
    g_logs.push_back(this);
}

CPacketLog::~CPacketLog()
{
    Detach();
    g_logs.erase(std::remove(g_logs.begin(), g_logs.end(), this), g_logs.end());
    // Gives back in one step what the log still holds, whether in the ring, the kept lines or the
    // spare rooms.
    hold(-m_heldBytes);
}

void CPacketLog::hold(int64_t bytes)
{
    m_heldBytes += bytes;
    g_heldBytes += bytes;
}

// The room of every slot's packet, added (sign 1) or given back (-1).
void CPacketLog::holdSlots(int sign)
{
    int64_t bytes = 0;
    for (int i = 0; i < m_Ring->count; ++i)
        bytes += m_Ring->data[i].m_packet.capacity();
    hold(sign * bytes);
}

// Sets the range of line numbers, from included and to excluded, that are to outlive their ring
// slots. Lines kept so far are dropped, even those inside the new range. Their rooms become spare
// ones and stay counted as held until MaxSpareRooms is reached; further ones are freed and taken
// off the count.
void CPacketLog::KeepShown(int64_t from, int64_t to)
{
    for (size_t i = m_keptBegin; i < m_kept.size(); ++i) {
        QByteArray& room = m_kept[i].second.m_packet;
        if (m_spare.size() < MaxSpareRooms && room.capacity() > 0) {
            m_spare.push_back(std::move(room));
        } else {
            hold(-room.capacity());
        }
        room = QByteArray();
    }
    m_kept.clear();
    m_keptBegin = 0;
    m_keepFrom = from;
    m_keepTo = to;
    // Out of sight nothing is kept: rooms waiting here would only take the
    // budget from the logs that store.
    if (from >= to)
        freeSpare();
}

void CPacketLog::freeSpare()
{
    for (const QByteArray& room : m_spare)
        hold(-room.capacity());
    m_spare.clear();
}

const CLoggedPacket* CPacketLog::Kept(int64_t seq) const
{
    // AddPacket appends line numbers in rising order, which the binary search needs. Entries
    // before m_keptBegin have already lost their packets and are left out.
    const auto first = m_kept.begin() + std::ptrdiff_t(m_keptBegin);
    const auto found = std::lower_bound(first, m_kept.end(), seq,
                                        [](const std::pair<int64_t, CLoggedPacket>& k, int64_t s) { return k.first < s; });
    return found == m_kept.end() || found->first != seq ? nullptr : &found->second;
}

bool CPacketLog::dropOldest()
{
    // Gives up one room per call, the least missed first: a spare room, which costs no line, then
    // the oldest line of the ring, then the oldest kept line. False means there is nothing left to
    // give.
    if (!m_spare.empty()) {
        hold(-m_spare.back().capacity());
        m_spare.pop_back();
        return true;
    }
    CPacketRing& ring = *m_Ring;
    // The newest line always stays, which AddPacket relies on when it writes that line after
    // settling the budget.
    if (ring.stored > 1) {
        // With 5 slots, 3 lines stored and lastIndex 1 the result is -1, which wraps to slot 4:
        // the lines lie in slots 4, 0 and 1.
        int oldest = ring.lastIndex - ring.stored + 1;
        if (oldest < 0)
            oldest += ring.count;
        CLoggedPacket& slot = ring.data[oldest];
        hold(-slot.m_packet.capacity());
        slot.m_packet = QByteArray();
        slot.m_hasPacket = false;
        // Only stored shrinks. The total stays as it is, so the numbers of the remaining lines
        // don't shift.
        --ring.stored;
        return true;
    }
    if (m_keptBegin >= m_kept.size())
        return false;
    // The entry stays in the vector and only the start index moves on, so no other kept line has
    // to be shifted.
    QByteArray& room = m_kept[m_keptBegin++].second.m_packet;
    hold(-room.capacity());
    room = QByteArray();
    return true;
}

// One cap for all logs: 256 logs of 10000 lines of 4 KB packets would be
// 10 GB. A log that grew past its share gives up its own oldest lines, else
// the log holding most does: many logs at the cap cost no look at all of
// them per line.
void CPacketLog::keepWithinBudget()
{
    const int64_t budget = ComMonitorState().MaxHeldBytes;
    const int64_t share = budget / int64_t(std::max<size_t>(g_logs.size(), 1));
    while (g_heldBytes > budget) {
        // With a budget of 100 and 4 logs the share is 25: a log holding 30 drops its own lines,
        // while one holding 10 leaves it to the largest log.
        if (m_heldBytes >= share && dropOldest())
            continue;
        CPacketLog* largest = nullptr;
        for (CPacketLog* log : g_logs)
            if (!largest || log->m_heldBytes > largest->m_heldBytes)
                largest = log;
        // When the largest log has nothing to drop, the loop ends even though the total is still
        // over the budget; otherwise it would never end.
        if (!largest || !largest->dropOldest())
            return;
    }
}

QString CPacketLog::EmptyCaption()
{
    return Texts.Text(824);
}

QString CPacketLog::FilePath(const QString& name)
{
    return ComLogsFolder() + SafeFileNamePart(name) + QStringLiteral(".log");
}

void CPacketLog::OpenFile(const QString& path, bool enabled)
{
    // Logs with the same path write into one file, so Open is told whether the path is already in
    // use, by this log or by another enabled one.
    bool shared = path == m_Log.FileName();
    for (const CPacketLog* other : g_logs)
        if (other != this && other->m_Log.IsEnabled() && other->m_Log.FileName() == path)
            shared = true;
    m_Log.Open(enabled, path, QString(), !shared);
}

bool CPacketLog::AddPacket(const COM_PACKET& packet, CSharedFileLine* shared)
{
    bool stored = false;
    const uint64_t number = shared ? shared->packet : 0;
    // Variants are tested independently, so a packet that passes two of them makes two lines in
    // this log, each with its own style.
    for (const auto& variant : m_Items) {
        if (!variant->Check(packet))
            continue;
        const CPacketMediator mediator(&packet, variant->m_pStyle.get());
        CPacketRing& ring = *m_Ring;
        // This must be the slot that ring.Add is going to fill, because its room is moved away and
        // measured before the call.
        const int next = ring.lastIndex + 1 >= ring.count ? 0 : ring.lastIndex + 1;
        if (ring.count > 0 && ring.stored == ring.count) {
            // The line about to be overwritten may be on the screen: it moves
            // to the kept lines with its room, the slot takes a spare room.
            const int64_t seq = ring.total - ring.count;
            // With 500 slots and 1200 lines stored so far, the ring holds numbers 700 to 1199 and
            // the next packet overwrites 700.
            if (seq >= m_keepFrom && seq < m_keepTo) {
                CLoggedPacket& slot = ring.data[next];
                // The byte array is implicitly shared, so the copy takes no new room, and giving
                // the slot another array leaves the old one to the kept line. The held count
                // doesn't change: both rooms are already in it.
                m_kept.emplace_back(seq, slot);
                if (m_spare.empty()) {
                    slot.m_packet = QByteArray();
                } else {
                    slot.m_packet = std::move(m_spare.back());
                    m_spare.pop_back();
                }
            }
        }
        // Measured after the exchange above, so that only the growth of the slot's present room is
        // charged.
        const int64_t before = ring.count > 0 ? ring.data[next].m_packet.capacity() : 0;
        RING_POSITION position;
        if (ring.Add(&mediator, &position) != RING_OK) {
            ReportInternalError("%s", "Невозможно добавить пакет в буфер");
            continue;
        }
        const CLoggedPacket& element = ring.data[position.index];
        hold(element.m_packet.capacity() - before);
        keepWithinBudget();
        if (m_Log.IsEnabled()) {
            if (shared && shared->packet != number) {
                // Another packet was stored meanwhile, from within a write.
                shared->made = false;
                shared->packet = number;
            }
            if (shared) {
                // Both parts are copied into the waiting bytes before a
                // write can run the event loop.
                m_Log.WriteBytes(element.FilePrefix(), element.FileLineBody(*shared));
            } else {
                m_line.resize(0); // keeps its room for the next line
                element.FormatFileBytes(m_line);
                m_Log.WriteBytes(m_line);
            }
        }
        stored = true;
    }
    return stored;
}

void CPacketLog::ApplyTunes(QObject* sender)
{
    // A call with a sender waits until the edits have rested, so that a half-typed name opens no
    // file: after an edit at tick 10000 a call at 15999 does nothing and one at 16000 applies it.
    // A null sender applies the settings at once.
    if (sender && m_bEdited && uint32_t(Clock::current().tickCount() - m_nLastEdit) < 6000)
        return;
    m_bEdited = false;
    const QString path = FilePath(Name);
    if (path != m_Log.FileName())
        OpenFile(path, !Name.isEmpty());
    // A new size means a new, empty ring. The old slots' bytes are taken off the count while the
    // ring still exists, and the kept lines go too, since their numbers belong to it.
    if (MaxLines != m_Ring->count) {
        holdSlots(-1);
        KeepShown(0, 0);
        m_Ring = std::make_unique<CPacketRing>(std::max(MaxLines, 0));
        Show(true);
    }
}

void CPacketLog::Clear()
{
    // Has to come before the slots are emptied: afterwards their capacity is 0 and the held count
    // would stay too high.
    holdSlots(-1);
    for (int i = 0; i < m_Ring->count; ++i) {
        m_Ring->data[i].m_packet = QByteArray();
        m_Ring->data[i].m_hasPacket = false;
    }
    KeepShown(0, 0);
    m_Ring->OnClear();
}

void CPacketLog::Show(bool full)
{
    if (m_shown && g_view)
        g_view->ShowLog(this, full);
}

// Only notes the edit and its time; the file is changed later by ApplyTunes.
void CPacketLog::OnNameChange(const QString& text)
{
    Name = text;
    m_nLastEdit = Clock::current().tickCount();
    m_bEdited = true;
}

void CPacketLog::OnMaxLinesChange(int value)
{
    MaxLines = value;
    m_nLastEdit = Clock::current().tickCount();
    m_bEdited = true;
}

void CPacketLog::Attach(QWidget* control)
{
    if (m_shown || !control)
        return;
    // When no tab control for the variants is found below the given control, the control itself
    // serves in its place.
    QWidget* variants = FindComponentByTag(control, TabsTag, -1);
    CArrayTabAndBtns::Attach(variants ? variants : control);
    if (const ComMonitorLogControls* c = g_logControls) {
        if (c->LogName) {
            const QSignalBlocker b(c->LogName);
            c->LogName->setText(Name);
            m_connections.push_back(QObject::connect(c->LogName, &QLineEdit::textChanged, [this](const QString& t) { OnNameChange(t); }));
        }
        if (c->LogMaxLines) {
            const QSignalBlocker b(c->LogMaxLines);
            c->LogMaxLines->setValue(MaxLines);
            m_connections.push_back(QObject::connect(c->LogMaxLines, &QSpinBox::valueChanged, [this](int v) { OnMaxLinesChange(v); }));
        }
    }
    // Set before Show, which does nothing for a log that isn't shown.
    m_shown = true;
    Show(true);
}

void CPacketLog::Detach()
{
    // The destructor comes here for any log, and without this return one that isn't shown would
    // clear the view of the one that is.
    if (!m_shown)
        return;
    CArrayTabAndBtns::Detach();
    for (const auto& c : m_connections)
        QObject::disconnect(c);
    m_connections.clear();
    m_shown = false;
    if (g_view)
        g_view->ClearView();
}

bool CPacketLog::SaveToXml(XmlOutElement* e) const
{
    if (!e)
        return false;
    for (int i = 0; i < Count(); ++i)
        if (!Item(i)->SaveToXml(e->AddChild(QStringLiteral("Variant_%1").arg(i))))
            return false;
    // Attributes may follow the children here, since nothing is written until the whole tree is
    // built.
    e->SetAttribute(QStringLiteral("Name"), Name);
    e->SetAttribute(QStringLiteral("MaxLines"), QString::number(MaxLines));
    return true;
}

// The new MaxLines isn't applied to the ring here; ApplyTunes does that when it finds the sizes
// differ. The file, however, is opened at once.
bool CPacketLog::LoadFromXml(const QDomElement& e)
{
    if (!CArrayTabAndBtns::LoadFromXml(e))
        return false;
    QString text;
    if (!ReadXmlAttribute(e, QStringLiteral("MaxLines"), text))
        return false;
    // Text that isn't a number keeps the present limit, which is then clamped like a loaded one.
    int64_t v = MaxLines;
    ParseXmlInteger(text, v);
    // The editor's range: below it the ring would have no element, above it
    // a damaged file could allocate without bound.
    MaxLines = int32_t(std::clamp<int64_t>(v, MinLines, MaxLinesLimit));
    if (!ReadXmlAttribute(e, QStringLiteral("Name"), text))
        return false;
    Name = text;
    OpenFile(FilePath(Name), !Name.isEmpty());
    return true;
}

// ---------------------------------------------------------------- CPacketLogPool

bool CPacketLogPool::EnableControls(QWidget* control, bool enable)
{
    // For the tab control of the logs the whole tunes area is switched instead, provided one is
    // installed.
    if (control && ControlTag(control) == TabsTag && qobject_cast<CArrayTabControl*>(control) && g_logControls
        && g_logControls->Tunes)
        return CArrayTabAndBtns::EnableControls(g_logControls->Tunes, enable);
    return CArrayTabAndBtns::EnableControls(control, enable);
}

void CPacketLogPool::AddPacket(const COM_PACKET& packet)
{
    const int active = SelectedIndex();
    // The number tells which packet the shared line was made for, a thing FileLineBody can't see
    // from the time alone.
    const uint64_t number = ++m_packets;
    for (int i = 0; i < Count(); ++i) {
        // A packet stored from within a log's write (a question's loop reads
        // the link) leaves its own line in the shared one.
        if (m_shared.packet != number) {
            m_shared.made = false;
            m_shared.packet = number;
        }
        // AddPacket stands first in the condition so that each log gets the packet; the view hears
        // only of lines stored in the active log.
        if (m_Items[size_t(i)]->AddPacket(packet, &m_shared) && i == active && g_view)
            g_view->PacketStored(m_Items[size_t(i)].get());
    }
}

void CPacketLogPool::ShowActive(bool full)
{
    if (CPacketLog* log = ActiveLog())
        log->Show(full);
}

void CPacketLogPool::ClearActive()
{
    // The view is cleared first, while the lines it shows still exist.
    if (g_view)
        g_view->ClearView();
    if (CPacketLog* log = ActiveLog())
        log->Clear();
}

bool CPacketLogPool::SaveToXml(XmlOutElement* root) const
{
    if (!root)
        return false;
    for (int i = 0; i < Count(); ++i)
        if (!Item(i)->SaveToXml(root->AddChild(QStringLiteral("Log_%1").arg(i))))
            return false;
    return true;
}

bool CPacketLogPool::ReloadFromXml(const QDomElement& root)
{
    return CArrayTabAndBtns::ReloadFromXml(root);
}

// Bit 0 means there are logs, bit 1 that the active log has variants, and bit 2 that the selected
// variant uses its data filters and has at least one. Each bit needs the one before it, so the
// results are 0, 1, 3 and 7.
unsigned CPacketLogPool::GetNonEmptyMask() const
{
    unsigned mask = 0;
    if (Count() > 0)
        mask |= 1;
    const CPacketLog* log = ActiveLog();
    if (log && log->Count() > 0) {
        mask |= 2;
        const CLogPacketVariant* variant = log->Item(log->SelectedIndex());
        if (variant && variant->UseData && variant->FilterData.Count() > 0)
            mask |= 4;
    }
    return mask;
}

} // namespace kestrin
