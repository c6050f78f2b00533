/*
 * Shows one navigator parameter in a set of controls and writes the edited values back to it.
 * LoadPropertyPanel fills the controls and then records a baseline of what they show;
 * ApplyEditorToNode writes the whole panel, ApplyChangesToNode the fields that moved away from
 * that baseline. Type and size set the range of the two limits, and the style decides which extra
 * controls are shown and enabled. m_filling keeps the type and size handlers quiet while code sets
 * their controls, so such code calls the handlers it needs itself afterwards.
 */
#include "mainwindow/ui/PropertyPanel.h"

#include "library/Conversions.h"
#include "library/MessagesSystem.h"
#include "library/Textsu.h"
#include "parameters/NavigatorDataBuffer.h"
#include "parameters/NavigatorParameters.h"

#include <QCheckBox>
#include <QComboBox>
#include <QGridLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QPushButton>
#include <QRadioButton>
#include <QRegularExpressionValidator>
#include <QSpinBox>
#include <QTabBar>
#include <QTableWidget>
#include <QVBoxLayout>

#include <cmath>
#include <limits>

using namespace kestrin;

namespace {

template <class T>
T* Make(QWidget* parent, const char* name)
{
    auto* w = new T(parent);
    w->setObjectName(QLatin1String(name));
    return w;
}

QLabel* MakeLabel(QWidget* parent, const char* name, const char* caption)
{
    auto* l = Make<QLabel>(parent, name);
    l->setText(QString::fromUtf8(caption));
    return l;
}

// Far beyond every 64-bit limit; the edits clamp to their own ranges.
EditorInt SaturatedWhole(long double v)
{
    // 2^100 lies far above the largest unsigned 64-bit value and still fits EditorInt, which must
    // be wider than 100 bits. Converting NaN or an out-of-range floating value to an integer is
    // undefined in C++, hence the three tests before the cast; NaN becomes 0.
    const EditorInt big = EditorInt(1) << 100;
    if (std::isnan(v))
        return 0;
    if (v <= -std::ldexp(1.0L, 100))
        return -big;
    if (v >= std::ldexp(1.0L, 100))
        return big;
    return EditorInt(v);
}

// Halves go away from zero: 2.5 gives 3 and -2.5 gives -3. NaN and infinity pass through roundl
// and are caught by SaturatedWhole.
EditorInt RoundedWhole(long double v) { return SaturatedWhole(std::roundl(v)); }

bool IsWholeType(int type) { return type >= ptInt && type <= ptHex; }
bool IsNumericType(int type) { return type >= ptInt && type <= ptFloat; }

// A float limit counts as unchanged within 5e-7 of the editor's value; with
// the editor at 0 only a stored 0 is unchanged.
bool FloatLimitDiffers(double editor, double stored)
{
    // Zero cannot be the divisor, so it is handled apart. Otherwise the difference is relative: an
    // editor at 1000 against a stored 1000.0004 gives d = -4e-7 and counts as the same, while a
    // stored 1000.001 gives -1e-6 and differs.
    if (editor == 0)
        return stored != 0;
    const double d = (editor - stored) / editor;
    return d < -5e-7 || d > 5e-7;
}

// The position in this list is the type number: the combo's index is cast and stored as the
// parameter's type. A text inserted in the middle would shift the meaning of those after it. The
// same holds for the styles below.
const char* const kTypes[] = {"No data", "Integer", "Unsigned", "Hexdecimal", "Float", "String", "Bytes array"};
const char* const kStyles[] = {"Group (no edit)", "Edit box",   "Date edit box", "Time edit box", "Spin edit box",
                               "Spinner",         "Track bar",  "Color edit",    "Combo box",     "Check box",
                               "Radio button",    "Radio group", "Check group",  "IP address",    "Telephone number"};

} // namespace

// ------------------------------------------------------------------ CLimitEdit

CLimitEdit::CLimitEdit(QWidget* parent) : QWidget(parent)
{
    // Two editors share one place and one of them is shown: m_whole for whole numbers, m_fraction
    // for floats. The spin edit keeps its own value and m_value holds the float, so the mode
    // decides which is read.
    auto* layout = new QHBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    m_whole = new CSpinEdit(this);
    m_fraction = new QLineEdit(this);
    m_fraction->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
    // The pattern lets unfinished texts such as "-" or "1e" through, so a number can be typed
    // character by character. A comma is accepted as the decimal sign too.
    m_fraction->setValidator(new QRegularExpressionValidator(
        QRegularExpression(QStringLiteral("[-+]?[0-9]*[.,]?[0-9]*([eE][-+]?[0-9]*)?")), m_fraction));
    layout->addWidget(m_whole);
    layout->addWidget(m_fraction);
    m_fraction->hide();
    // textEdited comes from typing and not from setText, so ShowFraction does not lead back here.
    // "2,5" becomes 2.5; a text that is no number, such as "" or "-", leaves m_value at the last
    // good one. The range is not applied yet: with a minimum of 10, the 1 typed on the way to 15
    // must be let through.
    connect(m_fraction, &QLineEdit::textEdited, this, [this](const QString& text) {
        bool ok = false;
        const double v = QString(text).replace(QLatin1Char(','), QLatin1Char('.')).toDouble(&ok);
        if (ok)
            m_value = v;
    });
    // When editing ends the value is clamped and shown again, which also replaces an unfinished
    // text with the last good number.
    connect(m_fraction, &QLineEdit::editingFinished, this, [this] { SetValue(m_value); });
    ShowFraction();
}

void CLimitEdit::SetFractions(bool fractions)
{
    if (fractions == m_fractions)
        return;
    // Read before the mode flips, since Value() picks its source by m_fractions. Going to whole
    // numbers rounds, so 2.5 comes out as 3, and SetValue clamps to the range of the new mode.
    const long double v = Value();
    m_fractions = fractions;
    m_whole->setVisible(!fractions);
    m_fraction->setVisible(fractions);
    SetValue(v);
}

void CLimitEdit::SetRange(long double lowest, long double highest)
{
    // Both editors get the range whatever the mode, so a later SetFractions finds it in place. For
    // floats a reversed range collapses to its lower end. The current value is then set again to
    // clamp it: 300 in a range cut to 0..255 becomes 255.
    m_whole->SetRange(RoundedWhole(lowest), RoundedWhole(highest));
    m_lowest = double(lowest);
    m_highest = double(highest);
    if (m_highest < m_lowest)
        m_highest = m_lowest;
    SetValue(Value());
}

long double CLimitEdit::Minimum() const { return m_fractions ? m_lowest : (long double)m_whole->Min(); }

long double CLimitEdit::Maximum() const { return m_fractions ? m_highest : (long double)m_whole->Max(); }

long double CLimitEdit::Value() const { return m_fractions ? (long double)m_value : (long double)m_whole->Value(); }

void CLimitEdit::SetValue(long double value)
{
    if (m_fractions) {
        // NaN fails both comparisons of the clamp and would slip through, so it becomes 0 first.
        // That 0 is clamped as well and gives 5 in a range of 5 to 9.
        double v = std::isnan(value) ? 0 : double(value);
        m_value = v < m_lowest ? m_lowest : v > m_highest ? m_highest : v;
        ShowFraction();
    } else {
        // The spin edit shows a value beyond its range as it is; a limit is
        // held to the type's range.
        m_whole->SetValue(std::clamp(RoundedWhole(value), m_whole->Min(), m_whole->Max()));
    }
}

