/*
 * Builds the program's main window and ties its pages, menus and status bar to the data module.
 * The constructor makes the widgets; the first show runs FormShow, which restores the settings,
 * attaches the parameter trees and subscribes to events; AfterStartTimer then docks the pages of
 * the other windows and connects to the device. Later changes come in through DispatchDataEvent,
 * which mostly updates the status panes. FormClose undoes these bindings, and the destructor does
 * so for a window that was shown but not closed. m_bUpdating silences the handlers while the code
 * itself changes lists, tabs or trees.
 */
#include "mainwindow/ui/MainF.h"
#include "library/ui/BoundDialog.h"

#include "library/Conversions.h"
#include "library/Files.h"
#include "library/MessagesSystem.h"
#include "library/SystemErrors.h"
#include "library/Textsu.h"
#include "library/ui/CursorStackAssist.h"
#include "library/ui/LanguageMenu.h"
#include "library/ui/MessageControls.h"
#include "link/DataM.h"
#include "link/HandlerGuard.h"
#include "link/MainWindowServices.h"
#include "link/NeighbourServices.h"
#include "link/Vorelmessagec.h"
#include "mainwindow/ui/AboutBoxF.h"
#include "mainwindow/ui/DebugLogF.h"
#include "mainwindow/ui/PlaceholderWindows.h"
#include "mainwindow/ui/ShowTextF.h"
#include "mainwindow/ui/StatusImages.h"
#include "mainwindow/ui/ProgramWindows.h"
#include "monitoring/ui/ComPortMessagesLogForm.h"
#include "monitoring/ui/ConsoleF.h"
#include "monitoring/ui/ExtraPagesF.h"
#include "monitoring/ui/LogsF.h"
#include "monitoring/ui/LogsParamsF.h"
#include "monitoring/ui/MessagesLogF.h"
#include "monitoring/ui/ParamsLoadLogF.h"
#include "parameters/NavigatorDataBuffer.h"
#include "parameters/NavigatorParameters.h"
#include "platform/IniFile.h"
#include "platform/SerialLine.h"
#include "scripts/ui/ScriptsEditorF.h"

#include <QApplication>
#include <QCloseEvent>
#include <QComboBox>
#include <QContextMenuEvent>
#include <QFileInfo>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QHelpEvent>
#include <QIcon>
#include <QHeaderView>
#include <QLineEdit>
#include <QMenuBar>
#include <QPainter>
#include <QPushButton>
#include <QSplitter>
#include <QStatusBar>
#include <QStyle>
#include <QTabBar>
#include <QTabWidget>
#include <QTextEdit>
#include <QToolTip>
#include <QTableWidget>
#include <QTreeWidget>
#include <QToolButton>
#include <QVBoxLayout>

#include <algorithm>

using namespace kestrin;

// The first window constructed puts itself here, and its destructor clears the pointer again. A
// second window leaves it alone.
TMainForm* MainForm = nullptr;

namespace {

const QString kSection = QStringLiteral("MainForm");

// The object name is more than a label: Item and findChild look objects up by it. The parent owns
// the new widget; a page made with a null parent is owned once it is added to the tab widget.
template <class T>
T* Make(QWidget* parent, const char* name)
{
    auto* w = new T(parent);
    w->setObjectName(QLatin1String(name));
    return w;
}

QPushButton* MakeButton(QWidget* parent, const char* name, const char* caption)
{
    auto* b = Make<QPushButton>(parent, name);
    b->setText(QLatin1String(caption));
    return b;
}

// The drop-down half beside a button: an arrow that opens its menu.
QToolButton* MakeDropDown(QWidget* parent, const char* name)
{
    auto* b = Make<QToolButton>(parent, name);
    b->setArrowType(Qt::DownArrow);
    b->setPopupMode(QToolButton::InstantPopup);
    // InstantPopup opens the menu on a press. Qt would also draw its own small menu mark on the
    // button, beside the arrow set above, so that mark is removed.
    b->setStyleSheet(QStringLiteral("QToolButton::menu-indicator { image: none; }"));
    return b;
}

} // namespace

// The key is itself a PAGE_DESCR of which only the key field is used. The keys are compared and
// not subtracted: they hold widget addresses, and a 64-bit difference such as 0x100000000 cut down
// to int would be 0 and make two pages look equal.
int ComparePageDescr(const void* key, const PAGE_DESCR* item)
{
    const intptr_t k = static_cast<const PAGE_DESCR*>(key)->key;
    return k < item->key ? -1 : (k > item->key ? 1 : 0);
}

CStatusPane::CStatusPane(const QString& name, QWidget* parent) : QLabel(parent)
{
    setObjectName(name);
}

// The index is not checked here; ShownImage does that at painting. It is also kept as a dynamic
// property, so it can be read from outside through QObject.
void CStatusPane::SetImageIndex(int index)
{
    m_image = index;
    setProperty("imageIndex", index);
    update();
}

// The image stands in the pane's left margin, so the label lays its text out
// behind it and sizes itself to both.
void CStatusPane::SetImages(const QVector<QPixmap>* images)
{
    // Only the pointer is kept, so the list must outlive the pane or be replaced by null first.
    m_images = images;
    int width = 0;
    if (images)
        for (const QPixmap& p : *images)
            width = std::max(width, int(p.width() / p.devicePixelRatio()));
    // Widths count in logical pixels: an image 32 pixels wide with a ratio of 2 counts as 16, and
    // the text then starts 20 from the frame. With no images the margin goes back to 0.
    setContentsMargins(width ? width + 4 : 0, 0, 0, 0);
    update();
}

QPixmap CStatusPane::ShownImage() const
{
    // No list, a negative index and an index past the end give an empty image. With four images, 3
    // is the last one shown and 4 shows none.
    if (!m_images || m_image < 0 || m_image >= m_images->size())
        return {};
    return m_images->at(m_image);
}

QString CStatusPane::ShownText() const
{
    // A text that fits comes back unchanged. paintEvent and ToolTipText rely on this: they compare
    // the result with text() to learn whether it was cut.
    return fontMetrics().elidedText(text(), Qt::ElideRight, contentsRect().width());
}

QString CStatusPane::ToolTipText() const
{
    // A text seen whole needs only the tool tip that was set, which may be empty. A cut text is
    // given in full on the first line, with the set tool tip under it.
    if (ShownText() == text())
        return toolTip();
    return toolTip().isEmpty() ? text() : text() + QLatin1Char('\n') + toolTip();
}

// The status bar may squeeze a pane to a few letters; the text is then cut
// visibly, and the tool tip gives the rest.
QSize CStatusPane::minimumSizeHint() const
{
    QSize size = QLabel::minimumSizeHint();
    // What the hint holds beyond the text is the room for the frame and the image. If the hint is
    // 224 for a text 200 wide, 24 is left; with a sample 50 wide the pane may shrink to 74. A
    // shorter text keeps its own smaller hint, so the pane is not widened by this.
    const int margins = size.width() - fontMetrics().horizontalAdvance(text());
    size.setWidth(std::min(size.width(), margins + fontMetrics().horizontalAdvance(QStringLiteral("Wwww\u2026"))));
    return size;
}

// QLabel would clip a text that is too wide without a sign, so a cut text is drawn here with its
// ellipsis. The image comes last in both cases, over the margin that SetImages reserved.
void CStatusPane::paintEvent(QPaintEvent* event)
{
    const QString shown = ShownText();
    if (shown == text()) {
        QLabel::paintEvent(event);
    } else {
        // This painter ends with the block. The image below needs a painter of its own, and two
        // may not be active on one widget at a time.
        QPainter painter(this);
        drawFrame(&painter);
        style()->drawItemText(&painter, contentsRect(), int(alignment()), palette(), isEnabled(), shown,
                              foregroundRole());
    }
    const QPixmap image = ShownImage();
    if (image.isNull())
        return;
    QPainter painter(this);
    const QSize size = image.deviceIndependentSize().toSize();
    // SetImages reserved the widest image and 4 more: 2 of them stand before the image, and for
    // the widest one 2 are left before the text. The next line centres it in height, so 16 in a
    // pane 22 high starts at 3.
    const int left = frameWidth() + 2;
    painter.drawPixmap(left, (height() - size.height()) / 2, image);
}

bool CStatusPane::event(QEvent* event)
{
    // Taken over from QWidget, which would show only the tool tip that was set and not the cut
    // text. Returning true keeps that default from running as well. An empty tip also hides one
    // still on show from elsewhere.
    if (event->type() == QEvent::ToolTip) {
        const QString tip = ToolTipText();
        if (tip.isEmpty())
            QToolTip::hideText();
        else
            QToolTip::showText(static_cast<QHelpEvent*>(event)->globalPos(), tip, this);
        return true;
    }
    return QLabel::event(event);
}

void CStatusPane::mouseDoubleClickEvent(QMouseEvent* event)
{
    QLabel::mouseDoubleClickEvent(event);
    emit doubleClicked();
}

void CStatusPane::contextMenuEvent(QContextMenuEvent* event)
{
    // A pane that was given no menu ignores the request.
    if (m_popup)
        m_popup->exec(event->globalPos());
}

// The text is left in out and returned as well, so the call can stand inside an expression while
// the caller's string keeps the value.
QString IntToStrWrapper(int value, QString& out)
{
    out = QString::number(value);
    return out;
}

