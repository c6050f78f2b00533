/*
 * Searches the text view of a console window or of the current tab of a logs window and selects
 * the hit there. SetTarget remembers the window and shows the dialog, and each search asks
 * GetTargetEdit again, since the active tab may have changed. FindBtnClick turns caret, options
 * and direction into a call of FindForward or FindBackward, which only read the document and
 * return a start of -1 when nothing matches. The selected hit becomes the starting point of the
 * next search, so repeated clicks walk through the text.
 */
#include "monitoring/ui/FindInLogF.h"

#include "library/MessagesSystem.h"
#include "link/DataM.h"
#include "link/Vorelmessagec.h"
#include "monitoring/ui/ConsoleF.h"
#include "monitoring/ui/LogsF.h"

#include <QCheckBox>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QShowEvent>
#include <QTabWidget>
#include <QTextDocument>
#include <QTextEdit>
#include <QVBoxLayout>

using namespace kestrin;

namespace {

TFindInLogForm* g_instance = nullptr;

QTextDocument::FindFlags Flags(bool matchCase, bool wholeWord)
{
    QTextDocument::FindFlags flags;
    if (matchCase)
        flags |= QTextDocument::FindCaseSensitively;
    if (wholeWord)
        flags |= QTextDocument::FindWholeWords;
    return flags;
}

} // namespace

// A null document or an empty text gives the default hit, whose start is -1. A negative from
// counts as the start of the document, and the search doesn't wrap round at the end.
FIND_HIT FindForward(const QTextDocument* doc, const QString& text, int from, bool matchCase, bool wholeWord)
{
    FIND_HIT hit;
    if (!doc || text.isEmpty())
        return hit;
    const QTextCursor c = doc->find(text, std::max(0, from), Flags(matchCase, wholeWord));
    if (!c.isNull()) {
        hit.start = c.selectionStart();
        hit.length = c.selectionEnd() - c.selectionStart();
    }
    return hit;
}

// The last hit that starts before the caret, as the document's own search
// would find it, in one pass from the caret back: a search per window to the
// document's end would cost the square of a full view.
FIND_HIT FindBackward(const QTextDocument* doc, const QString& text, int caret, bool matchCase, bool wholeWord)
{
    FIND_HIT best;
    if (!doc || text.isEmpty() || caret <= 0)
        return best;
    // Positions of the document are the characters of its plain text, a line
    // break counting one.
    const QString plain = doc->toPlainText();
    const Qt::CaseSensitivity cs = matchCase ? Qt::CaseSensitive : Qt::CaseInsensitive;
    const qsizetype len = text.size();
    // Starting at caret - 1 leaves out a hit that begins at the caret. In "abcabc" with the caret
    // at 3, "abc" is found at 0; with the caret at 4 the hit at 3 is taken, though it runs past
    // the caret. After a hit at 0 the loop must end by itself, because lastIndexOf takes -1 as the
    // last character and would start over.
    for (qsizetype at = plain.lastIndexOf(text, std::min<qsizetype>(caret - 1, plain.size() - 1), cs); at >= 0;
         at = at > 0 ? plain.lastIndexOf(text, at - 1, cs) : -1) {
        const qsizetype after = at + len;
        // A neighbour that is a letter or digit rejects the hit and the loop goes on further back.
        // An underscore is neither, so it counts as a word boundary.
        if (wholeWord
            && ((at > 0 && plain.at(at - 1).isLetterOrNumber()) || (after < plain.size() && plain.at(after).isLetterOrNumber())))
            continue;
        best.start = int(at);
        best.length = int(len);
        return best;
    }
    return best;
}

TFindInLogForm::TFindInLogForm(TData& data, QWidget* parent) : QDialog(parent), m_data(data)
{
    g_instance = this;
    setObjectName(QStringLiteral("FindInLogForm"));
    setWindowTitle(QStringLiteral("Поиск"));
    setWindowFlag(Qt::WindowStaysOnTopHint);
    auto* layout = new QVBoxLayout(this);
    auto* row = new QHBoxLayout;
    row->addWidget(new QLabel(QStringLiteral("Искать текст"), this));
    Text = new QLineEdit(this);
    row->addWidget(Text, 1);
    layout->addLayout(row);
    auto* options = new QHBoxLayout;
    Direction = new QGroupBox(QStringLiteral("Направление"), this);
    auto* dir = new QVBoxLayout(Direction);
    DirectionForward = new QRadioButton(QStringLiteral("Вперед"), Direction);
    DirectionBackward = new QRadioButton(QStringLiteral("Назад"), Direction);
    DirectionBackward->setChecked(true);
    dir->addWidget(DirectionForward);
    dir->addWidget(DirectionBackward);
    options->addWidget(Direction);
    auto* checks = new QVBoxLayout;
    MatchCase = new QCheckBox(QStringLiteral("С учетом регистра"), this);
    WholeWord = new QCheckBox(QStringLiteral("Слово целиком"), this);
    checks->addWidget(MatchCase);
    checks->addWidget(WholeWord);
    options->addLayout(checks);
    auto* buttons = new QVBoxLayout;
    FindBtn = new QPushButton(QStringLiteral("Поиск"), this);
    FindBtn->setDefault(true);
    CloseBtn = new QPushButton(QStringLiteral("Закрыть"), this);
    buttons->addWidget(FindBtn);
    buttons->addWidget(CloseBtn);
    options->addLayout(buttons);
    layout->addLayout(options);
    layout->setSizeConstraint(QLayout::SetMinimumSize);
    connect(FindBtn, &QPushButton::clicked, this, &TFindInLogForm::FindBtnClick);
    connect(CloseBtn, &QPushButton::clicked, this, &QDialog::close);
    m_data.AddMessageHandler(TVorelMessageEvent(this, &TFindInLogForm::OnDataMessage));
}

