#pragma once
// Feeds bytes to the two document loads; shared by the corpus test and the
// fuzz targets. Both end with a result code whatever the bytes are.

#include "scripts/Script.h"

#include <QByteArray>

namespace kestrin::scriptfeed {

// A node text the writer cannot keep: apostrophes around it, or trailing
// bytes the parser drops.
inline bool HasLossyText(CScriptBaseItem* node)
{
    for (CScriptBaseItem* c = node->GetFirstChild(); c; c = c->GetNext()) {
        const QByteArray& t = c->OwnText();
        if ((t.size() > 2 && t.startsWith('\'') && t.endsWith('\''))
            || (!t.isEmpty() && static_cast<unsigned char>(t.back()) <= 32))
            return true;
        if (HasLossyText(c))
            return true;
    }
    return false;
}

inline QByteArray Write(CScript& document)
{
    const int n = document.ConvertToText(nullptr, 0, 0);
    QByteArray out(n, '\0');
    document.ConvertToText(out.data(), n, 0);
    return out;
}

// The template load; the script document is emptied first, it may hold
// nodes of the old template.
inline void FeedTemplate(const char* data, int size)
{
    ScriptDocument().Clear(false);
    TemplateDocument().LoadTemplateText(data, size, nullptr);
    Write(TemplateDocument());
}

// A route load against the current template. False when a loaded text does
// not come back unchanged through write, parse and write.
inline bool FeedRoute(const char* data, int size)
{
    CScript& document = ScriptDocument();
    if (document.FillByText(data, size, nullptr) != 0)
        return true;
    const bool lossy = HasLossyText(&document);
    const QByteArray first = Write(document);
    if (document.FillByText(first.constData(), int(first.size()), nullptr) != 0)
        return false;
    return lossy || Write(document) == first;
}

} // namespace kestrin::scriptfeed
