#include "link/ui/FormPlacement.h"

#include "platform/IniFile.h"

#include <QTableWidget>
#include <QWidget>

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

} // namespace

void LoadFormPlacement(CustomIniFile& ini, QWidget* form, bool positionOnly, const QString& section)
{
    const QString s = sectionOf(form, section);
    // Nothing saved and nothing designed: a window that was never placed or
    // sized opens over its parent at the size of its layout, not at the
    // corner of the screen with Qt's 640x480 of a widget never shown.
    const bool placed = form->testAttribute(Qt::WA_Moved);
    const bool sized = form->testAttribute(Qt::WA_Resized);
    const bool hasPosition = ini.ValueExists(s, QStringLiteral("Left")) || ini.ValueExists(s, QStringLiteral("Top"));
    const bool hasSize = ini.ValueExists(s, QStringLiteral("Width")) || ini.ValueExists(s, QStringLiteral("Height"));
    if (!sized && !hasSize && !positionOnly)
        form->adjustSize();
    const int width = ini.ReadInteger(s, QStringLiteral("Width"), form->width());
    const int height = ini.ReadInteger(s, QStringLiteral("Height"), form->height());
    const int left = ini.ReadInteger(s, QStringLiteral("Left"), form->x());
    const int top = ini.ReadInteger(s, QStringLiteral("Top"), form->y());
    const bool move = placed || hasPosition;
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
