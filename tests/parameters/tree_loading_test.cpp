/*
 * Checks how a parameter set turns a description file into a list of parameters and a tree of
 * nodes below root. A test composes lines with Main, RootSection and Param, writes them with
 * writeDescription, queues answers on responder where a question is expected, then calls load and
 * compares the set, the nodes, the boxes and the history in log. Plain loading refuses faulty
 * input with an error box, while tree editing asks whether to go on. A local file that has loaded
 * is kept in memory, so a test that rewrites it usually calls UseDescriptionFile before the next
 * load. Faults that are hard or impossible to write into a file come through the TestFaults hooks.
 */
#include "ParamsTestSupport.h"

#include "library/Textsu.h"

#include <QDir>

using namespace kestrin;

namespace {

// A null codes leaves the ParamCodes line out, while an empty but non-null string still writes
// "ParamCodes=". Version 2 loads without question 316, so tests built on these lines meet just the
// boxes they provoke themselves.
QStringList Main(const QString& codes = QString())
{
    QStringList l{QStringLiteral("[MAIN]"), QStringLiteral("PARAM_DESCRIPTION_VERSION=2"),
                  QStringLiteral("DescriptionName=Q80 test"), QStringLiteral("FileVersion=7")};
    if (!codes.isNull())
        l << QStringLiteral("ParamCodes=") + codes;
    return l;
}

// The lines in more follow GroupID and so belong to the same section: Param(5, 0, {"Tag=1"}) gives
// [PARAMETER_5], Name=P5, GroupID=0, Tag=1. Group 0 places the parameter directly below the root.
// Nothing is checked here, which lets tests write duplicates and impossible groups.
QStringList Param(uint32_t id, int group, const QStringList& more = {})
{
    return QStringList{QStringLiteral("[PARAMETER_%1]").arg(id), QStringLiteral("Name=P%1").arg(id),
                       QStringLiteral("GroupID=%1").arg(group)}
        + more;
}

// Group -1 marks the root as having no group. A section 0 that names another group is refused with
// 312.
QStringList RootSection() { return {QStringLiteral("[PARAMETER_0]"), QStringLiteral("Name=Root"), QStringLiteral("GroupID=-1")}; }

class TreeLoadTest : public ParamsFixture {
public:
    bool load(bool fromDevice = false)
    {
        responderBoxesBefore = responder.boxes.size();
        return set->LoadTree(fromDevice, receiver);
    }
    QString lastBox() const { return responder.boxes.isEmpty() ? QString() : responder.boxes.last().text; }
    // A cleared set has lost even its root parameter, unlike a set loaded from a missing file,
    // which has Count 1. The root node itself stays in the widget, so its children are counted
    // instead.
    bool isEmptySet() const { return set->Count() == 0 && root->childCount() == 0; }

