// The ISO forms of dates, times and timestamps: what the server writes with
// its default DateStyle, and the quick readers of its canonical texts.
#include "valuetext.h"
#include "valuetextparts.h"

namespace valuetext {

namespace detail {

// +1 for "infinity"/"inf" with an optional '+', -1 with '-', else 0.
int infinity(std::string_view s) {
    int sign = 1;
    if (!s.empty() && (s[0] == '+' || s[0] == '-')) {
        sign = s[0] == '-' ? -1 : 1;
        s.remove_prefix(1);
    }
    // A sign alone leaves an empty text, which matches neither word and gives 0, so the caller
    // goes on to read it as a date.
    return equalsNoCase(s, "infinity") || equalsNoCase(s, "inf") ? sign : 0;
}

// "YYYY-MM-DD" at pos; year as written (>= 1).
bool readDate(std::string_view s, size_t& pos, int64_t& y, int& m, int& d) {
    int64_t mm, dd;
    if (!readDigits(s, pos, 1, 7, y) || pos >= s.size() || s[pos++] != '-') return false;
    if (!readDigits(s, pos, 1, 2, mm) || pos >= s.size() || s[pos++] != '-') return false;
    if (!readDigits(s, pos, 1, 2, dd)) return false;
    m = int(mm);
    d = int(dd);
    // The day's upper limit depends on the year, and the era that fixes the year comes later in
    // the text, so the day is passed on unchecked.
    return y >= 1 && m >= 1 && m <= 12;
}

// An optional era marker after blanks: " BC" or " AD". Returns false on junk.
bool readEra(std::string_view s, size_t& pos, bool& bc) {
    // Without a marker pos stays put, before the blanks too, and the result is still true. The
    // callers' test of pos against s.size() is what turns down leftover text, trailing blanks
    // included.
    size_t p = pos;
    skipBlanks(s, p);
    if (p + 2 == s.size() && (equalsNoCase(s.substr(p), "bc") || equalsNoCase(s.substr(p), "ad"))) {
        bc = equalsNoCase(s.substr(p), "bc");
        pos = s.size();
        return true;
    }
    bc = false;
    return true;
}

// Reads "Z" or a signed offset into seconds east of UTC: "+05:30" gives 5 * 3600 + 30 * 60 =
// 19800, "-08" gives -28800. On failure pos may already have moved, so callers must not go on from
// it.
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
    // Minutes without a colon count only after a two-digit hour. Both digits are checked here,
    // which is why the result of the next read can be ignored.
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
                if (digits < 6)
                    frac = frac * 10 + (s[pos] - '0');
                else if (digits == 6)
                    roundUp = s[pos] >= '5';
                ++digits;
                ++pos;
            }
            if (digits == 0) return false;
            // Scales a short fraction to microseconds: ".5" leaves frac at 5 after one digit, and
            // five more steps make it 500000.
            for (int i = digits; i < 6; ++i)
                frac *= 10;
            // The seventh digit alone decides the rounding. ".9999996" becomes 999999 + 1 =
            // 1000000, which carries into the next second through the sum below.
            frac += roundUp;
        }
    }
    // Hour 24 passes here, and the comparison with kMicrosPerDay then lets through 24:00:00 but
    // nothing later. A rounded-up 23:59:59.9999996 lands on that same value and is accepted.
    if (h > 24 || m > 59 || sec > 59) return false;
    micros = ((h * 60 + m) * 60 + sec) * kMicrosPerSecond + frac;
    return micros <= kMicrosPerDay;
}

// Expects a count that is not negative, since division and remainder would otherwise yield
// negative fields. A full day is written as 24:00:00, which readTime takes back.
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
        // Drops trailing zeros but keeps leading ones through width: 50000 shrinks to 5 with width
        // 2 and is written ".05". The loop ends because frac is not 0 here.
        while (frac % 10 == 0) {
            frac /= 10;
            --width;
        }
        out += '.';
        appendPadded(out, frac, width);
    }
}

// Writes the shortest form that loses nothing: 18000 gives "+05", 19800 gives "+05:30". Zero takes
// '+', a choice readCanonicalTimestampTz relies on when it refuses "-00".
void appendOffset(std::string& out, int32_t secondsEast) {
    out += secondsEast >= 0 ? '+' : '-';
    const int64_t a = secondsEast >= 0 ? secondsEast : -int64_t(secondsEast);
    appendPadded(out, a / 3600, 2);
    // Seconds need the minutes before them even when those are 0, so 3630 becomes "+01:00:30".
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
    // Astronomical year 0 is 1 BC, so 0 is written 0001 and -43 is written 0044. The callers add "
    // BC" themselves, because in a timestamp it follows the clock and offset.
    appendPadded(out, y > 0 ? y : 1 - y, 4);
    out += '-';
    appendPadded(out, m, 2);
    out += '-';
    appendPadded(out, d, 2);
}

} // namespace detail