TMainForm::TMainForm(TData& data, TProgramWindows* windows, QWidget* parent)
    : QMainWindow(parent), m_data(data), m_windows(windows), m_bufCaptionParts(&ComparePageDescr, 16)
{
    setObjectName(kSection);
    setWindowTitle(QStringLiteral("Navigator: Programming and tunes"));
    setGeometry(276, 153, 847, 630);
    setMinimumSize(300, 200);
    if (!MainForm)
        MainForm = this;
    // The package commands' current values: those of the parameters set the
    // program holds, looked up when a command runs.
    m_valuesSource = {[] { return ParametersSet ? int(ParametersSet->FileVersion) : 0; },
                      [](QByteArray* bytes, QString* error) {
                          // Without a parameters set this returns false and leaves error
                          // untouched, so a caller cannot count on a message for that case.
                          return ParametersSet && ParametersSet->SaveValuesToBytes(*bytes, error);
                      }};

    FuncPages = Make<QTabWidget>(this, "FuncPages");
    setCentralWidget(FuncPages);
    // The pages start without a parent and get one from addTab below. Their order here is the
    // order of the tabs, but later code finds a page by indexOf, since AfterStartTimer inserts
    // another tab among them.
    ProgrammingPage = Make<QWidget>(nullptr, "ProgrammingPage");
    NewParametersPage = Make<QWidget>(nullptr, "NewParametersPage");
    TestingPage = Make<QWidget>(nullptr, "TestingPage");
    LogsPage = Make<QWidget>(nullptr, "LogsPage");
    ConfigurationPage = Make<QWidget>(nullptr, "ConfigurationPage");
    FuncPages->addTab(ProgrammingPage, QStringLiteral("Programming"));
    FuncPages->addTab(NewParametersPage, QStringLiteral("Parameters"));
    FuncPages->addTab(TestingPage, QStringLiteral("Testing"));
    FuncPages->addTab(LogsPage, QStringLiteral("Console and Logs"));
    FuncPages->addTab(ConfigurationPage, QStringLiteral("Configuration"));

    m_buildFirmwareProps = [this](const QString& folder, const FIND_DATA& entry, FIRMWARE_INFO& info) {
        return BuildFirmwareProps(m_data.m_contextEPROM, folder, entry, info,
                                  [this](int type) { return m_data.GetDeviceTypeName(type); });
    };
    // The order matters. BuildMenus hangs menus on buttons made by BuildTestingPage, and
    // BuildStatusBar gives its panes the pop-up menus made by BuildMenus. Changing it would pass
    // on pointers that are not set yet.
    BuildProgrammingPage();
    BuildParametersPages();
    BuildTestingPage();
    BuildLogsPage();
    BuildMenus();
    BuildStatusBar();
    BuildTreeValueMode();
    BuildTestReportCommands();

    // Started at the end of FormShow, so the second half of the start runs from the event loop.
    // The timer repeats, and AfterStartTimer stops it as its first step.
    AfterStart.setInterval(50);
    AfterStart.setSingleShot(false);
    connect(&AfterStart, &QTimer::timeout, this, &TMainForm::AfterStartTimer);
    AutoComConnect.setInterval(1500);
    connect(&AutoComConnect, &QTimer::timeout, this, &TMainForm::AutoComConnectTimer);
    // Runs from construction on, unlike AfterStart, which waits for the first show. FormClose and
    // the destructor stop it.
    AutoComConnect.start();
    // Only the period is set here. FormShow starts this timer unless the tree is being edited, and
    // so do a newly loaded tree and the end of a navigator's session.
    AutoParamsLoad.setInterval(6000);
    TestByBenchTimer.setInterval(500);
    RepaintTimer.setInterval(1);
    // Single shot: each wait for the locked database has to be started anew. Closing the database
    // stops it and drops what was waiting.
    DatabaseRetry.setSingleShot(true);
    DatabaseRetry.setInterval(200);
    connect(&DatabaseRetry, &QTimer::timeout, this, &TMainForm::DatabaseRetryTimer);

    // Only a page change the user makes is guarded; ours go straight through.
    connect(FuncPages->tabBar(), &QTabBar::tabBarClicked, this, [this](int index) {
        if (index >= 0 && index != FuncPages->currentIndex() && !FuncPagesChanging(index))
            FuncPages->tabBar()->setCurrentIndex(FuncPages->currentIndex());
    });
    connect(FuncPages, &QTabWidget::currentChanged, this, &TMainForm::FuncPagesChange);
}

TMainForm::~TMainForm()
{
    AutoComConnect.stop();
    AfterStart.stop();
    // Done whether or not the window was closed, because FormClose does not clear this query.
    if (ParametersSet)
        ParametersSet->TreeReplaceQuery = {};
    // The handlers and hooks are bound by the first show and released by FormClose. This branch is
    // for a window that was shown and is destroyed without closing; one that was not shown has
    // nothing of the kind to undo.
    if (!m_closed && m_shown) {
        UnbindParameterSets();
        m_data.RemoveMessageHandler(TVorelMessageEvent(this, &TMainForm::OnSelfTestMessage));
        m_data.RemoveMessageHandler(TVorelMessageEvent(this, &TMainForm::OnBenchTestMessage));
        m_data.RemoveMessageHandler(TVorelMessageEvent(this, &TMainForm::OnDataEvent));
        m_data.HoldLogMaskChange = nullptr;
        MessagesSystem.Init(nullptr, nullptr);
    }
    if (MainForm == this)
        MainForm = nullptr;
    delete m_treeEditingHook;
}

void TMainForm::BuildProgrammingPage()
{
    auto* page = new QVBoxLayout(ProgrammingPage);
    NavigatorTab = Make<QTabBar>(ProgrammingPage, "NavigatorTab");
    NavigatorTab->addTab(m_data.GetDeviceTypeName(-1));
    // The tab's data holds the device number, -1 for this first tab. SelectNavigatorTag searches
    // by the data and not by the position, which depends on what tabs have been added.
    NavigatorTab->setTabData(0, -1);
    page->addWidget(NavigatorTab);

    auto* body = new QHBoxLayout;
    page->addLayout(body, 1);
    ListPanel = Make<QWidget>(ProgrammingPage, "ListPanel");
    body->addWidget(ListPanel, 1);
    auto* list = new QVBoxLayout(ListPanel);
    Panel3 = Make<QWidget>(ListPanel, "Panel3");
    auto* top = new QGridLayout(Panel3);
    DyrectoryNameCaption = Make<QLabel>(Panel3, "DyrectoryNameCaption");
    DyrectoryNameCaption->setText(QStringLiteral("Firmware folder"));
    FileMaskCaption = Make<QLabel>(Panel3, "FileMaskCaption");
    FileMaskCaption->setText(QStringLiteral("File name mask"));
    DirectoryName = Make<QLineEdit>(Panel3, "DirectoryName");
    connect(DirectoryName->addAction(style()->standardIcon(QStyle::SP_DirOpenIcon), QLineEdit::TrailingPosition),
            &QAction::triggered, this, &TMainForm::DirectoryNameButtonClick);
    // A double click in the field opens the folder dialog too; see eventFilter.
    DirectoryName->installEventFilter(this);
    FilesMaskCombo = Make<QComboBox>(Panel3, "FilesMaskCombo");
    FilesMaskCombo->setEditable(true);
    FilesMaskCombo->setInsertPolicy(QComboBox::NoInsert);
    FilesMaskCombo->addItems({QStringLiteral("*.vzq;*.bfi;*.hex;*.bin"), QStringLiteral("*.vzq"), QStringLiteral("*.bfi"),
                              QStringLiteral("*.hex"), QStringLiteral("*.bin"), QStringLiteral("*.*")});
    // Clearing the selection first lets the edit text stand without belonging to an item. It is
    // shown until FormShow selects the saved mask.
    FilesMaskCombo->setCurrentIndex(-1);
    FilesMaskCombo->setEditText(QStringLiteral("*.hex;*.vzq;*.bin;*.bfi"));
    top->addWidget(DyrectoryNameCaption, 0, 0);
    top->addWidget(FileMaskCaption, 0, 1);
    top->addWidget(DirectoryName, 1, 0);
    top->addWidget(FilesMaskCombo, 1, 1);
    top->setColumnStretch(0, 1);
    list->addWidget(Panel3);

    ListPropsSplitter = Make<QSplitter>(ListPanel, "ListPropsSplitter");
    ListPropsSplitter->setOrientation(Qt::Vertical);
    list->addWidget(ListPropsSplitter, 1);
    ListTbl = Make<QTableWidget>(ListPropsSplitter, "ListTbl");
    ListTbl->setColumnCount(4);
    ListTbl->setRowCount(1);
    ListTbl->setSelectionBehavior(QAbstractItemView::SelectRows);
    ListTbl->setSelectionMode(QAbstractItemView::SingleSelection);
    ListTbl->setEditTriggers(QAbstractItemView::NoEditTriggers);
    ListTbl->verticalHeader()->hide();
    ListTbl->setColumnWidth(0, 25);
    ListTbl->setColumnWidth(2, 160);
    ListTbl->setColumnWidth(3, 0);
    ListTbl->setContextMenuPolicy(Qt::CustomContextMenu);
    // A table returns null for a header cell that has no item, so empty ones are made for code
    // that later sets their captions.
    for (int c = 0; c < 4; ++c)
        ListTbl->setHorizontalHeaderItem(c, new QTableWidgetItem);
    connect(ListTbl->horizontalHeader(), &QHeaderView::sectionClicked, this, &TMainForm::ListTblHeaderClicked);
    connect(ListTbl, &QTableWidget::customContextMenuRequested, this, &TMainForm::ListTblContextPopup);
    // ShowFirmwareProps gets the row one higher than the table counts it: table row 0 becomes 1,
    // and the -1 of a table without a current row becomes 0. The flag keeps quiet the changes of
    // row that come from filling the list.
    connect(ListTbl, &QTableWidget::currentCellChanged, this, [this](int row, int, int, int) {
        if (!m_bUpdating)
            ShowFirmwareProps(row + 1);
    });
    auto* props = Make<QWidget>(ListPropsSplitter, "PropsPanel");
    auto* propsLayout = new QVBoxLayout(props);
    PropTypeTab = Make<QTabBar>(props, "PropTypeTab");
    PropTypeTab->addTab(QStringLiteral("Information"));
    PropTypeTab->addTab(QStringLiteral("Parameters"));
    Props = Make<QTextEdit>(props, "Props");
    Props->setReadOnly(true);
    Props->setAcceptRichText(false);
    propsLayout->addWidget(PropTypeTab);
    propsLayout->addWidget(Props, 1);
    // Passes -1, which the row handler above cannot pass, since its lowest value is 0. So a change
    // of tab can be told from a change of row.
    connect(PropTypeTab, &QTabBar::currentChanged, this, [this] {
        if (!m_bUpdating)
            ShowFirmwareProps(-1);
    });

    ButtonsPanel = Make<QWidget>(ProgrammingPage, "ButtonsPanel");
    auto* buttons = new QVBoxLayout(ButtonsPanel);
    ReadDirBtn = MakeButton(ButtonsPanel, "ReadDirBtn", "Scan firmware folder");
    ChangePropsBtn = MakeButton(ButtonsPanel, "ChangePropsBtn", "Edit firmware status");
    DeleteBtn = MakeButton(ButtonsPanel, "DeleteBtn", "Delete firmware");
    ProgramBtn = MakeButton(ButtonsPanel, "ProgramBtn", "Program Navigator");
    LoadResourcesBtn = MakeButton(ButtonsPanel, "LoadResourcesBtn", "Load resources");
    for (QPushButton* b : {ReadDirBtn, ChangePropsBtn, DeleteBtn, ProgramBtn, LoadResourcesBtn})
        buttons->addWidget(b);
    buttons->addStretch(1);
    body->addWidget(ButtonsPanel);

    connect(NavigatorTab, &QTabBar::currentChanged, this, [this] {
        if (!m_bUpdating)
            RefreshFirmwareList();
    });
    // The button passes itself, while a choice in the mask list below passes null, so the handler
    // can tell what asked for the scan.
    connect(ReadDirBtn, &QPushButton::clicked, this, [this] { ReadDirBtnClick(ReadDirBtn); });
    connect(FilesMaskCombo, &QComboBox::activated, this, [this] { ReadDirBtnClick(nullptr); });
    connect(ChangePropsBtn, &QPushButton::clicked, this, &TMainForm::ChangePropsBtnClick);
    connect(DeleteBtn, &QPushButton::clicked, this, &TMainForm::DeleteBtnClick);
    connect(ProgramBtn, &QPushButton::clicked, this, &TMainForm::ProgramBtnClick);
    LoadResourcesBtn->setProperty("Tag", 2);
    // 2 stands for this button; the item in the File menu calls the same method with 1.
    connect(LoadResourcesBtn, &QPushButton::clicked, this, [this] { LoadResourcesItemClick(2); });
    connect(ListPropsSplitter, &QSplitter::splitterMoved, this, [this] { m_data.StretchLastColumn(ListTbl, 1); });
}

