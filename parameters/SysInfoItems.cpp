/*
 * Turns received records into rows of the system information view and decides each row's value
 * text, value code and red colouring. A section item passes a record to its section, and Row then
 * packs the decoded value, its description and its loaded state into a self-contained SYSINFO_ROW.
 * SysInfoValueText and SysInfoRowInRed work from that row alone, apart from the enumerator names.
 * Rows past the section's own count are secondary: they carry ready text and skip the decoding by
 * type.
 */
#include "parameters/SysInfoItems.h"

#include "library/Conversions.h"
#include "library/MessagesSystem.h"
#include "link/DataM.h"
#include "platform/TextCodec.h"

#include <QStringList>
#include <algorithm>
#include <vector>

using namespace kestrin;

namespace {

// Reads at most count bytes, lowest first, and takes missing high bytes as zero: 34 12 read with
// count 4 gives 0x1234. An empty array gives 0, so callers need no length check.
uint64_t LittleEndian(const QByteArray& bytes, int count)
{
    uint64_t v = 0;
    for (int i = std::min<int>(count, int(bytes.size())) - 1; i >= 0; --i)
        v = v << 8 | uint8_t(bytes[i]);
    return v;
}

// The name of entry n of "N=name" lines, or a null text.
QString ListName(const QString& list, int64_t n)
{
    for (const QString& line : list.split(QLatin1Char('\n'))) {
        const qsizetype eq = line.indexOf(QLatin1Char('='));
        if (eq < 0)
            continue;
        bool ok = false;
        const qlonglong key = line.left(eq).trimmed().toLongLong(&ok);
        if (ok && key == n)
            return line.mid(eq + 1).trimmed();
    }
    return QString();
}

// An enumerator index other than -1 takes precedence over the field's own value list. Without
// enumerator data, value 5 then reads "?5". A value the list doesn't name reads "5", or "#5" when
// it is a bit number.
QString EnumName(const PARAM_DESCR& f, const TData* data, int32_t value, bool bit)
{
    if (f.enumIndex != -1)
        return data ? data->GetEnumeratorText(f.enumIndex, value) : QStringLiteral("?") + QString::number(value);
    const QString name = ListName(f.valueList, value);
    if (!name.isNull())
        return name;
    return bit ? QStringLiteral("#%1").arg(value) : QString::number(value);
}

QString HexBytes(const QByteArray& bytes)
{
    QString out;
    for (char b : bytes)
        out += QString::asprintf("%02X", unsigned(uint8_t(b)));
    return out;
}

} // namespace

QString BenchResultCodeRowName() { return QStringLiteral("Тестирование стендом: Код результата"); }
QString BenchResultDescriptionRowName() { return QStringLiteral("Тестирование стендом: Описание ошибки"); }

