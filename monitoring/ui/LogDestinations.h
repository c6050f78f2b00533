#pragma once
// Log views with their files: one destination per view, and the pool of a
// logs window with one tab per device log, named, placed and shown as the
// user left them.

#include "library/BitBuffer.h"
#include "library/TraceLog.h"
#include "monitoring/LogActivityMask.h"
#include "monitoring/LogFiles.h"

#include <QString>
#include <functional>
#include <memory>
#include <vector>

class QTabWidget;
class QTextEdit;
class QToolButton;
class QWidget;
class QObject;
class TData;

class CLogDestination {
public:
    CLogDestination();
    CLogDestination(const CLogDestination& other) : CLogDestination() { Assign(other); }
    CLogDestination& operator=(const CLogDestination& other)
    {
        Assign(other);
        return *this;
    }

    void SetControl(QTextEdit* control);
    QTextEdit* GetControl() const { return m_pControl; }
    // A file that this run already started anew is continued, whatever rewrite says.
    void OpenFile(const QString& fileName, bool rewrite);
    void CloseFile();
    void Write(const QString& text);
    void Mark(const QString& marker);
    void Assign(const CLogDestination& other);

    bool IsWritten() const { return m_bWritten; }
    const kestrin::CTraceLog& File() const { return *m_File; }

    static constexpr int MaxViewLines = 50000;

private:
    void ClearView();

    QTextEdit* m_pControl = nullptr;
    bool m_bWritten = false;
    std::unique_ptr<kestrin::CTraceLog> m_File;
};

// Makes a logs folder when missing, without a box. One that cannot be made
// is told once a run (status line and messages history), naming it; told
// gets the text when this call told it. False when the folder is missing.
bool EnsureLogsFolder(TData& data, const QString& folder, QString* told = nullptr);

// Fonts of the log views: 15 pixels high.
void SetLogViewFont(QTextEdit* view);
// A view of log lines: read only, plain text, the lines not wrapped.
QTextEdit* NewLogView(QWidget* parent);
// The row over a log view, laid out in the panel: its "Очистить" button at the right end.
QToolButton* AddClearButton(QWidget* panel);

class CLogDestinationsPool : public ILogTabsVisibility {
public:
    CLogDestinationsPool(TData& data, const int* bench);
    ~CLogDestinationsPool() override;
    CLogDestinationsPool(const CLogDestinationsPool&) = delete;
    CLogDestinationsPool& operator=(const CLogDestinationsPool&) = delete;

    void SetMaskSaver(CLogActivityMaskSaver* saver) { m_pMaskSaver = saver; }
    // Every view made for a new tab passes here (the window's menu and keys).
    void SetViewSetup(std::function<void(QTextEdit*)> setup) { m_viewSetup = std::move(setup); }

    void Init(QTabWidget* pages, const QString& mainFileName, bool rewrite);
    // The tabs without any file (no logs folder).
    void Bind(QTabWidget* pages);

    CLogDestination& MainLog();
    // Null for the main tab's id 255 and ids outside 0..254, or when no tab can be made.
    CLogDestination* GetDestination(int logId);
    void NewSession();
    bool MoveLog(int from, int to);
    void UpdateCaptions();
    void ApplyVisibility(const kestrin::CBitBuffer& bits) override;
    int IndexByLogId(int logId) const;
    void SaveTabPositions();
    void LoadTabPositions();
    void OnClearBtnClick(QObject* sender);
    bool IsBench() const { return m_pBench && *m_pBench; }
    int GetLogId(int index) const;
    int FindTab(int visibleIndex) const;

    int Count() const { return int(m_Destinations.size()); }
    CLogDestination* At(int index);
    QTabWidget* Pages() const { return m_pPages; }
    const std::vector<TAB_POSITION>& TabPositions() const { return m_TabPositions; }
    QString LogName(int logId) const;
    QString Section() const;

    static constexpr int MainTabTag = 255;
    static constexpr int FreeTabTag = -1;

private:
    CLogDestination* ShowLog(QWidget* tab, int logId);
    QWidget* BuildTab();
    static int TagOf(const QWidget* page);
    static void SetTag(QWidget* page, int tag);

    TData& m_data;
    std::vector<std::unique_ptr<CLogDestination>> m_Destinations;
    kestrin::CBitBuffer m_RewriteLogs;
    QTabWidget* m_pPages = nullptr;
    QString m_MainFileName;
    int m_nMainIndex = 0;
    std::vector<TAB_POSITION> m_TabPositions;
    CLogActivityMaskSaver* m_pMaskSaver = nullptr;
    const int* m_pBench;
    std::function<void(QTextEdit*)> m_viewSetup;
};
