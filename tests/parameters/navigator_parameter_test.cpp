/*
 * Checks how a single NAVIGATOR_PARAMETER is saved to, loaded from and compared with its own
 * section of a description file, and how a parameter and its tree node point at one another. The
 * tests hand a small description to the set through use(), build loose parameters with fresh() and
 * hang them under the root with place(), because saving takes the position from the tree. They
 * then look at the raw keys and values in the description held in memory. Nodes carry plain
 * pointers to parameters that live in the tests, so those tests set Node to null before their
 * parameters are destroyed.
 */
#include "ParamsTestSupport.h"

using namespace kestrin;

namespace {

// These keys are compared as an ordered list, so both a missing key and a changed order fail a
// test. A section whose Type is not accepted holds exactly these and no others.
const QStringList COMMON_KEYS = {"Name", "Name_RU", "Name_EN", "GroupID", "Tag", "Type", "Style",
                                 "Size", "StartPos", "ParamIdx", "ReadOnly", "Place", "SecondText"};

class SectionTest : public ParamsFixture {
public:
    void SetUp() override
    {
        ParamsFixture::SetUp();
        // The root needs a parameter of its own, since a node whose parent carries none can be
        // neither compared nor saved. The link is set in both directions: Node in the parameter
        // and the pointer in the node.
        rootParam = set->Template();
        rootParam.Node = root;
        SetNodeParameter(root, &rootParam);
    }
    void TearDown() override
    {
        // The root's pointer to rootParam is dropped first, so the base teardown does not find
        // this member through the tree.
        SetNodeParameter(root, nullptr);
        ParamsFixture::TearDown();
    }
    void use(const QStringList& lines)
    {
        writeDescription(lines);
        // A failed ASSERT in a helper leaves only the helper; the test that called it goes on.
        ASSERT_TRUE(set->UseDescriptionFile(path()));
    }
    NAVIGATOR_PARAMETER fresh(uint32_t id)
    {
        NAVIGATOR_PARAMETER p(set->Template());
        p.ID = id;
        return p;
    }
    // A node under the root for p, so that saving can place it.
    void place(NAVIGATOR_PARAMETER& p)
    {
        p.Node = new QTreeWidgetItem(root);
        SetNodeParameter(p.Node, &p);
        // Tag is the row among the root's children: the first parameter placed gets 0, the next 1.
        // A later move in the tree makes the stored Tag stale, which MovesShowAsChangesAndAreSaved
        // builds on.
        p.Tag = uint16_t(root->indexOfChild(p.Node));
        p.GroupID = 0;
    }
    QStringList keys(uint32_t id) const
    {
        return set->DescriptionFile()->ReadSection(NAVIGATOR_PARAMETER::SectionName(id));
    }
    QString value(uint32_t id, const char* key) const
    {
        return set->DescriptionFile()->ReadString(NAVIGATOR_PARAMETER::SectionName(id), QLatin1String(key), QString());
    }

