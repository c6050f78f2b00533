/*
 * Connects to an ODBC data source through Qt SQL and reads and changes its table of firmware
 * records. ConnectDatabase takes the stored settings or asks for them, then Connect opens the
 * source, checks the table's columns and tells the program through events. OpenQuery copies a
 * whole result into m_ds, and m_rowOf indexes those rows by navigator id and flash name, so
 * locating a record asks the database nothing. ExecSql shows its errors to the user, while
 * ExecWrite hands them to its caller; BeginWrites with EndWrites or AbandonWrites puts several
 * writes in one transaction. Lock errors are counted in m_lockWaits, and m_allowLockRetry lets
 * some of them pass without a message.
 */
#include "loading/FirmwareDatabase.h"

#include "library/MessagesSystem.h"
#include "library/Textsu.h"
#include "link/DataM.h"
#include "link/Handlers.h"
#include "link/Vorelmessagec.h"
#include "platform/IniFile.h"
#include "platform/ProtectedStore.h"

#include <QSqlDriver>
#include <QSqlError>
#include <QSqlQuery>
#include <QSqlRecord>

#include <algorithm>
#include <utility>
#include <vector>

using namespace kestrin;

// The order must agree with the FW_ constants: it is the column order of SelectList, of the value
// lists handed in and out, and of the rows those queries leave in m_ds. SelectFirmwareRecords also
// takes its sort number as an index here.
const char* const CFirmwareDatabase::FieldNames[FW_FIELD_COUNT] = {
    "nav_id", "flash_name", "flash_file", "directory", "flash_date", "status", "description", "remarks", "proposals", "info"};

namespace {

// Never counted down, so a new object cannot take the name of an earlier one; Qt replaces a
// connection when its name is added again.
int g_connections = 0;

const QString kSection = QString::fromLatin1(CFirmwareDatabase::Section);

// Prefers the database's own text and takes the driver's only when that is empty. Both may be
// empty, which is why the callers test the result before adding it to a message.
QString DriverMessage(const QSqlError& error)
{
    QString text = error.databaseText();
    if (text.isEmpty())
        text = error.driverText();
    return text.trimmed();
}

} // namespace

// Joins the parts without quoting anything, so they must come from ConnectionParts or be quoted
// already. The attributes bring their own leading semicolon. Source fw with user bob and no
// password gives DSN=fw, then the attributes, then ;UID=bob.
QString ODBC_CONNECTION_PARTS::ConnectionString() const
{
    QString s = QStringLiteral("DSN=") + databaseName + attributes;
    if (!userName.isEmpty())
        s += QStringLiteral(";UID=") + userName;
    if (!password.isEmpty())
        s += QStringLiteral(";PWD=") + password;
    return s;
}

// Only registers the connection under its name; nothing is opened before Connect.
CFirmwareDatabase::CFirmwareDatabase(TData& data)
    : m_data(data), m_connectionName(QStringLiteral("kestrin-firmwares-%1").arg(++g_connections))
{
    QSqlDatabase::addDatabase(QStringLiteral("QODBC"), m_connectionName);
}

CFirmwareDatabase::~CFirmwareDatabase()
{
    m_ds.Close();
    {
        // The handle lives in a block of its own: removeDatabase must find no QSqlDatabase of this
        // name still in use.
        QSqlDatabase db = DB();
        if (db.isOpen())
            db.close();
    }
    QSqlDatabase::removeDatabase(m_connectionName);
}

// The false keeps the lookup from opening the connection. With Qt's default, merely asking
// IsConnected would try to open it.
QSqlDatabase CFirmwareDatabase::DB() const
{
    return QSqlDatabase::database(m_connectionName, false);
}

bool CFirmwareDatabase::IsConnected() const
{
    return DB().isOpen();
}

// Follows the ODBC rule for values in a connection string: braces around the value, and a closing
// brace inside it doubled. The value a;b} becomes {a;b}}}. Values without special characters or
// blanks at the edges, the empty one included, come back unchanged.
QString CFirmwareDatabase::QuoteOdbcValue(const QString& value)
{
    const bool edgeBlank = !value.isEmpty() && (value.front().isSpace() || value.back().isSpace());
    if (!edgeBlank && !value.contains(QLatin1Char(';')) && !value.contains(QLatin1Char('{')) && !value.contains(QLatin1Char('}')))
        return value;
    QString inner = value;
    inner.replace(QStringLiteral("}"), QStringLiteral("}}"));
    return QLatin1Char('{') + inner + QLatin1Char('}');
}

