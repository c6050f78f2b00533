/*
 * Holds the data passed between a template's conversion entries and the walk over a script. A
 * CConversionMap owns the entries, and each CONVERTION_CONTEXT_ITEM points at one of them and at
 * its parent context. The node pointers are plain references to trees kept elsewhere.
 */
#pragma once
// Tag statistics, extra find indexes of group chains and the conversion of a
// script to another template root.

#include "scripts/ScriptBaseItem.h"

#include <vector>

namespace kestrin {

struct STATISTIC_TAG {
    QByteArray tag;
    int32_t count = 0;
};

class StatisticInfo : public CSimpleBuffer<STATISTIC_TAG> {
public:
    StatisticInfo() = default;
    StatisticInfo(const QByteArray& tags, const QByteArray& separator);
    bool SetTags(const QByteArray& tags, const QByteArray& separator);
    void Reset();
    bool Add(const QByteArray& tag, int n);
    int Total() const;
    // Sum of the amounts whose tag is not in the list.
    int32_t otherCount = 0;
};

class CExtraFindIndexes : public CSimpleBuffer<int> {
public:
    bool Parse(const QByteArray& text);
    void SetStart(int level);
    // Null-safe: 0 when called on no object.
    static int First(CExtraFindIndexes* indexes);
    static int Next(CExtraFindIndexes* indexes);
    int Get(int level) const;
    int32_t startLevel = 0;
    // -1 until First is called; Next refuses to step from there.
    int32_t currentLevel = -1;
};

struct CONVERTION_MAP_ITEM {
    CScriptBaseItem* source = nullptr;
    CScriptBaseItem* destination = nullptr;
    // How many parents above a node may be tried for the source; -1 sets no practical limit.
    int32_t recursionCount = -1;
    int32_t matchTemplate = 0;
    CExtraFindIndexes extraIndexes;
};

class CConversionMap : public CDynamicBuffer<CONVERTION_MAP_ITEM> {
public:
    explicit CConversionMap(CScriptBaseItem* destinationRoot);
    int Add(CScriptBaseItem* templateNode);
    bool IsEmpty() const { return count == 0; }
    bool Find(CONVERTION_CONTEXT_ITEM* context, CScriptBaseItem* scriptNode);
    CScriptBaseItem* destinationRoot = nullptr;
};

// The form taking a parent copies only map and checkOnly, so Fill must succeed before the rest is
// read.
struct CONVERTION_CONTEXT_ITEM {
    CONVERTION_CONTEXT_ITEM(CConversionMap* map, bool checkOnly);
    explicit CONVERTION_CONTEXT_ITEM(CONVERTION_CONTEXT_ITEM* parent);
    bool Fill(CScriptBaseItem* scriptNode);
    CONVERTION_CONTEXT_ITEM* FindNearestMapped();
    CONVERTION_CONTEXT_ITEM* FindTopUnmapped();

    CONVERTION_CONTEXT_ITEM* parent = nullptr;
    CConversionMap* map = nullptr;
    int32_t checkOnly = 0;
    CONVERTION_MAP_ITEM* item = nullptr;
    // Steps from the node, or from its template, up to the entry's source; 0 is the source itself.
    int32_t level = -1;
    CScriptBaseItem* sourceTemplate = nullptr;
    // Null means the node has no place under the new root.
    CScriptBaseItem* destination = nullptr;
    CScriptBaseItem* node = nullptr;
};

} // namespace kestrin
