// A hostile user's review of the session's state: each case is a fault
// found (or a rule tried) against the real server, kept as a reproducer.
#include "driverfixture.h"
#include "pgsandbox.h"

#include <QTest>
#include <chrono>
#include <future>
#include <thread>

using namespace drivertest;

namespace {

const QString kDb = QStringLiteral("morlin_review");

QString serverValue(const QString& sql) { return pgsandbox::serverRows(kDb, sql).value(0); }

ServerPoller& server() {
    static ServerPoller poller(kDb);
    return poller;
}

QString waitingQuery(const QString& pid, const QString& waitEventType) {
    return QStringLiteral("select 1 from pg_stat_activity where pid = %1 and wait_event_type = '%2'")
        .arg(pid, waitEventType);
}

// The polling session's cache warmed for the queries it runs while a catalogue table is locked.
void warmPoller(const QString& pid) {
    server().waitUntil(waitingQuery(pid, QStringLiteral("Lock")), 1);
    server().waitUntil(QStringLiteral("select pg_terminate_backend(0)"), 1);
}

// A session of its own that runs SQL and keeps its transaction open.
class Other {
public:
    Other() : pg_(pgsandbox::connectAdmin(kDb)) {}
    void run(const char* sql) {
        pgsandbox::PgResult r(PQexec(pg_.get(), sql));
        const ExecStatusType st = PQresultStatus(r.get());
        if (st != PGRES_COMMAND_OK && st != PGRES_TUPLES_OK)
            throw std::runtime_error(PQerrorMessage(pg_.get()));
    }
    QString pid() const { return QString::number(PQbackendPID(pg_.get())); }

private:
    pgsandbox::PgConnection pg_;
};


struct Read {
    QString mode;  // cursor_row_mode
    QString types; // the columns' type oids
    int rows = 0;
    QString error;
};

// Reads `sql` to the end and tells how its rows came.
Read readAll(quiva_conn* conn, const QByteArray& sql, const QByteArray& table = {}) {
    Read out;
    quiva_cursor* raw = nullptr;
    if (api().execute(conn, sql.constData(), table.isEmpty() ? nullptr : table.constData(), &raw) !=
        QUIVA_OK) {
        out.error = lastError(conn);
        return out;
    }
    const Cursor cursor(raw);
    out.mode = QString::fromLatin1(api().cursor_row_mode(raw));
    for (const Column& c : columnsOf(raw)) out.types += QString::number(c.typeOid) + ' ';
    const quiva_cell* cells = nullptr;
    int r = 0;
    while ((r = api().cursor_fetch(raw, &cells)) == 1) ++out.rows;
    if (r < 0) out.error = lastError(conn);
    return out;
}

bool chunksAvailable() { return QByteArray(api().row_mode()) == "chunked"; }

// The table racy as it starts: 100 rows of two integers.
void resetRacy() {
    pgsandbox::exec(kDb, "drop table if exists racy; create table racy (id int, v int);"
                         "insert into racy select g, g from generate_series(1, 100) g");
}

// A click on racy, read to the end on a thread of its own.
std::future<Read> clickRacy(quiva_conn* conn) {
    return std::async(std::launch::async,
                      [conn] { return readAll(conn, R"( select * from "racy")", R"("racy")"); });
}

} // namespace

class TestDriverReview : public QObject {
    Q_OBJECT

private slots:
    void initTestCase() {
        pgsandbox::recreateDatabase(kDb, QStringLiteral(
            "create table ledger (k int);"
            "create table racy (id int, v int);"
            "insert into racy select g, g from generate_series(1, 100) g;"
            "create table keyed (id int primary key, note text);"
            "insert into keyed values (3, 'c'), (1, 'a'), (2, 'b');"
            "create procedure fill(target text) language plpgsql as $$"
            "  begin insert into ledger values (1); commit; insert into ledger values (2); end $$;"
            "analyze"));
    }

