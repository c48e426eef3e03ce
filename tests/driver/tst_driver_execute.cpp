// execute() and the cursor: column descriptions, values as the server wrote
// them, statements without rows, errors, and a connection that stays usable.
#include "driverfixture.h"
#include "pgsandbox.h"

#include <QScopeGuard>
#include <QTest>
#include <libpq-fe.h>

using namespace drivertest;

namespace {

// setupSql() spells this name out again in its "alter database", so the two must change together.
const QString kDb = QStringLiteral("morlin_execute");
// A multiple of 256, because the table is filled by repeating one run of the 256 byte values:
// 5242880 / 256 gives 20480 repeats.
constexpr int kBlobSize = 5 * 1024 * 1024;

// One column of the table `kinds` per case: its declaration, the value stored,
// and what the driver reports for it.
struct TypeCase {
    // Names the test row in the output; the column itself is named by its position.
    const char* row;
    const char* decl;
    // Pasted into the insert as it stands, so a value that needs SQL quotes carries them here.
    const char* literal;
    int kind;
    // The declared length of a string or the precision of a numeric, and 0 where the declaration
    // gives neither. A name column reports 63 without declaring it.
    int size;
    // Can be negative: numeric(3,-2) rounds to hundreds, so 12345 is stored as 12300.
    int scale;
    // The server's internal name, such as int4 for integer or _int4 for its array. For a domain it
    // is the type underneath.
    const char* typeName;
    const char* text; // the server's text
};
// An entry's index is also its column number: entry 0 becomes column c0 of the table, and the
// tests look it up again by that number. Entries may be reordered freely, but a type of one's own,
// like mood or price, must be created in setupSql() before the table.
const TypeCase kTypeCases[] = {
    {"smallint", "smallint", "-32768", QUIVA_KIND_INT16, 0, 0, "int2", "-32768"},
    {"integer", "integer", "2147483647", QUIVA_KIND_INT32, 0, 0, "int4", "2147483647"},
    {"bigint", "bigint", "-9223372036854775808", QUIVA_KIND_INT64, 0, 0, "int8",
     "-9223372036854775808"},
    {"real", "real", "1.5", QUIVA_KIND_FLOAT32, 0, 0, "float4", "1.5"},
    {"double", "double precision", "0.1", QUIVA_KIND_FLOAT64, 0, 0, "float8", "0.1"},
    {"double NaN", "double precision", "'NaN'", QUIVA_KIND_FLOAT64, 0, 0, "float8", "NaN"},
    {"double -Infinity", "double precision", "'-Infinity'", QUIVA_KIND_FLOAT64, 0, 0, "float8",
     "-Infinity"},
    {"numeric(12,2)", "numeric(12,2)", "12345.6", QUIVA_KIND_NUMERIC, 12, 2, "numeric", "12345.60"},
    {"numeric(3,-2)", "numeric(3,-2)", "12345", QUIVA_KIND_NUMERIC, 3, -2, "numeric", "12300"},
    {"numeric NaN", "numeric", "'NaN'", QUIVA_KIND_NUMERIC, 0, 0, "numeric", "NaN"},
    {"boolean", "boolean", "true", QUIVA_KIND_BOOL, 0, 0, "bool", "t"},
    {"date", "date", "'2024-02-29'", QUIVA_KIND_DATE, 0, 0, "date", "2024-02-29"},
    {"date BC", "date", "'0044-03-15 BC'", QUIVA_KIND_DATE, 0, 0, "date", "0044-03-15 BC"},
    {"date infinity", "date", "'infinity'", QUIVA_KIND_DATE, 0, 0, "date", "infinity"},
    {"time", "time", "'13:45:06.5'", QUIVA_KIND_TIME, 0, 0, "time", "13:45:06.5"},
    {"time with time zone", "timetz", "'13:45:06+02'", QUIVA_KIND_TEXT, 0, 0, "timetz",
     "13:45:06+02"},
    {"timestamp", "timestamp", "'2024-01-02 03:04:05.123456'", QUIVA_KIND_TIMESTAMP, 0, 0,
     "timestamp", "2024-01-02 03:04:05.123456"},
    {"timestamp -infinity", "timestamp", "'-infinity'", QUIVA_KIND_TIMESTAMP, 0, 0, "timestamp",
     "-infinity"},
    {"timestamptz in the session's zone", "timestamptz", "'2024-01-02 03:04:05+00'",
     QUIVA_KIND_TIMESTAMPTZ, 0, 0, "timestamptz", "2024-01-02 12:04:05+09"},
    {"bytea", "bytea", "'\\x616263'", QUIVA_KIND_BYTES, 0, 0, "bytea", "\\x616263"},
    {"text", "text", "'free text'", QUIVA_KIND_LONGTEXT, 0, 0, "text", "free text"},
    {"varchar", "varchar", "'any length'", QUIVA_KIND_LONGTEXT, 0, 0, "varchar", "any length"},
    {"varchar(40)", "varchar(40)", "'bounded'", QUIVA_KIND_STRING, 40, 0, "varchar", "bounded"},
    {"char(3)", "char(3)", "'ab'", QUIVA_KIND_STRING, 3, 0, "bpchar", "ab "},
    {"name", "name", "'a_name'", QUIVA_KIND_STRING, 63, 0, "name", "a_name"},
    {"json", "json", "'{\"a\":  1}'", QUIVA_KIND_LONGTEXT, 0, 0, "json", "{\"a\":  1}"},
    {"jsonb", "jsonb", "'{\"b\":2,\"a\":1}'", QUIVA_KIND_LONGTEXT, 0, 0, "jsonb",
     "{\"a\": 1, \"b\": 2}"},
    {"xml", "xml", "'<a>1</a>'", QUIVA_KIND_LONGTEXT, 0, 0, "xml", "<a>1</a>"},
    {"uuid", "uuid", "'a0eebc99-9c0b-4ef8-bb6d-6bb9bd380a11'", QUIVA_KIND_TEXT, 0, 0, "uuid",
     "a0eebc99-9c0b-4ef8-bb6d-6bb9bd380a11"},
    {"interval", "interval", "'1 day 2 hours'", QUIVA_KIND_TEXT, 0, 0, "interval",
     "1 day 02:00:00"},
    {"integer array", "int[]", "'{1,2,NULL}'", QUIVA_KIND_TEXT, 0, 0, "_int4", "{1,2,NULL}"},
    {"enum", "mood", "'happy'", QUIVA_KIND_TEXT, 0, 0, "mood", "happy"},
    {"inet", "inet", "'192.168.0.1/24'", QUIVA_KIND_TEXT, 0, 0, "inet", "192.168.0.1/24"},
    {"range", "int4range", "'[1,5)'", QUIVA_KIND_TEXT, 0, 0, "int4range", "[1,5)"},
    {"domain over varchar(5)", "short_code", "'abc'", QUIVA_KIND_STRING, 5, 0, "varchar", "abc"},
    {"domain over numeric(7,2)", "price", "3.5", QUIVA_KIND_NUMERIC, 7, 2, "numeric", "3.50"},
};

// Builds the script that fills the test database. The column list and the value list come from one
// pass over the cases, so column cN and its value stay in step.
QString setupSql() {
    QStringList decls, literals;
    int i = 0;
    for (const TypeCase& c : kTypeCases) {
        // The number goes in first and the declaration second, so entry 1 gives "c1 integer".
        decls << QStringLiteral("c%1 %2").arg(i++).arg(QLatin1String(c.decl));
        literals << QLatin1String(c.literal);
    }
    // The two lists fill %1 and %2 in one call and the repeat count fills %3 in a second, so a
    // case's text may not itself contain a percent sign followed by a digit. The "i % 256" in the
    // SQL comment is left alone because of its blank. The time zone set on the database applies to
    // sessions started later, and the timestamptz literal carries its own offset, so the stored
    // moment does not depend on the zone of the session running the script. The blob's 512 hex
    // digits, two per byte value, are repeated and decoded once.
    return QStringLiteral(R"(
        alter database morlin_execute set timezone = 'Asia/Seoul';
        create type mood as enum ('sad', 'happy');
        create domain short_code as varchar(5);
        create domain price as numeric(7, 2) not null;
        create table kinds (%1);
        insert into kinds values (%2);
        create table flags (id int primary key, req text not null, opt text,
                            twice int generated always as (id * 2) stored, cost price);
        insert into flags values (1, 'r', null, default, 1.5);
        create table target (id int, v text);
        insert into target values (1, 'old');
        create table readable (b bytea, i2 int2, i2min int2, i4 int4, i8 int8, i8min int8, o oid,
                               t bool, f bool, tx text, vc varchar(4), bp char(4), nm name,
                               js json, jb jsonb, u uuid, n4 int4, nb bytea, eb bytea, et text,
                               sc short_code);
        insert into readable values ('\x00ff', 7, -32768, -8, 9000000000, -9223372036854775808,
                                     4294967295, true, false, 'tx', 'vc', 'bp', 'nm',
                                     '{"a": [1, 2]}', '{"a": [1,  2]}',
                                     'A0EEBC99-9C0B-4EF8-BB6D-6BB9BD380A11', null, null, '', '', 'a');
        -- Every byte COPY's text format escapes, in text and bytea, beside
        -- NULL, empty values and the text \N.
        create table awkward (id int primary key, t text, b bytea, a text[], j jsonb);
        insert into awkward values
          (1, E'tab\there\nline\rcr\\back\bbs\fff\vvt', E'\\x00090a0d5c4e', '{"a\tb","c\\d"}',
           '{"k": "v\tw"}'),
          (2, '', '', '{}', null),
          (3, null, null, null, '"\\N"'),
          (4, E'\\N', E'\\x5c4e', '{NULL,""}', '[]'),
          (5, E'caf\u00e9 \u20ac \U0001F600', E'\\xff', '{"\\"}', '{}');
        -- Characters whose second byte in SJIS is a backslash's, beside the
        -- escapes COPY writes after them.
        create table nothing ();
        insert into nothing default values;
        insert into nothing default values;
        create table sjis (id int primary key, t text);
        insert into sjis values (1, E'\u8868\u30bd'), (2, E'\u8868\t\u30bdn\\'), (3, E'\u8868N'),
                                (4, E'\u30bd\\N');
        -- 5 MiB whose byte at offset i is i % 256
        create table blobs (data bytea);
        insert into blobs select decode(repeat(string_agg(lpad(to_hex(i), 2, '0'), '' order by i),
                                               %3), 'hex')
                            from generate_series(0, 255) i;
    )")
        .arg(decls.join(QStringLiteral(", ")), literals.join(QStringLiteral(", ")))
        .arg(kBlobSize / 256);
}

// Gives a braced list a type that QCOMPARE can compare with, and the call's parentheses keep the
// commas inside the braces from splitting the macro's arguments.
QList<QVariantList> rows(std::initializer_list<QVariantList> list) {
    return list;
}

} // namespace

