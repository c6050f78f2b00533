// Values files: one ini section per parameter with its value as text, and a
// "Description" section naming the description the values belong to.

#include "library/Conversions.h"
#include "library/MessagesSystem.h"
#include "library/Textsu.h"
#include "link/DataM.h"
#include "parameters/TreeViewHold.h"
#include "parameters/BoundedNames.h"
#include "parameters/NavigatorParameters.h"
#include "platform/IniFile.h"
#include "platform/TextCodec.h"

#include <QFile>
#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstring>
#include <vector>

using namespace kestrin;

namespace {
const QString DESCRIPTION_SECTION = QStringLiteral("Description");
const QString VALUES_KEY = QStringLiteral("Values");

bool FloatsDiffer(double a, double b) { return a + 5e-7 < b || b + 5e-7 < a; }

bool IsCheckNode(uint8_t style) { return style == psCheck || style == psRadio; }

// Unsigned values are written in full (above 2^63 too); signed texts read as well.
bool ParseInteger(const QString& text, uint8_t type, uint64_t* value)
{
    if (type != ptInt) {
        bool ok = false;
        const QString t = text.trimmed();
        const qulonglong v = t.toULongLong(&ok, 10);
        if (ok && !t.startsWith(QLatin1Char('+'))) {
            *value = v;
            return true;
        }
    }
    int64_t v = 0;
    if (!ParseInt64(&v, text))
        return false;
    *value = uint64_t(v);
    return true;
}

// The text's digit pairs, or false unless it decodes whole into at most
// maxBytes bytes.
bool DecodeHex(const QString& text, uint32_t maxBytes, std::vector<unsigned char>& out)
{
    const QByteArray latin = text.toLatin1();
    if (latin.size() % 2 != 0 || uint64_t(latin.size()) > 2ull * maxBytes)
        return false;
    out.assign(size_t(latin.size() / 2), 0);
    if (out.empty())
        return true;
    const int n = HexToBytes(out.data(), int(out.size()), latin.constData(), int(latin.size()), nullptr);
    return n == int(out.size());
}

// A finite number; an empty text is no number (it would parse as 0).
bool ReadFloatValue(const QString& text, double* value)
{
    return !text.trimmed().isEmpty() && ParseFloat(text, value) && std::isfinite(*value);
}

// The shortest decimal digits of the value that read back as it, laid out
// as DoubleToText lays out its fifteen ("." and no grouping; an exponent
// from 1E14 and below 1E-3).
QString RoundTripText(double value, int precision)
{
    char digits[64];
    const std::to_chars_result r = precision > 0
        ? std::to_chars(digits, digits + sizeof digits, value, std::chars_format::scientific, precision - 1)
        : std::to_chars(digits, digits + sizeof digits, value, std::chars_format::scientific);
    const QByteArray all(digits, qsizetype(r.ptr - digits));
    const qsizetype mark = all.indexOf('e');
    QString mantissa = QString::fromLatin1(all.left(mark));
    const int exponent = all.mid(mark + 1).toInt();
    QString sign;
    if (mantissa.startsWith(QLatin1Char('-'))) {
        sign = QStringLiteral("-");
        mantissa.remove(0, 1);
    }
    QString bare = mantissa;
    bare.remove(QLatin1Char('.'));
    while (bare.size() > 1 && bare.endsWith(QLatin1Char('0')))
        bare.chop(1);
    if (exponent >= 14 || exponent < -3) {
        const QString fraction = bare.mid(1);
        return sign + bare.left(1) + (fraction.isEmpty() ? QString() : QLatin1Char('.') + fraction) + QLatin1Char('E')
               + QString::number(exponent);
    }
    if (exponent < 0)
        return sign + QStringLiteral("0.") + QString(-exponent - 1, QLatin1Char('0')) + bare;
    if (bare.size() <= exponent + 1)
        return sign + bare + QString(exponent + 1 - bare.size(), QLatin1Char('0'));
    return sign + bare.left(exponent + 1) + QLatin1Char('.') + bare.mid(exponent + 1);
}

// A floating value as the file keeps it: the usual fifteen digits when they
// read back as the value, else as many as it takes. The sign of a zero
// counts: its bytes go to the navigator.
QString ExactFloatText(double value)
{
    const QString usual = DoubleToText(value, ".", "");
    double read = 0;
    auto same = [&](const QString& text) {
        return ReadFloatValue(text, &read) && read == value && std::signbit(read) == std::signbit(value);
    };
    if (!std::isfinite(value) || same(usual))
        return usual;
    for (int precision : {0, 17}) {
        const QString text = RoundTripText(value, precision);
        if (same(text))
            return text;
    }
    return RoundTripText(value, 17);
}

bool ReadTruth(const QString& text, bool def)
{
    int64_t v = 0;
    return ParseInt64(&v, text) ? v != 0 : def;
}
} // namespace