    // The list read the table's column types; the select waits on a lock
    // held by an ALTER TABLE that widens a column. When the select runs, its
    // rows are not those the list bounded: they must not come in chunks.
    void alterBetweenListAndSelect() {
        SESSION_ONLY();
        if (!chunksAvailable()) QSKIP("libpq takes no chunks here");
        resetRacy();
        const Connection conn = openConnection(kDb);
        QCOMPARE(listTables(conn.get()), QUIVA_OK);
        const QString pid = scalar(conn.get(), "select pg_backend_pid()");
        Other alter;
        alter.run("begin");
        alter.run("alter table racy alter column v type text");
        alter.run("update racy set v = repeat('x', 100000)");
        auto click = clickRacy(conn.get());
        server().waitUntilWaiting(pid, QStringLiteral("Lock"));
        alter.run("commit");
        const Read read = click.get();
        QVERIFY2(read.error.isEmpty(), qPrintable(read.error));
        QCOMPARE(read.rows, 100);
        QCOMPARE(read.types, QStringLiteral("23 25 ")); // int, text
        // Rows of 100 kB: the budget must see each.
        QCOMPARE(read.mode, QStringLiteral("copy")); // a row at a time
    }

    // Outside a block a click's description, the driver's own requests and
    // its rows are one transaction: the lock its description took holds
    // until the rows are read. An ALTER that comes while the own requests
    // wait (on a locked catalogue) waits for the click, whose rows keep the
    // columns it described.
    void alterWaitsForTheClicksRows() {
        SESSION_ONLY();
        resetRacy();
        const Connection conn = openConnection(kDb);
        // The table in the session's cache: only the own requests need the locked catalogue.
        QCOMPARE(run(conn.get(), "select * from racy").status, QUIVA_OK);
        const QString pid = scalar(conn.get(), "select pg_backend_pid()");
        warmPoller(pid);
        Other lock, alter;
        alter.run("select * from racy limit 0");
        lock.run("begin");
        lock.run("lock table pg_catalog.pg_index in access exclusive mode");
        auto click = clickRacy(conn.get());
        server().waitUntilWaiting(pid, QStringLiteral("Lock"));
        auto altered = std::async(std::launch::async, [&] {
            alter.run("alter table racy add column extra text not null default 'x'");
        });
        server().waitUntilWaiting(alter.pid(), QStringLiteral("Lock"));
        lock.run("rollback");
        const Read read = click.get();
        altered.get();
        QVERIFY2(read.error.isEmpty(), qPrintable(read.error));
        QCOMPARE(read.rows, 100);
        QCOMPARE(read.types, QStringLiteral("23 23 "));
        QCOMPARE(serverValue("select count(*) from racy where extra = 'x'"), "100");
    }

    // A statement runs as Parse, Describe, Bind and Execute under one Sync;
    // on its first run over an unread listed table the catalogue request
    // follows in the same pipeline, only after statements that cannot begin
    // or end a block. Statements the server runs only outside a transaction
    // block, or that end transactions themselves, must run as they would
    // in psql.
    void describedFirstRunsLikeAPlainStatement_data() {
        QTest::addColumn<QByteArray>("sql");
        QTest::addColumn<QString>("check");    // a query on the server afterwards
        QTest::addColumn<QString>("expected"); // its value
        QTest::newRow("vacuum") << QByteArray("vacuum ledger") << QString("select 1") << "1";
        QTest::newRow("create index concurrently")
            << QByteArray("create index concurrently ledger_k on ledger (k)")
            << QString("select count(*) from pg_indexes where indexname = 'ledger_k'") << "1";
        QTest::newRow("reindex concurrently")
            << QByteArray("reindex table concurrently ledger") << QString("select 1") << "1";
        QTest::newRow("call that commits")
            << QByteArray("call fill('ledger')")
            << QString("select count(*) from ledger") << "2";
        QTest::newRow("do block that commits")
            << QByteArray("do $$ begin insert into ledger values (1); commit; "
                          "insert into ledger values (2); end $$")
            << QString("select count(*) from ledger") << "2";
    }
    void describedFirstRunsLikeAPlainStatement() {
        QFETCH(QByteArray, sql);
        QFETCH(QString, check);
        QFETCH(QString, expected);
        pgsandbox::exec(kDb, "delete from ledger; drop index if exists ledger_k");
        const Connection conn = openConnection(kDb);
        QCOMPARE(listTables(conn.get()), QUIVA_OK);
        const Outcome o = run(conn.get(), QString::fromUtf8(sql));
        QVERIFY2(o.status == QUIVA_NO_ROWSET, qPrintable(o.error));
        QCOMPARE(serverValue(check), expected);
        // and the same statement on a connection that has read the table (not described)
        pgsandbox::exec(kDb, "delete from ledger; drop index if exists ledger_k");
        QCOMPARE(run(conn.get(), "select * from ledger").status, QUIVA_OK);
        const Outcome plain = run(conn.get(), QString::fromUtf8(sql));
        QVERIFY2(plain.status == QUIVA_NO_ROWSET, qPrintable(plain.error));
        QCOMPARE(serverValue(check), expected);
        pgsandbox::exec(kDb, "delete from ledger; drop index if exists ledger_k");
    }

