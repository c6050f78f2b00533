/*
 * Reads and writes ZIP packages through libzip, with one archive open at a time, either for
 * reading or for writing as m_writing tells. Reading goes from OpenRead through Find to Extract,
 * which hands out an entry only when it was read whole. Writing goes from Create through AddFile
 * to Commit: the archive grows in a memory buffer, has its comment patched in and only then goes
 * to disk. OpenRead and Create both begin with Close, dropping whatever was open, and a call that
 * returns false leaves its reason in m_error.
 */
#include "loading/ZipArchive.h"

#include "library/Files.h"
#include "link/DataM.h"
#include "platform/IniFile.h"
#include "platform/ProtectedStore.h"
#include "platform/TextCodec.h"
#include "platform/WholeFile.h"

#include <QFile>
#include <QFileInfo>

#include <zip.h>

#include <cstdlib>
#include <cstring>

// A static object, so its destructor runs at program exit and discards an archive that was not
// committed.
CZipArchive Zip;

namespace {
// Members and entries read whole are limited like image files.
constexpr qint64 MaxMember = 10000000;
// Length of the end-of-central-directory record without its comment; bytes 20 and 21, its last
// two, hold the comment's length.
constexpr int EocdSize = 22;
} // namespace

CZipArchive::~CZipArchive()
{
    Close();
}

// The settings given to SetSettings go first, then the data module's. Callers take no value and an
// empty password alike: OpenRead goes on without one, Create refuses.
std::optional<QString> CZipArchive::Password() const
{
    kestrin::CustomIniFile* ini = m_settings;
    if (!ini && TData::Instance())
        ini = TData::Instance()->Settings();
    if (!ini)
        return std::nullopt;
    kestrin::ProtectedSetting setting(*ini, PasswordSection, PasswordKey, kestrin::ProtectedStore::current());
    return setting.Read();
}

bool CZipArchive::fail(const QString& text)
{
    m_error = text;
    return false;
}

// Empty once m_zip is gone, so the text has to be fetched before Close.
QString CZipArchive::zipError() const
{
    return m_zip ? QString::fromUtf8(zip_strerror(m_zip)) : QString();
}

void CZipArchive::Close()
{
    if (m_zip) {
        // For an archive being written zip_close would build it, so an unfinished one has to be
        // discarded instead.
        if (m_writing)
            zip_discard(m_zip);
        else
            zip_close(m_zip);
    }
    // This gives back the reference that Create kept for itself, or the only one when no archive
    // could be opened on the buffer.
    if (m_target)
        zip_source_free(m_target);
    m_zip = nullptr;
    m_target = nullptr;
    m_writing = false;
    // Create runs through here, so SetComment has to be called after it, not before.
    m_comment.clear();
    m_password.fill('\0');
    m_password.clear();
}

bool CZipArchive::OpenRead(const QString& path)
{
    Close();
    m_error.clear();
    int code = 0;
    // The archive's open would wait in a named pipe for a writer.
    const QFileInfo file(path);
    // A missing file passes this test and gets its message from zip_open; a folder or a pipe stops
    // here.
    if (file.exists() && !file.isFile()) {
        m_error = QStringLiteral("'%1' is not a regular file").arg(path);
        return false;
    }
    m_zip = zip_open(QFile::encodeName(path).constData(), ZIP_RDONLY, &code);
    if (!m_zip) {
        // Without an archive handle there is nothing to ask for the text, so it is made from the
        // code alone.
        zip_error_t error;
        zip_error_init_with_code(&error, code);
        m_error = QString::fromUtf8(zip_error_strerror(&error));
        zip_error_fini(&error);
        return false;
    }
    m_path = path;
    // An unencrypted package needs no password; an encrypted one fails per entry.
    if (const auto password = Password(); password && !password->isEmpty()) {
        // The cipher works on bytes, so this conversion and the one in Create have to stay the
        // same.
        m_password = kestrin::toCp1251(*password);
        zip_set_default_password(m_zip, m_password.constData());
    }
    return true;
}

