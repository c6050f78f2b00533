/*
 * Gives each control a value of its own next to what its Qt widget shows, because the widget may
 * format, round or limit it. A setter stores that value first and then writes the widget, while
 * flags or user-only signals keep such writes from being taken for edits. A user's edit travels
 * the other way: the text is checked and parsed, the stored value is replaced and a change signal
 * goes out. Whole numbers are handled in 128 bits, so clamping to either 64-bit range happens
 * without wrapping.
 */
#include "parameters/ui/ValueEditors.h"
#include "library/ui/BoundDialog.h"

#include "library/Conversions.h"
#include "library/ui/ControlHelpers.h"
#include "parameters/NavigatorParameter.h"
#include "parameters/ValueFormat.h"

#include <QAction>
#include <QCalendarWidget>
#include <QColorDialog>
#include <QPointer>
#include <QFocusEvent>
#include <QKeyEvent>
#include <QLocale>
#include <QRegularExpressionValidator>
#include <QStyle>
#include <cmath>
#include <limits>

using namespace kestrin;

namespace {

// The limits are held in 128 bits so that one comparison covers signed and unsigned values, and
// the lowest signed value can be negated.
constexpr EditorInt S64_MIN = std::numeric_limits<int64_t>::min();
constexpr EditorInt S64_MAX = std::numeric_limits<int64_t>::max();
constexpr EditorInt U64_MAX = EditorInt(std::numeric_limits<uint64_t>::max());
// Far beyond every 64-bit value, yet far from the 128-bit ends.
constexpr EditorInt PARSE_LIMIT = EditorInt(1) << 100;

EditorInt Clamp(EditorInt v, EditorInt lo, EditorInt hi) { return v < lo ? lo : v > hi ? hi : v; }

// An optional '-' and decimal digits; empty and a bare sign read as 0.
bool ParseWhole(const QString& text, EditorInt* out)
{
    qsizetype i = 0;
    const bool negative = !text.isEmpty() && text[0] == QLatin1Char('-');
    if (negative)
        ++i;
    EditorInt v = 0;
    for (; i < text.size(); ++i) {
        const QChar ch = text[i];
        // *out is left untouched on failure, so a caller can preload it with the value to keep, as
        // CSpinEdit does with m_value.
        if (ch < QLatin1Char('0') || ch > QLatin1Char('9'))
            return false;
        // Past 2^100 (about 1.27e30) further digits are checked but no longer added. The result
        // stays below about 1.3e31, so neither the multiplication nor the negation overflows, and
        // clamping to 64 bits still gives the right end.
        if (v < PARSE_LIMIT)
            v = v * 10 + (ch.unicode() - '0');
    }
    *out = negative ? -v : v;
    return true;
}

QString WholeText(EditorInt v)
{
    // The order matters: the signed test takes negatives and small numbers, and the unsigned one
    // takes what remains up to 2^64 - 1.
    if (v >= S64_MIN && v <= S64_MAX)
        return QString::number(int64_t(v));
    if (v > 0 && v <= U64_MAX)
        return QString::number(uint64_t(v));
    // Reached only by numbers outside both 64-bit ranges, so the value is not 0 and the loop
    // yields at least one digit.
    const bool negative = v < 0;
    QString digits;
    for (EditorInt m = negative ? -v : v; m > 0; m /= 10)
        digits.prepend(QChar(char('0' + int(m % 10))));
    return (negative ? QStringLiteral("-") : QString()) + digits;
}

} // namespace

// ---------------------------------------------------------------- CNumericEdit

// Takes an optional '-' (when the edit may hold one) and digits, with group
// separators anywhere, and puts the separators back where the format wants
// them. The formatted text shown out of focus passes untouched.
class CNumericEdit::Validator : public QValidator {
public:
    explicit Validator(CNumericEdit* edit) : QValidator(edit), m_edit(edit) {}

    State validate(QString& input, int& pos) const override
    {
        if (m_edit->m_showing)
            return Acceptable;
        // The caret is carried over as a count of real characters, since separators may appear or
        // vanish to its left when the text is grouped again.
        int kept = 0;
        const QString plain = m_edit->Plain(input, pos, &kept);
        const bool sign = m_edit->SignAllowed();
        for (qsizetype i = 0; i < plain.size(); ++i) {
            const QChar ch = plain[i];
            // QChar::isDigit also accepts digits of other scripts, which ParseWhole refuses; the
            // test below 128 keeps the two in agreement.
            if (!(ch.isDigit() && ch.unicode() < 128) && !(i == 0 && sign && ch == QLatin1Char('-')))
                return Invalid;
        }
        input = m_edit->Grouped(plain, kept, &pos);
        return Acceptable;
    }

private:
    CNumericEdit* m_edit;
};

