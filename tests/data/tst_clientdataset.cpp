// The client-side result set: editing state machine, default order, keys and
// required fields, change log, events, and its data source notifications.
#include "datasource.h"
#include "chainsupport.h"

#include <QRandomGenerator>
#include <QTest>
#include <set>

// QFETCH and addColumn carry these values in a QVariant, which needs the types known to the
// meta-type system.
Q_DECLARE_METATYPE(TDataSetState)
Q_DECLARE_METATYPE(ColumnKind)

namespace {

// id int, name text; rows (1,a) (2,b) (3,c); a query ordered by id.
std::unique_ptr<Chain> people(bool open = true) {
    // Both columns are nullable and no index is given, so scripts may post a row without a name or
    // with a repeated id. With open false the set stays closed, and a test can attach handlers or
    // links before the first Open.
    return std::make_unique<Chain>(
        std::vector<FakeColumn>{{"id", ColumnKind::Int32}, {"name", ColumnKind::Text}},
        std::vector<FakeRow>{row({"1", "a"}), row({"2", "b"}), row({"3", "c"})},
        "select id, name from t order by id", false, std::vector<IndexInfo>{}, open);
}

// A table: id int not null (primary key), code text (unique), name text not null.
std::unique_ptr<Chain> keyed(bool table = true) {
    // The rows arrive as 2, 1, 3. As a table they are shown by primary key as 1, 2, 3, so F in a
    // script lands on id 1; as a query they keep the arrival order and F lands on id 2. Row 3 has
    // no code, which gives the tests a null in a unique index.
    return std::make_unique<Chain>(std::vector<FakeColumn>{{"id", ColumnKind::Int32, false},
                                                           {"code", ColumnKind::Text},
                                                           {"name", ColumnKind::Text, false}},
                                   std::vector<FakeRow>{row({"2", "B", "b"}), row({"1", "A", "a"}),
                                                        row({"3", QString(), "c"})},
                                   " select * from \"t\"", table,
                                   std::vector<IndexInfo>{{"t_code_key", {"code"}, false, true},
                                                          {"t_pkey", {"id"}, true, true}});
}

// Runs a script of operations: E I A P C D (edit insert append post cancel
// delete), F L N R (first last next prior), field=text (an empty text: null).
void run(TClientDataSet& ds, const QString& script) {
    // Operations are split at blanks, so a field value in a script cannot contain one.
    for (const QString& op : script.split(' ', Qt::SkipEmptyParts)) {
        const qsizetype eq = op.indexOf('=');
        // Assignments are picked out before the switch, which looks at the first letter alone and
        // would misread a field name. The text runs from the first '=' to the end, so a value may
        // itself contain '='.
        if (eq > 0) {
            ds.FieldByName(op.left(eq))->setAsString(op.mid(eq + 1));
            continue;
        }
        switch (op.at(0).toLatin1()) {
        case 'E':
            ds.Edit();
            break;
        case 'I':
            ds.Insert();
            break;
        case 'A':
            ds.Append();
            break;
        case 'P':
            ds.Post();
            break;
        case 'C':
            ds.Cancel();
            break;
        case 'D':
            ds.Delete();
            break;
        case 'F':
            ds.First();
            break;
        case 'L':
            ds.Last();
            break;
        case 'N':
            ds.Next();
            break;
        case 'R':
            ds.Prior();
            break;
        default:
            // QFAIL returns from this helper, not from the test function: the test is marked as
            // failed, but its remaining lines still run.
            QFAIL(qPrintable("unknown operation " + op));
        }
    }
}

// Rows as "id:name ..." in the order shown (the row being edited as edited).
QString rowsOf(const TClientDataSet& ds) {
    // Nulls are written out as <null>, so that they differ from an empty text. A closed or empty
    // set gives an empty string.
    QStringList out;
    for (int r = 0; r < ds.RecordCount(); ++r) {
        QStringList cells;
        for (int f = 0; f < ds.FieldCount(); ++f)
            cells << (ds.Field(f)->isNullAt(r) ? "<null>" : ds.Field(f)->asStringAt(r));
        out << cells.join(':');
    }
    return out.join(' ');
}

// One letter for each log entry, oldest first: an edit, an insert and a delete posted in that
// order read "M I D".
QString logOf(const TClientDataSet& ds) {
    QStringList out;
    for (const TChange& c : ds.changeLog())
        out << (c.kind == TUpdateKind::Inserted   ? "I"
                : c.kind == TUpdateKind::Modified ? "M"
                                                  : "D");
    return out.join(' ');
}

// A data-aware control that writes down what it is told.
class Recorder : public TDataLink {
public:
    // The tests compare the whole list, so both the order of notifications and a superfluous one
    // matter.
    QStringList events;
    // Stands for a control that writes its typed text into the field when asked; left empty, the
    // request is merely recorded.
    std::function<void()> onUpdateData;

protected:
    void activeChanged() override { events << "active"; }
    void dataSetChanged() override { events << "data"; }
    void rowInserted(int row) override { events << QString("inserted %1").arg(row); }
    void rowRemoved(int row) override { events << QString("removed %1").arg(row); }
    void rowMoved(int from, int to) override {
        events << QString("moved %1->%2").arg(from).arg(to);
    }
    void rowChanged(int row) override { events << QString("changed %1").arg(row); }
    void currentRowChanged(int row) override { events << QString("current %1").arg(row); }
    // A null field means that the whole record changed, written as "*".
    void recordChanged(TField* f) override { events << "record " + (f ? f->FieldName() : "*"); }
    void stateChanged() override { events << "state"; }
    void updateData() override {
        // Recorded before the callback runs, so the request is on the list even if the callback
        // throws.
        events << "update";
        if (onUpdateData) onUpdateData();
    }
};

} // namespace

