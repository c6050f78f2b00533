#pragma once
// Helpers the main window's tests share.

#include "library/Textsu.h"
#include "tests/platform/FileSizeLimit.h"

namespace kestrin::test {

// The index of the language whose name ends with ". " + name, or -1.
inline int LanguageIndex(const QString& name)
{
    for (int i = 0; i < Texts.GetLanguagesCount(); ++i)
        if (Texts.GetLanguageName(i).endsWith(QStringLiteral(". ") + name))
            return i;
    return -1;
}

} // namespace kestrin::test
