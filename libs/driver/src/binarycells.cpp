/*
 * Turns values in the protocol's binary format into the cells a text result would give. One list
 * of types answers both the membership test and the oid[] parameter, and each type in it needs a
 * case in binaryCell, which refuses any other. Bytea and text cells point into the caller's data
 * and last no longer than it does, while integers and uuids are written to the caller's slot, so
 * reusing the slot overwrites the earlier cell.
 */
#include "binarycells.h"

#include "catalog.h"
#include "typeoids.h"

#include <algorithm>
#include <charconv>
#include <cstring>

namespace morlin {
namespace {

using namespace oids;

constexpr uint32_t kReadable[] = {BOOLOID,   BYTEAOID,   NAMEOID, INT8OID,  INT2OID,
                                  INT4OID,   TEXTOID,    OIDOID,  JSONOID,  BPCHAROID,
                                  VARCHAROID, UUIDOID,   JSONBOID};

// jsonb's binary form is a format version byte, then the value's text.
constexpr char kJsonbVersion = 1;


// Network byte order, as the protocol sends integers.
uint64_t bigEndian(const char* data, int len) {
    uint64_t v = 0;
    // Without the cast, a byte such as 0xff could sign-extend where char is signed and set all the
    // higher bits.
    for (int i = 0; i < len; ++i)
        v = v << 8 | static_cast<unsigned char>(data[i]);
    return v;
}

// An integer of the protocol's binary form as its decimal text in `slot`.
template <typename Int>
bool integerCell(const char* data, int len, char* slot, quiva_cell& out) {
    if (len != int(sizeof(Int))) return false;
    // Narrowing to Int restores the sign: bytes ff fe read as 65534 and become -2 for int16_t. The
    // longest result, 20 characters for the lowest int64_t, fits the slot with its NUL.
    char* end = std::to_chars(slot, slot + kBinarySlotBytes, Int(bigEndian(data, len))).ptr;
    *end = '\0';
    out = {slot, end - slot};
    return true;
}

size_t writeUuid(const char* data, char* slot) {
    static constexpr char digits[] = "0123456789abcdef";
    size_t at = 0;
    for (int i = 0; i < 16; ++i) {
        // Hyphens before bytes 4, 6, 8 and 10 group the digits 8-4-4-4-12, 36 characters in all;
        // the caller adds the NUL.
        if (i == 4 || i == 6 || i == 8 || i == 10) slot[at++] = '-';
        const auto byte = static_cast<unsigned char>(data[i]);
        slot[at++] = digits[byte >> 4];
        slot[at++] = digits[byte & 15];
    }
    return at;
}

} // namespace

bool readableInBinary(uint32_t type) {
    return std::find(std::begin(kReadable), std::end(kReadable), type) != std::end(kReadable);
}

const std::string& readableTypesArray() {
    static const std::string array =
        oidArray(std::vector<uint32_t>(std::begin(kReadable), std::end(kReadable)));
    return array;
}

bool binaryCell(uint32_t type, const char* data, int len, char* slot, quiva_cell& out) {
    out = {data, len};
    switch (type) {
    case BYTEAOID:
    case TEXTOID:
    case VARCHAROID:
    case BPCHAROID:
    case NAMEOID:
    case JSONOID:
        return true;
    case JSONBOID:
        if (len < 1 || data[0] != kJsonbVersion) return false;
        out = {data + 1, len - 1};
        return true;
    case BOOLOID:
        if (len != 1) return false;
        // The literals outlive any row, so the slot stays unused.
        out = {data[0] ? "t" : "f", 1};
        return true;
    case INT2OID:
        return integerCell<int16_t>(data, len, slot, out);
    case INT4OID:
        return integerCell<int32_t>(data, len, slot, out);
    case OIDOID:
        return integerCell<uint32_t>(data, len, slot, out);
    case INT8OID:
        return integerCell<int64_t>(data, len, slot, out);
    case UUIDOID: {
        if (len != 16) return false;
        const size_t n = writeUuid(data, slot);
        slot[n] = '\0';
        out = {slot, int64_t(n)};
        return true;
    }
    default:
        return false;
    }
}

} // namespace morlin
