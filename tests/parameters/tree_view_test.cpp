/*
 * Checks what a parameter's tree node shows: its place among siblings, its picture, its caption
 * and its reaction to clicks. Most tests take a parameter from add, which hangs it under the root
 * with a node and marks its value as loaded, then set a type, style and value, call
 * ShowValueInTree and read the node back. Clicks go straight to OnCheckNodeClick and
 * OnRadioNodeClick with a node as argument, and the tests read the stored value afterwards. List
 * styles need CreateListNodes after ValueList is set and before a child is used. The date pattern
 * test stands apart and calls the formatter directly.
 */
#include "ParamsTestSupport.h"

#include "library/Conversions.h"
#include "library/DateTime.h"
#include "parameters/DateTimeFormat.h"

#include <QLocale>

using namespace kestrin;

namespace {

class TreeViewTest : public ParamsFixture {
public:
    void SetUp() override
    {
        ParamsFixture::SetUp();
        // Decimal signs and month names follow the default locale, so it is fixed here rather than
        // left to the machine.
        QLocale::setDefault(QLocale::c());
        writeDescription({QStringLiteral("[PARAMETER_0]"), QStringLiteral("GroupID=-1"), QStringLiteral("Name=Root")});
        ASSERT_TRUE(set->LoadTree(false, nullptr));
    }
    // A parameter under the root, with a node.
    NAVIGATOR_PARAMETER* add(uint8_t type, uint8_t style, uint32_t size = 4)
    {
        QTreeWidgetItem* node = set->AddParameter(root, NA_ADD_CHILD);
        NAVIGATOR_PARAMETER* p = NodeParameter(node);
        p->SetType(type);
        p->SetStyle(style);
        p->Size = size;
        // All three names get the same text, so a caption starts with "N" whichever language is in
        // use.
        p->SetName(QStringLiteral("N"));
        p->SetNameEn(QStringLiteral("N"));
        p->SetNameRu(QStringLiteral("N"));
        // A value held (a never loaded one shows none).
        p->State = PS_FROM_NAVIGATOR;
        return p;
    }
};

TEST_F(TreeViewTest, SiblingsKeepTagOrder)
{
    struct Case {
        std::vector<int> tags;
        QStringList order;
    };
    // A lower tag comes first, and among equal tags the one created later does: for 1, 1, 0 the
    // names are a, b and t0, and the order is t0, b, a.
    const Case cases[] = {
        {{2, 0, 1}, {"t0", "t1", "t2"}},
        {{0, 0, 0}, {"c", "b", "a"}},
        {{1, 1, 0}, {"t0", "b", "a"}},
        {{5}, {"t5"}},
    };
    for (const Case& c : cases) {
        // Clears the children of the previous case. The root itself stays, as the two checks at
        // the end of the test confirm.
        set->DeleteParameter(root);
        // A deque does not move its elements when it grows at the end, so references to the
        // parameters stay good.
        std::deque<NAVIGATOR_PARAMETER> params;
        char letter = 'a';
        for (int tag : c.tags) {
            NAVIGATOR_PARAMETER& p = params.emplace_back(set->Template());
            p.ID = uint32_t(100 + params.size());
            p.GroupID = 0;
            p.Tag = uint16_t(tag);
            // Names with a shared tag are letters in order of creation, which lets the expected
            // order tell equal tags apart.
            const bool same = std::count(c.tags.begin(), c.tags.end(), tag) > 1;
            p.SetName(same ? QString(QLatin1Char(letter++)) : QStringLiteral("t%1").arg(tag));
        }
        // The parameters are not in the set: give them the set's root parent.
        for (NAVIGATOR_PARAMETER& p : params) {
            p.Owner = set.get();
            ASSERT_NE(p.CreateNode(root), nullptr);
        }
        EXPECT_EQ(childTexts(root), c.order);
        for (NAVIGATOR_PARAMETER& p : params) {
            // The nodes hang in the tree while their parameters are locals of this loop, so both
            // sides are untied before params ends.
            delete p.Node;
            p.Node = nullptr;
        }
    }
    EXPECT_EQ(NodeParameter(root), set->GetParameter(0));
    EXPECT_EQ(root->text(0), set->GetParameter(0)->GetName());
}

TEST_F(TreeViewTest, NodeImagesByStyle)
{
    struct Case {
        uint8_t style;
        int image;
        int selected;
    };
    // The last two numbers are the pictures for a node at rest and a selected one. Edits switch
    // from 2 to 3; the other styles keep one picture for both.
    const Case cases[] = {
        {psGroup, 0, 0}, {psEdit, 2, 3}, {psDate, 2, 3}, {psColor, 2, 3}, {psCombo, 2, 3}, {psIP, 2, 3},
        {psTelNo, 2, 3}, {psCheck, 4, 4}, {psRadio, 6, 6}, {psRadioGroup, 0, 0}, {psCheckGroup, 0, 0},
        {psLabel, 0, 0},
    };
    QTreeWidgetItem node;
    for (const Case& c : cases) {
        NAVIGATOR_PARAMETER::SetNodeImage(&node, c.style);
        EXPECT_EQ(NodeImage(&node), c.image) << int(c.style);
        EXPECT_EQ(NodeSelectedImage(&node), c.selected) << int(c.style);
    }
}

TEST_F(TreeViewTest, CaptionsByTypeAndStyle)
{
    struct Case {
        uint8_t type;
        uint8_t style;
        uint64_t bits;
        const char* second;
        const char* caption;
    };
    // A caption is the name, " - ", the value, a space and the second text, so the trailing space
    // stays when there is none. A colour has red in its lowest byte: 0x00123456 gives 86, 52, 18.
    // With the top byte set it is shown as a hexadecimal number. An address also starts at the
    // lowest byte: 0x0100A8C0 reads C0, A8, 00, 01, or 192.168.0.1.
    const Case cases[] = {
        {ptInt, psEdit, uint64_t(-12), "km", "N - -12 km"},
        {ptUInt, psSpinEdit, 12, nullptr, "N - 12 "},
        {ptHex, psSpinner, 0xabc, nullptr, "N - 0xABC "},
        {ptUInt, psTrackBar, 0, nullptr, "N - 0 "},
        {ptUInt, psColor, 0x0000FF, nullptr, "N - Red "},
        {ptUInt, psColor, 0x800000, nullptr, "N - Navy "},
        {ptUInt, psColor, 0x00800000, nullptr, "N - Navy "},
        {ptUInt, psColor, 0x00123456, nullptr, "N - RGB(86,52,18)  "},
        {ptUInt, psColor, 0x00800000 | 0x1, nullptr, "N - RGB(1,0,128)  "},
        {ptUInt, psColor, 0xFF000005, nullptr, "N - $FF000005 "},
        {ptUInt, psIP, 0, nullptr, "N"},
        {ptUInt, psIP, 0x0100A8C0, nullptr, "N - 192.168.0.1 "},
        {ptUInt, psDate, 0, nullptr, "N"},
        {ptUInt, psGroup, 5, nullptr, "N"},
        {ptUInt, psLabel, 5, nullptr, "N"},
        {ptUInt, psCheck, 1, "x", "N"},
        {ptUInt, psRadio, 0, nullptr, "N"},
    };
    NAVIGATOR_PARAMETER* p = add(ptUInt, psEdit);
    for (const Case& c : cases) {
        p->SetType(c.type);
        p->SetStyle(c.style);
        // Writes the raw 64 bits, so one field can hold the pattern of -12 and the unsigned values
        // alike.
        p->ValueBits = c.bits;
        p->SecondText = c.second ? QString::fromLatin1(c.second) : QString();
        p->ShowValueInTree();
        EXPECT_EQ(p->Node->text(0), QString::fromLatin1(c.caption)) << int(c.type) << "/" << int(c.style);
    }
    // Checks and radios keep the bare name as caption; their state shows in the picture.
    p->SetStyle(psCheck);
    p->SetChecked(1);
    p->ShowValueInTree();
    EXPECT_EQ(NodeImage(p->Node), IMG_CHECK_ON);
    p->SetStyle(psRadio);
    p->SetChecked(1);
    p->ShowValueInTree();
    EXPECT_EQ(NodeImage(p->Node), IMG_RADIO_ON);
}

TEST_F(TreeViewTest, TextsFloatsCombosAndTelephones)
{
    NAVIGATOR_PARAMETER* f = add(ptFloat, psEdit, 8);
    f->SetDouble(-2.5);
    f->ShowValueInTree();
    EXPECT_EQ(f->Node->text(0), QStringLiteral("N - ") + DoubleToText(-2.5) + QLatin1Char(' '));

    NAVIGATOR_PARAMETER* combo = add(ptInt, psCombo, 1);
    // Entries are separated by tabs and have the form key=text. The blanks around "One" are
    // trimmed, and 3, which has no entry, is shown as a number.
    combo->ValueList = QStringLiteral("1= One \t2=Two");
    combo->SetInt(1);
    combo->ShowValueInTree();
    EXPECT_EQ(combo->Node->text(0), QStringLiteral("N - One "));
    combo->SetInt(3);
    combo->ShowValueInTree();
    EXPECT_EQ(combo->Node->text(0), QStringLiteral("N - 3 "));

    struct Phone {
        const char* text;
        const char* shown;
    };
    // A leading 8 or +7 is taken as the prefix and the ten places after it fill the mask, a
    // character that is no digit leaving a blank. A 7 without its plus is neither prefix, so that
    // text is shown as stored.
    const Phone phones[] = {
        {"", "+7(___)___-__-__"},
        {"89161234567", "+7(916)123-45-67"},
        {"+79161234567", "+7(916)123-45-67"},
        {"+7916123456x", "+7(916)123-45-6_"},
        {"79161234567", "79161234567"},
    };
    NAVIGATOR_PARAMETER* tel = add(ptStr, psTelNo, 16);
    for (const Phone& ph : phones) {
        ASSERT_TRUE(tel->SetTextValue(QString::fromLatin1(ph.text)));
        tel->ShowValueInTree();
        EXPECT_EQ(tel->Node->text(0), QStringLiteral("N - ") + QString::fromLatin1(ph.shown) + QLatin1Char(' ')) << ph.text;
    }

    NAVIGATOR_PARAMETER* bytes = add(ptData, psEdit, 2);
    ASSERT_TRUE(bytes->SetBytesValue(QByteArray("\xAB\x01", 2)));
    bytes->ShowValueInTree();
    EXPECT_EQ(bytes->Node->text(0), QStringLiteral("N - AB01 "));
}

TEST_F(TreeViewTest, DatesInTheirFormat)
{
    NAVIGATOR_PARAMETER* d = add(ptUInt, psDate, 4);
    d->Format = QStringLiteral("dd.mm.yyyy hh:nn");
    unsigned seconds = 0;
    SYSTEMTIME st;
    st.wYear = 2024;
    st.wMonth = 3;
    st.wDay = 5;
    st.wHour = 7;
    st.wMinute = 9;
    ASSERT_TRUE(SystemTimeToSeconds(&st, &seconds));
    d->SetUInt(seconds);
    d->ShowValueInTree();
    EXPECT_EQ(d->Node->text(0), QStringLiteral("N - 05.03.2024 07:09 "));
    d->SetUInt(0x100000000ull); // not a 32-bit second count: no date
    d->ShowValueInTree();
    EXPECT_EQ(d->Node->text(0), QStringLiteral("N"));

    NAVIGATOR_PARAMETER* t = add(ptFloat, psTime, 8);
    t->Format = QStringLiteral("hh:nn:ss");
    // A float time is a fraction of a day, so 0.5 is noon.
    t->SetDouble(0.5);
    t->ShowValueInTree();
    EXPECT_EQ(t->Node->text(0), QStringLiteral("N - 12:00:00 "));
}

// A date or time not loaded yet shows no value, as a date without one does,
// rather than the day the platform's date-time 0 stands for.
TEST_F(TreeViewTest, DatesAndTimesNotLoadedShowNoValue)
{
    struct Case {
        const char* name;
        uint8_t type;
        uint8_t style;
        const char* format;
    };
    const Case cases[] = {
        {"time in seconds", ptUInt, psTime, ""},
        {"time in seconds with a format", ptUInt, psTime, "hh:nn:ss"},
        {"time as a date-time", ptFloat, psTime, ""},
        {"date in seconds", ptUInt, psDate, "dd.mm.yyyy"},
        {"date as a date-time", ptFloat, psDate, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        NAVIGATOR_PARAMETER* p = add(c.type, c.style, c.type == ptFloat ? 8 : 4);
        p->Format = QString::fromLatin1(c.format);
        // add marked the value as loaded, so it has to be cleared to get the state under test.
        p->ClearValue();
        p->ShowValueInTree();
        EXPECT_EQ(p->Node->text(0), QStringLiteral("N"));
        // Loaded, midnight is a value.
        p->State = PS_FROM_NAVIGATOR;
        // Dates are left out here because a second count of 0 means no date even when loaded, as
        // the caption table shows.
        if (c.style == psTime) {
            p->ShowValueInTree();
            EXPECT_NE(p->Node->text(0), QStringLiteral("N"));
        }
    }
}

TEST(DateTimeFormatTest, PatternLetters)
{
    // This test has no fixture, so it sets the locale for its month and day names itself.
    QLocale::setDefault(QLocale::c());
    SYSTEMTIME st;
    st.wYear = 2007;
    st.wMonth = 2;
    st.wDay = 4;
    st.wHour = 15;
    st.wMinute = 6;
    st.wSecond = 7;
    st.wMilliseconds = 89;
    double value = 0;
    ASSERT_TRUE(SystemTimeToDateTime(&st, &value));
    struct Case {
        const char* format;
        const char* text;
    };
    // The meaning of "mm" depends on its neighbours: in "dd.mm" it is the month, 02, and after
    // "hh" the minutes, 06. An am/pm mark turns the hour 15 into 03, and quoted letters are copied
    // as they are.
    const Case cases[] = {
        {"dd.mm.yyyy hh:nn", "04.02.2007 15:06"},
        {"d/m/yy", "4.2.07"},
        {"hh:mm:ss", "15:06:07"},
        {"h:n:s.zzz", "15:6:7.089"},
        {"mmm mmmm", "Feb February"},
        {"ddd dddd", "Sun Sunday"},
        {"hh:nn am/pm", "03:06 pm"},
        {"h AMPM", "3 PM"},
        {"'hh' \"dd\" yyyy", "hh dd 2007"},
        {"ddddd", "04.02.2007"},
        {"t", "15:06"},
        {"tt", "15:06:07"},
        {"c", "04.02.2007 15:06:07"},
        {"", "04.02.2007 15:06:07"},
        {"dd-mm", "04-02"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(FormatDateTimePattern(QString::fromLatin1(c.format), value), QString::fromLatin1(c.text)) << c.format;
    // A day without a time shows no time in "c".
    st.wHour = st.wMinute = st.wSecond = st.wMilliseconds = 0;
    ASSERT_TRUE(SystemTimeToDateTime(&st, &value));
    EXPECT_EQ(FormatDateTimePattern(QString(), value), QStringLiteral("04.02.2007"));
}

TEST_F(TreeViewTest, CheckListBitsAndClicks)
{
    NAVIGATOR_PARAMETER* wide = add(ptUInt, psCheckGroup, 8);
    // The key of an entry is a bit number. "x" and "-1" name no bit but still get nodes, hence
    // four children, which stay unchecked.
    wide->ValueList = QStringLiteral("40=Bit 40\t1=Bit 1\tx=Odd\t-1=Negative");
    wide->CreateListNodes();
    ASSERT_EQ(wide->Node->childCount(), 4);
    QTreeWidgetItem* bit40 = wide->Node->child(0);
    wide->SetUInt(uint64_t(1) << 40);
    wide->ShowValueInTree();
    EXPECT_EQ(NodeImage(bit40), IMG_CHECK_ON);
    EXPECT_EQ(NodeImage(wide->Node->child(1)), IMG_CHECK_OFF);
    EXPECT_EQ(NodeImage(wide->Node->child(2)), IMG_CHECK_OFF);
    EXPECT_EQ(NodeImage(wide->Node->child(3)), IMG_CHECK_OFF);
    EXPECT_EQ(wide->Node->text(0), QStringLiteral("N"));
    // A click flips its bit: 40 was the one bit set, so the value falls to 0.
    wide->OnCheckNodeClick(bit40);
    EXPECT_EQ(wide->GetUInt(), 0u);
    EXPECT_EQ(wide->State, PS_CHANGED);

    NAVIGATOR_PARAMETER* narrow = add(ptUInt, psCheckGroup, 4);
    narrow->ValueList = wide->ValueList;
    narrow->CreateListNodes();
    const uint8_t before = narrow->State;
    // Bit 40 lies outside a 4-byte value, so the click must change neither the value nor the
    // state.
    narrow->OnCheckNodeClick(narrow->Node->child(0));
    EXPECT_EQ(narrow->GetUInt(), 0u);
    EXPECT_EQ(narrow->State, before);

    // An integer described wider than 8 bytes: bit 70 is no bit of the value.
    NAVIGATOR_PARAMETER* huge = add(ptUInt, psCheckGroup, 16);
    huge->ValueList = QStringLiteral("70=Bit 70");
    huge->CreateListNodes();
    huge->OnCheckNodeClick(huge->Node->child(0));
    EXPECT_EQ(huge->GetUInt(), 0u);
    // With all 64 bits set, a shift by 70 that wrapped round to 6 would find a set bit and check
    // the box.
    huge->ValueBits = ~uint64_t(0);
    huge->ShowValueInTree();
    EXPECT_EQ(NodeImage(huge->Node->child(0)), IMG_CHECK_OFF);

    NAVIGATOR_PARAMETER* block = add(ptData, psCheckGroup, 2);
    block->ValueList = QStringLiteral("9=Bit 9\t20=Out");
    block->CreateListNodes();
    block->OnCheckNodeClick(block->Node->child(0));
    // In a byte block bit 9 is bit 1 of the second byte, hence 00 02. The length is given because
    // the data starts with a zero byte.
    EXPECT_EQ(block->GetBytesValue(), QByteArray("\x00\x02", 2));
    block->ShowValueInTree();
    EXPECT_EQ(NodeImage(block->Node->child(0)), IMG_CHECK_ON);
    block->OnCheckNodeClick(block->Node->child(1));
    EXPECT_EQ(block->GetBytesValue(), QByteArray("\x00\x02", 2));

    // A list that does not match its nodes stops the caption update.
    block->ValueList = QStringLiteral("1=Renamed");
    // The list now has one entry and the node two children. The hand-set caption shows whether the
    // update went on regardless, and one box reports the mismatch.
    const auto boxes = responder.boxes.size();
    block->Node->setText(0, QStringLiteral("kept"));
    block->ShowValueInTree();
    EXPECT_EQ(block->Node->text(0), QStringLiteral("kept"));
    EXPECT_EQ(responder.boxes.size(), boxes + 1);

    NAVIGATOR_PARAMETER* check = add(ptUInt, psCheck);
    check->OnCheckNodeClick(root);
    EXPECT_EQ(check->GetChecked(), 0u);
    check->OnCheckNodeClick(check->Node);
    EXPECT_EQ(check->GetChecked(), 1u);
    check->OnCheckNodeClick(check->Node);
    EXPECT_EQ(check->GetChecked(), 0u);
}

TEST_F(TreeViewTest, RadioClicks)
{
    NAVIGATOR_PARAMETER* a = add(ptUInt, psRadio);
    NAVIGATOR_PARAMETER* b = add(ptUInt, psRadio);
    // Both parameters are told of the same click. The owner of the node is checked, the other
    // unchecked, and that one counts as changed too.
    for (NAVIGATOR_PARAMETER* p : {a, b})
        p->OnRadioNodeClick(b->Node);
    EXPECT_EQ(a->GetChecked(), 0u);
    EXPECT_EQ(b->GetChecked(), 1u);
    EXPECT_EQ(a->State, PS_CHANGED);

    struct Case {
        uint8_t type;
        const char* list;
        int child;
        QByteArray expected;
    };
    NAVIGATOR_PARAMETER* group = add(ptInt, psRadioGroup, 4);
    group->ValueList = QStringLiteral("-7= Minus \t9=Nine");
    group->CreateListNodes();
    group->OnRadioNodeClick(group->Node->child(0));
    EXPECT_EQ(group->GetInt(), -7);
    group->ShowValueInTree();
    EXPECT_EQ(NodeImage(group->Node->child(0)), IMG_RADIO_ON);
    EXPECT_EQ(NodeImage(group->Node->child(1)), IMG_RADIO_OFF);
    group->OnRadioNodeClick(a->Node); // not a child: nothing
    EXPECT_EQ(group->GetInt(), -7);

    NAVIGATOR_PARAMETER* hex = add(ptHex, psRadioGroup, 4);
    hex->ValueList = QStringLiteral("0x1F=Hex");
    hex->CreateListNodes();
    hex->OnRadioNodeClick(hex->Node->child(0));
    EXPECT_EQ(hex->GetUInt(), 0x1Fu);

    // The key is longer than the value: of "abcdef" a text of Size 3 keeps "abc", with one byte
    // allocated beyond the three.
    NAVIGATOR_PARAMETER* text = add(ptStr, psRadioGroup, 3);
    text->ValueList = QStringLiteral("abcdef=Long");
    text->CreateListNodes();
    text->OnRadioNodeClick(text->Node->child(0));
    EXPECT_EQ(text->GetTextValue(), QStringLiteral("abc"));
    EXPECT_EQ(text->ValueAllocated(), 4u);

    NAVIGATOR_PARAMETER* bytes = add(ptData, psRadioGroup, 2);
    bytes->ValueList = QStringLiteral("A1B2C3=Bytes");
    bytes->CreateListNodes();
    bytes->OnRadioNodeClick(bytes->Node->child(0));
    EXPECT_EQ(bytes->GetBytesValue(), QByteArray("\xA1\xB2", 2));
}

} // namespace