// Fifteen digits hide binary noise: 0.1 + 0.2 shows as 0.3. m_value keeps the full double and is
// not read back from this text.
void CLimitEdit::ShowFraction() { m_fraction->setText(QString::number(m_value, 'g', 15)); }

// -------------------------------------------------------------- CPropertyPanel

CPropertyPanel::CPropertyPanel(CNavigatorParameters* set, QWidget* parent) : QWidget(parent), m_set(set)
{
    // The controls are built first and the type, size, style and position controls are connected
    // near the end, so defaults set on the way do not reach their handlers. The last two calls
    // bring the panel into its empty state.
    setObjectName(QStringLiteral("PropertyPanel"));
    auto* top = new QVBoxLayout(this);

    NamesGroup = Make<QGroupBox>(this, "NamesGroup");
    NamesGroup->setTitle(QStringLiteral("Names"));
    auto* names = new QGridLayout(NamesGroup);
    DefaultNameEdit = Make<QLineEdit>(NamesGroup, "DefaultNameEdit");
    RussianNameEdit = Make<QLineEdit>(NamesGroup, "RussianNameEdit");
    EnglishNameEdit = Make<QLineEdit>(NamesGroup, "EnglishNameEdit");
    names->addWidget(MakeLabel(NamesGroup, "DefaultNameLabel", "Default"), 0, 0);
    names->addWidget(DefaultNameEdit, 0, 1);
    names->addWidget(MakeLabel(NamesGroup, "RussianNameLabel", "Russian"), 1, 0);
    names->addWidget(RussianNameEdit, 1, 1);
    names->addWidget(MakeLabel(NamesGroup, "EnglishNameLabel", "English"), 2, 0);
    names->addWidget(EnglishNameEdit, 2, 1);
    top->addWidget(NamesGroup);

    ParamPropertiesGroup = Make<QGroupBox>(this, "ParamPropertiesGroup");
    auto* props = new QGridLayout(ParamPropertiesGroup);
    QWidget* g = ParamPropertiesGroup;
    ParamTypeCombo = Make<QComboBox>(g, "ParamTypeCombo");
    for (const char* t : kTypes)
        ParamTypeCombo->addItem(QLatin1String(t));
    ParamSizeEdit = Make<QSpinBox>(g, "ParamSizeEdit");
    ParamSizeEdit->setRange(0, 1000);
    ParamMinLabel = MakeLabel(g, "ParamMinLabel", "Min");
    ParamMaxLabel = MakeLabel(g, "ParamMaxLabel", "Max");
    ParamMinValue = Make<CLimitEdit>(g, "ParamMinValue");
    ParamMaxValue = Make<CLimitEdit>(g, "ParamMaxValue");
    ToMinBtn = Make<QPushButton>(g, "ToMinBtn");
    ToMinBtn->setText(QStringLiteral("Min"));
    ToMinBtn->setToolTip(QStringLiteral("Set Min value to minimum of selected type"));
    ToMaxBtn = Make<QPushButton>(g, "ToMaxBtn");
    ToMaxBtn->setText(QStringLiteral("Max"));
    ToMaxBtn->setToolTip(QStringLiteral("Set Max value to maximum of selected type"));
    ParamStyleCombo = Make<QComboBox>(g, "ParamStyleCombo");
    for (const char* s : kStyles)
        ParamStyleCombo->addItem(QLatin1String(s));
    ParamROCheck = Make<QCheckBox>(g, "ParamROCheck");
    ParamROCheck->setText(QStringLiteral("Read only"));
    props->addWidget(MakeLabel(g, "ParamTypeLabel", "Type"), 0, 0);
    props->addWidget(ParamTypeCombo, 0, 1);
    props->addWidget(MakeLabel(g, "ParamSizeLabel", "Size"), 0, 2);
    props->addWidget(ParamSizeEdit, 0, 3);
    props->addWidget(ParamMinLabel, 1, 0);
    props->addWidget(ParamMinValue, 1, 1);
    props->addWidget(ToMinBtn, 1, 2);
    props->addWidget(ParamMaxLabel, 2, 0);
    props->addWidget(ParamMaxValue, 2, 1);
    props->addWidget(ToMaxBtn, 2, 2);
    props->addWidget(MakeLabel(g, "ParamStyleLabel", "Control style"), 3, 0);
    props->addWidget(ParamStyleCombo, 3, 1);
    props->addWidget(ParamROCheck, 3, 2, 1, 2);

    ExStylePanel = Make<QWidget>(g, "ExStylePanel");
    auto* ex = new QGridLayout(ExStylePanel);
    UnitCaption = MakeLabel(ExStylePanel, "UnitCaption", "Unit (mark after value)");
    SecondText = Make<QLineEdit>(ExStylePanel, "SecondText");
    DateTimeFormatLabel = MakeLabel(ExStylePanel, "DateTimeFormatLabel", "Date / time format");
    DateTimeFormat = Make<QLineEdit>(ExStylePanel, "DateTimeFormat");
    ClearBtnCheck = Make<QCheckBox>(ExStylePanel, "ClearBtnCheck");
    ClearBtnCheck->setText(QStringLiteral("Clear button"));
    WeekNumberCheck = Make<QCheckBox>(ExStylePanel, "WeekNumberCheck");
    WeekNumberCheck->setText(QStringLiteral("Week number"));
    IncrementLabel = MakeLabel(ExStylePanel, "IncrementLabel", "Increment");
    IncrementSpin = Make<QSpinBox>(ExStylePanel, "IncrementSpin");
    IncrementSpin->setRange(1, 1000000000);
    HexPrefixLabel = MakeLabel(ExStylePanel, "HexPrefixLabel", "Hex prefix");
    HexPrefixEdit = Make<QLineEdit>(ExStylePanel, "HexPrefixEdit");
    // The stored field holds three characters and its terminator.
    HexPrefixEdit->setMaxLength(3);
    CheckedValueLabel = MakeLabel(ExStylePanel, "CheckedValueLabel", "Checked value/bit");
    CheckedValueEdit = Make<CSpinEdit>(ExStylePanel, "CheckedValueEdit");
    DisableChildrenLabel = MakeLabel(ExStylePanel, "DisableChildrenLabel", "Disable children...");
    DisableChildrenCombo = Make<QComboBox>(ExStylePanel, "DisableChildrenCombo");
    DisableChildrenCombo->addItems({QStringLiteral("never"), QStringLiteral("if unchecked"), QStringLiteral("if checked")});
    RadioFuncLabel = MakeLabel(ExStylePanel, "RadioFuncLabel", "Radio function");
    RadioFuncCombo = Make<QComboBox>(ExStylePanel, "RadioFuncCombo");
    RadioFuncCombo->addItems({QStringLiteral("equal with value"), QStringLiteral("different with value")});
    const std::pair<QWidget*, QWidget*> rows[] = {
        {UnitCaption, SecondText},         {DateTimeFormatLabel, DateTimeFormat}, {ClearBtnCheck, WeekNumberCheck},
        {IncrementLabel, IncrementSpin},   {HexPrefixLabel, HexPrefixEdit},       {CheckedValueLabel, CheckedValueEdit},
        {DisableChildrenLabel, DisableChildrenCombo}, {RadioFuncLabel, RadioFuncCombo}};
    int row = 0;
    for (auto [a, b] : rows) {
        ex->addWidget(a, row, 0);
        ex->addWidget(b, row++, 1);
    }
    props->addWidget(ExStylePanel, 4, 0, 1, 4);

    ValueListsPanel = Make<QWidget>(g, "ValueListsPanel");
    auto* lists = new QVBoxLayout(ValueListsPanel);
    CheckRadioValuesTabControl = Make<QTabBar>(ValueListsPanel, "CheckRadioValuesTabControl");
    CheckRadioValuesTabControl->addTab(QStringLiteral("Default"));
    CheckRadioValuesTabControl->addTab(QStringLiteral("Russian"));
    CheckRadioValuesTabControl->addTab(QStringLiteral("English"));
    lists->addWidget(CheckRadioValuesTabControl);
    CheckRadioValues = Make<QTableWidget>(ValueListsPanel, "CheckRadioValues");
    CheckRadioValuesRU = Make<QTableWidget>(ValueListsPanel, "CheckRadioValuesRU");
    CheckRadioValuesEN = Make<QTableWidget>(ValueListsPanel, "CheckRadioValuesEN");
    for (QTableWidget* list : {CheckRadioValues, CheckRadioValuesRU, CheckRadioValuesEN}) {
        BuildValueList(list);
        lists->addWidget(list, 1);
    }
    CheckRadioValuesRU->hide();
    CheckRadioValuesEN->hide();
    connect(CheckRadioValuesTabControl, &QTabBar::currentChanged, this, [this](int index) {
        CheckRadioValues->setVisible(index == 0);
        CheckRadioValuesRU->setVisible(index == 1);
        CheckRadioValuesEN->setVisible(index == 2);
    });
    FreeEditingTextCheck = Make<QCheckBox>(ValueListsPanel, "FreeEditingTextCheck");
    FreeEditingTextCheck->setText(QStringLiteral("Manual editing of value"));
    lists->addWidget(FreeEditingTextCheck);
    props->addWidget(ValueListsPanel, 5, 0, 1, 4);

    auto* position = Make<QGroupBox>(g, "PositionGroup");
    position->setTitle(QStringLiteral("Position in Navigator"));
    auto* pos = new QGridLayout(position);
    ParamFromNewParamsRadio = Make<QRadioButton>(position, "ParamFromNewParamsRadio");
    ParamFromNewParamsRadio->setText(QStringLiteral("new parameters"));
    ParamFromSysInfoRadio = Make<QRadioButton>(position, "ParamFromSysInfoRadio");
    ParamFromSysInfoRadio->setText(QStringLiteral("system info"));
    ParamFromParamsRadio = Make<QRadioButton>(position, "ParamFromParamsRadio");
    ParamFromParamsRadio->setText(QStringLiteral("old parameters"));
    ParamFromNewParamsRadio->setChecked(true);
    ParamCodeCombo = Make<QComboBox>(position, "ParamCodeCombo");
    ParamCodeEdit = Make<CNumericEdit>(position, "ParamCodeEdit");
    ParamCodeEdit->SetUnsigned(true);
    ParamCodeEdit->SetRange(0, std::numeric_limits<int32_t>::max());
    ParamCodeEdit->SetDisplayFormat(QStringLiteral(",0;-,0"));
    ParamCodeSelectBtn = Make<QPushButton>(position, "ParamCodeSelectBtn");
    ParamCodeSelectBtn->setText(QStringLiteral("..."));
    ParamCodeClearBtn = Make<QPushButton>(position, "ParamCodeClearBtn");
    ParamCodeClearBtn->setText(QStringLiteral("X"));
    ParamStartPositionLabel = MakeLabel(position, "ParamStartPositionLabel", "Cell");
    ParamStartPositionEdit = Make<QSpinBox>(position, "ParamStartPositionEdit");
    ParamStartPositionEdit->setRange(0, 1000);
    pos->addWidget(ParamFromNewParamsRadio, 0, 0);
    pos->addWidget(ParamFromSysInfoRadio, 0, 1);
    pos->addWidget(ParamFromParamsRadio, 0, 2);
    pos->addWidget(MakeLabel(position, "ParamCodeLabel", "Code"), 1, 0);
    auto* code = new QHBoxLayout;
    code->addWidget(ParamCodeCombo, 1);
    code->addWidget(ParamCodeEdit, 1);
    code->addWidget(ParamCodeSelectBtn);
    code->addWidget(ParamCodeClearBtn);
    pos->addLayout(code, 1, 1, 1, 2);
    pos->addWidget(ParamStartPositionLabel, 2, 0);
    pos->addWidget(ParamStartPositionEdit, 2, 1);
    props->addWidget(position, 6, 0, 1, 4);
    top->addWidget(ParamPropertiesGroup, 1);

    execMenu = [](QMenu& menu, const QPoint& at) { return menu.exec(at); };

    connect(ParamTypeCombo, &QComboBox::currentIndexChanged, this, [this] {
        if (!m_filling)
            ParamTypeComboChange();
    });
    connect(ParamSizeEdit, &QSpinBox::valueChanged, this, [this] {
        if (!m_filling)
            ParamSizeEditChange();
    });
    // activated comes from the user's choice and not from setCurrentIndex, so no m_filling test is
    // needed and true can be passed for the sender. Code that sets the style calls
    // ParamStyleComboChange(false) itself. The type combo's currentIndexChanged fires in both
    // cases and does need the test.
    connect(ParamStyleCombo, &QComboBox::activated, this, [this] { ParamStyleComboChange(true); });
    connect(ToMinBtn, &QPushButton::clicked, this, &CPropertyPanel::ToMinBtnClick);
    connect(ToMaxBtn, &QPushButton::clicked, this, &CPropertyPanel::ToMaxBtnClick);
    connect(ParamFromParamsRadio, &QRadioButton::clicked, this, &CPropertyPanel::ParamFromParamsRadioClick);
    connect(ParamFromSysInfoRadio, &QRadioButton::clicked, this, &CPropertyPanel::ParamFromSysInfoRadioClick);
    connect(ParamFromNewParamsRadio, &QRadioButton::clicked, this, &CPropertyPanel::ParamFromNewParamsRadioClick);
    connect(ParamCodeSelectBtn, &QPushButton::clicked, this, &CPropertyPanel::ParamCodeSelectBtnClick);
    connect(ParamCodeClearBtn, &QPushButton::clicked, this, &CPropertyPanel::ParamCodeClearBtnClick);
    // setChecked does not emit clicked, so the controls that go with the button checked above are
    // shown by a direct call.
    ParamFromNewParamsRadioClick();
    ClearPropertyPanel();
}

