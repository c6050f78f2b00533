// The Programming page's firmware list: folder scan, database refresh,
// navigator pages, sort order and record commands.
#include "mainwindow/ui/MainF.h"
#include "library/ui/BoundDialog.h"

#include "library/Conversions.h"
#include "library/DateTime.h"
#include "library/Files.h"
#include "library/MessagesSystem.h"
#include "library/Quickzippacket.h"
#include "library/SystemErrors.h"
#include "library/Textsu.h"
#include "loading/ui/ProgrammingIndicator.h"
#include "link/DataM.h"
#include "link/ui/LoadIndicator.h"
#include "mainwindow/ui/ProgramWindows.h"
#include "parameters/NavigatorDataBuffer.h"
#include "parameters/NavigatorParameters.h"
#include "platform/IniFile.h"

#include <QComboBox>
#include <QCoreApplication>
#include <QDialog>
#include <QFileDialog>
#include <QFileInfo>
#include <QHeaderView>
#include <QLineEdit>
#include <QMenu>
#include <QMultiHash>
#include <QPushButton>
#include <QSet>
#include <QTabBar>
#include <QTableWidget>
#include <QTabWidget>
#include <QTextCursor>
#include <QTextEdit>

#include <algorithm>
#include <array>
#include <functional>
#include <utility>

using namespace kestrin;

namespace {

const QString kDbSection = QStringLiteral("DB_CONNECTION");
const QString kSection = QStringLiteral("MainForm");
// The first six entries of the mask box are the fixed ones. ReadDirBtnClick stores only what
// follows them, so this number must match the count of masks put into the box at the start.
constexpr int kBuiltInMasks = 6;
// Tries of a select or record command that meets another program's lock,
// DatabaseRetry's interval apart: about the second one wait once took.
constexpr int kLockTries = 5;

// Names of the members inside a package that belong to one navigator type. They point to string
// literals, so copies of the struct stay valid for as long as the program runs.
struct MODEL_MEMBERS {
    uint32_t type;
    const char* params;
    const char* resources;
};
constexpr MODEL_MEMBERS kModels[] = {{7, "parQ82.par", "resQ82.qlz"}, {8, "parQ84.par", "resQ84.qlz"}, {5, "parQ9R.par", "resQ9R.qlz"}};

// The package's members for a type, the same whichever source lists it.
MODEL_MEMBERS MembersOf(uint32_t type)
{
    for (const MODEL_MEMBERS& m : kModels)
        if (m.type == type)
            return m;
    // An unlisted type gets empty names, not null ones, so callers can test the first character
    // and build a QString without checking the pointer.
    return {type, "", ""};
}

// The package is loaded anew at each call and a file that cannot be loaded counts as not holding
// the member. Names are compared with regard to case, and the search stops at the first match.
bool PackageHoldsMember(const QString& path, const QString& member)
{
    CQuickZipPacket package;
    if (!package.LoadFromFile(path))
        return false;
    PACKET_FILE_INFO info;
    for (int i = package.FindFirst(8, &info); i >= 0; i = package.FindNext(&info))
        if (QString::fromLatin1(info.name) == member)
            return true;
    return false;
}

// New and changed records of a scan written in one transaction.
constexpr size_t ScanWriteBatch = 25;

// Ten bytes become 20 upper-case digits. The same form goes into the database and into the hidden
// column of the folder list, from where ShowFirmwareProps turns it back into bytes.
QString InfoHex(const uint8_t (&info)[10])
{
    return QString::fromLatin1(QByteArray(reinterpret_cast<const char*>(info), int(sizeof info)).toHex().toUpper());
}

// Brings folders to one form so that they can be compared as text: C:\fw becomes C:/fw/. An empty
// folder would become "/", so callers that may hold an empty one test for it first.
QString WithSlash(QString folder)
{
    folder.replace(QLatin1Char('\\'), QLatin1Char('/'));
    if (!folder.endsWith(QLatin1Char('/')))
        folder += QLatin1Char('/');
    return folder;
}

// A scan's indicator: shown at 0, one percent per step, closed on every exit.
class ScanIndicator {
public:
    // The indicator may be null when the windows do not exist; each method tests the pointer, so
    // the scan needs no checks of its own.
    explicit ScanIndicator(TLoadIndicator* indicator) : m_indicator(indicator)
    {
        if (m_indicator) {
            m_indicator->show();
            m_indicator->SetPosition(0);
        }
    }
    ~ScanIndicator() { Close(); }
    // Shows the present step and then counts on, so the first call shows 1. K() tells the scan how
    // much of the scale the preparation has used.
    void Step() { Set(m_k++); }
    void Set(int percent)
    {
        if (m_indicator)
            m_indicator->SetPosition(percent);
    }
    int K() const { return m_k; }
    void Close()
    {
        if (m_indicator)
            m_indicator->hide();
        // Dropping the pointer makes a later Set, Step or second Close do nothing. An error can
        // thus close the indicator early while the scan goes on and the destructor still runs.
        m_indicator = nullptr;
    }

private:
    TLoadIndicator* m_indicator;
    int m_k = 1;
};

} // namespace

// The date is a decimal number in the order year, month, day. 20240315 gives 2024, then 315 / 100
// = 3 for the month and the remainder 15 for the day.
QString FormatFirmwareDate(uint32_t date)
{
    SYSTEMTIME st{};
    st.wYear = uint16_t(date / 10000);
    st.wMonth = uint16_t(date % 10000 / 100);
    st.wDay = uint16_t(date % 100);
    NormalizeDate(&st);
    return FormatTime(&st, QStringLiteral("d.m.Y"));
}

// ---- list rows (the grid's header is row 0) ----

int TMainForm::ListRowCount() const
{
    // List rows are counted with the header as row 0, so list row r is table row r - 1 and the
    // count is one more than the table's. Code that calls the table directly must convert.
    return ListTbl->rowCount() + 1;
}

QString TMainForm::ListCell(int column, int row) const
{
    if (row == 0)
        return ListHeader(column);
    const QTableWidgetItem* item = ListTbl->item(row - 1, column);
    // A cell that was not filled yet has no item and reads as empty.
    return item ? item->text() : QString();
}

void TMainForm::SetListCell(int column, int row, const QString& text)
{
    if (row == 0) {
        ListTbl->horizontalHeaderItem(column)->setText(text);
        return;
    }
    QTableWidgetItem* item = ListTbl->item(row - 1, column);
    // Items are made on first use and then belong to the table. Row 0 goes to the header, whose
    // items must already exist.
    if (!item) {
        item = new QTableWidgetItem;
        ListTbl->setItem(row - 1, column, item);
    }
    item->setText(text);
}

QString TMainForm::ListHeader(int column) const
{
    const QTableWidgetItem* item = ListTbl->horizontalHeaderItem(column);
    return item ? item->text() : QString();
}

void TMainForm::ClearListRow(int row)
{
    for (int c = ListTbl->columnCount() - 1; c >= 0; --c)
        SetListCell(c, row, QString());
}

bool TMainForm::IsListEmpty() const
{
    // An emptied list still has one blank table row. Two rows counted with the header and no name
    // in the first therefore mean an empty list.
    return ListRowCount() == 2 && ListCell(1, 1).isEmpty();
}

