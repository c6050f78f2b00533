// Values of a tree against the navigator's raw blocks: one parameter into,
// against and out of its block, and the set's read and write.

#include "library/MessagesSystem.h"
#include "library/Textsu.h"
#include "link/DataM.h"
#include "link/MonitoringServices.h"
#include "parameters/NavigatorDataBuffer.h"
#include "parameters/BoundedNames.h"
#include "parameters/NavigatorParameters.h"
#include "parameters/TreeViewHold.h"

#include <QSet>
#include <QStringList>
#include <algorithm>
#include <cstring>
#include <map>
#include <tuple>
#include <utility>
#include <vector>

using namespace kestrin;

namespace {

bool IsIntegerType(uint8_t type) { return type == ptInt || type == ptUInt || type == ptHex; }

bool FloatsDiffer(double a, double b) { return a + 5e-7 < b || b + 5e-7 < a; }

uint32_t ReadWord(const unsigned char* at, uint32_t size)
{
    uint32_t word = 0;
    for (uint32_t i = 0; i < size; ++i)
        word |= uint32_t(at[i]) << (8 * i);
    return word;
}

void WriteWord(unsigned char* at, uint32_t size, uint32_t word)
{
    for (uint32_t i = 0; i < size; ++i)
        at[i] = uint8_t(word >> (8 * i));
}

QString MethodText52() { return Texts.Text(52); }

// Check and radio nodes hold one word of at most 4 bytes of an integer type,
// a check node one bit of it.
bool CheckNodeFits(const NAVIGATOR_PARAMETER& p, const char* method)
{
    if (!IsIntegerType(p.Type) || p.Size > 4) {
        ReportInternalError("%s[1]: %s", method, qUtf8Printable(MethodText52()));
        return false;
    }
    if (p.Style == psCheck && (uint32_t(p.ValueS) >= 32 || p.RadioFunc != cfEqual)) {
        ReportInternalError("%s[2]: %s", method, qUtf8Printable(MethodText52()));
        return false;
    }
    return true;
}

// What the word means for a check or radio node; false for a radio function
// that has no meaning here.
bool WordTruth(const NAVIGATOR_PARAMETER& p, uint32_t word, bool* truth, const char* method)
{
    if (p.Style == psCheck) {
        *truth = (word & (1u << uint32_t(p.ValueS))) != 0;
        return true;
    }
    if (p.RadioFunc == cfEqual || p.RadioFunc == cfNotEqual) {
        *truth = (word == uint32_t(p.ValueS)) == (p.RadioFunc == cfEqual);
        return true;
    }
    ReportInternalError("%s[3]: Style=psRadio, RadioFunc=%d", method, int(p.RadioFunc));
    return false;
}

// A float or double by the size; false (reported) for another size.
bool ReadFloat(const unsigned char* at, uint32_t size, double* value, const char* method)
{
    if (size == 4) {
        float f = 0;
        std::memcpy(&f, at, 4);
        *value = double(f);
        return true;
    }
    if (size == 8) {
        std::memcpy(value, at, 8);
        return true;
    }
    ReportInternalError("%s[4]: Type=psFlt, Size=%d", method, int(size));
    return false;
}

// The block of a value that may go to the navigator: placed, active, valid.
NAVIGATOR_DATA* WritableBlock(const NAVIGATOR_PARAMETER& p, bool active, uint32_t* offset)
{
    if (p.ParamIdx == -1 || !active || p.CheckValue(true) != PC_VALID)
        return nullptr;
    return p.ValueBlock(offset);
}

} // namespace

NAVIGATOR_DATA* NAVIGATOR_PARAMETER::ValueBlock(uint32_t* offset) const
{
    const CNavigatorParameters* set = GetParametersSet();
    if (!set || ParamIdx == -1)
        return nullptr;
    NAVIGATOR_DATA* block = set->FindData(Place, uint32_t(ParamIdx));
    // The description comes from outside (the navigator's own tree): no
    // position or size may reach past the block.
    if (!block || StartPos < 0 || (IsIntegerType(Type) && Size > 8))
        return nullptr;
    uint64_t at = uint64_t(uint32_t(StartPos));
    if (Place == PLACE_RECORD) {
        if (block->elementSize < Size)
            return nullptr;
        at *= block->elementSize;
    }
    const uint64_t length = std::min<uint64_t>(block->DataLength(), uint64_t(block->data.size()));
    if (at + Size > length)
        return nullptr;
    *offset = uint32_t(at);
    return block;
}

