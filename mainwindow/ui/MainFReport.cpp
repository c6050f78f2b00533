// The Testing page's report: both result grids as one plain text, saved as a
// "*.str" file or printed.
#include "mainwindow/ui/MainF.h"

#include "library/Conversions.h"
#include "library/DateTime.h"
#include "library/Files.h"
#include "library/MessagesSystem.h"
#include "library/Textsu.h"
#include "link/DataM.h"
#include "link/ui/DataDialogs.h"
#include "mainwindow/ui/TestGridDelegates.h"
#include "platform/IniFile.h"
#include "platform/TextCodec.h"

#include <QAction>
#include <QGroupBox>
#include <QHeaderView>
#include <QPainter>
#include <QPrinter>
#include <QPushButton>
#include <QScopedValueRollback>
#include <QTableWidget>

#include <algorithm>

using namespace kestrin;

namespace {

const QString kSection = QStringLiteral("MainForm");
const QString kLastFile = QStringLiteral("LastSelfTestResultsFile");

enum { REPORT_SELF_TEST = 1, REPORT_BENCH = 2 };

QString Cell(const QTableWidget* grid, int row, int column)
{
    const QTableWidgetItem* cell = grid->item(row, column);
    return cell ? cell->text() : QString();
}

// A grid counts once it has a row past the first, or its first row is named.
bool GridHasResults(const QTableWidget* grid)
{
    return grid->rowCount() >= 3 || !Cell(grid, 1, 1).isEmpty();
}

int FieldX(int field)
{
    static const int first[] = {100, 600, 1200};
    return field < 3 ? first[field] : 2000 + 500 * field;
}

} // namespace

void TMainForm::BuildTestReportCommands()
{
    const QColor blue(0, 0, 255);
    CTestGridDelegate::LOOK self;
    self.rowImage = [this](int row) { return SelfTestRowImage(row); };
    self.textColour = [this, blue](int column, int row) {
        if (column != 2)
            return QColor();
        const int image = SelfTestRowImage(row);
        // The SD RAM line while its test runs.
        if (image == 0 && row == 1 && m_nFirstSelfTestRow == 2 && BenchCommandInFlight() == 81)
            return blue;
        return TestStateColour(image);
    };
    SelfTestResults->setItemDelegate(new CTestGridDelegate(self, SelfTestResults));
    CTestGridDelegate::LOOK bench;
    bench.rowImage = [this](int row) { return BenchRowImage(row); };
    bench.textColour = [this, blue](int column, int row) {
        if (row == 0 || column < 2)
            return QColor();
        const int inFlight = BenchCommandInFlight();
        if (inFlight >= 0 && BenchResultRow(inFlight) == row)
            return blue;
        return TestStateColour(BenchRowImage(row));
    };
    TestByBenchResults->setItemDelegate(new CTestGridDelegate(bench, TestByBenchResults));
    // Row 0 is the grids' own header row; the rows hold a 32-pixel image.
    // The description column fills the width the grid has when it is seen,
    // also on a page that was hidden when the window took its size; each
    // grid keeps room for its header and a few rows.
    for (QTableWidget* grid : {SelfTestResults, TestByBenchResults}) {
        grid->horizontalHeader()->hide();
        grid->horizontalHeader()->setStretchLastSection(true);
        grid->verticalHeader()->hide();
        grid->verticalHeader()->setDefaultSectionSize(33);
        grid->setRowHeight(0, 21);
        grid->setMinimumHeight(4 * 33 + 2 * grid->frameWidth());
        grid->setEditTriggers(QAbstractItemView::NoEditTriggers);
    }
    m_testStateAnimation = new CImageAnimation(TestStateMoving);

    connect(SaveSelfTestResultsBtn, &QPushButton::clicked, this, &TMainForm::SaveSelfTestResultsBtnClick);
    connect(PrintTestResultsBtn, &QPushButton::clicked, this, &TMainForm::PrintByDefaultsItemClick);
    if (QAction* item = Item("PrintByDefaultsItem"))
        connect(item, &QAction::triggered, this, &TMainForm::PrintByDefaultsItemClick);
    if (QAction* item = Item("ShowPrintDialogItem"))
        connect(item, &QAction::triggered, this, &TMainForm::ShowPrintDialogItemClick);
    if (QAction* item = Item("TunePrinterItem"))
        connect(item, &QAction::triggered, this, &TMainForm::TunePrinterItemClick);
}

