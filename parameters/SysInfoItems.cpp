#include "parameters/SysInfoItems.h"

#include "library/Conversions.h"
#include "library/MessagesSystem.h"
#include "link/DataM.h"
#include "platform/TextCodec.h"

#include <QStringList>
#include <vector>

using namespace kestrin;

namespace {

const char* const TYPE_NAMES[] = {"", "Integer", "String", "IP", "Date/Time", "Tel.No", "Flag (bool)", "Enum", "Bit mask", "Data"};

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

QString EnumName(const SYSINFO_FIELD& f, const TData* data, int32_t value, bool bit)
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

QString SysInfoTypeText(const SYSINFO_FIELD& f)
{
    switch (f.type) {
    case stInteger:
        return QStringLiteral("%1(%2%3)").arg(f.isHex ? "HEX" : "DEC").arg(f.size).arg(f.isSigned ? 's' : 'u');
    case stString:
    case stData:
        return QStringLiteral("%1(%2)").arg(QLatin1String(TYPE_NAMES[f.type])).arg(f.size);
    case stBitMask:
        return QStringLiteral("%1(%2)").arg(QLatin1String(TYPE_NAMES[f.type])).arg(uint64_t(f.size) * 8);
    case stEnum:
        return f.enumIndex != -1 ? QStringLiteral("Name from list") : QStringLiteral("Enum");
    default:
        if (f.type <= stData)
            return QString::fromLatin1(TYPE_NAMES[f.type]);
        return QStringLiteral("TYPE#%1").arg(int(int8_t(f.type)));
    }
}

QString SysInfoValueText(const SYSINFO_ROW& row, const TData* data, int64_t* valueCode)
{
    int64_t code = 0;
    QString text;
    const SYSINFO_FIELD& f = row.field;
    if (row.secondary) {
        text = row.text;
    } else if (!row.loaded) {
        text = QStringLiteral("<Нет данных>");
    } else {
        switch (f.type) {
        case stSeparator:
            break;
        case stInteger:
            if (f.size <= 4) {
                uint32_t v = uint32_t(LittleEndian(row.bytes, 4));
                QString sign;
                if (f.isSigned && int32_t(v) < 0) {
                    sign = QStringLiteral("-");
                    v = 0u - v;
                }
                text = sign + (f.isHex ? QStringLiteral("0x") + QString::number(v, 16).toUpper() : QString::number(v));
            } else if (f.size <= 8) {
                const uint64_t v = LittleEndian(row.bytes, 8);
                text = f.isHex ? QStringLiteral("0x") + QString::number(v, 16).toUpper()
                               : f.isSigned ? QString::number(int64_t(v)) : QString::number(v);
            } else {
                text = HexBytes(row.bytes);
            }
            break;
        case stString:
        case stTelNo: {
            const qsizetype end = row.bytes.indexOf('\0');
            text = fromCp1251(QByteArrayView(row.bytes).first(end < 0 ? row.bytes.size() : end));
            break;
        }
        case stIP:
        {
            const uint32_t v = uint32_t(LittleEndian(row.bytes, 4));
            text = QStringLiteral("%1.%2.%3.%4").arg(v & 0xFF).arg((v >> 8) & 0xFF).arg((v >> 16) & 0xFF).arg(v >> 24);
        }
            break;
        case stFlag:
            code = LittleEndian(row.bytes, 1) != 0 ? 1 : 0;
            text = GetField(f.boolTexts, int(code), QStringLiteral("\n"));
            break;
        case stEnum:
            code = int32_t(uint32_t(LittleEndian(row.bytes, 4)));
            text = EnumName(f, data, int32_t(code), false);
            break;
        case stBitMask: {
            QByteArray bits = row.bytes;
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
                for (int i = 0; i < bits.size() * 8; ++i)
                    if (uint8_t(bits[i / 8]) & (1u << (i % 8)))
                        names << EnumName(f, data, i, true);
                text = names.join(QStringLiteral(", "));
            }
            if (f.size <= 4) {
                QByteArray shown = row.bytes;
                if (f.inverted)
                    for (char& b : shown)
                        b = char(~b);
                code = int64_t(uint32_t(LittleEndian(shown, 4)));
            }
            break;
        }
        case stData:
        case stDateTime:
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
        return itemInError && row.bytes.count('\0') != row.bytes.size();
    default:
        ReportInternalError("%s: pDescr->coloring=%d", "TReestrForm::ParamsGridDrawCell", int(row.field.coloring));
        return false;
    }
}

// ----------------------------------------------------------- common fields

void CCommonFieldsItem::Init()
{
    if (!m_rows.empty())
        return;
    auto field = [](const char* name, uint8_t type, uint32_t size, int coloring) {
        SYSINFO_FIELD f;
        f.name = QString::fromUtf8(name);
        f.type = type;
        f.size = size;
        f.coloring = coloring;
        return f;
    };
    m_rows.push_back({field("Строка описания драйвера", stString, 20, 0), 4, {}, false});
    m_rows.push_back({field("Код ошибки драйвера", stInteger, 4, 1), 60, {}, false});
    m_rows.push_back({field("Строка состояния драйвера", stString, 32, 1), 24, {}, false});
}

bool CCommonFieldsItem::LoadBlock(const QByteArray& record)
{
    Init();
    for (OWN_ROW& r : m_rows) {
        if (uint64_t(r.offset) + r.field.size > uint64_t(record.size()))
            continue;
        r.bytes = record.mid(r.offset, r.field.size);
        r.loaded = true;
    }
    return true;
}

int CCommonFieldsItem::RowCount() const
{
    return int(m_rows.size()) + (m_hasResults ? 2 : 0);
}

SYSINFO_ROW CCommonFieldsItem::Row(int index) const
{
    SYSINFO_ROW row;
    if (index >= 0 && index < int(m_rows.size())) {
        const OWN_ROW& r = m_rows[size_t(index)];
        row.field = r.field;
        row.bytes = r.bytes;
        row.loaded = r.loaded;
    } else if (m_hasResults && index >= int(m_rows.size()) && index < RowCount()) {
        const bool first = index == int(m_rows.size());
        row.field.name = first ? BenchResultCodeRowName() : BenchResultDescriptionRowName();
        row.field.type = stString;
        row.field.size = 32;
        row.field.coloring = 1;
        row.loaded = true;
        row.secondary = true;
        row.text = first ? m_resultCode : m_resultDescription;
        row.bytes = toCp1251(row.text);
    }
    return row;
}

bool CCommonFieldsItem::ErrorCode(uint32_t* code) const
{
    if (m_rows.size() < 2 || !m_rows[1].loaded)
        return false;
    *code = uint32_t(LittleEndian(m_rows[1].bytes, 4));
    return true;
}

void CCommonFieldsItem::SetResultRows(const QString& code, const QString& description)
{
    m_hasResults = true;
    m_resultCode = code;
    m_resultDescription = description;
}

CCommonFieldsItem::OWN_ROW* CCommonFieldsItem::Own(int index)
{
    return index >= 0 && index < int(m_rows.size()) ? &m_rows[size_t(index)] : nullptr;
}

bool CCommonFieldsItem::SetDisplay(int index, int command)
{
    OWN_ROW* r = Own(index);
    if (!r || r->field.type != stInteger)
        return false;
    switch (command) {
    case 1:
    case 2:
        r->field.isHex = command == 2;
        return true;
    case 101:
        r->field.isSigned = !r->field.isSigned;
        return true;
    default:
        return false;
    }
}
