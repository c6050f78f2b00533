#include "loading/ResourceXml.h"

#include <QXmlStreamReader>

#include <algorithm>

namespace kestrin {

namespace {

const QByteArray Utf8Bom("\xEF\xBB\xBF", 3);

bool IsTextLike(const QDomNode& node)
{
    return !node.isNull()
        && (node.nodeType() == QDomNode::TextNode || node.nodeType() == QDomNode::CDATASectionNode
            || node.nodeType() == QDomNode::EntityReferenceNode);
}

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

class CWriter {
public:
    CWriter(QString& out, const std::vector<QStringList>& order, RESOURCE_CODEPAGE codepage)
        : m_out(out), m_order(order), m_codepage(codepage)
    {
    }

    void Node(const QDomNode& node, int depth)
    {
        const bool afterText = IsTextLike(node.previousSibling());
        const bool beforeText = IsTextLike(node.nextSibling());
        switch (node.nodeType()) {
        case QDomNode::ElementNode: Element(node.toElement(), depth, afterText, beforeText); break;
        case QDomNode::TextNode: AppendEscaped(m_out, node.nodeValue(), false, m_codepage); break;
        case QDomNode::CDATASectionNode:
            m_out += QStringLiteral("<![CDATA[")
                + QString(node.nodeValue()).replace(QStringLiteral("]]>"), QStringLiteral("]]]]><![CDATA[>"))
                + QStringLiteral("]]>");
            break;
        case QDomNode::EntityReferenceNode: m_out += QLatin1Char('&') + node.nodeName() + QLatin1Char(';'); break;
        case QDomNode::CommentNode: {
            Indent(depth, afterText);
            const QString value = node.nodeValue();
            m_out += QStringLiteral("<!--") + value
                + (value.endsWith(QLatin1Char('-')) ? QStringLiteral(" -->") : QStringLiteral("-->"));
            LineEnd(beforeText);
            break;
        }
        case QDomNode::ProcessingInstructionNode: {
            Indent(depth, afterText);
            const QDomProcessingInstruction pi = node.toProcessingInstruction();
            m_out += QStringLiteral("<?") + pi.target() + (pi.data().isEmpty() ? QString() : QLatin1Char(' ') + pi.data())
                + QStringLiteral("?>");
            LineEnd(beforeText);
            break;
        }
        default: break;
        }
    }

    // The root's line end; none when the source's own text follows it.
    bool rootLineEnd = true;

private:
    void Indent(int depth, bool afterText)
    {
        if (!afterText)
            m_out += QString(depth, QLatin1Char(' '));
    }
    void LineEnd(bool beforeText)
    {
        if (!beforeText)
            m_out += QLatin1Char('\n');
    }

    void Element(const QDomElement& element, int depth, bool afterText, bool beforeText)
    {
        const size_t index = m_index++;
        Indent(depth, afterText);
        m_out += QLatin1Char('<') + element.tagName();
        const QDomNamedNodeMap map = element.attributes();
        QStringList names;
        if (index < m_order.size())
            for (const QString& name : m_order[index])
                if (element.hasAttribute(name) && !names.contains(name))
                    names << name;
        if (names.size() != map.count()) {
            QStringList rest;
            for (int i = 0; i < map.count(); ++i)
                if (!names.contains(map.item(i).nodeName()))
                    rest << map.item(i).nodeName();
            rest.sort();
            names += rest;
        }
        for (const QString& name : names) {
            m_out += QLatin1Char(' ') + name + QStringLiteral("=\"");
            AppendEscaped(m_out, element.attribute(name), true, m_codepage);
            m_out += QLatin1Char('"');
        }
        if (!element.hasChildNodes()) {
            m_out += QStringLiteral("/>");
        } else {
            m_out += QLatin1Char('>');
            if (!IsTextLike(element.firstChild()))
                m_out += QLatin1Char('\n');
            for (QDomNode child = element.firstChild(); !child.isNull(); child = child.nextSibling())
                Node(child, depth + 1);
            if (!IsTextLike(element.lastChild()))
                Indent(depth, false);
            m_out += QStringLiteral("</") + element.tagName() + QLatin1Char('>');
        }
        if (depth > 0 || rootLineEnd)
            LineEnd(beforeText);
    }

