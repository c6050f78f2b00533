/*
 * Checks how records and names answers, both raw byte messages, are decoded and merged into one
 * ID-ordered list, and how that list is shown as text and as a menu. The first tests need byte
 * arrays alone: ValidateParamRecords picks a layout and a ParamRecordCursor reads or writes in it.
 * The later ones share the fixture's buffer, so they call ClearNames before filling it with
 * StoreNames, StoreNameLayouts or FindOrAddName. They read it back by ID with FindName or in order
 * with FirstName and NextName. StoreNameLayouts must be given the layout its bytes were written
 * in.
 */
#include "ParamsTestSupport.h"

#include "parameters/ParamRecords.h"

#include <QMap>
#include <QMenu>

#include <utility>
#include <vector>

using namespace kestrin;

namespace {

// Each value is narrowed to one byte, so an ID has to be split by the caller, low byte first:
// 0x0203 is passed as 0x03, 0x02.
QByteArray Bytes(std::initializer_list<int> b)
{
    QByteArray out;
    for (int v : b)
        out.append(char(v));
    return out;
}

// The pointer belongs to the array and dies with it, so the tests keep each message in a named
// variable rather than passing a temporary.
const unsigned char* U(const QByteArray& b) { return reinterpret_cast<const unsigned char*>(b.constData()); }

TEST(ParamRecordsTest, LayoutDetection)
{
    struct Case {
        const char* what;
        QByteArray bytes;
        uint8_t layout;
    };
    // A layout fits when its records end exactly at the last byte. The long header takes 7 bytes
    // (ID, group, element size, count, kind), the short one 5, without the group; element size
    // times count data bytes follow. The long layout wins when both fit: 1, 0, 1, 2, 0, 0xAA, 0xBB
    // is a short header with 1 * 2 data bytes, but also a long header of element size 0. Ten bytes
    // with a bare long header leave 3 over, and read as short the second record wants 81 data
    // bytes, so neither fits.
    const Case cases[] = {
        {"empty", {}, PRL_LONG},
        {"one long bare header", Bytes({1, 0, 0, 0, 0, 0, 0}), PRL_LONG},
        {"one short bare header", Bytes({1, 0, 0, 0, 0}), PRL_SHORT},
        {"short record that reads long", Bytes({1, 0, 1, 2, 0, 0xAA, 0xBB}), PRL_LONG},
        {"two long records", Bytes({5, 0, 1, 0, 2, 1, 1, 0x10, 0x20, 6, 0, 1, 0, 1, 1, 2, 0x30}), PRL_LONG},
        {"two short records", Bytes({5, 0, 2, 1, 1, 0x10, 0x20, 6, 0, 1, 1, 2, 0x30}), PRL_SHORT},
        {"data past the end", Bytes({5, 0, 1, 0, 4, 4, 1, 1, 2}), PRL_NONE},
        {"trailing bytes", Bytes({1, 0, 0, 0, 0, 0, 0, 9, 9, 9}), PRL_NONE},
        {"too short for any header", Bytes({1, 2, 3}), PRL_NONE},
    };
    for (const Case& c : cases)
        EXPECT_EQ(ValidateParamRecords(U(c.bytes), uint32_t(c.bytes.size())), c.layout) << c.what;
}

TEST(ParamRecordsTest, CursorReadsWritesAndStops)
{
    // Layout 0 has no group field, so the group comes from the high byte of the ID: 0x1234 gives
    // 0x12. The size is 5 + 2 * 1 = 7.
    const QByteArray shortRecord = Bytes({0x34, 0x12, 2, 1, 1, 0xAA, 0xBB});
    ParamRecordCursor r(U(shortRecord), uint32_t(shortRecord.size()), 0);
    EXPECT_EQ(ParamRecord::Id(r), 0x1234);
    EXPECT_EQ(ParamRecord::Group(r), 0x12);
    EXPECT_EQ(ParamRecord::ElementSize(r), 2);
    EXPECT_EQ(r.RecordSize(), 7u);
    EXPECT_EQ(r.Next(), 7u);
    EXPECT_EQ(r.remaining, 0u);
    EXPECT_EQ(r.consumed, 7u);
    r.Rewind();
    EXPECT_EQ(r.remaining, 7u);

    // The long header claims 10 * 10 data bytes, so the record needs 107 while 8 are there. Next
    // still returns the 107, which lets a caller see that the step was too long.
    const QByteArray cut = Bytes({1, 0, 0, 0, 10, 10, 1, 1});
    ParamRecordCursor c(U(cut), uint32_t(cut.size()), 1);
    EXPECT_FALSE(c.Fits());
    EXPECT_EQ(c.Next(), 107u);
    EXPECT_EQ(c.remaining, 8u); // unchanged: a read loop ends

    unsigned char out[16] = {};
    ParamRecordCursor w(out, sizeof out, 1);
    // HasRoomFor counts data bytes only and adds the header itself: 7 + 9 fills the 16 bytes, 10
    // would pass the end.
    ASSERT_TRUE(w.HasRoomFor(9));
    EXPECT_FALSE(w.HasRoomFor(10));
    ParamRecord::SetId(w, 0xC001);
    ParamRecord::SetGroup(w, 0x0203);
    ParamRecord::SetElementSize(w, 3);
    ParamRecord::SetCount(w, 3);
    ParamRecord::SetKind(w, PRK_TEXT);
    // Next works out the step from the element size and count just written, 7 + 3 * 3 = 16, so
    // both have to be set before moving on.
    EXPECT_EQ(w.Next(), 16u);
    EXPECT_EQ(QByteArray(reinterpret_cast<char*>(out), 7), Bytes({0x01, 0xC0, 0x03, 0x02, 3, 3, 2}));
    // The same bytes are now seen as a short record, where offset 2 is the element size. It still
    // holds 3, the low byte of the group written before; a SetGroup that wrote here would leave
    // 0xFF.
    ParamRecordCursor s(out, sizeof out, 0);
    ParamRecord::SetGroup(s, 0xFFFF); // no room for a group in the short layout
    EXPECT_EQ(out[2], 3);
}

// Adds nothing to ParamsFixture; it gives these tests a suite name of their own.
class NamesTest : public ParamsFixture {};

TEST_F(NamesTest, NamesAnswersAreReadWithinTheMessage)
{
    buffer.ClearNames();
    // An entry is a two-byte ID followed by a name up to its zero byte. It carries no group, so a
    // new entry takes the high byte of its ID: 0 for 5, and 2 for 0x0203.
    const QByteArray answer = Bytes({5, 0, 'A', 0, 0x03, 0x02, 'B', 0});
    buffer.StoreNames(U(answer), uint32_t(answer.size()));
    ASSERT_EQ(buffer.NameCount(), 2);
    const PARAM_NAME_ITEM* a = buffer.FindName(5);
    const PARAM_NAME_ITEM* b = buffer.FindName(0x0203);
    ASSERT_TRUE(a && b);
    EXPECT_EQ(a->group, 0);
    EXPECT_EQ(b->group, 2);
    EXPECT_EQ(b->kind, 0);
    EXPECT_EQ(b->name, QStringLiteral("B"));

    // Layout from records, then a second names answer replaces only the name.
    const QByteArray records = Bytes({0x03, 0x02, 0x07, 0x00, 4, 2, 1, 1, 2, 3, 4, 5, 6, 7, 8});
    // One long record: 7 header bytes and 4 * 2 data bytes make the 15. Its group, 7, differs on
    // purpose from the 2 derived from the ID, so the later checks can tell which of them was kept.
    ASSERT_EQ(ValidateParamRecords(U(records), uint32_t(records.size())), PRL_LONG);
    buffer.StoreNameLayouts(U(records), uint32_t(records.size()), PRL_LONG);
    const QByteArray rename = Bytes({0x03, 0x02, 'C', 0});
    buffer.StoreNames(U(rename), uint32_t(rename.size()));
    // Looked up afresh after the two stores, so the test does not depend on the old pointer
    // outliving them.
    b = buffer.FindName(0x0203);
    EXPECT_EQ(b->name, QStringLiteral("C"));
    EXPECT_EQ(b->group, 7);
    EXPECT_EQ(b->elementSize, 4);
    EXPECT_EQ(b->count, 2);
    EXPECT_EQ(b->kind, 1);

    // A name without its zero, or an ID cut short, ends the walk.
    const QByteArray noZero = Bytes({9, 0, 'x', 0, 10, 0, 'y', 'z'});
    buffer.StoreNames(U(noZero), uint32_t(noZero.size()));
    EXPECT_NE(buffer.FindName(9), nullptr);
    EXPECT_EQ(buffer.FindName(10), nullptr);
    const QByteArray cutId = Bytes({11, 0, 'q', 0, 12});
    buffer.StoreNames(U(cutId), uint32_t(cutId.size()));
    EXPECT_NE(buffer.FindName(11), nullptr);
    // The four are 5, 0x0203, 9 and 11. Neither 10, whose name has no end, nor the half ID 12
    // leaves an entry behind.
    EXPECT_EQ(buffer.NameCount(), 4);
}

// One 64 KB names answer of 21,845 entries (an ID and an empty name each)
// puts each entry into place once in descending IDs as in ascending ones,
// and the list comes out in ID order either way.
TEST_F(NamesTest, ALargeAnswerInDescendingIdsIsTakenLikeAnAscendingOne)
{
    constexpr int count = 21845;
    for (bool ascending : {true, false}) {
        SCOPED_TRACE(ascending ? "ascending" : "descending");
        QByteArray answer;
        for (int i = 0; i < count; ++i) {
            // Both directions give the same IDs, 1 to 21845, so the checks below serve either. The
            // high byte reaches at most 0x55.
            const int id = ascending ? i + 1 : count - i;
            answer += Bytes({id & 0xFF, id >> 8, 0});
        }
        ASSERT_EQ(answer.size(), 65535);
        buffer.ClearNames();
        // The counter is compared as a difference, so whatever earlier stores added to it does not
        // matter.
        const uint64_t placed = buffer.NamesPlaced();
        buffer.StoreNames(U(answer), uint32_t(answer.size()));
        EXPECT_EQ(buffer.NamesPlaced() - placed, uint64_t(count));
        ASSERT_EQ(buffer.NameCount(), count);
        int expected = 1;
        for (const PARAM_NAME_ITEM* e = buffer.FirstName(); e; e = buffer.NextName(), ++expected) {
            // ASSERT rather than EXPECT: one misplaced entry would shift the rest and report
            // thousands of failures.
            ASSERT_EQ(e->ID, expected);
            EXPECT_EQ(e->group, expected >> 8);
        }
        // The counter has to stop one past the last ID, which shows that the walk ended neither
        // early nor late.
        EXPECT_EQ(expected, count + 1);
        EXPECT_NE(buffer.FindName(count / 2), nullptr);
    }
}

// One 64 KB records answer of 13,107 bare five-byte headers, over a list that
// already names every third of those IDs: each entry is put into place once,
// in descending IDs as in ascending ones, and keeps its name.
TEST_F(NamesTest, ALargeRecordsAnswerInDescendingIdsIsPlacedOnce)
{
    constexpr int count = 65535 / 5;
    for (bool ascending : {true, false}) {
        SCOPED_TRACE(ascending ? "ascending" : "descending");
        buffer.ClearNames();
        QByteArray names;
        // Names 3, 6, 9 and so on up to 13107, which is itself a multiple of 3, so the list's last
        // entry is a known one and its first is new.
        for (int id = 3; id <= count; id += 3)
            names += Bytes({id & 0xFF, id >> 8, 'n', 0});
        buffer.StoreNames(U(names), uint32_t(names.size()));
        QByteArray records;
        for (int i = 0; i < count; ++i) {
            const int id = ascending ? i + 1 : count - i;
            // Element size 0 means no data follows, whatever the count. The kind varies with the
            // ID from 1 to 3, so a layout stored under a neighbouring ID would show.
            records += Bytes({id & 0xFF, id >> 8, 0, 1, 1 + id % 3});
        }
        ASSERT_EQ(records.size(), 65535);
        ASSERT_EQ(ValidateParamRecords(U(records), uint32_t(records.size())), PRL_SHORT);
        const uint64_t placed = buffer.NamesPlaced();
        buffer.StoreNameLayouts(U(records), uint32_t(records.size()), PRL_SHORT);
        EXPECT_EQ(buffer.NamesPlaced() - placed, uint64_t(count));
        ASSERT_EQ(buffer.NameCount(), count);
        int expected = 1;
        for (const PARAM_NAME_ITEM* e = buffer.FirstName(); e; e = buffer.NextName(), ++expected) {
            ASSERT_EQ(e->ID, expected);
            EXPECT_EQ(e->kind, 1 + expected % 3);
            // Entries that the records answer creates have no name; those named beforehand must
            // not lose theirs.
            EXPECT_EQ(e->name.isEmpty(), expected % 3 != 0) << expected;
        }
        EXPECT_EQ(expected, count + 1);
    }
}

// Answers that cross each other: new IDs go in between, known ones keep
// their layout and take the last name the answer gives them.
TEST_F(NamesTest, AnswersMergeIntoTheList)
{
    buffer.ClearNames();
    const QByteArray first = Bytes({9, 0, 'n', 'i', 'n', 'e', 0, 3, 0, 't', 0});
    buffer.StoreNames(U(first), uint32_t(first.size()));
    const QByteArray records = Bytes({9, 0, 4, 1, 1, 1, 2, 3, 4});
    buffer.StoreNameLayouts(U(records), uint32_t(records.size()), PRL_SHORT);
    // The IDs are 0x010C, 9, 5, 9 and 1, in no order. 0x010C goes behind the known 3 and 9, 5
    // between them and 1 in front, while 9 turns from "nine" to "a" and then to "b".
    const QByteArray second = Bytes({12, 1, 'x', 0, 9, 0, 'a', 0, 5, 0, 'f', 0, 9, 0, 'b', 0, 1, 0, 'o', 0});
    buffer.StoreNames(U(second), uint32_t(second.size()));
    QList<int> ids;
    // NextName takes no argument: the position is kept in the buffer, so two walks over one buffer
    // cannot be nested.
    for (const PARAM_NAME_ITEM* e = buffer.FirstName(); e; e = buffer.NextName())
        ids << e->ID;
    EXPECT_EQ(ids, (QList<int>{1, 3, 5, 9, 0x10C}));
    const PARAM_NAME_ITEM* nine = buffer.FindName(9);
    ASSERT_NE(nine, nullptr);
    EXPECT_EQ(nine->name, QStringLiteral("b"));
    EXPECT_EQ(nine->elementSize, 4);
    EXPECT_EQ(nine->kind, 1);
    EXPECT_EQ(buffer.FindName(0x10C)->group, 1);
    EXPECT_EQ(buffer.FindName(3)->name, QStringLiteral("t"));
}

// Answers that name IDs twice, within one answer and across answers, in
// every order and interleaved with the known ones: the list is what naming
// one entry after another would give (each ID once, in ID order, with its
// last name, an empty last name clearing it, a known entry's layout kept).
TEST_F(NamesTest, AnswersWithRepeatedAndInterleavedIdsEndAsEntryByEntry)
{
    struct Case {
        const char* name;
        std::vector<std::vector<std::pair<int, const char*>>> answers;
    };
    // Each inner list is one answer, stored by one call. In "interleaved answers" the list ends as
    // 1 to 7 and 0xFFFF, with 4 renamed from "d" to "D" and 6 left without a name.
    const Case cases[] = {
        {"the same ID all through", {{{7, "a"}, {7, "b"}, {7, "c"}}}},
        {"a last name empty", {{{7, "a"}, {3, "x"}, {7, ""}}}},
        {"descending with repeats", {{{9, "i"}, {8, "h"}, {9, "j"}, {1, "a"}, {8, ""}, {8, "k"}}}},
        {"interleaved answers",
         {{{2, "b"}, {4, "d"}, {6, "f"}}, {{5, "e"}, {1, "a"}, {4, "D"}, {7, "g"}, {3, "c"}}, {{6, ""}, {0xFFFF, "z"}}}},
        {"an answer of known IDs only", {{{1, "a"}, {2, "b"}}, {{2, "B"}, {1, "A"}, {2, "BB"}}}},
        {"zero and the highest ID", {{{0xFFFF, "z"}, {0, "0"}, {0x0100, "g"}}, {{0, "o"}, {0x00FF, "y"}}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        buffer.ClearNames();
        // A known entry with a layout, which the answers must keep.
        PARAM_NAME_ITEM* known = buffer.FindOrAddName(4, 0);
        known->elementSize = 2;
        known->kind = 1;
        // Starts with 4 because the known entry stays in the list even when no answer names it.
        // QMap sorts its keys, which gives the expected ID order for free.
        QMap<int, QString> expected{{4, QString()}};
        for (const auto& answer : c.answers) {
            QByteArray bytes;
            for (const auto& entry : answer) {
                // The terminating zero is appended by hand, since a QByteArray made from a C
                // string leaves it out.
                bytes += Bytes({entry.first & 0xFF, entry.first >> 8}) + QByteArray(entry.second) + '\0';
                expected[entry.first] = QString::fromLatin1(entry.second);
            }
            buffer.StoreNames(U(bytes), uint32_t(bytes.size()));
        }
        QList<int> ids;
        for (const PARAM_NAME_ITEM* e = buffer.FirstName(); e; e = buffer.NextName()) {
            ids << e->ID;
            EXPECT_EQ(e->name, expected.value(e->ID)) << e->ID;
            // Qt treats a null and an empty string as equal, so the check above cannot tell them
            // apart. A cleared name has to be null, like one that was never set.
            EXPECT_EQ(e->name.isNull(), expected.value(e->ID).isEmpty()) << e->ID;
            EXPECT_EQ(e->group, e->ID == 4 ? 0 : e->ID >> 8) << e->ID;
        }
        EXPECT_EQ(ids, expected.keys());
        // The walk and the lookup by ID must agree, so every ID is also searched for.
        for (int id : expected.keys())
            EXPECT_NE(buffer.FindName(uint32_t(id)), nullptr) << id;
        ASSERT_NE(buffer.FindName(4), nullptr);
        EXPECT_EQ(buffer.FindName(4)->elementSize, 2);
        EXPECT_EQ(buffer.FindName(4)->kind, 1);
    }
}

TEST_F(NamesTest, IterationAndDisplayNames)
{
    buffer.ClearNames();
    EXPECT_EQ(buffer.FirstName(), nullptr);
    EXPECT_EQ(buffer.NextName(), nullptr);
    // The second argument is the group, which is the ID of the parent entry: "Speed" with group 1
    // belongs to "GPS", whose ID is 1.
    PARAM_NAME_ITEM* gps = buffer.FindOrAddName(1, 0);
    gps->SetName(QStringLiteral("GPS"));
    PARAM_NAME_ITEM* speed = buffer.FindOrAddName(0x0105, 1);
    speed->SetName(QStringLiteral("Speed"));
    speed->kind = 1;
    speed->elementSize = 2;
    speed->count = 1;
    PARAM_NAME_ITEM* text = buffer.FindOrAddName(0x0106, 1);
    text->SetName(QStringLiteral("Sat"));
    text->kind = 2;
    text->elementSize = 16;
    text->count = 4;
    PARAM_NAME_ITEM* orphan = buffer.FindOrAddName(0x0901, 9);
    orphan->kind = 7;
    orphan->elementSize = 3;
    // An entry that is its own group, and below it two that are each other's group. Following
    // groups without a stop would never end on these.
    PARAM_NAME_ITEM* self = buffer.FindOrAddName(0x0A0A, 0x0A0A);
    self->SetName(QStringLiteral("Self"));
    PARAM_NAME_ITEM* loopA = buffer.FindOrAddName(0x0B01, 0x0B02);
    loopA->SetName(QStringLiteral("A"));
    buffer.FindOrAddName(0x0B02, 0x0B01)->SetName(QStringLiteral("B"));

    struct Case {
        const PARAM_NAME_ITEM* entry;
        int style;
        const char* text;
    };
    // Style 0 gives name and type, 1 puts the group's name in front, 2 does so without the type. A
    // count of 4 adds the index range 0-3; a count of 1 adds none. With kind 0, style 0 leaves the
    // type out and style 1 says UNKNOWN. "A" shows just one group level, "B.A".
    const Case cases[] = {
        {speed, 0, "Speed - INT[2]"},
        {speed, 1, "GPS.Speed - INT[2]"},
        {speed, 2, "GPS.Speed"},
        {text, 0, "Sat - STR[16](0-3)"},
        {text, 1, "GPS.Sat - STR[16](0-3)"},
        {gps, 0, "GPS"},
        {gps, 1, "GPS - UNKNOWN"},
        {orphan, 1, "<No parameter>.#2305 - TYPE7[3]"},
        {nullptr, 1, "<No parameter>"},
        {self, 1, "Self - UNKNOWN"},
        {loopA, 2, "B.A"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(buffer.ParamDisplayName(c.entry, c.style), QString::fromLatin1(c.text)) << c.text;
    EXPECT_EQ(buffer.NameText(0x0105, 0), QStringLiteral("Speed - INT[2]"));
    // An ID that is not in the list reads the same as a null entry.
    EXPECT_EQ(buffer.NameText(0x7777, 0), QStringLiteral("<No parameter>"));

    int n = 0;
    for (PARAM_NAME_ITEM* e = buffer.FirstName(); e; e = buffer.NextName())
        ++n;
    EXPECT_EQ(n, buffer.NameCount());
    // Once past the end, NextName keeps returning null and does not start over.
    EXPECT_EQ(buffer.NextName(), nullptr);
    EXPECT_EQ(buffer.NextName(), nullptr);
}

// Searches one menu level only. The ".." items are passed over because they carry the command of
// the group they stand for, and would be mistaken for it.
QAction* Find(QMenu* menu, int command)
{
    for (QAction* a : menu->actions())
        if (a->data().toInt() == command && a->text() != QLatin1String(".."))
            return a;
    return nullptr;
}

TEST_F(NamesTest, MenuMirrorsTheGroups)
{
    buffer.ClearNames();
    QMenu empty;
    EXPECT_EQ(buffer.AppendNamesToMenu(&empty), 0);

    PARAM_NAME_ITEM* g = buffer.FindOrAddName(0x0100, 1);
    g->SetName(QStringLiteral("Group"));
    PARAM_NAME_ITEM* p = buffer.FindOrAddName(0x0105, 0x0100);
    p->SetName(QStringLiteral("Param"));
    p->kind = 1;
    p->elementSize = 4;
    QMenu menu;
    // The result counts entries at every depth: the group and the parameter inside its submenu.
    EXPECT_EQ(buffer.AppendNamesToMenu(&menu), 2);
    // A command is the ID plus one, so 0x0100 becomes 0x0101. ID 0 would give 1, distinct from the
    // 0 that toInt yields for an action without data.
    QAction* groupItem = Find(&menu, 0x0101);
    ASSERT_NE(groupItem, nullptr);
    ASSERT_NE(groupItem->menu(), nullptr);
    EXPECT_EQ(groupItem->text(), QStringLiteral("Group"));
    ASSERT_EQ(groupItem->menu()->actions().size(), 1); // no "..": the group has no kind
    EXPECT_EQ(groupItem->menu()->actions()[0]->data().toInt(), 0x0106);
    EXPECT_EQ(groupItem->menu()->actions()[0]->text(), QStringLiteral("Param - INT[4]"));

    // A group that is a parameter itself offers "..", and loops end.
    g->kind = 1;
    g->elementSize = 1;
    PARAM_NAME_ITEM* self = buffer.FindOrAddName(0x0A0A, 0x0A0A);
    self->SetName(QStringLiteral("Self"));
    PARAM_NAME_ITEM* a = buffer.FindOrAddName(0x0B01, 0x0B02);
    a->SetName(QStringLiteral("A"));
    buffer.FindOrAddName(0x0B02, 0x0B01)->SetName(QStringLiteral("B"));
    QMenu second;
    // The five are Group, Param, Self, A and B; the added ".." is not counted.
    EXPECT_EQ(buffer.AppendNamesToMenu(&second), 5);
    QAction* again = Find(&second, 0x0101);
    ASSERT_TRUE(again && again->menu());
    EXPECT_EQ(again->menu()->actions()[0]->text(), QStringLiteral(".."));
    EXPECT_EQ(again->menu()->actions()[0]->data().toInt(), 0x0101);
    EXPECT_NE(Find(&second, 0x0A0B), nullptr); // self-grouped: top-level
    // 0x0B03 is the command of B and 0x0B02 that of A. The loop is cut at B, which stands at the
    // top level with A in its submenu.
    QAction* b = Find(&second, 0x0B03);
    ASSERT_TRUE(b && b->menu());
    EXPECT_NE(Find(b->menu(), 0x0B02), nullptr);
}

} // namespace
