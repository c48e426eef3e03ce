// Stops, cancels and losses against the session's state: a loss is reported
// once before a new session runs anything, a cancel stops only its own
// request, every wait ends on Cancel or a drop, and each statement's row
// mode is its own (chunks only where the column types bound the rows).
#include "driverfixture.h"
#include "peakmemory.h"
#include "pgsandbox.h"

#include <QFile>
#include <QTest>
#include <chrono>
#include <optional>
#include <thread>

using namespace drivertest;

namespace {

const QString kDb = QStringLiteral("morlin_stops");

QString serverValue(const QString& sql) { return pgsandbox::serverRows(kDb, sql).value(0); }

ServerPoller& server() {
    static ServerPoller poller(kDb);
    return poller;
}

// Another session holding a catalogue table in ACCESS EXCLUSIVE mode while it lives.
class HeldLock {
public:
    explicit HeldLock(const char* table) : admin_(pgsandbox::connectAdmin(kDb)) {
        pgsandbox::PgResult r(PQexec(admin_.get(), QByteArray("begin; lock table ")
                                                        .append(table)
                                                        .append(" in access exclusive mode")
                                                        .constData()));
        if (PQresultStatus(r.get()) != PGRES_COMMAND_OK)
            throw std::runtime_error(PQerrorMessage(admin_.get()));
    }
    ~HeldLock() { pgsandbox::PgResult r(PQexec(admin_.get(), "rollback")); }
    HeldLock(const HeldLock&) = delete;
    HeldLock& operator=(const HeldLock&) = delete;

private:
    pgsandbox::PgConnection admin_;
};

// How the rows of `sql` come (cursor_row_mode), read to the end.
QString rowModeOf(quiva_conn* conn, const char* sql, const char* table = nullptr) {
    quiva_cursor* raw = nullptr;
    if (api().execute(conn, sql, table, &raw) != QUIVA_OK)
        throw std::runtime_error(std::string("did not run: ") + api().last_error(conn));
    const Cursor cursor(raw);
    const QString mode = QString::fromLatin1(api().cursor_row_mode(raw));
    const quiva_cell* cells = nullptr;
    while (api().cursor_fetch(raw, &cells) == 1) {
    }
    return mode;
}

// Lines of the server log written since `offset` that hold `fragment`.
int logLinesSince(qint64 offset, const QString& fragment) {
    QFile f(pgsandbox::server().logPath);
    if (!f.open(QIODevice::ReadOnly)) throw std::runtime_error("cannot read the server log");
    f.seek(offset);
    return int(QString::fromUtf8(f.readAll()).count(fragment));
}

int statementsLike(const QStringList& log, const QString& fragment) {
    int n = 0;
    for (const QString& s : log) n += s.contains(fragment) ? 1 : 0;
    return n;
}

} // namespace

class TestDriverStops : public QObject {
    Q_OBJECT

private slots:
    void initTestCase() {
        pgsandbox::recreateDatabase(kDb, QStringLiteral(
            "create table ledger (k int);"
            // A view whose select writes: its click may commit work.
            "create function ledger_adds() returns setof int language sql volatile"
            "  as 'insert into ledger values (8) returning k';"
            "create view ledger_adding as select k from ledger_adds() k;"
            "create table keyed (id int primary key, note text);"
            "insert into keyed values (3, 'c'), (1, 'a'), (2, 'b');"
            "create table blobs (id int primary key, b bytea);"
            "insert into blobs values (3, '\\x03'), (1, '\\x01'), (2, '\\x02');"
            "create table bounded (id int, code varchar(10), amount numeric(10,2), at timestamptz);"
            "insert into bounded select g, 'c' || g, g, now() from generate_series(1, 300) g;"
            "create table unbounded (id int, note text);"
            "insert into unbounded select g, repeat('x', 10) from generate_series(1, 300) g;"
            "create table altered (id int);"
            "insert into altered select g from generate_series(1, 300) g;"
            // numeric's scale outside 0..precision: 9e1000 is 1001 digits as text.
            "do $$ begin"
            "  execute 'create table wide_scale (' || (select string_agg('n' || g || ' numeric(1,-1000)', ', ')"
            "                                           from generate_series(1, 1000) g) || ')';"
            "  execute 'insert into wide_scale select ' || (select string_agg('9e1000', ', ')"
            "                                                from generate_series(1, 1000)) ||"
            "          ' from generate_series(1, 3)';"
            "end $$;"
            "create table scaled (low numeric(1,-1000), high numeric(1,1000), past numeric(3,5));"
            "insert into scaled values (-9e1000, -9e-1000, -0.00999), ('NaN', 'NaN', 'NaN');"
            // Rows at the bound of a chunk's row: 64000 bytes of four-byte characters.
            "create table wide_bounded (a varchar(4000), b varchar(4000), c varchar(4000), d varchar(4000));"
            "insert into wide_bounded select x, x, x, x"
            "  from (select repeat(chr(128512), 4000) as x) v, generate_series(1, 1000);"
            "analyze"));
    }

