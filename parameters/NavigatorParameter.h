#pragma once
// One node of a description-driven parameter tree: the editing parameter,
// where the navigator keeps its value, and the tree node that shows it.

#include "parameters/EditingParameter.h"

#include <QString>
#include <cstdint>
#include <functional>

class QTreeWidgetItem;
class QWidget;
class CNavigatorParameters;
struct NAVIGATOR_DATA;

enum PARAM_PLACE : uint8_t {
    PLACE_SETTINGS_BLOCK = 0,
    PLACE_SYSTEM_INFO = 1,
    PLACE_RECORD = 2,
};

// The most a value can take in any place: one message's 16-bit length.
constexpr uint32_t MAX_PLACE_BYTES = 0xFFFF;

// Image indexes of the main window's tree image list.
enum PARAM_NODE_IMAGE : int {
    IMG_GROUP = 0,
    IMG_EDITOR = 2,
    IMG_EDITOR_SELECTED = 3,
    IMG_CHECK_OFF = 4,
    IMG_CHECK_ON = 5,
    IMG_RADIO_OFF = 6,
    IMG_RADIO_ON = 7,
};

// What a tree node carries: its parameter (none for value-list entries) and
// its two image indexes.
struct NAVIGATOR_PARAMETER;
NAVIGATOR_PARAMETER* NodeParameter(const QTreeWidgetItem* node);
void SetNodeParameter(QTreeWidgetItem* node, NAVIGATOR_PARAMETER* parameter);
int NodeImage(const QTreeWidgetItem* node);
int NodeSelectedImage(const QTreeWidgetItem* node);
void SetNodeImages(QTreeWidgetItem* node, int image, int selected);

struct NAVIGATOR_PARAMETER : EDITING_PARAMETER {
    NAVIGATOR_PARAMETER() { InitNavigatorFields(); }
    NAVIGATOR_PARAMETER(const NAVIGATOR_PARAMETER& other);
    NAVIGATOR_PARAMETER& operator=(const NAVIGATOR_PARAMETER& other) { return Assign(other); }
    ~NAVIGATOR_PARAMETER() { FreeNavigatorFields(); }

    NAVIGATOR_PARAMETER& Assign(const NAVIGATOR_PARAMETER& other);
    void InitNavigatorFields();
    void CopyNavigatorFields(const NAVIGATOR_PARAMETER& other);
    void FreeNavigatorFields() {}
    void Reset(CParametersSet* owner);

    CNavigatorParameters* GetParametersSet() const;
    bool IsActive() const;
    // As the editing parameter's, but a text or byte value keeps no room:
    // a read clears every value first, and room for a value is taken when
    // it arrives, not for each Size a description names.
    void ClearValue();

    // Sections of the owner set's description file.
    static QString SectionName(uint32_t id);
    bool LoadFromIni();
    bool DifferFromIni();
    bool SaveToIni();
    // Every key of the section with its text, as a save writes them for the
    // given place in the tree; false for a type or style unknown here.
    using SectionKeySink = std::function<void(QLatin1String key, const QString& text)>;
    bool WriteSectionKeys(uint16_t tag, int32_t groupId, const SectionKeySink& put) const;
    // The key-by-key part of DifferFromIni (the section exists).
    bool DiffersFromSection() const;

    // The navigator's raw blocks.
    bool LoadFromBuffer();
    bool DifferFromBuffer();
    bool SaveToBuffer();
    // The same with IsActive already known (a write works it out once).
    bool DifferFromBuffer(bool active) const;
    bool SaveToBuffer(bool active);
    // The block and byte offset of the value; null when the block is missing
    // or cannot hold it.
    NAVIGATOR_DATA* ValueBlock(uint32_t* offset) const;

    // The owner set's values file.
    bool LoadValueFromFile();
    bool DifferFromFile();
    bool SaveValueToFile();

    // The tree view side.
    QTreeWidgetItem* CreateNode(QTreeWidgetItem* root);
    static void SetNodeImage(QTreeWidgetItem* node, uint8_t style);
    void UpdateNodeImage();
    void CreateListNodes();
    void OnRadioNodeClick(QTreeWidgetItem* clicked);
    void OnCheckNodeClick(QTreeWidgetItem* clicked);
    void ShowValueInTree();
    // The property panel's editor: none for groups and the styles edited by
    // clicks in the tree (9 to 12). Defined with the editor controls.
    QWidget* CreateValueEditor(QWidget* parent);
    // The value as the tree caption shows it, before the style is applied.
    QString ValueText() const;
    // The text after the name in the caption (empty: the name alone).
    QString TreeValueText() const;
    // Index of the node among its siblings, -1 without a node.
    int NodeIndex() const;

    QTreeWidgetItem* Node; // not owned; its data point back here
    int32_t ParamIdx;
    int32_t StartPos;
    uint8_t Place;
    uint16_t Tag;
};

// Colour names of the 0x00BBGGRR layout ("Red" for 0x0000FF); empty when
// the colour has no name.
QString ColorName(uint32_t color);
// The value of a colour constant's name ("clRed", "clWindowText"; letter case
// ignored); false for any other text.
bool ColorFromName(QStringView name, uint32_t& color);
// A colour as the tree shows it.
QString ColorText(uint32_t color);
// The telephone template filled from a text (the text as it is when it has
// neither form).
QString TelephoneText(const QString& text);
