#include "link/ui/SettingsBoxes.h"

namespace kestrin {

void SettingsErrorBox(const QString&, const QString&)
{
}

SaveAnswer SettingsSaveQuestion(const QString&, const QString&)
{
    return SaveAnswer::Cancel;
}

} // namespace kestrin
