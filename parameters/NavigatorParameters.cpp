/*
 * Keeps the parameter list behind one tree and carries out edits on it: lookup by id and group,
 * adding and deleting nodes, and renumbering the codes that settings parameters refer to. m_params
 * owns the parameters, the group index holds the same pointers, and a node and its parameter point
 * at each other, so an edit has to keep these in step. A new parameter takes its id from
 * NewParameterId and comes from AppendParameter as a copy of m_template, which also serves as
 * search key. Two global sets, each with its own data buffer, live under a use count.
 */
#include "parameters/NavigatorParameters.h"

#include "library/Conversions.h"
#include "library/MessagesSystem.h"
#include "library/Textsu.h"
#include "link/DataM.h"
#include "parameters/NavigatorDataBuffer.h"
#include "library/enumerators/Enumeratorsc.h"
#include "platform/IniFile.h"

#include <QTreeWidget>
#include <QTreeWidgetItem>
#include <cstdlib>
#include <new>

using namespace kestrin;

namespace {
// A function-local static is built on first use, so it exists even when another static initialiser
// calls SetFatalExit before this file is initialised.
std::function<void(int)>& FatalExitFunction()
{
    static std::function<void(int)> f;
    return f;
}
} // namespace

// With keepTabs each piece between tabs is sanitised alone and the pieces are joined again, so the
// separators survive. split keeps empty pieces, so the number of columns stays the same.
QString SanitizedParameterText(const QString& text, bool keepTabs)
{
    if (!keepTabs)
        return CEnumerator::SanitizedName(text);
    QStringList parts = text.split(QLatin1Char('\t'));
    for (QString& part : parts)
        part = CEnumerator::SanitizedName(part);
    return parts.join(QLatin1Char('\t'));
}

CNavigatorParameters::Faults& CNavigatorParameters::TestFaults()
{
    static Faults faults;
    return faults;
}

// Passing an empty function brings std::exit back.
void CNavigatorParameters::SetFatalExit(std::function<void(int)> exitFunction)
{
    FatalExitFunction() = std::move(exitFunction);
}

// An installed function may return, and then this returns too: callers must still leave the list
// in a usable state after the call.
void CNavigatorParameters::FatalExit()
{
    // A broken parameter list cannot be worked on: leave with a failure status.
    if (FatalExitFunction())
        FatalExitFunction()(EXIT_FAILURE);
    else
        std::exit(EXIT_FAILURE);
}

// The key is the address of a pointer to a parameter, the same shape as a list item. That is why
// searches pass &keyPtr or &m_templatePtr and not the parameter itself.
int CNavigatorParameters::CompareParamsById(const void* key, NAVIGATOR_PARAMETER* const* item)
{
    return EDITING_PARAMETER::CompareById(**static_cast<NAVIGATOR_PARAMETER* const*>(key), **item);
}

int CNavigatorParameters::CompareParamsByGroup(const void* key, NAVIGATOR_PARAMETER* const* item)
{
    return EDITING_PARAMETER::CompareByGroup(*static_cast<NAVIGATOR_PARAMETER* const*>(key), *item);
}

// Stores the buffer's address and must not use the buffer: ParamsnewcInit passes storage in which
// no buffer has been constructed yet.
CNavigatorParameters::CNavigatorParameters(CNavigatorDataBuffer* buffer, int kind)
    : m_params(&CompareParamsById, 200), m_bufParamsByGroups(&CompareParamsByGroup), m_dataBuffer(buffer),
      m_kind(kind), SystemInfoIds(nullptr, 16), RecordIds(nullptr, 16)
{
    m_template.Reset(this);
    m_deferredSaveTimer.setSingleShot(true);
    m_deferredSaveTimer.setInterval(30);
    // The lambda captures this without a context object. That holds because the timer is a member,
    // so the connection ends with the set.
    QObject::connect(&m_deferredSaveTimer, &QTimer::timeout, [this] { OnSecondaryCallSaveTimer(); });
}

