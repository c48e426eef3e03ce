// What the driver keeps of the table list: per listed table, how its rows
// are best read.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

namespace morlin {

// What the table list says of its tables, by bare name: guesses for how to
// read them, since a table may change (or a temporary table take its name)
// after the list. Whether a table's select pays in binary (a guard in the
// select's transaction and its row description check it, and the table is
// read again as text when it was wrong), and which tables a query names (its
// first run over them is described before it runs).
class ListedTables {
public:
    struct Facts {
        bool pays = false;  // its select pays in binary
        uint32_t oid = 0;
        bool bytea = false; // it has a bytea column
    };
    // Tables of the same name in two schemas of the search path are never
    // asked in binary.
    void learnTable(const std::string& name, const Facts& facts);
    // Whether to ask the select of `table` (as execute() takes it) in binary.
    bool chosen(const char* table) const;
    // The oid of a listed table (of the first, for a name in two schemas); 0 when not listed.
    uint32_t oid(const char* table) const;
    // Oids of the listed tables that `sql` names (as a word, or quoted). A
    // name inside a literal counts too: this only decides whether the
    // statement is worth describing before it runs.
    std::vector<uint32_t> tablesIn(std::string_view sql) const;
    void clear() { tables_.clear(); }

private:
    struct Table {
        bool pays = false;
        bool bytea = false;
        std::vector<uint32_t> oids; // more than one: a name in two schemas
    };
    // Every listed table that `sql` names (as a word, or quoted).
    template <class F> void forEachNamed(std::string_view sql, F&& f) const;
    // A table given as one quoted identifier ("name"), unquoted; else empty.
    static std::string bareName(std::string_view table);

    std::unordered_map<std::string, Table> tables_;
};

} // namespace morlin
