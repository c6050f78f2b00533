#pragma once
// The package builder: a firmware image with its optional resources,
// parameter and configuration values (with the trees' descriptions), boot
// loader and remark, written as a package container or a ZIP archive.

#include <QDialog>
#include <QString>

#include <functional>
#include <map>
#include <optional>

class QCheckBox;
class QLineEdit;
class QPlainTextEdit;
class QPushButton;

namespace kestrin {
class CustomIniFile;
}

class TCreatePacketForm : public QDialog {
    Q_OBJECT
public:
    static constexpr const char* Section = "CreatePacketForm";
    static constexpr const char* RemarkFile = "Remark.ppn";

    // What a file dialog is asked; the answer is a path, or nothing when cancelled.
    struct FileChoice {
        bool save = false;
        QString defaultExt;
        QString filter; // "text|mask|text|mask"
        QString start;
    };
    using FileChooser = std::function<std::optional<QString>(QWidget* parent, const FileChoice& choice)>;
    // The description file a tree (0 parameters, 1 configuration) was loaded
    // from, empty while none is loaded.
    using DescriptionSource = std::function<QString(int tree)>;

    explicit TCreatePacketForm(kestrin::CustomIniFile& settings, QWidget* parent = nullptr);

    void SetFileChooser(FileChooser chooser) { m_chooser = std::move(chooser); }
    void SetDescriptionSource(DescriptionSource source) { m_descriptions = std::move(source); }

    QLineEdit* FirmwareNameEdit;
    QLineEdit* ResourceNameEdit;
    QLineEdit* ParametersNameEdit;
    QLineEdit* ConfigurationNameEdit;
    QLineEdit* BootloaderNameEdit;
    QLineEdit* OutputFileNameEdit;
    QCheckBox* UseOldFormat;
    QPlainTextEdit* RemarkEdit;
    QPushButton* CreatePacketBtn;
    QPushButton* CloseBtn;

    void FormShow();
    void FormClose();
    void FirmwareNameEditButtonClick();
    void ResourceNameEditButtonClick();
    void ParametersNameEditButtonClick(QObject* sender);
    void BootloaderNameEditButtonClick();
    void OutputFileNameEditButtonClick();
    void CreatePacketBtnClick();

    // The remark as members and comments hold it: CR LF between lines.
    QString RemarkText() const;

protected:
    void showEvent(QShowEvent* event) override;
    void done(int result) override;
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    QLineEdit* addFileEdit(const QString& caption, const char* name, std::function<void()> choose, int row,
                           class QGridLayout* grid);
    void choose(QLineEdit* edit, const FileChoice& choice);
    bool refuse(const QString& text);
    bool ask(const QString& text);
    bool writeContainer(const QStringList& members);
    bool writeArchive(const QStringList& members);

    kestrin::CustomIniFile& m_settings;
    FileChooser m_chooser;
    DescriptionSource m_descriptions;
    std::map<QObject*, std::function<void()>> m_doubleClick;
};
