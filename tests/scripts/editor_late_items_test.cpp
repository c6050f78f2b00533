// Routes larger than what an open makes of the event-list tree at once: the
// child items of a parent below that wait for its expand or for a caller
// that asks for a node's item, and then behave as if made at the open.

#include "EditorTestSupport.h"

#include "platform/TextCodec.h"
#include "scripts/ScriptBaseItem.h"

#include <functional>
#include <random>

using namespace kestrin;
using namespace kestrin::test;

namespace {

// More events than an open makes items for.
constexpr int Many = 12000;

// "List main" with Many alarm events and a free node after them; "List two"
// with a plain event.
QByteArray LargeRoute()
{
    QByteArray route = "<eventlist name=main>\r\n";
    for (int i = 0; i < Many; ++i)
        route += "<event kind=alarm></event>\r\n";
    route += "<odd at=1></odd>\r\n</eventlist>\r\n<eventlist name=two>\r\n"
             "<event kind=plain><text>Stop one</text></event>\r\n</eventlist>\r\n";
    return route;
}

std::vector<CScriptBaseItem*> ShownChildren(CScriptBaseItem* node)
{
    std::vector<CScriptBaseItem*> out;
    for (CScriptBaseItem* c = node->GetFirstChild(); c; c = c->GetNext())
        if (c->IsShowInTree())
            out.push_back(c);
    return out;
}

// Every made item stands for its node with the node's caption, and a
// parent has the items of all its shown children, in order, or of none and
// shows that it has some.
void ExpectItemsFollowNodes(TScriptsEditorForm& form, QTreeWidgetItem* item, int& made)
{
    CScriptBaseItem* node = TScriptsEditorForm::DocumentNode(item);
    ASSERT_TRUE(node);
    ++made;
    ASSERT_EQ(TScriptsEditorForm::MadeItemOf(node), item);
    EXPECT_EQ(item->text(0), fromCp1251(node->GetCaption()));
    const std::vector<CScriptBaseItem*> children = ShownChildren(node);
    if (item->childCount() == 0) {
        EXPECT_EQ(TScriptsEditorForm::HasChildItems(item), !children.empty()) << node->GetName().constData();
        EXPECT_EQ(item->childIndicatorPolicy() == QTreeWidgetItem::ShowIndicator, !children.empty());
        for (CScriptBaseItem* c : children)
            EXPECT_EQ(TScriptsEditorForm::MadeItemOf(c), nullptr);
        return;
    }
    ASSERT_EQ(size_t(item->childCount()), children.size()) << node->GetName().constData();
    for (int i = 0; i < item->childCount(); ++i) {
        ASSERT_EQ(TScriptsEditorForm::DocumentNode(item->child(i)), children[size_t(i)]);
        ExpectItemsFollowNodes(form, item->child(i), made);
    }
}

int ExpectTreeFollowsDocument(TScriptsEditorForm& form)
{
    const std::vector<CScriptBaseItem*> top = ShownChildren(form.Document());
    EXPECT_EQ(size_t(form.EventlistTree->topLevelItemCount()), top.size());
    int made = 0;
    for (int i = 0; i < form.EventlistTree->topLevelItemCount() && size_t(i) < top.size(); ++i) {
        EXPECT_EQ(TScriptsEditorForm::DocumentNode(form.EventlistTree->topLevelItem(i)), top[size_t(i)]);
        ExpectItemsFollowNodes(form, form.EventlistTree->topLevelItem(i), made);
    }
    return made;
}

} // namespace

class LateItemsTest : public EditorTest {
public:
    void Open(const QByteArray& route = LargeRoute())
    {
        host.freeEnable = true;
        MakeProject(route);
        OpenProject();
        listMain = FirstWithText(form->EventlistTree, "List main");
        listTwo = FirstWithText(form->EventlistTree, "List two");
        ASSERT_TRUE(listMain && listTwo);
        ASSERT_EQ(listMain->childCount(), 0);
        ASSERT_TRUE(TScriptsEditorForm::HasChildItems(listMain));
        ASSERT_EQ(listTwo->childCount(), 1);
    }
    CScriptBaseItem* MainNode(int index) const
    {
        return ShownChildren(TScriptsEditorForm::DocumentNode(listMain))[size_t(index)];
    }
    QTreeWidgetItem* listMain = nullptr;
    QTreeWidgetItem* listTwo = nullptr;
};

TEST_F(LateItemsTest, ANodesItemIsMadeWhenAskedForAndFoundAgain)
{
    Open();
    ExpectTreeFollowsDocument(*form);
    CScriptBaseItem* node = MainNode(Many - 5);
    QTreeWidgetItem* item = form->TreeNodeOf(node);
    ASSERT_TRUE(item);
    EXPECT_EQ(TScriptsEditorForm::DocumentNode(item), node);
    EXPECT_EQ(listMain->indexOfChild(item), Many - 5);
    EXPECT_EQ(form->TreeNodeOf(node), item);
    EXPECT_EQ(listMain->childCount(), Many + 1);
    ExpectTreeFollowsDocument(*form);
    // Selected and found by its caption as any item.
    ASSERT_TRUE(form->SelectEventNode(item));
    EXPECT_EQ(form->EventlistTree->currentItem(), item);
    EXPECT_EQ(EventItem(QStringLiteral("odd")), listMain->child(Many));
}

