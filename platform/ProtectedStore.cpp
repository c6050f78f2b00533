/*
 * Keeps secrets as one file each in a private folder and ties them to settings that hold only a
 * prefixed reference. ProtectedSetting reads the key from the ini file, takes the reference off it
 * and asks the store for the bytes; on writing, the store comes first and the ini file second. The
 * file store checks each reference before it becomes a path, and checks owner and mode before it
 * reads. Failures travel up as an error text that each public operation clears at its start.
 */
#include "platform/ProtectedStore.h"
#include "platform/IniFile.h"

#include <QDir>
#include <QFile>
#include <QRandomGenerator>
#include <QRegularExpression>
#include <QStandardPaths>

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace kestrin {

namespace {
ProtectedStore* g_current = nullptr;

// Reads errno, so nothing that could overwrite it may run between the failing call and this one.
QString systemError(const char* what)
{
    return QStringLiteral("%1: %2").arg(QLatin1String(what), QString::fromLocal8Bit(strerror(errno)));
}

// Owned by the user and closed to everyone else.
bool isPrivate(const struct stat& st, mode_t othersMask)
{
    // The mask picks the bits that must be clear: 077 refuses others any access, 022 refuses them
    // only writing.
    return st.st_uid == geteuid() && (st.st_mode & othersMask) == 0;
}
} // namespace

bool ProtectedStore::IsValidReference(const QString& reference)
{
    // The first class leaves out '.', so ".." and hidden names fail; '/' is in neither class, so a
    // reference cannot lead into another folder.
    static const QRegularExpression pattern(QStringLiteral("^[A-Za-z0-9_-][A-Za-z0-9._-]{0,127}$"));
    return pattern.match(reference).hasMatch();
}

ProtectedStore& ProtectedStore::current()
{
    static FileProtectedStore fileStore;
    return g_current ? *g_current : fileStore;
}

void ProtectedStore::install(ProtectedStore* store)
{
    g_current = store;
}

FileProtectedStore::FileProtectedStore(QString folder) : m_folder(std::move(folder)) {}

QString FileProtectedStore::DefaultFolder()
{
    QString base = QStandardPaths::writableLocation(QStandardPaths::GenericConfigLocation);
    if (base.isEmpty())
        base = QDir::homePath() + QStringLiteral("/.config");
    return base + QStringLiteral("/kestrin/protected");
}

QString FileProtectedStore::pathOf(const QString& reference) const
{
    // Joins without checking; callers validate the reference first.
    return m_folder + QLatin1Char('/') + reference;
}

bool FileProtectedStore::ensureFolder()
{
    // Only the parents are made here. The last folder is left to mkdir below, which creates it
    // with mode 0700 at once, so it is never open to others in between.
    if (!QDir().mkpath(QFileInfo(m_folder).absolutePath())) {
        m_error = QStringLiteral("cannot create the folder of %1").arg(m_folder);
        return false;
    }
    const QByteArray folder = QFile::encodeName(m_folder);
    if (::mkdir(folder.constData(), 0700) != 0 && errno != EEXIST) {
        m_error = systemError("cannot create the protected folder");
        return false;
    }
    struct stat st {};
    // An existing folder passed mkdir as EEXIST, so it is examined here. lstat does not follow a
    // symbolic link, so a link in the folder's place fails the directory test.
    if (::lstat(folder.constData(), &st) != 0 || !S_ISDIR(st.st_mode) || st.st_uid != geteuid()) {
        m_error = QStringLiteral("the protected folder %1 is not the user's own").arg(m_folder);
        return false;
    }
    // A folder found with mode 0755 leaves 055 under the mask and is set to 0700.
    if ((st.st_mode & 077) != 0 && ::chmod(folder.constData(), 0700) != 0) {
        m_error = systemError("cannot close the protected folder to others");
        return false;
    }
    return true;
}

bool FileProtectedStore::Store(const QString& reference, const QByteArray& secret)
{
    m_error.clear();
    if (!IsValidReference(reference)) {
        m_error = QStringLiteral("invalid reference");
        return false;
    }
    if (!ensureFolder())
        return false;
    // Written beside and renamed, so a failure never leaves half a secret.
    const QByteArray target = QFile::encodeName(pathOf(reference));
    // The temporary file sits in the same folder, so the rename stays within one file system and
    // replaces the target in one step. O_EXCL makes a name clash an error instead of overwriting a
    // file.
    const QByteArray temporary = target + ".tmp" + QByteArray::number(QRandomGenerator::global()->generate(), 16);
    const int fd = ::open(temporary.constData(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (fd < 0) {
        m_error = systemError("cannot create the secret's file");
        return false;
    }
    qsizetype written = 0;
    // write may take fewer bytes than offered, so the loop goes on from where it stopped. An
    // interrupted call is repeated; any other failure leaves the count short, which the check
    // after the loop catches.
    while (written < secret.size()) {
        const ssize_t n = ::write(fd, secret.constData() + written, size_t(secret.size() - written));
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            break;
        written += n;
    }
    // The data must reach the disk before the rename, or a crash could leave the final name on an
    // incomplete file.
    const bool ok = written == secret.size() && ::fsync(fd) == 0;
    ::close(fd);
    if (!ok || ::rename(temporary.constData(), target.constData()) != 0) {
        m_error = systemError("cannot write the secret's file");
        ::unlink(temporary.constData());
        return false;
    }
    return true;
}

std::optional<QByteArray> FileProtectedStore::Read(const QString& reference) const
{
    m_error.clear();
    if (!IsValidReference(reference)) {
        m_error = QStringLiteral("invalid reference");
        return std::nullopt;
    }
    struct stat st {};
    const QByteArray folder = QFile::encodeName(m_folder);
    if (::lstat(folder.constData(), &st) != 0) {
        m_error = QStringLiteral("no secret stored");
        return std::nullopt;
    }
    // The folder test is milder than the file test below: mode 0755 passes, since 0755 & 022 is 0,
    // but 0775 leaves 020 and is refused.
    if (!S_ISDIR(st.st_mode) || !isPrivate(st, 022)) {
        m_error = QStringLiteral("the protected folder %1 is not the user's own").arg(m_folder);
        return std::nullopt;
    }
    const int fd = ::open(QFile::encodeName(pathOf(reference)).constData(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0) {
        m_error = QStringLiteral("no secret stored");
        return std::nullopt;
    }
    std::optional<QByteArray> result;
    // The checks use the open descriptor, so they hold for the very file that is read, even if the
    // name is replaced meanwhile.
    if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode) || !isPrivate(st, 077)) {
        m_error = QStringLiteral("the secret's file is open to others and is not read");
    } else if (st.st_size > 65536) {
        m_error = QStringLiteral("the secret's file is too large");
    } else {
        QByteArray bytes(qsizetype(st.st_size), '\0');
        qsizetype got = 0;
        // The size came from fstat; a file that shrinks meanwhile ends the loop early and gives no
        // result rather than a partial secret.
        while (got < bytes.size()) {
            const ssize_t n = ::read(fd, bytes.data() + got, size_t(bytes.size() - got));
            if (n < 0 && errno == EINTR)
                continue;
            if (n <= 0)
                break;
            got += n;
        }
        if (got == bytes.size())
            result = bytes;
        else
            m_error = systemError("cannot read the secret's file");
    }
    ::close(fd);
    return result;
}

bool FileProtectedStore::Remove(const QString& reference)
{
    m_error.clear();
    if (!IsValidReference(reference)) {
        m_error = QStringLiteral("invalid reference");
        return false;
    }
    // A missing file counts as removed, so a removal can be repeated.
    if (::unlink(QFile::encodeName(pathOf(reference)).constData()) != 0 && errno != ENOENT) {
        m_error = systemError("cannot remove the secret's file");
        return false;
    }
    return true;
}

ProtectedSetting::ProtectedSetting(CustomIniFile& ini, QString section, QString key, ProtectedStore& store)
    : m_ini(ini), m_section(std::move(section)), m_key(std::move(key)), m_store(store)
{
}

// Gives nothing both for an absent key and for a plain value. What follows the prefix is returned
// unchecked, so callers validate it or pass it to the store, which does.
std::optional<QString> ProtectedSetting::referenceInSetting() const
{
    const QString value = m_ini.ReadString(m_section, m_key, QString());
    if (!value.startsWith(QLatin1String(Prefix)))
        return std::nullopt;
    return value.mid(qsizetype(strlen(Prefix)));
}

QString ProtectedSetting::newReference() const
{
    // Section "Db 1" and key "Pwd" give "Db_1_Pwd-" and 16 hex digits; the joining '.' is replaced
    // too. The longest result is 80 + 1 + 16 = 97 characters, within what IsValidReference
    // accepts.
    QString name = m_section + QLatin1Char('.') + m_key;
    static const QRegularExpression unsafe(QStringLiteral("[^A-Za-z0-9_-]"));
    name.replace(unsafe, QStringLiteral("_"));
    // Random part: settings files of other programs or copies must not share one.
    return name.left(80) + QLatin1Char('-')
        + QString::number(QRandomGenerator::global()->generate64(), 16).rightJustified(16, QLatin1Char('0'));
}

std::optional<QString> ProtectedSetting::Read()
{
    m_error.clear();
    const QString value = m_ini.ReadString(m_section, m_key, QString());
    if (value.isEmpty())
        return std::nullopt;
    if (const auto reference = referenceInSetting()) {
        const auto secret = m_store.Read(*reference);
        if (!secret) {
            m_error = m_store.ErrorString();
            return std::nullopt;
        }
        return QString::fromUtf8(*secret);
    }
    // An older plain value: it still counts, and leaves the settings file now.
    if (!Write(value))
        m_error = QStringLiteral("the plain value could not be moved into the protected store: %1").arg(m_error);
    // The plain value is returned even when the move failed, so a caller can get a value and a
    // non-empty ErrorString together.
    return value;
}

bool ProtectedSetting::Write(const QString& secret)
{
    m_error.clear();
    QString reference;
    const auto old = referenceInSetting();
    // An invalid reference in the key is not reused; a new one takes its place.
    const bool reused = old && ProtectedStore::IsValidReference(*old);
    reference = reused ? *old : newReference();
    if (!m_store.Store(reference, secret.toUtf8())) {
        m_error = m_store.ErrorString();
        return false;
    }
    // The key is written only once the secret is stored, so it never points at a secret that
    // failed to be saved. If this write fails, a new reference's secret is removed again, but a
    // reused one stays because the key still names it.
    if (!m_ini.WriteString(m_section, m_key, QLatin1String(Prefix) + reference)) {
        m_error = m_ini.ErrorString();
        if (!reused)
            m_store.Remove(reference);
        return false;
    }
    return true;
}

bool ProtectedSetting::Clear()
{
    m_error.clear();
    // The secret goes before the key: if its removal fails, the key still holds the reference and
    // Clear can be called again. An invalid reference has no file to remove, so only the key is
    // deleted.
    if (const auto reference = referenceInSetting(); reference && ProtectedStore::IsValidReference(*reference)
        && !m_store.Remove(*reference)) {
        m_error = m_store.ErrorString();
        return false;
    }
    if (!m_ini.DeleteKey(m_section, m_key)) {
        m_error = m_ini.ErrorString();
        return false;
    }
    return true;
}

} // namespace kestrin
