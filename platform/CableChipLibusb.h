#pragma once
// The cable chip operations on libusb-1.0, for the CP210x chips attached to
// this machine, and their tty names from sysfs. A chip is named by its bus
// and port numbers ("usb-1-1.4"), which stay the same while it sits in the
// same socket; chips are numbered in that order. Opening needs write access
// to the chip's node under /dev/bus/usb (a udev rule gives it to users).

#include "platform/CableChip.h"

#include <QList>
#include <map>

struct libusb_context;
struct libusb_device;
struct libusb_device_handle;

namespace kestrin {

class CableChipLibusb final : public CableChip, public CablePortLookup {
public:
    // sysfsRoot and devRoot are "/sys" and "/dev" on a real machine; tests
    // pass a fake tree for the tty lookup.
    explicit CableChipLibusb(QString sysfsRoot = QStringLiteral("/sys"),
                             QString devRoot = QStringLiteral("/dev"));
    ~CableChipLibusb() override;
    CableChipLibusb(const CableChipLibusb&) = delete;
    CableChipLibusb& operator=(const CableChipLibusb&) = delete;

    int getNumDevices(uint32_t& count) override;
    int getDevicePath(int index, QByteArray& path) override;
    int open(int index, CableHandle& handle) override;
    int close(CableHandle handle) override;
    int getProductString(CableHandle handle, QByteArray& product) override;
    int setProductString(CableHandle handle, const QByteArray& product) override;

    bool portName(const QByteArray& path, QString& port) override;

    // Whether a vendor and product ID pair is one of the family's.
    static bool isCableChip(uint16_t vendorId, uint16_t productId);
    // The string descriptor that carries a product string in the chip's
    // write request: its length, 0x03, then the text in UTF-16LE. Empty when
    // the text is too long for a descriptor.
    static QByteArray productDescriptor(const QByteArray& text);

private:
    struct Chip {
        libusb_device* device = nullptr; // referenced while listed
        QByteArray path;
    };
    // Lists the attached chips in path order, each device referenced; the
    // caller hands the list to release().
    int enumerate(QList<Chip>& chips);
    static void release(QList<Chip>& chips);
    int ensureContext();
    libusb_device_handle* handleOf(CableHandle handle) const;

    QString m_sysfs;
    QString m_dev;
    libusb_context* m_ctx = nullptr;
    std::map<CableHandle, libusb_device_handle*> m_open;
    CableHandle m_nextHandle = 1;
};

} // namespace kestrin