void TMainForm::ClearFirmwareList()
{
    // The message boxes and dialogs of the record commands are bound to m_firmwareList, and the
    // bond is broken before the rows they were opened for disappear.
    m_firmwareList.Break();
    ListTbl->setRowCount(1);
    ClearListRow(1);
    // These two maps describe the rows just removed. m_mapResourcesMember is left standing, so its
    // entries have to be overwritten when a list is built.
    m_mapParamsPresent.clear();
    m_mapParamsMember.clear();
}

int TMainForm::AddListRow()
{
    int row = 1;
    // The blank row of an empty list is used first. With one filled row the table grows to 2, the
    // count with the header is 3, and the new row is 2.
    if (!IsListEmpty()) {
        ListTbl->setRowCount(ListTbl->rowCount() + 1);
        row = ListRowCount() - 1;
    }
    ClearListRow(row);
    return row;
}

QString TMainForm::ListCaptionWithMark(int column, const QString& caption) const
{
    // The size of m_nListOrder names the sort field and its sign the direction. The mark goes on
    // the one column whose field matches, "...>" for a positive order and "...<" for a negative
    // one.
    if (column < 1 || column > 3 || std::abs(m_nListOrder) != m_nListFields[size_t(column - 1)])
        return caption;
    return caption + (m_nListOrder > 0 ? QStringLiteral("...>") : QStringLiteral("...<"));
}

// ---- pages ----

int TMainForm::CurrentNavigatorIndex() const
{
    // The result is the navigator type stored with the tab, not the tab's position. It is -1 both
    // without a selected tab and on the placeholder page, so callers treat the two alike.
    const int i = NavigatorTab->currentIndex();
    if (i < 0 || i >= NavigatorTab->count())
        return -1;
    return NavigatorTab->tabData(i).toInt();
}

// Returns true only when a page was made. The type -1 is kept for the placeholder and is refused,
// and a type that already has a page is left alone.
bool TMainForm::AddNewNav(int type)
{
    if (type == -1) {
        ReportInternalError("%s: NavIdx=%d", "TMainForm::AddNewNav", type);
        return false;
    }
    for (int i = 0; i < NavigatorTab->count(); ++i)
        if (NavigatorTab->tabData(i).toInt() == type)
            return false;
    const StackAssist<bool> guard(&m_bUpdating, true);
    const QString caption = m_data.GetDeviceTypeName(type);
    // A lone placeholder is turned into the new page in place. It keeps the selection, so
    // CurrentNavigatorIndex goes from -1 to the new type at once, which the scan relies on.
    if (NavigatorTab->count() == 1 && NavigatorTab->tabData(0).toInt() == -1) {
        NavigatorTab->setTabText(0, caption);
        NavigatorTab->setTabData(0, type);
    } else {
        NavigatorTab->setTabData(NavigatorTab->addTab(caption), type);
    }
    return true;
}

bool TMainForm::DelNav(int type)
{
    if (type == -1) {
        ReportInternalError("%s: NavIdx=%d", "TMainForm::DelNav", type);
        return false;
    }
    int index = -1;
    for (int i = 0; i < NavigatorTab->count(); ++i)
        if (NavigatorTab->tabData(i).toInt() == type)
            index = i;
    if (index < 0)
        return false;
    // The last page is not simply removed: the placeholder takes its place, so there is a tab to
    // select.
    if (NavigatorTab->count() == 1) {
        RebuildNavigatorTabs();
        return true;
    }
    const StackAssist<bool> guard(&m_bUpdating, true);
    const int selected = NavigatorTab->currentIndex();
    NavigatorTab->removeTab(index);
    // The selection stays on the same page where it can. With page 1 removed, a selected 2 becomes
    // 1 and a selected 0 stays. If the removed page was itself selected and last, say 2 of three,
    // the one before it is taken.
    NavigatorTab->setCurrentIndex(selected <= index && selected < NavigatorTab->count() ? selected : selected - 1);
    return true;
}

void TMainForm::RebuildNavigatorTabs()
{
    // Ends with exactly one page, the placeholder of type -1, and a blank list. DelNav comes here
    // when the last real page goes.
    const StackAssist<bool> guard(&m_bUpdating, true);
    while (NavigatorTab->count() > 0)
        NavigatorTab->removeTab(0);
    NavigatorTab->setTabData(NavigatorTab->addTab(m_data.GetDeviceTypeName(-1)), -1);
    ClearFirmwareList();
    // Nothing is selected any more: the information goes with the list.
    ShowFirmwareProps(-1);
}

void TMainForm::ApplyDatabaseUsage()
{
    // Without the database there are no records to change or delete, so those commands are
    // switched off. Column 3 then carries packed details that are not for reading, which is why it
    // is hidden.
    const bool folderMode = DontUseDB();
    ListTbl->setColumnWidth(0, 25);
    ChangePropsBtn->setEnabled(!folderMode);
    DeleteBtn->setEnabled(!folderMode);
    Item("DeleteAllItem")->setVisible(!folderMode);
    ListTbl->setColumnWidth(3, folderMode ? 0 : 160);
    ListTbl->setColumnHidden(3, folderMode);
    m_data.StretchLastColumn(ListTbl, 1);
}

// ---- scan ----

