/*
 * Converts numbers, booleans and bytea between the server's text and binary or normalized forms,
 * and orders and hashes decimals that stay text. Each call works only on its arguments and
 * constant data. Float reading and writing go through one template per direction, so double and
 * float differ only in type and limits. Decimals pass through normalizeDecimal() first;
 * fitDecimal(), compareDecimal() and hashDecimal() rely on the form it writes, with the exponent
 * expanded. For bytea, byteaSize() gives the buffer size that decodeBytea() then fills, so the two
 * must walk a text the same way.
 */
#include "valuetext.h"
#include "valuetextparts.h"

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
using namespace detail;
namespace {

// Takes the shortest round-trip digits from to_chars in scientific form and moves the point
// itself. 1234.5 arrives as "1.2345e+03": digits "12345", exponent 3, so four digits go before the
// point. Appends to `out` without clearing it.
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
    const auto r = std::to_chars(buf, buf + sizeof buf, value, std::chars_format::scientific);
    const std::string_view sci(buf, size_t(r.ptr - buf));
    const size_t e = sci.find('e');
    int exp = 0;
    // from_chars takes a '-' but no '+', so a plus sign after the 'e' is stepped over.
    std::from_chars(sci.data() + e + (sci[e + 1] == '+' ? 2 : 1), sci.data() + sci.size(), exp);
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
    // 0.00012 is "1.2e-04": "0.", then 3 zeros, then "12".
    if (exp < 0) {
        out += "0.";
        out.append(size_t(-exp - 1), '0');
        out += digits;
        return;
    }
    const size_t intLen = size_t(exp) + 1;
    // Too few digits to reach the point: 1e14 has the single digit "1" and gets 14 zeros.
    if (digits.size() <= intLen) {
        out += digits;
        out.append(intLen - digits.size(), '0');
    } else {
        out.append(digits, 0, intLen);
        out += '.';
        out.append(digits, intLen, std::string::npos);
    }
}

// A decimal text cut into comparable pieces. The views point into the text given to
// splitDecimal(), which must outlive them. For ranks other than 1 the remaining fields keep their
// defaults.
struct DecimalParts {
    int rank = 1; // 0 -Infinity, 1 finite, 2 Infinity, 3 NaN
    bool negative = false;
    std::string_view intDigits;  // without leading zeros
    std::string_view fracDigits; // without trailing zeros
};

// Brings equal numbers to equal parts, which both compareDecimal() and hashDecimal() build on.
// Nothing is validated and an exponent is not read, so the text must already be in
// normalizeDecimal()'s form.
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
        while (end > fracStart && s[end - 1] == '0')
            --end;
        p.fracDigits = s.substr(fracStart, end - fracStart);
    }
    // "-0.00" has lost all its digits by now; keeping the sign would order it below "0" and hash
    // it differently.
    if (p.intDigits.empty() && p.fracDigits.empty()) p.negative = false; // -0 is 0
    return p;
}

} // namespace

// `value` means something only when true is returned: for "12x" from_chars stores 12 before the
// leftover 'x' makes the result false.
bool parseInt(std::string_view text, int64_t& value) {
    // The server's form, an optional '-' and up to 18 digits, cannot overflow:
    // one loop reads it. Anything else goes the long way.
    const size_t digitsFrom = !text.empty() && text[0] == '-';
    // 18 digits reach at most 999999999999999999, below the int64_t limit of about 9.22e18. A lone
    // "-" fails the first test and is refused by from_chars below.
    if (text.size() > digitsFrom && text.size() - digitsFrom <= 18) {
        uint64_t v = 0;
        size_t k = digitsFrom;
        for (; k < text.size(); ++k) {
            // Characters below '0' wrap to large unsigned values, so the one test d > 9 catches
            // both sides.
            const unsigned d = unsigned(text[k] - '0');
            if (d > 9) break;
            v = v * 10 + d;
        }
        if (k == text.size()) {
            value = digitsFrom ? -int64_t(v) : int64_t(v);
            return true;
        }
    }
    // from_chars does not accept a '+', so it is removed here; the check after it keeps "+-5" from
    // passing as -5.
    const bool plus = !text.empty() && text[0] == '+';
    if (plus) text.remove_prefix(1);
    if (text.empty() || text[0] == '+' || (plus && text[0] == '-')) return false; // one sign only
    const auto r = std::from_chars(text.data(), text.data() + text.size(), value);
    return r.ec == std::errc() && r.ptr == text.data() + text.size();
}