CNumericEdit::CNumericEdit(QWidget* parent) : QLineEdit(parent)
{
    setAlignment(Qt::AlignRight | Qt::AlignVCenter);
    // It reads the sign rule and the format as they are when it runs.
    setValidator(new Validator(this));
    // Text written by ShowText is skipped, so m_editText keeps the plain number and never picks up
    // the formatted display.
    connect(this, &QLineEdit::textChanged, this, [this](const QString& text) {
        if (m_showing)
            return;
        m_editText = Plain(text);
        emit valueChanged();
    });
}

void CNumericEdit::SetRange(EditorInt min, EditorInt max)
{
    // The limits serve the sign rule and the getters. ValueS and ValueU saturate to 64 bits, not
    // to this range.
    m_min = min;
    m_max = max;
}

// Limits 0 and 0 mean no limits, so a signed edit then takes a '-'; with 0 to 100 it does not.
bool CNumericEdit::SignAllowed() const { return !m_unsigned && (m_min < 0 || (m_min == 0 && m_max == 0)); }

// Probes the format with a positive number, zero and their negative forms, and takes the first
// separator found. Text grouped as "1,234" still has its comma to strip when a typed '-' selects a
// section that does not group.
QChar CNumericEdit::StrippedSeparator() const
{
    // Any section that groups: the typed sign may choose another one.
    for (const bool negative : {false, true})
        for (const uint64_t magnitude : {uint64_t(1), uint64_t(0)})
            if (const QChar g = IntegerPatternGroup(m_format, negative, magnitude); !g.isNull())
                return g;
    return QChar();
}

bool CNumericEdit::IsSeparator(QChar ch) const
{
    const QChar g = StrippedSeparator();
    // A blank-like separator also takes the plain blank a paste may bring.
    return !g.isNull() && (ch == g || (g.isSpace() && ch.isSpace()));
}

QString CNumericEdit::Plain(const QString& text, int pos, int* kept) const
{
    QString out;
    out.reserve(text.size());
    int before = 0;
    for (qsizetype i = 0; i < text.size(); ++i) {
        if (IsSeparator(text[i]))
            continue;
        out += text[i];
        // Counts the kept characters left of the caret: for "1,234" with pos 3 the comma is
        // skipped and the count is 2.
        before += i < pos;
    }
    if (kept)
        *kept = before;
    return out;
}

// Groups from the right by the number of characters left: in "-1234567" a separator goes in where
// 6 and 3 remain, giving "-1,234,567". The test against first keeps "-123" from becoming "-,123".
QString CNumericEdit::Grouped(const QString& plain, int kept, int* pos) const
{
    const bool negative = plain.startsWith(QLatin1Char('-'));
    const qsizetype first = negative ? 1 : 0;
    // Empty text and a bare sign count as zero here, as they do in ParseWhole.
    bool zero = true;
    for (qsizetype i = first; i < plain.size(); ++i)
        zero = zero && plain[i] == QLatin1Char('0');
    const QChar g = IntegerPatternGroup(m_format, negative, zero ? 0 : 1);
    QString out;
    int caret = -1;
    for (qsizetype i = 0; i < plain.size(); ++i) {
        // The caret is noted before a separator is added, so it stays on the left of it: "19234"
        // with two characters kept gives "19,234" and caret 2.
        if (i == kept)
            caret = int(out.size());
        const qsizetype after = plain.size() - i;
        if (!g.isNull() && i > first && after % 3 == 0)
            out += g;
        out += plain[i];
    }
    // No character stands at index kept when the caret was at the end, so it goes to the end of
    // the grouped text.
    if (pos)
        *pos = caret < 0 ? int(out.size()) : caret;
    return out;
}

EditorInt CNumericEdit::RawValue() const
{
    // SetEditText stores its text without checking it, so text that is not a whole number can be
    // held; it reads as 0.
    EditorInt v = 0;
    return ParseWhole(m_editText, &v) ? v : 0;
}

