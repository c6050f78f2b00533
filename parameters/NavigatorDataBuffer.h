#pragma once
// The values of one parameter set as the navigator keeps them (settings
// blocks, system information items, parameter records), the request and
// answer exchange that reads or writes them, and the navigator's list of
// parameter names.

#include "library/BitBuffer.h"
#include "library/Buffers.h"

#include <QByteArray>
#include <QHash>
#include <QList>
#include <QSet>
#include <QString>
#include <QTimer>
#include <cstdint>
#include <functional>
#include <vector>

class CVorelMessage;
class CVorelMessageOutcome;
class QMenu;

// One entry of the navigator's names list.
struct PARAM_NAME_ITEM {
    uint16_t ID = 0;
    uint16_t group = 0;
    uint8_t elementSize = 0;
    uint8_t count = 0;
    uint8_t kind = 0;
    QString name; // null without a name
    QMenu* submenu = nullptr;

    void SetName(const QString& text) { name = text.isEmpty() ? QString() : text; }
    int NameLength() const { return int(name.size()); }
    static int Compare(const void* key, const PARAM_NAME_ITEM* item);
};

// One value block.
struct NAVIGATOR_DATA {
    uint32_t ID = 0;
    uint16_t group = 0;
    uint8_t place = 0;
    uint8_t changed = 0;
    uint16_t elementSize = 0;
    uint8_t count = 0;
    uint8_t kind = 0;
    // elementSize x count bytes and one zero byte after them.
    QByteArray data;
    // Place 0: the bytes as the navigator last sent them (data may have been
    // changed since), so that its copy of a write can be checked.
    QByteArray received;

    uint32_t DataLength() const { return uint32_t(elementSize) * count; }
};

// Request flags of an exchange.
enum DATA_REQUEST_FLAGS : uint32_t {
    RQ_BLOCKS = 0x0001,
    RQ_SYSINFO = 0x0002,
    RQ_RECORDS_LOW = 0x0004,
    RQ_RECORDS_HIGH = 0x0008,
    RQ_NAMES_LOW = 0x0010,
    RQ_NAMES_HIGH = 0x0020,
    RQ_SENT_11 = 0x0040,
    RQ_SENT_15 = 0x0080,
    RQ_SENT_19 = 0x0100,
    RQ_SENT_28 = 0x0200,
    RQ_SENT_21 = 0x0400,
    RQ_SENT_30 = 0x0800,
};

enum DATA_BUFFER_MODE : uint8_t {
    DBM_IDLE = 0,
    DBM_READ = 1,
    DBM_WRITE = 2,
    DBM_NAMES = 3,
};

// Completion codes.
enum DATA_COMPLETION : uint8_t {
    DC_BLOCK = 0,
    DC_SYSINFO = 1,
    DC_RECORDS = 2,
    DC_DONE = 7,
    DC_SILENT = 8,
    DC_FAILED = 9,
};

// Flags of ReportText.
enum REPORT_TEXT_FLAGS : unsigned {
    RT_SHOW = 1,
    RT_INTERNAL = 2,
    RT_LOAD = 4,
    RT_SAVE = 8,
    RT_NAMES = 16, // unattended unless the manual names load runs
};

// A block's place and ID as one key.
inline uint64_t BlockKey(uint8_t place, uint32_t id) { return uint64_t(place) << 32 | id; }

// Record IDs from here on travel as types 28, 29 and 30, 31.
constexpr uint32_t HIGH_RECORD_ID = 0xC000;

class CNavigatorDataBuffer {
public:
    using Completion = std::function<void(uint8_t code)>;

    CNavigatorDataBuffer();
    ~CNavigatorDataBuffer();
    CNavigatorDataBuffer(const CNavigatorDataBuffer&) = delete;
    CNavigatorDataBuffer& operator=(const CNavigatorDataBuffer&) = delete;

    // The exchange.
    void Attach();
    void Detach();
    bool BeginLoad(uint32_t mask, kestrin::CBitBuffer* blocks, kestrin::CDynamicBuffer<unsigned int>* systemInfoIds,
                   kestrin::CDynamicBuffer<unsigned int>* recordIds, Completion completion, QString* errorText);
    bool BeginSave(Completion completion, QString* errorText);
    bool LoadNames(Completion completion);
    void Cancel();
    bool ReportText(short textNumber, QString* errorText, unsigned flags);
    void OnDeviceMessage(CVorelMessage* message);
    void OnTimer();
    void OnNamesTimer();

    // The blocks.
    void Clear();
    bool HasChanges() const;
    NAVIGATOR_DATA* FindData(uint8_t place, uint32_t id);
    int BlockCount() const { return m_blocks.count; }
    NAVIGATOR_DATA& BlockAt(int i) { return m_blocks.data[i]; }
    // Stores a block, replacing the one of the same place and ID.
    NAVIGATOR_DATA* StoreBlock(const NAVIGATOR_DATA& block);