// The value code is set for flags, enums and bit masks of up to 4 bytes and is 0 for everything
// else, including secondary rows and rows not loaded.
QString SysInfoValueText(const SYSINFO_ROW& row, const TData* data, int64_t* valueCode)
{
    int64_t code = 0;
    QString text;
    const PARAM_DESCR& f = row.field;
    if (row.secondary) {
        text = row.text;
    } else if (!row.loaded) {
        text = QStringLiteral("<Нет данных>");
    } else {
        switch (f.type) {
        case pdtSeparator:
            break;
        case pdtInteger:
            if (f.size <= 4) {
                uint32_t v = uint32_t(LittleEndian(row.bytes, 4));
                QString sign;
                if (f.isSigned && int32_t(v) < 0) {
                    sign = QStringLiteral("-");
                    // Unsigned negation gives the magnitude even for the lowest value: 0x80000000
                    // stays 2147483648, where negating it as int32_t would overflow. In
                    // hexadecimal, FF FF FF FF reads "-0x1".
                    v = 0u - v;
                }
                text = sign + (f.isHex ? QStringLiteral("0x") + QString::number(v, 16).toUpper() : QString::number(v));
            } else if (f.size <= 8) {
                // Hexadecimal takes precedence over the sign here: eight FF bytes read
                // 0xFFFFFFFFFFFFFFFF, and "-1" only in signed decimal.
                const uint64_t v = LittleEndian(row.bytes, 8);
                text = f.isHex ? QStringLiteral("0x") + QString::number(v, 16).toUpper()
                               : f.isSigned ? QString::number(int64_t(v)) : QString::number(v);
            } else {
                text = HexBytes(row.bytes);
            }
            break;
        case pdtString:
        case pdtTelNo: {
            // Text stops at the first zero byte; a field filled to its full length has none and is
            // taken whole.
            const qsizetype end = row.bytes.indexOf('\0');
            text = fromCp1251(QByteArrayView(row.bytes).first(end < 0 ? row.bytes.size() : end));
            break;
        }
        case pdtIP:
        {
            const uint32_t v = uint32_t(LittleEndian(row.bytes, 4));
            // The first received byte is the first part of the address: C0 A8 01 0A reads
            // 192.168.1.10.
            text = QStringLiteral("%1.%2.%3.%4").arg(v & 0xFF).arg((v >> 8) & 0xFF).arg((v >> 16) & 0xFF).arg(v >> 24);
        }
            break;
        case pdtFlag:
            code = LittleEndian(row.bytes, 1) != 0 ? 1 : 0;
            text = GetField(f.boolTexts, int(code), QStringLiteral("\n"));
            break;
        case pdtEnum:
            // The cast through uint32_t to int32_t keeps negative enumerators: FF FF FF FF looks
            // up -1.
            code = int32_t(uint32_t(LittleEndian(row.bytes, 4)));
            text = EnumName(f, data, int32_t(code), false);
            break;
        case pdtBitMask: {
            QByteArray bits = row.bytes;
            // Both tests look at the bytes as received, before any inversion, so zeroText stands
            // for raw zeros even in an inverted field. With no bytes both are true, and zeroText
            // is tried first.
            const bool none = bits.count('\0') == bits.size();
            const bool all = bits.count('\xFF') == bits.size();
            if (none && !f.zeroText.isEmpty()) {
                text = f.zeroText;
            } else if (all && !f.allSetText.isEmpty()) {
                text = f.allSetText;
            } else {
                if (f.inverted)
                    for (char& b : bits)
                        b = char(~b);
                QStringList names;
                // Bits are numbered from the lowest bit of the first byte: bytes 01 04 name bits 0
                // and 10.
                for (int i = 0; i < bits.size() * 8; ++i)
                    if (uint8_t(bits[i / 8]) & (1u << (i % 8)))
                        names << EnumName(f, data, i, true);
                text = names.join(QStringLiteral(", "));
            }
            // The code follows the inversion even when a fixed text was chosen above: a one-byte
            // inverted mask FE gives code 1. Wider masks leave the code at 0.
            if (f.size <= 4) {
                QByteArray shown = row.bytes;
                if (f.inverted)
                    for (char& b : shown)
                        b = char(~b);
                code = int64_t(uint32_t(LittleEndian(shown, 4)));
            }
            break;
        }
        case pdtData:
        case pdtDateTime:
            text = HexBytes(row.bytes);
            break;
        default:
            ReportInternalError("%s: pDescr->type=%d", "TReestrForm::WriteParamToCell", int(f.type));
            break;
        }
    }
    if (valueCode)
        *valueCode = code;
    return text;
}

bool SysInfoRowInRed(const SYSINFO_ROW& row, bool itemInError)
{
    switch (row.field.coloring) {
    case 0:
        return false;
    case 1:
        return itemInError;
    case 2:
        // A row without bytes has nothing but zeros by this count, so it isn't drawn red.
        return itemInError && row.bytes.count('\0') != row.bytes.size();
    default:
        ReportInternalError("%s: pDescr->coloring=%d", "TReestrForm::ParamsGridDrawCell", int(row.field.coloring));
        return false;
    }
}

// ------------------------------------------------------------ section items

