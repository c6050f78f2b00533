// The open route: reading, showing as the event-list tree, editing, saving.

#include "scripts/ui/ScriptsEditorF.h"

#include "library/MessagesSystem.h"
#include "library/Paths.h"
#include "library/Textsu.h"
#include "library/ui/CursorStackAssist.h"
#include "link/ui/DataDialogs.h"
#include "link/DataM.h"
#include "platform/TextCodec.h"
#include "platform/WholeFile.h"
#include "scripts/Script.h"
#include "scripts/ScriptNodes.h"
#include "scripts/ScriptProjectFiles.h"
#include "scripts/ScriptTmplItem.h"
#include "scripts/ui/ScriptAttributePanel.h"
#include "scripts/ui/ScriptEditorSeams.h"
#include "scripts/ui/ScriptSmallForms.h"

#include <QFile>
#include <QFileInfo>
#include <QMenu>
#include <QTextBlock>
#include <QTextCursor>
#include <QTextDocument>
#include <QTextEdit>
#include <QToolButton>
#include <QLabel>
#include <QTreeWidget>

#include <algorithm>
#include <cerrno>
#include <limits>
#include <vector>

namespace kestrin {

namespace {
constexpr qint64 RouteMaxSize = 10000000;

constexpr int ImageRole = Qt::UserRole + 2;
constexpr int SelectedImageRole = Qt::UserRole + 3;

// A caption made of a value of megabytes would be made, converted, measured
// and elided whole at every paint: the tree shows its start, the tool tip
// more, the panel the value.
constexpr int MostCaption = 256;
constexpr int MostCaptionTip = 4000;

QString CaptionStart(CScriptBaseItem* node, int most)
{
    const QByteArray caption = node->GetCaptionStart(most);
    if (caption.size() <= most)
        return fromCp1251(caption);
    return fromCp1251(caption.left(most)) + QStringLiteral("…");
}

QString NodeText(CScriptBaseItem* node)
{
    return CaptionStart(node, MostCaption);
}

// An event-tree item holds its node as a member and answers its caption,
// images, colour and font from it when asked: stored, they would cost every
// item several values, and a large route has hundreds of thousands of items
// of which a screenful is ever drawn. Only what differs from the node's own
// answer (a caption hidden under the in-tree editors, an edited name, the
// active chain's images) is stored.
class EventTreeItem : public QTreeWidgetItem {
public:
    static constexpr int ItemType = QTreeWidgetItem::UserType + 1;
    explicit EventTreeItem(CScriptBaseItem* node) : QTreeWidgetItem(ItemType), node(node) {}
    CScriptBaseItem* node;
    // The node has shown children whose items are not made yet.
    bool childrenLater = false;

    QVariant data(int column, int role) const override
    {
        if (role == Qt::ToolTipRole && column == 0 && node)
            return ToolTip();
        QVariant stored = QTreeWidgetItem::data(column, role);
        if (stored.isValid() || column != 0 || !node || !FromNode(role))
            return stored;
        return Look(role);
    }

    void setData(int column, int role, const QVariant& value) override
    {
        if (column == 0 && node && FromNode(role) && value == Look(role)) {
            if (QTreeWidgetItem::data(column, role).isValid())
                QTreeWidgetItem::setData(column, role, QVariant());
            else if (role == Qt::DisplayRole || role == Qt::EditRole)
                emitDataChanged(); // the node's caption may have changed since it was drawn
            return;
        }
        QTreeWidgetItem::setData(column, role, value);
    }

    // Drops what was stored in place of the node's answers.
    void Forget()
    {
        for (const int role : {int(Qt::DisplayRole), ImageRole, SelectedImageRole, int(Qt::ForegroundRole), int(Qt::FontRole)})
            if (QTreeWidgetItem::data(0, role).isValid())
                QTreeWidgetItem::setData(0, role, QVariant());
    }

private:
    // A caption the tree shows cut is in the tool tip, itself cut, above
    // the hint when there is one.
    QVariant ToolTip() const
    {
        const QString hint = QTreeWidgetItem::data(0, Qt::ToolTipRole).toString();
        if (node->GetCaptionStart(MostCaption).size() <= MostCaption)
            return hint.isEmpty() ? QVariant() : QVariant(hint);
        const QString caption = CaptionStart(node, MostCaptionTip);
        return hint.isEmpty() ? caption : caption + QStringLiteral("\n\n") + hint;
    }

    static bool FromNode(int role)
    {
        return role == Qt::DisplayRole || role == Qt::EditRole || role == ImageRole || role == SelectedImageRole
            || role == Qt::ForegroundRole || role == Qt::FontRole;
    }

