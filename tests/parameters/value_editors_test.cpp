/*
 * Checks the controls in which a parameter's value is edited: which one a style and type get, what
 * it shows, what it refuses and what it stores. A test builds a parameter with Make, has it create
 * an editor under the shared host widget, acts on the control as code or as a user would, and then
 * calls CheckEditorValue, SaveValue or ApplyAndFreeEditor and reads the parameter. Refusals arrive
 * as message boxes caught by a scripted responder, so their texts can be compared. One rule runs
 * through many tests: an editor nobody touched gives back the value it opened with, even one its
 * limits would refuse, and limits apply from the first edit. Parameters of the tree type take this
 * furthest, since their untouched editors are also accepted by the check. Tests that type or move
 * the focus must first show and activate the host window.
 */
#include "ParamsTestSupport.h"
#include "library/DateTime.h"
#include "library/Textsu.h"
#include "library/ui/ControlHelpers.h"
#include "parameters/ui/ValueEditors.h"

#include <QCheckBox>
#include <QClipboard>
#include <QComboBox>
#include <QDoubleSpinBox>
#include <QGroupBox>
#include <QLabel>
#include <QPointer>
#include <QRadioButton>
#include <QSlider>
#include <QSpinBox>
#include <QTest>
#include <QTimer>
#include <limits>
#include <memory>

using namespace kestrin;

namespace {

class ValueEditorsTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        // A QWidget cannot be made before the application object exists, so this call comes before
        // the host.
        TestGuiApplication();
        host = std::make_unique<QWidget>();
    }

    // A parameter of the style and type with the full limits of its size.
    static EDITING_PARAMETER Make(uint8_t style, uint8_t type, uint32_t size = 4)
    {
        EDITING_PARAMETER p;
        p.SetType(type);
        p.SetStyle(style);
        p.Size = size;
        p.SetName(QStringLiteral("Gain"));
        if (type == ptInt) {
            // The signed limits are those of the given size, so a 1-byte parameter ends at 127;
            // the spinner test relies on that.
            p.MinS = int64_t(NumericLimit(type, size, false));
            p.MaxS = int64_t(NumericLimit(type, size, true));
        } else if (type == ptUInt || type == ptHex) {
            p.MinU = 0;
            // Shifting a 64-bit number by 64 is undefined, so 8 bytes take the maximum directly.
            // For smaller sizes the formula gives, for example, 2^32 - 1 for 4 bytes and 255 for
            // 1.
            p.MaxU = size >= 8 ? std::numeric_limits<uint64_t>::max() : (uint64_t(1) << (8 * size)) - 1;
        } else if (type == ptFloat) {
            p.MinD = -1e9;
            p.MaxD = 1e9;
        } else if (type == ptStr || type == ptData) {
            // Text and bytes have no number limits; they need PrepareValue instead, which the
            // reload test repeats after ClearValue.
            p.PrepareValue(true);
        }
        return p;
    }
    // The same, as a node of a tree has it (whose editors keep a value
    // until the user edits it).
    static NAVIGATOR_PARAMETER Tree(const EDITING_PARAMETER& e)
    {
        NAVIGATOR_PARAMETER n;
        // Assigns the base part alone, so whatever NAVIGATOR_PARAMETER adds keeps its initial
        // value.
        static_cast<EDITING_PARAMETER&>(n) = e;
        return n;
    }
    // The same whole-number limits for every type.
    static void SetLimits(EDITING_PARAMETER& p, int64_t min, int64_t max)
    {
        // Both pairs are filled whatever the type. A negative minimum wraps to a huge number in
        // MinU, so callers pass one for ptInt parameters alone.
        p.MinS = min;
        p.MaxS = max;
        p.MinU = uint64_t(min);
        p.MaxU = uint64_t(max);
    }
    template <class T>
    T* Editor(EDITING_PARAMETER& p)
    {
        // The host owns the editor. A control of another class gives null and a failure naming its
        // real class. The checks are EXPECT because an ASSERT cannot be used in a function that
        // returns a value, so a caller goes on after a failure unless it tests the pointer.
        QWidget* w = p.CreateEditor(host.get());
        EXPECT_NE(w, nullptr);
        EXPECT_EQ(w ? w->parentWidget() : nullptr, host.get());
        auto* t = qobject_cast<T*>(w);
        EXPECT_NE(t, nullptr) << (w ? w->metaObject()->className() : "null");
        return t;
    }
    // Gives the editor the focus, makes the edit and moves the focus on, as
    // a user leaving the field does.
    template <class W>
    void EditAndLeave(W* editor, const std::function<void(W*)>& edit)
    {
        // Focus can be taken only in a shown, active window. The field to leave for is made once
        // and kept, since several edits may follow on the same host.
        if (!elsewhere) {
            host->show();
            QApplication::setActiveWindow(host.get());
            elsewhere = new QLineEdit(host.get());
            elsewhere->show();
        }
        editor->show();
        editor->setFocus();
        // These ASSERTs leave this helper and not the calling test, which is why callers wrap the
        // call in ASSERT_NO_FATAL_FAILURE.
        ASSERT_TRUE(editor->hasFocus());
        edit(editor);
        // Losing the focus is the moment at which an editor finishes an edit, for instance by
        // pulling a typed number back into its range.
        elsewhere->setFocus();
        ASSERT_FALSE(editor->hasFocus());
    }
    // The text of the one box the check showed, or empty.
    QString Refusal(EDITING_PARAMETER& p, QWidget* editor)
    {
        // Has three outcomes: an empty string for an accepted value, the text of the box for a
        // refusal that showed exactly one, and "<no box>" for a refusal that showed none or
        // several. The marker makes a silent refusal fail a comparison instead of passing for an
        // acceptance.
        const qsizetype before = responder.boxes.size();
        const bool ok = p.CheckEditorValue(editor, false);
        if (ok)
            return QString();
        if (responder.boxes.size() != before + 1)
            return QStringLiteral("<no box>");
        EXPECT_EQ(responder.boxes.back().caption, p.GetName());
        EXPECT_TRUE(responder.boxes.back().flags & MB_ICONERROR);
        return responder.boxes.back().text;
    }
    // The expected second count for a date and time given in parts, made by the library's own
    // conversion rather than written out as a number.
    static unsigned Seconds(int y, int m, int d, int h = 0, int n = 0, int s = 0)
    {
        SYSTEMTIME st;
        st.wYear = uint16_t(y);
        st.wMonth = uint16_t(m);
        st.wDay = uint16_t(d);
        st.wHour = uint16_t(h);
        st.wMinute = uint16_t(n);
        st.wSecond = uint16_t(s);
        unsigned out = 0;
        EXPECT_TRUE(SystemTimeToSeconds(&st, &out));
        return out;
    }

    // Members are destroyed in reverse order: the host with its editors goes first, then the
    // scope, then the responder it refers to. A box shown while editors are being destroyed still
    // finds the responder.
    CScriptedResponder responder;
    ScopedResponder scope{responder};
    std::unique_ptr<QWidget> host;
    // Owned by the host and made by the first EditAndLeave.
    QLineEdit* elsewhere = nullptr;
};

TEST_F(ValueEditorsTest, AnEditorForEveryStyleAndTypeThatHasOne)
{
    // Bit t of the mask: type t gets an editor.
    const uint8_t types[16] = {
        0x7F, // group box
        0x7E, // edits of types 1 to 6
        0x1E, 0x1E, 0x1E, // date, time, spin edit: 1 to 4
        0x0E, 0x0E, 0x0E, // spinner, track bar, colour: 1 to 3
        0x2E,             // combo: 1, 2, 3, 5
        0x7F, 0x7F,       // check, radio
        0x2E,             // radio group
        0x0E,             // check group
        0x7F, 0x7F, 0x7F, // IP, telephone, label
    };
    // Style 16 is one past the last, and must give no editor instead of reading beyond a table.
    for (uint8_t style = 0; style <= 16; ++style)
        for (uint8_t type = 0; type <= 6; ++type) {
            SCOPED_TRACE(testing::Message() << "style " << int(style) << " type " << int(type));
            // The style past the end is written straight into the field after a valid one was set,
            // so SetStyle is not asked to take it.
            EDITING_PARAMETER p = Make(style > 15 ? 0 : style, type);
            p.Style = style;
            const qsizetype boxes = responder.boxes.size();
            // Deleting a child widget also takes it off its parent, so the editor can be freed
            // here without the host deleting it again.
            std::unique_ptr<QWidget> editor(p.CreateEditor(host.get()));
            // The style test comes first and also guards the array index. A combo's 0x2E is binary
            // 101110, so types 1, 2, 3 and 5 have an editor.
            const bool wanted = style <= 15 && (types[style] >> type) & 1;
            EXPECT_EQ(editor != nullptr, wanted);
            // Making an editor marks nothing changed.
            EXPECT_EQ(p.State, PS_UNDEFINED);
            // Only a check group of another type is an internal error.
            EXPECT_EQ(responder.boxes.size() - boxes, style == psCheckGroup && !wanted ? 1 : 0);
            NAVIGATOR_PARAMETER n;
            n.SetType(type);
            n.SetStyle(style > 15 ? 0 : style);
            n.Style = style;
            n.PrepareValue(true);
            std::unique_ptr<QWidget> panel(n.CreateValueEditor(host.get()));
            // Group boxes and the styles from psCheck to psCheckGroup get no editor on the panel,
            // though CreateEditor makes one. The range test depends on check, radio, radio group
            // and check group standing next to each other in the style numbers.
            const bool onPanel = wanted && style != psGroup && (style < psCheck || style > psCheckGroup);
            EXPECT_EQ(panel != nullptr, onPanel);
        }
}

// The colour editor goes (its node's tree loaded again drops it) while its
// colour dialog is open: the dialog closes and nothing of the editor is
// touched.
TEST_F(ValueEditorsTest, AColourEditorGoneUnderItsDialogClosesIt)
{
    auto* edit = new CColorEdit(host.get());
    // A QPointer turns null when its object is destroyed, so it can be asked about the editor
    // after the raw pointer has become useless.
    const QPointer<CColorEdit> alive(edit);
    // A timer of 0 fires once an event loop runs, and that is the loop of the dialog opened below.
    // The delete thus happens while the dialog is on screen.
    QTimer::singleShot(0, edit, [edit] { delete edit; });
    // The last item opens the dialog from inside this signal. By the time the call returns the
    // editor is gone, so nothing after it may use edit.
    emit edit->activated(edit->count() - 1); // "Custom..."
    EXPECT_TRUE(alive.isNull());
}

