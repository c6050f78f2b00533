// EDITING_PARAMETER's editor controls: made by style and type, checked,
// saved into the value and reloaded from it.

#include "library/Buffers.h"
#include "library/Conversions.h"
#include "library/DateTime.h"
#include "library/MessagesSystem.h"
#include "library/Textsu.h"
#include "library/ui/ControlHelpers.h"
#include "parameters/NavigatorParameter.h"
#include "parameters/ValueFormat.h"
#include "parameters/ui/ValueEditors.h"

#include <QApplication>
#include <QButtonGroup>
#include <QCalendarWidget>
#include <QCheckBox>
#include <QComboBox>
#include <QDoubleSpinBox>
#include <QGroupBox>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QLocale>
#include <QRadioButton>
#include <QSlider>
#include <QSpinBox>
#include <QVBoxLayout>
#include <algorithm>
#include <cmath>
#include <limits>
#include <type_traits>

using namespace kestrin;

namespace {

// Dates are counted in days, so this is about 0.04 seconds. It is the distance from zero within
// which a date or time counts as empty, and the slack allowed at both ends of a time's range of 0
// to 1.
constexpr double EMPTY_DATE = 5e-7;
// Qt's own default; a zero MaxLength on the other platform meant none.
constexpr int NO_MAX_LENGTH = 32767;
// SetupField stores a panel field's length under this name and FieldMaxLength reads it back for
// the key handlers.
const char* const MAX_LENGTH_PROPERTY = "editorMaxLength";

bool IsIntType(uint8_t type) { return type == ptInt || type == ptUInt || type == ptHex; }

QString HexUpper(uint64_t v) { return UInt64ToText(v, true).toUpper(); }

// Styles 8 and 11 compare the list keys with this text.
QString ListValueText(const EDITING_PARAMETER& p)
{
    switch (p.Type) {
    case ptInt:
        return Int64ToText(p.GetInt());
    case ptUInt:
        return UInt64ToText(p.GetUInt());
    case ptHex:
        // LoadEditor compares this text with the list keys exactly, so the case matters: a key
        // written "1f" does not match "1F".
        return HexUpper(p.GetUInt());
    case ptStr:
        return p.GetTextValue();
    default:
        return QString();
    }
}

// Styles 0 and 15 show the value as this text.
QString CaptionValueText(const EDITING_PARAMETER& p)
{
    switch (p.Type) {
    case ptNoData:
        return p.GetName();
    case ptInt:
        return Int64ToText(p.GetInt());
    case ptUInt:
        return UInt64ToText(p.GetUInt());
    case ptHex:
        // No more than four characters of the prefix are shown, the same limit as in the spinner.
        return p.HexPrefix.left(4) + HexUpper(p.GetUInt());
    case ptFloat:
        return DoubleToText(p.GetDouble());
    case ptStr:
        return p.GetTextValue();
    case ptData: {
        const QByteArray bytes = p.GetBytesValue();
        QStringList parts;
        // Without the cast to uint8_t a byte such as 0xFF would be sign-extended where char is
        // signed and print as FFFFFFFF.
        for (char b : bytes)
            parts << QString::asprintf("%02X", unsigned(uint8_t(b)));
        return parts.join(QLatin1Char(' '));
    }
    default:
        return QString();
    }
}

// The entries an editor offers: those with a key.
QList<VALUE_LIST_ENTRY> KeyedEntries(const EDITING_PARAMETER& p)
{
    // The position in this list ties a control's item to its key. CreateEditor adds the items in
    // this order, and LoadEditor and SaveValue build the list again and go by index, so all three
    // must use the same filter and the value list must not change while an editor is open.
    QList<VALUE_LIST_ENTRY> out;
    for (const VALUE_LIST_ENTRY& e : ParseValueList(p.GetValueList()))
        if (!e.key.isEmpty())
            out.append(e);
    return out;
}

// A check group's bits, in the order of its items.
QList<int> CheckGroupBits(const EDITING_PARAMETER& p, QStringList* captions = nullptr)
{
    QList<int> bits;
    for (const VALUE_LIST_ENTRY& e : ParseValueList(p.GetValueList())) {
        bool ok = false;
        const int bit = e.key.trimmed().toInt(&ok);
        // Bits and captions are skipped together, so both lists stay parallel: keys 0, x and 5
        // give the bits 0 and 5 and two captions. 63 is the highest bit because the value is
        // shifted as a 64-bit number, where a larger shift is undefined.
        if (!ok || bit < 0 || bit > 63)
            continue;
        bits.append(bit);
        if (captions)
            *captions << e.caption.trimmed();
    }
    return bits;
}

QString LocaleDecimal() { return QLocale().decimalPoint().left(1); }

// Signed or unsigned limits of the value as the edits hold them.
EditorInt MinLimit(const EDITING_PARAMETER& p) { return p.Type == ptInt ? EditorInt(p.MinS) : EditorInt(p.MinU); }
EditorInt MaxLimit(const EDITING_PARAMETER& p) { return p.Type == ptInt ? EditorInt(p.MaxS) : EditorInt(p.MaxU); }

// The spinner and the track bar hold 32 signed bits: a limit or value
// beyond them stands at the nearer end (wrapping would turn 0..4294967295
// into 0..-1).
int32_t To32(EditorInt v)
{
    return int32_t(std::clamp<EditorInt>(v, std::numeric_limits<int32_t>::min(), std::numeric_limits<int32_t>::max()));
}
// The getter follows the type, so an unsigned value with its top bit set is not read through its
// signed form.
EditorInt Held(const EDITING_PARAMETER& p) { return p.Type == ptInt ? EditorInt(p.GetInt()) : EditorInt(p.GetUInt()); }

// For the unsigned types s is only a carrier of the bits and is turned back before comparing: -1
// is tested as 18446744073709551615, not as a value below MinU.
bool InLimits(const EDITING_PARAMETER& p, int64_t s)
{
    if (p.Type == ptInt)
        return s >= p.MinS && s <= p.MaxS;
    const uint64_t u = uint64_t(s);
    return u >= p.MinU && u <= p.MaxU;
}

// Whole hexadecimal text into at most size bytes; false when any of it is
// left over or is no hexadecimal pair.
bool DecodeHex(const QString& text, uint32_t size, QByteArray* out)
{
    // Odd lengths and texts for more than size bytes are refused before the buffer is sized. Empty
    // text passes both tests and stands for no bytes.
    const QByteArray latin = text.toLatin1();
    if (latin.size() % 2 != 0 || uint64_t(latin.size() / 2) > size)
        return false;
    out->resize(latin.size() / 2);
    const int n = HexToBytes(reinterpret_cast<unsigned char*>(out->data()), int(out->size()), latin.constData(),
                             int(latin.size()), nullptr);
    // Success means that every character was used. If only the first pair of "12G4" is decoded, n
    // is 1 and 2 differs from 4, so the result is false and the contents of out must not be used.
    return n * 2 == latin.size();
}

// The combo box's typed text does not match its selected item.
int ComboSelection(const QComboBox* box)
{
    const int index = box->currentIndex();
    // Typing into an editable box does not move its current index, hence the comparison of texts.
    // With "Low" selected and "Lower" typed the index still points at "Low", but the answer is -1.
    if (index < 0 || (box->isEditable() && box->currentText() != box->itemText(index)))
        return -1;
    return index;
}

// The items are expected in the order CreateEditor made them, because LoadEditor and SaveValue
// pair them by index with KeyedEntries or CheckGroupBits.
QList<QRadioButton*> RadioItems(const QGroupBox* group) { return group->findChildren<QRadioButton*>(Qt::FindDirectChildrenOnly); }
QList<QCheckBox*> CheckItems(const QGroupBox* group) { return group->findChildren<QCheckBox*>(Qt::FindDirectChildrenOnly); }

int FieldMaxLength(const QLineEdit* edit)
{
    const QVariant v = edit->property(MAX_LENGTH_PROPERTY);
    return v.isValid() ? v.toInt() : edit->maxLength();
}

bool OnlyBlanks(const QLineEdit* edit)
{
    // displayText() includes the blanks of an input mask, which text() leaves out. An empty text
    // counts as blank too.
    const QString shown = edit->displayText();
    for (QChar ch : shown)
        if (ch != QLatin1Char('_') && ch != QLatin1Char(' '))
            return false;
    return true;
}

// The key filters of the edits, bound to their parameter.
class CEditorKeys : public QObject {
public:
    // One filter class serves four kinds of field. The parameter is held by plain pointer and must
    // outlive the edit that the filter is installed on.
    enum Kind { Hex, Float, IP, Phone };
    CEditorKeys(EDITING_PARAMETER* parameter, Kind kind, QObject* parent)
        : QObject(parent), m_parameter(parameter), m_kind(kind)
    {
    }

protected:
    // Returning true swallows the key. For Hex and Float that happens when the character is
    // refused, hence the negations; for IP and Phone it happens when the handler has already done
    // the work itself, such as inserting the digit and moving the focus.
    bool eventFilter(QObject* watched, QEvent* event) override
    {
        if (event->type() != QEvent::KeyPress)
            return false;
        auto* key = static_cast<QKeyEvent*>(event);
        const QString text = key->text();
        // Arrows, function keys and the like carry no text and give a null character. The
        // character tests skip it, so Hex and Float leave such keys to the edit, while IP and
        // Phone first look at the key code.
        const QChar ch = text.isEmpty() ? QChar() : text[0];
        switch (m_kind) {
        case Hex:
            return !ch.isNull() && !EDITING_PARAMETER::HexKeyPress(ch);
        case Float:
            return !ch.isNull() && !m_parameter->FloatKeyPress(qobject_cast<QWidget*>(watched), ch);
        case IP:
            return EDITING_PARAMETER::IPKeyDown(watched, key->key())
                   || (!ch.isNull() && EDITING_PARAMETER::IPKeyPress(watched, ch));
        case Phone:
            return EDITING_PARAMETER::PhoneKeyDown(watched, key->key())
                   || (!ch.isNull() && EDITING_PARAMETER::PhoneKeyPress(watched, ch));
        }
        return false;
    }

private:
    EDITING_PARAMETER* m_parameter;
    Kind m_kind;
};

void InstallKeys(QWidget* edit, EDITING_PARAMETER* p, CEditorKeys::Kind kind)
{
    // The edit owns its filter, so the two are deleted together and no caller has to keep the
    // pointer.
    edit->installEventFilter(new CEditorKeys(p, kind, edit));
}

void SetupPanel(CFieldsPanel* panel)
{
    panel->resize(161, 29);
}

void AddPanelLabel(CFieldsPanel* panel, const QString& text, int left)
{
    auto* label = new QLabel(text, panel);
    label->move(left, 6);
    label->adjustSize();
}

void SetupField(QLineEdit* field, int tag, int left, int width, int maxLength)
{
    // The tag is the field's place from the left, 1 to 4. PanelFields, ArrowKeys and the byte
    // shifts in SaveValue depend on this numbering.
    SetControlTag(field, tag);
    field->setFrame(false);
    field->setAlignment(Qt::AlignLeft | Qt::AlignVCenter);
    field->setCursor(Qt::IBeamCursor);
    field->setProperty(MAX_LENGTH_PROPERTY, maxLength);
    field->setGeometry(left, 3, width, 19);
}

// The telephone fields' texts from the value text: 3, 3, 2 and 2 characters
// from the 1-based positions d, d + 3, d + 6 and d + 8, d = length - 9.
QStringList PhoneFieldTexts(const QString& value)
{
    static const int lengths[4] = {3, 3, 2, 2};
    static const int offsets[4] = {0, 3, 6, 8};
    // Counting from the end makes the prefix irrelevant. "+71234567890" has 12 characters, so d is
    // 3 and the fields start at 3, 6, 9 and 11: "123", "456", "78", "90". "81234567890" gives d =
    // 2 and the same four texts.
    const int d = int(value.size()) - 9;
    QStringList out;
    for (int k = 0; k < 4; ++k) {
        const int start = d + offsets[k];
        // A field that would start before the text is shown blank as a whole: "4567890" gives d =
        // -2, so the first field is "___" and the others are "456", "78" and "90".
        out << (start < 1 ? QString(lengths[k], QLatin1Char('_')) : value.mid(start - 1, lengths[k]));
    }
    return out;
}

// The value as the date or time edit shows it; false for seconds that have
// no date-time.
bool EditorDateTime(const EDITING_PARAMETER& p, double* out)
{
    double dt = 0;
    if (IsIntType(p.Type)) {
        // Zero seconds means no date and leaves dt at 0. The value is read unsigned even for
        // ptInt, so a negative one becomes huge and is refused by the 32-bit limit below.
        const uint64_t seconds = p.GetUInt();
        if (seconds != 0) {
            if (seconds > 0xFFFFFFFFull || !SecondsToDateTime(unsigned(seconds), &dt))
                return false;
            // A time is kept as seconds on the first day of 1970; taking the epoch away leaves the
            // fraction of a day that the time edit works with. SaveValue adds the epoch again, so
            // both places must change together.
            if (p.Style == psTime)
                dt -= Epoch1970;
        }
    } else if (p.Type == ptFloat) {
        dt = p.GetDouble();
    } else {
        return false;
    }
    *out = dt;
    return true;
}

bool StyleTakesType(uint8_t style, uint8_t type)
{
    // The range tests rely on the numeric order of the type constants, from ptInt through ptFloat
    // to ptData; a new type placed between them is let in without further notice. Styles not
    // listed take any type here, which is why CreateEditor tests psCheckGroup separately.
    switch (style) {
    case psEdit:
        return type >= ptInt && type <= ptData;
    case psDate:
    case psTime:
    case psSpinEdit:
        return type >= ptInt && type <= ptFloat;
    case psSpinner:
    case psTrackBar:
    case psColor:
        return IsIntType(type);
    case psCombo:
    case psRadioGroup:
        return IsIntType(type) || type == ptStr;
    default:
        return true;
    }
}

// Connects the control's change signal, when it is one of the value
// editors' controls, to the slot. The order matters: subclasses first.
template <class Control, class Signal, class Slot>
bool ConnectIf(QWidget* w, Signal signal, const Slot& slot)
{
    auto* c = qobject_cast<Control*>(w);
    // The control is both sender and context object, so the connection ends with it and the slot
    // cannot run for a deleted control.
    if (c)
        QObject::connect(c, signal, c, slot);
    return c != nullptr;
}

// The panel's four fields by tag, each of the class (a plain line edit is
// not a numeric one); false when the editor is no panel or one is missing.
template <class Field>
bool PanelFields(QWidget* editor, QList<Field*>* fields)
{
    auto* panel = qobject_cast<CFieldsPanel*>(editor);
    if (!panel)
        return false;
    for (int tag = 1; tag <= 4; ++tag) {
        auto* f = qobject_cast<Field*>(panel->Field(tag));
        // A numeric edit is also a line edit, so asking for plain line edits must exclude it
        // explicitly. That keeps an address panel from being taken for a telephone panel. On
        // success fields[i] is the field with tag i + 1; on failure the list may be partly filled.
        if (!f || (!std::is_same_v<Field, CNumericEdit> && qobject_cast<CNumericEdit*>(f)))
            return false;
        fields->append(f);
    }
    return true;
}

// A load of the editor; state: the parameter's before it.
void Loaded(CEditorChangeNotifier* notifier, uint8_t state)
{
    if (!notifier)
        return;
    // held records whether the parameter already had a defined state when the control was loaded.
    // A load also starts the editing afresh, so earlier edits no longer count.
    notifier->held = state != PS_UNDEFINED;
    notifier->edited = false;
}

// An editor of the tree the user has not changed since its load.
const CEditorChangeNotifier* UntouchedEditor(const QWidget* editor)
{
    const CEditorChangeNotifier* notifier = EditorChangeNotifier(editor);
    // A result other than null makes CheckEditorValue accept and SaveValue succeed without looking
    // at the control. An editor without a notifier gives null and is checked and saved in the
    // ordinary way.
    return notifier && notifier->Untouched() ? notifier : nullptr;
}

template <class Slot>
bool ConnectChange(QWidget* w, const Slot& slot)
{
    // The chain stops at the first class that fits, so CNumericEdit must stand before QLineEdit
    // and CColorEdit before QComboBox. The combo box needs both of its signals, one for picking an
    // entry and one for typing; a single pick may run the slot twice, so the slot must bear
    // repetition. Group boxes and panels match nothing and give false.
    return ConnectIf<CNumericEdit>(w, &CNumericEdit::valueChanged, slot) ||
           ConnectIf<QLineEdit>(w, &QLineEdit::textChanged, slot) ||
           ConnectIf<QDateTimeEdit>(w, &QDateTimeEdit::dateTimeChanged, slot) ||
           ConnectIf<CSpinEdit>(w, &CSpinEdit::valueChanged, slot) ||
           ConnectIf<QDoubleSpinBox>(w, &QDoubleSpinBox::valueChanged, slot) ||
           ConnectIf<QSpinBox>(w, &QSpinBox::valueChanged, slot) ||
           ConnectIf<QSlider>(w, &QSlider::valueChanged, slot) ||
           ConnectIf<CColorEdit>(w, &CColorEdit::colorChanged, slot) ||
           (ConnectIf<QComboBox>(w, &QComboBox::currentIndexChanged, slot) &&
            ConnectIf<QComboBox>(w, &QComboBox::editTextChanged, slot)) ||
           ConnectIf<QAbstractButton>(w, &QAbstractButton::toggled, slot);
}

} // namespace

