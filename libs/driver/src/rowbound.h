// How large a row of given column types can be, as libpq holds it: the rule
// for taking rows many at a time. libpq reads a whole chunk before anyone
// sees its first row, so chunks are taken only where every column's declared
// type bounds its values (statistics only say what rows were like).
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <vector>

namespace morlin {

// The most bytes of UTF-8 one character of the database's encoding (the
// server_encoding parameter, null when not known) becomes.
size_t utf8CharBytes(const char* serverEncoding);

// The most bytes a value of `type` (with its type modifier, -1 for none) can
// take in the server's text output, in UTF-8 (a character `charBytes` at
// most); nullopt when its type does not bound it (text, bytea, arrays,
// numeric without precision, types not known here).
std::optional<size_t> valueBound(uint32_t type, int typmod, size_t charBytes);

// The bound of a row of these columns (libpq's own cost per value included),
// nullopt when a column has none.
std::optional<size_t> rowBound(const std::vector<uint32_t>& types, const std::vector<int>& typmods,
                               size_t charBytes);

// Rows of at most this many bytes come kChunkRows at a time.
inline constexpr size_t kChunkRowBytes = 64 * 1024;
inline constexpr int kChunkRows = 64;

} // namespace morlin
