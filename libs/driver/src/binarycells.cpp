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

// NAMEDATALEN - 1: the longest name the server keeps.
constexpr size_t kMaxNameBytes = 63;

// Network byte order, as the protocol sends integers.
uint64_t bigEndian(const char* data, int len) {
    uint64_t v = 0;
    for (int i = 0; i < len; ++i)
        v = v << 8 | static_cast<unsigned char>(data[i]);
    return v;
}

// An integer of the protocol's binary form as its decimal text in `slot`.
template <typename Int>
bool integerCell(const char* data, int len, char* slot, quiva_cell& out) {
    if (len != int(sizeof(Int))) return false;
    char* end = std::to_chars(slot, slot + kBinarySlotBytes, Int(bigEndian(data, len))).ptr;
    *end = '\0';
    out = {slot, end - slot};
    return true;
}

size_t writeUuid(const char* data, char* slot) {
    static constexpr char digits[] = "0123456789abcdef";
    size_t at = 0;
    for (int i = 0; i < 16; ++i) {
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

bool worthBinary(const std::vector<uint32_t>& types) {
    return std::find(types.begin(), types.end(), uint32_t(BYTEAOID)) != types.end() &&
           std::all_of(types.begin(), types.end(), readableInBinary);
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

void BinaryChoices::learnTable(const std::string& name, bool pays, uint32_t oid, bool bytea) {
    auto [it, added] = tables_.try_emplace(name, Table{pays, bytea, {oid}});
    if (added) return;
    it->second.pays = false;
    it->second.bytea = it->second.bytea || bytea;
    it->second.oids.push_back(oid);
}

bool BinaryChoices::chosen(const char* table) const {
    const auto it = tables_.find(bareName(table));
    return it != tables_.end() && it->second.pays;
}

std::vector<uint32_t> BinaryChoices::byteaTablesIn(std::string_view sql) const {
    std::vector<uint32_t> oids;
    std::string name;
    const auto take = [&] {
        // No table name is longer than the server's 63 bytes.
        if (name.empty() || name.size() > kMaxNameBytes) return;
        const auto it = tables_.find(name);
        if (it == tables_.end() || !it->second.bytea) return;
        for (const uint32_t oid : it->second.oids)
            if (std::find(oids.begin(), oids.end(), oid) == oids.end()) oids.push_back(oid);
    };
    const auto wordChar = [](char c) {
        return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
               c == '_' || c == '$' || static_cast<unsigned char>(c) >= 0x80;
    };
    for (size_t i = 0; i < sql.size();) {
        name.clear();
        if (sql[i] == '"') { // a quoted name, "" inside it a quote
            for (++i; i < sql.size(); ++i) {
                if (sql[i] == '"' && (i + 1 >= sql.size() || sql[i + 1] != '"')) break;
                if (sql[i] == '"') ++i;
                if (name.size() <= kMaxNameBytes) name += sql[i];
            }
            ++i;
            take();
        } else if (wordChar(sql[i])) { // an unquoted name folds to lower case
            for (; i < sql.size() && wordChar(sql[i]); ++i)
                if (name.size() <= kMaxNameBytes)
                    name += sql[i] >= 'A' && sql[i] <= 'Z' ? char(sql[i] - 'A' + 'a') : sql[i];
            take();
        } else {
            ++i;
        }
    }
    return oids;
}

std::string BinaryChoices::bareName(std::string_view table) {
    if (table.size() < 2 || table.front() != '"' || table.back() != '"') return {};
    std::string name;
    for (size_t i = 1; i + 1 < table.size(); ++i) {
        if (table[i] == '"') {
            // Inside, a quote is only ever doubled; anything else is a qualified name.
            if (i + 2 >= table.size() || table[i + 1] != '"') return {};
            ++i;
        }
        name += table[i];
    }
    return name;
}

} // namespace morlin
