/*
 * Shows the sections a device reports as a tree, and the parameters of the selected section as a
 * three-column grid. Device messages enter through OnDeviceMessage, which creates, fills or drops
 * the items held in m_sections under their tree node, or attaches bench results to them.
 * ShowSection then rebuilds the grid from the item of the current node, so updates to other
 * sections change only stored data and node icons. The grid's panel can be docked into a foreign
 * window and die with it, which is why message handling first checks m_panel.
 */
#include "parameters/ui/ReestrF.h"

#include "library/BitBuffer.h"
#include "library/MessagesSystem.h"
#include "library/Textsu.h"
#include "link/DataM.h"
#include "link/HandlerGuard.h"
#include "link/NeighbourServices.h"
#include "link/Vorelmessagec.h"
#include "link/ui/DeviceTables.h"
#include "link/ui/FormPlacement.h"
#include "parameters/ui/ActiveLogListF.h"
#include "platform/IniFile.h"
#include "platform/TextCodec.h"

#include <QHeaderView>
#include <QMenu>
#include <QSplitter>
#include <QTableWidget>
#include <QTreeWidget>
#include <QVBoxLayout>

using namespace kestrin;

namespace {

// The first three roles live on column 0 of a section node; ROLE_VALUE_CODE lives on the value
// cells of the grid.
constexpr int ROLE_ITEM_ID = Qt::UserRole;
constexpr int ROLE_SUB_ID = Qt::UserRole + 1;
constexpr int ROLE_STATE_IMAGE = Qt::UserRole + 2;
constexpr int ROLE_VALUE_CODE = Qt::UserRole + 3;
constexpr uint8_t MSG_NAVIGATOR_STARTED = 2;
constexpr uint8_t MSG_SYSTEM_ITEM = 16;
constexpr uint8_t MSG_BENCH_RESULT = 40;
constexpr uint8_t MSG_SDRAM_STATE = 240;
constexpr int ENUM_DRIVERS = 4;
constexpr int ITEM_NAME_OFFSET = 4;
constexpr int ITEM_NAME_LENGTH = 20;
const char* const FORM_SECTION = "ReestrForm";

// Image 2 is red and any other number is green. A node whose state was never set gets no icon,
// because only SetStateImage calls this.
QIcon StateIcon(int image)
{
    QPixmap p(12, 12);
    p.fill(image == 2 ? QColor(Qt::red) : QColor(Qt::darkGreen));
    return QIcon(p);
}

} // namespace

TReestrForm::TReestrForm(TData& data, QWidget* parent) : QWidget(parent), m_data(data)
{
    setObjectName(QString::fromLatin1(FORM_SECTION));

    ReestrPanel = new QWidget(this);
    m_panel = ReestrPanel;
    ReestrPanel->setObjectName(QStringLiteral("ReestrPanel"));
    auto* layout = new QVBoxLayout(ReestrPanel);
    layout->setContentsMargins(0, 0, 0, 0);
    Splitter = new QSplitter(Qt::Horizontal, ReestrPanel);
    Splitter->setChildrenCollapsible(false);
    layout->addWidget(Splitter);

    SectionsTree = new QTreeWidget(Splitter);
    SectionsTree->setObjectName(QStringLiteral("SectionsTree"));
    SectionsTree->setHeaderHidden(true);
    SectionsTree->setColumnCount(1);
    SectionsTree->setIndentation(35);
    SectionsTree->setMinimumWidth(100);
    QFont bold(QStringLiteral("Arial"));
    bold.setPixelSize(13);
    bold.setBold(true);
    SectionsTree->setFont(bold);
    SectionsTree->setEditTriggers(QAbstractItemView::NoEditTriggers);
    // Nodes stand in name order, not in order of arrival, so code must find a section by its
    // identifiers and never by its position.
    SectionsTree->setSortingEnabled(true);
    SectionsTree->sortByColumn(0, Qt::AscendingOrder);

    auto* paramsPanel = new QWidget(Splitter);
    paramsPanel->setMinimumWidth(379);
    auto* paramsLayout = new QVBoxLayout(paramsPanel);
    paramsLayout->setContentsMargins(0, 0, 0, 0);
    ParamsGrid = new QTableWidget(1, 3, paramsPanel);
    ParamsGrid->setObjectName(QStringLiteral("ParamsGrid"));
    ParamsGrid->verticalHeader()->hide();
    ParamsGrid->verticalHeader()->setDefaultSectionSize(21);
    ParamsGrid->setEditTriggers(QAbstractItemView::NoEditTriggers);
    ParamsGrid->setCursor(Qt::IBeamCursor);
    QFont plain(QStringLiteral("Arial"));
    plain.setPixelSize(13);
    ParamsGrid->setFont(plain);
    paramsLayout->addWidget(ParamsGrid);
    ButtonsPanel = new QWidget(paramsPanel);
    paramsLayout->addWidget(ButtonsPanel);

    Splitter->setStretchFactor(1, 1);
    FormCreate();
}

