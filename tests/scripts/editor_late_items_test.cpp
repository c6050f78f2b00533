// Routes larger than what an open makes of the event-list tree at once: the
// child items of a parent below that wait for its expand or for a caller
// that asks for a node's item, and then behave as if made at the open.

#include "EditorTestSupport.h"

#include "platform/TextCodec.h"
#include "scripts/ScriptBaseItem.h"

#include <QKeyEvent>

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
// parent has the items of its first shown children, in order, all of them
// or as many as were made, and shows that it has some waiting.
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
    EXPECT_EQ(TScriptsEditorForm::ChildItemsWaiting(item), size_t(item->childCount()) < children.size());
    ASSERT_LE(size_t(item->childCount()), children.size()) << node->GetName().constData();
    for (size_t i = size_t(item->childCount()); i < children.size(); ++i)
        EXPECT_EQ(TScriptsEditorForm::MadeItemOf(children[i]), nullptr);
    for (int i = 0; i < item->childCount(); ++i) {
        ASSERT_EQ(TScriptsEditorForm::DocumentNode(item->child(i)), children[size_t(i)]);
        ExpectItemsFollowNodes(form, item->child(i), made);
    }
}

// Every level expanded, with the items of long lists made whole as when a
// node in them is asked for.
void ExpandEverything(TScriptsEditorForm& form)
{
    for (bool waiting = true; waiting;) {
        for (int i = 0; i < form.EventlistTree->topLevelItemCount(); ++i)
            form.EventlistTree->expandRecursively(form.EventlistTree->indexFromItem(form.EventlistTree->topLevelItem(i)));
        waiting = false;
        for (QTreeWidgetItemIterator it(form.EventlistTree); *it; ++it)
            if (TScriptsEditorForm::ChildItemsWaiting(*it)) {
                form.MakeChildItems(*it);
                waiting = true;
            }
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

// Scrolls the list's last item made into view until the list is whole or
// no further part comes.
void ScrollToTheEndOf(TScriptsEditorForm& form, QTreeWidgetItem* list)
{
    for (int round = 0; round < 100 && TScriptsEditorForm::ChildItemsWaiting(list); ++round) {
        form.EventlistTree->scrollToItem(list->child(list->childCount() - 1));
        QCoreApplication::processEvents();
    }
}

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
    // A part of a list longer than one.
    listMain->setExpanded(true);
    EXPECT_EQ(listMain->childCount(), TScriptsEditorForm::ItemsPart);
    listMain->setExpanded(false);
    listMain->setExpanded(true);
    EXPECT_EQ(listMain->childCount(), TScriptsEditorForm::ItemsPart);
    ExpectTreeFollowsDocument(*form);
    ExpandEverything(*form);
    EXPECT_EQ(listMain->childCount(), Many + 1);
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
        ExpectTreeFollowsDocument(*form);
        ExpandEverything(*form);
        const int expanded = ExpectTreeFollowsDocument(*form);
        EXPECT_GE(expanded, atOpen);
        waited += expanded - atOpen;
    }
    EXPECT_GT(waited, 0);
}

// The tree's own expand-all key reaches the levels that wait below.
TEST_F(LateItemsTest, AsteriskExpandsEveryLevelBelowAWaitingParent)
{
    QByteArray route = "<eventlist name=main>\r\n";
    for (int i = 0; i < Many; ++i)
        route += "<odd><in/></odd>\r\n";
    route += "</eventlist>\r\n<eventlist name=two>\r\n<event kind=plain></event>\r\n</eventlist>\r\n";
    Open(route);
    ASSERT_TRUE(form->SelectEventNode(listMain));
    form->EventlistTree->setFocus();
    QKeyEvent star(QEvent::KeyPress, Qt::Key_Asterisk, Qt::NoModifier, QStringLiteral("*"));
    QApplication::sendEvent(form->EventlistTree, &star);
    // Of the long list its first part.
    const int part = int(TScriptsEditorForm::ItemsPart);
    ASSERT_EQ(listMain->childCount(), part);
    EXPECT_TRUE(listMain->isExpanded());
    EXPECT_TRUE(listMain->child(0)->isExpanded());
    EXPECT_TRUE(listMain->child(part - 1)->isExpanded());
    EXPECT_EQ(listMain->child(part - 1)->childCount(), 1);
}

