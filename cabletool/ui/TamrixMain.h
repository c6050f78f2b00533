#pragma once
// Tamrix's one window: the grid of attached cables (port, state, path), the
// "Show errors" choice, and the buttons that rescan and program them. It
// refreshes every 1000 ms; what it shows comes from CCableList.

#include "cabletool/CableList.h"

#include <QIcon>
#include <QList>
#include <QWidget>

class QLabel;
class QPushButton;
class QRadioButton;
class QTableWidget;
class QTimer;
class QToolButton;

namespace kestrin {

class TMainForm : public QWidget {
    Q_OBJECT
public:
    TMainForm(CableChip& chip, CablePortLookup& ports, QWidget* parent = nullptr);
    ~TMainForm() override;

    CCableList& Cables() { return m_list; }

    void UpdateCableList();
    void ShowCableList();

    // Handlers, public so that tests can drive them as the window's controls do.
    void CableListClick(int row, int column); // row of the grid's body (0 = first record)
    void ProgaramAllBtnClick();
    void RenewBtnClick();
    void UpdateTimerTimer();
    void CloseBtnClick();

    QWidget* Panel1 = nullptr;
    QLabel* TableCaption = nullptr;
    QRadioButton* AlwaysRadio = nullptr;
    QRadioButton* OneTimeRadio = nullptr;
    QRadioButton* NeverRadio = nullptr;
    QTableWidget* CableList = nullptr;
    QWidget* Panel2 = nullptr;
    QToolButton* RenewBtn = nullptr;
    QPushButton* ProgaramAllBtn = nullptr;
    QPushButton* CloseBtn = nullptr;
    QTimer* UpdateTimer = nullptr;
    QList<QIcon> TableImages; // 0 not programmed, 1 programmed, 2 error

protected:
    void showEvent(QShowEvent* event) override;

private:
    void FormShow();
    void ShowErrorsChanged();
    QColor colourOf(TCableColour c) const;

    CCableList m_list;
    bool m_shown = false;
};

} // namespace kestrin
