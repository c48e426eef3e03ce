// Fields: the driver's columns mapped to field types, values shown as the
// server wrote them, text set by the user, placeholders and long values.
#include "chainsupport.h"
#include "fieldtypes.h"

#include <QRandomGenerator>
#include <QTest>

// Checks how fields turn driver columns into field types, and how the server's texts are shown,
// ordered, edited and refused. The tests that need data put fake server rows into a Chain of their
// own and work through its dataset: the usual path of an edit is Edit, setAsString and Post, after
// which column() gives the texts of the rows in their current order. Where DateStyle or TimeZone
// matters, the session is set on the chain's source before the dataset is opened, since values are
// read by its rules. The metatype declarations let the two enums travel through the columns of the
// test tables.
Q_DECLARE_METATYPE(TFieldType)
Q_DECLARE_METATYPE(ColumnKind)

namespace {

// A one-column chain of `kind`, column "v", with the given server texts.
std::unique_ptr<Chain> single(ColumnKind kind, const QStringList& texts, const QString& sql = {}) {
    // One row per text, in the order given; a null QString makes a null value, which the tests of
    // refused text start from.
    std::vector<FakeRow> rows;
    for (const QString& t : texts)
        rows.push_back(row({t}));
    return std::make_unique<Chain>(std::vector<FakeColumn>{{"v", kind}}, std::move(rows), sql);
}

// The fixed seed makes the content the same on each run. Bytes 0, 7, 14 and so on are zero, so
// anything that stops at a zero byte loses the whole value at once. A shorter result is also the
// beginning of a longer one, as both draw the same random sequence.
QByteArray bytesWithZeros(int size) {
    // The loop writes each byte, so the buffer needs no clearing first.
    QByteArray b(size, Qt::Uninitialized);
    QRandomGenerator gen(42);
    for (int k = 0; k < size; ++k)
        b[k] = k % 7 == 0 ? '\0' : char(gen.bounded(256));
    return b;
}

} // namespace

// QtTest finds the tests as private slots through the meta-object, which is why the class has
// Q_OBJECT and the .moc is included at the end. A slot ending in _data is no test itself: it fills
// the table for the slot of the same name, which then runs once per row.
class TestFields : public QObject {
    Q_OBJECT
private slots:
    // The flag utf8 matters for the text kinds, choosing between a wide and an 8-bit type. A size
    // is expected just for varchar, its length of 20, and for numeric, its precision of 12; the
    // other kinds give 0.
    void mapsDriverColumns_data() {
        QTest::addColumn<ColumnKind>("kind");
        QTest::addColumn<bool>("utf8");
        QTest::addColumn<TFieldType>("type");
        QTest::addColumn<int>("size");
        QTest::newRow("bytes") << ColumnKind::Bytes << true << ftBlob << 0;
        QTest::newRow("long text, UTF8") << ColumnKind::LongText << true << ftWideMemo << 0;
        QTest::newRow("long text, LATIN1") << ColumnKind::LongText << false << ftMemo << 0;
        QTest::newRow("varchar(20), UTF8") << ColumnKind::String << true << ftWideString << 20;
        QTest::newRow("varchar(20), LATIN1") << ColumnKind::String << false << ftString << 20;
        QTest::newRow("other types read as strings")
            << ColumnKind::Text << true << ftWideString << 0;
        QTest::newRow("smallint") << ColumnKind::Int16 << true << ftSmallint << 0;
        QTest::newRow("integer") << ColumnKind::Int32 << true << ftInteger << 0;
        QTest::newRow("bigint") << ColumnKind::Int64 << true << ftLargeint << 0;
        // Real and double share one field type, so the type alone cannot tell their ranges apart,
        // yet 1e39 must be refused for a real (see invalidTextNamesValueAndType).
        QTest::newRow("real") << ColumnKind::Float32 << true << ftFloat << 0;
        QTest::newRow("double") << ColumnKind::Float64 << true << ftFloat << 0;
        QTest::newRow("numeric(12,2)") << ColumnKind::Numeric << true << ftFMTBcd << 12;
        QTest::newRow("boolean") << ColumnKind::Bool << true << ftBoolean << 0;
        QTest::newRow("date") << ColumnKind::Date << true << ftDate << 0;
        QTest::newRow("time") << ColumnKind::Time << true << ftTime << 0;
        QTest::newRow("timestamp") << ColumnKind::TimeStamp << true << ftTimeStamp << 0;
        // Shares its type with the plain timestamp, although the two treat a typed offset
        // differently: setsFromText expects it to count here and to be ignored there.
        QTest::newRow("timestamptz") << ColumnKind::TimeStampTz << true << ftTimeStamp << 0;
    }
    void mapsDriverColumns() {
        QFETCH(ColumnKind, kind);
        QFETCH(bool, utf8);
        QFETCH(TFieldType, type);
        QFETCH(int, size);
        // Only the kinds with a declared size get one, matching the size column of the table; the
        // others are passed 0.
        const int declared = kind == ColumnKind::Numeric ? 12 : kind == ColumnKind::String ? 20 : 0;
        // Scale 2 is passed for every kind. With the two flags at the end, the definition must
        // come out both required and read-only.
        const ColumnInfo c{"c", kind, declared, 2, false, true};
        const TFieldDef d = fieldDefFromColumn(c, utf8);
        QCOMPARE(d.type, type);
        QCOMPARE(d.size, size);
        QVERIFY(d.required);
        QVERIFY(d.readOnly);
    }

