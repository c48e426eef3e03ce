// TSQLConnection and the SQL datasets against the real driver and the sandbox server.
#include "busycursor.h"
#include "errorof.h"
#include "errors.h"
#include "pgsandbox.h"
#include "sqlconnection.h"
#include "sqldataset.h"

#include <QTest>

namespace {

const QString kDb = QStringLiteral("tarvel_conn");

// Leaves c with exactly these five entries, whatever it held before. A null password, the default,
// stands for the role's real one, while an empty but non-null string would be passed on as given;
// callers that need a bad value overwrite the entry afterwards.
void fill(TSQLConnection& c, const QString& password = {}) {
    const auto& s = pgsandbox::server();
    c.Params().clear();
    c.Params().setValue("HostName", s.host);
    c.Params().setValue("Database", kDb);
    c.Params().setValue("Port", s.port);
    c.Params().setValue("User_Name", "tarvel_conn_user");
    c.Params().setValue("Password", password.isNull() ? QStringLiteral("secret pw") : password);
}

// Asks the driver module, not the connection, what the last connect was given, so the values can
// be checked even after the server refused the login.
QString lastDriverParams() {
    return DriverModule::load("morlin.dll")->lastConnectParams();
}

} // namespace

class TestSqlConnection : public QObject {
    Q_OBJECT
    int busyDepth_ = 0;
    // Counts the hook's "busy" calls and is never reset, so a test compares it with a reading
    // taken earlier. busyDepth_ goes up and down instead: 0 means that every start had its end.
    int busyShown_ = 0;

private slots:
    void initTestCase() {
        pgsandbox::ensureRole("tarvel_conn_user", "secret pw");
        // PostgreSQL folds unquoted names to lower case, so only the quoted "Alpha" keeps its
        // capital. The tables are created out of order to make the sorted listing mean something,
        // and the grant to public lets tarvel_conn_user read them whoever owns them.
        pgsandbox::recreateDatabase(kDb, "create table beta(id int primary key);"
                                         "create table \"Alpha\"(id int);"
                                         "create table gamma(id int);"
                                         "grant select on all tables in schema public to public;");
        // The hook keeps `this`, and it stays installed for all the tests that follow.
        setBusyCursorHook([this](bool busy) {
            busyDepth_ += busy ? 1 : -1;
            if (busy)
                ++busyShown_;
        });
    }

    void opensListsSortedAndCloses() {
        TSQLConnection c;
        fill(c);
        QStringList events;
        // A failed check in here records the failure but returns from the lambda only; the test
        // itself goes on.
        c.AfterConnect = [&](TSQLConnection* sender) {
            QCOMPARE(sender, &c);
            QVERIFY(c.Connected());
            events << "connect";
        };
        c.AfterDisconnect = [&](TSQLConnection*) {
            QVERIFY(!c.Connected());
            events << "disconnect";
        };
        c.setConnected(true);
        c.setConnected(true); // the current value: nothing
        QVERIFY(c.Connected());
        // The old entry must be gone afterwards: GetTableNames() replaces the list, it does not
        // add to it.
        QStringList names{"stale"};
        c.GetTableNames(names);
        QCOMPARE(names, (QStringList{"Alpha", "beta", "gamma"}));
        c.setConnected(false);
        c.setConnected(false);
        // Two calls each way but one event each, since setting the current value again does
        // nothing.
        QCOMPARE(events, (QStringList{"connect", "disconnect"}));
        QCOMPARE(busyDepth_, 0);
    }

    void failuresLeaveTheConnectionClosed_data() {
        QTest::addColumn<QString>("library");
        QTest::addColumn<QString>("database");
        QTest::addColumn<QString>("port");
        QTest::addColumn<QString>("password");
        QTest::addColumn<QString>("expected");
        const QString port = pgsandbox::server().port;
        // The library is missing in this row too, yet the error is about the database: the
        // property is checked before the driver is loaded.
        QTest::newRow("no Database entry") << "nosuch.dll" << "" << port << "secret pw"
                                           << "Missing Database property";
        // The message gives both the configured name and the library file name derived from it.
        QTest::newRow("driver library missing")
            << "nosuch.dll" << kDb << port << "secret pw" << "nosuch.dll (libnosuch.so)";
        QTest::newRow("wrong password") << "morlin.dll" << kDb << port << "wrong"
                                        << "password authentication failed";
        QTest::newRow("unreachable port") << "morlin.dll" << kDb << "1" << "secret pw"
                                          << "127.0.0.1";
    }
    void failuresLeaveTheConnectionClosed() {
        QFETCH(QString, library);
        QFETCH(QString, database);
        QFETCH(QString, port);
        QFETCH(QString, password);
        QFETCH(QString, expected);
        TSQLConnection c;
        c.LibraryName = library;
        fill(c, password);
        // Has to follow fill(), which would otherwise put the sandbox's own database and port
        // back.
        c.Params().setValue("Database", database);
        c.Params().setValue("Port", port);
        bool connected = false;
        c.AfterConnect = [&](TSQLConnection*) { connected = true; };
        const QString error = errorOf([&] { c.Open(); });
        QVERIFY2(error.contains(expected), qPrintable(error));
        // An error text may reach the screen or a log, so it must not carry the password.
        QVERIFY(!error.contains("secret pw"));
        QVERIFY(!c.Connected());
        QVERIFY(!connected);
        // Also holds on the failing path: the busy pointer is taken down when Open() throws.
        QCOMPARE(busyDepth_, 0);
    }

