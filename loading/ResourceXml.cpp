#include "loading/ResourceXml.h"

#include "platform/TextCodec.h"

#include <QXmlStreamReader>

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

// Markup escapes, and character references for what Windows-1251 lacks.
void AppendEscaped(QString& out, const QString& value, bool attribute)
{
    char byte = 0;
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
            AppendCharRef(out, QChar::surrogateToUcs4(c, value[i + 1]));
            ++i;
        } else if (!toCp1251Char(c, &byte)) {
            AppendCharRef(out, c.unicode());
        } else {
            out += c;
        }
    }
}

class CWriter {
public:
    CWriter(QString& out, const std::vector<QStringList>& order) : m_out(out), m_order(order) {}

    void Node(const QDomNode& node, int depth)
    {
        const bool afterText = IsTextLike(node.previousSibling());
        const bool beforeText = IsTextLike(node.nextSibling());
        switch (node.nodeType()) {
        case QDomNode::ElementNode: Element(node.toElement(), depth, afterText, beforeText); break;
        case QDomNode::TextNode: AppendEscaped(m_out, node.nodeValue(), false); break;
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
            if (pi.target().compare(QLatin1String("xml"), Qt::CaseInsensitive) == 0 && !declaration.isEmpty())
                m_out += declaration;
            else
                m_out += QStringLiteral("<?") + pi.target()
                    + (pi.data().isEmpty() ? QString() : QLatin1Char(' ') + pi.data()) + QStringLiteral("?>");
            LineEnd(beforeText);
            break;
        }
        case QDomNode::DocumentTypeNode: {
            const QDomDocumentType type = node.toDocumentType();
            m_out += QStringLiteral("<!DOCTYPE ") + type.name();
            if (!type.publicId().isEmpty())
                m_out += QStringLiteral(" PUBLIC \"") + type.publicId() + QStringLiteral("\" \"") + type.systemId()
                    + QLatin1Char('"');
            else if (!type.systemId().isEmpty())
                m_out += QStringLiteral(" SYSTEM \"") + type.systemId() + QLatin1Char('"');
            if (!type.internalSubset().isEmpty())
                m_out += QStringLiteral(" [") + type.internalSubset() + QLatin1Char(']');
            m_out += QStringLiteral(">\n");
            break;
        }
        default: break;
        }
    }

    QString declaration;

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
            AppendEscaped(m_out, element.attribute(name), true);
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
        LineEnd(beforeText);
    }

    QString& m_out;
    const std::vector<QStringList>& m_order;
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

// The attribute names of every start tag in document order, read straight
// from a text the DOM has accepted, so it is well-formed: a second XML parse
// only for this cost as much as the DOM's own. False where markup can come
// from elsewhere (a document type may declare entities holding elements) or
// the text holds what this scan does not expect; the caller then parses.
bool ScanAttributeOrder(const QString& text, std::vector<QStringList>& order)
{
    const QStringView all(text);
    const qsizetype n = all.size();
    qsizetype i = 0;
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
        } else {
            ++i;
            while (i < n && !IsXmlSpace(all[i]) && all[i] != u'/' && all[i] != u'>')
                ++i;
            QStringList names;
            for (;;) {
                skipSpace();
                if (i >= n)
                    return false;
                if (all[i] == u'>' || all[i] == u'/') {
                    ++i;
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
            order.push_back(std::move(names));
        }
    }
    return true;
}

} // namespace

bool ParseResourceXml(QByteArrayView bytes, PARSED_XML& out, QString* error)
{
    out = PARSED_XML();
    if (bytes.startsWith(QByteArrayView(Utf8Bom))) {
        out.prefix = Utf8Bom;
        bytes = bytes.sliced(Utf8Bom.size());
    }
    const QString text = fromCp1251(bytes);
    out.crlf = text.contains(QStringLiteral("\r\n"));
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
    QXmlStreamReader reader(text);
    reader.setNamespaceProcessing(false);
    // The first token tells the declaration.
    if (reader.readNext() == QXmlStreamReader::StartDocument && !reader.documentVersion().isEmpty()) {
        const qsizetype start = text.indexOf(QStringLiteral("<?xml"));
        const qsizetype end = start < 0 ? -1 : text.indexOf(QStringLiteral("?>"), start);
        if (end > start)
            out.declaration = text.mid(start, end + 2 - start).replace(QStringLiteral("\r\n"), QStringLiteral("\n"));
    }
    if (ScanAttributeOrder(text, out.attributeOrder))
        return true;
    out.attributeOrder.clear();
    reader.clear();
    reader.addData(text);
    while (!reader.atEnd()) {
        switch (reader.readNext()) {
        case QXmlStreamReader::StartElement: {
            QStringList names;
            for (const QXmlStreamAttribute& a : reader.attributes())
                names << a.qualifiedName().toString();
            out.attributeOrder.push_back(std::move(names));
            break;
        }
        default: break;
        }
    }
    return true;
}

QString ResourceXmlText(const PARSED_XML& frame, const QDomElement& root, const std::vector<QStringList>& rootOrder)
{
    QString out;
    CWriter writer(out, rootOrder);
    writer.declaration = frame.declaration;
    bool placed = false;
    for (QDomNode child = frame.document.firstChild(); !child.isNull(); child = child.nextSibling()) {
        if (child.isElement()) {
            if (!root.isNull())
                writer.Node(root, 0);
            placed = true;
            continue;
        }
        writer.Node(child, 0);
    }
    if (!placed && !root.isNull())
        writer.Node(root, 0);
    if (frame.crlf)
        out.replace(QLatin1Char('\n'), QStringLiteral("\r\n"));
    return out;
}

QByteArray ResourceXmlBytes(const PARSED_XML& frame, const QDomElement& root, const std::vector<QStringList>& rootOrder)
{
    return frame.prefix + toCp1251(ResourceXmlText(frame, root, rootOrder));
}

bool IsResourceXmlName(const QString& name)
{
    if (name.isEmpty())
        return false;
    char byte = 0;
    bool first = true;
    for (qsizetype i = 0; i < name.size(); ++i) {
        const QChar c = name[i];
        if (!toCp1251Char(c, &byte))
            return false;
        if (first ? !IsNameStart(c.unicode()) : !IsNameChar(c.unicode()))
            return false;
        first = false;
    }
    return true;
}

} // namespace kestrin
