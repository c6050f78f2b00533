/*
 * Looks up classes and properties by name in Qt's meta-object data while the program runs; a null
 * object or an unknown name gets a fixed neutral result, and GetObjectProperty builds on the
 * lookup of FindPublishedProperty.
 */
#include "library/ObjectHelpers.h"

#include <QMetaObject>
#include <QObject>
#include <QVariant>

namespace kestrin {

bool IsClassOf(const QObject* object, const char* className)
{
    if (!object)
        return true;
    return className && object->inherits(className);
}

QMetaProperty FindPublishedProperty(const QObject* object, const char* name)
{
    if (!object || !name)
        return QMetaProperty();
    const QMetaObject* meta = object->metaObject();
    const int i = meta->indexOfProperty(name);
    return i < 0 ? QMetaProperty() : meta->property(i);
}

QObject* GetObjectProperty(const QObject* object, const char* name)
{
    const QMetaProperty property = FindPublishedProperty(object, name);
    // Only a property declared as a pointer to a QObject class passes; a number or a text under
    // that name counts as no object.
    if (!property.isValid() || !(property.metaType().flags() & QMetaType::PointerToQObject))
        return nullptr;
    return property.read(object).value<QObject*>();
}

int32_t GetPropertyValue(const QObject* object, const QMetaProperty& property)
{
    if (!object || !property.isValid())
        return 0;
    const QVariant value = property.read(object);
    bool ok = false;
    const qlonglong v = value.toLongLong(&ok);
    // The cast keeps the low 32 bits: 4294967297 comes back as 1.
    return ok ? int32_t(v) : 0;
}

uint8_t GetBytePropertyValue(const QObject* object, const QMetaProperty& property)
{
    // Keeps the low byte: 258 gives 2 and -1 gives 255.
    return static_cast<uint8_t>(GetPropertyValue(object, property));
}

bool SetStringProperty(QObject* object, const QMetaProperty& property, const QString& text)
{
    if (!object || !property.isValid() || !property.isWritable())
        return false;
    return property.write(object, text);
}

} // namespace kestrin
