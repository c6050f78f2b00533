#pragma once
// A description-driven parameter set: the parameters of one tree, the codes
// of the navigator's settings blocks, the binding to a tree view and the data
// buffer of the navigator's values. The program keeps two for its whole run.

#include "library/BitBuffer.h"
#include "library/Buffers.h"
#include "parameters/NavigatorParameter.h"

#include <QList>
#include <QString>
#include <QStringList>
#include <functional>
#include <memory>

class QTreeWidget;
class QTreeWidgetItem;
class CNavigatorDataBuffer;
struct PARAM_NAME_ITEM;
class CVorelMessage;

namespace kestrin {
class MemIniFile;
}

// Flags of ReportTreeProblem.
enum TREE_PROBLEM_FLAGS : unsigned {
    TP_CLEAR = 1,
    TP_BOX = 2,
    TP_FATAL = 4,
};

// Tree view attach modes of AddParameter.
enum NODE_ATTACH_MODE : int {
    NA_ADD = 0,
    NA_ADD_FIRST = 1,
    NA_ADD_CHILD = 2,
    NA_ADD_CHILD_FIRST = 3,
    NA_INSERT = 4,
};

class CNavigatorParameters final : public CParametersSet {
public:
    using ParameterOperation = bool (NAVIGATOR_PARAMETER::*)();
    using TreeLoadedCallback = std::function<void()>;

    CNavigatorParameters(CNavigatorDataBuffer* buffer, int kind);
    ~CNavigatorParameters() override;
    CNavigatorParameters(const CNavigatorParameters&) = delete;
    CNavigatorParameters& operator=(const CNavigatorParameters&) = delete;

    // ---- CParametersSet ----
    NAVIGATOR_PARAMETER* GetParameter(uint32_t id) override;
    NAVIGATOR_PARAMETER* FirstInGroup(uint32_t groupId) override;
    NAVIGATOR_PARAMETER* NextInGroup() override;
    uint32_t NewParameterId() override;

    int IndexOfId(uint32_t id) const;
    int Count() const { return m_params.count; }
    NAVIGATOR_PARAMETER* At(int index) const { return m_params.data[index]; }

    void AttachTree(QTreeWidgetItem* root, TreeLoadedCallback onTreeLoaded);
    void Clear();
    bool CallForParameter(ParameterOperation operation, NAVIGATOR_PARAMETER* parameter, QString* errorText);

    // ---- parameter codes ----
    void GetParamCodes(QStringList& list) const;
    const QStringList& ParamCodes() const { return m_paramCodes; }
    bool SetParamCode(int index, const QString& text);
    bool MoveParamCode(int from, int to);
    void SyncParamCodes(const QStringList& edited);

    // ---- tree editing ----
    QTreeWidgetItem* AddParameter(QTreeWidgetItem* node, int attachMode);
    bool DeleteParameter(QTreeWidgetItem* node);
    int AddParameterFromName(const PARAM_NAME_ITEM* entry, NAVIGATOR_PARAMETER** receiver);
    int AddAllUnusedIds(int range);

    // ---- the description file ----
    QString DescriptionFileName(bool fromDevice) const;
    bool LoadTree(bool fromDevice, QString* errorText = nullptr);
    bool ReportTreeProblem(const QString& text, QString* errorText, unsigned flags);
    bool ReportTreeProblem(short textNumber, QString* errorText, unsigned flags);
    kestrin::MemIniFile* DescriptionFile() const { return m_descriptionFile.get(); }
    // Reads a description file into memory without loading the tree.
    bool UseDescriptionFile(const QString& fileName);

    // ---- state ----
    int Kind() const { return m_kind; }
    CNavigatorDataBuffer* DataBuffer() const { return m_dataBuffer; }
    QTreeWidgetItem* RootNode() const { return m_rootNode; }
    QTreeWidget* TreeView() const { return m_treeView; }
    NAVIGATOR_PARAMETER& Template() { return m_template; }
    uint32_t NextNewId() const { return m_nextNewId; }
    void SetNextNewId(uint32_t id) { m_nextNewId = id; }
    bool IsDataBroken() const { return m_dataBroken != 0; }
    bool AutoLoadTree() const { return m_autoLoadTree; }
    bool IsHandlerAttached() const { return m_handlerAttached; }
    bool LoadedFromDevice() const { return m_loadedFromDevice; }
    void SetDeviceCopyWritten(bool written) { m_deviceCopyWritten = written; }
    int32_t GroupCursor() const { return m_groupCursor; }
    const kestrin::CBuffer<NAVIGATOR_PARAMETER*>& GroupIndex() const { return m_bufParamsByGroups; }

