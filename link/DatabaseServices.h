#pragma once
// The firmware database lives inside the data module as the programming
// engine does: its implementation (loading library) is installed from
// outside; without one the database is simply never in use.

#include <QString>
#include <QStringList>
#include <QVariant>
#include <QVector>

class QWidget;

// Field indexes of table "firmwares".
enum FirmwareField : int {
    FW_NAV_ID = 0,
    FW_FLASH_NAME,
    FW_FLASH_FILE,
    FW_DIRECTORY,
    FW_FLASH_DATE,
    FW_STATUS,
    FW_DESCRIPTION,
    FW_REMARKS,
    FW_PROPOSALS,
    FW_INFO,
    FW_FIELD_COUNT
};

// Rows of the last select and the current row (the data module's DS).
struct CFirmwareDataset {
    bool open = false;
    QStringList fields;
    QVector<QVariantList> rows;
    int current = -1;

    bool Eof() const { return current < 0 || current >= rows.size(); }
    int RecordCount() const { return int(rows.size()); }
    // A field of the current row by name or index; null past the end.
    QVariant Field(int index) const;
    QVariant Field(const QString& name) const;
    void Close()
    {
        open = false;
        rows.clear();
        fields.clear();
        current = -1;
    }
};

class IFirmwareDatabase {
public:
    virtual ~IFirmwareDatabase() = default;
    virtual bool ConnectDatabase(bool atStart, bool allowSilent, QWidget* owner) = 0;
    virtual void CloseDatabase() = 0;
    virtual bool IsConnected() const = 0;
    virtual bool SelectFirmwareRecords(int navId, int order) = 0;
    virtual bool LocateFirmwareRecord(int navId, const QString& name) = 0;
    virtual bool DeleteFirmwareRecord() = 0;
    virtual bool DeleteFirmwareRecordsByNavigator(int navId) = 0;
    // Appends a record of the ten fields in index order; false (with the
    // driver's message in error) when the insert failed.
    virtual bool AppendFirmwareRecord(const QVariantList& values, QString* error) = 0;
    // Sets fields of the record (navId, name); false with the message on failure.
    // A field named in onlyWhile is set only while it still holds the value
    // given there (tested in the statement itself: another workbench may have
    // written it since it was read); its other fields are set regardless.
    virtual bool UpdateFirmwareRecord(int navId, const QString& name, const QVariantMap& values, QString* error,
                                      const QVariantMap& onlyWhile = {}) = 0;
    // Reads the record (navId, name) afresh, its ten fields in index order.
    virtual bool ReadFirmwareRecord(int navId, const QString& name, QVariantList* values, bool* found) = 0;
    // The writes between these two go in one commit (the folder scan's);
    // EndWrites is false, with the driver's message, when the commit failed.
    virtual bool BeginWrites() = 0;
    virtual bool EndWrites(QString* error) = 0;
    // Gives up the writes since BeginWrites: none of them is stored.
    virtual void AbandonWrites() = 0;
    // The last failed append or update met a lock another program holds.
    virtual bool LastWriteLocked() const { return false; }
    // Deletes the record (navId, name) as DeleteFirmwareRecord does the
    // current one: a command tried again later names its record itself.
    virtual bool DeleteFirmwareRecordByKey(int navId, const QString& name) = 0;
    // Deletes the record (navId, name) only while it still names this file
    // in this folder, as read (another workbench may have moved it since);
    // true also when none is left; false with the message on failure.
    virtual bool DeleteFirmwareRecordOfFile(int navId, const QString& name, const QString& file,
                                            const QString& directory, QString* error) = 0;
    // A statement waits only briefly for a lock another program holds. While
    // retries are allowed, a select or command that still meets the lock
    // fails without its box and LastStatementLocked says so: the caller tries
    // again from a timer and allows none on its last try, so the box comes.
    virtual void AllowLockRetry(bool) {}
    virtual bool LastStatementLocked() const { return false; }
    virtual CFirmwareDataset& DS() = 0;
};
