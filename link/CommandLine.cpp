/*
 * Derives the default paths of the two settings files from the program's own path, then walks the
 * arguments in order, letting them replace those paths or flip flags in the result.
 */
#include "link/CommandLine.h"

QString ProgramFileWithExtension(const QString& programPath, const QString& extension)
{
    // Both separators count, whichever comes last. In C:\app.v2\bench the last dot is at 6 and the
    // last slash at 9, so the dot belongs to a folder and the path is kept whole before the
    // extension is added.
    const qsizetype slash = qMax(programPath.lastIndexOf(u'/'), programPath.lastIndexOf(u'\\'));
    const qsizetype dot = programPath.lastIndexOf(u'.');
    const QString stem = dot > slash ? programPath.left(dot) : programPath;
    return stem + extension;
}

TDataCommandLine TDataCommandLine::Parse(const QString& programPath, const QStringList& arguments)
{
    TDataCommandLine c;
    c.IniFileName = ProgramFileWithExtension(programPath, QStringLiteral(".ini"));
    c.NamesFileName = ProgramFileWithExtension(programPath, QStringLiteral(".nms"));
    struct Switch {
        QLatin1StringView name;
        bool TDataCommandLine::*flag;
        bool value;
    };
    // The member pointer lets one loop set whichever flag matches. /NoTreeUpdate stores false
    // because its flag starts out true.
    static const Switch switches[] = {
        {QLatin1StringView("/EditParamsTree"), &TDataCommandLine::EditParamsTree, true},
        {QLatin1StringView("/EditConfTree"), &TDataCommandLine::EditConfTree, true},
        {QLatin1StringView("/NoTreeUpdate"), &TDataCommandLine::UpdateTree, false},
        {QLatin1StringView("/EditScriptTemplate"), &TDataCommandLine::EditScriptTemplate, true},
        {QLatin1StringView("/ScriptFreeEnable"), &TDataCommandLine::ScriptFreeEnable, true},
        {QLatin1StringView("/ShowConfiguration"), &TDataCommandLine::ShowConfiguration, true},
        {QLatin1StringView("/Debug"), &TDataCommandLine::DebugMode, true},
    };
    for (const QString& arg : arguments) {
        if (arg.startsWith(QLatin1StringView("ini="), Qt::CaseInsensitive)) {
            // Kept as typed, without resolving it; a repeated argument overrides the earlier one.
            c.IniFileName = arg.mid(4);
            continue;
        }
        if (arg.startsWith(QLatin1StringView("nms="), Qt::CaseInsensitive)) {
            c.NamesFileName = arg.mid(4);
            continue;
        }
        // An argument that matches no switch is ignored without an error.
        for (const Switch& sw : switches)
            if (arg.compare(sw.name, Qt::CaseInsensitive) == 0)
                c.*sw.flag = sw.value;
    }
    // Editing the configuration tree means editing trees at all.
    if (c.EditConfTree)
        c.EditParamsTree = true;
    return c;
}