void TMainForm::BuildParametersPages()
{
    using M = TMainForm;
    // Describes one page by pointers to the window's members, so a single loop can build both
    // pages and fill different fields. The names are, in order, those of the tree, the information
    // panel, its icon, its label, its button and the tools panel. The two button arrays must run
    // in step.
    struct TreePage {
        QWidget* page;
        const char* names[6];
        QTreeWidget* M::*tree;
        QWidget* M::*info;
        QLabel* M::*icon;
        QLabel* M::*label;
        QPushButton* M::*select;
        std::array<QPushButton* M::*, 5> buttons;
        std::array<const char*, 5> buttonNames;
    };
    const TreePage pages[] = {
        {NewParametersPage,
         {"ParametersTree", "ParamsInfoROPanel", "ParamsInfoROIcon", "ParamsInfoROLabel", "SelectPTreeBtn", "ParamsToolsPanel"},
         &M::ParametersTree, &M::ParamsInfoROPanel, &M::ParamsInfoROIcon, &M::ParamsInfoROLabel, &M::SelectPTreeBtn,
         {&M::NavigatorReadBtn, &M::NavigatorSaveBtn, &M::ParamsFileReadBtn, &M::ParamsFileWriteBtn, &M::ParamsFileWriteExBtn},
         {"NavigatorReadBtn", "NavigatorSaveBtn", "ParamsFileReadBtn", "ParamsFileWriteBtn", "ParamsFileWriteExBtn"}},
        {ConfigurationPage,
         {"ConfTree", "ConfInfoROPanel", "ConfInfoROIcon", "ConfInfoROLabel", "SelectCTreeBtn", "ConfToolsPanel"},
         &M::ConfTree, &M::ConfInfoROPanel, &M::ConfInfoROIcon, &M::ConfInfoROLabel, &M::SelectCTreeBtn,
         {&M::ConfNavigatorReadBtn, &M::ConfNavigatorSaveBtn, &M::ConfFileReadBtn, &M::ConfFileWriteBtn, &M::ConfFileWriteExBtn},
         {"ConfNavigatorReadBtn", "ConfNavigatorSaveBtn", "ConfFileReadBtn", "ConfFileWriteBtn", "ConfFileWriteExBtn"}},
    };
    for (const TreePage& p : pages) {
        auto* layout = new QVBoxLayout(p.page);
        const bool params = p.page == NewParametersPage;
        if (params) {
            auto* names = Make<QWidget>(p.page, "ParamsNamesBar");
            auto* row = new QHBoxLayout(names);
            LoadNamesBtn = MakeButton(names, "LoadNamesBtn", "Load names");
            ParamSetNameCaption = Make<QLabel>(names, "ParamSetNameCaption");
            ParamSetNameEdit = Make<QLineEdit>(names, "ParamSetNameEdit");
            ParamSetFileVersion = Make<QLabel>(names, "ParamSetFileVersion");
            row->addWidget(LoadNamesBtn);
            row->addWidget(ParamSetNameCaption);
            row->addWidget(ParamSetNameEdit, 1);
            row->addWidget(ParamSetFileVersion);
            layout->addWidget(names);
        }
        // The inner assignment stores the new widget in the window's member, and the local then
        // takes the same pointer. The lines below do the same inside their calls.
        QWidget* info = this->*p.info = Make<QWidget>(p.page, p.names[1]);
        auto* infoRow = new QHBoxLayout(info);
        infoRow->addWidget(this->*p.icon = Make<QLabel>(info, p.names[2]));
        infoRow->addWidget(this->*p.label = Make<QLabel>(info, p.names[3]), 1);
        infoRow->addWidget(this->*p.select = MakeButton(info, p.names[4], "..."));
        layout->addWidget(info);
        QTreeWidget* tree = this->*p.tree = Make<QTreeWidget>(p.page, p.names[0]);
        tree->setHeaderHidden(true);
        // The root node. FormShow hands this item to the parameter set, which has its tree
        // attached there, so it must exist before the first show.
        tree->addTopLevelItem(new QTreeWidgetItem(QStringList{QString()}));
        // The description editor stands at the tree's right, so both keep the page's height.
        QSplitter* treeSplitter = nullptr;
        if (params) {
            treeSplitter = Make<QSplitter>(p.page, "ParamsTreeSplitter");
            treeSplitter->setChildrenCollapsible(false);
            treeSplitter->addWidget(tree);
            layout->addWidget(treeSplitter, 1);
        } else {
            layout->addWidget(tree, 1);
        }
        auto* tools = Make<QWidget>(p.page, p.names[5]);
        auto* toolsRow = new QHBoxLayout(tools);
        // The member and the name at the same index belong together. The object name also serves
        // as the first caption.
        for (size_t i = 0; i < p.buttons.size(); ++i)
            toolsRow->addWidget(this->*p.buttons[i] = MakeButton(tools, p.buttonNames[i], p.buttonNames[i]));
        toolsRow->addStretch(1);
        layout->addWidget(tools);
        if (params) {
            ParamsToolsPanel = tools;
            ParamDescriptionEditPanel = Make<QWidget>(p.page, "ParamDescriptionEditPanel");
            BuildTreeEditing(ParamDescriptionEditPanel);
            treeSplitter->addWidget(ParamDescriptionEditPanel);
            // The tree takes the width the window gains, and the editor keeps its own. FormShow
            // hides the editor's panel unless the tree is being edited.
            treeSplitter->setStretchFactor(0, 1);
            treeSplitter->setStretchFactor(1, 0);
            ParamsTotalInfoPanel = Make<QWidget>(p.page, "ParamsTotalInfoPanel");
            layout->addWidget(ParamsTotalInfoPanel);
        }
    }
}

void TMainForm::BuildTestingPage()
{
    auto* layout = new QVBoxLayout(TestingPage);
    TestingToolsPanel = Make<QWidget>(TestingPage, "TestingToolsPanel");
    auto* tools = new QHBoxLayout(TestingToolsPanel);
    TestUpdateBtn = MakeButton(TestingToolsPanel, "TestUpdateBtn", "Show self test state");
    RunAllTestsBtn = MakeButton(TestingToolsPanel, "RunAllTestsBtn", "Run tests by bench");
    RunAllTestsExBtn = MakeDropDown(TestingToolsPanel, "RunAllTestsExBtn");
    SaveSelfTestResultsBtn = MakeButton(TestingToolsPanel, "SaveSelfTestResultsBtn", "Save results");
    PrintTestResultsBtn = MakeButton(TestingToolsPanel, "PrintTestResultsBtn", "Print results");
    PrintTestResultsExBtn = MakeDropDown(TestingToolsPanel, "PrintTestResultsExBtn");
    PrintTestResultsExBtn->setToolButtonStyle(Qt::ToolButtonTextBesideIcon);
    CancelAllTestsBtn = MakeButton(TestingToolsPanel, "CancelAllTestsBtn", "Cancel tests");
    for (QAbstractButton* b : std::initializer_list<QAbstractButton*>{TestUpdateBtn, RunAllTestsBtn, RunAllTestsExBtn,
                                                                      SaveSelfTestResultsBtn, PrintTestResultsBtn,
                                                                      PrintTestResultsExBtn, CancelAllTestsBtn})
        tools->addWidget(b);
    tools->addStretch(1);
    layout->addWidget(TestingToolsPanel);
    TestModeSelectorPanel = Make<QWidget>(TestingPage, "TestModeSelectorPanel");
    auto* selector = new QHBoxLayout(TestModeSelectorPanel);
    // The panel is as high as its tallest child: margins would clip the tabs.
    selector->setContentsMargins(0, 0, 0, 0);
    SelfTestViewTabs = Make<QTabBar>(TestModeSelectorPanel, "SelfTestViewTabs");
    SelfTestViewTabs->addTab(QStringLiteral("Normal"));
    SelfTestViewTabs->addTab(QStringLiteral("Professional"));
    TestTotalResult = Make<QLabel>(TestModeSelectorPanel, "TestTotalResult");
    TestStateMoving = Make<QLabel>(TestModeSelectorPanel, "TestStateMoving");
    selector->addWidget(SelfTestViewTabs);
    selector->addWidget(TestTotalResult, 1);
    selector->addWidget(TestStateMoving);
    layout->addWidget(TestModeSelectorPanel);
    TestingResultsPanel = Make<QWidget>(TestingPage, "TestingResultsPanel");
    auto* results = new QVBoxLayout(TestingResultsPanel);
    results->setContentsMargins(0, 0, 0, 0);
    // The bench grid lies under the self-test grid; the self test takes the
    // height the window gains.
    TestingSplitter = Make<QSplitter>(TestingResultsPanel, "TestingSplitter");
    TestingSplitter->setOrientation(Qt::Vertical);
    TestingSplitter->setChildrenCollapsible(false);
    results->addWidget(TestingSplitter);
    layout->addWidget(TestingResultsPanel, 1);
    SelfTestGroup = Make<QGroupBox>(TestingSplitter, "SelfTestGroup");
    SelfTestResults = Make<QTableWidget>(SelfTestGroup, "SelfTestResults");
    SelfTestResults->setColumnCount(3);
    (new QVBoxLayout(SelfTestGroup))->addWidget(SelfTestResults);
    TestByBenchGroup = Make<QGroupBox>(TestingSplitter, "TestByBenchGroup");
    TestByBenchResults = Make<QTableWidget>(TestByBenchGroup, "TestByBenchResults");
    TestByBenchResults->setColumnCount(4);
    TestByBenchResults->setRowCount(2);
    (new QVBoxLayout(TestByBenchGroup))->addWidget(TestByBenchResults);
    TestingSplitter->setStretchFactor(0, 1);
    TestingSplitter->setStretchFactor(1, 0);
    // The settings-block editor's window is placed here by its own subsystem.
    TestsProfPage = Make<QWidget>(TestingPage, "TestsProfPage");
    new QVBoxLayout(TestsProfPage);
    // Given the same stretch as TestingResultsPanel, so whichever of the two is on show can fill
    // the page under the tabs. It starts hidden.
    layout->addWidget(TestsProfPage, 1);
    TestsProfPage->hide();
    connect(SelfTestViewTabs, &QTabBar::currentChanged, this, &TMainForm::SelfTestViewTabsChange);
    connect(TestUpdateBtn, &QPushButton::clicked, this, [this] { TestUpdateBtnClick(true); });
    RespondWaiting.setInterval(100);
    connect(&RespondWaiting, &QTimer::timeout, this, &TMainForm::RespondWaitingTimer);
    connect(&SecondaryRequests, &QTimer::timeout, this, &TMainForm::SecondaryRequestsTimer);
    connect(&TestByBenchTimer, &QTimer::timeout, this, &TMainForm::TestByBenchTimerTimer);
    ModeQueryDelay.setSingleShot(true);
    ModeQueryDelay.setInterval(1500);
    connect(&ModeQueryDelay, &QTimer::timeout, this, &TMainForm::ModeQueryDelayTimer);
    RestoreDelay.setSingleShot(true);
    // A delay of 0 means the next turn of the event loop: the work starts after the handler that
    // asked for it has returned. FormClose stops it if it is still waiting.
    RestoreDelay.setInterval(0);
    connect(&RestoreDelay, &QTimer::timeout, this, &TMainForm::RestoreDelayTimer);
    connect(RunAllTestsBtn, &QPushButton::clicked, this, [this] { RunAllTestsBtnClick(true); });
    connect(CancelAllTestsBtn, &QPushButton::clicked, this, &TMainForm::CancelAllTestsBtnClick);
    connect(TestByBenchResults, &QTableWidget::cellClicked, this, [this](int row, int) { TestByBenchResultsClick(row, true); });
    // Qt emits this when the handle is dragged and not when code sets the sizes, so only a height
    // the user chose is stored. A hidden bench group is left out, as its height says nothing about
    // that choice.
    connect(TestingSplitter, &QSplitter::splitterMoved, this, [this] {
        // The user's place for the bench grid, kept for the next start.
        if (TestByBenchGroup->isVisibleTo(TestingPage))
            m_data.Settings()->WriteInteger(kSection, QStringLiteral("BenchGroupHeight"), TestByBenchGroup->height());
        FormResize();
    });
}

