/*
 * Tests the search that finds a USB serial cable or adapter and opens its port, first alone and
 * then inside the data module. The first half sets up a fake sysfs tree, a settings file and a
 * host that records what it is asked to do, then runs SelectPort or DetectCablePort and compares
 * the recorded ports, status texts and events. The second half drives the data module through
 * Connect, Disconnect, a line that hangs up and the reconnect timer's handler, and looks at which
 * port the line ends on. In both halves the scripted chooser plays the user: its answer has to be
 * set before the search runs, and its offered lists tell afterwards how often and with what the
 * user was asked.
 */
#include "link/PortSearch.h"

#include "DataTestSupport.h"
#include "VorelTestHost.h"
#include "link/DataM.h"
#include "parameters/NavigatorDataBuffer.h"

#include "library/Textsu.h"
#include "platform/IniFile.h"
#include "platform/UsbSerialFinder.h"
#include "platform/fakes/FakeSysfsTree.h"

#include <QTemporaryDir>
#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <vector>

using kestrin::Texts;

namespace {

struct Event {
    uint8_t code;
    uint32_t value;
    bool operator==(const Event&) const = default;
};

// The data module's side: a port that opens by name, the link state and what
// reached the status line.
struct FakeSearchHost final : IPortSearchHost {
    explicit FakeSearchHost(const QString& iniPath) : ini(std::make_unique<kestrin::IniFile>(iniPath)) {}

    kestrin::CustomIniFile* SearchSettings() override { return ini.get(); }
    // Every call is counted and raises a 54, even when no port is open, so tests read disconnects
    // as the number of calls and not of ports closed.
    void DisconnectPort(bool keep) override
    {
        ++disconnects;
        // Has to run before open is cleared below. A second call with keep finds the port closed
        // and leaves the remembered name alone, while a call without keep wipes it whether or not
        // a port was open.
        if (open && keep)
            last = openName;
        if (!keep)
            last.clear();
        open = false;
        // Gives the pipe checks their meaning: a search that disconnects and does not set the pipe
        // again ends with 0 instead of the expected 3 or 7.
        pipe = 0;
        events.push_back({54, 0});
    }
    bool OpenNamedPort(const QString& name, QString& error) override
    {
        // Opening the name that is already open succeeds without an entry in opened, and it is
        // tested before openFails, so that switch only affects a new opening.
        if (open && name == openName)
            return true;
        if (openFails) {
            error = QStringLiteral("No such file or directory");
            return false;
        }
        open = true;
        openName = name;
        opened.append(name);
        return true;
    }
    QString LastPortName() const override { return last; }
    uint32_t CurrentPipe() const override { return pipe; }
    void SetCurrentPipe(uint32_t p) override { pipe = p; }
    void ShowStatus(const QString& text) override { statuses.append(text); }
    // The third argument is dropped, so no test on this fake can tell how the event was to be
    // delivered.
    void RaiseEvent(uint8_t code, uint32_t value, bool) override { events.push_back({code, value}); }

    std::unique_ptr<kestrin::IniFile> ini;
    bool open = false;
    bool openFails = false;
    QString openName;
    QString last;
    uint32_t pipe = 0;
    int disconnects = 0;
    QStringList opened;
    QStringList statuses;
    std::vector<Event> events;
};

// Stands for the window in which the user picks a port. The call does not return until whileOpen
// has run, which lets a test start further searches while the window counts as open.
struct ScriptedChooser final : IPortChooser {
    bool IsChoosing() const override { return choosing; }
    int ChoosePort(const QStringList& ports) override
    {
        offered.append(ports);
        // Set before whileOpen runs, so that a nested search gets true from IsChoosing; cleared
        // again before the answer is returned.
        choosing = true;
        if (whileOpen)
            whileOpen();
        choosing = false;
        return answer;
    }
    bool choosing = false;
    // Index into the offered list: 0 takes the first port, 1 the second, and -1 stands for a
    // cancelled window.
    int answer = 0;
    // One list for each time the user was asked, so its size is the number of questions and its
    // last entry the newest offer.
    QList<QStringList> offered;
    std::function<void()> whileOpen;
};

// One search over its own fake tree and settings file.
struct SearchBench {
    SearchBench() : host(settingsDir.filePath("kestrin.ini")), finder(tree.root, "/dev"), search(host, finder)
    {
        search.SetChooser(&chooser);
    }
    // The two flags make the failing cables of the tables below: an unreadable one leads to texts
    // 414 or 415, an unregistered one to 417 or 418.
    void Cable(const QString& tty, const QByteArray& product, bool readable = true, bool registered = true)
    {
        tree.Add({tty, "cp210x", product, readable, registered});
    }
    void Adapter(const QString& tty, const QByteArray& description) { tree.Add({tty, "ftdi_sio", description}); }
    // The default differs from an empty string, so a search that saved nothing can be told from
    // one that saved an empty name.
    QString SavedPort() const { return host.ini->ReadString("MAIN_PARAMS", "ComPort", "(none)"); }

