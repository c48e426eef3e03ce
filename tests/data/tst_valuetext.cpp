// The parsers of server and user text at the edges of each type's range and
// with malformed input: what they accept, and the text a value formats back
// to. Run under the sanitizers, the table also guards the overflow checks.
#include "valuetext.h"

#include <QTest>
#include <limits>

namespace {

// Selects the parser in parseAndFormat(). The test tables carry it as int, because a column's type
// has to be known to Qt's meta-type system.
enum Kind { Int, Double, Float, Decimal, Date, Time, Timestamp };
// The three kinds of value in the DateStyle table: a date is compared in days, the two timestamps
// by their wall time, and only the last has a zone text.
enum Typed { DateValue, TimestampValue, TimestampTzValue };

// Parses `text` as `kind`; on success `out` is the value formatted again.
bool parseAndFormat(Kind kind, const std::string& text, std::string& out) {
    using namespace valuetext;
    bool hasOffset = false;
    int32_t offset = 0;
    switch (kind) {
    case Int: {
        int64_t v;
        if (!parseInt(text, v)) return false;
        out = std::to_string(v);
        return true;
    }
    case Double: {
        double v;
        if (!parseDouble(text, v)) return false;
        formatDouble(v, out);
        return true;
    }
    case Float: {
        float v;
        if (!parseFloat(text, v)) return false;
        formatFloat(v, out);
        return true;
    }
    case Decimal:
        // Goes from text to text without a binary number in between, so no digit is lost however
        // long the value is.
        return normalizeDecimal(text, out);
    case Date: {
        int32_t v;
        if (!parseDate(text, v)) return false;
        formatDate(v, out);
        return true;
    }
    case Time: {
        int64_t v;
        // An offset after a time is read but not formatted again, so only times without one can
        // give back their own text.
        if (!parseTime(text, v, hasOffset, offset)) return false;
        formatTime(v, out);
        return true;
    }
    case Timestamp: {
        int64_t v;
        if (!parseTimestamp(text, v, hasOffset, offset)) return false;
        // The offset just read goes back in, so the text returns in its own zone and not in UTC.
        formatTimestamp(v, hasOffset, offset, out);
        return true;
    }
    }
    return false;
}

} // namespace

class TestValueText : public QObject {
    Q_OBJECT
private slots:
    void edgesAndMalformedText_data() {
        QTest::addColumn<int>("kind");
        QTest::addColumn<QByteArray>("text");
        QTest::addColumn<bool>("accepted");
        QTest::addColumn<QByteArray>("formatted"); // null: the text itself
        // The default is a null QByteArray, not an empty one; the test takes null to mean that the
        // value formats back to the very text it was read from.
        auto ok = [](const char* name, Kind k, const QByteArray& text,
                     const QByteArray& shown = QByteArray()) {
            QTest::newRow(name) << int(k) << text << true << shown;
        };
        auto bad = [](const char* name, Kind k, const QByteArray& text) {
            QTest::newRow(name) << int(k) << text << false << QByteArray();
        };

        ok("bigint max", Int, "9223372036854775807");
        // The magnitude of the minimum is one more than the maximum, so it does not fit when it is
        // read as a positive number and negated afterwards.
        ok("bigint min", Int, "-9223372036854775808");
        bad("bigint max + 1", Int, "9223372036854775808");
        bad("integer, two signs", Int, "+-1");
        bad("integer, sign only", Int, "+");
        bad("integer, blank", Int, "");
        bad("integer, minus only", Int, "-");
        bad("integer, letter after digits", Int, "12a");
        // Eighteen digits fit in 64 bits whatever they are; with nineteen it depends on the
        // digits, as the bigint rows above show.
        ok("integer, eighteen digits", Int, "-999999999999999999");
        bad("double, two signs", Double, "+-1.5");
        bad("double overflow", Double, "1e309");
        // Both texts name the smallest denormal, and the formatter writes the shorter one.
        ok("double denormal min", Double, "4.9e-324", "5e-324");
        // A double keeps the sign of zero; a numeric, further down, loses it but keeps its three
        // decimals.
        ok("double minus zero", Double, "-0");
        bad("real overflow", Float, "3.5e38");
        ok("real max", Float, "3.4028235e38", "3.4028235e+38");
        // The exponent is written out in full: a 1 and 1000 zeros. For -1000 the 1 stands at the
        // thousandth decimal place, after 999 zeros.
        ok("numeric exponent 1000", Decimal, "1e1000", "1" + QByteArray(1000, '0'));
        ok("numeric exponent -1000", Decimal, "1e-1000", "0." + QByteArray(999, '0') + "1");
        // Exponents end at 1000, which bounds how much text a few typed characters can grow into.
        bad("numeric exponent 1001", Decimal, "1e1001");
        // The exponent is itself one more than the largest 64-bit integer, so reading it must not
        // overflow before it is compared with the limit.
        bad("numeric exponent beyond 64 bits", Decimal, "1e9223372036854775808");
        bad("numeric exponent with two signs", Decimal, "1e+-5");
        // The limit applies to the exponent, not to digits that are really there: this long value
        // passes unchanged.
        ok("numeric 131072 digits", Decimal, QByteArray(131072, '9'));
        ok("numeric minus zero", Decimal, "-0.000", "0.000");
        bad("numeric point only", Decimal, ".");
        ok("date last", Date, "5874897-12-31");
        ok("date first BC", Date, "4714-11-24 BC");
        ok("date infinity", Date, "infinity");
        bad("date year of 8 digits", Date, "99999999-01-01");
        // The calendar goes from 1 BC straight to 1 AD, so there is no year 0.
        bad("date year 0", Date, "0000-01-01");
        bad("date 30 February", Date, "2000-02-30");
        ok("time 24:00", Time, "24:00:00");
        // Half a microsecond rounds up, and the carry runs through seconds, minutes and hours to
        // 24:00:00, which is still a valid time.
        ok("time rounded up to 24:00", Time, "23:59:59.9999995", "24:00:00");
        // Only six fraction digits can be stored. The other 994 merely decide the rounding, and
        // must not overflow a counter on the way.
        ok("time, 1000 fraction digits carry", Time, "12:00:00." + QByteArray(1000, '9'),
           "12:00:01");
        // 24:00:00 is the very end of the range: a single microsecond more is refused.
        bad("time past 24:00", Time, "24:00:00.000001");
        bad("time, point without digits", Time, "12:00:00.");
        bad("time, leap second", Time, "23:59:60");
        ok("timestamp last", Timestamp, "294276-12-31 23:59:59.999999");
        bad("timestamp last day at 24:00: the end, which would not read back", Timestamp,
            "294276-12-31 24:00:00");
        // In UTC this is 23:00 on the last day. The formatter has no 24:00 for timestamps and
        // writes midnight of the next day, in a year that is accepted here because of the offset.
        ok("timestamptz last day at 24:00 east of UTC", Timestamp, "294276-12-31 24:00:00+01",
           "294277-01-01 00:00:00+01");
        bad("timestamp year after the last", Timestamp, "294277-01-01 00:00:00");
        bad("timestamptz, 24:00 on the day after the last", Timestamp, "294277-01-01 24:00:00-03");
        // Eleven hours earlier, in UTC, this is 294276-12-31 23:59:59.999999, the same instant as
        // the last timestamp above.
        ok("timestamptz, the last instant east of UTC", Timestamp,
           "294277-01-01 10:59:59.999999+11");
        bad("timestamptz, a day past the last", Timestamp, "294277-01-02 00:00:00+11");
        bad("timestamp year of 7 digits", Timestamp, "9999999-12-31 00:00:00");
        ok("timestamp first BC", Timestamp, "4714-11-24 00:00:00 BC");
        bad("timestamp year before the first", Timestamp, "4715-01-01 00:00:00 BC");
        bad("timestamp the day before the first", Timestamp, "4714-11-23 23:59:59 BC");
        // Offsets stay below 16 hours in either direction; the next row is one second more.
        ok("timestamp, largest offset", Timestamp, "2000-01-01 12:00:00+15:59:59");
        bad("timestamp, offset of 16 hours", Timestamp, "2000-01-01 12:00:00+16:00");
        // The era is written after the offset, not after the date.
        ok("timestamp, offset and BC", Timestamp, "2000-01-01 12:00:00-03 BC");
        ok("timestamp -infinity", Timestamp, "-infinity");
        bad("timestamp, T without time", Timestamp, "2000-01-01T");
    }
    void edgesAndMalformedText() {
        QFETCH(int, kind);
        QFETCH(QByteArray, text);
        QFETCH(bool, accepted);
        QFETCH(QByteArray, formatted);
        std::string out;
        // For refused text only the return value is checked; what is left in `out` then has no
        // meaning.
        QCOMPARE(parseAndFormat(Kind(kind), text.toStdString(), out), accepted);
        if (accepted)
            QCOMPARE(QByteArray::fromStdString(out), formatted.isNull() ? text : formatted);
    }