void TMainForm::BuildLogsPage()
{
    auto* layout = new QVBoxLayout(LogsPage);
    NavigatorBenchSplitter = Make<QSplitter>(LogsPage, "NavigatorBenchSplitter");
    layout->addWidget(NavigatorBenchSplitter);
    NavLogConPanel = Make<QSplitter>(NavigatorBenchSplitter, "NavLogConPanel");
    NavLogConPanel->setOrientation(Qt::Vertical);
    LogsPanel = Make<QWidget>(NavLogConPanel, "LogsPanel");
    ConsolePanel = Make<QWidget>(NavLogConPanel, "ConsolePanel");
    BenchLogConPanel = Make<QSplitter>(NavigatorBenchSplitter, "BenchLogConPanel");
    BenchLogConPanel->setOrientation(Qt::Vertical);
    BenchLogsPanel = Make<QWidget>(BenchLogConPanel, "BenchLogsPanel");
    BenchConsolePanel = Make<QWidget>(BenchLogConPanel, "BenchConsolePanel");
    // The panels stay empty here but need a layout: AfterStartTimer docks the log and console
    // views by adding them to panel->layout().
    for (QWidget* w : {LogsPanel, ConsolePanel, BenchLogsPanel, BenchConsolePanel})
        new QVBoxLayout(w);
}

// The name becomes the object name that Item searches for, so it must be unique within the window.
// A null slot means that the caller connects the action itself, mostly because the handler needs
// an argument.
QAction* TMainForm::AddItem(QMenu* menu, const char* name, const QString& caption, void (TMainForm::*slot)())
{
    QAction* a = menu->addAction(caption);
    a->setObjectName(QLatin1String(name));
    if (slot)
        connect(a, &QAction::triggered, this, slot);
    return a;
}

QAction* TMainForm::Item(const char* name) const
{
    // Searches the menus' children too. An unknown name gives null, and many callers use the
    // result unchecked, so a renamed item must be renamed at its uses as well.
    return findChild<QAction*>(QLatin1String(name));
}

