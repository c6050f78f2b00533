#include "loading/ui/ResourceEditorF.h"
#include "library/ui/BoundDialog.h"

#include "library/MessagesSystem.h"
#include "library/Textsu.h"
#include "link/DataM.h"
#include "loading/FileTransfer.h"
#include "loading/ResourceText.h"
#include "loading/ui/ProgrammingIndicator.h"
#include "platform/IniFile.h"
#include "platform/TextCodec.h"

#include <QAction>
#include <QActionGroup>
#include <QCloseEvent>
#include <QDragMoveEvent>
#include <QEventLoop>
#include <QHBoxLayout>
#include <QHash>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QMenuBar>
#include <QMimeData>
#include <QGuiApplication>
#include <QScreen>
#include <QPainter>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QSplitter>
#include <QStatusBar>
#include <QStyledItemDelegate>
#include <QTabWidget>
#include <QTableWidget>
#include <QTextBlock>
#include <QTextCursor>
#include <QTimer>
#include <QToolButton>
#include <QToolTip>
#include <QTreeWidget>
#include <QVBoxLayout>

#include <algorithm>
#include <cstdlib>
#include <exception>
#include <limits>

using kestrin::MessagesSystem;
using kestrin::NODE_DATA;
using kestrin::Texts;
using kestrin::XML_TREE_NODE;

namespace {

const QString Attention = QStringLiteral("Attention!");
const QString IncorrectData = QStringLiteral("Incorrect data!");
const QString IncorrectTree = QStringLiteral("Incorrect tree structure!");
const QString SettingsSection = QStringLiteral("ResourceEditorForm");
const QString NotCp1251Text =
    QStringLiteral("The text holds characters a resource file cannot store (Windows-1251 only). Replace them first.");
const QString NotWritableText = QStringLiteral(
    "The text declares the encoding '%1'; the editor writes Windows-1251 and UTF-8 only. Declare one of them first.");

const QColor MarkerColour(202, 0, 0);
const QByteArray Utf8Bom("\xEF\xBB\xBF", 3);

bool HasByteOrderMark(const QByteArray& document, kestrin::RESOURCE_CODEPAGE codepage)
{
    return codepage == kestrin::RESOURCE_CODEPAGE::Utf8 && document.startsWith(Utf8Bom);
}
// A block's user state holds the line breaks before it (low 3 bits) and
// after it, as the text had them: a piece of a long line shown in blocks
// joins the one before with none. Each break is kept on both of its sides,
// as an edit that joins or splits blocks keeps only one side's state.
enum SHOWN_BREAK : int {
    LineFeed,
    PieceOfLine,
    CarriageReturn,
    CrLf,
    ParagraphBreak,
    FrameStart,
    FrameEnd,
    // A line separator of the file (one typed inside a block is a line feed).
    LineSeparatorBreak,
    // A break the user made: written as the edit's own (the text page's as
    // the file's first one).
    TypedBreak
};
constexpr int BreakBits = 4;
// Lines coloured at once: more than a screen holds.
constexpr int ColouredLines = 150;
// A file of up to SmallFile bytes is put on the text page whole. A larger
// one is put in from a screen of lines, and then in later events, each
// taking up to LaterBytes of the file or LaterFill characters of the page.
// A node text longer than SmallFile characters is put in the same way.
constexpr qsizetype SmallFile = 64 * 1024;
constexpr qsizetype LaterBytes = 256 * 1024;
constexpr qsizetype LaterFill = 512 * 1024;

int Box(const QString& text, const QString& caption, unsigned flags, const kestrin::CBoxBond& bond = {})
{
    return MessagesSystem.MessageBox(text, caption, flags, bond);
}

int BreakBefore(const QTextBlock& block) { return std::max(block.userState(), 0) & ((1 << BreakBits) - 1); }
int BreakAfter(const QTextBlock& block) { return std::max(block.userState(), 0) >> BreakBits; }
void SetBreaks(QTextBlock block, int before, int after) { block.setUserState(before | after << BreakBits); }

// The break between block and the one before it.
void SetBreakBefore(QTextBlock block, int kind)
{
    SetBreaks(block, kind, BreakAfter(block));
    if (const QTextBlock previous = block.previous(); previous.isValid())
        SetBreaks(previous, BreakBefore(previous), kind);
}

// The blocks a paste starts as pieces of its long lines (their positions,
// rising), while it is put in.
const char* const PastedPieces = "pastedPieces";

// After an edit of added characters at position: the breaks at the edges of
// the blocks it touched are the untouched neighbours' own. Inside, a block
// the edit made (Qt gives it no state) follows a typed break;
// a break whose blocks both keep it was not touched (a drop removes and
// inserts in one change that spans the blocks between).
void KeepBreaks(QTextDocument* document, int position, int added)
{
    const QTextBlock first = document->findBlock(position);
    QTextBlock last = document->findBlock(position + added);
    if (!last.isValid())
        last = document->lastBlock();
    const QList<int> pieces = document->property(PastedPieces).value<QList<int>>();
    const auto made = [&](const QTextBlock& block) {
        return std::binary_search(pieces.begin(), pieces.end(), block.position()) ? int(PieceOfLine) : int(TypedBreak);
    };
    std::vector<int> kinds; // of the break before each block from first to last, and after last
    for (QTextBlock block = first;; block = block.next()) {
        const QTextBlock previous = block.previous();
        if (!previous.isValid())
            kinds.push_back(LineFeed);
        else if (block == first)
            kinds.push_back(BreakAfter(previous));
        else if (block.userState() < 0)
            kinds.push_back(made(block));
        else if (previous.userState() < 0)
            kinds.push_back(BreakBefore(block));
        else
            kinds.push_back(BreakAfter(previous) == BreakBefore(block) ? BreakBefore(block) : int(TypedBreak));
        if (block == last)
            break;
    }
    const QTextBlock next = last.next();
    kinds.push_back(next.isValid() ? BreakBefore(next) : int(LineFeed));
    size_t i = 0;
    for (QTextBlock block = first;; block = block.next(), ++i) {
        SetBreaks(block, kinds[i], kinds[i + 1]);
        if (block == last)
            break;
    }
}

// A character the edit starts a new block at, as a break of that kind.
int ShownBreak(QStringView text, qsizetype i)
{
    switch (text[i].unicode()) {
    case u'\n': return LineFeed;
    case u'\r': return i + 1 < text.size() && text[i + 1] == u'\n' ? CrLf : CarriageReturn;
    case QChar::ParagraphSeparator: return ParagraphBreak;
    case QChar::LineSeparator: return LineSeparatorBreak;
    case 0xFDD0: return FrameStart;
    case 0xFDD1: return FrameEnd;
    default: return -1;
    }
}

// A text as an edit gives it back: a line separator turns into a line feed.
QString AsJoined(QString text)
{
    text.replace(QChar::LineSeparator, QLatin1Char('\n'));
    return text;
}

// How each break is written; a typed one as the caller says.
const QString& WrittenBreak(int kind, const QString& typed)
{
    static const QString written[] = {QStringLiteral("\n"),  QString(),
                                      QStringLiteral("\r"),  QStringLiteral("\r\n"),
                                      QString(QChar::ParagraphSeparator), QString(QChar(0xFDD0)),
                                      QString(QChar(0xFDD1)), QString(QChar::LineSeparator)};
    return kind == TypedBreak || kind >= int(std::size(written)) ? typed : written[kind];
}

// An edit's text from position from to to (all of it by default): the
// pieces a long line is shown in joined again, each other break as the text
// had it, a typed one as typed says.
QString JoinedText(const QTextDocument* document, const QString& typed, int from = 0, int to = -1)
{
    if (to < 0)
        to = document->characterCount() - 1;
    QString text;
    text.reserve(to - from);
    const QTextBlock first = document->findBlock(from);
    for (QTextBlock block = first; block.isValid() && block.position() <= to; block = block.next()) {
        if (block != first)
            text += WrittenBreak(BreakBefore(block), typed);
        const int begin = std::max(from - block.position(), 0);
        const int end = std::min(to - block.position(), block.length() - 1);
        text += AsJoined(block.text().mid(begin, end - begin));
    }
    return text;
}

// A text edit whose copy, cut and drag take the text as written: a long
// line's pieces joined, each break the plain line break another program
// reads (a separator of the file stays the character it was).
class CPiecedTextEdit : public QPlainTextEdit {
public:
    using QPlainTextEdit::QPlainTextEdit;

protected:
    // A long line pasted in is put in pieces, as one read is: a block is
    // laid out whole, seconds for a long one at every key.
    void insertFromMimeData(const QMimeData* source) override
    {
        if (isReadOnly() || !source || !source->hasText())
            return QPlainTextEdit::insertFromMimeData(source);
        // The cursor makes one break of a CR LF or a lone CR: the pieces are
        // counted in the text as it will stand.
        QString text = source->text();
        text.replace(QStringLiteral("\r\n"), QStringLiteral("\n")).replace(u'\r', u'\n');
        std::vector<int> breaks;
        const QString shown = kestrin::BreakLongLines(text, kestrin::ResourceShownLineLength, breaks);
        if (breaks.empty())
            return QPlainTextEdit::insertFromMimeData(source);
        QTextCursor cursor = textCursor();
        const int at = cursor.selectionStart();
        QList<int> pieces;
        pieces.reserve(qsizetype(breaks.size()));
        int line = 0;
        for (qsizetype i = 0; i < shown.size() && size_t(pieces.size()) < breaks.size(); ++i)
            if (shown[i] == u'\n' && ++line == breaks[size_t(pieces.size())])
                pieces << at + int(i) + 1;
        document()->setProperty(PastedPieces, QVariant::fromValue(pieces));
        cursor.insertText(shown);
        document()->setProperty(PastedPieces, QVariant());
        setTextCursor(cursor);
        ensureCursorVisible();
    }

