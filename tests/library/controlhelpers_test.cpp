/*
 * Runs the property, tag, focus and sizing helpers on real Qt objects. The fixture makes sure an
 * application object exists, since widgets cannot be created without one. Holder offers properties
 * of chosen types and access for the lookups by name. Expected sizes are computed from the font
 * metrics of the widgets or of their font, so they hold for whatever font is installed.
 */
#include "library/ObjectHelpers.h"
#include "library/ui/ControlHelpers.h"

#include <QApplication>
#include <QLineEdit>
#include <QPixmap>
#include <QPushButton>
#include <QToolButton>

#include <gtest/gtest.h>

using namespace kestrin;

namespace {

// Covers an object pointer, a number, a writable text and a text without a setter. Because a
// Q_OBJECT class is defined in a source file here, the moc output has to be included at the end.
class Holder : public QObject {
    Q_OBJECT
    Q_PROPERTY(QObject* buddy MEMBER buddy)
    Q_PROPERTY(int code MEMBER code)
    Q_PROPERTY(QString caption MEMBER caption)
    Q_PROPERTY(QString fixed READ fixed)

public:
    QString fixed() const { return "fixed"; }
    QObject* buddy = nullptr;
    // Wider than one byte, so the byte getter shows that it keeps the low byte, 0x34.
    int code = 0x1234;
    QString caption;
};

class Helpers : public ::testing::Test {
protected:
    // QApplication keeps references to argc and argv, so they must outlive this function and are
    // static. An application that already exists is reused, as there may be just one.
    static void SetUpTestSuite()
    {
        if (!qApp) {
            static int argc = 1;
            static char name[] = "controlhelpers_test";
            static char* argv[] = {name, nullptr};
            new QApplication(argc, argv);
        }
    }
};

TEST_F(Helpers, ClassesAndPropertiesByName)
{
    QToolButton tool;
    // A null object passes the class test, so a true result does not mean there is an object to
    // use.
    EXPECT_TRUE(IsClassOf(nullptr, "QPushButton"));
    EXPECT_TRUE(IsClassOf(&tool, "QToolButton"));
    EXPECT_TRUE(IsClassOf(&tool, "QAbstractButton"));
    EXPECT_TRUE(IsClassOf(&tool, "QObject"));
    EXPECT_FALSE(IsClassOf(&tool, "QPushButton"));
    EXPECT_FALSE(IsClassOf(&tool, nullptr));

    EXPECT_TRUE(FindPublishedProperty(&tool, "autoRaise").isValid());
    EXPECT_TRUE(FindPublishedProperty(&tool, "enabled").isValid()); // an ancestor's
    EXPECT_FALSE(FindPublishedProperty(&tool, "Enabled").isValid());
    EXPECT_FALSE(FindPublishedProperty(nullptr, "enabled").isValid());

    Holder holder, other;
    holder.buddy = &other;
    EXPECT_EQ(GetObjectProperty(&holder, "buddy"), &other);
    // A property that holds no object gives null, just like one that does not exist.
    EXPECT_EQ(GetObjectProperty(&holder, "code"), nullptr);
    EXPECT_EQ(GetObjectProperty(&holder, "missing"), nullptr);

    EXPECT_EQ(GetPropertyValue(&holder, FindPublishedProperty(&holder, "code")), 0x1234);
    EXPECT_EQ(GetBytePropertyValue(&holder, FindPublishedProperty(&holder, "code")), 0x34);
    EXPECT_EQ(GetPropertyValue(&holder, FindPublishedProperty(&holder, "caption")), 0);
    EXPECT_EQ(GetPropertyValue(nullptr, FindPublishedProperty(&holder, "code")), 0);
    EXPECT_EQ(GetPropertyValue(&holder, QMetaProperty()), 0);
    // Enum and bool properties are read as numbers too, while the text property above gives 0.
    tool.setToolButtonStyle(Qt::ToolButtonTextUnderIcon);
    EXPECT_EQ(GetPropertyValue(&tool, FindPublishedProperty(&tool, "toolButtonStyle")), int(Qt::ToolButtonTextUnderIcon));
    EXPECT_EQ(GetPropertyValue(&tool, FindPublishedProperty(&tool, "enabled")), 1);

    EXPECT_TRUE(SetStringProperty(&holder, FindPublishedProperty(&holder, "caption"), "Ready"));
    EXPECT_EQ(holder.caption, "Ready");
    // fixed has no WRITE accessor, so setting it reports failure.
    EXPECT_FALSE(SetStringProperty(&holder, FindPublishedProperty(&holder, "fixed"), "x"));
    EXPECT_FALSE(SetStringProperty(&holder, QMetaProperty(), "x"));
}

TEST_F(Helpers, ControlsByTagAndTheirHost)
{
    // The window holds panel, which holds first, second, third and nested, and nested holds deep.
    // The window destroys them as its children, so nothing is deleted by hand.
    QWidget window;
    auto* panel = new QWidget(&window);
    auto* first = new QLineEdit(panel);
    auto* second = new QLineEdit(panel);
    auto* third = new QLineEdit(panel);
    auto* nested = new QWidget(panel);
    auto* deep = new QLineEdit(nested);
    SetControlTag(first, 1);
    SetControlTag(second, 2);
    SetControlTag(third, 3);
    SetControlTag(deep, 7);
    SetControlTag(nested, 9);

    EXPECT_EQ(ControlTag(panel), 0);
    EXPECT_EQ(FindComponentByTag(panel, 2, 0), second);
    // An untagged control has tag 0, so a search for 0 stops at the panel before it reaches a
    // child.
    EXPECT_EQ(FindComponentByTag(panel, 0, 0), panel);   // the control itself first
    EXPECT_EQ(FindComponentByTag(&window, 7, 0), nullptr); // depth 0: direct children only
    EXPECT_EQ(FindComponentByTag(&window, 7, 1), nullptr);
    // Counted from the window, panel is at depth 0, nested at 1 and deep at 2, so 2 is the
    // smallest depth that finds it.
    EXPECT_EQ(FindComponentByTag(&window, 7, 2), deep);
    EXPECT_EQ(FindComponentByTag(&window, 7, -1), deep); // every level
    SetControlTag(third, 2);
    EXPECT_EQ(FindComponentByTag(panel, 2, 0), third); // from the last child to the first
    // Restores the run 1, 2, 3 that the focus steps below rely on.
    SetControlTag(third, 3);
    EXPECT_EQ(FindComponentByTag(nullptr, 1, 3), nullptr);

    EXPECT_EQ(FindHostForm(deep), &window);
    EXPECT_EQ(FindHostForm(&window), &window);
    EXPECT_EQ(FindHostForm(nullptr), nullptr);

    window.show();
    // false moves to the sibling with the next higher tag, true to the next lower one. The
    // window's own focusWidget is read, which does not need the window to be active.
    FocusNeighbourByTag(second, false);
    EXPECT_EQ(window.focusWidget(), third);
    FocusNeighbourByTag(second, true);
    EXPECT_EQ(window.focusWidget(), first);
    FocusNeighbourByTag(third, false); // no tag 4: the focus stays
    EXPECT_EQ(window.focusWidget(), first);
}

TEST_F(Helpers, TextExtentLineByLine)
{
    QWidget w;
    const QFontMetrics m = w.fontMetrics();
    EXPECT_EQ(GetTextExtent(&w, "one line"), QSize(m.horizontalAdvance("one line"), m.height()));
    // The width is that of the widest line and the height is the number of lines times the line
    // height; an empty text still counts as one line.
    EXPECT_EQ(GetTextExtent(m, "a\nwider line\nb"), QSize(m.horizontalAdvance("wider line"), 3 * m.height()));
    EXPECT_EQ(GetTextExtent(m, ""), QSize(0, m.height()));
}

TEST_F(Helpers, ButtonsFitANewCaption)
{
    QPushButton button("Old");
    const QFontMetrics m(button.font());
    const int oldW = m.horizontalAdvance("Old");
    const int newW = m.horizontalAdvance("A longer caption");

    button.resize(100, 30);
    // Without flags the button changes by the difference between the two caption widths, which
    // keeps its margins, and the height stays at 30.
    AutoSizeButton(&button, "A longer caption", 0);
    EXPECT_EQ(button.text(), "A longer caption");
    EXPECT_EQ(button.size(), QSize(100 + newW - oldW, 30));

    button.setText("Old");
    button.resize(100, 30);
    // With both flags the old size no longer matters and the button shrinks to the bare text.
    AutoSizeButton(&button, "A longer caption", FitWidth | FitHeight);
    EXPECT_EQ(button.size(), QSize(newW, m.height()));

    QPixmap glyph(16, 40);
    glyph.fill(Qt::red);
    button.setIcon(QIcon(glyph));
    button.setIconSize(QSize(16, 40));
    button.setText("Old");
    AutoSizeButton(&button, "A longer caption", FitWidth | FitHeight);
    // The icon adds its 16 pixels and three gaps of 4 to the width, while the height is the larger
    // of icon and text.
    EXPECT_EQ(button.size(), QSize(newW + 16 + 3 * 4, std::max(40, m.height())));

    QToolButton tool;
    tool.setIcon(QIcon(glyph));
    tool.setIconSize(QSize(16, 40));
    tool.setToolButtonStyle(Qt::ToolButtonTextUnderIcon);
    tool.setText("Old");
    tool.resize(50, 50);
    AutoSizeSpeedButton(&tool, "A longer caption", FitHeight);
    // With the text under the icon the roles swap: the heights add up with 12 pixels of gaps, and
    // the width counts the wider of text and icon. As FitWidth is not given, the width still
    // changes by a difference.
    EXPECT_EQ(tool.size(), QSize(50 + std::max(newW, 16) - std::max(oldW, 16), m.height() + 40 + 12));
}

} // namespace

#include "controlhelpers_test.moc"
