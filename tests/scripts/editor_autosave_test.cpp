#include "EditorTestSupport.h"

#include "library/Textsu.h"

#include <QCoreApplication>

#include <functional>

using namespace kestrin;
using namespace kestrin::test;

namespace {

// Larger than one slice of the read-back.
QByteArray LargeRoute()
{
    QByteArray out = "<eventlist name=main>\r\n";
    for (int i = 0; out.size() < 400000; ++i)
        out += "\t<event kind=plain>\r\n\t\t<text>Stop " + QByteArray::number(i) + "</text>\r\n\t</event>\r\n";
    return out + "</eventlist>\r\n";
}

} // namespace

class AutosaveTest : public EditorTest {
public:
    void SetUp() override
    {
        EditorTest::SetUp();
        MakeProject(LargeRoute());
        OpenProject();
        list = form->Document()->GetFirstChild();
        ASSERT_TRUE(list && list->GetFirstChild());
    }

    // The timer's autosave, with the turns that read its text back.
    void RunTimersAutosave()
    {
        form->AutosaveTimerTimer();
        Finish();
        EXPECT_FALSE(form->AutosavePending());
    }
    // The first turns of the timer's autosave: its copy still waits.
    void StartTimersAutosave()
    {
        form->AutosaveTimerTimer();
        ASSERT_TRUE(form->AutosavePending());
        QCoreApplication::processEvents();
        QCoreApplication::processEvents();
        ASSERT_TRUE(form->AutosavePending());
        EXPECT_FALSE(QFileInfo::exists(Route("a.~evt")));
    }
    // The window anew on a fresh project of the large route, beside the
    // other one unless alone, with the first route open.
    void Reopen(bool alone = false)
    {
        form.reset();
        ScriptDocument().Clear(false);
        QDir(project).removeRecursively();
        MakeProject(LargeRoute());
        if (alone)
            QFile::remove(Route("b.evt"));
        OpenProject();
        list = form->Document()->GetFirstChild();
        ASSERT_TRUE(list && list->GetFirstChild());
        responder.boxes.clear();
        dialogs.folderSetups.clear();
    }
    // A hang ends at the bound, far past any route's turns.
    void Finish()
    {
        for (int turn = 0; turn < 100000 && (form->AutosavePending() || form->ActionAwaitsSave()); ++turn)
            QCoreApplication::processEvents();
    }

    CScriptBaseItem* list = nullptr;
};

