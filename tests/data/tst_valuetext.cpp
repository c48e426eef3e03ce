// The parsers of server and user text at the edges of each type's range and
// with malformed input: what they accept, and the text a value formats back
// to. Run under the sanitizers, the table also guards the overflow checks.
#include "valuetext.h"

#include <QTest>

namespace {

enum Kind { Int, Double, Float, Decimal, Date, Time, Timestamp };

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
        return normalizeDecimal(text, out);
    case Date: {
        int32_t v;
        if (!parseDate(text, v)) return false;
        formatDate(v, out);
        return true;
    }
    case Time: {
        int64_t v;
        if (!parseTime(text, v, hasOffset, offset)) return false;
        formatTime(v, out);
        return true;
    }
    case Timestamp: {
        int64_t v;
        if (!parseTimestamp(text, v, hasOffset, offset)) return false;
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
        auto ok = [](const char* name, Kind k, const QByteArray& text,
                     const QByteArray& shown = QByteArray()) {
            QTest::newRow(name) << int(k) << text << true << shown;
        };
        auto bad = [](const char* name, Kind k, const QByteArray& text) {
            QTest::newRow(name) << int(k) << text << false << QByteArray();
        };

        ok("bigint max", Int, "9223372036854775807");
        ok("bigint min", Int, "-9223372036854775808");
        bad("bigint max + 1", Int, "9223372036854775808");
        bad("integer, two signs", Int, "+-1");
        bad("integer, sign only", Int, "+");
        bad("integer, blank", Int, "");
        bad("double, two signs", Double, "+-1.5");
        bad("double overflow", Double, "1e309");
        ok("double denormal min", Double, "4.9e-324", "5e-324");
        ok("double minus zero", Double, "-0");
        bad("real overflow", Float, "3.5e38");
        ok("real max", Float, "3.4028235e38", "3.4028235e+38");
        ok("numeric exponent 1000", Decimal, "1e1000", "1" + QByteArray(1000, '0'));
        ok("numeric exponent -1000", Decimal, "1e-1000", "0." + QByteArray(999, '0') + "1");
        bad("numeric exponent 1001", Decimal, "1e1001");
        bad("numeric exponent beyond 64 bits", Decimal, "1e9223372036854775808");
        bad("numeric exponent with two signs", Decimal, "1e+-5");
        ok("numeric 131072 digits", Decimal, QByteArray(131072, '9'));
        ok("numeric minus zero", Decimal, "-0.000", "0.000");
        bad("numeric point only", Decimal, ".");
        ok("date last", Date, "5874897-12-31");
        ok("date first BC", Date, "4714-11-24 BC");
        ok("date infinity", Date, "infinity");
        bad("date year of 8 digits", Date, "99999999-01-01");
        bad("date year 0", Date, "0000-01-01");
        bad("date 30 February", Date, "2000-02-30");
        ok("time 24:00", Time, "24:00:00");
        ok("time rounded up to 24:00", Time, "23:59:59.9999995", "24:00:00");
        ok("time, 1000 fraction digits carry", Time, "12:00:00." + QByteArray(1000, '9'),
           "12:00:01");
        bad("time past 24:00", Time, "24:00:00.000001");
        bad("time, point without digits", Time, "12:00:00.");
        bad("time, leap second", Time, "23:59:60");
        ok("timestamp last", Timestamp, "294276-12-31 23:59:59.999999");
        ok("timestamp last day at 24:00", Timestamp, "294276-12-31 24:00:00",
           "294277-01-01 00:00:00");
        bad("timestamp year after the last", Timestamp, "294277-01-01 00:00:00");
        bad("timestamp year of 7 digits", Timestamp, "9999999-12-31 00:00:00");
        ok("timestamp first BC", Timestamp, "4714-11-24 00:00:00 BC");
        bad("timestamp year before the first", Timestamp, "4715-01-01 00:00:00 BC");
        ok("timestamp, largest offset", Timestamp, "2000-01-01 12:00:00+15:59:59");
        bad("timestamp, offset of 16 hours", Timestamp, "2000-01-01 12:00:00+16:00");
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
        QCOMPARE(parseAndFormat(Kind(kind), text.toStdString(), out), accepted);
        if (accepted)
            QCOMPARE(QByteArray::fromStdString(out), formatted.isNull() ? text : formatted);
    }

    // The extreme finite values stay inside the infinities, so they order
    // between them, also once a timestamp with time zone is moved to UTC.
    void extremesStayInsideTheInfinities() {
        using namespace valuetext;
        int64_t first = 0, last = 0;
        bool hasOffset;
        int32_t east = 0, west = 0;
        QVERIFY(parseTimestamp("4714-01-01 00:00:00+15:59:59 BC", first, hasOffset, east));
        QVERIFY(parseTimestamp("294276-12-31 24:00:00-15:59:59", last, hasOffset, west));
        QVERIFY(kTimestampMinusInfinity < first - int64_t(east) * kMicrosPerSecond);
        QVERIFY(last - int64_t(west) * kMicrosPerSecond < kTimestampInfinity);
        int32_t firstDay = 0, lastDay = 0;
        QVERIFY(parseDate("4714-11-24 BC", firstDay));
        QVERIFY(parseDate("5874897-12-31", lastDay));
        QVERIFY(kDateMinusInfinity < firstDay && lastDay < kDateInfinity);
    }
};

QTEST_APPLESS_MAIN(TestValueText)
#include "tst_valuetext.moc"