    void showsServerTextAsWritten_data() {
        QTest::addColumn<ColumnKind>("kind");
        QTest::addColumn<QString>("server");
        QTest::addColumn<QString>("shown");
        // The server's text doubles as the expected one. The booleans below add their rows
        // directly because they are the one kind shown differently from what was sent.
        auto same = [](const char* name, ColumnKind kind, const char* text) {
            QTest::newRow(name) << kind << QString(text) << QString(text);
        };
        same("timestamptz, fraction and half-hour offset", ColumnKind::TimeStampTz,
             "2024-01-02 03:04:05.12+05:30");
        same("timestamptz, local mean time offset", ColumnKind::TimeStampTz,
             "1900-01-01 00:00:00-03:06:28");
        same("timestamptz BC", ColumnKind::TimeStampTz, "0044-03-15 12:00:00+00 BC");
        same("timestamp infinity", ColumnKind::TimeStamp, "infinity");
        same("timestamp -infinity", ColumnKind::TimeStamp, "-infinity");
        same("timestamp, last microsecond", ColumnKind::TimeStamp, "294276-12-31 23:59:59.999999");
        same("timestamp, another DateStyle", ColumnKind::TimeStamp, "Tue Jan 02 03:04:05 2024");
        same("date BC", ColumnKind::Date, "4713-01-01 BC");
        same("date infinity", ColumnKind::Date, "infinity");
        same("date, five-digit year", ColumnKind::Date, "10000-01-01");
        same("time 24:00", ColumnKind::Time, "24:00:00");
        same("time with offset", ColumnKind::Time, "12:00:01+05:30");
        same("double NaN", ColumnKind::Float64, "NaN");
        same("double -Infinity", ColumnKind::Float64, "-Infinity");
        same("double, exponent", ColumnKind::Float64, "1.2345678901234568e+20");
        same("double, shortest digits", ColumnKind::Float64, "0.30000000000000004");
        // This text and 0.1 read as the same double, so printing the parsed number again would
        // give 0.1. The test passes only if the display comes from the text itself.
        same("double, more digits than the shortest", ColumnKind::Float64, "0.10000000000000001");
        same("real", ColumnKind::Float32, "1.234567e+06");
        same("real Infinity", ColumnKind::Float32, "Infinity");
        // Has 38 digits, while a double keeps about 17, so a detour through floating point would
        // change it.
        same("numeric beyond a double", ColumnKind::Numeric,
             "12345678901234567890.123456789012345678");
        same("numeric keeps trailing zeros", ColumnKind::Numeric, "-0.00100");
        same("numeric NaN", ColumnKind::Numeric, "NaN");
        same("bigint minimum", ColumnKind::Int64, "-9223372036854775808");
        same("text", ColumnKind::Text, "{1,2,\"한글 ✓\"}");
        // The server sends a single letter for a boolean, and the field shows a word.
        QTest::newRow("boolean true") << ColumnKind::Bool << "t"
                                      << "True";
        QTest::newRow("boolean false") << ColumnKind::Bool << "f"
                                       << "False";
    }
    void showsServerTextAsWritten() {
        QFETCH(ColumnKind, kind);
        QFETCH(QString, server);
        QFETCH(QString, shown);
        // The second column gives the test something to edit while the field under test stays
        // untouched.
        Chain chain({{"v", kind}, {"other", ColumnKind::Int32}}, {row({server, "1"})});
        TField* f = chain.ds.Field(0);
        QVERIFY(!f->IsNull());
        QCOMPARE(f->DisplayText(), shown);
        QCOMPARE(f->AsString(), shown);
        // A posted row that left this field alone shows it unchanged.
        chain.ds.Edit();
        chain.ds.Field(1)->setAsInteger(2);
        chain.ds.Post();
        // Confirms that the post logged a change, so the last comparison looks at an edited row
        // and not at one that was left as it arrived.
        QCOMPARE(chain.ds.ChangeCount(), 1);
        QCOMPARE(f->DisplayText(), shown);
    }

    // The server lists are out of order on purpose, and are chosen so that comparing the texts
    // would give another result than comparing the values.
    void ordersByValue_data() {
        QTest::addColumn<ColumnKind>("kind");
        QTest::addColumn<QStringList>("server");
        QTest::addColumn<QStringList>("ordered");
        // Stands for a null from the server; column() gives it back as "<null>", which keeps it
        // apart from an empty text.
        const QString null;
        // The year 1 BC comes before the year 1, though as text "0001-01-01" would come first,
        // being the beginning of "0001-01-01 BC".
        QTest::newRow("dates: BC, infinities, null first")
            << ColumnKind::Date << QStringList{"infinity", "2000-01-01", "0001-01-01 BC",
                                               null,       "-infinity",  "0001-01-01"}
            << QStringList{"<null>",     "-infinity",  "0001-01-01 BC",
                           "0001-01-01", "2000-01-01", "infinity"};
        // In UTC the expected order is 05:00:00, 05:59:59 and 06:30:00. By wall time the last of
        // them, 04:30, would come first.
        QTest::newRow("timestamptz by instant, whatever the offset")
            << ColumnKind::TimeStampTz
            << QStringList{"2024-01-01 10:00:00+05", "2024-01-01 04:30:00-02",
                           "2024-01-01 05:59:59+00"}
            << QStringList{"2024-01-01 10:00:00+05", "2024-01-01 05:59:59+00",
                           "2024-01-01 04:30:00-02"};
        // Since 0 and -0 are equal, they must keep the order in which the server sent them; a
        // comparison that put -0 lower would swap them.
        QTest::newRow("doubles: NaN last, -0 equals 0")
            << ColumnKind::Float64 << QStringList{"NaN", "1e+300", "-Infinity", "0", "-0", "-1.5"}
            << QStringList{"-Infinity", "-1.5", "0", "-0", "1e+300", "NaN"};
        // As text "10" would come before "9.50", since 1 sorts before 9.
        QTest::newRow("numerics numerically")
            << ColumnKind::Numeric
            << QStringList{"10", "9.50", "NaN", "-Infinity", "-10.5", "9.5000001"}
            << QStringList{"-Infinity", "-10.5", "9.50", "9.5000001", "10", "NaN"};
        // Upper-case Z (U+005A) precedes a (U+0061), and é (U+00E9) follows b, where a language's
        // own collation would put Z last. The empty text is a value here, not a null, and comes
        // first.
        QTest::newRow("text by code points")
            << ColumnKind::Text << QStringList{"b", "é", "Z", "a", ""}
            << QStringList{"", "Z", "a", "b", "é"};
        QTest::newRow("integers, not text")
            << ColumnKind::Int32 << QStringList{"10", "-2", "9"} << QStringList{"-2", "9", "10"};
    }
    void ordersByValue() {
        QFETCH(ColumnKind, kind);
        QFETCH(QStringList, server);
        QFETCH(QStringList, ordered);
        // The client's own order: a table's primary key.
        std::vector<FakeRow> rows;
        for (const QString& t : server)
            rows.push_back(row({t}));
        // The SQL that reads a table, together with a primary key on the column, makes the client
        // sort the rows by v.
        Chain chain({{"v", kind}}, std::move(rows), " select * from \"t\"", true,
                    {{"t_pkey", {"v"}, true, true}});
        QCOMPARE(chain.column(), ordered);
    }