    // With extra_float_digits 0 the server rounds the ends of the range to 15
    // (float4: 6) digits, past the range: they order as the largest value,
    // or as zero, and user text of the same kind is still refused.
    // A numeric(p, s) column's values as PostgreSQL 15 stores them (each row
    // checked against the server: select '<text>'::numeric(p, s)).
    void decimalsFitTheirColumnAsTheServerStoresThem_data() {
        // numeric(p, s) holds p digits in all, s of them after the point, so p - s are left before
        // it. A negative s rounds to the left of the point, and s may also be greater than p.
        QTest::addColumn<QString>("text");
        QTest::addColumn<int>("precision");
        QTest::addColumn<int>("scale");
        QTest::addColumn<QString>("stored"); // empty: numeric field overflow
        auto row = [](const char* name, const char* text, int p, int s, const char* stored) {
            QTest::newRow(name) << QString(text) << p << s << QString(stored);
        };
        // Twelve digits with two decimals leave ten before the point, all of them used here.
        row("full precision, negative", "-9999999999.99", 12, 2, "-9999999999.99");
        row("sign and point count for nothing", "-123.45", 5, 2, "-123.45");
        row("padded to the scale", "1.2", 5, 2, "1.20");
        row("integer padded", "7", 5, 2, "7.00");
        row("more fraction digits are rounded", "1.234", 5, 2, "1.23");
        // The tie is decided on the decimal digits themselves. As a binary double 1.235 would not
        // be an exact half, and the result would depend on the representation error.
        row("half rounds away from zero", "1.235", 5, 2, "1.24");
        row("half rounds away from zero, negative", "-1.235", 5, 2, "-1.24");
        // The carry adds a digit, but 100.00 has five and still fits. In the next row 1000.00 has
        // six, so the range has to be checked after rounding, not before.
        row("rounding carries", "99.995", 5, 2, "100.00");
        row("rounding carries past the precision", "999.995", 5, 2, "");
        row("one digit too many before the point", "1234.5", 5, 2, "");
        row("over the range, precision 8", "123456789", 8, 2, "");
        row("largest value", "999999.99", 8, 2, "999999.99");
        // Once all digits are zero the sign goes too: the result is "0.00", not "-0.00".
        row("small negative rounds to zero, unsigned", "-0.001", 5, 2, "0.00");
        row("zero", "0", 5, 2, "0.00");
        // Rounding halves to the even neighbour would give 2 here.
        row("scale 0 rounds to integers", "2.5", 3, 0, "3");
        row("scale 0, overflow after rounding", "999.5", 3, 0, "");
        // Scale -2 counts in hundreds: 12345 becomes 123 hundreds, well within five digits.
        row("negative scale rounds to hundreds", "12345", 5, -2, "12300");
        row("negative scale, half up", "-150", 3, -2, "-200");
        row("negative scale, rounds to zero", "49", 2, -2, "0");
        // Rounds to 999 hundreds, the most that three digits hold. One more in the last place,
        // 99950, gives 1000 hundreds and overflows.
        row("negative scale, largest", "99949", 3, -2, "99900");
        row("negative scale, overflow", "99950", 3, -2, "");
        // The unit is 0.00001 and three digits count it, so the first two decimals must be zero.
        // 0.01 would be 1000 units, one digit too many.
        row("scale over precision", "0.00999", 3, 5, "0.00999");
        row("scale over precision, rounded", "0.001234", 3, 5, "0.00123");
        row("scale over precision, overflow", "0.01", 3, 5, "");
        row("NaN fits any column", "NaN", 5, 2, "NaN");
        // normalizeDecimal() accepts the infinities, so it is fitDecimal() that has to refuse
        // them; NaN passes both.
        row("infinity fits none", "Infinity", 5, 2, "");
        row("minus infinity fits none", "-Infinity", 5, 2, "");
    }
    void decimalsFitTheirColumnAsTheServerStoresThem() {
        QFETCH(QString, text);
        QFETCH(int, precision);
        QFETCH(int, scale);
        QFETCH(QString, stored);
        std::string value;
        QVERIFY(valuetext::normalizeDecimal(text.toStdString(), value));
        // Kept to show that a failed fit leaves the value as it was, so a caller can still quote
        // it in an error message.
        const std::string before = value;
        const bool fits = valuetext::fitDecimal(value, precision, scale);
        QCOMPARE(fits, !stored.isEmpty());
        QCOMPARE(QString::fromStdString(value), fits ? stored : QString::fromStdString(before));
    }

