#pragma once
// What the link and the parameters hand to the parameter-load history
// window, which lives above the link (the load histories are in LoadHistory.h).

#include <QString>
#include <cstdint>

// The parameter-load history window (page 0 parameters, 1 configuration).
class IParamsLoadLog {
public:
    virtual ~IParamsLoadLog() = default;
    virtual void AddLine(int page, int code, const QString& text) = 0;
    // Shows the window modally (Yes to a list of parameters not exchanged).
    virtual int ShowModal() { return 0; }
};
// Not owned; null drops the lines.
void SetParamsLoadLog(IParamsLoadLog* log);
// TParamsLoadLogForm::AddLine as the link and the parameters call it.
void ParamsLoadLogAddLine(int page, int code, const QString& text = QString());
// Shows the history window modally; nothing without one.
void ParamsLoadLogShowModal();