QString TMainForm::ScanDirectory()
{
    const StackAssist<bool> guard(&m_bUpdating, true);
    // Events are handled during the scan, so clicks and timers can come in. ReadDirBtnClick,
    // RefreshFirmwareList and DatabaseRetryTimer test this flag and put their work off or drop it.
    const StackAssist<bool> scanning(&m_bScanning, true);
    m_bRefreshAfterScan = false;
    const QString mask = FilesMaskCombo->currentText();
    QString folder = DirectoryName->text();
    // An empty result is how the caller learns that the scan did not take place; a finished scan
    // gives a summary.
    if (mask.isEmpty() || folder.isEmpty())
        return QString();
    IniFile* ini = m_data.Settings();
    const QString defaultStatus = ini->ReadString(QStringLiteral("MAIN_PARAMS"), QStringLiteral("DefaultStatus"), Texts.Text(119));
    folder = WithSlash(folder);
    ScanDirectoryStatus->SetImageIndex(1);
    ScanDirectoryStatus->setText(folder + mask);
    ScanIndicator indicator(m_windows ? m_windows->LoadIndicator : nullptr);
    // ReadDirBtnClick sets the started state only for a scan the user asked for. Such a scan
    // reports errors in a box, any other through the message log.
    const bool userScan = m_data.GetOperationState(OP_FOLDER_SCAN) == OP_ACTION_START;
    auto reportError = [&](uint32_t code) {
        indicator.Close();
        ScanDirectoryStatus->SetImageIndex(0);
        if (userScan)
            ReportSystemError(code);
        else
        {
            QString text;
            GetSystemErrorText(&text, code);
            MessagesSystem.Show(text);
        }
    };

    QList<FIND_DATA> found;
    QString patterns = mask;
    // The mask box may hold several patterns, as in *.hex;*.vzq. Each is searched by itself, so a
    // file that fits two of them is found twice, and the code below has to cope with that.
    while (!patterns.isEmpty()) {
        const QString pattern = CutToken(patterns, QStringLiteral(";"), true);
        if (pattern.isEmpty())
            continue;
        CFileFind find(FIND_QUIET | FIND_SKIP_DOTS);
        bool more = find.FindFirst(folder + pattern);
        // A pattern without files is no error. Any other failure at the start of a search ends the
        // scan here, before the list or the database has been touched.
        if (!more && find.lastError != ERROR_FILE_NOT_FOUND && find.lastError != ERROR_NO_MORE_FILES) {
            reportError(find.lastError);
            return QString();
        }
        indicator.Step();
        for (; more; more = find.FindNext())
            if (!(find.GetData().dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY))
                found.append(find.GetData());
        // A search that breaks off midway is reported, but the files found so far are still used.
        if (find.lastError != 0 && find.lastError != ERROR_NO_MORE_FILES && find.lastError != ERROR_FILE_NOT_FOUND)
            reportError(find.lastError);
        indicator.Step();
    }
    const bool descending = m_nListOrder < 0;
    std::stable_sort(found.begin(), found.end(), [descending](const FIND_DATA& a, const FIND_DATA& b) {
        // Names are compared without regard to case and only over their first 260 characters. The
        // direction is taken from the sign of m_nListOrder whatever its field, so a folder list is
        // ordered by name.
        const int c = a.cFileName.left(260).compare(b.cFileName.left(260), Qt::CaseInsensitive);
        return descending ? c > 0 : c < 0;
    });
    indicator.Step();

    IFirmwareDatabase* db = m_data.FirmwareDatabase();
    // A statement that meets another program's lock is tried again, events
    // handled between tries: the lock may be let go within the second one
    // long wait once gave it, and no try holds the window long.
    const auto tryLocked = [&](const std::function<bool()>& statement, bool write) {
        for (int tries = 1;; ++tries) {
            // Retrying is announced for every try but the last and withdrawn straight after the
            // statement, so it does not carry over to others. A failure for another reason than a
            // lock is returned at once.
            if (db)
                db->AllowLockRetry(tries < ScanLockTries);
            const bool ok = statement();
            if (db)
                db->AllowLockRetry(false);
            const bool locked = db && (write ? db->LastWriteLocked() : db->LastStatementLocked());
            if (ok || !locked || tries >= ScanLockTries)
                return ok;
            // Lets the window react between two tries. It is also where a click can enter the
            // scan, which is what m_bScanning guards against.
            QCoreApplication::processEvents();
        }
    };
    // All types are selected, since the files of a folder may belong to several. If the select
    // does not succeed, the scan fills the list straight from the files.
    const bool database = tryLocked([&] { return m_data.SelectFirmwareRecords(-1, 0); }, false);
    if (!database) {
        ClearFirmwareList();
        SetListCell(1, 0, Texts.Text(111) + (descending ? QStringLiteral("...<") : QStringLiteral("...>")));
        SetListCell(2, 0, Texts.Text(112));
        SetListCell(3, 0, Texts.Text(114));
    }
    // In a list made from files only those of this type are shown. It starts as the selected page
    // and may still be -1.
    int notedType = CurrentNavigatorIndex();
    indicator.Step();
    // The records naming each file of this folder, as they were read: one
    // of another type than its file now holds would program that image.
    struct FILE_RECORD {
        int navId;
        QString name;
        QString file;
        QString directory;
    };
    QMultiHash<QString, FILE_RECORD> recordsOfFile;
    // Only complete rows of the scanned folder count, with both folders in the same form. The
    // values are copied, so they hold even when the data set moves on.
    if (database)
        for (const QVariantList& row : std::as_const(db->DS().rows))
            if (row.size() == FW_FIELD_COUNT && WithSlash(row[FW_DIRECTORY].toString()) == folder)
                recordsOfFile.insert(row[FW_FLASH_FILE].toString(),
                                     {row[FW_NAV_ID].toInt(), row[FW_FLASH_NAME].toString(),
                                      row[FW_FLASH_FILE].toString(), row[FW_DIRECTORY].toString()});

    const int n = int(found.size());
    int firmwares = 0;
    int existing = 0;
    int dbErrors = 0;
    int added = 0;
    // After a write refused for a lock another program holds the scan
    // writes no more: each would wait for the same lock. Any other refusal
    // is the record's own and the scan goes on.
    bool locked = false;
    int notWritten = 0;
    QString errorLog;
    // Every failed write is counted, but once a lock has been met the rest add only to notWritten.
    // The log then shows one full entry for the lock and a single closing line for the others.
    const auto writeFailed = [&](const QString& name, const QString& error) {
        ++dbErrors;
        if (locked) {
            ++notWritten;
            return;
        }
        errorLog += Texts.Text(121) + QStringLiteral(" '") + name + QStringLiteral("': ") + error
            + QStringLiteral("\r\n\r\n");
        locked = m_data.FirmwareDatabase()->LastWriteLocked();
    };
    // Writes wait until a few files are read and then go in one short
    // transaction: other workbenches share the database, and none may be
    // locked out while files are read.
    struct PendingWrite {
        // A write is kept as a function with copies of its values, because it runs after the loop
        // has gone on to other files and the data set's position has changed.
        QString name;
        bool append;
        std::function<bool(QString*)> write;
    };
    std::vector<PendingWrite> pending;
    // Type and name of the records waiting to be appended. The data set may not show them yet, so
    // without this a file found by two masks would be queued twice.
    QSet<QPair<int, QString>> appending;
    // A write in a transaction of its own, counted once its commit succeeded.
    const auto writeAlone = [&](const PendingWrite& w) {
        if (locked) {
            writeFailed(w.name, QString());
            return;
        }
        QString error;
        // When no transaction could be started the write is still made, but then there is none to
        // end or abandon here.
        const bool own = db->BeginWrites();
        if (!tryLocked([&] { return w.write(&error); }, true)) {
            if (own)
                db->AbandonWrites();
            writeFailed(w.name, error);
        } else if (own && !tryLocked([&] { return db->EndWrites(&error); }, true)) {
            writeFailed(w.name, error);
        } else {
            added += w.append ? 1 : 0;
        }
    };
    // A failed statement may take its whole transaction with it (a server
    // aborts it, and its commit then stores nothing): the batch is given up
    // and each write made on its own, unless a lock refused it.
    const auto writePending = [&] {
        if (pending.empty())
            return;
        // Stays false when no transaction could be started or the batch failed for another reason
        // than a lock; each write is then made alone, so one bad record does not cost the others.
        bool settled = false;
        if (!locked && db->BeginWrites()) {
            int appended = 0;
            const PendingWrite* refused = nullptr;
            QString error;
            for (const PendingWrite& w : pending) {
                if (!tryLocked([&] { return w.write(&error); }, true)) {
                    refused = &w;
                    break;
                }
                // Appends are counted apart and added to the total only once the commit has
                // succeeded.
                appended += w.append ? 1 : 0;
            }
            // The commit is tried only if every write went through; otherwise the transaction is
            // given up.
            const bool committed = !refused && tryLocked([&] { return db->EndWrites(&error); }, true);
            if (refused)
                db->AbandonWrites();
            if (committed) {
                added += appended;
                settled = true;
            } else if (db->LastWriteLocked()) {
                // Each write would wait for the same lock.
                const PendingWrite* first = refused ? refused : &pending.front();
                // The first call logs the error and raises the lock flag, so the calls for the
                // others only count. If a lock refuses the third of 25 writes, the log gets one
                // entry and notWritten grows by 24.
                writeFailed(first->name, error);
                for (const PendingWrite& w : pending)
                    if (&w != first)
                        writeFailed(w.name, QString());
                settled = true;
            }
        }
        if (!settled)
            for (const PendingWrite& w : pending)
                writeAlone(w);
        // Both are emptied together, as appending describes nothing but the queued writes.
        pending.clear();
        appending.clear();
    };
    const int k = indicator.K();
    for (int i = 0; i < n; ++i) {
        // The files share what the preparation left of the scale. With k = 5 and 20 files, the
        // eleventh (i = 10) shows 5 + 95 * 10 / 20 = 52.
        indicator.Set(k + (100 - k) * i / n);
        const QString name = found[i].cFileName;
        const QString path = folder + name;
        FIRMWARE_INFO info;
        // A file that is no firmware counts among the files of the summary but not among its
        // firmwares.
        if (!m_buildFirmwareProps(folder, found[i], info))
            continue;
        ++firmwares;
        // AddNewNav stands first in the condition, so each type found gets its page even when
        // notedType is settled. The first new page replaces the placeholder and so decides which
        // files a folder list shows.
        if (AddNewNav(int(info.nNavIdx)) && notedType == -1)
            notedType = CurrentNavigatorIndex();
        const MODEL_MEMBERS members = MembersOf(info.nNavIdx);
        m_mapParamsPresent.emplace(name, false);
        m_mapParamsMember.emplace(name, QString::fromLatin1(members.params));
        // A list rebuilt (from another source, or a file replaced) names
        // the members of the model it lists now.
        m_mapResourcesMember.insert_or_assign(name, QString::fromLatin1(members.resources));
        // A model without a parameters member is ruled out before the package is opened, which
        // spares loading the file.
        if (*members.params && PackageHoldsMember(path, QString::fromLatin1(members.params)))
            m_mapParamsPresent[name] = true;
        if (database) {
            const int navId = int(info.nNavIdx);
            const QPair<int, QString> key(navId, name);
            if (appending.contains(key)) {
                // Listed again by a second mask: its record is on its way.
                ++existing;
            } else if (!m_data.LocateFirmwareRecord(navId, name)) {
                // The values are passed by position, so their order must stay that of the record.
                // The file's name serves as both the record's name and its file.
                const QVariantList values{navId, name, name, folder, int(info.nDate), defaultStatus,
                                          info.sDescription, info.sRemarks, Texts.Text(120), InfoHex(info.aInfo)};
                appending.insert(key);
                pending.push_back({name, true, [db, values](QString* error) { return db->AppendFirmwareRecord(values, error); }});
            } else {
                ++existing;
                const CFirmwareDataset& ds = db->DS();
                // The entry is the file just found: the file programmed is the one described.
                QVariantMap changes;
                // The remark goes only where "(no)" still stands when it is written.
                QVariantMap onlyWhile;
                // Only fields that differ are collected, and a record with no differences causes
                // no write. The folder is compared in its common form, so another kind of slash is
                // no change.
                if (WithSlash(ds.Field(FW_DIRECTORY).toString()) != folder)
                    changes.insert(QStringLiteral("directory"), folder);
                if (ds.Field(FW_FLASH_FILE).toString() != name)
                    changes.insert(QStringLiteral("flash_file"), name);
                if (ds.Field(FW_FLASH_DATE).toLongLong() != qint64(info.nDate))
                    changes.insert(QStringLiteral("flash_date"), int(info.nDate));
                if (ds.Field(FW_INFO).toString().compare(InfoHex(info.aInfo), Qt::CaseInsensitive) != 0)
                    changes.insert(QStringLiteral("info"), InfoHex(info.aInfo));
                if (ds.Field(FW_DESCRIPTION).toString() != info.sDescription) {
                    changes.insert(QStringLiteral("description"), info.sDescription);
                    // A new description brings its remark along, but only into a field that still
                    // holds text 120: remarks first, then proposals. If both hold something else,
                    // the user's words stay and only the description changes.
                    const QString field = ds.Field(FW_REMARKS).toString() == Texts.Text(120)  ? QStringLiteral("remarks")
                                          : ds.Field(FW_PROPOSALS).toString() == Texts.Text(120) ? QStringLiteral("proposals")
                                                                                                  : QString();
                    if (!field.isEmpty()) {
                        changes.insert(field, info.sRemarks);
                        onlyWhile.insert(field, Texts.Text(120));
                    }
                }
                if (!changes.isEmpty())
                    pending.push_back({name, false, [db, navId, name, changes, onlyWhile](QString* error) {
                                           return db->UpdateFirmwareRecord(navId, name, changes, error, onlyWhile);
                                       }});
            }
            // Records that give this file another type are queued for deletion. Taking each out of
            // the hash keeps a second find of the same file from queuing it again, and erase
            // returns the next entry, so the loop goes on from there.
            for (auto it = recordsOfFile.find(name); it != recordsOfFile.end() && it.key() == name;) {
                if (it->navId == navId) {
                    ++it;
                    continue;
                }
                const FILE_RECORD r = *it;
                it = recordsOfFile.erase(it);
                // Only while it still names this file: another workbench may have moved it.
                pending.push_back({name, false, [db, r](QString* error) {
                                       return db->DeleteFirmwareRecordOfFile(r.navId, r.name, r.file, r.directory, error);
                                   }});
            }
            // One file can queue more than one write, so a batch may be somewhat larger than the
            // limit.
            if (pending.size() >= ScanWriteBatch)
                writePending();
        } else if (int(info.nNavIdx) == notedType) {
            const int row = AddListRow();
            SetListCell(0, row, m_mapParamsPresent[name] ? QStringLiteral("**") : QString());
            SetListCell(1, row, name);
            SetListCell(2, row, FormatFirmwareDate(info.nDate));
            // Column 3 of a folder list stands in for the record: information, file, description
            // and remarks, divided by character 8. ShowFirmwareProps reads the fields by number 0
            // to 3 and CheckFirmwareSelected reads 1, so the order must not change.
            const QChar bs(8);
            SetListCell(3, row, InfoHex(info.aInfo) + bs + name + bs + info.sDescription + bs + info.sRemarks);
        }
    }
    if (database) {
        // Writes the remainder that did not fill a batch; without it the last files would be lost.
        writePending();
        if (notWritten > 0)
            errorLog += QStringLiteral("%1 more files were not written to the database").arg(notWritten);
    }
    indicator.Set(100);
    indicator.Close();
    ScanDirectoryStatus->SetImageIndex(0);
    // Lowered by hand before the guard does it, because RefreshFirmwareList would otherwise only
    // note the wish and return.
    m_bScanning = false;
    const bool asked = std::exchange(m_bRefreshAfterScan, false);
    // With the database the list is read from the records just written. Without it the list is
    // already complete, unless a refresh was asked for meanwhile, for example by a change of
    // order; that one scans the folder again.
    if (database || asked)
        RefreshFirmwareList();
    else
        ShowFirmwareProps(-1);
    if (dbErrors) {
        const QString caption = Texts.Format(122, dbErrors);
        if (m_data.GetOperationState(OP_FOLDER_SCAN) == OP_ACTION_START)
            MessagesSystem.MessageBox(errorLog, caption, MB_ICONWARNING);
        else
            MessagesSystem.Show(errorLog);
    }
    QString summary = Texts.Format(123, n, firmwares);
    if (database)
        summary += Texts.Format(124, firmwares - existing - dbErrors, dbErrors, existing);
    return summary;
}

