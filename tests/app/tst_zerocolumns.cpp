// Row sets without a single column, which PostgreSQL allows: a table made
// with "create table t()" and a "select" without a list open with zero
// fields and their rows, through both chains of the real window.
#include "windowtest.h"

namespace {

const QString kDb = QStringLiteral("tarvel_nocols");
const QString kRole = QStringLiteral("nocols_user");
const QString kPassword = QStringLiteral("nocols pw");

} // namespace

class TestZeroColumns : public WindowTest {
    Q_OBJECT
public:
    TestZeroColumns() : WindowTest({kDb, kRole, kPassword}) {}

private slots:
    void initTestCase() {
        pgsandbox::ensureRole(kRole, kPassword);
        pgsandbox::recreateDatabase(
            kDb, QStringLiteral("create table nocols ();"
                                "insert into nocols select from generate_series(1, 3);"
                                "create table empty_nocols ();"
                                "grant select on all tables in schema public to %1;")
                     .arg(kRole));
    }

    void init() { openWindow(); }
    void cleanup() { closeWindow(); }

    void opensWithZeroFields_data() {
        QTest::addColumn<bool>("tableChain");
        QTest::addColumn<QString>("text"); // table entry or query
        QTest::addColumn<int>("rows");
        QTest::newRow("table with rows and no columns") << true << "nocols" << 3;
        QTest::newRow("table with no rows and no columns") << true << "empty_nocols" << 0;
        QTest::newRow("query selecting no columns from a table")
            << false << "select from nocols" << 3;
        QTest::newRow("query of a bare select") << false << "select" << 1;
    }
    void opensWithZeroFields() {
        QFETCH(bool, tableChain);
        QFETCH(QString, text);
        QFETCH(int, rows);
        CHECKED(connectWindow());
        if (tableChain)
            CHECKED(clickEntry(text));
        else
            CHECKED(runQuery(text));
        QVERIFY2(messages().isEmpty(), qPrintable(messages().join(QLatin1String(" | "))));
        TClientDataSet& ds = tableChain ? *form->ClientDataSet1 : *form->ClientDataSet2;
        QVERIFY(ds.Active());
        QCOMPARE(ds.FieldCount(), 0);
        QCOMPARE(ds.RecordCount(), rows);
        // Like a grid with nothing to show, one empty column, with no field behind it.
        QCOMPARE(form->DBGrid1->model()->columnCount(), 1);
        QVERIFY(!form->DBGrid1->SelectedField());
        QCOMPARE(form->DBGrid1->model()->rowCount(), rows);
    }
};

TARVEL_TEST_MAIN(TestZeroColumns)
#include "tst_zerocolumns.moc"
