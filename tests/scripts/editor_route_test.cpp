/*
 * Drives the scripts editor form against route files in a project on disk and checks what is left
 * there, which message boxes came up and what the trees and the attribute grid show. A test
 * typically writes its routes, opens the project, edits through the grid or directly in the
 * document, then saves and reads the bytes back. Edits pass from the grid to the document, from
 * there to a copy beside the route (a.~evt for a.evt), and on Save into the route itself. The
 * fixture's responder holds the queued answers and the boxes shown, so answers are pushed before
 * the action that asks, and the list of boxes is cleared before an action whose boxes are counted.
 */
#include "EditorTestSupport.h"

#include "library/Textsu.h"
#include "platform/TextCodec.h"
#include "scripts/ui/ScriptSmallForms.h"
#include "tests/platform/FileSizeLimit.h"

#include <QTableWidget>
#include <QTextEdit>
#include <QTest>
#include <QThread>
#include <QToolButton>

using namespace kestrin;
using namespace kestrin::test;

namespace {

// The user selects `node` and types `value` over its attribute `name` in the
// grid, which then holds an edit not yet stored.
void TypeAttribute(TScriptsEditorForm& form, QTreeWidgetItem* node, const QString& name, const QString& value)
{
    // A failed ASSERT in this helper returns from the helper alone, not from the test, so callers
    // wrap the call in ASSERT_NO_FATAL_FAILURE.
    ASSERT_TRUE(form.SelectEventNode(node));
    QTableWidget* grid = form.Panels().Grid();
    ASSERT_TRUE(grid);
    // A name that matches no row changes nothing in the grid; the check after the loop then fails
    // instead of letting the caller go on without its edit.
    for (int row = 0; row < grid->rowCount(); ++row)
        if (grid->item(row, 0) && grid->item(row, 0)->text() == name)
            grid->item(row, 1)->setText(value);
    ASSERT_TRUE(form.AttributesChanged());
}

} // namespace


// The copy is written before the project opens, and its text wins over that of a.evt, while the
// current file and the caption still name a.evt: the copy is a source of text, not a route of its
// own.
TEST_F(EditorTest, RouteIsReadFromItsCopyAndReadErrorsStop)
{
    MakeProject();
    Write(Route("a.~evt"), "<eventlist name=fromcopy></eventlist>");
    OpenProject();
    EXPECT_EQ(form->CurrentRouteFile(), Route("a.evt"));
    EXPECT_EQ(mainWindow.Caption(), Route("a.evt"));
    ASSERT_TRUE(FirstWithText(form->EventlistTree, "List"));
    EXPECT_TRUE(FirstWithText(form->EventlistTree, "List")->text(0).contains("fromcopy"));

    // A size of -1 means the file is not created at all. The other size is one byte over
    // 10,000,000, and its message must quote it.
    struct Case {
        const char* name;
        qint64 size;
        short text;
    } cases[] = {
        {"missing.evt", -1, 14},
        {"big.evt", 10000001, 15},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        if (c.size >= 0) {
            QFile f(Route(c.name));
            ASSERT_TRUE(f.open(QIODevice::WriteOnly));
            // Resizing gives the file its length without writing ten million bytes from the test.
            f.resize(c.size);
        }
        responder.boxes.clear();
        EXPECT_FALSE(form->OpenRouteFile(Route(c.name)));
        ASSERT_EQ(responder.boxes.size(), 1);
        // The message holds placeholders that are filled in when it is shown, so just the fixed
        // words before the first percent sign are compared.
        const QString head = Texts.Text(c.text).section(u'%', 0, 0);
        EXPECT_TRUE(responder.boxes[0].text.startsWith(head)) << responder.boxes[0].text.toStdString();
        if (c.size > 0) {
            EXPECT_TRUE(responder.boxes[0].text.contains("10000001"));
        }
    }
}

TEST_F(EditorTest, RouteThatDoesNotParseShowsItsTextAndRetryRewritesIt)
{
    // The event is opened and not closed, so the first read of this route fails.
    MakeProject("<eventlist name=main>\r\n\t<event kind=plain>\r\n</eventlist>\r\n");
    // The form and its tree are set up step by step here, because the project's usual opening
    // would already open the first route, before the dialog's answer below is in place.
    Make();
    form->ResetFilesTree();
    ASSERT_TRUE(form->FillFilesTree(project, nullptr, false));
    int shown = 0;
    // Called for a modal dialog in place of a user. The first text form gets a corrected text and
    // the answer 4, which reads it again; a second one would be closed with 2. As the count must
    // end at 1, the corrected text is known to have parsed.
    modalAnswer = [&](QDialog& d) {
        auto* text = qobject_cast<TScriptTextForm*>(&d);
        if (!text)
            return 0;
        if (++shown == 1) {
            // The failing token is red and bold, the caret on its line.
            QTextCursor c = text->Text->textCursor();
            // Block numbers count from zero, so at least 1 means the caret has left the first
            // line.
            EXPECT_GE(c.blockNumber(), 1);
            // Typed with bare line feeds and blank space at the end. The file must come out with
            // the CR LF ends of the route as read, and without the trailing lines and spaces.
            text->Text->setPlainText("<eventlist name=main>\n\t<event kind=plain></event>\n</eventlist>\n\n  ");
            return 4;
        }
        return 2;
    };
    responder.Push(IDYES); // show details
    // Selecting the node is what opens the route, so the question, the text form and the rewrite
    // all happen inside this call.
    ASSERT_TRUE(form->SelectFilesNode(form->RoutesRoot()->child(0)));
    EXPECT_EQ(shown, 1);
    ASSERT_GE(responder.boxes.size(), 1);
    EXPECT_EQ(responder.boxes[0].caption, Texts.Text(708));
    // Line ends as read, cut only at the end.
    EXPECT_EQ(Read(Route("a.evt")), "<eventlist name=main>\r\n\t<event kind=plain></event>\r\n</eventlist>");
    EXPECT_EQ(form->CurrentRouteFile(), Route("a.evt"));

    // Close leaves no route open and the caption empty.
    Write(Route("b.evt"), "<eventlist");
    // No to the details ends the open at once: the call fails without the user getting a text to
    // correct.
    responder.Push(IDNO);
    EXPECT_FALSE(form->OpenRouteFile(Route("b.evt")));
    EXPECT_TRUE(form->CurrentRouteFile().isEmpty());
    EXPECT_TRUE(mainWindow.Caption().isEmpty());
}

