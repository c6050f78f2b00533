/*
 * Turns message flags into a real message box and its outcome back into a button id, and carries
 * status, history and time-edit calls over to Qt widgets. The box runs through ExecBound, so it
 * can close unanswered when its bond breaks. The widget adapters do nothing, or return 0, once
 * their widget is gone.
 */
#include "library/ui/MessageControls.h"

#include "library/LibraryTexts.h"
#include "library/ui/BoundDialog.h"

#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QStatusBar>
#include <QTextBlock>
#include <QTextCursor>

namespace kestrin {

namespace {
QMessageBox::Icon IconOf(unsigned flags)
{
    // The icon is one value in a masked field, not separate bits, so it is compared whole.
    switch (flags & MB_ICONMASK) {
    case MB_ICONHAND: return QMessageBox::Critical;
    case MB_ICONQUESTION: return QMessageBox::Question;
    case MB_ICONEXCLAMATION: return QMessageBox::Warning;
    case MB_ICONINFORMATION: return QMessageBox::Information;
    default: return QMessageBox::NoIcon;
    }
}

QString ButtonText(int id)
{
    // An id's distance from IDOK is its text's distance from Ok, so both lists must keep the same
    // order.
    return LibraryText(int(LibText::Ok) + id - IDOK);
}

// The role places the button in the platform's order, and Qt falls back on it for Escape when no
// escape button is set: a lone No in a Yes/No box takes it. The answer itself never comes from the
// role.
QMessageBox::ButtonRole RoleOf(int id)
{
    switch (id) {
    case IDOK:
    case IDYES:
    case IDRETRY: return QMessageBox::AcceptRole;
    case IDNO: return QMessageBox::NoRole;
    case IDCANCEL:
    case IDABORT: return QMessageBox::RejectRole;
    default: return QMessageBox::ActionRole;
    }
}
} // namespace

int CQtMessageBoxResponder::Answer(const QString& text, const QString& caption, unsigned flags)
{
    return AnswerBound(text, caption, flags, CBoxBond());
}

int CQtMessageBoxResponder::AnswerBound(const QString& text, const QString& caption, unsigned flags,
                                        const CBoxBond& bond)
{
    QMessageBox box(IconOf(flags), caption, text, QMessageBox::NoButton, m_parent);
    const QList<int> ids = MessageBoxButtons(flags);
    const int defaultId = MessageBoxDefaultButton(flags);
    // Filled in step with ids: a button's index here is its id's index there, which the escape
    // button and the answer rely on.
    QList<QAbstractButton*> buttons;
    for (int id : ids) {
        QPushButton* b = box.addButton(ButtonText(id), RoleOf(id));
        buttons.append(b);
        if (id == defaultId)
            box.setDefaultButton(b);
    }
    // Escape answers Cancel where there is one, else the only button.
    if (ids.contains(IDCANCEL))
        box.setEscapeButton(buttons[ids.indexOf(IDCANCEL)]);
    else if (ids.size() == 1)
        box.setEscapeButton(buttons.front());
    if (ExecBound(box, bond) < 0)
        return IDUNANSWERED;
    // For buttons added by text exec()'s result is no id, so the clicked button is looked up
    // instead.
    const int index = int(buttons.indexOf(box.clickedButton()));
    if (index >= 0)
        return ids[index];
    // Reached when the box closed without a known button being clicked.
    return ids.contains(IDCANCEL) ? IDCANCEL : defaultId;
}

void CLabelStatus::SetStatusText(const QString& text)
{
    if (m_label)
        m_label->setText(text);
}

void CStatusBarStatus::SetStatusText(const QString& text)
{
    if (!m_bar)
        return;
    if (text.isEmpty())
        m_bar->clearMessage();
    else
        m_bar->showMessage(text);
}

int CPlainTextHistory::LineCount() const
{
    // An empty document still has one block, so blockCount() alone would report 1.
    if (!m_edit || m_edit->document()->isEmpty())
        return 0;
    return m_edit->document()->blockCount();
}

void CPlainTextHistory::RemoveFirstLine()
{
    if (!m_edit || m_edit->document()->isEmpty())
        return;
    QTextCursor cursor(m_edit->document()->firstBlock());
    cursor.select(QTextCursor::BlockUnderCursor);
    // Selecting the first block leaves out the break after it; this step takes the break in, or an
    // empty line would stay on top. With a single line there is nothing further to take.
    cursor.movePosition(QTextCursor::NextCharacter, QTextCursor::KeepAnchor);
    cursor.removeSelectedText();
}

void CPlainTextHistory::AppendLine(const QString& line)
{
    if (m_edit)
        m_edit->appendPlainText(line);
}

int CLineEditTimeControl::SelStart() const
{
    if (!m_edit)
        return 0;
    // The cursor may stand at either end of a selection, and selectionStart() is -1 without one,
    // so each case needs its own source.
    return m_edit->hasSelectedText() ? m_edit->selectionStart() : m_edit->cursorPosition();
}

void CLineEditTimeControl::SetSelStart(int position)
{
    if (m_edit)
        m_edit->setCursorPosition(position);
}

void CLineEditTimeControl::SetSelLength(int length)
{
    if (!m_edit)
        return;
    // Taken before the selection changes, so a new length keeps the old left end.
    const int start = SelStart();
    if (length <= 0)
        m_edit->setCursorPosition(start);
    else
        m_edit->setSelection(start, length);
}

} // namespace kestrin