// ---- one parameter ----

bool NAVIGATOR_PARAMETER::LoadValueFromFile()
{
    if (Type == ptNoData)
        return true;
    CNavigatorParameters* set = GetParametersSet();
    MemIniFile* ini = set ? set->ValuesFile() : nullptr;
    const QString section = SectionName(ID);
    if (!ini || !ini->ValueExists(section, VALUES_KEY))
        return false;
    const QString text = ini->ReadString(section, VALUES_KEY, QString());
    if (IsCheckNode(Style)) {
        SetChecked(ReadTruth(text, GetChecked() != 0) ? 1 : 0);
        State = PS_FROM_FILE;
        return true;
    }
    switch (Type) {
    case ptInt:
    case ptUInt:
    case ptHex: {
        uint64_t v = 0;
        if (!ParseInteger(text, Type, &v))
            return false;
        ValueBits = v;
        break;
    }
    case ptFloat: {
        double d = 0;
        if (!ReadFloatValue(text, &d))
            return false;
        SetDouble(d);
        break;
    }
    case ptStr: {
        const QString value = IniUnquotedValue(text);
        // Nothing is cleared before the text is known to fit.
        if (uint64_t(toCp1251(value).size()) > Size || !SetTextValue(value))
            return false;
        break;
    }
    case ptData: {
        std::vector<unsigned char> bytes;
        if (!DecodeHex(text, Size, bytes) || !PrepareValue(true))
            return false;
        std::copy(bytes.begin(), bytes.end(), ValueBuffer.begin());
        break;
    }
    default:
        break;
    }
    State = PS_FROM_FILE;
    return true;
}

bool NAVIGATOR_PARAMETER::DifferFromFile()
{
    if (Type == ptNoData)
        return false;
    // A value not set writes nothing: the file stays as it is.
    if (State == PS_UNDEFINED)
        return false;
    CNavigatorParameters* set = GetParametersSet();
    MemIniFile* ini = set ? set->ValuesFile() : nullptr;
    const QString section = SectionName(ID);
    if (!ini || !ini->ValueExists(section, VALUES_KEY))
        return true;
    const QString text = ini->ReadString(section, VALUES_KEY, QString());
    const bool value = GetChecked() != 0;
    if (IsCheckNode(Style))
        return ReadTruth(text, value) != value;
    switch (Type) {
    case ptInt:
    case ptUInt:
    case ptHex: {
        uint64_t v = 0;
        return !ParseInteger(text, Type, &v) || v != ValueBits;
    }
    case ptFloat: {
        double d = 0;
        return !ReadFloatValue(text, &d) || FloatsDiffer(d, GetDouble());
    }
    case ptStr:
        return IniUnquotedValue(text) != GetTextValue();
    case ptData: {
        std::vector<unsigned char> bytes;
        if (!DecodeHex(text, Size, bytes) || bytes.size() != Size)
            return true;
        return ValueBuffer.size() < Size || !std::equal(bytes.begin(), bytes.end(), ValueBuffer.begin());
    }
    default:
        return false;
    }
}

