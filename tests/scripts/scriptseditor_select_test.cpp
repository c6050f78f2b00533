/*
 * Checks what selecting a node in the event tree sets off: the placeholder's menu of nodes to add,
 * the check and save of edits pending on the node left, and the showing of the new node's editors.
 * The fixture puts its own popupRunner into the form's panels, which records the menu's entries
 * and triggers the one named in choose. Two classes wrap the panels through SetScriptEditorUi to
 * count or steer the form's calls. The form's panels have to be put back before such a wrapper
 * goes out of scope.
 */
#include "EditorTestSupport.h"

#include "scripts/ScriptBaseItem.h"
#include "scripts/ScriptNodes.h"

#include <QLineEdit>

using namespace kestrin;
using namespace kestrin::test;

// The tail of a list is a select placeholder: selecting it offers the nodes
// that may follow it instead of showing attributes.
class SelectTest : public EditorTest {
public:
    void Open(bool alwaysShow)
    {
        QByteArray stmp = ReadData("AutoInformer_tunes.stmp");
        // Adds the setting beside one the template already has; without it a menu with a single
        // entry is skipped and the entry taken.
        if (alwaysShow)
            stmp.replace("Add_operation_for_select=after", "Add_operation_for_select=after Always_show_add_menu=yes");
        Write(host.folder + "AutoInformer.stmp", stmp);
        MakeProject("<eventlist>\r\n\t<name>main</name>\r\n\t<halt></halt>\r\n\t<tail></tail>\r\n</eventlist>\r\n");
        Write(project + "/wave/bell.wav", "RIFF");
        OpenProject();
        list = FirstWithText(form->EventlistTree, "List");
        tail = FirstWithText(form->EventlistTree, "tail");
        ASSERT_TRUE(list && tail);
        // Takes the place of showing the menu. The runner sits in the panels of the current form,
        // so every Open sets it anew; when no entry matches choose, it ends like a menu closed
        // without a choice.
        form->Panels().popupRunner = [this](QMenu& menu) {
            ++popups;
            offered.clear();
            for (QAction* a : menu.actions())
                offered << a->text() + (a->isEnabled() ? "" : " (off)");
            // A second pass, so that offered is complete before a chosen entry runs and adds
            // nodes.
            for (QAction* a : menu.actions())
                if (a->text() == choose)
                    a->trigger();
        };
    }
    QStringList Children() const
    {
        QStringList out;
        for (int i = 0; i < list->childCount(); ++i)
            out << list->child(i)->text(0);
        return out;
    }
    QTreeWidgetItem* list = nullptr;
    QTreeWidgetItem* tail = nullptr;
    int popups = 0;
    QStringList offered;
    QString choose;
};

TEST_F(SelectTest, SelectingThePlaceholderOffersWhatMayFollowIt)
{
    Open(false);
    QTreeWidgetItem* halt = list->child(0);
    ASSERT_TRUE(form->SelectEventNode(halt));
    // Nothing chosen: the selection stays where it was.
    EXPECT_FALSE(form->SelectEventNode(tail));
    EXPECT_EQ(popups, 1);
    EXPECT_EQ(offered, (QStringList{"Halt", "Station"}));
    EXPECT_EQ(form->EventlistTree->currentItem(), halt);
    EXPECT_EQ(Children(), (QStringList{"halt", "tail"}));
    // A choice adds the node after the placeholder and selects it.
    choose = "Station";
    // Still false although a node was added: tail itself does not become selected, the new node
    // does.
    EXPECT_FALSE(form->SelectEventNode(tail));
    EXPECT_EQ(Children(), (QStringList{"halt", "tail", "Station "}));
    EXPECT_EQ(form->EventlistTree->currentItem(), list->child(2));
    EXPECT_TRUE(form->Document()->IsModified());
}