// Clear also clears the data buffer, so the buffer has to outlive the set.
CNavigatorParameters::~CNavigatorParameters()
{
    if (m_handlerAttached) {
        if (TData* data = TData::Instance())
            data->RemoveMessageHandler(TVorelMessageEvent(this, &CNavigatorParameters::OnDeviceMessage));
    }
    Clear();
}

// ---- CParametersSet ----

CNavigatorParameters::WorkCounts& CNavigatorParameters::TestWork()
{
    static WorkCounts counts;
    return counts;
}

// Searches with a key of its own, so a const lookup leaves m_template as it was.
int CNavigatorParameters::IndexOfId(uint32_t id) const
{
    ++TestWork().lookups;
    NAVIGATOR_PARAMETER key;
    key.ID = id;
    NAVIGATOR_PARAMETER* keyPtr = &key;
    return m_params.Find(&keyPtr);
}

// Leaves the searched id in m_template. AppendParameter copies that template, so whoever appends
// has to set the new parameter's ID and not rely on what the copy holds.
NAVIGATOR_PARAMETER* CNavigatorParameters::GetParameter(uint32_t id)
{
    ++TestWork().lookups;
    m_template.ID = id;
    const int i = m_params.Find(&m_templatePtr);
    return i < 0 ? nullptr : m_params.data[i];
}

// Starts a walk over one group, to be continued with NextInGroup. The index has a sorted head,
// searched by halving, and an unsorted tail of parameters appended since the last sort, searched
// one by one if the head has no match. The position is kept in m_groupCursor, so a set supports
// one walk at a time: a nested FirstInGroup moves the outer walk too.
NAVIGATOR_PARAMETER* CNavigatorParameters::FirstInGroup(uint32_t groupId)
{
    m_template.GroupID = int32_t(groupId);
    const int sorted = m_bufParamsByGroups.SortedCount();
    int found = BinarySearch(&m_templatePtr, m_bufParamsByGroups.data, sorted, &CompareParamsByGroup);
    if (found < 0) {
        for (int i = sorted; i < m_bufParamsByGroups.count; ++i)
            if (m_bufParamsByGroups.data[i]->GroupID == m_template.GroupID) {
                found = i;
                break;
            }
    }
    m_groupCursor = found;
    return found < 0 ? nullptr : m_bufParamsByGroups.data[found];
}

// Returns the next member of the current parameter's group, or null at the end. The end sets the
// cursor to -1, so a further call reports an internal error: callers must stop at the first null,
// including one from FirstInGroup.
NAVIGATOR_PARAMETER* CNavigatorParameters::NextInGroup()
{
    const int count = m_bufParamsByGroups.count;
    if (m_groupCursor < 0 || m_groupCursor >= count) {
        ReportInternalError("%s: m_bufParamsByGroups=%d", "CNavigatorParameters::NextInGroup", int(m_groupCursor));
        m_groupCursor = -1;
        return nullptr;
    }
    // The group is read from the current parameter, not from m_template, so changing its GroupID
    // during a walk sends the walk into the new group.
    const int32_t group = m_bufParamsByGroups.data[m_groupCursor]->GroupID;
    const int sorted = m_bufParamsByGroups.SortedCount();
    int next = -1;
    if (m_groupCursor + 1 < sorted && m_bufParamsByGroups.data[m_groupCursor + 1]->GroupID == group) {
        next = m_groupCursor + 1;
    } else {
        // Members in the sorted head are adjacent, so the first different neighbour ends that part
        // and the search jumps to the tail. With 5 sorted of 8, a cursor at 2 goes on from max(5,
        // 3) = 5, and a cursor at 6 from 7.
        for (int i = std::max(sorted, m_groupCursor + 1); i < count; ++i)
            if (m_bufParamsByGroups.data[i]->GroupID == group) {
                next = i;
                break;
            }
    }
    m_groupCursor = next;
    return next < 0 ? nullptr : m_bufParamsByGroups.data[next];
}