// The copy is written once its text read back whole, as Save would have
// written it; a text that does not read back writes nothing, and Save then
// names the error.
TEST_F(AutosaveTest, TheTimersCopyIsWhatSaveWouldWriteOrNothing)
{
    struct Case {
        const char* name;
        const char* attribute;
        const char* value;
        bool readsBack;
    } cases[] = {
        {"a value", "name", "edited", true},
        // The event binds to the alarm kind when read, its text then free.
        {"a definer", "kind", "alarm", true},
        {"a blank in a value", "wave", "a b.wav", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        QFile::remove(Route("a.~evt"));
        CScriptBaseItem* node = QByteArray(c.attribute) == "name" ? list : list->GetFirstChild();
        node->SetAttribute(c.attribute, c.value);
        const QByteArray expected = WriteDocument(*form->Document());
        RunTimersAutosave();
        EXPECT_TRUE(responder.boxes.isEmpty());
        if (c.readsBack) {
            EXPECT_EQ(Read(Route("a.~evt")), expected);
            EXPECT_FALSE(form->Document()->IsModified());
            continue;
        }
        EXPECT_FALSE(QFileInfo::exists(Route("a.~evt")));
        EXPECT_TRUE(form->Document()->IsModified());
        const QByteArray before = Read(Route("a.evt"));
        EXPECT_FALSE(form->SaveRoute());
        ASSERT_EQ(responder.boxes.size(), 1);
        EXPECT_EQ(responder.boxes[0].caption, Texts.Text(708));
        EXPECT_TRUE(responder.boxes[0].text.contains(Texts.Format(652, 2u, 28u))) << responder.boxes[0].text.toStdString();
        EXPECT_EQ(Read(Route("a.evt")), before);
    }
}

// What happens while the copy's text is read back: an edit stays for the
// next copy, a Save or a close drops the copy, another tick lets it go on.
TEST_F(AutosaveTest, EditsSavesAndClosesWhileTheCopyReadsBack)
{
    struct Case {
        const char* name;
        std::function<void(AutosaveTest&)> meanwhile;
        bool copyWritten;
    } cases[] = {
        {"an edit", [](AutosaveTest& t) { t.list->GetFirstChild()->SetAttribute("wave", "late.wav"); }, true},
        {"another tick", [](AutosaveTest& t) { t.form->AutosaveTimerTimer(); }, true},
        {"a Save", [](AutosaveTest& t) {
             EXPECT_TRUE(t.form->SaveRoute());
             EXPECT_FALSE(t.form->AutosavePending());
             EXPECT_EQ(t.Read(t.Route("a.evt")), WriteDocument(*t.form->Document()));
         }, false},
        {"a close", [](AutosaveTest& t) { t.form->CloseRoute(); }, false},
        {"No to the save question", [](AutosaveTest& t) {
             t.responder.Push(IDNO);
             EXPECT_TRUE(t.form->AskSaveChanges());
         }, false},
    };
    int round = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        if (!form->Document()->GetFirstChild())
            OpenProject();
        list = form->Document()->GetFirstChild();
        QFile::remove(Route("a.~evt"));
        const QByteArray value = "edit" + QByteArray::number(++round);
        list->SetAttribute("name", value);
        const QByteArray snapshot = WriteDocument(*form->Document());
        StartTimersAutosave();
        c.meanwhile(*this);
        const QByteArray now = WriteDocument(*form->Document());
        Finish();
        EXPECT_FALSE(form->AutosavePending());
        if (!c.copyWritten) {
            EXPECT_FALSE(QFileInfo::exists(Route("a.~evt")));
            continue;
        }
        EXPECT_EQ(Read(Route("a.~evt")), snapshot);
        // What came later is not lost: the document is still changed, and
        // the next copy has it.
        EXPECT_EQ(form->Document()->IsModified(), now != snapshot);
        if (now != snapshot) {
            RunTimersAutosave();
            EXPECT_EQ(Read(Route("a.~evt")), now);
            EXPECT_FALSE(form->Document()->IsModified());
        }
    }
}

