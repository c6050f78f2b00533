#include "monitoring/ui/ExtraPagesF.h"
#include "tests/monitoring/MonitoringTestSupport.h"

#include <QContextMenuEvent>
#include <QFrame>
#include <QLabel>
#include <QMenu>
#include <QSplitter>
#include <QTextEdit>
#include <QVBoxLayout>

using namespace kestrin;

// Stand-ins for the monitor windows: the screen contract and nothing else,
// in a namespace of their own beside the real windows of the library.
namespace standin {

// The properties and the invokable method are exposed through Qt's meta-object system, so a window
// needs no common base class to offer them. Content is the panel that moves into a workspace
// screen and returns to this window when the screen is hidden.
class TScreenStandIn : public QWidget {
    Q_OBJECT
    Q_PROPERTY(int Showed READ Showed WRITE SetShowed)
    Q_PROPERTY(QMenu* OwnMenu READ OwnMenuOf)
    Q_PROPERTY(int ID READ Id)
    Q_PROPERTY(int IsBench READ Bench)
public:
    TScreenStandIn(const QString& caption, int id = -1, int bench = 0) : m_id(id), m_bench(bench)
    {
        setWindowTitle(caption);
        auto* layout = new QVBoxLayout(this);
        Content = new QFrame(this);
        Content->resize(200, 80);
        auto* inner = new QVBoxLayout(Content);
        View = new QTextEdit(Content);
        inner->addWidget(View);
        layout->addWidget(Content);
        Menu = new QMenu(this);
        Menu->addAction(QStringLiteral("Own item"));
        // The menu is attached to the text view, the control that receives the context menu event,
        // and is stored as a plain QObject pointer.
        View->setProperty("PopupMenu", QVariant::fromValue(static_cast<QObject*>(Menu)));
    }
    int Showed() const { return m_showed; }
    void SetShowed(int v)
    {
        m_showed = v;
        // Counts every write, even of an unchanged value, so a test can tell "set to 0" from
        // "never set".
        ++writes;
    }
    QMenu* OwnMenuOf() const { return Menu; }
    int Id() const { return m_id; }
    int Bench() const { return m_bench; }
    Q_INVOKABLE bool OwnContextPopup(QWidget*, QPoint)
    {
        // The result tells the workspace whether the window dealt with the popup itself; with
        // true, the workspace leaves its own menu items alone.
        ++ownPopups;
        return handleOwn;
    }

    QFrame* Content = nullptr;
    QTextEdit* View = nullptr;
    QMenu* Menu = nullptr;
    int writes = 0;
    int ownPopups = 0;
    bool handleOwn = false;

private:
    int m_showed = 0;
    int m_id;
    int m_bench;
};

#define STAND_IN(Name)                                                                                                 \
    class Name : public TScreenStandIn {                                                                               \
        Q_OBJECT                                                                                                       \
    public:                                                                                                            \
        using TScreenStandIn::TScreenStandIn;                                                                          \
    };
STAND_IN(TStreamIOForm)
STAND_IN(TPnPForm)
STAND_IN(TTimersForm)
STAND_IN(TSysVarsForm)
STAND_IN(TTasksForm)
STAND_IN(TLoadHistoryForm)

} // namespace standin
using namespace standin;

// A window with a content panel and no optional members.
class TPlainScreen : public QWidget {
    Q_OBJECT
public:
    // Content is enough for a window to be registered. It has no Showed, OwnMenu, ID or IsBench
    // property, so the workspace must work without them.
    TPlainScreen()
    {
        setWindowTitle(QStringLiteral("Plain"));
        auto* layout = new QVBoxLayout(this);
        Content = new QFrame(this);
        layout->addWidget(Content);
    }
    QFrame* Content;
};

