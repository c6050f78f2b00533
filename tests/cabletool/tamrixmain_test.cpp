/*
 * Drives the cable tool's main window against a fake chip and a scripted box responder, so scans,
 * writes and warnings run without hardware or a user. The fixture builds the window while the chip
 * is still empty, then plugs in one programmed cable, one unprogrammed and one whose write fails.
 * Showing the window makes the first scan; after that the timer is stopped and its handler is
 * called by hand, so a test decides when the next scan comes. Results are read from the grid, the
 * chip's call counts and written records, and the list of recorded boxes.
 */
#include "cabletool/ui/TamrixMain.h"
#include "library/MessagesSystem.h"
#include "platform/fakes/FakeCableChip.h"

#include <QApplication>
#include <QHeaderView>
#include <QLabel>
#include <QPushButton>
#include <QRadioButton>
#include <QTableWidget>
#include <QTest>
#include <QTimer>
#include <QToolButton>

#include <gtest/gtest.h>

using namespace kestrin;
using Call = FakeCableChip::Call;

namespace {

// QApplication keeps a reference to argc and uses argv for its whole life, so these live in static
// storage and not inside app().
int argc = 1;
char arg0[] = "test";
char* argv[] = {arg0, nullptr};
// Never destroyed: QTest's mouse device would outlive it at exit.
void app()
{
    if (!QApplication::instance())
        new QApplication(argc, argv);
}

// The application must exist before the fixture's window.
struct WithApp {
    WithApp() { app(); }
};

// Inheriting from WithApp is what gives that order: bases are built before members, whereas a call
// in the constructor body would come after form.
class TamrixMainTest : public ::testing::Test, private WithApp {
protected:
    TamrixMainTest() : scope(boxes)
    {
        // This body runs after form is built, so the window first finds these cables in the scan
        // that show() makes. The product name Cable Q80 marks a cable as programmed.
        chip.plug("usb-1-1", "Cable Q80", "/dev/ttyUSB0");
        chip.plug("usb-1-2", "CP2102 USB to UART Bridge Controller", "/dev/ttyUSB1");
        chip.plug("usb-1-3", "CP2102", "/dev/ttyUSB2")->failWrite = true;
    }

    void show()
    {
        form.show();
        form.UpdateTimer->stop(); // ticks are driven by hand
    }
    QString cell(int row, int col) const
    {
        // A cell without an item and a cell with empty text both read as an empty string, so a
        // test that needs the item itself has to fetch it.
        const QTableWidgetItem* it = form.CableList->item(row, col);
        return it ? it->text() : QString();
    }
    QStringList column(int col) const
    {
        QStringList c;
        for (int r = 0; r < form.CableList->rowCount(); ++r)
            c << cell(r, col);
        return c;
    }
    void clickCell(int row, int col)
    {
        QTableWidgetItem* it = form.CableList->item(row, col);
        ASSERT_NE(it, nullptr);
        // visualItemRect() is in viewport coordinates, so the click must go to the viewport and
        // not to the table.
        QTest::mouseClick(form.CableList->viewport(), Qt::LeftButton, {},
                          form.CableList->visualItemRect(it).center());
    }

    CScriptedResponder boxes;
    // Declared between boxes and form: it refers to the first, and members are destroyed in
    // reverse order, so the window goes while both still exist.
    ScopedResponder scope;
    FakeCableChip chip;
    TMainForm form{chip, chip};
};

} // namespace

TEST_F(TamrixMainTest, OpensWithItsFixedTextsAndAnEmptyGrid)
{
    EXPECT_EQ(form.windowTitle(), "Tamrix");
    EXPECT_EQ(form.TableCaption->text(), "Show errors:");
    EXPECT_EQ(form.AlwaysRadio->text(), "Always");
    EXPECT_EQ(form.OneTimeRadio->text(), "1 time");
    EXPECT_EQ(form.NeverRadio->text(), "Never");
    EXPECT_TRUE(form.NeverRadio->isChecked());
    EXPECT_EQ(form.RenewBtn->text(), "Renew all");
    EXPECT_EQ(form.ProgaramAllBtn->text(), "Program all");
    EXPECT_EQ(form.CloseBtn->text(), "Close");
    EXPECT_EQ(form.minimumSize(), QSize(417, 187));
    EXPECT_TRUE(form.UpdateTimer->isActive());
    EXPECT_EQ(form.UpdateTimer->interval(), 1000);
    ASSERT_EQ(form.CableList->columnCount(), 3);
    EXPECT_EQ(form.CableList->horizontalHeaderItem(0)->text(), "Port");
    EXPECT_EQ(form.CableList->horizontalHeaderItem(1)->text(), "State");
    EXPECT_EQ(form.CableList->horizontalHeaderItem(2)->text(), "Serial Number");
    // Nothing scanned before the window shows: one empty row.
    EXPECT_EQ(chip.calls(Call::Count), 0);
    EXPECT_EQ(column(1), QStringList{""});
}

