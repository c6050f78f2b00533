#include "EditorTestSupport.h"

#include "library/Textsu.h"
#include "link/Vorelmessagec.h"
#include "parameters/ui/ValueEditors.h"
#include "scripts/ScriptBaseItem.h"
#include "tests/Patience.h"

#include <QCheckBox>
#include <QComboBox>
#include <QLineEdit>
#include <QMenu>
#include <QMimeData>
#include <QPlainTextEdit>
#include <QTableWidget>
#include <QScrollBar>
#include <QTabWidget>
#include <QAbstractTextDocumentLayout>
#include <QTextBlock>
#include <QTextCursor>
#include <QTextDocument>
#include <QTextLayout>
#include <QTest>
#include <QTableWidget>
#include <QToolButton>

#include <functional>

using namespace kestrin;
using namespace kestrin::test;


TEST_F(EditorTest, DroppingMovesNodesAndRefusesFilesWhereNoneFit)
{
    MakeProject();
    Write(project + "/wave/bell.wav", "RIFF");
    OpenProject();
    QTreeWidgetItem* list = FirstWithText(form->EventlistTree, "List");
    ASSERT_TRUE(list);
    ASSERT_GE(list->childCount(), 2);
    QTreeWidgetItem* first = list->child(0);
    QTreeWidgetItem* second = list->child(1);
    // A node is never dropped onto itself or into its own subtree.
    EXPECT_EQ(form->DropPosition(list, first, 10, 21), POS_NONE);
    EXPECT_EQ(form->DropPosition(first, first, 10, 21), POS_NONE);
    // The bottom band of a sibling puts the node after it.
    const int position = form->DropPosition(first, second, 20, 21);
    ASSERT_EQ(position, POS_AFTER);
    ASSERT_TRUE(form->DropOnTree(first, second, position));
    EXPECT_EQ(list->indexOfChild(first), list->indexOfChild(second) + 1);
    CScriptBaseItem* moved = TScriptsEditorForm::DocumentNode(first);
    EXPECT_EQ(moved->GetPrev(), TScriptsEditorForm::DocumentNode(second));
    EXPECT_EQ(form->EventlistTree->currentItem(), first);

    // A wave over a node that takes no file is refused while dragging.
    QTreeWidgetItem* wave = form->FilesTree->findItems("bell.wav", Qt::MatchExactly | Qt::MatchRecursive).value(0);
    ASSERT_TRUE(wave);
    EXPECT_FALSE(form->FilesTreeChanging(wave)); // recorded as the drag source
    EXPECT_FALSE(form->MayDropFileOn(list));
    EXPECT_FALSE(form->DropFileOnTree(list));
    // Within the files tree a folder never goes into itself.
    QTreeWidgetItem* waveFolder = wave->parent();
    EXPECT_FALSE(form->FilesTreeChanging(waveFolder));
    EXPECT_FALSE(form->MayMoveResourceTo(wave));
    EXPECT_TRUE(form->MayMoveResourceTo(form->ResourcesRoot()));
}

TEST_F(EditorTest, ReferenceReports)
{
    // No routes at all: 768.
    QDir().mkpath(project + "/routes");
    Make();
    responder.Push(IDCANCEL); // no route offered
    ASSERT_TRUE(form->FillFilesTree(project, nullptr, false));
    responder.boxes.clear();
    form->CheckReferencesOfProject();
    EXPECT_EQ(responder.boxes.value(0).text, Texts.Text(768));
    EXPECT_TRUE(mainWindow.reports.empty());

    // Two routes, one naming a wave that is missing.
    Write(Route("a.evt"), "<eventlist name=main></eventlist><settings sound=/quavix/wave/none.wav></settings>");
    Write(Route("b.evt"), "<eventlist name=main><event kind=plain></event></eventlist>");
    form->CheckReferencesOfProject();
    ASSERT_EQ(mainWindow.reports.size(), 1u);
    EXPECT_EQ(mainWindow.reports[0].errors, 1);
    EXPECT_EQ(mainWindow.reports[0].files, 1);
    EXPECT_EQ(mainWindow.reports[0].name, project);
    EXPECT_TRUE(mainWindow.reports[0].report.startsWith(Texts.Text(657) + " " + Route("a.evt")));
    // One file: the count of files is -1.
    form->CheckReferencesOfFile(Route("b.evt"));
    ASSERT_EQ(mainWindow.reports.size(), 2u);
    EXPECT_EQ(mainWindow.reports[1].errors, 0);
    EXPECT_EQ(mainWindow.reports[1].files, -1);
}