    void invalidTextNamesValueAndType_data() {
        QTest::addColumn<ColumnKind>("kind");
        QTest::addColumn<QString>("text");
        QTest::addColumn<QString>("message");
        QTest::newRow("integer") << ColumnKind::Int32 << "abc"
                                 << "'abc' is not a valid integer value";
        // One above the largest 64-bit integer, 9223372036854775807. It must be refused as no
        // integer, not wrapped round to a negative number.
        QTest::newRow("integer overflow") << ColumnKind::Int64 << "9223372036854775808"
                                          << "'9223372036854775808' is not a valid integer value";
        // 70000 is a proper integer but does not fit 16 bits, so the message gives the field and
        // its range instead of calling the text invalid.
        QTest::newRow("smallint out of range")
            << ColumnKind::Int16 << "70000"
            << "70000 is not a valid value for field 'v'. The allowed range is -32768 to 32767";
        QTest::newRow("float") << ColumnKind::Float64 << "1.2.3"
                               << "'1.2.3' is not a valid floating point value";
        // Fits a double but exceeds the largest float, about 3.4e38, so it is refused for a real
        // instead of becoming infinity.
        QTest::newRow("real out of range") << ColumnKind::Float32 << "1e39"
                                           << "'1e39' is not a valid floating point value";
        QTest::newRow("boolean") << ColumnKind::Bool << "maybe"
                                 << "'maybe' is not a valid boolean value";
        QTest::newRow("numeric") << ColumnKind::Numeric << "12a"
                                 << "'12a' is not a valid decimal value";
        // 2023 is no leap year, so the day must be checked against its month and year and not just
        // against 31.
        QTest::newRow("date") << ColumnKind::Date << "2023-02-29"
                              << "'2023-02-29' is not a valid date value";
        QTest::newRow("time") << ColumnKind::Time << "25:00"
                              << "'25:00' is not a valid time value";
        QTest::newRow("timestamp") << ColumnKind::TimeStamp << "yesterday"
                                   << "'yesterday' is not a valid timestamp value";
        QTest::newRow("timestamp with a word that names no zone")
            << ColumnKind::TimeStamp << "2024-01-01 12:00 banana"
            << "'2024-01-01 12:00 banana' is not a valid timestamp value";
    }
    void invalidTextNamesValueAndType() {
        QFETCH(ColumnKind, kind);
        QFETCH(QString, text);
        QFETCH(QString, message);
        // The field starts out null, so any value that a refused text left behind would show in
        // the checks below.
        auto chain = single(kind, {QString()});
        chain->ds.Edit();
        QCOMPARE(errorOf([&] { chain->ds.Field(0)->setAsString(text); }), message);
        // A refused text must leave the dataset still in edit, with the field as it was and the
        // record not marked as modified, so that the user can correct the text and go on.
        QCOMPARE(chain->ds.State(), dsEdit);
        QVERIFY(chain->ds.Field(0)->IsNull());
        QVERIFY(!chain->ds.Modified());
    }

    // A numeric(p, s) field takes a text as the server would store it in its
    // column: rounded to the scale, refused past the precision, with the
    // field's range in the message.
    void numericFieldsKeepTheirColumnsPrecision_data() {
        QTest::addColumn<int>("precision");
        QTest::addColumn<int>("scale");
        QTest::addColumn<QString>("text");
        QTest::addColumn<QString>("shown"); // the value stored, or the error
        QTest::newRow("full precision, negative") << 12 << 2 << "-9999999999.99"
                                                  << "-9999999999.99";
        QTest::newRow("rounded to the scale") << 5 << 2 << "1.234"
                                              << "1.23";
        // The exponent is applied before the scale: the value is 123.45, which has two decimals
        // and fits, although four are written.
        QTest::newRow("exponent, rounded") << 5 << 2 << "1.2345e2"
                                           << "123.45";
        // Precision 8 with scale 2 leaves six digits before the point, hence the limit of
        // 999999.99.
        QTest::newRow("over the range")
            << 8 << 2 << "123456789"
            << "123456789 is not a valid value for field 'v'. The allowed range is -999999.99 to "
               "999999.99";
        // Rounding to two decimals gives 1000.00, which needs six digits where five are allowed,
        // so the range has to be checked after rounding. The message names the text as typed,
        // without the blanks around it.
        QTest::newRow("over the range after rounding")
            << 5 << 2 << " 999.995 "
            << "999.995 is not a valid value for field 'v'. The allowed range is -999.99 to 999.99";
        QTest::newRow("infinity")
            << 5 << 2 << "-inf"
            << "-inf is not a valid value for field 'v'. The allowed range is -999.99 to 999.99";
        // A scale of -2 rounds to hundreds: 12345 becomes 12300. Its three digits 123 are what the
        // precision of 3 counts, so the value is accepted although it has five digits in all.
        QTest::newRow("negative scale") << 3 << -2 << "12345"
                                        << "12300";
        // Precision 0 means that no limit was declared, so the scale of 0 next to it must not
        // round the value to a whole number.
        QTest::newRow("unconstrained keeps every digit") << 0 << 0 << "1.23456789"
                                                         << "1.23456789";
    }
    void numericFieldsKeepTheirColumnsPrecision() {
        QFETCH(int, precision);
        QFETCH(int, scale);
        QFETCH(QString, text);
        QFETCH(QString, shown);
        FakeColumn column{"v", ColumnKind::Numeric};
        column.size = precision;
        column.scale = scale;
        Chain chain({column}, {row({"1"})});
        chain.ds.Edit();
        const QString error = errorOf([&] { chain.ds.Field(0)->setAsString(text); });
        // The column shown holds either the stored value or the error message, and a non-empty
        // error decides which of them it is. After a refusal the field must still have its old
        // value of 1.
        if (!error.isEmpty()) {
            QCOMPARE(error, shown);
            QCOMPARE(chain.ds.Field(0)->AsString(), QStringLiteral("1"));
            return;
        }
        chain.ds.Post();
        QCOMPARE(chain.column(), QStringList{shown});
    }

