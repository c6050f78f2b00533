// Value mode of the parameter trees: the in-place editor, editability,
// check and radio clicks, and how nodes are drawn.

#include "tests/mainwindow/TreeValuesTestSupport.h"
#include "tests/mainwindow/MainWindowTestSupport.h"

#include "library/quicklz/quicklz.h"
#include "link/Handlers.h"
#include "link/ProgrammingServices.h"
#include "parameters/ui/ValueEditors.h"

#include <QLabel>
#include <QPointer>
#include <QScrollBar>

#include <functional>
#include <vector>

using namespace kestrin;
using namespace kestrin::test;

namespace {

// Drives the parameter tree of a real form in value mode and checks what the user would see and
// what is stored. Selecting a node opens its editor, and leaving it either applies the text or
// keeps the user there; clicks on images and text switch check boxes and radio buttons. Each test
// then compares the parameter's value and state with the node's image, colour and editor. Later
// tests replace or rename the whole tree while an editor holds unapplied text. Nodes and
// parameters are looked up by id each time, because a reload replaces them.
QByteArray FileBytes(const QString& path)
{
    // A file that cannot be opened reads as empty, so a comparison of two files means something
    // only after both saves are known to have succeeded.
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

class TreeValuesModeTest : public TreeValuesFixture {
public:
    // Reads the form's pointer anew on each call. It is null while the selected node has no
    // editor, so the tests assert on it before using it.
    QWidget* editor() const { return form->m_pValueEditor; }
    // The editor stands right of the node's text, centred on it, and the unit beside it.
    bool besideNode(QTreeWidgetItem* item) const
    {
        // The text's rectangle is in viewport coordinates, and so is the editor's position, since
        // the viewport is its parent; the two can be compared without mapping.
        const QRect r = form->NodeTextRect(item);
        const QWidget* e = editor();
        // left() + width() is the first pixel after the text, to which a gap of 4 is added. Text
        // at 20 with width 40 puts the editor at 64; an editor 80 wide then puts the unit at 148.
        // The centres may differ by one pixel, because whole-number centres of odd and even
        // heights round differently. A hidden unit label is not checked for its place.
        return e && e->x() == r.left() + r.width() + 4 && std::abs(e->geometry().center().y() - r.center().y()) <= 1
               && (!form->EVUnitLabel->isVisible() || form->EVUnitLabel->x() == e->x() + e->width() + 4);
    }
    NODE_LOOK look(QTreeWidgetItem* item) const { return form->ParamsTreeDelegate->Look(item); }
    // The colour group is named outright, so the expected colour does not depend on whether the
    // test window has the focus.
    QColor textColor() const { return tree->palette().color(QPalette::Active, QPalette::Text); }
    QColor greyColor() const { return tree->palette().color(QPalette::Disabled, QPalette::Text); }
};

// Counts the moves of a widget.
class MoveCounter : public QObject {
public:
    // The filter is not owned by the widget. Qt drops it when the counter is destroyed, so a
    // counter on the stack may go before the widget does.
    explicit MoveCounter(QWidget* w) { w->installEventFilter(this); }
    int moves = 0;

protected:
    bool eventFilter(QObject*, QEvent* e) override
    {
        // Qt sends a move event when the position really changes, so placing the widget where it
        // already stands adds nothing to the count.
        if (e->type() == QEvent::Move)
            ++moves;
        // False passes the event on, so the watched widget behaves as if no one were counting.
        return false;
    }
};

TEST_F(TreeValuesModeTest, AValueNodeGetsItsEditorBesideItAndKeepsItThereWhenScrolled)
{
    QTreeWidgetItem* speed = node(1);
    ASSERT_NE(speed, nullptr);
    tree->setCurrentItem(speed);
    ASSERT_NE(editor(), nullptr);
    EXPECT_EQ(editor()->parentWidget(), tree->viewport());
    EXPECT_TRUE(editor()->isVisible());
    // While the editor is open the node shows the bare name; the value returns to its text once
    // the editor is left.
    EXPECT_EQ(speed->text(0), QStringLiteral("Speed"));
    EXPECT_EQ(NodeSelectedImage(speed), IMG_EDITOR_SELECTED);
    EXPECT_TRUE(form->EVUnitLabel->isVisible());
    EXPECT_EQ(form->EVUnitLabel->text(), QStringLiteral("km/h"));
    EXPECT_EQ(form->EVUnitLabel->parentWidget(), tree->viewport());
    // The selected node's bold text is in place with the first paint.
    tree->viewport()->repaint();
    EXPECT_TRUE(besideNode(speed));
    EXPECT_EQ(qobject_cast<CNumericEdit*>(editor())->ValueS(), 50);

    // Paints without a change of place do not move it.
    MoveCounter counter(editor());
    // repaint() paints before it returns, so both paints have finished when the count is read.
    tree->viewport()->repaint();
    tree->viewport()->repaint();
    EXPECT_EQ(counter.moves, 0);

    // Scrolling is followed by the pending events and then a paint, as it is painting that brings
    // the editor back beside its node.
    tree->scrollToBottom();
    QApplication::processEvents();
    tree->viewport()->repaint();
    // Without a real scroll the next check would pass with the editor simply left where it was.
    ASSERT_GT(tree->verticalScrollBar()->value(), 0);
    EXPECT_TRUE(besideNode(speed));
    // A move redraws the editor from the timer.
    if (counter.moves > 0) {
        EXPECT_TRUE(form->RepaintTimer.isActive());
        // Calls the timer's handler directly instead of waiting for it; the handler must also stop
        // the timer, or it would go on redrawing.
        form->RepaintTimerTimer();
        EXPECT_FALSE(form->RepaintTimer.isActive());
    }
    tree->scrollToTop();
    QApplication::processEvents();
    tree->viewport()->repaint();
    EXPECT_TRUE(besideNode(speed));
}

TEST_F(TreeValuesModeTest, ARefusedValueKeepsNodeAndEditorAValidOneIsStored)
{
    tree->setCurrentItem(node(1));
    QWidget* open = editor();
    auto* edit = qobject_cast<CNumericEdit*>(open);
    ASSERT_NE(edit, nullptr);
    edit->SetEditText(QStringLiteral("500"));
    // Moving the selection is what makes the form check the typed text. 500 is refused: one
    // message box is recorded, the selection returns to node 1, the same editor stays open and the
    // parameter keeps 50.
    tree->setCurrentItem(node(100));
    EXPECT_EQ(tree->currentItem(), node(1));
    EXPECT_EQ(editor(), open);
    EXPECT_EQ(boxes.boxes.size(), 1);
    EXPECT_EQ(param(1)->GetInt(), 50);

    edit->SetEditText(QStringLiteral("60"));
    // 60 is accepted, so the same move now goes through: the value is stored, node 1 shows it in
    // its text and node 100 gets an editor of its own.
    tree->setCurrentItem(node(100));
    EXPECT_EQ(tree->currentItem(), node(100));
    EXPECT_EQ(param(1)->GetInt(), 60);
    EXPECT_TRUE(node(1)->text(0).contains(QStringLiteral("60")));
    ASSERT_NE(editor(), nullptr);
    EXPECT_NE(editor(), open);
    // The label is one widget shared by all editors, so it has to be hidden again for a value
    // without a unit.
    EXPECT_FALSE(form->EVUnitLabel->isVisible());
}

// A value the navigator holds beyond its limits lets the user go on: the
// untouched editor is accepted, the value stays and shows red.
TEST_F(TreeValuesModeTest, AnUntouchedValueBeyondItsLimitsLetsTheSelectionMove)
{
    // Sets the value past the editor and its limits, as a read from the navigator would. The state
    // is set after it, so the later check starts from a known one, and the node's text is
    // refreshed last.
    param(1)->SetInt(500);
    param(1)->State = PS_FROM_NAVIGATOR;
    param(1)->ShowValueInTree();
    tree->setCurrentItem(node(1));
    ASSERT_NE(qobject_cast<CNumericEdit*>(editor()), nullptr);
    tree->setCurrentItem(node(100));
    EXPECT_EQ(tree->currentItem(), node(100));
    EXPECT_TRUE(boxes.boxes.isEmpty());
    EXPECT_EQ(param(1)->GetInt(), 500);
    EXPECT_EQ(param(1)->State, PS_FROM_NAVIGATOR);
    EXPECT_EQ(look(node(1)).color, QColor(255, 0, 0));
}

// Every kind of value a control cannot show as it stands, visited and left:
// nothing is changed or marked, no box holds the user, and a values file
// saved after the visits is the one saved before them.
TEST_F(TreeValuesModeTest, UntouchedEditorsOfEveryKindLeaveTheValuesAsTheyWere)
{
    struct Case {
        const char* name;
        // Gives a spare parameter its kind, limits and value; the test itself sets the state
        // afterwards.
        std::function<void(NAVIGATOR_PARAMETER&)> tune;
    };
    // Returns a function that sets the three fields, hence the double call as(...)(p). Style, type
    // and size go in before the value, because they settle how the value is held.
    auto as = [](uint8_t style, uint8_t type, uint32_t size) {
        return [style, type, size](NAVIGATOR_PARAMETER& p) {
            p.Style = style;
            p.Type = type;
            p.Size = size;
        };
    };
    const Case cases[] = {
        {"telephone with 8", [as](NAVIGATOR_PARAMETER& p) {
             // The number has 11 characters, so a size of 12 leaves one to spare, while the next
             // case fills its 11 exactly.
             as(psTelNo, ptStr, 12)(p);
             p.SetTextValue(QStringLiteral("89161234567"));
         }},
        {"telephone in eleven", [as](NAVIGATOR_PARAMETER& p) {
             as(psTelNo, ptStr, 11)(p);
             p.SetTextValue(QStringLiteral("89161234567"));
         }},
        {"combo not in the list", [as](NAVIGATOR_PARAMETER& p) {
             // 200 fits in one byte but has no entry in the list, so the combo has nothing to
             // select for it.
             as(psCombo, ptUInt, 1)(p);
             p.ValueList = QStringLiteral("1=One\t2=Two");
             p.SetUInt(200);
         }},
        {"whole number above", [as](NAVIGATOR_PARAMETER& p) { as(psEdit, ptUInt, 1)(p); p.MaxU = 100; p.SetUInt(200); }},
        {"signed below", [as](NAVIGATOR_PARAMETER& p) {
             as(psEdit, ptInt, 2)(p);
             p.MinS = -100;
             p.MaxS = 100;
             p.SetInt(-500);
         }},
        {"hex above", [as](NAVIGATOR_PARAMETER& p) { as(psEdit, ptHex, 1)(p); p.MaxU = 100; p.SetUInt(200); }},
        {"float above", [as](NAVIGATOR_PARAMETER& p) {
             // Far above the limit of 10 and with more digits than a short text would keep, so
             // writing the shown text back would alter the stored bytes.
             as(psEdit, ptFloat, 8)(p);
             p.MinD = -10;
             p.MaxD = 10;
             p.SetDouble(1234567890.123456);
         }},
        {"time over a day", [as](NAVIGATOR_PARAMETER& p) {
             // This is 172860 seconds, two days and one minute. The format has no place for days,
             // so a value read back from a clock showing 00:01:00 would be 60. The limit is the
             // largest 32-bit number, which keeps this case within its limits.
             as(psTime, ptUInt, 4)(p);
             p.MaxU = 4294967295u;
             p.Format = QStringLiteral("hh:nn:ss");
             p.SetUInt(2 * 86400 + 60);
         }},
    };
    // Those beyond their limits (the combo to the float) keep a values file
    // from being saved, as ever: they are visited apart, without a file.
    auto beyond = [](uint32_t i) { return i >= 2 && i <= 6; };
    // Case i is put on parameter 100 + i, so the eight cases use 100 to 107. Those beyond their
    // limits are 102 to 106.
    const uint32_t first = 100;
    // The round within the limits must come first: it saves files, and the values set in the other
    // round would stop that.
    for (bool outOfRange : {false, true}) {
        SCOPED_TRACE(outOfRange ? "beyond the limits" : "within the limits");
        std::vector<uint32_t> ids;
        std::vector<QByteArray> stored;
        for (uint32_t i = 0; i < std::size(cases); ++i) {
            if (beyond(i) != outOfRange)
                continue;
            NAVIGATOR_PARAMETER* p = param(first + i);
            cases[i].tune(*p);
            p->State = PS_FROM_NAVIGATOR;
            p->ShowValueInTree();
            ids.push_back(first + i);
            // Raw bytes are kept rather than text, so a change that the display would round away
            // still shows.
            stored.push_back(p->GetBytesValue());
        }
        // Saved once all the values of this round are in place and before the first editor opens.
        const QString before = dir.filePath(QStringLiteral("before.par"));
        QByteArray saved;
        if (!outOfRange) {
            QString error;
            ASSERT_TRUE(ParametersSet->SaveValuesToFile(before, &error)) << error.toStdString();
            saved = FileBytes(before);
        }
        for (uint32_t id : ids) {
            SCOPED_TRACE(id);
            // Selecting the next node also leaves the one before it, so each pass closes one
            // editor and opens another.
            tree->setCurrentItem(node(id));
            ASSERT_NE(editor(), nullptr);
            QApplication::processEvents();
        }
        // Leaves the last of the visited editors too, which no pass of the loop does.
        tree->setCurrentItem(node(1));
        EXPECT_EQ(tree->currentItem(), node(1));
        EXPECT_TRUE(boxes.boxes.isEmpty()) << boxTexts().join('|').toStdString();
        for (size_t k = 0; k < ids.size(); ++k) {
            SCOPED_TRACE(ids[k]);
            EXPECT_EQ(param(ids[k])->GetBytesValue(), stored[k]);
            EXPECT_EQ(param(ids[k])->State, PS_FROM_NAVIGATOR);
        }
        if (!outOfRange) {
            const QString after = dir.filePath(QStringLiteral("after.par"));
            QString error;
            ASSERT_TRUE(ParametersSet->SaveValuesToFile(after, &error)) << error.toStdString();
            EXPECT_EQ(FileBytes(after), saved);
        }
    }
}

TEST_F(TreeValuesModeTest, LockedNodesShowImageTwoAndNoEditor)
{
    struct Row {
        const char* name;
        uint32_t id;
    };
    const Row rows[] = {{"system information", 2}, {"read-only", 3}, {"locked by its unchecked check box", 5}};
    for (const Row& r : rows) {
        SCOPED_TRACE(r.name);
        // Each row starts from a node with an open editor, so the null editor below shows that
        // selecting a locked node closes it, not merely that none was opened.
        tree->setCurrentItem(node(1));
        ASSERT_NE(editor(), nullptr);
        tree->setCurrentItem(node(r.id));
        EXPECT_EQ(tree->currentItem(), node(r.id));
        EXPECT_FALSE(form->IsNodeValueEditable(node(r.id)));
        EXPECT_EQ(editor(), nullptr);
        // Even when selected, a locked node keeps the plain editor image instead of the selected
        // one.
        EXPECT_EQ(NodeSelectedImage(node(r.id)), IMG_EDITOR);
        EXPECT_FALSE(form->EVUnitLabel->isVisible());
    }
    // A value never loaded cannot be edited either.
    param(100)->State = PS_UNDEFINED;
    EXPECT_FALSE(form->IsNodeValueEditable(node(100)));
}

TEST_F(TreeValuesModeTest, ACheckBoxLocksItsChildrenAtOnce)
{
    QTreeWidgetItem* enable = node(4);
    QTreeWidgetItem* level = node(5);
    EXPECT_EQ(NodeImage(enable), IMG_CHECK_OFF);
    EXPECT_FALSE(form->IsNodeValueEditable(level));
    EXPECT_EQ(look(level).color, greyColor());

    clickImage(enable);
    // No further event: the child is editable and drawn so at once.
    EXPECT_EQ(NodeImage(enable), IMG_CHECK_ON);
    EXPECT_EQ(param(4)->GetChecked(), 1u);
    EXPECT_EQ(param(4)->State, PS_CHANGED);
    EXPECT_TRUE(form->IsNodeValueEditable(level));
    EXPECT_EQ(look(level).color, textColor());

    // Opens the child's editor before its parent is switched off, so that the lock arrives while
    // the child is being edited.
    tree->setCurrentItem(level);
    EXPECT_NE(editor(), nullptr);
    // The offset counts from the left edge of the text, so this click lands on the caption and
    // must switch the box just as the image does.
    clickAt(enable, 4);
    EXPECT_EQ(NodeImage(enable), IMG_CHECK_OFF);
    EXPECT_EQ(param(4)->GetChecked(), 0u);
    EXPECT_FALSE(form->IsNodeValueEditable(level));
    EXPECT_EQ(look(level).color, greyColor());
    EXPECT_FALSE(look(level).bold);
}

TEST_F(TreeValuesModeTest, ALockedChildIsDrawnGrey)
{
    // The darkest pixel of the child's text: near black when editable.
    auto darkest = [&] {
        const QImage image = tree->viewport()->grab().toImage();
        // Two pixels are left out at either side, so that nothing drawn at the edges counts as
        // text.
        const QRect r = form->NodeTextRect(node(5)).adjusted(2, 0, -2, 0);
        int least = 255;
        for (int y = r.top(); y <= r.bottom(); ++y)
            for (int x = r.left(); x <= r.right(); ++x)
                least = std::min(least, qGray(image.pixel(x, y)));
        return least;
    };
    // Brings the parent to the top so that its child below is in view; the pixels are read from a
    // picture of the viewport and exist only for visible rows.
    tree->scrollToItem(node(4), QAbstractItemView::PositionAtTop);
    QApplication::processEvents();
    ASSERT_TRUE(tree->viewport()->rect().contains(form->NodeTextRect(node(5))));
    const int locked = darkest();
    clickImage(node(4));
    const int open = darkest();
    EXPECT_LT(open, locked);
    // Allows the drawn text to be up to 40 grey levels darker than the palette's disabled colour.
    // With a disabled grey of 160, anything from 120 up passes.
    EXPECT_GE(locked, qGray(greyColor().rgb()) - 40);
}

TEST_F(TreeValuesModeTest, ClicksCountOnlyOnImageAndText)
{
    QTreeWidgetItem* enable = node(4);
    const QRect r = form->NodeTextRect(enable);
    // Left of the image, and right of the text.
    for (int dx : {-PARAMETERS_ICON_SIZE - 3 - 2, r.width() + 2}) {
        SCOPED_TRACE(dx);
        clickAt(enable, dx);
        EXPECT_EQ(NodeImage(enable), IMG_CHECK_OFF);
        EXPECT_EQ(param(4)->GetChecked(), 0u);
    }
    // The image's first pixel and the text's last count.
    clickAt(enable, -PARAMETERS_ICON_SIZE - 3);
    EXPECT_EQ(NodeImage(enable), IMG_CHECK_ON);
    clickAt(enable, r.width() - 1);
    EXPECT_EQ(NodeImage(enable), IMG_CHECK_OFF);
}

TEST_F(TreeValuesModeTest, RadioGroupEntriesSwitchTheOthersOffAndSetTheValue)
{
    // The entries are child nodes without parameters of their own: all three write into parameter
    // 6, as 0, 1 and 2.
    QTreeWidgetItem* off = entry(6, "Off");
    QTreeWidgetItem* slow = entry(6, "Slow");
    QTreeWidgetItem* fast = entry(6, "Fast");
    ASSERT_TRUE(off && slow && fast);
    EXPECT_EQ(NodeImage(off), IMG_RADIO_ON);

    // The entry already on changes nothing.
    clickImage(off);
    EXPECT_EQ(param(6)->GetUInt(), 0u);
    // The state must stay as loaded, or a click without effect would mark the parameter as
    // changed.
    EXPECT_EQ(param(6)->State, PS_FROM_FILE);
    EXPECT_EQ(NodeImage(off), IMG_RADIO_ON);

    clickImage(fast);
    EXPECT_EQ(param(6)->GetUInt(), 2u);
    EXPECT_EQ(param(6)->State, PS_CHANGED);
    EXPECT_EQ(NodeImage(fast), IMG_RADIO_ON);
    EXPECT_EQ(NodeImage(off), IMG_RADIO_OFF);
    EXPECT_EQ(NodeImage(slow), IMG_RADIO_OFF);
    clickAt(slow, 3);
    EXPECT_EQ(param(6)->GetUInt(), 1u);
    EXPECT_EQ(NodeImage(fast), IMG_RADIO_OFF);
}

TEST_F(TreeValuesModeTest, RadioButtonsSwitchTheirSiblingsOff)
{
    EXPECT_EQ(NodeImage(node(8)), IMG_RADIO_ON);
    // Here each button is a parameter with its own checked flag, so switching one on has to write
    // to its sibling as well.
    clickImage(node(9));
    EXPECT_EQ(param(9)->GetChecked(), 1u);
    EXPECT_EQ(param(8)->GetChecked(), 0u);
    EXPECT_EQ(NodeImage(node(9)), IMG_RADIO_ON);
    EXPECT_EQ(NodeImage(node(8)), IMG_RADIO_OFF);
    // Again on the one that is on: nothing.
    param(8)->State = PS_FROM_FILE;
    clickImage(node(9));
    EXPECT_EQ(param(9)->GetChecked(), 1u);
    EXPECT_EQ(param(8)->State, PS_FROM_FILE);
}

TEST_F(TreeValuesModeTest, GroupsChangeTheirImageWithTheirState)
{
    QTreeWidgetItem* extra = node(10);
    tree->collapseItem(extra);
    EXPECT_EQ(NodeImage(extra), IMG_GROUP);
    tree->expandItem(extra);
    // The open image follows directly after the closed one, and both the normal and the selected
    // image have to change.
    EXPECT_EQ(NodeImage(extra), IMG_GROUP + 1);
    EXPECT_EQ(NodeSelectedImage(extra), IMG_GROUP + 1);
}

TEST_F(TreeValuesModeTest, DrawRules)
{
    const QColor red(255, 0, 0);
    const QColor white(255, 255, 255);
    struct Row {
        const char* name;
        uint32_t id;
        bool selected;
        // May be empty, for rows that need no preparation; calling an empty function would throw,
        // hence the test before the call.
        std::function<void()> setup;
        bool bold;
        QColor color;
    };
    const Row rows[] = {
        {"invalid value", 1, false, [&] { param(1)->SetInt(500); }, true, red},
        {"invalid value, selected", 1, true, [&] { param(1)->SetInt(500); }, true, red},
        {"selected, editable", 1, true, {}, true, white},
        {"selected, read-only", 3, true, {}, false, white},
        {"selected group", 7, true, {}, true, white},
        {"group", 7, false, {}, true, textColor()},
        {"radio group, editable", 6, false, {}, true, textColor()},
        {"radio group, not loaded", 6, false, [&] { param(6)->State = PS_UNDEFINED; }, true, greyColor()},
        {"value, editable", 100, false, {}, false, textColor()},
        {"value, system information", 2, false, {}, false, greyColor()},
        {"value, locked by the check box", 5, false, {}, false, greyColor()},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(r.name);
        // Undoes what an earlier row's setup did, so that the rows do not depend on their order.
        param(1)->SetInt(50);
        param(6)->State = PS_FROM_FILE;
        if (r.setup)
            r.setup();
        NODE_LOOK l;
        // Asks for the look directly with the selected flag passed in, so the tree's own selection
        // need not change and no editor opens.
        form->OnTreeAdvancedCustomDrawItem(node(r.id), r.selected, l);
        EXPECT_EQ(l.bold, r.bold);
        EXPECT_EQ(l.color, r.color);
    }
}

TEST_F(TreeValuesModeTest, ReloadingTheTreeDropsAnEditorWhoseNodeIsGone)
{
    tree->setCurrentItem(node(1));
    // The pointer turns null if the widget is destroyed, so a new editor created at the same
    // address is not mistaken for the old one.
    QPointer<QWidget> old = editor();
    ASSERT_NE(old, nullptr);
    // Leaves typed text unapplied, so the rebuild meets an editor with something still to store.
    qobject_cast<CNumericEdit*>(old.data())->SetEditText(QStringLiteral("61"));
    form->RebuildTreeView();
    EXPECT_EQ(tree->currentItem(), node(1));
    EXPECT_NE(editor(), old.data());
    if (editor()) {
        EXPECT_TRUE(besideNode(node(1)));
    }
    // The move must succeed, which shows that the dropped editor no longer has a say in whether
    // the selection may change.
    tree->setCurrentItem(node(100));
    EXPECT_EQ(tree->currentItem(), node(100));
}

// The tree-source menu loads a tree while an editor is open: the load frees
// the parameters before their nodes go, so nothing may apply to them.
TEST_F(TreeValuesModeTest, TheTreeSourceMenuReloadsWithAnEditorOpen)
{
    writeLines("@Params_Tree.dscr", FixtureDescription());
    ParametersSet->SetDeviceCopyWritten(true);
    // The order takes in the change to the device's tree and the change back to the local one.
    for (const char* item : {"STMLocalTreeItem", "STMDeviceTreeItem", "STMLocalTreeItem"}) {
        SCOPED_TRACE(item);
        // Loaded again in every round, because a reload brings new parameters, and one without a
        // loaded value gets no editor.
        ASSERT_TRUE(ParametersSet->LoadValuesFromFile(dir.filePath("values.par"), nullptr));
        tree->setCurrentItem(node(1));
        QPointer<QWidget> old = editor();
        ASSERT_NE(old, nullptr);
        qobject_cast<CNumericEdit*>(old.data())->SetEditText(QStringLiteral("61"));
        // Runs the menu's drop-down handler before the item is triggered, in the order a user's
        // click would.
        form->SelectTreeBtnDropDown();
        form->Item(item)->trigger();
        // Wrapping the name in a byte array compares the text; comparing the bare pointers would
        // compare addresses.
        EXPECT_EQ(ParametersSet->LoadedFromDevice(), QByteArray(item) == "STMDeviceTreeItem");
        EXPECT_EQ(tree->currentItem(), node(1));
        EXPECT_NE(editor(), old.data());
        tree->setCurrentItem(node(100));
        EXPECT_EQ(tree->currentItem(), node(100));
    }
    ParametersSet->SetDeviceCopyWritten(false);
}

// The set reloads its tree on its own account while an editor is open: the
// load frees the parameters before their nodes go, so nothing may apply to them.
TEST_F(TreeValuesModeTest, TheSetsOwnReloadsWithAnEditorOpen)
{
    const QByteArray description = FixtureDescription().join(QStringLiteral("\r\n")).toLatin1() + "\r\n";
    // The compressor may write more than it reads when data does not shrink, so the buffer is 400
    // bytes longer than the description.
    QByteArray packed(description.size() + 400, '\0');
    std::vector<char> scratch(QLZ_SCRATCH_COMPRESS);
    // The compressor returns the packed length, and the buffer is cut to it so that no zero bytes
    // trail the data.
    packed.resize(qsizetype(qlz_compress(description.constData(), packed.data(), size_t(description.size()), scratch.data())));
    // Places the packed tree where a finished transfer leaves it and calls the completion handler
    // itself, so the reload happens within the call.
    const auto fetched = [&] {
        data->m_contextFS.data = packed;
        ParametersSet->OnTreeFileDone(PROGRESS_DONE, QString());
    };
    struct Case {
        const char* name;
        std::function<void()> reload;
        bool fromDevice;
    };
    const Case cases[] = {
        {"a fetched tree arrives", fetched, true},
        {"the navigator's status changes", [&] { data->RaiseEvent(EV_NAVIGATOR_STATUS, 0, false); }, false},
        {"the port closes", [&] { data->ClosePortForTest(); }, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The port closing or a status change reload only a tree from the navigator.
        if (!c.fromDevice) {
            fetched();
            ASSERT_TRUE(ParametersSet->LoadedFromDevice()) << boxTexts().join('|').toStdString();
        }
        // Has to follow the fetch above, which replaces the parameters and would take the loaded
        // values with them.
        ASSERT_TRUE(ParametersSet->LoadValuesFromFile(dir.filePath("values.par"), nullptr));
        tree->setCurrentItem(node(1));
        QPointer<QWidget> old = editor();
        ASSERT_NE(old, nullptr);
        qobject_cast<CNumericEdit*>(old.data())->SetEditText(QStringLiteral("61"));
        c.reload();
        // A fetched tree becomes the current one, while a status change or a closed port falls
        // back to the local tree.
        EXPECT_EQ(ParametersSet->LoadedFromDevice(), c.fromDevice);
        EXPECT_EQ(tree->currentItem(), node(1));
        EXPECT_NE(editor(), old.data());
        tree->setCurrentItem(node(100));
        EXPECT_EQ(tree->currentItem(), node(100));
    }
}

TEST_F(TreeValuesModeTest, ALanguageChangeRenamesTheNodesInPlace)
{
    const int test = LanguageIndex("Test");
    const int english = LanguageIndex("English");
    // A language that is not found gives a negative index, so both must be there before either is
    // selected.
    ASSERT_TRUE(test >= 0 && english >= 0) << "test language file beside the test program";
    param(1)->SetNameEn(QStringLiteral("Velocity"));
    param(1)->SetNameRu(QStringLiteral("Skorost"));
    // Both lists use the same numbers and differ in the words only, so a stored 2 means the same
    // entry in either language.
    param(6)->ValueList_EN = QStringLiteral("0=Stop\t1=Slow\t2=Fast");
    param(6)->ValueList_RU = QStringLiteral("0=Stoi\t1=Tiho\t2=Bystro");
    // Both names stand for one language each; which is the language's own.
    ASSERT_TRUE(Texts.SelectLanguage(test));
    const QString first = node(1)->text(0);
    ASSERT_TRUE(first.startsWith("Velocity") || first.startsWith("Skorost")) << first.toStdString();
    // Settled by what the node shows; all later expected texts follow from it, so the test does
    // not assume which name the language takes.
    const bool en = first.startsWith("Velocity");
    EXPECT_TRUE(first.contains("50"));
    QTreeWidgetItem* fast = entry(6, en ? "Fast" : "Bystro");
    ASSERT_NE(fast, nullptr);
    EXPECT_EQ(node(6)->childCount(), 3);
    clickImage(fast);
    EXPECT_EQ(param(6)->GetUInt(), 2u);
    // Selects an entry other than the one switched on, so that the selection and the radio mark
    // are checked apart from each other.
    tree->setCurrentItem(entry(6, en ? "Slow" : "Tiho"));

    // The other language: the value read, the one changed and the selection stay.
    ASSERT_TRUE(Texts.SelectLanguage(english));
    EXPECT_TRUE(node(1)->text(0).startsWith(en ? "Skorost" : "Velocity")) << node(1)->text(0).toStdString();
    EXPECT_EQ(param(1)->GetInt(), 50);
    EXPECT_EQ(param(6)->GetUInt(), 2u);
    EXPECT_EQ(param(6)->State, PS_CHANGED);
    QTreeWidgetItem* fastNow = entry(6, en ? "Bystro" : "Fast");
    ASSERT_NE(fastNow, nullptr);
    EXPECT_EQ(NodeImage(fastNow), IMG_RADIO_ON);
    // Still three entries: the new names replaced the old ones and were not added beside them.
    EXPECT_EQ(node(6)->childCount(), 3);
    EXPECT_EQ(tree->currentItem(), entry(6, en ? "Tiho" : "Slow"));
    // The renamed entries still set the value.
    clickImage(entry(6, en ? "Stoi" : "Stop"));
    EXPECT_EQ(param(6)->GetUInt(), 0u);
}

} // namespace