class TestClientDataSet : public QObject {
    Q_OBJECT
private slots:
    void stateMachine_data() {
        // Each script starts on record 1 of people(), in browse state. The expected recNo counts
        // from 1, and the log has the letters of logOf.
        QTest::addColumn<QString>("script");
        QTest::addColumn<QString>("rows");
        QTest::addColumn<int>("recNo");
        QTest::addColumn<TDataSetState>("state");
        QTest::addColumn<QString>("log");
        QTest::newRow("edit and post") << "N E name=x P"
                                       << "1:a 2:x 3:c" << 2 << dsBrowse << "M";
        QTest::newRow("cancel after edit") << "N E name=x C"
                                           << "1:a 2:b 3:c" << 2 << dsBrowse << "";
        QTest::newRow("edit without a change logs nothing") << "F E P"
                                                            << "1:a 2:b 3:c" << 1 << dsBrowse << "";
        QTest::newRow("each post is logged") << "E name=x P E name=y P"
                                             << "1:y 2:b 3:c" << 1 << dsBrowse << "M M";
        // The row being inserted already counts: it is shown at record 2, above the former record
        // 2, and pushes that one down. Nothing is logged before Post.
        QTest::newRow("insert shows a row before the current one")
            << "N I id=9"
            << "1:a 9:<null> 2:b 3:c" << 2 << dsInsert << "";
        QTest::newRow("insert then cancel") << "N I id=9 C"
                                            << "1:a 2:b 3:c" << 2 << dsBrowse << "";
        // The new row first stands before record 1; Post moves it behind id 3, and the cursor goes
        // with it to record 4.
        QTest::newRow("inserted row takes its place in the order")
            << "F I id=4 name=d P"
            << "1:a 2:b 3:c 4:d" << 4 << dsBrowse << "I";
        QTest::newRow("appended row takes its place in the order")
            << "A id=0 name=z P"
            << "0:z 1:a 2:b 3:c" << 1 << dsBrowse << "I";
        // The appended row is shown as record 4, yet Cancel goes back to record 2, where the
        // cursor stood before, not to the last row.
        QTest::newRow("append then cancel returns to the row before")
            << "N A C"
            << "1:a 2:b 3:c" << 2 << dsBrowse << "";
        // The order compares numbers, not texts: 10 goes behind 3, where a text order would put it
        // before 2.
        QTest::newRow("edited order column moves the row")
            << "F E id=10 P"
            << "2:b 3:c 10:a" << 3 << dsBrowse << "M";
        // The cursor keeps its position, so the row that followed, id 3, becomes record 2. At the
        // end of the set there is none to follow, and the next case steps back to the new last
        // row.
        QTest::newRow("delete") << "N D"
                                << "1:a 3:c" << 2 << dsBrowse << "D";
        QTest::newRow("delete the last row") << "L D"
                                             << "1:a 2:b" << 2 << dsBrowse << "D";
        // Delete here takes away the unposted row alone: the three fetched rows stay and the log
        // stays empty.
        QTest::newRow("delete while inserting cancels") << "I D"
                                                        << "1:a 2:b 3:c" << 1 << dsBrowse << "";
        // The pending name is never posted, so the log has the D without an M before it.
        QTest::newRow("delete while editing gives the edit up")
            << "N E name=x D"
            << "1:a 3:c" << 2 << dsBrowse << "D";
        QTest::newRow("moving on posts a modified row") << "F E name=q N"
                                                        << "1:q 2:b 3:c" << 2 << dsBrowse << "M";
        // The untouched new row is given up instead of posted, which puts the cursor back on
        // record 3; Prior then steps from there to record 2.
        QTest::newRow("moving on drops an unmodified insert") << "L A R"
                                                              << "1:a 2:b"
                                                                 " 3:c"
                                                              << 2 << dsBrowse << "";
        // The M comes from Insert, which posts the open edit before it adds its row. Cancel then
        // removes just the new row and leaves the posted name.
        QTest::newRow("insert posts the edit first") << "F E name=q I C"
                                                     << "1:q 2:b 3:c" << 1 << dsBrowse << "M";
        // After three deletes there is no row to edit, so Edit starts an insertion: the post is
        // logged as I, not M, and the unset name stays null.
        QTest::newRow("edit on an empty set inserts") << "D D D E id=7 P"
                                                      << "7:<null>" << 1 << dsBrowse << "D D D I";
    }
    void stateMachine() {
        QFETCH(QString, script);
        QFETCH(QString, rows);
        QFETCH(int, recNo);
        QFETCH(TDataSetState, state);
        QFETCH(QString, log);
        auto chain = people();
        // An error raised by an operation is not caught here and would end the test, so these
        // scripts hold just steps that must succeed.
        run(chain->ds, script);
        QCOMPARE(rowsOf(chain->ds), rows);
        QCOMPARE(chain->ds.RecNo(), recNo);
        QCOMPARE(chain->ds.State(), state);
        QCOMPARE(logOf(chain->ds), log);
    }