// ---- refresh ----

void TMainForm::RefreshFirmwareList()
{
    // A click the scan's progress let through: a reselect now would hide
    // records the scan still looks for among those selected.
    if (m_bScanning) {
        m_bRefreshAfterScan = true;
        return;
    }
    // Without the database the folder is the source, so refreshing the list means scanning it.
    if (DontUseDB() || !m_data.FirmwareDatabase()) {
        ScanDirectory();
        m_data.StretchLastColumn(ListTbl, 1);
        return;
    }
    // A record command is still waiting for its lock. TryPendingWrite does the refresh when that
    // command is finished, so the list shows its outcome.
    if (m_pendingWrite) {
        m_bRefreshAfterWrite = true;
        return;
    }
    // A refresh still waiting for the lock emptied the list: its selection stands.
    if (!m_bRefreshPending) {
        // Both row and name are noted: the name finds the record again in another order, and the
        // row serves when the name is gone.
        m_nRefreshRow = ListTbl->currentRow() + 1;
        m_refreshName.clear();
        if (m_nRefreshRow >= 1 && m_nRefreshRow < ListRowCount())
            m_refreshName = ListCell(1, m_nRefreshRow);
    }
    m_nRefreshTries = 0;
    RefillFromDatabase();
}

void TMainForm::RefillFromDatabase()
{
    // Kept apart from RefreshFirmwareList so that the retry timer can repeat it without losing the
    // noted selection or starting the count of tries anew.
    m_bRefreshPending = false;
    const StackAssist<bool> guard(&m_bUpdating, true);
    const int type = CurrentNavigatorIndex();
    const int selectedRow = m_nRefreshRow;
    const QString selectedName = m_refreshName;
    ClearFirmwareList();
    const int selected = TryDatabase(m_nRefreshTries, [&] { return m_data.SelectFirmwareRecords(type, m_nListOrder); });
    // A negative result means that the timer will try again, and the flag records it. With 0 the
    // select has failed for good. In both cases the list stays blank.
    if (selected <= 0) {
        m_bRefreshPending = selected < 0;
        m_data.StretchLastColumn(ListTbl, 1);
        return;
    }
    CFirmwareDataset& ds = m_data.FirmwareDatabase()->DS();
    // A page whose type has no records left is removed and the refresh starts again for the page
    // now selected. Each round takes one page away, and the placeholder's type -1 is exempt, so
    // this comes to an end.
    if (type != -1 && ds.RecordCount() == 0) {
        DelNav(type);
        RefreshFirmwareList();
        return;
    }
    int notedRecord = -1;
    // The wanted record is located before the loop, which uses the same position in the data set
    // for its own walk.
    if (!selectedName.isEmpty() && m_data.LocateFirmwareRecord(type, selectedName))
        notedRecord = ds.current;
    for (int c = 0; c < 3; ++c)
        SetListCell(c + 1, 0, ListCaptionWithMark(c + 1, m_pszColumnCaptions[size_t(c)]));
    int rowToSelect = selectedRow;
    for (ds.current = 0; !ds.Eof(); ++ds.current) {
        const QString name = ds.Field(FW_FLASH_NAME).toString();
        const QString file = ds.Field(FW_FLASH_FILE).toString();
        const QString folder = WithSlash(ds.Field(FW_DIRECTORY).toString());
        // A record whose file is gone is left out of the list but stays in the database.
        if (!QFileInfo::exists(folder + file))
            continue;
        const MODEL_MEMBERS members = MembersOf(ds.Field(FW_NAV_ID).toUInt());
        m_mapParamsPresent.emplace(name, false);
        m_mapParamsMember.emplace(name, QString::fromLatin1(members.params));
        // A list rebuilt (from another source, or a file replaced) names
        // the members of the model it lists now.
        m_mapResourcesMember.insert_or_assign(name, QString::fromLatin1(members.resources));
        if (*members.params && PackageHoldsMember(folder + file, QString::fromLatin1(members.params)))
            m_mapParamsPresent[name] = true;
        const int row = AddListRow();
        SetListCell(0, row, m_mapParamsPresent[name] ? QStringLiteral("**") : QString());
        SetListCell(1, row, name);
        SetListCell(2, row, FormatFirmwareDate(ds.Field(FW_FLASH_DATE).toUInt()));
        SetListCell(3, row, ds.Field(FW_STATUS).toString());
        if (ds.current == notedRecord)
            rowToSelect = row;
    }
    // If the noted record is not listed, the old row number is used: after deleting row 4 the
    // entry that moved up to 4 is selected. A number past the end selects nothing.
    if (rowToSelect >= 1 && rowToSelect < ListRowCount())
        ListTbl->setCurrentCell(rowToSelect - 1, 1);
    ShowFirmwareProps(-1);
    m_data.StretchLastColumn(ListTbl, 1);
}

