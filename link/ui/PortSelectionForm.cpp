/*
 * Lets the user pick one port with a single click on a button, or cancel. ChoosePort fills the
 * tabs and runs the dialog; a click travels from the button group through Changed to
 * PortListChange, which accepts the dialog, and the index is then read back from the tabs. That
 * index is the port's position in the list passed in, because tabs are added in the same order.
 */
#include "link/ui/PortSelectionForm.h"
#include "library/ui/BoundDialog.h"

#include "link/ui/FormPlacement.h"

#include <QButtonGroup>
#include <QGridLayout>
#include <QLabel>
#include <QPushButton>
#include <QVBoxLayout>

TPortTabs::TPortTabs(QWidget* parent)
    : QWidget(parent), m_layout(new QGridLayout(this)), m_group(new QButtonGroup(this))
{
    setObjectName(QStringLiteral("PortList"));
    m_layout->setContentsMargins(0, 0, 0, 0);
    m_group->setExclusive(true);
    connect(m_group, &QButtonGroup::idClicked, this, [this](int id) {
        m_selected = id;
        emit Changed(id);
    });
}

void TPortTabs::Clear()
{
    for (QPushButton* tab : m_tabs) {
        m_group->removeButton(tab);
        delete tab;
    }
    // Emptying the list makes the next AddTab start again at index 0.
    m_tabs.clear();
    m_selected = -1;
}

void TPortTabs::AddTab(const QString& text)
{
    auto* tab = new QPushButton(text, this);
    tab->setCheckable(true);
    tab->setCursor(Qt::PointingHandCursor);
    tab->setStyleSheet(QStringLiteral("color: green; font-weight: bold;"));
    const int index = int(m_tabs.size());
    m_group->addButton(tab, index);
    m_layout->addWidget(tab, index / TabsPerLine, index % TabsPerLine);
    m_tabs.append(tab);
}

QString TPortTabs::TabText(int index) const
{
    const QPushButton* tab = m_tabs.value(index);
    return tab ? tab->text() : QString();
}

void TPortTabs::SetSelectedIndex(int index)
{
    if (index < 0 || index >= m_tabs.size()) {
        // An exclusive group keeps one button checked: lift that while clearing.
        m_group->setExclusive(false);
        for (QPushButton* tab : m_tabs)
            tab->setChecked(false);
        m_group->setExclusive(true);
        // Clearing emits no Changed, which lets showEvent reset the tabs without closing the
        // dialog.
        m_selected = -1;
        return;
    }
    m_tabs[index]->setChecked(true);
    m_selected = index;
    // setChecked does not raise idClicked, so the signal is sent here by hand. In the selection
    // form this closes the dialog just as a click does.
    emit Changed(index);
}

TPortSelectionForm::TPortSelectionForm(kestrin::CustomIniFile* settings, QWidget* parent)
    : QDialog(parent, Qt::Dialog | Qt::WindowTitleHint | Qt::WindowSystemMenuHint | Qt::WindowCloseButtonHint),
      m_settings(settings)
{
    setObjectName(QStringLiteral("PortSelectionForm"));
    setWindowTitle(QStringLiteral("Select port for connection"));
    setModal(true);
    QFont f(QStringLiteral("Arial"));
    f.setBold(true);
    setFont(f);

    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(7, 7, 7, 7);
    DescriptionLbl = new QLabel(QStringLiteral("More than one Navigator K5/K6 programming cable was found on this "
                                               "computer. You need to select only one of them or to cancel "
                                               "connection operation."),
                                this);
    DescriptionLbl->setObjectName(QStringLiteral("DescriptionLbl"));
    DescriptionLbl->setWordWrap(true);
    layout->addWidget(DescriptionLbl, 1);

    PortList = new TPortTabs(this);
    layout->addWidget(PortList);

    CancelBtn = new QPushButton(QStringLiteral("Cancel"), this);
    CancelBtn->setObjectName(QStringLiteral("CancelBtn"));
    layout->addWidget(CancelBtn, 0, Qt::AlignRight | Qt::AlignBottom);
    connect(CancelBtn, &QPushButton::clicked, this, &QDialog::reject);
    connect(PortList, &TPortTabs::Changed, this, &TPortSelectionForm::PortListChange);

    setMinimumSize(435, 155);
    resize(435, 155);
    // Comes after the resize, so the designed size is what remains when nothing is saved. The
    // settings object must outlive the form, as the destructor writes to it.
    if (m_settings)
        kestrin::LoadFormPlacement(*m_settings, this, false);
}

TPortSelectionForm::~TPortSelectionForm()
{
    if (m_settings)
        kestrin::SaveFormPlacement(*m_settings, this, false);
}

void TPortSelectionForm::showEvent(QShowEvent* e)
{
    // Drops the earlier choice on each show, so no tab appears already picked.
    PortList->SetSelectedIndex(-1);
    QDialog::showEvent(e);
}

void TPortSelectionForm::PortListChange(int index)
{
    if (index >= 0)
        done(QDialog::Accepted);
}

int TPortSelectionForm::ChoosePort(const QStringList& ports)
{
    PortList->Clear();
    for (const QString& port : ports)
        PortList->AddTab(port);
    // Any end other than a picked tab, such as Cancel, gives -1.
    if (kestrin::ExecBound(*this) != QDialog::Accepted)
        return -1;
    return PortList->SelectedIndex();
}