    // Inside the user's block, a first query's catalogue request travels in
    // its pipeline under the driver's savepoint: the block holds exactly
    // what the user did, whether the query succeeded or failed.
    void firstQueryInABlockLeavesTheBlockAlone() {
        for (const bool fails : {false, true}) {
            pgsandbox::exec(kDb, "delete from ledger");
            const Connection conn = openConnection(kDb);
            QCOMPARE(listTables(conn.get()), QUIVA_OK);
            QCOMPARE(run(conn.get(), "begin").status, QUIVA_NO_ROWSET);
            QCOMPARE(run(conn.get(), "insert into ledger values (7)").status, QUIVA_NO_ROWSET);
            const Outcome o = run(conn.get(), fails ? "select k / 0 from ledger" : "select k from ledger");
            if (fails) {
                QVERIFY(o.status == QUIVA_ERROR || o.fetchFailed);
                QCOMPARE(o.sqlstate, QStringLiteral("22012"));
                QCOMPARE(api().transaction_state(conn.get()), int(QUIVA_TX_FAILED));
                QCOMPARE(run(conn.get(), "rollback").status, QUIVA_NO_ROWSET);
                QCOMPARE(scalar(conn.get(), "select count(*) from ledger"), "0");
            } else {
                QVERIFY2(o.status == QUIVA_OK && !o.fetchFailed, qPrintable(o.error));
                QCOMPARE(o.rows.size(), 1);
                QCOMPARE(api().transaction_state(conn.get()), int(QUIVA_TX_OPEN));
                QCOMPARE(run(conn.get(), "commit").status, QUIVA_NO_ROWSET);
                QCOMPARE(serverValue("select count(*) from ledger"), "1");
            }
        }
        pgsandbox::exec(kDb, "delete from ledger");
    }

    // The first word as the server reads it: a "--" comment ends at a
    // carriage return as at a newline, so each text below is a BEGIN. The
    // driver's catalogue request (refused here) must not land in the block
    // it opened: the block holds what the user did.
    void hiddenBeginOpensNoBlockForTheDriver_data() {
        QTest::addColumn<QByteArray>("sql");
        QTest::newRow("comment ended by a carriage return")
            << QByteArray("--\rbegin /*\nselect * from ledger */");
        QTest::newRow("then a parenthesis")
            << QByteArray("-- a\rbegin transaction /* b\n(select k from ledger) */");
    }
    void hiddenBeginOpensNoBlockForTheDriver() {
        QFETCH(QByteArray, sql);
        pgsandbox::exec(kDb, "delete from ledger");
        pgsandbox::ensureRole(QStringLiteral("review_small"), QStringLiteral("small pw"));
        pgsandbox::exec(kDb, "grant select, insert on ledger to review_small");
        const RevokedCatalogue revoked(kDb, {QStringLiteral("pg_attribute")});
        const Connection conn = openConnection(kDb, QStringLiteral("review_small"), QStringLiteral("small pw"));
        QCOMPARE(listTables(conn.get()), QUIVA_OK);
        const Outcome begun = run(conn.get(), QString::fromUtf8(sql));
        QVERIFY2(begun.status == QUIVA_NO_ROWSET, qPrintable(begun.error));
        QCOMPARE(api().transaction_state(conn.get()), int(QUIVA_TX_OPEN));
        const Outcome insert = run(conn.get(), "insert into ledger values (5)");
        QVERIFY2(insert.status == QUIVA_NO_ROWSET, qPrintable(insert.error));
        QCOMPARE(run(conn.get(), "commit").status, QUIVA_NO_ROWSET);
        QCOMPARE(serverValue("select count(*) from ledger where k = 5"), "1");
        pgsandbox::exec(kDb, "delete from ledger");
    }

