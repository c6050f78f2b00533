#include "EditorTestSupport.h"

#include <QImage>
#include <QPainter>
#include <QStyleOptionViewItem>
#include <QTest>

using namespace kestrin;
using namespace kestrin::test;

namespace {

void WriteBitmap(const QString& path, QColor colour)
{
    QImage image(16, 16, QImage::Format_RGB32);
    image.fill(colour);
    ASSERT_TRUE(image.save(path, "BMP"));
}

// The leftmost column of the row that holds the colour; -1 when none does.
int ColourAt(QTreeWidget* tree, QTreeWidgetItem* node, QColor colour)
{
    const QImage shot = tree->viewport()->grab().toImage();
    const qreal scale = shot.devicePixelRatio();
    const QRect row = tree->visualItemRect(node);
    for (int x = 0; x < shot.width(); ++x)
        for (int y = int(row.top() * scale); y <= int(row.bottom() * scale) && y < shot.height(); ++y) {
            const QColor c = shot.pixelColor(x, y);
            if (qAbs(c.red() - colour.red()) < 30 && qAbs(c.green() - colour.green()) < 30 && qAbs(c.blue() - colour.blue()) < 30)
                return int(x / scale);
        }
    return -1;
}

} // namespace

class DrawTest : public EditorTest {
public:
    // route_free under a template whose events draw event.bmp (red), the
    // plain one chosen.bmp (yellow) when selected, whose lists draw
    // active.bmp (green) while a node inside is selected, and whose free
    // nodes take the root's city.bmp (blue).
    void Open()
    {
        WriteBitmap(host.folder + "event.bmp", Qt::red);
        WriteBitmap(host.folder + "city.bmp", Qt::blue);
        WriteBitmap(host.folder + "active.bmp", Qt::green);
        WriteBitmap(host.folder + "chosen.bmp", Qt::yellow);
        QByteArray stmp = Read(host.folder + "AutoInformer.stmp");
        stmp.replace("<eventlist Show_in_tree=yes", "<eventlist Show_in_tree=yes Icon_active_file=active.bmp");
        const qsizetype plainEvent = stmp.indexOf("Icon_file=event.bmp Caption_template");
        ASSERT_GT(plainEvent, 0);
        stmp.insert(plainEvent, "Icon_selected_file=chosen.bmp ");
        Write(host.folder + "AutoInformer.stmp", stmp);
        MakeProject(ReadData("route_free.txt"));
        OpenProject();
        form->resize(700, 400);
        form->show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(form.get()));
        list = FirstWithText(form->EventlistTree, "List");
        ASSERT_TRUE(list && list->childCount() == 3);
        form->EventlistTree->expandAll();
        plain = list->child(0);
        unknown = list->child(1);
        other = list->child(2);
    }
    int Red(QTreeWidgetItem* node) const { return ColourAt(form->EventlistTree, node, Qt::red); }
    int Blue(QTreeWidgetItem* node) const { return ColourAt(form->EventlistTree, node, Qt::blue); }
    QTreeWidgetItem* list = nullptr;
    QTreeWidgetItem* plain = nullptr;
    QTreeWidgetItem* unknown = nullptr;
    QTreeWidgetItem* other = nullptr;
};

