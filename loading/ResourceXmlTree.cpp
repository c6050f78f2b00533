#include "loading/ResourceXmlTree.h"

#include <QDomDocument>
#include <QSet>
#include <algorithm>
#include <climits>

namespace kestrin {

namespace {

const QString NewNodePrefix = QStringLiteral("New_node_");

// Only characters an XML 1.0 document may hold: no control character but
// TAB, LF and CR, no lone surrogate, no U+FFFE or U+FFFF.
bool IsXmlText(const QString& text)
{
    for (qsizetype i = 0; i < text.size(); ++i) {
        const char16_t c = text[i].unicode();
        if (c < 0x20 && c != '\t' && c != '\n' && c != '\r')
            return false;
        if (c == 0xFFFE || c == 0xFFFF)
            return false;
        if (QChar::isHighSurrogate(c)) {
            if (i + 1 >= text.size() || !text[i + 1].isLowSurrogate())
                return false;
            ++i;
        } else if (QChar::isLowSurrogate(c)) {
            return false;
        }
    }
    return true;
}

struct CBuilder {
    const PARSED_XML& parsed;
    size_t index = 0;
    size_t blank = 0;
    size_t attribute = 0;

    QStringList NextOrder()
    {
        return index < parsed.attributeOrder.size() ? parsed.attributeOrder[index++] : QStringList();
    }

    void Fill(XML_TREE_NODE& node, const QDomElement& element)
    {
        node.caption = element.tagName();
        const size_t at = index;
        node.data = std::make_unique<NODE_DATA>(element, NextOrder());
        while (blank < parsed.blankSources.size() && parsed.blankSources[blank].element < at)
            ++blank;
        if (blank < parsed.blankSources.size() && parsed.blankSources[blank].element == at)
            node.data->blankSource = parsed.blankSources[blank].source;
        while (attribute < parsed.attributeSources.size() && parsed.attributeSources[attribute].element < at)
            ++attribute;
        for (; attribute < parsed.attributeSources.size() && parsed.attributeSources[attribute].element == at; ++attribute)
            node.data->attributeSources.push_back(parsed.attributeSources[attribute]);
        if (IsTextElement(element))
            return;
        // Counted first: a node moved as its siblings grow moves its whole tree.
        size_t count = 0;
        for (QDomNode child = element.firstChild(); !child.isNull(); child = child.nextSibling())
            ++count;
        node.children.reserve(count);
        for (QDomNode child = element.firstChild(); !child.isNull(); child = child.nextSibling()) {
            XML_TREE_NODE& item = node.children.emplace_back();
            if (child.isElement()) {
                Fill(item, child.toElement());
            } else {
                item.caption = child.nodeName();
                item.data = std::make_unique<NODE_DATA>(child);
            }
        }
    }
};

struct CTreeWriter {
    QDomDocument document;
    std::vector<QStringList> order;
    std::vector<BLANK_SOURCE> blanks;
    std::vector<ATTRIBUTE_SOURCE> attributes;
    QString error;
    RESOURCE_CODEPAGE codepage = RESOURCE_CODEPAGE::Cp1251;
    // Under a document type the stream reader reads back a tag that refers
    // to an entity, and may read its names longer than
    // ResourceXmlMaxElementName as others: they are not written there.
    bool doctype = false;

    // depth: the element's, the root's is 1.
    bool Write(const XML_TREE_NODE& node, QDomElement& element, int depth)
    {
        const NODE_DATA& data = *node.data;
        if (!IsXmlText(data.text)) {
            error = QStringLiteral("The text of element '%1' holds a character XML cannot hold").arg(node.caption);
            return false;
        }
        if (!data.text.isEmpty())
            element.appendChild(document.createTextNode(data.text));
        if (!data.blankSource.isEmpty())
            blanks.push_back(BLANK_SOURCE{order.size() - 1, data.blankSource});
        for (const ATTRIBUTE_SOURCE& source : data.attributeSources)
            attributes.push_back(ATTRIBUTE_SOURCE{order.size() - 1, source.name, source.value, source.source});
        QStringList names;
        bool byReader = false;
        for (const ATTRIBUTE_SOURCE& source : data.attributeSources) {
            const qsizetype i = data.names.indexOf(source.name);
            byReader = byReader || (doctype && i >= 0 && data.values.value(i) == source.value);
        }
        for (qsizetype i = 0; i < data.names.size(); ++i) {
            if (!IsResourceXmlName(data.names[i], codepage)
                || (byReader && data.names[i].size() > ResourceXmlMaxElementName)) {
                error = QStringLiteral("Invalid attribute name '%1' of element '%2'").arg(data.names[i], node.caption);
                return false;
            }
            if (i < data.values.size() && !IsXmlText(data.values[i])) {
                error = QStringLiteral("The value of attribute '%1' of element '%2' holds a character XML cannot hold")
                            .arg(data.names[i], node.caption);
                return false;
            }
            element.setAttribute(data.names[i], i < data.values.size() ? data.values[i] : QString());
            names << data.names[i];
        }
        order[size_t(order.size() - 1)] = std::move(names);
        for (const XML_TREE_NODE& child : node.children) {
            if (!child.data) {
                error = QStringLiteral("Node '%1' has no data").arg(child.caption);
                return false;
            }
            if (child.data->IsReadOnly()) {
                element.appendChild(document.importNode(child.data->raw, true));
                continue;
            }
            if (depth >= ResourceXmlMaxDepth) {
                error = ResourceXmlDepthText();
                return false;
            }
            QDomElement sub;
            if (!Create(child, sub))
                return false;
            element.appendChild(sub);
            if (!Write(child, sub, depth + 1))
                return false;
        }
        return true;
    }