bool NAVIGATOR_PARAMETER::LoadFromBuffer()
{
    static const char* const method = "NAVIGATOR_PARAMETER::LoadFromBuffer";
    if (ParamIdx == -1)
        return true;
    if (State != PS_UNDEFINED)
        return false;
    uint32_t offset = 0;
    NAVIGATOR_DATA* block = ValueBlock(&offset);
    if (!block)
        return false;
    const auto* at = reinterpret_cast<const unsigned char*>(block->data.constData()) + offset;
    if (Style == psCheck || Style == psRadio) {
        if (!CheckNodeFits(*this, method))
            return false;
        const uint32_t word = ReadWord(at, Size);
        if (Style == psCheck) {
            SetChecked(word & (1u << uint32_t(ValueS)));
        } else {
            bool truth = false;
            WordTruth(*this, word, &truth, method);
            SetChecked(truth ? 1 : 0);
        }
        State = PS_FROM_NAVIGATOR;
        return true;
    }
    switch (Type) {
    case ptInt:
    case ptUInt:
    case ptHex: {
        uint64_t v = 0;
        std::memcpy(&v, at, Size);
        if (Type == ptInt && Size > 0 && Size < 8 && at[Size - 1] >= 0x80)
            v |= ~uint64_t(0) << (8 * Size);
        ValueBits = v;
        break;
    }
    case ptFloat: {
        double d = 0;
        if (!ReadFloat(at, Size, &d, method))
            return false;
        SetDouble(d);
        break;
    }
    case ptStr:
    case ptData:
        if (!PrepareValue(true))
            return false;
        std::memcpy(ValueBuffer.data(), at, std::min<size_t>(Size, ValueBuffer.size()));
        break;
    default:
        return true;
    }
    State = PS_FROM_NAVIGATOR;
    return true;
}

bool NAVIGATOR_PARAMETER::DifferFromBuffer() { return ParamIdx != -1 && DifferFromBuffer(IsActive()); }

bool NAVIGATOR_PARAMETER::DifferFromBuffer(bool active) const
{
    static const char* const method = "NAVIGATOR_PARAMETER::DifferFromBuffer";
    uint32_t offset = 0;
    NAVIGATOR_DATA* block = WritableBlock(*this, active, &offset);
    if (!block)
        return false;
    const auto* at = reinterpret_cast<const unsigned char*>(block->data.constData()) + offset;
    if (Style == psCheck || Style == psRadio) {
        if (!CheckNodeFits(*this, method))
            return false;
        bool truth = false;
        if (!WordTruth(*this, ReadWord(at, Size), &truth, method))
            return false;
        return truth != (GetChecked() != 0);
    }
    switch (Type) {
    case ptInt:
    case ptUInt:
    case ptHex:
        return std::memcmp(at, &ValueBits, Size) != 0;
    case ptFloat: {
        double d = 0;
        return ReadFloat(at, Size, &d, method) && FloatsDiffer(d, GetDouble());
    }
    case ptStr: {
        if (ValueBuffer.size() <= Size)
            return true;
        const size_t blockLength = strnlen(reinterpret_cast<const char*>(at), Size);
        const size_t valueLength = strnlen(reinterpret_cast<const char*>(ValueBuffer.data()), Size);
        return blockLength != valueLength || std::memcmp(at, ValueBuffer.data(), valueLength) != 0;
    }
    case ptData:
        if (ValueBuffer.size() != Size)
            return true;
        return std::memcmp(at, ValueBuffer.data(), Size) != 0;
    default:
        return false;
    }
}

bool NAVIGATOR_PARAMETER::SaveToBuffer() { return ParamIdx != -1 && SaveToBuffer(IsActive()); }

