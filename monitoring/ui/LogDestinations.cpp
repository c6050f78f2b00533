/*
 * Sends log lines to a text view and a trace file together, and keeps the destinations of a logs
 * window in step with its tabs: destination i serves tab i. GetDestination finds the tab of a log
 * id by the page's "Tag" property, else takes a freed tab or builds one, and ShowLog names it,
 * opens its file and places it by the saved positions. NewSession frees the tabs but keeps their
 * pages for reuse. Bind or Init has to run first, since without pages GetDestination gives null;
 * changes of tab order go through MoveLog, which keeps both lists and the main index together.
 */
#include "monitoring/ui/LogDestinations.h"

#include "library/MessagesSystem.h"
#include "library/Textsu.h"
#include "link/DataM.h"
#include "platform/IniFile.h"

#include <QFileInfo>
#include <QHBoxLayout>
#include <QScrollBar>
#include <QTabBar>
#include <QTabWidget>
#include <QTextBlock>
#include <QTextEdit>
#include <QToolButton>
#include <QVBoxLayout>
#include <set>

using namespace kestrin;

// When the failure was already reported for this folder, told is left as the caller set it, so the
// caller can tell a fresh report from a repeated one.
bool EnsureLogsFolder(TData& data, const QString& folder, QString* told)
{
    if (data.EnsureFolderExists(folder, 1))
        return true;
    // The logs go to the views only: the user learns it once, whichever window finds it first.
    if (CLogRewriteRegistry::Run().TakeFolderReport(folder)) {
        const QString text = Texts.Format(20, folder);
        MessagesSystem.Show(text);
        if (told)
            *told = text;
    }
    return false;
}

namespace {

// A folder that is there but takes no file: told once, as a folder that
// cannot be made; the views go on.
void ReportLogFileFailure(uint32_t error, const QString& file)
{
    // The report is counted by folder, not by file: several files failing in one folder give one
    // message, and a folder already reported by EnsureLogsFolder stays silent here.
    const QString folder = QFileInfo(file).absolutePath();
    if (!CLogRewriteRegistry::Run().TakeFolderReport(folder))
        return;
    MessagesSystem.Show(Texts.Format(17, file) + QStringLiteral(" (") + FormatSystemError(error) + QLatin1Char(')'));
}

} // namespace

void SetLogViewFont(QTextEdit* view)
{
    // Null has to be accepted: SetControl passes it on when a destination without a view is
    // assigned.
    if (!view)
        return;
    QFont font = view->font();
    font.setPixelSize(15);
    view->setFont(font);
    view->document()->setDefaultFont(font);
}

QTextEdit* NewLogView(QWidget* parent)
{
    auto* view = new QTextEdit(parent);
    view->setReadOnly(true);
    view->setAcceptRichText(false);
    view->setLineWrapMode(QTextEdit::NoWrap);
    return view;
}

// The button is returned unconnected; the caller links its click.
QToolButton* AddClearButton(QWidget* panel)
{
    auto* row = new QHBoxLayout(panel);
    row->setContentsMargins(0, 1, 1, 1);
    row->addStretch();
    auto* clear = new QToolButton(panel);
    clear->setText(QStringLiteral("Очистить"));
    row->addWidget(clear);
    return clear;
}

// The trace log object exists from construction on, so the other methods use m_File without a null
// check, even when no file is open.
CLogDestination::CLogDestination() : m_File(std::make_unique<CTraceLog>(false, nullptr))
{
    m_File->SetOpenFailureReport(ReportLogFileFailure);
}

// The view is not owned and nothing here deletes it, so it must live as long as this destination
// may write to it.
void CLogDestination::SetControl(QTextEdit* control)
{
    m_pControl = control;
    SetLogViewFont(control);
}

// Afterwards both destinations write to the same view, while each keeps its own trace log object.
void CLogDestination::Assign(const CLogDestination& other)
{
    if (this == &other)
        return;
    SetControl(other.m_pControl);
    m_File->Assign(*other.m_File);
    m_bWritten = other.m_bWritten;
}

void CLogDestination::ClearView()
{
    if (m_pControl)
        m_pControl->clear();
}

