/*
 * Checks two functions that work on SQL text alone: tableSelect(), which builds a select statement
 * from a table name and a quote character, and parameterMarkers(), which lists the names that
 * follow a colon in a statement. Each _data() slot fills a table of inputs and expected results,
 * and Qt Test runs the slot of the same name once for every row. The rows are independent, share
 * no state and need no server. Several of them pin down behaviour that may surprise, so a change
 * in either function should be held against them first.
 */
#include "sqlstatement.h"

#include <QTest>

class TestSqlStatement : public QObject {
    Q_OBJECT
private slots:
    // Expected statements begin with a blank, which is part of the comparison. Each dotted part of
    // a name is quoted on its own.
    void tableSelect_data() {
        QTest::addColumn<QString>("name");
        QTest::addColumn<QString>("quote");
        QTest::addColumn<QString>("statement");
        QTest::newRow("plain") << "test" << "\"" << " select * from \"test\"";
        QTest::newRow("schema.table") << "s.t" << "\"" << " select * from \"s\".\"t\"";
        QTest::newRow("three parts") << "c.s.t" << "\"" << " select * from \"c\".\"s\".\"t\"";
        // The fourth part is dropped without an error.
        QTest::newRow("at most three parts") << "a.b.c.d" << "\""
                                             << " select * from \"a\".\"b\".\"c\"";
        QTest::newRow("cut at a blank") << "my table" << "\"" << " select * from \"my\"";
        QTest::newRow("cut at a line break") << "t\nx" << "\"" << " select * from \"t\"";
        QTest::newRow("cut at a parenthesis") << "f(1)" << "\"" << " select * from \"f\"";
        QTest::newRow("cut at a comma") << "a,b" << "\"" << " select * from \"a\"";
        QTest::newRow("double-quoted part keeps its dot")
            << "\"a.b\".t" << "\"" << " select * from \"a.b\".\"t\"";
        // Single, double and back quotes are all understood in the input; the output uses the
        // given quote character only.
        QTest::newRow("single-quoted part") << "'my table'" << "\"" << " select * from \"my table\"";
        QTest::newRow("back-quoted part") << "`Mixed`.x" << "\"" << " select * from \"Mixed\".\"x\"";
        QTest::newRow("text after a quoted part is dropped")
            << "\"a\" junk" << "\"" << " select * from \"a\"";
        // The comments stand in for blanks, so the cut at a blank does not shorten this name.
        // Doubling its quote keeps the whole text inside one identifier.
        QTest::newRow("quote inside a name is doubled, no injection")
            << "x\";delete/**/from/**/t;--" << "\""
            << " select * from \"x\"\";delete/**/from/**/t;--\"";
        QTest::newRow("mixed case and non-ASCII kept") << "Größe" << "\""
                                                       << " select * from \"Größe\"";
        // With an empty quote character the name is neither split at its dot nor cut at its blank.
        QTest::newRow("no quote character: unchanged") << "my table.x" << ""
                                                       << " select * from my table.x";
    }
    void tableSelect() {
        QFETCH(QString, name);
        QFETCH(QString, quote);
        QFETCH(QString, statement);
        QCOMPARE(sqlstatement::tableSelect(name, quote), statement);
    }

    void markers_data() {
        QTest::addColumn<QString>("sql");
        QTest::addColumn<QStringList>("markers");
        QTest::newRow("named marker") << "select * from t where id = :id" << QStringList{"id"};
        QTest::newRow("marker ends at blank, paren, comma, semicolon")
            << "f(:a,:b) :c;:d)" << QStringList{"a", "b", "c", "d"};
        QTest::newRow("colon in single quotes") << "select '10:30'" << QStringList{};
        QTest::newRow("marker in double quotes") << "select \":x\" from t" << QStringList{};
        QTest::newRow("marker in back quotes") << "select `:x`" << QStringList{};
        QTest::newRow("doubled colon is a cast") << "select 1::int" << QStringList{};
        // Comments are not recognised, unlike literals, so a colon inside one still yields a
        // marker.
        QTest::newRow("marker in a -- comment counts") << "select 1 -- :late" << QStringList{"late"};
        QTest::newRow("marker at the end") << "select :last" << QStringList{"last"};
        QTest::newRow("after a closed literal") << "select 'a', :b" << QStringList{"b"};
        QTest::newRow("marker up to a line break") << "select :a\nfrom t" << QStringList{"a"};
        // A literal ends only at the quote that opened it; that quote doubled stays inside.
        QTest::newRow("double quotes inside single quotes")
            << "select '\"12:34\"'::jsonb" << QStringList{};
        QTest::newRow("single quote inside double quotes")
            << "select 1 as \"it's:x\", :y" << QStringList{"y"};
        QTest::newRow("back quote inside single quotes") << "select '`:x', :y" << QStringList{"y"};
        QTest::newRow("quotes inside back quotes") << "select `'\":x`, :y" << QStringList{"y"};
        QTest::newRow("doubled single quote") << "select 'it''s :x', :y" << QStringList{"y"};
        QTest::newRow("doubled double quote") << R"(select 1 as "a"":x", :y)" << QStringList{"y"};
        // In '''' the outer quotes enclose one doubled quote, so :y stands outside. In ''':z' the
        // second and third quotes are again a pair, and :z is still inside.
        QTest::newRow("only doubled quotes") << "select '''', :y, ''':z'" << QStringList{"y"};
        QTest::newRow("empty literal, then a marker") << "select '', :y" << QStringList{"y"};
        QTest::newRow("unclosed literal hides the rest") << "select 'a\"b :x" << QStringList{};
        QTest::newRow("marker after a literal holding another quote")
            << "select '\"a', :b" << QStringList{"b"};
        // As before: a quote inside a marker's name opens nothing; named
        // arguments, array slices and backslash escapes are not recognised.
        QTest::newRow("quote inside a marker's name")
            << "select :a'b, :c" << QStringList{"a'b", "c"};
        // The name runs from the colon to the next blank, so := gives a marker called "=".
        QTest::newRow("named argument :=") << "select f(a := 1)" << QStringList{"="};
        // A closing bracket does not end a name, so it becomes part of it: "2]".
        QTest::newRow("array slice") << "select a[1:2]" << QStringList{"2]"};
        // The quote after the backslash closes the literal. That leaves :x outside, and its name
        // takes the last quote with it: "x'".
        QTest::newRow("a backslash does not escape a quote")
            << "select E'\\' :x'" << QStringList{"x'"};
    }
    void markers() {
        QFETCH(QString, sql);
        QFETCH(QStringList, markers);
        QCOMPARE(sqlstatement::parameterMarkers(sql), markers);
    }
};

QTEST_APPLESS_MAIN(TestSqlStatement)
#include "tst_sqlstatement.moc"
