#pragma once
// Where the log windows write: the logs folder and start mode of the
// settings, the per-log file names, the saved tab order, and the one list
// per run of files already started anew.

#include <QSet>
#include <QString>
#include <cstdint>
#include <vector>

namespace kestrin {
class CustomIniFile;
}

// Section "LOG_FILES": "LogsFolder" (default "LOGS/" in the program folder)
// and "IniType" (0 rewrite at each start, 1 continue), read with startMode
// as its default. With a file name, the folder and the name; without, the
// folder as stored. A null ini gives the defaults.
QString LogFilePath(const kestrin::CustomIniFile* ini, const QString& programFolder, const QString& fileName,
                    int& startMode);

// The file of a log's tab: the log's name before the first '.' of the main
// file's name (not of its folder); the name made safe for a file name. Empty
// when the main file's name has nothing before its first '.'.
QString TabLogFileName(const QString& mainPath, const QString& logName);

struct TAB_POSITION {
    uint8_t logId; // 255 the main tab
    uint8_t visible;
};
constexpr int MaxTabPositions = 256;

// Two upper-case hex digits per byte, no separators.
QString EncodeTabPositions(const std::vector<TAB_POSITION>& pairs);
// Stops at an odd last digit or an invalid one; a pair cut short is dropped.
std::vector<TAB_POSITION> DecodeTabPositions(const QString& text);

// Files that this run already started anew: several windows share the log
// files, and a second deletion would leave the first writer's lines in an
// unlinked file.
class CLogRewriteRegistry {
public:
    static CLogRewriteRegistry& Run();
    // True only for the first call with the file in this run.
    bool TakeRewrite(const QString& path);
    // True only for the first call with the folder in this run: a logs
    // folder that cannot be made is told once, not at every window.
    bool TakeFolderReport(const QString& folder);
    void Reset()
    {
        m_started.clear();
        m_toldFolders.clear();
    }

private:
    QSet<QString> m_started;
    QSet<QString> m_toldFolders;
};