TEST_F(ValueEditorsTest, NumericEditsHoldTheWhole64BitRanges)
{
    struct Case {
        uint8_t style;
        uint8_t type;
        uint64_t bits;
        const char* text;
    };
    // The values sit where a detour through a double would show: 2^53 + 1 is the first whole
    // number a double cannot hold and would come back as 9007199254740992. The spin edit writes a
    // hexadecimal type in decimal.
    const Case cases[] = {
        {psEdit, ptUInt, std::numeric_limits<uint64_t>::max(), "18446744073709551615"},
        {psEdit, ptInt, uint64_t(std::numeric_limits<int64_t>::min()), "-9223372036854775808"},
        {psEdit, ptUInt, (uint64_t(1) << 53) + 1, "9007199254740993"},
        {psSpinEdit, ptUInt, std::numeric_limits<uint64_t>::max() - 1, "18446744073709551614"},
        {psSpinEdit, ptInt, uint64_t(std::numeric_limits<int64_t>::max()), "9223372036854775807"},
        {psSpinEdit, ptHex, (uint64_t(1) << 60) + 3, "1152921504606846979"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        EDITING_PARAMETER p = Make(c.style, c.type, 8);
        p.Increment = 1;
        p.SetUInt(c.bits);
        std::unique_ptr<QWidget> editor(p.CreateEditor(host.get()));
        ASSERT_NE(editor, nullptr);
        // The plain edit is a line edit itself, while a spin edit holds one as a child.
        auto* line = c.style == psEdit ? qobject_cast<QLineEdit*>(editor.get()) : editor->findChild<QLineEdit*>();
        ASSERT_NE(line, nullptr);
        EXPECT_EQ(line->text().toStdString(), c.text);
        // With the value zeroed, what is read back after the save can come from the control alone.
        p.SetUInt(0);
        ASSERT_TRUE(p.SaveValue(editor.get()));
        EXPECT_EQ(p.GetUInt(), c.bits);
    }

    // Saturation: a number past the kind's end is held as that end and then
    // refused by the limits.
    EDITING_PARAMETER p = Make(psEdit, ptInt, 8);
    // The limit is lowered so that the saturated number lies outside it; with the full range of
    // the type the end value itself would be allowed.
    p.MaxS = 100;
    auto* e = Editor<CNumericEdit>(p);
    e->setText(QStringLiteral("99999999999999999999999"));
    EXPECT_EQ(e->ValueS(), std::numeric_limits<int64_t>::max());
    EXPECT_EQ(Refusal(p, e), Texts.Text(285));
    p.SetInt(7);
    // The refused save must leave the 7 set just before, not the saturated number and not 0.
    EXPECT_FALSE(p.SaveValue(e));
    EXPECT_EQ(p.GetInt(), 7);

    // The spin edit keeps to its range and steps by Increment, ten of them a page.
    EDITING_PARAMETER s = Make(psSpinEdit, ptUInt, 8);
    s.Increment = 5;
    // Starting 7 below the maximum, one step of 5 reaches 2 below it. The next has room for 2 and
    // stops at the end instead of wrapping to a small number. Ten steps down then take 50 off.
    s.SetUInt(std::numeric_limits<uint64_t>::max() - 7);
    auto* spin = Editor<CSpinEdit>(s);
    EXPECT_EQ(spin->PageSize(), 50u);
    spin->stepBy(1);
    EXPECT_EQ(uint64_t(spin->Value()), std::numeric_limits<uint64_t>::max() - 2);
    spin->stepBy(1);
    EXPECT_EQ(uint64_t(spin->Value()), std::numeric_limits<uint64_t>::max());
    spin->stepBy(-10);
    ASSERT_TRUE(s.SaveValue(spin));
    EXPECT_EQ(s.GetUInt(), std::numeric_limits<uint64_t>::max() - 50);
    EXPECT_EQ(s.State, PS_CHANGED);
}

TEST_F(ValueEditorsTest, NumericEditShowsItsFormatOutOfFocus)
{
    EDITING_PARAMETER p = Make(psEdit, ptUInt, 8);
    p.Format = QStringLiteral("#,##0 'Hz'");
    p.SetUInt(1234567);
    // The window is shown but the editor is not given the focus, so it displays the formatted
    // text.
    host->show();
    auto* e = Editor<CNumericEdit>(p);
    const QString group = QLocale().groupSeparator();
    EXPECT_EQ(e->text(), QStringLiteral("1") + group + QStringLiteral("234") + group + QStringLiteral("567 Hz"));
    // EditText is the bare number behind the formatted one; the group separators and the unit are
    // no part of it.
    EXPECT_EQ(e->EditText(), QStringLiteral("1234567"));
    // Putting the format on is a change of text but no edit, so the state must not move.
    EXPECT_EQ(p.State, PS_UNDEFINED);
    ASSERT_TRUE(p.SaveValue(e));
    EXPECT_EQ(p.GetUInt(), 1234567u);
}

TEST_F(ValueEditorsTest, NumericEditGroupsWhileTyping)
{
    // Texts as "1,23|4": ',' the locale's group separator, '|' the caret.
    const QString group = QLocale().groupSeparator().left(1);
    // Puts the locale's separator in place of the commas in a table text, so the table stays
    // readable in any locale.
    auto shown = [&](const QString& form) {
        QString t = form;
        t.replace(QLatin1Char(','), group);
        return t;
    };
    enum Action { Type, Backspace, Delete, Paste };
    struct Case {
        const char* format;
        const char* before;
        Action action;
        const char* typed;
        const char* after;
    };
    // Each row gives the text with its caret, one action and the result. Typing 8 into
    // "1,234|,567" makes 12348567, regrouped as "12,348|,567" with the caret still behind the 8. A
    // letter, or a paste with a letter in it, changes nothing. A pasted "9,876" loses its
    // separator before it joins the 1 to make 19876.
    const Case cases[] = {
        {"#,##0 'Hz'", "|", Type, "1234567", "1,234,567|"},
        {"#,##0 'Hz'", "1,234|,567", Type, "8", "12,348|,567"},
        {"#,##0 'Hz'", "1,|234", Type, "9", "19|,234"},
        {"#,##0 'Hz'", "-|", Type, "1234", "-1,234|"},
        {"#,##0 'Hz'", "1,234|", Type, "x-", "1,234|"},
        // Over a separator the digit beyond it goes.
        {"#,##0 'Hz'", "1,|234", Backspace, "", "|234"},
        {"#,##0 'Hz'", "1|,234", Delete, "", "1|34"},
        {"#,##0 'Hz'", "12,3|45", Backspace, "", "1,2|45"},
        {"#,##0 'Hz'", "1,000,00|0", Backspace, "", "100,00|0"},
        {"#,##0 'Hz'", "1|", Paste, "9,876", "19,876|"},
        {"#,##0 'Hz'", "1|", Paste, "98a", "1|"},
        // A format that does not group takes no separator.
        {"0 'Hz'", "|", Type, "12345", "12345|"},
        {"0 'Hz'", "12|", Paste, "3,4", "12|"},
        // The negative section groups, the positive one does not.
        {"0;-#,##0", "|", Type, "-12345", "-12,345|"},
    };
    host->show();
    QApplication::setActiveWindow(host.get());
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.format << " " << c.before << " " << c.typed);
        EDITING_PARAMETER p = Make(psEdit, ptInt, 8);
        p.Format = QString::fromUtf8(c.format);
        auto* e = Editor<CNumericEdit>(p);
        e->show();
        e->setFocus();
        ASSERT_TRUE(e->hasFocus());
        const QString before = shown(QString::fromUtf8(c.before));
        // The marker is removed from a copy, because remove alters its string and the caret's
        // place is still to be read from before.
        e->setText(QString(before).remove(QLatin1Char('|')));
        e->setCursorPosition(int(before.indexOf(QLatin1Char('|'))));
        ASSERT_EQ(e->text(), QString(before).remove(QLatin1Char('|')));
        switch (c.action) {
        case Type:
            QTest::keyClicks(e, QString::fromUtf8(c.typed));
            break;
        case Backspace:
            QTest::keyClick(e, Qt::Key_Backspace);
            break;
        case Delete:
            QTest::keyClick(e, Qt::Key_Delete);
            break;
        case Paste:
            // Pasting goes through the real clipboard and the keyboard shortcut, so it passes the
            // same key handling as a user's paste.
            QGuiApplication::clipboard()->setText(shown(QString::fromUtf8(c.typed)));
            QTest::keyClick(e, Qt::Key_V, Qt::ControlModifier);
            break;
        }
        QString now = e->text();
        // Puts the caret mark back into the text, so that one comparison covers both the text and
        // the caret.
        now.insert(e->cursorPosition(), QLatin1Char('|'));
        EXPECT_EQ(now, shown(QString::fromUtf8(c.after)));
        // The expected number is the result without separators and caret, so every row also checks
        // that grouping does not leak into the saved value.
        const QString plain = QString::fromUtf8(c.after).remove(QLatin1Char(',')).remove(QLatin1Char('|'));
        EXPECT_EQ(e->EditText(), plain);
        ASSERT_TRUE(p.SaveValue(e));
        EXPECT_EQ(p.GetInt(), plain.toLongLong());
        // The host would keep this editor after its parameter p has ended with the iteration, so
        // it goes now.
        delete e;
    }

    // Out of focus the whole format shows; back in, the grouped number.
    EDITING_PARAMETER p = Make(psEdit, ptUInt, 8);
    p.Format = QStringLiteral("#,##0 'Hz'");
    auto* e = Editor<CNumericEdit>(p);
    auto* other = new QLineEdit(host.get());
    e->show();
    other->show();
    e->setFocus();
    // The editor opens with a text of its own; selected, it is replaced by the first digit typed.
    e->selectAll();
    QTest::keyClicks(e, QStringLiteral("1234567"));
    other->setFocus();
    EXPECT_EQ(e->text(), shown(QStringLiteral("1,234,567 Hz")));
    e->setFocus();
    EXPECT_EQ(e->text(), shown(QStringLiteral("1,234,567")));
    EXPECT_EQ(e->ValueU(), 1234567u);
    EXPECT_EQ(p.State, PS_CHANGED);
}