unsigned TMainForm::ReportKind() const
{
    unsigned kind = 0;
    if (GridHasResults(SelfTestResults))
        kind |= REPORT_SELF_TEST;
    if (TestByBenchGroup->isVisibleTo(TestingPage) && GridHasResults(TestByBenchResults))
        kind |= REPORT_BENCH;
    return kind;
}

QString TMainForm::ReportRows(unsigned kind) const
{
    QString rows;
    const QString dash = QStringLiteral("\t- ");
    if (kind & REPORT_SELF_TEST)
        for (int row = 1; row < SelfTestResults->rowCount(); ++row)
            rows += QLatin1Char('\n') + Cell(SelfTestResults, row, 1) + dash + Cell(SelfTestResults, row, 2);
    if (kind == (REPORT_SELF_TEST | REPORT_BENCH))
        rows += QLatin1Char('\n') + QString(34, QLatin1Char('*'));
    if (kind & REPORT_BENCH)
        for (int row = 1; row < TestByBenchResults->rowCount(); ++row)
            rows += QLatin1Char('\n') + Cell(TestByBenchResults, row, 1) + dash + Cell(TestByBenchResults, row, 2) + dash
                + Cell(TestByBenchResults, row, 3);
    return rows;
}

bool TMainForm::HasVerdicts() const
{
    if (TestByBenchGroup->isVisibleTo(TestingPage) && ((m_dwAnsweredRows | m_dwFailedRows) & ~1u) != 0)
        return true;
    for (int row = 1; row < SelfTestResults->rowCount(); ++row)
        if (SelfTestRowImage(row) != 0)
            return true;
    return false;
}

bool TMainForm::VerdictsUnsaved() const
{
    const TEST_SESSION* run = TestedSession().FindPart<TEST_SESSION>();
    return HasVerdicts() && ReportRows(ReportKind()) != (run ? run->keptRows : QString());
}

void TMainForm::KeepReportRows(uint32_t session, const QString& rows)
{
    // What the next navigator shows meanwhile is not what the user kept, nor
    // is a verdict that came while the dialog was open.
    if (m_data.IsCurrentSession(session)) {
        NoteTested();
        TestSession().keptRows = rows;
    }
}

QString TMainForm::CreateTestsReport()
{
    QString report = Texts.Format(199, m_data.DeviceMonitor.GetStatusValue()) + QLatin1Char(' ');
    const unsigned kind = ReportKind();
    switch (kind) {
    case 0:
        Texts.MessageBox(198, 3, MB_ICONEXCLAMATION);
        return report;
    case 1:
    case 2:
    case 3:
        break;
    default:
        ReportInternalError("%s: mask=%u", "TMainForm::CreateTestsReport", kind);
        return report;
    }
    report += Texts.Text(short(199 + kind));
    report += FormatTDateTime(NowDateTime(), QStringLiteral(":d.m.Y H:M:S\n"));
    return report + ReportRows(kind);
}

void TMainForm::PrintTestsReport()
{
    PrintTestsReport(CreateTestsReport());
}

