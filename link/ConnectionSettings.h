#pragma once
// The connection and time-out settings as the connection settings dialog shows
// them: loading with defaults and bounds, comparing with the file, saving.
// The dialog is a thin view over this.

#include <QString>
#include <QStringList>

#include <array>

namespace kestrin {

class CustomIniFile;

struct ConnectionSettingField {
    const char* key;
    const char* section;
    bool boolean;
    int def;     // stored value used when the key is missing
    int min;     // bounds and step of the control, in the shown unit
    int max;
    int step;
    int scale;   // stored = shown * scale (1000 for values shown in seconds)
    const char* control;
    const char* label;
};

constexpr int ConnectionSettingFieldCount = 18;
// In the order in which they are loaded, compared and written.
const std::array<ConnectionSettingField, ConnectionSettingFieldCount>& ConnectionSettingFields();

// What the dialog shows.
struct ConnectionSettingsView {
    static inline const QString Auto = QStringLiteral("AUTO");
    QString port;  // "AUTO", a port name, or empty when nothing is selected
    QString baud;  // "AUTO", a rate, or empty when nothing is selected
    std::array<int, ConnectionSettingFieldCount> values{};
};

class ConnectionSettings {
public:
    static QStringList BaudRates();

    // The values of the file as the dialog shows them; ports are the names in
    // the port list (without "AUTO").
    static ConnectionSettingsView Load(const CustomIniFile& ini, const QStringList& ports);
    static bool IsModified(const CustomIniFile& ini, const ConnectionSettingsView& view);

    enum class SaveResult { Saved, NoPort, NoBaud, WriteFailed };
    // Writes the view; portSettingsChanged is set when a port or baud key was
    // written. Nothing is written when nothing differs.
    static SaveResult Save(CustomIniFile& ini, const ConnectionSettingsView& view, bool& portSettingsChanged);

    // A value as a control with the field's bounds keeps it.
    static int Clamp(const ConnectionSettingField& field, int shown);
};

} // namespace kestrin
