/*
 * Tests the parameter set as a whole: the list of parameters, the tree built from it, the list of
 * codes that block parameters refer to by index, and the index used to walk a group. A test
 * usually loads a short description, which fills list and tree together, then changes the set and
 * checks that both still agree. Parameters are reached by ID, by node or by group, and these ways
 * must lead to the same object. Failures are seen as null or zero results, as boxes collected by
 * responder, or as statuses collected by fatal.
 */
#include "ParamsTestSupport.h"

#include <QElapsedTimer>

#include "library/Textsu.h"

using namespace kestrin;

namespace {

class ParameterSetTest : public ParamsFixture {
public:
    // The description is taken over first and the tree built from it second. A failed ASSERT here
    // ends only this helper.
    void loadText(const QStringList& lines)
    {
        writeDescription(lines);
        ASSERT_TRUE(set->UseDescriptionFile(path()));
        ASSERT_TRUE(set->LoadTree(false, nullptr));
    }
    // Root, and place-0 parameters 1..4 naming the codes a, b, c, d by
    // index 0..3, and a record parameter 5 with ParamIdx 2.
    void loadCodes()
    {
        loadText(Lines({"[MAIN]", "ParamCodes=a\tb\tc\td", "[PARAMETER_0]", "GroupID=-1",
                        "[PARAMETER_1]", "GroupID=0", "Place=0", "ParamIdx=0",
                        "[PARAMETER_2]", "GroupID=0", "Place=0", "ParamIdx=1",
                        "[PARAMETER_3]", "GroupID=0", "Place=0", "ParamIdx=2",
                        "[PARAMETER_4]", "GroupID=0", "Place=0", "ParamIdx=3",
                        "[PARAMETER_5]", "GroupID=0", "Place=2", "ParamIdx=2"}));
    }
    // Gives ParamIdx for IDs 1 to 5 in that order. The fifth belongs to the record parameter,
    // whose index is no position in the code list and must stay 2 throughout.
    std::vector<int> indexes() const
    {
        std::vector<int> out;
        for (uint32_t id = 1; id <= 5; ++id)
            out.push_back(set->GetParameter(id)->ParamIdx);
        return out;
    }
    // Creates or finds an entry in the buffer's names list and fills it. Tests hold on to earlier
    // entries while they add more, so they rely on the returned pointer staying good.
    PARAM_NAME_ITEM* name(uint16_t id, uint16_t group, uint8_t kind, uint8_t size, uint8_t count, const char* text)
    {
        PARAM_NAME_ITEM* e = buffer.FindOrAddName(id, group);
        e->group = group;
        e->kind = kind;
        e->elementSize = size;
        e->count = count;
        e->SetName(QString::fromUtf8(text));
        return e;
    }
};

TEST_F(ParameterSetTest, MovingAndDeletingCodesRenumbersBlockParameters)
{
    loadCodes();
    // Moving b from 1 to 3 shifts c and d down by one. Parameter 2 follows b to 3, parameters 3
    // and 4 go to 1 and 2, and the record keeps its 2.
    ASSERT_TRUE(set->MoveParamCode(1, 3));
    EXPECT_EQ(set->ParamCodes(), Lines({"a", "c", "d", "b"}));
    EXPECT_EQ(indexes(), (std::vector<int>{0, 3, 1, 2, 2}));
    ASSERT_TRUE(set->MoveParamCode(3, 1));
    EXPECT_EQ(set->ParamCodes(), Lines({"a", "b", "c", "d"}));
    EXPECT_EQ(indexes(), (std::vector<int>{0, 1, 2, 3, 2}));
    // Moving a code onto itself succeeds. With four codes index 4 is out of range, both as target
    // and as source.
    EXPECT_TRUE(set->MoveParamCode(2, 2));
    EXPECT_FALSE(set->MoveParamCode(1, 4));
    EXPECT_FALSE(set->MoveParamCode(4, -1));
    // A target of -1 deletes the code. Its parameter is left with index -1, and those behind it
    // drop by one, from 2 and 3 to 1 and 2.
    ASSERT_TRUE(set->MoveParamCode(1, -1));
    EXPECT_EQ(set->ParamCodes(), Lines({"a", "c", "d"}));
    EXPECT_EQ(indexes(), (std::vector<int>{0, -1, 1, 2, 2}));

    // An index equal to the count, here 3, appends. After that the count is 4, so index 5 would
    // leave a gap and is refused.
    EXPECT_TRUE(set->SetParamCode(3, QStringLiteral("e")));
    EXPECT_FALSE(set->SetParamCode(5, QStringLiteral("f")));
    EXPECT_TRUE(set->SetParamCode(0, QStringLiteral("A")));
    EXPECT_EQ(set->ParamCodes(), Lines({"A", "c", "d", "e"}));
    EXPECT_TRUE(set->SetParamCode(0, QString())); // empty deletes
    EXPECT_EQ(set->ParamCodes(), Lines({"c", "d", "e"}));
    // The junk entry shows that GetParamCodes replaces what the list held.
    QStringList copy{QStringLiteral("junk")};
    set->GetParamCodes(copy);
    EXPECT_EQ(copy, set->ParamCodes());
}

TEST_F(ParameterSetTest, SyncingEditedCodes)
{
    loadCodes();
    // The empty entry at the end is no fifth code and does not count as a difference.
    set->SyncParamCodes(Lines({"a", "b", "c", "d", ""}));
    EXPECT_EQ(set->ParamCodes().size(), 4);
    EXPECT_FALSE(set->IsDataBroken());
    // The lists part at index 1, so the codes from there on are dropped, even c and d, which are
    // the same in both. The data is then marked broken and box 331 shown.
    set->SyncParamCodes(Lines({"a", "X", "c", "d"}));
    EXPECT_EQ(set->ParamCodes(), Lines({"a"}));
    EXPECT_TRUE(set->IsDataBroken());
    ASSERT_EQ(responder.boxes.size(), 1);
    EXPECT_EQ(responder.boxes[0].text, Texts.Text(331));
    set->SyncParamCodes({});
    EXPECT_TRUE(set->ParamCodes().isEmpty());
    // Still the one box from the step before: emptying the list adds none.
    EXPECT_EQ(responder.boxes.size(), 1);
}

TEST_F(ParameterSetTest, NewIdsRunOutWithABox)
{
    // 0xFFFFFFFE is the last number given out. The next call returns NO_PARAMETER_ID and says so
    // in a box.
    set->SetNextNewId(0xFFFFFFFEu);
    EXPECT_EQ(set->NewParameterId(), 0xFFFFFFFEu);
    EXPECT_EQ(set->NewParameterId(), NO_PARAMETER_ID);
    ASSERT_EQ(responder.boxes.size(), 1);
    EXPECT_EQ(responder.boxes[0].text, Texts.Text(330));
    EXPECT_EQ(responder.boxes[0].flags, unsigned(MB_ICONINFORMATION));
}

TEST_F(ParameterSetTest, GroupWalkOverSortedPartAndUnsortedTail)
{
    loadText(Lines({"[PARAMETER_0]", "GroupID=-1", "[PARAMETER_1]", "GroupID=0", "[PARAMETER_2]", "GroupID=1",
                    "[PARAMETER_3]", "GroupID=0", "[PARAMETER_4]", "GroupID=1"}));
    // FirstInGroup and NextInGroup share a position kept in the set, so one walk has to end before
    // another starts. The IDs are sorted here because the order of the walk is not part of the
    // test.
    auto walk = [this](uint32_t group) {
        std::vector<uint32_t> ids;
        for (NAVIGATOR_PARAMETER* p = set->FirstInGroup(group); p; p = set->NextInGroup())
            ids.push_back(p->ID);
        std::sort(ids.begin(), ids.end());
        return ids;
    };
    EXPECT_EQ(walk(0), (std::vector<uint32_t>{1, 3}));
    EXPECT_EQ(walk(1), (std::vector<uint32_t>{2, 4}));
    // Parameters added later join the unsorted tail.
    QTreeWidgetItem* node1 = set->GetParameter(1)->Node;
    ASSERT_NE(set->AddParameter(node1, NA_ADD_CHILD), nullptr);
    ASSERT_NE(set->AddParameter(root, NA_ADD_CHILD), nullptr);
    ASSERT_NE(set->AddParameter(node1, NA_ADD_CHILD_FIRST), nullptr);
    // The sorted part still covers just the five loaded parameters; the three added ones have IDs
    // 5, 6 and 7. The walks below must find members in both parts: 5 and 7 under parameter 1, and
    // 6 under the root.
    EXPECT_EQ(set->GroupIndex().SortedCount(), 5);
    EXPECT_EQ(walk(1), (std::vector<uint32_t>{2, 4, 5, 7}));
    EXPECT_EQ(walk(0), (std::vector<uint32_t>{1, 3, 6}));
    EXPECT_EQ(walk(3), std::vector<uint32_t>{});
    // Past the end: an internal error, not a crash.
    EXPECT_EQ(set->FirstInGroup(42), nullptr);
    const auto boxes = responder.boxes.size();
    EXPECT_EQ(set->NextInGroup(), nullptr);
    ASSERT_EQ(responder.boxes.size(), boxes + 1);
    // FirstInGroup(42) found no group and left the position at -1, which is the number the message
    // reports.
    EXPECT_TRUE(responder.boxes.last().text.contains(QLatin1String("CNavigatorParameters::NextInGroup: m_bufParamsByGroups=-1")));
}

TEST_F(ParameterSetTest, AddingParametersByPlacement)
{
    loadText(Lines({"[PARAMETER_0]", "GroupID=-1", "Name=Root", "[PARAMETER_1]", "GroupID=0", "Name=A", "Tag=0",
                    "[PARAMETER_2]", "GroupID=0", "Name=B", "Tag=1"}));
    QTreeWidgetItem* a = set->GetParameter(1)->Node;
    // The root can have no siblings, so NA_INSERT and NA_ADD are refused for it.
    EXPECT_EQ(set->AddParameter(root, NA_INSERT), nullptr);
    EXPECT_EQ(set->AddParameter(root, NA_ADD), nullptr);
    EXPECT_EQ(set->AddParameter(nullptr, NA_ADD_CHILD), nullptr);
    // A node that carries no parameter gives no group to add to.
    QTreeWidgetItem stray;
    EXPECT_EQ(set->AddParameter(&stray, NA_ADD_CHILD), nullptr);

    // NA_INSERT puts the new node in front of a, so it takes row 0. Its ID is 3 because the loaded
    // ones end at 2.
    QTreeWidgetItem* before = set->AddParameter(a, NA_INSERT);
    ASSERT_NE(before, nullptr);
    NAVIGATOR_PARAMETER* p = NodeParameter(before);
    EXPECT_EQ(p->ID, 3u);
    EXPECT_EQ(p->Name, Texts.Text(328));
    EXPECT_EQ(p->GroupID, 0);
    EXPECT_EQ(p->Tag, 0);
    EXPECT_EQ(root->indexOfChild(before), 0);
    QTreeWidgetItem* child = set->AddParameter(a, NA_ADD_CHILD);
    EXPECT_EQ(NodeParameter(child)->GroupID, 1);
    // NA_ADD_FIRST and NA_ADD also make siblings of a, at the two ends of its parent; only
    // NA_ADD_CHILD goes below it.
    QTreeWidgetItem* first = set->AddParameter(a, NA_ADD_FIRST);
    EXPECT_EQ(root->indexOfChild(first), 0);
    QTreeWidgetItem* last = set->AddParameter(a, NA_ADD);
    EXPECT_EQ(root->indexOfChild(last), root->childCount() - 1);
    EXPECT_EQ(NodeParameter(last)->Tag, root->childCount() - 1);
    // Four parameters were added, with IDs 3 to 6; the refused calls used up none.
    EXPECT_EQ(set->NextNewId(), 7u);
}

TEST_F(ParameterSetTest, ParametersKeepTheirAddressWhileTheTreeGrows)
{
    loadText(Lines({"[PARAMETER_0]", "GroupID=-1", "[PARAMETER_1]", "GroupID=0", "Type=1", "Style=11", "Size=1",
                    "MaxS=300", "ValueList=1=One"}));
    NAVIGATOR_PARAMETER* group = set->GetParameter(1);
    group->State = PS_CHANGED;
    std::vector<NAVIGATOR_PARAMETER*> radios;
    // Pointers are collected while the list grows, so any move of the stored parameters shows up
    // below as a different address.
    for (int i = 0; i < 201; ++i) {
        QTreeWidgetItem* node = set->AddParameter(group->Node, NA_ADD_CHILD);
        ASSERT_NE(node, nullptr);
        NAVIGATOR_PARAMETER* r = NodeParameter(node);
        r->SetType(ptUInt);
        r->SetStyle(psRadio);
        r->State = PS_CHANGED;
        radios.push_back(r);
    }
    EXPECT_EQ(set->GetParameter(1), group); // not moved by 201 appends
    radios[200]->SetChecked(1);
    for (NAVIGATOR_PARAMETER* r : radios)
        EXPECT_EQ(set->GetParameter(r->ID), r);
    group->SetInt(5); // not in the list: only the radio child counts
    EXPECT_EQ(group->CountSelected(), 1);
    EXPECT_EQ(group->CheckValue(), PC_VALID);
    EXPECT_EQ(radios[0]->CheckValue(), PC_VALID);
    // With two radios checked the answer changes for radios[0] too, which was not touched: the
    // check of a radio looks at its whole group.
    radios[3]->SetChecked(1);
    EXPECT_EQ(radios[0]->CheckValue(), PC_NOT_DEFINED);
}

TEST_F(ParameterSetTest, DeletingKeepsTheRootAndTheDeletedInTheList)
{
    // Needed for the end of the test, where the root takes its name from the device type text.
    data = std::make_unique<TData>(QStringList{dir.filePath(QStringLiteral("kestrin"))});
    loadText(Lines({"[PARAMETER_0]", "GroupID=-1", "Name=Root", "[PARAMETER_1]", "GroupID=0", "[PARAMETER_2]",
                    "GroupID=1", "[PARAMETER_3]", "GroupID=2"}));
    EXPECT_FALSE(set->DeleteParameter(nullptr));
    // Parameters 2 and 3 hang below 1 and go with it. All four stay in the list; a null Node marks
    // the deleted ones, so that a save can still remove their sections.
    ASSERT_TRUE(set->DeleteParameter(set->GetParameter(1)->Node));
    EXPECT_EQ(set->Count(), 4);
    EXPECT_EQ(set->GetParameter(1)->Node, nullptr);
    EXPECT_EQ(set->GetParameter(3)->Node, nullptr);
    EXPECT_EQ(root->childCount(), 0);

    auto* listNode = new QTreeWidgetItem(root);
    // The root item itself survives. It loses its children, even the node without a parameter, and
    // gets a parameter named after the device type, with ID 0 and GroupID -1.
    ASSERT_TRUE(set->DeleteParameter(root));
    EXPECT_TRUE(responder.boxes.last().text.contains(Texts.Text(329)));
    EXPECT_EQ(root->childCount(), 0);
    Q_UNUSED(listNode);
    NAVIGATOR_PARAMETER* r = set->GetParameter(0);
    ASSERT_NE(r, nullptr);
    EXPECT_EQ(r->Node, root);
    EXPECT_EQ(NodeParameter(root), r);
    EXPECT_EQ(r->Name, data->GetDeviceTypeText());
    EXPECT_EQ(root->text(0), r->GetName());
    EXPECT_EQ(r->GroupID, -1);
}

TEST_F(ParameterSetTest, DeletingAGroupOfManyMembersInAShownTreeHoldsTheWindowNoLonger)
{
    // A flat group in the shown, expanded tree.
    QStringList lines{"[PARAMETER_0]", "GroupID=-1", "Name=Root", "[PARAMETER_1]", "GroupID=0", "Name=Group"};
    // The members get IDs 2 to 4001, so 1 + members below is the last of them.
    constexpr int members = 4000;
    for (int id = 2; id < 2 + members; ++id)
        lines << QStringLiteral("[PARAMETER_%1]").arg(id) << QStringLiteral("GroupID=1");
    loadText(lines);
    tree->show();
    tree->expandAll();
    // The view does its pending work here, before the timer starts, so that the time measured
    // belongs to the deletion.
    QApplication::processEvents();
    ASSERT_EQ(set->GetParameter(1)->Node->childCount(), members);
    QElapsedTimer timer;
    timer.start();
    ASSERT_TRUE(set->DeleteParameter(set->GetParameter(1)->Node));
    // Ten times the window's budget: only a freeze reaches it.
    EXPECT_LT(timer.elapsed(), 2000);
    EXPECT_EQ(root->childCount(), 0);
    EXPECT_EQ(set->GetParameter(2)->Node, nullptr);
    EXPECT_EQ(set->GetParameter(1 + members)->Node, nullptr);
}

TEST_F(ParameterSetTest, AddingFromTheNamesList)
{
    loadText(Lines({"[PARAMETER_0]", "GroupID=-1"}));
    name(0x0001, 0, 0, 0, 0, "GPS");
    // The arguments after the ID are group, kind, element size and count: one element of two bytes
    // in group 1. That size gives the limit 65535 checked below.
    PARAM_NAME_ITEM* speed = name(0x0105, 1, 1, 2, 1, "Speed");
    PARAM_NAME_ITEM* sats = name(0x0106, 0x0105, 2, 16, 3, "Sat\r\nName");
    NAVIGATOR_PARAMETER* got = nullptr;

    // GPS's own group has no entry: it is top-level and Speed hangs under the root.
    EXPECT_EQ(set->AddParameterFromName(speed, &got), 1);
    ASSERT_NE(got, nullptr);
    EXPECT_EQ(got->GroupID, 0);
    EXPECT_EQ(got->Name, QStringLiteral("Speed"));
    EXPECT_EQ(got->Type, ptUInt);
    EXPECT_EQ(got->Style, psEdit);
    EXPECT_EQ(got->MaxU, 65535u);
    EXPECT_EQ(got->ParamIdx, 0x0105);
    EXPECT_EQ(got->Place, PLACE_RECORD);
    EXPECT_EQ(set->AddParameterFromName(speed, &got), 0); // already there

    // Three elements, under the Speed parameter, names without line breaks.
    EXPECT_EQ(set->AddParameterFromName(sats, &got), 3);
    std::vector<NAVIGATOR_PARAMETER*> elements;
    // The call hands back one parameter only, so the three elements are picked out of the list by
    // their ParamIdx.
    for (int i = 0; i < set->Count(); ++i)
        if (set->At(i)->ParamIdx == 0x0106)
            elements.push_back(set->At(i));
    ASSERT_EQ(elements.size(), 3u);
    for (int i = 0; i < 3; ++i) {
        EXPECT_EQ(elements[size_t(i)]->Name, QStringLiteral("SatName[%1]").arg(i));
        EXPECT_EQ(elements[size_t(i)]->StartPos, i);
        EXPECT_EQ(elements[size_t(i)]->Type, ptStr);
        EXPECT_EQ(NodeParameter(elements[size_t(i)]->Node), elements[size_t(i)]);
        // Speed was the first parameter added after the root and so has ID 1, which the elements
        // carry as their group.
        EXPECT_EQ(elements[size_t(i)]->GroupID, int32_t(set->GetParameter(1)->ID));
    }
    EXPECT_EQ(set->AddParameterFromName(nullptr, &got), 0);
}

TEST_F(ParameterSetTest, GroupChainsThatLoopEnd)
{
    loadText(Lines({"[PARAMETER_0]", "GroupID=-1"}));
    PARAM_NAME_ITEM* self = name(0x0203, 0x0203, 1, 4, 1, "Self");
    // A and B name one another as group, while Self names itself. Following such chains has to
    // come to an end without adding anything twice.
    PARAM_NAME_ITEM* a = name(0x0301, 0x0302, 3, 8, 1, "A");
    name(0x0302, 0x0301, 1, 1, 1, "B");
    NAVIGATOR_PARAMETER* got = nullptr;
    // Nothing is added, and the root's parameter is handed back.
    EXPECT_EQ(set->AddParameterFromName(self, &got), 0);
    EXPECT_EQ(got, NodeParameter(root));
    // A's group B is added first; B's group A is on the chain: B is top-level.
    EXPECT_EQ(set->AddParameterFromName(a, &got), 1);
    EXPECT_EQ(got->Name, QStringLiteral("A"));
    EXPECT_EQ(got->Type, ptFloat);
    EXPECT_EQ(got->GroupID, 0);
    // Only kinds in range are added; the self-grouped entry never is.
    EXPECT_EQ(set->AddAllUnusedIds(1), 0);
    EXPECT_EQ(set->AddAllUnusedIds(0), 1); // B, now under A
    // An entry whose group has no entry is left to the caller.
    name(0xC001, 0, 1, 4, 2, "Top");
    EXPECT_EQ(set->AddAllUnusedIds(1), 0);
    name(0xC000, 0, 0, 0, 0, "HighGroup");
    // High's group now has an entry, so it can be added. Its count is 2, which makes two
    // parameters.
    name(0xC002, 0xC000, 1, 4, 2, "High");
    EXPECT_EQ(set->AddAllUnusedIds(1), 2);
    EXPECT_EQ(set->AddAllUnusedIds(1), 0);
}

TEST_F(ParameterSetTest, FailedAppendIsFatalInBothAdds)
{
    loadText(Lines({"[PARAMETER_0]", "GroupID=-1"}));
    name(0x0001, 0, 0, 0, 0, "GPS");
    PARAM_NAME_ITEM* speed = name(0x0105, 1, 1, 2, 1, "Speed");
    // Makes each append fail from here on, as if no memory were left.
    CNavigatorParameters::TestFaults().append = [] { return true; };
    EXPECT_EQ(set->AddParameter(root, NA_ADD_CHILD), nullptr);
    EXPECT_EQ(set->AddParameterFromName(speed, nullptr), 0);
    // The fixture records the fatal exits and does not end the process, so both calls return and
    // the two statuses can be compared.
    EXPECT_EQ(fatal.statuses, (std::vector<int>{EXIT_FAILURE, EXIT_FAILURE}));
    EXPECT_EQ(responder.boxes.last().text, Texts.Text(307));
    EXPECT_EQ(responder.boxes.last().caption, Texts.Text(7));
}

TEST_F(ParameterSetTest, ClearEmptiesEverythingButTheBinding)
{
    loadCodes();
    // A block in the data buffer shows that clearing the set empties the buffer as well.
    NAVIGATOR_DATA block;
    block.ID = 1;
    buffer.StoreBlock(block);
    set->Clear();
    EXPECT_EQ(set->Count(), 0);
    EXPECT_TRUE(set->ParamCodes().isEmpty());
    EXPECT_EQ(set->NextNewId(), 0u);
    EXPECT_EQ(set->GroupIndex().count, 0);
    EXPECT_EQ(NodeParameter(root), nullptr);
    EXPECT_EQ(root->childCount(), 0);
    // The set still knows its root item, although that item no longer carries a parameter.
    EXPECT_EQ(set->RootNode(), root);
    EXPECT_EQ(buffer.BlockCount(), 0);
}

// Uses the program's own two sets and no fixture. Init and Exit are counted, so the extra pair
// below must neither build the sets anew nor destroy them.
TEST(ParameterSetsOfTheProgram, BuiltOnceWithTheirBuffers)
{
    ASSERT_NE(ParametersSet, nullptr);
    ASSERT_NE(ConfigurationSet, nullptr);
    EXPECT_EQ(ParametersSet->Kind(), 0);
    EXPECT_EQ(ConfigurationSet->Kind(), 1);
    EXPECT_EQ(ParametersSet->DataBuffer(), ParametersDataBuffer);
    EXPECT_EQ(ConfigurationSet->DataBuffer(), ConfigurationDataBuffer);
    CNavigatorParameters* before = ParametersSet;
    ParamsnewcInit(); // counted: nothing new
    EXPECT_EQ(ParametersSet, before);
    ParamsnewcExit();
    EXPECT_EQ(ParametersSet, before);
}

} // namespace