    // A loss met while a cursor is closed early: the next request reports
    // it, saying the open transaction went with it, and sends nothing; the
    // one after connects again. take_loss() reports it the same way, once.
    void lossWhileClosingIsReportedFirst_data() {
        QTest::addColumn<bool>("taken");
        QTest::newRow("by the next request") << false;
        QTest::newRow("by take_loss") << true;
    }
    void lossWhileClosingIsReportedFirst() {
        SESSION_ONLY();
        QFETCH(bool, taken);
        const Connection conn = openConnection(kDb);
        QCOMPARE(run(conn.get(), "begin").status, QUIVA_NO_ROWSET);
        QCOMPARE(run(conn.get(), "insert into ledger values (1)").status, QUIVA_NO_ROWSET);
        const QString pid = scalar(conn.get(), "select pg_backend_pid()");
        quiva_cursor* raw = nullptr;
        QCOMPARE(api().execute(conn.get(), "select g, repeat('x', 200) from generate_series(1, 5000000) g",
                               nullptr, &raw),
                 QUIVA_OK);
        const quiva_cell* cells = nullptr;
        QCOMPARE(api().cursor_fetch(raw, &cells), 1);
        pgsandbox::exec(kDb, QStringLiteral("select pg_terminate_backend(%1)").arg(pid));
        api().cursor_close(raw); // drains into the loss
        QCOMPARE(api().transaction_state(conn.get()), int(QUIVA_TX_LOST));

        const pgsandbox::StatementLog log;
        QString report;
        if (taken) {
            QCOMPARE(api().take_loss(conn.get()), QUIVA_ERROR);
            report = lastError(conn.get());
            QCOMPARE(api().take_loss(conn.get()), QUIVA_OK); // once
        } else {
            const Outcome commit = run(conn.get(), "commit");
            QCOMPARE(commit.status, QUIVA_ERROR);
            report = commit.error;
            QVERIFY(!log.contains(QStringLiteral("commit")));
        }
        QVERIFY2(report.endsWith("; the open transaction was rolled back"), qPrintable(report));
        QCOMPARE(scalar(conn.get(), "select count(*) from ledger"), "0");
        QVERIFY(scalar(conn.get(), "select pg_backend_pid()") != pid);
    }

    // Whatever an earlier statement left in libpq, a table's click reads its
    // select, indexes and column facts each as what it is: the key
    // comes with it, and the select is sent once, also when it fails.
    void clickAfterAQueryReadsEachAnswerAsItsOwn_data() {
        QTest::addColumn<QByteArray>("table");
        QTest::newRow("text") << QByteArray(R"("public"."keyed")");
        QTest::newRow("guessed binary") << QByteArray(R"("public"."blobs")");
    }
    void clickAfterAQueryReadsEachAnswerAsItsOwn() {
        QFETCH(QByteArray, table);
        const Connection conn = openConnection(kDb);
        QCOMPARE(listTables(conn.get()), QUIVA_OK);
        QCOMPARE(scalar(conn.get(), "select 1"), "1");
        const QString select = " select * from " + QString::fromLatin1(table);
        pgsandbox::StatementLog log;
        Outcome o = run(conn.get(), select, table);
        QVERIFY2(o.status == QUIVA_OK && !o.fetchFailed, qPrintable(o.error));
        QCOMPARE(o.rows.size(), 3);
        QCOMPARE(o.indexes.size(), 1);
        QVERIFY(o.indexes[0].primary);
        QVERIFY2(statementsLike(log.statements(), select) == 1, qPrintable(log.statements().join("\n")));

        // A select that fails on a lock (as it is parsed) is not sent again.
        const HeldLock locked(table.constData());
        QCOMPARE(scalar(conn.get(), "select 1"), "1");
        QCOMPARE(run(conn.get(), "set lock_timeout = 200").status, QUIVA_NO_ROWSET);
        const qint64 mark = QFile(pgsandbox::server().logPath).size();
        o = run(conn.get(), select, table);
        QVERIFY(o.status == QUIVA_ERROR || o.fetchFailed);
        QCOMPARE(o.sqlstate, "55P03");
        QCOMPARE(logLinesSince(mark, "canceling statement due to lock timeout"), 1);
    }

