/*
 * Drives a cable list against a fake chip and scripted message boxes, and checks what it lists,
 * writes and warns about. A test plugs cables into the fake, scans with UpdateCableList so that
 * records exist, then sets faults or moves cables and programs one or several of them. The results
 * are read back from three places: the records, the fake's log of calls and writes, and the texts
 * of the boxes. Order matters: a fault set before the scan tests the scan, the same fault set
 * after it tests programming. Tables build a fresh rig for each case, so no record or warning
 * state leaks from one to the next.
 */
#include "cabletool/CableList.h"
#include "library/MessagesSystem.h"
#include "platform/fakes/FakeCableChip.h"

#include <gtest/gtest.h>

using namespace kestrin;
using Call = FakeCableChip::Call;

namespace {

const QString kCaption = QStringLiteral("Attention!");

// One tool with its fake chips and scripted boxes.
struct Rig {
    // The mode is set before any scan can run, so it already governs the first warning. Always is
    // the default, which means that the tests using the fixture directly see the warnings.
    explicit Rig(TShowErrors mode = TShowErrors::Always) : scope(boxes) { list.SetShowErrors(mode); }

    // Gives the texts in the order the boxes were shown, so comparing the list checks the sequence
    // of the warnings as well as their wording.
    QStringList boxTexts() const
    {
        QStringList t;
        for (const auto& b : boxes.boxes)
            t << b.text;
        return t;
    }
    // Gives the paths in record order. Comparing them shows which cables were kept and which
    // device number each row now stands for.
    QList<QByteArray> paths() const
    {
        QList<QByteArray> p;
        for (const auto& r : list.m_Cables)
            p << r.Path;
        return p;
    }
    // Returns a reference into the list, not a copy, so a later scan can change what it shows.
    // Check m_Cables.count before using an index that a scan may have removed.
    const CABLE_INFO& at(int i) const { return list.m_Cables[i]; }

    // Members are built in this order: scope takes boxes, and list takes chip for both of its
    // arguments. Destruction runs backwards, so the list goes before the chip and the responder it
    // was working with. Keep the order when adding members.
    CScriptedResponder boxes;
    ScopedResponder scope;
    FakeCableChip chip;
    CCableList list{chip, chip};
};

// Inherits the rig so that simple tests can name chip, list and boxes directly. Table tests
// declare a local Rig per row instead and leave this one idle.
class CableListTest : public ::testing::Test, public Rig {};

} // namespace

// A scan sorts cables out in two stages, and the second counts only what the first left. With
// Read, NoPort, None, None one of 4 is unreadable, then one of the remaining 3 has no port, and
// usb-1-3 and usb-1-4 stay listed. When a stage loses its whole input the wording changes to "any
// of".
TEST_F(CableListTest, FailureTableGivesItsWarningsAndKeepsTheReadableCables)
{
    enum Fault { None, Open, Read, Path, NoPort };
    struct Row {
        const char* name;
        bool countFails;
        // The position fixes the names: entry 0 becomes usb-1-1 on /dev/ttyUSB0, entry 1 becomes
        // usb-1-2 on /dev/ttyUSB1. The expected paths in the rows depend on this numbering.
        std::vector<Fault> cables;
        QStringList texts;
        QList<QByteArray> listed;
    };
    const Row rows[] = {
        {"count fails", true, {None}, {"Impossible to load list of cables. May be, nothing of cable connects on computer"}, {}},
        {"nothing attached", false, {}, {"Nothing of cables connected"}, {}},
        {"none readable", false, {Open, Read, Path},
         {"Impossible to read information about any of 3 cable(s). May be, they all broken"}, {}},
        {"some unreadable", false, {None, Open, None},
         {"Impossible to read information about 1 of 3 cable(s). May be, they broken"}, {"usb-1-1", "usb-1-3"}},
        {"none registered", false, {NoPort, NoPort},
         {"Impossible to read register information about any of 2 cable(s). May be, all they not registered"}, {}},
        {"some not registered", false, {None, NoPort, None},
         {"Impossible to read register information about 1 of 3 cable(s). May be, they not registered"},
         {"usb-1-1", "usb-1-3"}},
        {"unreadable and unregistered", false, {Read, NoPort, None, None},
         {"Impossible to read information about 1 of 4 cable(s). May be, they broken",
          "Impossible to read register information about 1 of 3 cable(s). May be, they not registered"},
         {"usb-1-3", "usb-1-4"}},
        {"all well", false, {None, None}, {}, {"usb-1-1", "usb-1-2"}},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        Rig rig(TShowErrors::Always);
        // A failing count has its own warning and leaves the list empty, even though one good
        // cable is plugged in; it must not be mistaken for a count of zero.
        rig.chip.setCountFails(row.countFails);
        for (size_t i = 0; i < row.cables.size(); ++i) {
            const QByteArray path = "usb-1-" + QByteArray::number(int(i) + 1);
            auto* c = rig.chip.plug(path, "CP2102 USB to UART Bridge Controller",
                                row.cables[i] == NoPort ? QString() : "/dev/ttyUSB" + QString::number(i));
            // One fault at most is set per cable. Open, Read and Path all end in the same
            // "impossible to read information" count, while NoPort is expressed above by an empty
            // port and is counted separately.
            c->failOpen = row.cables[i] == Open;
            c->failRead = row.cables[i] == Read;
            c->failPath = row.cables[i] == Path;
        }
        rig.list.UpdateCableList();

        for (const auto& b : rig.boxes.boxes) {
            EXPECT_EQ(b.caption, kCaption);
            EXPECT_EQ(b.flags, unsigned(MB_OK | MB_ICONWARNING));
        }
        EXPECT_EQ(rig.boxTexts(), row.texts);
        EXPECT_EQ(rig.paths(), row.listed);
        // Every opened device is closed again.
        EXPECT_EQ(rig.chip.openHandles(), 0);
    }
}

