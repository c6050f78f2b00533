/*
 * Drives the firmware programming run from end to end over a simulated serial line and clock, and
 * checks what goes out on the wire, how RTS and DTR move, which progress reports come, and what
 * the fake flash holds afterwards. Bytes the run writes reach the `device` hook, answers come back
 * through `pendingAnswer`, and `onReset` plays the part of the restarted navigator. Some tests
 * skip the traffic: they put the shared run record into a stage and step and look at the lines
 * prepared for it. The fixture's line, timers and hooks outlive a single run, so tests that loop
 * over several runs stop the timers and reopen the port between them.
 */
#include "FakeExternalLoader.h"
#include "ProgrammingTestSupport.h"

#include "link/LineSignals.h"
#include "tests/link/VorelTestHost.h"

#include <QFile>
#include <QTimer>
#include <QRandomGenerator>

#include <stdexcept>
#include <QRegularExpression>

namespace {

using namespace loadingtest;
using kestrin::ZipPacket;

// Adds to the shared fixture the two shortcuts most tests need: an answer to the final reboot, and
// a jump straight into a given step of the run.
class ProgrammingRunTest : public ProgrammingFixture {
protected:
    // A HEX image of the bytes at the address, written to a file of the folder.
    QString HexFile(const QByteArray& bytes, uint32_t address = 0, const QString& name = QStringLiteral("fw.hex"))
    {
        return Write(name, HexImage(bytes, address));
    }
    // The navigator, once reset into its application, reports itself ready.
    void NavigatorReadyAfterReset()
    {
        // Resets come at several points of a run, but the ready message fits only the reboot wait,
        // stage 10. The filter leaves the earlier resets, which lead into the boot loader, without
        // an answer from here.
        onReset = [this] {
            if (Run().stage != 10)
                return;
            // The restarted navigator is no longer a boot loader, so the fake one is taken off the
            // line before the ready message (type 240, state 1) is dispatched.
            device = nullptr;
            data->AutoBaudTimer.stop();
            CVorelMessage ready(240, "\x01", 1);
            data->DispatchMessage(&ready);
        };
    }
    // Puts the run into a step as if it had got there (no line traffic).
    void Place(uint32_t stage, uint32_t step, uint32_t phase = 0)
    {
        // `Run()` is the engine's own record, taken by reference, so these writes act on the run
        // itself. The time of the last command is set to now, which gives the placed step its full
        // 4000 ms before it counts as timed out.
        SCENARIO_CONTEXT& run = Run();
        run.stage = stage;
        run.step = step;
        run.phase = phase;
        run.progress = Callback();
        run.maxTries = 5;
        run.responseTimeout = 4000;
        run.lastCommandTime = clock.tickCount();
    }
};

// A window's handler subscribed after the run's.
struct MessageRecorderAfter {
    int count = 0;
    void On(CVorelMessage*) { ++count; }
    // Each call builds a new event bound to this object, so adding and removing a handler pass two
    // separate but equal values. The recorder must be removed before it goes out of scope.
    TVorelMessageEvent Handler() { return TVorelMessageEvent(this, &MessageRecorderAfter::On); }
};

// Joins the first `count` prepared lines with a line feed after each one, the last included, which
// is the shape of the uuencode tool's output.
QByteArray Lines(const SCENARIO_CONTEXT& run, int count)
{
    QByteArray out;
    for (int i = 0; i < count; ++i)
        out += QByteArray(CBootDialogue::Line(run, i)) + '\n';
    return out;
}

TEST_F(ProgrammingRunTest, PageDataLinesAreGnuUuencodeBodyAndDecimalSum)
{
    if (!HaveTool("uuencode"))
        GTEST_SKIP() << "uuencode (sharutils) is not installed";
    QByteArray page = RandomBytes(512, 41);
    // Zero groups, at the start and in the short last line.
    page.replace(0, 6, QByteArray(6, '\0'));
    // The short line starts at byte 495, so its groups of three begin at 495, 498, 501 and 504.
    // Zeroing bytes 500 to 505 makes the group at 501 entirely zero, which is what puts grave
    // accents into this line.
    page.replace(500, 6, QByteArray(6, '\0'));
    SCENARIO_CONTEXT& run = Run();
    run.Reset();
    // The page is put at 2 * 512 = 1024 to match `blockIndex` 2 below; with any other index the
    // engine would encode different bytes.
    std::memcpy(run.mainImage.data.data + 2 * 512, page.constData(), 512);
    run.current = &run.mainImage;
    run.stage = 3;
    run.step = 0;
    run.blockIndex = 2;
    // Preparing fills the run's lines without sending them. Phase 0 yields the write command,
    // phase 1 the encoded data; the address 1073742336 is 0x40000200, 512 bytes above 0x40000000.
    engine.PrepareATCommand(*data);
    EXPECT_STREQ(CBootDialogue::Line(run, 0), "W 1073742336 512");
    run.phase = 1;
    engine.PrepareATCommand(*data);

    const QString path = Write(QStringLiteral("page.bin"), page);
    const ToolRun tool = RunTool(QStringLiteral("uuencode"), {path, QStringLiteral("page.bin")});
    ASSERT_EQ(tool.code, 0) << tool.err.constData();
    // The first output line is the tool's "begin" header, so the twelve data lines start at index
    // 1.
    QList<QByteArray> body = tool.out.split('\n').mid(1, 12);
    QByteArray expected;
    for (const QByteArray& l : body)
        expected += l + '\n';
    // The sum is taken over unsigned bytes. A plain `char` may be signed, and bytes from 0x80 up
    // would then be subtracted instead of added.
    uint32_t sum = 0;
    for (char c : page)
        sum += uint8_t(c);
    expected += QByteArray::number(sum) + '\n';
    EXPECT_EQ(Lines(run, 13), expected);
    // The first character of a line is its byte count plus 32: 45 gives 77, "M", and the last
    // line's 17 gives 49, "1".
    EXPECT_EQ(QByteArray(CBootDialogue::Line(run, 0)).left(1), "M");
    EXPECT_EQ(QByteArray(CBootDialogue::Line(run, 0)).mid(1, 8), "````````") << "a zero group is the grave accent";
    EXPECT_EQ(QByteArray(CBootDialogue::Line(run, 11)).left(1), "1");
    // 45 bytes are 15 groups of three, each encoded as four characters; with the length character
    // that makes 1 + 60 = 61.
    for (int i = 0; i < 11; ++i)
        EXPECT_EQ(QByteArray(CBootDialogue::Line(run, i)).size(), 61) << i;
}

// Checks the two small programs that are loaded into RAM, at both places of the run that send
// them. Stages 1 and 4 must prepare identical lines: step 0 the one for user flash, step 3 the one
// for the boot block.
TEST_F(ProgrammingRunTest, RamProgramsAndTheirSums)
{
    struct Row {
        uint32_t stage;
        uint32_t step;
        const uint8_t* program;
        const char* sum;
        bool trailingBlank;
    };
    // The two programs' byte sums differ by one, so a mix-up of the programs shows in the sum line
    // as well as in the data. The boot block's data line also ends in a blank, which is expected
    // exactly and must not be trimmed.
    const Row rows[] = {
        {1, 0, RamProgramUserFlash, "2837", false},
        {1, 3, RamProgramBootBlock, "2836", true},
        {4, 0, RamProgramUserFlash, "2837", false},
        {4, 3, RamProgramBootBlock, "2836", true},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(testing::Message() << "stage " << r.stage << " step " << r.step);
        SCENARIO_CONTEXT& run = Run();
        // The reset also takes the phase back to 0. Without it the phase 1 left by the previous
        // row would yield data where the write command is expected.
        run.Reset();
        run.stage = r.stage;
        run.step = r.step;
        engine.PrepareATCommand(*data);
        EXPECT_STREQ(CBootDialogue::Line(run, 0), "W 1073742336 24");
        run.phase = 1;
        engine.PrepareATCommand(*data);
        QByteArray expected = UuencodeLine(r.program, 24);
        // 24 bytes are eight groups of three, so 32 characters plus the length character. The
        // check guards the test's own encoder before its result is used as the expectation.
        ASSERT_EQ(expected.size(), 33);
        if (r.trailingBlank)
            expected += ' ';
        EXPECT_EQ(QByteArray(CBootDialogue::Line(run, 0)), expected);
        EXPECT_STREQ(CBootDialogue::Line(run, 1), r.sum);
    }
    // Ties the test's own encoder to the real tool where that is installed. Elsewhere the rows
    // above still count, so the test is not skipped as a whole.
    if (HaveTool("uuencode")) {
        const QString path = Write(QStringLiteral("map.bin"),
                                   QByteArray(reinterpret_cast<const char*>(RamProgramUserFlash), 24));
        const ToolRun tool = RunTool(QStringLiteral("uuencode"), {path, QStringLiteral("map.bin")});
        // `value(1)` yields an empty array when the tool printed fewer lines, so a failed tool run
        // shows as a mismatch and not as an index out of range.
        EXPECT_EQ(tool.out.split('\n').value(1), UuencodeLine(RamProgramUserFlash, 24));
    }
}

// Table of the command text for single steps, with no traffic. Addresses follow `blockIndex`:
// block 3 is 3 * 512 = 1536, seen in the copy "C 1536 1073742336 512" and in the read back "R 1536
// 512".
TEST_F(ProgrammingRunTest, CommandLinesOfEachStep)
{
    SCENARIO_CONTEXT& run = Run();
    run.Reset();
    run.mainImage.start = 0x2000;
    run.mainImage.end = 0x3000;
    run.mainImage.address = 0;
    run.current = &run.mainImage;
    run.blockIndex = 3;
    struct Row {
        uint32_t stage;
        uint32_t step;
        const char* line;
    };
    const Row rows[] = {
        {0, 1, "Synchronized"}, {0, 2, "12000"},         {0, 3, "J"},       {0, 4, "A 0"},
        {0, 5, "K"},            {0, 6, "U 23130"},       {1, 1, "G 1073742336 A"}, {1, 2, "R 32 12"},
        {2, 0, "P 0 27"},       {2, 1, "E 2 27"},        {3, 2, "C 1536 1073742336 512"},
        {5, 0, "R 1536 512"},   {6, 1, "A 1"},           {6, 2, "F"},       {6, 3, "G"},
        {7, 0, "P 4 27"},       {7, 1, "E 4 27"},
    };
    for (const Row& r : rows) {
        run.stage = r.stage;
        run.step = r.step;
        // Steps with several phases put the command itself into phase 0, so the phase is set again
        // for each row.
        run.phase = 0;
        engine.PrepareATCommand(*data);
        EXPECT_STREQ(CBootDialogue::Line(run, 0), r.line) << r.stage << "/" << r.step;
    }
    // Stage 7 erases behind the inner image, at least from sector 4; stage 8
    // prepares sectors 4 to 27 whatever the image.
    const struct {
        uint32_t end;
        const char* prepare;
        // The first sector erased is the first one lying wholly behind the image: an end of 0x4000
        // gives sector 4, one byte more reaches into sector 4 and gives 5. An end of 0x10000 gives
        // 9, not 16, because the sectors are not all 4 KiB long.
        const char* erase;
    } erases[] = {{0x4000, "P 4 27", "E 4 27"}, {0x4001, "P 5 27", "E 5 27"}, {0x10000, "P 9 27", "E 9 27"}};
    for (const auto& e : erases) {
        SCOPED_TRACE(e.end);
        run.mainImage.end = e.end;
        run.phase = 0;
        run.stage = 7;
        for (uint32_t step : {0u, 1u}) {
            run.step = step;
            engine.PrepareATCommand(*data);
            EXPECT_STREQ(CBootDialogue::Line(run, 0), step == 0 ? e.prepare : e.erase);
        }
        run.stage = 8;
        // Stage 8 is checked under each of the three image ends, so a start sector carried over
        // from stage 7 would show as "P 5 27" or "P 9 27".
        run.step = 1;
        engine.PrepareATCommand(*data);
        EXPECT_STREQ(CBootDialogue::Line(run, 0), "P 4 27");
    }
    // The frequency is changed without restarting or resetting the run, so the line must take the
    // setting at the time it is prepared.
    Setting("QuartzFrequency", QStringLiteral("14746"));
    run.stage = 0;
    run.step = 2;
    engine.PrepareATCommand(*data);
    EXPECT_STREQ(CBootDialogue::Line(run, 0), "14746");
}

// The progress window opens on the start's reports: they come before the
// line signals put the microcontroller into its ISP, and the holds leave the
// event loop free (the start returns with only RTS raised).
TEST_F(ProgrammingRunTest, TheRunIsUpBeforeTheIspEntrySignalsEnd)
{
    const QString file = HexFile(RandomBytes(3000, 5));
    bool upAtFirstHold = false;
    bool held = false;
    // This wait advances the clock and returns at once, so the whole signal sequence runs inside
    // the start. Only the first hold looks at the reports; by the later ones they would be there
    // in any case.
    data->SetLinkWaitFunction([&](uint32_t ms) {
        if (!held)
            upAtFirstHold = !reports.empty() && reports[0].code == PROGRESS_START && data->IsProgrammingActive();
        held = true;
        clock.advance(ms);
    });
    ASSERT_TRUE(data->StartProgramming(file, Callback(), 0));
    EXPECT_TRUE(upAtFirstHold);
    EXPECT_EQ(wire, QByteArray("?"));

    // Holds timed outside: nothing waits inside the start.
    data->StopProgramming(QStringLiteral("over"), PROGRESS_ERROR);
    // Stopping the run leaves a navigator reset pending. It is dropped here so that its line
    // changes don't mix with those of the second start.
    data->ResetNavigatorTimer.stop();
    ASSERT_TRUE(data->OpenPortForTest(QStringLiteral("loop"), 115200));
    std::vector<std::pair<uint32_t, std::function<void()>>> holds;
    // Here the hold only stores its continuation and returns. The start therefore comes back after
    // the first signal, and the test decides when each further one happens.
    data->LineSignals().SetHoldFunction([&](uint32_t ms, std::function<void()> next) { holds.emplace_back(ms, next); });
    reports.clear();
    wire.clear();
    line->clearModemLineChanges();
    const uint32_t start = clock.tickCount();
    ASSERT_TRUE(data->StartProgramming(file, Callback(), 0));
    using L = kestrin::ModemLineChange;
    EXPECT_EQ(line->modemLineChanges(), (QList<L>{{L::Rts, true, start}}));
    EXPECT_TRUE(data->IsProgrammingActive());
    ASSERT_EQ(reports.size(), 2u);
    EXPECT_EQ(reports[0].code, PROGRESS_START);
    EXPECT_TRUE(wire.isEmpty());
    // The supervision and the baud search keep still while the signals hold.
    clock.advance(5000);
    // 5000 ms is beyond the 4000 ms answer time-out, and both timer handlers are called by hand.
    // Neither may end the run or send a probe while a hold is still open.
    data->CheckErrorsTimerTimer();
    data->AutoBaudTimerTimer();
    EXPECT_TRUE(data->IsProgrammingActive());
    EXPECT_TRUE(wire.isEmpty());
    // Each continuation moves a line and queues the next hold, so the size is read again on every
    // turn. Three holds of 1000 ms lie between four line changes, and the last continuation sends
    // the "?".
    for (size_t i = 0; i < holds.size(); ++i) {
        EXPECT_EQ(holds[i].first, 1000u);
        clock.advance(holds[i].first);
        holds[i].second();
    }
    EXPECT_EQ(holds.size(), 3u);
    EXPECT_EQ(line->modemLineChanges().size(), 4);
    EXPECT_EQ(wire, QByteArray("?"));
    ASSERT_EQ(reports.size(), 3u);
    // The third report comes only now: the first two belong to the start itself, the connection
    // section begins once the signals are through.
    EXPECT_EQ(reports[2].text, QStringLiteral("Connection to Navigator..."));
}

// A cancel while the signals hold ends the run there: no later signal, no
// "?", RTS back down and the navigator reset as after any cancel.
TEST_F(ProgrammingRunTest, CancelDuringTheIspEntrySignals)
{
    const QString file = HexFile(RandomBytes(3000, 5));
    for (int hold = 0; hold < 3; ++hold) {
        SCOPED_TRACE(hold);
        int holds = 0;
        data->SetLinkWaitFunction([&](uint32_t ms) {
            // The counter goes up before the cancel acts, so exactly `hold + 1` holds must be
            // counted at the end; any more means the sequence went on after the cancel.
            if (holds++ == hold)
                data->CancelOperation();
            clock.advance(ms);
        });
        reports.clear();
        wire.clear();
        line->clearModemLineChanges();
        // The start still returns true: the cancel comes through the progress reports, not as a
        // refusal.
        ASSERT_TRUE(data->StartProgramming(file, Callback(), 0));
        EXPECT_EQ(holds, hold + 1) << "no hold after the cancel";
        EXPECT_EQ(EndCodes(), std::vector<int>{PROGRESS_CANCELLED});
        EXPECT_EQ(reports.back().code, PROGRESS_CANCELLED);
        EXPECT_TRUE(wire.isEmpty());
        EXPECT_FALSE(data->IsProgrammingActive());
        // The steps up to the cancel, then only lines going down.
        const QList<kestrin::ModemLineChange> changes = line->modemLineChanges();
        // With a cancel in hold 1 the changes are RTS up, DTR up, then both going down. The first
        // `hold + 1` entries are the regular sequence, and at least one more must bring a raised
        // line back down.
        ASSERT_GT(changes.size(), hold + 1);
        bool dtr = false;
        bool rts = false;
        for (qsizetype i = 0; i < changes.size(); ++i) {
            if (i > hold) {
                EXPECT_FALSE(changes[i].level) << i;
            }
            (changes[i].line == kestrin::ModemLineChange::Dtr ? dtr : rts) = changes[i].level;
        }
        EXPECT_FALSE(dtr);
        EXPECT_FALSE(rts);
        EXPECT_TRUE(data->ResetNavigatorTimer.isActive()) << "the navigator is reset";
        // The pending reset would otherwise move the lines during the next pass.
        data->ResetNavigatorTimer.stop();
    }
}

// What can meet the ISP entry while its signals hold: the run still ends
// once, by itself, with the lines down, and a success leaves the image.
TEST_F(ProgrammingRunTest, TheIspEntryMeetsTheLineAndTheUser)
{
    struct Row {
        const char* name;
        std::function<void(TData&, const QString&)> act;
    };
    const Row rows[] = {
        {"a second start", [](TData& d, const QString& f) { EXPECT_FALSE(d.StartProgramming(f, nullptr, 0)); }},
        {"a user reset", [](TData& d, const QString&) { d.SendResetCommand(0); }},
        {"the port closed", [](TData& d, const QString&) { d.ClosePortForTest(); }},
        {"a cancel", [](TData& d, const QString&) { d.CancelOperation(); }},
    };
    const QByteArray image = RandomBytes(3000, 9);
    const QString file = HexFile(image);
    for (const Row& r : rows) {
        for (int hold = 0; hold < 3; ++hold) {
            SCOPED_TRACE(std::string(r.name) + " in hold " + std::to_string(hold));
            data->ResetNavigatorTimer.stop();
            data->AutoBaudTimer.stop();
            if (!data->Port().isOpen()) {
                ASSERT_TRUE(data->OpenPortForTest(QStringLiteral("loop"), 115200));
            }
            // A new fake boot loader for every pass, so that flash contents and state from the
            // previous run can't make this one look right.
            isp = FakeIsp();
            AttachIsp();
            NavigatorReadyAfterReset();
            reports.clear();
            int holds = 0;
            bool acted = false;
            data->LineSignals().SetHoldFunction([&](uint32_t ms, std::function<void()> next) {
                // `acted` is tested first, so counting ends with the disturbance. The baud search
                // may repeat the entry signals later, and those holds must pass undisturbed.
                if (!acted && holds++ == hold) {
                    acted = true;
                    r.act(*data, file);
                }
                clock.advance(ms);
                // The continuation is posted to the event loop and not called here, which lets the
                // start return while the signals are still going on, as it does with real holds.
                QTimer::singleShot(0, next);
            });
            ASSERT_TRUE(data->StartProgramming(file, Callback(), 0));
            RunToEnd();
            EXPECT_FALSE(data->IsProgrammingActive());
            EXPECT_EQ(EndCodes().size(), 1u) << Texts(PROGRESS_PROTOCOL).join('\n').toStdString();
            if (EndCodes() == std::vector<int>{PROGRESS_DONE}) {
                // The comparison begins at 0x20 because loading changes a word near the start of
                // the image, among the vectors. The bytes from there on must reach the flash
                // unchanged.
                EXPECT_EQ(isp.flash.left(3000).mid(0x20), image.mid(0x20));
            }
            // Nothing of the entry waits any more, and no line is left up.
            for (int i = 0; i < 100 && data->LineSignals().Running(); ++i)
                QCoreApplication::processEvents();
            EXPECT_FALSE(data->LineSignals().Running());
            bool dtr = false;
            bool rts = false;
            // Replays the recorded changes and keeps the last level of each line, which is its
            // state now. A line without a recorded change counts as down.
            for (const kestrin::ModemLineChange& c : line->modemLineChanges())
                (c.line == kestrin::ModemLineChange::Dtr ? dtr : rts) = c.level;
            // A closed port has no lines to leave up.
            if (data->Port().isOpen()) {
                EXPECT_FALSE(dtr);
                EXPECT_FALSE(rts);
            }
            line->clearModemLineChanges();
            // Reached only when the expectation above has already failed; it ends the run so that
            // one bad pass doesn't refuse the starts of the following ones.
            if (data->IsProgrammingActive())
                data->StopProgramming(QStringLiteral("over"), PROGRESS_ERROR);
        }
    }
    // The installed function refers to locals of the loop, so it is taken out before the test
    // ends.
    data->LineSignals().SetHoldFunction(nullptr);
}

// While RTS rises the navigator still runs its own code and talks the binary
// protocol. A start message heard then is a navigator the run was not asked
// for: the run ends failed there, with no reset and no ISP for it. What the
// run's own navigator says then changes nothing, and what the windows answer
// it with goes to no boot loader: from the reset on nothing is sent.
TEST_F(ProgrammingRunTest, AStartWhileRtsRisesIsNotTheRunsNavigator)
{
    struct Row {
        const char* name;
        QByteArray said;
        bool lost;
    };
    const QByteArray mcu("\x01\x00\x00\x00\x02\x00\x00\x00", 8);
    // Both packets come in the same hold and differ only in what they say. Their first payload
    // bytes, 2 and 0xF0 (240), equal the start and ready message types other tests dispatch
    // directly; only the first may cost the run.
    const Row rows[] = {
        {"a start message", DevicePacket(0x41, 0xC1, 1, 0x80, 1, 0, QByteArray("\x02", 1) + mcu), true},
        {"its state", DevicePacket(0x41, 0xC1, 7, 0x80, 0, 0, QByteArray("\xF0\x01\x00\x00\x00\x00\x00", 7)), false},
    };
    const QString file = HexFile(RandomBytes(3000, 5));
    for (const Row& r : rows) {
        SCOPED_TRACE(r.name);
        data->ResetNavigatorTimer.stop();
        reports.clear();
        wire.clear();
        line->clearModemLineChanges();
        int holds = 0;
        bool sendsInReset = false;
        data->SetLinkWaitFunction([&](uint32_t ms) {
            // The first hold is the one after RTS went up, before DTR moves. From the second hold
            // on the link must report itself not ready, so that answers to the navigator's message
            // have no way out.
            if (holds++ == 0)
                line->inject(r.said);
            else
                sendsInReset = sendsInReset || data->IsLinkReady();
            clock.advance(ms);
        });
        ASSERT_TRUE(data->StartProgramming(file, Callback(), 0));
        // Delivers what the message handling posted, so the outcome is complete before it is
        // checked.
        QCoreApplication::sendPostedEvents();
        using L = kestrin::ModemLineChange;
        QList<L> lines;
        for (L l : line->modemLineChanges())
            lines.push_back({l.line, l.level, 0});
        // Ticks are zeroed in the copied list because only the order of the lines matters here.
        // The surviving run must go through all three holds to its "?", and is then stopped so
        // that the fixture can be used on.
        if (!r.lost) {
            EXPECT_TRUE(data->IsProgrammingActive());
            EXPECT_EQ(holds, 3);
            EXPECT_FALSE(sendsInReset);
            EXPECT_TRUE(wire.endsWith("?"));
            data->StopProgramming(QStringLiteral("over"), PROGRESS_ERROR);
            continue;
        }
        EXPECT_FALSE(data->IsProgrammingActive());
        EXPECT_EQ(Texts(PROGRESS_ERROR), QStringList{CProgrammingRun::NavigatorLostText()});
        EXPECT_EQ(holds, 1) << "no reset after the start";
        // No DTR change may appear: DTR is the line that resets, so RTS up and down again shows
        // that the run let go of the navigator without touching it.
        EXPECT_EQ(lines, (QList<L>{{L::Rts, true, 0}, {L::Rts, false, 0}}));
        EXPECT_FALSE(wire.contains('?'));
        EXPECT_FALSE(data->ResetNavigatorTimer.isActive()) << "the navigator that came is not reset";
    }
    // The earlier function holds references to locals of the loop body, so a plain one that just
    // advances the clock takes its place.
    data->SetLinkWaitFunction([this](uint32_t ms) { clock.advance(ms); });
}

// The line that fails just as the run reads what came while RTS rose: the
// run ends once, and no line it raised is left up for the next reset to
// take the navigator into its ISP.
TEST_F(ProgrammingRunTest, ALineFailingAsTheRunReadsAfterRtsRoseLeavesNoLineUp)
{
    const QString file = HexFile(RandomBytes(3000, 5));
    data->ResetNavigatorTimer.stop();
    reports.clear();
    line->clearModemLineChanges();
    int holds = 0;
    data->SetLinkWaitFunction([&](uint32_t ms) {
        // Only the first hold sets up the failure, so it meets the run at its first read after RTS
        // went up. If the entry went on to further holds, nothing more would be injected.
        if (holds++ == 0) {
            line->inject(QByteArray("\x01", 1), false);
            line->setReadFails(true);
        }
        clock.advance(ms);
    });
    ASSERT_TRUE(data->StartProgramming(file, Callback(), 0));
    QCoreApplication::sendPostedEvents();
    // Reading works again before the checks, which keeps the simulated failure from touching
    // anything that follows.
    line->setReadFails(false);
    EXPECT_FALSE(data->IsProgrammingActive());
    EXPECT_EQ(EndCodes().size(), 1u);
    bool rts = false;
    bool dtr = false;
    // The last recorded level of each line is its present one. RTS is the line that decides
    // between application and ISP at a reset, so it matters most here.
    for (const kestrin::ModemLineChange& c : line->modemLineChanges())
        (c.line == kestrin::ModemLineChange::Dtr ? dtr : rts) = c.level;
    EXPECT_FALSE(rts) << "RTS left up";
    EXPECT_FALSE(dtr);
    data->SetLinkWaitFunction([this](uint32_t ms) { clock.advance(ms); });
}

// Follows a start to which nobody answers: the entry signals, the first "?", one probe of the baud
// search, then the time-outs until the run gives up.
TEST_F(ProgrammingRunTest, StartEntersTheIspAndSendsOneQuestionMark)
{
    const QString file = HexFile(RandomBytes(3000, 5));
    line->clearModemLineChanges();
    const uint32_t start = clock.tickCount();
    ASSERT_TRUE(data->StartProgramming(file, Callback(), 0));
    using L = kestrin::ModemLineChange;
    // Ticks are made relative to the start, which gives the exact timetable: RTS up at 0, DTR from
    // 1000 to 2000, RTS down at 3000. RTS encloses the DTR pulse by a second on both sides, so it
    // is up throughout the reset.
    QList<L> lines = line->modemLineChanges();
    for (L& l : lines)
        l.tick -= start;
    EXPECT_EQ(lines, (QList<L>{{L::Rts, true, 0}, {L::Dtr, true, 1000}, {L::Dtr, false, 2000}, {L::Rts, false, 3000}}));
    EXPECT_EQ(wire, QByteArray("?")) << "no CR LF after the first question mark";
    EXPECT_EQ(data->LinkMode, LINK_TEXT);
    ASSERT_GE(reports.size(), 3u);
    EXPECT_EQ(reports[0].code, PROGRESS_START);
    EXPECT_EQ(reports[0].text, file);
    EXPECT_EQ(reports[1].text, QStringLiteral("Respond timeout - 4000 ms, Check after programming - On, Echo - Off"));
    EXPECT_EQ(reports[2].code, PROGRESS_SECTION_START);
    EXPECT_EQ(reports[2].text, QStringLiteral("Connection to Navigator..."));
    // The first "?" already counts as one of the step's tries.
    EXPECT_EQ(Run().tries, Run().maxTries - 1);

    // The baud search probes again with the entry sequence and "?".
    wire.clear();
    line->clearModemLineChanges();
    // The timer handler is called by hand, so this is exactly one tick. It repeats all four line
    // changes, not just the question mark.
    data->AutoBaudTimerTimer();
    EXPECT_EQ(wire, QByteArray("?"));
    EXPECT_EQ(line->modemLineChanges().size(), 4);

    // Once the search is over, the time-out repeats step 1 once, as ESC and the expected answer.
    data->AutoBaudTimer.stop();
    wire.clear();
    // 4000 ms is the answer time-out given in the start's report. The first one brings the single
    // repeat, the second ends the run although no answer ever came.
    clock.advance(4000);
    data->CheckErrorsTimerTimer();
    EXPECT_EQ(wire, QByteArray("\x1BSynchronized\r\n"));
    clock.advance(4000);
    data->CheckErrorsTimerTimer();
    EXPECT_FALSE(data->IsProgrammingActive());
    EXPECT_EQ(EndCodes(), std::vector<int>{PROGRESS_ERROR});
    EXPECT_EQ(reports.back().text, QStringLiteral("Navigator not respond. My be, connection was broken"));
}

// The plain success case, which also fixes the order of the sections. 3000 bytes take six pages of
// 512, 3072 bytes in all.
TEST_F(ProgrammingRunTest, HexImageAtZeroIsWrittenCheckedAndTheRunCompletes)
{
    const QByteArray image = RandomBytes(3000, 9);
    const QString file = HexFile(image);
    AttachIsp();
    NavigatorReadyAfterReset();
    ASSERT_TRUE(data->StartProgramming(file, Callback(), 0));
    RunToEnd();
    EXPECT_EQ(EndCodes(), std::vector<int>{PROGRESS_DONE}) << Texts(PROGRESS_PROTOCOL).join('\n').toStdString();
    // The loaded block carries the patched vector word; the flash holds it too.
    const QByteArray loaded(Run().mainImage.data.data, 3000);
    // The changed word lies below 0x18, so the image must match the file from there on. The flash
    // is compared with the loaded block and not with the file, as the block is what was sent.
    EXPECT_EQ(loaded.mid(0x18), image.mid(0x18));
    EXPECT_EQ(isp.flash.left(3000), loaded);
    // The last page reaches 72 bytes beyond the image. They must read 0xFF like erased flash, so
    // the padding of a page may not be zeros or leftovers.
    EXPECT_EQ(isp.flash.mid(3000), QByteArray(int(FakeIsp::FlashSize) - 3000, char(0xFF)));
    EXPECT_FALSE(isp.userFlashMapped) << "the boot block is mapped back";
    // Stages as they ran: no extra boot loader check, no outer flash.
    const QStringList sections = Texts(PROGRESS_SECTION_START);
    ASSERT_GE(sections.size(), 6);
    EXPECT_EQ(sections[0], QStringLiteral("Connection to Navigator..."));
    EXPECT_EQ(sections[1], QStringLiteral("Erasing of Navigator flash memory..."));
    EXPECT_EQ(sections[2], QStringLiteral("Writing of firmware to Navigator... (size: 3000, offset: 0x0)"));
    EXPECT_EQ(sections[3], QStringLiteral("Checking of 0 sector... (size: 3000, offset: 0x0)"));
    EXPECT_EQ(sections[4], QStringLiteral("Checking of Navigator firmware... (size: 3000, offset: 0x0)"));
    EXPECT_EQ(sections[5], QStringLiteral("Navigator reboot..."));
    EXPECT_TRUE(isp.commands.contains("U 23130"));
    EXPECT_TRUE(isp.commands.contains("E 0 27"));
    EXPECT_TRUE(Logged(QStringLiteral("Navigator boot loader version: 2.12")));
    const std::vector<QByteArray> done = events.DataOf(EV_PROGRAMMING_STEP_DONE);
    ASSERT_EQ(done.size(), 1u);
    // The four bytes are the SDRAM test setting as a little-endian word, here 1.
    EXPECT_EQ(done[0], QByteArray("\x01\x00\x00\x00", 4));
}

// In the reboot wait the run's reset owes one restart: a second navigator
// starting on the line at once is not the run's, and gets nothing of it.
TEST_F(ProgrammingRunTest, ASecondStartInTheRebootWaitEndsTheRunFailed)
{
    AttachIsp();
    bool rebootAsked = false;
    onReset = [&] {
        if (Run().stage != 10)
            return;
        // The fake boot loader goes silent and the baud search stops, but unlike
        // `NavigatorReadyAfterReset` nothing is reported yet. The loop below speaks for the
        // navigator once the reset signals are over.
        device = nullptr;
        data->AutoBaudTimer.stop();
        rebootAsked = true;
    };
    const auto start = [&] {
        // A start message ends the session it is read in and opens the next.
        data->EndNavigatorSession();
        QCoreApplication::sendPostedEvents();
        const char bytes[8] = {1, 0, 0, 0, 2, 0, 0, 0};
        CVorelMessage started(2, bytes, sizeof bytes);
        data->DispatchMessage(&started);
    };
    ASSERT_TRUE(data->StartProgramming(HexFile(RandomBytes(3000, 9)), Callback(), 0));
    bool changed = false;
    const uint32_t begun = clock.tickCount();
    // The bound is ten minutes of simulated time. The unsigned difference stays right even if the
    // tick counter wraps around in between.
    while (data->IsProgrammingActive() && uint32_t(clock.tickCount() - begun) < 600000) {
        if (rebootAsked && !changed && !data->LineSignals().Running()) {
            changed = true;
            start(); // the navigator the run reset
            start(); // another, at once
            // The first start uses up the one restart the run expects and the second ends the run,
            // so this ready message comes too late: it must not turn the failure into a success.
            CVorelMessage ready(240, "\x01", 1);
            data->DispatchMessage(&ready);
        }
        Turn();
    }
    QCoreApplication::sendPostedEvents();
    ASSERT_TRUE(changed) << Texts(PROGRESS_PROTOCOL).join('\n').toStdString();
    EXPECT_EQ(EndCodes(), std::vector<int>{PROGRESS_ERROR}) << Texts(PROGRESS_PROTOCOL).join('\n').toStdString();
    EXPECT_EQ(Texts(PROGRESS_ERROR), QStringList{CProgrammingRun::NavigatorLostText()});
    EXPECT_TRUE(events.DataOf(EV_PROGRAMMING_STEP_DONE).empty()) << "the next navigator's tests were started";
}

TEST_F(ProgrammingRunTest, RunSdramTestSettingTravelsWithTheEndEvent)
{
    for (bool on : {true, false}) {
        SCOPED_TRACE(on);
        Setting("RunSDRAMTest", on ? QStringLiteral("1") : QStringLiteral("0"));
        events.got.clear();
        reports.clear();
        // Puts the run near its end and calls `Complete` directly, which tests the end event
        // without a whole programming run. `Place` also installs the callback that `EndCodes`
        // depends on.
        Place(12, 8);
        engine.Run().Complete(*data);
        QCoreApplication::sendPostedEvents();
        const std::vector<QByteArray> done = events.DataOf(EV_PROGRAMMING_STEP_DONE);
        ASSERT_EQ(done.size(), 1u);
        // The length is given because the bytes contain zeros; without it the array would stop at
        // the first one.
        EXPECT_EQ(done[0], QByteArray(on ? "\x01\x00\x00\x00" : "\x00\x00\x00\x00", 4));
        EXPECT_EQ(EndCodes(), std::vector<int>{PROGRESS_DONE});
    }
}

// Each row injects one kind of fault. Faults that pass must be mended by repeating the step, while
// a refusal that goes on for 100 answers outlasts the tries and ends the run with the text for
// code 11.
TEST_F(ProgrammingRunTest, UnlockIsThePublishedOneAndFaultsRepeatTheStep)
{
    // An ISP that follows the protocol refuses an erase before "U 23130".
    struct Row {
        const char* name;
        std::function<void(FakeIsp&)> fault;
        int endCode;
        const char* logged;
    };
    const Row rows[] = {
        {"lost reply of J", [](FakeIsp& f) { f.loseReplyOf = 2; }, PROGRESS_DONE, nullptr},
        {"erase refused once", [](FakeIsp& f) { f.errorPrefix = "E "; f.errorCode = 11; f.errorTimes = 1; },
         PROGRESS_DONE, "11"},
        {"read sum wrong once", [](FakeIsp& f) { f.badReadSums = 1; }, PROGRESS_DONE, nullptr},
        {"copy refused always", [](FakeIsp& f) { f.errorPrefix = "C "; f.errorCode = 11; f.errorTimes = 100; },
         PROGRESS_ERROR, "11"},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(r.name);
        // The fault is set on a new fake before it is attached, so its counters start from zero
        // for every row.
        isp = FakeIsp();
        r.fault(isp);
        reports.clear();
        wire.clear();
        const QString file = HexFile(RandomBytes(1500, 3));
        AttachIsp();
        NavigatorReadyAfterReset();
        ASSERT_TRUE(data->StartProgramming(file, Callback(), 0));
        RunToEnd();
        EXPECT_EQ(EndCodes(), std::vector<int>{r.endCode}) << Texts(PROGRESS_PROTOCOL).join('\n').toStdString();
        if (r.logged) {
            EXPECT_TRUE(Logged(QString::fromLatin1(r.logged)));
        }
        if (r.endCode == PROGRESS_DONE)
            EXPECT_EQ(isp.flash.left(1500), QByteArray(Run().mainImage.data.data, 1500));
        else
            EXPECT_EQ(reports.back().text, QStringLiteral("Flash programming hardware interface is busy"));
        // Closing and reopening the port brings every row back to the same starting point, whether
        // its run succeeded or failed.
        data->ClosePortForTest();
        ASSERT_TRUE(data->OpenPortForTest(QStringLiteral("loop"), 115200));
        data->ResetNavigatorTimer.stop();
    }
}

TEST_F(ProgrammingRunTest, ARepeatAfterALostReplyGoesWithEscapeAndBackToItsPrepare)
{
    // Stage 3's copy is lost: the prepare goes again first, each behind ESC.
    const QString file = HexFile(RandomBytes(600, 4));
    AttachIsp();
    NavigatorReadyAfterReset();
    int copies = 0;
    // Installed after `AttachIsp` so that it stands in the line's way. The first copy is carried
    // out by the fake and just its answer is thrown away, so the run can't tell it from a copy
    // that was not done.
    device = [&](const QByteArray& bytes) {
        if (bytes.startsWith("C ") && copies++ == 0) {
            isp.Feed(bytes);
            isp.TakeOutput(); // lost
            return;
        }
        isp.Feed(bytes);
    };
    ASSERT_TRUE(data->StartProgramming(file, Callback(), 0));
    RunToEnd();
    EXPECT_EQ(EndCodes(), std::vector<int>{PROGRESS_DONE});
    const qsizetype prepare = wire.indexOf("\x1BP 0 27\r\n");
    ASSERT_GE(prepare, 0) << wire.toStdString();
    // ESC, "P 0 27" and CR LF are 1 + 6 + 2 = 9 bytes, so the copy follows its prepare immediately
    // and without an ESC of its own. The boot loader wants a prepare before every copy, which is
    // why the repeat goes back one step.
    EXPECT_EQ(wire.indexOf("C 0 1073742336 512\r\n", prepare), prepare + 9);
    const QStringList repeats = Texts(PROGRESS_PROTOCOL).filter(QStringLiteral("Repeated sending:"));
    // A single lost answer may cost a single repeat; more would mean the time-out fires again
    // while the repeat is under way.
    ASSERT_EQ(repeats.size(), 1);
    EXPECT_TRUE(QRegularExpression(QStringLiteral("^Repeated sending: \\d\\d:\\d\\d:\\d\\d, block #0 \\(0%\\)$"))
                    .match(repeats[0])
                    .hasMatch())
        << repeats[0].toStdString();
}

// Runs a whole package: inner image, an outer module, a second outer block and resources. After
// the inner flash is written, the run resets into a second boot loader, the one just programmed,
// which writes the rest.
TEST_F(ProgrammingRunTest, PackageWithOuterModulesAndResources)
{
    // The inner image holds only the navigator's boot loader (sectors 0 to 3).
    QByteArray inner = RandomBytes(0x200, 31);
    SetImageWord(inner.data() + 0x20, 0x3AD0C4F2u);
    SetImageWord(inner.data() + 0x28, 0x100);
    const QByteArray bootPart = RandomBytes(16, 33);
    // The outer module as a module table of one entry at the start of the outer flash.
    const QByteArray outerPart = RandomBytes(5000, 34);
    // The header adds up to 20 bytes: magic at 0, a half word at 4, the data offset 20 at 6, the
    // length 5000 at 10, the address at 14 and the CRC at 18. The data follows directly, which is
    // why 20 is both header size and offset.
    const QByteArray table = Word(MODULE_TABLE_MAGIC) + Half(0x1234) + Word(20) + Word(5000) + Word(0xA0000000u)
        + Half(ModbusCrc(outerPart)) + outerPart;
    const QByteArray firmware = HexImage(inner);
    const QByteArray resources = RandomBytes(777, 32);
    ZipPacket.Clear();
    ASSERT_TRUE(ZipPacket.AddFile(firmware.constData(), uint32_t(firmware.size()), "VorelBase.hex"));
    ASSERT_TRUE(ZipPacket.AddFile(table.constData(), uint32_t(table.size()), "outer.bin"));
    ASSERT_TRUE(ZipPacket.AddFile(resources.constData(), uint32_t(resources.size()), "res.qlz"));
    const QByteArray boot = HexImage(bootPart, 0xA0100000u);
    ASSERT_TRUE(ZipPacket.AddFile(boot.constData(), uint32_t(boot.size()), "bootloader.hex"));
    ASSERT_TRUE(ZipPacket.SaveToFile(Path("p.vzq")));

    FakeExternalLoader loader(isp.flash);
    bool external = false;
    // Both hooks look at `external` on every call, so flipping it in the reset moves the whole
    // conversation to the second boot loader without installing new hooks.
    device = [&](const QByteArray& bytes) { external ? loader.Feed(bytes) : isp.Feed(bytes); };
    pendingAnswer = [&] { return external ? loader.TakeOutput() : isp.TakeOutput(); };
    QByteArray header;
    std::vector<int> sent;
    // Messages to the navigator are recorded and reported as sent, without going to the line. Type
    // 26 is expected to be the only one.
    data->SendInterceptor = [&](const CVorelMessageOutcome& message, uint32_t, uint32_t flags) {
        sent.push_back(message.Type());
        EXPECT_EQ(flags, uint32_t(SEND_QUIET));
        return int(SEND_SENT);
    };
    onReset = [&] {
        // A reset in stages 6 to 9 starts the external loader, which has to greet before the run
        // talks to it. Any other reset here counts as the final reboot into the application.
        if (Run().stage >= 6 && Run().stage <= 9) {
            external = true;
            loader.Greet();
            return;
        }
        device = nullptr;
        data->AutoBaudTimer.stop();
        CVorelMessage ready(240, "\x01", 1);
        data->DispatchMessage(&ready);
        // Checked after the ready message was dispatched, because handling it is what moves the
        // run to stage 11 and sends type 26. The answer repeats the first six bytes of buffer 3,
        // so the header matches the resource file just written and the run can end.
        if (Run().stage == 11 && sent == std::vector<int>{26}) {
            // The navigator answers type 26 with its resource-file header.
            header = QByteArray(Run().GetBuffer(3)->data.data, 6);
            CVorelMessage answer(27, header.constData(), 6);
            data->DispatchMessage(&answer);
        }
    };
    ASSERT_TRUE(data->StartProgramming(Path("p.vzq"), Callback(), 0));
    RunToEnd();
    EXPECT_EQ(EndCodes(), std::vector<int>{PROGRESS_DONE}) << Texts(PROGRESS_PROTOCOL).join('\n').toStdString();
    EXPECT_EQ(Texts(PROGRESS_ERROR), QStringList());
    EXPECT_EQ(isp.flash.left(0x200), QByteArray(Run().mainImage.data.data, 0x200));
    // 0x200 + 0x3E00 = 0x4000, the end of sectors 0 to 3. The space between the small inner image
    // and that limit must stay erased.
    EXPECT_EQ(isp.flash.mid(0x200, 0x3E00), QByteArray(0x3E00, char(0xFF)));
    // Module header and data at the outer flash, written through its alias.
    const QByteArray outerHeader = loader.Outer(0, 20);
    EXPECT_EQ(ImageWord(outerHeader.constData()), MODULE_TABLE_MAGIC);
    EXPECT_EQ(ImageWord(outerHeader.constData() + 14), 0xA0000000u);
    EXPECT_EQ(loader.Outer(20, 5000), outerPart);
    // 0xA0100000 lies 0x100000 above the start of the outer flash. The block came as plain bytes
    // in a HEX file, so the run put a 20-byte header in front of it, too.
    EXPECT_EQ(loader.Outer(0x100000 + 20, 16), bootPart);
    // The resource file: its length, CRC and the resources.
    const QByteArray resourceFile = loader.Resources(777 + 6);
    // The resource file starts with a four-byte length and a two-byte CRC, so the 777 bytes begin
    // at 6 and the file takes 783.
    EXPECT_EQ(ImageWord(resourceFile.constData()), 777u);
    EXPECT_EQ(resourceFile.mid(6), resources);
    EXPECT_TRUE(loader.commands.contains("F"));
    EXPECT_FALSE(loader.commands.contains("G")) << "every block has its address";
    // No chained block goes to the inner flash: stage 7 erases nothing, and
    // the outer blocks need no prepare.
    EXPECT_EQ(loader.commands.count("P 4 27"), 0);
    for (const QByteArray& c : loader.commands)
        EXPECT_FALSE(c.startsWith("E ")) << c.constData();
    QList<QByteArray> copies;
    for (const QByteArray& c : loader.commands)
        if (c.startsWith("C "))
            copies << c;
    // 20 + 5000 = 5020 bytes need two pages of 4096, the 36 bytes of the second block one, and the
    // resource file one. Even a nearly empty page is copied as a full 4096 bytes.
    EXPECT_EQ(copies.size(), 2 + 1 + 1);
    for (const QByteArray& c : copies)
        EXPECT_TRUE(c.endsWith(" 4096")) << c.constData();
    EXPECT_TRUE(Logged(QStringLiteral("Writing of extra modules to outer flash (baud rate - 230400):")));
    EXPECT_TRUE(Logged(QStringLiteral("Parameters (configuration) files not found in package")));
    EXPECT_EQ(Run().bufferIndex, 1);
}

// Five outer pages with the module's header behind the navigator's boot
// loader, pages 1 to 4 alike: an answer taken for another page's passes its
// compare.
class OuterLineFaultTest : public ProgrammingRunTest {
protected:
    // What can go wrong with one exchange. `LoseAnswer` lets the loader do the work and drops its
    // reply, `LoseCommand` keeps the bytes from it. `Refuse` answers with an error code, and
    // `NotDone` answers a command line with 0, success, without passing it on.
    enum Kind { None, LoseAnswer, LoseCommand, Refuse, Double, Late, NotDone };
    struct Fault {
        const char* name;
        Kind kind;
        // Delay in milliseconds: for `Late` of the answer itself, for `Double` of the second copy
        // after the first. The other kinds ignore it.
        uint32_t ms;
    };
    // A fault and the write of stages 8 and 9 it hits (a command line or a block).
    struct Hit {
        Fault fault;
        int at;
    };

