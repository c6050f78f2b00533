#pragma once
// The debug log: the bench test's debug lines, shown from the hidden Debug menu.

#include <QDialog>

class QPlainTextEdit;

class TDebugLogForm : public QDialog {
    Q_OBJECT
public:
    explicit TDebugLogForm(QWidget* parent = nullptr);

    QPlainTextEdit* Memo1 = nullptr;
};
