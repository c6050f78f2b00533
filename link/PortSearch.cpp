/*
 * Turns a request for the link into an open serial port, either the saved one or one found among
 * the attached USB devices. Both public searches run MayStart, PickPort and Open in that order and
 * differ in the find method they hand to PickPort. The find methods fill m_deviceOfPort, from
 * which OwnCable tells whether the cable used before is back and Open remembers which device it
 * opened. Choose sets m_chosen, which tells Open to let go of the earlier cable.
 */
#include "link/PortSearch.h"

#include "link/Handlers.h"
#include "library/Textsu.h"
#include "platform/IniFile.h"
#include "platform/UsbSerialFinder.h"

using kestrin::Texts;
using kestrin::UsbSerialFamily;

namespace {

const QByteArray Q80CableName = QByteArrayLiteral("Cable Q80");
const QByteArray ProgrammerName = QByteArrayLiteral("Programmer K5");

} // namespace

CPortSearch::CPortSearch(IPortSearchHost& host, kestrin::UsbSerialFinder& finder)
    : m_host(host), m_finder(&finder)
{
}

bool CPortSearch::IsQ80Cable(const QByteArray& product)
{
    // The whole string must match here, while IsProgrammerK5 accepts further text after the name.
    return product == Q80CableName;
}

bool CPortSearch::IsProgrammerK5(const QByteArray& description)
{
    return description.startsWith(ProgrammerName);
}

bool CPortSearch::AutoPort() const
{
    kestrin::CustomIniFile* ini = m_host.SearchSettings();
    // Without a settings file, or without the entry, the search is automatic.
    return ini ? ini->ReadBool(Section, QStringLiteral("AutoPort"), true) : true;
}

QString CPortSearch::SavedPort() const
{
    kestrin::CustomIniFile* ini = m_host.SearchSettings();
    return ini ? ini->ReadString(Section, QStringLiteral("ComPort"), QString()) : QString();
}

CPortSearch::CableScan CPortSearch::ScanCables(int count)
{
    CableScan scan;
    scan.count = count;
    for (int i = 0; i < scan.count; ++i) {
        QByteArray product;
        QString path;
        // One failure per device, whichever of its reads failed.
        if (!m_finder->productString(UsbSerialFamily::Cp210x, i, product)
            || !m_finder->devicePath(UsbSerialFamily::Cp210x, i, path)) {
            ++scan.readFailures;
            continue;
        }
        // The list holds finder indices, which CablePortNames passes back to the finder. A
        // readable cable of another name is neither a match nor a read failure: of three cables,
        // one unreadable, one foreign and one Q80, count is 3, readFailures 1 and matched has one
        // entry.
        if (IsQ80Cable(product))
            scan.matched.append(i);
    }
    return scan;
}

QString CPortSearch::Choose(const QStringList& ports)
{
    if (!m_chooser)
        return {};
    const int index = m_chooser->ChoosePort(ports);
    // Covers the -1 of a cancelled choice as well as an index beyond the list; m_chosen stays
    // false then.
    if (index < 0 || index >= ports.size())
        return {};
    // Open passes the opposite of this flag to DisconnectPort, so a picked port also drops the
    // name the link would have come back to.
    m_chosen = true;
    return ports[index];
}

QString CPortSearch::OwnCable(const QString& last, const QStringList& ports)
{
    // The order matters: the same name on the same device wins, then the same device under a new
    // name, and only then is the user asked. The device test needs last to equal m_openedPort,
    // because m_openedDevice describes that port and no other.
    if (ports.contains(last) && SameCable(last))
        return last;
    // Its USB device under another name: it came back while its old node
    // was still held.
    if (last == m_openedPort && !m_openedDevice.isEmpty())
        for (const QString& port : ports)
            if (m_deviceOfPort.value(port) == m_openedDevice)
                return port;
    // Another cable has its name: plugged in by the user, who says which.
    if (ports.contains(last))
        return Choose(ports);
    // Away a moment (a cable re-enumerating): whatever is attached meanwhile
    // is another navigator, opened only when the user picks it.
    if (m_host.UserAsksForPort())
        return Choose(ports);
    m_host.ShowStatus(Texts.Text(413) + QStringLiteral(": ") + last);
    return {};
}