TEST_F(DrawTest, NodesShowTheTemplatesIconsAndTheirLook)
{
    Open();
    // Template icons by node; a node without one shows the stock first image.
    EXPECT_GE(Red(plain), 0);
    EXPECT_EQ(Red(list), -1);
    EXPECT_GE(Blue(unknown), 0) << "a free node takes its root's icon";
    EXPECT_GE(Blue(other), 0) << "a kind no template defines: a free node";
    EXPECT_EQ(Blue(plain), -1);
    for (QTreeWidgetItemIterator it(form->EventlistTree); *it; ++it) {
        QStyleOptionViewItem option = form->EventlistTreeItemOption(*it);
        EXPECT_FALSE(option.icon.isNull()) << (*it)->text(0).toStdString();
    }

    EXPECT_EQ(ColourAt(form->EventlistTree, list, Qt::green), -1);

    // The selected node is bold and white on the highlight; the others keep
    // their template's look.
    ASSERT_TRUE(form->SelectEventNode(plain));
    QStyleOptionViewItem selected = form->EventlistTreeItemOption(plain);
    EXPECT_TRUE(selected.font.bold());
    EXPECT_EQ(selected.palette.color(QPalette::HighlightedText), QColor(Qt::white));
    EXPECT_FALSE(form->EventlistTreeItemOption(list).font.bold());

    // The selected image on the node, the active one on its ancestors only
    // while the selection is inside them.
    const auto green = [&](QTreeWidgetItem* n) { return ColourAt(form->EventlistTree, n, Qt::green); };
    EXPECT_GE(ColourAt(form->EventlistTree, plain, Qt::yellow), 0);
    EXPECT_EQ(Red(plain), -1);
    EXPECT_GE(green(list), 0);
    ASSERT_TRUE(form->SelectEventNode(list));
    EXPECT_EQ(green(list), -1);
    EXPECT_GE(Red(plain), 0);
    EXPECT_EQ(ColourAt(form->EventlistTree, plain, Qt::yellow), -1);
    ASSERT_TRUE(form->SelectEventNode(other));
    EXPECT_GE(green(list), 0);
    EXPECT_GE(Blue(other), 0);
}

TEST_F(DrawTest, StateImagesStandLeftOfTheIconAndGoWithTheirMarks)
{
    Open();
    const int plainAt = Red(plain);
    const int otherAt = Blue(other);
    const int unknownAt = Blue(unknown);
    ASSERT_GE(plainAt, 0);
    ASSERT_GE(otherAt, 0);
    const int shift = form->EventlistTreeItemOption(plain).decorationSize.width();

    // The copy source is marked ahead of its icon, and no more after Stop copy.
    ASSERT_TRUE(form->EventlistTreeNodeContextMenu(plain));
    form->TMCopyNodeItemClick();
    ASSERT_EQ(form->CopySource(), plain);
    EXPECT_GT(Red(plain), plainAt + shift - 1);
    EXPECT_EQ(Blue(other), otherAt);
    form->TMStopCopyItemClick();
    EXPECT_EQ(Red(plain), plainAt);

    // A drag's marks: before other marks it and the node above it.
    ASSERT_TRUE(form->SelectEventNode(plain));
    const QRect row = form->EventlistTree->visualItemRect(other);
    ASSERT_EQ(form->EventlistTreeDragOver(form->EventlistTree, QPoint(row.left() + 5, row.top())), POS_BEFORE);
    EXPECT_GT(Blue(other), otherAt + shift - 1);
    EXPECT_GT(Blue(unknown), unknownAt + shift - 1);
    form->EventlistTreeEndDrag();
    EXPECT_EQ(Blue(other), otherAt);
    EXPECT_EQ(Blue(unknown), unknownAt);
    EXPECT_EQ(ColourAt(form->EventlistTree, plain, Qt::yellow), plainAt) << "selected, unmarked";
}

TEST_F(DrawTest, TheFilesTreeShowsItsSelectionAndTheNodeChosenForMoving)
{
    Open();
    QTreeWidgetItem* route = form->RoutesRoot()->child(1);
    ASSERT_TRUE(route);
    // The selected node is bold at 11 points, the others as the tree is.
    const QFont selected = TScriptsEditorForm::TreeItemOption(form->FilesTree, form->RoutesRoot()->child(0)).font;
    EXPECT_TRUE(selected.bold());
    EXPECT_EQ(selected.pointSize(), 11);
    EXPECT_FALSE(TScriptsEditorForm::TreeItemOption(form->FilesTree, route).font.bold());

    const QImage before = form->FilesTree->viewport()->grab(form->FilesTree->visualItemRect(route)).toImage();
    form->FTMMoveItemClick(route);
    EXPECT_NE(form->FilesTree->viewport()->grab(form->FilesTree->visualItemRect(route)).toImage(), before);
    form->FTMNoMoveItemClick();
    EXPECT_EQ(form->FilesTree->viewport()->grab(form->FilesTree->visualItemRect(route)).toImage(), before);
}