TEST_F(ValueEditorsTest, RefusalsShowTheirTexts)
{
    struct Case {
        const char* name;
        uint8_t style;
        uint8_t type;
        uint32_t size;
        // Adjusts the parameter before its editor is made, since limits and lists are put into the
        // control on creation.
        std::function<void(EDITING_PARAMETER&)> tune;
        std::function<void(QWidget*)> input;
        // The number of the expected message, or 0 when the input must be accepted.
        short text;
    };
    auto setText = [](const char* t) {
        return [t](QWidget* w) {
            auto* e = qobject_cast<QLineEdit*>(w);
            // The editor limits its own length, so a text that is too long could not be put in.
            // Raising the limit lets it through to the check under test.
            e->setMaxLength(1000);
            e->setText(QString::fromUtf8(t));
        };
    };
    auto none = [](EDITING_PARAMETER&) {};
    // The number rows go just past what Size can hold: "256" and hexadecimal "100" are both 256,
    // one more than a single byte takes. Bytes need two digits each and no more than Size of them.
    // A date kept in seconds has a range of years, while a float date takes the same early day
    // without complaint.
    const Case cases[] = {
        {"text longer than Size", psEdit, ptStr, 4, none, setText("abcde"), 284},
        {"text of Size fits", psEdit, ptStr, 4, none, setText("abcd"), 0},
        {"signed out of range", psEdit, ptInt, 4, [](EDITING_PARAMETER& p) { p.MaxS = 100; }, setText("101"), 285},
        {"unsigned out of range", psEdit, ptUInt, 1, none, setText("256"), 285},
        {"hex out of range", psEdit, ptHex, 1, none, setText("100"), 285},
        {"float out of range", psEdit, ptFloat, 8, none, setText("2e9"), 285},
        {"float no number", psEdit, ptFloat, 8, none, setText("abc"), 286},
        {"not hexadecimal", psEdit, ptHex, 4, none, setText("XYZ"), 287},
        {"bytes odd digits", psEdit, ptData, 2, none, setText("ABC"), 288},
        {"bytes too many", psEdit, ptData, 2, none, setText("AABBCC"), 288},
        {"bytes not hex", psEdit, ptData, 2, none, setText("GG"), 288},
        {"bytes fit", psEdit, ptData, 2, none, setText("aabb"), 0},
        {"date past 2099", psDate, ptUInt, 4, none,
         [](QWidget* w) { static_cast<CDateTimeEdit*>(w)->SetValue(DaysFromDateTime(QDateTime(QDate(2100, 6, 1), QTime(0, 0), Qt::UTC))); }, 289},
        {"date before 1970", psDate, ptInt, 4, none,
         [](QWidget* w) { static_cast<CDateTimeEdit*>(w)->SetValue(100.0); }, 289},
        {"float date any", psDate, ptFloat, 8, none,
         [](QWidget* w) { static_cast<CDateTimeEdit*>(w)->SetValue(100.0); }, 0},
        {"combo nothing selected", psCombo, ptUInt, 4, [](EDITING_PARAMETER& p) { p.ValueList = QStringLiteral("1=One\t2=Two"); },
         [](QWidget* w) { static_cast<QComboBox*>(w)->setCurrentIndex(-1); }, 291},
        {"free combo bad text", psCombo, ptUInt, 1,
         [](EDITING_PARAMETER& p) {
             p.ValueList = QStringLiteral("1=One");
             // With free editing the typed text itself is the value, so 300 is measured against
             // the single byte and refused.
             p.FreeEditingText = true;
         },
         [](QWidget* w) { static_cast<QComboBox*>(w)->setEditText(QStringLiteral("300")); }, 291},
        {"free combo typed value", psCombo, ptHex, 1,
         [](EDITING_PARAMETER& p) {
             p.ValueList = QStringLiteral("1=One");
             // The typed "0xFF" is not listed but converts to 255, the most one byte holds, so it
             // is accepted.
             p.FreeEditingText = true;
         },
         [](QWidget* w) { static_cast<QComboBox*>(w)->setEditText(QStringLiteral("0xFF")); }, 0},
        {"radio group none", psRadioGroup, ptInt, 4, [](EDITING_PARAMETER& p) { p.ValueList = QStringLiteral("1=One\t2=Two"); },
         [](QWidget*) {}, 292},
        {"float too long", psEdit, ptFloat, 8, [](EDITING_PARAMETER& p) { p.MaxNoOfSimbols = 3; }, setText("1234"), 296},
        {"too many decimals", psEdit, ptFloat, 8,
         [](EDITING_PARAMETER& p) {
             p.CiphersPastDot = 2;
             // Extra decimals are refused here with trimming off.
             p.AutoTrim = false;
         },
         setText("1.234"), 297},
        {"IP field above 255", psIP, ptUInt, 4, none,
         [](QWidget* w) { static_cast<CNumericEdit*>(static_cast<CFieldsPanel*>(w)->Field(2))->setText(QStringLiteral("300")); }, 285},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EDITING_PARAMETER p = Make(c.style, c.type, c.size);
        c.tune(p);
        std::unique_ptr<QWidget> editor(p.CreateEditor(host.get()));
        ASSERT_NE(editor, nullptr);
        c.input(editor.get());
        EXPECT_EQ(Refusal(p, editor.get()), c.text ? Texts.Text(c.text) : QString());
        // Quiet checks show nothing; a refused save keeps the value.
        const qsizetype boxes = responder.boxes.size();
        // The quiet form must reach the same verdict as the loud one and differ in nothing but the
        // box.
        EXPECT_EQ(p.CheckEditorValue(editor.get(), true), c.text == 0);
        EXPECT_EQ(responder.boxes.size(), boxes);
        if (c.text != 0) {
            const EDITING_PARAMETER before = p;
            // The save may accept what the check refuses; the value is compared where the save
            // refuses as well.
            if (!p.SaveValue(editor.get())) {
                EXPECT_EQ(p.ListFormText(), before.ListFormText());
            }
            EXPECT_FALSE(p.ApplyAndFreeEditor(editor.get()));
            // A refused apply must not free the editor: it keeps its parent, so the user can
            // correct the input.
            EXPECT_EQ(editor->parentWidget(), host.get());
        }
    }
}

TEST_F(ValueEditorsTest, DisabledOrHiddenEditorsAreAcceptable)
{
    EDITING_PARAMETER p = Make(psEdit, ptHex, 4);
    std::unique_ptr<QWidget> editor(p.CreateEditor(host.get()));
    // This text is refused in an enabled, visible editor, which makes the acceptance below a
    // result of the editor's state alone.
    static_cast<QLineEdit*>(editor.get())->setText(QStringLiteral("XYZ"));
    editor->setEnabled(false);
    EXPECT_TRUE(p.CheckEditorValue(editor.get(), false));
    editor->setEnabled(true);
    // The host is not shown here, nor in the table of refusals above, where bad input is refused
    // all the same. What counts is therefore hide() on the editor itself, not whether it is on
    // screen.
    editor->hide();
    EXPECT_TRUE(p.CheckEditorValue(editor.get(), false));
    // No editor at all counts as nothing to refuse.
    EXPECT_TRUE(p.CheckEditorValue(nullptr, false));
    EXPECT_TRUE(responder.boxes.isEmpty());
}

TEST_F(ValueEditorsTest, ARefusedBytesSaveLeavesTheValue)
{
    EDITING_PARAMETER p = Make(psEdit, ptData, 3);
    p.SetBytesValue(QByteArray("\x01\x02\x03", 3));
    auto* e = Editor<QLineEdit>(p);
    // Two whole bytes are followed by half of one. The text has to be judged as a whole before
    // anything is stored, or the first two bytes would already be overwritten.
    e->setText(QStringLiteral("AABBC"));
    EXPECT_FALSE(p.SaveValue(e));
    EXPECT_EQ(p.GetBytesValue(), QByteArray("\x01\x02\x03", 3));
    // Four digits give two bytes for a value of three; the last is filled with 0 and does not keep
    // its old 03.
    e->setText(QStringLiteral("AABB"));
    ASSERT_TRUE(p.SaveValue(e));
    EXPECT_EQ(p.GetBytesValue(), QByteArray("\xAA\xBB\x00", 3));
}

TEST_F(ValueEditorsTest, ApplyAndFreeSavesAndDestroysTheEditor)
{
    EDITING_PARAMETER p = Make(psEdit, ptStr, 10);
    p.SetTextValue(QStringLiteral("old"));
    // Held by a QPointer, so that the destruction can be observed at the end.
    QPointer<QLineEdit> e = Editor<QLineEdit>(p);
    int changes = 0;
    QObject::connect(EditorChangeNotifier(e), &CEditorChangeNotifier::changed, [&changes] { ++changes; });
    e->setText(QStringLiteral("new text"));
    // The edit marks the parameter as changed at once, before the text is saved into it.
    EXPECT_EQ(p.State, PS_CHANGED);
    EXPECT_EQ(changes, 1);
    EXPECT_TRUE(p.ApplyAndFreeEditor(e));
    EXPECT_EQ(p.GetTextValue(), QStringLiteral("new text"));
    // The editor leaves its parent at once but is destroyed later, so that it can be applied from
    // within one of its own signals.
    EXPECT_EQ(e->parentWidget(), nullptr);
    // No event loop runs in the test, so the postponed deletion is delivered by hand.
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    EXPECT_TRUE(e.isNull());
    EXPECT_TRUE(p.ApplyAndFreeEditor(nullptr));
}

