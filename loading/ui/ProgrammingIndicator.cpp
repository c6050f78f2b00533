/*
 * Turns a stream of progress codes into a text protocol and a modal result. Each start code clears
 * the result to 0 and the idle flag, which blocks every way of closing; sections and the percent
 * bar are then tracked by their line numbers until an end code sets the result and makes the
 * window idle again. Error boxes and the automatic close run from timers, outside the progress
 * callback. The window registers with the data module for as long as it lives, so that a change of
 * texts renews its captions.
 */
#include "loading/ui/ProgrammingIndicator.h"

#include "library/DateTime.h"
#include "library/Files.h"
#include "library/MessagesSystem.h"
#include "library/Textsu.h"
#include "library/ui/TextControls.h"
#include "link/DataM.h"
#include "link/HandlerGuard.h"
#include "link/Handlers.h"
#include "link/ManualOperations.h"
#include "link/Vorelmessagec.h"
#include "link/ui/DataDialogs.h"
#include "platform/IniFile.h"
#include "platform/SerialLine.h"

#include <QCheckBox>
#include <QCloseEvent>
#include <QFontDatabase>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QPushButton>
#include <QTextBlock>
#include <QTextCursor>
#include <QTextDocument>
#include <QTextEdit>
#include <QVBoxLayout>

using namespace kestrin;

namespace {
const QString kSection = QStringLiteral("ProgrammingIndicator");
const QString kMain = QStringLiteral("MAIN_PARAMS");
constexpr int kBarMarks = 50;
// 0x7E000 is 516096 bytes, or 504 times 1024; it is only shown in the protocol and limits nothing
// here.
constexpr uint64_t kInnerFlashMaximum = 0x7E000;
constexpr uint32_t kErrorIcon = 0x10;
constexpr uint32_t kInformationIcon = 0x40;
const QChar kBarDot(0x00B7);

// One mark stands for two percent, rounded down: 37 gives 18 marks, 32 dots and " 37%", and 5
// gives 2 marks and " 05%". Only the marks are held to 0 to 100, the number is printed as given.
QString BarText(int percent)
{
    const int marks = qBound(0, percent, 100) / 2;
    return QString(marks, QLatin1Char('|')) + QString(kBarMarks - marks, kBarDot)
           + QStringLiteral(" %1%").arg(percent, 2, 10, QLatin1Char('0'));
}

QString StampedLine(short number)
{
    return Texts.Text(number) + QLatin1Char(' ') + TProgrammingIndicator::TimeStamp();
}

QTextCharFormat PlainFormat()
{
    QTextCharFormat format;
    format.setForeground(Qt::black);
    return format;
}
} // namespace

