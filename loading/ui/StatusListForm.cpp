/*
 * Edits a list of status strings kept in a file, along with the file's path and the default
 * status, which are kept in the settings. Grid, combo box and m_pStatuses describe one list: the
 * combo's items follow the grid's lines as the user types or deletes, while m_pStatuses is the
 * list last loaded or taken for a save, which IsModified compares with. Rows are counted with the
 * header as row 0, and the last row is an empty one where a new status is typed. Showing the form
 * reads settings and file; leaving it without Ok passes through CanClose.
 */
#include "loading/ui/StatusListForm.h"
#include "library/ui/BoundDialog.h"

#include "library/MessagesSystem.h"
#include "link/DataM.h"
#include "loading/FirmwareStatuses.h"
#include "platform/IniFile.h"

#include <QComboBox>
#include <QFileDialog>
#include <QFileInfo>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QSplitter>
#include <QTableWidget>
#include <QToolButton>
#include <QVBoxLayout>

using namespace kestrin;

namespace {
const QString kMain = QStringLiteral("MAIN_PARAMS");
const QString kDialogSection = QStringLiteral("RzOpenDlg");
// Fallback for the StatusFile setting, a relative name and so resolved against the current
// directory. FormShow and IsModified have to use the same fallback, or an untouched form would
// count as changed.
QString DefaultFile()
{
    return QStringLiteral("statfirmware.txt");
}
// Fallback for the DefaultStatus setting. If the list does not hold this text, FormShow leaves the
// combo without a selection, and SaveToFile(false) refuses until one is chosen.
QString DefaultStatus()
{
    return QStringLiteral("non tested");
}
} // namespace

// Stores the text of an open cell editor as if the user had left the cell. The commit raises
// itemChanged, so combo and buttons follow through StatusListSetEditText. The editor is found as
// the grid's focus widget; the grid itself is not taken for one.
void CStatusGrid::FinishEditing()
{
    if (!IsEditing())
        return;
    if (QWidget* editor = focusWidget(); editor && editor != this) {
        commitData(editor);
        closeEditor(editor, QAbstractItemDelegate::NoHint);
    }
}

