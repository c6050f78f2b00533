/*
 * Turns the settings into bytes and back by two separate routes. Output is gathered in
 * XmlOutElement nodes and streamed depth-first through QXmlStreamWriter, while input becomes a
 * QDomDocument that callers walk with the small Read and Child helpers. The readers report failure
 * by their result and leave the caller's variable alone, so a default set beforehand survives.
 */
#include "monitoring/ComMonitorXml.h"

#include "platform/TextCodec.h"

#include <QDomDocument>
#include <QRegularExpression>
#include <QXmlStreamWriter>

namespace kestrin {

void XmlOutElement::SetAttribute(const QString& name, const QString& value)
{
    for (auto& a : m_attributes)
        if (a.first == name) {
            a.second = value;
            return;
        }
    m_attributes.append({name, value});
}

// The parent owns the child, and the child is a separate allocation, so the returned pointer stays
// good when later children make the vector grow.
XmlOutElement* XmlOutElement::AddChild(const QString& name)
{
    m_children.push_back(std::make_unique<XmlOutElement>(name));
    return m_children.back().get();
}

bool ReadXmlAttribute(const QDomElement& node, const QString& name, QString& text)
{
    if (node.isNull() || !node.hasAttribute(name))
        return false;
    text = node.attribute(name);
    return true;
}

bool ReadXmlBool(const QDomElement& node, const QString& name, bool& flag)
{
    QString text;
    if (!ReadXmlAttribute(node, name, text))
        return false;
    if (text.compare(QLatin1String("Yes"), Qt::CaseInsensitive) == 0) {
        flag = true;
        return true;
    }
    if (text.compare(QLatin1String("No"), Qt::CaseInsensitive) == 0) {
        flag = false;
        return true;
    }
    return false;
}

void WriteXmlBool(XmlOutElement* node, const QString& name, bool flag)
{
    if (node)
        node->SetAttribute(name, flag ? QStringLiteral("Yes") : QStringLiteral("No"));
}

QList<QDomElement> XmlChildElements(const QDomElement& node)
{
    QList<QDomElement> out;
    for (QDomElement e = node.firstChildElement(); !e.isNull(); e = e.nextSiblingElement())
        out.append(e);
    return out;
}

QDomElement XmlChildByName(const QDomElement& node, const QString& name)
{
    return node.isNull() ? QDomElement() : node.firstChildElement(name);
}

// Blanks around the number are allowed: " 42 " gives 42, while "42x", empty text or a number
// beyond 64 bits fails.
bool ParseXmlInteger(const QString& text, int64_t& value)
{
    bool ok = false;
    const qlonglong v = text.trimmed().toLongLong(&ok, 10);
    if (ok)
        value = v;
    return ok;
}

namespace {

// Attributes come before the children because QXmlStreamWriter takes them only straight after the
// start tag.
void writeElement(QXmlStreamWriter& w, const XmlOutElement& e)
{
    w.writeStartElement(e.Name());
    for (const auto& a : e.Attributes())
        w.writeAttribute(a.first, a.second);
    for (const auto& c : e.Children())
        writeElement(w, *c);
    w.writeEndElement();
}

} // namespace

QByteArray WriteXmlDocument(const XmlOutElement& root)
{
    QByteArray out;
    QXmlStreamWriter w(&out);
    w.setAutoFormatting(true);
    w.setAutoFormattingIndent(-1); // one tab per level
    w.writeStartDocument();
    writeElement(w, root);
    w.writeEndDocument();
    return out;
}

bool ParseXmlDocument(const QByteArray& bytes, QDomDocument& document, QString* error)
{
    // The declaration is searched for in the first 256 bytes read as Latin-1, which gives a
    // character for any byte. A byte order mark skips the search and leaves the encoding to Qt.
    static const QRegularExpression declaration(
        QStringLiteral(R"(^\s*<\?xml[^>]*?encoding\s*=\s*["']([^"']*)["'])"));
    QString encoding;
    const bool hasBom = bytes.startsWith("\xEF\xBB\xBF") || bytes.startsWith("\xFF\xFE") || bytes.startsWith("\xFE\xFF");
    if (!hasBom) {
        const QRegularExpressionMatch m = declaration.match(QString::fromLatin1(bytes.left(256)));
        if (m.hasMatch())
            encoding = m.captured(1).toLower();
    }
    QString message;
    int line = 0, column = 0;
    bool ok;
    // These bytes are decoded here, so the parser gets characters instead of bytes it would have
    // to decode by the declaration.
    if (encoding == u"windows-1251" || encoding == u"cp1251" || encoding == u"cp-1251") {
        ok = document.setContent(fromCp1251(bytes), &message, &line, &column);
    } else if (encoding.isEmpty() || encoding == u"utf-8" || encoding == u"utf8" || encoding == u"utf-16"
               || encoding == u"iso-8859-1" || encoding == u"latin1" || encoding == u"us-ascii") {
        ok = document.setContent(bytes, &message, &line, &column);
    } else {
        if (error)
            *error = QStringLiteral("Unsupported encoding '%1'").arg(encoding);
        // Emptied so that no earlier content passes for the result.
        document.clear();
        return false;
    }
    if (!ok && error)
        *error = QStringLiteral("%1 (line %2, column %3)").arg(message).arg(line).arg(column);
    return ok;
}

} // namespace kestrin