    NAVIGATOR_PARAMETER rootParam;
};

TEST_F(SectionTest, KeysWrittenByTypeAndStyleInOrderAndReadBack)
{
    struct Case {
        uint8_t type;
        uint8_t style;
        QStringList extra;
    };
    // The limits come first in extra and follow the type: MaxS and MinS for ptInt, MaxU and MinU
    // for ptUInt and ptHex, MinD and MaxD for ptFloat, none for the others. The keys the style
    // adds come after them.
    const Case cases[] = {
        {ptInt, psEdit, {"MaxS", "MinS", "Format"}},
        {ptUInt, psSpinner, {"MaxU", "MinU", "HexPrefix", "Increment"}},
        {ptFloat, psDate, {"MinD", "MaxD", "EnableClearBtn", "ShowWeekNumbers", "Format"}},
        {ptFloat, psTime, {"MinD", "MaxD", "Format"}},
        {ptHex, psCombo, {"MaxU", "MinU", "FreeEditingText", "ValueList", "ValueList_RU", "ValueList_EN"}},
        {ptNoData, psCheck, {"ValueS", "DisableChildren", "RadioFunc"}},
        {ptUInt, psRadio, {"MaxU", "MinU", "ValueS", "DisableChildren", "RadioFunc"}},
        {ptStr, psTelNo, {}},
        {ptData, psCheckGroup, {"ValueList", "ValueList_RU", "ValueList_EN"}},
        {ptInt, psRadioGroup, {"MaxS", "MinS", "ValueList", "ValueList_RU", "ValueList_EN"}},
        {ptUInt, psSpinEdit, {"MaxU", "MinU", "Increment"}},
        {ptUInt, psTrackBar, {"MaxU", "MinU", "Increment"}},
        {ptUInt, psColor, {"MaxU", "MinU"}},
        {ptUInt, psIP, {"MaxU", "MinU"}},
        {ptNoData, psGroup, {}},
    };
    use({QStringLiteral("[MAIN]")});
    // The nodes keep the addresses of these parameters. A deque leaves its elements in place when
    // one is added at the end, where a growing vector would move them.
    std::deque<NAVIGATOR_PARAMETER> params;
    uint32_t id = 10;
    for (const Case& c : cases) {
        NAVIGATOR_PARAMETER& p = params.emplace_back(fresh(id));
        p.SetType(c.type);
        p.SetStyle(c.style);
        p.SetName(QStringLiteral("P%1").arg(id));
        p.SetNameRu(QStringLiteral("П%1").arg(id));
        // All the fields are filled whatever the type, so the keys found afterwards show what type
        // and style select and not which fields happened to hold a value.
        p.MaxS = -3;
        p.MaxU = 18446744073709551615ull;
        p.MinD = -1.25;
        p.MaxD = 1e10;
        p.Format = QStringLiteral("dd.mm.yyyy");
        p.ValueList = QStringLiteral("1=One\t2=Two");
        p.ValueS = 5;
        p.DisableChildren = 2;
        p.Increment = 7;
        place(p);
        ASSERT_TRUE(p.SaveToIni()) << id;
        EXPECT_EQ(keys(id), COMMON_KEYS + c.extra) << int(c.type) << "/" << int(c.style);
        EXPECT_FALSE(p.DifferFromIni()) << id;

        // A second parameter with the same ID and no node reads the section back, so
        // DiffersFromSection compares values alone, without a place in the tree.
        NAVIGATOR_PARAMETER back = fresh(id);
        ASSERT_TRUE(back.LoadFromIni());
        EXPECT_FALSE(back.DiffersFromSection()) << id;
        EXPECT_EQ(back.Type, c.type);
        EXPECT_EQ(back.Style, c.style);
        EXPECT_EQ(back.Name_RU, p.Name_RU);
        // MaxU comes back only for the rows with ptUInt or ptHex. A ptInt row stores its limit as
        // MaxS, so its MaxU stays 0 although the saved parameter had one.
        EXPECT_EQ(back.MaxU, EDITING_PARAMETER::TypeClass(c.type) == 1 && c.type != ptInt ? p.MaxU : 0u) << id;
        ++id;
    }
    // IDs count up from 10 in table order, so 10 is the ptInt row, 11 the spinner, 12 the date and
    // 15 the ptNoData check.
    EXPECT_EQ(value(10, "MaxS"), QStringLiteral("-3"));
    EXPECT_EQ(value(11, "MaxU"), QStringLiteral("18446744073709551615"));
    EXPECT_EQ(value(12, "MinD"), QStringLiteral("-1.25"));
    EXPECT_EQ(value(15, "ValueS"), QStringLiteral("5"));
    EXPECT_EQ(value(10, "ReadOnly"), QStringLiteral("0"));
    EXPECT_EQ(value(10, "ParamIdx"), QStringLiteral("-1"));
    for (NAVIGATOR_PARAMETER& p : params)
        p.Node = nullptr;
}

TEST_F(SectionTest, ReadingEdgeCases)
{
    // Sections 1 to 11 each hold one reading case and are loaded below by their number. Keys left
    // out of a section show the values a parameter falls back on.
    use({QStringLiteral("[PARAMETER_1]"), QStringLiteral("Name=Only"),
         QStringLiteral("[PARAMETER_2]"), QStringLiteral("Name=Seven"), QStringLiteral("Type=7"), QStringLiteral("Style=1"),
         QStringLiteral("[PARAMETER_3]"), QStringLiteral("Name=Bad style"), QStringLiteral("Style=15"),
         QStringLiteral("[PARAMETER_4]"), QStringLiteral("Tag=70000"), QStringLiteral("GroupID=0x10"), QStringLiteral("Size=$20"),
         QStringLiteral("[PARAMETER_5]"), QStringLiteral("Type=4"), QStringLiteral("MinD=1,5"), QStringLiteral("MaxD=oops"),
         QStringLiteral("[PARAMETER_6]"), QStringLiteral("Type=1"), QStringLiteral("MaxS=abc"), QStringLiteral("MinS=-9"),
         QStringLiteral("[PARAMETER_7]"), QStringLiteral("Type=2"), QStringLiteral("Style=5"),
         QStringLiteral("[PARAMETER_8]"), QStringLiteral("Style=5"), QStringLiteral("HexPrefix=ABCDEF"),
         QStringLiteral("[PARAMETER_9]"), QStringLiteral("Type=5"), QStringLiteral("Style=9"), QStringLiteral("ValueS=on"),
         QStringLiteral("DisableChildren=258"),
         QStringLiteral("[PARAMETER_10]"), QStringLiteral("Type=2"), QStringLiteral("MaxU=18446744073709551615"),
         QStringLiteral("MinU=-1"),
         QStringLiteral("[PARAMETER_11]"), QStringLiteral("Type=4"), QStringLiteral("MinD=1.0000001"), QStringLiteral("MaxD=2")});

    NAVIGATOR_PARAMETER only = fresh(1);
    ASSERT_TRUE(only.LoadFromIni());
    EXPECT_EQ(only.Name, QStringLiteral("Only"));
    EXPECT_EQ(only.GroupID, -1);
    EXPECT_EQ(only.Type, 0);
    EXPECT_EQ(only.Place, PLACE_RECORD);
    EXPECT_EQ(only.ParamIdx, -1);
    EXPECT_EQ(only.StartPos, 0);
    EXPECT_FALSE(only.ReadOnly);

    // Type 7 is not accepted, yet the name has been taken over by the time the load fails.
    NAVIGATOR_PARAMETER seven = fresh(2);
    EXPECT_FALSE(seven.LoadFromIni());
    EXPECT_EQ(seven.Name, QStringLiteral("Seven"));
    place(seven);
    EXPECT_FALSE(seven.SaveToIni()); // the common keys only
    EXPECT_FALSE(seven.DiffersFromSection()); // and only they are compared
    seven.SetName(QStringLiteral("Eight"));
    EXPECT_TRUE(seven.DiffersFromSection());
    seven.Node = nullptr;
    // Style 15 fails the load in the same way, again after the name was read.
    NAVIGATOR_PARAMETER badStyle = fresh(3);
    EXPECT_FALSE(badStyle.LoadFromIni());
    EXPECT_EQ(badStyle.Name, QStringLiteral("Bad style"));

    // Tag keeps 16 bits: 70000 - 65536 = 4464. Both 0x10 and $20 are read as hexadecimal, giving
    // 16 and 32.
    NAVIGATOR_PARAMETER tag = fresh(4);
    ASSERT_TRUE(tag.LoadFromIni());
    EXPECT_EQ(tag.Tag, 4464);
    EXPECT_EQ(tag.GroupID, 16);
    EXPECT_EQ(tag.Size, 32u);

    NAVIGATOR_PARAMETER comma = fresh(5);
    ASSERT_TRUE(comma.LoadFromIni());
    EXPECT_DOUBLE_EQ(comma.MinD, 1.5);
    EXPECT_DOUBLE_EQ(comma.MaxD, 0.0); // unreadable: kept
    EXPECT_TRUE(comma.DiffersFromSection()); // MaxD does not parse

    // An integer that cannot be read gives 0 and does not fail the load; the key after it is still
    // read.
    NAVIGATOR_PARAMETER noNumber = fresh(6);
    ASSERT_TRUE(noNumber.LoadFromIni());
    EXPECT_EQ(noNumber.MaxS, 0);
    EXPECT_EQ(noNumber.MinS, -9);

    // Without their keys a spinner gets "$" as HexPrefix and 1 as Increment.
    NAVIGATOR_PARAMETER spinner = fresh(7);
    ASSERT_TRUE(spinner.LoadFromIni());
    EXPECT_EQ(spinner.HexPrefix, QStringLiteral("$"));
    EXPECT_EQ(spinner.Increment, 1u);

    // HexPrefix is cut to four characters, so the parameter differs from the six in its section
    // straight after loading.
    NAVIGATOR_PARAMETER prefix = fresh(8);
    ASSERT_TRUE(prefix.LoadFromIni());
    EXPECT_EQ(prefix.HexPrefix, QStringLiteral("ABCD"));
    EXPECT_TRUE(prefix.DiffersFromSection());

    NAVIGATOR_PARAMETER textCheck = fresh(9);
    ASSERT_TRUE(textCheck.LoadFromIni());
    EXPECT_EQ(textCheck.ValueSText, QStringLiteral("on"));
    EXPECT_EQ(textCheck.ValueS, 0);
    EXPECT_EQ(textCheck.DisableChildren, 2); // low 8 bits

    NAVIGATOR_PARAMETER full = fresh(10);
    ASSERT_TRUE(full.LoadFromIni());
    EXPECT_EQ(full.MaxU, 18446744073709551615ull);
    EXPECT_EQ(full.MinU, 18446744073709551615ull); // read as a signed number

    NAVIGATOR_PARAMETER close = fresh(11);
    ASSERT_TRUE(close.LoadFromIni());
    place(close);
    ASSERT_TRUE(close.SaveToIni());
    EXPECT_EQ(value(11, "MinD"), QStringLiteral("1.0000001"));
    close.MinD = 1.0; // within 5e-7 of the file's 1.0000001
    EXPECT_FALSE(close.DiffersFromSection());
    // 0.999999 is 1.1e-6 away from 1.0000001 and so counts as a change, while the 1e-7 before it
    // did not.
    close.MinD = 0.999999;
    EXPECT_TRUE(close.DiffersFromSection());
    close.Node = nullptr;

    // Without a section the load fails and leaves the fields as they were.
    NAVIGATOR_PARAMETER missing = fresh(99);
    missing.SetName(QStringLiteral("Kept"));
    EXPECT_FALSE(missing.LoadFromIni());
    EXPECT_EQ(missing.Name, QStringLiteral("Kept"));
}

TEST_F(SectionTest, CommaLimitIsWrittenWithPointAndBadTypesSaveCommonKeysOnly)
{
    use({QStringLiteral("[PARAMETER_5]"), QStringLiteral("Type=4"), QStringLiteral("MinD=1,5"), QStringLiteral("MaxD=2"),
         QStringLiteral("[PARAMETER_6]"), QStringLiteral("Name=x"), QStringLiteral("Type=7")});
    NAVIGATOR_PARAMETER p = fresh(5);
    ASSERT_TRUE(p.LoadFromIni());
    place(p);
    ASSERT_TRUE(p.SaveToIni());
    // The section is written again from the number, so the comma of the description does not
    // survive a save.
    EXPECT_EQ(value(5, "MinD"), QStringLiteral("1.5"));

    NAVIGATOR_PARAMETER bad = fresh(6);
    EXPECT_FALSE(bad.LoadFromIni());
    place(bad);
    EXPECT_FALSE(bad.SaveToIni());
    EXPECT_EQ(keys(6), COMMON_KEYS);
    p.Node = bad.Node = nullptr;
}

TEST_F(SectionTest, RemovedNodeCountsUntilItsSectionIsGone)
{
    use({QStringLiteral("[MAIN]")});
    NAVIGATOR_PARAMETER p = fresh(3);
    place(p);
    ASSERT_TRUE(p.SaveToIni());
    EXPECT_FALSE(p.DifferFromIni());
    delete p.Node;
    p.Node = nullptr;
    // A null Node stands for a removed parameter. It differs as long as its section exists, and
    // saving it means erasing that section.
    EXPECT_TRUE(p.DifferFromIni());
    EXPECT_TRUE(p.SaveToIni());
    EXPECT_FALSE(set->DescriptionFile()->SectionExists(QStringLiteral("PARAMETER_3")));
    EXPECT_FALSE(p.DifferFromIni());
}

TEST_F(SectionTest, MovesShowAsChangesAndAreSaved)
{
    use({QStringLiteral("[MAIN]")});
    NAVIGATOR_PARAMETER a = fresh(1), b = fresh(2);
    place(a);
    place(b);
    ASSERT_TRUE(a.SaveToIni());
    ASSERT_TRUE(b.SaveToIni());
    // b moves in front of a.
    root->removeChild(b.Node);
    root->insertChild(0, b.Node);
    // b now stands in row 0 and a in row 1, against the stored Tags 1 and 0. Moving one node
    // therefore changes both parameters.
    EXPECT_TRUE(b.DifferFromIni());
    EXPECT_TRUE(a.DifferFromIni());
    ASSERT_TRUE(b.SaveToIni());
    // Saving refreshes Tag from the node's row before it is written; the test did not set it.
    EXPECT_EQ(b.Tag, 0);
    EXPECT_EQ(value(2, "Tag"), QStringLiteral("0"));
    // A node whose parent carries no parameter is an internal error.
    auto* orphanParent = new QTreeWidgetItem(root);
    root->removeChild(a.Node);
    orphanParent->addChild(a.Node);
    // Here false does not mean unchanged: the comparison could not be made, and the message box is
    // what tells the two apart.
    EXPECT_FALSE(a.DifferFromIni());
    EXPECT_FALSE(a.SaveToIni());
    EXPECT_FALSE(responder.boxes.isEmpty());
    a.Node = b.Node = nullptr;
}

TEST_F(SectionTest, CopiesTakeTheNodeAndSystemItemsAreNeverActive)
{
    NAVIGATOR_PARAMETER p = fresh(4);
    place(p);
    // Copying passes the node on: it now points at the copy, although p.Node still names the same
    // node. Assignment below does the same, so the last copy made is the one the tree reaches.
    NAVIGATOR_PARAMETER copy(p);
    EXPECT_EQ(NodeParameter(p.Node), &copy);
    NAVIGATOR_PARAMETER assigned;
    assigned = p;
    EXPECT_EQ(NodeParameter(p.Node), &assigned);
    p.Node = copy.Node = assigned.Node = nullptr;

    NAVIGATOR_PARAMETER item = fresh(5);
    item.State = PS_FROM_NAVIGATOR;
    item.SetStyle(psEdit);
    EXPECT_TRUE(item.IsActive());
    // Only Place changes between the two checks, so the place alone makes the item inactive.
    item.Place = PLACE_SYSTEM_INFO;
    EXPECT_FALSE(item.IsActive());
}

} // namespace
