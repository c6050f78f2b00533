/*
 * Each adapter implements an abstract control or responder on top of one Qt widget, so that
 * callers need not know the widget. The widgets belong to the window that made them: a QPointer
 * turns null when its widget is deleted, and the status, history and edit methods test it before
 * use.
 */
#pragma once
// The widget side of the message channel: the responder that shows a real
// QMessageBox, and the status and history controls over Qt widgets.

#include "library/DateTime.h"
#include "library/MessagesSystem.h"

#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPointer>
#include <QStatusBar>

namespace kestrin {

class CQtMessageBoxResponder : public CMessageBoxResponder {
public:
    // With a null parent, or one deleted since, the box opens without an owner window.
    explicit CQtMessageBoxResponder(QWidget* parent = nullptr) : m_parent(parent) {}
    int Answer(const QString& text, const QString& caption, unsigned flags) override;
    // Gives IDUNANSWERED when the bond breaks, even if a button was pressed.
    int AnswerBound(const QString& text, const QString& caption, unsigned flags, const CBoxBond& bond) override;

private:
    QPointer<QWidget> m_parent;
};

class CLabelStatus : public CStatusControl {
public:
    explicit CLabelStatus(QLabel* label) : m_label(label) {}
    void SetStatusText(const QString& text) override;

private:
    QPointer<QLabel> m_label;
};

class CStatusBarStatus : public CStatusControl {
public:
    explicit CStatusBarStatus(QStatusBar* bar) : m_bar(bar) {}
    void SetStatusText(const QString& text) override;

private:
    QPointer<QStatusBar> m_bar;
};

class CPlainTextHistory : public CHistoryControl {
public:
    explicit CPlainTextHistory(QPlainTextEdit* edit) : m_edit(edit) {}
    // Counts text blocks, so a line wrapped on the screen counts once.
    int LineCount() const override;
    void RemoveFirstLine() override;
    void AppendLine(const QString& line) override;

private:
    QPointer<QPlainTextEdit> m_edit;
};

// The masked time editor's edit control.
class CLineEditTimeControl : public CTimeEditControl {
public:
    explicit CLineEditTimeControl(QLineEdit* edit) : m_edit(edit) {}
    int SelStart() const override;
    void SetSelStart(int position) override;
    // Selects from the present SelStart(), so the start has to be set first; a length of 0 or less
    // drops the selection.
    void SetSelLength(int length) override;

private:
    QPointer<QLineEdit> m_edit;
};

} // namespace kestrin
