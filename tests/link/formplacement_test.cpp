/*
 * Checks how window positions, sizes and grid column widths are written to a settings file and
 * applied again. A window's values go under its object name, or under a section passed to the
 * call, so the name has to be set before loading or saving. Loading takes the saved values where
 * there are some, keeps the designed ones otherwise, and then fits the window onto the present
 * screen. The fixture gives each test its own temporary directory, so no saved placement reaches
 * another test.
 */
#include "link/ui/FormPlacement.h"

#include "platform/IniFile.h"

#include <QApplication>
#include <QDialog>
#include <QLabel>
#include <QScreen>
#include <QSpinBox>
#include <QTableWidget>
#include <QTemporaryDir>
#include <QVBoxLayout>

#include <gtest/gtest.h>

using namespace kestrin;

namespace {

int argc = 1;
char arg0[] = "test";
char* argv[] = {arg0, nullptr};

class FormPlacement : public ::testing::Test {
protected:
    static void SetUpTestSuite()
    {
        // A process may have only one QApplication, so an existing one is reused. It is never
        // deleted here and stays for later suites.
        if (!qApp)
            new QApplication(argc, argv);
    }
    QString iniPath() const { return dir.filePath("Kestrin.ini"); }
    QTemporaryDir dir;
};

} // namespace

TEST_F(FormPlacement, WithoutSavedPlacementTheDesignStays)
{
    IniFile ini(iniPath());
    QWidget form;
    form.setObjectName("TestForm");
    form.setGeometry(30, 40, 300, 200);
    LoadFormPlacement(ini, &form, false);
    EXPECT_EQ(form.geometry(), QRect(30, 40, 300, 200));
}

// A design placed for a larger screen is moved onto a small one, its size kept.
TEST_F(FormPlacement, ADesignPastTheScreensEdgeIsMovedOntoIt)
{
    const QRect room = QGuiApplication::primaryScreen()->availableGeometry();
    IniFile ini(iniPath());
    QWidget form;
    form.setObjectName("TestForm");
    // The window starts 100 pixels before the right edge and is 300 wide, so 199 pixels lie
    // outside; at the bottom it is 149. Loading has to shift it without shrinking it.
    form.setGeometry(room.right() - 100, room.bottom() - 50, 300, 200);
    LoadFormPlacement(ini, &form, false);
    EXPECT_EQ(form.size(), QSize(300, 200));
    EXPECT_TRUE(room.contains(form.geometry())) << form.x() << "," << form.y();
}

// A dialog built by a layout and never placed opens over its parent at its
// layout's size; a saved placement still wins.
TEST_F(FormPlacement, AnUnplacedDialogOpensOverItsParentAtItsLayoutsSize)
{
    IniFile ini(iniPath());
    QWidget parent;
    parent.setGeometry(100, 80, 500, 400); // inside the offscreen screen's 800x600
    // The parent is shown first so that it has a real frame for the dialog to be centred on.
    parent.show();
    // The unsaved pass must come first, because the second one writes Left and Top into the same
    // settings and they would still be there.
    for (bool saved : {false, true}) {
        SCOPED_TRACE(saved);
        QDialog dialog(&parent);
        dialog.setObjectName("Dialog");
        auto* layout = new QVBoxLayout(&dialog);
        layout->addWidget(new QLabel("A caption that sets the width"));
        layout->addWidget(new QSpinBox);
        if (saved) {
            ini.WriteInteger("Dialog", "Left", 20);
            ini.WriteInteger("Dialog", "Top", 30);
        }
        LoadFormPlacement(ini, &dialog, false);
        dialog.show();
        // Pending events are handled before measuring, so that the layout and the position have
        // taken effect.
        QCoreApplication::processEvents();
        if (saved) {
            EXPECT_EQ(dialog.pos(), QPoint(20, 30));
            continue;
        }
        EXPECT_EQ(dialog.size(), dialog.sizeHint());
        // manhattanLength adds the horizontal and vertical distance. Up to 40 pixels are allowed,
        // so the centres need not match exactly.
        EXPECT_LE((dialog.frameGeometry().center() - parent.frameGeometry().center()).manhattanLength(), 40)
            << dialog.frameGeometry().center().x() << "," << dialog.frameGeometry().center().y();
    }
}

TEST_F(FormPlacement, RoundTripsThroughTheSettingsFile)
{
    QPoint shownAt;
    {
        IniFile ini(iniPath());
        QWidget form;
        form.setObjectName("TestForm");
        form.setGeometry(110, 120, 640, 480);
        form.show();
        shownAt = form.pos(); // the frame's corner, as the window is placed
        SaveFormPlacement(ini, &form, false);
    }
    IniFile ini(iniPath());
    EXPECT_EQ(ini.ReadInteger("TestForm", "Width", 0), 640);
    EXPECT_EQ(ini.ReadInteger("TestForm", "Left", 0), shownAt.x());
    EXPECT_EQ(ini.ReadInteger("TestForm", "Top", 0), shownAt.y());

    QWidget form;
    form.setObjectName("TestForm");
    form.setGeometry(0, 0, 300, 200);
    LoadFormPlacement(ini, &form, false);
    // This form was never shown and has no frame yet, so its geometry starts right at the saved
    // frame corner.
    EXPECT_EQ(form.geometry(), QRect(shownAt, QSize(640, 480)));

    QWidget other;
    other.setObjectName("Other");
    other.setGeometry(0, 0, 300, 200);
    // The last argument names the section to read in place of the object name. The saved 640x480
    // is there too, but position-only loading leaves it alone.
    LoadFormPlacement(ini, &other, true, "TestForm");
    EXPECT_EQ(other.geometry(), QRect(shownAt, QSize(300, 200))) << "position only keeps the designed size";
}

