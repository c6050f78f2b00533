/*
 * Runs the editor against real project folders and checks the files tree, the disk and the
 * settings after each command. FillFilesTree reads a folder into two roots, one for routes and one
 * for resources, and opening, saving as and the recent list build on that read. Answers to message
 * boxes and folder pickers are queued before the call that asks for them, because the call doesn't
 * return until it has them. Where time matters the tests advance a fake clock, so the cancel
 * window's seconds don't depend on the machine. Resetting the form ends one editor, and the next
 * starts only from what is on disk and in the settings.
 */
#include "EditorTestSupport.h"

#include "library/Textsu.h"
#include "platform/IniFile.h"
#include "scripts/ui/ScriptSmallForms.h"

#include <QTest>
#include <QTimer>
#include <QToolButton>
#include <QWindow>

using namespace kestrin;
using namespace kestrin::test;

// Extensions match in either case, so SOUND.WAV and Notes.TXT are listed. A file of the wrong type
// for its place is left out, as notes.txt is in the routes folder and other.evt outside it.
TEST_F(EditorTest, ProjectListingFollowsTheDiskUnderTheFilter)
{
    // An existing "Routes" is the routes folder; "routes" inside a user
    // folder is an ordinary folder.
    Write(project + "/Routes/r1.evt", "");
    Write(project + "/Routes/notes.txt", "");
    Write(project + "/wave/SOUND.WAV", "");
    Write(project + "/wave/a.wav", "");
    Write(project + "/wave/B.wav", "");
    Write(project + "/txt/Notes.TXT", "");
    Write(project + "/user/routes/x.wav", "");
    Write(project + "/other.evt", "");
    Write(project + "/doc.doc", "");
    Make();
    form->ResetFilesTree();
    ASSERT_TRUE(form->FillFilesTree(project, nullptr, false));
    // The existing folder is used under its own spelling, so no second one in lower case may
    // appear beside it.
    EXPECT_FALSE(QFileInfo::exists(project + "/routes"));
    EXPECT_EQ(Listing(form->RoutesRoot()), QStringList{"r1.evt"});
    // Names sort by character code, capitals before small letters: B.wav, SOUND.WAV, a.wav.
    EXPECT_EQ(Listing(form->ResourcesRoot()),
              (QStringList{"txt/", "txt/Notes.TXT", "user/", "user/routes/", "user/routes/x.wav", "wave/", "wave/B.wav",
                           "wave/SOUND.WAV", "wave/a.wav"}));
    EXPECT_EQ(form->GetRoutesPath(false), project + "/Routes");
    EXPECT_EQ(form->GetProjectPath(true, true), "quavix/");
    // Folders follow the same order, txt, user, wave, so child 2 is wave and its first child is
    // B.wav.
    EXPECT_EQ(form->GetNodePath(form->ResourcesRoot()->child(2)->child(0), true), "quavix/wave/B.wav");
}

TEST_F(EditorTest, OpeningWithoutRoutesAsksAndNewProjectCreatesFolders)
{
    // The project folder exists but is empty, so the read has to ask about the missing routes
    // folder. A "no" must fail the read and create nothing.
    QDir().mkpath(project);
    Make();
    boxAnswer = BOX_NO;
    EXPECT_FALSE(form->FillFilesTree(project, nullptr, false));
    ASSERT_EQ(boxes.size(), 1u);
    EXPECT_TRUE(boxes[0].contains("not exists")) << boxes[0].toStdString();
    EXPECT_FALSE(QFileInfo::exists(project + "/routes"));

    // A new project asks nothing for its folders, then offers a route (731).
    const QString fresh = dir.path() + "/fresh";
    dialogs.folders = {fresh};
    // Cancelling the offered route ends the command, but the folders made before the question
    // stay.
    responder.Push(IDCANCEL);
    form->NewItemClick(nullptr);
    EXPECT_TRUE(QFileInfo(fresh + "/routes").isDir());
    EXPECT_TRUE(QFileInfo(fresh + "/wave").isDir());
    EXPECT_TRUE(QFileInfo(fresh + "/txt").isDir());
    ASSERT_EQ(responder.boxes.size(), 1);
    EXPECT_EQ(responder.boxes[0].text, Texts.Text(731));
    EXPECT_TRUE(dialogs.folderSetups[0].createAndDelete);
}