// Fixes the precedence of the flags: Programmed is looked at before Error, so a cable that carries
// both still shows "Ok". Only with Programmed false does Error decide between red "Error" and blue
// "Nonprogrammed".
TEST_F(CableListTest, StateLookFollowsProgrammedThenError)
{
    struct Row {
        const char* name;
        // With record false a null pointer is passed, and the other two flags are not used. The
        // look is then an empty text with the same icon and colour as a programmed cable.
        bool record, programmed, error;
        const char* text;
        TCableIcon icon;
        TCableColour colour;
    };
    const Row rows[] = {
        {"no record", false, false, false, "", TCableIcon::Programmed, TCableColour::WindowText},
        {"programmed", true, true, false, "Ok", TCableIcon::Programmed, TCableColour::WindowText},
        {"programmed after an error", true, true, true, "Ok", TCableIcon::Programmed, TCableColour::WindowText},
        {"error", true, false, true, "Error", TCableIcon::Error, TCableColour::Red},
        {"not programmed", true, false, false, "Nonprogrammed", TCableIcon::NotProgrammed, TCableColour::Blue},
    };
    for (const auto& r : rows) {
        SCOPED_TRACE(r.name);
        CABLE_INFO info;
        info.Programmed = r.programmed;
        info.Error = r.error;
        const CABLE_LOOK look = CableLook(r.record ? &info : nullptr);
        EXPECT_EQ(look.text, QString(r.text));
        EXPECT_EQ(look.icon, r.icon);
        EXPECT_EQ(look.colour, r.colour);
    }
}

TEST_F(CableListTest, OnlyTheExactStringCountsAsProgrammedAndOthersGetItOnce)
{
    // Near misses of the wanted string: a trailing space, an extra letter, other case, a missing
    // last character. A comparison that trimmed, ignored case or matched a prefix would accept one
    // of them and leave the cable unwritten.
    const QByteArray products[] = {"Cable Q80", "Cable Q80 ", "Cable Q80x", "cable q80", "CABLE Q80", "Cable Q8", "", "CP2102"};
    for (const auto& p : products) {
        SCOPED_TRACE(p.toStdString());
        Rig rig(TShowErrors::Never);
        rig.chip.plug("usb-2-1", p, "/dev/ttyUSB0");
        rig.list.UpdateCableList();
        ASSERT_EQ(rig.list.m_Cables.count, 1);
        const bool exact = p == "Cable Q80";
        EXPECT_EQ(rig.list.m_Cables[0].Programmed, exact);

        // The click returns true in both cases, also when the string was already right and nothing
        // had to be written, so the return value does not tell whether a write took place.
        EXPECT_EQ(rig.list.ProgramClicked(0), true);
        EXPECT_TRUE(rig.list.m_Cables[0].Programmed);
        if (exact) {
            EXPECT_TRUE(rig.chip.written().isEmpty());
        } else {
            ASSERT_EQ(rig.chip.written().size(), 1);
            EXPECT_EQ(rig.chip.written()[0].product, "Cable Q80");
        }
        EXPECT_EQ(rig.chip.cable("usb-2-1")->product, "Cable Q80");
    }
}