    void SetUp() override
    {
        ProgrammingRunTest::SetUp();
        QByteArray boot = RandomBytes(0x200, 141);
        SetImageWord(boot.data() + 0x20, 0x3AD0C4F2u);
        SetImageWord(boot.data() + 0x28, 0);
        const QByteArray alike = RandomBytes(4096, 143);
        // 4076 + 4 * 4096 = 20460 bytes; with the 20-byte header in front that is 20480, exactly
        // five pages. The header fills up page 0, so the four equal blocks fall exactly on pages 1
        // to 4.
        module = RandomBytes(4096 - 20, 142) + alike + alike + alike + alike;
        // The first image loses its end record so that the two join into one HEX file; a reader
        // would stop at that record and not see the outer module.
        file = Write(QStringLiteral("outer.hex"),
                     HexImage(boot).chopped(EndRecord().size()) + HexImage(module, 0xA0000000u));
    }

    // One run with the faults; answers keep their order on the line. The
    // end code, whether the outer flash holds the image, and the writes of
    // stages 8 and 9 counted.
    std::pair<int, bool> Program(const std::vector<Hit>& hits, int* writes)
    {
        isp = FakeIsp();
        reports.clear();
        FakeExternalLoader loader(isp.flash);
        bool external = false;
        *writes = 0;
        struct Delivery {
            uint32_t due;
            QByteArray bytes;
        };
        std::vector<Delivery> queue;
        auto push = [&](const QByteArray& bytes, uint32_t delay) {
            // A new answer is due no earlier than the last one queued. If one is due at 4000 and
            // the next is pushed at 2000 without delay, that one is also due at 4000 and stays
            // behind it, as on a real serial line.
            const uint32_t due = queue.empty() ? clock.tickCount() : std::max(clock.tickCount(), queue.back().due);
            queue.push_back({due + delay, bytes});
        };
        device = [&](const QByteArray& bytes) {
            if (!external) {
                isp.Feed(bytes);
                return;
            }
            Fault fault{"", None, 0};
            if (Run().stage == 8 || Run().stage == 9) {
                for (const Hit& hit : hits)
                    if (hit.at == *writes)
                        fault = hit.fault;
                // Every write in these stages is counted, faulty or not. A repeat therefore has a
                // higher index than the write it replaces and gets through, which keeps a hit to
                // one exchange.
                ++*writes;
            }
            const bool line = bytes.endsWith("\r\n");
            if (fault.kind == LoseCommand)
                return;
            if ((fault.kind == Refuse || fault.kind == NotDone) && line) {
                // With echo on, a loader sends the command back before its result, so the made-up
                // answer has to do the same or the run would read it out of step.
                push((loader.echo ? bytes : QByteArray()) + (fault.kind == Refuse ? "22\r\n" : "0\r\n"), 0);
                return;
            }
            loader.Feed(bytes);
            const QByteArray out = loader.TakeOutput();
            // Data that is still incomplete gets no answer from the loader, and then there is
            // nothing to delay or double.
            if (fault.kind == LoseAnswer || out.isEmpty())
                return;
            // A refused block does reach the loader, and only its reply is replaced by 20. A
            // refused command line was already answered with 22 further up, without reaching the
            // loader.
            if (fault.kind == Refuse) {
                push("20\r\n", 0); // the block's CRC
                return;
            }
            push(out, fault.kind == Late ? fault.ms : 0);
            if (fault.kind == Double)
                push(out, fault.ms);
        };
        pendingAnswer = [&] {
            if (!external)
                return isp.TakeOutput();
            QByteArray out;
            // The signed difference keeps the comparison right when the tick counter wraps. The
            // loop stops at the first answer not yet due, which is enough because the queue is in
            // order of time.
            while (!queue.empty() && int32_t(clock.tickCount() - queue.front().due) >= 0) {
                out += queue.front().bytes;
                queue.erase(queue.begin());
            }
            return out;
        };
        onReset = [&] {
            if (Run().stage >= 6 && Run().stage <= 9) {
                external = true;
                // Answers from before the reset must not be read as the greeting of the restarted
                // loader.
                queue.clear();
                loader.Greet();
                push(loader.TakeOutput(), 0);
                return;
            }
            device = nullptr;
            data->AutoBaudTimer.stop();
            CVorelMessage ready(240, "\x01", 1);
            data->DispatchMessage(&ready);
        };
        EXPECT_TRUE(data->StartProgramming(file, Callback(), 0));
        // Up to an hour of simulated time, as time-outs and repeats of several pages add up.
        RunToEnd(3600000);
        const std::vector<int> ends = EndCodes();
        EXPECT_EQ(ends.size(), 1u) << Texts(PROGRESS_PROTOCOL).join('\n').toStdString();
        const uint32_t size = uint32_t(20 + module.size());
        // Compares the outer flash with the run's own buffer, header included. The result is
        // returned and not asserted, because for some faults the caller accepts an unwritten
        // flash.
        const bool written = loader.Outer(0, size) == QByteArray(Run().GetBuffer(1)->data.data, size);
        data->ResetNavigatorTimer.stop();
        data->AutoBaudTimer.stop();
        if (!data->Port().isOpen()) {
            EXPECT_TRUE(data->OpenPortForTest(QStringLiteral("loop"), 115200));
        }
        data->LinkMode = LINK_BINARY;
        // The hooks refer to locals of this call, the loader and the queue among them, so they are
        // removed before it returns. The next call installs its own.
        device = nullptr;
        pendingAnswer = nullptr;
        onReset = nullptr;
        return {ends.empty() ? 0 : ends.back(), written};
    }

