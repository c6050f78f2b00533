#pragma once
// A description-driven parameter set: the parameters of one tree, the codes
// of the navigator's settings blocks, the binding to a tree view and the data
// buffer of the navigator's values. The program keeps two for its whole run.

#include "library/BoxBond.h"
#include "library/BitBuffer.h"
#include "library/Buffers.h"
#include "parameters/NavigatorParameter.h"

#include <QByteArray>
#include <QList>
#include <QString>
#include <QStringList>
#include <QTimer>
#include <functional>
#include <memory>
#include <vector>

class QTreeWidget;
class QTreeWidgetItem;
class CNavigatorDataBuffer;
struct PARAM_NAME_ITEM;
struct NAVIGATOR_DATA;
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
    // Loads the set's tree for it (fromDevice, errorText as LoadTree).
    using TreeReloader = std::function<bool(bool fromDevice, QString* errorText)>;
    // Results: 0 a deferred write started, 1 done, 2 a deferred write could
    // not start, 3 no answer or values the navigator did not take, 4
    // cancelled. True: the caller reported it.
    using ValuesCallback = std::function<bool(CNavigatorParameters* set, uint8_t result, const QString& text)>;
    // The tree fetch's progress: the transfer's codes (-2 done, -3 failed).
    using TreeCallback = std::function<void(int code, const QString& text)>;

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

    // reload: how the view reloads the tree when the set does so on its own
    // account (the view knows what stands on the nodes a load removes).
    void AttachTree(QTreeWidgetItem* root, TreeLoadedCallback onTreeLoaded, TreeReloader reload = {});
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
    // Moves whenever the tree is cleared or loaded anew, and whenever the
    // navigator's values go unshown.
    uint32_t ShownValuesStamp() const { return m_treeLoads + m_navigatorValuesForgotten; }
    // What a box or dialog about the values shown is bound to: broken when
    // the tree is replaced or the navigator's values are forgotten.
    const QObject* ShownValues() const { return &m_shownValues; }
    // What a box or dialog about the tree shown (its nodes, its codes, its
    // description) is bound to: broken when the tree is cleared or replaced.
    const QObject* ShownTree() const { return &m_shownTree; }
    bool AutoLoadTree() const { return m_autoLoadTree; }
    bool IsHandlerAttached() const { return m_handlerAttached; }
    bool LoadedFromDevice() const { return m_loadedFromDevice; }
    void SetDeviceCopyWritten(bool written) { m_deviceCopyWritten = written; }
    bool DeviceCopyWritten() const { return m_deviceCopyWritten; }
    int32_t GroupCursor() const { return m_groupCursor; }
    const kestrin::CBuffer<NAVIGATOR_PARAMETER*>& GroupIndex() const { return m_bufParamsByGroups; }

    QString DescriptionName;
    int32_t FileVersion = 0;

    // ---- values and the navigator ----
    NAVIGATOR_DATA* FindData(uint8_t place, uint32_t id) const;
    // keepUsersValues: a read the user did not ask for (the automatic
    // load) fills only what is not set, as the read before a write does.
    bool LoadValuesFromNavigator(ValuesCallback callback, QString* errorText, bool keepUsersValues = false);
    bool SaveValuesToNavigator(ValuesCallback callback, QString* errorText);
    void OnExchangeDone(uint8_t code);
    void OnPreSaveLoadDone(uint8_t code);
    void OnSecondaryCallSaveTimer();
    QString NotOperatedList() const;
    // The values the user set that have no block to go into (the last read
    // did not bring it), one full name a line.
    QString UnwritableValues() const;
    bool ValuesPresent() const { return m_valuesPresent; }
    // The navigator that gave the values is gone: they show as not loaded.
    void ForgetNavigatorValues();
    bool IsSaving() const { return m_saving; }
    QTimer& DeferredSaveTimer() { return m_deferredSaveTimer; }

    // ---- values files ----
    bool LoadValuesFromFile(const QString& fileName, QString* errorText);
    bool DifferFromValuesFile(QString* errorText);
    // A name other than the held file's always differs.
    bool DifferFromValuesFile(const QString& fileName, QString* errorText);
    int CheckValues(QString* report) const;
    // skipIncorrect: the values that fail their check are left out (and
    // counted) instead of refusing the whole save.
    bool SaveValuesToFile(const QString& fileName, QString* errorText, bool skipIncorrect = false);
    bool SaveValuesToBytes(QByteArray& out, QString* errorText);
    bool ReportValuesError(const QString& text, QString* errorText);
    bool ReportValuesErrorText(short textNumber, QString* errorText);
    kestrin::MemIniFile* ValuesFile() const { return m_valuesFile.get(); }
    // Whether the held values file belongs to the tree shown: loaded into or
    // saved from it, or of its description. Another one is no file to
    // rewrite with this tree's values.
    bool ValuesFileFitsTree() const;

    // ---- tree change test and saving ----
    bool IsTreeChanged(QString* errorText = nullptr);
    // Whether the tree was edited since it was last loaded (from either
    // source), saved or cleared: what closing or reloading it would lose. A
    // tree fetched from the navigator differs from the local file, yet is
    // not edited until the user changes it.
    bool IsTreeEdited();
    bool SaveTree(QString* errorText = nullptr);

    // ---- the tree from the navigator ----
    void RequestTreeFromDevice(TreeCallback callback);
    // The fetch of AutoLoadTree, for the next navigator that reports itself
    // ready: outside tree-editing mode, quiet on failure.
    void ArmAutomaticTreeFetch();
    // Asked before a fetched tree replaces one being edited; false keeps the
    // edits (also those made while the tree was awaited).
    std::function<bool()> TreeReplaceQuery;
    // A request that was not started yet is given up, its callback with it.
    void WithdrawTreeRequest();
    void SetAutoLoadTree(bool on);
    void OnDeviceMessage(CVorelMessage* message);
    void OnTreeFileDone(int code, const QString& text);
    // treeLost: the navigator's tree failed to load and the set stands empty.
    void ReportTreeLoadError(const QString& text, bool treeLost = false);
    // The waiting caller's callback with the request's end, once.
    void EndTreeRequest(int code, const QString& text);
    bool TreeRequestPending() const { return m_treeRequestPending; }
    // Values the user loaded or typed and did not write, kept by parameter
    // ID while the navigator's tree they were set in is gone.
    int KeptValuesCount() const { return int(m_keptValues.size()); }
    QString TreeTitle() const;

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
    // Work counted, for tests that a tree of any shape costs in proportion
    // to its size: parameters looked up by ID, siblings looked at to place
    // a new node among them.
    struct WorkCounts {
        uint64_t lookups = 0;
        uint64_t siblingsSeen = 0;
    };
    static WorkCounts& TestWork();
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
    // Refusals of the value exchange: the receiver, a box while the manual
    // operation runs, else the status line.
    // more: what follows the text (names of the values concerned).
    bool RefuseValues(short textNumber, QString* errorText, int operation, unsigned icon,
                      const QString& more = QString());
    void SetOperation(int operation, int action) const;
    // The write that waited for its read is given up: the caller hears the
    // result; unreported, both operations fail (and why, 294 unless told,
    // shows when silent).
    void AbandonDeferredSave(uint8_t result, bool silent, const QString& why = QString());
    // The tree the waiting write was asked for is no longer the one shown.
    bool DeferredTreeReplaced() const { return m_deferredTree != m_treeLoads; }
    bool OperationRuns(int operation) const;
    // Each parameter's IsActive, by list index, in one pass over the tree;
    // m_passActive holds them while all values are written to a file.
    std::vector<char> ActiveStates() const;
    const std::vector<char>* m_passActive = nullptr;
    // A write's step into the blocks: every value that differs, each group
    // value that shares bytes with a member before that member.
    void SaveValuesToBlocks();
    // A write's end: the values the navigator confirmed are its own now.
    void TakeWrittenValues();
    // A read's progress: the values of that place that arrived, into the tree.
    void ShowArrivedValues(uint8_t code);
    // Into the held values file, whose sections the parameters write.
    void WriteValues(QString* errorText);
    void HandleDeviceMessage(CVorelMessage* message);
    // A load the set starts itself: through the view's reload when bound.
    bool ReloadTree(bool fromDevice, QString* errorText);
    struct KeptValue {
        uint32_t id;
        uint8_t type, style, state;
        uint32_t size;
        uint64_t bits;
        std::vector<unsigned char> buffer;
        QString name;  // where it was set; full for the first screenful
        QString value; // as shown there, for the first screenful
        bool fullName = false;
        bool toldAside = false; // named once as having no place in a tree
    };
    static QString KeptValueText(const KeptValue& k);
    std::vector<KeptValue> m_keptValues;
    // Kept values the local tree took when the navigator's went: they keep
    // the names of the tree they were set in.
    std::vector<KeptValue> m_putBack;
    // The navigator's tree went with its session and the next navigator's
    // own is awaited: no write goes out with the local tree meanwhile.
    bool m_ownTreeAwaited = false;
    // The session the navigator's tree shown came in.
    uint32_t m_treeSession = 0;
    void KeepUserValues();
    // The parameter of the shown tree a kept value fits (same ID and shape;
    // sameName: and the name it was set under).
    NAVIGATOR_PARAMETER* KeptValueHome(const KeptValue& k, bool sameName = false);
    static void ApplyKeptValue(NAVIGATOR_PARAMETER& p, const KeptValue& k);
    // The local tree replaced the navigator's: the kept values go where it
    // has them, the rest are named as kept.
    void PutBackKeptValues();
    // The next navigator's tree has come: the user says whether the kept
    // values are for it.
    void OfferKeptValues();

    kestrin::CDynamicBuffer<NAVIGATOR_PARAMETER*> m_params; // owns the parameters
    QStringList m_paramCodes;
    kestrin::CBuffer<NAVIGATOR_PARAMETER*> m_bufParamsByGroups;
    NAVIGATOR_PARAMETER m_template;
    NAVIGATOR_PARAMETER* m_templatePtr = &m_template;
    CNavigatorDataBuffer* m_dataBuffer;
    QTreeWidget* m_treeView = nullptr;
    QTreeWidgetItem* m_rootNode = nullptr;
    TreeLoadedCallback m_onTreeLoaded;
    TreeReloader m_reload;
    uint32_t m_nextNewId = 0;
    int32_t m_dataBroken = 0;
    int32_t m_groupCursor = -1;
    int m_kind;
    bool m_loadedFromDevice = false;
    bool m_deviceCopyWritten = false;
    bool m_autoLoadTree = false;
    bool m_handlerAttached = false;
    bool m_valuesPresent = false;
    // The values present came from a values file, not from a navigator.
    bool m_valuesFromFile = false;
    // Counts the clearings: a load that finds it moved after a question gives way.
    uint32_t m_treeLoads = 0;
    kestrin::CBoxSubject m_shownValues;
    kestrin::CBoxSubject m_shownTree;
    uint32_t m_navigatorValuesForgotten = 0;
    // The tree load the held values file was loaded into or saved from.
    uint32_t m_valuesFileTree = 0;
    // The tree as last loaded, saved or cleared, in tree-editing mode (a
    // digest of what a save writes); empty: never taken.
    QByteArray m_treeBaseline;
    QByteArray TreeDigest() const;
    void KeepTreeBaseline();
    bool m_saving = false;
    bool m_treeRequestPending = false;
    // The session a fetch no caller waits for was sent in (0: none).
    uint32_t m_treeFetchSession = 0;
    bool m_treeErrorsInBoxes = false;
    ValuesCallback m_callerCallback;
    ValuesCallback m_deferredSaveCallback;
    // A write waits for the read it needs (with or without a callback),
    // for the values of the tree load it was asked in.
    bool m_saveDeferred = false;
    uint32_t m_deferredTree = 0;
    TreeCallback m_treeCallback;
    QTimer m_deferredSaveTimer;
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
