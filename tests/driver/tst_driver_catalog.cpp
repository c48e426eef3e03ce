// list_tables() and the indexes a table's select brings, against a database
// with every kind of relation.
#include "driverfixture.h"
#include "pgsandbox.h"

#include <QRegularExpression>
#include <QScopeGuard>
#include <QTest>
#include <utility>

using namespace drivertest;

// Ends the test function when a helper has failed.
#define CHECKED(call)                                                                              \
    do {                                                                                           \
        call;                                                                                      \
        if (QTest::currentTestFailed()) return;                                                    \
    } while (0)

namespace {

// Shared by the tests that use `conn_`. Tests that need another layout, encoding or session
// setting make a database of their own, so this one keeps the relations the expected lists below
// name. awkwardNamesLoadWithTheirFacts adds a schema here for each row and drops it again.
const QString kDb = QStringLiteral("morlin_catalog");
const QString kEmptyDb = QStringLiteral("morlin_catalog_empty");
// An ordinary login, not a superuser: the list test needs a role that can be refused a table, and
// privileges do not hold a superuser back.
const QString kUser = QStringLiteral("morlin_catalog_user");
const QString kPassword = QStringLiteral("catalog pw");

// Gives the names alone, without the select texts tableList() adds. Sorting here keeps the
// expected lists free of the driver's order. A failed call throws instead of returning an empty
// list, which listsNothingInAnEmptyDatabase would take for a pass.
QStringList tables(quiva_conn* conn) {
    QStringList out;
    if (listTables(conn, &out) != QUIVA_OK) throw std::runtime_error(api().last_error(conn));
    out.sort();
    return out;
}

// "name(col,col) primary unique" per index, in the driver's order.
QStringList indexes(quiva_conn* conn, const QByteArray& table) {
    // Passing `table` as the third argument is what makes run() ask for the indexes; the select
    // alone would leave `o.indexes` empty. `table` is pasted into the SQL as it stands, so a name
    // that needs quotes must come quoted.
    const Outcome o = run(conn, QStringLiteral("select * from ") + QString::fromUtf8(table), table);
    if (o.status != QUIVA_OK || o.fetchFailed) throw std::runtime_error(o.error.toStdString());
    QStringList out;
    // A key on id of t_plain becomes "t_plain_pkey(id) primary unique", a plain index on a and b
    // "t_plain_ab(a,b)". Nothing is sorted, so comparing the result also checks the order the
    // driver gives.
    for (const Index& index : o.indexes)
        out << QStringLiteral("%1(%2)%3%4")
                   .arg(index.name, index.columns.join(QLatin1Char(',')),
                        index.primary ? " primary" : "", index.unique ? " unique" : "");
    return out;
}

} // namespace

// `conn_` is opened once and shared by the test functions that need only the common database. A
// test that uses it must leave no open block and no changed setting behind; those that change the
// search path or make temporary tables open a connection of their own.
class TestDriverCatalog : public QObject {
    Q_OBJECT
    Connection conn_;

private slots:
    void initTestCase() {
        // The role has to exist before the script below runs, because its grants name it.
        pgsandbox::ensureRole(kUser, kPassword);
        // The order in the script matters. "grant select on all tables" covers only the tables
        // that exist by then, so it follows the creates, and it covers `secret` too, so the revoke
        // has to come after it. hidden.off_path is readable but its schema is not on the search
        // path, which leaves the path as the one reason for it to be missing from the list.
        pgsandbox::recreateDatabase(kDb, R"(
            create schema second;
            create schema hidden;
            create table t_plain (id int primary key, a int unique, b text, c text);
            create index t_plain_b on t_plain (b);
            create index t_plain_ab on t_plain (a, b);
            create index t_plain_lower on t_plain (lower(b));
            create unique index t_plain_partial on t_plain (c) where c is not null;
            create unique index t_plain_incl on t_plain (b) include (c);
            create view v_names as select id from t_plain;
            create materialized view mv_one as select 1 as x;
            create table parted (k int) partition by range (k);
            create table parted_low partition of parted for values from (0) to (10);
            create foreign data wrapper morlin_fdw;
            create server morlin_srv foreign data wrapper morlin_fdw;
            create foreign table f_remote (x int) server morlin_srv;
            create sequence s_counter;
            create type pair as (a int, b int);
            create table no_index (x int);
            create table secret (x int);
            create table second.t_plain (x int primary key);
            create table second."we""ird" ("my col" int primary key, other int);
            create table hidden.off_path (x int);
            grant usage on schema second, hidden to morlin_catalog_user;
            grant select on all tables in schema public, second, hidden to morlin_catalog_user;
            revoke select on secret from morlin_catalog_user;
            alter database morlin_catalog set search_path = public, second;
        )");
        // The system schemas named on the search path on purpose: still left out.
        pgsandbox::recreateDatabase(
            kEmptyDb, "alter database morlin_catalog_empty "
                      "set search_path = public, pg_catalog, information_schema, pg_toast");
        // Opened after the script: a search path set with "alter database" applies to sessions
        // that start later, not to those already open.
        conn_ = openConnection(kDb, kUser, kPassword);
    }

