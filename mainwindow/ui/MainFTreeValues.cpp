// The trees' values exchange: tool bars, loads and writes with the
// navigator and values files, the automatic load, the names load and the
// tree fetch commands.

#include "mainwindow/ui/MainF.h"

#include "library/MessagesSystem.h"
#include "library/SystemErrors.h"
#include "library/Textsu.h"
#include "link/DataM.h"
#include "link/ui/DataDialogs.h"
#include "loading/FirmwareImage.h"
#include "parameters/NavigatorDataBuffer.h"
#include "parameters/NavigatorParameters.h"
#include "platform/IniFile.h"

#include <QMenu>
#include <QPushButton>
#include <QTabWidget>
#include <QTreeWidget>

using namespace kestrin;

namespace {

const QString kParamsExtension = QStringLiteral("par");
const QString kConfExtension = QStringLiteral("conf");

QString CurrentValuesFileName(const CNavigatorParameters* set)
{
    return set && set->ValuesFile() ? set->ValuesFile()->FileName() : QString();
}

// The file a plain save rewrites: none (it asks, as Save as does) when the
// held one belongs to another tree, such as a navigator's gone with its
// session, or is a package's copy a programming run unpacked into its
// folder, which goes when the program ends.
QString RewrittenValuesFileName(const CNavigatorParameters* set)
{
    if (!set || !set->ValuesFileFitsTree())
        return QString();
    const QString name = CurrentValuesFileName(set);
    const QString runFolder = ParametersFilesFolder();
    return !runFolder.isEmpty() && name.startsWith(runFolder) ? QString() : name;
}

} // namespace

void TMainForm::BuildTreeValueCommands()
{
    struct Page {
        QPushButton* read;
        QPushButton* save;
        QPushButton* fileRead;
        QPushButton* fileWrite;
        QPushButton* fileWriteEx;
        QMenu* TMainForm::*menu;
        const char* menuName;
        const char* rewriteName;
        const char* saveAsName;
        void (TMainForm::*readClick)();
        void (TMainForm::*saveClick)();
        void (TMainForm::*fileReadClick)();
        void (TMainForm::*fileWriteClick)();
        void (TMainForm::*saveAsClick)();
    };
    const Page pages[] = {
        {NavigatorReadBtn, NavigatorSaveBtn, ParamsFileReadBtn, ParamsFileWriteBtn, ParamsFileWriteExBtn,
         &TMainForm::SaveToFileMenu, "SaveToFileMenu", "RewriteFileItem", "SaveAsItem", &TMainForm::NavigatorReadBtnClick,
         &TMainForm::NavigatorSaveBtnClick, &TMainForm::ParamsFileReadBtnClick, &TMainForm::ParamsFileWriteBtnClick,
         &TMainForm::SaveAsItemClick},
        {ConfNavigatorReadBtn, ConfNavigatorSaveBtn, ConfFileReadBtn, ConfFileWriteBtn, ConfFileWriteExBtn,
         &TMainForm::ConfSaveToFileMenu, "ConfSaveToFileMenu", "ConfRewriteFileItem", "ConfSaveAsItem",
         &TMainForm::ConfNavigatorReadBtnClick, &TMainForm::ConfNavigatorSaveBtnClick, &TMainForm::ConfFileReadBtnClick,
         &TMainForm::ConfFileWriteBtnClick, &TMainForm::ConfSaveAsItemClick},
    };
    for (const Page& p : pages) {
        p.read->setToolTip(QStringLiteral("Reload parameters from Navigator"));
        p.save->setToolTip(QStringLiteral("Save parameters changes to Navigator"));
        p.fileRead->setToolTip(QStringLiteral("Reload parameters from file"));
        connect(p.read, &QPushButton::clicked, this, p.readClick);
        connect(p.save, &QPushButton::clicked, this, p.saveClick);
        connect(p.fileRead, &QPushButton::clicked, this, p.fileReadClick);
        connect(p.fileWrite, &QPushButton::clicked, this, p.fileWriteClick);
        QMenu* menu = this->*p.menu = new QMenu(this);
        menu->setObjectName(QLatin1String(p.menuName));
        AddItem(menu, p.rewriteName, QStringLiteral("Rewrite file"), p.fileWriteClick);
        AddItem(menu, p.saveAsName, QStringLiteral("Save as..."), p.saveAsClick);
        // The drop-down half names what it holds beyond the rewrite of its neighbour
        // (its caption comes with the texts).
        p.fileWriteEx->setToolTip(QStringLiteral("Rewrite file, or save as"));
        p.fileWriteEx->setMenu(menu);
    }
    LoadNamesBtn->setVisible(m_data.EditParamsTree);
    connect(LoadNamesBtn, &QPushButton::clicked, this, [this] { LoadNamesBtnClick(LoadNamesBtn); });
    QAction* getParams = Item("GetParamsTreeItem");
    QAction* getConfig = Item("GetConfigTreeItem");
    getParams->setToolTip(QStringLiteral("Get own parameter's tree from device"));
    getConfig->setToolTip(QStringLiteral("Get own configuration tree from device"));
    connect(getParams, &QAction::triggered, this, &TMainForm::GetParamsTreeItemClick);
    connect(getConfig, &QAction::triggered, this, &TMainForm::GetConfigTreeItemClick);
    connect(&AutoParamsLoad, &QTimer::timeout, this, &TMainForm::AutoParamsLoadTimer);
}