void CPropertyPanel::BuildValueList(QTableWidget* list)
{
    list->setColumnCount(2);
    list->setHorizontalHeaderLabels({QStringLiteral("Value/bit"), QStringLiteral("Caption")});
    list->verticalHeader()->hide();
    list->horizontalHeader()->setStretchLastSection(true);
    connect(list, &QTableWidget::cellChanged, this,
            [this, list](int row, int column) { ValueListItemChanged(list, row, column); });
}

// Keys stay unique: a key typed twice goes back to what it was.
void CPropertyPanel::ValueListItemChanged(QTableWidget* list, int row, int column)
{
    if (m_filling || column != 0)
        return;
    QTableWidgetItem* item = list->item(row, 0);
    if (!item)
        return;
    // Keys are compared without outer spaces, so " 5" clashes with "5". The last accepted key sits
    // in Qt::UserRole: with keys 1 and 2, changing the second to 1 puts the 2 back. The blocker
    // keeps that repair from firing cellChanged and entering this method again.
    const QString key = item->text().trimmed();
    for (int r = 0; r < list->rowCount(); ++r)
        if (r != row && list->item(r, 0) && list->item(r, 0)->text().trimmed() == key) {
            const QSignalBlocker block(list);
            item->setText(item->data(Qt::UserRole).toString());
            return;
        }
    // The accepted key becomes the text to return to at the next clash. Storing it fires
    // cellChanged once more, but the second pass stores an equal value, which changes nothing and
    // ends it.
    item->setData(Qt::UserRole, item->text());
}

