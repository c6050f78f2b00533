/*
 * Keeps a last-error number for each thread and turns numbers into English text, imitating the
 * Windows calls on a POSIX system. A failing file operation passes errno through ErrorFromErrno,
 * stores the result with SetLastError, and a report later reads it back and looks up its text.
 * Nothing here clears the number after a success, so it means something only right after a
 * failure.
 */
#include "library/SystemErrors.h"

#include <cerrno>

namespace kestrin {

namespace {
// Thread-local, so a failure on one thread cannot overwrite the number another is about to report,
// and no lock is needed.
thread_local uint32_t t_lastError = 0;

struct ErrorText {
    uint32_t code;
    const char* text;
};

// The system's English texts of the errors this program can meet.
constexpr ErrorText kTexts[] = {
    {ERROR_SUCCESS, "The operation completed successfully."},
    {ERROR_INVALID_FUNCTION, "Incorrect function."},
    {ERROR_FILE_NOT_FOUND, "The system cannot find the file specified."},
    {ERROR_PATH_NOT_FOUND, "The system cannot find the path specified."},
    {ERROR_TOO_MANY_OPEN_FILES, "The system cannot open the file."},
    {ERROR_ACCESS_DENIED, "Access is denied."},
    {ERROR_INVALID_HANDLE, "The handle is invalid."},
    {ERROR_NOT_ENOUGH_MEMORY, "Not enough memory resources are available to process this command."},
    {ERROR_INVALID_DRIVE, "The system cannot find the drive specified."},
    {ERROR_NO_MORE_FILES, "There are no more files."},
    {ERROR_WRITE_PROTECT, "The media is write protected."},
    {ERROR_NOT_READY, "The device is not ready."},
    {ERROR_WRITE_FAULT, "The system cannot write to the specified device."},
    {ERROR_READ_FAULT, "The system cannot read from the specified device."},
    {ERROR_GEN_FAILURE, "A device attached to the system is not functioning."},
    {ERROR_SHARING_VIOLATION, "The process cannot access the file because it is being used by another process."},
    {ERROR_FILE_EXISTS, "The file exists."},
    {ERROR_INVALID_PARAMETER, "The parameter is incorrect."},
    {ERROR_DISK_FULL, "There is not enough space on the disk."},
    {ERROR_INVALID_NAME, "The filename, directory name, or volume label syntax is incorrect."},
    {ERROR_ALREADY_EXISTS, "Cannot create a file when that file already exists."},
    {ERROR_FILENAME_EXCED_RANGE, "The filename or extension is too long."},
    {ERROR_DIRECTORY, "The directory name is invalid."},
    {ERROR_NO_ASSOCIATION, "No application is associated with the specified file for this operation."},
    {ERROR_TIMEOUT, "This operation returned because the timeout period expired."},
};
} // namespace

uint32_t GetLastError()
{
    return t_lastError;
}

void SetLastError(uint32_t error)
{
    t_lastError = error;
}

// Several errno values share one result, so the mapping cannot be reversed: a full disk and an
// exceeded quota both give ERROR_DISK_FULL. EIO becomes a write fault even when a read failed,
// because errno does not tell the direction.
uint32_t ErrorFromErrno(int err)
{
    switch (err) {
    case 0: return ERROR_SUCCESS;
    case ENOENT: return ERROR_FILE_NOT_FOUND;
    case ENOTDIR: return ERROR_PATH_NOT_FOUND;
    case EACCES:
    case EPERM:
    case EISDIR: return ERROR_ACCESS_DENIED;
    case EMFILE:
    case ENFILE: return ERROR_TOO_MANY_OPEN_FILES;
    case EBADF: return ERROR_INVALID_HANDLE;
    case ENOMEM: return ERROR_NOT_ENOUGH_MEMORY;
    case EROFS: return ERROR_WRITE_PROTECT;
    case EIO: return ERROR_WRITE_FAULT;
    case EBUSY:
    case ETXTBSY: return ERROR_SHARING_VIOLATION;
    case EEXIST: return ERROR_FILE_EXISTS;
    case EINVAL: return ERROR_INVALID_PARAMETER;
    case ENOSPC:
    case EDQUOT: return ERROR_DISK_FULL;
    case ENAMETOOLONG: return ERROR_FILENAME_EXCED_RANGE;
    case ETIMEDOUT: return ERROR_TIMEOUT;
    case ENXIO:
    case ENODEV: return ERROR_NOT_READY;
    default: return ERROR_GEN_FAILURE;
    }
}

// A number can be valid in the enum and still give an empty string if it has no row in kTexts, so
// a new error code needs a row there too.
QString SystemErrorMessage(uint32_t error, const QStringList& inserts)
{
    for (const ErrorText& e : kTexts) {
        if (e.code != error)
            continue;
        QString text = QString::fromLatin1(e.text);
        // Inserts past the ninth are ignored, which keeps "%1" from also matching the start of a
        // "%10".
        for (int i = 0; i < inserts.size() && i < 9; ++i)
            text.replace(QLatin1Char('%') + QString::number(i + 1), inserts[i]);
        return text + QStringLiteral("\r\n");
    }
    return {};
}

} // namespace kestrin
