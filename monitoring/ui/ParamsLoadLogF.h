#pragma once
// A time-stamped account of every load and save of parameter values and of
// the parameter tree, one page per parameter set.

#include "link/MonitoringServices.h"
#include "library/ui/BoundDialog.h"

#include <QDialog>

class CVorelMessage;
class QTabWidget;
class QTextEdit;
class QToolButton;
class TData;

class TParamsLoadLogForm : public QDialog, public IParamsLoadLog {
    Q_OBJECT
public:
    explicit TParamsLoadLogForm(TData& data, QWidget* parent = nullptr);
    ~TParamsLoadLogForm() override;

    // set 0 the parameters, any other the configuration.
    void AddLine(int set, int kind, const QString& detail) override;
    void SetTexts();
    void SaveBtnClick();
    // Modal, as the parameter exchange asks after a partial exchange.
    int ShowModal() override { return kestrin::ExecBound(*this); }

    static constexpr int MaxLines = 3000;

    QTabWidget* LogPages = nullptr;
    QWidget* ParamsPage = nullptr;
    QWidget* ConfPage = nullptr;
    QTextEdit* ParamsLog = nullptr;
    QTextEdit* ConfLog = nullptr;
    QWidget* ButtonsPanel = nullptr;
    QToolButton* SaveBtn = nullptr;
    QToolButton* CloseBtn = nullptr;

private:
    void OnDataMessage(CVorelMessage* message);

    TData& m_data;
};