// ---- tool bars ----

void TMainForm::NavigatorReadBtnClick() { LoadTreeFromNavigator(NavigatorReadBtn, ParametersSet); }
void TMainForm::ConfNavigatorReadBtnClick() { LoadTreeFromNavigator(ConfNavigatorReadBtn, ConfigurationSet); }
void TMainForm::NavigatorSaveBtnClick() { SaveTreeToNavigator(NavigatorSaveBtn, ParametersSet); }
void TMainForm::ConfNavigatorSaveBtnClick() { SaveTreeToNavigator(ConfNavigatorSaveBtn, ConfigurationSet); }

void TMainForm::ParamsFileReadBtnClick()
{
    ChooseValuesFile(ParametersSet, kParamsExtension);
    RefreshValueEditor(ParametersSet ? ParametersSet->TreeView() : nullptr);
}

void TMainForm::ConfFileReadBtnClick()
{
    ChooseValuesFile(ConfigurationSet, kConfExtension);
    RefreshValueEditor(ConfigurationSet ? ConfigurationSet->TreeView() : nullptr);
}

void TMainForm::ParamsFileWriteBtnClick()
{
    SaveValuesFile(ParametersSet, RewrittenValuesFileName(ParametersSet), kParamsExtension);
}

void TMainForm::ConfFileWriteBtnClick()
{
    SaveValuesFile(ConfigurationSet, RewrittenValuesFileName(ConfigurationSet), kConfExtension);
}

void TMainForm::SaveAsItemClick()
{
    if (!m_data.EditParamsTree)
        SaveValuesFile(ParametersSet, QString(), kParamsExtension);
}

void TMainForm::ConfSaveAsItemClick()
{
    if (!m_data.EditParamsTree)
        SaveValuesFile(ConfigurationSet, QString(), kConfExtension);
}

// ---- the navigator ----

void TMainForm::LoadTreeFromNavigator(QObject* sender, CNavigatorParameters* set)
{
    if (!set)
        return;
    if (sender && NavigatorAbsent(false))
        return;
    if (m_data.EditParamsTree)
        return;
    // A press while the read runs leaves that read's operation to its end.
    const bool running = m_data.GetOperationState(OP_PARAMS_LOAD) == OP_ACTION_START;
    if (sender)
        m_data.SetOperationState(OP_PARAMS_LOAD, OP_ACTION_START);
    // The automatic load reads only what is not set: what the user typed
    // or loaded stays.
    const bool started = set->LoadValuesFromNavigator(
        [this](CNavigatorParameters* s, uint8_t result, const QString&) {
            return OnAfterParamsLoadingFromNavigator(s, result == 1);
        },
        nullptr, !sender);
    // A start refused without an end would leave the operation running,
    // and the automatic load waiting for it for good.
    if (!started && sender && !running && m_data.GetOperationState(OP_PARAMS_LOAD) == OP_ACTION_START)
        m_data.SetOperationState(OP_PARAMS_LOAD, OP_ACTION_FAILED);
}

void TMainForm::SaveTreeToNavigator(QObject*, CNavigatorParameters* set)
{
    if (!set || !ConfirmValuesForWrite(set))
        return;
    const bool running = m_data.GetOperationState(OP_PARAMS_SAVE) == OP_ACTION_START;
    m_data.SetOperationState(OP_PARAMS_SAVE, OP_ACTION_START);
    const bool started = set->SaveValuesToNavigator(
        [this](CNavigatorParameters* s, uint8_t result, const QString&) {
            return OnAfterParamsSavingToNavigator(s, result == 1);
        },
        nullptr);
    if (!started && !running && m_data.GetOperationState(OP_PARAMS_SAVE) == OP_ACTION_START)
        m_data.SetOperationState(OP_PARAMS_SAVE, OP_ACTION_FAILED);
}

