/*
 * Lets the user choose the log folder and start mode and keeps both in the LOG_FILES section of
 * the settings. Showing the dialog loads the stored values into the controls, and each change
 * there is compared with the settings to enable or disable the apply button. Apply does the
 * writing, for its own button, for OK and for a "yes" in the closing question. The close button
 * leaves without asking, while Escape and the window frame go through closeEvent, which asks about
 * changes. Once leaving is settled, m_bClosing makes the comparison and Apply do nothing until the
 * next show.
 */
#include "monitoring/ui/LogsParamsF.h"

#include "library/MessagesSystem.h"
#include "library/Textsu.h"
#include "link/DataM.h"
#include "link/Vorelmessagec.h"
#include "link/ui/FormPlacement.h"
#include "monitoring/LogFiles.h"
#include "platform/IniFile.h"

#include <QCloseEvent>
#include <QDesktopServices>
#include <QDir>
#include <QFileSystemModel>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QMenu>
#include <QRadioButton>
#include <QFileInfo>
#include <QToolButton>
#include <QTreeView>
#include <QUrl>
#include <QVBoxLayout>

using namespace kestrin;

std::function<bool(const QString&)> TLogsParamsForm::FolderOpener = [](const QString& folder) {
    return QDesktopServices::openUrl(QUrl::fromLocalFile(folder));
};

namespace {

// Gives two spellings of one folder the same form: "/var/logs//" and "/var/logs" both become
// "/var/logs". Needed because Apply stores a trailing slash and the tree's paths come without one.
QString SameFolder(QString path)
{
    path = QDir::fromNativeSeparators(path);
    // The length test keeps a lone "/" from being cut to nothing.
    while (path.size() > 1 && path.endsWith(QLatin1Char('/')))
        path.chop(1);
    return QDir::cleanPath(path);
}

} // namespace

QString TLogsParamsForm::GetLogFilePath(const QString& fileName, int& startMode)
{
    // Static and tolerant of a missing data object, so the log windows can ask for a path without
    // this dialog existing.
    TData* data = TData::Instance();
    return LogFilePath(data ? data->Settings() : nullptr, ProgramFolder(), fileName, startMode);
}

