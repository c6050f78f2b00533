#include "scripts/ui/ScriptAttributePanel.h"

#include "library/MessagesSystem.h"
#include "library/Textsu.h"
#include "link/DataM.h"
#include "link/ui/DataDialogs.h"
#include "parameters/NavigatorParameter.h"
#include "platform/IniFile.h"
#include "platform/TextCodec.h"
#include "scripts/Script.h"
#include "scripts/ScriptNodes.h"
#include "scripts/ScriptTmplItem.h"
#include "scripts/ScriptTmplTunes.h"
#include "scripts/ui/ScriptsEditorF.h"

#include <QComboBox>
#include <QCoreApplication>
#include <QCursor>
#include <QEvent>
#include <QFontMetricsF>
#include <QHash>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QDropEvent>
#include <QKeySequence>
#include <QMenu>
#include <QMimeData>
#include <QPlainTextEdit>
#include <QScopedValueRollback>
#include <QScrollArea>
#include <QSplitter>
#include <QStyle>
#include <QStyledItemDelegate>
#include <QTableWidget>
#include <QTextCursor>
#include <QTextDocument>
#include <QTextEdit>
#include <QTimer>
#include <QToolButton>
#include <QVBoxLayout>

#include <algorithm>
#include <numeric>
#include <array>
#include <cmath>
#include <limits>
#include <memory>
#include <typeinfo>
#include <utility>
#include <vector>

