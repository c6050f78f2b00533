#pragma once
// The window that asks which of several cables to open. Its texts are fixed
// English: it does not follow the language.

#include "link/PortSearch.h"

#include <QDialog>
#include <QList>

class QButtonGroup;
class QGridLayout;
class QLabel;
class QPushButton;

namespace kestrin {
class CustomIniFile;
}

// Button-style tabs, one per port, in several lines.
class TPortTabs final : public QWidget {
    Q_OBJECT
public:
    static constexpr int TabsPerLine = 4;

    explicit TPortTabs(QWidget* parent = nullptr);
    void Clear();
    void AddTab(const QString& text);
    int Count() const { return int(m_tabs.size()); }
    QString TabText(int index) const;
    QPushButton* Tab(int index) const { return m_tabs.value(index); }
    int SelectedIndex() const { return m_selected; }
    // -1 selects none.
    void SetSelectedIndex(int index);

signals:
    void Changed(int index);

private:
    QGridLayout* m_layout;
    QButtonGroup* m_group;
    QList<QPushButton*> m_tabs;
    int m_selected = -1;
};

class TPortSelectionForm final : public QDialog, public IPortChooser {
    Q_OBJECT
public:
    // The placement is restored from and saved to the settings file when given.
    explicit TPortSelectionForm(kestrin::CustomIniFile* settings = nullptr, QWidget* parent = nullptr);
    ~TPortSelectionForm() override;

    bool IsChoosing() const override { return isVisible(); }
    int ChoosePort(const QStringList& ports) override;

    QLabel* DescriptionLbl;
    TPortTabs* PortList;
    QPushButton* CancelBtn;

protected:
    void showEvent(QShowEvent* e) override;

private:
    void PortListChange(int index);

    kestrin::CustomIniFile* m_settings;
};
