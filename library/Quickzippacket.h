#pragma once
// The package container: named entries back to back in one byte image, a
// 64-byte directory record per entry at the end, the whole image kept on disk
// as one compressed block ("*.vzq").

#include "library/Buffers.h"

#include <QString>
#include <cstdint>

namespace kestrin {

// Entry types, usable as bit masks; derived from the entry's name alone.
enum : uint16_t {
    PACKET_FILE_UNKNOWN = 0,
    PACKET_FILE_BOOTLOADER = 1,
    PACKET_FILE_FIRMWARE = 2,
    PACKET_FILE_RESOURCES = 4,
    PACKET_FILE_PARAMETERS = 8,
    PACKET_FILE_CONFIGURATION = 16,
    PACKET_FILE_PARAMS_TREE = 32,
    PACKET_FILE_CONF_TREE = 64,
    PACKET_FILE_DESCRIPTION = 128,
    PACKET_FILE_PACKED_PARAMS_TREE = 256,
    PACKET_FILE_PACKED_CONF_TREE = 512,
    PACKET_FILE_TREE = 1024,
};

// Result codes of the container's operations (errorCode).
enum : uint8_t {
    QZP_OK = 0,
    QZP_OPEN_ERROR = 1,
    QZP_TOO_LARGE = 2,
    QZP_READ_ERROR = 3,
    QZP_NO_HEADER = 4,
    QZP_DECOMPRESS_ERROR = 5,
    QZP_NO_PREFIX = 6,
    QZP_BAD_HEADER = 7,
    QZP_WRITE_ERROR = 8,
    QZP_NAME_TOO_LONG = 9,
    QZP_NOT_FOUND = 10,
    QZP_NO_ROOM = 11,
    QZP_BAD_RECORD = 12,
};

constexpr int PACKET_NAME_SIZE = 56;
constexpr int PACKET_RECORD_SIZE = 64;
constexpr int PACKET_HEADER_SIZE = 12;
// Largest file taken whole as an entry.
constexpr uint32_t PACKET_MAX_DISK_FILE = 10000000;

struct PACKET_FILE_INFO {
    char name[PACKET_NAME_SIZE];
    uint32_t size;
    int32_t index;
    uint32_t typeMask;
    uint16_t type;
    uint8_t flag; // binary firmware image ("bin", "bfi"); always set for resources
};

PACKET_FILE_INFO* InitFileInfo(PACKET_FILE_INFO* info);

class CQuickZipPacket : public CBuffer<char> {
public:
    uint8_t errorCode = QZP_OK;
    uint32_t systemError = 0;

    CQuickZipPacket();

    void Reset();
    bool Clear();
    bool SetError(uint8_t code);

    bool LoadFromFile(const QString& path);
    bool LoadFromMemory(const void* image, uint32_t size);
    bool SaveToFile(const QString& path);

    bool AddFile(const void* data, uint32_t size, const char* name);
    bool AddFileFromDisk(const QString& path);

    static uint16_t GetFileType(const char* name, bool* flag = nullptr);
    int FindIndex(int start, int typeMask) const;
    bool GetFileInfo(int index, PACKET_FILE_INFO* info) const;
    int FindFirst(int typeMask, PACKET_FILE_INFO* info) const;
    int FindNext(PACKET_FILE_INFO* info) const;

    bool ExtractToBuffer(int index, void* buffer, uint32_t bufferSize);
    // An empty path writes a file named after the entry (without its
    // folders) in the current folder.
    bool ExtractToFile(int index, const QString& path = QString());

    bool Describe(QString* text) const;
    void ShowError(bool asBox);
    // The text ShowError shows (empty without an error).
    QString ErrorMessage() const;

    static QString ErrorText(int code);
    static QString FileTypeName(int type);

    bool Validate();

    // Directory access, for an index inside the directory.
    int EntryCount() const;
    const char* Record(int index) const;
    uint32_t RecordOffset(int index) const;
    uint32_t RecordSize(int index) const;

private:
    uint32_t field(int offset) const;
    void setField(int offset, uint32_t value);
};

// The program's package object.
extern CQuickZipPacket ZipPacket;

} // namespace kestrin
