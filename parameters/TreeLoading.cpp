// Loading a set's tree from its description file, with every check and
// correction the load makes.

#include "library/Conversions.h"
#include "library/MessagesSystem.h"
#include "library/Textsu.h"
#include "link/DataM.h"
#include "link/MonitoringServices.h"
#include "parameters/NavigatorParameters.h"
#include "platform/IniFile.h"

#include <QHash>
#include <QSet>
#include <QTreeWidgetItem>
#include <algorithm>

using namespace kestrin;

namespace {
// Builds the parameter tree in memory from an ini description, then checks it, mends it if the
// user agrees, and shows it as nodes. LoadTree drives the work: sections become parameters sorted
// by ID, ChainChecker tests the path from each to the root, BuildGroupIndex makes a second
// ordering by GroupID, and only then are nodes created. Problems go through ReportTreeProblem,
// which logs the text, collects or shows it, and may clear the set. Outside editing mode a fault
// ends the load; in editing mode many faults become questions. m_treeLoads is compared around
// message boxes to notice that another load took over.
const QString MAIN_SECTION = QStringLiteral("MAIN");
const QString SECTION_PREFIX = QStringLiteral("PARAMETER_");

// Blanks and control characters off both ends.
QString TrimControls(const QString& text)
{
    qsizetype from = 0, to = text.size();
    // Text made up only of blanks comes out empty: from meets to, and the second loop has nothing
    // left to do. Tabs count as blanks here, so a tab-separated list loses empty entries at its
    // ends.
    while (from < to && text[from].unicode() <= 0x20)
        ++from;
    while (to > from && text[to - 1].unicode() <= 0x20)
        --to;
    return text.mid(from, to - from);
}

// The section's ID as a signed 32-bit number; -1 for anything else.
int32_t SectionId(const QString& rest)
{
    bool ok = false;
    // Text that is not a number, or one too big for an int such as "3000000000", gives -1, and so
    // does a literal "-1". Other negative numbers pass: "-5" becomes 4294967291 once the caller
    // casts it to unsigned.
    const int v = rest.toInt(&ok, 10);
    return ok ? int32_t(v) : -1;
}
} // namespace

QString CNavigatorParameters::DescriptionFileName(bool fromDevice) const
{
    QString folder = m_descriptionFolder.isEmpty() ? ProgramFolder() : m_descriptionFolder;
    // With the folder "D:/set" and fromDevice on, the result for an ordinary tree is
    // "D:/set/@Params_Tree.dscr". The "@" keeps the device's copy beside the local file without
    // sharing its name.
    if (!folder.isEmpty() && !folder.endsWith(QLatin1Char('/')))
        folder += QLatin1Char('/');
    if (fromDevice)
        folder += QLatin1Char('@');
    const TData* data = TData::Instance();
    const bool conf = m_kind == 1 || (data && data->EditConfTree);
    return folder + (conf ? QStringLiteral("Conf_Tree.dscr") : QStringLiteral("Params_Tree.dscr"));
}

bool CNavigatorParameters::UseDescriptionFile(const QString& fileName)
{
    // Opened on the side first, so a file that cannot be read leaves the description in use
    // untouched.
    auto file = std::make_unique<MemIniFile>(fileName);
    if (!file->ErrorString().isEmpty())
        return false;
    m_descriptionFile = std::move(file);
    return true;
}

bool CNavigatorParameters::ReportTreeProblem(short textNumber, QString* errorText, unsigned flags)
{
    return ReportTreeProblem(Texts.Text(textNumber), errorText, flags);
}

bool CNavigatorParameters::ReportTreeProblem(const QString& text, QString* errorText, unsigned flags)
{
    // The log gets the text in each case. A caller that passes errorText gets the text appended on
    // a new line and no box, even with TP_BOX set. The result is false throughout, so a caller can
    // report and fail in one return statement.
    ParamsLoadLogAddLine(m_kind, 1, text);
    if (errorText) {
        if (!errorText->isEmpty())
            *errorText += QLatin1Char('\n');
        *errorText += text;
    } else if (flags & TP_BOX) {
        const uint32_t load = m_treeLoads;
        Texts.MessageBoxText(text, (flags & TP_FATAL) ? 7 : 6, MB_ICONERROR);
        // A load while the box was open left its own tree: that one stays.
        if (m_treeLoads != load)
            flags &= ~unsigned(TP_CLEAR);
    }
    if (flags & TP_FATAL)
        FatalExit();
    if (flags & TP_CLEAR)
        Clear();
    return false;
}

