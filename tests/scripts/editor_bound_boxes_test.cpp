// Every box and dialog of the editor is about something: the project, the
// route open, the node edited, the files tree as shown. When that goes while
// it is open it closes unanswered, and the command that opened it acts on
// nothing, whatever the user pressed, and touches no node that went.

#include "EditorTestSupport.h"

#include "scripts/Script.h"

#include <QDirIterator>
#include <QRegularExpression>

#include <utility>

using namespace kestrin;
using namespace kestrin::test;

namespace {

// Fixture in which a case arms "change" and then runs a command. The first box, name prompt,
// dialog or text window that the command opens runs the change from inside itself, so the subject
// is gone before the answer comes back.
class BoundBoxTest : public EditorTest {
public:
    void SetUp() override
    {
        // The base sets up the responder, names and dialogs' surroundings first; the hooks are
        // laid over that. The loop below calls Hook again for each case, because one of them takes
        // the box hook away.
        EditorTest::SetUp();
        Hook();
    }
    // The change comes once, in the first box or dialog that opens; a text
    // window is answered Retry (save the text and read it again) once.
    void Hook()
    {
        // The change is taken out of the member before it runs, so a box that the change itself
        // opens, or a later one of the same command, finds nothing to fire.
        const auto fire = [this] {
            if (auto c = std::exchange(change, {}))
                c();
        };
        responder.onBox = [fire](const CScriptedResponder::Box&) { fire(); };
        names.onAsk = fire;
        dialogs.onDialog = fire;
        // Only the first window gets 4, the Retry; later ones get 2, so a window that comes back
        // after a Retry is not retried again. The count also tells the checks how many windows
        // were shown.
        modalAnswer = [this, fire](QDialog&) {
            fire();
            return ++modals == 1 ? 4 : 2;
        };
    }
    QTreeWidgetItem* FileNode(const QString& text) const
    {
        // The search covers all levels, and value(0) gives null when nothing matches, so a check
        // can expect either result. Look the node up anew after a change, as reading the project
        // again may replace it.
        return form->FilesTree->findItems(text, Qt::MatchExactly | Qt::MatchRecursive).value(0);
    }
    QTreeWidgetItem* Event(int list, int child) const
    {
        // An index out of range gives null at both levels instead of a crash.
        QTreeWidgetItem* top = form->EventlistTree->topLevelItem(list);
        return top ? top->child(child) : nullptr;
    }
    QByteArray DocumentText() const
    {
        CScript* doc = form->Document();
        // The first call, without a buffer, only yields the length; the second fills a buffer of
        // just that size.
        QByteArray text(doc->ConvertToText(nullptr, 0, 0), '\0');
        doc->ConvertToText(text.data(), int(text.size()), 0);
        return text;
    }

    // Empty means that nothing is armed or that the change has already come; the loop relies on
    // this to tell that a box did open.
    std::function<void()> change;
    int modals = 0;
};

} // namespace

