// bytea as the server writes it. Any text: decodeBytea() writes exactly
// byteaSize() bytes (into a buffer of that size, so AddressSanitizer sees a
// byte more), and those bytes, written again in hex and in the escape output,
// decode to themselves. The input taken as bytes does the same.
#include "fuzzcheck.h"
#include "valuetext.h"

#include <cstring>
#include <memory>

namespace {

struct Free {
    void operator()(char* p) const { std::free(p); }
};

// Decoded into a heap block of exactly byteaSize() bytes.
std::string decoded(std::string_view text) {
    const size_t size = valuetext::byteaSize(text);
    const std::unique_ptr<char, Free> buffer(static_cast<char*>(std::malloc(size)));
    const size_t written = valuetext::decodeBytea(text, buffer.get());
    FUZZ_CHECK(written == size, quotedInput(text));
    return std::string(buffer.get(), size);
}

std::string hexOutput(std::string_view bytes, bool upper) {
    const char* digits = upper ? "0123456789ABCDEF" : "0123456789abcdef";
    std::string out = "\\x";
    for (unsigned char c : bytes) {
        out += digits[c >> 4];
        out += digits[c & 15];
    }
    return out;
}

// As the server's bytea_output = escape: printable bytes as they are.
std::string escapeOutput(std::string_view bytes) {
    std::string out;
    for (unsigned char c : bytes) {
        if (c == '\\') {
            out += "\\\\";
        } else if (c >= 0x20 && c < 0x7f) {
            out += char(c);
        } else {
            const char octal[] = {'\\', char('0' + (c >> 6)), char('0' + (c >> 3 & 7)),
                                  char('0' + (c & 7))};
            out.append(octal, 4);
        }
    }
    return out;
}

void roundTrips(std::string_view bytes, bool upper) {
    const std::string hex = hexOutput(bytes, upper);
    FUZZ_CHECK(decoded(hex) == bytes, quotedInput(bytes) + " as " + hex);
    const std::string escape = escapeOutput(bytes);
    FUZZ_CHECK(decoded(escape) == bytes, quotedInput(bytes) + " as " + quotedInput(escape));
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string_view input(reinterpret_cast<const char*>(data), size);
    roundTrips(decoded(input), size % 2);
    roundTrips(input, size % 2 == 0);
    return 0;
}
