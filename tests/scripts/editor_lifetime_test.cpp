// What the editor remembers of its two trees (copy source, menu node, drag
// marks, the clicked resource, the move source) never outlives the nodes.

#include "EditorTestSupport.h"

#include "library/Textsu.h"
#include "scripts/ScriptBaseItem.h"

using namespace kestrin;
using namespace kestrin::test;

// The copy source is a child of the deleted list, so the delete names a different node from the
// remembered one. The editor must find the copy source by walking the whole subtree that goes, not
// by comparing it with the clicked node.
TEST_F(EditorTest, DeletingAnAncestorOfTheCopySourceEndsCopyMode)
{
    MakeProject("<eventlist name=main><event kind=plain></event><event kind=alarm></event></eventlist>"
                "<eventlist name=two></eventlist>");
    OpenProject();
    QTreeWidgetItem* list = FirstWithText(form->EventlistTree, "List main");
    ASSERT_TRUE(list);
    QTreeWidgetItem* event = list->child(0);
    ASSERT_TRUE(event);
    ASSERT_TRUE(form->EventlistTreeNodeContextMenu(event));
    form->TMCopyNodeItemClick();
    ASSERT_EQ(form->CopySource(), event);
    // A drag over the list left its marks on it and on its children.
    form->MarkDropPosition(list->child(1), POS_BEFORE);
    ASSERT_TRUE(form->EventlistTreeNodeContextMenu(list));
    // The answer is queued first, because the delete asks for confirmation while the click handler
    // is still running.
    responder.Push(IDYES);
    form->TMDeleteItemClick();
    EXPECT_EQ(form->CopySource(), nullptr);
    EXPECT_EQ(form->MenuNode(), nullptr);
    EXPECT_EQ(form->DropPositionShown(), POS_NONE);
    // The next menu offers adds again, and a drag starts clean.
    QTreeWidgetItem* other = form->EventlistTree->topLevelItem(0);
    ASSERT_TRUE(other);
    ASSERT_TRUE(form->EventlistTreeNodeContextMenu(other));
    EXPECT_TRUE(form->TMAddAfterItem->isVisible());
    EXPECT_FALSE(form->TMPasteAfterItem->isVisible());
    // Ending a drag clears whatever marks are remembered. Had they still named the deleted rows,
    // this call would touch freed items.
    form->EventlistTreeEndDrag();
}

// A node pasted inside itself would have to contain its own copy, so neither the source nor its
// descendants may take it. The refused paste must also leave copy mode on, since the last step
// pastes from the same source.
TEST_F(EditorTest, PasteIntoTheCopySourcesOwnSubtreeIsRefused)
{
    host.editTemplate = true;
    Make();
    form->AutoinformerPageShow();
    QTreeWidgetItem* root = form->EventlistTree->topLevelItem(0);
    ASSERT_TRUE(root);
    QTreeWidgetItem* child = root->child(0);
    ASSERT_TRUE(child);
    const int children = child->childCount();
    ASSERT_TRUE(form->EventlistTreeNodeContextMenu(root));
    form->TMCopyNodeItemClick();
    ASSERT_EQ(form->CopySource(), root);
    // The two targets are a descendant of the source and the source itself.
    for (QTreeWidgetItem* target : {child, root}) {
        ASSERT_TRUE(form->EventlistTreeNodeContextMenu(target));
        EXPECT_FALSE(form->TMPasteSubItem->isEnabled());
        // Calling AddTreeNode directly gets round the disabled menu item, so the refusal must also
        // hold in the method that does the paste.
        EXPECT_EQ(form->AddTreeNode(POS_INSIDE, form->TMPasteSubItem, target), nullptr);
    }
    EXPECT_EQ(child->childCount(), children);
    EXPECT_EQ(form->CopySource(), root);
    // Beside the source the copy is taken whole.
    const int tops = form->EventlistTree->topLevelItemCount();
    ASSERT_TRUE(form->EventlistTreeNodeContextMenu(root));
    ASSERT_TRUE(form->TMPasteAfterItem->isEnabled());
    form->TMPasteAfterItem->trigger();
    EXPECT_EQ(form->EventlistTree->topLevelItemCount(), tops + 1);
}