bool TMainForm::LocateSelectedFirmware(int row)
{
    if (CurrentNavigatorIndex() == -1)
        return false;
    // -1 stands for the current row. Success leaves the data set standing on the record, and
    // callers read its fields from there right afterwards, before anything can select anew.
    if (row == -1)
        row = ListTbl->currentRow() + 1;
    if (row < 1 || row >= ListRowCount() || ListCell(1, row).isEmpty())
        return false;
    return m_data.LocateFirmwareRecord(CurrentNavigatorIndex(), ListCell(1, row));
}

// ---- commands ----

void TMainForm::ReadDirBtnClick(QObject* sender)
{
    // A click that the scan's progress lets through: a scan inside the scan
    // would commit its writes and reselect the data set under it.
    if (m_bScanning)
        return;
    // The sender tells a user's click from a call by the program. Without one the same checks
    // apply, but a missing folder, mask or connection ends the command without a message.
    if (DirectoryName->text().isEmpty()) {
        if (sender)
            Texts.MessageBox(125, 5, MB_ICONWARNING);
        return;
    }
    if (FilesMaskCombo->currentText().isEmpty()) {
        if (sender)
            Texts.MessageBox(126, 5, MB_ICONWARNING);
        return;
    }
    if (!m_data.IsDatabaseConnected() && !DontUseDB()) {
        if (sender)
            Texts.MessageBox(127, 5, MB_ICONERROR);
        return;
    }
    const QString typed = FilesMaskCombo->currentText();
    // A mask typed by hand is not necessarily an entry of the box. It is looked up, added at the
    // end if it is new, and selected, so that its index can be stored.
    if (FilesMaskCombo->currentIndex() < 0 || FilesMaskCombo->itemText(FilesMaskCombo->currentIndex()) != typed) {
        int at = FilesMaskCombo->findText(typed, Qt::MatchExactly);
        if (at < 0) {
            FilesMaskCombo->addItem(typed);
            at = FilesMaskCombo->count() - 1;
        }
        FilesMaskCombo->setCurrentIndex(at);
    }
    QStringList extra;
    // The user's own masks are stored in the order of the box, divided by tabs. Put back after the
    // built-in ones in that order, they keep the meaning of the stored index.
    for (int i = kBuiltInMasks; i < FilesMaskCombo->count(); ++i)
        extra << FilesMaskCombo->itemText(i).trimmed();
    IniFile* ini = m_data.Settings();
    ini->WriteString(kSection, QStringLiteral("FileMasks"), extra.join(QLatin1Char('\t')));
    ini->WriteInteger(kSection, QStringLiteral("ActiveMask"), FilesMaskCombo->currentIndex());
    ini->UpdateFile();
    // Set before the scan because ScanDirectory reads this state to choose between message boxes
    // and the log.
    if (sender)
        m_data.SetOperationState(OP_FOLDER_SCAN, OP_ACTION_START);
    const QString summary = ScanDirectory();
    if (sender) {
        m_data.SetOperationState(OP_FOLDER_SCAN, summary.isEmpty() ? OP_ACTION_FAILED : OP_ACTION_DONE);
        if (!summary.isEmpty())
            MessagesSystem.MessageBox(summary, Texts.Text(9), MB_ICONINFORMATION);
    }
}

