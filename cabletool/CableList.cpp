#include "cabletool/CableList.h"

#include "library/MessagesSystem.h"

namespace kestrin {

namespace {

const QByteArray& productString()
{
    static const QByteArray s(kCableProductString);
    return s;
}

} // namespace

void CABLE_INFO::Reset()
{
    DeviceIndex = -1;
    Programmed = false;
    Error = false;
    Changed = true;
    Port.clear();
    Path.clear();
}

CABLE_LOOK CableLook(const CABLE_INFO* record)
{
    if (!record)
        return {QString(), TCableIcon::Programmed, TCableColour::WindowText};
    if (record->Programmed)
        return {QStringLiteral("Ok"), TCableIcon::Programmed, TCableColour::WindowText};
    if (record->Error)
        return {QStringLiteral("Error"), TCableIcon::Error, TCableColour::Red};
    return {QStringLiteral("Nonprogrammed"), TCableIcon::NotProgrammed, TCableColour::Blue};
}

// Marks a scan or a programming run as running for its scope, so that a
// timer tick inside one of its warning boxes does not start another.
class CCableList::BusyScope {
public:
    explicit BusyScope(CCableList& list) : m_list(list) { m_list.m_busy = true; }
    ~BusyScope() { m_list.m_busy = false; }
    BusyScope(const BusyScope&) = delete;
    BusyScope& operator=(const BusyScope&) = delete;

private:
    CCableList& m_list;
};

CCableList::CCableList(CableChip& chip, CablePortLookup& ports)
    : m_Cables(nullptr, 2), m_chip(chip), m_ports(ports)
{
}

void CCableList::ShowError(const QString& text, int kind)
{
    if (m_showErrors == TShowErrors::Never)
        return;
    const uint32_t bit = 1u << kind;
    if ((kind == WARN_NO_CABLES || m_showErrors == TShowErrors::OneTime) && (m_ShownErrors & bit))
        return;
    // Set before the box opens: its modal loop may run another refresh.
    m_ShownErrors |= bit;
    MessagesSystem.MessageBox(text, QStringLiteral("Attention!"), MB_OK | MB_ICONWARNING);
}

bool CCableList::LoadCableList()
{
    m_emptyReason.clear();
    // Kept apart from the box, which the user may have turned off.
    const auto empty = [this](const QString& text, int kind) {
        m_emptyReason = kind == WARN_NO_CABLES ? QStringLiteral("No cable attached") : text;
        ShowError(text, kind);
        return false;
    };
    uint32_t n = 0;
    if (m_chip.getNumDevices(n) != CABLE_SUCCESS)
        return empty(QStringLiteral("Impossible to load list of cables. May be, nothing of cable connects on computer"),
                     WARN_COUNT_FAILED);
    if (n == 0)
        return empty(QStringLiteral("Nothing of cables connected"), WARN_NO_CABLES);
    // A count beyond what the list can index is a broken answer, not cables.
    const int devices = n > 0x7FFF ? 0x7FFF : int(n);

    const int before = m_Cables.count;
    m_Cables.SetCount(devices);
    for (int i = before; i < devices; ++i)
        m_Cables[i].Reset();

    int j = 0;
    for (int k = 0; k < devices; ++k) {
        // The number is looked up anew by every call: the path before the
        // open must be the path after the read, or the string may be another
        // cable's.
        QByteArray before;
        if (m_chip.getDevicePath(k, before) != CABLE_SUCCESS)
            continue;
        CableHandle h = 0;
        if (m_chip.open(k, h) != CABLE_SUCCESS)
            continue;
        QByteArray product;
        const int read = m_chip.getProductString(h, product);
        m_chip.close(h);
        if (read != CABLE_SUCCESS)
            continue;
        QByteArray path;
        if (m_chip.getDevicePath(k, path) != CABLE_SUCCESS || path != before)
            continue;
        path.truncate(kCableMaxPathLength);
        if (const auto zero = path.indexOf('\0'); zero >= 0)
            path.truncate(zero);
        const bool programmed = product == productString();

        CABLE_INFO& r = m_Cables[j];
        if (r.Path != path || r.Programmed != programmed || r.DeviceIndex != k) {
            r.Programmed = programmed;
            r.DeviceIndex = k;
            r.Error = false;
            r.Changed = true;
            r.Path = path;
        }
        ++j;
    }
    m_Cables.SetCount(j);

    if (j < devices) {
        if (j == 0)
            return empty(
                QString::asprintf("Impossible to read information about any of %d cable(s). May be, they all broken",
                                  devices),
                WARN_UNREADABLE);
        ShowError(QString::asprintf("Impossible to read information about %d of %d cable(s). May be, they broken",
                                    devices - j, devices),
                  WARN_UNREADABLE);
    }

    const int listed = m_Cables.count;
    int missing = listed;
    for (CABLE_INFO& r : m_Cables) {
        QString port;
        if (!m_ports.portName(r.Path, port)) {
            if (!r.Port.isEmpty())
                r.Changed = true;
            r.Port.clear();
            continue;
        }
        if (port != r.Port) {
            r.Changed = true;
            r.Port = port;
        }
        --missing;
    }

    if (missing == 0)
        return true;
    if (missing == listed)
        return empty(QString::asprintf("Impossible to read register information about any of %d cable(s). May be, all "
                                       "they not registered",
                                       missing),
                     WARN_NOT_REGISTERED);
    ShowError(QString::asprintf("Impossible to read register information about %d of %d cable(s). May be, they not "
                                "registered",
                                missing, listed),
              WARN_NOT_REGISTERED);
    return true;
}

void CCableList::EmptyList()
{
    // From the end, record by record: Clear() trips a false array-bounds
    // warning of GCC 12 once inlined here.
    while (m_Cables.count > 0)
        m_Cables.Delete(m_Cables.count - 1);
}

bool CCableList::UpdateCableList()
{
    if (m_busy)
        return false;
    BusyScope busy(*this);
    const bool hadRecords = !m_Cables.IsEmpty();
    const QString reasonBefore = m_emptyReason;
    if (!LoadCableList()) {
        EmptyList();
        return hadRecords || m_emptyReason != reasonBefore;
    }
    bool repaint = false;
    for (int i = m_Cables.count - 1; i >= 0; --i) {
        if (m_Cables[i].Changed)
            repaint = true;
        if (m_Cables[i].Port.isEmpty())
            m_Cables.Delete(i);
    }
    return repaint;
}

TProgramResult CCableList::ProgramCable(int index)
{
    if (index < 0 || index >= m_Cables.count)
        return TProgramResult::Failed;
    CABLE_INFO& r = m_Cables[index];
    if (r.Programmed)
        return TProgramResult::Programmed;

    // Cables plugged or unplugged since the scan renumber the devices: the
    // number must still name this record's cable, or nothing is written.
    const auto namesRecord = [&] {
        uint32_t n = 0;
        QByteArray path;
        return m_chip.getNumDevices(n) == CABLE_SUCCESS && r.DeviceIndex >= 0 && uint32_t(r.DeviceIndex) < n
               && m_chip.getDevicePath(r.DeviceIndex, path) == CABLE_SUCCESS
               && path.left(kCableMaxPathLength) == r.Path;
    };
    if (!namesRecord())
        return TProgramResult::Moved;

    CableHandle h = 0;
    if (m_chip.open(r.DeviceIndex, h) != CABLE_SUCCESS) {
        r.Error = true;
        return TProgramResult::Failed;
    }
    // The open goes by number too: a change just before it opened another cable.
    if (!namesRecord()) {
        m_chip.close(h);
        return TProgramResult::Moved;
    }
    // Some chips of the family take one write only: never write the string
    // they already hold.
    QByteArray current;
    if (m_chip.getProductString(h, current) != CABLE_SUCCESS) {
        m_chip.close(h);
        r.Error = true;
        return TProgramResult::Failed;
    }
    if (current == productString()) {
        m_chip.close(h);
        return TProgramResult::Programmed;
    }
    const int written = m_chip.setProductString(h, productString());
    if (written != CABLE_SUCCESS)
        r.Error = true;
    if (m_chip.close(h) != CABLE_SUCCESS)
        r.Error = true;
    // Programmed is left to the next scan, which reads the string back.
    return written == CABLE_SUCCESS ? TProgramResult::Programmed : TProgramResult::Failed;
}

bool CCableList::ProgramClicked(int index)
{
    if (m_busy)
        return false;
    {
        BusyScope busy(*this);
        // A cable that moved away was not programmed either.
        if (ProgramCable(index) != TProgramResult::Programmed && index >= 0 && index < m_Cables.count)
            ShowError(QStringLiteral("Error during programming of cable in ") + m_Cables[index].Port, WARN_PROGRAMMING);
    }
    return UpdateCableList();
}

bool CCableList::ProgramAll()
{
    if (m_busy)
        return false;
    {
        BusyScope busy(*this);
        for (int i = 0; i < m_Cables.count; ++i) {
            const bool failedBefore = m_Cables[i].Error;
            const TProgramResult result = ProgramCable(i);
            if ((result == TProgramResult::Failed && !failedBefore) || result == TProgramResult::Moved)
                ShowError(QStringLiteral("Error during programming of cable in ") + m_Cables[i].Port, WARN_PROGRAMMING);
            // The numbering changed under the list: stop and rescan.
            if (result == TProgramResult::Moved)
                break;
        }
    }
    return UpdateCableList();
}

bool CCableList::RenewAll()
{
    if (m_busy)
        return false;
    const bool hadRecords = !m_Cables.IsEmpty();
    EmptyList();
    m_ShownErrors = 0;
    // The emptied list must reach the grid even when the new scan fails.
    return UpdateCableList() || hadRecords;
}

} // namespace kestrin