TLogsParamsForm::TLogsParamsForm(TData& data, QWidget* parent) : QDialog(parent), m_data(data)
{
    setObjectName(QStringLiteral("LogsParamsForm"));
    auto* layout = new QVBoxLayout(this);
    FolderGroup = new QGroupBox(this);
    auto* folderLayout = new QVBoxLayout(FolderGroup);
    FolderModel = new QFileSystemModel(this);
    FolderModel->setFilter(QDir::Dirs | QDir::NoDotAndDotDot | QDir::Drives);
    // The model is read-only by default, and folders could then not be renamed in the tree.
    FolderModel->setReadOnly(false);
    FolderModel->setRootPath(QDir::rootPath());
    FolderTree = new QTreeView(FolderGroup);
    FolderTree->setObjectName(QStringLiteral("FolderTree"));
    FolderTree->setModel(FolderModel);
    // Column 0 holds the name; size, type and date are of no use for choosing a folder.
    for (int c = 1; c < FolderModel->columnCount(); ++c)
        FolderTree->hideColumn(c);
    FolderTree->header()->hide();
    // Limits renaming by the user to the edit key. A new folder is put into editing by an explicit
    // call instead.
    FolderTree->setEditTriggers(QAbstractItemView::EditKeyPressed);
    FolderTree->setContextMenuPolicy(Qt::CustomContextMenu);
    // Room for a few levels of folders; the chosen one is brought into view
    // once the model has read the folders above it.
    FolderTree->setMinimumSize(FolderTree->fontMetrics().averageCharWidth() * 44,
                               FolderTree->fontMetrics().lineSpacing() * 16);
    connect(FolderModel, &QFileSystemModel::directoryLoaded, this, [this] {
        if (FolderTree->currentIndex().isValid())
            FolderTree->scrollTo(FolderTree->currentIndex());
    });
    folderLayout->addWidget(FolderTree);
    layout->addWidget(FolderGroup, 1);

    IniTypeGroup = new QGroupBox(this);
    auto* typeLayout = new QHBoxLayout(IniTypeGroup);
    IniTypeRewrite = new QRadioButton(IniTypeGroup);
    IniTypeContinue = new QRadioButton(IniTypeGroup);
    typeLayout->addWidget(IniTypeRewrite);
    typeLayout->addWidget(IniTypeContinue);
    layout->addWidget(IniTypeGroup);

    auto* buttons = new QHBoxLayout;
    ApplyBtn = new QToolButton(this);
    OkBtn = new QToolButton(this);
    CloseBtn = new QToolButton(this);
    buttons->addStretch();
    buttons->addWidget(ApplyBtn);
    buttons->addSpacing(23);
    buttons->addWidget(OkBtn);
    buttons->addSpacing(23);
    buttons->addWidget(CloseBtn);
    buttons->addSpacing(14);
    layout->addLayout(buttons);

    FolderMenu = new QMenu(this);
    // The items start without text; SetTexts fills them in and does so again when the texts
    // change.
    CreateFolderItem = FolderMenu->addAction(QString(), this, &TLogsParamsForm::CreateFolderItemClick);
    OpenFolderItem = FolderMenu->addAction(QString(), this, &TLogsParamsForm::OpenFolderItemClick);
    DeleteFolderItem = FolderMenu->addAction(QString(), this, &TLogsParamsForm::DeleteFolderItemClick);

    // Has to follow setModel, which gives the tree a new selection model. The signal's arguments
    // are dropped because the comparison reads the current index itself.
    connect(FolderTree->selectionModel(), &QItemSelectionModel::currentChanged, this, [this] { UpdateApply(); });
    // The clicked signal comes from the user only, so FormShow can set the buttons without running
    // UpdateApply for each one.
    connect(IniTypeRewrite, &QRadioButton::clicked, this, &TLogsParamsForm::UpdateApply);
    connect(IniTypeContinue, &QRadioButton::clicked, this, &TLogsParamsForm::UpdateApply);
    connect(ApplyBtn, &QToolButton::clicked, this, &TLogsParamsForm::ApplyBtnClick);
    connect(OkBtn, &QToolButton::clicked, this, &TLogsParamsForm::OkBtnClick);
    connect(CloseBtn, &QToolButton::clicked, this, &TLogsParamsForm::CloseBtnClick);
    connect(FolderTree, &QTreeView::customContextMenuRequested, this, [this](const QPoint& pos) {
        // A click on empty space gives an invalid index. The menu still opens, but its handlers
        // then return without acting.
        SetMenuNode(FolderTree->indexAt(pos));
        FolderMenu->popup(FolderTree->viewport()->mapToGlobal(pos));
    });

    if (m_data.Settings())
        LoadFormPlacement(*m_data.Settings(), this, false);
    m_data.AddMessageHandler(TVorelMessageEvent(this, &TLogsParamsForm::OnDataMessage));
    SetTexts();
}

TLogsParamsForm::~TLogsParamsForm()
{
    m_data.RemoveMessageHandler(TVorelMessageEvent(this, &TLogsParamsForm::OnDataMessage));
    if (m_data.Settings())
        SaveFormPlacement(*m_data.Settings(), this, false);
}

void TLogsParamsForm::OnDataMessage(CVorelMessage* message)
{
    if (message && message->Type() == EV_TEXTS_CHANGED)
        SetTexts();
}

void TLogsParamsForm::SetTexts()
{
    setWindowTitle(Texts.Text(829));
    FolderGroup->setTitle(Texts.Text(830));
    IniTypeGroup->setTitle(Texts.Text(831));
    IniTypeRewrite->setText(Texts.Text(832));
    IniTypeContinue->setText(Texts.Text(833));
    ApplyBtn->setText(Texts.Text(834));
    OkBtn->setText(Texts.Text(835));
    CloseBtn->setText(Texts.Text(836));
    CreateFolderItem->setText(Texts.Text(837));
    DeleteFolderItem->setText(Texts.Text(838));
    OpenFolderItem->setText(Texts.Text(839));
    // Worked out after the button texts are set, since their size hints depend on them.
    setMinimumWidth(ApplyBtn->sizeHint().width() + OkBtn->sizeHint().width() + CloseBtn->sizeHint().width() + 80);
}

