#include "loading/ResourceXml.h"

#include <QHash>
#include <QSet>
#include <QXmlStreamReader>

#include <algorithm>
#include <array>
#include <atomic>
#include <functional>

namespace kestrin {

namespace {

const QByteArray Utf8Bom("\xEF\xBB\xBF", 3);

bool IsTextLike(const QDomNode& node)
{
    return !node.isNull()
        && (node.nodeType() == QDomNode::TextNode || node.nodeType() == QDomNode::CDATASectionNode
            || node.nodeType() == QDomNode::EntityReferenceNode);
}

bool IsXmlSpace(QChar c) { return c == u' ' || c == u'\t' || c == u'\r' || c == u'\n'; }

void AppendCharRef(QString& out, char32_t code)
{
    out += QStringLiteral("&#x") + QString::number(uint32_t(code), 16) + QLatin1Char(';');
}

// Markup escapes, and character references for what the code page lacks.
void AppendEscaped(QString& out, const QString& value, bool attribute, RESOURCE_CODEPAGE codepage)
{
    for (qsizetype i = 0; i < value.size(); ++i) {
        const QChar c = value[i];
        switch (c.unicode()) {
        case '&': out += QStringLiteral("&amp;"); continue;
        case '<': out += QStringLiteral("&lt;"); continue;
        case '\r': out += QStringLiteral("&#xd;"); continue;
        case '>':
            if (attribute || (i >= 2 && value[i - 1] == QLatin1Char(']') && value[i - 2] == QLatin1Char(']')))
                out += QStringLiteral("&gt;");
            else
                out += c;
            continue;
        case '"':
            out += attribute ? QStringLiteral("&quot;") : QStringLiteral("\"");
            continue;
        case '\n':
            if (attribute)
                out += QStringLiteral("&#xa;");
            else
                out += c;
            continue;
        case '\t':
            if (attribute)
                out += QStringLiteral("&#x9;");
            else
                out += c;
            continue;
        default: break;
        }
        if (c.isHighSurrogate() && i + 1 < value.size() && value[i + 1].isLowSurrogate()) {
            if (codepage == RESOURCE_CODEPAGE::Utf8)
                out += value.mid(i, 2);
            else
                AppendCharRef(out, QChar::surrogateToUcs4(c, value[i + 1]));
            ++i;
        } else if (!CanEncodeResource(c, codepage)) {
            AppendCharRef(out, c.unicode());
        } else {
            out += c;
        }
    }
}

// The text a blank source spells; null when it holds anything but blanks
// and character references.
QString SpelledBlanks(QStringView source)
{
    QString text;
    for (qsizetype i = 0; i < source.size(); ++i) {
        const QChar c = source[i];
        if (c == u'\r') {
            text += QLatin1Char('\n');
            if (i + 1 < source.size() && source[i + 1] == u'\n')
                ++i;
        } else if (IsXmlSpace(c)) {
            text += c;
        } else if (c == u'&' && source.sliced(i).startsWith(u"&#")) {
            const qsizetype semi = source.indexOf(u';', i);
            const bool hex = i + 2 < source.size() && source[i + 2] == u'x';
            const qsizetype digits = i + (hex ? 3 : 2);
            bool ok = false;
            const uint code = semi < 0 ? 0 : source.sliced(digits, semi - digits).toUInt(&ok, hex ? 16 : 10);
            if (!ok || code > 0xFFFF || !IsXmlSpace(QChar(char16_t(code))))
                return {};
            text += QChar(char16_t(code));
            i = semi;
        } else {
            return {};
        }
    }
    return text;
}

class CWriter {
public:
    CWriter(QString& out, const std::vector<QStringList>& order, const std::vector<BLANK_SOURCE>& blanks,
            const std::vector<ATTRIBUTE_SOURCE>& attributes, RESOURCE_CODEPAGE codepage)
        : m_out(out), m_order(order), m_blanks(blanks), m_attributes(attributes), m_codepage(codepage)
    {
    }

    void Node(const QDomNode& node, int depth)
    {
        const bool afterText = IsTextLike(node.previousSibling());
        const bool beforeText = IsTextLike(node.nextSibling());
        switch (node.nodeType()) {
        case QDomNode::ElementNode: Element(node.toElement(), depth, afterText, beforeText); break;
        case QDomNode::TextNode: {
            const QString value = node.nodeValue();
            // Blanks beside markup only would read back as layout.
            if (m_blanksAsReferences && std::all_of(value.begin(), value.end(), IsXmlSpace))
                for (const QChar c : value)
                    AppendCharRef(m_out, c.unicode());
            else
                AppendEscaped(m_out, value, false, m_codepage);
            break;
        }
        case QDomNode::CDATASectionNode:
        case QDomNode::EntityReferenceNode: AppendResourceXmlNode(m_out, node, m_codepage); break;
        case QDomNode::CommentNode:
        case QDomNode::ProcessingInstructionNode:
            Indent(depth, afterText);
            AppendResourceXmlNode(m_out, node, m_codepage);
            LineEnd(beforeText);
            break;
        default: break;
        }
    }

    // The root's line end; none when the source's own text follows it.
    bool rootLineEnd = true;

private:
    // Inside text, blanks would be content: nothing is laid out there.
    void Indent(int depth, bool afterText)
    {
        if (!afterText && m_inText == 0)
            m_out += QString(depth, QLatin1Char(' '));
    }
    void LineEnd(bool beforeText)
    {
        if (!beforeText && m_inText == 0)
            m_out += QLatin1Char('\n');
    }
    static bool HoldsText(const QDomElement& element)
    {
        for (QDomNode child = element.firstChild(); !child.isNull(); child = child.nextSibling())
            if (IsTextLike(child))
                return true;
        return false;
    }
    // Text other than blanks, CDATA or a reference among the children, or
    // no markup at all: then blanks are read as content.
    static bool BlanksAreContent(const QDomElement& element)
    {
        bool markup = false;
        for (QDomNode child = element.firstChild(); !child.isNull(); child = child.nextSibling()) {
            if (child.nodeType() == QDomNode::TextNode) {
                const QString value = child.nodeValue();
                if (!std::all_of(value.begin(), value.end(), IsXmlSpace))
                    return true;
            } else if (IsTextLike(child)) {
                return true;
            } else {
                markup = true;
            }
        }
        return !markup;
    }