bool NAVIGATOR_PARAMETER::SaveValueToFile()
{
    if (Type == ptNoData)
        return true;
    CNavigatorParameters* set = GetParametersSet();
    // A set writing all its values knows every active state already.
    const int index = set && set->m_passActive ? set->IndexOfId(ID) : -1;
    const int problem = index >= 0 ? CheckValue((*set->m_passActive)[size_t(index)] != 0) : CheckValue();
    if (problem != PC_VALID)
        return false;
    MemIniFile* ini = set ? set->ValuesFile() : nullptr;
    if (!ini)
        return false;
    // Not set: never a 0 that a navigator would be given, nor an empty
    // value over one the user's file holds (a value kept aside while its
    // navigator's tree is gone, one another read did not bring).
    if (State == PS_UNDEFINED)
        return true;
    QString text;
    if (IsCheckNode(Style)) {
        text = GetChecked() ? QStringLiteral("1") : QStringLiteral("0");
    } else {
        switch (Type) {
        case ptInt:
            text = Int64ToText(GetInt());
            break;
        case ptUInt:
        case ptHex:
            text = UInt64ToText(GetUInt());
            break;
        case ptFloat:
            text = ExactFloatText(GetDouble());
            break;
        case ptStr:
            // The file trims its values: a text that would not read back
            // as it stands goes in a pair of quotes.
            text = GetTextValue();
            // One line per key: a line break would end the value early.
            if (text.contains(QLatin1Char('\n')) || text.contains(QLatin1Char('\r')))
                return false;
            text = IniQuotedValue(text);
            break;
        case ptData: {
            const size_t n = std::min<size_t>(Size, ValueBuffer.size());
            text.reserve(qsizetype(n) * 2);
            for (size_t i = 0; i < n; ++i) {
                text += QLatin1Char(HexDigit(ValueBuffer[i] >> 4));
                text += QLatin1Char(HexDigit(ValueBuffer[i] & 0x0F));
            }
            break;
        }
        default:
            return false;
        }
    }
    return ini->WriteString(SectionName(ID), VALUES_KEY, text);
}

// ---- the set ----

bool CNavigatorParameters::ReportValuesError(const QString& text, QString* errorText)
{
    if (errorText) {
        *errorText = text;
        MessagesSystem.Show(text);
    } else {
        Texts.MessageBoxText(text, 5, MB_ICONERROR);
    }
    return false;
}

bool CNavigatorParameters::ReportValuesErrorText(short textNumber, QString* errorText)
{
    return ReportValuesError(Texts.Text(textNumber), errorText);
}

bool CNavigatorParameters::LoadValuesFromFile(const QString& fileName, QString* errorText)
{
    if (TreeEditingMode())
        return false;
    if (fileName.isEmpty())
        return ReportValuesErrorText(332, errorText);
    if (!m_rootNode || DescriptionName.isEmpty())
        return ReportValuesErrorText(333, errorText);
    auto file = std::make_unique<MemIniFile>(fileName);
    if (!file->ErrorString().isEmpty())
        return ReportValuesError(Texts.Format(16, fileName) + QLatin1Char('\n') + file->ErrorString(), errorText);
    // A file that does not belong to this description is not held: a later
    // plain save would write this tree's values into it.
    const QString name = file->ReadString(DESCRIPTION_SECTION, QStringLiteral("Name"), QString());
    if (name != DescriptionName) {
        if (errorText)
            return ReportValuesErrorText(334, errorText);
        if (MessagesSystem.MessageBox(Texts.Format(337, DescriptionName, name), Texts.Text(3),
                                      MB_YESNO | MB_ICONWARNING | MB_DEFBUTTON2, CBoxBond(&m_shownTree))
            != IDYES)
            return false;
    }
    const int version = file->ReadInteger(DESCRIPTION_SECTION, QStringLiteral("Version"), -1);
    if (version != FileVersion) {
        if (errorText)
            return ReportValuesErrorText(335, errorText);
        if (MessagesSystem.MessageBox(Texts.Format(338, int(FileVersion), version), Texts.Text(3),
                                      MB_YESNO | MB_ICONWARNING | MB_DEFBUTTON2, CBoxBond(&m_shownTree))
            != IDYES)
            return false;
    }
    m_valuesFile = std::move(file);
    int failures = 0;
    for (NAVIGATOR_PARAMETER* p : m_params)
        if (!CallForParameter(&NAVIGATOR_PARAMETER::LoadValueFromFile, p, errorText))
            ++failures;
    // Values that read but fail their checks load too, and are named: the
    // write skips them.
    QString report;
    if (failures)
        report = Texts.Format(336, failures);
    QString refused;
    if (CheckValues(&refused) > 0)
        report += (report.isEmpty() ? QString() : QStringLiteral("\n")) + Texts.Text(364) + refused;
    if (!report.isEmpty())
        ReportValuesError(report, errorText);
    {
        const TreeViewHold hold(m_treeView);
        for (NAVIGATOR_PARAMETER* p : m_params)
            p->ShowValueInTree();
    }
    m_valuesPresent = true;
    m_valuesFromFile = true;
    m_valuesFileTree = m_treeLoads;
    return true;
}