void TMainForm::BuildMenus()
{
    auto group = [this](const char* name, const char* caption) {
        QMenu* m = menuBar()->addMenu(QLatin1String(caption));
        m->setObjectName(QLatin1String(name));
        return m;
    };
    FileGroup = group("FileGroup", "File");
    AddItem(FileGroup, "ResetNavigatorItem", QStringLiteral("Reset Navigator"), &TMainForm::ResetNavigatorItemClick);
    FileGroup->addSeparator();
    AddItem(FileGroup, "LoadResourcesItem", QStringLiteral("Load resources"), nullptr)->setData(1);
    connect(Item("LoadResourcesItem"), &QAction::triggered, this, [this] { LoadResourcesItemClick(1); });
    AddItem(FileGroup, "ResourcesFilesItem", QStringLiteral("Resources files"), &TMainForm::ResourcesFilesItemClick);
    AddItem(FileGroup, "GetParamsTreeItem", QStringLiteral("Get parameter's tree"), nullptr);
    AddItem(FileGroup, "GetConfigTreeItem", QStringLiteral("Get configuration tree"), nullptr);
    FileGroup->addSeparator();
    connect(AddItem(FileGroup, "CreatePacketItem", QStringLiteral("Create package"), nullptr), &QAction::triggered, this,
            [this] {
                // The name is relative, so the current directory is searched. FormShow has already
                // made this test to show the item; it is repeated because the file may have gone
                // since, and then the item hides itself.
                if (!QFileInfo::exists(QStringLiteral("Remark.ppn"))) {
                    Item("CreatePacketItem")->setVisible(false);
                    return;
                }
                if (m_windows)
                    if (auto* dialog = qobject_cast<QDialog*>(m_windows->CreatePacketForm))
                        kestrin::ExecBound(*dialog);
            });
    AddItem(FileGroup, "PackParamsTreeItem", QStringLiteral("Pack params tree"), nullptr);
    AddItem(FileGroup, "PackConfigTreeItem", QStringLiteral("Pack config tree"), nullptr);
    FileGroup->addSeparator();
    AddItem(FileGroup, "ExitItem", QStringLiteral("Exit"), &TMainForm::ExitItemClick);

    ViewGroup = group("ViewGroup", "View");
    ShowLogsAndConsoleItem = ViewGroup->addMenu(QStringLiteral("Console and Logs"));
    ShowLogsAndConsoleItem->setObjectName(QStringLiteral("ShowLogsAndConsoleItem"));
    for (const char* name : {"NavigatorLogsAndConsoleItem", "StandLogsAndConsoleItem"}) {
        QAction* a = AddItem(ShowLogsAndConsoleItem, name, QLatin1String(name), nullptr);
        a->setCheckable(true);
        connect(a, &QAction::triggered, this, [this, a] { ShowLogsAndConsoleItemClick(a); });
    }
    // The numbers tell the two items apart: 1 for the navigator's views and 2 for the stand's.
    Item("NavigatorLogsAndConsoleItem")->setData(1);
    Item("StandLogsAndConsoleItem")->setData(2);
    QAction* vorel = AddItem(ViewGroup, "VorelMessagesLogItem", QStringLiteral("Vorel messages"),
                             &TMainForm::VorelMessagesLogItemClick);
    vorel->setCheckable(true);
    // This item and the debug one below stay hidden until AfterStartTimer has dealt with the pages
    // they switch.
    vorel->setVisible(false);
    QAction* debug = AddItem(ViewGroup, "DebugInformationItem", QStringLiteral("Debug information"),
                             &TMainForm::DebugInformationItemClick);
    debug->setCheckable(true);
    debug->setVisible(false);
    QAction* bar = AddItem(ViewGroup, "ShowStatusBarItem", QStringLiteral("Status bar"), &TMainForm::ShowStatusBarItemClick);
    bar->setCheckable(true);
    bar->setChecked(true);
    LanguageGroup = new TLanguageMenu(Texts, this);
    LanguageGroup->setObjectName(QStringLiteral("LanguageGroup"));
    LanguageGroup->setTitle(QStringLiteral("Language"));
    ViewGroup->addMenu(LanguageGroup);

    DBGroup = group("DBGroup", "Database");
    // Names ending in 2 belong to the menu bar; the status pane's pop-up has the same commands
    // without the 2. Both copies go to the same handlers, and the loop that sets the icons relies
    // on this pairing.
    AddItem(DBGroup, "ConnectDBItem2", QStringLiteral("Connect to DB"), &TMainForm::ConnectDBItemClick);
    AddItem(DBGroup, "DisconnectDBItem2", QStringLiteral("Disconnect DB"), &TMainForm::DisconnectDBItemClick);
    AddItem(DBGroup, "ReconnectDBItem2", QStringLiteral("Reconnect DB"), &TMainForm::ReconnectDBItemClick);
    // The item passes itself, because the handler is shared with the pop-up menu, the Settings
    // menu and a double click on the status pane.
    connect(AddItem(DBGroup, "TuneDBItem2", QStringLiteral("Tune connection"), nullptr), &QAction::triggered, this,
            [this] { DBTuneItemClick(Item("TuneDBItem2")); });
    DBGroup->addSeparator();
    AddItem(DBGroup, "DeleteAllItem", QStringLiteral("Delete all firmwares"), &TMainForm::DeleteAllItemClick);
    connect(DBGroup, &QMenu::aboutToShow, this, &TMainForm::DBGroupClick);

    COMPortGroup = group("COMPortGroup", "COM port");
    ComPortMenu = new QMenu(this);
    ComPortMenu->setObjectName(QStringLiteral("ComPortMenu"));
    // One pass fills the menu bar's group and the other the status pane's pop-up. They need
    // different object names, since Item returns the first match and could not reach the second
    // copy.
    for (QMenu* m : {COMPortGroup, ComPortMenu}) {
        const bool main = m == COMPortGroup;
        AddItem(m, main ? "ConnectComItem2" : "ConnectComItem", QStringLiteral("Connect"), &TMainForm::ConnectComItemClick);
        AddItem(m, main ? "DisconnectComItem2" : "DisconnectComItem", QStringLiteral("Disconnect"),
                &TMainForm::DisconnectComItemClick);
        AddItem(m, main ? "ReconnectComItem2" : "ReconnectComItem", QStringLiteral("Reconnect"),
                &TMainForm::ReconnectComItemClick);
        AddItem(m, main ? "TuneComItem2" : "TuneComItem", QStringLiteral("Tune"), &TMainForm::ComParamsItemClick);
        m->addSeparator();
        AddItem(m, main ? "StatisticsComItem2" : "StatisticsComItem", QStringLiteral("Statistics"),
                &TMainForm::StatisticsComItemClick);
    }
    ComPortMenu->setDefaultAction(Item("ConnectComItem"));
    connect(COMPortGroup, &QMenu::aboutToShow, this, &TMainForm::COMPortGroupClick);
    connect(ComPortMenu, &QMenu::aboutToShow, this, &TMainForm::ComPortMenuPopup);

    DatabaseMenu = new QMenu(this);
    DatabaseMenu->setObjectName(QStringLiteral("DatabaseMenu"));
    AddItem(DatabaseMenu, "ConnectDBItem", QStringLiteral("Connect"), &TMainForm::ConnectDBItemClick);
    AddItem(DatabaseMenu, "DisconnectDBItem", QStringLiteral("Disconnect"), &TMainForm::DisconnectDBItemClick);
    AddItem(DatabaseMenu, "ReconnectDBItem", QStringLiteral("Reconnect"), &TMainForm::ReconnectDBItemClick);
    connect(AddItem(DatabaseMenu, "TuneDBItem", QStringLiteral("Tune"), nullptr), &QAction::triggered, this,
            [this] { DBTuneItemClick(Item("TuneDBItem")); });
    DatabaseMenu->setDefaultAction(Item("TuneDBItem"));
    connect(DatabaseMenu, &QMenu::aboutToShow, this, &TMainForm::DatabaseMenuPopup);
    // The numbers index ConnectionImages, the list the status panes draw from, and agree with
    // them: 1 and 3 are also the panes' pictures for no connection, 2 and 4 those for a connected
    // database and port.
    const std::pair<const char*, int> menuImages[] = {
        {"ConnectComItem", 4}, {"DisconnectComItem", 3}, {"ReconnectComItem", 5}, {"TuneComItem", 7},
        {"StatisticsComItem", 8}, {"ConnectDBItem", 2}, {"DisconnectDBItem", 1}, {"ReconnectDBItem", 6},
        {"TuneDBItem", 7}};
    // Each picture goes to the pop-up's item and to its double in the menu bar: the entry
    // "ConnectComItem" also serves "ConnectComItem2". A name that is not found is passed over.
    for (const auto& item : menuImages)
        for (const QString& name : {QString::fromLatin1(item.first), QString::fromLatin1(item.first) + QLatin1Char('2')})
            if (QAction* a = findChild<QAction*>(name))
                a->setIcon(QIcon(ConnectionImages().at(item.second)));

    LogsGroup = group("LogsGroup", "Logs");
    AddItem(LogsGroup, "ProgrammingLogItem", QStringLiteral("Programming"), nullptr);
    AddItem(LogsGroup, "MessagesLogItem", QStringLiteral("Messages"), nullptr);
    AddItem(LogsGroup, "ParametersSendItem", QStringLiteral("Parameters send"), nullptr);
    AddItem(LogsGroup, "ShowedTextItem", QStringLiteral("Showed text"), nullptr)->setVisible(false);
    // Takes a pointer to a member of TProgramWindows and not the window itself, so the window is
    // looked up at the click and may be created or gone by then. A window that is not a QDialog is
    // left alone.
    auto showModal = [this](const char* item, auto TProgramWindows::*window) {
        connect(Item(item), &QAction::triggered, this, [this, window] {
            if (m_windows && m_windows->*window)
                if (auto* d = qobject_cast<QDialog*>(m_windows->*window))
                    kestrin::ExecBound(*d);
        });
    };
    connect(Item("MessagesLogItem"), &QAction::triggered, this, [this] {
        if (m_windows && m_windows->MessagesLogForm)
            kestrin::ExecBound(*m_windows->MessagesLogForm);
    });
    showModal("ParametersSendItem", &TProgramWindows::ParamsLoadLogForm);
    showModal("ProgrammingLogItem", &TProgramWindows::ProgrammingIndicator);
    connect(Item("ShowedTextItem"), &QAction::triggered, this, [this] {
        if (m_windows && m_windows->ShowTextForm)
            m_windows->ShowTextForm->show();
    });

    SettingsGroup = group("SettingsGroup", "Settings");
    connect(AddItem(SettingsGroup, "DBTuneItem", QStringLiteral("Database connection"), nullptr), &QAction::triggered, this,
            [this] { DBTuneItemClick(Item("DBTuneItem")); });
    AddItem(SettingsGroup, "ComParamsItem", QStringLiteral("Navigator connection"), &TMainForm::ComParamsItemClick);
    AddItem(SettingsGroup, "StatusesListItem", QStringLiteral("Firmware statuses list"), &TMainForm::StatusesListItemClick);
    AddItem(SettingsGroup, "LogsAndConsoleItem", QStringLiteral("Logs and console"), nullptr);
    AddItem(SettingsGroup, "AutoinformerTunesItem", QStringLiteral("Autoinformer tunes"), nullptr);
    showModal("LogsAndConsoleItem", &TProgramWindows::LogsParamsForm);
    showModal("AutoinformerTunesItem", &TProgramWindows::ScriptEditorTunesForm);

    HelpGroup = group("HelpGroup", "?");
    AddItem(HelpGroup, "AboutItem", QStringLiteral("About"), &TMainForm::AboutItemClick);
    DebugGroup = group("DebugGroup", "Debug");
    DebugGroup->menuAction()->setVisible(false);
    QAction* console = AddItem(DebugGroup, "Debugconsole1", QStringLiteral("Debug console"), nullptr);
    console->setShortcut(QKeySequence(Qt::CTRL | Qt::ALT | Qt::Key_C));
    // Qt does not fire the shortcut of an action whose only menu is hidden. Adding the action to
    // the window as well keeps the key working while the Debug menu is not shown.
    addAction(console);
    connect(console, &QAction::triggered, this, [this] {
        if (m_windows && m_windows->DebugLogForm)
            m_windows->DebugLogForm->show();
    });

    LogOperationsMenu = new QMenu(this);
    LogOperationsMenu->setObjectName(QStringLiteral("LogOperationsMenu"));
    QAction* find = AddItem(LogOperationsMenu, "LOFindTextItem", QStringLiteral("Find text"), nullptr);
    connect(find, &QAction::triggered, this, [this, find] { LOFindTextItemClick(find); });
    LogOperationsMenu->addSeparator();
    // These start hidden; the views that are handed this menu in AfterStartTimer decide about
    // them.
    for (const char* name : {"LOToLeftItem", "LOToRightItem", "LOToTopItem", "LOToBottomItem"})
        AddItem(LogOperationsMenu, name, QLatin1String(name), nullptr)->setVisible(false);

    ParamsControlMenu = new QMenu(this);
    ParamsControlMenu->setObjectName(QStringLiteral("ParamsControlMenu"));
    int action = 0;
    for (const char* name : {"PAddCurrent", "PAddFile", "PReplaceCurrent", "PReplaceFile", "PDeleteParams"}) {
        // The position in the list is the command's number: PAddCurrent is 0 and PDeleteParams is
        // 4. Reordering the names would change what PackageParamsCommand is asked to do. The
        // number is captured by value, as the counter moves on.
        connect(AddItem(ParamsControlMenu, name, QLatin1String(name), nullptr), &QAction::triggered, this,
                [this, action] { PackageParamsCommand(action); });
        ++action;
    }
    ParamsTreeMenu = new QMenu(this);
    ParamsTreeMenu->setObjectName(QStringLiteral("ParamsTreeMenu"));
    ParamsTreeMenu2 = new QMenu(this);
    ParamsTreeMenu2->setObjectName(QStringLiteral("ParamsTreeMenu2"));
    BuildTreeMenus();
    RunTestsMenu = new QMenu(this);
    RunTestsMenu->setObjectName(QStringLiteral("RunTestsMenu"));
    for (const char* name : {"RunAllTestsItem", "RunSDRAMTestItem", "RunSelfTestItem", "RunBenchTestsItem"})
        AddItem(RunTestsMenu, name, QLatin1String(name), nullptr);
    TestsPrintMenu = new QMenu(this);
    TestsPrintMenu->setObjectName(QStringLiteral("TestsPrintMenu"));
    for (const char* name : {"PrintByDefaultsItem", "ShowPrintDialogItem", "TunePrinterItem"})
        AddItem(TestsPrintMenu, name, QLatin1String(name), nullptr);
    TestsPrintMenu->setDefaultAction(Item("PrintByDefaultsItem"));
    RunTestsMenu->setDefaultAction(Item("RunAllTestsItem"));
    // The buttons come from BuildTestingPage, which therefore has to run before this method.
    RunAllTestsExBtn->setMenu(RunTestsMenu);
    PrintTestResultsExBtn->setMenu(TestsPrintMenu);
    connect(Item("RunSelfTestItem"), &QAction::triggered, this, [this] { TestRestartBtnClick(SENDER_MENU); });
    connect(Item("RunAllTestsItem"), &QAction::triggered, this, [this] { RunAllTestsItemClick(true); });
    connect(Item("RunSDRAMTestItem"), &QAction::triggered, this, [this] { RunSDRAMTestItemClick(true); });
    connect(Item("RunBenchTestsItem"), &QAction::triggered, this, [this] { RunBenchTestsBtnClick(true); });
}

void TMainForm::BuildStatusBar()
{
    DBConnectionStatus = new CStatusPane(QStringLiteral("DBConnectionStatus"), this);
    DBConnectionStatus->setText(QStringLiteral("DB not connected"));
    // The pane keeps a pointer to this list, which is shared with the other connection pane and
    // the menus' icons. The starting picture is the one for no connection.
    DBConnectionStatus->SetImages(&ConnectionImages());
    DBConnectionStatus->SetImageIndex(1);
    DBConnectionStatus->SetPopupMenu(DatabaseMenu);
    connect(DBConnectionStatus, &CStatusPane::doubleClicked, this, [this] { DBTuneItemClick(DBConnectionStatus); });
    ComConnectStatus = new CStatusPane(QStringLiteral("ComConnectStatus"), this);
    ComConnectStatus->setText(QStringLiteral("COM not connected"));
    ComConnectStatus->SetImages(&ConnectionImages());
    ComConnectStatus->SetImageIndex(3);
    ComConnectStatus->SetPopupMenu(ComPortMenu);
    connect(ComConnectStatus, &CStatusPane::doubleClicked, this, &TMainForm::ComConnectStatusDblClick);
    ScanDirectoryStatus = new CStatusPane(QStringLiteral("ScanDirectoryStatus"), this);
    ScanDirectoryStatus->SetImages(&ScanDirectoryImages());
    LastManualOperationStatus = new CStatusPane(QStringLiteral("LastManualOperationStatus"), this);
    LastManualOperationStatus->SetImages(&ManualOperationStateImages());
    LastManualOperationStatus->setText(QStringLiteral("Program started"));
    MessageStringPanel = new CStatusPane(QStringLiteral("MessageStringPanel"), this);
    statusBar()->setObjectName(QStringLiteral("StatusBar"));
    for (QLabel* pane : std::initializer_list<QLabel*>{DBConnectionStatus, ComConnectStatus, ScanDirectoryStatus,
                                                       LastManualOperationStatus})
        statusBar()->addWidget(pane);
    // The one pane with a stretch: it takes the width the others leave. AfterStartTimer makes it
    // the line where the program's messages appear.
    statusBar()->addWidget(MessageStringPanel, 1);
}