    void Element(const QDomElement& element, int depth, bool afterText, bool beforeText)
    {
        const size_t index = m_index++;
        Indent(depth, afterText);
        m_out += QLatin1Char('<') + element.tagName();
        const QDomNamedNodeMap map = element.attributes();
        QStringList names;
        QSet<QString> seen;
        if (index < m_order.size())
            for (const QString& name : m_order[index])
                if (element.hasAttribute(name) && !seen.contains(name)) {
                    seen.insert(name);
                    names << name;
                }
        if (names.size() != map.count()) {
            QStringList rest;
            for (int i = 0; i < map.count(); ++i)
                if (!seen.contains(map.item(i).nodeName()))
                    rest << map.item(i).nodeName();
            rest.sort();
            names += rest;
        }
        while (m_attribute < m_attributes.size() && m_attributes[m_attribute].element < index)
            ++m_attribute;
        for (const QString& name : names) {
            const QString value = element.attribute(name);
            if (const QString* source = AttributeSource(index, name, value)) {
                m_out += QLatin1Char(' ') + name + QLatin1Char('=') + *source;
                continue;
            }
            m_out += QLatin1Char(' ') + name + QStringLiteral("=\"");
            AppendEscaped(m_out, value, true, m_codepage);
            m_out += QLatin1Char('"');
        }
        if (!element.hasChildNodes()) {
            m_out += QStringLiteral("/>");
        } else {
            m_out += QLatin1Char('>');
            const int inText = HoldsText(element) ? 1 : 0;
            m_inText += inText;
            if (!IsTextLike(element.firstChild()))
                LineEnd(false);
            const bool blanksAsReferences = m_blanksAsReferences;
            m_blanksAsReferences = inText && !BlanksAreContent(element);
            if (const QString* source = BlankSource(index, element))
                m_out += *source;
            else
                for (QDomNode child = element.firstChild(); !child.isNull(); child = child.nextSibling())
                    Node(child, depth + 1);
            m_blanksAsReferences = blanksAsReferences;
            if (!IsTextLike(element.lastChild()))
                Indent(depth, false);
            m_inText -= inText;
            m_out += QStringLiteral("</") + element.tagName() + QLatin1Char('>');
        }
        if (depth > 0 || rootLineEnd)
            LineEnd(beforeText);
    }

    // The attribute's value as written, while it is the one read.
    const QString* AttributeSource(size_t index, const QString& name, const QString& value) const
    {
        for (size_t k = m_attribute; k < m_attributes.size() && m_attributes[k].element == index; ++k)
            if (m_attributes[k].name == name)
                return m_attributes[k].value == value ? &m_attributes[k].source : nullptr;
        return nullptr;
    }

    // The element's text as read, while it is the one its source spells.
    const QString* BlankSource(size_t index, const QDomElement& element)
    {
        while (m_blank < m_blanks.size() && m_blanks[m_blank].element < index)
            ++m_blank;
        if (m_blank >= m_blanks.size() || m_blanks[m_blank].element != index)
            return nullptr;
        const QDomNode text = element.firstChild();
        if (text.nodeType() != QDomNode::TextNode || !text.nextSibling().isNull()
            || SpelledBlanks(m_blanks[m_blank].source) != text.nodeValue())
            return nullptr;
        return &m_blanks[m_blank].source;
    }

