#pragma once
// The one window that follows every long operation (programming run, file
// transfer, resource and tree loading): a time-stamped protocol with its
// sections and a percent bar, fed by the operation's progress callback. Its
// modal result is the operation's: 1 completed, 2 failed or cancelled.

#include "link/ProgrammingServices.h"

#include <QDialog>
#include <QString>
#include <QTimer>

#include <cstdint>
#include <functional>

class QCheckBox;
class QPushButton;
class QTextEdit;
class QWidget;
class CVorelMessage;
class TData;

class TProgrammingIndicator : public QDialog {
    Q_OBJECT
public:
    explicit TProgrammingIndicator(TData& data, QWidget* parent = nullptr);
    ~TProgrammingIndicator() override;

    // The callback to hand to a starter.
    PROGRESS_CALLBACK Callback();
    void OnProgress(int code, const QString& text);
    void OnTDataMessage(CVorelMessage* message);

    void FormShow();
    bool FormCloseQuery() const { return m_bIdle; }
    void FormClose();
    void RunSDRAMTestClick();
    void SaveAsBtnClick();
    void CancelBtnClick();
    void AutoCloseTimer();
    void MessageTimerTimer();
    void UpdateCaptions();
    void OperationFinished(int result);
    void PostMessageBox(const QString& text, const QString& caption, uint32_t flags);
    static QString TimeStamp();

    // The protocol, one entry a line.
    QStringList ProtocolLines() const;
    int Result() const { return m_nResult; }

    // What the cancel button stops; the data module's cancel unless a test sets another.
    void SetCancelOperation(std::function<void()> cancel) { m_cancel = std::move(cancel); }

    QTextEdit* Protocol = nullptr;
    QWidget* Panel1 = nullptr;
    QCheckBox* AutoCloseCheck = nullptr;
    QCheckBox* RunSDRAMTest = nullptr;
    QPushButton* SaveAsBtn = nullptr;
    QPushButton* CancelBtn = nullptr;
    QTimer AutoClose;
    QTimer MessageTimer;

    uint8_t m_nMode = 0;
    bool m_bIdle = true;
    int m_nSectionLine = -1;
    int m_nSectionEnd = -1;
    int m_nBarLine = -1;
    int m_nBarStart = -1;
    int m_nLastPercent = -1;
    QString m_sMessageText;
    QString m_sMessageCaption;
    uint32_t m_nMessageFlags = 0;

protected:
    void showEvent(QShowEvent* event) override;
    void closeEvent(QCloseEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;
    void done(int result) override;

private:
    void OnProgressCode(int code, const QString& text);
    void StartProgramming(const QString& fileName);
    void StartBlock(const QString& procedureLine);
    void AddLine(const QString& text);
    void ClearProtocol();
    void ResetMarkers();
    void DrawBar(int percent);
    void CloseSection(const QString& word, bool good);
    void CaretToEnd();
    QString PortLine() const;

    TData& m_data;
    int m_nResult = 2;
    int m_lineCount = 0;
    std::function<void()> m_cancel;
};
