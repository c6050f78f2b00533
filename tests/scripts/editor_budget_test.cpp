// What the user does on the largest shapes a route may have answers within
// the main thread's budget. Times are the main thread's processor time, and
// a test fails only at several times the 200 ms budget: a loaded machine
// never reaches that, a freeze does.
#include "EditorTestSupport.h"

#include "platform/TextCodec.h"
#include "scripts/ScriptBaseItem.h"

#include <QHeaderView>
#include <QPlainTextEdit>
#include <QScrollBar>
#include <QTableWidget>
#include <QTest>

#include <ctime>
#include <functional>

using namespace kestrin;
using namespace kestrin::test;

namespace {

constexpr double FreezeMs = 600;

double MainThreadMs(const std::function<void()>& step)
{
    timespec a{}, b{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &a);
    step();
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &b);
    return double(b.tv_sec - a.tv_sec) * 1e3 + double(b.tv_nsec - a.tv_nsec) / 1e6;
}

// The name of attribute i: lower-case letters only.
QByteArray AttributeName(int i)
{
    QByteArray name = "a";
    for (int n = i; n; n /= 26)
        name += char('a' + n % 26);
    return name;
}

class BudgetTest : public EditorTest {
public:
    // The window as the user has it, at its default size.
    void Show()
    {
        form->resize(1200, 700);
        form->show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(form.get()));
    }
    // The turns after a step, until nothing more is posted for a while.
    void Settle(int turns = 400)
    {
        for (int i = 0; i < turns; ++i)
            QCoreApplication::processEvents();
    }
};

} // namespace

// A node of half a million attributes (4 MB): selecting it answers in
// time, and its grid holds every attribute as the node does, the last one
// too, whether it was scrolled to or not. Leaving it stores nothing.
TEST_F(BudgetTest, ANodeOfHalfAMillionAttributesIsSelectedInTime)
{
    constexpr int Count = 500000;
    QByteArray route = "<eventlist name=main>\r\n\t<odd";
    for (int i = 0; i < Count; ++i)
        route += ' ' + AttributeName(i) + "=" + QByteArray::number(i % 1000);
    route += "></odd>\r\n\t<event kind=alarm></event>\r\n</eventlist>\r\n";
    host.freeEnable = true;
    MakeProject(route);
    OpenProject();
    Show();
    QTreeWidgetItem* list = form->EventlistTree->topLevelItem(0);
    ASSERT_TRUE(list && list->childCount() == 2);
    QTreeWidgetItem* wide = list->child(0);
    CScriptBaseItem* node = TScriptsEditorForm::DocumentNode(wide);
    ASSERT_TRUE(form->SelectEventNode(list));
    const double ms = MainThreadMs([&] {
        ASSERT_TRUE(form->SelectEventNode(wide));
        form->grab();
    });
    EXPECT_LT(ms, FreezeMs);
    QTableWidget* grid = form->Panels().Grid();
    ASSERT_TRUE(grid);
    ASSERT_EQ(grid->rowCount(), Count);
    // The end shown at once, before the rest is made.
    grid->scrollToBottom();
    form->grab();
    ASSERT_TRUE(grid->item(Count - 1, 0) && grid->item(Count - 1, 1));
    EXPECT_EQ(grid->item(Count - 1, 0)->text(), QString::fromLatin1(AttributeName(Count - 1)));
    EXPECT_EQ(grid->item(Count - 1, 1)->text(), QString::number((Count - 1) % 1000));
    EXPECT_FALSE(form->AttributesChanged());
    Settle();
    for (const int row : {0, Count / 2, Count - 1}) {
        ASSERT_TRUE(grid->item(row, 0)) << row;
        EXPECT_EQ(grid->item(row, 0)->text(), QString::fromLatin1(AttributeName(row)));
    }
    EXPECT_FALSE(form->AttributesChanged());
    ASSERT_TRUE(form->SelectEventNode(list->child(1)));
    EXPECT_FALSE(node->IsModified());
    EXPECT_FALSE(form->Document()->IsModified());
}