    // A query's rows come many at a time only where every column's declared
    // type bounds them, as the statement is described before its rows (its
    // first run and every later one); never on a query's words, or what an
    // earlier statement left in libpq. A table's come as a COPY stream, a
    // row at a time, whatever came before.
    void chunksOnlyWhereTypesBoundTheRows() {
        SESSION_ONLY();
        const bool chunks = QByteArray(api().row_mode()) == "chunked";
        const QString bounded = chunks ? "chunked" : "single-row";
        const Connection conn = openConnection(kDb);
        QCOMPARE(listTables(conn.get()), QUIVA_OK);
        pgsandbox::exec(kDb, "alter table altered add column note text");

        QCOMPARE(rowModeOf(conn.get(), R"( select * from "bounded")", R"("bounded")"), "copy");
        QCOMPARE(rowModeOf(conn.get(), "select 1"), bounded);
        QCOMPARE(rowModeOf(conn.get(), "select 'unbounded'::text"), "single-row");
        // A bound true for numeric's whole scale range: 1000 columns of
        // 1001 digits are no chunk's row, three such columns are.
        QCOMPARE(rowModeOf(conn.get(), "select * from wide_scale"), "single-row");
        QCOMPARE(rowModeOf(conn.get(), "select * from scaled"), bounded);
        QCOMPARE(scalar(conn.get(), "select string_agg(length(low::text) || ' ' || length(high::text) || ' '"
                                    " || length(past::text), ', ') from scaled"),
                 "1002 1003 8, 3 3 3");
        QCOMPARE(rowModeOf(conn.get(), R"( select * from "bounded")", R"("bounded")"), "copy");
        QCOMPARE(rowModeOf(conn.get(), "select * from bounded"), bounded);
        QCOMPARE(rowModeOf(conn.get(), R"( select * from "unbounded")", R"("unbounded")"), "copy");
        QCOMPARE(rowModeOf(conn.get(), "select * from unbounded"), "single-row");
        // Altered since the list: the description tells the table as it is now.
        QCOMPARE(rowModeOf(conn.get(), R"( select * from "altered")", R"("altered")"), "copy");
        QCOMPARE(rowModeOf(conn.get(), "select * from altered"), "single-row");
        // A query's first run over tables not read yet, and its later runs.
        const Connection fresh = openConnection(kDb);
        QCOMPARE(listTables(fresh.get()), QUIVA_OK);
        QCOMPARE(rowModeOf(fresh.get(), "select id, repeat('x', 100000) from bounded"), "single-row");
        const Connection fresh2 = openConnection(kDb);
        QCOMPARE(listTables(fresh2.get()), QUIVA_OK);
        QCOMPARE(rowModeOf(fresh2.get(), "select id, amount from bounded"), bounded);
        QCOMPARE(rowModeOf(fresh2.get(), "select id, amount from bounded"), bounded);
        QCOMPARE(rowModeOf(fresh2.get(), "select id, amount::text from bounded"), "single-row");
        // Inside a transaction block the same.
        QCOMPARE(run(conn.get(), "begin").status, QUIVA_NO_ROWSET);
        QCOMPARE(rowModeOf(conn.get(), R"( select * from "bounded")", R"("bounded")"), "copy");
        QCOMPARE(rowModeOf(conn.get(), R"( select * from "unbounded")", R"("unbounded")"), "copy");
        QCOMPARE(run(conn.get(), "commit").status, QUIVA_NO_ROWSET);
        pgsandbox::exec(kDb, "alter table altered drop column note");
    }

