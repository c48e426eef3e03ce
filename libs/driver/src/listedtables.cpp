#include "listedtables.h"

#include <algorithm>

namespace morlin {
namespace {

// NAMEDATALEN - 1: the longest name the server keeps.
constexpr size_t kMaxNameBytes = 63;

} // namespace

void ListedTables::learnTable(const std::string& from, const std::string& name,
                              const Facts& facts) {
    auto [it, added] = tables_.try_emplace(from, facts);
    if (!added) {
        // The same text for two tables (the catalogue changed while it was
        // read): the server decides which it selects, so neither guess holds.
        it->second.pays = false;
    }
    named_[name].oids.push_back(facts.oid);
}

const ListedTables::Facts* ListedTables::find(const char* table) const {
    const auto it = tables_.find(table);
    return it == tables_.end() ? nullptr : &it->second;
}

uint32_t ListedTables::oid(const char* table) const {
    const Facts* facts = find(table);
    return facts ? facts->oid : 0;
}

bool ListedTables::chosen(const char* table) const {
    const Facts* facts = find(table);
    return facts && facts->pays;
}

template <class F> void ListedTables::forEachNamed(std::string_view sql, F&& f) const {
    std::string name;
    const auto take = [&] {
        // No table name is longer than the server's 63 bytes.
        if (name.empty() || name.size() > kMaxNameBytes) return;
        if (const auto it = named_.find(name); it != named_.end()) f(it->second);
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
    forEachNamed(sql, [&](const Named& t) {
        for (const uint32_t oid : t.oids)
            if (std::find(oids.begin(), oids.end(), oid) == oids.end()) oids.push_back(oid);
    });
    return oids;
}

} // namespace morlin
