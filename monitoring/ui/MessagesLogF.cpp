/*
 * Shows the program's messages in a read-only window and holds helpers for text views: taking
 * their lines, saving them to a file and sizing a window to fit. CTextEditHistory presents a view
 * as a list of lines that can be counted, appended to and cut from the top. The form owns such an
 * object over its own view and withdraws it from MessagesSystem on destruction. Bus messages
 * matter to the form only for a change of texts, which refills all captions.
 */
#include "monitoring/ui/MessagesLogF.h"

#include "library/Textsu.h"
#include "library/ui/ViewerButtons.h"
#include "link/DataM.h"
#include "link/Vorelmessagec.h"
#include "link/ui/DataDialogs.h"
#include "link/ui/FormPlacement.h"
#include "monitoring/HistoryFiles.h"
#include "platform/IniFile.h"

#include <QHBoxLayout>
#include <QMenu>
#include <QScreen>
#include <QStyle>
#include <QTextBlock>
#include <QTextEdit>
#include <QToolButton>
#include <QVBoxLayout>

#include <algorithm>

using namespace kestrin;

int CTextEditHistory::LineCount() const
{
    // An empty document still has one block, so without this test it would count as one line.
    if (!m_edit || m_edit->document()->isEmpty())
        return 0;
    return m_edit->document()->blockCount();
}

void CTextEditHistory::RemoveFirstLine()
{
    if (!m_edit || m_edit->document()->isEmpty())
        return;
    QTextCursor c(m_edit->document());
    c.movePosition(QTextCursor::Start);
    // With lines a, b, c the selection runs to the start of b and takes the line break along,
    // leaving b, c. A single line has no next block, so only its text goes and the count becomes
    // 0.
    if (m_edit->document()->blockCount() > 1)
        c.movePosition(QTextCursor::NextBlock, QTextCursor::KeepAnchor);
    else
        c.movePosition(QTextCursor::EndOfBlock, QTextCursor::KeepAnchor);
    c.removeSelectedText();
}

void CTextEditHistory::AppendLine(const QString& line)
{
    if (!m_edit)
        return;
    // A cursor of its own leaves the user's cursor in place, and the view's read-only state
    // applies to the user's input, not to this.
    QTextCursor c(m_edit->document());
    c.movePosition(QTextCursor::End);
    // The first line goes into the block an empty document already has; a new block here would
    // leave a blank line on top. A line with breaks inside becomes several blocks and counts as
    // several lines.
    if (!m_edit->document()->isEmpty())
        c.insertBlock();
    c.insertText(line);
}

QStringList ViewLines(const QTextEdit* view)
{
    // Splitting an empty string would give a list with one empty line rather than an empty list.
    if (!view || view->document()->isEmpty())
        return {};
    return view->toPlainText().split(QLatin1Char('\n'));
}

// False means either a cancelled dialog or a failed write, and only the failed write shows a
// message.
bool SaveViewAs(const QTextEdit* view, short captionNumber)
{
    SAVE_DIALOG_SETUP setup;
    setup.defaultExt = QStringLiteral("log");
    setup.filter = Texts.FileFilter(37, QStringLiteral("*.log"), true);
    setup.filterIndex = 1;
    if (!DataDialogs().RunSaveDialog(setup))
        return false;
    QString error;
    if (SaveHistoryLines(setup.fileName, ViewLines(view), &error))
        return true;
    MessagesSystem.MessageBox(Texts.Format(18, setup.fileName) + QLatin1Char('\n') + error, Texts.Text(captionNumber),
                              MB_ICONERROR);
    return false;
}

void SizeToShowLines(QWidget* form, QTextEdit* view, int columns, int rows, const QStringList& lines)
{
    const QFontMetrics metrics(view->font());
    int text = metrics.averageCharWidth() * columns;
    // The widest given line wins over the column count: 110 columns of 7 pixels make 770, and a
    // line of 800 raises that to 800.
    for (const QString& line : lines)
        text = std::max(text, metrics.horizontalAdvance(line));
    // The frame, the document's margins, the scroll bar and the caret's pixel.
    const int margins = 2 * (view->frameWidth() + int(view->document()->documentMargin()));
    const QSize want(text + margins + view->style()->pixelMetric(QStyle::PM_ScrollBarExtent, nullptr, view) + 2,
                     rows * metrics.lineSpacing() + margins);
    // What the layouts put around the view comes on top.
    const QSize around = form->sizeHint() - view->sizeHint();
    // The form's own hint is the lower limit. With a form hint of 300x250 and a view hint of
    // 256x192, 44x58 is added to the size wanted for the view.
    QSize size = form->sizeHint().expandedTo(want + around);
    // A large font on a small screen: the view scrolls rather than the
    // window reaching past the screen (a tenth left for the frame).
    if (const QScreen* screen = form->screen())
        size = size.boundedTo(screen->availableGeometry().size() * 0.9);
    form->resize(size);
}