    void cursor() {
        auto chain = people();
        TClientDataSet& ds = chain->ds;
        // A freshly opened set stands at its beginning. Bof and Eof tell of reaching an end, and
        // Prior on the first record leaves both the position and Bof as they are.
        QVERIFY(ds.Bof() && !ds.Eof());
        QCOMPARE(ds.RecNo(), 1);
        ds.Prior();
        QVERIFY(ds.Bof());
        QCOMPARE(ds.RecNo(), 1);
        ds.Next();
        QVERIFY(!ds.Bof() && !ds.Eof());
        // MoveBy returns the steps really taken, with their sign: from record 2 of 3, ten forward
        // give 1, and from record 3, five back give -2.
        QCOMPARE(ds.MoveBy(10), 1);
        QVERIFY(ds.Eof());
        QCOMPARE(ds.RecNo(), 3);
        QCOMPARE(ds.MoveBy(-5), -2);
        QVERIFY(ds.Bof());
        ds.Last();
        QVERIFY(ds.Eof() && !ds.Bof());
        ds.setRecNo(2);
        // The column is called "name": field lookup ignores case.
        QCOMPARE(ds.FieldByName("NAME")->AsString(), QStringLiteral("b"));
        QCOMPARE(errorOf([&] { ds.FieldByName("nosuch"); }),
                 QStringLiteral("ClientDataSet1: Field 'nosuch' not found"));
        run(ds, "D D D");
        // An empty set is at both ends at once and has record number 0, as record numbers count
        // from 1. Reading a field then gives null, while Delete raises an error.
        QVERIFY(ds.IsEmpty() && ds.Bof() && ds.Eof());
        QCOMPARE(ds.RecNo(), 0);
        QVERIFY(ds.Field(0)->IsNull());
        QCOMPARE(
            errorOf([&] { ds.Delete(); }),
            QStringLiteral("ClientDataSet1: Cannot perform this operation on an empty dataset"));
    }

    void defaultOrder_data() {
        // The rows arrive with ids 3 1 2 4, so an expected "3 1 2 4" means that the client did not
        // sort.
        QTest::addColumn<QString>("statement");
        QTest::addColumn<bool>("table");
        QTest::addColumn<QStringList>("primaryKey");
        QTest::addColumn<QString>("ids");
        const QString sel = "select id, name, score from t";
        QTest::newRow("query without order by: server's order")
            << sel << false << QStringList{} << "3 1 2 4";
        // A collation orders text in ways the client cannot repeat: what the
        // statement's ORDER BY decides, the server's order stands for.
        QTest::newRow("order by: the server's order, also where the client would order otherwise")
            << sel + " order by name DESC" << false << QStringList{} << "3 1 2 4";
        // Sorting by -id on the client would give 4 3 2 1; the arrival order shows that the
        // expression is not evaluated here.
        QTest::newRow("expression: server's order")
            << sel + " order by -id" << false << QStringList{} << "3 1 2 4";
        QTest::newRow("table by its primary key")
            << " select * from \"t\"" << true << QStringList{"id"} << "1 2 3 4";
        // The key's columns count in the key's order: name first, then id among equal names. The
        // two rows named "a" come out as 1 3, followed by b (2) and c (4).
        QTest::newRow("table by a composite primary key")
            << " select * from \"t\"" << true << QStringList{"name", "id"} << "1 3 2 4";
        // One missing key column gives up the whole key. Sorting by the part that is there would
        // show 1 2 3 4.
        QTest::newRow("primary key not in the result: server's order")
            << " select * from \"t\"" << true << QStringList{"id", "gone"} << "3 1 2 4";
        // The primary key is handed over all the same, but a source that is not a table does not
        // use it.
        QTest::newRow("a query has no keys") << sel << false << QStringList{"id"} << "3 1 2 4";
    }
    void defaultOrder() {
        QFETCH(QString, statement);
        QFETCH(bool, table);
        QFETCH(QStringList, primaryKey);
        QFETCH(QString, ids);
        std::vector<IndexInfo> indexes;
        // An empty list stands for a table or query without a primary key, so no index is made for
        // it.
        if (!primaryKey.isEmpty()) indexes.push_back({"t_pkey", primaryKey, true, true});
        Chain chain(
            {{"id", ColumnKind::Int32}, {"name", ColumnKind::Text}, {"score", ColumnKind::Numeric}},
            {row({"3", "a", "10.0"}), row({"1", "a", "9.5"}), row({"2", "b", "10"}),
             row({"4", "c", "11"})},
            statement, table, indexes);
        QStringList got;
        for (int r = 0; r < chain.ds.RecordCount(); ++r)
            got << chain.ds.Field(0)->asStringAt(r);
        QCOMPARE(got.join(' '), ids);
    }

