// Row sets without a single column, which PostgreSQL allows: a table made
// with "create table t()" and a "select" without a list open with zero
// fields and their rows, through both chains of the real window.
#include "pgsandbox.h"
#include "tarvelDemoMain.h"
#include "testapp.h"

namespace {

const QString kDb = QStringLiteral("tarvel_nocols");
const QString kRole = QStringLiteral("nocols_user");
const QString kPassword = QStringLiteral("nocols pw");

#define CHECKED(call)                                                                              \
    do {                                                                                           \
        call;                                                                                      \
        if (QTest::currentTestFailed()) return;                                                    \
    } while (0)

} // namespace

class TestZeroColumns : public QObject {
    Q_OBJECT
    TtarvelDemoMainForm* form = nullptr;
    std::unique_ptr<MessageBoxWatcher> boxes;

    QStringList messages() const {
        QStringList out;
        for (const auto& b : boxes->boxes())
            out << b.text;
        return out;
    }

    void typeInto(QLineEdit* edit, const QString& text) {
        QTest::keyClick(edit, Qt::Key_A, Qt::ControlModifier);
        QTest::keyClick(edit, Qt::Key_Delete);
        QTest::keyClicks(edit, text);
        QCOMPARE(edit->text(), text);
    }

    void connectWindow() {
        const auto& s = pgsandbox::server();
        typeInto(form->edtHostName, s.host);
        typeInto(form->edtPort, s.port);
        typeInto(form->edtDatabase, kDb);
        typeInto(form->edtUserName, kRole);
        typeInto(form->edtPassword, kPassword);
        QTest::mouseClick(form->Button1, Qt::LeftButton);
        runEventLoop(20);
        QVERIFY2(form->SQLConnection1->Connected(), qPrintable(messages().join('|')));
    }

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

    void init() {
        boxes = std::make_unique<MessageBoxWatcher>();
        TApplication::instance()->CreateForm(form);
        form->show();
        QVERIFY(QTest::qWaitForWindowActive(form));
    }

    void cleanup() {
        TApplication::instance()->DestroyForms();
        boxes.reset();
    }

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
        if (tableChain) {
            const auto items = form->lbTableNames->findItems(text, Qt::MatchExactly);
            QCOMPARE(items.size(), 1);
            QTest::mouseClick(form->lbTableNames->viewport(), Qt::LeftButton, {},
                              form->lbTableNames->visualItemRect(items.first()).center());
        } else {
            CHECKED(typeInto(form->edtQuery, text));
            QTest::mouseClick(form->Button2, Qt::LeftButton);
        }
        runEventLoop(20);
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