// Many tests share one connection, so whatever they change on it has to be put back. Tests that
// depend on what a connection has listed or read before open one of their own, since that
// knowledge would otherwise carry over from an earlier test.
class TestDriverExecute : public QObject {
    Q_OBJECT
    Connection conn_;

    // After any statement: the connection answers, and no statement is left
    // prepared on the server (a pooler would hand it to another client).
    void checkUsable() {
        // The view shows the prepared statements of the asking session only, so the count has to
        // run on this very connection. A failed comparison here is recorded as a failure but
        // returns from this helper alone; the calling test goes on.
        QCOMPARE(scalar(conn_.get(), "select count(*) from pg_prepared_statements"), "0");
    }

private slots:
    void initTestCase() {
        // The script runs before the connection is opened, because the database's time zone
        // reaches only sessions that start after it was set. The expected 12:04:05+09 for
        // 03:04:05+00 depends on that.
        pgsandbox::recreateDatabase(kDb, setupSql());
        conn_ = openConnection(kDb);
    }

    void describesColumnTypes_data() {
        QTest::addColumn<int>("column");
        // Counts along with the table, so the number handed to the test is both the index of the
        // case and the number in the column's name.
        int i = 0;
        for (const TypeCase& c : kTypeCases)
            QTest::newRow(c.row) << i++;
    }
    void describesColumnTypes() {
        QFETCH(int, column);
        const TypeCase& c = kTypeCases[column];
        // Selects one column at a time, so a type that goes wrong fails its own row and no other.
        const Outcome o = run(conn_.get(), QStringLiteral("select c%1 from kinds").arg(column));
        QCOMPARE(o.status, QUIVA_OK);
        QCOMPARE(o.columns.size(), 1);
        const Column& col = o.columns[0];
        QCOMPARE(col.name, QStringLiteral("c%1").arg(column));
        QCOMPARE(col.typeName, QLatin1String(c.typeName));
        QCOMPARE(col.kind, c.kind);
        QCOMPARE(col.size, c.size);
        QCOMPARE(col.scale, c.scale);
        // The value is compared as bytes of the server's text, so lost padding in "ab " or a
        // changed digit in a numeric shows up.
        QCOMPARE(o.rows, rows({{QByteArray(c.text)}}));
    }

