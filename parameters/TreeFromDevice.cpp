// The tree description the navigator keeps on its resource disk: fetched when
// the navigator reports itself ready, unpacked, kept as the navigator's copy
// of the description file and loaded.

#include "library/MessagesSystem.h"
#include "library/Textsu.h"
#include "library/quicklz/quicklz.h"
#include "link/DataM.h"
#include "link/HandlerGuard.h"
#include "link/Handlers.h"
#include "link/MonitoringServices.h"
#include "link/Vorelmessagec.h"
#include "parameters/BoundedNames.h"
#include "parameters/NavigatorDataBuffer.h"
#include "parameters/NavigatorParameters.h"
#include "parameters/TreeViewHold.h"
#include "platform/IniFile.h"
#include "platform/WholeFile.h"

#include <algorithm>
#include <unordered_map>

using namespace kestrin;

namespace {
constexpr uint8_t NAVIGATOR_STATUS_MESSAGE = 240;
constexpr uint8_t NAVIGATOR_MODE_NORMAL = 1;
// The largest description the navigator's tree may unpack to.
constexpr size_t MAX_TREE_BYTES = 1000000;

QString SettingsSection(int kind)
{
    return kind == 0 ? QStringLiteral("PARAMETERS_TREE") : QStringLiteral("CONFIGURATION_TREE");
}
} // namespace

QString CNavigatorParameters::TreeTitle() const { return Texts.Text(m_kind == 1 ? 322 : 321); }

void CNavigatorParameters::RequestTreeFromDevice(TreeCallback callback)
{
    m_valuesPresent = false;
    m_treeRequestPending = true;
    m_treeErrorsInBoxes = true;
    // A caller waiting for the tree (a programming run) keeps its callback
    // when the user asks too: the tree that comes is for both.
    if (callback || !m_treeCallback)
        m_treeCallback = std::move(callback);
}

void CNavigatorParameters::EndTreeRequest(int code, const QString& text)
{
    // Told once: a later fetch is no answer to this caller.
    if (TreeCallback callback = std::exchange(m_treeCallback, {}))
        callback(code, text);
}

void CNavigatorParameters::ArmAutomaticTreeFetch()
{
    if (TreeEditingMode() || !m_autoLoadTree)
        return;
    // A caller waiting for the tree of the navigator on the line (a
    // programming run) keeps its request.
    if (m_treeRequestPending && m_treeCallback)
        return;
    // Values the user loaded from a file are no navigator's: a port that
    // closed took nothing of them, and the automatic load must not read
    // over them (and the user's edits) unless a new tree replaces them.
    const bool keepValues = m_valuesPresent && m_valuesFromFile;
    RequestTreeFromDevice({});
    m_valuesPresent = keepValues;
    m_treeErrorsInBoxes = false;
}

void CNavigatorParameters::WithdrawTreeRequest()
{
    if (!m_treeRequestPending)
        return;
    m_treeRequestPending = false;
    m_treeCallback = {};
}

void CNavigatorParameters::SetAutoLoadTree(bool on)
{
    if (on == m_autoLoadTree)
        return;
    m_autoLoadTree = on;
    if (TData* data = TData::Instance())
        if (IniFile* settings = data->Settings()) {
            settings->WriteBool(SettingsSection(m_kind), QStringLiteral("AutoLoadTree"), on);
            settings->UpdateFile();
        }
}

void CNavigatorParameters::OnDeviceMessage(CVorelMessage* message)
{
    GuardHandler(message, [&] { HandleDeviceMessage(message); }, WhatUtf8);
}