void CLogDestination::OpenFile(const QString& fileName, bool rewrite)
{
    // The registry is asked for every non-empty name, even with rewrite false. The file starts
    // anew only when both the registry and the caller say so.
    const bool first = !fileName.isEmpty() && CLogRewriteRegistry::Run().TakeRewrite(fileName);
    m_File->Open(!fileName.isEmpty(), fileName, QString(), rewrite && first);
    // A file that exists after the open counts as written, so the Mark below separates the new
    // session in it. With an empty name the flag is false and Mark just clears the view.
    m_bWritten = !fileName.isEmpty() && QFileInfo::exists(fileName);
    Mark(QStringLiteral("NEW SESSION"));
}

void CLogDestination::CloseFile()
{
    ClearView();
    m_bWritten = false;
    m_File->Open(false, QString());
}

void CLogDestination::Write(const QString& text)
{
    if (QTextEdit* view = m_pControl) {
        QTextDocument* doc = view->document();
        // The whole view is emptied rather than its oldest lines: with 50001 blocks present, the
        // next line starts an empty view. The file is not touched by this.
        if (doc->blockCount() > MaxViewLines)
            view->clear();
        const QTextCursor old = view->textCursor();
        // characterCount includes the closing paragraph separator, so the end position is one
        // less: "abc" counts 4 and ends at 3. An empty view gives 0 >= 0, so it follows new lines
        // from the start.
        const bool follow = old.position() >= doc->characterCount() - 1;
        const bool focused = view->hasFocus();
        // A focused view whose cursor stands in earlier text gives the focus to its parent during
        // the insertion and gets it back at the end.
        if (focused && !follow && view->parentWidget())
            view->parentWidget()->setFocus();
        // A separate cursor does the insertion, so the user's own cursor and selection are not
        // used for it.
        QTextCursor at(doc);
        at.movePosition(QTextCursor::End);
        // No new block in an empty document, or the view would begin with a blank line.
        if (!doc->isEmpty())
            at.insertBlock();
        at.insertText(text);
        if (follow) {
            at.movePosition(QTextCursor::End);
            view->setTextCursor(at);
            view->ensureCursorVisible();
        } else {
            view->setTextCursor(old);
        }
        if (focused)
            view->setFocus();
    }
    // The file gets the line even when there is no view.
    m_File->Write(text);
    m_bWritten = true;
}

// The marker goes to the file only if something was written since the last one, so two marks in a
// row leave a single marker. It is written through m_File directly, because Write would show it in
// the view and set the flag again.
void CLogDestination::Mark(const QString& marker)
{
    ClearView();
    if (!m_bWritten)
        return;
    m_bWritten = false;
    m_File->Write(QString());
    m_File->Write(marker);
    m_File->Write(QString());
}

// ---- pool ----

CLogDestinationsPool::CLogDestinationsPool(TData& data, const int* bench)
    : m_data(data), m_RewriteLogs(256, false), m_pBench(bench)
{
    // The main log's destination exists before any tab, so MainLog works without pages. Nothing
    // removes it later; MoveLog only changes its place.
    m_Destinations.push_back(std::make_unique<CLogDestination>());
}

CLogDestinationsPool::~CLogDestinationsPool() = default;

// A page that was never tagged, or whose tag is no number, counts as free.
int CLogDestinationsPool::TagOf(const QWidget* page)
{
    if (!page)
        return FreeTabTag;
    bool ok = false;
    const int tag = page->property("Tag").toInt(&ok);
    return ok ? tag : FreeTabTag;
}

void CLogDestinationsPool::SetTag(QWidget* page, int tag)
{
    page->setProperty("Tag", tag);
}

// The bench flag is read through its pointer at each call, so a change of mode switches the
// section at once.
QString CLogDestinationsPool::Section() const
{
    return IsBench() ? QStringLiteral("VIEW_BENCH") : QStringLiteral("VIEW");
}

QString CLogDestinationsPool::LogName(int logId) const
{
    return m_data.GetEnumeratorText(IsBench() ? ENUM_LOG_TYPES_BENCH : ENUM_LOG_TYPES, logId);
}