    // One integer-ordered key column is sorted on its extracted keys: nulls
    // and ties must come out as for any other column.
    void primaryKeyOrderOnOneColumn_data() {
        QTest::addColumn<ColumnKind>("kind");
        QTest::addColumn<QString>("tags");
        // The same order is expected of the three kinds: the nulls b and e first, as they arrived,
        // then c with 1, then a and d, tied on 2, as they arrived. One-digit values sort alike as
        // numbers and as text, so the text column can serve for comparison.
        for (ColumnKind kind : {ColumnKind::Int64, ColumnKind::Int16, ColumnKind::Text})
            QTest::newRow("kind " + QByteArray::number(int(kind))) << kind << "b e c a d";
    }
    void primaryKeyOrderOnOneColumn() {
        QFETCH(ColumnKind, kind);
        QFETCH(QString, tags);
        // The index is marked as not unique, since the rows hold two equal values and two nulls,
        // and the ties are what is tested.
        Chain chain({{"tag", ColumnKind::Text}, {"v", kind}},
                    {row({"a", "2"}), row({"b", QString()}), row({"c", "1"}), row({"d", "2"}),
                     row({"e", QString()})},
                    " select * from \"t\"", true, {{"t_pkey", {"v"}, true, false}});
        QStringList got;
        for (int r = 0; r < chain.ds.RecordCount(); ++r)
            got << chain.ds.Field(0)->asStringAt(r);
        QCOMPARE(got.join(' '), tags);
    }

    // Rows in the server's ORDER BY order stay put; a row changed in memory
    // is placed by the client's own comparison, and so is a new one.
    void serverOrderStandsAndChangedRowsArePlaced() {
        // The client's comparison puts "B" before "a", so this arrival order is one that a sort on
        // the client would not produce.
        Chain chain({{"id", ColumnKind::Int32}, {"name", ColumnKind::Text}},
                    {row({"1", "_d"}), row({"2", "a"}), row({"3", "B"}), row({"4", "c"})},
                    "select id, name from t order by name");
        QCOMPARE(chain.column(1), (QStringList{"_d", "a", "B", "c"}));
        // The renamed row is compared with its neighbours and stays behind "B"; the other three
        // are not sorted again.
        run(chain.ds, "L E name=b P");
        QCOMPARE(chain.column(1), (QStringList{"_d", "a", "B", "b"}));
        // "ab" sorts after "B" and before "b" in the client's comparison, so the appended row
        // moves up one place on Post.
        run(chain.ds, "A id=5 name=ab P");
        QCOMPARE(chain.column(1), (QStringList{"_d", "a", "B", "ab", "b"}));
        // Undoing the changes brings back the server's order as well as the values, though the
        // client's comparison would order these rows otherwise.
        chain.ds.CancelUpdates();
        QCOMPARE(chain.column(1), (QStringList{"_d", "a", "B", "c"}));
    }