    // The result is p nines moved by the scale: for (5, 2) it is 99999 / 100 = 999.99, for (2, -3)
    // it is 99 * 1000 = 99000, and for (3, 5) it is 999 / 100000 = 0.00999.
    void largestDecimalOfAColumn() {
        QCOMPARE(valuetext::largestDecimal(5, 2), std::string("999.99"));
        QCOMPARE(valuetext::largestDecimal(12, 2), std::string("9999999999.99"));
        QCOMPARE(valuetext::largestDecimal(3, 0), std::string("999"));
        QCOMPARE(valuetext::largestDecimal(2, -3), std::string("99000"));
        QCOMPARE(valuetext::largestDecimal(3, 5), std::string("0.00999"));
        QCOMPARE(valuetext::largestDecimal(2, 2), std::string("0.99"));
    }

    // Sets the reader of server text against the parser of user text. The first brings a value
    // that rounding pushed out of range back to the nearest end; the second refuses it, since a
    // user who types it has asked for a number that does not exist.
    void roundedServerFloatsKeepTheirPlace_data() {
        QTest::addColumn<QByteArray>("text");
        QTest::addColumn<bool>("float4");
        QTest::addColumn<bool>("read");      // the server's text
        QTest::addColumn<double>("value");   // as read
        QTest::addColumn<bool>("userValue"); // accepted from a user
        const double max = std::numeric_limits<double>::max();
        // The largest double is 1.7976931348623157e308. Cut to 15 digits it rounds up to this
        // text, which lies above the range, so the reader gives the maximum back.
        QTest::newRow("largest double")
            << QByteArray("1.79769313486232e+308") << false << true << max << false;
        QTest::newRow("lowest double")
            << QByteArray("-1.79769313486232e+308") << false << true << -max << false;
        // The smallest denormal is about 4.9e-324, and 2e-324 is less than half of it, so the
        // nearest double is zero.
        QTest::newRow("below the smallest denormal")
            << QByteArray("2e-324") << false << true << 0.0 << false;
        QTest::newRow("in range: as written")
            << QByteArray("1e+300") << false << true << 1e300 << true;
        // The same at six digits: the largest float is 3.4028235e38, and 3.40283e+38 is above it.
        QTest::newRow("largest float4") << QByteArray("3.40283e+38") << true << true
                                        << double(std::numeric_limits<float>::max()) << false;
        // The same overflow spelled out in 401 digits gets no such leniency: both functions refuse
        // it, and the value column goes unchecked.
        QTest::newRow("past the range without exponent: never written, refused")
            << ("1" + QByteArray(400, '0')) << false << false << 0.0 << false;
    }
    void roundedServerFloatsKeepTheirPlace() {
        QFETCH(QByteArray, text);
        QFETCH(bool, float4);
        QFETCH(bool, read);
        QFETCH(double, value);
        QFETCH(bool, userValue);
        const std::string t = text.toStdString();
        if (float4) {
            float f = 1;
            QCOMPARE(valuetext::readRoundedFloat(t, f), read);
            if (read) QCOMPARE(double(f), value);
            QCOMPARE(valuetext::parseFloat(t, f), userValue);
        } else {
            // Starts at 1 so that a reader that returned true without storing anything would not
            // pass the row that expects zero.
            double d = 1;
            QCOMPARE(valuetext::readRoundedDouble(t, d), read);
            if (read) QCOMPARE(d, value);
            // Has to come last, since it writes to the same variable that was just compared.
            QCOMPARE(valuetext::parseDouble(t, d), userValue);
        }
    }