    bool Create(const XML_TREE_NODE& node, QDomElement& element)
    {
        if (!IsResourceXmlName(node.caption, codepage) || node.caption.size() > ResourceXmlMaxElementName) {
            error = QStringLiteral("Invalid element name '%1'").arg(node.caption);
            return false;
        }
        element = document.createElement(node.caption);
        order.emplace_back();
        return true;
    }
};

} // namespace

NODE_DATA::NODE_DATA(const QDomElement& element, const QStringList& attributeOrder)
{
    if (IsTextElement(element))
        text = element.text();
    const QDomNamedNodeMap map = element.attributes();
    // The order as read names every attribute once: taken as it is, with no
    // set of names built for each of thousands of elements.
    if (attributeOrder.size() == map.count() && attributeOrder.size() <= 8) {
        bool whole = true;
        for (qsizetype i = 0; i < attributeOrder.size() && whole; ++i) {
            whole = map.contains(attributeOrder[i]);
            for (qsizetype j = 0; j < i && whole; ++j)
                whole = attributeOrder[j] != attributeOrder[i];
        }
        if (whole) {
            names = attributeOrder;
            values.reserve(names.size());
            for (const QString& name : names)
                values << map.namedItem(name).nodeValue();
            return;
        }
    }
    QSet<QString> seen;
    for (const QString& name : attributeOrder)
        if (element.hasAttribute(name) && !seen.contains(name)) {
            seen.insert(name);
            names << name;
            values << element.attribute(name);
        }
    if (names.size() == map.count())
        return;
    QStringList rest;
    for (int i = 0; i < map.count(); ++i)
        if (!seen.contains(map.item(i).nodeName()))
            rest << map.item(i).nodeName();
    rest.sort();
    for (const QString& name : rest) {
        names << name;
        values << element.attribute(name);
    }
}

bool HasForbiddenNameChar(const QString& name)
{
    return std::any_of(name.begin(), name.end(), [](QChar c) { return ForbiddenNameChars.contains(c); });
}

bool IsTextElement(const QDomElement& element)
{
    if (!element.hasChildNodes())
        return false;
    for (QDomNode child = element.firstChild(); !child.isNull(); child = child.nextSibling())
        if (child.nodeType() != QDomNode::TextNode)
            return false;
    return true;
}

XML_TREE_NODE BuildXmlTree(const PARSED_XML& parsed)
{
    XML_TREE_NODE root;
    const QDomElement element = parsed.document.documentElement();
    if (element.isNull()) {
        root.caption = NoDataCaption;
        return root;
    }
    CBuilder builder{parsed};
    builder.Fill(root, element);
    return root;
}

QString FindSameSiblings(const XML_TREE_NODE& node, const QString& path)
{
    const QString here = path.isEmpty() ? node.caption : path + QLatin1Char('/') + node.caption;
    QStringList captions;
    for (const XML_TREE_NODE& child : node.children)
        if (!child.data || !child.data->IsReadOnly())
            captions << child.caption;
    std::sort(captions.begin(), captions.end(), [](const QString& a, const QString& b) {
        return QString::compare(a, b, Qt::CaseSensitive) < 0;
    });
    for (qsizetype i = captions.size() - 1; i > 0; --i)
        if (captions[i] == captions[i - 1])
            return here + QLatin1Char('/') + captions[i];
    for (const XML_TREE_NODE& child : node.children) {
        const QString found = FindSameSiblings(child, here);
        if (!found.isEmpty())
            return found;
    }
    return {};
}

bool WriteXmlTree(const XML_TREE_NODE& root, const PARSED_XML& frame, QByteArray& out, QString* error)
{
    CTreeWriter writer;
    writer.codepage = frame.encoding.codepage;
    writer.doctype = frame.doctype;
    QDomElement element;
    if (root.data) {
        if (root.data->IsReadOnly() || !writer.Create(root, element) || !writer.Write(root, element, 1)) {
            if (error)
                *error = writer.error.isEmpty() ? QStringLiteral("The root is no element") : writer.error;
            return false;
        }
        writer.document.appendChild(element);
    }
    out = ResourceXmlBytes(frame, element, writer.order, writer.blanks, writer.attributes);
    return true;
}

QString NextNewNodeName(const QStringList& siblingCaptions, bool hasParent)
{
    if (!hasParent)
        return NewNodePrefix;
    long long n = 0;
    for (const QString& caption : siblingCaptions) {
        if (caption.left(NewNodePrefix.size()).compare(NewNodePrefix, Qt::CaseInsensitive) != 0)
            continue;
        bool ok = false;
        const long long value = caption.mid(NewNodePrefix.size()).toLongLong(&ok);
        if (ok && value > n)
            n = value;
    }
    return NewNodePrefix + QString::number(n < LLONG_MAX ? n + 1 : n);
}

int DropZone(int top, int bottom, int y)
{
    const int b = ((bottom - top) * 2) / 7;
    if (y < top + b)
        return 0;
    if (y > bottom - b)
        return 1;
    return 2;
}

} // namespace kestrin