// Ids count upwards and one taken for a failed append is not given back; Clear starts again at 0.
// NO_PARAMETER_ID marks the exhausted range and doubles as the failure result.
uint32_t CNavigatorParameters::NewParameterId()
{
    if (m_nextNewId == NO_PARAMETER_ID) {
        Texts.MessageBox(330, 3, MB_ICONINFORMATION);
        return NO_PARAMETER_ID;
    }
    return m_nextNewId++;
}

// ---- list ----

NAVIGATOR_PARAMETER* CNavigatorParameters::AppendParameter()
{
    // Lets a test make the append fail, to reach the callers' out-of-memory paths.
    if (TestFaults().append && TestFaults().append())
        return nullptr;
    NAVIGATOR_PARAMETER* p = nullptr;
    try {
        p = new NAVIGATOR_PARAMETER(m_template);
        // Until the list has accepted the parameter nothing else owns it, so a refusal has to free
        // it here.
        if (!m_params.Append(p)) {
            delete p;
            return nullptr;
        }
        // Every parameter is in the group index, the unsorted tail until
        // the next load sorts it.
        m_bufParamsByGroups.SetCount(m_bufParamsByGroups.count + 1);
        m_bufParamsByGroups.data[m_bufParamsByGroups.count - 1] = p;
    } catch (const std::bad_alloc&) {
        return nullptr;
    }
    return p;
}

void CNavigatorParameters::DeleteNodesBelowRoot()
{
    if (!m_rootNode)
        return;
    // The children are detached first, so the view sees one removal and the deletes run outside
    // it. The root itself stays: it belongs to whoever attached the tree.
    const QList<QTreeWidgetItem*> children = m_rootNode->takeChildren();
    for (QTreeWidgetItem* child : children)
        delete child;
}

// Empties the set but keeps the attached root, its callbacks and the message handler, so a new
// tree can be loaded straight afterwards.
void CNavigatorParameters::Clear()
{
    // The nodes go after their parameters, and their removal moves a view's
    // selection, whose handlers read the nodes' parameters: none may point at
    // a freed one.
    for (QList<QTreeWidgetItem*> nodes{m_rootNode}; !nodes.isEmpty();) {
        QTreeWidgetItem* node = nodes.takeLast();
        // Without an attached tree the list starts with a null root.
        if (!node)
            continue;
        SetNodeParameter(node, nullptr);
        for (int i = 0; i < node->childCount(); ++i)
            nodes.append(node->child(i));
    }
    for (int i = m_params.count - 1; i >= 0; --i) {
        m_params.data[i]->Reset(this);
        delete m_params.data[i];
    }
    m_params.Clear();
    // The group index does not own its pointers. They were freed through m_params above, so it has
    // to be emptied as well.
    m_bufParamsByGroups.Clear();
    m_groupCursor = -1;
    m_paramCodes.clear();
    m_nextNewId = 0;
    DescriptionName.clear();
    FileVersion = 0;
    m_dataBroken = 0;
    DeleteNodesBelowRoot();
    ++m_treeLoads;
    m_shownValues.Break();
    m_shownTree.Break();
    m_valuesPresent = false;
    m_valuesFromFile = false;
    if (m_dataBuffer)
        m_dataBuffer->Clear();
    KeepTreeBaseline();
}

// Attaches a tree, or detaches it when root is null. The handler is added on the change from no
// root to a root and removed on the way back, so swapping one root for another does not register
// it twice. Root should already sit in its widget, as m_treeView is taken from it here.
void CNavigatorParameters::AttachTree(QTreeWidgetItem* root, TreeLoadedCallback onTreeLoaded, TreeReloader reload)
{
    TData* data = TData::Instance();
    const TVorelMessageEvent handler(this, &CNavigatorParameters::OnDeviceMessage);
    if (root && !m_rootNode) {
        if (data) {
            data->AddMessageHandler(handler);
            m_handlerAttached = true;
            if (IniFile* settings = data->Settings())
                m_autoLoadTree = settings->ReadBool(
                    m_kind == 0 ? QStringLiteral("PARAMETERS_TREE") : QStringLiteral("CONFIGURATION_TREE"),
                    QStringLiteral("AutoLoadTree"), true);
        }
    } else if (!root && m_rootNode) {
        if (data && m_handlerAttached)
            data->RemoveMessageHandler(handler);
        m_handlerAttached = false;
    }
    m_rootNode = root;
    m_treeView = root ? root->treeWidget() : nullptr;
    m_onTreeLoaded = root ? std::move(onTreeLoaded) : TreeLoadedCallback();
    m_reload = root ? std::move(reload) : TreeReloader();
}

