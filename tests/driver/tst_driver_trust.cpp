// The user's session is the user's: a statement runs once and its rows are
// shown, the driver's own requests never decide the user's transaction, a
// loss is reported by the request that meets it (with the transaction it
// took), a session is never replaced while it lives, every session is UTF-8,
// and a dropped connection ends a request that waits on the server.
#include "driverfixture.h"
#include "pgsandbox.h"

#include <QElapsedTimer>
#include <QTest>
#include <thread>

using namespace drivertest;

namespace {

const QString kDb = QStringLiteral("morlin_trust");


// Waits until `sql` runs on the server (pg_stat_activity says so).
void waitUntilRunning(const char* sql) {
    for (int i = 0; i < 200; ++i) {
        pgsandbox::PgConnection admin = pgsandbox::connectAdmin(kDb);
        const QByteArray q = QByteArray("select 1 from pg_stat_activity where state = 'active' and query = '") +
                             sql + "'";
        pgsandbox::PgResult r(PQexec(admin.get(), q.constData()));
        if (PQntuples(r.get()) > 0) return;
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    throw std::runtime_error("the statement never ran");
}

} // namespace

class TestDriverTrust : public QObject {
    Q_OBJECT

private slots:
    void initTestCase() {
        pgsandbox::ensureRole(QStringLiteral("morlin_small"), QStringLiteral("small pw"));
        pgsandbox::recreateDatabase(kDb, R"(
            create table inbox (id int primary key, body bytea);
            insert into inbox select i, decode(lpad(to_hex(i), 2, '0'), 'hex')
                                from generate_series(1, 5) i;
            create table keyed (id int primary key, name text not null);
            insert into keyed values (1, 'a'), (2, 'b');
            create table log2 (k int);
            create table unread (v text);
            insert into unread values ('one');
            grant select on keyed, unread to morlin_small;
            grant select, insert on log2 to morlin_small;
            grant morlin_small to current_user;
        )");
    }

    // A data-modifying WITH reads "SELECT" as its tag: run again after the
    // table changed, each run deletes one row, and each deleted row is shown.
    void writingWithRunsOnceAndShowsItsRows() {
        const Connection conn = openConnection(kDb);
        QCOMPARE(listTables(conn.get()), QUIVA_OK);
        const QString moveOne = QStringLiteral(
            "with moved as (delete from inbox where id = (select min(id) from inbox) returning *) "
            "select * from moved");
        const Outcome first = run(conn.get(), moveOne);
        QVERIFY2(first.status == QUIVA_OK && !first.fetchFailed, qPrintable(first.error));
        QCOMPARE(first.rows.size(), 1);
        QCOMPARE(first.rows[0][0].toByteArray(), "1");
        pgsandbox::exec(kDb, QStringLiteral("alter table inbox add column noted date"));
        for (const char* id : {"2", "3"}) {
            const Outcome again = run(conn.get(), moveOne);
            QVERIFY2(again.status == QUIVA_OK && !again.fetchFailed, qPrintable(again.error));
            QCOMPARE(again.rows.size(), 1);
            QCOMPARE(again.rows[0][0].toByteArray(), QByteArray(id));
            QCOMPARE(again.columns.size(), 3);
        }
        QCOMPARE(pgsandbox::serverRows(kDb, QStringLiteral("select min(id), count(*) from inbox")),
                 QStringList{"4\t2"});
    }

