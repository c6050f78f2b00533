// The attribute panel as the user sees it: the grid's columns wide enough
// for their texts, the panel's width kept across selections, radio captions
// whole, and control characters shown escaped without being written back.

#include "EditorTestSupport.h"

#include "platform/IniFile.h"
#include "scripts/ScriptBaseItem.h"

#include <QHeaderView>
#include <QRadioButton>
#include <QSet>
#include <QSplitter>
#include <QStyle>
#include <QTableWidget>
#include <QTest>

using namespace kestrin;
using namespace kestrin::test;

namespace {

// The least width a cell needs to show its text without eliding it: the
// text's advance with its margins, and the view's own measure of the cell.
int NeededWidth(const QTableWidget* grid, int row)
{
    const int margin = grid->style()->pixelMetric(QStyle::PM_FocusFrameHMargin, nullptr, grid) + 1;
    const int line = grid->showGrid() ? 1 : 0;
    const int advance = grid->fontMetrics().horizontalAdvance(grid->item(row, 0)->text()) + 2 * margin;
    return std::max(advance, grid->sizeHintForIndex(grid->model()->index(row, 0)).width()) + line;
}

const QByteArray SettingsRoute = "<eventlist name=main>\r\n"
                                 "\t<event kind=plain>\r\n"
                                 "\t\t<text>Hello world</text>\r\n"
                                 "\t</event>\r\n"
                                 "\t<stop at=5 />\r\n"
                                 "</eventlist>\r\n"
                                 "<settings volume=4 flags=12 code=0A0B pick=1></settings>\r\n"
                                 "<nextlist>main:one</nextlist>\r\n";

} // namespace

class AttributePanelLayoutTest : public EditorTest {
public:
    // The page on screen at a size a user would have.
    void ShowPage()
    {
        form->resize(1200, 700);
        form->show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(form.get()));
    }
    // Selects the node; false when there is none to select.
    bool Select(QTreeWidgetItem* node)
    {
        if (!node || !form->SelectEventNode(node))
            return false;
        QApplication::processEvents();
        return true;
    }
    QTreeWidgetItem* NodeNamed(const QByteArray& name) const
    {
        for (QTreeWidgetItemIterator it(form->EventlistTree); *it; ++it)
            if (CScriptBaseItem* d = TScriptsEditorForm::DocumentNode(*it); d && d->GetName() == name)
                return *it;
        return nullptr;
    }
    void ExpectNameColumnFits(const char* where)
    {
        SCOPED_TRACE(where);
        QTableWidget* grid = form->Panels().Grid();
        ASSERT_TRUE(grid);
        int widest = grid->horizontalHeader()->sectionSizeHint(0);
        QString widestName;
        for (int row = 0; row < grid->rowCount(); ++row)
            if (grid->item(row, 0) && NeededWidth(grid, row) > widest) {
                widest = NeededWidth(grid, row);
                widestName = grid->item(row, 0)->text();
            }
        EXPECT_GE(grid->columnWidth(0), widest) << widestName.toStdString();
        const QString header = grid->horizontalHeaderItem(0)->text();
        EXPECT_GE(grid->columnWidth(0), grid->horizontalHeader()->fontMetrics().horizontalAdvance(header));
    }
};

TEST_F(AttributePanelLayoutTest, NameColumnOpensAsWideAsItsNamesAndHeader)
{
    // A width stored while the grid had no size yet must not cut names later.
    if (IniFile* ini = TData::Instance()->Settings())
        ini->WriteInteger("SCRIPTS", "AttrGridCol0Width", 40);
    host.editTemplate = true;
    Make();
    ShowPage();
    form->AutoinformerPageShow();
    for (const QByteArray name : {"City", "settings", "event", "settings", "t_pick", "volume"}) {
        ASSERT_TRUE(Select(NodeNamed(name)));
        ExpectNameColumnFits(name.constData());
    }
}