TEST_F(TamrixMainTest, GridShowsEachStateWithItsIconAndColour)
{
    show();
    form.Cables().ProgramCable(2); // the write fails
    form.ShowCableList();
    EXPECT_EQ(column(0), (QStringList{"/dev/ttyUSB0", "/dev/ttyUSB1", "/dev/ttyUSB2"}));
    EXPECT_EQ(column(1), (QStringList{"Ok", "Nonprogrammed", "Error"}));
    EXPECT_EQ(column(2), (QStringList{"usb-1-1", "usb-1-2", "usb-1-3"}));

    struct Row {
        int row;
        QColor colour;
        // Index into form.TableImages, which is not in row order: 0 is Nonprogrammed, 1 is Ok and
        // 2 is Error.
        int icon;
    };
    const Row rows[] = {
        {0, form.palette().color(QPalette::WindowText), 1},
        {1, QColor(0, 0, 255), 0},
        {2, QColor(255, 0, 0), 2},
    };
    for (const auto& r : rows) {
        SCOPED_TRACE(r.row);
        for (int col = 0; col < 3; ++col) {
            const QTableWidgetItem* it = form.CableList->item(r.row, col);
            ASSERT_NE(it, nullptr);
            EXPECT_EQ(it->foreground().color(), r.colour);
            if (col == 1) {
                EXPECT_EQ(it->icon().cacheKey(), form.TableImages[r.icon].cacheKey());
            } else {
                EXPECT_TRUE(it->icon().isNull());
            }
        }
    }
    EXPECT_EQ(form.TableImages[0].actualSize(QSize(16, 16)), QSize(16, 16));
}

TEST_F(TamrixMainTest, AClickOnTheStateCellWritesOnceAndOtherCellsDoNothing)
{
    show();
    clickCell(1, 0);
    clickCell(1, 2);
    clickCell(0, 1); // already programmed
    EXPECT_EQ(chip.calls(Call::Write), 0);

    // The write gives the cable the product name Cable Q80, which turns its state to Ok; the
    // second click below then finds it programmed and writes nothing.
    clickCell(1, 1);
    ASSERT_EQ(chip.written().size(), 1);
    EXPECT_EQ(chip.written()[0].path, "usb-1-2");
    EXPECT_EQ(chip.written()[0].product, "Cable Q80");
    EXPECT_EQ(cell(1, 1), "Ok");
    clickCell(1, 1);
    EXPECT_EQ(chip.calls(Call::Write), 1);
    EXPECT_TRUE(boxes.boxes.isEmpty()); // warnings are off at start
}

TEST_F(TamrixMainTest, ProgramAllWarnsUnderTheChosenModeAndRenewEmptiesTheGrid)
{
    show();
    struct Row {
        QRadioButton* radio;
        TShowErrors mode;
    };
    const Row rows[] = {
        {form.AlwaysRadio, TShowErrors::Always},
        {form.OneTimeRadio, TShowErrors::OneTime},
        {form.NeverRadio, TShowErrors::Never},
    };
    for (const auto& r : rows) {
        QTest::mouseClick(r.radio, Qt::LeftButton);
        EXPECT_EQ(form.Cables().ShowErrors(), r.mode);
    }

    // The loop ended on Never, which would keep the warning below from showing.
    QTest::mouseClick(form.AlwaysRadio, Qt::LeftButton);
    QTest::mouseClick(form.ProgaramAllBtn, Qt::LeftButton);
    // Of three cables one is written: usb-1-1 is already programmed and the write to usb-1-3
    // fails.
    EXPECT_EQ(chip.written().size(), 1);
    ASSERT_EQ(boxes.boxes.size(), 1);
    EXPECT_EQ(boxes.boxes[0].text, "Error during programming of cable in /dev/ttyUSB2");
    EXPECT_EQ(boxes.boxes[0].caption, "Attention!");
    EXPECT_EQ(column(1), (QStringList{"Ok", "Ok", "Error"}));

    chip.unplug("usb-1-2");
    form.UpdateTimerTimer();
    EXPECT_EQ(column(2), (QStringList{"usb-1-1", "usb-1-3"}));

    chip.setCountFails(true);
    QTest::mouseClick(form.RenewBtn, Qt::LeftButton);
    EXPECT_EQ(column(1), QStringList{""});
    EXPECT_EQ(boxes.boxes.last().text,
              "Impossible to load list of cables. May be, nothing of cable connects on computer");
}

TEST_F(TamrixMainTest, ATimerTickInsideAWarningBoxStartsNoScan)
{
    // Gives the scan in show() something to warn about. The mode must be Always before that, since
    // the box comes up during show().
    chip.cable("usb-1-2")->failOpen = true;
    QTest::mouseClick(form.AlwaysRadio, Qt::LeftButton);
    int ticks = 0;
    boxes.onBox = [&](const CScriptedResponder::Box&) {
        // Taken inside the box, so the running scan is already counted and a rise could come only
        // from the nested tick.
        const int counts = chip.calls(Call::Count);
        form.UpdateTimerTimer();
        EXPECT_EQ(chip.calls(Call::Count), counts);
        ++ticks;
    };
    show();
    EXPECT_EQ(ticks, 1);
    EXPECT_EQ(column(2), (QStringList{"usb-1-1", "usb-1-3"}));
    // Once the box is closed, ticks scan again.
    form.UpdateTimerTimer();
    // One count is from show() and one from this tick, none from the tick inside the box.
    EXPECT_EQ(chip.calls(Call::Count), 2);
}