    // The extreme finite values stay inside the infinities, so they order
    // between them, also once a timestamp with time zone is moved to UTC.
    void extremesStayInsideTheInfinities() {
        using namespace valuetext;
        int64_t first = 0, last = 0;
        bool hasOffset;
        int32_t east = 0, west = 0;
        // Subtracting the offset moves this back to 4714-11-22 08:00:02 BC in UTC, earlier than
        // the first timestamp without a zone. The constant for minus infinity therefore needs room
        // below the plain range.
        QVERIFY(parseTimestamp("4714-11-23 00:00:01+15:59:59 BC", first, hasOffset, east));
        // The opposite end: 24:00 plus 15:59:59 is 294277-01-01 15:59:59 in UTC, beyond the last
        // timestamp without a zone.
        QVERIFY(parseTimestamp("294276-12-31 24:00:00-15:59:59", last, hasOffset, west));
        // The parser returns wall time and offset separately; UTC is the first minus the second,
        // with the offset in seconds widened to 64 bits before it is multiplied into microseconds.
        QVERIFY(kTimestampMinusInfinity < first - int64_t(east) * kMicrosPerSecond);
        QVERIFY(last - int64_t(west) * kMicrosPerSecond < kTimestampInfinity);
        int32_t firstDay = 0, lastDay = 0;
        QVERIFY(parseDate("4714-11-24 BC", firstDay));
        QVERIFY(parseDate("5874897-12-31", lastDay));
        // Dates have no zone to move them, so their first and last day are compared directly.
        QVERIFY(kDateMinusInfinity < firstDay && lastDay < kDateInfinity);
    }

    // The quick readers of the server's ISO texts accept exactly what the
    // formatters write, and read it as the general parsers do; anything else
    // is left to those parsers.
    void canonicalTextsReadAsTheParsersDo_data() {
        QTest::addColumn<int>("kind");
        QTest::addColumn<QByteArray>("text");
        QTest::addColumn<bool>("canonical");
        const auto row = [](const char* name, Kind kind, const char* text, bool canonical) {
            QTest::newRow(name) << int(kind) << QByteArray(text) << canonical;
        };
        row("date", Date, "2024-02-29", true);
        row("date, first year", Date, "0001-01-01", true);
        // The shape is right, but 2023 has no 29 February: the quick reader has to check the
        // calendar, not just the digits.
        row("date, not in the calendar", Date, "2023-02-29", false);
        row("date BC", Date, "0044-03-15 BC", false);
        row("date, five-digit year", Date, "12345-01-01", false);
        row("date, one-digit month", Date, "2024-3-05", false);
        row("date infinity", Date, "infinity", false);
        row("time", Time, "23:59:59.999999", true);
        // Valid for parseTime(), but outside what the quick reader takes, so it falls back to that
        // parser.
        row("time 24:00", Time, "24:00:00", false);
        // The formatter drops trailing zeros, so this text would not come back as it was read.
        row("time, fraction with trailing zero", Time, "10:00:00.50", false);
        row("time, seven fraction digits", Time, "10:00:00.1234567", false);
        row("time with offset", Time, "10:00:00+02", false);
        row("timestamp", Timestamp, "2024-03-05 19:15:00.5", true);
        row("timestamp, T", Timestamp, "2024-03-05T19:15:00", false);
        row("timestamp, minutes only", Timestamp, "2024-03-05 19:15", false);
        row("timestamp BC", Timestamp, "0044-03-15 12:00:00 BC", false);
        row("timestamp with offset, hours", Timestamp, "2024-03-05 19:15:00+05", true);
        row("timestamp with offset, minutes", Timestamp, "2024-03-05 19:15:00.25-03:30", true);
        row("timestamp with offset zero", Timestamp, "2024-03-05 19:15:00+00", true);
        // The formatter writes a zero offset as +00, so -00 is not canonical although it means the
        // same. In the same way +05:00 is not, because whole hours are written without minutes.
        row("timestamp with offset -00", Timestamp, "2024-03-05 19:15:00-00", false);
        row("timestamp with offset :00", Timestamp, "2024-03-05 19:15:00+05:00", false);
        // Local mean time offsets can have seconds; these too are left to the general parser.
        row("timestamp with offset seconds", Timestamp, "1890-01-01 00:00:00+00:53:28", false);
        row("timestamp with offset, four digits", Timestamp, "2024-03-05 19:15:00+0530", false);
    }
    void canonicalTextsReadAsTheParsersDo() {
        using namespace valuetext;
        QFETCH(int, kind);
        QFETCH(QByteArray, text);
        QFETCH(bool, canonical);
        const std::string t = text.toStdString();
        // "2024-03-05 19:15:00" is 19 characters long, so a sign counts as an offset only from
        // there on. A search from the start would stop at the dashes of the date.
        const bool zoned =
            kind == Timestamp && t.size() > 19 &&
            (t.find('+', 19) != std::string::npos || t.find('-', 19) != std::string::npos);
        int64_t quick = 0, parsed = 0;
        int32_t quickDays = 0, quickOffset = 0, offset = 0;
        bool hasOffset = false, accepted = false;
        switch (kind) {
        // Dates are read into 32 bits and widened, so that one comparison at the end serves all
        // three kinds.
        case Date:
            accepted = readCanonicalDate(t, quickDays);
            quick = quickDays;
            break;
        case Time:
            accepted = readCanonicalTime(t, quick);
            break;
        default:
            accepted = zoned ? readCanonicalTimestampTz(t, quick, quickOffset)
                             : readCanonicalTimestamp(t, quick);
        }
        QCOMPARE(accepted, canonical);
        // For refused text nothing more is promised: the general parsers may accept it, as they do
        // 24:00:00, or refuse it too.
        if (!canonical) return;
        std::string out;
        // Canonical also means that the value formats back to the same characters, not just to the
        // same value.
        QVERIFY(parseAndFormat(Kind(kind), t, out));
        QCOMPARE(QByteArray::fromStdString(out), text);
        if (kind == Date) {
            int32_t days = 0;
            QVERIFY(parseDate(t, days));
            parsed = days;
        } else if (kind == Time) {
            QVERIFY(parseTime(t, parsed, hasOffset, offset));
        } else {
            QVERIFY(parseTimestamp(t, parsed, hasOffset, offset));
            // For 19:15:00+05 the general parser gives the wall time 19:15 and 18000 seconds, the
            // quick reader 14:15 UTC. Without an offset nothing is subtracted.
            parsed -=
                int64_t(offset) * kMicrosPerSecond; // the instant, as the quick reader gives it
            QCOMPARE(quickOffset, offset);
        }
        QCOMPARE(quick, parsed);
    }