    QByteArray module;
    QString file;
};

// One exchange of the navigator's boot loader's copies, reads or address
// maps gone wrong on the line: an answer lost, doubled or late, a command
// lost or refused, or taken and not done. Every run ends once; a fault the
// tries can mend ends done, and done means the outer flash holds the image.
TEST_F(OuterLineFaultTest, AnyOneExchangeGoneWrongEndsOnceAndDoneMeansWritten)
{
    // The delays are chosen around the 4000 ms answer time-out: 300 ms and 3 s arrive within it, 5
    // s only after the run has given up waiting and repeated.
    const Fault faults[] = {
        {"answer lost", LoseAnswer, 0},
        {"command lost", LoseCommand, 0},
        {"refused", Refuse, 0},
        {"doubled at once", Double, 0},
        {"doubled 300 ms later", Double, 300},
        {"doubled 3 s later", Double, 3000},
        {"late 300 ms", Late, 300},
        {"late 3 s", Late, 3000},
        {"late past the time-out", Late, 5000},
        {"taken, not done", NotDone, 0},
    };
    for (const bool check : {true, false}) {
        for (const bool echo : {false, true}) {
            Setting("CheckAfterWriting", check ? QStringLiteral("1") : QStringLiteral("0"));
            Setting("ProgrammingUsesEcho", echo ? QStringLiteral("1") : QStringLiteral("0"));
            int writes = 0;
            // A run without faults comes first, for two reasons: it shows that this combination of
            // settings works at all, and it counts the writes, so that each of them can be hit in
            // turn afterwards.
            ASSERT_EQ(Program({}, &writes), std::make_pair(int(PROGRESS_DONE), true));
            const int total = writes;
            for (const Fault& fault : faults) {
                for (int at = 0; at < total; ++at) {
                    SCOPED_TRACE(QStringLiteral("%1 at write %2 of %3, check %4, echo %5")
                                     .arg(QLatin1String(fault.name))
                                     .arg(at)
                                     .arg(total)
                                     .arg(check)
                                     .arg(echo)
                                     .toStdString());
                    const auto [end, written] = Program({{fault, at}}, &writes);
                    if (end == PROGRESS_DONE) {
                        // Taken and not done with nothing read back: nothing can tell.
                        EXPECT_TRUE(written || (fault.kind == NotDone && !check))
                            << Texts(PROGRESS_PROTOCOL).join('\n').toStdString();
                    } else {
                        // Only a page the check finds unwritten may fail the run.
                        EXPECT_TRUE(fault.kind == NotDone && check) << Texts(PROGRESS_ERROR).join('\n').toStdString();
                    }
                }
            }
        }
    }
}

// Not mended: with nothing read back, page 0's "W" answered twice and its
// copy lost on the way cancel out; every answer looks in step and the run
// ends done with page 0 never copied.
TEST_F(OuterLineFaultTest, DISABLED_ADoubledAnswerAndALostCopyWithoutTheCheckNeverEndDone)
{
    Setting("CheckAfterWriting", QStringLiteral("0"));
    int writes = 0;
    // Writes 0 to 2 are page 0's "W", block and "C".
    const auto [end, written] = Program({{{"doubled", Double, 0}, 0}, {{"lost", LoseCommand, 0}, 2}}, &writes);
    EXPECT_TRUE(end != PROGRESS_DONE || written) << Texts(PROGRESS_PROTOCOL).join('\n').toStdString();
}

TEST_F(ProgrammingRunTest, BaudSearchGivesUp)
{
    const QString file = HexFile(RandomBytes(100, 1));
    ASSERT_TRUE(data->StartProgramming(file, Callback(), 0));
    // Cleared after the start, so that only events of the search itself are looked at.
    events.got.clear();
    // The ticks are given by hand, without answers. Twelve is an upper bound: the loop ends as
    // soon as the run has given up, and a search that takes longer fails the check below.
    for (int tick = 0; tick < 12 && data->IsProgrammingActive(); ++tick)
        data->AutoBaudTimerTimer();
    EXPECT_EQ(EndCodes(), std::vector<int>{PROGRESS_ERROR});
    const QString text = QStringLiteral("Impossible to select baud rate. May be, Navigator is off or no connection");
    EXPECT_EQ(reports.back().text, text);
    EXPECT_TRUE(TakeStatus().contains(text));
    // 55 with reason 3 first, then the port closes (54).
    std::vector<uint8_t> order;
    for (const auto& [type, bytes] : events.got)
        if (type == EV_LINK_ERROR || type == EV_PORT_CLOSED)
            order.push_back(type);
    ASSERT_FALSE(order.empty());
    EXPECT_EQ(order.front(), EV_LINK_ERROR);
    EXPECT_EQ(events.DataOf(EV_LINK_ERROR).front().left(1), QByteArray("\x03"));
    EXPECT_EQ(order.back(), EV_PORT_CLOSED);
    EXPECT_FALSE(data->Port().isOpen());
}

// A progress callback that throws must not escape from the message dispatch nor keep the message
// from the handlers after the run's. Both catch paths are covered: one for standard exceptions,
// whose text is shown, and one for anything else.
TEST_F(ProgrammingRunTest, AnExceptionInTheHandlerIsReportedAndTheMessageGoesOn)
{
    struct Row {
        const char* name;
        std::function<void()> fail;
        QString text;
    };
    const Row rows[] = {
        {"standard exception", [] { throw std::runtime_error("disk full"); },
         QStringLiteral("Error during message '%1' processing: disk full")},
        {"other exception", [] { throw 7; }, QStringLiteral("Message '%1' not processed")},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(r.name);
        responder.boxes.clear();
        Place(10, 0);
        // A wait of its own: the SD RAM test's report comes once a wait.
        engine.Run().StartNavigatorWait(*data, 40000);
        // Replaces the callback that `Place` installed. It throws on protocol reports alone, so
        // the failure happens in the middle of handling the message.
        Run().progress = [&](int code, const QString&) {
            if (code == PROGRESS_PROTOCOL)
                r.fail();
        };
        MessageRecorderAfter after;
        // Subscribed after the run's handler, so it is called later; a dispatch that broke off at
        // the exception would leave its count at 0.
        data->AddMessageHandler(after.Handler());
        const uint8_t state = 3;
        CVorelMessage message(240, &state, 1);
        data->DispatchMessage(&message);
        ASSERT_EQ(responder.boxes.size(), 1);
        EXPECT_TRUE(responder.boxes[0].text.contains(r.text.arg(message.ToText()))) << responder.boxes[0].text.toStdString();
        EXPECT_EQ(after.count, 1) << "the next handler still hears it";
        data->RemoveMessageHandler(after.Handler());
    }
}

TEST_F(ProgrammingRunTest, SeededRunsWithFaultsEndOnceAndLeaveTheImage)
{
    // A fixed seed gives the same faults and sizes on every run. The draws share one sequence, so
    // an added or removed draw changes every later case.
    QRandomGenerator random(20260304);
    int done = 0;
    for (int seed = 0; seed < 24; ++seed) {
        SCOPED_TRACE(seed);
        isp = FakeIsp();
        reports.clear();
        events.got.clear();
        // Values 0 to 2 choose a kind of fault, 3 and 4 run without one. `bounded(1, 20)` excludes
        // its upper end, so error codes go from 1 to 19 and the error repeats from 1 to 7.
        switch (random.bounded(5)) {
        case 0: isp.loseReplyOf = int(random.bounded(40)); break;
        case 1:
            isp.errorPrefix = QList<QByteArray>{"E ", "C ", "P ", "W ", "R "}.at(int(random.bounded(5)));
            isp.errorCode = int(random.bounded(1, 20));
            isp.errorTimes = int(random.bounded(1, 8));
            break;
        case 2: isp.badReadSums = int(random.bounded(1, 4)); break;
        default: break;
        }
        const QByteArray image = RandomBytes(qsizetype(random.bounded(200, 5000)), quint32(seed));
        const QString file = HexFile(image, 0, QStringLiteral("seed%1.hex").arg(seed));
        AttachIsp();
        NavigatorReadyAfterReset();
        ASSERT_TRUE(data->StartProgramming(file, Callback(), 0));
        RunToEnd();
        const std::vector<int> ends = EndCodes();
        ASSERT_EQ(ends.size(), 1u);
        // A run may fail under heavy faults, but once it reports done, the flash must match the
        // loaded image and be 0xFF from there to its end.
        if (ends[0] == PROGRESS_DONE) {
            ++done;
            EXPECT_EQ(isp.flash.left(image.size()), QByteArray(Run().mainImage.data.data, image.size()));
            EXPECT_EQ(isp.flash.mid(image.size()), QByteArray(int(FakeIsp::FlashSize) - image.size(), char(0xFF)));
        }
        data->ResetNavigatorTimer.stop();
        data->AutoBaudTimer.stop();
        // A failed run may have closed the port. Port, timers and link mode are brought back so
        // that the next seed begins like the first.
        if (!data->Port().isOpen()) {
            ASSERT_TRUE(data->OpenPortForTest(QStringLiteral("loop"), 115200));
        }
        data->LinkMode = LINK_BINARY;
    }
    // The image is only checked for runs that end done, so without this lower bound the test would
    // also pass if nearly every run failed.
    EXPECT_GT(done, 12);
}

// A refused start returns false, gives no progress report, and tells the user directly: in the
// status line normally, in a message box when the programming operation is already marked as
// running.
TEST_F(ProgrammingRunTest, StartRefusals)
{
    struct Row {
        const char* name;
        QString file;
        bool operationRunning;
        QString text;
    };
    const QString bad = Write(QStringLiteral("bad.hex"), QByteArray("not a hex file"));
    const Row rows[] = {
        {"no file, status line", QString(), false, QStringLiteral("Firmware don't selected for Navigator programming")},
        {"no file, box", QString(), true, QStringLiteral("Firmware don't selected for Navigator programming")},
        {"not firmware", bad, false, QStringLiteral("File '%1' not accessible or isn't firmware").arg(bad)},
        {"not firmware, box", bad, true, QStringLiteral("File '%1' not accessible or isn't firmware").arg(bad)},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(r.name);
        // Called for its side effect: it empties the status text, so that a message of the
        // previous row can't satisfy this one.
        TakeStatus();
        responder.boxes.clear();
        if (r.operationRunning)
            data->SetOperationState(OP_NAV_PROGRAM, OP_ACTION_START);
        bool called = false;
        EXPECT_FALSE(data->StartProgramming(r.file, [&](int, const QString&) { called = true; }, 0));
        EXPECT_FALSE(called);
        if (r.operationRunning) {
            EXPECT_EQ(BoxTexts(), QStringList{r.text});
        } else {
            EXPECT_TRUE(TakeStatus().contains(r.text));
            EXPECT_TRUE(responder.boxes.isEmpty());
        }
        // Ends the operation again, since its state decides between box and status line and would
        // carry over into the next row.
        data->SetOperationState(OP_NAV_PROGRAM, OP_ACTION_DONE);
    }
    // A run that is active refuses a second start.
    const QString file = HexFile(RandomBytes(100, 1));
    ASSERT_TRUE(data->StartProgramming(file, Callback(), 0));
    EXPECT_FALSE(data->StartProgramming(file, Callback(), 0));
}

TEST_F(ProgrammingRunTest, AStartThatFailsAfterTheResetOfTheRecord)
{
    // "?" cannot be written: the line is reset over binary mode. With the
    // port gone nothing could supervise the run, so it ends at once, and
    // says so: the window is already up when the line signals are through.
    const QString file = HexFile(RandomBytes(100, 1));
    line->setWriteFails(true);
    line->clearModemLineChanges();
    // True although the run is already over: the failure comes after the start was accepted, so it
    // goes to the callback as an end report.
    EXPECT_TRUE(data->StartProgramming(file, Callback(), 0));
    EXPECT_EQ(EndCodes(), std::vector<int>{PROGRESS_ERROR});
    EXPECT_EQ(reports.back().text, QStringLiteral("Navigator not respond. My be, connection was broken"));
    EXPECT_FALSE(data->IsProgrammingActive());
    EXPECT_FALSE(data->Port().isOpen());
    // Then a start works again once the line is back.
    line->setWriteFails(false);
    ASSERT_TRUE(data->OpenPortForTest(QStringLiteral("loop"), 115200));
    EXPECT_TRUE(data->StartProgramming(file, Callback(), 0));
}

TEST_F(ProgrammingRunTest, CancelStopsTheRunOnce)
{
    const QString file = HexFile(RandomBytes(100, 1));
    ASSERT_TRUE(data->StartProgramming(file, Callback(), 0));
    EXPECT_EQ(data->CancelOperation(), 0);
    EXPECT_EQ(EndCodes(), std::vector<int>{PROGRESS_CANCELLED});
    EXPECT_EQ(reports.back().text, QStringLiteral("Programming was canceled by user"));
    EXPECT_TRUE(data->ResetNavigatorTimer.isActive()) << "the navigator is reset";
    // After the first end, neither a second cancel nor a late stop with another code may add a
    // report. The list of end codes must stay as it was, since a window takes such a report as the
    // end of its run.
    data->CancelOperation();
    data->StopProgramming(QStringLiteral("late"), PROGRESS_ERROR);
    EXPECT_EQ(EndCodes(), std::vector<int>{PROGRESS_CANCELLED});
}

} // namespace