// ------------------------------------------------------------------ creation

QWidget* EDITING_PARAMETER::CreateEditor(QWidget* parent)
{
    // The steps are: refuse what the style cannot hold, build the control, fill it through
    // LoadEditor, then connect its signals. Null means that no widget was left behind. psLabel is
    // the highest style handled.
    if (Style > psLabel || !StyleTakesType(Style, Type))
        return nullptr;
    if (Style == psCheckGroup && !IsIntType(Type)) {
        ReportInternalError("%s[1]: %s", "EDITING_PARAMETER::CreateEditor", qUtf8Printable(Texts.Text(52)));
        return nullptr;
    }
    double dt = 0;
    // The date is worked out before any widget exists, so a value with no date-time needs no
    // clean-up. The result is handed on to LoadEditor.
    if ((Style == psDate || Style == psTime) && !EditorDateTime(*this, &dt))
        return nullptr;

    QWidget* editor = nullptr;

    switch (Style) {
    case psGroup: {
        auto* box = new QGroupBox(parent);
        // Views 1 to 7 keep the platform's framed box.
        if (GroupView == 0)
            box->setFlat(true);
        editor = box;
        break;
    }
    case psEdit:
        if (Type == ptInt || Type == ptUInt) {
            auto* e = new CNumericEdit(parent);
            e->SetUnsigned(Type == ptUInt);
            e->SetRange(MinLimit(*this), MaxLimit(*this));
            e->SetDisplayFormat(Format);
            e->resize(161, e->sizeHint().height());
            editor = e;
        } else {
            auto* e = new QLineEdit(parent);
            switch (Type) {
            case ptHex:
                e->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
                e->resize(141, e->sizeHint().height());
                // Two digits per byte: a Size of 4 allows 8 characters. The product is taken in 64
                // bits and capped before the cast, so a large Size cannot overflow the int.
                e->setMaxLength(int(std::min<uint64_t>(2ull * Size, NO_MAX_LENGTH)));
                InstallKeys(e, this, CEditorKeys::Hex);
                break;
            case ptFloat:
                e->resize(201, e->sizeHint().height());
                InstallKeys(e, this, CEditorKeys::Float);
                break;
            case ptStr:
                // The width allows 9 pixels per character plus 11 for the frame, up to 4000: a
                // Size of 20 gives 191.
                e->resize(int(std::min<uint64_t>(9ull * Size + 11, 4000)), e->sizeHint().height());
                // Size - 1 of 0 or less was no limit there.
                e->setMaxLength(Size <= 1 ? NO_MAX_LENGTH : int(std::min<uint64_t>(Size - 1, NO_MAX_LENGTH)));
                break;
            default:
                // Among the types that psEdit takes only ptData is left here. It is typed as
                // hexadecimal, so the length is again two characters per byte.
                e->resize(int(std::min<uint64_t>(20ull * Size + 11, 4000)), e->sizeHint().height());
                e->setMaxLength(int(std::min<uint64_t>(2ull * Size, NO_MAX_LENGTH)));
                InstallKeys(e, this, CEditorKeys::Hex);
                break;
            }
            editor = e;
        }
        break;
    case psDate:
    case psTime: {
        auto* e = new CDateTimeEdit(Style == psTime, parent);
        e->setDisplayFormat(QtDateTimeFormat(Format, Style == psTime));
        if (Style == psDate) {
            e->SetClearButton(EnableClearBtn);
            e->calendarWidget()->setVerticalHeaderFormat(ShowWeekNumbers ? QCalendarWidget::ISOWeekNumbers
                                                                         : QCalendarWidget::NoVerticalHeader);
        }
        editor = e;
        break;
    }
    case psSpinEdit:
        if (Type == ptFloat) {
            auto* e = new CFloatSpinEdit(parent);
            // More than 15 decimals is beyond what a double can carry and falls back to 6; 15
            // itself is still used.
            e->setDecimals(CiphersPastDot > 15 ? 6 : CiphersPastDot);
            // Both limits 0 are none, as for the whole-number spin edit.
            if (MinD == 0 && MaxD == 0)
                e->setRange(std::numeric_limits<double>::lowest(), std::numeric_limits<double>::max());
            else
                e->setRange(MinD, MaxD);
            e->setSingleStep(Increment);
            e->resize(201, e->sizeHint().height());
            editor = e;
        } else {
            auto* e = new CSpinEdit(parent);
            // ptHex counts as unsigned, in step with MinLimit and MaxLimit, which use MinU and
            // MaxU for every type but ptInt.
            e->SetUnsigned(Type != ptInt);
            e->SetIncrement(Increment);
            e->SetRange(MinLimit(*this), MaxLimit(*this));
            e->resize(161, e->sizeHint().height());
            editor = e;
        }
        break;
    case psSpinner: {
        auto* e = new CSpinner(parent);
        e->setSingleStep(int(Increment));
        // These limits bound only the 32-bit control. SaveValue reads ExactValue() instead of the
        // control's own value, so the narrowing here is not what gets stored.
        e->setRange(To32(MinLimit(*this)), To32(MaxLimit(*this)));
        if (Type == ptHex) {
            e->setPrefix(HexPrefix.left(4));
            e->setDisplayIntegerBase(16);
        }
        e->resize(161, e->sizeHint().height());
        editor = e;
        break;
    }
    case psTrackBar: {
        auto* e = new CTrackBar(parent);
        e->setTickPosition(QSlider::TicksBelow);
        e->setTickInterval(int(Increment));
        // A page is five tick intervals: an Increment of 10 puts a tick at every 10 and pages by
        // 50.
        e->setPageStep(int(5 * Increment));
        e->setRange(To32(MinLimit(*this)), To32(MaxLimit(*this)));
        e->resize(505, e->sizeHint().height());
        editor = e;
        break;
    }
    case psColor:
        editor = new CColorEdit(parent);
        break;
    case psCombo: {
        auto* e = new QComboBox(parent);
        e->setEditable(FreeEditingText);
        // Pressing Enter on typed text would otherwise add an item, and the item indexes would no
        // longer agree with KeyedEntries when the value is saved.
        e->setInsertPolicy(QComboBox::NoInsert);
        for (const VALUE_LIST_ENTRY& entry : KeyedEntries(*this))
            e->addItem(entry.caption.trimmed());
        // One more than the entries, so the popup shows the whole list without scrolling and the
        // number is at least 1 for an empty list.
        e->setMaxVisibleItems(e->count() + 1);
        e->resize(201, e->sizeHint().height());
        editor = e;
        break;
    }
    case psCheck:
    case psRadio: {
        // SecondText takes precedence as the caption; the parameter's name stands in when it is
        // empty.
        const QString caption = SecondText.isEmpty() ? GetName() : SecondText;
        QAbstractButton* b = Style == psCheck ? static_cast<QAbstractButton*>(new QCheckBox(caption, parent))
                                              : static_cast<QAbstractButton*>(new QRadioButton(caption, parent));
        b->resize(int(std::min<qsizetype>(20 * caption.size() + 11, 4000)), b->sizeHint().height());
        editor = b;
        break;
    }
    case psRadioGroup: {
        auto* box = new QGroupBox(parent);
        auto* layout = new QVBoxLayout(box);
        // The box owns the group. LoadEditor reaches the group again through the first button, so
        // every radio button has to be added to it.
        auto* group = new QButtonGroup(box);
        int id = 0;
        for (const VALUE_LIST_ENTRY& entry : KeyedEntries(*this)) {
            auto* b = new QRadioButton(entry.caption.trimmed(), box);
            group->addButton(b, id++);
            layout->addWidget(b);
        }
        editor = box;
        break;
    }
    case psCheckGroup: {
        auto* box = new QGroupBox(GetName(), parent);
        auto* layout = new QVBoxLayout(box);
        QStringList captions;
        // Only the captions are needed here. Each belongs to a bit that passed the filter, so the
        // n-th box stands for the n-th bit when LoadEditor and SaveValue ask for the bits again.
        CheckGroupBits(*this, &captions);
        for (const QString& caption : captions)
            layout->addWidget(new QCheckBox(caption, box));
        editor = box;
        break;
    }
    case psIP: {
        auto* panel = new CFieldsPanel(parent);
        SetupPanel(panel);
        for (int i = 0; i < 3; ++i)
            AddPanelLabel(panel, QStringLiteral("."), 40 * i + 37);
        // Field i gets tag i + 1 and stands for byte i of the value, so the leftmost field is the
        // lowest byte.
        for (int i = 0; i < 4; ++i) {
            auto* field = new CNumericEdit(panel);
            field->SetUnsigned(true);
            field->SetRange(0, 255);
            field->setMaxLength(3);
            SetupField(field, i + 1, 40 * i + 8, 29, 3);
            InstallKeys(field, this, CEditorKeys::IP);
        }
        editor = panel;
        break;
    }
    case psTelNo: {
        auto* panel = new CFieldsPanel(parent);
        SetupPanel(panel);
        AddPanelLabel(panel, QStringLiteral("+7("), 9);
        AddPanelLabel(panel, QStringLiteral(")"), 57);
        AddPanelLabel(panel, QStringLiteral("-"), 93);
        AddPanelLabel(panel, QStringLiteral("-"), 124);
        static const int lefts[4] = {28, 65, 101, 133};
        for (int i = 0; i < 4; ++i) {
            auto* field = new QLineEdit(panel);
            const int length = i < 2 ? 3 : 2;
            // The mask shows '_' for each missing digit, so displayText() keeps the full width of
            // 3 or 2 characters. OnlyBlanks, ArrowKeys and the saving of the number all depend on
            // that.
            field->setInputMask(i < 2 ? QStringLiteral("999;_") : QStringLiteral("99;_"));
            SetupField(field, i + 1, lefts[i], i < 2 ? 29 : 21, length);
            InstallKeys(field, this, CEditorKeys::Phone);
        }
        editor = panel;
        break;
    }
    case psLabel:
        editor = new QLabel(parent);
        break;
    default:
        return nullptr;
    }

    // Deleting the editor also removes its child fields and key filters. LoadEditor fails only on
    // a control or style it does not know, or on a type the style cannot show.
    if (!LoadEditor(editor, dt)) {
        delete editor;
        return nullptr;
    }

    // The change events: connected after the value is in, so making the
    // editor marks nothing.
    auto* notifier = new CEditorChangeNotifier(editor);
    Loaded(notifier, State);
    // edited is set only outside a load, while MarkChanged runs in both cases; ReloadEditingValue
    // therefore has to protect State itself. The lambda holds this, so the parameter must outlive
    // the editor's signals.
    auto mark = [this, notifier] {
        notifier->edited = notifier->edited || !notifier->loading;
        MarkChanged();
        emit notifier->changed();
    };
    if (ConnectChange(editor, mark)) {
        // One control; the groups and panels connect their items below.
    } else if (Style == psRadioGroup) {
        // Moving the choice toggles two buttons, the old one off and the new one on. Reacting only
        // to the one switched on reports the change once.
        for (QRadioButton* b : RadioItems(static_cast<QGroupBox*>(editor)))
            QObject::connect(b, &QRadioButton::toggled, b, [this, notifier](bool on) {
                if (!on)
                    return;
                notifier->edited = notifier->edited || !notifier->loading;
                OnListChanging();
                emit notifier->changed();
            });
    } else if (Style == psCheckGroup) {
        for (QCheckBox* b : CheckItems(static_cast<QGroupBox*>(editor)))
            QObject::connect(b, &QCheckBox::toggled, b, [this, notifier] {
                notifier->edited = notifier->edited || !notifier->loading;
                OnListChange();
                emit notifier->changed();
            });
    } else if (Style == psIP || Style == psTelNo) {
        auto* panel = static_cast<CFieldsPanel*>(editor);
        for (int tag = 1; tag <= 4; ++tag)
            if (QWidget* f = panel->Field(tag))
                ConnectChange(f, mark);
    }
    return editor;
}