// The file name is not set here; while it is empty, ShowLog opens no files and the tabs are views
// only.
void CLogDestinationsPool::Bind(QTabWidget* pages)
{
    m_pPages = pages;
    if (m_pPages && m_pPages->count() > 0)
        SetTag(m_pPages->widget(0), MainTabTag);
    LoadTabPositions();
}

void CLogDestinationsPool::Init(QTabWidget* pages, const QString& mainFileName, bool rewrite)
{
    m_pPages = pages;
    m_MainFileName = mainFileName;
    // Holds the rewrite choice by log id until ShowLog opens the file of that log.
    m_RewriteLogs.Clear(rewrite, 0);
    MainLog().OpenFile(mainFileName, rewrite);
    if (m_pPages && m_pPages->count() > 0)
        SetTag(m_pPages->widget(m_nMainIndex), MainTabTag);
    LoadTabPositions();
}

CLogDestination& CLogDestinationsPool::MainLog()
{
    if (m_nMainIndex < 0 || m_nMainIndex >= Count()) {
        ReportInternalError("CLogDestinationsPool: Неправильный индекс главного лога");
        m_nMainIndex = 0;
    }
    return *m_Destinations[size_t(m_nMainIndex)];
}

CLogDestination* CLogDestinationsPool::At(int index)
{
    return index >= 0 && index < Count() ? m_Destinations[size_t(index)].get() : nullptr;
}

// -1 stands both for an index out of range and for a free tab.
int CLogDestinationsPool::GetLogId(int index) const
{
    if (!m_pPages || index < 0 || index >= m_pPages->count())
        return -1;
    return TagOf(m_pPages->widget(index));
}

// Turns a place among the visible tabs into a real tab index: with tabs shown, hidden, shown,
// place 1 gives index 2.
int CLogDestinationsPool::FindTab(int visibleIndex) const
{
    if (!m_pPages || visibleIndex < 0)
        return -1;
    int visible = 0;
    for (int i = 0; i < m_pPages->count(); ++i) {
        if (!m_pPages->isTabVisible(i))
            continue;
        if (visible == visibleIndex)
            return i;
        ++visible;
    }
    return -1;
}

int CLogDestinationsPool::IndexByLogId(int logId) const
{
    // -1 has to be caught here: it equals FreeTabTag and would otherwise match the first free tab.
    if (logId == -1 || logId == MainTabTag)
        return m_nMainIndex;
    if (!m_pPages)
        return -1;
    for (int i = 0; i < m_pPages->count(); ++i)
        if (i != m_nMainIndex && TagOf(m_pPages->widget(i)) == logId)
            return i;
    return -1;
}

// OnClearBtnClick climbs from the button to the panel to the page, so this nesting must stay as it
// is.
QWidget* CLogDestinationsPool::BuildTab()
{
    auto* page = new QWidget;
    auto* layout = new QVBoxLayout(page);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);
    auto* panel = new QWidget(page);
    panel->setFixedHeight(24);
    QFont bold = panel->font();
    bold.setBold(true);
    bold.setPointSize(11);
    panel->setFont(bold);
    QToolButton* clear = AddClearButton(panel);
    clear->setObjectName(QStringLiteral("ClearBtn"));
    clear->setFixedSize(81, 22);
    // The button is also the connection's context, so the connection ends with it.
    QObject::connect(clear, &QToolButton::clicked, clear, [this, clear] { OnClearBtnClick(clear); });
    QTextEdit* view = NewLogView(page);
    view->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
    view->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
    layout->addWidget(panel);
    layout->addWidget(view, 1);
    if (m_viewSetup)
        m_viewSetup(view);
    return page;
}

