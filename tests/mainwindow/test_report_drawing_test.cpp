// Drawing of the Testing page's grids and of the total line's animation.
#include "mainwindow/ui/TestGridDelegates.h"
#include "tests/Patience.h"
#include "tests/mainwindow/TestReportSupport.h"

#include <QLabel>

#include <cstdlib>

using namespace kestrin;
using kestrin::test::TestReportFixture;

namespace {

class TestGridDrawingTest : public TestReportFixture {
public:
    // The grid as painted, and the colour at a point of a cell.
    QColor Pixel(QTableWidget* grid, int row, int column, QPoint offset)
    {
        grid->resize(900, 600);
        grid->setColumnWidth(0, 44);
        for (int r = 0; r < grid->rowCount(); ++r)
            grid->setRowHeight(r, 36);
        const QImage image = grid->viewport()->grab().toImage();
        const QRect cell = grid->visualRect(grid->model()->index(row, column));
        return image.pixelColor(cell.topLeft() + offset);
    }
    // Whether the cell's text is drawn in that colour: some pixel of its hue,
    // the text's edges being blended with the background.
    static bool SameHue(const QColor& pixel, const QColor& colour)
    {
        const int r = pixel.red(), g = pixel.green(), b = pixel.blue();
        if (colour == QColor(0, 128, 0))
            return g > r + 40 && g > b + 40;
        if (colour == QColor(255, 0, 0))
            return r > g + 80 && r > b + 80;
        if (colour == QColor(150, 150, 0))
            return r > b + 60 && g > b + 60 && std::abs(r - g) < 30;
        if (colour == QColor(0, 0, 255))
            return b > 150 && r < 80 && g < 80;
        return pixel == colour;
    }
    bool CellHasColour(QTableWidget* grid, int row, int column, const QColor& colour)
    {
        grid->resize(900, 600);
        for (int c = 1; c < grid->columnCount(); ++c)
            grid->setColumnWidth(c, 200);
        const QImage image = grid->viewport()->grab().toImage();
        const QRect cell = grid->visualRect(grid->model()->index(row, column));
        for (int y = cell.top(); y <= cell.bottom(); ++y)
            for (int x = cell.left(); x <= cell.right(); ++x)
                if (SameHue(image.pixelColor(x, y), colour))
                    return true;
        return false;
    }
};

TEST_F(TestGridDrawingTest, StateImagesAndTextColoursFollowTheRows)
{
    BenchArrives();
    SelfTestRow(1, QStringLiteral("GPS"), QStringLiteral("Ok"));
    SetCell(form->SelfTestResults, 1, 0, QString());
    form->SelfTestResults->item(1, 0)->setData(Qt::UserRole, 1);
    SelfTestRow(2, QStringLiteral("GSM"), QStringLiteral("failed"));
    SetCell(form->SelfTestResults, 2, 0, QString());
    form->SelfTestResults->item(2, 0)->setData(Qt::UserRole, 2);
    // A point of the image's disc, clear of its mark: 5 and 2 pixels in.
    const QPoint inDisc(16, 6);
    const QPoint centre = QPoint(5, 2) + inDisc;
    EXPECT_EQ(Pixel(form->SelfTestResults, 1, 0, centre), TestResultsImages()[1].toImage().pixelColor(inDisc));
    EXPECT_EQ(Pixel(form->SelfTestResults, 2, 0, centre), TestResultsImages()[2].toImage().pixelColor(inDisc));
    EXPECT_TRUE(CellHasColour(form->SelfTestResults, 1, 2, QColor(0, 128, 0)));
    EXPECT_TRUE(CellHasColour(form->SelfTestResults, 2, 2, QColor(255, 0, 0)));
    EXPECT_FALSE(CellHasColour(form->SelfTestResults, 2, 1, QColor(255, 0, 0))) << "the name keeps the window text";

    // Bench rows: answered and failed red, answered green, failed only olive.
    const int com3 = form->BenchResultRow(1);
    const int adc = form->BenchResultRow(8);
    const int din = form->BenchResultRow(32);
    form->m_dwAnsweredRows = 1u << com3 | 1u << adc;
    form->m_dwFailedRows = 1u << adc | 1u << din;
    Answer(1, 0);
    Answer(8, 8);
    Answer(32, 13);
    EXPECT_TRUE(CellHasColour(form->TestByBenchResults, com3, 3, QColor(0, 128, 0)));
    EXPECT_TRUE(CellHasColour(form->TestByBenchResults, adc, 3, QColor(255, 0, 0)));
    EXPECT_TRUE(CellHasColour(form->TestByBenchResults, din, 2, QColor(150, 150, 0)));
    EXPECT_EQ(Pixel(form->TestByBenchResults, din, 0, centre), TestResultsImages()[3].toImage().pixelColor(inDisc));
    // A row without a caption shows no image.
    SetCell(form->TestByBenchResults, din, 1, QString());
    EXPECT_NE(Pixel(form->TestByBenchResults, din, 0, centre), TestResultsImages()[3].toImage().pixelColor(inDisc));
}

TEST_F(TestGridDrawingTest, TheCommandInFlightIsDrawnBlue)
{
    const QColor blue(0, 0, 255);
    const auto inFlight = [&](int command) {
        form->m_queue[0] = uint8_t(command);
        form->m_nQueueCount = 1;
        form->m_nCurrentIndex = 0;
        ASSERT_EQ(form->BenchCommandInFlight(), command);
    };
    // The bench grid: the texts of the command's row, its caption apart.
    BenchArrives();
    const int com3 = form->BenchResultRow(1);
    const int adc = form->BenchResultRow(8);
    for (int row : {com3, adc})
        for (int column : {2, 3})
            SetCell(form->TestByBenchResults, row, column, QStringLiteral("testing"));
    inFlight(8);
    EXPECT_TRUE(CellHasColour(form->TestByBenchResults, adc, 2, blue));
    EXPECT_TRUE(CellHasColour(form->TestByBenchResults, adc, 3, blue));
    EXPECT_FALSE(CellHasColour(form->TestByBenchResults, adc, 1, blue));
    EXPECT_FALSE(CellHasColour(form->TestByBenchResults, com3, 2, blue));
    form->m_nCurrentIndex = -1;
    EXPECT_FALSE(CellHasColour(form->TestByBenchResults, adc, 2, blue)) << "nothing in flight";

    // Without a bench the SD RAM line stands in the self-test grid: blue while its test runs.
    form->SetupBenchRows(false);
    ASSERT_EQ(form->m_nFirstSelfTestRow, 2);
    SetCell(form->SelfTestResults, 1, 2, QStringLiteral("testing"));
    inFlight(81);
    EXPECT_TRUE(CellHasColour(form->SelfTestResults, 1, 2, blue));
    EXPECT_FALSE(CellHasColour(form->SelfTestResults, 1, 1, blue));
    inFlight(1);
    EXPECT_FALSE(CellHasColour(form->SelfTestResults, 1, 2, blue)) << "another command";
    form->m_nCurrentIndex = -1;
}

TEST_F(TestGridDrawingTest, BothAnimationsRunAndTheTotalStopsThem)
{
    struct Row {
        bool starting;
        const QVector<QPixmap>* frames;
    };
    // The port search's link-lost events would end the tests, and the animation with them.
    data->ClosePortForTest();
    ASSERT_TRUE(data->OpenPortForTest(QStringLiteral("loop"), 115200));
    const Row rows[] = {{true, &StartMoveImages()}, {false, &FindMoveImages()}};
    for (const Row& row : rows) {
        SCOPED_TRACE(row.starting);
        form->ShowTestInProgress(TMainForm::PROGRESS_SELF_TEST, row.starting);
        ASSERT_TRUE(form->m_testStateAnimation->Running());
        EXPECT_EQ(form->TestStateMoving->property("frameDelay").toInt(), row.starting ? 200 : 100);
        EXPECT_EQ(form->TestStateMoving->property("repeatDelay").toInt(), row.starting ? 500 : 100);
        // The frames go round: the last one comes, then the first again.
        const int last = int(row.frames->size()) - 1;
        ASSERT_TRUE(QTest::qWaitFor([&] { return form->m_testStateAnimation->Frame() == last; }, kestrin::test::Patience));
        ASSERT_TRUE(QTest::qWaitFor([&] { return form->m_testStateAnimation->Frame() == 0; }, kestrin::test::Patience));
        EXPECT_EQ(form->TestStateMoving->pixmap().toImage(), row.frames->at(0).toImage());
    }
    form->ShowTotalResult();
    EXPECT_FALSE(form->m_testStateAnimation->Running());
    const int still = form->TestStateMoving->property("imageIndex").toInt();
    EXPECT_EQ(form->TestStateMoving->pixmap().toImage(), TestResultsImages()[still].toImage());
}

} // namespace
