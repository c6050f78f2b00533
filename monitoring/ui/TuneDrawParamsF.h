#pragma once
// The display settings of one load history curve: line width, line colours
// for normal and overload data, bar and caption colours for fresh and expired
// data, bold captions. Every change goes to the history at once.

#include <QDialog>
#include <QImage>

class CLoadMCUHistory;
class CVorelMessage;
class QCheckBox;
class QChartView;
class QLabel;
class QPushButton;
class QSpinBox;
class TData;

class TTuneDrawParamsForm : public QDialog {
    Q_OBJECT
public:
    explicit TTuneDrawParamsForm(TData& data, QWidget* parent = nullptr);
    ~TTuneDrawParamsForm() override;

    // Shows the dialog modally for the history.
    void Execute(CLoadMCUHistory* history, const QString& caption);
    // What Execute does before the dialog runs.
    void Open(CLoadMCUHistory* history, const QString& caption);
    // Mask: 1 line, 2 fresh bar, 4 expired bar.
    void DrawPreview(int mask);
    void ChooseColor(int part, bool bad);
    void BoldClicked(bool first);
    // The bar preview of one side, as drawn.
    static QImage DrawBar(const CLoadMCUHistory& history, bool bad, int width, int height);

    CLoadMCUHistory* m_pHistory = nullptr;
    QChartView* ImageLine = nullptr;
    QLabel* ImageBarNorm = nullptr;
    QLabel* ImageBarExp = nullptr;
    QSpinBox* LineWidth = nullptr;
    QPushButton* LineColorBtn = nullptr;
    QPushButton* OverloadColorBtn = nullptr;
    QPushButton* BarNormByLineBtn = nullptr;
    QPushButton* BarNormColorBtn = nullptr;
    QPushButton* BarNormTextColorBtn = nullptr;
    QCheckBox* BarBoldText1Check = nullptr;
    QPushButton* BarExpByLineBtn = nullptr;
    QPushButton* BarExpColorBtn = nullptr;
    QPushButton* BarExpTextColorBtn = nullptr;
    QCheckBox* BarBoldText2Check = nullptr;
    QPushButton* CloseBtn = nullptr;
    QImage BarNormImage;
    QImage BarExpImage;

private:
    void OnDataMessage(CVorelMessage*) {}
    TData& m_data;
};

// The one dialog of the run; null until the program made it.
extern TTuneDrawParamsForm* TuneDrawParamsForm;
