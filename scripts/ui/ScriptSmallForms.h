/*
 * Declares three dialogs whose child widgets are public fields, created in the constructors and
 * owned through Qt parents. The text dialog answers through its result code, the settings dialog
 * steers its close question with two private flags, and the cancel window offers a click as a
 * field to poll.
 */
#pragma once
// The editor's small windows: the text of a route that does not parse, the
// editor's settings dialog and the window of a long operation.

#include <QDialog>

#include <cstdint>

class QLabel;
class QPushButton;
class QSpinBox;
class QTextEdit;
class QTimer;
class QWidget;

namespace kestrin {

class TScriptTextForm : public QDialog {
    Q_OBJECT
public:
    explicit TScriptTextForm(QWidget* parent = nullptr);
    void FormShow();
    // 4 here and 2 for Cancel lie outside QDialog's own 0 and 1, so Escape, which gives 0, can be
    // told from both buttons.
    void RetryBtnClick() { done(4); }
    void CancelBtnClick() { done(2); }

    QTextEdit* Text = nullptr;
    QWidget* ToolsPanel = nullptr;
    QPushButton* RetryBtn = nullptr;
    QPushButton* CancelBtn = nullptr;

protected:
    void showEvent(QShowEvent* event) override;
};

class TScriptEditorTunesForm : public QDialog {
    Q_OBJECT
public:
    explicit TScriptEditorTunesForm(QWidget* parent = nullptr);
    ~TScriptEditorTunesForm() override;
    void FormShow();
    bool IsChanged() const;
    bool SaveSettings();
    void EditChange();
    void ApplyBtnClick();
    void OkBtnClick();
    void CancelBtnClick();
    // False keeps the dialog open.
    bool FormCloseQuery();

    QLabel* MaxEventlistsCountCaption = nullptr;
    QSpinBox* MaxEventlistsCountEdit = nullptr;
    QPushButton* OkBtn = nullptr;
    QPushButton* ApplyBtn = nullptr;
    QPushButton* CancelBtn = nullptr;

protected:
    void showEvent(QShowEvent* event) override;
    void closeEvent(QCloseEvent* event) override;
    void reject() override;

private:
    int StoredValue() const;
    // Set by Cancel, cleared by FormShow; while set, IsChanged answers false.
    bool m_cancelled = false;
    // True only while the dialog's own code is closing it.
    bool m_closing = false;
};

class TCancelOperationForm : public QDialog {
    Q_OBJECT
public:
    explicit TCancelOperationForm(QWidget* parent = nullptr);
    void ShowOperation(uint32_t start, short caption, short message, short button);
    void HideOperation();
    void TimerTimer();
    void CancelBtnClick() { Cancelled = 1; }

    QWidget* TextPanel = nullptr;
    QLabel* Text = nullptr;
    QWidget* ButtonsPanel = nullptr;
    QPushButton* CancelBtn = nullptr;
    QTimer* Timer = nullptr;
    // 1 after a click; ShowOperation and HideOperation set it back to 0.
    int Cancelled = 0;

private:
    // Tick count in milliseconds at which the operation began.
    uint32_t m_start = 0;
    short m_caption = 0;
    short m_message = 0;
    short m_button = 0;
};

} // namespace kestrin
