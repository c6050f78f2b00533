/*
 * Both functions climb parent chains: one to spell a tree node's path, the other to read a flag
 * from the hosting window.
 */
#include "link/ui/DataWindowServices.h"

#include <QStringList>
#include <QTreeWidgetItem>
#include <QVariant>
#include <QWidget>

QString GetTreeNodePath(const QTreeWidgetItem* node, const QString& separator)
{
    QStringList parts;
    // Prepending turns the walk from leaf to root into root-first order.
    for (; node; node = node->parent())
        parts.prepend(node->text(0));
    return parts.join(separator);
}

bool IsBenchForm(const QObject* component)
{
    for (const QObject* o = component; o; o = o->parent()) {
        const auto* widget = qobject_cast<const QWidget*>(o);
        if (widget && widget->isWindow()) {
            const QVariant bench = widget->property("IsBench");
            return bench.isValid() && bench.toInt() != 0;
        }
    }
    return false;
}
