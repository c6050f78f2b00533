#pragma once
// The description, value and editing state of one parameter: the base of the
// parameter trees' nodes and of the script editor's attribute parameters.
// A plain record copied by value; every text and the value storage are its own.

#include "parameters/ParametersSet.h"

#include <QByteArray>
#include <QList>
#include <QString>
#include <cstdint>
#include <vector>

class QObject;
class QWidget;

enum PARAM_TYPE : uint8_t {
    ptNoData = 0,
    ptInt = 1,
    ptUInt = 2,
    ptHex = 3,
    ptFloat = 4,
    ptStr = 5,
    ptData = 6,
};
constexpr uint8_t PARAM_TYPE_LAST = ptData;

enum PARAM_STYLE : uint8_t {
    psGroup = 0,
    psEdit = 1,
    psDate = 2,
    psTime = 3,
    psSpinEdit = 4,
    psSpinner = 5,
    psTrackBar = 6,
    psColor = 7,
    psCombo = 8,
    psCheck = 9,
    psRadio = 10,
    psRadioGroup = 11,
    psCheckGroup = 12,
    psIP = 13,
    psTelNo = 14,
    psLabel = 15,
};
// The last style a description file may name (labels are the scripts' own).
constexpr uint8_t PARAM_STYLE_LAST_IN_TREE = psTelNo;

enum PARAM_STATE : uint8_t {
    PS_UNDEFINED = 0,
    PS_FROM_FILE = 1,
    PS_FROM_NAVIGATOR = 2,
    PS_CHANGED = 3,
    PS_FROM_SCRIPT = 4,
};

// Check and radio functions (RadioFunc); 2, 3, 16 and 17 are the scripts'.
enum PARAM_CHECK_FUNC : uint8_t {
    cfEqual = 0,
    cfNotEqual = 1,
    cfTagExists = 2,
    cfTagNotExists = 3,
    cfBitSet = 16,
    cfBitClear = 17,
};

// Results of CheckValue.
enum PARAM_CHECK : int {
    PC_VALID = 0,
    PC_OUT_OF_RANGE = 1,
    PC_NOT_SELECTED = 2,
    PC_NOT_DEFINED = 3,
    PC_BAD_FORMAT = 4,
};

// Results of CheckFloatText.
enum FLOAT_TEXT_CHECK : int {
    FT_OK = 0,
    FT_TOO_LONG = 1,
    FT_TOO_MANY_DECIMALS = 2,
    FT_NOT_A_NUMBER = 3,
    FT_OUT_OF_RANGE = 4,
};

// One "key=caption" entry of a tab-separated value list.
struct VALUE_LIST_ENTRY {
    QString key;
    QString caption;
};
QList<VALUE_LIST_ENTRY> ParseValueList(const QString& list);

// Value and text storage beyond this many bytes is refused (a description
// can name any Size).
constexpr uint32_t MAX_VALUE_STORAGE = 16u * 1024u * 1024u;

struct EDITING_PARAMETER {
    EDITING_PARAMETER() { Init(); }
    EDITING_PARAMETER(const EDITING_PARAMETER& other) { CopyFrom(other); }
    EDITING_PARAMETER& operator=(const EDITING_PARAMETER& other) { return Assign(other); }
    ~EDITING_PARAMETER() { Free(); }

    EDITING_PARAMETER& Assign(const EDITING_PARAMETER& other);
    void CopyFrom(const EDITING_PARAMETER& other);
    void Free();
    void Init();
    void Reset(CParametersSet* owner);

    static int TypeClass(uint8_t type);
    static int StyleClass(uint8_t style);
    int TypeClass() const { return TypeClass(Type); }
    int StyleClass() const { return StyleClass(Style); }

    void SetType(uint8_t type);
    void SetStyle(uint8_t style);
    // Empty texts are kept as null.
    void SetName(const QString& text);
    void SetNameRu(const QString& text);
    void SetNameEn(const QString& text);
    // By the texts table's current language (0 English, 1 Russian).
    QString GetName() const { return GetNameIn(CurrentLanguage()); }
    QString GetValueList() const { return GetValueListIn(CurrentLanguage()); }
    QString GetNameIn(int language) const;
    QString GetValueListIn(int language) const;
    static int CurrentLanguage();
    QString GetFullName() const;
    CParametersSet* GetOwner() const { return Owner; }
    EDITING_PARAMETER* Parent() const;

    // Types 5 and 6: the buffer holds Size + 1 or Size bytes. False (with an
    // internal error for a wrong call) when there is no such storage.
    bool PrepareValue(bool clear);
    void ClearValue();
    void MarkChanged() { State = PS_CHANGED; }
    int CheckFloatText(const QString& text, double* result) const;
    int CheckValue() const;
    // With the active state already known (a pass over a whole tree works
    // it out once per parameter).
    int CheckValue(bool active) const;
    int FindValueInList() const;
    int CountSelected() const;
    bool IsActive() const;
    // IsActive's parts: the parameter's own (read-only, no value yet) and
    // what it does to its descendants as their ancestor.
    bool ActiveByOwnState() const;
    bool DisablesDescendants() const;
    bool IsEnabledByParents() const;

    bool IsLinkedToRoot(int depth) const;
    bool RepairLinks(int depth);