TEST_F(ValueEditorsTest, ReloadPutsTheValueInAndKeepsTheState)
{
    struct Case {
        const char* name;
        uint8_t style;
        uint8_t type;
        std::function<void(EDITING_PARAMETER&)> set;
        std::function<QString(QWidget*)> shown;
        const char* expected;
    };
    auto lineText = [](QWidget* w) { return qobject_cast<QLineEdit*>(w)->text(); };
    // The values have a Size of 4, so two bytes are shown with two zero bytes after them. A bytes
    // edit writes the digits together, a label with spaces between the bytes. A hexadecimal
    // spinner puts "$" in front, while the group box uses the parameter's own HexPrefix.
    const Case cases[] = {
        {"hex edit", psEdit, ptHex, [](EDITING_PARAMETER& p) { p.SetUInt(0xBEEF); }, lineText, "BEEF"},
        {"float edit", psEdit, ptFloat, [](EDITING_PARAMETER& p) { p.SetDouble(2.5); }, lineText, "2.5"},
        {"bytes edit", psEdit, ptData, [](EDITING_PARAMETER& p) { p.SetBytesValue(QByteArray("\x0A\xFF", 2)); }, lineText, "0AFF0000"},
        {"spinner", psSpinner, ptInt, [](EDITING_PARAMETER& p) { p.SetInt(-3); },
         [](QWidget* w) { return QString::number(qobject_cast<QSpinBox*>(w)->value()); }, "-3"},
        {"hex spinner", psSpinner, ptHex,
         [](EDITING_PARAMETER& p) {
             p.MaxU = 0xFFFF;
             p.SetUInt(0x1F);
         },
         [](QWidget* w) { return qobject_cast<QSpinBox*>(w)->text(); }, "$1F"},
        {"track bar", psTrackBar, ptUInt, [](EDITING_PARAMETER& p) { p.MaxU = 100; p.SetUInt(40); },
         [](QWidget* w) { return QString::number(qobject_cast<QSlider*>(w)->value()); }, "40"},
        {"colour", psColor, ptUInt, [](EDITING_PARAMETER& p) { p.SetUInt(0x0000FF); },
         [](QWidget* w) { return qobject_cast<QComboBox*>(w)->currentText(); }, "Red"},
        {"check", psCheck, ptInt, [](EDITING_PARAMETER& p) { p.SetChecked(1); },
         [](QWidget* w) { return QString::number(qobject_cast<QCheckBox*>(w)->isChecked()); }, "1"},
        {"group box", psGroup, ptHex,
         [](EDITING_PARAMETER& p) {
             p.HexPrefix = QStringLiteral("0x");
             p.SetUInt(0xAB);
         },
         [](QWidget* w) { return qobject_cast<QGroupBox*>(w)->title(); }, "0xAB"},
        {"label of bytes", psLabel, ptData, [](EDITING_PARAMETER& p) { p.SetBytesValue(QByteArray("\x01\x02", 2)); },
         [](QWidget* w) { return qobject_cast<QLabel*>(w)->text(); }, "01 02 00 00"},
        {"label of a group", psLabel, ptNoData, [](EDITING_PARAMETER&) {},
         [](QWidget* w) { return qobject_cast<QLabel*>(w)->text(); }, "Gain"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EDITING_PARAMETER p = Make(c.style, c.type, 4);
        c.set(p);
        EDITING_PARAMETER blank = p;
        // The editor is made from a copy without the value, so what it shows later can have come
        // from ReloadEditingValue and not from its creation.
        blank.ClearValue();
        std::unique_ptr<QWidget> editor(blank.CreateEditor(host.get()));
        ASSERT_NE(editor, nullptr);
        // The state is set before the reload: filling the control emits the same signals as an
        // edit would, and they must not turn the state into changed.
        p.State = PS_FROM_NAVIGATOR;
        ASSERT_TRUE(p.ReloadEditingValue(editor.get()));
        EXPECT_EQ(c.shown(editor.get()).toStdString(), c.expected);
        EXPECT_EQ(p.State, PS_FROM_NAVIGATOR);
        const EDITING_PARAMETER loaded = p;
        // Group boxes and labels merely show a value, so the way back is checked for the others
        // alone.
        if (c.style != psGroup && c.style != psLabel) {
            p.ClearValue();
            // ClearValue leaves a bytes parameter unprepared, so this is done again before the
            // save writes into it.
            if (p.Type == ptData)
                p.PrepareValue(true);
            ASSERT_TRUE(p.SaveValue(editor.get()));
            EXPECT_EQ(p.ListFormText(), loaded.ListFormText());
        }
    }

    // The wrong control, or a panel missing a field, takes nothing.
    EDITING_PARAMETER ip = Make(psIP, ptUInt, 4);
    QLineEdit notAPanel(host.get());
    EXPECT_FALSE(ip.ReloadEditingValue(&notAPanel));
    std::unique_ptr<QWidget> panel(ip.CreateEditor(host.get()));
    // The panel has the right class but lacks a field, so looking up the class is not enough to
    // accept it.
    delete static_cast<CFieldsPanel*>(panel.get())->Field(3);
    EXPECT_FALSE(ip.ReloadEditingValue(panel.get()));
    EDITING_PARAMETER tel = Make(psTelNo, ptStr, 12);
    // Both panels are of class CFieldsPanel. An IP panel handed to a telephone parameter must
    // still be told apart.
    std::unique_ptr<QWidget> ipPanel(ip.CreateEditor(host.get()));
    EXPECT_FALSE(tel.ReloadEditingValue(ipPanel.get()));
}

TEST_F(ValueEditorsTest, TextEditsLimitTheirLength)
{
    struct Case {
        uint32_t size;
        int maxLength;
        int width;
    };
    // Size - 1; for Size 1 or 0 that meant no limit at all.
    const Case cases[] = {{8, 7, 83}, {2, 1, 29}, {1, 32767, 20}, {0, 32767, 11}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.size);
        EDITING_PARAMETER p = Make(psEdit, ptStr, c.size);
        auto* e = Editor<QLineEdit>(p);
        EXPECT_EQ(e->maxLength(), c.maxLength);
        EXPECT_EQ(e->width(), c.width);
        e->setText(QStringLiteral("ab"));
        // With no limit on typing for Size 1, the second character gets in and the check refuses
        // the text instead.
        if (c.size == 1) {
            EXPECT_EQ(e->text(), QStringLiteral("ab"));
            EXPECT_EQ(Refusal(p, e), Texts.Text(284));
        }
    }
    EDITING_PARAMETER hex = Make(psEdit, ptHex, 2);
    // Hexadecimal and bytes take two digits for each byte: 2 bytes give 4, and 3 bytes give 6
    // below.
    EXPECT_EQ(Editor<QLineEdit>(hex)->maxLength(), 4);
    EDITING_PARAMETER bytes = Make(psEdit, ptData, 3);
    auto* b = Editor<QLineEdit>(bytes);
    EXPECT_EQ(b->maxLength(), 6);
    EXPECT_EQ(b->width(), 71);
}

TEST_F(ValueEditorsTest, KeyFilters)
{
    EDITING_PARAMETER hex = Make(psEdit, ptHex, 4);
    auto* h = Editor<QLineEdit>(hex);
    h->clear();
    // The keys go one by one through the filter, which drops G, the minus and Z and lets the
    // others pass.
    QTest::keyClicks(h, QStringLiteral("1aG-fZ9"));
    EXPECT_EQ(h->text(), QStringLiteral("1af9"));
    // The filter must let control keys through, or a mistyped digit could not be removed.
    QTest::keyClick(h, Qt::Key_Backspace);
    EXPECT_EQ(h->text(), QStringLiteral("1af"));

    EDITING_PARAMETER f = Make(psEdit, ptFloat, 8);
    f.CiphersPastDot = 2;
    f.AutoTrim = false;
    auto* e = Editor<QLineEdit>(f);
    e->clear();
    QTest::keyClicks(e, QStringLiteral("1,25"));
    // The comma is kept as typed and read as the decimal sign on saving, which gives 1.25 below.
    EXPECT_EQ(e->text(), QStringLiteral("1,25"));
    // The third digit after the separator is refused as it is typed.
    QTest::keyClicks(e, QStringLiteral("7x"));
    EXPECT_EQ(e->text(), QStringLiteral("1,25"));
    ASSERT_TRUE(f.SaveValue(e));
    EXPECT_DOUBLE_EQ(f.GetDouble(), 1.25);
}

TEST_F(ValueEditorsTest, DatesAndTimes)
{
    // The value 0 is no date: it passes and saves 0 again.
    EDITING_PARAMETER d = Make(psDate, ptUInt, 4);
    d.EnableClearBtn = true;
    d.SetUInt(0);
    auto* de = Editor<CDateTimeEdit>(d);
    EXPECT_EQ(de->text().trimmed(), QString());
    EXPECT_TRUE(d.CheckEditorValue(de, false));
    // The 5 stands in for an older value: the save must write 0 for the empty date rather than
    // skip it.
    d.SetUInt(5);
    ASSERT_TRUE(d.SaveValue(de));
    EXPECT_EQ(d.GetUInt(), 0u);

    d.SetUInt(Seconds(2020, 1, 2, 10, 30));
    ASSERT_TRUE(d.ReloadEditingValue(de));
    // The time of day set above is not shown, as the editor of this style displays the date alone.
    EXPECT_EQ(de->text(), QStringLiteral("02.01.2020"));
    de->Clear();
    EXPECT_EQ(de->Value(), 0.0);
    // This is the last day the seconds can be saved for; the table of refusals has a date in 2100
    // that is turned down.
    de->SetValue(DaysFromDateTime(QDateTime(QDate(2099, 12, 31), QTime(0, 0), Qt::UTC)));
    ASSERT_TRUE(d.SaveValue(de));
    EXPECT_EQ(d.GetUInt(), Seconds(2099, 12, 31));

    // A time of 3600 shows one o'clock and saves 3600.
    EDITING_PARAMETER t = Make(psTime, ptUInt, 4);
    t.Format = QStringLiteral("hh:nn:ss");
    t.SetUInt(3600);
    auto* te = Editor<CDateTimeEdit>(t);
    EXPECT_EQ(te->text(), QStringLiteral("01:00:00"));
    // The parameter is zeroed so that the 3600 read back proves that the editor supplied it.
    t.SetUInt(0);
    ASSERT_TRUE(t.SaveValue(te));
    EXPECT_EQ(t.GetUInt(), 3600u);

    // A float value is the date-time itself.
    EDITING_PARAMETER fd = Make(psDate, ptFloat, 8);
    fd.SetDouble(43832.5);
    auto* fe = Editor<CDateTimeEdit>(fd);
    // The half day in 43832.5 is not visible in a date editor, yet it has to survive the save,
    // since nobody edited the value.
    fd.SetDouble(0);
    ASSERT_TRUE(fd.SaveValue(fe));
    EXPECT_DOUBLE_EQ(fd.GetDouble(), 43832.5);

    // Seconds beyond 2099 have no date: no editor, no reload.
    EDITING_PARAMETER far = Make(psDate, ptUInt, 8);
    far.SetUInt(uint64_t(MaxConvertibleSeconds) + 1);
    EXPECT_EQ(far.CreateEditor(host.get()), nullptr);
    EXPECT_FALSE(far.ReloadEditingValue(de));
    // The number fits the 8 bytes of the parameter, so its size alone does not rule it out; it is
    // the missing date that does.
    far.SetUInt(uint64_t(1) << 40);
    EXPECT_EQ(far.CreateEditor(host.get()), nullptr);
}

