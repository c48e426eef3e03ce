// Rows of COPY's text format. Any bytes as a row of 0 to 7 columns (the
// first byte picks): splitRow() stays inside the row and the NUL after it
// (a heap block of exactly that, so AddressSanitizer sees a byte more), and
// every value it gives ends with a NUL inside that block. Values written as
// the server writes them (the rest of the input cut at each 0xff, a lone
// 0xfe a NULL) split back into themselves.
#include "copytext.h"
#include "fuzzcheck.h"

#include <cstring>
#include <memory>
#include <optional>
#include <vector>

namespace {

struct Free {
    void operator()(char* p) const { std::free(p); }
};

// The row in a block of its bytes and a NUL, as libpq hands it out.
std::unique_ptr<char, Free> libpqRow(std::string_view row) {
    std::unique_ptr<char, Free> block(static_cast<char*>(std::malloc(row.size() + 1)));
    if (!row.empty()) std::memcpy(block.get(), row.data(), row.size());
    block.get()[row.size()] = '\0';
    return block;
}

// As the server's COPY TO writes a value, its delimiter a tab.
std::string serverText(std::string_view value) {
    std::string out;
    for (const char c : value) {
        switch (c) {
        case '\\': out += "\\\\"; break;
        case '\b': out += "\\b"; break;
        case '\f': out += "\\f"; break;
        case '\n': out += "\\n"; break;
        case '\r': out += "\\r"; break;
        case '\t': out += "\\t"; break;
        case '\v': out += "\\v"; break;
        default: out += c;
        }
    }
    return out;
}

void staysInside(std::string_view row, size_t columns) {
    const auto block = libpqRow(row);
    std::vector<quiva_cell> cells(columns);
    if (!copytext::splitRow(block.get(), row.size(), cells.data(), columns)) return;
    for (const quiva_cell& c : cells) {
        if (c.len < 0) {
            FUZZ_CHECK(c.data == nullptr, quotedInput(row));
            continue;
        }
        FUZZ_CHECK(c.data >= block.get() && c.data + c.len <= block.get() + row.size(),
                   quotedInput(row));
        FUZZ_CHECK(c.data[c.len] == '\0', quotedInput(row));
    }
}

void roundTrips(std::string_view input) {
    std::vector<std::optional<std::string>> values;
    for (size_t from = 0;;) {
        const size_t cut = input.find('\xff', from);
        const std::string_view v = input.substr(from, cut == std::string_view::npos ? cut : cut - from);
        if (v == "\xfe")
            values.emplace_back();
        else
            values.emplace_back(std::string(v));
        if (cut == std::string_view::npos) break;
        from = cut + 1;
    }
    std::string row;
    for (size_t k = 0; k < values.size(); ++k) {
        if (k) row += '\t';
        row += values[k] ? serverText(*values[k]) : "\\N";
    }
    row += '\n';
    const auto block = libpqRow(row);
    std::vector<quiva_cell> cells(values.size());
    FUZZ_CHECK(copytext::splitRow(block.get(), row.size(), cells.data(), cells.size()),
               quotedInput(row));
    for (size_t k = 0; k < values.size(); ++k) {
        const quiva_cell& c = cells[k];
        if (!values[k]) {
            FUZZ_CHECK(c.len < 0, quotedInput(row));
            continue;
        }
        FUZZ_CHECK(c.len >= 0 && std::string_view(c.data, size_t(c.len)) == *values[k],
                   quotedInput(row));
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size == 0) return 0;
    const std::string_view rest(reinterpret_cast<const char*>(data) + 1, size - 1);
    staysInside(rest, data[0] % 8);
    roundTrips(rest);
    return 0;
}
