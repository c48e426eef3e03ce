// What a session meets beyond single statements: SQLSTATEs, cancel from
// another thread, settings the server reports, a lost connection, a table of
// zero columns, and the catalogue requests a click costs.
#include "driverfixture.h"
#include "pgsandbox.h"

#include <QFile>
#include <QRegularExpression>
#include <QTest>
#include <thread>

using namespace drivertest;

namespace {

const QString kDb = QStringLiteral("morlin_session");

// The statements the server logged for one backend since `offset`.
QStringList statementsOf(const QString& pid, qint64 offset) {
    QFile f(pgsandbox::server().logPath);
    if (!f.open(QIODevice::ReadOnly)) throw std::runtime_error("cannot read the server log");
    f.seek(offset);
    const QRegularExpression line(
        QStringLiteral(R"(\[(\d+)\] (?:\S+ )?LOG:\s+(?:statement|execute [^:]*): (.*)$)"));
    QStringList out;
    for (const QString& l : QString::fromUtf8(f.readAll()).split(QLatin1Char('\n'))) {
        const auto m = line.match(l);
        if (m.hasMatch() && m.captured(1) == pid) out << m.captured(2);
    }
    return out;
}

qint64 logEnd() {
    return QFile(pgsandbox::server().logPath).size();
}

} // namespace

class TestDriverSession : public QObject {
    Q_OBJECT
    Connection conn_;

    QString pid() { return scalar(conn_.get(), "select pg_backend_pid()"); }

private slots:
    void initTestCase() {
        pgsandbox::recreateDatabase(kDb, R"(
            create domain nn_int as int not null;
            create type mood as enum ('calm', 'busy');
            create type weather as enum ('sun', 'rain');
            create table facts (id int primary key, req text not null, opt text,
                                twice int generated always as (id * 2) stored, cost nn_int,
                                feeling mood);
            insert into facts values (1, 'a', null, default, 5, 'calm');
            create view facts_view as select id, req, twice from facts;
            create table nocols ();
            insert into nocols default values;
            insert into nocols default values;
        )");
        conn_ = openConnection(kDb);
    }

    void errorsCarryTheServersSqlstate_data() {
        QTest::addColumn<QString>("sql");
        QTest::addColumn<QString>("sqlstate");
        QTest::newRow("missing table") << "select * from nope" << "42P01";
        QTest::newRow("division by zero") << "select 1/0" << "22012";
        QTest::newRow("syntax") << "selec 1" << "42601";
        QTest::newRow("two statements") << "select 1; select 2" << "42601";
    }
    void errorsCarryTheServersSqlstate() {
        QFETCH(QString, sql);
        QFETCH(QString, sqlstate);
        const Outcome o = run(conn_.get(), sql);
        QCOMPARE(o.status, QUIVA_ERROR);
        QCOMPARE(o.sqlstate, sqlstate);
        QCOMPARE(scalar(conn_.get(), "select 1"), "1");
    }

    void writeInAReadOnlyTransactionIs25006() {
        QCOMPARE(run(conn_.get(), "begin read only").status, QUIVA_NO_ROWSET);
        const Outcome o = run(conn_.get(), "insert into facts (id, req, cost) values (9, 'x', 1)");
        QCOMPARE(o.sqlstate, "25006");
        QCOMPARE(o.error, "cannot execute INSERT in a read-only transaction");
        QCOMPARE(run(conn_.get(), "rollback").status, QUIVA_NO_ROWSET);
    }

    void cancelFromAnotherThreadEndsTheStatement() {
        std::thread canceller([conn = conn_.get()] {
            // Until the statement is running on the server: a cancel before
            // that would find nothing to cancel.
            for (int i = 0; i < 200; ++i) {
                std::this_thread::sleep_for(std::chrono::milliseconds(50));
                pgsandbox::PgConnection admin = pgsandbox::connectAdmin(kDb);
                pgsandbox::PgResult r(PQexec(
                    admin.get(), "select 1 from pg_stat_activity where query = 'select pg_sleep(60)'"
                                 " and state = 'active'"));
                if (PQntuples(r.get()) > 0) break;
            }
            char error[256];
            api().cancel(conn, error, sizeof error);
        });
        const Outcome o = run(conn_.get(), "select pg_sleep(60)");
        canceller.join();
        QCOMPARE(o.sqlstate, "57014");
        QCOMPARE(o.error, "canceling statement due to user request");
        QCOMPARE(scalar(conn_.get(), "select 2"), "2");
        char error[256];
        QCOMPARE(api().cancel(conn_.get(), error, sizeof error), QUIVA_OK); // nothing running
    }

    void settingsFollowTheServersReports() {
        QCOMPARE(api().parameter_status(conn_.get(), "DateStyle"), "ISO, MDY");
        QCOMPARE(run(conn_.get(), "set datestyle = 'SQL, DMY'").status, QUIVA_NO_ROWSET);
        QCOMPARE(api().parameter_status(conn_.get(), "DateStyle"), "SQL, DMY");
        QCOMPARE(scalar(conn_.get(), "select date '2024-03-05'"), "05/03/2024");
        QCOMPARE(run(conn_.get(), "reset datestyle").status, QUIVA_NO_ROWSET);
        QCOMPARE(api().parameter_status(conn_.get(), "DateStyle"), "ISO, MDY");
        QCOMPARE(api().parameter_status(conn_.get(), "no such setting"), "");
    }

    void zeroColumnTableIsARowSet() {
        const Outcome o = run(conn_.get(), "select * from nocols", "nocols");
        QCOMPARE(o.status, QUIVA_OK);
        QCOMPARE(o.columns.size(), 0);
        QCOMPARE(o.rows.size(), 2);
    }

