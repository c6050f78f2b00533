#pragma once
// Data-module services that need the windows' classes.

#include <QString>

class QObject;
class QTreeWidgetItem;

// The texts of the node and its parents, top-level first, joined; empty for none.
QString GetTreeNodePath(const QTreeWidgetItem* node, const QString& separator);
// The "IsBench" property of the window that hosts the object; false when
// there is no window or the window has no such property.
bool IsBenchForm(const QObject* component);
