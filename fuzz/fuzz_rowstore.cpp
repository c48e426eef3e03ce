// A result set's rows from the server's texts. Input: three bytes choose the
// storage kinds of three columns, one byte the session settings, then cells
// (one a line, "\N" for NULL) row by row. Each value shows exactly as the
// server wrote it (integers and booleans as the store writes them, bytea
// decoded); compare() is a total order (reflexive, antisymmetric,
// transitive); equal values hash alike; sortKey() orders as compare() where
// the kind allows; a copied version equals its row; rollback undoes it.
#include "fuzzcheck.h"
#include "rowstore.h"

#include <optional>
#include <vector>

namespace {

using Cell = std::optional<std::string>; // nullopt: NULL

// A row of server texts as the driver hands it up.
void appendServerRow(RowStore& store, const std::vector<Cell>& row) {
    std::vector<CellText> cells;
    for (const Cell& c : row)
        cells.push_back(c ? CellText{c->c_str(), int64_t(c->size())} : CellText{nullptr, -1});
    store.appendServerRow(cells.data());
}

constexpr int kColumns = 3;
constexpr size_t kMaxRows = 12;

int sign(int64_t a, int64_t b) {
    return a < b ? -1 : b < a ? 1 : 0;
}

// The text the store shows for a value the server wrote as `text`; nothing
// where the server never writes such a text (an integer outside its kind, an
// empty text for a kind that is no text).
std::optional<std::string> expectedShown(Storage s, const std::string& text) {
    const StorageTraits& traits = storageTraits(s);
    if (text.empty() && !traits.variable) return std::nullopt;
    int64_t i = 0;
    bool b = false;
    if (traits.integer && valuetext::parseInt(text, i)) {
        if (i < traits.minInt || i > traits.maxInt) return std::nullopt;
        return std::to_string(i);
    }
    if (s == Storage::Bool && valuetext::parseBool(text, b)) return b ? "True" : "False";
    if (s == Storage::Bytes) {
        std::string bytes(valuetext::byteaSize(text), '\0');
        valuetext::decodeBytea(text, bytes.data());
        return bytes;
    }
    return text;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    constexpr size_t head = kColumns + 1;
    if (size < head) return 0;
    std::vector<Storage> kinds;
    for (int k = 0; k < kColumns; ++k)
        kinds.push_back(Storage(data[k] % (size_t(Storage::Bytes) + 1)));
    RowStore store(kinds, fuzzSession(data[kColumns]));

    std::vector<std::vector<Cell>> rows;
    std::string_view rest(reinterpret_cast<const char*>(data + head), size - head);
    while (!rest.empty() && rows.size() < kMaxRows) {
        std::vector<Cell> row;
        for (int k = 0; k < kColumns; ++k) {
            const size_t end = std::min(rest.find('\n'), rest.size());
            const std::string_view cell = rest.substr(0, end);
            rest.remove_prefix(std::min(end + 1, rest.size()));
            row.push_back(cell == "\\N" ? Cell() : Cell(std::string(cell)));
        }
        appendServerRow(store, row);
        rows.push_back(std::move(row));
    }
    const uint32_t n = store.rowCount();
    FUZZ_CHECK(n == rows.size(), std::to_string(n));

    for (int col = 0; col < kColumns; ++col) {
        const Storage s = kinds[size_t(col)];
        const std::string kind = "kind " + std::to_string(int(s)) + ", ";
        for (uint32_t r = 0; r < n; ++r) {
            const Cell& cell = rows[r][size_t(col)];
            FUZZ_CHECK(store.isNull(r, col) == !cell, kind + "row " + std::to_string(r));
            std::string shown;
            store.formatValue(s, store.value(r, col), shown);
            if (!cell) continue;
            if (const std::optional<std::string> expected = expectedShown(s, *cell))
                FUZZ_CHECK(shown == *expected,
                           kind + quotedInput(*cell) + " shown as " + quotedInput(shown));
        }
        for (uint32_t a = 0; a < n; ++a) {
            const std::string at = kind + "rows " + std::to_string(a);
            FUZZ_CHECK(store.compare(a, a, col) == 0, at);
            for (uint32_t b = 0; b < n; ++b) {
                const int ab = store.compare(a, b, col);
                const std::string pair = at + ", " + std::to_string(b);
                FUZZ_CHECK(store.compare(b, a, col) == -ab, pair);
                FUZZ_CHECK(ab != 0 || store.hash(a, col) == store.hash(b, col), pair);
                if (RowStore::hasIntegerOrder(s) && !store.isNull(a, col) && !store.isNull(b, col))
                    FUZZ_CHECK(sign(store.sortKey(a, col), store.sortKey(b, col)) == ab, pair);
                for (uint32_t c = 0; c < n; ++c) {
                    const int bc = store.compare(b, c, col), ac = store.compare(a, c, col);
                    if (ab <= 0 && bc <= 0)
                        FUZZ_CHECK(ab == 0 && bc == 0 ? ac == 0 : ac < 0,
                                   pair + ", " + std::to_string(c));
                }
            }
        }
    }

    // A version copied from each row: equal to it, shown alike; then dropped.
    const RowStore::Mark mark = store.mark();
    for (uint32_t r = 0; r < n; ++r) {
        const uint32_t copy = store.appendVersion(r, {});
        for (int col = 0; col < kColumns; ++col) {
            std::string a, b;
            store.formatValue(kinds[size_t(col)], store.value(r, col), a);
            store.formatValue(kinds[size_t(col)], store.value(copy, col), b);
            FUZZ_CHECK(store.compare(r, copy, col) == 0 && a == b,
                       "copy of row " + std::to_string(r));
        }
    }
    store.rollback(mark);
    FUZZ_CHECK(store.rowCount() == n, std::to_string(store.rowCount()));
    return 0;
}