TProgrammingIndicator::TProgrammingIndicator(TData& data, QWidget* parent) : QDialog(parent), m_data(data)
{
    setObjectName(QStringLiteral("ProgrammingIndicator"));
    setModal(true);
    resize(640, 420);
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    Protocol = new QTextEdit(this);
    Protocol->setObjectName(QStringLiteral("Protocol"));
    Protocol->setAcceptRichText(false);
    Protocol->setReadOnly(true);
    Protocol->setLineWrapMode(QTextEdit::NoWrap);
    Protocol->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
    Protocol->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
    Protocol->setFont(QFontDatabase::systemFont(QFontDatabase::FixedFont));
    layout->addWidget(Protocol, 1);

    Panel1 = new QWidget(this);
    Panel1->setObjectName(QStringLiteral("Panel1"));
    Panel1->setFixedHeight(52);
    auto* panel = new QHBoxLayout(Panel1);
    panel->setContentsMargins(8, 8, 8, 8);
    panel->setSpacing(15);
    AutoCloseCheck = new QCheckBox(Panel1);
    AutoCloseCheck->setObjectName(QStringLiteral("AutoCloseCheck"));
    AutoCloseCheck->setChecked(true);
    RunSDRAMTest = new QCheckBox(Panel1);
    RunSDRAMTest->setObjectName(QStringLiteral("RunSDRAMTest"));
    SaveAsBtn = new QPushButton(Panel1);
    SaveAsBtn->setObjectName(QStringLiteral("SaveAsBtn"));
    SaveAsBtn->setEnabled(false);
    SaveAsBtn->setAutoDefault(false);
    CancelBtn = new QPushButton(Panel1);
    CancelBtn->setObjectName(QStringLiteral("CancelBtn"));
    CancelBtn->setAutoDefault(false);
    panel->addWidget(AutoCloseCheck);
    panel->addWidget(RunSDRAMTest);
    panel->addStretch(1);
    panel->addWidget(SaveAsBtn);
    panel->addWidget(CancelBtn);
    layout->addWidget(Panel1);

    AutoClose.setInterval(500);
    AutoClose.setSingleShot(false);
    // This timer repeats by default, so its handler has to stop it.
    MessageTimer.setInterval(50);
    connect(&AutoClose, &QTimer::timeout, this, &TProgrammingIndicator::AutoCloseTimer);
    connect(&MessageTimer, &QTimer::timeout, this, &TProgrammingIndicator::MessageTimerTimer);
    connect(RunSDRAMTest, &QCheckBox::clicked, this, &TProgrammingIndicator::RunSDRAMTestClick);
    connect(SaveAsBtn, &QPushButton::clicked, this, &TProgrammingIndicator::SaveAsBtnClick);
    connect(CancelBtn, &QPushButton::clicked, this, &TProgrammingIndicator::CancelBtnClick);

    m_cancel = [this] { m_data.CancelOperation(); };
    m_data.AddMessageHandler(TVorelMessageEvent(this, &TProgrammingIndicator::OnTDataMessage));
    UpdateCaptions();
}

TProgrammingIndicator::~TProgrammingIndicator()
{
    // Names the same object and method as the registration; without it the data module would go on
    // calling a destroyed window.
    m_data.RemoveMessageHandler(TVorelMessageEvent(this, &TProgrammingIndicator::OnTDataMessage));
}

PROGRESS_CALLBACK TProgrammingIndicator::Callback()
{
    // The callback holds a bare pointer to this window, so the window must outlive the operation
    // it is handed to.
    return [this](int code, const QString& text) { OnProgress(code, text); };
}

QString TProgrammingIndicator::TimeStamp()
{
    const SYSTEMTIME now = NowLocalSystemTime();
    return FormatTime(&now, QStringLiteral("H:M:S"));
}

void TProgrammingIndicator::OnTDataMessage(CVorelMessage* message)
{
    GuardHandler(message, [&] {
        if (message->Type() == EV_TEXTS_CHANGED)
            UpdateCaptions();
    });
}

// ---- the protocol ----

QStringList TProgrammingIndicator::ProtocolLines() const
{
    QStringList lines;
    // An empty text document still has one block, which would come out as one empty line without
    // this test.
    if (m_lineCount == 0)
        return lines;
    for (QTextBlock block = Protocol->document()->begin(); block.isValid(); block = block.next())
        lines << block.text();
    return lines;
}

void TProgrammingIndicator::ClearProtocol()
{
    Protocol->clear();
    m_lineCount = 0;
}

void TProgrammingIndicator::AddLine(const QString& text)
{
    QTextCursor cursor(Protocol->document());
    cursor.movePosition(QTextCursor::End);
    // The first line goes into the block that an empty document already has; each later one opens
    // a block of its own. The count therefore gives the block number of the line just added as
    // m_lineCount - 1, which DrawBar and the section start rely on.
    if (m_lineCount > 0)
        cursor.insertBlock(QTextBlockFormat(), PlainFormat());
    cursor.insertText(text, PlainFormat());
    ++m_lineCount;
}

void TProgrammingIndicator::CaretToEnd()
{
    QTextCursor cursor = Protocol->textCursor();
    cursor.movePosition(QTextCursor::End);
    Protocol->setTextCursor(cursor);
    Protocol->ensureCursorVisible();
}