TStatusListForm::TStatusListForm(TData& data, QWidget* parent) : QDialog(parent), m_data(data)
{
    setObjectName(QStringLiteral("StatusListForm"));
    setWindowTitle(QStringLiteral("List of firmware statuses"));
    auto* layout = new QVBoxLayout(this);
    auto* top = new QHBoxLayout;
    Label1 = new QLabel(QStringLiteral("Path to file with list"), this);
    StatusesFilePath = new QLineEdit(this);
    StatusesFilePath->setObjectName(QStringLiteral("StatusesFilePath"));
    FindFileBtn = new QToolButton(this);
    FindFileBtn->setText(QStringLiteral("..."));
    LoadBtn = new QToolButton(this);
    LoadBtn->setText(QStringLiteral("Load list"));
    LoadBtn->setToolTip(QStringLiteral("Load statuses list from file to grid"));
    SaveBtn = new QToolButton(this);
    SaveBtn->setText(QStringLiteral("Save list"));
    SaveBtn->setToolTip(QStringLiteral("Save statuses list from grid to file"));
    top->addWidget(Label1);
    top->addWidget(StatusesFilePath, 1);
    top->addWidget(FindFileBtn);
    top->addWidget(LoadBtn);
    top->addWidget(SaveBtn);
    layout->addLayout(top);
    // One column and one line: the empty row for a new status is there from the start.
    StatusList = new CStatusGrid(1, 1, this);
    StatusList->setObjectName(QStringLiteral("StatusList"));
    StatusList->setHorizontalHeaderItem(0, new QTableWidgetItem(QStringLiteral("Statuses list")));
    StatusList->verticalHeader()->hide();
    StatusList->horizontalHeader()->setStretchLastSection(true);
    StatusList->installEventFilter(this);
    layout->addWidget(StatusList, 1);
    auto* bottom = new QHBoxLayout;
    Label2 = new QLabel(QStringLiteral("Default status:"), this);
    DefaultCombo = new QComboBox(this);
    DefaultCombo->setObjectName(QStringLiteral("DefaultCombo"));
    bottom->addWidget(Label2);
    bottom->addWidget(DefaultCombo, 1);
    layout->addLayout(bottom);
    auto* buttons = new QHBoxLayout;
    OkBtn = new QPushButton(QStringLiteral("Ok"), this);
    OkBtn->setDefault(true);
    ApplyBtn = new QPushButton(QStringLiteral("Apply"), this);
    CancelBtn = new QPushButton(QStringLiteral("Cancel"), this);
    buttons->addStretch(1);
    for (QPushButton* b : {OkBtn, ApplyBtn, CancelBtn})
        buttons->addWidget(b);
    layout->addLayout(buttons);

    connect(LoadBtn, &QToolButton::clicked, this, &TStatusListForm::LoadBtnClick);
    // Writes the list alone; path and default status reach the settings through Apply or Ok.
    connect(SaveBtn, &QToolButton::clicked, this, [this] {
        SaveToFile(true);
        UpdateButtons();
    });
    connect(ApplyBtn, &QPushButton::clicked, this, [this] {
        SaveToFile(false);
        UpdateButtons();
    });
    // A refused or failed save keeps the form open. accept() arrives in done() with Accepted,
    // which asks no question.
    connect(OkBtn, &QPushButton::clicked, this, [this] {
        if (SaveToFile(false)) {
            m_closing = true;
            accept();
        }
    });
    connect(CancelBtn, &QPushButton::clicked, this, [this] {
        // Set before reject(), since reject() runs done() and so CanClose, which would otherwise
        // ask about the changes being dropped.
        m_bCancelled = true;
        reject();
    });
    connect(FindFileBtn, &QToolButton::clicked, this, &TStatusListForm::FindFileBtnClick);
    connect(StatusesFilePath, &QLineEdit::textChanged, this, &TStatusListForm::UpdateButtons);
    connect(DefaultCombo, &QComboBox::currentIndexChanged, this, &TStatusListForm::UpdateButtons);
    // itemChanged also comes for changes made by code, which m_filling holds back. The table
    // counts its lines from 0 without the header, hence the + 1.
    connect(StatusList, &QTableWidget::itemChanged, this, [this](QTableWidgetItem* item) {
        if (!m_filling)
            StatusListSetEditText(item->row() + 1, item->text());
    });
    connect(StatusList, &QTableWidget::currentCellChanged, this, [this] { m_nEditRow = -1; });
}

// Counts the header and the empty last row too: 3 statuses take 4 table lines and give 5, with the
// statuses in rows 1 to RowCount() - 2.
int TStatusListForm::RowCount() const
{
    return StatusList->rowCount() + 1;
}

QString TStatusListForm::RowText(int row) const
{
    if (row == 0)
        return StatusList->horizontalHeaderItem(0)->text();
    const QTableWidgetItem* item = StatusList->item(row - 1, 0);
    return item ? item->text() : QString();
}

// Takes rows from 1 up; the header is not set here. The former m_filling is put back rather than
// cleared, so a call made inside a longer fill does not end it.
void TStatusListForm::SetRowText(int row, const QString& text)
{
    const bool was = m_filling;
    m_filling = true;
    QTableWidgetItem* item = StatusList->item(row - 1, 0);
    if (!item)
        StatusList->setItem(row - 1, 0, new QTableWidgetItem(text));
    else
        item->setText(text);
    m_filling = was;
}

// Takes a count that includes the header, as RowCount() gives it. At least one table line stays,
// so there is a row to type in.
void TStatusListForm::SetRowCount(int rows)
{
    const bool was = m_filling;
    m_filling = true;
    StatusList->setRowCount(std::max(1, rows - 1));
    m_filling = was;
}

// With gridOnly, tells whether the list differs from its file; otherwise also whether path or
// default status differ from the settings. During loading the answer is false, as the controls are
// then only partly filled.
bool TStatusListForm::IsModified(bool gridOnly) const
{
    if (m_bLoading)
        return false;
    IniFile* ini = m_data.Settings();
    if (!gridOnly) {
        if (StatusesFilePath->text() != ini->ReadString(kMain, QStringLiteral("StatusFile"), DefaultFile()))
            return true;
        // With no statuses yet no default can be chosen: the setting's is
        // not changed by leaving the combo empty.
        if (DefaultCombo->count() > 0
            && DefaultCombo->currentText() != ini->ReadString(kMain, QStringLiteral("DefaultStatus"), DefaultStatus()))
            return true;
    }
    // Another path counts as a change of the list, which lets an untouched list be saved under a
    // new name.
    if (StatusesFilePath->text() != m_sListFile)
        return true;
    // Checked before the texts, so that the loop below stays within m_pStatuses.
    if (RowCount() != m_pStatuses.size() + 2)
        return true;
    for (int i = RowCount() - 2; i >= 1; --i)
        if (RowText(i) != m_pStatuses[i - 1])
            return true;
    return false;
}

