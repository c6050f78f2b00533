/*
 * Checks drag and drop in the script editor: moving nodes within the event tree, dropping resource
 * files onto nodes, and moving files and folders in the files tree. DropPosition turns a height
 * within a row into a POS_ value and DropOnTree carries the move out, while the drag handlers also
 * keep the marks shown meanwhile. File drops rest on shared state: FilesTreeChanging has to name
 * the dragged file before MayDropFileOn, DropFileOnTree or MayMoveResourceTo is asked. Results are
 * read from the tree and from the document or the disk, since one could change without the other.
 */
#include "EditorTestSupport.h"

#include "library/Textsu.h"
#include "parameters/ui/ValueEditors.h"
#include "scripts/ScriptBaseItem.h"

#include <QLineEdit>
#include <QTableWidget>

using namespace kestrin;
using namespace kestrin::test;

namespace {

// The tree's shape and the document's shape, as "name(children)" lists.
QString TreeShape(QTreeWidgetItem* item)
{
    // The name comes from the document node behind the item, not from its caption, so both shapes
    // can be compared as text; only the nesting is read from the tree.
    QString out = QString::fromLatin1(TScriptsEditorForm::DocumentNode(item)->GetName());
    if (item->childCount() == 0)
        return out;
    QStringList children;
    for (int i = 0; i < item->childCount(); ++i)
        children << TreeShape(item->child(i));
    return out + u'(' + children.join(u' ') + u')';
}

// Follows the sibling chain and leaves out nodes not meant for the tree, which TreeShape could not
// find and which would make equal structures differ. A node with no shown child gives its bare
// name, so route_free starts as eventlist(event unknown(inner) event).
QString DocumentShape(CScriptBaseItem* node)
{
    QString out = QString::fromLatin1(node->GetName());
    QStringList children;
    for (CScriptBaseItem* c = node->GetFirstChild(); c; c = c->GetNext())
        if (c->IsShowInTree())
            children << DocumentShape(c);
    return children.isEmpty() ? out : out + u'(' + children.join(u' ') + u')';
}

} // namespace

// Names the tree items of route_free by role. The items belong to the tree, so these pointers hold
// only until the route is opened again or the form goes; after that they have to be looked up
// anew.
class DropTest : public EditorTest {
public:
    // route_free: List main > event plain, unknown > inner, event other.
    void Open()
    {
        MakeProject(ReadData("route_free.txt"));
        OpenProject();
        list = FirstWithText(form->EventlistTree, "List");
        ASSERT_TRUE(list);
        // The child counts are asserted before the children are taken, because child() gives null
        // for an index out of range and the tests dereference these items.
        ASSERT_EQ(list->childCount(), 3);
        plain = list->child(0);
        unknown = list->child(1);
        other = list->child(2);
        ASSERT_EQ(unknown->childCount(), 1);
        inner = unknown->child(0);
    }
    QTreeWidgetItem* list = nullptr;
    QTreeWidgetItem* plain = nullptr;
    QTreeWidgetItem* unknown = nullptr;
    QTreeWidgetItem* other = nullptr;
    QTreeWidgetItem* inner = nullptr;
};