    // Inside the user's block, a first query's catalogue request that the
    // server refuses (a login without pg_attribute) is undone to the
    // driver's savepoint: whatever the query wrote stays, the block is open.
    void refusedCatalogueInTheUsersBlock_data() {
        QTest::addColumn<QByteArray>("sql");
        QTest::addColumn<int>("writes");
        QTest::newRow("select") << QByteArray("select k from ledger") << 0;
        QTest::newRow("insert in a with")
            << QByteArray("with x as (insert into ledger values (8) returning k) select * from x") << 1;
        QTest::newRow("explain analyze insert") << QByteArray("explain analyze insert into ledger values (8)") << 1;
        QTest::newRow("values") << QByteArray("values ((select count(*) from ledger))") << 0;
        QTest::newRow("insert") << QByteArray("/* x */ (insert into ledger values (8))") << -1;
    }
    void refusedCatalogueInTheUsersBlock() {
        QFETCH(QByteArray, sql);
        QFETCH(int, writes);
        pgsandbox::exec(kDb, "delete from ledger");
        pgsandbox::ensureRole(QStringLiteral("review_small"), QStringLiteral("small pw"));
        pgsandbox::exec(kDb, "grant select, insert on ledger to review_small");
        const RevokedCatalogue revoked(kDb, {QStringLiteral("pg_attribute")});
        const Connection conn = openConnection(kDb, QStringLiteral("review_small"), QStringLiteral("small pw"));
        QCOMPARE(listTables(conn.get()), QUIVA_OK);
        QCOMPARE(run(conn.get(), "begin").status, QUIVA_NO_ROWSET);
        QCOMPARE(run(conn.get(), "insert into ledger values (5)").status, QUIVA_NO_ROWSET);
        const Outcome o = run(conn.get(), QString::fromUtf8(sql));
        if (writes < 0) {
            QCOMPARE(api().transaction_state(conn.get()), int(QUIVA_TX_FAILED));
            QCOMPARE(run(conn.get(), "rollback").status, QUIVA_NO_ROWSET);
            QCOMPARE(serverValue("select count(*) from ledger"), "0");
            return;
        }
        QVERIFY2(o.error.isEmpty() && !o.fetchFailed, qPrintable(o.error));
        QCOMPARE(api().transaction_state(conn.get()), int(QUIVA_TX_OPEN));
        QCOMPARE(run(conn.get(), "commit").status, QUIVA_NO_ROWSET);
        QCOMPARE(serverValue("select count(*) from ledger"), QString::number(1 + writes));
        pgsandbox::exec(kDb, "delete from ledger");
    }

    // A Cancel ends the whole request: a first query's catalogue request,
    // already on its way behind the statement, waits on a locked catalogue
    // after the statement was canceled; it must not hold the request.
    void cancelEndsTheCatalogueRequestToo_data() {
        QTest::addColumn<bool>("block");
        QTest::newRow("outside a block") << false;
        QTest::newRow("in a block") << true;
    }
    void cancelEndsTheCatalogueRequestToo() {
        SESSION_ONLY();
        QFETCH(bool, block);
        pgsandbox::exec(kDb, "delete from ledger");
        const Connection conn = openConnection(kDb);
        QCOMPARE(listTables(conn.get()), QUIVA_OK);
        // The table in the server's cache, unknown to the driver.
        QCOMPARE(run(conn.get(), "do $$ begin perform pg_sleep(0), (select count(*) from ledger); end $$").status, QUIVA_NO_ROWSET);
        const QString pid = scalar(conn.get(), "select pg_backend_pid()");
        if (block) QCOMPARE(run(conn.get(), "begin").status, QUIVA_NO_ROWSET);
        warmPoller(pid);
        std::future<Outcome> sleeper;
        Other lock;
        lock.run("begin");
        lock.run("lock table pg_catalog.pg_attribute in access exclusive mode");
        sleeper = runAsync(conn.get(), "select pg_sleep(60), (select count(*) from ledger)");
        server().waitUntilWaiting(pid, QStringLiteral("Timeout"));
        char err[256] = {};
        QCOMPARE(api().cancel(conn.get(), err, sizeof err), QUIVA_OK);
        const std::future_status ended = sleeper.wait_for(std::chrono::seconds(20));
        lock.run("rollback");
        QCOMPARE(ended, std::future_status::ready);
        const Outcome o = sleeper.get();
        QCOMPARE(o.sqlstate, QStringLiteral("57014"));
        if (block) {
            QCOMPARE(api().transaction_state(conn.get()), int(QUIVA_TX_FAILED));
            QCOMPARE(run(conn.get(), "rollback").status, QUIVA_NO_ROWSET);
        }
        QCOMPARE(scalar(conn.get(), "select 1"), "1");
        pgsandbox::exec(kDb, "delete from ledger");
    }