    // Every value the formatters write in the ISO style reads back through the
    // quick readers: a walk over four-digit years, fractions and offsets.
    void formattedValuesReadBackQuickly() {
        using namespace valuetext;
        // A fixed start makes every run walk the same values, so a failure can be repeated. It
        // must not be zero, because the shifts and exclusive ors below would then give zero for
        // ever.
        uint64_t seed = 0x9e3779b97f4a7c15u;
        const auto next = [&seed] {
            seed ^= seed << 13;
            seed ^= seed >> 7;
            seed ^= seed << 17;
            return seed;
        };
        int32_t firstDay = 0, lastDay = 0;
        QVERIFY(parseDate("0001-01-01", firstDay) && parseDate("9999-12-31", lastDay));
        // In seconds: +05:30 is 19800, -03:30 is -12600, +12:45 is 45900 and -14:00 is -50400. All
        // are whole minutes, because the quick reader does not take offsets with seconds.
        const int32_t offsets[] = {0, 3600, -3600, 19800, -12600, 45900, -50400};
        for (int k = 0; k < 200000; ++k) {
            // The + 1 makes the last day reachable, so both ends of the four-digit years are in
            // the walk.
            const int32_t day = firstDay + int32_t(next() % uint64_t(lastDay - firstDay + 1));
            int64_t clock = int64_t(next() % uint64_t(kMicrosPerDay));
            // A random clock almost never falls on a whole second, so every third one is cut down
            // to it to cover texts without a fraction. As 3 and 7 have no common factor, each
            // offset meets both forms.
            if (k % 3 == 0) clock -= clock % kMicrosPerSecond; // whole seconds too
            const int32_t offset = offsets[k % 7];
            const int64_t wall = int64_t(day) * kMicrosPerDay + clock;
            std::string date, time, stamp, stampTz;
            formatDate(day, date);
            formatTime(clock, time);
            formatTimestamp(wall, false, 0, stamp);
            // The text shows the wall time, so its year keeps four digits even where the instant
            // in UTC falls just outside them.
            formatTimestamp(wall, true, offset, stampTz);
            int32_t days = 0, readOffset = 0;
            int64_t micros = 0, readWall = 0, utc = 0;
            // Checked in one condition instead of a macro for each value: 200000 rounds stay fast,
            // and a failure prints all four texts together. The zoned text must give the instant,
            // wall time minus offset, and not the wall time.
            if (!readCanonicalDate(date, days) || days != day || !readCanonicalTime(time, micros) ||
                micros != clock || !readCanonicalTimestamp(stamp, readWall) || readWall != wall ||
                !readCanonicalTimestampTz(stampTz, utc, readOffset) || readOffset != offset ||
                utc != wall - int64_t(offset) * kMicrosPerSecond)
                QFAIL(qPrintable(
                    QString::fromStdString(date + " | " + time + " | " + stamp + " | " + stampTz)));
        }
    }

    // bytea in either of the server's outputs decodes to its bytes, exactly
    // as many as byteaSize() says; an escape that is none loses its backslash.
    void decodesBytea_data() {
        QTest::addColumn<QByteArray>("text");
        QTest::addColumn<QByteArray>("bytes");
        // The literal is split before the A because a hex escape would take it as a further digit,
        // and the length is given because the first byte is a zero.
        QTest::newRow("hex") << QByteArray(R"(\x00ff7f41)")
                             << QByteArray("\0\xff\x7f"
                                           "A",
                                           4);
        QTest::newRow("hex, upper case digits")
            << QByteArray(R"(\xDEADbeef)") << QByteArray("\xde\xad\xbe\xef");
        QTest::newRow("hex, empty") << QByteArray(R"(\x)") << QByteArray();
        // Long values are decoded 16 bytes at a time: every byte value, both
        // cases of the letters, a length that leaves a tail, and a block with
        // a character that is no digit (read as 0, as in short values).
        QByteArray all, allHex = "\\x", allUpper = "\\x";
        // Numbers below 16 have one hex digit and are padded to two. Only the digits are made
        // upper case; the x of the prefix stays small.
        for (int b = 0; b < 256; ++b) {
            all += char(b);
            allHex += QByteArray::number(b, 16).rightJustified(2, '0');
            allUpper += QByteArray::number(b, 16).rightJustified(2, '0').toUpper();
        }
        QTest::newRow("hex, every byte") << allHex << all;
        QTest::newRow("hex, every byte, upper case") << allUpper << all;
        // 34 digits are 17 bytes: one full block of 16 and a tail of one.
        QTest::newRow("hex, 17 bytes") << "\\x" + allHex.mid(2, 34) << all.left(17);
        QByteArray broken = allHex;
        broken[2 + 2 * 40] = 'g';  // high digit of byte 40
        // Above 127, and so negative where char is signed: a lookup by this character must not use
        // it as a negative index.
        broken[2 + 2 * 41 + 1] = '\xc3'; // low digit of byte 41
        QByteArray brokenBytes = all;
        // Byte 40 is 0x28; with its high digit read as 0 it becomes 0x08. Byte 41 is 0x29; without
        // its low digit it becomes 0x20. The neighbours in the block must not change.
        brokenBytes[40] = char(40 & 0x0f);
        brokenBytes[41] = char(41 & 0xf0);
        QTest::newRow("hex, not a digit in a block") << broken << brokenBytes;
        QTest::newRow("escape, plain text") << QByteArray("between") << QByteArray("between");
        QTest::newRow("escape, empty") << QByteArray("") << QByteArray();
        QTest::newRow("escape, octal")
            << QByteArray(R"(\000\001\177\200\377)") << QByteArray("\0\x01\x7f\x80\xff", 5);
        QTest::newRow("escape, octal between text")
            << QByteArray(R"(a\012b\134c)") << QByteArray("a\nb\\c");
        QTest::newRow("escape, doubled backslash") << QByteArray(R"(\\)") << QByteArray("\\");
        // Read from the left: a doubled backslash gives one, 000 is plain text, the next doubled
        // backslash gives one, and the remaining \000 is a zero byte. That makes six bytes, so
        // backslashes have to be consumed in pairs.
        QTest::newRow("escape, backslashes before digits")
            << QByteArray(R"(\\000\\\000)") << QByteArray("\\000\\\0", 6);
        // Octal 400 is 256, more than a byte holds, so this is not an escape and only the
        // backslash goes.
        QTest::newRow("escape, first digit above 3 is no octal")
            << QByteArray(R"(\400)") << QByteArray("400");
        QTest::newRow("escape, too few digits") << QByteArray(R"(\07x)") << QByteArray("07x");
        QTest::newRow("escape, backslash at the end") << QByteArray(R"(ab\)") << QByteArray("ab");
        QTest::newRow("escape, backslash before a letter")
            << QByteArray(R"(\q)") << QByteArray("q");
        // The prefix means hex only at the start of the text; elsewhere the backslash is dropped
        // and the rest is kept as letters.
        QTest::newRow("escape, x not at the start") << QByteArray(R"(a\x41)") << QByteArray("ax41");
    }
    void decodesBytea() {
        QFETCH(QByteArray, text);
        QFETCH(QByteArray, bytes);
        // A view with its length, not a C string. It points into `text`, which has to stay
        // unchanged while it is used.
        const std::string_view t(text.constData(), size_t(text.size()));
        // A caller sizes its buffer by this, so it must agree with what decodeBytea() writes, for
        // malformed text as well.
        QCOMPARE(valuetext::byteaSize(t), size_t(bytes.size()));
        // One byte more than needed, marked, to see nothing is written past the end.
        QByteArray out(bytes.size() + 1, '#');
        QCOMPARE(valuetext::decodeBytea(t, out.data()), size_t(bytes.size()));
        QCOMPARE(out.left(bytes.size()), bytes);
        QCOMPARE(out.back(), '#');
    }

