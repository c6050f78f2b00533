#pragma once
// The properties view under the firmware list: the texts of one list row
// (or of its database record) written into a read-only rich edit.

#include <QString>

class QTextEdit;

struct FIRMWARE_PROPS_TEXTS {
    QString description;
    QString remarks;
    QString offers;
    QString cardsHex; // the 10 card-version bytes as hexadecimal text
};

enum FirmwarePropsTab : int { PROPS_INFORMATION = 0, PROPS_PARAMETERS = 1 };

// Clears the view and writes the tab's texts; another tab leaves it empty.
void ShowFirmwarePropsTexts(QTextEdit* props, int tab, const FIRMWARE_PROPS_TEXTS& texts);
// "Supported card versions: " and the versions that are not 0.
QString SupportedCardsText(const QString& cardsHex);
// Packages carry resources to send (zip and vzq in any case).
bool IsPackageFileName(const QString& file);
