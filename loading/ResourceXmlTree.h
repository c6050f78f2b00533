#pragma once
// The resource editor's tree apart from its view: one node per element (a
// text element's text stays in its node), a read-only node for every other
// child (text beside elements, comments, CDATA, instructions), and the tree
// written back as the document's root.

#include "loading/ResourceXml.h"

#include <QDomNode>
#include <QString>
#include <QStringList>
#include <memory>
#include <vector>

namespace kestrin {

struct NODE_DATA {
    QString text;
    QStringList names;
    QStringList values;
    // A child that is no element: written back as it is, never edited.
    QDomNode raw;
    // The text's source when read as blanks with a reference: written back
    // so while the text is unchanged.
    QString blankSource;
    // Values that refer to an entity, as read and as written (element unused).
    std::vector<ATTRIBUTE_SOURCE> attributeSources;
    // The node as read: an element still so is written as it stood in the
    // source (its layout, quotes and references), one edited keeps what of
    // it was not. id: unique among the nodes read, -1 for one made here.
    int id = -1;
    std::shared_ptr<const QString> source;
    ELEMENT_SOURCE span;
    QString readCaption;
    QString readText;
    QStringList readNames;
    QStringList readValues;
    std::vector<int> readChildren; // the ids of its children as read

    NODE_DATA() = default;
    // An element with its attributes in the given order.
    NODE_DATA(const QDomElement& element, const QStringList& attributeOrder);
    explicit NODE_DATA(const QDomNode& other) : raw(other) {}
    bool IsReadOnly() const { return !raw.isNull(); }
};

struct XML_TREE_NODE {
    QString caption;
    std::unique_ptr<NODE_DATA> data; // none: a placeholder
    std::vector<XML_TREE_NODE> children;
};

inline const QString NoDataCaption = QStringLiteral("<No data>");
inline const QString NotXmlCaption = QStringLiteral("File is not XML");
// Node and attribute names must not hold these (printed in the messages too).
inline const QString ForbiddenNameChars = QStringLiteral(" <>'\"");

bool HasForbiddenNameChar(const QString& name);
// An element whose only content is text.
bool IsTextElement(const QDomElement& element);

// The root element's tree, or the placeholder "<No data>".
XML_TREE_NODE BuildXmlTree(const PARSED_XML& parsed);

// The captions of the first two siblings of one name, as "a/b/c" of the
// node and the name; empty when none. Read-only nodes have no name here.
QString FindSameSiblings(const XML_TREE_NODE& node, const QString& path = QString());

// Writes the tree as the document's root into out (a root without data
// leaves none). False with the reason when a name cannot be written.
bool WriteXmlTree(const XML_TREE_NODE& root, const PARSED_XML& frame, QByteArray& out, QString* error);

// "New_node_" followed by one more than the largest such number among the
// captions (prefix compared ignoring case).
QString NextNewNodeName(const QStringList& siblingCaptions, bool hasParent);

// The drop zone over a row: 0 before, 1 after, 2 as child.
int DropZone(int top, int bottom, int y);

} // namespace kestrin
