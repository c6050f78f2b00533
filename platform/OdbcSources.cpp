/*
 * Lists the data source names of one scope through the ODBC driver manager, and looks up the
 * default user of a system source. Both list functions share one enumeration and differ in the
 * first fetch direction and the odbc.ini path. The user lookup first checks the name against a
 * fresh system list, then reads the profile while the installer's config mode is switched to
 * system.
 */
#include "platform/OdbcSources.h"

#include <QDir>
#include <QFileInfo>

#include <odbcinst.h>
#include <sql.h>
#include <sqlext.h>

namespace kestrin {

namespace {

ODBC_SOURCE_LIST FetchSources(SQLUSMALLINT first, const QString& iniPath)
{
    ODBC_SOURCE_LIST list;
    list.exists = QFileInfo(iniPath).isFile();
    if (!list.exists)
        return list;
    SQLHENV env = SQL_NULL_HENV;
    if (!SQL_SUCCEEDED(SQLAllocHandle(SQL_HANDLE_ENV, SQL_NULL_HANDLE, &env)))
        return list;
    // The driver manager refuses SQLDataSources on an environment whose ODBC version has not been
    // set.
    SQLSetEnvAttr(env, SQL_ATTR_ODBC_VERSION, reinterpret_cast<SQLPOINTER>(SQL_OV_ODBC3), 0);
    SQLCHAR name[SQL_MAX_DSN_LENGTH + 1];
    SQLCHAR description[512];
    SQLSMALLINT nameLength = 0;
    SQLSMALLINT descriptionLength = 0;
    SQLUSMALLINT direction = first;
    // The first direction picks the scope and SQL_FETCH_NEXT stays in it. The end of the list and
    // an error both end the loop; a description too long for its buffer still counts as success,
    // so the name is kept.
    while (SQL_SUCCEEDED(SQLDataSources(env, direction, name, sizeof(name), &nameLength, description,
                                        sizeof(description), &descriptionLength))) {
        list.names << QString::fromLocal8Bit(reinterpret_cast<const char*>(name));
        direction = SQL_FETCH_NEXT;
    }
    SQLFreeHandle(SQL_HANDLE_ENV, env);
    return list;
}

QString ProfileString(const QString& section, const char* key)
{
    char value[1024] = {};
    const QByteArray s = section.toLocal8Bit();
    SQLGetPrivateProfileString(s.constData(), key, "", value, sizeof(value), "odbc.ini");
    return QString::fromLocal8Bit(value);
}

} // namespace

QString SystemOdbcIniPath()
{
    // This variable names a folder, while ODBCINI below names the file itself: "/opt/odbc" gives
    // "/opt/odbc/odbc.ini".
    const QByteArray folder = qgetenv("ODBCSYSINI");
    return QString::fromLocal8Bit(folder.isEmpty() ? QByteArray("/etc") : folder) + QStringLiteral("/odbc.ini");
}

QString UserOdbcIniPath()
{
    const QByteArray file = qgetenv("ODBCINI");
    if (!file.isEmpty())
        return QString::fromLocal8Bit(file);
    return QDir::homePath() + QStringLiteral("/.odbc.ini");
}

ODBC_SOURCE_LIST SystemOdbcSources()
{
    return FetchSources(SQL_FETCH_FIRST_SYSTEM, SystemOdbcIniPath());
}

ODBC_SOURCE_LIST UserOdbcSources()
{
    return FetchSources(SQL_FETCH_FIRST_USER, UserOdbcIniPath());
}

ODBC_DEFAULT_USER SystemSourceDefaultUser(const QString& name)
{
    ODBC_DEFAULT_USER user;
    if (name.isEmpty() || !SystemOdbcSources().names.contains(name))
        return user;
    // The config mode outlives this call, so it is saved here and put back after both reads.
    UWORD mode = ODBC_BOTH_DSN;
    SQLGetConfigMode(&mode);
    SQLSetConfigMode(ODBC_SYSTEM_DSN);
    user.found = true;
    user.uid = ProfileString(name, "UID");
    user.pwd = ProfileString(name, "PWD");
    SQLSetConfigMode(mode);
    return user;
}

} // namespace kestrin