    // The order of these members matters, as they are constructed in it: the tree and the settings
    // folder come before the finder and the host that take paths from them, and both of those
    // before the search that takes references to them.
    FakeSysfsTree tree;
    QTemporaryDir settingsDir;
    FakeSearchHost host;
    kestrin::UsbSerialFinder finder;
    CPortSearch search;
    ScriptedChooser chooser;
};

// SelectPort reads two lists and adds to text 412 which of them failed; DetectCablePort reads
// cables only and is expected to show the bare text.
QString Sl(const char* suffix) { return Texts.Text(412) + QLatin1String(suffix); }

} // namespace

// Each row goes through the bare comparison and through both searches, so a search that compared
// in its own, looser way would fail here too.
TEST(PortSearch, OnlyTheExactCableStringMatches)
{
    struct Row {
        QByteArray product;
        bool matches;
    };
    // The match is on the whole nine-character string, case included. A longer string that merely
    // starts with it and one with a trailing space are both refused.
    const Row rows[] = {
        {"Cable Q80", true},
        {"Cable Q80X", false}, // 10 characters
        {"Cable Q8", false},   // 8 characters
        {"cable q80", false},
        {"CABLE Q80", false},
        {"Cable Q80 ", false},
        {"", false},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.product.toStdString());
        EXPECT_EQ(CPortSearch::IsQ80Cable(row.product), row.matches);

        SearchBench select;
        select.Cable("ttyUSB0", row.product);
        EXPECT_EQ(select.search.SelectPort(3), row.matches);
        if (row.matches) {
            EXPECT_EQ(select.host.opened, QStringList{"/dev/ttyUSB0"});
            EXPECT_EQ(select.SavedPort(), "/dev/ttyUSB0");
            EXPECT_EQ(select.host.pipe, 3u); // kept past the disconnect before the opening
            // A successful SelectPort ends by blanking the status line, which removes any warning
            // it showed on the way.
            EXPECT_EQ(select.host.statuses.last(), QString());
        } else {
            EXPECT_TRUE(select.host.opened.isEmpty());
            // To SelectPort a cable with a foreign string counts the same as one that could not be
            // read: one cable, text 414.
            EXPECT_EQ(select.host.statuses, QStringList{Texts.Format(414, 1)});
            EXPECT_EQ(select.SavedPort(), "(none)");
        }

        SearchBench detect;
        detect.Cable("ttyUSB0", row.product);
        EXPECT_EQ(detect.search.DetectCablePort(3), row.matches);
        // DetectCablePort differs twice: success shows no text at all, not even an empty one, and
        // a foreign cable has its own text, 416.
        EXPECT_EQ(detect.host.statuses, row.matches ? QStringList{} : QStringList{Texts.Format(416, 1)});
    }
}

// Unlike the cable string this is a prefix match: the first 13 characters must be "Programmer K5"
// and anything may follow, so "rev.B" passes while the 12 characters of "Programmer K" do not.
TEST(PortSearch, ProgrammerNeedsAllThirteenCharacters)
{
    struct Row {
        QByteArray description;
        bool matches;
    };
    const Row rows[] = {
        {"Programmer K5", true},
        {"Programmer K5 rev.B", true},
        {"Programmer K", false},
        {"P", false},
        {"", false},
        {"programmer k5", false},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.description.toStdString());
        EXPECT_EQ(CPortSearch::IsProgrammerK5(row.description), row.matches);
        SearchBench b;
        b.Adapter("ttyUSB0", row.description);
        EXPECT_EQ(b.search.SelectPort(0), row.matches);
        EXPECT_EQ(b.host.opened, row.matches ? QStringList{"/dev/ttyUSB0"} : QStringList{});
    }
    // The stricter search takes cables only.
    SearchBench b;
    b.Adapter("ttyUSB0", "Programmer K5");
    EXPECT_FALSE(b.search.DetectCablePort(0));
    // The adapter is not even counted as an unsuitable cable: the text is the one shown when
    // nothing is attached.
    EXPECT_EQ(b.host.statuses, QStringList{Texts.Text(413)});
}