// Qt's ODBC driver takes a database name holding one of these words as a whole connection string
// or a file source, not as the name of a data source. The characters refused below could end the
// name and begin another attribute. An empty name passes.
bool CFirmwareDatabase::IsUsableSourceName(const QString& name)
{
    for (const char* word : {"DRIVER=", "SERVER=", ".dsn"})
        if (name.contains(QLatin1String(word), Qt::CaseInsensitive))
            return false;
    for (QChar c : QStringLiteral(";{}="))
        if (name.contains(c))
            return false;
    return true;
}

// Quotes the user and password but not the source name, so IsUsableSourceName has to be asked
// first. For the default user both stay empty and no login goes into the connection.
ODBC_CONNECTION_PARTS CFirmwareDatabase::ConnectionParts(bool defaultUser, const QString& dsn, const QString& user,
                                                         const QString& password)
{
    ODBC_CONNECTION_PARTS parts;
    parts.databaseName = dsn;
    parts.attributes = QStringLiteral(";Timeout=%1").arg(LockWaitMs);
    if (!defaultUser) {
        parts.userName = QuoteOdbcValue(user);
        parts.password = QuoteOdbcValue(password);
    }
    return parts;
}

// ---- connect and close ----

void CFirmwareDatabase::CloseDatabase()
{
    QSqlDatabase db = DB();
    // A second call does nothing, so event 60 is raised here only when a connection was really
    // open.
    if (!db.isOpen())
        return;
    m_ds.Close();
    db.close();
    m_lastLocked = false;
    m_data.RaiseEvent(60, 0, false);
}

// The dialog is skipped only when allowSilent is set and the login needs no question. True means
// that the user's choice was carried out, which includes the choice to use no database; callers
// that need a connection must ask IsConnected.
bool CFirmwareDatabase::ConnectDatabase(bool atStart, bool allowSilent, QWidget* owner)
{
    IniFile* ini = m_data.Settings();
    DB_CONNECTION_VALUES v;
    v.dontUse = ini->ReadBool(kSection, QStringLiteral("DontUseDB"), true);
    v.autoConnect = ini->ReadBool(kSection, QStringLiteral("AutoConnect"), false);
    // At program start without AutoConnect no dialog appears and nothing is opened; the event
    // tells whether the database is unwanted (58) or just not connected (60).
    if (atStart && !v.autoConnect) {
        CloseDatabase();
        m_data.RaiseEvent(v.dontUse ? 58 : 60, 0, false);
        return v.dontUse;
    }
    v.defaultUser = ini->ReadBool(kSection, QStringLiteral("DefaultUser"), false);
    // A login can go ahead unasked for the default user or with a saved password. The same value
    // presets the dialog's save option below.
    const bool available = v.defaultUser || ini->ReadBool(kSection, QStringLiteral("SavePassword"), false);
    v.dsn = ini->ReadString(kSection, QStringLiteral("DSN"), QString());
    v.login = ini->ReadString(kSection, QStringLiteral("Login"), QString());
    ProtectedSetting password(*ini, kSection, QStringLiteral("Password"), ProtectedStore::current());
    // A password that cannot be read counts as empty; the connection is still tried with it.
    v.password = password.Read().value_or(QString());
    if (!(allowSilent && available)) {
        v.savePassword = available;
        // Having no dialog set counts as Cancel: nothing is saved and an existing connection
        // stays.
        if (!m_dialog || !m_dialog->Execute(v, owner))
            return false;
        ini->WriteString(kSection, QStringLiteral("DSN"), v.dsn);
        ini->WriteString(kSection, QStringLiteral("Login"), v.defaultUser ? QString() : v.login);
        // An empty password is cleared rather than stored, yet SavePassword is still written as
        // chosen, so an account without a password can connect silently next time.
        if (v.defaultUser || !v.savePassword || v.password.isEmpty()) {
            password.Clear();
            ini->WriteString(kSection, QStringLiteral("Password"), QString());
        } else if (!password.Write(v.password)) {
            MessagesSystem.Show(password.ErrorString());
        }
        ini->WriteBool(kSection, QStringLiteral("SavePassword"), v.savePassword && !v.defaultUser);
        ini->WriteBool(kSection, QStringLiteral("DefaultUser"), v.defaultUser);
        ini->WriteBool(kSection, QStringLiteral("AutoConnect"), v.autoConnect);
        ini->WriteBool(kSection, QStringLiteral("DontUseDB"), v.dontUse);
        ini->UpdateFile();
    }
    // Only now: a dialog left with Cancel keeps the connection it found.
    CloseDatabase();
    if (v.dontUse) {
        m_data.RaiseEvent(58, 0, false);
        return true;
    }
    return Connect(v);
}