// Random expands, item requests, moves, deletes and pastes; after each the
// made items follow the document, and fully expanded they show all of it.
TEST_F(LateItemsTest, RandomEditsKeepTheItemsOnTheDocument)
{
    int moved = 0, deleted = 0, pasted = 0;
    for (const unsigned seed : {1u, 2u, 3u, 4u, 5u}) {
        SCOPED_TRACE(seed);
        std::mt19937 random(seed);
        QByteArray route = "<eventlist name=main>\r\n";
        for (int i = 0; i < Many; ++i)
            route += i % 7 == 0 ? "<odd><in><deep/></in><in/></odd>\r\n" : "<event kind=alarm></event>\r\n";
        route += "<free><x/></free></eventlist>\r\n<eventlist name=two>\r\n<event kind=plain></event>\r\n</eventlist>\r\n";
        form.reset();
        Open(route);
        const auto madeItems = [&] {
            std::vector<QTreeWidgetItem*> out;
            for (QTreeWidgetItemIterator it(form->EventlistTree); *it; ++it)
                out.push_back(*it);
            return out;
        };
        const auto shownNodes = [&] {
            std::vector<CScriptBaseItem*> out, stack{form->Document()};
            while (!stack.empty()) {
                CScriptBaseItem* n = stack.back();
                stack.pop_back();
                for (CScriptBaseItem* c : ShownChildren(n)) {
                    out.push_back(c);
                    stack.push_back(c);
                }
            }
            return out;
        };
        for (int step = 0; step < 60 && !HasFailure(); ++step) {
            const std::vector<QTreeWidgetItem*> items = madeItems();
            ASSERT_FALSE(items.empty());
            QTreeWidgetItem* a = items[random() % items.size()];
            QTreeWidgetItem* b = items[random() % items.size()];
            const int op = int(random() % 6);
            SCOPED_TRACE(testing::Message() << "step " << step << " op " << op);
            switch (op) {
            case 0:
                a->setExpanded(true);
                break;
            case 1: {
                const std::vector<CScriptBaseItem*> nodes = shownNodes();
                CScriptBaseItem* n = nodes[random() % nodes.size()];
                QTreeWidgetItem* item = form->TreeNodeOf(n);
                ASSERT_TRUE(item);
                EXPECT_EQ(TScriptsEditorForm::DocumentNode(item), n);
                form->SelectEventNode(item);
                break;
            }
            case 2: {
                if (!form->SelectEventNode(a))
                    break;
                const int position = form->DropPosition(a, b, int(random() % 21), 21);
                if (position != POS_NONE)
                    moved += form->DropOnTree(a, b, position) ? 1 : 0;
                break;
            }
            case 3:
                if (a->parent() && form->EventlistTreeNodeContextMenu(a) && form->TMDeleteItem->isEnabled()) {
                    responder.Push(IDYES);
                    form->TMDeleteItemClick();
                    ++deleted;
                }
                break;
            case 4: {
                if (!form->EventlistTreeNodeContextMenu(a) || !form->TMCopyNodeItem->isEnabled())
                    break;
                form->TMCopyNodeItemClick();
                QAction* pastes[3] = {form->TMPasteBeforeItem, form->TMPasteAfterItem, form->TMPasteSubItem};
                const int p = int(random() % 3);
                if (form->EventlistTreeNodeContextMenu(b) && pastes[p]->isEnabled())
                    pasted += form->AddTreeNode(p, pastes[p], b) ? 1 : 0;
                form->TMStopCopyItemClick();
                break;
            }
            default:
                a->setExpanded(false);
                break;
            }
            ExpectTreeFollowsDocument(*form);
        }
        ExpandEverything(*form);
        ExpectTreeFollowsDocument(*form);
        for (QTreeWidgetItem* item : madeItems())
            EXPECT_TRUE(item->childCount() == 0 || item->isExpanded());
    }
    EXPECT_GT(moved, 0);
    EXPECT_GT(deleted, 0);
    EXPECT_GT(pasted, 0);
}

