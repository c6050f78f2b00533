#include "monitoring/ui/ComMonitorView.h"

#include "library/Textsu.h"

#include <QAction>
#include <QApplication>
#include <QClipboard>
#include <QFontDatabase>
#include <QFontInfo>
#include <QFontMetrics>
#include <QGlyphRun>
#include <QRawFont>
#include <QPainter>
#include <QStyledItemDelegate>
#include <QHash>
#include <QPalette>
#include <QScrollBar>

#include <algorithm>
#include <cmath>

namespace kestrin {

namespace {

// Every drawn row asks for its font: the font database is asked once per
// family, not per row (it goes to fontconfig each time).
bool knownFamily(const QString& family)
{
    static QHash<QString, bool> known;
    auto it = known.constFind(family);
    if (it == known.constEnd())
        it = known.insert(family, QFontDatabase::hasFamily(family));
    return it.value();
}

QFont lineFont(const CShowParameters* style)
{
    static const QFont fixed = QFontDatabase::systemFont(QFontDatabase::FixedFont);
    QFont font = fixed;
    if (!style)
        return font;
    // "Courier New" is the stored default; without it the system's
    // monospace font stands in.
    const QString family = style->FontName;
    if (!family.isEmpty() && knownFamily(family))
        font.setFamily(family);
    if (style->FontSize > 0)
        font.setPointSize(style->FontSize);
    font.setBold(style->Bold);
    font.setItalic(style->Italic);
    font.setUnderline(style->Underline);
    return font;
}

// Draws a line as plain text. Lines are long (a packet's data in hex) and
// most of each lies outside the view: in a fixed-pitch font only the
// characters in sight are laid out, which is where a repaint spends its time.
// Element rows are drawn from the ring directly: the style's font is made
// once per style, not per row and role, and nothing but the line is asked.
class CPacketLineDelegate final : public QStyledItemDelegate {
public:
    using QStyledItemDelegate::QStyledItemDelegate;

    void paint(QPainter* painter, const QStyleOptionViewItem& option, const QModelIndex& index) const override
    {
        const auto* model = qobject_cast<const CPacketLogModel*>(index.model());
        const CLoggedPacket* element = model ? model->Element(index.row()) : nullptr;
        if (!element) {
            paintGeneric(painter, option, index);
            return;
        }
        const Look& look = lookOf(element->m_pStyle.get());
        if (!look.fixedPitch) {
            paintGeneric(painter, option, index);
            return;
        }
        bool selected = false;
        QPalette::ColorGroup group = QPalette::Normal;
        const QRect text = drawFrame(painter, option, selected, group);
        const auto [skip, take] = visibleSpan(text, option.widget, look.advance);
        model->RowBytes(index.row(), m_line);
        if (skip >= m_line.size())
            return;
        const int n = int(std::min<qsizetype>(take, m_line.size() - skip));
        const QColor pen = selected ? option.palette.color(group, QPalette::HighlightedText)
                                    : ComMonitorColor(look.color, QApplication::palette());
        const qreal x = text.left() + skip * look.advance;
        const qreal baseline = text.top() + (text.height() - look.height) / 2 + look.ascent;
        painter->save();
        painter->setPen(pen);
        if (look.glyphs) {
            // A line is hex digits and a few signs, one glyph each at the
            // font's fixed advance: nothing to shape.
            m_indexes.resize(n);
            m_positions.resize(n);
            const char* c = m_line.constData() + skip;
            for (int i = 0; i < n; ++i) {
                const auto u = uint8_t(c[i]);
                m_indexes[i] = u >= 32 && u < 127 ? look.glyph[u - 32] : look.glyph[0];
                m_positions[i] = QPointF(i * look.advance, 0);
            }
            QGlyphRun run;
            run.setRawFont(look.raw);
            run.setGlyphIndexes(m_indexes);
            run.setPositions(m_positions);
            run.setUnderline(look.underline);
            painter->drawGlyphRun(QPointF(x, baseline), run);
        } else {
            painter->setFont(look.font);
            painter->drawText(QPointF(x, baseline), QString::fromLatin1(m_line.constData() + skip, n));
        }
        painter->restore();
    }

