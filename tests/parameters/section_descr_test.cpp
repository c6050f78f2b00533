/*
 * Checks the field descriptions of a section and the values loaded through them. The pool hands
 * out a copy of a built-in section holding the fields of one version; a PARAM_SECTION made with it
 * takes raw records through LoadBlock, and AddSecondary appends further rows after that. Display
 * choices go out through SaveDisplay and come back after the next ParamscInit. The fixture runs
 * each test between ParamscInit and ParamscDone in a temporary folder, with a scripted responder
 * collecting the message boxes.
 */
#include "library/MessagesSystem.h"
#include "parameters/ParamDescr.h"
#include "platform/IniFile.h"

#include <QFile>
#include <QTemporaryDir>
#include <gtest/gtest.h>

using namespace kestrin;

namespace {

// A zero-filled record with the item in its first four bytes, low byte first: 262144 becomes 0, 0,
// 4, 0. A length below 4 cuts the item short instead of writing past the end.
QByteArray Record(uint32_t item, int length)
{
    QByteArray r(length, '\0');
    for (int i = 0; i < 4 && i < length; ++i)
        r[i] = char((item >> (8 * i)) & 0xFF);
    return r;
}

const unsigned char* Bytes(const QByteArray& b) { return reinterpret_cast<const unsigned char*>(b.constData()); }

class SectionDescrTest : public ::testing::Test {
public:
    void SetUp() override
    {
        ASSERT_TRUE(dir.isValid());
        // Every test gets its own folder, so display choices saved by one cannot reach another.
        ParamscInit(dir.filePath(QStringLiteral("kestrin")));
    }
    void TearDown() override { ParamscDone(); }
    QTemporaryDir dir;
    CScriptedResponder responder;
    // Has to come after responder: members are built in this order and destroyed in reverse, so
    // the scope never outlives the object it refers to.
    ScopedResponder scope{responder};
};

TEST_F(SectionDescrTest, PoolCopiesHoldTheFieldsOfTheirVersion)
{
    const SECTION_DESCR* builtIn = BuiltInSection(SYSINFO_SECTION_ID);
    ASSERT_NE(builtIn, nullptr);
    EXPECT_EQ(builtIn->count, 75);
    EXPECT_EQ(builtIn->flags, 5u);
    struct Case {
        uint32_t version;
        int count;
    };
    // The built-in section lists the fields of all versions together, 75 of them, and a copy takes
    // those that apply. Versions 5 and 143 get just the three common fields; 262144 gets nine more
    // and 65536 twenty more.
    for (const Case c : {Case{262144, 12}, Case{123, 23}, Case{5, 3}, Case{65536, 23}, Case{143, 3}}) {
        const SECTION_DESCR* copy = SectionDescrPool().Get(SYSINFO_SECTION_ID, c.version);
        ASSERT_NE(copy, nullptr);
        EXPECT_EQ(copy->count, c.count) << c.version;
        EXPECT_EQ(copy->version, c.version);
        // The fields must point to the copy they sit in, not to the built-in section they were
        // taken from.
        for (int i = 0; i < copy->count; ++i)
            EXPECT_EQ(copy->fields[i].pSection, copy);
        // A second request returns the same object, so pointers to a copy can be compared.
        EXPECT_EQ(SectionDescrPool().Get(SYSINFO_SECTION_ID, c.version), copy);
    }
    EXPECT_EQ(SectionDescrPool().Get(7, 0), nullptr);
    const SECTION_DESCR* pins = SectionDescrPool().Get(SYSINFO_SECTION_ID, 65536);
    // Three common fields come first, then four for each port counted from 0, so port 4 starts at
    // index 19.
    EXPECT_EQ(pins->fields[3 + 4 * 4].name, QString::fromUtf8("Порт 4: Выводы, закороченные на GND"));
    EXPECT_EQ(pins->fields[3 + 4 * 4].offset, 128u);
    EXPECT_TRUE(pins->fields[6].inverted);
}

TEST_F(SectionDescrTest, TypeTexts)
{
    PARAM_DESCR d;
    struct Case {
        uint8_t type;
        int size;
        bool hex, isSigned;
        int enumIndex;
        const char* text;
    };
    // One descriptor serves all rows, which works because each row sets every member used. A
    // mask's size is shown in bits, 4 * 8 = 32. The unknown type 200 is printed as a signed byte,
    // 200 - 256 = -56.
    const Case cases[] = {
        {pdtInteger, 4, false, false, -1, "DEC(4u)"}, {pdtInteger, 4, true, false, -1, "HEX(4u)"},
        {pdtInteger, 4, false, true, -1, "DEC(4s)"},  {pdtString, 20, false, false, -1, "String(20)"},
        {pdtData, 3, false, false, -1, "Data(3)"},    {pdtBitMask, 4, false, false, -1, "Bit mask(32)"},
        {pdtEnum, 4, false, false, -1, "Enum"},       {pdtEnum, 4, false, false, 2, "Name from list"},
        {pdtFlag, 1, false, false, -1, "Flag (bool)"}, {pdtSeparator, 1, false, false, -1, ""},
        {pdtTelNo, 1, false, false, -1, "Tel.No"},    {200, 1, false, false, -1, "TYPE#-56"},
    };
    for (const Case& c : cases) {
        d.type = c.type;
        d.size = c.size;
        d.isHex = c.hex;
        d.isSigned = c.isSigned;
        d.enumIndex = c.enumIndex;
        EXPECT_EQ(d.TypeText(), QString::fromLatin1(c.text));
    }
}

TEST_F(SectionDescrTest, LoadingRecordsOfEveryLength)
{
    const SECTION_DESCR* clocks = SectionDescrPool().Get(SYSINFO_SECTION_ID, 262144);
    PARAM_SECTION item(262144, 0, clocks, nullptr);
    QByteArray r = Record(262144, 64);
    r.replace(4, 5, "Clock");
    // The low byte of the four-byte field at offset 60, whose id is 2. FindParam searches by id,
    // whereas IsLoaded takes an index.
    r[60] = 7;
    ASSERT_TRUE(item.LoadBlock(Bytes(r), uint32_t(r.size())));
    EXPECT_EQ(int(item.values.size()), 12); // no remainder: the fitting part ends at 64
    EXPECT_TRUE(item.IsLoaded(0) && item.IsLoaded(1) && item.IsLoaded(2));
    EXPECT_FALSE(item.IsLoaded(3));
    EXPECT_EQ(item.values[0].data, QByteArray("Clock") + QByteArray(15, '\0'));
    EXPECT_EQ(item.FindParam(2)->value, 7u);

    // A longer record updates the values, adds no remainder row.
    QByteArray longer = Record(262144, 130);
    longer[72] = 0x10;
    ASSERT_TRUE(item.LoadBlock(Bytes(longer), uint32_t(longer.size())));
    EXPECT_EQ(int(item.values.size()), 12);
    EXPECT_EQ(item.FindParam(6)->value, 0x10u);
    // A shorter one leaves what it lacks.
    ASSERT_TRUE(item.LoadBlock(Bytes(r), uint32_t(r.size())));
    EXPECT_EQ(item.FindParam(6)->value, 0x10u);
    // The block is replaced by the latest record, while values beyond its end stay from the longer
    // one before.
    EXPECT_EQ(item.block.size(), 64);

    // Item 143 has the common fields only: the rest is the remainder, held whole.
    for (int length = 61; length <= 400; ++length) {
        // A new section for each length, because a section that has been loaded once does not gain
        // a remainder row later.
        PARAM_SECTION other(143, 0, SectionDescrPool().Get(SYSINFO_SECTION_ID, 143), nullptr);
        const QByteArray rec = Record(143, length);
        ASSERT_TRUE(other.LoadBlock(Bytes(rec), uint32_t(rec.size())));
        // Field 1 occupies bytes 60 to 63. If the record stops inside it, the field is not loaded
        // and the fitting part ends at 56: length 61 leaves a remainder of 5 bytes from 56 on,
        // length 70 one of 6 from 64 on. At 64 nothing is left over, so there are three values and
        // no remainder.
        const int end = length >= 64 ? 64 : 56;
        EXPECT_EQ(int(other.values.size()), length > end ? 4 : 3);
        if (length == end)
            continue;
        ASSERT_NE(other.pRemainderDescr, nullptr) << length;
        EXPECT_EQ(other.pRemainderDescr->offset, uint32_t(end));
        EXPECT_EQ(other.pRemainderDescr->size, length - end);
        if (length - end > 4) { // smaller ones are held in the value itself
            EXPECT_EQ(other.values.back().data.size(), length - end);
        }
        EXPECT_EQ(other.IsLoaded(1), length >= 64);
    }
    // Without a description there are no fields to fill, so loading is refused.
    PARAM_SECTION empty(143, 0, nullptr, nullptr);
    EXPECT_FALSE(empty.LoadBlock(Bytes(r), 64));
}

TEST_F(SectionDescrTest, SecondaryRowsAreUpdatedInPlaceOrRefused)
{
    PARAM_SECTION item(143, 0, SectionDescrPool().Get(SYSINFO_SECTION_ID, 143), nullptr);
    PARAM_DESCR a, b, c;
    PARAM_VALUE rows[2] = {{&a, 1, {}}, {&b, 2, QByteArray("two")}};
    item.AddSecondary(rows, 2);
    EXPECT_TRUE(item.values.empty()); // nothing loaded yet
    const QByteArray rec = Record(143, 70);
    item.LoadBlock(Bytes(rec), uint32_t(rec.size()));
    ASSERT_EQ(int(item.values.size()), 4);
    EXPECT_EQ(item.values[3].pDescr->name, QStringLiteral("Unclaimed remainder"));
    EXPECT_EQ(item.values[3].pDescr->size, 6);
    // The first call after loading appends the rows as 4 and 5, behind three fields and the
    // remainder. The next call finds the same descriptors there and overwrites the values, so the
    // size stays 6.
    item.AddSecondary(rows, 2);
    rows[1].data = "TWO";
    item.AddSecondary(rows, 2);
    ASSERT_EQ(int(item.values.size()), 6);
    EXPECT_EQ(item.values[5].Text(), QStringLiteral("TWO"));
    EXPECT_EQ(item.FindParam(2), &item.values[1]);
    EXPECT_EQ(item.FindParam(0), nullptr); // the secondary rows are not searched

    // Rows are matched by descriptor pointer. The second one is now c where b was stored, so a
    // message box is raised and row 5 keeps b.
    PARAM_VALUE wrong[2] = {{&a, 1, {}}, {&c, 3, {}}};
    item.AddSecondary(wrong, 2);
    ASSERT_EQ(responder.boxes.size(), 1);
    EXPECT_TRUE(responder.boxes[0].text.contains(QStringLiteral("Secondary adding block structure vary by early")));
    EXPECT_EQ(item.values[5].pDescr, &b);
}

TEST_F(SectionDescrTest, DisplayChoicesAreReadAndWrittenUnderTheirKeys)
{
    EXPECT_EQ(DisplayChoicesFileName(), dir.filePath(QStringLiteral("kestrin.prms")));
    const SECTION_DESCR* any = SectionDescrPool().Get(SYSINFO_SECTION_ID, 5);
    // A copy, so the descriptor in the pool does not change; the choice can reach a later run only
    // through the file.
    PARAM_DESCR errorCode = any->fields[1];
    ASSERT_EQ(errorCode.id, 2u);
    errorCode.isHex = true;
    errorCode.isSigned = true;
    ASSERT_TRUE(errorCode.SaveDisplay());
    ParamscDone();
    IniFile file(dir.filePath(QStringLiteral("kestrin.prms")));
    EXPECT_TRUE(file.ReadBool("SysInfo", "2_0_4294967295_HEX", false));
    EXPECT_TRUE(file.ReadBool("SysInfo", "2_0_4294967295_SIGNED", false));

    // The next run takes them.
    ParamscInit(dir.filePath(QStringLiteral("kestrin")));
    // Saved through version 5 and read through version 6: the common field uses the same key in
    // both.
    const PARAM_DESCR& read = SectionDescrPool().Get(SYSINFO_SECTION_ID, 6)->fields[1];
    EXPECT_TRUE(read.isHex);
    EXPECT_TRUE(read.isSigned);
    ParamscDone();
    // A dot in a folder is not an extension.
    ParamscInit(dir.filePath(QStringLiteral("a.b/kestrin")));
    // Cutting at the last dot of the whole path would turn "a.b/kestrin" into "a.prms". The
    // ParamscInit above is left open for TearDown to close.
    EXPECT_EQ(DisplayChoicesFileName(), dir.filePath(QStringLiteral("a.b/kestrin.prms")));
}

} // namespace
