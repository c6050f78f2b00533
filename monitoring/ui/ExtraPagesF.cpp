/*
 * Shows the content panels of separate monitoring windows together on one tab page, in stripes
 * that hold rows or columns of screens. m_stripes is the outer splitter, a stripe panel holds an
 * inner splitter at right angles to it, and a screen holds a borrowed panel under a caption.
 * Stripe and screen panels keep their size and autosizing flag in dynamic properties, from which
 * ApplySizes lays a splitter out. Windows must be registered before the page is first shown,
 * because that moment loads the saved layout. Menu items carry a handler number and a tag, which
 * OnItem turns into changes.
 */
#include "monitoring/ui/ExtraPagesF.h"

#include "library/MessagesSystem.h"
#include "library/ObjectHelpers.h"
#include "library/Textsu.h"
#include "link/DataM.h"
#include "link/HandlerGuard.h"
#include "link/Vorelmessagec.h"
#include "platform/IniFile.h"

#include <QAbstractScrollArea>
#include <QContextMenuEvent>
#include <QFrame>
#include <QLabel>
#include <QLayout>
#include <QMenu>
#include <QShowEvent>
#include <QSplitter>
#include <QTabWidget>
#include <QVBoxLayout>

#include <algorithm>
#include <cmath>

using namespace kestrin;

namespace {

const char* const SectionName = "ExtraPagesForm";
const char* const SizeProperty = "WorkspaceSize";
const char* const AutoProperty = "WorkspaceAutosizing";
const char* const HandlerProperty = "WorkspaceHandler";
const char* const TagProperty = "Tag";
const char* const PopupComponentProperty = "PopupComponent";
const char* const ScreenProperty = "WorkspaceScreen";

// The class name the layout stores: without a namespace.
QString ScreenClassName(const QWidget* form)
{
    // A qualified name such as "a::TTasksForm" is cut after its last colon. Without a colon
    // lastIndexOf gives -1, so mid(0) returns the whole name.
    const QString name = QString::fromLatin1(form->metaObject()->className());
    return name.mid(name.lastIndexOf(QLatin1Char(':')) + 1);
}

// Looks through direct children only, from the last added back. The meta-object is compared for
// identity because labels and text views derive from QFrame too and would pass a cast; a panel of
// another class must carry the ContentPanel property.
QWidget* ContentPanelOf(QWidget* window)
{
    const QObjectList& children = window->children();
    for (auto it = children.crbegin(); it != children.crend(); ++it) {
        auto* w = qobject_cast<QWidget*>(*it);
        if (!w)
            continue;
        if (w->metaObject() == &QFrame::staticMetaObject || w->property("ContentPanel").toBool())
            return w;
    }
    return nullptr;
}

int TagOf(const QAction* item)
{
    bool ok = false;
    const int tag = item->property(TagProperty).toInt(&ok);
    return ok ? tag : 0;
}

QMenu* GroupMenu(QAction* group)
{
    return group ? group->menu() : nullptr;
}

} // namespace

QFrame* AddContentPanel(QWidget* window, const QString& name)
{
    auto* outer = new QVBoxLayout(window);
    outer->setContentsMargins(0, 0, 0, 0);
    auto* panel = new QFrame(window);
    panel->setObjectName(name);
    panel->setProperty("ContentPanel", true);
    outer->addWidget(panel);
    return panel;
}

// A panel still under its window is deleted by that window as a child. One docked elsewhere would
// be missed by that, so it is deleted here; null is accepted.
void DeleteDockedPanel(const QWidget* window, QWidget* panel)
{
    if (panel && panel->parentWidget() != window)
        delete panel;
}

TExtraPagesForm::TExtraPagesForm(TData& data, QWidget* parent) : QWidget(parent), m_data(data)
{
    setObjectName(QStringLiteral("ExtraPagesForm"));
    auto* layout = new QVBoxLayout(this);
    Pages = new QTabWidget(this);
    layout->addWidget(Pages);
    Page = new QWidget;
    Page->setObjectName(QStringLiteral("Page"));
    m_page = Page;
    auto* pageLayout = new QVBoxLayout(Page);
    pageLayout->setContentsMargins(0, 0, 0, 0);
    m_stripes = new QSplitter(Qt::Horizontal, Page);
    m_stripes->setChildrenCollapsible(false);
    m_stripes->setHandleWidth(3);
    m_stripes->setOpaqueResize(true);
    pageLayout->addWidget(m_stripes);
    Pages->addTab(Page, QString());
    Page->installEventFilter(this);
    m_stripes->installEventFilter(this);
    connect(m_stripes, &QSplitter::splitterMoved, this, [this] { KeepSizes(m_stripes); });
    BuildPopup();
    ApplyTexts();
    m_data.AddMessageHandler(TVorelMessageEvent(this, &TExtraPagesForm::OnDataMessage));
}

TExtraPagesForm::~TExtraPagesForm()
{
    m_data.RemoveMessageHandler(TVorelMessageEvent(this, &TExtraPagesForm::OnDataMessage));
    // The content panels go home before the screens are destroyed.
    for (int i = int(m_Screens.size()) - 1; i >= 0; --i)
        if (IsShown(i) && m_Screens[i].Form)
            UndockScreen(m_Screens[i].Panel->parentWidget());
    // Deletes the page here, while the members are still alive, whatever its parent is by now.
    // Base class cleanup would come only after they are gone.
    delete m_page.data();
}

// Call this before the page is first shown: LoadScreen can place only registered windows, and the
// layout is loaded once.
void TExtraPagesForm::FormCreate(const QList<QWidget*>& monitorWindows)
{
    for (QWidget* w : monitorWindows)
        AddScreenForm(w);
}

// The load hook must also be in place before the first show, or PageShow skips it for good. Either
// hook may be empty.
void TExtraPagesForm::SetPoolHooks(std::function<void()> load, std::function<void()> save)
{
    m_loadPools = std::move(load);
    m_savePools = std::move(save);
}

void TExtraPagesForm::OnDataMessage(CVorelMessage* message)
{
    GuardHandler(message, [&] {
        if (message->Type() == EV_TEXTS_CHANGED)
            ApplyTexts();
    });
}

