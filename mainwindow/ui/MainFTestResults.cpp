// The Testing page's results: the bench rows, their answers and the total line.
#include "mainwindow/ui/MainF.h"

#include "library/DateTime.h"
#include "library/Textsu.h"
#include "link/DataM.h"
#include "mainwindow/ui/DebugLogF.h"
#include "mainwindow/ui/ProgramWindows.h"
#include "mainwindow/ui/TestGridDelegates.h"
#include "platform/IniFile.h"

#include <QGroupBox>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QSplitter>
#include <QTabWidget>
#include <QTableWidget>
#include <QToolButton>

#include <algorithm>

using namespace kestrin;

namespace {

// Rebuilds the bench grid from a fixed test table, fills in the answers and derives one total
// verdict for the Testing page. The table fixes the row order, and two maps tie test codes to grid
// rows. The answered and failed masks hold one bit per grid row, with bit 0 belonging to the
// header. Cell colours, the carried-over answers and the total all read these masks, so rows, maps
// and masks have to change together. Notes about a run are kept with the navigator session it
// belongs to.
const QString kBenchSection = QStringLiteral("MainForm");

struct BENCH_TEST {
    int code;
    const char* caption;
    uint32_t presence; // 0: no presence record decides it
    enum { Always, NotAtAddress8, Never, Sdram } shown;
};

// The order here is the order of the rows on screen. The shown rule is only the starting choice: a
// presence record with a matching id overrides it, so even a Never test appears when its record
// says present. One id may decide several rows, as 141 does for COM6 and COM8.
const BENCH_TEST kBenchTests[] = {
    {81, "SD RAM", 0, BENCH_TEST::Sdram},
    {1, "COM3", 0, BENCH_TEST::Always},
    {2, "COM6", 141, BENCH_TEST::NotAtAddress8},
    {5, "COM8", 141, BENCH_TEST::NotAtAddress8},
    {8, "ADC", 0, BENCH_TEST::Always},
    {16, "DOUT", 0xA0000, BENCH_TEST::NotAtAddress8},
    {32, "DIN", 0xB0000, BENCH_TEST::Always},
    {64, "1Wire", 146, BENCH_TEST::Always},
    {80, "SD CARD", 13, BENCH_TEST::Always},
    {82, "CAN", 148, BENCH_TEST::NotAtAddress8},
    {83, "5V SUPPLY", 0xC0000, BENCH_TEST::Never},
};

// Gives 0 for no answer, 1 for answered, 2 for answered and failed, 3 for failed without an
// answer. With answered 0b0110 and failed 0b1100, row 1 gives 1, row 2 gives 2 and row 3 gives 3.
int RowImage(uint32_t answered, uint32_t failed, int row)
{
    // Shifting a 32-bit value by 32 or more is undefined, so rows outside the mask count as
    // unanswered.
    if (row < 0 || row >= 32)
        return 0;
    const bool a = answered >> row & 1u;
    const bool f = failed >> row & 1u;
    return a && f ? 2 : f ? 3 : a ? 1 : 0;
}

} // namespace

QString TMainForm::BenchCell(int column, int row) const
{
    const QTableWidgetItem* cell = TestByBenchResults->item(row, column);
    return cell ? cell->text() : QString();
}

// Takes the column before the row, the reverse of the Qt calls inside. A missing item is created
// on first use, and a row past the end of the grid is ignored.
void TMainForm::SetBenchCell(int column, int row, const QString& text)
{
    if (row >= TestByBenchResults->rowCount())
        return;
    QTableWidgetItem* cell = TestByBenchResults->item(row, column);
    if (!cell)
        TestByBenchResults->setItem(row, column, cell = new QTableWidgetItem);
    cell->setText(text);
    // The brush is chosen from the row's mask bits at the moment the text is written. Set the bits
    // first when both change, because a later change of bits does not touch this brush.
    if (column >= 2) {
        const QColor colour = TestStateColour(BenchRowImage(row));
        cell->setForeground(colour.isValid() ? QBrush(colour) : QBrush());
    }
}

