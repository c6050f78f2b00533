/*
 * Checks how the program settings dialog carries values between its controls and the ini file, and
 * when it writes them: on Apply, on OK after a change, or on Yes when a changed dialog is closed.
 * Message boxes are answered by a scripted responder, so a test never waits for a user. A test
 * starts with a new form over an ini file that does not exist yet, so the controls begin at their
 * defaults.
 */
#include "link/ui/LoadIndicator.h"
#include "link/ui/ProgramSettingsForm.h"

#include "library/MessagesSystem.h"
#include "platform/IniFile.h"

#include <QApplication>
#include <QComboBox>
#include <QFile>
#include <QPushButton>
#include <QSpinBox>
#include <QTemporaryDir>
#include <QTest>

#include <gtest/gtest.h>

using namespace kestrin;

namespace {

int argc = 1;
char arg0[] = "test";
char* argv[] = {arg0, nullptr};

class SettingsForm : public ::testing::Test {
protected:
    static void SetUpTestSuite()
    {
        if (!qApp)
            new QApplication(argc, argv);
    }
    void SetUp() override
    {
        ini = std::make_unique<IniFile>(dir.filePath("Kestrin.ini"));
        form = std::make_unique<TProgramSettingsForm>(*ini, &indicator, [] { return QStringLiteral("/dev/pts/91"); });
    }
    QSpinBox* spin(const char* name) { return form->findChild<QSpinBox*>(name); }

    // Members are destroyed in reverse order, so the form goes before the indicator and the ini it
    // was given, and the directory goes last.
    QTemporaryDir dir;
    std::unique_ptr<IniFile> ini;
    TLoadIndicator indicator;
    std::unique_ptr<TProgramSettingsForm> form;
    CScriptedResponder boxes;
    ScopedResponder useBoxes{boxes};
};

} // namespace

TEST_F(SettingsForm, ShowsDefaultsAndOkWithoutChangesWritesNothing)
{
    form->show();
    EXPECT_EQ(form->PortNameCombo->currentText(), "AUTO");
    EXPECT_NE(form->PortNameCombo->findText("/dev/pts/91"), -1) << "the held port is offered";
    EXPECT_EQ(form->BaudRateCombo->currentText(), "AUTO");
    EXPECT_EQ(spin("ResetTimeout")->value(), 40);
    EXPECT_FALSE(form->ApplyBtn->isEnabled());
    form->OkBtn->click();
    EXPECT_FALSE(form->isVisible());
    EXPECT_FALSE(ini->SectionExists("MAIN_PARAMS"));
    EXPECT_TRUE(boxes.boxes.isEmpty());
}

TEST_F(SettingsForm, ApplyThenCancelKeepsThePortChange)
{
    form->show();
    form->PortNameCombo->setCurrentIndex(form->PortNameCombo->findText("/dev/pts/91"));
    EXPECT_TRUE(form->ApplyBtn->isEnabled());
    form->ApplyBtn->click();
    EXPECT_FALSE(form->ApplyBtn->isEnabled());
    form->CancelBtn->click();
    EXPECT_TRUE(form->PortSettingsChanged());
    // Apply has already stored the port, so the Cancel after it takes nothing back.
    EXPECT_EQ(ini->ReadString("MAIN_PARAMS", "ComPort", ""), "/dev/pts/91");
    // The default passed here is true, so false can only come from a stored value.
    EXPECT_FALSE(ini->ReadBool("MAIN_PARAMS", "AutoPort", true));
}

TEST_F(SettingsForm, ClosingAChangedDialogAsks)
{
    struct Row {
        int answer;
        bool closes;
        bool saved;
    };
    // IDYES has to be last: it stores 6000, while the rows before it expect the key to be absent
    // and read the default 0.
    const Row rows[] = {{IDCANCEL, false, false}, {IDNO, true, false}, {IDYES, true, true}};
    for (const Row& row : rows) {
        SCOPED_TRACE(row.answer);
        form->show();
        spin("RespondTimeout")->setValue(6000);
        boxes.boxes.clear();
        // The answer is queued before close(), which asks its question before it returns.
        boxes.Push(row.answer);
        form->close();
        ASSERT_EQ(boxes.boxes.size(), 1);
        EXPECT_EQ(boxes.boxes[0].text, "Data was changed. Save?");
        EXPECT_EQ(boxes.boxes[0].caption, "Attention!");
        EXPECT_EQ(boxes.boxes[0].flags, unsigned(MB_YESNOCANCEL | MB_ICONQUESTION));
        EXPECT_EQ(form->isVisible(), !row.closes);
        EXPECT_EQ(ini->ReadInteger("MAIN_PARAMS", "RespondTimeout", 0), row.saved ? 6000 : 0);
        EXPECT_FALSE(form->PortSettingsChanged() && !row.saved);
        // After IDCANCEL the form is still open; hiding it lets the next row start from a real
        // show().
        form->hide();
    }
}

TEST_F(SettingsForm, BaudListTakesOnlyDigitsAndControlKeys)
{
    form->show();
    QObject* filter = form.get();
    QKeyEvent letter(QEvent::KeyPress, Qt::Key_A, Qt::NoModifier, "a");
    QKeyEvent digit(QEvent::KeyPress, Qt::Key_5, Qt::NoModifier, "5");
    QKeyEvent backspace(QEvent::KeyPress, Qt::Key_Backspace, Qt::NoModifier, "\b");
    // Called through QObject, where eventFilter is public. True means the key is swallowed, false
    // that the combo box gets it.
    EXPECT_TRUE(filter->eventFilter(form->BaudRateCombo, &letter));
    EXPECT_FALSE(filter->eventFilter(form->BaudRateCombo, &digit));
    EXPECT_FALSE(filter->eventFilter(form->BaudRateCombo, &backspace));
}