// Each row compares the full list of status texts in order, so an extra, missing or swapped
// message fails as well as a wrong one.
TEST(PortSearch, StatusTextsOfEachFailure)
{
    enum Search { Select, Detect };
    struct Row {
        const char* name;
        Search search;
        std::function<void(SearchBench&)> setup;
        bool opens;
        QStringList statuses;
    };
    // The rows build their expected texts with the same Texts calls the table is about, so this
    // literal is what pins the wording and the order of the two numbers.
    ASSERT_EQ(Texts.Format(415, 1, 2), "Impossible to read information about 1 of 2 cable(s). May be, they broken");
    // Sits on ttyUSB1 so that a row can put a failing device on ttyUSB0 beside it.
    auto good = [](SearchBench& b) { b.Cable("ttyUSB1", "Cable Q80"); };
    // A failure that still leaves one usable port is a warning and not an end: SelectPort shows
    // it, opens the port and then blanks the line, hence the trailing empty string. In "foreign
    // adapter beside a cable" the total of 2 takes in both drivers. A lone unregistered cable
    // gives SelectPort two texts, 417 and then 413, but DetectCablePort only 417.
    const std::vector<Row> rows = {
        {"both lists fail", Select,
         [](SearchBench& b) { b.tree.BreakDriver("cp210x"), b.tree.BreakDriver("ftdi_sio"); }, false,
         {Sl(" (FTDI+SL)")}},
        {"adapter list fails", Select, [&](SearchBench& b) { b.tree.BreakDriver("ftdi_sio"), good(b); }, true,
         {Sl(" (FTDI)"), QString()}},
        {"cable list fails", Select,
         [](SearchBench& b) { b.tree.BreakDriver("cp210x"), b.Adapter("ttyUSB0", "Programmer K5"); }, true,
         {Sl(" (SL)"), QString()}},
        {"nothing attached", Select, [](SearchBench&) {}, false, {Texts.Text(413)}},
        {"unreadable cable", Select, [](SearchBench& b) { b.Cable("ttyUSB0", "Cable Q80", false); }, false,
         {Texts.Format(414, 1)}},
        {"foreign adapter beside a cable", Select,
         [&](SearchBench& b) { b.Adapter("ttyUSB0", "FT232R USB UART"), good(b); }, true,
         {Texts.Format(415, 1, 2), QString()}},
        {"unregistered cable", Select, [](SearchBench& b) { b.Cable("ttyUSB0", "Cable Q80", true, false); }, false,
         {Texts.Format(417, 1), Texts.Text(413)}},
        {"one of two unregistered", Select,
         [&](SearchBench& b) { b.Cable("ttyUSB0", "Cable Q80", true, false), good(b); }, true,
         {Texts.Format(418, 1, 2), QString()}},

        {"cable list fails", Detect, [](SearchBench& b) { b.tree.BreakDriver("cp210x"); }, false, {Texts.Text(412)}},
        {"no cable", Detect, [](SearchBench&) {}, false, {Texts.Text(413)}},
        {"unreadable cable", Detect, [](SearchBench& b) { b.Cable("ttyUSB0", "Cable Q80", false); }, false,
         {Texts.Format(414, 1)}},
        {"one of two unreadable", Detect, [&](SearchBench& b) { b.Cable("ttyUSB0", "", false), good(b); }, true,
         {Texts.Format(415, 1, 2)}},
        {"no Q80 cable", Detect, [](SearchBench& b) { b.Cable("ttyUSB0", "CP2102 USB to UART"); }, false,
         {Texts.Format(416, 1)}},
        {"unregistered cable", Detect, [](SearchBench& b) { b.Cable("ttyUSB0", "Cable Q80", true, false); }, false,
         {Texts.Format(417, 1)}},
        {"one of two unregistered", Detect,
         [&](SearchBench& b) { b.Cable("ttyUSB0", "Cable Q80", true, false), good(b); }, true,
         {Texts.Format(418, 1, 2)}},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(std::string(row.search == Select ? "select: " : "detect: ") + row.name);
        SearchBench b;
        row.setup(b);
        const bool opened = row.search == Select ? b.search.SelectPort(1) : b.search.DetectCablePort(1);
        EXPECT_EQ(opened, row.opens);
        EXPECT_EQ(b.host.statuses, row.statuses);
        EXPECT_EQ(b.host.open, row.opens);
        // None of these rows leaves more than one usable port, so the user must never be asked.
        EXPECT_EQ(b.chooser.offered.size(), 0);
    }
}