bool NAVIGATOR_PARAMETER::SaveToBuffer(bool active)
{
    static const char* const method = "NAVIGATOR_PARAMETER::SaveToBuffer";
    uint32_t offset = 0;
    NAVIGATOR_DATA* block = WritableBlock(*this, active, &offset);
    if (!block)
        return false;
    auto* at = reinterpret_cast<unsigned char*>(block->data.data()) + offset;
    if (Style == psCheck || Style == psRadio) {
        if (!CheckNodeFits(*this, method))
            return false;
        if (Style == psCheck) {
            uint32_t word = ReadWord(at, Size);
            const uint32_t bit = 1u << uint32_t(ValueS);
            word = GetChecked() ? (word | bit) : (word & ~bit);
            WriteWord(at, Size, word);
        } else if (RadioFunc == cfEqual || RadioFunc == cfNotEqual) {
            if ((GetChecked() != 0) == (RadioFunc == cfEqual))
                WriteWord(at, Size, uint32_t(ValueS));
        } else {
            ReportInternalError("%s[3]: Style=psRadio, RadioFunc=%d", method, int(RadioFunc));
            return false;
        }
        block->changed = 1;
        return true;
    }
    switch (Type) {
    case ptInt:
    case ptUInt:
    case ptHex:
        std::memcpy(at, &ValueBits, Size);
        break;
    case ptFloat:
        if (Size == 4) {
            const float f = float(GetDouble());
            std::memcpy(at, &f, 4);
        } else if (Size == 8) {
            const double d = GetDouble();
            std::memcpy(at, &d, 8);
        } else {
            ReportInternalError("%s[4]: Type=psFlt, Size=%d", method, int(Size));
            return false;
        }
        break;
    case ptStr:
    case ptData:
        std::memset(at, 0, Size);
        std::memcpy(at, ValueBuffer.data(), std::min<size_t>(Size, ValueBuffer.size()));
        break;
    default:
        return false;
    }
    block->changed = 1;
    return true;
}

// ---- the set ----

NAVIGATOR_DATA* CNavigatorParameters::FindData(uint8_t place, uint32_t id) const
{
    return m_dataBuffer ? m_dataBuffer->FindData(place, id) : nullptr;
}

bool CNavigatorParameters::OperationRuns(int operation) const
{
    const TData* data = TData::Instance();
    return data && (data->OperationsRunning & (1u << operation)) != 0;
}

void CNavigatorParameters::SetOperation(int operation, int action) const
{
    if (TData* data = TData::Instance())
        data->SetOperationState(operation, action);
}

bool CNavigatorParameters::RefuseValues(short textNumber, QString* errorText, int operation, unsigned icon,
                                        const QString& more)
{
    const QString text = Texts.Text(textNumber) + more;
    if (errorText)
        *errorText = text;
    else if (OperationRuns(operation))
        Texts.MessageBoxText(text, 5, icon);
    else
        MessagesSystem.Show(text);
    return false;
}