// Saturates instead of wrapping: a typed 9223372036854775808 gives 9223372036854775807.
int64_t CNumericEdit::ValueS() const { return int64_t(Clamp(RawValue(), S64_MIN, S64_MAX)); }

// A negative number gives 0, and one above 2^64 - 1 gives that maximum.
uint64_t CNumericEdit::ValueU() const { return uint64_t(Clamp(RawValue(), 0, U64_MAX)); }

void CNumericEdit::SetValueS(int64_t value) { SetEditText(QString::number(value)); }

void CNumericEdit::SetValueU(uint64_t value) { SetEditText(QString::number(value)); }

// m_editText holds no separators, so it can be shown in the new format without first undoing the
// old one.
void CNumericEdit::SetDisplayFormat(const QString& format)
{
    m_format = format;
    ShowText();
}

void CNumericEdit::SetEditText(const QString& text)
{
    // The comparison is of text, not of numbers: replacing "7" by "007" counts as a change.
    const QString plain = Plain(text);
    const bool changed = plain != m_editText;
    m_editText = plain;
    // ShowText reads m_editText, so the text is stored first; the signal goes last, when both the
    // value and the display are new.
    ShowText();
    if (changed)
        emit valueChanged();
}

void CNumericEdit::ShowText()
{
    QString shown = Grouped(m_editText);
    EditorInt v = 0;
    // Empty text stays empty out of focus and is not shown as a formatted 0.
    if (!hasFocus() && !m_format.isEmpty() && !m_editText.isEmpty() && ParseWhole(m_editText, &v)) {
        // The formatter takes a sign and a 64-bit magnitude, so the number is clamped first.
        // Negating in 128 bits lets the lowest signed value pass as 2^63.
        v = m_unsigned ? Clamp(v, 0, U64_MAX) : Clamp(v, S64_MIN, S64_MAX);
        shown = FormatIntegerPattern(m_format, v < 0, uint64_t(v < 0 ? -v : v));
    }
    // Setting the text moves the caret to the end and drops the selection and undo history, so an
    // equal text is left alone.
    if (shown == text())
        return;
    m_showing = true;
    setText(shown);
    m_showing = false;
}

void CNumericEdit::focusInEvent(QFocusEvent* event)
{
    // The plain text must be in place before the base class handles the focus: a later setText
    // would drop the selection made on tabbing in.
    ShowText();
    QLineEdit::focusInEvent(event);
}

void CNumericEdit::focusOutEvent(QFocusEvent* event)
{
    // The base class goes first, so its editingFinished is sent while the plain text is still
    // shown; the formatted text replaces it afterwards.
    QLineEdit::focusOutEvent(event);
    ShowText();
}

void CNumericEdit::keyPressEvent(QKeyEvent* event)
{
    // Backspace or Delete next to a separator takes the digit beyond it.
    const int pos = cursorPosition();
    const QString t = text();
    // Deleting just the separator would have no effect, as the validator puts it back. In "1,234"
    // with the caret at 2, Backspace first moves to 1 and then removes the '1', leaving "234".
    if (!hasSelectedText() && !m_showing && event->modifiers() == Qt::NoModifier) {
        if (event->key() == Qt::Key_Backspace && pos > 0 && IsSeparator(t[pos - 1]))
            setCursorPosition(pos - 1);
        else if (event->key() == Qt::Key_Delete && pos < t.size() && IsSeparator(t[pos]))
            setCursorPosition(pos + 1);
    }
    QLineEdit::keyPressEvent(event);
}

// ------------------------------------------------------------------- CSpinEdit

CSpinEdit::CSpinEdit(QWidget* parent) : QAbstractSpinBox(parent)
{
    // Matches the initial m_value. The effective range is 0 to 0 until SetUnsigned or SetRange
    // calls ApplyRange, so one of them has to run before the user edits.
    lineEdit()->setText(QStringLiteral("0"));
    // textEdited comes from the user's typing and not from setText, so SetValue does not return
    // through TextEdited.
    connect(lineEdit(), &QLineEdit::textEdited, this, &CSpinEdit::TextEdited);
    // Ends an edit: fixup replaces empty or out-of-range text, and SetValue then rewrites the
    // line, so "007" becomes "7".
    connect(this, &QAbstractSpinBox::editingFinished, this, [this] {
        QString text = lineEdit()->text();
        fixup(text);
        EditorInt v = m_value;
        ParseWhole(text, &v);
        SetValue(v);
    });
}

