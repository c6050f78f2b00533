#include "EditorTestSupport.h"

#include "library/Textsu.h"
#include "scripts/ScriptBaseItem.h"

#include <QPointer>
#include <QTableWidget>
#include <QToolButton>

using namespace kestrin;
using namespace kestrin::test;

namespace {

// The entries as the menu shows them: it makes them when it opens.
QStringList Entries(QMenu* menu)
{
    emit menu->aboutToShow();
    QStringList out;
    for (QAction* a : menu->actions())
        out << a->text();
    return out;
}

} // namespace

TEST_F(EditorTest, NonstandardButtonListsFreeNodesAndAttributes)
{
    // A free node with a free child, and a bound list with an attribute its
    // template does not declare.
    MakeProject("<eventlist name=main odd=1>\r\n\t<event kind=plain></event>\r\n"
                "\t<unknown x=1>\r\n\t\t<inner y=2></inner>\r\n\t</unknown>\r\n</eventlist>\r\n");
    OpenProject();
    EXPECT_FALSE(form->BtnShowFree->isHidden());
    EXPECT_EQ(form->BtnShowFree->text(), Texts.Text(703));
    EXPECT_EQ(form->BtnShowFree->toolTip(), Texts.Format(704, 2, 1));
    EXPECT_EQ(form->BtnShowFree->menu(), form->ListOfFreeMenu);
    const QStringList entries = Entries(form->ListOfFreeMenu);
    ASSERT_EQ(entries.size(), 3) << entries.join(" | ").toStdString();
    EXPECT_TRUE(entries[0].startsWith(Texts.Format(706, 1) + " List")) << entries[0].toStdString();
    EXPECT_TRUE(entries[1].startsWith(Texts.Text(705) + " ")) << entries[1].toStdString();
    EXPECT_TRUE(entries[1].contains("unknown"));
    EXPECT_TRUE(entries[2].startsWith(Texts.Text(705) + " ")) << entries[2].toStdString();
    EXPECT_TRUE(entries[2].contains("inner"));

    // An entry selects its node, also one hidden in a collapsed branch.
    QTreeWidgetItem* inner = FirstWithText(form->EventlistTree, "inner");
    ASSERT_TRUE(inner);
    form->EventlistTree->collapseAll();
    form->ListOfFreeMenu->actions()[2]->trigger();
    EXPECT_EQ(form->EventlistTree->currentItem(), inner);
    EXPECT_TRUE(inner->parent()->isExpanded());
    form->ListOfFreeMenu->actions()[0]->trigger();
    EXPECT_EQ(form->EventlistTree->currentItem(), FirstWithText(form->EventlistTree, "List"));

    // Deleting the free node leaves the attribute: the counts follow.
    QTreeWidgetItem* unknown = FirstWithText(form->EventlistTree, "unknown");
    ASSERT_TRUE(form->EventlistTreeNodeContextMenu(unknown));
    responder.Push(IDYES);
    form->TMDeleteItemClick();
    EXPECT_FALSE(form->BtnShowFree->isHidden());
    EXPECT_EQ(form->BtnShowFree->toolTip(), Texts.Format(704, 0, 1));
    EXPECT_EQ(Entries(form->ListOfFreeMenu).size(), 1);

    // Once the attribute is gone and saved, the button goes.
    ASSERT_TRUE(form->SelectEventNode(FirstWithText(form->EventlistTree, "List")));
    QTableWidget* grid = form->Panels().Grid();
    ASSERT_TRUE(grid);
    for (int row = 0; row < grid->rowCount(); ++row)
        if (grid->item(row, 0)->text() == "odd")
            grid->removeRow(row);
    ASSERT_TRUE(form->SaveRoute());
    EXPECT_TRUE(form->BtnShowFree->isHidden());
}

// Thousands of unknown nodes, or a few hundred under a list whose caption
// is a long value: the menu shows the first ones, each cut, and the count of
// the rest, and its entries still select their nodes.
TEST_F(EditorTest, NonstandardMenuOfManyNodesStaysShort)
{
    struct Row {
        const char* what;
        QByteArray listName;
        int nodes;
    };
    const Row rows[] = {
        {"many nodes", "main", 3000},
        {"a long list caption above them", QByteArray(200000, 'n'), 300},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.what);
        form.reset();
        QByteArray route = "<eventlist name=" + row.listName + ">\r\n";
        for (int i = 0; i < row.nodes; ++i)
            route += "\t<odd at=" + QByteArray::number(i) + "></odd>\r\n";
        MakeProject(route + "</eventlist>\r\n");
        OpenProject();
        const QStringList entries = Entries(form->ListOfFreeMenu);
        ASSERT_GT(entries.size(), 1);
        EXPECT_LE(entries.size(), 200);
        for (const QString& entry : entries)
            EXPECT_LT(entry.size(), 2000) << entry.left(60).toStdString();
        EXPECT_TRUE(entries.back().contains(QString::number(row.nodes - (entries.size() - 1))))
            << entries.back().left(60).toStdString();
        EXPECT_FALSE(form->ListOfFreeMenu->actions().back()->isEnabled());
        form->ListOfFreeMenu->actions()[1]->trigger();
        QTreeWidgetItem* current = form->EventlistTree->currentItem();
        ASSERT_TRUE(current);
        EXPECT_TRUE(current->text(0).startsWith("odd")) << current->text(0).toStdString();
        EXPECT_EQ(current->parent() ? current->parent()->indexOfChild(current) : -1, 1);
    }
}

TEST_F(EditorTest, StandardRouteHidesTheNonstandardButton)
{
    MakeProject("<eventlist name=main>\r\n\t<event kind=plain wave=/quavix/wave/a.wav></event>\r\n</eventlist>\r\n");
    OpenProject();
    EXPECT_TRUE(form->BtnShowFree->isHidden());
    EXPECT_TRUE(form->ListOfFreeMenu->actions().isEmpty());
}

TEST_F(EditorTest, NonstandardEntriesGoWithTheNodesTheyName)
{
    MakeProject("<eventlist name=main>\r\n\t<unknown x=1>\r\n\t\t<inner y=2></inner>\r\n\t</unknown>\r\n</eventlist>\r\n");
    OpenProject();
    ASSERT_EQ(Entries(form->ListOfFreeMenu).size(), 2);
    QPointer<QAction> old = form->ListOfFreeMenu->actions()[1];

    // The route cannot be read again: the reload leaves an empty document,
    // and the nodes the entries named are gone.
    Write(Route(QStringLiteral("a.evt")), "<eventlist name=main>\r\n\t<unknown");
    responder.Push(IDNO);
    form->BtnReloadClick(nullptr);
    ASSERT_EQ(form->Document()->GetFirstChild(), nullptr);
    if (old)
        old->trigger();
    EXPECT_EQ(form->EventlistTree->currentItem(), nullptr);
    EXPECT_TRUE(Entries(form->ListOfFreeMenu).isEmpty());
}