void CNavigatorParameters::HandleDeviceMessage(CVorelMessage* message)
{
    TData* data = TData::Instance();
    if (!data)
        return;
    const uint8_t type = message->Type();
    if (type == EV_NAVIGATOR_SESSION_ENDED) {
        // A write cut here: what the navigator confirmed of it is its value
        // and goes with it, before the buffer is told and forgets the blocks.
        if (m_saving && m_dataBuffer && m_dataBuffer->Mode() == DBM_WRITE)
            TakeWrittenValues();
        ForgetNavigatorValues();
    }
    // The tree is what one navigator gave: once its session ended (also on
    // a port that stays open, the next navigator behind it) it is not the
    // one on the line.
    if (type == EV_NAVIGATOR_SESSION_ENDED || type == EV_PORT_CLOSED
        || (type == EV_NAVIGATOR_STATUS && data->UpdateTree)) {
        m_deviceCopyWritten = false;
        if (TreeEditingMode())
            return;
        // Back to the local tree, and the automatic fetch armed for the
        // next navigator. What the user set stays on the local tree where
        // it fits, the rest is kept for the next one's.
        if (m_loadedFromDevice) {
            KeepUserValues();
            // Quiet: a navigator's restart asks nothing of the user, also
            // where no local description was ever made.
            QString loadError;
            if (!ReloadTree(false, &loadError))
                MessagesSystem.Show(loadError);
            PutBackKeptValues();
            ArmAutomaticTreeFetch();
            m_ownTreeAwaited = m_treeRequestPending;
            return;
        }
        // A closed port or a changed status arms the fetch whatever tree is
        // shown; a session's end does for the navigator's own tree, and for
        // a fetch it cut short: the next navigator is asked for its own.
        const bool fetchCut = type == EV_NAVIGATOR_SESSION_ENDED && m_treeFetchSession != 0
            && message->FirstDword() == m_treeFetchSession;
        if (type != EV_NAVIGATOR_SESSION_ENDED || fetchCut)
            ArmAutomaticTreeFetch();
        return;
    }
    if (type != NAVIGATOR_STATUS_MESSAGE || message->BenchFlag())
        return;
    const QByteArray bytes = message->Data();
    if (bytes.isEmpty() || uint8_t(bytes[0]) != NAVIGATOR_MODE_NORMAL || !m_treeRequestPending)
        return;
    // The request waits out a programming run (unless a caller waits for it)
    // and any other transfer.
    if ((data->IsProgrammingActive() && !m_treeCallback) || data->IsFileSendActive())
        return;
    m_treeRequestPending = false;
    // A fetch no caller waits for (the automatic one, the user's): cut by
    // the session's end, it is asked of the next navigator.
    m_treeFetchSession = m_treeCallback ? 0 : data->NavigatorSession();
    const bool conf = m_kind == 1 || data->EditConfTree;
    const QString deviceFile = conf ? QStringLiteral("rs:vw/ptree.qlz") : QStringLiteral("rs:kw/ptree.qlz");
    const bool started = data->SendFileToNavigator(
        deviceFile, QString(), 0, [this](int code, const QString& text) { OnTreeFileDone(code, text); }, 0);
    if (!started)
        OnTreeFileDone(PROGRESS_ERROR, Texts.Format(302, TreeTitle()));
}

void CNavigatorParameters::OnTreeFileDone(int code, const QString& text)
{
    if (code == PROGRESS_ERROR) {
        QString report = Texts.Format(303, TreeTitle());
        if (!text.isEmpty())
            report += QLatin1Char(' ') + text;
        ReportTreeLoadError(report);
        return;
    }
    if (code != PROGRESS_DONE) {
        if (m_treeCallback)
            m_treeCallback(code, text);
        return;
    }
    const TData* data = TData::Instance();
    const QByteArray received = data ? data->m_contextFS.data : QByteArray();
    const size_t length = size_t(received.size());
    if (length < 9 || qlz_size_compressed(received.constData()) != length) {
        ReportTreeLoadError(Texts.Format(300, TreeTitle()));
        return;
    }
    const size_t promised = qlz_size_decompressed(received.constData());
    if (promised == 0 || promised > MAX_TREE_BYTES) {
        // The header's size is unsigned 32-bit: shown whole, never wrapped.
        QString format = Texts.Text(299);
        format.replace(QStringLiteral("%d"), QStringLiteral("%s"));
        ReportTreeLoadError(FormatTextRaw(&format, TreeTitle().toUtf8().constData(),
                                          QByteArray::number(qulonglong(promised)).constData()));
        return;
    }
    QByteArray description(qsizetype(promised), Qt::Uninitialized);
    size_t unpacked = 0;
    if (qlz_decompress_safe(received.constData(), length, description.data(), promised, &unpacked) != QLZ_OK ||
        unpacked != promised) {
        ReportTreeLoadError(Texts.Format(300, TreeTitle()));
        return;
    }

    if (TreeEditingMode() && TreeReplaceQuery && !TreeReplaceQuery()) {
        EndTreeRequest(PROGRESS_ERROR, QString());
        return;
    }

    // The copy is replaced only whole: a failed write leaves the old one.
    const QString fileName = DescriptionFileName(true);
    QString reason;
    bool opened = false;
    if (!SaveWholeFile(fileName, description, 0, &reason, &opened)) {
        ReportTreeLoadError(Texts.Format(opened ? 18 : 17, fileName) + QLatin1Char('\n') + reason);
        return;
    }
    m_deviceCopyWritten = true;
    m_ownTreeAwaited = false;
    m_treeSession = data ? data->NavigatorSession() : 0;
    // The tree shown is replaced: what the user set in it waits for the
    // question.
    if (!TreeEditingMode())
        KeepUserValues();
    QString loadError;
    if (!ReloadTree(true, &loadError))
        ReportTreeLoadError(Texts.Format(301, TreeTitle()) + QLatin1Char('\n') + loadError, true);
    else if (!TreeEditingMode())
        OfferKeptValues(); // the editor shapes a tree and sets no values
    EndTreeRequest(PROGRESS_DONE, text);
}

