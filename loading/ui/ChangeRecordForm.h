#pragma once
// The modal dialog that edits the status, description, remarks and offers
// of the firmware database's current record.

#include <QDialog>
#include <QMap>
#include <QVariantList>

class QComboBox;
class QLabel;
class QPushButton;
class QTabWidget;
class QTextEdit;
class QWidget;
class TData;

class TChangeRecordForm : public QDialog {
    Q_OBJECT
public:
    explicit TChangeRecordForm(TData& data, QWidget* parent = nullptr);

    bool IsModified() const;
    bool SaveRecord();
    void FormShow();

    QWidget* StatusInputPanel = nullptr;
    QLabel* StatusLabel = nullptr;
    QComboBox* StatusCombo = nullptr;
    QTabWidget* PropertiesPages = nullptr;
    QTextEdit* Description = nullptr;
    QTextEdit* Remarks = nullptr;
    QTextEdit* Proposals = nullptr;
    QWidget* ButtonsPanel = nullptr;
    QPushButton* OkBtn = nullptr;
    QPushButton* ApplyBtn = nullptr;
    QPushButton* CancelBtn = nullptr;

    int m_nEditedRecNo = -1;
    bool m_bCancelled = false;

protected:
    void showEvent(QShowEvent* event) override;
    void done(int result) override;

private:
    bool CanClose();
    // The four edited fields as the record held them at opening.
    QString Stored(int field) const;
    // What the record gets for a text field: its stored text while the
    // editor still shows what it was filled with (an editor gives CR LF
    // back as LF, a no-break space as a plain one), else the editor's text.
    QString Edited(int field) const;
    // The text editors of the description, the remarks and the proposals.
    QTextEdit* EditorOf(int field) const;

    TData& m_data;
    int m_navId = 0;
    QString m_name;
    QVariantList m_opened;
    // The editors' texts right after the fill, by field.
    QMap<int, QString> m_shown;
    bool m_closing = false;
};