    void describesExpressionColumnsFromTheirModifier() {
        // Neither column comes from a table, so the type modifier sent with the result is what
        // tells the sizes. PostgreSQL packs numeric(4,1) as 4 * 65536 + 1 + 4 = 262149, from which
        // precision 4 and scale 1 can be read back, and varchar(7) as 7 + 4 = 11.
        const Outcome o = run(conn_.get(), "select 'x'::varchar(7) as v, 1.5::numeric(4,1) as n");
        QCOMPARE(o.columns.size(), 2);
        QCOMPARE(o.columns[0].kind, QUIVA_KIND_STRING);
        QCOMPARE(o.columns[0].size, 7);
        QCOMPARE(o.columns[1].kind, QUIVA_KIND_NUMERIC);
        QCOMPARE(o.columns[1].size, 4);
        QCOMPARE(o.columns[1].scale, 1);
    }

    void reportsNotNullAndGenerated_data() {
        // A position in the select list of the test below: id is 0 and the expression is 5.
        QTest::addColumn<int>("column");
        QTest::addColumn<bool>("nullable");
        QTest::addColumn<bool>("readOnly");
        QTest::newRow("primary key") << 0 << false << false;
        QTest::newRow("not null") << 1 << false << false;
        QTest::newRow("nullable") << 2 << true << false;
        // A generated column is read-only but still nullable, since its declaration has no "not
        // null".
        QTest::newRow("generated") << 3 << true << true;
        // The table does not declare cost as not null; the rule comes from the domain price, so
        // looking at the table's column alone would miss it.
        QTest::newRow("of a not-null domain") << 4 << false << false;
        // An expression counts as nullable even though the id inside it cannot be null, and it is
        // not marked read-only.
        QTest::newRow("expression") << 5 << true << false;
    }
    void reportsNotNullAndGenerated() {
        QFETCH(int, column);
        QFETCH(bool, nullable);
        QFETCH(bool, readOnly);
        const Outcome o =
            run(conn_.get(), "select id, req, opt, twice, cost, id + 1 as expr from flags");
        // Checked first, as the lines below index into the list.
        QCOMPARE(o.columns.size(), 6);
        QCOMPARE(o.columns[column].nullable, nullable);
        QCOMPARE(o.columns[column].readOnly, readOnly);
    }

    void handsOutNullsAndEmptyValues() {
        // An invalid QVariant means NULL, and it differs from an empty byte array, so the two
        // cannot pass for each other. An empty bytea is not empty text here: in hex output the
        // server writes it as the two characters \x.
        const Outcome o = run(conn_.get(), "select null::int, null::text, null::bytea, ''::text, "
                                           "''::bytea");
        QCOMPARE(o.rows,
                 rows({{QVariant(), QVariant(), QVariant(), QByteArray(""), QByteArray("\\x")}}));
    }

