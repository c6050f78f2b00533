#pragma once
// A small modal dialog that asks for one name: a line of text above an edit
// field, OK and Cancel. It checks nothing; callers read and check the name.

#include <QDialog>

#include <QLabel>

class QLineEdit;
class QPushButton;

// One line of text: a text too long for it is shown elided in the middle
// (the file name and "to:" stay) and whole as the tool tip.
class TElidedLabel : public QLabel {
public:
    using QLabel::QLabel;
    QString ShownText() const;

protected:
    void paintEvent(QPaintEvent* event) override;
    bool event(QEvent* event) override;
};

class TFileNameForm : public QDialog {
    Q_OBJECT
public:
    explicit TFileNameForm(QWidget* parent = nullptr);

    QLabel* OldNameValue = nullptr;
    QLineEdit* NameEdit = nullptr;
    QPushButton* OkBtn = nullptr;
    QPushButton* CancelBtn = nullptr;

    // Esc and the close box give result 2, as Cancel does.
    void reject() override { done(2); }

protected:
    void showEvent(QShowEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;

private:
    void placeButtons();
};