    QMimeData* createMimeDataFromSelection() const override
    {
        const QTextCursor selection = textCursor();
        auto* data = new QMimeData;
        data->setText(JoinedText(document(), QStringLiteral("\n"), selection.selectionStart(), selection.selectionEnd())
                          .replace(QStringLiteral("\r\n"), QStringLiteral("\n"))
                          .replace(QLatin1Char('\r'), QLatin1Char('\n')));
        return data;
    }
};

// The text as shown, its long lines in pieces, one per line: an edit lays
// out each of its blocks whole, seconds for a megabyte line. breaks: the
// break before each shown line but the first.
QString InPieces(const QString& text, std::vector<int>& breaks)
{
    const QStringView all(text);
    const int width = kestrin::ResourceShownLineLength;
    QString shown;
    shown.reserve(text.size() + text.size() / width + 1);
    breaks.clear();
    for (qsizetype from = 0;;) {
        qsizetype end = from;
        while (end < all.size() && ShownBreak(all, end) < 0)
            ++end;
        while (end - from > width) {
            const qsizetype cut = kestrin::ResourcePieceEnd(all, from, width);
            shown += all.sliced(from, cut - from);
            shown += QLatin1Char('\n');
            breaks.push_back(PieceOfLine);
            from = cut;
        }
        shown += all.sliced(from, end - from);
        if (end >= all.size())
            break;
        const int kind = ShownBreak(all, end);
        shown += QLatin1Char('\n');
        breaks.push_back(kind);
        from = end + (kind == CrLf ? 2 : 1);
    }
    return shown;
}

// A node of the tree: its element's data, and its picture by number among
// the form's (thousands of nodes hold no icon of their own).
class CXmlTreeItem : public QTreeWidgetItem {
public:
    CXmlTreeItem(const QString& caption, const QList<QIcon>& images) : m_images(images) { setText(0, caption); }
    QVariant data(int column, int role) const override
    {
        if (column == 0 && role == Qt::DecorationRole)
            return m_images.value(m_image);
        if (column == 0 && role == TResourceEditorForm::ImageRole)
            return m_image;
        return QTreeWidgetItem::data(column, role);
    }
    void setData(int column, int role, const QVariant& value) override
    {
        if (column != 0 || role != TResourceEditorForm::ImageRole)
            return QTreeWidgetItem::setData(column, role, value);
        if (std::exchange(m_image, value.toInt()) != m_image)
            emitDataChanged();
    }
    std::unique_ptr<NODE_DATA> nodeData;

private:
    const QList<QIcon>& m_images;
    int m_image = 0;
};

// Remembers the open editor so that it can be ended and kept.
class CEditorDelegate : public QStyledItemDelegate {
public:
    using QStyledItemDelegate::QStyledItemDelegate;
    QWidget* createEditor(QWidget* parent, const QStyleOptionViewItem& option, const QModelIndex& index) const override
    {
        // A line edit cuts a longer text, and the cut one would be stored
        // as it closes; one it holds whole lays out seconds for a megabyte.
        // Such a value stays as read here (the text page edits it).
        if (index.data(Qt::EditRole).toString().size() > LongestEdited)
            return nullptr;
        QWidget* editor = QStyledItemDelegate::createEditor(parent, option, index);
        // Nor is a longer text typed or pasted cut unseen.
        if (auto* line = qobject_cast<QLineEdit*>(editor))
            line->setMaxLength(std::numeric_limits<int>::max());
        current = editor;
        return editor;
    }
    // What a line edit holds by default.
    static constexpr qsizetype LongestEdited = 32767;
    // Only the start of a long value: the whole would be measured and
    // elided at every paint. The cell and its editor keep it whole.
    QString displayText(const QVariant& value, const QLocale& locale) const override
    {
        const QString text = QStyledItemDelegate::displayText(value, locale);
        return text.size() > kestrin::ResourceShownLineLength
            ? text.left(kestrin::ResourceShownLineLength) + QChar(0x2026)
            : text;
    }
    mutable QPointer<QWidget> current;
};

// Label edits go through the form's rename rules.
class CTreeLabelDelegate : public CEditorDelegate {
public:
    CTreeLabelDelegate(TResourceEditorForm* form, QTreeWidget* tree) : CEditorDelegate(tree), m_form(form), m_tree(tree) {}
    void setModelData(QWidget* editor, QAbstractItemModel*, const QModelIndex& index) const override
    {
        auto* line = qobject_cast<QLineEdit*>(editor);
        QTreeWidgetItem* item = m_tree->itemFromIndex(index);
        if (!line || !item)
            return;
        current = nullptr;
        const QString kept = m_form->XMLTreeEdited(item, line->text());
        Q_UNUSED(kept);
    }

private:
    TResourceEditorForm* m_form;
    QTreeWidget* m_tree;
};

// Drags inside the tree report to the form, which keeps the marks and moves.
class CXmlTree : public QTreeWidget {
public:
    CXmlTree(TResourceEditorForm* form, QWidget* parent) : QTreeWidget(parent), m_form(form) {}

protected:
    void startDrag(Qt::DropActions actions) override
    {
        m_form->XMLTreeStartDrag();
        QTreeWidget::startDrag(actions);
        m_form->XMLTreeEndDrag();
    }
    void dragEnterEvent(QDragEnterEvent* event) override
    {
        if (event->source() == this)
            event->acceptProposedAction();
        else
            event->ignore();
    }
    void dragMoveEvent(QDragMoveEvent* event) override
    {
        if (event->source() != this) {
            event->ignore();
            return;
        }
        const QPoint pos = event->position().toPoint();
        QTreeWidgetItem* target = itemAt(pos);
        const QRect row = target ? visualItemRect(target) : QRect();
        m_form->XMLTreeDragOver(target, row.top(), row.bottom() + 1, pos.y());
        if (m_form->m_nDropMode != TResourceEditorForm::DROP_NONE)
            event->acceptProposedAction();
        else
            event->ignore();
    }
    void dragLeaveEvent(QDragLeaveEvent*) override { m_form->XMLTreeDragOver(nullptr, 0, 0, 0); }
    void dropEvent(QDropEvent* event) override
    {
        // The form moves the node itself; Qt must not move it again.
        event->setDropAction(Qt::IgnoreAction);
        event->accept();
        m_form->XMLTreeDragDrop();
    }

private:
    TResourceEditorForm* m_form;
};

// A line of text shown as far as it fits, its middle elided, the whole in
// its tool tip: a node's path or a file name of thousands of characters
// neither widens the window nor is laid out whole.
class CElidedLabel : public QLabel {
public:
    CElidedLabel(const QString& text, QWidget* parent) : QLabel(text, parent) { setTextFormat(Qt::PlainText); }
    QSize sizeHint() const override { return hint(Shown(256 * fontMetrics().averageCharWidth())); }
    QSize minimumSizeHint() const override { return hint(QString(3, QChar(0x2026))); }

protected:
    void paintEvent(QPaintEvent*) override
    {
        QPainter painter(this);
        drawFrame(&painter);
        const QRect area = textArea();
        painter.drawText(area, int(alignment()), Shown(area.width()));
    }
    bool event(QEvent* event) override
    {
        if (event->type() != QEvent::ToolTip)
            return QLabel::event(event);
        const QString& whole = text();
        if (Shown(textArea().width()) == whole) {
            QToolTip::hideText();
            event->ignore();
        } else {
            // A tool tip lays its text out whole too.
            const QString tip = whole.size() <= LongestTip
                ? whole
                : whole.left(LongestTip / 2) + QChar(0x2026) + whole.right(LongestTip / 2);
            QToolTip::showText(static_cast<QHelpEvent*>(event)->globalPos(), tip, this);
        }
        return true;
    }

private:
    static constexpr int LongestTip = 2048;
    QRect textArea() const
    {
        const int m = margin() + std::max(indent(), 0);
        return contentsRect().adjusted(m, margin(), -m, -margin());
    }
    QSize hint(const QString& shown) const
    {
        const QFontMetrics metrics = fontMetrics();
        const int m = 2 * (margin() + std::max(indent(), 0)) + 2 * frameWidth();
        return QSize(metrics.horizontalAdvance(shown) + m, metrics.height() + 2 * margin() + 2 * frameWidth());
    }
    // What fits in width; only as many characters as it can hold are measured.
    QString Shown(int width) const
    {
        const QFontMetrics metrics = fontMetrics();
        const QString& whole = text();
        const qsizetype most =
            std::min<qsizetype>(width / std::max(1, metrics.horizontalAdvance(QLatin1Char('.'))) + 1, 4096);
        const QString part = whole.size() <= 2 * most ? whole : whole.left(most) + QChar(0x2026) + whole.right(most);
        return metrics.elidedText(part, Qt::ElideMiddle, width);
    }
};

// The tree's pictures: closed, open, lowered (gap above), raised (gap below), dashed.
QList<QIcon> TreeImages()
{
    QList<QIcon> images;
    for (int i = 0; i < 5; ++i) {
        QPixmap pixmap(16, 16);
        pixmap.fill(Qt::transparent);
        QPainter p(&pixmap);
        const int shift = i == 2 ? 3 : i == 3 ? -3 : 0;
        QRect body(1, 4 + shift, 14, 10);
        if (i == 4) {
            p.setPen(QPen(Qt::darkGray, 1, Qt::DashLine));
            p.drawRect(body.adjusted(0, 0, -1, -1));
        } else {
            p.setPen(QColor(120, 90, 0));
            p.setBrush(i == 1 ? QColor(255, 230, 140) : QColor(230, 190, 60));
            p.drawRect(QRect(1, 2 + shift, 6, 3));
            p.drawRect(i == 1 ? body.adjusted(2, 2, 0, 0) : body.adjusted(0, 0, -1, -1));
        }
        images << QIcon(pixmap);
    }
    return images;
}

} // namespace

// Keeps the breaks of an edit's blocks through its edits, undo and redo. An
// undone step brings its text back but not the states of its blocks, so
// what each step of the edit's history changed in the breaks is kept here,
// and a step undone or redone takes its own back.
class CBreakKeeper : public QObject {
public:
    CBreakKeeper(QTextDocument* document, const bool& filling)
        : QObject(document), m_document(document), m_filling(filling)
    {
        connect(document, &QTextDocument::undoCommandAdded, this, [this] { m_newStep = true; });
        connect(document, &QTextDocument::contentsChange, this,
                [this](int position, int, int added) { changed(position, added); });
        Restart();
    }
    // After the text was put in without a history.
    void Restart()
    {
        m_steps.assign(1, step());
        m_breaks = breaks();
        m_at = 0;
        m_newStep = false;
    }

private:
    // Each block after a break other than a line feed, and the break.
    using BREAKS = std::vector<std::pair<int, int>>;
    struct STEP {
        int blocks = 0;
        // The undo steps available at this step: an undo or a redo is known
        // by the count it arrives at (steps of one size look alike).
        int undoSteps = 0;
        // What the step changed in the breaks of the one before, not all of
        // them (a megabyte line has thousands): from entry at on, removed
        // gave way to added, and the blocks after moved by those it added.
        size_t at = 0;
        BREAKS removed;
        BREAKS added;
    };

    STEP step() const { return STEP{m_document->blockCount(), m_document->availableUndoSteps(), 0, {}, {}}; }
    BREAKS breaks() const
    {
        BREAKS out;
        int number = 0;
        for (QTextBlock block = m_document->begin(); block.isValid(); block = block.next(), ++number)
            if (number > 0 && BreakBefore(block) != LineFeed)
                out.emplace_back(number, BreakBefore(block));
        return out;
    }
    // from with its entries from at on, out, replaced by in, those after moved by shift blocks.
    static BREAKS Apply(const BREAKS& from, size_t at, const BREAKS& out, const BREAKS& in, int shift)
    {
        BREAKS result(from.begin(), from.begin() + qsizetype(at));
        result.insert(result.end(), in.begin(), in.end());
        for (auto it = from.begin() + qsizetype(at + out.size()); it != from.end(); ++it)
            result.emplace_back(it->first + shift, it->second);
        return result;
    }
    // Keeps in step what changed from one list to the other.
    static void Diff(const BREAKS& from, const BREAKS& to, int shift, STEP& step)
    {
        size_t at = 0;
        while (at < from.size() && at < to.size() && from[at] == to[at])
            ++at;
        size_t tail = 0;
        while (tail < from.size() - at && tail < to.size() - at) {
            const auto& was = from[from.size() - 1 - tail];
            const auto& is = to[to.size() - 1 - tail];
            if (was.first + shift != is.first || was.second != is.second)
                break;
            ++tail;
        }
        step.at = at;
        step.removed.assign(from.begin() + qsizetype(at), from.end() - qsizetype(tail));
        step.added.assign(to.begin() + qsizetype(at), to.end() - qsizetype(tail));
    }
    bool isStep(size_t at) const
    {
        return at < m_steps.size() && m_steps[at].undoSteps == m_document->availableUndoSteps()
            && m_steps[at].blocks == m_document->blockCount();
    }
    // The breaks of the step before m_at's.
    BREAKS undone() const
    {
        const STEP& last = m_steps[m_at];
        return Apply(m_breaks, last.at, last.added, last.removed, m_steps[m_at - 1].blocks - last.blocks);
    }
    // to: the step before or after m_at.
    void restore(size_t to)
    {
        if (to < m_at) {
            m_breaks = undone();
        } else {
            const STEP& next = m_steps[to];
            m_breaks = Apply(m_breaks, next.at, next.removed, next.added, next.blocks - m_steps[m_at].blocks);
        }
        m_at = to;
        std::vector<int> before(size_t(m_steps[to].blocks), LineFeed);
        for (const auto& [block, kind] : m_breaks)
            before[size_t(block)] = kind;
        size_t number = 0;
        for (QTextBlock block = m_document->begin(); block.isValid() && number < before.size();
             block = block.next(), ++number)
            SetBreaks(block, before[number], number + 1 < before.size() ? before[number + 1] : LineFeed);
    }
    void changed(int position, int added)
    {
        if (m_filling)
            return;
        // Without a new step the change is an undo, a redo, or typing that
        // Qt adds to the last step (which leaves the count of undo steps).
        const bool newStep = std::exchange(m_newStep, false);
        if (!newStep && m_at > 0 && isStep(m_at - 1))
            return restore(m_at - 1);
        if (!newStep && isStep(m_at + 1))
            return restore(m_at + 1);
        KeepBreaks(m_document, position, added);
        m_steps.resize(m_at + 1);
        if (!m_document->isUndoAvailable() && !m_document->isRedoAvailable()) {
            Restart();
        } else if (!newStep && m_steps[m_at].blocks == m_document->blockCount()) {
            // Typing within the blocks: no break moved.
            m_steps[m_at].undoSteps = m_document->availableUndoSteps();
        } else if (!newStep && m_at == 0) {
            // The history's start keeps no change.
            m_steps[0] = step();
            m_breaks = breaks();
        } else {
            // A new step, or typing that joined or split blocks as part of
            // the last one: what it changed since the step before.
            const BREAKS before = newStep ? m_breaks : undone();
            if (newStep) {
                m_steps.emplace_back();
                ++m_at;
            }
            BREAKS now = breaks();
            STEP& last = m_steps[m_at];
            last.blocks = m_document->blockCount();
            last.undoSteps = m_document->availableUndoSteps();
            Diff(before, now, last.blocks - m_steps[m_at - 1].blocks, last);
            m_breaks = std::move(now);
        }
    }

    QTextDocument* m_document;
    const bool& m_filling;
    std::vector<STEP> m_steps;
    // The breaks at the step m_at.
    BREAKS m_breaks;
    size_t m_at = 0;
    bool m_newStep = false;
};

TResourceEditorForm::TResourceEditorForm(TData& data, TProgrammingIndicator* indicator, QWidget* parent)
    : QDialog(parent), m_data(data), m_indicator(indicator)
{
    setObjectName(QStringLiteral("ResourceEditorForm"));
    setWindowTitle(QStringLiteral("Navigator resource files editor"));
    setModal(true);
    resize(905, 696);
    m_images = TreeImages();
    // Image 1 is the selected state of the plain image.
    m_images[0].addPixmap(m_images.value(1).pixmap(16, 16), QIcon::Selected);

    auto* outer = new QVBoxLayout(this);
    outer->setContentsMargins(0, 0, 0, 0);
    outer->setSpacing(0);
    buildMenus();
    outer->setMenuBar(MainMenu);

    FormatsPages = new QTabWidget(this);
    FormatsPages->setObjectName(QStringLiteral("FormatsPages"));
    TXTPage = new QWidget;
    TXTPage->setObjectName(QStringLiteral("TXTPage"));
    XMLPage = new QWidget;
    XMLPage->setObjectName(QStringLiteral("XMLPage"));
    TreePage = new QWidget;
    TreePage->setObjectName(QStringLiteral("TreePage"));
    FormatsPages->addTab(TXTPage, QStringLiteral("Simple text"));
    FormatsPages->addTab(XMLPage, QStringLiteral("XML formatted text"));
    FormatsPages->addTab(TreePage, QStringLiteral("Parameters tree (Parsed XML)"));
    outer->addWidget(FormatsPages, 1);

    const auto textEdit = [](QWidget* page, const char* name, bool readOnly) {
        auto* layout = new QVBoxLayout(page);
        layout->setContentsMargins(0, 0, 0, 0);
        auto* edit = new CPiecedTextEdit(page);
        edit->setObjectName(QLatin1String(name));
        edit->setLineWrapMode(QPlainTextEdit::NoWrap);
        edit->setReadOnly(readOnly);
        edit->setHorizontalScrollBarPolicy(Qt::ScrollBarAsNeeded);
        edit->setVerticalScrollBarPolicy(Qt::ScrollBarAsNeeded);
        layout->addWidget(edit);
        return edit;
    };
    TXTEdit = textEdit(TXTPage, "TXTEdit", false);
    XMLEdit = textEdit(XMLPage, "XMLEdit", true);
    buildTreePage();

    StatusBar = new QStatusBar(this);
    StatusBar->setObjectName(QStringLiteral("StatusBar"));
    StatusBar->setSizeGripEnabled(false);
    const auto pane = [this](const char* name, int width) {
        // The file name's pane shows what fits of a long name.
        QLabel* label = width ? new QLabel(StatusBar) : new CElidedLabel(QString(), StatusBar);
        label->setObjectName(QLatin1String(name));
        label->setMinimumWidth(width);
        StatusBar->addWidget(label, width ? 0 : 1);
        return label;
    };
    ModifiedPane = pane("ModifiedPane", 70);
    FormatPane = pane("FormatPane", 110);
    EditingPane = pane("EditingPane", 120);
    FileNamePane = pane("FileNamePane", 0);
    outer->addWidget(StatusBar);

    connect(TXTEdit, &QPlainTextEdit::textChanged, this, [this] {
        if (m_bFilling)
            return;
        // What was put there stays: a later build must not replace it.
        m_UnbuiltPages &= ~(1u << TXT_PAGE);
        // An edit moves the text under the pending positions.
        m_PendingMarkers.clear();
        m_bTextChanged = true;
        UpdateStatusBar();
    });
    // Whatever the user does with the page is done with all of it.
    TXTEdit->installEventFilter(this);
    TXTEdit->viewport()->installEventFilter(this);
    // Queued: colouring changes the document, which is being drawn.
    connect(TXTEdit, &QPlainTextEdit::updateRequest, this, [this] { colourMarkers(false); }, Qt::QueuedConnection);
    connect(FormatsPages, &QTabWidget::currentChanged, this, [this](int index) {
        if (m_pageGuard)
            return;
        if (!FormatsPagesChanging(false)) {
            setPage(m_shownPage);
            return;
        }
        m_shownPage = index;
        buildPage(index);
    });

    // The design's state: the placeholder root.
    m_pRoot = newRoot(kestrin::NoDataCaption);
    ResetState();
}

