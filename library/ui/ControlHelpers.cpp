/*
 * Looks widgets up by an integer tag kept in a dynamic property, and resizes buttons when their
 * caption changes. Both tag searches run through one recursive walk over direct children. Both
 * button fitters only choose where the icon stands and which spacing applies, then leave the
 * measuring and resizing to one shared routine, which uses the same line-by-line text extent
 * offered to callers. The public functions accept a null widget and then return a neutral value or
 * do nothing.
 */
#include "library/ui/ControlHelpers.h"

#include <QAbstractButton>
#include <QDialog>
#include <QFontMetrics>
#include <QMainWindow>
#include <QToolButton>
#include <QVariant>

#include <algorithm>

namespace kestrin {

namespace {

constexpr const char* kTagProperty = "Tag";
constexpr int kDefaultSpacing = 4;

bool isForm(const QWidget* w)
{
    // A dialog or main window embedded as a child is no window to Qt, so the casts catch those.
    return w->isWindow() || qobject_cast<const QDialog*>(w) || qobject_cast<const QMainWindow*>(w);
}

QList<QWidget*> childWidgets(QWidget* control)
{
    return control->findChildren<QWidget*>(Qt::FindDirectChildrenOnly);
}

enum class GlyphPlace { Beside, Above };

// A side whose flag is set takes the new extent outright; a clear one keeps its margin, as only
// the difference is added. Without an icon, a button 80 wide whose caption grows from 30 to 45
// becomes 95 wide with FitWidth clear and 45 with it set.
void fitButton(QAbstractButton* button, const QString& caption, unsigned flags, GlyphPlace place, int spacing)
{
    // Read before setText, or both extents would be equal and a clear flag would never change the
    // size.
    const QString oldCaption = button->text();
    button->setText(caption);
    const QFontMetrics metrics(button->font());
    QSize oldSize = GetTextExtent(metrics, oldCaption);
    QSize newSize = GetTextExtent(metrics, caption);

    if (!button->icon().isNull()) {
        const QSize glyph = button->iconSize();
        if (place == GlyphPlace::Beside) {
            // An icon 16 wide with spacing 4 adds 16 + 12 = 28. With the flag clear the icon is
            // part of the present width already.
            if ((flags & FitWidth) && glyph.width())
                newSize.rwidth() += glyph.width() + 3 * spacing;
            // The icon's height is a floor for both extents: beside an icon 32 high, going from
            // one line of 15 to two changes the height by 32 - 32 = 0.
            oldSize.setHeight(std::max(oldSize.height(), glyph.height()));
            newSize.setHeight(std::max(newSize.height(), glyph.height()));
        } else {
            if ((flags & FitHeight) && glyph.height())
                newSize.rheight() += glyph.height() + 3 * spacing;
            oldSize.setWidth(std::max(oldSize.width(), glyph.width()));
            newSize.setWidth(std::max(newSize.width(), glyph.width()));
        }
    }
    const int width = (flags & FitWidth) ? newSize.width() : button->width() + newSize.width() - oldSize.width();
    const int height =
        (flags & FitHeight) ? newSize.height() : button->height() + newSize.height() - oldSize.height();
    button->resize(width, height);
}

int spacingOf(const QWidget* w, unsigned flags)
{
    // The spacing counts only under a fit flag, so without flags the property need not be read.
    if (!flags)
        return kDefaultSpacing;
    bool ok = false;
    const int s = w->property("Spacing").toInt(&ok);
    return ok ? s : kDefaultSpacing;
}

} // namespace

int ControlTag(const QWidget* control)
{
    // An unset property converts to 0, so untagged controls match a search for tag 0.
    return control ? control->property(kTagProperty).toInt() : 0;
}

void SetControlTag(QWidget* control, int tag)
{
    if (control)
        control->setProperty(kTagProperty, tag);
}

QWidget* FindHostForm(QWidget* control)
{
    for (QWidget* w = control; w; w = w->parentWidget())
        if (isForm(w))
            return w;
    return nullptr;
}

QWidget* FindComponentByTag(QWidget* control, int tag, int depth)
{
    if (!control)
        return nullptr;
    if (ControlTag(control) == tag)
        return control;
    // A child's whole subtree is searched before its next sibling, so a deep match under a later
    // child wins over a direct match in an earlier one. Depth 0 stops at the direct children,
    // depth 1 adds the grandchildren.
    const QList<QWidget*> children = childWidgets(control);
    for (auto it = children.crbegin(); it != children.crend(); ++it) {
        if (ControlTag(*it) == tag)
            return *it;
        // A negative depth searches every level.
        if (depth != 0)
            if (QWidget* found = FindComponentByTag(*it, tag, depth - 1))
                return found;
    }
    return nullptr;
}

void FocusNeighbourByTag(QWidget* control, bool backwards)
{
    if (!control || !control->parentWidget())
        return;
    const int tag = ControlTag(control) + (backwards ? -1 : 1);
    if (QWidget* next = FindComponentByTag(control->parentWidget(), tag, 0); next && next != control->parentWidget())
        next->setFocus();
}

QSize GetTextExtent(const QFontMetrics& metrics, const QString& text)
{
    QSize extent(0, 0);
    // An empty text still splits into one empty line, so it measures one line high and 0 wide.
    for (const QString& line : text.split(u'\n')) {
        extent.setWidth(std::max(extent.width(), metrics.horizontalAdvance(line)));
        extent.rheight() += metrics.height();
    }
    return extent;
}

QSize GetTextExtent(const QWidget* control, const QString& text)
{
    return control ? GetTextExtent(control->fontMetrics(), text) : QSize();
}

void AutoSizeSpeedButton(QToolButton* button, const QString& caption, unsigned flags)
{
    if (!button)
        return;
    const GlyphPlace place =
        button->toolButtonStyle() == Qt::ToolButtonTextUnderIcon ? GlyphPlace::Above : GlyphPlace::Beside;
    fitButton(button, caption, flags, place, spacingOf(button, 1));
}

void AutoSizeButton(QAbstractButton* button, const QString& caption, unsigned flags)
{
    if (!button)
        return;
    GlyphPlace place = GlyphPlace::Beside;
    if (auto* tool = qobject_cast<QToolButton*>(button); tool && tool->toolButtonStyle() == Qt::ToolButtonTextUnderIcon)
        place = GlyphPlace::Above;
    fitButton(button, caption, flags, place, spacingOf(button, flags));
}

} // namespace kestrin
