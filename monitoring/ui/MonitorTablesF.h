#pragma once
// The monitor tables of the navigator: plug-and-play devices (record 14),
// stream drivers (9), timers (10) and RTOS tasks (6), one row per object,
// stale after 5000 ms without a refresh, emptied by a start record (2).
// Each is a screen of the debug-information workspace.
//
// Grid rows: the title row is the grid's header (it holds the sort modes),
// data row r of the device-table services is grid row r - 1. m_nRow and
// m_nCol are grid rows and columns (-1: none).

#include "link/ui/DeviceTables.h"
#include "monitoring/ui/ExtraPagesF.h"

#include <QFrame>
#include <QHash>
#include <QPointer>
#include <QTimer>
#include <QWidget>

#include <memory>

class CVorelMessage;
class QAction;
class QLabel;
class QMenu;
class QTableWidget;
class QTableWidgetItem;
class TData;
class TExtraPagesForm;
class CLoadMCUHistory;

class TDeviceTableForm : public QWidget {
    Q_OBJECT
    Q_PROPERTY(int Showed READ Showed WRITE SetShowed)
    Q_PROPERTY(int IsBench READ IsBench)
    Q_PROPERTY(QMenu* OwnMenu READ OwnMenu)
public:
    ~TDeviceTableForm() override;

    int Showed() const { return m_showed; }
    void SetShowed(int showed);
    int IsBench() const { return 0; }
    QMenu* OwnMenu() const { return m_menu; }

    void OnDataMessage(CVorelMessage* message);
    void RepaintTimerTimer();
    void FormShow() { RepaintTimer.start(); }
    void FormClose() { RepaintTimer.stop(); }
    virtual void FormHide() {}
    // The grid's context popup at a viewport position; false: the workspace
    // goes on with its own items.
    virtual void ContextPopup(const QPoint& viewportPos);
    Q_INVOKABLE bool OwnContextPopup(QWidget* control, QPoint globalPos);
    void MouseUp(const QPoint& viewportPos);
    // A double click on a title (row -1) or a data row.
    virtual void DblClick(int row, int column);
    void OrderAscItemClick() { Order(1); }
    void OrderDescItemClick() { Order(2); }

    QTableWidget* Grid() const { return m_grid; }
    QFrame* AllPanel = nullptr;
    QTimer RepaintTimer;
    QAction* OrderAscItem = nullptr;
    QAction* OrderDescItem = nullptr;
    int m_nCol = -1;
    int m_nRow = -1;

protected:
    struct Setup {
        const char* className;
        QString caption;
        QString gridName;
        QString menuName;
        QStringList titles;
        uint8_t recordType;
        int logKind;           // 8, 32 or 0
        QList<int> maskBits;   // info-wanted bits while shown
        QString allocatedName; // counters; empty: none
        QString allocatedTitle;
        QString usedName;
        QString usedTitle;
        bool countersResetByStart;
    };
    TDeviceTableForm(TData& data, const Setup& setup, QWidget* parent);
    // The record's cell texts and its column-0 and column-3 objects.
    virtual void RecordRow(const CVorelMessage& message, QStringList& texts, uint32_t& object0, uint32_t& object3) = 0;
    // What tells the record's object from the others: its column-0 object.
    virtual QString RowKey(const QStringList& texts, uint32_t object0) const;
    // The grid row of the record's object: the one holding it, else a free one.
    int FindRow(const QString& key) const;
    void Order(int mode);
    void SetDefaultSortItem();
    void AddSortItems(QMenu* menu);

    TData& m_data;
    Setup m_setup;
    QTableWidget* m_grid = nullptr;
    QMenu* m_menu = nullptr;
    QLabel* m_allocated = nullptr;
    QLabel* m_used = nullptr;
    int m_showed = 0;
    QPointer<QFrame> m_panel; // the workspace may have destroyed it with a screen

private:
    void TakeRecord(const CVorelMessage& message);

    // The column-0 cell of every row by its key; the cells leave it as they
    // are deleted, and a cell knows its row however the rows were moved.
    std::shared_ptr<QHash<QString, QTableWidgetItem*>> m_rowKeys;
    int m_nUsedRows = 0;
    int m_nMarkedRows = 0;
};