TEST_F(TamrixMainTest, TheEmptyRowUnderTheHeaderDoesNothingWhenClicked)
{
    for (const char* p : {"usb-1-1", "usb-1-2", "usb-1-3"})
        chip.unplug(p);
    show();
    EXPECT_EQ(form.CableList->rowCount(), 1);
    clickCell(0, 1);
    EXPECT_EQ(chip.calls(Call::Open), 0);
    EXPECT_EQ(chip.calls(Call::Count), 1);
    EXPECT_EQ(column(1), QStringList{""});
}

// Seen with no cable: one blank row, and "Program all" and "Renew all" that
// did nothing visible.
TEST_F(TamrixMainTest, NoCableIsSaidAndLeavesNothingToProgram)
{
    for (const char* p : {"usb-1-1", "usb-1-2", "usb-1-3"})
        chip.unplug(p);
    show();
    EXPECT_EQ(cell(0, 0), "No cable attached");
    EXPECT_EQ(form.CableList->columnSpan(0, 0), 3);
    EXPECT_FALSE(form.ProgaramAllBtn->isEnabled());
    EXPECT_FALSE(form.RenewBtn->isEnabled());
    chip.plug("usb-1-4", "CP2102", "/dev/ttyUSB3");
    form.UpdateTimerTimer();
    EXPECT_EQ(column(0), QStringList{"/dev/ttyUSB3"});
    // The message was spread over all three columns; the span must go back to 1, or the port would
    // cover the state and serial number.
    EXPECT_EQ(form.CableList->columnSpan(0, 0), 1);
    EXPECT_TRUE(form.ProgaramAllBtn->isEnabled());
    EXPECT_TRUE(form.RenewBtn->isEnabled());
}

// Cables that are attached but cannot be counted, opened (no access to their
// USB node) or matched with a port must not be shown as no cable at all,
// warnings off as they are at start.
TEST_F(TamrixMainTest, AnEmptyGridSaysWhyItIsEmpty)
{
    struct Row {
        const char* name;
        // Applied to a chip with three cables, before the first scan in one half of the loop and
        // after it in the other.
        std::function<void(FakeCableChip&)> fault;
        const char* text;
    };
    const Row rows[] = {
        {"none attached",
         [](FakeCableChip& c) {
             for (const char* p : {"usb-1-1", "usb-1-2", "usb-1-3"})
                 c.unplug(p);
         },
         "No cable attached"},
        {"none can be opened",
         [](FakeCableChip& c) {
             for (const char* p : {"usb-1-1", "usb-1-2", "usb-1-3"})
                 c.cable(p)->failOpen = true;
         },
         "Impossible to read information about any of 3 cable(s). May be, they all broken"},
        {"none has a port",
         [](FakeCableChip& c) {
             for (const char* p : {"usb-1-1", "usb-1-2", "usb-1-3"})
                 c.cable(p)->port.clear();
         },
         "Impossible to read register information about any of 3 cable(s). May be, all they not registered"},
        {"count fails", [](FakeCableChip& c) { c.setCountFails(true); },
         "Impossible to load list of cables. May be, nothing of cable connects on computer"},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        // Each row gets fresh chips and windows, since a fault stays set on its chip; of the
        // fixture only the application and the box responder matter here.
        FakeCableChip first;
        first.plug("usb-1-1", "Cable Q80", "/dev/ttyUSB0");
        first.plug("usb-1-2", "CP2102", "/dev/ttyUSB1");
        first.plug("usb-1-3", "CP2102", "/dev/ttyUSB2");
        row.fault(first);
        TMainForm opened(first, first);
        opened.show();
        opened.UpdateTimer->stop();
        ASSERT_EQ(opened.CableList->rowCount(), 1);
        EXPECT_EQ(opened.CableList->item(0, 0)->text().toStdString(), row.text);

        // The list is emptied again after cables were shown.
        FakeCableChip later;
        later.plug("usb-1-1", "CP2102", "/dev/ttyUSB0");
        later.plug("usb-1-2", "CP2102", "/dev/ttyUSB1");
        later.plug("usb-1-3", "CP2102", "/dev/ttyUSB2");
        TMainForm again(later, later);
        again.show();
        again.UpdateTimer->stop();
        // Three rows first, so that the single row after the tick must come from the fault and not
        // from a window that never filled.
        ASSERT_EQ(again.CableList->rowCount(), 3);
        row.fault(later);
        again.UpdateTimerTimer();
        ASSERT_EQ(again.CableList->rowCount(), 1);
        EXPECT_EQ(again.CableList->item(0, 0)->text().toStdString(), row.text);
    }
    // The reasons reach the user in the grid alone: with warnings off, no fault above may raise a
    // box.
    EXPECT_TRUE(boxes.boxes.isEmpty());
}