// Each fault is run through ProgramCable and through ProgramClicked. The first shows the result
// and the record just after the attempt; the second adds the boxes and a closing scan, which may
// drop the record or refill it.
TEST_F(CableListTest, ClickWritesOnceAndAFailedStepMarksTheRecord)
{
    enum Fault { None, Open, Read, Write, Close };
    const QString failed = "Error during programming of cable in /dev/ttyUSB1";
    const QString unreadable = "Impossible to read information about 1 of 2 cable(s). May be, they broken";
    struct Row {
        const char* name;
        Fault fault;
        TProgramResult result;
        bool error;
        int writes;
        // Boxes of the click alone, in order. An open or read fault also hits the closing scan, so
        // its warning follows the programming error; a write fault does not disturb reading, so
        // one box is left.
        QStringList clickBoxes;
        const char* stateAfter; // nullptr: the closing scan drops the cable
    };
    const Row rows[] = {
        {"well", None, TProgramResult::Programmed, false, 1, {}, "Ok"},
        {"open fails", Open, TProgramResult::Failed, true, 0, {failed, unreadable}, nullptr},
        {"read fails", Read, TProgramResult::Failed, true, 0, {failed, unreadable}, nullptr},
        {"write fails", Write, TProgramResult::Failed, true, 0, {failed}, "Error"},
        // The write counts; the next scan reads the string and refills the record.
        {"close fails", Close, TProgramResult::Programmed, true, 1, {}, "Ok"},
    };
    for (const auto& row : rows) {
        for (const bool click : {false, true}) {
            SCOPED_TRACE(std::string(row.name) + (click ? " / click" : " / program"));
            Rig rig(TShowErrors::Always);
            rig.chip.plug("usb-1-1", "CP2102", "/dev/ttyUSB0");
            auto* c = rig.chip.plug("usb-1-2", "CP2102", "/dev/ttyUSB1");
            rig.list.UpdateCableList();
            ASSERT_EQ(rig.list.m_Cables.count, 2);
            // Faults are set only after the scan. Set earlier, an open or read fault would keep
            // the second cable out of the list and there would be no record 1 to program.
            c->failOpen = row.fault == Open;
            c->failRead = row.fault == Read;
            c->failWrite = row.fault == Write;
            c->failClose = row.fault == Close;

            if (!click) {
                EXPECT_EQ(rig.list.ProgramCable(1), row.result);
                // Error and the result are separate: when closing fails the result is Programmed
                // and one write is logged, yet the record is marked. This has to be checked here,
                // before a scan refills the record.
                EXPECT_EQ(rig.list.m_Cables[1].Error, row.error);
                EXPECT_EQ(rig.chip.written().size(), row.writes);
                EXPECT_EQ(rig.chip.openHandles(), 0);
                continue;
            }
            EXPECT_TRUE(rig.list.ProgramClicked(1));
            EXPECT_EQ(rig.boxTexts(), row.clickBoxes);
            EXPECT_EQ(rig.chip.written().size(), row.writes);
            if (!row.stateAfter) {
                ASSERT_EQ(rig.list.m_Cables.count, 1);
            } else {
                ASSERT_EQ(rig.list.m_Cables.count, 2);
                EXPECT_EQ(CableLook(&rig.at(1)).text, QString(row.stateAfter));
            }
            // The neighbour is looked at in each click case, to show that programming row 1
            // neither writes row 0 nor changes its state.
            EXPECT_EQ(CableLook(&rig.at(0)).text, "Nonprogrammed");
        }
    }
}

// One cable is listed, so 0 is the only valid index; 1 and -1 lie just outside and must fail
// without touching the chip or showing a box.
TEST_F(CableListTest, ClickOnAProgrammedCableOrOutsideTheListWritesNothing)
{
    chip.plug("usb-1-1", "Cable Q80", "/dev/ttyUSB0");
    list.UpdateCableList();
    EXPECT_EQ(list.ProgramCable(0), TProgramResult::Programmed);
    EXPECT_EQ(list.ProgramCable(1), TProgramResult::Failed);
    EXPECT_EQ(list.ProgramCable(-1), TProgramResult::Failed);
    list.ProgramClicked(0);
    EXPECT_EQ(chip.calls(Call::Write), 0);
    EXPECT_TRUE(boxes.boxes.isEmpty());
}