QWidget* NAVIGATOR_PARAMETER::CreateValueEditor(QWidget* parent)
{
    switch (Style) {
    case psGroup:
    case psCheck:
    case psRadio:
    case psRadioGroup:
    case psCheckGroup:
        // These styles get no value editor here, so a caller must expect null from them as well as
        // from a style, type or value that CreateEditor refuses.
        return nullptr;
    default: {
        // Only a user's edit changes a value of the tree: a value beyond
        // what the control can show stays, and does not hold the user there.
        QWidget* editor = CreateEditor(parent);
        if (CEditorChangeNotifier* notifier = EditorChangeNotifier(editor))
            notifier->keepUntouched = true;
        return editor;
    }
    }
}

// ------------------------------------------------------------ value into it

bool EDITING_PARAMETER::LoadEditor(QWidget* editor, double dt)
{
    // The control must be the one made for this Style and Type; a cast that fails returns false
    // and changes nothing. dt is used by the date and time styles only. Setting the control fires
    // its change signals once they are connected, so after creation this must be reached through
    // ReloadEditingValue.
    switch (Style) {
    case psGroup:
        if (auto* e = qobject_cast<QGroupBox*>(editor)) {
            e->setTitle(CaptionValueText(*this));
            return true;
        }
        return false;
    case psLabel:
        if (auto* e = qobject_cast<QLabel*>(editor)) {
            e->setText(CaptionValueText(*this));
            return true;
        }
        return false;
    case psEdit:
        if (Type == ptInt || Type == ptUInt) {
            auto* e = qobject_cast<CNumericEdit*>(editor);
            if (!e)
                return false;
            if (Type == ptInt)
                e->SetValueS(GetInt());
            else
                e->SetValueU(GetUInt());
            return true;
        } else {
            auto* e = qobject_cast<QLineEdit*>(editor);
            // A numeric edit would pass as a line edit, so it is turned away by name: it belongs
            // to ptInt and ptUInt, handled above.
            if (!e || qobject_cast<CNumericEdit*>(editor))
                return false;
            switch (Type) {
            case ptHex:
                e->setText(HexUpper(GetUInt()));
                break;
            case ptFloat: {
                const QByteArray decimal = LocaleDecimal().toLatin1();
                e->setText(DoubleToText(GetDouble(), decimal.constData(), ""));
                break;
            }
            case ptStr:
                e->setText(GetTextValue());
                break;
            default:
                e->setText(ListFormText());
                break;
            }
            return true;
        }
    case psDate:
    case psTime: {
        auto* e = qobject_cast<CDateTimeEdit*>(editor);
        if (!e)
            return false;
        e->SetValue(dt);
        return true;
    }
    case psSpinEdit:
        if (Type == ptFloat) {
            auto* e = qobject_cast<CFloatSpinEdit*>(editor);
            if (!e)
                return false;
            e->SetExactValue(GetDouble());
        } else {
            auto* e = qobject_cast<CSpinEdit*>(editor);
            if (!e)
                return false;
            e->SetValue(Type == ptInt ? EditorInt(GetInt()) : EditorInt(GetUInt()));
        }
        return true;
    case psSpinner:
        if (auto* e = qobject_cast<CSpinner*>(editor)) {
            e->SetExactValue(Held(*this));
            return true;
        }
        return false;
    case psTrackBar:
        if (auto* e = qobject_cast<CTrackBar*>(editor)) {
            e->SetExactValue(Held(*this));
            return true;
        }
        return false;
    case psColor:
        if (auto* e = qobject_cast<CColorEdit*>(editor)) {
            e->SetSelectedColor(uint32_t(GetUInt()));
            return true;
        }
        return false;
    case psCombo: {
        auto* e = qobject_cast<QComboBox*>(editor);
        // The colour editor is excluded because it would also pass the cast to a combo box, while
        // its items have nothing to do with the value list.
        if (!e || qobject_cast<CColorEdit*>(editor))
            return false;
        const QString value = ListValueText(*this);
        const QList<VALUE_LIST_ENTRY> entries = KeyedEntries(*this);
        // The first of several equal keys wins. Without a match the index stays -1, which clears
        // the selection; an editable box then shows the value's own text, so a value outside the
        // list remains visible.
        int index = -1;
        for (int i = 0; i < entries.size() && index < 0; ++i)
            if (entries[i].key == value)
                index = i;
        e->setCurrentIndex(index);
        if (FreeEditingText && index < 0)
            e->setEditText(value);
        return true;
    }
    case psCheck:
    case psRadio: {
        QAbstractButton* b = Style == psCheck ? static_cast<QAbstractButton*>(qobject_cast<QCheckBox*>(editor))
                                              : static_cast<QAbstractButton*>(qobject_cast<QRadioButton*>(editor));
        if (!b)
            return false;
        b->setChecked(GetChecked() != 0);
        return true;
    }
    case psRadioGroup: {
        auto* box = qobject_cast<QGroupBox*>(editor);
        if (!box)
            return false;
        const QList<QRadioButton*> items = RadioItems(box);
        const QString value = ListValueText(*this);
        const QList<VALUE_LIST_ENTRY> entries = KeyedEntries(*this);
        int index = -1;
        for (int i = 0; i < entries.size() && index < 0; ++i)
            if (entries[i].key == value)
                index = i;
        // An empty value list leaves no button from which to reach a group, and then there is
        // nothing to check.
        if (auto* group = items.isEmpty() ? nullptr : items[0]->group()) {
            // No item checked needs the group's exclusivity off for a moment.
            group->setExclusive(false);
            for (int i = 0; i < items.size(); ++i)
                items[i]->setChecked(i == index);
            group->setExclusive(true);
        }
        return true;
    }
    case psCheckGroup: {
        auto* box = qobject_cast<QGroupBox*>(editor);
        if (!box)
            return false;
        if (!IsIntType(Type)) {
            ReportInternalError("%s[1]: %s", "EDITING_PARAMETER::ReloadEditingValue", qUtf8Printable(Texts.Text(52)));
            return false;
        }
        const QList<int> bits = CheckGroupBits(*this);
        const QList<QCheckBox*> items = CheckItems(box);
        // A value of 0x22 with boxes for bits 0 and 5 clears the first and checks the second. Bit
        // 1, which is also set, has no box and is not shown.
        for (int i = 0; i < bits.size() && i < items.size(); ++i)
            items[i]->setChecked((GetUInt() >> bits[i]) & 1u);
        return true;
    }
    case psIP: {
        QList<CNumericEdit*> fields;
        if (!PanelFields(editor, &fields))
            return false;
        // The lowest byte goes to the leftmost field, the same order in which SaveValue puts the
        // bytes together.
        for (int i = 0; i < 4; ++i)
            fields[i]->SetValueU((GetUInt() >> (8 * i)) & 0xFF);
        return true;
    }
    case psTelNo: {
        QList<QLineEdit*> fields;
        if (!PanelFields(editor, &fields))
            return false;
        // A value that is not text is treated as an empty number, which makes all four fields
        // blank.
        const QStringList texts = PhoneFieldTexts(Type == ptStr ? GetTextValue() : QString());
        for (int i = 0; i < 4; ++i)
            fields[i]->setText(texts[i]);
        return true;
    }
    default:
        ReportInternalError("%s: %s", "EDITING_PARAMETER::ReloadEditingValue", qUtf8Printable(Texts.Text(51)));
        return false;
    }
}