void TProgrammingIndicator::ResetMarkers()
{
    m_nSectionLine = m_nSectionEnd = m_nBarLine = m_nBarStart = m_nLastPercent = -1;
}

// Creates the bar on first use and then rewrites that same line, wherever later lines have put it.
// A first call with 40 adds the line at 0 and at once replaces it with the text for 40; a repeated
// percent changes nothing.
void TProgrammingIndicator::DrawBar(int percent)
{
    QTextDocument* doc = Protocol->document();
    if (m_nBarLine < 0) {
        AddLine(BarText(0));
        m_nBarLine = m_lineCount - 1;
        m_nBarStart = doc->findBlockByNumber(m_nBarLine).position();
        m_nLastPercent = 0;
    } else if (percent == 0 && m_nLastPercent != 0) {
        m_nLastPercent = -1; // a new section starts the bar again
    }
    if (percent == m_nLastPercent)
        return;
    // The whole line is written again: a percent below the last one then
    // still shows 50 marks, the blank and its digits.
    const QTextBlock block = doc->findBlockByNumber(m_nBarLine);
    // The block is looked up by number at each call, as text put in before it would shift a stored
    // position. Inserting over the selection replaces the old bar.
    QTextCursor cursor(block);
    cursor.movePosition(QTextCursor::EndOfBlock, QTextCursor::KeepAnchor);
    cursor.insertText(BarText(percent), PlainFormat());
    m_nLastPercent = percent;
}

// Takes the bar line out and then adds the coloured word to the section's own line. The bar goes
// first because its removal can move the section line up by one. With no section open only the bar
// is removed, and a second call finds both markers at -1 and does nothing.
void TProgrammingIndicator::CloseSection(const QString& word, bool good)
{
    QTextDocument* doc = Protocol->document();
    if (m_nBarLine >= 0) {
        QTextCursor cursor(doc->findBlockByNumber(m_nBarLine));
        // As the only line it is emptied but its block stays, which agrees with a line count of 0:
        // the next AddLine writes into that block.
        if (m_nBarLine == 0 && m_lineCount == 1) {
            cursor.movePosition(QTextCursor::EndOfBlock, QTextCursor::KeepAnchor);
        } else if (m_nBarLine == m_lineCount - 1) {
            // The last line: its line break is the one in front of it.
            cursor.movePosition(QTextCursor::PreviousCharacter);
            cursor.movePosition(QTextCursor::End, QTextCursor::KeepAnchor);
        } else {
            // From the start of the bar to the start of the next line, so the bar's own line break
            // goes with it.
            cursor.movePosition(QTextCursor::NextBlock, QTextCursor::KeepAnchor);
        }
        cursor.removeSelectedText();
        --m_lineCount;
        if (m_nSectionLine > m_nBarLine) {
            --m_nSectionLine;
            m_nSectionEnd -= int(BarText(m_nLastPercent < 0 ? 0 : m_nLastPercent).size()) + 1;
        }
        m_nBarLine = m_nBarStart = -1;
        // After a failure the percent is kept, because the error branch prints it once the bar
        // itself is gone.
        if (good)
            m_nLastPercent = -1;
    }
    if (m_nSectionLine >= 0) {
        const QTextBlock block = doc->findBlockByNumber(m_nSectionLine);
        QTextCursor cursor(block);
        cursor.movePosition(QTextCursor::EndOfBlock);
        cursor.insertText(QStringLiteral(" "), PlainFormat());
        QTextCharFormat coloured = PlainFormat();
        coloured.setForeground(good ? QColor(0, 128, 0) : QColor(255, 0, 0));
        cursor.insertText(word, coloured);
        m_nSectionLine = -1;
        CaretToEnd();
        Protocol->setCurrentCharFormat(PlainFormat());
    }
}

QString TProgrammingIndicator::PortLine() const
{
    const SerialLine& port = m_data.Port();
    return QStringLiteral("%1 %2, %3 %4").arg(Texts.Text(588), port.portName(), Texts.Text(589)).arg(port.baudRate());
}

// ---- the progress codes ----

