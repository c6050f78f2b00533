/*
 * Windows reach the file, folder, print and colour dialogs through DataDialogs(), a wrapper that
 * passes each call to the object set by SetDataDialogs, or to the Qt dialogs when that is null.
 * For calls with a setup the wrapper checks the bond before and after the dialog runs, and the
 * setup carries proposals in and choices out. Both print dialogs work on the one printer from
 * DataPrinter(), so what is set there carries over to the next use. CScriptedDataDialogs stands in
 * for the Qt dialogs, answering from queues and recording what it was asked.
 */
#include "link/ui/DataDialogs.h"

#include "library/MessagesSystem.h"
#include "library/ui/BoundDialog.h"

#include <QColorDialog>
#include <QFileDialog>
#include <QPageSetupDialog>
#include <QPrintDialog>
#include <QPrinter>

namespace {

// One file dialog for saving and opening; false when nothing was chosen.
bool RunFileDialog(QFileDialog::AcceptMode mode, QFileDialog::FileMode fileMode, const QString& defaultExt,
                   const QString& filter, int filterIndex, const QString& initialDir, const QString& fileName,
                   QStringList& chosen, const kestrin::CBoxBond& bond)
{
    QFileDialog dialog(nullptr, QString(), initialDir, QtFileFilter(filter));
    dialog.setAcceptMode(mode);
    dialog.setFileMode(fileMode);
    dialog.setDefaultSuffix(defaultExt);
    const QStringList filters = dialog.nameFilters();
    // filterIndex counts from 1, so 2 selects filters[1]; 0 or a number past the end leaves the
    // dialog's own initial filter.
    if (filterIndex >= 1 && filterIndex <= filters.size())
        dialog.selectNameFilter(filters[filterIndex - 1]);
    if (!fileName.isEmpty())
        dialog.selectFile(fileName);
    // The empty-list check is what lets the callers take first() of the chosen files without
    // testing.
    if (kestrin::ExecBound(dialog, bond) != QDialog::Accepted || dialog.selectedFiles().isEmpty())
        return false;
    chosen = dialog.selectedFiles();
    return true;
}

class CQtDataDialogs final : public IDataDialogs {
public:
    bool RunSaveDialog(SAVE_DIALOG_SETUP& setup) override
    {
        QStringList files;
        if (!RunFileDialog(QFileDialog::AcceptSave, QFileDialog::AnyFile, setup.defaultExt, setup.filter,
                           setup.filterIndex, setup.initialDir, setup.fileName, files, setup.bond))
            return false;
        setup.fileName = files.first();
        return true;
    }
    bool RunOpenDialog(OPEN_DIALOG_SETUP& setup) override
    {
        // setup.files is handed over as the output list and is written only on acceptance, so a
        // cancelled dialog leaves it as it was.
        if (!RunFileDialog(QFileDialog::AcceptOpen, setup.multiple ? QFileDialog::ExistingFiles : QFileDialog::ExistingFile,
                           setup.defaultExt, setup.filter, setup.filterIndex, setup.initialDir, setup.fileName, setup.files,
                           setup.bond))
            return false;
        setup.fileName = setup.files.first();
        return true;
    }
    bool RunSelectFolder(FOLDER_DIALOG_SETUP& setup) override
    {
        QFileDialog dialog(nullptr, QString(), setup.folder);
        dialog.setFileMode(QFileDialog::Directory);
        dialog.setOption(QFileDialog::ShowDirsOnly, true);
        // Qt's own dialog offers creating and deleting folders; without them
        // the platform dialog would, so ours is used either way.
        dialog.setOption(QFileDialog::DontUseNativeDialog, true);
        dialog.setOption(QFileDialog::ReadOnly, !setup.createAndDelete);
        if (kestrin::ExecBound(dialog, setup.bond) != QDialog::Accepted || dialog.selectedFiles().isEmpty())
            return false;
        setup.folder = dialog.selectedFiles().first();
        return true;
    }
    bool RunPrintSetup() override;
    bool RunPrintDialog(PRINT_DIALOG_SETUP& setup) override;
    bool RunColorDialog(uint32_t& color) override
    {
        // Red is the low byte: 0x00FF8040 opens with red 64, green 128, blue 255. The top byte is
        // ignored here and comes back as zero.
        QColorDialog dialog(QColor(int(color & 0xFF), int(color >> 8 & 0xFF), int(color >> 16 & 0xFF)));
        // Cancelling gives a default QColor, which is invalid, so the one check below covers it
        // and color keeps its preset.
        const QColor chosen = kestrin::ExecBound(dialog) == QDialog::Accepted ? dialog.selectedColor() : QColor();
        if (!chosen.isValid())
            return false;
        color = uint32_t(chosen.red()) | uint32_t(chosen.green()) << 8 | uint32_t(chosen.blue()) << 16;
        return true;
    }
};

// Null means the Qt dialogs. Not owned, so an installed object must outlive its use here.
IDataDialogs* g_dialogs = nullptr;

bool CQtDataDialogs::RunPrintSetup()
{
    QPageSetupDialog dialog(&DataPrinter());
    return kestrin::ExecBound(dialog) == QDialog::Accepted;
}

bool CQtDataDialogs::RunPrintDialog(PRINT_DIALOG_SETUP& setup)
{
    QPrinter& printer = DataPrinter();
    // The copy count travels through the shared printer, in here and out after acceptance, while
    // the page numbers travel through the dialog.
    printer.setCopyCount(setup.copies);
    QPrintDialog dialog(&printer);
    dialog.setMinMax(setup.minPage, setup.maxPage);
    dialog.setFromTo(setup.fromPage, setup.toPage);
    dialog.setOption(QAbstractPrintDialog::PrintPageRange, true);
    dialog.setOption(QAbstractPrintDialog::PrintSelection, false);
    if (kestrin::ExecBound(dialog, setup.bond) != QDialog::Accepted)
        return false;
    setup.copies = printer.copyCount();
    setup.fromPage = dialog.fromPage();
    setup.toPage = dialog.toPage();
    // The cast relies on Qt's PrintRange values matching the numbers PRINT_DIALOG_SETUP lists:
    // PageRange arrives as 2.
    setup.printRange = int(dialog.printRange());
    return true;
}

CQtDataDialogs& QtDialogs()
{
    static CQtDataDialogs dialogs;
    return dialogs;
}

} // namespace