using namespace detail;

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
    // The inverse of appendYmd: 44 BC becomes 1 - 44 = -43, and 1 BC becomes 0.
    if (bc) y = 1 - y;
    return dateValue(y, m, d, days);
}

void formatDate(int32_t days, std::string& out) {
    // The two infinities are reserved day numbers and must be caught before the calendar
    // arithmetic, which would turn them into ordinary dates.
    if (days == kDateInfinity || days == kDateMinusInfinity) {
        out += days == kDateInfinity ? "infinity" : "-infinity";
        return;
    }
    int64_t y;
    int m, d;
    // Stored days count from 2000-01-01 while civilFromDays counts from 1970, hence the shift;
    // canonicalYmd applies the opposite one.
    civilFromDays(int64_t(days) + kDays1970To2000, y, m, d);
    appendYmd(out, y, m, d);
    if (y <= 0) out += " BC";
}

bool parseTime(std::string_view s, int64_t& micros, bool& hasOffset, int32_t& offsetSeconds) {
    size_t pos = 0;
    skipBlanks(s, pos);
    if (!readTime(s, pos, micros)) return false;
    size_t p = pos;
    skipBlanks(s, p);
    // Whatever follows the clock and blanks has to be an offset, so trailing blanks alone leave
    // hasOffset false.
    hasOffset = p < s.size();
    offsetSeconds = 0;
    if (hasOffset && !readOffset(s, p, offsetSeconds)) return false;
    skipBlanks(s, p);
    return p == s.size();
}

void formatTime(int64_t micros, std::string& out) {
    appendClock(out, micros);
}