QString TLogsParamsForm::NodePath(const QModelIndex& node) const
{
    return node.isValid() ? FolderModel->filePath(node) : QString();
}

QString TLogsParamsForm::SelectedFolder() const
{
    return NodePath(FolderTree->currentIndex());
}

void TLogsParamsForm::SelectFolder(const QString& path)
{
    // A folder not made yet: the nearest one above it that is there.
    QString folder = SameFolder(path);
    // Climbs until a folder exists: for "/data/logs/new" with only "/data" present it goes to
    // "/data/logs" and then "/data". The last test stops at a root, whose parent is itself.
    while (!folder.isEmpty() && !QFileInfo(folder).isDir() && QFileInfo(folder).dir().path() != folder)
        folder = QFileInfo(folder).dir().path();
    const QModelIndex index = FolderModel->index(folder);
    FolderTree->setCurrentIndex(index);
    if (index.isValid())
        FolderTree->scrollTo(index);
}

// Returns false and leaves mode alone when neither button is checked, as happens after loading a
// stored mode other than 0 or 1.
bool TLogsParamsForm::GetIniType(int& mode) const
{
    if (IniTypeRewrite->isChecked()) {
        mode = 0;
        return true;
    }
    if (IniTypeContinue->isChecked()) {
        mode = 1;
        return true;
    }
    return false;
}

bool TLogsParamsForm::IsChanged(const QModelIndex& node) const
{
    // An invalid node means the tree's current folder, and the string overload falls back to the
    // same one for an empty path.
    return IsChanged(NodePath(node.isValid() ? node : FolderTree->currentIndex()));
}

bool TLogsParamsForm::IsChanged(const QString& folder) const
{
    if (m_bClosing)
        return false;
    int mode = 0;
    // No choice counts as a change, which keeps the apply button enabled so that Apply can ask for
    // one.
    if (!GetIniType(mode))
        return true;
    const CustomIniFile* ini = m_data.Settings();
    // The default 0 matches the one FormShow starts from, so missing settings don't look like a
    // change of mode.
    const int stored = ini ? ini->ReadInteger(QStringLiteral("LOG_FILES"), QStringLiteral("IniType"), 0) : 0;
    if (mode != stored)
        return true;
    int ignored = 0;
    const QString path = folder.isEmpty() ? SelectedFolder() : folder;
    // If the stored folder doesn't exist, SelectFolder has settled on one above it, and the dialog
    // counts as changed from the start.
    return SameFolder(path) != SameFolder(GetLogFilePath(QString(), ignored));
}

bool TLogsParamsForm::Apply()
{
    // Reports success, because callers take false as a reason to stay open.
    if (m_bClosing)
        return true;
    int mode = 0;
    if (!GetIniType(mode)) {
        Texts.MessageBox(840, 5, MB_ICONWARNING);
        return false;
    }
    QString folder = SelectedFolder();
    if (folder.isEmpty()) {
        Texts.MessageBox(841, 5, MB_ICONWARNING);
        return false;
    }
    // A root path already ends in a slash and must not get a second one.
    if (!folder.endsWith(QLatin1Char('/')))
        folder += QLatin1Char('/');
    CustomIniFile* ini = m_data.Settings();
    // Each step runs only if the one before it succeeded, and success means that UpdateFile
    // succeeded too, not just the two writes.
    if (!ini || !ini->WriteString(QStringLiteral("LOG_FILES"), QStringLiteral("LogsFolder"), folder)
        || !ini->WriteInteger(QStringLiteral("LOG_FILES"), QStringLiteral("IniType"), mode) || !ini->UpdateFile()) {
        MessagesSystem.MessageBox(ini ? ini->ErrorString() : QStringLiteral("No settings file"), Texts.Text(6),
                                  MB_ICONERROR);
        return false;
    }
    return true;
}

void TLogsParamsForm::UpdateApply()
{
    ApplyBtn->setEnabled(IsChanged());
}

