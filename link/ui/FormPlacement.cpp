#include "link/ui/FormPlacement.h"

#include "platform/IniFile.h"

#include <QApplication>
#include <QEvent>
#include <QGuiApplication>
#include <QMainWindow>
#include <QScreen>
#include <QTableWidget>
#include <QWidget>
#include <QWindow>

#include <algorithm>

namespace kestrin {

namespace {

QString sectionOf(const QWidget* form, const QString& section)
{
    return section.isEmpty() ? form->objectName() : section;
}

QString columnKey(const QTableWidget* grid, int column)
{
    return QStringLiteral("%1ColWidth_%2").arg(grid->objectName()).arg(column);
}

constexpr char kShownProperty[] = "kestrinPlacementShown";
constexpr char kWatchedProperty[] = "kestrinPlacementWatched";

// The window a parentless dialog belongs to: the one the user works in.
QWidget* OwnerFor(const QWidget* form)
{
    QWidget* active = QApplication::activeWindow();
    if (active && active != form)
        return active;
    for (QWidget* w : QApplication::topLevelWidgets())
        if (w != form && w->isVisible() && qobject_cast<QMainWindow*>(w))
            return w;
    return nullptr;
}

// Marks the window once it has been on the screen: only then is its
// placement the user's, worth keeping for the next start. A window without a
// parent and without a place of its own opens over the window it was opened
// from, not in the middle of the screen.
class ShownWatch : public QObject {
public:
    using QObject::QObject;
    bool eventFilter(QObject* watched, QEvent* event) override
    {
        if (event->type() != QEvent::Show)
            return false;
        auto* form = static_cast<QWidget*>(watched);
        form->setProperty(kShownProperty, true);
        // Not on a restore from the task bar, and never the main window itself.
        if (event->spontaneous() || form->parentWidget() || form->testAttribute(Qt::WA_Moved)
            || qobject_cast<QMainWindow*>(form))
            return false;
        QWidget* owner = OwnerFor(form);
        if (!owner)
            return false;
        if (form->windowHandle() && owner->windowHandle() && !form->windowHandle()->transientParent())
            form->windowHandle()->setTransientParent(owner->windowHandle());
        QRect place(QPoint(), form->frameGeometry().size());
        place.moveCenter(owner->frameGeometry().center());
        if (QScreen* screen = owner->screen()) {
            const QRect room = screen->availableGeometry();
            place.moveLeft(std::max(room.left(), std::min(place.left(), room.right() - place.width())));
            place.moveTop(std::max(room.top(), std::min(place.top(), room.bottom() - place.height())));
        }
        form->move(place.topLeft());
        return false;
    }
};

} // namespace

void WatchShows(QWidget* form)
{
    if (form->isVisible())
        form->setProperty(kShownProperty, true);
    if (!form->property(kWatchedProperty).toBool()) {
        form->setProperty(kWatchedProperty, true);
        form->installEventFilter(new ShownWatch(form));
    }
}

namespace {

bool WasShown(const QWidget* form)
{
    return form->isVisible() || form->property(kShownProperty).toBool();
}

} // namespace

void LoadFormPlacement(CustomIniFile& ini, QWidget* form, bool positionOnly, const QString& section)
{
    const QString s = sectionOf(form, section);
    WatchShows(form);
    // Nothing saved and nothing designed: a window that was never placed or
    // sized opens over its parent at the size of its layout, not at the
    // corner of the screen with Qt's 640x480 of a widget never shown.
    const bool placed = form->testAttribute(Qt::WA_Moved);
    const bool sized = form->testAttribute(Qt::WA_Resized);
    const bool hasPosition = ini.ValueExists(s, QStringLiteral("Left")) || ini.ValueExists(s, QStringLiteral("Top"));
    const bool hasSize = ini.ValueExists(s, QStringLiteral("Width")) || ini.ValueExists(s, QStringLiteral("Height"));
    if (!sized && !hasSize && !positionOnly)
        form->adjustSize();
    int width = ini.ReadInteger(s, QStringLiteral("Width"), form->width());
    int height = ini.ReadInteger(s, QStringLiteral("Height"), form->height());
    int left = ini.ReadInteger(s, QStringLiteral("Left"), form->x());
    int top = ini.ReadInteger(s, QStringLiteral("Top"), form->y());
    const bool move = placed || hasPosition;
    // Saved or designed for a larger screen, or saved on one that is gone:
    // kept on a screen that is there now, as the user would drag it back.
    if (hasPosition || hasSize || placed) {
        const int w = positionOnly ? form->width() : width, h = positionOnly ? form->height() : height;
        const QScreen* screen = QGuiApplication::screenAt(QRect(left, top, w, h).center());
        if (!screen)
            screen = QGuiApplication::primaryScreen();
        if (screen) {
            const QRect room = screen->availableGeometry();
            if (!positionOnly && hasSize) {
                width = std::min(width, room.width());
                height = std::min(height, room.height());
            }
            if (move) {
                left = std::max(room.left(), std::min(left, room.left() + room.width() - std::min(w, room.width())));
                top = std::max(room.top(), std::min(top, room.top() + room.height() - std::min(h, room.height())));
            }
        }
    }
    if (positionOnly) {
        if (move)
            form->move(left, top);
        return;
    }
    if (!move) {
        form->resize(width, height);
        return;
    }
    // Shrink first, then move, then grow: the window never grows off-screen
    // from its old place.
    form->resize(std::min(form->width(), width), std::min(form->height(), height));
    form->move(left, top);
    form->resize(width, height);
}

void SaveFormPlacement(CustomIniFile& ini, QWidget* form, bool positionOnly, const QString& section)
{
    // A window never opened this run has no placement of its own (Qt's 0,0):
    // what was saved before stays.
    if (!WasShown(form))
        return;
    const QString s = sectionOf(form, section);
    if (!positionOnly) {
        ini.WriteInteger(s, QStringLiteral("Width"), form->width());
        ini.WriteInteger(s, QStringLiteral("Height"), form->height());
    }
    ini.WriteInteger(s, QStringLiteral("Left"), form->x());
    ini.WriteInteger(s, QStringLiteral("Top"), form->y());
    ini.UpdateFile();
}

void LoadColumnWidths(CustomIniFile& ini, QTableWidget* grid)
{
    const QString s = grid->window()->objectName();
    for (int c = 0; c < grid->columnCount(); ++c)
        grid->setColumnWidth(c, ini.ReadInteger(s, columnKey(grid, c), grid->columnWidth(c)));
}

void SaveColumnWidths(CustomIniFile& ini, QTableWidget* grid)
{
    const QString s = grid->window()->objectName();
    for (int c = 0; c < grid->columnCount(); ++c)
        ini.WriteInteger(s, columnKey(grid, c), grid->columnWidth(c));
    ini.UpdateFile();
}

} // namespace kestrin