// ---- menu ----

QAction* TExtraPagesForm::AddItem(QMenu* menu, int handler, short text)
{
    // The handler number and the text number travel as properties, so CopyMenuItems can carry them
    // over and ApplyTexts can renew the wording. An item with NoHandler only opens a submenu and
    // is not connected.
    QAction* item = menu->addAction(Texts.Text(text));
    item->setProperty(HandlerProperty, handler);
    item->setProperty("TextNumber", text);
    if (handler != NoHandler)
        connect(item, &QAction::triggered, this, [this, item] { OnItem(item); });
    return item;
}

void TExtraPagesForm::BuildPopup()
{
    ExtraPopup = new QMenu(this);
    // This separator divides the workspace items from a window's own items once the menu is copied
    // onto the end of that window's OwnMenu.
    ExtraPopup->addSeparator();
    QAction* vert = AddItem(ExtraPopup, EPVert, 844);
    vert->setCheckable(true);
    vert->setChecked(true);
    QAction* hor = AddItem(ExtraPopup, EPHor, 845);
    hor->setCheckable(true);
    ExtraPopup->addSeparator();
    AddItem(ExtraPopup, EPMainStripe, 846)->setCheckable(true);
    QAction* add = AddItem(ExtraPopup, NoHandler, 847);
    // Group items have no handler number to be found by, so tag 1 marks the group for adding
    // stripes and tag 2 below marks the group of screens to show.
    add->setProperty(TagProperty, 1);
    auto* addMenu = new QMenu(ExtraPopup);
    add->setMenu(addMenu);
    AddItem(addMenu, EPAddStripeLeft, 848);
    AddItem(addMenu, EPAddStripeRight, 849);
    AddItem(addMenu, EPAddStripeTop, 850);
    AddItem(addMenu, EPAddStripeBottom, 851);
    AddItem(addMenu, EPAddStripeFirstly, 852);
    AddItem(ExtraPopup, EPDelStripe, 853);
    ExtraPopup->addSeparator();
    AddItem(ExtraPopup, EPMainScreen, 854)->setCheckable(true);
    QAction* show = AddItem(ExtraPopup, NoHandler, 855);
    show->setProperty(TagProperty, 2);
    show->setMenu(new QMenu(ExtraPopup));
    AddItem(ExtraPopup, EPHideScreen, 856);
}

void TExtraPagesForm::ApplyTexts()
{
    if (Pages)
        Pages->setTabText(0, Texts.Text(842));
    std::function<void(QMenu*)> apply = [&](QMenu* menu) {
        for (QAction* item : menu->actions()) {
            // Window captions that head a submenu of sides have no TextNumber, so ok stays false
            // and they keep their text. The walk goes down into submenus of any depth.
            bool ok = false;
            const int text = item->property("TextNumber").toInt(&ok);
            if (ok && TagOf(item) <= 2 && item->property(HandlerProperty).toInt() <= EPHideScreen)
                item->setText(Texts.Text(short(text)));
            if (item->menu())
                apply(item->menu());
        }
    };
    apply(ExtraPopup);
}

// Makes copies, not shared actions: a copy's parent is its own menu, and PopupControlOf depends on
// that parent chain to find the clicked control. Marks and visibility are only a starting state
// here, as BuildWorkspaceMenu sets them again at each opening.
void TExtraPagesForm::CopyMenuItems(QMenu* target, QMenu* source)
{
    for (QAction* from : source->actions()) {
        if (from->isSeparator()) {
            target->addSeparator();
            continue;
        }
        QAction* to = target->addAction(from->text());
        to->setCheckable(from->isCheckable());
        to->setChecked(from->isChecked());
        to->setEnabled(from->isEnabled());
        to->setVisible(from->isVisible());
        to->setIcon(from->icon());
        for (const char* p : {HandlerProperty, TagProperty, "TextNumber"})
            to->setProperty(p, from->property(p));
        if (from->menu()) {
            auto* sub = new QMenu(target);
            to->setMenu(sub);
            CopyMenuItems(sub, from->menu());
        }
        if (to->property(HandlerProperty).toInt() != NoHandler)
            connect(to, &QAction::triggered, this, [this, to] { OnItem(to); });
    }
}

// Searches depth first from the last item, so in a window's menu the workspace items copied to the
// end are met before its own. With a handler number the tag is ignored; with NoHandler the tag
// decides.
QAction* TExtraPagesForm::FindWorkspaceItem(QMenu* menu, int handler, int tag) const
{
    if (!menu)
        return nullptr;
    const QList<QAction*> items = menu->actions();
    for (auto it = items.crbegin(); it != items.crend(); ++it) {
        QAction* item = *it;
        const int h = item->property(HandlerProperty).toInt();
        // The property must exist: caption items have a record index as their tag and no handler,
        // so record 1 or 2 could otherwise pass for a group item.
        if (handler != NoHandler ? h == handler : (h == NoHandler && TagOf(item) == tag && !item->isSeparator()
                                                   && item->property(HandlerProperty).isValid()))
            return item;
        if (QAction* inner = FindWorkspaceItem(item->menu(), handler, tag))
            return inner;
    }
    return nullptr;
}

// Climbs from the action's menu through the parent menus to the first that has a clicked control
// noted. BuildWorkspaceMenu notes it on the top menu only, so items in submenus share it. A noted
// null comes back as null.
QWidget* TExtraPagesForm::PopupControlOf(QAction* item)
{
    if (!item)
        return nullptr;
    for (auto* menu = qobject_cast<QMenu*>(item->parent()); menu; menu = qobject_cast<QMenu*>(menu->parent())) {
        const QVariant v = menu->property(PopupComponentProperty);
        if (v.isValid())
            return qobject_cast<QWidget*>(v.value<QObject*>());
    }
    return nullptr;
}

void TExtraPagesForm::SetPopupControl(QMenu* menu, QWidget* control)
{
    if (menu)
        menu->setProperty(PopupComponentProperty, QVariant::fromValue(static_cast<QObject*>(control)));
}

