#pragma once
// Names taken from a device or a user that become part of a file name or a
// settings section: a separator, a drive colon or a control character in them
// would move the file elsewhere or split the section.

#include <QString>

namespace kestrin {

// '/', '\', ':', NUL and control characters become '_'; safe names unchanged.
QString SafeFileNamePart(const QString& name);
// As SafeFileNamePart, and '[' and ']' too.
QString SafeSectionName(const QString& name);

} // namespace kestrin