    // As a table the rows are 1:A:a, 2:B:b and 3:null:c, in that order. A script with an expected
    // error must fail at its last Post, which leaves the set in the edit or insert state given
    // here.
    void constraints_data() {
        QTest::addColumn<bool>("table");
        QTest::addColumn<QString>("script");
        QTest::addColumn<QString>("error");
        QTest::addColumn<TDataSetState>("state");
        QTest::newRow("edited primary key duplicates another") << true << "F E id=2 P"
                                                               << "Key violation." << dsEdit;
        QTest::newRow("inserted primary key duplicates another") << true << "I id=3 name=x P"
                                                                 << "Key violation." << dsInsert;
        QTest::newRow("unique index duplicates another") << true << "F E code=B P"
                                                         << "Key violation." << dsEdit;
        // The new row has no code, like row 3: two nulls count as different values.
        QTest::newRow("nulls in a unique index do not clash") << true << "I id=4 name=x P"
                                                              << "" << dsBrowse;
        // The row being edited is left out of the comparison, or setting a key to its present
        // value would clash with itself.
        QTest::newRow("a row keeps its own key") << true << "F E id=1 code=A name=z P"
                                                 << "" << dsBrowse;
        // With id 9 the row sorts last, so L finds the same row again, and it takes its former id
        // back. This fails if the old key is still held after the first post.
        QTest::newRow("a key freed by an edit can be taken") << true << "F E id=9 P L E id=1 P"
                                                             << "" << dsBrowse;
        QTest::newRow("a unique value freed by delete can be taken")
            << true << "F E code=Z P F D I id=7 code=Z name=n P"
            << "" << dsBrowse;
        // Row 1 takes Z and is deleted, row 3 then takes the A that row 1 gave up, and the new row
        // takes Z. The post in between must not bring the deleted row's Z back into the index.
        QTest::newRow("a deleted row's unique value stays free after more posts")
            << true << "F E code=Z P F D N E code=A P I id=8 code=Z name=n P"
            << "" << dsBrowse;
        QTest::newRow("required field left empty on insert")
            << true << "I id=5 P"
            << "Field 'name' must have a value" << dsInsert;
        // An empty text means null in a script, so this takes the name away from row 1.
        QTest::newRow("required field edited to empty")
            << true << "F E name= P"
            << "Field 'name' must have a value" << dsEdit;
        // In arrival order F is the row with id 2; giving it id 1 repeats another row's id and is
        // accepted, although the indexes were handed over.
        QTest::newRow("the query chain keeps no keys") << false << "F E id=1 P"
                                                       << "" << dsBrowse;
    }
    void constraints() {
        QFETCH(bool, table);
        QFETCH(QString, script);
        QFETCH(QString, error);
        QFETCH(TDataSetState, state);
        auto chain = keyed(table);
        TClientDataSet& ds = chain->ds;
        const QString before = rowsOf(ds);
        const int changes = ds.ChangeCount();
        // An error ends the script where it occurs, and an empty text means that none was raised.
        QCOMPARE(errorOf([&] { run(ds, script); }), error);
        QCOMPARE(ds.State(), state);
        if (error.isEmpty()) return;
        // Nothing was stored, the edit is still there, and it can be put right.
        QCOMPARE(ds.ChangeCount(), changes);
        QVERIFY(ds.Modified());
        run(ds, "id=42 name=ok code=Q P");
        QCOMPARE(ds.State(), dsBrowse);
        QCOMPARE(ds.Field(0)->AsInteger(), 42);
        QVERIFY(rowsOf(ds) != before);
    }

    // Random posts against a brute-force check of both keys (one checked by
    // the order, one through the hash index), with the order kept sorted.
    void keysAgreeWithBruteForce() {
        auto chain = keyed();
        TClientDataSet& ds = chain->ds;
        // The fixed seed gives the same 600 steps on each run, so a failure can be repeated.
        QRandomGenerator gen(7);
        for (int step = 0; step < 600; ++step) {
            const int n = ds.RecordCount();
            // Of ten equally likely values 0 deletes, 1 and 2 insert and 3 to 9 edit; an empty set
            // always gets an insertion.
            const int op = gen.bounded(10);
            if (n > 0) ds.setRecNo(1 + gen.bounded(n));
            if (op == 0 && n > 0) {
                ds.Delete();
                continue;
            }
            const bool insert = op < 3 || n == 0;
            // Just 30 possible ids and codes make clashes frequent and keep the set at 30 rows or
            // fewer. One code in four is null, which must never clash.
            const QString id = QString::number(gen.bounded(30));
            const QString code = gen.bounded(4) ? QString::number(gen.bounded(30)) : QString();
            // Expected: a clash with any other row.
            bool clash = false;
            // Worked out before Insert or Edit is called: an insertion adds its own row to those
            // shown, which would shift the indexes and change the count n.
            for (int r = 0; r < n; ++r) {
                if (!insert && r == ds.currentIndex()) continue;
                clash = clash || ds.Field(0)->asStringAt(r) == id ||
                        (!code.isEmpty() && ds.Field(1)->asStringAt(r) == code);
            }
            insert ? ds.Insert() : ds.Edit();
            ds.Field(0)->setAsString(id);
            ds.Field(1)->setAsString(code);
            ds.Field(2)->setAsString("n");
            QCOMPARE(errorOf([&] { ds.Post(); }),
                     clash ? QStringLiteral("Key violation.") : QString());
            // A refused Post leaves the edit open. Without Cancel, the setRecNo of the next step
            // would try to post the same clashing row again.
            if (clash) ds.Cancel();
            // Strictly ascending ids prove two things at once: that the order is kept and that no
            // id is there twice.
            for (int r = 1; r < ds.RecordCount(); ++r)
                QVERIFY(ds.Field(0)->asStringAt(r - 1).toInt() <
                        ds.Field(0)->asStringAt(r).toInt());
        }
        // Guards against a run in which nearly all posts are refused and the comparison proves
        // little.
        QVERIFY(ds.ChangeCount() > 100);
    }