bool EDITING_PARAMETER::ReloadEditingValue(QWidget* editor)
{
    // The same tests as in CreateEditor, made again because the value may have changed since. When
    // one fails the control keeps what it showed before.
    if (!editor || Style > psLabel || !StyleTakesType(Style, Type))
        return false;
    double dt = 0;
    if ((Style == psDate || Style == psTime) && !EditorDateTime(*this, &dt))
        return false;
    // The controls' change events mark the value changed; a reload does not.
    const uint8_t state = State;
    StackAssist<uint8_t> keep(&State, State);
    // While loading is set, the connected handlers do not count the control's signals as edits by
    // the user. It has to be raised before LoadEditor and lowered right after it.
    CEditorChangeNotifier* notifier = EditorChangeNotifier(editor);
    if (notifier)
        notifier->loading = true;
    const bool loaded = LoadEditor(editor, dt);
    if (notifier) {
        notifier->loading = false;
        // This is the State saved before the load. The member itself may have been marked changed
        // by the control's signals in the meantime, and held would then come out wrong.
        Loaded(notifier, state);
    }
    return loaded;
}

// ----------------------------------------------------------------- checking

int EDITING_PARAMETER::EditorRefusal(QWidget* editor) const
{
    // Zero accepts the contents; any other result is the number of the message text that
    // CheckEditorValue shows. A control of an unexpected class also gives zero, and it is
    // SaveValue that returns false for it. Styles without a case have nothing to refuse.
    switch (Style) {
    case psEdit:
        if (Type == ptInt || Type == ptUInt) {
            auto* e = qobject_cast<CNumericEdit*>(editor);
            if (!e)
                return 0;
            if (Type == ptInt) {
                const int64_t v = FloatToInt64((long double)e->RawValue());
                return v < MinS || v > MaxS ? 285 : 0;
            }
            const uint64_t v = FloatToUInt64((long double)e->RawValue());
            return v < MinU || v > MaxU ? 285 : 0;
        } else if (auto* e = qobject_cast<QLineEdit*>(editor)) {
            const QString text = e->text();
            switch (Type) {
            case ptHex: {
                int64_t v = 0;
                // The parsed number arrives in a signed variable; the casts compare it with the
                // unsigned limits, so one with the top bit set counts as large and not as
                // negative.
                if (!ParseInt64(&v, text, true))
                    return 287;
                return uint64_t(v) < MinU || uint64_t(v) > MaxU ? 285 : 0;
            }
            case ptFloat:
                switch (CheckFloatText(text, nullptr)) {
                case FT_OK:
                    return 0;
                case FT_TOO_LONG:
                    return 296;
                case FT_TOO_MANY_DECIMALS:
                    return 297;
                case FT_NOT_A_NUMBER:
                    return 286;
                case FT_OUT_OF_RANGE:
                    return 285;
                default:
                    return 298;
                }
            case ptStr:
                return uint64_t(text.size()) > Size ? 284 : 0;
            case ptData: {
                QByteArray bytes;
                // The bytes are thrown away, as only the verdict matters. SaveValue decodes the
                // text again with the same function, so the check and the save agree.
                return DecodeHex(text, Size, &bytes) ? 0 : 288;
            }
            default:
                return 0;
            }
        }
        return 0;
    case psDate:
    case psTime: {
        auto* e = qobject_cast<CDateTimeEdit*>(editor);
        if (!e)
            return 0;
        const double v = e->Value();
        // A time has to lie between 0 and 1 day, with EMPTY_DATE as slack for rounding at both
        // ends.
        if (Style == psTime)
            return v < -EMPTY_DATE || v > 1 + EMPTY_DATE ? 290 : 0;
        // A date near zero is empty and is saved as 0, and a floating-point value can hold any
        // date. Only a real date for a whole-number type has to be convertible to seconds.
        if (std::fabs(v) <= EMPTY_DATE || !IsIntType(Type))
            return 0;
        unsigned seconds = 0;
        return DateTimeToSeconds(v, &seconds) ? 0 : 289;
    }
    case psCombo: {
        auto* e = qobject_cast<QComboBox*>(editor);
        // A selected entry needs no further test. Otherwise the box must allow free text, and that
        // text must suit the type: a number within the limits or a string no longer than Size.
        if (!e || ComboSelection(e) >= 0)
            return 0;
        if (!FreeEditingText || !e->isEditable())
            return 291;
        const QString text = e->currentText();
        int64_t v = 0;
        switch (Type) {
        case ptInt:
            return ParseInt64(&v, text) && v >= MinS && v <= MaxS ? 0 : 291;
        case ptUInt:
        case ptHex:
            return ParseInt64(&v, text, Type == ptHex, "0x") && uint64_t(v) >= MinU && uint64_t(v) <= MaxU ? 0 : 291;
        case ptStr:
            return uint64_t(text.size()) <= Size ? 0 : 291;
        default:
            return 0;
        }
    }
    case psRadioGroup: {
        auto* box = qobject_cast<QGroupBox*>(editor);
        if (!box)
            return 0;
        for (QRadioButton* b : RadioItems(box))
            if (b->isChecked())
                return 0;
        // A group with nothing selected has no key to store, and SaveValue would return false for
        // it as well.
        return 292;
    }
    case psIP: {
        // A field above 255 would spill into its neighbour's byte.
        auto* panel = qobject_cast<CFieldsPanel*>(editor);
        if (!panel)
            return 0;
        for (int tag = 1; tag <= 4; ++tag)
            if (auto* f = qobject_cast<CNumericEdit*>(panel->Field(tag)); f && f->RawValue() > 255)
                return 285;
        return 0;
    }
    default:
        return 0;
    }
}

