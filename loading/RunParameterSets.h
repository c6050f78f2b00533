#pragma once
// Stage 12's parameter sets over the program's two CNavigatorParameters.

#include "loading/ProgrammingRun.h"

#include <functional>

class CNavigatorParameters;

class CNavigatorRunParameterSets final : public IRunParameterSets {
public:
    using SetLookup = std::function<CNavigatorParameters*(int kind)>;
    // Without a lookup: the program's ParametersSet and ConfigurationSet,
    // looked up at each call (they are made after the engine).
    explicit CNavigatorRunParameterSets(SetLookup lookup = {});

    void RequestTreeFromDevice(int kind, PROGRESS_CALLBACK callback) override;
    void WithdrawTreeRequest(int kind) override;
    bool LoadValuesFromFile(int kind, const QString& path, QString* errorText) override;
    bool SaveValuesToNavigator(int kind, ValuesCallback callback, QString* errorText) override;

private:
    CNavigatorParameters* Set(int kind) const;

    SetLookup m_lookup;
};
