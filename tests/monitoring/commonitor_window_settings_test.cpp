/*
 * Checks what the window of COM port logs reads when it is made and writes when it goes. A typical
 * round puts a value in the ini file, calls open(), looks at the widgets, resets the form and
 * reads the value back. The form saves as it is destroyed, so a check of a stored value comes
 * after form.reset(). The logs themselves live in a separate XML file in the test's folder.
 */
#include "ComMonitorTestSupport.h"
#include "../link/DataTestSupport.h"

#include "library/MessagesSystem.h"
#include "monitoring/ArrayTabControl.h"
#include "monitoring/ui/ComMonitorView.h"
#include "monitoring/ui/ComPortMessagesLogForm.h"
#include "platform/IniFile.h"
#include "tests/Patience.h"

#include <QDeadlineTimer>
#include <QFile>
#include <QRadioButton>
#include <QScreen>
#include <QToolButton>
#include <QSpinBox>
#include <QTabWidget>

using namespace kestrin;

namespace {

// The monitor's state is shared by the whole process, so it is put back to its defaults before and
// after each test; the folder override sends the XML file to the test's own folder.
class MonitorSettings : public DataFixture {
public:
    void SetUp() override
    {
        MonitorTestApplication();
        DataFixture::SetUp();
        ComMonitorState() = ComMonitorProcessState{};
        ComMonitorState().ProgramFolderOverride = dir.path();
    }
    void TearDown() override
    {
        // The form writes into the ini file behind data as it goes, so it must go while data and
        // the folder override still stand.
        form.reset();
        ComMonitorState() = ComMonitorProcessState{};
        DataFixture::TearDown();
    }
    IniFile& ini() { return *data->Settings(); }
    static QString section() { return QLatin1String(TComPortMessagesLogForm::SettingsSection); }
    // No test expects -99, so a key that was not written fails the equality checks.
    int key(const char* name, int def = -99) { return ini().ReadInteger(section(), QLatin1String(name), def); }
    // Reset an open form first: make_unique builds the new form before the assignment destroys the
    // old one, so the new one would read settings not yet saved.
    void open()
    {
        form = std::make_unique<TComPortMessagesLogForm>();
        form->show();
    }