TEST_F(EditorTest, RouteThatFailsToOpenLeavesTheSelectionWithTheOpenRoute)
{
    MakeProject();
    {
        // The block closes the file, so that its full length is on disk before the project opens.
        QFile big(Route("big.evt"));
        ASSERT_TRUE(big.open(QIODevice::WriteOnly));
        big.resize(10000001);
    }
    Write(Route("bad.evt"), "<eventlist");
    OpenProject();
    QTreeWidgetItem* open = form->SelectedFilesNode();
    ASSERT_EQ(open->text(0), "a.evt");
    // Each failing file is tried twice, once through the form's own call, which reports the
    // failure, and once as a change of the tree's current item, which returns nothing and can be
    // judged by its effects alone.
    struct Case {
        const char* name;
        bool click;
    } cases[] = {{"big.evt", false}, {"big.evt", true}, {"bad.evt", false}, {"bad.evt", true}};
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.name) + (c.click ? " clicked" : " selected"));
        // Set in the document and not saved, so the name tells whether the open route stayed in
        // memory: a fresh read of a.evt from disk would bring the old name back.
        form->Document()->GetFirstChild()->SetAttribute("name", "edited");
        // The unparsable route asks whether to show its text, the oversized one does not. An
        // answer pushed for both would stay queued and be taken by a later question.
        if (QByteArray(c.name) == "bad.evt")
            responder.Push(IDNO); // no details of the text
        QTreeWidgetItem* failing = form->FindRouteNode(c.name);
        ASSERT_TRUE(failing);
        if (c.click)
            form->FilesTree->setCurrentItem(failing);
        else
            EXPECT_FALSE(form->SelectFilesNode(failing));
        // The selection must return to the open route in both ways of selecting; otherwise the
        // tree would point at one file while the document holds another.
        EXPECT_EQ(form->SelectedFilesNode(), open);
        EXPECT_EQ(form->CurrentRouteFile(), Route("a.evt"));
        ASSERT_TRUE(FirstWithText(form->EventlistTree, "List"));
        QByteArray name;
        ASSERT_TRUE(form->Document()->GetFirstChild()->GetAttribute("name", name));
        EXPECT_EQ(name, "edited");
    }
    // Deleting the route still selected then takes the open route's edits
    // only with the open route.
    responder.Push(IDYES);
    // The command gets the node of a route that is not open. The open document must pass through
    // it untouched, which the save that follows proves by writing the edited name.
    form->FTMDeleteItemClick(form->FindRouteNode("big.evt"));
    EXPECT_EQ(form->SelectedFilesNode(), open);
    ASSERT_TRUE(form->SaveRoute());
    EXPECT_TRUE(Read(Route("a.evt")).startsWith("<eventlist name=edited>"));
}

TEST_F(EditorTest, UnchangedRouteKeepsItsBytesAndTime)
{
    // Off the writer's form, with the euro sign and the unassigned byte.
    const QByteArray route = "<eventlist   name=main >\n<event kind=plain>\n<text>\x88 \x98</text></event>\n</eventlist>\n";
    MakeProject(route);
    {
        QFile f(Route("a.evt"));
        ASSERT_TRUE(f.open(QIODevice::ReadWrite));
        // A time far in the past: a rewrite, even one with the same bytes, would move it to the
        // present. The file has to be open for the time to be set.
        f.setFileTime(QDateTime(QDate(2020, 1, 1), QTime(0, 0)), QFileDevice::FileModificationTime);
    }
    // The time is read back instead of being compared with the date set above, as a file system
    // may round what it stores.
    const QDateTime before = QFileInfo(Route("a.evt")).lastModified();
    OpenProject();
    // Moving to another node stores the grid of the node left. Visiting all nodes therefore shows
    // that storing unchanged grids does not count as an edit.
    for (QTreeWidgetItemIterator it(form->EventlistTree); *it; ++it)
        ASSERT_TRUE(form->SelectEventNode(*it));
    EXPECT_FALSE(form->AttributesChanged());
    EXPECT_TRUE(form->SaveRoute());
    EXPECT_EQ(Read(Route("a.evt")), route);
    EXPECT_EQ(QFileInfo(Route("a.evt")).lastModified(), before);
    // No copy may be left either, since a copy would be read in place of the route at the next
    // open and would bring up the question about saving.
    EXPECT_FALSE(QFileInfo::exists(Route("a.~evt")));
    EXPECT_TRUE(responder.boxes.isEmpty());

    // An edit elsewhere keeps both bytes of the text.
    QTreeWidgetItem* list = FirstWithText(form->EventlistTree, "List");
    ASSERT_TRUE(list);
    ASSERT_TRUE(form->SelectEventNode(list));
    QTableWidget* grid = form->Panels().Grid();
    ASSERT_TRUE(grid);
    // The edit below goes by row number, so the row is first checked to be the one of the name.
    ASSERT_EQ(grid->item(0, 0)->text(), "name");
    grid->item(0, 1)->setText("other");
    EXPECT_TRUE(form->AttributesChanged());
    EXPECT_TRUE(form->SaveRoute());
    const QByteArray saved = Read(Route("a.evt"));
    EXPECT_TRUE(saved.contains("name=other"));
    EXPECT_TRUE(saved.contains("\x88 \x98"));
}

// The route in the project is a symbolic link to a file outside the routes folder. A save that put
// a new file in the link's place would leave the real file old and cut the two apart, so both ends
// are checked.
TEST_F(EditorTest, LinkedRouteStaysALink)
{
    MakeProject();
    const QString real = dir.path() + "/real.evt";
    Write(real, ReadData("route_city.txt"));
    // QFile::link does not overwrite, so the route MakeProject wrote has to go first.
    QFile::remove(Route("a.evt"));
    ASSERT_TRUE(QFile::link(real, Route("a.evt")));
    OpenProject();
    ASSERT_TRUE(form->SelectEventNode(FirstWithText(form->EventlistTree, "List")));
    form->Panels().Grid()->item(0, 1)->setText("linked");
    ASSERT_TRUE(form->SaveRoute());
    EXPECT_TRUE(QFileInfo(Route("a.evt")).isSymLink());
    EXPECT_TRUE(Read(real).contains("name=linked"));
}

