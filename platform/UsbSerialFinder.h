#pragma once
// Lists the USB serial adapters behind the machine's ttys from sysfs, in place
// of the cable chip maker's and the FTDI libraries and of the registry lookup
// of a device's port name. Each driver family is listed in the order of its
// tty names; the product string is the USB device's own "product" file,
// exactly as the device reports it (Qt's port descriptions are udev-mangled).

#include <QByteArray>
#include <QString>
#include <QStringList>

namespace kestrin {

enum class UsbSerialFamily {
    Cp210x, // the cable chips: the "cp210x" driver
    Ftdi,   // the programming adapters: the "ftdi_sio" driver
};

class UsbSerialFinder {
public:
    // sysfsRoot is "/sys" on a real machine; tests pass a fake tree.
    explicit UsbSerialFinder(QString sysfsRoot = QStringLiteral("/sys"),
                             QString devRoot = QStringLiteral("/dev"));

    // Number of devices bound to the family's driver. False when the driver's
    // device list exists but cannot be read; an unloaded driver has 0 devices.
    bool count(UsbSerialFamily family, int& devices);
    // The USB product string without the line end sysfs adds. False when the
    // device or its product file cannot be read.
    bool productString(UsbSerialFamily family, int index, QByteArray& product);
    // A stable text naming the device by bus and port numbers ("usb-1-1.4").
    bool devicePath(UsbSerialFamily family, int index, QString& path);
    // The serial port to open ("/dev/ttyUSB0"). False when the device has no
    // tty node registered under class/tty.
    bool portName(UsbSerialFamily family, int index, QString& port);

private:
    struct Entry {
        QString ttyName;   // "ttyUSB0"
        QString portDir;   // canonical usb-serial port directory
        QString usbDevDir; // canonical USB device directory, empty if not found
    };
    bool load(UsbSerialFamily family);
    const Entry* entry(UsbSerialFamily family, int index);

    QString m_sysfs;
    QString m_dev;
    QList<Entry> m_entries[2];
    bool m_loaded[2] = {false, false};
    bool m_ok[2] = {false, false};
};

} // namespace kestrin