bool CNavigatorParameters::AskTree(short textNumber, bool first)
{
    // The first kind of question has No as its default button, so a hasty Enter does not go on.
    // The box lets other events run, so the caller has to check that its tree still stands before
    // using the answer.
    const unsigned flags = first ? (MB_YESNO | MB_ICONWARNING | MB_DEFBUTTON2) : (MB_YESNO | MB_ICONERROR);
    return Texts.MessageBox(textNumber, 3, flags) == IDYES;
}

void CNavigatorParameters::BuildGroupIndex()
{
    m_bufParamsByGroups.SetCount(m_params.count);
    for (int i = 0; i < m_params.count; ++i)
        m_bufParamsByGroups.data[i] = m_params.data[i];
    // Being stable, the sort keeps the order of m_params among parameters of one group, so
    // m_params has to be in ID order first. IDs 0, 1, 2, 3 with groups -1, 0, 1, 0 come out as 0,
    // 1, 3, 2.
    std::stable_sort(m_bufParamsByGroups.begin(), m_bufParamsByGroups.end(),
                     [](const NAVIGATOR_PARAMETER* a, const NAVIGATOR_PARAMETER* b) { return a->GroupID < b->GroupID; });
    m_bufParamsByGroups.sortedLength = m_bufParamsByGroups.count;
    // A position remembered from the earlier ordering means nothing in the new one.
    m_groupCursor = -1;
}

namespace {
// Whether a parameter's chain of parents reaches a sound root. Sound
// results are remembered, so a deep tree is walked once, not once per node.
class ChainChecker {
public:
    explicit ChainChecker(CNavigatorParameters& set) : m_set(set) {}

    // Climbs by GroupID without changing anything. With 5 under 3 under 0, the first call
    // remembers all three; a later call for 7 under 3 stops after one step. Unsound results are
    // not remembered and are worked out again.
    bool IsSound(NAVIGATOR_PARAMETER* p)
    {
        QList<NAVIGATOR_PARAMETER*> path;
        QSet<NAVIGATOR_PARAMETER*> onPath;
        bool sound = false;
        NAVIGATOR_PARAMETER* cur = p;
        while (true) {
            if (m_sound.contains(cur)) {
                sound = true;
                break;
            }
            if (cur->ID == NO_PARAMETER_ID)
                break;
            if (cur->ID == 0) {
                // A parameter 0 that itself has a parent is no root, and every chain that climbs
                // to it fails with it.
                sound = cur->GroupID == -1;
                if (sound)
                    path.append(cur);
                break;
            }
            NAVIGATOR_PARAMETER* parent = m_set.GetParameter(uint32_t(cur->GroupID));
            // cur joins onPath only after this test, so a parameter that is its own parent needs
            // the separate comparison. Without these tests a loop of parents would never end.
            if (!parent || onPath.contains(parent) || parent == cur)
                break;
            path.append(cur);
            onPath.insert(cur);
            cur = parent;
        }
        if (sound)
            for (NAVIGATOR_PARAMETER* q : path)
                m_sound.insert(q);
        return sound;
    }