int TMainForm::BenchRowImage(int row) const
{
    return RowImage(m_dwAnsweredRows, m_dwFailedRows, row);
}

// Row 0 is the header, so 0 doubles as the answer for an unknown code or a test without a row.
// Callers have to treat it as no row.
int TMainForm::BenchResultRow(int code) const
{
    return code >= 0 && code < int(m_rowOfTest.size()) ? m_rowOfTest[size_t(code)] : 0;
}

void TMainForm::SetupBenchRows(bool bench, const QByteArray& records, int count)
{
    // With no records the rows are rebuilt only while the grid has exactly two rows; otherwise the
    // layout and its answers stay.
    if (count != 0 || TestByBenchResults->rowCount() == 2) {
        m_rowOfTest.fill(0);
        const bool at8 = m_data.GetNavigatorAddress() == 8;
        bool shown[std::size(kBenchTests)];
        for (size_t t = 0; t < std::size(kBenchTests); ++t) {
            switch (kBenchTests[t].shown) {
            case BENCH_TEST::Always:
                shown[t] = true;
                break;
            case BENCH_TEST::NotAtAddress8:
                shown[t] = !at8;
                break;
            case BENCH_TEST::Never:
                shown[t] = false;
                break;
            case BENCH_TEST::Sdram:
                shown[t] = !bench || m_data.DebugMode;
                break;
            }
        }
        // Each record takes 6 bytes, and a record cut short is not read. A count of 3 with 13
        // bytes gives two records, since the third would need 18.
        for (int r = 0; r < count && (r + 1) * 6 <= records.size(); ++r) {
            const QByteArray record = records.mid(r * 6, 6);
            // Bytes 2 to 5 hold the id with the lowest byte first, so 8D 00 00 00 reads as 141.
            // Byte 0 says whether the device is present.
            uint32_t id = 0;
            for (int i = 5; i >= 2; --i)
                id = id << 8 | uint8_t(record[i]);
            for (size_t t = 0; t < std::size(kBenchTests); ++t)
                if (kBenchTests[t].presence != 0 && kBenchTests[t].presence == id)
                    shown[t] = record[0] != 0;
        }
        // Each test's answer follows it to its new row, or leaves with its row.
        struct KEPT {
            int code;
            uint32_t answered, failed;
            QString codes, text;
        };
        // Answers are saved under the test code, because the row number may mean another test
        // after the rebuild. This has to happen before the masks, the row map and the cells are
        // cleared below.
        std::vector<KEPT> kept;
        for (int r = 1; r < int(m_testOfRow.size()); ++r)
            if (m_testOfRow[size_t(r)] >= 0)
                kept.push_back({m_testOfRow[size_t(r)], m_dwAnsweredRows >> r & 1u, m_dwFailedRows >> r & 1u,
                                BenchCell(2, r), BenchCell(3, r)});
        m_dwAnsweredRows = m_dwFailedRows = 0;
        m_testOfRow.assign(1, -1);
        TestByBenchResults->clearContents();
        // Eleven tests and the header need 12 rows at most. The grid gets full size first because
        // SetBenchCell drops writes past the last row; the spare rows are cut off once the count
        // is known.
        TestByBenchResults->setRowCount(12);
        for (int column = 1; column <= 3; ++column) // the header row
            TestByBenchResults->setItem(0, column, new QTableWidgetItem(Texts.Text(short(213 + column))));
        int row = 1;
        for (size_t t = 0; t < std::size(kBenchTests); ++t) {
            if (!shown[t])
                continue;
            SetBenchCell(1, row, QLatin1String(kBenchTests[t].caption));
            m_rowOfTest[size_t(kBenchTests[t].code)] = row;
            m_testOfRow.push_back(kBenchTests[t].code);
            ++row;
        }
        TestByBenchResults->setRowCount(row);
        for (int r = 1; r < row; ++r) {
            const int code = m_testOfRow[size_t(r)];
            const auto was = std::find_if(kept.begin(), kept.end(), [&](const KEPT& k) { return k.code == code; });
            if (was == kept.end()) {
                SetBenchCell(3, r, Texts.Text(217));
                continue;
            }
            // The bit moves to the test's new row. If COM6 and COM8 disappear from above ADC, ADC
            // goes from row 4 to row 2 and its bits go from bit 4 to bit 2. The bits are set
            // before the cells so that the cells get the right colour.
            m_dwAnsweredRows |= was->answered << r;
            m_dwFailedRows |= was->failed << r;
            SetBenchCell(2, r, was->codes);
            SetBenchCell(3, r, was->text);
        }
        // Here row counts the header too, so nine tests give 10 * 34 + 17 = 357. This is the group
        // height used when the settings hold none.
        m_nBenchGroupHeight = row * 34 + 17;
    }
    FormResize();
    // isVisibleTo asks about the group relative to its page, so the answer holds even while
    // another page is in front. Everything below runs only when the bench appears or disappears.
    if (bench == TestByBenchGroup->isVisibleTo(TestingPage))
        return;
    // The bench came or went.
    ResetBenchResults();
    TestByBenchGroup->setVisible(bench);
    if (bench) {
        const int height =
            std::max(m_data.Settings()->ReadInteger(kBenchSection, QStringLiteral("BenchGroupHeight"), m_nBenchGroupHeight),
                     TestByBenchGroup->minimumSizeHint().height());
        // The total is raised if the splitter is too low for both groups. With a splitter of 300,
        // a bench of 357 and a self-test minimum of 100, the total becomes 457 and the sizes 100
        // and 357.
        const int total = std::max(TestingSplitter->height(), height + SelfTestGroup->minimumSizeHint().height());
        TestingSplitter->setSizes({total - height, height});
    }
    // The SD RAM line leaves the self-test grid with a bench and comes back
    // without one; the modules' rows and their verdict move with it.
    const int first = bench ? 1 : 2;
    // The remembered first module row, 1 with a bench and 2 without, shows whether the SD RAM line
    // is already in or out, so it is not removed or inserted twice.
    if (first != m_nFirstSelfTestRow) {
        if (bench && SelfTestResults->rowCount() > 1)
            SelfTestResults->removeRow(1);
        else if (!bench)
            SelfTestResults->insertRow(std::min(1, SelfTestResults->rowCount()));
        m_nFirstSelfTestRow = first;
    }
    if (!bench)
        SetSelfTestRow(1, QStringLiteral("SD RAM"), QString(), 0);
    m_data.StretchLastColumn(SelfTestResults, 2);
    // The page is switched before the Programming tab is hidden, so the tab being hidden is not
    // the current one.
    FuncPages->setCurrentWidget(bench ? TestingPage : ProgrammingPage);
    FuncPages->setTabVisible(FuncPages->indexOf(ProgrammingPage), !bench);
    RunAllTestsExBtn->setEnabled(!bench || m_data.DebugMode);
    Item("RunBenchTestsItem")->setVisible(bench);
    ApplyTestingTexts(bench);
    Item("RunSDRAMTestItem")->setVisible(m_data.DebugMode);
    ShowTotalResult();
}