// Fits one menu to the place clicked, and works alike for ExtraPopup and for a window's own menu.
// It has to run before each popup, since it records the control that OnItem will act on and
// rebuilds the list of screens.
void TExtraPagesForm::BuildWorkspaceMenu(QMenu* menu, QWidget* clicked)
{
    SetPopupControl(menu, clicked);
    QWidget* stripe = StripePanelOf(clicked);
    QWidget* screen = ScreenPanelOf(clicked);
    const bool empty = Stripes().isEmpty();
    auto set = [&](int handler, bool visible, int checked = -1) {
        if (QAction* item = FindWorkspaceItem(menu, handler, 0)) {
            item->setVisible(visible);
            if (checked >= 0)
                item->setChecked(checked != 0);
        }
    };
    set(EPVert, true, m_bVerticalStripes);
    set(EPHor, true, !m_bVerticalStripes);
    set(EPAddStripeLeft, m_bVerticalStripes && !empty);
    set(EPAddStripeRight, m_bVerticalStripes && !empty);
    set(EPAddStripeTop, !m_bVerticalStripes && !empty);
    set(EPAddStripeBottom, !m_bVerticalStripes && !empty);
    set(EPAddStripeFirstly, empty);
    if (QAction* add = FindWorkspaceItem(menu, NoHandler, 1))
        add->setVisible(stripe || empty);
    set(EPMainStripe, stripe != nullptr, stripe && IsAutosizing(stripe));
    set(EPDelStripe, stripe != nullptr);
    set(EPMainScreen, screen != nullptr, screen && IsAutosizing(screen));
    set(EPHideScreen, screen != nullptr);
    // On a screen, each undocked window gets a submenu of sides. On an empty stripe there is no
    // neighbour to choose a side of, so the windows are listed directly. Anywhere else the submenu
    // stays empty and its item is hidden.
    if (QAction* show = FindWorkspaceItem(menu, NoHandler, 2)) {
        if (QMenu* sub = GroupMenu(show)) {
            sub->clear();
            if (screen)
                FillShowScreenMenu(show, false);
            else if (stripe && ScreensOf(stripe).isEmpty())
                FillShowScreenMenu(show, true);
            show->setVisible(!sub->actions().isEmpty());
        }
    }
}

void TExtraPagesForm::FillShowScreenMenu(QAction* group, bool direct)
{
    QMenu* sub = GroupMenu(group);
    for (int i = 0; i < m_Screens.size(); ++i) {
        if (!m_Screens[i].Form || IsShown(i))
            continue;
        const QString caption = m_Screens[i].Form->windowTitle();
        if (direct) {
            QAction* item = AddItem(sub, EPShowDirect, 0);
            item->setText(caption);
            item->setProperty(TagProperty, i);
            continue;
        }
        QAction* item = sub->addAction(caption);
        // The tag is the index into m_Screens that ShowScreenFromMenu reads back. It is set on the
        // two side items as well, because they are the ones triggered.
        item->setProperty(TagProperty, i);
        auto* sides = new QMenu(sub);
        item->setMenu(sides);
        // Inside vertical stripes the screens are stacked, so the choice is above or below; inside
        // horizontal ones it is left or right. The texts are those of the stripe items.
        const bool v = m_bVerticalStripes;
        QAction* first = AddItem(sides, v ? EPShowAbove : EPShowLeft, v ? 850 : 848);
        QAction* second = AddItem(sides, v ? EPShowBelow : EPShowRight, v ? 851 : 849);
        first->setProperty(TagProperty, i);
        second->setProperty(TagProperty, i);
    }
}

// Finds the stripe and screen afresh from the noted control and tests the conditions again, so an
// item that does not fit the current state does nothing. Size -1 asks InsertPanel to work out a
// size.
void TExtraPagesForm::OnItem(QAction* item)
{
    QWidget* control = PopupControlOf(item);
    QWidget* stripe = StripePanelOf(control);
    QWidget* screen = ScreenPanelOf(control);
    switch (item->property(HandlerProperty).toInt()) {
    case EPVert:
        SetVertical(true);
        break;
    case EPHor:
        SetVertical(false);
        break;
    case EPMainStripe:
        if (stripe && !IsAutosizing(stripe))
            SetAutosizing(stripe);
        break;
    case EPAddStripeLeft:
    case EPAddStripeRight:
        if (m_bVerticalStripes)
            CreateStripe(item->property(HandlerProperty).toInt() == EPAddStripeLeft ? SideLeft : SideRight, control, -1);
        break;
    case EPAddStripeTop:
    case EPAddStripeBottom:
        if (!m_bVerticalStripes)
            CreateStripe(item->property(HandlerProperty).toInt() == EPAddStripeTop ? SideTop : SideBottom, control, -1);
        break;
    case EPAddStripeFirstly:
        if (Stripes().isEmpty())
            CreateStripe(SideFill, control, -1);
        break;
    case EPDelStripe:
        if (stripe)
            DeleteStripe(stripe);
        break;
    case EPMainScreen:
        if (screen && !IsAutosizing(screen))
            SetAutosizing(screen);
        break;
    case EPHideScreen:
        if (screen)
            HideScreen(screen);
        break;
    case EPShowDirect:
        ShowScreenFromMenu(item, SideFill);
        break;
    case EPShowAbove:
    case EPShowBelow:
        if (m_bVerticalStripes)
            ShowScreenFromMenu(item, item->property(HandlerProperty).toInt() == EPShowAbove ? SideTop : SideBottom);
        break;
    case EPShowLeft:
    case EPShowRight:
        if (!m_bVerticalStripes)
            ShowScreenFromMenu(item, item->property(HandlerProperty).toInt() == EPShowLeft ? SideLeft : SideRight);
        break;
    default:
        break;
    }
}