    // bytea comes as the server's text, whole, in the session's bytea_output
    // (the row store decodes it where it keeps the bytes).
    void handsByteaAsTheServersText_data() {
        QTest::addColumn<QString>("output");
        QTest::newRow("hex output") << "hex";
        QTest::newRow("escape output") << "escape";
    }
    void handsByteaAsTheServersText() {
        QFETCH(QString, output);
        const bool hex = output == "hex";
        // The setting belongs to the session, so it reaches the shared connection's later
        // statements until it is reset.
        QCOMPARE(run(conn_.get(), "set bytea_output = " + output).status, QUIVA_NO_ROWSET);
        // Runs on every way out, including the early return of a failed comparison, so later tests
        // find bytea_output at its default again.
        const auto restore = qScopeGuard([this] { run(conn_.get(), "reset bytea_output"); });
        // A statement of its own per output: a statement run before may come in binary.
        const Outcome o = run(conn_.get(), R"(select '\x00ff5c41'::bytea, null::bytea, 'between',
                                                     '\x'::bytea, data from blobs -- )" + output);
        QCOMPARE(o.status, QUIVA_OK);
        QCOMPARE(o.rows.size(), 1);
        // The first four values are short and compared whole; the blob in the fifth is checked on
        // its own below.
        const QVariantList& r = o.rows[0];
        // The same four bytes in both outputs: 00, ff, 5c and 41 are the digits 00ff5c41 in hex,
        // and in escape output \000, \377, a doubled backslash and a plain A.
        QCOMPARE(r.mid(0, 4),
                 (QVariantList{hex ? QByteArray(R"(\x00ff5c41)") : QByteArray(R"(\000\377\\A)"),
                               QVariant(), QByteArray("between"),
                               hex ? QByteArray(R"(\x)") : QByteArray("")}));
        // The server's escape output: a backslash doubled, other bytes outside
        // the printable ASCII range as three octal digits.
        QByteArray bytes(kBlobSize, Qt::Uninitialized), expected;
        // Rebuilds in memory what setupSql() stored, so the expected text does not come from the
        // server being tested.
        for (int i = 0; i < kBlobSize; ++i)
            bytes[i] = char(i % 256);
        if (hex) {
            expected = "\\x" + bytes.toHex();
        } else {
            // Byte 0 becomes \000 and byte 255 becomes \377; the padding to three digits keeps a
            // short number from running into a digit that follows. One run of 256 values gives 94
            // plain characters, a doubled backslash and 161 escapes of four characters, 740 in
            // all.
            for (const char ch : std::as_const(bytes)) {
                // char may be signed, and then bytes from 0x80 up would be negative, so the ranges
                // and the octal digits need the unsigned value.
                const auto b = static_cast<unsigned char>(ch);
                if (b == '\\')
                    expected += "\\\\";
                else if (b < 0x20 || b > 0x7e)
                    expected += '\\' + QByteArray::number(b, 8).rightJustified(3, '0');
                else
                    expected += ch;
            }
        }
        const QByteArray blob = r[4].toByteArray();
        // The sizes go first, so a cut value is reported by two numbers: in hex output 2 + 2 *
        // 5242880 = 10485762 characters are expected.
        QCOMPARE(blob.size(), expected.size());
        QVERIFY2(blob == expected, "the blob's text differs");
    }

    // A listed table whose select pays in binary reads every readable type
    // as the same text a text run gives, and bytea as its bytes.
    void binaryValuesReadAsTheirText() {
        const Connection listed = openConnection(kDb);
        // Must come before the select and on the same connection, as it is the listing that lets
        // the first select ask for binary.
        QCOMPARE(listTables(listed.get()), QUIVA_OK);
        const Outcome binary =
            run(listed.get(), R"( select * from "public"."readable")", R"("public"."readable")");
        QVERIFY2(binary.status == QUIVA_OK && !binary.fetchFailed, qPrintable(binary.error));
        // Not listed on this connection: the same select reads text.
        const Connection unlisted = openConnection(kDb);
        const Outcome text = run(unlisted.get(), R"( select * from "readable")", R"("readable")");
        QVERIFY2(text.status == QUIVA_OK && !text.fetchFailed, qPrintable(text.error));
        QCOMPARE(binary.rows.size(), 1);
        QCOMPARE(text.rows.size(), 1);
        // Goes column by column, so a failure names the column and shows both values.
        for (qsizetype k = 0; k < text.columns.size(); ++k) {
            // 17 is the type OID of bytea in PostgreSQL's catalogue.
            const bool bytea = text.columns[k].typeOid == 17;
            // The kind tells the two forms of bytea apart, raw bytes or the server's text; for the
            // other types it must be the same in both runs.
            QCOMPARE(binary.columns[k].kind, bytea ? int(QUIVA_KIND_BYTES_RAW) : text.columns[k].kind);
            const QVariant& was = text.rows[0][k];
            // Turns the text form into bytes for the comparison: \x00ff loses its first two
            // characters and decodes to 00 and ff. A NULL is passed through untouched, because
            // decoding it would yield an empty value and hide a NULL read as empty.
            const QVariant expected =
                bytea && was.isValid() ? QVariant(QByteArray::fromHex(was.toByteArray().mid(2))) : was;
            QVERIFY2(binary.rows[0][k] == expected,
                     qPrintable(QStringLiteral("column %1: %2 against %3")
                                    .arg(text.columns[k].name,
                                         QString::fromLatin1(binary.rows[0][k].toByteArray()),
                                         QString::fromLatin1(was.toByteArray()))));
        }
    }

