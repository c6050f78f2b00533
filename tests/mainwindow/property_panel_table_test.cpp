// The property panel alone: load, compare and apply over every type and
// style, the limits at their 64-bit extremes, the float tolerance, the code
// choice from the navigator's names.
#include "mainwindow/ui/PropertyPanel.h"

#include "library/MessagesSystem.h"
#include "library/Textsu.h"
#include "parameters/NavigatorDataBuffer.h"
#include "parameters/NavigatorParameters.h"

#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QGroupBox>
#include <QLineEdit>
#include <QMenu>
#include <QRadioButton>
#include <QSpinBox>
#include <QTableWidget>

#include <gtest/gtest.h>

#include <limits>

using namespace kestrin;

namespace {

// QApplication takes argc by reference and goes on using argv, so both stand at namespace scope,
// where they outlive the application object. A local in SetUp would be gone after the first test.
int argc = 1;
char arg0[] = "kestrin";
char* argv[] = {arg0, nullptr};

// Gives each test a fresh buffer, parameter set and panel, chained by pointers in that order. The
// panel asks for the selected node through a callback that returns current, so a test points
// current at its own parameter before it loads it. Message boxes go to boxes, where a test pushes
// answers beforehand and reads the recorded texts afterwards.
class PropertyPanelTest : public ::testing::Test {
public:
    void SetUp() override
    {
        // Widgets can't be built before a QApplication exists, so this comes ahead of the panel.
        // The object is made once for the whole process and kept for the later tests. The platform
        // variable must be set first, because the constructor reads it; offscreen lets the tests
        // run without a display.
        if (!qApp) {
            qputenv("QT_QPA_PLATFORM", "offscreen");
            new QApplication(argc, argv);
        }
        set = std::make_unique<CNavigatorParameters>(&buffer, 0);
        // The position matters: a settings-block parameter with ParamIdx 1 is later expected to
        // show BLOCK_B. A failed ASSERT here ends SetUp, and the test body doesn't run.
        ASSERT_TRUE(set->SetParamCode(0, QStringLiteral("BLOCK_A")));
        ASSERT_TRUE(set->SetParamCode(1, QStringLiteral("BLOCK_B")));
        panel = std::make_unique<CPropertyPanel>(set.get());
        // The lambda reads current at call time, so a test can switch nodes later, even from
        // inside a message box, without setting the callback again.
        panel->selected = [this] { return current; };
        panel->styleChosen = [this](uint8_t s) { chosenStyles.push_back(s); };
    }
    void TearDown() override
    {
        // Reverse order of creation: the panel was given a raw pointer to the set, and the set one
        // to the buffer, so each user goes before what it points to.
        panel.reset();
        set.reset();
    }
    // Builds a node whose common fields hold recognisable values, so that one lost or swapped on
    // the way through the editors shows up. Reset comes first, since it would wipe what is set
    // before it. The unit "km" is given to every style, also to those that can't show one.
    NAVIGATOR_PARAMETER Make(uint8_t type, uint8_t style)
    {
        NAVIGATOR_PARAMETER p;
        p.Reset(set.get());
        p.ID = 42;
        p.SetName(QStringLiteral("Speed"));
        p.SetNameRu(QStringLiteral("Скорость"));
        p.SetNameEn(QStringLiteral("Speed EN"));
        p.SetType(type);
        p.SetStyle(style);
        // The float test comes first and decides alone: ptFloat gets 8 bytes, types from ptStr
        // upwards get 10, the rest 4. So Make(ptInt, ...) has size 4 and Make(ptStr, ...) size 10.
        p.Size = type == ptFloat ? 8 : type >= ptStr ? 10 : 4;
        p.Place = PLACE_RECORD;
        p.ParamIdx = 0x1234;
        p.StartPos = 3;
        p.SecondText = QStringLiteral("km");
        return p;
    }
    // Stands in for the user's click in a menu: returns the action whose data equals the command,
    // or null when none does. An action without data reads as 0, so 0 can't serve as a code's
    // command; the tests use the code plus 1.
    QAction* MenuAction(QMenu& menu, int command)
    {
        for (QAction* a : menu.actions())
            if (a->data().toInt() == command)
                return a;
        return nullptr;
    }