TEST_F(CableListTest, ProgramAllWritesEachOnceAndRetriesAFailedOneWithoutANewWarning)
{
    chip.plug("usb-1-1", "CP2102", "/dev/ttyUSB0");
    chip.plug("usb-1-2", "CP2102", "/dev/ttyUSB1")->failWrite = true;
    chip.plug("usb-1-3", "Cable Q80", "/dev/ttyUSB2");
    list.UpdateCableList();

    // The first pass tries to write cables 0 and 1 and skips cable 2, whose string already
    // matches. The failure of cable 1 does not undo or hide the success of cable 0.
    list.ProgramAll();
    ASSERT_EQ(chip.written().size(), 1);
    EXPECT_EQ(chip.written()[0].path, "usb-1-1");
    EXPECT_EQ(chip.written()[0].product, "Cable Q80");
    EXPECT_EQ(boxTexts(), QStringList{"Error during programming of cable in /dev/ttyUSB1"});
    ASSERT_EQ(list.m_Cables.count, 3);
    EXPECT_EQ(CableLook(&at(0)).text, "Ok");
    EXPECT_EQ(CableLook(&at(1)).text, "Error");
    EXPECT_EQ(CableLook(&at(2)).text, "Ok");

    list.ProgramAll();
    // Counts attempts, including failed ones: two in the first pass and one in the second. The
    // list of written strings holds successes only and therefore stays at one.
    EXPECT_EQ(chip.calls(Call::Write), 3); // the second cable was tried again
    EXPECT_EQ(chip.written().size(), 1);
    // No second box comes although the mode is Always: the record still carries its error from the
    // first pass, as the scan in between found the cable unchanged.
    EXPECT_EQ(boxes.boxes.size(), 1);
    EXPECT_EQ(CableLook(&at(1)).text, "Error");
}

TEST_F(CableListTest, ReadsTheChipBeforeWritingAndLeavesAMatchingStringAlone)
{
    chip.plug("usb-1-1", "CP2102", "/dev/ttyUSB0")->writeOnce = true;
    list.UpdateCableList();
    // Programmed elsewhere after the scan: the record still says otherwise.
    chip.cable("usb-1-1")->product = "Cable Q80";
    chip.cable("usb-1-1")->writes = 1;
    EXPECT_EQ(list.ProgramCable(0), TProgramResult::Programmed);
    // Not even an attempt is allowed. The decision must come from the string read off the chip at
    // that moment, not from the record, which still has Programmed false.
    EXPECT_EQ(chip.calls(Call::Write), 0);
    EXPECT_FALSE(at(0).Error);
    EXPECT_EQ(chip.openHandles(), 0);
}

// A record remembers a device number, but numbers shift as cables come and go. Both cables here
// have the same product string, so only the path can show that number 0 now means another one. In
// each case nothing is written and the closing scan rebuilds the rows.
TEST_F(CableListTest, WritesNothingWhenTheDeviceNumberNowNamesAnotherCable)
{
    struct Row {
        const char* name;
        std::function<void(FakeCableChip&)> change;
        // Paths expected after the closing scan, in the new numbering. When the count fails the
        // list is emptied, just as when the cables are really gone.
        QList<QByteArray> after;
    };
    const Row rows[] = {
        {"swapped", [](FakeCableChip& c) { c.move(0, 1); }, {"usb-1-2", "usb-1-1"}},
        {"first unplugged", [](FakeCableChip& c) { c.unplug("usb-1-1"); }, {"usb-1-2"}},
        {"new cable ahead", [](FakeCableChip& c) { c.plug("usb-1-9", "CP2102", "/dev/ttyUSB5", 0); },
         {"usb-1-9", "usb-1-1", "usb-1-2"}},
        {"all unplugged", [](FakeCableChip& c) { c.unplug("usb-1-1"); c.unplug("usb-1-2"); }, {}},
        {"count fails", [](FakeCableChip& c) { c.setCountFails(true); }, {}},
    };
    for (const auto& row : rows) {
        for (const bool all : {false, true}) {
            SCOPED_TRACE(std::string(row.name) + (all ? " / program all" : " / click"));
            Rig rig(TShowErrors::Never);
            rig.chip.plug("usb-1-1", "CP2102", "/dev/ttyUSB0");
            rig.chip.plug("usb-1-2", "CP2102", "/dev/ttyUSB1");
            rig.list.UpdateCableList();
            // The change falls between the scan and the programming call, so the records are stale
            // when programming begins.
            row.change(rig.chip);

            const bool repaint = all ? rig.list.ProgramAll() : rig.list.ProgramClicked(0);
            EXPECT_TRUE(repaint);
            EXPECT_EQ(rig.chip.calls(Call::Write), 0);
            EXPECT_TRUE(rig.boxes.boxes.isEmpty());
            // Rows left after the closing scan were refilled for their new numbers, so an error
            // from the refused attempt must not stick to a cable that was never tried.
            for (const auto& r : rig.list.m_Cables)
                EXPECT_FALSE(r.Error);
            EXPECT_EQ(rig.paths(), row.after);
        }
    }
}