bool TExtraPagesForm::ShowScreenFromMenu(QAction* item, int side)
{
    QWidget* reference = PopupControlOf(item);
    QWidget* stripe = StripePanelOf(reference);
    if (!stripe)
        return false;
    const bool holdsScreens = !ScreensOf(stripe).isEmpty();
    // A stripe with screens needs a definite side, an empty one needs SideFill; other pairs are
    // refused before anything is created.
    if (holdsScreens ? (side < SideTop || side > SideRight) : side != SideFill)
        return false;
    const int record = TagOf(item);
    if (record < 0 || record >= m_Screens.size() || !m_Screens[record].Form || IsShown(record))
        return false;
    QWidget* screen = CreateScreen(side, holdsScreens ? reference : stripe, DefaultScreenSize(record));
    if (!screen)
        return false;
    DockScreen(screen, record);
    return true;
}

// ---- registration and hooks ----

void TExtraPagesForm::AddScreenForm(QWidget* window)
{
    if (!window)
        return;
    QWidget* panel = ContentPanelOf(window);
    if (!panel)
        return;
    SCREEN_DESCR record;
    record.Form = window;
    record.Panel = panel;
    record.ShowedInfo = FindPublishedProperty(window, "Showed");
    // Only a window with an OwnMenu property gets the workspace items added to its menu and its
    // controls hooked. Others are still registered and can be docked.
    if (auto* own = qobject_cast<QMenu*>(GetObjectProperty(window, "OwnMenu"))) {
        CopyMenuItems(own, ExtraPopup);
        HookPopupMenus(window, window, own);
    }
    m_Screens.append(record);
}

// Walks the whole widget tree below control and hooks the widgets whose PopupMenu property is this
// very menu. The default policy makes Qt deliver a ContextMenu event, which the filter can catch;
// a scroll area receives it on its viewport.
void TExtraPagesForm::HookPopupMenus(QWidget* window, QWidget* control, QMenu* menu)
{
    if (!control)
        return;
    if (qobject_cast<QMenu*>(control->property("PopupMenu").value<QObject*>()) == menu) {
        m_OwnOnPopup.append({control, menu, window});
        control->setContextMenuPolicy(Qt::DefaultContextMenu);
        control->installEventFilter(this);
        if (auto* area = qobject_cast<QAbstractScrollArea*>(control))
            area->viewport()->installEventFilter(this);
    }
    const QObjectList& children = control->children();
    for (auto it = children.crbegin(); it != children.crend(); ++it)
        if (auto* child = qobject_cast<QWidget*>(*it))
            HookPopupMenus(window, child, menu);
}

// Gives true when the click is dealt with. The window's OwnContextPopup, looked up by its
// normalized signature, has the first say; if it is absent or answers false, the workspace menu is
// fitted and opened.
bool TExtraPagesForm::OnHostedContextPopup(QWidget* control, const QPoint& globalPos)
{
    for (int i = int(m_OwnOnPopup.size()) - 1; i >= 0; --i) {
        if (m_OwnOnPopup[i].Control != control)
            continue;
        QMenu* menu = m_OwnOnPopup[i].Menu;
        if (!menu)
            return false;
        bool handled = false;
        if (QWidget* window = m_OwnOnPopup[i].Window) {
            const int m = window->metaObject()->indexOfMethod("OwnContextPopup(QWidget*,QPoint)");
            if (m >= 0)
                window->metaObject()->method(m).invoke(window, Qt::DirectConnection, Q_RETURN_ARG(bool, handled),
                                                       Q_ARG(QWidget*, control), Q_ARG(QPoint, globalPos));
        }
        if (handled)
            return true;
        BuildWorkspaceMenu(menu, control);
        menu->popup(globalPos);
        return true;
    }
    return false;
}

bool TExtraPagesForm::eventFilter(QObject* watched, QEvent* event)
{
    if (watched == Page && event->type() == QEvent::Show) {
        PageShow();
        return false;
    }
    if (event->type() != QEvent::ContextMenu)
        return QWidget::eventFilter(watched, event);
    auto* e = static_cast<QContextMenuEvent*>(event);
    auto* widget = qobject_cast<QWidget*>(watched);
    if (!widget)
        return false;
    // A scroll area's viewport stands for the area.
    if (widget->objectName() == QLatin1String("qt_scrollarea_viewport") && widget->parentWidget())
        widget = widget->parentWidget();
    if (OnHostedContextPopup(widget, e->globalPos()))
        return true;
    if (watched == Page || watched == m_stripes || widget->property(ScreenProperty).isValid()) {
        QWidget* clicked = widget;
        if (QWidget* child = widget->childAt(widget->mapFromGlobal(e->globalPos())))
            if (child->property(ScreenProperty).isValid())
                clicked = child;
        BuildWorkspaceMenu(ExtraPopup, clicked);
        ExtraPopup->popup(e->globalPos());
        return true;
    }
    return QWidget::eventFilter(watched, event);
}

// ---- panels ----

QList<QWidget*> TExtraPagesForm::Stripes() const
{
    QList<QWidget*> out;
    for (int i = 0; i < m_stripes->count(); ++i)
        out << m_stripes->widget(i);
    return out;
}

QSplitter* TExtraPagesForm::SplitterOf(const QWidget* stripe)
{
    return stripe ? stripe->findChild<QSplitter*>(QString(), Qt::FindDirectChildrenOnly) : nullptr;
}

QList<QWidget*> TExtraPagesForm::ScreensOf(QWidget* stripe) const
{
    QList<QWidget*> out;
    if (QSplitter* s = SplitterOf(stripe))
        for (int i = 0; i < s->count(); ++i)
            out << s->widget(i);
    return out;
}

// Accepts the stripe panel itself or a control at any depth inside it, and climbs until the parent
// is m_stripes. Null, Page and m_stripes itself give null.
QWidget* TExtraPagesForm::StripePanelOf(QWidget* control) const
{
    for (QWidget* w = control; w; w = w->parentWidget())
        if (w->parentWidget() == m_stripes)
            return w;
    return nullptr;
}

QWidget* TExtraPagesForm::ScreenPanelOf(QWidget* control) const
{
    for (QWidget* w = control; w; w = w->parentWidget()) {
        // The chain upwards is screen panel, inner splitter, stripe panel, m_stripes, so a screen
        // is recognised by having m_stripes three levels above it. A stripe's own panel or
        // splitter does not fit and yields null.
        QWidget* splitter = w->parentWidget();
        if (splitter && splitter->parentWidget() && splitter->parentWidget()->parentWidget() == m_stripes
            && qobject_cast<QSplitter*>(splitter))
            return w;
    }
    return nullptr;
}

