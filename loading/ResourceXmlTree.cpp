/*
 * Turns a parsed XML document into a tree of nodes that can be edited, and turns that tree back
 * into the bytes of a document. Reading walks the elements once in document order, giving each
 * node an id, a snapshot of what was read and, where it is known, its place in the source text.
 * Writing first checks the whole tree, since the later steps rely on that check. Then either the
 * source text is copied with only the edits written anew, or, when there is no source to copy
 * from, a new document is built along with lists of how its attributes and blanks stood. Both
 * lists and the reader's tables are keyed by the element's number in document order, so the walks
 * must keep that order.
 */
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
        // A pair counts as one character: the low half is stepped over below, so a low surrogate
        // met by the loop itself has no partner. D83D DE00 passes, DE00 alone fails.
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

// A comment, instruction or CDATA section of the source: the markup that
// next follows from at (past blanks or text) if it is of the node's kind;
// returns where the next child may stand.
qsizetype FindMarkup(NODE_DATA& data, const std::shared_ptr<const QString>& source, qsizetype at)
{
    const QString& all = *source;
    // Character data cannot hold a bare '<', so the first one found opens the next markup. If that
    // is of another kind, the node gets no source and the position stays where it was for the next
    // sibling.
    const qsizetype open = all.indexOf(u'<', at);
    if (open < 0)
        return at;
    QStringView begin, end;
    switch (data.raw.nodeType()) {
    case QDomNode::CommentNode: begin = u"<!--", end = u"-->"; break;
    case QDomNode::ProcessingInstructionNode: begin = u"<?", end = u"?>"; break;
    case QDomNode::CDATASectionNode: begin = u"<![CDATA[", end = u"]]>"; break;
    default: return at;
    }
    if (!QStringView(all).sliced(open).startsWith(begin))
        return at;
    // The search starts behind the opening mark, so its own dashes cannot be taken for part of the
    // closing one.
    const qsizetype close = all.indexOf(end, open + begin.size());
    if (close < 0)
        return at;
    data.source = source;
    // Such markup has no content of its own, so the end of its tag and its end are the same place.
    // In "<a> <!--x--><b/></a>", from 3, the comment spans 4 to 12 and 12 is returned.
    data.span = ELEMENT_SOURCE{open, close + end.size(), close + end.size()};
    return data.span.end;
}

// Holds the cursors of one walk over the document. They only move forward, so one builder serves
// one tree, Fill must meet the elements in document order, and the blank and attribute tables must
// be sorted by element number.
struct CBuilder {
    const PARSED_XML& parsed;
    size_t index = 0;
    size_t blank = 0;
    size_t attribute = 0;
    int nextId = 0;

    // Past the end of the table the list is empty, and the NODE_DATA constructor then falls back
    // to sorted names.
    QStringList NextOrder()
    {
        return index < parsed.attributeOrder.size() ? parsed.attributeOrder[index++] : QStringList();
    }