TEST_F(SelectTest, OneEntryIsTakenAtOnceUnlessTheMenuIsAlwaysShown)
{
    for (bool always : {false, true}) {
        SCOPED_TRACE(always ? "always shown" : "taken at once");
        Open(always);
        QTreeWidgetItem* wave = form->FilesTree->findItems("bell.wav", Qt::MatchExactly | Qt::MatchRecursive).value(0);
        ASSERT_TRUE(wave);
        // The chosen file narrows the menu from Halt and Station to Station alone, which gives the
        // case of a single entry.
        form->FilesTreeChanging(wave);
        // Only the station has an editor for waves.
        ASSERT_TRUE(form->MayDropFileOn(tail));
        choose = always ? "Station" : "";
        form->DropFileOnTree(tail);
        EXPECT_EQ(popups, always ? 1 : 0);
        if (always) {
            EXPECT_EQ(offered, QStringList{"Station"});
        }
        ASSERT_EQ(Children(), (QStringList{"halt", "tail", "Station "}));
        // The new node holds the file, and its editor shows it.
        QTreeWidgetItem* station = list->child(2);
        QByteArray value;
        EXPECT_TRUE(TScriptsEditorForm::DocumentNode(station)->GetAttribute("sound", value));
        EXPECT_EQ(value, form->GetCurrentResourceDevicePath().toLatin1());
        EXPECT_EQ(form->EventlistTree->currentItem(), station);
        ASSERT_TRUE(form->Panels().EditorsPanel());
        auto* edit = form->Panels().EditorsPanel()->findChild<QLineEdit*>("t_sound");
        ASSERT_TRUE(edit);
        EXPECT_EQ(edit->text(), "bell.wav");
        EXPECT_FALSE(form->AttributesChanged());
        // Each pass installs its own template and needs a new form and an empty document. The
        // popup count belongs to the fixture and would otherwise run on.
        form.reset();
        ScriptDocument().Clear(false);
        popups = 0;
    }
}

TEST_F(SelectTest, NothingToAddShowsTheEmptyMenuText)
{
    Open(false);
    auto* placeholder = dynamic_cast<CScriptStdItem*>(TScriptsEditorForm::DocumentNode(tail));
    ASSERT_TRUE(placeholder);
    // A file no editor takes: the placeholder offers nothing to add.
    const QString file = "quavix/wave/pic.bmp";
    // With true the call gives up quietly when nothing can be added; with false it opens a menu
    // that says so.
    EXPECT_FALSE(placeholder->SelectAddPopup(&file, true));
    EXPECT_EQ(popups, 0);
    // The entry with this text is enabled, as it is recorded without the (off) mark, so it can be
    // triggered; doing so must add nothing.
    choose = "Nothing to add";
    EXPECT_FALSE(placeholder->SelectAddPopup(&file, false));
    EXPECT_EQ(popups, 1);
    EXPECT_EQ(offered, QStringList{"Nothing to add"});
    EXPECT_EQ(Children(), (QStringList{"halt", "tail"}));
}

namespace {

// The editor's own panels, with a box each time a node's editors are shown.
class BoxOnShow final : public CScriptEditorUi {
public:
    explicit BoxOnShow(CScriptEditorUi& panels) : m_panels(panels) {}
    void ShowAttributes(CScriptBaseItem* node, QWidget* panel, QWidget* tree) override
    {
        // Each showing leaves one box with the responder, so counting boxes counts showings.
        MessagesSystem.MessageBox(QStringLiteral("shown"), QStringLiteral("editors"), MB_ICONERROR);
        m_panels.ShowAttributes(node, panel, tree);
    }
    void HideAttributes(CScriptBaseItem* node) override { m_panels.HideAttributes(node); }
    bool ChangedAttributes(CScriptBaseItem* node) override { return m_panels.ChangedAttributes(node); }
    bool CheckAttributes(CScriptBaseItem* node, bool quiet) override { return m_panels.CheckAttributes(node, quiet); }
    bool SaveAttributes(CScriptBaseItem* node) override { return m_panels.SaveAttributes(node); }
    void ShowSelectPopup(CScriptStdItem* node, const ScriptMenu& menu, bool actionable) override
    {
        m_panels.ShowSelectPopup(node, menu, actionable);
    }

private:
    CScriptEditorUi& m_panels;
};

} // namespace

TEST_F(SelectTest, SelectingANodeShowsItsEditorsOnce)
{
    Open(false);
    BoxOnShow boxing(form->Panels());
    SetScriptEditorUi(&boxing);
    responder.boxes.clear();
    // The result is kept and asserted only once the panels are back: a failing ASSERT leaves the
    // test at once, and the editor would be left with a wrapper that no longer exists.
    const bool selected = form->SelectEventNode(list->child(0));
    SetScriptEditorUi(&form->Panels());
    ASSERT_TRUE(selected);
    EXPECT_EQ(responder.boxes.size(), 1);
    EXPECT_EQ(form->EventlistTree->currentItem(), list->child(0));
}

