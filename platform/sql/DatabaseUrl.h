#pragma once

#include <QList>
#include <QPair>
#include <QString>
#include <QStringView>

#include "fassql_export.h"

class QUrlQuery;

// Where a database lives, as written in the configuration or on the command line:
// either a SQLite file path (optionally prefixed "sqlite://") or a PostgreSQL URL
// postgresql://user:password@host:port/dbname?sslmode=require
// Every part of the URL is percent-decoded, so a password may hold '@', ':' or '/'
// written as %40, %3A, %2F.
class FASSQL_EXPORT DatabaseUrl
{
public:
    enum class Kind { Sqlite, PostgreSql };

    // Throws DatabaseError naming what is wrong with the text.
    static DatabaseUrl parse(const QString &text);

    Kind kind() const { return m_kind; }
    bool isSqlite() const { return m_kind == Kind::Sqlite; }
    QString driverName() const; // "QSQLITE" or "QPSQL"

    QString path() const { return m_path; } // SQLite file
    QString userName() const { return m_user; }
    QString password() const { return m_password; }
    QString host() const { return m_host; } // empty: the driver's default
    int port() const { return m_port; }     // -1: the driver's default
    QString databaseName() const { return m_database; }
    // Connection parameters after '?', e.g. sslmode, connect_timeout.
    const QList<QPair<QString, QString>> &parameters() const { return m_parameters; }

    // The address for messages and logs: never shows the password.
    QString displayName() const;

private:
    // The query's parameters; `typed` is the query as written, for the messages.
    void readParameters(const QUrlQuery &query, QStringView typed, const QString &shown);

    Kind m_kind = Kind::Sqlite;
    QString m_path;
    QString m_user;
    QString m_password;
    QString m_host;
    int m_port = -1;
    QString m_database;
    QList<QPair<QString, QString>> m_parameters;
};
