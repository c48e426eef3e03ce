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

// Integers: optional sign and decimal digits, nothing else.
bool parseInt(std::string_view text, int64_t& value);

// Floats: decimal or exponent notation, "NaN", "Infinity", "-Infinity", "inf".
bool parseDouble(std::string_view text, double& value);
bool parseFloat(std::string_view text, float& value); // read as float4, not through a double
// The server's output with its default settings: the shortest text that reads
// back to the same value, fixed notation for decimal exponents -4 .. 14
// (float4: -4 .. 5), "NaN", "Infinity", "-Infinity".
void formatDouble(double value, std::string& out);
void formatFloat(float value, std::string& out);

// Exact decimals stay text. Accepts [+-]digits[.digits][e[+-]digits], NaN and
// (+/-)Infinity; writes the server's form (no '+', no leading zeros, exponent
// expanded, the digits after the point as given).
bool normalizeDecimal(std::string_view text, std::string& out);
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

} // namespace valuetext
