#pragma once
// The About window: the program's version and build time, and a link to the
// project's page, which is a setting.

#include <QDialog>
#include <functional>

class QLabel;
class QPushButton;
class QUrl;
class QWidget;
class TData;

// The four numbers of the program's version (the build's project version);
// empty when it has not four.
QStringList ProgramVersionParts();
// "Mmm dd yyyy" and "hh:mm:ss" of this build (the compiler's, so fixed by
// SOURCE_DATE_EPOCH when it is set).
QString BuildDateText();
QString BuildTimeText();
// Only a web address is opened from the About window.
bool IsWebAddress(const QString& address);

class TAboutBox : public QDialog {
    Q_OBJECT
public:
    explicit TAboutBox(TData& data, QWidget* parent = nullptr);
    ~TAboutBox() override;

    void HttpClick();
    void HttpMouseEnter();
    void HttpMouseLeave();
    // The link's address: section "AboutBox", key "Http".
    QString Address() const;

    // How the address is opened (the desktop's opener unless replaced).
    static std::function<bool(const QUrl&)> UrlOpener;

    QWidget* Panel1 = nullptr;
    QLabel* ProgramIcon = nullptr;
    QLabel* ProductName = nullptr;
    QLabel* Version = nullptr;
    QLabel* Comments = nullptr;
    QLabel* Http = nullptr;
    QLabel* CreationTime = nullptr;
    QLabel* Author = nullptr;
    QLabel* Notice = nullptr;
    QWidget* Panel2 = nullptr;
    QPushButton* OKButton = nullptr;

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    TData& m_data;
};