bool EDITING_PARAMETER::CheckEditorValue(QWidget* editor, bool quiet)
{
    // Editors the user cannot correct, or has not changed, pass without a check. isHidden() is
    // true only for a widget hidden itself, so an editor on a page that is not showing is still
    // checked.
    if (!editor || !editor->isEnabled() || editor->isHidden() || UntouchedEditor(editor))
        return true;
    const int text = EditorRefusal(editor);
    if (text == 0)
        return true;
    if (!quiet)
        Texts.MessageBoxCaption(short(text), GetName(), MB_OK | MB_ICONERROR);
    return false;
}

// ------------------------------------------------------------------- saving

bool EDITING_PARAMETER::SaveListKey(const QString& key)
{
    // A text key is the value itself; for the other types the key is read as a number, in
    // hexadecimal for ptHex.
    if (Type == ptStr)
        return SetTextValue(key);
    int64_t v = GetInt();
    ParseInt64(&v, key, Type == ptHex, "0x");
    SetInt(v);
    return true;
}

bool EDITING_PARAMETER::SaveValue(QWidget* editor)
{
    if (!editor)
        return false;
    // The value stays as it is, whatever the control could show of it.
    if (UntouchedEditor(editor))
        return true;
    // A case that refuses returns before it calls a setter, so the value stays as it was. Several
    // tests of EditorRefusal appear again because this method can be called without
    // CheckEditorValue.
    switch (Style) {
    case psEdit:
        if (Type == ptInt || Type == ptUInt) {
            auto* e = qobject_cast<CNumericEdit*>(editor);
            if (!e)
                return false;
            // An unsigned number travels as the same 64 bits in a signed variable. InLimits turns
            // it back before comparing, and SetInt receives the bits.
            const int64_t v = Type == ptInt ? FloatToInt64((long double)e->RawValue())
                                            : int64_t(FloatToUInt64((long double)e->RawValue()));
            if (!InLimits(*this, v))
                return false;
            SetInt(v);
            return true;
        } else {
            auto* e = qobject_cast<QLineEdit*>(editor);
            if (!e)
                return false;
            const QString text = e->text();
            switch (Type) {
            case ptHex: {
                int64_t v = 0;
                if (!ParseInt64(&v, text, true) || !InLimits(*this, v))
                    return false;
                SetInt(v);
                return true;
            }
            case ptFloat: {
                double v = 0;
                if (CheckFloatText(text, &v) != FT_OK)
                    return false;
                SetDouble(v);
                return true;
            }
            case ptStr:
                if (uint64_t(text.size()) > Size)
                    return false;
                return SetTextValue(text);
            case ptData: {
                // Only a complete decoding replaces the bytes.
                QByteArray bytes;
                if (!DecodeHex(text, Size, &bytes))
                    return false;
                return SetBytesValue(bytes);
            }
            default:
                return true;
            }
        }
    case psDate:
    case psTime: {
        auto* e = qobject_cast<CDateTimeEdit*>(editor);
        if (!e)
            return false;
        double v = e->Value();
        if (Type == ptFloat) {
            SetDouble(v);
            return true;
        }
        if (!IsIntType(Type))
            return false;
        // This test must come before the epoch is added, after which no time would be near zero.
        // An empty date and midnight are both stored as 0, which EditorDateTime turns back into 0.
        if (std::fabs(v) <= EMPTY_DATE) {
            SetUInt(0);
            return true;
        }
        if (Style == psTime)
            v += Epoch1970;
        unsigned seconds = 0;
        if (!DateTimeToSeconds(v, &seconds))
            return false;
        SetUInt(seconds);
        return true;
    }
    case psSpinEdit:
        // The class of the control decides, not Type: CreateEditor makes a CFloatSpinEdit for
        // ptFloat and a CSpinEdit for the whole-number types.
        if (auto* e = qobject_cast<CSpinEdit*>(editor)) {
            const long double v = (long double)e->Value();
            SetInt(Type == ptInt ? FloatToInt64(v) : int64_t(FloatToUInt64(v)));
            return true;
        }
        if (auto* e = qobject_cast<CFloatSpinEdit*>(editor)) {
            SetDouble(e->ExactValue());
            return true;
        }
        return false;
    case psSpinner:
    case psTrackBar:
    case psColor: {
        EditorInt v = 0;
        if (auto* e = qobject_cast<CSpinner*>(editor); e && Style == psSpinner)
            v = e->ExactValue();
        else if (auto* s = qobject_cast<CTrackBar*>(editor); s && Style == psTrackBar)
            v = s->ExactValue();
        else if (auto* c = qobject_cast<CColorEdit*>(editor); c && Style == psColor)
            v = int32_t(c->SelectedColor());
        else
            return false;
        if (!IsIntType(Type))
            return false;
        // The exact value held is a signed or an unsigned 64-bit one.
        SetInt(int64_t(v));
        return true;
    }
    case psCombo: {
        auto* e = qobject_cast<QComboBox*>(editor);
        if (!e)
            return false;
        const int index = ComboSelection(e);
        // Text that differs from the selected caption is stored as the value itself. In the other
        // case the key of the selected entry is stored and not its caption.
        if (index < 0 && FreeEditingText && e->isEditable()) {
            const QString text = e->currentText();
            if (Type == ptStr)
                return uint64_t(text.size()) <= Size && SetTextValue(text);
            int64_t v = 0;
            if (!ParseInt64(&v, text, Type == ptHex, "0x"))
                return false;
            SetInt(v);
            return true;
        }
        const QList<VALUE_LIST_ENTRY> entries = KeyedEntries(*this);
        if (index < 0 || index >= entries.size())
            return false;
        return SaveListKey(entries[index].key);
    }
    case psCheck:
    case psRadio:
        if (auto* b = qobject_cast<QAbstractButton*>(editor)) {
            SetChecked(b->isChecked() ? 1 : 0);
            return true;
        }
        return false;
    case psRadioGroup: {
        auto* box = qobject_cast<QGroupBox*>(editor);
        if (!box)
            return false;
        const QList<QRadioButton*> items = RadioItems(box);
        const QList<VALUE_LIST_ENTRY> entries = KeyedEntries(*this);
        // The n-th button belongs to the n-th keyed entry; both bounds are tested in case the two
        // lists differ in length.
        for (int i = 0; i < items.size() && i < entries.size(); ++i)
            if (items[i]->isChecked())
                return SaveListKey(entries[i].key);
        return false;
    }
    case psCheckGroup: {
        if (!IsIntType(Type)) {
            ReportInternalError("%s[1]: %s", "EDITING_PARAMETER::SaveValue", qUtf8Printable(Texts.Text(52)));
            return false;
        }
        auto* box = qobject_cast<QGroupBox*>(editor);
        if (!box)
            return false;
        const QList<int> bits = CheckGroupBits(*this);
        const QList<QCheckBox*> items = CheckItems(box);
        // Starting from the current value keeps the bits that have no box. With 0x22 and boxes for
        // bits 0 and 5, checking the first and clearing the second gives 0x03: bit 1 is still
        // there.
        uint64_t v = GetUInt();
        for (int i = 0; i < bits.size() && i < items.size(); ++i) {
            // The 1 has to be 64 bits wide before the shift, since bits up to 63 are allowed and
            // shifting a plain int that far is undefined.
            const uint64_t bit = uint64_t(1) << bits[i];
            v = items[i]->isChecked() ? v | bit : v & ~bit;
        }
        SetUInt(v);
        return true;
    }
    case psIP: {
        auto* panel = qobject_cast<CFieldsPanel*>(editor);
        if (!panel)
            return false;
        uint64_t v = 0;
        for (int tag = 1; tag <= 4; ++tag) {
            auto* f = qobject_cast<QLineEdit*>(panel->Field(tag));
            if (!f)
                continue;
            const QString text = qobject_cast<CNumericEdit*>(f) ? static_cast<CNumericEdit*>(f)->EditText() : f->text();
            // The conversion to unsigned turns a negative number into a very large one, so the
            // single comparison with 255 catches both ends.
            const uint64_t octet = uint64_t(TextToInt64(text, 0));
            if (octet > 255)
                return false;
            v |= octet << (8 * (tag - 1));
        }
        SetUInt(v);
        return true;
    }
    case psTelNo: {
        auto* panel = qobject_cast<CFieldsPanel*>(editor);
        if (!panel)
            return false;
        // The fields' displayed texts add up to 10 characters, so the number has 12. Missing
        // digits stay in it as '_', which keeps the others in place when PhoneFieldTexts splits
        // the text again.
        QString text = QStringLiteral("+7");
        for (int tag = 1; tag <= 4; ++tag)
            if (auto* f = qobject_cast<QLineEdit*>(panel->Field(tag)))
                text += f->displayText();
        // Ten underscores are the 3 + 3 + 2 + 2 blanks of an untouched panel; that is saved as no
        // number and not as a bare prefix.
        if (text == QLatin1String("+7__________"))
            text.clear();
        // The same number as "8" and ten digits where only that fits.
        else if (text.size() > qsizetype(Size) && Size >= 11)
            text.replace(0, 2, QLatin1String("8"));
        // With a Size of 11, "+71234567890" has become "81234567890" by now. PhoneFieldTexts
        // counts from the end, so both forms load into the same fields.
        return SetTextValue(text.left(12));
    }
    default:
        return true;
    }
}