    std::unique_ptr<TComPortMessagesLogForm> form;
};

TEST_F(MonitorSettings, DefaultsRoundTrip)
{
    open();
    EXPECT_TRUE(form->LogTunesItem->isChecked());
    EXPECT_TRUE(form->AUEveryRadio->isChecked());
    EXPECT_EQ(form->AUEveryEdit->value(), 2);
    EXPECT_EQ(form->AutoUpdateTimer.interval(), 2000);
    EXPECT_TRUE(form->AutoUpdateTimer.isActive());
    form.reset();
    EXPECT_EQ(key("IUpdateMode"), 1);
    EXPECT_EQ(key("IUpdatePeriod"), 2);
    EXPECT_EQ(key("LogTunesVisible"), 1);
    EXPECT_EQ(key("ShowParamsPanelHeight"), 101);
    EXPECT_EQ(key("ActiveLogPageIndex"), -1);
}

TEST_F(MonitorSettings, SizesFromADamagedFileAreClampedToTheScreen)
{
    ini().WriteInteger(section(), QStringLiteral("ShowParamsPanelHeight"), 200563);
    ini().WriteInteger(section(), QStringLiteral("Width"), 90000);
    ini().WriteInteger(section(), QStringLiteral("Height"), 70000);
    open();
    const QSize available = form->screen()->availableGeometry().size();
    EXPECT_LE(form->ShowParamsPanel->height(), available.height());
    // No larger than the screen, unless the window's own least size is
    // (about 990 by 960, more than the offscreen screen).
    const QSize screen = available.expandedTo(QSize(1200, 1200));
    EXPECT_LE(form->width(), screen.width());
    EXPECT_LE(form->height(), screen.height());
    form.reset();
    // The clamped sizes are also what is saved, so the damaged values are gone from the file after
    // one run.
    EXPECT_LE(key("ShowParamsPanelHeight"), screen.height());
    EXPECT_LE(key("Width"), screen.width());
    EXPECT_LE(key("Height"), screen.height());
    ini().WriteInteger(section(), QStringLiteral("ShowParamsPanelHeight"), -40);
    open();
    EXPECT_GE(form->ShowParamsPanel->height(), 0);
    form.reset();
    EXPECT_GE(key("ShowParamsPanelHeight"), 0);
}

TEST_F(MonitorSettings, ModesAndPeriod)
{
    struct Row {
        int stored, written;
    } rows[] = {{1, 1}, {2, 2}, {0, 0}, {7, 0}};
    // An unknown mode falls back: 7 is read and 0 is written. The period editor is enabled in mode
    // 1 alone.
    for (const Row& r : rows) {
        ini().WriteInteger(section(), QStringLiteral("IUpdateMode"), r.stored);
        open();
        EXPECT_EQ(form->AUEveryEdit->isEnabled(), r.stored == 1);
        form.reset();
        EXPECT_EQ(key("IUpdateMode"), r.written) << r.stored;
    }
    ini().WriteInteger(section(), QStringLiteral("IUpdateMode"), 1);
    ini().WriteInteger(section(), QStringLiteral("IUpdatePeriod"), 0);
    open();
    EXPECT_EQ(form->AutoUpdateTimer.interval(), 2000); // below 1: the timer keeps its interval
    form->AUEveryEdit->setValue(5);
    EXPECT_EQ(form->AutoUpdateTimer.interval(), 5000);
    form->HideTunesBtnClick();
    EXPECT_FALSE(form->Tunes->isVisible());
    EXPECT_TRUE(form->ShowTunesBtn->isVisible());
    form.reset();
    EXPECT_EQ(key("LogTunesVisible"), 0);
    open();
    EXPECT_FALSE(form->Tunes->isVisible());
}

TEST_F(MonitorSettings, ActiveLogPageIndex)
{
    open();
    form->AddLogBtn->click();
    form->AddLogBtn->click();
    // Two logs exist and the second is selected, so index 1 is saved; the later forms read both
    // logs back from the XML file.
    form.reset();
    EXPECT_EQ(key("ActiveLogPageIndex"), 1);
    open();
    EXPECT_EQ(form->Logs->Selected(), 1);
    form.reset();
    // With two logs the valid indexes are 0 and 1. Each of these lies outside and must select the
    // first log.
    for (int stored : {-1, 2, 50}) {
        ini().WriteInteger(section(), QStringLiteral("ActiveLogPageIndex"), stored);
        open();
        EXPECT_EQ(form->Logs->Selected(), 0) << stored;
        form.reset();
    }
}

TEST_F(MonitorSettings, AlwaysDrawsOnlyWhileThePageIsVisible)
{
    ini().WriteInteger(section(), QStringLiteral("IUpdateMode"), 2);
    open();
    form->AddLogBtn->click();
    form->AddVariantBtn->click();
    CLogPacketVariant* v = form->m_LogsPool.Item(0)->Item(0);
    v->UseLength = true;
    v->FilterLength.MaxValue = 0xFFFF;
    const PacketBytes p = MakePacket(0x47, 0xC1, 1, 0x80, 1, 1, {1});
    // A hidden form still takes packets into its log but leaves the model alone, even after the
    // event loop has run.
    form->hide();
    form->AddPacket(p.bytes.data(), p.bytes.size());
    QCoreApplication::processEvents();
    EXPECT_EQ(form->LogText->Model()->rowCount(), 0);
    form->show();
    // No event loop runs between show and this check, so the update must happen within show
    // itself.
    EXPECT_EQ(form->LogText->Model()->rowCount(), 1); // showing brings the new lines in
    for (int i = 0; i < 20; ++i)
        form->AddPacket(p.bytes.data(), p.bytes.size());
    EXPECT_EQ(form->LogText->Model()->rowCount(), 1); // coalesced: drawn in a later turn
    // The later draw has no fixed time, so the loop waits for 1 + 20 rows and gives up at the
    // deadline; the check after it then fails with the real count.
    QDeadlineTimer deadline(kestrin::test::Patience);
    while (form->LogText->Model()->rowCount() < 21 && !deadline.hasExpired())
        QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
    EXPECT_EQ(form->LogText->Model()->rowCount(), 21);
}

TEST_F(MonitorSettings, TextsReloadedRestorePlaceholders)
{
    open();
    form->Logs->SetTabText(0, QStringLiteral("stale"));
    form->Variants->SetTabText(0, QStringLiteral("stale"));
    form->DataFilterChecks->SetTabText(0, QStringLiteral("stale"));
    // The event puts the captions back. With no log or variant, each of these tab controls still
    // has one placeholder tab, and index 0 is that tab.
    data->RaiseEvent(69, 0, false);
    EXPECT_EQ(form->Logs->TabText(0), QStringLiteral("<No logs defined>"));
    EXPECT_EQ(form->Variants->TabText(0), QStringLiteral("<No variants defined>"));
    EXPECT_EQ(form->DataFilterChecks->TabText(0), QStringLiteral("<No checks defined>"));
    EXPECT_EQ(form->MainPageControl->tabText(0), QStringLiteral("Logs of COM port messages"));
    form->AddLogBtn->click();
    data->RaiseEvent(69, 0, false);
    EXPECT_EQ(form->Logs->TabText(0), QStringLiteral("LogOfPort"));
    EXPECT_EQ(form->Variants->TabText(0), QStringLiteral("<No variants defined>"));
}

TEST_F(MonitorSettings, ADamagedFileIsReportedOnceTheWindowsAreUp)
{
    // Written before open(), since the form loads it while being made.
    QFile f(dir.filePath(QStringLiteral("COM_Logs_Tunes.xml")));
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    f.write("<COM_Port_Logs><Log_0 Name='x'/></COM_Port_Logs>");
    f.close();
    CScriptedResponder responder;
    ScopedResponder scoped(responder);
    open();
    // The box must not come up while the form is being made or shown; it waits for the event loop.
    EXPECT_TRUE(responder.boxes.isEmpty());
    QCoreApplication::processEvents();
    ASSERT_EQ(responder.boxes.size(), 1);
    EXPECT_TRUE(responder.boxes[0].text.startsWith(QStringLiteral("Error during load logs tunes: ")));
    EXPECT_TRUE(responder.boxes[0].text.contains(QStringLiteral("COM_Logs_Tunes.xml.bad")));
    form.reset(); // the empty set is saved, the damaged file is kept beside it
    EXPECT_TRUE(QFile::exists(dir.filePath(QStringLiteral("COM_Logs_Tunes.xml.bad"))));

    open();
    form->LoadTunesItem->trigger(); // the menu reports a missing file too
    QFile::remove(dir.filePath(QStringLiteral("COM_Logs_Tunes.xml")));
    form->LoadTunesItem->trigger();
    // One box from the first start and one for the missing file: opening again and loading the
    // file just saved add none.
    ASSERT_EQ(responder.boxes.size(), 2);
    EXPECT_TRUE(responder.boxes[1].text.contains(QStringLiteral("not found")));
}

} // namespace