    // Inside a transaction block, a catalogue the login may not read fails
    // the driver's own requests (a query's column request, a table's index
    // and column requests); the block stays as it was and commits.
    void ownRequestsNeverDecideTheTransaction() {
        const RevokedCatalogue revoked(kDb, {QStringLiteral("pg_attribute"), QStringLiteral("pg_index")});
        const Connection conn =
            openConnection(kDb, QStringLiteral("morlin_small"), QStringLiteral("small pw"));
        QCOMPARE(listTables(conn.get()), QUIVA_OK);
        QCOMPARE(run(conn.get(), "begin").status, QUIVA_NO_ROWSET);
        const Outcome inserted = run(conn.get(), "insert into log2 values (1) returning k");
        QVERIFY2(inserted.status == QUIVA_OK && !inserted.fetchFailed, qPrintable(inserted.error));
        QCOMPARE(inserted.rows.size(), 1);
        const Outcome table = run(conn.get(), R"( select * from "keyed")", R"("keyed")");
        QVERIFY2(table.status == QUIVA_OK && !table.fetchFailed, qPrintable(table.error));
        QCOMPARE(table.rows.size(), 2);
        QCOMPARE(scalar(conn.get(), "select count(*) from log2"), "1");
        QCOMPARE(run(conn.get(), "commit").status, QUIVA_NO_ROWSET);
        QCOMPARE(pgsandbox::serverRows(kDb, QStringLiteral("select count(*) from log2")),
                 QStringList{"1"});
    }

    // A session ended after a statement's rows, inside a transaction block:
    // the statement is complete, so its rows stand; the loss, met by the
    // column request after the rows, is the next request's whole answer, and
    // says the transaction went with it.
    void lossAfterTheRowsIsReportedWithItsTransaction() {
        const Connection conn = openConnection(kDb);
        QCOMPARE(run(conn.get(), "set idle_in_transaction_session_timeout = 300").status,
                 QUIVA_NO_ROWSET);
        QCOMPARE(run(conn.get(), "begin").status, QUIVA_NO_ROWSET);
        QCOMPARE(run(conn.get(), "insert into log2 values (2)").status, QUIVA_NO_ROWSET);
        quiva_cursor* raw = nullptr;
        QCOMPARE(api().execute(conn.get(), "select v from unread", nullptr, &raw), QUIVA_OK);
        const Cursor cursor(raw);
        const quiva_cell* cells = nullptr;
        QCOMPARE(api().cursor_fetch(raw, &cells), 1);
        // A slow reader: the server ends the idle transaction's session.
        std::this_thread::sleep_for(std::chrono::milliseconds(900));
        QCOMPARE(api().cursor_fetch(raw, &cells), 0);
        QCOMPARE(api().transaction_state(conn.get()), int(QUIVA_TX_LOST));
        const Outcome next = run(conn.get(), "select 1");
        QCOMPARE(next.status, QUIVA_ERROR);
        const QString error = next.error;
        QVERIFY2(error.endsWith("; the open transaction was rolled back"), qPrintable(error));
        QVERIFY2(!error.contains(QLatin1Char('\n')), qPrintable(error));
        // The next request connects again, in autocommit; nothing was kept.
        QCOMPARE(scalar(conn.get(), "select count(*) from log2 where k = 2"), "0");
        // Outside a transaction block a loss is reported as it is.
        pgsandbox::exec(kDb, QStringLiteral("select pg_terminate_backend(%1)")
                                 .arg(scalar(conn.get(), "select pg_backend_pid()")));
        const Outcome plain = run(conn.get(), "select 1");
        QCOMPARE(plain.status, QUIVA_ERROR);
        QVERIFY2(!plain.error.contains("rolled back"), qPrintable(plain.error));
    }

    // A row of more than 16 MiB leaves the session as it was: its role, its
    // temporary tables, its backend.
    void largeValueKeepsTheSession() {
        const Connection conn = openConnection(kDb);
        const QString pid = scalar(conn.get(), "select pg_backend_pid()");
        QCOMPARE(run(conn.get(), "set role morlin_small").status, QUIVA_NO_ROWSET);
        QCOMPARE(run(conn.get(), "create temporary table mine (v int)").status, QUIVA_NO_ROWSET);
        const Outcome big = run(conn.get(), "select decode(repeat('ab', 17 << 20), 'hex')");
        QVERIFY2(big.status == QUIVA_OK && !big.fetchFailed, qPrintable(big.error));
        QCOMPARE(big.rows.value(0).value(0).toByteArray().size(), 2 + 2 * (17 << 20));
        QCOMPARE(scalar(conn.get(), "select current_user"), "morlin_small");
        QCOMPARE(scalar(conn.get(), "select count(*) from mine"), "0");
        QCOMPARE(scalar(conn.get(), "select pg_backend_pid()"), pid);
    }