namespace {
// Shared by the strict and the rounding readers. With `clamp` off, a number out of T's range such
// as "1e999" is refused; with it on, it becomes the nearest end.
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
    // Admits only what can start a number, and no second sign after a '+'.
    if (text.empty() || !(isDigit(text[0]) || text[0] == '.' || (!plus && text[0] == '-')))
        return false;
    const auto r = std::from_chars(text.data(), text.data() + text.size(), value);
    const size_t e = text.find_first_of("eE");
    // from_chars leaves `value` unset when out of range, so it is filled in here. It reports
    // overflow and underflow alike; the sign of the exponent tells them apart. The end-pointer
    // test still refuses trailing junk.
    if (clamp && r.ec == std::errc::result_out_of_range && r.ptr == text.data() + text.size() &&
        e != std::string_view::npos) {
        // Past the range after rounding (the server writes the ends with an
        // exponent): the largest finite value, or zero.
        value = text[e + 1] != '-' ? std::numeric_limits<T>::max() : T(0);
        if (text[0] == '-') value = -value;
        return true;
    }
    // isfinite() turns away spellings from_chars would take by itself, such as "-nan".
    return r.ec == std::errc() && r.ptr == text.data() + text.size() && std::isfinite(value);
}
} // namespace

bool parseDouble(std::string_view text, double& value) {
    return parseReal(text, value);
}
bool parseFloat(std::string_view text, float& value) {
    return parseReal(text, value);
}
bool readRoundedDouble(std::string_view text, double& value) {
    return parseReal(text, value, true);
}
bool readRoundedFloat(std::string_view text, float& value) {
    return parseReal(text, value, true);
}

void formatDouble(double value, std::string& out) {
    formatShortest(value, 15, out);
}
// The value stays a float all the way: widened to double, 0.1f would be written with the digits of
// 0.10000000149011612.
void formatFloat(float value, std::string& out) {
    formatShortest(value, 6, out);
}

// Collects all digits without the point, then places the point again after shifting it by the
// exponent. "12.5e-3" gives digits "125", point 2 - 3 = -1 and scale 1 + 3 = 4, hence "0.0125".
// `out` is cleared first, so `s` must not view it, and it stays empty when false is returned.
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
    if (digits.empty()) return false;
    int64_t exp = 0;
    if (i < s.size() && (s[i] == 'e' || s[i] == 'E')) {
        ++i;
        // The bound on the exponent also bounds the zeros written below: a short text like
        // "1e1000" grows to about a thousand characters, not more.
        if (!parseInt(s.substr(i), exp) || exp > 1000 || exp < -1000) return false;
        i = s.size();
    }
    if (i != s.size()) return false;
    const int64_t len = int64_t(digits.size());
    const int64_t point = intLen + exp; // digits before the point
    const int64_t scale = std::max<int64_t>(0, fracLen - exp);
    std::string intPart;
    // Positions past the last digit are zeros: "1.5e3" has digits "15" and point 4, giving "1500".
    for (int64_t k = 0; k < point; ++k)
        intPart += k < len ? digits[size_t(k)] : '0';
    size_t lead = 0;
    // Stops one short of the end so that "000" keeps a single zero.
    while (lead + 1 < intPart.size() && intPart[lead] == '0')
        ++lead;
    intPart.erase(0, lead);
    if (intPart.empty()) intPart = "0";
    std::string fracPart;
    // Starts at a negative position when the number begins after the point; those places are zeros
    // too.
    for (int64_t k = point; k < point + scale; ++k)
        fracPart += k >= 0 && k < len ? digits[size_t(k)] : '0';
    const bool zero = digits.find_first_not_of('0') == std::string::npos;
    // No negative zero: "-0.00" becomes "0.00", with its fraction digits kept.
    if (negative && !zero) out += '-';
    out += intPart;
    if (!fracPart.empty()) {
        out += '.';
        out += fracPart;
    }
    return true;
}