    // Fills the node for an element and recurses into its child elements. A node's own data must
    // be complete before the recursion, because the children move the shared cursors on.
    void Fill(XML_TREE_NODE& node, const QDomElement& element)
    {
        node.caption = element.tagName();
        // Taken before NextOrder moves the index: this is the element's own number, by which the
        // source, blank and attribute tables are looked up below.
        const size_t at = index;
        node.data = std::make_unique<NODE_DATA>(element, NextOrder());
        NODE_DATA& data = *node.data;
        // Elements and other nodes share one counter, a parent before its children, so a single
        // list of ids can record the order of all children as read.
        data.id = nextId++;
        // A negative end marks an element that stands in no place of the source. It keeps a null
        // source, which the writer later tests for.
        if (parsed.source && at < parsed.elementSources.size() && parsed.elementSources[at].end >= 0) {
            data.source = parsed.source;
            data.span = parsed.elementSources[at];
        }
        // The snapshot that edits are measured against. It has to be taken from the finished data,
        // or an untouched node would later look changed.
        data.readCaption = node.caption;
        data.readText = data.text;
        data.readNames = data.names;
        data.readValues = data.values;
        // Entries of elements already passed are skipped, so the cursor stands at this element's
        // entry or at a later one.
        while (blank < parsed.blankSources.size() && parsed.blankSources[blank].element < at)
            ++blank;
        if (blank < parsed.blankSources.size() && parsed.blankSources[blank].element == at)
            node.data->blankSource = parsed.blankSources[blank].source;
        while (attribute < parsed.attributeSources.size() && parsed.attributeSources[attribute].element < at)
            ++attribute;
        for (; attribute < parsed.attributeSources.size() && parsed.attributeSources[attribute].element == at; ++attribute)
            node.data->attributeSources.push_back(parsed.attributeSources[attribute]);
        // The text is already in the node's data. Going on would show the same text a second time
        // as a read-only child.
        if (IsTextElement(element))
            return;
        // Counted first: a node moved as its siblings grow moves its whole tree.
        size_t count = 0;
        for (QDomNode child = element.firstChild(); !child.isNull(); child = child.nextSibling())
            ++count;
        node.children.reserve(count);
        node.data->readChildren.reserve(count);
        // Where the next child may stand in the source.
        qsizetype next = node.data->source ? node.data->span.tagEnd : -1;
        for (QDomNode child = element.firstChild(); !child.isNull(); child = child.nextSibling()) {
            XML_TREE_NODE& item = node.children.emplace_back();
            if (child.isElement()) {
                Fill(item, child.toElement());
                // A child element without a source leaves the position alone, so the search for
                // later comments goes on from the last place known.
                if (item.data->source)
                    next = item.data->span.end;
            } else {
                // For nodes such as text and comments this is a fixed name like "#text", for
                // display only. It is no valid element name and is never checked or written as
                // one.
                item.caption = child.nodeName();
                item.data = std::make_unique<NODE_DATA>(child);
                item.data->id = nextId++;
                if (next >= 0)
                    next = FindMarkup(*item.data, node.data->source, next);
            }
            node.data->readChildren.push_back(item.data->id);
        }
    }
};

// Checks the tree and, when build is set, makes the document from it. Create must run before Write
// for each element: it appends the entry of order that Write then fills.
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
    // False: the tree is only checked, no document built.
    bool build = true;

    // depth: the element's, the root's is 1.
    bool Write(const XML_TREE_NODE& node, QDomElement& element, int depth)
    {
        const NODE_DATA& data = *node.data;
        if (!IsXmlText(data.text)) {
            error = QStringLiteral("The text of element '%1' holds a character XML cannot hold").arg(node.caption);
            return false;
        }
        if (build && !data.text.isEmpty())
            element.appendChild(document.createTextNode(data.text));
        // The last entry of order is this element's only until its first child is created, so all
        // that is recorded under its number must be recorded before the loop over the children.
        if (build && !data.blankSource.isEmpty())
            blanks.push_back(BLANK_SOURCE{order.size() - 1, data.blankSource});
        if (build)
            for (const ATTRIBUTE_SOURCE& source : data.attributeSources)
                attributes.push_back(ATTRIBUTE_SOURCE{order.size() - 1, source.name, source.value, source.source});
        QStringList names;
        bool byReader = false;
        // Finds out whether an attribute still has the value it was read with, reference included.
        // One such attribute is enough to put the length limit on every name of the tag. A removed
        // or renamed attribute gives -1 and does not count.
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
            // A name without a matching value is accepted and written as an empty value.
            if (i < data.values.size() && !IsXmlText(data.values[i])) {
                error = QStringLiteral("The value of attribute '%1' of element '%2' holds a character XML cannot hold")
                            .arg(data.names[i], node.caption);
                return false;
            }
            if (build) {
                element.setAttribute(data.names[i], i < data.values.size() ? data.values[i] : QString());
                names << data.names[i];
            }
        }
        if (build)
            order[size_t(order.size() - 1)] = std::move(names);
        for (const XML_TREE_NODE& child : node.children) {
            // CSourceWriter uses the data of children without testing it, so this check has to
            // have passed before it runs.
            if (!child.data) {
                error = QStringLiteral("Node '%1' has no data").arg(child.caption);
                return false;
            }
            if (child.data->IsReadOnly()) {
                // The raw node belongs to the document that was read, so a deep copy is made for
                // the new one. In a mere check nothing is done: read-only nodes are not examined.
                if (build)
                    element.appendChild(document.importNode(child.data->raw, true));
                continue;
            }
            // Only elements count towards the depth. One that stands at the limit may still hold
            // text and comments but no child element, which also bounds the recursion.
            if (depth >= ResourceXmlMaxDepth) {
                error = ResourceXmlDepthText();
                return false;
            }
            QDomElement sub;
            if (!Create(child, sub))
                return false;
            if (build)
                element.appendChild(sub);
            if (!Write(child, sub, depth + 1))
                return false;
        }
        return true;
    }

    // When only checking, element stays null and order stays empty, which is why every use of
    // either in Write depends on build.
    bool Create(const XML_TREE_NODE& node, QDomElement& element)
    {
        if (!IsResourceXmlName(node.caption, codepage) || node.caption.size() > ResourceXmlMaxElementName) {
            error = QStringLiteral("Invalid element name '%1'").arg(node.caption);
            return false;
        }
        if (build) {
            element = document.createElement(node.caption);
            order.emplace_back();
        }
        return true;
    }
};