bool CNavigatorParameters::LoadValuesFromNavigator(ValuesCallback callback, QString* errorText, bool keepUsersValues)
{
    if (TreeEditingMode()) {
        RefuseValues(295, errorText, OP_PARAMS_LOAD, MB_ICONINFORMATION);
        SetOperation(OP_PARAMS_LOAD, OP_ACTION_FAILED);
        return false;
    }
    if (!m_dataBuffer)
        return false;
    // A waiting write of a tree replaced since is given up by its timer.
    const bool beforeSave = m_saveDeferred && !DeferredTreeReplaced();
    BlocksWanted.Clear(false, 0);
    SystemInfoIds.Clear();
    RecordIds.Clear();
    uint32_t mask = 0;
    for (NAVIGATOR_PARAMETER* p : m_params) {
        if (p->ParamIdx == -1 || p->Type == ptNoData)
            continue;
        switch (p->Place) {
        case PLACE_SETTINGS_BLOCK:
            BlocksWanted.SetBit(p->ParamIdx, true);
            mask |= RQ_BLOCKS;
            break;
        case PLACE_SYSTEM_INFO:
            SystemInfoIds.Append(uint32_t(p->ParamIdx));
            mask |= RQ_SYSINFO;
            break;
        case PLACE_RECORD:
            RecordIds.Append(uint32_t(p->ParamIdx));
            mask |= (uint32_t(p->ParamIdx) & 0xFFFF) < HIGH_RECORD_ID ? RQ_RECORDS_LOW : RQ_RECORDS_HIGH;
            break;
        default:
            continue;
        }
    }
    if (!mask) {
        ParamsLoadLogAddLine(m_kind, 2);
        RefuseValues(345, errorText, OP_PARAMS_LOAD, MB_ICONINFORMATION);
        SetOperation(OP_PARAMS_LOAD, OP_ACTION_DONE);
        return false;
    }
    std::sort(SystemInfoIds.begin(), SystemInfoIds.end());
    std::sort(RecordIds.begin(), RecordIds.end());
    CNavigatorDataBuffer::Completion completion;
    if (beforeSave)
        completion = [this](uint8_t code) { OnPreSaveLoadDone(code); };
    else
        completion = [this](uint8_t code) { OnExchangeDone(code); };
    // A refused start leaves the running exchange (and its end) as it was.
    if (!m_dataBuffer->BeginLoad(mask, &BlocksWanted, &SystemInfoIds, &RecordIds, std::move(completion),
                                 errorText)) {
        // A running read ends its operation itself.
        if (m_dataBuffer->Mode() != DBM_READ)
            SetOperation(OP_PARAMS_LOAD, OP_ACTION_FAILED);
        return false;
    }
    m_saving = false;
    // Values are cleared only for a read that runs; the read before a write
    // keeps what is set, so only empty values fill. No answer can arrive
    // before the start returns.
    // The read before a write keeps what the user set and refreshes what an
    // earlier read brought: the navigator may have changed since, and its
    // old values are not the user's to write.
    // So does a read the user did not ask for.
    const bool keep = beforeSave || keepUsersValues;
    const TreeViewHold hold(m_treeView);
    for (NAVIGATOR_PARAMETER* p : m_params)
        if (p->ParamIdx != -1 && p->Type != ptNoData && p->Place <= PLACE_RECORD
            && (!keep || p->State == PS_FROM_NAVIGATOR)) {
            const bool shown = p->State != PS_UNDEFINED;
            p->ClearValue();
            if (shown)
                p->ShowValueInTree();
        }
    m_callerCallback = std::move(callback);
    ParamsLoadLogAddLine(m_kind, 5);
    return true;
}

namespace {
bool ValuesOverlap(const NAVIGATOR_PARAMETER& a, const NAVIGATOR_PARAMETER& b)
{
    if (a.Place != b.Place || a.ParamIdx != b.ParamIdx)
        return false;
    if (a.Place == PLACE_RECORD)
        return a.StartPos == b.StartPos;
    const int64_t aFrom = a.StartPos, aTo = aFrom + int64_t(a.Size);
    const int64_t bFrom = b.StartPos, bTo = bFrom + int64_t(b.Size);
    return aFrom < bTo && bFrom < aTo;
}
} // namespace