bool TExtraPagesForm::IsAutosizing(const QWidget* panel) const
{
    return panel && panel->property(AutoProperty).toBool();
}

int TExtraPagesForm::PanelSize(const QWidget* panel) const
{
    return panel ? panel->property(SizeProperty).toInt() : 0;
}

QWidget* TExtraPagesForm::MakePanel(QSplitter* container, int index, int size)
{
    auto* panel = new QFrame;
    panel->setProperty(ScreenProperty, container != m_stripes);
    panel->setProperty(SizeProperty, size);
    panel->setProperty(AutoProperty, false);
    panel->setMinimumSize(10, 10);
    panel->installEventFilter(this);
    auto* layout = new QVBoxLayout(panel);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);
    if (container == m_stripes) {
        // Setting an invalid QVariant removes the dynamic property, so only screen panels have
        // ScreenProperty and its mere validity tells them apart.
        panel->setProperty(ScreenProperty, QVariant());
        // The inner splitter runs across the outer one: with vertical stripes side by side, the
        // screens in each are stacked.
        auto* screens = new QSplitter(m_bVerticalStripes ? Qt::Vertical : Qt::Horizontal, panel);
        screens->setChildrenCollapsible(false);
        screens->setHandleWidth(3);
        screens->setOpaqueResize(true);
        screens->installEventFilter(this);
        connect(screens, &QSplitter::splitterMoved, this, [this, screens] { KeepSizes(screens); });
        layout->addWidget(screens);
    }
    container->insertWidget(index, panel);
    return panel;
}

// Lays the panels out from their stored sizes: fixed ones get theirs, at least 10, and the
// autosizing one gets the rest. With 1000 pixels, fixed sizes 200 and 300 and two handles of 3, it
// gets 1000 - 500 - 6 = 494. The stored sizes are not changed.
void TExtraPagesForm::ApplySizes(QSplitter* splitter)
{
    if (!splitter)
        return;
    const bool across = splitter->orientation() == Qt::Horizontal;
    int total = across ? splitter->width() : splitter->height();
    // A splitter not yet laid out can report no extent, so the page's is used instead.
    if (total <= 0)
        total = across ? Page->width() : Page->height();
    QList<int> sizes;
    int used = 0;
    int autoIndex = -1;
    for (int i = 0; i < splitter->count(); ++i) {
        QWidget* w = splitter->widget(i);
        const bool isAuto = IsAutosizing(w);
        splitter->setStretchFactor(i, isAuto ? 1 : 0);
        if (isAuto)
            autoIndex = i;
        const int size = isAuto ? 0 : std::max(10, PanelSize(w));
        sizes << size;
        used += size;
    }
    if (autoIndex >= 0)
        sizes[autoIndex] = std::max(10, total - used - splitter->handleWidth() * (splitter->count() - 1));
    splitter->setSizes(sizes);
}

void TExtraPagesForm::KeepSizes(QSplitter* splitter)
{
    const QList<int> sizes = splitter->sizes();
    for (int i = 0; i < splitter->count() && i < sizes.size(); ++i)
        if (!IsAutosizing(splitter->widget(i)))
            splitter->widget(i)->setProperty(SizeProperty, sizes[i]);
}

// A panel beside `beside` in `container`, or the first (autosizing) one.
QWidget* TExtraPagesForm::InsertPanel(QSplitter* container, QWidget* beside, int side, int size)
{
    // An empty splitter accepts only SideFill, and that first panel becomes the autosizing one, so
    // a splitter starts out with a panel to absorb the remaining space.
    if (container->count() == 0) {
        if (side != SideFill)
            return nullptr;
        QWidget* panel = MakePanel(container, 0, size);
        panel->setProperty(AutoProperty, true);
        ApplySizes(container);
        return panel;
    }
    if (!beside)
        return nullptr;
    if (side < SideTop || side > SideRight) {
        ReportInternalError("%s %s", "TExtraPagesForm::SetPanelSize", qUtf8Printable(Texts.Text(51)));
        return nullptr;
    }
    if (size < 0) {
        // A negative size asks for a default. For a new stripe beside two others on a page 1000
        // wide this is 1000 / (4 - 1 + 2) = 200. The comparison relies on SideLeft and SideRight
        // being numbered above SideTop and SideBottom.
        const int length = side >= SideLeft ? Page->width() : Page->height();
        size = length / (2 * m_stripes->count() - 1 + 2);
    }
    const int index = container->indexOf(beside) + ((side == SideBottom || side == SideRight) ? 1 : 0);
    QWidget* panel = MakePanel(container, index, size);
    ApplySizes(container);
    return panel;
}

QWidget* TExtraPagesForm::CreateStripe(int side, QWidget* reference, int size)
{
    return InsertPanel(m_stripes, m_stripes->count() ? StripePanelOf(reference) : nullptr, side, size);
}

QWidget* TExtraPagesForm::CreateScreen(int side, QWidget* reference, int size)
{
    QSplitter* screens = SplitterOf(StripePanelOf(reference));
    if (!screens)
        return nullptr;
    return InsertPanel(screens, screens->count() ? ScreenPanelOf(reference) : nullptr, side, size);
}

// Docking has no flag of its own: a window counts as shown when its panel has a parent other than
// the window. DockScreen and UndockScreen change the answer by moving the panel.
bool TExtraPagesForm::IsShown(int record) const
{
    if (record < 0 || record >= m_Screens.size())
        return false;
    const SCREEN_DESCR& r = m_Screens[record];
    return r.Panel && r.Form && r.Panel->parentWidget() != r.Form;
}