TEST_F(DropTest, BandsFollowWhatTheTargetTakes)
{
    Open();
    struct Case {
        const char* name;
        QTreeWidgetItem* DropTest::*dragged;
        QTreeWidgetItem* DropTest::*target;
        int rowHeight;
        // The rows sit on both sides of each edge. At height 21 two sevenths are 6 pixels, so 0 to
        // 5 is before, 6 to 14 inside and 15 to 20 after; at height 35 the edges move to 10 and
        // 25. With siblings only, the last pixel of the upper half is 11 for height 21 and 10 for
        // height 20.
        int y;
        int position;
    } cases[] = {
        // A target that takes the node inside: two sevenths above and below.
        {"free over bound, top", &DropTest::inner, &DropTest::plain, 21, 0, POS_BEFORE},
        {"free over bound, top edge", &DropTest::inner, &DropTest::plain, 21, 5, POS_BEFORE},
        {"free over bound, middle top", &DropTest::inner, &DropTest::plain, 21, 6, POS_INSIDE},
        {"free over bound, middle bottom", &DropTest::inner, &DropTest::plain, 21, 14, POS_INSIDE},
        {"free over bound, bottom edge", &DropTest::inner, &DropTest::plain, 21, 15, POS_AFTER},
        {"free over bound, bottom", &DropTest::inner, &DropTest::plain, 21, 20, POS_AFTER},
        {"taller row", &DropTest::inner, &DropTest::plain, 35, 9, POS_BEFORE},
        {"taller row, middle", &DropTest::inner, &DropTest::plain, 35, 10, POS_INSIDE},
        {"taller row, bottom", &DropTest::inner, &DropTest::plain, 35, 25, POS_AFTER},
        // Without inside the row splits just below its middle.
        {"siblings only, top", &DropTest::plain, &DropTest::other, 21, 11, POS_BEFORE},
        {"siblings only, bottom", &DropTest::plain, &DropTest::other, 21, 12, POS_AFTER},
        {"siblings only, even row", &DropTest::plain, &DropTest::other, 20, 10, POS_BEFORE},
        {"siblings only, even row bottom", &DropTest::plain, &DropTest::other, 20, 11, POS_AFTER},
        // Only inside: every band goes inside.
        {"inside only, top", &DropTest::plain, &DropTest::list, 21, 0, POS_INSIDE},
        {"inside only, bottom", &DropTest::plain, &DropTest::list, 21, 20, POS_INSIDE},
        // Never onto itself, into its own subtree or where nothing fits.
        {"itself", &DropTest::unknown, &DropTest::unknown, 21, 10, POS_NONE},
        {"own child", &DropTest::unknown, &DropTest::inner, 21, 10, POS_NONE},
        {"bound into free", &DropTest::plain, &DropTest::inner, 21, 10, POS_NONE},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(form->DropPosition(this->*c.dragged, this->*c.target, c.y, c.rowHeight), c.position);
    }
}

TEST_F(DropTest, EachBandPutsTheNodeWhereItSays)
{
    struct Case {
        int y;
        const char* shape;
    } cases[] = {
        {2, "eventlist(inner event unknown event)"},
        {10, "eventlist(event(inner) unknown event)"},
        {19, "eventlist(event inner unknown event)"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.y);
        Open();
        // The position found is passed straight on, so a case fails when either the band or the
        // move is wrong. At 10 of 21 the answer is POS_INSIDE, and unknown, having lost inner,
        // then shows without brackets.
        const int position = form->DropPosition(inner, plain, c.y, 21);
        ASSERT_TRUE(form->DropOnTree(inner, plain, position));
        // The document and the tree agree, and the moved node is selected.
        EXPECT_EQ(TreeShape(list), c.shape);
        EXPECT_EQ(DocumentShape(TScriptsEditorForm::DocumentNode(list)), c.shape);
        EXPECT_EQ(form->EventlistTree->currentItem(), inner);
        EXPECT_EQ(form->Panels().ShownNode(), TScriptsEditorForm::DocumentNode(inner));
        EXPECT_TRUE(form->Document()->IsModified());
        // Saved and read again, the route keeps the new order.
        ASSERT_TRUE(form->SaveRoute());
        ASSERT_TRUE(form->OpenRouteFile(Route("a.evt")));
        list = FirstWithText(form->EventlistTree, "List");
        ASSERT_TRUE(list);
        EXPECT_EQ(TreeShape(list), c.shape);
        // The form goes before the document is cleared, and both before the next Open, so each
        // pass starts from the route as written. ScriptDocument() is reached without the form and
        // does not go with it.
        form.reset();
        ScriptDocument().Clear(false);
    }
}

TEST_F(DropTest, MovingTheSelectedNodeKeepsItsPendingEdits)
{
    Open();
    ASSERT_TRUE(form->SelectEventNode(inner));
    QTableWidget* grid = form->Panels().Grid();
    ASSERT_TRUE(grid);
    ASSERT_EQ(grid->item(0, 0)->text(), "y");
    // Changes the grid and nothing else; the test never saves it, so the 3 can reach the document
    // only through DropOnTree.
    grid->item(0, 1)->setText("3");
    ASSERT_TRUE(form->DropOnTree(inner, plain, POS_AFTER));
    EXPECT_EQ(form->EventlistTree->currentItem(), inner);
    QByteArray value;
    EXPECT_TRUE(TScriptsEditorForm::DocumentNode(inner)->GetAttribute("y", value));
    EXPECT_EQ(value, "3");
    ASSERT_TRUE(form->Panels().Grid());
    EXPECT_EQ(form->Panels().Grid()->item(0, 1)->text(), "3");
}