QPrinter& DataPrinter()
{
    static QPrinter printer;
    // A static initialiser runs once, so the resolution is set on the first call only and later
    // calls leave the printer's settings alone.
    static const bool fixed = (printer.setResolution(600), true);
    (void)fixed;
    return printer;
}

bool HasPrinter(const QPrinter& printer)
{
    // Without an installed printer Qt falls back to a PDF printer with no file.
    if (printer.outputFormat() == QPrinter::PdfFormat)
        return !printer.outputFileName().isEmpty();
    return printer.isValid();
}

namespace {

// Whoever answers (the Qt dialogs or a test's), a dialog whose bond broke
// before or while it was open counts as cancelled: the caller acts on nothing.
class CBoundDataDialogs final : public IDataDialogs {
public:
    // Looked up on every call, so a reference kept from DataDialogs() follows a later
    // SetDataDialogs.
    IDataDialogs& Inner() const { return g_dialogs ? *g_dialogs : static_cast<IDataDialogs&>(QtDialogs()); }
    // A template because the setups share no base, only a member named bond.
    template <class Setup, class Run>
    static bool Bound(Setup& setup, Run run)
    {
        if (setup.bond.IsBroken())
            return false;
        kestrin::MessagesSystem.DialogOpened();
        const bool chosen = run();
        kestrin::MessagesSystem.DialogClosed();
        // The bond may break after the user has chosen: run() is then true and the setup already
        // holds the choice, yet the result is false. Callers must go by the result, not by the
        // setup.
        return chosen && !setup.bond.IsBroken();
    }
    bool RunSaveDialog(SAVE_DIALOG_SETUP& s) override { return Bound(s, [&] { return Inner().RunSaveDialog(s); }); }
    bool RunOpenDialog(OPEN_DIALOG_SETUP& s) override { return Bound(s, [&] { return Inner().RunOpenDialog(s); }); }
    bool RunSelectFolder(FOLDER_DIALOG_SETUP& s) override
    {
        return Bound(s, [&] { return Inner().RunSelectFolder(s); });
    }
    // There is no setup here and so no bond to check; the call goes straight through, as the
    // colour dialog's does.
    bool RunPrintSetup() override { return Inner().RunPrintSetup(); }
    bool RunPrintDialog(PRINT_DIALOG_SETUP& s) override { return Bound(s, [&] { return Inner().RunPrintDialog(s); }); }
    bool RunColorDialog(uint32_t& color) override { return Inner().RunColorDialog(color); }
};

} // namespace