    // Mends the chain from p upwards, stopping at a part known sound;
    // false when an unnumbered parameter cannot get a number.
    bool Repair(NAVIGATOR_PARAMETER* p)
    {
        QList<NAVIGATOR_PARAMETER*> path;
        QSet<NAVIGATOR_PARAMETER*> onPath;
        NAVIGATOR_PARAMETER* cur = p;
        while (true) {
            if (cur->ID == NO_PARAMETER_ID) {
                // A number is needed before the climb goes on, because children refer to their
                // parent by ID.
                const uint32_t id = m_set.NewParameterId();
                if (id == NO_PARAMETER_ID)
                    return false;
                cur->ID = id;
            }
            path.append(cur);
            onPath.insert(cur);
            if (cur->ID == 0) {
                cur->GroupID = -1;
                break;
            }
            if (m_sound.contains(cur))
                break;
            NAVIGATOR_PARAMETER* parent = m_set.GetParameter(uint32_t(cur->GroupID));
            // A missing parent or a loop is cut by hanging cur under the root. If 4 is under 6 and
            // 6 under 4, starting at 4 puts 6 under 0 and leaves 4 under 6. cur is already on the
            // path here, so being its own parent is caught too.
            if (!parent || onPath.contains(parent)) {
                cur->GroupID = 0;
                break;
            }
            cur = parent;
        }
        // The path now ends at the root or at a sound part, so all of it counts as sound. This
        // rests on a parameter 0 being present, which LoadTree sees to before any repair.
        for (NAVIGATOR_PARAMETER* q : path)
            m_sound.insert(q);
        return true;
    }

private:
    CNavigatorParameters& m_set;
    QSet<NAVIGATOR_PARAMETER*> m_sound;
};
} // namespace

int CNavigatorParameters::FirstBrokenChain()
{
    // The result is a position in m_params, not an ID. The checker lives for this one pass, as its
    // remembered results hold only while IDs and GroupIDs stay unchanged.
    ChainChecker checker(*this);
    for (int i = 0; i < m_params.count; ++i)
        if (!checker.IsSound(m_params.data[i]))
            return i;
    return -1;
}

bool CNavigatorParameters::RepairStructure()
{
    // One checker serves both testing and mending, so a chain mended for one parameter is sound
    // for those after it. New IDs may break the order of m_params, and the caller has to sort
    // again. On false, the mends already made remain.
    ChainChecker checker(*this);
    // The root first: every chain ends there.
    if (NAVIGATOR_PARAMETER* root = GetParameter(0))
        root->GroupID = -1;
    for (int i = 0; i < m_params.count; ++i) {
        NAVIGATOR_PARAMETER* p = m_params.data[i];
        if (!checker.IsSound(p) && !checker.Repair(p))
            return false;
    }
    return true;
}

