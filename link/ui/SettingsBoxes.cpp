/*
 * Shows boxes through MessagesSystem and turns the question's result into a SaveAnswer.
 */
#include "link/ui/SettingsBoxes.h"

#include "library/MessagesSystem.h"

namespace kestrin {

void SettingsErrorBox(const QString& text, const QString& caption)
{
    MessagesSystem.MessageBox(text, caption, MB_ICONERROR);
}

SaveAnswer SettingsSaveQuestion(const QString& text, const QString& caption)
{
    switch (MessagesSystem.MessageBox(text, caption, MB_YESNOCANCEL | MB_ICONQUESTION)) {
    case IDYES:
        return SaveAnswer::Yes;
    case IDNO:
        return SaveAnswer::No;
    // Any result besides Yes or No counts as Cancel, so nothing is saved.
    default:
        return SaveAnswer::Cancel;
    }
}

} // namespace kestrin
