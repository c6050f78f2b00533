#pragma once
// The monitor's settings document: read with the DOM (element children only,
// by position), written from a tree of our own so that attributes keep the
// order they were set in, one element per line, tab-indented, UTF-8.

#include <QByteArray>
#include <QDomElement>
#include <QList>
#include <QPair>
#include <QString>

#include <memory>
#include <vector>

namespace kestrin {

class XmlOutElement {
public:
    explicit XmlOutElement(QString name) : m_name(std::move(name)) {}

    const QString& Name() const { return m_name; }
    // Replaces a value already set, else appends the attribute.
    void SetAttribute(const QString& name, const QString& value);
    XmlOutElement* AddChild(const QString& name);

    const QList<QPair<QString, QString>>& Attributes() const { return m_attributes; }
    const std::vector<std::unique_ptr<XmlOutElement>>& Children() const { return m_children; }

private:
    QString m_name;
    QList<QPair<QString, QString>> m_attributes;
    std::vector<std::unique_ptr<XmlOutElement>> m_children;
};

bool ReadXmlAttribute(const QDomElement& node, const QString& name, QString& text);
// "Yes"/"No" in any letter case; anything else (or no attribute) leaves flag.
bool ReadXmlBool(const QDomElement& node, const QString& name, bool& flag);
void WriteXmlBool(XmlOutElement* node, const QString& name, bool flag);

// Element children in document order, whatever their names.
QList<QDomElement> XmlChildElements(const QDomElement& node);
// The first child element of that name; a null element when there is none.
QDomElement XmlChildByName(const QDomElement& node, const QString& name);
// Decimal integer text; false (value untouched) for anything else.
bool ParseXmlInteger(const QString& text, int64_t& value);

QByteArray WriteXmlDocument(const XmlOutElement& root);
// Parses a whole document. A windows-1251 declaration is decoded with our own
// table; any other encoding Qt's reader lacks is an error.
bool ParseXmlDocument(const QByteArray& bytes, QDomDocument& document, QString* error);

} // namespace kestrin
