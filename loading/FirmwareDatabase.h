#pragma once
// The optional firmware database: an ODBC data source with table
// "firmwares", one connection and one shared dataset, installed into the
// data module. Every value from a record or a caller is a bound parameter.

#include "link/DatabaseServices.h"

#include <QHash>
#include <QPair>
#include <QSqlDatabase>
#include <QSqlError>
#include <QString>
#include <QVariantList>

class TData;

// What the connection dialog shows and gives back.
struct DB_CONNECTION_VALUES {
    QString dsn;
    QString login;
    QString password;
    bool autoConnect = false;
    bool savePassword = false;
    bool defaultUser = false;
    bool dontUse = true;
};

class IDBConnectionDialog {
public:
    virtual ~IDBConnectionDialog() = default;
    // Shows the values modally; true on OK with the values taken back.
    virtual bool Execute(DB_CONNECTION_VALUES& values, QWidget* owner) = 0;
};

// The strings the ODBC driver manager receives.
struct ODBC_CONNECTION_PARTS {
    QString databaseName; // the bare source name
    QString attributes;   // ";Name=value" pairs that follow the source name
    QString userName;     // braced when it must be
    QString password;
    // What the driver manager is handed: "DSN=..;Timeout=..;UID=..;PWD=..".
    QString ConnectionString() const;
};

class CFirmwareDatabase final : public IFirmwareDatabase {
public:
    static constexpr const char* TableName = "firmwares";
    static const char* const FieldNames[FW_FIELD_COUNT];
    static constexpr const char* Section = "DB_CONNECTION";
    // The longest one statement waits for a lock that another program holds
    // (the SQLite driver's own default is 100 s): it waits on the main
    // thread, so a longer hold is waited out by the caller's retries.
    static constexpr int LockWaitMs = 50;

    explicit CFirmwareDatabase(TData& data);
    ~CFirmwareDatabase() override;
    CFirmwareDatabase(const CFirmwareDatabase&) = delete;
    CFirmwareDatabase& operator=(const CFirmwareDatabase&) = delete;

    void SetDialog(IDBConnectionDialog* dialog) { m_dialog = dialog; }

    // An ODBC attribute value: braced ("}" doubled) when it holds ";", "{",
    // "}" or blanks at an edge, so that it cannot add attributes.
    static QString QuoteOdbcValue(const QString& value);
    // False for a source name the driver manager would read as something
    // else (a driver or server string, a file source) or that holds ";{}=".
    static bool IsUsableSourceName(const QString& name);
    static ODBC_CONNECTION_PARTS ConnectionParts(bool defaultUser, const QString& dsn, const QString& user,
                                                 const QString& password);

    // IFirmwareDatabase
    bool ConnectDatabase(bool atStart, bool allowSilent, QWidget* owner) override;
    void CloseDatabase() override;
    bool IsConnected() const override;
    bool SelectFirmwareRecords(int navId, int order) override;
    bool LocateFirmwareRecord(int navId, const QString& name) override;
    bool DeleteFirmwareRecord() override;
    bool DeleteFirmwareRecordsByNavigator(int navId) override;
    bool DeleteFirmwareRecordByKey(int navId, const QString& name) override;
    bool DeleteFirmwareRecordOfFile(int navId, const QString& name, const QString& file, const QString& directory,
                                    QString* error) override;
    bool AppendFirmwareRecord(const QVariantList& values, QString* error) override;
    bool UpdateFirmwareRecord(int navId, const QString& name, const QVariantMap& values, QString* error,
                              const QVariantMap& onlyWhile = {}) override;
    bool ReadFirmwareRecord(int navId, const QString& name, QVariantList* values, bool* found) override;
    bool BeginWrites() override;
    bool EndWrites(QString* error) override;
    void AbandonWrites() override;
    bool LastWriteLocked() const override { return m_lastWriteLocked; }
    void AllowLockRetry(bool allow) override { m_allowLockRetry = allow; }
    bool LastStatementLocked() const override { return m_lastLocked; }
    // Statements that met a lock, each after waiting up to LockWaitMs.
    int LockWaits() const { return m_lockWaits; }
    CFirmwareDataset& DS() override { return m_ds; }
    // The driver's native code says busy or locked (SQLite: 5, 6).
    static bool IsLockError(const QSqlError& error);

    // Opens DS on a select; false (with a box) when it fails.
    bool OpenQuery(const QString& query, const QVariantList& parameters = {});
    // Runs a command; true when the driver reports affected rows.
    bool ExecSql(const QString& command, const QVariantList& parameters = {});
    // Runs a write of the scan or a dialog: no box, the driver's message in
    // error and LastWriteLocked set when it fails.
    bool ExecWrite(const QString& command, const QVariantList& parameters, QString* error);
    QSqlDatabase DB() const;
    const QString& ConnectionName() const { return m_connectionName; }

private:
    bool Connect(const DB_CONNECTION_VALUES& values);
    void QueryError(const QString& command, const QString& message) const;
    // Notes whether a failed statement met a lock; true when its box is due.
    bool Failed(const QSqlError& error);
    QString SelectList() const;
    // The first row of each (nav_id, flash_name) in DS, for the lookups of a scan.
    void IndexRows();

    using RecordKey = QPair<int, QString>;
    QHash<RecordKey, int> m_rowOf;
    bool m_writing = false;
    bool m_lastWriteLocked = false;
    bool m_allowLockRetry = false;
    bool m_lastLocked = false;
    int m_lockWaits = 0;

    TData& m_data;
    IDBConnectionDialog* m_dialog = nullptr;
    QString m_connectionName;
    CFirmwareDataset m_ds;
};