    void listsReadableRelationsOfTheSearchPath() {
        // `secret` is missing for want of the select right, hidden.off_path because of the search
        // path, and the sequence and the composite type because they are not listed kinds.
        // second.t_plain carries its schema since public.t_plain comes first on the path, while
        // we"ird is reached by its bare name and is shown with its one quote, not doubled.
        QCOMPARE(tables(conn_.get()),
                 (QStringList{"f_remote", "mv_one", "no_index", "parted", "parted_low",
                              "second.t_plain", "t_plain", "v_names", "we\"ird"}));
    }

    // Each entry's text selects its own table by schema and name: a table
    // its name alone does not reach (an earlier schema of the search path,
    // pg_catalog, or a temporary table holds the name) is listed by schema
    // and name as psql would need them, and a qualified entry that reads like
    // a table's own name ("sch.tbl") is quoted in full. Every table here is
    // read in binary on the list's guess.
    void entriesSelectTheirOwnTable() {
        const QString db = QStringLiteral("morlin_catalog_names");
        QString sql = R"(create schema sch; create schema aux; create schema "My Sch";
                         alter database morlin_catalog_names
                           set search_path = public, sch, aux, "My Sch";)";
        // The spelling used to create each table is also the text stored in its `which` column, so
        // the row read back says which table was opened. `fromTexts` below follows the same order.
        const QStringList created{R"(public.tbl)", R"(sch.tbl)", R"(aux.tbl)", R"(public."sch.tbl")",
                                    R"(public."T")", R"("My Sch"."T")", R"(public."we""ird.x")",
                                    R"(public."Foo")", R"(public.pg_class)"};
        // The name goes in twice, as an identifier and inside a string literal, and the literal
        // needs its single quotes doubled. The one-byte bytea value gives every table a column
        // whose kind shows how it was read.
        for (const QString& table : created)
            sql += QStringLiteral("create table %1 (which text, b bytea);"
                                  "insert into %1 values ('%2', '\\x01');")
                       .arg(table, QString(table).replace('\'', "''"));
        pgsandbox::recreateDatabase(db, sql);
        const Connection conn = openConnection(db);
        // Sorted by code unit, so entries starting with a quote come first, then capitals. public
        // holds both `tbl` and a table named "sch.tbl". The latter is listed as sch.tbl, so the
        // table tbl of schema sch must appear as "sch"."tbl" to stay apart. aux.tbl has no such
        // twin and keeps the plain form. public.pg_class is qualified because pg_catalog is
        // searched before public when the path does not name it.
        const QStringList expected{R"("My Sch"."T" -> "My Sch"."T")", R"("sch"."tbl" -> "sch"."tbl")",
                                   R"(Foo -> "public"."Foo")", R"(T -> "public"."T")",
                                   R"(aux.tbl -> "aux"."tbl")",
                                   R"(public.pg_class -> "public"."pg_class")",
                                   R"(sch.tbl -> "public"."sch.tbl")", R"(tbl -> "public"."tbl")",
                                   "we\"ird.x -> \"public\".\"we\"\"ird.x\""};
        QCOMPARE(tableList(conn.get()).tables, expected);
        // Reads a table through its select text and checks the stored name, then that the bytea
        // column came as raw bytes. QCOMPARE inside a lambda returns from the lambda only, so each
        // call has to be wrapped in CHECKED to end the test.
        const auto opens = [&](const QString& from, const QString& which) {
            const Outcome o = run(conn.get(), " select * from " + from, from.toUtf8());
            QVERIFY2(o.status == QUIVA_OK && !o.fetchFailed, qPrintable(from + ": " + o.error));
            QCOMPARE(o.rows.size(), 1);
            QCOMPARE(QString::fromUtf8(o.rows[0][0].toByteArray()), which);
            QCOMPARE(o.columns[1].kind, int(QUIVA_KIND_BYTES_RAW));
        };
        // Matched to `created` by index: entry i here must select the table entry i there made.
        // Adding a table means adding to both lists at the same place, and to `expected`.
        const QStringList fromTexts{R"("public"."tbl")", R"("sch"."tbl")", R"("aux"."tbl")",
                                    R"("public"."sch.tbl")", R"("public"."T")", R"("My Sch"."T")",
                                    R"("public"."we""ird.x")", R"("public"."Foo")",
                                    R"("public"."pg_class")"};
        for (qsizetype i = 0; i < fromTexts.size(); ++i)
            CHECKED(opens(fromTexts[i], created[i]));