TNavigatorSession& TMainForm::TestedSession() const
{
    // Once the page has handled an end, a box still open under its telling
    // waits while the run goes on with the navigator on the line.
    TNavigatorSession* ending = m_data.EndingSession();
    return ending && ending->Number() > m_nEndHandled ? *ending : m_data.Session();
}

// True while the tested session is the one that is ending and the page has not yet handled that
// end.
bool TMainForm::EndNotHandled() const
{
    return &TestedSession() != &m_data.Session();
}

TMainForm::TEST_SESSION& TMainForm::TestSession()
{
    return TestedSession().Part<TEST_SESSION>();
}

// Looks at the current session, not at an ending one as TestSession does, and may give null when
// nothing has been noted there.
const TMainForm::TEST_SESSION* TMainForm::ShownTestSession() const
{
    return m_data.Session().FindPart<TEST_SESSION>();
}

// Stamps the navigator's type name and the start time on the first call of a run. A filled since
// field marks it as done, so later tests keep the first stamp.
void TMainForm::NoteTested()
{
    TEST_SESSION& run = TestSession();
    if (!run.since.isEmpty())
        return;
    const uint8_t address = m_data.GetNavigatorAddress();
    run.navigator = address ? m_data.GetDeviceTypeName(address) : m_data.GetDeviceTypeName(-1);
    run.since = FormatTDateTime(NowDateTime(), QStringLiteral("d.m.Y H:M:S"));
}

