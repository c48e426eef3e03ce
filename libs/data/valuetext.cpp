/*
 * Converts numbers, decimals, booleans, byte strings, dates and times between their text forms and
 * plain values. Small readers take the text and a position, move the position past what they
 * accept, and leave it to the caller to refuse a rest; the formatters append to the string they
 * are given. Dates become days and timestamps microseconds since 2000-01-01, with reserved values
 * for the infinities and astronomical years (0 is 1 BC) in between. Three ways of reading dates
 * stand side by side: a tolerant ISO parser, a strict one that takes just the form the ISO
 * formatters write, and a word-by-word reader for the other date styles, whose result daysOf and
 * wallOf turn into values.
 */
#include "valuetext.h"

#include <algorithm>
#include <array>
#include <charconv>
#include <cmath>
#include <cstring>
#include <functional>
#ifdef __SSE2__
#include <emmintrin.h>
#endif

namespace valuetext {
namespace {

// Only `a` is folded, and only its ASCII letters, so `b` has to be given in lower case.
bool equalsNoCase(std::string_view a, std::string_view b) {
    if (a.size() != b.size()) return false;
    for (size_t i = 0; i < a.size(); ++i) {
        char c = a[i];
        if (c >= 'A' && c <= 'Z') c = char(c - 'A' + 'a');
        if (c != b[i]) return false;
    }
    return true;
}

bool isDigit(char c) {
    return c >= '0' && c <= '9';
}

// The width is a minimum: 5 at width 2 gives "05", while 12345 at width 4 keeps its five digits.
// The value should not be negative, since the zeros would go before the sign.
void appendPadded(std::string& out, int64_t value, int width) {
    char buf[24];
    auto r = std::to_chars(buf, buf + sizeof buf, value);
    for (int n = int(r.ptr - buf); n < width; ++n)
        out += '0';
    out.append(buf, r.ptr);
}

// Reads 1..maxDigits digits at `pos`.
bool readDigits(std::string_view s, size_t& pos, int minDigits, int maxDigits, int64_t& value) {
    size_t start = pos;
    value = 0;
    // Stopping at maxDigits leaves a further digit unread, so the caller's next check meets it
    // where it expects a separator or the end. The position moves even when too few digits are
    // found.
    while (pos < s.size() && isDigit(s[pos]) && int(pos - start) < maxDigits)
        value = value * 10 + (s[pos++] - '0');
    return int(pos - start) >= minDigits;
}

void skipBlanks(std::string_view s, size_t& pos) {
    while (pos < s.size() && s[pos] == ' ')
        ++pos;
}

// Howard Hinnant's civil calendar algorithms, valid for any year.
int64_t daysFromCivil(int64_t y, int m, int d) {
    // The year is counted from March, which puts the leap day at its very end; January and
    // February belong to the year before.
    y -= m <= 2;
    // Division in C++ rounds toward zero, so a negative year is shifted first to round down: -1
    // falls in era -1, not 0.
    const int64_t era = (y >= 0 ? y : y - 399) / 400;
    const int64_t yoe = y - era * 400;
    // The day within the year that starts on 1 March: (153 * k + 2) / 5 gives the days before
    // month k, so April (k = 1) starts at 31. For 2000-01-01, k is 10 and the day is 306.
    const int64_t doy = (153 * (m > 2 ? m - 3 : m + 9) + 2) / 5 + d - 1;
    const int64_t doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
    return era * 146097 + doe - 719468; // days since 1970-01-01
}

// The inverse of daysFromCivil, working back through the same 400-year eras. Day 10957 becomes
// 730425, which is era 4, day 146037 of it, year 399 of it and day 306 of that year: 2000-01-01.
void civilFromDays(int64_t z, int64_t& y, int& m, int& d) {
    z += 719468;
    const int64_t era = (z >= 0 ? z : z - 146096) / 146097;
    const int64_t doe = z - era * 146097;
    // Takes out the leap days passed so far, so that dividing by 365 gives the year within the
    // era.
    const int64_t yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
    const int64_t doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
    const int64_t mp = (5 * doy + 2) / 153;
    d = int(doy - (153 * mp + 2) / 5 + 1);
    m = int(mp < 10 ? mp + 3 : mp - 9);
    // January and February were counted with the year before, so they get their year back here.
    y = yoe + era * 400 + (m <= 2);
}

// The civil calendar functions count from 1970 and the values of this namespace from 2000; this is
// the distance, daysFromCivil(2000, 1, 1).
constexpr int64_t kDays1970To2000 = 10957;

// Takes astronomical years, so 1 BC (year 0) is a leap year. A negative remainder does no harm, as
// it is compared with zero alone.
bool isLeap(int64_t y) {
    return y % 4 == 0 && (y % 100 != 0 || y % 400 == 0);
}

// The month indexes the table unchecked: callers test for 1 to 12 first.
int daysInMonth(int64_t y, int m) {
    static const int days[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
    return m == 2 && isLeap(y) ? 29 : days[m - 1];
}

// Days since 2000-01-01 of a checked calendar date, inside the infinities.
[[gnu::always_inline]] inline bool dateValue(int64_t y, int m, int d, int32_t& days) {
    // The month test has to stand before daysInMonth, which relies on it.
    if (m < 1 || m > 12 || d < 1 || d > daysInMonth(y, m)) return false;
    const int64_t v = daysFromCivil(y, m, d) - kDays1970To2000;
    // The bounds themselves are refused, because a finite date with one of those values would read
    // as an infinity.
    if (v <= kDateMinusInfinity || v >= kDateInfinity) return false;
    days = int32_t(v);
    return true;
}

// Microseconds since 2000-01-01 00:00 of a checked date and time, in the
// server's timestamp range (4714 BC .. 294276). A wall time with a zone may
// pass the end by its offset: the instant is 294276-12-31 UTC at the latest.
[[gnu::always_inline]] inline bool timestampValue(int64_t y, int m, int d, int64_t clock,
                                                  bool zoned, int64_t& wall) {
    // The year is astronomical, so -4713 is 4714 BC. With a zone, one day more is let through at
    // the upper end: the first of January 294277.
    if (m < 1 || m > 12 || d < 1 || d > daysInMonth(y, m) || y < -4713 ||
        (y > 294276 && !(zoned && y == 294277 && m == 1 && d == 1)))
        return false;
    const int64_t days = daysFromCivil(y, m, d) - kDays1970To2000;
    int64_t v;
    // Years near the upper end come close to the limits of 64 bits, so both steps are checked. A
    // sum equal to a reserved value is refused too, since it would read as infinity.
    if (__builtin_mul_overflow(days, kMicrosPerDay, &v) || __builtin_add_overflow(v, clock, &v) ||
        v == kTimestampInfinity || v == kTimestampMinusInfinity)
        return false;
    wall = v;
    return true;
}

// +1 for "infinity"/"inf" with an optional '+', -1 with '-', else 0.
int infinity(std::string_view s) {
    // The result serves as a condition and as a sign: callers test it for non-zero and then look
    // at its direction.
    int sign = 1;
    if (!s.empty() && (s[0] == '+' || s[0] == '-')) {
        sign = s[0] == '-' ? -1 : 1;
        s.remove_prefix(1);
    }
    // The conditional applies to both comparisons together: either spelling gives the sign.
    return equalsNoCase(s, "infinity") || equalsNoCase(s, "inf") ? sign : 0;
}

// "YYYY-MM-DD" at pos; year as written (>= 1).
bool readDate(std::string_view s, size_t& pos, int64_t& y, int& m, int& d) {
    int64_t mm, dd;
    // The separator is consumed inside the condition, and the size is tested before it is read.
    // Seven digits at most keep the year far from overflow.
    if (!readDigits(s, pos, 1, 7, y) || pos >= s.size() || s[pos++] != '-') return false;
    if (!readDigits(s, pos, 1, 2, mm) || pos >= s.size() || s[pos++] != '-') return false;
    if (!readDigits(s, pos, 1, 2, dd)) return false;
    m = int(mm);
    d = int(dd);
    // The day is left to dateValue or timestampValue, because the length of February depends on
    // the year after its era is known.
    return y >= 1 && m >= 1 && m <= 12;
}

// An optional era marker after blanks: " BC" or " AD". Returns false on junk.
bool readEra(std::string_view s, size_t& pos, bool& bc) {
    size_t p = pos;
    skipBlanks(s, p);
    // The marker has to be the last two characters. Other text leaves `pos` where it was, and the
    // callers refuse it by comparing `pos` with the size.
    if (p + 2 == s.size() && (equalsNoCase(s.substr(p), "bc") || equalsNoCase(s.substr(p), "ad"))) {
        bc = equalsNoCase(s.substr(p), "bc");
        pos = s.size();
        return true;
    }
    bc = false;
    return true;
}

// Reads Z, +H, +HH, +HHMM, +HH:MM or +HH:MM:SS into seconds, positive to the east: "-05:30" gives
// -19800.
bool readOffset(std::string_view s, size_t& pos, int32_t& seconds) {
    if (pos < s.size() && (s[pos] == 'Z' || s[pos] == 'z')) {
        ++pos;
        seconds = 0;
        return true;
    }
    if (pos >= s.size() || (s[pos] != '+' && s[pos] != '-')) return false;
    const int sign = s[pos++] == '-' ? -1 : 1;
    int64_t h = 0, m = 0, sec = 0;
    const size_t start = pos;
    if (!readDigits(s, pos, 1, 2, h)) return false;
    // The form without a colon needs exactly two hour digits and two more after them; in "+053"
    // the 3 stays unread for the caller to refuse.
    if (pos - start == 2 && pos + 1 < s.size() && isDigit(s[pos]) && isDigit(s[pos + 1])) {
        readDigits(s, pos, 2, 2, m); // +0530
    } else if (pos < s.size() && s[pos] == ':') {
        ++pos;
        if (!readDigits(s, pos, 2, 2, m)) return false;
        if (pos < s.size() && s[pos] == ':') {
            ++pos;
            if (!readDigits(s, pos, 2, 2, sec)) return false;
        }
    }
    // The largest offset either way is 15:59:59.
    if (h > 15 || m > 59 || sec > 59) return false;
    seconds = int32_t(sign * (h * 3600 + m * 60 + sec));
    return true;
}

// "HH:MM[:SS[.f...]]" at pos, microseconds since midnight.
bool readTime(std::string_view s, size_t& pos, int64_t& micros) {
    int64_t h, m, sec = 0, frac = 0;
    if (!readDigits(s, pos, 1, 2, h) || pos >= s.size() || s[pos++] != ':') return false;
    if (!readDigits(s, pos, 2, 2, m)) return false;
    if (pos < s.size() && s[pos] == ':') {
        ++pos;
        if (!readDigits(s, pos, 2, 2, sec)) return false;
        if (pos < s.size() && s[pos] == '.') {
            ++pos;
            int digits = 0;
            bool roundUp = false;
            while (pos < s.size() && isDigit(s[pos])) {
                // Six digits make the microseconds, the seventh decides the rounding and later
                // ones are only skipped. ".1234567" gives 123456 and rounds up to 123457.
                if (digits < 6)
                    frac = frac * 10 + (s[pos] - '0');
                else if (digits == 6)
                    roundUp = s[pos] >= '5';
                ++digits;
                ++pos;
            }
            if (digits == 0) return false;
            // Scales a short fraction to microseconds: ".5" reads as 5 and becomes 500000.
            for (int i = digits; i < 6; ++i)
                frac *= 10;
            // Rounding .9999995 gives a full 1000000 here, which simply carries into the next
            // second in the sum below.
            frac += roundUp;
        }
    }
    if (h > 24 || m > 59 || sec > 59) return false;
    micros = ((h * 60 + m) * 60 + sec) * kMicrosPerSecond + frac;
    // The hour 24 passes the test above, so this is what limits it to 24:00:00 exactly.
    // 23:59:59.9999995 rounds to the same value and is accepted.
    return micros <= kMicrosPerDay;
}

// Hours are not wrapped, so the end of the day is written as 24:00:00, which readTime accepts.
void appendClock(std::string& out, int64_t micros) {
    const int64_t secs = micros / kMicrosPerSecond;
    int64_t frac = micros % kMicrosPerSecond;
    appendPadded(out, secs / 3600, 2);
    out += ':';
    appendPadded(out, secs / 60 % 60, 2);
    out += ':';
    appendPadded(out, secs % 60, 2);
    if (frac) {
        int width = 6;
        // Each trailing zero dropped narrows the width by one, which keeps the leading zeros:
        // 50000 microseconds end as 5 at width 2, written ".05".
        while (frac % 10 == 0) {
            frac /= 10;
            --width;
        }
        out += '.';
        appendPadded(out, frac, width);
    }
}

void appendOffset(std::string& out, int32_t secondsEast) {
    out += secondsEast >= 0 ? '+' : '-';
    // Widened before the sign is turned, because the smallest 32-bit value has no positive
    // counterpart in 32 bits.
    const int64_t a = secondsEast >= 0 ? secondsEast : -int64_t(secondsEast);
    appendPadded(out, a / 3600, 2);
    // Seconds bring the minutes with them even when those are zero: 30 gives "+00:00:30", 19800
    // gives "+05:30" and 3600 gives "+01".
    if (a % 60) {
        out += ':';
        appendPadded(out, a / 60 % 60, 2);
        out += ':';
        appendPadded(out, a % 60, 2);
    } else if (a / 60 % 60) {
        out += ':';
        appendPadded(out, a / 60 % 60, 2);
    }
}

// Year as written and the era from an astronomical year.
void appendYmd(std::string& out, int64_t y, int m, int d) {
    // Year 0 is written 0001 and -43 is written 0044; the caller adds " BC" at the end of the
    // whole text.
    appendPadded(out, y > 0 ? y : 1 - y, 4);
    out += '-';
    appendPadded(out, m, 2);
    out += '-';
    appendPadded(out, d, 2);
}

// Shortest digits and decimal exponent, laid out as the server does.
template <typename T> void formatShortest(T value, int fixedLimit, std::string& out) {
    if (std::isnan(value)) {
        out += "NaN";
        return;
    }
    if (std::isinf(value)) {
        out += value < 0 ? "-Infinity" : "Infinity";
        return;
    }
    char buf[64];
    // Without a precision, to_chars gives the fewest digits that read back as the same value.
    const auto r = std::to_chars(buf, buf + sizeof buf, value, std::chars_format::scientific);
    const std::string_view sci(buf, size_t(r.ptr - buf));
    const size_t e = sci.find('e');
    int exp = 0;
    // from_chars takes a minus sign but no plus, so a plus is stepped over.
    std::from_chars(sci.data() + e + (sci[e + 1] == '+' ? 2 : 1), sci.data() + sci.size(), exp);
    // An exponent of -4 is still written out, as in 0.0001, while 0.00001 keeps the form 1e-05.
    // The upper limit differs between double and float.
    if (exp < -4 || exp >= fixedLimit) {
        out += sci;
        return;
    }
    std::string digits;
    size_t i = 0;
    if (sci[0] == '-') {
        out += '-';
        i = 1;
    }
    for (; i < e; ++i)
        if (sci[i] != '.') digits += sci[i];
    // 1.5e-03 has the digits 15 and exponent -3: two zeros follow the point, giving 0.0015.
    if (exp < 0) {
        out += "0.";
        out.append(size_t(-exp - 1), '0');
        out += digits;
        return;
    }
    // 1.5e+03 has four integer digits and just two to fill them, so zeros make it 1500; 1.275e+01
    // has two, which splits 1275 into 12.75.
    const size_t intLen = size_t(exp) + 1;
    if (digits.size() <= intLen) {
        out += digits;
        out.append(intLen - digits.size(), '0');
    } else {
        out.append(digits, 0, intLen);
        out += '.';
        out.append(digits, intLen, std::string::npos);
    }
}

// A decimal text cut up for comparing and hashing without a conversion that could lose digits. The
// views point into the text given to splitDecimal, which must outlive them.
struct DecimalParts {
    // The numbers follow the sort order: NaN comes above Infinity and equals itself.
    int rank = 1; // 0 -Infinity, 1 finite, 2 Infinity, 3 NaN
    bool negative = false;
    std::string_view intDigits;  // without leading zeros
    std::string_view fracDigits; // without trailing zeros
};

// Expects plain notation such as normalizeDecimal writes: an exponent is not read, and scanning
// stops at the first character that does not fit.
DecimalParts splitDecimal(std::string_view s) {
    DecimalParts p;
    if (equalsNoCase(s, "nan")) {
        p.rank = 3;
        return p;
    }
    if (const int inf = infinity(s)) {
        p.rank = inf > 0 ? 2 : 0;
        return p;
    }
    size_t i = 0;
    if (i < s.size() && (s[i] == '-' || s[i] == '+')) p.negative = s[i++] == '-';
    // Without leading zeros the number of integer digits alone shows which value is larger.
    while (i < s.size() && s[i] == '0')
        ++i;
    const size_t intStart = i;
    while (i < s.size() && isDigit(s[i]))
        ++i;
    p.intDigits = s.substr(intStart, i - intStart);
    if (i < s.size() && s[i] == '.') {
        const size_t fracStart = ++i;
        while (i < s.size() && isDigit(s[i]))
            ++i;
        size_t end = i;
        // Dropping trailing zeros makes 1.50 and 1.5 the same parts.
        while (end > fracStart && s[end - 1] == '0')
            --end;
        p.fracDigits = s.substr(fracStart, end - fracStart);
    }
    if (p.intDigits.empty() && p.fracDigits.empty()) p.negative = false; // -0 is 0
    return p;
}

} // namespace

// from_chars does not accept a leading plus, so it is removed here.
bool parseInt(std::string_view text, int64_t& value) {
    const bool plus = !text.empty() && text[0] == '+';
    if (plus) text.remove_prefix(1);
    if (text.empty() || text[0] == '+' || (plus && text[0] == '-')) return false; // one sign only
    const auto r = std::from_chars(text.data(), text.data() + text.size(), value);
    // Both tests are needed: the first catches overflow and the second a rest, as in "12a", where
    // `value` has already been set to 12.
    return r.ec == std::errc() && r.ptr == text.data() + text.size();
}

namespace {
// The reader behind the four functions for double and float. `clamp` decides what happens to a
// number beyond the range of T: refused, or replaced by the nearest end.
template <typename T> bool parseReal(std::string_view text, T& value, bool clamp = false) {
    if (equalsNoCase(text, "nan")) {
        value = std::numeric_limits<T>::quiet_NaN();
        return true;
    }
    if (const int inf = infinity(text)) {
        value = T(inf) * std::numeric_limits<T>::infinity();
        return true;
    }
    const bool plus = !text.empty() && text[0] == '+';
    if (plus) text.remove_prefix(1);
    // from_chars has spellings of its own for infinity and NaN; testing the first character keeps
    // out those that begin with a letter.
    if (text.empty() || !(isDigit(text[0]) || text[0] == '.' || (!plus && text[0] == '-')))
        return false;
    const auto r = std::from_chars(text.data(), text.data() + text.size(), value);
    const size_t e = text.find_first_of("eE");
    // For a double, 1e400 becomes the largest finite value and 1e-400 becomes zero, told apart by
    // the sign of the exponent. The character after the e exists, because from_chars consumes an e
    // only together with its digits.
    if (clamp && r.ec == std::errc::result_out_of_range && r.ptr == text.data() + text.size() &&
        e != std::string_view::npos) {
        // Past the range after rounding (the server writes the ends with an
        // exponent): the largest finite value, or zero.
        value = text[e + 1] != '-' ? std::numeric_limits<T>::max() : T(0);
        if (text[0] == '-') value = -value;
        return true;
    }
    // "-nan" gets past the test of the first character and through from_chars, so the finite test
    // is what refuses it.
    return r.ec == std::errc() && r.ptr == text.data() + text.size() && std::isfinite(value);
}
} // namespace

bool parseDouble(std::string_view text, double& value) {
    return parseReal(text, value);
}
// Read directly as a float; going through double would round twice and could end on a neighbouring
// value.
bool parseFloat(std::string_view text, float& value) {
    return parseReal(text, value);
}
// Accepts what parseDouble does and also numbers with an exponent beyond the range, which become
// the largest finite value or zero with the sign kept.
bool readRoundedDouble(std::string_view text, double& value) {
    return parseReal(text, value, true);
}
bool readRoundedFloat(std::string_view text, float& value) {
    return parseReal(text, value, true);
}

// Written out up to fifteen integer digits: 1e14 gives 100000000000000, and 1e15 stays 1e+15.
void formatDouble(double value, std::string& out) {
    formatShortest(value, 15, out);
}
// Written out up to six integer digits: 100000 stays as it is, and 1000000 becomes 1e+06.
void formatFloat(float value, std::string& out) {
    formatShortest(value, 6, out);
}

// Writes a decimal without its exponent by collecting the digits and placing the point anew.
// "-012.50e1" has the digits 01250 with three before the point; the exponent makes that four, so
// the result is "-125.0". Fraction digits are kept even when zero, and `out` is empty on failure.
bool normalizeDecimal(std::string_view s, std::string& out) {
    out.clear();
    if (equalsNoCase(s, "nan")) {
        out = "NaN";
        return true;
    }
    if (const int inf = infinity(s)) {
        out = inf > 0 ? "Infinity" : "-Infinity";
        return true;
    }
    size_t i = 0;
    bool negative = false;
    if (i < s.size() && (s[i] == '-' || s[i] == '+')) negative = s[i++] == '-';
    std::string digits;
    int64_t intLen = 0, fracLen = 0;
    while (i < s.size() && isDigit(s[i])) {
        digits += s[i++];
        ++intLen;
    }
    if (i < s.size() && s[i] == '.') {
        ++i;
        while (i < s.size() && isDigit(s[i])) {
            digits += s[i++];
            ++fracLen;
        }
    }
    // At least one digit is needed on either side of the point, so "", "-" and "." are refused.
    if (digits.empty()) return false;
    int64_t exp = 0;
    if (i < s.size() && (s[i] == 'e' || s[i] == 'E')) {
        ++i;
        // The exponent decides how many zeros are written below, so its limit also bounds the
        // length of the result.
        if (!parseInt(s.substr(i), exp) || exp > 1000 || exp < -1000) return false;
        i = s.size();
    }
    if (i != s.size()) return false;
    const int64_t len = int64_t(digits.size());
    // This can be negative: "1.5e-3" has the digits 15 and its point at -2, with a scale of 4. The
    // fraction loop then runs from -2 to 1 and writes 0015.
    const int64_t point = intLen + exp; // digits before the point
    const int64_t scale = std::max<int64_t>(0, fracLen - exp);
    std::string intPart;
    for (int64_t k = 0; k < point; ++k)
        intPart += k < len ? digits[size_t(k)] : '0';
    size_t lead = 0;
    // The last digit stays even when it is zero, so 000 becomes 0.
    while (lead + 1 < intPart.size() && intPart[lead] == '0')
        ++lead;
    intPart.erase(0, lead);
    if (intPart.empty()) intPart = "0";
    std::string fracPart;
    for (int64_t k = point; k < point + scale; ++k)
        fracPart += k >= 0 && k < len ? digits[size_t(k)] : '0';
    // A zero loses its minus sign but keeps its scale: "-0.00" gives "0.00".
    const bool zero = digits.find_first_not_of('0') == std::string::npos;
    if (negative && !zero) out += '-';
    out += intPart;
    if (!fracPart.empty()) {
        out += '.';
        out += fracPart;
    }
    return true;
}

// Orders two decimals by value at full precision, whatever their length or scale, and returns -1,
// 0 or 1.
int compareDecimal(std::string_view a, std::string_view b) {
    const DecimalParts x = splitDecimal(a), y = splitDecimal(b);
    if (x.rank != y.rank) return x.rank < y.rank ? -1 : 1;
    // Two NaNs or two infinities of the same sign are equal.
    if (x.rank != 1) return 0;
    if (x.negative != y.negative) return x.negative ? -1 : 1;
    int c = 0;
    // Integer parts of equal length compare correctly as text. Fractions do so at differing
    // lengths too, since they line up at the point: 45 is below 5, as .45 is below .5.
    if (x.intDigits.size() != y.intDigits.size())
        c = x.intDigits.size() < y.intDigits.size() ? -1 : 1;
    else if (const int i = x.intDigits.compare(y.intDigits))
        c = i < 0 ? -1 : 1;
    else if (const int f = x.fracDigits.compare(y.fracDigits))
        c = f < 0 ? -1 : 1;
    // Below zero the larger magnitude is the smaller number: -2 against -10 gives -1 by length and
    // 1 after the turn.
    return x.negative ? -c : c;
}

size_t hashDecimal(std::string_view text) {
    const DecimalParts p = splitDecimal(text);
    std::string key;
    key += char('0' + p.rank);
    key += p.negative ? '-' : '+';
    key += p.intDigits;
    key += '.';
    key += p.fracDigits;
    return std::hash<std::string>()(key);
}

bool parseBool(std::string_view text, bool& value) {
    // The assignment is also the returned result. Text that matches neither list leaves `value`
    // untouched.
    for (const char* t : {"t", "true", "y", "yes", "on", "1"})
        if (equalsNoCase(text, t)) return value = true;
    for (const char* f : {"f", "false", "n", "no", "off", "0"})
        if (equalsNoCase(text, f)) {
            value = false;
            return true;
        }
    return false;
}

namespace {

// This prefix chooses between the two text formats of a byte string; without it the text is read
// in the escape format.
bool isHexBytea(std::string_view text) {
    return text.size() >= 2 && text[0] == '\\' && text[1] == 'x';
}

// The value of a hex digit by its byte (0 for anything else): one load per
// digit, where bytea values are decoded a row at a time.
constexpr std::array<unsigned char, 256> kHexDigits = [] {
    std::array<unsigned char, 256> t{};
    for (int c = '0'; c <= '9'; ++c)
        t[size_t(c)] = static_cast<unsigned char>(c - '0');
    for (int c = 'a'; c <= 'f'; ++c)
        t[size_t(c)] = static_cast<unsigned char>(c - 'a' + 10);
    for (int c = 'A'; c <= 'F'; ++c)
        t[size_t(c)] = static_cast<unsigned char>(c - 'A' + 10);
    return t;
}();

int hexDigit(char c) {
    // A plain char may be signed, and a byte of 0x80 or above would then index before the table.
    return kHexDigits[static_cast<unsigned char>(c)];
}

// Decodes 16 bytes at a time while all 32 digits are hex digits (what the
// server writes); returns how many bytes it wrote. The rest, and any block
// with another character, goes through hexDigit().
size_t decodeHexBlocks(const char* in, size_t bytes, char* out) {
    // Without SSE2 this stays 0 and the caller decodes the whole value digit by digit.
    size_t i = 0;
#ifdef __SSE2__
    // Signed comparisons: bytes of 0x80 and above are below every digit.
    const __m128i belowDigits = _mm_set1_epi8('0' - 1), aboveDigits = _mm_set1_epi8('9' + 1),
                  belowLetters = _mm_set1_epi8('a' - 1), aboveLetters = _mm_set1_epi8('f' + 1),
                  lowerCase = _mm_set1_epi8(0x20), low4 = _mm_set1_epi8(0x0f),
                  letterAdd = _mm_set1_epi8(9), lowByte = _mm_set1_epi16(0x00ff);
    // The values of 16 digits ('a'/'A' & 0x0f is 1, plus 9), and whether each is one.
    const auto values = [&](__m128i c, __m128i& valid) {
        const __m128i digit =
            _mm_and_si128(_mm_cmpgt_epi8(c, belowDigits), _mm_cmpgt_epi8(aboveDigits, c));
        // Setting bit 0x20 turns A-F into a-f, so one range test covers both cases.
        const __m128i l = _mm_or_si128(c, lowerCase);
        const __m128i letter =
            _mm_and_si128(_mm_cmpgt_epi8(l, belowLetters), _mm_cmpgt_epi8(aboveLetters, l));
        valid = _mm_or_si128(digit, letter);
        // 'b' is 0x62: its low four bits are 2, and the 9 added for a letter makes 11.
        return _mm_add_epi8(_mm_and_si128(c, low4), _mm_and_si128(letter, letterAdd));
    };
    // Even digits are the high halves: in each 16-bit lane (little-endian),
    // (low byte << 4) | high byte.
    const auto pairs = [&](__m128i v) {
        // For the digits 4f a lane holds 0x0f04: the low byte moves up to 0x40, the high byte
        // comes down to 0x0f, and together they are 0x4f.
        return _mm_or_si128(_mm_slli_epi16(_mm_and_si128(v, lowByte), 4), _mm_srli_epi16(v, 8));
    };
    // 16 output bytes take 32 digits, so this bound keeps both loads inside the text and the store
    // inside the buffer.
    for (; i + 16 <= bytes; i += 16) {
        __m128i valid1, valid2;
        const __m128i v1 =
            values(_mm_loadu_si128(reinterpret_cast<const __m128i*>(in + 2 * i)), valid1);
        const __m128i v2 =
            values(_mm_loadu_si128(reinterpret_cast<const __m128i*>(in + 2 * i + 16)), valid2);
        // One bad character ends the block loop for good; the caller goes on from this block one
        // byte at a time.
        if (_mm_movemask_epi8(_mm_and_si128(valid1, valid2)) != 0xffff) break;
        // Packing saturates at 255, which a lane holding one decoded byte cannot exceed.
        _mm_storeu_si128(reinterpret_cast<__m128i*>(out + i),
                         _mm_packus_epi16(pairs(v1), pairs(v2)));
    }
#else
    (void)in;
    (void)bytes;
    (void)out;
#endif
    return i;
}

// The first of three octal digits may go up to 3 only, because \377 is already 255.
bool isOctal(char c, char last = '7') {
    return c >= '0' && c <= last;
}

// The escape format's sequence at text[i] (a backslash): its length in the
// text and the byte it stands for; length 1 and no byte when it is none.
size_t escapeAt(std::string_view text, size_t i, int& byte) {
    if (i + 1 < text.size() && text[i + 1] == '\\') {
        byte = '\\';
        return 2;
    }
    if (i + 3 < text.size() && isOctal(text[i + 1], '3') && isOctal(text[i + 2]) &&
        isOctal(text[i + 3])) {
        // \101 gives 1 << 6 | 0 << 3 | 1, which is 65.
        byte = (text[i + 1] - '0') << 6 | (text[i + 2] - '0') << 3 | (text[i + 3] - '0');
        return 4;
    }
    // Minus one marks that there is no byte, since 0 is a real one, written \000. The length of 1
    // keeps the callers' loops moving past the backslash.
    byte = -1;
    return 1;
}

} // namespace

// The number of bytes decodeBytea writes for the same text, so that a buffer can be sized first.
// The two walk the text in the same way and have to change together.
size_t byteaSize(std::string_view text) {
    if (isHexBytea(text)) return (text.size() - 2) / 2;
    size_t n = 0;
    for (size_t i = 0; i < text.size();) {
        if (text[i] != '\\') {
            // With no further backslash, find returns npos, and the minimum turns that into the
            // rest of the text.
            const size_t run = std::min(text.find('\\', i), text.size()) - i;
            n += run;
            i += run;
            continue;
        }
        int byte;
        i += escapeAt(text, i, byte);
        if (byte >= 0) ++n;
    }
    return n;
}

// `out` needs room for byteaSize(text) bytes; no terminating zero is written.
size_t decodeBytea(std::string_view text, char* out) {
    if (isHexBytea(text)) {
        const size_t n = (text.size() - 2) / 2;
        const char* in = text.data() + 2;
        size_t i = decodeHexBlocks(in, n, out);
        // Finishes what the block decoder left: fewer than 16 bytes, or everything from a block
        // with a character that is no hex digit, which counts as 0 here.
        for (; i < n; ++i)
            out[i] = static_cast<char>(hexDigit(in[2 * i]) << 4 | hexDigit(in[2 * i + 1]));
        return n;
    }
    char* w = out;
    for (size_t i = 0; i < text.size();) {
        if (text[i] != '\\') {
            // Runs without a backslash are most of a text value: copy them whole.
            const size_t run = std::min(text.find('\\', i), text.size()) - i;
            std::memcpy(w, text.data() + i, run);
            w += run;
            i += run;
            continue;
        }
        int byte;
        i += escapeAt(text, i, byte);
        if (byte >= 0) *w++ = static_cast<char>(byte);
    }
    return size_t(w - out);
}

// Takes the year-month-day form with an optional era and allows no blanks around it.
bool parseDate(std::string_view s, int32_t& days) {
    if (const int inf = infinity(s)) {
        days = inf > 0 ? kDateInfinity : kDateMinusInfinity;
        return true;
    }
    size_t pos = 0;
    int64_t y;
    int m, d;
    bool bc;
    if (!readDate(s, pos, y, m, d) || !readEra(s, pos, bc) || pos != s.size()) return false;
    // Done before the range check, so that February has the right length: 1 BC becomes year 0, a
    // leap year, and 44 BC becomes -43.
    if (bc) y = 1 - y;
    return dateValue(y, m, d, days);
}

// Appends the ISO form, which parseDate reads back to the same day.
void formatDate(int32_t days, std::string& out) {
    if (days == kDateInfinity || days == kDateMinusInfinity) {
        out += days == kDateInfinity ? "infinity" : "-infinity";
        return;
    }
    int64_t y;
    int m, d;
    civilFromDays(int64_t(days) + kDays1970To2000, y, m, d);
    appendYmd(out, y, m, d);
    if (y <= 0) out += " BC";
}

// Blanks may stand before the time, before the offset and at the end. The offset is returned
// beside the clock and not applied to it.
bool parseTime(std::string_view s, int64_t& micros, bool& hasOffset, int32_t& offsetSeconds) {
    size_t pos = 0;
    skipBlanks(s, pos);
    if (!readTime(s, pos, micros)) return false;
    size_t p = pos;
    skipBlanks(s, p);
    // Whatever follows the time after blanks has to be an offset; if it is not, the text is
    // refused.
    hasOffset = p < s.size();
    offsetSeconds = 0;
    if (hasOffset && !readOffset(s, p, offsetSeconds)) return false;
    skipBlanks(s, p);
    return p == s.size();
}

void formatTime(int64_t micros, std::string& out) {
    appendClock(out, micros);
}

// Returns the time as written on the clock: an offset is reported beside it and not subtracted. An
// infinity has no offset.
bool parseTimestamp(std::string_view s, int64_t& wallMicros, bool& hasOffset,
                    int32_t& offsetSeconds) {
    hasOffset = false;
    offsetSeconds = 0;
    if (const int inf = infinity(s)) {
        wallMicros = inf > 0 ? kTimestampInfinity : kTimestampMinusInfinity;
        return true;
    }
    size_t pos = 0;
    int64_t y;
    int m, d;
    if (!readDate(s, pos, y, m, d)) return false;
    int64_t clock = 0;
    if (pos < s.size() && (s[pos] == 'T' || s[pos] == 't' || s[pos] == ' ')) {
        // A position of its own, because the blank after a date may lead to an era instead of a
        // time. In "0044-03-15 BC" no digit follows, so `pos` stays at the blank for readEra.
        size_t p = pos + 1;
        skipBlanks(s, p);
        if (p < s.size() && isDigit(s[p])) {
            if (!readTime(s, p, clock)) return false;
            pos = p;
            if (pos < s.size() && s[pos] != ' ') {
                if (!readOffset(s, pos, offsetSeconds)) return false;
                hasOffset = true;
            } else {
                size_t q = pos;
                skipBlanks(s, q);
                // After a blank only a sign starts an offset; letters are left to readEra.
                if (q < s.size() && (s[q] == '+' || s[q] == '-')) {
                    pos = q;
                    if (!readOffset(s, pos, offsetSeconds)) return false;
                    hasOffset = true;
                }
            }
        }
    }
    bool bc;
    if (!readEra(s, pos, bc) || pos != s.size()) return false;
    if (bc) y = 1 - y;
    // hasOffset goes along because a time with an offset may lie a day beyond the last year.
    return timestampValue(y, m, d, clock, hasOffset, wallMicros);
}

// `wall` must already be the local time; the offset is only printed, not added.
void formatTimestamp(int64_t wall, bool withOffset, int32_t offsetSeconds, std::string& out) {
    if (wall == kTimestampInfinity || wall == kTimestampMinusInfinity) {
        out += wall == kTimestampInfinity ? "infinity" : "-infinity";
        return;
    }
    int64_t days = wall / kMicrosPerDay, clock = wall % kMicrosPerDay;
    // Division rounds toward zero, so times before 2000 need a borrowed day: -1 gives day 0 and
    // clock -1, corrected to day -1 and the last microsecond, 1999-12-31 23:59:59.999999.
    if (clock < 0) {
        clock += kMicrosPerDay;
        --days;
    }
    int64_t y;
    int m, d;
    civilFromDays(days + kDays1970To2000, y, m, d);
    appendYmd(out, y, m, d);
    out += ' ';
    appendClock(out, clock);
    if (withOffset) appendOffset(out, offsetSeconds);
    // The era comes after the offset, the order in which parseTimestamp reads them.
    if (y <= 0) out += " BC";
}

// ---------------------------------------------------------------- canonical ISO

namespace {

// Two digits at p as a number, or -1.
int twoDigits(const char* p) {
    // As unsigned numbers, characters below '0' wrap to large values, so one comparison rejects
    // both sides. Two bytes must be there to read.
    const unsigned a = unsigned(p[0] - '0'), b = unsigned(p[1] - '0');
    return a < 10 && b < 10 ? int(a * 10 + b) : -1;
}

// "YYYY-MM-DD" at p (10 bytes there): a calendar date of a year 1..9999.
bool canonicalYmd(const char* p, int32_t& days) {
    const int hi = twoDigits(p), lo = twoDigits(p + 2), m = twoDigits(p + 5), d = twoDigits(p + 8);
    // twoDigits returns -1 for anything but digits; for the month and day the tests against 1
    // catch that.
    if (hi < 0 || lo < 0 || p[4] != '-' || p[7] != '-' || m < 1 || m > 12 || d < 1) return false;
    const int y = hi * 100 + lo;
    if (y < 1 || d > daysInMonth(y, m)) return false;
    days = int32_t(daysFromCivil(y, m, d) - kDays1970To2000);
    return true;
}

// "HH:MM:SS[.f]" at s[pos...]: hours 00-23, 1-6 fraction digits, the last
// not 0. Returns the position after it, or 0.
size_t canonicalClock(std::string_view s, size_t pos, int64_t& micros) {
    // The eight fixed characters are read by position, so they have to be there first.
    if (s.size() < pos + 8) return 0;
    const char* p = s.data() + pos;
    const int h = twoDigits(p), m = twoDigits(p + 3), sec = twoDigits(p + 6);
    // Hour 24 is refused here, though readTime accepts 24:00:00.
    if (h < 0 || h > 23 || p[2] != ':' || m < 0 || m > 59 || p[5] != ':' || sec < 0 || sec > 59)
        return 0;
    micros = ((int64_t(h) * 60 + m) * 60 + sec) * kMicrosPerSecond;
    pos += 8;
    if (pos < s.size() && s[pos] == '.') {
        int64_t frac = 0;
        int digits = 0;
        // A seventh digit stays unread, so the returned position falls short of the end of the
        // text.
        for (++pos; pos < s.size() && isDigit(s[pos]) && digits < 6; ++pos, ++digits)
            frac = frac * 10 + (s[pos] - '0');
        // appendClock drops trailing zeros, so ".50" is not a form it writes.
        if (digits == 0 || s[pos - 1] == '0') return 0;
        for (int i = digits; i < 6; ++i)
            frac *= 10;
        micros += frac;
    }
    return pos;
}

} // namespace

// Accepts the ISO form of years 1 to 9999 and nothing else; formatDate gives the same ten
// characters back.
bool readCanonicalDate(std::string_view s, int32_t& days) {
    return s.size() == 10 && canonicalYmd(s.data(), days);
}

bool readCanonicalTime(std::string_view s, int64_t& micros) {
    return canonicalClock(s, 0, micros) == s.size();
}

bool readCanonicalTimestamp(std::string_view s, int64_t& wallMicros) {
    int32_t days;
    int64_t clock;
    // 19 is the date, the blank and the clock without a fraction. The size is tested first because
    // the rest reads by position.
    if (s.size() < 19 || s[10] != ' ' || !canonicalYmd(s.data(), days) ||
        canonicalClock(s, 11, clock) != s.size())
        return false;
    wallMicros = int64_t(days) * kMicrosPerDay + clock;
    return true;
}

// Unlike parseTimestamp, this returns the instant in UTC, with the offset beside it.
bool readCanonicalTimestampTz(std::string_view s, int64_t& utcMicros, int32_t& offsetSeconds) {
    int32_t days;
    int64_t clock;
    // The shortest offset adds three characters to the 19 of date and time.
    if (s.size() < 22 || s[10] != ' ' || !canonicalYmd(s.data(), days)) return false;
    const size_t pos = canonicalClock(s, 11, clock);
    if (pos == 0) return false;
    // "+HH" or "+HH:MM" with minutes, as the offset is written; "-00" is not.
    const std::string_view zone = s.substr(pos);
    if ((zone.size() != 3 && zone.size() != 6) || (zone[0] != '+' && zone[0] != '-')) return false;
    const int h = twoDigits(zone.data() + 1);
    const int m = zone.size() == 6 && zone[3] == ':' ? twoDigits(zone.data() + 4) : 0;
    // appendOffset leaves out minutes that are zero, so "+05:00" is refused. A wrong separator
    // sets the minutes to 0 above and fails on the same test.
    if (h < 0 || h > 15 || m < 0 || m > 59 || (zone.size() == 6 && m == 0) ||
        (zone[0] == '-' && h == 0 && m == 0))
        return false;
    offsetSeconds = (zone[0] == '-' ? -1 : 1) * (h * 3600 + m * 60);
    // East of UTC the local clock is ahead, so the offset is subtracted: 2000-01-01 01:00:00+01
    // gives 0.
    utcMicros = int64_t(days) * kMicrosPerDay + clock - int64_t(offsetSeconds) * kMicrosPerSecond;
    return true;
}

// ---------------------------------------------------------------- DateStyle

namespace {

// Lower case, because equalsNoCase folds only its other argument. The first three letters serve as
// the abbreviation in both reading and writing.
const char* const kMonths[] = {"january",   "february", "march",    "april",
                               "may",       "june",     "july",     "august",
                               "september", "october",  "november", "december"};
// Sunday must stay first: appendStamp computes the index from the day number.
const char* const kWeekdays[] = {"sunday",   "monday", "tuesday", "wednesday",
                                 "thursday", "friday", "saturday"};

bool isAlpha(char c) {
    // Setting bit 0x20 folds upper case to lower case; bytes outside ASCII stay outside the range.
    c = char(c | 0x20);
    return c >= 'a' && c <= 'z';
}

// A name written in full or by its first three letters, any case.
bool isName(std::string_view word, std::string_view name) {
    // "jan" and "january" match, "janu" does not. For "may" both lengths are the same.
    return (word.size() == 3 || word.size() == name.size()) &&
           equalsNoCase(word, name.substr(0, word.size()));
}

int monthNamed(std::string_view word) {
    // September also has the four-letter form "sept". The result 0 means no month, so callers can
    // use it as a condition.
    for (int m = 0; m < 12; ++m)
        if (isName(word, kMonths[m]) || (m == 8 && equalsNoCase(word, "sept"))) return m + 1;
    return 0;
}

bool isWeekday(std::string_view word) {
    for (const char* d : kWeekdays)
        if (isName(word, d)) return true;
    return false;
}

// A time and an offset right after it ("13:45:00.5", "10:00Z", "19:15+05:30").
bool readClock(std::string_view s, size_t& pos, DateTimeText& out) {
    // A second time in the same text is refused.
    if (out.hasTime || !readTime(s, pos, out.clock)) return false;
    out.hasTime = true;
    if (pos < s.size() && (s[pos] == '+' || s[pos] == '-' || s[pos] == 'Z' || s[pos] == 'z')) {
        // Fails when a zone has been read before the time, so an offset cannot replace it.
        if (out.zone != DateTimeText::NoZone || !readOffset(s, pos, out.offset)) return false;
        out.zone = DateTimeText::Offset;
    }
    return true;
}

// Up to 7 digits and no more.
bool readNumber(std::string_view s, size_t& pos, int64_t& value, int& digits) {
    const size_t start = pos;
    // An eighth digit makes the number invalid instead of splitting it in two. The digit count is
    // returned because it later tells a year from a day.
    if (!readDigits(s, pos, 1, 7, value) || (pos < s.size() && isDigit(s[pos]))) return false;
    digits = int(pos - start);
    return true;
}

// The name must be in lower case and have three letters or more: "january" gives "Jan".
void appendCapitalized(std::string& out, const char* name) {
    out += char(name[0] - 'a' + 'A');
    out.append(name + 1, 2);
}

// Splits microseconds since 2000-01-01 into the civil date and the clock.
void splitWall(int64_t wall, int64_t& y, int& m, int& d, int64_t& clock) {
    int64_t days = wall / kMicrosPerDay;
    clock = wall % kMicrosPerDay;
    // Rounds down as in formatTimestamp, so the clock is never negative before 2000.
    if (clock < 0) {
        clock += kMicrosPerDay;
        --days;
    }
    civilFromDays(days + kDays1970To2000, y, m, d);
}

// The numeric date of the SQL, Postgres and German styles, without the era.
void appendNumericDate(std::string& out, DateFormat f, int64_t y, int m, int d) {
    const char sep = f.style == DateStyle::SQL ? '/' : f.style == DateStyle::German ? '.' : '-';
    const bool dayFirst = f.dayFirst();
    // The year always comes last here: 5 March 2024 is 05/03/2024 in SQL style with the day first,
    // and 03/05/2024 otherwise.
    appendPadded(out, dayFirst ? d : m, 2);
    out += sep;
    appendPadded(out, dayFirst ? m : d, 2);
    out += sep;
    appendPadded(out, y > 0 ? y : 1 - y, 4);
}

// A timestamp in the SQL, Postgres or German style; the abbreviation when given.
void appendStamp(std::string& out, int64_t wall, DateFormat f,
                 const std::string_view* abbreviation) {
    // An infinity gets neither a clock nor an abbreviation.
    if (wall == kTimestampInfinity || wall == kTimestampMinusInfinity) {
        out += wall == kTimestampInfinity ? "infinity" : "-infinity";
        return;
    }
    int64_t y, clock;
    int m, d;
    splitWall(wall, y, m, d, clock);
    if (f.style == DateStyle::Postgres) {
        // 2000-01-01 was a Saturday.
        const int64_t days = daysFromCivil(y, m, d) - kDays1970To2000;
        // Day 0 gives index 6, Saturday. The second remainder keeps the index from going negative
        // before 2000: day -8 gives -2, then 5, a Friday.
        appendCapitalized(out, kWeekdays[((days + 6) % 7 + 7) % 7]);
        out += ' ';
        if (f.dayFirst()) {
            appendPadded(out, d, 2);
            out += ' ';
            appendCapitalized(out, kMonths[m - 1]);
        } else {
            appendCapitalized(out, kMonths[m - 1]);
            out += ' ';
            appendPadded(out, d, 2);
        }
        out += ' ';
        appendClock(out, clock);
        out += ' ';
        appendPadded(out, y > 0 ? y : 1 - y, 4);
    } else {
        appendNumericDate(out, f, y, m, d);
        out += ' ';
        appendClock(out, clock);
    }
    // A null pointer means a timestamp without a zone.
    if (abbreviation) {
        out += ' ';
        out += *abbreviation;
    }
    if (y <= 0) out += " BC";
}

} // namespace

// Reads words separated by blanks or commas, such as "SQL, DMY". Unknown words are ignored, and a
// later word overrides an earlier one of its kind.
DateFormat readDateStyle(std::string_view setting) {
    DateFormat f;
    bool orderGiven = false;
    size_t pos = 0;
    while (pos < setting.size()) {
        while (pos < setting.size() && (setting[pos] == ' ' || setting[pos] == ','))
            ++pos;
        const size_t start = pos;
        while (pos < setting.size() && setting[pos] != ' ' && setting[pos] != ',')
            ++pos;
        const std::string_view w = setting.substr(start, pos - start);
        if (equalsNoCase(w, "iso"))
            f.style = DateStyle::ISO;
        else if (equalsNoCase(w, "sql"))
            f.style = DateStyle::SQL;
        else if (equalsNoCase(w, "postgres"))
            f.style = DateStyle::Postgres;
        else if (equalsNoCase(w, "german"))
            f.style = DateStyle::German;
        else if (equalsNoCase(w, "dmy") || equalsNoCase(w, "euro") || equalsNoCase(w, "european"))
            f.order = DateOrder::DMY, orderGiven = true;
        else if (equalsNoCase(w, "mdy") || equalsNoCase(w, "us") ||
                 equalsNoCase(w, "noneuropean") || equalsNoCase(w, "non-european"))
            f.order = DateOrder::MDY, orderGiven = true;
        else if (equalsNoCase(w, "ymd"))
            f.order = DateOrder::YMD, orderGiven = true;
    }
    // Decided after the loop, because the order may be named before or after the style.
    if (f.style == DateStyle::German && !orderGiven) f.order = DateOrder::DMY;
    return f;
}

// Reads a date, a time and a zone in whichever order their words come. The loop sorts the words
// into a numeric date, loose numbers, a month name, an era, a time and a zone; the part after it
// decides which number is the year, month and day. On failure `out` may be partly filled.
bool readDateTime(std::string_view s, DateFormat format, DateTimeText& out) {
    out = DateTimeText();
    while (!s.empty() && s.front() == ' ')
        s.remove_prefix(1);
    while (!s.empty() && s.back() == ' ')
        s.remove_suffix(1);
    if (const int inf = infinity(s)) {
        out.infinity = inf;
        return true;
    }
    // `fields` holds the three joined numbers of a date like 05/03/2024, `loose` the separate day
    // and year beside a month name.
    int64_t fields[3] = {}, loose[2] = {};
    int digits[3] = {}, looseDigits[2] = {};
    int looseCount = 0, month = 0, era = 0; // era: -1 BC, +1 AD
    bool numericDate = false;
    const size_t n = s.size();
    size_t pos = 0;
    while (pos < n) {
        const size_t start = pos;
        const char ch = s[pos];
        if (isDigit(ch)) {
            int64_t v;
            int len;
            if (!readNumber(s, pos, v, len)) return false;
            const char sep = pos < n ? s[pos] : ' ';
            if (sep == ':') {
                // The number was the hour, so the position goes back for readTime to read it
                // again.
                pos = start;
                if (!readClock(s, pos, out)) return false;
            } else if ((sep == '-' || sep == '/' || sep == '.') && pos + 1 < n &&
                       isDigit(s[pos + 1])) {
                // A text has one date, either numeric or with a month name.
                if (numericDate || month) return false;
                numericDate = true;
                fields[0] = v;
                digits[0] = len;
                for (int k = 1; k < 3; ++k) {
                    // Both separators must be the same: 1/2-2000 is refused.
                    if (pos >= n || s[pos++] != sep || !readNumber(s, pos, fields[k], digits[k]))
                        return false;
                }
                if (pos + 1 < n && (s[pos] == 'T' || s[pos] == 't') && isDigit(s[pos + 1])) {
                    ++pos;
                    if (!readClock(s, pos, out)) return false;
                }
            } else {
                // Two separate numbers are the most a date can use, a day and a year.
                if (looseCount == 2) return false;
                loose[looseCount] = v;
                looseDigits[looseCount++] = len;
            }
        } else if (ch == '+' || ch == '-') {
            if (out.zone != DateTimeText::NoZone || !readOffset(s, pos, out.offset)) return false;
            // An offset that stands apart from the time is kept as a word, marked numeric, with
            // its value already in `offset`.
            out.zone = DateTimeText::Word;
            out.numeric = true;
            out.zoneText = s.substr(start, pos - start);
        } else if (isAlpha(ch)) {
            while (pos < n && isAlpha(s[pos]))
                ++pos;
            const std::string_view w = s.substr(start, pos - start);
            // Months, eras and weekdays are tried first, so a zone word is one that is none of
            // these. A weekday is skipped without being compared with the date.
            if (const int m = monthNamed(w)) {
                if (month || numericDate) return false;
                month = m;
            } else if (equalsNoCase(w, "bc") || equalsNoCase(w, "ad")) {
                if (era) return false;
                era = equalsNoCase(w, "bc") ? -1 : 1;
            } else if (!isWeekday(w)) {
                if (out.zone != DateTimeText::NoZone) return false;
                out.zone = DateTimeText::Word;
                // A view into the caller's text, valid only as long as that text. The word is not
                // looked up here.
                out.zoneText = w;
            }
        } else {
            return false;
        }
        if (pos < n && s[pos] != ' ') return false; // every part is a word of its own
        while (pos < n && s[pos] == ' ')
            ++pos;
    }

    int64_t y = 0, m = 0, d = 0;
    int yearDigits = 0;
    if (numericDate) {
        if (looseCount) return false;
        // A first number of three digits or more is the year whatever the format says. With short
        // numbers the format decides, unless the last one is long enough to be the year.
        const bool ymd = digits[0] >= 3 ||
                         (digits[2] < 3 && !format.dayFirst() && format.order == DateOrder::YMD);
        if (ymd) {
            y = fields[0], m = fields[1], d = fields[2], yearDigits = digits[0];
        } else {
            y = fields[2], yearDigits = digits[2];
            m = format.dayFirst() ? fields[1] : fields[0];
            d = format.dayFirst() ? fields[0] : fields[1];
        }
    } else if (month) {
        if (looseCount != 2) return false;
        // In "Mar 05 2024" the first number has two digits, so the second is the year; in "2024
        // Mar 05" it is the first. With two short numbers the second is taken.
        const int yi = looseDigits[0] >= 3 ? 0 : 1; // the day is the other number
        // Refuses two long numbers, since one of them has to be a day.
        if (looseDigits[1 - yi] > 2) return false;
        y = loose[yi], yearDigits = looseDigits[yi], m = month, d = loose[1 - yi];
    } else if (looseCount || era) {
        return false;
    }
    out.hasDate = numericDate || month;
    // A text without a date, even an empty one, still succeeds; callers look at hasDate.
    if (!out.hasDate) return true;
    // 69 becomes 2069 and 70 becomes 1970. It goes by the digits written, so 0024 stays year 24,
    // and years BC are taken literally.
    if (yearDigits == 2 && era >= 0) y += y < 70 ? 2000 : 1900;
    if (y < 1 || m < 1 || m > 12) return false;
    // Has to come before the day is checked, because the leap years BC follow the astronomical
    // number.
    if (era < 0) y = 1 - y;
    if (d < 1 || d > daysInMonth(y, int(m))) return false;
    out.year = y;
    out.month = int(m);
    out.day = int(d);
    return true;
}

// Takes the date from what readDateTime found and ignores a time. Fails when there is no date or
// it lies outside the range.
bool daysOf(const DateTimeText& t, int32_t& days) {
    if (t.infinity) {
        days = t.infinity > 0 ? kDateInfinity : kDateMinusInfinity;
        return true;
    }
    return t.hasDate && dateValue(t.year, t.month, t.day, days);
}

// A missing time counts as midnight. The zone in `t` is not applied: the result is the local
// clock, and withTimeZone only lets it run one day further at the end of the range.
bool wallOf(const DateTimeText& t, int64_t& wallMicros, bool withTimeZone) {
    if (t.infinity) {
        wallMicros = t.infinity > 0 ? kTimestampInfinity : kTimestampMinusInfinity;
        return true;
    }
    return t.hasDate && timestampValue(t.year, t.month, t.day, t.hasTime ? t.clock : 0,
                                       withTimeZone, wallMicros);
}

void formatDate(int32_t days, DateFormat f, std::string& out) {
    // The infinities are written the same way in every style, so they share the ISO path.
    if (f.style == DateStyle::ISO || days == kDateInfinity || days == kDateMinusInfinity) {
        formatDate(days, out);
        return;
    }
    int64_t y;
    int m, d;
    civilFromDays(int64_t(days) + kDays1970To2000, y, m, d);
    appendNumericDate(out, f, y, m, d);
    if (y <= 0) out += " BC";
}

void formatTimestamp(int64_t wallMicros, DateFormat f, std::string& out) {
    if (f.style == DateStyle::ISO)
        formatTimestamp(wallMicros, false, 0, out);
    else
        appendStamp(out, wallMicros, f, nullptr);
}

// `wallMicros` is the local time of the zone. ISO writes the offset and ignores the abbreviation;
// the other styles do the reverse.
void formatTimestampTz(int64_t wallMicros, int32_t offsetSeconds, std::string_view abbreviation,
                       DateFormat f, std::string& out) {
    if (f.style == DateStyle::ISO)
        formatTimestamp(wallMicros, true, offsetSeconds, out);
    else
        appendStamp(out, wallMicros, f, &abbreviation);
}

bool readNumericZone(std::string_view text, int32_t& offsetSeconds) {
    size_t pos = 0;
    // The sign is tested first because readOffset would also accept Z. The offset has to fill the
    // whole text.
    return !text.empty() && (text[0] == '+' || text[0] == '-') &&
           readOffset(text, pos, offsetSeconds) && pos == text.size();
}

} // namespace valuetext