void CSpinEdit::SetUnsigned(bool isUnsigned)
{
    m_unsigned = isUnsigned;
    ApplyRange();
}

void CSpinEdit::SetRange(EditorInt min, EditorInt max)
{
    m_limitMin = min;
    m_limitMax = max;
    ApplyRange();
}

void CSpinEdit::ApplyRange()
{
    // The kind of number decides the range only when both limits are 0; otherwise the given limits
    // apply to either kind.
    if (m_limitMin == 0 && m_limitMax == 0) {
        m_min = m_unsigned ? 0 : S64_MIN;
        m_max = m_unsigned ? U64_MAX : S64_MAX;
    } else {
        m_min = m_limitMin;
        // A maximum below the minimum is raised to it, so Clamp gets ordered ends: 10 and 5 give
        // 10 to 10.
        m_max = std::max(m_limitMin, m_limitMax);
    }
    // The value stays as it is: only an edit is held to the range.
    update();
}

void CSpinEdit::SetValue(EditorInt value)
{
    const bool changed = value != m_value;
    m_value = value;
    const QString text = WholeText(value);
    if (lineEdit()->text() != text)
        lineEdit()->setText(text);
    if (changed)
        emit valueChanged();
}

// With a range of 0 to 100 and a held 150, one step down computes 149 and lands on 100, while a
// step up leaves 150. The sum is made in 128 bits, so stepping near 2^64 cannot wrap.
void CSpinEdit::stepBy(int steps)
{
    // From beyond a limit a step towards the range lands on that limit; one
    // further out does nothing.
    if (steps > 0 ? m_value < m_max : steps < 0 && m_value > m_min)
        SetValue(Clamp(m_value + EditorInt(steps) * EditorInt(m_increment), m_min, m_max));
    selectAll();
}

QAbstractSpinBox::StepEnabled CSpinEdit::stepEnabled() const
{
    StepEnabled e = StepNone;
    if (m_value < m_max)
        e |= StepUpEnabled;
    if (m_value > m_min)
        e |= StepDownEnabled;
    return e;
}

QValidator::State CSpinEdit::validate(QString& input, int&) const
{
    // Empty text may be on its way to a number; a lone '-' may be too, but only when the range
    // goes below 0.
    if (input.isEmpty() || input == QLatin1String("-"))
        return m_min < 0 || input.isEmpty() ? QValidator::Intermediate : QValidator::Invalid;
    EditorInt v = 0;
    if (!ParseWhole(input, &v) || (v < 0 && m_min >= 0))
        return QValidator::Invalid;
    // A number out of range is Intermediate, not Invalid, so it can be typed through: with 10 to
    // 99 the "5" of "55" must be allowed.
    return v >= m_min && v <= m_max ? QValidator::Acceptable : QValidator::Intermediate;
}

void CSpinEdit::fixup(QString& input) const
{
    // Empty text and a lone '-' fall back to the held value. With a range of 0 to 100 and a held
    // 150, "150" stays while "160" becomes 100.
    EditorInt v = m_value;
    if (!input.isEmpty() && input != QLatin1String("-"))
        ParseWhole(input, &v);
    // The value held, even beyond the range, is no edit: it stays.
    input = WholeText(v == m_value ? v : Clamp(v, m_min, m_max));
}

void CSpinEdit::TextEdited(const QString& text)
{
    EditorInt v = 0;
    // Numbers out of range wait for editingFinished, which limits them. m_value is set directly,
    // because SetValue would rewrite the text under the user's caret.
    if (!text.isEmpty() && ParseWhole(text, &v) && v >= m_min && v <= m_max && v != m_value) {
        m_value = v;
        emit valueChanged();
    }
}

// --------------------------------------------------------------- CDateTimeEdit

QDateTime DateTimeFromDays(double value)
{
    // The count is linear and rounded to milliseconds: 1.5 is noon on 31 December 1899, and -0.25
    // is 18:00 on 29 December.
    const QDateTime zero(QDate(1899, 12, 30), QTime(0, 0), Qt::UTC);
    if (!std::isfinite(value))
        return zero;
    return zero.addMSecs(std::llround(value * 86400000.0));
}

