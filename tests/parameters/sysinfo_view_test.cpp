/*
 * Drives a TReestrSI view with device messages and checks what its item tree and parameter grid
 * then show. A test builds a raw record, sends it through data's dispatcher, selects an item by
 * identifier and reads cell texts, colours and state images. The navigator mode decides which
 * messages count, so the fixture sets it before the view exists. Display choices outlive a view in
 * a settings file, which lies in a temporary directory so that no run sees another's choices.
 */
#include "ParamsTestSupport.h"
#include "link/NeighbourServices.h"
#include "link/Vorelmessagec.h"
#include "parameters/ParamDescr.h"
#include "parameters/ui/ReestrF.h"
#include "platform/IniFile.h"
#include "platform/TextCodec.h"
#include "tests/link/DataTestSupport.h"

#include <QMenu>
#include <QPointer>
#include <QTemporaryDir>
#include <QTableWidget>
#include <QTreeWidget>

using namespace kestrin;

namespace {

// The view holds a reference to data and uses the display choices, so it is built after both and
// destroyed before either goes.
class SysInfoView : public DataFixture {
public:
    void SetUp() override
    {
        // Qt needs its application object before the first widget, and SetUp ends by building one.
        TestGuiApplication();
        DataFixture::SetUp();
        ASSERT_TRUE(choices.isValid());
        // Display choices go to a file of the test's own.
        ParamscInit(ProgramPath());
        SetNavigatorMode(NAVIGATOR_NORMAL);
        view = std::make_unique<TReestrSI>(*data);
    }
    void TearDown() override
    {
        // Undoes SetUp in reverse. The mode goes back to NAVIGATOR_NONE because it is set through
        // a free function and would otherwise carry over into the next test.
        view.reset();
        SetNavigatorMode(NAVIGATOR_NONE);
        ParamscDone();
        DataFixture::TearDown();
    }
    QString ProgramPath() const { return choices.filePath(QStringLiteral("kestrin")); }
    // Writes v with its low byte first: 0x0203 at offset 96 gives 03 02 00 00. The four bytes from
    // offset must already lie inside r.
    static void Put32(QByteArray& r, int offset, uint32_t v)
    {
        for (int i = 0; i < 4; ++i)
            r[offset + i] = char(v >> (8 * i));
    }
    // An item record: identifier, description text at 4, state text at 24,
    // error code at 60, then zeros up to length.
    static QByteArray Item(uint32_t id, const char* name, uint32_t error, int length = 64)
    {
        QByteArray r(length, '\0');
        for (int i = 0; i < 4; ++i)
            r[i] = char(id >> (8 * i));
        const QByteArray n = toCp1251(QString::fromUtf8(name));
        // The text may use up to 56 bytes, stopping before the error code at 60, so a long name
        // runs on into the state text at 24. The replaced and the inserted lengths are equal,
        // which keeps the record at its length.
        r.replace(4, std::min<qsizetype>(n.size(), std::min(56, length - 4)), n.left(std::min(56, length - 4)));
        // A record under 64 bytes cannot hold the whole code, so error is dropped. With length 61
        // one zero byte of the code is present and three are absent.
        if (length >= 64)
            for (int i = 0; i < 4; ++i)
                r[60 + i] = char(error >> (8 * i));
        return r;
    }
    // The tests read the view straight after this call, so they rely on the message being handled
    // before DispatchMessage returns.
    void Send(uint8_t type, const QByteArray& bytes, bool bench = false)
    {
        CVorelMessage m(type, bytes.constData(), size_t(bytes.size()));
        m.SetBenchFlag(bench);
        data->DispatchMessage(&m);
    }
    // Names come in the order shown, so comparing the list checks the sorting as well as the
    // contents.
    QStringList Items() const
    {
        QStringList out;
        for (int i = 0; i < view->Root->childCount(); ++i)
            out << view->Root->child(i)->text(0);
        return out;
    }
    // Making the node current is what fills ParamsGrid, so a test selects before it reads cells.
    // The item must have been sent first to have a node.
    void Select(uint32_t id) { view->SectionsTree->setCurrentItem(view->FindSectionNode(view->Root, id, 0)); }
    // A cell without an item reads as an empty string, which lets a test check the blank row of an
    // empty grid.
    QString Cell(int row, int column) const
    {
        QTableWidgetItem* c = view->ParamsGrid->item(row, column);
        return c ? c->text() : QString();
    }
    // Looks at the value column and needs that cell to exist, unlike Cell.
    bool Red(int row) const { return view->ParamsGrid->item(row, 2)->foreground().color() == QColor(255, 0, 0); }