CLogDestination* CLogDestinationsPool::GetDestination(int logId)
{
    // 255 names the main tab in the saved positions: such lines stay there.
    if (!m_pPages || logId < 0 || logId >= MainTabTag)
        return nullptr;
    for (int i = 0; i < m_pPages->count(); ++i) {
        if (i == m_nMainIndex)
            continue;
        QWidget* page = m_pPages->widget(i);
        const int tag = TagOf(page);
        if (tag == logId)
            return At(i);
        // A tab freed by NewSession is used again before a new one is built.
        if (tag == FreeTabTag)
            return ShowLog(page, logId);
    }
    QWidget* page = BuildTab();
    auto dest = std::make_unique<CLogDestination>();
    dest->SetControl(page->findChild<QTextEdit*>());
    // The destination and its tab are both appended, so they get the same index; ShowLog relies on
    // that through At.
    m_Destinations.push_back(std::move(dest));
    m_pPages->addTab(page, QString());
    return ShowLog(page, logId);
}

CLogDestination* CLogDestinationsPool::ShowLog(QWidget* tab, int logId)
{
    int index = m_pPages->indexOf(tab);
    if (index < 0)
        return nullptr;
    m_pPages->setTabVisible(index, true);
    SetTag(tab, logId);
    const QString caption = LogName(logId);
    m_pPages->setTabText(index, caption);
    const QString file = m_MainFileName.isEmpty() ? QString() : TabLogFileName(m_MainFileName, caption);
    if (!file.isEmpty()) {
        At(index)->OpenFile(file, m_RewriteLogs.GetBit(logId));
        // Dropped after the first opening, so a log that comes back after NewSession continues its
        // file.
        m_RewriteLogs.SetBit(logId, false);
    }
    size_t pair = 0;
    while (pair < m_TabPositions.size() && m_TabPositions[pair].logId != logId)
        ++pair;
    if (pair < m_TabPositions.size()) {
        // The user's saved choice overrides the showing above; a log without a saved position
        // stays visible.
        m_pPages->setTabVisible(index, m_TabPositions[pair].visible != 0);
        // The tab goes before the first tab that follows it in the saved order. With 255, 3, 7, 9
        // saved and the tabs main and 9 open, log 7 arrives at index 2; the set is {9}, found at
        // index 1, so the result is main, 7, 9.
        std::set<int> after;
        for (size_t k = pair + 1; k < m_TabPositions.size(); ++k)
            after.insert(m_TabPositions[k].logId);
        for (int i = 0; i < m_pPages->count(); ++i) {
            if (i == index)
                continue;
            const int id = i == m_nMainIndex ? MainTabTag : TagOf(m_pPages->widget(i));
            if (after.count(id)) {
                MoveLog(index, i);
                break;
            }
        }
    }
    // The index is looked up again because MoveLog may have changed it.
    return At(m_pPages->indexOf(tab));
}

void CLogDestinationsPool::NewSession()
{
    if (!m_pPages) {
        MainLog().Mark(QStringLiteral("NEW SESSION"));
        return;
    }
    // The main tab returns to the front first, so its index is 0 in the loop below.
    MoveLog(m_nMainIndex, 0);
    m_pPages->setCurrentIndex(0);
    for (int i = 0; i < m_pPages->count(); ++i) {
        if (i == m_nMainIndex)
            continue;
        QWidget* page = m_pPages->widget(i);
        if (TagOf(page) == FreeTabTag)
            continue;
        if (CLogDestination* d = At(i))
            d->CloseFile();
        // Tabs are hidden and untagged, not removed, so indexes hold during the loop and
        // GetDestination can take the pages again.
        m_pPages->setTabVisible(i, false);
        SetTag(page, FreeTabTag);
    }
    MainLog().Mark(QStringLiteral("NEW SESSION"));
}

bool CLogDestinationsPool::MoveLog(int from, int to)
{
    if (from == to)
        return true;
    if (from < 0 || to < 0)
        return false;
    if (from >= Count() || to >= Count()) {
        ReportInternalError("CLogDestinationsPool::MoveLog(idxFrom=%d, idxTo=%d)", from, to);
        return false;
    }
    auto moved = std::move(m_Destinations[size_t(from)]);
    m_Destinations.erase(m_Destinations.begin() + from);
    m_Destinations.insert(m_Destinations.begin() + to, std::move(moved));
    // The main index must follow its destination. Moving 3 to 0 with the main log at 1 shifts it
    // to 2; moving 0 to 2 shifts it from 1 to 0.
    if (m_nMainIndex == from)
        m_nMainIndex = to;
    else if (from < to && m_nMainIndex > from && m_nMainIndex <= to)
        --m_nMainIndex;
    else if (to < from && m_nMainIndex >= to && m_nMainIndex < from)
        ++m_nMainIndex;
    if (m_pPages)
        m_pPages->tabBar()->moveTab(from, to);
    return true;
}

