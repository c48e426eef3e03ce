// The grid and the two viewers in the real window against the sandbox server:
// which result set the grid shows and when it is enabled, the routing of memo
// and BLOB columns to the viewers, and the viewers following the current row.
#include "pgsandbox.h"
#include "tarvelDemoMain.h"
#include "testapp.h"

namespace {
const QString kDb = QStringLiteral("tarvel_browse");
const QString kUser = QStringLiteral("tarvel_browse_user");
const QString kPassword = QStringLiteral("browse pw");
} // namespace

class TestBrowseView : public QObject {
    Q_OBJECT
    TtarvelDemoMainForm* form = nullptr;
    MessageBoxWatcher* boxes = nullptr;

    void connectToSandbox() {
        form->edtHostName->setText(pgsandbox::server().host);
        form->edtPort->setText(pgsandbox::server().port);
        form->edtDatabase->setText(kDb);
        form->edtUserName->setText(kUser);
        form->edtPassword->setText(kPassword);
        QTest::mouseClick(form->Button1, Qt::LeftButton);
        runEventLoop(20);
        QVERIFY(form->SQLConnection1->Connected());
    }
    void pickTable(const QString& name) {
        const auto found = form->lbTableNames->findItems(name, Qt::MatchExactly);
        QVERIFY(!found.isEmpty());
        QTest::mouseClick(form->lbTableNames->viewport(), Qt::LeftButton, {},
                          form->lbTableNames->visualItemRect(found.first()).center());
    }
    void runQuery(const QString& sql) {
        form->edtQuery->setText(sql);
        QTest::mouseClick(form->Button2, Qt::LeftButton);
    }
    void key(Qt::Key k) { QTest::keyClick(form->DBGrid1, k); }
    QString memo() const { return form->DBMemo1->toPlainText(); }
    QString blob() const { return form->DBMemo2->toPlainText(); }

private slots:
    void initTestCase() {
        pgsandbox::ensureRole(kUser, kPassword);
        pgsandbox::recreateDatabase(
            kDb, "create table docs (id int primary key, name varchar(20), body text, data bytea);"
                 "insert into docs values (2, 'two', 'second body', null),"
                 "  (1, 'one', E'first\\nbody', '\\x41424300444546');"
                 "create table other (id int primary key, note text);"
                 "insert into other values (1, 'other note');"
                 "grant select on all tables in schema public to public;");
    }
    void init() {
        boxes = new MessageBoxWatcher;
        TApplication::instance()->CreateForm(form);
        form->show();
        QVERIFY(QTest::qWaitForWindowActive(form));
        connectToSandbox();
    }
    void cleanup() {
        TApplication::instance()->DestroyForms();
        delete boxes;
    }

    void memoThenBlobFollowTheRow() {
        pickTable("docs");
        QVERIFY(form->DBGrid1->isEnabled());
        QCOMPARE(form->DBGrid1->DataSource(), form->DataSource1.get());
        QCOMPARE(form->DBMemo1->DataSource(), form->DataSource1.get());
        QCOMPARE(form->DBMemo2->DataSource(), form->DataSource1.get());
        QVERIFY(memo().isEmpty() && blob().isEmpty()); // the first column is not entered
        form->DBGrid1->setFocus();
        key(Qt::Key_Right);
        key(Qt::Key_Right); // body: memo viewer
        QCOMPARE(form->DBMemo1->DataField(), QString("body"));
        QCOMPARE(memo(), QString("first\nbody"));
        key(Qt::Key_Right); // data: BLOB viewer, the memo viewer stays
        QCOMPARE(form->DBMemo2->DataField(), QString("data"));
        QCOMPARE(blob(), QString("ABC")); // ends at the zero byte
        QCOMPARE(memo(), QString("first\nbody"));
        key(Qt::Key_Down); // both follow the row; a null BLOB leaves its viewer empty
        QCOMPARE(memo(), QString("second body"));
        QVERIFY(blob().isEmpty());
        key(Qt::Key_Left);
        key(Qt::Key_Left); // name: not routed, both viewers name no field
        QVERIFY(form->DBMemo1->DataField().isEmpty() && form->DBMemo2->DataField().isEmpty());
        QVERIFY(memo().isEmpty() && blob().isEmpty());
        QVERIFY2(boxes->boxes().isEmpty(), qPrintable(boxes->boxes().value(0).text));
    }

    void gridFollowsTheResultSetOpenedLast() {
        // A failing query while the query chain was never open: nothing here changes.
        pickTable("docs");
        runQuery("select * from nosuch");
        QCOMPARE(boxes->boxes().size(), 1);
        QVERIFY(form->DBGrid1->isEnabled());
        QCOMPARE(form->DBGrid1->DataSource(), form->DataSource1.get());
        // A query: the grid switches to it; the table's result set stays open, unseen.
        runQuery("select id, note from other");
        QCOMPARE(form->DBGrid1->DataSource(), form->DataSource2.get());
        QVERIFY(form->DBGrid1->isEnabled() && form->ClientDataSet1->Active());
        // The query fails on its reopen: the grid is empty and disabled.
        runQuery("select * from nosuch");
        QVERIFY(!form->DBGrid1->isEnabled());
        QVERIFY(!form->ClientDataSet2->Active());
        QCOMPARE(form->DBGrid1->model()->rowCount(), 0);
        // Another table enables it again on the table chain.
        pickTable("other");
        QVERIFY(form->DBGrid1->isEnabled());
        QCOMPARE(form->DBGrid1->DataSource(), form->DataSource1.get());
        // A query result set open from before, the grid on the table: a failing
        // query disables the grid, which goes on showing the table's rows.
        runQuery("select 1 as one");
        pickTable("docs");
        runQuery("select * from nosuch");
        QVERIFY(!form->DBGrid1->isEnabled());
        QCOMPARE(form->DBGrid1->DataSource(), form->DataSource1.get());
        QCOMPARE(form->DBGrid1->model()->rowCount(), 2);
    }

    // A viewer still naming a field of the table's result set when the query
    // chain opens for the first time starts empty on the new result set.
    void viewerNamingTheOtherChainsFieldStartsEmpty() {
        pickTable("docs");
        form->DBGrid1->setFocus();
        key(Qt::Key_Right);
        key(Qt::Key_Right);
        QCOMPARE(form->DBMemo1->DataField(), QString("body"));
        runQuery("select 'not the memo' as body, 7 as id");
        QVERIFY2(boxes->boxes().isEmpty(), qPrintable(boxes->boxes().value(0).text));
        QCOMPARE(form->DBMemo1->DataSource(), form->DataSource2.get());
        QVERIFY(form->DBMemo1->DataField().isEmpty());
        QVERIFY(memo().isEmpty());
    }
};

TARVEL_TEST_MAIN(TestBrowseView)
#include "tst_browseview.moc"
