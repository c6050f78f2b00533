#pragma once
// Path texts, 32-bit values and IPv4 addresses.
//
// Paths may use '\' or '/' as separators (a '\' read from a file, a setting
// or a record is a separator like '/'); "X:" at the start is a drive (also a
// device disk such as "rs:"). Paths we write use '/': pass PathFlagsSlash.
// File names keep their case; drives, path parts and extensions compare
// without regard to case.

#include <QByteArrayView>
#include <QString>

#include <cstdint>
#include <optional>

namespace kestrin {

// Path flags: bit 1 asks for separator conversion, bit 0 then chooses '/'
// (set) or '\' (clear) for the result and for the parts joined into it.
enum : int {
    PathFlagsConvert = 2,
    PathFlagsSlash = 3, // convert to '/', the separator of the paths we write
};

uint32_t ByteSwap32(uint32_t value);

// Dotted IPv4 address, first component in the highest byte; 0 when the text
// is not four numbers 0..255 with exactly three dots (an empty number is 0).
// "localhost" (any case) gives 127.0.0.1.
uint32_t ParseIPv4(const char* text);
uint32_t ParseIPv4(QByteArrayView text);
uint32_t ParseIPv4(const QString& text);
QString FormatIPv4(uint32_t address);

bool IsPathSeparator(QChar c); // '\' or '/'

// The part after the last '\', ':' or '/'; without the last extension on request.
QString FileNameOfPath(const QString& path, bool withoutExtension = false);
// The text after the last '.', when no separator or ':' follows it; else empty.
QString ExtOfFileName(const QString& name);
// The folder part: "C:\dir" of "C:\dir\f", "C:\" of "C:\f", "/" of "/f",
// "C:" of "C:f"; withoutDrive drops the drive.
QString FolderOfPath(const QString& path, bool withoutDrive = false);
bool ConvertSlashes(QString& path, int flags);
// Every '\' becomes '/': a path read from outside, made usable here.
QString ToSlashes(QString path);
// Without last: returns the part before the first separator and leaves the
// rest in path; with last: returns the part after the last one and leaves
// what precedes it.
QString CutPathPart(QString& path, bool last);

// The path resolved against the folder base; nullopt when the drives differ,
// an absolute path is outside the base or not against an absolute base, or
// ".." climbs above the base's top.
std::optional<QString> MakeAbsolutePath(const QString& path, const QString& base, int flags);
// The path relative to the folder base; nullopt when the drives differ or
// only one of them is absolute.
std::optional<QString> MakeRelativePath(const QString& path, const QString& base, int flags);

// The existing file or folder under the local folder base named by the
// '/'-separated relative path, each component matched exactly first, else by
// one that differs only in letter case (the navigator's disk ignores case).
// Empty when a component has no match.
QString FindPathIgnoringCase(const QString& base, const QString& relative);

// Extension comparison without regard to case (file masks: Files.h).
bool SameExt(const QString& name, const QString& ext);

} // namespace kestrin