namespace {

// The editor's own panels, with a pending edit on one node whose check can be
// refused; records which nodes are checked and saved.
class PendingEdit final : public CScriptEditorUi {
public:
    explicit PendingEdit(CScriptEditorUi& panels) : m_panels(panels) {}
    void ShowAttributes(CScriptBaseItem* node, QWidget* panel, QWidget* tree) override
    {
        m_panels.ShowAttributes(node, panel, tree);
    }
    void HideAttributes(CScriptBaseItem* node) override { m_panels.HideAttributes(node); }
    bool ChangedAttributes(CScriptBaseItem* node) override { return node == edited; }
    bool CheckAttributes(CScriptBaseItem* node, bool) override
    {
        checked << node;
        return accept;
    }
    bool SaveAttributes(CScriptBaseItem* node) override
    {
        saved << node;
        // Once saved, the node counts as unchanged, so asking about it again does not lead to
        // another save.
        if (node == edited)
            edited = nullptr;
        return true;
    }
    void ShowSelectPopup(CScriptStdItem* node, const ScriptMenu& menu, bool actionable) override
    {
        m_panels.ShowSelectPopup(node, menu, actionable);
    }

    CScriptBaseItem* edited = nullptr;
    bool accept = true;
    QList<CScriptBaseItem*> checked;
    QList<CScriptBaseItem*> saved;

private:
    CScriptEditorUi& m_panels;
};

} // namespace

// A click makes the other node current before the tree tells the form; the
// edit pending on the node left must still be checked and saved into it.
TEST_F(SelectTest, ClickingAwayChecksAndSavesTheNodeLeft)
{
    Open(false);
    QTreeWidgetItem* a = list->child(0);
    QTreeWidgetItem* b = list;
    ASSERT_TRUE(form->SelectEventNode(a));
    // The refused pass comes first because it leaves a current, which is where the accepted pass
    // has to start; the other way round the second pass would begin on b.
    for (const bool accept : {false, true}) {
        SCOPED_TRACE(accept ? "check passes" : "check refused");
        PendingEdit pending(form->Panels());
        pending.edited = form->DocumentNode(a);
        pending.accept = accept;
        SetScriptEditorUi(&pending);
        // Changes the current item directly, as a click does, so the form hears of it only
        // afterwards.
        form->EventlistTree->setCurrentItem(b);
        SetScriptEditorUi(&form->Panels());
        // One check in either pass, on the node left. A refusal must stop ahead of the save and
        // put the selection back on a.
        EXPECT_EQ(pending.checked, QList<CScriptBaseItem*>{form->DocumentNode(a)});
        EXPECT_EQ(pending.saved, accept ? QList<CScriptBaseItem*>{form->DocumentNode(a)} : QList<CScriptBaseItem*>{});
        EXPECT_EQ(form->EventlistTree->currentItem(), accept ? b : a);
    }
}

// The route read again while the placeholder's menu is up: the menu was
// about nodes that went, and its choice adds nothing.
TEST_F(SelectTest, AChoiceAfterTheRouteWasReadAgainAddsNothing)
{
    Open(false);
    ASSERT_TRUE(form->SelectEventNode(list->child(0)));
    const auto offer = form->Panels().popupRunner;
    form->Panels().popupRunner = [&](QMenu& menu) {
        // Reads the route while the selection still waits for the menu; the fixture's runner then
        // triggers Station in a menu built for the old nodes.
        ASSERT_TRUE(form->OpenRouteFile(Route("a.evt")));
        offer(menu);
    };
    choose = "Station";
    form->SelectEventNode(tail);
    EXPECT_EQ(popups, 1);
    // The item found by Open belonged to the tree before the reload, so list is looked up again.
    list = FirstWithText(form->EventlistTree, "List");
    ASSERT_TRUE(list);
    EXPECT_EQ(Children(), (QStringList{"halt", "tail"}));
    EXPECT_FALSE(form->Document()->IsModified());
}
