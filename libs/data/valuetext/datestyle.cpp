// Dates and times in the SQL, Postgres and German styles, and the reader of
// what users type in any of them.
#include "valuetext.h"
#include "valuetextparts.h"

namespace valuetext {
using namespace detail;

// ---------------------------------------------------------------- DateStyle

namespace {

// Lower case, because appendCapitalized raises the first letter by ASCII arithmetic. The index is
// the month less one, which both monthNamed and appendStamp rely on.
const char* const kMonths[] = {"january",   "february", "march",    "april",
                               "may",       "june",     "july",     "august",
                               "september", "october",  "november", "december"};
// Sunday must stay at index 0; the weekday arithmetic in appendStamp counts from it.
const char* const kWeekdays[] = {"sunday",   "monday", "tuesday", "wednesday",
                                 "thursday", "friday", "saturday"};

bool isAlpha(char c) {
    // Setting bit 0x20 folds A-Z onto a-z. The neighbours '@' and '[' become '`' and '{', which
    // still fall outside the range.
    c = char(c | 0x20);
    return c >= 'a' && c <= 'z';
}

// A name written in full or by its first three letters, any case.
bool isName(std::string_view word, std::string_view name) {
    // The length test comes first, so "janu" is refused and the prefix taken from the name is as
    // long as the word.
    return (word.size() == 3 || word.size() == name.size()) &&
           equalsNoCase(word, name.substr(0, word.size()));
}

// Returns 1 to 12, or 0 for no match, so callers can test the result directly. "sept" is the one
// four-letter short form taken.
int monthNamed(std::string_view word) {
    for (int m = 0; m < 12; ++m)
        if (isName(word, kMonths[m]) || (m == 8 && equalsNoCase(word, "sept"))) return m + 1;
    return 0;
}

// Other short forms such as "tues" do not match, so readDateTime takes them for a zone word.
bool isWeekday(std::string_view word) {
    for (const char* d : kWeekdays)
        if (isName(word, d)) return true;
    return false;
}

// A time and an offset right after it ("13:45:00.5", "10:00Z", "19:15+05:30").
bool readClock(std::string_view s, size_t& pos, DateTimeText& out) {
    // A second clock in the same text is refused before anything is read, so the first one is not
    // overwritten.
    if (out.hasTime || !readTime(s, pos, out.clock)) return false;
    out.hasTime = true;
    if (pos < s.size() && (s[pos] == '+' || s[pos] == '-' || s[pos] == 'Z' || s[pos] == 'z')) {
        // An offset touching the clock is marked Offset; one standing apart is marked Word by
        // readDateTime. Either way a text may carry only one zone.
        if (out.zone != DateTimeText::NoZone || !readOffset(s, pos, out.offset)) return false;
        out.zone = DateTimeText::Offset;
    }
    return true;
}

// Up to 7 digits and no more.
bool readNumber(std::string_view s, size_t& pos, int64_t& value, int& digits) {
    const size_t start = pos;
    // A digit left over after the seventh fails the whole number instead of splitting it, so
    // "20240115" is refused. The digit count is reported because width matters later: "24" is a
    // short year, "0024" is the year 24.
    if (!readDigits(s, pos, 1, 7, value) || (pos < s.size() && isDigit(s[pos]))) return false;
    digits = int(pos - start);
    return true;
}

void appendCapitalized(std::string& out, const char* name) {
    out += char(name[0] - 'a' + 'A');
    out.append(name + 1, 2);
}

// The numeric date of the SQL, Postgres and German styles, without the era.
void appendNumericDate(std::string& out, DateFormat f, int64_t y, int m, int d) {
    // ISO is handled by the callers and does not get here; the '-' is for Postgres.
    const char sep = f.style == DateStyle::SQL ? '/' : f.style == DateStyle::German ? '.' : '-';
    const bool dayFirst = f.dayFirst();
    appendPadded(out, dayFirst ? d : m, 2);
    out += sep;
    appendPadded(out, dayFirst ? m : d, 2);
    out += sep;
    // Year 0 prints as 1 and -43 as 44. The caller adds " BC" itself, since in a timestamp the
    // clock comes between the year and the era.
    appendPadded(out, y > 0 ? y : 1 - y, 4);
}

// A timestamp in the SQL, Postgres or German style; the abbreviation when given.
void appendStamp(std::string& out, int64_t wall, DateFormat f,
                 const std::string_view* abbreviation) {
    // The infinities are extreme integers, not real clock times, so they must be written before
    // the value is split into a date and a clock.
    if (appendTimestampInfinity(out, wall)) return;
    int64_t y, clock;
    int m, d;
    splitWall(wall, y, m, d, clock);
    if (f.style == DateStyle::Postgres) {
        // 2000-01-01 was a Saturday.
        const int64_t days = daysFromCivil(y, m, d) - kDays1970To2000;
        // Day 0 gives index 6, Saturday. C++ remainders keep the sign, so the second +7 is needed
        // before 2000: day -10 gives -4, then 3, Wednesday.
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
    // A null pointer means a timestamp without a zone. An empty abbreviation would still add its
    // blank.
    if (abbreviation) {
        out += ' ';
        out += *abbreviation;
    }
    if (y <= 0) out += " BC";
}

} // namespace

// Reads words split by blanks or commas, in any order. Unknown words are skipped, a later word
// overrides an earlier one of its kind, and what is not mentioned keeps the DateFormat default.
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
    // Decided after the loop so that an explicit order wins wherever it stands: "German, MDY" and
    // "MDY, German" both keep MDY.
    if (f.style == DateStyle::German && !orderGiven) f.order = DateOrder::DMY;
    return f;
}

// Works in two passes: the loop sorts the words into numbers, month name, era, clock and zone,
// then the code after it decides which number is the year, month or day. `out` may be partly
// filled when this returns false.
bool readDateTime(std::string_view s, DateFormat format, DateTimeText& out) {
    out = DateTimeText();
    while (!s.empty() && s.front() == ' ')
        s.remove_prefix(1);
    while (!s.empty() && s.back() == ' ')
        s.remove_suffix(1);
    // Must come before the loop, which would take "infinity" for a zone word.
    if (const int inf = infinity(s)) {
        out.infinity = inf;
        return true;
    }
    // `fields` holds the three parts of a date joined by separators, `loose` the day and year
    // standing beside a month name. The digit counts help tell a year from a day.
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
                // Only the ':' after the number shows that it was an hour, so step back and let
                // readClock read it again.
                pos = start;
                if (!readClock(s, pos, out)) return false;
            } else if ((sep == '-' || sep == '/' || sep == '.') && pos + 1 < n &&
                       isDigit(s[pos + 1])) {
                if (numericDate || month) return false;
                numericDate = true;
                fields[0] = v;
                digits[0] = len;
                for (int k = 1; k < 3; ++k) {
                    // Both separators must be the same: "1/2/2024" passes, "1/2-2024" does not.
                    if (pos >= n || s[pos++] != sep || !readNumber(s, pos, fields[k], digits[k]))
                        return false;
                }
                // The 'T' joins date and clock without a blank, so the clock has to be read here;
                // the check at the end of the loop would refuse it.
                if (pos + 1 < n && (s[pos] == 'T' || s[pos] == 't') && isDigit(s[pos + 1])) {
                    ++pos;
                    if (!readClock(s, pos, out)) return false;
                }
            } else {
                if (looseCount == 2) return false;
                loose[looseCount] = v;
                looseDigits[looseCount++] = len;
            }
        } else if (ch == '+' || ch == '-') {
            // A sign starting a word is an offset set apart from the clock, as in "10:00 +05:30".
            // Its text is kept along with the parsed seconds.
            if (out.zone != DateTimeText::NoZone || !readOffset(s, pos, out.offset)) return false;
            out.zone = DateTimeText::Word;
            out.numeric = true;
            out.zoneText = s.substr(start, pos - start);
        } else if (isAlpha(ch)) {
            while (pos < n && isAlpha(s[pos]))
                ++pos;
            const std::string_view w = s.substr(start, pos - start);
            // The order of these tests matters: months, eras and weekdays are recognised first,
            // and any other word becomes the zone without being looked up here. A weekday is
            // dropped without being compared with the date.
            if (const int m = monthNamed(w)) {
                if (month || numericDate) return false;
                month = m;
            } else if (equalsNoCase(w, "bc") || equalsNoCase(w, "ad")) {
                if (era) return false;
                era = equalsNoCase(w, "bc") ? -1 : 1;
            } else if (!isWeekday(w)) {
                if (out.zone != DateTimeText::NoZone) return false;
                out.zone = DateTimeText::Word;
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
        // Three or more digits in front mean year first in any format. Otherwise year first needs
        // the YMD order and a short last number: under YMD "24-01-15" is 2024-01-15, while
        // "01-15-2024" is read as month, day, year.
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
        // "2024 jan 15" takes the first number as the year; "15 jan 2024" and "15 jan 24" take the
        // second.
        const int yi = looseDigits[0] >= 3 ? 0 : 1; // the day is the other number
        if (looseDigits[1 - yi] > 2) return false;
        y = loose[yi], yearDigits = looseDigits[yi], m = month, d = loose[1 - yi];
    } else if (looseCount || era) {
        return false;
    }
    out.hasDate = numericDate || month;
    // A clock or zone alone is accepted with hasDate false; daysOf and wallOf then return false
    // for it.
    if (!out.hasDate) return true;
    // 69 becomes 2069 and 70 becomes 1970. Years marked BC, or written with more digits, are taken
    // literally.
    if (yearDigits == 2 && era >= 0) y += y < 70 ? 2000 : 1900;
    // Tested before the BC conversion, so a written year 0 is refused although 0 is a valid result
    // for 1 BC.
    if (y < 1 || m < 1 || m > 12) return false;
    // 44 BC becomes -43. This has to precede the day check, because leap years follow the
    // converted number: 29 February of 1 BC is valid as year 0.
    if (era < 0) y = 1 - y;
    if (d < 1 || d > daysInMonth(y, int(m))) return false;
    out.year = y;
    out.month = int(m);
    out.day = int(d);
    return true;
}

