#pragma once
// Load history windows: a current-load indicator and the graph of the last
// five minutes of one peer's processor load (or heap use), with its total
// curve and any task curves. Windows are handed out by one pool per peer,
// numbered from 1, and docked as screens of the debug-information workspace.

#include "link/LoadHistory.h"

#include <QColor>
#include <QFrame>
#include <QImage>
#include <QList>
#include <QPointer>
#include <QTimer>
#include <QWidget>

#include <array>
#include <vector>

class CVorelMessage;
class QAction;
class QActionGroup;
class QChart;
class QChartView;
class QGroupBox;
class QMenu;
class QSplitter;
class TData;
class TExtraPagesForm;
class TTasksForm;

inline QColor FromColorRef(uint32_t c)
{
    return QColor(int(c & 0xFF), int((c >> 8) & 0xFF), int((c >> 16) & 0xFF));
}
inline uint32_t ToColorRef(const QColor& c)
{
    return LhRgb(uint32_t(c.red()), uint32_t(c.green()), uint32_t(c.blue()));
}

struct TASK_NAME {
    std::array<char, 17> name{}; // Windows-1251, zero-padded, then a zero
    uint8_t kind = LH_TOTAL_LOAD;
    QString Name() const;
};

// What the graph shows, computed apart from any chart so it can be checked.
struct GRAPH_LAYOUT {
    int S = 10000;  // value at the top of the visible plot, 0.01 %
    int g = 0;      // grid step
    int N = 0;      // grid intervals
    int H = 0;      // height - 30
    int pl = 0, pt = 0, pr = 0, pb = 0;
    int p100 = 0;   // the 100 % level
    int W = 0;      // plot width
    // Time lines: k (the line stands 2344 x k / 30 ticks before now) and, for
    // every sixth, the minutes before now (else 0).
    std::vector<std::pair<int, int>> timeLines;
    // Value lines, lowest first: value and label (empty: none).
    std::vector<std::pair<int, QString>> valueLines;
    // Hatched gaps as ages in ticks (older end, newer end).
    std::vector<std::pair<int, int>> gaps;
    // Reset marks, ages in ticks.
    std::vector<int> resets;
};

class QGraphicsPathItem;

class TLoadHistoryForm : public QWidget {
    Q_OBJECT
    Q_PROPERTY(int Showed READ Showed WRITE SetShowed)
    Q_PROPERTY(int IsBench READ IsBench)
    Q_PROPERTY(int ID READ Id)
    Q_PROPERTY(QMenu* OwnMenu READ OwnMenu)
public:
    explicit TLoadHistoryForm(TData& data, QWidget* parent = nullptr);
    ~TLoadHistoryForm() override;

    int Showed() const { return m_showed; }
    void SetShowed(int showed);
    int IsBench() const { return m_bench ? 1 : 0; }
    int Id() const { return m_id; }
    QMenu* OwnMenu() const { return MCUHistoryMenu; }

    void SetBench(bool bench) { m_bench = bench; }
    void LoadSettings(int id, int showHeap);
    void SaveSettings();
    bool AddCurve(uint8_t kind, const QString& name, bool fromSettings);
    bool RemoveCurve(uint8_t kind, const QString& name);
    bool HasCurve(uint8_t kind, const QString& name) const;
    bool IsInUse() const { return m_id >= 1 && !m_Curves.empty(); }
    void RemoveAllCurves();
    void SetCurLoadStyle(int style);
    // Yes: curves removed, then closed; No: closed, curves kept; Cancel: stays.
    bool CloseQuery();

    // Popup preparation on the indicator (Tag 1) or the graph (Tag 2).
    void PreparePopup(int pictureTag);
    void ShowTotalLoadItemClick();
    void MCULoadLineColorItemClick();
    void SetTotalLineWidth(int width);
    void MCULoadPrecisionTunesItemClick();
    void ScaleItemClick(int scale);
    void TaskItemClick(QAction* item);
    void Repaint();
    void OnDataMessage(CVorelMessage* message);
    Q_INVOKABLE bool OwnContextPopup(QWidget* control, QPoint globalPos);
    int LoadGroupWidth() const { return m_loadWidth; }