// Just the four blanks of XML. A no-break space is content and must not be taken for layout.
bool IsBlank(QChar c) { return c == u' ' || c == u'\t' || c == u'\r' || c == u'\n'; }

// The tree as text where each node that the user left stands as it was
// read: an untouched element is copied from the source whole (its layout,
// quotes, references, comments), an edited one keeps its start tag with
// only the changed values written anew, and the source between children
// it still holds as read. Only what was edited, added or moved is written
// by the writer's own rules, laid out as its neighbours are.
class CSourceWriter {
public:
    CSourceWriter(RESOURCE_CODEPAGE codepage, QString lineEnd) : m_codepage(codepage), m_lineEnd(std::move(lineEnd)) {}

    QString out;

    // layout: the blanks before the element (its line end and indent).
    void Element(const XML_TREE_NODE& node, const QString& layout)
    {
        const NODE_DATA& data = *node.data;
        if (AsRead(node)) {
            out += Source(data, data.span.start, data.span.end);
            return;
        }
        // A renamed element cannot reuse its tags, as both hold the old name. Its children may
        // still be copied from the source.
        const bool sourced = HasSource(data) && node.caption == data.readCaption;
        // Text that was cleared counts as well, so "<a>x</a>" without its text becomes "<a></a>"
        // and is not handled as a list of children. An "<a/>" that is given the text x becomes
        // "<a>x</a>".
        const bool textual = node.children.empty() && (!data.text.isEmpty() || !data.readText.isEmpty());
        const bool content = !data.text.isEmpty() || !node.children.empty();
        const bool empty = sourced && data.span.tagEnd == data.span.end; // an empty-element tag
        out += StartTag(node, sourced, content || (sourced && !empty));
        if (!content && (!sourced || empty))
            return;
        // The last '<' inside the element's span opens its own end tag. It is -1 when there is no
        // end tag to copy, and one is then written from the caption.
        const qsizetype endTag = sourced && !empty ? data.source->lastIndexOf(u'<', data.span.end - 1) : -1;
        if (textual) {
            if (sourced && !empty && data.text == data.readText)
                out += Source(data, data.span.tagEnd, endTag);
            else
                AppendResourceXmlEscaped(out, data.text, false, m_codepage);
        } else if (sourced && !empty && SameChildren(node)) {
            // Copies the source between the children and lets each child write itself. With x
            // changed to 2 in "<r> <a/> <b x="1"/></r>", all but that value is copied. Nodes
            // skipped here need no writing, since their text or reference lies in the copied
            // stretches.
            qsizetype at = data.span.tagEnd;
            for (const XML_TREE_NODE& child : node.children) {
                if (child.data->IsReadOnly() || !HasSource(*child.data))
                    continue;
                out += Source(data, at, child.data->span.start);
                Element(child, LayoutBefore(data, at, child.data->span.start));
                at = child.data->span.end;
            }
            out += Source(data, at, endTag);
        } else {
            Children(node, layout, sourced && !empty, endTag);
        }
        if (endTag >= 0)
            out += Source(data, endTag, data.span.end);
        else
            out += QStringLiteral("</") + node.caption + QLatin1Char('>');
    }

private:
    static bool HasSource(const NODE_DATA& data) { return data.source && data.span.start >= 0 && data.span.end >= 0; }
    static QString Source(const NODE_DATA& data, qsizetype from, qsizetype to)
    {
        return to > from ? data.source->sliced(from, to - from) : QString();
    }
    // The blanks that end the source from..to, when no text stands among
    // the children there (where a blank would be content).
    static QString LayoutBefore(const NODE_DATA& data, qsizetype from, qsizetype to)
    {
        // Only the unbroken run of blanks next to the end is taken: after "<a/>" a line end and
        // two blanks give just those three characters. The lower bound keeps the walk from
        // entering the start tag.
        qsizetype k = to;
        while (k > from && IsBlank(data.source->at(k - 1)))
            --k;
        return Source(data, k, to);
    }

