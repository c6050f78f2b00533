/*
 * Simulates a bus of cable chips in memory, with failures switched on per cable. Callers address a
 * cable by its index until open() turns the index into a handle, and the handle then follows the
 * cable's id. Each chip call first goes through before(), which counts it and runs the test's
 * hook.
 */
#include "platform/fakes/FakeCableChip.h"

namespace kestrin {

FakeCableChip::Cable* FakeCableChip::plug(const QByteArray& path, const QByteArray& product, const QString& port, int at)
{
    Cable c;
    c.path = path;
    c.product = product;
    c.port = port;
    c.id = m_nextId++;
    // Any index outside the list, the default -1 included, appends.
    if (at < 0 || at > m_cables.size())
        at = int(m_cables.size());
    m_cables.insert(at, c);
    return &m_cables[at];
}

bool FakeCableChip::unplug(const QByteArray& path)
{
    for (int i = 0; i < m_cables.size(); ++i) {
        if (m_cables[i].path == path) {
            m_cables.removeAt(i);
            return true;
        }
    }
    return false;
}

void FakeCableChip::move(int from, int to)
{
    if (from >= 0 && from < m_cables.size() && to >= 0 && to < m_cables.size())
        m_cables.move(from, to);
}

FakeCableChip::Cable* FakeCableChip::cable(const QByteArray& path)
{
    for (auto& c : m_cables)
        if (c.path == path)
            return &c;
    return nullptr;
}

int FakeCableChip::calls(Call c) const
{
    return m_calls[int(c)];
}

// Runs ahead of the caller's own checks, so a cable that the hook plugs, moves or unplugs is
// already seen by the call in progress. The count is raised first, so the hook sees its own call
// included.
void FakeCableChip::before(Call c, int index)
{
    ++m_calls[int(c)];
    if (m_hook)
        m_hook(c, index);
}

// Null means either an unknown handle or a cable that has gone. Callers that must tell the two
// apart check m_open first.
FakeCableChip::Cable* FakeCableChip::byHandle(CableHandle handle)
{
    auto it = m_open.find(handle);
    if (it == m_open.end())
        return nullptr;
    for (auto& c : m_cables)
        if (c.id == it->second)
            return &c;
    return nullptr; // unplugged while open
}

int FakeCableChip::getNumDevices(uint32_t& count)
{
    before(Call::Count, -1);
    count = 0;
    if (m_countFails)
        return CABLE_SYSTEM_UNAVAILABLE;
    count = uint32_t(m_cables.size());
    return CABLE_SUCCESS;
}

int FakeCableChip::getDevicePath(int index, QByteArray& path)
{
    before(Call::Path, index);
    path.clear();
    if (index < 0 || index >= m_cables.size())
        return CABLE_DEVICE_NOT_FOUND;
    if (m_cables[index].failPath)
        return CABLE_DEVICE_IO_FAILED;
    path = m_cables[index].path.left(kCableMaxPathLength);
    return CABLE_SUCCESS;
}

int FakeCableChip::open(int index, CableHandle& handle)
{
    before(Call::Open, index);
    handle = 0;
    if (index < 0 || index >= m_cables.size())
        return CABLE_DEVICE_NOT_FOUND;
    if (m_cables[index].failOpen)
        return CABLE_ACCESS_DENIED;
    handle = m_nextHandle++;
    // Stores the id, not the index, so the handle stays with its cable when move() or plug()
    // shifts the enumeration.
    m_open[handle] = m_cables[index].id;
    return CABLE_SUCCESS;
}

int FakeCableChip::close(CableHandle handle)
{
    before(Call::Close, -1);
    auto it = m_open.find(handle);
    if (it == m_open.end())
        return CABLE_INVALID_HANDLE;
    // Looked up before the erase, because byHandle() needs the m_open entry. The handle is
    // released even when failClose makes the call report an error, and closing an unplugged cable
    // succeeds.
    Cable* c = byHandle(handle);
    m_open.erase(it);
    if (c && c->failClose)
        return CABLE_DEVICE_IO_FAILED;
    return CABLE_SUCCESS;
}

int FakeCableChip::getProductString(CableHandle handle, QByteArray& product)
{
    before(Call::Read, -1);
    product.clear();
    if (!m_open.count(handle))
        return CABLE_INVALID_HANDLE;
    Cable* c = byHandle(handle);
    if (!c)
        return CABLE_DEVICE_NOT_FOUND;
    if (c->failRead)
        return CABLE_DEVICE_IO_FAILED;
    product = c->product.left(128);
    return CABLE_SUCCESS;
}

int FakeCableChip::setProductString(CableHandle handle, const QByteArray& product)
{
    before(Call::Write, -1);
    if (!m_open.count(handle))
        return CABLE_INVALID_HANDLE;
    Cable* c = byHandle(handle);
    if (!c)
        return CABLE_DEVICE_NOT_FOUND;
    if (product.size() > kCableMaxProductLength)
        return CABLE_INVALID_PARAMETER;
    // With writeOnce the first write finds writes at 0 and passes, raising it to 1; the next one
    // fails. Refused writes change neither the string nor the counter nor the written() list.
    if (c->failWrite || (c->writeOnce && c->writes > 0))
        return CABLE_DEVICE_IO_FAILED;
    c->product = product;
    ++c->writes;
    m_written.append({c->path, product});
    return CABLE_SUCCESS;
}

bool FakeCableChip::portName(const QByteArray& path, QString& port)
{
    port.clear();
    for (const auto& c : m_cables) {
        if (c.path == path) {
            port = c.port;
            // A cable that is present but has no port gives false, the same as an unknown path.
            return !port.isEmpty();
        }
    }
    return false;
}

} // namespace kestrin
