#pragma once
// The editor of one attribute of a script node, declared by a tunes node of
// the template: where the value lives (an attribute path), how it is read
// from the node and written back. The controls are built by the editor.

#include "parameters/EditingParameter.h"

#include <QByteArray>
#include <QList>

namespace kestrin {

class CScriptBaseItem;
class CScriptTmplItem;

// Special objects of an edit (ExtraCode of style 1).
enum : uint8_t {
    SO_NONE = 0,
    SO_WAVE_FILE = 1,
    SO_TEXT_FILE = 2,
    SO_EVENTLIST = 3,
    SO_ROUTE_NAME = 4,
    SO_SUBROUTE_NAME = 5,
};

// Check box functions (RadioFunc of style 9); radio buttons use 0 equal,
// 1 not equal and the two tag functions.
enum : uint8_t {
    CF_BIT_SET = 0,
    CF_BIT_CLEAR = 1,
    CF_VALUE_EQUAL = 2,
    CF_VALUE_NOT_EQUAL = 3,
    CF_TAG_EXISTS = 16,
    CF_TAG_NOT_EXISTS = 17,
};

// When the control is shown.
enum : uint8_t {
    VISIBLE_ALWAYS = 0,
    VISIBLE_IF_BASE_PATH = 1,
    VISIBLE_IF_ATTRIBUTE = 2,
};

struct SCRIPT_PARAMETER : EDITING_PARAMETER {
    SCRIPT_PARAMETER(CScriptTmplItem* owner, int32_t groupId);
    ~SCRIPT_PARAMETER();
    SCRIPT_PARAMETER(const SCRIPT_PARAMETER&) = delete;
    SCRIPT_PARAMETER& operator=(const SCRIPT_PARAMETER&) = delete;

    static uint8_t ParseType(const QByteArray& word);
    static uint8_t ParseStyle(const QByteArray& word);
    CScriptTmplItem* GetOwnerNode() const { return m_owner; }
    // The attribute path of the value in the script node.
    QByteArray NamePath() const;

    void LoadParamsFromScript();
    bool LoadValueFromScript(CScriptBaseItem* scriptNode);
    bool SaveValueToScript();
    bool IsHiddenByParents() const;
    bool IsActive() const;
    bool IsEnabled() const;
    bool AcceptsFile(const QString& fileName) const;
    // ---- the editor control (defined with the controls, in kestrin_scripts_ui) ----
    // Made on parent the first time; the file edits get their buttons.
    QWidget* CreateEditor(QWidget* parent);
    QWidget* Control() const { return static_cast<QWidget*>(control); }
    bool CheckEditorValue(bool quiet);
    bool SaveValue();
    bool ReloadEditingValue();
    void UpdateEditorState(bool subtree);
    void OnCheckRadioWasClick(bool propagate);
    // A wave or text file edit's file on the PC, else empty.
    QString GetFilePath() const;
    bool IsFileEdit() const;
    void SelectFile();
    void PlayFile();
    static void StopPlaying();
    void EditFile();
    void ChooseEventlist();
    void OnEditChange();
    void RefreshButtons();
    // Drags onto a file edit: only the editor's files tree, only a file the
    // edit takes; the drop puts it into the edit as typed text.
    bool OnDragOver(const QObject* source) const;
    bool OnDragDrop(const QObject* source);

    // The non-empty "name/" values of the document's eventlists, in order.
    static QList<QByteArray> CollectEventlistNames(CScriptBaseItem* document);
    // Route part of every other eventlist's name and of every nextlist.
    static bool RenameRouteReferences(CScriptBaseItem* document, CScriptBaseItem* except, const QByteArray& route);
    static bool RenameReferences(CScriptBaseItem* document, const QByteArray& oldValue, const QByteArray& newValue);

    int32_t controlTop = 0;
    int32_t controlLeft = 0;
    int32_t controlHeight = 25;
    int32_t controlWidth = 201;
    void* control = nullptr; // the editor control, owned by the panel that shows it
    CScriptBaseItem* node = nullptr;
    QByteArray operationsChecked;
    QByteArray operationsUnchecked;
    bool useDefault = true;
    bool showOnTree = false;
    uint8_t visibleCondition = VISIBLE_ALWAYS;
    bool visible = true;
    // The check value of a floating-point check box or radio button.
    double checkFloat = 0;

private:
    // The function with radio codes turned into check box codes; false (with
    // an internal error) for an unknown radio function.
    bool Function(uint8_t& function, const char* method) const;
    // The node's value at the name path, or its declaration's default.
    bool OldValue(QByteArray& value) const;
    bool ParseNumber(const QByteArray& text, uint64_t& bits) const;
    QByteArray NumberText(uint64_t bits, bool signedDecimal) const;

    CScriptTmplItem* m_owner;
};

} // namespace kestrin