bool CNavigatorParameters::ReloadTree(bool fromDevice, QString* errorText)
{
    return m_reload ? m_reload(fromDevice, errorText) : LoadTree(fromDevice, errorText);
}

// Turns any exception from the operation into a reported problem and false. A false result
// therefore does not tell a plain failure from a thrown one. The parameter must not be null.
bool CNavigatorParameters::CallForParameter(ParameterOperation operation, NAVIGATOR_PARAMETER* parameter,
                                            QString* errorText)
{
    try {
        return (parameter->*operation)();
    } catch (...) {
        ReportTreeProblem(293, errorText, TP_BOX);
        return false;
    }
}

// ---- parameter codes ----

void CNavigatorParameters::GetParamCodes(QStringList& list) const
{
    list.clear();
    list += m_paramCodes;
}

// Moves a code to another index, or removes it when to is -1, and renumbers the settings
// parameters, whose ParamIdx is an index into m_paramCodes. Equal indexes return true before any
// range check.
bool CNavigatorParameters::MoveParamCode(int from, int to)
{
    if (from == to)
        return true;
    const int count = int(m_paramCodes.size());
    if (to == -1) {
        if (from < 0 || from >= count)
            return false;
        m_paramCodes.removeAt(from);
    } else {
        if (from < 0 || to < 0 || std::max(from, to) >= count)
            return false;
        m_paramCodes.move(from, to);
    }
    // Last index that slides down by one; count was taken before the removal. Removing 1 of 4
    // codes gives upper 3: index 1 becomes -1, 2 becomes 1, 3 becomes 2. Moving 1 to 3 shifts 2
    // and 3 the same way and turns 1 into 3. Moving 3 to 1 uses the last branch: 1 becomes 2 and 2
    // becomes 3.
    const int upper = to == -1 ? count - 1 : to;
    for (NAVIGATOR_PARAMETER* p : m_params) {
        // In the other places ParamIdx is no index into the codes (a record holds its entry's ID
        // there), and -1 means no code.
        if (p->Place != PLACE_SETTINGS_BLOCK || p->ParamIdx == -1)
            continue;
        if (p->ParamIdx == from)
            p->ParamIdx = to;
        else if (p->ParamIdx > from && p->ParamIdx <= upper)
            --p->ParamIdx;
        else if (to != -1 && p->ParamIdx < from && p->ParamIdx >= to)
            ++p->ParamIdx;
    }
    return true;
}

// An empty text removes the code, an index equal to the size appends, and a larger one is refused,
// so the list gets no gaps.
bool CNavigatorParameters::SetParamCode(int index, const QString& text)
{
    if (text.isEmpty())
        return MoveParamCode(index, -1);
    if (index >= 0 && index < m_paramCodes.size()) {
        m_paramCodes[index] = text;
        return true;
    }
    if (index == m_paramCodes.size()) {
        m_paramCodes.append(text);
        return true;
    }
    return false;
}

// Takes over an edited list in which lines were only removed. Codes A, B, C against A, C: B
// differs from C and is removed, then C matches at the same index. A changed or added line cannot
// be matched: against A, X, C both B and C go, leaving 1 code for 3 lines, and the set is marked
// broken.
void CNavigatorParameters::SyncParamCodes(const QStringList& edited)
{
    for (int i = 0; i < m_paramCodes.size();) {
        if (i >= edited.size() || m_paramCodes[i] != edited[i])
            MoveParamCode(i, -1);
        else
            ++i;
    }
    qsizetype lines = edited.size();
    // One empty line at the end is not counted as a code.
    if (lines > 0 && edited.last().isEmpty())
        --lines;
    if (lines != m_paramCodes.size()) {
        m_dataBroken = 1;
        Texts.MessageBox(331, 6, MB_ICONERROR);
    }
}

