#pragma once
// ODBC data sources of a test's own on the real SQLite ODBC driver: the
// build's driver list, a system odbc.ini and a user odbc.ini in a temporary
// folder, named through ODBCSYSINI and ODBCINI before the driver manager is
// first used. Database files are made from the project's schema.

#include "tests/Patience.h"

#include <QDir>
#include <QFile>
#include <QProcess>
#include <QSqlDatabase>
#include <QSqlError>
#include <QSqlQuery>
#include <QString>
#include <QTemporaryDir>
#include <QTextStream>

#include <cstdlib>
#include <string_view>

namespace kestrin::test {

class OdbcTestSources {
public:
    // Sources: "Firmwares" (the schema), "FirmwaresB" (the schema, second
    // file; the driver writes every statement it runs to TraceFile()), "NoTable" (an empty file), "TwoMissing" (no "remarks" and
    // "info"), "Ghost" (a driver that does not exist; UID and PWD set), and
    // the user source "UserSource"; and "Server", a database server's source
    // made of the keys in $KESTRIN_TEST_ODBC_SERVER when it is set
    // ("Driver=/path/psqlodbcw.so;Servername=...;Port=...;Database=...").
    OdbcTestSources()
    {
        const QString build = qEnvironmentVariable("KESTRIN_BINARY_DIR");
        QFile::copy(build + QStringLiteral("/odbc/odbcinst.ini"), m_dir.filePath(QStringLiteral("odbcinst.ini")));
        CreateFromSchema(DatabaseFile(QStringLiteral("Firmwares")), build + QStringLiteral("/odbc/firmwares.sql"));
        CreateFromSchema(DatabaseFile(QStringLiteral("FirmwaresB")), build + QStringLiteral("/odbc/firmwares.sql"));
        Execute(DatabaseFile(QStringLiteral("NoTable")), {QStringLiteral("CREATE TABLE other (x INTEGER)")});
        Execute(DatabaseFile(QStringLiteral("TwoMissing")),
                {QStringLiteral("CREATE TABLE firmwares (nav_id INTEGER, flash_name TEXT, flash_file TEXT, directory TEXT, "
                                "flash_date INTEGER, status TEXT, description TEXT, proposals TEXT)")});
        QString system;
        for (const char* name : {"Firmwares", "FirmwaresB", "NoTable", "TwoMissing"}) {
            system += Section(QLatin1String(name), QStringLiteral("SQLite3"), DatabaseFile(QLatin1String(name)));
            if (name == std::string_view("FirmwaresB"))
                system = system.chopped(1) + QStringLiteral("Tracefile=%1\n\n").arg(TraceFile());
        }
        system += Section(QStringLiteral("Ghost"), QStringLiteral("NoSuchDriver"), DatabaseFile(QStringLiteral("Ghost")))
            + QStringLiteral("UID=ghostuser\nPWD=ghostpass\n\n");
        const QString server = qEnvironmentVariable("KESTRIN_TEST_ODBC_SERVER");
        if (!server.isEmpty())
            system += QStringLiteral("[Server]\n") + server.split(QLatin1Char(';'), Qt::SkipEmptyParts).join(QLatin1Char('\n'))
                + QStringLiteral("\n\n");
        Write(m_dir.filePath(QStringLiteral("odbc.ini")), system);
        Write(m_dir.filePath(QStringLiteral("user-odbc.ini")),
              Section(QStringLiteral("UserSource"), QStringLiteral("SQLite3"), DatabaseFile(QStringLiteral("Firmwares"))));
        qputenv("ODBCSYSINI", QFile::encodeName(m_dir.path()));
        qputenv("ODBCINI", QFile::encodeName(m_dir.filePath(QStringLiteral("user-odbc.ini"))));
    }
    ~OdbcTestSources()
    {
        qunsetenv("ODBCSYSINI");
        qunsetenv("ODBCINI");
    }
    OdbcTestSources(const OdbcTestSources&) = delete;
    OdbcTestSources& operator=(const OdbcTestSources&) = delete;

    bool DriverAvailable() const
    {
        QFile f(m_dir.filePath(QStringLiteral("odbcinst.ini")));
        return f.open(QIODevice::ReadOnly) && f.readAll().contains("Driver=");
    }
    // A database server to run against, the source "Server".
    static bool ServerAvailable() { return !qEnvironmentVariable("KESTRIN_TEST_ODBC_SERVER").isEmpty(); }
    // Runs statements on a source through its ODBC driver; false when one failed.
    static bool ExecuteOn(const QString& source, const QStringList& statements, QString* error = nullptr)
    {
        bool ok = true;
        {
            QSqlDatabase db = QSqlDatabase::addDatabase(QStringLiteral("QODBC"), QStringLiteral("odbc-test-source"));
            db.setDatabaseName(source);
            ok = db.open();
            if (!ok && error)
                *error = db.lastError().text();
            for (const QString& s : statements) {
                QSqlQuery q(db);
                if (ok && !q.exec(s)) {
                    ok = false;
                    if (error)
                        *error = s + QStringLiteral(": ") + q.lastError().text();
                }
            }
            db.close();
        }
        QSqlDatabase::removeDatabase(QStringLiteral("odbc-test-source"));
        return ok;
    }
    // The first column of a query's rows on a source, through its ODBC driver.
    static QStringList ColumnOn(const QString& source, const QString& query)
    {
        return FirstColumn(QStringLiteral("QODBC"), source, query);
    }
    QString DatabaseFile(const QString& source) const { return m_dir.filePath(source + QStringLiteral(".db")); }
    QString Folder() const { return m_dir.path(); }
    QString TraceFile() const { return m_dir.filePath(QStringLiteral("traced.log")); }