    // Standing where it was read, with nothing in it changed: its source is its text.
    static bool AsRead(const XML_TREE_NODE& node) { return HasSource(*node.data) && Unchanged(node); }

    // The element and all in it as read, wherever it stands.
    static bool Unchanged(const XML_TREE_NODE& node)
    {
        // A node made in the editor has the id -1 and fails at once. The parent is not looked at,
        // so a subtree moved as a whole is still copied from the source.
        const NODE_DATA& data = *node.data;
        if (data.id < 0 || node.caption != data.readCaption || data.text != data.readText
            || data.names != data.readNames || data.values != data.readValues || !SameIds(node))
            return false;
        // Read-only children are never edited, so their ids, compared above, are enough.
        for (const XML_TREE_NODE& child : node.children)
            if (!child.data->IsReadOnly() && !Unchanged(child))
                return false;
        return true;
    }

    static bool SameIds(const XML_TREE_NODE& node)
    {
        // Finds children added, removed or reordered. New nodes all have the id -1, which no list
        // of read ids holds, so they never match.
        const NODE_DATA& data = *node.data;
        if (node.children.size() != data.readChildren.size())
            return false;
        for (size_t i = 0; i < node.children.size(); ++i)
            if (node.children[i].data->id != data.readChildren[i])
                return false;
        return true;
    }

    // The children as read, in that order, each element found in the same
    // source, or (brought by an entity's markup, standing in no place of it)
    // unchanged, and so written by the reference that stands there.
    static bool SameChildren(const XML_TREE_NODE& node)
    {
        const NODE_DATA& data = *node.data;
        if (!SameIds(node))
            return false;
        for (const XML_TREE_NODE& child : node.children) {
            const NODE_DATA& c = *child.data;
            if (c.IsReadOnly())
                continue;
            if (HasSource(c) ? c.source != data.source : !Unchanged(child))
                return false;
        }
        return true;
    }

    QString StartTag(const XML_TREE_NODE& node, bool sourced, bool open)
    {
        // There are two ways: patch the tag as read when its attributes are the same in name and
        // order, else build it anew while keeping the quoted text of unchanged values.
        const NODE_DATA& data = *node.data;
        if (sourced) {
            const QStringView tag = QStringView(*data.source).sliced(data.span.start, data.span.tagEnd - data.span.start);
            const std::vector<XML_TAG_ATTRIBUTE> written = ResourceXmlTagAttributes(tag.sliced(1 + node.caption.size()));
            // The names must agree three ways: in the tag, as read and now. Only then does a
            // position in the tag stand for the same position in the lists of values, as the loop
            // below needs.
            bool same = qsizetype(written.size()) == data.names.size() && data.names == data.readNames;
            for (size_t i = 0; i < written.size() && same; ++i)
                same = written[i].name == data.names[qsizetype(i)];
            if (same) {
                // Only the changed values anew, in place.
                QString text;
                qsizetype at = 0;
                for (size_t i = 0; i < written.size(); ++i) {
                    const qsizetype k = qsizetype(i);
                    if (data.values.value(k) == data.readValues.value(k))
                        continue;
                    // The quoted part is a view into the tag, so the distance between the pointers
                    // is its offset. In "<a x='1' y='2'>" with y set to 3 it is 11: the first 11
                    // characters are copied, "3" follows in double quotes, and copying goes on at
                    // 14.
                    const qsizetype begin = written[i].quoted.data() - tag.data();
                    text += tag.sliced(at, begin - at);
                    text += QLatin1Char('"');
                    AppendResourceXmlEscaped(text, data.values.value(k), true, m_codepage);
                    text += QLatin1Char('"');
                    at = begin + written[i].quoted.size();
                }
                text += tag.sliced(at);
                // An empty-element tag that now has content must be opened, or the content would
                // land outside the element. Blanks before the slash stay.
                if (open && text.endsWith(QStringLiteral("/>"))) {
                    text.chop(2);
                    text += QLatin1Char('>');
                }
                return text;
            }
        }
        QString text = QLatin1Char('<') + node.caption;
        std::vector<XML_TAG_ATTRIBUTE> written;
        if (sourced)
            written = ResourceXmlTagAttributes(QStringView(*data.source)
                                                   .sliced(data.span.start, data.span.tagEnd - data.span.start)
                                                   .sliced(1 + node.caption.size()));
        for (qsizetype i = 0; i < data.names.size(); ++i) {
            const QString& name = data.names[i];
            const QString value = data.values.value(i);
            const qsizetype read = data.readNames.indexOf(name);
            const auto as = std::find_if(written.begin(), written.end(), [&](const XML_TAG_ATTRIBUTE& a) { return a.name == name; });
            // An unchanged value is copied with its quotes and references. Blanks between
            // attributes are not kept in this way of writing: each gets one space.
            if (sourced && read >= 0 && data.readValues.value(read) == value && as != written.end()) {
                text += QLatin1Char(' ') + name + QLatin1Char('=') + as->quoted.toString();
                continue;
            }
            text += QLatin1Char(' ') + name + QStringLiteral("=\"");
            AppendResourceXmlEscaped(text, value, true, m_codepage);
            text += QLatin1Char('"');
        }
        text += open ? QStringLiteral(">") : QStringLiteral("/>");
        return text;
    }

