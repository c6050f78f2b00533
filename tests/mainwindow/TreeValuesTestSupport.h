/*
 * Writes a description and a matching values file, makes the global parameter sets anew and starts
 * the main window on them, leaving it on the parameters page with the tree expanded. Derived
 * fixtures steer SetUp through virtual hooks: the command line's switches, a step between building
 * the program and showing it, and whether the values file is loaded. Tests then find nodes by ID
 * or text, click them with mouse events and read the boxes that came up. TearDown closes the
 * window first and then takes down the program, its data and the shared state.
 */
#pragma once
// The main window over a fixture description and values file, with the
// program's own parameter sets, scripted boxes and file dialogs.

#include "library/MessagesSystem.h"
#include "library/Textsu.h"
#include "link/DataM.h"
#include "link/VorelChannel.h"
#include "link/ui/DataDialogs.h"
#include "mainwindow/ui/MainF.h"
#include "mainwindow/ui/ParamTreeDelegate.h"
#include "mainwindow/ui/ProgramWindows.h"
#include "parameters/NavigatorDataBuffer.h"
#include "parameters/NavigatorParameters.h"
#include "platform/fakes/InProcessLine.h"
#include "tests/mainwindow/MainWindowTestSupport.h"

#include <QApplication>
#include <QFile>
#include <QTabWidget>
#include <QTemporaryDir>
#include <QTest>
#include <QTreeWidget>

#include <gtest/gtest.h>

#include <memory>

namespace kestrin::test {

inline void EnsureTreeTestApp()
{
    // Static because QApplication keeps referring to them after this function returns.
    static int argc = 1;
    static char arg0[] = "kestrin";
    static char* argv[] = {arg0, nullptr};
    if (!qApp) {
        // Qt reads the platform's name while QApplication is constructed, so it has to be set
        // before; if an application exists already, nothing is changed.
        qputenv("QT_QPA_PLATFORM", "offscreen");
        new QApplication(argc, argv);
    }
}

// Parameters: 1 an edit with a unit, 2 system information, 3 read-only,
// 4 a check box locking its child 5 while unchecked, 6 a radio group, 7 a
// group of the radio buttons 8 and 9, 10 a group of 40 edits (100 to 139).
// The tags show them from the last ID up.
inline QStringList FixtureDescription()
{
    // Under the root, parameters 1, 2, 3, 4, 6, 7 and 10 have the tags 6 down to 0, so Extra is
    // shown first and Speed last. A parameter added here needs a tag that keeps this order, and a
    // value in FixtureValues if it is to have one.
    QStringList lines{"[MAIN]", "PARAM_DESCRIPTION_VERSION=2", "DescriptionName=Q80 test", "FileVersion=3",
                      "[PARAMETER_0]", "Name=Root", "GroupID=-1",
                      "[PARAMETER_1]", "Tag=6", "Name=Speed", "GroupID=0", "Type=1", "Style=1", "Size=2", "MinS=0", "MaxS=100",
                      "SecondText=km/h", "Place=2", "ParamIdx=257",
                      "[PARAMETER_2]", "Tag=5", "Name=Serial", "GroupID=0", "Type=2", "Style=1", "Size=4", "MaxU=4294967295",
                      "Place=1", "ParamIdx=3",
                      "[PARAMETER_3]", "Tag=4", "Name=Locked", "GroupID=0", "Type=2", "Style=1", "Size=1", "MaxU=255",
                      "ReadOnly=1",
                      "[PARAMETER_4]", "Tag=3", "Name=Enable", "GroupID=0", "Type=2", "Style=9", "Size=1", "ValueS=1",
                      "DisableChildren=1",
                      "[PARAMETER_5]", "Name=Level", "GroupID=4", "Type=2", "Style=1", "Size=1", "MaxU=255",
                      "[PARAMETER_6]", "Tag=2", "Name=Mode", "GroupID=0", "Type=2", "Style=11", "Size=1",
                      "ValueList=0=Off\t1=Slow\t2=Fast",
                      "[PARAMETER_7]", "Tag=1", "Name=Choice", "GroupID=0",
                      "[PARAMETER_8]", "Tag=1", "Name=Left", "GroupID=7", "Type=2", "Style=10", "Size=1", "ValueS=1",
                      "[PARAMETER_9]", "Tag=0", "Name=Right", "GroupID=7", "Type=2", "Style=10", "Size=1", "ValueS=2",
                      "[PARAMETER_10]", "Tag=0", "Name=Extra", "GroupID=0"};
    // The tag is 139 - id: Item 100 gets 39 and Item 139 gets 0, so Item 139 is shown first in its
    // group.
    for (int id = 100; id < 140; ++id)
        lines << QStringLiteral("[PARAMETER_%1]").arg(id) << QStringLiteral("Name=Item %1").arg(id) << "GroupID=10"
              << QStringLiteral("Tag=%1").arg(139 - id)
              << "Type=2" << "Style=1" << "Size=1" << "MaxU=255";
    return lines;
}

inline QStringList FixtureValues()
{
    // Name and Version repeat the description's DescriptionName and FileVersion; change them
    // together.
    QStringList lines{"[Description]", "Name=Q80 test", "Version=3"};
    auto value = [&](int id, const char* v) {
        lines << QStringLiteral("[PARAMETER_%1]").arg(id) << QStringLiteral("Values=%1").arg(QLatin1String(v));
    };
    // The values fit the limits of the description, such as 50 for Speed within 0 to 100. Enable
    // holds 0, so it starts unchecked and Level is locked. Mode holds 0, the key of Off in its
    // list. Left holds its own ValueS of 1, while Right holds 0 and not its 2. The groups 7 and 10
    // have no value.
    value(1, "50");
    value(2, "12345");
    value(3, "9");
    value(4, "0");
    value(5, "4");
    value(6, "0");
    value(8, "1");
    value(9, "0");
    for (int id = 100; id < 140; ++id)
        value(id, "7");
    return lines;
}

class TreeValuesFixture : public ::testing::Test {
public:
    void SetUp() override
    {
        EnsureTreeTestApp();
        ASSERT_TRUE(dir.isValid());
        writeLines("Params_Tree.dscr", FixtureDescription());
        writeLines("values.par", FixtureValues());
        // Fresh program-wide sets: no values file or flags of an earlier test.
        ParamsnewcExit();
        // ParametersSet and ConfigurationSet are read only after this call, in the loop below, so
        // the folder goes to the new sets.
        ParamsnewcInit();
        for (CNavigatorParameters* set : {ParametersSet, ConfigurationSet})
            set->SetDescriptionFolder(dir.path());
        previousDialogs = SetDataDialogs(&dialogs);
        line = StartProgramOnLine(dir, data, program, switches());
        // The form member is still null in this hook; an override reaches the program through
        // data, line or program.
        beforeShow();
        form = program->Windows().MainForm;
        ASSERT_NO_FATAL_FAILURE(ShowMainWindow(form));
        // Stopped before the values are loaded, so that this timer does not fire while the test
        // processes events.
        form->AutoParamsLoad.stop();
        tree = form->ParametersTree;
        if (loadValues()) {
            QString error;
            ASSERT_TRUE(ParametersSet->LoadValuesFromFile(dir.filePath("values.par"), &error)) << error.toStdString();
        }
        form->FuncPages->setCurrentWidget(form->NewParametersPage);
        // A click needs a node with a place in the view: the nodes' parents are expanded, and the
        // pending events are processed so that the layout is settled.
        tree->expandAll();
        QApplication::processEvents();
        boxes.boxes.clear();
    }
    void TearDown() override
    {
        // The form is null if SetUp failed before setting it. The window closes while its data,
        // the scripted boxes and the dialogs are all still there for whatever closing asks.
        if (form)
            form->close();
        program.reset();
        data.reset();
        SetDataDialogs(previousDialogs);
        for (CNavigatorParameters* set : {ParametersSet, ConfigurationSet})
            set->SetDescriptionFolder(QString());
        CVorelChannelPool::Global().Clear();
    }
    virtual bool loadValues() const { return true; }
    // The program's command line after its name.
    virtual QStringList switches() const { return {}; }
    // What the program has to meet at its start.
    virtual void beforeShow() {}