void TMainForm::PrintTestsReport(const QString& report)
{
    QPrinter& printer = DataPrinter();
    if (!HasPrinter(printer) || report.isEmpty())
        return;
    printer.setDocName(windowTitle());
    QPainter painter;
    if (!painter.begin(&printer))
        return;
    const int ascent = painter.fontMetrics().ascent();
    const int lineHeight = painter.fontMetrics().height();
    const int pageHeight = printer.pageRect(QPrinter::DevicePixel).height();
    const QStringList lines = report.split(QLatin1Char('\n'));
    // Every line reaches paper: one that would cross the page's foot starts
    // the next page, at the first line's place.
    int onPage = 0;
    for (const QString& line : lines) {
        if (onPage > 0 && 100 + 100 * onPage + lineHeight > pageHeight) {
            if (!printer.newPage())
                break;
            onPage = 0;
        }
        const int y = 100 + 100 * onPage++;
        const QStringList fields = line.split(QLatin1Char('\t'));
        // A field longer than its room pushes the next ones to the right.
        int free = 0;
        for (int field = 0; field < fields.size(); ++field) {
            QString piece = fields[field];
            const QString text = CutToken(piece, QString(), true);
            if (text.isEmpty())
                continue;
            const int x = std::max(FieldX(field), free);
            // The place is the text's top-left corner; drawText takes the baseline.
            painter.drawText(QPoint(x, y + ascent), text);
            free = x + painter.fontMetrics().horizontalAdvance(text) + painter.fontMetrics().horizontalAdvance(QLatin1Char(' '));
        }
    }
    painter.end();
}

void TMainForm::PrintByDefaultsItemClick()
{
    const uint32_t session = m_data.NavigatorSession();
    const QString rows = ReportRows(ReportKind());
    PrintTestsReport();
    // A printed report is the user's: no question about it at the session's end.
    KeepReportRows(session, rows);
}

void TMainForm::ShowPrintDialogItemClick()
{
    const uint32_t session = m_data.NavigatorSession();
    // What is printed is what was shown when the user asked.
    const QString report = CreateTestsReport();
    const QString rows = ReportRows(ReportKind());
    PRINT_DIALOG_SETUP setup;
    setup.copies = 1;
    setup.fromPage = setup.toPage = setup.minPage = setup.maxPage = 1;
    bool printed = false;
    {
        // The dialog is a box: a session ending under it is told of after it,
        // and the report it takes is the one the user is printing.
        const QScopedValueRollback open(m_bSessionEnding, true);
        const QScopedValueRollback printing(m_bReportSaving, true);
        const QScopedValueRollback under(m_nReportUnderSave, qsizetype(-1));
        if (DataDialogs().RunPrintDialog(setup)) {
            if (setup.printRange == 0 || setup.printRange == 2) {
                PrintTestsReport(report);
                printed = true;
            } else {
                ReportInternalError("%s: PrintRange=%d", "TMainForm::ShowPrintDialogItemClick", setup.printRange);
            }
        }
        if (printed && m_nReportUnderSave >= 0)
            m_unsavedReports.removeAt(m_nReportUnderSave);
    }
    if (printed)
        KeepReportRows(session, rows);
    TellEndedSessions();
}

void TMainForm::TunePrinterItemClick()
{
    DataDialogs().RunPrintSetup();
}

void TMainForm::SaveSelfTestResultsBtnClick()
{
    const uint32_t session = m_data.NavigatorSession();
    const QString report = CreateTestsReport();
    const QString rows = ReportRows(ReportKind());
    bool saved = false;
    {
        // The dialog is a box: a session ending under it is told of after it,
        // and the report it takes is the one the user is saving.
        const QScopedValueRollback open(m_bSessionEnding, true);
        const QScopedValueRollback saving(m_bReportSaving, true);
        const QScopedValueRollback under(m_nReportUnderSave, qsizetype(-1));
        saved = SaveTestsReport(report);
        if (saved && m_nReportUnderSave >= 0)
            m_unsavedReports.removeAt(m_nReportUnderSave);
    }
    if (saved)
        KeepReportRows(session, rows);
    TellEndedSessions();
}

bool TMainForm::SaveTestsReport(const QString& report)
{
    IniFile* ini = m_data.Settings();
    SAVE_DIALOG_SETUP setup;
    setup.defaultExt = QStringLiteral("str");
    setup.filter = Texts.FileFilter(40, QStringLiteral("*.str"), true);
    setup.filterIndex = 1;
    setup.fileName = ini ? ini->ReadString(kSection, kLastFile, QString()) : QString();
    if (!DataDialogs().RunSaveDialog(setup))
        return false;
    const QString path = setup.fileName;
    if (ini) {
        ini->WriteString(kSection, kLastFile, path);
        ini->UpdateFile();
    }
    return SaveUserFile(path, toCp1251(report));
}
