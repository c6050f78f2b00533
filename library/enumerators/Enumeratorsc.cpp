/*
 * Reads ID and name pairs from a section of an ini file, finds them by binary search and writes
 * changed names back to that section. Every lookup relies on the items staying sorted by ID, which
 * loading and insertion both keep up. Until a file and section are loaded, edits stay in memory.
 */
#include "library/enumerators/Enumeratorsc.h"

#include "platform/IniFile.h"

#include <algorithm>

namespace {

bool ById(const ENUMERATOR_ITEM& a, const ENUMERATOR_ITEM& b)
{
    return a.ID < b.ID;
}

} // namespace

QString EnumeratorSection(int index)
{
    // The order must follow EnumeratorIndex, since the index picks the entry directly.
    static const char* const sections[ENUMERATOR_COUNT] = {
        "ID_MCU",   "RESET_DETECT", "QUARTZ_MCU",    "STATE_TASK",      "ID_DRIVER",
        "DRIVER_COND_WORK", "DRIVER_MODE", "DRIVER_STATE", "ID_TIMER", "TIMER_STATE",
        "LOG_TYPES", "LOG_TYPES_BENCH", "DEVICE_STATES", "PnP_DRIVER_TYPES",
    };
    if (index < 0 || index >= ENUMERATOR_COUNT)
        return {};
    return QString::fromLatin1(sections[index]);
}

void CEnumerator::LoadFromSection(kestrin::CustomIniFile* file, const QString& section)
{
    m_section = section;
    m_file = file;
    m_items.clear();
    if (!file)
        return;
    const QStringList lines = file->ReadSectionValues(section);
    m_items.reserve(size_t(lines.size()));
    for (const QString& line : lines) {
        // Only the first '=' splits the line, so "5=a=b" gives ID 5 and the name "a=b".
        const qsizetype eq = line.indexOf(u'=');
        ENUMERATOR_ITEM item;
        bool ok = false;
        const int id = (eq < 0 ? line : line.left(eq)).trimmed().toInt(&ok);
        item.ID = ok ? id : 0;
        item.name = eq < 0 ? QString() : line.mid(eq + 1);
        m_items.push_back(std::move(item));
    }
    // Stable, so of several lines with one ID the first in the file stays first, and IndexOf's
    // lower_bound finds that one.
    std::stable_sort(m_items.begin(), m_items.end(), ById);
}

int CEnumerator::IndexOf(const ENUMERATOR_ITEM& item) const
{
    const auto it = std::lower_bound(m_items.begin(), m_items.end(), item, ById);
    if (it == m_items.end() || it->ID != item.ID)
        return -1;
    return int(it - m_items.begin());
}

QString CEnumerator::NameOf(int32_t id) const
{
    ENUMERATOR_ITEM key;
    key.ID = id;
    const int i = IndexOf(key);
    return i < 0 ? QStringLiteral("#%1").arg(id) : m_items[size_t(i)].name;
}

QString CEnumerator::SanitizedName(const QString& name)
{
    QString out;
    out.reserve(name.size());
    // Tabs go too, being control characters; surrogate halves have another category and stay.
    for (QChar c : name)
        if (c.category() != QChar::Other_Control && c != QChar::LineSeparator
            && c != QChar::ParagraphSeparator)
            out.append(c);
    return out;
}

bool CEnumerator::SetName(int32_t id, const QString& name)
{
    const QString clean = SanitizedName(name);
    m_search.ID = id;
    int i = IndexOf(m_search);
    // Compares the cleaned name, as that is what is stored.
    if (i >= 0 && m_items[size_t(i)].name == clean)
        return false;
    if (i < 0) {
        const auto at = std::upper_bound(m_items.begin(), m_items.end(), m_search, ById);
        // The position is taken before insert, which can invalidate the iterator.
        i = int(at - m_items.begin());
        m_items.insert(at, ENUMERATOR_ITEM{id, QString()});
    }
    m_items[size_t(i)].name = clean;
    if (m_file && !m_section.isEmpty())
        m_file->WriteString(m_section, QString::number(id), clean);
    return true;
}