double DaysFromDateTime(const QDateTime& value)
{
    // msecsTo compares instants, so a value in a local time would come out shifted by its UTC
    // offset.
    const QDateTime zero(QDate(1899, 12, 30), QTime(0, 0), Qt::UTC);
    return double(zero.msecsTo(value)) / 86400000.0;
}

CDateTimeEdit::CDateTimeEdit(bool timeEdit, QWidget* parent) : QDateTimeEdit(parent), m_timeEdit(timeEdit)
{
    // UTC: a local clock change would make some times impossible to hold.
    setTimeSpec(Qt::UTC);
    if (timeEdit) {
        // The range is a single fixed day, so stepping the hours cannot run into another date;
        // Value reads just the time of day.
        setDateTimeRange(QDateTime(QDate(2000, 1, 1), QTime(0, 0), Qt::UTC),
                         QDateTime(QDate(2000, 1, 1), QTime(23, 59, 59, 999), Qt::UTC));
        setDateTime(minimumDateTime());
        // A change of time by the user drops the whole days kept from SetValue; m_setting marks
        // SetValue's own change.
        connect(this, &QDateTimeEdit::timeChanged, this, [this] {
            if (!m_setting)
                m_days = 0;
        });
    } else {
        setCalendarPopup(true);
        // The minimum doubles as the empty state: Qt shows the special text there, Clear goes
        // there, and Value returns 0 for it.
        setDateTimeRange(DateTimeFromDays(0), QDateTime(QDate(9999, 12, 31), QTime(23, 59, 59), Qt::UTC));
        // The date-time 0 is no date.
        setSpecialValueText(QStringLiteral(" "));
        setDateTime(minimumDateTime());
    }
}

double CDateTimeEdit::Value() const
{
    if (m_timeEdit)
        return m_days + double(time().msecsSinceStartOfDay()) / 86400000.0;
    if (dateTime() == minimumDateTime())
        return 0;
    return DaysFromDateTime(dateTime());
}

void CDateTimeEdit::SetValue(double value)
{
    if (m_timeEdit) {
        // Rounding down keeps the time of day from being negative: -0.25 splits into day -1 and
        // 18:00, which Value adds back to -0.25.
        const double days = std::isfinite(value) ? std::floor(value) : 0;
        const long long ms = std::isfinite(value) ? std::llround((value - days) * 86400000.0) : 0;
        m_setting = true;
        setTime(QTime::fromMSecsSinceStartOfDay(int(ms % 86400000)));
        m_setting = false;
        // Rounding can yield a full 86400000 ms, as for 1.9999999999; the time is then 00:00 and
        // the extra day is carried here, giving 2.
        m_days = days + double(ms / 86400000);
        return;
    }
    // 5e-7 of a day is 43.2 ms; a value this close to 0 shows as empty.
    if (std::fabs(value) <= 5e-7 || !std::isfinite(value))
        setDateTime(minimumDateTime());
    else
        setDateTime(DateTimeFromDays(value));
}

void CDateTimeEdit::SetClearButton(bool shown)
{
    const QString name = QStringLiteral("clearDate");
    // An earlier button is found by its name and removed first, so repeated calls do not add up
    // buttons.
    for (QAction* a : lineEdit()->actions())
        if (a->objectName() == name)
            delete a;
    if (!shown)
        return;
    QAction* clear = lineEdit()->addAction(style()->standardIcon(QStyle::SP_LineEditClearButton), QLineEdit::TrailingPosition);
    clear->setObjectName(name);
    connect(clear, &QAction::triggered, this, &CDateTimeEdit::Clear);
}

void CDateTimeEdit::Clear()
{
    if (!m_timeEdit)
        setDateTime(minimumDateTime());
}

// ------------------------------------------------- CFloatSpinEdit and CSpinner