void TProgrammingIndicator::OnProgress(int code, const QString& text)
{
    GuardWork([code] { return QStringLiteral("progress %1").arg(code); }, [&] { OnProgressCode(code, text); });
}

// Begins a programming run on an empty protocol. A result of 0 means still running, so it is set
// here for the end codes to be accepted, and m_bIdle is cleared so that the window cannot be
// closed under the run.
void TProgrammingIndicator::StartProgramming(const QString& fileName)
{
    m_nMode = 1;
    m_nResult = 0;
    AutoClose.stop();
    ClearProtocol();
    AddLine(StampedLine(583));
    const EPROM_BUFFER& inner = m_data.m_contextEPROM.mainImage;
    // The inner image counts only if it holds data; the total adds what the context reports for
    // the rest.
    const uint64_t innerSize = inner.HoldsData() ? uint64_t(inner.end - inner.start) : 0;
    const uint64_t total = innerSize + m_data.m_contextEPROM.GetTotalSize();
    AddLine(Texts.Text(584) + QLatin1Char(' ') + fileName + QStringLiteral(" - ") + Texts.Text(585)
            + QLatin1Char(' ') + FormatSizeText(total));
    AddLine(QStringLiteral("%1 %2; %3 %4")
                .arg(Texts.Text(586), FormatSizeText(innerSize), Texts.Text(587), FormatSizeText(kInnerFlashMaximum)));
    const QString crystal = m_data.Settings() ? m_data.Settings()->ReadString(kMain, QStringLiteral("QuartzFrequency"),
                                                                              QStringLiteral("12000"))
                                              : QStringLiteral("12000");
    const SerialLine& port = m_data.Port();
    AddLine(QStringLiteral("%1 %2, %3 %4, %5 %6%7")
                .arg(Texts.Text(588), port.portName(), Texts.Text(589))
                .arg(port.baudRate())
                .arg(Texts.Text(590), crystal, Texts.Text(603)));
    ResetMarkers();
    m_bIdle = false;
    SaveAsBtn->setEnabled(false);
    RunSDRAMTest->show();
    UpdateCaptions();
}

// Opens a further block in the same protocol. Inside a programming run, mode 1, it stays part of
// that run and keeps its result; in any other mode it begins a transfer of its own, mode 3, with
// the result back at 0. A null procedure line writes nothing, while an empty one would leave an
// empty line.
void TProgrammingIndicator::StartBlock(const QString& procedureLine)
{
    if (m_nMode != 1) {
        m_nMode = 3;
        m_nResult = 0;
    }
    AutoClose.stop();
    AddLine(QStringLiteral(""));
    if (!procedureLine.isNull())
        AddLine(procedureLine);
    AddLine(PortLine());
    ResetMarkers();
    m_bIdle = false;
    SaveAsBtn->setEnabled(false);
}