    // The rows are as wide as the longest line shown, not the line that
    // happens to be the sample: the horizontal scroll bar keeps its range
    // while lines come, and the sample is not laid out on every update.
    QSize sizeHint(const QStyleOptionViewItem& option, const QModelIndex& index) const override
    {
        const auto* model = qobject_cast<const CPacketLogModel*>(index.model());
        const CLoggedPacket* element = model ? model->Element(index.row()) : nullptr;
        if (!element)
            return QStyledItemDelegate::sizeHint(option, index);
        const Look& look = lookOf(element->m_pStyle.get());
        const QWidget* widget = option.widget;
        QStyle* style = widget ? widget->style() : QApplication::style();
        // A row of one character, as the style lays it out: once per look
        // and style (the style lays out the text each time it is asked).
        if (look.cellStyle != style) {
            QStyleOptionViewItem opt = option;
            opt.features |= QStyleOptionViewItem::HasDisplay;
            opt.font = look.font;
            opt.fontMetrics = QFontMetrics(look.font);
            opt.text = QStringLiteral("0");
            look.cell = style->sizeFromContents(QStyle::CT_ItemViewItem, &opt, QSize(), widget);
            look.cellStyle = style;
        }
        QSize size = look.cell;
        size.rwidth() += int(std::ceil((std::max(model->WidestLine(), 1) - 1) * look.advance));
        return size;
    }

private:
    struct Look {
        const CShowParameters* style = nullptr;
        QString family;
        int32_t size = 0, color = 0;
        bool bold = false, italic = false, underline = false, valid = false;
        QFont font;
        qreal advance = 1, ascent = 0, height = 0;
        bool fixedPitch = false;
        // The font's glyphs of the printable ASCII characters, when it has
        // all of them, one glyph to a character.
        QRawFont raw;
        quint32 glyph[95] = {};
        bool glyphs = false;
        // The size of a one-character row and the style that gave it.
        mutable QSize cell;
        mutable const QStyle* cellStyle = nullptr;

        bool matches(const CShowParameters* s) const
        {
            return valid && s == style
                && (!s
                    || (s->FontName == family && s->FontSize == size && s->Color == color && s->Bold == bold
                        && s->Italic == italic && s->Underline == underline));
        }
    };

    // Most lines share one or two styles; a style edited since shows anew.
    const Look& lookOf(const CShowParameters* s) const
    {
        for (const Look& look : m_looks)
            if (look.matches(s))
                return look;
        Look& look = m_looks[m_nextLook];
        m_nextLook = (m_nextLook + 1) % int(std::size(m_looks));
        look.style = s;
        look.family = s ? s->FontName : QString();
        look.size = s ? s->FontSize : 0;
        look.color = s ? s->Color : clWindowText;
        look.bold = s && s->Bold;
        look.italic = s && s->Italic;
        look.underline = s && s->Underline;
        look.font = lineFont(s);
        const QFontMetricsF metrics(look.font);
        look.advance = std::max<qreal>(1, metrics.horizontalAdvance(QLatin1Char('0')));
        look.ascent = metrics.ascent();
        look.height = metrics.height();
        look.fixedPitch = QFontInfo(look.font).fixedPitch();
        look.raw = QRawFont::fromFont(look.font);
        look.glyphs = false;
        if (look.raw.isValid()) {
            QString ascii;
            for (char16_t c = 32; c < 127; ++c)
                ascii += QChar(c);
            const QList<quint32> found = look.raw.glyphIndexesForString(ascii);
            look.glyphs = found.size() == 95 && !found.sliced(1).contains(0u);
            if (look.glyphs)
                std::copy(found.begin(), found.end(), look.glyph);
        }
        look.cellStyle = nullptr;
        look.valid = true;
        return look;
    }

    // Draws a row's selection and focus; returns where its text goes.
    static QRect drawFrame(QPainter* painter, const QStyleOptionViewItem& opt, bool& selected, QPalette::ColorGroup& group)
    {
        const QWidget* widget = opt.widget;
        QStyle* style = widget ? widget->style() : QApplication::style();
        selected = opt.state & QStyle::State_Selected;
        group = opt.state & QStyle::State_Enabled ? QPalette::Normal : QPalette::Disabled;
        if (selected)
            painter->fillRect(opt.rect, opt.palette.brush(group, QPalette::Highlight));
        if (opt.state & QStyle::State_HasFocus) {
            QStyleOptionFocusRect focus;
            focus.QStyleOption::operator=(opt);
            focus.backgroundColor = opt.palette.color(group, selected ? QPalette::Highlight : QPalette::Base);
            style->drawPrimitive(QStyle::PE_FrameFocusRect, &focus, painter, widget);
        }
        const int margin = style->pixelMetric(QStyle::PM_FocusFrameHMargin, nullptr, widget) + 1;
        return opt.rect.adjusted(margin, 0, -margin, 0);
    }