TEST(PortSearch, SeveralCables)
{
    for (bool strict : {false, true}) {
        SCOPED_TRACE(strict ? "detect" : "select");
        auto run = [strict](SearchBench& b) { return strict ? b.search.DetectCablePort(0) : b.search.SelectPort(0); };
        auto twoCables = [](SearchBench& b) {
            b.Cable("ttyUSB0", "Cable Q80");
            b.Cable("ttyUSB1", "Cable Q80");
        };
        {
            // A reconnect of the open link takes the same cable again.
            SearchBench b;
            twoCables(b);
            // Sets the link up by hand. A disconnect with keep then copies openName into last,
            // where LastPortName offers it to the search. The second cable is used because a
            // search that simply took the first would otherwise pass.
            b.host.open = true;
            b.host.openName = "/dev/ttyUSB1";
            EXPECT_TRUE(run(b));
            EXPECT_EQ(b.host.openName, "/dev/ttyUSB1");
            EXPECT_TRUE(b.chooser.offered.isEmpty());
        }
        {
            // After the user closed the port both are offered.
            SearchBench b;
            twoCables(b);
            b.chooser.answer = 1;
            EXPECT_TRUE(run(b));
            ASSERT_EQ(b.chooser.offered.size(), 1);
            EXPECT_EQ(b.chooser.offered[0], (QStringList{"/dev/ttyUSB0", "/dev/ttyUSB1"}));
            EXPECT_EQ(b.host.opened, QStringList{"/dev/ttyUSB1"});
            EXPECT_EQ(b.SavedPort(), "/dev/ttyUSB1");
        }
        {
            SearchBench b;
            twoCables(b);
            b.chooser.answer = -1; // Cancel or Esc
            EXPECT_FALSE(run(b));
            // Cancelling is the user's choice and no failure, so nothing is shown.
            EXPECT_TRUE(b.host.statuses.isEmpty());
            EXPECT_FALSE(b.host.open);
        }
        {
            // Timers that fire while the window is open search again.
            SearchBench b;
            twoCables(b);
            std::vector<bool> nested;
            // Runs inside ChoosePort of the outer search. Both nested searches must give up with
            // false and open no second window, while the outer one still finishes with the user's
            // answer.
            b.chooser.whileOpen = [&] {
                nested.push_back(b.search.SelectPort(0));
                nested.push_back(b.search.DetectCablePort(0));
            };
            const int disconnectsBefore = b.host.disconnects;
            EXPECT_TRUE(run(b));
            EXPECT_EQ(nested, (std::vector<bool>{false, false}));
            EXPECT_EQ(b.chooser.offered.size(), 1);
            EXPECT_GT(b.host.disconnects, disconnectsBefore);
        }
        {
            SearchBench b;
            twoCables(b);
            // With several ports and nobody to ask, the search fails instead of guessing one.
            b.search.SetChooser(nullptr);
            EXPECT_FALSE(run(b));
        }
    }
    // Adapters come before cables in the offer.
    SearchBench b;
    // The cable gets the lower tty number on purpose: sorting by name would put it first, so the
    // expected order can only come from the kind of device.
    b.Cable("ttyUSB0", "Cable Q80");
    b.Adapter("ttyUSB1", "Programmer K5");
    b.chooser.answer = 0;
    EXPECT_TRUE(b.search.SelectPort(0));
    ASSERT_EQ(b.chooser.offered.size(), 1);
    EXPECT_EQ(b.chooser.offered[0], (QStringList{"/dev/ttyUSB1", "/dev/ttyUSB0"}));
}