// Expects the connection to be closed. Each failure closes it again and shows a message. A source
// that cannot be opened or read leaves AutoConnect as it was, while a missing table or column
// turns it off, so the next start does not try the wrong database again.
bool CFirmwareDatabase::Connect(const DB_CONNECTION_VALUES& v)
{
    QSqlDatabase db = DB();
    auto fail = [&](const QString& message) {
        CloseDatabase();
        QString text = Texts.Text(405) + QLatin1Char(' ') + v.dsn;
        if (!message.isEmpty())
            text += QLatin1Char('\n') + message;
        MessagesSystem.MessageBox(text, Texts.Text(402), MB_ICONWARNING);
        return false;
    };
    if (!IsUsableSourceName(v.dsn))
        return fail(QString());
    const ODBC_CONNECTION_PARTS parts = ConnectionParts(v.defaultUser, v.dsn, v.login, v.password);
    // The driver puts DSN= before the name itself, so the parts are handed over singly and not as
    // ConnectionString. The timeout travels as part of the name.
    db.setDatabaseName(parts.databaseName + parts.attributes);
    db.setUserName(parts.userName);
    db.setPassword(parts.password);
    const bool opened = db.open();
    // The password has done its work: keep it out of the connection object.
    db.setPassword(QString());
    if (!opened)
        return fail(DriverMessage(db.lastError()));

    QStringList tables = db.tables(QSql::Tables);
    std::sort(tables.begin(), tables.end());
    const QString table = QString::fromLatin1(TableName);
    QSqlRecord record;
    if (tables.contains(table)) {
        record = db.record(table);
    } else {
        // A database the driver cannot read (locked, damaged) lists no
        // tables at all: the table itself is asked, so that the driver
        // says why, and such a database is not taken for an incorrect one.
        QSqlQuery probe(db);
        // No row can match, yet the result still carries the columns for the check below. It also
        // finds what the list of plain tables leaves out, such as a view of this name.
        if (probe.exec(QStringLiteral("SELECT * FROM %1 WHERE 1 = 0").arg(table))) {
            record = probe.record();
        } else if (tables.isEmpty()) {
            return fail(DriverMessage(probe.lastError()));
        } else {
            CloseDatabase();
            Texts.MessageBox(403, 401, MB_ICONWARNING, table);
            m_data.Settings()->WriteBool(kSection, QStringLiteral("AutoConnect"), false);
            return false;
        }
    }
    // All missing columns are gathered for one message. Additional columns do no harm, and Qt
    // compares the names without regard to case.
    QStringList missing;
    for (const char* field : FieldNames)
        if (record.indexOf(QLatin1String(field)) < 0)
            missing << QLatin1String(field);
    if (!missing.isEmpty()) {
        CloseDatabase();
        Texts.MessageBox(404, 401, MB_ICONWARNING, missing.join(QStringLiteral("', '")), table);
        m_data.Settings()->WriteBool(kSection, QStringLiteral("AutoConnect"), false);
        return false;
    }
    // Announces each navigator id with an event of its own. A failure here does not undo the
    // connection. Afterwards m_ds holds a single column, so LocateFirmwareRecord finds nothing
    // until SelectFirmwareRecords has run.
    if (OpenQuery(QStringLiteral("SELECT DISTINCT nav_id FROM %1").arg(table)))
        for (const QVariantList& row : std::as_const(m_ds.rows))
            m_data.RaiseEvent(61, row.value(0).toUInt(), false);
    // The text is login and source, such as bob@fw, or DEFAULT@fw for the default user. The size
    // passed on is in UTF-8 bytes, not characters.
    const QByteArray text = ((v.defaultUser ? QStringLiteral("DEFAULT") : v.login) + QLatin1Char('@') + v.dsn).toUtf8();
    m_data.PostMessageToMainThread(CVorelMessage(59, text.constData(), size_t(text.size())));
    return true;
}

