/*
 * Decides whether a packet passes a set of filters, keeps the filters' settings in XML and ties
 * them to editors that are found by tag number. CLogPacketFilter owns one part filter per packet
 * field with a switch for each, and asks only the parts that are switched on. Attach fills the
 * editors from the fields and then connects their signals, after which an edit goes straight into
 * the fields; Detach cuts the connections. Reloading detaches first, loads, and attaches again so
 * that the editors show the new values. The packet filters all use the one installed set of
 * controls, so one must be detached before another is attached, or both would take the same edits.
 */
#include "monitoring/ComMonitorFilters.h"

#include "library/Conversions.h"
#include "library/Textsu.h"
#include "library/ui/ControlHelpers.h"

#include <QAbstractButton>
#include <QCheckBox>
#include <QLineEdit>
#include <QRadioButton>
#include <QSignalBlocker>
#include <QSpinBox>
#include <QTabWidget>

#include <algorithm>

namespace kestrin {

namespace {

// The position of a word is the numeric value of its constant, so the order must follow the
// VarCheck and ValueType constants.
const char* const kVarCheckWords[] = {"InRange", "OutRange", "BitMask"};
const char* const kValueTypeWords[] = {"Signed", "Unsigned", "Hex"};

// Case is ignored, and the index of the word found becomes the value. On false, out keeps what it
// had.
bool readWord(const QDomElement& e, const QString& name, const char* const* words, int count, uint8_t& out)
{
    QString text;
    if (!ReadXmlAttribute(e, name, text))
        return false;
    for (int i = 0; i < count; ++i)
        if (text.compare(QLatin1String(words[i]), Qt::CaseInsensitive) == 0) {
            out = uint8_t(i);
            return true;
        }
    return false;
}

// A widget that has the tag but is of another class also gives null, so callers test the result
// before use.
template <class W>
W* findEditor(QWidget* control, int tag)
{
    return qobject_cast<W*>(FindComponentByTag(control, tag, -1));
}

// Every check box under the control with a tag of 1..256.
QList<QCheckBox*> valueBoxes(QWidget* control)
{
    QList<QCheckBox*> out;
    if (!control)
        return out;
    for (QCheckBox* box : control->findChildren<QCheckBox*>()) {
        const int tag = ControlTag(box);
        if (tag >= 1 && tag <= 256)
            out.append(box);
    }
    return out;
}

// Only the pointer is kept, so the structure must live as long as filters may attach or be
// attached.
const ComMonitorFilterControls* g_filterControls = nullptr;

} // namespace

void CEditorConnections::DisconnectAll()
{
    for (const auto& c : m_list)
        QObject::disconnect(c);
    m_list.clear();
}

// ---------------------------------------------------------------- CLogFilterInt

CLogFilterInt::CLogFilterInt(int size)
{
    ValueSize = uint8_t(std::clamp(size, 1, 8));
}

// The signal handlers capture this and are connected without a context object, so Qt does not drop
// them when the filter dies. Detach has to do it.
CLogFilterInt::~CLogFilterInt()
{
    Detach();
}

// Gives the range for the present type and size: signed with 2 bytes is -32768 to 32767, unsigned
// with 1 byte is 0 to 255. Either pointer may be null. For 8 unsigned bytes the highest value is
// all bits set, which is -1 as an int64_t, so results must be compared with Less and not with a
// plain <.
void CLogFilterInt::GetTypeLimits(int64_t* lowest, int64_t* highest) const
{
    // Eight bytes are handled apart below because shifting a 64-bit number by 64 is undefined.
    const int bits = 8 * std::clamp(int(ValueSize), 1, 8);
    int64_t lo, hi;
    if (ValueType == ValueType_Signed) {
        lo = bits == 64 ? INT64_MIN : -(int64_t(1) << (bits - 1));
        hi = bits == 64 ? INT64_MAX : (int64_t(1) << (bits - 1)) - 1;
    } else {
        lo = 0;
        hi = bits == 64 ? int64_t(~uint64_t(0)) : int64_t((uint64_t(1) << bits) - 1);
    }
    if (lowest)
        *lowest = lo;
    if (highest)
        *highest = hi;
}

// All values are held as int64_t; this is where the type decides how their bits are ordered. -1 is
// below 0 when signed, but is the largest value when unsigned or hex.
bool CLogFilterInt::Less(int64_t a, int64_t b) const
{
    return ValueType == ValueType_Signed ? a < b : uint64_t(a) < uint64_t(b);
}

bool CLogFilterInt::Check(int64_t v) const
{
    // An unknown type lets every value pass, as an unknown check mode does below.
    if (ValueType > ValueType_Hex)
        return true;
    switch (VarCheck) {
    case VarCheck_InRange:
        return !Less(v, MinValue) && !Less(MaxValue, v);
    case VarCheck_OutRange:
        // Both bounds belong to the range: with 10 and 20, the value 10 fails here and passes
        // InRange, while 9 does the opposite.
        return Less(v, MinValue) || Less(MaxValue, v);
    case VarCheck_BitMask:
        // MinValue holds the bits that must be set, MaxValue the bits that may be set. With 0x01
        // and 0x0F, 0x05 passes, 0x04 fails because bit 0 is missing, and 0x11 fails because bit 4
        // is not allowed.
        return (v & MinValue) == MinValue && (v | MaxValue) == MaxValue;
    default:
        return true;
    }
}

// Changes the size and pulls the bounds along, then refreshes the editors if they are connected.
// Calling it with the present size is useful after a change of type, as OnTypeCheckClick does.
void CLogFilterInt::SetSizeAndClamp(int size)
{
    ValueSize = uint8_t(std::clamp(size, 1, 8));
    if (ValueType <= ValueType_Hex) {
        int64_t lo, hi;
        GetTypeLimits(&lo, &hi);
        if (Less(MinValue, lo))
            MinValue = lo;
        if (Less(hi, MaxValue))
            MaxValue = hi;
        // The maximum wins when the bounds cross. Unsigned 300 to 1000 cut to 1 byte: the maximum
        // becomes 255, which is below 300, so the minimum becomes 255 too.
        if (Less(MaxValue, MinValue))
            MinValue = MaxValue;
    }
    if (m_bound) {
        // The length limit must be raised before the values are written, as a line edit cuts text
        // that is longer than its limit.
        UpdateMaxLength();
        ShowValues();
    }
}

QString CLogFilterInt::ValueText(int64_t v) const
{
    switch (ValueType) {
    case ValueType_Signed:
        return Int64ToText(v);
    case ValueType_Hex:
        return UInt64ToText(uint64_t(v), true);
    default:
        return UInt64ToText(uint64_t(v));
    }
}

// The text is read as hex only when the type is hex, so ValueType must be right before this is
// called. On failure v is untouched.
bool CLogFilterInt::ParseValue(const QString& text, int64_t& v) const
{
    int64_t parsed = 0;
    if (!ParseInt64(&parsed, text, ValueType == ValueType_Hex))
        return false;
    v = parsed;
    return true;
}

int CLogFilterInt::MaxTextLength(uint8_t type, int size)
{
    // Rows follow the value type, columns the size of 1 to 8 bytes; each entry is the length of
    // the longest value. For one byte these are -128, 255 and FF, thus 4, 3 and 2 characters.
    static const int table[3][8] = {
        {4, 6, 8, 11, 13, 16, 18, 20},
        {3, 5, 8, 10, 13, 15, 17, 20},
        {2, 4, 6, 8, 10, 12, 14, 16},
    };
    return table[std::min<int>(type, 2)][std::clamp(size, 1, 8) - 1];
}

void CLogFilterInt::writeEdit(QLineEdit* edit, int64_t v)
{
    if (!edit)
        return;
    // setText emits textChanged at once; the flag makes OnValueEditChange ignore it, so writing a
    // value is not taken for typing. The flag is false afterwards, whatever it was before.
    m_bUpdating = true;
    edit->setText(ValueText(v));
    m_bUpdating = false;
}

void CLogFilterInt::ShowValues()
{
    writeEdit(findEditor<QLineEdit>(m_pParent, 1), MinValue);
    writeEdit(findEditor<QLineEdit>(m_pParent, 2), MaxValue);
}

void CLogFilterInt::UpdateMaxLength()
{
    const int length = MaxTextLength(ValueType, ValueSize);
    // A shorter limit cuts the text: that is no edit of the value.
    const bool updating = m_bUpdating;
    m_bUpdating = true;
    for (int tag : {1, 2})
        if (auto* edit = findEditor<QLineEdit>(m_pParent, tag))
            edit->setMaxLength(length);
    m_bUpdating = updating;
}

// Binds the editors by tag: 1 and 2 are the bounds, 3 to 5 the check modes, 6 hex, 7 signed, 8 and
// 9 the lowest and highest limit. It is all or nothing: if one is missing, nothing is connected
// and m_bound stays false although m_pParent is set. A second call before Detach does nothing.
void CLogFilterInt::Attach(QWidget* control)
{
    if (m_pParent)
        return;
    m_pParent = control;
    if (!control)
        return;
    auto* minEdit = findEditor<QLineEdit>(control, 1);
    auto* maxEdit = findEditor<QLineEdit>(control, 2);
    QRadioButton* radios[3] = {findEditor<QRadioButton>(control, 3), findEditor<QRadioButton>(control, 4),
                               findEditor<QRadioButton>(control, 5)};
    auto* hexBox = findEditor<QCheckBox>(control, 6);
    auto* signedBox = findEditor<QCheckBox>(control, 7);
    auto* lowBtn = findEditor<QAbstractButton>(control, 8);
    auto* highBtn = findEditor<QAbstractButton>(control, 9);
    if (!minEdit || !maxEdit || !radios[0] || !radios[1] || !radios[2] || !hexBox || !signedBox || !lowBtn
        || !highBtn)
        return;
    m_connections.DisconnectAll();
    m_bUpdating = true;
    // Sets the length limit before ShowValues fills the edits, and the values go in before the
    // connections are made.
    UpdateMaxLength();
    signedBox->setChecked(ValueType == ValueType_Signed);
    hexBox->setChecked(ValueType == ValueType_Hex);
    m_bUpdating = false;
    ShowValues();
    // Setting a radio button from code emits no clicked signal, which is why the buttons are
    // listened to through clicked.
    if (VarCheck <= VarCheck_BitMask)
        radios[VarCheck]->setChecked(true);
    for (QLineEdit* edit : {minEdit, maxEdit})
        m_connections.Add(QObject::connect(edit, &QLineEdit::textChanged, [this, edit] { OnValueEditChange(edit); }));
    for (QCheckBox* box : {hexBox, signedBox})
        m_connections.Add(QObject::connect(box, &QAbstractButton::clicked, [this, box] { OnTypeCheckClick(box); }));
    for (int i = 0; i < 3; ++i)
        m_connections.Add(QObject::connect(radios[i], &QAbstractButton::clicked, [this, i] { OnModeRadioClick(3 + i); }));
    m_connections.Add(QObject::connect(lowBtn, &QAbstractButton::clicked, [this] { OnLimitButtonClick(8); }));
    m_connections.Add(QObject::connect(highBtn, &QAbstractButton::clicked, [this] { OnLimitButtonClick(9); }));
    m_bound = true;
}

void CLogFilterInt::Detach()
{
    m_connections.DisconnectAll();
    m_bound = false;
    m_pParent = nullptr;
}

void CLogFilterInt::OnValueEditChange(QLineEdit* edit)
{
    if (m_bUpdating || !edit)
        return;
    // The same handler serves both edits; the tag tells which bound the text belongs to.
    const bool isMin = ControlTag(edit) == 1;
    int64_t& target = isMin ? MinValue : MaxValue;
    const int caret = edit->cursorPosition();
    int64_t v = 0;
    // Text that is no number is replaced by the last good value. setText puts the caret at the
    // end, so it is set back to where it was before the character was typed: an x typed after 12
    // leaves the caret at 3, and it returns to 2.
    if (!ParseValue(edit->text(), v)) {
        writeEdit(edit, target);
        edit->setCursorPosition(std::max(caret - 1, 0));
        return;
    }
    int64_t lo, hi;
    GetTypeLimits(&lo, &hi);
    // The number is stored within the limits of the type, and the edit is rewritten only if that
    // changed it: 300 typed for one unsigned byte becomes 255. The two bounds are not compared
    // here, so the minimum may stand above the maximum until SetSizeAndClamp lowers it.
    int64_t clamped = v;
    if (Less(clamped, lo))
        clamped = lo;
    if (Less(hi, clamped))
        clamped = hi;
    target = clamped;
    if (clamped != v)
        writeEdit(edit, clamped);
}

// Two boxes express three types: hex, signed, or unsigned when neither is checked. Checking one
// therefore clears the other.
void CLogFilterInt::OnTypeCheckClick(QCheckBox* box)
{
    if (m_bUpdating || !box)
        return;
    auto* hexBox = findEditor<QCheckBox>(m_pParent, 6);
    auto* signedBox = findEditor<QCheckBox>(m_pParent, 7);
    if (!hexBox || !signedBox)
        return;
    if (box->isChecked()) {
        m_bUpdating = true;
        (box == hexBox ? signedBox : hexBox)->setChecked(false);
        m_bUpdating = false;
    }
    // Negative bounds must go before the type changes; read as unsigned, -1 would turn into the
    // largest value instead of being cut to 0.
    if (ValueType == ValueType_Signed) {
        if (MinValue < 0)
            MinValue = 0;
        if (MaxValue < 0)
            MaxValue = 0;
    }
    ValueType = hexBox->isChecked() ? ValueType_Hex : signedBox->isChecked() ? ValueType_Signed : ValueType_Unsigned;
    // The size stays the same; the call fits the bounds to the new type, sets the new text length
    // and shows the values in the new notation.
    SetSizeAndClamp(ValueSize);
}

void CLogFilterInt::OnModeRadioClick(int tag)
{
    // Tags 3, 4 and 5 stand for the check modes 0, 1 and 2, the same order in which Attach fills
    // its radio buttons.
    if (tag >= 3 && tag <= 5)
        VarCheck = uint8_t(tag - 3);
}

void CLogFilterInt::OnLimitButtonClick(int tag)
{
    // Only the bound that belongs to the button is replaced; the null pointer leaves the other
    // alone.
    if (tag == 8)
        GetTypeLimits(&MinValue, nullptr);
    else if (tag == 9)
        GetTypeLimits(nullptr, &MaxValue);
    ShowValues();
}

// Stops at the first attribute that cannot be read, and what was read before it stays in the
// fields. ReloadFromXml is the one that falls back to defaults.
bool CLogFilterInt::LoadFromXml(const QDomElement& e)
{
    uint8_t check = 0, type = 0;
    if (!readWord(e, QStringLiteral("VarCheck"), kVarCheckWords, 3, check))
        return false;
    VarCheck = check;
    if (!readWord(e, QStringLiteral("ValueType"), kValueTypeWords, 3, type))
        return false;
    // Must be set before the bounds are read, since ParseValue uses it to choose between hex and
    // decimal.
    ValueType = type;
    QString text;
    int64_t v = 0;
    if (!ReadXmlAttribute(e, QStringLiteral("MinValue"), text) || !ParseValue(text, v))
        return false;
    MinValue = v;
    if (!ReadXmlAttribute(e, QStringLiteral("MaxValue"), text) || !ParseValue(text, v))
        return false;
    MaxValue = v;
    if (!ReadXmlAttribute(e, QStringLiteral("ValueSize"), text))
        return false;
    int64_t size = ValueSize;
    ParseXmlInteger(text, size);
    // Clamped before the cast to int so that a huge number cannot wrap into a small one:
    // 4294967297 ends as 8, where a plain cast would give 1.
    SetSizeAndClamp(int(std::clamp<int64_t>(size, INT32_MIN, INT32_MAX)));
    return true;
}

bool CLogFilterInt::SaveToXml(XmlOutElement* e) const
{
    if (!e)
        return false;
    // An index above the table is written as its last word rather than read past the end.
    e->SetAttribute(QStringLiteral("VarCheck"), QLatin1String(kVarCheckWords[std::min<int>(VarCheck, 2)]));
    e->SetAttribute(QStringLiteral("ValueType"), QLatin1String(kValueTypeWords[std::min<int>(ValueType, 2)]));
    e->SetAttribute(QStringLiteral("MinValue"), ValueText(MinValue));
    e->SetAttribute(QStringLiteral("MaxValue"), ValueText(MaxValue));
    e->SetAttribute(QStringLiteral("ValueSize"), QString::number(ValueSize));
    return true;
}

bool CLogFilterInt::ReloadFromXml(const QDomElement& e)
{
    // Detach clears m_pParent, so the control is remembered to attach to it again. If there was
    // none, Attach gets null and the filter stays unattached.
    QWidget* parent = m_pParent;
    Detach();
    const bool ok = LoadFromXml(e);
    if (!ok) {
        VarCheck = VarCheck_InRange;
        ValueType = ValueType_Unsigned;
        // A failed load leaves no half-read mix of mode, type and bounds; ValueSize keeps its
        // value.
        MinValue = MaxValue = 0;
    }
    Attach(parent);
    return ok;
}

// ---------------------------------------------------------------- CLogFilterDataInt

CLogFilterDataInt::~CLogFilterDataInt()
{
    // Needed besides the base destructor, which can only run the base's Detach and would leave the
    // connections made by this class.
    Detach();
}

bool CLogFilterDataInt::Check(const uint8_t* data, size_t length) const
{
    // A value that does not lie wholly within the data gets a fixed answer: StartByte 2 with
    // ValueSize 2 needs a length of at least 4.
    if (!data || ValueSize < 1 || ValueSize > 8 || size_t(StartByte) + ValueSize > length)
        return AllowIfNotExists;
    uint64_t v = 0;
    // The first byte is the lowest: 34 12 becomes 0x1234.
    for (int i = 0; i < ValueSize; ++i)
        v |= uint64_t(data[StartByte + i]) << (8 * i);
    // Copies the sign bit of a short signed value into the upper bytes, so a single FF becomes -1
    // and not 255. Eight bytes fill the number already, and the shift would be undefined for them.
    if (ValueSize < 8 && ValueType == ValueType_Signed && (data[StartByte + ValueSize - 1] & 0x80))
        v |= ~uint64_t(0) << (8 * ValueSize);
    return CLogFilterInt::Check(int64_t(v));
}

bool CLogFilterDataInt::LoadFromXml(const QDomElement& e)
{
    bool ok = CLogFilterInt::LoadFromXml(e);
    if (ok) {
        QString text;
        ok = ReadXmlAttribute(e, QStringLiteral("StartByte"), text);
        if (ok) {
            int64_t v = StartByte;
            ParseXmlInteger(text, v);
            StartByte = uint16_t(uint64_t(v));
            ok = ReadXmlBool(e, QStringLiteral("AllowIfNotExists"), AllowIfNotExists);
        }
    }
    // Only the two fields of this class are reset; the base fields keep what was loaded.
    if (!ok) {
        StartByte = 0;
        AllowIfNotExists = false;
    }
    return ok;
}

bool CLogFilterDataInt::SaveToXml(XmlOutElement* e) const
{
    if (!CLogFilterInt::SaveToXml(e))
        return false;
    e->SetAttribute(QStringLiteral("StartByte"), QString::number(StartByte));
    WriteXmlBool(e, QStringLiteral("AllowIfNotExists"), AllowIfNotExists);
    return true;
}

QString CLogFilterDataInt::Caption() const
{
    // For an unsigned value of 2 bytes at byte 4 this reads Unsigned(4,2).
    return QStringLiteral("%1(%2,%3)")
        .arg(QLatin1String(kValueTypeWords[std::min<int>(ValueType, 2)]))
        .arg(StartByte)
        .arg(ValueSize);
}

QString CLogFilterDataInt::EmptyCaption()
{
    return Texts.Text(822);
}

void CLogFilterDataInt::Attach(QWidget* control)
{
    // The base Attach sets m_pParent, so the test has to come before it; it keeps a second call
    // from connecting the editors twice.
    if (m_pParent)
        return;
    CLogFilterInt::Attach(control);
    if (!control)
        return;
    // Tags 11 to 13 are the editors of this class. If one is missing, only these three stay
    // unconnected; the base editors may still be bound.
    auto* start = findEditor<QSpinBox>(control, 11);
    auto* size = findEditor<QSpinBox>(control, 12);
    auto* allow = findEditor<QCheckBox>(control, 13);
    if (!start || !size || !allow)
        return;
    m_dataConnections.DisconnectAll();
    {
        const QSignalBlocker b1(start), b2(size), b3(allow);
        start->setValue(StartByte);
        size->setValue(ValueSize);
        allow->setChecked(AllowIfNotExists);
    }
    // The text is passed along with the number so that the handlers can tell an emptied box from a
    // real value.
    m_dataConnections.Add(QObject::connect(start, &QSpinBox::textChanged,
                                           [this, start](const QString& t) { OnStartByteChange(t, start->value()); }));
    m_dataConnections.Add(QObject::connect(size, &QSpinBox::textChanged,
                                           [this, size](const QString& t) { OnValueSizeChange(t, size->value()); }));
    m_dataConnections.Add(QObject::connect(allow, &QAbstractButton::clicked, [this](bool on) { OnAllowClick(on); }));
    m_dataBound = true;
}

void CLogFilterDataInt::Detach()
{
    m_dataConnections.DisconnectAll();
    m_dataBound = false;
    CLogFilterInt::Detach();
}

void CLogFilterDataInt::OnStartByteChange(const QString& text, int value)
{
    // A box emptied while typing keeps the last start byte.
    if (!text.isEmpty())
        StartByte = uint16_t(std::clamp(value, 0, 65535));
}

void CLogFilterDataInt::OnValueSizeChange(const QString& text, int value)
{
    // Goes through the base so that the bounds, the text length and the shown values follow the
    // new size.
    if (!text.isEmpty())
        SetSizeAndClamp(value);
}

void CLogFilterDataInt::OnAllowClick(bool checked)
{
    AllowIfNotExists = checked;
}

// ---------------------------------------------------------------- CLogFilterData

bool CLogFilterData::Check(const uint8_t* data, size_t length) const
{
    // Without any test nothing matches, so a packet filter that uses the data but has no tests
    // rejects every packet.
    if (m_Items.empty())
        return false;
    for (const auto& test : m_Items)
        if (!test->Check(data, length))
            return false;
    return true;
}

bool CLogFilterData::SaveToXml(XmlOutElement* e) const
{
    if (!e)
        return false;
    // The children are named Check_0, Check_1 and so on, in list order. The first failure ends the
    // loop and leaves the children already added.
    for (size_t i = 0; i < m_Items.size(); ++i)
        if (!m_Items[i]->SaveToXml(e->AddChild(QStringLiteral("Check_%1").arg(i))))
            return false;
    return true;
}

// ---------------------------------------------------------------- CLogFilterByMask

CLogFilterByMask::~CLogFilterByMask()
{
    Detach();
}

// Accepts groups of 8 hex digits: the first group is the number of bits, the others hold the bits
// in 32-bit words. The length must agree with the number: 0A000000 means 10 bits, which need one
// word, so the whole text must have 16 digits.
bool CLogFilterByMask::IsMaskText(const QString& text)
{
    if (text.size() < 8 || text.size() % 8)
        return false;
    for (QChar c : text)
        if (!isxdigit(c.toLatin1()) || c.unicode() > 0x7F)
            return false;
    bool ok = false;
    const QString head = text.left(8);
    // Least significant byte first.
    QString be;
    // Takes the digit pairs from last to first: 0A000000 turns into 0000000A, which is 10.
    for (int i = 3; i >= 0; --i)
        be += head.mid(2 * i, 2);
    const uint32_t bits = be.toUInt(&ok, 16);
    if (!ok || bits > uint32_t(INT32_MAX))
        return false;
    return int64_t((uint64_t(bits) + 31) / 32) == text.size() / 8 - 1;
}

// Does its own detaching and attaching, so attached check boxes show the new bits after a load.
bool CLogFilterByMask::LoadFromXml(const QDomElement& e)
{
    QWidget* parent = m_pParent;
    Detach();
    QString text;
    bool ok = ReadXmlAttribute(e, QStringLiteral("Mask"), text);
    // The check comes before FromHex, so that only a text whose length fits its bit count gets
    // there.
    if (ok && !text.isEmpty())
        ok = IsMaskText(text) && FromHex(text);
    if (!ok)
        Resize(0, false);
    Attach(parent);
    return ok;
}

bool CLogFilterByMask::SaveToXml(XmlOutElement* e) const
{
    if (!e)
        return false;
    e->SetAttribute(QStringLiteral("Mask"), ToHex());
    return true;
}

void CLogFilterByMask::Attach(QWidget* control)
{
    if (m_pParent)
        return;
    m_pParent = control;
    for (QCheckBox* box : valueBoxes(control)) {
        // Tags start at 1 and bits at 0: the box with tag 1 shows bit 0, tag 256 shows bit 255.
        const int value = ControlTag(box) - 1;
        {
            // Keeps other listeners of the box from taking the filling for a change by the user.
            const QSignalBlocker block(box);
            box->setChecked(GetBit(value));
        }
        m_connections.Add(QObject::connect(box, &QAbstractButton::toggled, [this, value](bool on) { SetBit(value, on); }));
    }
}

void CLogFilterByMask::Detach()
{
    m_connections.DisconnectAll();
    m_pParent = nullptr;
}

// ---------------------------------------------------------------- CLogPacketFilter

void SetComMonitorFilterControls(const ComMonitorFilterControls* controls)
{
    // Filters that are attached already are not moved to the new controls; they must be detached
    // and attached again.
    g_filterControls = controls;
}

const ComMonitorFilterControls* ComMonitorFilterControlsInstalled()
{
    return g_filterControls;
}

CLogPacketFilter::~CLogPacketFilter()
{
    Detach();
}

bool* CLogPacketFilter::Switch(int index)
{
    // The order is that of UseChecks and Pages in the installed controls, and the same index is
    // used for all three. The two switches inside the flags are not part of it.
    bool* switches[8] = {&UseFrom, &UseTo, &UseID, &UseNum, &UseFlags, &UsePipe, &UseLength, &UseData};
    return index >= 0 && index < 8 ? switches[index] : nullptr;
}

// All parts that are switched on must agree; the first that does not ends the check.
bool CLogPacketFilter::Check(const COM_PACKET& p) const
{
    if (UseFrom && !FilterFrom.Check(p.From()))
        return false;
    if (UseTo && !FilterTo.Check(p.To()))
        return false;
    if (UseID && !FilterID.Check(int64_t(p.ID())))
        return false;
    if (UseNum && !FilterNum.Check(int64_t(p.Num())))
        return false;
    if (UseFlags) {
        // The low byte of the flags holds two fields of two bits, the type above the
        // acknowledgement: 0x0E gives type 3 and acknowledgement 2.
        const uint8_t low = uint8_t(p.Flags());
        if (UseFlagsType && !FilterFlagsType.Check(uint8_t((low >> 2) & 3)))
            return false;
        if (UseFlagsAck && !FilterFlagsAck.Check(uint8_t(low & 3)))
            return false;
    }
    if (UsePipe && !FilterPipe.Check(p.Pipe()))
        return false;
    if (UseLength && !FilterLength.Check(int64_t(p.Length())))
        return false;
    if (UseData && !FilterData.Check(p.Data(), p.Length()))
        return false;
    // A filter that tests nothing matches nothing. UseFlags alone does not count, because without
    // one of its two inner switches it tests nothing either.
    return UseFrom || UseTo || UseID || UseNum || UsePipe || UseLength || UseData
        || (UseFlags && (UseFlagsType || UseFlagsAck));
}

namespace {
// The value arrays in SaveToXml and LoadFromXml must keep this same order. It differs from that of
// Switch, as the two inner flag switches are included.
const char* const kSwitchNames[10] = {"UseFrom",  "UseTo",       "UseID",      "UseNum",    "UseFlags",
                                      "UseFlagsType", "UseFlagsAck", "UsePipe", "UseLength", "UseData"};
}

bool CLogPacketFilter::SaveToXml(XmlOutElement* e) const
{
    if (!e)
        return false;
    const bool values[10] = {UseFrom, UseTo, UseID, UseNum, UseFlags, UseFlagsType, UseFlagsAck, UsePipe, UseLength, UseData};
    for (int i = 0; i < 10; ++i)
        WriteXmlBool(e, QLatin1String(kSwitchNames[i]), values[i]);
    // Stops at the first part that fails, so the later children are not added.
    return FilterFrom.SaveToXml(e->AddChild(QStringLiteral("FilterFrom")))
        && FilterTo.SaveToXml(e->AddChild(QStringLiteral("FilterTo")))
        && FilterID.SaveToXml(e->AddChild(QStringLiteral("FilterID")))
        && FilterNum.SaveToXml(e->AddChild(QStringLiteral("FilterNum")))
        && FilterFlagsType.SaveToXml(e->AddChild(QStringLiteral("FilterFlagsType")))
        && FilterFlagsAck.SaveToXml(e->AddChild(QStringLiteral("FilterFlagsAck")))
        && FilterPipe.SaveToXml(e->AddChild(QStringLiteral("FilterPipe")))
        && FilterLength.SaveToXml(e->AddChild(QStringLiteral("FilterLength")))
        && FilterData.SaveToXml(e->AddChild(QStringLiteral("FilterData")));
}

bool CLogPacketFilter::LoadFromXml(const QDomElement& e)
{
    bool* values[10] = {&UseFrom, &UseTo, &UseID, &UseNum, &UseFlags, &UseFlagsType, &UseFlagsAck, &UsePipe, &UseLength, &UseData};
    for (int i = 0; i < 10; ++i) {
        // A switch that cannot be read is turned off instead of keeping its earlier state.
        bool v = false;
        *values[i] = ReadXmlBool(e, QLatin1String(kSwitchNames[i]), v) && v;
    }
    if (e.isNull())
        return false;
    const auto child = [&e](const char* name) { return XmlChildByName(e, QLatin1String(name)); };
    // A part that fails to load is only switched off, and the load as a whole still succeeds. The
    // numeric and data parts use ReloadFromXml here, while the mask parts reattach within
    // LoadFromXml.
    if (!FilterFrom.LoadFromXml(child("FilterFrom")))
        UseFrom = false;
    if (!FilterTo.LoadFromXml(child("FilterTo")))
        UseTo = false;
    if (!FilterID.ReloadFromXml(child("FilterID")))
        UseID = false;
    if (!FilterNum.ReloadFromXml(child("FilterNum")))
        UseNum = false;
    if (!FilterFlagsType.LoadFromXml(child("FilterFlagsType")))
        UseFlagsType = false;
    if (!FilterFlagsAck.LoadFromXml(child("FilterFlagsAck")))
        UseFlagsAck = false;
    if (!FilterPipe.LoadFromXml(child("FilterPipe")))
        UsePipe = false;
    if (!FilterLength.ReloadFromXml(child("FilterLength")))
        UseLength = false;
    if (!FilterData.ReloadFromXml(child("FilterData")))
        UseData = false;
    return true;
}

bool CLogPacketFilter::ReloadFromXml(const QDomElement& e)
{
    // Detach clears m_bBound, so it is read first. Detaching also clears the parents of the parts,
    // so their own reattaching connects nothing during the load; Attach does it at the end.
    const bool bound = m_bBound;
    Detach();
    const bool ok = LoadFromXml(e);
    if (!ok)
        UseFrom = UseTo = UseID = UseNum = UseFlags = UseFlagsType = UseFlagsAck = UsePipe = UseLength = UseData = false;
    if (bound)
        Attach();
    return ok;
}

namespace {

void enableGroupValues(QWidget* group, bool on)
{
    if (!group)
        return;
    // Only direct children with a tag are switched; a child with tag 0 keeps its state.
    for (QWidget* w : group->findChildren<QWidget*>(Qt::FindDirectChildrenOnly))
        if (ControlTag(w) != 0)
            w->setEnabled(on);
}

void enablePage(QTabWidget* tunes, QWidget* page, bool on)
{
    if (!tunes || !page)
        return;
    const int index = tunes->indexOf(page);
    if (index >= 0)
        tunes->setTabEnabled(index, on);
    // The page is switched even when it is not among the tabs.
    page->setEnabled(on);
}

} // namespace

// Shows the switches first and connects them afterwards, then hands each part the page or group
// with its editors. Without installed controls nothing happens and the filter stays unbound, so
// the call can be repeated later.
void CLogPacketFilter::Attach()
{
    const ComMonitorFilterControls* c = g_filterControls;
    if (m_bBound || !c)
        return;
    m_connections.DisconnectAll();
    for (int i = 0; i < 8; ++i) {
        if (c->UseChecks[i]) {
            const QSignalBlocker block(c->UseChecks[i]);
            c->UseChecks[i]->setChecked(*Switch(i));
        }
        enablePage(c->FilterTunes, c->Pages[i], *Switch(i));
    }
    if (c->FlagsTypeCheck) {
        const QSignalBlocker block(c->FlagsTypeCheck);
        c->FlagsTypeCheck->setChecked(UseFlagsType);
    }
    if (c->FlagsAckCheck) {
        const QSignalBlocker block(c->FlagsAckCheck);
        c->FlagsAckCheck->setChecked(UseFlagsAck);
    }
    enableGroupValues(c->FlagsTypeGroup, UseFlagsType);
    enableGroupValues(c->FlagsAckGroup, UseFlagsAck);
    for (int i = 0; i < 8; ++i)
        if (QCheckBox* box = c->UseChecks[i])
            m_connections.Add(QObject::connect(box, &QAbstractButton::clicked, [this, i](bool on) { OnUseCheckClick(i, on); }));
    if (c->FlagsTypeCheck)
        m_connections.Add(QObject::connect(c->FlagsTypeCheck, &QAbstractButton::clicked,
                                           [this](bool on) { OnFlagsTypeCheckClick(on); }));
    if (c->FlagsAckCheck)
        m_connections.Add(QObject::connect(c->FlagsAckCheck, &QAbstractButton::clicked,
                                           [this](bool on) { OnFlagsAckCheckClick(on); }));
    FilterFrom.Attach(c->Pages[0]);
    FilterTo.Attach(c->Pages[1]);
    FilterFlagsType.Attach(c->FlagsTypeGroup);
    FilterFlagsAck.Attach(c->FlagsAckGroup);
    FilterPipe.Attach(c->Pages[5]);
    FilterID.Attach(c->Pages[2]);
    FilterNum.Attach(c->Pages[3]);
    FilterLength.Attach(c->Pages[6]);
    FilterData.Attach(c->Pages[7]);
    m_bBound = true;
}

void CLogPacketFilter::Detach()
{
    // Makes repeated calls do nothing, which the destructor relies on for a filter that was never
    // attached.
    if (!m_bBound)
        return;
    m_connections.DisconnectAll();
    FilterData.Detach();
    FilterLength.Detach();
    FilterNum.Detach();
    FilterID.Detach();
    FilterPipe.Detach();
    FilterFlagsAck.Detach();
    FilterFlagsType.Detach();
    FilterTo.Detach();
    FilterFrom.Detach();
    m_bBound = false;
}

void CLogPacketFilter::OnUseCheckClick(int tag, bool checked)
{
    bool* sw = Switch(tag);
    const ComMonitorFilterControls* c = g_filterControls;
    if (!sw || !c)
        return;
    *sw = checked;
    QTabWidget* tunes = c->FilterTunes;
    QWidget* page = c->Pages[tag];
    if (!tunes || !page)
        return;
    const int index = tunes->indexOf(page);
    // Switching a part on also brings its page to the front.
    if (checked) {
        enablePage(tunes, page, true);
        tunes->setCurrentIndex(index);
        return;
    }
    const bool wasActive = tunes->currentIndex() == index;
    enablePage(tunes, page, false);
    // If disabling the tab has already moved the current one, that choice is kept. Otherwise the
    // nearest enabled tab to the right is taken, then to the left: from tab 2 with 0 and 5 enabled
    // it goes to 5. With none enabled the current tab stays.
    if (wasActive && tunes->currentIndex() == index) {
        for (int i = index + 1; i < tunes->count(); ++i)
            if (tunes->isTabEnabled(i)) {
                tunes->setCurrentIndex(i);
                return;
            }
        for (int i = index - 1; i >= 0; --i)
            if (tunes->isTabEnabled(i)) {
                tunes->setCurrentIndex(i);
                return;
            }
    }
}

void CLogPacketFilter::OnFlagsTypeCheckClick(bool checked)
{
    // The switch is stored even if no controls are installed; it takes effect in Check only while
    // UseFlags is on.
    UseFlagsType = checked;
    if (g_filterControls)
        enableGroupValues(g_filterControls->FlagsTypeGroup, checked);
}

void CLogPacketFilter::OnFlagsAckCheckClick(bool checked)
{
    UseFlagsAck = checked;
    if (g_filterControls)
        enableGroupValues(g_filterControls->FlagsAckGroup, checked);
}

} // namespace kestrin