// ---- caption ----

void TMainForm::SetCaptionPart(intptr_t key, const QString& text)
{
    // The text is kept for one page, whose address is the key, so each page can bring its own
    // ending for the title. A first text for a page adds an entry and a later one replaces the
    // text. If no entry can be added the text is dropped, and the caption is rebuilt all the same.
    PAGE_DESCR probe;
    probe.key = key;
    int index = m_bufCaptionParts.Find(&probe);
    if (index < 0)
        index = m_bufCaptionParts.FindOrAdd(&probe, probe);
    if (index >= 0)
        m_bufCaptionParts.data[index].text = text;
    UpdateCaption();
}

void TMainForm::UpdateCaption()
{
    const QStringList v = ProgramVersionParts();
    if (v.isEmpty())
        return;
    QString base = QStringLiteral("Kestrin %1.%2.%3.%4").arg(v[0], v[1], v[2], v[3]);
    if (m_data.Settings())
        base = m_data.Settings()->ReadString(kSection, QStringLiteral("Caption"), base);
    if (FuncPages && FuncPages->currentWidget()) {
        QWidget* page = FuncPages->currentWidget();
        base += QStringLiteral(" - ") + FuncPages->tabText(FuncPages->currentIndex());
        PAGE_DESCR probe;
        // The same kind of key that SetCaptionPart stores: the page's address. A page without an
        // entry simply gets no third part.
        probe.key = reinterpret_cast<intptr_t>(page);
        const int found = m_bufCaptionParts.Find(&probe);
        if (found >= 0)
            base += QStringLiteral(" - ") + m_bufCaptionParts.data[found].text;
    }
    // The window's title is the application's title too (the task bar shows
    // it). The display name stays unset: the platform appends it to every
    // window's title, so each dialog would carry the main window's caption.
    setWindowTitle(base);
}

// ---- show, start, close ----

void TMainForm::showEvent(QShowEvent* event)
{
    QMainWindow::showEvent(event);
    // A window gets a show event each time it appears again, but the start belongs to the first
    // one. The flag is set before the call, so a show event raised inside FormShow does not start
    // it twice.
    if (!m_shown) {
        m_shown = true;
        FormShow();
    }
}

void TMainForm::FormShow()
{
    IniFile* ini = m_data.Settings();
    // Before the lines that take texts, so that the column captions and the items below come in
    // the saved language.
    Texts.LoadSavedLanguage();
    m_pszColumnCaptions = {Texts.Text(111), Texts.Text(112), Texts.Text(113)};
    FuncPages->setCurrentIndex(0);
    const bool showConfiguration = m_data.ShowConfiguration;
    FuncPages->setTabVisible(FuncPages->indexOf(ConfigurationPage), showConfiguration);
    Item("GetConfigTreeItem")->setVisible(showConfiguration);
    // When the configuration tree is the one being edited, the command for the parameter tree
    // stands in for it: it takes over the other item's caption, and that item disappears. This
    // must follow the line above, which may have shown it.
    if (m_data.EditConfTree) {
        Item("GetParamsTreeItem")->setText(Item("GetConfigTreeItem")->text());
        Item("GetConfigTreeItem")->setVisible(false);
    }
    Item("CreatePacketItem")->setVisible(QFileInfo::exists(QStringLiteral("Remark.ppn")));
    UpdateCaption();
    // Subscribed before ConnectDatabase below, so that an event raised while connecting already
    // reaches the status pane.
    m_data.AddMessageHandler(TVorelMessageEvent(this, &TMainForm::OnDataEvent));
    m_nListOrder = ini->ReadInteger(kSection, QStringLiteral("ListTblOrder"), m_nListOrder);
    // Either set may be missing. Each one gets its tree's root item and two callbacks: the first
    // runs after the tree has changed, and the second lets the set ask for a reload of itself.
    // Both hold this window, so FormClose and UnbindParameterSets detach them.
    for (const auto& pair : {std::pair{ParametersSet, ParametersTree}, std::pair{ConfigurationSet, ConfTree}}) {
        // Named copies: a lambda may not capture a structured binding in every compiler we build with.
        CNavigatorParameters* set = pair.first;
        if (set)
            set->AttachTree(
                pair.second->topLevelItem(0),
                [this] {
                    UpdateTreeSourceInfo();
                    // A tree loaded anew holds no values: the automatic load
                    // reads them, also after it had ended.
                    if (!m_data.EditParamsTree)
                        AutoParamsLoad.start();
                },
                [this, set](bool fromDevice, QString* errorText) { return ReloadTreeView(set, fromDevice, errorText); });
    }
    // Has to follow the attaching above, because ReloadTreeView passes over a set that has no root
    // node.
    RebuildTreeView();
    // Editing the tree and working with its values exclude each other: one mode shows the
    // description editor and allows dragging, the other shows the read and save tools and the
    // information line.
    const bool editing = m_data.EditParamsTree;
    ParamDescriptionEditPanel->setVisible(editing);
    ParamsToolsPanel->setVisible(!editing);
    ParamsInfoROPanel->setVisible(!editing);
    if (!editing)
        ParamsTotalInfoPanel->setVisible(false);
    ParametersTree->setDragEnabled(editing);
    m_data.LoadFormPlacement(this, false);
    const int propsHeight = ini->ReadInteger(kSection, QStringLiteral("PropTypeTabHeight"), PropTypeTab->height());
    // A stored height of 0 or less would make the tabs vanish, so the size hint is used instead.
    PropTypeTab->setFixedHeight(propsHeight > 0 ? propsHeight : PropTypeTab->sizeHint().height());
    {
        // A locked database may keep the connect waiting for a few seconds.
        const CursorStackAssist busy(Qt::WaitCursor);
        m_data.ConnectDatabase(true, true, this);
    }
    ApplyDatabaseUsage();
    {
        // Restoring the saved tab would otherwise run ShowFirmwareProps before there is a list.
        const QSignalBlocker block(PropTypeTab);
        PropTypeTab->setCurrentIndex(ini->ReadInteger(kSection, QStringLiteral("PropType"), 0));
    }
    DirectoryName->setText(ini->ReadString(kSection, QStringLiteral("DirectoryName"), QString()));
    QString masks = ini->ReadString(kSection, QStringLiteral("FileMasks"), QString());
    // The masks are stored in one string, parted by tabs. CutToken takes the first one off the
    // string, which is how the loop ends. Empty parts are skipped: "*.a", tab, tab, "*.b" adds two
    // masks.
    while (!masks.isEmpty()) {
        const QString mask = CutToken(masks, QStringLiteral("\t"), true);
        if (!mask.isEmpty())
            FilesMaskCombo->addItem(mask);
    }
    // Counts the built-in masks and the saved ones together: there are six built in, so 6 is the
    // first saved one. The saved masks must therefore have been added before.
    FilesMaskCombo->setCurrentIndex(ini->ReadInteger(kSection, QStringLiteral("ActiveMask"), 0));
    {
        const StackAssist<bool> guard(&m_bUpdating, true);
        // The guard keeps the change of tab from refreshing the firmware list; AfterStartTimer
        // does that once at its end. The first tab is the fallback if no tab carries the saved
        // number.
        NavigatorTab->setCurrentIndex(0);
        SelectNavigatorTag(ini->ReadInteger(kSection, QStringLiteral("DefaultNavigator"), -1));
    }
    m_data.StretchLastColumn(ListTbl, 1);
    m_data.StretchLastColumn(SelfTestResults, 2);
    ClearSelfTestResults(false);
    m_data.AddMessageHandler(TVorelMessageEvent(this, &TMainForm::OnSelfTestMessage));
    m_nNavigatorMode = 0;
    SetNavigatorMode(0);
    SetupBenchRows();
    m_data.AddMessageHandler(TVorelMessageEvent(this, &TMainForm::OnBenchTestMessage));
    // Lets the data module pass log mask changes to this window first. The function holds this
    // window, so both ways of ending it clear the hook.
    m_data.HoldLogMaskChange = [this](const QByteArray& on, const QByteArray& off) { return HoldLogMaskChange(on, off); };
    for (CNavigatorDataBuffer* buffer : {ParametersDataBuffer, ConfigurationDataBuffer})
        if (buffer)
            buffer->Attach();
    if (!editing)
        AutoParamsLoad.start();
    QAction* nav = Item("NavigatorLogsAndConsoleItem");
    QAction* bench = Item("StandLogsAndConsoleItem");
    nav->setChecked(ini->ReadBool(kSection, QStringLiteral("ShowNavLogsAndConsole"), false));
    bench->setChecked(ini->ReadBool(kSection, QStringLiteral("ShowBenchLogsAndConsole"), false));
    // The page has halves for the navigator and the bench, and its tab is worth showing as soon as
    // one of them is switched on.
    FuncPages->setTabVisible(FuncPages->indexOf(LogsPage), nav->isChecked() || bench->isChecked());
    QAction* bar = Item("ShowStatusBarItem");
    // The item's own state is the default; BuildMenus checked it, so a first start shows the bar.
    // The handler on the next line then applies the state to the window.
    bar->setChecked(ini->ReadBool(kSection, QStringLiteral("ShowStatusBar"), bar->isChecked()));
    ShowStatusBarItemClick();
    ApplyTexts();
    AfterStart.start();
    ListPanelResize();
    TestingToolsPanelResize();
    TestModeSelectorPanelResize();
    ScanDirectoryStatus->setVisible(false);
}

// A negative number or one without a tab leaves the current tab as it is. The search runs from the
// last tab, so the rightmost would win if two carried the same number.
void TMainForm::SelectNavigatorTag(int tag)
{
    if (tag < 0)
        return;
    for (int i = NavigatorTab->count() - 1; i >= 0; --i)
        if (NavigatorTab->tabData(i).toInt() == tag) {
            NavigatorTab->setCurrentIndex(i);
            return;
        }
}