    // The first character of a line in sight and how many can be, at a
    // fixed advance.
    static std::pair<int, int> visibleSpan(const QRect& text, const QWidget* widget, qreal advance)
    {
        const QRect shown = widget ? text.intersected(widget->rect()) : text;
        return {std::max(0, int((shown.left() - text.left()) / advance)), int(shown.width() / advance) + 2};
    }

    // The marker and lines in a proportional font: through the model's roles.
    void paintGeneric(QPainter* painter, const QStyleOptionViewItem& option, const QModelIndex& index) const
    {
        QStyleOptionViewItem opt = option;
        initStyleOption(&opt, index);
        bool selected = false;
        QPalette::ColorGroup group = QPalette::Normal;
        QRect text = drawFrame(painter, opt, selected, group);
        QString line = opt.text;
        const QFontMetrics metrics(opt.font);
        const int advance = metrics.horizontalAdvance(QLatin1Char('0'));
        if (opt.widget && advance > 0 && QFontInfo(opt.font).fixedPitch()) {
            const auto [skip, take] = visibleSpan(text, opt.widget, advance);
            line = line.mid(skip, take);
            text.setLeft(text.left() + skip * advance);
        }
        painter->save();
        painter->setFont(opt.font);
        painter->setPen(opt.palette.color(group, selected ? QPalette::HighlightedText : QPalette::Text));
        painter->drawText(text, int(Qt::AlignLeft | Qt::AlignVCenter | Qt::TextSingleLine), line);
        painter->restore();
    }

