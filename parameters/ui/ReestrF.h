#pragma once
// The navigator's system information on the Testing page: a tree of the
// items the navigator reported and a grid of the selected item's fields,
// with the bench-test results as two extra rows of their item. It listens
// to every dispatched message and sends nothing.

#include "parameters/BenchResults.h"
#include "parameters/SysInfoItems.h"

#include <QPointer>
#include <QWidget>
#include <map>
#include <memory>

class CVorelMessage;
class QMenu;
class QSplitter;
class QTableWidget;
class QTreeWidget;
class QTreeWidgetItem;
class TData;
class TActiveLogListForm;

class TReestrForm : public QWidget {
    Q_OBJECT
public:
    TReestrForm(TData& data, QWidget* parent = nullptr);
    ~TReestrForm() override;

    // Puts the view's panel into the host's panel, filling it (the form
    // itself is never shown).
    void DockInto(QWidget* panel);
    // How items are decoded; none are shown until set (TReestrSI sets the
    // built-in section descriptions).
    void SetItemFactory(SysInfoItemFactory factory);
    // The checklist that shows a bit mask; the program's one when not set.
    void SetBitsDialog(TActiveLogListForm* dialog) { m_bitsDialog = dialog; }

    void OnDeviceMessage(CVorelMessage* message);
    void ResetSections();
    void ShowSection();
    QTreeWidgetItem* FindSectionNode(QTreeWidgetItem* parent, uint32_t itemId, uint32_t subId) const;
    CSysInfoItem* SectionOf(const QTreeWidgetItem* node) const;
    // 0 none, 1 without error, 2 in error.
    static int StateImage(const QTreeWidgetItem* node);

    // Double click on a grid cell (0-based data row); Integer rows offer
    // the display choices (DisplayMenu), bit masks open the checklist.
    void ParamsGridDblClick(int row, int column);
    QMenu* DisplayMenu(int row);
    void ApplyDisplayCommand(int row, int command);

    QWidget* ReestrPanel = nullptr;
    QTreeWidget* SectionsTree = nullptr;
    QSplitter* Splitter = nullptr;
    QTableWidget* ParamsGrid = nullptr;
    QWidget* ButtonsPanel = nullptr;
    QTreeWidgetItem* Root = nullptr;
    CBenchResultTexts Results;

protected:
    void FormCreate();
    void FormShow();

private:
    void ShowResult(const BENCH_SHOW& show);
    void OnItem(const QByteArray& data);
    bool WriteParamToCell(int row, const SYSINFO_ROW& value);
    void SetStateImage(QTreeWidgetItem* node, int image);
    void SaveTreeWidth();

    TData& m_data;
    SysInfoItemFactory m_factory;
    std::map<const QTreeWidgetItem*, std::unique_ptr<CSysInfoItem>> m_sections;
    TActiveLogListForm* m_bitsDialog = nullptr;
    QPointer<QWidget> m_panel;
};

// The one system information view of the run.
class TReestrSI final : public TReestrForm {
    Q_OBJECT
public:
    explicit TReestrSI(TData& data, QWidget* parent = nullptr);
};
