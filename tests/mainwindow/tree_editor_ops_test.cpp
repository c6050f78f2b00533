// Tree-editing mode of the main window on a fixture description: structure
// commands, drop zones, the codes list, reload, save and the close question.
#include "tests/mainwindow/TreeEditingTestSupport.h"

#include "library/quicklz/quicklz.h"

#include <QDir>

using namespace kestrin;
using kestrin::test::TreeEditorTest;

namespace {

TEST_F(TreeEditorTest, AddAndDeleteActOnTheMenusNode)
{
    Start();
    // The name every new node gets; it is looked up in the text table, so the test holds in
    // whatever language is selected.
    const QString fresh = Texts.Text(328);
    OpenMenu(Root());
    // The root has no siblings, so nothing can be added before or after it; only adding below it
    // is offered.
    EXPECT_FALSE(form->Item("AddParameterBeforeItem")->isEnabled());
    EXPECT_FALSE(form->Item("AddParameterAfterItem")->isEnabled());
    form->Item("AddParameterAfterItem")->trigger(); // refused by the set at the root
    EXPECT_EQ(Children(Root()), QStringList({"P8", "Group5"}));
    form->Item("AddSubParameterItem")->trigger();
    EXPECT_EQ(Children(Root()), QStringList({"P8", "Group5", fresh}));
    // The new node is selected and its panel loaded.
    EXPECT_EQ(form->ParametersTree->currentItem(), Root()->child(2));
    EXPECT_EQ(form->PropertyPanel->DefaultNameEdit->text(), fresh);

    OpenMenu(Node(7));
    EXPECT_TRUE(form->Item("AddParameterBeforeItem")->isEnabled());
    // The new node takes the place directly above node 7 and pushes P7 and P6 down.
    form->Item("AddParameterBeforeItem")->trigger();
    EXPECT_EQ(Children(Node(5)), QStringList({fresh, "P7", "P6"}));
    // After the last child: the group's last child.
    OpenMenu(Node(6));
    form->Item("AddParameterAfterItem")->trigger();
    EXPECT_EQ(Children(Node(5)), QStringList({fresh, "P7", "P6", fresh}));
    // After a node with a next sibling: between the two.
    OpenMenu(Node(7));
    form->Item("AddParameterAfterItem")->trigger();
    EXPECT_EQ(Children(Node(5)), QStringList({fresh, "P7", fresh, "P6", fresh}));

    // Opened over empty space: every item does nothing.
    OpenMenu(nullptr);
    for (const char* name : {"AddParameterBeforeItem", "AddParameterAfterItem", "AddSubParameterItem", "DeleteParameterItem"})
        form->Item(name)->trigger();
    // Five children in the group and three under the root are the counts from before the menu was
    // opened over empty space.
    EXPECT_EQ(Children(Node(5)).size(), 5);
    EXPECT_EQ(Children(Root()).size(), 3);

    // Deleting the group of the panel's node: no question, the panel follows the selection.
    form->ParametersTree->setCurrentItem(Node(7));
    EXPECT_EQ(form->PropertyPanel->DefaultNameEdit->text(), QStringLiteral("P7"));
    OpenMenu(Node(5));
    form->Item("DeleteParameterItem")->trigger();
    // Node gives null for an ID that is not in the tree. Node 7 is gone too, because deleting a
    // group takes its children with it.
    EXPECT_EQ(Node(5), nullptr);
    EXPECT_EQ(Node(7), nullptr);
    EXPECT_TRUE(boxes.boxes.isEmpty());
    EXPECT_EQ(Children(Root()), QStringList({"P8", fresh}));
    EXPECT_TRUE(ParametersSet->IsTreeChanged());
    // Captions are never edited in place.
    EXPECT_EQ(form->ParametersTree->editTriggers(), QAbstractItemView::NoEditTriggers);
}

TEST_F(TreeEditorTest, UnusedIdsNeedTheNavigatorsNames)
{
    Start();
    form->AddAllUnusedIDsItemClick();
    form->AddAllUnusedCIDsItemClick();
    ASSERT_EQ(boxes.boxes.size(), 2);
    // Without any names from the navigator both commands only show message 154 and add nothing to
    // compare.
    EXPECT_EQ(boxes.boxes[0].text, Texts.Text(154));
    EXPECT_EQ(boxes.boxes[1].text, Texts.Text(154));
    // Entry 0 is the navigator's top group; IDs are matched against the records' IDs.
    ParametersDataBuffer->FindOrAddName(0, 0)->SetName(QStringLiteral("Top"));
    // Node 6 is in the tree, yet ID 6 counts as unused, because records are matched by their ID
    // and not by node number. So 6, 0x20 and 0x21 make the 3 reported by the first command, and
    // 0xC001 is the 1 reported by the second.
    for (uint16_t id : {uint16_t(6), uint16_t(0x20), uint16_t(0x21), uint16_t(0xC001)}) {
        PARAM_NAME_ITEM* e = ParametersDataBuffer->FindOrAddName(id, 0);
        e->SetName(QStringLiteral("N%1").arg(id));
        e->kind = 1;
        e->count = 1;
        e->elementSize = 4;
    }
    boxes.boxes.clear();
    form->AddAllUnusedIDsItemClick();
    form->AddAllUnusedCIDsItemClick();
    ASSERT_EQ(boxes.boxes.size(), 2);
    EXPECT_EQ(boxes.boxes[0].text, Texts.Format(155, 3));
    EXPECT_EQ(boxes.boxes[1].text, Texts.Format(155, 1));
}

// A navigator that names nothing: its names answer holds entry 0 alone, and
// a record it keeps brings the layout of parameter 261. The configuration
// tree is the demo's, one whose root has no name of its own (shown by the
// description's name), or none yet.
TEST_F(TreeEditorTest, UnusedIdsWithoutNamesStillGetCaptions)
{
    // A small configuration tree with one parameter under a named root; the second variant below
    // is the same text without the root's name.
    const QByteArray demoTree =
        "[MAIN]\r\nDescriptionName=Q80 configuration\r\nFileVersion=1\r\nPARAM_DESCRIPTION_VERSION=2\r\n"
        "ParamCodes=sys\r\n[PARAMETER_0]\r\nName=Navigator\r\nGroupID=-1\r\n"
        "[PARAMETER_1]\r\nName=Setting 1\r\nGroupID=0\r\nTag=0\r\nType=2\r\nStyle=1\r\nSize=2\r\n"
        "MaxU=65535\r\nPlace=0\r\nParamIdx=0\r\n";
    QByteArray namelessRoot = demoTree;
    namelessRoot.replace("Name=Navigator\r\n", "");
    for (const QByteArray& description : {demoTree, namelessRoot, QByteArray()}) {
        SCOPED_TRACE(description.isEmpty() ? "no description" : description.constData());
        // The program goes before the data module it uses. The names buffer stays alive between
        // rounds, so it is cleared by hand, and the old description is removed before Start can
        // load it.
        program.reset();
        data.reset();
        ParametersDataBuffer->ClearNames();
        QFile::remove(dir.filePath("Conf_Tree.dscr"));
        // For the empty variant no file is written, so Start finds no description at all.
        if (!description.isEmpty()) {
            QFile f(dir.filePath("Conf_Tree.dscr"));
            ASSERT_TRUE(f.open(QIODevice::WriteOnly));
            f.write(description);
        }
        Start({QStringLiteral("/EditConfTree")});
        const QString rootCaption = Root()->text(0);
        ASSERT_FALSE(rootCaption.isEmpty());
        // The root is selected before the command, and the new node is then expected as its last
        // child.
        form->ParametersTree->setCurrentItem(Root());
        // Entry 0 is created but gets no name, like the answer of a navigator that names nothing.
        ParametersDataBuffer->FindOrAddName(0, 0);
        // ID 261 has a layout but no name, so its caption has to be built from the number: "#261".
        PARAM_NAME_ITEM* e = ParametersDataBuffer->FindOrAddName(261, 0);
        e->kind = 1;
        e->count = 1;
        e->elementSize = 8;
        form->AddAllUnusedIDsItemClick();
        ASSERT_EQ(boxes.boxes.size(), 1);
        EXPECT_EQ(boxes.boxes[0].text, Texts.Format(155, 1));
        // The new node selected and left, as a user looks at it.
        QTreeWidgetItem* added = Root()->child(Root()->childCount() - 1);
        // Leaving a node writes the panel back to it. Selecting, leaving and selecting again would
        // therefore reveal an empty name copied from the panel into the new node or into the root.
        form->ParametersTree->setCurrentItem(added);
        form->ParametersTree->setCurrentItem(Root());
        form->ParametersTree->setCurrentItem(added);
        EXPECT_EQ(Root()->text(0), rootCaption);
        EXPECT_EQ(added->text(0), QStringLiteral("#261"));
        for (int i = 0; i < Root()->childCount(); ++i)
            EXPECT_FALSE(Root()->child(i)->text(0).isEmpty()) << i;
    }
}

TEST_F(TreeEditorTest, DropZonesMarksAndMoves)
{
    Start();
    // The tree has to be on the visible page and expanded, otherwise its rows have no rectangles
    // to aim at.
    form->FuncPages->setCurrentWidget(form->NewParametersPage);
    form->ParametersTree->expandAll();
    // Root: P8, then Group5 with P7 and P6.
    QTreeWidgetItem* group = Node(5);
    // A fixed row height of 16 makes the zone borders below independent of the font and style.
    group->setSizeHint(0, QSize(40, 16));
    // The current node is the one being dragged: P8 here, which makes the group a valid target.
    form->ParametersTree->setCurrentItem(Node(8));
    // Lets the tree lay itself out with the new size hint before the rectangles are read.
    QApplication::processEvents();
    const QRect row = form->ParametersTree->visualItemRect(group);
    ASSERT_EQ(row.height(), 16);
    const int x = row.center().x();
    form->ParametersTreeStartDrag();
    // q = 16 * 2 / 7 = 4.
    struct Zone {
        int dy;
        int position;
    };
    // In a row of 16 pixels, 0 to 3 mean before the group (0), 4 to 12 mean into it (2) and 13 to
    // 15 mean after it (1). The pairs test both sides of each border.
    for (const Zone z : {Zone{0, 0}, Zone{3, 0}, Zone{4, 2}, Zone{12, 2}, Zone{13, 1}, Zone{15, 1}}) {
        SCOPED_TRACE(z.dy);
        EXPECT_TRUE(form->ParametersTreeDragOver(QPoint(x, row.top() + z.dy), false));
        EXPECT_EQ(form->m_nDropPosition, z.position);
        EXPECT_EQ(form->m_pDropTarget, group);
    }
    // Gives the number of the mark a node carries, or -1 when it has none.
    auto mark = [](QTreeWidgetItem* node) {
        const QVariant v = node->data(0, TMainForm::ROLE_STATE_IMAGE);
        return v.isValid() ? v.toInt() : -1;
    };
    // Before the group: the group marked 2, the node above it 3.
    form->ParametersTreeDragOver(QPoint(x, row.top()), false);
    EXPECT_EQ(mark(group), 2);
    EXPECT_EQ(mark(Node(8)), 3);
    // As its child: the group 4, its last child 3.
    form->ParametersTreeDragOver(QPoint(x, row.top() + 8), false);
    EXPECT_EQ(mark(group), 4);
    // P8 carried a mark a moment ago; moving to another zone has to take the old marks away before
    // setting new ones.
    EXPECT_EQ(mark(Node(8)), -1);
    EXPECT_EQ(mark(group->child(group->childCount() - 1)), 3);
    // The root only as a parent.
    const QRect rootRow = form->ParametersTree->visualItemRect(Root());
    // The top pixel of a row would normally mean "before". For the root it still gives 2, since
    // nothing can stand beside it.
    EXPECT_TRUE(form->ParametersTreeDragOver(QPoint(x, rootRow.top()), false));
    EXPECT_EQ(form->m_nDropPosition, 2);
    EXPECT_EQ(mark(Root()), 4);
    EXPECT_EQ(mark(group), 3); // the root's last child
    EXPECT_EQ(mark(group->child(group->childCount() - 1)), -1);
    // Onto itself or a descendant: refused, no marks, no drop.
    const QRect p8Row = form->ParametersTree->visualItemRect(Node(8));
    EXPECT_FALSE(form->ParametersTreeDragOver(QPoint(x, p8Row.center().y()), false));
    // Position 3 means no valid target; the marks of the previous target are gone with it.
    EXPECT_EQ(form->m_nDropPosition, 3);
    EXPECT_EQ(mark(Root()), -1);
    EXPECT_EQ(mark(group), -1);
    // Now the group is dragged, so its own child P6 is a descendant and has to be refused, or the
    // group would end up inside itself.
    form->ParametersTree->setCurrentItem(group);
    const QRect p6Row = form->ParametersTree->visualItemRect(Node(6));
    EXPECT_FALSE(form->ParametersTreeDragOver(QPoint(x, p6Row.center().y()), false));
    // A drop after a refusal must leave the structure as it was.
    form->ParametersTreeDragDrop();
    EXPECT_EQ(Children(Root()), QStringList({"P8", "Group5"}));

    // P6 dropped after P8 leaves the group and stays selected.
    form->ParametersTree->setCurrentItem(Node(6));
    // The bottom pixel of P8's row lies in its "after" zone, so P6 is to land between P8 and the
    // group.
    form->ParametersTreeDragOver(QPoint(x, form->ParametersTree->visualItemRect(Node(8)).bottom()), false);
    EXPECT_EQ(form->m_nDropPosition, 1);
    form->ParametersTreeDragDrop();
    // Ending the drag clears the target and the marks that are checked below.
    form->ParametersTreeEndDrag();
    EXPECT_EQ(Children(Root()), QStringList({"P8", "P6", "Group5"}));
    EXPECT_EQ(Children(Node(5)), QStringList({"P7"}));
    EXPECT_EQ(form->ParametersTree->currentItem(), Node(6));
    EXPECT_EQ(mark(Node(8)), -1);
    EXPECT_EQ(form->m_pDropTarget, nullptr);
    EXPECT_TRUE(ParametersSet->IsTreeChanged());
    // The panel still shows the moved node, and applies to it.
    EXPECT_EQ(form->PropertyPanel->DefaultNameEdit->text(), QStringLiteral("P6"));
    // The move takes the node to another parent but keeps its ID, so the pending text has to reach
    // parameter 6 through the panel.
    form->PropertyPanel->DefaultNameEdit->setText(QStringLiteral("Moved"));
    form->ApplyEditorToNode(nullptr);
    EXPECT_EQ(ParametersSet->GetParameter(6)->Name, QStringLiteral("Moved"));
}

TEST_F(TreeEditorTest, DropMarksAreDrawnOnTheirNodes)
{
    Start();
    form->FuncPages->setCurrentWidget(form->NewParametersPage);
    form->ParametersTree->expandAll();
    // P7 is the node being dragged in this test, and also the row above the first gap tried.
    form->ParametersTree->setCurrentItem(Node(7));
    QApplication::processEvents();
    QTreeWidget* tree = form->ParametersTree;
    // Share of the mark's colour along one pixel line of a node's text.
    auto marked = [&](QTreeWidgetItem* node, bool top) {
        // The row is scrolled into view before its rectangle is read, as the picture shows only
        // the visible part of the tree.
        tree->scrollToItem(node);
        const QImage image = tree->viewport()->grab().toImage();
        const QRect r = form->NodeTextRect(node);
        const int y = top ? r.top() : r.bottom();
        int hits = 0;
        // Counts the pixels that match the mark's colour exactly. The share is 1.0 for an unbroken
        // line and 0.0 for a row edge without a mark.
        for (int x = r.left(); x <= r.right(); ++x)
            hits += image.pixel(x, y) == DropMarkColor().rgb();
        return double(hits) / r.width();
    };
    const int x = tree->visualItemRect(Node(5)).center().x();
    form->ParametersTreeStartDrag();
    // Before P6: P6's gap above and P7's gap below.
    form->ParametersTreeDragOver(QPoint(x, tree->visualItemRect(Node(6)).top()), false);
    ASSERT_EQ(form->m_nDropPosition, TMainForm::DROP_BEFORE);
    // A solid line should cover nearly the whole width; 0.9 leaves room for its ends. The gap
    // between two rows is marked on both, at the bottom of the upper one and at the top of the
    // lower one.
    EXPECT_GT(marked(Node(6), true), 0.9);
    EXPECT_EQ(marked(Node(6), false), 0.0);
    EXPECT_GT(marked(Node(7), false), 0.9);
    EXPECT_EQ(marked(Node(7), true), 0.0);
    EXPECT_EQ(marked(Node(8), true), 0.0);
    // Into P8: a dashed outline, the old marks gone.
    form->ParametersTreeDragOver(tree->visualItemRect(Node(8)).center(), false);
    ASSERT_EQ(form->m_nDropPosition, TMainForm::DROP_CHILD);
    // A dashed outline covers only part of the edge, so the share has to lie between bare and
    // solid.
    for (bool top : {true, false}) {
        EXPECT_GT(marked(Node(8), top), 0.3);
        EXPECT_LT(marked(Node(8), top), 0.9);
    }
    EXPECT_EQ(marked(Node(6), true), 0.0);
    EXPECT_EQ(marked(Node(7), false), 0.0);
    form->ParametersTreeEndDrag();
    for (bool top : {true, false})
        EXPECT_EQ(marked(Node(8), top), 0.0);
}

TEST_F(TreeEditorTest, MenusAndPanelFollowTheLanguage)
{
    Start();
    ASSERT_GE(Texts.GetLanguagesCount(), 2) << "test language file beside the test program";
    // Languages are looked up by name, so the test does not rely on the order in which their files
    // were found.
    const int test = test::LanguageIndex("Test");
    const int english = test::LanguageIndex("English");
    ASSERT_GE(test, 0);
    ASSERT_GE(english, 0);
    EXPECT_EQ(form->Item("AddParameterBeforeItem")->text(), "Add parameter/group before");
    EXPECT_EQ(form->Item("ExpandAllSubItem")->text(), "Expand all subitems");
    // An unsaved deletion and an edit not yet applied survive the switch.
    OpenMenu(Node(7));
    // This change is already in the tree but not on disk, while the name typed below is still only
    // in the panel. A language switch that reloaded the tree would lose the first, and one that
    // refilled the panel would lose the second.
    form->Item("DeleteParameterItem")->trigger();
    form->ParametersTree->setCurrentItem(Node(8));
    EXPECT_EQ(form->PropertyPanel->ParamCodeCombo->itemText(0), "<Not used>");
    form->PropertyPanel->DefaultNameEdit->setText(QStringLiteral("Edited"));
    ASSERT_TRUE(Texts.SelectLanguage(test));
    EXPECT_EQ(form->Item("AddParameterBeforeItem")->text(), "Dobavit pered");
    EXPECT_EQ(form->Item("ExpandAllSubItem")->text(), "Razvernut vse");
    // This item keeps an English caption while the test language is selected, unlike the two
    // above.
    EXPECT_EQ(form->Item("DeleteParameterItem")->text(), "Delete parameter/group");
    EXPECT_EQ(form->PropertyPanel->ParamCodeCombo->itemText(0), "<Ne ispolzuetsya>");
    EXPECT_EQ(form->ParametersTree->currentItem(), Node(8));
    EXPECT_EQ(form->PropertyPanel->DefaultNameEdit->text(), QStringLiteral("Edited"));
    // Node 7 would be back if the switch had read the description again.
    EXPECT_EQ(Node(7), nullptr);
    EXPECT_EQ(Children(Node(5)), QStringList({"P6"}));
    EXPECT_TRUE(ParametersSet->IsTreeChanged());
    // Switching back restores the first captions, so the texts are looked up again each time and
    // not translated from what is shown.
    ASSERT_TRUE(Texts.SelectLanguage(english));
    EXPECT_EQ(form->Item("AddParameterBeforeItem")->text(), "Add parameter/group before");
    EXPECT_EQ(form->PropertyPanel->ParamCodeCombo->itemText(0), "<Not used>");
}

TEST_F(TreeEditorTest, CodesListKeepsOneEmptyLineLast)
{
    Start();
    QListWidget* list = form->ParamCodesList;
    EXPECT_EQ(CodeLines(), QStringList({"CODE_A", "CODE_B", ""}));
    // Typing into the empty line appends a code.
    list->item(2)->setText(QStringLiteral("CODE_C"));
    EXPECT_EQ(ParametersSet->ParamCodes(), QStringList({"CODE_A", "CODE_B", "CODE_C"}));
    EXPECT_EQ(CodeLines(), QStringList({"CODE_A", "CODE_B", "CODE_C", ""}));
    // Emptied: question 157; No restores the old text.
    boxes.Push(IDNO);
    list->item(0)->setText(QString());
    ASSERT_EQ(boxes.boxes.size(), 1);
    EXPECT_EQ(boxes.boxes[0].text, Texts.Text(157));
    EXPECT_EQ(CodeLines(), QStringList({"CODE_A", "CODE_B", "CODE_C", ""}));
    boxes.Push(IDYES);
    list->item(0)->setText(QString());
    // Yes removes the code from the set, and the codes after it move up by one.
    EXPECT_EQ(ParametersSet->ParamCodes(), QStringList({"CODE_B", "CODE_C"}));
    EXPECT_EQ(CodeLines(), QStringList({"CODE_B", "CODE_C", ""}));
    // Dropped on the empty line: the last code place at most.
    list->setCurrentRow(0);
    // Row 2 is the empty line, so the target is limited to row 1, the last code. CODE_B goes from
    // 0 to 1 and CODE_C takes its place.
    form->ParamCodesListDragDrop(2);
    EXPECT_EQ(ParametersSet->ParamCodes(), QStringList({"CODE_C", "CODE_B"}));
    EXPECT_EQ(CodeLines(), QStringList({"CODE_C", "CODE_B", ""}));
    // The empty line itself does not move.
    list->setCurrentRow(2);
    form->ParamCodesListDragDrop(0);
    EXPECT_EQ(CodeLines(), QStringList({"CODE_C", "CODE_B", ""}));
    // A deleted line leaves the set.
    delete list->takeItem(0);
    form->ParamCodesListDeleteItems();
    EXPECT_EQ(ParametersSet->ParamCodes(), QStringList({"CODE_B"}));
    EXPECT_EQ(CodeLines(), QStringList({"CODE_B", ""}));
}

// Each question about the tree being edited, with the tree loaded again
// while it is open (a reload, the navigator's tree coming): Yes acts on
// nothing of the tree that replaced it.
TEST_F(TreeEditorTest, QuestionsAboutTheTreeActOnNothingOnceItIsReplaced)
{
    Start();
    QFile description(ParametersSet->DescriptionFileName(false));
    ASSERT_TRUE(description.open(QIODevice::ReadOnly));
    // The bytes on disk are kept, so that each row can show that its Yes saved nothing.
    const QByteArray onDisk = description.readAll();
    description.close();
    struct Row {
        const char* name;
        // Brings up one question; the loop below supplies the answer and swaps the tree meanwhile.
        std::function<void(TreeEditorTest&)> ask;
    };
    const Row rows[] = {
        {"a code line emptied", [](TreeEditorTest& t) { t.form->ParamCodesList->item(0)->setText(QString()); }},
        {"the window closed after an edit",
         [](TreeEditorTest& t) {
             t.OpenMenu(t.Root());
             t.form->Item("AddSubParameterItem")->trigger();
             EXPECT_FALSE(t.form->FormCloseQuery()) << "the window stays";
         }},
        {"the navigator's tree saved over the local one",
         [](TreeEditorTest& t) {
             QFile local(ParametersSet->DescriptionFileName(false));
             ASSERT_TRUE(local.open(QIODevice::ReadOnly));
             const QByteArray text = local.readAll();
             // QuickLZ may need up to 400 bytes more than its input for the output, so the buffer
             // is made that much larger and then cut to the size the function returns.
             QByteArray packed(text.size() + 400, '\0');
             std::vector<char> scratch(QLZ_SCRATCH_COMPRESS);
             packed.resize(qsizetype(qlz_compress(text.constData(), packed.data(), size_t(text.size()), scratch.data())));
             // The tree is requested first, then the packed file is put where a transfer would
             // have left it and the transfer is reported as done. That loads the navigator's copy
             // without a device.
             t.form->GetParamsTreeItemClick();
             t.data->m_contextFS.data = packed;
             ParametersSet->OnTreeFileDone(PROGRESS_DONE, QString());
             ASSERT_TRUE(ParametersSet->LoadedFromDevice());
             // Saving a fetched tree over the local file asks first, and this is the question
             // under test.
             t.form->SaveTreeBtnClick();
         }},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        boxes.boxes.clear();
        // Runs while the question is open, before its answer is used. Rebuilding here frees the
        // nodes and parameters that the question was about.
        boxes.onBox = [this](const CScriptedResponder::Box&) { form->RebuildTreeView(); };
        boxes.Push(IDYES);
        row.ask(*this);
        // The hook and any unused answers are removed before the checks, so they cannot act on the
        // next row.
        boxes.onBox = nullptr;
        boxes.answers.clear();
        // One question in each row: the replaced tree must not lead to a second one.
        EXPECT_EQ(boxes.boxes.size(), 1);
        EXPECT_EQ(ParametersSet->ParamCodes(), QStringList({"CODE_A", "CODE_B"}));
        EXPECT_EQ(Children(Root()), QStringList({"P8", "Group5"}));
        ASSERT_TRUE(description.open(QIODevice::ReadOnly));
        EXPECT_EQ(description.readAll(), onDisk) << "nothing saved";
        description.close();
        // The next row starts from a freshly loaded tree.
        form->RebuildTreeView();
    }
}

TEST_F(TreeEditorTest, ReloadAsksOnlyAfterChangesAndKeepsTheSelection)
{
    Start();
    form->ParametersTree->setCurrentItem(Node(6));
    form->ReloadTreeBtnClick();
    EXPECT_TRUE(boxes.boxes.isEmpty());
    // A reload without a question still runs as an operation and ends as done.
    EXPECT_EQ(data->GetOperationState(OP_TREE_READ), OP_ACTION_DONE);
    // The selection is compared by parameter ID, because a reload replaces the tree items.
    EXPECT_EQ(form->SelectedParameterId(form->ParametersTree), 6);
    EXPECT_EQ(form->PropertyPanel->DefaultNameEdit->text(), QStringLiteral("P6"));

    // The new size is only in the panel and has not been applied to the parameter, yet the reload
    // has to notice it and ask.
    form->PropertyPanel->ParamSizeEdit->setValue(9);
    boxes.Push(IDNO);
    form->ReloadTreeBtnClick();
    ASSERT_EQ(boxes.boxes.size(), 1);
    EXPECT_EQ(boxes.boxes[0].text, Texts.Text(156));
    // After No the typed value stays in the field.
    EXPECT_EQ(form->PropertyPanel->ParamSizeEdit->value(), 9);
    boxes.Push(IDYES);
    form->ReloadTreeBtnClick();
    EXPECT_EQ(boxes.boxes.size(), 2);
    // Yes throws the edit away, so the field shows the file's value again.
    EXPECT_EQ(form->PropertyPanel->ParamSizeEdit->value(), 0);
    EXPECT_EQ(form->SelectedParameterId(form->ParametersTree), 6);
}

TEST_F(TreeEditorTest, SelectionAppliesThePanelAndSaveWritesIt)
{
    Start();
    form->ParametersTree->setCurrentItem(Node(6));
    form->PropertyPanel->DefaultNameEdit->setText(QStringLiteral("Speed"));
    // Selecting another node is what applies the panel to the one being left; there is no separate
    // apply step.
    form->ParametersTree->setCurrentItem(Node(8));
    EXPECT_EQ(ParametersSet->GetParameter(6)->Name, QStringLiteral("Speed"));
    EXPECT_EQ(Node(6)->text(0), QStringLiteral("Speed"));
    EXPECT_TRUE(ParametersSet->IsTreeChanged());

    // Node 8 stays selected, so neither this name nor the set's name has been applied yet when
    // Save is pressed. Saving has to take both from the fields itself.
    form->PropertyPanel->DefaultNameEdit->setText(QStringLiteral("Eight"));
    form->ParamSetNameEdit->setText(QStringLiteral("Renamed"));
    form->SaveTreeBtnClick();
    EXPECT_EQ(data->GetOperationState(OP_TREE_WRITE), OP_ACTION_DONE);
    // Reads the file back on its own, so the check does not rely on what the set holds in memory.
    MemIniFile onDisk(dir.filePath("Params_Tree.dscr"));
    EXPECT_EQ(onDisk.ReadString("PARAMETER_8", "Name", ""), QStringLiteral("Eight"));
    EXPECT_EQ(onDisk.ReadString("MAIN", "DescriptionName", ""), QStringLiteral("Renamed"));
    EXPECT_EQ(form->ParamSetFileVersion->text(), Texts.Format(166, ParametersSet->FileVersion));
    EXPECT_FALSE(ParametersSet->IsTreeChanged());

    // Nothing written: the operation ends failed.
    form->PropertyPanel->DefaultNameEdit->setText(QStringLiteral("Ate"));
    {
        // Limits the size of files the process may write, which makes the save fail. The block
        // ends the limit before anything else is written.
        test::ScopedFileSizeLimit limit(16);
        ASSERT_TRUE(limit.ok());
        form->SaveTreeBtnClick();
    }
    EXPECT_EQ(data->GetOperationState(OP_TREE_WRITE), OP_ACTION_FAILED);
}

// A save that renumbers the parameters loads the tree again while the panel
// shows a node: nothing may apply the panel to the parameters the load frees.
TEST_F(TreeEditorTest, ARenumberingSaveReloadsWithThePanelOpen)
{
    {
        // The test's own description plus one parameter with a very high ID, written before Start
        // so that it is there at the first load.
        QFile f(dir.filePath("Params_Tree.dscr"));
        ASSERT_TRUE(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
        f.write(QByteArray(test::kDescription) + "[PARAMETER_2000000001]\r\nName=Far\r\nGroupID=0\r\n");
    }
    // Question 325 about renumbering can come up already while loading. It is answered with Cancel
    // then, so the high ID survives until the save, and with OK once this flag is set.
    bool renumber = false;
    boxes.onBox = [&](const CScriptedResponder::Box& box) {
        // The answer is pushed while the box is opening, and only for this question, so no
        // leftover answer reaches another one.
        if (box.text == Texts.Text(325))
            boxes.Push(renumber ? IDOK : IDCANCEL);
    };
    Start();
    ASSERT_NE(Node(2000000001), nullptr);
    form->ParametersTree->setCurrentItem(Node(6));
    ASSERT_EQ(form->PropertyPanel->DefaultNameEdit->text(), QStringLiteral("P6"));
    renumber = true;
    form->SaveTreeBtnClick();
    // The hook refers to a local variable and must not outlive this function.
    boxes.onBox = nullptr;
    EXPECT_EQ(data->GetOperationState(OP_TREE_WRITE), OP_ACTION_DONE);
    EXPECT_EQ(Node(2000000001), nullptr) << "renumbered";
    // The current node is recognized by its caption, because the renumbering may have given it
    // another ID.
    const QTreeWidgetItem* current = form->ParametersTree->currentItem();
    ASSERT_NE(current, nullptr);
    EXPECT_EQ(current->text(0), QStringLiteral("P6"));
    EXPECT_EQ(form->PropertyPanel->DefaultNameEdit->text(), QStringLiteral("P6"));
}

TEST_F(TreeEditorTest, CloseAsksAboutAChangedTree)
{
    Start();
    OpenMenu(Root());
    form->Item("AddSubParameterItem")->trigger();
    // Cancel keeps the window open and saves nothing, so the same question has to come again at
    // the next attempt.
    boxes.Push(IDCANCEL);
    EXPECT_FALSE(form->FormCloseQuery());
    ASSERT_EQ(boxes.boxes.size(), 1);
    EXPECT_EQ(boxes.boxes[0].text, Texts.Text(29));
    boxes.Push(IDYES);
    EXPECT_TRUE(form->FormCloseQuery());
    // Yes has saved the tree, which is why the close right after it asks nothing.
    EXPECT_FALSE(ParametersSet->IsTreeChanged());
    boxes.boxes.clear();
    EXPECT_TRUE(form->FormCloseQuery());
    EXPECT_TRUE(boxes.boxes.isEmpty());
    form->close();
}

// Yes to "Data was changed. Save?" whose save fails keeps the window and
// the edits: the description cannot be written over a folder of its name.
TEST_F(TreeEditorTest, AFailedSaveOnCloseKeepsTheWindowAndTheEdits)
{
    Start();
    form->ParametersTree->setCurrentItem(Node(8));
    form->PropertyPanel->DefaultNameEdit->setText(QStringLiteral("Renamed"));
    // Leaving node 8 applies its new name, so the edit is in the tree and not only in the panel
    // when the save fails.
    form->ParametersTree->setCurrentItem(Node(6));
    ASSERT_TRUE(ParametersSet->IsTreeEdited());
    const QString description = dir.filePath("Params_Tree.dscr");
    ASSERT_TRUE(QFile::remove(description));
    ASSERT_TRUE(QDir().mkdir(description));
    boxes.Push(IDYES);
    EXPECT_FALSE(form->FormCloseQuery());
    // The first message is the question about saving; at least one more has to follow because the
    // save failed.
    ASSERT_GE(boxes.boxes.size(), 2);
    EXPECT_EQ(boxes.boxes[0].text, Texts.Text(29));
    // The tree must still count as edited, otherwise the next close would drop the new name
    // without asking.
    EXPECT_TRUE(ParametersSet->IsTreeEdited());
    EXPECT_EQ(Node(8)->text(0), QStringLiteral("Renamed"));
    // Once it can be written, Yes saves and the close goes on.
    ASSERT_TRUE(QDir().rmdir(description));
    boxes.boxes.clear();
    boxes.Push(IDYES);
    EXPECT_TRUE(form->FormCloseQuery());
    // The file is back and holds the edit made before the failed attempt.
    EXPECT_EQ(MemIniFile(description).ReadString("PARAMETER_8", "Name", ""), QStringLiteral("Renamed"));
    form->close();
}

// Only an edit makes closing or reloading ask: not a description that lacks
// keys a save would add, nor a tree fetched from the navigator (it is still
// there to fetch again).
TEST_F(TreeEditorTest, CloseAndReloadAskOnlyAfterAnEdit)
{
    Start();
    {
        // The description as a person wrote it, without the keys a save adds.
        QFile f(dir.filePath("Params_Tree.dscr"));
        ASSERT_TRUE(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
        f.write(test::kDescription);
    }
    form->ReloadTreeBtnClick();
    // Confirms that the reload really took the rewritten file before the close is tried.
    ASSERT_EQ(Children(Root()), QStringList({"P8", "Group5"}));
    EXPECT_TRUE(form->FormCloseQuery());
    EXPECT_TRUE(boxes.boxes.isEmpty()) << boxes.boxes[0].text.toStdString();

    // Save tree, then Get parameter's tree: the navigator's copy arrives.
    form->SaveTreeBtnClick();
    ASSERT_EQ(data->GetOperationState(OP_TREE_WRITE), OP_ACTION_DONE);
    form->Item("GetParamsTreeItem")->trigger();
    {
        QByteArray device(test::kDescription);
        // A different name for P8 makes the navigator's copy recognizable after loading.
        device.replace("Name=P8", "Name=P8 on device");
        QFile f(dir.filePath("@Params_Tree.dscr"));
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        f.write(device);
    }
    // The copy was written here by hand, so the set has to be told that it exists before the tree
    // is loaded from it.
    ParametersSet->SetDeviceCopyWritten(true);
    ASSERT_TRUE(form->ReloadTreeView(ParametersSet, true, nullptr));
    ASSERT_TRUE(ParametersSet->LoadedFromDevice());
    ASSERT_EQ(Node(8)->text(0), QStringLiteral("P8 on device"));
    // It differs from the local file, yet nobody edited it.
    EXPECT_TRUE(ParametersSet->IsTreeChanged());
    EXPECT_FALSE(ParametersSet->IsTreeEdited());
    EXPECT_TRUE(form->FormCloseQuery());
    EXPECT_TRUE(boxes.boxes.isEmpty()) << boxes.boxes[0].text.toStdString();

    // An edit of the fetched tree asks; Yes writes it over the local file
    // once question 327 agrees.
    form->ParametersTree->setCurrentItem(Node(8));
    form->PropertyPanel->DefaultNameEdit->setText(QStringLiteral("Edited"));
    // Moves off the node so that the new name is applied and the tree becomes edited.
    form->ParametersTree->setCurrentItem(Node(6));
    EXPECT_TRUE(ParametersSet->IsTreeEdited());
    boxes.Push(IDNO);
    form->ReloadTreeBtnClick();
    ASSERT_EQ(boxes.boxes.size(), 1);
    EXPECT_EQ(boxes.boxes[0].text, Texts.Text(156));
    EXPECT_EQ(Node(8)->text(0), QStringLiteral("Edited"));
    // Two answers, because closing asks twice: first whether to save, then whether the navigator's
    // tree may replace the local file.
    boxes.Push(IDYES);
    boxes.Push(IDYES);
    EXPECT_TRUE(form->FormCloseQuery());
    // One question from the refused reload and two from the close.
    ASSERT_EQ(boxes.boxes.size(), 3);
    EXPECT_EQ(boxes.boxes[1].text, Texts.Text(29));
    EXPECT_EQ(boxes.boxes[2].text, Texts.Text(327));
    EXPECT_EQ(MemIniFile(dir.filePath("Params_Tree.dscr")).ReadString("PARAMETER_8", "Name", ""),
              QStringLiteral("Edited"));
    EXPECT_FALSE(ParametersSet->IsTreeChanged());
    EXPECT_FALSE(ParametersSet->IsTreeEdited());
    form->close();
}

} // namespace

namespace {

QString DemoFile(const QString& name)
{
    // The source folder comes from the environment when set; otherwise it is found from this
    // file's own path, two folders up.
    QString root = qEnvironmentVariable("KESTRIN_SOURCE_DIR");
    if (root.isEmpty())
        root = QFileInfo(QString::fromUtf8(__FILE__)).absolutePath() + QStringLiteral("/../..");
    return root + QStringLiteral("/tests/sim/demo/") + name;
}

// Every node of the demo's trees visited, as a user looks around, and the
// root's caption and the set's name left alone: Exit asks nothing.
TEST_F(TreeEditorTest, VisitingEveryNodeIsNoEdit)
{
    // Each row is a tree to visit. A null file name selects the text below instead of a demo file.
    const struct {
        const char* switchName;
        const char* file;
        // The set's name as the file gives it; empty: the demo's own.
        const char* setName;
    } rows[] = {{"/EditParamsTree", "Params_Tree.dscr", ""},
                {"/EditConfTree", "Conf_Tree.dscr", ""},
                // A name the field cannot show as it stands.
                {"/EditParamsTree", "Params_Tree.dscr", "Q80\tparameters"},
                // Every kind of editor the panel has.
                {"/EditParamsTree", nullptr, ""}};
    // One parameter for each editor style tried, with values that a careless round trip through
    // the panel would alter: the largest unsigned 64-bit number, limits of 1e300, the fraction
    // 0.1, language variants of names and lists. Parameter 13 lies under parameter 5, so the walk
    // also meets a nested node.
    const char* const everyKind =
        "[MAIN]\r\nDescriptionName=Kinds\r\nFileVersion=3\r\nPARAM_DESCRIPTION_VERSION=2\r\nParamCodes=a\tb\r\n"
        "[PARAMETER_0]\r\nName=Root\r\nGroupID=-1\r\n"
        "[PARAMETER_1]\r\nName=Float\r\nGroupID=0\r\nType=4\r\nStyle=1\r\nSize=8\r\nMinD=0.1\r\n"
        "MaxD=1234567890.123456\r\nFormat=%.3f\r\nSecondText=m\r\nPlace=2\r\nParamIdx=7\r\n"
        "[PARAMETER_2]\r\nName=Spinner\r\nGroupID=0\r\nType=1\r\nStyle=5\r\nSize=4\r\nMinS=-100\r\n"
        "MaxS=100\r\nIncrement=5\r\nHexPrefix=0x\r\n"
        "[PARAMETER_3]\r\nName=Combo\r\nGroupID=0\r\nType=2\r\nStyle=8\r\nSize=1\r\nMaxU=255\r\n"
        "FreeEditingText=1\r\nValueList=Off\r\nValueList_RU=Vykl\r\n"
        "[PARAMETER_4]\r\nName=Text\r\nName_RU=Tekst\r\nName_EN=Text en\r\nGroupID=0\r\nType=5\r\nStyle=1\r\n"
        "Size=16\r\nReadOnly=1\r\n"
        "[PARAMETER_5]\r\nName=Check\r\nGroupID=0\r\nType=2\r\nStyle=9\r\nSize=1\r\nMaxU=1\r\nValueS=1\r\n"
        "DisableChildren=1\r\nRadioFunc=1\r\n"
        "[PARAMETER_6]\r\nName=Date\r\nGroupID=0\r\nType=2\r\nStyle=2\r\nSize=4\r\nMaxU=4294967295\r\n"
        "EnableClearBtn=1\r\nShowWeekNumbers=1\r\n"
        "[PARAMETER_7]\r\nName=Track\r\nGroupID=0\r\nType=3\r\nStyle=6\r\nSize=2\r\nMaxU=65535\r\n"
        "MinU=16\r\nIncrement=16\r\n"
        "[PARAMETER_8]\r\nName=Data\r\nGroupID=0\r\nType=6\r\nStyle=1\r\nSize=4\r\n"
        "[PARAMETER_9]\r\nName=Phone\r\nGroupID=0\r\nType=5\r\nStyle=14\r\nSize=12\r\n"
        "[PARAMETER_10]\r\nName=Address\r\nGroupID=0\r\nType=2\r\nStyle=13\r\nSize=4\r\nMaxU=4294967295\r\n"
        "[PARAMETER_11]\r\nName=Time\r\nGroupID=0\r\nType=2\r\nStyle=3\r\nSize=4\r\nMaxU=86400\r\n"
        "Format=hh:mm\r\n"
        "[PARAMETER_12]\r\nName=Wide\r\nGroupID=0\r\nType=4\r\nStyle=4\r\nSize=8\r\nMinD=-1e300\r\n"
        "MaxD=1e300\r\nIncrement=1\r\n"
        "[PARAMETER_13]\r\nName=Radio\r\nGroupID=5\r\nType=2\r\nStyle=10\r\nSize=1\r\nMaxU=3\r\nValueS=2\r\n"
        "[PARAMETER_14]\r\nName=Group\r\nGroupID=0\r\nType=2\r\nStyle=11\r\nSize=1\r\nMaxU=3\r\n"
        "ValueList=A\r\nValueList_EN=A en\r\n"
        "[PARAMETER_15]\r\nName=Large\r\nGroupID=0\r\nType=2\r\nStyle=1\r\nSize=8\r\n"
        "MaxU=18446744073709551615\r\nMinU=1\r\n";
    for (const auto& row : rows) {
        SCOPED_TRACE(std::string(row.switchName) + " " + row.setName);
        program.reset();
        data.reset();
        // Started before the file is written, because the set then tells which description file
        // the given switch uses.
        Start({QString::fromLatin1(row.switchName)});
        {
            QByteArray text(everyKind);
            QFile demo(row.file ? DemoFile(QString::fromLatin1(row.file)) : QString());
            if (row.file) {
                ASSERT_TRUE(demo.open(QIODevice::ReadOnly));
                text = demo.readAll();
            }
            if (*row.setName) {
                const qsizetype at = text.indexOf("DescriptionName=");
                ASSERT_GE(at, 0);
                // Replaces the line up to its newline. The carriage return lies inside the
                // replaced part, so it is added again.
                text.replace(at, text.indexOf('\n', at) - at, QByteArray("DescriptionName=") + row.setName + '\r');
            }
            // The block closes the file at its end, so the whole text is on disk before the set
            // reads it below.
            QFile f(ParametersSet->DescriptionFileName(false));
            ASSERT_TRUE(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
            f.write(text);
        }
        ASSERT_TRUE(ParametersSet->UseDescriptionFile(ParametersSet->DescriptionFileName(false)));
        form->ReloadTreeBtnClick();
        // Makes sure that the walk below has nodes to visit.
        ASSERT_GT(Root()->childCount(), 1);
        const QString rootCaption = Root()->text(0);
        QList<QTreeWidgetItem*> nodes{Root()};
        // The list grows while it is walked: each node appends its children, until every level has
        // been visited. An index is used because appending may move the list's storage.
        for (int i = 0; i < nodes.size(); ++i)
            for (int c = 0; c < nodes[i]->childCount(); ++c)
                nodes << nodes[i]->child(c);
        for (QTreeWidgetItem* node : nodes)
            form->ParametersTree->setCurrentItem(node);
        // Going back to the root makes the last node visited be left as well, so its panel is
        // applied like the others.
        form->ParametersTree->setCurrentItem(Root());
        EXPECT_EQ(Root()->text(0), rootCaption);
        // Applying an untouched panel must write back exactly what was there; one rounded or
        // trimmed value would count as an edit.
        EXPECT_FALSE(ParametersSet->IsTreeEdited());
        boxes.boxes.clear();
        EXPECT_TRUE(form->FormCloseQuery());
        EXPECT_TRUE(boxes.boxes.isEmpty()) << boxes.boxes[0].text.toStdString();
    }
}

// A tree whose nodes hold keys the panel cannot show as they stand.
void WriteKeysTree(CNavigatorParameters& set)
{
    // Examples are a Size of 2000, a MaxU of 1000 and limits of -1000 and 1000 on parameters of
    // Size 1, DisableChildren=7, and a ParamIdx of 4 where ParamCodes lists two codes.
    const char* const text =
        "[MAIN]\r\nDescriptionName=Keys\r\nFileVersion=3\r\nPARAM_DESCRIPTION_VERSION=2\r\nParamCodes=a\tb\r\n"
        "[PARAMETER_0]\r\nName=Root\r\nGroupID=-1\r\n"
        "[PARAMETER_1]\r\nName=Long text\r\nGroupID=0\r\nType=5\r\nStyle=1\r\nSize=2000\r\n"
        "[PARAMETER_2]\r\nName=Wide byte\r\nGroupID=0\r\nType=2\r\nStyle=1\r\nSize=1\r\nMaxU=1000\r\n"
        "[PARAMETER_3]\r\nName=Wide signed\r\nGroupID=0\r\nType=1\r\nStyle=1\r\nSize=1\r\nMinS=-1000\r\nMaxS=1000\r\n"
        "[PARAMETER_4]\r\nName=Prefix\r\nGroupID=0\r\nType=3\r\nStyle=1\r\nSize=2\r\nMaxU=65535\r\nHexPrefix=0x:=\r\n"
        "[PARAMETER_5]\r\nName=Lock\r\nGroupID=0\r\nType=2\r\nStyle=9\r\nSize=1\r\nValueS=1\r\nDisableChildren=7\r\n"
        "[PARAMETER_6]\r\nName=Other\r\nGroupID=0\r\n"
        "[PARAMETER_7]\r\nName=Spin\r\nGroupID=0\r\nType=3\r\nStyle=5\r\nSize=2\r\nMaxU=65535\r\nHexPrefix=0x:=\r\n"
        "[PARAMETER_8]\r\nName=Far code\r\nGroupID=0\r\nType=2\r\nStyle=1\r\nSize=1\r\nMaxU=255\r\nPlace=0\r\nParamIdx=4\r\n";
    QFile f(set.DescriptionFileName(false));
    // A failure here leaves only this helper; the calling test goes on and fails at its own
    // checks.
    ASSERT_TRUE(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
    f.write(text);
}

// Keys the panel cannot show as they stand: a visit leaves each one, and
// so does an edit of another field of the same node.
TEST_F(TreeEditorTest, AVisitedNodeKeepsKeysThePanelCannotShow)
{
    Start();
    WriteKeysTree(*ParametersSet);
    ASSERT_TRUE(ParametersSet->UseDescriptionFile(ParametersSet->DescriptionFileName(false)));
    boxes.Push(IDYES); // the code beyond the list is kept
    form->ReloadTreeBtnClick();
    // Saved once before the visit, so that the tree starts level with its file and anything edited
    // afterwards comes from the visit.
    ASSERT_TRUE(ParametersSet->SaveTree());
    boxes.boxes.clear();
    // Each selection applies the panel to the node before it; the move to the root does so for the
    // last one.
    for (uint32_t id = 1; id <= 8; ++id)
        form->ParametersTree->setCurrentItem(Node(id));
    form->ParametersTree->setCurrentItem(Root());
    EXPECT_FALSE(ParametersSet->IsTreeEdited());
    EXPECT_TRUE(form->FormCloseQuery());
    EXPECT_TRUE(boxes.boxes.isEmpty());

    // Each node renamed: its other keys stay as they stand.
    for (uint32_t id = 1; id <= 8; ++id) {
        // Only the name is typed, but leaving the node applies the whole panel, which is when the
        // other keys could be cut to what their fields can show.
        form->ParametersTree->setCurrentItem(Node(id));
        form->PropertyPanel->DefaultNameEdit->setText(QStringLiteral("Renamed %1").arg(id));
    }
    form->ParametersTree->setCurrentItem(Root());
    form->SaveTreeBtnClick();
    MemIniFile onDisk(ParametersSet->DescriptionFileName(false));
    for (uint32_t id = 1; id <= 8; ++id)
        EXPECT_EQ(onDisk.ReadString(QStringLiteral("PARAMETER_%1").arg(id), "Name", ""),
                  QStringLiteral("Renamed %1").arg(id));
    // Compared as text read from the saved file, so a value that was limited or written
    // differently shows up.
    const struct {
        const char* section;
        const char* key;
        const char* value;
    } kept[] = {{"PARAMETER_1", "Size", "2000"},      {"PARAMETER_2", "MaxU", "1000"},
                {"PARAMETER_3", "MinS", "-1000"},     {"PARAMETER_3", "MaxS", "1000"},
                {"PARAMETER_5", "DisableChildren", "7"}, {"PARAMETER_7", "HexPrefix", "0x:="},
                {"PARAMETER_8", "Place", "0"},         {"PARAMETER_8", "ParamIdx", "4"}};
    for (const auto& k : kept)
        EXPECT_EQ(onDisk.ReadString(k.section, k.key, ""), QLatin1String(k.value)) << k.section << " " << k.key;
}

TEST_F(TreeEditorTest, GettingTheNavigatorsTreeAsksLikeReloadAfterAnEdit)
{
    Start();
    // Untouched: no question.
    form->GetParamsTreeItemClick();
    EXPECT_TRUE(boxes.boxes.isEmpty());
    EXPECT_TRUE(ParametersSet->TreeRequestPending());
    // Takes back the request, so that the pending state checked further down comes from the second
    // part alone.
    ParametersSet->WithdrawTreeRequest();

    form->ParametersTree->setCurrentItem(Node(8));
    form->PropertyPanel->DefaultNameEdit->setText(QStringLiteral("Eight"));
    form->ParametersTree->setCurrentItem(Root());
    ASSERT_TRUE(ParametersSet->IsTreeEdited());
    // No comes first: it leaves both the edit and the request state untouched, so the same
    // question can be asked again for Yes.
    for (int answer : {IDNO, IDYES}) {
        SCOPED_TRACE(answer);
        boxes.boxes.clear();
        boxes.Push(answer);
        form->GetParamsTreeItemClick();
        ASSERT_EQ(boxes.boxes.size(), 1);
        EXPECT_EQ(boxes.boxes[0].text, Texts.Text(156));
        EXPECT_EQ(ParametersSet->TreeRequestPending(), answer == IDYES);
        // The edit is still there even after Yes, because the tree is replaced only when the
        // navigator's copy arrives.
        EXPECT_EQ(ParametersSet->GetParameter(8)->Name, QStringLiteral("Eight"));
    }
}

// Edits made after the request, while the navigator has not yet sent its
// tree, are as much the user's as those made before it.
TEST_F(TreeEditorTest, EditsMadeWhileTheNavigatorsTreeIsAwaitedAreNotReplacedUnasked)
{
    Start();
    QFile local(ParametersSet->DescriptionFileName(false));
    ASSERT_TRUE(local.open(QIODevice::ReadOnly));
    const QByteArray description = local.readAll();
    QByteArray packed(description.size() + 400, '\0');
    std::vector<char> scratch(QLZ_SCRATCH_COMPRESS);
    packed.resize(qsizetype(qlz_compress(description.constData(), packed.data(), size_t(description.size()),
                                         scratch.data())));
    form->GetParamsTreeItemClick();
    ASSERT_TRUE(ParametersSet->TreeRequestPending());
    // The request went out from an unedited tree, so nothing was asked then; this edit comes while
    // the answer is awaited.
    form->ParametersTree->setCurrentItem(Node(8));
    form->PropertyPanel->DefaultNameEdit->setText(QStringLiteral("Eight"));
    form->ParametersTree->setCurrentItem(Root());
    boxes.boxes.clear();
    // Queued before the transfer is reported done, since the question opens inside that call.
    boxes.Push(IDNO);
    data->m_contextFS.data = packed;
    ParametersSet->OnTreeFileDone(PROGRESS_DONE, QString());
    ASSERT_EQ(boxes.boxes.size(), 1);
    EXPECT_EQ(boxes.boxes[0].text, Texts.Text(156));
    ASSERT_NE(ParametersSet->GetParameter(8), nullptr);
    // No keeps the edited tree although the navigator's copy has already arrived.
    EXPECT_EQ(ParametersSet->GetParameter(8)->Name, QStringLiteral("Eight"));
}

// The set's name typed and nothing else: the node never changed, so only
// the field holds the new name, and Reload and Exit must still ask.
TEST_F(TreeEditorTest, ATypedSetNameAsksBeforeItIsLost)
{
    Start();
    form->ParametersTree->setCurrentItem(Node(8));
    form->ParamSetNameEdit->setText(QStringLiteral("Renamed set"));
    boxes.Push(IDNO);
    form->ReloadTreeBtnClick();
    ASSERT_EQ(boxes.boxes.size(), 1);
    EXPECT_EQ(boxes.boxes[0].text, Texts.Text(156));
    // Cancel leaves the typed name in its field, so the next attempt to close has to ask again.
    boxes.Push(IDCANCEL);
    EXPECT_FALSE(form->FormCloseQuery());
    boxes.Push(IDYES);
    EXPECT_TRUE(form->FormCloseQuery());
    // One question each for the reload, the cancelled close and the close that saves.
    ASSERT_EQ(boxes.boxes.size(), 3);
    EXPECT_EQ(boxes.boxes[2].text, Texts.Text(29));
    EXPECT_EQ(MemIniFile(dir.filePath("Params_Tree.dscr")).ReadString("MAIN", "DescriptionName", ""),
              QStringLiteral("Renamed set"));
    form->close();
}

// The demo's configuration tree and a navigator that names nothing, worked
// on as a user does: every step keeps the root's caption and gives each
// node one.
TEST_F(TreeEditorTest, UnusedIdsThenRenameUndoSaveReloadKeepCaptions)
{
    Start({QStringLiteral("/EditConfTree")});
    {
        QFile demo(DemoFile(QStringLiteral("Conf_Tree.dscr")));
        ASSERT_TRUE(demo.open(QIODevice::ReadOnly));
        QFile f(ParametersSet->DescriptionFileName(false));
        ASSERT_TRUE(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
        f.write(demo.readAll());
    }
    ASSERT_TRUE(ParametersSet->UseDescriptionFile(ParametersSet->DescriptionFileName(false)));
    form->ReloadTreeBtnClick();
    const QString rootCaption = Root()->text(0);
    ASSERT_EQ(rootCaption, QStringLiteral("Navigator"));
    // Walks the whole tree after a step and checks that no caption is empty and that the root kept
    // its own; the step's name is added to any failure.
    auto expectCaptions = [&](const char* step) {
        SCOPED_TRACE(step);
        EXPECT_EQ(Root()->text(0), rootCaption);
        QList<QTreeWidgetItem*> nodes{Root()};
        for (int i = 0; i < nodes.size(); ++i) {
            EXPECT_FALSE(nodes[i]->text(0).isEmpty()) << i;
            for (int c = 0; c < nodes[i]->childCount(); ++c)
                nodes << nodes[i]->child(c);
        }
    };
    form->ParametersTree->setCurrentItem(Root());
    ParametersDataBuffer->FindOrAddName(0, 0);
    // None of the three gets a name, so their captions have to come from the numbers. ID 300 has
    // three elements where the others have one, and 0xC005 is left for the second command.
    for (const uint16_t id : {uint16_t(261), uint16_t(300), uint16_t(0xC005)}) {
        PARAM_NAME_ITEM* e = ParametersDataBuffer->FindOrAddName(id, 0);
        e->kind = 1;
        e->count = id == 300 ? 3 : 1;
        e->elementSize = 4;
    }
    form->AddAllUnusedIDsItemClick();
    form->AddAllUnusedCIDsItemClick();
    expectCaptions("added");
    // This pointer stays valid only until the tree is loaded again; after the reload the last
    // child is looked up anew.
    QTreeWidgetItem* added = Root()->child(Root()->childCount() - 1);
    form->ParametersTree->setCurrentItem(added);
    expectCaptions("selected");
    form->PropertyPanel->DefaultNameEdit->setFocus();
    form->PropertyPanel->DefaultNameEdit->selectAll();
    // Typed key by key instead of using setText, because setText clears the field's undo history
    // and there would be nothing to undo.
    QTest::keyClicks(form->PropertyPanel->DefaultNameEdit, QStringLiteral("Renamed"));
    form->PropertyPanel->DefaultNameEdit->undo();
    form->ParametersTree->setCurrentItem(Root());
    expectCaptions("renamed and undone");
    // The added node is selected during the save, so saving also applies its panel.
    form->ParametersTree->setCurrentItem(added);
    form->SaveTreeBtnClick();
    ASSERT_EQ(data->GetOperationState(OP_TREE_WRITE), OP_ACTION_DONE);
    expectCaptions("saved");
    EXPECT_FALSE(ParametersSet->IsTreeEdited());
    boxes.boxes.clear();
    form->ReloadTreeBtnClick();
    // The save has brought tree and file level again, so the reload has nothing to ask about.
    EXPECT_TRUE(boxes.boxes.isEmpty()) << boxes.boxes[0].text.toStdString();
    expectCaptions("reloaded");
    form->ParametersTree->setCurrentItem(Root());
    form->ParametersTree->setCurrentItem(Root()->child(Root()->childCount() - 1));
    expectCaptions("visited after the reload");
    EXPECT_TRUE(form->FormCloseQuery());
    EXPECT_TRUE(boxes.boxes.isEmpty()) << boxes.boxes[0].text.toStdString();
}

} // namespace
