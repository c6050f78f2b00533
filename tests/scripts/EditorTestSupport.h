#pragma once
// The scripts editor on a data module, offscreen, with scripted boxes,
// dialogs, names and sound, the fixture template beside a temporary program
// folder and a project folder to read.

#include "ScriptTestSupport.h"

#include "library/MessagesSystem.h"
#include "link/ui/DataDialogs.h"
#include "scripts/ScriptProjectFiles.h"
#include "scripts/ui/ScriptAttributePanel.h"
#include "scripts/ui/ScriptEditorSeams.h"
#include "scripts/ui/ScriptsEditorF.h"
#include "tests/link/DataTestSupport.h"

#include <QApplication>
#include <QDialog>
#include <QFileInfo>
#include <QLabel>
#include <QMenu>
#include <QPushButton>
#include <QSpinBox>
#include <QTreeWidget>

inline void PrintTo(const QString& s, std::ostream* os)
{
    *os << '"' << s.toStdString() << '"';
}

namespace kestrin::test {

// The first node of the tree whose text starts so.
inline QTreeWidgetItem* FirstWithText(QTreeWidget* tree, const QString& start)
{
    for (QTreeWidgetItemIterator it(tree); *it; ++it)
        if ((*it)->text(0).startsWith(start))
            return *it;
    return nullptr;
}

class EditorTest : public DataFixture {
public:
    void SetUp() override
    {
        static int argc = 1;
        static char arg0[] = "kestrin";
        static char* argv[] = {arg0, nullptr};
        if (!qApp)
            new QApplication(argc, argv);
        DataFixture::SetUp();
        host.folder = dir.path() + QStringLiteral("/");
        project = dir.path() + QStringLiteral("/proj");
        QFile::copy(DataPath(QStringLiteral("AutoInformer.stmp")), host.folder + QStringLiteral("AutoInformer.stmp"));
        SetScriptHost(&host);
        previousResponder = MessagesSystem.SetResponder(&responder);
        previousDialogs = SetDataDialogs(&dialogs);
        SetScriptEditorHost(&mainWindow);
        SetScriptNameDialog(&names);
        SetScriptSound(&sound);
        SetScriptFileOpener(&opener);
        SetScriptModalRunner([this](QDialog& d) { return modalAnswer ? modalAnswer(d) : 0; });
        ScriptDocument().Clear(false);
        TemplateDocument().Clear(false);
    }
    void TearDown() override
    {
        form.reset();
        ScriptDocument().Clear(false);
        TemplateDocument().Clear(false);
        SetScriptModalRunner({});
        SetScriptFileOpener(nullptr);
        SetScriptSound(nullptr);
        SetScriptNameDialog(nullptr);
        SetScriptEditorHost(nullptr);
        SetDataDialogs(previousDialogs);
        MessagesSystem.SetResponder(previousResponder);
        SetScriptHost(nullptr);
        DataFixture::TearDown();
    }

    void Make() { form = std::make_unique<TScriptsEditorForm>(); }

    static void Write(const QString& path, const QByteArray& bytes)
    {
        QDir().mkpath(QFileInfo(path).absolutePath());
        QFile f(path);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
        f.write(bytes);
    }
    static QByteArray Read(const QString& path)
    {
        QFile f(path);
        return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
    }
    QString Route(const QString& name) const { return project + QStringLiteral("/routes/") + name; }
    // A project with two routes and the fixture's city route in both.
    void MakeProject(const QByteArray& first = ReadData(QStringLiteral("route_city.txt")))
    {
        Write(Route(QStringLiteral("a.evt")), first);
        Write(Route(QStringLiteral("b.evt")), ReadData(QStringLiteral("route_city.txt")));
        QDir().mkpath(project + QStringLiteral("/wave"));
        QDir().mkpath(project + QStringLiteral("/txt"));
    }
    // Makes the form and reads the project, opening no route.
    void ReadProjectOnly()
    {
        Make();
        form->ResetFilesTree();
        ASSERT_TRUE(form->FillFilesTree(project, nullptr, false));
    }
    // Makes the form and reads the project; the first route is opened.
    void OpenProject()
    {
        Make();
        form->ResetFilesTree();
        ASSERT_TRUE(form->FillFilesTree(project, nullptr, false));
        ASSERT_GT(form->RoutesRoot()->childCount(), 0);
        ASSERT_TRUE(form->SelectFilesNode(form->RoutesRoot()->child(0)));
    }
    // A new form on a new project whose first route no template root takes
    // whole (an event in the list, one in a block): two tries are offered.
    void OpenRouteOfTwoTries()
    {
        form.reset();
        ScriptDocument().Clear(false);
        QDir(project).removeRecursively();
        MakeProject("<eventlist name=main><event></event><block><event></event></block></eventlist>\r\n");
        OpenProject();
    }
    // Reads the project other with its route r.evt and opens that, then the
    // project and its first route: other's route is a recent entry.
    void OpenProjectAfter(const QString& other)
    {
        Write(other + QStringLiteral("/routes/r.evt"), ReadData(QStringLiteral("route_city.txt")));
        Make();
        ASSERT_TRUE(form->FillFilesTree(other, nullptr, false));
        ASSERT_TRUE(form->SelectFilesNode(form->RoutesRoot()->child(0)));
        MakeProject();
        ASSERT_TRUE(form->FillFilesTree(project, nullptr, false));
        ASSERT_TRUE(form->SelectFilesNode(form->RoutesRoot()->child(0)));
    }
    // Texts of the tree below the node, "name/" for folders, depth first.
    static QStringList Listing(QTreeWidgetItem* node, const QString& prefix = QString())
    {
        QStringList out;
        for (int i = 0; i < node->childCount(); ++i) {
            QTreeWidgetItem* c = node->child(i);
            const bool folder = TScriptsEditorForm::FileImage(c) <= FI_OPEN_FOLDER;
            out << prefix + c->text(0) + (folder ? QStringLiteral("/") : QString());
            out += Listing(c, prefix + c->text(0) + QStringLiteral("/"));
        }
        return out;
    }
    QTreeWidgetItem* EventItem(const QString& caption) const
    {
        const auto found = form->EventlistTree->findItems(caption, Qt::MatchExactly | Qt::MatchRecursive);
        return found.isEmpty() ? nullptr : found.first();
    }
    bool SomeBox(const QString& part) const
    {
        for (const auto& b : responder.boxes)
            if (b.text.contains(part))
                return true;
        return false;
    }

    FakeScriptHost host;
    QString project;
    CScriptedResponder responder;
    CMessageBoxResponder* previousResponder = nullptr;
    CScriptedDataDialogs dialogs;
    IDataDialogs* previousDialogs = nullptr;
    CScriptedEditorHost mainWindow;
    CScriptedNameDialog names;
    CScriptedSound sound;
    CScriptedFileOpener opener;
    std::function<int(QDialog&)> modalAnswer;
    std::unique_ptr<TScriptsEditorForm> form;
};

} // namespace kestrin::test