TResourceEditorForm::~TResourceEditorForm() = default;

void TResourceEditorForm::buildMenus()
{
    MainMenu = new QMenuBar(this);
    MainMenu->setObjectName(QStringLiteral("MainMenu"));
    FileGroup = MainMenu->addMenu(QStringLiteral("File"));
    SaveItem = FileGroup->addAction(QStringLiteral("Save file"), this, [this] { SaveItemClick(); });
    ReloadItem = FileGroup->addAction(QStringLiteral("Reload file"), this, [this] { ReloadItemClick(); });
    FileGroup->addSeparator();
    ExitItem = FileGroup->addAction(QStringLiteral("Exit"), this, [this] { ExitItemClick(); });
    EditGroup = MainMenu->addMenu(QStringLiteral("Edit"));
    UndoNodeItem = EditGroup->addAction(QStringLiteral("Cancel node editing"), this, [this] { UndoNodeItemClick(); });
    UndoAllItem = EditGroup->addAction(QStringLiteral("Cancel all changes"), this, [this] { UndoAllItemClick(); });
    ClearAllItem = EditGroup->addAction(QStringLiteral("Clear document"), this, [this] { ClearAllItemClick(); });
    connect(EditGroup, &QMenu::aboutToShow, this, [this] { EditGroupClick(); });
    ViewGroup = MainMenu->addMenu(QStringLiteral("View"));
    ViewModes = new QActionGroup(this);
    ViewModes->setExclusive(true);
    const auto mode = [this](const QString& caption, void (TResourceEditorForm::*handler)()) {
        QAction* action = ViewGroup->addAction(caption);
        action->setCheckable(true);
        ViewModes->addAction(action);
        // The handler decides whether the mode changes; the click alone does not.
        connect(action, &QAction::triggered, this, [this, handler] {
            (this->*handler)();
            SetEditingPane();
        });
        return action;
    };
    EditAsTextItem = mode(QStringLiteral("Edit as text"), &TResourceEditorForm::EditAsTextItemClick);
    EditAsXMLItem = mode(QStringLiteral("Edit as XML"), &TResourceEditorForm::EditAsXMLItemClick);
    ViewOnlyItem = mode(QStringLiteral("View only"), &TResourceEditorForm::ViewOnlyItemClick);
    setMode(ViewOnlyItem);
    ViewGroup->addSeparator();
    StatusBarItem = ViewGroup->addAction(QStringLiteral("Status bar"));
    StatusBarItem->setCheckable(true);
    StatusBarItem->setChecked(true);
    connect(StatusBarItem, &QAction::triggered, this, [this] { StatusBarItemClick(); });
}

void TResourceEditorForm::buildTreePage()
{
    auto* layout = new QVBoxLayout(TreePage);
    layout->setContentsMargins(0, 0, 0, 0);
    TreeValuesSplitter = new QSplitter(Qt::Vertical, TreePage);
    TreeValuesSplitter->setObjectName(QStringLiteral("TreeValuesSplitter"));
    layout->addWidget(TreeValuesSplitter);

    auto* top = new QWidget(TreeValuesSplitter);
    auto* topLayout = new QVBoxLayout(top);
    topLayout->setContentsMargins(0, 0, 0, 0);
    topLayout->setSpacing(0);
    auto* tree = new CXmlTree(this, top);
    XMLTree = tree;
    XMLTree->setObjectName(QStringLiteral("XMLTree"));
    XMLTree->setHeaderHidden(true);
    XMLTree->setColumnCount(1);
    XMLTree->setItemDelegate(new CTreeLabelDelegate(this, XMLTree));
    XMLTree->setSelectionMode(QAbstractItemView::SingleSelection);
    XMLTree->setDragDropMode(QAbstractItemView::InternalMove);
    XMLTree->setContextMenuPolicy(Qt::CustomContextMenu);
    topLayout->addWidget(XMLTree, 1);
    FullPathName = new CElidedLabel(QStringLiteral(" Node name"), top);
    FullPathName->setObjectName(QStringLiteral("FullPathName"));
    FullPathName->setFrameShape(QFrame::Panel);
    FullPathName->setFrameShadow(QFrame::Sunken);
    topLayout->addWidget(FullPathName);

    ValuesPanel = new QWidget(TreeValuesSplitter);
    ValuesPanel->setObjectName(QStringLiteral("ValuesPanel"));
    auto* valuesLayout = new QHBoxLayout(ValuesPanel);
    valuesLayout->setContentsMargins(0, 0, 0, 0);
    NodeTextArgumentsSplitter = new QSplitter(Qt::Horizontal, ValuesPanel);
    NodeTextArgumentsSplitter->setObjectName(QStringLiteral("NodeTextArgumentsSplitter"));
    valuesLayout->addWidget(NodeTextArgumentsSplitter);

    NodeTextPanel = new QWidget(NodeTextArgumentsSplitter);
    NodeTextPanel->setObjectName(QStringLiteral("NodeTextPanel"));
    auto* textLayout = new QVBoxLayout(NodeTextPanel);
    textLayout->setContentsMargins(0, 0, 0, 0);
    auto* textHead = new QHBoxLayout;
    textHead->addWidget(new QLabel(QStringLiteral("Node text value"), NodeTextPanel), 1);
    ClearNodeTextBtn = new QPushButton(QStringLiteral("Clear"), NodeTextPanel);
    ClearNodeTextBtn->setObjectName(QStringLiteral("ClearNodeTextBtn"));
    // The dialog's only push button would be its default: Enter in the tree
    // or the grid would empty the node.
    ClearNodeTextBtn->setAutoDefault(false);
    textHead->addWidget(ClearNodeTextBtn);
    textLayout->addLayout(textHead);
    // A plain text edit lays out only the lines in view: a long text shows
    // and repaints in time.
    NodeTextEdit = new CPiecedTextEdit(NodeTextPanel);
    NodeTextEdit->setObjectName(QStringLiteral("NodeTextEdit"));
    // Whatever the user does with the text is done with all of it.
    NodeTextEdit->installEventFilter(this);
    NodeTextEdit->viewport()->installEventFilter(this);
    textLayout->addWidget(NodeTextEdit, 1);

    ArgumentsListPanel = new QWidget(NodeTextArgumentsSplitter);
    ArgumentsListPanel->setObjectName(QStringLiteral("ArgumentsListPanel"));
    auto* argsLayout = new QVBoxLayout(ArgumentsListPanel);
    argsLayout->setContentsMargins(0, 0, 0, 0);
    auto* argsHead = new QHBoxLayout;
    argsHead->addWidget(new QLabel(QStringLiteral(" Node arguments"), ArgumentsListPanel), 1);
    const auto button = [&](const char* name, const QString& text, const QString& hint) {
        auto* b = new QToolButton(ArgumentsListPanel);
        b->setObjectName(QLatin1String(name));
        b->setText(text);
        b->setToolTip(hint);
        b->setFocusPolicy(Qt::NoFocus);
        argsHead->addWidget(b);
        return b;
    };
    XMLArgumentUpBtn = button("XMLArgumentUpBtn", QStringLiteral("\u2191"), QStringLiteral("Move argument line up"));
    XMLArgumentDoneBtn = button("XMLArgumentDoneBtn", QStringLiteral("\u2193"), QStringLiteral("Move argument line down"));
    XMLArgumentNewBtn = button("XMLArgumentNewBtn", QStringLiteral("+"), QStringLiteral("Add new argument"));
    XMLArgumentDelBtn = button("XMLArgumentDelBtn", QStringLiteral("\u2212"), QStringLiteral("Delete selected argument"));
    argsLayout->addLayout(argsHead);
    XMLValuesList = new QTableWidget(1, 2, ArgumentsListPanel);
    XMLValuesList->setObjectName(QStringLiteral("XMLValuesList"));
    XMLValuesList->setHorizontalHeaderLabels({QStringLiteral("Argument"), QStringLiteral("Value")});
    XMLValuesList->verticalHeader()->hide();
    XMLValuesList->setSelectionMode(QAbstractItemView::SingleSelection);
    XMLValuesList->setItemDelegate(new CEditorDelegate(XMLValuesList));
    argsLayout->addWidget(XMLValuesList, 1);

    NodeTextPanel->resize(369, 212);
    ValuesPanel->resize(ValuesPanel->width(), 212);
    NodeTextArgumentsSplitter->setSizes({369, 536});
    TreeValuesSplitter->setSizes({440, 212});

    TreeMenu = new QMenu(this);
    TreeMenu->setObjectName(QStringLiteral("TreeMenu"));
    AddBeforeItem = TreeMenu->addAction(QStringLiteral("Add before"), this, [this] { InsertNewNode(0); });
    AddAfterItem = TreeMenu->addAction(QStringLiteral("Add after"), this, [this] { InsertNewNode(1); });
    AddSubnodeItem = TreeMenu->addAction(QStringLiteral("Add subnode"), this, [this] { InsertNewNode(2); });
    TreeMenu->addSeparator();
    DeleteNodeItem = TreeMenu->addAction(QStringLiteral("Delete node"), this, [this] { DeleteNodeItemClick(); });
    TreeMenu->addSeparator();
    CollapseAllItem = TreeMenu->addAction(QStringLiteral("Collapse all"), this, [this] { CollapseAllItemClick(); });
    ExpandAllItem = TreeMenu->addAction(QStringLiteral("Expand all"), this, [this] { ExpandAllItemClick(); });

    connect(XMLTree, &QTreeWidget::customContextMenuRequested, this, [this](const QPoint& pos) {
        if (!XMLTreeContextPopup())
            return;
        QTreeWidgetItem* node = XMLTree->itemAt(pos);
        if (!node)
            return;
        XMLTreeNodeContextMenu(node);
        TreeMenu->exec(XMLTree->viewport()->mapToGlobal(pos));
    });
    connect(XMLTree, &QTreeWidget::currentItemChanged, this,
            [this](QTreeWidgetItem* current, QTreeWidgetItem* previous) {
                if (m_selectGuard || !current)
                    return;
                // The selection moves back when the panels cannot be stored.
                m_selectGuard = true;
                XMLTree->setCurrentItem(previous);
                m_selectGuard = false;
                SelectNode(current);
            });
    connect(NodeTextEdit, &QPlainTextEdit::textChanged, this, [this] {
        if (!m_bFilling)
            MarkNodeEditing();
    });
    // An edit (an undo too) keeps the breaks the pieces were shown with.
    m_textBreaks = new CBreakKeeper(TXTEdit->document(), m_bFilling);
    m_nodeBreaks = new CBreakKeeper(NodeTextEdit->document(), m_bFilling);
    connect(XMLValuesList, &QTableWidget::itemChanged, this, [this] {
        if (!m_bFilling)
            MarkNodeEditing();
    });
    connect(ClearNodeTextBtn, &QPushButton::clicked, this, [this] { ClearNodeTextBtnClick(); });
    connect(XMLArgumentUpBtn, &QToolButton::clicked, this, [this] { XMLArgumentUpBtnClick(); });
    connect(XMLArgumentDoneBtn, &QToolButton::clicked, this, [this] { XMLArgumentDoneBtnClick(); });
    connect(XMLArgumentNewBtn, &QToolButton::clicked, this, [this] { XMLArgumentNewBtnClick(); });
    connect(XMLArgumentDelBtn, &QToolButton::clicked, this, [this] { XMLArgumentDelBtnClick(); });
    connect(TreeValuesSplitter, &QSplitter::splitterMoved, this, [this] { stretchGrid(); });
    connect(NodeTextArgumentsSplitter, &QSplitter::splitterMoved, this, [this] { stretchGrid(); });
}

// ---- entry and transfer ----

void TResourceEditorForm::OpenNavigatorFile(const QString& deviceFileName, bool editing)
{
    if (deviceFileName.isEmpty()) {
        Box(QStringLiteral("File for viewing/editing not selected"), QStringLiteral("Operation forbidden!"),
            kestrin::MB_ICONERROR);
        return;
    }
    ResetState();
    m_sDeviceFileName = deviceFileName;
    m_bEditing = editing;
    if (TransferFile(false) == 1)
        ShowModal();
    else
        m_sDeviceFileName.clear();
}

