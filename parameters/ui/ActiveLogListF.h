#pragma once
// A bit mask edited as a checklist: one line per bit, named from an
// enumerator or from the description's list of names.

#include "library/BoxBond.h"

#include <QDialog>

class QListWidget;
class QMenu;
class QPushButton;
class TData;
struct PARAM_DESCR;

namespace kestrin {
class CBitBuffer;
}

class TActiveLogListForm : public QDialog {
    Q_OBJECT
public:
    explicit TActiveLogListForm(TData& data, QWidget* parent = nullptr);
    ~TActiveLogListForm() override;

    // The one checklist of the run, or null.
    static TActiveLogListForm* Instance();

    // Modal; true unless cancelled or closed because what it is about went
    // (bond). The bits change only by OK on an editable description.
    bool EditBits(const PARAM_DESCR* descr, kestrin::CBitBuffer* bits, const kestrin::CBoxBond& bond = {});

    void FormShow();
    void FormClose();
    void OkBtnClick();
    void CheckAllItemClick();
    void UncheckAllItemClick();
    void InvertAllItemClick();
    void UndoAllItemClick();
    bool IsReadOnly() const;

    QListWidget* List = nullptr;
    QPushButton* OkBtn = nullptr;
    QPushButton* CancelBtn = nullptr;
    QMenu* PopupMenu = nullptr;

protected:
    void showEvent(QShowEvent* event) override;
    void done(int result) override;

private:
    void SetAll(int mode);

    TData& m_data;
    const PARAM_DESCR* m_pDescr = nullptr;
    kestrin::CBitBuffer* m_pBits = nullptr;
    bool m_restoring = false;
};