// Works on a digit string and a point position, and writes `text` only after the overflow check,
// which is what leaves it unchanged on false. For "1.995" in (5, 2), digits "1995" are cut to
// "199", rounded up to "200", and written as "2.00".
bool fitDecimal(std::string& text, int precision, int scale) {
    if (text == "NaN") return true;
    // Of the normalized forms only the infinities end in 'y'.
    if (text.empty() || text.back() == 'y') return false; // (-)Infinity
    const bool negative = text[0] == '-';
    const size_t start = negative ? 1 : 0;
    const size_t dot = text.find('.');
    // All digits, the point after the first `point` of them.
    std::string digits =
        text.substr(start, dot == std::string::npos ? std::string::npos : dot - start);
    int64_t point = int64_t(digits.size());
    if (dot != std::string::npos) digits += text.substr(dot + 1);
    // Keep the digits down to 10^-scale, rounding half away from zero.
    const int64_t keep = point + scale;
    if (keep < int64_t(digits.size())) {
        // A negative `keep` means the cut lies above the first digit, so the value is less than
        // half a unit and goes to 0: "5" at scale -3.
        const bool up = keep >= 0 && digits[size_t(keep)] >= '5';
        digits.resize(size_t(std::max<int64_t>(keep, 0))); // none left: the value rounds to 0
        if (up) {
            int64_t k = keep - 1;
            // Carries through trailing nines.
            for (; k >= 0 && digits[size_t(k)] == '9'; --k)
                digits[size_t(k)] = '0';
            if (k >= 0) {
                ++digits[size_t(k)];
            } else {
                // The carry ran out of digits, so the number gains one in front and the point
                // moves with it: "999.995" in (5, 2) becomes 1000.00 and then fails the precision
                // check. This also covers keep == 0: "500" at scale -3 becomes "1000".
                digits.insert(digits.begin(), '1');
                ++point;
            }
        }
    }
    // Digits before the point, counted from the first that is not zero.
    const size_t first = digits.find_first_not_of('0');
    // Checked after rounding, since a carry can add a digit. The difference goes negative for
    // small fractions: "0.00999" in (3, 5) has point 1 and first 3, and -2 is just within 3 - 5.
    if (first != std::string::npos && point - int64_t(first) > int64_t(precision) - scale)
        return false;
    // Written as the server writes the column's values.
    digits.resize(size_t(std::max<int64_t>(point + std::max(scale, 0), 0)), '0');
    std::string intPart = digits.substr(0, size_t(std::max<int64_t>(point, 0)));
    intPart.erase(0, std::min(intPart.find_first_not_of('0'), intPart.size()));
    const std::string fracPart = scale > 0 ? digits.substr(size_t(point)) : std::string();
    text.clear();
    // A value that rounded to zero loses its sign: "-0.004" at scale 2 is "0.00".
    if (negative && first != std::string::npos) text += '-';
    text += intPart.empty() ? std::string("0") : intPart;
    if (!fracPart.empty()) text += '.' + fracPart;
    return true;
}

// Lays out `precision` nines around the point. A precision below 1 counts as 1, which keeps the
// string length positive.
std::string largestDecimal(int precision, int scale) {
    const std::string nines(size_t(std::max(precision, 1)), '9');
    if (scale <= 0) return nines + std::string(size_t(-scale), '0');
    if (scale >= precision) return "0." + std::string(size_t(scale - precision), '0') + nines;
    return nines.substr(0, size_t(precision - scale)) + '.' + nines.substr(0, size_t(scale));
}

int compareDecimal(std::string_view a, std::string_view b) {
    const DecimalParts x = splitDecimal(a), y = splitDecimal(b);
    if (x.rank != y.rank) return x.rank < y.rank ? -1 : 1;
    if (x.rank != 1) return 0;
    if (x.negative != y.negative) return x.negative ? -1 : 1;
    int c = 0;
    // Without leading zeros, the longer integer part is the larger number; at equal length, text
    // order is numeric order.
    if (x.intDigits.size() != y.intDigits.size())
        c = x.intDigits.size() < y.intDigits.size() ? -1 : 1;
    else if (const int i = x.intDigits.compare(y.intDigits))
        c = i < 0 ? -1 : 1;
    else if (const int f = x.fracDigits.compare(y.fracDigits))
        c = f < 0 ? -1 : 1;
    return x.negative ? -c : c;
}

// Texts that compareDecimal() calls equal must get the same hash, so the key is built from the
// same parts: "1.50" and "1.5" both give "1+1.5".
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
    // equalsNoCase() folds only its first argument, so the words in both lists must be lower case.
    // `value` is left alone when no word matches.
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
    // A plain char may be signed; the cast keeps bytes from 0x80 up from indexing before the
    // table.
    return kHexDigits[static_cast<unsigned char>(c)];
}

