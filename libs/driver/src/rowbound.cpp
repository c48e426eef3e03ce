#include "rowbound.h"

#include "typeoids.h"

namespace morlin {
namespace {

// UTF-8 takes at most four bytes a character.
constexpr size_t kMaxCharBytes = 4;
// A varlena type modifier holds the length plus this header size.
constexpr int kVarHeader = 4;
// What libpq keeps per value beside its bytes (a pointer, a length, a NUL).
constexpr size_t kValueOverhead = 16;

} // namespace

std::optional<size_t> valueBound(uint32_t type, int typmod) {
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
    case 790: // money
        return 32;
    case oids::NAMEOID: // 63 bytes in the database's encoding
        return 63 * kMaxCharBytes;
    case oids::DATEOID:
    case oids::TIMEOID:
    case 1266: // timetz
    case oids::TIMESTAMPOID:
    case oids::TIMESTAMPTZOID:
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
        return size_t(typmod - kVarHeader) * kMaxCharBytes;
    case 1560: // bit(n)
    case 1562: // varbit(n)
        if (typmod < 0) return std::nullopt;
        return size_t(typmod);
    case oids::NUMERICOID: {
        if (typmod < kVarHeader) return std::nullopt;
        const size_t precision = size_t((typmod - kVarHeader) >> 16) & 0xffff;
        return precision + 3; // a sign, a point, a leading zero
    }
    default:
        return std::nullopt;
    }
}

std::optional<size_t> rowBound(const std::vector<uint32_t>& types, const std::vector<int>& typmods) {
    size_t total = 0;
    for (size_t i = 0; i < types.size(); ++i) {
        const std::optional<size_t> value = valueBound(types[i], i < typmods.size() ? typmods[i] : -1);
        if (!value) return std::nullopt;
        total += *value + kValueOverhead;
    }
    return total;
}

} // namespace morlin