TEST(PortSearch, FixedPortAndOpeningFailures)
{
    SearchBench b;
    b.Cable("ttyUSB0", "Cable Q80");
    // With AutoPort off the attached cable is ignored and the saved name is opened as it stands,
    // though no such tty is in the tree.
    b.host.ini->WriteBool("MAIN_PARAMS", "AutoPort", false);
    b.host.ini->WriteString("MAIN_PARAMS", "ComPort", "/dev/ttyS3");
    // This value, already on the host, has to survive the disconnect; the 0 passed to SelectPort
    // must not replace it.
    b.host.pipe = 7;
    EXPECT_TRUE(b.search.SelectPort(0));
    EXPECT_EQ(b.host.opened, QStringList{"/dev/ttyS3"});
    EXPECT_EQ(b.host.pipe, 7u);

    // No port is the default: an empty setting fails like a missing port.
    SearchBench none;
    none.host.ini->WriteBool("MAIN_PARAMS", "AutoPort", false);
    none.host.openFails = true;
    EXPECT_FALSE(none.search.SelectPort(0));
    // Only the last event is compared, since each disconnect before the attempt has put a 54 in
    // front of it.
    EXPECT_EQ(none.host.events.back(), (Event{55, 1}));
    EXPECT_EQ(none.host.statuses, QStringList{"No such file or directory"});

    SearchBench busy;
    busy.Cable("ttyUSB0", "Cable Q80");
    busy.host.openFails = true;
    EXPECT_FALSE(busy.search.DetectCablePort(0));
    EXPECT_EQ(busy.host.events.back(), (Event{55, 1}));
    EXPECT_EQ(busy.host.statuses.last(), "No such file or directory");
}

TEST(PortSearch, DetectSkipsTheExtraDisconnectForTheSamePort)
{
    SearchBench b;
    b.Cable("ttyUSB0", "Cable Q80");
    ASSERT_TRUE(b.search.DetectCablePort(0));
    EXPECT_EQ(b.host.disconnects, 2); // the search's own, then the new name's
    // Also clears the host's last name, so it is not the host's memory that spares the second
    // disconnect below. The counter is reset afterwards because this call raised it too.
    b.host.DisconnectPort(false);
    b.host.disconnects = 0;
    ASSERT_TRUE(b.search.DetectCablePort(0));
    EXPECT_EQ(b.host.disconnects, 1);
    EXPECT_EQ(b.search.PortComponentName(), "/dev/ttyUSB0");
}

// ---- the searches inside the data module ----

namespace {

// Puts the fake tree and the scripted chooser under the real data module, so that the search, the
// line and the reconnection are tested together.
class DataPortSearch : public DataFixture {
public:
    void Cables(std::initializer_list<const char*> ttys)
    {
        for (const char* tty : ttys)
            tree.Add({tty, "cp210x", "Cable Q80"});
        // The finder reads the tree at its root, so tests may plug and unplug devices later
        // without setting a new finder. An empty list gives a finder that finds no cable.
        data->SetCableFinder(std::make_unique<kestrin::UsbSerialFinder>(tree.root, "/dev"));
    }
    // Two cables; the user picks the second.
    void LinkOnTheSecondOfTwo()
    {
        Cables({"ttyUSB0", "ttyUSB1"});
        data->SetPortChooser(&chooser);
        chooser.answer = 1;
        // A failed ASSERT in a helper leaves only the helper, so the calling test would run on
        // without its link.
        ASSERT_TRUE(data->Connect(0, LINK_BINARY));
        ASSERT_EQ(line->portName(), "/dev/ttyUSB1");
    }
    FakeSysfsTree tree;
    ScriptedChooser chooser;
};

} // namespace

TEST_F(DataPortSearch, ConnectOpensTheCableAndDisconnectResetsTheLink)
{
    Cables({"ttyUSB0"});
    ASSERT_TRUE(data->Connect(0x41, LINK_BINARY));
    EXPECT_EQ(line->portName(), "/dev/ttyUSB0");
    EXPECT_EQ(line->baudRate(), 460800);
    EXPECT_EQ(data->CurrentPipe, 0x41u);
    EXPECT_EQ(data->LinkMode, LINK_BINARY);
    EXPECT_TRUE(data->AutoBaudTimer.isActive());
    EXPECT_EQ(data->Settings()->ReadString("MAIN_PARAMS", "ComPort", ""), "/dev/ttyUSB0");
    Deliver();
    EXPECT_EQ(recorder.Count(EV_PORT_OPENED), 1u);
    // The closing is measured as a difference, so events raised while connecting do not count.
    const size_t closedBefore = recorder.Count(EV_PORT_CLOSED);

    // What was left unparsed counts as one packet too short.
    data->InputBuffer = QByteArray("\xAC\xAC\x41", 3);
    data->Disconnect(true);
    EXPECT_FALSE(line->isOpen());
    EXPECT_FALSE(data->AutoBaudTimer.isActive());
    EXPECT_EQ(data->LastPortName, "/dev/ttyUSB0");
    EXPECT_TRUE(data->InputBuffer.isEmpty());
    // The three bytes left in the buffer are booked on closing: one short packet and three skipped
    // bytes. They must not stay, or they would be joined to the first bytes of the next link.
    EXPECT_EQ(data->ShortErrors, 1u);
    EXPECT_EQ(data->SkippedBytes, 3u);
    EXPECT_EQ(data->LastParseResult, VOREL_NO_PREFIX);
    EXPECT_EQ(data->CurrentPipe, 0u);
    EXPECT_EQ(data->LinkMode, LINK_CLOSED);

    // Closed already: the name stays with keep, goes without; nothing more
    // closed, so no event.
    data->Disconnect(true);
    EXPECT_EQ(data->LastPortName, "/dev/ttyUSB0");
    data->Disconnect(false);
    EXPECT_TRUE(data->LastPortName.isEmpty());
    Deliver();
    // Three Disconnect calls, but only the first had something to close.
    EXPECT_EQ(recorder.Count(EV_PORT_CLOSED), closedBefore + 1);
}

