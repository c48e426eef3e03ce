// The table chain and the query chain through the real window, with real key
// and mouse events, against the sandbox server: the statements the server
// sees, the states of both chains, every failure and its message.
#include "errors.h"
#include "pgsandbox.h"
#include "tarvelDemoMain.h"
#include "testapp.h"

#include <QFile>
#include <QKeyEvent>
#include <libpq-fe.h>
#include <memory>
#include <stdexcept>

// everyMappedType_data passes a TFieldType through a QtTest data column, and QTest::addColumn and
// QFETCH need the type to be known to Qt's metatype system. The macro has to stand at global
// scope, so it comes before the unnamed namespace, and before the first use in a column.
Q_DECLARE_METATYPE(TFieldType)

namespace {

// The cases share this one database name and rebuild the database under it, so a case must make
// its tables before it connects. The name is also written out literally in the SQL of
// everyMappedType ("alter database tarvel_chains"), which has to follow when this constant
// changes.
const QString kDb = QStringLiteral("tarvel_chains");
// The default login of the window and the owner of the tables that asRole creates. Some cases also
// name it as owner of extra schemas or revoke a right from it.
const QString kRole = QStringLiteral("chains_user");
// A login whose password one case changes; a member of kRole for its rights.
// (PgBouncer keeps what it learned of a login until it restarts, so the
// changed password must not be one that later cases log in with.)
const QString kChangedRole = QStringLiteral("chains_changed");
// Both logins use this password: connectWindow types it whichever role it is given. It goes in
// through key clicks, so it has to stay within ASCII.
const QString kPassword = QStringLiteral("pw: chains 1");

// Tables are created by the login role, so the window lists and reads them.
QString asRole(const QString& sql) {
    // The grants run with the rights of the helper's session, then "set role" makes the login role
    // the creator of what follows. The given SQL is appended after the substitution, so a %1 in it
    // is left for the caller to fill. SQL that needs the higher rights again, such as "alter
    // database", has to say "reset role" first.
    return QStringLiteral("grant all on schema public to %1; grant create on database %2 to %1;"
                          "set role %1;\n")
               .arg(kRole, kDb) +
           sql;
}

void makeDatabase(const QString& sql) {
    // Run this before connectWindow: the list of tables is filled on connecting, and settings made
    // with "alter database" reach sessions started afterwards only.
    pgsandbox::recreateDatabase(kDb, asRole(sql));
}

using pgsandbox::PgClear;
using pgsandbox::PgFinish;

// Every row of a query as the superuser's session writes it (bytea in hex,
// booleans "t"/"f").
QStringList serverRows(const QString& sql) {
    // Binds the shared helper to this file's database, so the cases below give the query alone.
    return pgsandbox::serverRows(kDb, sql);
}

// The first value of a query.
QString scalar(const QString& sql) {
    // The cells of a row are separated by tabs, so "3\tx" gives "3"; a value that holds a tab
    // itself would be cut there. A query without rows gives an empty string, because value(0) of
    // an empty list is a default QString.
    return serverRows(sql).value(0).section('\t', 0, 0);
}

// The same for the rows a result set holds, in its order.
QStringList resultRows(TClientDataSet& ds) {
    // Builds one tab-joined line for each row in the form that serverRows writes, so the two lists
    // can be compared as text. NULL is tested first because it reads the same for all types; after
    // it BLOBs and booleans get the server's spelling instead of AsString. The walk moves the
    // current row and leaves the result set at its end.
    QStringList rows;
    for (ds.First(); !ds.Eof(); ds.Next()) {
        QStringList cells;
        for (int k = 0; k < ds.FieldCount(); ++k) {
            TField* f = ds.Field(k);
            if (f->IsNull())
                cells << QStringLiteral("<null>");
            else if (f->DataType() == ftBlob)
                cells << QStringLiteral("\\x") + QString::fromLatin1(f->AsBytes().toHex());
            else if (f->DataType() == ftBoolean)
                cells << (f->AsBoolean() ? QStringLiteral("t") : QStringLiteral("f"));
            else
                cells << f->AsString();
        }
        rows << cells.join('\t');
    }
    return rows;
}

// How often a statement reached the server.
int timesSent(const pgsandbox::StatementLog& log, const QString& statement) {
    // Counts entries equal to the whole text, not entries containing it. The query box sends its
    // text with a line break added, so callers pass sql + '\n'.
    return int(log.statements().count(statement));
}

// The queries that loaded a table by `select`: its rows as a COPY stream.
QStringList tableLoads(const pgsandbox::StatementLog& log, const QString& select) {
    // A substring search, since the COPY shares its log entry with other statements. The table
    // selects begin with a blank, which must be part of `select`: for " select * from
    // "public"."test"" the text looked for starts with "copy ( select * from".
    return log.statements().filter("copy (" + select + ") to stdout");
}

// Ends the test function when a helper has failed.
#define CHECKED(call)                                                                              \
    do {                                                                                           \
        call;                                                                                      \
        if (QTest::currentTestFailed()) return;                                                    \
    } while (0)

} // namespace

// A case makes its database, connects the window by typing and clicking, then drives the list or
// the query box and reads the datasets, the message boxes and the server's statement log.
// ClientDataSet1 with SQLTable1 is the table chain, ClientDataSet2 with SQLQuery1 the query chain.
// QtTest calls init and cleanup around each data row, so a row starts with a new, disconnected
// window and zeroed counters. Helpers check with QVERIFY, which returns from the helper alone, so
// cases wrap them in CHECKED to stop as well.
class TestChains : public QObject {
    Q_OBJECT
    TtarvelDemoMainForm* form = nullptr;
    // Collects the message boxes that appear while a case runs. It is made last in init and
    // released before the forms are destroyed in cleanup.
    std::unique_ptr<MessageBoxWatcher> boxes;
    // Open and close events of ClientDataSet1 and ClientDataSet2. The handlers installed by
    // count() hold references to these, so they are members that outlive the window. failures()
    // zeroes them again midway, to count what the failing step alone causes.
    int opened1 = 0, closed1 = 0, opened2 = 0, closed2 = 0;

    // Counts the events of a result set; the window's handlers still run.
    static void count(TClientDataSet& ds, int& opens, int& closes) {
        // The window's own handlers are copied out first and called from the replacements after
        // the counter has moved. They are called without a test for being set, so the form must
        // have assigned both. Call this once for a new form: a second call would wrap the wrapper
        // and count each event twice.
        auto open = ds.AfterOpen;
        auto close = ds.AfterClose;
        ds.AfterOpen = [open, &opens](TClientDataSet* d) {
            ++opens;
            open(d);
        };
        ds.AfterClose = [close, &closes](TClientDataSet* d) {
            ++closes;
            close(d);
        };
    }

    // The texts in the order the watcher holds them. Cases compare the whole list, so an
    // unexpected extra box fails them as well as a missing one, and an empty list means that
    // nothing was reported.
    QStringList messages() const {
        QStringList out;
        for (const auto& b : boxes->boxes())
            out << b.text;
        return out;
    }

    // Replaces the content as a user would: select all, delete, type. The box must be enabled,
    // which for the query box means that the window is connected. The final comparison catches
    // keys that the edit dropped or changed, so later checks can rely on the text.
    void typeInto(QLineEdit* edit, const QString& text) {
        QVERIFY(edit->isEnabled());
        QTest::keyClick(edit, Qt::Key_A, Qt::ControlModifier);
        QTest::keyClick(edit, Qt::Key_Delete);
        QTest::keyClicks(edit, text);
        QCOMPARE(edit->text(), text);
    }

    // Types the server into the five fields and presses Connect.
    void connectWindow(const QString& role = kRole) {
        // Expects a disconnected window, because Button1 toggles and would disconnect a connected
        // one. The calls to typeInto are not wrapped in CHECKED here; a failure in one stays
        // recorded in the test's state, so the caller's CHECKED still ends the case.
        const auto& s = pgsandbox::server();
        typeInto(form->edtHostName, s.host);
        typeInto(form->edtPort, s.port);
        typeInto(form->edtDatabase, kDb);
        typeInto(form->edtUserName, role);
        typeInto(form->edtPassword, kPassword);
        pressButton1();
        // The collected messages are printed when this fails, because a refused login shows up as
        // a message box rather than as an error in the test.
        QVERIFY2(form->SQLConnection1->Connected(), qPrintable(messages().join('|')));
        QCOMPARE(form->Button1->text(), QStringLiteral("Disconnect"));
    }

    // Connect or Disconnect, then the idle time that updates the caption.
    void pressButton1() {
        // The caption of the button changes in idle time, not in the click handler, so it would
        // still hold the old text without this short run of the event loop.
        QTest::mouseClick(form->Button1, Qt::LeftButton);
        runEventLoop(20);
    }

    // Exactly one entry may carry the name, so a duplicate in the list fails here too. The entry
    // is scrolled into view before its rectangle is taken: the click goes to viewport coordinates,
    // and the centre of an entry outside the visible part would not hit it.
    void clickEntry(const QString& name) {
        const auto items = form->lbTableNames->findItems(name, Qt::MatchExactly);
        QVERIFY2(items.size() == 1, qPrintable(name));
        form->lbTableNames->scrollToItem(items.first());
        const QRect r = form->lbTableNames->visualItemRect(items.first());
        QTest::mouseClick(form->lbTableNames->viewport(), Qt::LeftButton, {}, r.center());
    }