void TProgrammingIndicator::OnProgressCode(int code, const QString& text)
{
    // Codes 0 to 100 are percentages and return here, so a named code in that range would never
    // reach the switch.
    if (code >= 0 && code <= 100) {
        DrawBar(code);
        CaretToEnd();
        if (!text.isNull())
            AddLine(text);
        return;
    }
    switch (code) {
    case PROGRESS_START:
        StartProgramming(text);
        break;
    case PROGRESS_TRANSFER_START:
        m_nMode = 3;
        m_nResult = 0;
        RunSDRAMTest->hide();
        UpdateCaptions();
        ClearProtocol();
        AddLine(StampedLine(583));
        // A null line is passed because this block has no procedure name, just the port line.
        StartBlock(QString());
        break;
    case PROGRESS_RESOURCES:
        StartBlock(Texts.Text(591));
        break;
    case PROGRESS_TREE_LOADING:
        StartBlock(Texts.Format(592, text));
        break;
    case PROGRESS_SENDING_FILE: {
        QString line = Texts.Text(593) + QLatin1Char(' ') + text;
        const qsizetype size = m_data.m_contextFS.data.size();
        if (size != 0)
            line += QStringLiteral(" - ") + FormatSizeText(uint64_t(size));
        AddLine(line);
        break;
    }
    case PROGRESS_SECTION_START:
        AddLine(text);
        m_nSectionLine = m_lineCount - 1;
        m_nSectionEnd = Protocol->document()->characterCount() - 1;
        break;
    case PROGRESS_SECTION_DONE:
        CloseSection(Texts.Text(595), true);
        break;
    case PROGRESS_PROTOCOL:
        if (!text.isNull())
            AddLine(text);
        break;
    case PROGRESS_DONE:
        // Only the first end counts. The result also starts at 2, so an end code that comes before
        // any start is ignored too.
        if (m_nResult != 0)
            break;
        AddLine(StampedLine(594));
        OperationFinished(1);
        break;
    case PROGRESS_ERROR:
        if (m_nResult != 0)
            break;
        // Order matters here: the section is closed while its line numbers still hold, the percent
        // is read next, and OperationFinished resets both afterwards.
        CloseSection(Texts.Text(597), false);
        AddLine(StampedLine(600));
        AddLine(text.isNull() ? QStringLiteral("") : text);
        if (m_nLastPercent != -1)
            AddLine(Texts.Text(602) + QLatin1Char(' ') + QString::number(m_nLastPercent) + QLatin1Char('%'));
        PostMessageBox(text, Texts.Text(601), kErrorIcon);
        OperationFinished(2);
        break;
    case PROGRESS_CANCELLED:
        if (m_nResult != 0)
            break;
        CloseSection(Texts.Text(596), false);
        AddLine(StampedLine(598));
        PostMessageBox(text, Texts.Text(599), kInformationIcon);
        OperationFinished(2);
        break;
    default:
        CaretToEnd();
        if (!text.isNull())
            AddLine(text);
        break;
    }
}

// Ends whichever operation runs: mode 1 becomes 2 and mode 3 becomes 4, while any other mode
// stays. It needs a result other than 0, since 0 stands for running and would keep the cancel
// button from closing the window.
void TProgrammingIndicator::OperationFinished(int result)
{
    ResetMarkers();
    if (m_nMode == 1)
        m_nMode = 2;
    else if (m_nMode == 3)
        m_nMode = 4;
    m_nResult = result;
    SaveAsBtn->setEnabled(true);
    AutoClose.start();
    m_bIdle = true;
    UpdateCaptions();
}

// Only stores the box and starts the timer, so the progress callback returns before a modal box
// opens. A second post before the timer fires replaces the first.
void TProgrammingIndicator::PostMessageBox(const QString& text, const QString& caption, uint32_t flags)
{
    m_sMessageText = text;
    m_sMessageCaption = caption;
    m_nMessageFlags = flags;
    MessageTimer.start();
}

void TProgrammingIndicator::UpdateCaptions()
{
    // Both tables are indexed by m_nMode: 0 before any operation, 1 and 2 for programming running
    // and ended, 3 and 4 for a transfer. The running modes 1 and 3 share button text 578, the
    // others 579.
    static const short kWindow[] = {575, 571, 573, 572, 574};
    static const short kButton[] = {579, 578, 579, 578, 579};
    const int mode = m_nMode < 5 ? m_nMode : 0;
    setWindowTitle(Texts.Text(kWindow[mode]));
    SetButtonCaption(CancelBtn, 0, kButton[mode]);
    SetButtonCaption(RunSDRAMTest, 0, 576);
    SetButtonCaption(AutoCloseCheck, 0, 577);
    SetButtonCaption(SaveAsBtn, 0, 580);
}

// ---- the window ----

void TProgrammingIndicator::FormShow()
{
    m_data.LoadFormPlacement(this, false);
    if (IniFile* ini = m_data.Settings()) {
        // The box's present state is the default, so without a stored value it keeps what the
        // constructor set.
        AutoCloseCheck->setChecked(ini->ReadBool(kSection, QStringLiteral("AutoClose"), AutoCloseCheck->isChecked()));
        RunSDRAMTest->setChecked(ini->ReadBool(kMain, QStringLiteral("RunSDRAMTest"), true));
    }
    UpdateCaptions();
}