TEST_F(DropTest, RefusedPendingEditsRefuseTheDrop)
{
    Open();
    ASSERT_TRUE(form->SelectEventNode(inner));
    // A value with a space is one the check of pending edits refuses, and a drop has to get those
    // edits saved before it moves anything.
    form->Panels().Grid()->item(0, 1)->setText("two words");
    responder.boxes.clear();
    EXPECT_FALSE(form->DropOnTree(inner, plain, POS_AFTER));
    // Compares only the part ahead of the first percent sign, as the rest of the message has a
    // value filled in.
    EXPECT_TRUE(SomeBox(Texts.Text(647).section(u'%', 0, 0)));
    EXPECT_EQ(inner->parent(), unknown);
    EXPECT_EQ(TScriptsEditorForm::DocumentNode(inner)->GetParent(), TScriptsEditorForm::DocumentNode(unknown));
}

TEST_F(EditorTest, FilesGoOnlyOntoNodesWhoseEditorsTakeThem)
{
    MakeProject("<eventlist name=main><event kind=plain></event></eventlist>\r\n<settings volume=4 mode=a pick=0></settings>\r\n");
    Write(project + "/wave/bell.wav", "RIFF");
    Write(project + "/txt/notes.txt", "x");
    OpenProject();
    QTreeWidgetItem* settings = FirstWithText(form->EventlistTree, "settings");
    QTreeWidgetItem* list = FirstWithText(form->EventlistTree, "List");
    ASSERT_TRUE(settings && list);
    auto file = [&](const QString& text) {
        return form->FilesTree->findItems(text, Qt::MatchExactly | Qt::MatchRecursive).value(0);
    };
    // The text file fits no editor of the template; the wave fits the sound edit.
    form->FilesTreeChanging(file("notes.txt"));
    EXPECT_FALSE(form->MayDropFileOn(settings));
    EXPECT_FALSE(form->DropFileOnTree(settings));
    form->FilesTreeChanging(file("bell.wav"));
    const QString device = form->GetCurrentResourceDevicePath();
    ASSERT_TRUE(device.endsWith("/wave/bell.wav")) << device.toStdString();
    EXPECT_FALSE(form->MayDropFileOn(list));
    EXPECT_FALSE(form->MayDropFileOn(list->child(0)));
    EXPECT_TRUE(form->MayDropFileOn(settings));

    // Dropped on the selected node with a pending edit: both are kept.
    ASSERT_TRUE(form->SelectEventNode(settings));
    QWidget* editors = form->Panels().EditorsPanel();
    ASSERT_TRUE(editors);
    auto* volume = editors->findChild<CSpinEdit*>("t_volume");
    auto* sound = editors->findChild<QLineEdit*>("t_sound");
    ASSERT_TRUE(volume && sound);
    // From 4 in the route to 7. The edit stays pending in the spin box until the drop saves it
    // along with the file.
    volume->stepBy(3);
    ASSERT_TRUE(form->AttributesChanged());
    responder.boxes.clear();
    ASSERT_TRUE(form->DropFileOnTree(settings));
    CScriptBaseItem* node = TScriptsEditorForm::DocumentNode(settings);
    QByteArray value;
    EXPECT_TRUE(node->GetAttribute("sound", value));
    EXPECT_EQ(value, device.toLatin1());
    EXPECT_TRUE(node->GetAttribute("volume", value));
    EXPECT_EQ(value, "7");
    // The editors show the new value.
    sound = form->Panels().EditorsPanel()->findChild<QLineEdit*>("t_sound");
    ASSERT_TRUE(sound);
    EXPECT_EQ(sound->text(), "bell.wav");
    EXPECT_FALSE(form->AttributesChanged());
}

