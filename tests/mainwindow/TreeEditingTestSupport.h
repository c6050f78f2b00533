/*
 * Writes a small tree description into a temporary folder, points both global parameter sets at it
 * and runs the main window on it, in tree-editing mode by default. SetUp prepares only the file
 * and the scripted replacements; each test calls Start itself, and so can choose the switches or
 * change the file first. The helpers then look up nodes, open the tree menu and read lists through
 * the form and ParametersSet. The parameter sets, the names buffer and the channel pool outlive a
 * test, so TearDown resets them.
 */
#pragma once
// The main window started in tree-editing mode over a fixture description.
#include "mainwindow/ui/MainF.h"

#include "library/MessagesSystem.h"
#include "library/Textsu.h"
#include "library/quicklz/quicklz.h"
#include "link/DataM.h"
#include "link/VorelChannel.h"
#include "link/ui/DataDialogs.h"
#include "mainwindow/ui/ProgramWindows.h"
#include "mainwindow/ui/PropertyPanel.h"
#include "parameters/NavigatorDataBuffer.h"
#include "parameters/NavigatorParameters.h"
#include "platform/IniFile.h"
#include "tests/mainwindow/MainWindowTestSupport.h"

#include <QApplication>
#include <QFile>
#include <QFileInfo>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QMenu>
#include <QTabWidget>
#include <QTemporaryDir>
#include <QTest>
#include <QTreeWidget>

#include <gtest/gtest.h>


namespace kestrin::test {

// Inline variables are one object however many sources include the header, and they last as long
// as the QApplication that refers to them.
inline int argc = 1;
inline char arg0[] = "kestrin";
inline char* argv[] = {arg0, nullptr};

// The root is 0, with Group5 and P8 under it; P6 and P7 lie in Group5. Only 5 and 6 have a Tag.
// The two codes in ParamCodes are separated by a tab, and lines end with a carriage return and a
// line feed.
inline const char* const kDescription = "[MAIN]\r\nPARAM_DESCRIPTION_VERSION=2\r\nDescriptionName=Q80 test\r\nFileVersion=7\r\n"
                                 "ParamCodes=CODE_A\tCODE_B\r\n"
                                 "[PARAMETER_0]\r\nName=Root\r\nGroupID=-1\r\n"
                                 "[PARAMETER_5]\r\nName=Group5\r\nGroupID=0\r\nTag=1\r\n"
                                 "[PARAMETER_6]\r\nName=P6\r\nGroupID=5\r\nTag=1\r\n"
                                 "[PARAMETER_7]\r\nName=P7\r\nGroupID=5\r\n"
                                 "[PARAMETER_8]\r\nName=P8\r\nGroupID=0\r\n";

class TreeEditorTest : public ::testing::Test {
public:
    void SetUp() override
    {
        if (!qApp)
            new QApplication(argc, argv);
        ASSERT_TRUE(dir.isValid());
        useBoxes = std::make_unique<ScopedResponder>(boxes);
        previousDialogs = SetDataDialogs(&dialogs);
        // Set before Start builds the program, so the program's start already looks in the test's
        // folder.
        for (CNavigatorParameters* set : {ParametersSet, ConfigurationSet})
            set->SetDescriptionFolder(dir.path());
        // The file is closed, and its text flushed, when f goes out of scope at the end of SetUp,
        // before Start needs it.
        QFile f(dir.filePath("Params_Tree.dscr"));
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        f.write(kDescription);
    }
    void TearDown() override
    {
        // The windows refer to the data module, so they are destroyed before it, and both before
        // the sets lose their folder.
        program.reset();
        data.reset();
        for (CNavigatorParameters* set : {ParametersSet, ConfigurationSet})
            set->SetDescriptionFolder(QString());
        ParametersDataBuffer->ClearNames();
        SetDataDialogs(previousDialogs);
        useBoxes.reset();
        CVorelChannelPool::Global().Clear();
    }
    // An empty list starts the program without the editing switch; the save below is then skipped
    // and the description stays as SetUp wrote it.
    void Start(const QStringList& switches = {QStringLiteral("/EditParamsTree")})
    {
        StartProgramOnLine(dir, data, program, switches);
        form = program->Windows().MainForm;
        form->resize(900, 700);
        ASSERT_NO_FATAL_FAILURE(ShowMainWindow(form));
        if (data->EditParamsTree) {
            // The fixture lacks keys a save writes: saved once, it matches.
            ASSERT_TRUE(ParametersSet->SaveTree());
            form->RebuildTreeView();
            // Tests that check whether an edit marks the tree as changed need it to start out
            // unchanged.
            ASSERT_FALSE(ParametersSet->IsTreeChanged());
        }
        // Boxes shown during the start are dropped, so a test counts only those it causes itself.
        boxes.boxes.clear();
    }
    QTreeWidgetItem* Root() const { return form->ParametersTree->topLevelItem(0); }
    QTreeWidgetItem* Node(uint32_t id) const
    {
        // Null both for an unknown ID and for a parameter that has no node in the tree.
        NAVIGATOR_PARAMETER* p = ParametersSet->GetParameter(id);
        return p ? p->Node : nullptr;
    }
    QStringList Children(QTreeWidgetItem* node) const
    {
        QStringList out;
        // A null node gives an empty list, the same as a node without children.
        for (int i = 0; node && i < node->childCount(); ++i)
            out << node->child(i)->text(0);
        return out;
    }
    // The tree menu opened over a node (null: over empty space).
    void OpenMenu(QTreeWidgetItem* node)
    {
        // The form's handlers are called directly, without a mouse event. The popup handler runs
        // in both cases, and the node's handler comes second, working on what the first one left.
        form->ParametersTreeContextPopup(form->ParametersTree);
        if (node)
            form->ParametersTreeNodeContextMenu(form->ParametersTree, node, form->ParamsTreeMenu);
    }
    QStringList CodeLines() const
    {
        QStringList out;
        for (int i = 0; i < form->ParamCodesList->count(); ++i)
            out << form->ParamCodesList->item(i)->text();
        return out;
    }

    QTemporaryDir dir;
    CScriptedResponder boxes;
    std::unique_ptr<ScopedResponder> useBoxes;
    CScriptedDataDialogs dialogs;
    IDataDialogs* previousDialogs = nullptr;
    std::unique_ptr<TData> data;
    std::unique_ptr<TProgramWindowsOwner> program;
    // Null until Start; the helpers that go through it may be used only after that. The window
    // belongs to program.
    TMainForm* form = nullptr;
};

} // namespace kestrin::test