int TResourceEditorForm::ShowModal()
{
    if (m_sDeviceFileName.isEmpty()) {
        kestrin::ReportInternalError("%s: %s", "TResourceEditorForm::ShowModal", qUtf8Printable(Texts.Text(50)));
        return 2;
    }
    return runModal ? runModal(*this) : kestrin::ExecBound(*this);
}

int TResourceEditorForm::TransferFile(bool write)
{
    m_data.SetOperationState(OP_SEND_DATA_FILE, OP_ACTION_START);
    // The data module's buffer is another transfer's while one runs.
    if (m_data.IsFileSendActive()) {
        m_data.SetOperationState(OP_SEND_DATA_FILE, OP_ACTION_FAILED);
        Box(write ? QStringLiteral("The file was not written: another file transfer is running. Save it again when "
                                   "that one has ended.")
                  : QStringLiteral("The file was not read: another file transfer is running. Try again when that "
                                   "one has ended."),
            QStringLiteral("Operation forbidden!"), kestrin::MB_ICONERROR);
        return 2;
    }
    if (write)
        m_data.m_contextFS.data = m_TransferCopy;
    m_lastProgress = 0;
    PROGRESS_CALLBACK forward = progressCallback;
    if (!forward && m_indicator)
        forward = m_indicator->Callback();
    // The buffer is this file's only at the end of its own transfer: a
    // transfer before the progress window closes puts another file there.
    const auto received = std::make_shared<QByteArray>();
    // The navigator the bytes came from or went to: the one on the line at
    // the transfer's end (the transfer's own steps may renew the session).
    const auto session = std::make_shared<uint32_t>(m_data.NavigatorSession());
    PROGRESS_CALLBACK callback = [this, forward, write, received, session](int code, const QString& text) {
        if (code == PROGRESS_DONE || code == PROGRESS_ERROR || code == PROGRESS_CANCELLED)
            m_lastProgress = code;
        if (code == PROGRESS_DONE)
            *session = m_data.NavigatorSession();
        if (code == PROGRESS_DONE && !write)
            *received = m_data.m_contextFS.data;
        if (forward)
            forward(code, text);
        else if (code < 0 && !text.isEmpty())
            MessagesSystem.Show(text);
    };
    if (!m_data.SendFileToNavigator(m_sDeviceFileName, QString(), write ? 2 : 0, callback, 0)) {
        m_data.SetOperationState(OP_SEND_DATA_FILE, OP_ACTION_FAILED);
        return 2;
    }
    const kestrin::CBoxBond transfer = m_data.FileSendBond();
    int result = 2;
    if (runProgressWindow)
        result = runProgressWindow();
    else if (m_indicator)
        result = kestrin::ExecBound(*m_indicator);
    else
        result = WaitForFileSendEnd(transfer, m_lastProgress);
    m_data.SetOperationState(OP_SEND_DATA_FILE, result == 1 ? OP_ACTION_DONE : OP_ACTION_FAILED);
    if (result == 1) {
        if (!write)
            m_TransferCopy = *received;
        m_bWritePending = false;
        // The file now on show is that navigator's.
        m_nFileSession = *session;
    }
    return result;
}

// ---- views ----

void TResourceEditorForm::ResetState()
{
    m_bIsText = false;
    m_bIsXML = false;
    m_bNodeEditing = false;
    m_bTextChanged = false;
    m_bTreeChanged = false;
    m_bDocumentChanged = false;
    m_bWritePending = false;
}

void TResourceEditorForm::RefreshViews(unsigned flags)
{
    m_Encoding = kestrin::ResourceEncodingOf(flags & RV_FROM_TRANSFER ? m_TransferCopy : m_Document);
    if (flags & RV_FROM_TRANSFER) {
        m_Document = m_TransferCopy;
        m_bDocumentChanged = false;
        m_FileEncoding = m_Encoding;
    }
    if (flags & RV_TEXT) {
        m_bIsText = kestrin::IsResourceText(m_Document);
        putOffPage(TXT_PAGE);
    }
    if (flags & (RV_XML_TEXT | RV_TREE)) {
        m_bParseStale = false;
        m_bIsXML = false;
        dropDocument();
        QString error;
        if (!m_bIsText) {
            error = QStringLiteral("This is not text file");
        } else if (kestrin::ParseResourceXml(m_Document, m_Parsed, &error)) {
            m_bIsXML = true;
        }
        if (m_bIsXML) {
            if (flags & RV_XML_TEXT)
                putOffPage(XML_PAGE);
            if (flags & RV_TREE)
                LoadTreeFromXML();
        } else {
            dropDocument();
            ShowNotXML(error);
        }
    }
    if (flags & RV_MODE) {
        if (m_bEditing && !m_Encoding.Writable()) {
            setMode(ViewOnlyItem);
            Box(kestrin::ReadOnlyReason(m_Encoding), Attention, kestrin::MB_ICONWARNING);
        } else if (m_bEditing && m_bIsXML)
            setMode(EditAsXMLItem);
        else if (m_bEditing && m_bIsText)
            setMode(EditAsTextItem);
        else
            setMode(ViewOnlyItem);
        setPage(m_bIsXML ? TREE_PAGE : TXT_PAGE);
    }
    buildPage(FormatsPages->currentIndex());
    UpdateStatusBar();
}

void TResourceEditorForm::setPage(int page)
{
    m_pageGuard = true;
    FormatsPages->setCurrentIndex(page);
    m_pageGuard = false;
    m_shownPage = page;
    buildPage(page);
}

void TResourceEditorForm::putOffPage(int page)
{
    m_UnbuiltPages |= 1u << page;
    QPlainTextEdit* edit = page == TXT_PAGE ? TXTEdit : XMLEdit;
    if (page == TXT_PAGE) {
        m_PendingMarkers.clear();
        endFill();
        m_bTextChanged = false;
    }
    m_bFilling = true;
    edit->document()->setUndoRedoEnabled(false);
    edit->clear();
    edit->document()->setUndoRedoEnabled(true);
    m_bFilling = false;
    if (page == TXT_PAGE)
        m_textBreaks->Restart();
}

void TResourceEditorForm::buildPage(int page)
{
    if (page == XML_PAGE && m_bParseStale)
        RefreshViews(RV_XML_TEXT);
    if (!(m_UnbuiltPages & (1u << page)))
        return;
    m_UnbuiltPages &= ~(1u << page);
    if (page == TXT_PAGE)
        LoadTextPage();
    else if (page == XML_PAGE)
        LoadXMLPage();
}

QPlainTextEdit* TResourceEditorForm::PageEdit(int page)
{
    buildPage(page);
    if (page == TXT_PAGE)
        finishTextPage();
    return page == TXT_PAGE ? TXTEdit : XMLEdit;
}

void TResourceEditorForm::LoadTextPage()
{
    m_bIsText = kestrin::IsResourceText(m_Document);
    m_PendingMarkers.clear();
    m_UnfilledCodepage = m_Encoding.codepage;
    // A byte order mark is no character anyone sees or types: it stays out
    // of the page, and goes back with it.
    m_UnfilledBytes = HasByteOrderMark(m_Document, m_UnfilledCodepage) ? m_Document.sliced(Utf8Bom.size()) : m_Document;
    // The file's last line break is no line of the page, and goes back with
    // it; a line the user breaks takes the file's first kind of break.
    m_sFinalBreak = m_UnfilledBytes.endsWith("\r\n") ? QStringLiteral("\r\n")
        : m_UnfilledBytes.endsWith('\n')             ? QStringLiteral("\n")
                                                     : QString();
    const qsizetype firstBreak = m_UnfilledBytes.indexOf('\n');
    m_sTypedBreak = firstBreak > 0 && m_UnfilledBytes[firstBreak - 1] != '\r' ? QStringLiteral("\n")
                                                                                 : QStringLiteral("\r\n");
    m_PartBreak = LineFeed;
    m_BuiltTo = 0;
    m_BuiltLength = 0;
    m_BuiltLines = 0;
    m_UnfilledText.clear();
    m_FilledTo = 0;
    m_UnmarkedPieces.clear();
    m_NextPiece = 0;
    m_bFilling = true;
    QTextDocument* document = TXTEdit->document();
    // Nothing of the fill is to be undone. Set as plain text: a line
    // beginning "{\rtf" stays text.
    document->setUndoRedoEnabled(false);
    TXTEdit->clear();
    // About a screen of a large file first: the edit lays out the last
    // screen of what it holds, and then the first one for the view.
    const int lineSpacing = std::max(1, TXTEdit->fontMetrics().lineSpacing());
    const int lines = TXTEdit->isVisible() ? TXTEdit->viewport()->height() / lineSpacing + 2 : 64;
    const qsizetype size = m_UnfilledBytes.size();
    // The scroll bar that a large page brings narrows the view, which then
    // lays out every line again: it comes before the lines, and stays while
    // they are filled in.
    if (size > SmallFile)
        TXTEdit->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
    // One edit: colouring after the layout would lay the lines out again.
    QTextCursor edit(document);
    edit.beginEditBlock();
    const bool more = appendToTextPage(size <= SmallFile ? size : SmallFile,
                                       size <= SmallFile ? LaterFill : lines * (kestrin::ResourceShownLineLength + 1));
    colourMarkers(true);
    edit.endEditBlock();
    document->setUndoRedoEnabled(true);
    m_textBreaks->Restart();
    TXTEdit->setCurrentCharFormat(QTextCharFormat());
    TXTEdit->moveCursor(QTextCursor::Start);
    m_bFilling = false;
    m_bTextChanged = false;
    UpdateStatusBar();
    if (more)
        queueFill();
}

// Up to the first line break at or after at + count, past it; or the end.
static qsizetype LineEndAfter(QByteArrayView bytes, qsizetype at, qsizetype count)
{
    if (count >= bytes.size() - at)
        return bytes.size();
    const qsizetype lf = bytes.indexOf('\n', at + count);
    return lf < 0 ? bytes.size() : lf + 1;
}

bool TResourceEditorForm::appendToTextPage(qsizetype bytes, qsizetype chars)
{
    if (m_FilledTo >= m_UnfilledText.size()) {
        // The next lines of the file: built apart, they give the same page
        // (a line is never cut, and a line's pieces are its own).
        if (m_BuiltTo >= m_UnfilledBytes.size()) {
            endFill();
            return false;
        }
        const qsizetype to = LineEndAfter(m_UnfilledBytes, m_BuiltTo, bytes);
        kestrin::RESOURCE_TEXT part = kestrin::BuildResourceText(
            QByteArrayView(m_UnfilledBytes).sliced(m_BuiltTo, to - m_BuiltTo), m_UnfilledCodepage);
        const bool first = m_BuiltTo == 0;
        m_BuiltTo = to;
        // Each line break of the file, and the characters the edit breaks a
        // block at, are shown as breaks of their kind, to go back as read.
        std::vector<int> kinds; // of each line feed in part.text
        const bool utf8 = m_UnfilledCodepage == kestrin::RESOURCE_CODEPAGE::Utf8;
        size_t crlf = 0;
        int feeds = 0;
        for (qsizetype i = 0; i < part.text.size(); ++i) {
            const char16_t c = part.text[i].unicode();
            if (c == u'\n') {
                const bool isCrLf = crlf < part.crlfBreaks.size() && part.crlfBreaks[crlf] == feeds;
                crlf += isCrLf ? 1 : 0;
                ++feeds;
                kinds.push_back(isCrLf ? CrLf : LineFeed);
            } else if (const int kind = utf8 ? ShownBreak(part.text, i) : -1; kind > LineFeed) {
                part.text[i] = QLatin1Char('\n');
                kinds.push_back(kind);
            }
        }
        std::vector<int> pieces;
        m_UnfilledText =
            kestrin::BreakLongLines(part.text, kestrin::ResourceShownLineLength, pieces, &part.markers);
        m_FilledTo = 0;
        {
            // A part after the first follows the line break the one before ended with.
            const bool after = !first;
            if (after) {
                m_UnfilledText.prepend(QLatin1Char('\n'));
                if (m_PartBreak != LineFeed)
                    m_UnmarkedPieces.emplace_back(m_BuiltLines, m_PartBreak);
            }
            m_PartBreak = part.finalBreak == QStringLiteral("\r\n") ? CrLf : LineFeed;
            const int at = int(m_BuiltLength) + (after ? 1 : 0);
            for (int m : part.markers)
                m_PendingMarkers.push_back(at + m);
            // The shown lines that are no piece begin after each line feed, in turn.
            const int lines = int(m_UnfilledText.count(QLatin1Char('\n'))) + (after ? 0 : 1);
            size_t piece = 0;
            size_t feed = 0;
            for (int line = 1; line < lines; ++line) {
                if (piece < pieces.size() && pieces[piece] == line) {
                    ++piece;
                    m_UnmarkedPieces.emplace_back(m_BuiltLines + line, PieceOfLine);
                } else if (feed < kinds.size() && kinds[feed++] != LineFeed) {
                    m_UnmarkedPieces.emplace_back(m_BuiltLines + line, kinds[feed - 1]);
                }
            }
            m_BuiltLength += m_UnfilledText.size();
            m_BuiltLines += int(m_UnfilledText.count(QLatin1Char('\n'))) + (after ? 0 : 1);
        }
    }
    const qsizetype size = m_UnfilledText.size();
    qsizetype end = chars < size - m_FilledTo ? m_UnfilledText.indexOf(QLatin1Char('\n'), m_FilledTo + chars) : -1;
    if (end < 0)
        end = size;
    const bool filling = m_bFilling;
    m_bFilling = true;
    QTextDocument* document = TXTEdit->document();
    const bool undo = document->isUndoRedoEnabled();
    document->setUndoRedoEnabled(false);
    if (end > m_FilledTo) {
        QTextCursor cursor(document);
        cursor.movePosition(QTextCursor::End);
        // The plain format: the text before may end in a coloured marker.
        cursor.insertText(m_UnfilledText.sliced(m_FilledTo, end - m_FilledTo), QTextCharFormat());
    }
    m_FilledTo = end;
    const int blocks = document->blockCount();
    for (; m_NextPiece < m_UnmarkedPieces.size() && m_UnmarkedPieces[m_NextPiece].first < blocks; ++m_NextPiece)
        SetBreakBefore(document->findBlockByNumber(m_UnmarkedPieces[m_NextPiece].first),
                       m_UnmarkedPieces[m_NextPiece].second);
    document->setUndoRedoEnabled(undo);
    m_textBreaks->Restart();
    m_bFilling = filling;
    if (m_FilledTo < size || m_BuiltTo < m_UnfilledBytes.size())
        return true;
    endFill();
    return false;
}

