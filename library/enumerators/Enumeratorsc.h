#pragma once
// Named value lists: readable names for the navigator's numeric codes, each
// kept in a section of the names file and written back at every change.

#include <QString>
#include <cstdint>
#include <vector>

namespace kestrin {
class CustomIniFile;
}

struct ENUMERATOR_ITEM {
    int32_t ID = 0;
    QString name;
};

class CEnumerator {
public:
    CEnumerator() = default;

    // Replaces the list by the section's lines ("ID=name"); a key that is not
    // a number reads as 0. The file is kept for later writes (not owned).
    void LoadFromSection(kestrin::CustomIniFile* file, const QString& section);

    // The name, or "#" and the ID when the ID is not listed.
    QString NameOf(int32_t id) const;
    // Position of the item's ID, or -1.
    int IndexOf(const ENUMERATOR_ITEM& item) const;
    // Stores the name (inserting the ID in order when new) and writes it to
    // the file; false when the ID already had that name.
    bool SetName(int32_t id, const QString& name);

    const QString& Section() const { return m_section; }
    int Count() const { return int(m_items.size()); }
    const ENUMERATOR_ITEM& At(int index) const { return m_items[size_t(index)]; }

    // A name as the names file can hold it: line breaks and other control
    // characters removed (names may come from the navigator).
    static QString SanitizedName(const QString& name);

private:
    std::vector<ENUMERATOR_ITEM> m_items; // sorted by ID
    ENUMERATOR_ITEM m_search;
    QString m_section;
    kestrin::CustomIniFile* m_file = nullptr;
};

// The fourteen enumerators of the data module, by index.
enum EnumeratorIndex : int8_t {
    ENUM_ID_MCU = 0,
    ENUM_RESET_DETECT,
    ENUM_QUARTZ_MCU,
    ENUM_STATE_TASK,
    ENUM_ID_DRIVER,
    ENUM_DRIVER_COND_WORK,
    ENUM_DRIVER_MODE,
    ENUM_DRIVER_STATE,
    ENUM_ID_TIMER,
    ENUM_TIMER_STATE,
    ENUM_LOG_TYPES,
    ENUM_LOG_TYPES_BENCH,
    ENUM_DEVICE_STATES,
    ENUM_PNP_DRIVER_TYPES,
    ENUMERATOR_COUNT
};

// Section name of an enumerator index; empty outside 0..13.
QString EnumeratorSection(int index);
