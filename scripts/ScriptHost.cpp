/*
 * Keeps the process-wide host, project paths and editor windows that script code reaches through
 * getters. The setters store bare pointers without taking ownership, so an object must outlive its
 * registration.
 */
#include "scripts/ScriptHost.h"

#include "library/Textsu.h"
#include "link/DataM.h"
#include "platform/IniFile.h"

namespace kestrin {

namespace {
CScriptHost g_defaultHost;
CScriptHost* g_host = nullptr;
CScriptProjectPaths* g_paths = nullptr;
CScriptEditorUi* g_editorUi = nullptr;
} // namespace

bool CScriptHost::EditScriptTemplate() const
{
    const TData* data = TData::Instance();
    return data && data->EditScriptTemplate;
}

bool CScriptHost::ScriptFreeEnable() const
{
    // Without a TData instance the answer is false.
    const TData* data = TData::Instance();
    return data && data->ScriptFreeEnable;
}

QString CScriptHost::ReadAutoinformer(const QString& key, const QString& def) const
{
    const TData* data = TData::Instance();
    if (!data || !data->Settings())
        return def;
    return data->Settings()->ReadString(QStringLiteral("Autoinformer"), key, def);
}

QString CScriptHost::ProgramFolder() const
{
    // The qualifier is needed: the bare name would find this method and call it without end.
    return kestrin::ProgramFolder();
}

void SetScriptHost(CScriptHost* host)
{
    g_host = host;
}

CScriptHost& ScriptHost()
{
    // Never null: setting nullptr brings back the default host.
    return g_host ? *g_host : g_defaultHost;
}

void SetScriptProjectPaths(CScriptProjectPaths* paths)
{
    g_paths = paths;
}

CScriptProjectPaths* ScriptProjectPaths()
{
    // Null until set, with no default behind it, so callers have to test it; ScriptEditorUi is the
    // same.
    return g_paths;
}

void SetScriptEditorUi(CScriptEditorUi* ui)
{
    g_editorUi = ui;
}

CScriptEditorUi* ScriptEditorUi()
{
    return g_editorUi;
}

} // namespace kestrin
