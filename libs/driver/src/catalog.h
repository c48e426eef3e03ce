// What the driver learns from the server's catalogue: the tables to list, a
// table's indexes, and the facts about result columns that the protocol's row
// description does not carry (NOT NULL, generated, type names). Column facts
// are kept per connection, so a query over columns seen before needs no
// catalogue request at all.
#pragma once

#include "pq.h"
#include "quiva_driver.h"

#include <cstdint>
#include <string>
#include <unordered_map>
#include <unordered_set>
#include <vector>

namespace morlin {

// Tables, partitioned tables, views, materialized views and foreign tables of
// the search path that the login user may read: the name, whether its select
// pays in binary and its oid; whether the names come as hex (an SQL_ASCII database), the
// schema, and for a table its name alone does not reach, schema and name as
// quote_ident writes them (tablelist.cpp reads them). $6, the types readable
// in binary, is the caller's. The plain form says false for binary and
// takes $1 to $5 only: for a login that may not read pg_attribute.
extern const std::string tablesQuery;
extern const std::string plainTablesQuery;
extern const char* const tablesParams[5];

// Fails unless $1, as in a FROM clause, still names the listed relation of
// oid $2 and its select still cannot write: sent before a table's select is
// read a second time.
extern const char* const unchangedTableGuard;

// Index columns of a table ($1: its name as in a FROM clause), one row per key column.
extern const char* const indexesQuery;

// Facts about the columns of relations ($1 oid[]), and the names of types
// ($2 oid[]). Written for the planner's speed (a query on a new connection
// waits for it): no joins a filter can do.
extern const std::string columnsQuery;
// The same facts of one relation ($1: its name as in a FROM clause).
extern const std::string tableColumnsQuery;

// The indexes of one catalogue answer; names point into the result it holds.
class IndexList {
public:
    void take(Result r);
    void clear();
    const quiva_index* data() const { return indexes_.data(); }
    int size() const { return static_cast<int>(indexes_.size()); }

private:
    Result rows_;
    std::vector<quiva_index> indexes_;
    std::vector<const char*> columns_;
};

class ColumnCatalog {
public:
    struct Facts {
        bool required = false;
        bool generated = false;
    };

    void clear();
    bool knowsRelation(uint32_t relation) const { return relations_.count(relation) != 0; }
    // nullptr when the column is not known.
    const Facts* column(uint32_t relation, int attnum) const;
    // Built-in types are known without asking; nullptr when not known.
    const std::string* typeName(uint32_t type) const;

    // Takes an answer to columnsQuery. `relations` were asked for: they are
    // known afterwards even when the answer has no row for them (a dropped table).
    void learn(const PGresult* answer, const std::vector<uint32_t>& relations);

private:
    static uint64_t key(uint32_t relation, int attnum) {
        return uint64_t(relation) << 16 | uint16_t(attnum);
    }
    std::unordered_set<uint32_t> relations_;
    std::unordered_map<uint64_t, Facts> columns_;
    std::unordered_map<uint32_t, std::string> types_;
};

// "{1,2,3}": an oid[] parameter.
std::string oidArray(const std::vector<uint32_t>& oids);

} // namespace morlin