// Yes puts the copy in the route's place, no drops the copy, and cancel stops the opening with
// both files untouched.
TEST_F(EditorTest, LeftCopiesAreOfferedOnOpening)
{
    struct Case {
        int answer;
        bool opened;
        QByteArray route;
        bool copyLeft;
    } cases[] = {
        {IDYES, true, "copy", false},
        {IDNO, true, "route", false},
        {IDCANCEL, false, "route", true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.answer);
        Write(Route("a.evt"), "route");
        Write(Route("a.~evt"), "copy");
        Make();
        // Emptied so that the first box below belongs to this case.
        responder.boxes.clear();
        responder.Push(c.answer);
        EXPECT_EQ(form->FillFilesTree(project, nullptr, false), c.opened);
        ASSERT_GE(responder.boxes.size(), 1);
        EXPECT_TRUE(responder.boxes[0].text.startsWith("Route`s folder")) << responder.boxes[0].text.toStdString();
        EXPECT_EQ(Read(Route("a.evt")), c.route);
        EXPECT_EQ(QFileInfo::exists(Route("a.~evt")), c.copyLeft);
        form.reset();
        // After cancel the copy is still on disk, so it is removed here before another case can
        // find it.
        QFile::remove(Route("a.~evt"));
    }
}

TEST_F(EditorTest, RoutesFolderChosenOffersItsParent)
{
    MakeProject();
    Make();
    // The picker returns the routes folder itself. After a yes its parent becomes the project, and
    // the route inside is opened as usual.
    dialogs.folders = {project + "/routes"};
    responder.Push(IDYES); // 732
    form->OpenItemClick();
    EXPECT_EQ(responder.boxes.value(0).text, Texts.Text(732));
    EXPECT_EQ(form->PcProjectFolder(), project);
    EXPECT_EQ(form->CurrentRouteFile(), Route("a.evt"));
}

TEST_F(EditorTest, RecentListKeepsTenAndRemovesLeftoverKeys)
{
    Make();
    IniFile* ini = data->Settings();
    // Ten entries use the keys 0 to 9, so 10 and 11 can only be leftovers of a longer list, and
    // saving must remove them.
    ini->WriteString("ScriptsEditorForm", "LastFileName_10", "stale");
    ini->WriteString("ScriptsEditorForm", "LastFileName_11", "stale");
    for (int i = 0; i < 11; ++i) {
        const QString p = dir.path() + QStringLiteral("/p%1").arg(i);
        Write(p + "/routes/r.evt", ReadData("route_city.txt"));
        ASSERT_TRUE(form->FillFilesTree(p, nullptr, false));
        // Selecting the route's node opens it, and that is what puts it on the recent list.
        // Reading the project alone isn't enough for this test.
        ASSERT_TRUE(form->SelectFilesNode(form->RoutesRoot()->child(0)));
    }
    EXPECT_EQ(form->RecentList().size(), 11);
    // In memory the list holds all eleven routes. Hiding the page writes it out, and only there is
    // it cut to ten.
    form->AutoinformerPageHide();
    // The newest comes first: key 0 holds p10 and key 9 holds p1, so p0 falls off.
    for (int i = 0; i < 10; ++i)
        EXPECT_EQ(ini->ReadString("ScriptsEditorForm", QStringLiteral("LastFileName_%1").arg(i), ""),
                  dir.path() + QStringLiteral("/p%1/routes/r.evt").arg(10 - i));
    EXPECT_FALSE(ini->ValueExists("ScriptsEditorForm", "LastFileName_10"));
    EXPECT_FALSE(ini->ValueExists("ScriptsEditorForm", "LastFileName_11"));

    // The drop-down lists the others, most recent first, not the open route.
    form->BtnOpenDropDown();
    const auto actions = form->OpenFileMenu->actions();
    ASSERT_GE(actions.size(), 3);
    // p10 is open and therefore left out, which makes p9 the first entry.
    EXPECT_EQ(actions[0]->text(), dir.path() + "/p9/routes/r.evt");
    for (QAction* a : actions)
        EXPECT_NE(a->text(), dir.path() + "/p10/routes/r.evt");

    // The next start reopens the most recent route.
    form.reset();
    // The new form knows the route only through the settings written when the page was hidden.
    Make();
    form->AutoinformerPageShow();
    EXPECT_EQ(form->CurrentRouteFile(), dir.path() + "/p10/routes/r.evt");
}

