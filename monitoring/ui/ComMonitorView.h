#pragma once
// The active log's lines: a list model over the log's ring (row 0 is the
// "lines lost" marker while the ring has dropped lines), and the list view
// that shows it. Lines are formatted only when a row is drawn.

#include "monitoring/ComPacketLogs.h"

#include <QAbstractListModel>
#include <QElapsedTimer>
#include <QListView>
#include <QPointer>
#include <QTimer>

namespace kestrin {

class CPacketLogModel final : public QAbstractListModel {
    Q_OBJECT
public:
    explicit CPacketLogModel(QObject* parent = nullptr) : QAbstractListModel(parent) {}

    int rowCount(const QModelIndex& parent = QModelIndex()) const override;
    QVariant data(const QModelIndex& index, int role) const override;

    CPacketLog* Log() const { return m_log; }
    // The ring's added count when last brought up to date.
    int64_t Total() const { return m_total; }
    bool HasMarker() const { return m_marker; }
    // Full: the model starts again from the ring. Incremental: the dropped
    // rows leave the top, the marker comes when lines were first lost, the
    // new rows are appended; or, inPlace, while the ring is full and no line
    // is wider than before, the rows stay and show the newest lines.
    void Update(CPacketLog* log, bool full, bool inPlace = false);
    void Clear();
    // The line of a row, as drawn.
    QString RowText(int row) const;
    // The line of an element row in Latin-1; empty for the marker.
    void RowBytes(int row, QByteArray& out) const;
    // The element a row stands for (kept by the log when the ring overwrote
    // it since the last update); null for the marker.
    const CLoggedPacket* Element(int row) const;
    // The length of the longest line shown since the last full update.
    int WidestLine() const { return m_widest; }
    // While the rows change to newer lines in place.
    bool ChangingInPlace() const { return m_inPlace; }

    // Lines formatted for drawing or copying.
    mutable int dataCalls = 0;

private:
    void widen(int64_t fromSeq);
    void keepShown();

    CPacketLog* m_log = nullptr;
    int m_elements = 0; // element rows shown
    int64_t m_total = 0; // ring's added count when last brought up to date
    int m_widest = 0;
    bool m_marker = false;
    bool m_inPlace = false;
};

// Colour values of the settings file (red in the low byte, or a system
// colour) as the palette gives them.
QColor ComMonitorColor(int32_t value, const QPalette& palette);

class CComMonitorView final : public QListView, public IPacketLogView {
    Q_OBJECT
public:
    explicit CComMonitorView(QWidget* parent = nullptr);
    ~CComMonitorView() override;

    CPacketLogModel* Model() const { return m_model; }
    // Set by the window: the page is visible and the mode is "Always".
    bool FollowEveryPacket = false;
    // Following every packet, the view takes new lines this often at most
    // (half as often while more than a view of lines comes each time).
    static constexpr int UpdatePeriodMs = 250;

    void ShowLog(CPacketLog* log, bool full) override;
    void ClearView() override;
    void PacketStored(CPacketLog* log) override;
    void CopySelection();

protected:
    void dataChanged(const QModelIndex& topLeft, const QModelIndex& bottomRight,
                     const QList<int>& roles = QList<int>()) override;
    void resizeEvent(QResizeEvent* event) override;

private:
    void flushPending();

    CPacketLogModel* m_model;
    QPointer<QObject> m_guard;
    QTimer m_coalesce;
    QElapsedTimer m_sinceUpdate;
    CPacketLog* m_pendingLog = nullptr;
    bool m_flooded = false;
};

} // namespace kestrin