class TPnPForm : public TDeviceTableForm {
    Q_OBJECT
public:
    explicit TPnPForm(TData& data, QWidget* parent = nullptr);
    QLabel* PnPAllocated2() const { return m_allocated; }
    QLabel* PnPUsed2() const { return m_used; }

protected:
    void RecordRow(const CVorelMessage& message, QStringList& texts, uint32_t& object0, uint32_t& object3) override;
    QString RowKey(const QStringList& texts, uint32_t object0) const override;
};

class TStreamIOForm : public TDeviceTableForm {
    Q_OBJECT
public:
    explicit TStreamIOForm(TData& data, QWidget* parent = nullptr);
    QLabel* StreamAllocated2() const { return m_allocated; }
    QLabel* StreamUsed2() const { return m_used; }

protected:
    void RecordRow(const CVorelMessage& message, QStringList& texts, uint32_t& object0, uint32_t& object3) override;
};

class TTimersForm : public TDeviceTableForm {
    Q_OBJECT
public:
    explicit TTimersForm(TData& data, QWidget* parent = nullptr);
    QLabel* TimersAllocated2() const { return m_allocated; }
    QLabel* TimersUsed2() const { return m_used; }
    void StayOnTopItemClick() {}

protected:
    void RecordRow(const CVorelMessage& message, QStringList& texts, uint32_t& object0, uint32_t& object3) override;
};

class TTasksForm : public TDeviceTableForm {
    Q_OBJECT
public:
    explicit TTasksForm(TData& data, QWidget* parent = nullptr);

    void FormHide() override { RepaintTimer.stop(); }
    void ContextPopup(const QPoint& viewportPos) override;
    void DblClick(int row, int column) override;
    // Menu items carry the window ID in their data; -1 a new load window, -2 a new heap window.
    void ShowTaskInWindow(QAction* item);
    void SetCurveLineWidth(bool heap, int width);
    void ChooseCurveColor(bool heap);
    void TuneCurve(bool heap);
    void StayOnTopItemClick() {}
    // The workspace in which the history windows are shown next to the table.
    void SetWorkspace(TExtraPagesForm* workspace) { m_workspace = workspace; }

    QAction* ShowTaskLoadGroup = nullptr;
    QAction* TaskShowParamsGroup = nullptr;
    QAction* TaskLineColorItem = nullptr;
    QAction* TaskLineWidthItems[4] = {};
    QAction* TaskPrecisionTunesItem = nullptr;
    QAction* ShowTaskHeapGroup = nullptr;
    QAction* TaskHeapShowParamsGroup = nullptr;
    QAction* TaskHeapLineColorItem = nullptr;
    QAction* TaskHeapLineWidthItems[4] = {};
    QAction* TaskHeapPrecisionTunesItem = nullptr;

protected:
    void RecordRow(const CVorelMessage& message, QStringList& texts, uint32_t& object0, uint32_t& object3) override;
    QString RowKey(const QStringList& texts, uint32_t object0) const override;

private:
    QString TaskAt(int row) const;
    CLoadMCUHistory* History(bool heap) const;
    void FillShowGroup(QAction* group, uint8_t kind, int newTag);
    void BuildParamsGroup(QMenu* menu, bool heap);
    void CurvesChanged();

    QPointer<TExtraPagesForm> m_workspace;
};

// Draws the plug-and-play GID cells (BID blue, TID green) and the task-name
// cells with their curve marks and heap colour swatch.
class MonitorTableDelegate : public kestrin::DeviceTableDelegate {
public:
    enum Kind { PnPGid, TaskName };
    MonitorTableDelegate(Kind kind, QObject* parent) : DeviceTableDelegate(parent), m_kind(kind) {}
    void paint(QPainter* painter, const QStyleOptionViewItem& option, const QModelIndex& index) const override;

    static constexpr int MarkWidth = 16;
    // Our own task curve marks: 0 several curves, 1 one curve.
    static QPixmap CurveMark(int index);

private:
    Kind m_kind;
};