// ---- queries ----

bool CFirmwareDatabase::Failed(const QSqlError& error)
{
    // The result answers whether the user should be told. With retries allowed a lock error gives
    // false, and the caller's own caller finds m_lastLocked set and may try again.
    m_lastLocked = IsLockError(error);
    if (m_lastLocked)
        ++m_lockWaits;
    return !(m_lastLocked && m_allowLockRetry);
}

void CFirmwareDatabase::QueryError(const QString& command, const QString& message) const
{
    QString text = Texts.Text(406) + QLatin1Char('\n') + command;
    if (!message.isEmpty())
        text += QLatin1Char('\n') + message;
    MessagesSystem.MessageBox(text, Texts.Text(402), MB_ICONWARNING);
}

// Replaces the result held in m_ds, which is gone even when the new query fails. All rows are
// copied at once, so forward-only reading is enough and no cursor is needed once this returns.
bool CFirmwareDatabase::OpenQuery(const QString& query, const QVariantList& parameters)
{
    m_lastLocked = false;
    m_ds.Close();
    QSqlDatabase db = DB();
    if (!db.isOpen())
        return false;
    QSqlQuery q(db);
    q.setForwardOnly(true);
    // A failed prepare skips exec, so lastError still gives the reason. ExecSql, ExecWrite and
    // ReadFirmwareRecord work the same way.
    bool ok = q.prepare(query);
    for (const QVariant& p : parameters)
        q.addBindValue(p);
    ok = ok && q.exec();
    if (!ok) {
        if (Failed(q.lastError()))
            QueryError(query, DriverMessage(q.lastError()));
        return false;
    }
    m_lastLocked = false;
    const QSqlRecord record = q.record();
    for (int i = 0; i < record.count(); ++i)
        m_ds.fields << record.fieldName(i);
    while (q.next()) {
        QVariantList row;
        row.reserve(record.count());
        for (int i = 0; i < record.count(); ++i)
            row << q.value(i);
        m_ds.rows << row;
    }
    m_ds.open = true;
    // An empty result has no current row; otherwise the first row is current.
    m_ds.current = m_ds.rows.isEmpty() ? -1 : 0;
    IndexRows();
    return true;
}

// Maps navigator id and flash name to a row number. When the result lacks either column the index
// stays empty. It must run again whenever rows move or their keys change.
void CFirmwareDatabase::IndexRows()
{
    m_rowOf.clear();
    const int navIndex = int(m_ds.fields.indexOf(QLatin1String(FieldNames[FW_NAV_ID])));
    const int nameIndex = int(m_ds.fields.indexOf(QLatin1String(FieldNames[FW_FLASH_NAME])));
    if (navIndex < 0 || nameIndex < 0)
        return;
    m_rowOf.reserve(m_ds.rows.size());
    for (int i = 0; i < m_ds.rows.size(); ++i) {
        const RecordKey key(m_ds.rows[i].value(navIndex).toInt(), m_ds.rows[i].value(nameIndex).toString());
        // Of rows with the same key the first one wins, as in a search from the top.
        if (!m_rowOf.contains(key))
            m_rowOf.insert(key, i);
    }
}

// False means a failure or that no row was touched: deleting a record that does not exist gives
// false without a message. A driver that cannot count rows reports -1, which passes as success.
bool CFirmwareDatabase::ExecSql(const QString& command, const QVariantList& parameters)
{
    m_lastLocked = false;
    QSqlDatabase db = DB();
    if (!db.isOpen())
        return false;
    QSqlQuery q(db);
    bool ok = q.prepare(command);
    for (const QVariant& p : parameters)
        q.addBindValue(p);
    ok = ok && q.exec();
    if (!ok) {
        if (Failed(q.lastError()))
            QueryError(command, DriverMessage(q.lastError()));
        return false;
    }
    m_lastLocked = false;
    return q.numRowsAffected() != 0;
}

QString CFirmwareDatabase::SelectList() const
{
    QStringList fields;
    for (const char* f : FieldNames)
        fields << QLatin1String(f);
    return fields.join(QStringLiteral(", "));
}