// An entry's index belongs to the archive open now and no longer fits after Close or another
// OpenRead.
QList<CZipArchive::Entry> CZipArchive::Find(const QString& masks) const
{
    QList<Entry> found;
    if (!m_zip || m_writing)
        return found;
    const QStringList patterns = masks.split(QLatin1Char(','), Qt::SkipEmptyParts);
    const zip_int64_t count = zip_get_num_entries(m_zip, 0);
    for (zip_int64_t i = 0; i < count; ++i) {
        zip_stat_t st;
        zip_stat_init(&st);
        if (zip_stat_index(m_zip, zip_uint64_t(i), 0, &st) != 0 || !(st.valid & ZIP_STAT_NAME))
            continue;
        const QString name = QString::fromUtf8(st.name);
        for (const QString& pattern : patterns) {
            if (kestrin::MatchesFileMask(name, pattern.trimmed())) {
                // A size the directory does not give becomes 0, and Extract then accepts the entry
                // only if it is empty.
                found.append({i, name, (st.valid & ZIP_STAT_SIZE) ? uint64_t(st.size) : 0});
                // One match is enough: an entry that fits two masks is listed once.
                break;
            }
        }
    }
    return found;
}

bool CZipArchive::Extract(const Entry& entry, QByteArray& out)
{
    out.clear();
    m_error.clear();
    if (!m_zip || m_writing || entry.index < 0)
        return fail(QStringLiteral("no archive open"));
    // Tested before the buffer is allocated, as its length comes from the directory's figure.
    if (entry.size > uint64_t(MaxMember))
        return fail(QStringLiteral("entry '%1' too large").arg(entry.name));
    zip_file_t* file = zip_fopen_index(m_zip, zip_uint64_t(entry.index), 0);
    if (!file)
        return fail(QStringLiteral("%1: %2").arg(entry.name, zipError()));
    QByteArray bytes(qsizetype(entry.size), '\0');
    qsizetype got = 0;
    bool ok = true;
    // Read to the end: the CRC is checked only there.
    for (;;) {
        // Once the buffer is full, one more byte is asked for. For an entry of 5 bytes the read
        // after them should give 0, the end at which the CRC is checked; a byte landing in spill
        // shows that the entry is longer.
        char spill[1];
        char* at = got < bytes.size() ? bytes.data() + got : spill;
        const zip_uint64_t want = got < bytes.size() ? zip_uint64_t(bytes.size() - got) : 1;
        const zip_int64_t n = zip_fread(file, at, want);
        if (n < 0) {
            m_error = QStringLiteral("%1: %2").arg(entry.name, QString::fromUtf8(zip_file_strerror(file)));
            ok = false;
            break;
        }
        if (n == 0)
            break;
        if (at == spill) {
            m_error = QStringLiteral("%1: longer than its directory says").arg(entry.name);
            ok = false;
            break;
        }
        got += qsizetype(n);
    }
    // The handle has to be closed on failure too, but an error from closing is noted only when
    // reading went well, so that the first reason stays.
    if (zip_fclose(file) != 0 && ok) {
        m_error = QStringLiteral("%1: %2").arg(entry.name, zipError());
        ok = false;
    }
    if (ok && got != bytes.size()) {
        m_error = QStringLiteral("%1: shorter than its directory says").arg(entry.name);
        ok = false;
    }
    // Filled only now, so that a failed read leaves out empty rather than half full.
    if (ok)
        out = bytes;
    return ok;
}

QString CZipArchive::Comment() const
{
    if (!m_zip || m_writing)
        return QString();
    int length = 0;
    // The raw flag keeps libzip from converting the bytes, which are decoded here by their counted
    // length.
    const char* comment = zip_get_archive_comment(m_zip, &length, ZIP_FL_ENC_RAW);
    return comment ? kestrin::fromCp1251(QByteArrayView(comment, length)) : QString();
}

bool CZipArchive::Create(const QString& path)
{
    Close();
    m_error.clear();
    const auto password = Password();
    if (!password || password->isEmpty())
        return fail(QStringLiteral("No package password is set: a ZIP package is not written without one"));
    // Built in memory; the file is replaced only by a complete archive.
    zip_error_t error;
    zip_error_init(&error);
    m_target = zip_source_buffer_create(nullptr, 0, 0, &error);
    if (m_target)
        m_zip = zip_open_from_source(m_target, ZIP_TRUNCATE, &error);
    if (!m_zip) {
        m_error = QString::fromUtf8(zip_error_strerror(&error));
        zip_error_fini(&error);
        // Frees the buffer source when it was made but no archive could be opened on it; m_error
        // survives the call.
        Close();
        return false;
    }
    zip_error_fini(&error);
    // The archive owns the source and gives it up in zip_close. This second reference lets Commit
    // read the finished bytes afterwards.
    zip_source_keep(m_target);
    m_writing = true;
    m_path = path;
    m_password = kestrin::toCp1251(*password);
    return true;
}

