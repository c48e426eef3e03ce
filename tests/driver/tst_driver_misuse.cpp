// What a user may do to the session, on purpose or not, and what the driver
// must still guarantee: a statement runs once, the driver's own requests never
// decide the user's transaction, a cancel or a drop reaches only the request
// it was meant for, and every loss is reported.
#include "driverfixture.h"
#include "pgsandbox.h"

#include <QTest>
#include <functional>
#include <thread>

using namespace drivertest;

namespace {

const QString kDb = QStringLiteral("morlin_misuse");

// Five times: `before`, then a statement that takes a moment. How many of
// those statements were canceled.
int canceledAfter(quiva_conn* conn, const std::function<void()>& before) {
    int canceled = 0;
    for (int i = 0; i < 5; ++i) {
        before();
        const Outcome o = run(conn, "select pg_sleep(0.3), 1");
        if (o.status != QUIVA_OK || o.fetchFailed) {
            ++canceled;
            qWarning("run %d: %s [%s]", i, qPrintable(o.error), qPrintable(o.sqlstate));
        }
    }
    return canceled;
}

QString count(const QString& table) {
    return pgsandbox::serverRows(kDb, QStringLiteral("select count(*) from %1").arg(table)).value(0);
}

} // namespace

class TestDriverMisuse : public QObject {
    Q_OBJECT

private slots:
    void initTestCase() {
        pgsandbox::ensureRole(QStringLiteral("misuse_small"), QStringLiteral("small pw"));
        pgsandbox::recreateDatabase(kDb, R"(
            create table inbox (id int primary key, body bytea);
            insert into inbox values (1, '\x01'), (2, '\x02');
            create table keyed (id int primary key, name text not null);
            insert into keyed values (1, 'a'), (2, 'b');
            create table wlog (n int);
            create function wbytes() returns bytea language sql volatile security definer
                as $$ insert into wlog values (1); select '\x01'::bytea $$;
            create function wint() returns int language sql volatile security definer
                as $$ insert into wlog values (1); select 1 $$;
            create view touch as select wint() as n;
            grant select on inbox, keyed, touch to misuse_small;
            grant misuse_small to current_user;
        )");
    }

    void init() { pgsandbox::exec(kDb, QStringLiteral("truncate wlog")); }


    // The data layer's stop (cancel(), then close()) when the server has
    // already sent everything: the cancel, sent from its own thread, never
    // lands on the next statement.
    void stopThenNextStatement() {
        const Connection conn = openConnection(kDb);
        QCOMPARE(canceledAfter(conn.get(), [&] {
                     quiva_cursor* raw = nullptr;
                     if (api().execute(conn.get(), "select repeat('x', 1000) from generate_series(1, 300)",
                                       nullptr, &raw) != QUIVA_OK)
                         throw std::runtime_error("the statement did not run");
                     const quiva_cell* cells = nullptr;
                     api().cursor_fetch(raw, &cells);
                     std::this_thread::sleep_for(std::chrono::milliseconds(20)); // the server is done
                     char err[256];
                     api().cancel(conn.get(), err, sizeof err);
                     api().cursor_close(raw);
                 }),
                 0);
    }

    // Statements that name a listed bytea table go described-first.
    void describedFirstStatements_data() {
        QTest::addColumn<QString>("sql");
        QTest::addColumn<int>("status");
        QTest::addColumn<QString>("logged");
        QTest::newRow("procedure with commit") << "call pw(null) /* inbox */" << int(QUIVA_OK) << "1";
        QTest::newRow("select into") << "select * into pg_temp.copied from inbox" << int(QUIVA_NO_ROWSET) << "0";
        QTest::newRow("for update") << "select * from inbox for update" << int(QUIVA_OK) << "0";
        QTest::newRow("writing with") << "with w as (insert into wlog values (1) returning 1) select body, (select count(*) from w) from inbox" << int(QUIVA_OK) << "1";
    }
    void describedFirstStatements() {
        QFETCH(QString, sql);
        QFETCH(int, status);
        QFETCH(QString, logged);
        pgsandbox::exec(kDb, QStringLiteral(
            "create or replace procedure pw(inout b bytea) language plpgsql as "
            "$$ begin insert into wlog values (1); commit; b := '\\x01'; end $$"));
        const Connection conn = openConnection(kDb);
        QCOMPARE(listTables(conn.get()), QUIVA_OK);
        const Outcome o = run(conn.get(), sql);
        QVERIFY2(o.status == status && !o.fetchFailed, qPrintable(o.error));
        QCOMPARE(count("wlog"), logged);
    }