        // Temporary tables are searched before the schemas of the path, so from here on a bare
        // `tbl` means this one in the session. Its row holds a text of its own, which would show
        // at once if a select went to it.
        QCOMPARE(run(conn.get(), "create temporary table tbl (which text)").status, QUIVA_NO_ROWSET);
        QCOMPARE(run(conn.get(), "insert into tbl values ('temporary')").status, QUIVA_NO_ROWSET);
        // public.tbl is now listed with its schema, and no entry is named plain `tbl`: neither the
        // old short form nor the temporary table itself.
        const QStringList listed = tableList(conn.get()).tables;
        QVERIFY2(listed.contains(R"(public.tbl -> "public"."tbl")") &&
                     listed.filter(QRegularExpression("^tbl ")).isEmpty(),
                 qPrintable(listed.join('\n')));
        CHECKED(opens(R"("public"."tbl")", "public.tbl"));
        CHECKED(opens(R"("sch"."tbl")", "sch.tbl"));
    }

    // A name from the list opens the table the list meant, whatever the
    // session's search path or temporary tables are at the click, with a
    // bytea column (read in binary on the list's guess) or without; the
    // select is sent once, by schema and name. A listed table that is gone
    // fails with the server's error, and nothing else opens.
    void listedNameOpensItsOwnTable_data() {
        QTest::addColumn<QString>("table");  // public's, shadowed by sch's after the change
        QTest::addColumn<QString>("change"); // run on the connection between the list and the click
        QTest::addColumn<QString>("sqlstate"); // of the click, or empty where it opens public's
        // bt2 has a bytea column and plain2 only text, so that both ways of reading a table are
        // covered. With three changes for each table this makes six rows.
        for (const QString table : {QStringLiteral("bt2"), QStringLiteral("plain2")}) {
            const QByteArray t = table.toUtf8();
            QTest::addRow("%s, search path changed", t.constData())
                << table << QStringLiteral("set search_path = sch, public") << QString();
            QTest::addRow("%s, a temporary table of its name", t.constData())
                << table << QStringLiteral("create temporary table %1 (which text)").arg(table) << QString();
            // sch still holds a table of the same name and is now first on the path. A select by
            // bare name would open that one without complaint; 42P01, undefined table, is expected
            // because the select names public.
            QTest::addRow("%s, dropped, search path changed", t.constData())
                << table << QStringLiteral("drop table public.%1; set search_path = sch, public").arg(table)
                << QStringLiteral("42P01");
        }
    }
    void listedNameOpensItsOwnTable() {
        QFETCH(QString, table);
        QFETCH(QString, change);
        QFETCH(QString, sqlstate);
        // The changed search path and the temporary table have to last from the change to the
        // click, which are separate transactions.
        SESSION_ONLY();
        const QString db = QStringLiteral("morlin_catalog_path");
        // Each table's row holds the name of its schema, so the value read tells public's table
        // from sch's.
        pgsandbox::recreateDatabase(db, R"(
            create schema sch;
            alter database morlin_catalog_path set search_path = public, sch;
            create table public.bt2 (which text, b bytea);
            create table sch.bt2 (which text, b bytea);
            create table public.plain2 (which text);
            create table sch.plain2 (which text);
            insert into public.bt2 values ('public', '\x01');
            insert into sch.bt2 values ('sch', '\x02');
            insert into public.plain2 values ('public');
            insert into sch.plain2 values ('sch');
        )");
        const Connection conn = openConnection(db);
        // The pattern is anchored and includes the arrow, so for bt2 it matches "bt2 -> ..." but
        // not the entry of sch's table, whose text starts with its schema.
        const QStringList listed = tableList(conn.get()).tables.filter(QRegularExpression("^" + table + " -> "));
        QCOMPARE(listed.size(), 1);
        // Cuts off the name and the four characters of " -> ". For bt2 that is 3 + 4 = 7, which
        // leaves "public"."bt2" with its quotes, ready to go after "from".
        const QString from = listed[0].mid(table.size() + 4);
        QCOMPARE(from, QStringLiteral(R"("public"."%1")").arg(table));
        // A change may hold two statements. The drop row is split at "; " into the drop and the
        // set, which run one after the other, and each must succeed without rows before the click
        // is tried.
        for (const QString& statement : change.split(QStringLiteral("; ")))
            QCOMPARE(run(conn.get(), statement).status, QUIVA_NO_ROWSET);
        const pgsandbox::StatementLog log;
        const Outcome o = run(conn.get(), " select * from " + from, from.toUtf8());
        int selects = 0;
        for (const QString& statement : log.statements())
            selects += statement.contains(QLatin1String("select * from")) ? 1 : 0;
        // A select that failed as it was parsed ran nowhere. A click read
        // as a COPY stream is one simple query, logged whole before its
        // statements are parsed: its one line, the failure's.
        const bool copied = table == QLatin1String("plain2");
        // The condition reads as (no error expected, or copied) ? 1 : 0. A dropped bt2 therefore
        // expects 0 logged selects, a dropped plain2 expects 1, and the four rows that succeed
        // expect 1 each. A second select, such as a retry by another name, would break the count.
        QCOMPARE(selects, sqlstate.isEmpty() || copied ? 1 : 0);
        if (!sqlstate.isEmpty()) {
            QCOMPARE(o.status, QUIVA_ERROR);
            QCOMPARE(o.sqlstate, sqlstate);
            // The message names public.bt2 and not bt2, which shows that the failing select was
            // the qualified one.
            QCOMPARE(o.error, QStringLiteral(R"(relation "public.%1" does not exist)").arg(table));
            return;
        }
        QVERIFY2(o.status == QUIVA_OK && !o.fetchFailed, qPrintable(o.error));
        QCOMPARE(o.rows.size(), 1);
        QCOMPARE(o.rows[0][0].toByteArray(), QByteArray("public"));
    }

    // A table's load writes its name into the driver's own requests as a
    // literal: whatever quotes, escapes, statement ends or comment marks the
    // schema and the table's names hold, the load runs as one query, in a
    // block and out of one, and its key and NOT NULL come with the rows.
    void awkwardNamesLoadWithTheirFacts_data() {
        // Each row gives the bare names, unquoted and unescaped. The test quotes them for its own
        // SQL, and the driver gets them only inside the select text and the table argument.
        QTest::addColumn<QString>("schema");
        QTest::addColumn<QString>("table");
        QTest::newRow("statement ends and comments") << "s;--x" << "t;/*y";
        QTest::newRow("quotes") << "it's" << "we\"ird";
        QTest::newRow("backslashes") << R"(back\slash)" << R"(\N\'x)";
        QTest::newRow("parameter marks") << "$1" << "$2::text $3";
        QTest::newRow("blanks, tab, line break") << "a b" << "c\td\ne";
        QTest::newRow("dots") << "a.b" << "c.d";
        // The table name holds a three-byte and a four-byte UTF-8 character. The second is a
        // surrogate pair in a QString, so lengths counted in QChar, characters and bytes all
        // differ.
        QTest::newRow("non-ASCII") << QStringLiteral("sch\u00e9ma") << QStringLiteral("\u20ac\U0001F600");
        // 63 bytes is the longest name a standard PostgreSQL build keeps; a longer one is cut, and
        // the select would no longer spell the stored name.
        QTest::newRow("longest") << QString(63, 'S') << QString(63, 'T');
    }
    void awkwardNamesLoadWithTheirFacts() {
        QFETCH(QString, schema);
        QFETCH(QString, table);
        // Takes `name` by value because replace() changes it in place. we"ird becomes "we""ird"
        // with the outer quotes added, the form an SQL identifier needs.
        const auto ident = [](QString name) { return '"' + name.replace('"', "\"\"") + '"'; };
        const QString from = ident(schema) + '.' + ident(table);
        // The grants go to public because `conn_` logs in as the ordinary role, and the grants of
        // initTestCase do not reach tables made later. Both names are filled in by one arg() call,
        // so text from the first is not searched for place markers.
        pgsandbox::exec(kDb, QStringLiteral("create schema %1; create table %2 (id int primary key, "
                                            "note text); insert into %2 values (1, 'one'); "
                                            "grant usage on schema %1 to public; grant select on %2 to public")
                                 .arg(ident(schema), from));
        // A failed QCOMPARE returns from the function early; the guard still removes the schema
        // then, so the shared database does not keep tables from one row to the next.
        const auto drop = qScopeGuard(
            [&] { pgsandbox::exec(kDb, QStringLiteral("drop schema %1 cascade").arg(ident(schema))); });
        // The same load runs first on its own and then inside an open block, where the driver
        // cannot start or end a transaction of its own without disturbing the user's.
        for (const bool block : {false, true}) {
            if (block) QCOMPARE(run(conn_.get(), "begin").status, QUIVA_NO_ROWSET);
            const Outcome o = run(conn_.get(), " select * from " + from, from.toUtf8());
            QVERIFY2(o.status == QUIVA_OK && !o.fetchFailed, qPrintable(o.error));
            QCOMPARE(o.rows, QList<QVariantList>({{QByteArray("1"), QByteArray("one")}}));
            QCOMPARE(o.indexes.size(), 1);
            QVERIFY(o.indexes[0].primary);
            QCOMPARE(o.indexes[0].columns, QStringList{"id"});
            QVERIFY(!o.columns[0].nullable);
            if (block) {
                // Still open, and not in the failed state an error in one of the driver's own
                // requests would have caused. The rollback that follows also gives up the select's
                // lock on the table, which the guard's "drop schema" would otherwise wait for.
                QCOMPARE(api().transaction_state(conn_.get()), int(QUIVA_TX_OPEN));
                QCOMPARE(run(conn_.get(), "rollback").status, QUIVA_NO_ROWSET);
            }
        }
    }

    // In an SQL_ASCII database a name may hold any bytes: the tables whose
    // names are not UTF-8 are left out, and said so in a sentence; the others
    // are listed and open.
    void undecodableNamesAreLeftOut() {
        const QString db = QStringLiteral("morlin_catalog_ascii");
        // The database is made by hand because it needs its own encoding. An encoding other than
        // that of template1 requires template0, and the C locale goes with any encoding. The
        // create runs from `postgres`, since a database cannot be created from inside itself.
        pgsandbox::dropDatabase(db);
        pgsandbox::exec(QStringLiteral("postgres"),
                        QStringLiteral("create database %1 encoding 'SQL_ASCII' lc_collate 'C' "
                                       "lc_ctype 'C' template template0").arg(db));
        // The bytes that are not UTF-8 made on the server, so that no client sends them.
        pgsandbox::exec(db, R"(
            create schema aux;
            alter database morlin_catalog_ascii set search_path = public, aux;
            create table good (which text); insert into good values ('good');
            create table aux.good (which text); insert into aux.good values ('aux good');
            create table "é" (which text); insert into "é" values ('é');
            do $$ begin
              execute format('create table %I (which text)', convert_from('\x626164ff', 'SQL_ASCII'));
              execute format('create table %I (which text)', convert_from('\x626164c3', 'SQL_ASCII'));
            end $$;)");
        pgsandbox::renewBouncerPools(db);
        const Connection conn = openConnection(db);
        const TableList list = tableList(conn.get());
        // Only the names matter here, not the encoding: é is stored as valid UTF-8 bytes, so its
        // table is listed like any other. aux.good carries its schema because public.good is found
        // first.
        const QStringList expected{R"(aux.good -> "aux"."good")", R"(good -> "public"."good")",
                                   R"(é -> "public"."é")"};
        QCOMPARE(list.tables, expected);
        // Both names start with "bad". 0xff never occurs in UTF-8, and 0xc3 opens a two-byte
        // character whose second byte is missing. The sentence shows such bytes as \x escapes, so
        // it can itself be shown as text.
        const QString leftOut = R"(The table list leaves out 2 tables whose names are not valid )"
                                R"(UTF-8 (public.bad\xc3, public.bad\xff))";
        QCOMPARE(list.leftOut, leftOut);
        for (const auto& [from, which] : {std::pair{R"("aux"."good")", "aux good"},
                                          std::pair{R"("public"."good")", "good"},
                                          std::pair{R"("public"."é")", "é"}}) {
            const Outcome o = run(conn.get(), QStringLiteral(" select * from ") + QString::fromUtf8(from),
                                  QByteArray(from));
            QVERIFY2(o.status == QUIVA_OK && !o.fetchFailed, qPrintable(o.error));
            // value(0) gives an empty value where a row or cell is missing, so an empty result
            // fails the comparison instead of reading past the list.
            QCOMPARE(QString::fromUtf8(o.rows.value(0).value(0).toByteArray()), QString::fromUtf8(which));
        }
        // With one of the two tables gone, the sentence has to change to its singular form. The
        // name is again built on the server from its bytes.
        pgsandbox::exec(db, QStringLiteral(
            "do $$ begin execute format('drop table %I', convert_from('\\x626164c3', 'SQL_ASCII')); end $$"));
        const QString leftOutOne =
            R"(The table list leaves out a table whose name is not valid UTF-8 (public.bad\xff))";
        QCOMPARE(tableList(conn.get()).leftOut, leftOutOne);
    }

    void listsNothingInAnEmptyDatabase() {
        // Connects as the superuser so that missing rights cannot be why the list is empty. Every
        // system table is readable here, and their schemas are on the path.
        Connection superuser = openConnection(kEmptyDb);
        QCOMPARE(tables(superuser.get()), QStringList());
    }

    void listsIndexes_data() {
        QTest::addColumn<QByteArray>("table");
        QTest::addColumn<QStringList>("expected");
        // The primary key comes first and the others follow by name. t_plain_incl shows only its
        // key column b, not the included c. t_plain_partial was created unique but is listed
        // without it, because it leaves out the rows where c is null and so does not make c unique
        // in the whole table.
        QTest::newRow("primary, unique, plain, two columns; expression index left out")
            << QByteArray("t_plain") << QStringList{"t_plain_pkey(id) primary unique",
                                                    "t_plain_a_key(a) unique",
                                                    "t_plain_ab(a,b)",
                                                    "t_plain_b(b)",
                                                    "t_plain_incl(b) unique",
                                                    "t_plain_partial(c)"};
        // public has a t_plain and a t_plain_pkey too. The column x, where public's key has id,
        // shows that the index belongs to the table in `second`.
        QTest::newRow("quoted, schema-qualified")
            << QByteArray(R"("second"."t_plain")") << QStringList{"t_plain_pkey(x) primary unique"};
        QTest::newRow("name holding a double quote")
            << QByteArray(R"("second"."we""ird")")
            << QStringList{"we\"ird_pkey(my col) primary unique"};
        QTest::newRow("table without indexes") << QByteArray("no_index") << QStringList();
    }
    void listsIndexes() {
        QFETCH(QByteArray, table);
        QFETCH(QStringList, expected);
        QCOMPARE(indexes(conn_.get(), table), expected);
    }

    // Index and column facts of tables changed after their indexes were made,
    // with names that need quoting, as psql's \d shows them.
    void hostileFactsMatchTheServer_data() {
        QTest::addColumn<QString>("setup");
        QTest::addColumn<QByteArray>("table");
        QTest::addColumn<QStringList>("expectedIndexes");
        QTest::addColumn<QStringList>("expectedColumns");
        // The same column twice in one index must come back twice, in the index's order, and not
        // be merged.
        QTest::newRow("index on (a, a)")
            << "create table h_aa (a int, b int); create unique index h_aa_x on h_aa (a, a);"
            << QByteArray(R"("public"."h_aa")") << QStringList{"h_aa_x(a,a) unique"}
            << QStringList{"a", "b"};
        // PostgreSQL numbers columns for good: after x is dropped, a and b keep numbers 2 and 3
        // although they are now the first and second in a row. Facts matched by position in the
        // result would land on the wrong columns. The index follows the rename because it refers
        // to the number, not the name.
        QTest::newRow("column renamed, another dropped after the index")
            << "create table h_ren (x int, a int, b int not null);"
               "create unique index h_ren_ab on h_ren (a, b);"
               "alter table h_ren rename b to \"b c\"; alter table h_ren drop column x;"
            << QByteArray(R"("public"."h_ren")") << QStringList{"h_ren_ab(a,b c) unique"}
            << QStringList{"a", "b c required"};
        // Dropping a column also drops the indexes on it, so h_gone_b must be gone and only the
        // key left.
        QTest::newRow("indexed column dropped")
            << "create table h_gone (a int primary key, b int); create index h_gone_b on h_gone (b);"
               "alter table h_gone drop column b;"
            << QByteArray(R"("public"."h_gone")") << QStringList{"h_gone_pkey(a) primary unique"}
            << QStringList{"a required"};
        // The key lists e"f before a b, the reverse of their order in the table, so the index
        // columns must follow the key's order. The key also comes before "i. x" although its name
        // sorts later.
        QTest::newRow("column names with blanks, dots, quotes; schema with blanks and dots")
            << "create schema \"s .t\"; create table \"s .t\".\"u. v\" (\"a b\" int, \"c.d\" int,"
               " \"e\"\"f\" int, primary key (\"e\"\"f\", \"a b\"));"
               "create index \"i. x\" on \"s .t\".\"u. v\" (\"c.d\", \"a b\");"
            << QByteArray(R"("s .t"."u. v")")
            << QStringList{"u. v_pkey(e\"f,a b) primary unique", "i. x(c.d,a b)"}
            << QStringList{"a b required", "c.d", "e\"f required"};
        // d is required through the domain beneath its own. e is an array of a NOT NULL domain:
        // that binds the elements, and the array itself may still be null. g is computed by the
        // server, so it is read-only yet not required.
        QTest::newRow("domain over a NOT NULL domain; generated column")
            << "create domain h_inner as int not null; create domain h_outer as h_inner check (value > 0);"
               "create table h_dom (d h_outer, e h_inner[], g int generated always as (d * 2) stored);"
            << QByteArray(R"("public"."h_dom")") << QStringList{}
            << QStringList{"d required", "e", "g read-only"};
    }
    void hostileFactsMatchTheServer() {
        QFETCH(QString, setup);
        QFETCH(QByteArray, table);
        QFETCH(QStringList, expectedIndexes);
        QFETCH(QStringList, expectedColumns);
        const QString db = QStringLiteral("morlin_catalog_hostile");
        pgsandbox::recreateDatabase(db, setup);
        const Connection conn = openConnection(db);
        QCOMPARE(indexes(conn.get(), table), expectedIndexes);
        const Outcome o = run(conn.get(), " select * from " + QString::fromUtf8(table), table);
        QVERIFY2(o.status == QUIVA_OK && !o.fetchFailed, qPrintable(o.error));
        QStringList facts;
        // Builds one text for each column in result order, such as "b c required" or "g
        // read-only". A column that is neither gives its bare name.
        for (const Column& c : o.columns)
            facts << c.name + (c.nullable ? "" : " required") + (c.readOnly ? " read-only" : "");
        QCOMPARE(facts, expectedColumns);
    }

    // The facts follow the table the name selects when it is read, whatever
    // search path the session set or temporary table shadows it, and a NOT
    // NULL set between two reads.
    void factsFollowTheSessionsChanges() {
        const QString db = QStringLiteral("morlin_catalog_changes");
        pgsandbox::recreateDatabase(db, R"(
            create schema other;
            create table shadowed (id int primary key, note text);
            create table other.shadowed (code text primary key);
        )");
        const Connection conn = openConnection(db);
        // Column facts first, then index facts, in one list. A failed read returns the error as
        // the only entry, so the comparison that fails prints the server's message.
        const auto facts = [&](const QByteArray& table) {
            const Outcome o = run(conn.get(), " select * from " + QString::fromUtf8(table), table);
            QStringList out;
            if (o.status != QUIVA_OK || o.fetchFailed) return QStringList{o.error};
            for (const Column& c : o.columns) out << c.name + (c.nullable ? "" : " required");
            for (const Index& i : o.indexes) out << i.name + "(" + i.columns.join(',') + ")";
            return out;
        };
        const QStringList publicFacts{"id required", "note", "shadowed_pkey(id)"};
        QCOMPARE(facts(R"("public"."shadowed")"), publicFacts);
        QCOMPARE(run(conn.get(), "set search_path = other").status, QUIVA_NO_ROWSET);
        QCOMPARE(facts(R"("public"."shadowed")"), publicFacts);
        // Unqualified, the name now means other.shadowed, whose key is on `code`. Both keys are
        // called shadowed_pkey, so only the column tells them apart.
        QCOMPARE(facts("shadowed"), (QStringList{"code required", "shadowed_pkey(code)"}));
        // The temporary table comes before the search path, so the bare name changes its meaning
        // once more while the qualified one must not.
        QCOMPARE(run(conn.get(), "create temp table shadowed (other int unique)").status, QUIVA_NO_ROWSET);
        QCOMPARE(facts("shadowed"), (QStringList{"other", "shadowed_other_key(other)"}));
        QCOMPARE(facts(R"("public"."shadowed")"), publicFacts);

        // Made from a session of the helper's own, so `conn` is not told of the change. The next
        // read can only show it by asking the server again.
        pgsandbox::exec(db, "alter table public.shadowed alter note set not null");
        QCOMPARE(facts(R"("public"."shadowed")"),
                 (QStringList{"id required", "note required", "shadowed_pkey(id)"}));
        // A query's columns of a table read before: as the server has them now.
        pgsandbox::exec(db, "alter table public.shadowed alter note drop not null");
        const Outcome q = run(conn.get(), "select note from public.shadowed");
        QVERIFY2(q.status == QUIVA_OK && !q.fetchFailed, qPrintable(q.error));
        // Covers only the comparison that follows. The earlier read of the table left `note` as
        // required in what the session keeps. If the comparison ever passes, QtTest reports an
        // unexpected pass as a failure, and this mark has to go.
        QEXPECT_FAIL("", "a query's column facts are kept per session from the first time its "
                         "relation was asked for; only a table's read asks again", Continue);
        QCOMPARE(q.columns.value(0).nullable, true);
    }

    // A table read inside the user's block (BEGIN typed as a query): the
    // driver's own requests leave the block as the user left it, with the
    // block's own row, its SET LOCAL and its savepoint.
    void readInsideTheUsersBlockLeavesItAsItWas() {
        const QString db = QStringLiteral("morlin_catalog_block");
        pgsandbox::recreateDatabase(db, "create table b (id int primary key, note text);"
                                        "insert into b values (1, 'one');");
        const Connection conn = openConnection(db);
        const QByteArray table = R"("public"."b")";
        // The order matters: the insert comes before the savepoint, so rolling back to the
        // savepoint later keeps the row. The local search path leaves out public, so table b can
        // be found only by its qualified name.
        for (const QString& sql : {"begin", "insert into b values (2, 'two')",
                                   "set local search_path = pg_catalog", "savepoint mine"})
            QVERIFY2(run(conn.get(), sql).status == QUIVA_NO_ROWSET, qPrintable(sql));
        // The second read runs in the block as the first one left it. An error or a closed block
        // after the first would make it fail or change the state checked below. Each read sees two
        // rows, the committed one and the block's own.
        for (int click = 0; click < 2; ++click) {
            const Outcome o = run(conn.get(), " select * from " + QString::fromUtf8(table), table);
            QVERIFY2(o.status == QUIVA_OK && !o.fetchFailed, qPrintable(o.error));
            QCOMPARE(o.rows.size(), 2);
            QCOMPARE(o.indexes.size(), 1);
            QCOMPARE(api().transaction_state(conn.get()), int(QUIVA_TX_OPEN));
        }
        // SET LOCAL lasts until its transaction ends, so the value would be gone had the driver
        // committed or rolled back the block.
        QCOMPARE(scalar(conn.get(), "select current_setting('search_path')"), "pg_catalog");
        // Succeeds only while the savepoint `mine` still exists. The count of 2 after it shows
        // that the block's own row, inserted earlier, is still there.
        QCOMPARE(run(conn.get(), "rollback to savepoint mine").status, QUIVA_NO_ROWSET);
        QCOMPARE(scalar(conn.get(), "select count(*) from public.b"), "2");
        QCOMPARE(run(conn.get(), "rollback").status, QUIVA_NO_ROWSET);
        // Back to the one committed row: the driver's requests did not commit the user's insert
        // along the way.
        QCOMPARE(scalar(conn.get(), "select count(*) from public.b"), "1");
    }

    // In a LATIN1 database, names beyond ASCII on the table, a key column
    // and an index: the facts come for the right columns.
    void latin1DatabaseFacts() {
        const QString db = QStringLiteral("morlin_catalog_latin1");
        pgsandbox::dropDatabase(db);
        pgsandbox::exec(QStringLiteral("postgres"),
                        QStringLiteral("create database %1 encoding 'LATIN1' lc_collate 'C' "
                                       "lc_ctype 'C' template template0").arg(db));
        // Unicode escapes: the helper's session speaks LATIN1 here.
        pgsandbox::exec(db, R"(create domain U&"\00f1" as text not null;
            create table U&"\00e9 t" (U&"\00fc" int primary key, n U&"\00f1", U&"\00e4 b" int);
            create index U&"\00e4x" on U&"\00e9 t" (U&"\00e4 b");
            insert into U&"\00e9 t" values (1, 'x', 2))");
        pgsandbox::renewBouncerPools(db);
        const Connection conn = openConnection(db);
        // The name goes to the driver as UTF-8, where é takes two bytes, while the LATIN1 server
        // stores it as one. The lookup works only if the text is converted on the way in and the
        // names on the way back.
        const QByteArray table = QStringLiteral("\"public\".\"\u00e9 t\"").toUtf8();
        const Outcome o = run(conn.get(), " select * from " + QString::fromUtf8(table), table);
        QVERIFY2(o.status == QUIVA_OK && !o.fetchFailed, qPrintable(o.error));
        QStringList facts;
        for (const Column& c : o.columns) facts << c.name + (c.nullable ? "" : " required");
        for (const Index& i : o.indexes) facts << i.name + "(" + i.columns.join(',') + ")";
        // ü is required as the key and n through its NOT NULL domain, while ä b may be null. The
        // last two entries are the indexes, key first.
        QCOMPARE(facts, (QStringList{QStringLiteral("\u00fc required"), "n required",
                                     QStringLiteral("\u00e4 b"), QStringLiteral("\u00e9 t_pkey(\u00fc)"),
                                     QStringLiteral("\u00e4x(\u00e4 b)")}));
    }

    void unknownTableIsAnError() {
        const Outcome o = run(conn_.get(), "select * from nope", "nope");
        QCOMPARE(o.status, QUIVA_ERROR);
        QCOMPARE(o.error, R"(relation "nope" does not exist)");
        QCOMPARE(o.sqlstate, "42P01");
        // The connection is shared, so the failed select must not leave it in a failed
        // transaction. A plain query has to work straight after.
        QCOMPARE(scalar(conn_.get(), "select 42"), "42");
    }

    // What only PostgreSQL 18 has: a virtual generated column (the default
    // there) is read-only; a named NOT NULL constraint, and one NOT VALID
    // (new and changed rows must hold it), make a column required; a key
    // WITHOUT OVERLAPS is the primary key; a uuidv7() default is a value.
    void serverEighteenTable() {
        // server_version_num is the major version times 10000 plus the minor one, so 180000 is
        // 18.0. The comparison comes back as text, "t" for true.
        if (scalar(conn_.get(), "select current_setting('server_version_num')::int >= 180000") != "t")
            QSKIP("PostgreSQL 18 features: scripts/test runs this against PostgreSQL 18");
        const QString db = QStringLiteral("morlin_catalog_18");
        // btree_gist lets the integer `id` share a GiST index with the range, which the key
        // without overlaps needs. The row goes in with a null note before note_required is added.
        // NOT VALID leaves existing rows unchecked, so it can be added; the other way round the
        // insert would be refused.
        pgsandbox::recreateDatabase(db, R"(
            create extension btree_gist;
            create table pg18 (id int, during tstzrange, twice int generated always as (id * 2),
                               code text constraint code_required not null, note text,
                               u uuid default uuidv7(),
                               primary key (id, during without overlaps));
            insert into pg18 (id, during, code) values (1, '[2024-01-01,2024-02-01)', 'a');
            alter table pg18 add constraint note_required not null note not valid;
        )");
        const Connection conn = openConnection(db);
        QCOMPARE(tables(conn.get()), QStringList{"pg18"});
        const Outcome o = run(conn.get(), R"( select * from "pg18")", R"("pg18")");
        QVERIFY2(o.status == QUIVA_OK && !o.fetchFailed, qPrintable(o.error));
        QCOMPARE(o.rows.size(), 1);
        QStringList facts;
        for (const Column& c : o.columns)
            facts << QStringLiteral("%1 %2%3%4").arg(c.name, c.typeName, c.nullable ? "" : " required",
                                                   c.readOnly ? " read-only" : "");
        // u has a default but no NOT NULL, so it is not required. during has no NOT NULL of its
        // own and becomes required by being part of the primary key.
        QCOMPARE(facts, (QStringList{"id int4 required", "during tstzrange required",
                                     "twice int4 read-only", "code text required",
                                     "note text required", "u uuid"}));
        // twice is id * 2, so 1 gives 2, computed by the server as the row is read. The uuid
        // differs on every run, so only its text length is checked: 32 hex digits and 4 hyphens
        // make 36.
        QCOMPARE(o.rows[0][2].toByteArray(), "2");
        QCOMPARE(o.rows[0][5].toByteArray().size(), 36);
        QCOMPARE(o.indexes.size(), 1);
        QCOMPARE(o.indexes[0].columns, (QStringList{"id", "during"}));
        // The index behind this key is a GiST index, not a B-tree, and must still be reported as
        // both primary and unique.
        QVERIFY(o.indexes[0].primary && o.indexes[0].unique);
    }

    // Closes the shared connection as part of the test run, through its Disconnect deleter, and
    // not only when the test object is destroyed at the end of main.
    void cleanupTestCase() { conn_.reset(); }
};

QTEST_GUILESS_MAIN(TestDriverCatalog)
#include "tst_driver_catalog.moc"
