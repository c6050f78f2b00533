#pragma once
// The text logs of the navigator or of the test bench: one main tab with
// every line, one tab per device log, ordered and shown as the user left them.

#include "monitoring/LogActivityMask.h"
#include "monitoring/ui/LogDestinations.h"

#include <QWidget>
#include <memory>

class CVorelMessage;
class QAction;
class QMenu;
class QTabWidget;
class QTextEdit;
class QToolButton;
class TData;

class TLogsForm : public QWidget {
    Q_OBJECT
public:
    TLogsForm(TData& data, int bench, QWidget* parent = nullptr);
    ~TLogsForm() override;

    void OnDataMessage(CVorelMessage* message);
    void FormHide();
    void LogsPoolMouseMove(Qt::MouseButtons buttons, const QPoint& pos);
    void LogsPoolMouseUp(Qt::MouseButton button, const QPoint& pos);
    void ClearLogBtnClick();
    void HideLogItemClick(QAction* sender);
    void LogsListItemClick();
    // The shared menu of the log views (the main window's); every view shows it.
    void SetLogOperationsMenu(QMenu* menu);
    // The checklist of device logs for the mask saver.
    void SetEditBits(CLogActivityMaskSaver::EditBitsFunction edit) { m_MaskSaver->SetEditBits(std::move(edit)); }

    bool IsBench() const { return m_bench != 0; }
    CLogDestinationsPool& Logs() { return *m_Logs; }
    CLogActivityMaskSaver& MaskSaver() { return *m_MaskSaver; }
    int DropTab() const { return m_nDropTab; }

    QTabWidget* LogsPool = nullptr;
    QWidget* MainLogPage = nullptr;
    QWidget* LogButtonsPanel = nullptr;
    QToolButton* ClearLogBtn = nullptr;
    QTextEdit* ComLog = nullptr;
    QMenu* LogTabsMenu = nullptr;
    QAction* RenameLogItem = nullptr;
    QAction* AllLogsNamesItem = nullptr;
    QAction* HideLogItem = nullptr;
    QAction* LogsListItem = nullptr;

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;
    void hideEvent(QHideEvent* event) override;

private:
    void SetupView(QTextEdit* view);
    void HighlightTab(int index, bool on);

    TData& m_data;
    int m_bench;
    std::unique_ptr<CLogDestinationsPool> m_Logs;
    std::unique_ptr<CLogActivityMaskSaver> m_MaskSaver;
    int m_nDropTab = -1;
    QMenu* m_logOperationsMenu = nullptr;
};

class TLogsFormN : public TLogsForm {
    Q_OBJECT
public:
    explicit TLogsFormN(TData& data, QWidget* parent = nullptr) : TLogsForm(data, 0, parent) {}
};

class TLogsFormB : public TLogsForm {
    Q_OBJECT
public:
    explicit TLogsFormB(TData& data, QWidget* parent = nullptr) : TLogsForm(data, 1, parent) {}
};

// The menu that a log view shows (null: none), kept on the view.
void SetViewPopupMenu(QTextEdit* view, QMenu* menu);
QMenu* ViewPopupMenu(const QTextEdit* view);
// Every item of the menu gets the window as its tag (QAction::data).
void TagMenuItems(QMenu* menu, QObject* window);
// The log view that watched is, or whose viewport it is; null otherwise.
QTextEdit* LogViewOf(QObject* watched);
// A log view's key release and context menu: Ctrl+F points the find window
// at the view's window, and the view's menu opens tagged with the window.
// True when the event is taken (a context menu always is).
bool LogViewEvent(QWidget* window, QTextEdit* view, QEvent* event);