bool CPortSearch::SameCable(const QString& port) const
{
    const QString device = m_deviceOfPort.value(port);
    // Missing knowledge counts as the same cable; it takes two known, different device paths to
    // say otherwise. If the port was opened on device A and its name now belongs to device B, the
    // result is false; if either path is empty, it is true.
    return port != m_openedPort || m_openedDevice.isEmpty() || device.isEmpty() || device == m_openedDevice;
}

bool CPortSearch::Open(const QString& port, uint32_t pipe, bool disconnect)
{
    // The disconnect forgets the pipe, so it goes first. The cable the link
    // stood on is kept until this one is open, unless the user chose another.
    if (disconnect)
        m_host.DisconnectPort(!m_chosen);
    m_host.SetCurrentPipe(pipe);
    // The name is saved before the open is tried, so the setting and m_componentName hold this
    // port even when opening fails.
    if (kestrin::CustomIniFile* ini = m_host.SearchSettings()) {
        ini->WriteString(Section, QStringLiteral("ComPort"), port);
        ini->UpdateFile();
    }
    m_componentName = port;
    QString error;
    if (!m_host.OpenNamedPort(port, error)) {
        m_host.RaiseEvent(EV_LINK_ERROR, 1, false);
        m_host.ShowStatus(error);
        return false;
    }
    // Set after a successful open only, so a failed attempt leaves the last working port and its
    // device for OwnCable to compare with.
    m_openedPort = port;
    m_openedDevice = m_deviceOfPort.value(port);
    return true;
}

bool CPortSearch::MayStart(uint32_t& pipe) const
{
    // A second search started during the choice would clear m_deviceOfPort and m_chosen, which the
    // first one still needs when it reaches Open.
    if (m_chooser && m_chooser->IsChoosing())
        return false;
    if (pipe == 0)
        pipe = m_host.CurrentPipe();
    return true;
}

bool CPortSearch::PickPort(QString& port, bool (CPortSearch::*find)(QStringList&))
{
    // Cleared before the saved port is taken too: Open then records an empty device for it rather
    // than one left from an earlier search.
    m_deviceOfPort.clear();
    m_chosen = false;
    if (!AutoPort()) {
        port = SavedPort();
        return true;
    }
    // Must come before LastPortName is read below, since this call is what moves the name of an
    // open port there.
    m_host.DisconnectPort(true);
    QStringList ports;
    if (!(this->*find)(ports))
        return false;
    // A link that stood on a cable comes back on that cable only.
    const QString last = m_host.LastPortName();
    if (!last.isEmpty())
        port = OwnCable(last, ports);
    else
        port = ports.size() == 1 ? ports.first() : Choose(ports);
    // Empty after a cancelled choice, and also when the earlier cable is away and OwnCable decided
    // to wait for it.
    return !port.isEmpty();
}

int CPortSearch::CablePortNames(const QList<int>& matched, QStringList& ports)
{
    int walkFailures = 0;
    for (int i : matched) {
        QString name;
        QString device;
        if (m_finder->portName(UsbSerialFamily::Cp210x, i, name)) {
            // The port is listed even if its device path cannot be read. It then has no entry in
            // m_deviceOfPort, which SameCable treats as no evidence of a change.
            ports.append(name);
            if (m_finder->devicePath(UsbSerialFamily::Cp210x, i, device))
                m_deviceOfPort.insert(name, device);
        } else {
            ++walkFailures;
        }
    }
    return walkFailures;
}

bool CPortSearch::SelectPort(uint32_t pipe)
{
    QString port;
    if (!MayStart(pipe) || !PickPort(port, &CPortSearch::FindAllPorts))
        return false;
    if (!Open(port, pipe, true))
        return false;
    // Replaces any partial-failure text FindAllPorts has shown; DetectCablePort leaves such text
    // standing.
    m_host.ShowStatus(QString());
    return true;
}