// Borrows the window's panel: adding it to the screen's layout makes the screen its parent. The
// screen must come from MakePanel, which gives it that layout. A window already docked is left
// where it is.
void TExtraPagesForm::DockScreen(QWidget* screen, int record)
{
    if (!screen || record < 0 || record >= m_Screens.size() || IsShown(record) || !m_Screens[record].Form)
        return;
    SCREEN_DESCR& r = m_Screens[record];
    auto* bar = new QLabel(r.Form->windowTitle(), screen);
    bar->setObjectName(QStringLiteral("CaptionBar"));
    bar->setFixedHeight(CaptionHeight);
    bar->setAutoFillBackground(true);
    bar->setAlignment(Qt::AlignLeft | Qt::AlignVCenter);
    QPalette palette = bar->palette();
    palette.setColor(QPalette::Window, palette.color(QPalette::Inactive, QPalette::Highlight).lighter(130));
    palette.setColor(QPalette::WindowText, palette.color(QPalette::Inactive, QPalette::HighlightedText));
    bar->setPalette(palette);
    screen->layout()->addWidget(bar);
    screen->layout()->addWidget(r.Panel);
    // A stripe may not squeeze a screen below its caption and contents, or
    // their lines are drawn over one another.
    screen->setMinimumHeight(std::max(10, CaptionHeight + r.Panel->minimumSizeHint().height()));
    r.Panel->show();
    if (r.ShowedInfo.isValid() && r.ShowedInfo.isWritable())
        r.ShowedInfo.write(r.Form, 1);
}

void TExtraPagesForm::UndockScreen(QWidget* screen)
{
    if (!screen)
        return;
    for (int i = int(m_Screens.size()) - 1; i >= 0; --i) {
        SCREEN_DESCR& r = m_Screens[i];
        if (!r.Panel || !r.Form || r.Panel->parentWidget() != screen)
            continue;
        r.Panel->setParent(r.Form);
        if (r.Form->layout())
            r.Form->layout()->addWidget(r.Panel);
        // Changing the parent hides a widget, so the panel has to be shown again once it is back
        // in its window.
        r.Panel->show();
        if (r.ShowedInfo.isValid() && r.ShowedInfo.isWritable())
            r.ShowedInfo.write(r.Form, 0);
    }
    if (auto* bar = screen->findChild<QLabel*>(QStringLiteral("CaptionBar"), Qt::FindDirectChildrenOnly))
        delete bar;
}

int TExtraPagesForm::RecordOf(const QWidget* screen) const
{
    // The test of screen keeps a null argument from matching a panel that has no parent.
    for (int i = int(m_Screens.size()) - 1; i >= 0; --i)
        if (m_Screens[i].Panel && m_Screens[i].Panel->parentWidget() == screen && screen)
            return i;
    return -1;
}

QWidget* TExtraPagesForm::HostedWindow(const QWidget* screen) const
{
    const int r = RecordOf(screen);
    return r < 0 ? nullptr : m_Screens[r].Form.data();
}

void TExtraPagesForm::RemovePanel(QWidget* panel)
{
    auto* container = panel ? qobject_cast<QSplitter*>(panel->parentWidget()) : nullptr;
    if (!container)
        return;
    // The index is taken before removal. If the autosizing panel goes, the one that moves into its
    // place inherits the role, or else the new last one: removing index 2 of three leaves two, and
    // min(2, 1) picks index 1.
    const int index = container->indexOf(panel);
    const bool wasAuto = IsAutosizing(panel);
    panel->hide();
    panel->setParent(nullptr);
    delete panel;
    if (wasAuto && container->count() > 0)
        SetAutosizing(container->widget(std::min(index, container->count() - 1)));
    ApplySizes(container);
}

void TExtraPagesForm::SetAutosizing(QWidget* panel)
{
    auto* container = panel ? qobject_cast<QSplitter*>(panel->parentWidget()) : nullptr;
    if (!container)
        return;
    // The size of the former autosizing panel was derived, not stored, so its present size is kept
    // before the flag moves and becomes its fixed size. A size of zero is not taken over.
    const QList<int> sizes = container->sizes();
    for (int i = 0; i < container->count(); ++i) {
        QWidget* w = container->widget(i);
        if (IsAutosizing(w) && w != panel && i < sizes.size() && sizes[i] > 0)
            w->setProperty(SizeProperty, sizes[i]);
        w->setProperty(AutoProperty, w == panel);
    }
    ApplySizes(container);
}

void TExtraPagesForm::HideScreen(QWidget* screen)
{
    // Undocking comes first: RemovePanel deletes the screen with everything still inside it, which
    // would include the window's panel.
    UndockScreen(screen);
    RemovePanel(screen);
}

void TExtraPagesForm::DeleteStripe(QWidget* stripe)
{
    // About this stripe: gone under the box, nothing is deleted; its screens
    // are taken after the box.
    if (!ScreensOf(stripe).isEmpty()
        && MessagesSystem.MessageBox(Texts.Format(843), Texts.Text(3), MB_OKCANCEL | MB_ICONQUESTION, CBoxBond(stripe))
            != IDOK)
        return;
    const QList<QWidget*> screens = ScreensOf(stripe);
    for (int i = int(screens.size()) - 1; i >= 0; --i) {
        UndockScreen(screens[i]);
        screens[i]->setParent(nullptr);
        delete screens[i];
    }
    RemovePanel(stripe);
}

void TExtraPagesForm::TurnPanels(QSplitter* container, bool toSideBySide, double ratio)
{
    for (int i = 0; i < container->count(); ++i) {
        QWidget* w = container->widget(i);
        w->setProperty(SizeProperty, int(std::lround(PanelSize(w) * ratio)));
    }
    container->setOrientation(toSideBySide ? Qt::Horizontal : Qt::Vertical);
    ApplySizes(container);
}

void TExtraPagesForm::SetVertical(bool vertical)
{
    if (vertical == m_bVerticalStripes)
        return;
    // Stored sizes are scaled so that panels keep their share of the page. On a page of 1200 by
    // 800, turning stripes from vertical to horizontal makes a width of 600 a height of 600 * 800
    // / 1200 = 400, and a screen height of 200 a width of 300. The lower bound of 1 avoids
    // division by zero.
    const double w = std::max(1, Page->width());
    const double h = std::max(1, Page->height());
    TurnPanels(m_stripes, vertical, vertical ? w / h : h / w);
    for (QWidget* stripe : Stripes())
        if (QSplitter* s = SplitterOf(stripe))
            TurnPanels(s, !vertical, vertical ? h / w : w / h);
    m_bVerticalStripes = vertical;
    if (QAction* v = FindWorkspaceItem(ExtraPopup, EPVert, 0))
        v->setChecked(vertical);
    if (QAction* hz = FindWorkspaceItem(ExtraPopup, EPHor, 0))
        hz->setChecked(!vertical);
}