// Selecting a node and leaving it applies its editor: one left untouched
// gives back the very value it opened with, whatever it shows.
TEST_F(ValueEditorsTest, UntouchedFloatEditorsStoreTheValueTheyOpenedWith)
{
    struct Case {
        const char* name;
        uint8_t style;
        // 255 leaves CiphersPastDot at its default; other numbers are set.
        uint8_t cipher;
        double value;
    };
    // In each spin edit row the control cannot give the value back from what it shows: digits are
    // rounded off, 1.5e-7 has none left in six decimals, and 5e9 lies beyond the limit of 1e9. The
    // stored value must therefore come from what the editor remembers.
    const Case cases[] = {
        {"spin edit, default ciphers", psSpinEdit, 255, 3.14159265},
        {"spin edit, tiny", psSpinEdit, 255, 1.5e-7},
        {"spin edit, two ciphers", psSpinEdit, 2, 2.675},
        {"spin edit, beyond its limits", psSpinEdit, 255, 5e9},
        {"edit", psEdit, 255, 3.14159265},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EDITING_PARAMETER p = Make(c.style, ptFloat, 8);
        if (c.cipher != 255)
            p.CiphersPastDot = c.cipher;
        p.SetDouble(c.value);
        std::unique_ptr<QWidget> editor(p.CreateEditor(host.get()));
        ASSERT_NE(editor, nullptr);
        // Made with the value, then reloaded with it.
        for (int pass = 0; pass < 2; ++pass) {
            // Zeroing the parameter before the save makes sure the value returns from the editor.
            p.SetDouble(0);
            ASSERT_TRUE(p.CheckEditorValue(editor.get(), true));
            ASSERT_TRUE(p.SaveValue(editor.get()));
            // Compared exactly and not approximately, because any rounding on the way through the
            // control is what this test looks for.
            EXPECT_EQ(p.GetDouble(), c.value) << pass;
            ASSERT_TRUE(p.ReloadEditingValue(editor.get()));
            p.SetDouble(c.value);
            // Prepares the second pass, in which the remembered value comes from a reload instead
            // of the creation.
            ASSERT_TRUE(p.ReloadEditingValue(editor.get()));
        }
    }

    // An edit stores what the control then holds.
    EDITING_PARAMETER p = Make(psSpinEdit, ptFloat, 8);
    p.SetDouble(3.14159265);
    auto* spin = Editor<QDoubleSpinBox>(p);
    // An edit drops the remembered value. The control held 3.141593, rounded to six decimals, so
    // one step up stores 4.141593 and not 4.14159265.
    spin->stepBy(1);
    ASSERT_TRUE(p.SaveValue(spin));
    EXPECT_DOUBLE_EQ(p.GetDouble(), 4.141593);
}

// A time editor holds the time of day: seconds of more than a day cannot be
// shown, so they are refused by the check, not cut to their time of day.
TEST_F(ValueEditorsTest, ATimeOfMoreThanADayIsRefusedUntilEdited)
{
    EDITING_PARAMETER t = Make(psTime, ptUInt, 4);
    t.Format = QStringLiteral("hh:nn:ss");
    // 90000 seconds are a day and an hour; cut to a time of day, they would quietly become 3600.
    t.SetUInt(90000);
    auto* te = Editor<CDateTimeEdit>(t);
    EXPECT_EQ(Refusal(t, te), Texts.Text(290));
    EXPECT_FALSE(t.ApplyAndFreeEditor(te));
    EXPECT_EQ(t.GetUInt(), 90000u);
    // Typing a time makes it the value.
    te->setTime(QTime(2, 30));
    // An edit replaces the remembered second count, so the refusal ends and half past two is saved
    // as 9000 seconds.
    EXPECT_EQ(Refusal(t, te), QString());
    ASSERT_TRUE(t.SaveValue(te));
    EXPECT_EQ(t.GetUInt(), 9000u);
    // Reloaded with two days and a minute: refused again; a second less than a day passes.
    t.SetUInt(86400 * 2 + 60);
    // The reload puts a count beyond one day back into an editor that was edited, so the refusal
    // must return with it.
    ASSERT_TRUE(t.ReloadEditingValue(te));
    EXPECT_EQ(Refusal(t, te), Texts.Text(290));
    // 86399 is 23:59:59, the last second that is still a time of day.
    t.SetUInt(86399);
    ASSERT_TRUE(t.ReloadEditingValue(te));
    EXPECT_EQ(Refusal(t, te), QString());
    ASSERT_TRUE(t.SaveValue(te));
    EXPECT_EQ(t.GetUInt(), 86399u);
}

TEST_F(ValueEditorsTest, CombosAndRadioGroups)
{
    // Keys with "0x" never match the hexadecimal text without it, yet
    // choosing an item stores the right value.
    EDITING_PARAMETER c = Make(psCombo, ptHex, 4);
    // The entry with an empty key is skipped, which leaves two items, and the blanks around
    // "Thirty-two" are trimmed.
    c.ValueList = QStringLiteral("0x10=Sixteen\t=Skipped\t0x20= Thirty-two ");
    c.SetUInt(0x20);
    auto* combo = Editor<QComboBox>(c);
    ASSERT_EQ(combo->count(), 2);
    EXPECT_EQ(combo->itemText(1), QStringLiteral("Thirty-two"));
    EXPECT_EQ(combo->maxVisibleItems(), 3);
    // The value reads "20" in hexadecimal and the key "0x20"; they are compared as text, so
    // nothing is selected although the numbers agree.
    EXPECT_EQ(combo->currentIndex(), -1);
    combo->setCurrentIndex(1);
    EXPECT_EQ(c.State, PS_CHANGED);
    // Zeroed so that the saved 0x20 is seen to come from the chosen item's key.
    c.SetUInt(0);
    ASSERT_TRUE(c.SaveValue(combo));
    EXPECT_EQ(c.GetUInt(), 0x20u);

    // Keys without the prefix match.
    EDITING_PARAMETER plain = Make(psCombo, ptHex, 4);
    plain.ValueList = QStringLiteral("10=Sixteen\t1F=Thirty-one");
    plain.SetUInt(0x1F);
    EXPECT_EQ(Editor<QComboBox>(plain)->currentIndex(), 1);

    // A free combo shows a value that is not listed, and saves what is typed.
    EDITING_PARAMETER f = Make(psCombo, ptStr, 6);
    f.ValueList = QStringLiteral("a=Alpha\tb=Beta");
    f.FreeEditingText = true;
    f.SetTextValue(QStringLiteral("zeta"));
    auto* free = Editor<QComboBox>(f);
    EXPECT_EQ(free->currentText(), QStringLiteral("zeta"));
    free->setEditText(QStringLiteral("omega"));
    ASSERT_TRUE(f.SaveValue(free));
    EXPECT_EQ(f.GetTextValue(), QStringLiteral("omega"));
    // Seven characters do not fit a Size of 6, and the refused save keeps the text saved before.
    free->setEditText(QStringLiteral("toolong"));
    EXPECT_FALSE(f.SaveValue(free));
    EXPECT_EQ(f.GetTextValue(), QStringLiteral("omega"));
    free->setCurrentIndex(1);
    ASSERT_TRUE(f.SaveValue(free));
    // Choosing a listed item saves its key and not its caption, although the box shows "Beta".
    EXPECT_EQ(f.GetTextValue(), QStringLiteral("b"));

    // A key that does not convert keeps the old value.
    EDITING_PARAMETER r = Make(psRadioGroup, ptInt, 4);
    r.ValueList = QStringLiteral("1=One\t-5=Minus five\tx=Broken");
    r.SetInt(-5);
    auto* group = Editor<QGroupBox>(r);
    const QList<QRadioButton*> items = group->findChildren<QRadioButton*>();
    // An entry whose key cannot be converted still gets a button, so it can be chosen.
    ASSERT_EQ(items.size(), 3);
    EXPECT_TRUE(items[1]->isChecked());
    EXPECT_EQ(r.State, PS_UNDEFINED);
    items[2]->click();
    EXPECT_EQ(r.State, PS_CHANGED);
    // The save reports success although "x" is no number; it leaves the -5 in place instead of
    // storing 0.
    ASSERT_TRUE(r.SaveValue(group));
    EXPECT_EQ(r.GetInt(), -5);
    items[0]->click();
    ASSERT_TRUE(r.SaveValue(group));
    EXPECT_EQ(r.GetInt(), 1);
    // No button stands for 99. The reload must clear the earlier choice, or the next save would
    // store a 1 nobody picked for this value.
    r.SetInt(99);
    ASSERT_TRUE(r.ReloadEditingValue(group));
    for (QRadioButton* b : items)
        EXPECT_FALSE(b->isChecked());
    EXPECT_FALSE(r.SaveValue(group));
}

TEST_F(ValueEditorsTest, CheckGroupsKeepBitsWithoutItems)
{
    EDITING_PARAMETER p = Make(psCheckGroup, ptUInt, 8);
    // Bits 0 and 40 get a box. 70 lies beyond the 64 bits, and -1 and "x" name no bit, so those
    // three are left out.
    p.ValueList = QStringLiteral("0=Zero\t70=Seventy\t-1=Minus\t40=Forty\t x =Junk");
    p.SetUInt((uint64_t(1) << 40) | (uint64_t(1) << 5));
    auto* group = Editor<QGroupBox>(p);
    EXPECT_EQ(group->title(), QStringLiteral("Gain"));
    const QList<QCheckBox*> items = group->findChildren<QCheckBox*>();
    ASSERT_EQ(items.size(), 2);
    EXPECT_EQ(items[0]->text(), QStringLiteral("Zero"));
    EXPECT_FALSE(items[0]->isChecked());
    EXPECT_TRUE(items[1]->isChecked());
    // The two clicks switch "Zero" on and "Forty" off. The result is bit 5 and bit 0, or 33, so
    // the save changes the bits it has boxes for and takes the rest from the stored value.
    items[0]->click();
    items[1]->click();
    EXPECT_EQ(p.State, PS_CHANGED);
    ASSERT_TRUE(p.SaveValue(group));
    // Bit 5 has no item and stays.
    EXPECT_EQ(p.GetUInt(), (uint64_t(1) << 5) | 1u);
}

TEST_F(ValueEditorsTest, IPPanelShowsTheFirstOctetInTheLowestByte)
{
    EDITING_PARAMETER p = Make(psIP, ptUInt, 4);
    p.SetUInt(0x0A01A8C0); // 192.168.1.10
    host->show();
    QApplication::setActiveWindow(host.get());
    auto* panel = Editor<CFieldsPanel>(p);
    ASSERT_NE(panel, nullptr);
    EXPECT_EQ(panel->size(), QSize(161, 29));
    QStringList texts;
    // Fields are numbered from 1, in the order in which the octets are read.
    for (int tag = 1; tag <= 4; ++tag)
        texts << static_cast<QLineEdit*>(panel->Field(tag))->text();
    EXPECT_EQ(texts, (QStringList{"192", "168", "1", "10"}));
    EXPECT_LT(panel->Field(1)->x(), panel->Field(2)->x());

    // The third digit typed into the second field moves on to the third.
    auto* second = static_cast<QLineEdit*>(panel->Field(2));
    second->setFocus();
    // Setting the text is not typing and does not move the focus; the third digit is typed below
    // because the jump hangs on the key.
    second->setText(QStringLiteral("17"));
    second->setCursorPosition(2);
    QTest::keyClick(second, Qt::Key_2);
    EXPECT_EQ(second->text(), QStringLiteral("172"));
    EXPECT_TRUE(panel->Field(3)->hasFocus());
    // Left at the start goes back, right at the end goes on.
    auto* third = static_cast<QLineEdit*>(panel->Field(3));
    third->setCursorPosition(0);
    QTest::keyClick(third, Qt::Key_Left);
    EXPECT_TRUE(second->hasFocus());
    QTest::keyClick(second, Qt::Key_Right);
    EXPECT_TRUE(third->hasFocus());
    EXPECT_EQ(p.State, PS_CHANGED);

    ASSERT_TRUE(p.SaveValue(panel));
    // 172 is 0xAC and lands in the second lowest byte, so A8 turns into AC and the other octets
    // stay.
    EXPECT_EQ(p.GetUInt(), 0x0A01ACC0u);
    // An empty field is 0.
    third->clear();
    ASSERT_TRUE(p.SaveValue(panel));
    EXPECT_EQ(p.GetUInt(), 0x0A00ACC0u);
}