TReestrForm::~TReestrForm()
{
    // The handler goes first, so that no message can reach a view whose sections are already being
    // torn down.
    m_data.RemoveMessageHandler(TVorelMessageEvent(this, &TReestrForm::OnDeviceMessage));
    // The keys are pointers to tree nodes, so the map is emptied before deleting the panel
    // destroys those nodes.
    m_sections.clear();
    // Docked into another window, the panel still goes with the view; a
    // host destroyed first took it along.
    delete m_panel.data();
}

void TReestrForm::FormCreate()
{
    Root = new QTreeWidgetItem(SectionsTree, QStringList{QStringLiteral("Navigator")});
    ButtonsPanel->hide();
    ParamsGrid->setHorizontalHeaderLabels({QStringLiteral("Name"), QStringLiteral("Type"), QStringLiteral("Value")});
    ParamsGrid->setColumnWidth(0, 230);
    ParamsGrid->setColumnWidth(1, 103);
    ParamsGrid->setColumnWidth(2, 167);
    if (IniFile* settings = m_data.Settings()) {
        LoadColumnWidths(*settings, ParamsGrid);
        const int width = settings->ReadInteger(QString::fromLatin1(FORM_SECTION), QStringLiteral("SectionsTreeWidth"), 241);
        // The lower limit repeats the minimum width of the tree: a stored 40 opens as 100. Without
        // settings the width is 241.
        Splitter->setSizes({std::max(100, width), 500});
    } else {
        Splitter->setSizes({241, 500});
    }
    connect(SectionsTree, &QTreeWidget::currentItemChanged, this, [this] { ShowSection(); });
    connect(ParamsGrid, &QTableWidget::cellDoubleClicked, this, &TReestrForm::ParamsGridDblClick);
    connect(Splitter, &QSplitter::splitterMoved, this, [this] {
        StretchLastColumn(ParamsGrid, 2);
        SaveTreeWidth();
    });
    // Registration waits until the widgets and Root exist, because the handler uses them without
    // checking each one.
    m_data.AddMessageHandler(TVorelMessageEvent(this, &TReestrForm::OnDeviceMessage));
    FormShow();
}

void TReestrForm::FormShow()
{
    ShowSection();
    StretchLastColumn(ParamsGrid, 2);
}

void TReestrForm::SaveTreeWidth()
{
    if (IniFile* settings = m_data.Settings())
        settings->WriteInteger(QString::fromLatin1(FORM_SECTION), QStringLiteral("SectionsTreeWidth"),
                               Splitter->sizes().value(0));
}

// Moves the panel into another window, reusing that window's layout if it has one. From then on
// the host is the panel's Qt parent and destroys it along with itself.
void TReestrForm::DockInto(QWidget* panel)
{
    if (!panel)
        return;
    ReestrPanel->setParent(panel);
    if (!panel->layout()) {
        auto* layout = new QVBoxLayout(panel);
        layout->setContentsMargins(0, 0, 0, 0);
    }
    panel->layout()->addWidget(ReestrPanel);
    // Qt hides a widget when its parent changes, so the panel has to be shown explicitly.
    ReestrPanel->show();
    // Widths are filed under the window that now hosts the grid.
    if (IniFile* settings = m_data.Settings())
        LoadColumnWidths(*settings, ParamsGrid);
}

