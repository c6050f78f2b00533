// Whether the tree in memory differs from its local description file, and
// saving it there (with renumbering of the IDs when they run high).

#include "library/MessagesSystem.h"
#include "library/Textsu.h"
#include "parameters/NavigatorParameters.h"
#include "platform/IniFile.h"

#include <QCryptographicHash>
#include <QTreeWidgetItem>

#include <vector>

using namespace kestrin;

namespace {
// Tells whether the parameter tree has unsaved changes and writes it to its local ini description.
// IsTreeChanged compares the set with the file, while IsTreeEdited compares a digest of the tree
// with the one KeepTreeBaseline stored. SaveTree asks its questions first, takes a snapshot,
// changes the ini object and the IDs, and calls UpdateFile last; a failure before or in that call
// rolls the memory back. The load and the save both end by renewing the baseline.
const QString MAIN_SECTION = QStringLiteral("MAIN");
const QString SECTION_PREFIX = QStringLiteral("PARAMETER_");

// Above this the IDs are renumbered without asking; above the second the
// user is asked.
constexpr uint32_t RENUMBER_ALWAYS_ABOVE = 4294967196u;
constexpr uint32_t RENUMBER_ASK_ABOVE = 2000000000u;

QString JoinedCodes(const QStringList& codes)
{
    // The codes "A" and "B" give "A", tab, "B": trimming takes off the last tab, along with blanks
    // and empty codes at either end. Saving, comparing and hashing all use this form, so they
    // agree on it.
    QString joined;
    for (const QString& c : codes)
        joined += c + QLatin1Char('\t');
    return joined.trimmed();
}
} // namespace

bool CNavigatorParameters::IsTreeChanged(QString* errorText)
{
    if (m_dataBroken || !m_rootNode || !TreeEditingMode())
        return false;
    // A tree from the device did not come from the local file, so it counts as changed without a
    // comparison.
    if (m_loadedFromDevice || m_nextNewId == NO_PARAMETER_ID)
        return true;
    const QString fileName = DescriptionFileName(false);
    if (!m_descriptionFile || m_descriptionFile->FileName() != fileName) {
        auto file = std::make_unique<MemIniFile>(fileName);
        if (!file->ErrorString().isEmpty()) {
            ReportTreeProblem(Texts.Format(14, fileName) + QLatin1Char('\n') + file->ErrorString(), errorText, TP_BOX);
            // False here means that no comparison was possible; the report carries the reason.
            return false;
        }
        m_descriptionFile = std::move(file);
    }
    for (NAVIGATOR_PARAMETER* p : m_params)
        if (CallForParameter(&NAVIGATOR_PARAMETER::DifferFromIni, p, errorText))
            return true;
    const MemIniFile& ini = *m_descriptionFile;
    if (JoinedCodes(m_paramCodes) != ini.ReadString(MAIN_SECTION, QStringLiteral("ParamCodes"), QString()))
        return true;
    // LoadTree fills in the device type when this key is missing, but here it reads as empty. A
    // tree loaded from such a file therefore counts as changed unless its name is empty.
    return DescriptionName != ini.ReadString(MAIN_SECTION, QStringLiteral("DescriptionName"), QString());
}

