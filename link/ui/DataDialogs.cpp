#include "link/ui/DataDialogs.h"

#include <QColorDialog>
#include <QFileDialog>
#include <QPageSetupDialog>
#include <QPrinter>

namespace {

class CQtDataDialogs final : public IDataDialogs {
public:
    bool RunSaveDialog(SAVE_DIALOG_SETUP& setup) override
    {
        QFileDialog dialog(nullptr, QString(), setup.initialDir, QtFileFilter(setup.filter));
        dialog.setAcceptMode(QFileDialog::AcceptSave);
        dialog.setDefaultSuffix(setup.defaultExt);
        const QStringList filters = dialog.nameFilters();
        if (setup.filterIndex >= 1 && setup.filterIndex <= filters.size())
            dialog.selectNameFilter(filters[setup.filterIndex - 1]);
        if (!setup.fileName.isEmpty())
            dialog.selectFile(setup.fileName);
        if (dialog.exec() != QDialog::Accepted || dialog.selectedFiles().isEmpty())
            return false;
        setup.fileName = dialog.selectedFiles().first();
        return true;
    }
    bool RunPrintSetup() override;
    bool RunColorDialog(uint32_t& color) override
    {
        const QColor chosen = QColorDialog::getColor(QColor(int(color & 0xFF), int(color >> 8 & 0xFF), int(color >> 16 & 0xFF)));
        if (!chosen.isValid())
            return false;
        color = uint32_t(chosen.red()) | uint32_t(chosen.green()) << 8 | uint32_t(chosen.blue()) << 16;
        return true;
    }
};

IDataDialogs* g_dialogs = nullptr;

// The printer the windows print on; its setup is kept for the run.
QPrinter& SharedPrinter()
{
    static QPrinter printer;
    return printer;
}

bool CQtDataDialogs::RunPrintSetup()
{
    QPageSetupDialog dialog(&SharedPrinter());
    return dialog.exec() == QDialog::Accepted;
}

CQtDataDialogs& QtDialogs()
{
    static CQtDataDialogs dialogs;
    return dialogs;
}

} // namespace

IDataDialogs& DataDialogs()
{
    return g_dialogs ? *g_dialogs : static_cast<IDataDialogs&>(QtDialogs());
}

IDataDialogs* SetDataDialogs(IDataDialogs* dialogs)
{
    IDataDialogs* previous = g_dialogs;
    g_dialogs = dialogs;
    return previous;
}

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
    saveSetups << setup;
    if (saveNames.empty())
        return false;
    const QString name = saveNames.front();
    saveNames.pop_front();
    if (name.isEmpty())
        return false;
    setup.fileName = name;
    return true;
}

bool CScriptedDataDialogs::RunPrintSetup()
{
    ++printSetups;
    if (printAnswers.empty())
        return false;
    const bool answer = printAnswers.front();
    printAnswers.pop_front();
    return answer;
}

bool CScriptedDataDialogs::RunColorDialog(uint32_t& color)
{
    if (colors.empty())
        return false;
    color = colors.front();
    colors.pop_front();
    return true;
}