void TMainForm::DirectoryNameButtonClick()
{
    QString folder;
    // A chooser set from outside takes the place of the dialog. An empty folder, from either,
    // means that nothing was chosen, and the old folder stays.
    if (m_chooseFolder) {
        folder = m_chooseFolder(DirectoryName->text());
    } else {
        // Read-only: the dialog neither creates nor deletes folders.
        QFileDialog dialog(this, QString(), DirectoryName->text());
        dialog.setFileMode(QFileDialog::Directory);
        dialog.setOptions(QFileDialog::ShowDirsOnly | QFileDialog::ReadOnly | QFileDialog::DontUseNativeDialog);
        if (kestrin::ExecBound(dialog) == QDialog::Accepted && !dialog.selectedFiles().isEmpty())
            folder = dialog.selectedFiles().constFirst();
    }
    if (folder.isEmpty())
        return;
    DirectoryName->setText(folder);
    // Called without a sender, so the new folder is scanned at once but without boxes or a
    // summary.
    ReadDirBtnClick(nullptr);
}

void TMainForm::SortCommand(int field)
{
    // Choosing the field again turns the order round: with field 2, an order of 2 becomes -2 and
    // -2 becomes 2. A different field starts with the positive order.
    m_nListOrder = std::abs(m_nListOrder) == field && m_nListOrder > 0 ? -field : field;
    RefreshFirmwareList();
}

void TMainForm::ListTblHeaderClicked(int column)
{
    // Column 0 holds only the parameters mark and has no sort field.
    if (column >= 1 && column <= 3)
        SortCommand(m_nListFields[size_t(column - 1)]);
}

void TMainForm::ListTblContextPopup(const QPoint& pos)
{
    const QModelIndex index = ListTbl->indexAt(pos);
    m_nClickRow = index.isValid() ? index.row() + 1 : -1;
    m_nClickCol = index.isValid() ? index.column() : -1;
    if (m_nClickRow < 1 || m_nClickCol < 0)
        return;
    ListTbl->setCurrentCell(m_nClickRow - 1, m_nClickCol);
    const QString name = ListCell(1, m_nClickRow);
    // emplace returns the existing entry or puts in false, so a name not known yet counts as
    // having no values.
    const bool present = m_mapParamsPresent.emplace(name, false).first->second;
    // Values live only in a PACK package of a model that names its values
    // member: a HEX file or a ZIP archive could never take them.
    const bool package = name.endsWith(QLatin1String(".vzq"), Qt::CaseInsensitive);
    const bool knownModel = !m_mapParamsMember.emplace(name, QString()).first->second.isEmpty();
    const bool takesValues = package && knownModel;
    const QString reason = takesValues ? QString()
        : !package ? QStringLiteral("Parameter values are kept only in a firmware package (.vzq)")
                   : QStringLiteral("The navigator model of this package keeps no parameter values in it");
    // Values can be added only where there are none, and replaced or deleted only where there are
    // some, so at most one of the two groups is enabled. When neither applies, the reason goes
    // into the tips.
    for (const char* item : {"PAddCurrent", "PAddFile"})
        Item(item)->setEnabled(takesValues && !present);
    for (const char* item : {"PReplaceCurrent", "PReplaceFile", "PDeleteParams"})
        Item(item)->setEnabled(takesValues && present);
    for (const char* item : {"PAddCurrent", "PAddFile", "PReplaceCurrent", "PReplaceFile", "PDeleteParams"}) {
        Item(item)->setToolTip(reason);
        Item(item)->setStatusTip(reason);
    }
    ParamsControlMenu->setToolTipsVisible(true);
    ParamsControlMenu->popup(ListTbl->viewport()->mapToGlobal(pos));
}

void TMainForm::ChangePropsBtnClick()
{
    if (!LocateSelectedFirmware(-1)) {
        Texts.MessageBox(128, 5, MB_ICONINFORMATION);
        return;
    }
    // The form edits the record located now: a list filled again under it
    // may have reselected another one.
    if (m_windows)
        if (auto* dialog = qobject_cast<QDialog*>(m_windows->ChangeRecordForm))
            kestrin::ExecBound(*dialog, CBoxBond(&m_firmwareList));
    // The list is filled again however the dialog ended, as its result is not looked at.
    RefreshFirmwareList();
}

void TMainForm::DeleteBtnClick()
{
    // One record command waits for the lock at a time (a second would be
    // lost behind it); it ends within a second or so.
    if (m_pendingWrite)
        return;
    if (!LocateSelectedFirmware(-1)) {
        Texts.MessageBox(128, 5, MB_ICONINFORMATION);
        return;
    }
    // The record is named now: the data set may be reselected before the
    // answer or a retry comes.
    const CFirmwareDataset& ds = m_data.FirmwareDatabase()->DS();
    const int navId = ds.Field(FW_NAV_ID).toInt();
    const QString name = ds.Field(FW_FLASH_NAME).toString();
    if (MessagesSystem.MessageBox(Texts.Format(130), Texts.Text(3), MB_YESNO | MB_ICONWARNING, CBoxBond(&m_firmwareList))
        != IDYES)
        return;
    RunRecordWrite([this, navId, name] { return m_data.FirmwareDatabase()->DeleteFirmwareRecordByKey(navId, name); });
}

void TMainForm::DeleteAllItemClick()
{
    if (m_pendingWrite)
        return;
    if (!m_data.IsDatabaseConnected()) {
        Texts.MessageBox(30, 5, MB_ICONINFORMATION);
        return;
    }
    // The type is fixed before the question, so the deletion concerns the navigator named in it
    // even if another page is selected by then. The second button is the default, so a hasty Enter
    // does not delete.
    const int type = CurrentNavigatorIndex();
    if (type == -1) {
        Texts.MessageBox(55, 5, MB_ICONINFORMATION);
        return;
    }
    if (MessagesSystem.MessageBox(Texts.Format(56, m_data.GetDeviceTypeName(type)), Texts.Text(3),
                                  MB_YESNO | MB_DEFBUTTON2 | MB_ICONWARNING, CBoxBond(&m_firmwareList))
        != IDYES)
        return;
    RunRecordWrite([this, type] { return m_data.DeleteFirmwareRecordsByNavigator(type); });
}

