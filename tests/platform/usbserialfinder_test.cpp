/*
 * Checks UsbSerialFinder on made-up sysfs trees and once on the machine's own. A device is
 * addressed by its family and its index in that family's list, and each query returns whether it
 * worked and hands its value back by reference.
 */
#include "platform/UsbSerialFinder.h"

#include "platform/fakes/FakeSysfsTree.h"

#include <gtest/gtest.h>

using kestrin::UsbSerialFamily;
using kestrin::UsbSerialFinder;

using FakeSysfs = FakeSysfsTree;

TEST(UsbSerialFinder, ListsEachFamilyInTtyOrderWithExactProductStrings)
{
    FakeSysfs fs;
    // Added in the wrong order on purpose: a sort by text would put ttyUSB10 before ttyUSB2, while
    // index 0 has to be ttyUSB2. The ftdi device must not shift the cp210x indexes.
    fs.Add({"ttyUSB10", "cp210x", "Cable Q80"});
    fs.Add({"ttyUSB2", "cp210x", "cable q80 "});
    fs.Add({"ttyUSB0", "ftdi_sio", "Programmer K5"});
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
    EXPECT_EQ(path, "usb-1-1") << "the first device added";

    ASSERT_TRUE(finder.count(UsbSerialFamily::Ftdi, n));
    EXPECT_EQ(n, 1);
    ASSERT_TRUE(finder.productString(UsbSerialFamily::Ftdi, 0, product));
    EXPECT_EQ(product, QByteArray("Programmer K5"));
    // The family has one device, so index 1 is past the end and fails.
    EXPECT_FALSE(finder.productString(UsbSerialFamily::Ftdi, 1, product));
}

TEST(UsbSerialFinder, FailuresOfEachStep)
{
    FakeSysfs fs;
    // The first device has a port but no readable product, the second the reverse. Both are still
    // counted, so one failing query neither hides a device nor moves the index of another.
    fs.Add({"ttyUSB0", "cp210x", "Cable Q80", /*productReadable=*/false});
    fs.Add({"ttyUSB1", "cp210x", "Cable Q80", true, /*registered=*/false});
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
    // n held 2 from the count above, so the 0 was really written.
    EXPECT_EQ(n, 0);

    // A driver list that cannot be read is a failed count.
    FakeSysfs broken;
    broken.BreakDriver("cp210x");
    UsbSerialFinder bad(broken.root, "/dev");
    EXPECT_FALSE(bad.count(UsbSerialFamily::Cp210x, n));
    EXPECT_EQ(n, 0);
}

TEST(UsbSerialFinder, RealSysfsDoesNotFail)
{
    UsbSerialFinder finder;
    // What is plugged in is unknown here, so only success and a count of zero or more can be
    // asked. The -1 shows up if n is never set.
    int n = -1;
    EXPECT_TRUE(finder.count(UsbSerialFamily::Cp210x, n));
    EXPECT_GE(n, 0);
}
