#include <QtTest>

#include <QSqlQuery>
#include <QTcpServer>

#include "platform/sql/DatabaseConnection.h"
#include "platform/sql/DatabaseError.h"
#include "platform/sql/DatabaseUrl.h"

// How configuration texts become database addresses, and how a connection that
// cannot be opened is reported.
class TstDatabaseUrl : public QObject
{
    Q_OBJECT

private slots:
    void postgresUrls_data()
    {
        QTest::addColumn<QString>("text");
        QTest::addColumn<QString>("user");
        QTest::addColumn<QString>("password");
        QTest::addColumn<QString>("host");
        QTest::addColumn<int>("port");
        QTest::addColumn<QString>("database");
        QTest::addColumn<QString>("shown");

        QTest::newRow("full") << "postgresql://fas:segredo@db.example:5433/faturamento"
                              << "fas"
                              << "segredo"
                              << "db.example" << 5433 << "faturamento"
                              << "postgresql://fas@db.example:5433/faturamento";
        QTest::newRow("short scheme, no port") << "postgres://fas@localhost/fas"
                                               << "fas"
                                               << ""
                                               << "localhost" << -1 << "fas"
                                               << "postgresql://fas@localhost/fas";
        QTest::newRow("percent-encoded password") << "postgresql://fas:p%40ss%3Aw%2Fo%25rd@h:1/d"
                                                  << "fas"
                                                  << "p@ss:w/o%rd"
                                                  << "h" << 1 << "d"
                                                  << "postgresql://fas@h:1/d";
        QTest::newRow("'@' kept in the password's last part") << "postgresql://u:a@b@h/d"
                                                              << "u"
                                                              << "a@b"
                                                              << "h" << -1 << "d"
                                                              << "postgresql://u@h/d";
        QTest::newRow("encoded database and user") << "postgresql://Jo%C3%A3o@h/fatura%C3%A7%C3%A3o"
                                                   << "João"
                                                   << ""
                                                   << "h" << -1 << "faturação"
                                                   << "postgresql://João@h/faturação";
        QTest::newRow("IPv6 host") << "postgresql://u@[::1]:5432/d"
                                   << "u"
                                   << ""
                                   << "::1" << 5432 << "d"
                                   << "postgresql://u@[::1]:5432/d";
        QTest::newRow("socket directory as parameter") << "postgresql://u@/d?host=/run/postgresql&port=5444"
                                                       << "u"
                                                       << ""
                                                       << "/run/postgresql" << 5444 << "d"
                                                       << "postgresql://u@/run/postgresql:5444/d";
    }

    void postgresUrls()
    {
        QFETCH(QString, text);
        const DatabaseUrl url = DatabaseUrl::parse(text);
        QCOMPARE(url.kind(), DatabaseUrl::Kind::PostgreSql);
        QCOMPARE(url.driverName(), QStringLiteral("QPSQL"));
        QTEST(url.userName(), "user");
        QTEST(url.password(), "password");
        QTEST(url.host(), "host");
        QTEST(url.port(), "port");
        QTEST(url.databaseName(), "database");
        QTEST(url.displayName(), "shown");
        QFETCH(QString, password);
        if (!password.isEmpty())
            QVERIFY(!url.displayName().contains(password));
    }

    void parametersPassThrough()
    {
        const DatabaseUrl url = DatabaseUrl::parse(
            QStringLiteral("postgresql://u@h/d?sslmode=require&connect_timeout=3"));
        QCOMPARE(url.parameters().size(), 2);
        QCOMPARE(url.parameters().at(0).first, QStringLiteral("sslmode"));
        QCOMPARE(url.parameters().at(0).second, QStringLiteral("require"));
        QCOMPARE(url.parameters().at(1).second, QStringLiteral("3"));
    }

    // Characters a URL reserves, typed as they are where the address has no use for
    // them, keep their meaning of plain text.
    void typedCharactersKept_data()
    {
        QTest::addColumn<QString>("text");
        QTest::addColumn<QString>("password");
        QTest::addColumn<QString>("database");
        QTest::addColumn<QStringList>("parameters");
        QTest::newRow("'#' and a blank in the password") << "postgresql://u:p#ss w@h/d"
                                                         << "p#ss w"
                                                         << "d" << QStringList{};
        QTest::newRow("blank in the database name") << "postgresql://u@h/minha base"
                                                    << ""
                                                    << "minha base" << QStringList{};
        QTest::newRow("'=' and a blank in a parameter's value")
            << "postgresql://u@h/d?application_name=meu app&options=-c x=1"
            << ""
            << "d" << QStringList{"application_name=meu app", "options=-c x=1"};
    }

    void typedCharactersKept()
    {
        QFETCH(QString, text);
        QFETCH(QStringList, parameters);
        const DatabaseUrl url = DatabaseUrl::parse(text);
        QTEST(url.password(), "password");
        QTEST(url.databaseName(), "database");
        QStringList actual;
        for (const auto &[key, value] : url.parameters())
            actual << key + u'=' + value;
        QCOMPARE(actual, parameters);
    }