// ---- layout ----

QString TExtraPagesForm::Key(int i, const char* last) const
{
    return QStringLiteral("Stripe_%1_%2").arg(i).arg(QLatin1String(last));
}

QString TExtraPagesForm::Key(int i, int j, const char* last) const
{
    // Both indices count from 0: Key(1, 2, "Class") gives "Stripe_1_Screen_2_Class".
    return QStringLiteral("Stripe_%1_Screen_%2_%3").arg(i).arg(j).arg(QLatin1String(last));
}

// Main panels are stored by index and need no size, so only stripe 0 gets one, half the page
// width. Missing screen sizes fall back to DefaultScreenSize on loading. The two TLoadHistoryForm
// entries are told apart by ID.
void TExtraPagesForm::WriteDefaultLayout()
{
    CustomIniFile* ini = m_data.Settings();
    const QString s = QString::fromLatin1(SectionName);
    ini->WriteBool(s, QStringLiteral("VerticalStripes"), true);
    ini->WriteInteger(s, QStringLiteral("StripeCount"), 2);
    ini->WriteInteger(s, QStringLiteral("MainStripe"), 1);
    ini->WriteInteger(s, Key(0, "Size"), Page->width() / 2);
    ini->WriteInteger(s, Key(0, "ScreenCount"), 4);
    ini->WriteInteger(s, Key(0, "MainScreen"), 1);
    const char* left[] = {"TStreamIOForm", "TPnPForm", "TTimersForm", "TSysVarsForm"};
    for (int j = 0; j < 4; ++j)
        ini->WriteString(s, Key(0, j, "Class"), QString::fromLatin1(left[j]));
    ini->WriteInteger(s, Key(1, "ScreenCount"), 3);
    ini->WriteInteger(s, Key(1, "MainScreen"), 0);
    ini->WriteString(s, Key(1, 0, "Class"), QStringLiteral("TTasksForm"));
    ini->WriteString(s, Key(1, 1, "Class"), QStringLiteral("TLoadHistoryForm"));
    ini->WriteInteger(s, Key(1, 1, "ID"), 1);
    ini->WriteString(s, Key(1, 2, "Class"), QStringLiteral("TLoadHistoryForm"));
    ini->WriteInteger(s, Key(1, 2, "ID"), 2);
    ini->UpdateFile();
}

void TExtraPagesForm::PageShow()
{
    if (m_bLayoutLoaded)
        return;
    // Set before the first early return, so loading is tried once; SaveLayout looks at the same
    // flag.
    m_bLayoutLoaded = true;
    CustomIniFile* ini = m_data.Settings();
    if (!ini)
        return;
    const QString s = QString::fromLatin1(SectionName);
    // A layout saved with no stripes still has its section, so a page the user emptied stays empty
    // instead of getting the default.
    if (!ini->SectionExists(s))
        WriteDefaultLayout();
    if (m_loadPools)
        m_loadPools();
    const bool vertical = ini->ReadBool(s, QStringLiteral("VerticalStripes"), m_bVerticalStripes);
    m_bVerticalStripes = vertical;
    m_stripes->setOrientation(vertical ? Qt::Horizontal : Qt::Vertical);
    if (QAction* v = FindWorkspaceItem(ExtraPopup, EPVert, 0))
        v->setChecked(vertical);
    if (QAction* hz = FindWorkspaceItem(ExtraPopup, EPHor, 0))
        hz->setChecked(!vertical);
    const int n = ini->ReadInteger(s, QStringLiteral("StripeCount"), 0);
    if (n < 1 || n > MaxCount)
        return;
    int m = ini->ReadInteger(s, QStringLiteral("MainStripe"), -1);
    if (m < 0 || m >= n)
        m = n - 1;
    // The main stripe comes first, because the first panel of a splitter becomes the autosizing
    // one, and the rest are placed against it. With four stripes and main 1, stripe 0 goes before
    // it, then 3 and 2 go right after it: inserting 3 first lets 2 push it on, which gives 0, 1,
    // 2, 3.
    LoadStripe(m, SideFill, Page);
    if (m_stripes->count() == 0)
        return;
    QWidget* main = m_stripes->widget(0);
    for (int i = 0; i < m; ++i)
        LoadStripe(i, vertical ? SideLeft : SideTop, main);
    for (int i = n - 1; i > m; --i)
        LoadStripe(i, vertical ? SideRight : SideBottom, main);
}

// Works within a stripe as PageShow does for the page: the main screen first, then lower indices
// upwards and higher ones downwards. A screen count out of range leaves the stripe empty. A
// missing Size reads as -1, which InsertPanel replaces for a stripe placed beside another.
void TExtraPagesForm::LoadStripe(int i, int side, QWidget* reference)
{
    CustomIniFile* ini = m_data.Settings();
    const QString s = QString::fromLatin1(SectionName);
    QWidget* stripe = CreateStripe(side, reference, ini->ReadInteger(s, Key(i, "Size"), -1));
    if (!stripe)
        return;
    const int c = ini->ReadInteger(s, Key(i, "ScreenCount"), 0);
    if (c < 1 || c > MaxCount)
        return;
    int k = ini->ReadInteger(s, Key(i, "MainScreen"), -1);
    if (k < 0 || k >= c)
        k = c - 1;
    LoadScreen(i, k, SideFill, stripe);
    QSplitter* screens = SplitterOf(stripe);
    if (!screens || screens->count() == 0)
        return;
    QWidget* main = screens->widget(0);
    for (int j = 0; j < k; ++j)
        LoadScreen(i, j, m_bVerticalStripes ? SideTop : SideLeft, main);
    for (int j = c - 1; j > k; --j)
        LoadScreen(i, j, m_bVerticalStripes ? SideBottom : SideRight, main);
}

