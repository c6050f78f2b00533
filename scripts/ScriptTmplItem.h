#pragma once
// A node of the template document. Its attributes are its tunes; ReadTunes
// reads them into the fields below.

#include "parameters/ParametersSet.h"
#include "scripts/ScriptNodes.h"

#include <memory>

namespace kestrin {

struct CONVERTION_MAP_ITEM;
struct SCRIPT_PARAMETER;

// Reference kinds of attribute nodes.
enum : uint8_t {
    REF_NONE = 0,
    REF_FILE = 1,
    REF_EVENTLIST = 2,
};

// Select operations (Add_operation_for_select).
enum : uint8_t {
    SELECT_BEFORE = 0,
    SELECT_AFTER = 1,
    SELECT_NONE = 3,
};

// The program's colour names (0x00BBGGRR, system colours 0x800000nn); a text
// that is neither a name nor a number gives clWindowText.
uint32_t ScriptColorFromText(const QByteArray& text);

class CScriptTmplItem : public CScriptFreeItem, public CParametersSet {
public:
    CScriptTmplItem(CScriptBaseItem* anchor, int position);
    ~CScriptTmplItem() override;

    CScriptBaseItem* GetRootItem() override;
    uint32_t GetTextColor() override;
    int GetAddingFontSize() override;
    bool GetBold() override;
    bool GetItalic() override;
    bool GetUnderline() override;
    int GetIconIdx(int state) override;
    bool IsShowInTree() override;
    QByteArray GetBasePath() override;
    void ReadTunes() override;
    bool ExpandCopies() override;
    void LinkReferenceKinds() override;
    bool CanLinkToTemplate(CScriptBaseItem*, bool) override { return false; }
    bool IsSimpleText() override { return false; }
    bool CopyFrom(CScriptBaseItem* source, bool attributesOnly, bool keepChildren) override;
    QByteArray GetFullName(int mode) override;
    QByteArray GetFullCaptionCore(bool withParents, int mode) override;
    int CountNodesWithoutTemplate(StatisticInfo* statistics, int* attributes = nullptr) override;
    int FillFreeItemsMenu(ScriptMenu* menu) override;

    // Without name: the script node's name must be the template node's.
    static bool Matches(CScriptBaseItem* templateNode, CScriptBaseItem* scriptNode, const QByteArray* name);
    // Some editor of the tunes subtree takes files of this kind.
    bool AcceptsFile(const QString& fileName);
    bool HasParameter() const { return m_parameter != nullptr; }
    SCRIPT_PARAMETER* Parameter() const { return m_parameter.get(); }
    // Exactly a template node, with a parameter.
    static bool IsTunesNode(CScriptBaseItem* node);
    CScriptTmplItem* FindByParamID(uint32_t id, bool climb);

    // The parameter set of the node's tunes subtree.
    EDITING_PARAMETER* GetParameter(uint32_t id) override;
    EDITING_PARAMETER* FirstInGroup(uint32_t groupId) override;
    EDITING_PARAMETER* NextInGroup() override;
    uint32_t NewParameterId() override;

    // Over the parameters of the tunes children, descending into each.
    bool ParameterEditorsChanged();
    // The controls (defined with them, in kestrin_scripts_ui). placement:
    // 1 panel, 2 tree, 3 both (the children of a shown control).
    void ShowParameterEditors(CScriptBaseItem* scriptNode, QWidget* parent, int placement);
    bool CheckParameterEditors(bool quiet);
    bool SaveParameterEditors();
    // Forgets the controls, which the panels destroy.
    void ForgetParameterEditors();
    // Writes the file at the name path of the first editor that takes it.
    bool PutFileReference(const QString& fileName, CScriptBaseItem* scriptNode);
    bool IsTagNode() const;
    // Empty, or the text of the failure.
    QByteArray ExpandCopy();
    bool ReadConversionItem(CONVERTION_MAP_ITEM& entry, CScriptBaseItem* destinationRoot);
    bool ConvertScript(bool checkOnly);
    // The menu caption line of an add-menu entry (empty beyond the last line).
    QByteArray MenuCaptionLine(int line) const;
    static int CompareMenuEntries(CScriptTmplItem* a, int lineA, CScriptTmplItem* b, int lineB);

    // Tunes.
    bool isAttribute = false;
    bool showInTree = false;
    bool always2Tags = true;
    uint8_t simpleText = 0;
    bool required = false;
    bool standardEditor = true;
    bool dontUseTag = false;
    uint8_t selectOperation = SELECT_NONE;
    QByteArray captionTemplate;
    // Importante_tags of a root item, else Default.
    QByteArray defaultValue;
    // Menu_caption, or Empty_menu_text of a select placeholder.
    QByteArray menuCaption;
    QByteArray extraAddOperations;
    uint32_t maximalCopyCount = 1000000;
    uint32_t minimalCopyCount = 0;
    uint32_t textColor = ScriptColorWindowText;
    int8_t fontSize = 0;
    bool bold = false;
    bool italic = false;
    bool underline = false;
    int iconIndex = -1;
    int selectedIconIndex = -1;
    int activeIconIndex = -1;
    bool definer = false;
    bool dontSaveWithoutChildren = false;
    bool copying = false;
    bool rootItem = false;
    bool convertor = false;
    bool conversionItem = false;
    uint8_t referenceKind = REF_NONE;
    bool dontShowInactiveItems = false;
    bool alwaysShowAddMenu = false;

private:
    std::unique_ptr<SCRIPT_PARAMETER> m_parameter;
    CScriptBaseItem* m_groupCursor = nullptr;
};

// Program-wide counter of parameter IDs.
uint32_t NewScriptParameterId();
void ResetScriptParameterIdCounter(uint32_t value);

} // namespace kestrin