// The user's Save of a large route reads its text back over the next turns:
// whatever the user does meanwhile, the route on disk ends as saved (or
// later), no copy is left behind and nothing asks again.
TEST_F(AutosaveTest, ASaveClickedIsCarriedOutWhateverComesMeanwhile)
{
    struct Case {
        const char* name;
        std::function<void(AutosaveTest&)> meanwhile;
        bool editedLater = false;
        QString route = QStringLiteral("a.evt"); // the saved route's file at the end
    } cases[] = {
        {"nothing", [](AutosaveTest&) {}},
        {"the timer's tick", [](AutosaveTest& t) { t.form->AutosaveTimerTimer(); }},
        {"an edit", [](AutosaveTest& t) { t.list->GetFirstChild()->SetAttribute("wave", "late.wav"); }, true},
        {"a second Save after an edit", [](AutosaveTest& t) {
             t.list->GetFirstChild()->SetAttribute("wave", "later.wav");
             t.form->BtnSaveClick();
         }},
        {"a close", [](AutosaveTest& t) { t.form->CloseRoute(); }},
        {"the save question", [](AutosaveTest& t) {
             t.responder.Push(IDNO);
             EXPECT_TRUE(t.form->AskSaveChanges());
         }},
        // The other route opens once the Save is written.
        {"another route", [](AutosaveTest& t) { t.form->SelectFilesNode(t.form->RoutesRoot()->child(1)); }},
        {"Save As onto the project", [](AutosaveTest& t) {
             t.dialogs.folders = {t.project};
             t.form->BtnSaveAsClick();
         }},
        {"Yes to the question of New", [](AutosaveTest& t) {
             t.responder.Push(IDYES);
             t.form->BtnNewClick();
         }},
        {"a rename of the route", [](AutosaveTest& t) {
             t.names.answers = {"c"};
             t.form->FTMRenameItemClick(t.form->SelectedFilesNode());
         }, false, QStringLiteral("c.evt")},
    };
    int round = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        form.reset();
        ScriptDocument().Clear(false);
        MakeProject(LargeRoute());
        OpenProject();
        list = form->Document()->GetFirstChild();
        ASSERT_TRUE(list);
        responder.boxes.clear();
        list->SetAttribute("name", "save" + QByteArray::number(++round));
        const QByteArray saved = WriteDocument(*form->Document());
        form->BtnSaveClick();
        c.meanwhile(*this);
        const QByteArray now = form->Document()->GetFirstChild() ? WriteDocument(*form->Document()) : saved;
        Finish();
        EXPECT_FALSE(form->AutosavePending());
        for (const auto& b : responder.boxes)
            ADD_FAILURE() << b.text.toStdString();
        const QByteArray disk = Read(Route(c.route));
        EXPECT_TRUE(disk == saved || disk == now) << disk.left(80).toStdString();
        EXPECT_FALSE(QFileInfo::exists(Route("a.~evt")));
        EXPECT_FALSE(QFileInfo::exists(Route("c.~evt")));
        EXPECT_FALSE(c.route != "a.evt" && QFileInfo::exists(Route("a.evt")));
        if (form->Document()->GetFirstChild() && form->CurrentRouteFile() == Route(c.route)) {
            EXPECT_EQ(form->Document()->IsModified(), c.editedLater);
        }
    }
}

TEST_F(AutosaveTest, ASaveClickedIsWrittenWhenTheWindowGoesAtOnce)
{
    list->SetAttribute("name", "saved");
    const QByteArray saved = WriteDocument(*form->Document());
    form->BtnSaveClick();
    form.reset();
    EXPECT_EQ(Read(Route("a.evt")), saved);
    EXPECT_FALSE(QFileInfo::exists(Route("a.~evt")));
    EXPECT_TRUE(responder.boxes.isEmpty());
}