bool CNavigatorParameters::SaveValuesToNavigator(ValuesCallback callback, QString* errorText)
{
    if (TreeEditingMode()) {
        RefuseValues(295, errorText, OP_PARAMS_SAVE, MB_ICONINFORMATION);
        SetOperation(OP_PARAMS_SAVE, OP_ACTION_FAILED);
        return false;
    }
    if (!m_dataBuffer)
        return false;
    // The navigator's tree of an ended session (its end not told here yet),
    // or the local tree while the next navigator's own is on its way.
    const TData* data = TData::Instance();
    const bool endedTree = m_loadedFromDevice && m_treeSession != 0 && data && !data->IsCurrentSession(m_treeSession);
    if (endedTree || (m_ownTreeAwaited && !m_loadedFromDevice)) {
        RefuseValues(5, errorText, OP_PARAMS_SAVE, MB_ICONWARNING,
                     QStringLiteral("\nAnother navigator is on the line; its own tree is still to be loaded from it. "
                                    "Values set for the navigator before it are kept and offered for its tree "
                                    "when it has come."));
        SetOperation(OP_PARAMS_SAVE, OP_ACTION_FAILED);
        return false;
    }
    // A write right after its own read does not read again.
    const bool afterItsRead = m_saveDeferred && m_dataBuffer->Mode() == DBM_IDLE;
    if (!m_dataBuffer->Loaded() || (!afterItsRead && !UnwritableValues().isEmpty())) {
        const bool anyPlace = std::any_of(m_params.begin(), m_params.end(),
                                          [](const NAVIGATOR_PARAMETER* p) { return p->ParamIdx != -1; });
        if (!anyPlace) {
            ParamsLoadLogAddLine(m_kind, 3);
            RefuseValues(346, errorText, OP_PARAMS_SAVE, MB_ICONINFORMATION);
            SetOperation(OP_PARAMS_SAVE, OP_ACTION_DONE);
            return false;
        }
        // The blocks are read first; the write follows from the read's end.
        const bool loadRan = OperationRuns(OP_PARAMS_LOAD);
        ValuesCallback heldCallback = std::exchange(m_deferredSaveCallback, std::move(callback));
        const bool heldDeferred = std::exchange(m_saveDeferred, true);
        const uint32_t heldTree = std::exchange(m_deferredTree, m_treeLoads);
        if (OperationRuns(OP_PARAMS_SAVE))
            SetOperation(OP_PARAMS_LOAD, OP_ACTION_START);
        if (!LoadValuesFromNavigator({}, errorText)) {
            // A read already running keeps its deferred write and operation.
            m_deferredSaveCallback = std::move(heldCallback);
            m_saveDeferred = heldDeferred;
            m_deferredTree = heldTree;
            if (!loadRan)
                SetOperation(OP_PARAMS_LOAD, OP_ACTION_FAILED);
            return false;
        }
        return true;
    }
    // A write refused below leaves a running read's deferred write be.
    const bool ownRuns =
        m_dataBuffer->Mode() == DBM_WRITE || (m_dataBuffer->Mode() == DBM_READ && m_saveDeferred);
    if (m_dataBuffer->Mode() == DBM_IDLE) {
        m_deferredSaveCallback = {};
        m_saveDeferred = false;
    }

    SaveValuesToBlocks();

    if (!m_dataBuffer->HasChanges()) {
        // Nothing to write may mean values refused by their checks: named.
        // So may values the user set that have no block to go into.
        QString refused;
        CheckValues(&refused);
        const QString unwritable = UnwritableValues();
        QString more = refused.isEmpty() ? QString() : QLatin1Char('\n') + Texts.Text(364) + refused;
        if (!unwritable.isEmpty())
            more += QLatin1Char('\n') + unwritable;
        ParamsLoadLogAddLine(m_kind, 4, (refused + QLatin1Char('\n') + unwritable).trimmed());
        RefuseValues(347, errorText, OP_PARAMS_SAVE, MB_ICONINFORMATION, more);
        SetOperation(OP_PARAMS_SAVE, more.isEmpty() ? OP_ACTION_DONE : OP_ACTION_FAILED);
        return false;
    }
    if (!m_dataBuffer->BeginSave([this](uint8_t code) { OnExchangeDone(code); }, errorText)) {
        // Nothing went out (or nothing could): the values still to write
        // are named where the refusal is told. The running exchange keeps
        // its own flag.
        const bool wasSaving = m_saving;
        m_saving = true;
        const QString list = NotOperatedList();
        m_saving = wasSaving;
        ParamsLoadLogAddLine(m_kind, 9, list);
        if (errorText && !list.isEmpty())
            *errorText += QLatin1Char('\n') + list;
        if (!ownRuns)
            SetOperation(OP_PARAMS_SAVE, OP_ACTION_FAILED);
        return false;
    }
    m_saving = true;
    m_callerCallback = std::move(callback);
    ParamsLoadLogAddLine(m_kind, 6);
    return true;
}

