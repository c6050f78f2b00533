#pragma once
// The text viewer: the report of a reference check of the scripts editor,
// kept until the next report and saved as a text file on request.

#include <QDialog>

class CVorelMessage;
class QAction;
class QMenu;
class QPushButton;
class QTextEdit;
class QToolButton;
class QWidget;
class TData;

class TShowTextForm : public QDialog {
    Q_OBJECT
public:
    explicit TShowTextForm(TData& data, QWidget* parent = nullptr);
    ~TShowTextForm() override;

    // files: route files checked in a project, or -1 for one file.
    void ShowCheckReport(const QString& text, const QString& name, int errors, int files);
    void ApplyTexts();
    void OnDataEvent(CVorelMessage* message);
    // Prints nothing: the number of pages printed.
    int PrintText(int fromPage, int toPage, bool printNow);

    void FormShow();
    void SaveBtnClick();
    void PrintByDefaultsItemClick();
    void ShowPrintDialogItemClick();
    void TunePrinterItemClick();

    uint8_t Mode() const { return m_mode; }
    bool Loaded() const { return m_loaded; }

    QTextEdit* Text = nullptr;
    QWidget* ButtonsPanel = nullptr;
    QPushButton* CloseBtn = nullptr;
    QPushButton* SaveBtn = nullptr;
    QPushButton* PrintBtn = nullptr;
    QToolButton* PrintExBtn = nullptr;
    QMenu* PrintMenu = nullptr;
    QAction* PrintByDefaultsItem = nullptr;
    QAction* ShowPrintDialogItem = nullptr;
    QAction* TunePrinterItem = nullptr;

protected:
    void showEvent(QShowEvent* event) override;

private:
    QAction* ShowedTextItem() const;
    void PrintCommand();

    TData& m_data;
    uint8_t m_mode = 0;
    bool m_loaded = true;
    QString m_text;
    QString m_name;
    int32_t m_errors = -1;
    int32_t m_files = -1;
};
