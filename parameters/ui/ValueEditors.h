#pragma once
// Editor controls of parameter values. The numeric edits hold whole numbers
// exactly over the signed and unsigned 64-bit ranges (QSpinBox stops at 32
// bits and a double loses digits above 2^53). EDITING_PARAMETER builds,
// checks, saves and reloads them (CreateEditor and its companions).

#include <QAbstractSpinBox>
#include <QComboBox>
#include <QDateTimeEdit>
#include <QDoubleSpinBox>
#include <QFrame>
#include <QLineEdit>
#include <QSlider>
#include <QSpinBox>
#include <cstdint>

__extension__ typedef __int128 EditorInt;

// Whole-number edit. The text holds an optional '-' and digits; the value is
// the typed number saturated to 64 bits of the edit's kind. Out of focus it
// shows its DisplayFormat (number patterns), while typing the plain number,
// grouped by thousands when the format groups (the caret stays at its digit).
class CNumericEdit : public QLineEdit {
    Q_OBJECT
public:
    explicit CNumericEdit(QWidget* parent = nullptr);

    void SetUnsigned(bool isUnsigned) { m_unsigned = isUnsigned; }
    bool IsUnsigned() const { return m_unsigned; }
    void SetRange(EditorInt min, EditorInt max);
    EditorInt Min() const { return m_min; }
    EditorInt Max() const { return m_max; }
    // The typed number without saturation (at most 39 digits are read).
    EditorInt RawValue() const;
    int64_t ValueS() const;
    uint64_t ValueU() const;
    void SetValueS(int64_t value);
    void SetValueU(uint64_t value);
    void SetDisplayFormat(const QString& format);
    QString DisplayFormat() const { return m_format; }
    // The plain number as typed (no group separators), also while the
    // format is shown.
    QString EditText() const { return m_editText; }
    void SetEditText(const QString& text);

signals:
    void valueChanged();

protected:
    void focusInEvent(QFocusEvent* event) override;
    void focusOutEvent(QFocusEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;

private:
    class Validator;

    void ShowText();
    bool SignAllowed() const;
    // A separator typed or pasted in, or a null character when the format
    // never groups.
    QChar StrippedSeparator() const;
    bool IsSeparator(QChar ch) const;
    // The typed text without separators, the count of its characters before
    // pos in *kept.
    QString Plain(const QString& text, int pos = 0, int* kept = nullptr) const;
    // The plain number grouped as the format asks, the caret after its
    // first `kept` characters in *pos.
    QString Grouped(const QString& plain, int kept = 0, int* pos = nullptr) const;

    bool m_unsigned = false;
    EditorInt m_min = 0;
    EditorInt m_max = 0;
    QString m_format;
    QString m_editText;
    bool m_showing = false;
};

// Spin edit of whole numbers over the 64-bit ranges, stepping by Increment
// (PageUp and PageDown by ten of them). Both limits 0 mean none: the whole
// range of the edit's kind. The user's edits are held to Min and Max; a value
// set from outside is shown and given back as it is, even beyond them, so
// that opening the edit on a stored value changes nothing.
class CSpinEdit : public QAbstractSpinBox {
    Q_OBJECT
public:
    explicit CSpinEdit(QWidget* parent = nullptr);

    void SetUnsigned(bool isUnsigned);
    bool IsUnsigned() const { return m_unsigned; }
    void SetRange(EditorInt min, EditorInt max);
    EditorInt Min() const { return m_min; }
    EditorInt Max() const { return m_max; }
    void SetIncrement(uint32_t increment) { m_increment = increment; }
    uint32_t Increment() const { return m_increment; }
    uint64_t PageSize() const { return uint64_t(m_increment) * 10u; }
    EditorInt Value() const { return m_value; }
    void SetValue(EditorInt value);

    void stepBy(int steps) override;
    QValidator::State validate(QString& input, int& pos) const override;
    void fixup(QString& input) const override;

signals:
    void valueChanged();

protected:
    StepEnabled stepEnabled() const override;

private:
    void TextEdited(const QString& text);
    void ApplyRange();

