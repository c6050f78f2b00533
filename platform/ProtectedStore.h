#pragma once
// Secrets (archive and database passwords) kept out of the settings file:
// the setting holds a reference, the value lives in a file only the user
// can read.

#include <QByteArray>
#include <QString>

#include <optional>

namespace kestrin {

class CustomIniFile;

class ProtectedStore {
public:
    virtual ~ProtectedStore() = default;

    // References are names of letters, digits, '.', '_' and '-', not
    // starting with '.'; anything else is refused (they come from a
    // settings file and must not reach outside the store).
    static bool IsValidReference(const QString& reference);

    // Replaces the secret of the reference.
    virtual bool Store(const QString& reference, const QByteArray& secret) = 0;
    // The secret, or nothing when there is none or it cannot be trusted.
    virtual std::optional<QByteArray> Read(const QString& reference) const = 0;
    // True also when there was nothing to remove.
    virtual bool Remove(const QString& reference) = 0;
    // Why the last failed call failed (never holds a secret).
    virtual QString ErrorString() const = 0;

    // The store all code uses; the user's file store unless a test installs another.
    static ProtectedStore& current();
    // Not owned; nullptr restores the file store.
    static void install(ProtectedStore* store);
};

// One file per secret (mode 0600) in a folder of the user's own (mode 0700).
// A file or folder owned by someone else, or open to others, is not read.
class FileProtectedStore final : public ProtectedStore {
public:
    // The default folder is "kestrin/protected" in the user's config folder.
    explicit FileProtectedStore(QString folder = DefaultFolder());
    static QString DefaultFolder();
    const QString& Folder() const { return m_folder; }

    bool Store(const QString& reference, const QByteArray& secret) override;
    std::optional<QByteArray> Read(const QString& reference) const override;
    bool Remove(const QString& reference) override;
    QString ErrorString() const override { return m_error; }

private:
    bool ensureFolder();
    QString pathOf(const QString& reference) const;

    QString m_folder;
    mutable QString m_error;
};

// A setting whose value is a secret. The key holds "protected:" and a
// reference; a plain value found there (an older settings file) is read,
// then moved into the store and replaced by a reference.
class ProtectedSetting {
public:
    static constexpr const char* Prefix = "protected:";

    ProtectedSetting(CustomIniFile& ini, QString section, QString key, ProtectedStore& store);

    // The secret; nothing when the key is absent, empty, or its reference
    // leads nowhere.
    std::optional<QString> Read();
    // Stores the secret and writes a reference to the key (a new reference
    // unless the key already holds a valid one).
    bool Write(const QString& secret);
    // Removes the secret and the key.
    bool Clear();
    QString ErrorString() const { return m_error; }

private:
    std::optional<QString> referenceInSetting() const;
    QString newReference() const;

    CustomIniFile& m_ini;
    QString m_section;
    QString m_key;
    ProtectedStore& m_store;
    mutable QString m_error;
};

} // namespace kestrin
