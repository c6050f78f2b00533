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
TEST_F(BudgetTest, AnEventOfHalfAMillionAttributesIsSelectedInTime)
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
