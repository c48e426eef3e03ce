// A hostile user's review of the memory budget through the chains over the
// real driver and server: a table's click after other statements, and a
// table altered under a click, must stop at the budget, never far past it.
#include "clientdataset.h"
#include "errors.h"
#include "memorybudget.h"
#include "peakmemory.h"
#include "pgsandbox.h"
#include "serverchain.h"

#include <QFile>
#include <QTest>
#include <chrono>
#include <future>
#include <optional>
#include <thread>

namespace {

const QString kDb = QStringLiteral("tarvel_review_chain");

// The error a click or query raised, if any.
std::optional<EDatabaseError> failure(ServerChain& chain, bool asTable, const QString& text) {
    chain.ds.Close();
    chain.table.Close();
    chain.query.Close();
    try {
        if (asTable)
            chain.openTable(text);
        else
            chain.openQuery(text);
    } catch (const EDatabaseError& e) {
        return e;
    }
    return std::nullopt;
}

} // namespace

class TestReviewChain : public QObject {
    Q_OBJECT
private slots:
    void initTestCase() {
        pgsandbox::recreateDatabase(kDb, QStringLiteral(R"(
            create table big_bytes (id int primary key, b bytea);
            insert into big_bytes select g, convert_to(repeat(md5(g::text), 32768), 'UTF8')
              from generate_series(1, 100) g;
            create table big_text (id int primary key, t text);
            insert into big_text select g, repeat(md5(g::text), 32768) from generate_series(1, 100) g;
            do $$ begin
              execute 'create table wide_scale (' ||
                      (select string_agg('n' || g || ' numeric(1,-1000)', ', ') from generate_series(1, 1000) g) || ')';
              execute 'insert into wide_scale select ' ||
                      (select string_agg('9e1000', ', ') from generate_series(1, 1000)) ||
                      ' from generate_series(1, 200)';
            end $$;
        )"));
    }
    void cleanup() { memorybudget::setConfiguredLimit(0); }

    // Rows of 1 MiB, a budget of 8 MiB, clicked after the list and after
    // other statements: the load stops near the budget each time.
    void clickAfterAQueryStopsAtTheBudget_data() {
        QTest::addColumn<QString>("table");
        QTest::addColumn<QString>("before"); // a query run before the click, or none
        QTest::newRow("bytea, after the list") << "big_bytes" << QString();
        QTest::newRow("bytea, after select 1") << "big_bytes" << "select 1";
        QTest::newRow("bytea, after a query of it") << "big_bytes" << "select id from big_bytes";
        QTest::newRow("text, after select 1") << "big_text" << "select 1";
        QTest::newRow("text, after a query of it") << "big_text" << "select id from big_text";
        // Rows of 1 MiB in a type whose modifier bounds them: 1000 columns of
        // numeric(1,-1000), 9e1000 each.
        QTest::newRow("numeric of a negative scale, after the list") << "wide_scale" << QString();
    }
    void clickAfterAQueryStopsAtTheBudget() {
        QFETCH(QString, table);
        QFETCH(QString, before);
        ServerChain chain(kDb);
        chain.connection.Open();
        QStringList names;
        chain.connection.GetTableNames(names);
        QVERIFY(names.contains(table));
        if (!before.isEmpty()) QVERIFY(!failure(chain, false, before));
        memorybudget::setConfiguredLimit(8 * memorybudget::kMiB);
        const qint64 base = peakMiB();
        resetPeak();
        const auto e = failure(chain, true, table);
        const qint64 grown = peakMiB() - base;
        memorybudget::setConfiguredLimit(0);
        QVERIFY(e);
        QVERIFY2(e->message().startsWith(QLatin1String("The result does not fit in memory: ")),
                 qPrintable(e->message()));
        QVERIFY2(grown < 48, qPrintable(QStringLiteral("the peak grew by %1 MiB over a budget of 8 MiB").arg(grown)));
        QVERIFY(!failure(chain, false, QStringLiteral("select 42")));
        QCOMPARE(chain.ds.Field(0)->AsString(), QStringLiteral("42"));
    }

    // A column widened by an ALTER TABLE that commits while the click waits
    // for the table's lock (after the list read the old column types): rows
    // of 1 MiB, a budget of 8 MiB, the load stops near it.
    void alterUnderAClickStopsAtTheBudget() {
        if (qEnvironmentVariable("TARVEL_TEST_VIA") == QLatin1String("pgbouncer"))
            QSKIP("one session needed");
        pgsandbox::exec(kDb, QStringLiteral(
            "drop table if exists racy; create table racy (id int, v int);"
            "insert into racy select g, g from generate_series(1, 100) g"));
        ServerChain chain(kDb);
        chain.connection.Open();
        QStringList names;
        chain.connection.GetTableNames(names);
        QVERIFY(!failure(chain, false, QStringLiteral("select pg_backend_pid()")));
        const QString pid = chain.ds.Field(0)->AsString();
        const pgsandbox::PgConnection alter = pgsandbox::connectAdmin(kDb);
        const pgsandbox::PgConnection poll = pgsandbox::connectAdmin(kDb);
        const auto exec = [](PGconn* pg, const char* sql) {
            pgsandbox::PgResult r(PQexec(pg, sql));
            const ExecStatusType st = PQresultStatus(r.get());
            if (st != PGRES_COMMAND_OK && st != PGRES_TUPLES_OK) throw std::runtime_error(PQerrorMessage(pg));
            return PQntuples(r.get());
        };
        exec(alter.get(), "begin; alter table racy alter column v type text;"
                          "update racy set v = repeat(md5(id::text), 32768)");
        memorybudget::setConfiguredLimit(8 * memorybudget::kMiB);
        const qint64 base = peakMiB();
        resetPeak();
        auto click = std::async(std::launch::async, [&] { return failure(chain, true, QStringLiteral("racy")); });
        const QByteArray waiting = QStringLiteral(
            "select 1 from pg_stat_activity where pid = %1 and wait_event_type = 'Lock'").arg(pid).toUtf8();
        for (int i = 0; i < 400 && exec(poll.get(), waiting.constData()) == 0; ++i)
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
        exec(alter.get(), "commit");
        const auto e = click.get();
        const qint64 grown = peakMiB() - base;
        memorybudget::setConfiguredLimit(0);
        QVERIFY(e);
        QVERIFY2(e->message().startsWith(QLatin1String("The result does not fit in memory: ")),
                 qPrintable(e->message()));
        QVERIFY2(grown < 48, qPrintable(QStringLiteral("the peak grew by %1 MiB over a budget of 8 MiB").arg(grown)));
    }
};

QTEST_GUILESS_MAIN(TestReviewChain)
#include "tst_review_chain.moc"
