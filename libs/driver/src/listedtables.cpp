#include "listedtables.h"

#include <algorithm>

namespace morlin {
namespace {

// NAMEDATALEN - 1: the longest name the server keeps.
constexpr size_t kMaxNameBytes = 63;

} // namespace

void ListedTables::learnTable(const std::string& name, const Facts& facts) {
    auto [it, added] = tables_.try_emplace(name, Table{facts.pays, facts.bytea, {facts.oid}});
    if (added) return;
    it->second.pays = false;
    it->second.bytea = it->second.bytea || facts.bytea;
    it->second.oids.push_back(facts.oid);
}

uint32_t ListedTables::oid(const char* table) const {
    const auto it = tables_.find(bareName(table));
    return it == tables_.end() ? 0 : it->second.oids.front();
}

bool ListedTables::chosen(const char* table) const {
    const auto it = tables_.find(bareName(table));
    return it != tables_.end() && it->second.pays;
}

template <class F> void ListedTables::forEachNamed(std::string_view sql, F&& f) const {
    std::string name;
    const auto take = [&] {
        // No table name is longer than the server's 63 bytes.
        if (name.empty() || name.size() > kMaxNameBytes) return;
        if (const auto it = tables_.find(name); it != tables_.end()) f(it->second);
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
}

std::vector<uint32_t> ListedTables::tablesIn(std::string_view sql) const {
    std::vector<uint32_t> oids;
    forEachNamed(sql, [&](const Table& t) {
        for (const uint32_t oid : t.oids)
            if (std::find(oids.begin(), oids.end(), oid) == oids.end()) oids.push_back(oid);
    });
    return oids;
}

std::string ListedTables::bareName(std::string_view table) {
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