TEST_F(AttributePanelLayoutTest, NameColumnOfAFreeNodeFitsItsLongestPath)
{
    MakeProject("<eventlist name=main>\r\n"
                "\t<note arathermuchlongerattributenamethanmost=1 b=2>\r\n"
                "\t\t<childwithalongname deepvaluename=3></childwithalongname>\r\n"
                "\t</note>\r\n"
                "</eventlist>\r\n");
    OpenProject();
    ShowPage();
    form->EventlistTree->expandAll();
    ASSERT_TRUE(Select(NodeNamed("note")));
    ExpectNameColumnFits("free node");
    // The width the user drags is what comes back on the next node.
    QTableWidget* grid = form->Panels().Grid();
    QWidget* header = grid->horizontalHeader()->viewport();
    const int edge = grid->columnWidth(0) - 1;
    const int y = header->height() / 2;
    QTest::mousePress(header, Qt::LeftButton, {}, QPoint(edge, y));
    QTest::mouseMove(header, QPoint(edge + 30, y));
    QTest::mouseMove(header, QPoint(edge + 60, y));
    QTest::mouseRelease(header, Qt::LeftButton, {}, QPoint(edge + 60, y));
    const int chosen = grid->columnWidth(0);
    ASSERT_GT(chosen, edge + 30);
    ASSERT_TRUE(Select(NodeNamed("eventlist")));
    EXPECT_EQ(form->Panels().Grid()->columnWidth(0), chosen);
}

TEST_F(AttributePanelLayoutTest, NameColumnFitsTheWidestOfManyNamesOfUnevenLetters)
{
    // Many letters narrow or wide, pairs a font may draw closer or join:
    // the widest name is neither the longest nor the one of most letters.
    const QByteArray pieces[] = {"i", "l", "m", "w", "fi", "ffl", "av", "to", "rn"};
    QByteArray route = "<eventlist name=main>\r\n\t<note";
    QSet<QByteArray> names;
    for (int i = 0; i < 600; ++i) {
        QByteArray name = "a";
        for (int k = i; k; k /= 9)
            name += pieces[k % 9];
        name += QByteArray(i % 7, 'i');
        if (!names.contains(name))
            route += " " + name + "=1";
        names.insert(name);
    }
    route += "></note>\r\n</eventlist>\r\n";
    MakeProject(route);
    OpenProject();
    ShowPage();
    form->EventlistTree->expandAll();
    ASSERT_TRUE(Select(NodeNamed("note")));
    ExpectNameColumnFits("many names");
}

TEST_F(AttributePanelLayoutTest, PanelKeepsItsWidthAcrossSelections)
{
    MakeProject(SettingsRoute);
    OpenProject();
    ShowPage();
    form->EventlistTree->expandAll();
    ASSERT_TRUE(Select(NodeNamed("event")));
    ASSERT_TRUE(form->Panel->isVisible());
    const int width = form->Panel->width();
    EXPECT_GT(width, 100);
    for (const QByteArray name : {"settings", "eventlist", "event", "settings", "event"}) {
        SCOPED_TRACE(name.constData());
        ASSERT_TRUE(Select(NodeNamed(name)));
        if (form->Panel->isVisible()) {
            EXPECT_EQ(form->Panel->width(), width);
        }
    }
}

TEST_F(AttributePanelLayoutTest, RadioButtonsShowTheirCaptionsWhole)
{
    MakeProject(SettingsRoute);
    OpenProject();
    ShowPage();
    ASSERT_TRUE(Select(NodeNamed("settings")));
    QWidget* editors = form->Panels().EditorsPanel();
    ASSERT_TRUE(editors);
    const QList<QRadioButton*> radios = editors->findChildren<QRadioButton*>();
    ASSERT_FALSE(radios.isEmpty());
    for (QRadioButton* b : radios) {
        SCOPED_TRACE(b->text().toStdString());
        EXPECT_GE(b->width(), b->sizeHint().width());
        EXPECT_GE(b->height(), b->sizeHint().height());
        // Not cut off by the box it stands in.
        EXPECT_TRUE(b->parentWidget()->rect().contains(b->geometry()));
    }
}

