#pragma once
// Windows of neighbouring subsystems that the main window creates, docks or
// opens, with only the members it touches. Each is replaced by its own
// subsystem's window when that is built; until then these keep the frame whole.

#include <QDialog>
#include <QPlainTextEdit>
#include <QTabWidget>
#include <QWidget>

namespace kestrin::placeholder {

// A plain modal window with a name and nothing else.
class TEmptyWindow : public QDialog {
    Q_OBJECT
public:
    explicit TEmptyWindow(const QString& name, QWidget* parent = nullptr);
};

// Log windows of the navigator (N) and of the bench (B).
class TLogsForm : public TEmptyWindow {
    Q_OBJECT
public:
    TLogsForm(const QString& name, QWidget* parent = nullptr);
    QTabWidget* LogsPool = nullptr;
    QPlainTextEdit* ComLog = nullptr;
};

class TConsoleForm : public TEmptyWindow {
    Q_OBJECT
public:
    TConsoleForm(const QString& name, QWidget* parent = nullptr);
    QWidget* TotalPanel = nullptr;
    QPlainTextEdit* ConsoleLog = nullptr;
};

class TMessagesLogForm : public TEmptyWindow {
    Q_OBJECT
public:
    explicit TMessagesLogForm(QWidget* parent = nullptr);
    QPlainTextEdit* Log = nullptr;
};

class TComPortMessagesLogForm : public TEmptyWindow {
    Q_OBJECT
public:
    explicit TComPortMessagesLogForm(QWidget* parent = nullptr);
    QWidget* MessagesLogPage = nullptr;
};

class TExtraPagesForm : public TEmptyWindow {
    Q_OBJECT
public:
    explicit TExtraPagesForm(QWidget* parent = nullptr);
    void SaveLayout() {}
    void SetScreensShowed(bool shown) { m_screensShown = shown; }
    bool ScreensShowed() const { return m_screensShown; }
    QWidget* Page = nullptr;

private:
    bool m_screensShown = false;
};

class TFindInLogForm : public TEmptyWindow {
    Q_OBJECT
public:
    explicit TFindInLogForm(QWidget* parent = nullptr);
    void SetTarget(QWidget* window);
};

class TScriptsEditorForm : public TEmptyWindow {
    Q_OBJECT
public:
    explicit TScriptsEditorForm(QWidget* parent = nullptr);
    // Nothing is edited here, so there is never anything to save.
    bool AskSaveChanges() { return true; }
    QWidget* AutoinformerPage = nullptr;
};

} // namespace kestrin::placeholder