TEST_F(EditorTest, FilesTreeDropsGoIntoTheFolderUnderTheMouse)
{
    MakeProject();
    Write(project + "/wave/bell.wav", "RIFF");
    Write(project + "/wave/sub/deep.wav", "RIFF2");
    Write(project + "/txt/notes.txt", "x");
    OpenProject();
    // Looks the item up by caption at each call, since a move changes the tree and a pointer kept
    // across it might no longer be valid.
    auto node = [&](const QString& text) {
        return form->FilesTree->findItems(text, Qt::MatchExactly | Qt::MatchRecursive).value(0);
    };
    // Dragging a file over a file of another folder means that folder.
    form->FilesTreeChanging(node("bell.wav"));
    EXPECT_FALSE(form->MayMoveResourceTo(form->RoutesRoot()));
    EXPECT_FALSE(form->MayMoveResourceTo(form->RoutesRoot()->child(0)));
    ASSERT_TRUE(form->MayMoveResourceTo(node("notes.txt")));
    // The target is a file, and its folder is what counts: bell.wav lands in txt and is gone from
    // wave, so it was moved and not copied.
    ASSERT_TRUE(form->MoveFileOrFolder(node("bell.wav"), node("notes.txt")));
    EXPECT_EQ(Read(project + "/txt/bell.wav"), "RIFF");
    EXPECT_FALSE(QFileInfo::exists(project + "/wave/bell.wav"));
    EXPECT_EQ(Listing(form->ResourcesRoot()),
              (QStringList{"txt/", "txt/bell.wav", "txt/notes.txt", "wave/", "wave/sub/", "wave/sub/deep.wav"}));

    // A folder never goes into itself; onto the Resources root it goes to the top.
    form->FilesTreeChanging(node("sub"));
    EXPECT_FALSE(form->MayMoveResourceTo(node("sub")));
    EXPECT_FALSE(form->MayMoveResourceTo(node("deep.wav")));
    ASSERT_TRUE(form->MayMoveResourceTo(form->ResourcesRoot()));
    ASSERT_TRUE(form->MoveFileOrFolder(node("sub"), form->ResourcesRoot()));
    EXPECT_EQ(Read(project + "/sub/deep.wav"), "RIFF2");
    EXPECT_EQ(Listing(form->ResourcesRoot()),
              (QStringList{"sub/", "sub/deep.wav", "txt/", "txt/bell.wav", "txt/notes.txt", "wave/"}));

    // Onto a file of the same name the question decides; No keeps both.
    Write(project + "/wave/deep.wav", "other");
    form->FillFilesTree(project, nullptr, false);
    // Two files are now called deep.wav, so the source is taken through its folder; a search by
    // caption could give the wrong one.
    form->FilesTreeChanging(node("sub")->child(0));
    // Queued ahead of the move, because the question is asked and answered while MoveFileOrFolder
    // is still running.
    responder.Push(IDNO);
    EXPECT_FALSE(form->MoveFileOrFolder(node("sub")->child(0), node("wave")));
    EXPECT_EQ(Read(project + "/wave/deep.wav"), "other");
    EXPECT_EQ(Read(project + "/sub/deep.wav"), "RIFF2");
}