// The red line over a route no template takes whole names what it could not
// place: at the main window's opening width it shows its whole text, and
// neither it nor the attribute panel beside the red node takes the room of
// the files tree, whose route names would be cut.
TEST_F(AttributePanelLayoutTest, TemplateWarningNeitherCutsItsTextNorSqueezesTheFilesTree)
{
    MakeProject("<eventlist name=main>\r\n\t<event kind=plain></event>\r\n\t<event kind=alarm2></event>\r\n</eventlist>\r\n");
    ReadProjectOnly();
    form->resize(850, 600);
    form->show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(form.get()));
    ASSERT_TRUE(form->SelectFilesNode(form->FindRouteNode("b.evt")));
    QApplication::processEvents();
    ASSERT_TRUE(form->TemplateSelectPanel->isHidden());
    const int filesWidth = form->FilesTree->width();
    ASSERT_GT(filesWidth, 100);

    ASSERT_TRUE(form->SelectFilesNode(form->FindRouteNode("a.evt")));
    QApplication::processEvents();
    ASSERT_TRUE(form->TemplateSelectPanel->isVisible());
    const QLabel* label = form->TemplateSelectLabel;
    const QString text = label->text();
    ASSERT_FALSE(text.trimmed().isEmpty());
    const QRect needed = label->fontMetrics().boundingRect(QRect(0, 0, label->width(), 100000),
                                                           label->wordWrap() ? int(Qt::TextWordWrap) : 0, text);
    EXPECT_LE(needed.width(), label->width()) << text.toStdString();
    EXPECT_LE(needed.height(), label->height()) << text.toStdString();
    EXPECT_TRUE(form->TemplateSelectPanel->rect().contains(label->geometry()));
    EXPECT_EQ(form->FilesTree->width(), filesWidth);

    form->EventlistTree->expandAll();
    ASSERT_TRUE(Select(NodeNamed("event")));
    ASSERT_TRUE(form->Panel->isVisible());
    EXPECT_EQ(form->FilesTree->width(), filesWidth);
}

class ControlCharactersTest : public AttributePanelLayoutTest {
public:
    void Open(const QByteArray& route = "<eventlist name=main>\r\n"
                                        "\t<event kind=plain wave=a\x01z path=c:\\t>\r\n"
                                        "\t\t<text>one\r\ntwo\tthree\\x</text>\r\n"
                                        "\t</event>\r\n"
                                        "</eventlist>\r\n")
    {
        MakeProject(route);
        OpenProject();
        form->EventlistTree->expandAll();
        node = NodeNamed("event");
        ASSERT_TRUE(Select(node));
        grid = form->Panels().Grid();
        ASSERT_TRUE(grid);
    }
    QTableWidgetItem* Value(const QString& name) const
    {
        for (int row = 0; row < grid->rowCount(); ++row)
            if (grid->item(row, 0) && grid->item(row, 0)->text() == name)
                return grid->item(row, 1);
        return nullptr;
    }
    QByteArray Stored(const QByteArray& path) const
    {
        QByteArray value;
        return TScriptsEditorForm::DocumentNode(node)->GetAttribute(path, value) ? value : QByteArray("<none>");
    }
    // Opens the cell's editor and leaves it by moving to another row.
    void OpenAndLeave(QTableWidgetItem* item)
    {
        grid->setCurrentItem(item);
        grid->editItem(item);
        QApplication::processEvents();
        grid->setCurrentCell(item->row() == 0 ? 1 : 0, 0);
        QApplication::processEvents();
    }
    QTreeWidgetItem* node = nullptr;
    QTableWidget* grid = nullptr;
};

TEST_F(ControlCharactersTest, ShownEscapedAndLeftAsTheyAreUntilEdited)
{
    Open();
    struct Case {
        const char* path;
        QString shown;
        QByteArray stored;
    } cases[] = {
        {"wave", "a\\x01z", "a\x01z"},
        // A text with control characters doubles its backslashes so that
        // they read back as they were.
        {"text/", "one\\r\\ntwo\\tthree\\\\x", "one\r\ntwo\tthree\\x"},
        // Nothing to escape: shown as stored, backslashes and all.
        {"path", "c:\\t", "c:\\t"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.path);
        QTableWidgetItem* item = Value(c.path);
        ASSERT_TRUE(item);
        EXPECT_EQ(item->text(), c.shown);
        OpenAndLeave(item);
        EXPECT_EQ(item->text(), c.shown);
    }
    EXPECT_FALSE(form->AttributesChanged());
    ASSERT_TRUE(form->SaveNodeAttributes());
    for (const Case& c : cases)
        EXPECT_EQ(Stored(c.path), c.stored) << c.path;
}

