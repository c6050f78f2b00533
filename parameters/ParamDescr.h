#pragma once
// Field and section descriptions as the bit-flags checklist reads them.

#include <QString>
#include <cstdint>

struct SECTION_DESCR;

struct PARAM_DESCR {
    QString name;      // the checklist's caption
    int size = 0;      // bytes: 8 x size bits
    int enumIndex = -1; // the enumerator naming the bits, -1 none
    // "N=name" lines, LF-separated, used when enumIndex is -1.
    QString valueList;
    const SECTION_DESCR* pSection = nullptr;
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