void TLogsParamsForm::FormShow()
{
    int mode = 0;
    SelectFolder(GetLogFilePath(QString(), mode));
    // An exclusive radio button that is checked ignores setChecked(false). With exclusivity off, a
    // stored mode such as 5 can leave both unchecked instead of showing the previous choice.
    IniTypeRewrite->setAutoExclusive(false);
    IniTypeContinue->setAutoExclusive(false);
    IniTypeRewrite->setChecked(mode == 0);
    IniTypeContinue->setChecked(mode == 1);
    IniTypeRewrite->setAutoExclusive(true);
    IniTypeContinue->setAutoExclusive(true);
    // Cleared before UpdateApply, since IsChanged is false while the flag is set and the apply
    // button would stay disabled.
    m_bClosing = false;
    UpdateApply();
    SetTexts();
}

void TLogsParamsForm::showEvent(QShowEvent* event)
{
    QDialog::showEvent(event);
    // A spontaneous show, such as restoring a minimized window, must not overwrite choices not yet
    // applied.
    if (!event->spontaneous())
        FormShow();
}

void TLogsParamsForm::ApplyBtnClick()
{
    if (Apply())
        UpdateApply();
}

void TLogsParamsForm::OkBtnClick()
{
    if (Apply()) {
        // Raised before accept, so whatever runs while the dialog goes away finds no change to ask
        // about.
        m_bClosing = true;
        QDialog::accept();
    }
}

void TLogsParamsForm::CloseBtnClick()
{
    m_bClosing = true;
    // Calls the base class by name: this class's own reject leads to close and so to the question
    // that this button skips.
    QDialog::reject();
}

void TLogsParamsForm::reject()
{
    // Escape and the window's close button ask like closing does.
    close();
}

void TLogsParamsForm::closeEvent(QCloseEvent* event)
{
    if (IsChanged()) {
        const int answer = Texts.MessageBox(29, 3, MB_YESNOCANCEL | MB_ICONQUESTION);
        // Cancel keeps the dialog open, and so does a "yes" whose Apply fails. "No" falls through
        // and drops the changes.
        if (answer == IDCANCEL || (answer == IDYES && !Apply())) {
            event->ignore();
            return;
        }
    }
    m_bClosing = true;
    event->accept();
    if (result() != QDialog::Accepted)
        setResult(QDialog::Rejected);
    // The base closeEvent is left out because it calls reject, which here leads straight back to
    // close. Calling done hides the dialog and ends a running exec.
    QDialog::done(result());
}

void TLogsParamsForm::SetMenuNode(const QModelIndex& node)
{
    // Held as a persistent index: it follows its folder when rows move and turns invalid when the
    // row is removed.
    m_menuNode = node;
}

void TLogsParamsForm::CreateFolderItemClick()
{
    if (!m_menuNode.isValid())
        return;
    const QModelIndex parent = m_menuNode;
    FolderTree->setCurrentIndex(parent);
    const QString base = Texts.Text(837).isEmpty() ? QStringLiteral("New folder") : Texts.Text(837);
    QString name = base;
    // Counting starts at 2 because the bare name is the first: with "New folder" and "New folder
    // (2)" taken, the result is "New folder (3)".
    for (int n = 2; QFileInfo::exists(NodePath(parent) + QLatin1Char('/') + name); ++n)
        name = QStringLiteral("%1 (%2)").arg(base).arg(n);
    const QModelIndex made = FolderModel->mkdir(parent, name);
    if (!made.isValid())
        return;
    FolderTree->setCurrentIndex(made);
    // Opens the name for editing at once, so the generated one is only a starting point.
    FolderTree->edit(made);
}

void TLogsParamsForm::OpenFolderItemClick()
{
    // Calling an empty std::function throws, and FolderOpener is public and can be replaced.
    if (m_menuNode.isValid() && FolderOpener)
        FolderOpener(NodePath(m_menuNode));
}

void TLogsParamsForm::DeleteFolderItemClick()
{
    if (!m_menuNode.isValid())
        return;
    const QString path = NodePath(m_menuNode);
    if (Texts.MessageBox(757, 3, MB_YESNO | MB_ICONQUESTION, QDir::toNativeSeparators(path)) != IDYES)
        return;
    QFile folder(path);
    // Goes to the trash rather than being deleted for good; QFile can do this for a folder as well
    // as a file.
    if (!folder.moveToTrash())
        MessagesSystem.MessageBox(Texts.Format(23, path) + QLatin1Char('\n') + folder.errorString(), Texts.Text(6),
                                  MB_ICONERROR);
}
