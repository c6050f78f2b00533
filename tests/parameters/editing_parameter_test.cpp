/*
 * Pins down how EDITING_PARAMETER computes limits, stores and copies values, checks them, and
 * follows links to its parents. Most tests add parameters to the fixture's set with an id, a
 * parent id, a type and a style, then change fields or call setters and compare a check's result
 * with a PC_ or FT_ code. The set takes part in the results, because ancestors, radio siblings and
 * new ids are looked up through it. Table-driven tests reuse one parameter for several rows, so a
 * row has to set the fields its result depends on.
 */
#include "TestParameterSet.h"

#include "library/MessagesSystem.h"

#include <cmath>
#include <gtest/gtest.h>
#include <limits>

using namespace kestrin;

namespace {

class EditingParameterTest : public ::testing::Test {
protected:
    // Members are built in this order and destroyed in reverse, so the responder outlives the
    // scope that refers to it, and the set goes first while both still exist.
    CScriptedResponder responder;
    ScopedResponder scope{responder};
    // Tests hold references returned by Add across later Add calls, so the set must not move its
    // parameters when it grows.
    TestParameterSet set;
};

TEST(NumericLimitTest, LimitsByTypeAndSize)
{
    struct Case {
        uint8_t type;
        uint32_t size;
        bool maximum;
        long double expected;
    };
    // A power of two is exact, but 2^64 - 1 needs 64 mantissa bits. Where long double is no wider
    // than double it would round to 2^64, and the last expectation of this test could not hold.
    const long double two64 = std::ldexp(1.0L, 64);
    // Sizes are in bytes. A size the type does not support, such as 0 or 9 for integers or 5 for
    // floats, gives 0 for the limit, and so do the types without a number. Comparison is exact, so
    // the 4-byte float limit must be the long double 3.4e38, not a value rounded through float.
    const Case cases[] = {
        {ptInt, 1, true, 127},
        {ptInt, 1, false, -128},
        {ptInt, 2, true, 32767},
        {ptInt, 8, false, -std::ldexp(1.0L, 63)},
        {ptInt, 8, true, std::ldexp(1.0L, 63) - 1},
        {ptUInt, 1, true, 255},
        {ptUInt, 1, false, 0},
        {ptUInt, 8, true, two64 - 1},
        {ptHex, 4, true, 4294967295.0L},
        {ptFloat, 4, true, 3.4e38L},
        {ptFloat, 8, false, -1.7e308L},
        {ptInt, 9, true, 0},
        {ptInt, 9, false, 0},
        {ptInt, 0, true, 0},
        {ptUInt, 9, true, 0},
        {ptFloat, 5, true, 0},
        {ptStr, 8, true, 0},
        {ptNoData, 1, true, 0},
    };
    for (const Case& c : cases)
        EXPECT_EQ(NumericLimit(c.type, c.size, c.maximum), c.expected)
            << int(c.type) << "/" << c.size << "/" << c.maximum;
    EXPECT_TRUE(std::isinf(NumericLimit(ptFloat, 10, true)));
    EXPECT_LT(NumericLimit(ptFloat, 10, false), 0);
    // 2^64 - 1 is exact, not rounded up to 2^64.
    EXPECT_LT(NumericLimit(ptUInt, 8, true), two64);
}

TEST_F(EditingParameterTest, FloatTextCheck)
{
    struct Case {
        const char* text;
        uint8_t ciphers;
        bool autoTrim;
        bool autoRange;
        uint8_t maxLength;
        int expected;
        double value;
    };
    // With two decimals "1,23456" is cut to "1,23" and read as 1.23, so a comma works as the
    // decimal point; without AutoTrim the same text is refused. A count of 255 leaves the fraction
    // uncut. The range has a small tolerance: 100.0000004 is 4e-7 over the limit and passes
    // unchanged, while 100.000001 is 1e-6 over and fails. AutoRange replaces 150 by the limit 100.
    const Case cases[] = {
        {"1,23456", 2, true, false, 255, FT_OK, 1.23},
        {"1,23456", 2, false, false, 255, FT_TOO_MANY_DECIMALS, 0},
        {"1.5", 255, true, false, 255, FT_OK, 1.5},
        {"12345", 255, true, false, 4, FT_TOO_LONG, 0},
        // The cut happens before the length test.
        {"1.23456", 2, true, false, 4, FT_OK, 1.23},
        {"abc", 255, true, false, 255, FT_NOT_A_NUMBER, 0},
        {"150", 255, true, false, 255, FT_OUT_OF_RANGE, 0},
        {"150", 255, true, true, 255, FT_OK, 100},
        {"-150", 255, true, true, 255, FT_OK, -100},
        {"100.0000004", 255, true, false, 255, FT_OK, 100.0000004},
        {"100.000001", 255, true, false, 255, FT_OUT_OF_RANGE, 0},
    };
    EDITING_PARAMETER& p = set.Add(1, 0, ptFloat, psEdit);
    p.MinD = -100;
    p.MaxD = 100;
    for (const Case& c : cases) {
        p.CiphersPastDot = c.ciphers;
        p.AutoTrim = c.autoTrim;
        p.AutoRange = c.autoRange;
        p.MaxNoOfSimbols = c.maxLength;
        double value = 0;
        EXPECT_EQ(p.CheckFloatText(QString::fromLatin1(c.text), &value), c.expected) << c.text;
        // The value in failing rows is only a filler; the output is compared just for accepted
        // text.
        if (c.expected == FT_OK) {
            EXPECT_DOUBLE_EQ(value, c.value) << c.text;
        }
    }
}

TEST_F(EditingParameterTest, FloatWithinToleranceStillFailsTheValueCheck)
{
    EDITING_PARAMETER& p = set.Add(1, 0, ptFloat, psEdit);
    p.MaxD = 10;
    p.State = PS_CHANGED;
    double value = 0;
    // The tolerance belongs to the text check alone. 10.0000004 is accepted as text, but
    // CheckValue compares the stored number with MaxD exactly and rejects it.
    ASSERT_EQ(p.CheckFloatText(QStringLiteral("10.0000004"), &value), FT_OK);
    p.SetDouble(value);
    EXPECT_EQ(p.CheckValue(), PC_OUT_OF_RANGE);
    p.SetDouble(10);
    EXPECT_EQ(p.CheckValue(), PC_VALID);
}

TEST_F(EditingParameterTest, SetTypeAndStyleResetStorage)
{
    EDITING_PARAMETER& p = set.Add(1, 0, ptStr, psEdit);
    p.Size = 8;
    ASSERT_TRUE(p.SetTextValue(QStringLiteral("abc")));
    // The buffer is sized from Size, not from the text: 8 bytes plus one for the terminator.
    EXPECT_EQ(p.ValueAllocated(), 9u);
    p.MinS = 5;
    // Going from text to integer frees the buffer, zeroes the number and drops the limits, so the
    // MinS of 5 set above must not survive.
    p.SetType(ptInt);
    EXPECT_EQ(p.ValueAllocated(), 0u);
    EXPECT_EQ(p.GetInt(), 0);
    EXPECT_EQ(p.MinS, 0);
    EXPECT_EQ(p.MaxS, 0);

    p.SetType(ptFloat);
    EXPECT_EQ(p.MaxNoOfSimbols, 255);
    EXPECT_EQ(p.CiphersPastDot, 255);
    EXPECT_TRUE(p.AutoTrim);
    EXPECT_FALSE(p.AutoRange);
    // Same class: the rules the caller set stay.
    p.CiphersPastDot = 3;
    p.SetType(ptFloat);
    EXPECT_EQ(p.CiphersPastDot, 3);

    p.Format = QStringLiteral("dd.mm.yyyy");
    p.SetStyle(psTime); // same class keeps the format
    EXPECT_EQ(p.Format, QStringLiteral("dd.mm.yyyy"));
    // Leaving the date and time styles drops the format, and entering the spinner sets its own
    // defaults. The move to a combo below must take those back again.
    p.SetStyle(psSpinner);
    EXPECT_TRUE(p.Format.isNull());
    EXPECT_EQ(p.Increment, 1u);
    EXPECT_EQ(p.HexPrefix, QStringLiteral("$"));
    p.SetStyle(psCombo);
    EXPECT_EQ(p.Increment, 0u);
    EXPECT_TRUE(p.HexPrefix.isEmpty());

    // A text check value goes when the type leaves the allocated class.
    EDITING_PARAMETER& c = set.Add(2, 0, ptStr, psCheck);
    c.ValueSText = QStringLiteral("on");
    c.ValueS = 7;
    c.SetType(ptUInt);
    EXPECT_TRUE(c.ValueSText.isNull());
    EXPECT_EQ(c.ValueS, 0);
}

TEST_F(EditingParameterTest, CopiesAreDeep)
{
    EDITING_PARAMETER& p = set.Add(1, 0, ptData, psEdit);
    p.Size = 4;
    p.SetName(QStringLiteral("Block"));
    // A null name has to stay null in the copy, not become an empty string.
    p.SetNameRu(QString());
    ASSERT_TRUE(p.SetBytesValue(QByteArray("\x01\x02\x03\x04", 4)));
    EDITING_PARAMETER copy(p);
    copy.ValueData()[0] = 0xFF;
    copy.SetName(QStringLiteral("Other"));
    EXPECT_EQ(p.ValueData()[0], 0x01);
    EXPECT_EQ(p.Name, QStringLiteral("Block"));
    EXPECT_TRUE(copy.Name_RU.isNull());
    // Only the value and names are separate; the copy points to the same owning set.
    EXPECT_EQ(copy.Owner, &set);

    EDITING_PARAMETER assigned;
    assigned = p;
    EXPECT_EQ(assigned.GetBytesValue(), p.GetBytesValue());
    EXPECT_NE(assigned.ValueData(), p.ValueData());
    const EDITING_PARAMETER& self = assigned;
    // An assignment that released its own buffer before copying would lose the bytes here.
    assigned = self; // self-assignment keeps the value
    EXPECT_EQ(assigned.GetBytesValue(), p.GetBytesValue());

    // A check of a text type holds 0 or 1, no buffer to copy.
    EDITING_PARAMETER& c = set.Add(2, 0, ptStr, psRadio);
    c.SetChecked(1);
    c.ValueSText = QStringLiteral("yes");
    EDITING_PARAMETER cc(c);
    EXPECT_EQ(cc.ValueAllocated(), 0u);
    EXPECT_EQ(cc.GetChecked(), 1u);
    EXPECT_EQ(cc.ValueSText, QStringLiteral("yes"));
}

TEST_F(EditingParameterTest, PrepareValueRefusesWrongCallsAndHugeSizes)
{
    EDITING_PARAMETER& check = set.Add(1, 0, ptStr, psCheck);
    // Each refused call also reports a message box whose text carries the method name and the
    // parameter's id in brackets.
    EXPECT_FALSE(check.PrepareValue(true));
    EDITING_PARAMETER& number = set.Add(2, 0, ptInt, psEdit);
    EXPECT_FALSE(number.PrepareValue(true));
    // This stops the test on failure, since the next lines index both boxes.
    ASSERT_EQ(responder.boxes.size(), 2);
    EXPECT_TRUE(responder.boxes[0].text.contains(QLatin1String("EDITING_PARAMETER::PrepareValue[1]")));
    EXPECT_TRUE(responder.boxes[1].text.contains(QLatin1String("EDITING_PARAMETER::PrepareValue[2]")));

    // Size + 1 must not wrap to an empty buffer that is then written.
    EDITING_PARAMETER& text = set.Add(3, 0, ptStr, psEdit);
    text.Size = 0xFFFFFFFFu;
    EXPECT_FALSE(text.PrepareValue(true));
    EXPECT_FALSE(text.SetTextValue(QStringLiteral("x")));
    EXPECT_EQ(text.ValueAllocated(), 0u);
    // A Size equal to the storage limit is already too large.
    text.Size = MAX_VALUE_STORAGE;
    EXPECT_FALSE(text.PrepareValue(false));

    // A larger buffer is kept; a smaller one is replaced.
    text.Size = 4;
    ASSERT_TRUE(text.SetTextValue(QStringLiteral("abcdefgh")));
    EXPECT_EQ(text.GetTextValue(), QStringLiteral("abcd"));
    text.Size = 2;
    // Size 2 needs only 3 bytes, so the 5-byte buffer stays with its contents. The text still
    // reads as "abcd", which shows that reading does not cut to the new Size.
    ASSERT_TRUE(text.PrepareValue(false));
    EXPECT_EQ(text.ValueAllocated(), 5u);
    EXPECT_EQ(text.GetTextValue(), QStringLiteral("abcd"));
}

TEST_F(EditingParameterTest, ValueChecksByTypeAndStyle)
{
    EDITING_PARAMETER& s = set.Add(1, 0, ptStr, psEdit);
    s.Size = 8;
    s.State = PS_FROM_FILE;
    ASSERT_TRUE(s.SetTextValue(QStringLiteral("12345678")));
    EXPECT_EQ(s.CheckValue(), PC_VALID);
    // SetTextValue would cut the text to Size, so the buffer is filled directly. Nine characters
    // without a terminator exceed the 8 allowed.
    s.ValueBuffer.assign(9, 'x');
    EXPECT_EQ(s.CheckValue(), PC_OUT_OF_RANGE);

    EDITING_PARAMETER& i = set.Add(2, 0, ptInt, psEdit);
    i.State = PS_FROM_NAVIGATOR;
    i.MinS = -5;
    i.MaxS = 5;
    i.SetInt(-6);
    EXPECT_EQ(i.CheckValue(), PC_OUT_OF_RANGE);
    i.SetInt(5);
    EXPECT_EQ(i.CheckValue(), PC_VALID);
    i.State = PS_UNDEFINED; // no value: not checked
    i.SetInt(100);
    EXPECT_EQ(i.CheckValue(), PC_VALID);

    EDITING_PARAMETER& u = set.Add(3, 0, ptHex, psEdit);
    u.State = PS_CHANGED;
    u.MaxU = 0xFF;
    u.SetUInt(0x100);
    EXPECT_EQ(u.CheckValue(), PC_OUT_OF_RANGE);
    // The value is still 0x100 against a maximum of 0xFF; being read-only is enough to skip the
    // check.
    u.ReadOnly = true;
    EXPECT_EQ(u.CheckValue(), PC_VALID);

    EDITING_PARAMETER& combo = set.Add(4, 0, ptHex, psCombo);
    combo.State = PS_CHANGED;
    combo.MaxU = 0xFFFF;
    // Entries are separated by tabs, each a value, an equals sign and a caption. Matching goes by
    // number: 0x1F is found at index 0, while 0x21 is within MaxU but not listed, so it counts as
    // not selected.
    combo.ValueList = QStringLiteral("0x1F=Thirty one\t0x20=Thirty two");
    combo.SetUInt(0x1F);
    EXPECT_EQ(combo.FindValueInList(), 0);
    EXPECT_EQ(combo.CheckValue(), PC_VALID);
    combo.SetUInt(0x21);
    EXPECT_EQ(combo.CheckValue(), PC_NOT_SELECTED);
    combo.FreeEditingText = true;
    EXPECT_EQ(combo.CheckValue(), PC_VALID);

    EDITING_PARAMETER& ip = set.Add(5, 0, ptUInt, psIP);
    ip.State = PS_CHANGED;
    ip.SetUInt(0xFFFFFFFFFFull); // beyond MaxU 0, yet IP addresses are not range-checked
    EXPECT_EQ(ip.CheckValue(), PC_VALID);
}

TEST_F(EditingParameterTest, TelephoneFormat)
{
    struct Case {
        const char* text;
        int expected;
    };
    // Accepted here are empty text, eleven digits starting with 8, and +7 followed by ten digits.
    // The last row has eleven characters, but one is a space.
    const Case cases[] = {
        {"", PC_VALID},
        {"89161234567", PC_VALID},
        {"+79161234567", PC_VALID},
        {"79161234567", PC_BAD_FORMAT},
        {"+7916123456a", PC_BAD_FORMAT},
        {"8916123456", PC_BAD_FORMAT},
        {"+7(916)1234567", PC_BAD_FORMAT},
        {"8916123456 ", PC_BAD_FORMAT},
    };
    EDITING_PARAMETER& p = set.Add(1, 0, ptStr, psTelNo);
    // The longest row has 14 characters, so no text is cut and a refusal comes from the format
    // alone.
    p.Size = 16;
    p.State = PS_CHANGED;
    for (const Case& c : cases) {
        ASSERT_TRUE(p.SetTextValue(QString::fromLatin1(c.text)));
        EXPECT_EQ(p.CheckValue(), c.expected) << c.text;
    }
}

TEST_F(EditingParameterTest, RadioSelections)
{
    EDITING_PARAMETER& group = set.Add(1, 0, ptNoData, psGroup);
    EDITING_PARAMETER& a = set.Add(2, 1, ptUInt, psRadio);
    EDITING_PARAMETER& b = set.Add(3, 1, ptUInt, psRadio);
    a.State = b.State = PS_CHANGED;
    // The result depends on the whole group: none checked is not selected, two checked make both
    // buttons not defined, and exactly one makes both valid, including the unchecked one.
    EXPECT_EQ(a.CheckValue(), PC_NOT_SELECTED);
    a.SetChecked(1);
    b.SetChecked(1);
    EXPECT_EQ(group.CountSelected(), 2);
    EXPECT_EQ(a.CheckValue(), PC_NOT_DEFINED);
    EXPECT_EQ(b.CheckValue(), PC_NOT_DEFINED);
    b.SetChecked(0);
    EXPECT_EQ(a.CheckValue(), PC_VALID);
    EXPECT_EQ(b.CheckValue(), PC_VALID);

    // No parameter has id 77, so this button has no group to be counted in.
    EDITING_PARAMETER& orphan = set.Add(4, 77, ptUInt, psRadio);
    orphan.State = PS_CHANGED;
    EXPECT_EQ(orphan.CheckValue(), PC_NOT_DEFINED);

    EDITING_PARAMETER& rg = set.Add(5, 0, ptInt, psRadioGroup);
    rg.State = PS_CHANGED;
    rg.MinS = -10;
    rg.MaxS = 10;
    rg.ValueList = QStringLiteral("1=One\t-2=Minus two");
    // 3 lies within -10..10 but is missing from the list, so the list decides the result.
    rg.SetInt(3);
    EXPECT_EQ(rg.CheckValue(), PC_NOT_SELECTED);
    rg.SetInt(-2);
    EXPECT_EQ(rg.CheckValue(), PC_VALID);
    // A checked radio button below a radio group makes the group's own check fail, although its
    // value -2 is listed.
    EDITING_PARAMETER& extra = set.Add(6, 5, ptUInt, psRadio);
    extra.SetChecked(1);
    EXPECT_EQ(rg.CheckValue(), PC_NOT_DEFINED);
}

TEST_F(EditingParameterTest, DisabledDescendantsAreInactiveAndUnchecked)
{
    struct Case {
        uint8_t disable;
        uint32_t checked;
        bool active;
    };
    // DisableChildren 1 disables while the check is off, 2 while it is on, and 0 not at all.
    const Case cases[] = {
        {0, 0, true}, {0, 1, true}, {1, 0, false}, {1, 1, true}, {2, 0, true}, {2, 1, false},
    };
    EDITING_PARAMETER& check = set.Add(1, 0, ptUInt, psCheck);
    set.Add(2, 1, ptNoData, psGroup);
    // The leaf hangs below a group that hangs below the check, so the state must be found by
    // climbing more than one level.
    EDITING_PARAMETER& leaf = set.Add(3, 2, ptInt, psEdit);
    leaf.State = PS_CHANGED;
    leaf.SetInt(99); // out of its limits 0..0
    for (const Case& c : cases) {
        check.DisableChildren = c.disable;
        check.SetChecked(c.checked);
        EXPECT_EQ(leaf.IsActive(), c.active) << int(c.disable) << "/" << c.checked;
        EXPECT_EQ(leaf.CheckValue(), c.active ? PC_OUT_OF_RANGE : PC_VALID);
        // Only hiding checks count for the scripts' enabling test.
        EXPECT_TRUE(leaf.IsEnabledByParents());
        check.Make_children_invisible = true;
        EXPECT_EQ(leaf.IsEnabledByParents(), c.active);
        // The next row expects enabled parents before the flag is set, so it has to be cleared
        // here.
        check.Make_children_invisible = false;
    }
    // Groups and labels need no value to be active; others do.
    EDITING_PARAMETER& g = set.Add(4, 0);
    EXPECT_TRUE(g.IsActive());
    g.SetStyle(psLabel);
    EXPECT_TRUE(g.IsActive());
    g.SetStyle(psEdit);
    EXPECT_FALSE(g.IsActive());
}

TEST_F(EditingParameterTest, NamesByLanguageAndFullName)
{
    EDITING_PARAMETER& root = set.Add(0, -1);
    root.SetName(QStringLiteral("Root"));
    EDITING_PARAMETER& gps = set.Add(1, 0);
    gps.SetName(QStringLiteral("GPS"));
    gps.SetNameEn(QStringLiteral("Gps"));
    EDITING_PARAMETER& speed = set.Add(2, 1, ptUInt, psEdit);
    speed.SetName(QStringLiteral("Speed"));
    speed.SetNameRu(QStringLiteral("Скорость"));

    // Language 1 takes the Russian name and 0 the English one; a missing name or another language
    // number falls back to Name.
    EXPECT_EQ(speed.GetNameIn(1), QStringLiteral("Скорость"));
    EXPECT_EQ(gps.GetNameIn(1), QStringLiteral("GPS"));
    EXPECT_EQ(gps.GetNameIn(0), QStringLiteral("Gps"));
    EXPECT_EQ(speed.GetNameIn(0), QStringLiteral("Speed"));
    EXPECT_EQ(speed.GetNameIn(5), QStringLiteral("Speed"));

    speed.ValueList = QStringLiteral("1=a");
    speed.ValueList_RU = QStringLiteral("1=б");
    EXPECT_EQ(speed.GetValueListIn(1), QStringLiteral("1=б"));
    EXPECT_EQ(speed.GetValueListIn(0), QStringLiteral("1=a"));

    // The root's name is left out of a descendant's path, yet the root on its own returns its
    // name.
    EXPECT_EQ(speed.GetFullName(), gps.GetName() + QStringLiteral(".Speed"));
    EXPECT_EQ(root.GetFullName(), QStringLiteral("Root"));
    // A loop in the chain ends the name instead of the program.
    EDITING_PARAMETER& self = set.Add(9, 9);
    self.SetName(QStringLiteral("Self"));
    EXPECT_EQ(self.GetFullName(), QStringLiteral("Self"));
}

TEST_F(EditingParameterTest, LinksToRootAndRepairs)
{
    set.Add(0, -1);
    set.Add(1, 0);
    set.Add(2, 1);
    EDITING_PARAMETER& self = set.Add(3, 3);
    EDITING_PARAMETER& missing = set.Add(4, 50);
    EDITING_PARAMETER& loopA = set.Add(5, 6);
    set.Add(6, 5);
    EDITING_PARAMETER& unnumbered = set.Add(NO_PARAMETER_ID, 1);

    struct Case {
        uint32_t id;
        int depth;
        bool linked;
    };
    // The depth is the number of steps allowed up to the root: id 2 climbs through 1 to 0 and
    // needs two. At 100 the budget exceeds the size of the set, so ids 3, 4 and 5 fail because of
    // their links.
    const Case cases[] = {
        {0, 0, true}, {1, 1, true}, {1, 0, false}, {2, 2, true}, {2, 1, false},
        {3, 100, false}, {4, 100, false}, {5, 100, false},
    };
    for (const Case& c : cases)
        EXPECT_EQ(set.GetParameter(c.id)->IsLinkedToRoot(c.depth), c.linked) << c.id << "/" << c.depth;
    EXPECT_FALSE(unnumbered.IsLinkedToRoot(100));

    EXPECT_TRUE(self.RepairLinks(8));
    EXPECT_EQ(self.GroupID, 0);
    EXPECT_TRUE(missing.RepairLinks(8));
    EXPECT_EQ(missing.GroupID, 0);
    EXPECT_TRUE(loopA.RepairLinks(8));
    // Only the way to the root is required here, not which link of the loop was changed.
    EXPECT_TRUE(loopA.IsLinkedToRoot(8));

    // With this value the set has no id to hand out, so the repair must fail. Once 70 is available
    // the parameter takes it and keeps its valid parent 1.
    set.nextId = NO_PARAMETER_ID;
    EXPECT_FALSE(unnumbered.RepairLinks(8));
    set.nextId = 70;
    EXPECT_TRUE(unnumbered.RepairLinks(8));
    EXPECT_EQ(unnumbered.ID, 70u);
    EXPECT_EQ(unnumbered.GroupID, 1);

    EDITING_PARAMETER& root = *set.GetParameter(0);
    // Id 0 counts as the root only while its own parent is -1. With any other parent even the
    // intact chain 2, 1, 0 is no longer linked.
    root.GroupID = 5;
    EXPECT_FALSE(set.GetParameter(2)->IsLinkedToRoot(10));
    EXPECT_TRUE(root.RepairLinks(10));
    EXPECT_EQ(root.GroupID, -1);
}

TEST_F(EditingParameterTest, ComparatorsDoNotWrap)
{
    EDITING_PARAMETER a, b;
    a.ID = 0;
    b.ID = NO_PARAMETER_ID;
    EXPECT_LT(EDITING_PARAMETER::CompareById(a, b), 0);
    EXPECT_GT(EDITING_PARAMETER::CompareById(b, a), 0);
    // Subtracting these two would overflow a 32-bit int; wrapped, the difference is 1 and the
    // order would be reversed.
    a.GroupID = std::numeric_limits<int32_t>::min();
    b.GroupID = std::numeric_limits<int32_t>::max();
    EXPECT_LT(EDITING_PARAMETER::CompareByGroup(&a, &b), 0);
    b.GroupID = a.GroupID;
    EXPECT_EQ(EDITING_PARAMETER::CompareByGroup(&a, &b), 0);
}

TEST_F(EditingParameterTest, ListFormsAndClearing)
{
    struct Case {
        uint8_t type;
        uint64_t bits;
        const char* text;
    };
    const Case cases[] = {
        {ptInt, uint64_t(-42), "-42"},
        {ptUInt, 18446744073709551615ull, "18446744073709551615"},
        {ptHex, 0xabcull, "0xABC"},
    };
    EDITING_PARAMETER p;
    for (const Case& c : cases) {
        p.SetType(c.type);
        // The raw 64 bits are written directly, so -42 relies on the type to be read as signed.
        p.ValueBits = c.bits;
        EXPECT_EQ(p.ListFormText(), QString::fromLatin1(c.text));
    }
    p.SetType(ptFloat);
    p.SetDouble(-1.5);
    EXPECT_EQ(p.ListFormText(), QStringLiteral("-1.5"));
    p.SetType(ptData);
    p.Size = 3;
    // The explicit length keeps the final zero byte, which would otherwise end the literal.
    ASSERT_TRUE(p.SetBytesValue(QByteArray("\x0a\xff\x00", 3)));
    EXPECT_EQ(p.ListFormText(), QStringLiteral("0AFF00"));

    p.State = PS_CHANGED;
    p.ClearValue();
    EXPECT_EQ(p.State, PS_UNDEFINED);
    // Clearing zeroes the bytes but keeps their count.
    EXPECT_EQ(p.GetBytesValue(), QByteArray(3, '\0'));
    p.SetType(ptUInt);
    p.SetStyle(psCheck);
    // The check state occupies the low 32 bits, so clearing resets only that half and the upper
    // half must survive.
    p.ValueBits = 0x1234567800000001ull;
    p.ClearValue();
    EXPECT_EQ(p.ValueBits, 0x1234567800000000ull);
}

} // namespace