// Drops any clock and zone. Infinity is tested first because readDateTime leaves hasDate false for
// it.
bool daysOf(const DateTimeText& t, int32_t& days) {
    if (t.infinity) {
        days = t.infinity > 0 ? kDateInfinity : kDateMinusInfinity;
        return true;
    }
    return t.hasDate && dateValue(t.year, t.month, t.day, days);
}

// A missing clock counts as midnight. The zone and offset in `t` are not applied: the result is
// the clock time as written, and converting it is left to the caller.
bool wallOf(const DateTimeText& t, int64_t& wallMicros, bool withTimeZone) {
    if (t.infinity) {
        wallMicros = t.infinity > 0 ? kTimestampInfinity : kTimestampMinusInfinity;
        return true;
    }
    return t.hasDate && timestampValue(t.year, t.month, t.day, t.hasTime ? t.clock : 0,
                                       withTimeZone, wallMicros);
}

void formatDate(int32_t days, DateFormat f, std::string& out) {
    if (f.style == DateStyle::ISO || days == kDateInfinity || days == kDateMinusInfinity) {
        formatDate(days, out);
        return;
    }
    int64_t y;
    int m, d;
    // Widened to 64 bits before the addition, which could overflow for days near the top of the
    // int32_t range.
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

// `wallMicros` must already be the local time of the zone, as nothing is shifted here. ISO writes
// the offset and ignores the abbreviation; the other styles do the reverse.
void formatTimestampTz(int64_t wallMicros, int32_t offsetSeconds, std::string_view abbreviation,
                       DateFormat f, std::string& out) {
    if (f.style == DateStyle::ISO)
        formatTimestamp(wallMicros, true, offsetSeconds, out);
    else
        appendStamp(out, wallMicros, f, &abbreviation);
}

bool readNumericZone(std::string_view text, int32_t& offsetSeconds) {
    size_t pos = 0;
    // The sign is required because readOffset is also used for 'Z', which is not numeric. The
    // whole text must be consumed, so "+05:30x" fails.
    return !text.empty() && (text[0] == '+' || text[0] == '-') &&
           readOffset(text, pos, offsetSeconds) && pos == text.size();
}
} // namespace valuetext