    static int CompareById(const EDITING_PARAMETER& a, const EDITING_PARAMETER& b);
    static int CompareByGroup(const EDITING_PARAMETER* a, const EDITING_PARAMETER* b);

    // ---- the value ----
    int64_t GetInt() const { return int64_t(ValueBits); }
    uint64_t GetUInt() const { return ValueBits; }
    double GetDouble() const;
    void SetInt(int64_t v) { ValueBits = uint64_t(v); }
    void SetUInt(uint64_t v) { ValueBits = v; }
    void SetDouble(double v);
    // Styles 9 and 10: the checked state in the low 32 bits.
    uint32_t GetChecked() const { return uint32_t(ValueBits); }
    void SetChecked(uint32_t v) { ValueBits = (ValueBits & ~uint64_t(0xFFFFFFFFu)) | v; }
    // Types 5 and 6: the owned buffer and its allocated size.
    unsigned char* ValueData() { return ValueBuffer.empty() ? nullptr : ValueBuffer.data(); }
    const unsigned char* ValueData() const { return ValueBuffer.empty() ? nullptr : ValueBuffer.data(); }
    uint32_t ValueAllocated() const { return uint32_t(ValueBuffer.size()); }
    // Type 5: the text up to its zero (Windows-1251 in the buffer); the setter
    // prepares the buffer and cuts the text to Size bytes.
    QString GetTextValue() const;
    bool SetTextValue(const QString& text);
    // Type 6: the bytes (the whole buffer).
    QByteArray GetBytesValue() const;
    bool SetBytesValue(const QByteArray& bytes);
    // The value as a list key is written (FindValueInList, tree captions).
    QString ListFormText() const;

    // ---- editor controls (defined with the controls, in kestrin_parameters_ui) ----
    // The control for the style and type, made with parent as owner and
    // parent; null for a style or type without one.
    QWidget* CreateEditor(QWidget* parent);
    // Unless quiet, a refusal is shown in a box captioned with the name.
    bool CheckEditorValue(QWidget* editor, bool quiet);
    // Writes the control's contents into the value; a refusal leaves the
    // value as it was. The state is not changed.
    bool SaveValue(QWidget* editor);
    // Check, save and destroy; the control stays when refused.
    bool ApplyAndFreeEditor(QWidget* editor);
    // Puts the value into the control; the state stays as it was.
    bool ReloadEditingValue(QWidget* editor);
    void OnListChanging() { State = PS_CHANGED; }
    void OnListChange() { State = PS_CHANGED; }
    // Key filters of the edits: false drops the key.
    static bool HexKeyPress(QChar key);
    bool FloatKeyPress(QWidget* sender, QChar key) const;
    // Focus moves between the fields of the IP and telephone panels: true
    // when the key was consumed.
    static bool IPKeyDown(QObject* sender, int key);
    static bool IPKeyPress(QObject* sender, QChar key);
    static bool PhoneKeyDown(QObject* sender, int key);
    static bool PhoneKeyPress(QObject* sender, QChar key);
    // Parts of the above: the value into a control of the style, the text
    // number of a refusal (0 none), a list key into the value.
    bool LoadEditor(QWidget* editor, double dateTime);
    int EditorRefusal(QWidget* editor) const;
    bool SaveListKey(const QString& key);

    // ---- fields ----
    uint32_t ID;
    QString Name;
    QString Name_RU;
    QString Name_EN;
    QString SecondText;
    int32_t GroupID;
    CParametersSet* Owner; // not owned
    uint32_t Size;
    uint8_t Type;
    uint8_t Style;
    bool ReadOnly;
    uint8_t State; // PARAM_STATE

    // Limits by type: 1 MinS/MaxS, 2 and 3 MinU/MaxU, 4 MinD/MaxD.
    int64_t MinS, MaxS;
    uint64_t MinU, MaxU;
    double MinD, MaxD;
    // Type 4 text rules.
    uint8_t MaxNoOfSimbols;
    uint8_t CiphersPastDot;
    bool AutoTrim;
    bool AutoRange;

    // Style data; a change of style class clears it.
    uint8_t GroupView;      // style 0: the group box's view (scripts)
    QString Format;         // styles 1, 2, 3
    bool EnableClearBtn;    // style 2
    bool ShowWeekNumbers;   // style 2
    uint8_t ExtraCode;      // style 1: the special object; style 8: version/display flag (scripts)
    uint32_t Increment;     // styles 4, 5, 6
    QString HexPrefix;      // style 5, at most 4 characters
    QString ValueList;      // styles 8, 11, 12
    QString ValueList_RU;
    QString ValueList_EN;
    int32_t ValueS;         // styles 9, 10: the bit or value a check or radio stands for
    QString ValueSText;     // styles 9, 10 with types 5 and 6: the same as a text
    uint8_t DisableChildren; // 0 never, 1 while unchecked, 2 while checked
    uint8_t RadioFunc;      // PARAM_CHECK_FUNC
    bool Make_children_invisible;
    bool FreeEditingText;   // style 8

    uint64_t ValueBits;     // types 1 to 4, styles 9 and 10
    std::vector<unsigned char> ValueBuffer; // types 5 and 6 (not for styles 9 and 10)

private:
    void ClearStyleData();
    void ResetLimits(int typeClass);
};

// The smallest or largest value of a numeric type of that size; 0 for
// anything else.
long double NumericLimit(uint8_t type, uint32_t size, bool maximum);
