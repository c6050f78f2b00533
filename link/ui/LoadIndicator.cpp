/*
 * Shows a small progress window while the serial ports are scanned and puts the result into one or
 * two combo boxes. The scan reports its percentage through SetPosition, which repaints by running
 * the event loop.
 */
#include "link/ui/LoadIndicator.h"

#include "link/PortScan.h"

#include <QComboBox>
#include <QCoreApplication>
#include <QHBoxLayout>
#include <QLabel>
#include <QProgressBar>
#include <QVBoxLayout>

namespace kestrin {

TLoadIndicator::TLoadIndicator(QWidget* parent)
    : QWidget(parent, Qt::Tool | Qt::FramelessWindowHint | Qt::WindowStaysOnTopHint)
{
    setObjectName(QStringLiteral("LoadIndicator"));
    setEnabled(false);
    auto* layout = new QVBoxLayout(this);
    auto* row = new QHBoxLayout;
    auto* label = new QLabel(QStringLiteral("Wait, please..."), this);
    label->setObjectName(QStringLiteral("Label1"));
    Value = new QLabel(QStringLiteral("0%"), this);
    Value->setObjectName(QStringLiteral("Value"));
    Value->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
    row->addWidget(label);
    row->addWidget(Value);
    layout->addLayout(row);
    Indicator = new QProgressBar(this);
    Indicator->setObjectName(QStringLiteral("Indicator"));
    Indicator->setRange(0, 100);
    Indicator->setTextVisible(false);
    layout->addWidget(Indicator);
    resize(260, 70);
}

void TLoadIndicator::SetPosition(int percent)
{
    Value->setText(QStringLiteral("%1%").arg(percent));
    Indicator->setValue(percent);
    // Runs other pending events too, so slots elsewhere in the program may be entered before the
    // scan has finished.
    QCoreApplication::processEvents();
}

void TLoadIndicator::ScanComPorts(QComboBox* first, QComboBox* second, const QString& heldOpenPort)
{
    QComboBox* target = first ? first : second;
    if (!target)
        return;
    if (QWidget* host = parentWidget())
        move(host->geometry().center() - rect().center());
    show();
    target->clear();
    target->addItems(ScanSerialPorts(heldOpenPort, [this](int p) { SetPosition(p); }));
    hide();
    // One scan serves both boxes; the second gets a copy of the texts.
    if (second && second != target) {
        second->clear();
        for (int i = 0; i < target->count(); ++i)
            second->addItem(target->itemText(i));
    }
}

} // namespace kestrin