    void readsTheDateStyleSetting_data() {
        QTest::addColumn<QByteArray>("setting");
        QTest::addColumn<int>("style");
        QTest::addColumn<int>("order");
        QTest::addColumn<bool>("dayFirst");
        using S = valuetext::DateStyle;
        using O = valuetext::DateOrder;
        QTest::newRow("as the server reports it")
            << QByteArray("SQL, DMY") << int(S::SQL) << int(O::DMY) << true;
        QTest::newRow("any case") << QByteArray("postgres, ymd") << int(S::Postgres) << int(O::YMD)
                                  << false;
        QTest::newRow("German alone is day first")
            << QByteArray("German") << int(S::German) << int(O::DMY) << true;
        // The order is kept as MDY, yet the day comes first: dayFirst() depends on the style as
        // well as on the order, so code that places the fields must ask it and not look at the
        // order alone.
        QTest::newRow("German with MDY still writes the day first")
            << QByteArray("German, MDY") << int(S::German) << int(O::MDY) << true;
        QTest::newRow("older word for DMY")
            << QByteArray("ISO, European") << int(S::ISO) << int(O::DMY) << true;
        // Unknown words are no error; the result falls back to ISO, MDY.
        QTest::newRow("nothing understood: ISO, MDY")
            << QByteArray("bogus") << int(S::ISO) << int(O::MDY) << false;
    }
    void readsTheDateStyleSetting() {
        QFETCH(QByteArray, setting);
        QFETCH(int, style);
        QFETCH(int, order);
        QFETCH(bool, dayFirst);
        const valuetext::DateFormat f = valuetext::readDateStyle(setting.toStdString());
        QCOMPARE(int(f.style), style);
        QCOMPARE(int(f.order), order);
        QCOMPARE(f.dayFirst(), dayFirst);
    }

