// The round-trip relay against the sandbox server through libpq: its count is
// the client's turnarounds, bytes pass intact both ways under a delay, and a
// side that closes closes the other.
#include "pgsandbox.h"
#include "relay.h"

#include <QCryptographicHash>
#include <QTest>
#include <QThread>
#include <libpq-fe.h>

using pgsandbox::PgConnection;
using pgsandbox::PgResult;

namespace {

// The caller checks PQstatus: a failed attempt still gives a connection object, which holds the
// message. The byte arrays are named because the values are bare pointers into them, needed until
// the connect returns.
PgConnection connectThrough(const pgsandbox::Relay& relay, const char* application = "tst_relay") {
    const auto& s = pgsandbox::server();
    const QByteArray host = relay.host().toUtf8(), port = relay.port().toUtf8(),
                     user = s.adminUser.toUtf8(), pw = s.adminPassword.toUtf8();
    const char* keys[] = {"host", "port", "user", "password", "dbname", "application_name",
                          nullptr};
    const char* values[] = {host.constData(), port.constData(), user.constData(), pw.constData(),
                            "postgres",       application,      nullptr};
    return PgConnection(PQconnectdbParams(keys, values, 0));
}

// First column of the first row. On failure the error message comes back instead, so a comparison
// fails with the reason in its output.
QString scalar(PGconn* conn, const char* sql) {
    PgResult r(PQexec(conn, sql));
    if (PQresultStatus(r.get()) != PGRES_TUPLES_OK) return QString::fromUtf8(PQerrorMessage(conn));
    return QString::fromUtf8(PQgetvalue(r.get(), 0, 0));
}

// Reads one pipelined statement's results up to its terminating null.
bool pipelineResult(PGconn* conn) {
    // Stays false when no result comes before the null.
    bool ok = false;
    while (PGresult* raw = PQgetResult(conn)) {
        PgResult r(raw);
        ok = PQresultStatus(raw) == PGRES_TUPLES_OK;
    }
    return ok;
}

// Takes one result: unlike a statement's results, a sync is not followed by a null. A null here
// reads as an error status and gives false.
bool pipelineSync(PGconn* conn) {
    PgResult r(PQgetResult(conn));
    return PQresultStatus(r.get()) == PGRES_PIPELINE_SYNC;
}

} // namespace

// Each test has a relay of its own, so its counts start at zero, and aims it at the server itself:
// behind PgBouncer a server session could outlive its client.
class TestRelay : public QObject {
    Q_OBJECT

private slots:
    void countsTheClientsTurnarounds_data() {
        QTest::addColumn<QString>("how");
        QTest::addColumn<int>("statements");
        QTest::addColumn<int>("delayMs");
        QTest::addColumn<int>("roundTrips");
        QTest::newRow("one statement") << "one by one" << 1 << 0 << 1;
        QTest::newRow("three statements, each after the last answer")
            << "one by one" << 3 << 0 << 3;
        // The delay makes a turn longer but adds none, so the count stays 3.
        QTest::newRow("three statements, each after the last answer, delayed")
            << "one by one" << 3 << 20 << 3;
        QTest::newRow("three statements in one pipeline, one sync") << "pipeline" << 3 << 0 << 1;
        // Three writes, none waiting: the answers are still on their way.
        QTest::newRow("three statements in one pipeline, a sync each, delayed")
            << "pipeline, sync each" << 3 << 20 << 1;
    }
    void countsTheClientsTurnarounds() {
        QFETCH(QString, how);
        QFETCH(int, statements);
        QFETCH(int, delayMs);
        QFETCH(int, roundTrips);
        // Declared before conn and so destroyed after it: PQfinish still finds the relay running.
        pgsandbox::Relay relay(pgsandbox::server().adminHost, pgsandbox::server().adminPort,
                               delayMs);
        auto conn = connectThrough(relay);
        QVERIFY2(PQstatus(conn.get()) == CONNECTION_OK, PQerrorMessage(conn.get()));
        QVERIFY(relay.roundTrips() > 1); // the start-up and authentication
        // The last start-up answer has arrived, so the first statement's bytes begin a new turn.
        relay.resetRoundTrips();

        if (how == QLatin1String("one by one")) {
            for (int i = 0; i < statements; ++i)
                QCOMPARE(scalar(conn.get(), "select 1"), QStringLiteral("1"));
        } else {
            const bool syncEach = how.endsWith(QLatin1String("each"));
            QVERIFY(PQenterPipelineMode(conn.get()));
            for (int i = 0; i < statements; ++i) {
                QVERIFY(PQsendQueryParams(conn.get(), "select 1", 0, nullptr, nullptr, nullptr,
                                          nullptr, 0));
                // The sync sends this statement at once. Its answer takes at least 40 ms, 20 each
                // way, which leaves time to send the other two. Without a delay an answer could
                // arrive between two sends and raise the count above 1.
                if (syncEach) QVERIFY(PQpipelineSync(conn.get()));
            }
            if (!syncEach) QVERIFY(PQpipelineSync(conn.get()));
            // Results come in sending order: a statement's own, its null, then the sync if it had
            // one.
            for (int i = 0; i < statements; ++i) {
                QVERIFY2(pipelineResult(conn.get()), PQerrorMessage(conn.get()));
                if (syncEach) QVERIFY(pipelineSync(conn.get()));
            }
            if (!syncEach) QVERIFY(pipelineSync(conn.get()));
            // Fails while results are still unread, so it also shows that none was left.
            QVERIFY(PQexitPipelineMode(conn.get()));
        }
        // No wait is needed: the relay counts a turn before it hands the bytes on, so once the
        // answer is here the count is complete.
        QCOMPARE(relay.roundTrips(), roundTrips);
        QCOMPARE(relay.connections(), 1);
    }