    // A click that waits for its table's lock while another session
    // rewrites the table (ALTER ... TYPE) reads the rows as they are once the
    // lock is its, in the new type: no snapshot older than the rewrite hides
    // them. In and out of a block.
    void clickAfterARewriteItWaitedFor_data() {
        QTest::addColumn<bool>("block");
        QTest::newRow("outside a block") << false;
        QTest::newRow("in a block") << true;
    }
    void clickAfterARewriteItWaitedFor() {
        SESSION_ONLY();
        QFETCH(bool, block);
        pgsandbox::exec(kDb, "drop table if exists rewritten; "
                             "create table rewritten (id int primary key, v int); "
                             "insert into rewritten select g, g from generate_series(1, 5) g");
        const Connection conn = openConnection(kDb);
        const QString pid = scalar(conn.get(), "select pg_backend_pid()");
        if (block) QCOMPARE(run(conn.get(), "begin").status, QUIVA_NO_ROWSET);
        const pgsandbox::PgConnection alter = pgsandbox::connectAdmin(kDb);
        pgsandbox::PgResult altered(PQexec(alter.get(), "begin; alter table rewritten alter column v type text"));
        QCOMPARE(PQresultStatus(altered.get()), PGRES_COMMAND_OK);
        std::future<Outcome> click = runAsync(conn.get(), R"( select * from "rewritten")", R"("rewritten")");
        server().waitUntilWaiting(pid, QStringLiteral("Lock"));
        pgsandbox::PgResult committed(PQexec(alter.get(), "commit"));
        const Outcome o = click.get();
        QVERIFY2(o.status == QUIVA_OK && !o.fetchFailed, qPrintable(o.error));
        QCOMPARE(o.rows.size(), 5);
        QCOMPARE(o.columns[1].typeName, "text");
        QCOMPARE(o.indexes.size(), 1);
        if (block) QCOMPARE(run(conn.get(), "commit").status, QUIVA_NO_ROWSET);
    }

    // A query's chunked result closed early (a stop, a Cancel, an early close) is
    // read to its end one chunk at a time: each is freed before the next is
    // read, so the peak grows by less than a chunk (64 rows of 64000 bytes).
    void closingReadsOneChunkAtATime() {
        if (QByteArray(api().row_mode()) != "chunked") QSKIP("libpq takes no chunks here");
#if defined(__SANITIZE_ADDRESS__)
        QSKIP("AddressSanitizer keeps freed memory in its quarantine, so the peak cannot show a chunk freed");
#endif
        const Connection conn = openConnection(kDb);
        quiva_cursor* raw = nullptr;
        QCOMPARE(api().execute(conn.get(), "select * from wide_bounded", nullptr, &raw),
                 QUIVA_OK);
        QCOMPARE(QByteArray(api().cursor_row_mode(raw)), QByteArray("chunked"));
        const quiva_cell* cells = nullptr;
        QCOMPARE(api().cursor_fetch(raw, &cells), 1);
        resetPeak();
        const qint64 base = peakMiB();
        api().cursor_close(raw);
        const qint64 grown = peakMiB() - base;
        QVERIFY2(grown < 2, qPrintable(QStringLiteral("closing grew the peak by %1 MiB; a chunk is 3.9 MiB").arg(grown)));
        QCOMPARE(scalar(conn.get(), "select 1"), "1");
    }

    // A COMMIT lost while it waits for a synchronous standby: the report
    // does not claim a rollback, and carries the server's warning that the
    // transaction committed locally.
    void commitLostWhileWaitingForTheStandby() {
        SESSION_ONLY();
        const Connection conn = openConnection(kDb);
        QCOMPARE(run(conn.get(), "set synchronous_commit = on").status, QUIVA_NO_ROWSET);
        const QString pid = scalar(conn.get(), "select pg_backend_pid()");
        QCOMPARE(run(conn.get(), "begin").status, QUIVA_NO_ROWSET);
        QCOMPARE(run(conn.get(), "insert into ledger values (4)").status, QUIVA_NO_ROWSET);
        auto commit = runAsync(conn.get(), "commit");
        server().waitUntilWaiting(pid, QStringLiteral("IPC"));
        pgsandbox::exec(kDb, QStringLiteral("select pg_terminate_backend(%1)").arg(pid));
        const Outcome o = commit.get();
        QCOMPARE(o.status, QUIVA_ERROR);
        QVERIFY2(o.error.contains("; whether the open transaction committed is unknown"), qPrintable(o.error));
        QVERIFY2(!o.error.contains("rolled back"), qPrintable(o.error));
        QVERIFY2(o.error.contains("; the server warned: ") && o.error.contains("committed locally"),
                 qPrintable(o.error));
        QCOMPARE(serverValue("select count(*) from ledger where k = 4"), "1");
        pgsandbox::exec(kDb, "delete from ledger");
    }

