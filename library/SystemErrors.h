#pragma once
// Windows-style error numbers, their system texts and the thread's last
// error. File operations of the library set the last error, translated
// from errno, so reports read as the users of this tool know them.

#include <QString>
#include <QStringList>
#include <cstdint>

namespace kestrin {

enum : uint32_t {
    ERROR_SUCCESS = 0,
    ERROR_INVALID_FUNCTION = 1,
    ERROR_FILE_NOT_FOUND = 2,
    ERROR_PATH_NOT_FOUND = 3,
    ERROR_TOO_MANY_OPEN_FILES = 4,
    ERROR_ACCESS_DENIED = 5,
    ERROR_INVALID_HANDLE = 6,
    ERROR_NOT_ENOUGH_MEMORY = 8,
    ERROR_INVALID_DRIVE = 15,
    ERROR_NO_MORE_FILES = 18,
    ERROR_WRITE_PROTECT = 19,
    ERROR_NOT_READY = 21,
    ERROR_WRITE_FAULT = 29,
    ERROR_READ_FAULT = 30,
    ERROR_GEN_FAILURE = 31,
    ERROR_SHARING_VIOLATION = 32,
    ERROR_FILE_EXISTS = 80,
    ERROR_INVALID_PARAMETER = 87,
    ERROR_DISK_FULL = 112,
    ERROR_INVALID_NAME = 123,
    ERROR_ALREADY_EXISTS = 183,
    ERROR_FILENAME_EXCED_RANGE = 206,
    ERROR_DIRECTORY = 267,
    ERROR_NO_ASSOCIATION = 1155,
    ERROR_TIMEOUT = 1460,
};

uint32_t GetLastError();
void SetLastError(uint32_t error);
// errno to the nearest Windows error (ERROR_GEN_FAILURE when none fits).
uint32_t ErrorFromErrno(int err);

// The system text of an error with its trailing CR LF, "%1".."%9" replaced
// by the inserts; empty for an unknown error, as the system gives none.
QString SystemErrorMessage(uint32_t error, const QStringList& inserts = {});

} // namespace kestrin
