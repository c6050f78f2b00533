/*
 * Checks how the scripts editor names, adds, imports, moves, renames and deletes project files,
 * and which double-clicks reach an opener or the sound player. Two tests call the free naming
 * functions through tables of input and expected result; the rest drive a real form over a project
 * in a temporary folder. There the replies are queued first: file names in names.answers, message
 * box buttons through responder.Push, and file choices in dialogs.openFiles. After each command
 * the tests compare the disk, the tree and the boxes shown, so a reply must be queued before the
 * command that consumes it.
 */
#include "EditorTestSupport.h"

#include "library/Textsu.h"
#include "loading/ui/FileNameF.h"

#include <QLineEdit>

using namespace kestrin;
using namespace kestrin::test;

// Table of names and result codes: 0 accepts, 2 is an empty name, 3 a part that is too long, 4 a
// character or second dot that is not allowed. Length is judged first: "abcdefghijklm-" has 14
// characters and a dash, and gives 3, not 4. An empty base or an empty extension passes, as ".wav"
// and "name." show.
TEST(ScriptFileNames, EightThreeRule)
{
    struct Case {
        const char* name;
        int code;
    } cases[] = {
        {"ROUTE_01.EVT", 0}, {"ab-c.wav", 4},       {"abcdefghi.wa", 3}, {"abcdefghij", 3}, {"a.b.c", 4},
        {"", 2},             {".wav", 0},           {"name.", 0},        {"abcdefgh", 0},   {"a b.wav", 4},
        {"abcdefghijklm-", 3}, {"\xd0\xb0.txt", 4}, {"abc.wave", 3},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(CheckFileName83(QString::fromUtf8(c.name)), c.code);
    }
}

// The copy's name puts a tilde after the last dot, so "a.b.evt" becomes "a.b.~evt". Without a dot
// in the file name ".~" is appended, and a dot in a folder name does not count: "/p/dir.d/x" gives
// "/p/dir.d/x.~".
TEST(ScriptFileNames, AutosaveNames)
{
    struct Case {
        const char* route;
        const char* copy;
    } cases[] = {
        {"/p/routes/a.evt", "/p/routes/a.~evt"},
        {"/p/routes/noext", "/p/routes/noext.~"},
        {"/p/dir.d/x", "/p/dir.d/x.~"},
        {"a.b.evt", "a.b.~evt"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.route);
        EXPECT_EQ(ScriptAutosaveName(c.route), c.copy);
    }
    EXPECT_EQ(ScriptRouteOfAutosave("/p/routes/a.~evt"), "/p/routes/a.evt");
    // A temporary of a whole-file write never matches the route or copy masks.
    EXPECT_FALSE(MatchesFileMask("a.evt.XXXXXX", "*.evt"));
    EXPECT_FALSE(MatchesFileMask("a.~evt.XXXXXX", "*.~evt"));
}

TEST_F(EditorTest, PathChecks)
{
    MakeProject();
    OpenProject();
    // In each row, answer is the button queued for a question (0 queues none), code the expected
    // result and box the number of the expected text (0 for no box). For a wave under txt, flag 2
    // asks with box 719 and the answer decides, Yes giving 0 and No giving 1; with flag 0 box 720
    // only reports and the result is 1. Folder names on the path get the 8.3 codes as well: 4 for
    // "my-dir", 3 for "toolongname".
    struct Case {
        QString path;
        int kind;
        int flags;
        int answer;
        int code;
        short box;
    } cases[] = {
        {project + "/wave/bell.wav", SFK_WAVE, 0, 0, 0, 0},
        {project + "/wave/SOUND.WAV", SFK_WAVE, 2, IDYES, 1, 711},
        {project + "/wave/SOUND.WAV", SFK_WAVE, 0, 0, 1, 712},
        {project + "/routes/route01.evt", SFK_WAVE, 1, 0, 1, 0},
        {dir.path() + "/outside/bell.wav", SFK_WAVE, 2, 0, 5, 718},
        {project + "/txt/bell.wav", SFK_WAVE, 2, IDNO, 1, 719},
        {project + "/txt/bell.wav", SFK_WAVE, 2, IDYES, 0, 719},
        {project + "/txt/bell.wav", SFK_WAVE, 0, 0, 1, 720},
        {project + "/wave/my-dir/bell.wav", SFK_WAVE, 0, 0, 4, 715},
        {project + "/wave/toolongname/bell.wav", SFK_WAVE, 0, 0, 3, 714},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.path.toStdString());
        responder.boxes.clear();
        if (c.answer)
            responder.Push(c.answer);
        EXPECT_EQ(form->CheckFilePath(c.path, c.kind, c.flags), c.code);
        if (c.box) {
            ASSERT_EQ(responder.boxes.size(), 1);
            // The shown text has its placeholders filled in, so only the part of the template
            // before the first percent sign and the first line break can be compared.
            EXPECT_TRUE(responder.boxes[0].text.startsWith(Texts.Text(c.box).section(u'%', 0, 0).section(u'\n', 0, 0)))
                << responder.boxes[0].text.toStdString();
        } else {
            EXPECT_TRUE(responder.boxes.isEmpty());
        }
    }
}