    void readOnly() {
        Chain chain({{"id", ColumnKind::Int32}, {"gen", ColumnKind::Int32, true, true}},
                    {row({"1", "2"})});
        TClientDataSet& ds = chain.ds;
        // Writing to a field does not start an edit by itself; in browse state it is refused.
        QCOMPARE(errorOf([&] { ds.Field(0)->setAsString("5"); }),
                 QStringLiteral("ClientDataSet1: Dataset not in edit or insert mode"));
        ds.Edit();
        QVERIFY(!ds.Field(1)->CanModify());
        // A refused write leaves the edit open and the old value in place, as the next two checks
        // show.
        QCOMPARE(errorOf([&] { ds.Field(1)->setAsString("5"); }),
                 QStringLiteral("Field 'gen' cannot be modified"));
        QCOMPARE(ds.State(), dsEdit);
        QCOMPARE(ds.Field(1)->AsString(), QStringLiteral("2"));
        ds.Cancel();
        // Read-only on the whole set stops Edit and Delete before the state changes, unlike the
        // read-only column above, which still lets the row be edited.
        ds.setReadOnly(true);
        QVERIFY(!ds.CanModify());
        QCOMPARE(errorOf([&] { ds.Edit(); }),
                 QStringLiteral("ClientDataSet1: Cannot modify a read-only dataset"));
        QCOMPARE(errorOf([&] { ds.Delete(); }),
                 QStringLiteral("ClientDataSet1: Cannot modify a read-only dataset"));
        QCOMPARE(ds.State(), dsBrowse);
    }

    void changeLogRecordsPostsAndCloseDiscardsAll() {
        auto chain = people();
        TClientDataSet& ds = chain->ds;
        // The edit renames row 1, the new row with id 0 sorts to the front, and L D removes id 3.
        // Each of the three posts or deletes leaves one log entry, in that order.
        run(ds, "F E name=x P I id=0 name=new P L D");
        QCOMPARE(logOf(ds), QStringLiteral("M I D"));
        const auto& log = ds.changeLog();
        // An entry does not hold values but refers to the row's versions before and after the
        // change; changeValue reads one column of such a version.
        QCOMPARE(ds.changeValue(log[0].before, 1).toString(), QStringLiteral("a"));
        QCOMPARE(ds.changeValue(log[0].after, 1).toString(), QStringLiteral("x"));
        // An insertion has no version before it and a deletion none after it; kNoRow marks the
        // missing side.
        QCOMPARE(log[1].before, RowStore::kNoRow);
        QCOMPARE(ds.changeValue(log[1].after, 0).toInt(), 0);
        QCOMPARE(ds.changeValue(log[2].before, 0).toInt(), 3);
        QCOMPARE(log[2].after, RowStore::kNoRow);
        // The missing side of an insertion or deletion, or a version dropped
        // since (CancelUpdates), reads as nothing.
        QVERIFY(!ds.changeValue(log[1].before, 0).isValid());
        QVERIFY(!ds.changeValue(log[2].after, 1).isValid());
        // A number far beyond the stored versions stands for one that is gone: the answer is an
        // invalid QVariant, not an error.
        QVERIFY(!ds.changeValue(log[1].after + 1000, 1).isValid());

        // Left unposted on purpose: Close drops an open edit, where moving to another row would
        // post it.
        run(ds, "F E name=pending");
        ds.Close();
        QCOMPARE(ds.ChangeCount(), 0);
        QCOMPARE(ds.RecordCount(), 0);
        QCOMPARE(ds.FieldCount(), 0);
        // The source delivers its rows once, so it has to be rewound before the set can be opened
        // again.
        chain->source.rewind();
        ds.Open();
        QCOMPARE(rowsOf(ds), QStringLiteral("1:a 2:b 3:c"));
        QCOMPARE(ds.ChangeCount(), 0);
        QCOMPARE(ds.State(), dsBrowse);
    }

    void cancelUpdatesRestoresTheFetchedRows() {
        auto chain = people();
        Recorder link;
        TDataSource source;
        source.setDataSet(&chain->ds);
        link.setDataSource(&source);
        // This leaves an edit, an insertion and a deletion in the log and one more edit open. The
        // first row has moved to the end as id 9, so values, order and cursor all have something
        // to restore.
        run(chain->ds, "F E id=9 P I id=0 name=z P N D E name=q");
        link.events.clear();
        chain->ds.CancelUpdates();
        QCOMPARE(rowsOf(chain->ds), QStringLiteral("1:a 2:b 3:c"));
        QCOMPARE(chain->ds.ChangeCount(), 0);
        // One "data" stands for all the rows restored, instead of a notification for each. "state"
        // comes from giving up the open edit, and the cursor goes back to the first row, index 0.
        QCOMPARE(link.events, (QStringList{"data", "state", "current 0"}));
    }