TEST_F(LateItemsTest, ExpandMakesTheChildItemsOnce)
{
    Open();
    ASSERT_TRUE(form->EventlistTreeNodeContextMenu(listMain));
    EXPECT_TRUE(form->TMExpandAllItem->isEnabled());
    EXPECT_TRUE(form->TMCollapsAllItem->isEnabled());
    listMain->setExpanded(true);
    EXPECT_EQ(listMain->childCount(), Many + 1);
    listMain->setExpanded(false);
    listMain->setExpanded(true);
    EXPECT_EQ(listMain->childCount(), Many + 1);
    form->EventlistTree->expandRecursively(form->EventlistTree->indexFromItem(listMain));
    ExpectTreeFollowsDocument(*form);
}

TEST_F(LateItemsTest, NonstandardEntrySelectsALateNode)
{
    Open();
    emit form->ListOfFreeMenu->aboutToShow();
    ASSERT_EQ(form->ListOfFreeMenu->actions().size(), 1);
    form->ListOfFreeMenu->actions()[0]->trigger();
    QTreeWidgetItem* current = form->EventlistTree->currentItem();
    ASSERT_TRUE(current);
    EXPECT_EQ(TScriptsEditorForm::DocumentNode(current), MainNode(Many));
    EXPECT_TRUE(listMain->isExpanded());
}

TEST_F(LateItemsTest, DeletingALateItemLetsGoOfWhatPointsAtIt)
{
    Open();
    QTreeWidgetItem* odd = form->TreeNodeOf(MainNode(Many));
    ASSERT_TRUE(odd);
    ASSERT_TRUE(form->EventlistTreeNodeContextMenu(odd));
    form->TMCopyNodeItemClick();
    ASSERT_EQ(form->CopySource(), odd);
    ASSERT_TRUE(form->SelectEventNode(odd));
    ASSERT_TRUE(form->EventlistTreeNodeContextMenu(odd));
    responder.Push(IDYES);
    form->TMDeleteItemClick();
    EXPECT_EQ(form->CopySource(), nullptr);
    EXPECT_EQ(form->MenuNode(), nullptr);
    EXPECT_EQ(listMain->childCount(), Many);
    ExpectTreeFollowsDocument(*form);
    // The whole list with its items goes too.
    ASSERT_TRUE(form->EventlistTreeNodeContextMenu(listMain));
    responder.Push(IDYES);
    form->TMDeleteItemClick();
    EXPECT_EQ(form->EventlistTree->topLevelItemCount(), 1);
    ExpectTreeFollowsDocument(*form);
}

TEST_F(LateItemsTest, MovesAndAddsIntoAWaitingParentLandOnce)
{
    Open();
    QTreeWidgetItem* plain = listTwo->child(0);
    ASSERT_TRUE(form->SelectEventNode(plain));
    ASSERT_TRUE(form->DropOnTree(plain, listMain, POS_INSIDE));
    EXPECT_EQ(plain->parent(), listMain);
    EXPECT_EQ(form->EventlistTree->currentItem(), plain);
    EXPECT_EQ(form->TreeNodeOf(TScriptsEditorForm::DocumentNode(plain)), plain);
    ExpectTreeFollowsDocument(*form);

    // The same for a node added inside a list whose items wait.
    form->CloseRoute();
    Open();
    ASSERT_TRUE(form->EventlistTreeNodeContextMenu(listMain));
    QMenu* adds = form->TMAddSubItem->menu();
    ASSERT_TRUE(adds && !adds->actions().isEmpty());
    QTreeWidgetItem* added = form->AddTreeNode(POS_INSIDE, adds->actions()[0], listMain);
    ASSERT_TRUE(added);
    EXPECT_EQ(added->parent(), listMain);
    EXPECT_EQ(form->EventlistTree->currentItem(), added);
    EXPECT_EQ(form->TreeNodeOf(TScriptsEditorForm::DocumentNode(added)), added);
    ExpectTreeFollowsDocument(*form);
}

TEST_F(LateItemsTest, GeneratedRoutesShowEveryNodeOnceExpanded)
{
    // Free nodes nested a few levels, some parents with more children than
    // an open makes, so that levels wait at different depths.
    host.freeEnable = true;
    std::mt19937 random(43);
    int waited = 0;
    for (int round = 0; round < 6; ++round) {
        SCOPED_TRACE(round);
        QByteArray route = "<eventlist name=main>";
        std::function<void(int)> fill = [&](int depth) {
            const bool wide = depth > 0 && route.size() < 200000 && random() % 3 == 0;
            const int count = wide ? 3000 + int(random() % 9000) : 1 + int(random() % 5);
            for (int i = 0; i < count; ++i) {
                const QByteArray name = QByteArray("n") + char('a' + random() % 26);
                route += '<' + name + '>';
                if (depth < 3 && (!wide || i % 2000 == 0))
                    fill(depth + 1);
                route += "</" + name + '>';
            }
        };
        fill(0);
        route += "</eventlist><eventlist name=two></eventlist>";
        MakeProject(route);
        form.reset();
        OpenProject();
        const int atOpen = ExpectTreeFollowsDocument(*form);
        for (int i = 0; i < form->EventlistTree->topLevelItemCount(); ++i)
            form->EventlistTree->expandRecursively(form->EventlistTree->indexFromItem(form->EventlistTree->topLevelItem(i)));
        const int expanded = ExpectTreeFollowsDocument(*form);
        EXPECT_GE(expanded, atOpen);
        waited += expanded - atOpen;
    }
    EXPECT_GT(waited, 0);
}
