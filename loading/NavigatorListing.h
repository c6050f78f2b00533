#pragma once
// The navigator's directory listing (reply 0x2F): an optional folder-name
// prefix, then 22-byte entries; and the texts the commander shows for them.

#include <QByteArray>
#include <QString>
#include <cstdint>
#include <vector>

// One entry of a directory reply, little-endian.
struct DEVICE_DIR_ENTRY {
    static constexpr int Size = 22;
    static constexpr int NameSize = 13;
    uint32_t size = 0;
    uint16_t date = 0; // FAT: bits 0-4 day, 5-8 month, 9-15 year since 1980
    uint16_t time = 0; // FAT: bits 0-4 seconds / 2, 5-10 minutes, 11-15 hours
    uint8_t attributes = 0;
    QString name;      // read within its 13 bytes when the NUL is missing
};

enum DeviceAttribute : uint8_t {
    DEVICE_ATTR_READ_ONLY = 0x01,
    DEVICE_ATTR_HIDDEN = 0x02,
    DEVICE_ATTR_SYSTEM = 0x04,
    DEVICE_ATTR_VOLUME = 0x08,
    DEVICE_ATTR_FOLDER = 0x10,
    DEVICE_ATTR_ARCHIVE = 0x20,
};

struct DirectoryListing {
    uint8_t status = 0;
    bool otherFolder = false; // the reply names another folder: dropped
    bool namesFolder = false; // the reply names its folder (not every disk does, no error does)
    std::vector<DEVICE_DIR_ENTRY> entries;
};

// Parses a reply of at least one byte; `folder` is the device name of the
// folder on show (the disk and its folder joined, "sd:routes").
DirectoryListing ParseDirectoryReply(const QByteArray& reply, const QString& folder);

QString DeviceDateTimeText(uint16_t date, uint16_t time);
// "r", "a", "h", "s", each "-" when clear.
QString DeviceAttributesText(uint8_t attributes);
// A name the navigator reported that may be joined to a PC folder: no
// separators, no control characters, not "." or "..".
bool IsSafeDeviceName(const QString& name);