    void writeLines(const char* name, const QStringList& lines)
    {
        // An existing file is replaced whole, so a test can write a fixture file again. The text
        // goes out as Latin-1, which cannot hold Cyrillic letters, and the last line is ended like
        // the others. The file is closed on return.
        QFile f(dir.filePath(QLatin1String(name)));
        ASSERT_TRUE(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
        f.write(lines.join(QStringLiteral("\r\n")).toLatin1() + "\r\n");
    }
    NAVIGATOR_PARAMETER* param(uint32_t id) const { return ParametersSet->GetParameter(id); }
    QTreeWidgetItem* node(uint32_t id) const
    {
        NAVIGATOR_PARAMETER* p = param(id);
        return p ? p->Node : nullptr;
    }
    // An entry of a radio or check group by its text.
    QTreeWidgetItem* entry(uint32_t group, const char* text) const
    {
        // The entries of a group like Mode have no parameter ID of their own, so they are found
        // among its child nodes: entry(6, "Slow") looks through the children of parameter 6. An
        // unknown group or text gives null, and the first match wins.
        QTreeWidgetItem* g = node(group);
        for (int i = 0; g && i < g->childCount(); ++i)
            if (g->child(i)->text(0) == QLatin1String(text))
                return g->child(i);
        return nullptr;
    }
    // A left click at x pixels from the node's text rectangle's left.
    void clickAt(QTreeWidgetItem* item, int dx)
    {
        // The click goes to the viewport at the middle of the text's height. A negative dx lands
        // left of the text: for an icon 16 pixels wide, clickImage passes -3 - 8 = -11.
        const QRect r = form->NodeTextRect(item);
        QTest::mouseClick(tree->viewport(), Qt::LeftButton, {}, QPoint(r.left() + dx, r.center().y()));
    }
    // On the node's image.
    void clickImage(QTreeWidgetItem* item) { clickAt(item, -3 - PARAMETERS_ICON_SIZE / 2); }
    QStringList boxTexts() const
    {
        // Holds the boxes shown since SetUp ended, in order, unless the test cleared them in
        // between.
        QStringList out;
        for (const auto& b : boxes.boxes)
            out << b.text;
        return out;
    }

    QTemporaryDir dir;
    CScriptedResponder boxes;
    // Takes a reference to boxes, so it is declared after it; being a plain member, it answers
    // boxes from before SetUp until after TearDown.
    ScopedResponder useBoxes{boxes};
    CScriptedDataDialogs dialogs;
    IDataDialogs* previousDialogs = nullptr;
    std::unique_ptr<TData> data;
    std::unique_ptr<TProgramWindowsOwner> program;
    // Owned by the data module, so it is valid only until TearDown resets data.
    InProcessLine* line = nullptr;
    TMainForm* form = nullptr;
    QTreeWidget* tree = nullptr;
};

} // namespace kestrin::test