bool EDITING_PARAMETER::ApplyAndFreeEditor(QWidget* editor)
{
    if (!editor)
        return true;
    // The check comes first because it tells the user what is wrong; SaveValue gives no message
    // for a refused text. On false the editor stays in place for correction and still belongs to
    // the caller. After true the caller must not use the pointer again.
    if (!CheckEditorValue(editor, false) || !SaveValue(editor))
        return false;
    // Later: the call may come from one of the control's own events.
    editor->hide();
    // Taken from its parent at once, the editor is no longer found among the children or deleted
    // with them; deleteLater alone ends its life.
    editor->setParent(nullptr);
    editor->deleteLater();
    return true;
}

// -------------------------------------------------------------- key filters

bool EDITING_PARAMETER::HexKeyPress(QChar key)
{
    // Characters below 32 are control characters such as Backspace and Enter and the usual Ctrl
    // shortcuts; refusing them would make the field impossible to correct.
    const char16_t c = key.unicode();
    return c < 32 || (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
}

bool EDITING_PARAMETER::FloatKeyPress(QWidget* sender, QChar key) const
{
    const char16_t c = key.unicode();
    if (c < 32)
        return true;
    auto* edit = qobject_cast<QLineEdit*>(sender);
    bool ok = false;
    if (edit && ((c >= '0' && c <= '9') || c == '-' || c == '.' || c == ',')) {
        const QString text = edit->text();
        // With a selection the cursor may stand at either end, so the start has to come from the
        // selection itself.
        const int start = edit->hasSelectedText() ? edit->selectionStart() : edit->cursorPosition();
        const int length = edit->hasSelectedText() ? int(edit->selectedText().size()) : 0;
        // This is the text as it would be after the key: typing 7 over the selected ".5" of "12.5"
        // gives "127". The key is let through only if CheckFloatText accepts that whole text, so
        // it must also accept the unfinished stages of a number or they could not be typed.
        const QString result = text.left(start) + key + text.mid(start + length);
        ok = CheckFloatText(result, nullptr) == FT_OK;
    }
    if (!ok)
        QApplication::beep();
    return ok;
}

namespace {

QLineEdit* KeySender(QObject* sender, const char* method)
{
    // A sender that is no line edit is reported under the calling method's name, and the null
    // result makes the handlers return false.
    auto* edit = qobject_cast<QLineEdit*>(sender);
    if (!edit)
        ReportInternalError("%s: %s", method, qUtf8Printable(Texts.Text(50)));
    return edit;
}

bool ArrowKeys(QLineEdit* edit, int key)
{
    const int tag = ControlTag(edit);
    // The arrow leaves the field only from its very edge: Left from fields 2 to 4 with the cursor
    // at 0, Right from fields 1 to 3 with the cursor behind the last character shown. Elsewhere
    // false lets the edit move its cursor as usual.
    if (key == Qt::Key_Left && tag >= 2 && edit->cursorPosition() == 0) {
        FocusNeighbourByTag(edit, true);
        return true;
    }
    if (key == Qt::Key_Right && tag < 4 && edit->cursorPosition() >= edit->displayText().size()) {
        FocusNeighbourByTag(edit, false);
        return true;
    }
    return false;
}

// Only the ten ASCII digits count; QChar::isDigit would also take those of other scripts.
bool IsDigit(QChar key) { return key >= QLatin1Char('0') && key <= QLatin1Char('9'); }

} // namespace

bool EDITING_PARAMETER::IPKeyDown(QObject* sender, int key)
{
    QLineEdit* edit = KeySender(sender, "EDITING_PARAMETER::IPKeyDown");
    return edit && ArrowKeys(edit, key);
}

bool EDITING_PARAMETER::IPKeyPress(QObject* sender, QChar key)
{
    QLineEdit* edit = KeySender(sender, "EDITING_PARAMETER::IPKeyPress");
    // Only the digit that fills one of the first three fields is handled here. With the length 3,
    // typing 2 after "19" finds the cursor at 2, completes "192" and moves on. Other keys return
    // false and reach the edit itself.
    if (!edit || !IsDigit(key) || ControlTag(edit) >= 4 || edit->cursorPosition() < FieldMaxLength(edit) - 1)
        return false;
    // The digit must be added by hand, because returning true keeps the edit from ever seeing the
    // key.
    edit->setText(edit->text() + key);
    FocusNeighbourByTag(edit, false);
    return true;
}

bool EDITING_PARAMETER::PhoneKeyDown(QObject* sender, int key)
{
    QLineEdit* edit = KeySender(sender, "EDITING_PARAMETER::PhoneKeyDown");
    if (!edit)
        return false;
    if (key == Qt::Key_Delete && OnlyBlanks(edit)) {
        const int start = edit->hasSelectedText() ? edit->selectionStart() : edit->cursorPosition();
        const int length = edit->hasSelectedText() ? int(edit->selectedText().size()) : 0;
        // In a blank field Delete has nothing to remove and instead widens the selection by one
        // place per press. From the start of a 3-digit field three presses select 1, 2 and 3
        // places; the fourth finds 0 + 3 >= 3 and goes to the next field.
        if (start + length >= FieldMaxLength(edit))
            FocusNeighbourByTag(edit, false);
        else
            edit->setSelection(start, length + 1);
        return true;
    }
    return ArrowKeys(edit, key);
}

bool EDITING_PARAMETER::PhoneKeyPress(QObject* sender, QChar key)
{
    QLineEdit* edit = KeySender(sender, "EDITING_PARAMETER::PhoneKeyPress");
    if (!edit)
        return false;
    const int tag = ControlTag(edit);
    // The last place is position 2 in the 3-digit fields and 1 in the third field. The fourth
    // field has no successor, so its digits are left to the edit.
    if (IsDigit(key) && tag < 4 && edit->cursorPosition() >= FieldMaxLength(edit) - 1) {
        // The digit goes into this field first.
        edit->insert(QString(key));
        FocusNeighbourByTag(edit, false);
        return true;
    }
    // Backspace in a blank field with the cursor at its start goes back to the field before, so a
    // number can be erased through all the fields without using the mouse.
    if (key == QLatin1Char('\b') && OnlyBlanks(edit) && edit->cursorPosition() == 0) {
        FocusNeighbourByTag(edit, true);
        return true;
    }
    return false;
}
