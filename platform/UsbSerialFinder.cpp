/*
 * Finds USB serial adapters by walking the driver directories in sysfs and following each tty link
 * up to its USB device directory. load() builds one sorted list per driver family and keeps it;
 * the query methods look up an index in that list through entry(). count() discards the family's
 * list and reads it again, so an index keeps its meaning only until the next count().
 */
#include "platform/UsbSerialFinder.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <algorithm>

namespace kestrin {

namespace {

QString driverName(UsbSerialFamily family)
{
    return family == UsbSerialFamily::Cp210x ? QStringLiteral("cp210x") : QStringLiteral("ftdi_sio");
}

bool readSysfsFile(const QString& path, QByteArray& out)
{
    QFile f(path);
    if (!f.open(QIODevice::ReadOnly))
        return false;
    out = f.readAll();
    if (out.endsWith('\n'))
        out.chop(1);
    return true;
}

// "ttyUSB2" before "ttyUSB10": by the name's stem, then its number.
bool ttyOrder(const QString& a, const QString& b)
{
    // Splits off the trailing digits: "ttyUSB10" becomes ("ttyUSB", 10), which sorts after
    // ("ttyUSB", 2), while plain text order would put it first. A name without digits gets the
    // number 0.
    auto split = [](const QString& s) {
        qsizetype i = s.size();
        while (i > 0 && s[i - 1].isDigit())
            --i;
        return std::pair(s.left(i), s.mid(i).toULongLong());
    };
    return split(a) < split(b);
}

} // namespace

UsbSerialFinder::UsbSerialFinder(QString sysfsRoot, QString devRoot)
    : m_sysfs(std::move(sysfsRoot)), m_dev(std::move(devRoot))
{
}

// Lists a family once and then repeats the remembered result, a failure included, until count()
// clears the loaded flag.
bool UsbSerialFinder::load(UsbSerialFamily family)
{
    const int f = int(family);
    if (m_loaded[f])
        return m_ok[f];
    m_loaded[f] = true;
    m_entries[f].clear();

    const QString driverDir = m_sysfs + QStringLiteral("/bus/usb-serial/drivers/") + driverName(family);
    QFileInfo info(driverDir);
    if (!info.exists()) {
        m_ok[f] = true; // driver not loaded: no such device was ever attached
        return true;
    }
    QDir dir(driverDir);
    // A driver path that exists but is no readable directory is a failure, unlike a missing one,
    // which means zero devices.
    if (!info.isDir() || !info.isReadable() || !dir.isReadable()) {
        m_ok[f] = false;
        return false;
    }
    // The driver's directory holds one link per bound port, named after it.
    QStringList names = dir.entryList(QDir::Dirs | QDir::System | QDir::NoDotAndDotDot);
    names.erase(std::remove_if(names.begin(), names.end(),
                               [](const QString& n) { return !n.startsWith(QLatin1String("tty")); }),
                names.end());
    std::sort(names.begin(), names.end(), ttyOrder);

    for (const QString& name : names) {
        Entry e;
        e.ttyName = name;
        // Resolves the driver's link to the real place in the device tree, since climbing from the
        // link itself would only lead back through the driver directories. The result is empty
        // when the link dangles.
        e.portDir = QFileInfo(driverDir + QLatin1Char('/') + name).canonicalFilePath();
        if (!e.portDir.isEmpty()) {
            // port dir -> interface dir -> USB device dir (the one with idVendor)
            QDir up(e.portDir);
            // For ".../1-4/1-4:1.0/ttyUSB0" the second step up reaches "1-4", which holds
            // idVendor. The climb ends after four levels or when there is no parent.
            for (int i = 0; i < 4 && up.cdUp(); ++i) {
                if (QFileInfo::exists(up.filePath(QStringLiteral("idVendor")))) {
                    e.usbDevDir = up.absolutePath();
                    break;
                }
            }
        }
        // An entry without a USB directory is still added, so count() includes it and the indexes
        // after it do not shift.
        m_entries[f].append(e);
    }
    m_ok[f] = true;
    return true;
}

// The pointer refers into the cached list, so it must not be kept across a count() of the same
// family.
const UsbSerialFinder::Entry* UsbSerialFinder::entry(UsbSerialFamily family, int index)
{
    if (!load(family))
        return nullptr;
    const auto& list = m_entries[int(family)];
    if (index < 0 || index >= list.size())
        return nullptr;
    return &list[index];
}

bool UsbSerialFinder::count(UsbSerialFamily family, int& devices)
{
    m_loaded[int(family)] = false; // every count starts a fresh listing
    devices = 0;
    if (!load(family))
        return false;
    devices = int(m_entries[int(family)].size());
    return true;
}

bool UsbSerialFinder::productString(UsbSerialFamily family, int index, QByteArray& product)
{
    product.clear();
    const Entry* e = entry(family, index);
    if (!e || e->usbDevDir.isEmpty())
        return false;
    return readSysfsFile(e->usbDevDir + QStringLiteral("/product"), product);
}

bool UsbSerialFinder::devicePath(UsbSerialFamily family, int index, QString& path)
{
    path.clear();
    const Entry* e = entry(family, index);
    if (!e || e->usbDevDir.isEmpty())
        return false;
    QByteArray bus, devpath;
    if (!readSysfsFile(e->usbDevDir + QStringLiteral("/busnum"), bus)
        || !readSysfsFile(e->usbDevDir + QStringLiteral("/devpath"), devpath))
        return false;
    // Both values go into one arg() call, so the text of the first is never searched for
    // placeholders. Bus 1 and devpath 4 give "usb-1-4".
    path = QStringLiteral("usb-%1-%2").arg(QString::fromLatin1(bus.trimmed()), QString::fromLatin1(devpath.trimmed()));
    return true;
}

bool UsbSerialFinder::portName(UsbSerialFamily family, int index, QString& port)
{
    port.clear();
    const Entry* e = entry(family, index);
    if (!e)
        return false;
    // Needs only the tty name, so a port can be found even for an entry whose USB directory was
    // not.
    if (!QFileInfo::exists(m_sysfs + QStringLiteral("/class/tty/") + e->ttyName))
        return false;
    port = m_dev + QLatin1Char('/') + e->ttyName;
    return true;
}

} // namespace kestrin
