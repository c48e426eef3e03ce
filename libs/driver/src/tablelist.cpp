#include "tablelist.h"

#include <algorithm>
#include <cstdlib>
#include <string_view>
#include <unordered_set>

namespace morlin {
namespace {

// The columns of the list query (catalog.cpp).
enum Column { kName, kPays, kOid, kRaw, kSchema, kQualified };

// How many of the tables left out the sentence names.
constexpr size_t kLeftOutNamed = 10;

// The length of the UTF-8 sequence `text` starts with, 0 when none does.
size_t sequenceLength(std::string_view text) {
    const auto byte = [&](size_t i) { return static_cast<unsigned char>(text[i]); };
    const unsigned char lead = byte(0);
    if (lead == 0) return 0;
    if (lead < 0x80) return 1;
    size_t length = 0;
    unsigned char low = 0x80, high = 0xBF; // of the second byte
    if (lead >= 0xC2 && lead <= 0xDF) {
        length = 2;
    } else if (lead >= 0xE0 && lead <= 0xEF) {
        length = 3;
        if (lead == 0xE0) low = 0xA0;  // overlong
        if (lead == 0xED) high = 0x9F; // surrogates
    } else if (lead >= 0xF0 && lead <= 0xF4) {
        length = 4;
        if (lead == 0xF0) low = 0x90;  // overlong
        if (lead == 0xF4) high = 0x8F; // past U+10FFFF
    } else {
        return 0;
    }
    if (text.size() < length || byte(1) < low || byte(1) > high) return 0;
    for (size_t i = 2; i < length; ++i)
        if (byte(i) < 0x80 || byte(i) > 0xBF) return 0;
    return length;
}

// UTF-8 as the server checks it.
bool isValidUtf8(std::string_view text) {
    for (size_t i = 0; i < text.size();) {
        const size_t length = sequenceLength(text.substr(i));
        if (length == 0) return false;
        i += length;
    }
    return true;
}

// A name that is not UTF-8 made readable: each byte outside a valid sequence as \xHH.
std::string escapedUtf8(std::string_view text) {
    static constexpr char digits[] = "0123456789abcdef";
    std::string out;
    for (size_t i = 0; i < text.size();) {
        if (const size_t length = sequenceLength(text.substr(i))) {
            out.append(text, i, length);
            i += length;
        } else {
            const auto byte = static_cast<unsigned char>(text[i++]);
            out += "\\x";
            out += digits[byte >> 4];
            out += digits[byte & 15];
        }
    }
    return out;
}

std::string quotedIdentifier(std::string_view name) {
    std::string out = "\"";
    for (const char c : name) {
        if (c == '"') out += '"';
        out += c;
    }
    return out + '"';
}

// The bytes of a name the server sent as hex; false when it is not hex.
bool fromHex(std::string_view hex, std::string& bytes) {
    const auto digit = [](char c) {
        if (c >= '0' && c <= '9') return c - '0';
        if (c >= 'a' && c <= 'f') return c - 'a' + 10;
        if (c >= 'A' && c <= 'F') return c - 'A' + 10;
        return -1;
    };
    if (hex.size() % 2) return false;
    bytes.clear();
    for (size_t i = 0; i < hex.size(); i += 2) {
        const int high = digit(hex[i]), low = digit(hex[i + 1]);
        if (high < 0 || low < 0) return false;
        bytes += static_cast<char>(high << 4 | low);
    }
    return true;
}

// One table of the answer.
struct Row {
    std::string name;      // the relation's
    std::string schema;
    std::string qualified; // schema and name as quote_ident writes them
    bool reached = true;   // by its name alone
    ListedTables::Facts facts;
};

} // namespace

void TableList::clear() {
    names_.clear();
    fromTexts_.clear();
    namePointers_.clear();
    fromPointers_.clear();
    leftOut_.clear();
}

void TableList::take(const PGresult* answer, ListedTables& listed) {
    clear();
    const int count = PQntuples(answer);
    const auto isTrue = [&](int row, int column) { return PQgetvalue(answer, row, column)[0] == 't'; };
    std::vector<Row> rows;
    rows.reserve(count);
    std::vector<std::string> unreadable;
    for (int i = 0; i < count; ++i) {
        bool hex = true;
        const auto text = [&](int column) {
            std::string value = PQgetvalue(answer, i, column);
            if (isTrue(i, kRaw)) hex = fromHex(std::string(value), value) && hex;
            return value;
        };
        Row row;
        row.name = text(kName);
        row.schema = text(kSchema);
        row.reached = PQgetisnull(answer, i, kQualified);
        row.qualified = text(kQualified);
        // A name the table cannot be selected by is of no use on the list.
        if (!hex || !isValidUtf8(row.name) || !isValidUtf8(row.schema) ||
            (!row.reached && !isValidUtf8(row.qualified))) {
            unreadable.push_back(escapedUtf8(row.schema.empty() ? row.name : row.schema + '.' + row.name));
            continue;
        }
        row.facts = {isTrue(i, kPays), uint32_t(std::strtoul(PQgetvalue(answer, i, kOid), nullptr, 10))};
        rows.push_back(std::move(row));
    }

    std::unordered_set<std::string> bareNames;
    for (const Row& row : rows)
        if (row.reached) bareNames.insert(row.name);
    names_.reserve(rows.size());
    fromTexts_.reserve(rows.size());
    for (const Row& row : rows) {
        const std::string schema = quotedIdentifier(row.schema), name = quotedIdentifier(row.name);
        if (row.reached) {
            names_.push_back(row.name);
        } else {
            // A listed name may read as this one does (a table named
            // "sch.tbl"): this one is then quoted in full, and spaced out
            // should that be taken too.
            std::string shown = row.qualified;
            for (std::string gap; bareNames.count(shown); gap += ' ')
                shown = schema + '.' + gap + name;
            names_.push_back(std::move(shown));
        }
        // Always by schema and name: the search path, or a temporary table,
        // may give the bare name to another table by the time of the click.
        fromTexts_.push_back(schema + '.' + name);
        listed.learnTable(fromTexts_.back(), row.name, row.facts);
    }
    for (size_t i = 0; i < names_.size(); ++i) {
        namePointers_.push_back(names_[i].c_str());
        fromPointers_.push_back(fromTexts_[i].c_str());
    }

    if (unreadable.empty()) return;
    std::sort(unreadable.begin(), unreadable.end());
    std::string named;
    for (size_t i = 0; i < unreadable.size() && i < kLeftOutNamed; ++i)
        named += (i ? ", " : "") + unreadable[i];
    if (unreadable.size() > kLeftOutNamed)
        named += " and " + std::to_string(unreadable.size() - kLeftOutNamed) + " more";
    leftOut_ = unreadable.size() == 1
                   ? "The table list leaves out a table whose name is not valid UTF-8 (" + named + ")"
                   : "The table list leaves out " + std::to_string(unreadable.size()) +
                         " tables whose names are not valid UTF-8 (" + named + ")";
}

quiva_table_list TableList::handOut() const {
    return {namePointers_.data(), fromPointers_.data(), static_cast<int>(names_.size()),
            leftOut_.empty() ? nullptr : leftOut_.c_str()};
}

} // namespace morlin
