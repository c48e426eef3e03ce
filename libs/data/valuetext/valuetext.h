// Text <-> binary conversions for the values a result set stores.
//
// The server hands every value over as its text output. Numbers, dates and
// times are kept in binary (small, fast to order); formatting them again gives
// the server's text back for the canonical forms written here, and the store
// keeps the server's own text only for values where it would not (see
// rowstore.h). Nothing here uses the C library's time functions: with TZ unset
// they stat /etc/localtime on every call.
//
// Epochs follow the server: dates are days since 2000-01-01 (proleptic
// Gregorian, year 0 = 1 BC), times microseconds since midnight, timestamps
// microseconds since 2000-01-01 00:00:00. "infinity"/"-infinity" are the
// extreme integers, so they order before and after every other value.
#pragma once

#include <cstddef>
#include <cstdint>
#include <limits>
#include <string>
#include <string_view>

namespace valuetext {

constexpr int32_t kDateMinusInfinity = std::numeric_limits<int32_t>::min();
constexpr int32_t kDateInfinity = std::numeric_limits<int32_t>::max();
constexpr int64_t kTimestampMinusInfinity = std::numeric_limits<int64_t>::min();
constexpr int64_t kTimestampInfinity = std::numeric_limits<int64_t>::max();
constexpr int64_t kMicrosPerSecond = 1000000;
constexpr int64_t kMicrosPerDay = 86400 * kMicrosPerSecond;
// The server's timestamps: from 4714-11-24 00:00:00 BC to before 294277-01-01
// 00:00:00 (microseconds since 2000-01-01).
constexpr int64_t kTimestampStart = -211813488000000000;
constexpr int64_t kTimestampEnd = 9223371331200000000;

// Integers: optional sign and decimal digits, nothing else.
bool parseInt(std::string_view text, int64_t& value);

// Floats: decimal or exponent notation, "NaN", "Infinity", "-Infinity", "inf".
bool parseDouble(std::string_view text, double& value);
bool parseFloat(std::string_view text, float& value); // read as float4, not through a double
// The same for the server's text, where rounding may pass the range: with
// extra_float_digits 0 the largest double is written 1.79769313486232e+308.
// Such a text reads as the largest finite value (or zero), as close as it gets.
bool readRoundedDouble(std::string_view text, double& value);
bool readRoundedFloat(std::string_view text, float& value);
// The server's output with its default settings: the shortest text that reads
// back to the same value, fixed notation for decimal exponents -4 .. 14
// (float4: -4 .. 5), "NaN", "Infinity", "-Infinity".
void formatDouble(double value, std::string& out);
void formatFloat(float value, std::string& out);

// Exact decimals stay text. Accepts [+-]digits[.digits][e[+-]digits], NaN and
// (+/-)Infinity; writes the server's form (no '+', no leading zeros, exponent
// expanded, the digits after the point as given).
bool normalizeDecimal(std::string_view text, std::string& out);
// A decimal text as normalizeDecimal() writes it, brought to a column's
// numeric(precision, scale) as the server stores it: rounded half away from
// zero to `scale` digits after the point and written with exactly that many
// (a scale of 0 or less writes none and rounds to a multiple of 10^-scale);
// NaN stays. False, and `text` unchanged, when the rounded value is infinite
// or does not round to an absolute value below 10^(precision - scale): the
// server's "numeric field overflow".
bool fitDecimal(std::string& text, int precision, int scale);
// The largest value a numeric(precision, scale) holds, as the server writes
// it: 999.99 for (5, 2), 0.00999 for (3, 5), 99000 for (2, -3).
std::string largestDecimal(int precision, int scale);
// Numeric order of two decimal texts as the server writes them: -Infinity <
// numbers < Infinity < NaN; "1.50" equals "1.5".
int compareDecimal(std::string_view a, std::string_view b);
size_t hashDecimal(std::string_view text);

// "t"/"f" from the server; true/false/yes/no/on/off/1/0 (any case) from users.
bool parseBool(std::string_view text, bool& value);

// Dates: YYYY-MM-DD with an optional " BC"/" AD", or (+/-)infinity.
bool parseDate(std::string_view text, int32_t& days);
void formatDate(int32_t days, std::string& out);

// Times: HH:MM[:SS[.ffffff]] with an optional offset ("+05:30"); `micros` is
// the time of day minus the offset, so times with offsets order by instant.
bool parseTime(std::string_view text, int64_t& micros, bool& hasOffset, int32_t& offsetSeconds);
void formatTime(int64_t micros, std::string& out);

// Timestamps: a date, then a blank or 'T' and a time (midnight when left out),
// an optional offset and an optional " BC"; or (+/-)infinity. `wallMicros` is
// the clock time as written; the offset is seconds east of UTC.
bool parseTimestamp(std::string_view text, int64_t& wallMicros, bool& hasOffset,
                    int32_t& offsetSeconds);
// Writes the server's ISO form; the offset is written when `withOffset`.
void formatTimestamp(int64_t wallMicros, bool withOffset, int32_t offsetSeconds, std::string& out);

// The ISO texts the server writes for ordinary values, read without the
// general parsers: true only when the text is exactly what formatDate,
// formatTime and formatTimestamp write for the value read (a four-digit year
// AD, hours 00-23, a fraction without trailing zeros, an offset of whole
// minutes). False says nothing more: read such a text with the parsers above.
bool readCanonicalDate(std::string_view text, int32_t& days);
bool readCanonicalTime(std::string_view text, int64_t& micros);
bool readCanonicalTimestamp(std::string_view text, int64_t& wallMicros);
bool readCanonicalTimestampTz(std::string_view text, int64_t& utcMicros, int32_t& offsetSeconds);

// bytea as the server writes it: hex (\x, then two hex digits a byte) or,
// with bytea_output = escape, the bytes themselves with \\ for a backslash
// and \ooo (three octal digits) for the others. As libpq reads the escape
// format, a backslash before anything else is dropped. byteaSize() is the
// exact number of bytes decodeBytea() writes.
size_t byteaSize(std::string_view text);
size_t decodeBytea(std::string_view text, char* out); // returns byteaSize(text)

// ---------------------------------------------------------------- DateStyle
//
// The server writes dates in the session's DateStyle:
//   ISO       2024-03-05  2024-03-05 19:15:00.5+05:30  0044-03-15 12:00:00 BC
//   SQL       05/03/2024  05/03/2024 19:15:00.5 IST    15/03/0044 12:00:00 LMT BC  (DMY;
//                                                      else 03/05/2024 ...)
//   Postgres  05-03-2024  Tue 05 Mar 19:15:00.5 2024 IST                          (DMY;
//                                                      else Tue Mar 05 ...)
//   German    05.03.2024  05.03.2024 19:15:00.5 IST    (always day first)
// Outside ISO a timestamp with time zone carries the zone's abbreviation
// (possibly empty, possibly numeric like "+0530"), not its offset. Times of
// day are written the same in every style.
enum class DateStyle : uint8_t { ISO, SQL, Postgres, German };
enum class DateOrder : uint8_t { MDY, DMY, YMD };
struct DateFormat {
    DateStyle style = DateStyle::ISO;
    DateOrder order = DateOrder::MDY;
    // Outside ISO, day before month: DMY, and German whatever the order says.
    bool dayFirst() const { return style == DateStyle::German || order == DateOrder::DMY; }
};
// The DateStyle setting as the server reports it ("SQL, DMY"), any case; also
// the older words Euro/European (DMY) and US/NonEuropean (MDY). German alone
// means DMY; what is not understood keeps the defaults (ISO, MDY).
DateFormat readDateStyle(std::string_view setting);

// A date and time as read by readDateTime(), before it becomes a value.
struct DateTimeText {
    enum Zone : uint8_t {
        NoZone,
        Offset, // right after the time ("13:45+05:30", "...T10:00Z"): `offset`
        Word,   // a word of its own: `zoneText`; with `numeric` ("+0530", "-03") also `offset`
    };
    int infinity = 0; // +1/-1: the text is (+/-)infinity, nothing else is set
    bool hasDate = false;
    int64_t year = 0; // astronomical: 0 is 1 BC
    int month = 0, day = 0;
    bool hasTime = false;
    int64_t clock = 0; // microseconds since midnight
    Zone zone = NoZone;
    bool numeric = false;
    int32_t offset = 0; // seconds east of UTC
    std::string_view zoneText;
};
// Reads what the server writes in any style, and what users type: the
// numeric date in `format`'s order (a first field of 3 or more digits is
// always a year: ISO reads everywhere; a last field of 3 or more digits makes
// the first two day and month in the style's order), or a month by name with
// the day and the year (a weekday name is skipped); then a time, a zone and
// BC/AD, each a word of its own. A two-digit year means 1970..2069. Checks
// the calendar, not the range of a type.
bool readDateTime(std::string_view text, DateFormat format, DateTimeText& out);
// The date of `t` in days, the date and time in microseconds, within the
// ranges of the server's date and timestamp types (with time zone, the wall
// time may pass the end by an offset).
bool daysOf(const DateTimeText& t, int32_t& days);
bool wallOf(const DateTimeText& t, int64_t& wallMicros, bool withTimeZone = false);

// The server's text in `format`. With time zone, the ISO style writes the
// offset and the others the abbreviation.
void formatDate(int32_t days, DateFormat format, std::string& out);
void formatTimestamp(int64_t wallMicros, DateFormat format, std::string& out);
void formatTimestampTz(int64_t wallMicros, int32_t offsetSeconds, std::string_view abbreviation,
                       DateFormat format, std::string& out);
// A zone abbreviation that is an offset: "+05", "-0330", "+05:30".
bool readNumericZone(std::string_view text, int32_t& offsetSeconds);

} // namespace valuetext