void TStatusListForm::UpdateButtons()
{
    LoadBtn->setEnabled(QFileInfo(StatusesFilePath->text()).isFile());
    SaveBtn->setEnabled(IsModified(true));
    ApplyBtn->setEnabled(IsModified(false));
}

void TStatusListForm::showEvent(QShowEvent* event)
{
    QDialog::showEvent(event);
    FormShow();
}

// Runs at every show, so changes dropped by an earlier Cancel are replaced by what settings and
// file hold.
void TStatusListForm::FormShow()
{
    m_data.LoadFormPlacement(this, false);
    // Keeps IsModified false while the path is set and the file read, so LoadBtnClick does not ask
    // about losing changes left from the last show.
    m_bLoading = true;
    m_nEditRow = -1;
    m_bCancelled = false;
    m_closing = false;
    const QString path = m_data.Settings()->ReadString(kMain, QStringLiteral("StatusFile"), DefaultFile());
    StatusesFilePath->setText(path);
    if (QFileInfo(path).isFile()) {
        LoadBtnClick();
    } else {
        // First use: no list yet, an empty one to fill and save.
        m_pStatuses.clear();
        SetRowCount(2);
        SetRowText(1, QString());
        DefaultCombo->clear();
        m_sListFile = path;
        m_bLoading = false;
    }
    // After the load, as the combo must hold the items first. This replaces the selection
    // LoadBtnClick carried over from the previous list.
    DefaultCombo->setCurrentIndex(DefaultCombo->findText(
        m_data.Settings()->ReadString(kMain, QStringLiteral("DefaultStatus"), DefaultStatus()), Qt::MatchExactly));
    UpdateButtons();
}

void TStatusListForm::resizeEvent(QResizeEvent* event)
{
    QDialog::resizeEvent(event);
    m_data.StretchLastColumn(StatusList, 0);
}

// Replaces the grid's list by the file's. The file is read before anything is changed, so a
// refusal or a read error leaves grid and combo as they were.
void TStatusListForm::LoadBtnClick()
{
    const QString path = StatusesFilePath->text();
    if (!QFileInfo(path).isFile()) {
        MessagesSystem.MessageBox(QStringLiteral("Impossible to load data from file: file '") + path
                                      + QStringLiteral("' not exists"),
                                  QStringLiteral("Impossible!"), MB_ICONWARNING);
        return;
    }
    if (IsModified(true)
        && MessagesSystem.MessageBox(
               QStringLiteral("Data in the grid are changed. All changes will lost during load list from file"),
               QStringLiteral("Attention!"), MB_OKCANCEL | MB_ICONWARNING)
            != IDOK)
        return;
    QStringList statuses;
    QString error;
    if (!ReadStatusesFile(path, &statuses, &error)) {
        MessagesSystem.MessageBox(QStringLiteral("Error during to load data from file '") + path + QStringLiteral("': ") + error,
                                  QStringLiteral("Impossible!"), MB_ICONWARNING);
        return;
    }
    m_pStatuses = statuses;
    // Header and empty last row are added: 3 statuses ask for 5 rows, which are 4 table lines, the
    // fourth left empty.
    SetRowCount(int(statuses.size()) + 2);
    for (int i = 0; i < statuses.size(); ++i)
        SetRowText(i + 1, statuses[i]);
    SetRowText(int(statuses.size()) + 1, QString());
    // The default is carried over by its text, as its place in the new list may differ. If the
    // text is gone, findText gives -1 and nothing is selected.
    const QString remembered = DefaultCombo->currentText();
    {
        const QSignalBlocker block(DefaultCombo);
        DefaultCombo->clear();
        DefaultCombo->addItems(statuses);
        DefaultCombo->setCurrentIndex(DefaultCombo->findText(remembered, Qt::MatchExactly));
    }
    m_sListFile = path;
    m_bLoading = false;
    UpdateButtons();
}

