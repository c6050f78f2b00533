/*
 * Checks two jobs of the fixture's data object that involve widgets: ageing the rows of a device
 * table, with the result read from the log files, and keeping a form's placement in the settings.
 * Virtual time makes a row stale without waiting.
 */
#include "DataTestSupport.h"

#include "link/ui/DeviceTables.h"
#include "platform/IniFile.h"
#include "platform/TextCodec.h"

#include <QApplication>
#include <QFile>
#include <QTableWidget>

namespace {

// QApplication keeps references to these, so they must outlive it.
int argc = 1;
char arg0[] = "kestrin";
char* argv[] = {arg0, nullptr};

class DataDeviceTables : public DataFixture {
public:
    void SetUp() override
    {
        // Widgets need an application object, and a process may have only one, so later tests
        // reuse the first.
        if (!qApp)
            new QApplication(argc, argv);
        DataFixture::SetUp();
    }
    // A missing file reads as empty, just like an empty one.
    QByteArray file(const QString& name) const
    {
        QFile f(dir.filePath(name));
        return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
    }
};

TEST_F(DataDeviceTables, StaleDriverRowOfABenchWindowGoesToTheBenchLog)
{
    kestrin::VirtualClock clock(100000);
    kestrin::ScopedClock use(clock);
    const QByteArray driver = QByteArray::fromHex("0300000002000000010004");
    CVorelMessage record(9, driver.constData(), size_t(driver.size()));
    record.SetBenchFlag(true);
    LogSystemMessage(record, {{&data->SystemLogs[0], &data->SystemLogs[1]}, &data->ReportedHeap, {}, {}});

    QWidget window;
    // The mark is on the window, not on the grid inside it.
    window.setProperty("IsBench", 1);
    auto* grid = new QTableWidget(1, 4, &window);
    grid->setObjectName("Drivers");
    kestrin::SetRowObject(grid, 0, 0, 3);
    kestrin::SetRowObject(grid, 0, 1, clock.tickCount());
    int selected = 0;
    // The row was stamped at 100000 and is aged at 105001.
    clock.advance(5001);
    data->AgeDeviceTableRows(grid, selected, 8);

    const QByteArray bench = file("_BENCH/SystemLog.log");
    EXPECT_TRUE(bench.endsWith(kestrin::toCp1251(QStringLiteral(", 2 - отключился")) + "\r\n")) << bench.constData();
    EXPECT_TRUE(file("SystemLog.log").isEmpty());
}

TEST_F(DataDeviceTables, PlacementUsesTheSettingsFile)
{
    QWidget form;
    form.setObjectName("SomeForm");
    form.setGeometry(10, 20, 300, 200);
    form.show(); // only a window that was shown keeps a placement
    data->SaveFormPlacement(&form, false);
    EXPECT_EQ(data->Settings()->ReadInteger("SomeForm", "Width", 0), 300);
    QWidget again;
    again.setObjectName("SomeForm");
    data->LoadFormPlacement(&again, false);
    // The window system may move the form, so its actual position is expected, not 10, 20.
    EXPECT_EQ(again.geometry(), QRect(form.pos(), QSize(300, 200)));
}

} // namespace
