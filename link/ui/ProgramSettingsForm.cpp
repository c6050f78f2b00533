/*
 * Builds a modal dialog, largely from the ConnectionSettingFields() table, and moves values
 * between its controls and the ini file. FormShow loads the controls, after which an edit reaches
 * ControlChanged, which enables Apply while IsModified() holds. Comparing, loading and saving go
 * through view() and setView(), the bridge between widgets and ConnectionSettingsView. Ok, Apply
 * and a Yes to the closing question share SaveSettings, while Cancel leaves without asking.
 */
#include "link/ui/ProgramSettingsForm.h"

#include "link/ui/FormPlacement.h"
#include "link/ui/LoadIndicator.h"
#include "link/ui/SettingsBoxes.h"
#include "platform/IniFile.h"

#include <QCheckBox>
#include <QCloseEvent>
#include <QComboBox>
#include <QDialogButtonBox>
#include <QFormLayout>
#include <QGridLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QPushButton>
#include <QSpinBox>
#include <QVBoxLayout>

namespace kestrin {

namespace {

// Which group each field of ConnectionSettingFields() sits in.
enum Group { PortGroup, ProgrammingGroup, WritingGroup, SelfTestGroup, SecondaryGroup, BenchGroup };
// Runs parallel to ConnectionSettingFields(), so both must keep the same order. An entry left out
// would become 0, which is PortGroup. The enumerators also index groups[] and forms[] in the
// constructor.
constexpr Group FieldGroups[ConnectionSettingFieldCount] = {
    PortGroup, WritingGroup, WritingGroup, ProgrammingGroup, ProgrammingGroup, ProgrammingGroup,
    ProgrammingGroup, ProgrammingGroup, SelfTestGroup, SelfTestGroup, SelfTestGroup, SelfTestGroup,
    SecondaryGroup, SecondaryGroup, BenchGroup, BenchGroup, BenchGroup, BenchGroup,
};

} // namespace

// The ini file is kept by reference and must outlive the dialog; indicator may be null. The
// controls get their stored values in FormShow, not here.
TProgramSettingsForm::TProgramSettingsForm(CustomIniFile& ini, TLoadIndicator* indicator,
                                           std::function<QString()> heldOpenPort, QWidget* parent)
    : QDialog(parent), m_ini(ini), m_indicator(indicator), m_heldOpenPort(std::move(heldOpenPort))
{
    setObjectName(QStringLiteral("ProgramSettingsForm"));
    setWindowTitle(QStringLiteral("Navigator connection parameters"));
    setModal(true);

    QGroupBox* groups[] = {
        new QGroupBox(QStringLiteral("Port"), this),
        new QGroupBox(QStringLiteral("Programming"), this),
        new QGroupBox(QStringLiteral("Parameters writing"), this),
        new QGroupBox(QStringLiteral("Self test"), this),
        new QGroupBox(QStringLiteral("Secondary requests of self test final results"), this),
        new QGroupBox(QStringLiteral("Test by bench"), this),
    };
    QFormLayout* forms[6];
    for (int g = 0; g < 6; ++g)
        forms[g] = new QFormLayout(groups[g]);

    PortNameCombo = new QComboBox(groups[PortGroup]);
    PortNameCombo->setObjectName(QStringLiteral("PortNameCombo"));
    BaudRateCombo = new QComboBox(groups[PortGroup]);
    BaudRateCombo->setObjectName(QStringLiteral("BaudRateCombo"));
    BaudRateCombo->addItems(ConnectionSettings::BaudRates());
    BaudRateCombo->installEventFilter(this);
    forms[PortGroup]->addRow(QStringLiteral("Port"), PortNameCombo);
    forms[PortGroup]->addRow(QStringLiteral("Baud rate"), BaudRateCombo);
    // Connected after addItems, which moves the index from -1 to 0 and would signal.
    // ControlChanged would then reach Fields and ApplyBtn, still null at this point.
    connect(PortNameCombo, &QComboBox::currentIndexChanged, this, &TProgramSettingsForm::ControlChanged);
    connect(BaudRateCombo, &QComboBox::currentIndexChanged, this, &TProgramSettingsForm::ControlChanged);

    const auto& fields = ConnectionSettingFields();
    for (size_t i = 0; i < fields.size(); ++i) {
        const ConnectionSettingField& f = fields[i];
        QWidget* parentGroup = groups[FieldGroups[i]];
        const QString label = QString::fromLatin1(f.label);
        if (f.boolean) {
            auto* check = new QCheckBox(label, parentGroup);
            connect(check, &QCheckBox::toggled, this, &TProgramSettingsForm::ControlChanged);
            forms[FieldGroups[i]]->addRow(check);
            Fields[i] = check;
        } else {
            auto* spin = new QSpinBox(parentGroup);
            // The range is set before connecting for the same reason: a minimum above 0 lifts the
            // initial value and emits valueChanged.
            spin->setRange(f.min, f.max);
            spin->setSingleStep(f.step);
            connect(spin, &QSpinBox::valueChanged, this, &TProgramSettingsForm::ControlChanged);
            forms[FieldGroups[i]]->addRow(label, spin);
            Fields[i] = spin;
        }
        Fields[i]->setObjectName(QString::fromLatin1(f.control));
    }
    // Nests the secondary box inside the self test box, below its fields, which is why the grid
    // further down does not place it.
    forms[SelfTestGroup]->addRow(groups[SecondaryGroup]);

    OkBtn = new QPushButton(QStringLiteral("Ok"), this);
    OkBtn->setObjectName(QStringLiteral("OkBtn"));
    OkBtn->setDefault(true);
    ApplyBtn = new QPushButton(QStringLiteral("Apply"), this);
    ApplyBtn->setObjectName(QStringLiteral("ApplyBtn"));
    CancelBtn = new QPushButton(QStringLiteral("Cancel"), this);
    CancelBtn->setObjectName(QStringLiteral("CancelBtn"));
    connect(OkBtn, &QPushButton::clicked, this, &TProgramSettingsForm::OkBtnClick);
    connect(ApplyBtn, &QPushButton::clicked, this, &TProgramSettingsForm::ApplyBtnClick);
    connect(CancelBtn, &QPushButton::clicked, this, &TProgramSettingsForm::reject);

    auto* grid = new QGridLayout;
    grid->addWidget(groups[PortGroup], 0, 0);
    grid->addWidget(groups[ProgrammingGroup], 1, 0);
    grid->addWidget(groups[WritingGroup], 2, 0);
    grid->addWidget(groups[SelfTestGroup], 0, 1, 2, 1);
    grid->addWidget(groups[BenchGroup], 2, 1);
    auto* buttons = new QHBoxLayout;
    buttons->addStretch();
    buttons->addWidget(OkBtn);
    buttons->addWidget(ApplyBtn);
    buttons->addWidget(CancelBtn);
    auto* top = new QVBoxLayout(this);
    top->addLayout(grid);
    top->addLayout(buttons);
    WatchShows(this);
}

// A combo without a selection yields an empty string. The casts rely on the constructor having
// chosen the widget type by the same boolean flag.
ConnectionSettingsView TProgramSettingsForm::view() const
{
    ConnectionSettingsView v;
    v.port = PortNameCombo->currentIndex() < 0 ? QString() : PortNameCombo->currentText();
    v.baud = BaudRateCombo->currentIndex() < 0 ? QString() : BaudRateCombo->currentText();
    const auto& fields = ConnectionSettingFields();
    for (size_t i = 0; i < fields.size(); ++i) {
        if (fields[i].boolean)
            v.values[i] = static_cast<QCheckBox*>(Fields[i])->isChecked() ? 1 : 0;
        else
            v.values[i] = static_cast<QSpinBox*>(Fields[i])->value();
    }
    return v;
}

void TProgramSettingsForm::setView(const ConnectionSettingsView& v)
{
    // findText gives -1 for an unknown name, and max(0, -1) selects entry 0. For the port that is
    // Auto, which FormShow puts first; for the baud rate it is the first one listed.
    PortNameCombo->setCurrentIndex(std::max(0, PortNameCombo->findText(v.port)));
    BaudRateCombo->setCurrentIndex(std::max(0, BaudRateCombo->findText(v.baud)));
    const auto& fields = ConnectionSettingFields();
    for (size_t i = 0; i < fields.size(); ++i) {
        if (fields[i].boolean)
            static_cast<QCheckBox*>(Fields[i])->setChecked(v.values[i] != 0);
        else
            static_cast<QSpinBox*>(Fields[i])->setValue(v.values[i]);
    }
}

bool TProgramSettingsForm::IsModified() const
{
    return ConnectionSettings::IsModified(m_ini, view());
}

// Returns true only when the save succeeded. Each failure has already been shown in a box, so
// callers need not report it again.
bool TProgramSettingsForm::SaveSettings()
{
    switch (ConnectionSettings::Save(m_ini, view(), m_bPortSettingsChanged)) {
    case ConnectionSettings::SaveResult::Saved:
        return true;
    case ConnectionSettings::SaveResult::NoPort:
        SettingsErrorBox(QStringLiteral("COM-Port not selected"), QStringLiteral("Forbidden!"));
        return false;
    case ConnectionSettings::SaveResult::NoBaud:
        SettingsErrorBox(QStringLiteral("Baud rate not selected"), QStringLiteral("Forbidden!"));
        return false;
    case ConnectionSettings::SaveResult::WriteFailed:
        SettingsErrorBox(QStringLiteral("The settings could not be written to %1").arg(m_ini.FileName()),
                         QStringLiteral("Forbidden!"));
        return false;
    }
    return false;
}

void TProgramSettingsForm::showEvent(QShowEvent* event)
{
    QDialog::showEvent(event);
    // Spontaneous shows come from the window system, such as restoring a minimized window.
    // Reloading then would throw away unsaved edits.
    if (!event->spontaneous())
        FormShow();
}

void TProgramSettingsForm::FormShow()
{
    // Silences ControlChanged while the combos are emptied and refilled, so nothing is compared
    // against half-loaded controls.
    m_loading = true;
    const QStringList ports = [&] {
        // ScanComPorts fills a combo box, so a temporary one takes the result and its texts are
        // copied out. Without an indicator the list stays empty and Auto is the only choice.
        QComboBox scan;
        if (m_indicator)
            m_indicator->ScanComPorts(&scan, nullptr, m_heldOpenPort ? m_heldOpenPort() : QString());
        QStringList list;
        for (int i = 0; i < scan.count(); ++i)
            list << scan.itemText(i);
        return list;
    }();
    PortNameCombo->clear();
    PortNameCombo->addItem(ConnectionSettingsView::Auto);
    PortNameCombo->addItems(ports);
    LoadFormPlacement(m_ini, this, true);
    // Must follow the filling of the port combo, since setView selects the port by searching its
    // items.
    setView(ConnectionSettings::Load(m_ini, ports));
    m_loading = false;
    // The signals were muted during loading, so the button state is worked out once here.
    ApplyBtn->setEnabled(IsModified());
    // The same dialog object can be shown again; a flag left from an earlier Cancel would suppress
    // the save question.
    m_bCancelled = false;
    m_bPortSettingsChanged = false;
}

void TProgramSettingsForm::ControlChanged()
{
    if (!m_loading)
        ApplyBtn->setEnabled(IsModified());
}

// A failed save leaves the dialog open with the edits intact.
void TProgramSettingsForm::OkBtnClick()
{
    if (SaveSettings())
        accept();
}

void TProgramSettingsForm::ApplyBtnClick()
{
    SaveSettings();
    // Asks again instead of simply disabling the button, so Apply stays available if the save
    // failed and the edits are still pending.
    ApplyBtn->setEnabled(IsModified());
}

// Drops unsaved edits without a question, but values already written by Apply stay in the file.
void TProgramSettingsForm::reject()
{
    m_bCancelled = true;
    FormClose();
    QDialog::reject();
}

// Tells whether the dialog may close. Yes allows it only if the save succeeds, No discards the
// edits, and Cancel keeps the dialog open.
bool TProgramSettingsForm::FormCloseQuery()
{
    if (m_bCancelled || !IsModified())
        return true;
    switch (SettingsSaveQuestion(QStringLiteral("Data was changed. Save?"), QStringLiteral("Attention!"))) {
    case SaveAnswer::Yes:
        return SaveSettings();
    case SaveAnswer::No:
        return true;
    case SaveAnswer::Cancel:
        break;
    }
    return false;
}

void TProgramSettingsForm::FormClose()
{
    SaveFormPlacement(m_ini, this, false);
}

void TProgramSettingsForm::closeEvent(QCloseEvent* event)
{
    if (!FormCloseQuery()) {
        event->ignore();
        return;
    }
    FormClose();
    // For a visible dialog the base class calls reject(), which asks nothing, so the question has
    // to come first.
    QDialog::closeEvent(event);
}

bool TProgramSettingsForm::eventFilter(QObject* watched, QEvent* event)
{
    // BaudRateComboKeyPress: control keys and digits pass, nothing else.
    if (watched == BaudRateCombo && event->type() == QEvent::KeyPress) {
        // Arrow keys have empty text and Enter is 13, below 32, so both pass, as does "7"; "a"
        // (97) is swallowed before the combo can use it to jump to an item.
        const QString text = static_cast<QKeyEvent*>(event)->text();
        if (!text.isEmpty() && text[0].unicode() >= 32 && !text[0].isDigit())
            return true;
    }
    return QDialog::eventFilter(watched, event);
}

} // namespace kestrin