// An empty factory is ignored and the previous one stays in force.
void TReestrForm::SetItemFactory(SysInfoItemFactory factory)
{
    if (factory)
        m_factory = std::move(factory);
}

// Returns null for a null node and for Root, as neither is ever entered in the map. Callers rely
// on this to treat "nothing selected" and "Root selected" alike.
CSysInfoItem* TReestrForm::SectionOf(const QTreeWidgetItem* node) const
{
    const auto it = m_sections.find(node);
    return it == m_sections.end() ? nullptr : it->second.get();
}

int TReestrForm::StateImage(const QTreeWidgetItem* node)
{
    return node ? node->data(0, ROLE_STATE_IMAGE).toInt() : 0;
}

void TReestrForm::SetStateImage(QTreeWidgetItem* node, int image)
{
    node->setData(0, ROLE_STATE_IMAGE, image);
    node->setIcon(0, StateIcon(image));
}

QTreeWidgetItem* TReestrForm::FindSectionNode(QTreeWidgetItem* parent, uint32_t itemId, uint32_t subId) const
{
    if (!parent)
        return nullptr;
    for (int i = 0; i < parent->childCount(); ++i) {
        QTreeWidgetItem* c = parent->child(i);
        if (SectionOf(c) && c->data(0, ROLE_ITEM_ID).toUInt() == itemId && c->data(0, ROLE_SUB_ID).toUInt() == subId)
            return c;
    }
    return nullptr;
}

// Works in two stages. Bench results are accepted in every navigator mode, SDRAM states only
// during the SDRAM test. The section list itself changes only in the none or normal mode and with
// a zero bench flag, so during a test results still appear while sections stay as they were.
void TReestrForm::OnDeviceMessage(CVorelMessage* message)
{
    // A host destroyed before the view took the panel along: nothing to show.
    if (!message || !m_panel)
        return;
    GuardHandler(message, [&] {
        const QByteArray& data = message->Data();
        BENCH_SHOW show;
        bool shown = false;
        if (message->Type() == MSG_BENCH_RESULT)
            shown = Results.OnCommandResult(data, &show);
        else if (message->Type() == MSG_SDRAM_STATE && NavigatorMode() == NAVIGATOR_SDRAM_TEST)
            shown = Results.OnSdRamState(data, &show);
        if (shown)
            ShowResult(show);

        const uint8_t mode = NavigatorMode();
        if ((mode != NAVIGATOR_NONE && mode != NAVIGATOR_NORMAL) || message->BenchFlag() != 0)
            return;
        if (message->Type() == MSG_NAVIGATOR_STARTED)
            ResetSections();
        else if (message->Type() == MSG_SYSTEM_ITEM)
            OnItem(data);
    }, WhatUtf8);
}

// An error turns the node red, but a result without one leaves the icon alone; green returns only
// when OnItem receives a zero error code.
void TReestrForm::ShowResult(const BENCH_SHOW& show)
{
    QTreeWidgetItem* node = FindSectionNode(Root, show.itemId, 0);
    CSysInfoItem* item = SectionOf(node);
    if (!item)
        return;
    item->SetResultRows(Results.CodeText(show.slot), Results.Description(show.slot));
    if (show.error)
        SetStateImage(node, 2);
    if (node == SectionsTree->currentItem())
        ShowSection();
}