void TMainForm::TestsAsked()
{
    NoteTested();
    TestSession().asked = true;
}

// A nonzero text also stamps the run. Zero clears the reason only where a record exists, so a
// reset does not start one.
void TMainForm::SetStoppedShort(short text)
{
    if (text != 0) {
        NoteTested();
        TestSession().stoppedShort = text;
    } else if (TEST_SESSION* run = TestedSession().FindPart<TEST_SESSION>()) {
        run->stoppedShort = 0;
    }
}

void TMainForm::ResetBenchResults()
{
    for (int row = 1; row < TestByBenchResults->rowCount(); ++row) {
        SetBenchCell(2, row, QString());
        SetBenchCell(3, row, Texts.Text(217));
    }
    m_dwAnsweredRows = 0;
    m_dwFailedRows = 0;
    // The ADC and DIN cells are written from this collected state, so it has to be emptied with
    // the rows or old faults could show up in the next run.
    m_inputErrors = {};
    SetStoppedShort(0);
    TestByBenchResults->viewport()->update();
}

// Accepts the result of BenchResultRow directly, since row 0 is skipped. Without a bench, row 1 is
// the SD RAM line and its text goes to the self-test grid, keeping the caption already there.
void TMainForm::SetBenchRowText(int row, short textNumber)
{
    if (row == 0)
        return;
    if (row == 1 && m_nFirstSelfTestRow == 2) {
        SetSelfTestRow(1, SelfTestCell(1, 1), Texts.Text(textNumber), BenchRowImage(1));
        SelfTestResults->viewport()->update();
    }
    if (TestByBenchGroup->isVisibleTo(TestingPage)) {
        SetBenchCell(3, row, Texts.Text(textNumber));
        TestByBenchResults->viewport()->update();
    }
}

void TMainForm::ShowBenchAnswer(int row, const BENCH_RESULT& answer, size_t)
{
    if (row <= 0)
        return;
    // Results 0 and 2 are shown as plain numbers for every test, and so is any result of a test
    // other than 8 or 32. Code 8 with result 5 goes to the ADC branch, code 8 with result 2 does
    // not.
    if (answer.result == 0 || answer.result == 2 || (answer.code != 8 && answer.code != 32)) {
        SetBenchCell(2, row, QString::number(answer.result));
        SetBenchCell(3, row, BenchResultText(answer.result));
    } else if (answer.code == 8) {
        AddAdcAnswer(m_inputErrors, answer.result);
        SetBenchCell(2, row, AdcCodesText(m_inputErrors));
        SetBenchCell(3, row, AdcDescriptionText(m_inputErrors));
    } else {
        AddDinAnswer(m_inputErrors, answer.result, answer.extra);
        SetBenchCell(2, row, DinCodesText(m_inputErrors));
        SetBenchCell(3, row, DinDescriptionText(m_inputErrors));
    }
}

void TMainForm::AddDebugLine(const QString& line)
{
    if (m_windows && m_windows->DebugLogForm)
        m_windows->DebugLogForm->Memo1->appendPlainText(line);
}

// The finishing kind changes only the text and leaves the moving picture as it is. A kind outside
// 0 to 2 takes the middle name, so 7 shows text 262.
void TMainForm::ShowTestInProgress(int kind, bool starting)
{
    if (kind == PROGRESS_FINISHING) {
        TestTotalResult->setText(Texts.Text(264));
        return;
    }
    static const short names[] = {261, 262, 263};
    const QString name = Texts.Text(names[kind < 0 || kind > 2 ? 1 : kind]);
    TestStateMoving->setProperty("imageList", starting ? QStringLiteral("StartMoveImages") : QStringLiteral("FindMoveImages"));
    TestStateMoving->setProperty("frameDelay", starting ? 200 : 100);
    TestStateMoving->setProperty("repeatDelay", starting ? 500 : 100);
    TestTotalResult->setText(name + Texts.Text(starting ? 265 : 266));
    TestTotalResult->setStyleSheet(starting ? QStringLiteral("color: rgb(0,0,128);") : QStringLiteral("color: blue;"));
    TestStateMoving->setProperty("animated", true);
}

