// The ways real deployments let the program reach a server, through the real
// window: TLS as libpq negotiates it, a socket folder or ::1 typed as the
// host, and a hot standby that lists and opens tables but refuses writes.
#include "windowtest.h"

#include <libpq-fe.h>

namespace {

const QString kDb = QStringLiteral("tarvel_routes");
const QString kRole = QStringLiteral("routes_user");
const QString kPassword = QStringLiteral("routes pw");

QStringList serverRows(const QString& sql) {
    return pgsandbox::serverRows(kDb, sql);
}

// The program's sessions on the server: client address ("socket" for a
// socket folder) and whether TLS carries it.
QStringList programSessions() {
    return serverRows(
        QStringLiteral(
            "select coalesce(host(a.client_addr), 'socket'), case when s.ssl then 'TLS' else "
            "'plain' end from pg_stat_activity a join pg_stat_ssl s using (pid) "
            "where a.datname = '%1' and a.usename = '%2'")
            .arg(kDb, kRole));
}

} // namespace

class TestServerRoutes : public WindowTest {
    Q_OBJECT
public:
    TestServerRoutes() : WindowTest({kDb, kRole, kPassword}) {}

private:
    QStringList listed() const {
        QStringList out;
        for (int i = 0; i < form->lbTableNames->count(); ++i)
            out << form->lbTableNames->item(i)->text();
        return out;
    }

    // The table "alpha" opens with the server's two rows.
    void alphaOpens() {
        CHECKED(clickEntry(QStringLiteral("alpha")));
        QCOMPARE(messages(), QStringList());
        QVERIFY(form->ClientDataSet1->Active());
        QCOMPARE(form->ClientDataSet1->RecordCount(), 2);
        QCOMPARE(form->ClientDataSet1->FieldByName(QStringLiteral("v"))->AsString(),
                 QStringLiteral("one"));
    }

private slots:
    void initTestCase() {
        pgsandbox::ensureRole(kRole, kPassword);
        pgsandbox::recreateDatabase(
            kDb, QStringLiteral("create table alpha (id int primary key, v text);"
                                "insert into alpha values (1, 'one'), (2, 'two');"
                                "create table beta (id int);"
                                "grant select, insert on all tables in schema public to %1;")
                     .arg(kRole));
    }

    void init() {
        qunsetenv("PGSSLMODE");
        openWindow();
    }

    void cleanup() {
        closeWindow();
        qunsetenv("PGSSLMODE");
    }

    // The server offers TLS; libpq's default (prefer) takes it, and PGSSLMODE
    // in the environment still rules.
    void tlsAsLibpqNegotiatesIt_data() {
        QTest::addColumn<QString>("sslmode"); // empty: not set
        QTest::addColumn<QString>("carried");
        QTest::newRow("libpq's default, prefer: encrypted") << ""
                                                            << "TLS";
        QTest::newRow("PGSSLMODE=require: encrypted") << "require"
                                                      << "TLS";
        QTest::newRow("PGSSLMODE=disable: plain") << "disable"
                                                  << "plain";
    }
    void tlsAsLibpqNegotiatesIt() {
        QFETCH(QString, sslmode);
        QFETCH(QString, carried);
        if (!sslmode.isEmpty()) qputenv("PGSSLMODE", sslmode.toUtf8());
        const auto& s = pgsandbox::server();
        CHECKED(connectWindow(s.adminHost, s.adminPort));
        QCOMPARE(programSessions(), QStringList{s.adminHost + '\t' + carried});
        CHECKED(alphaOpens());
    }

    // What is typed as the host picks the way: a folder is the server's
    // socket, ::1 is IPv6 loopback.
    void hostValueChoosesTheWay_data() {
        QTest::addColumn<QString>("host");
        QTest::addColumn<QString>("session");
        QTest::newRow("socket folder") << pgsandbox::socketFolder() << "socket\tplain";
        QTest::newRow("IPv6 loopback ::1") << "::1"
                                           << "::1\tTLS";
        QTest::newRow("IPv4 loopback 127.0.0.1") << "127.0.0.1"
                                                 << "127.0.0.1\tTLS";
    }
    void hostValueChoosesTheWay() {
        QFETCH(QString, host);
        QFETCH(QString, session);
        if (host == QLatin1String("::1") && !pgsandbox::hasIpv6Loopback())
            QSKIP("This machine's loopback has no IPv6 address (no ::1 on lo in "
                  "/proc/net/if_inet6), so the server cannot listen on ::1 here.");
        CHECKED(connectWindow(host, pgsandbox::server().adminPort));
        QCOMPARE(listed(), (QStringList{"alpha", "beta"}));
        QCOMPARE(programSessions(), QStringList{session});
        CHECKED(alphaOpens());
    }

    // A hot standby: the tables are listed and open; a write in the query box
    // is refused with the server's own words, and nothing reaches the data.
    void standbyReadsAndRefusesWrites() {
        pgsandbox::waitForStandby();
        const auto standby = pgsandbox::standby();
        CHECKED(connectWindow(standby.host, standby.port));
        QCOMPARE(listed(), (QStringList{"alpha", "beta"}));
        CHECKED(alphaOpens());

        CHECKED(runQuery(QStringLiteral("insert into alpha values (3, 'three')")));
        QCOMPARE(messages(),
                 QStringList{QStringLiteral("cannot execute INSERT in a read-only transaction.")});
        QVERIFY(form->SQLConnection1->Connected());
        QCOMPARE(serverRows(QStringLiteral("select count(*) from alpha")), QStringList{"2"});

        // The same connection goes on reading, and it is the standby's.
        CHECKED(runQuery(QStringLiteral("select pg_is_in_recovery() as standby")));
        QCOMPARE(messages().size(), 1);
        QVERIFY(form->ClientDataSet2->Active());
        QVERIFY(form->ClientDataSet2->Field(0)->AsBoolean());
    }
};

TARVEL_TEST_MAIN(TestServerRoutes)
#include "tst_serverroutes.moc"
