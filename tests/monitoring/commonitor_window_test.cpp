/*
 * Works the monitor window as a user would: clicks on its buttons, tabs and editors change the
 * pool of logs, and packets given to the form end up as rows of the view. Message boxes go to a
 * scripted responder, so an answer has to be pushed before the click that asks for it. With an
 * empty pool the log tabs keep one placeholder. Closing the form saves the logs, and a new form
 * loads them.
 */
#include "ComMonitorTestSupport.h"

#include "library/MessagesSystem.h"
#include "monitoring/ArrayTabControl.h"
#include "monitoring/ui/ComMonitorView.h"
#include "monitoring/ui/ComPortMessagesLogForm.h"
#include "platform/Clock.h"

#include <QCheckBox>
#include <QLineEdit>
#include <QSpinBox>
#include <QTabBar>
#include <QTabWidget>
#include <QTemporaryDir>
#include <QToolButton>
#include <gtest/gtest.h>

using namespace kestrin;

namespace {

class MonitorWindow : public ComMonitorFolderTest {
public:
    void SetUp() override
    {
        ASSERT_NO_FATAL_FAILURE(ComMonitorFolderTest::SetUp());
        form = std::make_unique<TComPortMessagesLogForm>();
        form->show();
    }
    void TearDown() override
    {
        form.reset();
        ComMonitorFolderTest::TearDown();
    }
    // Finds an editor by its tag below a page. On the ID page 1 and 2 are the least and greatest
    // value, 6 is Hex and 7 Signed. The result is null if the widget is not a W, and the callers
    // do not test it.
    template <class W>
    W* editor(QWidget* under, int tag)
    {
        return qobject_cast<W*>(FindComponentByTag(under, tag, -1));
    }

