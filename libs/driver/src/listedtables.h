// What the driver keeps of the table list: per listed table, how its rows
// are best read.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

namespace morlin {

// What the table list says of its tables, by the text that selects each in a
// FROM clause (list_tables() hands it out; execute() takes it as `table`):
// guesses for how to read them, since a table may change after the list.
// Whether a table's select pays in binary (its row description checks it,
// and the table is read again as text when it was wrong), and which tables a
// query names (their column facts travel in its first run's pipeline).
class ListedTables {
public:
    struct Facts {
        bool pays = false;  // its select pays in binary
        uint32_t oid = 0;
    };
    // `from` selects the table in a FROM clause; `name` is the relation's own
    // name, which a statement's words may name it by.
    void learnTable(const std::string& from, const std::string& name, const Facts& facts);
    // Whether to ask the select of `table` (as execute() takes it) in binary.
    bool chosen(const char* table) const;
    // The oid of the listed table that `table` selects; 0 when not listed.
    uint32_t oid(const char* table) const;
    // Oids of the listed tables that `sql` names (as a word, or quoted, by
    // the relation's own name). A name inside a literal counts too: this only
    // decides whether the statement is worth describing before it runs.
    std::vector<uint32_t> tablesIn(std::string_view sql) const;
    void clear() {
        tables_.clear();
        named_.clear();
    }

private:
    // The listed tables of one relation name, in whatever schemas.
    struct Named {
        std::vector<uint32_t> oids;
    };
    // Every listed name that `sql` names (as a word, or quoted).
    template <class F> void forEachNamed(std::string_view sql, F&& f) const;
    const Facts* find(const char* table) const;

    std::unordered_map<std::string, Facts> tables_; // by FROM text
    std::unordered_map<std::string, Named> named_;  // by relation name
};

} // namespace morlin