    void setsFromText_data() {
        QTest::addColumn<ColumnKind>("kind");
        QTest::addColumn<QString>("before");
        QTest::addColumn<QString>("text");
        QTest::addColumn<QString>("shown"); // "<null>" for null
        QTest::newRow("integer with blanks") << ColumnKind::Int32 << "1"
                                             << " 42 "
                                             << "42";
        // Empty text typed by the user means null even in a text field, unlike an empty text that
        // came from the server.
        QTest::newRow("empty text is null") << ColumnKind::Text << "x"
                                            << ""
                                            << "<null>";
        // Only a really empty text is null: blanks are kept in a text field, whereas the integer
        // above drops them.
        QTest::newRow("blanks are text") << ColumnKind::Text << "x"
                                         << "  "
                                         << "  ";
        QTest::newRow("numeric exponent expanded") << ColumnKind::Numeric << "1"
                                                   << "1.5e3"
                                                   << "1500";
        // The plus sign and the leading zeros go, but the last zero stays, as it shows the scale.
        // The 22 digits left are again more than a double could hold.
        QTest::newRow("numeric keeps its digits") << ColumnKind::Numeric << "1"
                                                  << "+00012345678901234567890.10"
                                                  << "12345678901234567890.10";
        // The sign of a zero is dropped while its decimals are kept.
        QTest::newRow("numeric minus zero") << ColumnKind::Numeric << "1"
                                            << "-0.0"
                                            << "0.0";
        QTest::newRow("boolean words") << ColumnKind::Bool << "f"
                                       << "Yes"
                                       << "True";
        QTest::newRow("date without leading zeros") << ColumnKind::Date << "2000-01-01"
                                                    << "2024-2-3"
                                                    << "2024-02-03";
        QTest::newRow("date BC") << ColumnKind::Date << "2000-01-01"
                                 << "0044-03-15 bc"
                                 << "0044-03-15 BC";
        QTest::newRow("time, seconds left out") << ColumnKind::Time << "01:00:00"
                                                << "7:05"
                                                << "07:05:00";
        // The seventh digit, 7, rounds .123456 up to .123457.
        QTest::newRow("time, fraction rounded to microseconds") << ColumnKind::Time << "01:00:00"
                                                                << "12:00:00.12345678"
                                                                << "12:00:00.123457";
        QTest::newRow("timestamptz with offset")
            << ColumnKind::TimeStampTz << "2024-01-02 03:04:05+05:30"
            << "2024-06-01T10:00:00Z"
            << "2024-06-01 10:00:00+00";
        // The old value's offset of +05:30 must not be used: read with it, 10:00 would be 04:30 in
        // UTC and the text shown would differ. That offset serves only when the session's zone is
        // unknown, see editsInTheSessionsStyle.
        QTest::newRow("timestamptz without offset reads in the session's zone")
            << ColumnKind::TimeStampTz << "2024-01-02 03:04:05+05:30"
            << "2024-06-01 10:00"
            << "2024-06-01 10:00:00+00";
        QTest::newRow("timestamp date only") << ColumnKind::TimeStamp << "infinity"
                                             << "2024-06-01"
                                             << "2024-06-01 00:00:00";
        // 10:00+05 stays 10:00 and is not moved to 05:00, because a timestamp without time zone
        // has no instant to convert.
        QTest::newRow("timestamp ignores an offset, as the server does")
            << ColumnKind::TimeStamp << "infinity"
            << "2024-06-01 10:00+05"
            << "2024-06-01 10:00:00";
        QTest::newRow("double inf") << ColumnKind::Float64 << "1"
                                    << "-inf"
                                    << "-Infinity";
        QTest::newRow("double shortest") << ColumnKind::Float64 << "1"
                                         << "0.1"
                                         << "0.1";
    }
    void setsFromText() {
        QFETCH(ColumnKind, kind);
        QFETCH(QString, before);
        QFETCH(QString, text);
        QFETCH(QString, shown);
        auto chain = single(kind, {before});
        chain->ds.Edit();
        chain->ds.Field(0)->setAsString(text);
        chain->ds.Post();
        QCOMPARE(chain->column(), QStringList{shown});
    }