TEST_F(CableListTest, RowsAreRefilledAndRemovedAsCablesComeGoAndMove)
{
    chip.plug("usb-1-1", "CP2102", "/dev/ttyUSB0");
    chip.plug("usb-1-2", "CP2102", "/dev/ttyUSB1")->failWrite = true;
    list.UpdateCableList();
    // Called directly rather than through a click, to put an error on the record without a closing
    // scan. The steps below build on each other, so their order cannot be changed.
    list.ProgramCable(1);
    ASSERT_TRUE(at(1).Error);

    // An unchanged list keeps its records (and the error) as they are.
    EXPECT_TRUE(list.UpdateCableList()); // Changed is never cleared
    EXPECT_TRUE(at(1).Error);

    // The failed cable moves to number 0: both records are refilled.
    chip.move(1, 0);
    // Both positions now hold a different path, so both records are rebuilt from the chip. The old
    // error goes with the old record, and the number and port follow the cable to its new row.
    list.UpdateCableList();
    EXPECT_EQ(paths(), (QList<QByteArray>{"usb-1-2", "usb-1-1"}));
    EXPECT_FALSE(at(0).Error);
    EXPECT_EQ(at(0).DeviceIndex, 0);
    EXPECT_EQ(at(0).Port, "/dev/ttyUSB1");
    EXPECT_EQ(at(1).Port, "/dev/ttyUSB0");

    // The system gives the cable another port.
    chip.cable("usb-1-1")->port = "/dev/ttyUSB7";
    // Path and number are unchanged here and only the port differs, so a scan that compared paths
    // alone would keep showing the old port.
    list.UpdateCableList();
    EXPECT_EQ(at(1).Port, "/dev/ttyUSB7");

    // Its port is lost: dropped; found again: listed again.
    chip.cable("usb-1-1")->port.clear();
    list.UpdateCableList();
    EXPECT_EQ(paths(), (QList<QByteArray>{"usb-1-2"}));
    chip.cable("usb-1-1")->port = "/dev/ttyUSB7";
    list.UpdateCableList();
    EXPECT_EQ(paths(), (QList<QByteArray>{"usb-1-2", "usb-1-1"}));

    // One of two unplugged: one row at the next refresh.
    chip.unplug("usb-1-2");
    EXPECT_TRUE(list.UpdateCableList());
    EXPECT_EQ(paths(), (QList<QByteArray>{"usb-1-1"}));
    EXPECT_EQ(at(0).DeviceIndex, 0);

    // All unplugged: emptied, and the grid must hear of it once.
    chip.unplug("usb-1-1");
    // Going from one row to none returns true so that the last row is cleared from the screen; a
    // further scan of an empty list returns false. With rows present, true does not prove a
    // change, as the unchanged scan above shows.
    EXPECT_TRUE(list.UpdateCableList());
    EXPECT_EQ(list.m_Cables.count, 0);
    EXPECT_FALSE(list.UpdateCableList());
}