    void sqlitePaths_data()
    {
        QTest::addColumn<QString>("text");
        QTest::addColumn<QString>("path");
        QTest::newRow("absolute") << "/var/lib/fas/fas.sqlite"
                                  << "/var/lib/fas/fas.sqlite";
        QTest::newRow("relative") << "dados/fas.sqlite"
                                  << "dados/fas.sqlite";
        QTest::newRow("prefixed") << "sqlite:///tmp/a b.sqlite"
                                  << "/tmp/a b.sqlite";
        QTest::newRow("colon in the name is not a scheme") << "C:/dados/fas.sqlite"
                                                           << "C:/dados/fas.sqlite";
        QTest::newRow("surrounding blanks") << "  fas.sqlite \n"
                                            << "fas.sqlite";
    }

    void sqlitePaths()
    {
        QFETCH(QString, text);
        const DatabaseUrl url = DatabaseUrl::parse(text);
        QCOMPARE(url.kind(), DatabaseUrl::Kind::Sqlite);
        QTEST(url.path(), "path");
        QCOMPARE(url.driverName(), QStringLiteral("QSQLITE"));
    }

    void invalidTexts_data()
    {
        QTest::addColumn<QString>("text");
        QTest::addColumn<QString>("mentions");
        QTest::newRow("empty") << "  "
                               << "não informado";
        QTest::newRow("other scheme") << "mysql://u:senha@h/d"
                                      << "não suportado";
        QTest::newRow("port out of range") << "postgresql://u@h:70000/d"
                                           << "70000";
        QTest::newRow("port not a number") << "postgresql://u@h:abc/d"
                                           << "abc";
        QTest::newRow("no database") << "postgresql://u@h:5432"
                                     << "nome do banco";
        QTest::newRow("broken percent") << "postgresql://u:se%2gredo@h/d"
                                        << "senha";
        QTest::newRow("unclosed IPv6") << "postgresql://u@[::1/d"
                                       << "IPv6";
        QTest::newRow("empty sqlite prefix") << "sqlite://"
                                             << "SQLite";
    }

    void invalidTexts()
    {
        QFETCH(QString, text);
        QFETCH(QString, mentions);
        try {
            DatabaseUrl::parse(text);
            QFAIL("accepted");
        } catch (const DatabaseError &error) {
            QVERIFY2(error.message().contains(mentions), qPrintable(error.message()));
            QVERIFY2(!error.message().contains(QStringLiteral("senha@")), "the password leaked into the message");
        }
    }

    void missingSqliteFileIsNamed()
    {
        QTemporaryDir dir;
        const QString path = dir.filePath(QStringLiteral("nao-existe.sqlite"));
        try {
            DatabaseConnection::open(DatabaseUrl::parse(path), QStringLiteral("tst-missing"));
            QFAIL("opened a file that does not exist");
        } catch (const DatabaseError &error) {
            QVERIFY2(error.message().contains(path), qPrintable(error.message()));
        }
        QVERIFY(!QFileInfo::exists(path));
        QVERIFY(!QSqlDatabase::contains(QStringLiteral("tst-missing")));
    }

    void sqliteSessionSettings()
    {
        QTemporaryDir dir;
        const QString path = dir.filePath(QStringLiteral("novo.sqlite"));
        {
            QSqlDatabase db = DatabaseConnection::open(DatabaseUrl::parse(path), QStringLiteral("tst-new"),
                                                       DatabaseConnection::Mode::CreateIfMissing);
            QSqlQuery query(db);
            QVERIFY(query.exec(QStringLiteral("PRAGMA journal_mode")) && query.next());
            QCOMPARE(query.value(0).toString(), QStringLiteral("wal"));
            QVERIFY(query.exec(QStringLiteral("PRAGMA foreign_keys")) && query.next());
            QCOMPARE(query.value(0).toInt(), 1);
            QVERIFY(query.exec(QStringLiteral("PRAGMA busy_timeout")) && query.next());
            QCOMPARE(query.value(0).toInt(), DatabaseConnection::SqliteBusyTimeoutMs);
        }
        DatabaseConnection::close(QStringLiteral("tst-new"));
        QVERIFY(!QSqlDatabase::contains(QStringLiteral("tst-new")));
    }

    void unreachablePostgresNamesServerAndReason()
    {
        // A port nobody listens on: the driver's reason is part of the message.
        QTcpServer probe;
        QVERIFY(probe.listen(QHostAddress::LocalHost, 0));
        const quint16 port = probe.serverPort();
        probe.close();
        const DatabaseUrl url = DatabaseUrl::parse(
            QStringLiteral("postgresql://fas:segredo@127.0.0.1:%1/fas?connect_timeout=2").arg(port));
        try {
            DatabaseConnection::open(url, QStringLiteral("tst-pg"));
            QFAIL("connected to a closed port");
        } catch (const DatabaseError &error) {
            QVERIFY2(error.message().contains(QStringLiteral("127.0.0.1:%1").arg(port)), qPrintable(error.message()));
            QVERIFY(!error.message().contains(QStringLiteral("segredo")));
            QVERIFY2(error.message().size() > url.displayName().size() + 40, qPrintable(error.message()));
        }
    }
};

QTEST_GUILESS_MAIN(TstDatabaseUrl)
#include "tst_databaseurl.moc"
