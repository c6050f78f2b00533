#pragma once
// The workbench's command line and the names of its two settings files.

#include <QString>
#include <QStringList>

struct TDataCommandLine {
    bool EditParamsTree = false;
    bool EditConfTree = false;
    bool UpdateTree = true;
    bool EditScriptTemplate = false;
    bool ScriptFreeEnable = false;
    bool ShowConfiguration = false;
    bool DebugMode = false;
    QString IniFileName;
    QString NamesFileName;

    // programPath: the program file's full path; arguments: everything after it.
    static TDataCommandLine Parse(const QString& programPath, const QStringList& arguments);
};

// The program path with its extension replaced by the given one (".ini").
// Only a dot in the file name itself starts an extension.
QString ProgramFileWithExtension(const QString& programPath, const QString& extension);