// ---- tree editing ----

namespace {
bool IsAtOrBelow(const QTreeWidgetItem* node, const QTreeWidgetItem* root)
{
    for (const QTreeWidgetItem* n = node; n; n = n->parent())
        if (n == root)
            return true;
    return false;
}

// A node with neither parent nor widget counts as position 0.
int IndexAmongSiblings(QTreeWidgetItem* node)
{
    if (QTreeWidgetItem* parent = node->parent())
        return parent->indexOfChild(node);
    if (QTreeWidget* tree = node->treeWidget())
        return tree->indexOfTopLevelItem(node);
    return 0;
}
} // namespace

// Adds an empty parameter beside or below node and returns its tree item, or null when refused.
// The root accepts children but no siblings, which also guarantees that node->parent() exists in
// the sibling modes below.
QTreeWidgetItem* CNavigatorParameters::AddParameter(QTreeWidgetItem* node, int mode)
{
    if (!m_rootNode || !node || !NodeParameter(node) || !IsAtOrBelow(node, m_rootNode))
        return nullptr;
    const bool child = mode == NA_ADD_CHILD || mode == NA_ADD_CHILD_FIRST;
    if (node == m_rootNode && !child)
        return nullptr;
    if (mode < NA_ADD || mode > NA_INSERT)
        return nullptr;
    NAVIGATOR_PARAMETER* groupParent = child ? NodeParameter(node) : NodeParameter(node->parent());
    if (!groupParent)
        return nullptr;
    const uint32_t id = NewParameterId();
    if (id == NO_PARAMETER_ID)
        return nullptr;
    NAVIGATOR_PARAMETER* p = AppendParameter();
    if (!p) {
        ReportTreeProblem(307, nullptr, TP_BOX | TP_FATAL);
        return nullptr;
    }
    // The appended parameter is a copy of m_template, with the last search's keys in ID and
    // GroupID, so it is reset and both are set anew.
    p->Reset(this);
    p->ID = id;
    p->SetName(Texts.Text(328));
    p->SetNameRu(Texts.Text(328));
    p->SetNameEn(Texts.Text(328));
    p->GroupID = int32_t(groupParent->ID);

    auto* item = new QTreeWidgetItem();
    item->setText(0, p->GetName());
    SetNodeParameter(item, p);
    QTreeWidgetItem* parent = node->parent();
    switch (mode) {
    case NA_ADD:
        parent->addChild(item);
        break;
    case NA_ADD_FIRST:
        parent->insertChild(0, item);
        break;
    case NA_ADD_CHILD:
        node->addChild(item);
        break;
    case NA_ADD_CHILD_FIRST:
        node->insertChild(0, item);
        break;
    // The range check above leaves the insert mode here: the item takes node's position and pushes
    // node down.
    default:
        parent->insertChild(parent->indexOfChild(node), item);
        break;
    }
    p->Node = item;
    // Taken after the insertion, when the item has its final position.
    p->Tag = uint16_t(IndexAmongSiblings(item));
    p->UpdateNodeImage();
    return item;
}

namespace {
// Frees a node out of any view, its descendants first taken off it (a
// deep chain is no deep recursion of destructors).
void FreeDetachedNode(QTreeWidgetItem* node)
{
    QList<QTreeWidgetItem*> all, stack{node};
    while (!stack.isEmpty()) {
        QTreeWidgetItem* n = stack.takeLast();
        all.append(n);
        // Taking the children leaves n childless, so its destructor deletes n alone. Otherwise
        // qDeleteAll would meet children already freed by their parent.
        stack += n->takeChildren();
    }
    qDeleteAll(all);
}
} // namespace