    // Types the query into the box and presses "Open Query".
    void runQuery(const QString& sql) {
        // Needs an enabled query box. Cases that want to run a text while disconnected type it
        // first, then disconnect, then press Button2 themselves.
        typeInto(form->edtQuery, sql);
        QTest::mouseClick(form->Button2, Qt::LeftButton);
    }

    // The table chain holds `table`, and the list shows it selected.
    bool shows(const char* table) const {
        // Asks three places at once, so a list selection that has moved away from the table really
        // held counts as a failure. Active() comes first and ends the test early for a closed
        // result set; currentItem() is dereferenced and needs a selected entry.
        return form->ClientDataSet1->Active() &&
               form->SQLTable1->TableName() == QLatin1String(table) &&
               form->lbTableNames->currentItem()->text() == QLatin1String(table);
    }

    // Reads the current row of the table chain, so the caller decides with First, Last or Next
    // which row is meant.
    QString field1(const char* name) const {
        return form->ClientDataSet1->FieldByName(QString::fromLatin1(name))->AsString();
    }

private slots:
    // Roles belong to the whole server and not to one database, so they are made once here and
    // survive the rebuilding of kDb. The grant comes after both exist; through it kChangedRole can
    // list and read the tables that kRole owns.
    void initTestCase() {
        pgsandbox::ensureRole(kRole, kPassword);
        pgsandbox::ensureRole(kChangedRole, kPassword);
        pgsandbox::exec(QStringLiteral("postgres"),
                        QStringLiteral("grant %1 to %2").arg(kRole, kChangedRole));
    }

    // The window must be active before a case sends keys, as focus depends on it. The counters are
    // zeroed before count() hooks them to the new form's datasets, so events of the previous form
    // cannot show in them.
    void init() {
        TApplication::instance()->CreateForm(form);
        form->show();
        QVERIFY(QTest::qWaitForWindowActive(form));
        opened1 = closed1 = opened2 = closed2 = 0;
        count(*form->ClientDataSet1, opened1, closed1);
        count(*form->ClientDataSet2, opened2, closed2);
        boxes = std::make_unique<MessageBoxWatcher>();
    }

    // Runs after failed cases too, so a window left half-way through a step is not carried into
    // the next data row.
    void cleanup() {
        boxes.reset();
        TApplication::instance()->DestroyForms();
    }

    // The table statement as the server receives it, and the index request after it.
    void tableStatementSeenByServer_data() {
        QTest::addColumn<QString>("entry");
        QTest::addColumn<QString>("statement");
        QTest::addColumn<QString>("shows");
        QTest::newRow("plain name") << "test"
                                    << R"( select * from "public"."test")"
                                    << "test row";
        // A listed name is the server's own: it goes to the select whole,
        // after its schema.
        QTest::newRow("a listed name with a dot is one identifier")
            << "sch.tab" << R"( select * from "public"."sch.tab")" << "dotted name row";
        // A table called "my" exists next to "my table". A name cut at the blank would open that
        // one and show "my row" instead of "blank name row".
        QTest::newRow("a listed name with a blank is one identifier")
            << "my table" << R"( select * from "public"."my table")" << "blank name row";
        // The parenthesis and comma could make the name look like a function call with two
        // arguments. Quoted, it stays the name of a table.
        QTest::newRow("a listed name with a parenthesis and a comma")
            << "odd(1,2)" << " select * from \"public\".\"odd(1,2)\"" << "odd name row";
        // The quote in the name is doubled in the expected statement: x"; becomes "x"";. Left
        // single, it would end the identifier and the rest would be read as a statement that
        // deletes from t, which is why t has three rows that are counted at the end.
        QTest::newRow("quote character stays inside one identifier")
            << "x\";delete/**/from/**/t;--"
            << " select * from \"public\".\"x\"\";delete/**/from/**/t;--\""
            << "quote row";
    }
    void tableStatementSeenByServer() {
        QFETCH(QString, entry);
        QFETCH(QString, statement);
        QFETCH(QString, shows);
        // Each awkward name has its own row text, and two have a near twin: "my table" beside my,
        // and the table "sch.tab" beside the table tab in schema sch. Opening the wrong one
        // therefore shows in the value. The schema is created after "reset role", then the login
        // role is set again so that it owns the last table as well.
        makeDatabase(QStringLiteral(R"sql(
            create table test (id int primary key, v text);
            insert into test values (1, 'test row');
            create table "sch.tab" (v text);
            insert into "sch.tab" values ('dotted name row');
            create table my (v text);
            insert into my values ('my row');
            create table "my table" (v text);
            insert into "my table" values ('blank name row');
            create table "odd(1,2)" (v text);
            insert into "odd(1,2)" values ('odd name row');
            create table "x"";delete%2from%2t;--" (v text);
            insert into "x"";delete%2from%2t;--" values ('quote row');
            create table t (id int);
            insert into t values (1), (2), (3);
            reset role;
            create schema sch authorization %1;
            set role %1;
            create table sch.tab (v text);
            insert into sch.tab values ('schema row');
        )sql")
                         .arg(kRole, QStringLiteral("/**/")));
        CHECKED(connectWindow());

        // Started after connecting, so the statements that logging in and filling the list cause
        // are not in it.
        pgsandbox::StatementLog log;
        CHECKED(clickEntry(entry));
        QCOMPARE(messages(), QStringList());
        QCOMPARE(form->SQLTable1->TableName(), entry);
        QVERIFY(form->ClientDataSet1->Active());
        QCOMPARE(field1("v"), shows);

        // One query: the select described, the index request, the rows.
        const QStringList sent = log.statements();
        const QStringList loads = tableLoads(log, statement);
        QVERIFY2(loads.size() == 1, qPrintable(sent.join('\n')));
        // The "limit 0" form yields the columns without any rows. It and the index request must be
        // found in the same log entry as the COPY, so opening a table costs one message to the
        // server and not three.
        QVERIFY2(loads[0].contains(statement + " limit 0; ") &&
                     loads[0].contains(QLatin1String("from pg_catalog.pg_index")),
                 qPrintable(loads[0]));
        // Nothing but the select itself mentions the name's payload.
        QCOMPARE(sent.filter(QStringLiteral("delete")).size(),
                 entry.contains(QLatin1String("delete")) ? 1 : 0);
        // The select was sent, and the three rows of t are still there: no part of the entry's
        // name ran as a statement of its own.
        QCOMPARE(scalar(QStringLiteral("select count(*) from t")), QStringLiteral("3"));
    }

    // Tables of one name in several schemas of the search path: each entry
    // opens its own table. One that its name alone does not reach is listed by
    // schema and name, and quoted in full where a table's own name ("sch.tbl")
    // reads the same.
    void sameNameInSeveralSchemas() {
        // With public first in the search path, the bare names tbl and T reach the tables there.
        // "alter database" needs "reset role" before it, and has to run before the window
        // connects, because the path takes effect for new sessions. The schemas are given to the
        // login role so that it can create tables in them.
        makeDatabase(QStringLiteral(R"sql(
            create table tbl (v text);
            insert into tbl values ('public tbl');
            create table "sch.tbl" (v text);
            insert into "sch.tbl" values ('dotted name');
            create table "T" (v text);
            insert into "T" values ('public T');
            reset role;
            create schema sch authorization %1;
            create schema aux authorization %1;
            create schema "My Sch" authorization %1;
            alter database %2 set search_path = public, sch, aux, "My Sch";
            set role %1;
            create table sch.tbl (v text);
            insert into sch.tbl values ('sch tbl');
            create table aux.tbl (v text);
            insert into aux.tbl values ('aux tbl');
            create table "My Sch"."T" (v text);
            insert into "My Sch"."T" values ('My Sch T');
        )sql")
                         .arg(kRole, kDb));
        CHECKED(connectWindow());
        struct Entry {
            const char* name;
            const char* statement;
            const char* shows;
        };
        // Read the names against the tables above. "sch.tbl" is the table in public whose own name
        // has a dot, so the table tbl of schema sch appears with both parts quoted. aux.tbl has no
        // such twin and stays plain. "My Sch"."T" is expected in quotes although no table is
        // called "My Sch.T"; its schema has a blank and capitals in its name.
        const Entry entries[] = {
            {"tbl", R"( select * from "public"."tbl")", "public tbl"},
            {"sch.tbl", R"( select * from "public"."sch.tbl")", "dotted name"},
            {R"("sch"."tbl")", R"( select * from "sch"."tbl")", "sch tbl"},
            {"aux.tbl", R"( select * from "aux"."tbl")", "aux tbl"},
            {"T", R"( select * from "public"."T")", "public T"},
            {R"("My Sch"."T")", R"( select * from "My Sch"."T")", "My Sch T"},
        };
        QStringList listed;
        for (int i = 0; i < form->lbTableNames->count(); ++i)
            listed << form->lbTableNames->item(i)->text();
        QStringList expected;
        for (const Entry& e : entries)
            expected << QString::fromUtf8(e.name);
        // Both lists are sorted because the order of the entries is not what this case is about.
        // Comparing whole lists still catches an entry too many or one listed twice.
        listed.sort();
        expected.sort();
        QCOMPARE(listed, expected);
        for (const Entry& e : entries) {
            // A new log for each entry, so exactly one load by the expected select is counted for
            // this click and earlier ones do not add to it.
            pgsandbox::StatementLog log;
            CHECKED(clickEntry(QString::fromUtf8(e.name)));
            QCOMPARE(messages(), QStringList());
            QVERIFY2(shows(e.name), e.name);
            QCOMPARE(field1("v"), QString::fromUtf8(e.shows));
            QVERIFY2(tableLoads(log, QString::fromUtf8(e.statement)).size() == 1,
                     qPrintable(log.statements().join('\n')));
        }
    }

