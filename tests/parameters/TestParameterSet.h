/*
 * Stores parameters in insertion order and answers the set's lookups by scanning them; one cursor
 * and one group number serve the group walk, so two walks cannot be interleaved.
 */
#pragma once
// A parameter set over a plain list, for the editing parameter's own tests.

#include "parameters/EditingParameter.h"

#include <deque>

class TestParameterSet final : public CParametersSet {
public:
    EDITING_PARAMETER& Add(uint32_t id, int32_t group, uint8_t type = ptNoData, uint8_t style = psGroup)
    {
        EDITING_PARAMETER& p = items.emplace_back();
        p.Reset(this);
        p.ID = id;
        p.GroupID = group;
        p.SetType(type);
        p.SetStyle(style);
        return p;
    }
    EDITING_PARAMETER* GetParameter(uint32_t id) override
    {
        for (auto& p : items)
            if (p.ID == id)
                return &p;
        return nullptr;
    }
    EDITING_PARAMETER* FirstInGroup(uint32_t group) override
    {
        cursor = -1;
        return NextInGroup(group);
    }
    EDITING_PARAMETER* NextInGroup() override { return NextInGroup(walkGroup); }
    // Once the counter reaches NO_PARAMETER_ID it stays there, so later calls keep returning that
    // value instead of wrapping round to used IDs.
    uint32_t NewParameterId() override { return nextId == NO_PARAMETER_ID ? NO_PARAMETER_ID : nextId++; }

    // A deque, because emplace_back leaves references to earlier elements valid, and Add hands
    // such references out.
    std::deque<EDITING_PARAMETER> items;
    uint32_t nextId = 1000;

private:
    EDITING_PARAMETER* NextInGroup(uint32_t group)
    {
        walkGroup = group;
        for (++cursor; cursor < int(items.size()); ++cursor)
            if (uint32_t(items[size_t(cursor)].GroupID) == group)
                return &items[size_t(cursor)];
        return nullptr;
    }
    int cursor = -1;
    uint32_t walkGroup = 0;
};