TEST_F(EditorTest, TemplateEditingMode)
{
    host.editTemplate = true;
    const QString file = host.folder + "AutoInformer.stmp";
    const QByteArray bytes = Read(file);
    QFile f(file);
    ASSERT_TRUE(f.open(QIODevice::ReadWrite));
    f.setFileTime(QDateTime(QDate(2020, 1, 1), QTime(0, 0)), QFileDevice::FileModificationTime);
    f.close();
    const QDateTime before = QFileInfo(file).lastModified();
    Make();
    EXPECT_TRUE(form->FilesTree->isHidden());
    EXPECT_TRUE(form->BtnSaveAs->isHidden());
    EXPECT_TRUE(form->BtnReload->isHidden());
    EXPECT_EQ(form->BtnOpen->menu(), nullptr);
    EXPECT_EQ(form->BtnNew->text(), Texts.Text(676));
    EXPECT_FALSE(form->AutosaveTimer->isActive());
    form->AutoinformerPageShow();
    EXPECT_GT(form->EventlistTree->topLevelItemCount(), 0);
    EXPECT_EQ(mainWindow.captions.value(0), file);
    // Unchanged, it is not written again.
    EXPECT_TRUE(form->SaveRoute());
    EXPECT_EQ(Read(file), bytes);
    EXPECT_EQ(QFileInfo(file).lastModified(), before);
    // Upper case is a name character of the template.
    QTreeWidgetItem* node = form->EventlistTree->topLevelItem(0);
    EXPECT_TRUE(form->EventlistTreeEdited(node, "Town"));
    EXPECT_TRUE(form->SaveRoute());
    EXPECT_TRUE(Read(file).startsWith("<Town "));
    // "Clear" empties the document.
    form->NewItemClick(nullptr);
    EXPECT_EQ(form->EventlistTree->topLevelItemCount(), 0);
}

TEST_F(EditorTest, TextsEventReappliesCaptionsOnceDocked)
{
    MakeProject();
    OpenProject();
    QTabWidget main;
    main.addTab(form->AutoinformerPage, "x");
    CVorelMessage m(69, 0u);
    data->DispatchMessage(&m);
    EXPECT_EQ(form->RoutesRoot()->text(0), Texts.Text(736));
    EXPECT_EQ(form->BtnNew->text(), Texts.Text(675));
    // The route is open again, the template kept.
    EXPECT_EQ(form->CurrentRouteFile(), Route("a.evt"));
    EXPECT_TRUE(FirstWithText(form->EventlistTree, "List"));
}

TEST_F(EditorTest, FreeNodeRowsAndSelectPopup)
{
    MakeProject(ReadData("route_free.txt"));
    OpenProject();
    QTreeWidgetItem* free = nullptr;
    for (QTreeWidgetItemIterator it(form->EventlistTree); *it; ++it)
        if (TScriptsEditorForm::DocumentNode(*it)->IsNameEditable())
            free = *it;
    ASSERT_TRUE(free);
    ASSERT_TRUE(form->SelectEventNode(free));
    QTableWidget* grid = form->Panels().Grid();
    ASSERT_TRUE(grid);
    EXPECT_FALSE(form->Panels().AddRowButton()->isHidden());
    EXPECT_EQ(form->Panels().AddRowButton()->toolTip(), Texts.Text(666));
    EXPECT_EQ(form->Panels().DeleteRowButton()->toolTip(), Texts.Text(667));
    const int rows = grid->rowCount();
    form->Panels().AddAttributeRow();
    EXPECT_EQ(grid->rowCount(), rows + 1);
    // The empty last row is reused.
    form->Panels().AddAttributeRow();
    EXPECT_EQ(grid->rowCount(), rows + 1);
    grid->item(rows, 0)->setText("z");
    grid->item(rows, 1)->setText("9");
    ASSERT_TRUE(form->SaveNodeAttributes());
    QByteArray value;
    EXPECT_TRUE(TScriptsEditorForm::DocumentNode(free)->GetAttribute("z", value));
    EXPECT_EQ(value, "9");
    grid->setCurrentCell(0, 0);
    form->Panels().DeleteAttributeRow();
    EXPECT_EQ(grid->rowCount(), rows);
    // Bound nodes have no row buttons.
    QTreeWidgetItem* bound = FirstWithText(form->EventlistTree, "List");
    ASSERT_TRUE(form->SelectEventNode(bound));
    EXPECT_TRUE(form->Panels().AddRowButton()->isHidden());
}

namespace {

// The hint of the route's list, the pointer resting on it.
QString ListHint(EditorTest& test, const QByteArray& route)
{
    test.MakeProject(route);
    test.OpenProject();
    QTreeWidgetItem* list = FirstWithText(test.form->EventlistTree, "List");
    return list ? test.form->EventlistTreeMouseMove(list) : QString();
}

} // namespace

TEST_F(EditorTest, HintListsAttributesWithoutTemplate)
{
    const QString hint = ListHint(*this, "<eventlist name=main odd=1 strange=two></eventlist>");
    EXPECT_TRUE(hint.startsWith(Texts.Text(707)));
    EXPECT_TRUE(hint.contains("\nodd = 1"));
    EXPECT_TRUE(hint.contains("\nstrange = two"));
    EXPECT_FALSE(hint.contains("name ="));
}