// A list of 900,000 empty elements (within the route's limit), expanded:
// adding a node inside it, dropping an event into it and pasting a copy of
// it after it each answer in time, and so does every turn after, until the
// new node stands selected where the document has it.
TEST_F(BudgetTest, ALongListTakesANewNodeInTime)
{
    constexpr int Count = 900000;
    // Elements the template knows, written as short as they are read.
    Write(host.folder + "AutoInformer.stmp",
          "<City This_is_root_item=yes><eventlist Show_in_tree=yes Caption_template=List\\_%name:?%>"
          "<name This_is_attribute=yes Default=main></name><a Show_in_tree=yes Always_2_tags=no></a>"
          "<event Show_in_tree=yes><kind This_is_attribute=yes Default=plain></kind></event></eventlist></City>");
    QByteArray route = "<eventlist name=main>\r\n";
    route.reserve(Count * 4 + 200);
    for (int i = 0; i < Count; ++i)
        route += "<a/>";
    route += "\r\n</eventlist>\r\n<eventlist name=two>\r\n<event kind=plain></event>\r\n</eventlist>\r\n";
    struct Case {
        const char* name;
        int position;
        bool drop;
        bool paste;
    } cases[] = {
        {"add inside", POS_INSIDE, false, false},
        {"drop inside", POS_INSIDE, true, false},
        {"paste after", POS_AFTER, false, true},
    };
    host.freeEnable = true;
    MakeProject(route);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        QFile::remove(Route("a.~evt"));
        OpenProject();
        Show();
        QTreeWidgetItem* list = FirstWithText(form->EventlistTree, "List main");
        QTreeWidgetItem* two = FirstWithText(form->EventlistTree, "List two");
        ASSERT_TRUE(list && two && two->childCount() == 1);
        CScriptBaseItem* listNode = TScriptsEditorForm::DocumentNode(list);
        list->setExpanded(true);
        Settle(20);
        CScriptBaseItem* moved = TScriptsEditorForm::DocumentNode(two->child(0));
        double ms = 0;
        if (c.drop) {
            ASSERT_TRUE(form->SelectEventNode(two->child(0)));
            ms = MainThreadMs([&] {
                EXPECT_TRUE(form->DropOnTree(two->child(0), list, c.position));
                form->grab();
            });
        } else {
            ASSERT_TRUE(form->EventlistTreeNodeContextMenu(list));
            if (c.paste) {
                form->TMCopyNodeItemClick();
                ASSERT_EQ(form->CopySource(), list);
                ASSERT_TRUE(form->EventlistTreeNodeContextMenu(list));
            }
            QAction* entry = c.paste ? form->TMPasteAfterItem : form->TMAddSubItem->menu()->actions().value(0);
            ASSERT_TRUE(entry);
            ms = MainThreadMs([&] {
                EXPECT_TRUE(form->AddTreeNode(c.position, entry, list));
                form->grab();
            });
        }
        EXPECT_LT(ms, FreezeMs);
        // The turns after it each answer in time too.
        double longest = 0;
        for (int turn = 0; turn < 2000; ++turn)
            longest = std::max(longest, MainThreadMs([] { QCoreApplication::processEvents(); }));
        EXPECT_LT(longest, FreezeMs);
        // The new node: the list's last child, or the list after it.
        CScriptBaseItem* added = c.paste ? listNode->GetNext() : listNode->GetLastChild();
        ASSERT_TRUE(added);
        if (c.drop) {
            EXPECT_EQ(added, moved);
        }
        if (c.paste) {
            EXPECT_TRUE(added->GetLastChild());
        } else {
            EXPECT_EQ(added->GetPrev()->GetName(), "a");
        }
        QTreeWidgetItem* current = form->EventlistTree->currentItem();
        ASSERT_TRUE(current);
        EXPECT_EQ(TScriptsEditorForm::DocumentNode(current), added);
        EXPECT_EQ(current->parent(), c.paste ? nullptr : list);
        form.reset();
        ScriptDocument().Clear(false);
    }
}

// A free node's own text of 9.5 MB in lines, selected in the shown window:
// whatever keys are pressed while its box fills, a click on another node
// leaves it in time, and the node keeps its text with what was typed.
TEST_F(BudgetTest, ALongOwnTextIsLeftInTimeWhateverKeysWerePressed)
{
    QByteArray lines;
    for (int i = 0; lines.size() < 9500000; ++i)
        lines += "line " + QByteArray::number(i) + "\r\n";
    struct Key {
        Qt::Key key;
        Qt::KeyboardModifiers modifiers;
    };
    struct Case {
        const char* name;
        std::vector<Key> keys;
        QByteArray before, after; // what the stored text gains
    } cases[] = {
        {"an arrow", {{Qt::Key_Down, {}}, {Qt::Key_PageDown, {}}}, "", ""},
        {"Ctrl", {{Qt::Key_Control, Qt::ControlModifier}}, "", ""},
        {"a letter", {{Qt::Key_X, {}}}, "x", ""},
        {"a letter after Ctrl+End", {{Qt::Key_End, Qt::ControlModifier}, {Qt::Key_X, {}}}, "", "x"},
    };
    host.freeEnable = true;
    MakeProject("<eventlist name=main>\r\n\t<odd>" + lines + "</odd>\r\n\t<odd>two</odd>\r\n</eventlist>\r\n");
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        QFile::remove(Route("a.~evt"));
        OpenProject();
        Show();
        QTreeWidgetItem* list = form->EventlistTree->topLevelItem(0);
        ASSERT_TRUE(list && list->childCount() == 2);
        CScriptBaseItem* odd = TScriptsEditorForm::DocumentNode(list->child(0));
        const QByteArray own = odd->OwnText();
        ASSERT_TRUE(form->SelectEventNode(list->child(0)));
        QPlainTextEdit* box = form->Panels().TextBox();
        ASSERT_TRUE(box);
        Settle(3);
        box->setFocus();
        for (const Key& k : c.keys)
            QTest::keyClick(box, k.key, k.modifiers);
        ASSERT_LT(box->document()->characterCount(), own.size() / 2) << "the box still fills";
        const double ms = MainThreadMs([&] {
            ASSERT_TRUE(form->SelectEventNode(list->child(1)));
            form->grab();
        });
        EXPECT_LT(ms, FreezeMs);
        EXPECT_TRUE(responder.boxes.isEmpty());
        EXPECT_TRUE(odd->OwnText() == c.before + own + c.after)
            << odd->OwnText().left(20).toStdString() << "..." << odd->OwnText().right(20).toStdString();
        form.reset();
        ScriptDocument().Clear(false);
    }
}