    // The server's own output (PostgreSQL 15, TimeZone Asia/Kolkata unless
    // said) for date '2024-03-05', timestamp '2024-03-05 13:45:00.5',
    // timestamptz '2024-03-05 13:45:00.5+00', timestamp '0044-03-15 12:00 BC',
    // timestamptz '0044-03-15 12:00 BC', date '0044-03-15 BC', timestamp
    // '10000-01-01' and 'infinity'::timestamptz: each reads to the value and
    // formats back to the same text.
    void readsAndWritesTheServersTextInEveryStyle_data() {
        QTest::addColumn<QByteArray>("dateStyle");
        QTest::addColumn<int>("kind");
        QTest::addColumn<QByteArray>("server");
        QTest::addColumn<QByteArray>("value"); // the date or the wall time, ISO
        QTest::addColumn<QByteArray>("zone");  // the abbreviation written, with time zone
        struct Value {
            const char* what;
            Typed kind;
            const char* iso;
            const char* zone;
        };
        // The order matters: texts[k] of every style below is the server's text of values[k]. The
        // third value is 13:45 UTC, which is 19:15 at +05:30. A null zone marks the kinds that
        // have none, an empty one a zoned value that shows none.
        const Value values[] = {
            {"date", DateValue, "2024-03-05", nullptr},
            {"timestamp", TimestampValue, "2024-03-05 13:45:00.5", nullptr},
            {"timestamptz", TimestampTzValue, "2024-03-05 19:15:00.5", "IST"},
            {"timestamp BC", TimestampValue, "0044-03-15 12:00:00 BC", nullptr},
            {"timestamptz BC, local mean time", TimestampTzValue, "0044-03-15 12:00:00 BC", "LMT"},
            {"date BC", DateValue, "0044-03-15 BC", nullptr},
            {"timestamp, five-digit year", TimestampValue, "10000-01-01 00:00:00", nullptr},
            {"timestamptz infinity", TimestampTzValue, "infinity", ""},
        };
        // SQL with YMD gives the same texts as with MDY, and German with MDY the same as with DMY:
        // these styles have no form of their own for that order.
        const struct {
            const char* setting;
            const char* texts[8];
        } styles[] = {
            {"SQL, DMY",
             {"05/03/2024", "05/03/2024 13:45:00.5", "05/03/2024 19:15:00.5 IST",
              "15/03/0044 12:00:00 BC", "15/03/0044 12:00:00 LMT BC", "15/03/0044 BC",
              "01/01/10000 00:00:00", "infinity"}},
            {"SQL, MDY",
             {"03/05/2024", "03/05/2024 13:45:00.5", "03/05/2024 19:15:00.5 IST",
              "03/15/0044 12:00:00 BC", "03/15/0044 12:00:00 LMT BC", "03/15/0044 BC",
              "01/01/10000 00:00:00", "infinity"}},
            {"SQL, YMD",
             {"03/05/2024", "03/05/2024 13:45:00.5", "03/05/2024 19:15:00.5 IST",
              "03/15/0044 12:00:00 BC", "03/15/0044 12:00:00 LMT BC", "03/15/0044 BC",
              "01/01/10000 00:00:00", "infinity"}},
            {"Postgres, DMY",
             {"05-03-2024", "Tue 05 Mar 13:45:00.5 2024", "Tue 05 Mar 19:15:00.5 2024 IST",
              "Fri 15 Mar 12:00:00 0044 BC", "Fri 15 Mar 12:00:00 0044 LMT BC", "15-03-0044 BC",
              "Sat 01 Jan 00:00:00 10000", "infinity"}},
            {"Postgres, MDY",
             {"03-05-2024", "Tue Mar 05 13:45:00.5 2024", "Tue Mar 05 19:15:00.5 2024 IST",
              "Fri Mar 15 12:00:00 0044 BC", "Fri Mar 15 12:00:00 0044 LMT BC", "03-15-0044 BC",
              "Sat Jan 01 00:00:00 10000", "infinity"}},
            {"German, DMY",
             {"05.03.2024", "05.03.2024 13:45:00.5", "05.03.2024 19:15:00.5 IST",
              "15.03.0044 12:00:00 BC", "15.03.0044 12:00:00 LMT BC", "15.03.0044 BC",
              "01.01.10000 00:00:00", "infinity"}},
            {"German, MDY",
             {"05.03.2024", "05.03.2024 13:45:00.5", "05.03.2024 19:15:00.5 IST",
              "15.03.0044 12:00:00 BC", "15.03.0044 12:00:00 LMT BC", "15.03.0044 BC",
              "01.01.10000 00:00:00", "infinity"}},
        };
        for (const auto& style : styles)
            for (size_t k = 0; k < std::size(values); ++k)
                QTest::addRow("%s: %s", style.setting, values[k].what)
                    << QByteArray(style.setting) << int(values[k].kind)
                    << QByteArray(style.texts[k]) << QByteArray(values[k].iso)
                    << QByteArray(values[k].zone);
        // Other zones, SQL, MDY.
        auto tz = [](const char* name, const char* server, const char* wall, const char* zone) {
            // `wall` is the time as shown in the zone, not UTC, since the abbreviation is kept as
            // text and does not move the value.
            QTest::newRow(name) << QByteArray("SQL, MDY") << int(TimestampTzValue)
                                << QByteArray(server) << QByteArray(wall) << QByteArray(zone);
        };
        tz("POSIX zone +05:30: empty abbreviation, trailing blank", "11/03/2024 00:00:00 ",
           "2024-11-03 00:00:00", "");
        // Two blanks in a row: one stands before the empty abbreviation, the other before BC. Both
        // must survive the round trip.
        tz("POSIX zone +05:30: empty abbreviation before BC", "01/01/4713 06:30:00  BC",
           "4713-01-01 06:30:00 BC", "");
        // The zone text looks like an offset but is an abbreviation here, so the wall time stays
        // 11:00.
        tz("zone <+0530>-05:30: numeric abbreviation", "11/03/2024 11:00:00 +0530",
           "2024-11-03 11:00:00", "+0530");
        tz("America/Sao_Paulo: numeric abbreviation", "11/03/2024 02:30:00 -03",
           "2024-11-03 02:30:00", "-03");
        tz("America/New_York: last microsecond of the range", "12/31/294276 07:00:00 EST",
           "294276-12-31 07:00:00", "EST");
    }
    void readsAndWritesTheServersTextInEveryStyle() {
        using namespace valuetext;
        QFETCH(QByteArray, dateStyle);
        QFETCH(int, kind);
        QFETCH(QByteArray, server);
        QFETCH(QByteArray, value);
        QFETCH(QByteArray, zone);
        const DateFormat f = readDateStyle(dateStyle.toStdString());
        // t's zone text points into the server's text, so that text must outlive t.
        const std::string serverText = server.toStdString();
        DateTimeText t;
        QVERIFY(readDateTime(serverText, f, t));
        std::string out;
        if (kind == DateValue) {
            int32_t days = 0, expected = 0;
            // Takes the date fields as days, while wallOf() below gives date and time together in
            // microseconds.
            QVERIFY(daysOf(t, days));
            QVERIFY(parseDate(value.toStdString(), expected));
            QCOMPARE(days, expected);
            formatDate(days, f, out);
        } else {
            int64_t wall = 0, expected = 0;
            bool hasOffset;
            int32_t offset;
            QVERIFY(wallOf(t, wall));
            QVERIFY(parseTimestamp(value.toStdString(), expected, hasOffset, offset));
            QCOMPARE(wall, expected);
            if (kind == TimestampValue) {
                // For a timestamp without time zone the reader must not have found a zone, not
                // even an empty one.
                QCOMPARE(t.zone, DateTimeText::NoZone);
                formatTimestamp(wall, f, out);
            } else {
                QCOMPARE(QByteArray(t.zoneText.data(), qsizetype(t.zoneText.size())), zone);
                // The offset can be 0 because none of the styles in the table writes it; the
                // abbreviation alone stands for the zone.
                formatTimestampTz(wall, 0, zone.toStdString(), f, out);
            }
        }
        // Compared character by character, blanks included: an edited grid must show exactly what
        // the server would.
        QCOMPARE(QByteArray::fromStdString(out), server);
    }