    void eventsOncePerTransition() {
        auto chain = people(false);
        TClientDataSet& ds = chain->ds;
        QStringList events;
        ds.AfterOpen = [&](TClientDataSet* d) {
            events << QString("open %1 fields %2 rows").arg(d->FieldCount()).arg(d->RecordCount());
        };
        ds.AfterClose = [&](TClientDataSet* d) {
            events << QString("close active=%1").arg(d->Active());
        };
        // Closing a closed set and opening an open one are no transitions and must fire nothing.
        // Of the seven calls up to setActive, just the first Open, the Close after it and
        // setActive leave an event.
        ds.Close();
        ds.Open();
        ds.Open();
        ds.Close();
        ds.Close();
        chain->source.rewind();
        ds.setActive(true);
        // AfterOpen runs when fields and rows are already there, AfterClose when the set is
        // already inactive.
        QCOMPARE(events,
                 (QStringList{"open 2 fields 3 rows", "close active=0", "open 2 fields 3 rows"}));

        // A provider failure: the error reaches the caller, nothing fires, and the set stays
        // closed.
        events.clear();
        ds.Close();
        chain->source.rewind();
        // Rows count from 0, so the error comes after two rows have been fetched: a partly read
        // set must not count as open.
        chain->source.failAtRow = 2;
        QCOMPARE(errorOf([&] { ds.Open(); }),
                 QStringLiteral("server closed the connection unexpectedly"));
        QVERIFY(!ds.Active());
        chain->source.active = false;
        // The message carries the source's name, not that of the set being opened.
        QCOMPARE(errorOf([&] { ds.Open(); }),
                 QStringLiteral("SQLQuery1: Cannot perform this operation on a closed dataset"));
        QCOMPARE(events, QStringList{"close active=0"});

        // An error in the handler unwinds to the caller; the set is open all the same.
        chain->source.active = true;
        // The failed attempt has used up rows, so the source is rewound as well as repaired.
        chain->source.failAtRow = -1;
        chain->source.rewind();
        ds.AfterOpen = [](TClientDataSet*) {
            throw EDatabaseError("DBMemo1: Field 'm' not found");
        };
        QCOMPARE(errorOf([&] { ds.Open(); }), QStringLiteral("DBMemo1: Field 'm' not found"));
        QVERIFY(ds.Active());
    }

    void noEventsDuringTeardown() {
        int afterClose = 0;
        Recorder link;
        // Link and data source are declared outside the inner block, so they outlive the set and
        // can be checked after its destruction.
        TDataSource source;
        {
            auto chain = people();
            chain->ds.AfterClose = [&](TClientDataSet*) { ++afterClose; };
            source.setDataSet(&chain->ds);
            link.setDataSource(&source);
            link.events.clear();
            // From here on the set stays silent, also for an explicit Close and Open and for the
            // close in its destructor.
            chain->ds.markDestroying();
            chain->ds.Close();
            chain->source.rewind();
            chain->ds.Open();
            // The destructor closes the open set: nothing fires either.
        }
        QCOMPARE(afterClose, 0);
        QCOMPARE(link.events, QStringList{});
        // The data source must have let go of the destroyed set, or the link would reach it
        // through a dangling pointer.
        QVERIFY(!link.DataSet());
        QVERIFY(!link.Active());
    }

    void destroyedDataSourceLeavesLinksAlone() {
        auto chain = people();
        Recorder link;
        {
            TDataSource source;
            source.setDataSet(&chain->ds);
            link.setDataSource(&source);
        }
        // The data source detaches its links when it goes. The set lives on, and closing it
        // afterwards no longer reaches the link.
        QVERIFY(!link.DataSource());
        link.events.clear();
        chain->ds.Close();
        QCOMPARE(link.events, QStringList{});
    }