TEST_F(EditorTest, SavesKeepTheRoutesModeAndFailWholeUnderASizeLimit)
{
    MakeProject();
    // Narrower than the rights a new file commonly gets, so a save that creates a file without
    // carrying the mode over shows up.
    QFile::setPermissions(Route("a.evt"), QFile::ReadOwner | QFile::WriteOwner);
    OpenProject();
    ASSERT_TRUE(form->SelectEventNode(FirstWithText(form->EventlistTree, "List")));
    form->Panels().Grid()->item(0, 1)->setText("kept");
    ASSERT_TRUE(form->SaveRoute());
    EXPECT_TRUE(Read(Route("a.evt")).contains("name=kept"));
    // Qt reports the rights of the current user besides those of the owner. The test owns the
    // file, so both pairs of flags are expected for the one mode.
    EXPECT_EQ(QFile::permissions(Route("a.evt")), QFile::ReadOwner | QFile::WriteOwner | QFile::ReadUser | QFile::WriteUser);

    // The new text does not fit: nothing but the old route is left.
    const QByteArray before = Read(Route("a.evt"));
    ASSERT_TRUE(form->SelectEventNode(FirstWithText(form->EventlistTree, "List")));
    // The name grows from 4 to 200 characters, so the new text is 196 bytes longer than the old
    // one and cannot fit in a limit equal to the old size.
    form->Panels().Grid()->item(0, 1)->setText(QString(200, u'n'));
    responder.boxes.clear();
    {
        // The limit holds for the whole process while this object lives. The block ends it before
        // the checks below, so that they and the later tests run without it.
        ScopedFileSizeLimit limit(rlim_t(before.size()));
        ASSERT_TRUE(limit.ok());
        EXPECT_FALSE(form->SaveRoute());
    }
    EXPECT_EQ(responder.boxes.size(), 1);
    EXPECT_EQ(Read(Route("a.evt")), before);
    EXPECT_FALSE(QFileInfo::exists(Route("a.~evt")));
    // Hidden files are listed too, so a temporary file left by the failed save would show here
    // whatever its name.
    EXPECT_EQ(QDir(project + "/routes").entryList(QDir::Files | QDir::Hidden), QStringList({"a.evt", "b.evt"}));
    // The document must still count as modified, or a later save would take the lost edit for
    // stored.
    EXPECT_TRUE(form->Document()->IsModified());
}

TEST_F(EditorTest, FailingAutosaveLeavesRouteAndDocument)
{
    MakeProject();
    OpenProject();
    ASSERT_TRUE(form->SelectEventNode(FirstWithText(form->EventlistTree, "List")));
    form->Panels().Grid()->item(0, 1)->setText("edited");
    // The copy cannot be written: a folder stands where it goes. The user
    // is told once, not at every tick.
    QDir().mkpath(Route("a.~evt"));
    form->AutosaveTimerTimer();
    // The second tick fails for the same reason as the first, yet the count below allows one box
    // for both.
    form->AutosaveTimerTimer();
    ASSERT_EQ(responder.boxes.size(), 1);
    EXPECT_TRUE(responder.boxes[0].text.contains(Route("a.~evt"))) << responder.boxes[0].text.toStdString();
    EXPECT_TRUE(QFileInfo(Route("a.~evt")).isDir());
    EXPECT_EQ(Read(Route("a.evt")), ReadData("route_city.txt"));
    // The edit may wait in the grid or already be in the document; either way it must not count as
    // stored.
    EXPECT_TRUE(form->Document()->IsModified() || form->AttributesChanged());
    // Once it can, the copy is written and the route still waits for Save.
    QDir().rmdir(Route("a.~evt"));
    form->AutosaveTimerTimer();
    EXPECT_TRUE(Read(Route("a.~evt")).contains("name=edited"));
    EXPECT_EQ(Read(Route("a.evt")), ReadData("route_city.txt"));
    // Unmodified here means that the copy holds the edits, not that the route does: a.evt still
    // has its old bytes at this point.
    EXPECT_FALSE(form->Document()->IsModified());
}

TEST_F(EditorTest, NoToTheSaveQuestionDeletesEveryCopy)
{
    MakeProject();
    OpenProject();
    // A copy of a route that is not the open one, put there after the project was opened. Its mere
    // presence must bring up the question, although the open document has no edits.
    Write(Route("b.~evt"), "other");
    responder.boxes.clear();
    responder.Push(IDNO);
    // No still returns true, as the caller may go on; the edits are given up and the copies
    // removed.
    EXPECT_TRUE(form->AskSaveChanges());
    // value(0) gives an empty box when none was shown, so a missing question fails the comparison
    // instead of reading past the end of the list.
    EXPECT_EQ(responder.boxes.value(0).text, Texts.Text(722));
    EXPECT_FALSE(QFileInfo::exists(Route("b.~evt")));
    // Nothing changed and no copies: nothing is asked.
    responder.boxes.clear();
    EXPECT_TRUE(form->AskSaveChanges());
    EXPECT_TRUE(responder.boxes.isEmpty());
}

TEST_F(EditorTest, SaveCommitsTheCopiesOfEveryChangedRoute)
{
    MakeProject();
    OpenProject();
    ASSERT_TRUE(form->SelectEventNode(FirstWithText(form->EventlistTree, "List")));
    form->Panels().Grid()->item(0, 1)->setText("first");
    // Leaving a route with edits writes them to its copy and not to the route, without asking.
    // That is how the first edit outlives the switch to b.evt.
    ASSERT_TRUE(form->SelectFilesNode(form->RoutesRoot()->child(1)));
    EXPECT_TRUE(Read(Route("a.~evt")).contains("name=first"));
    EXPECT_EQ(Read(Route("a.evt")), ReadData("route_city.txt"));
    ASSERT_TRUE(form->SelectEventNode(FirstWithText(form->EventlistTree, "List")));
    form->Panels().Grid()->item(0, 1)->setText("second");
    // One Save covers both states: a.evt is no longer open and is taken from its copy, while b.evt
    // is open with its edit still in the grid.
    form->BtnSaveClick();
    EXPECT_TRUE(Read(Route("a.evt")).contains("name=first"));
    EXPECT_TRUE(Read(Route("b.evt")).contains("name=second"));
    EXPECT_FALSE(QFileInfo::exists(Route("a.~evt")));
    EXPECT_FALSE(QFileInfo::exists(Route("b.~evt")));
}