// The size runs along the direction in which screens follow one another, so the caption adds to a
// height but not to a width. The index must be valid; -1, for a missing panel, leaves the choice
// to InsertPanel.
int TExtraPagesForm::DefaultScreenSize(int record) const
{
    QWidget* panel = m_Screens[record].Panel;
    if (!panel)
        return -1;
    return m_bVerticalStripes ? panel->height() + CaptionHeight : panel->width();
}

void TExtraPagesForm::LoadScreen(int i, int j, int side, QWidget* reference)
{
    CustomIniFile* ini = m_data.Settings();
    const QString s = QString::fromLatin1(SectionName);
    const QString cls = ini->ReadString(s, Key(i, j, "Class"), QString());
    const int id = ini->ReadInteger(s, Key(i, j, "ID"), -1);
    const bool bench = ini->ReadBool(s, Key(i, j, "IsBench"), false);
    int record = -1;
    // A window fits when class, ID and bench flag all agree. A property the window lacks counts as
    // -1 or false, the same defaults that absent keys read as. Docked windows are passed over, so
    // a repeated entry cannot take the same window twice.
    for (int r = int(m_Screens.size()) - 1; r >= 0; --r) {
        const SCREEN_DESCR& d = m_Screens[r];
        if (!d.Form || IsShown(r) || ScreenClassName(d.Form) != cls)
            continue;
        const QMetaProperty idInfo = FindPublishedProperty(d.Form, "ID");
        const QMetaProperty benchInfo = FindPublishedProperty(d.Form, "IsBench");
        const int formId = idInfo.isValid() ? GetPropertyValue(d.Form, idInfo) : -1;
        const bool formBench = benchInfo.isValid() && GetPropertyValue(d.Form, benchInfo) != 0;
        if (formId == id && formBench == bench) {
            record = r;
            break;
        }
    }
    if (record < 0)
        return;
    const int size = ini->ReadInteger(s, Key(i, j, "Size"), DefaultScreenSize(record));
    QWidget* screen = CreateScreen(side, reference, size);
    if (screen)
        DockScreen(screen, record);
}

void TExtraPagesForm::SaveLayout()
{
    // Before the first show the page holds no layout yet, and saving would erase the stored
    // section.
    if (!m_bLayoutLoaded)
        return;
    CustomIniFile* ini = m_data.Settings();
    if (!ini)
        return;
    const QString s = QString::fromLatin1(SectionName);
    // Erased first, so that keys of stripes and screens that no longer exist do not linger.
    ini->EraseSection(s);
    ini->WriteBool(s, QStringLiteral("VerticalStripes"), m_bVerticalStripes);
    const QList<QWidget*> stripes = Stripes();
    ini->WriteInteger(s, QStringLiteral("StripeCount"), int(stripes.size()));
    for (int i = 0; i < stripes.size(); ++i) {
        if (IsAutosizing(stripes[i]))
            ini->WriteInteger(s, QStringLiteral("MainStripe"), i);
        else
            ini->WriteInteger(s, Key(i, "Size"), PanelSize(stripes[i]));
        const QList<QWidget*> screens = ScreensOf(stripes[i]);
        ini->WriteInteger(s, Key(i, "ScreenCount"), int(screens.size()));
        for (int j = 0; j < screens.size(); ++j) {
            if (IsAutosizing(screens[j]))
                ini->WriteInteger(s, Key(i, "MainScreen"), j);
            else
                ini->WriteInteger(s, Key(i, j, "Size"), PanelSize(screens[j]));
            const int r = RecordOf(screens[j]);
            if (r < 0 || !m_Screens[r].Form)
                continue;
            QWidget* form = m_Screens[r].Form;
            ini->WriteString(s, Key(i, j, "Class"), ScreenClassName(form));
            const QMetaProperty idInfo = FindPublishedProperty(form, "ID");
            if (idInfo.isValid())
                ini->WriteInteger(s, Key(i, j, "ID"), GetPropertyValue(form, idInfo));
            const QMetaProperty benchInfo = FindPublishedProperty(form, "IsBench");
            if (benchInfo.isValid())
                ini->WriteBool(s, Key(i, j, "IsBench"), GetPropertyValue(form, benchInfo) != 0);
        }
    }
    // The hook runs before UpdateFile, so whatever it puts into these settings is written out with
    // them.
    if (m_savePools)
        m_savePools();
    ini->UpdateFile();
}

void TExtraPagesForm::SetScreensShowed(bool visible)
{
    m_data.DeviceMonitor.SetFlag(0, visible);
    m_data.DeviceMonitor.SetFlag(1, visible);
    if (!m_bLayoutLoaded)
        return;
    for (int i = 0; i < m_Screens.size(); ++i) {
        const SCREEN_DESCR& r = m_Screens[i];
        if (IsShown(i) && r.ShowedInfo.isValid() && r.ShowedInfo.isWritable())
            r.ShowedInfo.write(r.Form, visible ? 1 : 0);
    }
    // Set again after the loop, so the flags end up as visible asks even if a window's Showed
    // setter touched them.
    m_data.DeviceMonitor.SetFlag(0, visible);
    m_data.DeviceMonitor.SetFlag(1, visible);
}

// The reference has to lie inside an existing screen. Against an empty stripe or a control outside
// the stripes, CreateScreen gives null and the window stays undocked.
void TExtraPagesForm::ShowScreenOf(QWidget* window, QWidget* reference)
{
    int record = -1;
    for (int i = 0; i < m_Screens.size(); ++i)
        if (m_Screens[i].Form == window)
            record = i;
    if (record < 0 || IsShown(record))
        return;
    QWidget* panel = m_Screens[record].Panel;
    const int size = m_bVerticalStripes ? panel->height() + CaptionHeight : panel->width();
    QWidget* screen = CreateScreen(m_bVerticalStripes ? SideBottom : SideRight, reference, size);
    if (screen)
        DockScreen(screen, record);
}