void TResourceEditorForm::endFill()
{
    m_UnfilledBytes = QByteArray();
    m_UnfilledText = QString();
    m_UnmarkedPieces = std::vector<std::pair<int, int>>();
    TXTEdit->setVerticalScrollBarPolicy(Qt::ScrollBarAsNeeded);
}

bool TResourceEditorForm::FillTextPage() { return appendToTextPage(LaterBytes, LaterFill); }

void TResourceEditorForm::finishTextPage()
{
    constexpr qsizetype all = std::numeric_limits<qsizetype>::max();
    while (appendToTextPage(all, all)) {
    }
}

bool TResourceEditorForm::eventFilter(QObject* watched, QEvent* event)
{
    const bool page = watched == TXTEdit || watched == TXTEdit->viewport();
    if (page || watched == NodeTextEdit || watched == NodeTextEdit->viewport()) {
        switch (event->type()) {
        case QEvent::KeyPress:
        case QEvent::ShortcutOverride:
        case QEvent::MouseButtonPress:
        case QEvent::MouseButtonDblClick:
        case QEvent::ContextMenu:
        case QEvent::InputMethod:
        case QEvent::DragEnter:
        case QEvent::Drop: page ? finishTextPage() : finishNodeText(); break;
        default: break;
        }
    }
    return QDialog::eventFilter(watched, event);
}

void TResourceEditorForm::colourMarkers(bool fromTop)
{
    if (m_PendingMarkers.empty())
        return;
    QTextDocument* document = TXTEdit->document();
    QTextBlock first = fromTop ? document->begin() : TXTEdit->cursorForPosition(QPoint(0, 0)).block();
    if (!first.isValid())
        return;
    // From the top, a screen or more; else what is in view: a colouring
    // lays its lines out again.
    QTextBlock last = first;
    if (fromTop) {
        for (int i = 0; i < ColouredLines && last.next().isValid(); ++i)
            last = last.next();
    } else {
        last = TXTEdit->cursorForPosition(QPoint(0, TXTEdit->viewport()->height())).block();
        if (!last.isValid() || last.blockNumber() < first.blockNumber())
            last = first;
    }
    const auto begin = std::lower_bound(m_PendingMarkers.begin(), m_PendingMarkers.end(), first.position());
    const auto end = std::lower_bound(begin, m_PendingMarkers.end(), last.position() + last.length());
    if (begin == end)
        return;
    const bool filling = m_bFilling;
    m_bFilling = true;
    // Colouring is no edit: pending markers mean nothing was edited yet, so
    // there is no undo history to lose here.
    const bool undo = document->isUndoRedoEnabled();
    document->setUndoRedoEnabled(false);
    QTextCharFormat red;
    red.setForeground(MarkerColour);
    QTextCursor cursor(document);
    cursor.beginEditBlock();
    for (auto it = begin; it != end; ++it) {
        cursor.setPosition(*it);
        cursor.setPosition(*it + kestrin::ResourceMarkerLength, QTextCursor::KeepAnchor);
        cursor.setCharFormat(red);
    }
    cursor.endEditBlock();
    document->setUndoRedoEnabled(undo);
    m_textBreaks->Restart();
    m_PendingMarkers.erase(begin, end);
    m_bFilling = filling;
}

QString TResourceEditorForm::pageText()
{
    finishTextPage();
    return JoinedText(TXTEdit->document(), m_sTypedBreak);
}

bool TResourceEditorForm::SaveTextToBuffer(bool quiet)
{
    if (!m_bTextChanged)
        return true;
    const QString text = pageText();
    // The mark the page does not show goes back, and with it UTF-8, unless
    // the text now declares another encoding. It is no line of the page.
    const bool marked = HasByteOrderMark(m_Document, m_Encoding.codepage)
        && kestrin::ResourceEncodingOfText(QChar(0xFEFF) + text).codepage == kestrin::RESOURCE_CODEPAGE::Utf8;
    // The text is written in the code page it declares. A Windows-1251 file
    // refuses a character without a byte there, never writes it as '?'; the
    // text stays for the user to mend.
    const kestrin::RESOURCE_ENCODING encoding =
        kestrin::ResourceEncodingOfText(marked ? QChar(0xFEFF) + text : text);
    const QString refusal = !encoding.Writable() ? NotWritableText.arg(encoding.declared)
        : encoding.codepage == kestrin::RESOURCE_CODEPAGE::Cp1251 && !kestrin::CanEncodeCp1251(text) ? NotCp1251Text
                                                                                                     : QString();
    if (!refusal.isEmpty()) {
        if (!quiet)
            Box(refusal, QStringLiteral("Operation forbidden!"), kestrin::MB_ICONSTOP);
        return false;
    }
    const bool wasText = m_bIsText;
    // Every line the user did not touch goes back as read, its break and
    // the file's last one included; an emptied page writes nothing.
    m_Document = (marked ? Utf8Bom : QByteArray())
        + kestrin::ResourceTextToBytes(text.isEmpty() ? text : text + m_sFinalBreak, encoding.codepage);
    // A page shown with markers is rebuilt from the new bytes too.
    RefreshViews(wasText ? 0x0E : 0x0F);
    m_bTextChanged = false;
    m_bDocumentChanged = true;
    UpdateStatusBar();
    return true;
}

void TResourceEditorForm::LoadXMLPage()
{
    if (!m_bIsXML)
        return;
    QString text = kestrin::ResourceXmlText(m_Parsed, m_Parsed.document.documentElement(), m_Parsed.attributeOrder,
                                            m_Parsed.blankSources, m_Parsed.attributeSources);
    text.replace(QStringLiteral("\r\n"), QStringLiteral("\n"));
    if (text.endsWith(QLatin1Char('\n')))
        text.chop(1);
    std::vector<int> breaks;
    XMLEdit->setPlainText(kestrin::BreakLongLines(text, kestrin::ResourceShownLineLength, breaks));
    // A copy joins the pieces again.
    for (int line : breaks)
        SetBreakBefore(XMLEdit->document()->findBlockByNumber(line), PieceOfLine);
    UpdateStatusBar();
}

bool TResourceEditorForm::SaveCurrentPage(bool quiet)
{
    switch (m_shownPage) {
    case TXT_PAGE: return SaveTextToBuffer(quiet);
    case TREE_PAGE: return SaveTreeToBuffer(quiet);
    default: return true;
    }
}

void TResourceEditorForm::UpdateStatusBar()
{
    ModifiedPane->setText(IsModified() ? QStringLiteral("Modified")
                                       : m_bNodeEditing ? QStringLiteral("Editing") : QString());
    FileNamePane->setText(QStringLiteral("File: ") + m_sDeviceFileName);
    FormatPane->setText(m_sDeviceFileName.isEmpty() ? QStringLiteral("Format: Unknown")
                        : m_bIsXML                  ? QStringLiteral("Format: XML")
                        : m_bIsText                 ? QStringLiteral("Format: Text")
                                                    : QStringLiteral("Format: Binary"));
    SetEditingPane();
}

void TResourceEditorForm::SetEditingPane()
{
    TXTEdit->setReadOnly(!EditAsTextItem->isChecked());
    setTreeEditable();
    EditingPane->setText(EditAsXMLItem->isChecked()    ? QStringLiteral("Editing: As XML")
                         : EditAsTextItem->isChecked() ? QStringLiteral("Editing: As Text")
                                                       : QStringLiteral("Editing: None"));
    SetNodeEditorsState(XMLTree->currentItem());
}

void TResourceEditorForm::setTreeEditable()
{
    const bool editing = EditAsXMLItem->isChecked();
    XMLTree->setDragEnabled(editing);
    XMLTree->setAcceptDrops(editing);
    XMLTree->viewport()->setAcceptDrops(editing);
    XMLTree->setEditTriggers(editing ? QAbstractItemView::SelectedClicked | QAbstractItemView::EditKeyPressed
                                     : QAbstractItemView::NoEditTriggers);
}

// ---- handlers ----

void TResourceEditorForm::showEvent(QShowEvent* event)
{
    QDialog::showEvent(event);
    FormShow();
}

void TResourceEditorForm::FormShow()
{
    RefreshViews(RV_ALL);
    m_data.LoadFormPlacement(this, false);
    fitToScreen();
    m_data.LoadColumnWidths(XMLValuesList);
    if (kestrin::IniFile* ini = m_data.Settings()) {
        const int height = ini->ReadInteger(SettingsSection, QStringLiteral("ValuesPanelHeight"), ValuesPanel->height());
        const int width = ini->ReadInteger(SettingsSection, QStringLiteral("NodeTextPanelWidth"), NodeTextPanel->width());
        const QList<int> rows = TreeValuesSplitter->sizes();
        const int total = std::max(rows.value(0) + rows.value(1), height + 1);
        TreeValuesSplitter->setSizes({total - height, height});
        const QList<int> cols = NodeTextArgumentsSplitter->sizes();
        const int across = std::max(cols.value(0) + cols.value(1), width + 1);
        NodeTextArgumentsSplitter->setSizes({width, across - width});
    }
    stretchGrid();
}

bool TResourceEditorForm::FormCloseQuery()
{
    const bool editorOpen = static_cast<CEditorDelegate*>(XMLValuesList->itemDelegate())->current
        || static_cast<CEditorDelegate*>(XMLTree->itemDelegate())->current;
    if (!editorOpen && !m_bNodeEditing && !IsModified())
        return true;
    const int answer = Box(QStringLiteral("Document was modified. Save changes?"), Attention, 0x23);
    if (answer == kestrin::IDCANCEL)
        return false;
    if (answer == kestrin::IDNO)
        return true;
    // Panels that cannot be stored keep the window, as a failed write does.
    return SaveItemClick() && !IsModified() && !m_bNodeEditing;
}

void TResourceEditorForm::closeEvent(QCloseEvent* event)
{
    if (!FormCloseQuery()) {
        event->ignore();
        return;
    }
    FormClose();
    m_inClose = true;
    QDialog::closeEvent(event);
    m_inClose = false;
}

void TResourceEditorForm::reject()
{
    if (m_inClose)
        QDialog::reject();
    else
        close();
}

void TResourceEditorForm::FormClose()
{
    dropTree();
    // The closed file's document and pages go now, not at the next open.
    dropDocument();
    putOffPage(TXT_PAGE);
    putOffPage(XML_PAGE);
    ResetState();
    m_sDeviceFileName.clear();
    if (kestrin::IniFile* ini = m_data.Settings()) {
        ini->WriteInteger(SettingsSection, QStringLiteral("ValuesPanelHeight"), TreeValuesSplitter->sizes().value(1));
        ini->WriteInteger(SettingsSection, QStringLiteral("NodeTextPanelWidth"),
                          NodeTextArgumentsSplitter->sizes().value(0));
    }
    m_data.SaveColumnWidths(XMLValuesList);
    m_data.SaveFormPlacement(this, false);
}

void TResourceEditorForm::fitToScreen()
{
    // The designed size is cut to the work area as a saved one is, frame
    // and title bar included, and the window moved onto it.
    const QScreen* screen = QGuiApplication::screenAt(frameGeometry().center());
    if (!screen)
        screen = QGuiApplication::primaryScreen();
    if (!screen)
        return;
    const QRect room = screen->availableGeometry();
    const QSize frame = frameGeometry().size() - size();
    const QSize fits(std::min(width(), room.width() - frame.width()), std::min(height(), room.height() - frame.height()));
    if (fits != size())
        resize(fits);
    const QRect whole = frameGeometry();
    const int left = std::clamp(whole.left(), room.left(), std::max(room.left(), room.left() + room.width() - whole.width()));
    const int top = std::clamp(whole.top(), room.top(), std::max(room.top(), room.top() + room.height() - whole.height()));
    if (QPoint(left, top) != whole.topLeft())
        move(left, top);
}

void TResourceEditorForm::resizeEvent(QResizeEvent* event)
{
    QDialog::resizeEvent(event);
    stretchGrid();
}

void TResourceEditorForm::stretchGrid()
{
    m_data.StretchLastColumn(XMLValuesList, 1);
}

bool TResourceEditorForm::SaveItemClick()
{
    // Only the bytes as read may go back to a file the editor cannot write.
    if (RefuseReadOnly())
        return false;
    if (!SaveCurrentPage(false))
        return false;
    if (!m_data.IsCurrentSession(m_nFileSession)) {
        // About the navigator now on the line: another one coming under the
        // question is written nothing, and the edits stay.
        const int answer = Box(
            QStringLiteral("The navigator was restarted or replaced since the file %1 was read from it: the "
                           "navigator now on the line may hold another file of that name.\n\n"
                           "Yes: write the edited file to the navigator now on the line anyway.\n"
                           "No: reload the file from the navigator now on the line (your changes are lost).\n"
                           "Cancel: keep editing; nothing is written.")
                .arg(m_sDeviceFileName),
            Attention, kestrin::MB_YESNOCANCEL | kestrin::MB_ICONQUESTION | kestrin::MB_DEFBUTTON3,
            kestrin::CBoxBond(&m_data.Session()));
        if (answer == kestrin::IDNO)
            ReloadItemClick();
        if (answer != kestrin::IDYES)
            return false;
    }
    m_TransferCopy = m_Document;
    m_bDocumentChanged = false;
    m_bWritePending = true;
    const bool written = TransferFile(true) == 1;
    UpdateStatusBar();
    return written;
}