TEST_F(EditorTest, GridRefusesWhatTheRouteCannotHold)
{
    MakeProject();
    OpenProject();
    QTreeWidgetItem* list = FirstWithText(form->EventlistTree, "List");
    ASSERT_TRUE(form->SelectEventNode(list));
    QTableWidget* grid = form->Panels().Grid();
    // Each row adds one name and value to a valid grid; the last field is a piece of the message
    // expected. A closing bracket in a value gets the same message as a space, and the fourth
    // value is a Chinese character, for which Windows-1251 has no byte.
    struct Case {
        const char* name;
        QString value;
        const char* message;
    } cases[] = {
        {"Bad", "x", "invalid names"},
        {"nm", "two words", "spaces in values"},
        {"nm", "a>b", "spaces in values"},
        {"nm", QString(QChar(0x4E2D)), "Windows-1251"},
        {"", "orphan", "no names"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Fills the grid from the document again, which drops the bad row of the case before.
        // Otherwise the first bad row would be refused each time.
        form->ShowNodeAttributes(list);
        const int row = grid->rowCount();
        grid->setRowCount(row + 1);
        // Rows added by setRowCount have no items, so both cells are given one; the grid owns them
        // from then on.
        grid->setItem(row, 0, new QTableWidgetItem(QString::fromLatin1(c.name)));
        grid->setItem(row, 1, new QTableWidgetItem(c.value));
        responder.boxes.clear();
        responder.Push(IDCANCEL);
        EXPECT_FALSE(form->SaveToFile(Route("a.evt"), 0));
        ASSERT_EQ(responder.boxes.size(), 1);
        EXPECT_TRUE(responder.boxes[0].text.contains(c.message)) << responder.boxes[0].text.toStdString();
        // The refusal must come before the file is touched, so the route still has the bytes it
        // started with.
        EXPECT_EQ(Read(Route("a.evt")), ReadData("route_city.txt"));
    }
}

TEST_F(EditorTest, GridRefusesASecondRowOfTheSameName)
{
    MakeProject();
    OpenProject();
    QTreeWidgetItem* list = FirstWithText(form->EventlistTree, "List");
    ASSERT_TRUE(form->SelectEventNode(list));
    QTableWidget* grid = form->Panels().Grid();
    ASSERT_EQ(grid->item(0, 0)->text(), "name");
    // Typed into a new row: refused at once, the cell goes back.
    const int row = grid->rowCount();
    grid->setRowCount(row + 1);
    grid->setItem(row, 0, new QTableWidgetItem);
    grid->setItem(row, 1, new QTableWidgetItem("other"));
    // A free name is typed first. It becomes the name the cell goes back to when the next one is
    // refused, which an empty cell would not show as clearly.
    grid->item(row, 0)->setText("extra");
    responder.boxes.clear();
    grid->item(row, 0)->setText("name");
    ASSERT_EQ(responder.boxes.size(), 1);
    EXPECT_TRUE(responder.boxes[0].text.contains("'name'")) << responder.boxes[0].text.toStdString();
    EXPECT_EQ(grid->item(row, 0)->text(), "extra");
    // Rows that came in some other way are refused at the save.
    const QSignalBlocker quiet(grid);
    grid->item(row, 0)->setText("name");
    responder.boxes.clear();
    EXPECT_FALSE(form->SaveToFile(Route("a.evt"), 0));
    ASSERT_EQ(responder.boxes.size(), 1);
    EXPECT_TRUE(responder.boxes[0].text.contains("'name'"));
    EXPECT_EQ(Read(Route("a.evt")), ReadData("route_city.txt"));
    QByteArray value;
    ASSERT_TRUE(TScriptsEditorForm::DocumentNode(list)->GetAttribute("name", value));
    // Neither of the two rows called name may reach the node: "other" from the added row would
    // show here.
    EXPECT_EQ(value, "main");
}

// All rows are checked before one is stored. Were they stored one by one, the good first row would
// change the name to "renamed" before the second row is refused, leaving the node half updated.
TEST_F(EditorTest, RefusedRowClearsNothing)
{
    MakeProject();
    OpenProject();
    QTreeWidgetItem* list = FirstWithText(form->EventlistTree, "List");
    ASSERT_TRUE(form->SelectEventNode(list));
    CScriptBaseItem* node = TScriptsEditorForm::DocumentNode(list);
    QTableWidget* grid = form->Panels().Grid();
    // A row through a node that does not exist, after a good row.
    grid->item(0, 1)->setText("renamed");
    const int row = grid->rowCount();
    grid->setRowCount(row + 1);
    grid->setItem(row, 0, new QTableWidgetItem("nothere/x"));
    grid->setItem(row, 1, new QTableWidgetItem("1"));
    EXPECT_FALSE(form->CheckNodeAttributes(true));
    EXPECT_FALSE(form->SaveNodeAttributes());
    QByteArray value;
    ASSERT_TRUE(node->GetAttribute("name", value));
    EXPECT_EQ(value, "main");
}

TEST_F(EditorTest, TreeCommands)
{
    MakeProject();
    OpenProject();
    const int lists = form->EventlistTree->topLevelItemCount();
    QTreeWidgetItem* list = FirstWithText(form->EventlistTree, "List");
    ASSERT_TRUE(list);
    // Right-click on no node with no route selected: 727, no menu.
    EXPECT_FALSE(form->EventlistTreeNodeContextMenu(nullptr));
    EXPECT_TRUE(responder.boxes.isEmpty());

    // Copy the list and paste it after itself: one paste per copy.
    ASSERT_TRUE(form->EventlistTreeNodeContextMenu(list));
    // The menu's commands act on the node the context menu was last called for, so that call has
    // to come before each command here.
    form->TMCopyNodeItemClick();
    ASSERT_EQ(form->CopySource(), list);
    ASSERT_TRUE(form->EventlistTreeNodeContextMenu(list));
    // While a copied node is waiting, the menu offers pasting after a node in place of adding
    // after it.
    EXPECT_TRUE(form->TMPasteAfterItem->isVisible());
    EXPECT_FALSE(form->TMAddAfterItem->isVisible());
    ASSERT_TRUE(form->TMPasteAfterItem->isEnabled());
    form->TMPasteAfterItem->trigger();
    EXPECT_EQ(form->EventlistTree->topLevelItemCount(), lists + 1);
    // The paste uses the copy up, so a second paste needs a new copy.
    EXPECT_EQ(form->CopySource(), nullptr);
    EXPECT_TRUE(form->Document()->IsModified());

    // Delete a node holding the selection: the selection goes to its parent.
    QTreeWidgetItem* event = list->child(0);
    ASSERT_TRUE(event);
    // Selects a node inside the event where it has one, so that the deletion takes the selected
    // node away along with its ancestor. An event without children is selected itself.
    ASSERT_TRUE(form->SelectEventNode(event->child(0) ? event->child(0) : event));
    ASSERT_TRUE(form->EventlistTreeNodeContextMenu(event));
    responder.Push(IDYES);
    const int children = list->childCount();
    form->TMDeleteItemClick();
    EXPECT_EQ(list->childCount(), children - 1);
    EXPECT_EQ(form->EventlistTree->currentItem(), list);
}

TEST_F(EditorTest, InPlaceRenamesFollowTheNameCharacters)
{
    MakeProject(ReadData("route_free.txt"));
    OpenProject();
    QTreeWidgetItem* free = nullptr;
    // No break here: the last node whose name can be edited is taken, and the check after the loop
    // covers a route without one.
    for (QTreeWidgetItemIterator it(form->EventlistTree); *it; ++it)
        if (TScriptsEditorForm::DocumentNode(*it)->IsNameEditable())
            free = *it;
    ASSERT_TRUE(free);
    // A box number of 0 means no message is looked for. The refused names come first and the
    // accepted one last, so the name read after the loop is the one the last case set.
    struct Case {
        QString text;
        short box;
        bool renamed;
    } cases[] = {
        {"", 723, false},
        {"Upper", 724, false},
        {"ok_no", 724, false},
        {"fine", 0, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text.toStdString());
        responder.boxes.clear();
        // The result tells whether the new text was taken; a refused one gives false with a
        // message that says why.
        EXPECT_EQ(form->EventlistTreeEdited(free, c.text), c.renamed);
        if (c.box) {
            EXPECT_TRUE(responder.boxes.value(0).text.startsWith(Texts.Text(c.box).section(u'%', 0, 0)));
        }
    }
    EXPECT_EQ(TScriptsEditorForm::DocumentNode(free)->GetName(), "fine");
}

TEST_F(EditorTest, WaveQueuePausesAfterAGapAndRetriesWhileBusy)
{
    Make();
    form->ResetFilesTree();
    // By the clock: at 0 the first wave plays; at 20 the sound is busy and the queue waits; at 40
    // it is idle and the empty entry is taken; at 440 the pause has run 400 ms, too short; at 560
    // it has run 520 ms, past the 500 needed, and the second wave plays.
    struct Step {
        uint32_t advance;
        bool busy;
        int played;
    } steps[] = {
        {0, false, 1}, {20, true, 1}, {20, false, 1}, // the gap entry starts the pause
        {400, false, 1}, {120, false, 2},             // 500 ms later the next one
    };
    // Fill the queue as a subtree's wave list would.
    form->WaveQueue() = QStringList{"/w/one.wav", "", "/w/two.wav"};
    for (const Step& s : steps) {
        clock.advance(s.advance);
        sound.busy = s.busy;
        form->PlayWavesTimerTimer();
        EXPECT_EQ(sound.played.size(), s.played);
    }
    EXPECT_TRUE(form->WaveQueue().isEmpty());
    // Stopping must clear what is still queued as well as the sound, or the next tick would start
    // the wave again.
    form->WaveQueue() = QStringList{"/w/three.wav"};
    form->FTMStopPlayItemClick();
    EXPECT_TRUE(form->WaveQueue().isEmpty());
    EXPECT_GE(sound.stops, 1);
}

// The waves queued are those of the route shown: another route, the route
// closed or another project stops them, the one sounding too, and nothing of
// them plays after.
TEST_F(EditorTest, TheWaveQueueGoesWithItsRoute)
{
    // Each row is one way of leaving the route. It is a function returning nothing, because ASSERT
    // inside it needs a plain return.
    struct Row {
        const char* name;
        std::function<void(EditorTest&)> change;
    };
    const Row rows[] = {
        {"another route opened", [](EditorTest& t) { ASSERT_TRUE(t.form->SelectFilesNode(t.form->RoutesRoot()->child(1))); }},
        {"the route closed", [](EditorTest& t) { t.form->CloseRoute(); }},
        {"another project opened",
         [](EditorTest& t) {
             const QString other = t.dir.path() + QStringLiteral("/other");
             Write(other + QStringLiteral("/routes/r.evt"), ReadData(QStringLiteral("route_city.txt")));
             // The folder is handed to the fake dialogs first, as the open command takes its
             // answer from there.
             t.dialogs.folders = {other};
             t.form->OpenItemClick();
             ASSERT_EQ(t.form->PcProjectFolder(), other);
         }},
    };
    MakeProject("<eventlist name=main></eventlist><settings sound=/quavix/wave/a.wav></settings>"
                "<nextlist>main:one</nextlist>");
    Write(project + QStringLiteral("/wave/a.wav"), "RIFF");
    // The fake sound turns busy as soon as a wave is played, so a wave that was started and not
    // stopped can be told by the flag later.
    sound.busyAfterPlay = true;
    for (const Row& row : rows) {
        // Its wave still queued behind another sound, or already sounding.
        for (const bool sounding : {false, true}) {
            SCOPED_TRACE(std::string(row.name) + (sounding ? ", sounding" : ", queued"));
            OpenProject();
            sound.played.clear();
            // Busy from the start stands for another sound that keeps the wave in the queue; idle
            // lets the tick below play it.
            sound.busy = !sounding;
            QTreeWidgetItem* settings = FirstWithText(form->EventlistTree, "settings");
            ASSERT_TRUE(settings);
            ASSERT_TRUE(form->EventlistTreeNodeContextMenu(settings));
            form->TMPlayAllWavesItemClick();
            ASSERT_EQ(form->WaveQueue().size(), 1);
            form->PlayWavesTimerTimer();
            ASSERT_EQ(sound.played.size(), sounding ? 1 : 0);
            // The timer runs on while a wave waits and stops once the queue is empty, so the two
            // states differ here as well.
            ASSERT_EQ(form->PlayWavesTimer->isActive(), !sounding);
            row.change(*this);
            EXPECT_FALSE(form->PlayWavesTimer->isActive());
            EXPECT_TRUE(form->WaveQueue().isEmpty());
            // Checked just for the route's own wave. In the queued case the flag stands for a
            // foreign sound.
            if (sounding) {
                EXPECT_FALSE(sound.busy) << "the route's wave goes on sounding";
            }
            // Frees the sound and ticks by hand: an entry that had survived the change would be
            // played now and raise the count.
            sound.busy = false;
            form->PlayWavesTimerTimer();
            EXPECT_EQ(sound.played.size(), sounding ? 1 : 0) << sound.played.join(u' ').toStdString();
            // Destroys the form, so the next round starts without the project, the queue or the
            // timer of this one.
            form.reset();
        }
    }
}

TEST_F(EditorTest, ReloadStampKeepsTheReselectedNodesEditorsAlive)
{
    MakeProject();
    OpenProject();
    // One round with the form hidden and one with it shown, as the editors on the panel live under
    // different conditions in the two.
    for (const bool shown : {false, true}) {
        SCOPED_TRACE(shown);
        if (shown) {
            form->show();
            ASSERT_TRUE(QTest::qWaitForWindowExposed(form.get()));
        }
        QTreeWidgetItem* plain = FirstWithText(form->EventlistTree, "event plain");
        ASSERT_TRUE(plain);
        ASSERT_TRUE(form->SelectEventNode(plain));
        ASSERT_TRUE(form->Panels().Grid());
        form->BtnReloadClick(form->BtnReload);
        // Carries out the pending deleteLater calls now, since the test does not return to the
        // event loop. If the reload had marked the reselected node's own grid for deletion, it
        // would be gone after this line.
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        ASSERT_TRUE(form->EventlistTree->currentItem());
        EXPECT_EQ(form->EventlistTree->currentItem()->text(0), "event plain");
        // The reselected node's grid is the one on the panel, never freed.
        QTableWidget* grid = form->Panel->findChild<QTableWidget*>("AttributesGrid");
        ASSERT_TRUE(grid);
        EXPECT_EQ(form->Panels().Grid(), grid);
        // isHidden looks at the grid's own state. isVisible would be false in the first round
        // merely because the form is not shown.
        EXPECT_FALSE(grid->isHidden());
        EXPECT_GT(grid->rowCount(), 1);
    }
}

TEST_F(EditorTest, EmptyRouteGetsItsFirstNodeFromTheTreeMenu)
{
    MakeProject("");
    OpenProject();
    ASSERT_EQ(form->EventlistTree->topLevelItemCount(), 0);
    // Without any node in the route, a click on empty space is accepted and the menu is cut down
    // to adding a first node.
    ASSERT_TRUE(form->EventlistTreeNodeContextMenu(nullptr));
    EXPECT_TRUE(form->TMAddSubItem->isVisible());
    EXPECT_FALSE(form->TMDeleteItem->isVisible());
    EXPECT_FALSE(form->TMAddAfterItem->isVisible());
    QStringList captions;
    for (QAction* a : form->TMAddSubItem->menu()->actions())
        captions << a->text();
    ASSERT_TRUE(captions.contains("Event list")) << captions.join(" | ").toStdString();
    // The captions were collected in the order of the actions, so an index in one list fits the
    // other.
    QAction* list = form->TMAddSubItem->menu()->actions()[int(captions.indexOf("Event list"))];
    // The menu's signal is sent by hand, which picks the entry without showing the menu and
    // waiting for a user.
    emit form->TMAddSubItem->menu()->triggered(list);
    ASSERT_EQ(form->EventlistTree->topLevelItemCount(), 1);
    EXPECT_TRUE(form->EventlistTree->topLevelItem(0)->text(0).startsWith("List"));
    EXPECT_TRUE(form->Document()->IsModified());
    ASSERT_TRUE(form->SaveRoute());
    EXPECT_TRUE(Read(Route("a.evt")).startsWith("<eventlist")) << Read(Route("a.evt")).toStdString();

    // Once the route shows a node, empty space gives no menu again.
    EXPECT_FALSE(form->EventlistTreeNodeContextMenu(nullptr));
    ASSERT_TRUE(form->EventlistTreeNodeContextMenu(form->EventlistTree->topLevelItem(0)));
    EXPECT_TRUE(form->TMDeleteItem->isVisible());
}

TEST_F(EditorTest, SaveThatWouldNotReadBackNamesTheError)
{
    MakeProject("<eventlist name=main>\r\n\t<event kind=plain></event>\r\n</eventlist>\r\n");
    OpenProject();
    const QByteArray before = Read(Route("a.evt"));
    CScriptBaseItem* event = TScriptsEditorForm::DocumentNode(FirstWithText(form->EventlistTree, "List")->child(0));
    ASSERT_TRUE(event);
    // Set directly in the document, past the grid, which would refuse the space. This leaves the
    // check of the written text as the one that has to catch it.
    event->SetAttribute("wave", "a b.wav");
    responder.boxes.clear();
    EXPECT_FALSE(form->SaveRoute());
    ASSERT_EQ(responder.boxes.size(), 1);
    EXPECT_EQ(responder.boxes[0].caption, Texts.Text(708));
    const QString text = responder.boxes[0].text;
    // The second line is written as a tab and <event kind=plain wave=a b.wav>. Counting from one,
    // with the tab as one character, the 28th is the dot after the b: the space ends the value,
    // and b is then read as the start of another attribute.
    EXPECT_TRUE(text.contains(Texts.Format(652, 2u, 28u))) << text.toStdString();
    EXPECT_FALSE(text.startsWith(u',')) << text.toStdString();
    EXPECT_EQ(Read(Route("a.evt")), before);
}

TEST_F(EditorTest, StoredCopyIsTheRouteAsLastWritten)
{
    MakeProject("<eventlist name=main>\r\n\t<event kind=plain></event>\r\n</eventlist>\r\n");
    OpenProject();
    CScriptBaseItem* event = TScriptsEditorForm::DocumentNode(FirstWithText(form->EventlistTree, "List")->child(0));
    ASSERT_TRUE(event);
    event->SetAttribute("wave", "/quavix/wave/b.wav");
    // The timer's quiet autosave, then the user's Save with nothing new.
    form->AutosaveTimerTimer();
    // The autosave has already cleared the modified flag, so the Save that follows has to bring
    // the copy's text into the route although the document reports nothing new.
    ASSERT_FALSE(form->Document()->IsModified());
    ASSERT_TRUE(form->SaveRoute());
    const QByteArray disk = Read(Route("a.evt"));
    ASSERT_TRUE(disk.contains("wave=/quavix/wave/b.wav")) << disk.toStdString();
    // The stored copy must match the file after the quiet path too, since later saves are compared
    // with it.
    EXPECT_EQ(form->Document()->StoredCopy(), disk);
}

namespace {

// Leaves below 998 levels: about 1 KB each of indentation when written.
QByteArray DeepRoute(int leaves)
{
    // The list, 998 nested nodes and a leaf make 1,000 levels. A leaf is 7 bytes here, but gets
    // some 999 characters of indentation and a line end when written, so 8,800 leaves come to
    // about 8.9 MB, and the nested tags add about 1 MB more.
    QByteArray route = "<eventlist name=main>";
    for (int i = 0; i < 998; ++i)
        route += "<x>";
    for (int i = 0; i < leaves; ++i)
        route += "<y></y>";
    for (int i = 0; i < 998; ++i)
        route += "</x>";
    return route + "</eventlist>";
}

} // namespace

TEST_F(EditorTest, SaveRefusesATextTooLargeToReadAgain)
{
    // Just under the limit as written; one long value takes it over.
    MakeProject(DeepRoute(8800));
    OpenProject();
    ASSERT_TRUE(form->Document()->GetFirstChild());
    // The size is measured and not calculated, and the next check confirms the premise that the
    // route is still under the limit before the edit.
    const qsizetype written = WriteDocument(*form->Document()).size();
    ASSERT_LT(written, 10000000);
    const QByteArray before = Read(Route("a.evt"));
    // The value fills the gap to the limit and goes 1,000 further. It replaces the four letters of
    // "main", so the text comes to 10,000,996 bytes.
    form->Document()->GetFirstChild()->SetAttribute("name", QByteArray(10000000 - written + 1000, 'n'));
    responder.boxes.clear();
    EXPECT_FALSE(form->SaveRoute());
    ASSERT_EQ(responder.boxes.size(), 1);
    EXPECT_TRUE(responder.boxes[0].text.contains("too large")) << responder.boxes[0].text.toStdString();
    EXPECT_EQ(Read(Route("a.evt")), before);
    EXPECT_FALSE(QFileInfo::exists(Route("a.~evt")));
}

// 70 KB that the indentation of 1,000 levels makes more than 10 MB when
// written: either the open says so and leaves the file, or the route opened
// can be saved after an edit.
TEST_F(EditorTest, RouteThatOpensCanBeSavedAfterAnEdit)
{
    // The 10,100 leaves are 70,700 bytes as they stand here, but over 10 MB once each one is
    // indented.
    const QByteArray route = DeepRoute(10100);
    MakeProject(route);
    // The route is left for the test to open itself, because the result of that open decides which
    // of the two outcomes is checked.
    ReadProjectOnly();
    responder.boxes.clear();
    if (!form->OpenRouteFile(Route("a.evt"))) {
        ASSERT_EQ(responder.boxes.size(), 1);
        EXPECT_TRUE(responder.boxes[0].text.contains("too large")) << responder.boxes[0].text.toStdString();
        // A refused open must leave no document behind, or the user could edit a route that cannot
        // be saved.
        EXPECT_FALSE(form->Document()->GetFirstChild());
        EXPECT_EQ(Read(Route("a.evt")), route);
        return;
    }
    ASSERT_TRUE(form->Document()->GetFirstChild());
    form->Document()->GetFirstChild()->SetAttribute("name", "edited");
    EXPECT_TRUE(form->SaveRoute());
    EXPECT_TRUE(Read(Route("a.evt")).contains("name=edited"));
}

TEST_F(EditorTest, BackgroundAutosaveOffersNoLink)
{
    MakeProject("<eventlist name=main>\r\n\t<event kind=odd></event>\r\n</eventlist>\r\n");
    OpenProject();
    QTreeWidgetItem* event = FirstWithText(form->EventlistTree, "List")->child(0);
    ASSERT_TRUE(event);
    // Changes the kind from one without a match to a known one while the edit stays in the grid,
    // the same kind of edit that can bring up the offer of a link when the user stores it.
    ASSERT_NO_FATAL_FAILURE(TypeAttribute(*form, event, "kind", "plain"));
    form->AutosaveTimerTimer();
    EXPECT_FALSE(form->Document()->IsModified());
    // A timer tick stores the edit without opening a menu under the user's hands, and no node is
    // left as the menu's target.
    EXPECT_FALSE(form->LinkToTemplateMenu->isVisible());
    EXPECT_EQ(form->MenuNode(), nullptr);
}

// The grid is filled without its name check; a name the user types is still
// checked against every other row, and a refused one gives the old back.
TEST_F(EditorTest, TypedAttributeNamesAreCheckedAfterAQuietFill)
{
    MakeProject("<eventlist name=main>\r\n\t<odd at=1 bt=2 ct=3></odd>\r\n</eventlist>\r\n");
    OpenProject();
    QTreeWidgetItem* odd = FirstWithText(form->EventlistTree, "List")->child(0);
    ASSERT_TRUE(odd);
    ASSERT_TRUE(form->SelectEventNode(odd));
    QTableWidget* grid = form->Panels().Grid();
    ASSERT_EQ(grid->rowCount(), 3);
    // Filling the grid writes to its cells too, but must not count as an edit by the user.
    EXPECT_FALSE(form->AttributesChanged());
    responder.boxes.clear();
    // Taken by the first row, so the cell returns to ct, the name it was filled with and which was
    // not typed.
    grid->item(2, 0)->setText("at");
    EXPECT_EQ(grid->item(2, 0)->text(), "ct");
    EXPECT_EQ(responder.boxes.size(), 1u);
    // Taken, then refused: the name given back is the one last taken.
    grid->item(2, 0)->setText("dt");
    grid->item(2, 0)->setText("bt");
    EXPECT_EQ(grid->item(2, 0)->text(), "dt");
    EXPECT_EQ(responder.boxes.size(), 2u);
    ASSERT_TRUE(form->AttributesChanged());
    ASSERT_TRUE(form->SaveRoute());
    // The value 3 stays with the renamed attribute, and the order of the attributes is kept;
    // neither refused name has left a trace.
    EXPECT_TRUE(Read(Route("a.evt")).contains("<odd at=1 bt=2 dt=3>")) << Read(Route("a.evt")).toStdString();
}

TEST_F(EditorTest, SavesWriteTheWholeTextHoweverMuchItGrewOrShrank)
{
    struct Row {
        const char* name;
        int valueLength;
    };
    // The text as read, a little longer, far longer than it was, and shorter
    // again than the text before it.
    const Row rows[] = {{"as read", 0}, {"a few bytes more", 1}, {"far longer", 200000}, {"a little longer", 150000}, {"shorter", 3}};
    MakeProject("<eventlist name=main>\r\n\t<event kind=plain></event>\r\n</eventlist>\r\n");
    OpenProject();
    CScriptBaseItem* event = TScriptsEditorForm::DocumentNode(FirstWithText(form->EventlistTree, "List")->child(0));
    ASSERT_TRUE(event);
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        // A length of 0 leaves the text alone and merely marks the node modified, so the save runs
        // with the text it already stored. The others replace one value, for example 200,000
        // letters plus the four of ".wav".
        if (row.valueLength)
            event->SetAttribute("wave", QByteArray(row.valueLength, 'w') + ".wav");
        else
            event->SetModified();
        ASSERT_TRUE(form->SaveRoute());
        const QByteArray disk = Read(Route("a.evt"));
        // Compared whole: after 200,004 bytes of value come 150,004, so an old tail left in the
        // file or in the stored copy would make them differ.
        EXPECT_EQ(disk, WriteDocument(*form->Document()));
        EXPECT_EQ(form->Document()->StoredCopy(), disk);
        EXPECT_EQ(disk.contains(".wav"), row.valueLength != 0);
    }
    EXPECT_TRUE(responder.boxes.isEmpty());
}