    // Declared before form and so destroyed after it. It is also in place when SetUp makes the
    // form, which is how a box at the start would be seen.
    CScriptedResponder responder;
    ScopedResponder scoped{responder};
    std::unique_ptr<TComPortMessagesLogForm> form;
};

TEST_F(MonitorWindow, NoLogsDisablesTheEditorsButNotTheButtons)
{
    EXPECT_TRUE(responder.boxes.isEmpty()); // a missing file is silent
    EXPECT_EQ(form->Logs->Count(), 1);
    EXPECT_EQ(form->Logs->TabText(0), QStringLiteral("<No logs defined>"));
    EXPECT_FALSE(form->FilterControls.UseChecks[0]->isEnabled());
    EXPECT_FALSE(form->LogControls.LogName->isEnabled());
    for (QToolButton* b : {form->AddLogBtn, form->DelLogBtn, form->HideTunesBtn, form->ShowTunesBtn})
        EXPECT_TRUE(b->isEnabled());
}

TEST_F(MonitorWindow, AddReusesThePlaceholderAndDeleteSelectsTheOneBefore)
{
    // The first log takes over the placeholder tab, so the count stays 1; the next two clicks add
    // tabs.
    form->AddLogBtn->click();
    EXPECT_EQ(form->Logs->Count(), 1);
    EXPECT_EQ(form->Logs->TabText(0), QStringLiteral("LogOfPort"));
    EXPECT_TRUE(form->LogControls.LogName->isEnabled());
    EXPECT_EQ(form->LogControls.LogName->text(), QStringLiteral("LogOfPort"));
    form->AddLogBtn->click();
    form->AddLogBtn->click();
    EXPECT_EQ(form->Logs->Count(), 3);
    EXPECT_EQ(form->Logs->Selected(), 2);

    responder.Push(IDNO);
    form->DelLogBtn->click();
    EXPECT_EQ(form->m_LogsPool.Count(), 3); // declined: nothing changes
    responder.Push(IDYES);
    form->DelLogBtn->click();
    EXPECT_EQ(form->m_LogsPool.Count(), 2);
    EXPECT_EQ(form->Logs->Selected(), 1);
    EXPECT_TRUE(responder.boxes.last().text.contains(QStringLiteral("Log3")));

    // The menu deletes the right-clicked tab, not the selected one.
    ASSERT_TRUE(form->Logs->OnContextPopup);
    // Stands in for a right-click on tab 0 while tab 1 is selected. Of LogOfPort and Log2 the
    // first must go.
    form->Logs->OnContextPopup(0);
    responder.Push(IDYES);
    form->LogsMenu->actions()[1]->trigger();
    ASSERT_EQ(form->m_LogsPool.Count(), 1);
    EXPECT_EQ(form->m_LogsPool.Item(0)->Name, QStringLiteral("Log2"));
    responder.Push(IDYES);
    form->DelLogBtn->click();
    EXPECT_EQ(form->Logs->TabText(0), QStringLiteral("<No logs defined>"));
    EXPECT_FALSE(form->LogControls.LogName->isEnabled());
}

TEST_F(MonitorWindow, RangeEditorsAndLimits)
{
    form->AddLogBtn->click();
    form->AddVariantBtn->click();
    CLogPacketVariant* v = form->m_LogsPool.Item(0)->Item(0);
    ASSERT_NE(v, nullptr);
    QWidget* idPage = form->FilterControls.Pages[2];
    EXPECT_FALSE(idPage->isEnabled()); // its switch is off
    form->FilterControls.UseChecks[2]->click();
    EXPECT_TRUE(v->UseID);
    EXPECT_TRUE(idPage->isEnabled());
    EXPECT_EQ(form->FilterTunes->currentIndex(), 2);
    auto* maxEdit = editor<QLineEdit>(idPage, 2);
    auto* minEdit = editor<QLineEdit>(idPage, 1);
    v->FilterID.SetSizeAndClamp(1);
    // In one unsigned byte -1 is 255, and the editor's text is rewritten to match.
    maxEdit->setText(QStringLiteral("-1"));
    EXPECT_EQ(maxEdit->text(), QStringLiteral("255"));
    EXPECT_EQ(v->FilterID.MaxValue, 255);

    editor<QCheckBox>(idPage, 6)->click(); // Hex
    EXPECT_EQ(v->FilterID.ValueType, ValueType_Hex);
    EXPECT_EQ(maxEdit->text(), QStringLiteral("FF"));
    minEdit->setText(QStringLiteral("1"));
    // G is no hex digit, so the text goes back to the last good one, with the cursor at its end.
    minEdit->setText(QStringLiteral("1G"));
    EXPECT_EQ(minEdit->text(), QStringLiteral("1"));
    EXPECT_EQ(minEdit->cursorPosition(), 1);

    v->FilterID.SetSizeAndClamp(4);
    // Four bytes take eight hex digits; signed decimal needs 11 places, for -2147483648.
    EXPECT_EQ(minEdit->maxLength(), 8);
    editor<QCheckBox>(idPage, 7)->click(); // Signed unticks Hex
    EXPECT_FALSE(editor<QCheckBox>(idPage, 6)->isChecked());
    EXPECT_EQ(minEdit->maxLength(), 11);
    v->FilterID.SetSizeAndClamp(2);
    // Puts in the least value of the type: two signed bytes start at -32768.
    editor<QToolButton>(idPage, 8)->click();
    EXPECT_EQ(minEdit->text(), QStringLiteral("-32768"));

    // Binding, unbinding and binding again changes nothing.
    const int64_t min = v->FilterID.MinValue, max = v->FilterID.MaxValue;
    v->Detach();
    v->Attach(nullptr);
    EXPECT_EQ(v->FilterID.MinValue, min);
    EXPECT_EQ(v->FilterID.MaxValue, max);

    // A data test's caption follows its editors within a second.
    form->FilterControls.UseChecks[7]->click();
    form->AddCheckBtn->click();
    ASSERT_EQ(v->FilterData.Count(), 1);
    editor<QSpinBox>(form->DataFilterChecks, 11)->setValue(4);
    editor<QSpinBox>(form->DataFilterChecks, 12)->setValue(2);
    // The caption changes on the timer's tick; calling it here saves the wait.
    v->FilterData.TimerTick();
    EXPECT_EQ(form->DataFilterChecks->TabText(0), QStringLiteral("Unsigned(4,2)"));
    EXPECT_EQ(form->m_LogsPool.GetNonEmptyMask(), 7u);

    // Ticking a value box on the From page accepts that sender.
    form->FilterControls.UseChecks[0]->click();
    // The box for 0x47, which is 71, has tag 72: one above the value.
    editor<QCheckBox>(form->FilterControls.Pages[0], 72)->click();
    EXPECT_TRUE(v->FilterFrom.Check(0x47));
    EXPECT_EQ(form->FilterTunes->currentIndex(), 0);
}

TEST_F(MonitorWindow, PacketsReachTheViewWithTheMarkerOnOverflow)
{
    form->AddLogBtn->click();
    form->AddVariantBtn->click();
    CPacketLog* log = form->m_LogsPool.Item(0);
    CLogPacketVariant* v = log->Item(0);
    v->UseLength = true;
    v->FilterLength.MaxValue = 0xFFFF;
    log->MaxLines = 100;
    log->ApplyTunes(nullptr);
    CPacketLogModel* model = form->LogText->Model();
    EXPECT_EQ(model->rowCount(), 0);

    const PacketBytes p = MakePacket(0x47, 0xC1, 1, 0x80, 1, 1, {1, 2, 3});
    // A packet without data has ten bytes, so nine are too few. A record one byte short of its
    // full length is dropped too, and total stays 0.
    form->AddPacket(p.bytes.data(), 9); // short records are never read
    form->AddPacket(p.bytes.data(), p.bytes.size() - 1);
    EXPECT_EQ(log->m_Ring->total, 0);
    for (int i = 0; i < 50; ++i)
        form->AddPacket(p.bytes.data(), p.bytes.size());
    form->UpdateBtnClick();
    EXPECT_EQ(model->rowCount(), 50);
    EXPECT_FALSE(model->HasMarker());
    form->LogText->ShowLog(log, false); // nothing new: nothing changes
    EXPECT_EQ(model->rowCount(), 50);
    // Numbers start again at 0. With the 50 before them 300 lines were added, and packets 150 to
    // 249 are left. The temporary packet lives until the call ends, so its bytes can be passed on.
    for (int i = 0; i < 250; ++i)
        form->AddPacket(MakePacket(0x47, 0xC1, uint16_t(i), 0, 0, 0).packet().bytes, 10);
    form->AutoUpdateTimerTimer();
    EXPECT_TRUE(model->HasMarker());
    EXPECT_EQ(model->rowCount(), 101);
    EXPECT_EQ(model->RowText(0), QStringLiteral("<Oldest messages are lost>"));
    EXPECT_TRUE(model->RowText(100).contains(QStringLiteral(" 00F9 ")));
    EXPECT_TRUE(model->RowText(1).contains(QStringLiteral(" 0096 ")));

    form->ClearBtnClick();
    EXPECT_EQ(model->rowCount(), 0);
    form->AddPacket(p.bytes.data(), p.bytes.size());
    form->AutoUpdateTimerTimer();
    EXPECT_EQ(model->rowCount(), 1);
    EXPECT_FALSE(model->HasMarker());
}

TEST_F(MonitorWindow, TheLinkSinkIsTheWindow)
{
    EXPECT_EQ(ComPacketSink(), form.get());
    // Destroying the window also takes it out as sink, so the link is not left with a pointer to a
    // dead form.
    form.reset();
    EXPECT_EQ(ComPacketSink(), nullptr);
}

TEST_F(MonitorWindow, SettingsFileSurvivesTheWindow)
{
    form->AddLogBtn->click();
    form->AddVariantBtn->click();
    // Saves the logs. Without this line the new form would be built, and would load, before the
    // old one had saved.
    form.reset();
    form = std::make_unique<TComPortMessagesLogForm>();
    EXPECT_EQ(form->m_LogsPool.Count(), 1);
    EXPECT_EQ(form->m_LogsPool.Item(0)->Count(), 1);
}

} // namespace