IDataDialogs& DataDialogs()
{
    static CBoundDataDialogs bound;
    return bound;
}

IDataDialogs* SetDataDialogs(IDataDialogs* dialogs)
{
    IDataDialogs* previous = g_dialogs;
    g_dialogs = dialogs;
    return previous;
}

// "Text|*.txt;*.log|All|*.*" becomes "Text (*.txt *.log);;All (*.*)". Parts are taken in pairs, so
// a last text without a mask is dropped and an empty filter gives an empty result.
QString QtFileFilter(const QString& filter)
{
    const QStringList parts = filter.split(QLatin1Char('|'));
    QStringList out;
    for (int i = 0; i + 1 < parts.size(); i += 2)
        out << QStringLiteral("%1 (%2)").arg(parts[i], QString(parts[i + 1]).replace(QLatin1Char(';'), QLatin1Char(' ')));
    return out.join(QStringLiteral(";;"));
}

bool CScriptedDataDialogs::RunSaveDialog(SAVE_DIALOG_SETUP& setup)
{
    // Recorded before onDialog and before the answer, so the list shows what the caller proposed.
    saveSetups << setup;
    if (onDialog)
        onDialog();
    if (saveNames.empty())
        return false;
    const QString name = saveNames.front();
    // Popped before the empty test, so a scripted cancel uses up its entry and the next dialog
    // gets the next answer.
    saveNames.pop_front();
    if (name.isEmpty())
        return false;
    setup.fileName = name;
    return true;
}

bool CScriptedDataDialogs::RunOpenDialog(OPEN_DIALOG_SETUP& setup)
{
    openSetups << setup;
    if (onDialog)
        onDialog();
    if (openFiles.empty())
        return false;
    const QStringList files = openFiles.front();
    openFiles.pop_front();
    if (files.isEmpty())
        return false;
    // With multiple off, a scripted list of three files is cut to its first, as a single-choice
    // dialog would return.
    setup.files = setup.multiple ? files : QStringList{files.first()};
    setup.fileName = files.first();
    return true;
}

bool CScriptedDataDialogs::RunSelectFolder(FOLDER_DIALOG_SETUP& setup)
{
    folderSetups << setup;
    if (onDialog)
        onDialog();
    if (folders.empty())
        return false;
    const QString folder = folders.front();
    folders.pop_front();
    if (folder.isEmpty())
        return false;
    setup.folder = folder;
    return true;
}

bool CScriptedDataDialogs::RunPrintSetup()
{
    // Counted even when the queue is empty and the answer is a cancel.
    ++printSetups;
    if (printAnswers.empty())
        return false;
    const bool answer = printAnswers.front();
    printAnswers.pop_front();
    return answer;
}

bool CScriptedDataDialogs::RunPrintDialog(PRINT_DIALOG_SETUP& setup)
{
    printSetupsShown << setup;
    if (onDialog)
        onDialog();
    if (printRanges.empty())
        return false;
    // Only the range is scripted; copies and page numbers stay as the caller preset them.
    setup.printRange = printRanges.front();
    printRanges.pop_front();
    return true;
}

bool CScriptedDataDialogs::RunColorDialog(uint32_t& color)
{
    // Any queued value is a colour, 0 (black) included, so only an empty queue cancels.
    if (colors.empty())
        return false;
    color = colors.front();
    colors.pop_front();
    return true;
}
