/*
 * Tests a message channel that writes to a status line, a history and a log file and puts
 * questions to a responder, together with the replaceable library texts. The fixture binds
 * in-memory objects through Init, calls Show, MessageBox or OnTimer, then compares what arrived at
 * each end. Time moves only when a test advances the virtual clock, and no event loop runs, so
 * timer ticks and posted calls happen where the test asks for them. The library texts outlive a
 * single test, so tests that change them put the defaults back.
 */
#include "library/LibraryTexts.h"
#include "library/MessagesSystem.h"
#include "platform/Clock.h"

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include <memory>

using namespace kestrin;

namespace {

// A Tuesday, so log stamps read 05.03.2024(TU) and end in ,042 for the 42 ms, while history stamps
// stop at whole seconds.
const QDateTime kStart(QDate(2024, 3, 5), QTime(14, 25, 39, 42));

// Declaration order matters: members are destroyed in reverse, so messages goes before the
// responder, history and status it was given, and clockScope goes before its clock.
class MessagesTest : public testing::Test {
protected:
    // A failed ASSERT here makes gtest skip the test body, so no test runs with an unusable
    // logPath. The expected strings below are English, hence the text switch.
    void SetUp() override
    {
        ASSERT_TRUE(dir.isValid());
        SetLibraryTextsEnglish();
        logPath = dir.filePath(QStringLiteral("UserMessages.log"));
    }
    // Unbinds the channel while status and history still exist, then restores the texts, which
    // would otherwise stay English for the next test.
    void TearDown() override
    {
        messages.Init(nullptr, nullptr);
        ResetLibraryTexts();
    }
    // Reads raw bytes, so line ends and encoding can be compared exactly. A file that cannot be
    // opened gives <missing>, which an empty file cannot be confused with.
    QByteArray ReadLog() const
    {
        QFile f(logPath);
        return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray("<missing>");
    }

    QTemporaryDir dir;
    QString logPath;
    VirtualClock clock{1000, kStart};
    ScopedClock clockScope{clock};
    CMemoryStatus status;
    CMemoryHistory history;
    CScriptedResponder responder;
    CMessagesSystem messages;
};

} // namespace

// The two stamps prove the order: the log line carries 14:25:39,042, but the clock moves 2000 ms
// while the box is open, so the history line says 14:25:41. The number in brackets is the flags
// value.
TEST_F(MessagesTest, BoxIsLoggedBeforeAndRecordedAfter)
{
    messages.SetResponder(&responder);
    messages.Init(&status, &history, logPath);
    responder.onBox = [this](const CScriptedResponder::Box&) {
        EXPECT_EQ(ReadLog(), "05.03.2024(TU) 14:25:39,042: B: A (48)\r\n") << "logged before it opens";
        EXPECT_TRUE(messages.IsBoxOpen());
        clock.advance(2000);
    };
    EXPECT_EQ(messages.MessageBox(QStringLiteral("A"), QStringLiteral("B"), 48), IDOK);
    EXPECT_FALSE(messages.IsBoxOpen());
    ASSERT_EQ(history.lines.size(), 1);
    EXPECT_EQ(history.lines[0], QStringLiteral("05.03.2024 14:25:41:  A ... Ok"));
}

// The scripted answer is returned even if the box has no such button, as with IDOK from a
// Yes/No/Cancel box, so one set of flags covers all the names. An id without a name is recorded as
// its number, #11.
TEST_F(MessagesTest, HistoryNamesThePressedButton)
{
    messages.SetResponder(&responder);
    messages.Init(nullptr, &history);
    const int answers[] = {IDOK, IDCANCEL, IDABORT, IDRETRY, IDIGNORE, IDYES, IDNO, 11};
    const char* suffixes[] = {"Ok", "Cancel", "Abort", "Retry", "Ignore", "Yes", "No", "#11"};
    for (int i = 0; i < 8; ++i) {
        SCOPED_TRACE(suffixes[i]);
        responder.Push(answers[i]);
        EXPECT_EQ(messages.MessageBox(QStringLiteral("line1\nline2"), QStringLiteral("c"), MB_YESNOCANCEL), answers[i]);
        EXPECT_EQ(history.lines.back(),
                  QStringLiteral("05.03.2024 14:25:39:  line1 line2 ... ") + QString::fromLatin1(suffixes[i]));
    }
    EXPECT_EQ(responder.boxes[0].text, QStringLiteral("line1\nline2")) << "the box itself keeps its line breaks";
}