bool CNavigatorParameters::ValuesFileFitsTree() const
{
    if (!m_valuesFile || m_valuesFile->FileName().isEmpty())
        return false;
    // Loaded into or saved from the tree shown, or of its description.
    return m_valuesFileTree == m_treeLoads
        || (m_valuesFile->ReadString(DESCRIPTION_SECTION, QStringLiteral("Name"), QString()) == DescriptionName
            && m_valuesFile->ReadInteger(DESCRIPTION_SECTION, QStringLiteral("Version"), -1) == FileVersion);
}

bool CNavigatorParameters::DifferFromValuesFile(const QString& fileName, QString* errorText)
{
    if (TreeEditingMode())
        return false;
    if (!fileName.isEmpty() && (!m_valuesFile || m_valuesFile->FileName() != fileName))
        return true;
    return DifferFromValuesFile(errorText);
}

bool CNavigatorParameters::DifferFromValuesFile(QString* errorText)
{
    if (TreeEditingMode())
        return false;
    if (!m_valuesFile || m_valuesFile->FileName().isEmpty())
        return true;
    if (m_valuesFile->ReadString(DESCRIPTION_SECTION, QStringLiteral("Name"), QString()) != DescriptionName ||
        m_valuesFile->ReadInteger(DESCRIPTION_SECTION, QStringLiteral("Version"), -1) != FileVersion)
        return true;
    for (NAVIGATOR_PARAMETER* p : m_params)
        if (CallForParameter(&NAVIGATOR_PARAMETER::DifferFromFile, p, errorText))
            return true;
    return false;
}

std::vector<char> CNavigatorParameters::ActiveStates() const
{
    // Whether the ancestors let a parameter be active, worked out once for
    // each and reused by every descendant: -1 not yet known, 2 being walked.
    const int n = m_params.count;
    std::vector<int8_t> enabled(size_t(n), -1);
    std::vector<std::pair<int, int>> chain; // index, its parent's index
    std::vector<char> active(size_t(n), 0);
    for (int i = 0; i < n; ++i) {
        chain.clear();
        for (int j = i; enabled[size_t(j)] == -1;) {
            const NAVIGATOR_PARAMETER* p = m_params.data[j];
            const int parent = p->ID == 0 ? -1 : IndexOfId(uint32_t(p->GroupID));
            if (parent < 0) {
                enabled[size_t(j)] = 1;
                break;
            }
            enabled[size_t(j)] = 2;
            chain.push_back({j, parent});
            j = parent;
        }
        // From the top down; a loop of groups counts as enabled where it closes.
        for (auto it = chain.rbegin(); it != chain.rend(); ++it)
            enabled[size_t(it->first)] =
                enabled[size_t(it->second)] != 0 && !m_params.data[it->second]->DisablesDescendants() ? 1 : 0;
        active[size_t(i)] = m_params.data[i]->ActiveByOwnState() && enabled[size_t(i)] == 1;
    }
    return active;
}

int CNavigatorParameters::CheckValues(QString* report) const
{
    int count = 0;
    int listed = 0;
    const std::vector<char> active = ActiveStates();
    for (int i = 0; i < m_params.count; ++i) {
        const NAVIGATOR_PARAMETER* p = m_params.data[i];
        const int problem = p->CheckValue(active[size_t(i)] != 0);
        if (problem == PC_VALID)
            continue;
        ++count;
        if (!report || listed++ >= BoundedNames::LISTED_NAMES)
            continue;
        short text = 343;
        switch (problem) {
        case PC_OUT_OF_RANGE:
            text = 339;
            break;
        case PC_NOT_SELECTED:
            text = 340;
            break;
        case PC_NOT_DEFINED:
            text = 341;
            break;
        case PC_BAD_FORMAT:
            text = 342;
            break;
        default:
            break;
        }
        *report += QStringLiteral("\n%1 - ").arg(p->GetFullName()) + Texts.Text(text);
    }
    if (report && listed > BoundedNames::LISTED_NAMES)
        *report += BoundedNames::MoreLine(listed - BoundedNames::LISTED_NAMES);
    return count;
}