    // Several MiB each way, chunked and delayed, arrive byte for byte.
    void largeValuesPassIntactUnderDelay() {
        pgsandbox::Relay relay(pgsandbox::server().adminHost, pgsandbox::server().adminPort, 3);
        auto conn = connectThrough(relay);
        QVERIFY2(PQstatus(conn.get()) == CONNECTION_OK, PQerrorMessage(conn.get()));
        QByteArray sent(3 * 1024 * 1024, Qt::Uninitialized);
        // Plain letters, as a text parameter ends at its first zero byte. 7919 % 26 is 15, so the
        // pattern starts a, p, e and uses all 26 letters before it repeats.
        for (int i = 0; i < sent.size(); ++i)
            sent[i] = char('a' + (qint64(i) * 7919) % 26); // i * 7919 overflows an int
        const char* values[] = {sent.constData()};
        relay.resetRoundTrips();
        PgResult r(PQexecParams(conn.get(), "select md5($1), repeat($1, 2)", 1, nullptr, values,
                                nullptr, nullptr, 0));
        QVERIFY2(PQresultStatus(r.get()) == PGRES_TUPLES_OK, PQerrorMessage(conn.get()));
        // The md5 checks the way to the server, the repeated value the way back, with 6 MiB.
        QCOMPARE(QByteArray(PQgetvalue(r.get(), 0, 0)),
                 QCryptographicHash::hash(sent, QCryptographicHash::Md5).toHex());
        QVERIFY(QByteArray(PQgetvalue(r.get(), 0, 1)) == sent + sent);
        // The 3 MiB take the relay at least 48 reads of up to 64 KiB, but no answer reaches the
        // client in between, so they are one turn.
        QCOMPARE(relay.roundTrips(), 1);
        // resetRoundTrips leaves the byte counts alone: they include the start-up and the
        // protocol's own bytes, hence a lower bound.
        QVERIFY(relay.clientBytes() > sent.size());
        QVERIFY(relay.serverBytes() > 2 * sent.size());
    }

    // The client going away ends its server session: the relay passes the close on.
    void closingTheClientEndsTheSession() {
        pgsandbox::Relay relay(pgsandbox::server().adminHost, pgsandbox::server().adminPort);
        // Connected past the relay, so it can go on asking after the client has left.
        auto admin = pgsandbox::connectAdmin(QStringLiteral("postgres"));
        const char* count =
            "select count(*) from pg_stat_activity where application_name = 'tst_relay closing'";
        auto conn = connectThrough(relay, "tst_relay closing");
        QVERIFY2(PQstatus(conn.get()) == CONNECTION_OK, PQerrorMessage(conn.get()));
        // Must be 1 first, or the 0 below would also pass for a session that never showed up under
        // this name.
        QCOMPARE(scalar(admin.get(), count), QStringLiteral("1"));
        conn.reset();
        // The session ends some time after PQfinish returns, as the relay and then the server have
        // to notice the close, so the query is repeated.
        QTRY_COMPARE_WITH_TIMEOUT(scalar(admin.get(), count), QStringLiteral("0"), 10000);
    }
};

// Needs no application object: the relay has its own thread, and libpq blocks on this one.
QTEST_APPLESS_MAIN(TestRelay)
#include "tst_relay.moc"