// A box with only an icon flag has just an OK button, so there is nothing to decide and it is
// answered without the responder. MB_YESNO needs a real answer and is shown.
TEST_F(MessagesTest, PlainBoxWhileAnotherIsOpenCountsAsOk)
{
    messages.SetResponder(&responder);
    messages.Init(&status, &history, logPath);
    int inner = 0, innerChoice = 0;
    responder.onBox = [&](const CScriptedResponder::Box& box) {
        // The responder calls this for the choice box as well; without the check, each choice box
        // would open another one without end.
        if (box.text != QStringLiteral("outer"))
            return;
        inner = messages.MessageBox(QStringLiteral("inner"), QStringLiteral("c"), MB_ICONEXCLAMATION);
        innerChoice = messages.MessageBox(QStringLiteral("choice"), QStringLiteral("c"), MB_YESNO);
    };
    responder.Push(IDNO);  // the outer box's answer
    responder.Push(IDNO);  // the choice box is always shown
    EXPECT_EQ(messages.MessageBox(QStringLiteral("outer"), QStringLiteral("c"), MB_OK), IDNO);
    EXPECT_EQ(inner, IDOK);
    EXPECT_EQ(innerChoice, IDNO) << "a box with a choice is shown even inside another";
    ASSERT_EQ(responder.boxes.size(), 2) << "outer and choice shown, the plain inner one not";
    EXPECT_EQ(responder.boxes[1].text, QStringLiteral("choice"));
    const QByteArray stamp = "05.03.2024(TU) 14:25:39,042: ";
    // Log lines are written on entry, so outer comes first, and the unshown inner box is logged
    // too. History lines are written on return, so there inner comes first and outer last.
    EXPECT_EQ(ReadLog(), stamp + "c: outer (0)\r\n" + stamp + "c: inner (48)\r\n" + stamp + "c: choice (4)\r\n");
    ASSERT_EQ(history.lines.size(), 3);
    EXPECT_TRUE(history.lines[0].endsWith(QStringLiteral("inner ... Ok")));
}

// A call that waits for no box to be open runs at once when none is; asked
// for under a box (a choice box inside it too), it runs once the last box has
// closed and its opener has returned, and not with a context that is gone.
TEST_F(MessagesTest, ACallWaitsUntilNoBoxIsOpen)
{
    messages.SetResponder(&responder);
    QObject context;
    QStringList order;
    messages.WhenNoBoxOpen(&context, [&] { order << QStringLiteral("at once"); });
    EXPECT_EQ(order, QStringList{QStringLiteral("at once")});
    order.clear();
    // Destroyed after its call is queued but before events are delivered, so that call must be
    // dropped.
    auto gone = std::make_unique<QObject>();
    responder.onBox = [&](const CScriptedResponder::Box& box) {
        if (box.text != QStringLiteral("outer"))
            return;
        // IsBoxOpen is read when the call runs, not when it is queued, so "told" shows that both
        // boxes had closed by then.
        messages.WhenNoBoxOpen(&context, [&] { order << (messages.IsBoxOpen() ? "under a box" : "told"); });
        messages.WhenNoBoxOpen(gone.get(), [&] { order << QStringLiteral("gone"); });
        // Closing this box must not release the waiting calls, since outer is still open.
        messages.MessageBox(QStringLiteral("choice"), QStringLiteral("c"), MB_YESNO);
    };
    messages.MessageBox(QStringLiteral("outer"), QStringLiteral("c"), MB_OK);
    order << QStringLiteral("opener returned");
    gone.reset();
    // The waiting call arrives as a posted event, which has to be delivered by hand here. That is
    // also why the opener's entry comes first.
    QCoreApplication::sendPostedEvents();
    EXPECT_EQ(order, (QStringList{QStringLiteral("opener returned"), QStringLiteral("told")}));
}

// The default button is picked by position: the second of Yes/No is IDNO. OK/Cancel has no third
// button, so MB_DEFBUTTON3 falls back to the first, IDOK. Icon bits do not affect the choice.
TEST_F(MessagesTest, WithoutResponderTheDefaultButtonAnswers)
{
    struct Row {
        unsigned flags;
        int answer;
    } rows[] = {
        {MB_OK, IDOK},
        {MB_YESNO, IDYES},
        {MB_YESNO | MB_DEFBUTTON2, IDNO},
        {MB_ABORTRETRYIGNORE | MB_DEFBUTTON3, IDIGNORE},
        {MB_OKCANCEL | MB_DEFBUTTON3, IDOK},
        {MB_RETRYCANCEL | MB_ICONQUESTION, IDRETRY},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(r.flags);
        EXPECT_EQ(messages.MessageBox(QStringLiteral("t"), QStringLiteral("c"), r.flags), r.answer);
    }
    EXPECT_EQ(MessageBoxButtons(MB_YESNOCANCEL), (QList<int>{IDYES, IDNO, IDCANCEL}));
}

