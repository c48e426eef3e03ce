// The pieces the value-text files share: digits, blanks and case, and the
// proleptic Gregorian calendar (valuetext.cpp: numbers and bytea;
// isodatetime.cpp: the ISO dates and times; datestyle.cpp: the other styles).
#pragma once

#include "valuetext.h"

#include <charconv>
#include <cstdint>
#include <string>
#include <string_view>

namespace valuetext::detail {

inline bool equalsNoCase(std::string_view a, std::string_view b) {
    if (a.size() != b.size()) return false;
    for (size_t i = 0; i < a.size(); ++i) {
        char c = a[i];
        if (c >= 'A' && c <= 'Z') c = char(c - 'A' + 'a');
        if (c != b[i]) return false;
    }
    return true;
}

inline bool isDigit(char c) {
    return c >= '0' && c <= '9';
}

inline void appendPadded(std::string& out, int64_t value, int width) {
    char buf[24];
    auto r = std::to_chars(buf, buf + sizeof buf, value);
    for (int n = int(r.ptr - buf); n < width; ++n)
        out += '0';
    out.append(buf, r.ptr);
}

// Reads 1..maxDigits digits at `pos`.
inline bool readDigits(std::string_view s, size_t& pos, int minDigits, int maxDigits,
                       int64_t& value) {
    size_t start = pos;
    value = 0;
    while (pos < s.size() && isDigit(s[pos]) && int(pos - start) < maxDigits)
        value = value * 10 + (s[pos++] - '0');
    return int(pos - start) >= minDigits;
}

inline void skipBlanks(std::string_view s, size_t& pos) {
    while (pos < s.size() && s[pos] == ' ')
        ++pos;
}

// Howard Hinnant's civil calendar algorithms, valid for any year.
inline int64_t daysFromCivil(int64_t y, int m, int d) {
    y -= m <= 2;
    const int64_t era = (y >= 0 ? y : y - 399) / 400;
    const int64_t yoe = y - era * 400;
    const int64_t doy = (153 * (m > 2 ? m - 3 : m + 9) + 2) / 5 + d - 1;
    const int64_t doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
    return era * 146097 + doe - 719468; // days since 1970-01-01
}

inline void civilFromDays(int64_t z, int64_t& y, int& m, int& d) {
    z += 719468;
    const int64_t era = (z >= 0 ? z : z - 146096) / 146097;
    const int64_t doe = z - era * 146097;
    const int64_t yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
    const int64_t doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
    const int64_t mp = (5 * doy + 2) / 153;
    d = int(doy - (153 * mp + 2) / 5 + 1);
    m = int(mp < 10 ? mp + 3 : mp - 9);
    y = yoe + era * 400 + (m <= 2);
}

inline constexpr int64_t kDays1970To2000 = 10957;

inline bool isLeap(int64_t y) {
    return y % 4 == 0 && (y % 100 != 0 || y % 400 == 0);
}

inline int daysInMonth(int64_t y, int m) {
    static const int days[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
    return m == 2 && isLeap(y) ? 29 : days[m - 1];
}

// Days since 2000-01-01 of a checked calendar date, inside the infinities.
[[gnu::always_inline]] inline bool dateValue(int64_t y, int m, int d, int32_t& days) {
    if (m < 1 || m > 12 || d < 1 || d > daysInMonth(y, m)) return false;
    const int64_t v = daysFromCivil(y, m, d) - kDays1970To2000;
    if (v <= kDateMinusInfinity || v >= kDateInfinity) return false;
    days = int32_t(v);
    return true;
}

// Microseconds since 2000-01-01 00:00 of a checked date and time, in the
// server's timestamp range (4714-11-24 BC .. 294276-12-31). A wall time with a
// zone may pass either end by its offset (less than a day): its instant is
// checked where the offset is applied.
[[gnu::always_inline]] inline bool timestampValue(int64_t y, int m, int d, int64_t clock,
                                                  bool zoned, int64_t& wall) {
    if (m < 1 || m > 12 || d < 1 || d > daysInMonth(y, m) || y < -4713 ||
        (y > 294276 && !(zoned && y == 294277 && m == 1 && d == 1)))
        return false;
    const int64_t days = daysFromCivil(y, m, d) - kDays1970To2000;
    int64_t v;
    // The range ends before 24:00 of its last day (with a zone: of the day
    // after), so every wall time accepted formats to a date accepted again.
    if (__builtin_mul_overflow(days, kMicrosPerDay, &v) || __builtin_add_overflow(v, clock, &v) ||
        v == kTimestampInfinity || v == kTimestampMinusInfinity ||
        v < kTimestampStart - (zoned ? kMicrosPerDay : 0) ||
        v >= kTimestampEnd + (zoned ? kMicrosPerDay : 0))
        return false;
    wall = v;
    return true;
}

// Writes "infinity" or "-infinity" for those values; false for any other.
inline bool appendTimestampInfinity(std::string& out, int64_t wall) {
    if (wall != kTimestampInfinity && wall != kTimestampMinusInfinity) return false;
    out += wall == kTimestampInfinity ? "infinity" : "-infinity";
    return true;
}

// Splits microseconds since 2000-01-01 into the civil date and the clock.
inline void splitWall(int64_t wall, int64_t& y, int& m, int& d, int64_t& clock) {
    int64_t days = wall / kMicrosPerDay;
    clock = wall % kMicrosPerDay;
    if (clock < 0) {
        clock += kMicrosPerDay;
        --days;
    }
    civilFromDays(days + kDays1970To2000, y, m, d);
}

// ---- defined in isodatetime.cpp

// +1 for "infinity"/"inf" with an optional '+', -1 with '-', else 0.
int infinity(std::string_view s);
// "YYYY-MM-DD" at pos; year as written (>= 1).
bool readDate(std::string_view s, size_t& pos, int64_t& y, int& m, int& d);
// An optional era marker after blanks: " BC" or " AD". Returns false on junk.
bool readEra(std::string_view s, size_t& pos, bool& bc);
// "Z", "+05", "+0530", "+05:30", "-03:30:15" at pos: seconds east of UTC.
bool readOffset(std::string_view s, size_t& pos, int32_t& seconds);
// "HH:MM[:SS[.f...]]" at pos, microseconds since midnight.
bool readTime(std::string_view s, size_t& pos, int64_t& micros);
void appendClock(std::string& out, int64_t micros);
void appendOffset(std::string& out, int32_t secondsEast);
// Year as written and the era from an astronomical year.
void appendYmd(std::string& out, int64_t y, int m, int d);

} // namespace valuetext::detail