bool TMainForm::ConfirmValuesForWrite(CNavigatorParameters* set)
{
    if (m_data.EditParamsTree || !set)
        return false;
    bool allow = true;
    // The open editor's value is stored first (or refused), and the editor made again.
    if (FuncPages->currentWidget() == NewParametersPage)
        allow = ParametersTreeChanging(ParametersTree, ParametersTree->currentItem());
    if (allow && FuncPages->currentWidget() == ConfigurationPage)
        allow = ParametersTreeChanging(ConfTree, ConfTree->currentItem());
    if (!allow)
        return false;
    QString list;
    const int n = set->CheckValues(&list);
    if (n == 0)
        return true;
    const int answer = MessagesSystem.MessageBox(Texts.Format(160, n, list), Texts.Text(3),
                                                 MB_YESNO | MB_ICONWARNING | MB_DEFBUTTON2, CBoxBond(set->ShownValues()));
    // The tree was replaced, or the navigator's values went, while the
    // question was open: the answer was about values no longer there.
    if (answer == IDUNANSWERED)
        Texts.MessageBox(159, 3, MB_ICONWARNING);
    return answer == IDYES;
}

bool TMainForm::OnAfterParamsLoadingFromNavigator(CNavigatorParameters* set, [[maybe_unused]] uint8_t success)
{
    if (m_data.EditParamsTree) {
        ReportInternalError("%s: %s", "TMainForm::OnAfterParamsLoadingFromNavigator", qUtf8Printable(Texts.Text(50)));
        return false;
    }
    // A read that ends short or fails may have brought values too: an editor
    // left at its old value would write it back as the navigator's.
    if (set)
        RefreshValueEditor(set->TreeView());
    return false;
}

bool TMainForm::OnAfterParamsSavingToNavigator(CNavigatorParameters*, uint8_t)
{
    if (m_data.EditParamsTree)
        ReportInternalError("%s: %s", "TMainForm::OnAfterParamsSavingToNavigator", qUtf8Printable(Texts.Text(50)));
    return false;
}

void TMainForm::RefreshValueEditor(QTreeWidget* tree)
{
    if (!tree)
        return;
    QTreeWidgetItem* node = ValueEditorNode();
    if (tree->currentItem() && node && node->treeWidget() == tree) {
        if (NAVIGATOR_PARAMETER* p = NodeParameter(node)) {
            p->ReloadEditingValue(m_pValueEditor);
            if (!IsNodeValueEditable(node)) {
                // The editor holds what the parameter now holds (or the
                // cleared value of one that did not come back): nothing of
                // the user's to apply, nothing to ask about.
                DropValueEditor();
                SetNodeImages(node, NodeImage(node), IMG_EDITOR);
                p->ShowValueInTree();
            } else {
                node->setText(0, p->GetName());
            }
        }
    }
    tree->viewport()->update();
}

// ---- values files ----

void TMainForm::ChooseValuesFile(CNavigatorParameters* set, const QString& extension)
{
    if (m_data.EditParamsTree || !set)
        return;
    OPEN_DIALOG_SETUP setup;
    setup.defaultExt = extension;
    setup.filter = Texts.FileFilter(38, QStringLiteral("*.val;*.%1").arg(extension), true);
    setup.filterIndex = 1;
    setup.fileName = CurrentValuesFileName(set);
    // The file is read into the tree shown now.
    setup.bond = CBoxBond(set->ShownTree());
    if (!DataDialogs().RunOpenDialog(setup))
        return;
    if (!set->LoadValuesFromFile(setup.fileName, nullptr))
        Texts.MessageBox(158, 3, MB_ICONWARNING);
}

void TMainForm::SaveValuesFile(CNavigatorParameters* set, const QString& fileName, const QString& extension)
{
    if (!set || !ConfirmValuesForWrite(set))
        return;
    QString name = fileName;
    if (name.isEmpty()) {
        SAVE_DIALOG_SETUP setup;
        setup.defaultExt = extension;
        setup.filter = Texts.FileFilter(38, QStringLiteral("*.%1").arg(extension), true);
        setup.filterIndex = 1;
        setup.bond = CBoxBond(set->ShownValues());
        if (!DataDialogs().RunSaveDialog(setup)) {
            // The values shown when asked went while the dialog was open (the
            // tree replaced, the navigator's session ended): nothing to save.
            if (setup.bond.IsBroken())
                Texts.MessageBox(159, 3, MB_ICONWARNING);
            return;
        }
        name = setup.fileName;
    } else if (!set->DifferFromValuesFile(name, nullptr)) {
        return;
    }
    // The user agreed to leave the incorrect values out; the set counts them.
    if (!set->SaveValuesToFile(name, nullptr, true))
        Texts.MessageBox(159, 3, MB_ICONWARNING);
}

