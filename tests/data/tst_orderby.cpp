// Reading the default order from a statement's ORDER BY clause.
#include "orderby.h"

#include <QTest>

namespace {

// "a" ascending, "-a" descending, "!" appended when nulls go against the default.
QString describe(const std::vector<TSortColumn>& cols, const QStringList& names) {
    QStringList out;
    // c.column counts from zero and indexes names directly, so names has to be the same list that
    // was given to orderByColumns().
    for (const TSortColumn& c : cols)
        out << (c.descending ? "-" : "") + names[c.column] +
                   (c.nullsFirst == !c.descending ? "" : "!");
    return out.join(',');
}

} // namespace

class TestOrderBy : public QObject {
    Q_OBJECT
private slots:
    // An empty expected string means that no sort column was read. Otherwise it lists the columns
    // in sort order, in the notation of describe().
    void columns_data() {
        QTest::addColumn<QString>("sql");
        QTest::addColumn<QString>("expected");
        // The select list matches the names in columns() in count and order, so that positions in
        // the clause and names agree. The trailing space lets a clause be appended directly.
        const QString from = "select id, name, \"Price\", t.created from t ";
        QTest::newRow("no order by") << from << "";
        QTest::newRow("names") << from + "order by name, id"
                               << "name,id";
        // Positions in SQL count from one: 3 is names[2], "Price", and 1 is names[0], "id".
        QTest::newRow("numbers") << from + "order by 3, 1"
                                 << "Price,id";
        QTest::newRow("desc in mixed case and descending")
            << from + "ORDER BY name DeSc, id descending, created Asc"
            << "-name,-id,created";
        QTest::newRow("plain names ignore case, quoted match exactly")
            << from + "order by NAME, \"Price\""
            << "name,Price";
        // The valid id after it is not used either: sorting by id alone would be a different
        // order, not a part of this one.
        QTest::newRow("quoted name in the wrong case is not a column")
            << from + "order by \"price\", id"
            << "";
        QTest::newRow("qualified name by its last part") << from + "order by t.created desc"
                                                         << "-created";
        QTest::newRow("expression first: no order") << from + "order by lower(name), id"
                                                    << "";
        // The created after the expression is dropped too, since it only breaks ties left by the
        // keys before it.
        QTest::newRow("expression later: the leading part")
            << from + "order by id desc, name || 'x', created"
            << "-id";
        QTest::newRow("unknown column stops the list") << from + "order by id, nosuch, name"
                                                       << "id";
        QTest::newRow("number out of range") << from + "order by 9"
                                             << "";
        QTest::newRow("collate makes it an expression") << from + "order by name collate \"C\""
                                                        << "";
        // The operator form counts as a direction: "using >" on position 3 gives "-Price".
        QTest::newRow("nulls first/last and using")
            << from + "order by id nulls first, name desc nulls last, 3 using >"
            << "id,-name,-Price";
        QTest::newRow("nulls against the default")
            << from + "order by id nulls last, name desc nulls first"
            << "id!,-name!";
        QTest::newRow("limit, offset and ; end the list") << from + "order by id limit 5 offset 2;"
                                                          << "id";
        QTest::newRow("order by in a subquery does not count")
            << "select * from (select id, name from t order by name) s"
            << "";
        // Both inner clauses stand in parentheses; only the one at the outermost level gives
        // columns.
        QTest::newRow("window and subquery inside, outer order counts")
            << "select id, name, \"Price\", created, row_number() over (order by name) from "
               "(select * from t order by 2) s order by created, id"
            << "created,id";
        QTest::newRow("order by inside literals and comments")
            << "select id, name, \"Price\", created from t where name <> 'x order by id' "
               "-- order by name\n /* order by /* nested */ created */ and $q$ order by 1 $q$ <> ''"
            << "";
        // The SQL text holds \' here, which in an E-string does not end the literal. It runs on to
        // the quote after "id", so the real clause is "order by 2", names[1].
        QTest::newRow("escaped quote in E-string")
            << from + "where name = E'it\\'s order by id' order by 2"
            << "name";
        // The clause after the last select orders the whole union.
        QTest::newRow("set operation, order by number")
            << "select id, name, 1, 2 from t union "
               "select id, name, 1, 2 from u order by 2 desc"
            << "-name";
    }
    void columns() {
        QFETCH(QString, sql);
        QFETCH(QString, expected);
        const QStringList names{"id", "name", "Price", "created"};
        QCOMPARE(describe(orderByColumns(sql, names), names), expected);
    }
};

// The test runs without an application object. The moc output is included below because the
// Q_OBJECT class is defined in this source file.
QTEST_APPLESS_MAIN(TestOrderBy)
#include "tst_orderby.moc"
