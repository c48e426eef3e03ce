// connect(): parameter names and values as libpq gets them, and its error texts.
#include "driverfixture.h"
#include "pgsandbox.h"

#include <QTest>

using namespace drivertest;

namespace {

const QString kDb = QStringLiteral("morlin connect db"); // a blank inside on purpose
const QString kUser = QStringLiteral("morlin_login");
const QString kPassword = QStringLiteral("pw with spaces");

// Works on its own copy, so a shared base list stays as it was for the next row. The name is
// compared exactly, letter case included: the first match gets the new value in place, and a name
// not found is appended at the end.
Params with(Params params, const QByteArray& name, const QByteArray& value) {
    for (auto& [n, v] : params)
        if (n == name) {
            v = value;
            return params;
        }
    params.append({name, value});
    return params;
}

// Splits the recorded text into one entry per line. Empty lines are dropped, so a line break at
// the end gives no extra entry.
QStringList lastParams() {
    return QString::fromUtf8(api().last_connect_params())
        .split(QLatin1Char('\n'), Qt::SkipEmptyParts);
}

} // namespace

// The rows start from the same working parameters and change one or a few settings, so a failure
// points at the setting that was changed.
class TestDriverConnect : public QObject {
    Q_OBJECT

private slots:
    // The parameter lists below log in with this role and open this database, so both must exist
    // before the first connect.
    void initTestCase() {
        pgsandbox::ensureRole(kUser, kPassword);
        pgsandbox::recreateDatabase(kDb);
    }

    void connectsWithTheSessionSettings_data() {
        QTest::addColumn<Params>("params");
        const Params base = sandboxParams(kDb, kUser, kPassword);
        QTest::newRow("names as the data layer spells them")
            << with(base, "client_encoding", "utf8");
        Params lower;
        // Lowercases the names and leaves the values alone, since the role, database and password
        // are case-sensitive.
        for (const auto& [name, value] : base)
            lower.append({name.toLower(), value});
        QTest::newRow("names in other letter cases") << with(lower, "CLIENT_ENCODING", "UTF8");
        // The unknown name carries a value that reads like a setting. The connect must still reach
        // the sandbox server, so the value may not act as a host.
        QTest::newRow("VendorLib, LibraryName and an unknown name")
            << with(with(with(base, "VendorLib", "libpq.dll"), "LibraryName", "morlin.dll"),
                    "Mystery", "host=elsewhere");
    }
    void connectsWithTheSessionSettings() {
        QFETCH(Params, params);
        Connected c = tryConnect(params);
        QVERIFY2(c.status == QUIVA_OK && c.conn, qPrintable(c.error));
        QCOMPARE(api().quote_char(c.conn.get()), "\"");
        QCOMPARE(api().client_encoding(c.conn.get()), "UTF8");
        // Asks the server itself, so the row shows the settings that took effect, not those that
        // were sent.
        const Outcome o = run(c.conn.get(), "select current_user, current_database(), "
                                            "current_setting('DateStyle'), "
                                            "current_setting('application_name')");
        QCOMPARE(o.rows, (QList<QVariantList>{{QByteArray("morlin_login"), kDb.toUtf8(),
                                               QByteArray("ISO, MDY"), QByteArray("tarvelDemo")}}));
    }

    void failsWithLibpqMessage_data() {
        QTest::addColumn<Params>("params");
        QTest::addColumn<QString>("expected");
        const Params base = sandboxParams(kDb, kUser, kPassword);
        QTest::newRow("wrong password")
            << with(base, "Password", "wrong secret")
            << R"(password authentication failed for user "morlin_login")";
        // Port 1 stands in for a port without a server, so the expected text is that of a refused
        // connection.
        QTest::newRow("nothing listening on the port")
            << with(base, "Port", "1") << "Connection refused";
        QTest::newRow("missing database") << with(base, "Database", "morlin no such db")
                                          << R"(database "morlin no such db" does not exist)";
        // With a conninfo string this would be database x and password y.
        QTest::newRow("database value holding password=")
            << with(base, "Database", "x password=y")
            << R"(database "x password=y" does not exist)";
    }
    void failsWithLibpqMessage() {
        QFETCH(Params, params);
        QFETCH(QString, expected);
        Connected c = tryConnect(params);
        QCOMPARE(c.status, QUIVA_ERROR);
        // A failed connect must hand back no connection beside its status.
        QVERIFY(!c.conn);
        QVERIFY2(c.error.contains(expected), qPrintable(c.error));
        // libpq ends its messages with a line break, which must be gone from the driver's text.
        QVERIFY(!c.error.endsWith(QLatin1Char('\n')));
        QVERIFY(!c.error.contains(QStringLiteral("wrong secret")));
    }

    void shortErrorBufferIsCutAndTerminated() {
        // A buffer of 16 bytes holds 15 characters and the terminating NUL, hence the size of 15
        // below.
        Connected c = tryConnect(with(sandboxParams(kDb, kUser, kPassword), "Port", "1"), 16);
        QCOMPARE(c.status, QUIVA_ERROR);
        QCOMPARE(c.error.size(), 15);
    }

    void recordsParametersAsLibpqTookThem() {
        const auto& s = pgsandbox::server();
        // The outcome is ignored, as the list of parameters is what counts. It shows the names
        // translated, the blank before the user name kept, the password masked, VendorLib left out
        // and three settings added at the end.
        tryConnect({{"HostName", s.host.toUtf8()},
                    {"Port", s.port.toUtf8()},
                    {"Database", "x password=y"},
                    {"User_Name", " lead space"},
                    {"Password", "s3cret value"},
                    {"VendorLib", "libpq.dll"}});
        QCOMPARE(lastParams(),
                 (QStringList{"host=" + s.host, "port=" + s.port, "dbname=x password=y",
                              "user= lead space", "password=*****",
                              "client_encoding=UTF8", "connect_timeout=10",
                              "fallback_application_name=tarvelDemo"}));
    }
};

QTEST_GUILESS_MAIN(TestDriverConnect)
#include "tst_driver_connect.moc"