namespace {

// A spin box holding a value given beyond its range: a step towards the range
// gives that value up for the nearer end, which the box holds already; one
// further out does nothing. False when the value held is within the range.
template <class Box, class Value>
bool StepFromBeyond(Box* box, Value exact, bool* held, int steps)
{
    if (!*held || (exact >= box->minimum() && exact <= box->maximum()))
        return false;
    // The held value is outside the range, so not being below the minimum means being above the
    // maximum. With 0 to 10 and a held 15, a step down lands on 10, not 9.
    if (steps != 0 && (steps > 0) == (exact < box->minimum())) {
        *held = false;
        // The box already holds this end, so setValue only renews the text and sends no signal;
        // the next line sends it.
        box->setValue(box->value());
        emit box->valueChanged(box->value());
        box->selectAll();
    }
    return true;
}

// Typing gives the value held up for the one the box holds: a change, when
// they differ.
template <class Box, class Value>
void GiveUpHeld(Box* box, Value exact, bool* held)
{
    // Compared before the flag is cleared. A held 1.234 in a box of two decimals turns into 1.23
    // for readers of ExactValue, though the box's own value has not moved.
    const bool changes = *held && exact != box->value();
    *held = false;
    if (changes)
        emit box->valueChanged(box->value());
}

} // namespace

CFloatSpinEdit::CFloatSpinEdit(QWidget* parent) : QDoubleSpinBox(parent)
{
    connect(lineEdit(), &QLineEdit::textEdited, this, &CFloatSpinEdit::TextEdited);
}

void CFloatSpinEdit::SetExactValue(double value)
{
    // Both fields are set before setValue, because that call rebuilds the text through
    // textFromValue, which reads them.
    m_exact = value;
    m_held = true;
    setValue(value);
}

void CFloatSpinEdit::stepBy(int steps)
{
    if (StepFromBeyond(this, m_exact, &m_held, steps))
        return;
    // Dropped before the step so that the new value is shown; the step starts from the rounded
    // value in the box.
    m_held = false;
    QDoubleSpinBox::stepBy(steps);
}

QString CFloatSpinEdit::textFromValue(double value) const
{
    // Qt may ask for the text of other values too, so the exact one stands in just for the current
    // value. It still gets the box's decimals: 1.234 shows as 1.23, but 150 in a box up to 100
    // shows as 150.
    return QDoubleSpinBox::textFromValue(m_held && value == this->value() ? m_exact : value);
}

void CFloatSpinEdit::TextEdited() { GiveUpHeld(this, m_exact, &m_held); }

CSpinner::CSpinner(QWidget* parent) : QSpinBox(parent)
{
    connect(lineEdit(), &QLineEdit::textEdited, this, &CSpinner::TextEdited);
}

void CSpinner::SetExactValue(EditorInt value)
{
    m_exact = value;
    m_held = true;
    // Clamped before the cast, which would otherwise keep just the low 32 bits and turn 4294967301
    // into 5.
    setValue(int(Clamp(value, minimum(), maximum())));
}

void CSpinner::stepBy(int steps)
{
    if (StepFromBeyond(this, m_exact, &m_held, steps))
        return;
    m_held = false;
    QSpinBox::stepBy(steps);
}

QString CSpinner::textFromValue(int value) const
{
    const EditorInt v = m_held && value == this->value() ? m_exact : value;
    if (v == value) {
        const QString text = QSpinBox::textFromValue(value);
        return displayIntegerBase() == 16 ? text.toUpper() : text;
    }
    // The base class formats an int, so a held value that differs is written here with its sign
    // apart: -4294967296 in hexadecimal gives "-100000000".
    const QString digits = QString::number(uint64_t(v < 0 ? -v : v), displayIntegerBase()).toUpper();
    return v < 0 ? QLatin1Char('-') + digits : digits;
}

void CSpinner::TextEdited() { GiveUpHeld(this, m_exact, &m_held); }

// ------------------------------------------------------------------- CTrackBar

CTrackBar::CTrackBar(QWidget* parent) : QSlider(Qt::Horizontal, parent)
{
    setToolTip(WholeText(value()));
    // Connected first: the value is given up before the editor's change is
    // marked.
    connect(this, &QSlider::valueChanged, this, [this] {
        // A move not made by SetExactValue gives up the held value, so ExactValue then follows the
        // bar.
        if (!m_setting)
            m_held = false;
        setToolTip(WholeText(ExactValue()));
    });
}

void CTrackBar::SetExactValue(EditorInt value)
{
    m_exact = value;
    m_held = true;
    m_setting = true;
    setValue(int(Clamp(value, minimum(), maximum())));
    m_setting = false;
    // valueChanged is not sent when the position stays the same: on a bar up to 100, 150 and then
    // 200 both stand at 100, so the tool tip is set here.
    setToolTip(WholeText(value));
}