    // A value typed in a session of another DateStyle or TimeZone reads in its
    // field order and zone, takes its place by value (before `later`, which a
    // misread value would follow) and shows as the server would write it.
    void editsInTheSessionsStyle_data() {
        QTest::addColumn<QByteArray>("dateStyle");
        QTest::addColumn<QByteArray>("timeZone");
        QTest::addColumn<ColumnKind>("kind");
        QTest::addColumn<QString>("before");
        QTest::addColumn<QString>("later");
        QTest::addColumn<QString>("typed");
        QTest::addColumn<QString>("shown");
        // Hides the row() that builds a FakeRow, for this function only; here the name adds a line
        // to the test table.
        auto row = [](const char* name, const char* style, const char* zone, ColumnKind kind,
                      const char* before, const char* later, const char* typed, const char* shown) {
            QTest::newRow(name) << QByteArray(style) << QByteArray(zone) << kind << QString(before)
                                << QString(later) << QString(typed) << QString(shown);
        };
        const char* india = "Asia/Kolkata";
        // Read as DMY, 6 March lies before 1 April and the row stays first. Read as MDY it would
        // be 3 June and the row would move behind `later`, so the order gives a misreading away
        // even though the text would look the same.
        row("date, DMY: 6 March, not 3 June", "SQL, DMY", india, ColumnKind::Date, "05/03/2024",
            "01/04/2024", "06/03/2024", "06/03/2024");
        // ISO text is understood in any of these styles, but the value is shown in the session's
        // own.
        row("date, DMY: ISO typed", "SQL, DMY", india, ColumnKind::Date, "05/03/2024", "01/04/2024",
            "2024-03-07", "07/03/2024");
        row("date, Postgres DMY", "Postgres, DMY", india, ColumnKind::Date, "05-03-2024",
            "01-04-2024", "6/3/2024", "06-03-2024");
        row("date, German", "German, DMY", india, ColumnKind::Date, "05.03.2024", "01.04.2024",
            "06.03.2024", "06.03.2024");
        // The German style writes the day first whatever the field order says, so typed text has
        // to be read that way too. Going by MDY, this would be 3 June.
        row("date, German with MDY: still as shown, day first", "German, MDY", india,
            ColumnKind::Date, "05.03.2024", "01.04.2024", "06.03.2024", "06.03.2024");
        row("date, MDY", "SQL, MDY", india, ColumnKind::Date, "03/05/2024", "04/01/2024",
            "03/06/2024", "03/06/2024");
        row("date BC, DMY", "SQL, DMY", india, ColumnKind::Date, "15/03/0044 BC", "01/04/0044 BC",
            "16/03/0044 bc", "16/03/0044 BC");
        row("timestamp, DMY", "SQL, DMY", india, ColumnKind::TimeStamp, "05/03/2024 13:45:00.5",
            "01/04/2024 00:00:00", "06/03/2024 13:45:00.25", "06/03/2024 13:45:00.25");
        // The weekday was not typed and has to be worked out from the date: 6 March 2024 is a
        // Wednesday.
        row("timestamp, Postgres DMY: with its weekday", "Postgres, DMY", india,
            ColumnKind::TimeStamp, "Tue 05 Mar 13:45:00.5 2024", "Mon 01 Apr 00:00:00 2024",
            "06/03/2024 08:00", "Wed 06 Mar 08:00:00 2024");
        // A user who starts from the text shown leaves the weekday and the month's name in place,
        // so the field must be able to read its own output.
        row("timestamp, Postgres DMY: the text shown, edited", "Postgres, DMY", india,
            ColumnKind::TimeStamp, "Tue 05 Mar 13:45:00.5 2024", "Mon 01 Apr 00:00:00 2024",
            "Tue 05 Mar 14:45:00.5 2024", "Tue 05 Mar 14:45:00.5 2024");
        // 10:00 is taken as India's time and comes 15 minutes before `later`. Taken as UTC it
        // would be 15:30 there and would follow.
        row("timestamptz, DMY: the session's zone", "SQL, DMY", india, ColumnKind::TimeStampTz,
            "05/03/2024 19:15:00.5 IST", "06/03/2024 10:15:00 IST", "06/03/2024 10:00",
            "06/03/2024 10:00:00 IST");
        // 04:40 in UTC plus 5:30 is 10:10 in India, just before the 10:15 of `later`.
        row("timestamptz, DMY: UTC typed, shown in the session's zone", "SQL, DMY", india,
            ColumnKind::TimeStampTz, "05/03/2024 19:15:00.5 IST", "06/03/2024 10:15:00 IST",
            "2024-03-06T04:40:00Z", "06/03/2024 10:10:00 IST");
        // 01:45 EDT is 05:45 in UTC, and 01:10 EST is 06:10, so the typed value comes first
        // although its wall time is later.
        row("timestamptz, the fall-back hour: by instant", "SQL, MDY", "America/New_York",
            ColumnKind::TimeStampTz, "11/03/2024 01:00:00 EDT", "11/03/2024 01:10:00 EST",
            "11/03/2024 01:45 EDT", "11/03/2024 01:45:00 EDT");
        // With no rules for the zone, the offset of the value being replaced is used: 10:00+05:30
        // is 04:30 in UTC, before the 05:00 of `later`. Read as UTC, the value would follow it.
        row("timestamptz, zone unknown here: the offset it had", "ISO, MDY", "Mars/Olympus",
            ColumnKind::TimeStampTz, "2024-01-02 03:04:05+05:30", "2024-06-01 05:00:00+00",
            "2024-06-01 10:00", "2024-06-01 10:00:00+05:30");
    }
    void editsInTheSessionsStyle() {
        QFETCH(QByteArray, dateStyle);
        QFETCH(QByteArray, timeZone);
        QFETCH(ColumnKind, kind);
        QFETCH(QString, before);
        QFETCH(QString, later);
        QFETCH(QString, typed);
        QFETCH(QString, shown);
        // Ordered by the client's own comparison: a table's primary key.
        Chain chain({{"v", kind}}, {row({later}), row({before})}, R"( select * from "t")", true,
                    {{"t_pkey", {"v"}, true, true}}, false);
        // The chain was built with false as its last argument and is opened here by hand, so that
        // the session is in place before any value is read.
        chain.source.session = {dateStyle, timeZone, "postgres"};
        chain.ds.Open();
        // The server gave `later` first, so this shows that the client sorts by value before
        // anything is edited.
        QCOMPARE(chain.column(), (QStringList{before, later}));
        // Moves to the row with `before`, the one to be edited.
        chain.ds.First();
        chain.ds.Edit();
        chain.ds.Field(0)->setAsString(typed);
        chain.ds.Post();
        QCOMPARE(chain.column(), (QStringList{shown, later}));
        // Reads by row number instead of through the current record; both ways must give the same
        // text.
        QCOMPARE(chain.ds.Field(0)->asStringAt(0), shown);
    }

