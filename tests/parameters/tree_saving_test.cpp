/*
 * Checks what a save writes to a description file and when a parameter set reports its tree as
 * changed or edited. The fixtures write a small three-node tree to disk and load it; the tests
 * then alter the set through its parameters or Qt nodes, call SaveTree and parse the file afresh,
 * so the assertions see the disk and not the set's memory. IsTreeChanged tells whether a save
 * would write something different, IsTreeEdited whether the tree differs from what was loaded or
 * last saved, and several tests hold the two against each other. Tests that run many cases on one
 * set must rewrite the file, name it again and reload before each case.
 */
#include "ParamsTestSupport.h"

#include "library/Textsu.h"

#include <csignal>
#include <functional>
#include <sys/resource.h>

using namespace kestrin;

namespace {

// Root 0 with 5 below it and 9 below 5.
const QStringList BaseTree = Lines({"[MAIN]", "DescriptionName=Desc", "FileVersion=4", "ParamCodes=a\t\tb",
                                    "PARAM_DESCRIPTION_VERSION=2", "[PARAMETER_0]", "GroupID=-1", "Name=Root",
                                    "[PARAMETER_5]", "GroupID=0", "Name=Five", "Tag=0", "[PARAMETER_9]", "GroupID=5",
                                    "Name=Nine", "Tag=0", "[OTHER]", "Key=kept"});

class TreeSavingTest : public EditingParamsFixture {
public:
    void SetUp() override
    {
        // The base class supplies set and writeDescription, so its part runs before either is
        // used.
        EditingParamsFixture::SetUp();
        writeDescription(BaseTree);
        ASSERT_TRUE(set->LoadTree(false, nullptr));
    }
    // Parses the file anew on each call, so a check made after a save sees what reached the disk.
    MemIniFile onDisk() const { return MemIniFile(path()); }
    QStringList parameterSections() const
    {
        // Sections stay in the order ReadSections gives them, and the renumbering test compares
        // whole lists, so a changed order fails it as well as a changed ID.
        QStringList out;
        for (const QString& s : onDisk().ReadSections())
            if (s.startsWith(QStringLiteral("PARAMETER_")))
                out << s;
        return out;
    }
    // Runs f with writes limited to a few bytes.
    template <class F>
    bool withFileSizeLimit(F f)
    {
        // The current limits are read first so that small keeps the hard limit and lowers the soft
        // one alone; a process may raise its soft limit again up to the hard one, which the
        // restore below depends on.
        struct rlimit old {};
        getrlimit(RLIMIT_FSIZE, &old);
        // A write past the limit raises SIGXFSZ, whose default action ends the process. Ignored,
        // it leaves the write to fail with an error that SaveTree can report.
        auto previous = std::signal(SIGXFSZ, SIG_IGN);
        struct rlimit small = old;
        small.rlim_cur = 16;
        setrlimit(RLIMIT_FSIZE, &small);
        const bool result = f();
        // The limit goes back before the signal handler, so no write meets the small limit with
        // the default action in force.
        setrlimit(RLIMIT_FSIZE, &old);
        std::signal(SIGXFSZ, previous);
        return result;
    }
};

// BaseTree holds version 4, so the two saves write 5 and 6, while PARAM_DESCRIPTION_VERSION is no
// counter and stays 2.
TEST_F(TreeSavingTest, SavingTwiceWritesTheSameAndCountsTheVersion)
{
    // The file lacks keys a save writes: changed until saved once.
    EXPECT_TRUE(set->IsTreeChanged());
    ASSERT_TRUE(set->SaveTree());
    EXPECT_FALSE(set->IsTreeChanged());
    QStringList first = onDisk().GetStrings();
    ASSERT_TRUE(set->SaveTree());
    MemIniFile ini = onDisk();
    EXPECT_EQ(ini.ReadInteger("MAIN", "FileVersion", 0), 6);
    EXPECT_EQ(set->FileVersion, 6);
    EXPECT_EQ(ini.ReadInteger("MAIN", "PARAM_DESCRIPTION_VERSION", 0), 2);
    EXPECT_EQ(ini.ReadString("MAIN", "ParamCodes", ""), QStringLiteral("a\t\tb")); // the empty middle code stays
    EXPECT_EQ(ini.ReadString("OTHER", "Key", ""), QStringLiteral("kept"));
    const QStringList second = ini.GetStrings();
    // The counter is the one permitted difference between the saves: with 5 turned into 6 in the
    // first text, the files must agree line for line.
    first.replaceInStrings(QStringLiteral("FileVersion=5"), QStringLiteral("FileVersion=6"));
    EXPECT_EQ(second, first);
    EXPECT_FALSE(set->IsTreeChanged());
}

// 0x98 has no character in Windows-1251: rewritten from text it would
// come back as another byte.
class TreeSavingBytesTest : public EditingParamsFixture {
public:
    void SetUp() override
    {
        EditingParamsFixture::SetUp();
        QStringList lines = BaseTree;
        // Drops "Key=kept", so that the encoded text ends with the [OTHER] header and the raw
        // bytes become that section's content.
        lines.removeLast();
        QFile f(path());
        ASSERT_TRUE(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
        // The raw block is appended after the conversion; passed through toCp1251 as text, its
        // 0x98 would not reach the file as that byte.
        f.write(toCp1251(lines.join(QStringLiteral("\r\n"))) + "\r\n" + other);
        f.close();
        ASSERT_TRUE(set->LoadTree(false, nullptr));
    }
    const QByteArray other = "; note\r\nKey=\x98raw\r\n";
};

TEST_F(TreeSavingBytesTest, LinesNoParameterWritesKeepTheirBytes)
{
    ASSERT_TRUE(set->SaveTree());
    EXPECT_TRUE(readDescription().contains("[OTHER]\r\n" + other));
}

TEST_F(TreeSavingTest, RemovedAndMovedNodesAreChangesTheSaveWrites)
{
    // A new sibling first under the root moves "Five" to index 1.
    QTreeWidgetItem* added = set->AddParameter(set->GetParameter(5)->Node, NA_ADD_FIRST);
    ASSERT_NE(added, nullptr);
    EXPECT_TRUE(set->IsTreeChanged());
    ASSERT_TRUE(set->SaveTree());
    EXPECT_FALSE(set->IsTreeChanged());
    // Tag is the node's index among its siblings: "Five" had 0 and the node put before it makes it
    // 1. The default -1 tells a missing key from an index 0.
    EXPECT_EQ(onDisk().ReadInteger("PARAMETER_5", "Tag", -1), 1);

    ASSERT_TRUE(set->DeleteParameter(set->GetParameter(9)->Node));
    EXPECT_TRUE(set->IsTreeChanged());
    ASSERT_TRUE(set->SaveTree());
    EXPECT_FALSE(onDisk().SectionExists("PARAMETER_9"));
    EXPECT_FALSE(set->IsTreeChanged());
}

struct RenumberCase {
    const char* what;
    uint32_t nextId;
    int answer; // -1: no question expected
    // True where the save is expected to turn the IDs 0, 5 and 9 into 0, 1 and 2.
    bool renumbered;
};

// Up to 2000000000 the IDs stay and nothing is asked; one more brings a question whose answer
// decides; at 4294967197, 99 short of 2^32, the save renumbers unasked.
TEST_F(TreeSavingTest, RenumberingByTheNextNewId)
{
    const RenumberCase cases[] = {
        {"exactly 2000000000", 2000000000u, -1, false},
        {"above, cancelled", 2000000001u, IDCANCEL, false},
        {"above, OK", 2000000001u, IDOK, true},
        {"near the end", 4294967197u, -1, true},
    };
    for (const RenumberCase& c : cases) {
        SCOPED_TRACE(c.what);
        // The case before may have left renumbered IDs on disk and in the set, so each one starts
        // from BaseTree again.
        writeDescription(BaseTree);
        ASSERT_TRUE(set->UseDescriptionFile(path()));
        ASSERT_TRUE(set->LoadTree(false, nullptr));
        responder.boxes.clear();
        set->SetNextNewId(c.nextId);
        // The answer must be queued before SaveTree, which puts the question from inside the call.
        if (c.answer >= 0)
            responder.Push(c.answer);
        ASSERT_TRUE(set->SaveTree());
        if (c.answer >= 0) {
            ASSERT_EQ(responder.boxes.size(), 1);
            EXPECT_EQ(responder.boxes[0].text, Texts.Text(325));
        } else {
            EXPECT_TRUE(responder.boxes.isEmpty());
        }
        const QStringList expected = c.renumbered ? Lines({"PARAMETER_0", "PARAMETER_1", "PARAMETER_2"})
                                                  : Lines({"PARAMETER_0", "PARAMETER_5", "PARAMETER_9"});
        EXPECT_EQ(parameterSections(), expected);
        if (c.renumbered) {
            // The parent's new ID must reach the child too: "Nine" was in group 5, which became 1.
            // The default -9 cannot pass for a group, as -1 could.
            EXPECT_EQ(onDisk().ReadInteger("PARAMETER_2", "GroupID", -9), 1);
            EXPECT_EQ(set->GetParameter(2)->GetName(), QStringLiteral("Nine"));
            EXPECT_EQ(set->NextNewId(), 3u); // reloaded
        }
    }
}

TEST_F(TreeSavingTest, TheNavigatorsTreeReplacesTheLocalOneWhole)
{
    QStringList device = BaseTree;
    device.replaceInStrings(QStringLiteral("Name=Nine"), QStringLiteral("Name=Nine on device"));
    // The device's tree lacks 5's child 9's sibling 7 that the local file has.
    QStringList local = BaseTree;
    local << "[PARAMETER_7]" << "GroupID=0" << "Name=Seven";
    writeDescription(local);
    // The flag makes this the device's copy; the line before wrote the local file, so the two now
    // differ.
    writeDescription(device, true);
    set->SetDeviceCopyWritten(true);
    ASSERT_TRUE(set->LoadTree(true, nullptr));
    ASSERT_TRUE(set->LoadedFromDevice());
    EXPECT_TRUE(set->IsTreeChanged());
    // Unlike the local file, the tree as fetched holds no edit.
    EXPECT_FALSE(set->IsTreeEdited());

    // Answering No must leave the file and the loaded-from-device state alone, so that the next
    // save can ask again.
    responder.Push(IDNO);
    EXPECT_FALSE(set->SaveTree());
    EXPECT_EQ(responder.boxes.back().text, Texts.Text(327));
    EXPECT_TRUE(onDisk().SectionExists("PARAMETER_7"));
    EXPECT_TRUE(set->LoadedFromDevice());

    responder.Push(IDYES);
    ASSERT_TRUE(set->SaveTree());
    EXPECT_FALSE(set->LoadedFromDevice());
    MemIniFile ini = onDisk();
    EXPECT_EQ(ini.ReadString("PARAMETER_9", "Name", ""), QStringLiteral("Nine on device"));
    EXPECT_FALSE(ini.SectionExists("PARAMETER_7")); // would come back at the next load
    EXPECT_EQ(ini.ReadString("OTHER", "Key", ""), QStringLiteral("kept"));
    EXPECT_FALSE(set->IsTreeChanged());
    EXPECT_FALSE(set->IsTreeEdited());
}

// Every kind of edit counts, from the load or the last save on; a load, a
// save or an undone edit leaves nothing edited.
TEST_F(TreeSavingTest, EveryEditCountsAsEdited)
{
    struct Row {
        const char* name;
        std::function<void(CNavigatorParameters&)> edit;
    };
    const Row rows[] = {
        {"a name", [](CNavigatorParameters& s) { s.GetParameter(9)->SetName(QStringLiteral("Renamed")); }},
        {"a key", [](CNavigatorParameters& s) { s.GetParameter(9)->Size = 3; }},
        {"a node moved to another group",
         [](CNavigatorParameters& s) {
             QTreeWidgetItem* nine = s.GetParameter(9)->Node;
             QTreeWidgetItem* root = s.GetParameter(0)->Node;
             // The node is moved by Qt calls alone, with no call on the set, so the edit has to be
             // found from where the node hangs.
             nine->parent()->removeChild(nine);
             root->addChild(nine);
         }},
        {"a node moved among its siblings",
         [](CNavigatorParameters& s) {
             QTreeWidgetItem* root = s.GetParameter(0)->Node;
             // "Five" is the root's one child and has no order to change, so a second is added.
             // The save then makes the tree unedited, leaving the move as the edit under test.
             s.AddParameter(root, NA_ADD_CHILD);
             ASSERT_TRUE(s.SaveTree());
             ASSERT_FALSE(s.IsTreeEdited());
             QTreeWidgetItem* five = s.GetParameter(5)->Node;
             root->removeChild(five);
             root->addChild(five);
         }},
        {"a parameter added", [](CNavigatorParameters& s) { s.AddParameter(s.GetParameter(5)->Node, NA_ADD_CHILD); }},
        {"a parameter deleted", [](CNavigatorParameters& s) { s.DeleteParameter(s.GetParameter(9)->Node); }},
        {"a code", [](CNavigatorParameters& s) { s.SetParamCode(0, QStringLiteral("z")); }},
        {"the description name", [](CNavigatorParameters& s) { s.DescriptionName = QStringLiteral("Other"); }},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        writeDescription(BaseTree);
        ASSERT_TRUE(set->UseDescriptionFile(path()));
        ASSERT_TRUE(set->LoadTree(false, nullptr));
        // The file lacks keys a save writes: it differs, yet nothing was edited.
        EXPECT_FALSE(set->IsTreeEdited());
        row.edit(*set);
        EXPECT_TRUE(set->IsTreeEdited());
        EXPECT_TRUE(set->IsTreeChanged());
        ASSERT_TRUE(set->SaveTree());
        EXPECT_FALSE(set->IsTreeEdited());
    }
    // Renamed and named back: nothing to lose.
    ASSERT_TRUE(set->LoadTree(false, nullptr));
    set->GetParameter(9)->SetName(QStringLiteral("Renamed"));
    // The loaded name is back, so a set that merely raised a flag in SetName would fail here.
    set->GetParameter(9)->SetName(QStringLiteral("Nine"));
    EXPECT_FALSE(set->IsTreeEdited());
}

TEST_F(TreeSavingTest, AFailedSaveChangesNothing)
{
    set->GetParameter(5)->SetName(QStringLiteral("Renamed"));
    // So near 2^32 the save would also renumber; the failure must therefore undo the new IDs as
    // well as the version.
    set->SetNextNewId(4294967200u);
    const QByteArray before = readDescription();
    QString error;
    EXPECT_FALSE(withFileSizeLimit([&] { return set->SaveTree(&error); }));
    EXPECT_TRUE(error.startsWith(Texts.Format(18, path()))) << error.toStdString();
    EXPECT_EQ(readDescription(), before);
    EXPECT_EQ(set->FileVersion, 4);
    EXPECT_NE(set->GetParameter(9), nullptr); // not renumbered
    EXPECT_EQ(set->NextNewId(), 4294967200u);
    EXPECT_TRUE(set->IsTreeChanged());
    // The version is held twice, in FileVersion and in the in-memory description, and neither may
    // keep the count of a save that failed.
    EXPECT_EQ(set->DescriptionFile()->ReadInteger("MAIN", "FileVersion", 0), 4);
    // A later save goes through.
    ASSERT_TRUE(set->SaveTree());
    // The retry renumbers after all, so "Five" is found in section 1 under its edited name.
    EXPECT_EQ(onDisk().ReadString("PARAMETER_1", "Name", ""), QStringLiteral("Renamed"));
}

TEST_F(ParamsFixture, OutsideTreeEditingNothingChangesAndSavingIsRefused)
{
    writeDescription(BaseTree);
    ASSERT_TRUE(set->LoadTree(false, nullptr));
    EXPECT_FALSE(set->IsTreeChanged());
    EXPECT_FALSE(set->SaveTree());
}

class TreeSavingDataTest : public ParamsFixture {
public:
    // Overrides the base fixture's hook; apart from this the set is used as in the test above, yet
    // here the refused save also shows a box.
    bool wantData() const override { return true; }
};

TEST_F(TreeSavingDataTest, SavingOutsideTreeEditingIsAnInternalError)
{
    writeDescription(BaseTree);
    ASSERT_TRUE(set->LoadTree(false, nullptr));
    set->GetParameter(5)->SetName(QStringLiteral("Renamed"));
    EXPECT_FALSE(set->IsTreeChanged());
    EXPECT_FALSE(set->SaveTree());
    ASSERT_EQ(responder.boxes.size(), 1);
    EXPECT_TRUE(responder.boxes[0].text.contains(Texts.Text(324)));
}

} // namespace
