/*
 * Runs the route editor's window: it builds the controls, reads a project folder into the files
 * tree, and opens, creates, copies and reloads projects. Commands first settle unsaved edits, then
 * close the route, read the project and select a route, which opens it through FilesTreeChanging.
 * m_selecting mutes the trees' signals while code changes the selection. Message boxes and long
 * reads let other handlers run, so box bonds and a change counter tell afterwards whether the tree
 * was rebuilt. Controls have to exist before texts are applied or message handlers are registered.
 */
#include "scripts/ui/ScriptsEditorF.h"

#include "library/Files.h"
#include "library/MessagesSystem.h"
#include "library/Paths.h"
#include "library/Textsu.h"
#include "link/DataM.h"
#include "link/HandlerGuard.h"
#include "link/Handlers.h"
#include "link/Vorelmessagec.h"
#include "link/ui/DataDialogs.h"
#include "platform/Clock.h"
#include "platform/IniFile.h"
#include "platform/TextCodec.h"
#include "scripts/Script.h"
#include "scripts/ScriptNodes.h"
#include "scripts/ScriptProjectFiles.h"
#include "scripts/ui/ScriptAttributePanel.h"
#include "scripts/ui/ScriptEditorSeams.h"
#include "scripts/ui/ScriptSmallForms.h"

#include <QApplication>
#include <QDir>
#include <QFileInfo>
#include <QGuiApplication>
#include <QHBoxLayout>
#include <QLabel>
#include <QMenu>
#include <QPixmap>
#include <QScrollBar>
#include <QSessionManager>
#include <QSplitter>
#include <QStyle>
#include <QTabWidget>
#include <QTimer>
#include <QToolBar>
#include <QToolButton>
#include <QTreeWidget>
#include <QVBoxLayout>

#include <algorithm>