// The nine ticks and the 999 ms add up to 9999 ms with the text still there; one more millisecond
// clears it. Starting 900 ms later puts the text late in a second, where counting whole seconds
// would reach ten too soon.
TEST_F(MessagesTest, StatusClearsAfterTenSecondsNeverEarlier)
{
    messages.Init(&status, nullptr);
    EXPECT_TRUE(messages.IsTimerActive());
    clock.advance(900);  // set late in a second
    messages.SetStatus(QStringLiteral("Port\r\nopened"));
    // Each line break character becomes one space, so \r\n leaves two.
    EXPECT_EQ(status.text, QStringLiteral("Port  opened"));
    EXPECT_NE(messages.statusTime, 0u);
    for (int tick = 1; tick <= 9; ++tick) {
        clock.advance(1000);
        messages.OnTimer();
        ASSERT_EQ(status.text, QStringLiteral("Port  opened")) << "after " << tick << " s";
    }
    clock.advance(999);
    messages.OnTimer();
    EXPECT_EQ(status.text, QStringLiteral("Port  opened")) << "9.999 s";
    clock.advance(1);
    messages.OnTimer();
    EXPECT_TRUE(status.text.isEmpty());
    EXPECT_EQ(messages.statusTime, 0u);

    // With statusTime at zero nothing waits to be cleared, and a tick must not write to the status
    // again, not even with the same empty text.
    const int updates = status.updates;
    clock.advance(20000);
    messages.OnTimer();
    EXPECT_EQ(status.updates, updates) << "nothing pending";
    // An empty text needs no clearing later, so it does not start the ten seconds.
    messages.SetStatus(QString());
    EXPECT_EQ(messages.statusTime, 0u);
}

TEST_F(MessagesTest, HistoryIsTrimmedToAThousandLines)
{
    messages.Init(nullptr, &history);
    for (int i = 0; i < 1001; ++i)
        messages.AddHistory(QString::number(i));
    EXPECT_EQ(history.LineCount(), 1001);
    messages.OnTimer();
    ASSERT_EQ(history.LineCount(), 1000);
    EXPECT_TRUE(history.lines.front().endsWith(QStringLiteral(":  1")));
    for (int i = 0; i < 50; ++i)
        messages.AddHistory(QStringLiteral("more"));
    messages.OnTimer();
    EXPECT_EQ(history.LineCount(), 1000);
}

TEST_F(MessagesTest, ShowWritesStatusHistoryAndLog)
{
    messages.Init(&status, &history, logPath);
    messages.Show(QStringLiteral("Загрузка\nзавершена"));
    EXPECT_EQ(status.text, QStringLiteral("Загрузка завершена"));
    ASSERT_EQ(history.lines.size(), 1);
    EXPECT_EQ(history.lines[0], QStringLiteral("05.03.2024 14:25:39:  Загрузка завершена"));
    // The log holds one byte per Cyrillic letter, as in Windows-1251, so a UTF-8 literal would not
    // match.
    EXPECT_EQ(ReadLog(), QByteArray("05.03.2024(TU) 14:25:39,042: ") + "\xc7\xe0\xe3\xf0\xf3\xe7\xea\xe0 "
                             + "\xe7\xe0\xe2\xe5\xf0\xf8\xe5\xed\xe0\r\n");
}

// Init removes the old file and the next write creates it again. Init without a path stops the
// timer and leaves the existing file alone, yet boxes are still answered, by their default button.
TEST_F(MessagesTest, InitStartsTheLogAnewAndUnbinds)
{
    messages.Init(&status, &history, logPath);
    messages.Show(QStringLiteral("first"));
    ASSERT_TRUE(QFile::exists(logPath));
    messages.Init(&status, &history, logPath);
    EXPECT_FALSE(QFile::exists(logPath)) << "each Init deletes the file";
    messages.Show(QStringLiteral("second"));
    EXPECT_EQ(ReadLog(), "05.03.2024(TU) 14:25:39,042: second\r\n");

    messages.Init(nullptr, nullptr);
    EXPECT_FALSE(messages.IsTimerActive());
    EXPECT_EQ(messages.OwnLog(), nullptr);
    messages.Show(QStringLiteral("nowhere"));
    EXPECT_EQ(ReadLog(), "05.03.2024(TU) 14:25:39,042: second\r\n") << "the file stays, untouched";
    EXPECT_EQ(messages.MessageBox(QStringLiteral("still answered")), IDOK);
}

