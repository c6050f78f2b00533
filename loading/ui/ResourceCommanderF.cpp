/*
 * Runs a two-panel file manager: one table lists a folder on the connected device, a tree and a
 * list show the PC. User actions become messages or file transfers, and replies come back through
 * one message handler that redraws the table or sends the next delete command. Replies are matched
 * to requests by type and order, so counters record those still owed and those given up. Timers
 * poll these waits, and the end of a session clears them all. Copy, move and delete share one
 * routine that builds matching device and PC name lists; a move is a copy followed by deleting the
 * sources.
 */
#include "loading/ui/ResourceCommanderF.h"
#include "library/ui/BoundDialog.h"

#include "library/Conversions.h"
#include "library/MessagesSystem.h"
#include "library/SystemErrors.h"
#include "library/Textsu.h"
#include "link/DataM.h"
#include "link/HandlerGuard.h"
#include "link/Vorelmessagec.h"
#include "loading/FileTransfer.h"
#include "loading/NavigatorListing.h"
#include "loading/ui/FileNameF.h"
#include "loading/ui/ProgrammingIndicator.h"
#include "platform/Clock.h"
#include "platform/TextCodec.h"

#include <QApplication>
#include <QComboBox>
#include <QDesktopServices>
#include <QDir>
#include <QEventLoop>
#include <QFileInfo>
#include <QFileSystemModel>
#include <QHash>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QMouseEvent>
#include <QPainter>
#include <QSplitter>
#include <QStyledItemDelegate>
#include <QTableWidget>
#include <QToolButton>
#include <QTreeView>
#include <QUrl>
#include <QVBoxLayout>

#include <algorithm>
#include <cerrno>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

using kestrin::MessagesSystem;
using kestrin::Texts;

