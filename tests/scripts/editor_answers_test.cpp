// What the user answers to the editor's save questions is what happens: a
// refusal closes nothing, and edits said No to are not shown as saved.

#include "EditorTestSupport.h"

#include "library/Textsu.h"

#include <QTableWidget>
#include <QToolButton>

#include <functional>
#include <vector>

using namespace kestrin;
using namespace kestrin::test;

namespace {

QByteArray ListName(TScriptsEditorForm& form)
{
    QByteArray value;
    if (CScriptBaseItem* list = form.Document()->GetFirstChild())
        list->GetAttribute("name", value);
    return value;
}

// The value typed into the grid's first row, still waiting to be saved.
bool GridHolds(TScriptsEditorForm& form, const QString& text)
{
    QTableWidgetItem* cell = form.Panels().Grid() ? form.Panels().Grid()->item(0, 1) : nullptr;
    return cell && cell->text() == text && form.AttributesChanged();
}

} // namespace

// Cancel at the Open list's question, or a Yes whose save fails: none of the
// list's entries then closes the route without asking.
TEST_F(EditorTest, OpenListRefusedClosesTheRouteOnlyWhenAskedAgain)
{
    struct Case {
        const char* name;
        std::function<void(EditorTest&)> edit;
        std::vector<int> answers; // to the list's question and what follows it
    } cases[] = {
        {"Cancel",
         [](EditorTest& t) { t.form->Document()->GetFirstChild()->SetAttribute("name", "edited"); },
         {IDCANCEL}},
        {"Yes, the copy cannot be written",
         [](EditorTest& t) {
             t.form->Document()->GetFirstChild()->SetAttribute("name", "edited");
             QDir().mkpath(t.Route("a.~evt"));
         },
         {IDYES, IDOK}},
        {"Yes, a value fails its check",
         [](EditorTest& t) {
             ASSERT_TRUE(t.form->SelectEventNode(FirstWithText(t.form->EventlistTree, "List")));
             t.form->Panels().Grid()->item(0, 1)->setText("two words");
         },
         {IDYES, IDOK}},
    };
    const QString other = dir.path() + "/other";
    const QString otherRoute = other + "/routes/r.evt";
    const std::function<QAction*(TScriptsEditorForm&)> entries[] = {
        [](TScriptsEditorForm& f) { return f.NewItem; },
        [](TScriptsEditorForm& f) { return f.OpenItem; },
        [&](TScriptsEditorForm& f) {
            for (QAction* a : f.OpenFileMenu->actions())
                if (a->text() == otherRoute)
                    return a;
            return static_cast<QAction*>(nullptr);
        },
    };
    const char* entryNames[] = {"Create new project", "Open existing project", "a recent project"};
    for (const Case& c : cases) {
        for (int e = 0; e < 3; ++e) {
            SCOPED_TRACE(std::string(c.name) + ", then " + entryNames[e]);
            form.reset();
            ScriptDocument().Clear(false);
            QDir(project).removeRecursively();
            QDir(other).removeRecursively();
            OpenProjectAfter(other);
            form->resize(1200, 700);
            form->show();
            const QByteArray original = Read(Route("a.evt"));
            // The list as made while nothing was changed.
            form->BtnOpenDropDown();
            c.edit(*this);
            responder.boxes.clear();
            responder.answers.clear();
            for (int answer : c.answers)
                responder.Push(answer);
            dialogs.folders = {other};
            dialogs.folderSetups.clear();
            // The arrow of the Open button shows the list.
            form->OpenFileMenu->popup(form->BtnOpen->mapToGlobal(QPoint(0, form->BtnOpen->height())));
            QCoreApplication::processEvents();
            ASSERT_FALSE(responder.boxes.isEmpty());
            EXPECT_EQ(responder.boxes[0].text, Texts.Text(722));
            ASSERT_TRUE(responder.answers.empty());
            // Whatever asks again is answered Cancel.
            for (int i = 0; i < 4; ++i)
                responder.Push(IDCANCEL);
            QAction* entry = entries[e](*form);
            if (entry)
                entry->trigger();
            form->OpenFileMenu->hide();
            EXPECT_EQ(form->CurrentRouteFile(), Route("a.evt"));
            EXPECT_TRUE(form->Document()->IsModified() || form->AttributesChanged());
            EXPECT_TRUE(ListName(*form) == "edited" || GridHolds(*form, "two words"));
            EXPECT_EQ(Read(Route("a.evt")), original);
            EXPECT_FALSE(QFileInfo::exists(other + "/routes/a.evt"));
        }
    }
}

// No to the question of the tries menu drops the edits the route's copy
// held as well: what the window shows then is the route as its file holds
// it, or counts as unsaved.
TEST_F(EditorTest, NoToTheTriesQuestionShowsNoDroppedEditAsSaved)
{
    struct Case {
        const char* name;
        std::function<void(EditorTest&)> reachCopy;
        bool pick; // the other try is taken
    } cases[] = {
        {"the timer's copy, the other try", [](EditorTest& t) { t.form->AutosaveTimerTimer(); }, true},
        {"read from the copy, the other try",
         [](EditorTest& t) {
             ASSERT_TRUE(t.form->SelectFilesNode(t.form->FindRouteNode("b.evt")));
             ASSERT_TRUE(t.form->SelectFilesNode(t.form->FindRouteNode("a.evt")));
         },
         true},
        {"the timer's copy, no try taken", [](EditorTest& t) { t.form->AutosaveTimerTimer(); }, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        OpenRouteOfTwoTries();
        form->resize(1200, 700);
        form->show();
        const QByteArray original = Read(Route("a.evt"));
        ASSERT_EQ(form->TemplatesMenu->actions().size(), 2);
        form->Document()->GetFirstChild()->SetAttribute("name", "edited");
        c.reachCopy(*this);
        ASSERT_TRUE(Read(Route("a.~evt")).contains("name=edited"));
        responder.boxes.clear();
        responder.answers.clear();
        responder.Push(IDNO);
        emit form->TemplatesMenu->aboutToShow();
        ASSERT_EQ(responder.boxes.size(), 1);
        EXPECT_EQ(responder.boxes[0].text, Texts.Text(722));
        EXPECT_FALSE(QFileInfo::exists(Route("a.~evt")));
        if (c.pick) {
            QAction* tryOther = form->TemplatesMenu->actions().value(1);
            ASSERT_TRUE(tryOther && tryOther->isVisible());
            tryOther->trigger();
            ASSERT_TRUE(form->Document()->GetTemplateNode());
            EXPECT_EQ(form->Document()->GetTemplateNode()->GetName(), "Intercity");
        }
        EXPECT_EQ(Read(Route("a.evt")), original);
        const bool unsaved = form->Document()->IsModified() || form->AttributesChanged();
        if (!unsaved) {
            EXPECT_EQ(ListName(*form), "main");
        }
        // Closing asks about what is shown when it is not what the file holds.
        responder.boxes.clear();
        responder.Push(IDCANCEL);
        EXPECT_EQ(form->AskSaveChanges(), !unsaved);
        EXPECT_EQ(responder.boxes.size(), unsaved ? 1 : 0);
    }
}