TEST_F(EditorTest, FileCommandsKeepTheTreeEqualToTheDisk)
{
    MakeProject();
    Write(project + "/wave/bell.wav", "RIFF");
    OpenProject();
    // Compares the resources tree with a fresh walk of the project folder, order included. Folders
    // are listed with a trailing slash before their contents, as "wave/" and then "wave/bell.wav".
    auto expectDisk = [&] {
        QStringList disk;
        std::function<void(const QString&, const QString&)> walk = [&](const QString& folder, const QString& prefix) {
            QDir d(folder);
            for (const QFileInfo& i : d.entryInfoList(QDir::AllEntries | QDir::NoDotAndDotDot, QDir::DirsFirst | QDir::Name)) {
                // An empty prefix means the project's top level, so only that "routes" folder is
                // skipped; one deeper down would still be listed.
                if (prefix.isEmpty() && i.fileName() == "routes")
                    continue;
                const QString ext = i.suffix().toLower();
                if (i.isDir()) {
                    disk << prefix + i.fileName() + "/";
                    walk(i.filePath(), prefix + i.fileName() + "/");
                } else if (ext == "wav" || ext == "txt") {
                    disk << prefix + i.fileName();
                }
            }
        };
        walk(project, QString());
        EXPECT_EQ(Listing(form->ResourcesRoot()), disk);
    };
    // Looks the node up by its text at each call instead of keeping a pointer, because the
    // commands in between change the tree. Gives null when no node has the text.
    auto node = [&](const QString& text) {
        const auto found = form->FilesTree->findItems(text, Qt::MatchExactly | Qt::MatchRecursive);
        return found.isEmpty() ? nullptr : found.first();
    };

    // Add a route: an existing name is refused (756), a new one opens.
    names.answers = {"b"};
    form->FTMAddRouteItemClick();
    EXPECT_TRUE(SomeBox("already exists"));
    names.answers = {"c"};
    form->FTMAddRouteItemClick();
    EXPECT_TRUE(QFileInfo::exists(Route("c.evt")));
    EXPECT_EQ(form->CurrentRouteFile(), Route("c.evt"));
    EXPECT_EQ(names.lastMaxLength, 8);

    // A user folder, then an import whose extension comes in capitals.
    names.answers = {"music"};
    form->AddFolder(form->ResourcesRoot(), 4);
    expectDisk();
    Write(dir.path() + "/in/SOUND.WAV", "RIFF1");
    Write(dir.path() + "/in/NOTES.TXT", "hello");
    Write(dir.path() + "/in/bell.wav", "RIFF2");
    // One reply holding three files: the inner list is what a single dialog returns.
    dialogs.openFiles = {{dir.path() + "/in/SOUND.WAV", dir.path() + "/in/NOTES.TXT", dir.path() + "/in/bell.wav"}};
    responder.boxes.clear();
    responder.Push(IDNO); // keep the existing bell.wav
    form->FTMImportResourcesItemClick(node("bell.wav"));
    // The import lands in the folder of the clicked bell.wav, keeps the base name as it was and
    // writes the extension in lower case.
    EXPECT_EQ(Read(project + "/wave/SOUND.wav"), "RIFF1");
    EXPECT_EQ(Read(project + "/wave/NOTES.txt"), "hello");
    EXPECT_EQ(Read(project + "/wave/bell.wav"), "RIFF");
    EXPECT_TRUE(SomeBox(Texts.Text(26)));
    expectDisk();

    // Move a file into the user folder, rename it, then delete the folder.
    form->FTMMoveItemClick(node("bell.wav"));
    form->FTMPasteItemClick(node("music"));
    EXPECT_TRUE(QFileInfo::exists(project + "/music/bell.wav"));
    expectDisk();
    // The new name is given without an extension; the file keeps its own, so "ring" becomes
    // ring.wav.
    names.answers = {"ring"};
    form->FTMRenameItemClick(node("bell.wav"));
    EXPECT_TRUE(QFileInfo::exists(project + "/music/ring.wav"));
    expectDisk();
    responder.Push(IDYES);
    form->FTMDeleteItemClick(node("music"));
    EXPECT_FALSE(QFileInfo::exists(project + "/music"));
    expectDisk();
}