    // A session terminated while idle inside a block: the next request
    // reports the loss (rolled back), sends nothing, and the block never
    // reads as none; the one after connects again.
    void lossIdleInABlock() {
        SESSION_ONLY();
        const Connection conn = openConnection(kDb);
        QCOMPARE(run(conn.get(), "begin").status, QUIVA_NO_ROWSET);
        QCOMPARE(run(conn.get(), "insert into ledger values (41)").status, QUIVA_NO_ROWSET);
        const QString pid = scalar(conn.get(), "select pg_backend_pid()");
        pgsandbox::exec(kDb, QStringLiteral("select pg_terminate_backend(%1)").arg(pid));
        std::this_thread::sleep_for(std::chrono::milliseconds(200));
        QVERIFY(api().transaction_state(conn.get()) != QUIVA_TX_NONE);
        const Outcome commit = run(conn.get(), "commit");
        QCOMPARE(commit.status, QUIVA_ERROR);
        QVERIFY2(commit.error.contains("rolled back"), qPrintable(commit.error));
        QCOMPARE(api().transaction_state(conn.get()), int(QUIVA_TX_LOST));
        QCOMPARE(scalar(conn.get(), "select count(*) from ledger where k = 41"), "0");
        QVERIFY(scalar(conn.get(), "select pg_backend_pid()") != pid);
    }

    // The server ended the session itself (idle in a block too long): the
    // next request's report is the server's message and SQLSTATE, whatever
    // the request, and says the block's work is gone.
    void serversReasonForALossIsKept_data() {
        QTest::addColumn<QByteArray>("sql");
        QTest::addColumn<QByteArray>("table");
        QTest::addColumn<bool>("listed"); // the list read first: a query over it is described first
        QTest::newRow("plain query") << QByteArray("select 1") << QByteArray() << false;
        QTest::newRow("query described first") << QByteArray("select * from keyed") << QByteArray() << true;
        QTest::newRow("table click") << QByteArray(R"( select * from "public"."keyed")")
                                     << QByteArray(R"("public"."keyed")") << true;
        QTest::newRow("commit") << QByteArray("commit") << QByteArray() << false;
    }
    void serversReasonForALossIsKept() {
        SESSION_ONLY();
        QFETCH(QByteArray, sql);
        QFETCH(QByteArray, table);
        QFETCH(bool, listed);
        const Connection conn = openConnection(kDb);
        if (listed) QCOMPARE(listTables(conn.get()), QUIVA_OK);
        const QString pid = scalar(conn.get(), "select pg_backend_pid()");
        QCOMPARE(run(conn.get(), "set idle_in_transaction_session_timeout = 100").status, QUIVA_NO_ROWSET);
        QCOMPARE(run(conn.get(), "begin").status, QUIVA_NO_ROWSET);
        QCOMPARE(run(conn.get(), "insert into ledger values (43)").status, QUIVA_NO_ROWSET);
        server().waitUntil(QStringLiteral("select 1 where not exists "
                                          "(select 1 from pg_stat_activity where pid = %1)").arg(pid));
        const Outcome o = run(conn.get(), QString::fromUtf8(sql), table);
        QCOMPARE(o.status, QUIVA_ERROR);
        QVERIFY2(o.sqlstate == "25P03", qPrintable(o.sqlstate + " " + o.error));
        QVERIFY2(o.error.startsWith("terminating connection due to idle-in-transaction timeout"),
                 qPrintable(o.error));
        // The server ended the session while it waited in the open
        // transaction: nothing of the request ran, and the block was rolled back.
        QVERIFY2(o.error.endsWith("; the open transaction was rolled back"), qPrintable(o.error));
        QCOMPARE(scalar(conn.get(), "select count(*) from ledger where k = 43"), "0");
    }

