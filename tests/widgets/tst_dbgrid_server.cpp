// The grid and both viewers over a table read through the real driver from
// the sandbox server: a text and a bytea column, placeholders, routing on
// column entry, following the current row, and an edit through the BLOB
// viewer that stays in memory.
#include "browse/gridviewers.h"
#include "datasource.h"
#include "pgsandbox.h"
#include "provider.h"
#include "sqlconnection.h"
#include "sqldataset.h"
#include "tdbgrid.h"
#include "tdbmemo.h"
#include "testapp.h"

#include <QLineEdit>

namespace {

const QString kDb = QStringLiteral("tarvel_grid");

} // namespace

// The one test is a single session: each block starts from the row, column and edit state that the
// block before it left, so steps cannot be reordered or dropped on their own.
class TestDBGridServer : public QObject {
    Q_OBJECT
private slots:
    void initTestCase() {
        // Id 2 is inserted before id 1, so finding 1 in the first grid row shows ordering by key.
        // The bytea literals are hex: 6869 is "hi", and 610062 is "a", a zero byte and "b".
        pgsandbox::recreateDatabase(kDb,
                                    "create table docs(id int primary key, body text, data bytea);"
                                    "insert into docs values (2, 'second', '\\x6869'),"
                                    " (1, E'first\\r\\nline', '\\x610062'), (3, null, null);");
    }

    void tableThroughTheDriver() {
        const auto& s = pgsandbox::server();
        TSQLConnection connection;
        connection.Params().setValue("HostName", s.host);
        connection.Params().setValue("Port", s.port);
        connection.Params().setValue("Database", kDb);
        connection.Params().setValue("User_Name", s.adminUser);
        connection.Params().setValue("Password", s.adminPassword);
        TSQLTable table("SQLTable1", &connection);
        TDataSetProvider provider("DataSetProvider1");
        provider.setDataSet(&table);
        TClientDataSet ds("ClientDataSet1");
        ds.setProvider(&provider);
        TDataSource source("DataSource1");
        source.setDataSet(&ds);

        QWidget window;
        auto* grid = new TDBGrid(&window);
        auto* memo = new TDBMemo(&window);
        auto* blob = new TDBMemo(&window);
        auto* other = new QLineEdit(&window);
        grid->setGeometry(0, 0, 400, 200);
        memo->setGeometry(410, 0, 150, 90);
        blob->setGeometry(410, 100, 150, 90);
        other->setGeometry(0, 210, 100, 24);
        window.resize(570, 240);
        // The window's handlers, in the program's order, with its rule.
        const GridViewers viewers{grid, memo, blob};
        // Set before anything opens, because ds.Open() has to run showOpened: the source reaches
        // the grid and the viewers only through that call, not through a setDataSource here.
        ds.AfterOpen = [&](TClientDataSet*) { viewers.showOpened(&source); };
        ds.AfterClose = [&](TClientDataSet*) { viewers.showClosed(); };
        grid->OnColEnter = [&](QObject*) { viewers.followColumn(); };
        window.show();
        // Without an active window QApplication::focusWidget() is null, and the key helper below
        // sends its events there.
        QVERIFY(QTest::qWaitForWindowActive(&window));

        table.setTableName("docs");
        table.Open();
        ds.Open();
        QAbstractItemModel* m = grid->model();
        QCOMPARE(m->columnCount(), 3);
        QCOMPARE(m->headerData(1, Qt::Horizontal).toString(), QStringLiteral("body"));
        QCOMPARE(m->headerData(2, Qt::Horizontal).toString(), QStringLiteral("data"));
        QCOMPARE(m->index(0, 0).data().toString(), QStringLiteral("1")); // key order
        // Upper case stands for a value and mixed case for a null: grid row 0 is id 1 with both
        // columns filled, row 2 is id 3 with both null.
        QCOMPARE(m->index(0, 1).data().toString(), QStringLiteral("(WIDEMEMO)"));
        QCOMPARE(m->index(0, 2).data().toString(), QStringLiteral("(BLOB)"));
        QCOMPARE(m->index(2, 1).data().toString(), QStringLiteral("(WideMemo)"));
        QCOMPARE(m->index(2, 2).data().toString(), QStringLiteral("(Blob)"));

        grid->setFocus();
        auto key = [](Qt::Key k, Qt::KeyboardModifiers mods = {}) {
            QTest::keyClick(QApplication::focusWidget(), k, mods);
        };
        key(Qt::Key_Right);
        QCOMPARE(memo->toPlainText(), QStringLiteral("first\nline"));
        // The memo got its text on entering body; the BLOB viewer stays empty until the data
        // column is entered.
        QCOMPARE(blob->toPlainText(), QString());
        key(Qt::Key_Right);
        QCOMPARE(blob->toPlainText(), QStringLiteral("a")); // up to the zero byte
        key(Qt::Key_Down);
        // The memo goes on following the rows although the current column is now data.
        QCOMPARE(memo->toPlainText(), QStringLiteral("second"));
        QCOMPARE(blob->toPlainText(), QStringLiteral("hi"));
        key(Qt::Key_Down);
        QCOMPARE(memo->toPlainText(), QString());
        QCOMPARE(blob->toPlainText(), QString());

        // An edit through the BLOB viewer, stored when the grid moves on.
        key(Qt::Key_Up);
        QTest::mouseClick(blob->viewport(), Qt::LeftButton, {}, QPoint(5, 5));
        QTest::keyClick(blob, Qt::Key_End, Qt::ControlModifier);
        QTest::keyClicks(blob, QStringLiteral("!"));
        QCOMPARE(ds.State(), dsEdit);
        // Clicking a cell of the same row takes the focus from the viewer, which puts its text
        // into the field without leaving the row.
        QTest::mouseClick(grid->viewport(), Qt::LeftButton, {},
                          grid->visualRect(m->index(1, 2)).center());
        QCOMPARE(ds.FieldByName("data")->AsBytes(), QByteArray("hi!"));
        key(Qt::Key_Down);
        QCOMPARE(ds.State(), dsBrowse);
        QCOMPARE(ds.ChangeCount(), 1);

        // Another type empties both viewers.
        key(Qt::Key_Home);
        // Home goes to id, an integer column, so followColumn has nothing to bind for either
        // viewer.
        QCOMPARE(memo->DataField(), QString());
        QCOMPARE(blob->DataField(), QString());
        QCOMPARE(blob->toPlainText(), QString());

        // Reopened: the server's rows again, the first column current and not entered.
        key(Qt::Key_Right);
        // The step to the right bound the memo to body, so the empty DataField after closing is
        // the work of showClosed.
        ds.Close();
        QVERIFY(!grid->isEnabled());
        QCOMPARE(memo->DataField(), QString());
        table.Close();
        table.Open();
        ds.Open();
        QVERIFY(grid->isEnabled());
        QCOMPARE(grid->SelectedIndex(), 0);
        QCOMPARE(memo->toPlainText(), QString());
        // setRecNo counts from 1, so this is id 2. Its "hi" without the "!" shows that the counted
        // change was held only in ds.
        ds.setRecNo(2);
        QCOMPARE(ds.FieldByName("data")->AsBytes(), QByteArray("hi"));
    }
};

TARVEL_TEST_MAIN(TestDBGridServer)
#include "tst_dbgrid_server.moc"