    // While this is null, errors reach responder as boxes. Pointed at a string, it collects their
    // texts there and no box appears.
    QString* receiver = nullptr;
    qsizetype responderBoxesBefore = 0;
};

class DataTreeLoadTest : public TreeLoadTest {
public:
    bool wantData() const override { return true; }
};

class EditingTreeLoadTest : public TreeLoadTest {
public:
    QStringList arguments() const override { return {QStringLiteral("/EditParamsTree")}; }
};

// A missing file is no failure: load succeeds with a built-in root that takes its description name
// from data. Compare UnreadableFileAndUnboundSet, where something of that name exists but cannot
// be read.
TEST_F(DataTreeLoadTest, MissingFileGivesTheRootOnly)
{
    ASSERT_TRUE(load());
    ASSERT_EQ(set->Count(), 1);
    const NAVIGATOR_PARAMETER* r = set->At(0);
    EXPECT_EQ(r->ID, 0u);
    EXPECT_EQ(r->GroupID, -1);
    EXPECT_EQ(r->Name, QStringLiteral("Navigator"));
    EXPECT_EQ(r->Node, root);
    EXPECT_EQ(NodeParameter(root), r);
    EXPECT_EQ(set->DescriptionName, data->GetDeviceTypeText());
    EXPECT_EQ(set->FileVersion, 0);
    // Without a ParamCodes line the list holds one empty code rather than none.
    EXPECT_EQ(set->ParamCodes(), QStringList{QString()});
    EXPECT_EQ(set->NextNewId(), 1u);
    EXPECT_EQ(treeLoaded, 1);
    // A refused tree is logged with code 1 as well, so the empty text is what tells success from
    // failure here.
    ASSERT_EQ(log.lines.size(), 1u);
    EXPECT_EQ(log.lines[0].code, 1);
    EXPECT_TRUE(log.lines[0].text.isEmpty());
    EXPECT_TRUE(responder.boxes.isEmpty());
    EXPECT_TRUE(set->IsHandlerAttached());
    EXPECT_TRUE(set->AutoLoadTree());
}

TEST_F(TreeLoadTest, HierarchyOrderListNodesAndCaptions)
{
    // The sections stand in the order 5, 3, 9, 7, 8, which is neither ID nor Tag order, so the
    // checks below can tell sorting from mere file order. ParamIdx=1 is the last valid index for
    // the two codes A and B, as counting starts at 0.
    writeDescription(Main(QStringLiteral("A\tB")) + RootSection()
                     + Param(5, 0, {QStringLiteral("Tag=1"), QStringLiteral("Type=2"), QStringLiteral("Style=1"),
                                    QStringLiteral("Size=2"), QStringLiteral("MaxU=100"), QStringLiteral("SecondText=km/h")})
                     + Param(3, 0, {QStringLiteral("Tag=0")})
                     + Param(9, 3, {QStringLiteral("Type=1"), QStringLiteral("Style=11"), QStringLiteral("Size=1"),
                                    QStringLiteral("ValueList=1= One \t2=\t3=Three")})
                     + Param(7, 0, {QStringLiteral("Tag=2"), QStringLiteral("Style=9")})
                     + Param(8, 0, {QStringLiteral("Place=0"), QStringLiteral("ParamIdx=1"), QStringLiteral("Tag=3")}));
    ASSERT_TRUE(load());
    EXPECT_EQ(set->DescriptionName, QStringLiteral("Q80 test"));
    EXPECT_EQ(set->FileVersion, 7);
    EXPECT_EQ(set->ParamCodes(), (QStringList{"A", "B"}));
    EXPECT_EQ(set->NextNewId(), 10u);
    EXPECT_EQ(root->text(0), QStringLiteral("Root"));
    // Nothing loaded yet: no value shown, rather than a 0 never read.
    EXPECT_EQ(childTexts(root), (QStringList{"P3", "P5", "P7", "P8"}));
    QTreeWidgetItem* group = root->child(0);
    ASSERT_EQ(group->childCount(), 1);
    QTreeWidgetItem* radios = group->child(0);
    // The ValueList is split at tabs into "1= One ", "2=" and "3=Three". The first text loses its
    // surrounding blanks, and the entry without a text gets no node, which leaves two children.
    EXPECT_EQ(childTexts(radios), (QStringList{"One", "Three"}));
    EXPECT_EQ(NodeImage(radios->child(0)), IMG_RADIO_OFF);
    EXPECT_EQ(NodeImage(root->child(1)), IMG_EDITOR);
    EXPECT_EQ(NodeSelectedImage(root->child(1)), IMG_EDITOR_SELECTED);
    EXPECT_EQ(NodeImage(root->child(2)), IMG_CHECK_OFF);
    // The list is in ID order, the group index covers every parameter.
    for (int i = 1; i < set->Count(); ++i)
        EXPECT_LT(set->At(i - 1)->ID, set->At(i)->ID);
    EXPECT_EQ(set->GroupIndex().count, set->Count());
}

TEST_F(EditingTreeLoadTest, ListEntriesAreNoNodesInTreeEditing)
{
    writeDescription(Main() + RootSection()
                     + Param(9, 0, {QStringLiteral("Type=1"), QStringLiteral("Style=12"), QStringLiteral("ValueList=0=Bit0")}));
    ASSERT_TRUE(load());
    // Outside tree editing the ValueList entry would become a child node. Here the children of a
    // node are parameters alone, so P9 stays a leaf.
    EXPECT_EQ(root->child(0)->childCount(), 0);
    // Captions stay the names: values are not shown while editing the tree.
    EXPECT_EQ(root->child(0)->text(0), QStringLiteral("P9"));
}

TEST_F(TreeLoadTest, VersionAboveTwoAsksFirst)
{
    QStringList lines = RootSection();
    // The version is prepended before the section header, so [MAIN] ends up at index 0 and the
    // version at index 1. The later assignment to lines[1] relies on that.
    lines.prepend(QStringLiteral("PARAM_DESCRIPTION_VERSION=3"));
    lines.prepend(QStringLiteral("[MAIN]"));
    writeDescription(lines);
    responder.Push(IDYES);
    ASSERT_TRUE(load());
    ASSERT_EQ(responder.boxes.size(), 1);
    EXPECT_EQ(responder.boxes[0].text, Texts.Text(316));
    EXPECT_EQ(responder.boxes[0].caption, Texts.Text(3));
    EXPECT_EQ(responder.boxes[0].flags, unsigned(MB_YESNO | MB_ICONWARNING | MB_DEFBUTTON2));

    // The file was accepted with Yes a moment ago, yet the question comes again: an earlier answer
    // is not remembered. No also clears the tree that the first load had built.
    responder.Push(IDNO);
    EXPECT_FALSE(load());
    EXPECT_TRUE(isEmptySet());
    EXPECT_EQ(responder.boxes.size(), 2); // 305 goes to the history only
    EXPECT_EQ(log.lines.back().text, Texts.Text(305));

    // A negative version counts as above.
    lines[1] = QStringLiteral("PARAM_DESCRIPTION_VERSION=-1");
    writeDescription(lines);
    // Makes the set read the rewritten file. Otherwise the copy in memory, still with version 3,
    // would raise the same question and the negative version would go untested.
    set->UseDescriptionFile(path());
    responder.Push(IDNO);
    EXPECT_FALSE(load());
    EXPECT_EQ(responder.boxes.size(), 3);
}

TEST_F(TreeLoadTest, ALoadWithinQuestion316GivesWayToIt)
{
    // The navigator's tree arrives while a local one of a newer structure
    // asks, and the cable goes while the navigator's own one asks.
    struct Row {
        const char* name;
        bool outerFromDevice;
    };
    for (const Row row : {Row{"fetch ends", false}, Row{"cable pulled", true}}) {
        SCOPED_TRACE(row.name);
        // The two trees share no parameter but the root: the newer one has 1, the current one has
        // 4 and 5. Finding 4 and missing 1 therefore proves which load filled the set.
        const QStringList newer = QStringList{QStringLiteral("[MAIN]"), QStringLiteral("PARAM_DESCRIPTION_VERSION=3")}
            + RootSection() + Param(1, 0);
        const QStringList current = Main() + RootSection() + Param(4, 0) + Param(5, 0);
        writeDescription(row.outerFromDevice ? current : newer);
        writeDescription(row.outerFromDevice ? newer : current, true);
        // A load from the device is refused unless its copy has been marked as written, as
        // DeviceCopyNotWrittenLeavesTheSet shows.
        set->SetDeviceCopyWritten(true);
        // Set before the nested load starts, so the handler does not start another one, and
        // checked afterwards to prove that the question did appear.
        bool inner = false;
        responder.onBox = [&](const CScriptedResponder::Box& box) {
            if (box.text != Texts.Text(316) || inner)
                return;
            inner = true;
            EXPECT_TRUE(set->LoadTree(!row.outerFromDevice, nullptr));
        };
        // The outer question is answered with Yes, and load still returns false: the answer
        // concerns a tree that the nested load has meanwhile replaced. Going on would mix the two
        // trees or overwrite the newer one.
        responder.Push(IDYES);
        EXPECT_FALSE(load(row.outerFromDevice));
        responder.onBox = {};
        ASSERT_TRUE(inner);
        // The set holds the inner load's tree, whole.
        EXPECT_EQ(set->LoadedFromDevice(), !row.outerFromDevice);
        EXPECT_EQ(set->Count(), 3);
        EXPECT_NE(set->GetParameter(4), nullptr);
        EXPECT_EQ(set->GetParameter(1), nullptr);
        EXPECT_EQ(root->childCount(), 2);
    }
}

TEST_F(TreeLoadTest, ALoadWithinAnErrorBoxLeavesItsTreeStanding)
{
    // The box that tells why a tree was refused runs the event loop too:
    // the other tree, loaded meanwhile, is not cleared after it.
    struct Row {
        const char* name;
        bool outerFromDevice;
    };
    for (const Row row : {Row{"local refused", false}, Row{"navigator's refused", true}}) {
        SCOPED_TRACE(row.name);
        // The broken section name leads to error 306, whose box gives the other load its chance to
        // run. The sound tree holds the root, 4 and 5, hence the Count of 3 below.
        const QStringList broken = Main() + RootSection() + QStringList{"[PARAMETER_abc]", "Name=x"};
        const QStringList sound = Main() + RootSection() + Param(4, 0) + Param(5, 0);
        writeDescription(row.outerFromDevice ? sound : broken);
        writeDescription(row.outerFromDevice ? broken : sound, true);
        set->SetDeviceCopyWritten(true);
        bool inner = false;
        responder.onBox = [&](const CScriptedResponder::Box& box) {
            if (box.text != Texts.Text(306) || inner)
                return;
            inner = true;
            EXPECT_TRUE(set->LoadTree(!row.outerFromDevice, nullptr));
        };
        // The refused load has to report failure without its usual clearing, since the set now
        // belongs to the nested load.
        EXPECT_FALSE(load(row.outerFromDevice));
        responder.onBox = {};
        ASSERT_TRUE(inner);
        EXPECT_EQ(set->LoadedFromDevice(), !row.outerFromDevice);
        EXPECT_EQ(set->Count(), 3);
        EXPECT_NE(set->GetParameter(5), nullptr);
        EXPECT_EQ(root->childCount(), 2);
    }
}

TEST_F(TreeLoadTest, SectionNamesCodesAndRoots)
{
    // The tab at the end of the codes adds no third, empty code. Section 1 occurs twice with
    // groups 0 and 5, and the first one counts.
    writeDescription(Main(QStringLiteral("a\tb\t")) + Param(1, 0) + Param(1, 5) + Param(2, 0)
                     + QStringList{QStringLiteral("[parameter_3]"), QStringLiteral("Name=lower")}
                     + QStringList{QStringLiteral("[PARAMETER_02]"), QStringLiteral("Name=again")});
    ASSERT_TRUE(load());
    EXPECT_EQ(set->ParamCodes(), (QStringList{"a", "b"}));
    ASSERT_EQ(set->Count(), 3); // root appended, 1 once, lower case ignored, 02 is 2
    EXPECT_EQ(set->At(0)->ID, 0u);
    EXPECT_EQ(set->At(0)->GroupID, -1);
    EXPECT_EQ(set->At(0)->Name, QStringLiteral("Navigator"));
    EXPECT_EQ(set->GetParameter(1)->GroupID, 0);
    EXPECT_EQ(set->GetParameter(2)->Name, QStringLiteral("P2"));

    // Blanks around a code are trimmed, but an empty code between two tabs is kept. Dropping it
    // would move y from index 2 to index 1 and so change what ParamIdx refers to.
    writeDescription(Main(QStringLiteral(" x\t\ty ")) + RootSection());
    set->UseDescriptionFile(path());
    ASSERT_TRUE(load());
    EXPECT_EQ(set->ParamCodes(), (QStringList{"x", "", "y"}));
}

TEST_F(TreeLoadTest, ValidationFailuresOutsideTreeEditing)
{
    struct Case {
        const char* what;
        QStringList lines;
        short text;
    };
    // Besides simple range errors, the groups are checked as a structure. In "cycle", 1 lies in 2
    // and 2 in 1, so neither reaches the root; in "root with a group", 0 lies in 1 and 1 in 0. The
    // code index is tested against the number of codes: with "a\tb" the valid ones are 0 and 1, so
    // 2 is refused.
    const Case cases[] = {
        {"bad ID", Main() + RootSection() + QStringList{"[PARAMETER_abc]", "Name=x"}, 306},
        {"ID -1", Main() + RootSection() + QStringList{"[PARAMETER_-1]", "Name=x"}, 306},
        {"ID beyond 32 bits", Main() + RootSection() + QStringList{"[PARAMETER_4294967295]", "Name=x"}, 306},
        {"type 7", Main() + RootSection() + Param(1, 0, {"Type=7"}), 308},
        {"style 15", Main() + RootSection() + Param(1, 0, {"Style=15"}), 308},
        // No place holds more than 65535 bytes; a text would take its Size at every read.
        {"text of 16 MB", Main() + RootSection() + Param(1, 0, {"Type=5", "Style=1", "Size=16000000"}), 308},
        {"bytes of 65536", Main() + RootSection() + Param(1, 0, {"Type=6", "Style=1", "Size=65536"}), 308},
        {"negative size", Main() + RootSection() + Param(1, 0, {"Type=6", "Style=1", "Size=-1"}), 308},
        {"code index", Main("a\tb") + RootSection() + Param(1, 0, {"Place=0", "ParamIdx=2"}), 309},
        {"negative code index", Main("a") + RootSection() + Param(1, 0, {"Place=0", "ParamIdx=-5"}), 309},
        {"self group", Main() + RootSection() + Param(1, 1), 312},
        {"missing group", Main() + RootSection() + Param(1, 44), 312},
        {"cycle", Main() + RootSection() + Param(1, 2) + Param(2, 1), 312},
        {"root with a group", Main() + Param(0, 1) + Param(1, 0), 312},
    };
    for (const Case& c : cases) {
        writeDescription(c.lines);
        ASSERT_TRUE(set->UseDescriptionFile(path()));
        const auto boxes = responder.boxes.size();
        // Emptied for each case so that the size check below proves exactly one history line per
        // refused load.
        log.lines.clear();
        EXPECT_FALSE(load()) << c.what;
        ASSERT_EQ(responder.boxes.size(), boxes + 1) << c.what;
        EXPECT_EQ(responder.boxes.last().text, Texts.Text(c.text)) << c.what;
        EXPECT_EQ(responder.boxes.last().caption, Texts.Text(6)) << c.what;
        EXPECT_EQ(responder.boxes.last().flags, unsigned(MB_ICONERROR)) << c.what;
        EXPECT_TRUE(isEmptySet()) << c.what; // cleared
        ASSERT_EQ(log.lines.size(), 1u) << c.what;
        EXPECT_EQ(log.lines[0].code, 1);
        EXPECT_EQ(log.lines[0].text, Texts.Text(c.text));
        // No case signals a loaded tree, so the counter stays 0 through the whole loop.
        EXPECT_EQ(treeLoaded, 0);
    }
    // An unchecked index is never out of range.
    writeDescription(Main("a") + RootSection() + Param(1, 0, {"Place=0", "ParamIdx=-1"}) + Param(2, 0, {"ParamIdx=9"}) +
                     Param(3, 0, {"Type=5", "Style=1", "Size=65535"}));
    ASSERT_TRUE(set->UseDescriptionFile(path()));
    EXPECT_TRUE(load());
    EXPECT_EQ(set->GetParameter(3)->Size, 65535u);
}

TEST_F(TreeLoadTest, ErrorTextReceiverTakesTheTexts)
{
    writeDescription(Main() + RootSection() + Param(1, 0, {"Type=9"}));
    QString text = QStringLiteral("earlier");
    receiver = &text;
    EXPECT_FALSE(load());
    // The new text is added on a line of its own after what the receiver already held, so several
    // messages can gather in one string.
    EXPECT_EQ(text, QStringLiteral("earlier\n") + Texts.Text(308));
    EXPECT_TRUE(responder.boxes.isEmpty());
}

TEST_F(EditingTreeLoadTest, QuestionsInTreeEditing)
{
    struct Case {
        const char* what;
        QStringList lines;
        short question;
        short failure;
    };
    // These faults also occur in the table for plain loading, with the same failure texts. What
    // differs is the question put first and that a No leaves the failure text to the history,
    // without a second box.
    const Case cases[] = {
        {"type 7", Main() + RootSection() + Param(1, 0, {"Type=7"}), 318, 308},
        {"code index", Main("a\tb") + RootSection() + Param(1, 0, {"Place=0", "ParamIdx=2"}), 319, 309},
        {"self group", Main() + RootSection() + Param(1, 1), 320, 312},
        {"bad ID", Main() + RootSection() + QStringList{"[PARAMETER_x1]", "Name=x"}, 317, 306},
    };
    for (const Case& c : cases) {
        writeDescription(c.lines);
        ASSERT_TRUE(set->UseDescriptionFile(path()));
        responder.Push(IDNO);
        const auto boxes = responder.boxes.size();
        EXPECT_FALSE(load()) << c.what;
        ASSERT_EQ(responder.boxes.size(), boxes + 1) << c.what; // the question; the failure goes to history only
        EXPECT_EQ(responder.boxes.last().text, Texts.Text(c.question)) << c.what;
        EXPECT_EQ(responder.boxes.last().flags, unsigned(MB_YESNO | MB_ICONERROR)) << c.what;
        EXPECT_EQ(log.lines.back().text, Texts.Text(c.failure)) << c.what;
        EXPECT_TRUE(isEmptySet()) << c.what;
    }
    // Yes loads anyway.
    writeDescription(Main() + RootSection() + Param(1, 0, {"Type=7"}) + Param(2, 2) + Param(3, 77));
    ASSERT_TRUE(set->UseDescriptionFile(path()));
    responder.Push(IDYES);
    responder.Push(IDYES);
    ASSERT_TRUE(load());
    EXPECT_EQ(set->GetParameter(1)->Name, QStringLiteral("P1"));
    EXPECT_EQ(set->GetParameter(1)->Type, 7);
    EXPECT_EQ(set->GetParameter(2)->GroupID, 0); // corrected in memory
    EXPECT_EQ(set->GetParameter(3)->GroupID, 0);
    EXPECT_EQ(root->childCount(), 3);
    EXPECT_TRUE(readDescription().contains("GroupID=77")); // the file is not touched
}

TEST_F(EditingTreeLoadTest, BadSectionErasedFromTheFileOnYes)
{
    // The bad section stands between sound ones, so the test also shows that erasing it leaves the
    // following section intact. Unlike a corrected group, this change is written to the file.
    writeDescription(Main() + RootSection() + QStringList{"[PARAMETER_abc]", "Name=x"} + Param(1, 0));
    responder.Push(IDYES);
    ASSERT_TRUE(load());
    EXPECT_FALSE(readDescription().contains("PARAMETER_abc"));
    EXPECT_TRUE(readDescription().contains("[PARAMETER_1]"));
    EXPECT_EQ(set->Count(), 2);
}

TEST_F(EditingTreeLoadTest, NextNewIdWarnings)
{
    // The warning does not stop the load, and the next ID is still handed out as 2000000001 + 1.
    writeDescription(Main() + RootSection() + Param(2000000001u, 0));
    ASSERT_TRUE(load());
    ASSERT_EQ(responder.boxes.size(), 1);
    EXPECT_EQ(responder.boxes[0].text, Texts.Text(311));
    EXPECT_EQ(set->NextNewId(), 2000000002u);

    // The largest ID 4294967294 (no file reaches it: its section would be
    // named by -2, which reads another section).
    writeDescription(Main() + RootSection() + Param(1, 0));
    ASSERT_TRUE(set->UseDescriptionFile(path()));
    // Changes the ID after the section has been read, which gets round the limit on section names.
    // With 4294967294 taken no further ID can be given, and NextNewId reports that as
    // NO_PARAMETER_ID.
    CNavigatorParameters::TestFaults().sectionLoaded = [](NAVIGATOR_PARAMETER& p) {
        if (p.ID == 1)
            p.ID = 4294967294u;
    };
    ASSERT_TRUE(load());
    EXPECT_EQ(responder.boxes.last().text, Texts.Text(310));
    EXPECT_EQ(set->NextNewId(), NO_PARAMETER_ID);
}

TEST_F(TreeLoadTest, NextNewIdNotCheckedOutsideTreeEditing)
{
    writeDescription(Main() + RootSection() + Param(2000000001u, 0));
    ASSERT_TRUE(load());
    EXPECT_TRUE(responder.boxes.isEmpty());
}

TEST_F(TreeLoadTest, LocalCopyIsReusedUntilAnotherFileLoads)
{
    writeDescription(Main() + RootSection() + Param(1, 0));
    ASSERT_TRUE(load());
    // The file now has two parameters besides the root, but the Count of 2 below, root and 1,
    // shows that the earlier copy was used.
    writeDescription(Main() + RootSection() + Param(1, 0) + Param(2, 0));
    ASSERT_TRUE(load());
    EXPECT_EQ(set->Count(), 2);
    // The navigator's copy is always read anew.
    set->SetDeviceCopyWritten(true);
    writeDescription(Main() + RootSection() + Param(4, 0), true);
    ASSERT_TRUE(load(true));
    EXPECT_TRUE(set->LoadedFromDevice());
    EXPECT_NE(set->GetParameter(4), nullptr);
    // The navigator's tree has displaced the local copy, so this load reads the file again and
    // finds the parameter 2 added before: root, 1 and 2.
    ASSERT_TRUE(load(false));
    EXPECT_EQ(set->Count(), 3);
}

TEST_F(TreeLoadTest, DeviceCopyNotWrittenLeavesTheSet)
{
    writeDescription(Main() + RootSection() + Param(1, 0));
    ASSERT_TRUE(load());
    // The refusal comes before the current set is touched. A tree that fails validation clears the
    // set, but here the local tree remains with its root and one child.
    EXPECT_FALSE(load(true));
    EXPECT_EQ(responder.boxes.last().text, Texts.Format(315, Texts.Text(321)));
    EXPECT_EQ(set->Count(), 2);
    EXPECT_EQ(root->childCount(), 1);
}

TEST_F(TreeLoadTest, UnreadableFileAndUnboundSet)
{
    // A directory bearing the file's name exists but cannot be read as a file, which separates
    // this error from the harmless missing file.
    ASSERT_TRUE(QDir(dir.path()).mkdir(QStringLiteral("Params_Tree.dscr")));
    EXPECT_FALSE(load());
    EXPECT_TRUE(responder.boxes.last().text.startsWith(Texts.Format(14, path())));

    // Without a tree widget there is nowhere to build nodes, so the load fails with 304 and no
    // handler is attached.
    set->AttachTree(nullptr, {});
    EXPECT_FALSE(set->LoadTree(false, nullptr));
    EXPECT_EQ(log.lines.back().text, Texts.Text(304));
    EXPECT_FALSE(set->IsHandlerAttached());
    set->AttachTree(root, {});
}

TEST_F(TreeLoadTest, SeamsForFailuresNoFileReaches)
{
    writeDescription(Main() + RootSection() + Param(1, 0));

    // A true result from a hook makes that step fail. A failed append is treated as fatal, and
    // fatal records the exit status so that the test can go on.
    CNavigatorParameters::TestFaults().append = [] { return true; };
    EXPECT_FALSE(load());
    EXPECT_EQ(fatal.statuses, std::vector<int>{EXIT_FAILURE});
    EXPECT_EQ(responder.boxes.last().text, Texts.Text(307));
    EXPECT_EQ(responder.boxes.last().caption, Texts.Text(7));
    EXPECT_TRUE(isEmptySet());
    CNavigatorParameters::TestFaults().append = {};

    int made = 0;
    // Fails on the second call rather than the first, so the load breaks off partway through
    // creating nodes and the set must still end up empty.
    CNavigatorParameters::TestFaults().createNode = [&made] { return ++made == 2; };
    EXPECT_FALSE(load());
    EXPECT_EQ(responder.boxes.last().text, Texts.Text(314));
    EXPECT_TRUE(isEmptySet());
    CNavigatorParameters::TestFaults().createNode = {};

    CNavigatorParameters::TestFaults().readFile = [] { return true; };
    EXPECT_FALSE(load());
    EXPECT_TRUE(responder.boxes.last().text.startsWith(Texts.Format(16, path())));
    CNavigatorParameters::TestFaults().readFile = {};

    ASSERT_TRUE(load());
    // The one status comes from the failed append. Failures to create a node or read the file are
    // reported without ending the program, and the clean load after them succeeds.
    EXPECT_EQ(fatal.statuses.size(), 1u);
}

TEST_F(EditingTreeLoadTest, UncorrectableStructureIsFatal)
{
    // An unnumbered parameter in a set whose next ID is used up.
    writeDescription(Main() + RootSection() + Param(1, 0) + Param(2, 0));
    // Parameter 1 loses its number and needs a new one, but 2 holds 4294967294 and leaves none
    // above it. Agreeing to the correction cannot help, so the load ends fatally with 313, both
    // logged and shown.
    CNavigatorParameters::TestFaults().sectionLoaded = [](NAVIGATOR_PARAMETER& p) {
        if (p.ID == 1)
            p.ID = NO_PARAMETER_ID;
        if (p.ID == 2)
            p.ID = 4294967294u;
    };
    responder.Push(IDYES); // correct the structure
    EXPECT_FALSE(load());
    EXPECT_EQ(fatal.statuses, std::vector<int>{EXIT_FAILURE});
    EXPECT_EQ(log.lines.back().text, Texts.Text(313));
    EXPECT_EQ(responder.boxes.last().text, Texts.Text(313));
    EXPECT_TRUE(isEmptySet());
}

TEST_F(EditingTreeLoadTest, UnnumberedParameterGetsANewId)
{
    writeDescription(Main() + RootSection() + Param(5, 0) + Param(6, 5));
    // With 6 unnumbered the largest ID left is 5, so the new number is 5 + 1 = 6 and the next one
    // 7. Its group 5 is unaffected by the renumbering.
    CNavigatorParameters::TestFaults().sectionLoaded = [](NAVIGATOR_PARAMETER& p) {
        if (p.ID == 6)
            p.ID = NO_PARAMETER_ID;
    };
    responder.Push(IDYES);
    ASSERT_TRUE(load());
    // The next ID is one above the largest number: 6 is free again.
    NAVIGATOR_PARAMETER* renumbered = set->GetParameter(6);
    ASSERT_NE(renumbered, nullptr);
    EXPECT_EQ(renumbered->GroupID, 5);
    EXPECT_EQ(set->NextNewId(), 7u);
}

// Siblings without a Tag each go in front of those made before them; the
// place is found without walking past every sibling: a flat group of
// 16,000 untagged members looks at no more siblings than a few per member.
TEST_F(TreeLoadTest, AnUntaggedFlatGroupLoadsLikeATaggedOne)
{
    constexpr int count = 16000;
    // Tagged members get Tag equal to their ID and so keep file order. Untagged ones have no Tag
    // line at all and end up reversed.
    auto flat = [](bool tagged) {
        QStringList lines = Main() + RootSection();
        for (int i = 1; i <= count; ++i)
            lines << Param(uint32_t(i), 0, tagged ? QStringList{QStringLiteral("Tag=%1").arg(i)} : QStringList{});
        return lines;
    };
    for (bool tagged : {true, false}) {
        SCOPED_TRACE(tagged ? "tagged" : "untagged");
        writeDescription(flat(tagged));
        // The file of the same name is read again, not its copy in memory.
        ASSERT_TRUE(set->UseDescriptionFile(path()));
        // The counter carries on across loads, so it is reset before each one to measure this load
        // alone.
        CNavigatorParameters::TestWork().siblingsSeen = 0;
        ASSERT_TRUE(load());
        // A walk past the siblings made before would look at 128 million.
        EXPECT_LE(CNavigatorParameters::TestWork().siblingsSeen, uint64_t(count) * 20);
        ASSERT_EQ(root->childCount(), count);
        // In the untagged tree the last member made stands first: child 0 is 16000, child 100 is
        // 16000 - 100 = 15900, and the last child is 16000 + 1 - 16000 = 1.
        const int first = tagged ? 1 : count;
        EXPECT_EQ(NodeParameter(root->child(0))->ID, uint32_t(first));
        EXPECT_EQ(NodeParameter(root->child(count - 1))->ID, uint32_t(count + 1 - first));
        EXPECT_EQ(NodeParameter(root->child(100))->ID, uint32_t(tagged ? 101 : count - 100));
    }
}

TEST_F(TreeLoadTest, DeepChainLoadsWithoutRecursion)
{
    QStringList lines = Main() + RootSection();
    // The DEPTH environment variable sets another chain length. If it is unset, zero or not a
    // number, the value is 0 and 30000 applies.
    const int depth = qEnvironmentVariableIntValue("DEPTH") ? qEnvironmentVariableIntValue("DEPTH") : 30000;
    for (int i = 1; i <= depth; ++i)
        lines << QStringLiteral("[PARAMETER_%1]").arg(i) << QStringLiteral("GroupID=%1").arg(i - 1);
    writeDescription(lines);
    ASSERT_TRUE(load());
    EXPECT_EQ(set->Count(), depth + 1);
    int levels = 0;
    // Follows the first child down in a loop, as a recursive walk in the test could itself exhaust
    // the stack at this depth.
    for (QTreeWidgetItem* n = root; n->childCount(); n = n->child(0))
        ++levels;
    EXPECT_EQ(levels, depth);
    // The full name joins the parameters with dots and leaves the root out: a chain of 3 would
    // have 2 dots. The sections have no Name, so the dots counted are separators alone.
    EXPECT_EQ(set->GetParameter(depth)->GetFullName().count(QLatin1Char('.')), depth - 1);
}

} // namespace