    // Outside a block a statement's own Sync commits it: a loss met before
    // that Sync is read (an insert waiting for a synchronous standby) leaves
    // its outcome unknown, and the report says so, the server's warning
    // kept. Rows that came with the statement's completion (the server's
    // last words before it ended the session) stand; a drop ends the wait
    // before any came. Both ways a statement is sent: plainly, and
    // described first.
    // A click (a view whose select writes) commits at the end of its one
    // query, after the COPY's completion: its rows stand the same way.
    void lossAtTheStatementsOwnCommit_data() {
        QTest::addColumn<bool>("describedFirst");
        QTest::addColumn<bool>("returning");
        QTest::addColumn<bool>("dropped"); // or terminated
        QTest::addColumn<bool>("click");
        QTest::newRow("terminated, rows") << false << true << false << false;
        QTest::newRow("terminated, rows, described first") << true << true << false << false;
        QTest::newRow("dropped, rows") << false << true << true << false;
        QTest::newRow("dropped, rows, described first") << true << true << true << false;
        QTest::newRow("terminated, no rows") << false << false << false << false;
        QTest::newRow("dropped, no rows, described first") << true << false << true << false;
        QTest::newRow("terminated, a click") << true << false << false << true;
        QTest::newRow("dropped, a click") << true << false << true << true;
    }
    void lossAtTheStatementsOwnCommit() {
        SESSION_ONLY();
        QFETCH(bool, describedFirst);
        QFETCH(bool, returning);
        QFETCH(bool, dropped);
        QFETCH(bool, click);
        pgsandbox::exec(kDb, "delete from ledger");
        const Connection conn = openConnection(kDb);
        if (describedFirst) QCOMPARE(listTables(conn.get()), QUIVA_OK);
        QCOMPARE(run(conn.get(), "set synchronous_commit = on").status, QUIVA_NO_ROWSET);
        const QString pid = scalar(conn.get(), "select pg_backend_pid()");
        auto insert = click ? runAsync(conn.get(), R"( select * from "public"."ledger_adding")",
                                       R"("public"."ledger_adding")")
                            : runAsync(conn.get(), returning ? "insert into ledger values (7) returning k"
                                                             : "insert into ledger values (7)");
        server().waitUntilWaiting(pid, QStringLiteral("IPC"));
        if (dropped)
            api().drop(conn.get());
        else
            server().terminate(pid);
        const Outcome o = insert.get();
        // Committed locally, seen once its server process has ended its wait.
        if (dropped) server().terminate(pid);
        server().waitUntil(QStringLiteral("select 1 where not exists "
                                          "(select 1 from pg_stat_activity where pid = %1)").arg(pid));
        QCOMPARE(serverValue(QStringLiteral("select count(*) from ledger where k = %1").arg(click ? 8 : 7)), "1");
        const QString unknown = QStringLiteral("; whether the statement's work committed is unknown");
        QString report = o.error;
        // A click's rows come with the COPY's completion, before the
        // commit. The server sends what it holds once it ends the session
        // (a terminate), never once the client dropped it.
        if ((returning || click) && !dropped) {
            QVERIFY2(o.status == QUIVA_OK && !o.fetchFailed, qPrintable(o.error));
            QCOMPARE(o.rows.size(), 1);
            QCOMPARE(o.rows[0].value(0).toByteArray(), QByteArray(click ? "8" : "7"));
            QCOMPARE(api().transaction_state(conn.get()), int(QUIVA_TX_LOST));
            const pgsandbox::StatementLog log;
            const Outcome next = run(conn.get(), "select 1");
            QCOMPARE(next.status, QUIVA_ERROR);
            QVERIFY(!log.contains(QStringLiteral("select 1")));
            report = next.error;
        } else {
            QCOMPARE(o.status, QUIVA_ERROR);
        }
        QVERIFY2(report.contains(unknown) && !report.contains("rolled back"), qPrintable(report));
        if (dropped)
            QVERIFY2(report.startsWith("The connection was dropped while waiting for the server" + unknown),
                     qPrintable(report));
        else
            QVERIFY2(report.contains(unknown + "; the server warned: ") && report.contains("committed locally"),
                     qPrintable(report));
        QCOMPARE(scalar(conn.get(), "select 1"), "1");
        pgsandbox::exec(kDb, "delete from ledger");
    }