    // The list's word on binary is a guess: a table altered since the list,
    // or a temporary table that took its name, reads right in the same
    // request, as text.
    void tableChangedSinceTheListReadsAsText() {
        // The order of steps is the test: the table is created, then listed on a second
        // connection, and changed only after that, so the second connection holds an outdated
        // description.
        QCOMPARE(run(conn_.get(), "create table altered (b bytea, n int)").status, QUIVA_NO_ROWSET);
        // The connection opened below is declared later and therefore closed first, so no lock it
        // might still hold can keep this drop waiting.
        const auto drop = qScopeGuard([this] { run(conn_.get(), "drop table altered"); });
        QCOMPARE(run(conn_.get(), R"(insert into altered values ('\x01', 2))").status,
                 QUIVA_NO_ROWSET);
        const Connection fresh = openConnection(kDb);
        QCOMPARE(listTables(fresh.get()), QUIVA_OK);
        // Done from the other connection. The value still reads as 2, but n is no longer the type
        // that was listed.
        QCOMPARE(run(conn_.get(), "alter table altered alter n type numeric").status,
                 QUIVA_NO_ROWSET);
        // The list's own text, so that its binary guess is what is tried.
        const Outcome o = run(fresh.get(), R"( select * from "public"."altered")", R"("public"."altered")");
        QVERIFY2(o.status == QUIVA_OK && !o.fetchFailed, qPrintable(o.error));
        // QUIVA_KIND_BYTES is the text form; a binary read would have given QUIVA_KIND_BYTES_RAW.
        QCOMPARE(o.columns[0].kind, int(QUIVA_KIND_BYTES));
        QCOMPARE(o.rows, rows({{QByteArray("\\x01"), QByteArray("2")}}));

        // A temporary table is found before one in public when the name has no schema, so from
        // here on "altered" means this table on this connection, while the listed one still
        // exists.
        QCOMPARE(run(fresh.get(), "create temporary table altered (d date)").status, QUIVA_NO_ROWSET);
        QCOMPARE(run(fresh.get(), "insert into altered values ('2024-01-02')").status, QUIVA_NO_ROWSET);
        const Outcome shadowed = run(fresh.get(), R"( select * from "altered")", R"("altered")");
        QVERIFY2(shadowed.status == QUIVA_OK && !shadowed.fetchFailed, qPrintable(shadowed.error));
        QCOMPARE(shadowed.rows, rows({{QByteArray("2024-01-02")}}));
        checkUsable();
    }

    // The table list tells which tables' selects pay in binary, so that the
    // first click on such a table reads binary already. A text the list did
    // not give (the bare name), or a table with other columns, reads text.
    void listedByteaTableComesInBinaryTheFirstTime() {
        const Connection fresh = openConnection(kDb);
        QCOMPARE(listTables(fresh.get()), QUIVA_OK);
        const Outcome blobs = run(fresh.get(), R"( select * from "public"."blobs")", R"("public"."blobs")");
        // The raw kind proves that the rows came in binary on this connection's first select of
        // the table.
        QCOMPARE(blobs.columns[0].kind, int(QUIVA_KIND_BYTES_RAW));
        const QByteArray bytes = blobs.rows.value(0).value(0).toByteArray();
        QCOMPARE(bytes.size(), kBlobSize);
        // Samples about 1281 bytes instead of comparing five million. The step is odd, so it
        // shares no factor with 256, and any 256 samples in a row meet each byte value once; the
        // values run 0, 253, 250 and so on.
        for (int i = 0; i < kBlobSize; i += 4093)
            QCOMPARE(static_cast<unsigned char>(bytes[i]), i % 256);
        struct Case {
            const char* sql;
            const char* table;
        };
        // The first names a listed table by its bare name, the second a table that has a bytea
        // column among many others. Both must fall back to text.
        for (const Case& c : {Case{R"( select * from "blobs")", R"("blobs")"},
                              Case{R"( select * from "kinds")", R"("kinds")"}}) {
            const Outcome o = run(fresh.get(), QString::fromLatin1(c.sql), c.table);
            QVERIFY2(o.status == QUIVA_OK, qPrintable(o.error));
            bool text = false;
            // One column of the text kind is enough, since kinds has a single bytea column among
            // its many.
            for (const Column& column : o.columns)
                text = text || column.kind == QUIVA_KIND_BYTES;
            QVERIFY2(text, c.sql);
        }
    }

    // A first query naming a listed table with a bytea column that the
    // connection has not read yet runs in one pipeline with the catalogue
    // request for that table, and comes as text: its format is asked before
    // its description is known. A failure reads as any statement's.
    void firstQueryOverAListedByteaTable() {
        const Connection fresh = openConnection(kDb);
        QCOMPARE(listTables(fresh.get()), QUIVA_OK);
        // Runs first on purpose, so that the failing statement is the one that meets the table
        // unread. The next one shows that the connection survived it.
        const Outcome bad = run(fresh.get(), "select nosuch from blobs");
        QCOMPARE(bad.status, QUIVA_ERROR);
        QCOMPARE(bad.error, R"(column "nosuch" does not exist)");
        // Without quotes the server folds BLOBS to blobs, so the table has to be recognised in
        // another letter case too.
        const Outcome o = run(fresh.get(), "select length(data) as n, data from BLOBS");
        QVERIFY2(o.status == QUIVA_OK && !o.fetchFailed, qPrintable(o.error));
        QCOMPARE(o.columns[1].kind, int(QUIVA_KIND_BYTES));
        QCOMPARE(o.rows.value(0).value(0).toByteArray(), QByteArray::number(kBlobSize));
        const QByteArray hex = o.rows.value(0).value(1).toByteArray();
        // Two hex digits for each byte and the leading \x: 10485762 characters.
        QCOMPARE(hex.size(), 2 + 2 * kBlobSize);
        QVERIFY(hex.startsWith("\\x"));
        // By now the connection has read the table. The quoted name and the where clause make it
        // another statement, and its bytea still comes as text.
        const Outcome later = run(fresh.get(), R"(select data from "blobs" where data is not null)");
        QCOMPARE(later.columns[0].kind, int(QUIVA_KIND_BYTES));
        QCOMPARE(later.rows.size(), 1);
    }

