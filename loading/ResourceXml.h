#pragma once
// A navigator file as an XML document, and the document back as the file's
// bytes. Both ways go through Windows-1251, whatever the file declares: one
// code page both ways gives every byte back. The DOM keeps attributes in a
// hash, so their order is read from the source and written in that order.

#include <QByteArray>
#include <QByteArrayView>
#include <QDomDocument>
#include <QString>
#include <QStringList>
#include <vector>

namespace kestrin {

struct PARSED_XML {
    QDomDocument document;
    // The attribute names of every element, elements in document order.
    std::vector<QStringList> attributeOrder;
    QString declaration; // the source's own "<?xml ...?>", written back as it was
    QByteArray prefix;   // a UTF-8 byte order mark in front of it
    bool crlf = false;   // the file's lines end in CR LF
};

// False with the parser's message when the bytes are no XML document.
bool ParseResourceXml(QByteArrayView bytes, PARSED_XML& out, QString* error);

// The document's text: what stands outside the root from frame, in its place,
// and root (which may belong to another document; null: none) in the root's
// place, or last when frame had none. rootOrder: the attribute names of
// root's elements in document order.
QString ResourceXmlText(const PARSED_XML& frame, const QDomElement& root, const std::vector<QStringList>& rootOrder);
// The same as the file's bytes.
QByteArray ResourceXmlBytes(const PARSED_XML& frame, const QDomElement& root, const std::vector<QStringList>& rootOrder);

// An XML name that Windows-1251 can write.
bool IsResourceXmlName(const QString& name);

} // namespace kestrin