TEST_F(DropTest, DraggingOverTheTreeMarksWhereTheNodeWouldGo)
{
    Open();
    // Item rectangles mean something only once the tree is laid out, so the page is sized and
    // shown, its events run and the branches opened before visualItemRect is asked.
    form->AutoinformerPage->resize(900, 700);
    form->AutoinformerPage->show();
    QApplication::processEvents();
    form->EventlistTree->expandAll();
    // The drag handlers are given no dragged node; they take the one selected here.
    ASSERT_TRUE(form->SelectEventNode(inner));
    const QRect row = form->EventlistTree->visualItemRect(plain);
    // At 7 pixels or more each outer band has at least two, so the top, middle and bottom used
    // below fall into three different bands.
    ASSERT_GT(row.height(), 6);
    const auto at = [&](int y) { return QPoint(row.left() + 5, row.top() + y); };
    struct Case {
        int y;
        int position;
        // The items expected to carry a state image, with its number: 4 on a node that takes the
        // drop inside, 3 on the node above the gap and 2 on the node below it. After plain the gap
        // lies between plain and unknown, so both are marked.
        QList<std::pair<QTreeWidgetItem* DropTest::*, int>> marks;
    } cases[] = {
        {0, POS_BEFORE, {{&DropTest::plain, 2}}}, // no sibling above
        {row.height() / 2, POS_INSIDE, {{&DropTest::plain, 4}}},
        {row.height() - 1, POS_AFTER, {{&DropTest::plain, 3}, {&DropTest::unknown, 2}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.y);
        EXPECT_EQ(form->EventlistTreeDragOver(form->EventlistTree, at(c.y)), c.position);
        EXPECT_EQ(form->DropPositionShown(), c.position);
        QList<QTreeWidgetItem*> marked;
        for (const auto& [item, image] : c.marks) {
            EXPECT_EQ(TScriptsEditorForm::StateImage(this->*item), image);
            marked << this->*item;
        }
        // The marks of the band before are gone.
        for (QTreeWidgetItemIterator it(form->EventlistTree); *it; ++it)
            if (!marked.contains(*it)) {
                // The whole tree is walked because a mark left by the previous case could sit on
                // an item this case does not name; -1 means no state image.
                EXPECT_EQ(TScriptsEditorForm::StateImage(*it), -1) << (*it)->text(0).toStdString();
            }
    }
    // Inside a node with children the last child is marked below.
    const QRect listRow = form->EventlistTree->visualItemRect(list);
    // The dragged node is now unknown. Its own parent takes it inside as the new last child, so
    // other, the last one at present, is marked as the node above the gap.
    ASSERT_TRUE(form->SelectEventNode(unknown));
    EXPECT_EQ(form->EventlistTreeDragOver(form->EventlistTree, listRow.center()), POS_INSIDE);
    EXPECT_EQ(TScriptsEditorForm::StateImage(list), 4);
    EXPECT_EQ(TScriptsEditorForm::StateImage(other), 3);

    // Nothing but the two trees drags in; leaving clears every mark.
    EXPECT_EQ(form->EventlistTreeDragOver(form->Panels().Grid(), at(0)), POS_NONE);
    EXPECT_EQ(TScriptsEditorForm::StateImage(list), -1);
    form->EventlistTreeDragOver(form->EventlistTree, listRow.center());
    form->EventlistTreeEndDrag();
    EXPECT_EQ(TScriptsEditorForm::StateImage(list), -1);
    EXPECT_EQ(form->DropPositionShown(), POS_NONE);

    // A drop in the bottom band of plain puts the selected node after it.
    ASSERT_TRUE(form->SelectEventNode(inner));
    // The row measured earlier still holds, as the drags so far marked nodes but moved none. No
    // drag over the tree comes since the last one ended, so the drop has to work out the band from
    // the point itself.
    ASSERT_TRUE(form->EventlistTreeDragDrop(form->EventlistTree, at(row.height() - 1)));
    EXPECT_EQ(TreeShape(list), "eventlist(event inner unknown event)");
    EXPECT_EQ(form->DropPositionShown(), POS_NONE);
    for (QTreeWidgetItemIterator it(form->EventlistTree); *it; ++it)
        EXPECT_EQ(TScriptsEditorForm::StateImage(*it), -1);
    // From another widget nothing is dropped.
    EXPECT_FALSE(form->EventlistTreeDragDrop(form->Panels().Grid(), form->EventlistTree->visualItemRect(other).center()));
    EXPECT_EQ(TreeShape(list), "eventlist(event inner unknown event)");
}

TEST_F(EditorTest, FilesARouteCannotNameAreNotDropped)
{
    MakeProject("<eventlist name=main></eventlist>\r\n<settings volume=4 mode=a pick=0></settings>\r\n");
    Write(project + "/wave/a b.wav", "RIFF");
    Write(project + "/wave/bell.wav", "RIFF");
    // A folder whose name ends like a wave file, which must not pass as one by its extension.
    QDir().mkpath(project + "/wave/loud.wav");
    OpenProject();
    QTreeWidgetItem* settings = FirstWithText(form->EventlistTree, "settings");
    ASSERT_TRUE(settings);
    CScriptBaseItem* node = TScriptsEditorForm::DocumentNode(settings);
    auto file = [&](const QString& text) {
        return form->FilesTree->findItems(text, Qt::MatchExactly | Qt::MatchRecursive).value(0);
    };
    for (const char* name : {"a b.wav", "loud.wav"}) {
        SCOPED_TRACE(name);
        QTreeWidgetItem* source = file(name);
        ASSERT_TRUE(source);
        form->FilesTreeChanging(source);
        EXPECT_FALSE(form->MayDropFileOn(settings));
        EXPECT_FALSE(form->DropFileOnTree(settings));
        QByteArray value;
        EXPECT_FALSE(node->GetAttribute("sound", value)) << value.toStdString();
    }
    form->FilesTreeChanging(file("bell.wav"));
    EXPECT_TRUE(form->DropFileOnTree(settings));
    EXPECT_TRUE(form->SaveRoute());
}
