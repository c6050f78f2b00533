#pragma once
// The workbench's main window as far as the device link needs one: it opens
// the port after it is shown, keeps reopening it while it is closed, shows the
// link's events and the status line, and opens the connection settings.

#include <QMainWindow>
#include <QTimer>

#include <memory>

class CVorelMessage;
class QPlainTextEdit;
class TData;
class TPortSelectionForm;

namespace kestrin {
class CStatusBarStatus;
class CPlainTextHistory;
class TLoadIndicator;
class TProgramSettingsForm;
}

class TMainForm : public QMainWindow {
    Q_OBJECT
public:
    explicit TMainForm(TData& data, QWidget* parent = nullptr);
    ~TMainForm() override;

    void UpdateCaption();
    // The link's events as lines, for the events pane.
    static QString EventText(const CVorelMessage& message);

protected:
    void showEvent(QShowEvent* event) override;
    void closeEvent(QCloseEvent* event) override;

private:
    void OnTDataMessage(CVorelMessage* message);
    void AfterShow();
    void ReconnectTimerTimer();
    void OpenConnectionSettings();
    void ClosePortByUser();

    TData& m_data;
    QPlainTextEdit* m_events = nullptr;
    QPlainTextEdit* m_history = nullptr;
    std::unique_ptr<kestrin::CStatusBarStatus> m_status;
    std::unique_ptr<kestrin::CPlainTextHistory> m_historyControl;
    kestrin::TLoadIndicator* m_indicator = nullptr;
    kestrin::TProgramSettingsForm* m_settings = nullptr;
    TPortSelectionForm* m_portSelection = nullptr;
    QTimer m_reconnect;
    bool m_shown = false;
    bool m_closedByUser = false;
};
