// Where each tree's description comes from (the local file or the
// navigator's copy), and packing a description into the navigator's
// compressed tree form.
#include "mainwindow/ui/MainF.h"

#include "library/MessagesSystem.h"
#include "library/Textsu.h"
#include "library/quicklz/quicklz.h"
#include "link/DataM.h"
#include "link/ui/DataDialogs.h"
#include "parameters/NavigatorParameters.h"
#include "platform/IniFile.h"

#include <QFile>
#include <QSaveFile>
#include <QTabWidget>

#include <memory>

using namespace kestrin;

namespace {
// Settings section that holds the last pack target of each tree, under a separate key for each.
const QString kSection = QStringLiteral("MainForm");
// A packed tree is read and compressed whole in memory.
constexpr qint64 kMaxPackedSource = 1000000;
} // namespace

// The page in front decides which set the tree source commands act on. The result is null on any
// other page, and also when the page's set pointer is null, so callers test it before use.
CNavigatorParameters* TMainForm::TreeSourceSet() const
{
    QWidget* page = FuncPages->currentWidget();
    if (page == NewParametersPage)
        return ParametersSet;
    if (page == ConfigurationPage)
        return ConfigurationSet;
    return nullptr;
}

// Brings the menu's marks up to date from the set in front; with no set the items stay as they
// were.
void TMainForm::SelectTreeBtnDropDown()
{
    CNavigatorParameters* set = TreeSourceSet();
    if (!set)
        return;
    Item(set->LoadedFromDevice() ? "STMDeviceTreeItem" : "STMLocalTreeItem")->setChecked(true);
    // The navigator's copy can be picked as the source only once the set reports it as written.
    Item("STMDeviceTreeItem")->setEnabled(set->DeviceCopyWritten());
    Item("STMAutoLoadTreeItem")->setChecked(set->AutoLoadTree());
}

void TMainForm::STMLocalTreeItemClick()
{
    if (CNavigatorParameters* set = TreeSourceSet())
        ReloadTreeView(set, false);
}

void TMainForm::STMDeviceTreeItemClick()
{
    if (CNavigatorParameters* set = TreeSourceSet())
        ReloadTreeView(set, true);
}

void TMainForm::STMAutoLoadTreeItemClick()
{
    // The item's own check mark is the new setting; SelectTreeBtnDropDown later puts it back from
    // the set.
    if (CNavigatorParameters* set = TreeSourceSet())
        set->SetAutoLoadTree(Item("STMAutoLoadTreeItem")->isChecked());
}

void TMainForm::STMLoadTreeNowItemClick()
{
    if (CNavigatorParameters* set = TreeSourceSet())
        set->RequestTreeFromDevice({});
}

void TMainForm::PackParamsTreeItemClick(QAction* sender)
{
    if (!sender)
        return;
    // Tag 1 means the parameters tree. Any other value, or no Tag at all (which reads as 0), means
    // the configuration tree.
    const bool params = sender->property("Tag").toInt() == 1;
    CNavigatorParameters* set = params ? ParametersSet : ConfigurationSet;
    const QString key = params ? QStringLiteral("LastParamsTreePackFile") : QStringLiteral("LastConfigTreePackFile");
    IniFile* ini = m_data.Settings();
    SAVE_DIALOG_SETUP setup;
    setup.defaultExt = QStringLiteral("qlz");
    setup.filter = Texts.FileFilter(54, QStringLiteral("*.qlz"), true);
    setup.filterIndex = 1;
    // With settings but no stored name, the dialog starts from ptree.qlz or ctree.qlz; without
    // settings it starts with no name.
    setup.fileName = ini ? ini->ReadString(kSection, key, params ? QStringLiteral("ptree.qlz") : QStringLiteral("ctree.qlz"))
                         : QString();
    if (!DataDialogs().RunSaveDialog(setup) || setup.fileName.isEmpty())
        return;
    const QString target = setup.fileName;
    // The choice is stored before the source is read, so it is offered again even when the packing
    // then fails.
    if (ini) {
        ini->WriteString(kSection, key, target);
        ini->UpdateFile();
    }
    if (!set)
        return;
    const QString source = set->DescriptionFileName(set->LoadedFromDevice());

    QFile in(source);
    if (!in.open(QIODevice::ReadOnly)) {
        MessagesSystem.MessageBox(Texts.Format(14, source) + QLatin1Char('\n') + in.errorString(), Texts.Text(6),
                                  MB_ICONERROR);
        return;
    }
    const qint64 size = in.size();
    // Exactly 1000000 bytes still passes. The size shown is capped to fit unsigned: a
    // 5000000000-byte file is reported as 4294967295.
    if (size > kMaxPackedSource) {
        const auto shown = unsigned(std::min<qint64>(size, qint64(UINT32_MAX)));
        Texts.MessageBox(15, 5, MB_ICONERROR, source, shown);
        return;
    }
    // A file that shrank after size() gives fewer bytes and is refused, so a cut description is
    // not packed.
    const QByteArray content = in.read(size);
    if (content.size() != size || in.error() != QFileDevice::NoError) {
        MessagesSystem.MessageBox(Texts.Format(16, source) + QLatin1Char('\n') + in.errorString(), Texts.Text(6),
                                  MB_ICONERROR);
        return;
    }
    in.close();

    // The format has no block for empty content: an empty description packs
    // into an empty file.
    QByteArray block;
    if (!content.isEmpty()) {
        // Data that does not compress can come out longer than it went in, so the block gets spare
        // room first and is cut to the returned length afterwards.
        block.resize(content.size() + qsizetype(QLZ_COMPRESS_OVERHEAD));
        const auto scratch = std::make_unique<char[]>(QLZ_SCRATCH_COMPRESS);
        const std::size_t n =
            qlz_compress(content.constData(), block.data(), std::size_t(content.size()), scratch.get());
        block.resize(qsizetype(n));
    }

    // The data goes to a temporary file that replaces the target only on commit, so a failed write
    // keeps the old file. Where no temporary file can be created, the fallback writes the target
    // directly and that protection is lost.
    QSaveFile out(target);
    out.setDirectWriteFallback(true);
    // Unbuffered: a buffered flush drops the rest of a short write unreported.
    if (!out.open(QIODevice::WriteOnly | QIODevice::Unbuffered)) {
        MessagesSystem.MessageBox(Texts.Format(17, target) + QLatin1Char('\n') + out.errorString(), Texts.Text(6),
                                  MB_ICONERROR);
        return;
    }
    // A short write skips the commit. An empty block writes 0 bytes, which matches its size, and
    // is committed as an empty file.
    if (out.write(block) != block.size() || !out.commit()) {
        // Taken before cancelWriting, which can put its own text in place of the real cause.
        const QString error = out.errorString();
        out.cancelWriting();
        MessagesSystem.MessageBox(Texts.Format(18, target) + QLatin1Char('\n') + error, Texts.Text(6), MB_ICONERROR);
        return;
    }
    Texts.MessageBox(26, 9, MB_ICONINFORMATION);
}