TEST_F(ControlCharactersTest, AnEditedCellStoresWhatItsTextSays)
{
    Open();
    // Another cell's edit writes the rows anew; the untouched ones keep
    // their real characters.
    Value("path")->setText("d:\\n");
    EXPECT_TRUE(form->AttributesChanged());
    ASSERT_TRUE(form->SaveNodeAttributes());
    EXPECT_EQ(Stored("path"), "d:\\n");
    EXPECT_EQ(Stored("wave"), "a\x01z");
    EXPECT_EQ(Stored("text/"), "one\r\ntwo\tthree\\x");
    EXPECT_FALSE(form->AttributesChanged());
    // An escaped cell edited: its escapes are the characters they name.
    Value("wave")->setText("b\\x02y");
    Value("text/")->setText("one\\ttwo\\\\x\\q");
    EXPECT_TRUE(form->AttributesChanged());
    ASSERT_TRUE(form->SaveNodeAttributes());
    EXPECT_EQ(Stored("wave"), "b\x02y");
    EXPECT_EQ(Stored("text/"), "one\ttwo\\x\\q");
    // The check sees the real characters: a tab is a blank in a value.
    Value("wave")->setText("b\\tz");
    EXPECT_FALSE(form->CheckNodeAttributes(true));
}

// A value the check lets through reads back as it was typed: the reader
// drops a value's leading control bytes, so a value typed with one is
// refused like a blank, or kept.
TEST_F(ControlCharactersTest, AnAcceptedValueReadsBackAsTyped)
{
    const struct {
        const char* typed;
        QByteArray stored;
    } cases[] = {
        {"\\x02y", "\x02y"},
        {"\\x1f", "\x1f"},
        {"y\\x02", "y\x02"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.typed);
        form.reset();
        ScriptDocument().Clear(false);
        QDir(project).removeRecursively();
        Open();
        Value("wave")->setText(QString::fromLatin1(c.typed));
        ASSERT_TRUE(form->AttributesChanged());
        if (!form->CheckNodeAttributes(true))
            continue;
        ASSERT_TRUE(form->SaveNodeAttributes());
        ASSERT_EQ(Stored("wave"), c.stored);
        ASSERT_TRUE(form->SaveRoute());
        ASSERT_TRUE(form->OpenRouteFile(Route("a.evt")));
        form->EventlistTree->expandAll();
        node = NodeNamed("event");
        ASSERT_TRUE(node);
        EXPECT_EQ(Stored("wave"), c.stored);
    }
}

TEST_F(ControlCharactersTest, AnUntouchedLongValueKeepsItsWholeText)
{
    // Longer than a line editor takes by default, plain and escaped.
    const QByteArray plain(40000, 'x');
    QByteArray escaped(40000, 'y');
    escaped[100] = '\x01';
    Open("<eventlist name=main>\r\n"
         "\t<event kind=plain path=x note=" + plain + " wave=" + escaped + ">\r\n"
         "\t</event>\r\n"
         "</eventlist>\r\n");
    for (const char* name : {"note", "wave"}) {
        SCOPED_TRACE(name);
        QTableWidgetItem* item = Value(QString::fromLatin1(name));
        ASSERT_TRUE(item);
        OpenAndLeave(item);
        EXPECT_FALSE(form->AttributesChanged());
    }
    // An edit of another row writes these rows as they were.
    Value("path")->setText("y");
    ASSERT_TRUE(form->SaveNodeAttributes());
    EXPECT_TRUE(Stored("note") == plain) << Stored("note").size();
    EXPECT_TRUE(Stored("wave") == escaped) << Stored("wave").size();
}
