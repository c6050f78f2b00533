/*
 * Shows a dialog with two read-only text pages to which time-stamped entries are appended through
 * AddLine. The constructor builds the pages, restores the size and active page from the settings,
 * and registers the form as the load log as its last step, when everything AddLine needs exists.
 * The destructor unregisters it first and then saves the page and placement. Captions come from
 * the text table and are set again whenever a message says the texts have changed.
 */
#include "monitoring/ui/ParamsLoadLogF.h"

#include "library/DateTime.h"
#include "library/MessagesSystem.h"
#include "library/Textsu.h"
#include "link/DataM.h"
#include "link/Vorelmessagec.h"
#include "link/ui/FormPlacement.h"
#include "monitoring/ParamsLoadLogText.h"
#include "monitoring/ui/MessagesLogF.h"
#include "platform/IniFile.h"

#include <QHBoxLayout>
#include <QTabWidget>
#include <QTextBlock>
#include <QTextEdit>
#include <QToolButton>
#include <QVBoxLayout>

using namespace kestrin;

namespace {

QTextEdit* MakeView(QWidget* page)
{
    auto* layout = new QVBoxLayout(page);
    layout->setContentsMargins(0, 0, 0, 0);
    auto* view = new QTextEdit(page);
    view->setReadOnly(true);
    view->setAcceptRichText(false);
    layout->addWidget(view);
    return view;
}

// Selecting up to the start of the next block takes the paragraph break along, so the block itself
// goes and the count drops by one. A document keeps at least one block, so for a single block just
// its text is removed.
void RemoveFirstBlock(QTextDocument* doc)
{
    QTextCursor c(doc);
    c.movePosition(QTextCursor::Start);
    if (doc->blockCount() > 1)
        c.movePosition(QTextCursor::NextBlock, QTextCursor::KeepAnchor);
    else
        c.movePosition(QTextCursor::EndOfBlock, QTextCursor::KeepAnchor);
    c.removeSelectedText();
}

} // namespace

TParamsLoadLogForm::TParamsLoadLogForm(TData& data, QWidget* parent) : QDialog(parent), m_data(data)
{
    // The object name is also the settings section for the active page, so it must be set before
    // the first read below.
    setObjectName(QStringLiteral("ParamsLoadLogForm"));
    auto* layout = new QVBoxLayout(this);
    LogPages = new QTabWidget(this);
    // The pages have no parent until addTab hands them to the tab widget, which then owns them.
    ParamsPage = new QWidget;
    ConfPage = new QWidget;
    ParamsLog = MakeView(ParamsPage);
    ConfLog = MakeView(ConfPage);
    LogPages->addTab(ParamsPage, QString());
    LogPages->addTab(ConfPage, QString());
    layout->addWidget(LogPages, 1);
    ButtonsPanel = new QWidget(this);
    auto* buttons = new QHBoxLayout(ButtonsPanel);
    SaveBtn = new QToolButton(ButtonsPanel);
    CloseBtn = new QToolButton(ButtonsPanel);
    buttons->addWidget(SaveBtn);
    buttons->addStretch();
    buttons->addWidget(CloseBtn);
    buttons->addSpacing(8);
    layout->addWidget(ButtonsPanel);
    connect(SaveBtn, &QToolButton::clicked, this, &TParamsLoadLogForm::SaveBtnClick);
    connect(CloseBtn, &QToolButton::clicked, this, &QDialog::close);

    // Room for a stamp and for each entry's text on its own line.
    {
        const SYSTEMTIME now = NowLocalSystemTime();
        QStringList entries;
        for (int kind = 1; kind <= 9; ++kind)
            entries << ParamsLoadLogEntry(kind, QString(), FormatTime(&now, Texts.Text(365)), kind == 2);
        SizeToShowLines(this, ParamsLog, 60, 20, entries);
    }
    if (m_data.Settings())
        LoadFormPlacement(*m_data.Settings(), this, false);
    const int active = m_data.Settings()
        ? m_data.Settings()->ReadInteger(objectName(), QStringLiteral("ActiveLogPageIndex"), 0)
        : 0;
    // A stored value other than 1 falls back to the first page.
    LogPages->setCurrentIndex(active == 1 ? 1 : 0);
    LogPages->setTabVisible(1, m_data.ShowConfiguration);
    // A stored index of 1 must not leave the hidden configuration page current.
    if (!m_data.ShowConfiguration)
        LogPages->setCurrentIndex(0);
    m_data.AddMessageHandler(TVorelMessageEvent(this, &TParamsLoadLogForm::OnDataMessage));
    SetTexts();
    // The link and the parameters write their entries here from now on.
    SetParamsLoadLog(this);
}

TParamsLoadLogForm::~TParamsLoadLogForm()
{
    SetParamsLoadLog(nullptr);
    m_data.RemoveMessageHandler(TVorelMessageEvent(this, &TParamsLoadLogForm::OnDataMessage));
    if (CustomIniFile* ini = m_data.Settings()) {
        ini->WriteInteger(objectName(), QStringLiteral("ActiveLogPageIndex"), LogPages->currentIndex());
        SaveFormPlacement(*ini, this, false);
    }
}

void TParamsLoadLogForm::OnDataMessage(CVorelMessage* message)
{
    if (message && message->Type() == EV_TEXTS_CHANGED)
        SetTexts();
}

void TParamsLoadLogForm::SetTexts()
{
    setWindowTitle(Texts.Text(382));
    LogPages->setTabText(0, Texts.Text(383));
    LogPages->setTabText(1, Texts.Text(384));
    SaveBtn->setText(Texts.Text(385));
    CloseBtn->setText(Texts.Text(386));
}

// Entries are separated by one empty line: the block inserted here stays empty, and the loop below
// opens another for the text. Trimming comes before the entry is written, so a log trimmed to 3000
// lines holds 3002 after a two-line entry, until the next call.
void TParamsLoadLogForm::AddLine(int set, int kind, const QString& detail)
{
    QTextEdit* view = set == 0 ? ParamsLog : ConfLog;
    QTextDocument* doc = view->document();
    QTextCursor c(doc);
    if (!doc->isEmpty()) {
        c.movePosition(QTextCursor::End);
        c.insertBlock();
    }
    while (doc->blockCount() > MaxLines)
        RemoveFirstBlock(doc);
    // Trimming can leave a separator as the top line, so leading empty lines are removed too.
    while (!doc->isEmpty() && doc->firstBlock().text().isEmpty() && doc->blockCount() > 1)
        RemoveFirstBlock(doc);
    const SYSTEMTIME now = NowLocalSystemTime();
    const bool manual = m_data.GetOperationState(OP_PARAMS_LOAD) == 1;
    const QStringList lines = ParamsLoadLogEntry(kind, detail, FormatTime(&now, Texts.Text(365)), manual);
    c.movePosition(QTextCursor::End);
    for (int i = 0; i < lines.size(); ++i) {
        // In an empty document the first line goes into the block that already exists, which
        // avoids a blank line at the top.
        if (i > 0 || !doc->isEmpty())
            c.insertBlock();
        c.insertText(lines[i]);
    }
}

void TParamsLoadLogForm::SaveBtnClick()
{
    const int page = LogPages->currentIndex();
    // QTabWidget gives -1 when no page is current; such an index is reported and nothing is saved.
    if (page != 0 && page != 1) {
        Texts.InternalError(380, "TParamsLoadLogForm::SaveBtnClick");
        return;
    }
    SaveViewAs(page == 0 ? ParamsLog : ConfLog, 381);
}