namespace {

constexpr uint32_t ERROR_CODE_FIELD = 2;

// The result rows belong to no section: they never take display choices.
const PARAM_DESCR* ResultRows()
{
    // Built once and never resized, so the description pointers put into the result rows stay
    // valid.
    static const std::vector<PARAM_DESCR> rows = [] {
        std::vector<PARAM_DESCR> d(2);
        d[0].name = BenchResultCodeRowName();
        d[1].name = BenchResultDescriptionRowName();
        for (PARAM_DESCR& r : d) {
            r.type = pdtString;
            r.size = 32;
            r.coloring = 1;
        }
        return d;
    }();
    return rows.data();
}

// Gives a number held in the value the same low-byte-first form that LittleEndian reads back:
// 0x1234 with size 2 becomes 34 12. The clamp keeps a negative or oversized description from
// setting the array length.
QByteArray ValueBytes(const PARAM_VALUE& v)
{
    if (v.pDescr->IsAllocated())
        return v.data;
    QByteArray b(std::clamp(v.pDescr->size, 0, 4), '\0');
    for (qsizetype i = 0; i < b.size(); ++i)
        b[i] = char(v.value >> (8 * i));
    return b;
}

} // namespace

CSectionItem::CSectionItem(uint32_t itemId)
    : m_section(itemId, 0, SectionDescrPool().Get(SYSINFO_SECTION_ID, itemId), nullptr)
{
}

bool CSectionItem::LoadBlock(const QByteArray& record)
{
    return m_section.LoadBlock(reinterpret_cast<const unsigned char*>(record.constData()), uint32_t(record.size()));
}

int CSectionItem::RowCount() const
{
    return int(m_section.values.size());
}

SYSINFO_ROW CSectionItem::Row(int index) const
{
    SYSINFO_ROW row;
    // A bad index or a value without a description yields the default row, which has a null descr
    // and reads as not loaded.
    if (index < 0 || index >= RowCount())
        return row;
    const PARAM_VALUE& v = m_section.values[size_t(index)];
    if (!v.pDescr)
        return row;
    row.field = *v.pDescr;
    row.descr = v.pDescr;
    if (index >= m_section.OwnRows()) {
        row.secondary = true;
        row.loaded = true;
        row.text = v.Text();
        row.bytes = toCp1251(row.text);
        return row;
    }
    row.loaded = m_section.IsLoaded(index);
    if (row.loaded)
        row.bytes = ValueBytes(v);
    return row;
}

bool CSectionItem::ErrorCode(uint32_t* code) const
{
    for (int i = 0; i < m_section.OwnRows() && i < RowCount(); ++i) {
        const PARAM_VALUE& v = m_section.values[size_t(i)];
        // The field must belong to the item's own section description: an equal id from another
        // section isn't the error code. When the result is false, *code is left untouched.
        if (v.pDescr && v.pDescr->id == ERROR_CODE_FIELD && v.pDescr->pSection == m_section.pSectionDescr) {
            if (!m_section.IsLoaded(i))
                return false;
            *code = v.value;
            return true;
        }
    }
    return false;
}

void CSectionItem::SetResultRows(const QString& code, const QString& description)
{
    PARAM_VALUE rows[2];
    rows[0].pDescr = &ResultRows()[0];
    rows[0].data = code.toUtf8();
    rows[1].pDescr = &ResultRows()[1];
    rows[1].data = description.toUtf8();
    m_section.AddSecondary(rows, 2);
}

bool CSectionItem::SetDisplay(int index, int command)
{
    // Secondary rows are refused here, so the shared result descriptions are never changed. Rows
    // fetched earlier hold a copy of their description and keep the old display until Row is
    // called again.
    if (index < 0 || index >= m_section.OwnRows() || index >= RowCount())
        return false;
    PARAM_DESCR* d = SectionDescrPool().MutableField(m_section.values[size_t(index)].pDescr);
    if (!d || d->type != pdtInteger)
        return false;
    switch (command) {
    case 1:
    case 2:
        d->isHex = command == 2;
        break;
    case 101:
        d->isSigned = !d->isSigned;
        break;
    default:
        return false;
    }
    d->SaveDisplay();
    return true;
}

SysInfoItemFactory SectionItemFactory()
{
    return [](uint32_t itemId) -> std::unique_ptr<CSysInfoItem> { return std::make_unique<CSectionItem>(itemId); };
}