    void driverReceivesTrimmedValuesButUserAndPasswordAsTyped() {
        TSQLConnection c;
        fill(c);
        c.Params().setValue("HostName", pgsandbox::server().host + "  ");
        c.Params().setValue("User_Name", " tarvel_conn_user");
        errorOf([&] { c.Open(); }); // the server refuses " tarvel_conn_user"
        const QString seen = lastDriverParams();
        // The line break right after the host shows that the two trailing blanks were cut.
        QVERIFY2(seen.contains("host=" + pgsandbox::server().host + "\n"), qPrintable(seen));
        // The blank after "user=" is the one typed: a role name may begin with a blank, so
        // trimming it would log in as somebody else.
        QVERIFY2(seen.contains("user= tarvel_conn_user\n"), qPrintable(seen));
        QVERIFY(!seen.contains("secret pw"));
        QVERIFY(!c.Connected());
    }

    void hostileValueIsOneValue() {
        TSQLConnection c;
        fill(c);
        // Joined unquoted into a "key=value" connection string, this would set a password and
        // another host. The server's error has to quote the whole text as one database name.
        c.Params().setValue("Database", "x password=y host=elsewhere");
        const QString error = errorOf([&] { c.Open(); });
        QVERIFY2(error.contains("x password=y host=elsewhere"), qPrintable(error));
    }

    void openOnDemandRunsAfterConnectFirst() {
        TSQLConnection c;
        fill(c);
        TSQLQuery q("SQLQuery1", &c);
        QStringList order;
        // Opening the query opens its closed connection first, and AfterConnect runs inside that
        // call, before q.Open() returns.
        c.AfterConnect = [&](TSQLConnection*) { order << "AfterConnect"; };
        q.setSQLText("select id from beta");
        q.Open();
        order << "opened";
        QCOMPARE(order, (QStringList{"AfterConnect", "opened"}));
        QVERIFY(q.Active() && c.Connected());
        // Closing the connection closes its datasets.
        c.Close();
        QVERIFY(!q.Active());
    }

    void failureInAfterConnectLeavesConnectionOpenDatasetClosed() {
        TSQLConnection c;
        fill(c);
        TSQLTable t("SQLTable1", &c);
        c.AfterConnect = [&](TSQLConnection*) { throw EDatabaseError("listing failed"); };
        t.setTableName("beta");
        // The handler's exception leaves t.Open() unchanged. By then the login had succeeded, and
        // it is not undone, so only the table stays closed.
        QCOMPARE(errorOf([&] { t.Open(); }), QString("listing failed"));
        QVERIFY(c.Connected());
        QVERIFY(!t.Active());
    }

    // A connection destroyed before its datasets (an open statement among
    // them) ends their statements and lets go of them: the datasets outlive
    // it closed, and without a connection.
    void connectionDestroyedBeforeItsDatasets() {
        // Held by pointer so that it can be destroyed while the datasets declared after it are
        // still alive, the reverse of the usual order.
        auto c = std::make_unique<TSQLConnection>();
        fill(*c);
        TSQLTable t("SQLTable1", c.get());
        TSQLQuery q("SQLQuery1", c.get());
        q.setSQLText("select id from beta");
        q.Open(); // its statement stays open: nothing has read the rows
        int disconnects = 0;
        c->AfterDisconnect = [&](TSQLConnection*) { ++disconnects; };
        c.reset();
        QCOMPARE(disconnects, 0); // silent, as before
        QVERIFY(!q.Active());
        QCOMPARE(q.SQLConnection(), nullptr);
        QCOMPARE(t.SQLConnection(), nullptr);
        // Reopening has to fail with a plain message that names the dataset, not reach for the
        // destroyed connection.
        QCOMPARE(errorOf([&] { q.Open(); }),
                 QStringLiteral("SQLQuery1: Missing SQLConnection property"));
    }

    void busyPointerShownWhileConnecting() {
        // Earlier tests have already raised the count, so only the increase says something about
        // this connect.
        const int before = busyShown_;
        TSQLConnection c;
        fill(c);
        c.Open();
        QVERIFY(busyShown_ > before);
        QCOMPARE(busyDepth_, 0);
    }
};

QTEST_GUILESS_MAIN(TestSqlConnection)
#include "tst_sqlconnection.moc"
