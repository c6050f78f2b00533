/*
 * Hands the caption to the fitter for the button's kind, tool buttons to AutoSizeSpeedButton and
 * others to AutoSizeButton; a null button is ignored.
 */
#include "library/ui/TextControls.h"

#include "library/ui/ControlHelpers.h"

#include <QAbstractButton>
#include <QToolButton>

namespace kestrin {

void SetButtonText(QAbstractButton* button, unsigned fitFlags, const QString& caption)
{
    if (!button)
        return;
    if (auto* tool = qobject_cast<QToolButton*>(button))
        AutoSizeSpeedButton(tool, caption, fitFlags);
    else
        AutoSizeButton(button, caption, fitFlags);
}

} // namespace kestrin