    // A first statement over a listed bytea table is sent with its own Sync
    // before the catalogue request: an error raised at
    // commit (a deferred constraint) fails it, and nothing of it stays.
    void firstWriteOverAByteaTableFailsAtCommit() {
        // With "initially deferred" the reference is checked at commit and not at the insert, so
        // the statement itself can succeed and the failure comes after it.
        QCOMPARE(run(conn_.get(), "create table deferred_ref (id int primary key, b bytea, ref int "
                                  "references deferred_ref (id) deferrable initially deferred)")
                     .status,
                 QUIVA_NO_ROWSET);
        const auto drop = qScopeGuard([this] { run(conn_.get(), "drop table deferred_ref"); });
        const Connection fresh = openConnection(kDb);
        QCOMPARE(listTables(fresh.get()), QUIVA_OK);
        // Row 1 refers to 99, which does not exist. The returning clause makes the insert hand
        // back a row before the commit fails.
        const Outcome o =
            run(fresh.get(), R"(insert into deferred_ref values (1, '\x01', 99) returning id, b)");
        // The error may surface when the statement is run or when its rows are fetched, so either
        // is accepted, but one of them must happen.
        QVERIFY(o.status == QUIVA_ERROR || o.fetchFailed);
        QVERIFY2(o.error.contains("violates foreign key constraint"), qPrintable(o.error));
        // A count of 0 shows that the insert was rolled back together with its failed commit.
        QCOMPARE(scalar(fresh.get(), "select count(*) from deferred_ref"), "0");
    }

    // A click whose select writes (a view over a volatile function) runs
    // as one transaction outside a block: an error raised at its commit (a
    // deferred constraint) fails it after its rows came, and nothing stays.
    void clickFailingAtCommitFails() {
        // Each object needs the one before it: the server checks the function's body against the
        // table when it is created, and the view calls the function.
        for (const char* sql :
             {"create table deferred_rows (id int primary key, ref int references deferred_rows (id) "
              "deferrable initially deferred)",
              "create function deferred_adds() returns setof int language sql volatile "
              "as 'insert into deferred_rows values (1, 99) returning id'",
              "create view deferred_adding as select id from deferred_adds() id"})
            QCOMPARE(run(conn_.get(), sql).status, QUIVA_NO_ROWSET);
        // Dropped in reverse, because the server refuses to drop a function that a view still
        // uses.
        const auto drop = qScopeGuard([this] {
            run(conn_.get(), "drop view deferred_adding");
            run(conn_.get(), "drop function deferred_adds()");
            run(conn_.get(), "drop table deferred_rows");
        });
        const Connection fresh = openConnection(kDb);
        QCOMPARE(listTables(fresh.get()), QUIVA_OK);
        // Reading the view calls the function, which inserts row 1 referring to the missing 99.
        // The row is returned first, and the reference is checked only at the commit.
        const Outcome o = run(fresh.get(), R"( select * from "public"."deferred_adding")",
                              R"("public"."deferred_adding")");
        QVERIFY(o.status == QUIVA_ERROR || o.fetchFailed);
        QVERIFY2(o.error.contains("violates foreign key constraint"), qPrintable(o.error));
        // The SQLSTATE for a foreign key violation, so the error code has to survive along with
        // the message.
        QCOMPARE(o.sqlstate, "23503");
        // The failed commit must leave the connection outside any transaction, or the count below
        // would be refused.
        QCOMPARE(api().transaction_state(fresh.get()), int(QUIVA_TX_NONE));
        QCOMPARE(scalar(fresh.get(), "select count(*) from deferred_rows"), "0");
    }

    // libpq 17 and newer give many rows per result, and the driver takes them.
    void rowModeFollowsLibpq() {
        // PQlibVersion() answers for the library loaded at run time, not for the headers compiled
        // against; 170000 is version 17.0.
        QCOMPARE(api().row_mode(), PQlibVersion() >= 170000 ? "chunked" : "single-row");
    }

    void streamsRowsInOrder() {
        // The second column's length changes from row to row: g = 4 gives no bytes, g = 5 one and
        // g = 7 three. A value left over from the row before, or a wrong length, would show.
        const Outcome o = run(conn_.get(), "select g, decode(repeat('ab', g % 4), 'hex') "
                                           "from generate_series(1, 10000) g");
        QCOMPARE(o.rows.size(), 10000);
        // Position i must hold g = i + 1, so a lost, doubled or swapped row fails at the place
        // where it happens.
        for (int i = 0; i < o.rows.size(); ++i) {
            const int g = i + 1;
            QCOMPARE(o.rows[i][0].toByteArray(), QByteArray::number(g));
            QCOMPARE(o.rows[i][1].toByteArray(), "\\x" + QByteArray("ab").repeated(g % 4));
        }
    }

    void runsStatementsWithoutRows_data() {
        QTest::addColumn<QString>("statement");
        QTest::addColumn<QString>("check");
        QTest::addColumn<QString>("expected");
        // Changes the row in place and so leaves target with one row, which the error tests count
        // on.
        QTest::newRow("UPDATE") << "update target set v = 'new' where id = 1"
                                << "select v from target where id = 1"
                                << "new";
        QTest::newRow("DDL") << "create table made_here (x int)"
                             << "select count(*) from made_here"
                             << "0";
        // The server gets no statement at all here, and that must count as a success without rows
        // and not as an error.
        QTest::newRow("comment only") << "-- nothing to do"
                                      << "select 1"
                                      << "1";
    }
    void runsStatementsWithoutRows() {
        QFETCH(QString, statement);
        QFETCH(QString, check);
        QFETCH(QString, expected);
        const Outcome o = run(conn_.get(), statement);
        QCOMPARE(o.status, QUIVA_NO_ROWSET);
        // The status alone would not show that the statement took effect, so a second query looks
        // at the result.
        QCOMPARE(scalar(conn_.get(), check), expected);
        checkUsable();
    }

