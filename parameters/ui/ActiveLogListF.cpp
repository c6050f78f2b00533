/*
 * Shows a bit mask as a checklist in a modal dialog and writes the marks back to the caller's bit
 * buffer on OK. EditBits keeps the description and buffer pointers and runs the dialog; showing it
 * makes FormShow build one row per bit and load the marks through UndoAllItemClick. Row index and
 * bit number are the same throughout. Only OkBtnClick writes the buffer, and it must run before
 * the dialog ends, because done drops both pointers through FormClose. m_restoring marks item
 * changes that come from the code and not from the user.
 */
#include "parameters/ui/ActiveLogListF.h"
#include "library/ui/BoundDialog.h"

#include "library/BitBuffer.h"
#include "link/DataM.h"
#include "link/ui/FormPlacement.h"
#include "parameters/ParamDescr.h"
#include "platform/IniFile.h"

#include <QHBoxLayout>
#include <QListWidget>
#include <QMenu>
#include <QPushButton>
#include <QShowEvent>
#include <QVBoxLayout>

using namespace kestrin;

namespace {
TActiveLogListForm* g_instance = nullptr;
const char* const DefaultCaption = "Битовые признаки";
} // namespace

TActiveLogListForm::TActiveLogListForm(TData& data, QWidget* parent) : QDialog(parent), m_data(data)
{
    g_instance = this;
    setObjectName(QStringLiteral("ActiveLogListForm"));
    setWindowTitle(QString::fromUtf8(DefaultCaption));
    // A title but no border icons: the buttons close it.
    setWindowFlags(Qt::Dialog | Qt::CustomizeWindowHint | Qt::WindowTitleHint);
    resize(345, 536);
    setMinimumSize(217, 121);
    QFont font(QStringLiteral("Arial"));
    font.setPixelSize(13);
    setFont(font);
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    List = new QListWidget(this);
    List->setContextMenuPolicy(Qt::CustomContextMenu);
    layout->addWidget(List, 1);
    auto* panel = new QWidget(this);
    panel->setFixedHeight(41);
    QFont bold(QStringLiteral("Arial"));
    bold.setPixelSize(15);
    bold.setBold(true);
    panel->setFont(bold);
    auto* buttons = new QHBoxLayout(panel);
    OkBtn = new QPushButton(QStringLiteral("Ok"), panel);
    CancelBtn = new QPushButton(QStringLiteral("Отмена"), panel);
    buttons->addStretch();
    buttons->addWidget(CancelBtn);
    buttons->addWidget(OkBtn);
    layout->addWidget(panel);
    PopupMenu = new QMenu(this);
    PopupMenu->addAction(QStringLiteral("Пометить все"), this, &TActiveLogListForm::CheckAllItemClick);
    PopupMenu->addAction(QStringLiteral("Убрать все отметки"), this, &TActiveLogListForm::UncheckAllItemClick);
    PopupMenu->addAction(QStringLiteral("Инвертировать"), this, &TActiveLogListForm::InvertAllItemClick);
    PopupMenu->addAction(QStringLiteral("Вернуть исходное"), this, &TActiveLogListForm::UndoAllItemClick);
    // The order matters: accept() ends in done(), where FormClose nulls m_pBits, and OkBtnClick
    // would then return without writing.
    connect(OkBtn, &QPushButton::clicked, this, [this] {
        OkBtnClick();
        accept();
    });
    connect(CancelBtn, &QPushButton::clicked, this, &QDialog::reject);
    connect(List, &QListWidget::customContextMenuRequested, this, [this](const QPoint& pos) {
        if (m_pDescr && m_pBits && !IsReadOnly())
            PopupMenu->popup(List->viewport()->mapToGlobal(pos));
    });
    // itemChanged also fires for changes made in code. UndoAllItemClick raises m_restoring before
    // it touches an item, so restoring a read-only mask does not call itself again.
    connect(List, &QListWidget::itemChanged, this, [this] {
        // A read-only mask snaps back to its bits.
        if (!m_restoring && IsReadOnly())
            UndoAllItemClick();
    });
}

TActiveLogListForm::~TActiveLogListForm()
{
    // A newer form may have taken the pointer over; destroying an older one must not clear it.
    if (g_instance == this)
        g_instance = nullptr;
}

TActiveLogListForm* TActiveLogListForm::Instance()
{
    return g_instance;
}

// Bit 0 of the section's flags makes the mask read-only. Without a description or section it
// counts as editable, so callers test the pointers themselves.
bool TActiveLogListForm::IsReadOnly() const
{
    return m_pDescr && m_pDescr->pSection && (m_pDescr->pSection->flags & 1u);
}