void TProgrammingIndicator::FormClose()
{
    if (IniFile* ini = m_data.Settings()) {
        ini->WriteBool(kSection, QStringLiteral("AutoClose"), AutoCloseCheck->isChecked());
        ini->WriteBool(kMain, QStringLiteral("RunSDRAMTest"), RunSDRAMTest->isChecked());
    }
    m_data.SaveFormPlacement(this, false);
}

void TProgrammingIndicator::RunSDRAMTestClick()
{
    if (IniFile* ini = m_data.Settings())
        ini->WriteBool(kMain, QStringLiteral("RunSDRAMTest"), RunSDRAMTest->isChecked());
    m_data.SaveFormPlacement(this, false);
}

void TProgrammingIndicator::SaveAsBtnClick()
{
    SAVE_DIALOG_SETUP setup;
    setup.defaultExt = QStringLiteral("log");
    setup.filter = Texts.FileFilter(37, QStringLiteral("*.log"), true);
    setup.filterIndex = 1;
    if (!DataDialogs().RunSaveDialog(setup))
        return;
    QString error;
    if (!SaveCp1251Lines(setup.fileName, ProtocolLines(), &error))
        MessagesSystem.MessageBox(Texts.Format(18, setup.fileName) + QLatin1Char('\n') + error, Texts.Text(381),
                                  kErrorIcon);
}

// While an operation runs, the first press asks it to stop and leaves the window open, as the
// result is still 0. If the cancel reports its end before it returns, the result is already set
// and the window closes at once. From then on m_bIdle also lets the close box work, even if no end
// ever comes.
void TProgrammingIndicator::CancelBtnClick()
{
    if (!m_bIdle && m_cancel)
        m_cancel();
    m_bIdle = true;
    if (m_nResult != 0)
        done(m_nResult);
}

void TProgrammingIndicator::AutoCloseTimer()
{
    // An end that came before the window did waits for it.
    if (!isVisible())
        return;
    // The timer repeats while the window is hidden; the first tick that finds it visible is the
    // last, whether or not the box asks for closing.
    AutoClose.stop();
    m_bIdle = true;
    if (AutoCloseCheck->isChecked() && isVisible())
        done(m_nResult);
}

void TProgrammingIndicator::MessageTimerTimer()
{
    // Stopped before the box opens: the box runs its own event loop, in which the timer would fire
    // again and open another.
    MessageTimer.stop();
    MessagesSystem.MessageBox(m_sMessageText, m_sMessageCaption, m_nMessageFlags);
}

void TProgrammingIndicator::showEvent(QShowEvent* event)
{
    QDialog::showEvent(event);
    // A spontaneous show comes from the window system, such as a restore; reloading the settings
    // then would undo what the user has ticked.
    if (!event->spontaneous())
        FormShow();
}

void TProgrammingIndicator::closeEvent(QCloseEvent* event)
{
    if (!FormCloseQuery()) {
        event->ignore();
        return;
    }
    // The close box ends with the operation's result, as the button does.
    event->accept();
    // An operation that was cancelled but never reported its end has result 0, which is returned
    // as 2.
    done(m_nResult == 0 ? 2 : m_nResult);
}

void TProgrammingIndicator::keyPressEvent(QKeyEvent* event)
{
    if (event->key() == Qt::Key_Escape) {
        // Escape takes the cancel button's path, so it also stops a running operation, which a
        // plain reject would not do.
        CancelBtnClick();
        event->accept();
        return;
    }
    QDialog::keyPressEvent(event);
}

void TProgrammingIndicator::done(int result)
{
    // The last gate for every way out: while an operation runs the call has no effect. The
    // settings are saved before the base class hides the window, as the visible test guards them.
    if (!FormCloseQuery())
        return;
    AutoClose.stop();
    if (isVisible())
        FormClose();
    QDialog::done(result);
}
