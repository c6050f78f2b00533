#pragma once
// "Navigator connection parameters": how the workbench reaches the navigator
// and how long it waits for it. Values live in the settings file; the dialog
// loads them on every show and writes them on Ok, Apply or Yes to the save
// question.

#include "link/ConnectionSettings.h"

#include <QDialog>

#include <functional>

class QCheckBox;
class QComboBox;
class QPushButton;
class QSpinBox;

namespace kestrin {

class CustomIniFile;
class TLoadIndicator;

class TProgramSettingsForm : public QDialog {
    Q_OBJECT
public:
    // heldOpenPort tells the port the data module holds open (empty if none).
    TProgramSettingsForm(CustomIniFile& ini, TLoadIndicator* indicator,
                         std::function<QString()> heldOpenPort, QWidget* parent = nullptr);

    bool IsModified() const;
    bool SaveSettings();
    // Set when a save wrote a port or baud-rate key; the caller reconnects then.
    bool PortSettingsChanged() const { return m_bPortSettingsChanged; }

    QComboBox* PortNameCombo = nullptr;
    QComboBox* BaudRateCombo = nullptr;
    QPushButton* OkBtn = nullptr;
    QPushButton* ApplyBtn = nullptr;
    QPushButton* CancelBtn = nullptr;
    // The check boxes and spin edits, in the order of ConnectionSettingFields().
    std::array<QWidget*, ConnectionSettingFieldCount> Fields{};

public slots:
    void reject() override;

protected:
    void showEvent(QShowEvent* event) override;
    void closeEvent(QCloseEvent* event) override;
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void FormShow();
    bool FormCloseQuery();
    void FormClose();
    void OkBtnClick();
    void ApplyBtnClick();
    void ControlChanged();
    ConnectionSettingsView view() const;
    void setView(const ConnectionSettingsView& v);

    CustomIniFile& m_ini;
    TLoadIndicator* m_indicator;
    std::function<QString()> m_heldOpenPort;
    bool m_bCancelled = false;
    bool m_bPortSettingsChanged = false;
    bool m_loading = false;
};

} // namespace kestrin