// A long value: its cell shows its start, the node holds it whole, and a
// visit changes no byte. Up to what a line editor holds by default the cell
// editor takes the whole value; a longer one (a megabyte) opens none, as
// laying it out would hold the window for seconds.
TEST_F(EditorTest, LongValueShowsItsStartAndStaysWhole)
{
    for (const int length : {30000, 1000000}) {
        const QByteArray value(length, 'v');
        const bool editable = length <= 32767;
        struct Case {
            const char* name;
            QByteArray node;
            QString attribute;
        } cases[] = {
            {"a free node's value", "<odd long=" + value + "></odd>", "long"},
            {"an event's wave", "<event kind=plain wave=" + value + "></event>", "wave"},
        };
        for (const Case& c : cases) {
            SCOPED_TRACE(std::string(c.name) + ", " + std::to_string(length));
            MakeProject("<eventlist name=main>\r\n\t" + c.node + "\r\n</eventlist>\r\n");
            OpenProject();
            const QByteArray before = Read(Route("a.evt"));
            QTreeWidgetItem* list = FirstWithText(form->EventlistTree, "List");
            ASSERT_TRUE(list && list->childCount() > 0);
            ASSERT_TRUE(form->SelectEventNode(list->child(0)));
            QTableWidget* grid = form->Panels().Grid();
            ASSERT_TRUE(grid);
            QTableWidgetItem* cell = nullptr;
            for (int row = 0; row < grid->rowCount(); ++row)
                if (grid->item(row, 0) && grid->item(row, 0)->text() == c.attribute)
                    cell = grid->item(row, 1);
            ASSERT_TRUE(cell);
            EXPECT_LT(cell->text().size(), 2000);
            EXPECT_FALSE(form->AttributesChanged());
            grid->editItem(cell);
            QLineEdit* editor = grid->findChild<QLineEdit*>();
            EXPECT_EQ(editor != nullptr, editable);
            if (editor) {
                EXPECT_EQ(editor->text().size(), value.size());
            }
            ASSERT_TRUE(form->SelectEventNode(list));
            EXPECT_TRUE(responder.boxes.isEmpty());
            EXPECT_TRUE(form->SaveRoute());
            EXPECT_EQ(Read(Route("a.evt")), before);
            form.reset();
            ScriptDocument().Clear(false);
        }
    }
}

// The shown editor with a free node of a megabyte of own text in lines
// selected, its box filling.
struct LongOwnText {
    QTreeWidgetItem* list = nullptr;
    CScriptBaseItem* odd = nullptr;
    QByteArray own;
    QPlainTextEdit* box = nullptr;
    qsizetype whole = 0; // the box's characters once filled, a CR LF as one
};
void ShowLongOwnText(EditorTest& t, LongOwnText& shown)
{
    QByteArray lines;
    for (int i = 0; lines.size() < 1000000; ++i)
        lines += "line " + QByteArray::number(i) + "\r\n";
    t.MakeProject("<eventlist name=main>\r\n\t<odd>" + lines + "</odd>\r\n</eventlist>\r\n");
    t.OpenProject();
    t.form->resize(1200, 700);
    t.form->show();
    shown.list = FirstWithText(t.form->EventlistTree, "List");
    ASSERT_TRUE(shown.list && shown.list->childCount() > 0);
    shown.odd = TScriptsEditorForm::DocumentNode(shown.list->child(0));
    shown.own = shown.odd->OwnText();
    ASSERT_TRUE(t.form->SelectEventNode(shown.list->child(0)));
    shown.box = t.form->Panels().TextBox();
    ASSERT_TRUE(shown.box);
    shown.whole = shown.own.size() - shown.own.count('\n');
}

// A free node's own text of megabytes: the box lays out only the lines it
// shows, however far it has filled, so that no fill part, key or repaint
// lays out the whole text (the scroll bar asks the text's size, as every
// part put in does). A key typed while it fills is kept and the rest goes
// on over the next turns: the key lands once the box holds the whole text,
// where the box's cursor then stands.
TEST_F(EditorTest, OwnTextBoxLaysOutOnlyTheLinesItShowsAndHoldsKeysWhileItFills)
{
    LongOwnText shown;
    ShowLongOwnText(*this, shown);
    ASSERT_FALSE(HasFatalFailure());
    auto [list, odd, own, box, whole] = shown;
    QCoreApplication::processEvents();
    box->moveCursor(QTextCursor::End);
    QTest::keyClicks(box, " typed");
    EXPECT_LT(box->document()->characterCount(), whole);
    for (int turn = 0; turn < 100000 && box->document()->characterCount() < whole + 6; ++turn)
        QCoreApplication::processEvents();
    ASSERT_EQ(box->document()->characterCount(), whole + 7);
    EXPECT_TRUE(box->toPlainText().endsWith(" typed"));
    box->document()->documentLayout()->documentSize();
    int laidOut = 0;
    for (QTextBlock line = box->document()->begin(); line.isValid(); line = line.next())
        laidOut += line.layout() && line.layout()->lineCount() > 0;
    EXPECT_LT(laidOut, box->document()->blockCount() / 100);
    ASSERT_TRUE(form->SelectEventNode(list));
    EXPECT_TRUE(odd->OwnText() == own + " typed") << odd->OwnText().right(40).toStdString();
    form->hide();
}