void TResourceEditorForm::ReloadItemClick()
{
    if (TransferFile(false) == 1)
        RefreshViews(0x1F);
}

void TResourceEditorForm::ExitItemClick() { close(); }

void TResourceEditorForm::EditGroupClick()
{
    UndoNodeItem->setEnabled(FormatsPages->currentIndex() == TREE_PAGE);
    UndoAllItem->setEnabled(!m_bWritePending);
}

void TResourceEditorForm::UndoAllItemClick()
{
    // The menu's enabling holds for a call from anywhere.
    if (m_bWritePending)
        return;
    if ((m_bNodeEditing || IsModified())
        && Box(QStringLiteral("All your changes will be lost. Continue?"), Attention, 0x24) != kestrin::IDYES)
        return;
    RefreshViews(0x1F);
}

void TResourceEditorForm::ClearAllItemClick()
{
    if (RefuseReadOnly())
        return;
    if ((!m_Document.isEmpty() || m_bNodeEditing || IsModified())
        && Box(QStringLiteral("All data in the document will be lost. Continue?"), Attention, 0x24) != kestrin::IDYES)
        return;
    if (!m_Document.isEmpty())
        m_bDocumentChanged = true;
    m_Document.clear();
    // The pages' own edits go with the document.
    m_bTextChanged = false;
    m_bTreeChanged = false;
    RefreshViews(0x0F);
}

void TResourceEditorForm::setMode(QAction* mode)
{
    mode->setChecked(true);
    m_lastMode = mode;
}

bool TResourceEditorForm::RefuseReadOnly()
{
    const kestrin::RESOURCE_ENCODING& encoding = m_FileEncoding.Writable() ? m_Encoding : m_FileEncoding;
    if (encoding.Writable())
        return false;
    Box(kestrin::ReadOnlyReason(encoding), Attention, kestrin::MB_ICONWARNING);
    if (m_lastMode)
        m_lastMode->setChecked(true);
    return true;
}

void TResourceEditorForm::EditAsTextItemClick()
{
    // A refused click leaves the mode that was checked.
    const auto refuse = [this] { m_lastMode->setChecked(true); };
    if (RefuseReadOnly())
        return;
    if (!m_bIsText
        && Box(QStringLiteral("This file is not text! You may crash data! Continue?"), Attention, 0x124)
            != kestrin::IDYES)
        return refuse();
    if (m_bIsXML && !PageEdit(TXT_PAGE)->document()->isEmpty()
        && Box(QStringLiteral("This file is XML! If you will edit it as text, you may crash XML constructions! "
                              "Continue?"),
               Attention, 0x124)
            != kestrin::IDYES)
        return refuse();
    // Leaving the tree page applies it, as a click on the tab does.
    if (m_shownPage != TXT_PAGE && !FormatsPagesChanging(false))
        return refuse();
    setMode(EditAsTextItem);
    SetEditingPane();
    setPage(TXT_PAGE);
    // Chosen by the user, the page is edited whole; a file opened for
    // editing still fills in later events (its edits come as events).
    finishTextPage();
}

void TResourceEditorForm::EditAsXMLItemClick()
{
    const auto refuse = [this] { m_lastMode->setChecked(true); };
    if (RefuseReadOnly())
        return;
    // Leaving the text page applies (and reparses) it first.
    if (m_shownPage != TREE_PAGE && !FormatsPagesChanging(false))
        return refuse();
    if (!m_bIsXML) {
        Box(QStringLiteral("This file is not XML! Editor can't work with it!"), Attention, kestrin::MB_ICONWARNING);
        return refuse();
    }
    setMode(EditAsXMLItem);
    SetEditingPane();
    setPage(TREE_PAGE);
}

void TResourceEditorForm::ViewOnlyItemClick()
{
    setMode(ViewOnlyItem);
    SetEditingPane();
}

void TResourceEditorForm::StatusBarItemClick() { StatusBar->setVisible(StatusBarItem->isChecked()); }

bool TResourceEditorForm::FormatsPagesChanging(bool quiet) { return SaveCurrentPage(quiet); }

bool TResourceEditorForm::ChangePage(int page)
{
    if (page == m_shownPage)
        return true;
    if (!FormatsPagesChanging(false))
        return false;
    setPage(page);
    return true;
}

// ---- the tree page ----

NODE_DATA* TResourceEditorForm::NodeData(QTreeWidgetItem* node)
{
    auto* item = static_cast<CXmlTreeItem*>(node);
    return item ? item->nodeData.get() : nullptr;
}

namespace {

// A node the panels can edit: an element's node.
bool IsEditableNode(QTreeWidgetItem* node)
{
    const NODE_DATA* data = TResourceEditorForm::NodeData(node);
    return data && !data->IsReadOnly();
}

} // namespace

int TResourceEditorForm::ImageOf(QTreeWidgetItem* node) const { return node ? node->data(0, ImageRole).toInt() : -1; }

void TResourceEditorForm::setImage(QTreeWidgetItem* node, int image)
{
    if (!node)
        return;
    node->setData(0, ImageRole, image);
}

QTreeWidgetItem* TResourceEditorForm::newRoot(const QString& caption)
{
    auto* root = new CXmlTreeItem(caption, m_images);
    setImage(root, 0);
    m_selectGuard = true;
    XMLTree->addTopLevelItem(root);
    XMLTree->setCurrentItem(root);
    m_selectGuard = false;
    return root;
}

QString TResourceEditorForm::NodePath(QTreeWidgetItem* node, const QString& separator) const
{
    QStringList parts;
    for (QTreeWidgetItem* n = node; n; n = n->parent())
        parts.prepend(n->text(0));
    return parts.join(separator);
}

bool TResourceEditorForm::isInside(QTreeWidgetItem* node, QTreeWidgetItem* ancestor) const
{
    for (QTreeWidgetItem* n = node; n; n = n->parent())
        if (n == ancestor)
            return true;
    return false;
}

void TResourceEditorForm::dropTree()
{
    m_selectGuard = true;
    while (XMLTree->topLevelItemCount() > 0)
        m_DroppedTrees.emplace_back(XMLTree->takeTopLevelItem(0));
    m_selectGuard = false;
    m_pRoot = nullptr;
    m_pContextNode = nullptr;
    m_pDropTarget = nullptr;
    queueFree();
}

void TResourceEditorForm::dropDocument()
{
    if (m_Parsed.document.isNull())
        return;
    m_DroppedDocuments.push_back(std::move(m_Parsed));
    m_Parsed = kestrin::PARSED_XML();
    queueFree();
}

void TResourceEditorForm::queueSteps(bool& queued, bool (TResourceEditorForm::*step)())
{
    if (queued)
        return;
    queued = true;
    QTimer::singleShot(0, this, [this, &queued, step] {
        queued = false;
        if ((this->*step)())
            queueSteps(queued, step);
    });
}

void TResourceEditorForm::queueFree() { queueSteps(m_bFreeQueued, &TResourceEditorForm::FreeDropped); }

void TResourceEditorForm::queueFill() { queueSteps(m_bFillQueued, &TResourceEditorForm::FillTextPage); }

namespace {

// Items or nodes one later event frees: a tree of thousands of nodes, and
// its document, take as long to free as to build.
constexpr int FreedAtOnce = 5000;

// Frees up to budget items of the tree, the last ones' deepest first; true
// when only the root is left.
bool FreeSomeItems(QTreeWidgetItem* root, int& budget)
{
    for (QTreeWidgetItem* item = root; budget > 0; --budget) {
        while (item->childCount() > 0)
            item = item->child(item->childCount() - 1);
        QTreeWidgetItem* parent = item->parent();
        if (!parent)
            return true;
        // Taken off the end: a delete would look for it among its siblings.
        delete parent->takeChild(parent->childCount() - 1);
        item = parent;
    }
    return false;
}

// The same for the elements of a document. Any other node may still be
// held by the tree shown (a comment, a reference) and goes whole.
bool FreeSomeNodes(kestrin::PARSED_XML& parsed, int& budget)
{
    for (; budget > 0 && !parsed.attributeOrder.empty(); --budget)
        parsed.attributeOrder.pop_back();
    const QDomElement root = parsed.document.documentElement();
    if (root.isNull())
        return true;
    for (QDomNode node = root; budget > 0; --budget) {
        while (node.isElement() && node.hasChildNodes())
            node = node.lastChild();
        if (node == root)
            return true;
        QDomNode parent = node.parentNode();
        parent.removeChild(node);
        node = parent;
    }
    return false;
}

} // namespace

bool TResourceEditorForm::FreeDropped()
{
    int budget = FreedAtOnce;
    // Trees first: their nodes hold parts of the documents.
    while (budget > 0 && !m_DroppedTrees.empty())
        if (FreeSomeItems(m_DroppedTrees.back().get(), budget))
            m_DroppedTrees.pop_back();
    while (budget > 0 && m_DroppedTrees.empty() && !m_DroppedDocuments.empty())
        if (FreeSomeNodes(m_DroppedDocuments.back(), budget))
            m_DroppedDocuments.pop_back();
    // The C library merges the small blocks freed so far at the next large
    // request, wherever it comes: one here merges what this step freed.
    void* volatile merge = std::malloc(4096);
    std::free(merge);
    return !m_DroppedTrees.empty() || !m_DroppedDocuments.empty();
}

void TResourceEditorForm::FreeNodeData(QTreeWidgetItem* node)
{
    if (!node)
        return;
    static_cast<CXmlTreeItem*>(node)->nodeData.reset();
    for (int i = 0; i < node->childCount(); ++i)
        FreeNodeData(node->child(i));
}

void TResourceEditorForm::fillTree(QTreeWidgetItem* item, XML_TREE_NODE& node)
{
    static_cast<CXmlTreeItem*>(item)->nodeData = std::move(node.data);
    const bool editable = IsEditableNode(item);
    item->setFlags(editable ? item->flags() | Qt::ItemIsEditable | Qt::ItemIsDragEnabled | Qt::ItemIsDropEnabled
                            : (item->flags() & ~(Qt::ItemIsEditable | Qt::ItemIsDropEnabled)) | Qt::ItemIsDragEnabled);
    QList<QTreeWidgetItem*> children;
    children.reserve(qsizetype(node.children.size()));
    for (XML_TREE_NODE& child : node.children) {
        auto* sub = new CXmlTreeItem(child.caption, m_images);
        fillTree(sub, child);
        children << sub;
    }
    item->addChildren(children);
}

XML_TREE_NODE TResourceEditorForm::treeModel(QTreeWidgetItem* item) const
{
    XML_TREE_NODE node;
    node.caption = item->text(0);
    if (const NODE_DATA* data = NodeData(item))
        node.data = std::make_unique<NODE_DATA>(*data);
    node.children.reserve(size_t(item->childCount()));
    for (int i = 0; i < item->childCount(); ++i)
        node.children.push_back(treeModel(item->child(i)));
    return node;
}

void TResourceEditorForm::LoadTreeFromXML()
{
    if (!m_bIsXML)
        return;
    dropTree();
    m_selectGuard = true;
    XML_TREE_NODE model = kestrin::BuildXmlTree(m_Parsed);
    auto* root = new CXmlTreeItem(model.caption, m_images);
    fillTree(root, model);
    if (!NodeData(root))
        root->setFlags((root->flags() | Qt::ItemIsEditable) & ~Qt::ItemIsDragEnabled);
    XMLTree->addTopLevelItem(root);
    m_pRoot = root;
    m_bTreeChanged = false;
    XMLTree->expandAll();
    XMLTree->setCurrentItem(root);
    m_selectGuard = false;
    ShowNodeData(root);
    UpdateStatusBar();
}

void TResourceEditorForm::ShowNotXML(const QString& message)
{
    m_bTreeChanged = false;
    m_UnbuiltPages &= ~(1u << XML_PAGE);
    XMLEdit->setPlainText(message.isEmpty() ? QString() : QStringLiteral("File is not XML: ") + message);
    dropTree();
    m_pRoot = newRoot(message.isEmpty() ? QString() : kestrin::NotXmlCaption);
    ShowNodeData(m_pRoot);
    UpdateStatusBar();
}

void TResourceEditorForm::SetNodeEditorsState(QTreeWidgetItem* node)
{
    const bool editable = IsEditableNode(node) && EditAsXMLItem->isChecked();
    NodeTextEdit->setReadOnly(!editable);
    XMLValuesList->setEditTriggers(editable ? QAbstractItemView::AllEditTriggers : QAbstractItemView::NoEditTriggers);
}

int TResourceEditorForm::GridLineCount() const { return XMLValuesList->rowCount() + 1; }

QString TResourceEditorForm::GridCell(int column, int line) const
{
    const QTableWidgetItem* item = line >= 1 ? XMLValuesList->item(line - 1, column) : nullptr;
    return item ? item->text() : QString();
}

void TResourceEditorForm::SetGridCell(int column, int line, const QString& text)
{
    if (line < 1)
        return;
    if (QTableWidgetItem* item = XMLValuesList->item(line - 1, column))
        item->setText(text);
    else
        XMLValuesList->setItem(line - 1, column, new QTableWidgetItem(text));
}

int TResourceEditorForm::GridCurrentLine() const { return XMLValuesList->currentRow() + 1; }

void TResourceEditorForm::SetGridCurrentLine(int line)
{
    XMLValuesList->setCurrentCell(std::max(line, 1) - 1, std::max(XMLValuesList->currentColumn(), 0));
}