void TMainForm::AfterStartTimer()
{
    // The timer repeats, and the steps below may take longer than its period or let events
    // through. Stopped later, it could run this start a second time.
    AfterStart.stop();
    TProgramWindows* w = m_windows;
    // MessagesSystem gets only the raw pointer while the window owns the object, so FormClose
    // first calls Init with null and then frees it.
    m_statusLine = std::make_unique<CLabelStatus>(MessageStringPanel);
    MessagesSystem.Init(m_statusLine.get(), w && w->MessagesLogForm ? w->MessagesLogForm->History() : nullptr,
                        ProgramFolder() + QStringLiteral("UserMessages.log"));
    IniFile* ini = m_data.Settings();
    if (w && w->ScriptsEditorForm && w->ScriptsEditorForm->AutoinformerPage)
        FuncPages->addTab(w->ScriptsEditorForm->AutoinformerPage, w->ScriptsEditorForm->AutoinformerPage->windowTitle());
    QAction* vorel = Item("VorelMessagesLogItem");
    vorel->setChecked(ini->ReadBool(kSection, QStringLiteral("ShowVorelMessagesLog"), false));
    if (w && w->ComPortMessagesLogForm && w->ComPortMessagesLogForm->MessagesLogPage) {
        QWidget* page = w->ComPortMessagesLogForm->MessagesLogPage;
        // addTab gives the index of the new tab, which is then shown or hidden to suit the menu
        // item. The page is added in both cases, so the item can show it later.
        FuncPages->setTabVisible(FuncPages->addTab(page, page->windowTitle()), vorel->isChecked());
    }
    vorel->setVisible(true);
    if (w) {
        // Adding to the layout moves the content from its own window into this one. A view or
        // panel that does not exist is passed over.
        auto dock = [](QWidget* content, QWidget* panel) {
            if (content && panel)
                panel->layout()->addWidget(content);
        };
        // The views tag the menu's items with their window when they show it.
        if (w->LogsFormN) {
            dock(w->LogsFormN->LogsPool, LogsPanel);
            w->LogsFormN->SetLogOperationsMenu(LogOperationsMenu);
        }
        if (w->LogsFormB) {
            dock(w->LogsFormB->LogsPool, BenchLogsPanel);
            w->LogsFormB->SetLogOperationsMenu(LogOperationsMenu);
        }
        if (w->ConsoleFormN) {
            dock(w->ConsoleFormN->TotalPanel, ConsolePanel);
            w->ConsoleFormN->SetLogOperationsMenu(LogOperationsMenu);
        }
        if (w->ConsoleFormB) {
            dock(w->ConsoleFormB->TotalPanel, BenchConsolePanel);
            w->ConsoleFormB->SetLogOperationsMenu(LogOperationsMenu);
        }
    }
    BenchLogConPanel->resize(ini->ReadInteger(kSection, QStringLiteral("BenchLogConPanelWidth"), BenchLogConPanel->width()),
                             BenchLogConPanel->height());
    const int consoleHeight = ini->ReadInteger(kSection, QStringLiteral("ConsolePanelHeight"), ConsolePanel->height());
    // The logs get what the console leaves: 600 high with a console of 200 gives 400. A saved
    // console higher than the splitter, say 400 in 300, would give -100, so at least 1 is asked
    // for. The bench side below does the same.
    NavLogConPanel->setSizes({qMax(1, NavLogConPanel->height() - consoleHeight), consoleHeight});
    const int benchConsoleHeight =
        ini->ReadInteger(kSection, QStringLiteral("BenchConsolePanelHeight"), BenchConsolePanel->height());
    BenchLogConPanel->setSizes({qMax(1, BenchLogConPanel->height() - benchConsoleHeight), benchConsoleHeight});
    // No item was clicked: null asks for the states restored by FormShow to be applied.
    ShowLogsAndConsoleItemClick(nullptr);
    ParametersTree->setContextMenuPolicy(Qt::CustomContextMenu);
    // Names the menu that fits the mode, the editing one or the one for values. The mode is read
    // here once, so the menu does not follow a later change of it.
    ParametersTree->setProperty("popupMenu", m_data.EditParamsTree ? QStringLiteral("ParamsTreeMenu")
                                                                    : QStringLiteral("ParamsTreeMenu2"));
    QAction* debug = Item("DebugInformationItem");
    debug->setChecked(ini->ReadBool(kSection, QStringLiteral("ShowDebugInformation"), false));
    if (w && w->ExtraPagesForm && w->ExtraPagesForm->Page) {
        QWidget* page = w->ExtraPagesForm->Page;
        // The page goes in just before the configuration page and moves that one along, a reason
        // to look tabs up by page and not by a fixed number.
        const int at = FuncPages->indexOf(ConfigurationPage);
        FuncPages->setTabVisible(FuncPages->insertTab(at, page, page->windowTitle()), debug->isChecked());
        w->ExtraPagesForm->SetScreensShowed(debug->isChecked());
    }
    debug->setVisible(true);
    // Needs the hosted pages in place, so it follows the last of the insertions.
    ApplyHostedPageTexts();
    // The first navigator to come is asked for its trees: until a port has
    // opened, no port closes to arm the fetch.
    for (CNavigatorParameters* set : {ParametersSet, ConfigurationSet})
        if (set)
            set->ArmAutomaticTreeFetch();
    // Connecting comes after the docking, so the views are in place when the first data arrives.
    // The firmware list is read last, its refresh having been held back in FormShow.
    m_data.Connect(0, 1);
    RefreshFirmwareList();
}

void TMainForm::closeEvent(QCloseEvent* event)
{
    // After FormClose has run, a further close is accepted at once and neither asks nor saves
    // again.
    if (m_closed) {
        event->accept();
        return;
    }
    // The questions come first, since FormClose cannot be taken back. A refusal leaves the window
    // open with its bindings intact.
    if (!FormCloseQuery()) {
        event->ignore();
        return;
    }
    FormClose();
    event->accept();
    QMainWindow::closeEvent(event);
}

void TMainForm::ScriptsPageChange(bool closing)
{
    kestrin::TScriptsEditorForm* editor = m_windows ? m_windows->ScriptsEditorForm : nullptr;
    if (!editor || !editor->AutoinformerPage || !FuncPages)
        return;
    // While closing, the page counts as left even if it is the current one. The editor hears of a
    // change only: a second call with the same outcome returns at the next test, so its show and
    // hide calls alternate.
    const bool current = !closing && FuncPages->currentWidget() == editor->AutoinformerPage;
    if (current == m_scriptsPageShown)
        return;
    m_scriptsPageShown = current;
    if (current)
        editor->AutoinformerPageShow();
    else
        editor->AutoinformerPageHide();
}

bool TMainForm::FormCloseQuery()
{
    bool canClose = true;
    if (m_windows && m_windows->ScriptsEditorForm && FuncPages->indexOf(m_windows->ScriptsEditorForm->AutoinformerPage) >= 0) {
        kestrin::TScriptsEditorForm* editor = m_windows->ScriptsEditorForm;
        // A large route is saved over the next turns and the window closed
        // again once it is; the other questions wait for that close.
        if (!editor->AskSaveChanges([form = QPointer<TMainForm>(this)] {
                // The save may end after the window has been destroyed; QPointer is null then.
                // Otherwise close() starts the whole query afresh.
                if (form)
                    form->close();
            })) {
            // Returns at once because the close will be asked for again when the save ends. A
            // plain refusal is only noted, and the part for the trees below still runs.
            if (editor->ActionAwaitsSave())
                return false;
            canClose = false;
        }
    }
    if (m_data.EditParamsTree) {
        if (!TreeEditingCloseQuery())
            canClose = false;
    } else {
        // Outside editing there is no question. The current node of each tree whose page is shown
        // is passed to ParametersTreeChanging, and its answer does not hold up the closing. A page
        // whose tab is hidden is skipped.
        for (auto [page, tree] : {std::pair{NewParametersPage, ParametersTree}, std::pair{ConfigurationPage, ConfTree}})
            if (FuncPages->isTabVisible(FuncPages->indexOf(page)) && tree->currentItem())
                ParametersTreeChanging(tree, tree->currentItem());
    }
    return canClose;
}

void TMainForm::FormClose()
{
    if (m_closed)
        return;
    // Set before the work, so a call that comes in from one of the steps below returns at once. It
    // also tells the destructor that the bindings are already released.
    m_closed = true;
    AutoComConnect.stop();
    AfterStart.stop();
    // -1 means that no other page follows: the current one is left because the window closes.
    FuncPagesChanging(-1);
    ScriptsPageChange(true);
    for (CNavigatorDataBuffer* buffer : {ParametersDataBuffer, ConfigurationDataBuffer})
        if (buffer)
            buffer->Detach();
    // The tests end before the port is closed further down, while the device can still be reached.
    StopSelfTest();
    m_nSelfTestResult = 0;
    // A putting back cut short says so itself; otherwise what a stopped run
    // left switched stays so for good, and the user learns it.
    const bool told = m_bRestoring;
    // The restoring flag is read before this call, which can change it while it winds up the run.
    StopBenchTests();
    RestoreDelay.stop();
    if (!told && (TestSession().logsRestoreOwed || TestSession().modeRestoreOwed))
        Texts.MessageBox(204, 6, MB_ICONERROR);
    // Given up and told: the port's closing below owes nothing more.
    TestSession().logsRestoreOwed = false;
    TestSession().modeRestoreOwed = false;
    // After both tests have been stopped and the debts cleared, so closing the port finds nothing
    // left to put back.
    m_data.Disconnect(false);
    if (m_windows && m_windows->ExtraPagesForm)
        m_windows->ExtraPagesForm->SaveLayout();
    m_data.RemoveMessageHandler(TVorelMessageEvent(this, &TMainForm::OnSelfTestMessage));
    m_data.RemoveMessageHandler(TVorelMessageEvent(this, &TMainForm::OnBenchTestMessage));
    m_data.HoldLogMaskChange = nullptr;
    m_data.CloseDatabase();
    IniFile* ini = m_data.Settings();
    // These values are read back in FormShow and AfterStartTimer under the same keys. A key
    // renamed in one place would quietly fall back to its default.
    ini->WriteInteger(kSection, QStringLiteral("PropType"), PropTypeTab->currentIndex());
    ini->WriteInteger(kSection, QStringLiteral("PropTypeTabHeight"), PropTypeTab->height());
    ini->WriteString(kSection, QStringLiteral("DirectoryName"), DirectoryName->text());
    ini->WriteInteger(kSection, QStringLiteral("DefaultNavigator"), CurrentNavigatorIndex());
    ini->WriteBool(kSection, QStringLiteral("ShowNavLogsAndConsole"), Item("NavigatorLogsAndConsoleItem")->isChecked());
    ini->WriteBool(kSection, QStringLiteral("ShowBenchLogsAndConsole"), Item("StandLogsAndConsoleItem")->isChecked());
    ini->WriteBool(kSection, QStringLiteral("ShowVorelMessagesLog"), Item("VorelMessagesLogItem")->isChecked());
    ini->WriteBool(kSection, QStringLiteral("ShowDebugInformation"), Item("DebugInformationItem")->isChecked());
    ini->WriteBool(kSection, QStringLiteral("ShowStatusBar"), Item("ShowStatusBarItem")->isChecked());
    ini->WriteInteger(kSection, QStringLiteral("ListTblOrder"), m_nListOrder);
    SaveLogPanelSizes();
    m_data.SaveFormPlacement(this, false);
    // The callbacks given in FormShow hold this window, and the root items belong to its trees, so
    // the sets must let go of both before it is destroyed.
    for (CNavigatorParameters* set : {ParametersSet, ConfigurationSet})
        if (set)
            set->AttachTree(nullptr, nullptr);
    // The last handler to go: the events of disconnecting and of closing the database could still
    // reach the status panes.
    m_data.RemoveMessageHandler(TVorelMessageEvent(this, &TMainForm::OnDataEvent));
    // Takes back the pointer to the status line before the next line frees it.
    MessagesSystem.Init(nullptr, nullptr);
    m_statusLine.reset();
}

