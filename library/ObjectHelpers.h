#pragma once
// Class tests by name and properties read and written by name, over Qt's
// meta-object data (the declared Q_PROPERTY list stands for the published
// properties).

#include <QMetaProperty>
#include <QString>

#include <cstdint>

class QObject;

namespace kestrin {

// True when the object's class or an ancestor bears the name (with its
// namespace, as moc spells it); true also for null.
bool IsClassOf(const QObject* object, const char* className);

// The declared property of that name (case-sensitive), searching the class
// and then its ancestors; an invalid property when there is none.
QMetaProperty FindPublishedProperty(const QObject* object, const char* name);

// The value of the property of that name when it holds an object; else null.
QObject* GetObjectProperty(const QObject* object, const char* name);

// The property's value as an integer (enumerations and flags by value,
// bools as 0 and 1); 0 for null, an invalid property or a value that is no
// number.
int32_t GetPropertyValue(const QObject* object, const QMetaProperty& property);
uint8_t GetBytePropertyValue(const QObject* object, const QMetaProperty& property);

// Writes a text property; false when it could not be written.
bool SetStringProperty(QObject* object, const QMetaProperty& property, const QString& text);

} // namespace kestrin