bool CZipArchive::AddFile(const QString& path)
{
    m_error.clear();
    if (!m_zip || !m_writing)
        return fail(QStringLiteral("no archive being written"));
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return fail(QStringLiteral("%1: %2").arg(path, file.errorString()));
    if (file.size() > MaxMember)
        return fail(QStringLiteral("%1: file too large (%2 bytes)").arg(path).arg(file.size()));
    const QByteArray bytes = file.readAll();
    // readAll reports no failure of its own, so a read error shows only in the length.
    if (bytes.size() != file.size())
        return fail(QStringLiteral("%1: %2").arg(path, file.errorString()));
    // libzip reads the data as late as Commit and releases it with free, so it needs a malloc copy
    // that outlives bytes. The extra byte avoids malloc(0) for an empty file, which may return
    // null.
    void* copy = std::malloc(size_t(bytes.size()) + 1);
    if (!copy)
        return fail(QStringLiteral("%1: out of memory").arg(path));
    std::memcpy(copy, bytes.constData(), size_t(bytes.size()));
    zip_source_t* source = zip_source_buffer(m_zip, copy, zip_uint64_t(bytes.size()), 1);
    if (!source) {
        std::free(copy);
        return fail(zipError());
    }
    const QByteArray name = QFileInfo(path).fileName().toUtf8();
    // Names carry no folder and the overwrite flag is not given, so a second file of the same name
    // from another folder is refused.
    const zip_int64_t index = zip_file_add(m_zip, name.constData(), source, ZIP_FL_ENC_UTF_8);
    if (index < 0) {
        // The archive takes over the source only on success; here it is still ours, and freeing it
        // frees the copy too.
        zip_source_free(source);
        return fail(QStringLiteral("%1: %2").arg(path, zipError()));
    }
    if (zip_set_file_compression(m_zip, zip_uint64_t(index), ZIP_CM_DEFLATE, 1) != 0
        || zip_file_set_encryption(m_zip, zip_uint64_t(index), ZIP_EM_TRAD_PKWARE, m_password.constData()) != 0)
        return fail(QStringLiteral("%1: %2").arg(path, zipError()));
    return true;
}

bool CZipArchive::Commit()
{
    m_error.clear();
    if (!m_zip || !m_writing)
        return fail(QStringLiteral("no archive being written"));
    // Compression and encryption happen here. After a failure the handle is still valid, so its
    // text can be read and Close can discard it.
    if (zip_close(m_zip) != 0) {
        m_error = zipError();
        Close();
        return false;
    }
    // zip_close has freed the handle, so Close below must not see it again.
    m_zip = nullptr;
    m_writing = false;
    QByteArray image;
    bool ok = zip_source_open(m_target) == 0;
    if (ok) {
        zip_int64_t size = -1;
        // The size is the position at the end; the source is then wound back for reading.
        if (zip_source_seek(m_target, 0, SEEK_END) == 0)
            size = zip_source_tell(m_target);
        ok = size >= 0 && zip_source_seek(m_target, 0, SEEK_SET) == 0;
        if (ok) {
            image.resize(qsizetype(size));
            ok = zip_source_read(m_target, image.data(), zip_uint64_t(size)) == size;
        }
        zip_source_close(m_target);
    }
    // Taken before Close clears it and cut to 65535 bytes, the most a 16-bit length can tell.
    // m_path outlives Close and still names the file.
    const QByteArray comment = kestrin::toCp1251(m_comment).left(0xFFFF);
    Close();
    if (!ok || image.size() < EocdSize)
        return fail(QStringLiteral("the archive could not be built"));
    // The archive comment goes in after the build: it is Windows-1251 text,
    // which the writer refuses to guess an encoding for.
    char* eocd = image.data() + image.size() - EocdSize;
    // The archive was built without a comment, so the record must be exactly the last 22 bytes
    // with a zero length.
    if (std::memcmp(eocd, "PK\x05\x06", 4) != 0 || eocd[20] != 0 || eocd[21] != 0)
        return fail(QStringLiteral("the archive could not be built"));
    // Low byte first: a comment of 300 bytes gives 0x2C and then 0x01.
    eocd[20] = char(comment.size() & 0xFF);
    eocd[21] = char(comment.size() >> 8);
    image += comment;

    QString reason;
    if (!kestrin::SaveWholeFile(m_path, image, 0, &reason))
        return fail(QStringLiteral("%1: %2").arg(m_path, reason));
    return true;
}