    // What users type: ISO everywhere, the numeric date in the session's
    // field order, month names, and what the server showed them.
    void readsWhatUsersType_data() {
        QTest::addColumn<QByteArray>("dateStyle");
        QTest::addColumn<QByteArray>("text");
        QTest::addColumn<QByteArray>("wall"); // ISO; null: rejected
        // A null `wall` becomes a null QByteArray, which the test takes as "must be rejected".
        auto row = [](const char* name, const char* style, const char* text, const char* wall) {
            QTest::newRow(name) << QByteArray(style) << QByteArray(text) << QByteArray(wall);
        };
        // The same text as in the next row gives 5 March here and 3 May there; only the session's
        // order decides.
        row("DMY: day first", "SQL, DMY", "05/03/2024", "2024-03-05 00:00:00");
        row("MDY: month first", "SQL, MDY", "05/03/2024", "2024-05-03 00:00:00");
        row("DMY: any separator", "Postgres, DMY", "5.3.2024 7:05", "2024-03-05 07:05:00");
        row("ISO in a DMY session", "SQL, DMY", "2024-03-05 13:45", "2024-03-05 13:45:00");
        // The Z is accepted but does not shift anything: the result is the wall time as typed.
        row("ISO with T and Z", "German", "2024-03-05T13:45:00Z", "2024-03-05 13:45:00");
        row("German is day first whatever the order", "German, MDY", "05.03.2024",
            "2024-03-05 00:00:00");
        // Under YMD the short first field is the year, 24 for 2024. When the last field has four
        // digits, as in the next row, that one is the year and the others are month and day.
        row("YMD with a short first field", "ISO, YMD", "24/03/05", "2024-03-05 00:00:00");
        row("YMD: a four-digit last field is the year", "SQL, YMD", "03/05/2024",
            "2024-03-05 00:00:00");
        // Two-digit years split at 70: 24 becomes 2024, and 70 becomes 1970.
        row("two-digit year before 70", "SQL, DMY", "05/03/24", "2024-03-05 00:00:00");
        row("two-digit year from 70", "SQL, DMY", "05/03/70", "1970-03-05 00:00:00");
        // A month name settles which field is which, so the session's order does not matter.
        row("month name, day first", "ISO, MDY", "5 March 2024", "2024-03-05 00:00:00");
        row("month name, weekday and time", "SQL, DMY", "Tue Mar 05 13:45:00.5 2024",
            "2024-03-05 13:45:00.5");
        row("BC in lower case", "SQL, DMY", "15/03/0044 bc", "0044-03-15 00:00:00 BC");
        row("zone abbreviation", "SQL, DMY", "05/03/2024 19:15 IST", "2024-03-05 19:15:00");
        row("blanks around", "SQL, DMY", "  05/03/2024  ", "2024-03-05 00:00:00");
        // Not swapped to 13 March: guessing the order from the value would make the same habit of
        // typing give different dates on different days.
        row("DMY: no 13th month", "SQL, DMY", "03/13/2024", nullptr);
        row("29 February of a common year", "SQL, DMY", "29/02/2023", nullptr);
        row("year 0", "SQL, DMY", "01/01/0000", nullptr);
        row("four date fields", "SQL, DMY", "05/03/2024/1", nullptr);
        row("mixed separators", "SQL, DMY", "05/03-2024", nullptr);
        row("two dates", "SQL, DMY", "05/03/2024 06/03/2024", nullptr);
        // A second date, time, zone or era is refused rather than allowed to replace the first.
        row("two times", "SQL, DMY", "05/03/2024 13:45 13:46", nullptr);
        row("two zones", "SQL, DMY", "05/03/2024 13:45 IST UTC", nullptr);
        row("month name without a year", "SQL, DMY", "5 Mar", nullptr);
        row("a day of three digits", "SQL, DMY", "Mar 005 2024", nullptr);
        row("BC twice", "SQL, DMY", "05/03/2024 BC BC", nullptr);
        row("BC without a date", "SQL, DMY", "13:45 BC", nullptr);
        row("time glued to a word", "SQL, DMY", "05/03/2024 13:45IST", nullptr);
        row("a number of eight digits", "SQL, DMY", "05/03/20240000", nullptr);
    }
    void readsWhatUsersType() {
        using namespace valuetext;
        QFETCH(QByteArray, dateStyle);
        QFETCH(QByteArray, text);
        QFETCH(QByteArray, wall);
        DateTimeText t;
        int64_t value = 0;
        // The std::string made from the text lives until the end of this statement, and t may
        // point into it, so t's zone text must not be used afterwards. Text counts as accepted
        // only if both steps succeed.
        const bool ok =
            readDateTime(text.toStdString(), readDateStyle(dateStyle.toStdString()), t) &&
            wallOf(t, value);
        QCOMPARE(ok, !wall.isNull());
        if (!ok) return;
        std::string out;
        // Formatted without an offset, so the comparison is with the wall time as typed, whatever
        // zone the text named.
        formatTimestamp(value, false, 0, out);
        QCOMPARE(QByteArray::fromStdString(out), wall);
    }
};

QTEST_APPLESS_MAIN(TestValueText)
#include "tst_valuetext.moc"