    void rejectsWhatTheSessionCannotRead_data() {
        QTest::addColumn<QByteArray>("dateStyle");
        QTest::addColumn<ColumnKind>("kind");
        QTest::addColumn<QString>("text");
        QTest::addColumn<QString>("message");
        // In DMY order the 13 is the month. The text must be refused and not quietly read as 13
        // March by swapping the fields.
        QTest::newRow("DMY: no 13th month")
            << QByteArray("SQL, DMY") << ColumnKind::Date << "03/13/2024"
            << "'03/13/2024' is not a valid date value";
        // EST is a real abbreviation, but not one of Asia/Kolkata, the zone of this session.
        QTest::newRow("an abbreviation the zone does not use")
            << QByteArray("SQL, DMY") << ColumnKind::TimeStampTz << "05/03/2024 10:00 EST"
            << "'05/03/2024 10:00 EST' is not a valid timestamp value";
        // A time after the date is an error for a date field; it is not cut off silently.
        QTest::newRow("a time for a date")
            << QByteArray("SQL, DMY") << ColumnKind::Date << "05/03/2024 10:00"
            << "'05/03/2024 10:00' is not a valid date value";
    }
    void rejectsWhatTheSessionCannotRead() {
        QFETCH(QByteArray, dateStyle);
        QFETCH(ColumnKind, kind);
        QFETCH(QString, text);
        QFETCH(QString, message);
        // The row holds a null, so the last check can tell that the refused text left nothing
        // behind.
        Chain chain({{"v", kind}}, {row({QString()})}, {}, false, {}, false);
        chain.source.session = {dateStyle, "Asia/Kolkata", "postgres"};
        chain.ds.Open();
        chain.ds.Edit();
        QCOMPARE(errorOf([&] { chain.ds.Field(0)->setAsString(text); }), message);
        QVERIFY(chain.ds.Field(0)->IsNull());
    }

    // Values the server wrote in another style order by value, timestamps with
    // time zone by instant: in the fall-back hour the abbreviation decides.
    void ordersByValueInTheSessionsStyle_data() {
        QTest::addColumn<QByteArray>("dateStyle");
        QTest::addColumn<QByteArray>("timeZone");
        QTest::addColumn<ColumnKind>("kind");
        QTest::addColumn<QStringList>("server");
        QTest::addColumn<QStringList>("ordered");
        // 5 March comes before 4 May, while both the plain texts and an MDY reading (3 May and 5
        // April) would put 04/05 first.
        QTest::newRow("dates, DMY")
            << QByteArray("SQL, DMY") << QByteArray("UTC") << ColumnKind::Date
            << QStringList{"infinity", "04/05/2024", "15/03/0044 BC", "05/03/2024"}
            << QStringList{"15/03/0044 BC", "05/03/2024", "04/05/2024", "infinity"};
        // The year stands at the end of these texts and may have five digits or BC after it, so it
        // cannot be taken from a fixed place. Sorting the texts would sort by weekday.
        QTest::newRow("timestamps, Postgres MDY")
            << QByteArray("Postgres, MDY") << QByteArray("UTC") << ColumnKind::TimeStamp
            << QStringList{"Wed Mar 06 00:00:00 2024", "Sat Jan 01 00:00:00 10000",
                           "Fri Mar 15 12:00:00 0044 BC", "Tue Mar 05 23:59:59.5 2024"}
            << QStringList{"Fri Mar 15 12:00:00 0044 BC", "Tue Mar 05 23:59:59.5 2024",
                           "Wed Mar 06 00:00:00 2024", "Sat Jan 01 00:00:00 10000"};
        // In UTC the expected order is 05:30:00, 05:59:59, 06:00:00 and 06:30:00. The hour from
        // 01:00 to 02:00 occurs twice, first as EDT and then as EST, so the wall time alone cannot
        // order these rows.
        QTest::newRow("timestamptz, the fall-back hour")
            << QByteArray("SQL, MDY") << QByteArray("America/New_York") << ColumnKind::TimeStampTz
            << QStringList{"11/03/2024 01:30:00 EST", "11/03/2024 01:30:00 EDT",
                           "11/03/2024 01:00:00 EST", "11/03/2024 01:59:59 EDT"}
            << QStringList{"11/03/2024 01:30:00 EDT", "11/03/2024 01:59:59 EDT",
                           "11/03/2024 01:00:00 EST", "11/03/2024 01:30:00 EST"};
        // The clock was set back by 8 seconds, so 23:59:55 HMT comes 5 seconds after 23:59:58 LMT,
        // although its wall time is 3 seconds earlier.
        QTest::newRow("timestamptz, German: local mean time to Madras time, 8 s back")
            << QByteArray("German") << QByteArray("Asia/Kolkata") << ColumnKind::TimeStampTz
            << QStringList{"27.06.1854 23:59:55 HMT", "05.03.2024 19:15:00.5 IST",
                           "27.06.1854 23:59:58 LMT", "15.03.0044 12:00:00 LMT BC"}
            << QStringList{"15.03.0044 12:00:00 LMT BC", "27.06.1854 23:59:58 LMT",
                           "27.06.1854 23:59:55 HMT", "05.03.2024 19:15:00.5 IST"};
    }
    void ordersByValueInTheSessionsStyle() {
        QFETCH(QByteArray, dateStyle);
        QFETCH(QByteArray, timeZone);
        QFETCH(ColumnKind, kind);
        QFETCH(QStringList, server);
        QFETCH(QStringList, ordered);
        std::vector<FakeRow> rows;
        for (const QString& t : server)
            rows.push_back(row({t}));
        Chain chain({{"v", kind}}, std::move(rows), R"( select * from "t")", true,
                    {{"t_pkey", {"v"}, true, true}}, false);
        chain.source.session = {dateStyle, timeZone, "postgres"};
        chain.ds.Open();
        QCOMPARE(chain.column(), ordered);
    }