    QString& m_out;
    const std::vector<QStringList>& m_order;
    const std::vector<BLANK_SOURCE>& m_blanks;
    size_t m_blank = 0;
    const std::vector<ATTRIBUTE_SOURCE>& m_attributes;
    size_t m_attribute = 0;
    RESOURCE_CODEPAGE m_codepage;
    size_t m_index = 0;
    int m_inText = 0; // elements holding text around the one written
    bool m_blanksAsReferences = false;
};

enum : uint8_t { UnknownChar = 0, RefusedChar = 1, TakenChar = 2 };

// Whether the stream reader takes each of chars in a name, first or after
// a letter: one document for them all, or where it refuses one, one short
// document each, read by one reader (building a reader costs more).
void AskReader(QStringView chars, bool first, std::atomic<uint8_t>* answers)
{
    const QString open = first ? QStringLiteral("<") : QStringLiteral("<a");
    QString document = QStringLiteral("<r>");
    for (QChar c : chars)
        document += open + c + QStringLiteral("a/>");
    document += QStringLiteral("</r>");
    QXmlStreamReader reader(document);
    reader.setNamespaceProcessing(false);
    while (!reader.atEnd())
        reader.readNext();
    const bool all = !reader.hasError();
    for (QChar c : chars) {
        bool taken = all;
        if (!all) {
            reader.clear();
            reader.setNamespaceProcessing(false);
            reader.addData(open + c + QStringLiteral("a/>"));
            while (!reader.atEnd() && !reader.hasError())
                reader.readNext();
            // Data added in parts ends "prematurely": that is no refusal.
            taken = !reader.hasError() || reader.error() == QXmlStreamReader::PrematureEndOfDocumentError;
        }
        answers[c.unicode()].store(taken ? TakenChar : RefusedChar, std::memory_order_relaxed);
    }
}

// The stream reader's own name rule (the older XML tables, which leave out
// much of what the newer ones take): a name the writer takes must be read
// back. ASCII is decided here; any other character is asked of the reader,
// 256 neighbours at once (a file may name thousands), and its answer kept.
bool IsReaderNameChar(char32_t c, bool first)
{
    if (c < 0x80)
        return c == '_' || (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z')
            || (!first && (c == '-' || c == '.' || (c >= '0' && c <= '9')));
    if (c > 0xFFFF || QChar::isSurrogate(c))
        return false;
    static std::array<std::atomic<uint8_t>, 2 * 0x10000> known{};
    std::atomic<uint8_t>* answers = known.data() + (first ? 0x10000 : 0);
    if (answers[c].load(std::memory_order_relaxed) == UnknownChar) {
        QString block;
        for (char32_t u = std::max<char32_t>(c & ~0xFFu, 0x80); u <= (c | 0xFFu); ++u)
            block += QChar(char16_t(u));
        AskReader(block, first, answers);
    }
    return answers[c].load(std::memory_order_relaxed) == TakenChar;
}

QString WithLf(QString text) { return text.replace(QStringLiteral("\r\n"), QStringLiteral("\n")); }

// Where a quoted literal, a comment or an instruction starting at i ends
// (one past it); i itself when none starts there.
qsizetype SkipMarkup(QStringView all, qsizetype i)
{
    // The end is looked for past the opening: "<!-->" opens a comment.
    const auto past = [&](QStringView begin, QStringView end) {
        const qsizetype at = all.indexOf(end, i + begin.size());
        return at < 0 ? all.size() : at + end.size();
    };
    const QStringView rest = all.sliced(i);
    for (const auto& [begin, end] : {std::pair<QStringView, QStringView>{u"<!--", u"-->"},
                                     std::pair<QStringView, QStringView>{u"<![CDATA[", u"]]>"},
                                     std::pair<QStringView, QStringView>{u"<?", u"?>"}})
        if (rest.startsWith(begin))
            return past(begin, end);
    return i;
}

// A start tag whose attributes were read by ReadStartTags, in the order
// written; the stream reader was given the tag without them.
struct READ_TAG {
    qsizetype start = 0; // its '<'
    QStringList names;
    QStringList values;
    // The attributes left to the reader (a value refers to an entity), by
    // their places among all of the tag's, rising: the reader is given
    // those alone, with no cost for the others.
    std::vector<qsizetype> left;
};

bool IsXmlChar(char32_t c)
{
    return c == '\t' || c == '\n' || c == '\r' || (c >= 0x20 && c <= 0xD7FF) || (c >= 0xE000 && c <= 0xFFFD)
        || (c >= 0x10000 && c <= 0x10FFFF);
}

// The code point at i and its length in UTF-16 units; 0 for a lone surrogate.
char32_t CodePointAt(QStringView all, qsizetype i, qsizetype& units)
{
    const QChar c = all[i];
    units = 1;
    if (c.isHighSurrogate() && i + 1 < all.size() && all[i + 1].isLowSurrogate()) {
        units = 2;
        return QChar::surrogateToUcs4(c, all[i + 1]);
    }
    return c.isSurrogate() ? 0 : c.unicode();
}

// Past the name of the given kinds of characters at i; i when none starts there.
qsizetype NameEnd(QStringView all, qsizetype i, bool colon)
{
    qsizetype p = i;
    while (p < all.size()) {
        qsizetype units = 0;
        const char32_t c = CodePointAt(all, p, units);
        if (c == 0xFEFF || (c == ':' ? !colon : !IsReaderNameChar(c, p == i)))
            break;
        p += units;
    }
    return p;
}

// One start tag's attributes as the stream reader would read them, but with
// repeated names found through a hash: the reader compares each name with
// every one before it, seconds for a wide element. Only what the reader is
// known to read alike is taken (names of XML name characters with one
// prefix at most, the predefined entities and character references, blanks
// folded); whatever else, and every malformed tag, is left to the reader
// with its own errors.
class CStartTagReader {
public:
    explicit CStartTagReader(QStringView all) : m_all(all) {}

    struct SPAN {
        qsizetype begin = 0; // the name
        qsizetype end = 0;   // past the closing quote
        bool left = false;   // its value is left to the reader
        QStringView name;
    };

    // Reads the tag at '<' i. False when it is left to the reader.
    bool Read(qsizetype i, READ_TAG& tag, std::vector<SPAN>& spans, qsizetype& close)
    {
        tag = READ_TAG{i, {}, {}, {}};
        spans.clear();
        qsizetype p = NameEnd(m_all, i + 1, true);
        if (p == i + 1)
            return false;
        for (;;) {
            const qsizetype blanks = p;
            p = SkipSpace(p);
            if (p >= m_all.size())
                return false;
            if (m_all[p] == u'>' || (m_all[p] == u'/' && p + 1 < m_all.size() && m_all[p + 1] == u'>')) {
                close = p;
                return true;
            }
            if (p == blanks)
                return false;
            SPAN span{p, p, false, {}};
            if (!Attribute(p, tag, span.left, span.name))
                return false;
            span.end = p;
            if (span.left)
                tag.left.push_back(qsizetype(spans.size()));
            spans.push_back(span);
        }
    }

private:
    qsizetype SkipSpace(qsizetype p) const
    {
        while (p < m_all.size() && IsXmlSpace(m_all[p]))
            ++p;
        return p;
    }

    // left: set when a value refers to an entity other than the predefined
    // ones; its name and value are then not taken (the reader reads them).
    bool Attribute(qsizetype& p, READ_TAG& tag, bool& left, QStringView& written)
    {
        const qsizetype begin = p;
        p = NameEnd(m_all, p, false);
        if (p == begin)
            return false;
        if (p < m_all.size() && m_all[p] == u':') {
            const qsizetype local = p + 1;
            p = NameEnd(m_all, local, false);
            if (p == local)
                return false;
        }
        const qsizetype nameEnd = p;
        written = m_all.sliced(begin, nameEnd - begin);
        p = SkipSpace(p);
        if (p >= m_all.size() || m_all[p] != u'=')
            return false;
        p = SkipSpace(p + 1);
        if (p >= m_all.size() || (m_all[p] != u'"' && m_all[p] != u'\''))
            return false;
        const QChar quote = m_all[p++];
        QString value;
        while (p < m_all.size() && m_all[p] != quote) {
            // Plain characters in one piece.
            const qsizetype plain = p;
            while (p < m_all.size() && m_all[p] != quote && m_all[p].unicode() >= 0x20 && m_all[p].unicode() < 0xD800
                   && m_all[p] != u'<' && m_all[p] != u'&' && m_all[p] != u' ')
                ++p;
            if (p > plain) {
                value += m_all.sliced(plain, p - plain);
                continue;
            }
            const QChar c = m_all[p];
            if (c == u'<')
                return false;
            if (c == u'&') {
                if (Reference(p, value))
                    continue;
                const qsizetype name = NameEnd(m_all, p + 1, true);
                if (name == p + 1 || name >= m_all.size() || m_all[name] != u';')
                    return false;
                left = true;
                p = name + 1;
                continue;
            }
            if (IsXmlSpace(c)) {
                // A line end of CR LF is one blank, as every other.
                p += c == u'\r' && p + 1 < m_all.size() && m_all[p + 1] == u'\n' ? 2 : 1;
                value += QLatin1Char(' ');
                continue;
            }
            qsizetype units = 0;
            if (!IsXmlChar(CodePointAt(m_all, p, units)))
                return false;
            value += m_all.sliced(p, units);
            p += units;
        }
        if (p >= m_all.size())
            return false;
        ++p;
        if (left)
            return true;
        tag.names << m_all.sliced(begin, nameEnd - begin).toString();
        tag.values << value;
        return true;
    }

    static int Digit(QChar d, bool hex)
    {
        const char16_t c = d.unicode();
        if (c >= u'0' && c <= u'9')
            return c - u'0';
        if (hex && c >= u'a' && c <= u'f')
            return c - u'a' + 10;
        if (hex && c >= u'A' && c <= u'F')
            return c - u'A' + 10;
        return -1;
    }

    // A predefined entity or a character reference at '&' p.
    bool Reference(qsizetype& p, QString& value) const
    {
        // Looked for among the few characters a known reference can take
        // (a character's digits, however many zeros lead them): a '&' that
        // none closes must not cost the rest of the text.
        qsizetype semi = -1;
        if (p + 1 < m_all.size() && m_all[p + 1] == u'#') {
            qsizetype d = p + 2;
            if (d < m_all.size() && m_all[d] == u'x')
                ++d;
            while (d < m_all.size() && Digit(m_all[d], true) >= 0)
                ++d;
            semi = d < m_all.size() && m_all[d] == u';' ? d : -1;
        } else {
            const qsizetype near = m_all.sliced(p + 1, std::min<qsizetype>(12, m_all.size() - p - 1)).indexOf(u';');
            semi = near < 0 ? -1 : p + 1 + near;
        }
        if (semi < 0)
            return false;
        const QStringView body = m_all.sliced(p + 1, semi - p - 1);
        static const struct {
            QStringView name;
            char16_t c;
        } predefined[] = {{u"amp", u'&'}, {u"lt", u'<'}, {u"gt", u'>'}, {u"quot", u'"'}, {u"apos", u'\''}};
        for (const auto& entity : predefined)
            if (body == entity.name) {
                value += QChar(entity.c);
                p = semi + 1;
                return true;
            }
        if (body.size() < 2 || body[0] != u'#')
            return false;
        const bool hex = body[1] == u'x';
        const QStringView digits = body.sliced(hex ? 2 : 1);
        if (digits.isEmpty())
            return false;
        char32_t code = 0;
        for (const QChar d : digits) {
            const int digit = Digit(d, hex);
            if (digit < 0)
                return false;
            code = code * (hex ? 16 : 10) + char32_t(digit);
            // Past the last character before it could wrap around.
            if (code > 0x10FFFF)
                return false;
        }
        if (!IsXmlChar(code))
            return false;
        // Not through fromUcs4: it takes a U+FEFF for a byte order mark and drops it.
        if (QChar::requiresSurrogates(code)) {
            value += QChar(QChar::highSurrogate(code));
            value += QChar(QChar::lowSurrogate(code));
        } else {
            value += QChar(char16_t(code));
        }
        p = semi + 1;
        return true;
    }

    QStringView m_all;
};

// Past a tag at '<' i as the reader would skip it: quoted values whole.
qsizetype SkipTag(QStringView all, qsizetype i)
{
    for (qsizetype p = i + 1; p < all.size(); ++p) {
        const QChar c = all[p];
        if (c == u'>')
            return p + 1;
        if (c == u'<')
            return p;
        if (c == u'"' || c == u'\'') {
            const qsizetype end = all.indexOf(c, p + 1);
            if (end < 0)
                return all.size();
            p = end;
        }
    }
    return all.size();
}

// Reads the attributes of every start tag from `from` on into tags (those
// with any), and returns the text the stream reader is to read: those
// attributes blanked, line ends kept, so that its lines and columns stay.
// A tag naming an attribute twice keeps the first two of that name for the
// reader to refuse.
QString ReadStartTags(const QString& text, qsizetype from, std::vector<READ_TAG>& tags)
{
    QString shown = text;
    QChar* out = shown.data();
    const QStringView all(text);
    const auto blank = [&](qsizetype begin, qsizetype end) {
        for (qsizetype k = begin; k < end; ++k)
            if (all[k] != u'\n' && all[k] != u'\r')
                out[k] = QLatin1Char(' ');
    };
    CStartTagReader reader(all);
    std::vector<CStartTagReader::SPAN> spans;
    QHash<QStringView, qsizetype> seen;
    READ_TAG tag;
    for (qsizetype i = all.indexOf(u'<', from); i >= 0; i = all.indexOf(u'<', i)) {
        const qsizetype skipped = SkipMarkup(all, i);
        if (skipped != i) {
            i = skipped;
            continue;
        }
        qsizetype close = 0;
        if (!reader.Read(i, tag, spans, close)) {
            i = SkipTag(all, i);
            continue;
        }
        if (!spans.empty()) {
            // The first name seen before, and where it was.
            qsizetype first = -1;
            qsizetype again = -1;
            const qsizetype n = qsizetype(spans.size());
            if (n <= 16) {
                for (qsizetype k = 1; k < n && again < 0; ++k)
                    for (qsizetype j = 0; j < k && again < 0; ++j)
                        if (spans[size_t(j)].name == spans[size_t(k)].name) {
                            first = j;
                            again = k;
                        }
            } else {
                seen.clear();
                seen.reserve(n);
                for (qsizetype k = 0; k < n && again < 0; ++k) {
                    const auto known = seen.constFind(spans[size_t(k)].name);
                    if (known != seen.cend()) {
                        first = *known;
                        again = k;
                    } else {
                        seen.insert(spans[size_t(k)].name, k);
                    }
                }
            }
            if (again < 0 && tag.left.empty()) {
                blank(spans.front().begin, close);
                tags.push_back(std::move(tag));
            } else if (again < 0) {
                for (const CStartTagReader::SPAN& span : spans)
                    if (!span.left)
                        blank(span.begin, span.end);
                tags.push_back(std::move(tag));
            } else {
                for (qsizetype k = 0; k < qsizetype(spans.size()); ++k)
                    if (k != first && k != again)
                        blank(spans[size_t(k)].begin, spans[size_t(k)].end);
            }
        }
        i = close + 1;
    }
    return shown;
}

// The characters that references to the internal subset's general entities
// add to the document, counted from the source before any parser expands
// them (the stream reader builds a whole text run in memory first). Stops
// counting past limit. tagsFrom: where ReadStartTags may begin, -1 when a
// document type declares an entity that holds markup, or cannot be read.
qsizetype EntityExpansion(const QString& text, qsizetype limit, qsizetype& tagsFrom)
{
    tagsFrom = 0;
    // Without a document type there is nothing to declare an entity, and the
    // reader below would read the root's start tag whole: its duplicate check
    // is quadratic in the attributes, so a wide root would be parsed twice.
    if (!text.contains(u"<!DOCTYPE"))
        return 0;
    tagsFrom = -1;
    // The declarations as the parser reads them: a parameter entity may
    // declare more, and a comment or a quoted id may look like markup.
    QXmlStreamReader reader(text);
    reader.setNamespaceProcessing(false);
    QHash<QString, QString> values;
    qsizetype bodyStart = -1;
    while (!reader.atEnd() && bodyStart < 0) {
        const QXmlStreamReader::TokenType token = reader.readNext();
        if (token == QXmlStreamReader::DTD) {
            // The first declaration of a name is the one that holds.
            for (const QXmlStreamEntityDeclaration& d : reader.entityDeclarations())
                if (!values.contains(d.name().toString()))
                    values.insert(d.name().toString(), d.value().toString());
            bodyStart = qsizetype(reader.characterOffset());
        } else if (token == QXmlStreamReader::StartElement || token == QXmlStreamReader::Invalid) {
            break;
        }
    }
    // Under declarations too: a value that refers to an entity is left to
    // the reader, and the defaults it adds are not written back anyway.
    // Not where the text refers to an entity of markup: its tags are in no
    // place of the text (one declared only changes nothing).
    tagsFrom = bodyStart;
    if (bodyStart < 0 || values.isEmpty())
        return 0;
    QSet<QString> markup;
    for (auto it = values.cbegin(); it != values.cend(); ++it)
        if (it.value().contains(u'<'))
            markup.insert(it.key());
    // And those that refer to one of them.
    for (bool more = !markup.isEmpty(); more;) {
        more = false;
        for (auto it = values.cbegin(); it != values.cend(); ++it) {
            if (markup.contains(it.key()))
                continue;
            for (const QString& other : std::as_const(markup))
                if (it.value().contains(QLatin1Char('&') + other + QLatin1Char(';'))) {
                    markup.insert(it.key());
                    more = true;
                    break;
                }
        }
    }
    const QStringView all(text);
    qsizetype i = 0;
    // Each entity's length with its references expanded; a cycle counts as
    // nothing here (the parser refuses it).
    QHash<QString, qsizetype> lengths;
    QSet<QString> visiting;
    std::function<qsizetype(const QString&)> length = [&](const QString& name) -> qsizetype {
        const auto known = lengths.constFind(name);
        if (known != lengths.cend())
            return *known;
        const auto value = values.constFind(name);
        if (value == values.cend() || visiting.contains(name))
            return 0;
        // A chain this long is no resource file's; it would only cost stack.
        if (visiting.size() >= ResourceXmlMaxDepth)
            return limit + 1;
        visiting.insert(name);
        qsizetype n = 0;
        const QStringView v(*value);
        for (qsizetype k = 0; k < v.size() && n <= limit; ++k) {
            const qsizetype semi = v[k] == u'&' ? v.indexOf(u';', k + 1) : -1;
            if (semi < 0) {
                ++n;
                continue;
            }
            n += v[k + 1] == u'#' ? 1 : length(v.sliced(k + 1, semi - k - 1).toString());
            k = semi;
        }
        visiting.remove(name);
        lengths.insert(name, n);
        return n;
    };
    qsizetype total = 0;
    for (i = bodyStart; i < all.size() && total <= limit;) {
        if (all[i] == u'<') {
            const qsizetype skipped = SkipMarkup(all, i);
            i = skipped == i ? i + 1 : skipped;
            continue;
        }
        if (all[i] != u'&') {
            ++i;
            continue;
        }
        const qsizetype semi = all.indexOf(u';', i + 1);
        if (semi < 0)
            break;
        if (all[i + 1] != u'#') {
            const QString name = all.sliced(i + 1, semi - i - 1).toString();
            total += length(name);
            if (markup.contains(name))
                tagsFrom = -1;
        }
        i = semi + 1;
    }
    return total;
}

struct WRITTEN_ATTRIBUTE {
    QStringView name;
    QStringView quoted; // the value with its quotes
};

// The attributes of a start tag as written, from past its element name to
// its end.
std::vector<WRITTEN_ATTRIBUTE> WrittenAttributes(QStringView rest)
{
    std::vector<WRITTEN_ATTRIBUTE> out;
    qsizetype p = 0;
    const auto blanks = [&] {
        while (p < rest.size() && IsXmlSpace(rest[p]))
            ++p;
    };
    for (;;) {
        blanks();
        if (p >= rest.size() || rest[p] == u'/' || rest[p] == u'>')
            break;
        const qsizetype name = p;
        while (p < rest.size() && !IsXmlSpace(rest[p]) && rest[p] != u'=' && rest[p] != u'>' && rest[p] != u'/')
            ++p;
        const qsizetype nameEnd = p;
        blanks();
        if (p >= rest.size() || rest[p] != u'=')
            break;
        ++p;
        blanks();
        if (p >= rest.size() || (rest[p] != u'"' && rest[p] != u'\''))
            break;
        const qsizetype close = rest.indexOf(rest[p], p + 1);
        if (close < 0)
            break;
        out.push_back(WRITTEN_ATTRIBUTE{rest.sliced(name, nameEnd - name), rest.sliced(p, close + 1 - p)});
        p = close + 1;
    }
    return out;
}

// A reference to an entity other than the predefined ones.
bool HoldsEntityReference(QStringView value)
{
    for (qsizetype i = value.indexOf(u'&'); i >= 0; i = value.indexOf(u'&', i + 1)) {
        const QStringView rest = value.sliced(i + 1);
        if (rest.startsWith(u'#'))
            continue;
        const bool predefined = rest.startsWith(u"amp;") || rest.startsWith(u"lt;") || rest.startsWith(u"gt;")
            || rest.startsWith(u"quot;") || rest.startsWith(u"apos;");
        if (!predefined)
            return true;
    }
    return false;
}

// The document's root built from the parser's stream: the attributes in
// the order written, and blanks where they are content. Blank text is
// layout, and dropped, in an element that holds only elements, comments and
// instructions besides it; it stays in an element of blanks only, and
// beside other text, CDATA or references (inline markup, "a <b>x</b> y").
class CDomBuilder {
public:
    // text: what the reader reads, tags: the attributes read apart from it.
    CDomBuilder(PARSED_XML& out, const QString& text, std::vector<READ_TAG>& tags)
        : m_out(out), m_text(text), m_tags(tags)
    {
    }

    // False with the reason.
    bool Build(QString* error)
    {
        QXmlStreamReader reader(m_text);
        reader.setNamespaceProcessing(false);
        while (!reader.atEnd()) {
            switch (reader.readNext()) {
            case QXmlStreamReader::StartElement:
                // The reader's offset is past the tag; no '<' stands inside one.
                if (m_rootStart < 0)
                    m_rootStart = m_text.lastIndexOf(u'<', qsizetype(reader.characterOffset()) - 1);
                if (int(m_open.size()) >= ResourceXmlMaxDepth) {
                    if (error)
                        *error = QStringLiteral("%1 (line %2)").arg(ResourceXmlDepthText()).arg(reader.lineNumber());
                    return false;
                }
                if (const QString name = UnwritableName(reader); !name.isNull()) {
                    if (error)
                        *error = QStringLiteral("The name '%1' is no name the editor writes back (line %2)")
                                     .arg(name)
                                     .arg(reader.lineNumber());
                    return false;
                }
                StartElement(reader);
                break;
            case QXmlStreamReader::EndElement:
                EndElement(qsizetype(reader.characterOffset()));
                if (m_open.empty() && m_rootEnd < 0)
                    m_rootEnd = qsizetype(reader.characterOffset());
                break;
            case QXmlStreamReader::Characters:
                if (!m_open.empty())
                    Characters(reader);
                break;
            case QXmlStreamReader::Comment:
                if (!m_open.empty())
                    Append(m_out.document.createComment(reader.text().toString()), false);
                break;
            case QXmlStreamReader::ProcessingInstruction:
                if (!m_open.empty()
                    && !ReadAsWritten(u"<?", reader.processingInstructionTarget(), reader, error))
                    return false;
                if (!m_open.empty())
                    Append(m_out.document.createProcessingInstruction(reader.processingInstructionTarget().toString(),
                                                                      reader.processingInstructionData().toString()),
                           false);
                break;
            case QXmlStreamReader::EntityReference:
                if (!m_open.empty() && !ReadAsWritten(u"&", reader.name(), reader, error))
                    return false;
                if (!m_open.empty())
                    Append(m_out.document.createEntityReference(reader.name().toString()), true);
                break;
            default: break;
            }
        }
        if (reader.hasError()) {
            if (error)
                *error = reader.errorString().isEmpty()
                    ? QString()
                    : QStringLiteral("%1 (line %2, column %3)")
                          .arg(reader.errorString())
                          .arg(reader.lineNumber())
                          .arg(reader.columnNumber());
            return false;
        }
        if (m_out.document.documentElement().isNull() && error)
            *error = QString();
        return !m_out.document.documentElement().isNull();
    }

    qsizetype m_rootStart = -1;
    qsizetype m_rootEnd = -1;

private:
    struct OPEN {
        QDomElement element;
        std::vector<QDomText> blanks; // text children of source blanks only
        bool content = false;         // text, CDATA or a reference among the children
        bool markup = false;          // an element, comment or instruction among them
        bool lastIsText = false;
        bool lastIsBlank = false;
        size_t index = 0; // in document order
    };

    // The start tag's span, the element's end to come at its end tag.
    void KeepTagSpan(const QXmlStreamReader& reader)
    {
        const qsizetype after = qsizetype(reader.characterOffset());
        const qsizetype start = m_text.lastIndexOf(u'<', after - 1);
        const qsizetype tagEnd = after > 0 && m_text[after - 1] == u'>' ? after : m_text.lastIndexOf(u'>', after - 1) + 1;
        // An element an entity's markup brought stands nowhere in the source.
        const QStringView name = reader.qualifiedName();
        const qsizetype past = start + 1 + name.size();
        const bool found = start >= 0 && past < m_text.size() && QStringView(m_text).sliced(start + 1).startsWith(name)
            && (IsXmlSpace(m_text[past]) || m_text[past] == u'/' || m_text[past] == u'>') && tagEnd > past
            && start > m_lastTagStart;
        if (found)
            m_lastTagStart = start;
        m_out.elementSources.push_back(found ? ELEMENT_SOURCE{start, tagEnd, -1} : ELEMENT_SOURCE{});
    }

    // A name of the tag that the writer would refuse, or that the reader
    // reads otherwise than it stands (it cuts a few element names longer
    // than it reads); null when none. The reader takes some in attributes
    // that it refuses in elements.
    QString UnwritableName(QXmlStreamReader& reader) const
    {
        const QStringView name = reader.qualifiedName();
        const QStringView tag =
            QStringView(m_text).sliced(m_text.lastIndexOf(u'<', qsizetype(reader.characterOffset()) - 1) + 1);
        qsizetype end = 0;
        while (end < tag.size() && !IsXmlSpace(tag[end]) && tag[end] != u'/' && tag[end] != u'>')
            ++end;
        if (tag.first(end) != name)
            return tag.first(end).toString();
        if (!IsResourceXmlName(name, RESOURCE_CODEPAGE::Utf8) || name.size() > ResourceXmlMaxElementName)
            return name.toString();
        // Held const: a loop over the reader's list would copy it for each element.
        const QXmlStreamAttributes attributes = reader.attributes();
        const std::vector<WRITTEN_ATTRIBUTE> written = WrittenAttributes(tag.sliced(end));
        size_t k = 0;
        for (const QXmlStreamAttribute& a : attributes) {
            if (a.isDefault())
                continue;
            if (k >= written.size() || written[k].name != a.qualifiedName())
                return k < written.size() ? written[k].name.toString() : a.qualifiedName().toString();
            ++k;
            if (!IsResourceXmlName(a.qualifiedName(), RESOURCE_CODEPAGE::Utf8))
                return a.qualifiedName().toString();
        }
        return {};
    }

    // The start tag's source past its '<'.
    QStringView TagSource(const QXmlStreamReader& reader) const
    {
        return QStringView(m_text).sliced(m_text.lastIndexOf(u'<', qsizetype(reader.characterOffset()) - 1) + 1);
    }

    // Whether the name that the reader read after lead stands so in the
    // source, whole; false with the reason when not (a name longer than the
    // reader reads may come out as another).
    bool ReadAsWritten(QStringView lead, QStringView name, const QXmlStreamReader& reader, QString* error) const
    {
        const QString written = lead.toString() + name.toString();
        const qsizetype at = m_text.lastIndexOf(written, qsizetype(reader.characterOffset()) - 1);
        const qsizetype after = at + written.size();
        if (at >= 0 && after < m_text.size() && !IsReaderNameChar(m_text[after].unicode(), false)
            && m_text[after] != u':')
            return true;
        if (error)
            *error = QStringLiteral("A name after '%1' is read otherwise than it is written (line %2)")
                         .arg(lead.toString())
                         .arg(reader.lineNumber());
        return false;
    }

    void StartElement(QXmlStreamReader& reader)
    {
        QDomElement element = m_out.document.createElement(reader.qualifiedName().toString());
        // The reader's offset is past the tag; no '<' stands inside one.
        const qsizetype start = m_nextTag < m_tags.size()
            ? m_text.lastIndexOf(u'<', qsizetype(reader.characterOffset()) - 1)
            : -1;
        while (m_nextTag < m_tags.size() && m_tags[m_nextTag].start < start)
            ++m_nextTag;
        if (m_nextTag < m_tags.size() && m_tags[m_nextTag].start == start) {
            READ_TAG& tag = m_tags[m_nextTag++];
            if (!tag.left.empty()) {
                // The reader read only those left to it; each goes to its place.
                QStringList names, values;
                const QXmlStreamAttributes attributes = reader.attributes();
                qsizetype read = 0;
                size_t left = 0;
                for (const QXmlStreamAttribute& a : attributes) {
                    if (a.isDefault())
                        continue;
                    for (; left < tag.left.size() && read < tag.names.size()
                           && names.size() < tag.left[left]; ++read) {
                        names << tag.names[read];
                        values << tag.values[read];
                    }
                    names << a.qualifiedName().toString();
                    values << a.value().toString();
                    ++left;
                }
                for (; read < tag.names.size(); ++read) {
                    names << tag.names[read];
                    values << tag.values[read];
                }
                tag.names = std::move(names);
                tag.values = std::move(values);
            }
            for (qsizetype i = 0; i < tag.names.size(); ++i)
                element.setAttribute(tag.names[i], tag.values[i]);
            if (!tag.left.empty())
                KeepAttributeSources(reader, element);
            m_out.attributeOrder.push_back(std::move(tag.names));
            KeepTagSpan(reader);
            AppendElement(element);
            return;
        }
        QStringList names;
        const QXmlStreamAttributes attributes = reader.attributes();
        for (const QXmlStreamAttribute& a : attributes) {
            // Defaults of the document type come from it again when read.
            if (a.isDefault())
                continue;
            const QString name = a.qualifiedName().toString();
            element.setAttribute(name, a.value().toString());
            names << name;
        }
        KeepAttributeSources(reader, element);
        m_out.attributeOrder.push_back(std::move(names));
        KeepTagSpan(reader);
        AppendElement(element);
    }

    // A value holding an entity's reference goes back so: an outside
    // document type's entity stays unread here, and reads as its text.
    void KeepAttributeSources(const QXmlStreamReader& reader, const QDomElement& element)
    {
        const QStringView tag = TagSource(reader);
        qsizetype end = 0;
        while (end < tag.size() && !IsXmlSpace(tag[end]) && tag[end] != u'/' && tag[end] != u'>')
            ++end;
        for (const WRITTEN_ATTRIBUTE& w : WrittenAttributes(tag.sliced(end)))
            if (HoldsEntityReference(w.quoted))
                m_out.attributeSources.push_back(ATTRIBUTE_SOURCE{m_out.attributeOrder.size(), w.name.toString(),
                                                                  element.attribute(w.name.toString()),
                                                                  WithLf(w.quoted.toString())});
    }

    void AppendElement(const QDomElement& element)
    {
        if (m_open.empty())
            m_out.document.appendChild(element);
        else
            Append(element, false);
        m_open.push_back(OPEN{element, {}, false, false, false, false, m_out.attributeOrder.size() - 1});
    }

    // after: the reader's offset, past the end tag (and at most one more).
    void EndElement(qsizetype after)
    {
        OPEN& top = m_open.back();
        if (top.markup && !top.content)
            for (QDomText& blank : top.blanks)
                top.element.removeChild(blank);
        if (top.lastIsText && top.element.firstChild() == top.element.lastChild())
            KeepBlankSource(top, after);
        ELEMENT_SOURCE& span = m_out.elementSources[top.index];
        if (span.start >= 0) {
            span.end = after > span.tagEnd && m_text[after - 1] != u'>' ? m_text.lastIndexOf(u'>', after - 1) + 1 : after;
            if (span.end < span.tagEnd)
                span.end = span.tagEnd;
        }
        m_open.pop_back();
    }

    // A text of blanks only that a reference spells in the source is kept as written.
    void KeepBlankSource(const OPEN& top, qsizetype after)
    {
        const QString text = top.element.firstChild().nodeValue();
        if (!std::all_of(text.begin(), text.end(), IsXmlSpace))
            return;
        // Blanks and references hold no '<' or '>': the tags are the nearest ones.
        const qsizetype end = m_text.lastIndexOf(u"</", std::max<qsizetype>(after - 2, 0));
        const qsizetype begin = end > 0 ? m_text.lastIndexOf(u'>', end - 1) + 1 : -1;
        if (begin <= 0)
            return;
        const QString source = WithLf(m_text.sliced(begin, end - begin));
        if (source.contains(u'&') && SpelledBlanks(source) == text)
            m_out.blankSources.push_back(BLANK_SOURCE{top.index, source});
    }

    void Characters(QXmlStreamReader& reader)
    {
        OPEN& top = m_open.back();
        const QString text = reader.text().toString();
        if (reader.isCDATA()) {
            Append(m_out.document.createCDATASection(text), true);
            return;
        }
        // Source blanks; a reference's blank is content.
        const bool blank = reader.isWhitespace();
        if (top.lastIsText) {
            QDomText last = top.element.lastChild().toText();
            last.appendData(text);
            if (top.lastIsBlank && !blank) {
                top.lastIsBlank = false;
                top.content = true;
            }
            return;
        }
        QDomText node = m_out.document.createTextNode(text);
        top.element.appendChild(node);
        top.lastIsText = true;
        top.lastIsBlank = blank;
        if (blank)
            top.blanks.push_back(node);
        else
            top.content = true;
    }

    void Append(const QDomNode& node, bool content)
    {
        OPEN& top = m_open.back();
        top.element.appendChild(node);
        (content ? top.content : top.markup) = true;
        top.lastIsText = false;
    }

    PARSED_XML& m_out;
    const QString& m_text;
    qsizetype m_lastTagStart = -1;
    std::vector<READ_TAG>& m_tags;
    size_t m_nextTag = 0;
    std::vector<OPEN> m_open;
};

} // namespace

QString ResourceXmlDepthText()
{
    return QStringLiteral("The elements nest deeper than %1 levels, more than the editor shows as a tree")
        .arg(ResourceXmlMaxDepth);
}

QString ResourceXmlExpansionText()
{
    return QStringLiteral("The entity references expand to more than %1 characters, more than a resource file holds")
        .arg(ResourceXmlMaxExpansion);
}

bool ParseResourceXml(QByteArrayView bytes, PARSED_XML& out, QString* error)
{
    out = PARSED_XML();
    out.encoding = ResourceEncodingOf(bytes);
    if (bytes.startsWith(QByteArrayView(Utf8Bom))) {
        out.prefix = Utf8Bom;
        bytes = bytes.sliced(Utf8Bom.size());
    }
    const QString text = DecodeResource(bytes, out.encoding.codepage);
    out.crlf = text.contains(QStringLiteral("\r\n"));
    qsizetype tagsFrom = -1;
    if (EntityExpansion(text, ResourceXmlMaxExpansion, tagsFrom) > ResourceXmlMaxExpansion) {
        if (error)
            *error = ResourceXmlExpansionText();
        out = PARSED_XML();
        return false;
    }
    // Built from the stream, not by the DOM's parser: that one recurses
    // (a file nested too deep stops here first), drops blanks that are
    // content and keeps no attribute order.
    std::vector<READ_TAG> tags;
    const QString shown = tagsFrom >= 0 ? ReadStartTags(text, tagsFrom, tags) : text;
    CDomBuilder builder(out, shown, tags);
    if (!builder.Build(error)) {
        out = PARSED_XML();
        return false;
    }
    out.rooted = builder.m_rootStart >= 0 && builder.m_rootEnd >= builder.m_rootStart;
    if (out.rooted) {
        out.prolog = WithLf(text.left(builder.m_rootStart));
        out.epilog = WithLf(text.mid(builder.m_rootEnd));
        out.prologSource = text.left(builder.m_rootStart);
        out.epilogSource = text.mid(builder.m_rootEnd);
        out.source = std::make_shared<const QString>(text);
    } else {
        out.elementSources.clear();
    }
    // Only where an entity holds markup does the reader read every tag.
    out.doctype = tagsFrom < 0 && out.prolog.contains(u"<!DOCTYPE");
    return true;
}

QString ResourceXmlText(const PARSED_XML& frame, const QDomElement& root, const std::vector<QStringList>& rootOrder,
                        const std::vector<BLANK_SOURCE>& blanks, const std::vector<ATTRIBUTE_SOURCE>& attributes)
{
    QString out = frame.prolog;
    CWriter writer(out, rootOrder, blanks, attributes, frame.encoding.codepage);
    writer.rootLineEnd = !frame.rooted;
    if (!root.isNull())
        writer.Node(root, 0);
    out += frame.epilog;
    if (frame.crlf)
        out.replace(QLatin1Char('\n'), QStringLiteral("\r\n"));
    return out;
}

QByteArray ResourceXmlBytes(const PARSED_XML& frame, const QDomElement& root, const std::vector<QStringList>& rootOrder,
                            const std::vector<BLANK_SOURCE>& blanks, const std::vector<ATTRIBUTE_SOURCE>& attributes)
{
    return frame.prefix
        + EncodeResource(ResourceXmlText(frame, root, rootOrder, blanks, attributes), frame.encoding.codepage);
}

void AppendResourceXmlEscaped(QString& out, const QString& value, bool attribute, RESOURCE_CODEPAGE codepage)
{
    AppendEscaped(out, value, attribute, codepage);
}

void AppendResourceXmlNode(QString& out, const QDomNode& node, RESOURCE_CODEPAGE codepage)
{
    switch (node.nodeType()) {
    case QDomNode::TextNode: AppendEscaped(out, node.nodeValue(), false, codepage); break;
    case QDomNode::CDATASectionNode:
        out += QStringLiteral("<![CDATA[")
            + QString(node.nodeValue()).replace(QStringLiteral("]]>"), QStringLiteral("]]]]><![CDATA[>"))
            + QStringLiteral("]]>");
        break;
    case QDomNode::EntityReferenceNode: out += QLatin1Char('&') + node.nodeName() + QLatin1Char(';'); break;
    case QDomNode::CommentNode: {
        const QString value = node.nodeValue();
        out += QStringLiteral("<!--") + value
            + (value.endsWith(QLatin1Char('-')) ? QStringLiteral(" -->") : QStringLiteral("-->"));
        break;
    }
    case QDomNode::ProcessingInstructionNode: {
        const QDomProcessingInstruction pi = node.toProcessingInstruction();
        out += QStringLiteral("<?") + pi.target() + (pi.data().isEmpty() ? QString() : QLatin1Char(' ') + pi.data())
            + QStringLiteral("?>");
        break;
    }
    default: break;
    }
}

std::vector<XML_TAG_ATTRIBUTE> ResourceXmlTagAttributes(QStringView tag)
{
    std::vector<XML_TAG_ATTRIBUTE> out;
    for (const WRITTEN_ATTRIBUTE& a : WrittenAttributes(tag))
        out.push_back(XML_TAG_ATTRIBUTE{a.name, a.quoted});
    return out;
}

bool IsResourceXmlName(QStringView name, RESOURCE_CODEPAGE codepage)
{
    // One prefix at most, neither part empty, as the reader reads names.
    const qsizetype colon = name.indexOf(QLatin1Char(':'));
    if (colon >= 0 && name.indexOf(QLatin1Char(':'), colon + 1) >= 0)
        return false;
    for (const QStringView part : {name.left(colon < 0 ? name.size() : colon),
                                   colon < 0 ? QStringView(u"a") : name.sliced(colon + 1)}) {
        if (part.isEmpty())
            return false;
        for (qsizetype i = 0; i < part.size(); ++i)
            if (!CanEncodeResource(part[i], codepage) || !IsReaderNameChar(part[i].unicode(), i == 0))
                return false;
    }
    return true;
}

} // namespace kestrin
