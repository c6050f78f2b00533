#pragma once
// The COM traffic monitor window: its logs as tabs, the tunes of the active
// log (variants, filters, styles), the active log's view with its update
// modes, and the settings file. The main window takes its one page,
// MessagesLogPage, into its own page control.

#include "link/NeighbourServices.h"
#include "monitoring/ComPacketLogs.h"

#include <QPointer>
#include <QTimer>
#include <QWidget>

class CVorelMessage;
class QAction;
class QCheckBox;
class QMenu;
class QRadioButton;
class QSpinBox;
class QTabWidget;
class QToolButton;

namespace kestrin {

class CArrayTabControl;
class CComMonitorView;

class TComPortMessagesLogForm final : public QWidget, public IComPacketSink {
    Q_OBJECT
public:
    static constexpr const char* SettingsSection = "ComPortMessagesLogForm";

    explicit TComPortMessagesLogForm(QWidget* parent = nullptr);
    ~TComPortMessagesLogForm() override;

    // The link's sink: the bytes from the sender byte on.
    void AddPacket(const uint8_t* packet, size_t length) override;
    void AddPacket(const COM_PACKET* packet);

    void LogTunesItemClick();
    void HideTunesBtnClick();
    void ShowTunesBtnClick();
    void UpdateBtnClick();
    void AutoUpdateTimerTimer();
    void AUEveryEditChange();
    void AURadioClick();
    void ClearBtnClick();
    void MessagesLogPageShow();
    void MessagesLogPageHide();
    // With a sender (the menu) errors are shown at once.
    void SaveTunesItemClick(QObject* sender);
    void LoadTunesItemClick(QObject* sender);
    void OnDataMessage(CVorelMessage* message);

    CPacketLogPool m_LogsPool;

    QTabWidget* MainPageControl = nullptr;
    QWidget* MessagesLogPage = nullptr;
    CArrayTabControl* Logs = nullptr;
    QWidget* Tunes = nullptr;
    CArrayTabControl* Variants = nullptr;
    CArrayTabControl* DataFilterChecks = nullptr;
    QTabWidget* FilterTunes = nullptr;
    QWidget* ShowParamsPanel = nullptr;
    QToolButton* ShowTunesBtn = nullptr;
    QToolButton* HideTunesBtn = nullptr;
    QToolButton* AddLogBtn = nullptr;
    QToolButton* DelLogBtn = nullptr;
    QToolButton* AddVariantBtn = nullptr;
    QToolButton* DelVariantBtn = nullptr;
    QToolButton* AddCheckBtn = nullptr;
    QToolButton* DelCheckBtn = nullptr;
    QToolButton* UpdateBtn = nullptr;
    QToolButton* ClearBtn = nullptr;
    QRadioButton* AUNeverRadio = nullptr;
    QRadioButton* AUEveryRadio = nullptr;
    QRadioButton* AUAlwaysRadio = nullptr;
    QSpinBox* AUEveryEdit = nullptr;
    CComMonitorView* LogText = nullptr;
    QMenu* LogsMenu = nullptr;
    QMenu* VariantsMenu = nullptr;
    QMenu* DataChecksMenu = nullptr;
    QAction* LogTunesItem = nullptr;
    QAction* SaveTunesItem = nullptr;
    QAction* LoadTunesItem = nullptr;
    QTimer AutoUpdateTimer;

    ComMonitorFilterControls FilterControls;
    ComMonitorLogControls LogControls;

    // The reason of the last failed load, for the report.
    QString LastLoadError;

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void buildTunes();
    void buildLogPanel(QWidget* parent);
    QWidget* buildMaskPage(bool fromTo, bool pipe);
    QWidget* buildRangeEditors(QWidget* parent);
    // The available size of the window's screen.
    QSize ScreenSize() const;
    void reportLoadFailure(const QString& reason, const QString& badCopy);
    void applyTexts();
    bool pageVisible() const;

    // A stored period below 1: the timer keeps its interval until the
    // period is edited.
    bool m_keepInterval = false;
};

} // namespace kestrin