void CNavigatorParameters::WriteValues(QString* errorText)
{
    MemIniFile& ini = *m_valuesFile;
    ini.WriteString(DESCRIPTION_SECTION, QStringLiteral("Name"), DescriptionName);
    ini.WriteInteger(DESCRIPTION_SECTION, QStringLiteral("Version"), FileVersion);
    int failures = 0;
    const std::vector<char> active = ActiveStates();
    m_passActive = &active;
    for (NAVIGATOR_PARAMETER* p : m_params)
        if (!CallForParameter(&NAVIGATOR_PARAMETER::SaveValueToFile, p, errorText))
            ++failures;
    m_passActive = nullptr;
    if (failures) {
        const QString text = Texts.Format(344, failures);
        if (errorText) {
            *errorText = text;
            MessagesSystem.Show(text);
        } else {
            Texts.MessageBoxText(text, 3, MB_ICONERROR);
        }
    }
}

bool CNavigatorParameters::SaveValuesToFile(const QString& fileName, QString* errorText, bool skipIncorrect)
{
    if (TreeEditingMode())
        return ReportValuesError(QStringLiteral("Data->ParamsTreeEditing is TRUE"), errorText);
    if (!skipIncorrect && CheckValues(nullptr) > 0)
        return ReportValuesErrorText(364, errorText);
    // A failed write leaves the held file as it was: what is in memory then
    // still matches the disk, and the next save tries again.
    std::unique_ptr<MemIniFile> previous;
    bool fresh = false;
    if (!fileName.isEmpty()) {
        if (m_valuesFile && m_valuesFile->FileName() != fileName)
            previous = std::move(m_valuesFile);
        if (!m_valuesFile) {
            auto file = std::make_unique<MemIniFile>(fileName);
            if (!file->ErrorString().isEmpty()) {
                m_valuesFile = std::move(previous);
                return ReportValuesError(Texts.Format(18, fileName) + QLatin1Char('\n') + file->ErrorString(),
                                         errorText);
            }
            // Another description's file (or another version's) is replaced
            // whole: its values would read back as this tree's.
            if (file->ReadString(DESCRIPTION_SECTION, QStringLiteral("Name"), QString()) != DescriptionName
                || file->ReadInteger(DESCRIPTION_SECTION, QStringLiteral("Version"), -1) != FileVersion)
                file->Clear();
            m_valuesFile = std::move(file);
            fresh = true;
        }
    }
    if (!m_valuesFile || m_valuesFile->FileName().isEmpty())
        return true;
    const QStringList linesBefore = fresh ? QStringList() : m_valuesFile->GetStrings();
    WriteValues(errorText);
    if (!m_valuesFile->UpdateFile()) {
        const QString text =
            Texts.Format(18, m_valuesFile->FileName()) + QLatin1Char('\n') + m_valuesFile->ErrorString();
        if (fresh)
            m_valuesFile = std::move(previous);
        else
            m_valuesFile->SetStrings(linesBefore);
        return ReportValuesError(text, errorText);
    }
    m_valuesFileTree = m_treeLoads;
    return true;
}

bool CNavigatorParameters::SaveValuesToBytes(QByteArray& out, QString* errorText)
{
    out.clear();
    if (TreeEditingMode())
        return ReportValuesError(QStringLiteral("Data->ParamsTreeEditing is TRUE"), errorText);
    if (CheckValues(nullptr) > 0)
        return ReportValuesErrorText(364, errorText);
    // A fresh file made in memory: no name on disk, and the held file stays.
    auto fresh = std::make_unique<MemIniFile>(QString());
    std::swap(fresh, m_valuesFile);
    WriteValues(errorText);
    out = m_valuesFile->Bytes();
    std::swap(fresh, m_valuesFile);
    if (out.isEmpty()) {
        if (errorText)
            *errorText = QStringLiteral("Can't read temporary file or it is empty");
        return false;
    }
    return true;
}