TFindInLogForm::~TFindInLogForm()
{
    m_data.RemoveMessageHandler(TVorelMessageEvent(this, &TFindInLogForm::OnDataMessage));
    // A newer window may have taken the place of this one; its pointer must stay.
    if (g_instance == this)
        g_instance = nullptr;
}

TFindInLogForm* TFindInLogForm::Instance()
{
    return g_instance;
}

int TFindInLogForm::DirectionIndex() const
{
    // The value -2 means that nothing is forced and the radio buttons decide.
    if (m_forcedDirection != -2)
        return m_forcedDirection;
    if (DirectionForward->isChecked())
        return 0;
    if (DirectionBackward->isChecked())
        return 1;
    return -1;
}

void TFindInLogForm::SetDirectionIndex(int index)
{
    // An index other than 0 or 1 has no button, so it is kept aside and handed back by
    // DirectionIndex; FindBtnClick then reports it as an internal error.
    m_forcedDirection = -2;
    if (index == 0)
        DirectionForward->setChecked(true);
    else if (index == 1)
        DirectionBackward->setChecked(true);
    else
        m_forcedDirection = index;
}

void TFindInLogForm::SetTarget(QWidget* window)
{
    m_target = window;
    m_edit = nullptr;
    // A console has one view, taken here once; for a logs window the edit stays null and
    // GetTargetEdit looks it up at the time of use.
    if (auto* console = qobject_cast<TConsoleForm*>(window))
        m_edit = console->ConsoleLog;
    show();
    raise();
}

void TFindInLogForm::Forget(QWidget* window)
{
    if (m_target == window) {
        m_target = nullptr;
        m_edit = nullptr;
    }
}

QTextEdit* TFindInLogForm::GetTargetEdit()
{
    // The kept edit serves as long as its parent is visible. Switching the tab of a logs window
    // hides the old page, so the lookup below runs again on the current one.
    if (m_edit && m_edit->parentWidget() && m_edit->parentWidget()->isVisible())
        return m_edit;
    m_edit = nullptr;
    if (auto* logs = qobject_cast<TLogsForm*>(m_target.data())) {
        if (QWidget* page = logs->LogsPool->currentWidget())
            m_edit = page->findChild<QTextEdit*>();
    }
    return m_edit;
}

void TFindInLogForm::showEvent(QShowEvent* event)
{
    QDialog::showEvent(event);
    // A spontaneous show comes from the window system, such as restoring a minimised window; the
    // text typed so far must survive it.
    if (!event->spontaneous())
        FormShow();
}

void TFindInLogForm::FormShow()
{
    Text->setFocus();
    QTextEdit* edit = GetTargetEdit();
    // The selection of the target becomes the search text; without a target or a selection the
    // field is emptied.
    Text->setText(edit ? edit->textCursor().selectedText() : QString());
}

void TFindInLogForm::FindBtnClick()
{
    QTextEdit* edit = GetTargetEdit();
    if (!edit) {
        MessagesSystem.MessageBox(QStringLiteral("Не выбран активный лог"), QStringLiteral("Внимание!"), MB_ICONWARNING);
        return;
    }
    const QString text = Text->text();
    if (text.isEmpty()) {
        MessagesSystem.MessageBox(QStringLiteral("Не введен искомый текст"), QStringLiteral("Внимание!"), MB_ICONWARNING);
        return;
    }
    const QTextCursor caret = edit->textCursor();
    FIND_HIT hit;
    switch (DirectionIndex()) {
    case 0: {
        // A hit at the caret counts; a selected hit is passed over.
        const int from = caret.hasSelection() ? caret.selectionStart() + 1 : caret.position();
        hit = FindForward(edit->document(), text, from, MatchCase->isChecked(), WholeWord->isChecked());
        break;
    }
    case 1:
        // FindBackward takes only hits that start before the given position, so passing the start
        // of the selection steps over the hit found last.
        hit = FindBackward(edit->document(), text, caret.hasSelection() ? caret.selectionStart() : caret.position(),
                           MatchCase->isChecked(), WholeWord->isChecked());
        break;
    default:
        ReportInternalError("%s: Direction->ItemIndex=%d", "TFindInLogForm::FindBtnClick", DirectionIndex());
        return;
    }
    if (hit.start < 0) {
        MessagesSystem.MessageBox(QStringLiteral("Вхождений не обнаружено"), QStringLiteral("Поиск завершен"),
                                  MB_ICONINFORMATION);
        return;
    }
    // The anchor goes to the start of the hit and the caret to its end, which gives the next click
    // a selection to step from.
    QTextCursor select(edit->document());
    select.setPosition(hit.start);
    select.setPosition(hit.start + hit.length, QTextCursor::KeepAnchor);
    edit->setTextCursor(select);
    edit->ensureCursorVisible();
    edit->setFocus();
}