    // The user's statement completed and only the driver's column request
    // after it met the loss: its rows show, and the loss is the next
    // request's report, not the statement's failure.
    void statementThatCompletedKeepsItsRows() {
        SESSION_ONLY();
        const Connection conn = openConnection(kDb);
        QCOMPARE(run(conn.get(), "create table fresh (id int, note text)").status, QUIVA_NO_ROWSET);
        // The table in the session's cache, so that only the driver's own
        // request after the statement needs the locked catalogue.
        QCOMPARE(run(conn.get(), "insert into fresh values (0, 'warm')").status, QUIVA_NO_ROWSET);
        QCOMPARE(run(conn.get(), "delete from fresh").status, QUIVA_NO_ROWSET);
        const QString pid = scalar(conn.get(), "select pg_backend_pid()");
        server().waitUntil("select 1"); // its session open before the lock
        std::future<Outcome> insert;
        {
            const HeldLock catalogue("pg_catalog.pg_attribute");
            insert = runAsync(conn.get(), "insert into fresh values (7, 'x') returning id, note");
            server().waitUntilWaiting(pid, QStringLiteral("Lock"));
            server().terminate(pid);
        }
        const Outcome o = insert.get();
        QVERIFY2(o.status == QUIVA_OK && !o.fetchFailed, qPrintable(o.error));
        QCOMPARE(o.rows.size(), 1);
        QCOMPARE(o.rows[0].value(1).toByteArray(), QByteArray("x"));
        const Outcome next = run(conn.get(), "select 1");
        QCOMPARE(next.status, QUIVA_ERROR);
        QVERIFY2(next.sqlstate.startsWith("08") || next.sqlstate == "57P01", qPrintable(next.sqlstate));
        QCOMPARE(serverValue("select count(*) from fresh where id = 7"), "1");
        QCOMPARE(scalar(conn.get(), "select 1"), "1");
        pgsandbox::exec(kDb, "drop table fresh");
    }

    // A cancel whose request is still on its way when its statement ends
    // (the postmaster does not take it yet) must not land on what follows:
    // the next request waits for it, or ends at once on Cancel, unsent.
    void lateCancelDoesNotLandOnTheNextStatement() {
        SESSION_ONLY();
        const Connection conn = openConnection(kDb);
        std::future<Outcome> sleeper, next;
        {
            const pgsandbox::StoppedPostmaster stopped;
            sleeper = runAsync(conn.get(), "select pg_sleep(0.5)");
            server().waitUntil("select 1 from pg_stat_activity where query = 'select pg_sleep(0.5)' and state = 'active'");
            char err[256];
            QCOMPARE(api().cancel(conn.get(), err, sizeof err), QUIVA_OK);
            const Outcome slept = sleeper.get();
            QVERIFY2(slept.status == QUIVA_OK && !slept.fetchFailed, qPrintable(slept.error));

            // Cancel during the wait: the request ends unsent.
            const pgsandbox::StatementLog log;
            auto unsent = runAsync(conn.get(), "insert into ledger values (60)");
            std::this_thread::sleep_for(std::chrono::milliseconds(300));
            QCOMPARE(api().cancel(conn.get(), err, sizeof err), QUIVA_OK);
            QCOMPARE(unsent.wait_for(std::chrono::seconds(5)), std::future_status::ready);
            const Outcome u = unsent.get();
            QCOMPARE(u.status, QUIVA_ERROR);
            QCOMPARE(u.sqlstate, "");
            QVERIFY(!log.contains("values (60)"));

            next = runAsync(conn.get(), "begin");
            std::this_thread::sleep_for(std::chrono::milliseconds(500));
        }
        const Outcome n = next.get();
        QVERIFY2(n.status == QUIVA_NO_ROWSET, qPrintable(n.error));
        QCOMPARE(run(conn.get(), "insert into ledger values (6)").status, QUIVA_NO_ROWSET);
        QCOMPARE(run(conn.get(), "select pg_sleep(0.2)").status, QUIVA_OK);
        QCOMPARE(run(conn.get(), "commit").status, QUIVA_NO_ROWSET);
        QCOMPARE(serverValue("select count(*) from ledger where k = 6"), "1");
        pgsandbox::exec(kDb, "delete from ledger");
    }