TEST_F(CableListTest, ACableVanishingDuringTheScanIsCountedAsUnreadable)
{
    chip.plug("usb-1-1", "CP2102", "/dev/ttyUSB0");
    chip.plug("usb-1-2", "CP2102", "/dev/ttyUSB1");
    // The hook runs before the open of number 1, after the scan has already counted two cables.
    // The warning therefore says 1 of 2, though only one is attached by the time it appears.
    chip.setBeforeCall([&](Call c, int index) {
        if (c == Call::Open && index == 1)
            chip.unplug("usb-1-2");
    });
    list.UpdateCableList();
    EXPECT_EQ(paths(), (QList<QByteArray>{"usb-1-1"}));
    EXPECT_EQ(boxTexts(), QStringList{"Impossible to read information about 1 of 2 cable(s). May be, they broken"});
}

// The unreadable warning repeats on each scan under Always and comes once under OneTime. The
// warning for no cables comes once in both modes, and having used up the first kind does not
// silence the second.
TEST_F(CableListTest, WarningsFollowTheShowErrorsChoice)
{
    struct Row {
        TShowErrors mode;
        int unreadableBoxes; // over three scans
        int noCableBoxes;    // over three scans
    };
    const Row rows[] = {
        {TShowErrors::Always, 3, 1},
        {TShowErrors::OneTime, 1, 1},
        {TShowErrors::Never, 0, 0},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(int(row.mode));
        Rig rig(row.mode);
        rig.chip.plug("usb-1-1", "CP2102", "/dev/ttyUSB0");
        rig.chip.plug("usb-1-2", "CP2102", "/dev/ttyUSB1")->failOpen = true;
        for (int i = 0; i < 3; ++i)
            rig.list.UpdateCableList();
        EXPECT_EQ(rig.boxes.boxes.size(), row.unreadableBoxes);

        rig.boxes.boxes.clear();
        rig.chip.unplug("usb-1-1");
        rig.chip.unplug("usb-1-2");
        for (int i = 0; i < 3; ++i)
            rig.list.UpdateCableList();
        EXPECT_EQ(rig.boxes.boxes.size(), row.noCableBoxes);

        // "Renew all" lets every warning show again.
        rig.boxes.boxes.clear();
        // The scans before this had already given their single warning for no cables. After
        // RenewAll it may come again, and exactly once, except under Never, where it stays silent.
        rig.list.RenewAll();
        rig.list.UpdateCableList();
        EXPECT_EQ(rig.boxes.boxes.size(), row.noCableBoxes);
        if (row.noCableBoxes) {
            EXPECT_EQ(rig.boxes.boxes[0].text, "Nothing of cables connected");
        }
    }
}

TEST_F(CableListTest, NoScanStartsWhileAWarningBoxIsOpen)
{
    chip.plug("usb-1-1", "CP2102", "/dev/ttyUSB0");
    chip.plug("usb-1-2", "CP2102", "/dev/ttyUSB1")->failOpen = true;
    chip.plug("usb-1-3", "CP2102", "/dev/ttyUSB2")->failWrite = true;
    // Timer ticks arrive inside the box's own loop.
    int nested = 0;
    // Calls the list again from within its own box. Each entry point must return false at once, or
    // a nested scan could replace records that the outer call is still working through.
    boxes.onBox = [&](const CScriptedResponder::Box&) {
        const int counts = chip.calls(Call::Count);
        EXPECT_TRUE(list.IsBusy());
        EXPECT_FALSE(list.UpdateCableList());
        EXPECT_FALSE(list.ProgramAll());
        EXPECT_FALSE(list.RenewAll());
        // The count of Count calls must stay the same, which shows that the refused calls did not
        // reach the chip even to ask how many cables there are.
        EXPECT_EQ(chip.calls(Call::Count), counts);
        ++nested;
    };
    list.UpdateCableList(); // box: one of three unreadable
    EXPECT_EQ(nested, 1);
    ASSERT_EQ(list.m_Cables.count, 2);
    list.ProgramAll(); // box: the third fails; then the closing scan's box
    // One box came from the first scan. ProgramAll adds two: the failed write on the third cable,
    // then the closing scan, which still cannot open the second.
    EXPECT_EQ(nested, 3);
    EXPECT_EQ(chip.written().size(), 1);
    EXPECT_FALSE(list.IsBusy());
}