    // Markers are found as the window reads them; a query with one opens the
    // connection on demand and sends nothing.
    void queryMarkers_data() {
        // A row with an error text expects that the query is not sent; a row without one expects
        // the text to reach the server as typed and the first cell to read as `value`.
        QTest::addColumn<QString>("sql");
        QTest::addColumn<QString>("error"); // empty: the query runs
        QTest::addColumn<QString>("value"); // first column of the first row when it runs
        QTest::newRow("marker :id, the first one is named")
            << "select * from t where id = :id and v = :v"
            << "No value for parameter 'id'"
            << "";
        QTest::newRow("colon inside single quotes") << "select '10:30' as x"
                                                    << ""
                                                    << "10:30";
        // Both colons belong together and start no parameter, so the server gets the cast: 1 + 1
        // reads as "2".
        QTest::newRow("doubled colon is a cast") << "select 1::int + 1 as x"
                                                 << ""
                                                 << "2";
        QTest::newRow("colon inside double quotes") << R"(select 7 as ":x")"
                                                    << ""
                                                    << "7";
        // The back quotes sit in an SQL comment, so the server does not care about them; they
        // matter to the window's search for markers, which skips what they enclose. The row with
        // ":late" in a bare comment is the counterpart: there the colon counts.
        QTest::newRow("colon inside back quotes") << "select 8 as x -- `:y`"
                                                  << ""
                                                  << "8";
        QTest::newRow("marker in a -- comment counts") << "select 1 as x -- :late"
                                                       << "No value for parameter 'late'"
                                                       << "";
        // The marker directly follows the equals sign and nothing follows the marker, so its name
        // has to be ended by the end of the text instead of by a blank.
        QTest::newRow("marker at the end of the text") << "select * from t where id =:last"
                                                       << "No value for parameter 'last'"
                                                       << "";
        // A literal ends only at the quote that opened it, and that quote
        // doubled stays inside it.
        QTest::newRow("double quotes inside single quotes, then a cast")
            << "select '\"12:34\"'::jsonb as x"
            << "" << R"("12:34")";
        // The apostrophe stands inside a name in double quotes and opens no literal. If it did,
        // the closing double quote would be swallowed and the text after it misread.
        QTest::newRow("single quote inside a quoted name") << "select 5 as \"it's :x\""
                                                           << ""
                                                           << "5";
        QTest::newRow("back quote inside single quotes") << "select '`:x' as x"
                                                         << ""
                                                         << "`:x";
        // The two quotes in the middle are one character of the literal, so it goes on to the last
        // quote and ":x" stays text. The server returns it with a single apostrophe.
        QTest::newRow("doubled single quote stays inside") << "select 'it''s :x' as x"
                                                           << ""
                                                           << "it's :x";
        QTest::newRow("doubled double quote stays inside") << R"(select 6 as "a"":b")"
                                                           << ""
                                                           << "6";
        // Here two quotes in a row are a complete empty literal, not a doubled quote inside one:
        // what decides is whether a literal is already open. The cast and the colon in 'a:b' after
        // it must both be left alone.
        QTest::newRow("empty literal, then a cast") << "select ''::text || 'a:b' as x"
                                                    << ""
                                                    << "a:b";
        // The double quote inside the literal must not open a quoted name. If it did, the rest of
        // the text would count as quoted and the real marker ":b" would be missed.
        QTest::newRow("marker after a literal holding another quote")
            << "select '\"a' as x, :b"
            << "No value for parameter 'b'"
            << "";
        // Still markers, though the server would take them.
        QTest::newRow("named argument :=") << "select make_interval(days := 1) as x"
                                           << "No value for parameter '='"
                                           << "";
        // The reported name is what follows the colon up to the next blank: "[1:2] as" gives "2]",
        // and in the row before it ":= 1" gives "=".
        QTest::newRow("array slice [1:2]") << "select (array[1, 2, 3])[1:2] as x"
                                           << "No value for parameter '2]'"
                                           << "";
    }
    // The query is typed while the window is connected, because disconnecting disables the box.
    // Both outcomes then start from a closed connection, and the press of Button2 has to open it:
    // a marker is reported after the connection has been opened, not instead of it.
    void queryMarkers() {
        QFETCH(QString, sql);
        QFETCH(QString, error);
        QFETCH(QString, value);
        makeDatabase(QStringLiteral("create table t (id int, v text);"));
        CHECKED(connectWindow());
        CHECKED(typeInto(form->edtQuery, sql));
        pressButton1(); // Disconnect: the query opens the connection on demand
        QCOMPARE(form->Button1->text(), QStringLiteral("Connect"));
        QVERIFY(!form->edtQuery->isEnabled());

        pgsandbox::StatementLog log;
        QTest::mouseClick(form->Button2, Qt::LeftButton);
        runEventLoop(20);
        QCOMPARE(form->Button1->text(), QStringLiteral("Disconnect"));
        QVERIFY(form->edtQuery->isEnabled()); // the connection's own handler ran
        if (error.isEmpty()) {
            QCOMPARE(messages(), QStringList());
            QCOMPARE(timesSent(log, sql + '\n'), 1); // as typed, with a line break
            QVERIFY(form->ClientDataSet2->Active());
            QCOMPARE(form->ClientDataSet2->Field(0)->AsString(), value);
        } else {
            QCOMPARE(messages(), QStringList{error});
            // The log also holds what opening the connection sends, so it cannot be expected to be
            // empty. Searching for the first 20 characters finds the query even if its marker had
            // been rewritten before sending; a shorter text is used whole.
            QVERIFY2(log.statements().filter(sql.left(20)).isEmpty(),
                     qPrintable(log.statements().join('\n')));
            QVERIFY(!form->SQLQuery1->Active());
            QVERIFY(!form->ClientDataSet2->Active());
            // The refused text stays in the dataset, and since the query chain has not been open
            // in this window, no open event may have been counted.
            QCOMPARE(form->SQLQuery1->SQL().join('\n'), sql);
            QCOMPARE(opened2, 0);
        }
    }