    QString DescriptionName;
    int32_t FileVersion = 0;

    // The navigator's messages for the tree fetched from it (filled by the
    // tree-fetch code; nothing to do until then).
    void OnDeviceMessage(CVorelMessage* message);

    // Where the description files lie; empty: beside the program.
    void SetDescriptionFolder(const QString& folder) { m_descriptionFolder = folder; }

    // Seams for the failures no file can cause. Each returns true to fail.
    struct Faults {
        std::function<bool()> append;      // the list cannot take a parameter
        std::function<bool()> createNode;  // a tree node cannot be made
        std::function<bool()> readFile;    // the description cannot be read
        // Sees every parameter just read from its section.
        std::function<void(NAVIGATOR_PARAMETER&)> sectionLoaded;
    };
    static Faults& TestFaults();
    // What ends the program after a fatal tree problem (tests catch it).
    static void SetFatalExit(std::function<void(int)> exitFunction);

private:
    friend struct NAVIGATOR_PARAMETER;
    static int CompareParamsById(const void* key, NAVIGATOR_PARAMETER* const* item);
    static int CompareParamsByGroup(const void* key, NAVIGATOR_PARAMETER* const* item);

    // A fresh copy of the template, appended (with the group index); null
    // when the list cannot take it.
    NAVIGATOR_PARAMETER* AppendParameter();
    void FatalExit();
    bool TreeEditingMode() const;
    QString DeviceTypeText() const;
    void DeleteNodesBelowRoot();
    bool AskTree(short textNumber, bool first);
    void BuildGroupIndex();
    int AddParameterFromName(const PARAM_NAME_ITEM* entry, NAVIGATOR_PARAMETER** receiver, QList<uint16_t>& chain);
    int FirstBrokenChain();
    bool RepairStructure();

    kestrin::CDynamicBuffer<NAVIGATOR_PARAMETER*> m_params; // owns the parameters
    QStringList m_paramCodes;
    kestrin::CBuffer<NAVIGATOR_PARAMETER*> m_bufParamsByGroups;
    NAVIGATOR_PARAMETER m_template;
    NAVIGATOR_PARAMETER* m_templatePtr = &m_template;
    CNavigatorDataBuffer* m_dataBuffer;
    QTreeWidget* m_treeView = nullptr;
    QTreeWidgetItem* m_rootNode = nullptr;
    TreeLoadedCallback m_onTreeLoaded;
    uint32_t m_nextNewId = 0;
    int32_t m_dataBroken = 0;
    int32_t m_groupCursor = -1;
    int m_kind;
    bool m_loadedFromDevice = false;
    bool m_deviceCopyWritten = false;
    bool m_autoLoadTree = false;
    bool m_handlerAttached = false;
    bool m_valuesPresent = false;
    std::unique_ptr<kestrin::MemIniFile> m_descriptionFile;
    std::unique_ptr<kestrin::MemIniFile> m_valuesFile;
    QString m_descriptionFolder;

public:
    // What the value exchange asks for (filled by the value operations).
    kestrin::CDynamicBitBuffer BlocksWanted;
    kestrin::CDynamicBuffer<unsigned int> SystemInfoIds;
    kestrin::CDynamicBuffer<unsigned int> RecordIds;
};

// A text from outside the description (navigator names, the tree editor)
// as a parameter keeps it: no line breaks or other control characters; value
// lists keep their tabs.
QString SanitizedParameterText(const QString& text, bool keepTabs);

// The two sets of the program and their buffers, alive from start to end.
extern CNavigatorParameters* ParametersSet;
extern CNavigatorParameters* ConfigurationSet;
extern CNavigatorDataBuffer* ParametersDataBuffer;
extern CNavigatorDataBuffer* ConfigurationDataBuffer;
// Built on the first call, torn down on the last (counted).
void ParamsnewcInit();
void ParamsnewcExit();