// Gives the wall time as written and reports the offset beside it without applying it;
// SessionFormat::readTimestampTz does the subtraction.
bool parseTimestamp(std::string_view s, int64_t& wallMicros, bool& hasOffset,
                    int32_t& offsetSeconds) {
    // Set before the infinity return, so an infinite value reports no offset.
    // SessionFormat::readTimestampTz checks for exactly that.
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
        size_t p = pos + 1;
        skipBlanks(s, p);
        // A blank after the date may lead to an era instead of a clock. In "0044-03-15 BC" no
        // digit follows, so pos stays at the blank for readEra.
        if (p < s.size() && isDigit(s[p])) {
            if (!readTime(s, p, clock)) return false;
            pos = p;
            if (pos < s.size() && s[pos] != ' ') {
                if (!readOffset(s, pos, offsetSeconds)) return false;
                hasOffset = true;
            } else {
                size_t q = pos;
                skipBlanks(s, q);
                // After blanks only a sign starts an offset. Otherwise pos stays before them, so
                // that readEra can take " BC".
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
    return timestampValue(y, m, d, clock, hasOffset, wallMicros);
}

void formatTimestamp(int64_t wall, bool withOffset, int32_t offsetSeconds, std::string& out) {
    if (appendTimestampInfinity(out, wall)) return;
    int64_t y, clock;
    int m, d;
    splitWall(wall, y, m, d, clock);
    appendYmd(out, y, m, d);
    out += ' ';
    appendClock(out, clock);
    if (withOffset) appendOffset(out, offsetSeconds);
    // The era comes last, after any offset, the order in which parseTimestamp reads them.
    if (y <= 0) out += " BC";
}

// ---------------------------------------------------------------- canonical ISO

namespace {

// Two digits at p as a number, or -1.
int twoDigits(const char* p) {
    // Unsigned subtraction wraps characters below '0' to huge values, so a single comparison with
    // 10 rejects both sides of the digit range.
    const unsigned a = unsigned(p[0] - '0'), b = unsigned(p[1] - '0');
    return a < 10 && b < 10 ? int(a * 10 + b) : -1;
}

// "YYYY-MM-DD" at p (10 bytes there): a calendar date of a year 1..9999.
bool canonicalYmd(const char* p, int32_t& days) {
    const int hi = twoDigits(p), lo = twoDigits(p + 2), m = twoDigits(p + 5), d = twoDigits(p + 8);
    if (hi < 0 || lo < 0 || p[4] != '-' || p[7] != '-' || m < 1 || m > 12 || d < 1) return false;
    const int y = hi * 100 + lo;
    // daysInMonth is reached only once the month is known to be 1 to 12.
    if (y < 1 || d > daysInMonth(y, m)) return false;
    days = int32_t(daysFromCivil(y, m, d) - kDays1970To2000);
    return true;
}

// "HH:MM:SS[.f]" at s[pos...]: hours 00-23, 1-6 fraction digits, the last
// not 0. Returns the position after it, or 0.
size_t canonicalClock(std::string_view s, size_t pos, int64_t& micros) {
    if (s.size() < pos + 8) return 0;
    const char* p = s.data() + pos;
    const int h = twoDigits(p), m = twoDigits(p + 3), sec = twoDigits(p + 6);
    // Narrower than readTime: hour 24 is refused here.
    if (h < 0 || h > 23 || p[2] != ':' || m < 0 || m > 59 || p[5] != ':' || sec < 0 || sec > 59)
        return 0;
    micros = ((int64_t(h) * 60 + m) * 60 + sec) * kMicrosPerSecond;
    pos += 8;
    if (pos < s.size() && s[pos] == '.') {
        int64_t frac = 0;
        int digits = 0;
        // Stops after six digits. A seventh leaves pos short of the end, where the timestamp
        // readers find a digit they do not accept.
        for (++pos; pos < s.size() && isDigit(s[pos]) && digits < 6; ++pos, ++digits)
            frac = frac * 10 + (s[pos] - '0');
        // appendClock writes neither a bare point nor trailing zeros, so "12:00:00." and
        // "12:00:00.50" are not canonical.
        if (digits == 0 || s[pos - 1] == '0') return 0;
        for (int i = digits; i < 6; ++i)
            frac *= 10;
        micros += frac;
    }
    return pos;
}

} // namespace

bool readCanonicalDate(std::string_view s, int32_t& days) {
    return s.size() == 10 && canonicalYmd(s.data(), days);
}

bool readCanonicalTime(std::string_view s, int64_t& micros) {
    return canonicalClock(s, 0, micros) == s.size();
}

bool readCanonicalTimestamp(std::string_view s, int64_t& wallMicros) {
    int32_t days;
    int64_t clock;
    // 19 is the date's 10 characters, a blank and the clock's 8. The size test must come first, as
    // it covers s[10] and the bytes canonicalYmd reads.
    if (s.size() < 19 || s[10] != ' ' || !canonicalYmd(s.data(), days) ||
        canonicalClock(s, 11, clock) != s.size())
        return false;
    wallMicros = int64_t(days) * kMicrosPerDay + clock;
    return true;
}

bool readCanonicalTimestampTz(std::string_view s, int64_t& utcMicros, int32_t& offsetSeconds) {
    int32_t days;
    int64_t clock;
    // 22 is the 19 of a plain timestamp plus the shortest offset, "+HH".
    if (s.size() < 22 || s[10] != ' ' || !canonicalYmd(s.data(), days)) return false;
    const size_t pos = canonicalClock(s, 11, clock);
    if (pos == 0) return false;
    // "+HH" or "+HH:MM" with minutes, as the offset is written; "-00" is not.
    const std::string_view zone = s.substr(pos);
    if ((zone.size() != 3 && zone.size() != 6) || (zone[0] != '+' && zone[0] != '-')) return false;
    const int h = twoDigits(zone.data() + 1);
    // A wrong separator also gives m = 0, and the next test refuses six characters with zero
    // minutes. That same test turns down "+05:00", which appendOffset would write as "+05".
    const int m = zone.size() == 6 && zone[3] == ':' ? twoDigits(zone.data() + 4) : 0;
    if (h < 0 || h > 15 || m < 0 || m > 59 || (zone.size() == 6 && m == 0) ||
        (zone[0] == '-' && h == 0 && m == 0))
        return false;
    offsetSeconds = (zone[0] == '-' ? -1 : 1) * (h * 3600 + m * 60);
    // East of UTC the wall clock is ahead, so the offset is subtracted: 2000-01-01 05:30:00+05:30
    // is 19800 s - 19800 s = 0.
    utcMicros = int64_t(days) * kMicrosPerDay + clock - int64_t(offsetSeconds) * kMicrosPerSecond;
    return true;
}
} // namespace valuetext
