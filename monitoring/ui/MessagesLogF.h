#pragma once
// The history of what the program told the user: the message system writes
// every status text and message box into the view Log.

#include "library/MessagesSystem.h"

#include <QDialog>
#include <QPointer>
#include <QTextEdit>

class CVorelMessage;
class QMenu;
class QAction;
class QToolButton;
class TData;

// The message system's history over a rich edit.
class CTextEditHistory : public kestrin::CHistoryControl {
public:
    explicit CTextEditHistory(QTextEdit* edit) : m_edit(edit) {}
    int LineCount() const override;
    void RemoveFirstLine() override;
    void AppendLine(const QString& line) override;

private:
    QPointer<QTextEdit> m_edit;
};

// A view's lines; an empty view has none.
QStringList ViewLines(const QTextEdit* view);
// The save dialog of the histories, then the view's lines into the chosen
// file; a failure shows text 18 under the caption text. False when not saved.
bool SaveViewAs(const QTextEdit* view, short captionNumber);
// Sizes a history window so that its view shows `rows` lines of `columns`
// average characters, and each of `lines` whole; a saved placement then
// overrides it.
void SizeToShowLines(QWidget* form, QTextEdit* view, int columns, int rows, const QStringList& lines = {});

class TMessagesLogForm : public QDialog {
    Q_OBJECT
public:
    explicit TMessagesLogForm(TData& data, QWidget* parent = nullptr);
    ~TMessagesLogForm() override;

    void SetTexts();
    void SaveBtnClick();
    void TunePrinterItemClick();
    // What CMessagesSystem::Init takes as its history control.
    kestrin::CHistoryControl* History() { return &m_history; }

    QTextEdit* Log = nullptr;
    QWidget* ButtonsPanel = nullptr;
    QToolButton* SaveBtn = nullptr;
    QToolButton* CloseBtn = nullptr;
    QToolButton* PrintBtn = nullptr;
    QToolButton* PrintExBtn = nullptr;
    QMenu* PrintMenu = nullptr;
    QAction* PrintByDefaultsItem = nullptr;
    QAction* ShowPrintDialogItem = nullptr;
    QAction* TunePrinterItem = nullptr;

private:
    void OnDataMessage(CVorelMessage* message);

    TData& m_data;
    CTextEditHistory m_history;
};