// Returns 1 for success, 0 for a final failure and -1 when the timer was started for another try.
// The caller keeps the count of tries: of the five, the first four may be put off, while the fifth
// gives its failure back.
int TMainForm::TryDatabase(int& tries, const std::function<bool()>& statement)
{
    IFirmwareDatabase* db = m_data.FirmwareDatabase();
    const bool retry = db && ++tries < kLockTries;
    if (db)
        db->AllowLockRetry(retry);
    const bool ok = statement();
    // Withdrawn straight away, so that statements outside this function do not run with the
    // permission.
    if (db)
        db->AllowLockRetry(false);
    if (!ok && retry && db->LastStatementLocked()) {
        DatabaseRetry.start();
        return -1;
    }
    return ok ? 1 : 0;
}

void TMainForm::RunRecordWrite(std::function<bool()> write)
{
    // The stored function doubles as the sign that a command is waiting: while it is set,
    // deletions are refused and refreshes are put off.
    m_pendingWrite = std::move(write);
    m_nWriteTries = 0;
    // The write goes first; the refresh it was waiting for follows.
    if (std::exchange(m_bRefreshPending, false))
        m_bRefreshAfterWrite = true;
    TryPendingWrite();
}

void TMainForm::TryPendingWrite()
{
    const int result = TryDatabase(m_nWriteTries, m_pendingWrite);
    if (result < 0)
        return;
    // Must be cleared before the refresh, since RefreshFirmwareList would otherwise find a waiting
    // write and only note the wish again.
    m_pendingWrite = nullptr;
    // Only a committed write shows as done; a failed one keeps the list.
    if (std::exchange(m_bRefreshAfterWrite, false) || result > 0)
        RefreshFirmwareList();
}

void TMainForm::DatabaseRetryTimer()
{
    // Each start counts for one try. If the lock is still held, TryDatabase starts the timer
    // again.
    DatabaseRetry.stop();
    // Nothing joins the scan's transaction or reselects under it.
    if (m_bScanning) {
        DatabaseRetry.start();
        return;
    }
    // A waiting write goes before a waiting refill, and its own refresh then covers the list.
    if (m_pendingWrite)
        TryPendingWrite();
    else if (m_bRefreshPending)
        RefillFromDatabase();
}

// ---- properties view ----

namespace {

void AppendSection(QTextEdit* edit, const QString& caption, const QString& value, bool emptyLineAfter)
{
    QTextCursor cursor(edit->document());
    cursor.movePosition(QTextCursor::End);
    QTextCharFormat blue;
    blue.setForeground(Qt::blue);
    // A new block is started only after existing text, so the view does not begin with a blank
    // line.
    if (!edit->document()->isEmpty())
        cursor.insertBlock();
    cursor.insertText(caption, blue);
    cursor.insertBlock();
    // The plain format is given explicitly; without it the value would take on the blue of the
    // caption before it.
    cursor.insertText(value, QTextCharFormat());
    if (emptyLineAfter)
        cursor.insertBlock();
}

} // namespace

void TMainForm::ShowFirmwareProps(int row)
{
    // The details come from one of two sources: the packed column 3 in folder mode, the located
    // record otherwise. A row of -1 means the current one.
    const bool folderMode = DontUseDB();
    if (row == -1)
        row = ListTbl->currentRow() + 1;
    const bool valid = row >= 1 && row < ListRowCount();
    const bool named = valid && !ListCell(1, row).isEmpty();
    const QString extra = valid ? ListCell(3, row) : QString();
    const QString bs(QChar(8));
    bool located = false;
    QString file;
    if (folderMode) {
        if (valid)
            file = GetField(extra, 1, bs);
    } else if (valid && LocateSelectedFirmware(row)) {
        located = true;
        file = m_data.FirmwareDatabase()->DS().Field(FW_FLASH_FILE).toString();
    }
    const QString suffix = QFileInfo(file).suffix().toLower();
    // Resources can be loaded only from an archive or a package, so other files leave the button
    // disabled. This is settled before the view is cleared and possibly left blank.
    LoadResourcesBtn->setEnabled((folderMode ? valid : located) && (suffix == QLatin1String("zip") || suffix == QLatin1String("vzq")));
    Props->clear();
    const bool source = folderMode ? named : located;
    // Without a named row or a located record the view stays blank. In database mode this also
    // keeps the code below from reading the fields of some other record.
    if (!source)
        return;
    const CFirmwareDataset* ds = folderMode ? nullptr : &m_data.FirmwareDatabase()->DS();
    if (PropTypeTab->currentIndex() == 0) {
        const QString description = ds ? ds->Field(FW_DESCRIPTION).toString() : GetField(extra, 2, bs);
        const QString remarks = ds ? ds->Field(FW_REMARKS).toString() : GetField(extra, 3, bs);
        const QString offers = ds ? ds->Field(FW_PROPOSALS).toString() : Texts.Text(120);
        AppendSection(Props, Texts.Text(115), description, true);
        AppendSection(Props, Texts.Text(116), remarks, true);
        AppendSection(Props, Texts.Text(117), offers, false);
    } else if (PropTypeTab->currentIndex() == 1) {
        // The digits are turned into ten bytes and those equal to 0 are left out. Digits 01000A
        // followed by zeros are shown as 1, 10.
        const QByteArray hex = (ds ? ds->Field(FW_INFO).toString() : GetField(extra, 0, bs)).toLatin1();
        unsigned char bytes[10] = {};
        HexToBytes(bytes, 10, hex.constData(), int(hex.size()), nullptr);
        QStringList numbers;
        for (unsigned char b : bytes)
            if (b)
                numbers << QString::number(b);
        QTextCharFormat blue;
        blue.setForeground(Qt::blue);
        QTextCursor(Props->document()).insertText(Texts.Text(118) + QStringLiteral(": ") + numbers.join(QStringLiteral(", ")), blue);
    }
}

// ---- programming ----

QString TMainForm::CheckFirmwareSelected()
{
    // Returns the full path, or an empty string once the user has been told what is missing, so
    // callers just stop on an empty result.
    if (DontUseDB()) {
        QString folder = DirectoryName->text();
        if (folder.isEmpty()) {
            Texts.MessageBox(125, 5, MB_ICONERROR);
            return QString();
        }
        folder = WithSlash(folder);
        const int row = ListTbl->currentRow() + 1;
        // The name comes from the packed details, the folder from the input box, so the two belong
        // together only while the box still names the scanned folder.
        if (row >= 1 && row < ListRowCount() && !ListCell(1, row).isEmpty())
            return folder + GetField(ListCell(3, row), 1, QString(QChar(8)));
        Texts.MessageBox(128, 5, MB_ICONERROR);
        return QString();
    }
    if (!LocateSelectedFirmware(-1)) {
        Texts.MessageBox(129, 5, MB_ICONERROR);
        return QString();
    }
    const CFirmwareDataset& ds = m_data.FirmwareDatabase()->DS();
    QString folder = ds.Field(FW_DIRECTORY).toString();
    // An empty folder is left empty; with the slash added, the file would be looked for at the
    // root.
    if (!folder.isEmpty())
        folder = WithSlash(folder);
    return folder + ds.Field(FW_FLASH_FILE).toString();
}

