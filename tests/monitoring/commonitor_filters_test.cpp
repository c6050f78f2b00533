/*
 * Pins down the packet filters of the COM monitor from the single test up to the whole filter.
 * Integer, data and mask filters are checked first, then the packet filter that combines them, and
 * last the XML they are saved to and loaded from. Most tests run a table of rows, each on a fresh
 * filter and with a trace that names the row where one is needed. The loading tests fill a filter
 * with other values beforehand, so that a reset after damaged input can be told from a value that
 * was merely left alone.
 */
#include "ComMonitorTestSupport.h"

#include "monitoring/ComMonitorFilters.h"

#include <gtest/gtest.h>

using namespace kestrin;

namespace {

// The type and the check are plain bytes rather than enumerations, so that rows can also hold
// values the filter does not know, such as 7 and 9.
struct IntCase {
    const char* name;
    uint8_t type, check;
    int size;
    int64_t min, max, value;
    bool expected;
};

// In the mask mode MinValue holds the bits that must be set and MaxValue the bits that may be.
// With 0x01 and 0x0F, 0x03 passes, 0x02 fails because bit 0 is missing, and 0x11 fails because
// 0x10 lies outside 0x0F. Both range edges belong to the range. The value -1 is the largest number
// when eight unsigned bytes are compared, hence above 10.
TEST(ComMonitorFilterInt, CheckTruthTable)
{
    const IntCase cases[] = {
        {"in range low edge", ValueType_Unsigned, VarCheck_InRange, 1, 3, 5, 3, true},
        {"in range high edge", ValueType_Unsigned, VarCheck_InRange, 1, 3, 5, 5, true},
        {"below range", ValueType_Unsigned, VarCheck_InRange, 1, 3, 5, 2, false},
        {"out range inside", ValueType_Unsigned, VarCheck_OutRange, 1, 3, 5, 4, false},
        {"out range above", ValueType_Unsigned, VarCheck_OutRange, 1, 3, 5, 6, true},
        {"mask 0x01", ValueType_Hex, VarCheck_BitMask, 1, 0x01, 0x0F, 0x01, true},
        {"mask 0x03", ValueType_Hex, VarCheck_BitMask, 1, 0x01, 0x0F, 0x03, true},
        {"mask 0x0F", ValueType_Hex, VarCheck_BitMask, 1, 0x01, 0x0F, 0x0F, true},
        {"mask 0x02 lacks a required bit", ValueType_Hex, VarCheck_BitMask, 1, 0x01, 0x0F, 0x02, false},
        {"mask 0x11 has a bit outside", ValueType_Hex, VarCheck_BitMask, 1, 0x01, 0x0F, 0x11, false},
        {"signed compares signed", ValueType_Signed, VarCheck_InRange, 1, -128, -1, -5, true},
        {"unsigned compares unsigned", ValueType_Unsigned, VarCheck_InRange, 8, 0, 10, -1, false},
        {"unknown mode passes", ValueType_Unsigned, 7, 1, 3, 5, 100, true},
        {"unknown type passes", 9, VarCheck_InRange, 1, 3, 5, 100, true},
    };
    for (const IntCase& c : cases) {
        SCOPED_TRACE(c.name);
        CLogFilterInt f(c.size);
        f.ValueType = c.type;
        f.VarCheck = c.check;
        f.MinValue = c.min;
        f.MaxValue = c.max;
        EXPECT_EQ(f.Check(c.value), c.expected);
    }
}

// Limits travel as int64_t even for unsigned types, so the highest value of eight unsigned bytes,
// all bits set, reads as -1.
TEST(ComMonitorFilterInt, LimitsAndSetSizeAndClamp)
{
    struct Row {
        uint8_t type;
        int size;
        int64_t lo, hi;
    } rows[] = {
        {ValueType_Unsigned, 1, 0, 255},
        {ValueType_Hex, 3, 0, 0xFFFFFF},
        {ValueType_Signed, 1, -128, 127},
        {ValueType_Signed, 2, -32768, 32767},
        {ValueType_Signed, 8, INT64_MIN, INT64_MAX},
        {ValueType_Unsigned, 8, 0, -1},
    };
    for (const Row& r : rows) {
        CLogFilterInt f(r.size);
        f.ValueType = r.type;
        // Both start at 1, which is no limit in any row, so a limit that was not written would
        // show.
        int64_t lo = 1, hi = 1;
        f.GetTypeLimits(&lo, &hi);
        EXPECT_EQ(lo, r.lo);
        EXPECT_EQ(hi, r.hi);
    }
    // Shrinking from two bytes to one pulls only the bounds that no longer fit: 300 becomes 255
    // while 100 stays.
    CLogFilterInt a(2);
    a.MinValue = 100;
    a.MaxValue = 300;
    a.SetSizeAndClamp(1);
    EXPECT_EQ(a.MinValue, 100);
    EXPECT_EQ(a.MaxValue, 255);
    // With both bounds above the new limit, the range closes to the single value 255.
    CLogFilterInt b(2);
    b.MinValue = 300;
    b.MaxValue = 500;
    b.SetSizeAndClamp(1);
    EXPECT_EQ(b.MinValue, 255);
    EXPECT_EQ(b.MaxValue, 255);
    // Sizes are held within 1 to 8 bytes: 0 becomes 1 and 12 becomes 8.
    CLogFilterInt c(1);
    c.SetSizeAndClamp(0);
    EXPECT_EQ(c.ValueSize, 1);
    c.SetSizeAndClamp(12);
    EXPECT_EQ(c.ValueSize, 8);
}

// Each row is turned into text and parsed back, so the two directions must agree. Hex text is in
// capitals without a prefix or leading zeros.
TEST(ComMonitorFilterInt, TextForms)
{
    struct Row {
        uint8_t type;
        int64_t v;
        const char* text;
    } rows[] = {
        {ValueType_Signed, -5, "-5"},
        {ValueType_Unsigned, 255, "255"},
        {ValueType_Unsigned, -1, "18446744073709551615"},
        {ValueType_Hex, 0, "0"},
        {ValueType_Hex, 0xABC, "ABC"},
    };
    for (const Row& r : rows) {
        CLogFilterInt f(8);
        f.ValueType = r.type;
        EXPECT_EQ(f.ValueText(r.v), QLatin1String(r.text));
        int64_t back = 0;
        ASSERT_TRUE(f.ParseValue(QLatin1String(r.text), back));
        EXPECT_EQ(back, r.v);
    }
    CLogFilterInt hex(1);
    hex.ValueType = ValueType_Hex;
    // A failed parse must leave the caller's variable as it was, which the 7 shows after each bad
    // text.
    int64_t v = 7;
    for (const char* bad : {"", "-", "1G", "0x10", " 1"}) {
        EXPECT_FALSE(hex.ParseValue(QLatin1String(bad), v)) << bad;
        EXPECT_EQ(v, 7);
    }
    // Small hex letters are accepted on input, although the output uses capitals.
    EXPECT_TRUE(hex.ParseValue(QStringLiteral("ff"), v));
    EXPECT_EQ(v, 255);
    CLogFilterInt dec(1);
    EXPECT_TRUE(dec.ParseValue(QStringLiteral("-1"), v)); // two's complement for every type
    EXPECT_EQ(v, -1);
    EXPECT_FALSE(dec.ParseValue(QStringLiteral("A"), v));
}

TEST(ComMonitorFilterDataInt, ReadsLittleEndianWithSignExtension)
{
    CLogFilterDataInt t;
    // Four bytes from offset 10 need 14 bytes of data. With a length of 12 the value is only half
    // there, and then AllowIfNotExists alone decides the result.
    t.StartByte = 10;
    t.SetSizeAndClamp(4);
    // The bytes 1, 2, 3, 4 read lowest first make 0x04030201. Equal bounds accept exactly that
    // number, so another byte order would fail.
    t.MinValue = 0x04030201;
    t.MaxValue = 0x04030201;
    t.AllowIfNotExists = true;
    std::vector<uint8_t> data(14, 0);
    data[10] = 1, data[11] = 2, data[12] = 3, data[13] = 4;
    EXPECT_TRUE(t.Check(data.data(), 12)); // value not held: AllowIfNotExists
    t.AllowIfNotExists = false;
    EXPECT_FALSE(t.Check(data.data(), 12));
    // Null data is rejected here even though the given length would be enough.
    EXPECT_FALSE(t.Check(nullptr, 14));
    EXPECT_TRUE(t.Check(data.data(), 14));

    CLogFilterDataInt s;
    s.ValueType = ValueType_Signed;
    s.MinValue = -128;
    s.MaxValue = -1;
    // One byte, two readings: 0x80 is -128 when signed and 128 when unsigned, and each range
    // admits only its own reading.
    const uint8_t b80[] = {0x80};
    EXPECT_TRUE(s.Check(b80, 1));
    s.ValueType = ValueType_Unsigned;
    s.MinValue = 128;
    s.MaxValue = 128;
    EXPECT_TRUE(s.Check(b80, 1));
    // StartByte + size past a 16-bit offset never wraps.
    CLogFilterDataInt far;
    // The end is 65535 + 8 = 65543. Cut to 16 bits it would be 7 and seem to fit into the 14
    // bytes, so the sum needs a wider type.
    far.StartByte = 65535;
    far.SetSizeAndClamp(8);
    far.AllowIfNotExists = true;
    EXPECT_TRUE(far.Check(data.data(), data.size()));
}

TEST(ComMonitorFilterByMask, BitsBeyondTheStoredOnesAreRejected)
{
    CLogFilterByMask m;
    // A new mask has no bits stored, so it rejects even number 0.
    EXPECT_FALSE(m.Check(0));
    m.SetBit(0x47, true);
    EXPECT_TRUE(m.Check(0x47));
    EXPECT_FALSE(m.Check(0x48));
    EXPECT_FALSE(m.Check(0xFF));
    // The text starts with the bit count, 0x47 + 1 = 0x48, as a little-endian word, and three
    // words of bits follow. Number 0x47 is 71 = 2 * 32 + 7, so it is bit 7 of the third word,
    // written 80000000.
    EXPECT_EQ(m.ToHex(), QStringLiteral("48000000000000000000000080000000"));
    // Setting a bit past the stored ones makes the set grow up to it.
    m.SetBit(0xFF, true);
    EXPECT_TRUE(m.Check(0xFF));
}

// The setup is a plain function pointer, so the lambdas in the table cannot capture anything; each
// works only on the filter it is given.
struct PacketCase {
    const char* name;
    void (*setup)(CLogPacketFilter&);
    PacketBytes packet;
    bool expected;
};

// A filter accepts a packet only if at least one part is in effect and every part in effect
// accepts. A switch alone is not enough: UseFlags needs one of its sub-switches, and UseData needs
// at least one test in its list.
TEST(ComMonitorPacketFilter, CheckTruthTable)
{
    const PacketBytes plain = MakePacket(0x47, 0xC1, 0x12, 0x80, 0x0001, 1, {0x0A, 0x0B, 0x0C});
    const PacketCase cases[] = {
        {"no part in effect", [](CLogPacketFilter&) {}, plain, false},
        {"UseFlags without a sub-switch", [](CLogPacketFilter& f) { f.UseFlags = true; }, plain, false},
        {"UseFlagsType without UseFlags",
         [](CLogPacketFilter& f) {
             // The sub-switch and its mask are both set, yet they count for nothing while UseFlags
             // is off.
             f.UseFlagsType = true;
             f.FilterFlagsType.SetBit(0, true);
         },
         plain, false},
        {"UseData without a data test", [](CLogPacketFilter& f) { f.UseData = true; }, plain, false},
        {"From accepted",
         [](CLogPacketFilter& f) {
             f.UseFrom = true;
             f.FilterFrom.SetBit(0x47, true);
         },
         plain, true},
        {"From rejected",
         [](CLogPacketFilter& f) {
             f.UseFrom = true;
             f.FilterFrom.SetBit(0x48, true);
         },
         plain, false},
        {"Num 0x83 against 0..5",
         [](CLogPacketFilter& f) {
             // The whole byte is compared: 0x83 is 131 and so above 5, although its low bits alone
             // would give 3 and pass.
             f.UseNum = true;
             f.FilterNum.MaxValue = 5;
         },
         MakePacket(0x47, 0xC1, 1, 0x83, 0, 0), false},
        {"Num 3 against 0..5",
         [](CLogPacketFilter& f) {
             f.UseNum = true;
             f.FilterNum.MaxValue = 5;
         },
         MakePacket(0x47, 0xC1, 1, 0x03, 0, 0), true},
        {"Flags type echo",
         [](CLogPacketFilter& f) {
             // Flags of 0x0004 read as type 1, the only number in the set.
             f.UseFlags = f.UseFlagsType = true;
             f.FilterFlagsType.SetBit(1, true);
         },
         MakePacket(0xC1, 0x47, 1, 0x80, 0x0004, 0xFF), true},
        {"Flags ack kind 1 wanted, 2 given",
         [](CLogPacketFilter& f) {
             // Flags of 0x0002 read as acknowledgement kind 2, which a set holding only 1 rejects.
             f.UseFlags = f.UseFlagsAck = true;
             f.FilterFlagsAck.SetBit(1, true);
         },
         MakePacket(0xC1, 0x47, 1, 0x80, 0x0002, 0), false},
        {"Pipe 0xFF",
         [](CLogPacketFilter& f) {
             f.UsePipe = true;
             f.FilterPipe.SetBit(0xFF, true);
         },
         MakePacket(0xC1, 0x47, 1, 0x80, 0, 0xFF), true},
        {"Length 3 in 0..2",
         [](CLogPacketFilter& f) {
             // The length is that of the data, three bytes in this packet, one more than the range
             // allows.
             f.UseLength = true;
             f.FilterLength.MaxValue = 2;
         },
         plain, false},
        {"data test passes",
         [](CLogPacketFilter& f) {
             f.UseData = true;
             // The list owns the test it appends and returns a pointer for filling it in.
             // StartByte counts from the start of the packet's data, so offset 2 is the byte 0x0C.
             auto* t = f.FilterData.Append();
             t->StartByte = 2;
             t->MinValue = t->MaxValue = 0x0C;
         },
         plain, true},
        {"second data test fails",
         [](CLogPacketFilter& f) {
             f.UseData = true;
             // The first test takes any byte value, so the rejection comes from the second, which
             // wants 1 while the first data byte is 0x0A.
             f.FilterData.Append()->MaxValue = 255;
             auto* t = f.FilterData.Append();
             t->MinValue = t->MaxValue = 1;
         },
         plain, false},
        {"first failing part rejects",
         [](CLogPacketFilter& f) {
             // The length of 3 fits 0 to 100, but one accepting part cannot make up for a
             // rejecting one.
             f.UseFrom = true; // empty set
             f.UseLength = true;
             f.FilterLength.MaxValue = 100;
         },
         plain, false},
    };
    for (const PacketCase& c : cases) {
        SCOPED_TRACE(c.name);
        CLogPacketFilter f;
        c.setup(f);
        EXPECT_EQ(f.Check(c.packet.packet()), c.expected);
    }
}

// Only yes and no count as booleans, in any case of letters. Anything else returns false and
// leaves the variable alone, so a caller's default survives.
TEST(ComMonitorXmlHelpers, BooleansAndAttributes)
{
    XmlText x(QStringLiteral("<a y='YES' n='no' one='1' t='true' e=''/>"));
    bool flag = false;
    EXPECT_TRUE(ReadXmlBool(x.root(), QStringLiteral("y"), flag));
    EXPECT_TRUE(flag);
    EXPECT_TRUE(ReadXmlBool(x.root(), QStringLiteral("n"), flag));
    EXPECT_FALSE(flag);
    flag = true;
    for (const char* name : {"one", "t", "e", "missing"}) {
        EXPECT_FALSE(ReadXmlBool(x.root(), QLatin1String(name), flag)) << name;
        EXPECT_TRUE(flag);
    }
    QString text = QStringLiteral("kept");
    EXPECT_FALSE(ReadXmlAttribute(x.root(), QStringLiteral("missing"), text));
    EXPECT_EQ(text, QStringLiteral("kept"));
    // An attribute that is present but empty counts as read and clears the text, whereas a missing
    // one keeps it.
    EXPECT_TRUE(ReadXmlAttribute(x.root(), QStringLiteral("e"), text));
    EXPECT_TRUE(text.isEmpty());
}

// Gives the whole document as text, so that two filters can be compared by what they save instead
// of field by field.
QString savedFilter(const CLogPacketFilter& f)
{
    XmlOutElement root(QStringLiteral("Filter"));
    EXPECT_TRUE(f.SaveToXml(&root));
    return QString::fromUtf8(WriteXmlDocument(root));
}

// The filter mixes changed and default parts. It is checked against the expected markup first,
// because a matching load and save could agree on a wrong format.
TEST(ComMonitorFilterXml, SaveLoadRoundTrip)
{
    CLogPacketFilter f;
    f.UseFrom = f.UseNum = f.UseFlags = f.UseFlagsAck = f.UseData = true;
    f.FilterFrom.SetBit(0x47, true);
    f.FilterNum.ValueType = ValueType_Signed;
    f.FilterNum.MinValue = -3;
    f.FilterNum.MaxValue = 100;
    f.FilterFlagsAck.SetBit(2, true);
    f.FilterLength.ValueType = ValueType_Hex;
    f.FilterLength.MaxValue = 0xABCD;
    auto* t = f.FilterData.Append();
    t->StartByte = 7;
    t->SetSizeAndClamp(2);
    t->AllowIfNotExists = true;
    t->VarCheck = VarCheck_BitMask;
    f.FilterData.Append();
    const QString text = savedFilter(f);
    EXPECT_TRUE(text.contains(QStringLiteral(
        "<Filter UseFrom=\"Yes\" UseTo=\"No\" UseID=\"No\" UseNum=\"Yes\" UseFlags=\"Yes\" UseFlagsType=\"No\" "
        "UseFlagsAck=\"Yes\" UsePipe=\"No\" UseLength=\"No\" UseData=\"Yes\">")))
        << qPrintable(text);
    EXPECT_TRUE(text.contains(QStringLiteral("\t<FilterFrom Mask=\"48000000000000000000000080000000\"/>")));
    EXPECT_TRUE(text.contains(QStringLiteral(
        "<FilterNum VarCheck=\"InRange\" ValueType=\"Signed\" MinValue=\"-3\" MaxValue=\"100\" ValueSize=\"1\"/>")));
    EXPECT_TRUE(text.contains(QStringLiteral(
        "\t\t<Check_0 VarCheck=\"BitMask\" ValueType=\"Unsigned\" MinValue=\"0\" MaxValue=\"0\" ValueSize=\"2\" "
        "StartByte=\"7\" AllowIfNotExists=\"Yes\"/>")));

    // The second filter starts from its defaults, so every setting in its text that differs from
    // them must have come through the XML.
    XmlText x(text);
    CLogPacketFilter g;
    ASSERT_TRUE(g.LoadFromXml(x.root()));
    EXPECT_EQ(savedFilter(g), text);
}

// The leniency of the loaders, one damaged attribute per row.
TEST(ComMonitorFilterXml, LoadLeniency)
{
    const QString good = QStringLiteral(
        "<FilterID VarCheck='%1' ValueType='Unsigned' MinValue='%2' MaxValue='9' %3/>");
    struct Row {
        const char* check;
        const char* min;
        const char* size;
        bool ok;
        int expectedSize;
    } rows[] = {
        {"inrange", "1", "ValueSize='2'", true, 2},
        {"BITMASK", "1", "ValueSize='2'", true, 2},
        {"Other", "1", "ValueSize='2'", false, 2},
        {"InRange", "x", "ValueSize='2'", false, 2},
        {"InRange", "1", "ValueSize='abc'", true, 2}, // size kept
        {"InRange", "1", "", false, 2},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(std::string(r.check) + " " + r.min + " " + r.size);
        XmlText x(good.arg(QLatin1String(r.check), QLatin1String(r.min), QLatin1String(r.size)));
        // The type and the lower bound are set to values that no row contains, so that both a
        // successful load and a reset can be seen.
        CLogFilterInt f(2);
        f.ValueType = ValueType_Hex;
        f.MinValue = 5;
        EXPECT_EQ(f.ReloadFromXml(x.root()), r.ok);
        EXPECT_EQ(f.ValueSize, r.expectedSize);
        // A refused load does not keep the earlier settings: type and bounds fall back to unsigned
        // and zero. The size stays at 2, the value it had before the load.
        if (!r.ok) {
            EXPECT_EQ(f.ValueType, ValueType_Unsigned);
            EXPECT_EQ(f.MinValue, 0);
            EXPECT_EQ(f.MaxValue, 0);
        }
    }
    // StartByte is stored modulo 65536.
    XmlText start(QStringLiteral("<C VarCheck='InRange' ValueType='Unsigned' MinValue='0' MaxValue='1' ValueSize='1' "
                                 "StartByte='70000' AllowIfNotExists='No'/>"));
    CLogFilterDataInt d;
    EXPECT_TRUE(d.ReloadFromXml(start.root()));
    // 70000 - 65536 = 4464.
    EXPECT_EQ(d.StartByte, 4464);
    XmlText badAllow(QStringLiteral("<C VarCheck='InRange' ValueType='Unsigned' MinValue='0' MaxValue='1' "
                                    "ValueSize='1' StartByte='5' AllowIfNotExists='1'/>"));
    // A bad AllowIfNotExists fails the load and also clears the start byte, which still held 4464
    // from the load before.
    EXPECT_FALSE(d.ReloadFromXml(badAllow.root()));
    EXPECT_EQ(d.StartByte, 0);
}

TEST(ComMonitorFilterXml, MasksAndPartsSwitchOff)
{
    CLogFilterByMask m;
    m.SetBit(3, true);
    XmlText empty(QStringLiteral("<M Mask=''/>"));
    EXPECT_TRUE(m.LoadFromXml(empty.root()));
    EXPECT_TRUE(m.Check(3)); // empty text keeps the set
    // The texts fail for different reasons: an odd number of digits, a count of 0x48 bits with one
    // word where three are needed, letters that are not hex, and a huge count with no bits behind
    // it.
    for (const char* bad : {"ABC", "4800000000000000", "ZZ000000", "FFFFFFFF"}) {
        // A failed load empties the set, so the bit has to be set again before each text.
        m.SetBit(3, true);
        XmlText x(QStringLiteral("<M Mask='%1'/>").arg(QLatin1String(bad)));
        EXPECT_FALSE(m.LoadFromXml(x.root())) << bad;
        EXPECT_FALSE(m.Check(3)) << bad;
    }

    const QString filter = QStringLiteral(
        "<Filter UseFrom='YES' UseTo='1' UseData='Yes' UseNum='Yes'>"
        "<FilterFrom Mask='ABC'/>"
        "<FilterNum VarCheck='InRange' ValueType='Unsigned' MinValue='0' MaxValue='5' ValueSize='1'/>"
        "<FilterData>"
        "<A VarCheck='InRange' ValueType='Unsigned' MinValue='0' MaxValue='5' ValueSize='1' StartByte='0' AllowIfNotExists='No'/>"
        "<B VarCheck='Bad' ValueType='Unsigned' MinValue='0' MaxValue='5' ValueSize='1' StartByte='0' AllowIfNotExists='No'/>"
        "<C VarCheck='InRange' ValueType='Unsigned' MinValue='0' MaxValue='5' ValueSize='1' StartByte='0' AllowIfNotExists='No'/>"
        "</FilterData></Filter>");
    XmlText x(filter);
    CLogPacketFilter f;
    // Damage inside a part does not fail the whole load; it only switches that part off, so the
    // result here is still true.
    EXPECT_TRUE(f.LoadFromXml(x.root()));
    EXPECT_FALSE(f.UseFrom); // bad mask switches its part off
    EXPECT_FALSE(f.UseTo);   // "1" is no boolean
    EXPECT_TRUE(f.UseNum);
    EXPECT_FALSE(f.UseData); // second data test invalid: the list is emptied
    EXPECT_EQ(f.FilterData.Count(), 0);

    // The names of the elements inside the list do not matter, and the order in the document
    // becomes the order of the tests.
    const QString three = QStringLiteral(
        "<FilterData>"
        "<X VarCheck='InRange' ValueType='Unsigned' MinValue='0' MaxValue='5' ValueSize='1' StartByte='0' AllowIfNotExists='No'/>"
        "<Y VarCheck='InRange' ValueType='Hex' MinValue='A' MaxValue='F' ValueSize='1' StartByte='1' AllowIfNotExists='No'/>"
        "<Z VarCheck='OutRange' ValueType='Signed' MinValue='-1' MaxValue='5' ValueSize='2' StartByte='2' AllowIfNotExists='Yes'/>"
        "</FilterData>");
    XmlText y(three);
    CLogFilterData list;
    EXPECT_TRUE(list.ReloadFromXml(y.root()));
    ASSERT_EQ(list.Count(), 3);
    EXPECT_EQ(list.Item(1)->Caption(), QStringLiteral("Hex(1,1)"));
    EXPECT_EQ(list.Item(2)->Caption(), QStringLiteral("Signed(2,2)"));

    CLogPacketFilter none;
    none.UseFrom = true;
    // A null element fails the load, and the switch set just before is cleared rather than kept.
    EXPECT_FALSE(none.ReloadFromXml(QDomElement()));
    EXPECT_FALSE(none.UseFrom);
}

} // namespace