void CNavigatorParameters::SaveValuesToBlocks()
{
    const int n = m_params.count;
    const std::vector<char> active = ActiveStates();
    std::vector<int> parent(size_t(n), -1);
    std::vector<std::vector<int>> children(static_cast<size_t>(n));
    std::vector<int> roots;
    for (int i = 0; i < n; ++i) {
        const NAVIGATOR_PARAMETER* p = m_params.data[i];
        parent[size_t(i)] = p->ID == 0 ? -1 : IndexOfId(uint32_t(p->GroupID));
        if (parent[size_t(i)] >= 0)
            children[size_t(parent[size_t(i)])].push_back(i);
        else
            roots.push_back(i);
    }
    // Each value's nearest ancestor in the same block (for a record, at the
    // same position): one walk down the tree, a stack of ancestors per block.
    // Only those can share bytes with it, and each is reached from its own.
    using Key = std::tuple<uint8_t, int32_t, int32_t>;
    auto key = [](const NAVIGATOR_PARAMETER* p) {
        return Key{p->Place, p->ParamIdx, p->Place == PLACE_RECORD ? p->StartPos : 0};
    };
    std::vector<int> up(size_t(n), -1);
    std::vector<char> reached(size_t(n), 0);
    std::map<Key, std::vector<int>> above;
    std::vector<std::pair<int, size_t>> path; // index, next child
    for (int r : roots) {
        path.push_back({r, 0});
        reached[size_t(r)] = 1;
        while (!path.empty()) {
            const int i = path.back().first;
            const NAVIGATOR_PARAMETER* p = m_params.data[i];
            if (path.back().second == 0 && p->ParamIdx != -1) {
                std::vector<int>& stack = above[key(p)];
                up[size_t(i)] = stack.empty() ? -1 : stack.back();
                stack.push_back(i);
            }
            if (path.back().second < children[size_t(i)].size()) {
                const int c = children[size_t(i)][path.back().second++];
                if (!reached[size_t(c)]) {
                    reached[size_t(c)] = 1;
                    path.push_back({c, 0});
                }
                continue;
            }
            if (p->ParamIdx != -1)
                above[key(p)].pop_back();
            path.pop_back();
        }
    }

    // Groups sharing bytes with their members go into the block first, so
    // the members' bits and fields end on top.
    std::vector<bool> written(size_t(n), false);
    auto saveOne = [&](int i) {
        NAVIGATOR_PARAMETER* p = m_params.data[i];
        // System information items are never written.
        const bool on = active[size_t(i)] != 0 && p->Place != PLACE_SYSTEM_INFO;
        if (p->DifferFromBuffer(on)) {
            p->SaveToBuffer(on);
            return true;
        }
        return false;
    };
    std::vector<int> chain;
    for (int i = 0; i < n; ++i) {
        if (written[size_t(i)])
            continue;
        const NAVIGATOR_PARAMETER* p = m_params.data[i];
        chain.clear();
        if (reached[size_t(i)]) {
            for (int a = up[size_t(i)]; a >= 0; a = up[size_t(a)])
                if (ValuesOverlap(*m_params.data[a], *p))
                    chain.push_back(a);
        } else {
            // Outside the tree (a loop of groups): its ancestors one by one.
            int steps = 0;
            for (int a = parent[size_t(i)]; a >= 0 && a != i && steps < n; a = parent[size_t(a)], ++steps)
                if (ValuesOverlap(*m_params.data[a], *p))
                    chain.push_back(a);
        }
        for (auto it = chain.rbegin(); it != chain.rend(); ++it)
            if (saveOne(*it))
                written[size_t(*it)] = true;
        saveOne(i);
        written[size_t(i)] = true;
    }
}

void CNavigatorParameters::AbandonDeferredSave(uint8_t result, bool silent, const QString& why)
{
    const QString text = !silent ? QString() : why.isEmpty() ? Texts.Text(294) : why;
    ValuesCallback callback = std::move(m_deferredSaveCallback);
    m_deferredSaveCallback = {};
    m_saveDeferred = false;
    if (callback && callback(this, result, text))
        return;
    SetOperation(OP_PARAMS_LOAD, OP_ACTION_FAILED);
    SetOperation(OP_PARAMS_SAVE, OP_ACTION_FAILED);
    if (silent)
        Texts.MessageBoxText(text, 3, MB_ICONWARNING);
}

void CNavigatorParameters::TakeWrittenValues()
{
    // What the navigator confirmed holding is its value now, as a read
    // would have brought it: it goes with its session, and is nobody's
    // change to write into the next navigator.
    const std::vector<char> active = ActiveStates();
    const TreeViewHold hold(m_treeView);
    for (int i = 0; i < m_params.count; ++i) {
        NAVIGATOR_PARAMETER* p = m_params.data[i];
        if (p->State == PS_UNDEFINED || p->State == PS_FROM_NAVIGATOR || p->Type == ptNoData
            || p->Place == PLACE_SYSTEM_INFO)
            continue;
        uint32_t offset = 0;
        const bool on = active[size_t(i)] != 0;
        const NAVIGATOR_DATA* block = WritableBlock(*p, on, &offset);
        if (block && !block->changed && !p->DifferFromBuffer(on)) {
            p->State = PS_FROM_NAVIGATOR;
            p->ShowValueInTree();
        }
    }
}

