#include "platform/CableChipLibusb.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <gtest/gtest.h>

using namespace kestrin;

// This machine has no cable and, in CI, often no USB system at all: the
// chip must list nothing and refuse every device call without crashing.
TEST(CableChipLibusb, ListsNothingAndFailsCleanlyWithoutCables)
{
    CableChipLibusb chip;
    uint32_t count = 77;
    const int s = chip.getNumDevices(count);
    EXPECT_TRUE(s == CABLE_SUCCESS || s == CABLE_SYSTEM_UNAVAILABLE) << s;
    EXPECT_EQ(count, 0u);
    // A second count after a failed start tries again and fails the same way.
    EXPECT_EQ(chip.getNumDevices(count), s);

    QByteArray path = "stale";
    EXPECT_NE(chip.getDevicePath(0, path), CABLE_SUCCESS);
    EXPECT_TRUE(path.isEmpty());
    CableHandle h = 5;
    EXPECT_NE(chip.open(0, h), CABLE_SUCCESS);
    EXPECT_EQ(h, 0u);
    EXPECT_NE(chip.open(-1, h), CABLE_SUCCESS);

    QByteArray product = "stale";
    EXPECT_EQ(chip.getProductString(h, product), CABLE_INVALID_HANDLE);
    EXPECT_TRUE(product.isEmpty());
    EXPECT_EQ(chip.setProductString(h, "Cable Q80"), CABLE_INVALID_HANDLE);
    EXPECT_EQ(chip.close(h), CABLE_INVALID_HANDLE);
}

TEST(CableChipLibusb, KnowsTheFamilyByIds)
{
    struct Row {
        uint16_t vid, pid;
        bool chip;
    };
    const Row rows[] = {
        {0x10C4, 0xEA60, true},  {0x10C4, 0xEA70, true},  {0x10C4, 0xEA71, true},
        {0x10C4, 0x8A2A, false}, {0x0403, 0xEA60, false}, {0x0403, 0x6001, false},
    };
    for (const auto& r : rows) {
        SCOPED_TRACE(QString::asprintf("%04x:%04x", r.vid, r.pid).toStdString());
        EXPECT_EQ(CableChipLibusb::isCableChip(r.vid, r.pid), r.chip);
    }
}

TEST(CableChipLibusb, ProductDescriptorIsUtf16StringDescriptor)
{
    const QByteArray d = CableChipLibusb::productDescriptor("Cable Q80");
    const QByteArray expected("\x14\x03" "C\0a\0b\0l\0e\0 \0Q\0" "8\0" "0\0", 20);
    EXPECT_EQ(d, expected);

    EXPECT_EQ(CableChipLibusb::productDescriptor(""), QByteArray("\x02\x03", 2));
    const QByteArray longest(kCableMaxProductLength, 'x');
    EXPECT_EQ(uint8_t(CableChipLibusb::productDescriptor(longest).at(0)), 254);
    EXPECT_TRUE(CableChipLibusb::productDescriptor(longest + 'x').isEmpty());
    // 8-bit characters become their own code points.
    EXPECT_EQ(CableChipLibusb::productDescriptor("\xE9"), QByteArray("\x04\x03\xE9\x00", 4));
}

namespace {

void makeDir(const QString& path)
{
    ASSERT_TRUE(QDir().mkpath(path)) << path.toStdString();
}

} // namespace

TEST(CableChipLibusb, FindsTheTtyThroughSysfs)
{
    QTemporaryDir tmp;
    ASSERT_TRUE(tmp.isValid());
    const QString sys = tmp.path() + "/sys";
    const QString usb = sys + "/bus/usb/devices/";
    // Node directly in the interface directory.
    makeDir(usb + "1-1.4/1-1.4:1.0/ttyUSB2");
    makeDir(sys + "/class/tty/ttyUSB2");
    // Node one level lower; the second interface of a dual chip is not used.
    makeDir(usb + "3-2/3-2:1.0/tty/ttyUSB0");
    makeDir(usb + "3-2/3-2:1.1/tty/ttyUSB1");
    makeDir(sys + "/class/tty/ttyUSB0");
    makeDir(sys + "/class/tty/ttyUSB1");
    // A chip whose tty has not been registered.
    makeDir(usb + "2-5/2-5:1.0/ttyUSB7");
    // Something outside the USB tree that a crafted path might reach.
    makeDir(sys + "/class/tty/ttyS0");

    struct Row {
        const char* path;
        const char* port; // nullptr: no port
    };
    const Row rows[] = {
        {"usb-1-1.4", "/dev/ttyUSB2"},
        {"usb-3-2", "/dev/ttyUSB0"},
        {"usb-2-5", nullptr},
        {"usb-1-9", nullptr},
        {"", nullptr},
        {"usb-1-1.4/..", nullptr},
        {"usb-../../class/tty-ttyS0", nullptr},
        {"1-1.4", nullptr},
    };
    CableChipLibusb chip(sys, "/dev");
    for (const auto& r : rows) {
        SCOPED_TRACE(r.path);
        QString port = "stale";
        EXPECT_EQ(chip.portName(r.path, port), r.port != nullptr);
        EXPECT_EQ(port, r.port ? QString(r.port) : QString());
    }
}
