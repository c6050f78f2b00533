#pragma once
// Helpers over the widget tree: the host window of a control, controls found
// by their tag, focus moves between the numbered fields of a multi-field
// edit, multi-line text extents, and buttons fitted to a new caption.

#include <QSize>
#include <QString>

class QAbstractButton;
class QFontMetrics;
class QToolButton;
class QWidget;

namespace kestrin {

// A control's tag, an integer the program numbers controls with (0 unless set).
int ControlTag(const QWidget* control);
void SetControlTag(QWidget* control, int tag);

// The control itself or the first of its parents that is a window (a
// top-level widget, a dialog or a main window); null when none.
QWidget* FindHostForm(QWidget* control);

// The control when it bears the tag; else its child widgets from the last
// to the first, each searched the same way down to depth levels more.
QWidget* FindComponentByTag(QWidget* control, int tag, int depth);

// Gives the focus to the sibling whose tag is the control's tag + 1
// (- 1 backwards); nothing when there is none.
void FocusNeighbourByTag(QWidget* control, bool backwards);

// Lines split at LF: the widest line's width and the sum of line heights.
QSize GetTextExtent(const QFontMetrics& metrics, const QString& text);
QSize GetTextExtent(const QWidget* control, const QString& text);

// Fitting flags: bit 0 width from the text, bit 1 height from the text;
// a clear bit moves that side by the change of the text's extent.
enum : unsigned {
    FitWidth = 1,
    FitHeight = 2,
};

// Set the caption and fit the button to it, the icon counted (beside the
// text, or above it for a tool button that shows the text under the icon).
void AutoSizeSpeedButton(QToolButton* button, const QString& caption, unsigned flags);
void AutoSizeButton(QAbstractButton* button, const QString& caption, unsigned flags);

} // namespace kestrin