    QVariant Look(int role) const
    {
        switch (role) {
        case Qt::DisplayRole:
            return NodeText(node);
        case Qt::EditRole:
            // A rename starts from the whole name: an edit of the cut caption
            // would put the cut text in its place.
            return node->IsNameEditable() ? fromCp1251(node->GetName()) : NodeText(node);
        case ImageRole:
            return std::max(0, node->GetIconIdx(0));
        case SelectedImageRole: {
            const int selected = node->GetIconIdx(1);
            return selected < 0 ? 1 : selected;
        }
        case Qt::ForegroundRole: {
            const uint32_t color = node->GetTextColor();
            if (color & 0xFF000000u)
                return QVariant();
            return QBrush(QColor(int(color & 0xFF), int(color >> 8 & 0xFF), int(color >> 16 & 0xFF)));
        }
        case Qt::FontRole: {
            if (!treeWidget())
                return QVariant();
            const QFont& plain = treeWidget()->font();
            const int adding = node->GetAddingFontSize();
            const bool bold = node->GetBold(), italic = node->GetItalic(), underline = node->GetUnderline();
            if (adding == 0 && bold == plain.bold() && italic == plain.italic() && underline == plain.underline())
                return QVariant();
            QFont f = plain;
            f.setPointSize(std::max(1, f.pointSize() + adding));
            f.setBold(bold);
            f.setItalic(italic);
            f.setUnderline(underline);
            return f;
        }
        default:
            return QVariant();
        }
    }
};

// The element levels a subtree writes, the node's own included. Walked by
// the nodes' own links: a stack of a list's million children would cost
// more than the walk.
int TaggedHeight(CScriptBaseItem* root)
{
    int height = 0;
    int level = 0;
    CScriptBaseItem* n = root;
    while (n) {
        const int own = level + (n->IsTagUsed() ? 1 : 0);
        height = std::max(height, own);
        if (CScriptBaseItem* child = n->GetFirstChild()) {
            level = own;
            n = child;
            continue;
        }
        // Up to the first ancestor with a next sibling, back at its level.
        while (n != root && !n->GetNext()) {
            n = n->GetParent();
            level -= n != root && n->IsTagUsed() ? 1 : 0;
        }
        if (n == root)
            break;
        n = n->GetNext();
    }
    return height;
}

// The items an open or an expand makes at once, level by level from the top;
// the levels below wait until their parent is expanded or a node in them is
// asked for. A screenful is all that is drawn, and Qt allocates for every
// item and walks it at each insertion.
constexpr qsizetype EagerItems = 10000;

// The node's shown children, counted up to limit + 1.
qsizetype ShownChildren(CScriptBaseItem* node, qsizetype limit)
{
    qsizetype count = 0;
    for (CScriptBaseItem* c = node->GetFirstChild(); c && count <= limit; c = c->GetNext())
        count += c->IsShowInTree() ? 1 : 0;
    return count;
}

bool IsBlank(char c)
{
    return c == ' ' || c == '\t' || c == '\n' || c == '\r';
}

} // namespace

CScriptBaseItem* TScriptsEditorForm::DocumentNode(QTreeWidgetItem* item)
{
    return item && item->type() == EventTreeItem::ItemType ? static_cast<EventTreeItem*>(item)->node : nullptr;
}

QString TScriptsEditorForm::ShownCaption(CScriptBaseItem* node)
{
    return NodeText(node);
}

QTreeWidgetItem* TScriptsEditorForm::MadeItemOf(CScriptBaseItem* node)
{
    return node ? reinterpret_cast<QTreeWidgetItem*>(node->Tag()) : nullptr;
}

QTreeWidgetItem* TScriptsEditorForm::TreeNodeOf(CScriptBaseItem* node)
{
    // Up to the nearest ancestor that has its item, then the levels down.
    std::vector<CScriptBaseItem*> chain;
    for (CScriptBaseItem* n = node; n && n != m_document && !MadeItemOf(n); n = n->GetParent()) {
        if (!n->IsShowInTree())
            return nullptr;
        chain.push_back(n);
    }
    for (auto n = chain.rbegin(); n != chain.rend(); ++n) {
        if (CScriptBaseItem* parent = (*n)->GetParent(); parent && parent != m_document)
            MakeChildItems(MadeItemOf(parent));
        if (!MadeItemOf(*n))
            return nullptr;
    }
    return MadeItemOf(node);
}

void TScriptsEditorForm::MakeChildItems(QTreeWidgetItem* item)
{
    MakeChildItemsPart(item, std::numeric_limits<qsizetype>::max());
}

namespace {
// The items made are the first of the node's shown children: the next part
// starts after the last one.
CScriptBaseItem* FirstWaitingChild(EventTreeItem* e)
{
    CScriptBaseItem* from = e->node->GetFirstChild();
    if (const int made = e->childCount(); made > 0)
        if (CScriptBaseItem* last = TScriptsEditorForm::DocumentNode(e->child(made - 1)); last && last->GetParent() == e->node)
            from = last->GetNext();
    return from;
}
} // namespace

qsizetype TScriptsEditorForm::WaitingChildItems(QTreeWidgetItem* item, qsizetype limit)
{
    if (!ChildItemsWaiting(item) || !static_cast<EventTreeItem*>(item)->node)
        return 0;
    qsizetype count = 0;
    for (CScriptBaseItem* c = FirstWaitingChild(static_cast<EventTreeItem*>(item)); c && count <= limit; c = c->GetNext())
        count += c->IsShowInTree() ? 1 : 0;
    return count;
}

void TScriptsEditorForm::MakeChildItemsPart(QTreeWidgetItem* item, qsizetype most)
{
    if (!item || item->type() != EventTreeItem::ItemType)
        return;
    auto* e = static_cast<EventTreeItem*>(item);
    if (!e->childrenLater || !e->node)
        return;
    CScriptBaseItem* from = FirstWaitingChild(e);
    bool more = false;
    const QList<QTreeWidgetItem*> items = EventItems(from, most, &more);
    e->childrenLater = more;
    if (!more)
        e->setChildIndicatorPolicy(QTreeWidgetItem::DontShowIndicatorWhenChildless);
    else
        RememberPartlyMade(e);
    const bool selecting = m_selecting;
    m_selecting = true;
    e->addChildren(items);
    m_selecting = selecting;
}

void TScriptsEditorForm::RememberPartlyMade(QTreeWidgetItem* item)
{
    const QPersistentModelIndex index(EventlistTree->indexFromItem(item));
    if (!m_partlyMade.contains(index))
        m_partlyMade << index;
}

void TScriptsEditorForm::MakeItemsInView()
{
    // A part more of each expanded list whose last item made is shown or
    // about to be.
    const int height = EventlistTree->viewport()->height();
    const QList<QPersistentModelIndex> lists = m_partlyMade;
    m_partlyMade.clear();
    for (const QPersistentModelIndex& index : lists) {
        QTreeWidgetItem* item = index.isValid() ? EventlistTree->itemFromIndex(index) : nullptr;
        if (!item || item->type() != EventTreeItem::ItemType || !static_cast<EventTreeItem*>(item)->childrenLater)
            continue;
        if (item->isExpanded() && item->childCount() > 0) {
            const QRect last = EventlistTree->visualItemRect(item->child(item->childCount() - 1));
            if (last.isValid() && last.top() < 2 * height) {
                MakeChildItemsPart(item, ItemsPart);
                continue;
            }
        }
        if (!m_partlyMade.contains(index))
            m_partlyMade << index;
    }
}

bool TScriptsEditorForm::ChildItemsWaiting(QTreeWidgetItem* item)
{
    return item && item->type() == EventTreeItem::ItemType && static_cast<EventTreeItem*>(item)->childrenLater;
}

bool TScriptsEditorForm::HasChildItems(QTreeWidgetItem* item)
{
    return item->childCount() > 0 || (item->type() == EventTreeItem::ItemType && static_cast<EventTreeItem*>(item)->childrenLater);
}

void TScriptsEditorForm::SetEventImages(QTreeWidgetItem* item, CScriptBaseItem* node)
{
    // The item answers images, colour and font from its node; only one in
    // the tree may have stored some.
    if (item->treeWidget() && item->type() == EventTreeItem::ItemType)
        static_cast<EventTreeItem*>(item)->Forget();
    if (node->IsNameEditable())
        item->setFlags(item->flags() | Qt::ItemIsEditable);
}

void TScriptsEditorForm::SetActiveChain(QTreeWidgetItem* node, bool active)
{
    for (QTreeWidgetItem* n = node; n; n = n->parent())
        if (CScriptBaseItem* d = DocumentNode(n)) {
            const int image = d->GetIconIdx(active ? 2 : 0);
            n->setData(0, ImageRole, image < 0 ? 0 : image);
        }
}

void TScriptsEditorForm::ClearEventTree()
{
    // Every node shown goes (another route, the route read again).
    m_routeSubject.Break();
    m_nodeSubject.Break();
    StopRouteWaves();
    m_reveal.reset();
    m_selecting = true;
    ShowNodeAttributes(nullptr);
    EventlistTree->setCurrentItem(nullptr);
    for (int i = 0; i < EventlistTree->topLevelItemCount(); ++i)
        ForgetItemTags(EventlistTree->topLevelItem(i));
    EventlistTree->clear();
    m_copySource = nullptr;
    m_menuNode = nullptr;
    m_dropTarget = nullptr;
    m_dropPosition = POS_NONE;
    m_dropMarks.clear();
    m_selecting = false;
}

void TScriptsEditorForm::ForgetItemTags(QTreeWidgetItem* root)
{
    // A node that keeps a tag of a deleted item would be found through it.
    std::vector<QTreeWidgetItem*> stack{root};
    while (!stack.empty()) {
        QTreeWidgetItem* n = stack.back();
        stack.pop_back();
        if (CScriptBaseItem* d = DocumentNode(n); d && d->Tag() == intptr_t(n))
            d->SetTag(0);
        for (int c = 0; c < n->childCount(); ++c)
            stack.push_back(n->child(c));
    }
}

void TScriptsEditorForm::FillEventTree(QTreeWidgetItem* parent, CScriptBaseItem* node)
{
    // Built apart and put in at once: an item in the tree reports every
    // change of its data, and one insertion per item costs the tree more.
    const QList<QTreeWidgetItem*> items = EventItems(node);
    const bool selecting = m_selecting;
    m_selecting = true;
    if (parent) {
        parent->addChildren(items);
    } else {
        EventlistTree->setUniformRowHeights(RowsOfOneHeight());
        EventlistTree->addTopLevelItems(items);
    }
    m_selecting = selecting;
}

QList<QTreeWidgetItem*> TScriptsEditorForm::EventItems(CScriptBaseItem* node)
{
    return EventItems(node->GetFirstChild(), std::numeric_limits<qsizetype>::max(), nullptr);
}

QList<QTreeWidgetItem*> TScriptsEditorForm::EventItems(CScriptBaseItem* from, qsizetype most, bool* more)
{
    const auto part = [this](CScriptBaseItem* first, qsizetype count, bool* left) {
        QList<QTreeWidgetItem*> items;
        CScriptBaseItem* c = first;
        for (; c && items.size() < count; c = c->GetNext()) {
            if (!c->IsShowInTree())
                continue;
            auto* item = new EventTreeItem(c);
            c->SetTag(intptr_t(item));
            SetEventImages(item, c);
            if (ShownChildren(c, 0) > 0) {
                item->childrenLater = true;
                item->setChildIndicatorPolicy(QTreeWidgetItem::ShowIndicator);
            }
            items << item;
        }
        if (left) {
            while (c && !c->IsShowInTree())
                c = c->GetNext();
            *left = c != nullptr;
        }
        return items;
    };
    const auto level = [&part](CScriptBaseItem* parent) {
        return part(parent->GetFirstChild(), std::numeric_limits<qsizetype>::max(), nullptr);
    };
    // The part asked for, then level by level, each whole, so that a parent
    // below has all its child items or none. An item goes into its parent
    // before its own children are made: an insertion walks the whole
    // subtree it puts in, which from the leaves up costs a deep route the
    // square of its depth.
    if (more)
        *more = false;
    const QList<QTreeWidgetItem*> items = part(from, most, more);
    qsizetype budget = EagerItems - items.size();
    std::vector<EventTreeItem*> queue;
    for (QTreeWidgetItem* item : items)
        queue.push_back(static_cast<EventTreeItem*>(item));
    for (size_t i = 0; i < queue.size() && budget > 0; ++i) {
        EventTreeItem* item = queue[i];
        if (!item->childrenLater || ShownChildren(item->node, budget) > budget)
            continue;
        const QList<QTreeWidgetItem*> children = level(item->node);
        item->childrenLater = false;
        item->setChildIndicatorPolicy(QTreeWidgetItem::DontShowIndicatorWhenChildless);
        item->addChildren(children);
        budget -= children.size();
        for (QTreeWidgetItem* c : children)
            queue.push_back(static_cast<EventTreeItem*>(c));
    }
    return items;
}

bool TScriptsEditorForm::OpenRouteFile(const QString& fileName, CScript* document)
{
    if (fileName.isEmpty())
        return false;
    const bool edited = document == nullptr || document == m_document;
    if (!document)
        document = m_document;
    EditorBusy busy(*this);
    while (true) {
        QString source;
        QByteArray buffer;
        {
            CursorStackAssist cursor(Qt::WaitCursor);
            source = GetAutosaveName(fileName);
            if (source == fileName || !QFileInfo::exists(source))
                source = fileName;
            QFile file(source);
            if (!file.open(QIODevice::ReadOnly)) {
                errno = errno ? errno : ENOENT;
                ErrorBox(ABOUT_PROJECT, 14, 5, MB_ICONERROR, source);
                return false;
            }
            const qint64 size = file.size();
            if (size > RouteMaxSize || size > 0xFFFFFFFFll) {
                TextBox(ABOUT_PROJECT, 15, 5, MB_ICONERROR, source, unsigned(std::min<qint64>(size, 0xFFFFFFFFll)));
                return false;
            }
            buffer = file.read(size);
            if (buffer.size() != size || file.error() != QFileDevice::NoError) {
                errno = errno ? errno : EIO;
                ErrorBox(ABOUT_PROJECT, 16, 5, MB_ICONERROR, source);
                return false;
            }
        }
        if (edited) {
            ClearEventTree();
            m_copyBehind = false;
        }
        const int code = document->FillByText(buffer.constData(), int(buffer.size()), nullptr);
        if (code == 0) {
            if (!edited)
                return true;
            // Indentation and closing tags can make a route of small or deep
            // nodes write far more than was read: such a route could never
            // be saved again, so it is not opened for editing.
            const qint64 written = m_templateMode ? 0 : qint64(document->ConvertToText(nullptr, 0, 0));
            if (written > RouteMaxSize) {
                document->Clear(false);
                SetCaptionPart(QString());
                m_currentRoute.clear();
                TooLargeToWrite(fileName, written);
                return false;
            }
            SetCaptionPart(fileName);
            m_currentRoute = fileName;
            m_failureTold = false;
            UpdateRecentList();
            FillEventTree(nullptr, document);
            ShowNodeAttributes(EventlistTree->currentItem());
            UpdateTemplateSelectPanel();
            return true;
        }
        if (edited && !m_templateMode) {
            SetCaptionPart(QString());
            m_currentRoute.clear();
        }
        const QString question = fromCp1251(document->ErrorText()) + u'\n' + Texts.Text(721);
        // About the route being opened: another opened or the project read
        // again meanwhile, its text is neither shown nor written.
        const CBoxBond bond = BoxBond(edited ? ABOUT_ROUTE : ABOUT_PROJECT);
        if (Box(bond, question, Texts.Text(708), MB_YESNO | MB_ICONERROR) != IDYES)
            return false;
        QTextEdit* text = m_textForm->Text;
        text->setPlainText(fromCp1251(buffer));
        const int at = std::clamp(document->ErrorPosition(), 0, int(buffer.size()));
        int from = at;
        while (from > 0 && !(from < buffer.size() && IsBlank(buffer[from])))
            --from;
        int to = at;
        while (to < buffer.size() && !IsBlank(buffer[to]))
            ++to;
        // The document keeps one character for a CR LF pair.
        const auto place = [&buffer](int offset) {
            int pairs = 0;
            for (int i = 0; i + 1 < offset; ++i)
                pairs += buffer[i] == '\r' && buffer[i + 1] == '\n';
            return offset - pairs;
        };
        QTextCursor mark(text->document());
        mark.setPosition(place(from));
        mark.setPosition(place(to), QTextCursor::KeepAnchor);
        QTextCharFormat red;
        red.setForeground(Qt::red);
        red.setFontWeight(QFont::Bold);
        mark.mergeCharFormat(red);
        QTextCursor caret(text->document());
        const QTextBlock block = text->document()->findBlockByLineNumber(std::max(0, document->ErrorLine() - 1));
        caret.setPosition(block.position() + std::clamp(document->ErrorColumn() - 1, 0, std::max(0, block.length() - 1)));
        text->setTextCursor(caret);
        const QString shown = RawBoxText(text);
        if (RunScriptModal(*m_textForm, bond) != 4)
            return false;
        const QString corrected = RawBoxText(text);
        // The box's paragraph breaks are no characters of the text.
        if (!CanEncodeCp1251(BoxLines(corrected))) {
            Box(bond, NotCp1251Message(), Texts.Text(5), MB_ICONERROR);
            return false;
        }
        // The line ends the file was read with come back.
        QByteArray bytes = EditedBytes(buffer, shown, corrected);
        while (!bytes.isEmpty() && (bytes.endsWith('\0') || IsBlank(bytes.back())))
            bytes.chop(1);
        CursorStackAssist cursor(Qt::WaitCursor);
        if (!SaveWholeFile(source, bytes, WHOLE_FILE_THROUGH_LINK)) {
            ErrorBox(bond, 18, 5, MB_ICONERROR, source);
            return false;
        }
    }
}

void TScriptsEditorForm::CloseRoute()
{
    DropPendingAutosave();
    ClearEventTree();
    m_copyBehind = false;
    if (m_templateMode) {
        m_document->FillByText(nullptr, 0, nullptr);
        return;
    }
    m_document->Clear(false);
    FillEventTree(nullptr, m_document);
    ShowNodeAttributes(nullptr);
    m_currentRoute.clear();
    SetCaptionPart(Texts.Text(698));
    UpdateTemplateSelectPanel();
}

bool TScriptsEditorForm::TextParsesBack(const QByteArray& text, bool quiet)
{
    CScriptReadBack readBack(m_document, text);
    readBack.Step(std::numeric_limits<int>::max());
    return ReadBackSucceeded(readBack, quiet);
}

bool TScriptsEditorForm::ReadBackSucceeded(CScriptReadBack& readBack, bool quiet)
{
    if (readBack.Result() == 0)
        return true;
    if (!quiet)
        Box(ABOUT_ROUTE, fromCp1251(readBack.ErrorText()), Texts.Text(708), MB_ICONERROR);
    return false;
}

bool TScriptsEditorForm::SaveToFile(const QString& fileNameIn, int flags)
{
    const bool quiet = flags & STF_QUIET;
    EditorBusy busy(*this);
    const bool wasQuiet = m_quietSave;
    m_quietSave = quiet;
    const bool stored = !AttributesChanged() || (CheckNodeAttributes(quiet) && SaveNodeAttributes());
    m_quietSave = wasQuiet;
    if (!stored)
        return false;
    QString fileName = m_templateMode ? TemplateDocument().TemplateFileName() : fileNameIn;
    if (fileName.isEmpty()) {
        SAVE_DIALOG_SETUP setup;
        setup.defaultExt = QStringLiteral("evt");
        setup.filter = Texts.FileFilter(34, QStringLiteral("*.evt"), false);
        setup.filterIndex = 1;
        setup.initialDir = GetRoutesPath(false);
        // The text saved is the route's as it is when the name is chosen.
        setup.bond = BoxBond(ABOUT_ROUTE);
        while (true) {
            setup.fileName.clear();
            if (!DataDialogs().RunSaveDialog(setup))
                return false;
            const int code = CheckFilePath(setup.fileName, SFK_ROUTE, 0);
            if (setup.bond.IsBroken())
                return false;
            if (code == 0)
                break;
        }
        fileName = setup.fileName;
    }
    TData* data = TData::Instance();
    if (data && !data->EnsureFolderExists(FolderOfPath(fileName), 0))
        return false;
    CursorStackAssist cursor(Qt::WaitCursor);
    // The text first: nothing is touched unless it is whole and reads back.
    bool whole = false;
    const QByteArray text = WriteDocumentText(whole);
    if (!whole) {
        ReportInternalError("%s: %s", "TScriptsEditorForm::SaveToFile", qUtf8Printable(Texts.Text(51)));
        return false;
    }
    const int length = int(text.size());
    // The indentation grows with the depth: a small deep route may write
    // more than a route may be read with.
    if (length > RouteMaxSize) {
        if (!quiet || TellFailureOnce(flags))
            TooLargeToWrite(fileName, length);
        return false;
    }
    // A newer text takes the place of one still being read back; a Save
    // the user asked for stays asked for.
    if (m_pendingAutosave && (flags & STF_READ_BACK_IN_TURNS)) {
        flags |= m_pendingAutosave->flags & STF_COMMIT_WHEN_WRITTEN;
        if (m_pendingAutosave->route == fileName && m_pendingAutosave->readBack.Text() == text) {
            // The user's save tells what fails, as the timer's would not.
            m_pendingAutosave->flags = flags;
            return true;
        }
        ReadBackTimer->stop();
        m_pendingAutosave.reset();
    }
    // The stored copy is the text the document was read from or last saved
    // as, so the same bytes are known to read back.
    if (text != m_document->StoredCopy()) {
        // A large route's copy waits for its text to read back over the
        // next turns: at once it would hold the window too long.
        if ((flags & STF_READ_BACK_IN_TURNS) && fileName == m_currentRoute && length > ReadBackFirstSlice) {
            m_pendingAutosave.reset(new PendingAutosave{fileName, CScript::TemplateLoads(), ReadBackFirstSlice, flags,
                                                        CScriptReadBack(m_document, text)});
            ReadBackTimer->start(0);
            return true;
        }
        if (!TextParsesBack(text, quiet))
            return false;
    }
    return WriteCheckedText(fileName, text, flags);
}

bool TScriptsEditorForm::TellFailureOnce(int flags)
{
    if (!(flags & STF_TELL_FAILURE_ONCE) || m_failureTold)
        return false;
    m_failureTold = true;
    return true;
}

void TScriptsEditorForm::TooLargeToWrite(const QString& fileName, qint64 length)
{
    Box(ABOUT_ROUTE, Texts.Format(18, fileName) + u'\n'
                                  + Texts.Format(15, fileName, unsigned(std::min<qint64>(length, 0xFFFFFFFFll))),
                              Texts.Text(5), MB_ICONERROR);
}

bool TScriptsEditorForm::WriteCheckedText(const QString& fileName, const QByteArray& text, int flags)
{
    const bool quiet = flags & STF_QUIET;
    m_currentRoute = fileName;
    QString target = fileName;
    if (!(flags & STF_AUTOSAVE)) {
        UpdateRecentList();
        SetCaptionPart(fileName);
    } else {
        target = GetAutosaveName(fileName);
    }
    if (!SaveWholeFile(target, text, WHOLE_FILE_THROUGH_LINK)) {
        if (!quiet || TellFailureOnce(flags))
            ErrorBox(ABOUT_ROUTE, 18, 5, MB_ICONERROR, target);
        return false;
    }
    m_failureTold = false;
    // A quiet save leaves the stored copy behind the file; the next use of
    // the copy takes the text as written.
    if (!(flags & STF_DONT_KEEP_TEXT))
        m_document->KeepStoredCopy(text);
    m_copyBehind = (flags & STF_DONT_KEEP_TEXT) != 0;
    m_document->ClearModified();
    UpdateTemplateSelectPanel();
    return true;
}

void TScriptsEditorForm::StoreWrittenCopy()
{
    if (!m_copyBehind)
        return;
    m_copyBehind = false;
    bool whole = false;
    const QByteArray text = WriteDocumentText(whole);
    if (whole)
        m_document->KeepStoredCopy(text);
}

QByteArray TScriptsEditorForm::WriteDocumentText(bool& whole)
{
    // The text is about as long as when it was last read or written: with
    // room for that and some growth one pass of the writer is enough, and
    // only a text that outgrew the room is written again.
    const qsizetype known = std::max(m_document->StoredCopy().size(), qsizetype(m_lastTextLength));
    const qsizetype room = std::min<qsizetype>(known + known / 8 + 4096, std::numeric_limits<int>::max());
    QByteArray text(room, Qt::Uninitialized);
    const int length = m_document->ConvertToText(text.data(), int(room), 0);
    whole = length >= 0;
    if (length > room) {
        text = QByteArray(length, Qt::Uninitialized);
        whole = m_document->ConvertToText(text.data(), length, 0) == length;
    }
    text.truncate(std::max(0, length));
    m_lastTextLength = std::max(0, length);
    return text;
}

bool TScriptsEditorForm::AskSaveChanges(std::function<void()> again)
{
    m_editsDropped = false;
    // A Save still reading back goes on over the next turns, and the
    // command asks, if anything is left to ask, once it is written.
    if (again && SaveReadingBack()) {
        m_afterSave = std::move(again);
        return false;
    }
    // The document stays marked changed while its copy waits: the answer
    // saves or drops the changes, the copy's among them.
    DropPendingAutosave();
    const bool changed = AttributesChanged() || m_document->IsModified();
    if (!changed && (m_templateMode || !MakeTmpOperation(TMP_EXISTS, true)))
        return true;
    EditorBusy busy(*this);
    const int answer = TextBox(ABOUT_ROUTE, 722, 709, MB_YESNOCANCEL | MB_ICONQUESTION);
    if (answer == IDYES)
        return again ? SaveInTurns(STF_COMMIT_WHEN_WRITTEN, std::move(again)) : SaveRoute();
    if (answer != IDNO)
        return false;
    m_editsDropped = true;
    if (m_templateMode)
        return true;
    return MakeTmpOperation(TMP_DELETE, false);
}

QTreeWidgetItem* TScriptsEditorForm::CalcRelative(CScriptBaseItem* node, QTreeWidgetItem*& parent, int& index)
{
    for (CScriptBaseItem* n = node->GetNext(); n; n = n->GetNext())
        if (n->IsShowInTree() && MadeItemOf(n)) {
            QTreeWidgetItem* before = MadeItemOf(n);
            parent = before->parent();
            index = parent ? parent->indexOfChild(before) : EventlistTree->indexOfTopLevelItem(before);
            return before;
        }
    for (CScriptBaseItem* p = node->GetParent(); p; p = p->GetParent())
        if (p->IsShowInTree() && MadeItemOf(p)) {
            parent = MadeItemOf(p);
            index = parent->childCount();
            return parent;
        }
    for (CScriptBaseItem* n = node->GetPrev(); n; n = n->GetPrev())
        if (n->IsShowInTree() && MadeItemOf(n)) {
            QTreeWidgetItem* after = MadeItemOf(n);
            parent = after->parent();
            index = parent ? parent->childCount() : EventlistTree->topLevelItemCount();
            return after;
        }
    parent = nullptr;
    index = EventlistTree->topLevelItemCount();
    return nullptr;
}

void TScriptsEditorForm::InsertTreeItem(QTreeWidgetItem* item, QTreeWidgetItem* parent, int index)
{
    if (parent)
        parent->insertChild(index, item);
    else
        EventlistTree->insertTopLevelItem(index, item);
}

QTreeWidgetItem* TScriptsEditorForm::AddTreeNode(int position, QAction* menuItem, QTreeWidgetItem* target)
{
    if (!menuItem || menuItem->menu())
        return nullptr;
    return AddTreeNodeAt(position, intptr_t(menuItem->data().value<qlonglong>()), target);
}

bool TScriptsEditorForm::PasteIntoSource(CScriptBaseItem* target, int position) const
{
    CScriptBaseItem* source = DocumentNode(m_copySource);
    CScriptBaseItem* parent = position == POS_INSIDE || !target ? target : target->GetParent();
    return source && parent && CScriptBaseItem::IsInside(parent, source);
}

QTreeWidgetItem* TScriptsEditorForm::AddTreeNodeAt(int position, intptr_t entry, QTreeWidgetItem* target)
{
    if (AttributesChanged() && !(CheckNodeAttributes(false) && SaveNodeAttributes()))
        return nullptr;
    CScriptBaseItem* source = DocumentNode(m_copySource);
    if (source && PasteIntoSource(DocumentNode(target), position))
        return nullptr;
    EventlistTree->setFocus();
    // The new item goes among its siblings' items: after many waiting ones
    // they are made a part per turn, and it is shown once made.
    const bool later = position == POS_INSIDE && WaitingChildItems(target, MakeAtOnce) > MakeAtOnce;
    if (position == POS_INSIDE && !later)
        MakeChildItems(target);
    CScriptBaseItem* node = m_document->CreateItemAt(DocumentNode(target), position, int(entry));
    if (!node)
        return nullptr;
    // Past the level limit the route could be neither saved nor read.
    if (source && node->GetDepth() - 1 + TaggedHeight(source) > ScriptMaxDepth) {
        delete node;
        TextBox(ABOUT_ROUTE, 671, 5, MB_ICONERROR);
        return nullptr;
    }
    if (source && !node->CopyFrom(source, false, false)) {
        delete node;
        return nullptr;
    }
    m_document->InvalidateTemplateTries();
    if (later && node->IsShowInTree()) {
        UpdateTemplateSelectPanel();
        RefreshCaptionsUpwards(target);
        target->setExpanded(true);
        RevealLater(target, node, node->IsNameEditable() ? REVEAL_EDIT : 0);
        return target;
    }
    if (later)
        MakeChildItems(target);
    QTreeWidgetItem* parent = nullptr;
    int index = 0;
    CalcRelative(node, parent, index);
    m_selecting = true;
    // A copy of a long list makes its children's items as an open does:
    // the first ones, the others as they come into view.
    QTreeWidgetItem* item = node->IsShowInTree() ? EventItems(node, 1, nullptr).value(0) : nullptr;
    const bool made = item;
    if (!item) {
        item = new EventTreeItem(node);
        node->SetTag(intptr_t(item));
        SetEventImages(item, node);
    }
    InsertTreeItem(item, parent, index);
    if (ChildItemsWaiting(item))
        RememberPartlyMade(item);
    m_selecting = false;
    RefreshCaptionsUpwards(item);
    if (!made)
        FillEventTree(item, node);
    Reveal(item, node->IsNameEditable() ? REVEAL_EDIT : 0);
    UpdateTemplateSelectPanel();
    return item;
}

void TScriptsEditorForm::Reveal(QTreeWidgetItem* item, int flags)
{
    EventlistTree->scrollToItem(item);
    EventlistTree->expandRecursively(EventlistTree->indexFromItem(item));
    SelectEventNode(item);

    if (flags & REVEAL_EDIT)
        EventlistTree->editItem(item);
    if (flags & REVEAL_LINK)
        ShowLinkToTemplateMenu(item);
}

void TScriptsEditorForm::RevealLater(QTreeWidgetItem* parent, CScriptBaseItem* node, int flags)
{
    m_reveal = std::make_unique<PendingReveal>(
        PendingReveal{QPersistentModelIndex(EventlistTree->indexFromItem(parent)), node, CScriptBaseItem::Deletions(), flags});
    QTimer::singleShot(0, this, &TScriptsEditorForm::RevealTurn);
}

void TScriptsEditorForm::RevealTurn()
{
    if (!m_reveal)
        return;
    if (IsBusy()) {
        QTimer::singleShot(100, this, &TScriptsEditorForm::RevealTurn);
        return;
    }
    // A node deleted since may be this one, and the parent's item may be gone.
    const PendingReveal& r = *m_reveal;
    QTreeWidgetItem* parent = r.parent.isValid() ? EventlistTree->itemFromIndex(r.parent) : nullptr;
    if (!parent || r.deletions != CScriptBaseItem::Deletions() || DocumentNode(parent) != r.node->GetParent()) {
        m_reveal.reset();
        return;
    }
    if (!MadeItemOf(r.node))
        MakeChildItemsPart(parent, ItemsPart);
    QTreeWidgetItem* item = MadeItemOf(r.node);
    if (!item) {
        if (ChildItemsWaiting(parent))
            QTimer::singleShot(0, this, &TScriptsEditorForm::RevealTurn);
        else
            m_reveal.reset();
        return;
    }
    const int flags = r.flags;
    m_reveal.reset();
    RefreshCaptionsUpwards(item);
    Reveal(item, flags);
}

void TScriptsEditorForm::RefreshCaptionsUpwards(QTreeWidgetItem* node)
{
    m_selecting = true;
    for (QTreeWidgetItem* n = node; n; n = n->parent())
        if (CScriptBaseItem* d = DocumentNode(n))
            n->setText(0, n == PanelOnTreeNode() ? QString() : NodeText(d));
    m_selecting = false;
}

void TScriptsEditorForm::RefreshNodeCaptions(QTreeWidgetItem* node, bool recursive)
{
    m_selecting = true;
    const int count = node ? node->childCount() : EventlistTree->topLevelItemCount();
    for (int i = 0; i < count; ++i) {
        QTreeWidgetItem* c = node ? node->child(i) : EventlistTree->topLevelItem(i);
        if (CScriptBaseItem* d = DocumentNode(c))
            c->setText(0, c == PanelOnTreeNode() ? QString() : NodeText(d));
        if (recursive)
            RefreshNodeCaptions(c, true);
    }
    m_selecting = false;
}

void TScriptsEditorForm::ShowNodeAttributes(QTreeWidgetItem* node)
{
    const bool updating = m_attributesUpdating;
    m_attributesUpdating = true;
    m_nodeSubject.Break();
    if (QTreeWidgetItem* old = EventlistTree->currentItem())
        if (CScriptBaseItem* d = DocumentNode(old)) {
            d->HideAttributes();
            m_selecting = true;
            old->setText(0, NodeText(d));
            m_selecting = false;
        }
    // The current item may have moved on before this runs.
    UncoverPanelOnTreeNode();
    Panel->hide();
    PanelOnTree->hide();
    CScriptBaseItem* d = DocumentNode(node);
    if (!m_destroying && d) {
        d->ShowAttributes(Panel, PanelOnTree);
        bool any = false;
        for (QWidget* w : Panel->findChildren<QWidget*>(QString(), Qt::FindDirectChildrenOnly))
            any = any || !w->isHidden();
        if (any) {
            Panel->show();
            GivePanelItsWidth();
        }
    }
    PlacePanelOnTree(d ? node : nullptr);
    PositionPanelOnTree(node);
    m_attributesUpdating = updating;
}

bool TScriptsEditorForm::AttributesChanged()
{
    CScriptBaseItem* d = DocumentNode(EventlistTree->currentItem());
    return d && d->ChangedAttributes();
}

bool TScriptsEditorForm::CheckNodeAttributes(bool quiet)
{
    CScriptBaseItem* d = DocumentNode(EventlistTree->currentItem());
    return !d || d->CheckAttributes(quiet);
}

bool TScriptsEditorForm::SaveNodeAttributes()
{
    QTreeWidgetItem* item = EventlistTree->currentItem();
    CScriptBaseItem* d = DocumentNode(item);
    if (!d)
        return true;
    if (!d->SaveAttributes())
        return false;
    RefreshCaptionsUpwards(item);
    RefreshNodeCaptions(item, true);
    // A background save keeps the keyboard where the user has it.
    if (!m_quietSave)
        ShowLinkToTemplateMenu(item);
    return true;
}

bool TScriptsEditorForm::EventlistTreeChanging(QTreeWidgetItem* node)
{
    // Another node chosen meanwhile: the node added waits no more to be shown.
    m_reveal.reset();
    if (!m_skipAttributeSave && AttributesChanged() && !(CheckNodeAttributes(false) && SaveNodeAttributes()))
        return false;
    if (node) {
        CScriptBaseItem* d = DocumentNode(node);
        if (!d || !d->MayShowAttributes())
            return false;
    }
    QTreeWidgetItem* old = EventlistTree->currentItem();
    ShowNodeAttributes(node);
    SetActiveChain(old, false);
    SetActiveChain(node, true);
    return true;
}

bool TScriptsEditorForm::SelectEventNode(QTreeWidgetItem* node)
{
    if (!EventlistTreeChanging(node))
        return false;
    m_selecting = true;
    EventlistTree->setCurrentItem(node);
    m_selecting = false;
    // The editors stand; making the node current may have scrolled the tree.
    PositionPanelOnTree(node);
    return true;
}

bool TScriptsEditorForm::EventlistTreeEdited(QTreeWidgetItem* node, const QString& text)
{
    CScriptBaseItem* d = DocumentNode(node);
    if (!d)
        return false;
    // The item and its node are held across the boxes below.
    const CBoxBond bond = BoxBond(ABOUT_ROUTE);
    auto back = [&] {
        if (bond.IsBroken())
            return false;
        m_selecting = true;
        node->setText(0, NodeText(d));
        m_selecting = false;
        return false;
    };
    if (text == fromCp1251(d->GetName()))
        return back();
    if (text.isEmpty()) {
        TextBox(bond, 723, 710, MB_ICONERROR);
        return back();
    }
    if (!CanEncodeCp1251(text)) {
        Box(bond, NotCp1251Message(), Texts.Text(710), MB_ICONERROR);
        return back();
    }
    const QByteArray bytes = toCp1251(text);
    for (int i = 0; i < bytes.size(); ++i)
        if (!CScript::IsNameChar(m_document, bytes[i])) {
            TextBox(bond, 724, 710, MB_ICONERROR, i + 1);
            return back();
        }
    d->SetName(bytes);
    back();
    ShowLinkToTemplateMenu(node);
    return true;
}

namespace {
// A hint of every attribute of a node of hundreds of thousands, or of a
// value of megabytes, would take the tool tip most of a minute to lay out.
constexpr int HintMostLines = 20;
constexpr int HintMostValue = 200;

struct HintLines {
    QString text;
    int lines = 0;
};

bool AddFreeAttributeHintLine(void* argument, CScriptBaseItem*, const TAG_ATTRIBUTE& attribute)
{
    auto& hint = *static_cast<HintLines*>(argument);
    if (++hint.lines > HintMostLines)
        return true;
    const auto cut = [](const QByteArray& text) {
        return text.size() > HintMostValue ? fromCp1251(text.left(HintMostValue)) + QStringLiteral("…") : fromCp1251(text);
    };
    hint.text += u'\n' + cut(attribute.name) + QStringLiteral(" = ") + cut(attribute.value);
    return true;
}
} // namespace

QString TScriptsEditorForm::EventlistTreeMouseMove(QTreeWidgetItem* node)
{
    CScriptBaseItem* d = DocumentNode(node);
    if (!d)
        return QString();
    m_hint.clear();
    HintLines lines;
    if (CScriptBaseItem::CountAttributesWithoutTemplate(d, false, AddFreeAttributeHintLine, &lines) > 0) {
        m_hint = lines.text;
        if (lines.lines > HintMostLines)
            m_hint += QStringLiteral("\n… (+%1)").arg(lines.lines - HintMostLines);
        const QString hint = Texts.Text(707) + m_hint;
        node->setToolTip(0, hint);
        return hint;
    }
    node->setToolTip(0, QString());
    return QString();
}

namespace {
void FillMenu(QMenu* menu, const ScriptMenu& entries)
{
    menu->clear();
    for (const ScriptMenuEntry& e : entries.entries) {
        QAction* a = menu->addAction(fromCp1251(e.caption));
        a->setData(qlonglong(e.tag));
        a->setEnabled(e.enabled);
    }
    menu->menuAction()->setEnabled(entries.enabled);
}
} // namespace

bool TScriptsEditorForm::EventlistTreeNodeContextMenu(QTreeWidgetItem* node)
{
    CScriptBaseItem* d = DocumentNode(node);
    if (!d) {
        QTreeWidgetItem* route = SelectedFilesNode();
        if (!m_templateMode && (!route || FileImage(route) != FI_ROUTE)) {
            TextBox(ABOUT_ROUTE, 727, 3, MB_ICONWARNING);
            return false;
        }
        // A route with nothing shown yet gets its first node from the
        // template's top nodes.
        if (node || m_templateMode || m_currentRoute.isEmpty() || EventlistTree->topLevelItemCount() > 0)
            return false;
        m_menuNode = nullptr;
        for (QAction* a : TreeMenu->actions())
            a->setVisible(false);
        ScriptMenu entries;
        m_document->FillAddMenu(&entries, m_document, POS_INSIDE, nullptr, 0);
        QMenu* sub = TMAddSubItem->menu();
        FillMenu(sub, entries);
        sub->disconnect(this);
        connect(sub, &QMenu::triggered, this, [this](QAction* entry) { AddTreeNode(POS_INSIDE, entry, nullptr); });
        TMAddSubItem->setVisible(true);
        return true;
    }
    m_menuNode = node;
    // The menu of an empty tree showed one item only.
    for (QAction* a : TreeMenu->actions())
        a->setVisible(true);
    CScriptBaseItem* source = DocumentNode(m_copySource);
    const bool copying = source != nullptr;
    const bool freeOk = ScriptHost().ScriptFreeEnable() || d->CountNodesWithoutTemplate(nullptr) == 0;
    QAction* adds[3] = {TMAddBeforeItem, TMAddAfterItem, TMAddSubItem};
    QAction* pastes[3] = {TMPasteBeforeItem, TMPasteAfterItem, TMPasteSubItem};
    for (int p = 0; p < 3; ++p) {
        adds[p]->setVisible(!copying);
        pastes[p]->setVisible(copying);
        ScriptMenu entries;
        m_document->FillAddMenu(&entries, d, p, copying ? source : nullptr, 0);
        if (copying) {
            pastes[p]->setEnabled(entries.enabled && !PasteIntoSource(d, p));
            continue;
        }
        QMenu* sub = adds[p]->menu();
        FillMenu(sub, entries);
        sub->disconnect(this);
        connect(sub, &QMenu::triggered, this, [this, p](QAction* entry) { AddTreeNode(p, entry, m_menuNode); });
    }
    TMPastAttributesItem->setVisible(copying);
    TMPastAttributesItem->setEnabled(copying && CScriptBaseItem::IsSameKind(source, d));
    TMCopyNodeItem->setVisible(node != m_copySource);
    TMCopyNodeItem->setEnabled(freeOk);
    TMStopCopyItem->setVisible(copying);
    TMDeleteItem->setEnabled(d->MayDelete());
    TMCollapsAllItem->setEnabled(HasChildItems(node));
    TMExpandAllItem->setEnabled(HasChildItems(node));
    LinkToTemplateItem->setVisible(d->CanLinkToTemplate(nullptr, false));
    ScriptMenu convertors;
    m_document->FillConvertorsMenu(&convertors);
    FillMenu(TMConvertToGroup->menu(), convertors);
    TMConvertToGroup->setVisible(!convertors.entries.empty());
    QMenu* conv = TMConvertToGroup->menu();
    conv->disconnect(this);
    connect(conv, &QMenu::triggered, this, &TScriptsEditorForm::TMConvertToGroupClick);
    return true;
}

void TScriptsEditorForm::TMDeleteItemClick()
{
    QTreeWidgetItem* node = m_menuNode;
    CScriptBaseItem* d = DocumentNode(node);
    if (!node || (d && !d->MayDelete()))
        return;
    if (TextBox(ABOUT_NODE, 725, 3, MB_YESNO | MB_ICONQUESTION) != IDYES)
        return;
    // Leaving the node edited may ask about it.
    const CBoxBond route = BoxBond(ABOUT_ROUTE);
    if (IsInSubtree(EventlistTree->currentItem(), node)) {
        QTreeWidgetItem* parent = node->parent();
        QTreeWidgetItem* next = parent ? parent : EventlistTree->itemBelow(node);
        if (!parent) {
            const int i = EventlistTree->indexOfTopLevelItem(node);
            next = EventlistTree->topLevelItem(i + 1) ? EventlistTree->topLevelItem(i + 1) : EventlistTree->topLevelItem(i - 1);
        }
        m_skipAttributeSave = true;
        if (!next || !SelectEventNode(next)) {
            ShowNodeAttributes(nullptr);
            m_selecting = true;
            EventlistTree->setCurrentItem(nullptr);
            m_selecting = false;
        }
        m_skipAttributeSave = false;
        if (route.IsBroken() || m_menuNode != node)
            return;
    }
    QTreeWidgetItem* parent = node->parent();
    ForgetEventSubtree(node);
    // The items first: while they go the tree may still ask them for the
    // look they answer from their nodes.
    delete node;
    delete d;
    RefreshCaptionsUpwards(parent);
    m_document->InvalidateTemplateTries();
    UpdateTemplateSelectPanel();
}

void TScriptsEditorForm::ForgetEventSubtree(QTreeWidgetItem* root)
{
    m_nodeSubject.Break();
    bool marked = IsInSubtree(m_dropTarget, root);
    for (QTreeWidgetItem* n : std::as_const(m_dropMarks))
        marked = marked || IsInSubtree(n, root);
    if (marked)
        MarkDropPosition(nullptr, POS_NONE);
    if (IsInSubtree(m_copySource, root))
        TMStopCopyItemClick();
    if (IsInSubtree(m_menuNode, root))
        m_menuNode = nullptr;
}

void TScriptsEditorForm::TMCopyNodeItemClick()
{
    TMStopCopyItemClick();
    CScriptBaseItem* d = DocumentNode(m_menuNode);
    if (!d)
        return;
    if (!ScriptHost().ScriptFreeEnable() && d->CountNodesWithoutTemplate(nullptr) != 0)
        return;
    m_copySource = m_menuNode;
    m_copySource->setData(0, Qt::UserRole + 4, 1);
}

void TScriptsEditorForm::TMStopCopyItemClick()
{
    if (m_copySource)
        m_copySource->setData(0, Qt::UserRole + 4, QVariant());
    m_copySource = nullptr;
}

void TScriptsEditorForm::TMPastAttributesItemClick()
{
    // The node left is stored first, and its save may offer a link for it,
    // which takes the menu's node: the paste keeps its own.
    QTreeWidgetItem* node = m_menuNode;
    CScriptBaseItem* source = DocumentNode(m_copySource);
    CScriptBaseItem* target = DocumentNode(node);
    if (!source || !target)
        return;
    const CBoxBond route = BoxBond(ABOUT_ROUTE);
    if (EventlistTree->currentItem() != node && AttributesChanged()
        && !(CheckNodeAttributes(false) && SaveNodeAttributes()))
        return;
    if (route.IsBroken() || DocumentNode(m_copySource) != source)
        return;
    target->CopyFrom(source, true, false);
    EventlistTree->setFocus();
    if (EventlistTree->currentItem() == node)
        ShowNodeAttributes(node);
    else
        SelectEventNode(node);
    RefreshCaptionsUpwards(node);
    RefreshNodeCaptions(node, true);
    TMStopCopyItemClick();
}

void TScriptsEditorForm::ShowLinkToTemplateMenu(QTreeWidgetItem* node)
{
    CScriptBaseItem* d = DocumentNode(node);
    if (!d || !d->CanLinkToTemplate(nullptr, false))
        return;
    m_menuNode = node;
    const QRect r = EventlistTree->visualItemRect(node);
    LinkToTemplateMenu->popup(EventlistTree->viewport()->mapToGlobal(r.bottomLeft()));
}

void TScriptsEditorForm::LinkToTemplateItemClick()
{
    QTreeWidgetItem* node = m_menuNode;
    CScriptBaseItem* d = DocumentNode(node);
    if (!d)
        return;
    // The link rebuilds the node's subtree: a pending edit of it or of a
    // descendant is stored first.
    if (IsInSubtree(EventlistTree->currentItem(), node) && AttributesChanged()
        && !(CheckNodeAttributes(false) && SaveNodeAttributes()))
        return;
    EventlistTree->setFocus();
    const bool selected = node == EventlistTree->currentItem();
    if (selected)
        d->HideAttributes();
    // The link frees the node and the free nodes below it that it binds:
    // their items must not answer from them meanwhile, and the children's
    // items come back from whichever node is left.
    auto* item = static_cast<EventTreeItem*>(node);
    m_selecting = true;
    for (int i = 0; i < node->childCount(); ++i) {
        ForgetEventSubtree(node->child(i));
        ForgetItemTags(node->child(i));
    }
    qDeleteAll(node->takeChildren());
    item->node = nullptr;
    item->childrenLater = false;
    item->setChildIndicatorPolicy(QTreeWidgetItem::DontShowIndicatorWhenChildless);
    m_selecting = false;
    CScriptBaseItem* linked = d->LinkToTemplate(1);
    if (!linked || linked == d) {
        item->node = d;
        FillEventTree(node, d);
        return;
    }
    item->node = linked;
    linked->SetTag(intptr_t(node));
    SetEventImages(node, linked);
    FillEventTree(node, linked);
    RefreshCaptionsUpwards(node);
    RefreshNodeCaptions(node, true);
    if (selected)
        ShowNodeAttributes(node);
    UpdateTemplateSelectPanel();
}

void TScriptsEditorForm::TMConvertToGroupClick(QAction* entry)
{
    if (!entry || entry->menu() || m_templateMode)
        return;
    if (!AskSaveChanges([this, again = QPointer<QAction>(entry)] {
            if (again)
                TMConvertToGroupClick(again);
        }))
        return;
    CScriptBaseItem* convertor = reinterpret_cast<CScriptBaseItem*>(intptr_t(entry->data().value<qlonglong>()));
    QByteArray remembered;
    if (CScriptBaseItem* d = DocumentNode(EventlistTree->currentItem()))
        remembered = d->GetFullName(0) + '/';
    if (!m_document->ConvertToTemplate(convertor, true, BoxBond(ABOUT_ROUTE)))
        return;
    ClearEventTree();
    const bool ok = m_document->ConvertToTemplate(convertor, false);
    FillEventTree(nullptr, m_document);
    ShowNodeAttributes(EventlistTree->currentItem());
    UpdateTemplateSelectPanel();
    CScriptBaseItem* found = nullptr;
    QByteArray rest;
    if (!remembered.isEmpty() && m_document->FindSubItem(remembered, found, rest, 0) && found)
        if (QTreeWidgetItem* item = TreeNodeOf(found))
            SelectEventNode(item);
    if (ok)
        TextBox(ABOUT_ROUTE, 26, 9, MB_ICONINFORMATION);
    else
        TextBox(ABOUT_ROUTE, 27, 6, MB_ICONERROR);
}

void TScriptsEditorForm::UpdateTemplateSelectPanel()
{
    TEMPLATE_TRY_INFO* info = m_document->IsTemplate() ? nullptr : m_document->FindTemplateTry();
    TemplateSelectPanel->hide();
    if (!m_document->IsTemplate() && m_document->TriesFlag()) {
        if (!info) {
            ReportInternalError("%s: CurrInfo=NULL", "TScriptsEditorForm::UpdateTemplateSelectPanel");
        } else if (info->criticalNodes > 0) {
            TemplateSelectLabel->setText(QStringLiteral("  ") + fromCp1251(CScript::FormatTemplateTry(info)));
            TemplatesMenu->clear();
            const auto& tries = m_document->Tries();
            BtnSelectTemplate->setVisible(tries.size() >= 2);
            for (size_t i = 0; i < tries.size(); ++i) {
                QAction* a = TemplatesMenu->addAction(fromCp1251(CScript::FormatTemplateTry(&tries[i])));
                a->setData(int(i));
                connect(a, &QAction::triggered, this, [this, a] { OnSelectTemplate(a); });
            }
            TemplateSelectPanel->show();
        }
    }
    if (info && (info->nodesWithoutTemplate > 0 || info->attributesWithoutTemplate > 0)) {
        BtnShowFree->setText(Texts.Text(703));
        BtnShowFree->setToolTip(Texts.Format(704, info->nodesWithoutTemplate, info->attributesWithoutTemplate));
        // The entries are made when the menu opens: a route of many
        // nonstandard nodes would make an entry per node at every change, and
        // a menu takes each new entry with a search of all it holds.
        ListOfFreeMenu->clear();
        m_freeMenuStale = true;
        BtnShowFree->show();
    } else {
        ListOfFreeMenu->clear();
        m_freeMenuStale = true;
        BtnShowFree->hide();
    }
}

void TScriptsEditorForm::BtnSelectTemplateDropDown()
{
    const bool ownCopy = !m_templateMode && QFileInfo::exists(GetAutosaveName(m_currentRoute));
    const bool offered = AskSaveChanges();
    for (QAction* a : TemplatesMenu->actions())
        a->setVisible(offered);
    // No dropped the edits, those the copy held among them: a try reads the
    // route as its file holds it, and until then what is shown is unsaved.
    m_triesReadFile = offered && m_editsDropped;
    if (m_triesReadFile && ownCopy)
        m_document->SetModified();
}

void TScriptsEditorForm::OnSelectTemplate(QAction* item)
{
    if (!item)
        return;
    const int index = item->data().toInt();
    const auto& tries = m_document->Tries();
    if (index < 0 || size_t(index) >= tries.size())
        return;
    // A Save still reading back is of the route as bound now.
    DropPendingAutosave();
    CScriptBaseItem* root = tries[size_t(index)].root;
    if (std::exchange(m_triesReadFile, false)) {
        const QString route = m_currentRoute; // the read sets it
        if (!OpenRouteFile(route)) {
            CloseRoute();
            return;
        }
        // The file's text may not parse with that root.
        if (std::none_of(tries.begin(), tries.end(), [root](const TEMPLATE_TRY_INFO& t) { return t.root == root; }))
            return;
    }
    const bool modified = m_document->IsModified();
    const TEMPLATE_TRY_INFO* current = m_document->FindTemplateTry();
    if (!modified && current && current->root == root)
        return;
    if (!modified)
        StoreWrittenCopy();
    ClearEventTree();
    if (m_document->FillByText(nullptr, 0, root) != 0)
        ReportInternalError("%s: m_pScript->FillByText != peOk", "TScriptsEditorForm::OnSelectTemplate");
    FillEventTree(nullptr, m_document);
    ShowNodeAttributes(EventlistTree->currentItem());
    if (modified)
        m_document->InvalidateTemplateTries();
    UpdateTemplateSelectPanel();
}

void TScriptsEditorForm::FillListOfFreeMenu()
{
    // The entries point at nodes: any node destroyed since makes them anew.
    if (!m_freeMenuStale && m_freeMenuDeletions == CScriptBaseItem::Deletions())
        return;
    m_freeMenuStale = false;
    ListOfFreeMenu->clear();
    m_freeMenuDeletions = CScriptBaseItem::Deletions();
    // A menu of tens of thousands of entries takes seconds to lay out: the
    // first ones, and how many more there are.
    constexpr int MostEntries = 100;
    ScriptMenu entries;
    entries.most = MostEntries;
    m_document->FillFreeItemsMenu(&entries);
    const int shown = int(entries.entries.size());
    for (int i = 0; i < shown; ++i) {
        const ScriptMenuEntry& e = entries.entries[size_t(i)];
        QAction* a = ListOfFreeMenu->addAction(fromCp1251(e.caption));
        a->setData(qlonglong(e.tag));
        connect(a, &QAction::triggered, this, [this, a] { OnFreeItemClick(a); });
    }
    if (entries.left > 0)
        ListOfFreeMenu->addAction(QStringLiteral("… (+%1)").arg(entries.left))->setEnabled(false);
}

void TScriptsEditorForm::OnFreeItemClick(QAction* item)
{
    if (!item || m_freeMenuStale || m_freeMenuDeletions != CScriptBaseItem::Deletions())
        return;
    CScriptBaseItem* node = reinterpret_cast<CScriptBaseItem*>(intptr_t(item->data().value<qlonglong>()));
    // The entry's tag is the node; its own tag is its tree node.
    QTreeWidgetItem* tree = node ? TreeNodeOf(node) : nullptr;
    if (!tree)
        return;
    EventlistTree->scrollToItem(tree);
    SelectEventNode(tree);
}

int TScriptsEditorForm::DropPosition(QTreeWidgetItem* dragged, QTreeWidgetItem* target, int y, int rowHeight) const
{
    CScriptBaseItem* from = DocumentNode(dragged);
    CScriptBaseItem* to = DocumentNode(target);
    if (!from || !to || IsInSubtree(target, dragged))
        return POS_NONE;
    const bool before = from->MayMoveTo(to, POS_BEFORE);
    const bool after = from->MayMoveTo(to, POS_AFTER);
    const bool inside = from->MayMoveTo(to, POS_INSIDE);
    if (!before && !after && !inside)
        return POS_NONE;
    const int band = inside ? rowHeight * 2 / 7 : (rowHeight + 1) / 2 + 1;
    if (y < band)
        return before ? POS_BEFORE : inside ? POS_INSIDE : POS_AFTER;
    if (y >= rowHeight - band)
        return after ? POS_AFTER : inside ? POS_INSIDE : POS_BEFORE;
    return inside ? POS_INSIDE : (y < rowHeight / 2 ? (before ? POS_BEFORE : POS_AFTER) : (after ? POS_AFTER : POS_BEFORE));
}

bool TScriptsEditorForm::DropOnTree(QTreeWidgetItem* dragged, QTreeWidgetItem* target, int position)
{
    CScriptBaseItem* from = DocumentNode(dragged);
    CScriptBaseItem* to = DocumentNode(target);
    if (!from || !to || position == POS_NONE)
        return false;
    // The panel is refilled after the move: pending edits are stored first.
    if (AttributesChanged() && !(CheckNodeAttributes(false) && SaveNodeAttributes()))
        return false;
    QTreeWidgetItem* oldParent = dragged->parent();
    // Into a list of many waiting items the moved one is made again among
    // them over the next turns, and shown then.
    const bool later = position == POS_INSIDE && WaitingChildItems(target, MakeAtOnce) > MakeAtOnce;
    if (position == POS_INSIDE && !later)
        MakeChildItems(target);
    if (!from->MoveTo(to, position))
        return false;
    if (later && from->IsShowInTree()) {
        if (IsInSubtree(EventlistTree->currentItem(), dragged) && !SelectEventNode(target))
            SelectEventNode(nullptr);
        ForgetEventSubtree(dragged);
        ForgetItemTags(dragged);
        m_selecting = true;
        delete dragged;
        m_selecting = false;
        RefreshCaptionsUpwards(oldParent);
        RefreshCaptionsUpwards(target);
        target->setExpanded(true);
        RevealLater(target, from, REVEAL_LINK);
        return true;
    }
    if (later)
        MakeChildItems(target);
    m_selecting = true;
    if (oldParent)
        oldParent->removeChild(dragged);
    else
        EventlistTree->takeTopLevelItem(EventlistTree->indexOfTopLevelItem(dragged));
    QTreeWidgetItem* parent = nullptr;
    int index = 0;
    CalcRelative(from, parent, index);
    InsertTreeItem(dragged, parent, index);
    // Taken out and put back, the lists made in part have new indexes.
    for (QList<QTreeWidgetItem*> left{dragged}; !left.isEmpty();) {
        QTreeWidgetItem* n = left.takeLast();
        if (ChildItemsWaiting(n) && n->childCount() > 0)
            RememberPartlyMade(n);
        for (int i = 0; i < n->childCount(); ++i)
            left << n->child(i);
    }
    m_selecting = false;
    RefreshCaptionsUpwards(dragged);
    RefreshNodeCaptions(dragged, true);
    RefreshCaptionsUpwards(oldParent);
    if (EventlistTree->currentItem() == dragged)
        EventlistTreeChanging(dragged);
    else
        SelectEventNode(dragged);
    ShowLinkToTemplateMenu(dragged);
    return true;
}

bool TScriptsEditorForm::DropFileOnTree(QTreeWidgetItem* target)
{
    CScriptBaseItem* d = DocumentNode(target);
    if (!d || !m_currentResource || !IsResourceFile(m_currentResource))
        return false;
    const QString path = GetCurrentResourceDevicePath();
    if (!d->MayToUseFile(path))
        return false;
    // Stored after the file, the selected node's pending edits would put
    // their old value back over it.
    if (AttributesChanged() && !(CheckNodeAttributes(false) && SaveNodeAttributes()))
        return false;
    if (!d->UseFile(path))
        return false;
    RefreshCaptionsUpwards(target);
    RefreshNodeCaptions(target, true);
    if (EventlistTree->currentItem() == target)
        EventlistTreeChanging(target);
    else
        SelectEventNode(target);
    return true;
}

} // namespace kestrin