// A navId of -1 selects all navigators. The order is an index into FieldNames, negative for
// descending: -4 sorts by flash_date, latest first. Zero or a number beyond 9 adds no ORDER BY,
// which also keeps the index within the array.
bool CFirmwareDatabase::SelectFirmwareRecords(int navId, int order)
{
    if (!IsConnected())
        return false;
    QString sql = QStringLiteral("SELECT %1 FROM %2").arg(SelectList(), QLatin1String(TableName));
    QVariantList parameters;
    if (navId != -1) {
        sql += QStringLiteral(" WHERE nav_id = ?");
        parameters << navId;
    }
    const int field = std::abs(order);
    if (field >= 1 && field <= 9)
        sql += QStringLiteral(" ORDER BY ") + QLatin1String(FieldNames[field]) + (order < 0 ? QStringLiteral(" DESC") : QString());
    return OpenQuery(sql, parameters);
}

// Moves the current row only on success; a failed search leaves it where it was. Names are
// compared exactly, with case.
bool CFirmwareDatabase::LocateFirmwareRecord(int navId, const QString& name)
{
    if (!IsConnected() || !m_ds.open)
        return false;
    const int navIndex = int(m_ds.fields.indexOf(QLatin1String(FieldNames[FW_NAV_ID])));
    const int nameIndex = int(m_ds.fields.indexOf(QLatin1String(FieldNames[FW_FLASH_NAME])));
    if (navIndex < 0 || nameIndex < 0)
        return false;
    // An index entry is trusted only after its row has been compared, since m_ds can be changed
    // without IndexRows.
    const auto matches = [&](int i) {
        return i >= 0 && i < m_ds.rows.size() && m_ds.rows[i].value(navIndex).toInt() == navId
            && m_ds.rows[i].value(nameIndex).toString() == name;
    };
    // Only an entry pointing at a wrong row causes a rebuild. A key absent from the index counts
    // as not found without a search through the rows.
    auto at = m_rowOf.constFind(RecordKey(navId, name));
    if (at != m_rowOf.cend() && !matches(at.value())) {
        // The rows changed behind the index.
        IndexRows();
        at = m_rowOf.constFind(RecordKey(navId, name));
    }
    if (at == m_rowOf.cend() || !matches(at.value()))
        return false;
    m_ds.current = at.value();
    return true;
}

// Deletes by the key of the current row, so all table rows sharing that key go. The copy in m_ds
// keeps its row until the next query.
bool CFirmwareDatabase::DeleteFirmwareRecord()
{
    if (!IsConnected() || !m_ds.open || m_ds.Eof())
        return false;
    return DeleteFirmwareRecordByKey(m_ds.Field(QLatin1String(FieldNames[FW_NAV_ID])).toInt(),
                                     m_ds.Field(QLatin1String(FieldNames[FW_FLASH_NAME])).toString());
}

bool CFirmwareDatabase::DeleteFirmwareRecordByKey(int navId, const QString& name)
{
    if (!IsConnected())
        return false;
    return ExecSql(QStringLiteral("DELETE FROM %1 WHERE nav_id = ? AND flash_name = ?").arg(QLatin1String(TableName)),
                   {navId, name});
}

// Shows no message and leaves m_lastLocked alone: the outcome is in the result, in error and in
// m_lastWriteLocked. Unlike ExecSql it does not look at the number of rows, so a statement that
// matched nothing still succeeds.
bool CFirmwareDatabase::ExecWrite(const QString& command, const QVariantList& parameters, QString* error)
{
    QSqlQuery q(DB());
    bool ok = q.prepare(command);
    for (const QVariant& p : parameters)
        q.addBindValue(p);
    ok = ok && q.exec();
    m_lastWriteLocked = !ok && IsLockError(q.lastError());
    m_lockWaits += m_lastWriteLocked ? 1 : 0;
    if (!ok && error)
        *error = DriverMessage(q.lastError());
    return ok;
}

// Removes the record only while it still names this file and directory. If it has since been
// pointed elsewhere nothing is deleted, and the result is still true.
bool CFirmwareDatabase::DeleteFirmwareRecordOfFile(int navId, const QString& name, const QString& file,
                                                   const QString& directory, QString* error)
{
    if (!IsConnected())
        return false;
    return ExecWrite(QStringLiteral("DELETE FROM %1 WHERE nav_id = ? AND flash_name = ? AND flash_file = ? AND directory = ?")
                         .arg(QLatin1String(TableName)),
                     {navId, name, file, directory}, error);
}