// The file may have been rebuilt for another type since the list was made:
// the navigator gets only an image of its entry's type. A file that is no
// firmware now is left to the run, which says so.
bool TMainForm::ImageOfEntryType(const QString& path)
{
    const int type = CurrentNavigatorIndex();
    const QFileInfo file(path);
    // The entry is put together from the file as it is now, in the form a folder search gives, so
    // the same reader judges it as during a scan. What is a folder or no regular file is marked as
    // such.
    FIND_DATA entry;
    entry.cFileName = file.fileName();
    entry.nFileSize = file.size();
    if (file.isDir())
        entry.dwFileAttributes |= FILE_ATTRIBUTE_DIRECTORY;
    else if (file.exists() && !file.isFile())
        entry.dwFileAttributes |= FILE_ATTRIBUTE_DEVICE;
    FIRMWARE_INFO info;
    // A run going on keeps its image in the chain the reader loads into; it refuses the start itself.
    if (type == -1 || m_data.IsProgrammingActive() || !m_buildFirmwareProps(file.path(), entry, info)
        || int(info.nNavIdx) == type)
        return true;
    MessagesSystem.MessageBox(QStringLiteral("The firmware file '%1' is built for %2, not for %3. Scan the firmware folder again.")
                                  .arg(path, m_data.GetDeviceTypeName(int(info.nNavIdx)), m_data.GetDeviceTypeName(type)),
                              Texts.Text(5), MB_ICONERROR);
    return false;
}

void TMainForm::ProgramBtnClick()
{
    const QString path = CheckFirmwareSelected();
    // Everything that can refuse the command without touching the device comes first, so tests
    // keep running when no usable file is selected.
    if (path.isEmpty() || !ImageOfEntryType(path))
        return;
    CancelSelfTest();
    StopBenchTests();
    const std::array<CNavigatorParameters*, 2> sets{ParametersSet, ConfigurationSet};
    // Transfers of both parameter sets are cancelled before programming starts to use the line.
    for (CNavigatorParameters* set : sets)
        if (set && set->DataBuffer())
            set->DataBuffer()->Cancel();
    m_data.SetOperationState(OP_NAV_PROGRAM, OP_ACTION_START);
    if (!m_data.StartProgramming(path, ProgressCallback(), 0)) {
        m_data.SetOperationState(OP_NAV_PROGRAM, OP_ACTION_FAILED);
        return;
    }
    // StartProgramming only sets the work going; this call waits for its end. A result of 1 means
    // success, and everything else is recorded as a failure.
    const int result = RunProgressWindow();
    // The run made another navigator of the one on the line: nothing read
    // of the one before is written against it, and the next save reads the
    // new values first.
    for (CNavigatorParameters* set : sets)
        if (set && set->DataBuffer())
            set->DataBuffer()->Clear();
    m_data.SetOperationState(OP_NAV_PROGRAM, result == 1 ? OP_ACTION_DONE : OP_ACTION_FAILED);
    // Asked after the buffers were cleared, so a save agreed to here works with values read from
    // the navigator as it is now.
    AskAboutUnwrittenValues(sets);
    if (result == 1)
        FuncPages->setCurrentWidget(TestingPage);
}

void TMainForm::AskAboutUnwrittenValues(const std::array<CNavigatorParameters*, 2>& sets)
{
    // Values the user changed and did not write are kept; written now only
    // when the user says so (the save reads the new values first).
    for (CNavigatorParameters* set : sets) {
        if (!set || m_data.EditParamsTree)
            continue;
        bool changed = false;
        // The search stops at the first changed value, since one is enough to ask. A set without
        // changes causes no question.
        for (int i = 0; i < set->Count() && !changed; ++i)
            changed = set->At(i)->State == PS_CHANGED;
        // About the navigator now on the line and the tree holding the edits.
        if (changed
            && MessagesSystem.MessageBox(Texts.Format(29), Texts.Text(set == ParametersSet ? 606 : 607),
                                         MB_YESNO | MB_ICONQUESTION | MB_DEFBUTTON2,
                                         CBoxBond({&m_data.Session(), set->ShownTree()}))
                == IDYES)
            SaveTreeToNavigator(nullptr, set);
    }
}

PROGRESS_CALLBACK TMainForm::ProgressCallback() const
{
    // The progress window takes the reports if it exists. Otherwise the function below passes on
    // just those with a negative code and a text, so ordinary progress does not fill the log.
    if (m_windows)
        if (auto* indicator = qobject_cast<TProgrammingIndicator*>(m_windows->ProgrammingIndicator))
            return indicator->Callback();
    // Without the progress window the operation reports to the status line.
    return [](int code, const QString& text) {
        if (code < 0 && !text.isEmpty())
            MessagesSystem.Show(text);
    };
}

int TMainForm::RunProgressWindow()
{
    // A function set from outside replaces the window. With neither of them the result is 2, which
    // the callers take for a failure, as they accept only 1.
    if (m_runProgressWindow)
        return m_runProgressWindow();
    if (m_windows)
        if (auto* dialog = qobject_cast<QDialog*>(m_windows->ProgrammingIndicator))
            return kestrin::ExecBound(*dialog);
    return 2;
}

// ---- resources ----

void TMainForm::LoadResourcesItemClick(int tag)
{
    IniFile* ini = m_data.Settings();
    QString file;
    // The file is chosen for the navigator on the line now: another one
    // there once the dialog closes is sent nothing.
    const CBoxBond session(&m_data.Session());
    // Tag 1 lets the user choose a file, tag 2 takes the selected firmware. Any other tag leaves
    // the name empty, and nothing is sent.
    if (tag == 1) {
        const QString preselected = ini->ReadString(kSection, QStringLiteral("ResourceFileName"), QString());
        if (m_chooseResourceFile) {
            file = m_chooseResourceFile(preselected);
        } else {
            // The filter text divides its parts by "|", while Qt expects ";;" between them.
            QFileDialog dialog(this, QString(), preselected, Texts.FileFilter(39, QStringLiteral("*.qlz;*.vzq"), true)
                                                                  .replace(QLatin1Char('|'), QStringLiteral(";;")));
            dialog.setFileMode(QFileDialog::ExistingFile);
            dialog.setDefaultSuffix(QStringLiteral("qlz"));
            if (kestrin::ExecBound(dialog, session) == QDialog::Accepted && !dialog.selectedFiles().isEmpty())
                file = dialog.selectedFiles().constFirst();
        }
    } else if (tag == 2) {
        file = CheckFirmwareSelected();
    }
    if (file.isEmpty() || session.IsBroken())
        return;
    // Stored before sending, so the next dialog offers this file even when the transfer fails. The
    // file taken with tag 2 is remembered too.
    ini->WriteString(kSection, QStringLiteral("ResourceFileName"), file);
    ini->UpdateFile();
    m_data.SetOperationState(OP_SEND_DATA_FILE, OP_ACTION_START);
    if (!m_data.SendFileToNavigator(QStringLiteral("at:res.dat"), file, 2, ProgressCallback(), 0)) {
        m_data.SetOperationState(OP_SEND_DATA_FILE, OP_ACTION_FAILED);
        return;
    }
    // As with programming, the transfer has only been started, and the progress window's result
    // decides how it is recorded.
    m_data.SetOperationState(OP_SEND_DATA_FILE, RunProgressWindow() == 1 ? OP_ACTION_DONE : OP_ACTION_FAILED);
}
