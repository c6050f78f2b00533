#pragma once
// A list of values the user reads (a box, the load history): a screenful
// of full names, then how many more. A full name costs the depth of its
// node, so every value of a deep tree named would grow as the square.

#include "parameters/EditingParameter.h"

#include <QString>
#include <QStringList>

struct BoundedNames {
    static constexpr int LISTED_NAMES = 100;
    static QString MoreLine(int more) { return QStringLiteral("\n... (+%1)").arg(more); }

    void Add(const EDITING_PARAMETER& p)
    {
        if (names.size() < LISTED_NAMES)
            names << p.GetFullName();
        else
            ++more;
    }
    void AddName(const QString& name)
    {
        if (names.size() < LISTED_NAMES)
            names << name;
        else
            ++more;
    }
    QString Text() const { return names.join(QLatin1Char('\n')) + (more > 0 ? MoreLine(more) : QString()); }

    QStringList names;
    int more = 0;
};