TEST_F(EditorTest, SaveAsIntoTheProjectIsRefusedAndOntoItCommitsCopies)
{
    MakeProject();
    OpenProject();
    // A folder inside the project can't be the target, since the copy would become part of its own
    // source.
    dialogs.folders = {project + "/wave"};
    form->BtnSaveAsClick();
    EXPECT_TRUE(SomeBox("placed in project folder structure"));
    // A working copy beside the routes stands for a change not yet saved. Saving onto the
    // project's own folder moves its content into b.evt and removes it.
    Write(Route("b.~evt"), "changed");
    dialogs.folders = {project};
    form->BtnSaveAsClick();
    EXPECT_EQ(Read(Route("b.evt")), "changed");
    EXPECT_FALSE(QFileInfo::exists(Route("b.~evt")));
    // Elsewhere: the project travels, the old one keeps its saved state.
    const QString copy = dir.path() + "/copy";
    dialogs.folders = {copy};
    form->BtnSaveAsClick();
    EXPECT_EQ(Read(copy + "/routes/b.evt"), "changed");
    // The editor goes over to the new place, and the open route keeps its name under the new
    // folder.
    EXPECT_EQ(form->PcProjectFolder(), copy);
    EXPECT_EQ(form->CurrentRouteFile(), copy + "/routes/a.evt");
}

TEST_F(EditorTest, CancelWindowCountsFromTheOperationsStartAcrossAWrap)
{
    TCancelOperationForm window;
    // Adding 0x2000 to 0xFFFFF000 wraps to 0x1000. The unsigned difference is still 0x2000, or
    // 8192 ms, which shows as 8 seconds.
    clock.setTick(0xFFFFF000u);
    const uint32_t start = clock.tickCount();
    clock.advance(0x2000); // wraps
    window.ShowOperation(start, 761, 762, 763);
    EXPECT_TRUE(window.isVisible());
    EXPECT_EQ(window.Text->text(), Texts.Format(762, 8u));
    EXPECT_EQ(window.windowTitle(), Texts.Text(761));
    // A second operation while shown keeps the first.
    window.ShowOperation(clock.tickCount(), 761, 762, 763);
    // Counted from the first start this makes 11192 ms, shown as 11. Had the second call replaced
    // the start, it would show 3.
    clock.advance(3000);
    window.TimerTimer();
    EXPECT_EQ(window.Text->text(), Texts.Format(762, 11u));
    window.CancelBtnClick();
    EXPECT_EQ(window.Cancelled, 1);
    // Hiding also clears the cancel mark, so the next operation doesn't begin as already
    // cancelled.
    window.HideOperation();
    EXPECT_EQ(window.Cancelled, 0);
    EXPECT_FALSE(window.isVisible());
}

// A form: the caption beside its spin box, the buttons under them, the
// dialog no larger than its contents (not Qt's 640x480 of a widget never shown).
TEST_F(EditorTest, TunesDialogIsLaidOutAsAForm)
{
    TScriptEditorTunesForm tunes;
    tunes.show();
    // Showing only posts part of the layout work, so the sizes are read after the pending events
    // have run.
    QCoreApplication::processEvents();
    EXPECT_EQ(tunes.size(), tunes.sizeHint());
    EXPECT_LT(tunes.height(), 200);
    const QRect caption = tunes.MaxEventlistsCountCaption->geometry();
    const QRect edit = tunes.MaxEventlistsCountEdit->geometry();
    EXPECT_GE(caption.width(), tunes.MaxEventlistsCountCaption->sizeHint().width());
    EXPECT_GE(edit.left(), caption.right()) << "the spin box stands beside its caption";
    EXPECT_LT(edit.width(), tunes.width() / 2);
    EXPECT_GT(tunes.OkBtn->y(), edit.bottom());
    tunes.CancelBtnClick();
}

TEST_F(EditorTest, TunesDialogAsksOnlyFromTheCloseBox)
{
    TScriptEditorTunesForm tunes;
    tunes.FormShow();
    EXPECT_EQ(tunes.MaxEventlistsCountEdit->value(), 10);
    EXPECT_FALSE(tunes.ApplyBtn->isEnabled());
    tunes.MaxEventlistsCountEdit->setValue(12);
    EXPECT_TRUE(tunes.ApplyBtn->isEnabled());
    // Cancel drops the changed value without a question, and the stored setting still reads as 10.
    tunes.CancelBtnClick();
    EXPECT_TRUE(responder.boxes.isEmpty());
    EXPECT_EQ(data->Settings()->ReadInteger("Autoinformer", "MaxEventlistsCount", 10), 10);

    // Showing the form again loads the stored value, so 12 counts as a change once more. This time
    // the close query asks: cancel keeps the dialog open, and yes saves before it closes.
    tunes.FormShow();
    tunes.MaxEventlistsCountEdit->setValue(12);
    responder.Push(IDCANCEL);
    EXPECT_FALSE(tunes.FormCloseQuery());
    responder.Push(IDYES);
    EXPECT_TRUE(tunes.FormCloseQuery());
    EXPECT_EQ(responder.boxes.size(), 2);
    EXPECT_EQ(data->Settings()->ReadInteger("Autoinformer", "MaxEventlistsCount", 10), 12);
    tunes.FormShow();
    EXPECT_FALSE(tunes.ApplyBtn->isEnabled());
}

