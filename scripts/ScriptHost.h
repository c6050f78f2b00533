#pragma once
// What the script document model needs of the program around it: the two
// command-line switches, the "Autoinformer" settings, the program folder, the
// project's folders (the editor window knows them) and the tree's image list.

#include <QByteArray>
#include <QString>

#include <cstddef>
#include <cstdint>
#include <limits>
#include <vector>

class QWidget;

namespace kestrin {

class CScriptBaseItem;
class CScriptStdItem;
struct ScriptMenu;

class CScriptHost {
public:
    virtual ~CScriptHost() = default;
    virtual bool EditScriptTemplate() const;
    virtual bool ScriptFreeEnable() const;
    // Section "Autoinformer" of the settings file.
    virtual QString ReadAutoinformer(const QString& key, const QString& def) const;
    // With a trailing '/'.
    virtual QString ProgramFolder() const;
    // A rename changed the references that node captions show.
    virtual void RefreshNodeCaptions() {}
};

// The project being edited. Device paths are '/'-separated under the device
// root ("quavix"); PC paths are local folders.
class CScriptProjectPaths {
public:
    virtual ~CScriptProjectPaths() = default;
    virtual QString DeviceProjectPath() const = 0;
    virtual QString PcProjectFolder() const = 0;
    virtual QString WavePath(bool device) const = 0;
    virtual QString TxtPath(bool device) const = 0;
};

// The editor tree's image list while the template loads.
class CScriptImageList {
public:
    virtual ~CScriptImageList() = default;
    virtual int Count() const = 0;
    // Removes the images from index on.
    virtual void DeleteFrom(int index) = 0;
    // Adds the bitmap file without mask; -1 when it cannot be read.
    virtual int AddBitmapFile(const QString& path) = 0;
};

// The attribute panels and controls of the editor's windows. Without one
// installed nothing is shown: no change, every check and save succeeds.
class CScriptEditorUi {
public:
    virtual ~CScriptEditorUi() = default;
    // Builds or shows the node's editors on the panel (and, for editors
    // placed in the tree, on the tree's panel).
    virtual void ShowAttributes(CScriptBaseItem* node, QWidget* panel, QWidget* tree) = 0;
    virtual void HideAttributes(CScriptBaseItem* node) = 0;
    virtual bool ChangedAttributes(CScriptBaseItem* node) = 0;
    virtual bool CheckAttributes(CScriptBaseItem* node, bool quiet) = 0;
    virtual bool SaveAttributes(CScriptBaseItem* node) = 0;
    // A select placeholder's add pop-up: the entries it offers, or (not
    // actionable) only the placeholder's empty-menu text.
    virtual void ShowSelectPopup(CScriptStdItem* node, const ScriptMenu& menu, bool actionable) = 0;
};

void SetScriptEditorUi(CScriptEditorUi* ui);
CScriptEditorUi* ScriptEditorUi();

// Null restores the default host (the data module's flags and settings).
void SetScriptHost(CScriptHost* host);
CScriptHost& ScriptHost();
void SetScriptProjectPaths(CScriptProjectPaths* paths);
CScriptProjectPaths* ScriptProjectPaths();

// A menu entry the editor turns into a menu item; the tag names a node or an
// entry index, so it is pointer-sized.
struct ScriptMenuEntry {
    QByteArray caption;
    intptr_t tag = 0;
    bool enabled = true;
};

// A menu item with its submenu entries (an add, convertor or free-items menu).
struct ScriptMenu {
    bool enabled = true;
    std::vector<ScriptMenuEntry> entries;
    // A menu that shows only its first entries: those past most are
    // counted in left, not made.
    std::size_t most = std::numeric_limits<std::size_t>::max();
    int left = 0;
    // Whether another entry is made, or only counted.
    bool Takes()
    {
        if (entries.size() < most)
            return true;
        ++left;
        return false;
    }
};

} // namespace kestrin
