/*
 * Drives the packet log view through its widget and its model. Packets go into a CPacketLog whose
 * ring holds 100 lines, and new lines reach the rows when a test calls ShowLog, so the order of
 * add and ShowLog decides what a check sees. Once lines have been lost, row 0 is a marker and the
 * kept lines follow from row 1. Rows are recognised by the packet number in their text, four hex
 * digits.
 */
#include "ComMonitorTestSupport.h"

#include "monitoring/ui/ComMonitorView.h"
#include "library/Textsu.h"
#include "platform/Clock.h"

#include <QClipboard>
#include <QImage>
#include <QScrollBar>
#include <QTemporaryDir>
#include <QTest>
#include <gtest/gtest.h>

using namespace kestrin;

namespace {

// Gives each test a log with one variant and a view already shown. The variant's length filter
// reaches up to 0xFFFF, so each packet from add makes one line.
class View : public ComMonitorFolderTest {
public:
    void SetUp() override
    {
        ASSERT_NO_FATAL_FAILURE(ComMonitorFolderTest::SetUp());
        log = std::make_unique<CPacketLog>();
        log->MaxLines = 100;
        log->ApplyTunes(nullptr);
        first = log->Append();
        first->UseLength = true;
        first->FilterLength.MaxValue = 0xFFFF;
        view = std::make_unique<CComMonitorView>();
        view->resize(400, 200);
        view->show();
    }
    void TearDown() override
    {
        // ShowLog gave the view a raw pointer to the log, so the view goes first.
        view.reset();
        log.reset();
        ComMonitorFolderTest::TearDown();
    }
    // The number runs on over calls, so after add(10) and add(250) the newest packet is 259, shown
    // as 0103. This lets a test name the packet behind a row.
    void add(int n)
    {
        for (int i = 0; i < n; ++i, ++sent)
            log->AddPacket(MakePacket(0x47, 0xC1, uint16_t(sent), 0, 0, 0).packet());
    }
    CPacketLogModel& model() { return *view->Model(); }