void CNavigatorParameters::ForgetNavigatorValues()
{
    const TreeViewHold hold(m_treeView);
    bool forgotten = false;
    for (NAVIGATOR_PARAMETER* p : m_params)
        if (p->State == PS_FROM_NAVIGATOR) {
            p->ClearValue();
            p->ShowValueInTree();
            forgotten = true;
        }
    if (forgotten) {
        ++m_navigatorValuesForgotten;
        m_shownValues.Break();
    }
    if (!m_valuesFromFile)
        m_valuesPresent = false;
}

void CNavigatorParameters::ShowArrivedValues(uint8_t code)
{
    const uint8_t place = code == 3 ? uint8_t(PLACE_RECORD) : code;
    const TreeViewHold hold(m_treeView);
    for (NAVIGATOR_PARAMETER* p : m_params) {
        if (p->Place != place || p->ParamIdx == -1 || p->State != PS_UNDEFINED)
            continue;
        if (p->LoadFromBuffer())
            p->ShowValueInTree();
    }
}

namespace {
QString TreeReplacedText()
{
    return QStringLiteral("The values were not written: the tree they were set in was replaced before the write "
                          "went out. Check the values shown and write them again.");
}
} // namespace

void CNavigatorParameters::OnPreSaveLoadDone(uint8_t code)
{
    if ((code == DC_DONE || code == DC_SILENT) && DeferredTreeReplaced()) {
        AbandonDeferredSave(2, true, TreeReplacedText());
        return;
    }
    switch (code) {
    case DC_BLOCK:
    case DC_SYSINFO:
    case DC_RECORDS:
    case 3:
        // What the read refreshed shows what the navigator on the line holds.
        ShowArrivedValues(code);
        break;
    case DC_DONE:
        // A new session during the read emptied the blocks: there is
        // nothing to merge the write into.
        if (!m_dataBuffer || !m_dataBuffer->Loaded()) {
            AbandonDeferredSave(3, true);
            break;
        }
        SetOperation(OP_PARAMS_LOAD, OP_ACTION_DONE);
        m_deferredSaveTimer.start();
        break;
    case DC_SILENT:
        // Answered, but not all: what came has its blocks, and the write
        // names the values left without one.
        if (m_dataBuffer && m_dataBuffer->Loaded() && m_dataBuffer->ReadAnswered()) {
            SetOperation(OP_PARAMS_LOAD, OP_ACTION_DONE);
            m_deferredSaveTimer.start();
            break;
        }
        AbandonDeferredSave(3, true);
        break;
    case DC_FAILED:
        AbandonDeferredSave(4, false);
        break;
    default:
        break;
    }
}

void CNavigatorParameters::OnSecondaryCallSaveTimer()
{
    m_deferredSaveTimer.stop();
    if (!m_saveDeferred)
        return;
    if (DeferredTreeReplaced()) {
        AbandonDeferredSave(2, true, TreeReplacedText());
        return;
    }
    if (!m_dataBuffer || !m_dataBuffer->Loaded()) {
        // The blocks went (port closed, new session) since the read ended.
        AbandonDeferredSave(2, true);
        return;
    }
    ValuesCallback callback = m_deferredSaveCallback;
    QString error;
    const bool manual = OperationRuns(OP_PARAMS_SAVE);
    if (manual)
        SetOperation(OP_PARAMS_SAVE, OP_ACTION_START);
    // A manual write tells the user itself; the callback hears a refusal too.
    const bool started = SaveValuesToNavigator(callback, manual ? nullptr : &error);
    if (callback && (!manual || !started))
        callback(this, started ? 0 : 2, error);
}

