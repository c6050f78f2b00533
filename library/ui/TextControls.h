#pragma once
// Captions from the texts table on buttons, fitted to the new text.

#include "library/Textsu.h"

class QAbstractButton;

namespace kestrin {

// Sets the caption and fits the button (fitFlags as AutoSizeButton takes
// them); a tool button stands for a speed button.
void SetButtonText(QAbstractButton* button, unsigned fitFlags, const QString& caption);

template <class... A>
void SetButtonCaption(QAbstractButton* button, unsigned fitFlags, short number, const A&... args)
{
    SetButtonText(button, fitFlags, Texts.Format(number, args...));
}

} // namespace kestrin