    // An empty value the server sent is a value: its cell reads in capitals
    // and only NULL reads in the null form (the viewers are empty for both).
    // An edit through a viewer that leaves nothing makes the value null. Both
    // chains, over a table whose columns the driver may ask in binary and one
    // with a numeric column, read as text.
    void emptyLongValues_data() {
        QTest::addColumn<bool>("query");
        QTest::addColumn<QString>("table");
        QTest::newRow("table chain, binary columns") << false << "fx_bin";
        QTest::newRow("table chain, a numeric column") << false << "fx_txt";
        QTest::newRow("query chain, binary columns") << true << "fx_bin";
        QTest::newRow("query chain, a numeric column") << true << "fx_txt";
    }
    // fx_txt is a copy of fx_bin with one numeric column added at the end, which leaves the
    // positions of the other columns alike. "create table as" copies no primary key, so it is
    // added afterwards. The query asks for "order by id", so in both chains rows 1, 2 and 3 are
    // the records with those ids.
    void emptyLongValues() {
        QFETCH(bool, query);
        QFETCH(QString, table);
        // Row 1: empty (jsonb has no empty value: an empty JSON string);
        // row 2: NULL; row 3: a value.
        makeDatabase(QStringLiteral(R"(
            create table fx_bin (id int primary key, t text, j jsonb, v varchar, b bytea);
            insert into fx_bin values (1, '', '""', '', '\x'), (2, null, null, null, null),
                                      (3, 'a', '{}', 'c', '\x41');
            create table fx_txt as select *, 1.5::numeric as n from fx_bin;
            alter table fx_txt add primary key (id);
        )"));
        CHECKED(connectWindow());
        if (query)
            CHECKED(runQuery(QStringLiteral("select * from %1 order by id").arg(table)));
        else
            CHECKED(clickEntry(table));
        QCOMPARE(messages(), QStringList());
        // From here on the case works on whichever chain was opened, and the check on the grid's
        // source makes sure that the grid shows that same chain.
        TClientDataSet& ds = query ? *form->ClientDataSet2 : *form->ClientDataSet1;
        QAbstractItemModel* grid = form->DBGrid1->model();
        QCOMPARE(form->DBGrid1->DataSource()->DataSet(), &ds);

        // For one column: the grid text and the viewer text in rows 1 to 3, and the viewer that
        // the column is routed to. Text types go to DBMemo1, bytea to DBMemo2.
        struct Cell {
            const char* column;
            const char* shown[3];
            const char* viewer[3];
            TDBMemo* memo;
        };
        // The order is that of the columns after id, because the loop below presses Right once for
        // each entry. Compare the first two rows: the grid tells empty from NULL by capitals,
        // "(WIDEMEMO)" against "(WideMemo)", while the viewer is blank for both. The jsonb cell in
        // row 1 is not blank; it holds two quote characters.
        const Cell cells[] = {
            {"t", {"(WIDEMEMO)", "(WideMemo)", "(WIDEMEMO)"}, {"", "", "a"}, form->DBMemo1},
            {"j", {"(WIDEMEMO)", "(WideMemo)", "(WIDEMEMO)"}, {"\"\"", "", "{}"}, form->DBMemo1},
            {"v", {"(WIDEMEMO)", "(WideMemo)", "(WIDEMEMO)"}, {"", "", "c"}, form->DBMemo1},
            {"b", {"(BLOB)", "(Blob)", "(BLOB)"}, {"", "", "A"}, form->DBMemo2},
        };
        form->DBGrid1->setFocus();
        for (const Cell& cell : cells) {
            TField* field = ds.FieldByName(QString::fromLatin1(cell.column));
            // The grid starts on id, so the first press reaches t. Moving the column is what
            // routes the viewer; the rows are walked only after that, to show that the viewer
            // follows.
            QTest::keyClick(form->DBGrid1, Qt::Key_Right); // the columns in table order
            QCOMPARE(cell.memo->DataField(), field->FieldName());
            for (int row = 0; row < 3; ++row) {
                // Ctrl+Home returns to the first row, since the previous column ended on the
                // third; Down then steps through rows 2 and 3. RecNo counts from 1, the row of the
                // grid's model from 0.
                QTest::keyClick(form->DBGrid1, row == 0 ? Qt::Key_Home : Qt::Key_Down,
                                row == 0 ? Qt::ControlModifier : Qt::NoModifier);
                QCOMPARE(ds.RecNo(), row + 1);
                const QString where = QStringLiteral("%1 row %2").arg(cell.column).arg(row + 1);
                const QString shown = grid->index(row, field->Index()).data().toString();
                QVERIFY2(shown == QLatin1String(cell.shown[row]), qPrintable(where + ": " + shown));
                QVERIFY2(field->IsNull() == (row == 1), qPrintable(where));
                QVERIFY2(cell.memo->toPlainText() == QString::fromUtf8(cell.viewer[row]),
                         qPrintable(where + ": " + cell.memo->toPlainText()));
            }
        }

        // Row 3 emptied through each viewer: stored, it reads as null. The
        // BLOB viewer's column is current; the memo viewer still shows v.
        for (TDBMemo* memo : {form->DBMemo2, form->DBMemo1}) {
            // The loops above ended on row 3 in column b, so DBMemo2 names b and DBMemo1 still
            // names v. Both fields hold a value there, which the check confirms before it is
            // deleted.
            TField* field = memo->Field();
            QVERIFY(field && !field->IsNull());
            QTest::mouseClick(memo->viewport(), Qt::LeftButton, {}, QPoint(5, 5));
            QTest::keyClick(memo, Qt::Key_A, Qt::ControlModifier);
            QTest::keyClick(memo, Qt::Key_Delete);
            QCOMPARE(ds.State(), dsEdit);
            // Row index 2, column index 4 is b in row 3, the cell that is already current.
            // Clicking it gives the focus back to the grid without changing the row or the routing
            // of the viewers.
            QTest::mouseClick(form->DBGrid1->viewport(), Qt::LeftButton, {},
                              form->DBGrid1->visualRect(grid->index(2, 4)).center());
            QTest::keyClick(form->DBGrid1, Qt::Key_Up); // stores the row
            QCOMPARE(ds.State(), dsBrowse);
            QCOMPARE(messages(), QStringList());
            // Up has moved to row 2 by now, so the stored value is asked for by row index, 2 for
            // the third row, and not through the current record. Down then goes back to row 3 for
            // the other viewer.
            QVERIFY(field->isNullAt(2));
            QCOMPARE(grid->index(2, field->Index()).data().toString(),
                     longValuePlaceholder(field->DataType(), true));
            QTest::keyClick(form->DBGrid1, Qt::Key_Down);
        }
        // Untouched, the empty values still read as values.
        QCOMPARE(grid->index(0, 1).data().toString(), QStringLiteral("(WIDEMEMO)"));
        QCOMPARE(grid->index(0, 4).data().toString(), QStringLiteral("(BLOB)"));
    }

    // A click on the table the chain holds sends nothing and fires nothing; a
    // failed table is tried again only after another one.
    void heldTableIsNotReadAgain() {
        // The local edit to "mine" is the witness: if the table were read again, the field would
        // go back to "a1" and the change count to 0, even if the event counters missed it.
        makeDatabase(QStringLiteral(R"(
            create table alpha (id int primary key, v text);
            insert into alpha values (1, 'a1'), (2, 'a2');
            create table doomed (id int);
            create table omega (id int);
        )"));
        CHECKED(connectWindow());
        // The first entry is selected after connecting, yet nothing is open.
        QCOMPARE(form->lbTableNames->ItemIndex(), 0);
        QVERIFY(!form->ClientDataSet1->Active());

        CHECKED(clickEntry(QStringLiteral("alpha")));
        QVERIFY(form->ClientDataSet1->Active());
        QCOMPARE(opened1, 1);
        form->ClientDataSet1->Edit();
        form->ClientDataSet1->FieldByName(QStringLiteral("v"))->setAsString(QStringLiteral("mine"));
        form->ClientDataSet1->Post();

        // Held table, also while the grid shows the query chain.
        for (const bool queryShown : {false, true}) {
            // In the second round the grid shows the query's result set. A click on the held table
            // then does not bring the grid back to the table chain, as the last check of the loop
            // expects.
            if (queryShown) {
                CHECKED(runQuery(QStringLiteral("select 1 as one")));
                QCOMPARE(form->DBGrid1->DataSource(), form->DataSource2.get());
            }
            pgsandbox::StatementLog log;
            CHECKED(clickEntry(QStringLiteral("alpha")));
            QCOMPARE(log.statements(), QStringList());
            QCOMPARE(opened1, 1);
            QCOMPARE(closed1, 0);
            QCOMPARE(field1("v"), QStringLiteral("mine"));
            QCOMPARE(form->ClientDataSet1->ChangeCount(), 1);
            QCOMPARE(form->DBGrid1->DataSource(),
                     queryShown ? form->DataSource2.get() : form->DataSource1.get());
        }

        // A table that fails: its message, then nothing on the next click.
        pgsandbox::exec(kDb, QStringLiteral("drop table doomed"));
        // The table was dropped after the list had been filled, so its entry can still be clicked.
        // The close counted is that of alpha; no open follows it. The table name stays "doomed",
        // and that is how the next click recognises the entry as the one already held.
        CHECKED(clickEntry(QStringLiteral("doomed")));
        QCOMPARE(messages(), QStringList{R"(relation "public.doomed" does not exist.)"});
        QCOMPARE(closed1, 1);
        QCOMPARE(opened1, 1);
        QVERIFY(!form->ClientDataSet1->Active());
        QCOMPARE(form->SQLTable1->TableName(), QStringLiteral("doomed"));
        {
            pgsandbox::StatementLog log;
            CHECKED(clickEntry(QStringLiteral("doomed")));
            QCOMPARE(log.statements(), QStringList());
            QCOMPARE(messages().size(), 1);
        }
        // After another table it is tried again: the server refuses it once more.
        CHECKED(clickEntry(QStringLiteral("omega")));
        QVERIFY(form->ClientDataSet1->Active());
        CHECKED(clickEntry(QStringLiteral("doomed")));
        QCOMPARE(messages(), (QStringList{R"(relation "public.doomed" does not exist.)",
                                          R"(relation "public.doomed" does not exist.)"}));
        QVERIFY(!form->ClientDataSet1->Active());
    }

    // Every press sends the statement again and replaces the result set.
    void openQueryTwiceDropsEdits() {
        // One row is edited and one appended, 2 records in all, so after the reopen the record
        // count, the value and the change count can each reveal a leftover.
        makeDatabase(
            QStringLiteral("create table t (id int, v text); insert into t values (1, 'server');"));
        CHECKED(connectWindow());
        const QString sql = QStringLiteral("select * from t");
        pgsandbox::StatementLog log;
        CHECKED(runQuery(sql));
        TClientDataSet& ds = *form->ClientDataSet2;
        ds.Edit();
        ds.FieldByName(QStringLiteral("v"))->setAsString(QStringLiteral("edited"));
        ds.Post();
        ds.Append();
        ds.FieldByName(QStringLiteral("id"))->setAsInteger(2);
        ds.Post();
        QCOMPARE(ds.RecordCount(), 2);

        // The button is pressed without typing again: the unchanged text must be enough to run the
        // query a second time.
        QTest::mouseClick(form->Button2, Qt::LeftButton);
        QCOMPARE(timesSent(log, sql + '\n'), 2);
        QCOMPARE(ds.RecordCount(), 1);
        QCOMPARE(ds.FieldByName(QStringLiteral("v"))->AsString(), QStringLiteral("server"));
        QCOMPARE(ds.ChangeCount(), 0);
        // Two opens but one close, because the first open found nothing to close.
        QCOMPARE(opened2, 2);
        QCOMPARE(closed2, 1);
        QCOMPARE(messages(), QStringList());
    }

    // Enter in the query box, with any modifier, and its auto-repeat, presses "Open Query".
    void enterRunsTheQuery_data() {
        QTest::addColumn<int>("key");
        QTest::addColumn<Qt::KeyboardModifiers>("modifiers");
        QTest::addColumn<bool>("autoRepeat");
        QTest::addColumn<int>("runs");
        QTest::newRow("Enter") << int(Qt::Key_Return) << Qt::KeyboardModifiers() << false << 1;
        QTest::newRow("Shift+Enter")
            << int(Qt::Key_Return) << Qt::KeyboardModifiers(Qt::ShiftModifier) << false << 1;
        QTest::newRow("Ctrl+Enter")
            << int(Qt::Key_Return) << Qt::KeyboardModifiers(Qt::ControlModifier) << false << 1;
        QTest::newRow("keypad Enter")
            << int(Qt::Key_Enter) << Qt::KeyboardModifiers(Qt::KeypadModifier) << false << 1;
        // The two events of this row make two runs, so `runs` is 2 here where the other Enter rows
        // have 1.
        QTest::newRow("held Enter: press and repeat")
            << int(Qt::Key_Return) << Qt::KeyboardModifiers() << true << 2;
        QTest::newRow("another key") << int(Qt::Key_Space) << Qt::KeyboardModifiers() << false << 0;
    }
    void enterRunsTheQuery() {
        QFETCH(int, key);
        QFETCH(Qt::KeyboardModifiers, modifiers);
        QFETCH(bool, autoRepeat);
        QFETCH(int, runs);
        makeDatabase(QStringLiteral("create table t (id int); insert into t values (1);"));
        CHECKED(connectWindow());
        const QString sql = QStringLiteral("select * from t");
        CHECKED(typeInto(form->edtQuery, sql));
        pgsandbox::StatementLog log;
        // QTest::keyClick has no way to mark an event as auto-repeat, so both presses are built by
        // hand; the last constructor argument is that mark. They differ in nothing else.
        if (autoRepeat) {
            // The first press and one repeat: each runs the query.
            QKeyEvent first(QEvent::KeyPress, key, modifiers, QStringLiteral("\r"), false);
            QKeyEvent repeat(QEvent::KeyPress, key, modifiers, QStringLiteral("\r"), true);
            QApplication::sendEvent(form->edtQuery, &first);
            QApplication::sendEvent(form->edtQuery, &repeat);
        } else {
            QTest::keyClick(form->edtQuery, Qt::Key(key), modifiers);
        }
        // Statements, open events and the state of the result set are compared with the same
        // number. For the space key that is 0: it types a blank into the box and the query chain
        // stays closed.
        QCOMPARE(timesSent(log, sql + '\n'), runs);
        QCOMPARE(form->ClientDataSet2->Active(), runs > 0);
        QCOMPARE(opened2, runs);
        QCOMPARE(messages(), QStringList());
    }

    // A COPY in the box ends with an error; the connection takes the next query.
    void copyInTheBoxFailsCleanly_data() {
        // The two directions differ in what has happened when the message appears: "to stdout" did
        // run on the server, and its text says so, while "from stdin" makes no such claim.
        QTest::addColumn<QString>("sql");
        QTest::addColumn<QString>("message");
        QTest::newRow("copy to stdout")
            << "copy t to stdout"
            << "COPY is not supported in a query; it ran, and its output was discarded.";
        QTest::newRow("copy from stdin") << "copy t from stdin" << "COPY is not supported in a query.";
    }
    void copyInTheBoxFailsCleanly() {
        QFETCH(QString, sql);
        QFETCH(QString, message);
        makeDatabase(QStringLiteral("create table t (id int); insert into t values (1), (2);"));
        CHECKED(connectWindow());
        CHECKED(runQuery(sql));
        QCOMPARE(messages(), QStringList{message});
        QVERIFY(!form->ClientDataSet2->Active());
        QVERIFY(form->SQLConnection1->Connected());
        // A connection left in the middle of a COPY could not run another command. The count of 2
        // shows that it can, and also that "copy from stdin" added no rows; the number of messages
        // stays at the one from before.
        CHECKED(runQuery(QStringLiteral("select count(*) from t")));
        QCOMPARE(messages().size(), 1);
        QCOMPARE(form->ClientDataSet2->Field(0)->AsString(), QStringLiteral("2"));
        CHECKED(clickEntry(QStringLiteral("t")));
        QCOMPARE(form->ClientDataSet1->RecordCount(), 2);
    }

    // Disconnecting keeps the fetched rows, editable; the held table is not read again.
    void disconnectKeepsTheRows() {
        // One row is edited before disconnecting and the other while disconnected, so a total of 2
        // changes shows that both edits are kept side by side.
        makeDatabase(QStringLiteral("create table t (id int primary key, v text); insert into t "
                                    "values (1, 'one'), (2, 'two');"));
        CHECKED(connectWindow());
        CHECKED(clickEntry(QStringLiteral("t")));
        TClientDataSet& ds = *form->ClientDataSet1;
        ds.Edit();
        ds.FieldByName(QStringLiteral("v"))->setAsString(QStringLiteral("before"));
        ds.Post();

        pressButton1();
        QCOMPARE(form->Button1->text(), QStringLiteral("Connect"));
        // The SQL dataset closes with the connection but keeps its table name. The result set
        // holds its own copy of the rows and stays open without a close event.
        QVERIFY(!form->SQLTable1->Active());
        QCOMPARE(form->SQLTable1->TableName(), QStringLiteral("t"));
        QVERIFY(ds.Active());
        QCOMPARE(closed1, 0);
        QCOMPARE(ds.RecordCount(), 2);
        QCOMPARE(form->lbTableNames->count(), 0);
        ds.Last();
        ds.Edit();
        ds.FieldByName(QStringLiteral("v"))->setAsString(QStringLiteral("after"));
        ds.Post();
        QCOMPARE(ds.ChangeCount(), 2);

        // The server's rows now differ from those in memory. Had the click after reconnecting read
        // the table again, "before" and "after" would both have become "changed on the server".
        pgsandbox::exec(kDb, QStringLiteral("update t set v = 'changed on the server'"));
        pressButton1();
        QCOMPARE(form->Button1->text(), QStringLiteral("Disconnect"));
        pgsandbox::StatementLog log;
        CHECKED(clickEntry(QStringLiteral("t")));
        // The new connection makes no difference to the rule for held tables: the name is still
        // "t" and the result set is open, so nothing is sent.
        QCOMPARE(log.statements(), QStringList());
        QCOMPARE(opened1, 1);
        QCOMPARE(ds.ChangeCount(), 2);
        ds.First();
        QCOMPARE(field1("v"), QStringLiteral("before"));
        ds.Last();
        QCOMPARE(field1("v"), QStringLiteral("after"));
    }

    // Rows in primary-key order, and the table's constraints kept in memory.
    void tableKeysAndConstraints() {
        // The rows go in as 3, 1, 2, so they come out as 1, 2, 3 only if the window orders them by
        // the key. The unique column may be null and so must not be required; the generated one is
        // read-only.
        makeDatabase(QStringLiteral(R"(
            create table t (id int primary key, name text not null, code text unique,
                            twice int generated always as (id * 2) stored);
            insert into t (id, name, code) values (3, 'c', 'x3'), (1, 'a', 'x1'), (2, 'b', 'x2');
        )"));
        QCOMPARE(scalar(QStringLiteral("select string_agg(id::text, ',') from t")),
                 QStringLiteral("3,1,2")); // the server's order
        CHECKED(connectWindow());
        CHECKED(clickEntry(QStringLiteral("t")));
        TClientDataSet& ds = *form->ClientDataSet1;
        QStringList ids;
        for (ds.First(); !ds.Eof(); ds.Next())
            ids << field1("id");
        QCOMPARE(ids, (QStringList{"1", "2", "3"}));
        QVERIFY(ds.FieldByName(QStringLiteral("name"))->Required());
        QVERIFY(!ds.FieldByName(QStringLiteral("code"))->Required());
        QVERIFY(ds.FieldByName(QStringLiteral("twice"))->ReadOnly());

        // Turns the outcome of Post into a text to compare: the message of the exception, or an
        // empty string when the row was stored.
        const auto postError = [&ds]() -> QString {
            try {
                ds.Post();
            } catch (const Exception& e) {
                return e.message();
            }
            return {};
        };
        // Id 1 is changed to 2, which another row has. The failed Post leaves the row in edit
        // state, so Cancel is needed to restore it before the unique column is tried in the same
        // way with "x3".
        ds.First();
        ds.Edit();
        ds.FieldByName(QStringLiteral("id"))->setAsInteger(2);
        QCOMPARE(postError(), QStringLiteral("Key violation."));
        QCOMPARE(ds.State(), dsEdit);
        ds.Cancel();
        ds.Edit();
        ds.FieldByName(QStringLiteral("code"))->setAsString(QStringLiteral("x3"));
        QCOMPARE(postError(), QStringLiteral("Key violation."));
        ds.Cancel();
        ds.Append();
        // The name is missing, so the row is refused and stays in insert state; giving the name is
        // enough to store it. Its code is still null, which breaks no unique constraint, and the
        // count goes from 3 to 4.
        ds.FieldByName(QStringLiteral("id"))->setAsInteger(10);
        QCOMPARE(postError(), QStringLiteral("Field 'name' must have a value"));
        QCOMPARE(ds.State(), dsInsert);
        ds.FieldByName(QStringLiteral("name"))->setAsString(QStringLiteral("j"));
        ds.Post();
        QCOMPARE(ds.RecordCount(), 4);
    }

    // Large and non-ASCII values arrive whole.
    void longValuesArriveIntact() {
        // All 256 byte values, the zero byte among them, so a value cut at a zero or altered by a
        // text conversion differs from the original.
        QByteArray pattern(256, Qt::Uninitialized);
        for (int i = 0; i < 256; ++i)
            pattern[i] = char(i);
        // 256 bytes times 20480 is 5,242,880. The server builds the same value from the pattern's
        // 512 hex digits with repeat, so the SQL itself stays short; the factor there must be the
        // same as here.
        const QByteArray blob = pattern.repeated(5 * 1024 * 4); // 5 MiB
        // Characters of two, three and four bytes in UTF-8 and a line break, so a length counted
        // in the wrong unit or a cut between bytes would show.
        const QString text = QStringLiteral("Grüße, 세계 — ✓ 😀\nzweite Zeile");
        makeDatabase(
            QStringLiteral("create table big (id int primary key, data bytea, note text);"
                           "insert into big values (1, decode(repeat('%1', %2), 'hex'), '%3');")
                .arg(QString::fromLatin1(pattern.toHex()))
                .arg(5 * 1024 * 4)
                .arg(text));
        CHECKED(connectWindow());
        // A first query over the table, then the table: both come in binary
        // (the query described before it runs, the table known from the list).
        CHECKED(runQuery(QStringLiteral("select data, id from big")));
        QVERIFY(form->ClientDataSet2->FieldByName(QStringLiteral("data"))->AsBytes() == blob);
        CHECKED(clickEntry(QStringLiteral("big")));
        TClientDataSet& ds = *form->ClientDataSet1;
        QCOMPARE(ds.FieldByName(QStringLiteral("data"))->DataType(), ftBlob);
        // The sizes are compared first, which prints two numbers for a truncated value; the full
        // comparison after it only says true or false.
        QCOMPARE(ds.FieldByName(QStringLiteral("data"))->AsBytes().size(), blob.size());
        QVERIFY(ds.FieldByName(QStringLiteral("data"))->AsBytes() == blob);
        QCOMPARE(ds.FieldByName(QStringLiteral("note"))->AsString(), text);
    }

    // One row of every mapped type: its field type and the text the grid shows.
    void everyMappedType_data() {
        QTest::addColumn<QString>("column");
        QTest::addColumn<TFieldType>("type");
        QTest::addColumn<int>("size");
        QTest::addColumn<QString>("display");
        QTest::addColumn<QString>("value"); // AsString
        // `value` is needed only where AsString differs from what the grid shows, as with the long
        // types, whose cell is a placeholder. Left out, it is the same as `display`.
        const auto row = [](const char* name, const char* column, TFieldType type, int size,
                            const char* display, const char* value = nullptr) {
            QTest::newRow(name) << column << type << size << QString::fromUtf8(display)
                                << QString::fromUtf8(value ? value : display);
        };
        row("smallint", "c_smallint", ftSmallint, 0, "-32768");
        row("integer", "c_integer", ftInteger, 0, "-2147483648");
        // The lowest values of the three integer types, which would overflow in any narrower type
        // on the way.
        row("bigint", "c_bigint", ftLargeint, 0, "-9223372036854775808");
        row("real", "c_real", ftFloat, 0, "1.5");
        row("double NaN", "c_double", ftFloat, 0, "NaN");
        row("double -Infinity", "c_double_inf", ftFloat, 0, "-Infinity");
        // For numeric the size is the precision, 20 here, and 0 when the column declares none.
        // Both values have more digits than a double can keep, so a detour through floating point
        // would change them.
        row("numeric(20,6)", "c_numeric", ftFMTBcd, 20, "12345678901234.123456");
        row("numeric unconstrained", "c_numeric_free", ftFMTBcd, 0, "1.000000000000000000001");
        row("boolean", "c_boolean", ftBoolean, 0, "True");
        row("date BC", "c_date", ftDate, 0, "0044-03-15 BC");
        row("time", "c_time", ftTime, 0, "23:59:59.999999");
        row("timestamp infinity", "c_timestamp", ftTimeStamp, 0, "infinity");
        // Stored as 12:00 at +01, which is 11:00 UTC and so 16:30 at +05:30, the zone that the
        // database is set to below.
        row("timestamptz in the session's zone", "c_timestamptz", ftTimeStamp, 0,
            "2024-02-29 16:30:00+05:30");
        // "ab" comes back filled up with blanks to the declared four characters, and they are
        // kept.
        row("char(4)", "c_char", ftWideString, 4, "ab  ");
        row("varchar(20)", "c_varchar", ftWideString, 20, "varchar text");
        row("name", "c_name", ftWideString, 63, "a_name");
        row("text", "c_text", ftWideMemo, 0, "(WIDEMEMO)", "Hello, 세계");
        row("varchar unbounded", "c_varchar_free", ftWideMemo, 0, "(WIDEMEMO)", "free");
        row("json", "c_json", ftWideMemo, 0, "(WIDEMEMO)", R"({"a": 1})");
        row("jsonb", "c_jsonb", ftWideMemo, 0, "(WIDEMEMO)", R"({"b": [1, 2]})");
        row("xml", "c_xml", ftWideMemo, 0, "(WIDEMEMO)", "<x>1</x>");
        // The field's bytes are compared directly for a BLOB, so this text is not used in the
        // comparison; the first column still needs the placeholder.
        row("bytea", "c_bytea", ftBlob, 0, "(BLOB)", "\xc3\x9e\xc2\xad"); // bytes de ad
        // The field takes the type under the domain. The rows after this one have no field type of
        // their own and come as text with size 0, meaning that no length is known.
        row("domain as its base type", "c_domain", ftInteger, 0, "7");
        row("enum as text", "c_enum", ftWideString, 0, "happy");
        row("uuid as text", "c_uuid", ftWideString, 0, "a0eebc99-9c0b-4ef8-bb6d-6bb9bd380a11");
        row("inet as text", "c_inet", ftWideString, 0, "192.168.0.1/24");
        row("interval as text", "c_interval", ftWideString, 0, "1 day 02:03:04");
        row("array as text", "c_int_array", ftWideString, 0, "{1,2,3}");
        row("range as text", "c_range", ftWideString, 0, "[1,10)");
        row("composite as text", "c_composite", ftWideString, 0, "(1,x)");
        row("money as text", "c_money", ftWideString, 0, "$12.34");
    }
    void everyMappedType() {
        QFETCH(QString, column);
        QFETCH(TFieldType, type);
        QFETCH(int, size);
        QFETCH(QString, display);
        QFETCH(QString, value);
        // The database is built by the first row that runs and kept for the others, while the
        // window is still new for each. This holds because QtTest runs the rows of one function in
        // succession, with no other case rebuilding the database in between.
        static bool created = false;
        if (!created) {
            // The time zone is set at the end, after "reset role", and applies to sessions started
            // later, so it must come before the window connects. No arguments are filled into this
            // text, so the database name is spelled out in it.
            makeDatabase(QStringLiteral(R"(
                create type mood as enum ('sad', 'happy');
                create domain positive_int as integer check (value > 0);
                create type pair as (a int, b text);
                create table all_types (
                    id integer primary key, c_smallint smallint, c_integer integer,
                    c_bigint bigint, c_real real, c_double double precision,
                    c_double_inf double precision, c_numeric numeric(20, 6),
                    c_numeric_free numeric, c_boolean boolean, c_date date, c_time time,
                    c_timestamp timestamp, c_timestamptz timestamptz, c_char char(4),
                    c_varchar varchar(20), c_name name, c_text text, c_varchar_free varchar,
                    c_json json, c_jsonb jsonb, c_xml xml, c_bytea bytea,
                    c_domain positive_int, c_enum mood, c_uuid uuid, c_inet inet,
                    c_interval interval, c_int_array integer[], c_range int4range,
                    c_composite pair, c_money money);
                insert into all_types values (1, -32768, -2147483648, -9223372036854775808,
                    1.5, 'NaN', '-Infinity', 12345678901234.123456, 1.000000000000000000001,
                    true, '0044-03-15 BC', '23:59:59.999999', 'infinity',
                    '2024-02-29 12:00:00+01', 'ab', 'varchar text', 'a_name', 'Hello, 세계',
                    'free', '{"a": 1}', '{"b": [1, 2]}', '<x>1</x>', '\xdead', 7, 'happy',
                    'a0eebc99-9c0b-4ef8-bb6d-6bb9bd380a11', '192.168.0.1/24', '1 day 02:03:04',
                    '{1,2,3}', '[1,10)', '(1,x)', 12.34);
                reset role;
                alter database tarvel_chains set timezone to 'Asia/Kolkata';
            )"));
            created = true;
        }
        CHECKED(connectWindow());
        CHECKED(clickEntry(QStringLiteral("all_types")));
        TField* field = form->ClientDataSet1->FieldByName(column);
        QCOMPARE(field->DataType(), type);
        QCOMPARE(field->Size(), size);
        QCOMPARE(field->DisplayText(), display);
        if (type == ftBlob)
            QCOMPARE(field->AsBytes(), QByteArray::fromHex("dead"));
        else
            QCOMPARE(field->AsString(), value);
    }

    // The sample database of the program's run script: every listed table and
    // view opens without a message and holds every value as the server writes it.
    void sampleDatabaseOpensWhole() {
        // The path comes from a macro set by the build. The script goes through makeDatabase like
        // other SQL here, so the login role creates and owns its tables.
        QFile sample(QStringLiteral(TARVEL_SAMPLE_SQL));
        QVERIFY(sample.open(QIODevice::ReadOnly));
        makeDatabase(QString::fromUtf8(sample.readAll()));
        CHECKED(connectWindow());
        QStringList entries;
        // The names are collected before the first click, so the loop does not depend on what
        // opening tables does to the list. The check for all_types guards against a list so empty
        // that the loop would prove nothing.
        for (int i = 0; i < form->lbTableNames->count(); ++i)
            entries << form->lbTableNames->item(i)->text();
        QVERIFY(entries.contains(QStringLiteral("all_types")));
        for (const QString& entry : entries) {
            CHECKED(clickEntry(entry));
            QVERIFY2(messages().isEmpty(), qPrintable(entry + ": " + messages().join('|')));
            QVERIFY2(form->ClientDataSet1->Active(), qPrintable(entry));
            // Both lists are sorted because the two reads need not return rows in the same order.
            // The entry is put between double quotes as it stands, so the sample may hold names
            // with capitals or blanks, but an entry shown with its schema or a name containing a
            // quote would not work here.
            QStringList shown = resultRows(*form->ClientDataSet1);
            QStringList sent = serverRows(QStringLiteral("select * from \"%1\"").arg(entry));
            shown.sort();
            sent.sort();
            QVERIFY2(shown == sent, qPrintable(entry));
        }
    }

    // A LATIN1 database: the session speaks UTF-8 all the same, so names and
    // values read as psql shows them with UTF8, and a typed query finds them.
    void latin1DatabaseReadsAsUtf8() {
        // PostgreSQL accepts an encoding other than the template's only with template0, and the
        // "C" locale goes with any encoding. makeDatabase takes no such options, so dropping,
        // creating and filling are done one by one here.
        pgsandbox::dropDatabase(kDb);
        pgsandbox::exec(QStringLiteral("postgres"),
                        QStringLiteral("create database %1 encoding 'LATIN1' template template0 "
                                       "lc_collate 'C' lc_ctype 'C'")
                            .arg(kDb));
        pgsandbox::exec(
            kDb,
            asRole(QStringLiteral( // escapes: the helper's session speaks LATIN1 here
                "create table t (id int primary key, s varchar(10), m text);"
                "insert into t values (1, U&'Gr\\00F6\\00DFe', U&'Gr\\00FC\\00DFe, caf\\00E9');")));
        pgsandbox::renewBouncerPools(kDb);
        CHECKED(connectWindow());
        CHECKED(clickEntry(QStringLiteral("t")));
        TClientDataSet& ds = *form->ClientDataSet1;
        QCOMPARE(ds.FieldByName(QStringLiteral("s"))->DataType(), ftWideString);
        // The size is the declared 10 characters. "Größe" has 5 characters but takes 7 bytes in
        // UTF-8 and 5 in LATIN1.
        QCOMPARE(ds.FieldByName(QStringLiteral("s"))->Size(), 10);
        QCOMPARE(ds.FieldByName(QStringLiteral("m"))->DataType(), ftWideMemo);
        QCOMPARE(field1("s"), QStringLiteral("Größe"));
        QCOMPARE(field1("m"), QStringLiteral("Grüße, café"));
        QCOMPARE(ds.FieldByName(QStringLiteral("m"))->DisplayText(), QStringLiteral("(WIDEMEMO)"));
        // Typed keys are ASCII only here: the text is set, the button clicked.
        form->edtQuery->setText(QStringLiteral("select id, 'é' as e from t where s = 'Größe'"));
        QTest::mouseClick(form->Button2, Qt::LeftButton);
        QCOMPARE(messages(), QStringList());
        TClientDataSet& found = *form->ClientDataSet2;
        // The literal in the query leaves the window in UTF-8 and still matches the LATIN1 value
        // in the table; sent in the wrong encoding it would find no row.
        QCOMPARE(found.RecordCount(), 1);
        QCOMPARE(found.FieldByName(QStringLiteral("e"))->AsString(), QStringLiteral("é"));
    }

    // Type-ahead in the focused list: the first entry with the typed prefix opens.
    void typeAheadOpensTables() {
        makeDatabase(QStringLiteral("create table alpha (id int); create table \"Beta\" (id int);"
                                    "create table bravo (id int);"));
        CHECKED(connectWindow());
        TListBox* list = form->lbTableNames;
        QCOMPARE(list->count(), 3);
        // Beta stands between alpha and bravo, so capitals do not sort ahead of small letters.
        // That place makes it the first match for "b", while "br" leads past it to bravo.
        QCOMPARE(list->item(1)->text(), QStringLiteral("Beta"));
        list->setFocus();
        QTest::keyClick(list, Qt::Key_B);
        QVERIFY(shows("Beta"));
        QTest::keyClick(list, Qt::Key_R);
        QVERIFY(shows("bravo"));
        {
            pgsandbox::StatementLog log;
            QTest::keyClick(list, Qt::Key_Z); // "brz" matches nothing: nothing happens
            QVERIFY(shows("bravo"));
            QCOMPARE(log.statements(), QStringList());
        }
        // The unmatched "z" was kept in the search text, so this first Backspace removes just that
        // and leaves bravo selected. A search that had dropped the "z" would already be back at
        // "b" and Beta.
        QTest::keyClick(list, Qt::Key_Backspace); // "br"
        QVERIFY(shows("bravo"));
        QTest::keyClick(list, Qt::Key_Backspace); // "b"
        QVERIFY(shows("Beta"));
        QTest::keyClick(list, Qt::Key_Backspace); // "": the first entry
        QVERIFY(shows("alpha"));
        QTest::keyClick(list, Qt::Key_B);
        QVERIFY(shows("Beta"));
        // Without the pause the next key would make "ba", which matches nothing, and Beta would
        // stay.
        runEventLoop(TListBox::TypeAheadPauseMs + 100); // a new search starts
        QTest::keyClick(list, Qt::Key_A);
        QVERIFY(shows("alpha"));
        QTest::keyClick(list, Qt::Key_Down); // the keyboard moves the selection: a click too
        QVERIFY(shows("Beta"));
        // The seven opens are Beta, bravo, Beta, alpha, Beta, alpha, Beta. The steps that stayed
        // on bravo add none, because that table was already held.
        QCOMPARE(opened1, 7);
        QCOMPARE(messages(), QStringList());
    }

    // Pressed on one entry and released on another: the list selects the entry
    // under the release, and that is the table that opens.
    void pressAndDragToAnotherEntry() {
        // Two moves, the first to the middle, so that the list sees a drag and not a jump. One
        // open at the end means that the press alone opened nothing and that the release opened
        // the entry beneath it.
        makeDatabase(QStringLiteral("create table alpha (id int); create table bravo (id int);"));
        CHECKED(connectWindow());
        TListBox* list = form->lbTableNames;
        QWidget* viewport = list->viewport();
        const QPoint from = list->visualItemRect(list->item(0)).center();
        const QPoint to = list->visualItemRect(list->item(1)).center();
        QTest::mousePress(viewport, Qt::LeftButton, {}, from);
        QTest::mouseMove(viewport, (from + to) / 2);
        QTest::mouseMove(viewport, to);
        QTest::mouseRelease(viewport, Qt::LeftButton, {}, to);
        QCOMPARE(list->ItemIndex(), 1);
        QVERIFY(shows("bravo"));
        QCOMPARE(opened1, 1);

        // Other buttons, and a click below the entries, pick nothing; Ctrl+click
        // on the selected entry keeps it: the selection stays with the table shown.
        const QPoint below(from.x(), list->visualItemRect(list->item(1)).bottom() + 5);
        // A point outside the viewport would hit nothing and make the click on the empty area
        // meaningless, so its position is checked first.
        QVERIFY(viewport->rect().contains(below));
        struct Click {
            Qt::MouseButton button;
            Qt::KeyboardModifiers modifiers;
            QPoint at;
        };
        // The right and middle clicks land on alpha, the entry that is not selected, so a list
        // that took them would move to index 0. With Ctrl the click lands on bravo itself, which a
        // toggling selection would deselect.
        for (const Click& click :
             {Click{Qt::RightButton, {}, from}, Click{Qt::MiddleButton, {}, from},
              Click{Qt::LeftButton, {}, below}, Click{Qt::LeftButton, Qt::ControlModifier, to}}) {
            QTest::mouseClick(viewport, click.button, click.modifiers, click.at);
            QCOMPARE(list->ItemIndex(), 1);
            QVERIFY(shows("bravo"));
        }
        QCOMPARE(opened1, 1);
    }

    // The pause is measured between the moments the keys were typed: a key typed
    // while a slow table opens waits in the queue and still continues the search.
    void typeAheadPauseBetweenTypedKeys_data() {
        // The outcome names the rule: "b" then "r" continues to "br" and bravo, "b" then "a" must
        // begin anew, since "ba" matches nothing, and gives alpha. The rows depend on
        // TypeAheadPauseMs lying between 100 and 600; the 0.7 seconds in the first row are there
        // to be longer than that pause.
        QTest::addColumn<double>("betaSeconds"); // how long Beta takes to open
        QTest::addColumn<QChar>("second");
        QTest::addColumn<int>("typedAfterMs");
        QTest::addColumn<QString>("expected");
        QTest::newRow("typed at once while Beta opens slowly")
            << 0.7 << QChar('r') << 100 << "bravo";
        QTest::newRow("typed after a pause, handled at once")
            << 0.0 << QChar('a') << 600 << "alpha";
    }
    void typeAheadPauseBetweenTypedKeys() {
        QFETCH(double, betaSeconds);
        QFETCH(QChar, second);
        QFETCH(int, typedAfterMs);
        QFETCH(QString, expected);
        // Beta is a view over pg_sleep, so reading its rows takes as long as the data row says.
        // With 0 it opens at once.
        makeDatabase(QStringLiteral("create table alpha (id int); create table bravo (id int);"
                                    "create view \"Beta\" as select 1 as id from pg_sleep(%1);")
                         .arg(betaSeconds));
        CHECKED(connectWindow());
        TListBox* list = form->lbTableNames;
        list->setFocus();
        // Both keys wait in the queue with the times they were typed at, as the
        // window system delivers keys typed while a handler runs.
        const auto type = [list](QChar c, ulong at) {
            const int key = Qt::Key_A + (c.unicode() - 'a');
            auto* press = new QKeyEvent(QEvent::KeyPress, key, Qt::NoModifier, QString(c));
            press->setTimestamp(at);
            QCoreApplication::postEvent(list, press);
            auto* release = new QKeyEvent(QEvent::KeyRelease, key, Qt::NoModifier, QString(c));
            release->setTimestamp(at + 30);
            QCoreApplication::postEvent(list, release);
        };
        const ulong start = 5000000;
        type(QChar('b'), start);
        type(second, start + ulong(typedAfterMs));
        // Posting has only queued the keys; this macro runs the event loop until the expected
        // table shows, for up to 5 seconds, which leaves room for the slow view.
        QTRY_VERIFY_WITH_TIMEOUT(shows(qPrintable(expected)), 5000);
        QCOMPARE(messages(), QStringList());
    }

    // After each failure the chain's SQL dataset and result set are closed, the
    // failed text stays, and the other chain is untouched.
    void failures_data() {
        // `prepare` runs on the server after the window has connected and filled its list;
        // `disconnectFirst` closes the connection before that. The last two columns give the
        // states expected after the failure: the connection, and the SQL dataset of the failed
        // chain.
        QTest::addColumn<bool>("tableChain");
        QTest::addColumn<QString>("text"); // table entry or query
        QTest::addColumn<QString>("prepare");
        QTest::addColumn<bool>("disconnectFirst");
        QTest::addColumn<QString>("error");
        QTest::addColumn<bool>("connectedAfter");
        QTest::addColumn<bool>("sqlDataSetOpen");
        // An empty text is refused before a connection is attempted, so the window stays
        // disconnected. The next row differs in this: a missing parameter value is found after the
        // connection has opened.
        QTest::newRow("query: empty text while disconnected")
            << false << ""
            << "" << true << "Missing query, table name or procedure name." << false << false;
        QTest::newRow("query: parameter marker")
            << false << "select * from t where id = :id"
            << "" << true << "No value for parameter 'id'" << true << false;
        // The statement succeeds on the server and only then is found to return no rows. The ids 1
        // and 2 become 11 and 12, which the check for "11" below relies on.
        QTest::newRow("query: no row set, the update takes effect")
            << false << "update t set id = id + 10"
            << "" << false << "SQLQuery1: Cursor not returned from Query." << true << false;
        QTest::newRow("query: refused by the server")
            << false << "select * from missing"
            << "" << false << R"(relation "missing" does not exist.)" << true << false;
        // The window connects with the old password and disconnects, then the password is changed,
        // so the query's own attempt to connect is refused. This row uses kChangedRole, so the
        // login of the other cases is left alone.
        QTest::newRow("query: the connection cannot open on demand")
            << false << "select 1" << QString("alter role %1 password 'other'").arg(kChangedRole)
            << true
            << QString(pgsandbox::server().via.isEmpty()
                           ? R"(connection to server at "%1", port %2 failed: FATAL:  password )"
                             R"(authentication failed for user "%3")"
                           // PgBouncer checks the password itself, in its own words.
                           : R"(connection to server at "%1", port %2 failed: FATAL:  SASL )"
                             R"(authentication failed.)")
                   .arg(pgsandbox::server().host, pgsandbox::server().port, kChangedRole)
            << false << false;
        QTest::newRow("table: missing")
            << true << "gone"
            << "drop table gone" << false << R"(relation "public.gone" does not exist.)" << true << false;
        QTest::newRow("table: refused by the server")
            << true << "gone" << QString("revoke select on gone from %1").arg(kRole) << false
            << "permission denied for table gone." << true << false;
        // The division fails at n = 100, after 99 good rows and thus past the first chunk of 64.
        // The select had already opened by then, so this is the one row where the SQL dataset
        // stays open while the result set is closed.
        QTest::newRow("table: fails while its rows arrive")
            << true << "bad_rows"
            << "" << false << "division by zero." << true << true;
    }
    void failures() {
        QFETCH(bool, tableChain);
        QFETCH(QString, text);
        QFETCH(QString, prepare);
        QFETCH(bool, disconnectFirst);
        QFETCH(QString, error);
        QFETCH(bool, connectedAfter);
        QFETCH(bool, sqlDataSetOpen);
        makeDatabase(QStringLiteral(R"(
            create table t (id int primary key); insert into t values (1), (2);
            create table gone (id int);
            -- fails after a first chunk of rows (64, where libpq takes chunks)
            create view bad_rows as select n, 10 / (100 - n) as q from generate_series(1, 200) n;
        )"));
        pgsandbox::ensureRole(kRole, kPassword);
        // The row that changes a password is recognised by that word in its `prepare` text. It
        // leaves kChangedRole with another password, so the role is set up again before the window
        // logs in with it.
        const bool changesPassword = prepare.contains(QLatin1String("password"));
        if (changesPassword) pgsandbox::ensureRole(kChangedRole, kPassword);
        CHECKED(connectWindow(changesPassword ? kChangedRole : kRole));
        // Both chains open, so a failure has something to close and something to leave alone.
        CHECKED(clickEntry(QStringLiteral("t")));
        CHECKED(runQuery(QStringLiteral("select * from t")));
        // The text is typed before disconnecting, since the box is disabled afterwards. `prepare`
        // comes last, when the list is filled and the chains are open, so an entry can be clicked
        // whose table has just gone.
        if (!tableChain) CHECKED(typeInto(form->edtQuery, text));
        if (disconnectFirst) pressButton1();
        if (!prepare.isEmpty()) pgsandbox::exec(kDb, prepare);
        // Opening both chains has moved the counters; from zero, they count what the failing step
        // causes.
        opened1 = closed1 = opened2 = closed2 = 0;

        if (tableChain)
            CHECKED(clickEntry(text));
        else
            QTest::mouseClick(form->Button2, Qt::LeftButton);
        runEventLoop(20);

        QCOMPARE(messages(), QStringList{error});
        QCOMPARE(form->SQLConnection1->Connected(), connectedAfter);
        QCOMPARE(form->Button1->text(),
                 connectedAfter ? QStringLiteral("Disconnect") : QStringLiteral("Connect"));
        // The cast gives both branches one type: pointers to the two different dataset classes
        // would not convert to each other in the conditional.
        TCustomSQLDataSet* failed = tableChain
                                        ? static_cast<TCustomSQLDataSet*>(form->SQLTable1.get())
                                        : form->SQLQuery1.get();
        TClientDataSet* failedSet =
            tableChain ? form->ClientDataSet1.get() : form->ClientDataSet2.get();
        TClientDataSet* other =
            tableChain ? form->ClientDataSet2.get() : form->ClientDataSet1.get();
        QCOMPARE(failed->Active(), sqlDataSetOpen);
        QVERIFY(!failedSet->Active());
        // Exactly one close for the chain that failed, and no open in either chain, so a result
        // set that opened for a moment before failing would be noticed.
        QCOMPARE(tableChain ? closed1 : closed2, 1);
        QCOMPARE(opened1 + opened2, 0);
        QCOMPARE(tableChain ? form->SQLTable1->TableName() : form->SQLQuery1->SQL().join('\n'),
                 text);
        // The other chain: still open with its rows and no event.
        QVERIFY(other->Active());
        QCOMPARE(other->RecordCount(), 2);
        QCOMPARE(tableChain ? closed2 : closed1, 0);
        if (text.startsWith(QLatin1String("update")))
            QCOMPARE(scalar(QStringLiteral("select min(id) from t")), QStringLiteral("11"));

        // The connection still serves both chains.
        if (connectedAfter) {
            // The failure's own message has been checked, and is removed so that the steps below
            // can expect none.
            boxes->clear();
            CHECKED(runQuery(QStringLiteral("select count(*) from t")));
            QCOMPARE(messages(), QStringList());
            QCOMPARE(form->ClientDataSet2->Field(0)->AsString(), QStringLiteral("2"));
            // The entry must not be the held one, or the click would send nothing and prove
            // nothing. After a query failure the table chain holds t, so gone is opened; after a
            // failure on gone, which may no longer exist, it is t.
            CHECKED(clickEntry(QStringLiteral("gone") == text ? QStringLiteral("t")
                                                              : QStringLiteral("gone")));
            QCOMPARE(messages(), QStringList());
            QVERIFY(form->ClientDataSet1->Active());
        }
    }
};

// The class is declared in this .cpp file with Q_OBJECT, so the code that moc generates for it has
// to be included at the end, after the full declaration.
TARVEL_TEST_MAIN(TestChains)
#include "tst_chains.moc"