    mutable Look m_looks[4];
    mutable int m_nextLook = 0;
    mutable QByteArray m_line;
    mutable QList<quint32> m_indexes;
    mutable QList<QPointF> m_positions;
};

} // namespace

QColor ComMonitorColor(int32_t value, const QPalette& palette)
{
    const uint32_t v = uint32_t(value);
    if (v & 0x80000000u) {
        switch (v & 0xFF) {
        case 0x10: // grey text
            return palette.color(QPalette::Disabled, QPalette::Text);
        case 0x05: // window background
            return palette.color(QPalette::Base);
        case 0x0D: // highlight
            return palette.color(QPalette::Highlight);
        case 0x0E:
            return palette.color(QPalette::HighlightedText);
        default: // window text and the rest
            return palette.color(QPalette::Text);
        }
    }
    return QColor(int(v & 0xFF), int(v >> 8 & 0xFF), int(v >> 16 & 0xFF));
}

int CPacketLogModel::rowCount(const QModelIndex& parent) const
{
    return parent.isValid() ? 0 : m_elements + (m_marker ? 1 : 0);
}

const CLoggedPacket* CPacketLogModel::Element(int row) const
{
    if (!m_log)
        return nullptr;
    const int i = row - (m_marker ? 1 : 0);
    const CPacketRing& ring = *m_log->m_Ring;
    if (i < 0 || i >= m_elements || ring.count <= 0)
        return nullptr;
    // Rows stand for the elements added up to the last update, oldest
    // first; element number s of the ring lies at s modulo its size. One
    // that was overwritten since shows nothing until the next update.
    const int64_t seq = m_total - m_elements + i;
    if (seq < 0 || seq >= ring.total)
        return nullptr;
    if (seq < ring.total - ring.stored)
        return m_log->Kept(seq);
    return &ring.data[seq % ring.count];
}

QString CPacketLogModel::RowText(int row) const
{
    if (m_marker && row == 0)
        return Texts.Text(825);
    const CLoggedPacket* e = Element(row);
    if (!e)
        return QString();
    ++dataCalls;
    return e->Format(false);
}

void CPacketLogModel::RowBytes(int row, QByteArray& out) const
{
    out.clear();
    if (const CLoggedPacket* e = Element(row)) {
        ++dataCalls;
        e->FormatViewBytes(out);
    }
}

void CPacketLogModel::widen(int64_t from)
{
    const CPacketRing& ring = *m_log->m_Ring;
    if (ring.count <= 0)
        return;
    for (int64_t seq = std::max(from, ring.total - ring.stored); seq < ring.total; ++seq)
        m_widest = std::max(m_widest, ring.data[seq % ring.count].TextLength(false));
}

QVariant CPacketLogModel::data(const QModelIndex& index, int role) const
{
    if (!index.isValid())
        return {};
    const bool marker = m_marker && index.row() == 0;
    const CLoggedPacket* e = marker ? nullptr : Element(index.row());
    if (!marker && !e)
        return {};
    switch (role) {
    case Qt::DisplayRole:
        return RowText(index.row());
    case Qt::FontRole: {
        if (marker) {
            QFont font = QApplication::font();
            font.setPointSize(10);
            font.setBold(true);
            font.setItalic(true);
            return font;
        }
        return lineFont(e->m_pStyle.get());
    }
    case Qt::ForegroundRole:
        return ComMonitorColor(marker ? clGrayText : e->m_pStyle ? e->m_pStyle->Color : clWindowText,
                               QApplication::palette());
    default:
        return {};
    }
}

void CPacketLogModel::Clear()
{
    if (m_log)
        m_log->KeepShown(0, 0);
    beginResetModel();
    m_log = nullptr;
    m_elements = m_total = 0;
    m_widest = 0;
    m_marker = false;
    endResetModel();
}

void CPacketLogModel::Update(CPacketLog* log, bool full, bool inPlace)
{
    if (!log)
        return;
    const CPacketRing& ring = *log->m_Ring;
    if (full || log != m_log || ring.total < m_total || m_elements > ring.stored) {
        beginResetModel();
        m_log = log;
        m_total = ring.total;
        m_elements = ring.stored;
        m_marker = log->LostLines();
        m_widest = 0;
        widen(0);
        keepShown();
        endResetModel();
        return;
    }
    const int64_t added = ring.total - m_total;
    if (added == 0)
        return;
    const int offset = m_marker ? 1 : 0;
    const int drop = int(std::min<int64_t>(m_elements, std::max<int64_t>(0, m_elements + added - ring.stored)));
    const int widest = m_widest;
    widen(m_total);
    if (inPlace && m_marker && drop > 0 && m_elements == ring.stored && m_widest == widest) {
        // A full ring: as many lines drop out as come in. No wider line
        // came: the rows keep their count and size and show newer lines, no
        // rows to lay out again (nor scroll bars to draw).
        m_total = ring.total;
        keepShown();
        m_inPlace = true;
        emit dataChanged(index(offset), index(offset + m_elements - 1), {Qt::DisplayRole});
        m_inPlace = false;
        return;
    }
    if (drop > 0) {
        beginRemoveRows(QModelIndex(), offset, offset + drop - 1);
        m_elements -= drop; // the rows left are the newest of the old ones
        endRemoveRows();
    }
    if (log->LostLines() && !m_marker) {
        beginInsertRows(QModelIndex(), 0, 0);
        m_marker = true;
        endInsertRows();
    }
    const int insert = ring.stored - m_elements;
    m_total = ring.total;
    if (insert > 0) {
        const int first = rowCount();
        beginInsertRows(QModelIndex(), first, first + insert - 1);
        m_elements += insert;
        endInsertRows();
    }
    keepShown();
}

// The rows show these lines until the next update, overwritten or not.
void CPacketLogModel::keepShown()
{
    m_log->KeepShown(m_total - m_elements, m_total);
}

CComMonitorView::CComMonitorView(QWidget* parent) : QListView(parent), m_model(new CPacketLogModel(this))
{
    // Opaque: a scroll bar that moves repaints the view's own corner and
    // frame, not every widget of the window behind it.
    setAutoFillBackground(true);
    setModel(m_model);
    setItemDelegate(new CPacketLineDelegate(this));
    setUniformItemSizes(true);
    setSelectionMode(QAbstractItemView::ExtendedSelection);
    setEditTriggers(QAbstractItemView::NoEditTriggers);
    setHorizontalScrollBarPolicy(Qt::ScrollBarAsNeeded);
    setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
    auto* copy = new QAction(this);
    copy->setShortcut(QKeySequence::Copy);
    copy->setShortcutContext(Qt::WidgetShortcut);
    connect(copy, &QAction::triggered, this, &CComMonitorView::CopySelection);
    addAction(copy);
    m_coalesce.setSingleShot(true);
    connect(&m_coalesce, &QTimer::timeout, this, &CComMonitorView::flushPending);
    m_sinceUpdate.start();
    SetPacketLogView(this);
}

CComMonitorView::~CComMonitorView()
{
    if (PacketLogView() == this)
        SetPacketLogView(nullptr);
}

void CComMonitorView::ShowLog(CPacketLog* log, bool full)
{
    QScrollBar* bar = verticalScrollBar();
    const bool atEnd = bar->value() >= bar->maximum();
    const bool hadSelection = selectionModel()->hasSelection();
    const int64_t before = m_model->Log() == log ? m_model->Total() : 0;
    // Rows may show other lines in place only while no line is picked or
    // has the caret: those stay on their line.
    const QModelIndex caret = currentIndex();
    const bool onMarker = m_model->HasMarker() && caret.row() == 0;
    m_model->Update(log, full, !hadSelection && (!caret.isValid() || onMarker));
    // More new lines than the view has rows: they pass unread, however often
    // they are drawn.
    const int rowHeight = std::max(1, sizeHintForRow(m_model->rowCount() - 1));
    m_flooded = !full && log->m_Ring->total - before > viewport()->height() / rowHeight;
    if (hadSelection && !selectionModel()->hasSelection() && !full && m_model->rowCount() > 0) {
        // The selected lines were dropped: the caret goes behind the marker.
        const QModelIndex behind = m_model->index(m_model->HasMarker() ? 1 : 0, 0);
        setCurrentIndex(behind);
    }
    if (atEnd)
        scrollToBottom();
    m_sinceUpdate.restart();
}

void CComMonitorView::dataChanged(const QModelIndex& topLeft, const QModelIndex& bottomRight, const QList<int>& roles)
{
    // Rows that show newer lines of no greater width: the list would lay
    // every row and both scroll bars out again for nothing; they are drawn.
    if (m_model->ChangingInPlace())
        QAbstractItemView::dataChanged(topLeft, bottomRight, roles);
    else
        QListView::dataChanged(topLeft, bottomRight, roles);
}

// A view that follows the newest line goes on following it at its new size.
void CComMonitorView::resizeEvent(QResizeEvent* event)
{
    QScrollBar* bar = verticalScrollBar();
    const bool atEnd = bar->value() >= bar->maximum();
    QListView::resizeEvent(event);
    if (atEnd)
        scrollToBottom();
}

void CComMonitorView::ClearView()
{
    m_pendingLog = nullptr;
    m_coalesce.stop();
    m_model->Clear();
}

void CComMonitorView::PacketStored(CPacketLog* log)
{
    if (!FollowEveryPacket)
        return;
    m_pendingLog = log;
    if (m_coalesce.isActive())
        return;
    // At most one update per event-loop turn and per UpdatePeriodMs: at
    // line rate every update repaints all visible rows (and the scroll bar),
    // and more often is more than the eye follows. While every update brings
    // more than a view of lines, half as often.
    const qint64 period = m_flooded ? 2 * UpdatePeriodMs : UpdatePeriodMs;
    m_coalesce.start(int(std::max<qint64>(0, period - m_sinceUpdate.elapsed())));
}

void CComMonitorView::flushPending()
{
    CPacketLog* log = std::exchange(m_pendingLog, nullptr);
    if (log && FollowEveryPacket && log->IsShown())
        ShowLog(log, false);
}

void CComMonitorView::CopySelection()
{
    QModelIndexList rows = selectionModel()->selectedRows();
    std::sort(rows.begin(), rows.end(), [](const QModelIndex& a, const QModelIndex& b) { return a.row() < b.row(); });
    QStringList lines;
    for (const QModelIndex& i : rows)
        lines << m_model->RowText(i.row());
    if (!lines.isEmpty())
        QApplication::clipboard()->setText(lines.join(QStringLiteral("\r\n")));
}

} // namespace kestrin