void CNavigatorParameters::KeepUserValues()
{
    // Values kept from an earlier tree and not offered yet stay kept; this
    // tree's own (set since) come on top.
    std::unordered_map<uint32_t, size_t> at;
    for (size_t i = 0; i < m_keptValues.size(); ++i)
        at.emplace(m_keptValues[i].id, i);
    std::unordered_map<uint32_t, const KeptValue*> putBack;
    for (const KeptValue& k : m_putBack)
        putBack.emplace(k.id, &k);
    for (const NAVIGATOR_PARAMETER* p : m_params) {
        if (p->Type == ptNoData || p->State == PS_UNDEFINED || p->State == PS_FROM_NAVIGATOR)
            continue;
        const auto [it, added] = at.emplace(p->ID, m_keptValues.size());
        KeptValue v{p->ID, p->Type, p->Style, p->State, p->Size, p->ValueBits, p->ValueBuffer, {}, {}, false};
        // Still the value the local tree took: named as where it was set.
        const auto from = putBack.find(p->ID);
        if (from != putBack.end() && from->second->bits == v.bits && from->second->buffer == v.buffer
            && from->second->state == v.state) {
            v.name = from->second->name;
            v.value = from->second->value;
            v.fullName = from->second->fullName;
            v.toldAside = from->second->toldAside;
        } else {
            // Only a screenful is ever named; a full name costs the node's depth.
            v.fullName = it->second < size_t(BoundedNames::LISTED_NAMES);
            v.name = v.fullName ? p->GetFullName() : p->GetName();
            if (v.fullName)
                v.value = p->ValueText();
        }
        if (added)
            m_keptValues.push_back(std::move(v));
        else
            m_keptValues[it->second] = std::move(v);
    }
    m_putBack.clear();
}

QString CNavigatorParameters::KeptValueText(const KeptValue& k)
{
    return k.value.isEmpty() ? k.name : k.name + QStringLiteral(" = ") + k.value;
}

NAVIGATOR_PARAMETER* CNavigatorParameters::KeptValueHome(const KeptValue& k, bool sameName)
{
    NAVIGATOR_PARAMETER* p = GetParameter(k.id);
    if (!p || p->Type != k.type || p->Style != k.style || p->Size != k.size)
        return nullptr;
    // Another tree may give the ID to another parameter.
    if (sameName && (k.fullName ? p->GetFullName() : p->GetName()) != k.name)
        return nullptr;
    return p;
}

void CNavigatorParameters::ApplyKeptValue(NAVIGATOR_PARAMETER& p, const KeptValue& k)
{
    p.ValueBits = k.bits;
    p.ValueBuffer = k.buffer;
    p.State = k.state;
    p.ShowValueInTree();
}

void CNavigatorParameters::PutBackKeptValues()
{
    if (m_keptValues.empty())
        return;
    // No navigator is behind this tree: the user's values go where it has
    // them, and the rest is named as kept for the next navigator's tree.
    BoundedNames aside;
    {
        const TreeViewHold hold(m_treeView);
        std::vector<KeptValue> rest;
        m_putBack.clear();
        for (KeptValue& k : m_keptValues) {
            if (NAVIGATOR_PARAMETER* p = KeptValueHome(k)) {
                ApplyKeptValue(*p, k);
                m_putBack.push_back(std::move(k));
                continue;
            }
            aside.AddName(KeptValueText(k));
            rest.push_back(std::move(k));
        }
        m_keptValues = std::move(rest);
    }
    if (!m_keptValues.empty())
        MessagesSystem.Show(Texts.Text(150) + QLatin1Char('\n') + Texts.Text(379) + QLatin1Char('\n') + aside.Text());
}