    // Lost: the request that meets the loss reports it in one line; the next
    // connects again with the same parameters and is not the failed one re-sent.
    void lostConnectionIsReportedThenReestablished() {
        const QString before = pid();
        pgsandbox::exec(kDb, QStringLiteral("select pg_terminate_backend(%1)").arg(before));
        const qint64 mark = logEnd();
        const Outcome lost = run(conn_.get(), "select 'after the loss'");
        QCOMPARE(lost.status, QUIVA_ERROR);
        QVERIFY2(!lost.error.contains(QLatin1Char('\n')) && !lost.error.contains(QLatin1Char('\t')),
                 qPrintable(lost.error));
        QVERIFY2(lost.sqlstate.startsWith("08") || lost.sqlstate == "57P01",
                 qPrintable(lost.sqlstate + " " + lost.error));
        const QString after = pid();
        QVERIFY(after != before);
        QCOMPARE(scalar(conn_.get(), "select current_database()"), kDb);
        QVERIFY(!statementsOf(after, mark).contains("select 'after the loss'"));
    }

    // Facts the row description does not carry come from the catalogue: with a
    // table's select in the same round trip; for a query once, after its rows,
    // and never again for the same columns on this connection.
    void columnFactsAreAskedOnce() {
        const QString me = pid();
        qint64 mark = logEnd();
        const Outcome table = run(conn_.get(), R"( select * from "facts")", R"("facts")");
        QCOMPARE(table.status, QUIVA_OK);
        QStringList sent = statementsOf(me, mark);
        // One query: the select described, its indexes, the column facts, its rows.
        QCOMPARE(sent.size(), 1);
        QVERIFY2(sent[0].contains(R"( select * from "facts" limit 0;)") && sent[0].contains("pg_index") &&
                     sent[0].contains("with recursive col(") &&
                     sent[0].contains(R"(copy ( select * from "facts") to stdout)"),
                 qPrintable(sent[0]));
        QCOMPARE(table.indexes.size(), 1);

        struct Expected {
            bool nullable, readOnly;
            const char* type;
        };
        const Expected facts[] = {{false, false, "int4"}, {false, false, "text"},
                                  {true, false, "text"},  {true, true, "int4"},
                                  {false, false, "int4"}, {true, false, "mood"}};
        QCOMPARE(table.columns.size(), 6);
        for (int i = 0; i < 6; ++i) {
            QCOMPARE(table.columns[i].nullable, facts[i].nullable);
            QCOMPARE(table.columns[i].readOnly, facts[i].readOnly);
            QCOMPARE(table.columns[i].typeName, facts[i].type);
        }

        // The same columns in a query: known, nothing asked.
        mark = logEnd();
        const Outcome query = run(conn_.get(), "select twice, req from facts where id = 1");
        QCOMPARE(statementsOf(me, mark), QStringList{"select twice, req from facts where id = 1"});
        QCOMPARE(query.columns[0].readOnly, true);
        QCOMPARE(query.columns[1].nullable, false);

        // A view's columns are its own: asked once, after the rows.
        mark = logEnd();
        QCOMPARE(run(conn_.get(), "select * from facts_view").rows.size(), 1);
        QCOMPARE(run(conn_.get(), "select * from facts_view").rows.size(), 1);
        QCOMPARE(statementsOf(me, mark).size(), 3);

        // A type not seen: asked once, after the rows.
        mark = logEnd();
        QCOMPARE(run(conn_.get(), "select 'sun'::weather as w").columns[0].typeName, "weather");
        QCOMPARE(run(conn_.get(), "select 'rain'::weather as w").columns[0].typeName, "weather");
        sent = statementsOf(me, mark);
        QCOMPARE(sent.size(), 3);
        QCOMPARE(sent[0], "select 'sun'::weather as w");
        QVERIFY(sent[1].startsWith("with recursive col("));
        QCOMPARE(sent[2], "select 'rain'::weather as w");
    }

    // A server that refuses a catalogue request (here: a catalogue the login
    // user may not read) still gives the table's rows, without the constraints.
    void tableOpensWithoutWhatTheCatalogueRefused() {
        const QString db = QStringLiteral("morlin_session_closed_catalogue");
        pgsandbox::ensureRole(QStringLiteral("morlin_reader"), QStringLiteral("reader pw"));
        pgsandbox::recreateDatabase(db, R"(
            create table keyed (id int primary key, name text not null);
            insert into keyed values (1, 'a'), (2, 'b');
            grant select on keyed to morlin_reader;
            revoke select on pg_catalog.pg_index from public;
            revoke select on pg_catalog.pg_attribute from public;
        )");
        Connection reader =
            openConnection(db, QStringLiteral("morlin_reader"), QStringLiteral("reader pw"));
        // The list's request falls back to one that needs no pg_attribute.
        QCOMPARE(tableList(reader.get()).tables, QStringList{R"(keyed -> "public"."keyed")"});
        const Outcome o = run(reader.get(), R"( select * from "keyed")", R"("keyed")");
        QCOMPARE(o.status, QUIVA_OK);
        QVERIFY2(!o.fetchFailed, qPrintable(o.error));
        QCOMPARE(o.rows.size(), 2);
        QVERIFY(o.indexes.isEmpty());
        QCOMPARE(o.columns[1].nullable, true);
        QCOMPARE(scalar(reader.get(), "select count(*) from keyed"), "2");
    }

    void cleanupTestCase() { conn_.reset(); }
};

QTEST_GUILESS_MAIN(TestDriverSession)
#include "tst_driver_session.moc"