    // Connecting again after a reported loss happens inside the next
    // request, and Cancel or the drop ends it at once, even when the server
    // does not answer.
    void reconnectionEndsOnCancelOrDrop_data() {
        QTest::addColumn<bool>("drop");
        QTest::newRow("cancel") << false;
        QTest::newRow("drop") << true;
    }
    void reconnectionEndsOnCancelOrDrop() {
        SESSION_ONLY();
        QFETCH(bool, drop);
        const Connection conn = openConnection(kDb);
        pgsandbox::exec(kDb, QStringLiteral("select pg_terminate_backend(%1)")
                                 .arg(scalar(conn.get(), "select pg_backend_pid()")));
        QCOMPARE(run(conn.get(), "select 1").status, QUIVA_ERROR); // the loss, reported
        {
            const pgsandbox::StoppedPostmaster stopped;
            auto again = runAsync(conn.get(), "select 1");
            std::this_thread::sleep_for(std::chrono::milliseconds(300));
            QCOMPARE(again.wait_for(std::chrono::milliseconds(0)), std::future_status::timeout);
            char err[256];
            if (drop)
                api().drop(conn.get());
            else
                QCOMPARE(api().cancel(conn.get(), err, sizeof err), QUIVA_OK);
            // Well within the connect timeout (10 s), the postmaster still stopped.
            QCOMPARE(again.wait_for(std::chrono::seconds(5)), std::future_status::ready);
            const Outcome o = again.get();
            QCOMPARE(o.status, QUIVA_ERROR);
            if (drop)
                QCOMPARE(o.error, "The connection was dropped while waiting for the server");
            else
                QCOMPARE(o.sqlstate, "");
        }
        QCOMPARE(scalar(conn.get(), "select 1"), "1");
    }

    // Cancel while the driver's own index request waits on a lock, inside a
    // transaction block: the click ends there, with its rows and without
    // the facts; nothing more of the driver's own is sent; the block stands.
    void cancelStopsTheDriversOwnRequests() {
        SESSION_ONLY();
        const Connection conn = openConnection(kDb);
        const QString pid = scalar(conn.get(), "select pg_backend_pid()");
        // The table in the session's cache (the block must not hold the catalogue itself).
        QCOMPARE(run(conn.get(), R"( select * from "keyed")").status, QUIVA_OK);
        QCOMPARE(run(conn.get(), "begin").status, QUIVA_NO_ROWSET);
        QCOMPARE(run(conn.get(), "insert into ledger values (8)").status, QUIVA_NO_ROWSET);
        server().waitUntil("select 1"); // its session open before the lock
        pgsandbox::StatementLog log;
        std::future<Outcome> click;
        {
            const HeldLock catalogue("pg_catalog.pg_attribute");
            click = runAsync(conn.get(), R"( select * from "keyed")", R"("keyed")");
            server().waitUntilWaiting(pid, QStringLiteral("Lock"));
            log = pgsandbox::StatementLog();
            char err[256];
            QCOMPARE(api().cancel(conn.get(), err, sizeof err), QUIVA_OK);
            QCOMPARE(click.wait_for(std::chrono::seconds(5)), std::future_status::ready);
        }
        const Outcome o = click.get();
        QVERIFY2(o.status == QUIVA_OK && !o.fetchFailed, qPrintable(o.error));
        QCOMPARE(o.rows.size(), 3);
        QVERIFY(o.indexes.isEmpty());
        for (const QString& s : log.statements())
            QVERIFY2(!s.contains("pg_catalog.pg_attribute") && !s.contains("pg_index"), qPrintable(s));
        QCOMPARE(api().transaction_state(conn.get()), int(QUIVA_TX_OPEN));
        QCOMPARE(run(conn.get(), "commit").status, QUIVA_NO_ROWSET);
        QCOMPARE(serverValue("select count(*) from ledger where k = 8"), "1");
        pgsandbox::exec(kDb, "delete from ledger");
    }
};

QTEST_GUILESS_MAIN(TestDriverStops)
#include "tst_driver_stops.moc"