QByteArray CNavigatorParameters::TreeDigest() const
{
    QCryptographicHash hash(QCryptographicHash::Sha1);
    auto add = [&](const QString& text) {
        // The zero byte after each text marks where it ends, so "AB", "C" and "A", "BC" hash
        // differently. The characters go in with the machine's own byte order, which suits a
        // comparison in memory.
        hash.addData(QByteArrayView(reinterpret_cast<const char*>(text.utf16()), text.size() * qsizetype(sizeof(char16_t))));
        hash.addData(QByteArrayView("\0", 1));
    };
    add(DescriptionName);
    add(JoinedCodes(m_paramCodes));
    // The nodes in tree order with their depth: the shape, and every key a
    // save would write for each node where it stands.
    struct Place {
        const QTreeWidgetItem* node;
        int depth;
        int index;
    };
    // An explicit stack instead of recursion, so a deep tree does not use up the call stack.
    std::vector<Place> stack;
    if (m_rootNode)
        stack.push_back({m_rootNode, 0, 0});
    while (!stack.empty()) {
        const Place at = stack.back();
        stack.pop_back();
        if (const NAVIGATOR_PARAMETER* p = NodeParameter(at.node)) {
            const QTreeWidgetItem* parentNode = at.node->parent();
            const NAVIGATOR_PARAMETER* parent = parentNode ? NodeParameter(parentNode) : nullptr;
            add(QStringLiteral("[%1 %2]").arg(p->ID).arg(at.depth));
            // Index and parent come from where the node stands, not from the stored GroupID, so
            // moving a node alters the digest even while its parameter still holds the old group.
            // The topmost node has no parent to ask and uses its own GroupID.
            p->WriteSectionKeys(uint16_t(at.index), parent ? int32_t(parent->ID) : p->GroupID,
                                [&](QLatin1String key, const QString& text) {
                                    add(key);
                                    add(text);
                                });
        }
        // Pushed last to first, so that they are taken off first to last. A node without a
        // parameter adds nothing itself, but its children are still visited.
        for (int i = at.node->childCount() - 1; i >= 0; --i)
            stack.push_back({at.node->child(i), at.depth + 1, i});
    }
    return hash.result();
}

void CNavigatorParameters::KeepTreeBaseline()
{
    // An empty baseline stands for "none kept", and IsTreeEdited then falls back on comparing with
    // the file.
    m_treeBaseline = m_rootNode && TreeEditingMode() ? TreeDigest() : QByteArray();
}

bool CNavigatorParameters::IsTreeEdited()
{
    if (m_dataBroken || !m_rootNode || !TreeEditingMode())
        return false;
    if (m_treeBaseline.isEmpty())
        return IsTreeChanged();
    // Compares states, not actions: an edit that is undone by hand gives the old digest and no
    // longer counts.
    return TreeDigest() != m_treeBaseline;
}

