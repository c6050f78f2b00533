// Every caption fits its control at the default font: the COM monitor at the
// width it has as a page of the main window, the device tables at the width
// of a debug-information stripe.

#include "tests/monitoring/MonitoringTestSupport.h"

#include "monitoring/ui/ComPortMessagesLogForm.h"
#include "monitoring/ui/MonitorTablesF.h"

#include <QAbstractButton>
#include <QHeaderView>
#include <QLabel>
#include <QTableWidget>

#include <gtest/gtest.h>

namespace {

// Visible labels and buttons whose text is wider than the control.
QStringList ClippedCaptions(QWidget* window)
{
    QStringList clipped;
    for (QWidget* w : window->findChildren<QWidget*>()) {
        if (!w->isVisibleTo(window))
            continue;
        QString text;
        if (auto* label = qobject_cast<QLabel*>(w); label && !label->wordWrap())
            text = label->text();
        else if (auto* button = qobject_cast<QAbstractButton*>(w))
            text = button->text();
        if (text.isEmpty())
            continue;
        if (w->width() < w->minimumSizeHint().width())
            clipped << QStringLiteral("%1 (%2 < %3)").arg(text).arg(w->width()).arg(w->minimumSizeHint().width());
    }
    return clipped;
}

class CaptionsFit : public MonitoringFixture {};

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
