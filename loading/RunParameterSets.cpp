#include "loading/RunParameterSets.h"

#include "link/DataM.h"
#include "parameters/NavigatorParameters.h"

namespace {
// A set keeps its callbacks after the run that gave them has ended (a tree
// request still pending when the run was cancelled): they reach the run only
// while one is active.
bool RunActive()
{
    const TData* data = TData::Instance();
    return data && data->IsProgrammingActive();
}
} // namespace

CNavigatorRunParameterSets::CNavigatorRunParameterSets(SetLookup lookup) : m_lookup(std::move(lookup)) {}

CNavigatorParameters* CNavigatorRunParameterSets::Set(int kind) const
{
    if (m_lookup)
        return m_lookup(kind);
    return kind == 0 ? ParametersSet : kind == 1 ? ConfigurationSet : nullptr;
}

void CNavigatorRunParameterSets::RequestTreeFromDevice(int kind, PROGRESS_CALLBACK callback)
{
    CNavigatorParameters* set = Set(kind);
    if (!set) {
        callback(PROGRESS_ERROR, QString());
        return;
    }
    set->RequestTreeFromDevice([callback = std::move(callback)](int code, const QString& text) {
        if (RunActive())
            callback(code, text);
    });
}

void CNavigatorRunParameterSets::WithdrawTreeRequest(int kind)
{
    if (CNavigatorParameters* set = Set(kind))
        set->WithdrawTreeRequest();
}

bool CNavigatorRunParameterSets::LoadValuesFromFile(int kind, const QString& path, QString* errorText)
{
    CNavigatorParameters* set = Set(kind);
    return set && set->LoadValuesFromFile(path, errorText);
}

bool CNavigatorRunParameterSets::SaveValuesToNavigator(int kind, ValuesCallback callback, QString* errorText)
{
    CNavigatorParameters* set = Set(kind);
    if (!set)
        return false;
    return set->SaveValuesToNavigator(
        [callback = std::move(callback)](CNavigatorParameters*, uint8_t result, const QString& text) {
            // True releases the callback: a run gone hears nothing more.
            return RunActive() ? callback(result, text) : true;
        },
        errorText);
}