    // The names list.
    PARAM_NAME_ITEM* FirstName();
    PARAM_NAME_ITEM* NextName();
    PARAM_NAME_ITEM* CurrentName();
    PARAM_NAME_ITEM* FindName(uint32_t id);
    int NameCount() const { return m_names.count; }
    // Finds or adds the entry of an ID (a new one gets the given group).
    PARAM_NAME_ITEM* FindOrAddName(uint16_t id, uint16_t group);
    void ClearNames() { m_names.Clear(); }
    // Names answer (types 22 and 31): entries of a 16-bit ID and a zero-ended
    // name, read within the message.
    void StoreNames(const unsigned char* data, uint32_t length);
    // Entries the names answers have put into place in the list, counted for
    // tests that an answer costs in proportion to the list and the answer.
    uint64_t NamesPlaced() const { return m_namesPlaced; }
    // Record answers in the names exchange: the layout of each ID.
    void StoreNameLayouts(const unsigned char* data, uint32_t length, uint8_t layout);
    int AppendNamesToMenu(QMenu* menu);
    void AddOneMenuItem(QMenu* menu, PARAM_NAME_ITEM* entry, bool withSubmenu);
    QString NameText(uint32_t id, int style);
    QString ParamDisplayName(const PARAM_NAME_ITEM* entry, int style);
    void OnNamesLoaded(uint8_t code);

    // Whether names show their IDs (the program's debug mode).
    static bool DebugMode();

    uint8_t Mode() const { return m_mode; }
    uint32_t TimeoutMs() const { return m_timeout; }
    uint32_t RetriesLeft() const { return m_retries; }
    uint32_t QueuedNumber() const { return m_queuedNumber; }
    int PendingCount() const { return m_pending.count; }
    // The block write the navigator's copy is awaited for; -1 when none.
    int32_t BlockInFlight() const { return m_blockInFlight; }
    QTimer TimeoutTimer;
    // Where requests go (tests); unset: the data module's send.
    std::function<int(CVorelMessageOutcome& message, uint32_t flags)> SendFunction;
    // The navigator channel's largest message (tests); 0: ask the channel pool.
    uint32_t LargestMessageForTest = 0;
    // The parameters set's buffer fetches names by itself in tree editing.
    bool AutoNames = false;
    uint32_t RequestFlags() const { return m_requestFlags; }
    bool Loaded() const { return m_loaded != 0; }
    // The last read had some answer from the navigator.
    bool ReadAnswered() const { return m_readAnswered; }
    uint8_t VersionNewParams() const { return m_versionNewParams; }

    QTimer NamesTimer;

private:
    bool SendNextRequest();
    void DropWantedBlocks();
    bool SendMessage(uint8_t type, const QByteArray& data);
    bool SendNextParam();
    bool SendNextBlock();
    void Finish(uint8_t code);
    void OnBlock(const CVorelMessage& m);
    void OnSystemInfo(const CVorelMessage& m);
    void OnRecords(const CVorelMessage& m);
    // After a block or item of a read: the next request, the progress
    // report, and the end when nothing is awaited.
    void Answered(uint8_t progress);
    void OnNames(const CVorelMessage& m);
    void OnDelivery(uint8_t event, uint32_t number);
    uint32_t LargestMessage() const;
    int Send(CVorelMessageOutcome& message, uint32_t flags);
    void AddOneMenuItem(QMenu* menu, PARAM_NAME_ITEM* entry, bool withSubmenu, QList<uint16_t>& chain);
    // Puts the entries of one answer (each with its id) into the names list.
    template <class Entry, class Apply>
    void MergeIntoNames(std::vector<Entry>& answer, Apply apply);

    // Answers still owed to requests sent (a repeat owes one more), by the
    // place and ID the answer names: those owed when an exchange starts are
    // an earlier one's, and it takes none of them.
    struct Owed {
        int count = 0;
        int earlier = 0;
        bool askedNow = false;
        bool answeredNow = false;
    };
    QHash<uint64_t, Owed> m_owed;
    // What an exchange's requests for every block or item ask for.
    QList<uint32_t> m_blocksAsked, m_itemsAsked;
    void Owe(uint8_t place, uint32_t id);
    void StartOwed();
    void EndOwed();
    // Counts an answer in; true when it is owed to an earlier exchange.
    bool AnswersEarlier(uint8_t place, uint32_t id);

    kestrin::CDynamicBuffer<NAVIGATOR_DATA> m_blocks;
    // Position of each block by place and ID (one block for each).
    QHash<uint64_t, int> m_blockIndex;
    kestrin::CDynamicBuffer<PARAM_NAME_ITEM> m_names;
    int32_t m_namesCursor = -1;
    uint64_t m_namesPlaced = 0;
    kestrin::CDynamicBuffer<uint16_t> m_pending;
    Completion m_completion;
    kestrin::CBitBuffer* m_blocksWanted = nullptr;
    kestrin::CDynamicBuffer<unsigned int>* m_sysInfoIds = nullptr;
    kestrin::CDynamicBuffer<unsigned int>* m_recordIds = nullptr;
    uint32_t m_requestFlags = 0;
    uint8_t m_mode = DBM_IDLE;
    // The navigator session the exchange began in (0 without a data
    // module): the navigator on the line after it answers nothing of it.
    uint32_t m_session = 0;
    bool SessionGone() const;
    // A read cut by its session's end or the port's close.
    void EndCutRead();
    uint32_t m_lastActivity = 0;
    uint32_t m_timeout = 500;
    uint32_t m_retries = 0;
    uint32_t m_queuedNumber = 0xFFFFFFFFu;
    uint8_t m_loaded = 0;
    uint8_t m_versionNewParams = 0;
    bool m_attached = false;
    // The blocks were emptied while a read ran: what it read is not all.
    bool m_clearedDuringRead = false;
    bool m_readAnswered = false;
    // The block in flight was asked again after a copy lacking its bytes.
    bool m_blockAskedAgain = false;
    int32_t m_blockInFlight = -1;
    QByteArray m_bytesInFlight;
    QList<uint32_t> m_blocksTried;  // each settings block once per save
    // Record blocks in this save's messages, with the bytes that went out.
    QHash<uint32_t, QByteArray> m_recordsSent;
};