namespace kestrin {

QString RawBoxText(const QPlainTextEdit* box)
{
    return box->document()->toRawText();
}

QString RawBoxText(const QTextEdit* box)
{
    return box->document()->toRawText();
}

// A part of the own text the box takes in one turn.
constexpr qsizetype TextPart = 256 * 1024;
// Rows of the grid made at a node's selection, and then in a turn.
constexpr int RowsAtOnce = 200;
constexpr size_t RowsPart = 5000;

// Up to most characters of the text from start, ending after a line break
// when there is one: a part never splits a CR LF.
qsizetype PartLength(const QString& text, qsizetype start, qsizetype most)
{
    if (text.size() - start <= most)
        return text.size() - start;
    const qsizetype end = text.lastIndexOf(u'\n', start + most - 1);
    return end >= start ? end + 1 - start : most - (text[start + most - 1] == u'\r' ? 1 : 0);
}

QByteArray StoredLines(const QString& raw, const QByteArray& original)
{
    const QString end = original.contains("\r\n") ? QStringLiteral("\r\n")
                        : original.contains('\r') && !original.contains('\n') ? QStringLiteral("\r")
                                                                               : QStringLiteral("\n");
    QString text = raw;
    text.replace(QChar::ParagraphSeparator, end);
    text.replace(QChar::LineSeparator, end);
    return toCp1251(text);
}

QString BoxLines(const QString& raw)
{
    QString text = raw;
    text.replace(QChar::ParagraphSeparator, u'\n');
    text.replace(QChar::LineSeparator, u'\n');
    return text;
}

QByteArray EditedBytes(const QByteArray& original, const QString& shown, const QString& edited)
{
    if (edited == shown)
        return original;
    // Where each shown character starts in the original: a CR LF pair is one
    // paragraph break, as are a lone CR and a lone LF.
    const QString decoded = fromCp1251(original);
    if (decoded.size() != original.size())
        return StoredLines(edited, original);
    std::vector<int> starts;
    starts.reserve(size_t(original.size()) + 1);
    QString expected;
    expected.reserve(original.size());
    for (int i = 0; i < original.size(); ++i) {
        starts.push_back(i);
        const char c = original[i];
        if (c == '\r' || c == '\n') {
            if (c == '\r' && i + 1 < original.size() && original[i + 1] == '\n')
                ++i;
            expected += QChar::ParagraphSeparator;
        } else {
            expected += decoded[i];
        }
    }
    starts.push_back(int(original.size()));
    if (expected != shown)
        return StoredLines(edited, original);
    qsizetype head = 0;
    const qsizetype limit = std::min(shown.size(), edited.size());
    while (head < limit && shown[head] == edited[head])
        ++head;
    qsizetype tail = 0;
    while (tail < limit - head && shown[shown.size() - 1 - tail] == edited[edited.size() - 1 - tail])
        ++tail;
    // Only the span the user changed is written anew; the bytes around it stay.
    const int from = starts[size_t(head)];
    const int to = starts[size_t(shown.size() - tail)];
    return original.left(from) + StoredLines(edited.mid(head, edited.size() - head - tail), original)
           + original.mid(to);
}

namespace {

// The panel shows the node edited: its boxes are about it.
int NodeBox(const QString& text, const QString& caption, unsigned flags)
{
    return MessagesSystem.MessageBox(text, caption, flags, EditedNodeBond());
}

const QString SettingsSection = QStringLiteral("SCRIPTS");
const QString WidthKey = QStringLiteral("AttrGridCol0Width");
constexpr int MarkRole = Qt::UserRole + 1;
// The name a row held before the user's last edit of it.
constexpr int AcceptedNameRole = Qt::UserRole + 2;

QString DuplicateNameMessage(const QString& name)
{
    return QStringLiteral("Attribute '%1' is already in the list: each attribute name may stand in one row only.").arg(name);
}

IniFile* Settings()
{
    TData* data = TData::Instance();
    return data ? data->Settings() : nullptr;
}

bool HasBlank(const QString& text)
{
    for (QChar c : text)
        if (c == u' ' || c == u'\t' || c == u'\n' || c == u'\r')
            return true;
    return false;
}

// The text a cell stands for, and what it shows of it; escaped when control
// characters show as escapes.
constexpr int StoredRole = Qt::UserRole + 3;
constexpr int ShownRole = Qt::UserRole + 4;
constexpr int EscapedRole = Qt::UserRole + 5;
// A value of megabytes, shown whole, is laid out and elided at every paint:
// the cell shows its start, and its editor and the node keep it whole.
constexpr int MostCellText = 1000;

bool IsControl(QChar c)
{
    return c.unicode() < 0x20 || c.unicode() == 0x7F;
}

bool IsHexDigit(QChar c)
{
    return (c >= u'0' && c <= u'9') || (c >= u'a' && c <= u'f') || (c >= u'A' && c <= u'F');
}

// A control character would show as a box: a text holding one shows its
// control characters as escapes and its backslashes doubled, so that an edit
// of it reads back. Other texts show as they are, backslashes and all.
QString ShownCellText(const QString& text)
{
    if (std::none_of(text.begin(), text.end(), IsControl))
        return text;
    QString out;
    out.reserve(text.size() + 8);
    for (QChar c : text) {
        switch (c.unicode()) {
        case u'\\': out += QLatin1String("\\\\"); break;
        case u'\t': out += QLatin1String("\\t"); break;
        case u'\r': out += QLatin1String("\\r"); break;
        case u'\n': out += QLatin1String("\\n"); break;
        case u'\b': out += QLatin1String("\\b"); break;
        case u'\a': out += QLatin1String("\\a"); break;
        case u'\f': out += QLatin1String("\\f"); break;
        case u'\v': out += QLatin1String("\\v"); break;
        default:
            if (IsControl(c))
                out += QStringLiteral("\\x%1").arg(c.unicode(), 2, 16, QChar(u'0'));
            else
                out += c;
        }
    }
    return out;
}

// The escapes of an edited cell that showed escapes, resolved; an unknown
// escape stays as typed.
QString TypedCellText(const QString& text)
{
    QString out;
    out.reserve(text.size());
    for (qsizetype i = 0; i < text.size(); ++i) {
        const QChar c = text[i];
        if (c != u'\\' || i + 1 == text.size()) {
            out += c;
            continue;
        }
        const QChar next = text[i + 1];
        static const QString letters = QStringLiteral("\\trnbafv");
        static const QString meant = QStringLiteral("\\\t\r\n\b\a\f\v");
        if (const qsizetype k = letters.indexOf(next); k >= 0) {
            out += meant[k];
            ++i;
            continue;
        }
        const QString digits = text.mid(i + 2, 2);
        if (next == u'x' && digits.size() == 2 && std::all_of(digits.begin(), digits.end(), IsHexDigit)) {
            out += QChar(char16_t(digits.toUInt(nullptr, 16)));
            i += 3;
            continue;
        }
        out += c;
    }
    return out;
}

// A line editor cuts what it is given at its length limit: a value longer
// than that would lose its end by merely opening its cell.
class CellDelegate final : public QStyledItemDelegate {
public:
    using QStyledItemDelegate::QStyledItemDelegate;
    QWidget* createEditor(QWidget* parent, const QStyleOptionViewItem& option, const QModelIndex& index) const override
    {
        const QVariant stored = index.data(StoredRole);
        if ((stored.isValid() ? stored : index.data(Qt::EditRole)).toString().size() > MostLineEditText)
            return nullptr;
        QWidget* editor = QStyledItemDelegate::createEditor(parent, option, index);
        if (auto* line = qobject_cast<QLineEdit*>(editor))
            line->setMaxLength(std::numeric_limits<int>::max());
        return editor;
    }
    void setEditorData(QWidget* editor, const QModelIndex& index) const override
    {
        auto* line = qobject_cast<QLineEdit*>(editor);
        const QVariant shown = index.data(ShownRole);
        if (line && shown.isValid() && index.data(Qt::EditRole) == shown) {
            const QString stored = index.data(StoredRole).toString();
            line->setText(index.data(EscapedRole).toBool() ? ShownCellText(stored) : stored);
            return;
        }
        QStyledItemDelegate::setEditorData(editor, index);
    }
};

QTableWidgetItem* CellItem(const QString& text)
{
    QString shown = ShownCellText(text);
    const bool escaped = shown.size() != text.size();
    if (shown.size() > MostCellText)
        shown = shown.left(MostCellText) + QStringLiteral("…");
    auto* item = new QTableWidgetItem(shown);
    if (shown != text) {
        item->setData(StoredRole, text);
        item->setData(ShownRole, shown);
        if (escaped)
            item->setData(EscapedRole, true);
    }
    return item;
}

// What the cell holds: an untouched cell its text as it came, never what it
// shows of it.
QString CellText(QTableWidget* grid, int row, int column)
{
    QTableWidgetItem* item = grid->item(row, column);
    if (!item)
        return QString();
    const QVariant shown = item->data(ShownRole);
    if (!shown.isValid())
        return item->text();
    if (item->text() == shown.toString())
        return item->data(StoredRole).toString();
    return item->data(EscapedRole).toBool() ? TypedCellText(item->text()) : item->text();
}

uint32_t RowMark(QTableWidget* grid, int row)
{
    QTableWidgetItem* item = grid->item(row, 0);
    return item ? item->data(MarkRole).toUInt() : 0;
}

// The widest of the names. Laying out each of thousands of names holds the
// window for long: the letters' advances added up give each name's width but
// for pairs that the font draws closer (or, by a fraction of a pixel, wider),
// so only the names within a margin of the widest sum are laid out. A name
// is a cell's text or, of a row still waiting, its Windows-1251 bytes.
class WidestNames {
public:
    explicit WidestNames(const QFontMetricsF& metrics) : m_metrics(metrics) {}
    void Add(const QString& text, int row)
    {
        qreal sum = 0;
        for (const QChar c : text) {
            if (c.isSurrogate() || c.isMark()) {
                m_widest = std::max(m_widest, m_metrics.horizontalAdvance(text));
                return;
            }
            auto it = m_advances.constFind(c.unicode());
            if (it == m_advances.constEnd())
                it = m_advances.insert(c.unicode(), m_metrics.horizontalAdvance(c));
            sum += it.value();
        }
        Keep(sum, row);
    }
    // Every Windows-1251 byte is one character, none of them a mark.
    void AddBytes(const QByteArray& bytes, int row)
    {
        qreal sum = 0;
        for (const char b : bytes) {
            qreal& advance = m_byteAdvances[uint8_t(b)];
            if (advance < 0)
                advance = m_metrics.horizontalAdvance(fromCp1251(QByteArray(1, b)));
            sum += advance;
        }
        Keep(sum, row);
    }
    // The widest, laying out the texts of the rows that may be it.
    template <class TextOf>
    qreal Widest(const TextOf& textOf) const
    {
        qreal widest = m_widest;
        for (const auto& [sum, row] : m_sums) {
            widest = std::max(widest, sum);
            if (sum >= m_widestSum - Margin)
                widest = std::max(widest, m_metrics.horizontalAdvance(textOf(row)));
        }
        return widest;
    }

private:
    static constexpr qreal Margin = 2.0;
    // Only names that may yet be within the margin of the widest are kept.
    void Keep(qreal sum, int row)
    {
        if (sum < m_widestSum - Margin)
            return;
        m_sums.emplace_back(sum, row);
        m_widestSum = std::max(m_widestSum, sum);
    }
    const QFontMetricsF& m_metrics;
    QHash<char16_t, qreal> m_advances;
    std::array<qreal, 256> m_byteAdvances = MinusOnes();
    static std::array<qreal, 256> MinusOnes()
    {
        std::array<qreal, 256> a;
        a.fill(-1);
        return a;
    }
    std::vector<std::pair<qreal, int>> m_sums;
    qreal m_widestSum = 0;
    qreal m_widest = 0;
};

void SetRow(QTableWidget* grid, int row, const QString& name, const QString& value, uint32_t mark)
{
    QTableWidgetItem* n = CellItem(name);
    n->setData(MarkRole, mark);
    n->setData(AcceptedNameRole, n->text());
    if (mark != 0)
        n->setFlags(n->flags() & ~Qt::ItemIsEditable);
    grid->setItem(row, 0, n);
    grid->setItem(row, 1, CellItem(value));
}

// In template-editing mode a template node edits its own tunes.
CScriptTmplItem* TemplateNodeToEdit(CScriptBaseItem* node)
{
    auto* t = dynamic_cast<CScriptTmplItem*>(node);
    return t && ScriptHost().EditScriptTemplate() ? t : nullptr;
}

} // namespace

QString NotCp1251Message()
{
    return QStringLiteral("The text holds characters a route file cannot store (Windows-1251 only).");
}

CScriptAttributePanels::CScriptAttributePanels()
{
    m_retire = new QTimer(this);
    m_retire->setSingleShot(true);
    connect(m_retire, &QTimer::timeout, this, &CScriptAttributePanels::FreeRetiredPart);
}

CScriptAttributePanels::~CScriptAttributePanels()
{
    HideParameterEditors();
    if (m_root)
        delete m_root.data();
    // Those not yet emptied go with the panel they stand in.
    m_retired.clear();
}

void CScriptAttributePanels::ClearGrid()
{
    // Half a million rows freed at once hold the window for a third of a
    // second, most of it the allocator merging what was freed: a long grid
    // goes whole, out of sight, and is emptied from its end a part per turn
    // while a new one takes its place.
    if (m_grid->rowCount() <= int(RowsPart)) {
        m_grid->setRowCount(0);
        return;
    }
    QTableWidget* old = m_grid;
    const QList<int> sizes = m_splitter->sizes();
    m_rowFill->disconnect(this);
    old->disconnect(this);
    old->model()->disconnect(this);
    old->horizontalHeader()->disconnect(this);
    old->viewport()->removeEventFilter(this);
    old->horizontalHeader()->viewport()->removeEventFilter(this);
    const int width = old->columnWidth(0);
    old->hide();
    old->setParent(m_root);
    m_retired.push_back(old);
    MakeGrid();
    m_grid->setColumnWidth(0, width);
    m_splitter->setSizes(sizes);
    m_grid->setRowCount(0);
    m_retire->start(0);
}

void CScriptAttributePanels::FreeRetiredPart()
{
    while (!m_retired.empty() && !m_retired.front())
        m_retired.erase(m_retired.begin());
    if (m_retired.empty())
        return;
    QTableWidget* old = m_retired.front();
    const int rows = old->rowCount();
    const int part = std::min(rows, int(RowsPart));
    old->model()->removeRows(rows - part, part);
    if (old->rowCount() == 0) {
        delete old;
        m_retired.erase(m_retired.begin());
    }
    if (!m_retired.empty())
        m_retire->start(0);
}

QTableWidget* CScriptAttributePanels::Grid() const
{
    return m_node ? m_grid : nullptr;
}

QPlainTextEdit* CScriptAttributePanels::TextBox() const
{
    return m_node && m_text && !m_text->isHidden() ? m_text : nullptr;
}

bool CScriptAttributePanels::UsesGrid(CScriptBaseItem* node) const
{
    auto* bound = dynamic_cast<CScriptStdItem*>(node);
    if (!bound)
        return true;
    CScriptTmplItem* t = bound->Template();
    if (!t || t->selectOperation != SELECT_NONE)
        return false;
    QByteArray path, value;
    return t->standardEditor && node->FirstValue(path, value);
}

void CScriptAttributePanels::Build(CScriptBaseItem* node, QWidget* panel)
{
    if (m_root && m_panel != panel) {
        delete m_root.data();
        m_root = nullptr;
    }
    if (!m_root) {
        m_panel = panel;
        m_root = new QWidget(panel);
        m_root->setObjectName(QStringLiteral("FreeAttributePanel"));
        auto* layout = new QVBoxLayout(m_root);
        layout->setContentsMargins(0, 0, 0, 0);
        layout->setSpacing(0);
        m_heading = new QLabel(Texts.Text(626), m_root);
        m_heading->setFixedHeight(33);
        QFont f = m_heading->font();
        f.setBold(true);
        f.setPointSize(11);
        m_heading->setFont(f);
        layout->addWidget(m_heading);
        m_splitter = new QSplitter(Qt::Vertical, m_root);
        if (IniFile* ini = Settings())
            m_nameWidth = ini->ReadInteger(SettingsSection, WidthKey, -1);
        m_text = new QPlainTextEdit(m_splitter);
        m_text->setObjectName(QStringLiteral("OwnTextBox"));
        m_text->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
        connect(m_text, &QPlainTextEdit::textChanged, m_text, [this] { m_textTouched = m_textTouched || !m_textAppending; });
        // Typing or dropping into a box still filling takes the rest first,
        // so what the user puts where the box shows its end goes at the end.
        m_text->installEventFilter(this);
        m_textViewport = m_text->viewport();
        m_textViewport->installEventFilter(this);
        m_textFill = new QTimer(m_text);
        m_textFill->setSingleShot(true);
        connect(m_textFill, &QTimer::timeout, m_text, [this] { AppendTextPart(TextPart); });
        MakeGrid();
        m_splitter->addWidget(m_text);
        layout->addWidget(m_splitter);
        if (panel->layout())
            panel->layout()->addWidget(m_root);
        else {
            auto* outer = new QVBoxLayout(panel);
            outer->setContentsMargins(0, 0, 0, 0);
            outer->addWidget(m_root);
        }
        m_addButton = new QToolButton(m_heading);
        m_addButton->setObjectName(QStringLiteral("AddAttributeButton"));
        m_addButton->setIcon(m_addButton->style()->standardIcon(QStyle::SP_FileDialogNewFolder));
        m_addButton->setToolTip(Texts.Text(666));
        m_addButton->setCursor(Qt::PointingHandCursor);
        m_addButton->setFixedSize(25, 25);
        m_deleteButton = new QToolButton(m_heading);
        m_deleteButton->setObjectName(QStringLiteral("DeleteAttributeButton"));
        m_deleteButton->setIcon(m_deleteButton->style()->standardIcon(QStyle::SP_DialogDiscardButton));
        m_deleteButton->setToolTip(Texts.Text(667));
        m_deleteButton->setCursor(Qt::PointingHandCursor);
        m_deleteButton->setFixedSize(25, 25);
        connect(m_addButton, &QToolButton::clicked, this, &CScriptAttributePanels::AddAttributeRow);
        connect(m_deleteButton, &QToolButton::clicked, this, &CScriptAttributePanels::DeleteAttributeRow);
        m_heading->installEventFilter(this);
    }
    m_node = node;
    const bool free = !node->GetTemplateNode() && typeid(*node) == typeid(CScriptFreeItem);
    m_addButton->setVisible(free);
    m_deleteButton->setVisible(free);
    m_text->setVisible(node->IsSimpleText());
    m_root->show();
}

void CScriptAttributePanels::MakeGrid()
{
    m_grid = new QTableWidget(1, 2, m_splitter);
    m_grid->setObjectName(QStringLiteral("AttributesGrid"));
    m_grid->setHorizontalHeaderLabels({Texts.Text(627), Texts.Text(628)});
    m_grid->verticalHeader()->setDefaultSectionSize(21);
    m_grid->verticalHeader()->hide();
    m_grid->horizontalHeader()->setStretchLastSection(true);
    m_grid->setEditTriggers(QAbstractItemView::AllEditTriggers);
    m_grid->setItemDelegate(new CellDelegate(m_grid));
    // Only the user's own sizing is kept, not the fitting to names nor
    // what the header does on its own.
    m_headerViewport = m_grid->horizontalHeader()->viewport();
    m_headerViewport->installEventFilter(this);
    connect(m_grid->horizontalHeader(), &QHeaderView::sectionResized, this, [this](int column, int, int width) {
        if (column == 0 && m_sizingByHand)
            m_nameWidth = width;
    });
    m_splitter->insertWidget(0, m_grid);
    m_gridViewport = m_grid->viewport();
    m_gridViewport->installEventFilter(this);
    m_rowFill = new QTimer(m_grid);
    m_rowFill->setSingleShot(true);
    connect(m_rowFill, &QTimer::timeout, this, &CScriptAttributePanels::MakeRowsPart);
    // A row is made before the user can edit it.
    connect(m_grid, &QTableWidget::currentCellChanged, this, [this](int row) { MakeRows(row, row); });
    connect(m_grid, &QTableWidget::cellChanged, this, &CScriptAttributePanels::TunesCellChanged);
    connect(m_grid, &QTableWidget::cellChanged, this, &CScriptAttributePanels::NameCellChanged);
    // Whatever changes a cell or the rows but the fill is the user's.
    const auto touched = [this] {
        if (!m_filling && !m_tunes)
            m_gridTouched = true;
    };
    connect(m_grid, &QTableWidget::cellChanged, this, touched);
    connect(m_grid->model(), &QAbstractItemModel::rowsInserted, this, touched);
    connect(m_grid->model(), &QAbstractItemModel::rowsRemoved, this, touched);
    connect(m_grid, &QTableWidget::cellClicked, this, &CScriptAttributePanels::OnTunesCellClick);
}

bool CScriptAttributePanels::eventFilter(QObject* watched, QEvent* event)
{
    if (!m_textRest.isEmpty() && !m_sendingHeld && (watched == m_text || (m_textViewport && watched == m_textViewport.data()))) {
        switch (event->type()) {
        case QEvent::KeyPress:
        case QEvent::KeyRelease:
        case QEvent::InputMethod:
        case QEvent::ContextMenu:
            // Typed where the box shows its end, a key goes at the end; the
            // menu's commands act on the whole text.
            m_heldKeys.push_back({watched, std::unique_ptr<QEvent>(event->clone()), nullptr});
            return true;
        case QEvent::Drop: {
            // The drag's data goes with the drag: the box keeps its own copy
            // and takes it as a copy, so the source keeps its text.
            auto* drop = static_cast<QDropEvent*>(event);
            auto data = std::make_unique<QMimeData>();
            if (const QMimeData* from = drop->mimeData())
                for (const QString& format : from->formats())
                    data->setData(format, from->data(format));
            auto held = std::make_unique<QDropEvent>(drop->position(), Qt::CopyAction, data.get(), drop->buttons(),
                                                     drop->modifiers());
            m_heldKeys.push_back({watched, std::move(held), std::move(data)});
            drop->setDropAction(Qt::CopyAction);
            drop->accept();
            return true;
        }
        default:
            break;
        }
        return QObject::eventFilter(watched, event);
    }
    // What is painted is made first.
    if (event->type() == QEvent::Paint && m_gridViewport && watched == m_gridViewport.data())
        MakeShownRows();
    if (m_headerViewport && watched == m_headerViewport.data()) {
        if (event->type() == QEvent::MouseButtonPress)
            m_sizingByHand = true;
        else if (event->type() == QEvent::MouseButtonRelease)
            m_sizingByHand = false;
        return QObject::eventFilter(watched, event);
    }
    if (event->type() == QEvent::Resize) {
        if (m_heading && watched == m_heading) {
            const int right = m_heading->width();
            m_addButton->move(right - 70, 4);
            m_deleteButton->move(right - 35, 4);
            if (m_kindCombo)
                m_kindCombo->move(right - 131, (m_heading->height() - m_kindCombo->height()) / 2);
        } else if (m_gridViewport && watched == m_gridViewport.data()) {
            MakeShownRows();
            // Without a width of the user's, half the grid: known only now.
            if (m_nameWidth <= 0 && m_node)
                FitNameColumn();
            StretchLastColumn();
        }
    }
    return QObject::eventFilter(watched, event);
}

void CScriptAttributePanels::StretchLastColumn()
{
    // The header stretches the last section to the grid's width.
    if (m_grid)
        m_grid->horizontalHeader()->setStretchLastSection(true);
}

void CScriptAttributePanels::FitNameColumn()
{
    // A name cut short is no name: the column opens at least as wide as its
    // header and its widest name, else at the user's width.
    const int margin = 2 * (m_grid->style()->pixelMetric(QStyle::PM_FocusFrameHMargin, nullptr, m_grid) + 1)
                       + (m_grid->showGrid() ? 1 : 0);
    // Text is laid out at fractions of a pixel: a rounded-down advance
    // elides the last letters.
    const QFontMetricsF metrics(m_grid->font(), m_grid);
    int needed = m_grid->horizontalHeader()->sectionSizeHint(0);
    const qreal widest = WidestName(metrics);
    if (widest > 0)
        needed = std::max(needed, int(std::ceil(widest)) + margin);
    const int width = m_nameWidth > 0 ? m_nameWidth : m_grid->viewport()->width() / 2 - 1;
    m_grid->setColumnWidth(0, std::max(width, needed));
}

void CScriptAttributePanels::Fill(CScriptBaseItem* node)
{
    // The rows come from the node and keep their names as accepted: no
    // row is a user's edit, and checking each against all the others
    // would cost a node of thousands of values the square of their count.
    const QScopedValueRollback<bool> filling(m_filling, true);
    ForgetWaitingRows();
    m_gridTouched = false;
    ClearGrid();
    const uint32_t bound = node->GetTemplateNode() ? uint32_t(ROW_BOUND) : 0u;
    QByteArray path, value;
    QByteArray ownText;
    bool hasOwn = false;
    // The rows are counted first: the grid takes each new row with work on
    // all the rows it holds. The node's own attributes come first and stay
    // where they are; only the values of its children are copied.
    m_ownRows = 0;
    for (bool more = node->FirstValue(path, value); more; more = node->NextValue(path, value)) {
        if (path.isEmpty()) {
            ownText = value;
            hasOwn = true;
            continue;
        }
        if (m_childRows.empty() && m_ownRows < node->AttributeCount() && path == node->Attribute(m_ownRows).name) {
            ++m_ownRows;
            continue;
        }
        m_childRows.emplace_back(path, value);
    }
    const int row = m_ownRows + int(m_childRows.size());
    m_grid->setRowCount(row);
    m_rowSource.resize(size_t(row));
    std::iota(m_rowSource.begin(), m_rowSource.end(), 0);
    m_rowsWaiting = m_rowSource.size();
    m_firstWaiting = 0;
    m_rowsBound = bound;
    // The first rows at once, the others as they show or a part per turn.
    MakeRows(0, RowsAtOnce - 1);
    if (!m_rowSource.empty())
        m_rowFill->start(0);
    if (row == 0) {
        m_grid->setRowCount(1);
        SetRow(m_grid, 0, QString(), QString(), 0);
    }
    m_textBytes = hasOwn ? ownText : node->OwnText();
    FillTextBox(fromCp1251(m_textBytes));
    FitNameColumn();
    StretchLastColumn();
}

namespace {
uint32_t MarkOfPath(const QByteArray& path, uint32_t bound)
{
    uint32_t mark = bound;
    if (path.contains('/'))
        mark |= ROW_CHILD_VALUE;
    if (path.endsWith('/'))
        mark |= ROW_CHILD_TEXT;
    return mark;
}
} // namespace

bool CScriptAttributePanels::RowWaiting(int row) const
{
    return row >= 0 && size_t(row) < m_rowSource.size() && m_rowSource[size_t(row)] >= 0;
}

const QByteArray& CScriptAttributePanels::WaitingText(int row, int column) const
{
    static const QByteArray none;
    const int source = m_rowSource[size_t(row)];
    if (source < m_ownRows) {
        if (!m_node || source >= m_node->AttributeCount())
            return none;
        const TAG_ATTRIBUTE& a = m_node->Attribute(source);
        return column == 0 ? a.name : a.value;
    }
    const auto& child = m_childRows[size_t(source - m_ownRows)];
    return column == 0 ? child.first : child.second;
}

void CScriptAttributePanels::MakeRows(int first, int last)
{
    if (m_rowSource.empty())
        return;
    const QScopedValueRollback<bool> filling(m_filling, true);
    const size_t end = std::min(m_rowSource.size(), size_t(std::max(last + 1, 0)));
    for (size_t r = size_t(std::max(first, 0)); r < end; ++r) {
        if (!RowWaiting(int(r)))
            continue;
        const QByteArray& name = WaitingText(int(r), 0);
        SetRow(m_grid, int(r), fromCp1251(name), fromCp1251(WaitingText(int(r), 1)), MarkOfPath(name, m_rowsBound));
        m_rowSource[r] = -1;
        --m_rowsWaiting;
    }
    while (m_firstWaiting < m_rowSource.size() && m_rowSource[m_firstWaiting] < 0)
        ++m_firstWaiting;
    if (m_rowsWaiting == 0)
        ForgetWaitingRows();
}

void CScriptAttributePanels::MakeRowsPart()
{
    if (m_rowSource.empty() || !m_node)
        return;
    const size_t from = m_firstWaiting;
    MakeRows(int(from), int(std::min(from + RowsPart, m_rowSource.size())) - 1);
    if (!m_rowSource.empty())
        m_rowFill->start(0);
}

void CScriptAttributePanels::MakeShownRows()
{
    if (m_rowSource.empty() || !m_grid)
        return;
    const int top = m_grid->rowAt(0);
    if (top < 0)
        return;
    const int bottom = m_grid->rowAt(m_grid->viewport()->height() - 1);
    MakeRows(top, bottom < 0 ? m_grid->rowCount() - 1 : bottom);
}

void CScriptAttributePanels::KeepWaitingRows()
{
    for (size_t r = m_firstWaiting; r < m_rowSource.size(); ++r) {
        const int source = m_rowSource[r];
        if (source < 0 || source >= m_ownRows)
            continue;
        m_childRows.emplace_back(WaitingText(int(r), 0), WaitingText(int(r), 1));
        m_rowSource[r] = m_ownRows + int(m_childRows.size()) - 1;
    }
}

void CScriptAttributePanels::ForgetWaitingRows()
{
    if (m_rowFill)
        m_rowFill->stop();
    m_rowSource = {};
    m_childRows = {};
    m_ownRows = 0;
    m_rowsWaiting = 0;
    m_firstWaiting = 0;
}

QString CScriptAttributePanels::Cell(int row, int column) const
{
    if (RowWaiting(row))
        return fromCp1251(WaitingText(row, column));
    return CellText(m_grid, row, column);
}

uint32_t CScriptAttributePanels::Mark(int row) const
{
    if (RowWaiting(row))
        return MarkOfPath(WaitingText(row, 0), m_rowsBound);
    return RowMark(m_grid, row);
}

qreal CScriptAttributePanels::WidestName(const QFontMetricsF& metrics) const
{
    WidestNames names(metrics);
    for (int row = 0; row < m_grid->rowCount(); ++row) {
        if (RowWaiting(row))
            names.AddBytes(WaitingText(row, 0), row);
        else if (const QTableWidgetItem* item = m_grid->item(row, 0))
            names.Add(item->text(), row);
    }
    return names.Widest([this](int row) {
        const QTableWidgetItem* item = m_grid->item(row, 0);
        return RowWaiting(row) ? fromCp1251(WaitingText(row, 0)) : item ? item->text() : QString();
    });
}

void CScriptAttributePanels::ShowAttributes(CScriptBaseItem* node, QWidget* panel, QWidget* tree)
{
    if (!node || !panel)
        return;
    if (TemplateNodeToEdit(node)) {
        Build(node, panel);
        ShowTunesGrid();
        return;
    }
    if (CScriptTmplItem* t = EditorsTemplate(node)) {
        ShowParameterEditors(node, t, panel, tree);
        return;
    }
    if (!UsesGrid(node))
        return;
    Build(node, panel);
    Fill(node);
}

CScriptTmplItem* CScriptAttributePanels::EditorsTemplate(CScriptBaseItem* node) const
{
    auto* bound = dynamic_cast<CScriptStdItem*>(node);
    CScriptTmplItem* t = bound ? bound->Template() : nullptr;
    return t && !t->standardEditor && t->selectOperation == SELECT_NONE ? t : nullptr;
}

void CScriptAttributePanels::ShowParameterEditors(CScriptBaseItem* node, CScriptTmplItem* t, QWidget* panel, QWidget* tree)
{
    HideParameterEditors();
    if (m_root)
        m_root->hide();
    m_editorsNode = node;
    m_editorsTemplate = t;
    // Editors wider or taller than the panel scroll in it: the panel keeps
    // the width the user gave it at every node.
    m_editorsScroll = new QScrollArea(panel);
    m_editorsScroll->setObjectName(QStringLiteral("ParameterEditorsScroll"));
    m_editorsScroll->setFrameShape(QFrame::NoFrame);
    m_editorsPanel = new QWidget(m_editorsScroll);
    m_editorsPanel->setObjectName(QStringLiteral("ParameterEditorsPanel"));
    if (!panel->layout()) {
        auto* outer = new QVBoxLayout(panel);
        outer->setContentsMargins(0, 0, 0, 0);
    }
    panel->layout()->addWidget(m_editorsScroll);
    t->ShowParameterEditors(node, m_editorsPanel, 1);
    {
        const QPoint end = m_editorsPanel->childrenRect().bottomRight();
        m_editorsPanel->setMinimumSize(end.x() + 4, end.y() + 4);
    }
    m_editorsScroll->setWidget(m_editorsPanel);
    m_editorsScroll->setWidgetResizable(true);
    m_editorsScroll->show();
    if (tree) {
        m_treeEditors = new QWidget(tree);
        m_treeEditors->setObjectName(QStringLiteral("TreeEditorsPanel"));
        t->ShowParameterEditors(node, m_treeEditors, 2);
        if (m_treeEditors->findChildren<QWidget*>(QString(), Qt::FindDirectChildrenOnly).isEmpty()) {
            delete m_treeEditors.data();
        } else {
            const QPoint end = m_treeEditors->childrenRect().bottomRight();
            m_treeEditors->resize(end.x() + 1, end.y() + 1);
            m_treeEditors->show();
        }
    }
}

void CScriptAttributePanels::HideParameterEditors()
{
    if (m_editorsTemplate)
        m_editorsTemplate->ForgetParameterEditors();
    delete m_editorsPanel.data();
    delete m_editorsScroll.data();
    delete m_treeEditors.data();
    m_editorsNode = nullptr;
    m_editorsTemplate = nullptr;
}

void CScriptAttributePanels::ShowTunesGrid()
{
    CScriptTmplItem* t = TemplateNodeToEdit(m_node);
    m_tunes = std::make_unique<CTmplTunesRows>(t);
    m_tunesTouched = false;
    if (!m_kindCombo) {
        m_kindCombo = new QComboBox(m_heading);
        m_kindCombo->setObjectName(QStringLiteral("TemplateKindCombo"));
        m_kindCombo->setFixedWidth(121);
        m_kindCombo->setMaxVisibleItems(8);
        for (const QByteArray& name : CTmplTunesRows::KindNames())
            m_kindCombo->addItem(QString::fromLatin1(name));
        connect(m_kindCombo, &QComboBox::activated, this, [this] {
            m_tunesTouched = true;
            FillTunesGrid();
        });
    }
    m_kindCombo->setCurrentIndex(CTmplTunesRows::KindIndex(t));
    m_kindCombo->move(m_heading->width() - 131, (m_heading->height() - m_kindCombo->height()) / 2);
    m_kindCombo->show();
    FillTunesGrid();
}

void CScriptAttributePanels::FillTunesGrid()
{
    if (!m_tunes || !m_kindCombo)
        return;
    m_tunes->FillTunesGrid(m_kindCombo->currentIndex());
    ShowTunesRows();
}

void CScriptAttributePanels::ShowTunesRows()
{
    m_fillingTunes = true;
    ForgetWaitingRows();
    m_grid->setRowCount(0);
    m_grid->setRowCount(int(m_tunes->rows.size()));
    for (int row = 0; row < m_tunes->rows.size(); ++row) {
        const TUNES_ROW& r = m_tunes->rows[row];
        SetRow(m_grid, row, fromCp1251(r.name), fromCp1251(r.value), r.kind);
        m_grid->item(row, 0)->setFlags(m_grid->item(row, 0)->flags() & ~Qt::ItemIsEditable);
        // Typing goes only into the value of a free-text row; the others choose.
        if (!m_tunes->MayTypeIn(row))
            m_grid->item(row, 1)->setFlags(m_grid->item(row, 1)->flags() & ~Qt::ItemIsEditable);
    }
    m_fillingTunes = false;
    FitNameColumn();
    StretchLastColumn();
}

void CScriptAttributePanels::TunesCellChanged(int row, int column)
{
    if (!m_tunes || m_fillingTunes || column != 1 || row < 0 || row >= m_tunes->rows.size())
        return;
    m_tunes->rows[row].value = toCp1251(Cell(row, 1));
    m_tunesTouched = true;
}

void CScriptAttributePanels::NameCellChanged(int row, int column)
{
    QTableWidgetItem* item = m_grid->item(row, column);
    if (m_tunes || m_filling || column != 0 || !item)
        return;
    const QString name = Cell(row, column);
    if (name.isEmpty() || NameRow(name, row) < 0) {
        item->setData(AcceptedNameRole, item->text());
        return;
    }
    // A second row of a name would lose one of the two values at the save.
    {
        const QSignalBlocker quiet(m_grid);
        item->setText(item->data(AcceptedNameRole).toString());
    }
    NodeBox(DuplicateNameMessage(name), Texts.Text(4), MB_ICONSTOP);
}

int CScriptAttributePanels::NameRow(const QString& name, int except) const
{
    for (int row = 0; row < m_grid->rowCount(); ++row)
        if (row != except && Cell(row, 0) == name)
            return row;
    return -1;
}

void CScriptAttributePanels::OnTunesCellClick(int row, int column)
{
    if (!m_tunes || column != 1 || row < 0 || row >= m_tunes->rows.size())
        return;
    const uint32_t low = m_tunes->rows[row].kind & TR_LIST;
    if (low < 1 || low > 16)
        return;
    // The rows are the node's: shown for another under the menu or the
    // dialog, they take no answer.
    const CBoxBond bond = EditedNodeBond();
    QMenu popup;
    QByteArray chosen;
    for (const QByteArray& word : CTmplTunesRows::ValueList(low)) {
        if (word == "-") {
            popup.addSeparator();
            continue;
        }
        connect(popup.addAction(QString::fromLatin1(word)), &QAction::triggered, this, [&chosen, word] { chosen = word; });
    }
    if (popupRunner)
        popupRunner(popup);
    else
        popup.exec(QCursor::pos());
    if (chosen.isEmpty() || !m_tunes || bond.IsBroken())
        return;
    if (low == TR_COLOR && chosen == "Select directly") {
        uint32_t color = ScriptColorFromText(m_tunes->rows[row].value);
        if (!DataDialogs().RunColorDialog(color) || !m_tunes || bond.IsBroken())
            return;
        const QString name = ColorName(color);
        chosen = name.isEmpty() ? QByteArray::number(color) : "cl" + name.toLatin1();
    }
    if (m_tunes->ChooseValue(row, chosen)) {
        m_tunesTouched = true;
        ShowTunesRows();
    }
}

void CScriptAttributePanels::HideAttributes(CScriptBaseItem* node)
{
    if (m_editorsNode && node == m_editorsNode) {
        HideParameterEditors();
        return;
    }
    if (!m_node || node != m_node)
        return;
    if (IniFile* ini = Settings(); ini && m_nameWidth > 0)
        ini->WriteInteger(SettingsSection, WidthKey, m_nameWidth);
    if (m_root)
        m_root->hide();
    if (m_textFill) {
        m_textFill->stop();
        m_textRest.clear();
        m_heldKeys.clear();
    }
    ForgetWaitingRows();
    m_node = nullptr;
    m_tunes.reset();
    delete m_kindCombo;
    m_kindCombo = nullptr;
}

void CScriptAttributePanels::FillTextBox(const QString& text)
{
    m_textFill->stop();
    const qsizetype first = PartLength(text, 0, TextPart);
    m_textRest = text.mid(first);
    // The parts are not the user's to undo.
    m_text->setUndoRedoEnabled(m_textRest.isEmpty());
    m_heldKeys.clear();
    m_text->setPlainText(text.left(first));
    m_textShown = RawBoxText(m_text);
    m_fillPoint = QTextCursor(m_text->document());
    m_fillPoint.movePosition(QTextCursor::End);
    m_fillPoint.setKeepPositionOnInsert(true);
    m_textTouched = false;
    if (!m_textRest.isEmpty())
        m_textFill->start(0);
}

void CScriptAttributePanels::AppendTextPart(qsizetype most)
{
    if (m_textRest.isEmpty())
        return;
    const qsizetype length = PartLength(m_textRest, 0, most);
    // Where the shown part ends, whatever the user does elsewhere in the box
    // meanwhile: what the user typed at the end stays after the rest.
    const int from = m_fillPoint.position();
    QTextCursor part(m_text->document());
    part.setPosition(from);
    {
        const QScopedValueRollback<bool> appending(m_textAppending, true);
        part.insertText(m_textRest.left(length));
    }
    const int to = part.position();
    part.setPosition(from, QTextCursor::KeepAnchor);
    m_textShown += part.selectedText();
    m_fillPoint.setPosition(to);
    m_textRest.remove(0, length);
    if (!m_textRest.isEmpty()) {
        m_textFill->start(0);
        return;
    }
    m_textRest.squeeze();
    m_text->setUndoRedoEnabled(true);
    SendHeldEvents();
}

void CScriptAttributePanels::TakeHeldEdits()
{
    // The box is read now, to be stored or left: a menu shown after it
    // would act on whatever the box shows next.
    std::erase_if(m_heldKeys, [](const HeldEvent& held) { return held.event->type() == QEvent::ContextMenu; });
    // The rest of a text of megabytes would take seconds in one turn: the
    // held keys act on the part shown, and the rest goes on coming in where
    // that part ends.
    SendHeldEvents();
}

void CScriptAttributePanels::SendHeldEvents()
{
    // Sent while the box still fills, they are not held again.
    const QScopedValueRollback<bool> sending(m_sendingHeld, true);
    for (const HeldEvent& held : std::exchange(m_heldKeys, {})) {
        if (!held.target)
            continue;
        if (held.data) {
            // A drop goes only to the target its drag entered.
            const auto* drop = static_cast<const QDropEvent*>(held.event.get());
            QDragEnterEvent enter(drop->position().toPoint(), Qt::CopyAction, held.data.get(), drop->buttons(),
                                  drop->modifiers());
            QCoreApplication::sendEvent(held.target, &enter);
        }
        QCoreApplication::sendEvent(held.target, held.event.get());
    }
}

bool CScriptAttributePanels::EditsText(const QEvent* event)
{
    switch (event->type()) {
    case QEvent::Drop:
        return true;
    case QEvent::InputMethod:
        return !static_cast<const QInputMethodEvent*>(event)->commitString().isEmpty();
    case QEvent::KeyPress: {
        const auto* key = static_cast<const QKeyEvent*>(event);
        switch (key->key()) {
        case Qt::Key_Backspace:
        case Qt::Key_Delete:
        case Qt::Key_Return:
        case Qt::Key_Enter:
        case Qt::Key_Tab:
            return true;
        default:
            break;
        }
        for (const auto edit : {QKeySequence::Paste, QKeySequence::Cut, QKeySequence::Undo, QKeySequence::Redo,
                                QKeySequence::DeleteEndOfWord, QKeySequence::DeleteStartOfWord,
                                QKeySequence::DeleteEndOfLine, QKeySequence::DeleteCompleteLine})
            if (key->matches(edit))
                return true;
        // A letter, not a shortcut.
        const QString text = key->text();
        return !text.isEmpty() && !(key->modifiers() & (Qt::ControlModifier | Qt::MetaModifier))
               && std::none_of(text.begin(), text.end(), [](QChar c) { return c.unicode() < 0x20 || c.unicode() == 0x7F; });
    }
    default:
        return false;
    }
}

bool CScriptAttributePanels::TextTouched() const
{
    return m_textTouched
           || std::any_of(m_heldKeys.begin(), m_heldKeys.end(), [](const HeldEvent& held) { return EditsText(held.event.get()); });
}

QString CScriptAttributePanels::WholeBoxText() const
{
    // The rest not yet in the box comes where the shown part ends.
    const QString raw = RawBoxText(m_text);
    if (m_textRest.isEmpty())
        return raw;
    QString rest = m_textRest;
    rest.replace(QStringLiteral("\r\n"), QString(QChar::ParagraphSeparator));
    rest.replace(u'\r', QChar::ParagraphSeparator);
    rest.replace(u'\n', QChar::ParagraphSeparator);
    const int at = m_fillPoint.position();
    return raw.left(at) + rest + raw.mid(at);
}

QByteArray CScriptAttributePanels::StoredOwnText() const
{
    const QString raw = RawBoxText(m_text);
    if (m_textRest.isEmpty())
        return EditedBytes(m_textBytes, m_textShown, raw);
    // Still filling: the rest is as it came, so only the part shown and what
    // was typed after it are written anew. A byte is a character here.
    const qsizetype cut = m_textBytes.size() - m_textRest.size();
    if (cut < 0)
        return StoredLines(WholeBoxText(), m_textBytes);
    const int at = m_fillPoint.position();
    return EditedBytes(m_textBytes.left(cut), m_textShown, raw.left(at)) + m_textBytes.mid(cut)
           + StoredLines(raw.mid(at), m_textBytes);
}

bool CScriptAttributePanels::TextEdited()
{
    // A text of megabytes is not copied out of the box to learn that nobody
    // typed in it: only a box touched since its fill is compared.
    if (m_text->isHidden() || !TextTouched())
        return false;
    TakeHeldEdits();
    return RawBoxText(m_text) != m_textShown;
}

bool CScriptAttributePanels::ChangedAttributes(CScriptBaseItem* node)
{
    if (m_editorsNode && node == m_editorsNode)
        return m_editorsTemplate->ParameterEditorsChanged();
    if (!m_node || node != m_node)
        return false;
    if (m_tunes)
        return m_tunesTouched && m_tunes->ChangedAttributes();
    QByteArray path, value;
    int row = 0;
    for (bool more = node->FirstValue(path, value); more; more = node->NextValue(path, value)) {
        if (path.isEmpty()) {
            if (TextEdited())
                return true;
            continue;
        }
        // Rows nobody edited, added or deleted hold what the node gave
        // them: comparing half a million of them would hold the window.
        if (!m_gridTouched)
            continue;
        if (row >= m_grid->rowCount())
            return true;
        // A waiting row holds the value as the node gave it.
        if (RowWaiting(row)) {
            ++row;
            continue;
        }
        if (Cell(row, 0) != fromCp1251(path) || Cell(row, 1) != fromCp1251(value))
            return true;
        ++row;
    }
    for (; m_gridTouched && row < m_grid->rowCount(); ++row)
        if (!Cell(row, 0).isEmpty() || !Cell(row, 1).isEmpty())
            return true;
    return false;
}

bool CScriptAttributePanels::CheckAttributes(CScriptBaseItem* node, bool quiet)
{
    if (m_editorsNode && node == m_editorsNode)
        return m_editorsTemplate->CheckParameterEditors(quiet);
    if (!m_node || node != m_node)
        return true;
    CScript* document = node->GetDocument();
    QStringList badNames, spaced, unnamed, badChars, unstorable, twice;
    // The first row of each name, found once: a node may have thousands.
    QHash<QString, int> firstRow;
    if (!m_tunes)
        for (int row = m_grid->rowCount() - 1; row >= 0; --row)
            firstRow.insert(Cell(row, 0), row);
    for (int row = 0; row < m_grid->rowCount(); ++row) {
        uint32_t mark = Mark(row);
        const QString name = Cell(row, 0);
        const QString value = Cell(row, 1);
        if (m_tunes) {
            // Tunes rows hold fixed names and values only; a label row is text.
            if (row < m_tunes->rows.size() && m_tunes->rows[row].IsLabel())
                continue;
            mark = ROW_CHILD_VALUE;
        }
        if (!CanEncodeCp1251(name) || !CanEncodeCp1251(value)) {
            badChars << (name.isEmpty() ? QStringLiteral("#%1").arg(row + 1) : name);
            continue;
        }
        bool invalid = false;
        if (mark == 0)
            for (char c : toCp1251(name))
                if (!CScript::IsNameChar(document, c))
                    invalid = true;
        if (invalid) {
            badNames << name;
            continue;
        }
        // A value ends at a blank or at ">", and is read without the control
        // bytes it starts with; an own text ends at "<".
        if (!(mark & ROW_CHILD_TEXT)
            && (HasBlank(value) || value.contains(u'>') || (!value.isEmpty() && value.front().unicode() <= 32))) {
            spaced << name;
            continue;
        }
        if ((mark & ROW_CHILD_TEXT) && value.contains(u'<')) {
            spaced << name;
            continue;
        }
        if (name.isEmpty()) {
            if (!value.isEmpty())
                unnamed << QStringLiteral("#%1, ").arg(row + 1);
            continue;
        }
        if (!node->MaySetAttributeByPath(toCp1251(name)))
            unstorable << name;
        else if (const int first = firstRow.value(name, -1); first >= 0 && first < row && !twice.contains(name))
            twice << name;
    }
    if (!m_text->isHidden() && TextTouched()) {
        TakeHeldEdits();
        // The rest still to come is the node's own, as it was read.
        const QString own = m_text->toPlainText();
        if (!CanEncodeCp1251(own))
            badChars << Texts.Text(629);
        else if (own.contains(u'<') || m_textRest.contains(u'<'))
            spaced << Texts.Text(629);
    }
    const QString sep = QStringLiteral(", ");
    if (!badChars.isEmpty()) {
        if (!quiet)
            NodeBox(NotCp1251Message() + u'\n' + badChars.join(sep), Texts.Text(4), MB_ICONSTOP);
        return false;
    }
    if (!badNames.isEmpty()) {
        if (!quiet)
            NodeBox(Texts.Format(646, badNames.join(sep)), Texts.Text(4), MB_ICONSTOP);
        return false;
    }
    if (!spaced.isEmpty()) {
        if (!quiet)
            NodeBox(Texts.Format(647, spaced.join(sep)), Texts.Text(4), MB_ICONSTOP);
        return false;
    }
    if (!unstorable.isEmpty()) {
        if (!quiet)
            NodeBox(QStringLiteral("These attributes cannot be stored in this node: ") + unstorable.join(sep), Texts.Text(4),
                    MB_ICONSTOP);
        return false;
    }
    if (!twice.isEmpty()) {
        if (!quiet)
            NodeBox(DuplicateNameMessage(twice.join(QStringLiteral("', '"))), Texts.Text(4), MB_ICONSTOP);
        return false;
    }
    if (!unnamed.isEmpty() && !quiet)
        return NodeBox(Texts.Format(648, unnamed.join(QString())), Texts.Text(3), MB_OKCANCEL | MB_ICONQUESTION) == IDOK;
    return true;
}

bool CScriptAttributePanels::SaveAttributes(CScriptBaseItem* node)
{
    if (m_editorsNode && node == m_editorsNode) {
        if (!m_editorsTemplate->ParameterEditorsChanged())
            return true;
        if (!m_editorsTemplate->CheckParameterEditors(true) || !m_editorsTemplate->SaveParameterEditors())
            return false;
        node->SetModified();
        return true;
    }
    if (!m_node || node != m_node || !ChangedAttributes(node))
        return true;
    if (!CheckAttributes(node, true))
        return false;
    if (m_tunes) {
        if (!m_tunes->SaveAttributes())
            return false;
        m_tunesTouched = false;
        return true;
    }
    // Every row was tried above: clearing now cannot leave the node half
    // stored. A waiting row reads the node's attribute: each is read first.
    KeepWaitingRows();
    std::vector<std::pair<QByteArray, QByteArray>> rows;
    rows.reserve(size_t(m_grid->rowCount()));
    for (int row = 0; row < m_grid->rowCount(); ++row) {
        if (RowWaiting(row))
            rows.emplace_back(WaitingText(row, 0), WaitingText(row, 1));
        else if (const QString name = Cell(row, 0); !name.isEmpty())
            rows.emplace_back(toCp1251(name), toCp1251(Cell(row, 1)));
    }
    node->ClearAttributes();
    for (const auto& [name, value] : rows) {
        if (name.isEmpty())
            continue;
        if (!node->SetAttributeByPath(name, value))
            return false;
    }
    // An unedited text keeps its bytes, line ends and no-break spaces alike.
    if (TextEdited())
        node->SetOwnText(StoredOwnText());
    node->SetModified();
    return true;
}

void CScriptAttributePanels::AddAttributeRow()
{
    if (!m_node || m_node->GetTemplateNode())
        return;
    const int last = m_grid->rowCount() - 1;
    if (last < 0 || !Cell(last, 0).isEmpty() || !Cell(last, 1).isEmpty()) {
        m_grid->setRowCount(last + 2);
        if (!m_rowSource.empty())
            m_rowSource.push_back(-1);
        SetRow(m_grid, last + 1, QString(), QString(), 0);
    }
    m_grid->setCurrentCell(m_grid->rowCount() - 1, 0);
    m_grid->setFocus();
}

void CScriptAttributePanels::DeleteAttributeRow()
{
    if (!m_node || m_node->GetTemplateNode())
        return;
    const int row = m_grid->currentRow();
    if (row >= 0 && row < m_grid->rowCount() && Mark(row) == 0) {
        if (size_t(row) < m_rowSource.size()) {
            if (RowWaiting(row))
                --m_rowsWaiting;
            m_rowSource.erase(m_rowSource.begin() + row);
            m_firstWaiting -= m_firstWaiting > size_t(row) ? 1 : 0;
        }
        m_grid->removeRow(row);
    }
    m_grid->setFocus();
}

void CScriptAttributePanels::ShowSelectPopup(CScriptStdItem* node, const ScriptMenu& menu, bool actionable)
{
    CScriptTmplItem* t = node ? node->Template() : nullptr;
    if (!t)
        return;
    const int position = t->selectOperation;
    if (actionable && menu.entries.size() == 1 && !t->alwaysShowAddMenu) {
        if (onSelectEntry)
            onSelectEntry(position, menu.entries.front().tag, node);
        return;
    }
    QMenu popup;
    // The node may go while the menu is up: its entries then add nothing.
    const CBoxBond bond = EditedNodeBond();
    for (const ScriptMenuEntry& e : menu.entries) {
        QAction* a = popup.addAction(fromCp1251(e.caption));
        a->setEnabled(e.enabled);
        if (actionable) {
            const intptr_t tag = e.tag;
            connect(a, &QAction::triggered, this, [this, position, tag, node, bond] {
                if (onSelectEntry && !bond.IsBroken())
                    onSelectEntry(position, tag, node);
            });
        }
    }
    if (popupRunner)
        popupRunner(popup);
    else
        popup.exec(QCursor::pos());
}

} // namespace kestrin
