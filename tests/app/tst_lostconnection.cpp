// A session lost between two clicks, as the server ends it or restarts: the
// click that meets the loss shows one clear error, the next click works on
// the same connection without Disconnect/Connect, and the failed statement is
// not sent again behind the user's back.
#include "windowtest.h"

#include <QRegularExpression>

namespace {

const QString kDb = QStringLiteral("tarvel_lost");
const QString kRole = QStringLiteral("lost_user");
const QString kPassword = QStringLiteral("lost pw");

// How often the log holds a statement reading `table`.
int readsOf(const pgsandbox::StatementLog& log, const QString& table) {
    const QRegularExpression from(QStringLiteral(R"(\bfrom\s+"public"\."%1")").arg(table));
    return int(log.statements().filter(from).size());
}

} // namespace

class TestLostConnection : public WindowTest {
    Q_OBJECT
public:
    TestLostConnection() : WindowTest({kDb, kRole, kPassword}) {}

private:
    // The table chain shows `table` with its one row, whose value is its name.
    void shows(const QString& table) {
        QVERIFY2(form->ClientDataSet1->Active(), qPrintable(table));
        QCOMPARE(form->SQLTable1->TableName(), table);
        QCOMPARE(form->ClientDataSet1->RecordCount(), 1);
        QCOMPARE(form->ClientDataSet1->FieldByName(QStringLiteral("v"))->AsString(), table);
    }

private slots:
    void initTestCase() {
        pgsandbox::ensureRole(kRole, kPassword);
        QString sql;
        for (const char* t : {"alpha", "bravo", "charlie"})
            sql += QStringLiteral("create table %1 (id int primary key, v text);"
                                  "insert into %1 values (1, '%1');")
                       .arg(QLatin1String(t));
        pgsandbox::recreateDatabase(
            kDb,
            sql + QStringLiteral("grant select on all tables in schema public to %1;").arg(kRole));
    }

    void init() { openWindow(); }
    void cleanup() { closeWindow(); }

    void lostSessionOneErrorThenTheNextClickWorks_data() {
        QTest::addColumn<bool>("restart");
        QTest::newRow("session ended by the server (pg_terminate_backend)") << false;
        QTest::newRow("server restarted") << true;
    }
    void lostSessionOneErrorThenTheNextClickWorks() {
        QFETCH(bool, restart);
        CHECKED(connectWindow());
        CHECKED(clickEntry(QStringLiteral("alpha")));
        CHECKED(shows(QStringLiteral("alpha")));
        QVERIFY2(messages().isEmpty(), qPrintable(messages().join(QLatin1String(" | "))));

        if (restart)
            pgsandbox::restartServer();
        else
            QCOMPARE(pgsandbox::terminateSessions(kDb, kRole), 1);

        pgsandbox::StatementLog log;
        CHECKED(clickEntry(QStringLiteral("bravo")));
        QVERIFY2(messages().size() == 1, qPrintable(messages().join(QLatin1String(" | "))));
        const QString error = messages().first();
        QVERIFY2(!error.trimmed().isEmpty() && !error.contains(QLatin1Char('\n')) &&
                     !error.contains(QLatin1Char('\t')),
                 qPrintable(error));
        QVERIFY(!form->ClientDataSet1->Active());

        // Another table: no new message, no Disconnect/Connect in between.
        CHECKED(clickEntry(QStringLiteral("charlie")));
        QVERIFY2(messages().size() == 1, qPrintable(messages().join(QLatin1String(" | "))));
        CHECKED(shows(QStringLiteral("charlie")));
        QVERIFY(form->SQLConnection1->Connected());
        QCOMPARE(form->Button1->text(), QStringLiteral("Disconnect"));
        // The query chain is served too.
        CHECKED(runQuery(QStringLiteral("select v from alpha")));
        QVERIFY2(messages().size() == 1, qPrintable(messages().join(QLatin1String(" | "))));
        QVERIFY(form->ClientDataSet2->Active());
        QCOMPARE(form->ClientDataSet2->Field(0)->AsString(), QStringLiteral("alpha"));

        // The click that failed was not repeated on the new session.
        QCOMPARE(readsOf(log, QStringLiteral("bravo")), 0);
        QCOMPARE(readsOf(log, QStringLiteral("charlie")), 1);
    }
};

TARVEL_TEST_MAIN(TestLostConnection)
#include "tst_lostconnection.moc"