// Takes over a text the user typed into a row. Combo item row - 1 belongs to grid row row, and
// this keeps the two in step.
void TStatusListForm::StatusListSetEditText(int row, const QString& text)
{
    m_nEditRow = row;
    const int selected = DefaultCombo->currentIndex();
    const QSignalBlocker block(DefaultCombo);
    // Typed into the empty last row: the status is new. With 3 statuses that is row 4, so 3 >= 3
    // adds a combo item, the grid grows to 6 rows and row 5 becomes the empty one.
    if (row - 1 >= DefaultCombo->count()) {
        DefaultCombo->addItem(text);
        SetRowCount(row + 2);
        SetRowText(row + 1, QString());
    } else {
        DefaultCombo->setItemText(row - 1, text);
    }
    // Adding to an empty combo selects the new item by itself; this puts back -1, so the default
    // stays the user's choice.
    DefaultCombo->setCurrentIndex(selected);
    UpdateButtons();
}

// Delete on the grid removes a status, but while a cell is edited the key is left to the editing.
bool TStatusListForm::eventFilter(QObject* watched, QEvent* event)
{
    if (watched == StatusList && event->type() == QEvent::KeyPress
        && static_cast<QKeyEvent*>(event)->key() == Qt::Key_Delete && !StatusList->IsEditing()) {
        DeleteKeyPressed();
        return true;
    }
    return QDialog::eventFilter(watched, event);
}

void TStatusListForm::DeleteKeyPressed()
{
    if (StatusList->IsEditing())
        return;
    if (MessagesSystem.MessageBox(QStringLiteral("Delete status?"), QStringLiteral("Attention!"), MB_YESNO | MB_ICONQUESTION)
        == IDYES)
        DeleteRow(StatusList->currentRow() + 1);
}

// Removes a status from grid and combo together. The header and the empty last row are refused, as
// is row 0, which DeleteKeyPressed passes when no cell is current.
void TStatusListForm::DeleteRow(int row)
{
    if (row < 1 || row >= RowCount() - 1)
        return;
    {
        const bool was = m_filling;
        m_filling = true;
        StatusList->removeRow(row - 1);
        m_filling = was;
    }
    const QSignalBlocker block(DefaultCombo);
    // Read before removeItem, which may move the combo's selection itself.
    int selected = DefaultCombo->currentIndex();
    DefaultCombo->removeItem(row - 1);
    // Keeps the same status selected. Deleting row 2 removes item 1: a selected item 2 becomes 1,
    // item 0 stays, and a selected item 1 gives way to the first one left.
    if (selected > row - 1)
        --selected;
    else if (selected == row - 1)
        selected = -1;
    if (selected < 0 && DefaultCombo->count() > 0)
        selected = 0;
    DefaultCombo->setCurrentIndex(selected);
    UpdateButtons();
}

// Writes the grid's statuses to the file at the path shown, and unless gridOnly also stores path
// and default status. False when the user or a check stopped it or the write failed.
bool TStatusListForm::SaveToFile(bool gridOnly)
{
    if (!gridOnly && DefaultCombo->currentIndex() < 0) {
        MessagesSystem.MessageBox(QStringLiteral("Default status not selected!"), QStringLiteral("Incorrect data!"),
                                  MB_ICONERROR);
        return false;
    }
    // Before the rows are read, or a text still in the cell editor would be left out of the file.
    StatusList->FinishEditing();
    m_nEditRow = -1;
    bool empty = false;
    for (int r = 1; r <= RowCount() - 2; ++r)
        empty = empty || RowText(r).isEmpty();
    if (empty) {
        if (MessagesSystem.MessageBox(QStringLiteral("Empty strings exists in the grid. They will be deleted during save."),
                                      QStringLiteral("Attention!"), MB_OKCANCEL | MB_ICONINFORMATION)
            != IDOK)
            return false;
        // From the bottom up, as each deletion moves the rows below it up by one and would make a
        // rising loop skip a row.
        for (int r = RowCount() - 2; r >= 1; --r)
            if (RowText(r).isEmpty())
                DeleteRow(r);
    }
    QStringList statuses;
    for (int r = 1; r <= RowCount() - 2; ++r)
        statuses << RowText(r);
    m_pStatuses = statuses;
    const QString path = StatusesFilePath->text();
    QString error;
    if (!WriteStatusesFile(path, statuses, &error)) {
        MessagesSystem.MessageBox(QStringLiteral("Data save to file is impossible '") + path + QStringLiteral("': ") + error,
                                  QStringLiteral("Forbidden!"), MB_ICONERROR);
        return false;
    }
    m_sListFile = path;
    // After the write, so the settings are not pointed at a file that could not be written.
    if (!gridOnly) {
        IniFile* ini = m_data.Settings();
        ini->WriteString(kMain, QStringLiteral("StatusFile"), path);
        ini->WriteString(kMain, QStringLiteral("DefaultStatus"), DefaultCombo->currentText());
        ini->UpdateFile();
    }
    return true;
}