QString CPropertyPanel::JoinValueList(const QTableWidget* list)
{
    // Writes the rows as key=caption with tabs between them, the form FillValueList reads: keys 0
    // and 1 with captions Off and On give 0=Off, a tab, 1=On. A missing cell counts as empty text.
    QStringList rows;
    for (int r = 0; r < list->rowCount(); ++r) {
        const QTableWidgetItem* key = list->item(r, 0);
        const QTableWidgetItem* caption = list->item(r, 1);
        const QString k = key ? key->text() : QString();
        const QString c = caption ? caption->text() : QString();
        // A row read without "=" is written back as it was.
        if (c.isEmpty() && key && key->data(Qt::UserRole + 1).toBool())
            rows << k;
        else
            rows << k + QLatin1Char('=') + c;
    }
    // Characters below 33, that is the space and the control characters, are cut from both ends of
    // the joined text; those inside stay. A text made of nothing else comes out empty, because
    // from stops at to.
    QString joined = rows.join(QLatin1Char('\t'));
    qsizetype from = 0, to = joined.size();
    while (from < to && joined[from].unicode() < 33)
        ++from;
    while (to > from && joined[to - 1].unicode() < 33)
        --to;
    return joined.mid(from, to - from);
}

void CPropertyPanel::FillValueList(QTableWidget* list, const QString& stored)
{
    // Setting items fires cellChanged just as typing does. Without the blocker
    // ValueListItemChanged would take the filling for edits and change stored keys that occur
    // twice.
    const QSignalBlocker block(list);
    if (list->columnCount() < 2)
        list->setColumnCount(2);
    list->setRowCount(0);
    QString rest = stored;
    while (!rest.isEmpty()) {
        const QString piece = CutToken(rest, QStringLiteral("\t"), true);
        if (piece.isEmpty())
            continue;
        // Splits at the first equals sign, so 3=a=b gives the key 3 and the caption a=b. Without a
        // sign the whole piece is the key, and Qt::UserRole + 1 remembers that for JoinValueList.
        const qsizetype eq = piece.indexOf(QLatin1Char('='));
        const int r = list->rowCount();
        list->insertRow(r);
        auto* key = new QTableWidgetItem(eq < 0 ? piece : piece.left(eq));
        key->setData(Qt::UserRole, key->text());
        key->setData(Qt::UserRole + 1, eq < 0);
        list->setItem(r, 0, key);
        list->setItem(r, 1, new QTableWidgetItem(eq < 0 ? QString() : piece.mid(eq + 1)));
    }
}

int64_t CPropertyPanel::CodeEditValue() const
{
    // Empty text means no code and gives -1, which SetCodeEditValue turns back into empty text.
    // Other values are held to the int32_t maximum, so ReadControls can cast the result without
    // loss: 3000000000 would give 2147483647.
    if (ParamCodeEdit->EditText().trimmed().isEmpty())
        return -1;
    return int64_t(std::min<uint64_t>(ParamCodeEdit->ValueU(), uint64_t(std::numeric_limits<int32_t>::max())));
}

void CPropertyPanel::SetCodeEditValue(int64_t value)
{
    ParamCodeEdit->SetEditText(value == -1 ? QString() : QString::number(value));
}

void CPropertyPanel::ShowCodeHint(const QString& hint, bool shown)
{
    ParamCodeEdit->setToolTip(shown ? hint : QString());
}

void CPropertyPanel::ClearPropertyPanel()
{
    // Broken before anything changes: the question in ParamCodeSelectBtnClick is bound to
    // m_loaded, and the parameter it was asked about is leaving the panel.
    m_loaded.Break();
    m_filling = true;
    ParamTypeCombo->setCurrentIndex(-1);
    ParamSizeEdit->setValue(0);
    ParamCodeCombo->clear();
    // The codes are listed here without the extra entry that LoadPositionGroup puts in front. With
    // the flag still up, ApplyTexts would overwrite the text of a real code.
    m_notUsedShown = false;
    if (m_set)
        ParamCodeCombo->addItems(m_set->ParamCodes());
    ParamCodeCombo->setCurrentIndex(-1);
    SetCodeEditValue(-1);
    ShowCodeHint(QString(), false);
    ParamStartPositionEdit->setValue(0);
    ParamMinValue->SetValue(0);
    ParamMaxValue->SetValue(0);
    ParamPropertiesGroup->setEnabled(false);
    ParamStyleCombo->setCurrentIndex(0);
    ParamROCheck->setChecked(false);
    m_filling = false;
    ParamStyleComboChange(false);
    for (QLineEdit* e : {DefaultNameEdit, RussianNameEdit, EnglishNameEdit})
        e->clear();
    for (QTableWidget* list : {CheckRadioValues, CheckRadioValuesRU, CheckRadioValuesEN})
        FillValueList(list, QString());
}

QString CPropertyPanel::ControlsState() const
{
    // Puts the content of the child controls into one string that can be compared as a whole.
    // findChildren goes down the whole tree, so a spin box is caught through the line edit inside
    // it; labels and plain containers add nothing.
    QString out;
    for (const QWidget* w : findChildren<QWidget*>()) {
        if (const auto* e = qobject_cast<const QLineEdit*>(w))
            out += e->text();
        else if (const auto* c = qobject_cast<const QComboBox*>(w))
            out += QString::number(c->currentIndex()) + c->currentText();
        else if (const auto* b = qobject_cast<const QAbstractButton*>(w))
            out += QLatin1Char(b->isChecked() ? '1' : '0');
        else if (const auto* t = qobject_cast<const QTableWidget*>(w))
            for (int r = 0; r < t->rowCount(); ++r)
                for (int col = 0; col < t->columnCount(); ++col)
                    out += (t->item(r, col) ? t->item(r, col)->text() : QString()) + QLatin1Char('\t');
        else
            continue;
        // The zero character closes a control's part, so text that moves between neighbours still
        // changes the string: "ab" and "" differ from "a" and "b".
        out += QChar(0);
    }
    return out;
}

