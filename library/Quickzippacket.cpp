/*
 * Packs several files into one container held in a single buffer: a header with the magic, the
 * directory's offset and its size, then the files' bytes back to back, then the directory of
 * fixed-size records. On disk the whole image is one QuickLZ block, which LoadFromMemory unpacks
 * and Validate checks before entries are used; AddFile keeps the same layout, and the find and
 * extract methods rely on it. Operations end in SetError, which keeps the code and, for open, read
 * and write errors, the last system error, so that one must be set beforehand.
 */
#include "library/Quickzippacket.h"

#include "library/MessagesSystem.h"
#include "library/Paths.h"
#include "library/SystemErrors.h"
#include "library/Textsu.h"
#include "library/quicklz/quicklz.h"
#include "platform/TextCodec.h"

#include <QFile>

#include <cerrno>
#include <climits>
#include <cstdint>
#include <cstring>
#include <fcntl.h>
#include <memory>
#include <new>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

namespace kestrin {

CQuickZipPacket ZipPacket;

namespace {

constexpr char MAGIC[4] = {'P', 'A', 'C', 'K'};
constexpr int DIR_OFFSET_FIELD = 4;
constexpr int DIR_SIZE_FIELD = 8;
// Sizes and offsets are stored in 32 bits, so a file of this size or more cannot be described.
constexpr uint64_t FOUR_GB = uint64_t(1) << 32;
// The container lives in one buffer indexed by int.
constexpr uint64_t MAX_CONTAINER = INT_MAX;

// Reads the low byte first whatever the machine's own order, and needs no alignment: bytes 01 02
// 00 00 give 513. The unsigned bytes matter, since a negative char would spread its sign over the
// higher bits.
uint32_t readU32(const char* p)
{
    const auto* b = reinterpret_cast<const unsigned char*>(p);
    return uint32_t(b[0]) | uint32_t(b[1]) << 8 | uint32_t(b[2]) << 16 | uint32_t(b[3]) << 24;
}

void writeU32(char* p, uint32_t v)
{
    for (int i = 0; i < 4; ++i)
        p[i] = char(v >> (8 * i));
}

// Call it right after the failed call, before anything else can change errno.
void saveErrno()
{
    SetLastError(ErrorFromErrno(errno));
}

// Opens a file for reading and returns its size; code 1 when it cannot be opened.
uint8_t openForRead(const QString& path, CFileHandle& file, uint64_t& size)
{
    // Not blocking: a named pipe's open would wait for a writer.
    file = ::open(QFile::encodeName(path).constData(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
    if (!file.IsValid()) {
        saveErrno();
        return QZP_OPEN_ERROR;
    }
    struct stat st {};
    if (::fstat(file, &st) != 0) {
        saveErrno();
        return QZP_OPEN_ERROR;
    }
    // Opening a folder for reading succeeds too, so the kind of file is tested here; no errno
    // exists for this refusal, hence the error set by hand.
    if (!S_ISREG(st.st_mode)) {
        SetLastError(ERROR_ACCESS_DENIED);
        return QZP_OPEN_ERROR;
    }
    ::fcntl(file, F_SETFL, ::fcntl(file, F_GETFL) & ~O_NONBLOCK);
    size = uint64_t(st.st_size);
    return QZP_OK;
}

// Reads exactly size bytes; code 3 on an error or a short read.
uint8_t readAll(CFileHandle& file, char* buffer, uint64_t size)
{
    uint64_t done = 0;
    while (done < size) {
        const ssize_t got = ::read(file, buffer + done, size - done);
        // A signal came before any byte was read; the same range is asked for again.
        if (got < 0 && errno == EINTR)
            continue;
        if (got < 0) {
            saveErrno();
            return QZP_READ_ERROR;
        }
        // The file ended before size bytes came, for example because it was shortened after
        // openForRead measured it. read reports this without errno, so an error is set here.
        if (got == 0) {
            SetLastError(ERROR_READ_FAULT);
            return QZP_READ_ERROR;
        }
        done += uint64_t(got);
    }
    return QZP_OK;
}

bool writeAll(int fd, const char* data, uint64_t size)
{
    uint64_t done = 0;
    while (done < size) {
        const ssize_t put = ::write(fd, data + done, size - done);
        if (put < 0 && errno == EINTR)
            continue;
        if (put <= 0) {
            // A write of 0 bytes sets no errno, so saveErrno would report an unrelated older
            // error.
            if (put == 0)
                SetLastError(ERROR_WRITE_FAULT);
            else
                saveErrno();
            return false;
        }
        done += uint64_t(put);
    }
    return true;
}

// Writes everything and closes the file, whose close may report the failure.
bool writeAndClose(CFileHandle& file, const char* data, uint64_t size)
{
    if (!writeAll(file, data, size))
        return false;
    const FileHandle fd = file.handle;
    file.handle = INVALID_HANDLE_VALUE; // closed even when close reports an error
    if (::close(fd) != 0) {
        saveErrno();
        return false;
    }
    return true;
}

// Writes the bytes straight into an existing file.
uint8_t writeFileInPlace(const QByteArray& target, const char* data, uint64_t size)
{
    CFileHandle file;
    // Without O_CREAT only an existing file is opened. O_TRUNC empties it at once, so unlike
    // writeFileReplacing a failed write here loses the old contents.
    file = ::open(target.constData(), O_WRONLY | O_TRUNC | O_CLOEXEC);
    if (!file.IsValid()) {
        saveErrno();
        return QZP_OPEN_ERROR;
    }
    return writeAndClose(file, data, size) ? QZP_OK : QZP_WRITE_ERROR;
}

// Writes the bytes to a file beside path and moves it over path only once it
// is complete, so a failed write leaves an existing file as it was.
uint8_t writeFileReplacing(const QString& path, const char* data, uint64_t size)
{
    const QByteArray target = QFile::encodeName(path);
    const QByteArray temp = target + ".~part";
    CFileHandle file;
    file = ::open(temp.constData(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    if (!file.IsValid()) {
        // Kept in a copy because the calls inside saveErrno may change errno before it is tested
        // below.
        const int err = errno;
        saveErrno();
        // A writable file in a folder the user cannot write (a program
        // folder) can only be written in place.
        if (err == EACCES || err == EPERM)
            return writeFileInPlace(target, data, size);
        return QZP_OPEN_ERROR;
    }
    const bool ok = writeAndClose(file, data, size);
    // When a write failed, writeAndClose returned without closing; the handle is given up here
    // before the temporary file is removed.
    file.Reset(INVALID_HANDLE_VALUE);
    // The temporary file lies in the target's folder, thus on the same file system, where rename
    // replaces the target in one step.
    if (ok && ::rename(temp.constData(), target.constData()) != 0) {
        saveErrno();
        // The target's folder entry is what could not be written to.
        const uint32_t error = GetLastError();
        ::unlink(temp.constData());
        // Set again after the clean-up, so that SetError picks up the cause of the failure.
        SetLastError(error);
        return QZP_OPEN_ERROR;
    }
    if (!ok) {
        const uint32_t error = GetLastError();
        ::unlink(temp.constData());
        SetLastError(error);
        return QZP_WRITE_ERROR;
    }
    return QZP_OK;
}

// Allocation failures become error codes: nothing is thrown to the caller.
bool allocate(std::vector<char>& buffer, uint64_t size)
{
    try {
        buffer.resize(size);
        return true;
    } catch (const std::bad_alloc&) {
        SetLastError(ERROR_NOT_ENOUGH_MEMORY);
        return false;
    }
}

bool grow(CBuffer<char>& buffer, int count)
{
    try {
        return buffer.SetCount(count);
    } catch (const std::bad_alloc&) {
        SetLastError(ERROR_NOT_ENOUGH_MEMORY);
        return false;
    }
}

struct NamedType {
    const char* name;
    uint16_t type;
};

// Names that decide the type as a whole, folder included. GetFileType tries them before
// EXTENSIONS, so "bootloader.hex" is the bootloader and not firmware, and "kw/ptree.qlz" is not
// taken for resources. Entries must be in lower case, since the name is lowered before it is
// compared.
constexpr NamedType FULL_NAMES[] = {
    {"bootloader.hex", PACKET_FILE_BOOTLOADER},
    {"params_tree.dscr", PACKET_FILE_PARAMS_TREE},
    {"@params_tree.dscr", PACKET_FILE_PARAMS_TREE},
    {"conf_tree.dscr", PACKET_FILE_CONF_TREE},
    {"@conf_tree.dscr", PACKET_FILE_CONF_TREE},
    {"description.txt", PACKET_FILE_DESCRIPTION},
    {"kw/ptree.qlz", PACKET_FILE_PACKED_PARAMS_TREE},
    {"vw/ptree.qlz", PACKET_FILE_PACKED_CONF_TREE},
    {"ptree.dscr", PACKET_FILE_TREE},
};

// Lower case and without the dot, as ExtOfFileName returns them for a lowered name.
constexpr NamedType EXTENSIONS[] = {
    {"hex", PACKET_FILE_FIRMWARE},
    {"bin", PACKET_FILE_FIRMWARE},
    {"bfi", PACKET_FILE_FIRMWARE},
    {"qlz", PACKET_FILE_RESOURCES},
    {"par", PACKET_FILE_PARAMETERS},
    {"conf", PACKET_FILE_CONFIGURATION},
};

// The name field, up to its terminator or its end.
QByteArray recordName(const char* record)
{
    // The copy ends in a terminator even when the field has none, so its constData() can go to
    // functions that use strlen.
    return QByteArray(record, int(strnlen(record, PACKET_NAME_SIZE)));
}

} // namespace

// Index -1 makes FindNext return -1 until FindFirst has filled the structure.
PACKET_FILE_INFO* InitFileInfo(PACKET_FILE_INFO* info)
{
    if (info) {
        std::memset(info, 0, sizeof *info);
        info->index = -1;
    }
    return info;
}

CQuickZipPacket::CQuickZipPacket()
{
    Reset();
}

uint32_t CQuickZipPacket::field(int offset) const
{
    // A field beyond the end reads as 0, so a buffer without a full header has no entries.
    return count >= offset + 4 ? readU32(data + offset) : 0;
}

// Unlike field, this checks no bounds: the buffer must already hold the four bytes.
void CQuickZipPacket::setField(int offset, uint32_t value)
{
    writeU32(data + offset, value);
}

void CQuickZipPacket::Reset()
{
    // Leaves a valid empty container: the directory starts right after the header with size 0, so
    // offset plus size equals count, as AddFile and Validate require.
    SetCount(PACKET_HEADER_SIZE);
    std::memcpy(data, MAGIC, 4);
    setField(DIR_OFFSET_FIELD, PACKET_HEADER_SIZE);
    setField(DIR_SIZE_FIELD, 0);
}

bool CQuickZipPacket::Clear()
{
    Reset();
    return SetError(QZP_OK);
}

bool CQuickZipPacket::SetError(uint8_t code)
{
    errorCode = code;
    // Only these codes come from system calls or set the last error themselves; with the others
    // GetLastError could return something left over from earlier work.
    const bool system = code == QZP_OPEN_ERROR || code == QZP_READ_ERROR || code == QZP_WRITE_ERROR;
    systemError = system ? GetLastError() : 0;
    // After these codes the contents cannot be used, so the container becomes an empty one.
    if (code == QZP_DECOMPRESS_ERROR || code == QZP_NO_PREFIX || code == QZP_BAD_HEADER)
        Reset();
    // True only for QZP_OK, so callers can return the result directly.
    return code == QZP_OK;
}

bool CQuickZipPacket::LoadFromFile(const QString& path)
{
    CFileHandle file;
    uint64_t size = 0;
    if (const uint8_t code = openForRead(path, file, size))
        return SetError(code);
    // Below this limit the cast to uint32_t further down keeps the size unchanged.
    if (size >= FOUR_GB)
        return SetError(QZP_TOO_LARGE);
    if (size < 9)
        return SetError(QZP_NO_HEADER);
    std::vector<char> image;
    if (!allocate(image, size))
        return SetError(QZP_TOO_LARGE);
    if (const uint8_t code = readAll(file, image.data(), size))
        return SetError(code);
    return LoadFromMemory(image.data(), uint32_t(size));
}

bool CQuickZipPacket::LoadFromMemory(const void* image, uint32_t size)
{
    if (!image || size < 9)
        return SetError(QZP_NO_HEADER);
    const char* block = static_cast<const char*>(image);
    // The block states its own packed length; an image cut short or with bytes added at the end is
    // refused.
    if (qlz_size_compressed(block) != size)
        return SetError(QZP_DECOMPRESS_ERROR);
    const std::size_t declared = qlz_size_decompressed(block);
    // Anything shorter could not hold the header fields read below.
    if (declared < PACKET_HEADER_SIZE)
        return SetError(QZP_NO_HEADER);
    // The header is checked against what the block can really hold before
    // anything is set aside for it.
    std::size_t n = 0;
    if (qlz_check_header(block, size, MAX_CONTAINER, &n) != QLZ_OK)
        return SetError(QZP_DECOMPRESS_ERROR);
    // The previous container is given up here; each failure from this point on leaves an empty
    // one.
    SetCount(0);
    if (!grow(*this, int(n)))
        return SetError(QZP_DECOMPRESS_ERROR);
    std::size_t got = 0;
    if (qlz_decompress_safe(block, size, data, n, &got) != QLZ_OK || got != declared)
        return SetError(QZP_DECOMPRESS_ERROR);

    // Older containers count records instead of bytes.
    const uint32_t dirSize = field(DIR_SIZE_FIELD);
    // A directory in bytes is either 0 or at least one record long, so a smaller value can only be
    // a count: 3 becomes the size of three records, and 0 stays 0.
    if (dirSize < PACKET_RECORD_SIZE)
        setField(DIR_SIZE_FIELD, dirSize * PACKET_RECORD_SIZE);
    // Validate may end with QZP_BAD_RECORD, for which SetError does not reset, so the reset is
    // done here. The error code stays as Validate set it.
    if (!Validate()) {
        Reset();
        return false;
    }
    return SetError(QZP_OK);
}

bool CQuickZipPacket::SaveToFile(const QString& path)
{
    std::vector<char> scratch(QLZ_SCRATCH_COMPRESS);
    std::vector<char> block;
    // Data that does not compress comes out longer than it went in, so the block gets
    // QLZ_COMPRESS_OVERHEAD bytes more. A failed allocation has set the last error, which
    // QZP_WRITE_ERROR then carries along.
    if (!allocate(block, std::size_t(count) + QLZ_COMPRESS_OVERHEAD))
        return SetError(QZP_WRITE_ERROR);
    const std::size_t len = qlz_compress(data, block.data(), std::size_t(count), scratch.data());
    if (const uint8_t code = writeFileReplacing(path, block.data(), len))
        return SetError(code);
    return SetError(QZP_OK);
}

// Puts the new bytes where the directory starts, moves the directory behind them and adds a record
// at its end. With the directory at 100 and a file of 50 bytes, the file takes 100 to 149, the
// directory moves to 150 and the new record holds offset 100 and size 50. A bad header empties the
// container; the other checks before the buffer grows leave it as it was.
bool CQuickZipPacket::AddFile(const void* fileData, uint32_t size, const char* name)
{
    const std::size_t nameLen = name ? std::strlen(name) : 0;
    // A name must leave room for its terminator, because Validate refuses a record whose name
    // fills the field.
    if (nameLen >= std::size_t(PACKET_NAME_SIZE))
        return SetError(QZP_NAME_TOO_LONG);
    // Null data is accepted only for an empty file.
    if (size && !fileData)
        return SetError(QZP_NO_ROOM);
    // Added in 64 bits so the sum cannot wrap; the limit also keeps the int arithmetic in the grow
    // call below in range.
    if (uint64_t(count) + size + PACKET_RECORD_SIZE > MAX_CONTAINER)
        return SetError(QZP_TOO_LARGE);
    const uint32_t dirOffset = field(DIR_OFFSET_FIELD);
    const uint32_t dirSize = field(DIR_SIZE_FIELD);
    // The directory is moved by what the header says: it must say the truth.
    if (count < PACKET_HEADER_SIZE || dirOffset < PACKET_HEADER_SIZE || uint64_t(dirOffset) + dirSize != uint64_t(count))
        return SetError(QZP_BAD_HEADER);

    // Data or a name taken from this container would move or be overwritten
    // below: copy them first.
    const char* bytes = static_cast<const char*>(fileData);
    // Compares addresses as integers, since ordering pointers into unrelated blocks has no defined
    // result. It covers the whole capacity, not just count.
    const auto inside = [this](const char* p) {
        const auto at = reinterpret_cast<std::uintptr_t>(p), from = reinterpret_cast<std::uintptr_t>(data);
        return data && at >= from && at - from < std::uintptr_t(capacity);
    };
    std::vector<char> ownBytes;
    if (size && inside(bytes)) {
        if (!allocate(ownBytes, size))
            return SetError(QZP_NO_ROOM);
        std::memcpy(ownBytes.data(), bytes, size);
        bytes = ownBytes.data();
    }
    // Filled with zeros, so the record's name field ends in a terminator and carries no stray
    // bytes.
    char ownName[PACKET_NAME_SIZE] = {};
    if (nameLen)
        std::memcpy(ownName, name, nameLen);

    // Growing may move the buffer, so pointers into data are formed only after it.
    if (!grow(*this, count + int(size) + PACKET_RECORD_SIZE))
        return SetError(QZP_NO_ROOM);
    // Must come before the new bytes are copied in, which would overwrite the directory. The two
    // ranges overlap when the file is smaller than the directory, hence memmove.
    std::memmove(data + dirOffset + size, data + dirOffset, dirSize);
    if (size)
        std::memcpy(data + dirOffset, bytes, size);
    setField(DIR_OFFSET_FIELD, dirOffset + size);
    setField(DIR_SIZE_FIELD, dirSize + PACKET_RECORD_SIZE);

    // count already includes the new record, so this is the place right behind the moved
    // directory.
    char* record = data + count - PACKET_RECORD_SIZE;
    std::memcpy(record, ownName, PACKET_NAME_SIZE);
    writeU32(record + PACKET_NAME_SIZE, dirOffset);
    writeU32(record + PACKET_NAME_SIZE + 4, size);
    return SetError(QZP_OK);
}

bool CQuickZipPacket::AddFileFromDisk(const QString& path)
{
    CFileHandle file;
    uint64_t size = 0;
    if (const uint8_t code = openForRead(path, file, size))
        return SetError(code);
    if (size >= FOUR_GB || size > PACKET_MAX_DISK_FILE)
        return SetError(QZP_TOO_LARGE);
    std::vector<char> bytes;
    if (!allocate(bytes, size))
        return SetError(QZP_TOO_LARGE);
    if (const uint8_t code = readAll(file, bytes.data(), size))
        return SetError(code);
    // Stored in code page 1251, from which GetFileType decodes names. The folder is dropped, so an
    // entry such as "kw/ptree.qlz" has to be added through AddFile with its name.
    const QByteArray name = toCp1251(FileNameOfPath(path));
    return AddFile(bytes.data(), uint32_t(size), name.constData());
}

// Works out the type from the name alone, ignoring case. The flag is written only for firmware and
// resources, so the caller must give it a starting value, as GetFileInfo does.
uint16_t CQuickZipPacket::GetFileType(const char* name, bool* flag)
{
    if (!name)
        return PACKET_FILE_UNKNOWN;
    const QString lower = fromCp1251(QByteArrayView(name, qsizetype(std::strlen(name)))).toLower();
    for (const auto& full : FULL_NAMES)
        if (lower == QLatin1StringView(full.name))
            return full.type;
    const QString ext = ExtOfFileName(lower);
    for (const auto& e : EXTENSIONS) {
        if (ext != QLatin1StringView(e.name))
            continue;
        // "a.hex" gives false, "a.bin" and "a.bfi" give true.
        if (flag && e.type == PACKET_FILE_FIRMWARE)
            *flag = ext != u"hex";
        else if (flag && e.type == PACKET_FILE_RESOURCES)
            *flag = true;
        return e.type;
    }
    return PACKET_FILE_UNKNOWN;
}

int CQuickZipPacket::EntryCount() const
{
    return int(field(DIR_SIZE_FIELD) / PACKET_RECORD_SIZE);
}

// The index is not checked: callers keep it within 0 to EntryCount() - 1. The pointer is valid
// only until the buffer changes.
const char* CQuickZipPacket::Record(int index) const
{
    return data + field(DIR_OFFSET_FIELD) + std::size_t(index) * PACKET_RECORD_SIZE;
}

uint32_t CQuickZipPacket::RecordOffset(int index) const
{
    return readU32(Record(index) + PACKET_NAME_SIZE);
}

uint32_t CQuickZipPacket::RecordSize(int index) const
{
    return readU32(Record(index) + PACKET_NAME_SIZE + 4);
}

// The mask is tested by bits, so types joined with | find the first entry of either kind. Records
// hold no type; it is worked out from the name each time.
int CQuickZipPacket::FindIndex(int start, int typeMask) const
{
    if (start < 0)
        return -1;
    const int n = EntryCount();
    for (int i = start; i < n; ++i)
        if (GetFileType(recordName(Record(i)).constData()) & typeMask)
            return i;
    return -1;
}

bool CQuickZipPacket::GetFileInfo(int index, PACKET_FILE_INFO* info) const
{
    if (index < 0 || index >= EntryCount())
        return false;
    // typeMask is left alone, because FindNext goes on with the mask FindFirst stored there.
    if (info) {
        const QByteArray name = recordName(Record(index));
        std::memset(info->name, 0, sizeof info->name);
        std::memcpy(info->name, name.constData(), std::size_t(name.size()));
        info->size = RecordSize(index);
        info->index = index;
        bool flag = false;
        info->type = GetFileType(name.constData(), &flag);
        info->flag = flag;
    }
    return true;
}

int CQuickZipPacket::FindFirst(int typeMask, PACKET_FILE_INFO* info) const
{
    const int index = FindIndex(0, typeMask);
    if (index >= 0 && info) {
        GetFileInfo(index, info);
        info->typeMask = uint32_t(typeMask);
    }
    return index;
}

// Continues behind info->index. When nothing more is found info keeps the last match, so a further
// call returns -1 again.
int CQuickZipPacket::FindNext(PACKET_FILE_INFO* info) const
{
    if (!info || info->index < 0)
        return -1;
    const int index = FindIndex(info->index + 1, int(info->typeMask));
    if (index >= 0)
        GetFileInfo(index, info);
    return index;
}

bool CQuickZipPacket::ExtractToBuffer(int index, void* buffer, uint32_t bufferSize)
{
    if (index < 0 || index >= EntryCount())
        return SetError(QZP_NOT_FOUND);
    const uint32_t size = RecordSize(index);
    // A null buffer is refused even for an empty entry, which is why ExtractToFile skips this call
    // when the size is 0.
    if (!buffer || bufferSize < size)
        return SetError(QZP_NO_ROOM);
    // The offset is not checked here; that the bytes lie inside the buffer rests on the layout
    // Validate and AddFile keep.
    if (size)
        std::memcpy(buffer, data + RecordOffset(index), size);
    return SetError(QZP_OK);
}

bool CQuickZipPacket::ExtractToFile(int index, const QString& path)
{
    if (index < 0 || index >= EntryCount())
        return SetError(QZP_NOT_FOUND);
    QString target = path;
    if (target.isEmpty()) {
        // A name from the package must not lead out of the current folder.
        target = FileNameOfPath(fromCp1251(recordName(Record(index))));
        if (target.isEmpty() || target == u"." || target == u"..") {
            // SetError takes the last error along with QZP_OPEN_ERROR, and no system call has set
            // one here.
            SetLastError(ERROR_INVALID_NAME);
            return SetError(QZP_OPEN_ERROR);
        }
    }
    const uint32_t size = RecordSize(index);
    std::vector<char> bytes;
    if (!allocate(bytes, size))
        return SetError(QZP_NO_ROOM);
    // An empty entry becomes an empty file.
    if (size && !ExtractToBuffer(index, bytes.data(), size))
        return false;
    if (const uint8_t code = writeFileReplacing(target, bytes.data(), size))
        return SetError(code);
    return SetError(QZP_OK);
}

bool CQuickZipPacket::Describe(QString* text) const
{
    static constexpr uint16_t LISTED[] = {PACKET_FILE_BOOTLOADER, PACKET_FILE_FIRMWARE, PACKET_FILE_RESOURCES,
                                          PACKET_FILE_PARAMETERS, PACKET_FILE_CONFIGURATION};
    QString result;
    for (const uint16_t type : LISTED) {
        // A type is named once, however many entries have it, and in the order of LISTED.
        if (FindIndex(0, type) < 0)
            continue;
        // Two blanks go before the first name and ", " before the others: "  A, B". Text 814 is
        // put in front only when something was found.
        result += QLatin1Char(result.isEmpty() ? ' ' : ',');
        result += QLatin1Char(' ');
        result += FileTypeName(type);
    }
    if (!result.isEmpty())
        result.prepend(Texts.Text(814));
    if (text)
        *text = result;
    return true;
}

QString CQuickZipPacket::ErrorMessage() const
{
    if (errorCode == QZP_OK)
        return QString();
    QString message = ErrorText(errorCode);
    // Set only after an open, read or write error; the system's text then follows on a line of its
    // own.
    if (systemError) {
        QString system;
        GetSystemErrorText(&system, systemError);
        message += QStringLiteral(":\n") + system;
    }
    return message;
}

void CQuickZipPacket::ShowError(bool asBox)
{
    if (errorCode == QZP_OK)
        return;
    const QString message = ErrorMessage();
    if (asBox)
        Texts.MessageBoxText(message, 5, MB_ICONERROR);
    else
        MessagesSystem.Show(message);
}

QString CQuickZipPacket::ErrorText(int code)
{
    if (code < QZP_OK || code > QZP_BAD_RECORD)
        return QString();
    // The texts are numbered in the order of the codes from 792 on, so code 3 shows text 795; a
    // new code needs its text at the matching number.
    return Texts.Text(short(792 + code));
}

QString CQuickZipPacket::FileTypeName(int type)
{
    switch (type) {
    case PACKET_FILE_UNKNOWN: return Texts.Text(805);
    case PACKET_FILE_BOOTLOADER: return Texts.Text(806);
    case PACKET_FILE_FIRMWARE: return Texts.Text(807);
    case PACKET_FILE_RESOURCES: return Texts.Text(808);
    case PACKET_FILE_PARAMETERS: return Texts.Text(809);
    case PACKET_FILE_CONFIGURATION: return Texts.Text(810);
    case PACKET_FILE_PARAMS_TREE: return Texts.Text(811);
    case PACKET_FILE_CONF_TREE: return Texts.Text(812);
    case PACKET_FILE_DESCRIPTION: return Texts.Text(813);
    }
    // A type without a case above, such as PACKET_FILE_TREE, gets an empty name.
    return QString();
}

// Checks that the header and records describe the buffer exactly, with no gaps, overlaps or
// leftover bytes. The code it stores stays for the caller to see.
bool CQuickZipPacket::Validate()
{
    if (count < PACKET_HEADER_SIZE || std::memcmp(data, MAGIC, 4) != 0)
        return SetError(QZP_NO_PREFIX);
    const uint32_t dirOffset = field(DIR_OFFSET_FIELD);
    const uint32_t dirSize = field(DIR_SIZE_FIELD);
    // The directory must consist of whole records and end exactly at the end of the buffer; the
    // 64-bit sum keeps a huge offset from wrapping round to a fitting value.
    if (dirSize % PACKET_RECORD_SIZE != 0 || uint64_t(dirOffset) + dirSize != uint64_t(count))
        return SetError(QZP_BAD_HEADER);
    // Where the next file must begin. Files of 10 and 5 bytes have to start at PACKET_HEADER_SIZE
    // and 10 bytes later, with the directory 15 bytes after the header.
    uint64_t running = PACKET_HEADER_SIZE;
    const int n = EntryCount();
    for (int i = 0; i < n; ++i) {
        const char* record = Record(i);
        if (RecordOffset(i) != running || strnlen(record, PACKET_NAME_SIZE) == PACKET_NAME_SIZE)
            return SetError(QZP_BAD_RECORD);
        running += RecordSize(i);
        // No file may reach into the directory.
        if (running > dirOffset)
            return SetError(QZP_BAD_RECORD);
    }
    // Bytes between the last file and the directory belong to no record and are refused.
    if (running != dirOffset)
        return SetError(QZP_BAD_RECORD);
    return SetError(QZP_OK);
}

} // namespace kestrin