// The subfolder does not exist, so the log cannot be created. One responder serves both this
// object and the global channel, so its count covers both: one failure report plus the box z makes
// 2, and later writes add no report.
TEST_F(MessagesTest, UnwritableLogAsksNothing)
{
    messages.SetResponder(&responder);
    ScopedResponder global(responder);  // the open failure is reported on the global channel
    messages.Init(nullptr, nullptr, dir.filePath(QStringLiteral("missing/UserMessages.log")));
    messages.Show(QStringLiteral("x"));
    ASSERT_EQ(responder.boxes.size(), 1) << "the open failure is reported once";
    EXPECT_EQ(responder.boxes[0].caption, QStringLiteral("System error!"));
    messages.Show(QStringLiteral("y"));
    EXPECT_EQ(messages.MessageBox(QStringLiteral("z"), QStringLiteral("c"), MB_OK), IDOK);
    EXPECT_EQ(responder.boxes.size(), 2);
}

// The free functions report through the global MessagesSystem object, which uses this responder
// while scope lives. The file name passed with error 5 does not appear in the expected text.
TEST(MessagesGlobal, ReportsGoThroughTheGlobalChannel)
{
    SetLibraryTextsEnglish();
    CScriptedResponder responder;
    ScopedResponder scope(responder);
    ReportInternalError("%s: %s", "CBitBuffer::Clear", "Invalid context");
    ReportSystemError(5, {QStringLiteral("file.txt")});
    ASSERT_EQ(responder.boxes.size(), 2);
    EXPECT_EQ(responder.boxes[0].text, QStringLiteral("CBitBuffer::Clear: Invalid context"));
    EXPECT_EQ(responder.boxes[0].caption, QStringLiteral("Internal error! Inform programmers!"));
    EXPECT_EQ(responder.boxes[0].flags, unsigned(MB_ICONEXCLAMATION));
    EXPECT_EQ(responder.boxes[1].text, QStringLiteral("Error 5: Access is denied.\r\n"));
    EXPECT_EQ(responder.boxes[1].caption, QStringLiteral("System error!"));
    EXPECT_EQ(responder.boxes[1].flags, unsigned(MB_ICONINFORMATION));
    ResetLibraryTexts();
    EXPECT_EQ(MessagesSystem.Responder(), &responder);
}

// Valid slots run from 0 to LIBRARY_TEXT_COUNT - 1; the index just past them gives a null key and
// cannot be set. Lookup by key ignores case and returns -1 for an unknown key.
TEST(LibraryTexts, KeysDefaultsAndSlots)
{
    ResetLibraryTexts();
    EXPECT_EQ(LibraryText(LibText::Ok), QStringLiteral("Ок"));
    EXPECT_STREQ(LibraryTextInfo(0).key, "System.FindInUnsortedArray");
    EXPECT_STREQ(LibraryTextInfo(0).english, "Find in unsorted array");
    EXPECT_STREQ(LibraryTextInfo(LIBRARY_TEXT_COUNT - 1).key, "System.WeekDayShortName.Saturday");
    EXPECT_STREQ(LibraryTextInfo(LIBRARY_TEXT_COUNT - 1).english, "SA");
    EXPECT_EQ(LibraryTextInfo(LIBRARY_TEXT_COUNT).key, nullptr);
    EXPECT_EQ(LibraryTextIndex(QStringLiteral("system.protocolend")), int(LibText::ProtocolEnd));
    EXPECT_EQ(LibraryTextIndex(QStringLiteral("System.Nothing")), -1);
    // Going from index to key and back must give the same index. Two slots with one key would
    // share a single lookup result, so one of them would fail.
    for (int i = 0; i < LIBRARY_TEXT_COUNT; ++i) {
        SCOPED_TRACE(i);
        EXPECT_FALSE(LibraryText(i).isEmpty());
        EXPECT_EQ(LibraryTextIndex(QString::fromLatin1(LibraryTextInfo(i).key)), i) << "keys are unique";
    }
    EXPECT_TRUE(SetLibraryText(int(LibText::Ok), QStringLiteral("Okay")));
    EXPECT_EQ(LibraryText(LibText::Ok), QStringLiteral("Okay"));
    // An empty text is a value like any other: it is stored and does not bring back the default.
    EXPECT_TRUE(SetLibraryText(int(LibText::Ok), QString()));
    EXPECT_TRUE(LibraryText(LibText::Ok).isEmpty());
    EXPECT_FALSE(SetLibraryText(LIBRARY_TEXT_COUNT, QStringLiteral("x")));
    SetLibraryTextsEnglish();
    EXPECT_EQ(LibraryText(LibText::WeekDayWednesday), QStringLiteral("WE"));
    ResetLibraryTexts();
}

int main(int argc, char** argv)
{
    // The channel's timer is a QTimer: it wants an application object.
    QCoreApplication app(argc, argv);
    testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