bool CFirmwareDatabase::DeleteFirmwareRecordsByNavigator(int navId)
{
    if (!IsConnected())
        return false;
    return ExecSql(QStringLiteral("DELETE FROM %1 WHERE nav_id = ?").arg(QLatin1String(TableName)), {navId});
}

// The values must be complete and in the order of FieldNames. A closed connection or a wrong count
// gives false without setting error.
bool CFirmwareDatabase::AppendFirmwareRecord(const QVariantList& values, QString* error)
{
    QSqlDatabase db = DB();
    if (!db.isOpen() || values.size() != FW_FIELD_COUNT)
        return false;
    QStringList marks;
    for (int i = 0; i < FW_FIELD_COUNT; ++i)
        marks << QStringLiteral("?");
    if (!ExecWrite(QStringLiteral("INSERT INTO %1 (%2) VALUES (%3)")
                       .arg(QLatin1String(TableName), SelectList(), marks.join(QStringLiteral(", "))),
                   values, error))
        return false;
    // The scan looks the new record up again (a file two masks match).
    if (m_ds.open && m_ds.fields.size() == FW_FIELD_COUNT) {
        // The copy goes to the end whatever the query's sort order or navigator. Its index entry
        // is added directly, which spares a full IndexRows for each record; a key already present
        // keeps its earlier row.
        m_ds.rows << values;
        const RecordKey key(values[FW_NAV_ID].toInt(), values[FW_FLASH_NAME].toString());
        if (!m_rowOf.contains(key))
            m_rowOf.insert(key, int(m_ds.rows.size()) - 1);
    }
    return true;
}

// Sets the given fields of one record, found by its old key. With status and remarks given and a
// condition on remarks, two statements result: remarks first, with its old value in the WHERE,
// then status. A condition on a field not in values is ignored. True means the statements ran, not
// that a row matched.
bool CFirmwareDatabase::UpdateFirmwareRecord(int navId, const QString& name, const QVariantMap& values, QString* error,
                                             const QVariantMap& onlyWhile)
{
    QSqlDatabase db = DB();
    if (!db.isOpen() || values.isEmpty())
        return false;
    const QString update = QStringLiteral("UPDATE %1 SET %2 WHERE nav_id = ? AND flash_name = ?");
    QStringList sets;
    QVariantList parameters;
    // A field set only while it holds a value has a statement of its own,
    // tested in its WHERE as the field is stored when it runs (another
    // workbench may have written it since it was read): a conditional
    // expression in SET is refused by some drivers (Access has no CASE).
    std::vector<std::pair<QString, QVariantList>> statements;
    // This loop only gathers statements, so an unknown field name returns before anything has been
    // written.
    for (auto it = values.cbegin(); it != values.cend(); ++it) {
        const auto known = std::find_if(std::begin(FieldNames), std::end(FieldNames),
                                        [&](const char* f) { return it.key() == QLatin1String(f); });
        // Field names go into the command text: only the table's own.
        if (known == std::end(FieldNames))
            return false;
        const QLatin1String field(*known);
        const auto condition = onlyWhile.constFind(it.key());
        if (condition == onlyWhile.cend()) {
            sets << field + QStringLiteral(" = ?");
            parameters << it.value();
        } else {
            statements.push_back({update.arg(QLatin1String(TableName), field + QStringLiteral(" = ?"))
                                       + QStringLiteral(" AND %1 = ?").arg(field),
                                   {it.value(), navId, name, condition.value()}});
        }
    }
    // Last: it may change the record's key the others find it by.
    if (!sets.isEmpty()) {
        parameters << navId << name;
        statements.push_back({update.arg(QLatin1String(TableName), sets.join(QStringLiteral(", "))), parameters});
    }
    // All or nothing where the driver can; one statement needs no transaction.
    const bool together = statements.size() > 1 && db.driver()->hasFeature(QSqlDriver::Transactions) && db.transaction();
    for (const auto& [command, bound] : statements) {
        if (!ExecWrite(command, bound, error)) {
            if (together)
                db.rollback();
            return false;
        }
    }
    if (together && !db.commit()) {
        if (error)
            *error = DriverMessage(db.lastError());
        db.rollback();
        return false;
    }
    // Makes the same changes in the rows held in memory, with each condition tested on the copy's
    // own value. Rows of queries with other columns are recognised by their size and left alone.
    for (QVariantList& row : m_ds.rows)
        if (row.size() == FW_FIELD_COUNT && row[FW_NAV_ID].toInt() == navId && row[FW_FLASH_NAME].toString() == name)
            for (auto it = values.cbegin(); it != values.cend(); ++it)
                for (int f = 0; f < FW_FIELD_COUNT; ++f)
                    if (it.key() == QLatin1String(FieldNames[f])
                        && (!onlyWhile.contains(it.key()) || row[f] == onlyWhile.value(it.key())))
                        row[f] = it.value();
    // Only a changed navigator id or flash name makes the index stale.
    if (values.contains(QLatin1String(FieldNames[FW_NAV_ID])) || values.contains(QLatin1String(FieldNames[FW_FLASH_NAME])))
        IndexRows();
    return true;
}

