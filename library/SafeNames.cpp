/*
 * Swaps unwanted characters one for one, so a name keeps its length; two different names can
 * become the same one.
 */
#include "library/SafeNames.h"

namespace kestrin {

namespace {

bool IsUnsafeInFileName(QChar c)
{
    const char16_t u = c.unicode();
    // The range 0x7F to 0x9F is DEL and the C1 controls.
    return u == '/' || u == '\\' || u == ':' || u < 0x20 || (u >= 0x7F && u <= 0x9F);
}

QString Replaced(const QString& name, bool section)
{
    QString result = name;
    for (QChar& c : result) {
        if (IsUnsafeInFileName(c) || (section && (c == u'[' || c == u']')))
            c = u'_';
    }
    return result;
}

} // namespace

QString SafeFileNamePart(const QString& name)
{
    return Replaced(name, false);
}

QString SafeSectionName(const QString& name)
{
    return Replaced(name, true);
}

} // namespace kestrin