namespace kestrin {

namespace {

// The editor constructed last; its destructor clears the pointer only if it still names that
// editor.
TScriptsEditorForm* g_editor = nullptr;

const QString Section = QStringLiteral("ScriptsEditorForm");
// Same numbers as in the tree delegate. ImageRole also tells what a files tree node is, see
// FileImage.
constexpr int ImageRole = Qt::UserRole + 2;
constexpr int SelectedImageRole = Qt::UserRole + 3;

IniFile* Settings()
{
    TData* data = TData::Instance();
    return data ? data->Settings() : nullptr;
}

// Either slash counts as an ending, so no second one is added. An empty path becomes "/".
QString WithSeparator(const QString& path)
{
    if (path.endsWith(u'/') || path.endsWith(u'\\'))
        return path;
    return path + u'/';
}

// Removes any number of trailing slashes but leaves the last character, so "p//" gives "p" and "/"
// stays "/".
QString WithoutSeparator(QString path)
{
    while (path.size() > 1 && (path.endsWith(u'/') || path.endsWith(u'\\')))
        path.chop(1);
    return path;
}

// "p/routes/" gives "routes". Without a separator the index is -1 and mid(0) returns the whole
// text.
QString LastComponent(const QString& path)
{
    const QString p = WithoutSeparator(path);
    const int slash = std::max(p.lastIndexOf(u'/'), p.lastIndexOf(u'\\'));
    return p.mid(slash + 1);
}

// "p/routes" gives "p". A path with no separator, or with just a leading one, gives "/".
QString ParentFolder(const QString& path)
{
    const QString p = WithoutSeparator(path);
    const int slash = std::max(p.lastIndexOf(u'/'), p.lastIndexOf(u'\\'));
    return slash <= 0 ? QStringLiteral("/") : p.left(slash);
}

// The editor tree's images: stock icons in place of the template's bitmaps
// when those cannot be read.
class CTreeImages final : public CScriptImageList {
public:
    // Indexes 0 and 1 are what the tree's drawing falls back to for a plain and a selected node
    // without an image of its own.
    CTreeImages()
    {
        QStyle* style = QApplication::style();
        icons << style->standardIcon(QStyle::SP_FileIcon) << style->standardIcon(QStyle::SP_DirOpenIcon);
    }
    int Count() const override { return int(icons.size()); }
    // Removes the icon at index and all after it; a negative index removes nothing.
    void DeleteFrom(int index) override
    {
        while (icons.size() > index && index >= 0)
            icons.removeLast();
    }
    // Returns the new icon's index, or -1 with the list unchanged when the file does not load.
    int AddBitmapFile(const QString& path) override
    {
        QPixmap pixmap;
        if (!pixmap.load(path))
            return -1;
        // Drawn as the template has it, also on the selected row.
        QIcon icon(pixmap);
        icon.addPixmap(pixmap, QIcon::Selected);
        icons << icon;
        return int(icons.size()) - 1;
    }
    QIcon Icon(int index) const { return index >= 0 && index < icons.size() ? icons[index] : QIcon(); }
    QList<QIcon> icons;
};

// Built on first use and not as a global, because the constructor needs the application's style.
// The list outlives a single window and is passed to LoadTemplateFile again on reload.
CTreeImages& TreeImages()
{
    static CTreeImages images;
    return images;
}

} // namespace

QIcon TScriptsEditorForm::TreeIcon(int index)
{
    return TreeImages().Icon(index);
}

TScriptsEditorForm* ScriptsEditorForm()
{
    return g_editor;
}

// With no editor the bond is empty, so callers need no check of their own.
CBoxBond EditedNodeBond()
{
    return g_editor ? g_editor->BoxBond(ABOUT_NODE) : CBoxBond();
}

TScriptsEditorForm::TScriptsEditorForm(QWidget* parent)
    : QWidget(parent)
{
    setObjectName(QStringLiteral("ScriptsEditorForm"));
    g_editor = this;
    m_templateMode = ScriptHost().EditScriptTemplate();
    // In template mode the template is itself the document being edited; otherwise it is loaded
    // here to serve the route document.
    TemplateDocument().LoadTemplateFile(false, &TreeImages());
    m_document = m_templateMode ? &TemplateDocument() : &ScriptDocument();
    if (m_templateMode)
        m_currentRoute = TemplateDocument().TemplateFileName();
    m_panels = std::make_unique<CScriptAttributePanels>();
    // Called when the user picks an entry in the attribute panels. The file name is copied and the
    // parent's tree item looked up before the node is added, so nothing depends on the placeholder
    // outliving that call. A node that accepts the file has its captions refreshed, along with
    // those above it.
    m_panels->onSelectEntry = [this](int position, intptr_t entry, CScriptStdItem* placeholder) {
        CScriptBaseItem* node = reinterpret_cast<CScriptBaseItem*>(placeholder);
        const QString file = placeholder ? placeholder->pendingFileName : QString();
        QTreeWidgetItem* item = AddTreeNodeAt(position, entry, TreeNodeOf(node));
        CScriptBaseItem* created = DocumentNode(item);
        if (created && !file.isEmpty() && created->UseFile(file)) {
            RefreshCaptionsUpwards(item);
            RefreshNodeCaptions(item, true);
            // Its editors were filled before the file came.
            if (EventlistTree->currentItem() == item)
                ShowNodeAttributes(item);
        }
    };
    // The panels and this window become the process-wide helpers; the destructor withdraws each
    // only if it is still the registered one.
    SetScriptEditorUi(m_panels.get());
    SetScriptProjectPaths(this);
    BuildControls();
    m_textForm = new TScriptTextForm(this);
    m_cancelForm = new TCancelOperationForm(this);

    // FormCreate.
    ApplyTexts();
    // Registered after the controls are built, since OnDataEvent writes to them.
    if (TData* data = TData::Instance())
        data->AddMessageHandler(TVorelMessageEvent(this, &TScriptsEditorForm::OnDataEvent));
    // A template is a single file: no project to choose, no files tree and no save under another
    // name, so the drop-down menus go and the buttons act directly. The autosave timer is started
    // for routes only.
    if (m_templateMode) {
        BtnOpen->setMenu(nullptr);
        BtnOpen->setPopupMode(QToolButton::DelayedPopup);
        BtnSaveAs->hide();
        BtnReload->hide();
        BtnCheckRefs->setMenu(nullptr);
        BtnCheckRefs->setPopupMode(QToolButton::DelayedPopup);
        FilesTree->hide();
        SetCaptionPart(m_currentRoute);
    } else {
        AutosaveTimer->start();
    }
    // Reloading is a debugging aid: without TData or its DebugMode the button is hidden for routes
    // too.
    const TData* data = TData::Instance();
    if (!data || !data->DebugMode)
        BtnReload->hide();
    if (auto* app = qobject_cast<QGuiApplication*>(QCoreApplication::instance()))
        connect(app, &QGuiApplication::commitDataRequest, this, [this](QSessionManager&) { SessionCommitRequested(); });
}

TScriptsEditorForm::~TScriptsEditorForm()
{
    // FormDestroy. A Save the user clicked is written before the window goes.
    DropPendingAutosave();
    m_destroying = true;
    // The message handler and the timers stop before any node is cleared, so none of them can run
    // on a window half taken down.
    if (TData* data = TData::Instance())
        data->RemoveMessageHandler(TVorelMessageEvent(this, &TScriptsEditorForm::OnDataEvent));
    AutosaveTimer->stop();
    ReadBackTimer->stop();
    m_pendingAutosave.reset();
    PlayWavesTimer->stop();
    // The tree may outlive this part of the window by a moment.
    delete m_panelOnTreeWatcher.data();
    if (m_page) {
        ShowNodeAttributes(nullptr);
        ClearEventTree();
    } else {
        // The page went with the window that docked it: only the nodes'
        // references to its tree items are left to clear.
        QList<CScriptBaseItem*> stack{m_document};
        while (!stack.isEmpty()) {
            CScriptBaseItem* n = stack.takeLast();
            n->SetTag(0);
            for (CScriptBaseItem* c = n->GetFirstChild(); c; c = c->GetNext())
                stack << c;
        }
    }
    // Another editor may have registered its own panels or paths since; those stay.
    if (ScriptEditorUi() == m_panels.get())
        SetScriptEditorUi(nullptr);
    if (ScriptProjectPaths() == this)
        SetScriptProjectPaths(nullptr);
    // A tab page's parent is the tab widget's inner stack, whose parent is the tab widget. A page
    // whose grandparent is not Pages is docked in another window; it is taken back so that it is
    // deleted together with this form.
    if (m_page && m_page->parentWidget() && m_page->parentWidget()->parentWidget() != Pages)
        Pages->addTab(m_page, QString());
    if (g_editor == this)
        g_editor = nullptr;
}

// Lists what a message box depends on, so that it can be ended when one of these goes. The project
// always counts, and a node implies its route: ABOUT_NODE gives project, route and node, with
// m_noSubject in the place of the files tree.
CBoxBond TScriptsEditorForm::BoxBond(int about) const
{
    const QObject* none = &m_noSubject;
    const bool route = about & (ABOUT_ROUTE | ABOUT_NODE);
    return CBoxBond{&m_projectSubject, route ? &m_routeSubject : none, (about & ABOUT_NODE) ? &m_nodeSubject : none,
                    (about & ABOUT_FILES) ? &m_filesSubject : none};
}

int TScriptsEditorForm::Box(const CBoxBond& bond, const QString& text, const QString& caption, unsigned flags) const
{
    return MessagesSystem.MessageBox(text, caption, flags, bond);
}

// Creates the widgets, menus and timers once and mostly without captions; ApplyTexts fills those
// in, so a change of texts needs no rebuilding. Signals are connected here, and the handlers rely
// on m_selecting to tell the user's changes from the code's.
void TScriptsEditorForm::BuildControls()
{
    auto* outer = new QVBoxLayout(this);
    outer->setContentsMargins(0, 0, 0, 0);
    Pages = new QTabWidget(this);
    outer->addWidget(Pages);
    // Made without a parent, as addTab takes it over. The page can be docked elsewhere later,
    // which is why the destructor does not assume it is still in Pages.
    AutoinformerPage = new QWidget;
    AutoinformerPage->setObjectName(QStringLiteral("AutoinformerPage"));
    m_page = AutoinformerPage;
    Pages->addTab(AutoinformerPage, QString());
    auto* page = new QVBoxLayout(AutoinformerPage);
    page->setContentsMargins(0, 0, 0, 0);
    MainTools = new QToolBar(AutoinformerPage);
    page->addWidget(MainTools);
    auto tool = [this](const char* name) {
        auto* b = new QToolButton(MainTools);
        b->setObjectName(QLatin1String(name));
        b->setToolButtonStyle(Qt::ToolButtonTextBesideIcon);
        MainTools->addWidget(b);
        return b;
    };
    BtnNew = tool("BtnNew");
    BtnOpen = tool("BtnOpen");
    BtnSave = tool("BtnSave");
    BtnSaveAs = tool("BtnSaveAs");
    BtnReload = tool("BtnReload");
    BtnCheckRefs = tool("BtnCheckRefs");
    OpenFileMenu = new QMenu(this);
    // Divides the menu: BtnOpenDropDown puts the recent projects above this separator and clears
    // them up to it.
    MainSeparator = OpenFileMenu->addSeparator();
    NewItem = OpenFileMenu->addAction(QString());
    OpenItem = OpenFileMenu->addAction(QString());
    BtnOpen->setMenu(OpenFileMenu);
    BtnOpen->setPopupMode(QToolButton::MenuButtonPopup);
    CheckRefsMenu = new QMenu(this);
    ChRMActiveFileItem = CheckRefsMenu->addAction(QString());
    ChRMAllFilesItem = CheckRefsMenu->addAction(QString());
    BtnCheckRefs->setMenu(CheckRefsMenu);
    BtnCheckRefs->setPopupMode(QToolButton::MenuButtonPopup);
    connect(BtnNew, &QToolButton::clicked, this, &TScriptsEditorForm::BtnNewClick);
    connect(BtnOpen, &QToolButton::clicked, this, &TScriptsEditorForm::BtnOpenClick);
    connect(OpenFileMenu, &QMenu::aboutToShow, this, &TScriptsEditorForm::BtnOpenDropDown);
    // A large route saved first is read back over the next turns; the entry
    // goes on once it is written.
    connect(NewItem, &QAction::triggered, this, [this] {
        if (OpenListMayClose([this] { NewItem->trigger(); }))
            NewItemClick(nullptr);
    });
    connect(OpenItem, &QAction::triggered, this, [this] {
        if (OpenListMayClose([this] { OpenItem->trigger(); }))
            OpenItemClick();
    });
    connect(BtnSave, &QToolButton::clicked, this, &TScriptsEditorForm::BtnSaveClick);
    connect(BtnSaveAs, &QToolButton::clicked, this, &TScriptsEditorForm::BtnSaveAsClick);
    connect(BtnReload, &QToolButton::clicked, this, [this] { BtnReloadClick(BtnReload); });
    // A click on the button checks the widest range there is: the whole project, or the one file
    // in template mode. The menu entries choose explicitly.
    connect(BtnCheckRefs, &QToolButton::clicked, this, [this] {
        if (m_templateMode)
            CheckReferencesOfFile(QString());
        else
            CheckReferencesOfProject();
    });
    connect(ChRMActiveFileItem, &QAction::triggered, this, [this] { CheckReferencesOfFile(QString()); });
    connect(ChRMAllFilesItem, &QAction::triggered, this, &TScriptsEditorForm::CheckReferencesOfProject);

    Splitter = new QSplitter(Qt::Horizontal, AutoinformerPage);
    page->addWidget(Splitter);
    FilesTree = new QTreeWidget(Splitter);
    FilesTree->setObjectName(QStringLiteral("FilesTree"));
    FilesTree->setHeaderHidden(true);
    FilesTree->resize(257, FilesTree->height());
    FilesTree->setContextMenuPolicy(Qt::CustomContextMenu);
    Middle = new QWidget(Splitter);
    auto* middle = new QVBoxLayout(Middle);
    middle->setContentsMargins(0, 0, 0, 0);
    TemplateSelectPanel = new QWidget(Middle);
    TemplateSelectPanel->setObjectName(QStringLiteral("TemplateSelectPanel"));
    TemplateSelectPanel->setAutoFillBackground(true);
    QPalette red = TemplateSelectPanel->palette();
    red.setColor(QPalette::Window, QColor(128, 0, 0));
    red.setColor(QPalette::WindowText, Qt::white);
    TemplateSelectPanel->setPalette(red);
    auto* selectLayout = new QHBoxLayout(TemplateSelectPanel);
    TemplateSelectLabel = new QLabel(TemplateSelectPanel);
    QFont bold = TemplateSelectLabel->font();
    bold.setBold(true);
    TemplateSelectLabel->setFont(bold);
    // A long warning wraps: one line as wide as its text would widen the
    // tree's column and squeeze the files tree beside it.
    TemplateSelectLabel->setWordWrap(true);
    BtnSelectTemplate = new QToolButton(TemplateSelectPanel);
    TemplatesMenu = new QMenu(this);
    BtnSelectTemplate->setMenu(TemplatesMenu);
    connect(TemplatesMenu, &QMenu::aboutToShow, this, &TScriptsEditorForm::BtnSelectTemplateDropDown);
    BtnSelectTemplate->setPopupMode(QToolButton::InstantPopup);
    selectLayout->addWidget(TemplateSelectLabel, 1);
    selectLayout->addWidget(BtnSelectTemplate);
    TemplateSelectPanel->hide();
    middle->addWidget(TemplateSelectPanel);
    BtnShowFree = new QToolButton(Middle);
    BtnShowFree->setObjectName(QStringLiteral("BtnShowFree"));
    ListOfFreeMenu = new QMenu(this);
    connect(ListOfFreeMenu, &QMenu::aboutToShow, this, &TScriptsEditorForm::FillListOfFreeMenu);
    BtnShowFree->setMenu(ListOfFreeMenu);
    BtnShowFree->setPopupMode(QToolButton::InstantPopup);
    BtnShowFree->hide();
    MainTools->addWidget(BtnShowFree);
    EventlistTree = new QTreeWidget(Middle);
    EventlistTree->setObjectName(QStringLiteral("EventlistTree"));
    EventlistTree->setHeaderHidden(true);
    EventlistTree->setContextMenuPolicy(Qt::CustomContextMenu);
    EventlistTree->setEditTriggers(QAbstractItemView::EditKeyPressed | QAbstractItemView::SelectedClicked);
    middle->addWidget(EventlistTree);
    Panel = new QWidget(Splitter);
    Panel->setObjectName(QStringLiteral("Panel"));
    Panel->hide();
    BuildPanelOnTree();
    BuildTreeDrawing();
    Splitter->addWidget(FilesTree);
    Splitter->addWidget(Middle);
    Splitter->addWidget(Panel);
    // A wider window widens the tree; the panel keeps the user's width.
    Splitter->setStretchFactor(Splitter->indexOf(Middle), 1);
    // A hidden panel's width says nothing about the user's wish, so only moves with the panel
    // visible are remembered.
    connect(Splitter, &QSplitter::splitterMoved, this, [this] {
        if (Panel->isVisible())
            m_panelWidth = Panel->width();
    });

    TreeMenu = new QMenu(this);
    auto sub = [this](QAction*& action) {
        auto* m = new QMenu(this);
        action = TreeMenu->addMenu(m);
    };
    sub(TMAddBeforeItem);
    sub(TMAddAfterItem);
    sub(TMAddSubItem);
    // A paste item is itself the entry of the copy source's template.
    TMPasteBeforeItem = TreeMenu->addAction(QString());
    TMPasteAfterItem = TreeMenu->addAction(QString());
    TMPasteSubItem = TreeMenu->addAction(QString());
    QAction* pastes[3] = {TMPasteBeforeItem, TMPasteAfterItem, TMPasteSubItem};
    for (int p = 0; p < 3; ++p) {
        QAction* paste = pastes[p];
        // 0 means no entry yet. The index p goes to AddTreeNode as the position: 0 before, 1
        // after, 2 below the menu's node. Copy mode ends only if the node was really added.
        paste->setData(qlonglong(0));
        connect(paste, &QAction::triggered, this, [this, p, paste] {
            if (AddTreeNode(p, paste, m_menuNode))
                TMStopCopyItemClick();
        });
    }
    TMPastAttributesItem = TreeMenu->addAction(QString());
    TreeMenu->addSeparator();
    TMDeleteItem = TreeMenu->addAction(QString());
    TMCopyNodeItem = TreeMenu->addAction(QString());
    TMStopCopyItem = TreeMenu->addAction(QString());
    TreeMenu->addSeparator();
    TMCollapsAllItem = TreeMenu->addAction(QString());
    TMExpandAllItem = TreeMenu->addAction(QString());
    TMPlayAllWavesItem = TreeMenu->addAction(QString());
    TMStopPlayItem = TreeMenu->addAction(QString());
    LinkToTemplateItem = TreeMenu->addAction(QString());
    sub(TMConvertToGroup);
    LinkToTemplateMenu = new QMenu(this);
    LinkToTemplate2Item = LinkToTemplateMenu->addAction(QString());
    connect(TMPastAttributesItem, &QAction::triggered, this, &TScriptsEditorForm::TMPastAttributesItemClick);
    connect(TMDeleteItem, &QAction::triggered, this, &TScriptsEditorForm::TMDeleteItemClick);
    connect(TMCopyNodeItem, &QAction::triggered, this, &TScriptsEditorForm::TMCopyNodeItemClick);
    connect(TMStopCopyItem, &QAction::triggered, this, &TScriptsEditorForm::TMStopCopyItemClick);
    connect(TMCollapsAllItem, &QAction::triggered, this, [this] {
        if (m_menuNode)
            m_menuNode->setExpanded(false);
    });
    connect(TMExpandAllItem, &QAction::triggered, this, [this] {
        if (m_menuNode)
            EventlistTree->expandRecursively(EventlistTree->indexFromItem(m_menuNode));
    });
    connect(TMPlayAllWavesItem, &QAction::triggered, this, &TScriptsEditorForm::TMPlayAllWavesItemClick);
    connect(TMStopPlayItem, &QAction::triggered, this, &TScriptsEditorForm::FTMStopPlayItemClick);
    connect(LinkToTemplateItem, &QAction::triggered, this, &TScriptsEditorForm::LinkToTemplateItemClick);
    connect(LinkToTemplate2Item, &QAction::triggered, this, &TScriptsEditorForm::LinkToTemplateItemClick);

    FTreeMenu = new QMenu(this);
    FTMPlayItem = FTreeMenu->addAction(QString());
    FTMStopPlayItem = FTreeMenu->addAction(QString());
    FTMEditItem = FTreeMenu->addAction(QString());
    FTMAddRouteItem = FTreeMenu->addAction(QString());
    FTMAddFolderGroup = new QMenu(this);
    FTreeMenu->addMenu(FTMAddFolderGroup);
    FTMAddWaveItem = FTMAddFolderGroup->addAction(QString());
    FTMAddTxtItem = FTMAddFolderGroup->addAction(QString());
    FTMAddFolderItem = FTMAddFolderGroup->addAction(QString());
    FTMImportResourcesItem = FTreeMenu->addAction(QString());
    FTMRenameItem = FTreeMenu->addAction(QString());
    FTMDeleteItem = FTreeMenu->addAction(QString());
    FTMMoveItem = FTreeMenu->addAction(QString());
    FTMPasteItem = FTreeMenu->addAction(QString());
    FTMNoMoveItem = FTreeMenu->addAction(QString());
    FTMCheckReferencesItem = FTreeMenu->addAction(QString());
    // The menu commands take their node from the sending item's data.
    auto node = [](QAction* a) { return reinterpret_cast<QTreeWidgetItem*>(a->data().value<qulonglong>()); };
    connect(FTMPlayItem, &QAction::triggered, this, [this, node] { FTMPlayItemClick(node(FTMPlayItem)); });
    connect(FTMStopPlayItem, &QAction::triggered, this, &TScriptsEditorForm::FTMStopPlayItemClick);
    connect(FTMEditItem, &QAction::triggered, this, [this, node] { FTMEditItemClick(node(FTMEditItem)); });
    connect(FTMAddRouteItem, &QAction::triggered, this, &TScriptsEditorForm::FTMAddRouteItemClick);
    connect(FTMAddWaveItem, &QAction::triggered, this, [this, node] { AddFolder(node(FTMAddWaveItem), SFK_WAVE); });
    connect(FTMAddTxtItem, &QAction::triggered, this, [this, node] { AddFolder(node(FTMAddTxtItem), SFK_TEXT); });
    connect(FTMAddFolderItem, &QAction::triggered, this, [this, node] { AddFolder(node(FTMAddFolderItem), 4); });
    connect(FTMImportResourcesItem, &QAction::triggered, this,
            [this, node] { FTMImportResourcesItemClick(node(FTMImportResourcesItem)); });
    connect(FTMRenameItem, &QAction::triggered, this, [this, node] { FTMRenameItemClick(node(FTMRenameItem)); });
    connect(FTMDeleteItem, &QAction::triggered, this, [this, node] { FTMDeleteItemClick(node(FTMDeleteItem)); });
    connect(FTMMoveItem, &QAction::triggered, this, [this, node] { FTMMoveItemClick(node(FTMMoveItem)); });
    connect(FTMPasteItem, &QAction::triggered, this, [this, node] { FTMPasteItemClick(node(FTMPasteItem)); });
    connect(FTMNoMoveItem, &QAction::triggered, this, &TScriptsEditorForm::FTMNoMoveItemClick);
    connect(FTMCheckReferencesItem, &QAction::triggered, this, [this, node] {
        QTreeWidgetItem* n = node(FTMCheckReferencesItem);
        if (m_projectPath.isEmpty() || !n)
            return;
        // The routes root stands for all routes; a single route node checks its own file, and
        // other nodes do nothing.
        if (n == m_routesRoot) {
            CheckReferencesOfProject();
        } else if (FileImage(n) == FI_ROUTE) {
            QString folder;
            if (GetNodeFolder(n, folder))
                CheckReferencesOfFile(WithSeparator(folder) + n->text(0));
        }
    });

    connect(FilesTree, &QTreeWidget::customContextMenuRequested, this, [this](const QPoint& at) {
        QTreeWidgetItem* n = FilesTree->itemAt(at);
        if (!n)
            return;
        FilesTreeNodeContextMenu(n);
        FTreeMenu->popup(FilesTree->viewport()->mapToGlobal(at));
    });
    // Only the two folder images swap. The resources root carries an image of its own and keeps
    // it, collapsed or not.
    connect(FilesTree, &QTreeWidget::itemCollapsed, this, [this](QTreeWidgetItem* n) {
        if (FileImage(n) == FI_OPEN_FOLDER)
            SetImage(n, FI_FOLDER, FI_FOLDER);
    });
    connect(FilesTree, &QTreeWidget::itemExpanded, this, [this](QTreeWidgetItem* n) {
        if (FileImage(n) == FI_FOLDER)
            SetImage(n, FI_OPEN_FOLDER, FI_OPEN_FOLDER);
    });
    connect(FilesTree, &QTreeWidget::itemDoubleClicked, this, [this](QTreeWidgetItem* n) { FilesTreeDblClick(n); });
    // Qt has already moved to the new item when this signal comes, so a refusal is carried out by
    // setting the former item again. m_selecting keeps that step from being taken for another
    // choice.
    connect(FilesTree, &QTreeWidget::currentItemChanged, this, [this](QTreeWidgetItem* now, QTreeWidgetItem* before) {
        if (m_selecting)
            return;
        // A box on the way may see the tree read again: both items are gone then.
        const CBoxBond tree = BoxBond(ABOUT_FILES);
        if (!FilesTreeChanging(now) && !tree.IsBroken()) {
            m_selecting = true;
            FilesTree->setCurrentItem(before);
            m_selecting = false;
        }
    });
    connect(EventlistTree, &QTreeWidget::currentItemChanged, this, [this](QTreeWidgetItem* now, QTreeWidgetItem* before) {
        if (m_selecting)
            return;
        // The tree has already moved on; step back so the pending edits are
        // checked and saved on the node being left, then move through the form.
        m_selecting = true;
        EventlistTree->setCurrentItem(before);
        m_selecting = false;
        SelectEventNode(now);
    });
    connect(EventlistTree, &QTreeWidget::itemExpanded, this, [this](QTreeWidgetItem* n) {
        // A list expanded again goes on only when its end is in view.
        if (n->childCount() == 0)
            MakeChildItemsPart(n, ItemsPart);
        else
            MakeItemsInView();
    });
    // Child lists are made in parts of ItemsPart items: expanding an empty node makes the first,
    // and scrolling asks for more where a list's end comes into view.
    connect(EventlistTree->verticalScrollBar(), &QScrollBar::valueChanged, this, [this] { MakeItemsInView(); });
    EventlistTree->setMouseTracking(true);
    connect(EventlistTree, &QTreeWidget::itemEntered, this, [this](QTreeWidgetItem* n) { EventlistTreeMouseMove(n); });
    connect(EventlistTree, &QTreeWidget::customContextMenuRequested, this, [this](const QPoint& at) {
        // Cleared first, so that no command can act on the node of an earlier menu when this one
        // is not offered.
        m_menuNode = nullptr;
        if (EventlistTreeNodeContextMenu(EventlistTree->itemAt(at)))
            TreeMenu->popup(EventlistTree->viewport()->mapToGlobal(at));
    });
    // The signal comes for any data of an item, drop marks and images included, not just for a
    // rename. Only a text that differs from the document node's caption is taken as the user's
    // edit; changes made under m_selecting are skipped.
    connect(EventlistTree, &QTreeWidget::itemChanged, this, [this](QTreeWidgetItem* item, int) {
        if (m_selecting || !DocumentNode(item))
            return;
        const QString text = item->text(0);
        const QString caption = ShownCaption(DocumentNode(item));
        if (text != caption)
            EventlistTreeEdited(item, text);
    });

    for (QTreeWidget* tree : {FilesTree, EventlistTree}) {
        tree->setDragEnabled(true);
        tree->setAcceptDrops(true);
        tree->setDragDropMode(QAbstractItemView::DragDrop);
        // Drag events arrive at the viewport, not at the tree widget, so the filter has to sit
        // there.
        tree->viewport()->installEventFilter(this);
    }

    AutosaveTimer = new QTimer(this);
    // 30 seconds; the constructor starts it outside template mode only.
    AutosaveTimer->setInterval(30000);
    connect(AutosaveTimer, &QTimer::timeout, this, &TScriptsEditorForm::AutosaveTimerTimer);
    ReadBackTimer = new QTimer(this);
    // Fires once per start, so each further turn of the reading back has to be started anew.
    ReadBackTimer->setSingleShot(true);
    connect(ReadBackTimer, &QTimer::timeout, this, &TScriptsEditorForm::ReadBackTurn);
    PlayWavesTimer = new QTimer(this);
    PlayWavesTimer->setInterval(20);
    connect(PlayWavesTimer, &QTimer::timeout, this, &TScriptsEditorForm::PlayWavesTimerTimer);
}

// Called once at construction and again on each change of texts. A page docked in another window
// has no index in Pages, so its tab text is skipped and just its window title is set.
void TScriptsEditorForm::ApplyTexts()
{
    const int page = Pages->indexOf(AutoinformerPage);
    if (page >= 0)
        Pages->setTabText(page, Texts.Text(674));
    AutoinformerPage->setWindowTitle(Texts.Text(674));
    BtnNew->setText(Texts.Text(m_templateMode ? 676 : 675));
    BtnOpen->setText(Texts.Text(677));
    BtnSave->setText(Texts.Text(678));
    BtnSaveAs->setText(Texts.Text(679));
    BtnReload->setText(Texts.Text(680));
    BtnCheckRefs->setText(Texts.Text(681));
    TMAddBeforeItem->setText(Texts.Text(682));
    TMAddAfterItem->setText(Texts.Text(683));
    TMAddSubItem->setText(Texts.Text(684));
    TMPasteBeforeItem->setText(Texts.Text(685));
    TMPasteAfterItem->setText(Texts.Text(686));
    TMPasteSubItem->setText(Texts.Text(687));
    TMPastAttributesItem->setText(Texts.Text(688));
    TMDeleteItem->setText(Texts.Text(689));
    TMCopyNodeItem->setText(Texts.Text(690));
    TMStopCopyItem->setText(Texts.Text(691));
    TMCollapsAllItem->setText(Texts.Text(692));
    TMExpandAllItem->setText(Texts.Text(693));
    TMPlayAllWavesItem->setText(Texts.Text(694));
    TMStopPlayItem->setText(Texts.Text(695));
    LinkToTemplateItem->setText(Texts.Text(701));
    LinkToTemplate2Item->setText(Texts.Text(701));
    TMConvertToGroup->setText(Texts.Text(702));
    NewItem->setText(Texts.Text(696));
    OpenItem->setText(Texts.Text(697));
    FTMAddRouteItem->setText(Texts.Text(738));
    FTMAddFolderGroup->setTitle(Texts.Text(739));
    FTMAddFolderItem->setText(Texts.Text(740));
    FTMAddWaveItem->setText(ScriptKindFolder(SFK_WAVE).toUpper());
    FTMAddTxtItem->setText(ScriptKindFolder(SFK_TEXT).toUpper());
    FTMRenameItem->setText(Texts.Text(741));
    FTMDeleteItem->setText(Texts.Text(742));
    FTMMoveItem->setText(Texts.Text(743));
    FTMPasteItem->setText(Texts.Text(744));
    FTMNoMoveItem->setText(Texts.Text(745));
    FTMImportResourcesItem->setText(Texts.Text(746));
    FTMPlayItem->setText(Texts.Text(747));
    FTMStopPlayItem->setText(Texts.Text(748));
    FTMEditItem->setText(Texts.Text(749));
    FTMCheckReferencesItem->setText(Texts.Text(750));
    ChRMActiveFileItem->setText(Texts.Text(751));
    ChRMAllFilesItem->setText(Texts.Text(752));
}

// Handles the change of texts and ignores other messages. While a project is being read,
// m_longStart is not 0 and the event is only noted: a reload here would rebuild the tree under
// that read. FillFilesTree sends the event again once it is done.
void TScriptsEditorForm::OnDataEvent(CVorelMessage* message)
{
    if (!message || message->Type() != EV_TEXTS_CHANGED)
        return;
    GuardHandler(message, [&] {
        // A project being read takes the event at its end.
        if (m_longStart != 0) {
            m_pendingTextsEvent = true;
            return;
        }
        ApplyTexts();
        if (m_routesRoot)
            m_routesRoot->setText(0, Texts.Text(736));
        if (m_resourcesRoot)
            m_resourcesRoot->setText(0, Texts.Text(737));
        // For a page docked outside Pages the document is loaded again too, so that texts held by
        // the template follow. The null sender makes BtnReloadClick pass true to LoadTemplateFile,
        // where its button passes false.
        if (AutoinformerPage->parentWidget() && AutoinformerPage->parentWidget()->parentWidget() != Pages) {
            if (m_templateMode)
                OpenItemClick();
            else
                BtnReloadClick(nullptr);
        }
    });
}

void TScriptsEditorForm::SetCaptionPart(const QString& text)
{
    ScriptEditorHost().SetCaptionPart(AutoinformerPage, text);
}

// ---- paths ----

QString TScriptsEditorForm::GetProjectPath(bool onDevice, bool withSeparator) const
{
    // On the device the project has a fixed relative folder. On this machine it is the open
    // project, or a default folder beside the program until one is open.
    QString path;
    if (onDevice)
        path = QStringLiteral("quavix");
    else if (!m_projectPath.isEmpty())
        path = m_projectPath;
    else
        path = WithSeparator(ScriptHost().ProgramFolder()) + QStringLiteral("quavix");
    return withSeparator ? WithSeparator(path) : path;
}

namespace {
// The folder of a kind under the project, found without regard to case.
QString KindFolder(const QString& project, int kind, bool onDevice)
{
    // Device paths are only put together as text; there is no local folder whose real spelling
    // could be looked up.
    if (onDevice)
        return project + ScriptKindFolder(kind);
    return FindChildIgnoringCase(project, ScriptKindFolder(kind));
}
} // namespace

QString TScriptsEditorForm::GetRoutesPath(bool onDevice) const
{
    return KindFolder(GetProjectPath(onDevice, true), SFK_ROUTE, onDevice);
}

QString TScriptsEditorForm::GetWavePath(bool onDevice) const
{
    return KindFolder(GetProjectPath(onDevice, true), SFK_WAVE, onDevice);
}

QString TScriptsEditorForm::GetTxtPath(bool onDevice) const
{
    return KindFolder(GetProjectPath(onDevice, true), SFK_TEXT, onDevice);
}

// Joins the node's names from below its root downwards: "a.wav" in "sub" under the resources gives
// the project path plus "sub/a.wav". The root's own caption is a translated text and must not
// enter the path. A null node gives an empty string.
QString TScriptsEditorForm::GetNodePath(QTreeWidgetItem* node, bool onDevice) const
{
    if (!node)
        return QString();
    QStringList parts;
    for (QTreeWidgetItem* n = node; n && n != m_resourcesRoot && n != m_routesRoot; n = n->parent())
        parts.prepend(n->text(0));
    return GetProjectPath(onDevice, true) + parts.join(u'/');
}

QString TScriptsEditorForm::GetCurrentResourceDevicePath() const
{
    return GetNodePath(m_currentResource, true);
}

// Collects folder names only, so a file node yields the folder that holds it. The routes root adds
// the real name of the routes folder, because its caption is a translated text. Returns false and
// leaves folder untouched when the walk up meets neither root.
bool TScriptsEditorForm::GetNodeFolder(QTreeWidgetItem* node, QString& folder) const
{
    QStringList parts;
    QTreeWidgetItem* n = node;
    for (; n; n = n->parent()) {
        if (n == m_resourcesRoot)
            break;
        if (n == m_routesRoot) {
            parts.prepend(LastComponent(GetRoutesPath(false)));
            break;
        }
        const int image = FileImage(n);
        if (image == FI_FOLDER || image == FI_OPEN_FOLDER)
            parts.prepend(n->text(0));
    }
    if (!n)
        return false;
    folder = GetProjectPath(false, true) + parts.join(u'/');
    return true;
}

bool TScriptsEditorForm::IsInProject(const QString& path, bool onDevice) const
{
    return IsInProjectFolder(path, GetProjectPath(onDevice, true));
}

// ---- files tree ----

int TScriptsEditorForm::FileImage(QTreeWidgetItem* node)
{
    // The image number doubles as the node's kind, and much of this code branches on it. No node
    // gives -1.
    return node ? node->data(0, ImageRole).toInt() : -1;
}

// Changes what the node counts as, not just its look: FileImage reads the role written here. The
// icon is set as well, since the files tree's delegate keeps the icon an item carries.
void TScriptsEditorForm::SetImage(QTreeWidgetItem* node, int image, int selected)
{
    node->setData(0, ImageRole, image);
    node->setData(0, SelectedImageRole, selected);
    QStyle* s = style();
    QIcon icon;
    switch (image) {
    case FI_FOLDER:
        icon = s->standardIcon(QStyle::SP_DirClosedIcon);
        break;
    case FI_OPEN_FOLDER:
        icon = s->standardIcon(QStyle::SP_DirOpenIcon);
        break;
    case FI_ROUTE:
        icon = s->standardIcon(QStyle::SP_FileIcon);
        break;
    case FI_RESOURCES:
        icon = s->standardIcon(QStyle::SP_DriveHDIcon);
        break;
    case FI_WAVE:
        icon = s->standardIcon(QStyle::SP_MediaVolume);
        break;
    case FI_TEXT:
        icon = s->standardIcon(QStyle::SP_FileDialogDetailedView);
        break;
    default:
        break;
    }
    node->setIcon(0, icon);
}

QTreeWidgetItem* TScriptsEditorForm::AddFileNode(QTreeWidgetItem* parent, const QString& name, int image)
{
    auto* item = new QTreeWidgetItem(parent, QStringList{name});
    SetImage(item, image, image == FI_ROUTE ? FI_ROUTE_SELECTED : image);
    return item;
}

// Negative puts a first. Among the roots the resources come last; elsewhere folders precede files,
// and names then decide.
int TScriptsEditorForm::FilesTreeCompare(QTreeWidgetItem* a, QTreeWidgetItem* b, bool roots)
{
    if (roots) {
        // Routes first; the roots hold images 1 and 4.
        return FileImage(a) == FI_RESOURCES ? (FileImage(b) == FI_RESOURCES ? 0 : 1) : (FileImage(b) == FI_RESOURCES ? -1 : 0);
    }
    const bool folderA = FileImage(a) == FI_FOLDER || FileImage(a) == FI_OPEN_FOLDER;
    const bool folderB = FileImage(b) == FI_FOLDER || FileImage(b) == FI_OPEN_FOLDER;
    if (folderA != folderB)
        return folderA ? -1 : 1;
    // Names compare by their unsigned cp1251 bytes, not by locale: "Z" comes before "a", and
    // Cyrillic letters after Latin ones. Without the uint8_t cast, bytes above 127 could sort
    // first. If one name begins the other, the shorter leads: "a" before "ab".
    const QByteArray x = toCp1251(a->text(0));
    const QByteArray y = toCp1251(b->text(0));
    const int n = int(std::min(x.size(), y.size()));
    for (int i = 0; i < n; ++i)
        if (x[i] != y[i])
            return uint8_t(x[i]) < uint8_t(y[i]) ? -1 : 1;
    return x.size() < y.size() ? -1 : x.size() > y.size() ? 1 : 0;
}

void TScriptsEditorForm::SortChildren(QTreeWidgetItem* parent, bool recursive)
{
    if (!parent)
        return;
    const bool roots = parent == FilesTree->invisibleRootItem();
    // Taking the children out loses the selection and the expansion: both
    // come back, without selecting anew.
    QTreeWidgetItem* current = FilesTree->currentItem();
    m_selecting = true;
    QList<QTreeWidgetItem*> children = parent->takeChildren();
    std::stable_sort(children.begin(), children.end(),
                     [roots](QTreeWidgetItem* a, QTreeWidgetItem* b) { return FilesTreeCompare(a, b, roots) < 0; });
    parent->addChildren(children);
    // Set back only if the item still belongs to this tree and Qt has lost it; m_selecting is on,
    // so no route is opened by it.
    if (current && FilesTree->currentItem() != current && current->treeWidget() == FilesTree)
        FilesTree->setCurrentItem(current);
    m_selecting = false;
    if (recursive)
        for (QTreeWidgetItem* c : children)
            SortChildren(c, true);
}

void TScriptsEditorForm::ResetFilesTree()
{
    // The project is read again or closed: what was shown of it goes.
    m_projectSubject.Break();
    m_filesSubject.Break();
    // A read in progress compares this counter with the value it started from, and so learns that
    // its nodes are gone.
    ++m_filesTreeChanges;
    m_selecting = true;
    // Both point at nodes deleted just below; left set, the next drag or paste would use freed
    // items.
    m_currentResource = nullptr;
    m_moveSource = nullptr;
    delete m_routesRoot;
    delete m_resourcesRoot;
    FilesTree->clear();
    m_routesRoot = new QTreeWidgetItem(FilesTree, QStringList{Texts.Text(736)});
    SetImage(m_routesRoot, FI_OPEN_FOLDER, FI_OPEN_FOLDER);
    m_resourcesRoot = new QTreeWidgetItem(FilesTree, QStringList{Texts.Text(737)});
    SetImage(m_resourcesRoot, FI_RESOURCES, FI_RESOURCES);
    m_selecting = false;
}

QTreeWidgetItem* TScriptsEditorForm::SelectedFilesNode() const
{
    return FilesTree->currentItem();
}

// Looks for the exact name, case included, and returns null if there is none. Callers keep a
// route's name across boxes and reads and find the node anew, because nodes do not survive a
// rebuilt tree.
QTreeWidgetItem* TScriptsEditorForm::FindRouteNode(const QString& name) const
{
    if (!m_routesRoot)
        return nullptr;
    for (int i = 0; i < m_routesRoot->childCount(); ++i)
        if (m_routesRoot->child(i)->text(0) == name)
            return m_routesRoot->child(i);
    return nullptr;
}

// Selects from code under the same rules as a click: FilesTreeChanging saves the old route and
// opens the new one. The item is then set with the signal muted, or the handler would go through
// all that a second time. False means the choice was refused, put off, or the tree was rebuilt
// meanwhile.
bool TScriptsEditorForm::SelectFilesNode(QTreeWidgetItem* node)
{
    if (FilesTree->currentItem() == node)
        return true;
    const CBoxBond tree = BoxBond(ABOUT_FILES);
    if (!FilesTreeChanging(node) || tree.IsBroken())
        return false;
    m_selecting = true;
    FilesTree->setCurrentItem(node);
    m_selecting = false;
    return true;
}

// Decides whether the selection may move to node, and does the work of the move. Only a route can
// be selected: for it the route being left is saved and the new one opened. Other nodes return
// false, so the open route stays marked. In template mode there is no project to guard, and the
// answer is always true.
bool TScriptsEditorForm::FilesTreeChanging(QTreeWidgetItem* node)
{
    if (m_templateMode)
        return true;
    if (node) {
        const int image = FileImage(node);
        const bool resource = image == FI_FOLDER || image == FI_OPEN_FOLDER || image == FI_WAVE || image == FI_TEXT;
        // A clicked folder or file is remembered here although the selection does not move to it;
        // drags and the attribute panels use it from this field.
        m_currentResource = resource ? node : nullptr;
        if (image != FI_ROUTE)
            return false;
        // A large route left is read back first; the route asked for
        // opens once it is written.
        const QString name = node->text(0);
        const auto again = [this, name] {
            if (QTreeWidgetItem* n = FindRouteNode(name))
                SelectFilesNode(n);
        };
        // The node is not held across the boxes below, its name is; the
        // project read again under one of them opens nothing.
        const CBoxBond project = BoxBond(ABOUT_PROJECT);
        // False covers two cases: the save failed, or it goes on over later turns and calls again
        // when it is written. Either way the selection stays for now.
        if (!m_skipAutosave && !SaveInTurns(0, again))
            return false;
        if (project.IsBroken())
            return false;
        const QString previous = m_currentRoute;
        if (OpenRouteFile(WithSeparator(GetRoutesPath(false)) + name))
            return true;
        if (project.IsBroken())
            return false;
        // A failed open keeps the selection, so the route it names must stay
        // open: one read but not parsed has emptied the document, and the
        // route left comes back (its edits are in the copy just written).
        if (!m_skipAutosave && m_currentRoute.isEmpty() && !previous.isEmpty())
            OpenRouteFile(previous);
        return false;
    }
    // Moving to no node opens nothing, but the route being left still has to be saved.
    return m_skipAutosave || AutosaveRoute(0);
}

namespace {
// Clears the long-operation tick when the project read ends, and puts back
// the tree state an outer read expects.
class FillFilesTreeAssist {
public:
    FillFilesTreeAssist(uint32_t& field, uint64_t& expected, uint64_t changes, TCancelOperationForm* form)
        : m_previous(field), m_field(&field), m_previousExpected(expected), m_expected(&expected), m_form(form)
    {
        // 0 in m_longStart means no read is running, so a tick count that happens to be 0 is
        // stored as 0xFFFFFFFF, one millisecond earlier in wrapping arithmetic.
        const uint32_t now = Clock::current().tickCount();
        field = now ? now : 0xFFFFFFFFu;
        expected = changes;
    }
    // Reads can nest, since a handler run by one may start another. Say the outer read expects
    // counter 5; the inner one resets the tree, making it 6, and expects 6. At its end the 5 comes
    // back, so the outer read finds 6 instead of 5 and stops.
    ~FillFilesTreeAssist()
    {
        *m_field = m_previous;
        *m_expected = m_previousExpected;
        if (m_form)
            m_form->HideOperation();
    }
    FillFilesTreeAssist(const FillFilesTreeAssist&) = delete;
    FillFilesTreeAssist& operator=(const FillFilesTreeAssist&) = delete;

private:
    uint32_t m_previous;
    uint32_t* m_field;
    uint64_t m_previousExpected;
    uint64_t* m_expected;
    TCancelOperationForm* m_form;
};
} // namespace

// Reads a folder into the tree. Without a parent it starts a whole project: it checks the routes
// folder, settles leftover copies, resets the tree, and reads first the resources and then the
// routes; with a parent it fills that one node and calls itself for the folders below. create
// makes the wave and text folders as well. False means the read was refused, cancelled or
// overtaken by another; a caller must then not touch the nodes it knew.
bool TScriptsEditorForm::FillFilesTree(const QString& pathIn, QTreeWidgetItem* parent, bool create)
{
    QString path = pathIn.isEmpty() ? QDir::currentPath() : pathIn;
    path = WithSeparator(path);
    const bool top = parent == nullptr;
    std::unique_ptr<FillFilesTreeAssist> assist;
    // The cancel window is about this read: the project read again or its
    // tree rebuilt by a handler the read let run, it closes at once.
    QObject readGuard;
    CBoxBond read;
    QString routes = FindChildIgnoringCase(path, ScriptKindFolder(SFK_ROUTE));
    if (top) {
        TData* data = TData::Instance();
        // Checked before anything is reset, so a folder that is no project leaves the present tree
        // as it was.
        if (!data || !data->EnsureFolderExists(routes, create ? 0 : 2))
            return false;
        if (create) {
            data->EnsureFolderExists(FindChildIgnoringCase(path, ScriptKindFolder(SFK_WAVE)), 1);
            data->EnsureFolderExists(FindChildIgnoringCase(path, ScriptKindFolder(SFK_TEXT)), 1);
        }
        // Copies left from earlier editing are settled before the new tree is built: Yes asks for
        // TMP_RENAME, No for TMP_DELETE, and any other answer gives up with the old tree still
        // shown.
        if (MakeTmpOperation(TMP_EXISTS, true, routes)) {
            const int answer = TextBox(ABOUT_PROJECT, 726, 3, MB_YESNOCANCEL | MB_ICONQUESTION, routes);
            if (answer == IDYES)
                MakeTmpOperation(TMP_RENAME, false, routes);
            else if (answer == IDNO)
                MakeTmpOperation(TMP_DELETE, false, routes);
            else
                return false;
        }
        ResetFilesTree();
        parent = m_resourcesRoot;
        m_projectPath = WithoutSeparator(pathIn.isEmpty() ? QDir::currentPath() : pathIn);
        // Has to follow ResetFilesTree, which raises m_filesTreeChanges: taken earlier, the
        // remembered value would be out of date and the read would stop at its first entry. The
        // bond below is taken after it for the same reason, as the reset breaks that subject.
        assist = std::make_unique<FillFilesTreeAssist>(m_longStart, m_readTreeChanges, m_filesTreeChanges, m_cancelForm);
        read = BoxBond(ABOUT_FILES);
        read.OnBreak(&readGuard, [this] { m_cancelForm->HideOperation(); });
    }
    const bool routesLevel = parent == m_routesRoot;
    CFileFind find(FIND_SKIP_DOTS);
    const QString mask = path + (routesLevel ? QStringLiteral("*.evt") : QStringLiteral("*.*"));
    for (bool ok = find.FindFirst(mask); ok; ok = find.FindNext()) {
        if (m_longStart != 0) {
            const uint32_t now = Clock::current().tickCount();
            // The window appears only after three seconds, so short reads show nothing.
            // ShowOperation is called for each entry from then on and ignores the repeats.
            if (uint32_t(now - m_longStart) > 3000)
                m_cancelForm->ShowOperation(m_longStart, 761, 762, 763);
            // The link, timers and other windows' work go on; the user's
            // input waits, and once the cancel window shows it holds the
            // input alone (it is modal).
            QCoreApplication::processEvents(QEventLoop::ExcludeUserInputEvents);
            if (m_cancelForm->isVisible())
                QCoreApplication::processEvents();
            // A handler run meanwhile freed nodes of the tree: this read's
            // parent may be one of them, and the tree is another's now.
            if (m_filesTreeChanges != m_readTreeChanges)
                return false;
            // Leaves the two empty roots rather than a tree that looks complete but is not.
            if (m_cancelForm->Cancelled) {
                ResetFilesTree();
                return false;
            }
        }
        const FIND_DATA& d = find.GetData();
        const bool directory = d.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY;
        const QString name = d.cFileName;
        // The routes folder is flat: directories in it are passed over, even one whose name ends
        // in .evt.
        if (routesLevel) {
            if (!directory)
                AddFileNode(parent, name, FI_ROUTE);
            continue;
        }
        // Routes have a root of their own, so their folder is not shown again among the resources.
        if (parent == m_resourcesRoot && name.compare(ScriptKindFolder(SFK_ROUTE), Qt::CaseInsensitive) == 0)
            continue;
        if (directory) {
            AddFileNode(parent, name, FI_OPEN_FOLDER);
            continue;
        }
        // Without a dot lastIndexOf gives -1 and ext becomes the whole name, so a file called just
        // "wav" would pass as a wave; hence the contains tests. Files of other types are not
        // shown.
        const QString ext = name.mid(name.lastIndexOf(u'.') + 1).toLower();
        if (name.contains(u'.') && ext == QLatin1String("wav"))
            AddFileNode(parent, name, FI_WAVE);
        else if (name.contains(u'.') && ext == QLatin1String("txt"))
            AddFileNode(parent, name, FI_TEXT);
    }
    SortChildren(parent);
    // Subfolders are entered only after this level is listed and sorted, which fixes the order of
    // the children the loop goes through.
    for (int i = 0; i < parent->childCount(); ++i) {
        QTreeWidgetItem* child = parent->child(i);
        const int image = FileImage(child);
        if (image != FI_FOLDER && image != FI_OPEN_FOLDER)
            continue;
        // A link to a folder is shown but never entered: it may lead out of
        // the project.
        if (IsLink(path + child->text(0)))
            continue;
        if (!FillFilesTree(path + child->text(0), child, create))
            return false;
    }
    if (!top)
        return true;
    // Runs as an inner call, so the cancel window and its clock cover the routes too.
    if (!FillFilesTree(routes, m_routesRoot, create))
        return false;
    FilesTree->expandAll();
    // Ends the long operation before the box below: m_longStart is back to 0 and a change of texts
    // is no longer put off. The noted event is sent from a zero timer, after this call has
    // returned, because its handler may reload the route.
    assist.reset();
    if (m_pendingTextsEvent) {
        m_pendingTextsEvent = false;
        QTimer::singleShot(0, this, [this] {
            CVorelMessage m(EV_TEXTS_CHANGED, 0u);
            OnDataEvent(&m);
        });
    }
    // A project without routes is offered a first one; whatever the answer, the read itself has
    // succeeded.
    if (m_routesRoot->childCount() == 0 && TextBox(ABOUT_PROJECT, 731, 3, MB_OKCANCEL | MB_ICONQUESTION) == IDOK)
        FTMAddRouteItemClick();
    return true;
}

// Keeps one entry per project folder with the newest last. With p/routes/a and q/routes/b listed,
// opening p/routes/c leaves q/routes/b, p/routes/c.
void TScriptsEditorForm::UpdateRecentList()
{
    if (m_templateMode || m_currentRoute.isEmpty())
        return;
    const QString folder = FolderOfPath(m_currentRoute);
    // Goes backwards so that a removal does not shift entries still to be looked at.
    for (int i = int(m_recent.size()) - 1; i >= 0; --i)
        if (FolderOfPath(m_recent[i]) == folder)
            m_recent.removeAt(i);
    m_recent << m_currentRoute;
}

// Does its work on the first showing only: it restores the widths, then opens the template or
// reads the recent list and the last project. With no recent project it goes on as New does,
// without a sender and so without the question about a folder in use.
void TScriptsEditorForm::AutoinformerPageShow()
{
    if (m_firstShown)
        return;
    ResetFilesTree();
    m_firstShown = true;
    if (IniFile* ini = Settings()) {
        // Template and route editor keep separate widths; a missing key leaves the present one.
        m_panelWidth = ini->ReadInteger(Section, m_templateMode ? QStringLiteral("TotalPanelWidth_Editor")
                                                                : QStringLiteral("TotalPanelWidth"), m_panelWidth);
        GivePanelItsWidth();
        FilesTree->resize(ini->ReadInteger(Section, QStringLiteral("FilesTreeWidth"), FilesTree->width()), FilesTree->height());
    }
    m_recent.clear();
    if (m_templateMode) {
        OpenRouteFile(m_currentRoute);
        return;
    }
    // Key 0 holds the newest project while m_recent has the newest last, so the keys are read from
    // 9 down to 0. Gaps are skipped.
    if (IniFile* ini = Settings())
        for (int i = 9; i >= 0; --i) {
            const QString value = ini->ReadString(Section, QStringLiteral("LastFileName_%1").arg(i), QString());
            if (!value.isEmpty())
                m_recent << value;
        }
    if (m_recent.isEmpty()) {
        NewItemClick(nullptr);
        return;
    }
    ReadLastProject();
}

void TScriptsEditorForm::GivePanelItsWidth()
{
    // A splitter's child takes no resize of its own: the splitter's sizes
    // decide, and a panel shown again would get what the splitter thinks fit.
    QList<int> sizes = Splitter->sizes();
    const int panel = Splitter->indexOf(Panel);
    const int middle = Splitter->indexOf(Middle);
    if (Panel->isHidden() || panel < 0 || middle < 0 || panel >= sizes.size() || middle >= sizes.size())
        return;
    // The panel's width is taken from the middle column alone, leaving the files tree as it is.
    // With 500 and 100 and a wish of 300, both get 300; a wish of 700 is cut to the 600 there are.
    const int width = std::max(m_panelWidth, Panel->minimumSizeHint().width());
    const int total = sizes[panel] + sizes[middle];
    if (total <= 0)
        return;
    sizes[panel] = std::min(width, total);
    sizes[middle] = total - sizes[panel];
    Splitter->setSizes(sizes);
}

// The last entry is the newest. Its folder has to be called routes, in any case, because the
// project is taken to be the parent of that folder. If the route file is gone, the project is
// still shown with nothing selected.
void TScriptsEditorForm::ReadLastProject()
{
    const QString last = m_recent.last();
    const QString folder = FolderOfPath(last);
    if (LastComponent(folder).toLower() != QLatin1String("routes"))
        return;
    if (FillFilesTree(ParentFolder(folder), nullptr, false))
        if (QTreeWidgetItem* n = FindRouteNode(FileNameOfPath(last)))
            SelectFilesNode(n);
}

// Saves the widths and the recent projects. The list is written from its end, so key 0 gets the
// newest, which is the order AutoinformerPageShow expects.
void TScriptsEditorForm::AutoinformerPageHide()
{
    IniFile* ini = Settings();
    if (!ini)
        return;
    ini->WriteInteger(Section, m_templateMode ? QStringLiteral("TotalPanelWidth_Editor") : QStringLiteral("TotalPanelWidth"),
                      m_panelWidth);
    ini->WriteInteger(Section, QStringLiteral("FilesTreeWidth"), FilesTree->width());
    if (!m_templateMode) {
        int n = 0;
        for (int i = int(m_recent.size()) - 1; i >= 0 && n < MaxRecentCount; --i, ++n)
            ini->WriteString(Section, QStringLiteral("LastFileName_%1").arg(n), m_recent[i]);
        // Removes keys left from a longer list: with three projects written and five stored
        // before, 3 and 4 are deleted and the loop ends at 5, the first one missing.
        for (;; ++n) {
            const QString key = QStringLiteral("LastFileName_%1").arg(n);
            if (!ini->ValueExists(Section, key))
                break;
            ini->DeleteKey(Section, key);
        }
    }
    ini->UpdateFile();
}

// The user may have picked the routes folder inside a project instead of the project. Yes changes
// folder to its parent, No keeps it as chosen; false comes only when the box ended without an
// answer.
bool TScriptsEditorForm::CheckRoutesFolderChoice(QString& folder)
{
    if (LastComponent(folder).toLower() != QLatin1String("routes"))
        return true;
    const int answer = TextBox(ABOUT_PROJECT, 732, 3, MB_YESNO | MB_ICONQUESTION);
    if (answer == IDYES)
        folder = ParentFolder(folder);
    return answer != IDUNANSWERED;
}

// An empty folder needs no question. For any other the default button is No, so a hasty Enter does
// not take over a folder with files in it.
bool TScriptsEditorForm::ConfirmFolderUse(const QString& folder)
{
    CFileFind find(FIND_QUIET | FIND_SKIP_DOTS);
    if (!find.FindFirst(WithSeparator(folder) + QStringLiteral("*.*")))
        return true;
    return TextBox(ABOUT_PROJECT, 760, 3, MB_YESNO | MB_ICONQUESTION | MB_DEFBUTTON2, folder) == IDYES;
}

// The lambda repeats the click once a save that goes on over several turns is written; until then
// AskSaveChanges says false and nothing is closed.
void TScriptsEditorForm::BtnNewClick()
{
    if (AskSaveChanges([this] { BtnNewClick(); }))
        NewItemClick(BtnNew);
}

// The sender tells the toolbar button from the menu entry and the first showing, which pass null
// and skip ConfirmFolderUse. A failed read brings the folder dialog back, and only a finished read
// or a refusal ends the loop. In template mode New just closes the file.
void TScriptsEditorForm::NewItemClick(QObject* sender)
{
    if (m_templateMode) {
        CloseRoute();
        return;
    }
    EditorBusy busy(*this);
    FOLDER_DIALOG_SETUP setup;
    setup.createAndDelete = true;
    setup.folder = m_projectPath;
    while (true) {
        // Taken anew for each round, because a failed read may have reset the tree and broken the
        // project subject the last bond was tied to.
        setup.bond = BoxBond(ABOUT_PROJECT);
        if (!DataDialogs().RunSelectFolder(setup) || !CheckRoutesFolderChoice(setup.folder))
            return;
        // Choosing the open project again changes nothing, so the open route is not closed for it.
        if (setup.folder == m_projectPath)
            return;
        if (sender && !ConfirmFolderUse(setup.folder))
            return;
        CloseRoute();
        if (FillFilesTree(setup.folder, nullptr, true))
            break;
    }
    if (m_routesRoot->childCount() > 0)
        SelectFilesNode(m_routesRoot->child(0));
}

void TScriptsEditorForm::BtnOpenClick()
{
    if (AskSaveChanges([this] { BtnOpenClick(); }))
        OpenItemClick();
}

// Unlike New, it reads the project again even when the same folder is chosen, and it does not
// create missing wave and text folders. In template mode it just loads the template file again.
void TScriptsEditorForm::OpenItemClick()
{
    if (m_templateMode) {
        OpenRouteFile(m_currentRoute);
        return;
    }
    EditorBusy busy(*this);
    FOLDER_DIALOG_SETUP setup;
    setup.createAndDelete = false;
    setup.folder = m_projectPath;
    while (true) {
        setup.bond = BoxBond(ABOUT_PROJECT);
        if (!DataDialogs().RunSelectFolder(setup) || !CheckRoutesFolderChoice(setup.folder))
            return;
        CloseRoute();
        if (FillFilesTree(setup.folder, nullptr, false))
            break;
    }
    if (m_routesRoot->childCount() > 0)
        SelectFilesNode(m_routesRoot->child(0));
}

void TScriptsEditorForm::BtnOpenDropDown()
{
    if (m_templateMode)
        return;
    // The list shows while a large route's Yes is still being written; an
    // entry picked meanwhile finishes that save before it opens anything.
    m_openListDropped = false;
    if (!AskSaveChanges([] {}) && !AutosavePending()) {
        // Cancel or a failed save: the list is not offered.
        QTimer::singleShot(0, OpenFileMenu, &QMenu::hide);
        return;
    }
    // Yes saved or goes on saving; still changed, the edits were dropped.
    m_openListDropped = !AutosavePending() && (AttributesChanged() || m_document->IsModified());
    // The entries above the separator date from the last opening and are made anew each time.
    // actions() hands out a copy of the list, so removing from the menu inside the loop is fine.
    for (QAction* a : OpenFileMenu->actions()) {
        if (a == MainSeparator)
            break;
        OpenFileMenu->removeAction(a);
        a->deleteLater();
    }
    for (int i = 0; i < m_recent.size(); ++i) {
        const QString& entry = m_recent[i];
        if (entry == m_currentRoute || LastComponent(FolderOfPath(entry)).toLower() != QLatin1String("routes"))
            continue;
        auto* a = new QAction(entry, OpenFileMenu);
        // Only the index is stored. It holds as long as m_recent keeps its order, and the menu is
        // rebuilt at each opening; OpenRecentProject checks the range as well.
        a->setData(i);
        connect(a, &QAction::triggered, this, [this, a] { OpenRecentProject(a); });
        // Each entry goes in at the very top, so a, b, c in m_recent appear as c, b, a, newest
        // first.
        OpenFileMenu->insertAction(OpenFileMenu->actions().value(0), a);
    }
}

bool TScriptsEditorForm::OpenListMayClose(std::function<void()> again)
{
    // The list's own question may have left a save still being written, or
    // one that failed since, or have been refused: the route goes only once
    // that is settled, and asked again unless No dropped the edits.
    if (std::exchange(m_openListDropped, false)) {
        // The flag was taken and cleared in one step, so a No given at the list's question covers
        // one command only; the next one asks again.
        DropPendingAutosave();
        // A copy the timer wrote since goes as the answer said.
        return MakeTmpOperation(TMP_DELETE, false);
    }
    return AskSaveChanges(std::move(again));
}

void TScriptsEditorForm::OpenRecentProject(QAction* item)
{
    if (!item)
        return;
    const int index = item->data().toInt();
    if (index < 0 || index >= m_recent.size())
        return;
    // A copy and not a reference, because UpdateRecentList may reorder m_recent before the entry
    // is used for the last time.
    const QString entry = m_recent[index];
    const QString folder = FolderOfPath(entry);
    if (LastComponent(folder).toLower() != QLatin1String("routes"))
        return;
    if (!OpenListMayClose())
        return;
    CloseRoute();
    if (FillFilesTree(ParentFolder(folder), nullptr, false))
        if (QTreeWidgetItem* n = FindRouteNode(FileNameOfPath(entry)))
            SelectFilesNode(n);
}

// Writes the edits first, then copies the whole project to the chosen folder and goes on working
// in the copy. Choosing the present folder amounts to a plain save.
void TScriptsEditorForm::BtnSaveAsClick()
{
    if (m_templateMode)
        return;
    if (!SaveInTurns(0, [this] { BtnSaveAsClick(); }))
        return;
    EditorBusy busy(*this);
    FOLDER_DIALOG_SETUP setup;
    setup.createAndDelete = true;
    setup.folder = m_projectPath;
    setup.bond = BoxBond(ABOUT_PROJECT);
    if (!DataDialogs().RunSelectFolder(setup) || !CheckRoutesFolderChoice(setup.folder))
        return;
    const QString chosen = WithoutSeparator(setup.folder);
    if (chosen == m_projectPath) {
        MakeTmpOperation(TMP_RENAME, false);
        return;
    }
    // The separator keeps neighbours apart: from project p/a the folder p/a/x is refused, as the
    // copy would have to contain itself, while p/ab is allowed.
    if (chosen.startsWith(WithSeparator(m_projectPath), Qt::CaseInsensitive)) {
        TextBox(ABOUT_PROJECT, 733, 4, MB_ICONWARNING);
        return;
    }
    if (!ConfirmFolderUse(chosen))
        return;
    if (!CopyOrMoveFolder(m_projectPath, chosen, 1))
        return;
    // The order matters: this call is made while m_projectPath still names the old project, and
    // the TMP_RENAME below after it names the new one. A failed copy has returned before either.
    MakeTmpOperation(TMP_DELETE, false);
    // The files tree's paths lead elsewhere now.
    m_filesSubject.Break();
    m_projectPath = chosen;
    MakeTmpOperation(TMP_RENAME, false);
    // The route need not be read again: its content is the same, and only its path, the caption
    // and the recent entry move to the new folder.
    if (QTreeWidgetItem* selected = SelectedFilesNode(); selected && FileImage(selected) == FI_ROUTE) {
        m_currentRoute = WithSeparator(GetRoutesPath(false)) + selected->text(0);
        SetCaptionPart(m_currentRoute);
        UpdateRecentList();
    }
}

// Loads the template again, then reopens the same route and tries to select the same node. The
// route and the node's full name are noted first, because the nodes and tree items are all
// replaced on the way. The repeat keeps whether a sender was given, since that decides the
// argument to LoadTemplateFile.
void TScriptsEditorForm::BtnReloadClick(QObject* sender)
{
    if (m_templateMode)
        return;
    if (!AskSaveChanges([this, fromMenu = sender != nullptr] { BtnReloadClick(fromMenu ? BtnReload : nullptr); }))
        return;
    const QString route = m_currentRoute;
    QByteArray nodePath;
    if (CScriptBaseItem* n = DocumentNode(EventlistTree->currentItem()))
        nodePath = n->GetFullName(1).mid(1) + '/'; // from the document down, not the own part only
    // The tree goes before the document, as its items refer to the nodes that Clear removes.
    ClearEventTree();
    m_document->Clear(false);
    if (TemplateDocument().LoadTemplateFile(sender == nullptr, &TreeImages())) {
        // Hidden editors belong to the template nodes just replaced. Freed
        // now: the route read next builds its editors anew, and a later
        // free would take the ones it shows.
        for (QWidget* parent : {Panel, PanelOnTree})
            for (QWidget* w : parent->findChildren<QWidget*>(QString(), Qt::FindDirectChildrenOnly))
                if (w->isHidden())
                    delete w;
    }
    if (route.isEmpty()) {
        CloseRoute();
        return;
    }
    if (!OpenRouteFile(route))
        return;
    CScriptBaseItem* found = nullptr;
    QByteArray rest;
    CScriptBaseItem* current = m_document;
    QByteArray p = nodePath;
    // Goes down one step at a time: FindSubItem takes the front of the path, and rest is what
    // remains for the next step. If a part is no longer found, p stays filled and nothing is
    // selected; an empty path from the start also selects nothing, because current is still the
    // document.
    while (!p.isEmpty() && current->FindSubItem(p, found, rest, 0) && found) {
        current = found;
        p = rest;
    }
    if (p.isEmpty() && current != m_document)
        if (QTreeWidgetItem* item = TreeNodeOf(current))
            SelectEventNode(item);
}

} // namespace kestrin
