#include "platform/UsbSerialFinder.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include <gtest/gtest.h>

using kestrin::UsbSerialFamily;
using kestrin::UsbSerialFinder;

namespace {

// Builds a sysfs-shaped tree: devices/pci0/usb1/<port>/<port>:1.0/<tty>, bound
// to a usb-serial driver by a link, with the tty under class/tty.
class FakeSysfs {
public:
    FakeSysfs() { root = dir.path(); }

    struct Cable {
        QString tty;
        QString driver;              // "cp210x" or "ftdi_sio"
        QString usbPort;             // "1-4"
        QByteArray product;          // written with the kernel's trailing line end
        bool productReadable = true;
        bool registered = true;      // has a class/tty node
    };

    void add(const Cable& c)
    {
        const QString dev = root + "/devices/pci0/usb1/" + c.usbPort;
        const QString port = dev + "/" + c.usbPort + ":1.0/" + c.tty;
        QDir().mkpath(port);
        write(dev + "/idVendor", "10c4\n");
        write(dev + "/busnum", "1\n");
        write(dev + "/devpath", c.usbPort.mid(2).toLatin1() + "\n");
        if (c.productReadable)
            write(dev + "/product", c.product + "\n");
        const QString drv = root + "/bus/usb-serial/drivers/" + c.driver;
        QDir().mkpath(drv);
        QFile::link(port, drv + "/" + c.tty);
        if (c.registered) {
            QDir().mkpath(root + "/class/tty");
            QFile::link(port, root + "/class/tty/" + c.tty);
        }
    }

    static void write(const QString& path, const QByteArray& data)
    {
        QFile f(path);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        f.write(data);
    }

    QTemporaryDir dir;
    QString root;
};

} // namespace

TEST(UsbSerialFinder, ListsEachFamilyInTtyOrderWithExactProductStrings)
{
    FakeSysfs fs;
    fs.add({"ttyUSB10", "cp210x", "1-3", "Cable Q80"});
    fs.add({"ttyUSB2", "cp210x", "1-2", "cable q80 "});
    fs.add({"ttyUSB0", "ftdi_sio", "1-1", "Programmer K5"});
    UsbSerialFinder finder(fs.root, "/dev");

    int n = -1;
    ASSERT_TRUE(finder.count(UsbSerialFamily::Cp210x, n));
    EXPECT_EQ(n, 2);
    QByteArray product;
    QString port, path;
    ASSERT_TRUE(finder.productString(UsbSerialFamily::Cp210x, 0, product));
    EXPECT_EQ(product, QByteArray("cable q80 ")); // trailing blank kept: only the line end goes
    ASSERT_TRUE(finder.portName(UsbSerialFamily::Cp210x, 0, port));
    EXPECT_EQ(port, "/dev/ttyUSB2");
    ASSERT_TRUE(finder.portName(UsbSerialFamily::Cp210x, 1, port));
    EXPECT_EQ(port, "/dev/ttyUSB10");
    ASSERT_TRUE(finder.devicePath(UsbSerialFamily::Cp210x, 1, path));
    EXPECT_EQ(path, "usb-1-3");

    ASSERT_TRUE(finder.count(UsbSerialFamily::Ftdi, n));
    EXPECT_EQ(n, 1);
    ASSERT_TRUE(finder.productString(UsbSerialFamily::Ftdi, 0, product));
    EXPECT_EQ(product, QByteArray("Programmer K5"));
    EXPECT_FALSE(finder.productString(UsbSerialFamily::Ftdi, 1, product));
}

TEST(UsbSerialFinder, FailuresOfEachStep)
{
    FakeSysfs fs;
    fs.add({"ttyUSB0", "cp210x", "1-1", "Cable Q80", /*productReadable=*/false});
    fs.add({"ttyUSB1", "cp210x", "1-2", "Cable Q80", true, /*registered=*/false});
    UsbSerialFinder finder(fs.root, "/dev");
    int n = 0;
    ASSERT_TRUE(finder.count(UsbSerialFamily::Cp210x, n));
    ASSERT_EQ(n, 2);
    QByteArray product;
    QString port;
    EXPECT_FALSE(finder.productString(UsbSerialFamily::Cp210x, 0, product));
    EXPECT_TRUE(finder.portName(UsbSerialFamily::Cp210x, 0, port));
    EXPECT_TRUE(finder.productString(UsbSerialFamily::Cp210x, 1, product));
    EXPECT_FALSE(finder.portName(UsbSerialFamily::Cp210x, 1, port));

    // No ftdi_sio driver loaded: nothing attached, not a failure.
    ASSERT_TRUE(finder.count(UsbSerialFamily::Ftdi, n));
    EXPECT_EQ(n, 0);

    // A driver list that cannot be read is a failed count.
    FakeSysfs broken;
    QDir().mkpath(broken.root + "/bus/usb-serial/drivers");
    FakeSysfs::write(broken.root + "/bus/usb-serial/drivers/cp210x", "not a directory");
    UsbSerialFinder bad(broken.root, "/dev");
    EXPECT_FALSE(bad.count(UsbSerialFamily::Cp210x, n));
    EXPECT_EQ(n, 0);
}

TEST(UsbSerialFinder, RealSysfsDoesNotFail)
{
    UsbSerialFinder finder;
    int n = -1;
    EXPECT_TRUE(finder.count(UsbSerialFamily::Cp210x, n));
    EXPECT_GE(n, 0);
}