int CPropertyPanel::LoadPropertyPanel(NAVIGATOR_PARAMETER* p)
{
    // The baseline is taken after the fill, so it holds what the controls could show and not what
    // is stored. A stored size of 5000 shows as 1000; baseline and later reading both say 1000, so
    // ApplyChangesToNode leaves the 5000 alone as long as type and size are not edited.
    m_loaded.Break();
    const int shown = FillPropertyPanel(p);
    TakeLoadedState();
    return shown;
}

int CPropertyPanel::FillPropertyPanel(NAVIGATOR_PARAMETER* p)
{
    if (!p) {
        ClearPropertyPanel();
        return 0;
    }
    DefaultNameEdit->setText(p->Name);
    RussianNameEdit->setText(p->Name_RU);
    EnglishNameEdit->setText(p->Name_EN);
    // Type and size are set with their handlers off, then ParamTypeComboChange runs once with both
    // in place. It has to come before the limits are filled, because their SetValue clamps to the
    // range it sets.
    m_filling = true;
    ParamTypeCombo->setCurrentIndex(p->Type <= PARAM_TYPE_LAST ? p->Type : -1);
    ParamSizeEdit->setValue(int(std::min<uint32_t>(p->Size, 1000)));
    m_filling = false;
    ParamTypeComboChange();
    LoadPositionGroup(p);
    ParamStartPositionEdit->setValue(p->StartPos);
    ParamPropertiesGroup->setEnabled(true);
    switch (p->Type) {
    case ptInt:
        ParamMinValue->SetValue((long double)p->MinS);
        ParamMaxValue->SetValue((long double)p->MaxS);
        break;
    case ptUInt:
    case ptHex:
        ParamMinValue->SetValue((long double)p->MinU);
        ParamMaxValue->SetValue((long double)p->MaxU);
        break;
    case ptFloat:
        ParamMinValue->SetValue(p->MinD);
        ParamMaxValue->SetValue(p->MaxD);
        break;
    default:
        ParamMinValue->SetValue(0);
        ParamMaxValue->SetValue(0);
        break;
    }
    ParamStyleCombo->setCurrentIndex(p->Style <= PARAM_STYLE_LAST_IN_TREE ? p->Style : -1);
    ParamROCheck->setChecked(p->ReadOnly);
    // Goes before LoadStyleExtras, which fills the unit text only if this call has enabled it.
    ParamStyleComboChange(false);
    LoadStyleExtras(p);
    return 1;
}

void CPropertyPanel::ApplyTexts()
{
    // In place: the choice and every unapplied edit stay.
    const bool untouched = !Touched();
    if (m_notUsedShown && ParamCodeCombo->count() > 0)
        ParamCodeCombo->setItemText(0, Texts.Text(153));
    if (untouched)
        TakeLoadedState();
}

void CPropertyPanel::LoadPositionGroup(NAVIGATOR_PARAMETER* p)
{
    ParamCodeCombo->clear();
    if (m_set)
        ParamCodeCombo->addItems(m_set->ParamCodes());
    ParamCodeCombo->insertItem(0, Texts.Text(153));
    m_notUsedShown = true;
    if (!p)
        return;
    switch (p->Place) {
    case PLACE_SETTINGS_BLOCK:
        // The entry for no code sits at 0, so a code is found one further on and -1 lands on that
        // entry. With 5 codes there are 6 entries: ParamIdx 4 selects entry 5, while ParamIdx 5
        // would need entry 6 and leaves nothing selected.
        ParamCodeCombo->setCurrentIndex(p->ParamIdx + 1 < ParamCodeCombo->count() ? p->ParamIdx + 1 : -1);
        ParamFromParamsRadio->setChecked(true);
        ParamFromParamsRadioClick();
        break;
    case PLACE_SYSTEM_INFO:
        ParamCodeCombo->setCurrentIndex(0);
        ParamFromSysInfoRadio->setChecked(true);
        ParamFromSysInfoRadioClick();
        break;
    default:
        ParamCodeCombo->setCurrentIndex(0);
        ParamFromNewParamsRadio->setChecked(true);
        ParamFromNewParamsRadioClick();
        break;
    }
    SetCodeEditValue(p->ParamIdx == -1 ? -1 : p->ParamIdx);
    CNavigatorDataBuffer* buffer = m_set ? m_set->DataBuffer() : nullptr;
    // Comes after the click handlers above, two of which clear the hint. The name is looked up by
    // the low 16 bits of the index, so 65541 would ask for 5.
    if (p->Place == PLACE_RECORD && buffer)
        ShowCodeHint(buffer->NameText(uint32_t(p->ParamIdx) & 0xFFFFu, 1), true);
    else
        ShowCodeHint(QString(), false);
}

void CPropertyPanel::ParamFromParamsRadioClick()
{
    // The three click handlers change what is visible, the hint and the label, but neither the
    // code nor the radio buttons. LoadPositionGroup can therefore call them after setChecked,
    // which does not emit clicked. The settings block takes its code from the combo, the other two
    // places from the edit.
    ParamCodeCombo->show();
    ParamCodeEdit->hide();
    ParamCodeSelectBtn->hide();
    ParamCodeClearBtn->hide();
    ShowCodeHint(QString(), false);
    ParamStartPositionLabel->setText(QStringLiteral("Start"));
}

void CPropertyPanel::ParamFromSysInfoRadioClick()
{
    ParamCodeCombo->hide();
    ParamCodeEdit->show();
    ShowCodeHint(QString(), false);
    ParamCodeSelectBtn->hide();
    ParamCodeClearBtn->show();
    ParamStartPositionLabel->setText(QStringLiteral("Start"));
}

void CPropertyPanel::ParamFromNewParamsRadioClick()
{
    ParamCodeCombo->hide();
    ParamCodeEdit->show();
    ParamCodeSelectBtn->show();
    ParamCodeClearBtn->show();
    // The position is a cell here: ParamCodeSelectBtnClick holds it below the element count of the
    // chosen entry.
    ParamStartPositionLabel->setText(QStringLiteral("Cell"));
}

int CPropertyPanel::SelectedPlace() const
{
    if (ParamFromParamsRadio->isChecked())
        return PLACE_SETTINGS_BLOCK;
    return ParamFromNewParamsRadio->isChecked() ? PLACE_RECORD : PLACE_SYSTEM_INFO;
}

void CPropertyPanel::ParamTypeComboChange()
{
    const int type = ParamTypeCombo->currentIndex();
    // The editors change mode before UpdateLimitRanges, so the value is carried over first and
    // clamped to the new range afterwards. Types without limits leave the mode as it was and
    // merely have the limit controls disabled.
    if (IsWholeType(type)) {
        ParamMinValue->SetFractions(false);
        ParamMaxValue->SetFractions(false);
    } else if (type == ptFloat) {
        ParamMinValue->SetFractions(true);
        ParamMaxValue->SetFractions(true);
    }
    const bool numeric = IsNumericType(type);
    for (QWidget* w : std::initializer_list<QWidget*>{ParamMinValue, ParamMaxValue, ParamMinLabel, ParamMaxLabel, ToMinBtn,
                                                      ToMaxBtn})
        w->setEnabled(numeric);
    UpdateLimitRanges();
}