// A placement saved on a larger screen, or on one that is gone, opens on the
// screen there is now: no window past its edges or out of sight.
TEST_F(FormPlacement, APlacementFromAnotherScreenOpensOnThisOne)
{
    const QRect room = QGuiApplication::primaryScreen()->availableGeometry();
    struct Row {
        const char* name;
        QRect saved;
    };
    // The first row needs its size cut down, since three times the screen cannot fit by moving.
    // The others keep a size that fits and need only a shift.
    const Row rows[] = {
        {"larger than the screen", QRect(room.topLeft(), room.size() * 3)},
        {"past the right and bottom", QRect(room.right() + 2000, room.bottom() + 1500, 300, 200)},
        {"left of and above the screen", QRect(room.left() - 3000, room.top() - 2000, 300, 200)},
        {"half past the right", QRect(room.right() - 100, room.top() + 10, 300, 200)},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        IniFile ini(iniPath());
        // The file is the same for every row, so all four keys are overwritten and nothing of the
        // row before remains.
        ini.WriteInteger("Far", "Left", row.saved.left());
        ini.WriteInteger("Far", "Top", row.saved.top());
        ini.WriteInteger("Far", "Width", row.saved.width());
        ini.WriteInteger("Far", "Height", row.saved.height());
        QWidget form;
        form.setObjectName("Far");
        LoadFormPlacement(ini, &form, false);
        EXPECT_TRUE(room.contains(form.geometry()))
            << form.x() << "," << form.y() << " " << form.width() << "x" << form.height();
    }
}

TEST_F(FormPlacement, PositionOnlyWritesNoSize)
{
    IniFile ini(iniPath());
    QWidget form;
    form.setObjectName("Dialog");
    form.setGeometry(5, 6, 70, 80);
    form.show();
    SaveFormPlacement(ini, &form, true);
    // The section must hold exactly these two keys. A stored size would otherwise be applied by a
    // later load that is not position-only.
    EXPECT_EQ(ini.ReadSection("Dialog"), QStringList({"Left", "Top"}));
}

// Only a window that was on the screen keeps its placement: one never opened
// would save Qt's 0,0 and open cramped in the corner at the next start.
TEST_F(FormPlacement, OnlyAShownWindowSavesItsPlacement)
{
    IniFile ini(iniPath());
    // A placement from an earlier session, which a window that stays closed this time must not
    // overwrite.
    ini.WriteInteger("Kept", "Left", 300);
    struct Row {
        const char* section;
        bool show;
        bool written;
    };
    for (const Row& row : {Row{"Never", false, false}, Row{"Kept", false, false}, Row{"Shown", true, true}}) {
        SCOPED_TRACE(row.section);
        QWidget form;
        form.setObjectName(row.section);
        LoadFormPlacement(ini, &form, false);
        if (row.show) {
            form.setGeometry(40, 50, 200, 100);
            form.show();
            QCoreApplication::processEvents();
            // The window is hidden again before saving, so what counts is that it was shown at
            // some time and not that it is visible now.
            form.hide();
        }
        SaveFormPlacement(ini, &form, false);
        EXPECT_EQ(ini.ValueExists(row.section, "Width"), row.written);
        if (row.written) {
            EXPECT_EQ(ini.ReadInteger(row.section, "Left", 0), form.x());
        }
    }
    EXPECT_EQ(ini.ReadInteger("Kept", "Left", 0), 300);
}

TEST_F(FormPlacement, ColumnWidthsUseTheHostWindowsSection)
{
    {
        IniFile ini(iniPath());
        QWidget host;
        host.setObjectName("TasksForm");
        auto* grid = new QTableWidget(2, 3, &host);
        grid->setObjectName("Tasks");
        grid->setColumnWidth(0, 41);
        grid->setColumnWidth(2, 97);
        // The section is the host window's name, and the key is built from the grid's name and the
        // column index, as in TasksColWidth_2. Both names must therefore be set before this call.
        SaveColumnWidths(ini, grid);
    }
    IniFile ini(iniPath());
    EXPECT_EQ(ini.ReadInteger("TasksForm", "TasksColWidth_2", 0), 97);
    QWidget host;
    host.setObjectName("TasksForm");
    // This grid has one column more than the saved one, so column 3 has no key in the file.
    auto* grid = new QTableWidget(2, 4, &host);
    grid->setObjectName("Tasks");
    grid->setColumnWidth(3, 55);
    LoadColumnWidths(ini, grid);
    EXPECT_EQ(grid->columnWidth(0), 41);
    EXPECT_EQ(grid->columnWidth(2), 97);
    EXPECT_EQ(grid->columnWidth(3), 55) << "a column without a key keeps its width";
}