bool CNavigatorParameters::SaveTree(QString* errorText)
{
    if (!TreeEditingMode()) {
        Texts.InternalError(324);
        return false;
    }
    if (m_dataBroken || !m_rootNode)
        return false;
    // Kept aside because the member is cleared below, while the removal of sections and the roll
    // back still need the old value.
    const bool fromDevice = m_loadedFromDevice;
    // Both questions come before anything is changed, bound to this tree: a
    // tree replaced under one is not saved.
    const CBoxBond tree(&m_shownTree);
    if (fromDevice && MessagesSystem.MessageBox(Texts.Format(327), Texts.Text(3), MB_YESNO | MB_ICONWARNING, tree) != IDYES)
        return false;
    bool renumber = false;
    // Both limits are exclusive: at exactly 2000000000 nothing is asked.
    if (m_nextNewId > RENUMBER_ALWAYS_ABOVE) {
        renumber = true;
    } else if (m_nextNewId > RENUMBER_ASK_ABOVE) {
        const int answer = MessagesSystem.MessageBox(Texts.Format(325), Texts.Text(3), MB_OKCANCEL | MB_ICONINFORMATION, tree);
        // Cancel still saves, only with the old IDs. A question left unanswered stops the save.
        if (answer == IDUNANSWERED)
            return false;
        renumber = answer == IDOK;
    }

    const QString fileName = DescriptionFileName(false);
    // A failed save leaves everything as it was: the description in memory,
    // the version, the IDs and where the tree came from.
    std::unique_ptr<MemIniFile> previous;
    QStringList linesBefore;
    if (!m_descriptionFile || m_descriptionFile->FileName() != fileName) {
        auto file = std::make_unique<MemIniFile>(fileName);
        if (!file->ErrorString().isEmpty())
            return ReportTreeProblem(Texts.Format(17, fileName) + QLatin1Char('\n') + file->ErrorString(), errorText,
                                     TP_BOX);
        previous = std::move(m_descriptionFile);
        m_descriptionFile = std::move(file);
    } else {
        // This object is about to be changed in place, so its lines are copied. In the other
        // branch the old object is set aside whole.
        linesBefore = m_descriptionFile->GetStrings();
    }
    struct Kept {
        uint32_t id;
        int32_t groupId;
        uint16_t tag;
    };
    std::vector<Kept> kept;
    kept.reserve(size_t(m_params.count));
    // rollBack matches these entries to m_params by position, so the array must not be reordered
    // or resized before the save is settled.
    for (const NAVIGATOR_PARAMETER* p : m_params)
        kept.push_back({p->ID, p->GroupID, p->Tag});
    const int32_t versionBefore = FileVersion;
    const bool hadFile = !previous;
    auto rollBack = [&] {
        for (int i = 0; i < m_params.count; ++i) {
            m_params.data[i]->ID = kept[size_t(i)].id;
            m_params.data[i]->GroupID = kept[size_t(i)].groupId;
            m_params.data[i]->Tag = kept[size_t(i)].tag;
        }
        FileVersion = versionBefore;
        m_loadedFromDevice = fromDevice;
        if (hadFile)
            m_descriptionFile->SetStrings(linesBefore);
        else
            m_descriptionFile = std::move(previous);
        return false;
    };
    m_loadedFromDevice = false;
    MemIniFile& ini = *m_descriptionFile;
    auto writeError = [&] {
        // The reason is copied before rolling back, because rollBack may destroy the very file
        // object that ini refers to.
        const QString reason = ini.ErrorString();
        const QString text = Texts.Format(18, fileName) + (reason.isEmpty() ? QString() : QLatin1Char('\n') + reason);
        ReportTreeProblem(text, errorText, TP_BOX);
        return rollBack();
    };

    ++FileVersion;
    if (!ini.WriteString(MAIN_SECTION, QStringLiteral("DescriptionName"), DescriptionName) ||
        !ini.WriteInteger(MAIN_SECTION, QStringLiteral("FileVersion"), FileVersion) ||
        !ini.WriteInteger(MAIN_SECTION, QStringLiteral("PARAM_DESCRIPTION_VERSION"), 2) ||
        !ini.WriteString(MAIN_SECTION, QStringLiteral("ParamCodes"), JoinedCodes(m_paramCodes)))
        return writeError();

    // The navigator's tree replaces the local one: sections of parameters it
    // does not have would come back at the next load.
    if (fromDevice) {
        // If the set holds 0, 1 and 2, a leftover PARAMETER_7 is erased. This has to come before
        // renumbering, while the IDs in memory are still those the tree was loaded with.
        for (const QString& section : ini.ReadSections()) {
            if (!section.startsWith(SECTION_PREFIX))
                continue;
            bool ok = false;
            const uint32_t id = section.mid(SECTION_PREFIX.size()).toUInt(&ok, 10);
            if (ok && IndexOfId(id) < 0)
                ini.EraseSection(section);
        }
    }

    // The position becomes the ID: 0, 5 and 2100000000 turn into 0, 1 and 2.
    if (renumber)
        for (int i = 0; i < m_params.count; ++i)
            m_params.data[i]->ID = uint32_t(i);
    // The sections the parameters had before renumbering go too; each
    // parameter drops its own section as it writes it.
    if (renumber)
        for (const Kept& k : kept)
            ini.EraseSection(NAVIGATOR_PARAMETER::SectionName(k.id));

    for (NAVIGATOR_PARAMETER* p : m_params) {
        if (!CallForParameter(&NAVIGATOR_PARAMETER::SaveToIni, p, errorText)) {
            Texts.InternalError(326);
            return rollBack();
        }
    }
    // Left to the end, so a parameter that fails to save stops everything before this call.
    if (!ini.UpdateFile())
        return writeError();
    // m_nextNewId and the order by group still date from the old IDs. The save itself has already
    // succeeded, so the outcome of the reload does not change the result.
    if (renumber)
        ReloadTree(false, nullptr);
    KeepTreeBaseline();
    return true;
}
