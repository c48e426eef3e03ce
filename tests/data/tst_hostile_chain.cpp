// A hostile user against the chains over the real driver and server: the
// columns' constraints, which the driver learns after the rows, as fields
// after failed, stopped and altered loads; the memory budget against large
// rows; and which stops are the server's and which the program's own.
#include "clientdataset.h"
#include "errors.h"
#include "longwork.h"
#include "memorybudget.h"
#include "peakmemory.h"
#include "pgsandbox.h"
#include "serverchain.h"
#include "provider.h"
#include "sqlconnection.h"
#include "sqldataset.h"

#include <QFile>
#include <QTest>
#include <functional>
#include <optional>
#include <thread>

namespace {

const QString kDb = QStringLiteral("tarvel_hostile_chain");
const QString kSlowRole = QStringLiteral("hostile_chain_slow"); // statement_timeout 300 ms
const QString kPassword = QStringLiteral("hostile pw");

// Over 64 rows, so that the catalogue's answer comes after more than one chunk.
QString tableSql(const QString& name) {
    return QStringLiteral(R"(
        create table %1 (id int primary key, name text not null, note text,
                         twice int generated always as (id * 2) stored,
                         ident int generated always as identity, code code_t);
        insert into %1 (id, name, code) select g, 'n' || g, 'c' from generate_series(1, 130) g;
    )").arg(name);
}

struct Chain : ServerChain {
    explicit Chain(const QString& user = {}, const QString& password = {})
        : ServerChain(kDb, user, password) {}
    // A click on the table, or the query run: the result set open.
    void open(bool asTable, const QString& text) {
        ds.Close();
        table.Close();
        query.Close();
        if (asTable)
            openTable(text);
        else
            openQuery(text);
    }
    // The error that open() raised, if any.
    std::optional<EDatabaseError> failure(bool asTable, const QString& text) {
        try {
            open(asTable, text);
        } catch (const EDatabaseError& e) {
            return e;
        }
        return std::nullopt;
    }
};

// "required/readOnly" of a field, for one comparison.
QString flags(TClientDataSet& ds, const char* name) {
    TField* f = ds.FieldByName(QString::fromLatin1(name));
    return QStringLiteral("%1/%2").arg(f->Required() ? "required" : "optional",
                                       f->ReadOnly() ? "read-only" : "writable");
}

void checkTableFlags(TClientDataSet& ds) {
    QCOMPARE(flags(ds, "id"), QStringLiteral("required/writable"));
    QCOMPARE(flags(ds, "name"), QStringLiteral("required/writable"));
    QCOMPARE(flags(ds, "note"), QStringLiteral("optional/writable"));
    QCOMPARE(flags(ds, "twice"), QStringLiteral("optional/read-only"));
    QCOMPARE(flags(ds, "ident"), QStringLiteral("required/writable"));
    QCOMPARE(flags(ds, "code"), QStringLiteral("required/writable"));
}

// While alive, long work runs on a thread of its own, and `onRows` sees its
// row count as it grows (and may stop it).
class Waiter {
public:
    explicit Waiter(std::function<void(LongWork&)> onRows) {
        LongWork::setWaiter([onRows](LongWork& work) {
            while (!work.finished()) {
                onRows(work);
                std::this_thread::sleep_for(std::chrono::milliseconds(1));
            }
        });
    }
    ~Waiter() { LongWork::setWaiter({}); }
};

} // namespace

