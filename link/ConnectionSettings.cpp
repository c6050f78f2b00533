/*
 * Moves the connection settings between the ini file and the values a dialog shows. Port and baud
 * rate each take two keys, an automatic flag and a value, and are handled by small lambdas. The
 * other settings run through one table of fields, whose index is also the index into the view's
 * values. Load converts stored numbers to shown units and bounds them, IsModified converts back
 * and compares with the file, and Save asks IsModified first whether there is anything to write.
 */
#include "link/ConnectionSettings.h"

#include "platform/IniFile.h"

#include <algorithm>

namespace kestrin {

namespace {

const QString MainParams = QStringLiteral("MAIN_PARAMS");

QString str(const char* s)
{
    return QString::fromLatin1(s);
}

} // namespace

const std::array<ConnectionSettingField, ConnectionSettingFieldCount>& ConnectionSettingFields()
{
    // A row's position ties it to its slot in the view's values, so a view must not outlive a
    // reordering. Removing a row without lowering ConnectionSettingFieldCount still compiles and
    // leaves a last entry with null keys. Defaults are in stored units but bounds in shown ones:
    // ResetTimeout defaults to 40000, shown as 40 within 8 to 2400.
    static const std::array<ConnectionSettingField, ConnectionSettingFieldCount> fields = {{
        {"AutoComConnect", "MAIN_PARAMS", true, 1, 0, 1, 1, 1, "AutoComConnectCheck", "Autoconnect"},
        {"WriteCheckInterval", "NAVIGATOR_PARAMS", false, 500, 50, 3000, 50, 1, "WriteCheckInterval", "Pause between two sequenced tries, ms"},
        {"MaxWriteCheckTries", "NAVIGATOR_PARAMS", false, 20, 1, 99, 1, 1, "MaxWriteCheckTries", "Maximal count of write parameters check tries"},
        {"QuartzFrequency", "MAIN_PARAMS", false, 12000, 8000, 120000, 1000, 1, "QuartzFrequency", "Crystal frequency, kHz"},
        {"RespondTimeout", "MAIN_PARAMS", false, 4000, 1000, 20000, 500, 1, "RespondTimeout", "Timeout for respond, ms"},
        {"MaxTriesCount", "MAIN_PARAMS", false, 5, 3, 15, 1, 1, "MaxTryCountEdit", "Send command tries count"},
        {"CheckAfterWriting", "MAIN_PARAMS", true, 1, 0, 1, 1, 1, "CheckAfterWriting", "Check after record"},
        {"ProgrammingUsesEcho", "MAIN_PARAMS", true, 0, 0, 1, 1, 1, "ProgrammingUsesEcho", "Use echo"},
        {"MaxSelfTestTime", "MAIN_PARAMS", false, 120000, 60, 600, 30, 1000, "MaxSelfTestTime", "Maximal self test duration, s"},
        {"SecondaryRequestsInterval", "MAIN_PARAMS", false, 4000, 2, 20, 1, 1000, "SecondaryRequestsInterval", "Requests interval during self test is continues, s"},
        {"ResetTimeout", "MAIN_PARAMS", false, 40000, 8, 2400, 2, 1000, "ResetTimeout", "Reset timeout, s"},
        {"SelfTestRespondTimeout", "MAIN_PARAMS", false, 6000, 3, 200, 1, 1000, "SelfTestRespondTimeout", "Respond timeout, s"},
        {"SecondaryLinesRequestsCount", "MAIN_PARAMS", false, 5, 2, 10, 1, 1, "SecondaryLinesRequestsCount", "Number of tries"},
        {"SecondaryLinesRequestsInterval", "MAIN_PARAMS", false, 3000, 500, 7000, 500, 1, "SecondaryLinesRequestsInterval", "Interval, ms"},
        {"BenchTestsTriesCount", "MAIN_PARAMS", false, 5, 3, 10, 1, 1, "BenchTestsTriesCount", "Number of test tries, if Navigator not respond"},
        {"Bench1TestTimeout", "MAIN_PARAMS", false, 7000, 5, 30, 1, 1000, "Bench1TestTimeout", "Respond timeout, s"},
        {"SDRAMTestTimeout", "MAIN_PARAMS", false, 120000, 90, 300, 15, 1000, "SDRAMTestTimeout", "SD RAM test, s"},
        {"DeactivateLogsDuringTest", "MAIN_PARAMS", true, 1, 0, 1, 1, 1, "BenchTestDeactivateLogs", "Deactivate logs during testing by bench"},
    }};
    return fields;
}

QStringList ConnectionSettings::BaudRates()
{
    return {ConnectionSettingsView::Auto, "9600", "19200", "38400", "57600", "115200", "230400", "460800"};
}

// Needs min <= max in the field, as std::clamp is undefined otherwise.
int ConnectionSettings::Clamp(const ConnectionSettingField& field, int shown)
{
    return std::clamp(shown, field.min, field.max);
}

ConnectionSettingsView ConnectionSettings::Load(const CustomIniFile& ini, const QStringList& ports)
{
    ConnectionSettingsView view;
    // A missing automatic flag reads as true. A stored value is matched without regard to case and
    // returned in the list's spelling; one that is not in the list, such as a port no longer
    // present, is shown as AUTO.
    const auto pick = [&](const char* autoKey, const char* valueKey, const QString& def, const QStringList& list) {
        if (ini.ReadBool(MainParams, str(autoKey), true))
            return ConnectionSettingsView::Auto;
        const QString value = ini.ReadString(MainParams, str(valueKey), def);
        for (const QString& item : list)
            if (item.compare(value, Qt::CaseInsensitive) == 0)
                return item;
        return ConnectionSettingsView::Auto;
    };
    view.port = pick("AutoPort", "ComPort", QString(), ports);
    view.baud = pick("AutoBaud", "BaudRate", QStringLiteral("460800"), BaudRates().mid(1));

    const auto& fields = ConnectionSettingFields();
    // The division drops the remainder before the bounds apply: a stored 4500 at scale 1000 is
    // shown as 4, and a stored 500 becomes 0 and is then raised to the field's minimum.
    for (size_t i = 0; i < fields.size(); ++i) {
        const ConnectionSettingField& f = fields[i];
        if (f.boolean)
            view.values[i] = ini.ReadBool(str(f.section), str(f.key), f.def != 0) ? 1 : 0;
        else
            view.values[i] = Clamp(f, ini.ReadInteger(str(f.section), str(f.key), f.def) / f.scale);
    }
    return view;
}

bool ConnectionSettings::IsModified(const CustomIniFile& ini, const ConnectionSettingsView& view)
{
    // While the automatic flag is on, the stored value is not looked at. Otherwise the comparison
    // is exact, so a name that Load matched in another case counts as modified.
    const auto differs = [&](const char* autoKey, const char* valueKey, const QString& def, const QString& shown) {
        if (ini.ReadBool(MainParams, str(autoKey), true))
            return shown != ConnectionSettingsView::Auto;
        return shown != ini.ReadString(MainParams, str(valueKey), def);
    };
    if (differs("AutoPort", "ComPort", QString(), view.port))
        return true;
    if (differs("AutoBaud", "BaudRate", QStringLiteral("460800"), view.baud))
        return true;
    const auto& fields = ConnectionSettingFields();
    for (size_t i = 0; i < fields.size(); ++i) {
        const ConnectionSettingField& f = fields[i];
        // Numbers are compared in stored units with the raw file value, so whatever Load rounded
        // or bounded shows up as a change: 4500 was loaded as 4, and 4 * 1000 is 4000.
        if (f.boolean) {
            if (ini.ReadBool(str(f.section), str(f.key), f.def != 0) != (view.values[i] != 0))
                return true;
        } else if (ini.ReadInteger(str(f.section), str(f.key), f.def) != view.values[i] * f.scale) {
            return true;
        }
    }
    return false;
}

ConnectionSettings::SaveResult ConnectionSettings::Save(CustomIniFile& ini, const ConnectionSettingsView& view,
                                                        bool& portSettingsChanged)
{
    // This comes before the checks for an empty selection, so an unchanged view reports Saved
    // without them.
    if (!IsModified(ini, view))
        return SaveResult::Saved;
    if (view.port.isEmpty())
        return SaveResult::NoPort;
    if (view.baud.isEmpty())
        return SaveResult::NoBaud;

    bool ok = true;
    // Only ever sets portSettingsChanged, never clears it, so the caller must start it at false.
    // It is set even when the write fails.
    const auto store = [&](const char* autoKey, const char* valueKey, const QString& shown) {
        const bool automatic = shown == ConnectionSettingsView::Auto;
        // Read with the opposite default so that a missing key counts as different.
        if (ini.ReadBool(MainParams, str(autoKey), !automatic) != automatic) {
            // The write stands before "&& ok" so that it still runs after an earlier failure;
            // swapped, the first failure would skip every later write.
            ok = ini.WriteBool(MainParams, str(autoKey), automatic) && ok;
            portSettingsChanged = true;
        }
        // With AUTO chosen the value key is left alone, so the last fixed port or rate stays in
        // the file.
        if (!automatic && shown != ini.ReadString(MainParams, str(valueKey), QString())) {
            ok = ini.WriteString(MainParams, str(valueKey), shown) && ok;
            portSettingsChanged = true;
        }
    };
    store("AutoPort", "ComPort", view.port);
    store("AutoBaud", "BaudRate", view.baud);

    const auto& fields = ConnectionSettingFields();
    // Once anything differs, all fields are written, including unchanged ones, so keys that were
    // missing now appear with their shown values.
    for (size_t i = 0; i < fields.size(); ++i) {
        const ConnectionSettingField& f = fields[i];
        if (f.boolean)
            ok = ini.WriteBool(str(f.section), str(f.key), view.values[i] != 0) && ok;
        else
            ok = ini.WriteInteger(str(f.section), str(f.key), view.values[i] * f.scale) && ok;
    }
    // Called even after a failed write, so the values that were accepted are still passed on; the
    // failure is kept in the result.
    ok = ini.UpdateFile() && ok;
    return ok ? SaveResult::Saved : SaveResult::WriteFailed;
}

} // namespace kestrin