    // A click in a block whose own index request waits on a lock, and the
    // session ends there: the rows show, and the loss is the next request's
    // report (rolled back), once.
    void lossInTheOwnRequestsOfAClickInABlock() {
        SESSION_ONLY();
        const Connection conn = openConnection(kDb);
        const QString pid = scalar(conn.get(), "select pg_backend_pid()");
        QCOMPARE(run(conn.get(), R"( select * from "keyed")").status, QUIVA_OK);
        QCOMPARE(run(conn.get(), "begin").status, QUIVA_NO_ROWSET);
        QCOMPARE(run(conn.get(), "insert into ledger values (42)").status, QUIVA_NO_ROWSET);
        warmPoller(pid);
        std::future<Outcome> click;
        {
            Other lock;
            lock.run("begin");
            lock.run("lock table pg_catalog.pg_attribute in access exclusive mode");
            click = runAsync(conn.get(), R"( select * from "keyed")", R"("keyed")");
            server().waitUntilWaiting(pid, QStringLiteral("Lock"));
            server().terminate(pid);
            QCOMPARE(click.wait_for(std::chrono::seconds(5)), std::future_status::ready);
            lock.run("rollback");
        }
        const Outcome o = click.get();
        QVERIFY2(o.status == QUIVA_OK && !o.fetchFailed, qPrintable(o.error));
        QCOMPARE(o.rows.size(), 3);
        QCOMPARE(api().transaction_state(conn.get()), int(QUIVA_TX_LOST));
        const pgsandbox::StatementLog log;
        const Outcome commit = run(conn.get(), "commit");
        QCOMPARE(commit.status, QUIVA_ERROR);
        QVERIFY2(commit.error.endsWith("; the open transaction was rolled back"), qPrintable(commit.error));
        QVERIFY(!log.contains("commit"));
        QCOMPARE(scalar(conn.get(), "select count(*) from ledger where k = 42"), "0");
    }

    // The user's statement completed (an insert that committed at its own
    // Sync) and only the driver's column request after it met the end of
    // the session, ended by the server or dropped by the user: its rows
    // show, and the loss is the next request's report, not the statement's
    // failure (run again, it would insert twice).
    void completedStatementKeepsItsRowsOnALoss_data() {
        QTest::addColumn<bool>("drop");
        QTest::addColumn<bool>("describedFirst");
        QTest::newRow("terminated, plain") << false << false;
        QTest::newRow("dropped, plain") << true << false;
        QTest::newRow("terminated, described first") << false << true;
        QTest::newRow("dropped, described first") << true << true;
    }
    void completedStatementKeepsItsRowsOnALoss() {
        SESSION_ONLY();
        QFETCH(bool, drop);
        QFETCH(bool, describedFirst);
        pgsandbox::exec(kDb, "drop table if exists fresh; create table fresh (id int, note text)");
        const Connection conn = openConnection(kDb);
        if (describedFirst) QCOMPARE(listTables(conn.get()), QUIVA_OK);
        // The table in the server's cache, unknown to the driver: only the
        // driver's own request after the statement needs the locked catalogue.
        QCOMPARE(run(conn.get(), "do $$ begin insert into fresh values (0, 'warm'); delete from fresh; end $$")
                     .status,
                 QUIVA_NO_ROWSET);
        const QString pid = scalar(conn.get(), "select pg_backend_pid()");
        warmPoller(pid);
        std::future<Outcome> insert;
        {
            Other lock;
            lock.run("begin");
            lock.run("lock table pg_catalog.pg_attribute in access exclusive mode");
            insert = runAsync(conn.get(), "insert into fresh values (7, 'x') returning id, note");
            server().waitUntilWaiting(pid, QStringLiteral("Lock"));
            if (drop)
                api().drop(conn.get());
            else
                server().terminate(pid);
            QCOMPARE(insert.wait_for(std::chrono::seconds(5)), std::future_status::ready);
            lock.run("rollback");
        }
        const Outcome o = insert.get();
        QCOMPARE(serverValue("select count(*) from fresh where id = 7"), "1");
        QVERIFY2(o.status == QUIVA_OK && !o.fetchFailed, qPrintable(o.error));
        QCOMPARE(o.rows.size(), 1);
        const Outcome next = run(conn.get(), "select 1");
        QCOMPARE(next.status, QUIVA_ERROR);
        QCOMPARE(scalar(conn.get(), "select 1"), "1");
    }