class TestHostileChain : public QObject {
    Q_OBJECT
private slots:
    void initTestCase() {
        pgsandbox::ensureRole(kSlowRole, kPassword);
        pgsandbox::exec(QStringLiteral("postgres"),
                        QStringLiteral("alter role %1 set statement_timeout = 300").arg(kSlowRole));
        pgsandbox::recreateDatabase(kDb, QStringLiteral("create domain code_t as text not null;") +
                                             tableSql(QStringLiteral("t")) + QStringLiteral(R"(
            create table wlog (n int);
            create table t_empty (like t including all);
            create view fails_at_1000 as select g, 1 / (1000 - g) as q from generate_series(1, 2000) g;
            grant select on all tables in schema public to public;
        )"));
    }

    void cleanup() { memorybudget::setConfiguredLimit(0); }

    // The constraints come after the rows: the fields have them all the same,
    // also on the connection's first statement, after a load that failed
    // midway, and after one stopped by the budget.
    void constraintsAfterTheRows_data() {
        QTest::addColumn<QString>("before"); // "", "failed", "stopped"
        QTest::addColumn<bool>("asTable");
        QTest::addColumn<QString>("table");
        for (const char* before : {"", "failed", "stopped"})
            for (const bool asTable : {true, false})
                QTest::addRow("%s%s", *before ? before : "first", asTable ? ", table" : ", query")
                    << QString::fromLatin1(before) << asTable << "t";
        QTest::newRow("no rows, table") << "" << true << "t_empty";
        QTest::newRow("no rows, query") << "" << false << "t_empty";
    }
    void constraintsAfterTheRows() {
        QFETCH(QString, before);
        QFETCH(bool, asTable);
        QFETCH(QString, table);
        Chain chain;
        if (before == QLatin1String("failed")) {
            const auto e = chain.failure(true, QStringLiteral("fails_at_1000"));
            QVERIFY(e && e->message() == QLatin1String("division by zero"));
        } else if (before == QLatin1String("stopped")) {
            memorybudget::setConfiguredLimit(memorybudget::kMiB);
            const auto e = chain.failure(false, QStringLiteral("select t.*, repeat('x', 100000) from t"));
            QVERIFY(e && e->message().startsWith(QLatin1String("The result does not fit in memory")));
            memorybudget::setConfiguredLimit(0);
        }
        chain.open(asTable, asTable ? table : QStringLiteral("select * from ") + table);
        QCOMPARE(chain.ds.RecordCount(), table == QLatin1String("t") ? 130 : 0);
        checkTableFlags(chain.ds);
    }

    // The table altered by another session between two opens on the same
    // connection: the second shows the columns as they are now.
    void constraintsFollowAnAlter_data() {
        QTest::addColumn<QString>("alter");
        QTest::addColumn<QString>("column");
        QTest::addColumn<QString>("now");
        QTest::addColumn<bool>("asTable");
        struct Case {
            const char* name;
            const char* alter;
            const char* column;
            const char* now;
        };
        const Case cases[] = {
            {"not null dropped", "alter table altered alter name drop not null", "name", "optional/writable"},
            {"not null set", "update altered set note = ''; alter table altered alter note set not null",
             "note", "required/writable"},
            {"expression dropped", "alter table altered alter twice drop expression", "twice",
             "optional/writable"},
            {"column added", "alter table altered add extra int not null default 0", "extra",
             "required/writable"},
        };
        // A table click asks the catalogue afresh; a query uses what the
        // connection learnt of the table (the README's known limit).
        for (const Case& c : cases)
            QTest::addRow("%s, table", c.name) << c.alter << c.column << c.now << true;
    }
    void constraintsFollowAnAlter() {
        QFETCH(QString, alter);
        QFETCH(QString, column);
        QFETCH(QString, now);
        QFETCH(bool, asTable);
        pgsandbox::exec(kDb, QStringLiteral("drop table if exists altered;") + tableSql(QStringLiteral("altered")));
        Chain chain;
        const QString text = asTable ? QStringLiteral("altered") : QStringLiteral("select * from altered");
        chain.open(true, QStringLiteral("altered")); // the columns learnt, as a click does
        chain.open(asTable, text);
        pgsandbox::exec(kDb, alter);
        chain.open(asTable, text);
        QCOMPARE(flags(chain.ds, column.toLatin1().constData()), now);
    }

    // The session lost while a load stopped by the budget is ended (its
    // cancel still on its way, the rest drained): the stop's report says
    // the connection went, with the open block; the next request connects
    // again and reports nothing more.
    void lossWhileAStopEndsTheStatement() {
        Chain chain;
        chain.connection.Open();
        QVERIFY(chain.failure(false, QStringLiteral("begin"))); // no row set: ran all the same
        chain.open(false, QStringLiteral("select pg_backend_pid()"));
        const QString pid = chain.ds.FieldByName(QStringLiteral("pg_backend_pid"))->AsString();
        const pgsandbox::PgConnection admin = pgsandbox::connectAdmin(kDb);
        const auto adminRows = [&](const QString& sql) {
            const pgsandbox::PgResult r(PQexec(admin.get(), sql.toUtf8().constData()));
            return PQntuples(r.get());
        };
        adminRows(QStringLiteral("select 1")); // its cache warm before the postmaster stops
        memorybudget::setConfiguredLimit(16 * memorybudget::kMiB);
        std::optional<EDatabaseError> e;
        {
            const pgsandbox::StoppedPostmaster stopped; // the budget's cancel waits
            bool terminated = false;
            const Waiter waiter([&](LongWork&) {
                // Once the server sleeps, every row was drained: end the session there.
                if (terminated) return;
                if (adminRows(QStringLiteral("select 1 from pg_stat_activity where pid = %1 "
                                             "and wait_event = 'PgSleep'").arg(pid)) > 0) {
                    adminRows(QStringLiteral("select pg_terminate_backend(%1)").arg(pid));
                    terminated = true;
                }
            });
            e = chain.failure(false, QStringLiteral(
                "select repeat('x', 1048576) as v from generate_series(1, 100) "
                "union all select pg_sleep(60)::text"));
        }
        QVERIFY(e);
        QVERIFY2(e->message().startsWith(QLatin1String("The result does not fit in memory: ")) &&
                     e->message().contains(QLatin1String("; then the connection was lost: ")) &&
                     e->message().endsWith(QLatin1String("; the open transaction was rolled back")),
                 qPrintable(e->message()));
        chain.open(false, QStringLiteral("select 1"));
        QCOMPARE(chain.ds.RecordCount(), 1);
    }

    // Rows of 4 MiB, a budget of 16 MiB: the load stops near the budget,
    // and the process never held many times the budget on the way.
    void budgetStopsLargeRowsInTime() {
        Chain chain;
        chain.connection.Open();
        memorybudget::setConfiguredLimit(16 * memorybudget::kMiB);
        const qint64 base = peakMiB();
        resetPeak();
        const auto e = chain.failure(false, QStringLiteral(
            "select g, repeat(md5(g::text), 131072) from generate_series(1, 80) g"));
        const qint64 grown = peakMiB() - base;
        QVERIFY(e);
        QVERIFY2(e->message().startsWith(QLatin1String("The result does not fit in memory: ")),
                 qPrintable(e->message()));
        QVERIFY(e->sqlState().isEmpty());
        QVERIFY2(grown < 80, qPrintable(QStringLiteral("the peak grew by %1 MiB over a budget of 16 MiB").arg(grown)));
        memorybudget::setConfiguredLimit(0);
        chain.open(false, QStringLiteral("select 42"));
        QCOMPARE(chain.ds.Field(0)->AsString(), QStringLiteral("42"));
    }

    // The program's own stop inside the user's transaction block: the block's
    // work is either still there afterwards, or the report of the stop says
    // that it is gone (the server aborts a block whose statement it canceled).
    void ownStopInATransactionBlock_data() {
        QTest::addColumn<bool>("budget"); // or the user's Cancel
        QTest::newRow("memory budget") << true;
        QTest::newRow("Cancel") << false;
    }
    void ownStopInATransactionBlock() {
        QFETCH(bool, budget);
        pgsandbox::exec(kDb, QStringLiteral("truncate wlog"));
        Chain chain;
        chain.failure(false, QStringLiteral("begin")); // no rows: "Cursor not returned"
        chain.open(false, QStringLiteral("insert into wlog values (7) returning n"));
        QString stop;
        {
            Waiter waiter([budget](LongWork& work) {
                if (!budget && work.countsRows && work.rows.load() >= 5000 && !work.stopRequested())
                    work.requestStop();
            });
            if (budget) memorybudget::setConfiguredLimit(memorybudget::kMiB);
            try {
                chain.open(false, QStringLiteral("select g, repeat('x', 100) from generate_series(1, 5000000) g"));
            } catch (const EStopped& e) {
                stop = e.message();
            }
            memorybudget::setConfiguredLimit(0);
        }
        QVERIFY2(!stop.isEmpty(), "the load was not stopped");
        const auto after = chain.failure(false, QStringLiteral("select count(*) from wlog"));
        if (after)
            QVERIFY2(stop.contains(QLatin1String("transaction")),
                     qPrintable(QStringLiteral("stop: \"%1\"; then: \"%2\" [%3]")
                                    .arg(stop, after->message(), after->sqlState())));
        else
            QCOMPARE(chain.ds.Field(0)->AsString(), QStringLiteral("1"));
        chain.failure(false, QStringLiteral("rollback"));
    }

    // Stops the server makes itself are reported in its words with its
    // SQLSTATE, never as the program's own stop: a statement_timeout before
    // the first row and after some chunks, and a cancel by another session.
    void serverStopsAreTheServers_data() {
        QTest::addColumn<QString>("sql");
        QTest::addColumn<bool>("otherSession");
        QTest::addColumn<QString>("message");
        QTest::newRow("timeout before the rows")
            << "select pg_sleep(5)" << false << "canceling statement due to statement timeout";
        QTest::newRow("timeout after some chunks")
            << "select g, pg_sleep(0.001) from generate_series(1, 100000) g" << false
            << "canceling statement due to statement timeout";
        QTest::newRow("another session's cancel")
            << "select g, pg_sleep(0.001) from generate_series(1, 100000) g" << true
            << "canceling statement due to user request";
    }
    void serverStopsAreTheServers() {
        QFETCH(QString, sql);
        QFETCH(bool, otherSession);
        QFETCH(QString, message);
        if (otherSession && pgsandbox::server().via == QLatin1String("pgbouncer"))
            QSKIP("the server session is PgBouncer's");
        Chain chain(otherSession ? QString() : kSlowRole, kPassword);
        std::thread other;
        // The cancel goes once the statement runs (on a loaded machine it
        // may start late), polled until it has hit it.
        if (otherSession)
            other = std::thread([] {
                for (int tries = 0; tries < 2000; ++tries) {
                    const QStringList hit = pgsandbox::serverRows(kDb, QStringLiteral(
                        "select pg_cancel_backend(pid) from pg_stat_activity "
                        "where datname = current_database() and query like '%pg_sleep(0.001)%' "
                        "and state = 'active' and pid <> pg_backend_pid()"));
                    if (hit.contains(QStringLiteral("t"))) return;
                    std::this_thread::sleep_for(std::chrono::milliseconds(20));
                }
            });
        const auto e = chain.failure(false, sql);
        if (other.joinable()) other.join();
        QVERIFY(e);
        QCOMPARE(e->message(), message);
        QCOMPARE(e->sqlState(), QStringLiteral("57014"));
        QVERIFY(!chain.ds.Active());
        chain.open(false, QStringLiteral("select 42"));
        QCOMPARE(chain.ds.Field(0)->AsString(), QStringLiteral("42"));
    }

    // The user's Cancel while rows stream is the program's own stop
    // (EStopped, no SQLSTATE), whichever comes first: the load's own check
    // of the stop or the server's answer to the cancel request it sent.
    // Rows a while apart put the server's answer first every time.
    void userCancelMidStreamIsTheProgramsStop_data() {
        QTest::addColumn<QString>("sql");
        QTest::addColumn<quint64>("stopAt");
        QTest::newRow("rows streaming") << "select g, repeat('x', 100) from generate_series(1, 5000000) g"
                                        << quint64(5000);
        QTest::newRow("rows a while apart")
            << "select g, pg_sleep(0.002) from generate_series(1, 100000) g" << quint64(1);
    }
    void userCancelMidStreamIsTheProgramsStop() {
        QFETCH(QString, sql);
        QFETCH(quint64, stopAt);
        Chain chain;
        chain.connection.Open();
        QStringList kinds;
        for (int i = 0; i < 6; ++i) {
            Waiter waiter([stopAt](LongWork& work) {
                if (work.countsRows && work.rows.load() >= stopAt && !work.stopRequested()) work.requestStop();
            });
            try {
                chain.open(false, sql);
                kinds << QStringLiteral("ran to its end");
            } catch (const EStopped& e) {
                kinds << QStringLiteral("EStopped: ") + e.message();
            } catch (const EDatabaseError& e) {
                kinds << QStringLiteral("EDatabaseError [%1]: %2").arg(e.sqlState(), e.message());
            }
        }
        for (const QString& kind : kinds)
            QVERIFY2(kind == QLatin1String("EStopped: Loading canceled by the user"), qPrintable(kinds.join('\n')));
    }
};

QTEST_GUILESS_MAIN(TestHostileChain)
#include "tst_hostile_chain.moc"
