#include "params.h"
#include "sqlconnection.h"

#include <QTest>

class TestParams : public QObject {
    Q_OBJECT
private slots:
    void setValueRules_data() {
        QTest::addColumn<QStringList>("ops"); // "name=value" to set, in order
        QTest::addColumn<QStringList>("expected");
        QTest::newRow("appends in order") << QStringList{"HostName=h", "Database=d", "Port=1"}
                                          << QStringList{"HostName=h", "Database=d", "Port=1"};
        QTest::newRow("replaces in place, keeps the first spelling")
            << QStringList{"HostName=h", "Database=d", "hostname=x"}
            << QStringList{"HostName=x", "Database=d"};
        QTest::newRow("empty value removes")
            << QStringList{"HostName=h", "Database=d", "HOSTNAME="} << QStringList{"Database=d"};
        QTest::newRow("empty value for a missing name adds nothing")
            << QStringList{"Password="} << QStringList{};
        QTest::newRow("value of blanks is kept") << QStringList{"Database=   "}
                                                 << QStringList{"Database=   "};
        QTest::newRow("value holding = and quotes")
            << QStringList{"Password=a=b 'c'"} << QStringList{"Password=a=b 'c'"};
    }
    void setValueRules() {
        QFETCH(QStringList, ops);
        QFETCH(QStringList, expected);
        TConnectionParams p;
        for (const QString& op : ops) {
            const auto eq = op.indexOf('=');
            p.setValue(op.left(eq), op.mid(eq + 1));
        }
        QCOMPARE(p.toStringList(), expected);
    }

    void driverValuesTrimmedExceptUserAndPassword() {
        TConnectionParams p;
        p.setValue("HostName", " \thost \n");
        p.setValue("Database", "   ");
        p.setValue("User_Name", " user ");
        p.setValue("Password", " pw ");
        p.setValue("Port", "5432\x01");
        const auto values = TSQLConnection::driverParams(p);
        QCOMPARE(values.size(), size_t(5));
        QCOMPARE(values[0].second, QString("host"));
        QCOMPARE(values[1].second, QString(""));
        QCOMPARE(values[2].second, QString(" user "));
        QCOMPARE(values[3].second, QString(" pw "));
        QCOMPARE(values[4].second, QString("5432"));
    }
};

QTEST_APPLESS_MAIN(TestParams)
#include "tst_params.moc"