void TResourceEditorForm::SetGridLineCount(int lines) { XMLValuesList->setRowCount(std::max(lines, 2) - 1); }

QString TResourceEditorForm::NodeText()
{
    finishNodeText();
    return JoinedText(NodeTextEdit->document(), QStringLiteral("\n"));
}

void TResourceEditorForm::showNodeText(const QString& text)
{
    endNodeFill();
    m_NodeUnfilled = InPieces(text, m_NodeBreaks);
    QTextDocument* document = NodeTextEdit->document();
    const bool filling = m_bFilling;
    m_bFilling = true;
    NodeTextEdit->clear();
    m_bFilling = filling;
    m_nodeBreaks->Restart();
    // Text typed at the end of what is in stays after the rest.
    m_NodeFillEnd = QTextCursor(document);
    const int lineSpacing = std::max(1, NodeTextEdit->fontMetrics().lineSpacing());
    const int lines = NodeTextEdit->isVisible() ? NodeTextEdit->viewport()->height() / lineSpacing + 2 : 64;
    const bool more = appendToNodeText(m_NodeUnfilled.size() <= SmallFile ? SmallFile
                                                                            : lines * (kestrin::ResourceShownLineLength + 1));
    NodeTextEdit->moveCursor(QTextCursor::Start);
    if (more)
        queueSteps(m_bNodeFillQueued, &TResourceEditorForm::FillNodeText);
}

bool TResourceEditorForm::appendToNodeText(qsizetype chars)
{
    const qsizetype size = m_NodeUnfilled.size();
    if (m_NodeFilledTo >= size || m_NodeFillEnd.isNull()) {
        endNodeFill();
        return false;
    }
    qsizetype end = chars < size - m_NodeFilledTo ? m_NodeUnfilled.indexOf(QLatin1Char('\n'), m_NodeFilledTo + chars) : -1;
    if (end < 0)
        end = size;
    const QStringView part = QStringView(m_NodeUnfilled).sliced(m_NodeFilledTo, end - m_NodeFilledTo);
    const bool filling = m_bFilling;
    m_bFilling = true;
    QTextDocument* document = NodeTextEdit->document();
    const bool undo = document->isUndoRedoEnabled();
    document->setUndoRedoEnabled(false);
    const int at = m_NodeFillEnd.position();
    // The cursor moves over its own text (a text of lines goes in a line at
    // a time), and selects nothing typed at it.
    m_NodeFillEnd.clearSelection();
    m_NodeFillEnd.setKeepPositionOnInsert(false);
    m_NodeFillEnd.insertText(part.toString(), QTextCharFormat());
    m_NodeFillEnd.setKeepPositionOnInsert(true);
    // The lines the part begins take their breaks.
    QTextBlock block = document->findBlock(at);
    for (qsizetype lines = part.count(QLatin1Char('\n')); lines > 0 && m_NodeNextBreak < m_NodeBreaks.size(); --lines) {
        block = block.next();
        SetBreakBefore(block, m_NodeBreaks[m_NodeNextBreak++]);
    }
    document->setUndoRedoEnabled(undo);
    m_nodeBreaks->Restart();
    m_bFilling = filling;
    m_NodeFilledTo = end;
    if (end < size)
        return true;
    endNodeFill();
    return false;
}

void TResourceEditorForm::endNodeFill()
{
    m_NodeUnfilled = QString();
    m_NodeFilledTo = 0;
    m_NodeBreaks = std::vector<int>();
    m_NodeNextBreak = 0;
    m_NodeFillEnd = QTextCursor();
}

bool TResourceEditorForm::FillNodeText() { return appendToNodeText(LaterFill); }

void TResourceEditorForm::finishNodeText() { appendToNodeText(std::numeric_limits<qsizetype>::max()); }

void TResourceEditorForm::ShowNodeData(QTreeWidgetItem* node)
{
    // What a cell editor still holds belongs to the panels being replaced.
    discardGridEditor();
    const bool filling = m_bFilling;
    m_bFilling = true;
    FullPathName->setText(NodePath(node, QStringLiteral("\\")));
    const NODE_DATA* data = IsEditableNode(node) ? NodeData(node) : nullptr;
    if (!data) {
        showNodeText(QString());
        m_sShownNodeText.clear();
        m_data.ClearDeviceTableRows(XMLValuesList, 0);
        SetNodeEditorsState(node);
        stretchGrid();
        m_bFilling = filling;
        return;
    }
    showNodeText(data->text);
    // What the edit gives back untouched, once all of it is in.
    m_sShownNodeText = data->text;
    const int n = int(data->names.size());
    m_data.ClearDeviceTableRows(XMLValuesList, n);
    SetGridLineCount(n + 1);
    for (int i = 0; i < n; ++i) {
        SetGridCell(0, i + 1, data->names[i]);
        SetGridCell(1, i + 1, data->values.value(i));
    }
    m_bNodeEditing = false;
    SetNodeEditorsState(node);
    m_bFilling = filling;
    UpdateStatusBar();
    stretchGrid();
}

void TResourceEditorForm::commitGridEditor()
{
    auto* delegate = static_cast<CEditorDelegate*>(XMLValuesList->itemDelegate());
    if (QWidget* editor = delegate->current) {
        QMetaObject::invokeMethod(XMLValuesList, "commitData", Q_ARG(QWidget*, editor));
        QMetaObject::invokeMethod(XMLValuesList, "closeEditor", Q_ARG(QWidget*, editor),
                                  Q_ARG(QAbstractItemDelegate::EndEditHint, QAbstractItemDelegate::NoHint));
        delegate->current = nullptr;
    }
}

void TResourceEditorForm::discardGridEditor()
{
    auto* delegate = static_cast<CEditorDelegate*>(XMLValuesList->itemDelegate());
    if (QWidget* editor = delegate->current) {
        delegate->current = nullptr;
        QMetaObject::invokeMethod(XMLValuesList, "closeEditor", Q_ARG(QWidget*, editor),
                                  Q_ARG(QAbstractItemDelegate::EndEditHint, QAbstractItemDelegate::RevertModelCache));
    }
}

bool TResourceEditorForm::panelsTakeEdits()
{
    return EditAsXMLItem->isChecked() && IsEditableNode(XMLTree->currentItem()) && !RefuseReadOnly();
}

void TResourceEditorForm::commitTreeEditor()
{
    auto* delegate = static_cast<CEditorDelegate*>(XMLTree->itemDelegate());
    if (QWidget* editor = delegate->current) {
        QMetaObject::invokeMethod(XMLTree, "commitData", Q_ARG(QWidget*, editor));
        if (delegate->current)
            QMetaObject::invokeMethod(XMLTree, "closeEditor", Q_ARG(QWidget*, editor),
                                      Q_ARG(QAbstractItemDelegate::EndEditHint, QAbstractItemDelegate::NoHint));
        delegate->current = nullptr;
    }
}

bool TResourceEditorForm::IsNodeDataChanged()
{
    commitGridEditor();
    QTreeWidgetItem* node = XMLTree->currentItem();
    if (!m_bNodeEditing || !node)
        return false;
    const NODE_DATA* data = NodeData(node);
    if (!data)
        return true;
    if (NodeText() != m_sShownNodeText)
        return true;
    int lines = GridLineCount() - 1;
    if (lines == 1 && GridCell(0, 1).isEmpty() && GridCell(1, 1).isEmpty())
        lines = 0;
    if (lines != data->names.size())
        return true;
    for (int i = 0; i < lines; ++i)
        if (GridCell(0, i + 1) != data->names[i] || GridCell(1, i + 1) != data->values.value(i))
            return true;
    return false;
}

bool TResourceEditorForm::CheckAttributes(bool quiet)
{
    if (!XMLTree->currentItem())
        return true;
    QString unnamed;
    const int last = GridLineCount() - 1;
    // The names of the lines before, with their line: a wide element has thousands.
    QHash<QString, int> seen;
    seen.reserve(last);
    for (int line = 1; line <= last; ++line) {
        const QString name = GridCell(0, line);
        const QString value = GridCell(1, line);
        if (name.isEmpty()) {
            if (!value.isEmpty())
                unnamed += (unnamed.isEmpty() ? QString() : QStringLiteral(", ")) + QStringLiteral("#%1").arg(line);
            continue;
        }
        if (kestrin::HasForbiddenNameChar(name)) {
            if (!quiet)
                Box(QStringLiteral("Attribute in line #%1 has incorrect name: %2.\nAttribute name must not to have "
                                   "spaces and simbols:%3")
                        .arg(line)
                        .arg(name, kestrin::ForbiddenNameChars),
                    IncorrectData, kestrin::MB_ICONERROR);
            return false;
        }
        // The lines before are all named apart, so the one found is the nearest.
        const auto earlier = seen.constFind(name);
        if (earlier != seen.cend()) {
            if (!quiet)
                Box(QStringLiteral("Attributes in lines #%1 and #%2 has equal name '%3'").arg(*earlier).arg(line).arg(name),
                    IncorrectData, kestrin::MB_ICONERROR);
            return false;
        }
        seen.insert(name, line);
    }
    if (unnamed.isEmpty())
        return true;
    if (quiet)
        return false;
    return Box(QStringLiteral("Attribute(s) in line(s) ") + unnamed
                   + QStringLiteral(" has not name! They will be deleted. Continue?"),
               Attention, 0x24)
        == kestrin::IDYES;
}

bool TResourceEditorForm::SaveNodeData(bool quiet)
{
    if (!IsNodeDataChanged()) {
        // Panels taken back to their node hold nothing unsaved.
        if (std::exchange(m_bNodeEditing, false))
            UpdateStatusBar();
        return true;
    }
    QTreeWidgetItem* node = XMLTree->currentItem();
    if (!node) {
        if (!quiet)
            kestrin::ReportInternalError("%s[1]: %s", "TResourceEditorForm::SaveNodeData", qUtf8Printable(Texts.Text(51)));
        return false;
    }
    NODE_DATA* data = NodeData(node);
    if (node->text(0).isEmpty() || !data || data->IsReadOnly()) {
        if (!quiet)
            kestrin::ReportInternalError("%s[2]: %s", "TResourceEditorForm::SaveNodeData", qUtf8Printable(Texts.Text(51)));
        return false;
    }
    const QString typed = NodeText();
    if (typed != m_sShownNodeText) {
        data->text = typed;
        data->blankSource.clear();
        m_sShownNodeText = typed;
    }
    data->names.clear();
    data->values.clear();
    for (int line = 1; line < GridLineCount(); ++line) {
        const QString name = GridCell(0, line);
        if (name.isEmpty())
            continue;
        data->names << name;
        data->values << GridCell(1, line);
    }
    m_bNodeEditing = false;
    m_bTreeChanged = true;
    UpdateStatusBar();
    return true;
}

void TResourceEditorForm::MarkNodeEditing()
{
    // A placeholder has nothing to store.
    if (!IsEditableNode(XMLTree->currentItem()))
        return;
    m_bNodeEditing = true;
    UpdateStatusBar();
}

bool TResourceEditorForm::MoveAttributeLine(int step, bool skipEmptyTail)
{
    // A value still in the cell editor belongs to the line it was typed in.
    commitGridEditor();
    int last = GridLineCount() - 1;
    if (skipEmptyTail)
        while (last > 0 && GridCell(0, last).isEmpty() && GridCell(1, last).isEmpty())
            --last;
    if (last < 1)
        return false;
    const int current = GridCurrentLine();
    const int from = std::clamp(current, 1, last);
    const int to = std::clamp(current + step, 1, last);
    if (to == from)
        return false;
    const QString name = GridCell(0, from);
    const QString value = GridCell(1, from);
    const int dir = to > from ? 1 : -1;
    const bool filling = m_bFilling;
    m_bFilling = true;
    for (int line = from; line != to; line += dir) {
        SetGridCell(0, line, GridCell(0, line + dir));
        SetGridCell(1, line, GridCell(1, line + dir));
    }
    SetGridCell(0, to, name);
    SetGridCell(1, to, value);
    m_bFilling = filling;
    return true;
}

QString TResourceEditorForm::NewNodeName(QTreeWidgetItem* parent) const
{
    QStringList captions;
    if (parent)
        for (int i = 0; i < parent->childCount(); ++i)
            captions << parent->child(i)->text(0);
    return kestrin::NextNewNodeName(captions, parent != nullptr);
}

void TResourceEditorForm::InsertNewNode(int mode)
{
    QTreeWidgetItem* context = m_pContextNode;
    if (!context || (context == m_pRoot && mode != 2))
        return;
    // A read-only node holds no children.
    if (mode == 2 && !IsEditableNode(context))
        return;
    if (IsNodeDataChanged() && (!CheckAttributes(false) || !SaveNodeData(false)))
        return;
    XMLTree->setFocus();
    QTreeWidgetItem* parent = mode == 2 ? context : context->parent();
    auto* node = new CXmlTreeItem(NewNodeName(parent), m_images);
    node->nodeData = std::make_unique<NODE_DATA>();
    node->setFlags(node->flags() | Qt::ItemIsEditable | Qt::ItemIsDragEnabled | Qt::ItemIsDropEnabled);
    setImage(node, 0);
    if (mode == 2)
        parent->addChild(node);
    else
        parent->insertChild(parent->indexOfChild(context) + (mode == 1 ? 1 : 0), node);
    XMLTree->scrollToItem(node);
    SelectNode(node);
    m_bTreeChanged = true;
    UpdateStatusBar();
}