void CPropertyPanel::ParamSizeEditChange() { UpdateLimitRanges(); }

void CPropertyPanel::UpdateLimitRanges()
{
    // No choice, index -1, counts as type 0. SetRange clamps the values it finds, so choosing a
    // smaller size can change both limits at once.
    const auto type = uint8_t(std::max(0, ParamTypeCombo->currentIndex()));
    const auto size = uint32_t(ParamSizeEdit->value());
    const long double lowest = NumericLimit(type, size, false);
    const long double highest = NumericLimit(type, size, true);
    ParamMinValue->SetRange(lowest, highest);
    ParamMaxValue->SetRange(lowest, highest);
}

void CPropertyPanel::ToMinBtnClick() { ParamMinValue->SetValue(ParamMinValue->Minimum()); }

void CPropertyPanel::ToMaxBtnClick() { ParamMaxValue->SetValue(ParamMaxValue->Maximum()); }

void CPropertyPanel::ParamStyleComboChange(bool bySender)
{
    const int s = ParamStyleCombo->currentIndex();
    if (s <= 0) {
        ExStylePanel->hide();
        ValueListsPanel->hide();
    } else if (s == psCombo || s == psRadioGroup || s == psCheckGroup) {
        ExStylePanel->hide();
        ValueListsPanel->show();
        FreeEditingTextCheck->setVisible(s == psCombo);
    } else {
        ExStylePanel->show();
        ValueListsPanel->hide();
        FreeEditingTextCheck->hide();
        // Disabled first, so nothing of the previous style stays on; the code below enables what
        // this style uses. Direct children are enough, and going deeper would do harm: a line edit
        // disabled by itself stays disabled when its spin box is enabled again.
        for (QWidget* w : ExStylePanel->findChildren<QWidget*>(Qt::FindDirectChildrenOnly))
            w->setEnabled(false);
    }
    if (s != psCheck && s != psRadio) {
        UnitCaption->setEnabled(true);
        SecondText->setEnabled(true);
    }
    auto enable = [](std::initializer_list<QWidget*> widgets) {
        for (QWidget* w : widgets)
            w->setEnabled(true);
    };
    switch (s) {
    case psDate:
        enable({ClearBtnCheck, WeekNumberCheck, DateTimeFormatLabel, DateTimeFormat});
        break;
    case psTime:
        enable({DateTimeFormatLabel, DateTimeFormat});
        break;
    case psSpinEdit:
    case psTrackBar:
        enable({IncrementLabel, IncrementSpin});
        break;
    case psSpinner:
        enable({HexPrefixEdit, HexPrefixLabel, IncrementLabel, IncrementSpin});
        break;
    // A radio button has the fields of a check box and its function besides, hence the
    // fall-through. LoadStyleExtras, ApplyControls and EditorDiffersFromNode follow the same
    // pattern.
    case psRadio:
        enable({RadioFuncCombo, RadioFuncLabel});
        [[fallthrough]];
    case psCheck:
        enable({CheckedValueLabel, CheckedValueEdit, DisableChildrenLabel, DisableChildrenCombo});
        break;
    default:
        break;
    }
    // After a choice by the user the extras are read from the selected parameter.
    // FillPropertyPanel passes false, as it calls LoadStyleExtras right afterwards with the
    // parameter it was given.
    if (bySender)
        LoadStyleExtras(selected ? selected() : nullptr);
    if (!Updating() && s >= 0 && styleChosen)
        styleChosen(uint8_t(s));
}

void CPropertyPanel::LoadStyleExtras(NAVIGATOR_PARAMETER* p)
{
    if (!p)
        return;
    // isEnabledTo stops at ExStylePanel, so a property group disabled further up does not make the
    // unit look unused.
    if (SecondText->isEnabledTo(ExStylePanel))
        SecondText->setText(p->SecondText);
    const int s = ParamStyleCombo->currentIndex();
    if (s < 0)
        return;
    // Writes to the parameter and not just to the panel: the style is set before the fields are
    // read, so the controls show what the parameter holds under that style. On a load this is the
    // style it already has. A style the combo cannot show gives -1 and has returned above, which
    // leaves it untouched.
    p->SetStyle(uint8_t(s));
    switch (s) {
    case psDate:
        ClearBtnCheck->setChecked(p->EnableClearBtn);
        WeekNumberCheck->setChecked(p->ShowWeekNumbers);
        DateTimeFormat->setText(p->Format);
        break;
    case psTime:
        DateTimeFormat->setText(p->Format);
        break;
    case psSpinner:
        HexPrefixEdit->setText(p->HexPrefix.left(3));
        // Clamped while still unsigned, so a stored 4000000000 shows as 1000000000 and does not
        // turn negative in the cast to int.
        IncrementSpin->setValue(int(std::clamp<uint32_t>(p->Increment, 1, 1000000000)));
        break;
    case psSpinEdit:
    case psTrackBar:
        IncrementSpin->setValue(int(std::clamp<uint32_t>(p->Increment, 1, 1000000000)));
        break;
    case psRadio:
        RadioFuncCombo->setCurrentIndex(p->RadioFunc <= 1 ? p->RadioFunc : -1);
        [[fallthrough]];
    case psCheck:
        // The same 32 bits are shown according to the type: a stored -1 reads -1 for ptInt and
        // 4294967295 otherwise. ReadControls goes back through uint32_t and gets -1 in both cases.
        if (p->Type == ptInt) {
            CheckedValueEdit->SetRange(std::numeric_limits<int32_t>::min(), std::numeric_limits<int32_t>::max());
            CheckedValueEdit->SetValue(p->ValueS);
        } else {
            CheckedValueEdit->SetRange(0, std::numeric_limits<uint32_t>::max());
            CheckedValueEdit->SetValue(uint32_t(p->ValueS));
        }
        DisableChildrenCombo->setCurrentIndex(p->DisableChildren <= 2 ? p->DisableChildren : -1);
        break;
    case psCombo:
        FreeEditingTextCheck->setChecked(p->FreeEditingText);
        [[fallthrough]];
    case psRadioGroup:
    case psCheckGroup:
        FillValueList(CheckRadioValues, p->ValueList);
        FillValueList(CheckRadioValuesRU, p->ValueList_RU);
        FillValueList(CheckRadioValuesEN, p->ValueList_EN);
        break;
    default:
        break;
    }
}

QString CPropertyPanel::UnitText() const
{
    // isHidden tells whether the panel itself was hidden by a call, so the answer does not depend
    // on the window being on screen, as isVisible would. Styles that hide the panel give an empty
    // unit.
    return !ExStylePanel->isHidden() && SecondText->isEnabledTo(ExStylePanel) ? SecondText->text() : QString();
}