namespace {
// A click as the window system delivers the user's: to the window, which
// passes it to the widget under it unless another window holds the input.
void ClickAsTheUser(QWidget* widget, QPoint at = QPoint())
{
    // A null point is (0, 0), which is also the default argument, so it stands for the widget's
    // centre and the corner itself can't be clicked.
    if (at.isNull())
        at = widget->rect().center();
    // The click goes to the native window, so Qt's modal blocking applies to it. Sent straight to
    // the widget it would skip that check. The window must have been shown, or it has no handle.
    QWidget* top = widget->window();
    QTest::mouseClick(top->windowHandle(), Qt::LeftButton, {}, widget->mapTo(top, at));
}
} // namespace

// A read of a project long enough to show its cancel window: whatever the
// user clicks meanwhile, or a handler that rebuilds the files tree in the
// middle, the read never goes on with nodes that are gone, and only the
// cancel window takes the user's input until the read ends.
TEST_F(EditorTest, ALongProjectReadTakesOnlyItsCancelWindow)
{
    MakeProject();
    for (int i = 0; i < 120; ++i)
        Write(project + QStringLiteral("/wave/w%1.wav").arg(i, 3, 10, QChar(u'0')), "");
    const QString other = dir.path() + "/other";
    Write(other + "/routes/z.evt", ReadData("route_city.txt"));
    struct Case {
        const char* name;
        // Done once the cancel window shows.
        std::function<void()> act;
        // The result expected from FillFilesTree: true when the read runs to its end in spite of
        // the act.
        bool read;
        // The act ends the project read: its window closes at once.
        bool closes;
    } cases[] = {
        {"Open clicked", [&] { ClickAsTheUser(form->BtnOpen, QPoint(4, form->BtnOpen->height() / 2)); }, true, false},
        {"New clicked", [&] { ClickAsTheUser(form->BtnNew); }, true, false},
        {"Cancel clicked", [&] { ClickAsTheUser(form->CancelOperationForm()->CancelBtn); }, false, false},
        {"tree rebuilt", [&] { form->ResetFilesTree(); }, false, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Make();
        form->resize(1200, 700);
        form->show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(form.get()));
        // If Open or New did run, it would find this folder waiting, and its picker would leave a
        // record in folderSetups.
        dialogs.folders = {other};
        dialogs.folderSetups.clear();
        responder.boxes.clear();
        bool acted = false;
        // Time passes while the read dispatches the thread's events.
        QTimer ticks;
        // A zero interval fires on each pass through the event loop, so every time the read
        // dispatches events the clock gains 100 ms, until the cancel window is due.
        ticks.setInterval(0);
        QObject::connect(&ticks, &QTimer::timeout, [&] {
            clock.advance(100);
            if (!acted && form->CancelOperationForm()->isVisible()) {
                // Set before the act, because the act may dispatch events itself and bring the
                // timer back in here.
                acted = true;
                c.act();
                // A click on Cancel only asks the read to stop, so the window is still up at this
                // point. Rebuilding the tree closes it at once.
                EXPECT_EQ(form->CancelOperationForm()->isVisible(), !c.closes);
            }
        });
        ticks.start();
        // The whole read happens inside this call, and so do the timer and the act.
        EXPECT_EQ(form->FillFilesTree(project, nullptr, false), c.read);
        ticks.stop();
        EXPECT_TRUE(acted);
        EXPECT_TRUE(dialogs.folderSetups.isEmpty()) << "no command ran inside the read";
        EXPECT_EQ(form->PcProjectFolder(), project);
        if (c.read) {
            EXPECT_EQ(Listing(form->RoutesRoot()), (QStringList{"a.evt", "b.evt"}));
            // All 120 waves must be there, along with two other entries, so the act made the read
            // neither skip nor repeat rows.
            EXPECT_EQ(Listing(form->ResourcesRoot()).size(), 2 + 120);
        } else {
            // A read that was ended leaves both roots empty, not half filled.
            EXPECT_EQ(form->RoutesRoot()->childCount() + form->ResourcesRoot()->childCount(), 0);
        }
        EXPECT_FALSE(form->CancelOperationForm()->isVisible());
        form.reset();
    }
}
