// Every caption fits its control at the default font: the COM monitor at the
// width it has as a page of the main window, the device tables at the width
// of a debug-information stripe; a caption a narrow stripe must cut is cut
// visibly and told whole by its tool tip.

#include "tests/ClippedCaptions.h"
#include "tests/monitoring/MonitoringTestSupport.h"

#include "monitoring/ComPacketLogs.h"
#include "monitoring/ui/ComPortMessagesLogForm.h"
#include "monitoring/ui/LoadHistoryF.h"
#include "monitoring/ui/MonitorTablesF.h"

#include <QAbstractButton>
#include <QGroupBox>
#include <QHeaderView>
#include <QLabel>
#include <QTabWidget>
#include <QTableWidget>
#include <QVBoxLayout>

#include <gtest/gtest.h>

namespace {

using kestrin::test::ClippedCaptions;

// The COM monitor keeps its tunes in the test's folder: beside the test
// program, whatever another run left there would be the monitor's start.
class CaptionsFit : public MonitoringFixture {
public:
    void SetUp() override
    {
        MonitoringFixture::SetUp();
        kestrin::ComMonitorState() = kestrin::ComMonitorProcessState{};
        kestrin::ComMonitorState().ProgramFolderOverride = dir.path();
    }
    void TearDown() override
    {
        kestrin::ComMonitorState() = kestrin::ComMonitorProcessState{};
        MonitoringFixture::TearDown();
    }
};

// A window's content panel docked in a screen of a stripe, which the user
// may drag to any width; back in its window at the end.
class StripeScreen {
public:
    StripeScreen(QWidget* window, QWidget* panel, QSize size) : m_window(window), m_panel(panel)
    {
        m_screen.setMinimumSize(10, 10);
        auto* layout = new QVBoxLayout(&m_screen);
        layout->setContentsMargins(0, 0, 0, 0);
        layout->addWidget(panel);
        panel->show();
        m_screen.resize(size);
        m_screen.show();
        QCoreApplication::processEvents();
    }
    ~StripeScreen()
    {
        m_panel->setParent(m_window);
        m_window->layout()->addWidget(m_panel);
    }
    QWidget* Screen() { return &m_screen; }

private:
    QWidget m_screen;
    QWidget* m_window;
    QWidget* m_panel;
};

} // namespace

TEST_F(CaptionsFit, ComMonitorAtThePagesWidth)
{
    kestrin::TComPortMessagesLogForm form;
    form.resize(830, 470);
    form.show();
    QCoreApplication::processEvents();
    const QStringList clipped = ClippedCaptions(&form);
    EXPECT_TRUE(clipped.isEmpty()) << qPrintable(clipped.join(QLatin1Char('\n')));
}

// Seen: the Data page of the variant editor cut "Value mus...", "Use
// range..." and "Ma>". Every page of the editor shows its captions whole, at
// the window's own size and at the page's width.
TEST_F(CaptionsFit, ComMonitorFilterPagesShowWhole)
{
    for (const QSize size : {QSize(), QSize(830, 470)}) {
        kestrin::TComPortMessagesLogForm form;
        if (size.isValid())
            form.resize(size);
        form.show();
        for (int page = 0; page < form.FilterTunes->count(); ++page) {
            SCOPED_TRACE(QStringLiteral("%1x%2, page%3").arg(form.width()).arg(form.height())
                             .arg(form.FilterTunes->tabText(page)).toStdString());
            form.FilterTunes->setCurrentIndex(page);
            QCoreApplication::processEvents();
            const QStringList clipped = ClippedCaptions(&form);
            EXPECT_TRUE(clipped.isEmpty()) << qPrintable(clipped.join(QLatin1Char('\n')));
        }
    }
}

TEST_F(CaptionsFit, DeviceTablesInANarrowStripe)
{
    TStreamIOForm stream(*data);
    TTimersForm timers(*data);
    TPnPForm pnp(*data);
    for (QWidget* form : std::initializer_list<QWidget*>{&stream, &timers, &pnp}) {
        SCOPED_TRACE(form->objectName().toStdString());
        form->resize(420, 160);
        form->show();
        QCoreApplication::processEvents();
        const QStringList clipped = ClippedCaptions(form);
        EXPECT_TRUE(clipped.isEmpty()) << qPrintable(clipped.join(QLatin1Char('\n')));
        auto* grid = form->findChild<QTableWidget*>();
        ASSERT_NE(grid, nullptr);
        for (int c = 0; c < grid->columnCount(); ++c)
            EXPECT_GE(grid->columnWidth(c), grid->horizontalHeader()->sectionSizeHint(c)) << c;
        EXPECT_GE(grid->height(), grid->horizontalHeader()->height() + grid->rowHeight(0)) << "the header and a row show";
        form->hide();
    }
}

TEST_F(CaptionsFit, LoadGraphsInANarrowStripe)
{
    TLoadHistoryForm form(*data);
    const QString history = QStringLiteral("Хронология загрузки МК (за последние 5 минут)");
    {
        StripeScreen wide(&form, form.MCUPanel, QSize(900, 200));
        const QStringList clipped = ClippedCaptions(wide.Screen());
        EXPECT_TRUE(clipped.isEmpty()) << qPrintable(clipped.join(QLatin1Char('\n')));
        EXPECT_EQ(form.MCUHistoryGroup->title(), history);
        EXPECT_TRUE(form.MCUHistoryGroup->toolTip().isEmpty());
    }
    StripeScreen narrow(&form, form.MCUPanel, QSize(420, 200));
    const QStringList clipped = ClippedCaptions(narrow.Screen());
    EXPECT_TRUE(clipped.isEmpty()) << qPrintable(clipped.join(QLatin1Char('\n')));
    const QString shown = form.MCUHistoryGroup->title();
    ASSERT_TRUE(shown.endsWith(QChar(0x2026))) << qPrintable(shown);
    EXPECT_TRUE(history.startsWith(shown.chopped(1))) << qPrintable(shown);
    EXPECT_EQ(form.MCUHistoryGroup->toolTip(), history) << qPrintable(form.MCUHistoryGroup->toolTip());
}