namespace {

const QString Attention = QStringLiteral("Attention!");
// A reply carries the type of its request, which is how handleMessage tells them apart; within one
// type, order alone decides which request is answered.
constexpr uint8_t MSG_LIST = 0x2F;
constexpr uint8_t MSG_DELETE = 0x31;
constexpr uint8_t MSG_GET_MODE = 0x95;
constexpr uint8_t MSG_SET_MODE = 0x96;
constexpr uint8_t MSG_STATUS = 0xF0;
// Limits in milliseconds. The timers tick more often than this and compare the elapsed ticks with
// these values.
constexpr uint32_t ListWaitMs = 5000;
constexpr uint32_t ModeWaitMs = 7000;
constexpr uint32_t DeleteWaitMs = 4000;
// A listing sent with this flag also keeps its later errors out of message boxes; see
// m_bReportErrors.
constexpr uint32_t SEND_QUIET_FLAG = 0x02;

// The counter is 32 bits wide and wraps. Elapsed time is therefore taken as an unsigned difference
// and a deadline as a signed one, both of which stay right across the wrap.
uint32_t Tick() { return kestrin::Clock::current().tickCount(); }

// Lowest byte first whatever the host's byte order: 2 becomes 02 00 00 00.
QByteArray Le32(uint32_t v)
{
    QByteArray b(4, '\0');
    for (int i = 0; i < 4; ++i)
        b[i] = char(v >> (8 * i));
    return b;
}

int Box(const QString& text, const QString& caption, unsigned flags, const kestrin::CBoxBond& bond = {})
{
    return MessagesSystem.MessageBox(text, caption, flags, bond);
}

// "at:", "sd:" or "rs:" at the start, in any case.
bool NamesNavigatorDisk(const QString& name)
{
    for (const char* disk : {"at:", "sd:", "rs:"})
        if (name.startsWith(QLatin1String(disk), Qt::CaseInsensitive))
            return true;
    return false;
}

// Selected rows are drawn in red; the size column right-aligned.
class CommanderGridDelegate : public QStyledItemDelegate {
public:
    explicit CommanderGridDelegate(const kestrin::CDynamicBitBuffer& selected, QObject* parent)
        : QStyledItemDelegate(parent), m_selected(selected)
    {
    }

protected:
    void initStyleOption(QStyleOptionViewItem* option, const QModelIndex& index) const override
    {
        QStyledItemDelegate::initStyleOption(option, index);
        // Row 0 holds the headings and never turns red. Both text roles get the colour, as the
        // current cell is drawn with the highlighted one and would otherwise hide whether its row
        // is selected.
        const QColor colour = index.row() > 0 && m_selected.GetBit(index.row())
            ? QColor(Qt::red)
            : option->palette.color(QPalette::WindowText);
        option->palette.setColor(QPalette::Text, colour);
        option->palette.setColor(QPalette::HighlightedText, colour);
        option->displayAlignment = Qt::AlignVCenter | (index.column() == 1 ? Qt::AlignRight : Qt::AlignLeft);
    }

private:
    const kestrin::CDynamicBitBuffer& m_selected;
};

QToolButton* ToolButton(QWidget* parent, const char* name, const QString& caption, QLayout* layout)
{
    auto* b = new QToolButton(parent);
    b->setObjectName(QString::fromLatin1(name));
    b->setText(caption);
    // A click must not take the focus, because IsNavigatorSideActive reads it to decide which
    // panel the button acts on.
    b->setFocusPolicy(Qt::NoFocus);
    b->setAutoRaise(true);
    layout->addWidget(b);
    return b;
}

// Read-only, hidden and system as far as this system has them: a missing
// write bit on the item or on the folder that holds it.
bool IsProtected(const QString& path)
{
    // A link is never reported, since changing its permissions would change those of the file it
    // points to.
    const QFileInfo info(path);
    if (info.isSymLink())
        return false;
    return !info.isWritable() || !QFileInfo(info.absolutePath()).isWritable();
}

void LiftProtection(const QString& path)
{
    const QFileInfo info(path);
    const QString folder = info.absolutePath();
    // Removing an entry needs write and search rights on its folder, not just on the entry. The
    // owner's bits are added to the existing ones, and nothing puts them back afterwards.
    QFile::setPermissions(folder, QFile::permissions(folder) | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
    if (!info.isSymLink())
        QFile::setPermissions(path, QFile::permissions(path) | QFileDevice::WriteOwner
                                        | (info.isDir() ? QFileDevice::ExeOwner : QFileDevice::Permissions()));
}

} // namespace

// Builds both panels, the tool row and the timers, then registers for device messages. The data
// module and the name dialog are kept by reference and must outlive this window; the progress
// window may be null, in which case defaultProgressWindow just waits for the end.
TResourceCommanderForm::TResourceCommanderForm(TData& data, TFileNameForm& fileNameForm,
                                               TProgrammingIndicator* progressWindow, QWidget* parent)
    : QDialog(parent), m_data(data), m_fileNameForm(fileNameForm), m_progressWindow(progressWindow)
{
    setObjectName(QStringLiteral("ResourceCommanderForm"));
    setWindowTitle(QStringLiteral("Resource Files Commander"));
    setModal(true);
    resize(1200, 640);
    auto* outer = new QVBoxLayout(this);
    MainSplitter = new QSplitter(Qt::Horizontal, this);
    MainSplitter->setObjectName(QStringLiteral("MainSplitter"));
    outer->addWidget(MainSplitter, 1);

    NavigatorPanel = new QWidget(MainSplitter);
    NavigatorPanel->setObjectName(QStringLiteral("NavigatorPanel"));
    auto* navLayout = new QVBoxLayout(NavigatorPanel);
    navLayout->setContentsMargins(0, 0, 0, 0);
    NavigatorPositionPanel = new QWidget(NavigatorPanel);
    auto* navPos = new QHBoxLayout(NavigatorPositionPanel);
    navPos->setContentsMargins(0, 0, 0, 0);
    NavigatorDisksListCombo = new QComboBox(NavigatorPositionPanel);
    NavigatorDisksListCombo->setObjectName(QStringLiteral("NavigatorDisksListCombo"));
    // The position in this list is also the index into m_asFolder, and MassFilesOperation treats
    // index 0, "at:", as a special case, so the order must not change.
    NavigatorDisksListCombo->addItems({QStringLiteral("at:"), QStringLiteral("sd:"), QStringLiteral("rs:")});
    NavigatorDisksListCombo->setCurrentIndex(1);
    navPos->addWidget(NavigatorDisksListCombo);
    NavigatorPositionEdit = new QLineEdit(NavigatorPositionPanel);
    NavigatorPositionEdit->setObjectName(QStringLiteral("NavigatorPositionEdit"));
    navPos->addWidget(NavigatorPositionEdit, 1);
    NavigatorRootDirBtn = ToolButton(NavigatorPositionPanel, "NavigatorRootDirBtn", QStringLiteral("\\"), navPos);
    NavigatorUpDirBtn = ToolButton(NavigatorPositionPanel, "NavigatorUpDirBtn", QStringLiteral(".."), navPos);
    navLayout->addWidget(NavigatorPositionPanel);
    // Row 0 is the heading row and entries begin at row 1, so row numbers in m_Selected and
    // m_nMouseRow start at 1 as well.
    NavigatorList = new QTableWidget(2, 4, NavigatorPanel);
    NavigatorList->setObjectName(QStringLiteral("NavigatorList"));
    NavigatorList->horizontalHeader()->hide();
    NavigatorList->verticalHeader()->hide();
    NavigatorList->setEditTriggers(QAbstractItemView::NoEditTriggers);
    NavigatorList->setSelectionMode(QAbstractItemView::SingleSelection);
    NavigatorList->setShowGrid(true);
    // One line per entry: a date or an attribute string never wraps.
    NavigatorList->setWordWrap(false);
    NavigatorList->setItemDelegate(new CommanderGridDelegate(m_Selected, NavigatorList));
    const int widths[4] = {139, 100, 133, 57};
    for (int c = 0; c < 4; ++c)
        NavigatorList->setColumnWidth(c, widths[c]);
    // Mouse events arrive at the viewport and focus events at the table itself, so both are
    // watched.
    NavigatorList->viewport()->installEventFilter(this);
    NavigatorList->installEventFilter(this);
    NavigatorDisksListCombo->installEventFilter(this);
    NavigatorPositionEdit->installEventFilter(this);
    NavigatorPanel->installEventFilter(this);
    navLayout->addWidget(NavigatorList, 1);

    ComputerPanel = new QWidget(MainSplitter);
    ComputerPanel->setObjectName(QStringLiteral("ComputerPanel"));
    auto* pcLayout = new QVBoxLayout(ComputerPanel);
    pcLayout->setContentsMargins(0, 0, 0, 0);
    auto* pcPosPanel = new QWidget(ComputerPanel);
    auto* pcPos = new QHBoxLayout(pcPosPanel);
    pcPos->setContentsMargins(0, 0, 0, 0);
    ComputerPositionEdit = new QLineEdit(pcPosPanel);
    ComputerPositionEdit->setObjectName(QStringLiteral("ComputerPositionEdit"));
    pcPos->addWidget(ComputerPositionEdit, 1);
    ComputerRootDirBtn = ToolButton(pcPosPanel, "ComputerRootDirBtn", QStringLiteral("\\"), pcPos);
    ComputerUpDirBtn = ToolButton(pcPosPanel, "ComputerUpDirBtn", QStringLiteral(".."), pcPos);
    pcLayout->addWidget(pcPosPanel);
    ComputerSplitter = new QSplitter(Qt::Vertical, ComputerPanel);
    ComputerSplitter->setObjectName(QStringLiteral("ComputerSplitter"));
    m_treeModel = new QFileSystemModel(this);
    m_treeModel->setFilter(QDir::AllDirs | QDir::NoDotAndDotDot | QDir::Hidden | QDir::System);
    m_treeModel->setRootPath(QDir::rootPath());
    ComputerTree = new QTreeView(ComputerSplitter);
    ComputerTree->setObjectName(QStringLiteral("ComputerTree"));
    ComputerTree->setModel(m_treeModel);
    for (int c = 1; c < m_treeModel->columnCount(); ++c)
        ComputerTree->hideColumn(c);
    ComputerTree->setHeaderHidden(true);
    m_listModel = new QFileSystemModel(this);
    m_listModel->setFilter(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden | QDir::System);
    ComputerList = new QTreeView(ComputerSplitter);
    ComputerList->setObjectName(QStringLiteral("ComputerList"));
    ComputerList->setModel(m_listModel);
    ComputerList->setRootIsDecorated(false);
    ComputerList->setSelectionMode(QAbstractItemView::ExtendedSelection);
    ComputerList->setEditTriggers(QAbstractItemView::NoEditTriggers);
    // A folder is entered, never opened in place: the items an operation
    // takes are those of the folder on show, and what is shown selected is them.
    ComputerList->setItemsExpandable(false);
    ComputerList->setExpandsOnDoubleClick(false);
    connect(ComputerList, &QTreeView::doubleClicked, this, [this](const QModelIndex& index) { ComputerListDblClick(index); });
    pcLayout->addWidget(ComputerSplitter, 1);
    ComputerTree->viewport()->installEventFilter(this);
    ComputerList->viewport()->installEventFilter(this);
    ComputerTree->installEventFilter(this);
    ComputerList->installEventFilter(this);
    ComputerPositionEdit->installEventFilter(this);
    connect(ComputerTree->selectionModel(), &QItemSelectionModel::currentChanged, this,
            [this] { ComputerTreeChange(); });
    connect(ComputerPositionEdit, &QLineEdit::returnPressed, this,
            [this] { SetComputerFolder(ComputerPositionEdit->text()); });
    MainSplitter->setSizes({571, 629});

    ToolsPanel = new QWidget(this);
    ToolsPanel->setObjectName(QStringLiteral("ToolsPanel"));
    auto* tools = new QHBoxLayout(ToolsPanel);
    TFTModeBtn = ToolButton(ToolsPanel, "TFTModeBtn", QStringLiteral("TFT mode on"), tools);
    TFTModeBtn->setToolTip(QStringLiteral("Set fast transfer file mode"));
    ViewFileBtn = ToolButton(ToolsPanel, "ViewFileBtn", QStringLiteral("View/Open file"), tools);
    EditFileBtn = ToolButton(ToolsPanel, "EditFileBtn", QStringLiteral("Edit file"), tools);
    CopyFileBtn = ToolButton(ToolsPanel, "CopyFileBtn", QStringLiteral("Copy"), tools);
    MoveFileBtn = ToolButton(ToolsPanel, "MoveFileBtn", QStringLiteral("Move/Rename"), tools);
    CreateFolderBtn = ToolButton(ToolsPanel, "CreateFolderBtn", QStringLiteral("Create folder"), tools);
    DeleteFileBtn = ToolButton(ToolsPanel, "DeleteFileBtn", QStringLiteral("Delete"), tools);
    ExitBtn = ToolButton(ToolsPanel, "ExitBtn", QStringLiteral("Exit"), tools);
    tools->addStretch(1);
    outer->addWidget(ToolsPanel);

    // This signal comes only from a choice by the user, so setting the index in code sends no
    // listing request.
    connect(NavigatorDisksListCombo, &QComboBox::activated, this, [this] { NavigatorDisksListComboChange(); });
    connect(NavigatorRootDirBtn, &QToolButton::clicked, this, [this] { NavigatorRootDirBtnClick(); });
    connect(NavigatorUpDirBtn, &QToolButton::clicked, this, [this] { NavigatorUpDirBtnClick(); });
    connect(NavigatorList, &QTableWidget::cellDoubleClicked, this, [this] { NavigatorListDblClick(); });
    connect(TFTModeBtn, &QToolButton::clicked, this, [this] { TFTModeBtnClick(); });
    connect(ViewFileBtn, &QToolButton::clicked, this, [this] { ViewOrEditFile(false); });
    connect(EditFileBtn, &QToolButton::clicked, this, [this] { ViewOrEditFile(true); });
    connect(CopyFileBtn, &QToolButton::clicked, this, [this] { MassFilesOperation(0); });
    connect(MoveFileBtn, &QToolButton::clicked, this, [this] { MassFilesOperation(1); });
    connect(CreateFolderBtn, &QToolButton::clicked, this, [this] { CreateFolderBtnClick(); });
    connect(DeleteFileBtn, &QToolButton::clicked, this, [this] { MassFilesOperation(2); });
    connect(ExitBtn, &QToolButton::clicked, this, [this] { close(); });

    // All three timers repeat; their handlers test the elapsed ticks and stop them. An interval
    // only sets how finely a wait is measured.
    WaitForRespond.setInterval(200);
    WaitForModeChange.setInterval(1000);
    WaitForCommand.setInterval(500);
    connect(&WaitForRespond, &QTimer::timeout, this, [this] { WaitForRespondTimer(); });
    connect(&WaitForModeChange, &QTimer::timeout, this, [this] { WaitForModeChangeTimer(); });
    connect(&WaitForCommand, &QTimer::timeout, this, [this] { WaitForCommandTimer(); });

    // Registered last, when the widgets that the handler writes to exist.
    m_data.AddMessageHandler(TVorelMessageEvent(this, &TResourceCommanderForm::OnNavigatorMessage));
}

TResourceCommanderForm::~TResourceCommanderForm()
{
    // Needed for a window destroyed while it is still shown; the filter on the application is
    // otherwise removed on hiding.
    qApp->removeEventFilter(this);
    m_data.RemoveMessageHandler(TVorelMessageEvent(this, &TResourceCommanderForm::OnNavigatorMessage));
}

// ---- show and hide ----

void TResourceCommanderForm::showEvent(QShowEvent* event)
{
    QDialog::showEvent(event);
    const char* headers[4] = {"Name", "Size", "Date/Time", "Attributes"};
    if (NavigatorList->rowCount() < 1)
        NavigatorList->setRowCount(1);
    for (int c = 0; c < 4; ++c) {
        auto* item = new QTableWidgetItem(QString::fromLatin1(headers[c]));
        item->setFlags(Qt::ItemIsEnabled);
        QFont bold = item->font();
        bold.setBold(true);
        item->setFont(bold);
        NavigatorList->setItem(0, c, item);
    }
    fitColumns();
    if (!ComputerPositionEdit->text().isEmpty())
        SetComputerFolder(ComputerPositionEdit->text());
    // While shown, the window filters the events of the whole application, which lets the function
    // keys work whichever child has the focus. Hiding removes the filter again.
    qApp->installEventFilter(this);
    askMode(QByteArray());
    RequestDirectory(ListSendFlags);
}

void TResourceCommanderForm::hideEvent(QHideEvent* event)
{
    qApp->removeEventFilter(this);
    // Fast mode is left on closing, since it was meant for the transfers made here. The request is
    // quiet and nothing waits for its reply.
    if (m_bFastMode)
        sendMessage(MSG_SET_MODE, Le32(0), SEND_QUIET_FLAG);
    // With this timer stopped, a listing that still arrives is counted as answered but not drawn.
    WaitForRespond.stop();
    // The delete wait goes on: a command unanswered while the window is
    // closed must end as unanswered, or every later delete would queue behind it.
    QDialog::hideEvent(event);
}

// Wraps the body in a message and returns the send result unchanged: callers tell sent, queued and
// refused apart. The number is wanted only by a caller that may have to recognise its queued
// message later.
int TResourceCommanderForm::sendMessage(uint8_t type, const QByteArray& body, uint32_t flags, uint16_t* number)
{
    CVorelMessageOutcome message(type, body.constData(), size_t(body.size()));
    const int result = m_data.SendVorelMessage(message, 0, flags);
    if (number)
        *number = message.Number();
    return result;
}

// ---- listing ----

int TResourceCommanderForm::currentDisk() const
{
    return NavigatorDisksListCombo->currentIndex();
}

QString TResourceCommanderForm::CurrentFolderName() const
{
    // Uses the text in the edit field, which may not have been requested yet; navigatorPrefix uses
    // the folder stored at the last request.
    return NavigatorDisksListCombo->currentText() + NavigatorPositionEdit->text();
}

QString TResourceCommanderForm::DeviceFileName(const QString& name) const
{
    return navigatorPrefix() + name;
}

// The start of a full device name: "sd:" with folder "music/rock" gives "sd:music/rock/", and a
// disk's root gives just "sd:". It is built from the stored folder, so text typed but not yet
// requested does not redirect an operation on the rows shown.
QString TResourceCommanderForm::navigatorPrefix() const
{
    const int disk = currentDisk();
    const QString folder = disk >= 0 && disk < 3 ? m_asFolder[size_t(disk)] : QString();
    return NavigatorDisksListCombo->currentText() + folder + (folder.isEmpty() ? QString() : QStringLiteral("/"));
}

QString TResourceCommanderForm::pcPrefix() const
{
    QString folder = ComputerFolder();
    if (!folder.isEmpty() && !folder.endsWith(QLatin1Char('/')))
        folder += QLatin1Char('/');
    return folder;
}

int TResourceCommanderForm::RowKindAt(int row) const
{
    // The heading row and a row outside the table count as no entry, so callers can pass -1 or a
    // stale row number.
    if (row < 1 || row >= NavigatorList->rowCount())
        return ROW_NONE;
    const QTableWidgetItem* item = NavigatorList->item(row, 0);
    return item ? item->data(RowKindRole).toInt() : ROW_NONE;
}

// Starts reading the folder named in the edit field. The selection is dropped first because its
// row numbers would otherwise mark entries of the next folder. If replies given up earlier may
// still come, the request is held back and only its flags are kept; the table shows the reading
// note either way. False means that the request was refused.
bool TResourceCommanderForm::RequestDirectory(uint32_t sendFlags)
{
    m_Selected.SetSize(0, false);
    const int disk = currentDisk();
    if (disk >= 0 && disk < 3)
        m_asFolder[size_t(disk)] = NavigatorPositionEdit->text();
    if (LateRepliesAwaited()) {
        // Asked for once the late replies are in: some name no folder.
        m_bListHeld = true;
        m_nHeldListFlags = sendFlags;
        WaitForRespond.start();
    } else if (!SendListRequest(sendFlags)) {
        return false;
    }
    m_data.ClearDeviceTableRows(NavigatorList, 1);
    NavigatorList->setRowCount(2);
    ShowListingNote(QStringLiteral("Reading..."));
    m_data.StretchLastColumn(NavigatorList, 0);
    m_bReportErrors = (sendFlags & SEND_QUIET_FLAG) == 0;
    return true;
}

// Sends the listing request and opens its wait. It clears the late counter, so it may be called
// only when no late reply is expected any more. A refused request owes no reply and leaves
// m_nListsOwed as it was.
bool TResourceCommanderForm::SendListRequest(uint32_t sendFlags)
{
    m_bListHeld = false;
    m_nListsLate = 0;
    // The name goes out in code page 1251 with a closing zero byte.
    QByteArray body = kestrin::toCp1251(CurrentFolderName());
    body.append('\0');
    uint16_t number = 0;
    const int result = sendMessage(MSG_LIST, body, sendFlags, &number);
    if (result == SEND_REFUSED)
        return false;
    ++m_nListsOwed;
    if (result == SEND_SENT) {
        m_nQueuedListRequest = -1;
        m_nListTick = Tick();
        WaitForRespond.start();
    } else {
        // Its wait starts once it has left the waiting list.
        WaitForRespond.stop();
        // The number identifies this request in the later notice that it was sent or dropped; -1
        // means that none is queued.
        m_nQueuedListRequest = number;
    }
    return true;
}

bool TResourceCommanderForm::LateRepliesAwaited() const
{
    // The signed difference is positive while the deadline lies ahead, also when the tick counter
    // wraps in between.
    return m_nListsLate > 0 && int32_t(m_nLateUntil - Tick()) > 0;
}

void TResourceCommanderForm::ReleaseHeldListing()
{
    if (SendListRequest(m_nHeldListFlags))
        return;
    WaitForRespond.stop();
    ShowListingNote(QStringLiteral("Impossible to show Navigator resources"));
}

void TResourceCommanderForm::ShowListingNote(const QString& text)
{
    auto* item = new QTableWidgetItem(text);
    item->setFlags(Qt::ItemIsEnabled);
    // Marked as no entry, so a double click or a file operation on the note's row finds nothing to
    // act on.
    item->setData(RowKindRole, ROW_NONE);
    QFont italic = item->font();
    italic.setItalic(true);
    item->setFont(italic);
    item->setForeground(NavigatorList->palette().color(QPalette::Disabled, QPalette::Text));
    item->setToolTip(text);
    NavigatorList->setItem(1, 0, item);
}

QString TResourceCommanderForm::ListingNote() const
{
    const QTableWidgetItem* item = NavigatorList->rowCount() > 1 ? NavigatorList->item(1, 0) : nullptr;
    return item && item->data(RowKindRole).toInt() == ROW_NONE ? item->text() : QString();
}

void TResourceCommanderForm::WaitForRespondTimer()
{
    if (m_bListHeld) {
        if (LateRepliesAwaited())
            return;
        // The replies given up did not come: taken as lost.
        ReleaseHeldListing();
        return;
    }
    // No answer within 5000 ms gives the listing up. Its owed replies move to the late counter and
    // another 5000 ms is allowed for them. A folder asked for during that time is held and goes
    // out when the last late reply is in or the time has passed.
    if (uint32_t(Tick() - m_nListTick) < ListWaitMs)
        return;
    WaitForRespond.stop();
    // Its reply may yet come, and would be taken for the next listing's.
    m_nListsLate += m_nListsOwed;
    m_nListsOwed = 0;
    m_nLateUntil = Tick() + ListWaitMs;
    ShowListingNote(QStringLiteral("Impossible to show Navigator resources: no answer"));
    if (m_bReportErrors)
        Box(QStringLiteral("Impossible to show Navigator resources"), Attention, kestrin::MB_ICONWARNING);
}

// Returns true for any status but 0, even when the box is held back, so the caller still stops and
// shows its note.
bool TResourceCommanderForm::ReportNavigatorError(uint8_t status, const QString& prefix)
{
    if (status == 0)
        return false;
    if (m_bReportErrors)
        Box(prefix + FileTransferErrorText(status), Attention, kestrin::MB_ICONWARNING);
    return true;
}

void TResourceCommanderForm::OnNavigatorMessage(CVorelMessage* message)
{
    kestrin::GuardHandler(message, [&] { handleMessage(message); });
}

// Sorts incoming messages in two stages. Session and queue events are handled first, since the
// session filter below must not drop them; then the replies of the current session are matched to
// what is waiting. An empty reply body is ignored in every case, because its first byte is read as
// the status or mode.
void TResourceCommanderForm::handleMessage(CVorelMessage* message)
{
    const QByteArray& d = message->Data();
    switch (message->Type()) {
    case EV_NAVIGATOR_SESSION_ENDED:
        OnSessionEnded();
        return;
    case EV_WAITING_SENT:
    case EV_WAITING_DROPPED:
        // The low 16 bits of the first dword carry the number of the queued message. Notices about
        // other messages, or with no listing queued, are passed over.
        if (d.size() < 4 || m_nQueuedListRequest < 0
            || (message->FirstDword() & 0xFFFFu) != uint32_t(m_nQueuedListRequest))
            return;
        m_nQueuedListRequest = -1;
        if (message->Type() == EV_WAITING_SENT) {
            // The 5000 ms count from the moment the request really leaves, not from when it was
            // queued.
            m_nListTick = Tick();
            WaitForRespond.start();
        } else {
            // A dropped request will never be answered, so it is no longer owed.
            m_nListsOwed = std::max(0, m_nListsOwed - 1);
            WaitForRespond.stop();
            ShowListingNote(QStringLiteral("Impossible to show Navigator resources: request dropped"));
            if (m_bReportErrors)
                Box(QStringLiteral("Impossible to show Navigator resources"), Attention, kestrin::MB_ICONWARNING);
        }
        return;
    default:
        break;
    }
    if (message->BenchFlag())
        return;
    // What the navigator of an ended session says is not about the one on the line.
    if (message->Session() != 0 && !m_data.IsCurrentSession(message->Session()))
        return;
    switch (message->Type()) {
    case MSG_LIST: {
        if (d.isEmpty())
            return;
        if (m_nListsLate > 0) {
            // The navigator answers in order: a listing given up before.
            if (--m_nListsLate == 0 && m_bListHeld)
                ReleaseHeldListing();
            return;
        }
        // True when this answers the newest request. showListing needs it for a reply that does
        // not name its folder, which can be trusted to be the one on show only if nothing later is
        // due.
        const bool last = m_nListsOwed <= 1;
        m_nListsOwed = std::max(0, m_nListsOwed - 1);
        // A stopped timer means that the wait is over or the window was closed; the reply is then
        // only counted.
        if (WaitForRespond.isActive())
            showListing(d, last);
        return;
    }
    case MSG_DELETE:
        // Only the one outstanding command's reply counts: a late one after
        // the time-out must not take up names the user was told failed.
        if (d.isEmpty())
            return;
        // Replies to commands already reported as failed come first and are counted off here,
        // before the one now awaited.
        if (m_nDeletesLate > 0) {
            --m_nDeletesLate;
            return;
        }
        if (!m_bDeleteAwaited)
            return;
        m_bDeleteAwaited = false;
        WaitForCommand.stop();
        if (uint8_t(d[0]) != 0) {
            // The rest of the queue is dropped: the user is told which
            // names stay, whether or not listings report their errors.
            QStringList left = m_sDeleteQueue.split(QLatin1Char('\n'), Qt::SkipEmptyParts);
            left.prepend(m_sDeleteName);
            m_sDeleteQueue.clear();
            m_data.SetOperationState(OP_SEND_DATA_FILE, OP_ACTION_FAILED);
            Box(QStringLiteral("Impossible to delete file in Navigator :") + FileTransferErrorText(uint8_t(d[0]))
                    + QStringLiteral("\nNot deleted: ") + left.join(QStringLiteral(", ")),
                Attention, kestrin::MB_ICONWARNING);
            return;
        }
        // Each good reply sends the next name. Only after the last one is the operation marked
        // done and the folder read again.
        if (m_sDeleteQueue.isEmpty()) {
            m_data.SetOperationState(OP_SEND_DATA_FILE, OP_ACTION_DONE);
            RequestDirectory(ListSendFlags);
        } else {
            SendNextDeleteCommand();
        }
        return;
    case MSG_GET_MODE:
        if (d.isEmpty())
            return;
        // Mode requests sent before the probe are answered before it. With one outstanding, the
        // first reply lowers the count to 0 and the second is the probe's own.
        if (m_bDeleteProbe && m_nModeRepliesBeforeProbe > 0) {
            --m_nModeRepliesBeforeProbe;
        } else if (m_bDeleteProbe) {
            // Behind the owed delete reply: it has come, or will not.
            m_bDeleteProbe = false;
            m_nDeletesLate = 0;
            WaitForCommand.stop();
            SendNextDeleteCommand();
        }
        // Keeps one tick for each mode request still unanswered; the oldest is answered first.
        if (!m_modeAsks.empty())
            m_modeAsks.pop_front();
        m_bFastMode = uint8_t(d[0]) == 2;
        setModeButton();
        return;
    case MSG_SET_MODE:
        if (d.isEmpty())
            return;
        m_bFastMode = uint8_t(d[0]) == 2;
        setModeButton();
        return;
    case MSG_STATUS:
        // A body of six bytes or more carries the mode in its second byte. A shorter one that
        // starts with 1 leads to a request for the mode.
        if (d.size() >= 6) {
            m_bFastMode = uint8_t(d[1]) == 2;
            setModeButton();
        } else if (!d.isEmpty() && uint8_t(d[0]) == 1) {
            askMode(QByteArray(4, '\0'));
        }
        return;
    default:
        return;
    }
}

// Drops all that was tied to the device that left: owed replies, the table, the selection and the
// delete queue. The counters go first, because the listing requested at the end must not be held
// back or matched against old replies.
void TResourceCommanderForm::OnSessionEnded()
{
    // The navigator now on the line owes no reply of the one before.
    m_nDeletesLate = 0;
    m_bDeleteProbe = false;
    m_modeAsks.clear();
    m_nListsOwed = 0;
    m_nListsLate = 0;
    m_bListHeld = false;
    m_nQueuedListRequest = -1;
    WaitForRespond.stop();
    // The rows, their selection and the row clicked named the ended navigator's files.
    m_Selected.SetSize(0, false);
    m_nMouseRow = m_nMouseCol = 0;
    m_data.ClearDeviceTableRows(NavigatorList, 1);
    NavigatorList->setRowCount(2);
    ShowListingNote(QStringLiteral("Not read from the Navigator now on the line"));
    m_data.StretchLastColumn(NavigatorList, 0);
    m_bFastMode = false;
    setModeButton();
    if (m_bDeleteAwaited || !m_sDeleteQueue.isEmpty()) {
        // The names are the ended navigator's: none goes to the next one.
        QStringList left = m_sDeleteQueue.split(QLatin1Char('\n'), Qt::SkipEmptyParts);
        QString text = QStringLiteral("The Navigator on the line changed: the deletion stopped.");
        if (m_bDeleteAwaited)
            text += QStringLiteral("\nNot known whether deleted: ") + m_sDeleteName;
        if (!left.isEmpty())
            text += QStringLiteral("\nNot deleted: ") + left.join(QStringLiteral(", "));
        m_bDeleteAwaited = false;
        WaitForCommand.stop();
        m_sDeleteQueue.clear();
        m_data.SetOperationState(OP_SEND_DATA_FILE, OP_ACTION_FAILED);
        // The box opens after this handler has returned, so its event loop does not hold up the
        // new listing. The text is copied into the call, as the queue it was built from is already
        // empty.
        QMetaObject::invokeMethod(
            this, [text] { Box(text, Attention, kestrin::MB_ICONWARNING); }, Qt::QueuedConnection);
    }
    // Read again from the navigator on the line; the mode follows its status messages.
    if (isVisible())
        RequestDirectory(ListSendFlags);
}

// Checks that the reply belongs to the folder on show and rebuilds the table from it. A reply for
// another folder returns before the timer is stopped, so the wait for the right one goes on.
void TResourceCommanderForm::showListing(const QByteArray& reply, bool last)
{
    const DirectoryListing listing = ParseDirectoryReply(reply, CurrentFolderName());
    // A late listing of a folder left before: the wait is for the one on show.
    if (listing.otherFolder || (!listing.namesFolder && !last))
        return;
    WaitForRespond.stop();
    if (ReportNavigatorError(uint8_t(reply[0]), QStringLiteral("Navigator not get resource list: "))) {
        ShowListingNote(QStringLiteral("Navigator not get resource list: ") + FileTransferErrorText(uint8_t(reply[0])));
        return;
    }
    m_data.ClearDeviceTableRows(NavigatorList, 1);
    int row = 1;
    const auto put = [&](int kind, const QString& name, const QString& size, const QString& when,
                         const QString& attributes) {
        // The table grows with each entry instead of being sized first, as volume entries are
        // skipped and the final count is not known. The kind is stored in the first column only,
        // where RowKindAt reads it.
        if (NavigatorList->rowCount() <= row)
            NavigatorList->setRowCount(row + 1);
        const QString texts[4] = {name, size, when, attributes};
        for (int c = 0; c < 4; ++c) {
            auto* item = new QTableWidgetItem(texts[c]);
            item->setFlags(Qt::ItemIsEnabled | Qt::ItemIsSelectable);
            if (c == 0)
                item->setData(RowKindRole, kind);
            NavigatorList->setItem(row, c, item);
        }
        ++row;
    };
    if (!NavigatorPositionEdit->text().isEmpty())
        put(ROW_PARENT, QStringLiteral("[..]"), QStringLiteral("<DIR>"), QString(), QString());
    // Two passes over the same entries put the folders before the files and keep the device's
    // order within each group.
    for (bool folders : {true, false}) {
        for (const DEVICE_DIR_ENTRY& e : listing.entries) {
            if (e.attributes & DEVICE_ATTR_VOLUME)
                continue;
            const bool folder = (e.attributes & DEVICE_ATTR_FOLDER) != 0;
            if (folder != folders)
                continue;
            // Folder names are shown in brackets. The code that reads a name back from a row
            // strips the first and last character, so the two must match.
            put(folder ? ROW_FOLDER : ROW_FILE, folder ? QStringLiteral("[%1]").arg(e.name) : e.name,
                folder ? QStringLiteral("<DIR>") : QString::number(e.size), DeviceDateTimeText(e.date, e.time),
                DeviceAttributesText(e.attributes));
        }
    }
    if (NavigatorList->rowCount() < 2)
        NavigatorList->setRowCount(2);
    // Only an empty root reaches this, since a subfolder has at least its parent row.
    if (row == 1)
        ShowListingNote(QStringLiteral("The folder is empty"));
    fitColumns();
}

void TResourceCommanderForm::fitColumns()
{
    // Size, date and attributes as wide as their texts; the name takes the rest.
    for (int c = 1; c < NavigatorList->columnCount(); ++c)
        NavigatorList->resizeColumnToContents(c);
    m_data.StretchLastColumn(NavigatorList, 0);
}

// ---- navigation ----

void TResourceCommanderForm::NavigatorDisksListComboChange()
{
    const int disk = currentDisk();
    // Each disk keeps its own folder, so changing disks returns to where that one was left.
    if (disk >= 0 && disk < 3)
        NavigatorPositionEdit->setText(m_asFolder[size_t(disk)]);
    RequestDirectory(ListSendFlags);
}

void TResourceCommanderForm::NavigatorRootDirBtnClick()
{
    NavigatorPositionEdit->clear();
    RequestDirectory(ListSendFlags);
}

void TResourceCommanderForm::NavigatorUpDirBtnClick()
{
    const int disk = currentDisk();
    if (disk < 0 || disk > 2)
        return;
    QString& folder = m_asFolder[size_t(disk)];
    // "music/rock" becomes "music", and "music", which has no slash, becomes the root. At the root
    // the same folder is simply read again.
    const qsizetype slash = folder.lastIndexOf(QLatin1Char('/'));
    folder = slash <= 0 ? QString() : folder.left(slash);
    NavigatorPositionEdit->setText(folder);
    RequestDirectory(ListSendFlags);
}

void TResourceCommanderForm::NavigatorListDblClick()
{
    const int disk = currentDisk();
    // The row is the one stored by the mouse press before the double click; 0 is the heading and
    // -1 lies below the last row.
    if (m_nMouseRow <= 0 || disk < 0 || disk > 2)
        return;
    const int kind = RowKindAt(m_nMouseRow);
    if (kind == ROW_FOLDER) {
        QString name = NavigatorList->item(m_nMouseRow, 0)->text();
        // "[rock]" has six characters; four from position 1 give "rock".
        name = name.mid(1, name.size() - 2);
        QString& folder = m_asFolder[size_t(disk)];
        if (!folder.isEmpty())
            folder += QLatin1Char('/');
        folder += name;
        NavigatorPositionEdit->setText(folder);
        RequestDirectory(ListSendFlags);
    } else if (kind == ROW_PARENT) {
        NavigatorUpDirBtnClick();
    }
}

// ---- row selection ----

void TResourceCommanderForm::ClampGridSelection(int x, int y)
{
    // Outside the cells both lookups give -1, which is stored as it is. Users of the row therefore
    // test for less than 1.
    const int col = NavigatorList->columnAt(x);
    const int row = NavigatorList->rowAt(y);
    m_nMouseCol = col;
    m_nMouseRow = row;
}

void TResourceCommanderForm::NavigatorListMouseDown(Qt::MouseButton button, int x, int y)
{
    ClampGridSelection(x, y);
    if (m_nMouseRow > 0 && button == Qt::RightButton) {
        // The first row decides for the whole drag: starting on an unselected row selects every
        // row passed, starting on a selected one clears them. The move handler is called at once,
        // so that a click without movement also counts.
        m_nDragMode = m_Selected.GetBit(m_nMouseRow) ? 2 : 1;
        NavigatorListMouseMove(x, y);
    }
}

void TResourceCommanderForm::NavigatorListMouseMove(int x, int y)
{
    if (m_nDragMode == 0)
        return;
    ClampGridSelection(x, y);
    if (m_nMouseRow <= 0)
        return;
    const bool select = m_nDragMode == 1;
    // Most moves stay within a row; returning here spares the repaint.
    if (m_Selected.GetBit(m_nMouseRow) == select)
        return;
    m_Selected.SetBit(m_nMouseRow, select);
    NavigatorList->setCurrentCell(m_nMouseRow, qMax(m_nMouseCol, 0));
    NavigatorList->viewport()->update();
}

void TResourceCommanderForm::NavigatorListMouseUp(int x, int y)
{
    ClampGridSelection(x, y);
    m_nDragMode = 0;
}

void TResourceCommanderForm::NavigatorListExit()
{
    // The button may be released where the table does not see it, so leaving the table or losing
    // the focus ends the drag.
    m_nDragMode = 0;
}

void TResourceCommanderForm::NavigatorPanelResize()
{
    m_data.StretchLastColumn(NavigatorList, 0);
}

// Watches the application's events while the window is shown. It notes which panel was used last,
// feeds the row selection from mouse events and passes key presses to the shortcuts.
bool TResourceCommanderForm::eventFilter(QObject* watched, QEvent* event)
{
    if (event->type() == QEvent::FocusIn || event->type() == QEvent::MouseButtonPress) {
        if (watched == NavigatorList || watched == NavigatorList->viewport() || watched == NavigatorDisksListCombo
            || watched == NavigatorPositionEdit)
            m_navigatorSide = true;
        else if (watched == ComputerList || watched == ComputerList->viewport() || watched == ComputerTree
                 || watched == ComputerTree->viewport() || watched == ComputerPositionEdit)
            m_navigatorSide = false;
    }
    if (watched == NavigatorList->viewport()) {
        switch (event->type()) {
        case QEvent::MouseButtonPress: {
            auto* m = static_cast<QMouseEvent*>(event);
            // Events pass the application's filter first and the widget's own filter next, both
            // being this object. A right press has to end in the first pass: in a second one the
            // row just selected would look selected from the start, and the drag would clear it
            // again.
            NavigatorListMouseDown(m->button(), m->position().toPoint().x(), m->position().toPoint().y());
            // The right button only selects: the grid's current cell moves with the drag.
            if (m->button() == Qt::RightButton)
                return true;
            break;
        }
        case QEvent::MouseMove: {
            auto* m = static_cast<QMouseEvent*>(event);
            NavigatorListMouseMove(m->position().toPoint().x(), m->position().toPoint().y());
            break;
        }
        case QEvent::MouseButtonRelease: {
            auto* m = static_cast<QMouseEvent*>(event);
            NavigatorListMouseUp(m->position().toPoint().x(), m->position().toPoint().y());
            break;
        }
        default:
            break;
        }
    } else if (watched == NavigatorList) {
        if (event->type() == QEvent::FocusOut || event->type() == QEvent::Leave)
            NavigatorListExit();
    } else if (watched == NavigatorPanel) {
        if (event->type() == QEvent::Resize)
            NavigatorPanelResize();
    }
    // Only keys meant for this window or its children count. A dialog or message box opened above
    // it has another window, so F8 pressed there deletes nothing.
    if (event->type() == QEvent::KeyPress && isVisible() && (watched == this || (watched->isWidgetType()
                                                                               && static_cast<QWidget*>(watched)->window() == this))) {
        auto* k = static_cast<QKeyEvent*>(event);
        if (AppEventsShortCut(k->key(), k->modifiers()))
            return true;
    }
    return QDialog::eventFilter(watched, event);
}

bool TResourceCommanderForm::AppEventsShortCut(int key, Qt::KeyboardModifiers modifiers)
{
    // A function key with Alt, Shift or Ctrl is left to others, so Alt+F4 does not open a file.
    if (!isVisible() || (modifiers & (Qt::AltModifier | Qt::ShiftModifier | Qt::ControlModifier)))
        return false;
    switch (key) {
    case Qt::Key_F2: TFTModeBtnClick(); return true;
    case Qt::Key_F3: ViewOrEditFile(false); return true;
    case Qt::Key_F4: ViewOrEditFile(true); return true;
    case Qt::Key_F5: MassFilesOperation(0); return true;
    case Qt::Key_F6: MassFilesOperation(1); return true;
    case Qt::Key_F7: CreateFolderBtnClick(); return true;
    case Qt::Key_F8: MassFilesOperation(2); return true;
    default: return false;
    }
}

// ---- transfer mode ----

void TResourceCommanderForm::TFTModeBtnClick()
{
    // Value 2 asks for fast mode and 0 for normal mode. The button stays disabled until a mode
    // message comes or 7000 ms pass, which prevents a second request based on the old mode;
    // m_bFastMode itself changes only with a message from the device.
    if (sendMessage(MSG_SET_MODE, Le32(m_bFastMode ? 0 : 2), 0) != SEND_SENT)
        return;
    TFTModeBtn->setEnabled(false);
    m_nModeTick = Tick();
    WaitForModeChange.start();
}

void TResourceCommanderForm::WaitForModeChangeTimer()
{
    if (uint32_t(Tick() - m_nModeTick) < ModeWaitMs)
        return;
    WaitForModeChange.stop();
    // Without an answer the caption stays, as the mode is taken to be the one last reported.
    TFTModeBtn->setEnabled(true);
}

void TResourceCommanderForm::setModeButton()
{
    // Any report of the mode ends the wait, whether it answers the button's request or came by
    // itself.
    WaitForModeChange.stop();
    TFTModeBtn->setText(m_bFastMode ? QStringLiteral("TFT mode off") : QStringLiteral("TFT mode on"));
    TFTModeBtn->setToolTip(m_bFastMode ? QStringLiteral("Set normal mode") : QStringLiteral("Set fast transfer file mode"));
    TFTModeBtn->setEnabled(true);
}

void TResourceCommanderForm::CreateFolderBtnClick()
{
    Box(QStringLiteral("Operation not releazed now"), QStringLiteral("Next time..."), kestrin::MB_ICONINFORMATION);
}

// ---- the PC side ----

bool TResourceCommanderForm::IsNavigatorSideActive() const
{
    // The keyboard focus decides first. The remembered side covers the case where the focus is
    // elsewhere, for instance while another window is active.
    const QWidget* focus = QApplication::focusWidget();
    if (focus == NavigatorList || focus == NavigatorDisksListCombo || focus == NavigatorPositionEdit)
        return true;
    if (focus == ComputerList || focus == ComputerTree || focus == ComputerPositionEdit)
        return false;
    // No focus inside (an inactive window): the side the mouse worked on last.
    return m_navigatorSide;
}

void TResourceCommanderForm::ComputerTreeChange()
{
    const QString path = ComputerFolder();
    ComputerPositionEdit->setText(path);
    refreshPcList();
}

void TResourceCommanderForm::ComputerListDblClick(const QModelIndex& index)
{
    // Only folders react here; a file is opened through the view and edit commands.
    if (index.isValid() && m_listModel->isDir(index))
        SetComputerFolder(m_listModel->filePath(index));
}

void TResourceCommanderForm::refreshPcList()
{
    const QString path = ComputerFolder();
    if (path.isEmpty())
        return;
    const QModelIndex root = m_listModel->setRootPath(path);
    // A selection was made among the items of the folder shown before.
    if (root != ComputerList->rootIndex())
        ComputerList->selectionModel()->clear();
    ComputerList->setRootIndex(root);
}

void TResourceCommanderForm::SetComputerFolder(const QString& path)
{
    // An unknown path leaves the folder as it was. The tree signals a change only if the index
    // differs, so ComputerTreeChange is also called directly: the edit field then shows the
    // folder's proper path even when the user typed the present one in another form.
    const QModelIndex index = m_treeModel->index(QDir::cleanPath(path));
    if (!index.isValid())
        return;
    ComputerTree->setCurrentIndex(index);
    ComputerTree->scrollTo(index);
    ComputerTreeChange();
}

QString TResourceCommanderForm::ComputerFolder() const
{
    const QModelIndex index = ComputerTree->currentIndex();
    return index.isValid() ? m_treeModel->filePath(index) : QString();
}

// Returns the selected items of the folder on show, each once. The order matters because callers
// use the first path alone: it is the one opened by view and edit, and the one named in a single
// copy.
QStringList TResourceCommanderForm::selectedPcPaths() const
{
    QStringList paths;
    const QModelIndex current = ComputerList->currentIndex();
    QModelIndexList rows = ComputerList->selectionModel()->selectedRows(0);
    // Only what the list shows: the folder on show holds the items taken.
    const QModelIndex root = ComputerList->rootIndex();
    rows.erase(std::remove_if(rows.begin(), rows.end(), [&](const QModelIndex& i) { return i.parent() != root; }),
               rows.end());
    std::sort(rows.begin(), rows.end(), [](const QModelIndex& a, const QModelIndex& b) { return a.row() < b.row(); });
    // The item with the focus first, then the others in list order after it.
    if (current.isValid() && current.parent() == root
        && ComputerList->selectionModel()->isSelected(current.siblingAtColumn(0)))
        paths << m_listModel->filePath(current.siblingAtColumn(0));
    for (const QModelIndex& i : rows) {
        const QString path = m_listModel->filePath(i);
        if (!paths.contains(path))
            paths << path;
    }
    return paths;
}

// Acts on the panel in use and on one file only; folders are ignored. On the PC side the first
// selected path is opened, by openPcFile if one is set and by the desktop otherwise. On the device
// side nothing happens unless openNavigatorFile is set, which also receives the edit choice.
void TResourceCommanderForm::ViewOrEditFile(bool edit)
{
    const int disk = currentDisk();
    if (disk < 0 || disk > 2)
        return;
    if (!IsNavigatorSideActive()) {
        const QStringList paths = selectedPcPaths();
        if (paths.isEmpty())
            return;
        const QFileInfo info(paths.first());
        if (!info.isFile())
            return;
        // There is no separate edit verb on the desktop: both open the file.
        const bool opened = openPcFile ? openPcFile(info.absoluteFilePath())
                                       : QDesktopServices::openUrl(QUrl::fromLocalFile(info.absoluteFilePath()));
        // The file is there (checked above): what is missing is a program for it.
        if (!opened)
            kestrin::ReportSystemError(kestrin::ERROR_NO_ASSOCIATION);
        return;
    }
    // The row last pressed comes first; the table's current row stands in when there is none, as
    // after use of the keyboard alone.
    int row = m_nMouseRow;
    if (row < 1)
        row = NavigatorList->currentRow();
    if (row < 1 || RowKindAt(row) != ROW_FILE)
        return;
    const QString device = DeviceFileName(NavigatorList->item(row, 0)->text());
    if (openNavigatorFile)
        openNavigatorFile(device, edit);
}

bool TResourceCommanderForm::checkPcName(const QString& name) const
{
    // The name comes from the device and is about to be joined to a PC folder, so one that is
    // refused ends the whole operation instead of being skipped.
    if (IsSafeDeviceName(name))
        return true;
    Box(QStringLiteral("The navigator's name '%1' cannot be used for a PC file").arg(name), Attention,
        kestrin::MB_ICONERROR);
    return false;
}

int TResourceCommanderForm::defaultProgressWindow(const kestrin::CBoxBond& transfer)
{
    // The window's modal result is the operation's result, where 1 means completed. The transfer
    // bond matters only without a window.
    if (m_progressWindow)
        return kestrin::ExecBound(*m_progressWindow);
    // Without the progress window: wait for the transfer's end.
    return WaitForFileSendEnd(transfer, m_lastProgress);
}

// ---- operations ----

bool TResourceCommanderForm::distinctNavigatorNames(const QString& deviceList, const QString& pcList) const
{
    // The navigator's disks ignore case: two sources meeting in one name
    // would leave one file there, and a move would delete both.
    const QStringList devices = deviceList.split(QLatin1Char('\n'), Qt::SkipEmptyParts);
    const QStringList pcs = pcList.split(QLatin1Char('\n'), Qt::SkipEmptyParts);
    QHash<QString, qsizetype> seen;
    for (qsizetype i = 0; i < devices.size(); ++i) {
        // Names are compared in lower case: "sd:A.txt" and "sd:a.txt" are one target. The stored
        // index leads back to the PC path at the same place, as both lists run in step.
        const QString key = devices[i].toLower();
        const auto at = seen.constFind(key);
        if (at == seen.cend()) {
            seen.insert(key, i);
            continue;
        }
        Box(QStringLiteral("Files '%1' and '%2' go to one Navigator file. Operation impossible!")
                .arg(pcs.value(at.value()), pcs.value(i)),
            Attention, kestrin::MB_ICONERROR);
        return false;
    }
    return true;
}

// Carries out copy (0), move (1) or delete (2) for the panel in use. It collects the source names
// and the offered targets, then asks: a delete needs only a confirmation, the others a target
// name. The target is checked and both lists are rebuilt for it, the transfer runs under the
// progress window, and a completed move finally deletes its sources. Every dialog on the way lets
// events run, so the session and other transfers are checked again after it.
void TResourceCommanderForm::MassFilesOperation(int operation)
{
    const int disk = currentDisk();
    if (disk < 0 || disk > 2 || operation < 0 || operation > 2)
        return;
    const bool fromNavigator = IsNavigatorSideActive();
    // The names below are of the navigator listed in this session, or go to
    // it: once it has ended (under a box or dialog), an answer acts on
    // nothing. A delete on the PC asks about the PC's files alone.
    const kestrin::CBoxBond bond = fromNavigator || operation != 2 ? kestrin::CBoxBond(&m_data.Session())
                                                                    : kestrin::CBoxBond();
    const auto sessionEnded = [&] { return bond.IsBroken(); };
    // Disk 0 is the inner memory, whose files are never deleted here. A move is therefore offered
    // as a copy and a delete is refused.
    if (fromNavigator && disk == 0) {
        if (operation == 1) {
            if (Box(QStringLiteral("This operation not allowed for inner Navigator memory. Copy file(s)?"), Attention,
                    0x24, bond) != kestrin::IDYES)
                return;
            operation = 0;
        } else if (operation == 2) {
            Box(QStringLiteral("This operation not allowed for inner Navigator memory"), Attention, 0x30);
            return;
        }
    }
    static const char* const verbs[3] = {"Copy ", "Move ", "Delete "};
    QString question = QString::fromLatin1(verbs[operation]);
    const QString navPrefix = navigatorPrefix();
    const QString pc = pcPrefix();
    // The two lists are matched line by line: entry n of one belongs to entry n of the other. Line
    // feeds separate the names.
    QString deviceList, pcList, subject, offered;
    // The single copy's PC file did not exist before: a failed copy removes it.
    bool createdTarget = false;
    const auto removeCreatedTarget = [&] {
        if (createdTarget)
            QFile::remove(pcList);
    };
    int count = 0;
    bool single = false;
    // Rows selected on the navigator side, in order; false when the walk must end.
    const auto walkSelected = [&](const QString& pcFolder, bool filesOnly, QString* devices, QString* pcs) {
        for (int row = 1; row < NavigatorList->rowCount(); ++row) {
            if (!m_Selected.GetBit(row))
                continue;
            const int kind = RowKindAt(row);
            QString name = NavigatorList->item(row, 0) ? NavigatorList->item(row, 0)->text() : QString();
            if (kind == ROW_FOLDER) {
                if (filesOnly || operation != 2)
                    continue;
                name = name.mid(1, name.size() - 2);
            } else if (kind != ROW_FILE) {
                return false;
            }
            if (operation != 2 && !checkPcName(name))
                return false;
            *devices += navPrefix + name + QLatin1Char('\n');
            *pcs += pcFolder + name + QLatin1Char('\n');
            ++count;
        }
        return true;
    };
    bool anySelected = false;
    for (int row = 1; row < NavigatorList->rowCount() && !anySelected; ++row)
        anySelected = m_Selected.GetBit(row);
    if (fromNavigator && anySelected) {
        if (!walkSelected(pc, false, &deviceList, &pcList))
            return;
        // Reached when only folders were selected for a copy or move.
        if (count == 0) {
            Box(QStringLiteral("No files found for operation"), QStringLiteral("Impossible!"), 0x30);
            return;
        }
        subject = QStringLiteral("%1 files or|and folders").arg(count);
        offered = pc;
    } else if (fromNavigator) {
        if (m_nMouseRow < 1)
            m_nMouseRow = NavigatorList->currentRow();
        if (m_nMouseRow < 1)
            return;
        const int kind = RowKindAt(m_nMouseRow);
        QString name = NavigatorList->item(m_nMouseRow, 0) ? NavigatorList->item(m_nMouseRow, 0)->text() : QString();
        if (kind == ROW_FOLDER) {
            name = name.mid(1, name.size() - 2);
            subject = QStringLiteral("folder '");
        } else if (kind == ROW_FILE) {
            subject = QStringLiteral("file '");
        } else {
            return;
        }
        if (operation != 2 && !checkPcName(name))
            return;
        deviceList = navPrefix + name;
        subject += deviceList;
        // For a single entry the whole target path is offered, so the user can rename it; for
        // several only the folder is.
        pcList = pc + name;
        offered = pcList;
        single = true;
    } else {
        const QStringList paths = selectedPcPaths();
        if (paths.isEmpty() || !QFileInfo::exists(paths.first()))
            return;
        // The lists below are split at line feeds: such a name would act on another file.
        for (const QString& path : paths)
            if (path.contains(QLatin1Char('\n'))) {
                Box(QStringLiteral("The name of '%1' holds a line break. Operation impossible!").arg(path), Attention,
                    kestrin::MB_ICONERROR);
                return;
            }
        // The device name is the current device folder plus the last part of the PC path:
        // "/home/u/a.txt" with "sd:music/" gives "sd:music/a.txt".
        pcList = paths.first();
        deviceList = navPrefix + QFileInfo(paths.first()).fileName();
        if (paths.size() > 1) {
            subject = QStringLiteral("%1 files or|and folders").arg(paths.size());
            for (qsizetype i = 1; i < paths.size(); ++i) {
                pcList += QLatin1Char('\n') + paths[i];
                deviceList += QLatin1Char('\n') + navPrefix + QFileInfo(paths[i]).fileName();
            }
            offered = navPrefix;
        } else {
            subject = QFileInfo(paths.first()).isDir() ? QStringLiteral("folder '") : QStringLiteral("file '");
            subject += paths.first();
            offered = deviceList;
            single = true;
        }
        count = int(paths.size());
    }
    if (single)
        subject += QLatin1Char('\'');
    if (operation == 2) {
        // A delete goes no further than this box and never asks for a target name.
        if (Box(question + subject + QLatin1Char('?'), Attention, 1, bond) == kestrin::IDOK)
            DeleteSources(deviceList, pcList, fromNavigator);
        return;
    }
    question += subject + QStringLiteral(" to:");
    m_fileNameForm.OldNameValue->setText(question);
    m_fileNameForm.NameEdit->setText(offered);
    // Result 1 is Ok. A session that ended under the dialog makes the listed names void, so even
    // an accepted answer is dropped.
    const int answer = runFileNameDialog ? runFileNameDialog(m_fileNameForm) : kestrin::ExecBound(m_fileNameForm, bond);
    if (answer != 1 || sessionEnded())
        return;
    // The transfer record is another's while it runs (the tree fetched after a start, say).
    const auto otherTransferRuns = [&] {
        if (!m_data.IsFileSendActive())
            return false;
        Box(QStringLiteral("The files were not %1: another file transfer is running. Try again when that one has ended.")
                .arg(operation == 1 ? QStringLiteral("moved") : QStringLiteral("copied")),
            QStringLiteral("Operation forbidden!"), kestrin::MB_ICONERROR);
        return true;
    };
    // Tested before the target is worked out, and once more after the overwrite question, during
    // which another transfer may have started.
    if (otherTransferRuns())
        return;
    QString target = m_fileNameForm.NameEdit->text();
    // A copy or move from the navigator goes to the PC: a navigator name
    // there would make a PC file of that name and, for a move, delete the source.
    if (fromNavigator && NamesNavigatorDisk(target)) {
        Box(QStringLiteral("'%1' is a Navigator name: files from the Navigator go to the PC. Operation impossible!")
                .arg(target),
            Attention, kestrin::MB_ICONERROR);
        return;
    }
    // A bare name is one in the PC folder on show, not in the program's working folder.
    if (fromNavigator && !target.isEmpty() && QDir::isRelativePath(target)) {
        if (ComputerFolder().isEmpty()) {
            Box(QStringLiteral("Destination path '%1' is not a full path. Operation impossible!").arg(target), Attention,
                kestrin::MB_ICONERROR);
            return;
        }
        target = QDir(ComputerFolder()).filePath(target);
    }
    // A single entry takes the target as a full file name. Whether the file existed is noted
    // before it is opened, because afterwards it always exists.
    if (fromNavigator && single) {
        pcList = target;
        createdTarget = !QFileInfo::exists(pcList);
        if (!createdTarget
            && (Box(QStringLiteral("File '%1' already exists. Overwrite?").arg(pcList), Attention, 0x24, bond)
                    != kestrin::IDYES
                || otherTransferRuns()))
            return;
        // Created before the transfer and not truncated: an old file outlives a failed copy.
        const int fd = ::open(QFile::encodeName(pcList).constData(), O_RDWR | O_CREAT | O_CLOEXEC, 0644);
        if (fd < 0) {
            // Read at once, since later calls may change errno.
            const uint32_t code = kestrin::ErrorFromErrno(errno);
            QString text = QStringLiteral("Impossible to create/overwrite file '%1'").arg(pcList);
            if (code != 0) {
                QString system;
                kestrin::GetSystemErrorText(&system, code);
                text += QLatin1Char('\n') + system;
            }
            Box(text, Attention, kestrin::MB_ICONERROR);
            return;
        }
        ::close(fd);
    } else if (fromNavigator) {
        QString folder = target;
        if (folder.isEmpty()) {
            Box(QStringLiteral("Destination path is empty. Operation impossible!"), Attention, kestrin::MB_ICONERROR);
            return;
        }
        if (!folder.endsWith(QLatin1Char('/')))
            folder += QLatin1Char('/');
        QString devices;
        pcList.clear();
        // The rows are walked again with the folder now chosen, which renews the PC paths. The
        // device list from the first walk stays valid, as it does not depend on the target.
        count = 0;
        if (!walkSelected(folder, true, &devices, &pcList))
            return;
    } else if (count > 1) {
        QString folder = target;
        if (folder.isEmpty()) {
            Box(QStringLiteral("Destination path is empty. Operation impossible!"), Attention, kestrin::MB_ICONERROR);
            return;
        }
        // A target that ends in a colon is a disk's root and takes no slash: "sd:" gives
        // "sd:a.txt", while "sd:music" gives "sd:music/a.txt".
        if (!folder.endsWith(QLatin1Char('/')) && !folder.endsWith(QLatin1Char(':')))
            folder += QLatin1Char('/');
        const QStringList paths = pcList.split(QLatin1Char('\n'));
        deviceList.clear();
        for (qsizetype i = 0; i < paths.size(); ++i)
            deviceList += (i ? QStringLiteral("\n") : QString()) + folder + QFileInfo(paths[i]).fileName();
    } else {
        deviceList = target;
    }
    // Needed only towards the device. PC items from one folder can differ in case alone, and a
    // typed target can bring names together.
    if (!fromNavigator && !distinctNavigatorNames(deviceList, pcList))
        return;
    // From here each way out must set the state to done or failed, or the operation would stay
    // shown as started.
    m_data.SetOperationState(OP_SEND_DATA_FILE, OP_ACTION_START);
    m_lastProgress = 0;
    // Keeps the ending code for WaitForFileSendEnd and passes every code on to one receiver: the
    // hook if set, else the progress window, else the message system for texts with a negative
    // code.
    PROGRESS_CALLBACK callback = [this](int code, const QString& text) {
        if (code == PROGRESS_DONE || code == PROGRESS_ERROR || code == PROGRESS_CANCELLED)
            m_lastProgress = code;
        if (progressCallback)
            progressCallback(code, text);
        else if (m_progressWindow)
            m_progressWindow->OnProgress(code, text);
        else if (code < 0 && !text.isEmpty())
            MessagesSystem.Show(text);
    };
    // Refused before it began: the state is set to failed and an empty file created just above is
    // removed again.
    if (!m_data.SendFileToNavigator(deviceList, pcList, fromNavigator ? 0 : 2, callback, 0)) {
        m_data.SetOperationState(OP_SEND_DATA_FILE, OP_ACTION_FAILED);
        m_lastProgress = 0;
        removeCreatedTarget();
        return;
    }
    // Taken after the start, so that it stands for this transfer.
    const kestrin::CBoxBond transfer = m_data.FileSendBond();
    const int result = runProgressWindow ? runProgressWindow() : defaultProgressWindow(transfer);
    m_lastProgress = 0;
    if (result != 1)
        removeCreatedTarget();
    m_data.SetOperationState(OP_SEND_DATA_FILE, result == 1 ? OP_ACTION_DONE : OP_ACTION_FAILED);
    // Only the side that received files is read again.
    if (fromNavigator)
        refreshPcList();
    else
        RequestDirectory(ListSendFlags);
    if (result == 1) {
        // The sources were copied from the navigator of this session: the one
        // on the line now may be another, and its files of those names are not them.
        if (operation == 1 && fromNavigator && sessionEnded())
            Box(QStringLiteral("The Navigator on the line changed before the move ended: its files were copied and "
                               "not deleted. The move was a copy."),
                Attention, kestrin::MB_ICONWARNING);
        else if (operation == 1)
            DeleteSources(deviceList, pcList, fromNavigator);
        // Cleared after success alone; after a failed copy from the device the rows stay selected
        // for another try.
        m_Selected.SetSize(0, false);
        NavigatorList->viewport()->update();
    }
}

// Deletes the named sources on one side. Device names go into a queue that is worked off by
// replies, so this returns before they are gone. PC names are deleted here one by one and the
// first failure stops the rest. The lists are taken by value because reading a name cuts it off
// the list.
void TResourceCommanderForm::DeleteSources(QString deviceList, QString pcList, bool navigatorSide)
{
    if (navigatorSide) {
        // A wait whose timer did not run to its end (the window closed) is over all the same.
        if ((m_bDeleteAwaited || m_bDeleteProbe) && uint32_t(Tick() - m_nDeleteTick) >= DeleteWaitMs)
            WaitForCommandTimer();
        // One command is out at a time: names asked meanwhile wait their turn.
        if (m_bDeleteAwaited || m_bDeleteProbe) {
            // Keeps the last waiting name and the first new one apart: "sd:a" and "sd:b" must not
            // join into "sd:asd:b".
            if (!m_sDeleteQueue.isEmpty() && !m_sDeleteQueue.endsWith(QLatin1Char('\n')))
                m_sDeleteQueue += QLatin1Char('\n');
            m_sDeleteQueue += deviceList;
            return;
        }
        m_sDeleteQueue = deviceList;
        SendNextDeleteCommand();
        return;
    }
    while (!pcList.isEmpty()) {
        // A PC name may begin or end with blanks: only line feeds part them.
        const QString name = kestrin::CutToken(pcList, QStringLiteral("\n"), false);
        if (name.isEmpty())
            continue;
        const QFileInfo info(name);
        // A link whose target is missing does not count as existing, yet the link itself can be
        // deleted, hence the second test.
        if (!info.exists() && !info.isSymLink()) {
            kestrin::SetLastError(kestrin::ERROR_FILE_NOT_FOUND);
            ShowDeleteError(false, name);
            return;
        }
        if (info.isDir() && !info.isSymLink()) {
            if (!DeleteLocalFolder(name))
                return;
        } else if (!DeleteLocalItem(name, -1)) {
            ShowDeleteError(false, name);
            return;
        }
    }
}

// Sends the first name in the queue and starts its wait. While an overdue reply could still turn
// up, it first sends a mode request as a probe: replies come in order, so once the probe is
// answered no older delete reply can follow. The MSG_GET_MODE branch then calls this again with
// the late counter at 0.
void TResourceCommanderForm::SendNextDeleteCommand()
{
    if (m_sDeleteQueue.isEmpty())
        return;
    m_data.SetOperationState(OP_SEND_DATA_FILE, OP_ACTION_START);
    // A reply owed longer than a second wait may be lost: taken as lost, it
    // could still come and be taken for this command's.
    if (m_nDeletesLate > 0 && int32_t(m_nDeletesLateUntil - Tick()) <= 0) {
        // A mode request unanswered for long had its reply lost.
        const uint32_t now = Tick();
        // Requests older than 8000 ms are forgotten. Counting them would make the probe wait for
        // replies that were lost.
        while (!m_modeAsks.empty() && uint32_t(now - m_modeAsks.front()) >= 2 * DeleteWaitMs)
            m_modeAsks.pop_front();
        m_nModeRepliesBeforeProbe = int(m_modeAsks.size());
        if (askMode(QByteArray()) == SEND_SENT) {
            m_bDeleteProbe = true;
            m_nDeleteTick = Tick();
            WaitForCommand.start();
            return;
        }
        failDeletes(QStringLiteral("the command could not be sent to it"));
        return;
    }
    const QString name = kestrin::CutToken(m_sDeleteQueue, QStringLiteral("\n"), false);
    m_sDeleteName = name;
    QByteArray body = kestrin::toCp1251(name);
    body.append('\0');
    if (sendMessage(MSG_DELETE, body, 0) == SEND_SENT) {
        m_bDeleteAwaited = true;
        m_nDeleteTick = Tick();
        WaitForCommand.start();
    } else {
        // The status line alone is missed: the user is told which names stay.
        m_sDeleteQueue.prepend(name + QLatin1Char('\n'));
        failDeletes(QStringLiteral("the command could not be sent to it"));
    }
}

// Empties the queue before the box opens, as events that run under the box could otherwise send
// names already reported as not deleted.
void TResourceCommanderForm::failDeletes(const QString& why)
{
    const QStringList left = m_sDeleteQueue.split(QLatin1Char('\n'), Qt::SkipEmptyParts);
    m_sDeleteQueue.clear();
    m_data.SetOperationState(OP_SEND_DATA_FILE, OP_ACTION_FAILED);
    Box(QStringLiteral("Impossible to delete file in Navigator : %1\nNot deleted: ").arg(why) + left.join(QStringLiteral(", ")),
        Attention, kestrin::MB_ICONERROR);
}

int TResourceCommanderForm::askMode(const QByteArray& body)
{
    const int result = sendMessage(MSG_GET_MODE, body, SEND_QUIET_FLAG);
    // Only a request that really went out is recorded, since the list is used to count the replies
    // that are due.
    if (result == SEND_SENT)
        m_modeAsks.push_back(Tick());
    return result;
}

void TResourceCommanderForm::WaitForCommandTimer()
{
    // Serves both the delete command and the probe, which share m_nDeleteTick. DeleteSources may
    // also call it directly when the wait is over but the timer has not run.
    if (uint32_t(Tick() - m_nDeleteTick) < DeleteWaitMs)
        return;
    WaitForCommand.stop();
    if (m_bDeleteProbe) {
        // Nothing answered: what it owes is not known, and nothing more goes.
        m_bDeleteProbe = false;
        // With the probe unanswered, the order of earlier replies can no longer be counted on, so
        // the mode requests are forgotten as well.
        m_modeAsks.clear();
        m_sDeleteQueue.clear();
        m_data.SetOperationState(OP_SEND_DATA_FILE, OP_ACTION_FAILED);
        Box(QStringLiteral("Navigator not respond for delete file command"), Attention, kestrin::MB_ICONERROR);
        return;
    }
    m_bDeleteAwaited = false;
    // The missing reply is now counted as late, and the MSG_DELETE branch will discard it if it
    // comes. The deadline is 8000 ms after the command was sent, twice the normal wait.
    ++m_nDeletesLate;
    // A second wait from the end of the first, however late this runs.
    m_nDeletesLateUntil = m_nDeleteTick + 2 * DeleteWaitMs;
    m_sDeleteQueue.clear();
    m_data.SetOperationState(OP_SEND_DATA_FILE, OP_ACTION_FAILED);
    Box(QStringLiteral("Navigator not respond for delete file command"), Attention, kestrin::MB_ICONERROR);
}

// Empties the folder from the deepest level up and then removes it, because rmdir takes only an
// empty one. The first failure ends the walk at every level; what was deleted before it stays
// deleted.
bool TResourceCommanderForm::DeleteLocalFolder(const QString& path)
{
    QString folder = path;
    if (!folder.endsWith(QLatin1Char('/')))
        folder += QLatin1Char('/');
    QDir dir(folder);
    if (!dir.exists())
        return false;
    const QFileInfoList entries =
        dir.entryInfoList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden | QDir::System, QDir::NoSort);
    // A folder that refuses listing cannot be emptied.
    if (!QFileInfo(folder).isReadable())
        return false;
    for (const QFileInfo& entry : entries) {
        const QString full = entry.absoluteFilePath();
        // A link is removed itself, never followed into what it names.
        if (entry.isDir() && !entry.isSymLink()) {
            if (!DeleteLocalFolder(full))
                return false;
        } else if (!DeleteLocalItem(full, -1)) {
            ShowDeleteError(false, full);
            return false;
        }
    }
    if (!DeleteLocalItem(path, -1)) {
        ShowDeleteError(true, path);
        return false;
    }
    return true;
}

