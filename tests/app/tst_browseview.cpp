// The grid and the two viewers in the real window against the sandbox server:
// which result set the grid shows and when it is enabled, the routing of memo
// and BLOB columns to the viewers, and the viewers following the current row.
#include "pgsandbox.h"
#include "tarvelDemoMain.h"
#include "testapp.h"

#include <QInputMethodEvent>
#include <QLineEdit>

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
    // A key as the keyboard sends it: to the widget with the focus.
    void focusKey(Qt::Key k) { QTest::keyClick(QApplication::focusWidget(), k); }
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
                 "create table amounts (id int primary key, big numeric(12,2), small numeric(5,2),"
                 "  mid numeric(8,2), hundreds numeric(3,-2), code varchar(3), born date,"
                 "  seen timestamptz, span interval, note text, last int);"
                 "insert into amounts values (1, 0, 0, 0, 0, 'a', '2000-01-01',"
                 "  '2000-01-01 00:00+00', '1 day', 'x', 0);"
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

    // Text typed into a cell and left with Tab is taken as the server would
    // store it in the column (the server itself is asked), or, where the
    // server would refuse it, refused with the standard error report, the
    // text kept in the cell and the field unchanged. Nothing is cut: not by
    // the precision of a numeric, nor by the length of a date, a timestamp,
    // an interval or a long text.
    void typedTextIsTakenAsTheServerStoresIt_data() {
        QTest::addColumn<QString>("column");
        QTest::addColumn<QString>("type");
        QTest::addColumn<QString>("typed");
        QTest::newRow("numeric(12,2), the full precision, negative") << "big"
                                                                     << "numeric(12,2)"
                                                                     << "-9999999999.99";
        QTest::newRow("numeric(5,2), sign and point not counted") << "small"
                                                                  << "numeric(5,2)"
                                                                  << "-123.45";
        QTest::newRow("numeric(5,2), more fraction digits are rounded") << "small"
                                                                        << "numeric(5,2)"
                                                                        << "1.235";
        QTest::newRow("numeric(5,2), over the precision") << "small"
                                                          << "numeric(5,2)"
                                                          << "1234.5";
        QTest::newRow("numeric(8,2), over the range") << "mid"
                                                      << "numeric(8,2)"
                                                      << "123456789";
        QTest::newRow("numeric(3,-2), rounded to hundreds") << "hundreds"
                                                            << "numeric(3,-2)"
                                                            << "-12351";
        QTest::newRow("date BC") << "born"
                                 << "date"
                                 << "0044-03-15 BC";
        QTest::newRow("timestamp with zone and fraction") << "seen"
                                                          << "timestamptz"
                                                          << "2024-06-01 10:00:00.123456+05:30";
        QTest::newRow("interval") << "span"
                                  << "interval"
                                  << "1 year 2 mons -3 days +04:05:06.789";
        QTest::newRow("long text") << "note"
                                   << "text" << QString(400, QLatin1Char('y'));
    }
    void typedTextIsTakenAsTheServerStoresIt() {
        QFETCH(QString, column);
        QFETCH(QString, type);
        QFETCH(QString, typed);
        QString stored, refusal;
        try {
            stored = pgsandbox::serverRows(kDb, QStringLiteral("select '%1'::%2").arg(typed, type))
                         .value(0);
        } catch (const std::exception& e) {
            refusal = QString::fromUtf8(e.what());
        }
        pickTable("amounts");
        TField* field = form->ClientDataSet1->FieldByName(column);
        const QString before = field->AsString();
        form->DBGrid1->setFocus();
        for (int k = 0; k < field->Index(); ++k)
            focusKey(Qt::Key_Right);
        QCOMPARE(form->DBGrid1->SelectedField(), field);
        QTest::keyClicks(QApplication::focusWidget(), typed);
        QCOMPARE(form->DBGrid1->InplaceEditor()->text(), typed);
        focusKey(Qt::Key_Tab);
        if (refusal.isEmpty()) {
            QVERIFY2(boxes->boxes().isEmpty(), qPrintable(boxes->boxes().value(0).text));
            QCOMPARE(field->AsString(), stored);
            return;
        }
        QVERIFY2(refusal.contains(QLatin1String("numeric field overflow")), qPrintable(refusal));
        QCOMPARE(boxes->boxes().size(), 1);
        const QString largest = column == "small" ? "999.99" : "999999.99";
        QCOMPARE(boxes->boxes().first().text,
                 QStringLiteral("%1 is not a valid value for field '%2'. The allowed range is -%3 "
                                "to %3.")
                     .arg(typed, column, largest));
        QCOMPARE(form->DBGrid1->SelectedField(), field);
        QCOMPARE(form->DBGrid1->InplaceEditor()->text(), typed);
        QCOMPARE(field->AsString(), before);
    }

    // varchar(n) holds n characters as the server counts them: three that
    // take five UTF-16 units are typed whole and load back whole; a fourth
    // is not taken.
    void boundedTextCountsCharacters() {
        const QString three = QStringLiteral("\U0001F600\u00E9\U0001F600");
        QCOMPARE(pgsandbox::serverRows(kDb, QStringLiteral("select '%1'::varchar(3)").arg(three)),
                 QStringList{three});
        pickTable("amounts");
        TField* field = form->ClientDataSet1->FieldByName("code");
        form->DBGrid1->setFocus();
        for (int k = 0; k < field->Index(); ++k)
            focusKey(Qt::Key_Right);
        QLineEdit* editor = form->DBGrid1->InplaceEditor();
        QInputMethodEvent commit;
        commit.setCommitString(three);
        QApplication::sendEvent(editor, &commit);
        QCOMPARE(editor->text(), three);
        QTest::keyClick(editor, Qt::Key_X);
        QCOMPARE(editor->text(), three);
        focusKey(Qt::Key_Tab);
        QCOMPARE(field->AsString(), three);
        focusKey(Qt::Key_Left); // back in the cell: loaded whole
        QCOMPARE(editor->text(), three);
        QVERIFY2(boxes->boxes().isEmpty(), qPrintable(boxes->boxes().value(0).text));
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