// ------------------------------------------------------------------ CColorEdit

namespace {
constexpr uint32_t STANDARD_COLORS[] = {
    0x000000, 0x000080, 0x008000, 0x008080, 0x800000, 0x800080, 0x808000, 0x808080,
    0xC0C0C0, 0x0000FF, 0x00FF00, 0x00FFFF, 0xFF0000, 0xFF00FF, 0xFFFF00, 0xFFFFFF,
};
// Cannot clash with a colour, since a 32-bit unsigned value stored as qlonglong is never negative.
constexpr qlonglong CUSTOM_ITEM = -1;

// Red is in the lowest byte: 0x0000FF is pure red and 0xFF0000 pure blue.
QColor ToQColor(uint32_t c) { return QColor(int(c & 0xFF), int((c >> 8) & 0xFF), int((c >> 16) & 0xFF)); }
uint32_t FromQColor(const QColor& c) { return uint32_t(c.red()) | uint32_t(c.green()) << 8 | uint32_t(c.blue()) << 16; }

QIcon Swatch(uint32_t color)
{
    QPixmap p(16, 12);
    p.fill(ToQColor(color));
    return QIcon(p);
}
} // namespace

CColorEdit::CColorEdit(QWidget* parent) : QComboBox(parent)
{
    Fill();
    // activated is sent for the user's choice and not for setCurrentIndex, so Fill does not start
    // another selection.
    connect(this, &QComboBox::activated, this, &CColorEdit::Activated);
}

void CColorEdit::Fill()
{
    m_filling = true;
    clear();
    int current = -1;
    for (uint32_t c : STANDARD_COLORS) {
        const QString name = ColorName(c);
        addItem(Swatch(c), name, qlonglong(c));
        setItemData(count() - 1, ColorText(c), Qt::ToolTipRole);
        if (c == m_color)
            current = count() - 1;
    }
    // A colour outside the standard ones gets its own item. The list is rebuilt each time, so it
    // holds at most one such colour.
    if (current < 0) {
        addItem(Swatch(m_color), ColorText(m_color).trimmed(), qlonglong(m_color));
        current = count() - 1;
    }
    addItem(tr("Custom..."), CUSTOM_ITEM);
    setCurrentIndex(current);
    m_filling = false;
}

void CColorEdit::SetSelectedColor(uint32_t color)
{
    const bool changed = color != m_color;
    m_color = color;
    Fill();
    if (changed)
        emit colorChanged();
}

void CColorEdit::Activated(int index)
{
    if (m_filling)
        return;
    const qlonglong data = itemData(index).toLongLong();
    if (data != CUSTOM_ITEM) {
        SetSelectedColor(uint32_t(data));
        return;
    }
    // The editor can go under the dialog (its node's tree loaded again): the
    // dialog is the window's, bound to the editor, and then touches nothing.
    QColorDialog dialog(ToQColor(m_color), window());
    const QPointer<CColorEdit> self(this);
    const int result = kestrin::ExecBound(dialog, kestrin::CBoxBond(this));
    if (!self)
        return;
    // On cancel the list still stands on the custom entry; Fill puts it back on the colour held.
    const QColor chosen = result == QDialog::Accepted ? dialog.selectedColor() : QColor();
    if (chosen.isValid())
        SetSelectedColor(FromQColor(chosen));
    else
        Fill();
}

// ---------------------------------------------------------------- CFieldsPanel

CFieldsPanel::CFieldsPanel(QWidget* parent) : QFrame(parent)
{
    setFrameStyle(QFrame::StyledPanel | QFrame::Sunken);
    setAutoFillBackground(true);
    setBackgroundRole(QPalette::Base);
}

QWidget* CFieldsPanel::Field(int tag) const
{
    QWidget* w = FindComponentByTag(const_cast<CFieldsPanel*>(this), tag, 0);
    // The search can return the panel itself, which is not one of its fields.
    return w == this ? nullptr : w;
}

CEditorChangeNotifier* EditorChangeNotifier(const QWidget* editor)
{
    // Limited to direct children, so the notifier of an editor nested inside this widget is not
    // taken for its own.
    return editor ? editor->findChild<CEditorChangeNotifier*>(QString(), Qt::FindDirectChildrenOnly) : nullptr;
}
