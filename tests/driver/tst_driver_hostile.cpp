// A hostile user against the driver's row delivery (a row, or on libpq 17+
// a chunk of rows, at a time): results at the edges of a chunk, failures in
// the middle of a result, stops from the server, from the user and from
// another session, and the session after each. Runs on libpq 15 (single
// rows) and libpq 18 (chunks), directly and through PgBouncer.
#include "driverfixture.h"
#include "pgsandbox.h"

#include <QFile>
#include <QTest>
#include <chrono>
#include <thread>

using namespace drivertest;

namespace {

const QString kDb = QStringLiteral("morlin_hostile");
const QString kSlowRole = QStringLiteral("hostile_slow"); // statement_timeout 300 ms
const QString kDoomedRole = QStringLiteral("hostile_doomed"); // ended by another session
const QString kLockedRole = QStringLiteral("hostile_locked"); // lock_timeout 1 s
const QString kPassword = QStringLiteral("hostile pw");

// The process's resident memory now, in MiB.
qint64 residentMiB() {
    QFile f(QStringLiteral("/proc/self/status"));
    if (!f.open(QIODevice::ReadOnly)) return -1;
    for (const QByteArray& line : f.readAll().split('\n'))
        if (line.startsWith("VmRSS:")) return line.mid(6).trimmed().split(' ').value(0).toLongLong() / 1024;
    return -1;
}

// The first column of every row, as numbers.
QList<int> firstColumn(const Outcome& o) {
    QList<int> out;
    for (const QVariantList& row : o.rows)
        out << (row.isEmpty() ? -1 : row[0].toByteArray().toInt());
    return out;
}

QList<int> oneTo(int n) {
    QList<int> out;
    for (int i = 1; i <= n; ++i) out << i;
    return out;
}

// Runs `sql` and reads `rows` of it; the open cursor, or throws.
Cursor openAndRead(quiva_conn* conn, const char* sql, int rows) {
    quiva_cursor* raw = nullptr;
    if (api().execute(conn, sql, nullptr, &raw) != QUIVA_OK)
        throw std::runtime_error(std::string("did not run: ") + api().last_error(conn));
    Cursor cursor(raw);
    const quiva_cell* cells = nullptr;
    for (int i = 0; i < rows; ++i)
        if (api().cursor_fetch(raw, &cells) != 1)
            throw std::runtime_error(std::string("no row ") + std::to_string(i) + ": " +
                                     api().last_error(conn));
    return cursor;
}

// Reads the rest: 0 at the end of the rows, -1 on a failure.
int readToEnd(quiva_cursor* cursor) {
    const quiva_cell* cells = nullptr;
    int got;
    while ((got = api().cursor_fetch(cursor, &cells)) == 1) {
    }
    return got;
}

// The session still serves a statement, and it is not canceled.
void checkSessionServes(quiva_conn* conn) {
    const Outcome o = run(conn, "select pg_sleep(0.05), 42");
    QVERIFY2(o.status == QUIVA_OK && !o.fetchFailed,
             qPrintable(o.error + QStringLiteral(" [") + o.sqlstate + "]"));
    QCOMPARE(o.rows.value(0).value(1).toByteArray(), QByteArray("42"));
}

} // namespace

