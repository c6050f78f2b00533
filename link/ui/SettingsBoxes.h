#pragma once
// The connection settings dialog's own boxes (fixed English texts), shown
// through the program's message channel.

#include <QString>

namespace kestrin {

enum class SaveAnswer { Yes, No, Cancel };

void SettingsErrorBox(const QString& text, const QString& caption);
SaveAnswer SettingsSaveQuestion(const QString& text, const QString& caption);

} // namespace kestrin