void CNavigatorParameters::OnExchangeDone(uint8_t code)
{
    switch (code) {
    case DC_BLOCK:
    case DC_SYSINFO:
    case DC_RECORDS:
    case 3: {
        ShowArrivedValues(code);
        if (!m_saving) {
            m_valuesPresent = true;
            m_valuesFromFile = false;
        }
        break;
    }
    case DC_DONE:
    case DC_SILENT: {
        if (!m_saving && code == DC_DONE) {
            m_valuesPresent = true;
            m_valuesFromFile = false;
        }
        const QString list = NotOperatedList();
        if (m_saving)
            TakeWrittenValues();
        ParamsLoadLogAddLine(m_kind, code == DC_DONE ? 7 : 8, list);
        const int operation = m_saving ? OP_PARAMS_SAVE : OP_PARAMS_LOAD;
        const bool manual = OperationRuns(operation);
        // Values the navigator did not take leave the write short of success.
        const bool ended = code == DC_DONE && !(m_saving && !list.isEmpty());
        SetOperation(operation, ended ? OP_ACTION_DONE : OP_ACTION_FAILED);
        const short textNumber = m_saving ? (list.isEmpty() ? 348 : 349) : (list.isEmpty() ? 350 : 351);
        QString text = Texts.Text(textNumber);
        // Cut short (the navigator fell silent or another took its place):
        // what was not confirmed is not said to be saved or loaded.
        if (code == DC_SILENT)
            text = (m_saving ? QStringLiteral("The parameters were not all written: the navigator stopped answering "
                                              "or another took its place.")
                             : QStringLiteral("The parameters were not all read: the navigator stopped answering "
                                              "or another took its place."))
                + (list.isEmpty() ? QString() : QStringLiteral(" Show the full list?"));
        ValuesCallback callback = std::move(m_callerCallback);
        m_callerCallback = {};
        if (callback && callback(this, ended ? 1 : 3, text))
            break;
        if (!manual)
            break;
        unsigned flags = code == DC_SILENT ? MB_ICONERROR : list.isEmpty() ? MB_ICONINFORMATION : MB_ICONWARNING;
        if (!list.isEmpty())
            flags |= MB_YESNO;
        if (Texts.MessageBoxText(text, code == DC_SILENT ? 13 : 9, flags) == IDYES && !list.isEmpty())
            ParamsLoadLogShowModal();
        break;
    }
    case DC_FAILED: {
        ParamsLoadLogAddLine(m_kind, 9);
        SetOperation(m_saving ? OP_PARAMS_SAVE : OP_PARAMS_LOAD, OP_ACTION_FAILED);
        ValuesCallback callback = std::move(m_callerCallback);
        m_callerCallback = {};
        if (callback)
            callback(this, 4, QString());
        break;
    }
    default:
        break;
    }
}

namespace {
// A value the user set (typed, loaded from a file or a script), not one
// the navigator gave.
bool SetByUser(const NAVIGATOR_PARAMETER& p) { return p.State != PS_UNDEFINED && p.State != PS_FROM_NAVIGATOR; }

// A value the user set whose block the navigator never gave: nowhere to
// write it.
bool HasNoBlock(const NAVIGATOR_PARAMETER& p)
{
    uint32_t offset = 0;
    return SetByUser(p) && p.Place != PLACE_SYSTEM_INFO && !p.ValueBlock(&offset);
}
} // namespace

QString CNavigatorParameters::UnwritableValues() const
{
    const std::vector<char> active = ActiveStates();
    BoundedNames names;
    for (int i = 0; i < m_params.count; ++i) {
        const NAVIGATOR_PARAMETER* p = m_params.data[i];
        if (p->ParamIdx != -1 && p->Type != ptNoData && active[size_t(i)] && p->CheckValue(true) == PC_VALID
            && HasNoBlock(*p))
            names.Add(*p);
    }
    return names.Text();
}

QString CNavigatorParameters::NotOperatedList() const
{
    const std::vector<char> active = ActiveStates();
    BoundedNames names;
    for (int i = 0; i < m_params.count; ++i) {
        const NAVIGATOR_PARAMETER* p = m_params.data[i];
        if (p->ParamIdx == -1 || p->Type == ptNoData)
            continue;
        bool left = false;
        if (m_saving) {
            // A value that fails its check is never written, nor one the
            // user set whose block the navigator never gave: left too. So is
            // one the navigator's last copy of its block does not hold.
            if (active[size_t(i)]) {
                const NAVIGATOR_DATA* block = FindData(p->Place, uint32_t(p->ParamIdx));
                left = p->CheckValue(true) != PC_VALID || (block && block->changed) || HasNoBlock(*p)
                    || (block && SetByUser(*p) && p->Place != PLACE_SYSTEM_INFO && p->DifferFromBuffer(true));
            }
        } else {
            left = p->State == PS_UNDEFINED;
        }
        if (left)
            names.Add(*p);
    }
    return names.Text();
}