TEST_F(EditorTest, RenameAndDeleteOfRoutesCarryTheirCopies)
{
    MakeProject();
    OpenProject();
    Write(Route("a.~evt"), "copy");
    names.answers = {"z"};
    form->FTMRenameItemClick(form->RoutesRoot()->child(0));
    EXPECT_TRUE(QFileInfo::exists(Route("z.evt")));
    EXPECT_EQ(Read(Route("z.~evt")), "copy");
    EXPECT_EQ(form->CurrentRouteFile(), Route("z.evt"));
    EXPECT_EQ(mainWindow.Caption(), Route("z.evt"));
    EXPECT_TRUE(form->RecentList().contains(Route("z.evt")));

    // Deleting the open route opens the next one without autosaving it.
    QTreeWidgetItem* open = form->SelectedFilesNode();
    ASSERT_EQ(open->text(0), "z.evt");
    // With the document marked as modified, an autosave on leaving the route would write z.~evt
    // again, which the check after the delete would find.
    form->Document()->SetModified();
    responder.Push(IDYES);
    form->FTMDeleteItemClick(open);
    EXPECT_FALSE(QFileInfo::exists(Route("z.evt")));
    EXPECT_FALSE(QFileInfo::exists(Route("z.~evt")));
    EXPECT_EQ(form->CurrentRouteFile(), Route("b.evt"));
    EXPECT_EQ(Listing(form->RoutesRoot()), QStringList{"b.evt"});
}

TEST_F(EditorTest, RenameOverAnotherRouteTakesItsPlaceOrIsRefused)
{
    const QByteArray first = "<eventlist name=first></eventlist>";
    MakeProject(first);
    // A copy belonging to the route that gets replaced. Left in place, it would pass for the copy
    // of the renamed route, which now has the name b.evt.
    Write(Route("b.~evt"), "<eventlist name=oldcopy></eventlist>");
    OpenProject();
    ASSERT_EQ(form->CurrentRouteFile(), Route("a.evt"));

    // The open route may not be replaced by another one.
    names.answers = {"a"};
    responder.boxes.clear();
    form->FTMRenameItemClick(form->FindRouteNode("b.evt"));
    ASSERT_EQ(responder.boxes.size(), 1);
    EXPECT_EQ(responder.boxes[0].text, Texts.Format(756, QStringLiteral("a.evt")));
    EXPECT_EQ(Read(Route("a.evt")), first);
    EXPECT_TRUE(QFileInfo::exists(Route("b.evt")));
    EXPECT_EQ(Listing(form->RoutesRoot()), (QStringList{"a.evt", "b.evt"}));

    // The open route over another: after the question, the other route's
    // node and copy go, and Save keeps the renamed route.
    names.answers = {"b"};
    responder.Push(IDYES);
    form->FTMRenameItemClick(form->FindRouteNode("a.evt"));
    EXPECT_EQ(Read(Route("b.evt")), first);
    EXPECT_FALSE(QFileInfo::exists(Route("a.evt")));
    EXPECT_FALSE(QFileInfo::exists(Route("b.~evt")));
    EXPECT_EQ(Listing(form->RoutesRoot()), QStringList{"b.evt"});
    EXPECT_EQ(form->SelectedFilesNode(), form->FindRouteNode("b.evt"));
    EXPECT_EQ(form->CurrentRouteFile(), Route("b.evt"));
    // Saving must write to the new name; the content read back shows that the document is still
    // the first route and not the replaced one.
    ASSERT_TRUE(form->SaveRoute());
    EXPECT_EQ(Read(Route("b.evt")), first);
}

