#pragma once
// The debug log: the bench test's debug lines, shown from the hidden Debug menu.

#include <QDialog>

class QPlainTextEdit;

class TDebugLogForm : public QDialog {
    Q_OBJECT
public:
    explicit TDebugLogForm(QWidget* parent = nullptr);

    // The oldest lines go beyond this: a long bench session must not grow
    // the log without end.
    static constexpr int MaxLines = 10000;

    QPlainTextEdit* Memo1 = nullptr;
};