namespace {

// SetUp and TearDown can also be called in the middle of a test to get a fresh form. The owned
// list is then filled anew, but loads and saves go on counting.
class Workspace : public MonitoringFixture {
public:
    void SetUp() override
    {
        MonitoringFixture::SetUp();
        form = std::make_unique<TExtraPagesForm>(*data);
        pnp = new TPnPForm(QStringLiteral("PnP"));
        stream = new TStreamIOForm(QStringLiteral("Streams"));
        vars = new TSysVarsForm(QStringLiteral("Vars"));
        tasks = new TTasksForm(QStringLiteral("Tasks"));
        timers = new TTimersForm(QStringLiteral("Timers"));
        owned = {pnp, stream, vars, tasks, timers};
        form->FormCreate({pnp, stream, vars, tasks, timers});
        // The first hook creates history windows 1 and 2 only when the layout is loaded, so before
        // that the form knows just the five windows given to FormCreate. The second hook only
        // counts the saves.
        form->SetPoolHooks([this] {
            ++loads;
            for (int id : {1, 2}) {
                auto* h = new TLoadHistoryForm(QStringLiteral("History %1").arg(id), id);
                owned << h;
                form->AddScreenForm(h);
            }
        }, [this] { ++saves; });
        // The page as the main window shows it.
        form->Page->setParent(nullptr);
        // The sides are in the ratio 3 to 1, and the expected sizes in the turning test follow
        // from that.
        form->Page->resize(900, 300);
    }
    void TearDown() override
    {
        // The form goes first, while the windows whose content panels it hosts still exist.
        form.reset();
        qDeleteAll(owned);
        MonitoringFixture::TearDown();
    }
    QString Ini(const QString& key) const
    {
        return data->Settings()->ReadString(QStringLiteral("ExtraPagesForm"), key, QStringLiteral("<none>"));
    }
    void WriteLayout(const QStringList& lines)
    {
        for (const QString& l : lines) {
            // Splits at the first equals sign, so a value may itself contain one.
            const qsizetype eq = l.indexOf(QLatin1Char('='));
            data->Settings()->WriteString(QStringLiteral("ExtraPagesForm"), l.left(eq), l.mid(eq + 1));
        }
    }
    QStringList Section() const { return data->Settings()->ReadSectionValues(QStringLiteral("ExtraPagesForm")); }
    // Lists a stripe's screens in order, with "*" after the autosizing one and "-" for a screen
    // without a window. For example, {"Streams", "PnP*"} means that PnP takes up the spare space.
    QStringList Captions(QWidget* stripe) const
    {
        QStringList out;
        for (QWidget* s : form->ScreensOf(stripe)) {
            QWidget* w = form->HostedWindow(s);
            out << (w ? w->windowTitle() : QStringLiteral("-")) + (form->IsAutosizing(s) ? QStringLiteral("*") : QString());
        }
        return out;
    }
    // Items that do not apply stay in the menu but are hidden, so the tests compare only what a
    // user would see.
    QStringList Visible(QMenu* menu) const
    {
        QStringList out;
        for (QAction* a : menu->actions())
            if (a->isVisible() && !a->isSeparator())
                out << a->text();
        return out;
    }