    // Drawing.
    void LoadMCUPicturePaint();
    void HistoryMCUPicturePaint();
    // The reset marks of the graph, one path over the plot.
    QGraphicsPathItem* ResetMarks() const { return m_resetMarks; }
    // Times the graph was built, for tests.
    int GraphBuilds = 0;
    int GetScaleMax() const;
    QString BarHintAt(int x, int y) const;
    // The indicator drawn into an image of that size.
    QImage DrawIndicator(int width, int height) const;
    GRAPH_LAYOUT ComputeGraph(int width, int height) const;
    // The captions of a bar: style 1 or 2, the bar's width.
    QString BarCaption(uint16_t value, int barWidth) const;
    bool IsExpired(const CLoadMCUHistory* history) const;
    CLoadMCUHistory* CurveHistory(const TASK_NAME& curve) const;

    const std::vector<TASK_NAME>& Curves() const { return m_Curves; }
    const QString& Section() const { return m_Section; }
    const QString& CaptionText() const { return m_Caption; }

    uint8_t m_nCurLoadStyle = 0;
    uint8_t m_nTotalKind = LH_TOTAL_LOAD;
    uint8_t m_nTaskKind = LH_TASK_LOAD;
    uint8_t m_nFloatScale = 110;
    QPointer<TTasksForm> m_pTasksForm;

    QFrame* MCUPanel = nullptr;
    QGroupBox* MCULoadGroup = nullptr;
    QWidget* LoadMCUPicture = nullptr;
    QSplitter* MCUSplitter = nullptr;
    QGroupBox* MCUHistoryGroup = nullptr;
    QChartView* HistoryMCUPicture = nullptr;
    QTimer RepaintTimer;
    QMenu* MCUHistoryMenu = nullptr;
    QAction* ShowTotalLoadItem = nullptr;
    QAction* MCULoadShowParamsGroup = nullptr;
    QAction* MCULoadLineColorItem = nullptr;
    QAction* MCULoadLineWidthItems[4] = {};
    QAction* MCULoadPrecisionTunesItem = nullptr;
    QAction* ShowTaskLoadGroup = nullptr;
    QAction* CurLoadStyleGroup = nullptr;
    QAction* TotalLoadItem = nullptr;
    QAction* BarChartItem = nullptr;
    QAction* HistoryScaleGroup = nullptr;
    QList<QAction*> ScaleItems; // 100, 110, 125, 150, 200, 0
    QAction* ShowTasksTableItem = nullptr;
    QAction* StayOnTopItem = nullptr;
    QImage m_LoadBitmap;

protected:
    void closeEvent(QCloseEvent* event) override;
    void showEvent(QShowEvent* event) override;
    void hideEvent(QHideEvent* event) override;

private:
    int FindCurve(uint8_t kind, const QString& name) const;
    void BuildMenu();
    void RebuildGraph();
    CLoadMCUHistory* TotalHistory(unsigned flags) const;
    CLoadMCUHistoryPool& Pool() const;
    void RepaintTasksTable() const;

    TData& m_data;
    std::vector<TASK_NAME> m_Curves;
    int m_id = -1;
    bool m_bench = false;
    int m_showed = 0;
    QGraphicsPathItem* m_resetMarks = nullptr; // a child of the chart
    bool m_repaintPosted = false;
    QString m_Section;
    QString m_Caption;
    int m_loadWidth = 160;
    QPointer<QFrame> m_panel; // the workspace may have destroyed it with a screen
    bool m_stayOnTop = false;
};

class TLoadHistoryFormPool {
public:
    explicit TLoadHistoryFormPool(bool bench) : m_bench(bench) {}
    // showHeap 0 load, 1 heap, 2 from the settings.
    TLoadHistoryForm* GetFreeForm(int showHeap);
    TLoadHistoryForm* FindByID(int id) const;
    TLoadHistoryForm* First() const;
    TLoadHistoryForm* Next(TLoadHistoryForm* form) const;
    void Save();
    void Load();
    int Count() const { return int(m_forms.size()); }
    // Deletes the windows (each saves its settings first).
    void DestroyWindows();

    static constexpr int MaxCount = 64;

private:
    // A new window of the pool, registered with the workspace; null when none can be made.
    TLoadHistoryForm* Create();

    std::vector<QPointer<TLoadHistoryForm>> m_forms;
    bool m_bench;
};

class TLoadHistoryFormPoolPool {
public:
    static TLoadHistoryFormPool& Get(bool bench);
    static void Save();
    static void Load();
    // What new windows need: the data module, the workspace they register
    // with and the navigator's tasks table.
    static void Install(TData* data, TExtraPagesForm* workspace, TTasksForm* tasks);
    static TData* Data();
    static TExtraPagesForm* Workspace();
    static TTasksForm* TasksForm();
    static void DestroyWindows();
};