class TestDriverHostile : public QObject {
    Q_OBJECT

private slots:
    void initTestCase() {
        pgsandbox::ensureRole(kSlowRole, kPassword);
        pgsandbox::ensureRole(kDoomedRole, kPassword);
        pgsandbox::ensureRole(kLockedRole, kPassword);
        pgsandbox::exec(QStringLiteral("postgres"),
                        QStringLiteral("alter role %1 set statement_timeout = 300;"
                                       "alter role %2 set lock_timeout = 1000").arg(kSlowRole, kLockedRole));
        QString edges;
        for (const int n : {0, 1, 63, 64, 65, 128, 129})
            edges += QStringLiteral("create table rows_%1 as select g from generate_series(1, %1) g;"
                                    "create table empty_%1 (); insert into empty_%1 select from generate_series(1, %1);")
                         .arg(n);
        pgsandbox::recreateDatabase(kDb, edges + QStringLiteral(R"(
            create view fails_at_1000 as select g, 1 / (1000 - g) as q from generate_series(1, 2000) g;
            create table many as select g, repeat('x', 100) as pad from generate_series(1, 500000) g;
            create table inbox (id int primary key, body bytea);
            insert into inbox values (1, '\x01');
            create table wlog (n int);
            create table parent (id int primary key);
            create table child (id int references parent deferrable initially deferred);
            create function noisy(n int) returns int language plpgsql as
                $$ begin raise notice 'row %', n; return n; end $$;
            grant select on all tables in schema public to public;
            analyze;
        )"));
    }

    // Results of as many rows as fit in no, one, or one and a bit chunk, of
    // columns and of none, as a query and as a table: every row, in order.
    void rowCountsAtChunkEdges_data() {
        QTest::addColumn<int>("rows");
        QTest::addColumn<bool>("noColumns");
        QTest::addColumn<bool>("table");
        for (const int n : {0, 1, 63, 64, 65, 128, 129})
            for (const bool none : {false, true})
                for (const bool table : {false, true})
                    QTest::addRow("%d rows%s%s", n, none ? ", no columns" : "", table ? ", table" : "")
                        << n << none << table;
    }
    void rowCountsAtChunkEdges() {
        QFETCH(int, rows);
        QFETCH(bool, noColumns);
        QFETCH(bool, table);
        const Connection conn = openConnection(kDb);
        const QString name = QStringLiteral("%1_%2").arg(noColumns ? "empty" : "rows").arg(rows);
        const Outcome o = table ? run(conn.get(), " select * from \"" + name + "\"", '"' + name.toUtf8() + '"')
                                : run(conn.get(), noColumns ? QStringLiteral("select from %1").arg(name)
                                                            : QStringLiteral("select g from %1 order by g").arg(name));
        QVERIFY2(o.status == QUIVA_OK && !o.fetchFailed, qPrintable(o.error));
        QCOMPARE(o.rows.size(), rows);
        QCOMPARE(o.columns.size(), noColumns ? 0 : 1);
        if (!noColumns) {
            QList<int> got = firstColumn(o);
            std::sort(got.begin(), got.end()); // a table's select has no order
            QCOMPARE(got, oneTo(rows));
        }
        checkSessionServes(conn.get());
    }

    // A statement that fails after some chunks have come: the rows before
    // the failure, then the server's error, never the end of the rows; in a
    // transaction block the server's own refusal after it, and the session
    // serves again once the block is rolled back.
    void failsMidStream_data() {
        QTest::addColumn<QString>("sql");
        QTest::addColumn<QByteArray>("table");
        QTest::addColumn<bool>("block");
        for (const bool block : {false, true}) {
            const char* in = block ? ", in a block" : "";
            QTest::addRow("query%s", in)
                << "select g, 1 / (1000 - g) from generate_series(1, 2000) g" << QByteArray() << block;
            QTest::addRow("table%s", in) << R"( select * from "fails_at_1000")" << QByteArray(R"("fails_at_1000")") << block;
            QTest::addRow("described first, binary%s", in)
                << "select g, 1 / (1000 - g), (select body from inbox) from generate_series(1, 2000) g"
                << QByteArray() << block;
            QTest::addRow("described first, text%s", in)
                << "select g, 1 / (1000 - g) from generate_series(1, 2000) g where exists (select from inbox)"
                << QByteArray() << block;
        }
    }
    void failsMidStream() {
        QFETCH(QString, sql);
        QFETCH(QByteArray, table);
        QFETCH(bool, block);
        const Connection conn = openConnection(kDb);
        QCOMPARE(listTables(conn.get()), QUIVA_OK);
        if (block) QCOMPARE(run(conn.get(), "begin").status, int(QUIVA_NO_ROWSET));
        const Outcome o = run(conn.get(), sql, table);
        QCOMPARE(o.status, int(QUIVA_OK));
        QVERIFY2(o.fetchFailed, "the rows ended as if whole");
        QCOMPARE(o.error, QStringLiteral("division by zero"));
        QCOMPARE(o.sqlstate, QStringLiteral("22012"));
        QVERIFY2(o.rows.size() < 1000, qPrintable(QString::number(o.rows.size())));
        QCOMPARE(firstColumn(o), oneTo(o.rows.size()));
        if (block) {
            const Outcome refused = run(conn.get(), "select 1");
            QCOMPARE(refused.sqlstate, QStringLiteral("25P02"));
            QCOMPARE(refused.error, QStringLiteral("current transaction is aborted, commands "
                                                   "ignored until end of transaction block"));
            // A click too: the driver's own savepoint never mends the block.
            const Outcome click = run(conn.get(), R"( select * from "fails_at_1000")", "\"fails_at_1000\"");
            QCOMPARE(click.sqlstate, QStringLiteral("25P02"));
            QCOMPARE(api().transaction_state(conn.get()), int(QUIVA_TX_FAILED));
            QCOMPARE(run(conn.get(), "rollback").status, int(QUIVA_NO_ROWSET));
        }
        checkSessionServes(conn.get());
    }

    // Every row came, then the commit failed (a deferred constraint): the
    // rows end in the commit's error, never as if whole, and nothing stays.
    void commitFailsAfterTheRows_data() {
        QTest::addColumn<int>("rows");
        for (const int n : {0, 64, 65, 300})
            QTest::addRow("%d rows", n) << n;
    }
    void commitFailsAfterTheRows() {
        QFETCH(int, rows);
        const Connection conn = openConnection(kDb);
        const Outcome o = run(conn.get(), QStringLiteral(
            "with w as (insert into child values (1) returning id) "
            "select g from generate_series(1, %1) g, w order by g").arg(rows));
        QCOMPARE(o.status, int(QUIVA_OK));
        QVERIFY2(o.fetchFailed, "the rows ended as if whole");
        QCOMPARE(o.sqlstate, QStringLiteral("23503"));
        QCOMPARE(pgsandbox::serverRows(kDb, QStringLiteral("select count(*) from child")).value(0),
                 QStringLiteral("0"));
        checkSessionServes(conn.get());
    }

    // Stopped by the server mid-stream: its own words and SQLSTATE, and the
    // next statement runs.
    void serverStopsMidStream_data() {
        QTest::addColumn<QString>("sql");
        QTest::addColumn<QString>("error");
        QTest::newRow("statement_timeout after some chunks")
            << "select g, pg_sleep(0.001) from generate_series(1, 100000) g"
            << "canceling statement due to statement timeout";
        QTest::newRow("statement_timeout, rows a while apart")
            << "select g, pg_sleep(case when g > 70 then 1 else 0 end) from generate_series(1, 100) g"
            << "canceling statement due to statement timeout";
    }
    void serverStopsMidStream() {
        QFETCH(QString, sql);
        QFETCH(QString, error);
        const Connection conn = openConnection(kDb, kSlowRole, kPassword);
        const Outcome o = run(conn.get(), sql);
        QCOMPARE(o.status, int(QUIVA_OK));
        QVERIFY(o.fetchFailed);
        QCOMPARE(o.error, error);
        QCOMPARE(o.sqlstate, QStringLiteral("57014"));
        QVERIFY(!o.rows.isEmpty());
        QCOMPARE(firstColumn(o), oneTo(o.rows.size()));
        const Outcome next = run(conn.get(), "select 1");
        QVERIFY2(next.status == QUIVA_OK && !next.fetchFailed, qPrintable(next.error));
    }

    // Another session ends ours while its rows stream: a loss, reported as
    // the server said it; the next statement connects again.
    void terminatedMidStream() {
        const Connection conn = openConnection(kDb, kDoomedRole, kPassword);
        Cursor cursor = openAndRead(conn.get(), "select g, repeat('x', 100) from generate_series(1, 50000000) g", 200);
        QVERIFY(pgsandbox::terminateSessions(kDb, kDoomedRole) >= 1); // PgBouncer keeps a pool
        QCOMPARE(readToEnd(cursor.get()), -1);
        // The server's own words when it could send them; when it was ended in
        // the middle of a message it cannot, and libpq's words of the loss
        // (over TLS "SSL SYSCALL error: EOF detected") are the report. PgBouncer
        // passes the server's words on when they reach it before the close, and
        // says its own when the close comes first.
        const QString state = QString::fromLatin1(api().last_sqlstate(conn.get()));
        const QString error = QString::fromUtf8(api().last_error(conn.get()));
        QVERIFY2((state == "57P01" && error == "terminating connection due to administrator command") ||
                     (state == "08006" && !error.isEmpty()) ||
                     (viaBouncer() && state == "08P01" && error == "server conn crashed?"),
                 qPrintable(state + ": " + error));
        cursor.reset();
        checkSessionServes(conn.get());
    }

    // The user's Cancel while chunks stream: the rows end in the server's
    // cancel, never as if whole, and the next statement is not canceled.
    // Five times, so that a cancel that lands late shows.
    void cancelMidStreamThenNext_data() {
        QTest::addColumn<bool>("readOn"); // read to the failure, or close at once
        QTest::addColumn<bool>("table");
        for (const bool table : {false, true}) {
            QTest::addRow("read on%s", table ? ", table" : "") << true << table;
            QTest::addRow("close at once%s", table ? ", table" : "") << false << table;
        }
    }
    void cancelMidStreamThenNext() {
        QFETCH(bool, readOn);
        QFETCH(bool, table);
        const Connection conn = openConnection(kDb);
        QCOMPARE(listTables(conn.get()), QUIVA_OK);
        for (int i = 0; i < 5; ++i) {
            quiva_cursor* raw = nullptr;
            QCOMPARE(api().execute(conn.get(),
                                   table ? R"( select * from "many")"
                                         : "select g, repeat('x', 100) from generate_series(1, 50000000) g",
                                   table ? R"("many")" : nullptr, &raw),
                     int(QUIVA_OK));
            Cursor cursor(raw);
            const quiva_cell* cells = nullptr;
            for (int r = 0; r < 300; ++r)
                QCOMPARE(api().cursor_fetch(raw, &cells), 1);
            char err[256];
            QCOMPARE(api().cancel(conn.get(), err, sizeof err), int(QUIVA_OK));
            if (readOn) {
                int rows = 300, got = 0;
                while ((got = api().cursor_fetch(raw, &cells)) == 1) ++rows;
                // A table's COPY stream may outrun the cancel request on a
                // loaded machine: the server had sent its last row, and the
                // rows are whole. Never fewer as if whole.
                if (got == 0 && table) {
                    QCOMPARE(rows, 500000);
                    cursor.reset();
                    checkSessionServes(conn.get());
                    continue;
                }
                QCOMPARE(got, -1);
                QCOMPARE(QString::fromLatin1(api().last_sqlstate(conn.get())), QStringLiteral("57014"));
                QCOMPARE(QString::fromUtf8(api().last_error(conn.get())),
                         QStringLiteral("canceling statement due to user request"));
            }
            cursor.reset();
            checkSessionServes(conn.get());
        }
    }

    // The data layer's budget stop when the statement is nearly done: a
    // cancel, then the cursor closed at once and the next statement sent.
    // Twenty times; none of the next statements may be canceled.
    void stopNearTheEndThenNext() {
        const Connection conn = openConnection(kDb);
        int canceled = 0;
        for (int i = 0; i < 20; ++i) {
            Cursor cursor = openAndRead(conn.get(), "select g, repeat('x', 1000) from generate_series(1, 300) g", 1);
            char err[256];
            api().cancel(conn.get(), err, sizeof err);
            cursor.reset();
            const Outcome o = run(conn.get(), "select pg_sleep(0.2), 1");
            if (o.status != QUIVA_OK || o.fetchFailed) {
                ++canceled;
                qWarning("run %d: %s [%s]", i, qPrintable(o.error), qPrintable(o.sqlstate));
            }
        }
        QCOMPARE(canceled, 0);
    }

    // Statements the extended protocol refuses, or the driver does: the
    // reason, and the session serves on. A refused COPY has written nothing.
    void refusedStatements_data() {
        QTest::addColumn<QString>("sql");
        QTest::addColumn<QString>("error");
        QTest::addColumn<QString>("sqlstate");
        QTest::addColumn<QString>("written"); // rows of wlog afterwards
        const QString ranOut =
            QStringLiteral("COPY is not supported in a query; it ran, and its output was discarded");
        QTest::newRow("two statements")
            << "select 1; select 2" << "cannot insert multiple commands into a prepared statement"
            << "42601" << "0";
        QTest::newRow("two statements, described first")
            << "select body from inbox; select 2"
            << "cannot insert multiple commands into a prepared statement" << "42601" << "0";
        QTest::newRow("copy out, many rows")
            << "copy (select g from generate_series(1, 200000) g) to stdout" << ranOut << "0A000"
            << "0";
        QTest::newRow("copy out failing midway")
            << "copy (select 1 / (1000 - g) from generate_series(1, 2000) g) to stdout"
            << "division by zero" << "22012" << "0";
        QTest::newRow("copy in") << "copy wlog from stdin" << "COPY is not supported in a query"
                                 << "0A000" << "0";
        QTest::newRow("copy out, described first")
            << "copy (select body from inbox) to stdout" << ranOut << "0A000" << "0";
        QTest::newRow("copy in, described first")
            << "copy inbox from stdin" << "COPY is not supported in a query" << "0A000" << "0";
        // It ran by the time its output came: the report must not say it was refused unrun.
        QTest::newRow("copy out of a write")
            << "copy (insert into wlog values (1) returning n) to stdout" << ranOut << "0A000"
            << "1";
    }
    void refusedStatements() {
        QFETCH(QString, sql);
        QFETCH(QString, error);
        QFETCH(QString, sqlstate);
        QFETCH(QString, written);
        pgsandbox::exec(kDb, QStringLiteral("truncate wlog"));
        const Connection conn = openConnection(kDb);
        QCOMPARE(listTables(conn.get()), QUIVA_OK);
        const Outcome o = run(conn.get(), sql);
        QCOMPARE(o.status, int(QUIVA_ERROR));
        QCOMPARE(o.error, error);
        QCOMPARE(o.sqlstate, sqlstate);
        checkSessionServes(conn.get());
        QCOMPARE(pgsandbox::serverRows(kDb, QStringLiteral("select count(*) from wlog")).value(0),
                 written);
    }

    // A notice before every row: every row comes, in order.
    void noticesAmidRows() {
        const Connection conn = openConnection(kDb);
        const Outcome o = run(conn.get(), "select noisy(g) from generate_series(1, 200) g");
        QVERIFY2(o.status == QUIVA_OK && !o.fetchFailed, qPrintable(o.error));
        QCOMPARE(firstColumn(o), oneTo(200));
    }

    // A table the list says pays in binary, locked by another session: the
    // click meets lock_timeout once and reports it; it is not sent a second
    // time (as text) to wait once more.
    void lockedTableWaitsOnce() {
        auto holder = pgsandbox::connectAdmin(kDb);
        pgsandbox::PgResult locked(PQexec(holder.get(), "begin; lock table inbox in access exclusive mode"));
        QCOMPARE(PQresultStatus(locked.get()), PGRES_COMMAND_OK);
        const Connection conn = openConnection(kDb, kLockedRole, kPassword);
        QCOMPARE(listTables(conn.get()), QUIVA_OK);
        // The lock is met at Parse, before anything is logged as executed:
        // the server log's errors tell how often it was met.
        QFile serverLog(pgsandbox::server().logPath);
        const qint64 from = serverLog.size();
        const Outcome o = run(conn.get(), R"( select * from "inbox")", R"("inbox")");
        QCOMPARE(o.sqlstate, QStringLiteral("55P03"));
        QVERIFY(serverLog.open(QIODevice::ReadOnly) && serverLog.seek(from));
        const QString logged = QString::fromUtf8(serverLog.readAll());
        QCOMPARE(logged.count(QStringLiteral("[%1] ERROR:  canceling statement due to lock timeout")
                                  .arg(kDb)),
                 1);
    }

    // Rows of 4 MiB each: the memory budget sees what has come only as rows
    // are handed out, so no more than a few may wait unseen in libpq (a
    // table bulk loaded and never analyzed, and a query that makes large
    // values, say nothing of their size beforehand).
    void largeRowsWaitFewAtATime_data() {
        QTest::addColumn<QString>("sql");
        QTest::addColumn<QByteArray>("table");
        QTest::newRow("query of large values")
            << "select g, repeat(md5(g::text), 131072) from generate_series(1, 80) g" << QByteArray();
        QTest::newRow("table never analyzed") << R"( select * from "fat")" << QByteArray(R"("fat")");
    }
    void largeRowsWaitFewAtATime() {
        QFETCH(QString, sql);
        QFETCH(QByteArray, table);
        // Rows of 4 MiB that do not compress, bulk loaded just now: not analyzed yet.
        pgsandbox::exec(kDb, QStringLiteral(R"(
            drop table if exists fat;
            create table fat (id int, v text);
            alter table fat alter column v set storage external;
            insert into fat select g, repeat(md5(g::text), 131072) from generate_series(1, 80) g;
            grant select on fat to public;
        )"));
        const Connection conn = openConnection(kDb);
        QCOMPARE(listTables(conn.get()), QUIVA_OK);
        QCOMPARE(pgsandbox::serverRows(kDb, QStringLiteral("select reltuples from pg_class where relname = 'fat'")),
                 QStringList{"-1"});
        const qint64 before = residentMiB();
        quiva_cursor* raw = nullptr;
        QCOMPARE(api().execute(conn.get(), sql.toUtf8().constData(),
                               table.isEmpty() ? nullptr : table.constData(), &raw),
                 int(QUIVA_OK));
        Cursor cursor(raw);
        const quiva_cell* cells = nullptr;
        QCOMPARE(api().cursor_fetch(raw, &cells), 1);
        const qint64 grown = residentMiB() - before;
        // One row is 4 MiB; libpq's buffer may double it. 64 rows are 256 MiB.
        QVERIFY2(grown < 40, qPrintable(QStringLiteral("%1 MiB held for the first row (row mode %2)")
                                            .arg(grown)
                                            .arg(QLatin1String(api().row_mode()))));
    }
};

QTEST_GUILESS_MAIN(TestDriverHostile)
#include "tst_driver_hostile.moc"
