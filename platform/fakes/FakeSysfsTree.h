#pragma once
// A sysfs-shaped tree for the cable finder: devices/pci0/usb1/<port>/<port>:1.0/<tty>,
// bound to a usb-serial driver by a link, with the tty under class/tty.

#include <QByteArray>
#include <QDir>
#include <QFile>
#include <QMap>
#include <QString>
#include <QTemporaryDir>

class FakeSysfsTree {
public:
    struct Device {
        QString tty;                 // "ttyUSB0"
        QString driver;              // "cp210x" or "ftdi_sio"
        QByteArray product;          // written with the kernel's trailing line end
        bool productReadable = true;
        bool registered = true;      // has a class/tty node
    };

    FakeSysfsTree() : root(dir.path()) {}

    // The cable is plugged into the next free socket.
    void Add(const Device& d) { AddAt(d, ++m_ports); }
    // The cable re-enumerates: it leaves, and comes back in the same socket.
    void Unplug(const QString& tty)
    {
        m_unplugged[tty] = {m_deviceOf.value(tty), m_socketOf.value(tty)};
        Remove(tty);
    }
    // Back under another tty name when given one (its old node was still held).
    void Replug(const QString& tty, const QString& newTty = QString())
    {
        Unplugged u = m_unplugged.take(tty);
        if (!newTty.isEmpty())
            u.device.tty = newTty;
        AddAt(u.device, u.socket);
    }
    void AddAt(const Device& d, int socket)
    {
        const QString usbPort = QStringLiteral("1-%1").arg(socket);
        m_usbPortOf[d.tty] = usbPort;
        m_deviceOf[d.tty] = d;
        m_socketOf[d.tty] = socket;
        const QString dev = root + "/devices/pci0/usb1/" + usbPort;
        const QString port = dev + "/" + usbPort + ":1.0/" + d.tty;
        QDir().mkpath(port);
        Write(dev + "/idVendor", "10c4\n");
        Write(dev + "/busnum", "1\n");
        Write(dev + "/devpath", QByteArray::number(socket) + "\n");
        if (d.productReadable)
            Write(dev + "/product", d.product + "\n");
        const QString drv = root + "/bus/usb-serial/drivers/" + d.driver;
        QDir().mkpath(drv);
        QFile::link(port, drv + "/" + d.tty);
        if (d.registered) {
            QDir().mkpath(root + "/class/tty");
            QFile::link(port, root + "/class/tty/" + d.tty);
        }
    }
    // The cable is pulled: its device, its driver link and its tty node go.
    void Remove(const QString& tty)
    {
        const QString usbPort = m_usbPortOf.take(tty);
        for (const QString& driver : QDir(root + "/bus/usb-serial/drivers").entryList(QDir::Dirs | QDir::NoDotAndDotDot))
            QFile::remove(root + "/bus/usb-serial/drivers/" + driver + "/" + tty);
        QFile::remove(root + "/class/tty/" + tty);
        if (!usbPort.isEmpty())
            QDir(root + "/devices/pci0/usb1/" + usbPort).removeRecursively();
    }
    // The driver's device list cannot be read: a file where its directory belongs.
    void BreakDriver(const QString& driver)
    {
        QDir().mkpath(root + "/bus/usb-serial/drivers");
        Write(root + "/bus/usb-serial/drivers/" + driver, "not a directory");
    }

    static void Write(const QString& path, const QByteArray& data)
    {
        QFile f(path);
        if (f.open(QIODevice::WriteOnly))
            f.write(data);
    }

    QTemporaryDir dir;
    QString root;

private:
    struct Unplugged {
        Device device;
        int socket = 0;
    };
    int m_ports = 0;
    QMap<QString, QString> m_usbPortOf;
    QMap<QString, Device> m_deviceOf;
    QMap<QString, int> m_socketOf;
    QMap<QString, Unplugged> m_unplugged;
};