// A link rebuilds a node whose children wait; a reload selects again a node
// that was made late.
TEST_F(LateItemsTest, LinkAndReloadOverWaitingLevels)
{
    QByteArray route = "<eventlist name=main>\r\n<event kind=odd>";
    for (int i = 0; i < Many; ++i)
        route += "<odd><in/></odd>";
    route += "</event>\r\n";
    for (int i = 0; i < Many; ++i)
        route += "<q><in/></q>";
    route += "</eventlist>\r\n<eventlist name=two>\r\n<event kind=plain></event>\r\n</eventlist>\r\n";
    Open(route);
    QTreeWidgetItem* event = form->TreeNodeOf(MainNode(0));
    ASSERT_TRUE(event);
    EXPECT_EQ(event->childCount(), 0);
    CScriptBaseItem* free = TScriptsEditorForm::DocumentNode(event);
    free->SetAttribute("kind", "plain");
    ASSERT_TRUE(free->CanLinkToTemplate(nullptr, false));
    ASSERT_TRUE(form->SelectEventNode(event));
    ASSERT_TRUE(form->EventlistTreeNodeContextMenu(event));
    form->LinkToTemplateItemClick();
    ExpectTreeFollowsDocument(*form);
    // A deep late node selected, the route read again: the same node is selected.
    CScriptBaseItem* deep = MainNode(Many - 3)->GetFirstChild();
    QTreeWidgetItem* item = form->TreeNodeOf(deep);
    ASSERT_TRUE(item);
    ASSERT_TRUE(form->SelectEventNode(item));
    const QByteArray path = deep->GetFullName(1);
    ASSERT_TRUE(form->SaveRoute());
    form->BtnReloadClick(nullptr);
    CScriptBaseItem* now = TScriptsEditorForm::DocumentNode(form->EventlistTree->currentItem());
    ASSERT_TRUE(now);
    EXPECT_EQ(now->GetFullName(1), path);
    ExpectTreeFollowsDocument(*form);
}

// A long list expanded shows its first part; the next comes when the end
// of the part scrolls into view, after an edit at that end too, until the
// list is whole, each node once and in order.
TEST_F(LateItemsTest, ALongListIsMadeInPartsAsItsEndComesIntoView)
{
    Open();
    form->resize(1200, 700);
    form->show();
    QCoreApplication::processEvents();
    listMain->setExpanded(true);
    const int part = int(TScriptsEditorForm::ItemsPart);
    ASSERT_EQ(listMain->childCount(), part);
    EXPECT_TRUE(TScriptsEditorForm::ChildItemsWaiting(listMain));
    // Paste after the last item made: the copy is the next child.
    QTreeWidgetItem* last = listMain->child(part - 1);
    ASSERT_TRUE(form->EventlistTreeNodeContextMenu(listTwo->child(0)));
    form->TMCopyNodeItemClick();
    ASSERT_TRUE(form->EventlistTreeNodeContextMenu(last));
    ASSERT_TRUE(form->TMPasteAfterItem->isEnabled());
    QTreeWidgetItem* pasted = form->AddTreeNode(POS_AFTER, form->TMPasteAfterItem, last);
    form->TMStopCopyItemClick();
    ASSERT_TRUE(pasted);
    EXPECT_EQ(listMain->indexOfChild(pasted), part);
    ExpectTreeFollowsDocument(*form);
    ScrollToTheEndOf(*form, listMain);
    EXPECT_FALSE(TScriptsEditorForm::ChildItemsWaiting(listMain));
    EXPECT_EQ(listMain->childCount(), Many + 2);
    ExpectTreeFollowsDocument(*form);
    ASSERT_TRUE(form->SaveRoute());
    EXPECT_EQ(Read(Route("a.evt")).count("<event kind=alarm>"), Many);
}

// A list made in part and then moved: the rest of it still comes as its end
// scrolls into view, so no child is left out of the tree.
TEST_F(LateItemsTest, AListMovedWhileMadeInPartStillShowsItsRest)
{
    Open();
    form->resize(1200, 700);
    form->show();
    QCoreApplication::processEvents();
    listMain->setExpanded(true);
    ASSERT_TRUE(TScriptsEditorForm::ChildItemsWaiting(listMain));
    ASSERT_TRUE(form->DropOnTree(listMain, listTwo, POS_AFTER));
    ASSERT_EQ(form->EventlistTree->indexOfTopLevelItem(listMain), 1);
    listMain->setExpanded(true);
    ScrollToTheEndOf(*form, listMain);
    EXPECT_FALSE(TScriptsEditorForm::ChildItemsWaiting(listMain));
    EXPECT_EQ(listMain->childCount(), Many + 1);
    ExpectTreeFollowsDocument(*form);
}