// Removes a node with its subtree; for the root, just what lies below it. The parameters stay in
// m_params with a null Node, which AddParameterFromName skips, so a deleted record can be added
// again. Clear frees them.
bool CNavigatorParameters::DeleteParameter(QTreeWidgetItem* node)
{
    if (!node || !m_rootNode)
        return false;
    // The subtree leaves the view in one step and is freed apart from it:
    // member by member from the first, each removal would shift the rest
    // and the view would follow every one.
    QList<QTreeWidgetItem*> taken;
    if (node == m_rootNode) {
        taken = node->takeChildren();
    } else if (QTreeWidgetItem* parent = node->parent()) {
        parent->removeChild(node);
        taken = {node};
    } else if (QTreeWidget* view = node->treeWidget()) {
        view->takeTopLevelItem(view->indexOfTopLevelItem(node));
        taken = {node};
    } else {
        taken = {node};
    }
    // Without recursion (trees can be deep); a parameter forgets its node
    // before the node goes.
    QList<QTreeWidgetItem*> stack = taken;
    bool orphans = false;
    while (!stack.isEmpty()) {
        QTreeWidgetItem* n = stack.takeLast();
        if (NAVIGATOR_PARAMETER* p = NodeParameter(n))
            p->Node = nullptr;
        else
            orphans = true;
        for (int i = 0; i < n->childCount(); ++i)
            stack.append(n->child(i));
    }
    // Reported once for the whole subtree, however many nodes lack a parameter.
    if (orphans)
        Texts.InternalError(329);
    for (QTreeWidgetItem* n : taken)
        FreeDetachedNode(n);
    // The root node is still alive, as only its children were taken. Its parameter starts afresh,
    // named after the device type.
    if (node == m_rootNode) {
        if (NAVIGATOR_PARAMETER* p = NodeParameter(node)) {
            p->Reset(this);
            const QString name = DeviceTypeText();
            p->SetName(name);
            p->SetNameRu(name);
            p->SetNameEn(name);
            p->CreateNode(m_rootNode);
        } else {
            Texts.InternalError(329);
        }
    }
    return true;
}

int CNavigatorParameters::AddParameterFromName(const PARAM_NAME_ITEM* entry, NAVIGATOR_PARAMETER** receiver)
{
    QList<uint16_t> chain;
    return AddParameterFromName(entry, receiver, chain);
}

// Groups nest a few levels deep; a longer chain hangs under the root.
constexpr int MAX_NAME_CHAIN = 64;

