#pragma once
// The modal dialog that picks the firmware database's data source, the
// user and password or the source's own user settings, and the options.

#include "loading/FirmwareDatabase.h"

#include <QDialog>

class QCheckBox;
class QComboBox;
class QLabel;
class QLineEdit;
class QPushButton;
class QToolButton;
class QWidget;
class TData;
namespace kestrin {
struct ODBC_SOURCE_LIST;
}

// The dialog's "no data source" box: only when a scope could be read and no
// source at all, of either scope, is there.
bool NoOdbcSourceFound(const kestrin::ODBC_SOURCE_LIST& system, const kestrin::ODBC_SOURCE_LIST& user);

class TDBConnectionForm : public QDialog, public IDBConnectionDialog {
    Q_OBJECT
public:
    explicit TDBConnectionForm(TData& data, QWidget* parent = nullptr);

    int SelectDsn(const QString& name);
    void FillDsnList();
    void ReadDsnSettings();
    void DontUseCheckClick();
    void DefaultUserClick();
    void UpdateListBtnClick();

    // IDBConnectionDialog
    bool Execute(DB_CONNECTION_VALUES& values, QWidget* owner) override;

    QCheckBox* DontUseCheck = nullptr;
    QLabel* NameCaption = nullptr;
    QComboBox* Name = nullptr;
    QLabel* LoginCaption = nullptr;
    QLineEdit* Login = nullptr;
    QLabel* PasswordCaption = nullptr;
    QLineEdit* Password = nullptr;
    QCheckBox* DefaultUser = nullptr;
    QCheckBox* SavePassword = nullptr;
    QCheckBox* AutoConnect = nullptr;
    QWidget* Panel1 = nullptr;
    QPushButton* OkBtn = nullptr;
    QPushButton* CancelBtn = nullptr;
    QToolButton* UpdateListBtn = nullptr;

protected:
    void showEvent(QShowEvent* event) override;
    void done(int result) override;

private:
    TData& m_data;
};