TEST_F(DataPortSearch, ReconnectTakesTheSameCableWithoutAsking)
{
    Cables({"ttyUSB0", "ttyUSB1"});
    data->SetPortChooser(&chooser);
    chooser.answer = 1;
    ASSERT_TRUE(data->Connect(0, LINK_BINARY));
    EXPECT_EQ(line->portName(), "/dev/ttyUSB1");
    // The timer is started by hand and its handler called directly, so the test does not wait. The
    // handler has to stop the timer itself, or it would reconnect again and again.
    data->ReconnectCOM.start();
    data->ReconnectCOMTimer();
    EXPECT_FALSE(data->ReconnectCOM.isActive());
    EXPECT_EQ(line->portName(), "/dev/ttyUSB1");
    // Still the one question from the first Connect.
    EXPECT_EQ(chooser.offered.size(), 1);

    // After the user closed the port both are offered again.
    data->Disconnect(false);
    chooser.answer = -1;
    EXPECT_FALSE(data->Connect(0, LINK_BINARY));
    EXPECT_EQ(chooser.offered.size(), 2);
    EXPECT_FALSE(line->isOpen());
    // The chooser belongs to the test and is destroyed with it, so the data module must let go of
    // its pointer first.
    data->SetPortChooser(nullptr);
}

TEST_F(DataPortSearch, ALineThatFailedReopensItsOwnCable)
{
    LinkOnTheSecondOfTwo();
    // A read error: the line closes itself before the reconnection runs.
    line->hangUp();
    // The hang-up alone has to start the timer; the test then runs the handler without waiting for
    // it.
    ASSERT_TRUE(data->ReconnectCOM.isActive());
    data->ReconnectCOMTimer();
    EXPECT_EQ(chooser.offered.size(), 1) << "not asked again";
    EXPECT_EQ(line->portName(), "/dev/ttyUSB1");
    EXPECT_TRUE(data->AutoBaudTimer.isActive()) << "the link starts again";
    data->SetPortChooser(nullptr);
}

TEST_F(DataPortSearch, PortClosedIsToldOnlyWhenAPortOrALinkWasUp)
{
    // The main window retries the connection every 1.5 s while no port is
    // open: a search that finds nothing closed nothing.
    struct Row {
        const char* name;
        bool autoPort;
    };
    const Row rows[] = {{"no cable attached", true}, {"the fixed port cannot be opened", false}};
    Cables({});
    line->setOpenFails(true);
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        data->Settings()->WriteBool(QStringLiteral("MAIN_PARAMS"), QStringLiteral("AutoPort"), row.autoPort);
        // Matters only to the second row, where the fixed port is tried and refused by the line;
        // the first row searches the empty tree. The name stays in the settings for the part after
        // the loop.
        data->Settings()->WriteString(QStringLiteral("MAIN_PARAMS"), QStringLiteral("ComPort"), QStringLiteral("loop"));
        recorder.got.clear();
        for (int tick = 0; tick < 3; ++tick)
            EXPECT_FALSE(data->Connect(0, LINK_BINARY));
        Deliver();
        EXPECT_EQ(recorder.Count(EV_PORT_CLOSED), 0u);
    }

    // A line that failed under a running link is told closed once.
    line->setOpenFails(false);
    data->Settings()->WriteBool(QStringLiteral("MAIN_PARAMS"), QStringLiteral("AutoPort"), false);
    ASSERT_TRUE(data->Connect(0, LINK_BINARY));
    recorder.got.clear();
    // Set before the hang-up so that both the handler and the Connect after it fail. Two failed
    // attempts must still add up to a single closed event.
    line->setOpenFails(true);
    line->hangUp();
    data->ReconnectCOMTimer();
    EXPECT_FALSE(data->Connect(0, LINK_BINARY));
    Deliver();
    EXPECT_EQ(recorder.Count(EV_PORT_CLOSED), 1u);
}

