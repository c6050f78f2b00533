/*
 * Holds two path fields, a check box that disables the second of them, and the OK and Cancel
 * buttons; the widgets are public so that the caller can fill them before the dialog runs and read
 * them afterwards.
 */
#pragma once
// The dialog that asks for a values file and the new package's name.

#include <QDialog>

class QCheckBox;
class QLabel;
class QLineEdit;
class QPushButton;

class TCreateNewFirmwarePackageF : public QDialog {
    Q_OBJECT
public:
    explicit TCreateNewFirmwarePackageF(QWidget* parent = nullptr);

    void ReplaceCheckBoxClick();
    void ParamFileNameButtonClick();
    void FirmwareFileNameButtonClick();
    void ApplyTexts();

    QLabel* ParamFileNameLabel = nullptr;
    QLineEdit* ParamFileName = nullptr;
    QLabel* FirmwareFileNameLabel = nullptr;
    QLineEdit* FirmwareFileName = nullptr;
    QCheckBox* ReplaceCheckBox = nullptr;
    QWidget* BtnPanel = nullptr;
    QPushButton* OkBtn = nullptr;
    QPushButton* CancelBtn = nullptr;
};
