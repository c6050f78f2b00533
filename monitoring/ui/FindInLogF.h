#pragma once
// Finds a text in a console view or in the active tab of a logs window,
// forward or backward.

#include <QDialog>
#include <QPointer>

class QCheckBox;
class QGroupBox;
class QLineEdit;
class QPushButton;
class QRadioButton;
class QTextDocument;
class QTextEdit;
class TData;

struct FIND_HIT {
    int start = -1;
    int length = 0;
};

// Positions count as QTextDocument counts them (a line break is one).
// Forward from the given start to the end; backward the hit nearest before
// the caret, searched in windows of 1000 characters going back.
FIND_HIT FindForward(const QTextDocument* doc, const QString& text, int from, bool matchCase, bool wholeWord);
FIND_HIT FindBackward(const QTextDocument* doc, const QString& text, int caret, bool matchCase, bool wholeWord);

class TFindInLogForm : public QDialog {
    Q_OBJECT
public:
    explicit TFindInLogForm(TData& data, QWidget* parent = nullptr);
    ~TFindInLogForm() override;

    // The one find window of the run, or null.
    static TFindInLogForm* Instance();

    void SetTarget(QWidget* window);
    QTextEdit* GetTargetEdit();
    // A window going away is no target any more.
    void Forget(QWidget* window);
    void FormShow();
    void FindBtnClick();
    QWidget* Target() const { return m_target; }

    QLineEdit* Text = nullptr;
    QGroupBox* Direction = nullptr;
    QRadioButton* DirectionForward = nullptr;
    QRadioButton* DirectionBackward = nullptr;
    QCheckBox* MatchCase = nullptr;
    QCheckBox* WholeWord = nullptr;
    QPushButton* FindBtn = nullptr;
    QPushButton* CloseBtn = nullptr;

    int DirectionIndex() const;
    void SetDirectionIndex(int index);

protected:
    void showEvent(QShowEvent* event) override;

private:
    void OnDataMessage(class CVorelMessage*) {}

    TData& m_data;
    QPointer<QWidget> m_target;
    QPointer<QTextEdit> m_edit;
    int m_forcedDirection = -2;
};