CPropertyPanel::PanelImage CPropertyPanel::ReadControls() const
{
    // Reads the controls whether or not the current type and style use them; ApplyControls picks
    // what applies. The limits are taken in signed, unsigned and double form for the same reason.
    // For type and style -1 is kept, so that no choice can be told from number 0.
    PanelImage i;
    i.name = SanitizedParameterText(DefaultNameEdit->text(), false);
    i.nameRu = SanitizedParameterText(RussianNameEdit->text(), false);
    i.nameEn = SanitizedParameterText(EnglishNameEdit->text(), false);
    i.type = ParamTypeCombo->currentIndex();
    i.size = uint32_t(ParamSizeEdit->value());
    i.place = uint8_t(SelectedPlace());
    // Entry 0 of the combo is the one for no code, so entry 5 gives code 4 and entry 0 gives -1,
    // the same value an empty code edit gives.
    i.paramIdx = i.place == PLACE_SETTINGS_BLOCK ? ParamCodeCombo->currentIndex() - 1 : int32_t(CodeEditValue());
    i.startPos = ParamStartPositionEdit->value();
    i.minS = FloatToInt64(ParamMinValue->Value());
    i.maxS = FloatToInt64(ParamMaxValue->Value());
    i.minU = FloatToUInt64(ParamMinValue->Value());
    i.maxU = FloatToUInt64(ParamMaxValue->Value());
    i.minD = ParamMinValue->FloatValue();
    i.maxD = ParamMaxValue->FloatValue();
    i.style = ParamStyleCombo->currentIndex();
    i.readOnly = ParamROCheck->isChecked();
    i.clearBtn = ClearBtnCheck->isChecked();
    i.weekNumbers = WeekNumberCheck->isChecked();
    i.format = SanitizedParameterText(DateTimeFormat->text(), false);
    i.hexPrefix = SanitizedParameterText(HexPrefixEdit->text().left(3), false);
    i.increment = uint32_t(IncrementSpin->value());
    i.radioFunc = uint8_t(std::max(0, RadioFuncCombo->currentIndex()));
    i.valueS = int32_t(uint32_t(CheckedValueEdit->Value()));
    i.disableChildren = uint8_t(std::max(0, DisableChildrenCombo->currentIndex()));
    i.freeText = FreeEditingTextCheck->isChecked();
    i.list = SanitizedParameterText(JoinValueList(CheckRadioValues), true);
    i.listRu = SanitizedParameterText(JoinValueList(CheckRadioValuesRU), true);
    i.listEn = SanitizedParameterText(JoinValueList(CheckRadioValuesEN), true);
    i.unit = SanitizedParameterText(UnitText(), false);
    return i;
}

void CPropertyPanel::TakeLoadedState()
{
    m_loadedState = ControlsState();
    m_loadedImage = ReadControls();
}

void CPropertyPanel::ApplyEditorToNode(NAVIGATOR_PARAMETER* p) { ApplyControls(p, true); }

void CPropertyPanel::ApplyChangesToNode(NAVIGATOR_PARAMETER* p) { ApplyControls(p, false); }

void CPropertyPanel::ApplyControls(NAVIGATOR_PARAMETER* p, bool all)
{
    if (!p)
        return;
    const PanelImage now = ReadControls();
    const PanelImage& was = m_loadedImage;
    // Writes a field when everything is asked for, when something it depends on has changed, or
    // when its control has moved from the baseline. The comparison is with the loaded picture and
    // not with the field, so a value that the panel had to clamp for display is not written back
    // unedited.
    const auto take = [all](bool always, auto& field, const auto& value, const auto& loaded) {
        if (all || always || value != loaded)
            field = value;
    };
    if (all || now.name != was.name)
        p->SetName(now.name);
    if (all || now.nameRu != was.nameRu)
        p->SetNameRu(now.nameRu);
    if (all || now.nameEn != was.nameEn)
        p->SetNameEn(now.nameEn);
    // A new type or style resets what depends on it: all of that is taken.
    const bool typeChanged = (all || now.type != was.type) && now.type >= 0;
    // Goes before the size and the limits, which must land on top of what SetType leaves. The
    // switch below also reads p->Type to choose the pair of limits.
    if (typeChanged)
        p->SetType(uint8_t(now.type));
    take(typeChanged, p->Size, now.size, was.size);
    // An index means something else in another place, so a change of place takes the index and the
    // start along even if their numbers look the same.
    const bool placeChanged = now.place != was.place;
    take(false, p->Place, now.place, was.place);
    take(placeChanged, p->ParamIdx, now.paramIdx, was.paramIdx);
    take(placeChanged, p->StartPos, now.startPos, was.startPos);
    const bool limits = typeChanged || now.size != was.size;
    switch (p->Type) {
    case ptInt:
        take(limits, p->MinS, now.minS, was.minS);
        take(limits, p->MaxS, now.maxS, was.maxS);
        break;
    case ptUInt:
    case ptHex:
        take(limits, p->MinU, now.minU, was.minU);
        take(limits, p->MaxU, now.maxU, was.maxU);
        break;
    case ptFloat:
        take(limits, p->MinD, now.minD, was.minD);
        take(limits, p->MaxD, now.maxD, was.maxD);
        break;
    default:
        break;
    }
    const bool styleChanged = (all || now.style != was.style) && now.style >= 0;
    if (styleChanged)
        p->SetStyle(uint8_t(now.style));
    take(false, p->ReadOnly, now.readOnly, was.readOnly);
    // Goes by the style in the combo, where -1 matches no case. The cases follow SetStyle, so the
    // values taken here are not reset by it.
    switch (now.style) {
    case psDate:
        take(styleChanged, p->EnableClearBtn, now.clearBtn, was.clearBtn);
        take(styleChanged, p->ShowWeekNumbers, now.weekNumbers, was.weekNumbers);
        [[fallthrough]];
    case psTime:
        take(styleChanged, p->Format, now.format, was.format);
        break;
    case psSpinner:
        take(styleChanged, p->HexPrefix, now.hexPrefix, was.hexPrefix);
        [[fallthrough]];
    case psSpinEdit:
    case psTrackBar:
        take(styleChanged, p->Increment, now.increment, was.increment);
        break;
    case psRadio:
        take(styleChanged, p->RadioFunc, now.radioFunc, was.radioFunc);
        [[fallthrough]];
    case psCheck:
        take(styleChanged, p->ValueS, now.valueS, was.valueS);
        take(styleChanged, p->DisableChildren, now.disableChildren, was.disableChildren);
        break;
    case psCombo:
        take(styleChanged, p->FreeEditingText, now.freeText, was.freeText);
        [[fallthrough]];
    case psRadioGroup:
    case psCheckGroup:
        take(styleChanged, p->ValueList, now.list, was.list);
        take(styleChanged, p->ValueList_RU, now.listRu, was.listRu);
        take(styleChanged, p->ValueList_EN, now.listEn, was.listEn);
        break;
    default:
        break;
    }
    take(false, p->SecondText, now.unit, was.unit);
    // Applied: a later edit is told apart from this state.
    TakeLoadedState();
}