TEST_F(ValueEditorsTest, TelephonePanel)
{
    struct Case {
        const char* value;
        const char* fields;
    };
    // The fields are filled from the end of the text. For "123" the last one takes "23"; the one
    // before would have to start ahead of the text, so it stays blank and the "1" is not shown.
    const Case shown[] = {
        {"89161234567", "916|123|45|67"},
        {"+79161234567", "916|123|45|67"},
        {"", "___|___|__|__"},
        // Only fields starting before the text's first character stay empty.
        {"123", "___|___|__|23"},
    };
    for (const Case& c : shown) {
        SCOPED_TRACE(c.value);
        EDITING_PARAMETER p = Make(psTelNo, ptStr, 12);
        p.SetTextValue(QString::fromUtf8(c.value));
        auto* panel = Editor<CFieldsPanel>(p);
        QStringList texts;
        for (int tag = 1; tag <= 4; ++tag)
            texts << static_cast<QLineEdit*>(panel->Field(tag))->displayText();
        EXPECT_EQ(texts.join(QLatin1Char('|')).toStdString(), c.fields);
    }

    // Nothing typed saves the empty text; blanks left are kept as "_",
    // which the value check calls a bad format.
    EDITING_PARAMETER p = Make(psTelNo, ptStr, 12);
    p.SetTextValue(QStringLiteral("89161234567"));
    auto* panel = Editor<CFieldsPanel>(p);
    for (int tag = 1; tag <= 4; ++tag)
        static_cast<QLineEdit*>(panel->Field(tag))->clear();
    ASSERT_TRUE(p.SaveValue(panel));
    EXPECT_EQ(p.GetTextValue(), QString());
    static_cast<QLineEdit*>(panel->Field(1))->setText(QStringLiteral("916"));
    static_cast<QLineEdit*>(panel->Field(3))->setText(QStringLiteral("4"));
    ASSERT_TRUE(p.SaveValue(panel));
    // Blanks keep the later digits in their places: "+7", "916", three blanks, "4" with one blank,
    // and two more make up the twelve characters.
    EXPECT_EQ(p.GetTextValue(), QStringLiteral("+7916___4___"));
    p.State = PS_CHANGED;
    EXPECT_EQ(p.CheckValue(), PC_BAD_FORMAT);
}

// A telephone number the navigator holds stays as it is while its editor is
// only visited: an "8" is not turned into "+7", nor an odd text into blanks.
// An edit writes the "+7" form, or the "8" form where only that fits.
TEST_F(ValueEditorsTest, AnUntouchedTelephoneEditorLeavesItsValue)
{
    struct Case {
        const char* name;
        uint32_t size;
        const char* value;
        const char* typed; // into the last field, or null
        const char* saved;
    };
    // The "+7" form needs 12 characters and the "8" form 11. An edited number in a value of Size
    // 11 is therefore written with the 8, and one of Size 12 with "+7".
    const Case cases[] = {
        {"8 and ten digits", 12, "89161234567", nullptr, "89161234567"},
        {"8 and ten digits in eleven", 11, "89161234567", nullptr, "89161234567"},
        {"+7 and ten digits", 12, "+79161234567", nullptr, "+79161234567"},
        {"a short text", 12, "123", nullptr, "123"},
        {"empty", 12, "", nullptr, ""},
        {"edited", 12, "89161234567", "89", "+79161234589"},
        {"edited in eleven", 11, "89161234567", "89", "89161234589"},
    };
    host->show();
    QApplication::setActiveWindow(host.get());
    auto* elsewhereEdit = new QLineEdit(host.get());
    elsewhereEdit->show();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        NAVIGATOR_PARAMETER p = Tree(Make(psTelNo, ptStr, c.size));
        ASSERT_TRUE(p.SetTextValue(QString::fromLatin1(c.value)));
        p.State = PS_FROM_NAVIGATOR;
        auto* panel = qobject_cast<CFieldsPanel*>(p.CreateValueEditor(host.get()));
        ASSERT_NE(panel, nullptr);
        panel->show();
        // Through every field and out again.
        for (int tag = 1; tag <= 4; ++tag) {
            auto* field = static_cast<QLineEdit*>(panel->Field(tag));
            field->setFocus();
            ASSERT_TRUE(field->hasFocus());
        }
        if (c.typed) {
            auto* last = static_cast<QLineEdit*>(panel->Field(4));
            last->selectAll();
            QTest::keyClicks(last, QString::fromLatin1(c.typed));
        }
        elsewhereEdit->setFocus();
        // The casts give both branches one type and compare State as the byte it is.
        EXPECT_EQ(p.State, c.typed ? uint8_t(PS_CHANGED) : uint8_t(PS_FROM_NAVIGATOR));
        ASSERT_TRUE(p.ApplyAndFreeEditor(panel));
        EXPECT_EQ(p.GetTextValue(), QString::fromLatin1(c.saved));
        if (c.typed) {
            // What an edit writes must also pass the parameter's own check, in the "8" form as
            // well as in the other.
            EXPECT_EQ(p.CheckValue(), PC_VALID);
        }
    }
}

