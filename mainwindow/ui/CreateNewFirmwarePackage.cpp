/*
 * Builds a dialog with two path fields and a check box that makes the second field unnecessary.
 * Each field has a folder button at its end, which runs a file dialog and copies the chosen path
 * back. The dialog itself reads and writes no file: it ends with a result code, and the paths and
 * the check box stay in its public widgets for the caller to read.
 */
#include "mainwindow/ui/CreateNewFirmwarePackage.h"
#include "library/ui/BoundDialog.h"

#include "library/LibraryTexts.h"
#include "library/Textsu.h"
#include "link/ui/FormPlacement.h"

#include <QAction>
#include <QCheckBox>
#include <QFileDialog>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QStyle>
#include <QVBoxLayout>

using namespace kestrin;

TCreateNewFirmwarePackageF::TCreateNewFirmwarePackageF(QWidget* parent) : QDialog(parent)
{
    setObjectName(QStringLiteral("CreateNewFirmwarePackageF"));
    auto* layout = new QVBoxLayout(this);
    ParamFileNameLabel = new QLabel(this);
    ParamFileName = new QLineEdit(this);
    ParamFileName->setObjectName(QStringLiteral("ParamFileName"));
    FirmwareFileNameLabel = new QLabel(this);
    FirmwareFileName = new QLineEdit(this);
    FirmwareFileName->setObjectName(QStringLiteral("FirmwareFileName"));
    ReplaceCheckBox = new QCheckBox(this);
    ReplaceCheckBox->setObjectName(QStringLiteral("ReplaceCheckBox"));
    // The list's type is spelled out because the widgets are of different classes, and a braced
    // list of mixed pointers has no type of its own.
    for (QWidget* w : std::initializer_list<QWidget*>{ParamFileNameLabel, ParamFileName, FirmwareFileNameLabel,
                                                      FirmwareFileName, ReplaceCheckBox})
        layout->addWidget(w);
    // Wide enough for a whole path: the name at its end is the part that tells.
    for (QLineEdit* edit : {ParamFileName, FirmwareFileName})
        edit->setMinimumWidth(edit->fontMetrics().averageCharWidth() * 64);
    connect(ParamFileName->addAction(style()->standardIcon(QStyle::SP_DirOpenIcon), QLineEdit::TrailingPosition),
            &QAction::triggered, this, &TCreateNewFirmwarePackageF::ParamFileNameButtonClick);
    connect(FirmwareFileName->addAction(style()->standardIcon(QStyle::SP_DirOpenIcon), QLineEdit::TrailingPosition),
            &QAction::triggered, this, &TCreateNewFirmwarePackageF::FirmwareFileNameButtonClick);
    BtnPanel = new QWidget(this);
    auto* buttons = new QHBoxLayout(BtnPanel);
    OkBtn = new QPushButton(BtnPanel);
    OkBtn->setObjectName(QStringLiteral("OkBtn"));
    OkBtn->setDefault(true);
    CancelBtn = new QPushButton(BtnPanel);
    CancelBtn->setObjectName(QStringLiteral("CancelBtn"));
    buttons->addStretch(1);
    buttons->addWidget(OkBtn);
    buttons->addWidget(CancelBtn);
    layout->addWidget(BtnPanel);
    // OK ends with 1, the value of QDialog::Accepted. Cancel ends with 2 and not with
    // QDialog::Rejected, which is 0 and is what Escape gives, so a caller should test for 1 and
    // not for a refusal.
    connect(OkBtn, &QPushButton::clicked, this, [this] { done(1); });
    connect(CancelBtn, &QPushButton::clicked, this, [this] { done(2); });
    connect(ReplaceCheckBox, &QCheckBox::clicked, this, &TCreateNewFirmwarePackageF::ReplaceCheckBoxClick);
    ApplyTexts();
    WatchShows(this);
}

void TCreateNewFirmwarePackageF::ApplyTexts()
{
    setWindowTitle(Texts.Text(862));
    ParamFileNameLabel->setText(Texts.Text(863));
    FirmwareFileNameLabel->setText(Texts.Text(864));
    ReplaceCheckBox->setText(Texts.Text(865));
    OkBtn->setText(LibraryText(LibText::Ok));
    CancelBtn->setText(LibraryText(LibText::Cancel));
}

// Connected to clicked, which a setChecked from code does not emit: code that sets the box must
// call this too. The greyed field keeps its text.
void TCreateNewFirmwarePackageF::ReplaceCheckBoxClick()
{
    const bool own = !ReplaceCheckBox->isChecked();
    FirmwareFileName->setEnabled(own);
    FirmwareFileNameLabel->setEnabled(own);
}

void TCreateNewFirmwarePackageF::ParamFileNameButtonClick()
{
    // The dialog starts from the path in the field, and a cancelled dialog leaves that path as it
    // was.
    QFileDialog dialog(this, QString(), ParamFileName->text(), QStringLiteral("Parameters (*.par);;All files (*.*)"));
    dialog.setFileMode(QFileDialog::ExistingFile);
    dialog.setDefaultSuffix(QStringLiteral("par"));
    if (kestrin::ExecBound(dialog) == QDialog::Accepted && !dialog.selectedFiles().isEmpty())
        ParamFileName->setText(dialog.selectedFiles().constFirst());
}

void TCreateNewFirmwarePackageF::FirmwareFileNameButtonClick()
{
    QFileDialog dialog(this, QString(), FirmwareFileName->text(), QStringLiteral("Firmwares (*.vzq);;All files (*.*)"));
    // A save dialog accepts a name that does not exist yet. A name typed without an extension gets
    // the suffix, so "pack" comes back as "pack.vzq".
    dialog.setAcceptMode(QFileDialog::AcceptSave);
    dialog.setDefaultSuffix(QStringLiteral("vzq"));
    if (kestrin::ExecBound(dialog) == QDialog::Accepted && !dialog.selectedFiles().isEmpty())
        FirmwareFileName->setText(dialog.selectedFiles().constFirst());
}
