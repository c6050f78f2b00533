#pragma once
// The property panel of tree-editing mode: a copy of one parameter's
// description in controls, loaded from the parameter, compared with it and
// written back. The main window shows it beside the parameters tree; tests
// drive it alone.

#include "library/BoxBond.h"
#include "parameters/ui/ValueEditors.h"

#include <QWidget>
#include <functional>

class QCheckBox;
class QComboBox;
class QGroupBox;
class QLabel;
class QMenu;
class QPushButton;
class QRadioButton;
class QSpinBox;
class QTabBar;
class QTableWidget;
class CNavigatorParameters;
struct NAVIGATOR_PARAMETER;

// A limit of a numeric type: whole numbers over the 64-bit ranges, or, for
// floating-point types, a double. Neither form goes through a double spin
// box, which loses whole numbers above 2^53.
class CLimitEdit : public QWidget {
    Q_OBJECT
public:
    explicit CLimitEdit(QWidget* parent = nullptr);

    // A change of form carries the value over (a fraction is rounded and saturated).
    void SetFractions(bool fractions);
    bool Fractions() const { return m_fractions; }
    void SetRange(long double lowest, long double highest);
    long double Minimum() const;
    long double Maximum() const;
    EditorInt WholeValue() const { return m_whole->Value(); }
    double FloatValue() const { return m_value; }
    // The value of either form.
    long double Value() const;
    void SetValue(long double value);
    CSpinEdit* WholeEdit() const { return m_whole; }
    QLineEdit* FractionEdit() const { return m_fraction; }

private:
    void ShowFraction();
    CSpinEdit* m_whole;
    QLineEdit* m_fraction;
    bool m_fractions = false;
    double m_value = 0;
    double m_lowest = 0;
    double m_highest = 0;
};

class CPropertyPanel : public QWidget {
    Q_OBJECT
public:
    // set: whose codes and navigator names the panel offers.
    explicit CPropertyPanel(CNavigatorParameters* set, QWidget* parent = nullptr);

    // What the panel needs of its window: the parameter of the selected node,
    // the window's update guard, and the node image of a newly chosen style.
    std::function<NAVIGATOR_PARAMETER*()> selected;
    const bool* updating = nullptr;
    std::function<void(uint8_t style)> styleChosen;
    // Runs the code choice's menu at a global point; the chosen item or null.
    std::function<QAction*(QMenu& menu, const QPoint& at)> execMenu;

    void ClearPropertyPanel();
    // The texts of the current language; the panel's contents stay.
    void ApplyTexts();
    // 1 when the parameter is shown, 0 when the panel was cleared.
    int LoadPropertyPanel(NAVIGATOR_PARAMETER* p);
    // Whether a control changed since the panel was loaded: a node only
    // looked at keeps every key, also those the controls cannot show.
    bool Touched() const { return ControlsState() != m_loadedState; }
    void LoadPositionGroup(NAVIGATOR_PARAMETER* p);
    void LoadStyleExtras(NAVIGATOR_PARAMETER* p);
    // Every control into the node.
    void ApplyEditorToNode(NAVIGATOR_PARAMETER* p);
    // Only what changed since the panel was loaded: the controls cannot show
    // all a description holds (a code beyond the list, limits wider than the
    // size, a long text, a long prefix), and what the user left stays.
    void ApplyChangesToNode(NAVIGATOR_PARAMETER* p);
    // caption: the text of the parameter's node.
    bool EditorDiffersFromNode(const NAVIGATOR_PARAMETER* p, const QString& caption) const;
    int SelectedPlace() const;
    void UpdateLimitRanges();
    // The unit text as an apply takes it.
    QString UnitText() const;

    void ParamTypeComboChange();
    void ParamSizeEditChange();
    void ParamStyleComboChange(bool bySender);
    void ToMinBtnClick();
    void ToMaxBtnClick();
    void ParamFromParamsRadioClick();
    void ParamFromSysInfoRadioClick();
    void ParamFromNewParamsRadioClick();
    void ParamCodeSelectBtnClick();
    void ParamCodeClearBtnClick();