void CLogDestinationsPool::UpdateCaptions()
{
    if (!m_pPages)
        return;
    for (int i = 0; i < m_pPages->count(); ++i) {
        if (i == m_nMainIndex) {
            QString name = QStringLiteral("Все сообщения");
            if (m_data.Settings())
                name = m_data.Settings()->ReadString(Section(), QStringLiteral("AllMessagesLogName"), name);
            m_pPages->setTabText(i, name);
            continue;
        }
        const int tag = TagOf(m_pPages->widget(i));
        if (tag != FreeTabTag)
            m_pPages->setTabText(i, LogName(tag));
    }
}

void CLogDestinationsPool::ApplyVisibility(const CBitBuffer& bits)
{
    if (m_pPages) {
        for (int i = 0; i < m_pPages->count(); ++i) {
            const int tag = TagOf(m_pPages->widget(i));
            // The main tab is not governed by the bits, and a free tab has no log id to look up.
            if (i != m_nMainIndex && tag != FreeTabTag)
                m_pPages->setTabVisible(i, bits.GetBit(tag));
        }
    }
    SaveTabPositions();
}

void CLogDestinationsPool::SaveTabPositions()
{
    std::vector<TAB_POSITION> pairs;
    if (m_pPages) {
        // Free tabs do not count towards the limit; tabs past it are not saved.
        for (int i = 0; i < m_pPages->count() && pairs.size() < size_t(MaxTabPositions); ++i) {
            const int tag = TagOf(m_pPages->widget(i));
            if (tag == FreeTabTag)
                continue;
            // The tag fits a byte: GetDestination lets through 0 to 254, and 255 marks the main
            // tab.
            pairs.push_back({uint8_t(i == m_nMainIndex ? MainTabTag : tag), uint8_t(m_pPages->isTabVisible(i) ? 1 : 0)});
        }
    }
    // Kept in memory even without settings, so ShowLog can use the positions during this run.
    m_TabPositions = pairs;
    if (CustomIniFile* ini = m_data.Settings()) {
        ini->WriteString(Section(), QStringLiteral("TAB_POSITIONS"), EncodeTabPositions(pairs));
        ini->UpdateFile();
    }
}

// No tab is moved here: ShowLog applies the positions as each log appears. The mask saver gets the
// saved states only if it was set before this call.
void CLogDestinationsPool::LoadTabPositions()
{
    const QString text = m_data.Settings()
        ? m_data.Settings()->ReadString(Section(), QStringLiteral("TAB_POSITIONS"), QString())
        : QString();
    m_TabPositions = DecodeTabPositions(text);
    if (!m_pMaskSaver)
        return;
    m_pMaskSaver->ClearWanted();
    // The main tab's entry is skipped, as 255 is a place marker and not a device log. Commit comes
    // after all the logs are set.
    for (const TAB_POSITION& p : m_TabPositions)
        if (p.logId < MainTabTag)
            m_pMaskSaver->SetLogActive(p.logId, p.visible == 1);
    m_pMaskSaver->Commit();
}

void CLogDestinationsPool::OnClearBtnClick(QObject* sender)
{
    auto* control = qobject_cast<QWidget*>(sender);
    if (!control || !control->parentWidget()) {
        ReportInternalError("CLogDestinationsPool::OnClearBtnClick: Недопустимый контекст 1");
        return;
    }
    QWidget* page = control->parentWidget()->parentWidget();
    // The index is found at the click, since tabs may have moved after the button was made.
    const int index = m_pPages && page ? m_pPages->indexOf(page) : -1;
    if (index < 0) {
        ReportInternalError("CLogDestinationsPool::OnClearBtnClick: Недопустимый контекст 2");
        return;
    }
    if (CLogDestination* d = At(index))
        d->Mark(QStringLiteral("CLEAR USER"));
}