bool TMainForm::eventFilter(QObject* watched, QEvent* event)
{
    // Consumed with true, so the field does not also select the word under the mouse.
    if (watched == DirectoryName && event->type() == QEvent::MouseButtonDblClick) {
        DirectoryNameButtonClick();
        return true;
    }
    return QMainWindow::eventFilter(watched, event);
}

void TMainForm::resizeEvent(QResizeEvent* event)
{
    QMainWindow::resizeEvent(event);
    FormResize();
}

void TMainForm::FormResize()
{
    // A resize that comes before the pages are built finds no table yet.
    if (!ListTbl)
        return;
    m_data.StretchLastColumn(ListTbl, 1);
    m_data.StretchLastColumn(SelfTestResults, 2);
    m_data.StretchLastColumn(TestByBenchResults, 3);
}

// ---- events ----

void TMainForm::OnDataEvent(CVorelMessage* message)
{
    GuardHandler(message, [&] {
        DispatchDataEvent(message);
    });
}

void TMainForm::DispatchDataEvent(CVorelMessage* message)
{
    const QByteArray& d = message->Data();
    switch (message->Type()) {
    case EV_CHANNEL_STATE:
        // During this test the pane keeps its last picture and text: changes of the channel are
        // not reported as a connection.
        if (m_nNavigatorMode == NAVIGATOR_SDRAM_TEST)
            break;
        ComConnectStatus->SetImageIndex(4);
        ComConnectStatus->setText(DeviceStateText());
        m_data.SetOperationState(OP_OPEN_COM, OP_ACTION_DONE);
        break;
    case EV_PORT_CLOSED:
        ComConnectStatus->SetImageIndex(3);
        ComConnectStatus->setText(Texts.Text(62));
        break;
    case EV_LINK_ERROR:
        // The first byte is the error's code, so an empty message must be left out before it is
        // read. Code 1 also switches the picture to no connection, code 3 only marks the opening
        // as failed, and other codes change nothing here.
        if (d.isEmpty())
            break;
        if (uint8_t(d[0]) == 1) {
            ComConnectStatus->SetImageIndex(3);
            m_data.SetOperationState(OP_OPEN_COM, OP_ACTION_FAILED);
        } else if (uint8_t(d[0]) == 3) {
            m_data.SetOperationState(OP_OPEN_COM, OP_ACTION_FAILED);
        }
        break;
    case EV_PORT_OPENED:
        // The dots stand until EV_CHANNEL_STATE brings the full text with the device's name.
        ComConnectStatus->setText(m_data.Port().portName() + QStringLiteral("..."));
        break;
    case 58: // not in use
        DBConnectionStatus->SetImageIndex(0);
        DBConnectionStatus->setText(Texts.Text(57));
        break;
    case 59:
        DBConnectionStatus->SetImageIndex(2);
        DBConnectionStatus->setText(QString::fromUtf8(d));
        break;
    case 60:
        // What waits for the lock was asked of this connection, not the next.
        DatabaseRetry.stop();
        m_pendingWrite = nullptr;
        m_bRefreshPending = false;
        m_bRefreshAfterWrite = false;
        DBConnectionStatus->SetImageIndex(1);
        DBConnectionStatus->setText(Texts.Text(58));
        RebuildNavigatorTabs();
        break;
    case 61:
        // The device number takes four bytes; a shorter message is ignored and not read past its
        // end.
        if (d.size() >= 4)
            AddNewNav(int(message->FirstDword()));
        break;
    case EV_OPERATION_STATE: {
        // Byte 0 is the operation and byte 1 its state; both are needed.
        if (d.size() < 2)
            break;
        int operation = uint8_t(d[0]);
        const int action = uint8_t(d[1]);
        // With no bench connected, a bench test operation is shown under the name of the self
        // test.
        if (operation == OP_BENCH_TEST && !m_data.IsBenchConnected(true))
            operation = OP_SELF_TEST;
        // States 0 to 3 are also the picture's index. A higher one, say 7, falls back to picture
        // 0, while the text is still set.
        LastManualOperationStatus->SetImageIndex(action <= 3 ? action : 0);
        LastManualOperationStatus->setText(ManualOperationText(operation));
        break;
    }
    case EV_NAVIGATOR_SESSION_ENDED:
        // The sets forget the ended session's values: the next navigator's
        // are read by the automatic load, also after it had ended.
        if (!m_data.EditParamsTree)
            AutoParamsLoad.start();
        break;
    case EV_TEXTS_CHANGED:
        // The texts are set first; the result line, the list and the trees then build their own
        // contents again from the new language.
        ApplyTexts();
        ShowTotalResult();
        RefreshFirmwareList();
        ApplyTreeTexts();
        break;
    default:
        break;
    }
}

bool TMainForm::NavigatorAbsent(bool quiet)
{
    // True only when the link is ready and no navigator is on it. A link that is not ready gives
    // false as well, so false does not prove that a navigator is there. With quiet set the user is
    // not told.
    if (!m_data.IsLinkReady())
        return false;
    if (m_data.IsNavigatorConnected())
        return false;
    if (!quiet)
        Texts.MessageBox(28, 3, 0x10, m_data.Port().portName());
    return true;
}

QString TMainForm::DeviceStateText() const
{
    // Gives the port, then the bench if there is one with an arrow, then the navigator, as in
    // "COM3: ... -> ...". Address 0 has a text of its own in place of a device name.
    QString text = m_data.Port().portName() + QStringLiteral(": ");
    if (m_data.IsBenchConnected(true))
        text += Texts.Text(59) + QStringLiteral(" -> ");
    const uint8_t address = m_data.GetNavigatorAddress();
    text += address == 0 ? Texts.Text(60) : m_data.GetDeviceTypeName(address);
    return text;
}

// ---- parts of the pages that other Parts fill in ----

bool TMainForm::EditorDiffersFromNode(QTreeWidgetItem* node)
{
    // Outside editing the answer is false: no node counts as changed by the description editor,
    // and ApplyEditorToNode has nothing to do.
    if (m_data.EditParamsTree) return TreeEditingDiffers(node);
    return false;
}
void TMainForm::ApplyEditorToNode(QTreeWidgetItem* node)
{
    if (m_data.EditParamsTree) return TreeEditingApply(node);
}

// A window destroyed without closing must not leave the program's sets on its trees.
void TMainForm::UnbindParameterSets()
{
    // The buffers let go first, before the sets lose their trees. A set is detached only if it is
    // on one of this window's trees, so one attached elsewhere in the meantime is left alone.
    for (CNavigatorDataBuffer* buffer : {ParametersDataBuffer, ConfigurationDataBuffer})
        if (buffer)
            buffer->Detach();
    for (CNavigatorParameters* set : {ParametersSet, ConfigurationSet})
        if (set && set->TreeView() && (set->TreeView() == ParametersTree || set->TreeView() == ConfTree))
            set->AttachTree(nullptr, nullptr);
}

// Goes up from the current node to the nearest one that has a parameter, so a node without one
// answers for its parent. -1 means none was found. The wide return type leaves room for it beside
// the full range of unsigned 32-bit IDs.
int64_t TMainForm::SelectedParameterId(QTreeWidget* tree) const
{
    for (const QTreeWidgetItem* node = tree ? tree->currentItem() : nullptr; node; node = node->parent())
        if (const NAVIGATOR_PARAMETER* p = NodeParameter(node))
            return p->ID;
    return -1;
}

// A null set means both, and they are not read from the device.
void TMainForm::RebuildTreeView() { ReloadTreeView(nullptr, false); }

bool TMainForm::ReloadTreeView(CNavigatorParameters* only, bool fromDevice, QString* errorText)
{
    bool loaded = true;
    const std::pair<CNavigatorParameters*, QTreeWidget*> trees[] = {{ParametersSet, ParametersTree},
                                                                    {ConfigurationSet, ConfTree}};
    // The selection is remembered by parameter ID, because the nodes themselves are replaced by
    // the load.
    int64_t selected[2] = {-1, -1};
    for (int i = 0; i < 2; ++i)
        selected[i] = SelectedParameterId(trees[i].second);
    {
        // A load frees the parameters before it removes their nodes: nothing
        // may apply to or load from a node while they go.
        const StackAssist<bool> guard(&m_bUpdating, true);
        // The editor sits on a node about to be freed, and so does the index kept for the panel;
        // both are dropped before the first load.
        DropValueEditor();
        m_panelIndex = QPersistentModelIndex();
        for (const auto& [set, tree] : trees) {
            // Removing nodes moves the current one. The selection model would ask about each such
            // move, so its asking is switched off for the load and back on afterwards.
            auto* selection = qobject_cast<CVetoSelectionModel*>(tree ? tree->selectionModel() : nullptr);
            if (selection)
                selection->SetAsking(false);
            // A set without a root node is not attached and is skipped. In the next line the call
            // stands before "&& loaded", so a failure of the first set does not keep the second
            // from loading. fromDevice counts only when a single set was named.
            if (set && set->RootNode() && (!only || set == only))
                loaded = set->LoadTree(only && fromDevice, errorText) && loaded;
            if (selection)
                selection->SetAsking(true);
        }
    }
    if (ParametersSet) {
        ParamSetNameEdit->setText(ParametersSet->DescriptionName);
        ParamSetFileVersion->setText(Texts.Format(166, ParametersSet->FileVersion));
    }
    // The editing state refers to the parameters just replaced, so it is built again before a node
    // is selected.
    RebuildTreeEditing();
    for (int i = 0; i < 2; ++i) {
        CNavigatorParameters* set = trees[i].first;
        // Nothing was selected, or there is no set: the tree stays as the load left it.
        if (!set || selected[i] < 0)
            continue;
        // A parameter may be missing from the new tree or have no node there; then the selection
        // is not restored. The guard has ended by now, so selecting the node runs the usual
        // handlers and they show the new values.
        if (NAVIGATOR_PARAMETER* p = set->GetParameter(uint32_t(selected[i])); p && p->Node)
            trees[i].second->setCurrentItem(p->Node);
    }
    UpdateTreeSourceInfo();
    // False if one of the loads failed. With no set to load the answer is true.
    return loaded;
}