void TReestrForm::OnItem(const QByteArray& data)
{
    // The link delivers items of at least 61 bytes; an identifier is the least.
    if (data.size() < 4)
        return;
    // The identifier is little-endian: bytes 34 12 00 00 give 0x1234. The cast to uint8_t matters
    // where char is signed, since a byte F0 would otherwise widen to FFFFFFF0 and overwrite the
    // higher bytes.
    const uint32_t id = uint32_t(uint8_t(data[0])) | uint32_t(uint8_t(data[1])) << 8 | uint32_t(uint8_t(data[2])) << 16
                        | uint32_t(uint8_t(data[3])) << 24;
    QTreeWidgetItem* node = FindSectionNode(Root, id, 0);
    if (!node) {
        // The name takes bytes 4 to 23 and ends at the first zero byte, or uses all 20 if there is
        // none. A shorter message simply yields a shorter name.
        QByteArray raw = data.mid(ITEM_NAME_OFFSET, ITEM_NAME_LENGTH);
        if (const qsizetype end = raw.indexOf('\0'); end >= 0)
            raw.truncate(end);
        const QString name = fromCp1251(raw);
        // Without a factory, or when it returns null for this identifier, the message is dropped
        // and no node appears.
        std::unique_ptr<CSysInfoItem> item = m_factory ? m_factory(id) : nullptr;
        if (!item)
            return;
        node = new QTreeWidgetItem(QStringList{name});
        node->setData(0, ROLE_ITEM_ID, id);
        node->setData(0, ROLE_SUB_ID, 0u);
        // The item is stored before the node joins the tree, because FindSectionNode skips nodes
        // without an item and the next message would then add a duplicate.
        m_sections[node] = std::move(item);
        Root->addChild(node);
        // Runs only when the node is created; later messages with the same identifier refresh the
        // values but not the name.
        m_data.SetEnumeratorName(ENUM_DRIVERS, int32_t(id), name);
        SectionsTree->expandAll();
    }
    CSysInfoItem* item = SectionOf(node);
    // A failed load is reported and leaves the icon unchanged, yet the section is still redrawn
    // below if it is selected.
    if (!item->LoadBlock(data)) {
        ReportInternalError("Невозможно заполнить блок параметров SysInfo #%d (%s)", int(id), qUtf8Printable(node->text(0)));
    } else {
        // An error code never received marks nothing either way.
        uint32_t code = 0;
        if (item->ErrorCode(&code))
            SetStateImage(node, code != 0 ? 2 : 1);
    }
    if (node == SectionsTree->currentItem())
        ShowSection();
}

void TReestrForm::ResetSections()
{
    if (!m_panel)
        return;
    Results.ResetMasks();
    // Deselecting first keeps Qt from moving the selection to a neighbour as nodes are removed,
    // which would redraw the grid for sections about to vanish.
    SectionsTree->setCurrentItem(nullptr);
    while (Root->childCount() > 0) {
        QTreeWidgetItem* c = Root->takeChild(0);
        // takeChild hands over ownership, so the node is deleted here. Its map entry must go too,
        // or a new node allocated at the same address would find the old item.
        m_sections.erase(c);
        delete c;
    }
    ShowSection();
}

// Returns whether the value changed, either in its text or in its numeric code. A newly created
// cell compares as empty text with code 0.
bool TReestrForm::WriteParamToCell(int row, const SYSINFO_ROW& value)
{
    int64_t code = 0;
    const QString text = SysInfoValueText(value, &m_data, &code);
    const QString cells[3] = {value.field.name, value.field.TypeText(), text};
    bool changed = false;
    for (int c = 0; c < 3; ++c) {
        QTableWidgetItem* cell = ParamsGrid->item(row, c);
        if (!cell) {
            cell = new QTableWidgetItem;
            ParamsGrid->setItem(row, c, cell);
        }
        if (c == 2) {
            // The comparison must come before setData and setText, which overwrite the old code
            // and text.
            changed = cell->text() != text || cell->data(ROLE_VALUE_CODE).toLongLong() != code;
            cell->setData(ROLE_VALUE_CODE, qlonglong(code));
        }
        cell->setText(cells[c]);
    }
    return changed;
}