bool TActiveLogListForm::EditBits(const PARAM_DESCR* descr, CBitBuffer* bits, const kestrin::CBoxBond& bond)
{
    m_pDescr = descr;
    m_pBits = bits;
    if (!descr || !bits) {
        m_pDescr = nullptr;
        m_pBits = nullptr;
        return false;
    }
    setWindowTitle(descr->name);
    const int result = kestrin::ExecBound(*this, bond);
    // OK on a read-only mask writes nothing but still accepts, so true does not prove that bits
    // changed.
    return result != QDialog::Rejected && result != -1;
}

void TActiveLogListForm::showEvent(QShowEvent* event)
{
    QDialog::showEvent(event);
    // Spontaneous show events come from the window system, for instance on restoring a minimized
    // window; rebuilding the list then would discard the user's marks.
    if (!event->spontaneous())
        FormShow();
}

void TActiveLogListForm::FormShow()
{
    const bool bound = m_pDescr && m_pBits;
    List->setEnabled(bound);
    OkBtn->setEnabled(bound);
    m_restoring = true;
    List->clear();
    m_restoring = false;
    if (!bound)
        return;
    // size counts bytes: 2 gives 16 rows for bits 0 to 15, and a negative size gives none.
    const int count = 8 * std::max(0, m_pDescr->size);
    QStringList names;
    for (int i = 0; i < count; ++i)
        names << (m_pDescr->enumIndex >= 0 ? m_data.GetEnumeratorText(m_pDescr->enumIndex, i) : QString::number(i));
    if (m_pDescr->enumIndex < 0) {
        // A line such as "3 = Alarm" renames row 3 to "Alarm". Lines without '=', with no number
        // or with one out of range are skipped, the last of repeated numbers wins, and unnamed
        // bits keep their number.
        for (const QString& line : m_pDescr->valueList.split(QLatin1Char('\n'))) {
            const qsizetype eq = line.indexOf(QLatin1Char('='));
            if (eq < 0)
                continue;
            bool ok = false;
            const int n = line.left(eq).trimmed().toInt(&ok);
            if (ok && n >= 0 && n < count)
                names[n] = line.mid(eq + 1).trimmed();
        }
    }
    m_restoring = true;
    for (const QString& name : names) {
        auto* item = new QListWidgetItem(name, List);
        item->setFlags(item->flags() | Qt::ItemIsUserCheckable);
        item->setCheckState(Qt::Unchecked);
    }
    m_restoring = false;
    UndoAllItemClick();
    if (m_data.Settings())
        LoadFormPlacement(*m_data.Settings(), this, false);
}

void TActiveLogListForm::done(int result)
{
    FormClose();
    QDialog::done(result);
}

void TActiveLogListForm::FormClose()
{
    m_pDescr = nullptr;
    m_pBits = nullptr;
    setWindowTitle(QString::fromUtf8(DefaultCaption));
    if (m_data.Settings())
        SaveFormPlacement(*m_data.Settings(), this, false);
}

void TActiveLogListForm::OkBtnClick()
{
    if (!m_pDescr || !m_pBits || IsReadOnly())
        return;
    for (int i = 0; i < List->count(); ++i)
        m_pBits->SetBit(i, List->item(i)->checkState() == Qt::Checked);
}

// Mode 1 checks the rows, 2 inverts them, anything else clears them. Only the list changes; the
// bits wait for OK.
void TActiveLogListForm::SetAll(int mode)
{
    if (!m_pDescr || !m_pBits || IsReadOnly())
        return;
    for (int i = 0; i < List->count(); ++i) {
        QListWidgetItem* item = List->item(i);
        const bool on = mode == 2 ? item->checkState() != Qt::Checked : mode == 1;
        item->setCheckState(on ? Qt::Checked : Qt::Unchecked);
    }
}

void TActiveLogListForm::CheckAllItemClick()
{
    SetAll(1);
}

void TActiveLogListForm::UncheckAllItemClick()
{
    SetAll(0);
}

void TActiveLogListForm::InvertAllItemClick()
{
    SetAll(2);
}

// Unlike SetAll this also runs for a read-only mask, since the itemChanged handler needs it to put
// the marks back.
void TActiveLogListForm::UndoAllItemClick()
{
    if (!m_pDescr || !m_pBits)
        return;
    m_restoring = true;
    for (int i = 0; i < List->count(); ++i)
        List->item(i)->setCheckState(m_pBits->GetBit(i) ? Qt::Checked : Qt::Unchecked);
    m_restoring = false;
}