bool CNavigatorParameters::LoadTree(bool fromDevice, QString* errorText)
{
    // 1. The navigator's copy is used only once it was written whole.
    if (fromDevice && !m_deviceCopyWritten)
        return ReportTreeProblem(Texts.Format(315, Texts.Text(m_kind == 1 ? 322 : 321)), errorText, TP_BOX);
    // 2, 3.
    Clear();
    if (!m_rootNode)
        return ReportTreeProblem(304, errorText, 0);
    // Read once, so one load treats all its faults by the same rule.
    const bool editing = TreeEditingMode();
    // A question's box runs the event loop: a load or clearing meanwhile (a
    // fetched tree, a pulled cable) frees what this one reads, and its tree
    // stands. This load then gives way.
    const uint32_t load = m_treeLoads;
    // However the load ends, the tree it leaves is the unedited one (unless
    // another load took its place).
    struct BaselineOnExit {
        CNavigatorParameters& set;
        uint32_t load;
        ~BaselineOnExit()
        {
            // Runs after the return expression has been evaluated, so anything ReportTreeProblem
            // did to the set has already happened.
            if (set.m_treeLoads == load)
                set.KeepTreeBaseline();
        }
    } baselineOnExit{*this, load};
    // The result says whether this load still owns the tree, and yes carries the answer. On false
    // the caller must return at once, without reporting or clearing, since the set now belongs to
    // someone else.
    auto ask = [&](short textNumber, bool first, bool* yes) {
        *yes = AskTree(textNumber, first);
        return m_treeLoads == load;
    };
    bool yes = false;
    // 4, 5.
    m_loadedFromDevice = fromDevice;
    const QString fileName = DescriptionFileName(fromDevice);
    // A local description already in memory is used again if its name matches. The device's copy
    // is read afresh each time, because its content can change under the same name.
    if (!m_descriptionFile || fromDevice || m_descriptionFile->FileName() != fileName) {
        m_descriptionFile.reset();
        auto file = std::make_unique<MemIniFile>(fileName);
        if (!file->ErrorString().isEmpty()) {
            const QString reason = file->ErrorString();
            return ReportTreeProblem(Texts.Format(14, fileName) + QLatin1Char('\n') + reason, errorText, TP_BOX);
        }
        m_descriptionFile = std::move(file);
    }
    MemIniFile& ini = *m_descriptionFile;

    // 6 - 9.
    const uint32_t version = uint32_t(ini.ReadInteger(MAIN_SECTION, QStringLiteral("PARAM_DESCRIPTION_VERSION"), 0));
    // A missing key reads as 0 and passes. The unsigned cast turns a negative version into a huge
    // one, so it raises the question as well.
    if (version > 2) {
        if (!ask(316, true, &yes))
            return false;
        if (!yes)
            return ReportTreeProblem(305, errorText, 0);
    }
    DescriptionName = ini.ReadString(MAIN_SECTION, QStringLiteral("DescriptionName"), DeviceTypeText());
    FileVersion = ini.ReadInteger(MAIN_SECTION, QStringLiteral("FileVersion"), 0);
    QString codes = TrimControls(ini.ReadString(MAIN_SECTION, QStringLiteral("ParamCodes"), QString()));
    // Two tabs mean three codes, and an empty list still counts as one empty code. This count is
    // also the limit for ParamIdx further down.
    const int codeCount = int(codes.count(QLatin1Char('\t'))) + 1;
    m_paramCodes.reserve(codeCount);
    for (int i = 0; i < codeCount; ++i)
        m_paramCodes.append(CutToken(codes, QStringLiteral("\t"), true));
    QStringList sections = ini.ReadSections();
    if (TestFaults().readFile && TestFaults().readFile())
        return ReportTreeProblem(Texts.FormatLastError(16, fileName), errorText, TP_BOX);
    // Equal names end up side by side, which the comparison with previous relies on. The order is
    // that of text, with PARAMETER_10 before PARAMETER_2; order by number comes in step 12.
    std::sort(sections.begin(), sections.end(),
              [](const QString& a, const QString& b) { return a.compare(b, Qt::CaseInsensitive) < 0; });

    // 10.
    bool hasRoot = false;
    QString previous;
    QSet<uint32_t> ids;
    for (qsizetype si = 0; si < sections.size(); ++si) {
        const QString& name = sections[si];
        if (si > 0 && name == previous)
            continue;
        previous = name;
        if (!name.startsWith(SECTION_PREFIX, Qt::CaseSensitive))
            continue;
        const int32_t id = SectionId(name.mid(SECTION_PREFIX.size()));
        if (id == -1) {
            if (!editing)
                return ReportTreeProblem(306, errorText, TP_BOX | TP_CLEAR);
            if (!ask(317, false, &yes))
                return false;
            if (!yes)
                return ReportTreeProblem(306, errorText, TP_CLEAR);
            // The file is updated at once, so the section stays gone even if the load fails later.
            // The loop runs over its own list of names, which erasing does not disturb.
            ini.EraseSection(name);
            ini.UpdateFile();
            continue;
        }
        // "PARAMETER_05" names the same parameter as "PARAMETER_5".
        if (ids.contains(uint32_t(id)))
            continue;
        ids.insert(uint32_t(id));
        NAVIGATOR_PARAMETER* p = AppendParameter();
        if (!p)
            return ReportTreeProblem(307, errorText, TP_BOX | TP_FATAL | TP_CLEAR);
        p->ID = uint32_t(id);
        const bool loaded = CallForParameter(&NAVIGATOR_PARAMETER::LoadFromIni, p, errorText);
        if (TestFaults().sectionLoaded)
            TestFaults().sectionLoaded(*p);
        if (!loaded) {
            if (!editing)
                return ReportTreeProblem(308, errorText, TP_BOX | TP_CLEAR);
            if (!ask(318, false, &yes))
                return false;
            // After a yes the parameter stays in the set, with whatever LoadFromIni managed to
            // give it.
            if (!yes)
                return ReportTreeProblem(308, errorText, TP_CLEAR);
        }
        if (p->ID == 0)
            hasRoot = true;
    }

    // 11.
    if (!hasRoot) {
        // The chain checks accept nothing but a parameter 0 as the top, so a description without
        // one gets a root named after the root node's caption.
        NAVIGATOR_PARAMETER* root = AppendParameter();
        if (!root)
            return ReportTreeProblem(307, errorText, TP_BOX | TP_FATAL | TP_CLEAR);
        root->Reset(this);
        const QString caption = m_rootNode->text(0);
        root->SetName(caption);
        root->SetNameRu(caption);
        root->SetNameEn(caption);
    }

    // 12.
    std::stable_sort(m_params.begin(), m_params.end(),
                     [](const NAVIGATOR_PARAMETER* a, const NAVIGATOR_PARAMETER* b) { return a->ID < b->ID; });
    m_params.sortedLength = m_params.count;

    // 13, 14.
    for (int i = 0; i < m_params.count; ++i) {
        const NAVIGATOR_PARAMETER* p = m_params.data[i];
        // Finds the highest ID in use; the increment after the loop makes it the first free one.
        // With 0, 3 and 7, and a starting value no higher than 7, the next new ID is 8.
        if (p->ID > m_nextNewId && p->ID != NO_PARAMETER_ID)
            m_nextNewId = p->ID;
        // With three codes, 0 to 2 are valid and -1 is let through. The cast makes other negative
        // indexes fail the same comparison.
        if (p->Place == PLACE_SETTINGS_BLOCK && p->ParamIdx != -1 && uint32_t(p->ParamIdx) >= uint32_t(codeCount)) {
            if (!editing)
                return ReportTreeProblem(309, errorText, TP_BOX | TP_CLEAR);
            if (!ask(319, false, &yes))
                return false;
            if (!yes)
                return ReportTreeProblem(309, errorText, TP_CLEAR);
        }
    }
    ++m_nextNewId;
    // These two are warnings: the result is ignored and the load goes on. The second limit is the
    // one above which SaveTree offers to renumber.
    if (editing) {
        if (m_nextNewId == NO_PARAMETER_ID)
            ReportTreeProblem(310, errorText, TP_BOX);
        else if (m_nextNewId > 2000000000u)
            ReportTreeProblem(311, errorText, TP_BOX);
    }

    // 15, 16.
    if (FirstBrokenChain() >= 0) {
        if (!editing)
            return ReportTreeProblem(312, errorText, TP_BOX | TP_CLEAR);
        if (!ask(320, false, &yes))
            return false;
        if (!yes)
            return ReportTreeProblem(312, errorText, TP_CLEAR);
        if (!RepairStructure())
            return ReportTreeProblem(313, errorText, TP_BOX | TP_FATAL | TP_CLEAR);
        // Repair may have handed out new IDs, and BuildGroupIndex takes its order within a group
        // from this one.
        std::stable_sort(m_params.begin(), m_params.end(),
                         [](const NAVIGATOR_PARAMETER* a, const NAVIGATOR_PARAMETER* b) { return a->ID < b->ID; });
    }

    // 17, 18.
    BuildGroupIndex();
    for (int i = 0; i < m_params.count; ++i) {
        NAVIGATOR_PARAMETER* p = m_params.data[i];
        // A node that cannot be made ends the load in editing mode too, with no question asked.
        if (!p->CreateNode(m_rootNode))
            return ReportTreeProblem(314, errorText, TP_BOX | TP_CLEAR);
        p->UpdateNodeImage();
        if (!editing)
            p->CreateListNodes();
    }

    // 19 - 21.
    ParamsLoadLogAddLine(m_kind, 1, QString());
    if (m_onTreeLoaded)
        m_onTreeLoaded();
    // A second pass, so values are shown only when all the nodes exist and the callback has run.
    if (!editing)
        for (int i = 0; i < m_params.count; ++i)
            m_params.data[i]->ShowValueInTree();
    return true;
}