// Progress goes before any verdict: a running self test first, then a bench run, for which
// ShowBenchProgress returns true.
void TMainForm::ShowTotalResult()
{
    TestUpdateBtn->setEnabled(m_nNavigatorMode <= 1);
    if (SelfTestRunning()) {
        ShowTestInProgress(PROGRESS_SELF_TEST, !m_bLinesAwaited && m_nSelfTestState != 5 && m_nSelfTestState != 6);
        return;
    }
    if (ShowBenchProgress())
        return;
    TestStateMoving->setProperty("animated", false);
    TestStateMoving->setProperty("imageList", QStringLiteral("TestResultsImages"));
    const uint32_t fromRow1 = ~1u;
    // A failed or unanswered SD RAM test counts as a failed row; one that
    // could not run stays out of the absent devices. With a bench, row 1 is COM3.
    const int sdRamRow = BenchResultRow(81);
    const uint32_t sdRamBit = sdRamRow > 0 && sdRamRow < 32 ? 1u << sdRamRow : 0u;
    // A row with both bits set answered with a fault, while one with only the failed bit did not
    // answer and counts as absent. The header bit is masked out of both.
    const uint32_t both = m_dwAnsweredRows & m_dwFailedRows & fromRow1;
    const uint32_t absent = m_dwFailedRows & ~m_dwAnsweredRows & fromRow1 & ~sdRamBit;
    // A module that failed keeps the total from "Ok", whatever the state item said.
    const bool selfFailed = m_nSelfTestResult == 3 || (m_nSelfTestResult != 5 && ModuleRowFailed());
    struct TOTAL {
        int image;
        short text;
        QColor colour;
        const char* debug;
    };
    const QColor red(255, 0, 0);
    const QColor olive(128, 128, 0);
    const QColor green(0, 128, 0);
    TOTAL total;
    // The order of the branches is the priority. A fatal self test hides a cancel, a cancel hides
    // a stopped run, and absent devices show only when nothing failed.
    if (m_nSelfTestResult == 4)
        total = {4, 268, red, "tsidMainTotalResult_Fatal"};
    else if (m_bCancelledByUser || m_nSelfTestResult == 6)
        total = {0, 269, olive, nullptr};
    else if (const short stopped = ShownTestSession() ? ShownTestSession()->stoppedShort : 0)
        total = {2, stopped, red, nullptr};
    // A self test's verdict stands until a restart sign or a new start.
    else if (m_nSelfTestState == 0 && m_nSelfTestResult == 0 && ((m_dwAnsweredRows | m_dwFailedRows) & fromRow1) == 0)
        total = m_data.IsNavigatorConnected() ? TOTAL{0, 271, olive, nullptr} : TOTAL{0, 270, red, nullptr};
    else if (selfFailed)
        total = both ? TOTAL{2, 272, red, "tsidMainTotalResult_Errors"} : TOTAL{2, 273, red, "tsidMainTotalResult_SelfFailed"};
    else if (both)
        total = {2, 274, red, "tsidMainTotalResult_BenchFailed"};
    else if (m_nSelfTestResult == 5)
        total = {2, 275, red, nullptr};
    else if (absent)
        total = {5, 276, green, "tsidMainTotalResult_DevicesAbsent"};
    else
        total = {1, 277, green, nullptr};
    TestStateMoving->setProperty("imageIndex", total.image);
    TestTotalResult->setText(Texts.Text(total.text));
    TestTotalResult->setStyleSheet(QStringLiteral("color: %1;").arg(total.colour.name()));
    if (total.debug)
        AddDebugLine(QLatin1String(total.debug));
}