// A value the navigator holds beyond an editor's limits, or missing from a
// combo box's list, does not keep the user on its node: the untouched
// editor is accepted and the value stays as it is (the tree shows it red,
// the write skips it). The same value once edited is refused as ever.
TEST_F(ValueEditorsTest, AnUntouchedEditorKeepsAValueItWouldRefuse)
{
    struct Case {
        const char* name;
        uint8_t style;
        uint8_t type;
        uint32_t size;
        std::function<void(EDITING_PARAMETER&)> tune;
        std::function<void(QWidget*)> edit; // an edit that keeps the same text
        // True unless a row says otherwise, as the time row does.
        bool refusedOnceEdited = true;
    };
    // Sets the signed, unsigned and float limits together, so one helper serves all the number
    // types. The value 500 used in the rows lies beyond each of them.
    auto limits = [](EDITING_PARAMETER& p) {
        p.MinS = -100;
        p.MaxS = 100;
        p.MinU = 0;
        p.MaxU = 100;
        p.MinD = -10;
        p.MaxD = 10;
    };
    // The text ends up as it was but has changed twice on the way. This shows that being edited
    // hangs on the change and not on a comparison with the first text.
    auto retype = [](QWidget* w) {
        auto* e = qobject_cast<QLineEdit*>(w);
        const QString text = e->text();
        e->setText(QString());
        e->setText(text);
    };
    auto list = [](const char* entries, bool free) {
        return [entries, free](EDITING_PARAMETER& p) {
            p.ValueList = QString::fromLatin1(entries);
            p.FreeEditingText = free;
        };
    };
    // Choosing an item and taking the choice back leaves the list as it opened, yet edited. A
    // combo that allows typing gets its 500 back as text.
    auto reselect = [](QWidget* w) {
        auto* combo = static_cast<QComboBox*>(w);
        combo->setCurrentIndex(0);
        combo->setCurrentIndex(-1);
        if (combo->isEditable())
            combo->setEditText(QStringLiteral("500"));
    };
    const Case cases[] = {
        {"signed above", psEdit, ptInt, 4, [limits](EDITING_PARAMETER& p) { limits(p); p.SetInt(500); }, retype},
        {"unsigned above", psEdit, ptUInt, 4, [limits](EDITING_PARAMETER& p) { limits(p); p.SetUInt(500); }, retype},
        {"hex above", psEdit, ptHex, 4, [limits](EDITING_PARAMETER& p) { limits(p); p.SetUInt(500); }, retype},
        {"float above", psEdit, ptFloat, 8, [limits](EDITING_PARAMETER& p) { limits(p); p.SetDouble(500); }, retype},
        {"not in the list", psCombo, ptUInt, 4,
         [list](EDITING_PARAMETER& p) { list("1=One\t2=Two", false)(p); p.SetUInt(500); }, reselect},
        {"typed form out of range", psCombo, ptUInt, 4,
         [list, limits](EDITING_PARAMETER& p) { limits(p); list("1=One", true)(p); p.SetUInt(500); }, reselect},
        {"text not in the list", psCombo, ptStr, 8,
         [list](EDITING_PARAMETER& p) { list("a=A\tb=B", false)(p); p.SetTextValue(QStringLiteral("zz")); }, reselect},
        {"time of two days", psTime, ptUInt, 4,
         [](EDITING_PARAMETER& p) {
             p.Format = QStringLiteral("hh:nn:ss");
             p.SetUInt(2 * 86400 + 60);
         },
         [](QWidget* w) {
             auto* e = static_cast<CDateTimeEdit*>(w);
             const QTime t = e->time();
             // Setting the time it already has would emit no change, so it goes one second on and
             // back again.
             e->setTime(t.addSecs(1));
             e->setTime(t);
         },
         // Edited, it holds the time of day alone.
         false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        NAVIGATOR_PARAMETER p = Tree(Make(c.style, c.type, c.size));
        c.tune(p);
        p.State = PS_FROM_NAVIGATOR;
        // A copy of the base part, against which the saved value is compared in both forms below.
        const EDITING_PARAMETER stored = p;
        // The first pass uses the editor as created, the second after a reload; both ways of
        // filling it must leave it untouched.
        for (int pass = 0; pass < 2; ++pass) {
            std::unique_ptr<QWidget> editor(p.CreateValueEditor(host.get()));
            ASSERT_NE(editor, nullptr);
            if (pass == 1) {
                ASSERT_TRUE(p.ReloadEditingValue(editor.get()));
            }
            EXPECT_EQ(Refusal(p, editor.get()), QString()) << pass;
            ASSERT_TRUE(p.SaveValue(editor.get()));
            EXPECT_EQ(p.ListFormText(), stored.ListFormText()) << pass;
            EXPECT_EQ(p.GetBytesValue(), stored.GetBytesValue()) << pass;
            EXPECT_EQ(p.State, PS_FROM_NAVIGATOR);
        }
        // A fresh editor, because the edit must start from an untouched one.
        std::unique_ptr<QWidget> editor(p.CreateValueEditor(host.get()));
        c.edit(editor.get());
        // The check returns true for an accepted value, so it has to be the opposite of
        // refusedOnceEdited.
        EXPECT_NE(p.CheckEditorValue(editor.get(), true), c.refusedOnceEdited);
        EXPECT_EQ(p.State, PS_CHANGED);
    }
}

TEST_F(ValueEditorsTest, TelephoneKeysMoveBetweenFields)
{
    EDITING_PARAMETER p = Make(psTelNo, ptStr, 12);
    host->show();
    QApplication::setActiveWindow(host.get());
    auto* panel = Editor<CFieldsPanel>(p);
    auto* first = static_cast<QLineEdit*>(panel->Field(1));
    auto* second = static_cast<QLineEdit*>(panel->Field(2));
    first->setFocus();
    first->setCursorPosition(0);
    // The third digit fills the field, and that moves the focus to the second one.
    QTest::keyClicks(first, QStringLiteral("916"));
    EXPECT_EQ(first->displayText(), QStringLiteral("916"));
    EXPECT_TRUE(second->hasFocus());
    // Backspace in an empty field at its start goes back.
    second->setCursorPosition(0);
    QTest::keyClick(second, Qt::Key_Backspace);
    EXPECT_TRUE(first->hasFocus());
    // Delete in an empty field widens the selection, then moves on.
    second->setFocus();
    second->setCursorPosition(0);
    // The field is empty, so there is nothing to delete: each Delete widens the selection by one
    // place, and once all three are selected the next one goes on to the third field.
    QTest::keyClick(second, Qt::Key_Delete);
    EXPECT_EQ(second->selectedText().size(), 1);
    QTest::keyClick(second, Qt::Key_Delete);
    QTest::keyClick(second, Qt::Key_Delete);
    EXPECT_EQ(second->selectedText().size(), 3);
    QTest::keyClick(second, Qt::Key_Delete);
    EXPECT_TRUE(panel->Field(3)->hasFocus());
}

TEST_F(ValueEditorsTest, KeyHandlersReportAWrongSender)
{
    QObject notAnEdit;
    // A plain QObject stands for a handler connected to the wrong thing. It must be answered with
    // false and an internal error naming the handler, not with a cast to a line edit.
    EXPECT_FALSE(EDITING_PARAMETER::IPKeyDown(&notAnEdit, Qt::Key_Left));
    EXPECT_FALSE(EDITING_PARAMETER::PhoneKeyPress(&notAnEdit, QLatin1Char('1')));
    ASSERT_EQ(responder.boxes.size(), 2);
    EXPECT_TRUE(responder.boxes[0].text.contains(QStringLiteral("EDITING_PARAMETER::IPKeyDown")));
    EXPECT_TRUE(responder.boxes[1].text.contains(QStringLiteral("EDITING_PARAMETER::PhoneKeyPress")));
}

TEST_F(ValueEditorsTest, ChecksRadiosAndSpinnersStoreTheControl)
{
    EDITING_PARAMETER check = Make(psCheck, ptInt, 4);
    check.SecondText = QStringLiteral("Enabled");
    auto* box = Editor<QCheckBox>(check);
    // The second text serves as the caption where there is one; the radio button below has none
    // and shows the parameter's name.
    EXPECT_EQ(box->text(), QStringLiteral("Enabled"));
    EXPECT_EQ(box->width(), 20 * 7 + 11);
    box->click();
    EXPECT_EQ(check.State, PS_CHANGED);
    ASSERT_TRUE(check.SaveValue(box));
    EXPECT_EQ(check.GetChecked(), 1u);

    EDITING_PARAMETER radio = Make(psRadio, ptStr, 4);
    auto* rb = Editor<QRadioButton>(radio);
    EXPECT_EQ(rb->text(), QStringLiteral("Gain"));

    // The spin edit's own range decides; a float spin edit holds a double.
    EDITING_PARAMETER spin = Make(psSpinEdit, ptInt, 1);
    spin.SetInt(100);
    auto* s = Editor<CSpinEdit>(spin);
    // From 100 a hundred steps would reach 200, but a signed byte ends at 127, so the control
    // stops there and the save finds nothing to refuse.
    s->stepBy(100);
    ASSERT_TRUE(spin.SaveValue(s));
    EXPECT_EQ(spin.GetInt(), 127);
    EDITING_PARAMETER fs = Make(psSpinEdit, ptFloat, 8);
    fs.Increment = 2;
    fs.SetDouble(1.5);
    auto* d = Editor<QDoubleSpinBox>(fs);
    // The step is the parameter's Increment of 2, applied to the 1.5 without losing its fraction.
    d->stepBy(1);
    ASSERT_TRUE(fs.SaveValue(d));
    EXPECT_DOUBLE_EQ(fs.GetDouble(), 3.5);
}

TEST_F(ValueEditorsTest, SpinEditWithBothLimitsZeroHasNone)
{
    struct Case {
        uint8_t type;
        int64_t min, max;
        uint64_t value;
        int steps;
        uint64_t saved;
    };
    // With both limits 0 the range is that of the 64-bit type: -5 steps to -6, the smallest number
    // stays where it is, the largest unsigned one is not passed, and an unsigned 0 does not wrap
    // round. A single limit that is not 0 makes both count, so 7 plus 5 stops at 10 and -2 less 5
    // stops at -3.
    const Case cases[] = {
        {ptInt, 0, 0, uint64_t(int64_t(-5)), -1, uint64_t(int64_t(-6))},
        {ptInt, 0, 0, uint64_t(std::numeric_limits<int64_t>::min()), -1, uint64_t(std::numeric_limits<int64_t>::min())},
        {ptUInt, 0, 0, std::numeric_limits<uint64_t>::max() - 1, 3, std::numeric_limits<uint64_t>::max()},
        {ptHex, 0, 0, 0, -1, 0},
        // One limit set: both hold.
        {ptInt, 0, 10, 7, 5, 10},
        {ptInt, -3, 0, uint64_t(int64_t(-2)), -5, uint64_t(int64_t(-3))},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << int(c.type) << " " << c.min << ".." << c.max << " " << c.value);
        EDITING_PARAMETER p = Make(psSpinEdit, c.type, 8);
        SetLimits(p, c.min, c.max);
        p.SetUInt(c.value);
        auto* s = Editor<CSpinEdit>(p);
        EXPECT_EQ(uint64_t(s->Value()), c.value);
        s->stepBy(c.steps);
        ASSERT_TRUE(p.SaveValue(s));
        EXPECT_EQ(p.GetUInt(), c.saved);
        // The host would otherwise keep the editor longer than its parameter, which ends with this
        // iteration.
        delete s;
    }

    EDITING_PARAMETER f = Make(psSpinEdit, ptFloat, 8);
    // The same rule for floats: two zeros mean no range, so a number well below 0 is shown and
    // stepped freely.
    f.MinD = f.MaxD = 0;
    f.CiphersPastDot = 2;
    f.SetDouble(-12345.5);
    auto* d = Editor<QDoubleSpinBox>(f);
    EXPECT_DOUBLE_EQ(d->value(), -12345.5);
    d->stepBy(-1);
    ASSERT_TRUE(f.SaveValue(d));
    EXPECT_DOUBLE_EQ(f.GetDouble(), -12346.5);
}

// A value beyond the limits (loaded from the navigator or a values file) is
// shown as it is and kept until the user edits it: opening and leaving the
// editor must not pull it into the limits behind the user's back. An edit is
// held to the limits: a number typed beyond them is pulled back when the
// field is left, a step from beyond goes to the nearer limit and a step
// further out is not offered.
TEST_F(ValueEditorsTest, SpinEditKeepsAnOutOfRangeValueUntilEdited)
{
    using Edit = std::function<void(CSpinEdit*)>;
    // Selects everything first, so the typed keys replace the old number instead of being added to
    // it.
    auto typed = [](const char* keys) -> Edit {
        return [keys](CSpinEdit* s) {
            s->selectAll();
            QTest::keyClicks(s, QString::fromLatin1(keys));
        };
    };
    auto key = [](Qt::Key k) -> Edit { return [k](CSpinEdit* s) { QTest::keyClick(s, k); }; };
    struct Case {
        const char* name;
        uint8_t type;
        int64_t min, max;
        int64_t value;
        Edit edit;
        int64_t saved;
    };
    // The number 300 can be typed whole and is pulled back to 100 when the field is left. A step
    // down from 250 lands on 100 and not on 249. A step up from there would lead further out, so
    // nothing happens and the value counts as untouched.
    const Case cases[] = {
        // In and out of the field, Return pressed in it: no edit.
        {"unsigned above", ptUInt, 10, 100, 250, key(Qt::Key_Return), 250},
        {"unsigned below", ptUInt, 10, 100, 3, key(Qt::Key_Return), 3},
        {"signed below", ptInt, -5, 5, -90, key(Qt::Key_Return), -90},
        {"signed above", ptInt, -5, 5, 6, key(Qt::Key_Return), 6},
        {"negative, no sign allowed", ptInt, 0, 5, -7, key(Qt::Key_Return), -7},
        {"hex above", ptHex, 0, 255, 4096, key(Qt::Key_Return), 4096},
        {"up from above", ptUInt, 10, 100, 250, key(Qt::Key_Up), 250},
        {"down from below", ptUInt, 10, 100, 3, key(Qt::Key_Down), 3},
        // Edits.
        {"typed above", ptUInt, 10, 100, 50, typed("300"), 100},
        {"typed below", ptUInt, 10, 100, 50, typed("2"), 10},
        {"typed within", ptUInt, 10, 100, 250, typed("42"), 42},
        {"down from above", ptUInt, 10, 100, 250, key(Qt::Key_Down), 100},
        {"page down from above", ptUInt, 10, 100, 250, key(Qt::Key_PageDown), 100},
        {"up from below", ptUInt, 10, 100, 3, key(Qt::Key_Up), 10},
        {"signed up from below", ptInt, -5, 5, -90, key(Qt::Key_Up), -5},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EDITING_PARAMETER p = Make(psSpinEdit, c.type, 8);
        SetLimits(p, c.min, c.max);
        // SetInt serves the unsigned types as well, because the values given for them are not
        // negative.
        p.SetInt(c.value);
        // Kept to show that a visit without an edit leaves the state exactly as it was.
        const auto state = p.State;
        auto* s = Editor<CSpinEdit>(p);
        ASSERT_NE(s, nullptr);
        EXPECT_EQ(s->text(), QString::number(c.value));
        EXPECT_EQ(s->Value(), EditorInt(c.value));
        ASSERT_TRUE(p.ReloadEditingValue(s));
        EXPECT_EQ(s->text(), QString::number(c.value));
        // Wrapped so that a failed focus check in the helper ends this test too.
        ASSERT_NO_FATAL_FAILURE(EditAndLeave(s, c.edit));
        EXPECT_EQ(s->text(), QString::number(c.saved));
        // A row whose saved value equals its stored one is a row without an edit, so its state
        // must be the old one.
        EXPECT_EQ(p.State, c.saved == c.value ? state : uint8_t(PS_CHANGED));
        ASSERT_TRUE(p.ApplyAndFreeEditor(s));
        EXPECT_EQ(p.GetInt(), c.saved);
    }
}