// Adds the record entry and any group entries it still needs, and returns how many parameters were
// created. An entry already in the tree gives 0 and leaves receiver alone. An entry whose group is
// unknown is not created either: receiver gets the root's parameter. So for entry 20 in group 10,
// 10 in group 5 and 5 in no known group, 5 stands for the root, 10 is created below it and 20
// below 10, which returns 2. The chain holds the entries being worked on and stops circular
// groups.
int CNavigatorParameters::AddParameterFromName(const PARAM_NAME_ITEM* e, NAVIGATOR_PARAMETER** receiver,
                                               QList<uint16_t>& chain)
{
    if (!m_rootNode || !e || !m_dataBuffer)
        return 0;
    chain.append(e->ID);
    NAVIGATOR_PARAMETER* g = nullptr;
    for (int i = m_params.count - 1; i >= 0; --i) {
        NAVIGATOR_PARAMETER* p = m_params.data[i];
        if (!p->Node || p->Place != PLACE_RECORD)
            continue;
        if (p->ParamIdx == e->ID)
            return 0;
        if (p->ParamIdx == e->group && !g)
            g = p;
    }
    int count = 0;
    if (!g) {
        const PARAM_NAME_ITEM* groupEntry = m_dataBuffer->FindName(e->group);
        // A group already on the chain (an entry can name itself) counts as
        // absent: the entry is top-level.
        if (!groupEntry || chain.contains(groupEntry->ID) || chain.size() >= MAX_NAME_CHAIN) {
            if (receiver)
                *receiver = NodeParameter(m_rootNode);
            return 0;
        }
        count = AddParameterFromName(groupEntry, &g, chain);
        // The group could not be created, for lack of ids or memory, so the root takes its
        // members.
        if (!g)
            g = NodeParameter(m_rootNode);
        if (!g || !g->Node)
            return count;
    }

    // A navigator that names nothing still gives every node a caption: the
    // one its names list shows.
    const QString name = e->name.isEmpty() ? QStringLiteral("#%1").arg(e->ID) : SanitizedParameterText(e->name, false);
    // Uses g by reference, so it has to be called after the group is settled. Tag is read after
    // addChild, when the item has its position.
    auto addNode = [&](NAVIGATOR_PARAMETER* p) {
        auto* item = new QTreeWidgetItem();
        item->setText(0, p->GetName());
        SetNodeParameter(item, p);
        g->Node->addChild(item);
        p->Node = item;
        p->Tag = uint16_t(g->Node->indexOfChild(item));
        p->UpdateNodeImage();
    };

    uint32_t id = NewParameterId();
    if (id == NO_PARAMETER_ID)
        return count;
    NAVIGATOR_PARAMETER* first = AppendParameter();
    if (!first) {
        ReportTreeProblem(307, nullptr, TP_BOX | TP_FATAL);
        return count;
    }
    ++count;
    if (receiver)
        *receiver = first;
    first->Reset(this);
    first->ID = id;
    // A single value keeps the plain name; an entry with count 3 gives name[0], name[1] and
    // name[2], each a parameter of one element's size.
    const QString firstName = e->count <= 1 ? name : QStringLiteral("%1[0]").arg(name);
    first->SetName(firstName);
    first->SetNameRu(firstName);
    first->SetNameEn(firstName);
    first->GroupID = int32_t(g->ID);
    first->Place = PLACE_RECORD;
    first->ParamIdx = e->ID;
    first->Size = e->elementSize;
    // A kind or element size that fits no branch leaves the type as Reset set it, and the style
    // below then follows from that type.
    if (e->kind == 1 && e->elementSize >= 1 && e->elementSize <= 8) {
        first->SetType(ptUInt);
        first->MinU = FloatToUInt64(NumericLimit(ptUInt, e->elementSize, false));
        first->MaxU = FloatToUInt64(NumericLimit(ptUInt, e->elementSize, true));
    } else if (e->kind == 2) {
        first->SetType(ptStr);
    } else if (e->kind == 3 && (e->elementSize == 4 || e->elementSize == 8)) {
        first->SetType(ptFloat);
        first->MinD = double(NumericLimit(ptFloat, e->elementSize, false));
        first->MaxD = double(NumericLimit(ptFloat, e->elementSize, true));
    }
    first->SetStyle(first->Type == ptNoData ? psGroup : psEdit);
    addNode(first);

    for (int i = 1; i < e->count; ++i) {
        id = NewParameterId();
        // Elements created so far stay in the tree and are counted.
        if (id == NO_PARAMETER_ID)
            return count;
        NAVIGATOR_PARAMETER* p = AppendParameter();
        if (!p) {
            ReportTreeProblem(307, nullptr, TP_BOX | TP_FATAL);
            return count;
        }
        ++count;
        *p = *first;
        // The copy took the first one's node: give it back.
        SetNodeParameter(first->Node, first);
        // Until addNode gives the copy a node of its own, it must not point at the first
        // element's.
        p->Node = nullptr;
        // The assignment also copied the first element's ID, so the new one is written after it.
        p->ID = id;
        p->StartPos = i;
        const QString elementName = QStringLiteral("%1[%2]").arg(name).arg(i);
        p->SetName(elementName);
        p->SetNameRu(elementName);
        p->SetNameEn(elementName);
        addNode(p);
    }
    return count;
}