TEST_F(DataPortSearch, AFailedLineTakesNoOtherCableThatGotItsName)
{
    LinkOnTheSecondOfTwo();
    // The cable is pulled and another navigator's cable, in another socket,
    // is given the freed name.
    line->hangUp();
    // Remove and Add give the name to a different device, whereas Unplug and Replug in the later
    // tests bring back the same one. An equal name is therefore not enough to take a cable without
    // asking.
    tree.Remove(QStringLiteral("ttyUSB1"));
    tree.Add({"ttyUSB1", "cp210x", "Cable Q80"});
    chooser.answer = -1;
    data->ReconnectCOMTimer();
    ASSERT_EQ(chooser.offered.size(), 2) << "asked which of the two";
    EXPECT_EQ(chooser.offered[1], (QStringList{"/dev/ttyUSB0", "/dev/ttyUSB1"}));
    EXPECT_FALSE(line->isOpen());

    // Its own cable back in its own socket is taken again without asking.
    chooser.answer = 0;
    ASSERT_TRUE(data->Connect(0, LINK_BINARY));
    const QString own = line->portName();
    line->hangUp();
    data->ReconnectCOMTimer();
    // The three questions are the first link, the cancelled one and the Connect just above; the
    // reconnection added none.
    EXPECT_EQ(chooser.offered.size(), 3);
    EXPECT_EQ(line->portName(), own);
    data->SetPortChooser(nullptr);
}

TEST_F(DataPortSearch, AFailedLineKeepsItsCableHoweverManyReopeningsFail)
{
    LinkOnTheSecondOfTwo();
    // The node is not usable yet when the reconnection and the next
    // automatic connect try it.
    line->setOpenFails(true);
    line->hangUp();
    data->ReconnectCOMTimer();
    EXPECT_FALSE(data->Connect(0, LINK_BINARY));
    EXPECT_FALSE(line->isOpen());
    line->setOpenFails(false);
    // Would pick ttyUSB0 if the user were asked, so ending on ttyUSB1 shows that the failed line's
    // cable was still remembered after two failed openings.
    chooser.answer = 0;
    ASSERT_TRUE(data->Connect(0, LINK_BINARY));
    EXPECT_EQ(chooser.offered.size(), 1) << "not asked again";
    EXPECT_EQ(line->portName(), "/dev/ttyUSB1");

    // Forgotten once the user closes the port.
    data->Disconnect(false);
    ASSERT_TRUE(data->Connect(0, LINK_BINARY));
    EXPECT_EQ(chooser.offered.size(), 2);
    EXPECT_EQ(line->portName(), "/dev/ttyUSB0");
    data->SetPortChooser(nullptr);
}

// While the link's own cable is away, automatic attempts must wait for it, even though another
// matching cable is attached. Only a request by the user may move the link to another cable.
TEST_F(DataPortSearch, AFailedLineWaitsForItsOwnCableWhileItIsAway)
{
    LinkOnTheSecondOfTwo();
    // The cable re-enumerates: its line fails and its tty leaves for a moment.
    line->hangUp();
    // Leaves ttyUSB0 as the only cable, which an ordinary search would open without a question.
    tree.Unplug(QStringLiteral("ttyUSB1"));
    data->ReconnectCOMTimer();
    EXPECT_FALSE(line->isOpen()) << "nothing opened in its place";
    EXPECT_FALSE(data->Connect(0, LINK_BINARY)) << "the main window's retry";
    EXPECT_FALSE(line->isOpen());
    EXPECT_EQ(chooser.offered.size(), 1) << "nobody asked mid-work";
    EXPECT_FALSE(statusTexts.empty());

    tree.Replug(QStringLiteral("ttyUSB1"));
    ASSERT_TRUE(data->Connect(0, LINK_BINARY));
    EXPECT_EQ(line->portName(), "/dev/ttyUSB1");
    EXPECT_EQ(chooser.offered.size(), 1);

    // The user asking for the port while it is away is asked which cable,
    // and the one picked is the link's cable from then on.
    line->hangUp();
    tree.Unplug(QStringLiteral("ttyUSB1"));
    data->ReconnectCOMTimer();
    // Marks the following Connect as the user's own request. It has to be set before the call and
    // ended after it, since this state is all that differs from the automatic retry above, which
    // only waited.
    data->SetOperationState(OP_OPEN_COM, OP_ACTION_START);
    chooser.answer = 0;
    ASSERT_TRUE(data->Connect(0, LINK_BINARY));
    data->SetOperationState(OP_OPEN_COM, OP_ACTION_DONE);
    ASSERT_EQ(chooser.offered.size(), 2);
    // Even a single cable is offered here and not opened silently, because it is not the one the
    // link was on.
    EXPECT_EQ(chooser.offered[1], QStringList{"/dev/ttyUSB0"});
    EXPECT_EQ(line->portName(), "/dev/ttyUSB0");
    // Both cables are present again, so the reconnection must choose between the old cable and the
    // one just picked, and it keeps to the picked one.
    tree.Replug(QStringLiteral("ttyUSB1"));
    line->hangUp();
    data->ReconnectCOMTimer();
    EXPECT_EQ(line->portName(), "/dev/ttyUSB0");
    EXPECT_EQ(chooser.offered.size(), 2);
    data->SetPortChooser(nullptr);
}