// ---- automatic load ----

void TMainForm::AutoParamsLoadTimer()
{
    if (m_data.EditParamsTree) {
        ReportInternalError("%s: %s", "TMainForm::AutoParamsLoadTimer", qUtf8Printable(Texts.Text(50)));
        return;
    }
    if (!ParametersSet || !ConfigurationSet)
        return;
    if (ParametersSet->ValuesPresent() && ConfigurationSet->ValuesPresent()) {
        AutoParamsLoad.stop();
        return;
    }
    if (ParametersSet->ValuesPresent() && !FuncPages->isTabVisible(FuncPages->indexOf(ConfigurationPage)))
        return;
    if (!m_data.IsLinkReady() || m_data.IsBenchConnected(true)
        || m_data.GetOperationState(OP_PARAMS_LOAD) == OP_ACTION_START
        || m_data.GetOperationState(OP_PARAMS_SAVE) == OP_ACTION_START)
        return;
    // A programming run fetches the trees and writes their defaults, and a
    // transfer holds the line: a load now could leave the run waiting.
    if (m_data.IsProgrammingActive() || m_data.IsFileSendActive())
        return;
    CNavigatorParameters* set = ParametersSet->ValuesPresent() ? ConfigurationSet : ParametersSet;
    // The previous automatic load has not ended yet.
    if (set->DataBuffer() && set->DataBuffer()->Mode() != DBM_IDLE)
        return;
    LoadTreeFromNavigator(nullptr, set);
}

// ---- names and trees ----

void TMainForm::LoadNamesBtnClick(QObject* sender)
{
    if (sender && NavigatorAbsent(false))
        return;
    m_data.SetOperationState(OP_NAMES_LOAD, OP_ACTION_START);
    CNavigatorDataBuffer* buffer = ParametersSet ? ParametersSet->DataBuffer() : nullptr;
    if (!buffer || !buffer->LoadNames([this](uint8_t result) { OnParamNamesLoaded(result); }))
        m_data.SetOperationState(OP_NAMES_LOAD, OP_ACTION_FAILED);
}

void TMainForm::OnParamNamesLoaded(uint8_t result)
{
    // Cancelled or refused on the way: its cause was told where it came
    // from, but the operation is over.
    if (result == DC_FAILED && m_data.GetOperationState(OP_NAMES_LOAD) == OP_ACTION_START)
        m_data.SetOperationState(OP_NAMES_LOAD, OP_ACTION_FAILED);
    if (result != DC_DONE && result != DC_SILENT)
        return;
    const bool loaded = result == DC_DONE;
    const short text = loaded ? 161 : 162;
    if (m_data.GetOperationState(OP_NAMES_LOAD) == OP_ACTION_START) {
        m_data.SetOperationState(OP_NAMES_LOAD, loaded ? OP_ACTION_DONE : OP_ACTION_FAILED);
        Texts.MessageBox(text, 3, loaded ? MB_ICONINFORMATION : MB_ICONWARNING);
    } else {
        MessagesSystem.Show(Texts.Text(text));
    }
}

void TMainForm::GetParamsTreeItemClick()
{
    if (!ParametersSet)
        return;
    // The navigator's tree replaces the one being edited: asked as a reload,
    // and again when it comes if the tree was edited meanwhile.
    const auto replaceAgreed = [this] {
        return !m_data.EditParamsTree
            || !(EditorDiffersFromNode(ParametersTree->currentItem()) || ParametersSet->IsTreeEdited())
            || MessagesSystem.MessageBox(Texts.Format(156), Texts.Text(3), MB_YESNO | MB_ICONWARNING, TreeBond())
                == IDYES;
    };
    if (!replaceAgreed())
        return;
    ParametersSet->TreeReplaceQuery = replaceAgreed;
    ParametersSet->RequestTreeFromDevice({});
}

void TMainForm::GetConfigTreeItemClick()
{
    if (ConfigurationSet)
        ConfigurationSet->RequestTreeFromDevice({});
}