    // A key of timestamps with time zone compares instants: the same wall
    // time with the other abbreviation is another value, UTC text of the
    // same instant is the same.
    void keyComparesInstants() {
        // The two keys differ only in the abbreviation and lie an hour apart, so both rows must be
        // accepted and EDT sorts first.
        Chain chain({{"t", ColumnKind::TimeStampTz, false}, {"n", ColumnKind::Int32}},
                    {row({"11/03/2024 01:30:00 EDT", "1"}), row({"11/03/2024 01:30:00 EST", "2"})},
                    "select * from t", true, {{"t_pkey", {"t"}, true, true}}, false);
        chain.source.session = {"SQL, MDY", "America/New_York", "postgres"};
        chain.ds.Open();
        TClientDataSet& ds = chain.ds;
        ds.Last();
        QCOMPARE(ds.Field(1)->AsInteger(), 2);
        ds.Edit();
        // 05:30 in UTC is 01:30 EDT, the key of the first row, so the post must fail even though
        // the texts have nothing in common.
        ds.Field(0)->setAsString(QStringLiteral("2024-11-03T05:30:00Z"));
        QCOMPARE(errorOf([&] { ds.Post(); }), QStringLiteral("Key violation."));
        // The refused post leaves the record in edit, so no new Edit is needed. Without an
        // abbreviation the repeated 01:30 reads as standard time, EST, which is this row's own old
        // key and therefore collides with nothing.
        ds.Field(0)->setAsString(QStringLiteral("11/03/2024 01:30"));
        ds.Post();
        QCOMPARE(ds.Field(0)->AsString(), QStringLiteral("11/03/2024 01:30:00 EST"));
        // The refused post must not have left an entry of its own in the change log.
        QCOMPARE(ds.ChangeCount(), 1);
    }

    void placeholders_data() {
        QTest::addColumn<ColumnKind>("kind");
        QTest::addColumn<QString>("server");
        QTest::addColumn<QString>("edited"); // null: not edited
        QTest::addColumn<QString>("shown");
        // A null QString has two uses here: as server text it is a null value, as edited text it
        // means that the row is not edited.
        const QString none;
        // Capitals tell that there is a value, mixed case that the field is null; the user sees
        // which it is without the value being shown.
        QTest::newRow("blob with a value") << ColumnKind::Bytes << "\x01" << none << "(BLOB)";
        QTest::newRow("null blob") << ColumnKind::Bytes << none << none << "(Blob)";
        // The empty text is not a null QString, so this row is edited, and the edit turns the
        // value into null.
        QTest::newRow("blob edited to empty") << ColumnKind::Bytes << "abc"
                                              << ""
                                              << "(Blob)";
        QTest::newRow("memo with a value")
            << ColumnKind::LongText << "text" << none << "(WIDEMEMO)";
        QTest::newRow("null wide memo") << ColumnKind::LongText << none << none << "(WideMemo)";
        QTest::newRow("null blob given a value") << ColumnKind::Bytes << none << "x"
                                                 << "(BLOB)";
        // Empty from the server is a value; only an edit to empty is null.
        QTest::newRow("empty blob") << ColumnKind::Bytes << "" << none << "(BLOB)";
        QTest::newRow("empty wide memo") << ColumnKind::LongText << "" << none << "(WIDEMEMO)";
        QTest::newRow("wide memo edited to empty") << ColumnKind::LongText << "text"
                                                   << ""
                                                   << "(WideMemo)";
    }
    void placeholders() {
        QFETCH(ColumnKind, kind);
        QFETCH(QString, server);
        QFETCH(QString, edited);
        QFETCH(QString, shown);
        auto chain = single(kind, {server});
        TField* f = chain->ds.Field(0);
        // Tests for null and not for empty, since otherwise the rows that edit a value to empty
        // would skip their edit.
        if (!edited.isNull()) {
            chain->ds.Edit();
            f->setAsString(edited);
        }
        QCOMPARE(f->DisplayText(), shown);
        QCOMPARE(f->Text(), shown); // the in-place editor starts from the placeholder
        QCOMPARE(f->displayTextAt(0), shown);
        // Long text is wide in the chains of this table, so the 8-bit memo's two placeholders are
        // checked directly. They do not depend on the row.
        QCOMPARE(longValuePlaceholder(ftMemo, true), QStringLiteral("(Memo)"));
        QCOMPARE(longValuePlaceholder(ftMemo, false), QStringLiteral("(MEMO)"));
    }

    // The rules every layer reads: the grid's placeholder and in-place editor,
    // the memo viewer's bytes-or-text, the field's UTF-8-or-Latin-1, the viewer
    // a column routes to. Wide memos are long yet typed into the cell.
    void typeRules_data() {
        // The types and viewers go through the table as int and are cast back in the test.
        QTest::addColumn<int>("type");
        QTest::addColumn<QString>("name");
        QTest::addColumn<bool>("isLong");
        QTest::addColumn<bool>("inPlace");
        QTest::addColumn<bool>("wide");
        QTest::addColumn<int>("viewer");
        const auto row = [](const char* tag, TFieldType t, const char* name, bool isLong,
                            bool inPlace, bool wide, FieldViewer viewer) {
            QTest::newRow(tag) << int(t) << QString::fromLatin1(name) << isLong << inPlace << wide
                               << int(viewer);
        };
        using enum FieldViewer;
        row("unknown: nothing edits it", ftUnknown, "Unknown", false, false, false, None);
        row("8-bit string", ftString, "String", false, true, false, None);
        row("wide string", ftWideString, "WideString", false, true, true, None);
        row("smallint", ftSmallint, "Smallint", false, true, false, None);
        row("integer", ftInteger, "Integer", false, true, false, None);
        row("largeint", ftLargeint, "Largeint", false, true, false, None);
        row("boolean", ftBoolean, "Boolean", false, true, false, None);
        row("float", ftFloat, "Float", false, true, false, None);
        row("decimal", ftFMTBcd, "FMTBcd", false, true, false, None);
        row("date", ftDate, "Date", false, true, false, None);
        row("time", ftTime, "Time", false, true, false, None);
        row("timestamp", ftTimeStamp, "TimeStamp", false, true, false, None);
        row("bytes: long, no viewer", ftBytes, "Bytes", true, false, false, None);
        row("varbytes: long, no viewer", ftVarBytes, "VarBytes", true, false, false, None);
        row("blob: the binary viewer", ftBlob, "Blob", true, false, false, Binary);
        row("8-bit memo: the text viewer only", ftMemo, "Memo", true, false, false, Text);
        row("wide memo: the text viewer and the cell", ftWideMemo, "WideMemo", true, true, true,
            Text);
    }
    void typeRules() {
        QFETCH(int, type);
        QFETCH(QString, name);
        QFETCH(bool, isLong);
        QFETCH(bool, inPlace);
        QFETCH(bool, wide);
        QFETCH(int, viewer);
        const auto t = TFieldType(type);
        const FieldTypeTraits& traits = fieldTypeTraits(t);
        // The entry must name the very type that was asked for, so entries out of step with the
        // enum are caught here.
        QCOMPARE(int(traits.type), type);
        QCOMPARE(fieldTypeName(t), name);
        QCOMPARE(isLongFieldType(t), isLong);
        QCOMPARE(traits.editableInPlace, inPlace);
        QCOMPARE(traits.wide, wide);
        QCOMPARE(int(traits.viewer), viewer);
        // A viewer is only for values the grid does not show in full.
        QVERIFY(traits.viewer == FieldViewer::None || traits.isLong);
        // The placeholder is built from the type's name, as it stands for a null and in capitals
        // for a value: "(WideMemo)" and "(WIDEMEMO)". This holds for the short types too, though
        // they show their values in full.
        QCOMPARE(longValuePlaceholder(t, true), "(" + name + ")");
        QCOMPARE(longValuePlaceholder(t, false), "(" + name.toUpper() + ")");
    }
    // Tries one value past ftWideMemo and one below zero, so the lookup has to check both ends
    // before it uses a type to find its entry.
    void typeOutsideTheEnumReadsAsUnknown() {
        const FieldTypeTraits& traits = fieldTypeTraits(TFieldType(ftWideMemo + 1));
        QCOMPARE(traits.type, ftUnknown);
        QCOMPARE(fieldTypeName(TFieldType(-1)), QStringLiteral("Unknown"));
    }

