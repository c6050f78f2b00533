/*
 * Drives the port selection dialog through its blocking ChoosePort call and checks the tab index
 * it returns, then the placement it leaves in an ini file. ChoosePort returns after a tab is
 * clicked or the choice is cancelled, so a test first queues its action with WhenShown. That
 * action then runs from the event loop that the call itself spins.
 */
#include "link/ui/PortSelectionForm.h"

#include "platform/IniFile.h"

#include <QApplication>
#include <QLabel>
#include <QPushButton>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>

#include <gtest/gtest.h>

namespace {

// QApplication keeps a reference to argc and uses argv for its whole life, so both live at file
// scope.
int argc = 1;
char arg0[] = "test";
char* argv[] = {arg0, nullptr};

class PortSelectionFormTest : public ::testing::Test {
protected:
    static void SetUpTestSuite()
    {
        if (!qApp)
            new QApplication(argc, argv);
    }
    // Runs the action once the modal window is up.
    static void WhenShown(TPortSelectionForm& form, std::function<void()> action)
    {
        // A zero timer fires once an event loop runs, so this has to come before ChoosePort. The
        // action is copied into the lambda because the parameter is gone by then.
        QTimer::singleShot(0, &form, [&form, action] {
            EXPECT_TRUE(form.IsChoosing());
            EXPECT_EQ(form.PortList->SelectedIndex(), -1);
            action();
        });
    }
    QTemporaryDir dir;
};

} // namespace

TEST_F(PortSelectionFormTest, FixedTextsAndOneTabPerPort)
{
    TPortSelectionForm form;
    EXPECT_EQ(form.windowTitle(), "Select port for connection");
    EXPECT_TRUE(form.DescriptionLbl->text().startsWith("More than one Navigator K5/K6 programming cable"));
    EXPECT_EQ(form.CancelBtn->text(), "Cancel");
    EXPECT_EQ(form.minimumSize(), QSize(435, 155));
    EXPECT_FALSE(form.IsChoosing());

    WhenShown(form, [&] {
        ASSERT_EQ(form.PortList->Count(), 3);
        EXPECT_EQ(form.PortList->TabText(2), "/dev/ttyUSB2");
        QTest::mouseClick(form.PortList->Tab(1), Qt::LeftButton);
    });
    EXPECT_EQ(form.ChoosePort({"/dev/ttyUSB0", "/dev/ttyUSB1", "/dev/ttyUSB2"}), 1);
    EXPECT_FALSE(form.IsChoosing());

    // Shown again: no tab is taken for chosen.
    WhenShown(form, [&] { QTest::mouseClick(form.PortList->Tab(0), Qt::LeftButton); });
    EXPECT_EQ(form.ChoosePort({"/dev/ttyUSB5", "/dev/ttyUSB6"}), 0);
}

TEST_F(PortSelectionFormTest, CancelAndEscapeChooseNothing)
{
    TPortSelectionForm form;
    WhenShown(form, [&] { form.CancelBtn->click(); });
    EXPECT_EQ(form.ChoosePort({"/dev/ttyUSB0", "/dev/ttyUSB1"}), -1);
    WhenShown(form, [&] { QTest::keyClick(&form, Qt::Key_Escape); });
    EXPECT_EQ(form.ChoosePort({"/dev/ttyUSB0", "/dev/ttyUSB1"}), -1);
}

TEST_F(PortSelectionFormTest, PlacementKeptInTheSettingsFile)
{
    kestrin::IniFile ini(dir.filePath("kestrin.ini"));
    QPoint shownAt;
    {
        TPortSelectionForm form(&ini);
        form.setGeometry(40, 50, 500, 200);
        form.show(); // only a window that was shown keeps a placement
        // Read back after show, as the platform may not place the window at 40, 50.
        shownAt = form.pos();
    }
    EXPECT_EQ(ini.ReadInteger("PortSelectionForm", "Width", 0), 500);
    TPortSelectionForm again(&ini);
    EXPECT_EQ(again.geometry(), QRect(shownAt, QSize(500, 200)));
}