// A drop or the context menu in an own-text box still filling is held as a
// key is: the rest goes on over the next turns, and the drop lands, or the
// menu shows, once the box holds the whole text. A menu asked for a box
// that is left before it holds the whole text never shows.
TEST_F(EditorTest, OwnTextBoxHoldsADropOrTheContextMenuWhileItFills)
{
    for (const bool drop : {true, false}) {
        SCOPED_TRACE(drop ? "a drop" : "the context menu");
        for (const bool left : {false, true}) {
            SCOPED_TRACE(left ? "the node left meanwhile" : "filled");
            LongOwnText shown;
            ShowLongOwnText(*this, shown);
            ASSERT_FALSE(HasFatalFailure());
            auto [list, odd, own, box, whole] = shown;
            QCoreApplication::processEvents();
            QMimeData data;
            data.setText(QStringLiteral("dropped "));
            const QPoint at(2, 2);
            if (drop) {
                QDragEnterEvent enter(at, Qt::CopyAction | Qt::MoveAction, &data, Qt::LeftButton, Qt::NoModifier);
                QCoreApplication::sendEvent(box->viewport(), &enter);
                QDragMoveEvent move(at, Qt::CopyAction | Qt::MoveAction, &data, Qt::LeftButton, Qt::NoModifier);
                QCoreApplication::sendEvent(box->viewport(), &move);
                QDropEvent event(at, Qt::CopyAction | Qt::MoveAction, &data, Qt::LeftButton, Qt::NoModifier);
                QCoreApplication::sendEvent(box->viewport(), &event);
                EXPECT_TRUE(event.isAccepted());
            } else {
                QContextMenuEvent event(QContextMenuEvent::Mouse, at, box->viewport()->mapToGlobal(at));
                QCoreApplication::sendEvent(box->viewport(), &event);
            }
            EXPECT_LT(box->document()->characterCount(), whole);
            const qsizetype owed = whole + 1 + (drop ? 8 : 0);
            if (left) {
                ASSERT_TRUE(form->SelectEventNode(list));
            } else {
                for (int turn = 0; turn < 100000 && box->document()->characterCount() < owed; ++turn)
                    QCoreApplication::processEvents();
                ASSERT_EQ(box->document()->characterCount(), owed);
            }
            QCoreApplication::processEvents();
            QMenu* menu = nullptr;
            for (QWidget* w : QApplication::topLevelWidgets())
                if (auto* m = qobject_cast<QMenu*>(w); m && m->isVisible())
                    menu = m;
            EXPECT_EQ(menu != nullptr, !drop && !left);
            if (menu)
                menu->close();
            ASSERT_TRUE(form->SelectEventNode(list));
            EXPECT_TRUE(odd->OwnText() == (drop ? "dropped " + own : own)) << odd->OwnText().left(40).toStdString();
            form.reset();
            ScriptDocument().Clear(false);
        }
    }
}

