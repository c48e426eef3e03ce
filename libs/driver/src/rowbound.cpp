#include "rowbound.h"

#include "typeoids.h"

#include <algorithm>
#include <string_view>

namespace morlin {
namespace {

// UTF-8 takes at most four bytes a code point.
constexpr size_t kMaxCharBytes = 4;
// A varlena type modifier holds the length plus this header size.
constexpr int kVarHeader = 4;
// What libpq keeps per value beside its bytes (a pointer, a length, a NUL).
constexpr size_t kValueOverhead = 16;
// numeric's NaN, Infinity and -Infinity.
constexpr size_t kLongestSpecial = sizeof("-Infinity") - 1;

} // namespace

size_t utf8CharBytes(const char* serverEncoding) {
    // A character of EUC_JIS_2004 may be a kana and its combining mark: two
    // code points. Every other server encoding maps a character to one.
    if (!serverEncoding || std::string_view(serverEncoding) == "EUC_JIS_2004") return 2 * 3;
    return kMaxCharBytes;
}

std::optional<size_t> valueBound(uint32_t type, int typmod, size_t charBytes) {
    switch (type) {
    case oids::BOOLOID:
        return 1;
    case 18: // "char"
        return 4;
    case oids::INT2OID:
        return 6;
    case oids::INT4OID:
    case oids::OIDOID:
    case 28: // xid
    case 29: // cid
        return 11;
    case oids::INT8OID:
    case 27:   // tid
    case 3220: // pg_lsn
        return 21;
    case oids::FLOAT4OID:
    case oids::FLOAT8OID:
        return 32;
    case 790: // money: lc_monetary's symbol and separators may be several bytes each
        return 128;
    case oids::NAMEOID: // 63 bytes in the database's encoding
        return 63 * kMaxCharBytes;
    case oids::DATEOID:
    case oids::TIMEOID:
    case 1266: // timetz
    case oids::TIMESTAMPOID:
    case oids::TIMESTAMPTZOID: // a zone abbreviation is cut at 10 bytes
    case oids::UUIDOID:
    case 829: // macaddr
    case 774: // macaddr8
    case 869: // inet
    case 650: // cidr
        return 64;
    case 1186: // interval, in its longest style
    case 600:  // point
    case 601:  // lseg
    case 603:  // box
    case 628:  // line
    case 718:  // circle
        return 160;
    case oids::VARCHAROID:
    case oids::BPCHAROID:
        if (typmod < kVarHeader) return std::nullopt;
        return size_t(typmod - kVarHeader) * charBytes;
    case 1560: // bit(n)
    case 1562: // varbit(n)
        if (typmod < 0) return std::nullopt;
        return size_t(typmod);
    case oids::NUMERICOID: {
        if (typmod < kVarHeader) return std::nullopt;
        // The scale is 11 bits with a sign (-1000..1000), and may lie
        // outside 0..precision: numeric(1,-1000) holds 9e1000, written out
        // in 1001 digits; numeric(1,1000) holds 0.000...9, 1000 decimals.
        const int packed = typmod - kVarHeader;
        const size_t precision = size_t(packed >> 16) & 0xffff;
        const int scale = ((packed & 0x7ff) ^ 0x400) - 0x400;
        const size_t digits = scale < 0 ? precision + size_t(-scale) : std::max(precision, size_t(scale));
        // A sign, a point and a leading zero; or "-Infinity", the longest of
        // the special values.
        return std::max(digits + 3, kLongestSpecial);
    }
    default:
        return std::nullopt;
    }
}

std::optional<size_t> rowBound(const std::vector<uint32_t>& types, const std::vector<int>& typmods,
                               size_t charBytes) {
    size_t total = 0;
    for (size_t i = 0; i < types.size(); ++i) {
        const std::optional<size_t> value = valueBound(types[i], i < typmods.size() ? typmods[i] : -1, charBytes);
        if (!value) return std::nullopt;
        total += *value + kValueOverhead;
    }
    return total;
}

} // namespace morlin