bool TResourceCommanderForm::DeleteLocalItem(const QString& path, int /*attributes*/)
{
    struct stat st {};
    // Cleaning the path drops a trailing slash, with which lstat would look at a link's target
    // instead of the link.
    const QByteArray native = QFile::encodeName(QDir::cleanPath(path));
    if (::lstat(native.constData(), &st) != 0) {
        kestrin::SetLastError(kestrin::ErrorFromErrno(errno));
        return false;
    }
    if (IsProtected(path))
        LiftProtection(path);
    // The type comes from lstat, so a link to a folder is unlinked and the folder behind it stays.
    const int rc = S_ISDIR(st.st_mode) ? ::rmdir(native.constData()) : ::unlink(native.constData());
    // Stored for ShowDeleteError, which reads it to explain the failure; success clears an older
    // code.
    kestrin::SetLastError(rc == 0 ? 0 : kestrin::ErrorFromErrno(errno));
    return rc == 0;
}

void TResourceCommanderForm::ShowDeleteError(bool folder, const QString& name)
{
    QString text = QStringLiteral("Impossible to delete %1 '%2'").arg(folder ? QStringLiteral("folder") : QStringLiteral("file"), name);
    const uint32_t code = kestrin::GetLastError();
    // Without a stored code the message names the item alone.
    if (code != 0) {
        QString system;
        kestrin::GetSystemErrorText(&system, code);
        text += QLatin1Char('\n') + system;
    }
    Box(text, Attention, kestrin::MB_ICONERROR);
}
