#pragma once
// The cable chip's manufacturing operations (CP210x family): count the
// attached chips, name one by a stable path, open and close it, and read and
// write its USB product string. Every call gives a status, 0 for success;
// callers treat anything else as failure. Devices are numbered 0 .. count - 1
// in the order of the latest enumeration, which may change between calls.
//
// CablePortLookup stands beside it: the serial port name the system gave a
// chip, looked up by its path.

#include <QByteArray>
#include <QString>
#include <cstdint>

namespace kestrin {

using CableHandle = std::uintptr_t; // 0 = no handle

enum CableStatus : int {
    CABLE_SUCCESS = 0,
    CABLE_INVALID_HANDLE = 0x01,
    CABLE_INVALID_PARAMETER = 0x02,
    CABLE_DEVICE_IO_FAILED = 0x03,
    CABLE_ACCESS_DENIED = 0x04,
    CABLE_SYSTEM_UNAVAILABLE = 0x05, // the USB system cannot be reached
    CABLE_DEVICE_NOT_FOUND = 0xFF,
};

// Longest product string a chip stores: a string descriptor holds at most
// (255 - 2) / 2 UTF-16 units.
constexpr int kCableMaxProductLength = 126;
// Longest device path, as the callers keep it in 256-byte records.
constexpr int kCableMaxPathLength = 255;

class CableChip {
public:
    virtual ~CableChip() = default;

    virtual int getNumDevices(uint32_t& count) = 0;
    // A zero-free path text of at most kCableMaxPathLength bytes.
    virtual int getDevicePath(int index, QByteArray& path) = 0;
    // handle is set to 0 first and stays 0 on failure.
    virtual int open(int index, CableHandle& handle) = 0;
    virtual int close(CableHandle handle) = 0;
    // The product string as 8-bit characters (at most 128 bytes).
    virtual int getProductString(CableHandle handle, QByteArray& product) = 0;
    // Stores a new product string of 8-bit characters; the next read gives it.
    virtual int setProductString(CableHandle handle, const QByteArray& product) = 0;
};

class CablePortLookup {
public:
    virtual ~CablePortLookup() = default;
    // The serial port of the chip at that path ("/dev/ttyUSB0"). False when
    // the system has registered none for it.
    virtual bool portName(const QByteArray& path, QString& port) = 0;
};

} // namespace kestrin
