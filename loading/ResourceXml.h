#pragma once
// A navigator file as an XML document, and the document back as the file's
// bytes, both in the code page the file declares (ResourceEncoding.h). The
// DOM keeps attributes in a hash, so their order is read from the source and
// written in that order; what stands outside the root is kept as read.

#include "loading/ResourceEncoding.h"

#include <QByteArray>
#include <QByteArrayView>
#include <QDomDocument>
#include <QString>
#include <QStringView>
#include <QStringList>
#include <memory>
#include <vector>

namespace kestrin {

struct BLANK_SOURCE {
    size_t element = 0;
    QString source; // lines ending in '\n'
};

// An attribute value that holds an entity reference, as read and as written
// (with its quotes): written so while the value is still the one read.
struct ATTRIBUTE_SOURCE {
    size_t element = 0;
    QString name;
    QString value;
    QString source;
};

// Where an element stands in the source: its '<', past its start tag, and
// past its end tag (the start tag's end for an empty-element tag).
struct ELEMENT_SOURCE {
    qsizetype start = -1;
    qsizetype tagEnd = -1;
    qsizetype end = -1;
};

struct PARSED_XML {
    QDomDocument document;
    // The attribute names of every element, elements in document order.
    std::vector<QStringList> attributeOrder;
    // The source of each text element whose text is blanks only, one of them
    // written as a reference: written back so (a reader may drop a literal
    // blank). By the element's place in document order, rising.
    std::vector<BLANK_SOURCE> blankSources;
    // By the element's place in document order, rising.
    std::vector<ATTRIBUTE_SOURCE> attributeSources;
    // A document type the stream reader reads the tags under (its names
    // longer than ResourceXmlMaxElementName it may read as others).
    bool doctype = false;
    // The source before and after the root (declaration, document type,
    // comments), lines ending in '\n'.
    QString prolog;
    QString epilog;
    bool rooted = false;  // the source had a root
    // The source as read (past a byte order mark), and where each element
    // stands in it, in document order: what the user leaves is written so.
    std::shared_ptr<const QString> source;
    std::vector<ELEMENT_SOURCE> elementSources;
    // The source before and after the root exactly as read.
    QString prologSource;
    QString epilogSource;
    QByteArray prefix;    // a UTF-8 byte order mark in front of it
    bool crlf = false;    // the file's lines end in CR LF
    RESOURCE_ENCODING encoding;
};

// Elements nest at most this deep: the tree is built, shown and written
// recursively, and a deeper file is shown as text only.
constexpr int ResourceXmlMaxDepth = 256;
// The reason given for a deeper one.
QString ResourceXmlDepthText();
// Entity references add at most this many characters to a document.
constexpr qsizetype ResourceXmlMaxExpansion = qsizetype(1) << 20;
QString ResourceXmlExpansionText();

// False with the parser's message when the bytes are no XML document.
bool ParseResourceXml(QByteArrayView bytes, PARSED_XML& out, QString* error);

// The document's text: frame's prolog, root (which may belong to another
// document; null: none) and frame's epilog. rootOrder: the attribute names of
// root's elements in document order; blanks: their texts' sources, each used
// while the text is still the one it spells.
QString ResourceXmlText(const PARSED_XML& frame, const QDomElement& root, const std::vector<QStringList>& rootOrder,
                        const std::vector<BLANK_SOURCE>& blanks = {},
                        const std::vector<ATTRIBUTE_SOURCE>& attributes = {});
// The same as the file's bytes.
QByteArray ResourceXmlBytes(const PARSED_XML& frame, const QDomElement& root, const std::vector<QStringList>& rootOrder,
                            const std::vector<BLANK_SOURCE>& blanks = {},
                            const std::vector<ATTRIBUTE_SOURCE>& attributes = {});

// Markup escapes of a text or an attribute value, and character references
// for what the code page lacks.
void AppendResourceXmlEscaped(QString& out, const QString& value, bool attribute, RESOURCE_CODEPAGE codepage);
// A node other than an element (text, CDATA, reference, comment,
// instruction) as markup, with no layout around it.
void AppendResourceXmlNode(QString& out, const QDomNode& node, RESOURCE_CODEPAGE codepage);

// The attributes of a start tag as written: each name, and its value with
// the quotes. tag: the tag's source from past its element name.
struct XML_TAG_ATTRIBUTE {
    QStringView name;
    QStringView quoted;
};
std::vector<XML_TAG_ATTRIBUTE> ResourceXmlTagAttributes(QStringView tag);

// An XML name that the code page can write.
bool IsResourceXmlName(QStringView name, RESOURCE_CODEPAGE codepage = RESOURCE_CODEPAGE::Cp1251);
// The longest element name the stream reader reads (attribute names may be longer).
constexpr qsizetype ResourceXmlMaxElementName = 4096;

} // namespace kestrin