TEST_F(EditorTest, FolderWalksNeverEnterALink)
{
    MakeProject();
    const QString outside = dir.path() + "/outside";
    Write(outside + "/keep.wav", "keep");
    Write(project + "/user/own.wav", "own");
    ASSERT_TRUE(QFile::link(outside, project + "/user/link"));
    OpenProject();
    // Copying keeps it a link, deleting removes only the link.
    ASSERT_TRUE(form->CopyOrMoveFolder(project + "/user", dir.path() + "/copied", 1));
    EXPECT_TRUE(QFileInfo(dir.path() + "/copied/link").isSymLink());
    ASSERT_TRUE(form->DeleteFolderTree(project + "/user", 0));
    EXPECT_FALSE(QFileInfo::exists(project + "/user"));
    EXPECT_EQ(Read(outside + "/keep.wav"), "keep");
}

TEST_F(EditorTest, FileEditsAndPlaysStayInsideTheProject)
{
    MakeProject();
    Write(project + "/txt/notes.txt", "x");
    Write(project + "/wave/bell.wav", "RIFF");
    const QString outside = dir.path() + "/secret.txt";
    Write(outside, "secret");
    // The link lies inside the project but its target does not, so a check of the path's text
    // alone would let it through.
    ASSERT_TRUE(QFile::link(outside, project + "/txt/out.txt"));
    OpenProject();
    auto node = [&](const QString& text) {
        return form->FilesTree->findItems(text, Qt::MatchExactly | Qt::MatchRecursive).value(0);
    };
    form->FilesTreeDblClick(node("notes.txt"));
    EXPECT_EQ(opener.opened, QStringList{project + "/txt/notes.txt"});
    form->FilesTreeDblClick(node("out.txt"));
    EXPECT_EQ(opener.opened.size(), 1);
    EXPECT_TRUE(SomeBox(Texts.Text(651)));
    form->FilesTreeDblClick(node("bell.wav"));
    EXPECT_EQ(sound.played, QStringList{project + "/wave/bell.wav"});
    form->FilesTreeDblClick(form->RoutesRoot()->child(0));
    EXPECT_EQ(sound.played.size(), 1);
}

TEST_F(EditorTest, NamesAreAskedInTheFileNameDialog)
{
    SetScriptNameDialog(nullptr); // the real one
    Make();
    QList<QDialog*> shown;
    QStringList offered;
    QList<int> limits;
    // "my route" has exactly 8 characters, so it fits the edit's limit uncut and is refused for
    // its space. The 1 accepts the dialog and the 2 cancels it.
    std::deque<std::pair<QString, int>> answers{{"my route", 1}, {"abc", 1}, {"x", 2}};
    modalAnswer = [&](QDialog& d) {
        shown << &d;
        auto* form = qobject_cast<TFileNameForm*>(&d);
        if (!form)
            return 0;
        offered << form->OldNameValue->text() + "|" + form->NameEdit->text();
        limits << form->NameEdit->maxLength();
        // The binding copies the pair, so text and result stay valid after pop_front.
        const auto [text, result] = answers.front();
        answers.pop_front();
        form->NameEdit->setText(text);
        return result;
    };
    QString name = "old.evt";
    ASSERT_TRUE(form->AskNewName(name, SFK_ROUTE, 753));
    EXPECT_EQ(name, "abc.evt");
    // A refused name is offered again, without the extension.
    EXPECT_EQ(offered, QStringList({Texts.Text(753) + "|old", Texts.Text(753) + "|my route"}));
    EXPECT_EQ(limits, QList<int>({8, 8}));
    EXPECT_FALSE(form->AskNewName(name, SFK_ROUTE, 755)); // Cancel
    ASSERT_EQ(shown.size(), 3);
    ASSERT_TRUE(qobject_cast<TFileNameForm*>(shown[0]));
    // One dialog for the run; its limit lifted after each question.
    EXPECT_EQ(shown[1], shown[0]);
    EXPECT_EQ(shown[2], shown[0]);
    EXPECT_GT(static_cast<TFileNameForm*>(shown[0])->NameEdit->maxLength(), 8);
}
