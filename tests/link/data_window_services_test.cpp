/*
 * Tests two lookups that work upward from a starting object: one joins a tree item's texts from
 * the top item down, the other reads the IsBench property of the window that hosts the object.
 */
#include "link/ui/DataWindowServices.h"

#include <QApplication>
#include <QTreeWidgetItem>
#include <QWidget>
#include <gtest/gtest.h>

namespace {

TEST(DataWindowServices, TreeNodePathFromTheTop)
{
    QTreeWidgetItem root(QStringList{"Parameters"});
    auto* gsm = new QTreeWidgetItem(&root, QStringList{"GSM"});
    auto* apn = new QTreeWidgetItem(gsm, QStringList{"APN"});
    EXPECT_EQ(GetTreeNodePath(apn, "\\"), QStringLiteral("Parameters\\GSM\\APN"));
    EXPECT_EQ(GetTreeNodePath(&root, "/"), QStringLiteral("Parameters"));
    EXPECT_TRUE(GetTreeNodePath(nullptr, "/").isEmpty());
}

TEST(DataWindowServices, BenchPropertyOfTheHostingWindow)
{
    int argc = 1;
    char name[] = "data_window_services_test";
    char* argv[] = {name, nullptr};
    QApplication app(argc, argv);
    QWidget bench, plain;
    // Only the outermost widget carries the property, so the lookup has to get past the plain
    // widget between it and inner.
    bench.setProperty("IsBench", 1);
    auto* inner = new QWidget(new QWidget(&bench));
    auto* other = new QWidget(&plain);
    QObject loose;
    EXPECT_TRUE(IsBenchForm(inner));
    EXPECT_FALSE(IsBenchForm(other));
    EXPECT_FALSE(IsBenchForm(&loose));
    EXPECT_FALSE(IsBenchForm(nullptr));
    // A property set to 0 counts the same as no property.
    bench.setProperty("IsBench", 0);
    EXPECT_FALSE(IsBenchForm(inner));
}

} // namespace
