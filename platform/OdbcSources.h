#pragma once
// The ODBC data sources the driver manager knows: the system's, then the
// user's, and a system source's default user. Stands where the database
// dialog would read the Windows registry.

#include <QString>
#include <QStringList>

namespace kestrin {

struct ODBC_SOURCE_LIST {
    // The scope's odbc.ini exists (a registry key that opens).
    bool exists = false;
    QStringList names;
};

// System sources (SQL_FETCH_FIRST_SYSTEM), in the driver manager's order.
ODBC_SOURCE_LIST SystemOdbcSources();
// User sources (SQL_FETCH_FIRST_USER).
ODBC_SOURCE_LIST UserOdbcSources();

struct ODBC_DEFAULT_USER {
    bool found = false; // the source is a system source
    QString uid;
    QString pwd;
};
// "UID" and "PWD" of a system source.
ODBC_DEFAULT_USER SystemSourceDefaultUser(const QString& name);

// The odbc.ini files of the two scopes, as the driver manager finds them.
QString SystemOdbcIniPath();
QString UserOdbcIniPath();

} // namespace kestrin
