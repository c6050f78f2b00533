#pragma once
// The log files options: the folder of the log files and whether each start
// rewrites or continues them. Every log file of the log windows takes its
// path and start mode from here.

#include <QDialog>
#include <QPersistentModelIndex>
#include <functional>

class QFileSystemModel;
class QGroupBox;
class QMenu;
class QAction;
class QRadioButton;
class QToolButton;
class QTreeView;
class TData;

class TLogsParamsForm : public QDialog {
    Q_OBJECT
public:
    explicit TLogsParamsForm(TData& data, QWidget* parent = nullptr);
    ~TLogsParamsForm() override;

    // "LOG_FILES": the folder (with the file name when one is given) and the
    // start mode, read with startMode as its default.
    static QString GetLogFilePath(const QString& fileName, int& startMode);

    bool GetIniType(int& mode) const;
    // With an invalid index, the tree's selected folder.
    bool IsChanged(const QString& folder = QString()) const;
    bool IsChanged(const QModelIndex& node) const;
    bool Apply();
    QString SelectedFolder() const;
    void SelectFolder(const QString& path);

    void SetTexts();
    void FormShow();
    void ApplyBtnClick();
    void OkBtnClick();
    void CloseBtnClick();
    void CreateFolderItemClick();
    void OpenFolderItemClick();
    void DeleteFolderItemClick();
    // The node whose menu is open; the menu items act on it.
    void SetMenuNode(const QModelIndex& node);

    // How a folder is opened (the desktop's opener unless replaced).
    static std::function<bool(const QString& folder)> FolderOpener;

    QTreeView* FolderTree = nullptr;
    QFileSystemModel* FolderModel = nullptr;
    QGroupBox* FolderGroup = nullptr;
    QGroupBox* IniTypeGroup = nullptr;
    QRadioButton* IniTypeRewrite = nullptr;
    QRadioButton* IniTypeContinue = nullptr;
    QToolButton* ApplyBtn = nullptr;
    QToolButton* OkBtn = nullptr;
    QToolButton* CloseBtn = nullptr;
    QMenu* FolderMenu = nullptr;
    QAction* CreateFolderItem = nullptr;
    QAction* OpenFolderItem = nullptr;
    QAction* DeleteFolderItem = nullptr;

protected:
    void showEvent(QShowEvent* event) override;
    void closeEvent(QCloseEvent* event) override;
    void reject() override;

private:
    void OnDataMessage(class CVorelMessage* message);
    void UpdateApply();
    QString NodePath(const QModelIndex& node) const;

    TData& m_data;
    bool m_bClosing = false;
    QPersistentModelIndex m_menuNode;
};
