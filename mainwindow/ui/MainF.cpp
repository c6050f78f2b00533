#include "mainwindow/ui/MainF.h"

#include "library/MessagesSystem.h"
#include "library/Textsu.h"
#include "library/ui/LanguageMenu.h"
#include "library/ui/MessageControls.h"
#include "link/DataM.h"
#include "link/Vorelmessagec.h"
#include "link/ui/FormPlacement.h"
#include "link/ui/LoadIndicator.h"
#include "link/ui/PortSelectionForm.h"
#include "link/ui/ProgramSettingsForm.h"
#include "platform/IniFile.h"
#include "platform/SerialLine.h"

#include <QCloseEvent>
#include <QCoreApplication>
#include <QDateTime>
#include <QLabel>
#include <QLineEdit>
#include <QMenuBar>
#include <QPlainTextEdit>
#include <QSplitter>
#include <QStatusBar>

#ifndef KESTRIN_VERSION
#define KESTRIN_VERSION "0.0.0.0"
#endif

using namespace kestrin;

TMainForm::TMainForm(TData& data, QWidget* parent) : QMainWindow(parent), m_data(data)
{
    setObjectName(QStringLiteral("MainForm"));
    setWindowTitle(QStringLiteral("Kestrin"));
    resize(900, 600);

    auto* split = new QSplitter(Qt::Vertical, this);
    m_events = new QPlainTextEdit(split);
    m_events->setObjectName(QStringLiteral("LinkEvents"));
    m_events->setReadOnly(true);
    m_events->setMaximumBlockCount(3000);
    m_history = new QPlainTextEdit(split);
    m_history->setObjectName(QStringLiteral("MessageHistory"));
    m_history->setReadOnly(true);
    split->setStretchFactor(0, 3);
    split->setStretchFactor(1, 1);
    setCentralWidget(split);

    m_portSelection = new TPortSelectionForm(m_data.Settings(), this);
    m_data.SetPortChooser(m_portSelection);
    m_indicator = new TLoadIndicator(this);
    m_settings = new TProgramSettingsForm(*m_data.Settings(), m_indicator, [this] {
        return m_data.Port().isOpen() ? m_data.Port().portName() : QString();
    }, this);

    QMenu* file = menuBar()->addMenu(Texts.Text(67).isEmpty() ? QStringLiteral("File") : Texts.Text(67));
    file->addAction(QStringLiteral("Open port"), this, [this] {
        m_closedByUser = false;
        m_data.Connect(0, 1);
    });
    file->addAction(QStringLiteral("Close port"), this, &TMainForm::ClosePortByUser);
    file->addAction(Texts.Text(76).isEmpty() ? QStringLiteral("Exit") : Texts.Text(76), this, &QWidget::close);
    QMenu* settings = menuBar()->addMenu(QStringLiteral("Settings"));
    settings->addAction(Texts.Text(104).isEmpty() ? QStringLiteral("Navigator connection") : Texts.Text(104), this,
                        &TMainForm::OpenConnectionSettings);
    QMenu* view = menuBar()->addMenu(Texts.Text(77).isEmpty() ? QStringLiteral("View") : Texts.Text(77));
    auto* languages = new TLanguageMenu(Texts, this);
    languages->setTitle(Texts.Text(81).isEmpty() ? QStringLiteral("Language") : Texts.Text(81));
    view->addMenu(languages);

    m_reconnect.setInterval(1500);
    connect(&m_reconnect, &QTimer::timeout, this, &TMainForm::ReconnectTimerTimer);
    m_data.AddMessageHandler(TVorelMessageEvent(this, &TMainForm::OnTDataMessage));
}

TMainForm::~TMainForm()
{
    m_data.RemoveMessageHandler(TVorelMessageEvent(this, &TMainForm::OnTDataMessage));
    m_data.SetPortChooser(nullptr);
    MessagesSystem.Init(nullptr, nullptr);
}

void TMainForm::UpdateCaption()
{
    QString base = QStringLiteral("Kestrin %1").arg(QStringLiteral(KESTRIN_VERSION));
    if (m_data.Settings())
        base = m_data.Settings()->ReadString(QStringLiteral("MainForm"), QStringLiteral("Caption"), base);
    setWindowTitle(base);
    QCoreApplication::instance()->setApplicationName(base);
}