    // A value list editor's rows joined as the parameter stores them.
    static QString JoinValueList(const QTableWidget* list);
    static void FillValueList(QTableWidget* list, const QString& stored);
    // -1 for a blank code edit.
    int64_t CodeEditValue() const;
    void SetCodeEditValue(int64_t value);

    QGroupBox* NamesGroup;
    QLineEdit* DefaultNameEdit;
    QLineEdit* RussianNameEdit;
    QLineEdit* EnglishNameEdit;
    QGroupBox* ParamPropertiesGroup;
    QComboBox* ParamTypeCombo;
    QSpinBox* ParamSizeEdit;
    QLabel* ParamMinLabel;
    QLabel* ParamMaxLabel;
    CLimitEdit* ParamMinValue;
    CLimitEdit* ParamMaxValue;
    QPushButton* ToMinBtn;
    QPushButton* ToMaxBtn;
    QComboBox* ParamStyleCombo;
    QCheckBox* ParamROCheck;
    QWidget* ExStylePanel;
    QLabel* UnitCaption;
    QLineEdit* SecondText;
    QLabel* DateTimeFormatLabel;
    QLineEdit* DateTimeFormat;
    QCheckBox* ClearBtnCheck;
    QCheckBox* WeekNumberCheck;
    QLabel* IncrementLabel;
    QSpinBox* IncrementSpin;
    QLabel* HexPrefixLabel;
    QLineEdit* HexPrefixEdit;
    QLabel* CheckedValueLabel;
    CSpinEdit* CheckedValueEdit;
    QLabel* DisableChildrenLabel;
    QComboBox* DisableChildrenCombo;
    QLabel* RadioFuncLabel;
    QComboBox* RadioFuncCombo;
    QCheckBox* FreeEditingTextCheck;
    QTabBar* CheckRadioValuesTabControl;
    QWidget* ValueListsPanel;
    QTableWidget* CheckRadioValues;
    QTableWidget* CheckRadioValuesRU;
    QTableWidget* CheckRadioValuesEN;
    QRadioButton* ParamFromNewParamsRadio;
    QRadioButton* ParamFromSysInfoRadio;
    QRadioButton* ParamFromParamsRadio;
    QComboBox* ParamCodeCombo;
    CNumericEdit* ParamCodeEdit;
    QPushButton* ParamCodeSelectBtn;
    QPushButton* ParamCodeClearBtn;
    QLabel* ParamStartPositionLabel;
    QSpinBox* ParamStartPositionEdit;

private:
    // What the controls were loaded from: broken when they are loaded or
    // cleared again, so a question about them acts on no other node.
    kestrin::CBoxSubject m_loaded;
    void BuildValueList(QTableWidget* list);
    void ValueListItemChanged(QTableWidget* list, int row, int column);
    bool Updating() const { return updating && *updating; }
    // The code edit is hidden and shown by the place; its hint only for new-style records.
    void ShowCodeHint(const QString& hint, bool shown);

    CNavigatorParameters* m_set;
    bool m_filling = false;
    QString ControlsState() const;
    int FillPropertyPanel(NAVIGATOR_PARAMETER* p);
    QString m_loadedState;
    // What the controls would apply, as loaded: an edit applies only the
    // fields it changed.
    struct PanelImage {
        QString name, nameRu, nameEn;
        int type = -1;
        uint32_t size = 0;
        uint8_t place = 0;
        int32_t paramIdx = -1, startPos = 0;
        int64_t minS = 0, maxS = 0;
        uint64_t minU = 0, maxU = 0;
        double minD = 0, maxD = 0;
        int style = -1;
        bool readOnly = false, clearBtn = false, weekNumbers = false, freeText = false;
        QString format, hexPrefix;
        uint32_t increment = 0;
        uint8_t radioFunc = 0, disableChildren = 0;
        int32_t valueS = 0;
        QString list, listRu, listEn, unit;
    };
    PanelImage ReadControls() const;
    void ApplyControls(NAVIGATOR_PARAMETER* p, bool all);
    void TakeLoadedState();
    PanelImage m_loadedImage;
    // The code box begins with "<Not used>".
    bool m_notUsedShown = false;
};