    // Three presses of Cancel while the postmaster holds them all, on a
    // statement that ends meanwhile: none lands on the block that follows.
    // A Cancel between requests does nothing at all.
    void manyLateCancelsLandNowhere() {
        SESSION_ONLY();
        const Connection conn = openConnection(kDb);
        char err[256];
        QCOMPARE(api().cancel(conn.get(), err, sizeof err), QUIVA_OK); // between requests
        QCOMPARE(run(conn.get(), "begin").status, QUIVA_NO_ROWSET);
        QCOMPARE(run(conn.get(), "insert into ledger values (50)").status, QUIVA_NO_ROWSET);
        std::future<Outcome> sleeper, next;
        server().waitUntil("select 1"); // its session open before the postmaster stops
        {
            const pgsandbox::StoppedPostmaster stopped;
            sleeper = runAsync(conn.get(), "select pg_sleep(0.5)");
            server().waitUntil("select 1 from pg_stat_activity where query = 'select pg_sleep(0.5)' and state = 'active'");
            for (int i = 0; i < 3; ++i) QCOMPARE(api().cancel(conn.get(), err, sizeof err), QUIVA_OK);
            const Outcome slept = sleeper.get();
            QVERIFY2(slept.status == QUIVA_OK && !slept.fetchFailed, qPrintable(slept.error));
            QCOMPARE(api().cancel(conn.get(), err, sizeof err), QUIVA_OK); // between requests
            next = runAsync(conn.get(), "insert into ledger values (51)");
            std::this_thread::sleep_for(std::chrono::milliseconds(500));
        }
        const Outcome n = next.get();
        QVERIFY2(n.status == QUIVA_NO_ROWSET, qPrintable(n.error));
        QCOMPARE(run(conn.get(), "select pg_sleep(0.3)").status, QUIVA_OK);
        QCOMPARE(run(conn.get(), "commit").status, QUIVA_NO_ROWSET);
        QCOMPARE(serverValue("select count(*) from ledger where k in (50, 51)"), "2");
        pgsandbox::exec(kDb, "delete from ledger");
    }

    // Outside a block, a Cancel while the statement waits for the
    // synchronous standby at its own commit: the server ends the wait (the
    // work committed locally) and the statement completes. Its rows show, and
    // nothing claims it failed or was canceled.
    void cancelAtTheStatementsOwnCommit() {
        SESSION_ONLY();
        pgsandbox::exec(kDb, "delete from ledger");
        const Connection conn = openConnection(kDb);
        QCOMPARE(run(conn.get(), "set synchronous_commit = on").status, QUIVA_NO_ROWSET);
        const QString pid = scalar(conn.get(), "select pg_backend_pid()");
        auto insert = runAsync(conn.get(), "insert into ledger values (9) returning k");
        server().waitUntilWaiting(pid, QStringLiteral("IPC"));
        char err[256] = {};
        api().cancel(conn.get(), err, sizeof err);
        const Outcome o = insert.get();
        QCOMPARE(serverValue("select count(*) from ledger where k = 9"), "1");
        QVERIFY2(o.status == QUIVA_OK && !o.fetchFailed, qPrintable(o.error));
        QCOMPARE(o.rows.size(), 1);
        QCOMPARE(scalar(conn.get(), "select count(*) from ledger where k = 9"), "1");
        pgsandbox::exec(kDb, "delete from ledger");
    }