    // The children of an element whose children changed: each laid out as
    // it was read there, or as its neighbours; other nodes where they are.
    void Children(const XML_TREE_NODE& node, const QString& layout, bool sourced, qsizetype endTag)
    {
        const NODE_DATA& data = *node.data;
        // Blanks beside text would be content: none are added there.
        bool mixed = !data.text.isEmpty();
        AppendResourceXmlEscaped(out, data.text, false, m_codepage);
        // One piece of text, CDATA or entity reference among the children makes the whole element
        // mixed. All layouts then stay empty and nothing is added between the nodes.
        for (const XML_TREE_NODE& child : node.children)
            if (child.data->IsReadOnly()) {
                const QDomNode::NodeType type = child.data->raw.nodeType();
                mixed = mixed || type == QDomNode::TextNode || type == QDomNode::CDATASectionNode
                    || type == QDomNode::EntityReferenceNode;
            }
        std::vector<QString> layouts(node.children.size());
        if (!mixed) {
            // As read under this element; else as the one before, or after.
            for (size_t i = 0; i < node.children.size(); ++i) {
                const NODE_DATA& child = *node.children[i].data;
                if (!sourced || !HasSource(child) || child.source != data.source)
                    continue;
                // A child from elsewhere in the same source has blanks that fit another depth, and
                // may start before this element does, so its own layout is not used.
                if (std::find(data.readChildren.begin(), data.readChildren.end(), child.id) == data.readChildren.end())
                    continue;
                layouts[i] = LayoutBefore(data, data.span.tagEnd, child.span.start);
            }
            QString last;
            // Gaps are filled forwards first, then backwards for those at the front. With "", "L",
            // "" the last takes L from the one before it, then the first takes L from the one
            // after it.
            for (size_t i = 0; i < layouts.size(); ++i) {
                if (!layouts[i].isEmpty())
                    last = layouts[i];
                else
                    layouts[i] = last;
            }
            // Used only when no child has a layout of its own, as when an empty element gets its
            // first child.
            QString next = ChildLayout(layout);
            for (size_t i = layouts.size(); i-- > 0;) {
                if (layouts[i].isEmpty())
                    layouts[i] = next;
                else
                    next = layouts[i];
            }
        }
        for (size_t i = 0; i < node.children.size(); ++i) {
            const XML_TREE_NODE& child = node.children[i];
            out += layouts[i];
            // The layout is handed down so that new children deeper in can be indented from it.
            if (!child.data->IsReadOnly())
                Element(child, layouts[i]);
            else if (HasSource(*child.data)) // a comment or instruction as read
                out += Source(*child.data, child.data->span.start, child.data->span.end);
            else
                AppendResourceXmlNode(out, child.data->raw, m_codepage);
        }
        if (mixed || node.children.empty())
            return;
        // The blanks before the end tag as read; else the element's own line.
        const QString closing = sourced && endTag >= 0 ? LayoutBefore(data, data.span.tagEnd, endTag) : QString();
        // The end tag goes on a line of its own at the element's indent. The root has an empty
        // layout, so it gets a bare line end.
        out += !closing.isEmpty() ? closing : layout.isEmpty() ? m_lineEnd : layout;
    }

    // A child's line under an element laid out so: one more blank, or tab.
    QString ChildLayout(const QString& layout) const
    {
        // Only what follows the last line break is the indent, so blank lines above the parent are
        // not repeated. Two blanks give three, one tab gives two, and an empty layout gives a line
        // end and one blank.
        const qsizetype line = std::max(layout.lastIndexOf(u'\n'), layout.lastIndexOf(u'\r'));
        const QString indent = layout.mid(line + 1);
        return m_lineEnd + indent + (indent.contains(u'\t') ? QStringLiteral("\t") : QStringLiteral(" "));
    }