    void reportsErrors_data() {
        QTest::addColumn<QString>("statement");
        QTest::addColumn<QString>("expected");
        QTest::newRow("missing table") << "select * from nope"
                                       << R"(relation "nope" does not exist)";
        QTest::newRow("syntax") << "selec 1"
                                << R"(syntax error at or near "selec")";
        // No row comes before this error, so running the statement fails already. An error after
        // some rows is reported while fetching instead, as the test further down shows.
        QTest::newRow("error before the first row") << "select 1/0"
                                                    << "division by zero";
        QTest::newRow("error in a statement without rows")
            << "insert into target values ('x')"
            << R"(invalid input syntax for type integer: "x")";
        // The server's own message: a prepared statement takes a single command, so neither of the
        // two selects runs.
        QTest::newRow("two statements")
            << "select 1; select 2"
            << "cannot insert multiple commands into a prepared statement";
        // The two COPY directions have different texts, because this one has run by the time it is
        // refused.
        QTest::newRow("COPY TO STDOUT") << "copy target to stdout"
                                        << "COPY is not supported in a query; it ran, and its "
                                           "output was discarded";
        QTest::newRow("COPY FROM STDIN") << "copy target from stdin"
                                         << "COPY is not supported in a query";
    }
    void reportsErrors() {
        QFETCH(QString, statement);
        QFETCH(QString, expected);
        const Outcome o = run(conn_.get(), statement);
        QCOMPARE(o.status, QUIVA_ERROR);
        // Compared whole, so a prefix such as "ERROR:" or a trailing line break would fail it.
        QCOMPARE(o.error, expected);
        checkUsable();
        // Neither the bad insert nor the COPY from the client may have added a row to the one from
        // the setup.
        QCOMPARE(scalar(conn_.get(), "select count(*) from target"), "1");
    }

    // Rows come as they stream (one at a time, or in chunks where libpq has
    // them): those before the error arrive intact, then the error.
    void reportsAnErrorMidStream() {
        // The divisor 1000 - g reaches zero at g = 1000, so at most 999 good rows can come.
        const Outcome o =
            run(conn_.get(), "select g, 1 / (1000 - g) from generate_series(1, 2000) g");
        // The statement counts as started, since its first rows arrived before the error did.
        QCOMPARE(o.status, QUIVA_OK);
        // No exact number is asked for: how many of the 999 rows arrive before the error depends
        // on how libpq groups them.
        QVERIFY(!o.rows.isEmpty() && o.rows.size() < 1000);
        for (qsizetype i = 0; i < o.rows.size(); ++i)
            QCOMPARE(o.rows[i][0].toByteArray(), QByteArray::number(i + 1));
        QVERIFY(o.fetchFailed);
        QCOMPARE(o.error, "division by zero");
        checkUsable();
    }

    void failedTransactionLeavesTheConnectionUsable() {
        // After an error inside a block the server refuses everything until the block ends, and
        // the driver must pass that refusal on without ending the block itself. Only the rollback
        // makes the connection usable, so the check has to follow it.
        QCOMPARE(run(conn_.get(), "begin").status, QUIVA_NO_ROWSET);
        QCOMPARE(run(conn_.get(), "select 1/0").error, "division by zero");
        QCOMPARE(run(conn_.get(), "select 1").error,
                 "current transaction is aborted, commands ignored until end of transaction block");
        QCOMPARE(run(conn_.get(), "rollback").status, QUIVA_NO_ROWSET);
        checkUsable();
    }

    void closingMidStreamLeavesTheConnectionUsable() {
        quiva_cursor* raw = nullptr;
        // Calls the API directly, so that the cursor can be left after 3 of its 100000 rows.
        QCOMPARE(api().execute(conn_.get(), "select g from generate_series(1, 100000) g", nullptr, &raw),
                 QUIVA_OK);
        Cursor cursor(raw);
        const quiva_cell* cells = nullptr;
        for (int i = 1; i <= 3; ++i) {
            // A return value of 1 means that a row was delivered and cells points at its values.
            QCOMPARE(api().cursor_fetch(cursor.get(), &cells), 1);
            QCOMPARE(QByteArray(cells[0].data), QByteArray::number(i));
        }
        // While the cursor is open the connection takes no other statement.
        quiva_cursor* second = nullptr;
        QCOMPARE(api().execute(conn_.get(), "select 1", nullptr, &second), QUIVA_ERROR);
        // A refused statement must not leave a cursor behind that the caller would have to close.
        QVERIFY(!second);
        // The cursor has to be closed before the check, as the connection takes no statement while
        // it is open. The unread rows must not get in the way of the next one.
        cursor.reset();
        checkUsable();
    }

