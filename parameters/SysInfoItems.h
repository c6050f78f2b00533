#pragma once
// The system information view's side of a received item: what a row shows
// (name, type text, value text, colour) and the item behind the rows, which
// the built-in section descriptions decode.

#include "parameters/ParamDescr.h"

#include <QByteArray>
#include <QString>
#include <cstdint>
#include <functional>
#include <memory>

class TData;

struct SYSINFO_ROW {
    // A copy of the row's description, and the description itself (the
    // bit-flags dialog reads it; null for a row made without one).
    PARAM_DESCR field;
    const PARAM_DESCR* descr = nullptr;
    QByteArray bytes;    // the field's bytes as received
    bool loaded = false; // taken from a record
    bool editable = false;
    // Rows after the item's own (the bench results) carry a text only.
    bool secondary = false;
    QString text;
};

// The Value column's text and value code (for Flag, Enum and Bit mask).
// enumerators may be null (enumerator names then read "?").
QString SysInfoValueText(const SYSINFO_ROW& row, const TData* enumerators, int64_t* valueCode);
// Drawn in red: while the item is in error, coloring 1, or coloring 2 with
// a byte that is not 0. Another coloring is an internal error.
bool SysInfoRowInRed(const SYSINFO_ROW& row, bool itemInError);

// A received item as the view holds it.
class CSysInfoItem {
public:
    virtual ~CSysInfoItem() = default;
    // One received record (at least 61 bytes); false without a description.
    virtual bool LoadBlock(const QByteArray& record) = 0;
    // The own rows, then the secondary rows.
    virtual int RowCount() const = 0;
    virtual SYSINFO_ROW Row(int index) const = 0;
    // The driver error code, when the records so far held it.
    virtual bool ErrorCode(uint32_t* code) const = 0;
    // The two bench-result rows after the own rows: added, later updated.
    virtual void SetResultRows(const QString& code, const QString& description) = 0;
    // An integer row shown decimal (1), hexadecimal (2), or its signed
    // display toggled (101); false for another row or command.
    virtual bool SetDisplay(int index, int command) = 0;
};

// Makes the item of an identifier.
using SysInfoItemFactory = std::function<std::unique_ptr<CSysInfoItem>(uint32_t itemId)>;

// An item decoded by the built-in description of its identifier; display
// choices go to the pool copy and the display-choices file.
class CSectionItem final : public CSysInfoItem {
public:
    explicit CSectionItem(uint32_t itemId);
    bool LoadBlock(const QByteArray& record) override;
    int RowCount() const override;
    SYSINFO_ROW Row(int index) const override;
    bool ErrorCode(uint32_t* code) const override;
    void SetResultRows(const QString& code, const QString& description) override;
    bool SetDisplay(int index, int command) override;

    const PARAM_SECTION& Section() const { return m_section; }

private:
    PARAM_SECTION m_section;
};

// The factory of the system information view.
SysInfoItemFactory SectionItemFactory();

// The names of the result rows.
QString BenchResultCodeRowName();
QString BenchResultDescriptionRowName();