    RESOURCE_CODEPAGE m_codepage;
    QString m_lineEnd;
};

} // namespace

NODE_DATA::NODE_DATA(const QDomElement& element, const QStringList& attributeOrder)
{
    // For any other element the text stays empty here, as its text nodes become read-only children
    // in CBuilder.
    if (IsTextElement(element))
        text = element.text();
    const QDomNamedNodeMap map = element.attributes();
    // The order as read names every attribute once: taken as it is, with no
    // set of names built for each of thousands of elements.
    if (attributeOrder.size() == map.count() && attributeOrder.size() <= 8) {
        // Equal counts, every name present and none twice together prove that the list is the full
        // set in another order. At eight names the pairwise test costs at most 28 comparisons.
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
    // The general case: names the element lacks and repeated names are dropped, the first place of
    // each being kept. The order b, b, z for the attributes a, b, c gives b, a, c.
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
    // The attribute map promises no order of its own. Sorting makes the result the same on every
    // run.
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
    // An empty element is no text element. Neither is one with a comment or CDATA beside its text,
    // while several text nodes in a row still make one.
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
    // The placeholder gets a caption but no data, and WriteXmlTree takes a root without data as no
    // root at all.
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
    // Sorting puts equal captions side by side, so one pass over neighbours finds them. Case
    // matters, as it does in XML names.
    std::sort(captions.begin(), captions.end(), [](const QString& a, const QString& b) {
        return QString::compare(a, b, Qt::CaseSensitive) < 0;
    });
    // Goes from the end, so of several repeated names the last in sort order is reported: children
    // b, a, b, a under r give "r/b". A node's own children are tested before any deeper level.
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
    // What was read is written from its source: the tree is only checked.
    const bool sourced = frame.rooted && frame.source;
    writer.build = !sourced;
    QDomElement element;
    // The check runs for both ways of writing and stops at the first error, before out is touched.
    // A read-only root fails without a message from the writer, hence the text of its own.
    if (root.data) {
        if (root.data->IsReadOnly() || !writer.Create(root, element) || !writer.Write(root, element, 1)) {
            if (error)
                *error = writer.error.isEmpty() ? QStringLiteral("The root is no element") : writer.error;
            return false;
        }
        if (writer.build)
            writer.document.appendChild(element);
    }
    // What was read stays as read: the source around the root, and in it
    // what the user did not edit.
    if (sourced) {
        // New lines are given the line end the document already uses.
        CSourceWriter source(frame.encoding.codepage, frame.crlf ? QStringLiteral("\r\n") : QStringLiteral("\n"));
        if (root.data)
            source.Element(root, QString());
        // The root stands between the source before and after it, and all three are encoded
        // together. The prefix is already bytes and goes in front as it is.
        out = frame.prefix
            + EncodeResource(frame.prologSource + source.out + frame.epilogSource, frame.encoding.codepage);
        return true;
    }
    // The lists must be passed with the document they were gathered for, as their numbers count
    // its elements. Without a root, element is null and the lists are empty.
    out = ResourceXmlBytes(frame, element, writer.order, writer.blanks, writer.attributes);
    return true;
}

QString NextNewNodeName(const QStringList& siblingCaptions, bool hasParent)
{
    if (!hasParent)
        return NewNodePrefix;
    long long n = 0;
    for (const QString& caption : siblingCaptions) {
        // Captions with something other than a number behind the prefix are ignored, as are
        // numbers too large to convert. "New_node_3", "new_node_7" and "New_node_x" give
        // "New_node_8". Gaps are not filled.
        if (caption.left(NewNodePrefix.size()).compare(NewNodePrefix, Qt::CaseInsensitive) != 0)
            continue;
        bool ok = false;
        const long long value = caption.mid(NewNodePrefix.size()).toLongLong(&ok);
        if (ok && value > n)
            n = value;
    }
    // At the largest value the number is kept, because adding one would overflow a signed type.
    return NewNodePrefix + QString::number(n < LLONG_MAX ? n + 1 : n);
}

int DropZone(int top, int bottom, int y)
{
    // The edges take two sevenths of the height each, rounded down. For a row from 0 to 21 that is
    // 6: y below 6 is before, above 15 is after, and 6 to 15 is as child. Multiplying before
    // dividing keeps the rounding small.
    const int b = ((bottom - top) * 2) / 7;
    if (y < top + b)
        return 0;
    if (y > bottom - b)
        return 1;
    return 2;
}

} // namespace kestrin
