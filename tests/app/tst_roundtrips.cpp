// Round trips of the window's clicks, counted by a relay between the program
// and the server: a table click takes one, a query one, its first run too;
// connecting and listing the tables no more than psql's connection and one
// statement.
#include "relay.h"
#include "windowtest.h"

#include <QProcess>

namespace {

const QString kDb = QStringLiteral("tarvel_trips");
const QString kRole = QStringLiteral("trips_user");
const QString kPassword = QStringLiteral("trips pw");
// A little latency each way, as on a network: writes of one burst that leave
// before the server's answer is back are one round trip, however libpq splits them.
constexpr int kDelayMs = 10;

} // namespace

class TestRoundTrips : public WindowTest {
    Q_OBJECT
    std::unique_ptr<pgsandbox::Relay> relay;

public:
    TestRoundTrips() : WindowTest({kDb, kRole, kPassword}) {}

private:
    // Connects through the relay; what connecting took is not counted.
    void connectThroughRelay() {
        CHECKED(connectWindow(relay->host(), relay->port(), 50));
        QCOMPARE(relay->connections(), 1);
        relay->resetRoundTrips();
    }

    // Round trips of a click on a table entry; the idle time after it too:
    // whatever it sends is part of the click. -1 when the entry is missing.
    int tripsOfClick(const QString& name) {
        if (form->lbTableNames->findItems(name, Qt::MatchExactly).size() != 1) return -1;
        relay->resetRoundTrips();
        clickEntry(name, 50);
        return relay->roundTrips();
    }

    // Round trips of "Open Query" on `sql`.
    int tripsOfQuery(const QString& sql) {
        typeInto(form->edtQuery, sql);
        relay->resetRoundTrips();
        QTest::mouseClick(form->Button2, Qt::LeftButton);
        runEventLoop(50);
        return relay->roundTrips();
    }

private slots:
    void initTestCase() {
        pgsandbox::ensureRole(kRole, kPassword);
        pgsandbox::recreateDatabase(
            kDb, QStringLiteral("create table alpha (id int primary key, v text, at timestamptz);"
                                "insert into alpha values (1, 'a1', '2024-01-01'), (2, 'a2', null);"
                                "create table bravo (n numeric(10, 2), b bytea, unique (n));"
                                "insert into bravo values (1.50, '\\x00ff');"
                                "create table charlie (x int);"
                                "create table echo (id int, b bytea);"
                                "create view delta as select id, v from alpha;"
                                "create table gone (x int);"
                                "grant select on all tables in schema public to %1;")
                     .arg(kRole));
    }

    void init() {
        const auto& s = pgsandbox::server();
        relay = std::make_unique<pgsandbox::Relay>(s.adminHost, s.adminPort, kDelayMs);
        openWindow();
    }

    void cleanup() {
        closeWindow();
        relay.reset();
    }

    // Connect, with the table list (and what warms the server session's
    // catalogue for the first click), takes no more round trips than a psql
    // that connects as the same user and runs one statement.
    void connectTakesNoMoreThanPsql() {
        QProcess psql;
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert(QStringLiteral("PGPASSWORD"), kPassword);
        psql.setProcessEnvironment(env);
        psql.start(QStringLiteral("psql"),
                   {"-X", "-q", "-h", relay->host(), "-p", relay->port(), "-U", kRole, "-d", kDb,
                    "-o", "/dev/null", "-c", "select 1"});
        QVERIFY(psql.waitForFinished(60000));
        QCOMPARE(psql.exitCode(), 0);
        // psql's last bytes (its Terminate) are psql's, not the window's.
        QTRY_COMPARE(relay->openConnections(), 0);
        const int psqlTrips = relay->roundTrips();
        QVERIFY(psqlTrips > 0);
        relay->resetRoundTrips();
        CHECKED(connectWindow(relay->host(), relay->port(), 50));
        QVERIFY2(form->lbTableNames->count() > 0, "no tables listed");
        QVERIFY2(relay->roundTrips() <= psqlTrips,
                 qPrintable(QStringLiteral("%1 round trips, psql %2")
                                .arg(relay->roundTrips())
                                .arg(psqlTrips)));
    }