    // Runs statements on a source's file (the SQLite driver of Qt, not ODBC).
    static bool Execute(const QString& file, const QStringList& statements)
    {
        bool ok = true;
        {
            QSqlDatabase db = QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"), QStringLiteral("odbc-test-setup"));
            db.setDatabaseName(file);
            ok = db.open();
            for (const QString& s : statements)
                ok = QSqlQuery(db).exec(s) && ok;
            db.close();
        }
        QSqlDatabase::removeDatabase(QStringLiteral("odbc-test-setup"));
        return ok;
    }
    // The first column of a query's rows on a source's file.
    static QStringList Column(const QString& file, const QString& query)
    {
        return FirstColumn(QStringLiteral("QSQLITE"), file, query);
    }
    static bool CreateFromSchema(const QString& file, const QString& schema)
    {
        const QStringList statements = SchemaStatements(schema);
        return !statements.isEmpty() && Execute(file, statements);
    }
    // The project's schema as statements, for a source of any driver.
    static QStringList SchemaStatements(const QString& schema = qEnvironmentVariable("KESTRIN_BINARY_DIR")
                                                                  + QStringLiteral("/odbc/firmwares.sql"))
    {
        QFile f(schema);
        if (!f.open(QIODevice::ReadOnly))
            return {};
        QString text = QString::fromUtf8(f.readAll());
        QStringList lines;
        for (const QString& line : text.split(QLatin1Char('\n')))
            if (!line.trimmed().startsWith(QStringLiteral("--")))
                lines << line;
        QStringList statements;
        for (const QString& s : lines.join(QLatin1Char('\n')).split(QLatin1Char(';')))
            if (!s.trimmed().isEmpty())
                statements << s;
        return statements;
    }
    // An empty table of the schema on the database server ("Server").
    static bool ResetServerTable(QString* error)
    {
        return ExecuteOn(QStringLiteral("Server"), QStringList{QStringLiteral("DROP TABLE IF EXISTS firmwares")} + SchemaStatements(),
                         error);
    }

private:
    static QStringList FirstColumn(const QString& driver, const QString& name, const QString& query)
    {
        QStringList values;
        {
            QSqlDatabase db = QSqlDatabase::addDatabase(driver, QStringLiteral("odbc-test-setup"));
            db.setDatabaseName(name);
            QSqlQuery q(db);
            if (db.open() && q.exec(query))
                while (q.next())
                    values << q.value(0).toString();
            q = QSqlQuery();
            db.close();
        }
        QSqlDatabase::removeDatabase(QStringLiteral("odbc-test-setup"));
        return values;
    }
    static QString Section(const QString& name, const QString& driver, const QString& file)
    {
        return QStringLiteral("[%1]\nDriver=%2\nDatabase=%3\n\n").arg(name, driver, file);
    }
    static void Write(const QString& path, const QString& text)
    {
        QFile f(path);
        if (f.open(QIODevice::WriteOnly))
            f.write(text.toUtf8());
    }

    QTemporaryDir m_dir;
};

// Another program holding a lock on a database file until destroyed: a
// write lock (others still read) or an exclusive one (others cannot read).
class DatabaseLock {
public:
    // Read: an open read transaction, which keeps any writer from committing.
    enum Kind { Write, Exclusive, Read };
    DatabaseLock(const QString& file, Kind kind)
    {
        m_holder.start(QStringLiteral("python3"),
                       {QStringLiteral("-c"),
                        QStringLiteral("import sqlite3, sys\n"
                                       "c = sqlite3.connect(sys.argv[1], isolation_level=None)\n"
                                       "for s in sys.argv[2].split(';'):\n"
                                       "    c.execute(s).fetchall()\n"
                                       "print('locked', flush=True)\n"
                                       "sys.stdin.read()\n"),
                        file, kind == Write       ? QStringLiteral("BEGIN IMMEDIATE")
                                  : kind == Exclusive ? QStringLiteral("BEGIN EXCLUSIVE")
                                                      : QStringLiteral("BEGIN;SELECT count(*) FROM sqlite_master")});
        while (m_holder.waitForReadyRead(kestrin::test::Patience))
            if (m_holder.readAllStandardOutput().contains("locked")) {
                m_held = true;
                break;
            }
    }
    ~DatabaseLock()
    {
        m_holder.closeWriteChannel();
        if (!m_holder.waitForFinished(kestrin::test::Patience))
            m_holder.kill();
        m_holder.waitForFinished();
    }
    DatabaseLock(const DatabaseLock&) = delete;
    DatabaseLock& operator=(const DatabaseLock&) = delete;
    bool Held() const { return m_held; }

private:
    QProcess m_holder;
    bool m_held = false;
};

} // namespace kestrin::test