// Guards the user's data: values read from one navigator and saved while its cable is away must
// not be written to the navigator on the other cable.
TEST_F(DataPortSearch, ValuesSavedWhileTheFailedCableIsAwayReachNoOtherNavigator)
{
    LinkOnTheSecondOfTwo();
    const auto navigatorSpeaks = [this] {
        // Static, so the number keeps rising over all calls and no two injected packets carry the
        // same one.
        static uint16_t number = 0x400;
        line->inject(DevicePacket(0x41, 0xC1, number++, 0x80, 1, 0, QByteArray::fromHex("05aabbccdd")));
        Deliver();
    };
    navigatorSpeaks();
    // The link has to be ready before the failure, otherwise nothing would be written in any case
    // and the checks at the end would prove nothing.
    ASSERT_TRUE(data->IsLinkReady());
    CNavigatorDataBuffer buffer;
    buffer.Attach();

    line->hangUp();
    // Throws away what was written so far, so the final check sees only bytes sent after the
    // hang-up.
    line->takeWritten();
    tree.Unplug(QStringLiteral("ttyUSB1"));
    RunFor(100);
    recorder.got.clear();
    // The user saves the values read from B: the tree hands them over.
    NAVIGATOR_DATA block;
    block.ID = 3;
    block.kind = 1;
    block.elementSize = 1;
    block.count = 4;
    // The length of 5 takes in the literal's closing zero, one byte more than the count of 4.
    block.data = QByteArray("wxyz", 5);
    block.changed = 1;
    buffer.StoreBlock(block);
    QString text;
    buffer.BeginSave([](uint8_t) {}, &text);
    // Whichever navigator's line is open answers.
    for (int i = 0; i < 12; ++i) {
        // Answers on any open line, so a link wrongly opened on ttyUSB0 would come up fully and
        // the save would get its chance to go out. Twelve turns of 500 leave room for several
        // retries.
        if (line->isOpen())
            navigatorSpeaks();
        RunFor(500);
    }
    EXPECT_NE(line->portName(), "/dev/ttyUSB0");
    EXPECT_FALSE(line->takeWritten().contains("wxyz")) << "not written to A";
    Deliver();
    // The save must not be reported as sent either, as the values never reached their navigator.
    EXPECT_EQ(recorder.Count(EV_WAITING_SENT), 0u);
    buffer.Detach();
    data->SetPortChooser(nullptr);
}

TEST_F(DataPortSearch, AFailedLineComesBackOnItsCableUnderAnotherName)
{
    LinkOnTheSecondOfTwo();
    line->hangUp();
    // Back in its socket while its old node was still held: the next name.
    tree.Unplug(QStringLiteral("ttyUSB1"));
    // The same device returns as ttyUSB2. The reconnection has to recognise it by where it is
    // plugged in, since a search for the old name would find nothing and ttyUSB0 is still there to
    // be taken by mistake.
    tree.Replug(QStringLiteral("ttyUSB1"), QStringLiteral("ttyUSB2"));
    data->ReconnectCOMTimer();
    EXPECT_EQ(line->portName(), "/dev/ttyUSB2");
    EXPECT_EQ(chooser.offered.size(), 1) << "not asked";
    data->SetPortChooser(nullptr);
}