// A free node's own text of a megabyte fills its box over the next turns:
// left untouched it keeps its bytes, whenever the node is left; typed in
// meanwhile, the edit and the whole rest are stored.
TEST_F(EditorTest, LongOwnTextFillsItsBoxInPartsAndKeepsAnEdit)
{
    QByteArray lines;
    for (int i = 0; lines.size() < 1000000; ++i)
        lines += "line " + QByteArray::number(i) + "\r\n";
    struct Case {
        const char* name;
        int turns; // the turns before the node is left; -1: until filled
        bool edit;
        bool typedAtTheEnd = false; // keys typed where the box shows its end
    } cases[] = {
        {"left at once", 0, false},
        {"left when filled", -1, false},
        {"typed in at once", 0, true},
        {"typed in meanwhile", 2, true},
        {"typed at the end shown meanwhile", 2, true, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        MakeProject("<eventlist name=main>\r\n\t<odd>" + lines + "</odd>\r\n</eventlist>\r\n");
        OpenProject();
        QTreeWidgetItem* list = FirstWithText(form->EventlistTree, "List");
        ASSERT_TRUE(list && list->childCount() > 0);
        CScriptBaseItem* odd = TScriptsEditorForm::DocumentNode(list->child(0));
        const QByteArray own = odd->OwnText();
        ASSERT_GT(own.size(), 900000);
        ASSERT_TRUE(form->SelectEventNode(list->child(0)));
        auto* box = form->Panels().TextBox();
        ASSERT_TRUE(box);
        EXPECT_LT(box->document()->characterCount(), own.size() / 2);
        const qsizetype whole = own.size() - own.count('\n'); // a CR LF is one break
        for (int turn = 0; c.turns < 0 ? turn < 100000 && box->document()->characterCount() < whole : turn < c.turns; ++turn)
            QCoreApplication::processEvents();
        if (c.turns < 0) {
            EXPECT_EQ(box->document()->characterCount(), whole + 1);
        }
        if (c.typedAtTheEnd) {
            box->moveCursor(QTextCursor::End);
            QTest::keyClicks(box, " typed");
        } else if (c.edit) {
            QTextCursor start(box->document());
            start.insertText("typed ");
        }
        EXPECT_EQ(form->AttributesChanged(), c.edit);
        ASSERT_TRUE(form->SelectEventNode(list));
        EXPECT_TRUE(responder.boxes.isEmpty());
        const QByteArray owed = c.typedAtTheEnd ? own + " typed" : c.edit ? "typed " + own : own;
        EXPECT_TRUE(odd->OwnText() == owed) << odd->OwnText().right(40).toStdString();
        form.reset();
        ScriptDocument().Clear(false);
    }
}

// Each row of the event-list tree is as high as its look asks, whether the
// template sizes some nodes' fonts or none, or a caption shows an own text
// of two lines.
TEST_F(EditorTest, TreeRowsAreAsHighAsTheirLooks)
{
    const QByteArray plain = Read(host.folder + "AutoInformer.stmp");
    struct Case {
        const char* name;
        QByteArray from, to;
    } cases[] = {
        {"no font sized", {}, {}},
        {"an event's font sized", "<event Show_in_tree=yes Maximal_copy_count=3",
         "<event Show_in_tree=yes Font_size=biggest Maximal_copy_count=3"},
        {"an event's caption of its text", "Caption_template=%__name%\\_%kind%", "Caption_template=%__text%"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        QByteArray stmp = plain;
        if (!c.from.isEmpty()) {
            ASSERT_TRUE(stmp.contains(c.from));
            stmp.replace(c.from, c.to);
        }
        Write(host.folder + "AutoInformer.stmp", stmp);
        TemplateDocument().Clear(false);
        MakeProject("<eventlist name=main>\r\n\t<event kind=plain>one\r\ntwo</event>\r\n\t<stop at=5 />\r\n"
                    "\t<event kind=plain></event>\r\n</eventlist>\r\n");
        OpenProject();
        form->resize(1200, 700);
        form->show();
        QTreeWidgetItem* list = FirstWithText(form->EventlistTree, "List");
        ASSERT_TRUE(list && list->childCount() > 1);
        list->setExpanded(true);
        QCoreApplication::processEvents();
        QTreeWidget* tree = form->EventlistTree;
        for (int row = -1; row < list->childCount(); ++row) {
            QTreeWidgetItem* item = row < 0 ? list : list->child(row);
            const QStyleOptionViewItem option = TScriptsEditorForm::TreeItemOption(tree, item);
            const int owed = tree->itemDelegate()->sizeHint(option, tree->indexFromItem(item)).height();
            EXPECT_EQ(tree->visualItemRect(item).height(), owed) << item->text(0).toStdString();
        }
        form.reset();
        ScriptDocument().Clear(false);
    }
    Write(host.folder + "AutoInformer.stmp", plain);
}

// A caption made of a long value shows its start, and the route's bytes
// stay whole.
TEST_F(EditorTest, CaptionOfALongValueIsShownCut)
{
    const QByteArray name(1000000, 'n');
    MakeProject("<eventlist name=" + name + ">\r\n\t<event kind=plain></event>\r\n</eventlist>\r\n");
    OpenProject();
    QTreeWidgetItem* list = FirstWithText(form->EventlistTree, "List");
    ASSERT_TRUE(list);
    EXPECT_TRUE(list->text(0).startsWith("List nnnn")) << list->text(0).left(40).toStdString();
    EXPECT_LT(list->text(0).size(), 1000);
    QByteArray value;
    ASSERT_TRUE(TScriptsEditorForm::DocumentNode(list)->GetAttribute("name", value));
    EXPECT_EQ(value, name);
    // The start is made without the whole value.
    EXPECT_EQ(TScriptsEditorForm::DocumentNode(list)->GetCaptionStart(256), "List " + name.left(252));
    // The tool tip holds more of it, cut too; a caption shown whole has none.
    const QString tip = list->data(0, Qt::ToolTipRole).toString();
    EXPECT_TRUE(tip.startsWith("List nnnn")) << tip.left(40).toStdString();
    EXPECT_GT(tip.size(), 1000);
    EXPECT_LT(tip.size(), 10000);
    EXPECT_TRUE(tip.endsWith(u'…'));
    ASSERT_TRUE(list->child(0));
    EXPECT_TRUE(list->child(0)->data(0, Qt::ToolTipRole).toString().isEmpty());
}

// A free node's name longer than the tree shows, up to what a line editor
// holds by default: renaming it in the tree edits the whole name, never the
// cut caption with its "…", and a rename left untouched keeps it. A longer
// name opens no rename editor (laid out whole it would hold the window for
// seconds) and stays as it is.
TEST_F(EditorTest, RenamingANodeOfACutNameEditsTheWholeName)
{
    for (const int length : {301, 32767, 40000, 2000000}) {
        SCOPED_TRACE(length);
        form.reset();
        const QByteArray name = "z" + QByteArray(length - 2, 'q') + "x";
        MakeProject("<eventlist name=main>\r\n\t<" + name + "></" + name + ">\r\n</eventlist>\r\n");
        OpenProject();
        QTreeWidgetItem* free = FirstWithText(form->EventlistTree, "zqqq");
        ASSERT_TRUE(free);
        CScriptBaseItem* node = TScriptsEditorForm::DocumentNode(free);
        ASSERT_TRUE(node && node->IsNameEditable());
        ASSERT_EQ(node->GetName(), name);
        ASSERT_TRUE(free->text(0).endsWith(u'…')) << "the tree shows the name cut";
        form->resize(800, 600);
        form->show();
        form->EventlistTree->setCurrentItem(free);
        if (length > 32767) {
            ScriptDocument().ClearModified();
            form->EventlistTree->editItem(free);
            EXPECT_FALSE(form->EventlistTree->viewport()->findChild<QLineEdit*>());
            EXPECT_EQ(node->GetName(), name);
            EXPECT_FALSE(ScriptDocument().IsModified());
            form->hide();
            continue;
        }
        const auto rename = [&](const std::function<void(QLineEdit*)>& type) {
            form->EventlistTree->editItem(free);
            QLineEdit* edit = form->EventlistTree->viewport()->findChild<QLineEdit*>();
            ASSERT_TRUE(edit);
            EXPECT_EQ(edit->text().size(), length);
            edit->setFocus();
            type(edit);
            QTest::keyClick(edit, Qt::Key_Return);
            // The editor commits in a later turn and goes, so that the next
            // rename finds its own.
            QCoreApplication::processEvents();
            QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        };
        // The last letter replaced, as a user would at the end of the line.
        rename([](QLineEdit* edit) {
            QTest::keyClick(edit, Qt::Key_End);
            QTest::keyClick(edit, Qt::Key_Backspace);
            QTest::keyClicks(edit, "y");
        });
        EXPECT_EQ(node->GetName(), name.chopped(1) + "y");
        EXPECT_TRUE(free->text(0).endsWith(u'…'));
        // Left untouched, the name stays as it is.
        ScriptDocument().ClearModified();
        rename([](QLineEdit*) {});
        EXPECT_EQ(node->GetName(), name.chopped(1) + "y");
        EXPECT_FALSE(ScriptDocument().IsModified());
        form->hide();
    }
}

// A node of many such attributes, or of a long one, gets a hint of a few
// lines and the count of the rest.
TEST_F(EditorTest, HintOfManyOrLongAttributesStaysShort)
{
    QByteArray route = "<eventlist name=main";
    for (int i = 0; i < 5000; ++i) {
        QByteArray name = " a";
        for (int n = i; n; n /= 26)
            name += char('a' + n % 26);
        route += name + "=1";
    }
    // The hint lists them from the last.
    const QString hint = ListHint(*this, route + " long=" + QByteArray(1000000, 'v') + "></eventlist>");
    EXPECT_TRUE(hint.startsWith(Texts.Text(707)));
    EXPECT_TRUE(hint.contains("\nlong = vvv"));
    EXPECT_LT(hint.count(u'\n'), 40);
    EXPECT_LT(hint.size(), 20000);
    EXPECT_TRUE(hint.contains("(+")) << hint.right(200).toStdString();
}

TEST_F(EditorTest, InTreeEditorsStandBesideTheirNodeAndFollowIt)
{
    // The settings node's one editor is shown on the tree.
    const QString file = host.folder + "AutoInformer.stmp";
    QByteArray tmpl = Read(file);
    const qsizetype box = tmpl.indexOf("<box ");
    const qsizetype end = tmpl.indexOf("</box>");
    ASSERT_TRUE(box > 0 && end > box);
    tmpl.replace(box, end + 6 - box,
                 "<t_tree This_is_tunes=yes Attribute_type=int Attribute_name=level Attribute_style=spin "
                 "Show_control_on=tree></t_tree>");
    tmpl.replace("<mode ", "<level This_is_attribute=yes Required=no></level><mode ");
    // And the stop's, below the event list.
    tmpl.replace("<stops Dont_use_tag=yes>", "<stops Dont_use_tag=yes Show_in_tree=yes>");
    tmpl.replace("Always_2_tags=no>", "Always_2_tags=no Standard_editor=no>");
    tmpl.replace("<at This_is_attribute=yes Default=0></at>",
                 "<at This_is_attribute=yes Default=0></at><t_at This_is_tunes=yes Attribute_type=int "
                 "Attribute_name=at Attribute_style=spin Show_control_on=tree></t_at>");
    Write(file, tmpl);
    QByteArray route = "<eventlist name=main>";
    for (int i = 0; i < 30; ++i)
        route += "<event kind=plain></event>";
    route += "<stop at=5 /></eventlist><settings level=4></settings>";
    MakeProject(route);
    OpenProject();
    form->resize(700, 300);
    form->show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(form.get()));
    QWidget* viewport = form->EventlistTree->viewport();
    auto named = [&](const QByteArray& name) -> QTreeWidgetItem* {
        for (QTreeWidgetItemIterator it(form->EventlistTree); *it; ++it)
            if (CScriptBaseItem* d = TScriptsEditorForm::DocumentNode(*it); d && d->GetName() == name)
                return *it;
        return nullptr;
    };
    QTreeWidgetItem* settings = named("settings");
    QTreeWidgetItem* stop = named("stop");
    ASSERT_TRUE(settings && stop);
    const QString caption = settings->text(0);
    QTreeWidgetItem* list = FirstWithText(form->EventlistTree, "List");
    ASSERT_TRUE(list);

    ASSERT_TRUE(form->SelectEventNode(settings));
    QWidget* panel = form->PanelOnTree;
    ASSERT_EQ(panel->parentWidget(), viewport);
    EXPECT_FALSE(panel->isHidden());
    EXPECT_EQ(form->PanelOnTreeNode(), settings);
    EXPECT_TRUE(settings->text(0).isEmpty()); // the panel covers it
    auto* spin = panel->findChild<CSpinEdit*>();
    ASSERT_TRUE(spin);
    EXPECT_EQ(spin->Value(), 4);

    // On the node's row, right of its start, after every paint of the tree.
    auto onRow = [&](QTreeWidgetItem* node) {
        const QRect row = form->EventlistTree->visualItemRect(node);
        EXPECT_LE(std::abs(panel->geometry().center().y() - row.center().y()), 1);
        EXPECT_GT(panel->x(), row.left());
    };
    form->EventlistTree->expandAll();
    form->EventlistTree->scrollToItem(settings);
    viewport->repaint();
    onRow(settings);
    EXPECT_TRUE(viewport->rect().intersects(panel->geometry()));
    const QPoint seen = panel->pos();
    // Scrolled away, it goes with its node out of the view.
    form->EventlistTree->verticalScrollBar()->setValue(0);
    viewport->repaint();
    onRow(settings);
    EXPECT_NE(panel->pos(), seen);
    EXPECT_FALSE(viewport->rect().intersects(panel->geometry()));
    // Moved only when the place changes.
    EXPECT_TRUE(form->RepaintTimer->isActive());
    EXPECT_TRUE(QTest::qWaitFor([&] { return !form->RepaintTimer->isActive(); }, kestrin::test::Patience));
    viewport->repaint();
    EXPECT_FALSE(form->RepaintTimer->isActive());

    // Another node: the panel leaves the tree and the caption comes back;
    // the value edited on the tree is saved.
    spin->SetValue(9);
    ASSERT_TRUE(form->SelectEventNode(list));
    EXPECT_TRUE(panel->isHidden());
    EXPECT_EQ(panel->parentWidget(), form->AutoinformerPage);
    EXPECT_EQ(form->PanelOnTreeNode(), nullptr);
    EXPECT_EQ(settings->text(0), caption);
    EXPECT_TRUE(form->Document()->IsModified());
    EXPECT_TRUE(form->SaveRoute());
    EXPECT_TRUE(Read(Route("a.evt")).contains("level=9"));

    // Under a collapsed node it has no place; expanded, it is back.
    ASSERT_TRUE(form->SelectEventNode(stop));
    ASSERT_EQ(panel->parentWidget(), viewport);
    form->EventlistTree->scrollToItem(stop);
    viewport->repaint();
    EXPECT_FALSE(panel->isHidden());
    onRow(stop);
    list->setExpanded(false);
    viewport->repaint();
    EXPECT_TRUE(panel->isHidden());
    list->setExpanded(true);
    viewport->repaint();
    EXPECT_FALSE(panel->isHidden());
    EXPECT_EQ(form->PanelOnTreeNode(), stop);
    onRow(stop);

    // Its node cleared with the tree: the panel is gone from it.
    ASSERT_TRUE(form->SelectEventNode(settings));
    ASSERT_EQ(panel->parentWidget(), viewport);
    form->CloseRoute();
    EXPECT_TRUE(panel->isHidden());
    EXPECT_EQ(form->PanelOnTreeNode(), nullptr);
}

TEST_F(EditorTest, SettingsNodeShowsItsEditorsAndSavesARouteThatLoadsAgain)
{
    MakeProject("<eventlist name=main></eventlist>\r\n<settings volume=4 flags=12 code=0A0B mode=a pick=0></settings>\r\n");
    OpenProject();
    QTreeWidgetItem* settings = EventItem("settings");
    ASSERT_TRUE(settings);
    responder.boxes.clear();
    ASSERT_TRUE(form->SelectEventNode(settings));
    for (const auto& b : responder.boxes)
        ADD_FAILURE() << b.text.toStdString();
    // The check group shows one box per bit of the list.
    QCheckBox* slow = nullptr;
    for (QCheckBox* c : form->Panel->findChildren<QCheckBox*>())
        if (c->text() == "Slow")
            slow = c;
    ASSERT_TRUE(slow);
    EXPECT_FALSE(slow->isChecked());
    slow->click();
    EXPECT_TRUE(form->AttributesChanged());
    const bool ok = form->SaveToFile(Route("a.evt"), 0);
    for (const auto& b : responder.boxes)
        ADD_FAILURE() << b.text.toStdString();
    ASSERT_TRUE(ok);
    const QByteArray saved = Read(Route("a.evt"));
    EXPECT_TRUE(saved.contains("flags=14")) << saved.toStdString();
    // The saved route reads back with the node and its value.
    form->CloseRoute();
    ASSERT_TRUE(form->OpenRouteFile(Route("a.evt")));
    ASSERT_TRUE(EventItem("settings"));
    CScriptBaseItem* node = TScriptsEditorForm::DocumentNode(EventItem("settings"));
    QByteArray flags;
    ASSERT_TRUE(node->GetAttribute("flags", flags));
    EXPECT_EQ(flags, "14");
    // Every value its editors wrote is one the template declares.
    EXPECT_EQ(CScriptBaseItem::CountAttributesWithoutTemplate(node, false, nullptr, nullptr), 0);
}

// Each editor of the panel focused and left in turn, as a user tabbing
// through them would: no value is rewritten (the number's "8" kept), and
// values the controls cannot show do not hold the user on the node.
TEST_F(EditorTest, SettingsEditorsVisitedAndLeftChangeNoValue)
{
    struct Case {
        const char* name;
        QByteArray attributes;
    };
    const Case cases[] = {
        {"telephone with 8", "tel=89161234567"},
        {"telephone of seven digits", "tel=1234567"},
        {"telephone short", "tel=8916"},
        {"spin above its maximum", "volume=50"},
        {"combo value not in its list", "mode=zz"},
        {"hex spinner", "flags=0x0C"},
        {"float with many digits", "gain=3.14159265358979"},
        {"data of odd length", "code=ABC"},
        {"ip", "ip=16909060"},
        {"time of more than a day", "at=30:00:00"},
        {"color", "color=16777216"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        MakeProject("<eventlist name=main></eventlist>\r\n<settings " + c.attributes + "></settings>\r\n");
        OpenProject();
        form->resize(1200, 700);
        form->show();
        form->activateWindow();
        QTreeWidgetItem* settings = EventItem("settings");
        ASSERT_TRUE(settings);
        CScriptBaseItem* node = TScriptsEditorForm::DocumentNode(settings);
        const auto attributes = [node] {
            QByteArray text;
            for (int i = 0; i < node->AttributeCount(); ++i)
                text += node->Attribute(i).name + '=' + node->Attribute(i).value + ' ';
            return text;
        };
        const QByteArray before = attributes();
        responder.boxes.clear();
        ASSERT_TRUE(form->SelectEventNode(settings));
        QList<QWidget*> fields;
        for (QWidget* w : form->Panel->findChildren<QWidget*>())
            if (w->focusPolicy() != Qt::NoFocus && w->isVisibleTo(form.get()) && w->isEnabled())
                fields << w;
        ASSERT_FALSE(fields.isEmpty());
        // Focused, the caret walked over it and the popup of a list opened
        // and closed: nothing typed.
        for (QWidget* w : fields) {
            w->setFocus(Qt::TabFocusReason);
            QCoreApplication::processEvents();
            // On a list an arrow chooses another entry: that is an edit.
            if (auto* combo = qobject_cast<QComboBox*>(w)) {
                combo->showPopup();
                combo->hidePopup();
            } else if (qobject_cast<QLineEdit*>(w)) {
                for (Qt::Key key : {Qt::Key_End, Qt::Key_Home, Qt::Key_Right, Qt::Key_Left})
                    QTest::keyClick(w, key);
            }
        }
        form->EventlistTree->setFocus(Qt::TabFocusReason);
        QCoreApplication::processEvents();
        EXPECT_FALSE(form->AttributesChanged());
        QTreeWidgetItem* list = form->EventlistTree->topLevelItem(0);
        ASSERT_TRUE(list && list != settings);
        EXPECT_TRUE(form->SelectEventNode(list));
        for (const auto& b : responder.boxes)
            ADD_FAILURE() << b.caption.toStdString() << ": " << b.text.toStdString();
        EXPECT_EQ(form->EventlistTree->currentItem(), list);
        EXPECT_EQ(attributes(), before);
        EXPECT_FALSE(form->Document()->IsModified());
        form.reset();
        ScriptDocument().Clear(false);
    }
}

TEST_F(EditorTest, NewSettingsNodeLeavesAndSavesWithItsOptionalValuesUntouched)
{
    MakeProject("<eventlist name=main></eventlist>\r\n");
    OpenProject();
    QTreeWidgetItem* list = FirstWithText(form->EventlistTree, "List");
    ASSERT_TRUE(list);
    ASSERT_TRUE(form->EventlistTreeNodeContextMenu(list));
    QAction* entry = nullptr;
    for (QAction* a : form->TMAddAfterItem->menu()->actions())
        if (a->text() == "Settings")
            entry = a;
    ASSERT_TRUE(entry);
    QTreeWidgetItem* settings = form->AddTreeNode(POS_AFTER, entry, list);
    ASSERT_TRUE(settings);
    ASSERT_EQ(form->EventlistTree->currentItem(), settings);
    auto* volume = form->Panels().EditorsPanel()->findChild<CSpinEdit*>("t_volume");
    ASSERT_TRUE(volume);
    volume->stepBy(3);
    ASSERT_TRUE(form->AttributesChanged());

    // The mode combo and the pick radios were never answered; nobody has to.
    responder.boxes.clear();
    EXPECT_TRUE(form->SelectEventNode(list));
    for (const auto& b : responder.boxes)
        ADD_FAILURE() << b.caption.toStdString() << ": " << b.text.toStdString();
    EXPECT_EQ(form->EventlistTree->currentItem(), list);
    CScriptBaseItem* node = TScriptsEditorForm::DocumentNode(settings);
    QByteArray value;
    ASSERT_TRUE(node->GetAttribute("volume", value));
    EXPECT_EQ(value, "7");
    EXPECT_FALSE(node->GetAttribute("mode", value));
    EXPECT_FALSE(node->GetAttribute("pick", value));
    ASSERT_TRUE(form->SaveRoute());
    const QByteArray saved = Read(Route("a.evt"));
    EXPECT_TRUE(saved.contains("<settings volume=7 ")) << saved.toStdString();
}
