#pragma once
// ZIP packages: read with the package password, written with traditional
// PKWARE encryption on every entry. That encryption hides the contents from
// a casual look; it does not protect them from a determined reader.

#include <QByteArray>
#include <QList>
#include <QString>
#include <cstdint>
#include <optional>

struct zip;

namespace kestrin {
class CustomIniFile;
}

class CZipArchive {
public:
    // The package password's setting (its value lives in the protected store).
    static constexpr const char* PasswordSection = "MAIN_PARAMS";
    static constexpr const char* PasswordKey = "PackagePassword";

    struct Entry {
        int64_t index = -1;
        QString name;
        uint64_t size = 0;
    };

    CZipArchive() = default;
    ~CZipArchive();
    CZipArchive(const CZipArchive&) = delete;
    CZipArchive& operator=(const CZipArchive&) = delete;

    // Settings that hold the password; null: the data module's.
    void SetSettings(kestrin::CustomIniFile* settings) { m_settings = settings; }
    // The package password as the settings give it; nothing when unset.
    std::optional<QString> Password() const;

    // ---- reading ----
    bool OpenRead(const QString& path);
    // Entries whose names match one of the comma-separated masks, without
    // regard to case, in directory order.
    QList<Entry> Find(const QString& masks) const;
    // One entry into memory; false (out emptied) when it cannot be read
    // whole, its password is wrong or its CRC does not match.
    bool Extract(const Entry& entry, QByteArray& out);
    // The archive comment, read as Windows-1251.
    QString Comment() const;

    // ---- writing ----
    // A new archive replacing the file at Commit; nothing is written before.
    // Refused without a package password.
    bool Create(const QString& path);
    void SetComment(const QString& comment) { m_comment = comment; }
    // The file under its name without folders, fastest deflate, encrypted.
    bool AddFile(const QString& path);
    // Writes the archive beside its file and renames it over.
    bool Commit();

    // Ends reading, or discards an unfinished archive.
    void Close();
    bool IsOpen() const { return m_zip != nullptr; }
    QString ErrorString() const { return m_error; }

private:
    bool fail(const QString& text);
    QString zipError() const;

    kestrin::CustomIniFile* m_settings = nullptr;
    zip* m_zip = nullptr;
    struct zip_source* m_target = nullptr; // the archive being built, in memory
    bool m_writing = false;
    QString m_path;
    QString m_comment;
    QByteArray m_password;
    QString m_error;
};

// The data module's archive component.
extern CZipArchive Zip;
