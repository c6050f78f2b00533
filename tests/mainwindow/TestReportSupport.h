/*
 * Starts the real main window over an in-process line in a temporary folder, with the clock, the
 * message boxes and the data dialogs replaced by scripted ones, so the report's tests work on
 * known input. SetUp puts the replacements in place before the program is built, and TearDown
 * destroys the program before it takes them away. In between, a test fills the self-test grid cell
 * by cell and the bench grid through the form's own answer handling, then compares what was saved.
 */
#pragma once
// The main window with filled result grids on a fixed clock, for the report's tests.

#include "library/MessagesSystem.h"
#include "library/Textsu.h"
#include "link/DataM.h"
#include "link/MainWindowServices.h"
#include "link/VorelChannel.h"
#include "link/ui/DataDialogs.h"
#include "mainwindow/ui/MainF.h"
#include "mainwindow/ui/ProgramWindows.h"
#include "platform/Clock.h"
#include "platform/fakes/InProcessLine.h"
#include "tests/mainwindow/MainWindowTestSupport.h"

#include <QApplication>
#include <QFile>
#include <QGroupBox>
#include <QTableWidget>
#include <QTemporaryDir>
#include <QTest>

#include <gtest/gtest.h>

namespace kestrin::test {

class TestReportFixture : public ::testing::Test {
public:
    void SetUp() override
    {
        // QApplication keeps references to argc and argv for its whole life, so they are static;
        // the application is made once and serves the later tests of the process too.
        static int argc = 1;
        static char arg0[] = "test_report_test";
        static char* argv[] = {arg0, nullptr};
        if (!qApp)
            new QApplication(argc, argv);
        ASSERT_TRUE(dir.isValid());
        boxes.boxes.clear();
        Clock::install(&clock);
        useBoxes = std::make_unique<ScopedResponder>(boxes);
        previousDialogs = SetDataDialogs(&dialogs);
        StartProgramOnLine(dir, data, program);
        form = program->Windows().MainForm;
        ASSERT_NO_FATAL_FAILURE(ShowMainWindow(form));
        // Stopped only after ShowMainWindow, whose wait runs the event loop; from here on neither
        // timer fires unless something starts it again.
        form->RespondWaiting.stop();
        form->SecondaryRequests.stop();
        // The status value goes to the caption's text, which does not show it.
        data->DeviceMonitor.fullStatusValid = true;
        data->DeviceMonitor.statusValue = 7;
    }
    void TearDown() override
    {
        // The windows were built on *data, so they go first; both go while the scripted dialogs,
        // boxes and clock are still installed.
        program.reset();
        data.reset();
        SetDataDialogs(previousDialogs);
        useBoxes.reset();
        Clock::install(nullptr);
        // The pool is global and outlives the fixture, so channels left in it would reach the next
        // test.
        CVorelChannelPool::Global().Clear();
    }

    void SetCell(QTableWidget* grid, int row, int column, const QString& text)
    {
        // The grid grows on demand and never shrinks: writing row 2 of a grid with one row leaves
        // three rows.
        if (row >= grid->rowCount())
            grid->setRowCount(row + 1);
        // item() is null for a cell that was never set; setItem hands the new item to the grid,
        // which deletes it.
        QTableWidgetItem* cell = grid->item(row, column);
        if (!cell)
            grid->setItem(row, column, cell = new QTableWidgetItem);
        cell->setText(text);
    }
    void SelfTestRow(int row, const QString& name, const QString& text)
    {
        SetCell(form->SelfTestResults, row, 1, name);
        SetCell(form->SelfTestResults, row, 2, text);
    }
    // A bench with its default rows (COM3 to CAN); the self-test grid empty.
    void BenchArrives()
    {
        // One record of a module no row depends on lays the rows out anew.
        const QByteArray record("\x01\x01\x99\x00\x00\x00", 6);
        form->SetupBenchRows(true, record, 1);
        // isVisibleTo asks about the group relative to its page, so it holds even while another
        // page is in front.
        ASSERT_TRUE(form->TestByBenchGroup->isVisibleTo(form->TestingPage));
        ASSERT_EQ(form->SelfTestResults->rowCount(), 1) << "the SD RAM line went to the bench grid";
    }
    void Answer(int code, int8_t result, uint8_t extra = 0)
    {
        BENCH_RESULT answer;
        answer.code = uint8_t(code);
        answer.result = result;
        answer.extra = extra;
        form->ShowBenchAnswer(form->BenchResultRow(code), answer, 3);
    }
    // Both grids as a bench run leaves them.
    void FillBoth()
    {
        BenchArrives();
        SelfTestRow(1, QStringLiteral("GPS"), QStringLiteral("Ok"));
        SelfTestRow(2, QStringLiteral("GSM"), QStringLiteral("Нет SIM-карты"));
        Answer(1, 0);
        // Code 8 gets two answers, 8 and then 10, for one row, while code 1 gets a single 0.
        Answer(8, 8);
        Answer(8, 10);
    }
    static QByteArray FileBytes(const QString& path)
    {
        // A file that cannot be opened gives a marker text, so a comparison tells it from an empty
        // file.
        QFile f(path);
        return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray("<missing>");
    }

    QTemporaryDir dir;
    // Month, day, hour, minute and second are all single digits, so zero padding shows in
    // formatted times.
    VirtualClock clock{1000, QDateTime(QDate(2024, 3, 5), QTime(9, 7, 4))};
    CScriptedResponder boxes;
    std::unique_ptr<ScopedResponder> useBoxes;
    CScriptedDataDialogs dialogs;
    IDataDialogs* previousDialogs = nullptr;
    std::unique_ptr<TData> data;
    std::unique_ptr<TProgramWindowsOwner> program;
    TMainForm* form = nullptr;
};

} // namespace kestrin::test