// Picks an existing file and puts its path in the edit, without loading it; the text change
// updates the buttons. The dialog's place and splitter are stored even when it is cancelled.
void TStatusListForm::FindFileBtnClick()
{
    QFileDialog dialog(this, QString(), StatusesFilePath->text(),
                       QStringLiteral("Текстовые файлы (*.txt);;Все файлы (*.*)"));
    dialog.setObjectName(kDialogSection);
    // Qt's own dialog is needed: the splitter looked up below is a child widget that a native
    // dialog does not have.
    dialog.setOption(QFileDialog::DontUseNativeDialog);
    dialog.setFileMode(QFileDialog::ExistingFile);
    dialog.setDefaultSuffix(QStringLiteral("txt"));
    IniFile* ini = m_data.Settings();
    const QRect g = dialog.geometry();
    dialog.setGeometry(ini->ReadInteger(kDialogSection, QStringLiteral("Left"), g.x()),
                       ini->ReadInteger(kDialogSection, QStringLiteral("Top"), g.y()),
                       ini->ReadInteger(kDialogSection, QStringLiteral("Width"), g.width()),
                       ini->ReadInteger(kDialogSection, QStringLiteral("Height"), g.height()));
    QSplitter* splitter = dialog.findChild<QSplitter*>();
    if (splitter && !splitter->sizes().isEmpty()) {
        QList<int> sizes = splitter->sizes();
        // The stored position takes its share of the present total: panes of 150 and 450 with 200
        // stored become 200 and 400. The second pane is given at least 1.
        const int total = std::max(1, sizes.value(0) + sizes.value(1));
        const int pos = ini->ReadInteger(kDialogSection, QStringLiteral("SplitterPos"), sizes.value(0));
        if (sizes.size() >= 2) {
            sizes[0] = pos;
            sizes[1] = std::max(1, total - pos);
            splitter->setSizes(sizes);
        }
    }
    const int result = m_runOpenDialog ? m_runOpenDialog(dialog) : kestrin::ExecBound(dialog);
    const QRect now = dialog.geometry();
    ini->WriteInteger(kDialogSection, QStringLiteral("Width"), now.width());
    ini->WriteInteger(kDialogSection, QStringLiteral("Height"), now.height());
    ini->WriteInteger(kDialogSection, QStringLiteral("Left"), now.x());
    ini->WriteInteger(kDialogSection, QStringLiteral("Top"), now.y());
    if (splitter && !splitter->sizes().isEmpty())
        ini->WriteInteger(kDialogSection, QStringLiteral("SplitterPos"), splitter->sizes().value(0));
    ini->UpdateFile();
    if (result == QDialog::Accepted && !dialog.selectedFiles().isEmpty())
        StatusesFilePath->setText(dialog.selectedFiles().constFirst());
}

// Asks about unsaved changes, list or settings. Yes allows closing only if the save succeeds, No
// drops the changes, and any other answer keeps the form open.
bool TStatusListForm::CanClose()
{
    if (m_closing || m_bCancelled || !IsModified(false))
        return true;
    const int answer = MessagesSystem.MessageBox(QStringLiteral("Data in the grid was changed. Save to file?"),
                                                 QStringLiteral("Attention!"), MB_YESNOCANCEL | MB_ICONQUESTION);
    if (answer == IDYES)
        return SaveToFile(false);
    return answer == IDNO;
}

// accept() and reject() both end here, and so do Esc and the window's close button, which QDialog
// turns into reject(). Returning early leaves the form open.
void TStatusListForm::done(int result)
{
    if (result != QDialog::Accepted && !CanClose())
        return;
    m_data.SaveFormPlacement(this, false);
    QDialog::done(result);
}