    // Must be declared before scope, which is initialised with it; members are built in this order
    // and destroyed in the reverse one.
    CScriptedResponder boxes;
    ScopedResponder scope{boxes};
    CNavigatorDataBuffer buffer;
    std::unique_ptr<CNavigatorParameters> set;
    std::unique_ptr<CPropertyPanel> panel;
    NAVIGATOR_PARAMETER* current = nullptr;
    std::vector<uint8_t> chosenStyles;
};

// Styles whose unit edit an apply takes; every other style empties the unit.
bool KeepsUnit(int style) { return (style >= psEdit && style <= psColor) || style == psIP || style == psTelNo; }

TEST_F(PropertyPanelTest, EveryTypeAndStyleLoadsComparesAndAppliesBack)
{
    // Both bounds are included, so the last type and the last tree style are tested too. The trace
    // below names the pair, without which a failure deep in the loops couldn't be placed.
    for (int type = ptNoData; type <= PARAM_TYPE_LAST; ++type)
        for (int style = psGroup; style <= PARAM_STYLE_LAST_IN_TREE; ++style) {
            SCOPED_TRACE(testing::Message() << "type " << type << " style " << style);
            NAVIGATOR_PARAMETER p = Make(uint8_t(type), uint8_t(style));
            // Parity flips with each step of the style or the type, so both states of the check
            // box are met: type and style values summing to 3 give read-only, summing to 4 don't.
            p.ReadOnly = (type + style) % 2 != 0;
            // Only the limit pair that belongs to the type is filled: signed, unsigned or double.
            // The values for whole numbers fit the 4 bytes from Make, because the panel pulls
            // limits into the range of the size.
            switch (type) {
            case ptInt:
                p.MinS = -5;
                p.MaxS = 100;
                break;
            case ptUInt:
            case ptHex:
                p.MinU = 1;
                p.MaxU = 200;
                break;
            case ptFloat:
                // Both -1.5 and 2.25 are exact in binary, so the plain equality checks on the
                // doubles below are justified.
                p.MinD = -1.5;
                p.MaxD = 2.25;
                break;
            default:
                break;
            }
            // Data is given only to the styles that use it. The fields of the other styles stay as
            // Reset left them and must come back unchanged as well.
            switch (style) {
            case psDate:
                p.EnableClearBtn = true;
                p.ShowWeekNumbers = true;
                p.Format = QStringLiteral("d.m.Y");
                break;
            case psTime:
                p.Format = QStringLiteral("H:M");
                break;
            case psSpinEdit:
            case psTrackBar:
                p.Increment = 5;
                break;
            case psSpinner:
                p.HexPrefix = QStringLiteral("0x");
                p.Increment = 3;
                break;
            case psCheck:
            case psRadio:
                p.ValueS = 7;
                p.DisableChildren = 2;
                p.RadioFunc = style == psRadio ? 1 : 0;
                break;
            case psCombo:
            case psRadioGroup:
            case psCheckGroup:
                p.FreeEditingText = style == psCombo;
                p.ValueList = QStringLiteral("0=Off\t1=On");
                p.ValueList_RU = QStringLiteral("0=Выкл\t1=Вкл");
                // One entry against two in the other lists: the three language lists are kept
                // separately and needn't be equally long.
                p.ValueList_EN = QStringLiteral("0=Off EN");
                break;
            default:
                break;
            }
            current = &p;
            ASSERT_EQ(panel->LoadPropertyPanel(&p), 1);
            EXPECT_TRUE(panel->ParamPropertiesGroup->isEnabled());
            // A unit the style cannot show counts as a change, and the apply drops it.
            EXPECT_EQ(panel->EditorDiffersFromNode(&p, p.Name), !KeepsUnit(style));

            // The apply goes to a copy, so p stays as the reference for the field checks. After it
            // the panel and the copy must agree for every style, since a unit the style can't show
            // has been emptied by then.
            NAVIGATOR_PARAMETER applied = p;
            panel->ApplyEditorToNode(&applied);
            EXPECT_FALSE(panel->EditorDiffersFromNode(&applied, applied.Name));
            EXPECT_EQ(applied.Name, p.Name);
            EXPECT_EQ(applied.Name_RU, p.Name_RU);
            EXPECT_EQ(applied.Name_EN, p.Name_EN);
            EXPECT_EQ(applied.Type, p.Type);
            EXPECT_EQ(applied.Style, p.Style);
            EXPECT_EQ(applied.Size, p.Size);
            EXPECT_EQ(applied.ReadOnly, p.ReadOnly);
            EXPECT_EQ(applied.Place, p.Place);
            EXPECT_EQ(applied.ParamIdx, p.ParamIdx);
            EXPECT_EQ(applied.StartPos, p.StartPos);
            EXPECT_EQ(applied.MinS, p.MinS);
            EXPECT_EQ(applied.MaxS, p.MaxS);
            EXPECT_EQ(applied.MinU, p.MinU);
            EXPECT_EQ(applied.MaxU, p.MaxU);
            EXPECT_EQ(applied.MinD, p.MinD);
            EXPECT_EQ(applied.MaxD, p.MaxD);
            EXPECT_EQ(applied.EnableClearBtn, p.EnableClearBtn);
            EXPECT_EQ(applied.ShowWeekNumbers, p.ShowWeekNumbers);
            EXPECT_EQ(applied.Format, p.Format);
            EXPECT_EQ(applied.Increment, p.Increment);
            EXPECT_EQ(applied.HexPrefix, p.HexPrefix);
            EXPECT_EQ(applied.ValueS, p.ValueS);
            EXPECT_EQ(applied.DisableChildren, p.DisableChildren);
            EXPECT_EQ(applied.RadioFunc, p.RadioFunc);
            EXPECT_EQ(applied.FreeEditingText, p.FreeEditingText);
            EXPECT_EQ(applied.ValueList, p.ValueList);
            EXPECT_EQ(applied.ValueList_RU, p.ValueList_RU);
            EXPECT_EQ(applied.ValueList_EN, p.ValueList_EN);
            EXPECT_EQ(applied.SecondText, KeepsUnit(style) ? p.SecondText : QString());

            // Each compared control, changed, is a difference.
            panel->ParamSizeEdit->setValue(int(p.Size) + 1);
            EXPECT_TRUE(panel->EditorDiffersFromNode(&applied, applied.Name));
            // Each control is put back before the next is changed, so every check sees a single
            // difference.
            panel->ParamSizeEdit->setValue(int(p.Size));
            panel->ParamROCheck->setChecked(!p.ReadOnly);
            EXPECT_TRUE(panel->EditorDiffersFromNode(&applied, applied.Name));
            panel->ParamROCheck->setChecked(p.ReadOnly);
            // The name to compare with is an argument of its own, so a different name counts as a
            // change although no control was touched.
            EXPECT_TRUE(panel->EditorDiffersFromNode(&applied, applied.Name + QStringLiteral("x")));
        }
}

// The near-extreme rows need more than the 53 significant bits of a double: 2^63 - 2 would become
// 2^63, and 2^64 - 2 would become 2^64. Equality after load and apply therefore shows that the
// limits stay 64-bit integers all the way.
TEST_F(PropertyPanelTest, WholeLimitsKeepTheirExtremesExactly)
{
    struct Case {
        uint8_t type;
        int64_t minS, maxS;
        uint64_t minU, maxU;
    };
    const Case cases[] = {
        {ptInt, std::numeric_limits<int64_t>::min(), std::numeric_limits<int64_t>::max(), 0, 0},
        {ptInt, std::numeric_limits<int64_t>::min() + 1, std::numeric_limits<int64_t>::max() - 1, 0, 0},
        {ptUInt, 0, 0, 0, std::numeric_limits<uint64_t>::max()},
        // Not a double: a double spin box would round it.
        {ptHex, 0, 0, 1, std::numeric_limits<uint64_t>::max() - 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << "type " << int(c.type) << " max " << c.maxU);
        NAVIGATOR_PARAMETER p = Make(c.type, psEdit);
        // Make gives whole types 4 bytes, and limits are held within the size, so the 64-bit
        // extremes need 8.
        p.Size = 8;
        p.MinS = c.minS;
        p.MaxS = c.maxS;
        p.MinU = c.minU;
        p.MaxU = c.maxU;
        current = &p;
        panel->LoadPropertyPanel(&p);
        EXPECT_FALSE(panel->EditorDiffersFromNode(&p, p.Name));
        NAVIGATOR_PARAMETER applied = p;
        // Unlike in the table test, the limits are wiped first. The equalities below then hold
        // only if the apply wrote the values out of the editors.
        applied.MaxS = applied.MinS = 0;
        applied.MaxU = applied.MinU = 0;
        panel->ApplyEditorToNode(&applied);
        EXPECT_EQ(applied.MinS, c.minS);
        EXPECT_EQ(applied.MaxS, c.maxS);
        EXPECT_EQ(applied.MinU, c.minU);
        EXPECT_EQ(applied.MaxU, c.maxU);
    }
    // The type's buttons reach its extremes, and a smaller size pulls the limits in.
    NAVIGATOR_PARAMETER p = Make(ptInt, psEdit);
    p.Size = 8;
    current = &p;
    panel->LoadPropertyPanel(&p);
    panel->ToMinBtnClick();
    panel->ToMaxBtnClick();
    NAVIGATOR_PARAMETER applied = p;
    panel->ApplyEditorToNode(&applied);
    EXPECT_EQ(applied.MinS, std::numeric_limits<int64_t>::min());
    EXPECT_EQ(applied.MaxS, std::numeric_limits<int64_t>::max());
    // Changing the size alone moves the limit editors. One signed byte spans -2^7 to 2^7 - 1, so
    // the 64-bit extremes still shown from the buttons become -128 and 127.
    panel->ParamSizeEdit->setValue(1);
    panel->ApplyEditorToNode(&applied);
    EXPECT_EQ(applied.MinS, -128);
    EXPECT_EQ(applied.MaxS, 127);
}

TEST_F(PropertyPanelTest, FloatLimitsCompareWithinTheirTolerance)
{
    struct Case {
        double stored;
        double editor;
        bool differs;
    };
    // The rows bracket a relative tolerance: a gap of 0.0004 at 1000 is 4e-7 and passes, 0.0006 is
    // 6e-7 and differs, in either direction and for negative values. As the allowance scales with
    // the editor's value, it shrinks to nothing at 0, and even 1e-300 against 0 is a change.
    const Case cases[] = {
        {1000.0, 1000.0004, false}, // 4e-7 of the editor's value
        {1000.0, 1000.0006, true},
        {-1000.0, -1000.0004, false},
        {1000.0, 999.9994, true},
        {0.0, 0.0, false},          // the editor at 0: unchanged only for a stored 0
        {1e-300, 0.0, true},
        {0.0, 1e-300, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.stored << " / " << c.editor);
        NAVIGATOR_PARAMETER p = Make(ptFloat, psEdit);
        // In the row with -1000 the maximum lies below this minimum; the panel must still load
        // such a pair without reporting a change.
        p.MinD = -5;
        p.MaxD = c.stored;
        current = &p;
        panel->LoadPropertyPanel(&p);
        // Loading alone must not count as a change; otherwise the next result couldn't be put down
        // to SetValue.
        EXPECT_FALSE(panel->EditorDiffersFromNode(&p, p.Name));
        panel->ParamMaxValue->SetValue(c.editor);
        EXPECT_EQ(panel->EditorDiffersFromNode(&p, p.Name), c.differs);
    }
}

// One panel is loaded from node after node, so each block also relies on a load replacing
// everything the previous one showed.
TEST_F(PropertyPanelTest, StyleDetailsPlacesAndCodes)
{
    // The hex prefix keeps at most three characters.
    NAVIGATOR_PARAMETER spinner = Make(ptHex, psSpinner);
    current = &spinner;
    panel->LoadPropertyPanel(&spinner);
    panel->HexPrefixEdit->setText(QStringLiteral("0x12"));
    panel->ApplyEditorToNode(&spinner);
    EXPECT_EQ(spinner.HexPrefix, QStringLiteral("0x1"));

    // The checked value's range follows the type.
    NAVIGATOR_PARAMETER check = Make(ptInt, psCheck);
    check.ValueS = -3;
    current = &check;
    panel->LoadPropertyPanel(&check);
    EXPECT_EQ(panel->CheckedValueEdit->Min(), std::numeric_limits<int32_t>::min());
    EXPECT_EQ(panel->CheckedValueEdit->Max(), std::numeric_limits<int32_t>::max());
    EXPECT_EQ(panel->CheckedValueEdit->Value(), -3);
    NAVIGATOR_PARAMETER bit = Make(ptUInt, psCheck);
    // ValueS is signed, but an unsigned type shows the same 32 bits as 4294967295. The comparison
    // must take -1 and 4294967295 as the same value, or merely loading this node would look like
    // an edit.
    bit.ValueS = -1;
    bit.SecondText.clear(); // a check box shows no unit
    current = &bit;
    panel->LoadPropertyPanel(&bit);
    EXPECT_EQ(panel->CheckedValueEdit->Min(), 0);
    EXPECT_EQ(panel->CheckedValueEdit->Max(), EditorInt(std::numeric_limits<uint32_t>::max()));
    EXPECT_EQ(panel->CheckedValueEdit->Value(), EditorInt(std::numeric_limits<uint32_t>::max()));
    EXPECT_FALSE(panel->EditorDiffersFromNode(&bit, bit.Name));

    // An old-style parameter's code: "<Not used>" stores -1.
    NAVIGATOR_PARAMETER old = Make(ptUInt, psEdit);
    // With this place ParamIdx is a position among the set's codes, not a code number: 1 means the
    // second one. The first item of the combo is reserved for "<Not used>".
    old.Place = PLACE_SETTINGS_BLOCK;
    old.ParamIdx = 1;
    current = &old;
    panel->LoadPropertyPanel(&old);
    EXPECT_TRUE(panel->ParamFromParamsRadio->isChecked());
    EXPECT_EQ(panel->ParamCodeCombo->itemText(0), Texts.Text(153));
    EXPECT_EQ(panel->ParamCodeCombo->currentText(), QStringLiteral("BLOCK_B"));
    EXPECT_EQ(panel->SelectedPlace(), PLACE_SETTINGS_BLOCK);
    panel->ParamCodeCombo->setCurrentIndex(0);
    EXPECT_TRUE(panel->EditorDiffersFromNode(&old, old.Name));
    panel->ApplyEditorToNode(&old);
    EXPECT_EQ(old.ParamIdx, -1);

    // A system-information item without an ID: a blank code edit.
    NAVIGATOR_PARAMETER info = Make(ptStr, psEdit);
    info.Place = PLACE_SYSTEM_INFO;
    // -1 means no code. The edit shows it as blank, and a blank edit is stored as -1 again, so the
    // node compares as unchanged.
    info.ParamIdx = -1;
    current = &info;
    panel->LoadPropertyPanel(&info);
    EXPECT_TRUE(panel->ParamCodeEdit->EditText().isEmpty());
    EXPECT_FALSE(panel->EditorDiffersFromNode(&info, info.Name));
    panel->SetCodeEditValue(77);
    EXPECT_TRUE(panel->EditorDiffersFromNode(&info, info.Name));
    // The place comes from the radio buttons and the code from its edit, so switching to the
    // record place keeps the 77 just entered.
    panel->ParamFromNewParamsRadio->setChecked(true);
    panel->ApplyEditorToNode(&info);
    EXPECT_EQ(info.Place, PLACE_RECORD);
    EXPECT_EQ(info.ParamIdx, 77);
    panel->ParamCodeClearBtnClick();
    panel->ApplyEditorToNode(&info);
    EXPECT_EQ(info.ParamIdx, -1);

    // Nothing to show clears and disables the panel.
    EXPECT_EQ(panel->LoadPropertyPanel(nullptr), 0);
    // Loading null returns 0, where a real node returns 1.
    EXPECT_FALSE(panel->ParamPropertiesGroup->isEnabled());
    EXPECT_TRUE(panel->DefaultNameEdit->text().isEmpty());
}

TEST_F(PropertyPanelTest, ChoosingAStyleActsAtOnceAndResetsAnotherClassesData)
{
    NAVIGATOR_PARAMETER p = Make(ptInt, psSpinEdit);
    p.Increment = 9;
    current = &p;
    panel->LoadPropertyPanel(&p);
    // Drops whatever was recorded up to now, so that the list below holds just the choice made
    // here.
    chosenStyles.clear();
    panel->ParamStyleCombo->setCurrentIndex(psCheck);
    panel->ParamStyleComboChange(true);
    // No ApplyEditorToNode has run: choosing the style writes to the node directly and reports it
    // through styleChosen.
    EXPECT_EQ(p.Style, psCheck);
    EXPECT_EQ(chosenStyles, std::vector<uint8_t>{psCheck});
    // Only the loss of the old 9 is checked, not the value that replaces it.
    EXPECT_NE(p.Increment, 9u);
    // isEnabledTo asks about the widget relative to the given ancestor, so the result doesn't
    // depend on whether the panel or its own parents are enabled.
    EXPECT_FALSE(panel->SecondText->isEnabledTo(panel->ExStylePanel));
    EXPECT_TRUE(panel->DisableChildrenCombo->isEnabledTo(panel->ExStylePanel));
    // While the window updates, the node keeps its image.
    bool updating = true;
    panel->updating = &updating;
    panel->ParamStyleCombo->setCurrentIndex(psEdit);
    panel->ParamStyleComboChange(true);
    // The flag holds back the callback only: the count stays at 1 while the node still takes the
    // new style.
    EXPECT_EQ(chosenStyles.size(), 1u);
    EXPECT_EQ(p.Style, psEdit);
}

TEST_F(PropertyPanelTest, CodeChoiceFromTheNavigatorsNames)
{
    // A string of size 10 starting at 7, chosen to disagree with the entry added below in start,
    // size and type.
    NAVIGATOR_PARAMETER p = Make(ptStr, psEdit);
    p.StartPos = 7;
    current = &p;
    panel->LoadPropertyPanel(&p);
    // No names yet: text 154, nothing changes.
    panel->ParamCodeSelectBtnClick();
    // ASSERT rather than EXPECT, since the next line reads element 0 and must not run on an empty
    // list.
    ASSERT_EQ(boxes.boxes.size(), 1);
    EXPECT_EQ(boxes.boxes[0].text, Texts.Text(154));

    PARAM_NAME_ITEM* entry = buffer.FindOrAddName(0x2345, 0);
    entry->SetName(QStringLiteral("Odometer"));
    entry->kind = 1;
    entry->count = 4;
    entry->elementSize = 2;
    int command = 0x2345 + 1;
    // Captures command by reference, so setting it to 0 further down changes what this same
    // callback picks.
    panel->execMenu = [&](QMenu& menu, const QPoint&) { return MenuAction(menu, command); };

    // A mismatch asks 163; No keeps everything but the code.
    boxes.Push(IDNO);
    panel->ParamCodeSelectBtnClick();
    ASSERT_EQ(boxes.boxes.size(), 2);
    EXPECT_EQ(boxes.boxes[1].text, Texts.Text(163));
    // The code is taken over whatever the answer; the question decides only about start, size and
    // type.
    EXPECT_EQ(panel->CodeEditValue(), 0x2345);
    EXPECT_EQ(panel->ParamStartPositionEdit->value(), 7);
    EXPECT_EQ(panel->ParamTypeCombo->currentIndex(), ptStr);
    // Yes tunes start, size and type to the navigator's value.
    boxes.Push(IDYES);
    panel->ParamCodeSelectBtnClick();
    EXPECT_EQ(panel->ParamStartPositionEdit->value(), 3);
    EXPECT_EQ(panel->ParamSizeEdit->value(), 2);
    EXPECT_EQ(panel->ParamTypeCombo->currentIndex(), ptInt);
    // The limit editors follow the type as well: once it becomes ptInt they accept whole numbers
    // only.
    EXPECT_FALSE(panel->ParamMinValue->Fractions());
    // A panel that already fits asks nothing.
    panel->ParamCodeSelectBtnClick();
    // Three boxes in all: text 154, then question 163 answered with No and with Yes. This last
    // call added none.
    EXPECT_EQ(boxes.boxes.size(), 3);
    // With no type chosen it tunes without a question.
    panel->ParamTypeCombo->setCurrentIndex(ptNoData);
    // Moved away from 3 again, otherwise the check below would pass without any tuning.
    panel->ParamStartPositionEdit->setValue(7);
    panel->ParamCodeSelectBtnClick();
    EXPECT_EQ(boxes.boxes.size(), 3);
    EXPECT_EQ(panel->ParamStartPositionEdit->value(), 3);
    EXPECT_EQ(panel->ParamTypeCombo->currentIndex(), ptInt);
    // No command chosen: nothing.
    command = 0;
    // Cleared first, so that -1 at the end shows that the selection wrote nothing.
    panel->ParamCodeClearBtnClick();
    panel->ParamCodeSelectBtnClick();
    EXPECT_EQ(panel->CodeEditValue(), -1);
}

// Storing names while the box is open can invalidate pointers into the name list. The panel must
// therefore have the entry's layout in hand before it asks, and not go back to the entry after the
// answer.
TEST_F(PropertyPanelTest, NamesArrivingDuringQuestion163LeaveTheChosenLayout)
{
    NAVIGATOR_PARAMETER p = Make(ptStr, psEdit);
    p.StartPos = 7;
    current = &p;
    panel->LoadPropertyPanel(&p);
    PARAM_NAME_ITEM* entry = buffer.FindOrAddName(0x2345, 0);
    entry->SetName(QStringLiteral("Odometer"));
    entry->kind = 1;
    entry->count = 4;
    entry->elementSize = 2;
    panel->execMenu = [this](QMenu& menu, const QPoint&) { return MenuAction(menu, 0x2345 + 1); };
    // A names answer of lower IDs while the box is open moves and regrows the list.
    boxes.onBox = [this](const CScriptedResponder::Box& box) {
        if (box.text != Texts.Text(163))
            return;
        QByteArray names;
        // Each record is the ID's low byte, its high byte, the text "N" and a zero: 300 = 0x012C
        // gives 2C 01 4E 00. Going past 255 brings the high byte into use, and all the IDs lie
        // below 0x2345. The zero is added as a one-byte array, because appending the literal "\0"
        // as a C string would add nothing.
        for (int id = 1; id <= 300; ++id)
            names += char(id & 0xFF) + QByteArray(1, char(id >> 8)) + "N" + QByteArray(1, '\0');
        buffer.StoreNames(reinterpret_cast<const unsigned char*>(names.constData()), uint32_t(names.size()));
    };
    boxes.Push(IDYES);
    panel->ParamCodeSelectBtnClick();
    ASSERT_EQ(boxes.boxes.size(), 1);
    EXPECT_EQ(panel->CodeEditValue(), 0x2345);
    EXPECT_EQ(panel->ParamStartPositionEdit->value(), 3);
    EXPECT_EQ(panel->ParamSizeEdit->value(), 2);
    EXPECT_EQ(panel->ParamTypeCombo->currentIndex(), ptInt);
}

// The panel loaded from another parameter while question 163 is open: Yes
// puts the layout chosen for the first into neither.
TEST_F(PropertyPanelTest, AnotherParameterLoadedUnderQuestion163TakesNothingOfIt)
{
    NAVIGATOR_PARAMETER p = Make(ptStr, psEdit);
    p.StartPos = 7;
    // Differs from p in its start, 5 against 7. The entry's layout would give 3, size 2 and ptInt,
    // so any part of it that slipped through would show.
    NAVIGATOR_PARAMETER other = Make(ptStr, psEdit);
    other.StartPos = 5;
    current = &p;
    panel->LoadPropertyPanel(&p);
    PARAM_NAME_ITEM* entry = buffer.FindOrAddName(0x2345, 0);
    entry->SetName(QStringLiteral("Odometer"));
    entry->kind = 1;
    entry->count = 4;
    entry->elementSize = 2;
    panel->execMenu = [this](QMenu& menu, const QPoint&) { return MenuAction(menu, 0x2345 + 1); };
    boxes.onBox = [&](const CScriptedResponder::Box& box) {
        if (box.text != Texts.Text(163))
            return;
        // Selection and panel change together, as when the user picks another node. When the box
        // returns, the panel must notice that it no longer shows the parameter the question was
        // about, and drop the Yes.
        current = &other;
        panel->LoadPropertyPanel(&other);
    };
    boxes.Push(IDYES);
    panel->ParamCodeSelectBtnClick();
    // The lambda refers to locals of this test, so it is removed before they go out of scope.
    boxes.onBox = nullptr;
    ASSERT_EQ(boxes.boxes.size(), 1);
    EXPECT_EQ(panel->ParamStartPositionEdit->value(), 5);
    EXPECT_EQ(panel->ParamSizeEdit->value(), int(other.Size));
    EXPECT_EQ(panel->ParamTypeCombo->currentIndex(), ptStr);
    // This covers the code too: had 0x2345 been entered, it would differ from the 0x1234 that Make
    // gave the other node.
    EXPECT_FALSE(panel->EditorDiffersFromNode(&other, other.Name)) << "the panel shows the other parameter untouched";
}

TEST_F(PropertyPanelTest, ValueListsJoinTrimAndKeepTheirKeysUnique)
{
    QTableWidget list;
    // Entries are separated by tabs. The outer spaces of the first are trimmed, the empty ones
    // between the double tab and after the last tab are dropped, and "bare", having no equals
    // sign, still gets a row: three rows in all.
    CPropertyPanel::FillValueList(&list, QStringLiteral(" 0=Off \t\t1=On\tbare\t"));
    ASSERT_EQ(list.rowCount(), 3);
    EXPECT_EQ(list.item(1, 1)->text(), QStringLiteral("On"));
    // An entry without a text is joined without an equals sign, so "bare" comes back as it was.
    EXPECT_EQ(CPropertyPanel::JoinValueList(&list), QStringLiteral("0=Off\t1=On\tbare"));

    NAVIGATOR_PARAMETER p = Make(ptUInt, psRadioGroup);
    p.ValueList = QStringLiteral("0=Off\t1=On");
    current = &p;
    panel->LoadPropertyPanel(&p);
    // Column 0 holds the key. "0" is already taken by the first row, so the edit is undone at once
    // and the old "1" returns; "2" is free and stays.
    panel->CheckRadioValues->item(1, 0)->setText(QStringLiteral("0"));
    EXPECT_EQ(panel->CheckRadioValues->item(1, 0)->text(), QStringLiteral("1"));
    panel->CheckRadioValues->item(1, 0)->setText(QStringLiteral("2"));
    EXPECT_TRUE(panel->EditorDiffersFromNode(&p, p.Name));
    // Until this call the new key lives in the table only; the apply joins the rows back into the
    // node's string.
    panel->ApplyEditorToNode(&p);
    EXPECT_EQ(p.ValueList, QStringLiteral("0=Off\t2=On"));
}

} // namespace