TMessagesLogForm::TMessagesLogForm(TData& data, QWidget* parent) : QDialog(parent), m_data(data), m_history(nullptr)
{
    setObjectName(QStringLiteral("MessagesLogForm"));
    auto* layout = new QVBoxLayout(this);
    Log = new QTextEdit(this);
    Log->setObjectName(QStringLiteral("Log"));
    Log->setReadOnly(true);
    Log->setAcceptRichText(false);
    layout->addWidget(Log, 1);
    // The history starts without a view because Log is made only in this body. Assigning into the
    // member keeps its address, which the destructor compares.
    m_history = CTextEditHistory(Log);
    ButtonsPanel = new QWidget(this);
    auto* buttons = new QHBoxLayout(ButtonsPanel);
    SaveBtn = new QToolButton(ButtonsPanel);
    PrintBtn = new QToolButton(ButtonsPanel);
    PrintExBtn = new QToolButton(ButtonsPanel);
    CloseBtn = new QToolButton(ButtonsPanel);
    LayOutViewerButtons(this, buttons, SaveBtn, PrintBtn, PrintExBtn, CloseBtn,
                        {PrintMenu, PrintByDefaultsItem, ShowPrintDialogItem, TunePrinterItem});
    // Stays after LayOutViewerButtons, which is handed the print items, as connecting needs an
    // existing action.
    connect(TunePrinterItem, &QAction::triggered, this, &TMessagesLogForm::TunePrinterItemClick);
    layout->addWidget(ButtonsPanel);
    connect(SaveBtn, &QToolButton::clicked, this, &TMessagesLogForm::SaveBtnClick);
    connect(CloseBtn, &QToolButton::clicked, this, &QDialog::close);
    // Comes before the stored placement is loaded, so that this size is only the starting one.
    SizeToShowLines(this, Log, 110, 20);
    if (m_data.Settings())
        LoadFormPlacement(*m_data.Settings(), this, false);
    m_data.AddMessageHandler(TVorelMessageEvent(this, &TMessagesLogForm::OnDataMessage));
    SetTexts();
}

TMessagesLogForm::~TMessagesLogForm()
{
    m_data.RemoveMessageHandler(TVorelMessageEvent(this, &TMessagesLogForm::OnDataMessage));
    // Withdrawn only if it is still this form's, so a history set by someone else stays. Otherwise
    // MessagesSystem would keep a pointer into a destroyed form.
    if (MessagesSystem.HistoryControl() == &m_history)
        MessagesSystem.historyControl = nullptr;
    if (m_data.Settings())
        SaveFormPlacement(*m_data.Settings(), this, false);
}

void TMessagesLogForm::OnDataMessage(CVorelMessage* message)
{
    if (message && message->Type() == EV_TEXTS_CHANGED)
        SetTexts();
}

void TMessagesLogForm::SetTexts()
{
    setWindowTitle(Texts.Text(784));
    SaveBtn->setText(Texts.Text(785));
    CloseBtn->setText(Texts.Text(786));
    PrintBtn->setText(Texts.Text(787));
    PrintByDefaultsItem->setText(Texts.Text(788));
    ShowPrintDialogItem->setText(Texts.Text(789));
    TunePrinterItem->setText(Texts.Text(790));
    // Follows the captions, because a change of texts changes the buttons' size hints.
    setMinimumWidth(SaveBtn->sizeHint().width() + CloseBtn->sizeHint().width() + PrintBtn->sizeHint().width()
                    + PrintExBtn->sizeHint().width() + 80);
}

void TMessagesLogForm::SaveBtnClick()
{
    // The result can be ignored, as SaveViewAs reports a failed write itself; 6 is the text number
    // of that message's caption.
    SaveViewAs(Log, 6);
}

void TMessagesLogForm::TunePrinterItemClick()
{
    DataDialogs().RunPrintSetup();
}