    QString& m_out;
    const std::vector<QStringList>& m_order;
    RESOURCE_CODEPAGE m_codepage;
    size_t m_index = 0;
};

bool IsNameStart(char32_t c)
{
    return c == ':' || c == '_' || (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= 0xC0 && c <= 0xD6)
        || (c >= 0xD8 && c <= 0xF6) || (c >= 0xF8 && c <= 0x2FF) || (c >= 0x370 && c <= 0x37D)
        || (c >= 0x37F && c <= 0x1FFF) || (c >= 0x200C && c <= 0x200D) || (c >= 0x2070 && c <= 0x218F)
        || (c >= 0x2C00 && c <= 0x2FEF) || (c >= 0x3001 && c <= 0xD7FF) || (c >= 0xF900 && c <= 0xFDCF)
        || (c >= 0xFDF0 && c <= 0xFFFD) || (c >= 0x10000 && c <= 0xEFFFF);
}

bool IsNameChar(char32_t c)
{
    return IsNameStart(c) || c == '-' || c == '.' || (c >= '0' && c <= '9') || c == 0xB7
        || (c >= 0x300 && c <= 0x36F) || (c >= 0x203F && c <= 0x2040);
}

bool IsXmlSpace(QChar c) { return c == u' ' || c == u'\t' || c == u'\r' || c == u'\n'; }

// What the DOM does not keep of the source: the attribute names of every
// element in document order, the blank-only contents (the parser drops
// whitespace-only text) and where the root starts and ends.
struct SOURCE_SHAPE {
    std::vector<QStringList> order;
    std::vector<std::pair<size_t, QString>> blanks; // element index, its content
    qsizetype rootStart = -1;
    qsizetype rootEnd = -1;
    int tooDeepLine = 0; // where nesting went beyond the bound
};

QString WithLf(QString text) { return text.replace(QStringLiteral("\r\n"), QStringLiteral("\n")); }

// Read straight from the text, which is cheaper than a second XML parse.
// False where markup can come from elsewhere (a document type may declare
// entities holding elements) or the text holds what this scan does not
// expect; the caller then reads it with the parser's stream.
bool ScanSource(const QString& text, SOURCE_SHAPE& shape)
{
    const QStringView all(text);
    const qsizetype n = all.size();
    qsizetype i = 0;
    int depth = 0;
    const auto skipPast = [&](QStringView end) {
        const qsizetype at = all.indexOf(end, i);
        i = at < 0 ? n : at + end.size();
        return at >= 0;
    };
    const auto skipSpace = [&] {
        while (i < n && IsXmlSpace(all[i]))
            ++i;
    };
    while ((i = all.indexOf(u'<', i)) >= 0) {
        const qsizetype tagStart = i;
        const QStringView rest = all.sliced(i);
        if (rest.startsWith(u"<!--")) {
            if (!skipPast(u"-->"))
                return false;
        } else if (rest.startsWith(u"<![CDATA[")) {
            if (!skipPast(u"]]>"))
                return false;
        } else if (rest.startsWith(u"<?")) {
            if (!skipPast(u"?>"))
                return false;
        } else if (rest.startsWith(u"<!")) {
            return false;
        } else if (rest.startsWith(u"</")) {
            if (!skipPast(u">"))
                return false;
            if (--depth == 0 && shape.rootEnd < 0)
                shape.rootEnd = i;
        } else {
            ++i;
            while (i < n && !IsXmlSpace(all[i]) && all[i] != u'/' && all[i] != u'>')
                ++i;
            QStringList names;
            bool empty = false;
            for (;;) {
                skipSpace();
                if (i >= n)
                    return false;
                if (all[i] == u'>') {
                    ++i;
                    break;
                }
                if (all[i] == u'/') {
                    if (i + 1 >= n || all[i + 1] != u'>')
                        return false;
                    i += 2;
                    empty = true;
                    break;
                }
                const qsizetype start = i;
                while (i < n && !IsXmlSpace(all[i]) && all[i] != u'=')
                    ++i;
                const QStringView name = all.sliced(start, i - start);
                skipSpace();
                if (i >= n || all[i] != u'=')
                    return false;
                ++i;
                skipSpace();
                if (i >= n || (all[i] != u'"' && all[i] != u'\''))
                    return false;
                const QChar quote = all[i++];
                const qsizetype close = all.indexOf(quote, i);
                if (close < 0)
                    return false;
                i = close + 1;
                names << name.toString();
            }
            if (shape.rootStart < 0)
                shape.rootStart = tagStart;
            const size_t index = shape.order.size();
            shape.order.push_back(std::move(names));
            if (empty) {
                if (depth == 0 && shape.rootEnd < 0)
                    shape.rootEnd = i;
                continue;
            }
            if (++depth > ResourceXmlMaxDepth) {
                shape.tooDeepLine = int(all.first(tagStart).count(u'\n')) + 1;
                return true;
            }
            const qsizetype next = all.indexOf(u'<', i);
            if (next > i && next + 1 < n && all[next + 1] == u'/'
                && std::all_of(all.begin() + i, all.begin() + next, IsXmlSpace))
                shape.blanks.emplace_back(index, WithLf(all.sliced(i, next - i).toString()).replace(u'\r', u'\n'));
        }
    }
    return true;
}

void ReadSource(const QString& text, SOURCE_SHAPE& shape)
{
    QXmlStreamReader reader(text);
    reader.setNamespaceProcessing(false);
    int depth = 0;
    qsizetype lastEnd = 0;
    // The element whose content has been blanks only so far.
    qsizetype blank = -1;
    QString blanks;
    while (!reader.atEnd()) {
        switch (reader.readNext()) {
        case QXmlStreamReader::StartElement: {
            if (shape.rootStart < 0)
                shape.rootStart = text.indexOf(u'<', lastEnd);
            QStringList names;
            for (const QXmlStreamAttribute& a : reader.attributes())
                names << a.qualifiedName().toString();
            blank = qsizetype(shape.order.size());
            blanks.clear();
            shape.order.push_back(std::move(names));
            if (++depth > ResourceXmlMaxDepth) {
                shape.tooDeepLine = int(reader.lineNumber());
                return;
            }
            break;
        }
        case QXmlStreamReader::EndElement:
            if (blank >= 0 && !blanks.isEmpty())
                shape.blanks.emplace_back(size_t(blank), blanks);
            blank = -1;
            if (--depth == 0 && shape.rootEnd < 0)
                shape.rootEnd = qsizetype(reader.characterOffset());
            break;
        case QXmlStreamReader::Characters:
            if (blank >= 0 && reader.isWhitespace() && !reader.isCDATA())
                blanks += reader.text();
            else
                blank = -1;
            break;
        case QXmlStreamReader::Invalid: return;
        default: blank = -1; break;
        }
        lastEnd = qsizetype(reader.characterOffset());
    }
}

// The blank-only contents the parser dropped, back in their elements.
void RestoreBlanks(QDomDocument& document, const std::vector<std::pair<size_t, QString>>& blanks)
{
    auto next = blanks.begin();
    size_t index = 0;
    // Document order without recursion.
    QDomNode node = document.documentElement();
    while (!node.isNull() && next != blanks.end()) {
        if (node.isElement()) {
            if (index == next->first) {
                if (!node.hasChildNodes())
                    node.appendChild(document.createTextNode(next->second));
                ++next;
            }
            ++index;
        }
        if (node.hasChildNodes()) {
            node = node.firstChild();
            continue;
        }
        while (!node.isNull() && node.nextSibling().isNull())
            node = node.parentNode();
        if (!node.isNull())
            node = node.nextSibling();
    }
}

} // namespace

QString ResourceXmlDepthText()
{
    return QStringLiteral("The elements nest deeper than %1 levels, more than the editor shows as a tree")
        .arg(ResourceXmlMaxDepth);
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
    // The shape first: a file nested too deep never reaches the DOM, whose
    // parser and tree recurse.
    SOURCE_SHAPE shape;
    if (!ScanSource(text, shape)) {
        shape = SOURCE_SHAPE();
        ReadSource(text, shape);
    }
    if (shape.tooDeepLine > 0) {
        if (error)
            *error = QStringLiteral("%1 (line %2)").arg(ResourceXmlDepthText()).arg(shape.tooDeepLine);
        out = PARSED_XML();
        return false;
    }
    QString message;
    int line = 0;
    int column = 0;
    if (!out.document.setContent(text, false, &message, &line, &column)) {
        if (error)
            *error = message.isEmpty() ? QString()
                                       : QStringLiteral("%1 (line %2, column %3)").arg(message).arg(line).arg(column);
        out = PARSED_XML();
        return false;
    }
    out.attributeOrder = std::move(shape.order);
    RestoreBlanks(out.document, shape.blanks);
    out.rooted = shape.rootStart >= 0 && shape.rootEnd >= shape.rootStart;
    if (out.rooted) {
        out.prolog = WithLf(text.left(shape.rootStart));
        out.epilog = WithLf(text.mid(shape.rootEnd));
    }
    return true;
}

QString ResourceXmlText(const PARSED_XML& frame, const QDomElement& root, const std::vector<QStringList>& rootOrder)
{
    QString out = frame.prolog;
    CWriter writer(out, rootOrder, frame.encoding.codepage);
    writer.rootLineEnd = !frame.rooted;
    if (!root.isNull())
        writer.Node(root, 0);
    out += frame.epilog;
    if (frame.crlf)
        out.replace(QLatin1Char('\n'), QStringLiteral("\r\n"));
    return out;
}

QByteArray ResourceXmlBytes(const PARSED_XML& frame, const QDomElement& root, const std::vector<QStringList>& rootOrder)
{
    return frame.prefix + EncodeResource(ResourceXmlText(frame, root, rootOrder), frame.encoding.codepage);
}

bool IsResourceXmlName(const QString& name, RESOURCE_CODEPAGE codepage)
{
    if (name.isEmpty())
        return false;
    bool first = true;
    for (qsizetype i = 0; i < name.size(); ++i) {
        const QChar c = name[i];
        if (!CanEncodeResource(c, codepage))
            return false;
        if (first ? !IsNameStart(c.unicode()) : !IsNameChar(c.unicode()))
            return false;
        first = false;
    }
    return true;
}

} // namespace kestrin
