/*
 * Checks what is displayed for a single row: its value as text, its type label and whether it is
 * drawn in red. Row builds the input from a type and raw bytes, and an optional function then
 * adjusts the field description, so no section or loaded record is needed. SysInfoValueText
 * returns the text and passes a numeric code out through its last argument. Unknown types and
 * colourings raise message boxes, which a scripted responder collects in order.
 */
#include "library/MessagesSystem.h"
#include "parameters/SysInfoItems.h"

#include <gtest/gtest.h>

using namespace kestrin;

namespace {

// A value list has one "number=name" per line. A single arg call fills both %1 marks, giving
// "0=PIN0" up to "31=PIN31".
QString Pins()
{
    QStringList lines;
    for (int i = 0; i < 32; ++i)
        lines << QStringLiteral("%1=PIN%1").arg(i);
    return lines.join(QLatin1Char('\n'));
}

// Low byte first: 500, or 0x1F4, becomes F4 01 00 00.
QByteArray Le32(uint32_t v)
{
    QByteArray b(4, '\0');
    for (int i = 0; i < 4; ++i)
        b[i] = char(v >> (8 * i));
    return b;
}

// The tune function runs last, so it can override what was set from the bytes. The default is an
// empty std::function, which throws when called, hence the test before the call.
SYSINFO_ROW Row(uint8_t type, const QByteArray& bytes, std::function<void(PARAM_DESCR&)> tune = {})
{
    SYSINFO_ROW r;
    r.field.type = type;
    r.field.size = int(bytes.size());
    r.bytes = bytes;
    r.loaded = true;
    if (tune)
        tune(r.field);
    return r;
}

TEST(SysInfoCellsTest, ValueTextsByType)
{
    auto pinsShorted = [](PARAM_DESCR& f) {
        f.valueList = Pins();
        f.zeroText = QStringLiteral("Нет закороченных");
        f.coloring = 2;
    };
    auto pinsExcluded = [](PARAM_DESCR& f) {
        f.valueList = Pins();
        f.allSetText = QStringLiteral("Нет исключений");
        // Inverted masks are flipped before they are read, so a cleared bit is the one that gets
        // named. With all bits set nothing remains and allSetText is shown; ~0x80 leaves 0x80,
        // which is PIN7.
        f.inverted = true;
    };
    auto resetSources = [](PARAM_DESCR& f) {
        f.valueList = QStringLiteral("0=PWR rst\n1=Ext rst\n2=WDT rst\n3=Brown-out rst");
        f.zeroText = QStringLiteral("prog rst");
    };
    auto battery = [](PARAM_DESCR& f) {
        // The list is deliberately out of numeric order: a value is found by its number, not by
        // its line.
        f.valueList = QStringLiteral("1=идет зарядка батареи\n2=батарея разряжена\n0=батареи либо нет, либо все с ней в порядке");
    };
    // The first line is the text for false, the second for true. Any nonzero byte counts as true,
    // so 5 gives the code 1.
    auto flag = [](PARAM_DESCR& f) { f.boolTexts = QStringLiteral("Нет\nЕсть"); };
    struct Case {
        const char* name;
        SYSINFO_ROW row;
        const char* text;
        int64_t code;
    };
    // Masks are named bit by bit: 0x28 is 8 + 32, bits 3 and 5, and a bit missing from the list
    // appears as its number, "#8". The code is the mask, enum value or flag; numbers, texts and
    // raw data give 0. Strings with a zero inside are built with an explicit length, as they would
    // otherwise end at that zero.
    const Case cases[] = {
        {"no pins shorted", Row(pdtBitMask, Le32(0), pinsShorted), "Нет закороченных", 0},
        {"pins 3 and 5", Row(pdtBitMask, Le32(0x28), pinsShorted), "PIN3, PIN5", 0x28},
        {"every pin tested", Row(pdtBitMask, Le32(0xFFFFFFFF), pinsExcluded), "Нет исключений", 0},
        {"pin 7 left out", Row(pdtBitMask, Le32(~0x80u), pinsExcluded), "PIN7", 0x80},
        {"reset mask 0", Row(pdtBitMask, Le32(0), resetSources), "prog rst", 0},
        {"reset mask 5", Row(pdtBitMask, Le32(5), resetSources), "PWR rst, WDT rst", 5},
        {"unnamed bit", Row(pdtBitMask, Le32(0x100), resetSources), "#8", 0x100},
        {"battery state not listed", Row(pdtEnum, Le32(3), battery), "3", 3},
        {"battery charging", Row(pdtEnum, Le32(1), battery), "идет зарядка батареи", 1},
        {"enumerator without a module", Row(pdtEnum, Le32(7), [](PARAM_DESCR& f) { f.enumIndex = 4; }), "?7", 7},
        {"flag clear", Row(pdtFlag, QByteArray(1, '\0'), flag), "Нет", 0},
        {"flag set", Row(pdtFlag, QByteArray(1, '\x05'), flag), "Есть", 1},
        {"decimal", Row(pdtInteger, Le32(500)), "500", 0},
        {"hexadecimal", Row(pdtInteger, Le32(500), [](PARAM_DESCR& f) { f.isHex = true; }), "0x1F4", 0},
        {"signed", Row(pdtInteger, Le32(uint32_t(-2)), [](PARAM_DESCR& f) { f.isSigned = true; }), "-2", 0},
        {"signed hexadecimal",
         Row(pdtInteger, Le32(uint32_t(-2)),
             [](PARAM_DESCR& f) {
                 // Shown as sign and magnitude, -0x2, not as the stored pattern 0xFFFFFFFE.
                 f.isSigned = true;
                 f.isHex = true;
             }),
         "-0x2", 0},
        {"unsigned", Row(pdtInteger, Le32(uint32_t(-2))), "4294967294", 0},
        {"text to its zero", Row(pdtString, QByteArray("Drv\0junk", 8)), "Drv", 0},
        {"text in Windows-1251", Row(pdtString, QByteArray("\xC4\xE0\xF2\xE0", 4)), "Дата", 0},
        {"bytes", Row(pdtData, QByteArray("\x01\xAB\x00", 3)), "01AB00", 0},
        {"separator", Row(pdtSeparator, QByteArray(1, '\x07')), "", 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Starts at -1, which no case expects, so an expected 0 proves that the function wrote it.
        int64_t code = -1;
        EXPECT_EQ(SysInfoValueText(c.row, nullptr, &code).toStdString(), c.text);
        EXPECT_EQ(code, c.code);
    }

    // A row that was not loaded gets a fixed text in place of a value, and a null code pointer is
    // accepted.
    SYSINFO_ROW missing = Row(pdtInteger, QByteArray());
    missing.loaded = false;
    EXPECT_EQ(SysInfoValueText(missing, nullptr, nullptr), QStringLiteral("<Нет данных>"));
}

TEST(SysInfoCellsTest, TypeTextsAndColours)
{
    struct Case {
        uint8_t type;
        uint32_t size;
        std::function<void(PARAM_DESCR&)> tune;
        const char* text;
    };
    const Case cases[] = {
        {pdtInteger, 4, {}, "DEC(4u)"},
        {pdtInteger, 4, [](PARAM_DESCR& f) { f.isHex = true; }, "HEX(4u)"},
        {pdtInteger, 2, [](PARAM_DESCR& f) { f.isSigned = true; }, "DEC(2s)"},
        {pdtString, 20, {}, "String(20)"},
        {pdtData, 3, {}, "Data(3)"},
        {pdtBitMask, 4, {}, "Bit mask(32)"},
        {pdtEnum, 4, {}, "Enum"},
        {pdtEnum, 4, [](PARAM_DESCR& f) { f.enumIndex = 4; }, "Name from list"},
        {pdtFlag, 1, {}, "Flag (bool)"},
        {pdtTelNo, 12, {}, "Tel.No"},
        {pdtSeparator, 1, {}, ""},
        {12, 1, {}, "TYPE#12"},
    };
    for (const Case& c : cases) {
        PARAM_DESCR f;
        f.type = c.type;
        f.size = int(c.size);
        if (c.tune)
            c.tune(f);
        EXPECT_EQ(f.TypeText().toStdString(), c.text);
    }

    CScriptedResponder responder;
    ScopedResponder scope(responder);
    SYSINFO_ROW r = Row(pdtBitMask, Le32(0));
    // Each colouring is tried with an empty mask and with bit 3 set: 0 is never red, 1 is red for
    // both, 2 only when a bit is set. With false as the second argument no row turns red.
    for (int coloring : {0, 1, 2}) {
        r.field.coloring = coloring;
        r.bytes = Le32(0);
        EXPECT_EQ(SysInfoRowInRed(r, true), coloring == 1) << coloring;
        r.bytes = Le32(8);
        EXPECT_EQ(SysInfoRowInRed(r, true), coloring != 0) << coloring;
        EXPECT_FALSE(SysInfoRowInRed(r, false));
    }
    r.field.coloring = 3;
    EXPECT_FALSE(SysInfoRowInRed(r, true));
    r.field.type = 12;
    // Set back to a known colouring, so the second box can come only from the type.
    r.field.coloring = 0;
    EXPECT_EQ(SysInfoValueText(r, nullptr, nullptr), QString());
    // Exactly two, so the valid colourings above raised none. The order is that of the calls:
    // colouring first, then type.
    ASSERT_EQ(responder.boxes.size(), 2);
    EXPECT_TRUE(responder.boxes[0].text.contains(QStringLiteral("pDescr->coloring=3")));
    EXPECT_TRUE(responder.boxes[1].text.contains(QStringLiteral("pDescr->type=12")));
}

} // namespace
