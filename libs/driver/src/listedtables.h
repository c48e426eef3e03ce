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
// guesses for how to read them, since a table may change (or a temporary
// table take its name) after the list. Whether a table's select pays in
// binary (the cursor checks it against the row description and reads the
// table again as text when it was wrong), and whether its rows are large
// (then they come one at a time, so that the memory budget sees each).
class ListedTables {
public:
    struct Facts {
        bool pays = false;  // its select pays in binary
        uint32_t oid = 0;
        bool bytea = false; // it has a bytea column
        bool large = false; // its rows are large, or not known to be small
    };
    // `from` selects the table in a FROM clause; `name` is the relation's own
    // name, which a statement's words may name it by.
    void learnTable(const std::string& from, const std::string& name, const Facts& facts);
    // Whether to ask the select of `table` (as execute() takes it) in binary.
    bool chosen(const char* table) const;
    // The oid of the listed table that `table` selects; 0 when not listed.
    uint32_t oid(const char* table) const;
    // Whether the rows of `table` are known to be small: it is listed, and
    // its statistics say so. Only then may rows wait in libpq many at a time.
    bool small(const char* table) const;
    // Whether `sql` names listed tables only of small rows, at least one. A
    // statement that names none makes its rows itself: their size is not
    // known. A name shared by tables of two schemas counts as large when
    // either is.
    bool namesOnlySmall(std::string_view sql) const;
    // Oids of the listed tables with a bytea column that `sql` names (as a
    // word, or quoted). A name inside a literal counts too: this only decides
    // whether the statement's columns are worth asking for before it runs.
    std::vector<uint32_t> byteaTablesIn(std::string_view sql) const;
    void clear() {
        tables_.clear();
        named_.clear();
    }

private:
    // The listed tables of one relation name, in whatever schemas.
    struct Named {
        bool large = false;
        std::vector<uint32_t> byteaOids;
    };
    // Every listed name that `sql` names (as a word, or quoted).
    template <class F> void forEachNamed(std::string_view sql, F&& f) const;
    const Facts* find(const char* table) const;

    std::unordered_map<std::string, Facts> tables_; // by FROM text
    std::unordered_map<std::string, Named> named_;  // by relation name
};

} // namespace morlin