TEST_F(EditorTest, FilesTreeForgetsNodesThatGo)
{
    // Each case: a wave clicked (the drag source) or marked for moving
    // inside a folder that is then deleted, moved, or re-read.
    enum Step { DeleteFolder, MoveFolder, RereadFolder };
    struct Case {
        const char* name;
        Step step;
        bool mark;
    } cases[] = {
        {"clicked, folder deleted", DeleteFolder, false},
        {"marked, folder deleted", DeleteFolder, true},
        {"clicked, folder moved", MoveFolder, false},
        {"marked, folder moved", MoveFolder, true},
        {"clicked, folder re-read", RereadFolder, false},
        {"marked, folder re-read", RereadFolder, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The previous case deleted or moved folders on disk, so each one starts from a project
        // written afresh.
        QDir(project).removeRecursively();
        MakeProject();
        Write(project + "/music/ring.wav", "ring");
        Write(project + "/other/bell.wav", "bell");
        OpenProject();
        // Items are looked up by caption at each call, since a move or re-read replaces them. A
        // caption that isn't found gives a null pointer.
        auto node = [this](const QString& text) {
            return form->FilesTree->findItems(text, Qt::MatchExactly | Qt::MatchRecursive).value(0);
        };
        // The re-read folder is the one a move goes into.
        QTreeWidgetItem* wave = node(c.step == RereadFolder ? "bell.wav" : "ring.wav");
        ASSERT_TRUE(wave);
        // Marking fills the move source, while a plain click makes the wave the current resource.
        // These are two separate memories, and either could outlive the item.
        if (c.mark)
            form->FTMMoveItemClick(wave);
        else
            EXPECT_FALSE(form->FilesTreeChanging(wave));
        switch (c.step) {
        case DeleteFolder:
            responder.Push(IDYES);
            form->FTMDeleteItemClick(node("music"));
            break;
        // Both cases make the same move and differ in the remembered wave: ring.wav travels with
        // music, while bell.wav stays in other, whose rows are read again when music arrives.
        case MoveFolder:
        case RereadFolder:
            ASSERT_TRUE(form->MoveFileOrFolder(node("music"), node("other")));
            break;
        }
        // Both memories are checked in each case, whichever of them was filled.
        EXPECT_EQ(form->MoveSource(), nullptr);
        EXPECT_EQ(form->GetCurrentResourceDevicePath(), QString());
        EXPECT_FALSE(form->MayMoveResourceTo(form->ResourcesRoot()));
        // Leaving move mode must also work when its source has already been forgotten.
        form->FTMNoMoveItemClick();
        form.reset();
    }
}

TEST_F(EditorTest, PastePastTheLevelLimitIsRefused)
{
    // Two chains of 600 free levels: one pasted into the deepest node of the
    // other would nest 1,200 levels, more than a route may be read with.
    QByteArray chain;
    // All the opening tags come before all the closing ones, so the elements nest instead of
    // standing side by side.
    for (int i = 0; i < 600; ++i)
        chain += "<x>";
    for (int i = 0; i < 600; ++i)
        chain += "</x>";
    host.freeEnable = true;
    MakeProject("<eventlist name=main>" + chain + "</eventlist><eventlist name=two>" + chain + "</eventlist>");
    OpenProject();
    QTreeWidgetItem* first = form->EventlistTree->topLevelItem(0)->child(0);
    QTreeWidgetItem* deepest = form->EventlistTree->topLevelItem(1)->child(0);
    ASSERT_TRUE(first && deepest);
    // Each element holds at most one child, so following the first child reaches the innermost
    // level.
    while (deepest->childCount() > 0)
        deepest = deepest->child(0);
    ASSERT_TRUE(form->EventlistTreeNodeContextMenu(first));
    form->TMCopyNodeItemClick();
    ASSERT_EQ(form->CopySource(), first);
    ASSERT_TRUE(form->EventlistTreeNodeContextMenu(deepest));
    // Earlier boxes are dropped so that the text looked for below can only come from this paste.
    responder.boxes.clear();
    EXPECT_EQ(form->AddTreeNode(POS_INSIDE, form->TMPasteSubItem, deepest), nullptr);
    EXPECT_EQ(deepest->childCount(), 0);
    // The document is checked beside the tree: a refusal that came too late could leave a node
    // there without an item to show it.
    EXPECT_EQ(form->DocumentNode(deepest)->GetFirstChild(), nullptr);
    EXPECT_TRUE(SomeBox(Texts.Text(671)));
    // Beside the source the copy still fits.
    ASSERT_TRUE(form->EventlistTreeNodeContextMenu(first));
    // After the first element the copy starts at the source's own depth, so the nesting grows no
    // deeper than it already was.
    EXPECT_NE(form->AddTreeNode(POS_AFTER, form->TMPasteAfterItem, first), nullptr);
}

// A view, a proxy or a screen reader may ask a row for its look while it goes;
// an event item answers from its node, which must still be there. Collects
// the captions so asked.
void AskRowsAsTheyGo(QTreeWidget* tree, QStringList& asked)
{
    // The signal comes before the rows leave the model, so their indexes can still be asked. The
    // model is also the connection's context, which ends the connection with it.
    QAbstractItemModel* model = tree->model();
    QObject::connect(model, &QAbstractItemModel::rowsAboutToBeRemoved, model,
                     [&asked, model](const QModelIndex& parent, int first, int last) {
                         // The signal names only the top rows that go, with last included. Their
                         // descendants go too, so the list serves as a stack: each row taken from
                         // its end adds its own children.
                         QModelIndexList going;
                         for (int row = first; row <= last; ++row)
                             going << model->index(row, 0, parent);
                         while (!going.isEmpty()) {
                             const QModelIndex i = going.takeLast();
                             asked << i.data(Qt::DisplayRole).toString();
                             // These answers are thrown away. Asking is enough to make the item
                             // read its node.
                             for (const int role : {int(Qt::FontRole), int(Qt::ForegroundRole), int(Qt::DecorationRole)})
                                 i.data(role);
                             for (int row = 0; row < model->rowCount(i); ++row)
                                 going << model->index(row, 0, i);
                         }
                     });
}

TEST_F(EditorTest, EventItemsThatGoAnswerFromLiveNodes)
{
    MakeProject("<eventlist name=main><event kind=plain><text>Stop one</text></event>"
                "<event kind=alarm></event></eventlist><eventlist name=two></eventlist>");
    OpenProject();
    QTreeWidgetItem* list = FirstWithText(form->EventlistTree, "List main");
    ASSERT_TRUE(list);
    ASSERT_GT(list->childCount(), 0);
    QStringList asked;
    // Connected after the project is open, so only rows removed from here on are collected.
    AskRowsAsTheyGo(form->EventlistTree, asked);
    ASSERT_TRUE(form->EventlistTreeNodeContextMenu(list));
    responder.Push(IDYES);
    form->TMDeleteItemClick();
    EXPECT_EQ(FirstWithText(form->EventlistTree, "List main"), nullptr);
    // The caption belongs to a child of the deleted list, so finding it shows that nodes below the
    // deleted one could still answer.
    EXPECT_TRUE(asked.join('\n').contains(QStringLiteral("event plain"))) << asked.join(", ").toStdString();
}

TEST_F(EditorTest, LinkedFreeNodesChildItemsGoBeforeTheirNodes)
{
    MakeProject("<eventlist name=main><event kind=odd><text>Stop one</text><odd at=1></odd></event></eventlist>");
    OpenProject();
    QTreeWidgetItem* event = FirstWithText(form->EventlistTree, "List")->child(0);
    ASSERT_TRUE(event);
    ASSERT_GT(event->childCount(), 0);
    CScriptBaseItem* free = form->DocumentNode(event);
    ASSERT_TRUE(free);
    // Changing the kind on the document node, with the item already built, makes a node that was
    // opened as free fit a template.
    free->SetAttribute("kind", "plain");
    ASSERT_TRUE(free->CanLinkToTemplate(nullptr, false));
    QStringList asked;
    AskRowsAsTheyGo(form->EventlistTree, asked);
    ASSERT_TRUE(form->EventlistTreeNodeContextMenu(event));
    form->LinkToTemplateItemClick();
    // Linking puts another node behind the same tree item. The old child rows must go while the
    // old node still lives, and new ones are then built for its replacement.
    EXPECT_NE(form->DocumentNode(event), free);
    EXPECT_GT(event->childCount(), 0);
    EXPECT_FALSE(asked.isEmpty());
}