// Each row runs in a fixed order: prepare, arm the change, queue the answer, run the command,
// check. The checks look at files and tree nodes that a carried out command would have altered.
TEST_F(BoundBoxTest, WhatABoxAskedAboutGoesAndItsAnswerActsOnNothing)
{
    const QByteArray city = ReadData("route_city.txt");
    // It has the same file name as the project's wave/bell.wav, so importing it into that folder
    // raises the replace question.
    const QString outside = dir.path() + "/import/bell.wav";
    struct Case {
        const char* name;
        // The project as it is before the command, its first route open.
        std::function<void()> prepare;
        // What goes while the box is open.
        std::function<void()> change;
        // 0 queues no answer, for rows where a name or file dialog opens and not a box.
        int answer;
        std::function<void()> command;
        // Nothing of what the command would do was done.
        std::function<void()> check;
    };
    // The files on disk stay the same here; what goes is the tree the command took its node from.
    const auto readAgain = [this] { ASSERT_TRUE(form->FillFilesTree(project, nullptr, false)); };
    const auto otherRoute = [this] { ASSERT_TRUE(form->SelectFilesNode(form->FindRouteNode("b.evt"))); };
    const auto sameRouteAgain = [this] { ASSERT_TRUE(form->OpenRouteFile(Route("a.evt"))); };
    const Case cases[] = {
        {"a wave's delete question, the project read again", [] {}, readAgain, IDYES,
         [&] { form->FTMDeleteItemClick(FileNode("bell.wav")); },
         [&] {
             EXPECT_EQ(Read(project + "/wave/bell.wav"), "bell");
             EXPECT_TRUE(FileNode("bell.wav"));
         }},
        {"a folder's delete question, the project read again", [] {}, readAgain, IDYES,
         [&] { form->FTMDeleteItemClick(FileNode("music")); },
         [&] {
             EXPECT_EQ(Read(project + "/music/ring.wav"), "ring");
             EXPECT_TRUE(FileNode("ring.wav"));
         }},
        {"a route's delete question, the files tree reset", [] {}, [&] { form->ResetFilesTree(); }, IDYES,
         [&] { form->FTMDeleteItemClick(form->FindRouteNode("b.evt")); },
         [&] { EXPECT_EQ(Read(Route("b.evt")), city); }},
        {"a rename's name dialog, the project read again", [&] { names.answers = {"chime"}; }, readAgain, 0,
         [&] { form->FTMRenameItemClick(FileNode("bell.wav")); },
         [&] {
             EXPECT_EQ(Read(project + "/wave/bell.wav"), "bell");
             EXPECT_FALSE(QFileInfo::exists(project + "/wave/chime.wav"));
             EXPECT_TRUE(FileNode("bell.wav"));
         }},
        {"a move's replace question, the project read again", [&] { Write(project + "/wave/ring.wav", "old"); },
         readAgain, IDYES,
         [&] {
             QTreeWidgetItem* ring = FileNode("music")->child(0);
             ASSERT_TRUE(ring);
             form->MoveFileOrFolder(ring, FileNode("wave"));
         },
         [&] {
             // A move carried out would have left "ring" in the wave folder and nothing in music.
             EXPECT_EQ(Read(project + "/music/ring.wav"), "ring");
             EXPECT_EQ(Read(project + "/wave/ring.wav"), "old");
         }},
        {"an import's replace question, the project read again",
         [&] {
             Write(outside, "new");
             dialogs.openFiles = {{outside}};
         },
         readAgain, IDYES, [&] { form->FTMImportResourcesItemClick(FileNode("wave")); },
         [&] { EXPECT_EQ(Read(project + "/wave/bell.wav"), "bell"); }},
        {"an import's dialog, the project read again", [&] { dialogs.openFiles = {{outside}}; }, readAgain, 0,
         [&] {
             Write(outside, "new");
             // With the target gone there is no replace question, so the change falls in the file
             // dialog. The file staying absent then shows that nothing was imported.
             QFile::remove(project + "/wave/bell.wav");
             form->FTMImportResourcesItemClick(FileNode("wave"));
         },
         [&] { EXPECT_FALSE(QFileInfo::exists(project + "/wave/bell.wav")); }},
        {"a node's delete question, another route opened", [] {}, otherRoute, IDYES,
         [&] {
             ASSERT_TRUE(form->EventlistTreeNodeContextMenu(Event(0, 0)));
             form->TMDeleteItemClick();
         },
         [&] {
             EXPECT_EQ(form->CurrentRouteFile(), Route("b.evt"));
             // The other route still has its whole text, so the Yes did not delete one of its
             // events in place of the one asked about.
             EXPECT_EQ(DocumentText(), city);
         }},
        {"a name refused, the route read again", [] {}, sameRouteAgain, IDOK,
         [&] { EXPECT_FALSE(form->EventlistTreeEdited(Event(0, 0), QString())); },
         [&] {
             EXPECT_EQ(DocumentText(), city);
             EXPECT_TRUE(Event(0, 0));
         }},
        {"the save question of New, another route opened", [&] { form->Document()->SetModified(); }, otherRoute,
         IDYES, [&] { form->BtnNewClick(); },
         [&] {
             EXPECT_TRUE(dialogs.folderSetups.isEmpty()) << "New goes on only when asked again";
             EXPECT_EQ(Read(Route("b.evt")), city);
         }},
        {"a route that does not parse, the project closed under the question",
         [&] { Write(Route("b.evt"), "<eventlist name=main><event>\r\n"); }, [&] { form->ResetFilesTree(); }, IDYES,
         [&] { form->SelectFilesNode(form->FindRouteNode("b.evt")); },
         [&] {
             EXPECT_EQ(modals, 0) << "no text is shown";
             EXPECT_EQ(Read(Route("b.evt")), "<eventlist name=main><event>\r\n");
         }},
        {"a route that does not parse, the project closed while its text is shown",
         [&] { Write(Route("b.evt"), "<eventlist name=main><event>\r\n"); }, [&] { form->ResetFilesTree(); }, IDYES,
         [&] {
             // Without the box hook the question passes with the change still armed, and it fires
             // in the text window instead. That window counts as 1, and its Retry must neither
             // write the text nor show a second window.
             responder.onBox = {};
             form->SelectFilesNode(form->FindRouteNode("b.evt"));
         },
         [&] {
             EXPECT_EQ(modals, 1);
             EXPECT_EQ(Read(Route("b.evt")), "<eventlist name=main><event>\r\n") << "the text shown is not written";
         }},
        {"a route's question in the project's references check, the project closed",
         [&] {
             Write(Route("b.evt"), "<eventlist name=main><event>\r\n");
             Write(Route("c.evt"), "<eventlist name=other><event>\r\n");
             // This Yes and the one from the loop make two answers for two broken routes, so a
             // second question would be answered and counted, not left hanging.
             responder.Push(IDYES);
         },
         [&] { form->ResetFilesTree(); }, IDYES, [&] { form->CheckReferencesOfProject(); },
         [&] {
             EXPECT_EQ(responder.boxes.size(), 1) << "nothing more is asked about the project closed";
             EXPECT_EQ(modals, 0);
             EXPECT_TRUE(mainWindow.reports.empty()) << "no report of it is shown";
             EXPECT_EQ(Read(Route("c.evt")), "<eventlist name=other><event>\r\n");
         }},
        {"a route's question in its references check, the project closed",
         [&] { Write(Route("b.evt"), "<eventlist name=main><event>\r\n"); }, [&] { form->ResetFilesTree(); }, IDYES,
         [&] { form->CheckReferencesOfFile(Route("b.evt")); },
         [&] {
             EXPECT_EQ(modals, 0);
             EXPECT_TRUE(mainWindow.reports.empty()) << "no report of it is shown";
         }},
        {"the question about copies of routes, the project closed",
         [&] { Write(Route("b.~evt"), "<eventlist name=copy></eventlist>\r\n"); },
         [&] { form->ResetFilesTree(); }, IDYES,
         [&] { EXPECT_FALSE(form->FillFilesTree(project, nullptr, false)); },
         [&] {
             // Neither outcome of the question took place: the copy did not replace the route and
             // was not removed.
             EXPECT_EQ(Read(Route("b.evt")), city);
             EXPECT_TRUE(QFileInfo::exists(Route("b.~evt")));
         }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        form.reset();
        ScriptDocument().Clear(false);
        QDir(project).removeRecursively();
        MakeProject();
        // Written before the project is opened, so that the tree has nodes for both files.
        Write(project + "/wave/bell.wav", "bell");
        Write(project + "/music/ring.wav", "ring");
        OpenProject();
        responder.boxes.clear();
        mainWindow.reports.clear();
        // A row may leave an answer unused, such as the second Yes of the references check, and it
        // would otherwise answer the next row's first box.
        responder.answers.clear();
        dialogs.folderSetups.clear();
        modals = 0;
        Hook();
        c.prepare();
        // Armed only after the project is open and prepared, so that no box from those steps can
        // use it up.
        change = c.change;
        if (c.answer)
            responder.Push(c.answer);
        c.command();
        // If the change is still armed, nothing opened and the row's check would prove nothing.
        EXPECT_FALSE(change) << "the change came under a box or dialog";
        c.check();
    }
}

// No box of the scripts is opened unbound: the texts' own box functions know
// no bond, and every box through the channel names one.
TEST(ScriptBoxes, EveryBoxOfTheScriptsIsBound)
{
    const QString root = qEnvironmentVariable("KESTRIN_SOURCE_DIR");
    ASSERT_FALSE(root.isEmpty()) << "run under ctest, which names the source folder";
    // The \w* also catches longer names that begin with MessageBox, as long as the bracket follows
    // directly.
    const QRegularExpression unbound(QStringLiteral(R"(\bTexts\.MessageBox\w*\()"));
    const QRegularExpression channel(QStringLiteral(R"(\bMessagesSystem\.MessageBox\()"));
    QStringList found;
    int files = 0;
    QDirIterator it(root + QStringLiteral("/scripts"), {QStringLiteral("*.cpp"), QStringLiteral("*.h")}, QDir::Files,
                    QDirIterator::Subdirectories);
    while (it.hasNext()) {
        const QString path = it.next();
        QFile file(path);
        ASSERT_TRUE(file.open(QIODevice::ReadOnly)) << path.toStdString();
        ++files;
        const QString text = QString::fromUtf8(file.readAll());
        const QString name = QDir(root).relativeFilePath(path);
        for (auto m = unbound.globalMatch(text); m.hasNext();)
            found << name + QStringLiteral(": ") + text.mid(m.next().capturedStart(), 60);
        for (auto m = channel.globalMatch(text); m.hasNext();) {
            const qsizetype at = m.next().capturedStart();
            // The call is taken up to the next semicolon, so one spread over several lines is seen
            // whole.
            const QString call = text.mid(at, text.indexOf(u';', at) - at);
            // A bond counts if it is built in the call, as in "Bond(", or passed last under the
            // name bond, as in "MessageBox(text, bond)". A variable of another name is reported.
            if (!call.contains(QStringLiteral("Bond(")) && !call.contains(QStringLiteral(", bond)")))
                found << name + QStringLiteral(": ") + call.left(60);
        }
    }
    // A wrong folder would give no files and so no findings; this keeps an empty scan from
    // passing.
    EXPECT_GT(files, 20);
    EXPECT_TRUE(found.isEmpty()) << found.join(u'\n').toStdString();
}
