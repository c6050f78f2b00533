/*
 * Finds CP210x chips through libusb, opens them and reads or stores their product strings, and
 * looks up a chip's tty in sysfs. Counting, naming and opening each take a fresh listing, pick
 * from it by index and release it again. An opened chip lives in m_open under a number, and close
 * and the product string calls start from that number. The libusb context is created by the first
 * listing and kept until destruction. The tty lookup needs neither context nor handle, only a path
 * text of the form the listing builds.
 */
#include "platform/CableChipLibusb.h"

#include <QDir>
#include <QFileInfo>
#include <QRegularExpression>

#include <libusb.h>

#include <algorithm>
#include <vector>

namespace kestrin {

namespace {

constexpr uint16_t kSiliconLabsVendor = 0x10C4;
// The family's own product IDs (single, dual and quad port chips).
constexpr uint16_t kCp210xProducts[] = {0xEA60, 0xEA61, 0xEA63, 0xEA70, 0xEA71, 0xEA7A, 0xEA7B};

// The chip's vendor request that stores a product string.
constexpr uint8_t kVendorRequestOut = 0x40;
constexpr uint8_t kSetConfigRequest = 0xFF;
constexpr uint16_t kSetProductString = 0x3703;
// A write that runs past this ends as a libusb time-out, which statusOf turns into
// CABLE_DEVICE_IO_FAILED.
constexpr unsigned kControlTimeoutMs = 1000;

// Time-outs, stalls and other errors without a status of their own fall to the default, so a
// failure never comes out as success.
int statusOf(int usbError)
{
    switch (usbError) {
    case LIBUSB_SUCCESS:
        return CABLE_SUCCESS;
    case LIBUSB_ERROR_ACCESS:
        return CABLE_ACCESS_DENIED;
    case LIBUSB_ERROR_NO_DEVICE:
    case LIBUSB_ERROR_NOT_FOUND:
        return CABLE_DEVICE_NOT_FOUND;
    case LIBUSB_ERROR_INVALID_PARAM:
        return CABLE_INVALID_PARAMETER;
    default:
        return CABLE_DEVICE_IO_FAILED;
    }
}

// "usb-<bus>-<port>[.<port>...]"; anything else names no chip, and nothing
// else may reach a sysfs path.
const QRegularExpression& pathPattern()
{
    // The first group is the bus, the second the port chain of one to seven numbers: "usb-1-1.4"
    // gives "1" and "1.4".
    static const QRegularExpression re(QStringLiteral("^usb-([0-9]{1,3})-([0-9]{1,3}(?:\\.[0-9]{1,3}){0,6})$"));
    return re;
}

} // namespace

CableChipLibusb::CableChipLibusb(QString sysfsRoot, QString devRoot)
    : m_sysfs(std::move(sysfsRoot)), m_dev(std::move(devRoot))
{
}

CableChipLibusb::~CableChipLibusb()
{
    // Handles must be closed while their context still exists, so libusb_exit comes last.
    for (auto& [id, h] : m_open)
        libusb_close(h);
    m_open.clear();
    if (m_ctx)
        libusb_exit(m_ctx);
}

bool CableChipLibusb::isCableChip(uint16_t vendorId, uint16_t productId)
{
    return vendorId == kSiliconLabsVendor
           && std::find(std::begin(kCp210xProducts), std::end(kCp210xProducts), productId) != std::end(kCp210xProducts);
}

QByteArray CableChipLibusb::productDescriptor(const QByteArray& text)
{
    if (text.size() > kCableMaxProductLength)
        return {};
    QByteArray d;
    d.reserve(2 + 2 * text.size());
    // The length byte counts itself and the type byte: "AB" gives 06 03 41 00 42 00, and the
    // longest text, 126 characters, gives 254. An empty text still gives two bytes, so an empty
    // result means only "too long".
    d.append(char(2 + 2 * text.size()));
    d.append(char(LIBUSB_DT_STRING));
    for (char c : text) {
        d.append(c); // 8-bit characters are the first 256 code points
        d.append('\0');
    }
    return d;
}

int CableChipLibusb::ensureContext()
{
    if (m_ctx)
        return CABLE_SUCCESS;
    // Tried again on every call: the USB system may come up later.
    libusb_context* ctx = nullptr;
    if (libusb_init(&ctx) != LIBUSB_SUCCESS)
        return CABLE_SYSTEM_UNAVAILABLE;
    // Set only on success, so after a failure the destructor has no context to exit.
    m_ctx = ctx;
    return CABLE_SUCCESS;
}

int CableChipLibusb::enumerate(QList<Chip>& chips)
{
    // Cleared before anything can fail, so callers may pass the list to release() whatever the
    // status.
    chips.clear();
    if (int s = ensureContext(); s != CABLE_SUCCESS)
        return s;
    libusb_device** list = nullptr;
    const ssize_t n = libusb_get_device_list(m_ctx, &list);
    if (n < 0)
        return CABLE_SYSTEM_UNAVAILABLE;

    // The numeric key, bus first and then the ports, exists only for sorting.
    struct Keyed {
        std::vector<int> key;
        Chip chip;
    };
    std::vector<Keyed> found;
    for (ssize_t i = 0; i < n; ++i) {
        libusb_device* dev = list[i];
        libusb_device_descriptor desc{};
        if (libusb_get_device_descriptor(dev, &desc) != LIBUSB_SUCCESS)
            continue;
        if (!isCableChip(desc.idVendor, desc.idProduct))
            continue;
        uint8_t ports[8];
        const int depth = libusb_get_port_numbers(dev, ports, int(sizeof ports));
        // A root hub has no port numbers, and a negative result is an error; neither gives a path.
        if (depth <= 0)
            continue;
        Keyed k;
        k.key.push_back(libusb_get_bus_number(dev));
        QByteArray path = "usb-" + QByteArray::number(libusb_get_bus_number(dev)) + '-';
        for (int p = 0; p < depth; ++p) {
            k.key.push_back(ports[p]);
            if (p)
                path += '.';
            path += QByteArray::number(ports[p]);
        }
        // Our own reference keeps the device alive when the list's references are dropped below;
        // release() gives it back.
        k.chip.device = libusb_ref_device(dev);
        k.chip.path = path;
        found.push_back(std::move(k));
    }
    libusb_free_device_list(list, 1);

    // Numbers are compared, not text: "usb-1-2" comes before "usb-1-10", and a chain comes before
    // a longer one it begins.
    std::sort(found.begin(), found.end(), [](const Keyed& a, const Keyed& b) { return a.key < b.key; });
    for (auto& k : found)
        chips.append(k.chip);
    return CABLE_SUCCESS;
}

void CableChipLibusb::release(QList<Chip>& chips)
{
    for (auto& c : chips)
        libusb_unref_device(c.device);
    chips.clear();
}

int CableChipLibusb::getNumDevices(uint32_t& count)
{
    count = 0;
    QList<Chip> chips;
    const int s = enumerate(chips);
    count = uint32_t(chips.size());
    release(chips);
    return s;
}

int CableChipLibusb::getDevicePath(int index, QByteArray& path)
{
    path.clear();
    QList<Chip> chips;
    int s = enumerate(chips);
    if (s == CABLE_SUCCESS) {
        if (index < 0 || index >= chips.size())
            s = CABLE_DEVICE_NOT_FOUND;
        else
            path = chips[index].path.left(kCableMaxPathLength);
    }
    release(chips);
    return s;
}

int CableChipLibusb::open(int index, CableHandle& handle)
{
    handle = 0;
    QList<Chip> chips;
    int s = enumerate(chips);
    if (s == CABLE_SUCCESS) {
        if (index < 0 || index >= chips.size()) {
            s = CABLE_DEVICE_NOT_FOUND;
        } else {
            libusb_device_handle* h = nullptr;
            // An open handle holds its own device reference, so releasing the listing afterwards
            // does not disturb it.
            s = statusOf(libusb_open(chips[index].device, &h));
            if (s == CABLE_SUCCESS) {
                // Numbers count up from 1 instead of reusing closed ones, so a stale handle is not
                // found rather than reaching a chip opened later.
                handle = m_nextHandle++;
                m_open[handle] = h;
            }
        }
    }
    release(chips);
    return s;
}

libusb_device_handle* CableChipLibusb::handleOf(CableHandle handle) const
{
    auto it = m_open.find(handle);
    return it == m_open.end() ? nullptr : it->second;
}

int CableChipLibusb::close(CableHandle handle)
{
    auto it = m_open.find(handle);
    if (it == m_open.end())
        return CABLE_INVALID_HANDLE;
    libusb_close(it->second);
    m_open.erase(it);
    return CABLE_SUCCESS;
}

int CableChipLibusb::getProductString(CableHandle handle, QByteArray& product)
{
    product.clear();
    libusb_device_handle* h = handleOf(handle);
    if (!h)
        return CABLE_INVALID_HANDLE;
    libusb_device_descriptor desc{};
    if (int e = libusb_get_device_descriptor(libusb_get_device(h), &desc); e != LIBUSB_SUCCESS)
        return statusOf(e);
    if (desc.iProduct == 0)
        return CABLE_SUCCESS; // no product string stored
    // Room for 128 characters and the terminating zero, which the returned length leaves out.
    unsigned char buf[129];
    const int n = libusb_get_string_descriptor_ascii(h, desc.iProduct, buf, int(sizeof buf));
    if (n < 0)
        return statusOf(n);
    product = QByteArray(reinterpret_cast<const char*>(buf), std::min(n, 128));
    return CABLE_SUCCESS;
}

int CableChipLibusb::setProductString(CableHandle handle, const QByteArray& product)
{
    libusb_device_handle* h = handleOf(handle);
    if (!h)
        return CABLE_INVALID_HANDLE;
    QByteArray d = productDescriptor(product);
    if (d.isEmpty())
        return CABLE_INVALID_PARAMETER;
    const int n = libusb_control_transfer(h, kVendorRequestOut, kSetConfigRequest, kSetProductString, 0,
                                          reinterpret_cast<unsigned char*>(d.data()), uint16_t(d.size()),
                                          kControlTimeoutMs);
    if (n < 0)
        return statusOf(n);
    // A transfer may succeed with fewer bytes than asked; only the whole descriptor counts as
    // stored.
    return n == d.size() ? CABLE_SUCCESS : CABLE_DEVICE_IO_FAILED;
}

bool CableChipLibusb::portName(const QByteArray& path, QString& port)
{
    port.clear();
    const auto m = pathPattern().match(QString::fromLatin1(path));
    if (!m.hasMatch())
        return false;
    // The chip's interfaces are "<bus>-<ports>:<config>.<interface>"; the
    // driver puts the tty directory into the interface's one.
    const QString name = m.captured(1) + QLatin1Char('-') + m.captured(2);
    // For "usb-1-1.4" this is bus/usb/devices/1-1.4 under the sysfs root.
    const QDir dev(m_sysfs + QStringLiteral("/bus/usb/devices/") + name);
    if (!dev.exists())
        return false;
    // Sorted by name, so a chip with several ports gives the tty of its first interface that has
    // one registered.
    QStringList interfaces = dev.entryList({name + QStringLiteral(":*")}, QDir::Dirs | QDir::NoDotAndDotDot, QDir::Name);
    for (const QString& iface : interfaces) {
        QDir d(dev.filePath(iface));
        QStringList ttys = d.entryList({QStringLiteral("tty*")}, QDir::Dirs | QDir::NoDotAndDotDot, QDir::Name);
        // Some kernels put the node one level lower, under "tty/".
        if (ttys.contains(QStringLiteral("tty")) && d.cd(QStringLiteral("tty")))
            ttys = d.entryList({QStringLiteral("tty*")}, QDir::Dirs | QDir::NoDotAndDotDot, QDir::Name);
        for (const QString& tty : ttys) {
            // A matching directory name alone is not enough: the tty must also be listed under
            // class/tty.
            if (QFileInfo::exists(m_sysfs + QStringLiteral("/class/tty/") + tty)) {
                port = m_dev + QLatin1Char('/') + tty;
                return true;
            }
        }
    }
    return false;
}

} // namespace kestrin