    bool m_unsigned = false;
    EditorInt m_limitMin = 0;
    EditorInt m_limitMax = 0;
    EditorInt m_min = 0;
    EditorInt m_max = 0;
    EditorInt m_value = 0;
    uint32_t m_increment = 1;
};

// Date or time edit over the date-time of the platform (days since
// 1899-12-30 and the fraction of the day). A date edit shows the date-time 0
// as empty; its clear button, when shown, empties it.
class CDateTimeEdit : public QDateTimeEdit {
    Q_OBJECT
public:
    CDateTimeEdit(bool timeEdit, QWidget* parent = nullptr);
    bool IsTimeEdit() const { return m_timeEdit; }
    // The whole date-time (a date edit) or the time of day (a time edit).
    // A time edit given more than a day shows its time of day and keeps the
    // whole days until the time is edited, so that the value is not cut.
    double Value() const;
    void SetValue(double value);
    void SetClearButton(bool shown);
    void Clear();

private:
    bool m_timeEdit;
    double m_days = 0;
    bool m_setting = false;
};

// Spin edit of a double shown to its decimals. Until the user types or steps
// it shows and gives back the value it was given, even one beyond its range,
// not the rounded or limited one it holds; a step from beyond the range lands
// on its nearer end.
class CFloatSpinEdit : public QDoubleSpinBox {
    Q_OBJECT
public:
    explicit CFloatSpinEdit(QWidget* parent = nullptr);
    void SetExactValue(double value);
    double ExactValue() const { return m_held ? m_exact : value(); }

    void stepBy(int steps) override;
    QString textFromValue(double value) const override;

private:
    void TextEdited();

    double m_exact = 0;
    bool m_held = false;
};

// Colour choice over the standard colours and a custom one; colours are
// 0x00BBGGRR.
class CColorEdit : public QComboBox {
    Q_OBJECT
public:
    explicit CColorEdit(QWidget* parent = nullptr);
    uint32_t SelectedColor() const { return m_color; }
    void SetSelectedColor(uint32_t color);

signals:
    void colorChanged();

private:
    void Activated(int index);
    void Fill();

    uint32_t m_color = 0;
    bool m_filling = false;
};

// The panels of the IP address and the telephone number: a frame whose
// fields carry the tags 1 to 4.
class CFieldsPanel : public QFrame {
    Q_OBJECT
public:
    explicit CFieldsPanel(QWidget* parent = nullptr);
    QWidget* Field(int tag) const;
};

// Spinner of 32-bit values; in hexadecimal with upper-case digits after
// its prefix. Until the user types or steps it shows and gives back the value
// it was given, even one beyond its range or its 32 bits; a step from beyond
// the range lands on its nearer end.
class CSpinner : public QSpinBox {
    Q_OBJECT
public:
    explicit CSpinner(QWidget* parent = nullptr);
    void SetExactValue(EditorInt value);
    EditorInt ExactValue() const { return m_held ? m_exact : value(); }

    void stepBy(int steps) override;

protected:
    QString textFromValue(int value) const override;

private:
    void TextEdited();

    EditorInt m_exact = 0;
    bool m_held = false;
};

// Track bar of 32-bit positions. It cannot stand beyond its ends: a value
// given beyond them stands at the nearer end and is given back as it is
// until the user moves the bar. Its tool tip tells the value.
class CTrackBar : public QSlider {
    Q_OBJECT
public:
    explicit CTrackBar(QWidget* parent = nullptr);
    void SetExactValue(EditorInt value);
    EditorInt ExactValue() const { return m_held ? m_exact : value(); }

private:
    EditorInt m_exact = 0;
    bool m_held = false;
    bool m_setting = false;
};

// Every editor made by EDITING_PARAMETER::CreateEditor carries one: it
// signals each change of the control (a reload too), after the parameter
// was marked changed. It also tells whether the user changed the control
// since its load: a control cannot show every stored value as it is.
class CEditorChangeNotifier : public QObject {
    Q_OBJECT
public:
    using QObject::QObject;

    // Set by the tree's editors: untouched, they are accepted as they stand
    // and leave the value as it is.
    bool keepUntouched = false;
    // The load was of a value (not of a parameter that has none yet).
    bool held = false;
    // The user changed the control since it was loaded.
    bool edited = false;
    // The value is being put into the control.
    bool loading = false;

    bool Untouched() const { return keepUntouched && held && !edited; }

signals:
    void changed();
};
// The notifier of an editor, or null for another widget.
CEditorChangeNotifier* EditorChangeNotifier(const QWidget* editor);

// Date-time of the platform and Qt's.
QDateTime DateTimeFromDays(double value);
double DaysFromDateTime(const QDateTime& value);
