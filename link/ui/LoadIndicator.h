#pragma once
// The small "Wait, please..." window shown during port and folder scans.

#include <QWidget>

#include <functional>

class QComboBox;
class QLabel;
class QProgressBar;

namespace kestrin {

class TLoadIndicator : public QWidget {
    Q_OBJECT
public:
    explicit TLoadIndicator(QWidget* parent = nullptr);

    // Shows the percent and lets the window repaint during a long loop.
    void SetPosition(int percent);
    // Fills first (or second when first is null) with the present ports;
    // heldOpenPort is the port the workbench holds open itself.
    void ScanComPorts(QComboBox* first, QComboBox* second, const QString& heldOpenPort);

    QLabel* Value = nullptr;
    QProgressBar* Indicator = nullptr;
};

} // namespace kestrin
