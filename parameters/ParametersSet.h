#pragma once
// How a parameter reaches its parent, its children and a new number without
// knowing what kind of set holds it (the navigator's trees, a script template).

#include <cstdint>

struct EDITING_PARAMETER;

class CParametersSet {
public:
    virtual EDITING_PARAMETER* GetParameter(uint32_t id) = 0;
    // The first parameter whose GroupID is groupId; the position is the set's
    // own, so one walk over a group runs at a time per set.
    virtual EDITING_PARAMETER* FirstInGroup(uint32_t groupId) = 0;
    virtual EDITING_PARAMETER* NextInGroup() = 0;
    // A new, unused ID, or 0xFFFFFFFF when none is left.
    virtual uint32_t NewParameterId() = 0;
    virtual ~CParametersSet() = default;
};

constexpr uint32_t NO_PARAMETER_ID = 0xFFFFFFFFu;