TEST_F(EditorTest, SaveOfTheStoredTextAgainCountsTheNodesAsTheyAreNow)
{
    // The template's counts follow a node added or deleted at once, a value
    // only at the next save. A value added, a node pasted and deleted, the
    // value taken away again: the text is as stored, the counts one ahead.
    MakeProject("<eventlist name=main>\r\n\t<event kind=plain></event>\r\n\t<event kind=plain></event>\r\n</eventlist>\r\n");
    OpenProject();
    QTreeWidgetItem* list = FirstWithText(form->EventlistTree, "List");
    ASSERT_TRUE(list && list->childCount() == 2);
    CScriptBaseItem* first = TScriptsEditorForm::DocumentNode(list->child(0));
    ASSERT_TRUE(first && form->Document()->FindTemplateTry());
    // Taken before the edits, as the starting point for both comparisons below.
    const int before = form->Document()->FindTemplateTry()->attributesWithoutTemplate;
    first->SetAttribute("zz", "1");
    first->SetModified();
    ASSERT_TRUE(form->EventlistTreeNodeContextMenu(list->child(1)));
    form->TMCopyNodeItemClick();
    ASSERT_TRUE(form->EventlistTreeNodeContextMenu(list->child(1)));
    ASSERT_TRUE(form->TMPasteAfterItem->isEnabled());
    form->TMPasteAfterItem->trigger();
    ASSERT_EQ(list->childCount(), 3);
    // The pasted node stands right after its source, the second child, so index 2 is the one to
    // delete; the two original events remain.
    ASSERT_TRUE(form->EventlistTreeNodeContextMenu(list->child(2)));
    responder.Push(IDYES);
    form->TMDeleteItemClick();
    ASSERT_EQ(list->childCount(), 2);
    // No save has run, yet the count includes zz: the paste and the deletion made it follow the
    // nodes as they stood with the extra attribute.
    ASSERT_EQ(form->Document()->FindTemplateTry()->attributesWithoutTemplate, before + 1);
    first->RemoveAttribute("zz");
    // The text now equals the stored one byte for byte. A save that stopped at that comparison
    // without counting again would leave the count one too high.
    ASSERT_EQ(WriteDocument(*form->Document()), form->Document()->StoredCopy());
    ASSERT_TRUE(form->SaveRoute());
    ASSERT_TRUE(form->Document()->FindTemplateTry());
    EXPECT_EQ(form->Document()->FindTemplateTry()->attributesWithoutTemplate, before);
}