    // Every click on a table, the first one after connecting too, is one round
    // trip: the rows and the table's keys travel together. So is a click that
    // the server refuses.
    void tableClickIsOneRoundTrip() {
        CHECKED(connectThroughRelay());
        pgsandbox::exec(kDb, QStringLiteral("drop table gone"));
        struct Click {
            const char* entry;
            int rows; // -1: refused
        };
        for (const Click& c : {Click{"alpha", 2}, Click{"bravo", 1}, Click{"charlie", 0},
                               Click{"delta", 2}, Click{"gone", -1}, Click{"alpha", 2}}) {
            const int trips = tripsOfClick(QString::fromLatin1(c.entry));
            QVERIFY2(
                trips == 1,
                qPrintable(
                    QStringLiteral("%1: %2 round trips").arg(QLatin1String(c.entry)).arg(trips)));
            if (c.rows < 0) {
                QCOMPARE(messages(), QStringList{R"(relation "public.gone" does not exist.)"});
                QVERIFY(!form->ClientDataSet1->Active());
            } else {
                QVERIFY2(form->ClientDataSet1->Active(), c.entry);
                QCOMPARE(form->ClientDataSet1->RecordCount(), c.rows);
            }
        }
        QCOMPARE(messages().size(), 1);
        QCOMPARE(relay->connections(), 1);
    }

    // A query over listed tables takes one round trip, its first run too:
    // the catalogue request for a listed table not read yet travels with its
    // rows. Only columns of a table the list does not hold are learnt after
    // the rows, once per connection.
    void queryRoundTrips() {
        CHECKED(connectThroughRelay());
        struct Query {
            const char* sql;
            int trips;
            int rows;
        };
        for (const Query& q : {
                 Query{"select id, v, at from alpha order by id", 1, 2},
                 Query{"select id, v, at from alpha order by id", 1, 2},
                 Query{"select v, id from alpha where id > 1", 1, 1},
                 // a bytea column: as text, in the same round trip
                 Query{"select b, n from bravo", 1, 1},
                 Query{"select n from bravo where b is not null", 1, 1},
                 // none of the table's columns in the result
                 Query{"select count(*) from echo", 1, 1},
                 Query{"select count(*) + 1 from echo", 1, 1},
                 // words before the statement's first
                 Query{"/* a /* nested */ note */ (select x from charlie)", 1, 0},
                 // a table outside the list: its columns asked after the rows
                 Query{"select * from pg_catalog.pg_am where false", 2, 0},
                 Query{"select * from pg_catalog.pg_am where false", 1, 0},
             }) {
            const int trips = tripsOfQuery(QString::fromUtf8(q.sql));
            QVERIFY2(trips == q.trips, qPrintable(QStringLiteral("%1: %2 round trips")
                                                      .arg(QLatin1String(q.sql))
                                                      .arg(trips)));
            QVERIFY2(messages().isEmpty(), qPrintable(messages().join(QLatin1String(" | "))));
            QCOMPARE(form->ClientDataSet2->RecordCount(), q.rows);
        }
        QCOMPARE(tripsOfQuery(QStringLiteral("select b, n from bravo")), 1);
        QCOMPARE(form->ClientDataSet2->FieldByName(QStringLiteral("n"))->AsString(),
                 QStringLiteral("1.50"));
        QCOMPARE(form->ClientDataSet2->FieldByName(QStringLiteral("b"))->AsBytes(),
                 QByteArray::fromHex("00ff"));
        QCOMPARE(relay->connections(), 1);
    }
};

TARVEL_TEST_MAIN(TestRoundTrips)
#include "tst_roundtrips.moc"