    void longValuesSurviveIntact() {
        // The length is given because the constructor would otherwise stop at the first zero byte
        // and leave the value empty.
        const QByteArray small("\0a\0", 3);
        const QByteArray mib = bytesWithZeros(1 << 20);
        // Three characters of three bytes each and a line break make 10 bytes, so 300000 repeats
        // come to 3,000,000 bytes. Characters of several bytes would show a value cut or joined in
        // the wrong place.
        const QString wide =
            QString(QStringLiteral("가나다\n")).repeated(300000); // ~3 MiB of UTF-8
        std::vector<FakeRow> rows{
            {small, wide.toUtf8()}, {mib, std::nullopt}, {QByteArray(""), QByteArray("")}};
        Chain chain({{"b", ColumnKind::Bytes}, {"m", ColumnKind::LongText}}, rows);
        TClientDataSet& ds = chain.ds;
        // The two field pointers are fetched once and follow the current record, so the same
        // pointers read each row after Next, First or Last.
        TField* b = ds.Field(0);
        TField* m = ds.Field(1);
        QCOMPARE(b->AsBytes(), small);
        QCOMPARE(m->AsString(), wide);
        ds.Next();
        QCOMPARE(b->AsBytes(), mib);
        QVERIFY(m->IsNull());
        ds.Next();
        QVERIFY(!b->IsNull()); // an empty value from the server is not null
        QCOMPARE(b->AsBytes(), QByteArray());

        // Edited and posted: the new value is whole, the old one stays in the change log.
        const QByteArray bigger = bytesWithZeros(3 << 20) + '\0';
        // The value being replaced has 3 bytes and the new one 3 MiB and one more, so it cannot be
        // written over the old one in place. The zero added at its end would be lost if trailing
        // zeros were trimmed.
        ds.First();
        ds.Edit();
        b->setAsBytes(bigger);
        QCOMPARE(b->AsBytes(), bigger);
        ds.Post();
        // Leaving the row and coming back makes the next checks read the posted record and not
        // what was left from editing it.
        ds.Last();
        ds.First();
        QCOMPARE(b->AsBytes(), bigger);
        QCOMPARE(m->AsString(), wide);
        // The log entry refers to both versions of the record, so the old value has to stay
        // readable after the post, as long as the change is in the log.
        const TChange c = ds.changeLog().at(0);
        QCOMPARE(ds.changeValue(c.before, 0).toByteArray(), small);
        QCOMPARE(ds.changeValue(c.after, 0).toByteArray(), bigger);
    }

    // Values larger than the arena's first chunks but kept among the small ones.
    void valuesBetweenChunkSizesSurvive() {
        // 100 KiB and 200 KiB. The first value is the beginning of the second, so a mix-up of the
        // two shows in the length; reading the first value again from the third row shows that
        // storing the second did not damage its neighbours.
        const QByteArray a = bytesWithZeros(100 << 10), b = bytesWithZeros(200 << 10);
        Chain chain({{"b", ColumnKind::Bytes}}, {{a}, {b}, {a}});
        TClientDataSet& ds = chain.ds;
        QCOMPARE(ds.Field(0)->AsBytes(), a);
        ds.Next();
        QCOMPARE(ds.Field(0)->AsBytes(), b);
        ds.Next();
        QCOMPARE(ds.Field(0)->AsBytes(), a);
    }

    void latin1TextKeepsItsBytes() {
        // The byte E9 is é in Latin-1 but no valid UTF-8 on its own, so decoding it the wrong way
        // could not give the expected text.
        Chain chain({{"s", ColumnKind::String}}, {{QByteArray("caf\xe9")}});
        chain.source.utf8 = false; // read at the next opening
        // The chain was already opened when it was built, so the column must be mapped again for
        // the 8-bit type to take effect.
        chain.reopen();
        TField* s = chain.ds.Field(0);
        QCOMPARE(s->DataType(), ftString);
        QCOMPARE(s->AsString(), QStringLiteral("café"));
        QCOMPARE(s->AsBytes(), QByteArray("caf\xe9"));
        chain.ds.Edit();
        s->setAsString(QStringLiteral("naïve"));
        // The edit must be encoded in Latin-1 as well: ï is the single byte EF, where UTF-8 would
        // take two.
        QCOMPARE(s->AsBytes(), QByteArray("na\xefve"));
    }
};

// Runs the tests without creating an application object, so a test added here cannot rely on an
// event loop or on the application's paths.
QTEST_APPLESS_MAIN(TestFields)
#include "tst_fields.moc"