bool CPortSearch::FindAllPorts(QStringList& ports)
{
    int ftdiCount = 0;
    const bool ftdiOk = m_finder->count(UsbSerialFamily::Ftdi, ftdiCount);
    int cableCount = 0;
    const bool cablesOk = m_finder->count(UsbSerialFamily::Cp210x, cableCount);
    // One family that cannot be counted is reported, but the search goes on with the other; it
    // ends here only when both fail.
    if (!ftdiOk || !cablesOk) {
        const char* which = !ftdiOk && !cablesOk ? " (FTDI+SL)" : !ftdiOk ? " (FTDI)" : " (SL)";
        m_host.ShowStatus(Texts.Text(412) + QLatin1String(which));
        if (!ftdiOk && !cablesOk)
            return false;
    }
    const int total = ftdiCount + cableCount;
    if (total == 0) {
        m_host.ShowStatus(Texts.Text(413));
        return false;
    }
    const CableScan cables = ScanCables(cableCount);

    // A cable that was read but is not a Q80 cable is a failed device here.
    int deviceFailures = cables.count - int(cables.matched.size());
    for (int i = 0; i < ftdiCount; ++i) {
        QByteArray description;
        QString name;
        // The tests stop at the first that fails, so an adapter adds at most one failure, and the
        // port name is looked up for programmers only.
        if (!m_finder->productString(UsbSerialFamily::Ftdi, i, description) || !IsProgrammerK5(description)
            || !m_finder->portName(UsbSerialFamily::Ftdi, i, name)) {
            ++deviceFailures;
            continue;
        }
        ports.append(name);
        QString device;
        if (m_finder->devicePath(UsbSerialFamily::Ftdi, i, device))
            m_deviceOfPort.insert(name, device);
    }
    const int walkFailures = CablePortNames(cables.matched, ports);
    // No return even when every matched cable lacks a port name, because the FTDI loop may already
    // have added ports.
    if (walkFailures > 0) {
        if (walkFailures == cables.matched.size())
            m_host.ShowStatus(Texts.Format(417, walkFailures));
        else
            m_host.ShowStatus(Texts.Format(418, walkFailures, int(cables.matched.size())));
    }
    // With two cables, one of them unreadable, and one good programmer, this compares 1 with 3 and
    // text 415 gets those two numbers. Cables without a port name are not in this count, which is
    // why the list can still be empty below.
    if (deviceFailures == total) {
        m_host.ShowStatus(Texts.Format(414, deviceFailures));
        return false;
    }
    if (deviceFailures > 0)
        m_host.ShowStatus(Texts.Format(415, deviceFailures, total));

    // PickPort has closed the port already; false here also empties LastPortName, so the next
    // search is not tied to the earlier cable.
    if (ports.isEmpty()) {
        m_host.DisconnectPort(false);
        m_host.ShowStatus(Texts.Text(413));
        return false;
    }
    return true;
}

bool CPortSearch::DetectCablePort(uint32_t pipe)
{
    QString port;
    if (!MayStart(pipe) || !PickPort(port, &CPortSearch::FindCablePorts))
        return false;
    // The port already named so is opened without the extra disconnect.
    return Open(port, pipe, m_componentName != port);
}

// Each failed exit calls DisconnectPort(false) and so forgets the earlier port name, whereas
// FindAllPorts keeps it when counting fails, nothing is attached or every device failed.
bool CPortSearch::FindCablePorts(QStringList& ports)
{
    int count = 0;
    if (!m_finder->count(UsbSerialFamily::Cp210x, count)) {
        m_host.DisconnectPort(false);
        m_host.ShowStatus(Texts.Text(412));
        return false;
    }
    if (count == 0) {
        m_host.DisconnectPort(false);
        m_host.ShowStatus(Texts.Text(413));
        return false;
    }
    const CableScan cables = ScanCables(count);
    // The count is above zero here, so equality means that no cable could be read. Foreign cables
    // are not failures in this search; if there is nothing else, text 416 reports them below.
    if (cables.readFailures == cables.count) {
        m_host.DisconnectPort(false);
        m_host.ShowStatus(Texts.Format(414, cables.readFailures));
        return false;
    }
    if (cables.readFailures > 0)
        m_host.ShowStatus(Texts.Format(415, cables.readFailures, cables.count));
    if (cables.matched.isEmpty()) {
        m_host.DisconnectPort(false);
        m_host.ShowStatus(Texts.Format(416, cables.count));
        return false;
    }

    const int walkFailures = CablePortNames(cables.matched, ports);
    // An empty match list has returned above, so this cannot be true as 0 == 0.
    if (walkFailures == cables.matched.size()) {
        m_host.DisconnectPort(false);
        m_host.ShowStatus(Texts.Format(417, walkFailures));
        return false;
    }
    if (walkFailures > 0)
        m_host.ShowStatus(Texts.Format(418, walkFailures, int(cables.matched.size())));
    return true;
}