    std::unique_ptr<CPacketLog> log;
    CLogPacketVariant* first = nullptr;
    std::unique_ptr<CComMonitorView> view;
    int sent = 0;
};

TEST_F(View, IncrementalUpdatesAndTheMarker)
{
    add(10);
    view->ShowLog(log.get(), false);
    EXPECT_EQ(model().rowCount(), 10);
    EXPECT_FALSE(model().HasMarker());
    view->ShowLog(log.get(), false);
    EXPECT_EQ(model().rowCount(), 10);
    add(250); // more than MaxLines between two updates
    view->ShowLog(log.get(), false);
    EXPECT_TRUE(model().HasMarker());
    // 260 packets were sent and the ring keeps the last 100, packets 160 to 259; the marker makes
    // it 101 rows.
    ASSERT_EQ(model().rowCount(), 101);
    EXPECT_TRUE(model().RowText(1).contains(QStringLiteral(" 00A0 ")));   // packet 160
    EXPECT_TRUE(model().RowText(100).contains(QStringLiteral(" 0103 "))); // packet 259
    add(5);
    view->ShowLog(log.get(), false);
    EXPECT_EQ(model().rowCount(), 101);
    EXPECT_TRUE(model().RowText(100).contains(QStringLiteral(" 0108 ")));
    view->ShowLog(log.get(), true);
    EXPECT_EQ(model().rowCount(), 101);
}

TEST_F(View, PastTwoToTheThirtyOneLinesTheRowsStayInTheRing)
{
    add(100);
    // As after days of capture at line rate: the count of lines ever added
    // just below 2^31, a multiple of the ring's size like any real count.
    log->m_Ring->total = 2147483600;
    // Shown from the new count, so the 150 lines that follow cross 2^31 - 1 between two updates:
    // 2147483600 + 150 = 2147483750.
    view->ShowLog(log.get(), true);
    add(150);
    view->ShowLog(log.get(), false);
    EXPECT_GT(log->m_Ring->total, int64_t(INT32_MAX));
    EXPECT_TRUE(log->LostLines());
    ASSERT_TRUE(model().HasMarker());
    ASSERT_EQ(model().rowCount(), 101);
    EXPECT_EQ(model().RowText(0), Texts.Text(825));
    for (int row = 1; row < model().rowCount(); ++row)
        ASSERT_FALSE(model().RowText(row).isEmpty()) << row;
    EXPECT_TRUE(model().RowText(1).contains(QStringLiteral(" 0096 ")));   // packet 150
    EXPECT_TRUE(model().RowText(100).contains(QStringLiteral(" 00F9 "))); // packet 249
}

TEST_F(View, SelectionStaysOnItsPacketsOrMovesBehindTheMarker)
{
    add(100);
    view->ShowLog(log.get(), true);
    // With no marker yet, row and packet number agree. After ten more packets the ring holds 10 to
    // 109, and packet 50 sits in row 41: one for the marker plus the 40 lines before it.
    view->setCurrentIndex(model().index(50, 0)); // packet 50
    add(10);
    view->ShowLog(log.get(), false);
    ASSERT_TRUE(view->currentIndex().isValid());
    EXPECT_TRUE(model().RowText(view->currentIndex().row()).contains(QStringLiteral(" 0032 ")));
    add(100); // the selected packet is dropped
    view->ShowLog(log.get(), false);
    // Packets 110 to 209 are left. Row 0 is the marker, so the selection lands on row 1, the
    // oldest line still there.
    EXPECT_EQ(view->currentIndex().row(), 1);
}

TEST_F(View, AViewAtTheEndFollowsTheNewestRow)
{
    add(20);
    view->ShowLog(log.get(), true);
    view->scrollToBottom();
    add(50);
    view->ShowLog(log.get(), false);
    QCoreApplication::processEvents();
    EXPECT_EQ(view->verticalScrollBar()->value(), view->verticalScrollBar()->maximum());
    // Without this the check above would also pass on a view with nothing to scroll, where value
    // and maximum are both 0.
    EXPECT_GT(view->verticalScrollBar()->maximum(), 0);
}

// Between two updates the ring may overwrite every line in sight: the rows
// go on showing, and copying, the lines they showed.
TEST_F(View, RowsKeepTheirLinesUntilTheNextUpdate)
{
    add(100);
    view->ShowLog(log.get(), true);
    QStringList shown;
    for (int row = 0; row < model().rowCount(); ++row)
        shown << model().RowText(row);
    ASSERT_EQ(shown.size(), 100);
    // Overwrites the ring one and a half times without an update, so none of the lines shown is
    // still in it.
    add(150);
    for (int row = 0; row < model().rowCount(); ++row)
        ASSERT_EQ(model().RowText(row), shown[row]) << row;
    // Copying reads the rows too, so it must give the old lines, joined by CR LF with none after
    // the last.
    view->selectAll();
    view->CopySelection();
    EXPECT_EQ(QApplication::clipboard()->text(), shown.join(QStringLiteral("\r\n")));
    EXPECT_EQ(QImage(view->grab().toImage()).isNull(), false);

    view->ShowLog(log.get(), false);
    ASSERT_TRUE(model().HasMarker());
    EXPECT_TRUE(model().RowText(100).contains(QStringLiteral(" 00F9 "))); // packet 249
    EXPECT_EQ(log->Kept(0), nullptr) << "the lines kept go at the update";
}

TEST_F(View, DataIsAskedOnlyForDrawnRows)
{
    add(100);
    view->ShowLog(log.get(), true);
    // Paints still pending from show and ShowLog are done first, so the count below belongs to the
    // grab alone.
    QCoreApplication::processEvents();
    model().dataCalls = 0;
    view->grab();
    EXPECT_GT(model().dataCalls, 0);
    EXPECT_LT(model().dataCalls, 40); // 100 rows, a view some twenty rows high
}

TEST_F(View, TwoVariantsGiveTwoRowsInTheirStyles)
{
    CLogPacketVariant* second = log->Append();
    second->UseLength = true;
    second->FilterLength.MaxValue = 0xFFFF;
    second->m_pStyle->Bold = true;
    // The low byte is red: 0x0000FF gives QColor(255, 0, 0).
    second->m_pStyle->Color = 0x0000FF;
    add(1);
    view->ShowLog(log.get(), true);
    ASSERT_EQ(model().rowCount(), 2);
    EXPECT_FALSE(model().data(model().index(0, 0), Qt::FontRole).value<QFont>().bold());
    EXPECT_TRUE(model().data(model().index(1, 0), Qt::FontRole).value<QFont>().bold());
    EXPECT_EQ(model().data(model().index(1, 0), Qt::ForegroundRole).value<QColor>(), QColor(255, 0, 0));
    // A style change shows at the next repaint of every row.
    first->m_pStyle->Italic = true;
    // No ShowLog comes between the change and this check: the font has to follow the variant's
    // style as it is at the time of asking.
    EXPECT_TRUE(model().data(model().index(0, 0), Qt::FontRole).value<QFont>().italic());

    view->selectAll();
    view->CopySelection();
    const QString copied = QApplication::clipboard()->text();
    EXPECT_EQ(copied.count(QStringLiteral("47 C1 0000")), 2);
}

TEST_F(View, RowsAreDrawnInTheirVariantsColours)
{
    CLogPacketVariant* second = log->Append();
    second->UseLength = true;
    second->FilterLength.MaxValue = 0xFFFF;
    second->m_pStyle->Color = 0x0000FF; // red
    add(1);
    view->ShowLog(log.get(), true);
    ASSERT_EQ(model().rowCount(), 2);
    const QImage image = view->viewport()->grab().toImage();
    // Counts the clearly red pixels of a row. A row can be wider than the viewport, so its
    // rectangle is cut to the image before pixels are read; bottom() and right() are inclusive,
    // hence the <=.
    const auto reddish = [&](int row) {
        const QRect r = view->visualRect(model().index(row, 0)).intersected(image.rect());
        int n = 0;
        for (int y = r.top(); y <= r.bottom(); ++y)
            for (int x = r.left(); x <= r.right(); ++x) {
                const QColor c = image.pixelColor(x, y);
                n += c.red() > 150 && c.green() < 90 && c.blue() < 90;
            }
        return n;
    };
    EXPECT_EQ(reddish(0), 0);
    EXPECT_GT(reddish(1), 20); // the line's text, not a speck
}

TEST_F(View, RowsAreAsWideAsTheLongestLineShown)
{
    log->AddPacket(MakePacket(0x47, 0xC1, 1, 0, 0, 0, std::vector<uint8_t>(100, 0xAB)).packet());
    view->ShowLog(log.get(), true);
    QCoreApplication::processEvents();
    EXPECT_EQ(model().WidestLine(), 15 + 25 + 3 * 100);
    QScrollBar* bar = view->horizontalScrollBar();
    const int range = bar->maximum();
    EXPECT_GT(range, 0);
    add(30); // short lines after it: the range stays for the long one
    view->ShowLog(log.get(), false);
    QCoreApplication::processEvents();
    EXPECT_EQ(bar->maximum(), range);
    EXPECT_EQ(model().WidestLine(), 15 + 25 + 3 * 100);
}

// Counts the paints of the widgets it watches.
class PaintCounter : public QObject {
public:
    int paints = 0;
    bool eventFilter(QObject*, QEvent* e) override
    {
        paints += e->type() == QEvent::Paint;
        return false;
    }
};

// Lines into a full ring: the marker on top, as many rows as before. The
// rows keep the longest line's width, the view stays on the newest row, and
// the scroll bars, whose range did not change, are not drawn again.
TEST_F(View, AFullRingFollowsWithoutRedrawingItsScrollBars)
{
    add(150);
    // The newest line, number 151 in the log. It does not raise sent, so the packet numbers from
    // add run on without a gap.
    log->AddPacket(MakePacket(0x47, 0xC1, 1, 0, 0, 0, std::vector<uint8_t>(100, 0xAB)).packet());
    view->ShowLog(log.get(), true);
    view->scrollToBottom();
    QCoreApplication::processEvents();
    ASSERT_TRUE(model().HasMarker());
    const int rows = model().rowCount();
    QScrollBar* across = view->horizontalScrollBar();
    QScrollBar* down = view->verticalScrollBar();
    const int acrossRange = across->maximum();
    const int downRange = down->maximum();
    // Drawn whole: room for the longest line's 340 characters.
    EXPECT_GT(acrossRange + view->viewport()->width(), 340 * QFontMetrics(view->font()).horizontalAdvance('0') / 2);
    PaintCounter counter;
    across->installEventFilter(&counter);
    down->installEventFilter(&counter);
    // 120 lines in all, which pushes the long line out of the ring; the horizontal range checked
    // below must stay even so.
    for (int i = 0; i < 3; ++i) {
        model().dataCalls = 0;
        add(40);
        view->ShowLog(log.get(), false);
        QCoreApplication::processEvents();
        EXPECT_GT(model().dataCalls, 0); // the rows were drawn anew
    }
    EXPECT_EQ(model().rowCount(), rows);
    // sent is 270 here, so the last row must show 269, written 010D.
    EXPECT_TRUE(model().RowText(rows - 1).contains(QStringLiteral(" %1 ").arg(sent - 1, 4, 16, QLatin1Char('0')).toUpper()));
    EXPECT_EQ(down->value(), down->maximum());
    EXPECT_EQ(down->maximum(), downRange);
    EXPECT_EQ(across->maximum(), acrossRange);
    EXPECT_EQ(counter.paints, 0);
    // A resize still lays the bars out anew, and the view still follows.
    view->resize(300, 150);
    QCoreApplication::processEvents();
    EXPECT_GT(across->maximum(), acrossRange);
    EXPECT_EQ(down->value(), down->maximum());
    // A picked line stays on its packet.
    view->setCurrentIndex(model().index(rows - 10, 0));
    const QString picked = model().RowText(rows - 10);
    // The picked line moves up five rows, so its text is compared, not its row number.
    add(5);
    view->ShowLog(log.get(), false);
    EXPECT_EQ(model().RowText(view->currentIndex().row()), picked);
}

TEST_F(View, ClearThenNoMarkerUntilOverflow)
{
    add(150);
    view->ShowLog(log.get(), true);
    EXPECT_TRUE(model().HasMarker());
    // View and log are cleared separately. 100 new lines then just fill the ring, and the 101st is
    // the first to cost an old one.
    view->ClearView();
    log->Clear();
    add(100);
    view->ShowLog(log.get(), false);
    EXPECT_FALSE(model().HasMarker());
    EXPECT_EQ(model().rowCount(), 100);
    add(1);
    view->ShowLog(log.get(), false);
    EXPECT_TRUE(model().HasMarker());
    EXPECT_EQ(model().data(model().index(0, 0), Qt::FontRole).value<QFont>().italic(), true);
}

TEST(ComMonitorColors, SystemColoursComeFromThePalette)
{
    MonitorTestApplication();
    const QPalette palette = QApplication::palette();
    EXPECT_EQ(ComMonitorColor(clWindowText, palette), palette.color(QPalette::Text));
    EXPECT_EQ(ComMonitorColor(0x00FF00, palette), QColor(0, 255, 0));
    // This value tells the byte order, which 0x00FF00 cannot: red comes from the low byte 0x56,
    // blue from the high byte 0x12.
    EXPECT_EQ(ComMonitorColor(0x123456, palette), QColor(0x56, 0x34, 0x12));
}

} // namespace