bool CPropertyPanel::EditorDiffersFromNode(const NAVIGATOR_PARAMETER* p, const QString& caption) const
{
    // Compares the controls with the parameter itself, whereas ApplyChangesToNode compares them
    // with the baseline. No parameter means no difference. The name is judged by the caption
    // passed in and not by the name edit.
    if (!p)
        return false;
    if (caption != p->Name)
        return true;
    if (ParamTypeCombo->currentIndex() != p->Type || uint32_t(ParamSizeEdit->value()) != p->Size ||
        SelectedPlace() != p->Place)
        return true;
    if (p->Place == PLACE_SETTINGS_BLOCK) {
        if (ParamCodeCombo->currentIndex() != p->ParamIdx + 1)
            return true;
    } else if (p->ParamIdx == -1 ? CodeEditValue() != -1 : CodeEditValue() != p->ParamIdx) {
        return true;
    }
    if (ParamStartPositionEdit->value() != p->StartPos)
        return true;
    // The types are equal by now, so p->Type also tells which mode the limit edits are in. Floats
    // get a tolerance, since a number retyped from the 15 digits shown need not match the stored
    // one to the last bit.
    switch (p->Type) {
    case ptInt:
        if (FloatToInt64(ParamMinValue->Value()) != p->MinS || FloatToInt64(ParamMaxValue->Value()) != p->MaxS)
            return true;
        break;
    case ptUInt:
    case ptHex:
        if (FloatToUInt64(ParamMinValue->Value()) != p->MinU || FloatToUInt64(ParamMaxValue->Value()) != p->MaxU)
            return true;
        break;
    case ptFloat:
        if (FloatLimitDiffers(ParamMinValue->FloatValue(), p->MinD) ||
            FloatLimitDiffers(ParamMaxValue->FloatValue(), p->MaxD))
            return true;
        break;
    default:
        break;
    }
    const int s = ParamStyleCombo->currentIndex();
    if (s != p->Style || ParamROCheck->isChecked() != p->ReadOnly)
        return true;
    switch (s) {
    case psDate:
        if (ClearBtnCheck->isChecked() != p->EnableClearBtn || WeekNumberCheck->isChecked() != p->ShowWeekNumbers)
            return true;
        [[fallthrough]];
    case psTime:
        if (DateTimeFormat->text() != p->Format)
            return true;
        break;
    case psSpinner:
        if (HexPrefixEdit->text() != p->HexPrefix.left(4))
            return true;
        [[fallthrough]];
    case psSpinEdit:
    case psTrackBar:
        if (uint32_t(IncrementSpin->value()) != p->Increment)
            return true;
        break;
    case psRadio:
        if (RadioFuncCombo->currentIndex() != p->RadioFunc)
            return true;
        [[fallthrough]];
    case psCheck: {
        // Widened the way LoadStyleExtras shows it, so a stored -1 is compared as 4294967295
        // unless the type is ptInt.
        const EditorInt stored = p->Type == ptInt ? EditorInt(p->ValueS) : EditorInt(uint32_t(p->ValueS));
        if (CheckedValueEdit->Value() != stored || DisableChildrenCombo->currentIndex() != p->DisableChildren)
            return true;
        break;
    }
    case psCombo:
        if (FreeEditingTextCheck->isChecked() != p->FreeEditingText)
            return true;
        [[fallthrough]];
    case psRadioGroup:
    case psCheckGroup:
        if (JoinValueList(CheckRadioValues) != p->ValueList || JoinValueList(CheckRadioValuesRU) != p->ValueList_RU ||
            JoinValueList(CheckRadioValuesEN) != p->ValueList_EN)
            return true;
        break;
    default:
        break;
    }
    return UnitText() != p->SecondText;
}

void CPropertyPanel::ParamCodeSelectBtnClick()
{
    CNavigatorDataBuffer* buffer = m_set ? m_set->DataBuffer() : nullptr;
    QMenu menu(this);
    if (!buffer || buffer->AppendNamesToMenu(&menu) == 0) {
        Texts.MessageBox(154, 3, MB_ICONWARNING);
        return;
    }
    QAction* chosen = execMenu ? execMenu(menu, ParamCodeEdit->mapToGlobal(QPoint(0, ParamCodeEdit->height() - 2)))
                               : nullptr;
    // The action carries the id plus one: 13 stands for id 12. That leaves 0, which toInt also
    // gives for missing data, free to mean nothing chosen.
    if (!chosen || chosen->data().toInt() <= 0)
        return;
    const int id = chosen->data().toInt() - 1;
    const PARAM_NAME_ITEM* found = buffer->FindName(uint32_t(id));
    // Set before the layout is looked at, so the new code stays even when the question below is
    // answered with no.
    SetCodeEditValue(id);
    if (!found)
        return;
    ShowCodeHint(buffer->ParamDisplayName(found, 1), true);
    // Names answers may arrive while the question is open and move the list:
    // the entry's layout is taken now.
    struct {
        uint8_t kind, count, elementSize;
    } const entry{found->kind, found->count, found->elementSize};
    // An entry without a full layout gives nothing to fit the controls to. The test also keeps
    // count - 1 below from going under 0.
    if (entry.kind == 0 || entry.count == 0 || entry.elementSize == 0)
        return;
    const int type = ParamTypeCombo->currentIndex();
    // Without a type there is no layout to lose and no question. Otherwise it is asked unless the
    // start lies inside the entry, the size equals the element size and the type suits the kind:
    // kind 1 goes with the whole-number types, kind 2 with strings and byte arrays.
    if (type > 0) {
        const bool kindFits = (entry.kind == 1 && IsWholeType(type)) || (entry.kind == 2 && (type == ptStr || type == ptData));
        if (ParamStartPositionEdit->value() < entry.count && ParamSizeEdit->value() == entry.elementSize && kindFits)
            return;
        const CBoxBond bond = m_set ? CBoxBond({&m_loaded, m_set->ShownTree()}) : CBoxBond(&m_loaded);
        if (MessagesSystem.MessageBox(Texts.Format(163), Texts.Text(3), MB_YESNO | MB_ICONWARNING, bond) != IDYES)
            return;
    }
    // Cells count from 0: with a count of 4 a start of 7 becomes 3, while a start of 2 stays.
    if (ParamStartPositionEdit->value() > entry.count - 1)
        ParamStartPositionEdit->setValue(entry.count - 1);
    if (ParamSizeEdit->value() != entry.elementSize) {
        m_filling = true;
        ParamSizeEdit->setValue(entry.elementSize);
        m_filling = false;
        ParamSizeEditChange();
    }
    auto setType = [this](int t) {
        m_filling = true;
        ParamTypeCombo->setCurrentIndex(t);
        m_filling = false;
        ParamTypeComboChange();
    };
    // The type changes only when it does not suit the kind. For kind 1 a hexadecimal type stays
    // and a float becomes an integer; for kind 2 a byte array stays and a number becomes a string.
    if (entry.kind == 1 && !IsWholeType(ParamTypeCombo->currentIndex()))
        setType(ptInt);
    else if (entry.kind == 2 && ParamTypeCombo->currentIndex() != ptStr && ParamTypeCombo->currentIndex() != ptData)
        setType(ptStr);
}

void CPropertyPanel::ParamCodeClearBtnClick() { SetCodeEditValue(-1); }