void CNavigatorParameters::OfferKeptValues()
{
    // Only where the new tree has the same parameter: its ID, shape and
    // name. The others stay kept and are named once, for this tree.
    std::vector<uint32_t> offered;
    BoundedNames names;
    BoundedNames aside;
    for (const KeptValue& k : m_keptValues) {
        if (KeptValueHome(k, true)) {
            offered.push_back(k.id);
            names.AddName(KeptValueText(k));
        } else if (!k.toldAside) {
            aside.AddName(KeptValueText(k));
        }
    }
    const TData* data = TData::Instance();
    const uint32_t session = data ? data->NavigatorSession() : 0;
    const uint32_t tree = m_treeLoads;
    if (!aside.names.isEmpty()
        && MessagesSystem.MessageBox(Texts.Text(151) + QLatin1Char('\n')
                                      + QStringLiteral("These values you set are kept; this tree has no place for them:")
                                      + QLatin1Char('\n') + aside.Text(),
                                  Texts.Text(3), MB_OK | MB_ICONINFORMATION, CBoxBond(&m_shownValues))
            != IDUNANSWERED)
        for (KeptValue& k : m_keptValues)
            k.toldAside = true;
    if (offered.empty() || m_treeLoads != tree || (data && !data->IsCurrentSession(session)))
        return;
    // The box runs the event loop: the tree may go under it (a pulled cable,
    // the session's end) and the answer is then about nothing shown. No
    // parameter is held across it; each is found again by ID.
    // Nothing tells whether this is the navigator they were set for: named
    // as where they were set, with their values.
    const QString question = Texts.Text(151) + QLatin1Char('\n') + Texts.Text(379) + QLatin1Char('\n')
        + names.Text() + QLatin1Char('\n') + Texts.Text(29);
    // Bound to the values shown: a tree replaced under it closes it unanswered.
    const bool yes = MessagesSystem.MessageBox(question, Texts.Text(3), MB_YESNO | MB_ICONQUESTION | MB_DEFBUTTON2,
                                               CBoxBond(&m_shownValues))
        == IDYES;
    if (m_treeLoads != tree || (data && !data->IsCurrentSession(session)))
        return; // they stay kept, or went to the tree that replaced it
    std::sort(offered.begin(), offered.end());
    const TreeViewHold hold(m_treeView);
    std::vector<KeptValue> rest;
    for (KeptValue& k : m_keptValues) {
        if (!std::binary_search(offered.begin(), offered.end(), k.id)) {
            rest.push_back(std::move(k));
            continue;
        }
        if (!yes)
            continue;
        if (NAVIGATOR_PARAMETER* p = KeptValueHome(k, true))
            ApplyKeptValue(*p, k);
    }
    m_keptValues = std::move(rest);
}

void CNavigatorParameters::ReportTreeLoadError(const QString& text, bool treeLost)
{
    m_ownTreeAwaited = false; // not coming: the tree shown is the one to work with
    ParamsLoadLogAddLine(m_kind, 1, text);
    // The local tree loaded again keeps what the user set.
    const bool values = !TreeEditingMode();
    if (m_treeCallback) {
        QString report = text;
        QString loadError;
        if (values)
            KeepUserValues();
        if (!ReloadTree(false, &loadError))
            report += QLatin1Char('\n') + Texts.Format(301, TreeTitle()) + QLatin1Char('\n') + loadError;
        if (values)
            PutBackKeptValues();
        EndTreeRequest(PROGRESS_ERROR, report);
        return;
    }
    // A tree that failed to load left the set empty: the local one is back.
    if (treeLost) {
        ReloadTree(false, nullptr);
        if (values)
            PutBackKeptValues();
    }
    if (m_treeErrorsInBoxes)
        Texts.MessageBoxText(text, 6, MB_ICONWARNING);
    else
        MessagesSystem.Show(text);
}