// As the spin edit above, the spinner, the track bar and the float spin edit
// keep a stored value beyond the limits, or beyond the 32 bits of the spinner
// and the track bar, until the user edits it, and hold an edit to the limits.
// The track bar cannot stand beyond its ends: it stands at the nearer one and
// tells the exact value in its tool tip.
TEST_F(ValueEditorsTest, SpinnersAndTrackBarsKeepAnOutOfRangeValueUntilEdited)
{
    using Edit = std::function<void(QWidget*)>;
    auto typed = [](const char* keys) -> Edit {
        return [keys](QWidget* w) {
            qobject_cast<QAbstractSpinBox*>(w)->selectAll();
            QTest::keyClicks(w, QString::fromLatin1(keys));
        };
    };
    auto key = [](Qt::Key k) -> Edit { return [k](QWidget* w) { QTest::keyClick(w, k); }; };
    const Edit none = [](QWidget*) {};
    // A slider has no text, so its tool tip with the exact value is joined to its position, as in
    // "250 at 100". The spinners give their text.
    auto shown = [](QWidget* w) {
        if (auto* slider = qobject_cast<QSlider*>(w))
            return slider->toolTip() + QStringLiteral(" at ") + QString::number(slider->value());
        return qobject_cast<QAbstractSpinBox*>(w)->text();
    };
    struct Case {
        const char* name;
        uint8_t style, type;
        int64_t min, max;
        int64_t value;
        // What the control shows once made and again after a reload.
        const char* opened;
        Edit edit;
        // What it shows once the focus has gone elsewhere, which differs from opened where the row
        // makes an edit.
        const char* left;
        int64_t saved;
    };
    constexpr int64_t S64 = std::numeric_limits<int64_t>::max();
    // 5000000000 is more than 32 signed bits hold, so it can be shown as text but not taken as the
    // control's own position. Typing "300" leaves 30, because the last key would exceed 100 and is
    // refused. A spinner's step from 250 lands on the end at 100, whereas the track bar already
    // stands at 100 and steps on to 99.
    const Case cases[] = {
        // In and out of the field, or a step further out: no edit.
        {"spinner above", psSpinner, ptUInt, 10, 100, 250, "250", none, "250", 250},
        {"spinner below", psSpinner, ptInt, -5, 5, -90, "-90", none, "-90", -90},
        {"spinner beyond 32 bits", psSpinner, ptUInt, 0, S64, 5000000000, "5000000000", none, "5000000000",
         5000000000},
        {"hex spinner above", psSpinner, ptHex, 0, 255, 0x1000, "$1000", none, "$1000", 0x1000},
        {"spinner up from above", psSpinner, ptUInt, 10, 100, 250, "250", key(Qt::Key_Up), "250", 250},
        {"track bar above", psTrackBar, ptUInt, 10, 100, 250, "250 at 100", key(Qt::Key_Up), "250 at 100", 250},
        {"track bar below", psTrackBar, ptInt, -5, 5, -90, "-90 at -5", key(Qt::Key_Down), "-90 at -5", -90},
        {"track bar beyond 32 bits", psTrackBar, ptInt, -S64, S64, -5000000000, "-5000000000 at -2147483648",
         key(Qt::Key_Home), "-5000000000 at -2147483648", -5000000000},
        // Edits. A step from beyond the range lands on its nearer end; a
        // keystroke that would leave the range is refused.
        {"spinner down from above", psSpinner, ptUInt, 10, 100, 250, "250", key(Qt::Key_Down), "100", 100},
        {"spinner up from below", psSpinner, ptInt, -5, 5, -90, "-90", key(Qt::Key_Up), "-5", -5},
        {"spinner typed above", psSpinner, ptUInt, 10, 100, 250, "250", typed("300"), "30", 30},
        {"spinner typed within", psSpinner, ptUInt, 10, 100, 250, "250", typed("42"), "42", 42},
        {"track bar down from above", psTrackBar, ptUInt, 10, 100, 250, "250 at 100", key(Qt::Key_Down), "99 at 99", 99},
        {"track bar page up from below", psTrackBar, ptInt, -5, 5, -90, "-90 at -5", key(Qt::Key_PageUp), "0 at 0", 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EDITING_PARAMETER p = Make(c.style, c.type, 8);
        SetLimits(p, c.min, c.max);
        p.SetInt(c.value);
        const auto state = p.State;
        std::unique_ptr<QWidget> w(p.CreateEditor(host.get()));
        ASSERT_NE(w, nullptr);
        EXPECT_EQ(shown(w.get()), QString::fromLatin1(c.opened));
        ASSERT_TRUE(p.ReloadEditingValue(w.get()));
        EXPECT_EQ(shown(w.get()), QString::fromLatin1(c.opened));
        // The editor is used through its base class here, so one table can hold spinners and track
        // bars.
        ASSERT_NO_FATAL_FAILURE(EditAndLeave(w.get(), c.edit));
        EXPECT_EQ(shown(w.get()), QString::fromLatin1(c.left));
        EXPECT_EQ(p.State, c.saved == c.value ? state : uint8_t(PS_CHANGED));
        ASSERT_TRUE(p.SaveValue(w.get()));
        EXPECT_EQ(p.GetInt(), c.saved);
    }
}

// The float spin edit shows a value beyond its limits as it is, not the
// limit it would give back once edited.
TEST_F(ValueEditorsTest, FloatSpinEditShowsAnOutOfRangeValueUntilEdited)
{
    using Edit = std::function<void(QDoubleSpinBox*)>;
    auto typed = [](const char* keys) -> Edit {
        return [keys](QDoubleSpinBox* s) {
            s->selectAll();
            QTest::keyClicks(s, QString::fromLatin1(keys));
        };
    };
    auto key = [](Qt::Key k) -> Edit { return [k](QDoubleSpinBox* s) { QTest::keyClick(s, k); }; };
    const Edit none = [](QDoubleSpinBox*) {};
    struct Case {
        const char* name;
        double value;
        const char* opened;
        Edit edit;
        const char* left;
        double saved;
    };
    const Case cases[] = {
        {"above", 250.5, "250.50", none, "250.50", 250.5},
        {"below", -7.25, "-7.25", none, "-7.25", -7.25},
        {"up from above", 250.5, "250.50", key(Qt::Key_Up), "250.50", 250.5},
        {"down from above", 250.5, "250.50", key(Qt::Key_Down), "100.00", 100},
        {"up from below", -7.25, "-7.25", key(Qt::Key_Up), "10.00", 10},
        {"typed above", 250.5, "250.50", typed("300"), "30.00", 30},
        {"typed within", 250.5, "250.50", typed("42.5"), "42.50", 42.5},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // With two ciphers, limits of 10 to 100 and an increment of 5, a step down from 250.5 must
        // give 100 and not 245.5.
        EDITING_PARAMETER p = Make(psSpinEdit, ptFloat, 8);
        p.MinD = 10;
        p.MaxD = 100;
        p.CiphersPastDot = 2;
        p.Increment = 5;
        p.SetDouble(c.value);
        const auto state = p.State;
        // The control must show 250.50 although its limit is 100; a plain QDoubleSpinBox would
        // clamp a value to its maximum when it is set.
        auto* s = Editor<QDoubleSpinBox>(p);
        ASSERT_NE(s, nullptr);
        EXPECT_EQ(s->text(), QString::fromLatin1(c.opened));
        ASSERT_TRUE(p.ReloadEditingValue(s));
        EXPECT_EQ(s->text(), QString::fromLatin1(c.opened));
        ASSERT_NO_FATAL_FAILURE(EditAndLeave(s, c.edit));
        // After typing "300" the field holds 30.00: the last key was refused, and the two decimals
        // are added when the focus leaves.
        EXPECT_EQ(s->text(), QString::fromLatin1(c.left));
        EXPECT_EQ(p.State, c.saved == c.value ? state : uint8_t(PS_CHANGED));
        ASSERT_TRUE(p.ApplyAndFreeEditor(s));
        EXPECT_EQ(p.GetDouble(), c.saved);
    }
}

TEST_F(ValueEditorsTest, SpinnerAndTrackBarLimitsSaturateTo32Bits)
{
    // The low 32 bits of 0..4294967295 would read 0..-1 and pin the
    // control to 0; the limits are held within 32 signed bits instead.
    EDITING_PARAMETER p = Make(psSpinner, ptUInt, 4);
    p.SetUInt(3000000);
    auto* spin = Editor<QSpinBox>(p);
    EXPECT_EQ(spin->minimum(), 0);
    // The parameter's own limit is 4294967295; the control takes 2147483647, the largest it can
    // hold.
    EXPECT_EQ(spin->maximum(), std::numeric_limits<int32_t>::max());
    EXPECT_EQ(spin->value(), 3000000);
    // The value lies within the reduced range, so it passes through the control unchanged.
    ASSERT_TRUE(p.SaveValue(spin));
    EXPECT_EQ(p.GetUInt(), 3000000u);

    EDITING_PARAMETER t = Make(psTrackBar, ptInt, 8);
    // The tick interval equals the increment and a page is five of them, hence 4 and 20 below.
    t.Increment = 4;
    t.SetInt(-20);
    auto* slider = Editor<QSlider>(t);
    EXPECT_EQ(slider->minimum(), std::numeric_limits<int32_t>::min());
    EXPECT_EQ(slider->maximum(), std::numeric_limits<int32_t>::max());
    EXPECT_EQ(slider->pageStep(), 20);
    EXPECT_EQ(slider->tickInterval(), 4);
    EXPECT_EQ(slider->width(), 505);
    ASSERT_TRUE(t.SaveValue(slider));
    EXPECT_EQ(t.GetInt(), -20);
}

} // namespace