// A route no root takes whole offers the other tries only after the
// question about its edits: Yes reads the edited text with the other root,
// No drops the edits, Cancel offers nothing and keeps them.
TEST_F(EditorTest, AnotherTemplateTryIsOfferedOnlyAfterTheQuestion)
{
    struct Case {
        const char* name;
        int answer;
        bool offered;
        const char* nameAfter; // the list's name once the other try is taken
    } cases[] = {
        {"Yes", IDYES, true, "edited"},
        {"No", IDNO, true, "main"},
        {"Cancel", IDCANCEL, false, "edited"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Sets the route up again for each answer, so the edits and the try chosen in one case do
        // not carry over to the next.
        OpenRouteOfTwoTries();
        ASSERT_FALSE(form->TemplateSelectPanel->isHidden());
        ASSERT_EQ(form->TemplatesMenu->actions().size(), 2);
        CScriptBaseItem* list = form->Document()->GetFirstChild();
        ASSERT_TRUE(list);
        list->SetAttribute("name", "edited");
        responder.boxes.clear();
        responder.Push(c.answer);
        // Sent by hand, this does what happens before the menu appears, the question included,
        // without showing it. The answer then decides whether the other try is visible.
        emit form->TemplatesMenu->aboutToShow();
        ASSERT_EQ(responder.boxes.size(), 1);
        EXPECT_EQ(responder.boxes[0].text, Texts.Text(722));
        // The menu has one entry for each of the two tries; index 1 is the one not in use.
        QAction* other = form->TemplatesMenu->actions().value(1);
        ASSERT_TRUE(other);
        EXPECT_EQ(other->isVisible(), c.offered);
        if (!c.offered) {
            EXPECT_TRUE(form->Document()->IsModified());
            continue;
        }
        other->trigger();
        // Fetched again, because the other try reads the route anew and the pointer from before
        // belongs to the replaced nodes.
        list = form->Document()->GetFirstChild();
        ASSERT_TRUE(list);
        QByteArray value;
        EXPECT_TRUE(list->GetAttribute("name", value));
        EXPECT_EQ(value, c.nameAfter);
        // Still the one box from the menu: picking the entry must not repeat the question.
        EXPECT_EQ(responder.boxes.size(), 1);
        EXPECT_FALSE(QFileInfo::exists(Route("a.~evt")));
    }
}

// No to the Open list's question is the one question: the entry picked
// opens without asking again, and the edits are gone.
TEST_F(EditorTest, NoToTheOpenListsQuestionIsNotAskedAgain)
{
    const QString other = dir.path() + "/other";
    // Opens the other project first, which puts its route into the Open list that is searched
    // below.
    OpenProjectAfter(other);
    const QByteArray original = Read(Route("a.evt"));
    form->Document()->GetFirstChild()->SetAttribute("name", "edited");
    responder.boxes.clear();
    responder.Push(IDNO);
    // Dropping the list down asks the question and fills the menu, so the entries are looked up
    // after it.
    form->BtnOpenDropDown();
    EXPECT_EQ(responder.boxes.size(), 1);
    QAction* entry = nullptr;
    for (QAction* a : form->OpenFileMenu->actions())
        if (a->text() == other + "/routes/r.evt")
            entry = a;
    ASSERT_TRUE(entry);
    entry->trigger();
    EXPECT_EQ(responder.boxes.size(), 1);
    EXPECT_EQ(form->CurrentRouteFile(), other + "/routes/r.evt");
    EXPECT_EQ(Read(Route("a.evt")), original);
    // A copy left here would bring the refused edits back when a.evt is opened again.
    EXPECT_FALSE(QFileInfo::exists(Route("a.~evt")));
}

// Pasting attributes stores the node left first; that save may offer to link
// the node left, and the paste still ends on the node it was asked for.
TEST_F(EditorTest, PastedAttributesEndOnTheirTargetWhenTheNodeLeftOffersALink)
{
    MakeProject("<eventlist name=main>\r\n\t<event kind=odd></event>\r\n\t<event kind=plain></event>\r\n"
                "\t<event kind=plain></event>\r\n</eventlist>\r\n");
    OpenProject();
    QTreeWidgetItem* list = FirstWithText(form->EventlistTree, "List");
    ASSERT_TRUE(list && list->childCount() == 3);
    QTreeWidgetItem* left = list->child(0);
    QTreeWidgetItem* source = list->child(1);
    QTreeWidgetItem* target = list->child(2);
    // The mark the paste must carry over. It is put on the source before the copy, and neither of
    // the other two events has it.
    TScriptsEditorForm::DocumentNode(source)->SetAttribute("zz", "1");
    ASSERT_TRUE(form->EventlistTreeNodeContextMenu(source));
    form->TMCopyNodeItemClick();
    ASSERT_EQ(form->CopySource(), source);
    // Selects the first event and leaves an edit in its grid, so the paste has something to store
    // before it can move to its target.
    ASSERT_NO_FATAL_FAILURE(TypeAttribute(*form, left, "kind", "plain"));
    ASSERT_TRUE(form->EventlistTreeNodeContextMenu(target));
    ASSERT_TRUE(form->TMPastAttributesItem->isEnabled());
    form->TMPastAttributesItemClick();
    QByteArray zz;
    EXPECT_TRUE(TScriptsEditorForm::DocumentNode(target)->GetAttribute("zz", zz));
    EXPECT_EQ(zz, "1");
    // Were the offer to move the menu's node, the paste could end on the event left instead of the
    // target; the selection and the attribute are both checked for that.
    EXPECT_EQ(form->EventlistTree->currentItem(), target);
    EXPECT_EQ(form->CopySource(), nullptr);
}
