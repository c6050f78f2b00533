// The list's package commands: add, replace or delete a package's parameter values.
#include "mainwindow/ui/MainF.h"
#include "library/ui/BoundDialog.h"

#include "library/MessagesSystem.h"
#include "library/Quickzippacket.h"
#include "library/Textsu.h"
#include "loading/FirmwareValuesPackage.h"
#include "mainwindow/ui/CreateNewFirmwarePackage.h"
#include "mainwindow/ui/ProgramWindows.h"
#include "parameters/NavigatorParameters.h"

#include <QCheckBox>
#include <QFile>
#include <QFileInfo>
#include <QLineEdit>
#include <QTableWidget>

using namespace kestrin;

// Builds a new package from the selected one and saves it under a new name or over the original.
// The action number decides the work: 0 and 1 add values, 2 and 3 replace them, 4 deletes them; 1
// and 3 read the values from a file, 0 and 2 take the ones currently shown. The dialog is prepared
// first, then its answers are checked, and the result is assembled in a second packet in memory.
// Every failed check returns before SaveToFile, so until then the package on disk is not written
// by this method.
void TMainForm::PackageParamsCommand(int action)
{
    auto* dialog = m_windows ? qobject_cast<TCreateNewFirmwarePackageF*>(m_windows->CreateNewFirmwarePackageF) : nullptr;
    if (!dialog)
        return;
    dialog->ReplaceCheckBox->setChecked(false);
    dialog->ReplaceCheckBoxClick();
    dialog->FirmwareFileName->clear();
    // m_nClickRow counts from 1 and currentRow() from 0, hence the +1: with no clicked row and
    // currentRow() at 2, row is 3. With no current row, -1 becomes 0 and the name stays empty.
    const int row = m_nClickRow >= 1 ? m_nClickRow : ListTbl->currentRow() + 1;
    const QString listName = row >= 1 && row < ListRowCount() ? ListCell(1, row) : QString();
    const QString path = CheckFirmwareSelected();
    if (path.isEmpty())
        return;
    dialog->FirmwareFileName->setText(NextFreePackageName(path, listName));
    if (action < 0 || action > 4) {
        MessagesSystem.Show(Texts.Text(866));
        return;
    }
    const bool fromFile = action == 1 || action == 3;
    if (!fromFile)
        dialog->ParamFileName->clear();
    dialog->ParamFileName->setEnabled(fromFile);
    dialog->ParamFileNameLabel->setEnabled(fromFile);
    // About the listed package and, when they go into it, the values shown:
    // either gone while the dialog is open, nothing is written.
    const bool currentValues = !fromFile && action != 4;
    const CBoxBond bond = currentValues && ParametersSet ? CBoxBond({&m_firmwareList, ParametersSet->ShownValues()})
                                                         : CBoxBond(&m_firmwareList);
    if ((m_runPackageDialog ? m_runPackageDialog(*dialog) : kestrin::ExecBound(*dialog, bond)) != 1 || bond.IsBroken())
        return;
    if (fromFile && dialog->ParamFileName->text().isEmpty()) {
        MessagesSystem.Show(Texts.Text(867));
        return;
    }
    const bool replace = dialog->ReplaceCheckBox->isChecked();
    // An empty target name matters only when saving to a new file; with replace ticked, the name
    // field is ignored.
    if (!replace && dialog->FirmwareFileName->text().isEmpty()) {
        MessagesSystem.Show(Texts.Text(868));
        return;
    }
    CQuickZipPacket source;
    if (!source.LoadFromFile(path)) {
        Texts.MessageBox(869, 3, MB_ICONERROR);
        return;
    }
    // emplace keeps an entry that already exists and otherwise inserts an empty one, so the lookup
    // always yields a string.
    const QString paramsMember = m_mapParamsMember.emplace(listName, QString()).first->second;
    const QString resourcesMember = m_mapResourcesMember.emplace(listName, QString()).first->second;
    if (action <= 3) {
        const PACKAGE_TREE_VERSION tree = ReadPackageTreeVersion(source, resourcesMember);
        if (tree.errorText) {
            MessagesSystem.MessageBox(Texts.Text(tree.errorText) + tree.errorSuffix, Texts.Text(3), MB_ICONERROR);
            return;
        }
        const int ours = m_valuesSource.descriptionVersion ? m_valuesSource.descriptionVersion() : 0;
        // Values go only into a package whose tree version equals ours: 12 against 11 is refused,
        // and so is a package with no version found. Deleting skips this test, as it adds no
        // values.
        if (!tree.found || tree.version != ours) {
            Texts.MessageBox(874, 3, MB_ICONERROR, tree.version, ours);
            return;
        }
    }
    CQuickZipPacket target;
    // Actions 2 to 4 name the old values' member here, while 0 and 1 pass no name. Action 4 adds
    // nothing afterwards, so its deletion rests entirely on this copy.
    if (!CopyPackageMembers(source, target, action >= 2 ? paramsMember : QString())) {
        target.ShowError(true);
        return;
    }
    const QByteArray member = paramsMember.toLatin1();
    if (fromFile) {
        QFile file(dialog->ParamFileName->text());
        if (!file.open(QIODevice::ReadOnly)) {
            MessagesSystem.MessageBox(file.errorString(), Texts.Text(3), MB_ICONERROR);
            return;
        }
        if (file.size() <= 0) {
            Texts.MessageBox(870, 3, MB_ICONERROR);
            return;
        }
        const QByteArray bytes = file.readAll();
        target.AddFile(bytes.constData(), uint32_t(bytes.size()), member.constData());
    } else if (action != 4) {
        QByteArray bytes;
        QString error;
        // A missing callback and a failed one end in the same message; the error text is appended
        // only if there is any.
        if (!m_valuesSource.saveValuesToBytes || !m_valuesSource.saveValuesToBytes(&bytes, &error)) {
            MessagesSystem.MessageBox(Texts.Text(871) + (error.isEmpty() ? QString() : QStringLiteral(": ") + error),
                                      Texts.Text(3), MB_ICONERROR);
            return;
        }
        target.AddFile(bytes.constData(), uint32_t(bytes.size()), member.constData());
    }
    if (!target.SaveToFile(replace ? path : dialog->FirmwareFileName->text()))
        target.ShowError(true);
    // The list is rescanned even when saving failed.
    ScanDirectory();
}