// The cables change between the scan and the click, or at the very moment
// the chip is opened: nothing is written into a cable the row does not show,
// and the user is told that the cable was not programmed.
TEST_F(CableListTest, ACablePulledOrSwappedUnderAWriteIsToldAndNotWritten)
{
    struct Row {
        const char* name;
        bool atOpen; // the change comes inside the open, after the number was checked
        std::function<void(FakeCableChip&)> change;
    };
    // The first four changes can be caught by comparing number and path before the open. The last
    // two come after that check has passed, so only a check of the opened device itself can stop
    // the write.
    const Row rows[] = {
        {"swapped", false, [](FakeCableChip& c) { c.move(0, 1); }},
        {"first unplugged", false, [](FakeCableChip& c) { c.unplug("usb-1-1"); }},
        {"new cable ahead", false, [](FakeCableChip& c) { c.plug("usb-1-9", "CP2102", "/dev/ttyUSB5", 0); }},
        {"count fails", false, [](FakeCableChip& c) { c.setCountFails(true); }},
        {"swapped at open", true, [](FakeCableChip& c) { c.move(0, 1); }},
        {"new cable ahead at open", true,
         [](FakeCableChip& c) { c.plug("usb-1-9", "CP2102", "/dev/ttyUSB5", 0); }},
    };
    for (const auto& row : rows) {
        for (const bool all : {false, true}) {
            SCOPED_TRACE(std::string(row.name) + (all ? " / program all" : " / click"));
            Rig rig(TShowErrors::Always);
            rig.chip.plug("usb-1-1", "CP2102", "/dev/ttyUSB0");
            rig.chip.plug("usb-1-2", "CP2102", "/dev/ttyUSB1");
            rig.list.UpdateCableList();
            ASSERT_EQ(rig.list.m_Cables.count, 2);
            bool changed = false;
            if (row.atOpen) {
                // Installed after the first scan, so that scan's opens do not set it off. The flag
                // limits the change to the first open; otherwise the closing scan's opens would
                // swap or add cables again.
                rig.chip.setBeforeCall([&](Call c, int) {
                    if (c == Call::Open && !changed) {
                        changed = true;
                        row.change(rig.chip);
                    }
                });
            } else {
                row.change(rig.chip);
            }

            all ? rig.list.ProgramAll() : rig.list.ProgramClicked(0);
            EXPECT_TRUE(rig.chip.written().isEmpty());
            // The message names the port from the stale record, the one the user saw in the row.
            // Only the first box is compared, since programming all rows may show more; value(0)
            // gives an empty box if none came, so the check fails without reading past the end.
            EXPECT_EQ(rig.boxes.boxes.value(0).text.toStdString(), "Error during programming of cable in /dev/ttyUSB0");
            EXPECT_EQ(rig.chip.openHandles(), 0);
        }
    }
}

// A cable replaced by another between the read of its string and the read of
// its path must not lend its state to the other one's row.
TEST_F(CableListTest, AScanNeverPairsOneCablesStringWithAnothersPath)
{
    chip.plug("usb-1-1", "Cable Q80", "/dev/ttyUSB0");
    chip.plug("usb-1-2", "CP2102", "/dev/ttyUSB1");
    bool swapped = false;
    // The swap comes just before the first close, when the device has been opened as number 0 but
    // that number is about to mean usb-1-2. A scan that then asked number 0 for its path would
    // show usb-1-2 as programmed.
    chip.setBeforeCall([&](Call c, int) {
        if (c == Call::Close && !swapped) {
            swapped = true;
            chip.move(0, 1);
        }
    });
    list.UpdateCableList();
    chip.setBeforeCall({});
    // The number of rows is not checked, as a cable moving during the scan may be left out. What
    // must hold is that a listed row agrees with the chip found under its own path.
    for (const auto& r : list.m_Cables) {
        SCOPED_TRACE(r.Path.toStdString());
        ASSERT_NE(chip.cable(r.Path), nullptr);
        EXPECT_EQ(r.Programmed, chip.cable(r.Path)->product == "Cable Q80");
    }
    // What the grid shows as to be programmed, a click programs.
    for (int i = 0; i < list.m_Cables.count; ++i) {
        if (!at(i).Programmed) {
            // The write goes through only if the row's number and path belong together, so this
            // also checks the numbers stored by the disturbed scan. Calling ProgramCable avoids a
            // closing scan that could repair the rows first.
            list.ProgramCable(i);
            EXPECT_EQ(chip.cable(at(i).Path)->product, "Cable Q80");
        }
    }
    EXPECT_EQ(chip.openHandles(), 0);
}