    // A table's rows come as a COPY stream: every value the same text a
    // query of the same select gives, NULL told from empty, inside a block
    // (where bytea comes as text too) and outside; the column facts and the
    // key the same as well.
    void tableValuesAsTheSelectGives_data() {
        QTest::addColumn<QByteArray>("table");
        QTest::addColumn<bool>("inBlock");
        QTest::addColumn<QByteArray>("clientEncoding"); // set by the user, or UTF8
        // Between them these tables hold the characters COPY escapes, the types in kTypeCases, a
        // generated column, rows without any column, and a large value.
        for (const char* table : {"awkward", "kinds", "flags", "nothing", "blobs"}) {
            QTest::addRow("%s", table) << QByteArray(table) << false << QByteArray();
            QTest::addRow("%s in a block", table) << QByteArray(table) << true << QByteArray();
        }
        // In SJIS the two special characters end in 0x5C, the byte of a backslash, so an escape
        // written after them could be misread.
        QTest::addRow("sjis in SJIS") << QByteArray("sjis") << false << QByteArray("SJIS");
        QTest::addRow("sjis in SJIS in a block") << QByteArray("sjis") << true << QByteArray("SJIS");
        QTest::addRow("sjis in UTF8") << QByteArray("sjis") << false << QByteArray();
    }
    void tableValuesAsTheSelectGives() {
        QFETCH(QByteArray, table);
        QFETCH(bool, inBlock);
        QFETCH(QByteArray, clientEncoding);
        // A new connection for each row, as the encoding and the open block would otherwise reach
        // the next one.
        const Connection conn = openConnection(kDb);
        if (!clientEncoding.isEmpty())
            QCOMPARE(run(conn.get(), "set client_encoding = '" + clientEncoding + "'").status,
                     QUIVA_NO_ROWSET);
        const QString select = " select * from \"" + QString::fromLatin1(table) + "\"";
        // The reference result: the same select run as a plain query, without naming a table,
        // before any block is opened.
        const Outcome query = run(conn.get(), select);
        QVERIFY2(query.status == QUIVA_OK && !query.fetchFailed, qPrintable(query.error));
        if (inBlock) QCOMPARE(run(conn.get(), "begin").status, QUIVA_NO_ROWSET);
        quiva_cursor* raw = nullptr;
        const QByteArray quoted = '"' + table + '"';
        // This first click is opened only to ask how its rows travel and is closed unread. The
        // complete click below then also shows that the connection is usable after a COPY was
        // abandoned.
        QCOMPARE(api().execute(conn.get(), select.toUtf8().constData(), quoted.constData(), &raw),
                 QUIVA_OK);
        // COPY's escapes cannot be told from a character's second byte there.
        if (clientEncoding.isEmpty())
            QCOMPARE(api().cursor_row_mode(raw), "copy");
        else
            QVERIFY(qstrcmp(api().cursor_row_mode(raw), "copy") != 0);
        api().cursor_close(raw);
        const Outcome click = run(conn.get(), select, quoted);
        QVERIFY2(click.status == QUIVA_OK && !click.fetchFailed, qPrintable(click.error));
        // Values must match exactly, a NULL against an empty value included. Both sides give bytea
        // as text here, so nothing has to be converted.
        QCOMPARE(click.rows, query.rows);
        QCOMPARE(click.columns.size(), query.columns.size());
        for (qsizetype i = 0; i < click.columns.size(); ++i) {
            QCOMPARE(click.columns[i].name, query.columns[i].name);
            QCOMPARE(click.columns[i].typeName, query.columns[i].typeName);
            QCOMPARE(click.columns[i].kind, query.columns[i].kind);
            QCOMPARE(click.columns[i].nullable, query.columns[i].nullable);
            QCOMPARE(click.columns[i].readOnly, query.columns[i].readOnly);
        }
        // The three tables left out have no primary key, so there is no index to look for.
        if (table != "kinds" && table != "nothing" && table != "blobs") {
            QCOMPARE(click.indexes.size(), 1);
            QVERIFY(click.indexes[0].primary);
        }
        if (inBlock) {
            // The click must not have ended the user's block; it stays open until the rollback
            // below.
            QCOMPARE(api().transaction_state(conn.get()), int(QUIVA_TX_OPEN));
            QCOMPARE(run(conn.get(), "rollback").status, QUIVA_NO_ROWSET);
        }
        QCOMPARE(api().transaction_state(conn.get()), int(QUIVA_TX_NONE));
    }

    // The server's log shows a click as one simple query: the select with no
    // rows, the driver's own requests, and the COPY of the rows, followed
    // outside a block by a statement answered after the commit.
    void logsAClickAsOneQuery() {
        // Opened before the log starts, so the statements of connecting are not among those
        // counted.
        const Connection conn = openConnection(kDb);
        pgsandbox::StatementLog log;
        const Outcome click = run(conn.get(), R"( select * from "flags")", R"("flags")");
        QVERIFY2(click.status == QUIVA_OK && !click.fetchFailed, qPrintable(click.error));
        const QStringList logged = log.statements();
        QCOMPARE(logged.size(), 1);
        // Only the beginning and the end are fixed. The driver's own requests in between may
        // change without breaking this test.
        QVERIFY2(logged[0].startsWith(R"( select * from "flags" limit 0; )") &&
                     logged[0].endsWith(R"(; copy ( select * from "flags") to stdout; select)"),
                 qPrintable(logged[0]));
    }

    void logsTheStatementAsTyped() {
        // The line break, the run of blanks, the doubled quote and the closing comment would each
        // give away a statement that was trimmed or rewritten on its way.
        const QString typed = QStringLiteral("select 1 as one,\n       'it''s' as two -- note");
        pgsandbox::StatementLog log;
        QCOMPARE(run(conn_.get(), typed).status, QUIVA_OK);
        // Other entries may be in the log, but this exact text must be there once: not missing,
        // and not sent a second time.
        QCOMPARE(log.statements().count(typed), 1);
    }

    // Closes the shared connection when the tests are over instead of leaving it to the end of the
    // test object.
    void cleanupTestCase() { conn_.reset(); }
};

QTEST_GUILESS_MAIN(TestDriverExecute)
#include "tst_driver_execute.moc"