    QTemporaryDir choices;
    std::unique_ptr<TReestrSI> view;
};

TEST_F(SysInfoView, ItemsAreNamedSortedAndMarkedByTheirErrorCode)
{
    EXPECT_EQ(view->Root->text(0), QStringLiteral("Navigator"));
    EXPECT_EQ(view->ParamsGrid->horizontalHeaderItem(2)->text(), QStringLiteral("Value"));
    // The name has 25 bytes and the description field 20 (offsets 4 to 23), so the tree shows
    // "ZetaDriver-descripti" and "on-25" falls into the state text.
    Send(16, Item(262144, "ZetaDriver-description-25", 0));
    Send(16, Item(13, "Alpha card", 7));
    EXPECT_EQ(Items(), (QStringList{"Alpha card", "ZetaDriver-descripti"}));
    // The driver enumerator learns the reported names.
    EXPECT_EQ(data->GetEnumeratorText(4, 13), QStringLiteral("Alpha card"));

    QTreeWidgetItem* card = view->FindSectionNode(view->Root, 13, 0);
    // State image 2 stands for a code other than zero, 1 for a code of zero, and 0 for a code not
    // received.
    EXPECT_EQ(TReestrForm::StateImage(card), 2);
    Select(13);
    EXPECT_EQ(Cell(0, 0), QStringLiteral("Строка описания драйвера"));
    EXPECT_EQ(Cell(0, 1), QStringLiteral("String(20)"));
    EXPECT_EQ(Cell(0, 2), QStringLiteral("Alpha card"));
    EXPECT_EQ(Cell(1, 1), QStringLiteral("DEC(4u)"));
    EXPECT_EQ(Cell(1, 2), QStringLiteral("7"));
    // Coloring 0 stays black, coloring 1 is red while the item is in error.
    EXPECT_FALSE(Red(0));
    EXPECT_TRUE(Red(1));
    EXPECT_TRUE(Red(2));

    // The same item again keeps its node and name; its values follow.
    Send(16, Item(13, "Renamed", 0));
    EXPECT_EQ(Items().size(), 2);
    // The node is named once, on first arrival. The grid's description row follows the newer
    // record, so the two differ from here on.
    EXPECT_EQ(card->text(0), QStringLiteral("Alpha card"));
    EXPECT_EQ(TReestrForm::StateImage(card), 1);
    EXPECT_EQ(Cell(1, 2), QStringLiteral("0"));
    EXPECT_EQ(Cell(0, 2), QStringLiteral("Renamed"));
    EXPECT_FALSE(Red(1));
}

TEST_F(SysInfoView, AnErrorCodeNeverReceivedMarksNothing)
{
    // 61 bytes end after the first byte of the error code. A partly received code counts as no
    // data, not as zero.
    Send(16, Item(7, "Short", 0, 61));
    QTreeWidgetItem* node = view->FindSectionNode(view->Root, 7, 0);
    ASSERT_NE(node, nullptr);
    EXPECT_EQ(TReestrForm::StateImage(node), 0);
    Select(7);
    EXPECT_EQ(Cell(1, 2), QStringLiteral("<Нет данных>"));
    Send(16, Item(7, "Short", 3));
    EXPECT_EQ(TReestrForm::StateImage(node), 2);
    // A shorter record later keeps the code it held.
    Send(16, Item(7, "Short", 0, 61));
    EXPECT_EQ(TReestrForm::StateImage(node), 2);
    // The short record did carry a zero as the code's first byte, yet the 3 stays: a field is
    // replaced whole or not at all.
    EXPECT_EQ(Cell(1, 2), QStringLiteral("3"));
}

TEST_F(SysInfoView, OnlyTheNavigatorsItemsInNormalModeCount)
{
    // The bench flag alone keeps this record out, as the mode is still normal.
    Send(16, Item(13, "Bench item", 0), true);
    SetNavigatorMode(NAVIGATOR_TEST);
    Send(16, Item(14, "Test mode", 0));
    SetNavigatorMode(NAVIGATOR_SDRAM_TEST);
    Send(16, Item(15, "SD-RAM test", 0));
    EXPECT_TRUE(Items().isEmpty());
    // NAVIGATOR_NONE takes items just as normal mode does; the two test modes are the ones that
    // drop them.
    SetNavigatorMode(NAVIGATOR_NONE);
    Send(16, Item(16, "Mode 0", 0));
    EXPECT_EQ(Items(), QStringList{"Mode 0"});
    // The navigator's start message removes every item.
    Select(16);
    Send(2, QByteArray(8, '\0'));
    EXPECT_TRUE(Items().isEmpty());
    // The cleared grid keeps one blank row rather than none.
    EXPECT_EQ(view->ParamsGrid->rowCount(), 1);
    EXPECT_EQ(Cell(0, 0), QString());
}

TEST_F(SysInfoView, BenchResultsBecomeRowsOfTheirItem)
{
    // A result for an item not yet in the tree shows nothing.
    Send(40, QByteArray("\x08\x09", 2));
    Send(16, Item(180, "ADC", 0));
    Select(180);
    // The early result 9 adds no rows to the three the item brings itself.
    EXPECT_EQ(view->ParamsGrid->rowCount(), 3);
    Send(40, QByteArray("\x08\x0B", 2));
    ASSERT_EQ(view->ParamsGrid->rowCount(), 5);
    EXPECT_EQ(Cell(3, 0), QStringLiteral("Тестирование стендом: Код результата"));
    // The 9 sent before the item existed was remembered, and the new code 11 (0x0B) joins it
    // instead of replacing it.
    EXPECT_EQ(Cell(3, 2), QStringLiteral("9, 11"));
    EXPECT_EQ(Cell(4, 0), QStringLiteral("Тестирование стендом: Описание ошибки"));
    EXPECT_EQ(Cell(4, 2), QStringLiteral("Errors: AInput2, AInput4"));
    EXPECT_EQ(TReestrForm::StateImage(view->FindSectionNode(view->Root, 180, 0)), 2);
    EXPECT_TRUE(Red(4));
    // One byte: the command still runs; nothing changes.
    Send(40, QByteArray("\x08", 1));
    EXPECT_EQ(Cell(3, 2), QStringLiteral("9, 11"));
    Send(40, QByteArray("\x08\x00", 2));
    // A zero result ends the list of codes: "9, 11" becomes "0", not "9, 11, 0".
    EXPECT_EQ(Cell(3, 2), QStringLiteral("0"));
    EXPECT_EQ(Cell(4, 2), QStringLiteral("Ok"));
    // An item arriving again keeps its result rows.
    Send(16, Item(180, "ADC", 0));
    EXPECT_EQ(view->ParamsGrid->rowCount(), 5);
}

TEST_F(SysInfoView, SdRamStatesWhileThatTestRuns)
{
    // The item's own fields, written and read value, lie beyond 64 bytes.
    Send(16, Item(131072, "SDRAM", 0));
    Select(131072);
    Send(240, QByteArray("\x02", 1));
    // In normal mode the state message adds nothing. The five rows are the three common ones and
    // the two value fields that a 64-byte record does not reach.
    EXPECT_EQ(view->ParamsGrid->rowCount(), 5);
    EXPECT_EQ(Cell(3, 2), QStringLiteral("<Нет данных>"));
    SetNavigatorMode(NAVIGATOR_SDRAM_TEST);
    // An empty state message has no state byte to show, so no rows appear even in the right mode.
    Send(240, QByteArray());
    EXPECT_EQ(view->ParamsGrid->rowCount(), 5);
    Send(240, QByteArray("\x02", 1));
    ASSERT_EQ(view->ParamsGrid->rowCount(), 7);
    // F0 is the message type 240 in hexadecimal, followed by the state byte.
    EXPECT_EQ(Cell(5, 2), QStringLiteral("F0:2"));
    EXPECT_EQ(Cell(6, 2), QStringLiteral("Short SD-RAM test started"));
    Send(240, QByteArray("\x07", 1));
    EXPECT_EQ(Cell(5, 2), QStringLiteral("F0:7"));
    // State 7 changes the code row but leaves the last text standing.
    EXPECT_EQ(Cell(6, 2), QStringLiteral("Short SD-RAM test started"));
    EXPECT_EQ(TReestrForm::StateImage(view->FindSectionNode(view->Root, 131072, 0)), 1);
}

TEST_F(SysInfoView, IntegerRowsChooseTheirDisplay)
{
    Send(16, Item(5, "Clock", 500));
    Select(5);
    EXPECT_EQ(Cell(1, 2), QStringLiteral("500"));
    // Only a loaded Integer value offers the choices.
    EXPECT_EQ(view->DisplayMenu(0), nullptr);
    QMenu* menu = view->DisplayMenu(1);
    ASSERT_NE(menu, nullptr);
    QAction* hex = nullptr;
    QAction* sign = nullptr;
    for (QAction* a : menu->actions()) {
        if (a->text() == QStringLiteral("Шестнадцатеричное"))
            hex = a;
        if (a->text() == QStringLiteral("Со знаком"))
            sign = a;
    }
    ASSERT_TRUE(hex && sign);
    // The menu's default action marks the display in use.
    EXPECT_EQ(menu->defaultAction()->text(), QStringLiteral("Десятичное"));
    hex->trigger();
    // 500 is 1 * 256 + 244, which is 0x1F4.
    EXPECT_EQ(Cell(1, 2), QStringLiteral("0x1F4"));
    EXPECT_EQ(Cell(1, 1), QStringLiteral("HEX(4u)"));
    // The caller owns the menu that DisplayMenu returns.
    delete menu;

    Send(16, Item(5, "Clock", uint32_t(-2)));
    // The choice belongs to the row, so a new value arrives already in hexadecimal; -2 in four
    // bytes is 0xFFFFFFFE.
    EXPECT_EQ(Cell(1, 2), QStringLiteral("0xFFFFFFFE"));
    // Sign and number base are separate choices, so it takes two commands to turn 0xFFFFFFFE into
    // -2.
    view->ApplyDisplayCommand(1, 101);
    view->ApplyDisplayCommand(1, 1);
    EXPECT_EQ(Cell(1, 2), QStringLiteral("-2"));
    EXPECT_EQ(Cell(1, 1), QStringLiteral("DEC(4s)"));
}

TEST_F(SysInfoView, ItemsShowEveryFieldOfTheirKind)
{
    QByteArray clocks = Item(262144, "System clocks", 0, 120);
    // 0x0203 is 2 * 256 + 3, the 515 expected in row 8.
    Put32(clocks, 96, 0x0203);
    Send(16, clocks);
    Select(262144);
    ASSERT_EQ(view->ParamsGrid->rowCount(), 12);
    EXPECT_EQ(Cell(3, 0), QStringLiteral("Источник частоты"));
    EXPECT_EQ(Cell(3, 1), QStringLiteral("String(8)"));
    EXPECT_EQ(Cell(8, 0), QStringLiteral("Версия Навигатора"));
    EXPECT_EQ(Cell(8, 2), QStringLiteral("515"));

    // Pin test: shorted pins red while the item is in error, excluded
    // pins listed by their clear bits.
    QByteArray pins = Item(65536, "Pins", 1, 144);
    // 0x28 has bits 3 and 5 set, hence PIN3 and PIN5.
    Put32(pins, 64, 0x28);
    // In the exclusion masks a clear bit excludes its pin, so "none excluded" needs all ones.
    // ~0x80 at offset 92 clears bit 7 alone and gives PIN7.
    Put32(pins, 76, 0xFFFFFFFF);
    Put32(pins, 92, ~0x80u);
    Send(16, pins);
    Select(65536);
    ASSERT_EQ(view->ParamsGrid->rowCount(), 23);
    EXPECT_EQ(Cell(3, 1), QStringLiteral("Bit mask(32)"));
    EXPECT_EQ(Cell(3, 2), QStringLiteral("PIN3, PIN5"));
    EXPECT_TRUE(Red(3));
    EXPECT_EQ(Cell(4, 2), QStringLiteral("Нет закороченных"));
    EXPECT_FALSE(Red(4));
    EXPECT_EQ(Cell(6, 2), QStringLiteral("Нет исключений"));
    EXPECT_EQ(Cell(10, 0), QStringLiteral("Порт 1: Исключенные из теста выводы"));
    EXPECT_EQ(Cell(10, 2), QStringLiteral("PIN7"));
    Put32(pins, 60, 0);
    Send(16, pins);
    // The mask still lists its pins; dropping the error code is enough to take the red away.
    EXPECT_FALSE(Red(3));

    // A long item keeps its whole remainder, not its length modulo 256.
    Send(16, Item(143, "Bench port", 0, 400));
    Select(143);
    ASSERT_EQ(view->ParamsGrid->rowCount(), 4);
    EXPECT_EQ(Cell(3, 0), QStringLiteral("Unclaimed remainder"));
    // 400 bytes less the 64 of the common fields leave 336, shown as two hexadecimal digits each,
    // 672 characters. Taken modulo 256 the length would be 144.
    EXPECT_EQ(Cell(3, 1), QStringLiteral("Data(336)"));
    EXPECT_EQ(Cell(3, 2).size(), 672);
}

TEST_F(SysInfoView, AnIntegerDisplayChoiceIsKeptForTheNextRun)
{
    Send(16, Item(5, "Clock", 500));
    Select(5);
    view->ApplyDisplayCommand(1, 2);
    EXPECT_EQ(Cell(1, 2), QStringLiteral("0x1F4"));
    IniFile file(ProgramPath() + QStringLiteral(".prms"));
    // Both defaults are the opposite of the expected value, so a missing key fails the test.
    EXPECT_TRUE(file.ReadBool(QStringLiteral("SysInfo"), QStringLiteral("2_0_4294967295_HEX"), false));
    EXPECT_FALSE(file.ReadBool(QStringLiteral("SysInfo"), QStringLiteral("2_0_4294967295_SIGNED"), true));
    // A choice on a row that is no integer is refused and writes nothing.
    view->ApplyDisplayCommand(0, 2);
    EXPECT_EQ(file.ReadSection(QStringLiteral("SysInfo")).size(), 2);

    // Plays a restart: the view goes before the choices are closed, and both are made anew from
    // the same file.
    view.reset();
    ParamscDone();
    ParamscInit(ProgramPath());
    view = std::make_unique<TReestrSI>(*data);
    // Another identifier than the 5 the choice was made on: the choice is kept for the field, not
    // for the item.
    Send(16, Item(13, "Card", 500));
    Select(13);
    EXPECT_EQ(Cell(1, 2), QStringLiteral("0x1F4"));
    EXPECT_EQ(Cell(1, 1), QStringLiteral("HEX(4u)"));
}

TEST_F(SysInfoView, DocksIntoTheHostPanel)
{
    auto host = std::make_unique<QWidget>();
    view->DockInto(host.get());
    EXPECT_EQ(view->ReestrPanel->parentWidget(), host.get());
    EXPECT_TRUE(view->ButtonsPanel->isHidden());
    Send(16, Item(13, "Card", 0));
    // Either may go first.
    QPointer<QWidget> panel = view->ReestrPanel;
    // First order: the view goes while the host lives and must take its docked panel out of the
    // host with it.
    view.reset();
    EXPECT_TRUE(panel.isNull());
    view = std::make_unique<TReestrSI>(*data);
    view->DockInto(host.get());
    // Second order: the host deletes the panel as its child. The view must then still take a
    // message and be destroyed without touching that panel.
    host.reset();
    Send(16, Item(14, "Other", 0));
    view.reset();
}

} // namespace
