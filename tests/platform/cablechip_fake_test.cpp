/*
 * Pins down how the fake cable chip numbers its devices and treats its handles. Cables are
 * plugged, moved and unplugged on the fake itself, and the outcome is read back through the index,
 * port name and handle calls.
 */
#include "platform/fakes/FakeCableChip.h"

#include <gtest/gtest.h>

using namespace kestrin;

// The tool's tests lean on these behaviours of the fake.
TEST(FakeCableChip, NumbersFollowPlugsMovesAndUnplugs)
{
    FakeCableChip chip;
    chip.plug("usb-1-1", "CP2102", "/dev/ttyUSB0");
    chip.plug("usb-1-2", "Cable Q80", "/dev/ttyUSB1");
    chip.plug("usb-1-3", "x", "", 0);

    uint32_t n = 0;
    ASSERT_EQ(chip.getNumDevices(n), CABLE_SUCCESS);
    EXPECT_EQ(n, 3u);
    QByteArray path;
    ASSERT_EQ(chip.getDevicePath(0, path), CABLE_SUCCESS);
    EXPECT_EQ(path, "usb-1-3");

    // The newest plug sits at index 0, so the order is 1-3, 1-2, 1-1. The move makes it 1-2, 1-1,
    // 1-3, and the unplug below closes the gap to 1-2, 1-3, which leaves index 2 empty.
    chip.move(0, 2);
    ASSERT_EQ(chip.getDevicePath(2, path), CABLE_SUCCESS);
    EXPECT_EQ(path, "usb-1-3");
    EXPECT_TRUE(chip.unplug("usb-1-1"));
    ASSERT_EQ(chip.getDevicePath(0, path), CABLE_SUCCESS);
    EXPECT_EQ(path, "usb-1-2");
    EXPECT_EQ(chip.getDevicePath(2, path), CABLE_DEVICE_NOT_FOUND);

    QString port;
    EXPECT_TRUE(chip.portName("usb-1-2", port));
    EXPECT_EQ(port, "/dev/ttyUSB1");
    // This cable was plugged with an empty port name, which counts as having no port; the next one
    // is no longer plugged in.
    EXPECT_FALSE(chip.portName("usb-1-3", port));
    EXPECT_FALSE(chip.portName("usb-1-1", port));
}

TEST(FakeCableChip, HandleOfAnUnpluggedCableFailsAndWriteOnceChipsKeepTheirString)
{
    FakeCableChip chip;
    chip.plug("usb-1-1", "CP2102", "/dev/ttyUSB0")->writeOnce = true;
    CableHandle h = 0;
    ASSERT_EQ(chip.open(0, h), CABLE_SUCCESS);
    EXPECT_EQ(chip.setProductString(h, "Cable Q80"), CABLE_SUCCESS);
    EXPECT_NE(chip.setProductString(h, "Other"), CABLE_SUCCESS);
    QByteArray product;
    ASSERT_EQ(chip.getProductString(h, product), CABLE_SUCCESS);
    EXPECT_EQ(product, "Cable Q80");
    ASSERT_EQ(chip.written().size(), 1);

    chip.unplug("usb-1-1");
    EXPECT_EQ(chip.getProductString(h, product), CABLE_DEVICE_NOT_FOUND);
    // A handle outlives its cable and still has to be closed, once.
    EXPECT_EQ(chip.close(h), CABLE_SUCCESS);
    EXPECT_EQ(chip.close(h), CABLE_INVALID_HANDLE);
    EXPECT_EQ(chip.openHandles(), 0);
}
