#pragma once
// The system information view's side of a received item: what a row shows
// (name, type text, value text, colour) and the item behind the rows. The
// built-in section descriptions decode an item into such rows; until an
// item kind has its description, CCommonFieldsItem shows the three fields
// every item begins with.

#include "parameters/ParamDescr.h"

#include <QByteArray>
#include <QString>
#include <cstdint>
#include <functional>
#include <memory>

class TData;

enum SYSINFO_TYPE : uint8_t {
    stSeparator = 0,
    stInteger = 1,
    stString = 2,
    stIP = 3,
    stDateTime = 4,
    stTelNo = 5,
    stFlag = 6,
    stEnum = 7,
    stBitMask = 8,
    stData = 9,
};

// One field as a row shows it.
struct SYSINFO_FIELD {
    QString name;
    uint8_t type = stSeparator;
    uint32_t size = 0;
    // 0 normal; 1 red while the item is in error; 2 red then when not 0.
    int32_t coloring = 0;
    bool isSigned = false;
    bool isHex = false;
    // Flag: the texts of 0 and of any other value, separated by a line feed.
    QString boolTexts;
    // Enum and bit mask: an enumerator of the data module, or -1 and a list
    // of "N=name" lines.
    int32_t enumIndex = -1;
    QString valueList;
    QString zeroText;
    QString allSetText;
    bool inverted = false;
    // The description the bit-flags dialog reads (bit masks); may be null.
    const PARAM_DESCR* descr = nullptr;
};

struct SYSINFO_ROW {
    SYSINFO_FIELD field;
    QByteArray bytes;    // the field's bytes as received
    bool loaded = false; // taken from a record
    bool editable = false;
    // Rows after the item's own (the bench results) carry a text only.
    bool secondary = false;
    QString text;
};

// The texts of the Type column.
QString SysInfoTypeText(const SYSINFO_FIELD& field);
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

// The fields every item begins with: the driver's description text (4, 20
// bytes), its error code (60, 4) and its state text (24, 32).
class CCommonFieldsItem final : public CSysInfoItem {
public:
    bool LoadBlock(const QByteArray& record) override;
    int RowCount() const override;
    SYSINFO_ROW Row(int index) const override;
    bool ErrorCode(uint32_t* code) const override;
    void SetResultRows(const QString& code, const QString& description) override;
    bool SetDisplay(int index, int command) override;

private:
    struct OWN_ROW {
        SYSINFO_FIELD field;
        uint32_t offset;
        QByteArray bytes;
        bool loaded = false;
    };
    OWN_ROW* Own(int index);
    void Init();

    std::vector<OWN_ROW> m_rows;
    bool m_hasResults = false;
    QString m_resultCode, m_resultDescription;
};

// The names of the result rows.
QString BenchResultCodeRowName();
QString BenchResultDescriptionRowName();
