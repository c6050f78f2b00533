#pragma once
// Names and files of an autoinformer project on the PC: the 8.3 rule the
// navigator needs, the folders of each kind, autosave copies, and the whole
// file writes and folder walks the editor's commands use.

#include <QByteArray>
#include <QString>

namespace kestrin {

enum ScriptFileKind : int {
    SFK_ROUTE = 0,
    SFK_WAVE = 1,
    SFK_TEXT = 2,
    SFK_FOLDER = 3,
};

// "evt", "wav", "txt", "" by kind; the folder words "routes", "wave", "txt".
QString ScriptKindExtension(int kind);
QString ScriptKindFolder(int kind);

// 0 acceptable, 2 empty, 3 too long, 4 a forbidden character or second dot.
int CheckFileName83(const QString& name);
// The text of a name or path check's result code (711..720 rules aside).
short ScriptNameCodeText(int code);

// The copy beside a route: a.evt gives a.~evt, a name without extension
// gets ".~".
QString ScriptAutosaveName(const QString& fileName);
// The route a copy stands for: the '~' after the last '.' removed.
QString ScriptRouteOfAutosave(const QString& copyName);

// Last component equals the kind's folder word (letter case ignored).
bool IsFolderOfKind(const QString& folder, int kind);
// The path lies under the project folder (with separator), letter case ignored.
bool IsInProjectFolder(const QString& path, const QString& projectWithSeparator);

// The child of folder named name without regard to case ("routes" may be
// "Routes"); the exact name under folder when there is none.
QString FindChildIgnoringCase(const QString& folder, const QString& name);

// Copies a file's bytes over target through the one whole-file writer; a
// link stays a link. False with the target untouched (errno the reason).
bool CopyWholeFile(const QString& source, const QString& target);
// Renames over an existing target; across file systems the bytes are
// copied whole first (the mode with them) and the source removed after.
bool MoveReplacing(const QString& source, const QString& target);

// An autosave copy replaces its route, which keeps its mode; a route that
// is a link stays one and its target takes the bytes.
bool CommitCopy(const QString& copy, const QString& route);

// Whether the path is a symbolic link (never followed by the folder walks).
bool IsLink(const QString& path);

} // namespace kestrin