void TReestrForm::ShowSection()
{
    QTreeWidgetItem* node = SectionsTree->currentItem();
    CSysInfoItem* item = SectionOf(node);
    const int n = item ? item->RowCount() : 0;
    ParamsGrid->clearContents();
    // With no section selected, or one without rows, a single blank row remains.
    ParamsGrid->setRowCount(std::max(1, n));
    const bool inError = StateImage(node) == 2;
    for (int i = 0; i < n; ++i) {
        const SYSINFO_ROW row = item->Row(i);
        WriteParamToCell(i, row);
        // The colour depends on the row and on the section's error state together, so a changed
        // icon needs a redraw to reach the grid.
        ParamsGrid->item(i, 2)->setForeground(SysInfoRowInRed(row, inError) ? QBrush(QColor(255, 0, 0)) : QBrush());
    }
    StretchLastColumn(ParamsGrid, 2);
}

// Returns null unless the row is a loaded, primary integer. The menu deletes itself on closing, so
// a caller must show it and not keep the pointer.
QMenu* TReestrForm::DisplayMenu(int row)
{
    CSysInfoItem* item = SectionOf(SectionsTree->currentItem());
    if (!item || row < 0 || row >= item->RowCount())
        return nullptr;
    const SYSINFO_ROW r = item->Row(row);
    if (r.secondary || !r.loaded || r.field.type != pdtInteger)
        return nullptr;
    auto* menu = new QMenu(this);
    menu->setAttribute(Qt::WA_DeleteOnClose);
    QAction* dec = menu->addAction(QStringLiteral("Десятичное"));
    dec->setData(1);
    QAction* hex = menu->addAction(QStringLiteral("Шестнадцатеричное"));
    hex->setData(2);
    menu->addSeparator();
    QAction* sign = menu->addAction(QStringLiteral("Со знаком"));
    sign->setData(101);
    sign->setCheckable(true);
    sign->setChecked(r.field.isSigned);
    menu->setDefaultAction(r.field.isHex ? hex : dec);
    // Only the row number is captured. The section is looked up again when a command is chosen,
    // since messages may have removed the item while the menu was open.
    connect(menu, &QMenu::triggered, this, [this, row](QAction* a) { ApplyDisplayCommand(row, a->data().toInt()); });
    return menu;
}

void TReestrForm::ApplyDisplayCommand(int row, int command)
{
    CSysInfoItem* item = SectionOf(SectionsTree->currentItem());
    if (item && item->SetDisplay(row, command))
        ShowSection();
}

// Only the value column reacts: integers open the display menu just under the cell, bit masks open
// the bit dialog if a description and a dialog exist.
void TReestrForm::ParamsGridDblClick(int row, int column)
{
    if (column != 2)
        return;
    CSysInfoItem* item = SectionOf(SectionsTree->currentItem());
    if (!item || row < 0 || row >= item->RowCount())
        return;
    const SYSINFO_ROW r = item->Row(row);
    if (r.secondary || !r.loaded)
        return;
    if (r.field.type == pdtInteger) {
        if (QMenu* menu = DisplayMenu(row)) {
            const QRect cell = ParamsGrid->visualItemRect(ParamsGrid->item(row, column));
            menu->popup(ParamsGrid->viewport()->mapToGlobal(cell.bottomLeft()));
        }
    } else if (TActiveLogListForm* dialog = m_bitsDialog ? m_bitsDialog : TActiveLogListForm::Instance();
               r.field.type == pdtBitMask && r.descr && dialog) {
        // Inversion works on a copy, leaving the row's own bytes alone. For an inverted field a
        // stored FE is shown as 01, and two bytes give a buffer of 16 bits.
        QByteArray bits = r.bytes;
        if (r.field.inverted)
            for (char& b : bits)
                b = char(~b);
        // The value is read-only: what the dialog returns is not taken over.
        CBitBuffer buffer(int(bits.size()) * 8, false, reinterpret_cast<const unsigned char*>(bits.constData()),
                          int(bits.size()));
        dialog->EditBits(r.descr, &buffer);
    }
}

TReestrSI::TReestrSI(TData& data, QWidget* parent) : TReestrForm(data, parent)
{
    // The base constructor has already registered the message handler; until this call there is no
    // factory and item messages create no sections.
    SetItemFactory(SectionItemFactory());
}