// Decodes 16 bytes at a time while all 32 digits are hex digits (what the
// server writes); returns how many bytes it wrote. The rest, and any block
// with another character, goes through hexDigit().
size_t decodeHexBlocks(const char* in, size_t bytes, char* out) {
    size_t i = 0;
#ifdef __SSE2__
    // Signed comparisons: bytes of 0x80 and above are below every digit.
    const __m128i belowDigits = _mm_set1_epi8('0' - 1), aboveDigits = _mm_set1_epi8('9' + 1),
                  belowLetters = _mm_set1_epi8('a' - 1), aboveLetters = _mm_set1_epi8('f' + 1),
                  lowerCase = _mm_set1_epi8(0x20), low4 = _mm_set1_epi8(0x0f),
                  letterAdd = _mm_set1_epi8(9), lowByte = _mm_set1_epi16(0x00ff);
    // The values of 16 digits ('a'/'A' & 0x0f is 1, plus 9), and whether each is one.
    const auto values = [&](__m128i c, __m128i& valid) {
        // Digits are tested on `c`, not on the case-folded `l`: setting 0x20 would turn control
        // characters 0x10 to 0x19 into digits.
        const __m128i digit =
            _mm_and_si128(_mm_cmpgt_epi8(c, belowDigits), _mm_cmpgt_epi8(aboveDigits, c));
        const __m128i l = _mm_or_si128(c, lowerCase);
        const __m128i letter =
            _mm_and_si128(_mm_cmpgt_epi8(l, belowLetters), _mm_cmpgt_epi8(aboveLetters, l));
        valid = _mm_or_si128(digit, letter);
        return _mm_add_epi8(_mm_and_si128(c, low4), _mm_and_si128(letter, letterAdd));
    };
    // Even digits are the high halves: in each 16-bit lane (little-endian),
    // (low byte << 4) | high byte.
    const auto pairs = [&](__m128i v) {
        // For "4f" the lane holds 0x0f04: the low byte shifted gives 0x40, the high byte moved
        // down gives 0x0f, together 0x4f.
        return _mm_or_si128(_mm_slli_epi16(_mm_and_si128(v, lowByte), 4), _mm_srli_epi16(v, 8));
    };
    for (; i + 16 <= bytes; i += 16) {
        __m128i valid1, valid2;
        const __m128i v1 =
            values(_mm_loadu_si128(reinterpret_cast<const __m128i*>(in + 2 * i)), valid1);
        const __m128i v2 =
            values(_mm_loadu_si128(reinterpret_cast<const __m128i*>(in + 2 * i + 16)), valid2);
        // Leaves before storing, so the block with the odd character is decoded afresh by the
        // caller's loop.
        if (_mm_movemask_epi8(_mm_and_si128(valid1, valid2)) != 0xffff) break;
        // Each lane is at most 0xff, so packing to bytes does not saturate.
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
    // A first digit of at most '3' keeps the value within a byte: \377 is 255. \101 is 1 * 64 + 0
    // * 8 + 1 = 65, 'A'.
    if (i + 3 < text.size() && isOctal(text[i + 1], '3') && isOctal(text[i + 2]) &&
        isOctal(text[i + 3])) {
        byte = (text[i + 1] - '0') << 6 | (text[i + 2] - '0') << 3 | (text[i + 3] - '0');
        return 4;
    }
    // Only the backslash is consumed, so the character after it is then copied as ordinary text.
    byte = -1;
    return 1;
}

} // namespace

// Must stay in step with decodeBytea(), since its result is the room that function needs. In the
// hex form an unpaired last digit is not counted.
size_t byteaSize(std::string_view text) {
    if (isHexBytea(text)) return (text.size() - 2) / 2;
    size_t n = 0;
    for (size_t i = 0; i < text.size();) {
        if (text[i] != '\\') {
            // find() gives npos when no backslash follows; min() turns that into the end of the
            // text. The run is at least one character, so the loop always advances.
            const size_t run = std::min(text.find('\\', i), text.size()) - i;
            n += run;
            i += run;
            continue;
        }
        int byte;
        i += escapeAt(text, i, byte);
        // A byte of 0 counts as well; only -1 means that nothing is written.
        if (byte >= 0) ++n;
    }
    return n;
}

// `out` must hold byteaSize(text) bytes; no terminating zero is added, and the data may itself
// contain zeros.
size_t decodeBytea(std::string_view text, char* out) {
    if (isHexBytea(text)) {
        const size_t n = (text.size() - 2) / 2;
        const char* in = text.data() + 2;
        size_t i = decodeHexBlocks(in, n, out);
        // Takes the tail of fewer than 16 bytes, or everything from a block with a character that
        // is no hex digit, which hexDigit() reads as 0.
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
} // namespace valuetext
