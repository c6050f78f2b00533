#pragma once
// Built-in field descriptions of the navigator's system information items,
// the pool of per-item copies, and one decoded item (PARAM_SECTION).

#include "library/BitBuffer.h"

#include <QByteArray>
#include <QString>
#include <cstdint>
#include <memory>
#include <vector>

class QTreeWidgetItem;
struct SECTION_DESCR;

// Field types.
enum PARAM_DESCR_TYPE : uint8_t {
    pdtSeparator = 0,
    pdtInteger = 1,
    pdtString = 2,
    pdtIP = 3,
    pdtDateTime = 4,
    pdtTelNo = 5,
    pdtFlag = 6,
    pdtEnum = 7,
    pdtBitMask = 8,
    pdtData = 9,
};

// The section of the system information items.
constexpr uint32_t SYSINFO_SECTION_ID = 1000;

struct PARAM_DESCR {
    QString name;      // the Name column, the checklist's caption
    int size = 0;      // bytes: 8 x size bits; held whole (a remainder row is long)
    int enumIndex = -1; // the enumerator naming values or bits, -1 none
    // "N=name" lines, LF-separated, used when enumIndex is -1.
    QString valueList;
    const SECTION_DESCR* pSection = nullptr;

    uint32_t id = 0;
    uint32_t firstVersion = 0;
    uint32_t lastVersion = 0xFFFFFFFFu;
    uint8_t type = pdtSeparator;
    uint32_t offset = 0;
    // 0 plain; 1 red while the item is in error; 2 the same, and not zero.
    int32_t coloring = 0;
    bool isSigned = false; // Integer
    bool isHex = false;
    QString boolTexts{}; // Flag: the texts for 0 and not 0, LF-separated
    QString zeroText{};   // Bit mask: no bit set (null: none)
    QString allSetText{}; // Bit mask: every bit set (null: none)
    bool inverted = false;

    QString TypeText() const;
    bool IsAllocated() const { return size > 4 || type == pdtString || type == pdtTelNo; }
    // The display choices of an Integer field into the display-choices file
    // (the caller flushes it).
    bool SaveDisplay() const;
    // "%u_%u_%u_" of id and versions, the key prefix in that file.
    QString DisplayKey() const;
};

struct SECTION_DESCR {
    uint32_t id = 0;
    uint32_t version = 0;
    QString key;
    QString caption;
    const PARAM_DESCR* fields = nullptr;
    int32_t count = 0;
    // Bit 0: read-only; bit 2: a row for an unclaimed remainder.
    uint32_t flags = 0;
};

// One value: the field's bytes (the low 4 in value for a small field, all of
// them in data for an allocated one).
struct PARAM_VALUE {
    const PARAM_DESCR* pDescr = nullptr;
    uint32_t value = 0;
    QByteArray data;

    // False, leaving the value, when the record is too short for the field.
    bool LoadFromBlock(const unsigned char* record, uint32_t length);
    void FreeValue();
    // Secondary rows: a text value (kept as the caller's copy).
    QString Text() const { return QString::fromUtf8(data); }
};
using ONE_PARAMETER = PARAM_VALUE;

// The pool copies of a section, one per version, kept for the whole run.
class CSectionDescrPool {
public:
    const SECTION_DESCR* Get(uint32_t id, uint32_t version);
    int CopyCount() const { return int(m_copies.size()); }
    // The field of a copy, to change its display choices; null for a field
    // of no copy (a remainder row, a result row).
    PARAM_DESCR* MutableField(const PARAM_DESCR* field);
    void Clear() { m_copies.clear(); }

private:
    struct Copy {
        SECTION_DESCR section;
        std::vector<PARAM_DESCR> fields;
    };
    std::vector<std::unique_ptr<Copy>> m_copies;
};

// One received item decoded by its description.
struct PARAM_SECTION {
    PARAM_SECTION(uint32_t itemId, uint32_t subId, const SECTION_DESCR* descr, QTreeWidgetItem* node);
    PARAM_SECTION(const PARAM_SECTION&) = delete;
    PARAM_SECTION& operator=(const PARAM_SECTION&) = delete;

    bool LoadBlock(const unsigned char* record, uint32_t length);
    void AddSecondary(const PARAM_VALUE* rows, int n);
    PARAM_VALUE* FindParam(uint32_t id);
    // The fields and the remainder row.
    int OwnRows() const;
    bool IsLoaded(int row) const { return row < loaded.bitCount && loaded.GetBit(row); }

    uint32_t itemId;
    uint32_t subId;
    const SECTION_DESCR* pSectionDescr;
    QTreeWidgetItem* pNode;
    uint32_t loadTick = 0;
    std::vector<PARAM_VALUE> values;
    QByteArray block;
    kestrin::CBitBuffer loaded;
    std::unique_ptr<PARAM_DESCR> pRemainderDescr;
};

// The built-in description of a section (null for an unknown one).
const SECTION_DESCR* BuiltInSection(uint32_t id);
CSectionDescrPool& SectionDescrPool();
// The display-choices file beside the program (its extension "prms");
// ParamscInit reads the choices into the built-in descriptions. Counted:
// only the first start and the last end act. Without a path, the running
// program's.
void ParamscInit(const QString& programPath = QString());
void ParamscDone();
QString DisplayChoicesFileName();