    void notifications_data() {
        // Row numbers in these events are indexes from 0, while RecNo counts from 1. A script
        // starts on index 0.
        QTest::addColumn<QString>("script");
        QTest::addColumn<QStringList>("events");
        // The second F finds the cursor already on the first row and notifies no one.
        QTest::newRow("scroll") << "N L F F" << QStringList{"current 1", "current 2", "current 0"};
        // "update" comes before the state changes, while a control can still write into the row.
        QTest::newRow("edit a field and post in place")
            << "E name=x P" << QStringList{"state", "record name", "update", "state", "changed 0"};
        // The move is told first, so the "changed" and "current" after it use the new index 2. A
        // control that keeps its own rows has to apply them in this order.
        QTest::newRow("post moves the row")
            << "E id=10 P" << QStringList{"state",      "record id", "update",   "state",
                                          "moved 0->2", "changed 2", "current 2"};
        // There is no "update" on Cancel, as pending input is not wanted then. The row is taken
        // out before the state goes back to browse.
        QTest::newRow("insert and cancel")
            << "N I C" << QStringList{"current 1", "inserted 1", "current 1", "state",
                                      "removed 1", "state",      "current 1"};
        QTest::newRow("append") << "A" << QStringList{"inserted 3", "current 3", "state"};
        // The index stays 1, but another row now stands there, so "current" is sent again.
        QTest::newRow("delete") << "N D" << QStringList{"current 1", "removed 1", "current 1"};
        QTest::newRow("cancel an edit")
            << "E name=x C"
            << QStringList{"state", "record name", "state", "record *", "changed 0"};
        // The post is finished, "changed" included, before the cursor moves to index 1.
        QTest::newRow("moving on asks for pending input first")
            << "E name=x N"
            << QStringList{"state", "record name", "update", "state", "changed 0", "current 1"};
    }
    void notifications() {
        QFETCH(QString, script);
        QFETCH(QStringList, events);
        auto chain = people();
        TDataSource source(QStringLiteral("DataSource1"));
        Recorder link;
        link.setDataSource(&source);
        source.setDataSet(&chain->ds);
        // One "active" comes from binding the link to a data source that has no set yet, the other
        // from giving that data source its open set.
        QCOMPARE(link.events, (QStringList{"active", "active"}));
        link.events.clear();
        run(chain->ds, script);
        QCOMPARE(link.events, events);
    }

    void bindingAndOpening() {
        auto chain = people(false);
        TDataSource source;
        Recorder link;
        source.setDataSet(&chain->ds);
        link.setDataSource(&source);
        link.setDataSource(&source); // the same source again changes nothing
        // Here the data source has its set before the link joins, so there is one "active" instead
        // of two, and it is sent although the set is closed.
        QCOMPARE(link.events, QStringList{"active"});
        QVERIFY(!link.Active());
        chain->ds.Open();
        QVERIFY(link.Active());
        chain->ds.Close();
        // Opening and closing add one "active" each, without separate state or row events.
        QCOMPARE(link.events, (QStringList{"active", "active", "active"}));
        QCOMPARE(source.State(), dsInactive);
    }

    void autoEdit() {
        auto chain = people();
        TDataSource source;
        Recorder link;
        source.setDataSet(&chain->ds);
        link.setDataSource(&source);
        source.setAutoEdit(false);
        // Edit tells whether the set can now be edited. It needs both AutoEdit on the data source
        // and a set that may be modified, and the steps below take away one at a time.
        QVERIFY(!link.Edit());
        QCOMPARE(chain->ds.State(), dsBrowse);
        chain->ds.setReadOnly(true);
        source.setAutoEdit(true);
        QVERIFY(!link.Edit());
        chain->ds.setReadOnly(false);
        QVERIFY(link.Edit());
        QCOMPARE(chain->ds.State(), dsEdit);
        QVERIFY(link.Edit()); // already editing
    }

    void updateDataWritesPendingInputOrStopsThePost() {
        auto chain = people();
        TDataSource source;
        Recorder link;
        source.setDataSet(&chain->ds);
        link.setDataSource(&source);
        TField* name = chain->ds.FieldByName("name");
        // The text arrives while Post is already running: Post asks the links for pending input
        // before it stores the row, so "typed" ends up in it.
        link.onUpdateData = [&] { name->setAsString("typed"); };
        link.Edit();
        chain->ds.Post();
        QCOMPARE(rowsOf(chain->ds), QStringLiteral("1:typed 2:b 3:c"));

        // An error from a control's input must leave Post before anything is stored: the edit
        // stays open and the log keeps the one entry of the first post.
        link.onUpdateData = [&] { chain->ds.FieldByName("id")->setAsString("not a number"); };
        link.Edit();
        name->setAsString("other");
        QCOMPARE(errorOf([&] { chain->ds.Post(); }),
                 QStringLiteral("'not a number' is not a valid integer value"));
        QCOMPARE(chain->ds.State(), dsEdit);
        QCOMPARE(chain->ds.ChangeCount(), 1);
        // Next has to post first and meets the same error, so the cursor stays on record 1 with
        // the edit still open.
        QCOMPARE(errorOf([&] { chain->ds.Next(); }),
                 QStringLiteral("'not a number' is not a valid integer value"));
        QCOMPARE(chain->ds.RecNo(), 1);
    }
};

// No application object is created: the tests use no event loop, and notifications are checked
// right after the call that causes them.
QTEST_APPLESS_MAIN(TestClientDataSet)
#include "tst_clientdataset.moc"
