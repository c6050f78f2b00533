// The run's steps one at a time: skips, replies and their texts, repeats,
// the binary waits and stage 12, on virtual time without a device.

#include "FakeExternalLoader.h"
#include "ProgrammingTestSupport.h"

#include "library/Quickzippacket.h"
#include "library/Textsu.h"
#include "link/LineSignals.h"

namespace {

using namespace loadingtest;

class ProgrammingStepsTest : public ProgrammingFixture {
protected:
    // A run in the given step: a main block with data and, when asked, one
    // chained block at the address.
    void Place(uint32_t stage, uint32_t step, uint32_t phase = 0, bool chained = true,
               uint32_t chainAddress = 0xA0100000u)
    {
        // Next steps posted by an earlier case find no run.
        Run().stage = SCENARIO_STAGE_NONE;
        QCoreApplication::sendPostedEvents();
        ResetChain(chained, chainAddress);
        engine.Run().Dialogue().Begin();
        if (stage == 8 || stage == 9)
            AskAddressMap();
        SCENARIO_CONTEXT& run = Run();
        run.current = &run.mainImage;
        if (chained && stage >= 7 && stage <= 9) {
            run.bufferIndex = 1;
            run.current = run.mainImage.next;
        }
        run.stage = stage;
        run.step = step;
        run.phase = 0;
        run.progress = Callback();
        run.maxTries = 5;
        run.responseTimeout = 4000;
        run.checkAfterWriting = true;
        run.lastCommandTime = clock.tickCount();
        run.fileName = QStringLiteral("fw.hex");
        const uint8_t code = run.StepCode();
        if (code != 0 && code != 16 && code != 17 && code != 19 && code != 20)
            engine.PrepareATCommand(*data);
        if (phase > 0 && (code == 9 || code == 14 || code == 22)) {
            run.phase = 1;
            engine.PrepareATCommand(*data);
        }
        run.phase = phase;
        wire.clear();
        reports.clear();
    }
    void Reply(const QByteArray& line) { engine.ReceiveATCommand(*data, line); }
    static constexpr const char* AddressMap = "RAM:1073774592-1073807359";
    // The address map as stage 6 had it from the navigator's boot loader.
    void AskAddressMap()
    {
        SCENARIO_CONTEXT& run = Run();
        const uint32_t ram = run.ramAddress;
        const bool echo = run.echoOn;
        run.stage = 6;
        run.step = 2;
        run.phase = 0;
        run.echoOn = false;
        engine.PrepareATCommand(*data);
        Reply("0");
        Reply(AddressMap);
        data->DropPostedProgrammingSteps();
        run.ramAddress = ram;
        run.echoOn = echo;
    }
    // The navigator's boot loader's block ends with its address map asked
    // again: the same map comes, nothing in front of it.
    void AnswerInStep()
    {
        EXPECT_TRUE(wire.endsWith("F\r\n")) << wire.toStdString();
        if (Run().echoOn)
            Reply("F");
        Reply("0");
        Reply(AddressMap);
        Deliver();
    }
    // Posted messages (the next step) are delivered.
    void Deliver() { QCoreApplication::sendPostedEvents(); }
    void State(uint8_t state)
    {
        CVorelMessage message(240, &state, 1);
        data->DispatchMessage(&message);
    }
};

TEST_F(ProgrammingStepsTest, StageSkips)
{
    struct Row {
        const char* name;
        uint32_t stage; // the stage that ends
        bool chained;
        uint32_t mainStart;
        bool check;
        uint8_t resourcesLoaded;
        uint32_t next;  // the stage that starts
        int checkOffLines;
    };
    const Row rows[] = {
        {"image at 0 skips the boot loader check", 0, false, 0, true, 0, 2, 0},
        {"image above 0 checks it", 0, false, 0x4000, true, 0, 1, 0},
        {"image above 0 skips sector 0", 3, false, 0x4000, true, 0, 5, 0},
        {"image inside page 0 checks sector 0", 3, false, 0x100, true, 0, 4, 0},
        {"image from page 1 skips sector 0", 3, false, 0x200, true, 0, 5, 0},
        {"image at 0 checks sector 0", 3, false, 0, true, 0, 4, 0},
        {"no chain: from the inner check to the reboot", 5, false, 0, true, 0, 10, 0},
        {"chain: on to the external boot loader", 5, true, 0, true, 0, 6, 0},
        {"check off: stages 4 and 5 go, 448 once", 3, false, 0, false, 0, 10, 1},
        {"check off with a chain: 448 for 5 and for 9", 3, true, 0, false, 0, 6, 1},
        {"check off, chained writes end", 8, true, 0, false, 0, 10, 1},
        {"resources already loaded", 10, true, 0, true, 1, 12, 0},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(r.name);
        Place(r.stage, 7, 0, r.chained);
        SCENARIO_CONTEXT& run = Run();
        run.mainImage.start = r.mainStart;
        run.current = r.stage >= 8 ? run.mainImage.next : &run.mainImage;
        if (r.stage >= 8) {
            run.bufferIndex = 1;
            run.blockIndex = 1000;
        } else {
            run.blockIndex = 1000; // past the last page
        }
        run.checkAfterWriting = r.check;
        run.resourcesLoaded = r.resourcesLoaded;
        run.fileName = QStringLiteral("fw.vzq");
        data->NextProgrammingStep();
        if (r.stage == 8 || r.stage == 9)
            AnswerInStep();
        if (r.stage == 5) {
            // The ISP's part number ends the check stage in step.
            if (run.echoOn)
                Reply("J");
            Reply("0");
            Reply("369164085");
            Deliver();
        }
        EXPECT_EQ(run.stage, r.next);
        EXPECT_EQ(Texts(PROGRESS_PROTOCOL).count(QStringLiteral("Check after writing is disabled at settings")),
                  r.checkOffLines);
        EXPECT_EQ(Logged(QStringLiteral("Resources already loaded by external bootloader")), r.resourcesLoaded != 0);
        data->ResetNavigatorTimer.stop();
    }
}

// An inner image that fills the flash leaves stage 7 nothing to erase: the
// run goes on to the writes without a prepare or an erase.
TEST_F(ProgrammingStepsTest, StageSevenSendsNothingBehindAFullInnerImage)
{
    Place(6, 7);
    SCENARIO_CONTEXT& run = Run();
    run.mainImage.end = MAIN_BLOCK_SIZE;
    run.bufferIndex = 1;
    run.current = run.mainImage.next;
    data->NextProgrammingStep();
    for (int i = 0; i < 3; ++i)
        Deliver();
    EXPECT_EQ(run.stage, 8u);
    EXPECT_TRUE(wire.startsWith("W ")) << wire.toStdString();
}

TEST_F(ProgrammingStepsTest, OuterBlocksGetNoPrepareAndOnlyUnknownAddressesAFormat)
{
    // Stage 8's prepare (step 1) for a block in the outer flash is passed over.
    Place(8, 0, 0, true, 0xA0100000u);
    data->NextProgrammingStep();
    EXPECT_TRUE(wire.isEmpty());
    Deliver();
    EXPECT_EQ(Run().step, 2u);
    EXPECT_EQ(wire, QByteArray("C 2685403136 1073742336 4096\r\n"));

    // An extra block below the outer flash is prepared.
    Place(8, 0, 0, true, 0x10000u);
    data->NextProgrammingStep();
    EXPECT_EQ(wire, QByteArray("P 4 27\r\n"));

    // "G" goes only for a block whose address is not known, whatever bootState says.
    for (uint8_t bootState = 0; bootState <= 4; ++bootState) {
        SCOPED_TRACE(int(bootState));
        Place(6, 2, 0, true, EPROM_BUFFER::UnknownAddress);
        Run().current = Run().mainImage.next;
        Run().bootState = bootState;
        data->NextProgrammingStep();
        EXPECT_EQ(wire, QByteArray("G\r\n"));
    }
    Place(6, 2, 0, true, 0xA0100000u);
    Run().current = Run().mainImage.next;
    data->NextProgrammingStep();
    EXPECT_NE(Run().stage, 6u) << "the stage ends without the format";
    EXPECT_FALSE(wire.contains("G\r\n"));
}

TEST_F(ProgrammingStepsTest, ANextBlockOfUnknownAddressStopsTheWrite)
{
    Place(8, 2, 0, true, 0xA0100000u);
    auto* second = new EPROM_BUFFER(100, EPROM_BUFFER::UnknownAddress);
    second->start = 0;
    second->end = 100;
    Run().mainImage.next->next = second;
    Run().blockIndex = 1;
    data->NextProgrammingStep();
    AnswerInStep();
    EXPECT_EQ(EndCodes(), std::vector<int>{PROGRESS_ERROR});
    EXPECT_EQ(reports.back().text,
              QStringLiteral("Impossible to write extra modules: outer flash address not initialized"));
}

TEST_F(ProgrammingStepsTest, FormatAndTheNavigatorStatesWhileWaiting)
{
    Place(6, 3, 1, true, EPROM_BUFFER::UnknownAddress);
    Run().current = Run().mainImage.next;
    Reply("0");
    SCENARIO_CONTEXT& run = Run();
    EXPECT_EQ(run.bootState, 1);
    EXPECT_EQ(run.step, 0u);
    EXPECT_EQ(run.responseTimeout, 40000u);
    EXPECT_EQ(data->LinkMode, LINK_BINARY);
    EXPECT_TRUE(Logged(QStringLiteral("Will be try to format extra Navigator memory. Wait for timeout 40s")));
    data->AutoBaudTimer.stop();

    struct Row {
        uint8_t state;
        uint32_t timeout;
        const char* text;
        uint8_t bootState;
        bool waitStarts; // the wait counts from this report
    };
    const Row rows[] = {
        {6, 40000, nullptr, 1, false}, // not yet counted: no erasing reported
        {3, 120000, "Full SD RAM test was started. Wait for timeout 120s", 1, true},
        {7, 60000, "Battery charging occure now. Wait for timeout 60s", 1, true},
        {8, 210000, "Outer flash erasing now. Wait for timeout 210s", 2, true},
        {9, 210000, nullptr, 2, false},
        {8, 210000, nullptr, 2, false}, // the erasing goes on: its wait does not start over
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(int(r.state));
        reports.clear();
        const uint32_t before = run.lastCommandTime;
        clock.advance(1000);
        State(r.state);
        EXPECT_EQ(run.lastCommandTime, r.waitStarts ? clock.tickCount() : before);
        EXPECT_EQ(run.responseTimeout, r.timeout);
        EXPECT_EQ(run.bootState, r.bootState);
        if (r.text) {
            EXPECT_EQ(Texts(PROGRESS_PROTOCOL), QStringList{QString::fromLatin1(r.text)});
        } else {
            EXPECT_TRUE(reports.empty());
        }
    }
    // After the erasing, 6 asks for the reboot: step 16 runs again.
    State(6);
    EXPECT_EQ(run.bootState, 3);
    EXPECT_EQ(run.step, 0u);
    EXPECT_TRUE(data->ResetNavigatorTimer.isActive());
    // The greeting after that reboot.
    data->ResetNavigatorTimer.stop();
    data->LinkMode = LINK_TEXT;
    Reply("Hello");
    EXPECT_EQ(run.bootState, 4);
    EXPECT_FALSE(run.echoOn);
    EXPECT_EQ(run.bufferIndex, 1);
    EXPECT_EQ(run.current, run.mainImage.next);

    // A fatal state ends the run.
    Place(10, 0);
    State(5);
    EXPECT_EQ(EndCodes(), std::vector<int>{PROGRESS_ERROR});
    EXPECT_EQ(reports.back().text,
              QStringLiteral("Fatal error was detected in Navigator hardware. Programming process stopped"));
}

TEST_F(ProgrammingStepsTest, InitialisingNavigatorIsReportedAtMostEveryHalfMinute)
{
    Place(10, 0);
    Run().lastProgressTime = clock.tickCount();
    const uint32_t waitStart = Run().lastCommandTime;
    CVorelMessage initialising(3, nullptr, 0);
    clock.advance(20000);
    data->DispatchMessage(&initialising);
    EXPECT_TRUE(reports.empty()) << "reported at most every 30 s";
    EXPECT_EQ(Run().lastCommandTime, waitStart) << "the wait still counts from the reset";
    clock.advance(11000);
    data->DispatchMessage(&initialising);
    EXPECT_EQ(Texts(PROGRESS_PROTOCOL), QStringList{QStringLiteral("Initialization of inner Navigator data continues now...")});
}

TEST_F(ProgrammingStepsTest, ResourceRequestIsRepeatedThenGivesUp)
{
    // Only a package that holds resources asks the navigator for its own.
    const QByteArray resources("resources");
    kestrin::ZipPacket.Clear();
    ASSERT_TRUE(kestrin::ZipPacket.AddFile(resources.constData(), uint32_t(resources.size()), "res.qlz"));
    ASSERT_TRUE(kestrin::ZipPacket.SaveToFile(Path("p.vzq")));
    Place(11, 0);
    Run().fileName = Path("p.vzq");
    int requests = 0;
    data->SendInterceptor = [&](const CVorelMessageOutcome& message, uint32_t, uint32_t) {
        EXPECT_EQ(message.Type(), 26);
        ++requests;
        return int(SEND_SENT);
    };
    engine.Run().ExecuteStep(*data, 17);
    EXPECT_EQ(requests, 1);
    EXPECT_EQ(Run().tries, 0u);
    for (int i = 0; i < 10 && data->IsProgrammingActive(); ++i) {
        clock.advance(4001);
        data->CheckErrorsTimerTimer();
    }
    EXPECT_EQ(requests, 1 + 5) << "once, then maxTries repeats";
    EXPECT_EQ(EndCodes(), std::vector<int>{PROGRESS_ERROR});
    EXPECT_EQ(reports.back().text, QStringLiteral("Navigator not respond. My be, connection was broken"));

    // A request that cannot go out at once stops the run.
    Place(11, 0);
    Run().fileName = Path("p.vzq");
    data->SendInterceptor = [](const CVorelMessageOutcome&, uint32_t, uint32_t) { return int(SEND_QUEUED); };
    engine.Run().ExecuteStep(*data, 17);
    EXPECT_EQ(EndCodes(), std::vector<int>{PROGRESS_ERROR});
    EXPECT_TRUE(reports.back().text.startsWith(QStringLiteral("Error during send command to COM port")));
}

TEST_F(ProgrammingStepsTest, RepliesAndTheirTexts)
{
    struct Row {
        const char* name;
        uint32_t stage;
        uint32_t step;
        uint32_t phase;
        uint32_t tries; // before the reply
        QList<QByteArray> replies;
        int end;         // 0: the run goes on
        const char* text; // the last protocol line or the end text
        uint32_t phaseAfter;
    };
    const Row rows[] = {
        {"wrong echo repeats", 0, 3, 0, 0, {"X"}, 0,
         "Critical transmitting error: echo not equal sended data. UART part is invalid or incompatible version of Navigator", 0},
        {"wrong echo after the last try", 0, 3, 0, 5, {"X"}, PROGRESS_ERROR,
         "Critical transmitting error: echo not equal sended data. UART part is invalid or incompatible version of Navigator", 0},
        {"no OK to the crystal", 0, 2, 1, 0, {"?"}, 0,
         "Not connect to Navigator. UART part is invalid or incompatible version of Navigator", 0},
        {"error code repeats", 2, 1, 1, 0, {"8"}, 0, "8", 0},
        {"error code after the last try", 2, 1, 1, 5, {"8"}, PROGRESS_ERROR, "Sector is not blank", 0},
        {"unknown reply after the last try", 2, 1, 1, 5, {"what"}, PROGRESS_ERROR, "Error: what", 0},
        {"5 is an error reply outside the external boot loader", 2, 1, 1, 5, {"5"}, PROGRESS_ERROR,
         "Destination address is not mapped in the memory map. Count value is taken in to consideration where applicable", 0},
        {"wrong part id only logged", 0, 3, 3, 0, {"123"}, 0, "Incorrect ID of Navigator MCU!", 3},
        {"echo switch refused only logged", 0, 4, 1, 0, {"1"}, 0, "Echo OFF: Invalid command", 1},
        {"format not supported", 6, 3, 1, 0, {"23"}, PROGRESS_ERROR,
         "Not found tag 'EXT' (or 'AT45') in address map received from Navigator:", 1},
        {"map without RAM", 6, 2, 3, 0, {"EXT:2684354560-2692743167"}, 0,
         "Impossible to read available range of RAM from Navigator, used value - 1073774592 (0x40008000)", 3},
        {"map with too little outer flash", 6, 2, 3, 0, {"EXT:0-100 RAM:1073741824-1073807359"}, PROGRESS_ERROR,
         "Impossible to write extra modules: too rare memory in outer flash", 3},
        {"map with a bad number", 6, 2, 3, 0, {"EXT:a-100"}, 0, "One or both value(s) is incorrect in tag 'EXT': EXT:a-100", 0},
        {"write result unknown", 3, 0, 2, 0, {"WHAT"}, 0,
         "Critical transmitting error: unknown respond from Navigator. UART part is invalid or incompatible version of Navigator", 0},
        {"data line too long", 5, 0, 3, 0, {QByteArray(62, 'M')}, 0,
         "Critical transmitting error: Navigator respond data line too long. UART part is invalid or incompatible version of Navigator", 0},
        {"data line of a wrong length", 5, 0, 3, 0, {"\"" + QByteArray(4, '!')}, 0,
         "Critical transmitting error: incorrect data line length. UART part is invalid or incompatible version of Navigator", 0},
        {"signature missing", 1, 2, 3, 0, {UuencodeLine(reinterpret_cast<const uint8_t*>("\0\0\0\0\0\0\0\0\0\0\0\0"), 12), "0", "OK"},
         PROGRESS_ERROR, "Navigator hasn't external boot loader. Impossible to program it correctly", 16},
        {"binary read too short", 9, 0, 3, 0, {"abc"}, 0, "Too rare data was received for read command", 0},
        {"boot version", 0, 5, 3, 0, {"2", "12"}, 0, "Navigator boot loader version: 2.12", 4},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(r.name);
        Place(r.stage, r.step, r.phase, true);
        Run().tries = r.tries;
        Run().echoOn = r.phase == 0;
        if (r.stage == 1)
            Run().mainImage.start = 0x4000;
        for (const QByteArray& reply : r.replies)
            Reply(reply);
        if (r.end) {
            EXPECT_EQ(EndCodes(), std::vector<int>{r.end});
            EXPECT_EQ(reports.back().text, QString::fromLatin1(r.text));
        } else {
            EXPECT_TRUE(EndCodes().empty());
            EXPECT_EQ(Texts(PROGRESS_PROTOCOL).value(Texts(PROGRESS_PROTOCOL).size() - 1), QString::fromLatin1(r.text));
            EXPECT_TRUE(data->IsProgrammingActive());
            EXPECT_EQ(Run().phase, r.phaseAfter);
        }
        Deliver();
        data->ResetNavigatorTimer.stop();
    }
}

TEST_F(ProgrammingStepsTest, FiveRestartsOnlyTheExternalBootLoadersPart)
{
    Place(7, 1, 1, true);
    line->clearModemLineChanges();
    Reply("5");
    EXPECT_EQ(Run().stage, 6u);
    EXPECT_EQ(Run().step, 0u);
    EXPECT_EQ(Run().tries, 4u);
    EXPECT_TRUE(data->ResetNavigatorTimer.isActive());
    EXPECT_TRUE(Logged(QStringLiteral("External flash seems to be unready. Trying to reboot and prepare it...")));
    EXPECT_EQ(line->modemLineChanges().size(), 2);

    // In the ISP's stages a 5 is its error: repeated, and it cannot skip the inner checks.
    Place(2, 1, 1, true);
    Reply("5");
    EXPECT_EQ(Run().stage, 2u);
    EXPECT_EQ(Run().phase, 0u);
    EXPECT_TRUE(Logged(QStringLiteral("5")));
    EXPECT_FALSE(data->ResetNavigatorTimer.isActive() && Run().stage == 6);
}

// The restart's own line pulse makes the boot loader greet before the reset
// of the wait goes out; that reset restarts it once more. Only the greeting
// after it ends the wait, or the next one would restart the part again.
TEST_F(ProgrammingStepsTest, AGreetingBeforeTheResetGoesOutIsNotItsAnswer)
{
    struct Row {
        const char* name;
        QByteArray cause; // what restarts the part
    };
    const Row rows[] = {
        {"an unasked greeting", "Hello"},
        {"a copy answered 5", "5"},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(r.name);
        Place(8, 2, 1, true);
        Reply(r.cause);
        ASSERT_EQ(Run().stage, 6u);
        ASSERT_EQ(Run().step, 0u);
        ASSERT_TRUE(data->ResetNavigatorTimer.isActive());
        Reply("Hello");
        Deliver();
        EXPECT_EQ(Run().stage, 6u);
        EXPECT_EQ(Run().step, 0u) << "taken while the reset was still to go out";
        EXPECT_TRUE(data->ResetNavigatorTimer.isActive());
        // The reset went out: its greeting ends the wait, once.
        data->ResetNavigatorTimer.stop();
        data->LinkMode = LINK_TEXT;
        Reply("Hello");
        Deliver();
        EXPECT_EQ(Run().stage, 6u);
        EXPECT_GT(Run().step, 0u) << "the wait ended";
        EXPECT_EQ(Texts(PROGRESS_PROTOCOL).count(QStringLiteral("External flash seems to be unready. Trying to reboot and prepare it...")), 1);
        data->ResetNavigatorTimer.stop();
    }
}

// The restart pulse holds on the event loop: a greeting read behind the
// line that caused it is still the old boot loader's, whatever order the
// pulse and the wait's reset come in.
TEST_F(ProgrammingStepsTest, AGreetingDuringTheRestartPulseIsNotItsAnswer)
{
    std::vector<std::function<void()>> holds;
    data->LineSignals().SetHoldFunction([&](uint32_t, std::function<void()> next) { holds.push_back(next); });
    const QByteArray causes[] = {"Hello", "5"};
    for (const QByteArray& cause : causes) {
        SCOPED_TRACE(cause.toStdString());
        Place(8, 2, 1, true);
        Reply(cause);
        ASSERT_EQ(Run().stage, 6u);
        ASSERT_TRUE(data->LineSignals().Running());
        Reply("Hello");
        Deliver();
        EXPECT_EQ(Run().step, 0u) << "taken while the restart pulse held";
        EXPECT_TRUE(wire.isEmpty()) << wire.toStdString();
        while (!holds.empty()) {
            std::function<void()> next = holds.front();
            holds.erase(holds.begin());
            next();
        }
        EXPECT_FALSE(data->LineSignals().Running());
        EXPECT_TRUE(data->ResetNavigatorTimer.isActive());
        // The reset went out: its greeting ends the wait, once.
        data->ResetNavigatorTimer.stop();
        data->LinkMode = LINK_TEXT;
        Reply("Hello");
        Deliver();
        EXPECT_GT(Run().step, 0u) << "the wait ended";
        EXPECT_EQ(Texts(PROGRESS_PROTOCOL).count(QStringLiteral("External flash seems to be unready. Trying to reboot and prepare it...")), 1);
        data->ResetNavigatorTimer.stop();
    }
}

// A cancel in either hold of the restart pulse ends the run there: the
// part is not entered again and DTR is let go.
TEST_F(ProgrammingStepsTest, CancelDuringTheRestartPulse)
{
    std::vector<std::function<void()>> holds;
    data->LineSignals().SetHoldFunction([&](uint32_t, std::function<void()> next) { holds.push_back(next); });
    for (size_t at = 0; at < 2; ++at) {
        SCOPED_TRACE(at);
        holds.clear();
        Place(8, 2, 1, true);
        line->clearModemLineChanges();
        Reply("5");
        for (size_t i = 0; i < at; ++i) {
            const std::function<void()> next = holds.at(i);
            next();
        }
        ASSERT_EQ(holds.size(), at + 1);
        data->CancelOperation();
        const qsizetype logged = reports.size();
        const std::vector<std::function<void()>> pending = holds;
        for (const std::function<void()>& next : pending)
            next();
        Deliver();
        EXPECT_EQ(EndCodes(), std::vector<int>{PROGRESS_CANCELLED});
        EXPECT_EQ(reports.size(), size_t(logged)) << "nothing of the part after the cancel";
        EXPECT_FALSE(data->LineSignals().Running());
        ASSERT_FALSE(line->modemLineChanges().isEmpty());
        EXPECT_FALSE(line->modemLineChanges().back().level);
        data->ResetNavigatorTimer.stop();
    }
}

TEST_F(ProgrammingStepsTest, ReadsWithResendAndEchoOffCompareAtOnce)
{
    // A page read: 12 lines and the sum, a wrong sum asks RESEND without a try.
    Place(5, 0, 1, false);
    Run().mainImage.end = 0x2000;
    Run().blockIndex = 2;
    Run().echoOn = false;
    const uint8_t* page = reinterpret_cast<const uint8_t*>(Run().mainImage.data.data) + 1024;
    auto sendPage = [&](uint32_t sum) {
        Reply("0");
        for (int i = 0; i < 11; ++i)
            Reply(UuencodeLine(page + 45 * i, 45));
        Reply(UuencodeLine(page + 495, 17));
        Reply(QByteArray::number(sum));
    };
    sendPage(CalcByteSum(page, 512) + 1);
    EXPECT_EQ(wire, QByteArray("RESEND\r\n"));
    EXPECT_EQ(Run().phase, 3u) << "echo of RESEND taken at once";
    EXPECT_EQ(Run().tries, 0u);
    wire.clear();
    for (int i = 0; i < 11; ++i)
        Reply(UuencodeLine(page + 45 * i, 45));
    Reply(UuencodeLine(page + 495, 17));
    Reply(QByteArray::number(CalcByteSum(page, 512)));
    EXPECT_EQ(wire, QByteArray("OK\r\n"));
    EXPECT_TRUE(reports.empty());
    Deliver();
    EXPECT_EQ(Run().step, 0u);
    EXPECT_EQ(Run().blockIndex, 3u) << "on to the next page";

    // A page that differs is written incorrectly.
    Place(5, 0, 3, false);
    Run().blockIndex = 2;
    Run().echoOn = false;
    QByteArray other(512, '\x11');
    for (int i = 0; i < 11; ++i)
        Reply(UuencodeLine(reinterpret_cast<const uint8_t*>(other.constData()) + 45 * i, 45));
    Reply(UuencodeLine(reinterpret_cast<const uint8_t*>(other.constData()) + 495, 17));
    Reply(QByteArray::number(CalcByteSum(other.constData(), 512)));
    EXPECT_EQ(Texts(PROGRESS_PROTOCOL), QStringList{QStringLiteral("Firmware written incorrect")});
}

// Read answers carry no tag: a line after a page was proven may mean that
// the answer it was compared with belonged to the request before. The page
// is read again, each time at the cost of a try.
TEST_F(ProgrammingStepsTest, ALineAfterAProvenPageHasItReadAgain)
{
    Place(5, 0, 1, false);
    SCENARIO_CONTEXT& run = Run();
    run.mainImage.end = 0x2000;
    run.blockIndex = 2;
    run.echoOn = false;
    const uint8_t* page = reinterpret_cast<const uint8_t*>(run.mainImage.data.data) + 1024;
    auto sendPage = [&] {
        Reply("0");
        for (int i = 0; i < 11; ++i)
            Reply(UuencodeLine(page + 45 * i, 45));
        Reply(UuencodeLine(page + 495, 17));
        Reply(QByteArray::number(CalcByteSum(page, 512)));
    };
    const QString tooMany = kestrin::Texts.Text(478);
    sendPage();
    Reply("0");
    wire.clear();
    Deliver();
    EXPECT_EQ(wire, QByteArray("R 1024 512\r\n"));
    EXPECT_EQ(run.blockIndex, 2u);
    EXPECT_EQ(run.tries, 1u);
    EXPECT_TRUE(Logged(tooMany));

    // Without another line the run moves on.
    sendPage();
    wire.clear();
    Deliver();
    EXPECT_EQ(wire, QByteArray("R 1536 512\r\n"));

    run.tries = run.maxTries;
    sendPage();
    Reply("M");
    Deliver();
    EXPECT_EQ(EndCodes(), std::vector<int>{PROGRESS_ERROR});
    EXPECT_EQ(Texts(PROGRESS_ERROR), QStringList{tooMany});
}

TEST_F(ProgrammingStepsTest, BinaryBlocksOfTheExternalBootLoader)
{
    // Write: the page and its CRC go raw; with the echo on the block comes back first.
    Place(8, 0, 1, true);
    Run().blockIndex = 1;
    SCENARIO_CONTEXT& run = Run();
    run.echoOn = false;
    Reply("0");
    const uint32_t length = 5000 - 4096;
    const QByteArray bytes(run.mainImage.next->data.data + 4096, length);
    const uint16_t crc = ModbusCrc(bytes);
    EXPECT_EQ(wire, bytes + char(crc & 0xFF) + char(crc >> 8));
    EXPECT_EQ(run.phase, 2u);
    EXPECT_EQ(run.expectedLength, 0u);
    Reply("20");
    EXPECT_EQ(Texts(PROGRESS_PROTOCOL), QStringList{QStringLiteral("20")});

    Place(8, 0, 1, true);
    Run().blockIndex = 1;
    Run().echoOn = true;
    Reply("0");
    EXPECT_EQ(Run().expectedLength, length + 2);
    Reply(wire);
    EXPECT_EQ(Run().phase, 3u);
    Reply("0");
    EXPECT_TRUE(reports.empty());

    // Read: exactly the page, or the page with a CRC that must match.
    struct Row {
        const char* name;
        QByteArray reply;
        const char* text;
    };
    const QByteArray good = bytes + char(crc & 0xFF) + char(crc >> 8);
    QByteArray badCrc = good;
    badCrc[badCrc.size() - 1] = char(badCrc[badCrc.size() - 1] ^ 1);
    QByteArray badData = bytes;
    badData[3] = char(badData[3] ^ 0x40);
    const Row rows[] = {
        {"page and CRC", good, nullptr},
        {"page alone", bytes, nullptr},
        {"wrong CRC", badCrc, "CRC of received data is incorrect"},
        {"other data", badData, "Firmware written incorrect"},
        {"short", bytes.left(10), "Too rare data was received for read command"},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(r.name);
        Place(9, 0, 1, true);
        Run().blockIndex = 1;
        Reply("0");
        EXPECT_EQ(Run().expectedLength, length + 2);
        Run().expectedLength = 0;
        Reply(r.reply);
        if (r.text) {
            EXPECT_EQ(Texts(PROGRESS_PROTOCOL), QStringList{QString::fromLatin1(r.text)});
        } else {
            EXPECT_TRUE(reports.empty());
            Deliver();
            EXPECT_EQ(Run().stage, 9u) << "the line must be in step first";
            AnswerInStep();
            EXPECT_EQ(Run().stage, 10u) << "the last page was checked";
        }
        data->ResetNavigatorTimer.stop();
    }
}

// The navigator's boot loader out of step in its copies and reads (one block
// of two pages): every line is dropped until the line is quiet, then the
// block is done again from the last page known in step, the page before the
// sign included; a loader that may wait for a block it never got restarts.
TEST_F(ProgrammingStepsTest, OuterPagesOutOfStepAreDoneAgainFromInStep)
{
    const QByteArray lastPage = QByteArray(5000 - 4096, '\xff');
    const uint16_t crc = CalcCrc16(lastPage.constData(), uint32_t(lastPage.size()));
    struct Row {
        const char* name;
        uint32_t stage;
        uint32_t step;
        QList<QByteArray> replies; // to the placed step, page 1
        bool inStepRequest;        // the block's end asks for the map, answered with a return code in front
        const char* again;         // what goes out once the line is quiet; null: the loader restarts
    };
    const Row rows[] = {
        {"a return code in front of the map", 9, 0, {"0", lastPage + char(crc & 0xFF) + char(crc >> 8)}, true,
         "R 2685403136 4096\r\n"},
        {"an answer after the last copy", 8, 2, {"0", "22"}, false, " 4096\r\n"},
        {"an answer for a refused write", 8, 0, {"22", "0"}, false, nullptr},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(r.name);
        // The step of the block's last page.
        Place(r.stage, r.step);
        Run().echoOn = false;
        Run().blockIndex = 1;
        for (const QByteArray& reply : r.replies)
            Reply(reply);
        Deliver();
        if (r.inStepRequest) {
            EXPECT_TRUE(wire.endsWith("F\r\n")) << wire.toStdString();
            Reply("0");
            Reply("0");
            Reply(AddressMap);
        }
        if (!r.again) {
            EXPECT_EQ(Run().stage, 6u);
            EXPECT_TRUE(Logged(QStringLiteral("External flash seems to be unready. Trying to reboot and prepare it...")));
            data->CancelOperation();
            continue;
        }
        EXPECT_TRUE(Logged(kestrin::Texts.Text(478)));
        wire.clear();
        // Dropped: the line is not quiet yet.
        Reply("0");
        Deliver();
        EXPECT_TRUE(wire.isEmpty()) << wire.toStdString();
        clock.advance(Run().responseTimeout + 100);
        data->CheckErrorsTimerTimer();
        EXPECT_EQ(Run().blockIndex, 0u);
        EXPECT_EQ(Run().step, 0u);
        EXPECT_TRUE(wire.startsWith(r.stage == 9 ? "R " : "W ") && wire.endsWith(r.again)) << wire.toStdString();
        EXPECT_TRUE(EndCodes().empty());
        data->CancelOperation();
    }
}

TEST_F(ProgrammingStepsTest, WriteResendGoesAgainWithoutATryAndFailedWritesStop)
{
    Place(3, 0, 2, false);
    Run().echoOn = false;
    Reply("RESEND");
    EXPECT_EQ(wire.count("\r\n"), 13) << "the data lines and the sum again";
    EXPECT_TRUE(wire.startsWith(QByteArray(CBootDialogue::Line(Run(), 0)) + "\r\n"));
    EXPECT_EQ(Run().phase, 2u);
    EXPECT_EQ(Run().tries, 0u);
    EXPECT_TRUE(reports.empty());

    struct Row {
        const char* name;
        uint32_t stage;
        uint32_t step;
        uint32_t phase;
        QByteArray reply; // empty: the step's command itself
    };
    const Row rows[] = {
        {"command line", 2, 0, 0, {}},
        {"data lines", 3, 0, 1, "0"},
        {"binary block", 8, 0, 1, "0"},
        {"answer to a read sum", 1, 2, 15, "0"},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(r.name);
        Place(r.stage, r.step, r.phase);
        Run().echoOn = false;
        line->setWriteFails(true);
        if (r.reply.isEmpty())
            engine.Run().ExecuteStep(*data, Run().StepCode());
        else
            Reply(r.reply);
        line->setWriteFails(false);
        EXPECT_EQ(EndCodes(), std::vector<int>{PROGRESS_ERROR});
        EXPECT_EQ(reports.back().text, QStringLiteral("Error during send command to COM port. UART part is invalid or "
                                                      "connection with Navigator off"));
        data->ResetNavigatorTimer.stop();
        data->ReconnectCOM.stop();
    }
}

TEST_F(ProgrammingStepsTest, AShortBinaryReplyIsHandedOverAfterItsPause)
{
    Place(9, 0, 1, true);
    Run().blockIndex = 1;
    data->LinkMode = LINK_TEXT;
    Reply("0");
    ASSERT_EQ(Run().expectedLength, 5000u - 4096u + 2u);
    line->inject(QByteArray(10, '\x01'));
    clock.advance(150);
    data->CheckErrorsTimerTimer();
    EXPECT_TRUE(reports.empty()) << "still within the pause";
    clock.advance(1);
    data->CheckErrorsTimerTimer();
    EXPECT_EQ(Texts(PROGRESS_PROTOCOL), QStringList{QStringLiteral("Too rare data was received for read command")});
    EXPECT_EQ(Run().expectedLength, 0u);
    EXPECT_TRUE(data->InputBuffer.isEmpty());
}

TEST_F(ProgrammingStepsTest, TimeOutRepeatsGoBackToTheirPrepareAndOnlyTheIspGetsEscape)
{
    struct Row {
        uint32_t stage;
        uint32_t step;
        QByteArray written;
        uint32_t stepAfter;
    };
    const Row rows[] = {
        {2, 1, "\x1BP 0 27\r\n", 0},  // erase: its prepare first
        {3, 2, "\x1BP 0 27\r\n", 1},  // copy: its prepare first
        {0, 3, "\x1BJ\r\n", 3},
        {7, 1, "P 4 27\r\n", 0},       // the navigator's own boot loader: no ESC
        {6, 2, "F\r\n", 2},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(testing::Message() << r.stage << "/" << r.step);
        Place(r.stage, r.step, 1, true);
        data->LinkMode = LINK_TEXT;
        clock.advance(4000);
        data->CheckErrorsTimerTimer();
        EXPECT_EQ(wire, r.written);
        EXPECT_EQ(Run().step, r.stepAfter);
        EXPECT_EQ(Run().tries, 1u);
        EXPECT_EQ(Run().phase, 0u);
    }
}

TEST_F(ProgrammingStepsTest, ResetModeFollowsTheStage)
{
    struct Row {
        uint32_t stage;
        bool chained;
        uint8_t mode;
    };
    const Row rows[] = {{6, true, LINK_TEXT}, {10, true, LINK_BINARY}, {6, false, LINK_BINARY}, {0, false, LINK_TEXT}};
    for (const Row& r : rows) {
        SCOPED_TRACE(testing::Message() << r.stage << (r.chained ? " chained" : ""));
        Place(r.stage, 0, 0, r.chained);
        line->clearModemLineChanges();
        data->ResetNavigatorTimer.start();
        data->ResetNavigatorTimerTimer();
        EXPECT_EQ(data->LinkMode, r.mode);
        EXPECT_EQ(line->modemLineChanges().size(), 2) << "a DTR pulse";
        data->AutoBaudTimer.stop();
    }
}

// Stand-in parameter sets: a tree fetch answered at once, scripted value files.
struct StandInSets : IRunParameterSets {
    int treeCode = PROGRESS_DONE;
    QString treeText;
    QStringList unreadable;
    QStringList unsendable;
    QString loadError;
    QStringList requested;
    QStringList loaded;
    ValuesCallback send;
    void RequestTreeFromDevice(int kind, PROGRESS_CALLBACK callback) override
    {
        requested << QString::number(kind);
        callback(PROGRESS_TRANSFER_START, QString());
        callback(50, QString());
        callback(PROGRESS_SENDING_FILE, QStringLiteral("rs:kw/ptree.qlz -> "));
        callback(treeCode, treeText);
    }
    bool LoadValuesFromFile(int kind, const QString& path, QString* errorText) override
    {
        loaded << QStringLiteral("%1:%2").arg(kind).arg(path);
        if (unreadable.contains(path)) {
            *errorText = loadError;
            return false;
        }
        return true;
    }
    bool SaveValuesToNavigator(int, ValuesCallback callback, QString*) override
    {
        if (unsendable.contains(loaded.last().section(':', 1)))
            return false;
        send = std::move(callback);
        return true;
    }
};

TEST_F(ProgrammingStepsTest, StageTwelveLoadsTreesAndSendsValueFiles)
{
    StandInSets sets;
    engine.Run().SetParameterSets(&sets);
    sets.unreadable = {QStringLiteral("b.par")};
    sets.loadError = QStringLiteral("Values file of another description");
    sets.unsendable = {QStringLiteral("c.par")};
    Place(12, 0);
    SCENARIO_CONTEXT& run = Run();
    run.paramsFiles = QStringLiteral("a.par\nb.par\nc.par\nd.par");
    run.confFiles = QStringLiteral("e.conf");
    engine.Run().ExecuteStep(*data, 19);
    EXPECT_EQ(run.stopIf, 1);
    EXPECT_EQ(run.responseTimeout, 0u);
    EXPECT_EQ(sets.requested, QStringList{QStringLiteral("0")});
    ASSERT_GE(reports.size(), 2u);
    EXPECT_EQ(reports[0].code, PROGRESS_TREE_LOADING);
    EXPECT_EQ(reports[0].text, QStringLiteral("Parameters"));
    EXPECT_EQ(reports[1].code, 50) << "percent passed on; -10 ignored";
    EXPECT_TRUE(Logged(QStringLiteral("Tree was successfully loaded from device")));
    EXPECT_TRUE(Logged(QStringLiteral("Parameters values file was read. Starting of send data to device")));
    EXPECT_EQ(run.phase, 2u);
    // Values writing starts after the buffer was initialised, then completes.
    ASSERT_TRUE(sets.send);
    EXPECT_FALSE(sets.send(0, QString()));
    EXPECT_TRUE(Logged(QStringLiteral("Writting of parameters values started after buffer initialize")));
    EXPECT_TRUE(sets.send(1, QString()));
    EXPECT_TRUE(Logged(QStringLiteral("Data send operation complete")));
    EXPECT_EQ(run.phase, 1u);
    // The navigator's next state message sends the next files: b cannot be read, c not sent, d goes.
    reports.clear();
    State(1);
    EXPECT_EQ(Texts(PROGRESS_PROTOCOL),
              (QStringList{QStringLiteral("Values file of another description"),
                           QStringLiteral("Impossible to read values file. Parameters/configuration not used"),
                           QStringLiteral("Parameters values file was read. Starting of send data to device"),
                           QStringLiteral("Impossible to send data to device. Parameters/configuration not used"),
                           QStringLiteral("Parameters values file was read. Starting of send data to device")}));
    EXPECT_EQ(sets.loaded, (QStringList{"0:a.par", "0:b.par", "0:c.par", "0:d.par"}));
    reports.clear();
    EXPECT_TRUE(sets.send(4, QString()));
    EXPECT_EQ(Texts(PROGRESS_PROTOCOL),
              (QStringList{QStringLiteral("Internal buffer of Navigator parameters was not inited.\nMay be Navigator off or not connected"),
                           QStringLiteral("Data not sent to device")}));
    // No files left: the configuration step follows, its tree fails to load.
    sets.treeCode = PROGRESS_ERROR;
    sets.treeText = QStringLiteral("no tree");
    State(1);
    Deliver();
    EXPECT_EQ(sets.requested, (QStringList{"0", "1"}));
    EXPECT_TRUE(Texts(PROGRESS_TREE_LOADING).contains(QStringLiteral("Confiration")));
    EXPECT_TRUE(Logged(QStringLiteral("no tree")));
    EXPECT_TRUE(Logged(QStringLiteral("Impossible to load tree from device. Will be used locale tree")));
    EXPECT_TRUE(sets.send(1, QString()));
    State(1);
    Deliver();
    EXPECT_EQ(EndCodes(), std::vector<int>{PROGRESS_DONE});
    engine.Run().SetParameterSets(nullptr);
}

// A navigator that reports its state only when it starts: the tree it was
// asked for never starts and no state message asks for the next file, yet
// the stage uses the local tree, sends the values and the run completes.
// Sets whose navigator has not started the tree asked for: the request and
// its callback are held.
struct SilentSets : StandInSets {
    PROGRESS_CALLBACK pending;
    QStringList withdrawn;
    void RequestTreeFromDevice(int kind, PROGRESS_CALLBACK callback) override
    {
        requested << QString::number(kind);
        pending = std::move(callback);
    }
    void WithdrawTreeRequest(int kind) override
    {
        withdrawn << QString::number(kind);
        pending = nullptr;
    }
};

TEST_F(ProgrammingStepsTest, StageTwelveWaitsForTheNavigatorAreBounded)
{
    SilentSets sets;
    engine.Run().SetParameterSets(&sets);
    Place(12, 0);
    Run().paramsFiles = QStringLiteral("a.par");
    Run().confFiles = QStringLiteral("e.conf");
    Run().stopIf = 0;
    engine.Run().ExecuteStep(*data, 19);
    for (int turn = 0; turn < 6000 && !sets.send; ++turn)
        Turn();
    EXPECT_EQ(sets.withdrawn, QStringList{QStringLiteral("0")});
    EXPECT_TRUE(Logged(QStringLiteral("Impossible to load tree from device. Will be used locale tree")));
    ASSERT_TRUE(sets.send) << "the values are sent over the local tree";
    EXPECT_EQ(sets.loaded, QStringList{QStringLiteral("0:a.par")});
    EXPECT_TRUE(sets.send(1, QString()));
    // No state message comes for the configuration's turn either.
    sets.send = nullptr;
    for (int turn = 0; turn < 6000 && !sets.send; ++turn)
        Turn();
    EXPECT_EQ(sets.requested, (QStringList{"0", "1"}));
    EXPECT_EQ(sets.withdrawn, (QStringList{"0", "1"}));
    ASSERT_TRUE(sets.send);
    EXPECT_TRUE(sets.send(1, QString()));
    RunToEnd();
    EXPECT_EQ(EndCodes(), std::vector<int>{PROGRESS_DONE});
    engine.Run().SetParameterSets(nullptr);
}

TEST_F(ProgrammingStepsTest, StageTwelveCancelAndStops)
{
    // Only a cancel ends the run while trees and values load.
    Place(12, 0);
    Run().stopIf = 1;
    data->StopProgramming(QStringLiteral("transfer failed"), PROGRESS_ERROR);
    EXPECT_TRUE(data->IsProgrammingActive());
    EXPECT_TRUE(EndCodes().empty());
    engine.Run().OnTreeRequestProgress(*data, PROGRESS_CANCELLED, QString());
    EXPECT_EQ(EndCodes(), std::vector<int>{PROGRESS_CANCELLED});
    EXPECT_EQ(reports.back().text, QStringLiteral("Programming was canceled by user"));
}

// A run cancelled while its tree request or its values are pending: what it
// asked of the sets goes with it, and their late reports never reach the
// next run (waiting in its reset after stage 10).
TEST_F(ProgrammingStepsTest, ACancelledStageTwelveLeavesTheNextRunAlone)
{
    struct Row {
        const char* name;
        bool values; // cancelled while the values are written, else while the tree waits
    };
    for (const Row row : {Row{"tree pending", false}, Row{"values pending", true}}) {
        SCOPED_TRACE(row.name);
        SilentSets sets;
        engine.Run().SetParameterSets(&sets);
        Place(12, 0);
        Run().paramsFiles = QStringLiteral("a.par");
        engine.Run().ExecuteStep(*data, 19);
        PROGRESS_CALLBACK tree = sets.pending;
        ASSERT_TRUE(tree);
        if (row.values) {
            tree(PROGRESS_ERROR, QString());
            ASSERT_TRUE(sets.send);
            EXPECT_EQ(Run().phase, 2u);
        }
        data->CancelOperation();
        EXPECT_EQ(EndCodes(), std::vector<int>{PROGRESS_CANCELLED});
        if (!row.values) {
            EXPECT_EQ(sets.withdrawn, QStringList{QStringLiteral("0")});
        }

        Place(10, 0);
        engine.Run().ExecuteStep(*data, STEP_RESET_AND_WAIT);
        const uint32_t timeout = Run().responseTimeout;
        const uint32_t phase = Run().phase;
        reports.clear();
        if (row.values) {
            sets.send(1, QString());
        } else {
            tree(PROGRESS_TRANSFER_START, QString());
            tree(PROGRESS_DONE, QString());
        }
        EXPECT_TRUE(data->IsProgrammingActive());
        EXPECT_EQ(Run().responseTimeout, timeout);
        EXPECT_EQ(Run().phase, phase);
        EXPECT_TRUE(reports.empty()) << reports.front().text.toStdString();
        data->CancelOperation();
        engine.Run().SetParameterSets(nullptr);
    }
}

// The wait for the navigator after a reset: what it reports meanwhile (log
// lines, states other than "ready", the same state again and again) never
// makes it endless; each kind of wait is bounded from its own start.
TEST_F(ProgrammingStepsTest, TheWaitAfterAResetEndsWhateverTheNavigatorReports)
{
    struct Row {
        const char* name;
        uint8_t type;      // 3 a log line, 240 a state
        uint8_t state;
        uint32_t everyMs;
        uint32_t boundMs;  // from the reset: the run has ended by then
    };
    const Row rows[] = {
        {"log lines", 3, 0, 20000, 40000},
        {"battery charging", 240, 7, 50000, 50000 + 60000},
        {"SD RAM test", 240, 3, 100000, 100000 + 120000},
        {"an unknown state", 240, 2, 10000, 40000},
        {"outer flash erasing", 240, 8, 60000, 60000 + 210000},
    };
    // The link is up again right after each reset.
    onReset = [this] { data->AutoBaudTimer.stop(); };
    for (const Row& r : rows) {
        SCOPED_TRACE(r.name);
        Place(10, 0);
        engine.Run().ExecuteStep(*data, STEP_RESET_AND_WAIT);
        const uint32_t start = clock.tickCount();
        uint32_t next = start + r.everyMs;
        while (data->IsProgrammingActive() && uint32_t(clock.tickCount() - start) < 2 * 3600 * 1000) {
            if (int32_t(clock.tickCount() - next) >= 0) {
                next += r.everyMs;
                if (r.type == 3) {
                    CVorelMessage log(3, nullptr, 0);
                    data->DispatchMessage(&log);
                } else {
                    State(r.state);
                }
            }
            Turn();
        }
        EXPECT_EQ(EndCodes(), std::vector<int>{PROGRESS_ERROR});
        EXPECT_LE(uint32_t(clock.tickCount() - start), r.boundMs + 1000);
        if (!reports.empty()) {
            EXPECT_EQ(reports.back().text, kestrin::Texts.Text(432));
        }
    }
}

// The tree-editing switch passes stage 12 over without a line.
class TreeEditingRunTest : public ProgrammingStepsTest {
protected:
    QStringList Arguments() const override { return {QStringLiteral("/EditParamsTree")}; }
};

TEST_F(TreeEditingRunTest, StageTwelveIsPassedOverSilently)
{
    ASSERT_TRUE(data->EditParamsTree);
    Place(11, 0);
    Run().fileName = QStringLiteral("p.vzq");
    data->FinishResourcesStep(false);
    Deliver();
    Deliver();
    EXPECT_EQ(EndCodes(), std::vector<int>{PROGRESS_DONE});
    EXPECT_FALSE(Logged(QStringLiteral("Parameters (configuration) files not found in package")));
    EXPECT_FALSE(Logged(QString()));
}

} // namespace