    // Every session is UTF-8, whatever the database's encoding and whatever
    // client_encoding the parameters name: names and values read as psql
    // shows them with UTF8.
    void latin1DatabaseReadsAsUtf8() {
        const QString db = QStringLiteral("morlin_trust_latin1");
        pgsandbox::dropDatabase(db);
        pgsandbox::exec(QStringLiteral("postgres"),
                        QStringLiteral("create database %1 encoding 'LATIN1' template template0 "
                                       "locale 'C'").arg(db));
        // Written in ASCII, so that the fixture's own encoding plays no part.
        pgsandbox::exec(db, QStringLiteral(R"(create table U&"gr\00f6\00dfe" (name text);
                                              insert into U&"gr\00f6\00dfe" values (U&'M\00fcller'))"));
        Params params = sandboxParams(db);
        params << qMakePair(QByteArray("client_encoding"), QByteArray("LATIN1"));
        Connected c = tryConnect(params);
        QVERIFY2(c.status == QUIVA_OK, qPrintable(c.error));
        QCOMPARE(api().client_encoding(c.conn.get()), "UTF8");
        QStringList names;
        QCOMPARE(listTables(c.conn.get(), &names), QUIVA_OK);
        QCOMPARE(names, QStringList{QStringLiteral("größe")});
        QCOMPARE(scalar(c.conn.get(), QStringLiteral("select 'é'")), QStringLiteral("é"));
        const Outcome found = run(c.conn.get(), QStringLiteral(R"( select * from "größe")"),
                                  QStringLiteral(R"("größe")").toUtf8());
        QVERIFY2(found.status == QUIVA_OK && !found.fetchFailed, qPrintable(found.error));
        QCOMPARE(found.rows.size(), 1);
        QCOMPARE(QString::fromUtf8(found.rows[0][0].toByteArray()), QStringLiteral("Müller"));
        QCOMPARE(scalar(c.conn.get(),
                        QStringLiteral("select count(*) from \"größe\" where name = 'Müller'")),
                 "1");
        // What LATIN1 cannot hold fails with the server's own conversion error.
        const Outcome refused = run(c.conn.get(), QStringLiteral("select 'ǅ'::text from \"größe\""));
        QCOMPARE(refused.status, QUIVA_ERROR);
        QCOMPARE(refused.sqlstate, "22P05");
    }

    // A request waiting on a server that does not answer ends at once when
    // the connection is dropped, as a lost connection; the next one connects again.
    void dropEndsTheWaitingRequest() {
        const Connection conn = openConnection(kDb);
        const QString pid = scalar(conn.get(), "select pg_backend_pid()");
        QElapsedTimer waited;
        std::thread dropper([&] {
            waitUntilRunning("select pg_sleep(60)");
            waited.start();
            api().drop(conn.get());
        });
        const Outcome o = run(conn.get(), "select pg_sleep(60)");
        dropper.join();
        QVERIFY(waited.elapsed() < 10000);
        QCOMPARE(o.status, QUIVA_ERROR);
        // Outside a block the statement's own Sync commits it: it never came.
        QCOMPARE(o.error, "The connection was dropped while waiting for the server; "
                          "whether the statement's work committed is unknown");
        QVERIFY2(o.sqlstate.startsWith("08"), qPrintable(o.sqlstate));
        QVERIFY(scalar(conn.get(), "select pg_backend_pid()") != pid);
        api().drop(conn.get()); // nothing runs: nothing happens
        QCOMPARE(scalar(conn.get(), "select 1"), "1");
    }
};

QTEST_GUILESS_MAIN(TestDriverTrust)
#include "tst_driver_trust.moc"
