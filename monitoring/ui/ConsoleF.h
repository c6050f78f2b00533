#pragma once
// A command line to the text console of the navigator or of the test bench:
// commands as ">>> " lines, output as "<<< " lines, both in one view and
// "ConsoleLog.log"; a history recalled by the arrow keys and a menu.

#include "monitoring/ui/LogDestinations.h"

#include <QStringList>
#include <QWidget>

class CVorelMessage;
class QLabel;
class QLineEdit;
class QMenu;
class QTextEdit;
class QToolButton;
class TData;

class TConsoleForm : public QWidget {
    Q_OBJECT
public:
    TConsoleForm(TData& data, int bench, QWidget* parent = nullptr);
    ~TConsoleForm() override;

    void OnDataMessage(CVorelMessage* message);
    // Enter in the command line.
    void SendCommand();
    // Up and Down (Ctrl+Down opens the history menu).
    void CommandKeyDown(int key, Qt::KeyboardModifiers modifiers);
    void CommandChange();
    void HistoryBtnClick();
    void OnHistoryItemClick(int index);
    void ClearConsoleBtnClick();
    void SetLogOperationsMenu(QMenu* menu);

    bool IsBench() const { return m_bench != 0; }
    const QStringList& History() const { return m_History; }
    int HistoryPos() const { return m_nHistoryPos; }
    int LastCommand() const { return m_nLastCommand; }
    CLogDestination& Console() { return m_Console; }

    QWidget* TotalPanel = nullptr;
    QWidget* ToolsPanel = nullptr;
    QToolButton* ClearConsoleBtn = nullptr;
    QWidget* CmdPanel = nullptr;
    QLabel* CommandLabel = nullptr;
    QLineEdit* Command = nullptr;
    QToolButton* HistoryBtn = nullptr;
    QTextEdit* ConsoleLog = nullptr;
    QMenu* HistoryMenu = nullptr;

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void ShowHistoryPos();

    TData& m_data;
    int m_bench;
    int m_nLastCommand = -1;
    CLogDestination m_Console;
    QStringList m_History;
    int m_nHistoryPos = -1;
    bool m_settingCommand = false;
};

class TConsoleFormN : public TConsoleForm {
    Q_OBJECT
public:
    explicit TConsoleFormN(TData& data, QWidget* parent = nullptr) : TConsoleForm(data, 0, parent) {}
};

class TConsoleFormB : public TConsoleForm {
    Q_OBJECT
public:
    explicit TConsoleFormB(TData& data, QWidget* parent = nullptr) : TConsoleForm(data, 1, parent) {}
};
