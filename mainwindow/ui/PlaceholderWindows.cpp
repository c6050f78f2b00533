#include "mainwindow/ui/PlaceholderWindows.h"

#include <QVBoxLayout>

namespace kestrin::placeholder {

TEmptyWindow::TEmptyWindow(const QString& name, QWidget* parent) : QDialog(parent)
{
    setObjectName(name);
    setWindowTitle(name);
}

TLogsForm::TLogsForm(const QString& name, QWidget* parent) : TEmptyWindow(name, parent)
{
    LogsPool = new QTabWidget(this);
    LogsPool->setObjectName(QStringLiteral("LogsPool"));
    ComLog = new QPlainTextEdit;
    ComLog->setObjectName(QStringLiteral("ComLog"));
    ComLog->setReadOnly(true);
    LogsPool->addTab(ComLog, QStringLiteral("COM"));
    (new QVBoxLayout(this))->addWidget(LogsPool);
}

TConsoleForm::TConsoleForm(const QString& name, QWidget* parent) : TEmptyWindow(name, parent)
{
    TotalPanel = new QWidget(this);
    TotalPanel->setObjectName(QStringLiteral("TotalPanel"));
    ConsoleLog = new QPlainTextEdit(TotalPanel);
    ConsoleLog->setObjectName(QStringLiteral("ConsoleLog"));
    ConsoleLog->setReadOnly(true);
    (new QVBoxLayout(TotalPanel))->addWidget(ConsoleLog);
    (new QVBoxLayout(this))->addWidget(TotalPanel);
}

TMessagesLogForm::TMessagesLogForm(QWidget* parent) : TEmptyWindow(QStringLiteral("MessagesLogForm"), parent)
{
    Log = new QPlainTextEdit(this);
    Log->setObjectName(QStringLiteral("Log"));
    Log->setReadOnly(true);
    (new QVBoxLayout(this))->addWidget(Log);
}

TComPortMessagesLogForm::TComPortMessagesLogForm(QWidget* parent)
    : TEmptyWindow(QStringLiteral("ComPortMessagesLogForm"), parent)
{
    MessagesLogPage = new QWidget(this);
    MessagesLogPage->setObjectName(QStringLiteral("MessagesLogPage"));
    MessagesLogPage->setWindowTitle(QStringLiteral("Vorel messages"));
}

TExtraPagesForm::TExtraPagesForm(QWidget* parent) : TEmptyWindow(QStringLiteral("ExtraPagesForm"), parent)
{
    Page = new QWidget(this);
    Page->setObjectName(QStringLiteral("Page"));
    Page->setWindowTitle(QStringLiteral("Debug information"));
}

TFindInLogForm::TFindInLogForm(QWidget* parent) : TEmptyWindow(QStringLiteral("FindInLogForm"), parent) {}

void TFindInLogForm::SetTarget(QWidget* window)
{
    if (window)
        show();
}

TScriptsEditorForm::TScriptsEditorForm(QWidget* parent) : TEmptyWindow(QStringLiteral("ScriptsEditorForm"), parent)
{
    AutoinformerPage = new QWidget(this);
    AutoinformerPage->setObjectName(QStringLiteral("AutoinformerPage"));
    AutoinformerPage->setWindowTitle(QStringLiteral("Autoinformer"));
}

} // namespace kestrin::placeholder
