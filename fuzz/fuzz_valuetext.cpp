// Text -> value -> text -> value for the value parsers and formatters: what
// reads, formats to a text that reads back to the same value (floats to the
// same bits). The first byte chooses the kind; the rest is the text. For
// floats the raw bytes are also taken as a value, and for exact decimals two
// texts (split at the first line break) are ordered as their doubles allow.
#include "fuzzcheck.h"
#include "valuetext.h"

#include <cmath>
#include <cstring>

using namespace valuetext;

namespace {

// Compares bytes rather than using ==, so a lost minus sign on zero counts as a difference. Two
// NaNs match whatever their payload, which a text cannot carry.
template <typename T> bool sameBits(T a, T b) {
    return (std::isnan(a) && std::isnan(b)) || std::memcmp(&a, &b, sizeof a) == 0;
}

// `value` is formatted once, and the strict and the rounding reader must each bring back its exact
// bits from that one text. `origin` serves the message alone.
template <typename T>
void realRoundTrip(std::string_view origin, T value, bool (*parse)(std::string_view, T&),
                   bool (*readRounded)(std::string_view, T&), void (*format)(T, std::string&)) {
    std::string text;
    format(value, text);
    T back = 0, rounded = 0;
    FUZZ_CHECK(parse(text, back) && sameBits(back, value), quotedInput(origin) + " -> " + text);
    FUZZ_CHECK(readRounded(text, rounded) && sameBits(rounded, value),
               quotedInput(origin) + " -> " + text);
}

// Reaches bit patterns that typed digits seldom hit, such as subnormals and NaN payloads. Too few
// bytes mean no check; bytes past sizeof(T) are ignored.
template <typename T>
void realFromBytes(std::string_view bytes, bool (*parse)(std::string_view, T&),
                   bool (*readRounded)(std::string_view, T&), void (*format)(T, std::string&)) {
    if (bytes.size() < sizeof(T)) return;
    T value;
    // The input has no alignment to rely on, so the bytes are copied instead of read through a
    // cast pointer.
    std::memcpy(&value, bytes.data(), sizeof value);
    realRoundTrip(bytes.substr(0, sizeof value), value, parse, readRounded, format);
}

// One optional sign, then at least one digit and nothing else: "-7" passes, while "", "+" and " 7"
// do not.
bool isIntegerText(std::string_view t) {
    if (!t.empty() && (t[0] == '+' || t[0] == '-')) t.remove_prefix(1);
    return !t.empty() && t.find_first_not_of("0123456789") == std::string_view::npos;
}

void checkDecimals(std::string_view text) {
    // Without a line break find() gives npos and `cut` becomes the whole length, which is how the
    // test before the second decimal knows there is none.
    const size_t cut = std::min(text.find('\n'), text.size());
    std::string a, b, again;
    if (!normalizeDecimal(text.substr(0, cut), a)) return;
    FUZZ_CHECK(normalizeDecimal(a, again) && again == a, quotedInput(text) + " -> " + a);
    FUZZ_CHECK(compareDecimal(a, a) == 0, a);
    // Fitted to a numeric(p, s) column: within the column's range and fitted
    // already; refused only past that range.
    const int precision = 1 + int(text.size() % 20), scale = int(text.size() % 13) - 4;
    // Both numbers come from the text's length, precision 1 to 20 and scale -4 to 8, so the scale
    // may be negative or exceed the precision: 25 bytes give numeric(6, 8).
    const std::string largest = largestDecimal(precision, scale), smallest = "-" + largest;
    std::string fitted = a;
    const std::string column = "numeric(" + std::to_string(precision) + ", " +
                               std::to_string(scale) + "): " + a + " -> ";
    // fitDecimal() works in place. On success a second fit must change nothing; on refusal the
    // text must still equal `a`.
    if (fitDecimal(fitted, precision, scale)) {
        std::string twice = fitted;
        FUZZ_CHECK(normalizeDecimal(fitted, again) && again == fitted, column + fitted);
        FUZZ_CHECK(fitDecimal(twice, precision, scale) && twice == fitted, column + fitted);
        FUZZ_CHECK(fitted == "NaN" || (compareDecimal(fitted, largest) <= 0 &&
                                       compareDecimal(fitted, smallest) >= 0),
                   column + fitted);
    } else {
        FUZZ_CHECK(fitted == a && (compareDecimal(a, largest) > 0 || compareDecimal(a, smallest) < 0),
                   column + "refused");
    }
    if (cut == text.size() || !normalizeDecimal(text.substr(cut + 1), b)) return;
    // The sign must flip exactly when the arguments swap, and the last check below expects -1 or
    // 1, not just any negative or positive number.
    const int c = compareDecimal(a, b);
    FUZZ_CHECK(compareDecimal(b, a) == -c, a + " <> " + b);
    FUZZ_CHECK(c != 0 || hashDecimal(a) == hashDecimal(b), a + " = " + b);
    // Rounding to a double keeps the order or makes two values equal (NaN,
    // after every number here, is unordered there).
    double x, y;
    // Different decimals may share a double: 0.1 and 0.10000000000000000001 give x == y, so their
    // order is not judged here. The parses come first in the condition because x and y start
    // unset.
    if (parseDouble(a, x) && parseDouble(b, y) && !std::isnan(x) && !std::isnan(y) && x != y)
        FUZZ_CHECK(c == (x < y ? -1 : 1), a + " <> " + b);
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 1) return 0;
    const std::string_view text(reinterpret_cast<const char*>(data + 1), size - 1);
    const std::string in = quotedInput(text);
    std::string out;
    switch (data[0] % 8) {
    case 0: {
        int64_t v = 0, back = 0;
        const bool ok = parseInt(text, v);
        // Holds one way only: whatever parseInt() takes must look like an integer, but it may
        // refuse digits that do, such as a number too large for int64_t.
        FUZZ_CHECK(!ok || isIntegerText(text), in);
        if (ok) FUZZ_CHECK(parseInt(std::to_string(v), back) && back == v, in);
        break;
    }
    case 1: {
        double v = 0;
        if (parseDouble(text, v))
            realRoundTrip(text, v, parseDouble, readRoundedDouble, formatDouble);
        // Each reader gets the input on its own, as one may take a text the other refuses. A value
        // from either must survive both.
        if (readRoundedDouble(text, v))
            realRoundTrip(text, v, parseDouble, readRoundedDouble, formatDouble);
        realFromBytes(text, parseDouble, readRoundedDouble, formatDouble);
        break;
    }
    case 2: {
        float v = 0;
        if (parseFloat(text, v)) realRoundTrip(text, v, parseFloat, readRoundedFloat, formatFloat);
        if (readRoundedFloat(text, v))
            realRoundTrip(text, v, parseFloat, readRoundedFloat, formatFloat);
        realFromBytes(text, parseFloat, readRoundedFloat, formatFloat);
        break;
    }
    case 3:
        checkDecimals(text);
        break;
    case 4: {
        bool v = false, back = !v;
        if (parseBool(text, v)) FUZZ_CHECK(parseBool(v ? "t" : "f", back) && back == v, in);
        break;
    }
    case 5: {
        int32_t days = 0, back = 0;
        if (!parseDate(text, days)) break;
        formatDate(days, out);
        FUZZ_CHECK(parseDate(out, back) && back == days, in + " -> " + out);
        break;
    }
    case 6: {
        int64_t micros = 0, back = 0;
        // formatTime() is not given the offset, so the text read back must have none; `backOffset`
        // starts true to show that the parser cleared it.
        bool hasOffset = false, backOffset = true;
        int32_t offset = 0, backSeconds = 1;
        if (!parseTime(text, micros, hasOffset, offset)) break;
        FUZZ_CHECK(micros >= 0 && micros <= kMicrosPerDay, in);
        formatTime(micros, out);
        FUZZ_CHECK(parseTime(out, back, backOffset, backSeconds) && back == micros && !backOffset,
                   in + " -> " + out);
        break;
    }
    case 7: {
        int64_t wall = 0, back = 0;
        bool hasOffset = false, backHas = false;
        int32_t offset = 0, backOffset = 0;
        if (!parseTimestamp(text, wall, hasOffset, offset)) break;
        formatTimestamp(wall, hasOffset, offset, out);
        // Time, offset flag and offset are compared separately, so a text naming the same instant
        // under another offset still fails.
        FUZZ_CHECK(parseTimestamp(out, back, backHas, backOffset) && back == wall &&
                       backHas == hasOffset && backOffset == offset,
                   in + " -> " + out);
        break;
    }
    }
    return 0;
}