// Adds the entries not yet in the tree: those below HIGH_RECORD_ID for range 0, the others for any
// other range. The total includes groups created on the way.
int CNavigatorParameters::AddAllUnusedIds(int range)
{
    if (!m_rootNode || !m_dataBuffer)
        return 0;
    int total = 0;
    QList<const PARAM_NAME_ITEM*> entries;
    // The walk's position lies in the buffer, as NextName takes no argument. Collecting the
    // entries first keeps the walk apart from the FindName calls made while adding.
    for (PARAM_NAME_ITEM* it = m_dataBuffer->FirstName(); it; it = m_dataBuffer->NextName())
        entries.append(it);
    for (const PARAM_NAME_ITEM* e : entries) {
        // Entries of kind 0 are not added for themselves, but can still appear as the group of
        // another entry.
        if (!e->kind)
            continue;
        const bool high = e->ID >= HIGH_RECORD_ID;
        // Skips the wrong half: range 0 with a high ID compares true with true, range 1 with a low
        // ID false with false.
        if ((range == 0) == high)
            continue;
        total += AddParameterFromName(e, nullptr);
    }
    return total;
}

// ---- helpers ----

bool CNavigatorParameters::TreeEditingMode() const
{
    // Without a TData instance the tree counts as not editable.
    const TData* data = TData::Instance();
    return data && data->EditParamsTree;
}

QString CNavigatorParameters::DeviceTypeText() const
{
    const TData* data = TData::Instance();
    return data ? data->GetDeviceTypeText() : QString();
}

// ---- the two sets of the program ----

CNavigatorParameters* ParametersSet = nullptr;
CNavigatorParameters* ConfigurationSet = nullptr;
CNavigatorDataBuffer* ParametersDataBuffer = nullptr;
CNavigatorDataBuffer* ConfigurationDataBuffer = nullptr;

namespace {
// Constant-initialised, like the pointers above, so a count raised by another file's static
// initialiser is not reset later.
int g_unitUsers = 0;

// A set only keeps its buffer's address while it is built, so the buffer's
// storage is taken first and the buffer itself built after its set.
CNavigatorDataBuffer* BufferStorage()
{
    return static_cast<CNavigatorDataBuffer*>(::operator new(sizeof(CNavigatorDataBuffer)));
}

// Holds one use from static initialisation to program exit, so the sets exist in main without an
// explicit ParamsnewcInit.
struct UnitLifetime {
    UnitLifetime() { ParamsnewcInit(); }
    ~UnitLifetime() { ParamsnewcExit(); }
} g_unitLifetime;
} // namespace

// The first call builds both sets, later ones just count. Each call needs a matching
// ParamsnewcExit.
void ParamsnewcInit()
{
    if (g_unitUsers++ != 0)
        return;
    ParametersDataBuffer = BufferStorage();
    ParametersSet = new CNavigatorParameters(ParametersDataBuffer, 0);
    // Constructed at the address the set already holds, so the set needs no update.
    new (ParametersDataBuffer) CNavigatorDataBuffer();
    ParametersDataBuffer->AutoNames = true;
    ConfigurationDataBuffer = BufferStorage();
    ConfigurationSet = new CNavigatorParameters(ConfigurationDataBuffer, 1);
    new (ConfigurationDataBuffer) CNavigatorDataBuffer();
}

void ParamsnewcExit()
{
    // A call without a matching init is ignored; the last user tears everything down.
    if (g_unitUsers <= 0 || --g_unitUsers != 0)
        return;
    // The set goes before its buffer, because its destructor clears the buffer.
    delete ConfigurationSet;
    ConfigurationSet = nullptr;
    // Destructor and release are separate steps, matching the separate allocation and placement
    // new.
    ConfigurationDataBuffer->~CNavigatorDataBuffer();
    ::operator delete(ConfigurationDataBuffer);
    ConfigurationDataBuffer = nullptr;
    delete ParametersSet;
    ParametersSet = nullptr;
    ParametersDataBuffer->~CNavigatorDataBuffer();
    ::operator delete(ParametersDataBuffer);
    ParametersDataBuffer = nullptr;
}