    // EUC_JP database: names and values in UTF-8.
    void eucJpDatabase() {
        const QString db = QStringLiteral("morlin_misuse_eucjp");
        pgsandbox::dropDatabase(db);
        pgsandbox::exec(QStringLiteral("postgres"),
                        QStringLiteral("create database %1 encoding 'EUC_JP' template template0 "
                                       "locale 'C'").arg(db));
        pgsandbox::exec(db, QStringLiteral(R"(create table U&"\65e5\672c" (v text, b bytea);
                                              insert into U&"\65e5\672c" values (U&'\6771\4eac', '\x01'))"));
        const Connection conn = openConnection(db);
        QStringList names;
        QCOMPARE(listTables(conn.get(), &names), QUIVA_OK);
        QCOMPARE(names, QStringList{QStringLiteral("日本")});
        const Outcome t = run(conn.get(), QStringLiteral(R"( select * from "日本")"),
                              QStringLiteral(R"("日本")").toUtf8());
        QVERIFY2(t.status == QUIVA_OK && !t.fetchFailed, qPrintable(t.error));
        QCOMPARE(QString::fromUtf8(t.rows.value(0).value(0).toByteArray()), QStringLiteral("東京"));
        const Outcome q = run(conn.get(), QStringLiteral(R"(select v, b from "日本" where v = '東京')"));
        QVERIFY2(q.status == QUIVA_OK && !q.fetchFailed, qPrintable(q.error));
        QCOMPARE(q.rows.size(), 1);
        const Outcome bad = run(conn.get(), QStringLiteral("select 'ǅ'"));
        QCOMPARE(bad.sqlstate, "22P05");
    }

    // drop() and cancel() with nothing running, twice.
    void dropAndCancelWhileIdle() {
        SESSION_ONLY();
        const Connection conn = openConnection(kDb);
        const QString pid = scalar(conn.get(), "select pg_backend_pid()");
        api().drop(conn.get());
        api().drop(conn.get());
        QCOMPARE(scalar(conn.get(), "select pg_backend_pid()"), pid);
        char err[256];
        QCOMPARE(api().cancel(conn.get(), err, sizeof err), QUIVA_OK);
        QCOMPARE(api().cancel(conn.get(), err, sizeof err), QUIVA_OK);
        std::this_thread::sleep_for(std::chrono::milliseconds(300));
        QCOMPARE(scalar(conn.get(), "select 1"), "1");
    }


    // A query's column request after its rows, canceled by statement_timeout
    // (a catalogue lock held elsewhere), costs the facts only: the query ran.
    void columnRequestTimeoutCostsOnlyTheFacts() {
        SESSION_ONLY();
        const Connection conn = openConnection(kDb);
        QCOMPARE(run(conn.get(), "insert into wlog select 0 where false").status, QUIVA_NO_ROWSET); // warm caches
        QCOMPARE(run(conn.get(), "set statement_timeout = 400").status, QUIVA_NO_ROWSET);
        pgsandbox::PgConnection admin = pgsandbox::connectAdmin(kDb);
        pgsandbox::PgResult l(PQexec(admin.get(),
                                     "begin; lock table pg_catalog.pg_attribute in access exclusive mode"));
        QCOMPARE(PQresultStatus(l.get()), PGRES_COMMAND_OK);
        const Outcome o = run(conn.get(), "insert into wlog values (5) returning n");
        pgsandbox::PgResult c(PQexec(admin.get(), "commit"));
        qWarning("query: status %d fetchFailed %d rows %d '%s'", o.status, o.fetchFailed,
                 int(o.rows.size()), qPrintable(o.error));
        QCOMPARE(count("wlog"), QStringLiteral("1"));
        QVERIFY2(o.status == QUIVA_OK && !o.fetchFailed, qPrintable(o.error));
    }


    // A session ended while idle inside a block: whichever request meets
    // it reports the loss with the transaction; the next request works.
    void lossMetByEachRequest_data() {
        QTest::addColumn<int>("which");
        QTest::newRow("list") << 0;
        QTest::newRow("query") << 1;
        QTest::newRow("click") << 2;
    }
    void lossMetByEachRequest() {
        SESSION_ONLY();
        QFETCH(int, which);
        const Connection conn = openConnection(kDb);
        QCOMPARE(listTables(conn.get()), QUIVA_OK);
        QCOMPARE(run(conn.get(), "begin").status, QUIVA_NO_ROWSET);
        pgsandbox::exec(kDb, QStringLiteral("select pg_terminate_backend(%1)")
                                 .arg(scalar(conn.get(), "select pg_backend_pid()")));
        QString error;
        if (which == 0) {
            QCOMPARE(listTables(conn.get()), QUIVA_ERROR);
            error = lastError(conn.get());
        } else {
            const Outcome o = which == 1 ? run(conn.get(), "select * from inbox")
                                         : run(conn.get(), R"( select * from "inbox")", R"("inbox")");
            QVERIFY(o.status == QUIVA_ERROR || o.fetchFailed);
            error = o.error;
        }
        // A query of the user's that met the loss before any answer may have
        // been a COMMIT: whether it was depends on whether the server's
        // farewell was read before the socket closed.
        const bool known = error.endsWith("; the open transaction was rolled back");
        QVERIFY2(known || (which == 1 && error.endsWith("; whether the open transaction committed is unknown")),
                 qPrintable(error));
        QCOMPARE(scalar(conn.get(), "select 1"), "1");
    }

    // A cancel sent while nothing runs does not cancel the next statement.
    void cancelWhileIdleLeavesNextStatement() {
        const Connection conn = openConnection(kDb);
        QCOMPARE(canceledAfter(conn.get(), [&] {
                     char err[256];
                     api().cancel(conn.get(), err, sizeof err);
                 }),
                 0);
    }

    // drop() while a cursor is open whose results are already in the client:
    // the loss is reported all the same (the temporary table and the open
    // transaction are gone with it).
    void dropUnderOpenCursorIsReported() {
        const Connection conn = openConnection(kDb);
        QCOMPARE(run(conn.get(), "begin").status, QUIVA_NO_ROWSET);
        QCOMPARE(run(conn.get(), "create temp table mine (v int)").status, QUIVA_NO_ROWSET);
        const QString pid = scalar(conn.get(), "select pg_backend_pid()");
        quiva_cursor* raw = nullptr;
        QCOMPARE(api().execute(conn.get(), "select 1", nullptr, &raw), QUIVA_OK);
        api().drop(conn.get());
        const quiva_cell* cells = nullptr;
        int r;
        QStringList seen;
        while ((r = api().cursor_fetch(raw, &cells)) == 1)
            seen << "row";
        seen << QString::number(r) << lastError(conn.get());
        api().cursor_close(raw);
        const Outcome next = run(conn.get(), "select count(*) from mine");
        qWarning("fetches: %s; next: %d %s", qPrintable(seen.join(" | ")), next.status,
                 qPrintable(next.error));
        // Either the fetch or the next request must say the session was lost.
        QVERIFY2(r == -1 || next.error.contains("rolled back") || next.error.contains("dropped"),
                 qPrintable(next.error));
    }

    // A table click inside a transaction block whose own index request is
    // canceled by statement_timeout (a catalogue lock held elsewhere): the
    // select ran, its rows came, and the user's block stays usable.
    void ownRequestTimeoutInsideBlock_data() {
        QTest::addColumn<bool>("block");
        QTest::newRow("in a block") << true;
        QTest::newRow("autocommit") << false;
    }
    void ownRequestTimeoutInsideBlock() {
        SESSION_ONLY();
        QFETCH(bool, block);
        const Connection conn = openConnection(kDb);
        QCOMPARE(listTables(conn.get()), QUIVA_OK);
        // Warm the session's caches for the table.
        QCOMPARE(run(conn.get(), R"( select * from "keyed")", R"("keyed")").rows.size(), 2);
        QCOMPARE(run(conn.get(), "set statement_timeout = 400").status, QUIVA_NO_ROWSET);
        if (block) {
            QCOMPARE(run(conn.get(), "begin").status, QUIVA_NO_ROWSET);
            QCOMPARE(run(conn.get(), "insert into wlog values (7)").status, QUIVA_NO_ROWSET);
        }
        pgsandbox::PgConnection admin = pgsandbox::connectAdmin(kDb);
        pgsandbox::PgResult l(PQexec(admin.get(),
                                     "begin; lock table pg_catalog.pg_index in access exclusive mode"));
        QCOMPARE(PQresultStatus(l.get()), PGRES_COMMAND_OK);
        const Outcome click = run(conn.get(), R"( select * from "keyed")", R"("keyed")");
        pgsandbox::PgResult c(PQexec(admin.get(), "commit"));
        qWarning("click: status %d fetchFailed %d rows %d error '%s' [%s]", click.status,
                 click.fetchFailed, int(click.rows.size()), qPrintable(click.error),
                 qPrintable(click.sqlstate));
        if (block) {
            const Outcome after = run(conn.get(), "select count(*) from wlog");
            qWarning("after: %s", after.rows.isEmpty() ? qPrintable(after.error) : "ok");
            QVERIFY2(after.status == QUIVA_OK && !after.fetchFailed, qPrintable(after.error));
            QCOMPARE(run(conn.get(), "commit").status, QUIVA_NO_ROWSET);
        }
        QVERIFY2(click.status == QUIVA_OK && !click.fetchFailed, qPrintable(click.error));
        QCOMPARE(click.rows.size(), 2);
    }

    // A wrong binary guess never runs a writing relation twice: a temporary
    // view shadowing a listed bytea table, with a column not readable in binary.
    void wrongGuessNeverRunsTwice_data() {
        QTest::addColumn<QString>("change");
        QTest::newRow("temp view") << QStringLiteral(
            "create temp view inbox as select wbytes() as body, 1.5::numeric as n");
        QTest::newRow("view earlier in search_path") << QStringLiteral(
            "create schema if not exists s2; "
            "create or replace view s2.inbox as select wbytes() as body, 1.5::numeric as n; "
            "set search_path = s2, public");
    }
    void wrongGuessNeverRunsTwice() {
        SESSION_ONLY();
        QFETCH(QString, change);
        const Connection conn = openConnection(kDb);
        QCOMPARE(listTables(conn.get()), QUIVA_OK);
        for (const QString& s : change.split("; "))
            QVERIFY2(run(conn.get(), s).status == QUIVA_NO_ROWSET, qPrintable(s));
        const Outcome click = run(conn.get(), R"( select * from "inbox")", R"("inbox")");
        QVERIFY2(click.status == QUIVA_OK && !click.fetchFailed, qPrintable(click.error));
        QCOMPARE(click.rows.size(), 1);
        QCOMPARE(count("wlog"), QStringLiteral("1"));
    }

    // A table click outside a block commits alone: when the driver's own
    // requests after it fail (no right to pg_index), a write done by the
    // clicked view stays.
    void failedOwnRequestKeepsClickWrites() {
        const RevokedCatalogue revoked(kDb, {QStringLiteral("pg_index")});
        const Connection conn =
            openConnection(kDb, QStringLiteral("misuse_small"), QStringLiteral("small pw"));
        QCOMPARE(listTables(conn.get()), QUIVA_OK);
        const Outcome click = run(conn.get(), R"( select * from "touch")", R"("touch")");
        QVERIFY2(click.status == QUIVA_OK && !click.fetchFailed, qPrintable(click.error));
        QCOMPARE(click.rows.size(), 1);
        QCOMPARE(count("wlog"), QStringLiteral("1"));
    }

    // A statement that opens a block and names a listed bytea table goes the
    // described-first way: nothing of the driver's own follows it into the
    // block it opened.
    void beginNamingAByteaTable() {
        const Connection conn =
            openConnection(kDb, QStringLiteral("misuse_small"), QStringLiteral("small pw"));
        QCOMPARE(listTables(conn.get()), QUIVA_OK);
        const RevokedCatalogue revoked(kDb, {QStringLiteral("pg_attribute")});
        const Outcome begun = run(conn.get(), "begin /* inbox */");
        QVERIFY2(begun.status == QUIVA_NO_ROWSET, qPrintable(begun.error));
        const Outcome next = run(conn.get(), "select 1");
        QVERIFY2(next.status == QUIVA_OK && !next.fetchFailed, qPrintable(next.error));
        run(conn.get(), "rollback");
    }

    // A user error of class 08 is not a loss: the block is still open (failed).
    void userRaisedClass08IsNotALoss() {
        SESSION_ONLY();
        const Connection conn = openConnection(kDb);
        const QString pid = scalar(conn.get(), "select pg_backend_pid()");
        QCOMPARE(run(conn.get(), "begin").status, QUIVA_NO_ROWSET);
        const Outcome o = run(conn.get(),
                              "do $$ begin raise exception 'mine' using errcode = '08006'; end $$");
        qWarning("error: %s [%s]", qPrintable(o.error), qPrintable(o.sqlstate));
        const Outcome next = run(conn.get(), "select 1");
        qWarning("next: %s", qPrintable(next.error));
        run(conn.get(), "rollback");
        QCOMPARE(scalar(conn.get(), "select pg_backend_pid()"), pid);
        QVERIFY2(!o.error.contains("rolled back"), qPrintable(o.error));
    }

    // ALTER between list and click, and the guess re-read as text.
    void alteredBetweenListAndClick_data() {
        QTest::addColumn<QString>("change");
        QTest::addColumn<QString>("expected");
        QTest::newRow("numeric added") << "alter table g add column n numeric default 1.5"
                                       << "1|\\x01|1.5";
        QTest::newRow("aclitem added") << "alter table g add column a aclitem default 'x=r/x'"
                                       << "1|\\x01|x=r/x";
        QTest::newRow("bytea retyped") << "alter table g alter b type text" << "1|\\x01";
        QTest::newRow("bytea dropped") << "alter table g drop column b" << "1";
        QTest::newRow("temp table") << "create temp table g (i numeric, b bytea); "
                                       "insert into g values (1, '\\x01')"
                                    << "1|\x01"; // the listed table, in binary: no temporary one takes its text
    }
    void alteredBetweenListAndClick() {
        SESSION_ONLY();
        QFETCH(QString, change);
        QFETCH(QString, expected);
        pgsandbox::exec(kDb, QStringLiteral("drop table if exists g; create table g (i int, b bytea);"
                                            "insert into g values (1, '\\x01'); drop role if exists x;"
                                            "create role x"));
        const Connection conn = openConnection(kDb);
        QCOMPARE(listTables(conn.get()), QUIVA_OK);
        for (const QString& s : change.split("; "))
            QVERIFY2(run(conn.get(), s).status == QUIVA_NO_ROWSET, qPrintable(s));
        // The list's own text, so that its binary guess is what is tried.
        const Outcome click = run(conn.get(), R"( select * from "public"."g")", R"("public"."g")");
        QVERIFY2(click.status == QUIVA_OK && !click.fetchFailed, qPrintable(click.error));
        QCOMPARE(click.rows.size(), 1);
        QStringList cells;
        for (const QVariant& v : click.rows[0])
            cells << QString::fromUtf8(v.toByteArray());
        QCOMPARE(cells.join('|'), expected);
    }

    // idle_in_transaction_session_timeout met by the next statement.
    void idleTimeoutMetByNextStatement() {
        SESSION_ONLY();
        const Connection conn = openConnection(kDb);
        QCOMPARE(run(conn.get(), "set idle_in_transaction_session_timeout = 200").status,
                 QUIVA_NO_ROWSET);
        QCOMPARE(run(conn.get(), "begin").status, QUIVA_NO_ROWSET);
        std::this_thread::sleep_for(std::chrono::milliseconds(600));
        const Outcome o = run(conn.get(), "select 1");
        qWarning("idle: %s [%s]", qPrintable(o.error), qPrintable(o.sqlstate));
        QVERIFY2(o.status == QUIVA_ERROR && o.error.endsWith("; the open transaction was rolled back"),
                 qPrintable(o.error));
        QCOMPARE(scalar(conn.get(), "select 1"), "1");
        // Same, the click of a table.
        QCOMPARE(listTables(conn.get()), QUIVA_OK);
        QCOMPARE(run(conn.get(), "set idle_in_transaction_session_timeout = 200").status,
                 QUIVA_NO_ROWSET);
        QCOMPARE(run(conn.get(), "begin").status, QUIVA_NO_ROWSET);
        std::this_thread::sleep_for(std::chrono::milliseconds(600));
        const Outcome t = run(conn.get(), R"( select * from "keyed")", R"("keyed")");
        QVERIFY2(t.error.endsWith("; the open transaction was rolled back"), qPrintable(t.error));
        QCOMPARE(listTables(conn.get()), QUIVA_OK);
    }

    // The user's own savepoint named tarvel_own survives own requests.
    void usersOwnSavepointNamedLikeTheDrivers() {
        const RevokedCatalogue revoked(kDb, {QStringLiteral("pg_index")});
        const Connection conn =
            openConnection(kDb, QStringLiteral("misuse_small"), QStringLiteral("small pw"));
        QCOMPARE(listTables(conn.get()), QUIVA_OK);
        QCOMPARE(run(conn.get(), "begin").status, QUIVA_NO_ROWSET);
        QCOMPARE(run(conn.get(), "create temp table t1 (v int)").status, QUIVA_NO_ROWSET);
        QCOMPARE(run(conn.get(), "savepoint tarvel_own").status, QUIVA_NO_ROWSET);
        QCOMPARE(run(conn.get(), "insert into t1 values (1)").status, QUIVA_NO_ROWSET);
        const Outcome click = run(conn.get(), R"( select * from "keyed")", R"("keyed")");
        QVERIFY2(click.status == QUIVA_OK && !click.fetchFailed, qPrintable(click.error));
        QCOMPARE(listTables(conn.get()), QUIVA_OK);
        QCOMPARE(run(conn.get(), "rollback to savepoint tarvel_own").status, QUIVA_NO_ROWSET);
        QCOMPARE(scalar(conn.get(), "select count(*) from t1"), "0");
        QCOMPARE(run(conn.get(), "commit").status, QUIVA_NO_ROWSET);
    }
};

QTEST_GUILESS_MAIN(TestDriverMisuse)
#include "tst_driver_misuse.moc"