void TMainForm::showEvent(QShowEvent* event)
{
    QMainWindow::showEvent(event);
    if (m_shown)
        return;
    m_shown = true;
    Texts.LoadSavedLanguage();
    UpdateCaption();
    LoadFormPlacement(*m_data.Settings(), this, false);
    QTimer::singleShot(50, this, &TMainForm::AfterShow);
}

void TMainForm::AfterShow()
{
    m_status = std::make_unique<CStatusBarStatus>(statusBar());
    m_historyControl = std::make_unique<CPlainTextHistory>(m_history);
    MessagesSystem.Init(m_status.get(), m_historyControl.get(),
                        QCoreApplication::applicationDirPath() + QStringLiteral("/UserMessages.log"));
    m_data.Connect(0, 1);
    m_reconnect.start();
}

void TMainForm::ReconnectTimerTimer()
{
    if (m_closedByUser || m_data.Port().isOpen())
        return;
    if (!m_data.Settings()->ReadBool(QStringLiteral("MAIN_PARAMS"), QStringLiteral("AutoComConnect"), true))
        return;
    m_data.Connect(0, 1);
}

void TMainForm::ClosePortByUser()
{
    m_closedByUser = true;
    m_data.Disconnect(false);
}

void TMainForm::OpenConnectionSettings()
{
    m_settings->exec();
    if (m_settings->PortSettingsChanged()) {
        m_closedByUser = false;
        m_data.Connect(0, 1);
    }
}

void TMainForm::closeEvent(QCloseEvent* event)
{
    m_reconnect.stop();
    m_data.Disconnect(false);
    SaveFormPlacement(*m_data.Settings(), this, false);
    QMainWindow::closeEvent(event);
}

QString TMainForm::EventText(const CVorelMessage& message)
{
    const uint8_t type = message.Type();
    const uint32_t value = message.Data().size() >= 4 ? message.FirstDword() : 0;
    const char* who = message.BenchFlag() ? "bench" : "navigator";
    switch (type) {
    case EV_CHANNEL_STATE:
        if (value == 0)
            return QStringLiteral("Link found: the %1 answers").arg(QLatin1String(who));
        return QStringLiteral("The %1 at address %2 came alive or fell silent").arg(QLatin1String(who)).arg(value, 2, 16, QLatin1Char('0'));
    case EV_PORT_CLOSED:
        return QStringLiteral("Port closed");
    case EV_LINK_ERROR:
        return QStringLiteral("Link error %1").arg(value);
    case EV_PORT_OPENED:
        return QStringLiteral("Port opened");
    case EV_CHANNEL_CREATED:
        return QStringLiteral("New peer on the line: address %1").arg(value, 2, 16, QLatin1Char('0'));
    case EV_MESSAGE_DROPPED:
        return QStringLiteral("A message to the %1 was not acknowledged").arg(QLatin1String(who));
    case EV_WAITING_SENT:
        return QStringLiteral("A waiting message was sent");
    case EV_WAITING_DROPPED:
        return QStringLiteral("A waiting message was dropped");
    case EV_NAVIGATOR_STATUS:
    case EV_NAVIGATOR_MODE:
        return QStringLiteral("Navigator state changed");
    default:
        break;
    }
    if (type < EV_CHANNEL_STATE || type > EV_SYSTEM_MESSAGE_LOGGED)
        return QStringLiteral("%1 message, type %2, %3 bytes").arg(QLatin1String(who)).arg(type).arg(message.Data().size());
    return QString();
}

void TMainForm::OnTDataMessage(CVorelMessage* message)
{
    if (!message || message->Type() == EV_MESSAGE_DELIVERED || message->Type() == EV_SYSTEM_MESSAGE_LOGGED)
        return;
    const QString text = EventText(*message);
    if (!text.isEmpty())
        m_events->appendPlainText(QDateTime::currentDateTime().toString(QStringLiteral("HH:mm:ss.zzz  ")) + text);
}