    std::unique_ptr<TExtraPagesForm> form;
    TScreenStandIn *pnp, *stream, *vars, *tasks, *timers;
    QList<QWidget*> owned;
    int loads = 0, saves = 0;
};

TEST_F(Workspace, DefaultLayoutIsWrittenAndBuilt)
{
    form->Page->show();
    EXPECT_TRUE(form->IsLayoutLoaded());
    EXPECT_EQ(loads, 1);
    // 450 is half of the page's 900 pixel width.
    EXPECT_EQ(Ini("Stripe_0_Size"), "450");
    EXPECT_EQ(Ini("Stripe_1_Screen_2_ID"), "2");
    // Written to the file at once.
    IniFile again(data->Settings()->FileName());
    // A second IniFile on the same file name sees only what has reached the disk, not what the
    // first one holds in memory.
    EXPECT_EQ(again.ReadString(QStringLiteral("ExtraPagesForm"), QStringLiteral("StripeCount"), QString()), "2");

    const QList<QWidget*> stripes = form->Stripes();
    ASSERT_EQ(stripes.size(), 2);
    EXPECT_FALSE(form->IsAutosizing(stripes[0]));
    EXPECT_TRUE(form->IsAutosizing(stripes[1]));
    EXPECT_EQ(form->PanelSize(stripes[0]), 450);
    EXPECT_EQ(Captions(stripes[0]), QStringList({"Streams", "PnP*", "Timers", "Vars"}));
    EXPECT_EQ(Captions(stripes[1]), QStringList({"Tasks*", "History 1", "History 2"}));
    EXPECT_EQ(pnp->Showed(), 1);
    auto* bar = form->ScreensOf(stripes[0])[1]->findChild<QLabel*>(QStringLiteral("CaptionBar"));
    ASSERT_NE(bar, nullptr);
    EXPECT_EQ(bar->height(), 17);
    EXPECT_EQ(bar->text(), "PnP");
    // A second show changes nothing.
    form->Page->hide();
    form->Page->show();
    EXPECT_EQ(loads, 1);
}

TEST_F(Workspace, StoredLayoutRoundTrips)
{
    const QStringList stored = {
        "VerticalStripes=0", "StripeCount=3", "MainStripe=1", "Stripe_0_Size=70", "Stripe_0_ScreenCount=1",
        "Stripe_0_MainScreen=0", "Stripe_0_Screen_0_Class=TTasksForm", "Stripe_1_ScreenCount=2",
        "Stripe_1_MainScreen=1", "Stripe_1_Screen_0_Class=TLoadHistoryForm", "Stripe_1_Screen_0_ID=2",
        "Stripe_1_Screen_0_IsBench=0", "Stripe_1_Screen_0_Size=300", "Stripe_1_Screen_1_Class=TPnPForm",
        "Stripe_1_Screen_1_ID=-1", "Stripe_1_Screen_1_IsBench=0", "Stripe_2_Size=60", "Stripe_2_ScreenCount=0",
    };
    // The autosizing stripe (1) and the main screens have no Size key here, because their size
    // comes from the space that is left. SaveLayout must leave those keys out as well.
    WriteLayout(stored);
    form->PageShow();
    ASSERT_EQ(form->Stripes().size(), 3);
    EXPECT_FALSE(form->IsVerticalStripes());
    EXPECT_EQ(Captions(form->Stripes()[1]), QStringList({"History 2", "PnP*"}));
    EXPECT_TRUE(form->IsAutosizing(form->Stripes()[1]));
    // With the section erased, whatever is compared below was written by SaveLayout and is not
    // left over from the input.
    data->Settings()->EraseSection(QStringLiteral("ExtraPagesForm"));
    form->SaveLayout();
    EXPECT_EQ(saves, 1);
    QStringList expected = stored;
    // Only windows with the members write them; the stand-ins all have them.
    expected.insert(expected.indexOf("Stripe_1_ScreenCount=2"), "Stripe_0_Screen_0_ID=-1");
    expected.insert(expected.indexOf("Stripe_1_ScreenCount=2"), "Stripe_0_Screen_0_IsBench=0");
    QStringList saved = Section();
    // Both lists are sorted, so the order in which keys are written, and the places of the two
    // insertions above, do not matter.
    std::sort(saved.begin(), saved.end());
    std::sort(expected.begin(), expected.end());
    EXPECT_EQ(saved, expected);
}

TEST_F(Workspace, BadCountsAndDoubleEntries)
{
    // firstScreens holds the captions of stripe 0 and is compared only when the row expects a
    // stripe.
    struct Row {
        QStringList layout;
        int stripes;
        QStringList firstScreens;
    };
    const Row rows[] = {
        {{"StripeCount=21"}, 0, {}},
        {{"StripeCount=0"}, 0, {}},
        {{"StripeCount=1", "Stripe_0_ScreenCount=21", "Stripe_0_Screen_0_Class=TPnPForm"}, 1, {}},
        // MainScreen out of range means the last; the same window twice gives one screen.
        {{"StripeCount=1", "Stripe_0_ScreenCount=3", "Stripe_0_MainScreen=7", "Stripe_0_Screen_0_Class=TPnPForm",
          "Stripe_0_Screen_1_Class=TPnPForm", "Stripe_0_Screen_2_Class=TTimersForm"},
         1, {"PnP", "Timers*"}},
        // A main screen that cannot be made leaves its stripe empty.
        {{"StripeCount=1", "Stripe_0_ScreenCount=2", "Stripe_0_Screen_0_Class=TPnPForm",
          "Stripe_0_Screen_1_Class=TNoSuchForm"},
         1, {}},
        {{"StripeCount=1", "Stripe_0_ScreenCount=1", "Stripe_0_Screen_0_Class=TLoadHistoryForm",
          "Stripe_0_Screen_0_ID=3"},
         1, {}},
        {{"StripeCount=1", "Stripe_0_ScreenCount=1", "Stripe_0_Screen_0_Class=TPnPForm", "Stripe_0_Screen_0_IsBench=1"},
         1, {}},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(r.layout.join(' ').toStdString());
        // The layout is loaded once per form, so each row needs a new form and new settings.
        TearDown();
        SetUp();
        WriteLayout(r.layout);
        form->PageShow();
        ASSERT_EQ(form->Stripes().size(), r.stripes);
        if (r.stripes) {
            EXPECT_EQ(Captions(form->Stripes()[0]), r.firstScreens);
        }
    }
    // An empty page offers only the orientation and the first stripe.
    form->BuildWorkspaceMenu(form->ExtraPopup, form->Page);
    TearDown();
    SetUp();
    WriteLayout({"StripeCount=0"});
    form->PageShow();
    form->BuildWorkspaceMenu(form->ExtraPopup, form->Page);
    EXPECT_EQ(Visible(form->ExtraPopup), QStringList({"Vertical stripes", "Horizontal stripes", "Add new stripe"}));
    // NoHandler marks items that only open a submenu, and the number tells them apart: 1 is the
    // "Add new stripe" item here, and 2 is the list of hidden windows in the hiding test.
    QAction* add = form->FindWorkspaceItem(form->ExtraPopup, TExtraPagesForm::NoHandler, 1);
    ASSERT_NE(add, nullptr);
    EXPECT_EQ(Visible(add->menu()), QStringList({"First stripe"}));
    form->FindWorkspaceItem(form->ExtraPopup, TExtraPagesForm::EPAddStripeFirstly, 0)->trigger();
    EXPECT_EQ(form->Stripes().size(), 1);
}

TEST_F(Workspace, TurningScalesByThePageRatio)
{
    WriteLayout({"StripeCount=2", "MainStripe=1", "Stripe_0_Size=150", "Stripe_0_ScreenCount=2",
                 "Stripe_0_MainScreen=1", "Stripe_0_Screen_0_Class=TPnPForm", "Stripe_0_Screen_0_Size=100",
                 "Stripe_0_Screen_1_Class=TTimersForm", "Stripe_1_ScreenCount=0"});
    form->Page->show();
    QWidget* stripe = form->Stripes()[0];
    QWidget* screen = form->ScreensOf(stripe)[0];
    form->SetVertical(false);
    // A stripe's size is measured across the stripes and a screen's along its stripe, so turning
    // the page swaps their axes. With a 900 by 300 page, the stripe becomes 150 * 300 / 900 = 50
    // and the screen 100 * 900 / 300 = 300. Turning back restores both.
    EXPECT_EQ(form->PanelSize(stripe), 50);
    EXPECT_EQ(form->PanelSize(screen), 300);
    auto* screens = stripe->findChild<QSplitter*>();
    EXPECT_EQ(screens->orientation(), Qt::Horizontal);
    form->SetVertical(true);
    EXPECT_EQ(form->PanelSize(stripe), 150);
    EXPECT_EQ(form->PanelSize(screen), 100);
    EXPECT_EQ(screens->orientation(), Qt::Vertical);
    EXPECT_EQ(Captions(stripe), QStringList({"PnP", "Timers*"}));
}

TEST_F(Workspace, HidingTheAutosizingScreenPassesItOn)
{
    form->Page->show();
    QWidget* left = form->Stripes()[0];
    QWidget* autoScreen = form->ScreensOf(left)[1];
    // The menu is built for one clicked widget; its visible and checked items, and the target of
    // their actions, belong to that screen until the next build.
    form->BuildWorkspaceMenu(form->ExtraPopup, autoScreen);
    QAction* main = form->FindWorkspaceItem(form->ExtraPopup, TExtraPagesForm::EPMainScreen, 0);
    EXPECT_TRUE(main->isVisible());
    EXPECT_TRUE(main->isChecked());
    form->FindWorkspaceItem(form->ExtraPopup, TExtraPagesForm::EPHideScreen, 0)->trigger();
    // The next screen, Timers, takes over the autosizing, so the stripe still has one screen to
    // fill the spare space.
    EXPECT_EQ(Captions(left), QStringList({"Streams", "Timers*", "Vars"}));
    EXPECT_EQ(pnp->Showed(), 0);
    // Hiding a screen gives the content panel back to its own window, ready to be hosted again.
    EXPECT_EQ(pnp->Content->parentWidget(), pnp);
    // PnP is offered again, beside the clicked screen.
    QWidget* timersScreen = form->ScreensOf(left)[1];
    form->BuildWorkspaceMenu(form->ExtraPopup, timersScreen);
    QAction* show = form->FindWorkspaceItem(form->ExtraPopup, TExtraPagesForm::NoHandler, 2);
    ASSERT_TRUE(show->isVisible());
    ASSERT_EQ(show->menu()->actions().size(), 1);
    QAction* pnpItem = show->menu()->actions()[0];
    EXPECT_EQ(pnpItem->text(), "PnP");
    QAction* below = form->FindWorkspaceItem(pnpItem->menu(), TExtraPagesForm::EPShowBelow, 0);
    ASSERT_NE(below, nullptr);
    below->trigger();
    // PnP comes back directly after the clicked Timers screen. It does not regain the autosizing,
    // which stays with Timers.
    EXPECT_EQ(Captions(left), QStringList({"Streams", "Timers*", "PnP", "Vars"}));
    EXPECT_EQ(pnp->Showed(), 1);
}

TEST_F(Workspace, DeletingAStripeAsks843)
{
    form->Page->show();
    QWidget* left = form->Stripes()[0];
    // Cancel leaves both stripes in place; the same call succeeds further down once the answer is
    // OK.
    responder.Push(IDCANCEL);
    form->DeleteStripe(left);
    ASSERT_EQ(form->Stripes().size(), 2);
    ASSERT_EQ(responder.boxes.size(), 1);
    EXPECT_EQ(responder.boxes[0].text, "There are one or more screens on deleting stripe. They all will be hidden?");
    EXPECT_EQ(responder.boxes[0].caption, "Attention!");
    EXPECT_EQ(responder.boxes[0].flags, unsigned(MB_OKCANCEL | MB_ICONQUESTION));
    responder.Push(IDOK);
    form->DeleteStripe(left);
    ASSERT_EQ(form->Stripes().size(), 1);
    EXPECT_EQ(stream->Showed(), 0);
    EXPECT_EQ(vars->Content->parentWidget(), vars);
    // An empty stripe goes without a question; the last one leaves an empty page.
    form->CreateStripe(TExtraPagesForm::SideLeft, form->Stripes()[0], -1);
    form->DeleteStripe(form->Stripes()[0]);
    EXPECT_EQ(responder.boxes.size(), 2);
    EXPECT_TRUE(form->IsAutosizing(form->Stripes()[0]));
}

// Under question 843 one of the stripe's screens is hidden, or the stripe
// itself goes: OK then touches neither.
TEST_F(Workspace, WhatGoesUnderQuestion843IsNotTouchedAfterIt)
{
    form->Page->show();
    struct Row {
        const char* name;
        bool stripeGoes;
    };
    for (const Row& row : {Row{"a screen hidden", false}, Row{"the stripe deleted", true}}) {
        SCOPED_TRACE(row.name);
        QWidget* left = nullptr;
        // Takes the first stripe that has screens, since an empty one would be deleted without the
        // question. The second row works on the stripe the first row left behind.
        for (QWidget* stripe : form->Stripes())
            if (!left && !form->ScreensOf(stripe).isEmpty())
                left = stripe;
        ASSERT_NE(left, nullptr);
        const QList<QWidget*> screens = form->ScreensOf(left);
        const qsizetype stripes = form->Stripes().size();
        bool changed = false;
        responder.onBox = [&](const CScriptedResponder::Box&) {
            // The nested DeleteStripe opens a question too, which calls this handler again; the
            // flag lets only the first call act.
            if (std::exchange(changed, true))
                return;
            if (row.stripeGoes) {
                // Answers the nested question. Both queued answers are OK, so it does not matter
                // which box takes which.
                responder.Push(IDOK);
                form->DeleteStripe(left);
            } else {
                form->HideScreen(screens[0]);
            }
        };
        responder.Push(IDOK);
        form->DeleteStripe(left);
        // The handler refers to locals of this loop pass, so it must be gone before they are.
        // Unused answers are dropped for the same reason: the next row starts with an empty queue.
        responder.onBox = nullptr;
        responder.answers.clear();
        // Exactly one stripe fewer in both rows. Where the nested call has already removed the
        // stripe, the outer OK must not remove another.
        EXPECT_EQ(form->Stripes().size(), stripes - 1);
    }
}

TEST_F(Workspace, ShowedAndTheMonitorBits)
{
    form->SetScreensShowed(true);
    EXPECT_TRUE(data->DeviceMonitor.TestFlag(0));
    EXPECT_TRUE(data->DeviceMonitor.TestFlag(1));
    // No layout is loaded yet, so the windows are not told anything, although the monitor bits are
    // already set.
    EXPECT_EQ(pnp->writes, 0);
    form->Page->show();
    form->SetScreensShowed(false);
    EXPECT_FALSE(data->DeviceMonitor.TestFlag(0));
    EXPECT_FALSE(data->DeviceMonitor.TestFlag(1));
    EXPECT_EQ(pnp->Showed(), 0);
    form->SetScreensShowed(true);
    EXPECT_EQ(tasks->Showed(), 1);
}

TEST_F(Workspace, NeverShownKeepsItsSection)
{
    WriteLayout({"StripeCount=5", "Custom=1"});
    form->SaveLayout();
    // StripeCount=5 would be overwritten if saving stored the current, still empty page. Without a
    // loaded layout SaveLayout writes nothing and does not call the save hook.
    EXPECT_EQ(Section(), QStringList({"StripeCount=5", "Custom=1"}));
    EXPECT_EQ(saves, 0);
}

TEST_F(Workspace, HostedMenusCarryTheWorkspaceItems)
{
    form->Page->show();
    // The workspace's items follow the window's own.
    const QList<QAction*> items = pnp->Menu->actions();
    ASSERT_GT(items.size(), 2);
    EXPECT_EQ(items[0]->text(), "Own item");
    QContextMenuEvent event(QContextMenuEvent::Mouse, QPoint(2, 2), pnp->View->mapToGlobal(QPoint(2, 2)));
    // The event goes to the viewport because that child, not the QTextEdit itself, receives mouse
    // and context menu events in Qt's scroll areas.
    QApplication::sendEvent(pnp->View->viewport(), &event);
    EXPECT_EQ(pnp->ownPopups, 1);
    EXPECT_TRUE(pnp->Menu->isVisible());
    pnp->Menu->hide();
    QAction* hide = form->FindWorkspaceItem(pnp->Menu, TExtraPagesForm::EPHideScreen, 0);
    ASSERT_NE(hide, nullptr);
    EXPECT_TRUE(hide->isVisible());
    // A copied item remembers the control its menu was opened on, and triggering it acts on the
    // screen holding that control.
    EXPECT_EQ(TExtraPagesForm::PopupControlOf(hide), pnp->View);
    // Handled by the window: the workspace's items stay as they were.
    hide->setVisible(false);
    // The item was hidden by hand just before. If the workspace still refreshed its items, the
    // item would become visible again.
    pnp->handleOwn = true;
    QApplication::sendEvent(pnp->View->viewport(), &event);
    EXPECT_EQ(pnp->ownPopups, 2);
    EXPECT_FALSE(hide->isVisible());
    // The copied item acts on the control's screen.
    pnp->handleOwn = false;
    QApplication::sendEvent(pnp->View->viewport(), &event);
    pnp->Menu->hide();
    hide->trigger();
    EXPECT_EQ(pnp->Showed(), 0);
}

TEST_F(Workspace, PlainWindowsAndShowScreenOf)
{
    TPlainScreen plain;
    QWidget nothing;
    form->AddScreenForm(&nothing);
    form->AddScreenForm(&plain);
    // Five windows from the fixture plus the plain one. The bare QWidget has no content panel and
    // is refused, and the history windows arrive only when the page is shown.
    EXPECT_EQ(form->Screens().size(), 6);
    form->Page->show();
    QWidget* tasksScreen = form->ScreensOf(form->Stripes()[1])[0];
    // The second argument may be any control inside a hosted window: the text view leads to the
    // Tasks screen, and the new screen is placed right after it.
    form->ShowScreenOf(&plain, tasks->View);
    EXPECT_EQ(Captions(form->Stripes()[1]), QStringList({"Tasks*", "Plain", "History 1", "History 2"}));
    // Already shown: nothing.
    form->ShowScreenOf(&plain, tasksScreen);
    EXPECT_EQ(form->ScreensOf(form->Stripes()[1]).size(), 4);
    form->SaveLayout();
    EXPECT_EQ(Ini("Stripe_1_Screen_1_Class"), "TPlainScreen");
    // The ID and IsBench keys are written only for windows that have those properties.
    EXPECT_EQ(Ini("Stripe_1_Screen_1_ID"), "<none>");
    EXPECT_EQ(Ini("Stripe_1_Screen_1_IsBench"), "<none>");
    form->HideScreen(form->ScreensOf(form->Stripes()[1])[1]);
    EXPECT_EQ(plain.Content->parentWidget(), &plain);
}

} // namespace

#include "workspace_test.moc"