void TResourceEditorForm::DeleteNode(QTreeWidgetItem* node)
{
    if (!node)
        return;
    QTreeWidgetItem* selected = XMLTree->currentItem();
    QTreeWidgetItem* parent = node->parent();
    const bool wasRoot = node == m_pRoot;
    const bool selectionGoes = !selected || isInside(selected, node);
    m_selectGuard = true;
    if (selectionGoes && selected) {
        // Pending panel edits go with the node.
        m_bNodeEditing = false;
        XMLTree->setCurrentItem(parent ? parent : node);
    }
    if (m_pContextNode && isInside(m_pContextNode, node))
        m_pContextNode = nullptr;
    if (m_pDropTarget && isInside(m_pDropTarget, node))
        m_pDropTarget = nullptr;
    FreeNodeData(node);
    delete node;
    m_selectGuard = false;
    if (wasRoot) {
        m_pRoot = newRoot(kestrin::NoDataCaption);
        m_pRoot->setFlags(m_pRoot->flags() | Qt::ItemIsEditable);
    }
    // The panels of a node that stays keep their edits.
    if (selectionGoes)
        ShowNodeData(XMLTree->currentItem());
    m_bTreeChanged = true;
    UpdateStatusBar();
}

QString TResourceEditorForm::XMLTreeEdited(QTreeWidgetItem* node, QString caption)
{
    if (!node)
        return caption;
    const QString old = node->text(0);
    // Read-only nodes keep the name the document gives them.
    if (NodeData(node) && NodeData(node)->IsReadOnly())
        return old;
    if (caption.isEmpty()) {
        if (!old.isEmpty()
            && Box(QStringLiteral("Node can't has empty name! It will be deleted with all attributes and child nodes."),
                   Attention, 0x121)
                != kestrin::IDOK) {
            return old;
        }
        DeleteNode(node);
        m_bTreeChanged = true;
        UpdateStatusBar();
        return QString();
    }
    if (kestrin::HasForbiddenNameChar(caption)) {
        Box(QStringLiteral("New node name incorrect: %1.\nNode name must not to have spaces and simbols:%2")
                .arg(caption, kestrin::ForbiddenNameChars),
            QStringLiteral("Incorrect node name!"), kestrin::MB_ICONERROR);
        return old;
    }
    if (QTreeWidgetItem* parent = node->parent())
        for (int i = 0; i < parent->childCount(); ++i)
            if (parent->child(i) != node && parent->child(i)->text(0) == caption) {
                Box(QStringLiteral("Inputted node name alredy exists in tree"), QStringLiteral("Error!"),
                    kestrin::MB_ICONERROR);
                return old;
            }
    auto* item = static_cast<CXmlTreeItem*>(node);
    if (!item->nodeData) {
        // A placeholder root given a name becomes the document's element.
        item->nodeData = std::make_unique<NODE_DATA>();
        item->setFlags(item->flags() | Qt::ItemIsEditable | Qt::ItemIsDragEnabled | Qt::ItemIsDropEnabled);
    }
    node->setText(0, caption);
    if (caption != old) {
        m_bTreeChanged = true;
        FullPathName->setText(NodePath(XMLTree->currentItem(), QStringLiteral("\\")));
    }
    UpdateStatusBar();
    return caption;
}

bool TResourceEditorForm::SelectNode(QTreeWidgetItem* node)
{
    if (node == XMLTree->currentItem())
        return true;
    if (!XMLTreeChanging(node))
        return false;
    m_selectGuard = true;
    XMLTree->setCurrentItem(node);
    m_selectGuard = false;
    ShowNodeData(node);
    return true;
}

bool TResourceEditorForm::XMLTreeChanging(QTreeWidgetItem*)
{
    if (IsNodeDataChanged() && (!CheckAttributes(false) || !SaveNodeData(false)))
        return false;
    return true;
}

bool TResourceEditorForm::XMLTreeContextPopup()
{
    m_pContextNode = nullptr;
    return m_pRoot && NodeData(m_pRoot);
}

void TResourceEditorForm::XMLTreeNodeContextMenu(QTreeWidgetItem* node)
{
    m_pContextNode = node;
    const bool editing = EditAsXMLItem->isChecked() && m_pRoot && NodeData(m_pRoot);
    AddBeforeItem->setEnabled(editing && node != m_pRoot);
    AddAfterItem->setEnabled(editing && node != m_pRoot);
    AddSubnodeItem->setEnabled(editing && IsEditableNode(node));
    DeleteNodeItem->setEnabled(editing);
}

void TResourceEditorForm::DeleteNodeItemClick()
{
    if (m_pContextNode && Box(QStringLiteral("Delete node?"), Attention, 0x24) == kestrin::IDYES)
        DeleteNode(m_pContextNode);
}

void TResourceEditorForm::CollapseAllItemClick()
{
    QTreeWidgetItem* context = m_pContextNode;
    if (!context)
        return;
    QTreeWidgetItem* selected = XMLTree->currentItem();
    if (selected && selected != context && isInside(selected, context) && !SelectNode(context))
        return;
    std::function<void(QTreeWidgetItem*)> collapse = [&](QTreeWidgetItem* n) {
        for (int i = 0; i < n->childCount(); ++i)
            collapse(n->child(i));
        n->setExpanded(false);
    };
    collapse(context);
}

void TResourceEditorForm::ExpandAllItemClick()
{
    QTreeWidgetItem* context = m_pContextNode;
    if (!context)
        return;
    std::function<void(QTreeWidgetItem*)> expand = [&](QTreeWidgetItem* n) {
        n->setExpanded(true);
        for (int i = 0; i < n->childCount(); ++i)
            expand(n->child(i));
    };
    expand(context);
}

void TResourceEditorForm::XMLTreeStartDrag()
{
    m_nDropMode = DROP_NONE;
    m_pDropTarget = nullptr;
}

void TResourceEditorForm::XMLTreeDragOver(QTreeWidgetItem* target, int top, int bottom, int y)
{
    if (!target) {
        if (m_pDropTarget)
            MarkDropPosition(m_pDropTarget, m_nDropMode, true);
        m_pDropTarget = nullptr;
        m_nDropMode = DROP_NONE;
        return;
    }
    QTreeWidgetItem* dragged = XMLTree->currentItem();
    const bool accepted = EditAsXMLItem->isChecked() && dragged && target != dragged && !isInside(target, dragged)
        && dragged != m_pRoot && NodeData(dragged);
    int mode = DROP_NONE;
    if (accepted) {
        if (target == m_pRoot)
            mode = DROP_CHILD;
        else
            mode = kestrin::DropZone(top, bottom, y);
        // A read-only node holds no children: its middle counts as the nearer gap.
        if (mode == DROP_CHILD && target != m_pRoot && !IsEditableNode(target))
            mode = y < (top + bottom) / 2 ? DROP_BEFORE : DROP_AFTER;
    }
    if (mode != m_nDropMode || target != m_pDropTarget) {
        if (m_pDropTarget)
            MarkDropPosition(m_pDropTarget, m_nDropMode, true);
        MarkDropPosition(target, mode, false);
        m_nDropMode = mode;
        m_pDropTarget = mode == DROP_NONE ? nullptr : target;
    }
}

void TResourceEditorForm::MarkDropPosition(QTreeWidgetItem* node, int mode, bool clear)
{
    if (!node || mode == DROP_NONE)
        return;
    QTreeWidgetItem* parent = node->parent();
    QTreeWidgetItem* other = nullptr;
    int image = 0;
    int otherImage = 0;
    if (mode == DROP_BEFORE) {
        image = 2;
        otherImage = 3;
        if (parent && parent->indexOfChild(node) > 0)
            other = parent->child(parent->indexOfChild(node) - 1);
    } else if (mode == DROP_AFTER) {
        image = 3;
        otherImage = 2;
        if (parent && parent->indexOfChild(node) + 1 < parent->childCount())
            other = parent->child(parent->indexOfChild(node) + 1);
    } else {
        image = 4;
        otherImage = 3;
        if (node->childCount() > 0)
            other = node->child(node->childCount() - 1);
    }
    setImage(node, clear ? 0 : image);
    if (other)
        setImage(other, clear ? 0 : otherImage);
}

bool TResourceEditorForm::XMLTreeDragDrop()
{
    QTreeWidgetItem* target = m_pDropTarget;
    QTreeWidgetItem* dragged = XMLTree->currentItem();
    if (!target || m_nDropMode == DROP_NONE || !dragged || isInside(target, dragged))
        return false;
    const int mode = m_nDropMode;
    MarkDropPosition(target, mode, true);
    m_pDropTarget = nullptr;
    m_nDropMode = DROP_NONE;
    m_selectGuard = true;
    const bool expanded = dragged->isExpanded();
    QTreeWidgetItem* from = dragged->parent();
    if (from)
        from->takeChild(from->indexOfChild(dragged));
    else
        XMLTree->takeTopLevelItem(XMLTree->indexOfTopLevelItem(dragged));
    if (mode == DROP_CHILD) {
        target->addChild(dragged);
    } else {
        QTreeWidgetItem* parent = target->parent();
        const int at = parent->indexOfChild(target) + (mode == DROP_AFTER ? 1 : 0);
        parent->insertChild(at, dragged);
    }
    dragged->setExpanded(expanded);
    XMLTree->setCurrentItem(dragged);
    m_selectGuard = false;
    m_bTreeChanged = true;
    FullPathName->setText(NodePath(dragged, QStringLiteral("\\")));
    UpdateStatusBar();
    return true;
}

void TResourceEditorForm::XMLTreeEndDrag()
{
    if (m_pDropTarget)
        MarkDropPosition(m_pDropTarget, m_nDropMode, true);
    m_nDropMode = DROP_NONE;
    m_pDropTarget = nullptr;
}

void TResourceEditorForm::ClearNodeTextBtnClick()
{
    if (!panelsTakeEdits())
        return;
    // The rest of a text being put in goes with it.
    endNodeFill();
    NodeTextEdit->clear();
}

void TResourceEditorForm::XMLArgumentUpBtnClick()
{
    if (!panelsTakeEdits())
        return;
    if (!MoveAttributeLine(-1, true))
        return;
    MarkNodeEditing();
    SetGridCurrentLine(GridCurrentLine() - 1);
}

void TResourceEditorForm::XMLArgumentDoneBtnClick()
{
    if (!panelsTakeEdits())
        return;
    if (!MoveAttributeLine(1, true))
        return;
    MarkNodeEditing();
    SetGridCurrentLine(GridCurrentLine() + 1);
}

void TResourceEditorForm::XMLArgumentNewBtnClick()
{
    if (!panelsTakeEdits())
        return;
    commitGridEditor();
    XMLValuesList->setFocus();
    const int current = std::max(XMLValuesList->currentRow(), 0);
    XMLValuesList->setCurrentCell(current, 0);
    const int last = GridLineCount() - 1;
    if (!GridCell(0, last).isEmpty() || !GridCell(1, last).isEmpty()) {
        SetGridLineCount(last + 2);
        MarkNodeEditing();
        SetGridCurrentLine(last + 1);
    } else {
        SetGridCurrentLine(last);
    }
    XMLValuesList->setCurrentCell(XMLValuesList->currentRow(), 0);
}

void TResourceEditorForm::XMLArgumentDelBtnClick()
{
    if (!panelsTakeEdits())
        return;
    commitGridEditor();
    const int current = GridCurrentLine();
    const int count = GridLineCount();
    if (current < 1 || current > count - 1)
        return;
    MoveAttributeLine(count, false);
    m_data.ClearDeviceTableRows(XMLValuesList, count - 2);
    SetGridLineCount(std::max(count - 1, 2));
    MarkNodeEditing();
}

void TResourceEditorForm::UndoNodeItemClick()
{
    if (FormatsPages->currentIndex() != TREE_PAGE)
        return;
    if (m_bNodeEditing
        && Box(QStringLiteral("Your node attributes changes will be lost. Continue?"), Attention, 0x24) != kestrin::IDYES)
        return;
    ShowNodeData(XMLTree->currentItem());
}

bool TResourceEditorForm::CheckNodeNames(QTreeWidgetItem* node, bool quiet)
{
    if (!node)
        return true;
    return checkNodeNames(node, treeModel(node), quiet);
}

bool TResourceEditorForm::checkNodeNames(QTreeWidgetItem* node, const XML_TREE_NODE& model, bool quiet)
{
    QString parentPath;
    if (node->parent())
        parentPath = NodePath(node->parent(), QStringLiteral("/"));
    const QString found = kestrin::FindSameSiblings(model, parentPath);
    if (found.isEmpty())
        return true;
    if (!quiet)
        Box(QStringLiteral("More that one nodes has name '") + found + QLatin1Char('\''), IncorrectTree,
            kestrin::MB_ICONERROR);
    return false;
}

bool TResourceEditorForm::SaveTreeToBuffer(bool quiet)
{
    commitTreeEditor();
    commitGridEditor();
    if (IsNodeDataChanged() && !CheckAttributes(quiet))
        return false;
    if (!SaveNodeData(quiet))
        return false;
    if (!m_bTreeChanged)
        return true;
    if (XMLTree->topLevelItemCount() > 1) {
        if (!quiet)
            Box(QStringLiteral("More that one root nodes exists in tree!"), IncorrectTree, kestrin::MB_ICONERROR);
        return false;
    }
    // One copy of the tree serves the check and the writing.
    const XML_TREE_NODE model = m_pRoot ? treeModel(m_pRoot) : XML_TREE_NODE();
    if (m_pRoot && !checkNodeNames(m_pRoot, model, quiet))
        return false;
    QByteArray bytes;
    QString error;
    const bool written = m_pRoot && kestrin::WriteXmlTree(model, m_Parsed, bytes, &error);
    if (written) {
        m_Document = bytes;
        // The tree stays, and the document parsed last still frames it: the
        // new one is parsed only when the XML page shows it (a large one
        // takes longer than an apply may).
        RefreshViews(RV_TEXT);
        m_bParseStale = true;
        putOffPage(XML_PAGE);
    }
    m_bTreeChanged = !written && m_bTreeChanged;
    if (written)
        m_bDocumentChanged = true;
    UpdateStatusBar();
    if (!written && !quiet)
        Box(QStringLiteral("Error during XML parser using: ") + error, QStringLiteral("Error!"), kestrin::MB_ICONERROR);
    return written;
}