    // A listed bytea table altered after the list (the binary guess fails)
    // whose row security was switched on too: a policy may call any
    // function, so its select never runs a second time (as text).
    void changedTableIsNotReadTwice_data() {
        QTest::addColumn<QString>("change");
        QTest::newRow("row security on") << QStringLiteral("alter table rs.t enable row level security");
        QTest::newRow("replaced by a view") << QStringLiteral(
            "alter table rs.t rename to old; "
            "create view rs.t as select i, b, n from rs.old where rs.seen(); grant select on rs.t to review_small");
    }
    void changedTableIsNotReadTwice() {
        QFETCH(QString, change);
        pgsandbox::ensureRole(QStringLiteral("review_small"), QStringLiteral("small pw"));
        pgsandbox::exec(kDb, QStringLiteral(
            "drop schema if exists rs cascade; create schema rs; grant usage on schema rs to review_small;"
            "create table rs.log (k int); grant insert on rs.log to review_small;"
            "create table rs.t (i int, b bytea); insert into rs.t values (1, '\\x01'), (2, '\\x02');"
            "create function rs.seen() returns boolean language plpgsql volatile as"
            "  $$ begin insert into rs.log values (1); return true; end $$;"
            "create policy seen on rs.t using (rs.seen()); grant select on rs.t to review_small;"
            "alter role review_small in database morlin_review set search_path = public, rs"));
        // Not a superuser: row security applies.
        const Connection conn = openConnection(kDb, QStringLiteral("review_small"), QStringLiteral("small pw"));
        QCOMPARE(listTables(conn.get()), QUIVA_OK);
        pgsandbox::exec(kDb, QStringLiteral("alter table rs.t add column n numeric default 1.5; ") + change);
        const Outcome click = run(conn.get(), R"( select * from "rs"."t")", R"("rs"."t")");
        qWarning("click: %s", click.status == QUIVA_OK ? "rows" : qPrintable(click.error));
        QVERIFY2(click.status == QUIVA_OK || click.error.contains("refresh the list"), qPrintable(click.error));
        QCOMPARE(serverValue(QStringLiteral("select count(*) from rs.log")), QStringLiteral("2"));
    }

    // In an EUC_JIS_2004 database one character of char(n) may be two in
    // Unicode (a kana and its combining mark: six bytes of UTF-8): rows of
    // 96 kB must not be taken for rows of at most 64 kB and come in chunks.
    void charactersThatBecomeTwoInUtf8() {
        if (!chunksAvailable()) QSKIP("libpq takes no chunks here");
        const QString db = QStringLiteral("morlin_review_jis");
        pgsandbox::dropDatabase(db);
        pgsandbox::exec(QStringLiteral("postgres"),
                        QStringLiteral("create database %1 encoding 'EUC_JIS_2004' template template0 "
                                       "lc_collate 'C' lc_ctype 'C'").arg(db));
        // 0xa4f7: a kana and its combining mark, one character of the database.
        pgsandbox::exec(db, QStringLiteral(
            "create table kana (a char(4000), b char(4000), c char(4000), d char(4000));"
            "insert into kana select k, k, k, k"
            "  from (select repeat(convert_from('\\xa4f7'::bytea, 'EUC_JIS_2004'), 4000) as k) s,"
            "  generate_series(1, 70)"));
        QCOMPARE(pgsandbox::serverRows(db, QStringLiteral(
                     "select char_length(a) || ' ' || octet_length(convert_to(a, 'UTF8')) from kana limit 1")).value(0),
                 QStringLiteral("4000 24000"));
        const Connection conn = openConnection(db);
        const Read read = readAll(conn.get(), R"( select * from "public"."kana")", R"("public"."kana")");
        QVERIFY2(read.error.isEmpty(), qPrintable(read.error));
        QCOMPARE(read.rows, 70);
        QCOMPARE(read.mode, QStringLiteral("copy")); // a row at a time
    }
};

QTEST_GUILESS_MAIN(TestDriverReview)
#include "tst_driver_review.moc"