// An action that needs a large route's changes saved first reads them back
// over the next turns and goes on once they are written; a rename of the
// open route saves nothing.
TEST_F(AutosaveTest, AnActionThatSavesFirstGoesOnOnceTheRouteIsWritten)
{
    struct Case {
        const char* name;
        std::function<void(AutosaveTest&)> action;
        std::function<void(AutosaveTest&, const QByteArray& saved, const QByteArray& original)> after;
        bool inTurns = true;
    } cases[] = {
        {"Save As",
         [](AutosaveTest& t) {
             t.dialogs.folders = {t.project + "_as"};
             t.form->BtnSaveAsClick();
         },
         [](AutosaveTest& t, const QByteArray& saved, const QByteArray& original) {
             EXPECT_EQ(t.Read(t.project + "_as/routes/a.evt"), saved);
             EXPECT_FALSE(QFileInfo::exists(t.project + "_as/routes/a.~evt"));
             EXPECT_EQ(t.Read(t.Route("a.evt")), original);
             EXPECT_EQ(t.form->CurrentRouteFile(), t.project + "_as/routes/a.evt");
         }},
        {"another route",
         [](AutosaveTest& t) { EXPECT_FALSE(t.form->SelectFilesNode(t.form->RoutesRoot()->child(1))); },
         [](AutosaveTest& t, const QByteArray& saved, const QByteArray& original) {
             EXPECT_EQ(t.Read(t.Route("a.~evt")), saved);
             EXPECT_EQ(t.Read(t.Route("a.evt")), original);
             EXPECT_EQ(t.form->CurrentRouteFile(), t.Route("b.evt"));
             EXPECT_EQ(t.form->SelectedFilesNode(), t.form->FindRouteNode("b.evt"));
         }},
        {"Yes to the question of New",
         [](AutosaveTest& t) {
             t.responder.Push(IDYES);
             t.form->BtnNewClick();
         },
         [](AutosaveTest& t, const QByteArray& saved, const QByteArray&) {
             EXPECT_EQ(t.Read(t.Route("a.evt")), saved);
             EXPECT_FALSE(QFileInfo::exists(t.Route("a.~evt")));
             // New went on to its folder, cancelled here.
             EXPECT_EQ(t.dialogs.folderSetups.size(), 1);
         }},
        {"Yes to the question of the Open button's list",
         [](AutosaveTest& t) {
             t.responder.Push(IDYES);
             t.form->BtnOpenDropDown();
         },
         [](AutosaveTest& t, const QByteArray& saved, const QByteArray&) {
             EXPECT_EQ(t.Read(t.Route("a.evt")), saved);
             EXPECT_FALSE(QFileInfo::exists(t.Route("a.~evt")));
             EXPECT_FALSE(t.form->Document()->IsModified());
         }},
        {"Yes to an entry of the Open list after Cancel to its question",
         [](AutosaveTest& t) {
             t.responder.Push(IDCANCEL);
             t.form->BtnOpenDropDown();
             t.responder.Push(IDYES);
             t.form->NewItem->trigger();
         },
         [](AutosaveTest& t, const QByteArray& saved, const QByteArray&) {
             EXPECT_EQ(t.Read(t.Route("a.evt")), saved);
             EXPECT_FALSE(QFileInfo::exists(t.Route("a.~evt")));
             EXPECT_EQ(t.dialogs.folderSetups.size(), 1);
         }},
        {"a rename of the open route",
         [](AutosaveTest& t) {
             t.names.answers = {"c"};
             t.form->FTMRenameItemClick(t.form->SelectedFilesNode());
         },
         [](AutosaveTest& t, const QByteArray& saved, const QByteArray& original) {
             EXPECT_EQ(t.Read(t.Route("c.evt")), original);
             EXPECT_FALSE(QFileInfo::exists(t.Route("c.~evt")));
             EXPECT_FALSE(QFileInfo::exists(t.Route("a.~evt")));
             EXPECT_TRUE(t.form->Document()->IsModified());
             t.form->BtnSaveClick();
             t.Finish();
             EXPECT_EQ(t.Read(t.Route("c.evt")), saved);
         },
         false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        form.reset();
        ScriptDocument().Clear(false);
        QDir(project).removeRecursively();
        QDir(project + "_as").removeRecursively();
        MakeProject(LargeRoute());
        OpenProject();
        list = form->Document()->GetFirstChild();
        ASSERT_TRUE(list);
        responder.boxes.clear();
        dialogs.folderSetups.clear();
        const QByteArray original = Read(Route("a.evt"));
        list->SetAttribute("name", "edited");
        const QByteArray saved = WriteDocument(*form->Document());
        c.action(*this);
        EXPECT_EQ(form->AutosavePending(), c.inTurns);
        Finish();
        for (const auto& b : responder.boxes)
            if (b.text != Texts.Text(722))
                ADD_FAILURE() << b.text.toStdString();
        c.after(*this, saved, original);
    }
}

// While an action waits for its save, the user goes on: a later edit is
// saved too before the other route opens, a Save commits, the question of
// New takes over.
TEST_F(AutosaveTest, AnotherRouteAskedForWhileItsSaveReadsBack)
{
    struct Case {
        const char* name;
        std::function<void(AutosaveTest&)> meanwhile;
        const char* copy; // the copy of the route left: "saved", "now" or none
        const char* route; // the route file: "original" or "saved"
        const char* open; // the route open at the end
    } cases[] = {
        {"nothing", [](AutosaveTest&) {}, "saved", "original", "b.evt"},
        {"an edit", [](AutosaveTest& t) { t.list->GetFirstChild()->SetAttribute("wave", "late.wav"); }, "now", "original", "b.evt"},
        {"a Save", [](AutosaveTest& t) { t.form->BtnSaveClick(); }, nullptr, "saved", "b.evt"},
        {"Yes to the question of New", [](AutosaveTest& t) {
             t.responder.Push(IDYES);
             t.form->BtnNewClick();
         }, nullptr, "saved", "a.evt"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        form.reset();
        ScriptDocument().Clear(false);
        QDir(project).removeRecursively();
        MakeProject(LargeRoute());
        OpenProject();
        list = form->Document()->GetFirstChild();
        ASSERT_TRUE(list);
        responder.boxes.clear();
        const QByteArray original = Read(Route("a.evt"));
        list->SetAttribute("name", "edited");
        const QByteArray saved = WriteDocument(*form->Document());
        form->SelectFilesNode(form->RoutesRoot()->child(1));
        c.meanwhile(*this);
        const QByteArray now = WriteDocument(*form->Document());
        Finish();
        for (const auto& b : responder.boxes)
            if (b.text != Texts.Text(722))
                ADD_FAILURE() << b.text.toStdString();
        if (!c.copy)
            EXPECT_FALSE(QFileInfo::exists(Route("a.~evt")));
        else
            EXPECT_EQ(Read(Route("a.~evt")), QByteArray(c.copy) == "saved" ? saved : now);
        EXPECT_EQ(Read(Route("a.evt")), QByteArray(c.route) == "saved" ? saved : original);
        EXPECT_EQ(form->CurrentRouteFile(), Route(c.open));
    }
}

// A box the user answers while another route waits for this one's copy:
// the route it asks about stays open until the box is answered, and what
// the answer does lands in that route's copy before the other one opens.
TEST_F(AutosaveTest, ABoxUpWhileAnotherRouteWaitsActsOnTheRouteItAsksAbout)
{
    struct Case {
        const char* name;
        std::function<void(AutosaveTest&, QTreeWidgetItem* event)> action;
    } cases[] = {
        {"Yes to deleting a node",
         [](AutosaveTest& t, QTreeWidgetItem* event) {
             ASSERT_TRUE(t.form->EventlistTreeNodeContextMenu(event));
             t.responder.Push(IDYES);
             t.form->TMDeleteItemClick();
         }},
        {"a name left empty",
         [](AutosaveTest& t, QTreeWidgetItem* event) { EXPECT_FALSE(t.form->EventlistTreeEdited(event, QString())); }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Reopen();
        const QByteArray other = Read(Route("b.evt"));
        list->SetAttribute("name", "edited");
        QTreeWidgetItem* event = form->TreeNodeOf(list->GetFirstChild());
        ASSERT_TRUE(event);
        EXPECT_FALSE(form->SelectFilesNode(form->RoutesRoot()->child(1)));
        ASSERT_TRUE(form->ActionAwaitsSave());
        QString openInBox;
        responder.onBox = [&](const CScriptedResponder::Box&) {
            // Far more turns than the copy needs to be written.
            for (int turn = 0; turn < 2000 && form->CurrentRouteFile() == Route("a.evt"); ++turn)
                QCoreApplication::processEvents();
            openInBox = form->CurrentRouteFile();
        };
        c.action(*this, event);
        responder.onBox = {};
        EXPECT_EQ(openInBox, Route("a.evt"));
        ASSERT_EQ(form->CurrentRouteFile(), Route("a.evt"));
        const QByteArray now = WriteDocument(*form->Document());
        Finish();
        EXPECT_EQ(form->CurrentRouteFile(), Route("b.evt"));
        EXPECT_EQ(Read(Route("b.evt")), other);
        EXPECT_EQ(Read(Route("a.~evt")), now);
    }
}

// A route deleted in the files tree stays deleted with its copy, whatever
// save of it was under way.
TEST_F(AutosaveTest, ARouteDeletedWhileItsCopyReadsBackStaysDeleted)
{
    struct Case {
        const char* name;
        std::function<void(AutosaveTest&)> save;
    } cases[] = {
        {"a Save", [](AutosaveTest& t) { t.form->BtnSaveClick(); }},
        {"Yes to the question of New",
         [](AutosaveTest& t) {
             t.responder.Push(IDYES);
             t.form->BtnNewClick();
         }},
        {"the timer's copy", [](AutosaveTest& t) { t.form->AutosaveTimerTimer(); }},
    };
    for (const bool alone : {true, false})
        for (const Case& c : cases) {
            SCOPED_TRACE(std::string(c.name) + (alone ? ", alone" : ", beside another route"));
            Reopen(alone);
            list->SetAttribute("name", "edited");
            c.save(*this);
            ASSERT_TRUE(form->AutosavePending());
            responder.Push(IDYES);
            form->FTMDeleteItemClick(form->FindRouteNode("a.evt"));
            Finish();
            EXPECT_FALSE(QFileInfo::exists(Route("a.evt")));
            EXPECT_FALSE(QFileInfo::exists(Route("a.~evt")));
            EXPECT_FALSE(form->FindRouteNode("a.evt"));
        }
}

// New or Open right after a Save of a large route waits for that Save over
// the next turns, as Save As does, and goes on once it is written without a
// question: the Save was the answer.
TEST_F(AutosaveTest, ACommandRightAfterASaveWaitsForItInTurns)
{
    struct Case {
        const char* name;
        std::function<void(AutosaveTest&)> command;
    } cases[] = {
        {"New", [](AutosaveTest& t) { t.form->BtnNewClick(); }},
        {"Open", [](AutosaveTest& t) { t.form->BtnOpenClick(); }},
    };
    int round = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Reopen();
        list->SetAttribute("name", "save" + QByteArray::number(++round));
        const QByteArray saved = WriteDocument(*form->Document());
        form->BtnSaveClick();
        QCoreApplication::processEvents();
        ASSERT_TRUE(form->AutosavePending());
        c.command(*this);
        EXPECT_TRUE(form->AutosavePending());
        EXPECT_TRUE(dialogs.folderSetups.isEmpty());
        Finish();
        EXPECT_EQ(Read(Route("a.evt")), saved);
        EXPECT_FALSE(QFileInfo::exists(Route("a.~evt")));
        EXPECT_EQ(dialogs.folderSetups.size(), 1);
        for (const auto& b : responder.boxes)
            ADD_FAILURE() << b.text.toStdString();
    }
}

// A menu shown while a command waits for a save acts on the nodes it was
// opened on: the command goes on once the menu is gone.
TEST_F(AutosaveTest, AMenuUpWhileACommandWaitsActsOnTheNodeItWasOpenedOn)
{
    for (const bool pick : {false, true}) {
        SCOPED_TRACE(pick ? "Delete picked" : "the menu left");
        Reopen();
        list->SetAttribute("name", "edited");
        form->BtnSaveClick();
        QCoreApplication::processEvents();
        ASSERT_TRUE(form->AutosavePending());
        form->BtnNewClick();
        ASSERT_TRUE(form->ActionAwaitsSave());
        QTreeWidgetItem* route = form->FindRouteNode("a.evt");
        ASSERT_TRUE(route);
        form->FilesTreeNodeContextMenu(route);
        form->FTreeMenu->popup(form->FilesTree->viewport()->mapToGlobal(form->FilesTree->visualItemRect(route).center()));
        ASSERT_TRUE(form->FTreeMenu->isVisible());
        // Far more turns than the save needs to be written.
        for (int turn = 0; turn < 2000 && dialogs.folderSetups.isEmpty(); ++turn)
            QCoreApplication::processEvents();
        ASSERT_TRUE(dialogs.folderSetups.isEmpty());
        ASSERT_EQ(form->FindRouteNode("a.evt"), route);
        form->FTreeMenu->hide();
        if (pick) {
            responder.Push(IDYES);
            form->FTMDeleteItem->trigger();
            Finish();
            EXPECT_FALSE(QFileInfo::exists(Route("a.evt")));
            EXPECT_FALSE(QFileInfo::exists(Route("a.~evt")));
        } else {
            Finish();
            EXPECT_EQ(dialogs.folderSetups.size(), 1);
            EXPECT_FALSE(QFileInfo::exists(Route("a.~evt")));
        }
    }
}
