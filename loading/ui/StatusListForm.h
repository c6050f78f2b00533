#pragma once
// The modal window that edits the list of firmware statuses kept in the
// statuses file and chooses the default status of new records.

#include <QDialog>
#include <QTableWidget>

#include <functional>
#include <QStringList>

class QComboBox;
class QFileDialog;
class QLabel;
class QLineEdit;
class QPushButton;
class QToolButton;
class TData;

// The statuses grid, telling whether a cell is being edited.
class CStatusGrid : public QTableWidget {
    Q_OBJECT
public:
    using QTableWidget::QTableWidget;
    bool IsEditing() const { return state() == EditingState; }
    // Takes the text of an open editor into its cell and closes the editor.
    void FinishEditing();
};

class TStatusListForm : public QDialog {
    Q_OBJECT
public:
    explicit TStatusListForm(TData& data, QWidget* parent = nullptr);

    bool IsModified(bool gridOnly) const;
    void UpdateButtons();
    void DeleteRow(int row);
    bool SaveToFile(bool gridOnly);
    void FormShow();
    void LoadBtnClick();
    void StatusListSetEditText(int row, const QString& text);
    void DeleteKeyPressed();
    void FindFileBtnClick();
    // Grid rows as the window counts them: row 0 is the header.
    int RowCount() const;
    QString RowText(int row) const;
    // Runs the open dialog with its stored placement (tests answer for the user).
    void SetOpenDialogRunner(std::function<int(QFileDialog&)> runner) { m_runOpenDialog = std::move(runner); }

    QLabel* Label1 = nullptr;
    QLineEdit* StatusesFilePath = nullptr;
    QToolButton* FindFileBtn = nullptr;
    QToolButton* LoadBtn = nullptr;
    QToolButton* SaveBtn = nullptr;
    CStatusGrid* StatusList = nullptr;
    QLabel* Label2 = nullptr;
    QComboBox* DefaultCombo = nullptr;
    QPushButton* OkBtn = nullptr;
    QPushButton* ApplyBtn = nullptr;
    QPushButton* CancelBtn = nullptr;

    QStringList m_pStatuses;
    QString m_sListFile;
    bool m_bLoading = false;
    int m_nEditRow = -1;
    bool m_bCancelled = false;

protected:
    void showEvent(QShowEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;
    void done(int result) override;
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void SetRowText(int row, const QString& text);
    void SetRowCount(int rows);
    bool CanClose();

    TData& m_data;
    bool m_filling = false;
    bool m_closing = false;
    std::function<int(QFileDialog&)> m_runOpenDialog;
};