// Whole codes are compared after the split, so "0; 5" counts as a lock while "15" does not.
bool CFirmwareDatabase::IsLockError(const QSqlError& error)
{
    // The driver joins the codes of several diagnostics with ";".
    const QStringList codes = error.nativeErrorCode().split(QLatin1Char(';'), Qt::SkipEmptyParts);
    return std::any_of(codes.cbegin(), codes.cend(), [](const QString& code) {
        const QString c = code.trimmed();
        return c == QLatin1String("5") || c == QLatin1String("6");
    });
}

// False is no reason to stop: the writes then take effect one by one, and EndWrites has nothing
// left to do and returns true.
bool CFirmwareDatabase::BeginWrites()
{
    QSqlDatabase db = DB();
    // Without transactions every write commits on its own.
    m_writing = db.isOpen() && db.transaction();
    return m_writing;
}

// After false the group may still be open: when a lock stopped the commit and retries are allowed,
// call this again or give up with AbandonWrites. After any other failure the writes have been
// rolled back.
bool CFirmwareDatabase::EndWrites(QString* error)
{
    if (!m_writing)
        return true;
    QSqlDatabase db = DB();
    const bool ok = db.commit();
    m_lastWriteLocked = !ok && IsLockError(db.lastError());
    m_lockWaits += m_lastWriteLocked ? 1 : 0;
    // A commit kept from the lock while retries are allowed leaves the
    // writes pending for the next EndWrites.
    if (ok || !(m_lastWriteLocked && m_allowLockRetry))
        m_writing = false;
    if (ok)
        return true;
    // The text is read before the rollback, which could replace the connection's last error.
    if (error)
        *error = DriverMessage(db.lastError());
    if (!m_writing)
        db.rollback();
    return false;
}

// The flag is cleared first, so a second call, or one after a finished group, does nothing. Rows
// added to m_ds since BeginWrites stay there until the next query.
void CFirmwareDatabase::AbandonWrites()
{
    if (!std::exchange(m_writing, false))
        return;
    DB().rollback();
}

// Asks the database itself and leaves m_ds and its current row untouched, so it shows what is
// stored now. False means the read failed; true with found false means there is no such record,
// and values is then left as it was.
bool CFirmwareDatabase::ReadFirmwareRecord(int navId, const QString& name, QVariantList* values, bool* found)
{
    *found = false;
    QSqlDatabase db = DB();
    if (!db.isOpen())
        return false;
    const QString sql = QStringLiteral("SELECT %1 FROM %2 WHERE nav_id = ? AND flash_name = ?")
                            .arg(SelectList(), QLatin1String(TableName));
    QSqlQuery q(db);
    q.setForwardOnly(true);
    bool ok = q.prepare(sql);
    q.addBindValue(navId);
    q.addBindValue(name);
    ok = ok && q.exec();
    if (!ok) {
        // The lock is counted, but the message appears even when retries are allowed, unlike in
        // OpenQuery.
        if (IsLockError(q.lastError()))
            ++m_lockWaits;
        QueryError(sql, DriverMessage(q.lastError()));
        return false;
    }
    // Should several rows share the key, only the first one returned is used.
    if (q.next()) {
        *found = true;
        values->clear();
        for (int i = 0; i < FW_FIELD_COUNT; ++i)
            *values << q.value(i);
    }
    return true;
}
