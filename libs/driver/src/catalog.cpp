#include "catalog.h"

#include "typeoids.h"

#include <charconv>
#include <cstdlib>
#include <cstring>

namespace morlin {

namespace {

// current_schemas(false) leaves out schemas the user may not use. Only columns
// that every server since PostgreSQL 12 has.
constexpr const char* tablesFrom =
    "  from pg_catalog.pg_class c"
    "  join pg_catalog.pg_namespace n on n.oid = c.relnamespace";
constexpr const char* tablesWhere =
    " where c.relkind = any ($1::\"char\"[])"
    "   and n.nspname = any (pg_catalog.current_schemas(false))"
    "   and n.nspname <> all ($2::text[])"
    "   and n.nspname not like $3 and n.nspname not like $4"
    "   and pg_catalog.has_table_privilege(c.oid, $5)";

// A name as the list sends it. An SQL_ASCII database takes any bytes in a
// name, and the server refuses to send a name that is not UTF-8 to a UTF-8
// client as text, failing the whole list: there every name comes as the hex
// of its bytes (convert_to SQL_ASCII copies them unchecked), for the driver
// to check. Other encodings the server converts.
std::string sentName(const std::string& name) {
    return "case when s.raw then pg_catalog.encode(pg_catalog.convert_to(" + name +
           ", 'SQL_ASCII'), 'hex') else " + name + " end";
}

// Whether the name alone reaches the table: an earlier schema of the search
// path, or the session's temporary schema, may hold a relation of that name.
// to_regclass resolves it as a FROM clause would, and gives null rather than
// an error for a name that resolves to nothing.
constexpr const char* reachFrom =
    "  cross join lateral (select pg_catalog.getdatabaseencoding() = 'SQL_ASCII',"
    "                             coalesce(c.oid = pg_catalog.to_regclass("
    "                                                pg_catalog.quote_ident(c.relname)), false))"
    "    as s(raw, reached)";

// After the facts: whether names come as hex; the schema (every table is
// selected by schema and name, whatever the search path is at the click);
// and then, for a table that its name does not reach, schema and name as
// quote_ident writes them, which psql would need.
const std::string placeColumns =
    ", s.raw, " + sentName("n.nspname") + ","
    " case when not s.reached then " +
    sentName("pg_catalog.quote_ident(n.nspname) || '.' || pg_catalog.quote_ident(c.relname)") +
    " end";

// Per table (binarycells.h): whether its select pays in binary (a bytea
// column, and every column of a type in $6); a domain counts as its base type.
const std::string bytea = std::to_string(oids::BYTEAOID);
const std::string byteaColumns =
    "  left join lateral ("
    "    select bool_or(b.t = " + bytea + ") and bool_and(b.t = any ($6::pg_catalog.oid[])) as pays"
    "      from pg_catalog.pg_attribute a"
    "      join pg_catalog.pg_type y on y.oid = a.atttypid,"
    "   lateral (select case when y.typtype = 'd' then y.typbasetype else y.oid end) as b(t)"
    "     where a.attrelid = c.oid and a.attnum > 0 and not a.attisdropped) k on true";

} // namespace

// A select may be read a second time when the list's word on binary proves
// wrong, so only relations whose select cannot write pay: tables, partitioned
// tables and materialized views without row security (a view or a policy may
// call any function).
const std::string tablesQuery =
    "select " + sentName("c.relname") + ","
    "       coalesce(k.pays, false) and c.relkind in ('r', 'p', 'm')"
    "         and not c.relrowsecurity,"
    "       c.oid" +
    placeColumns + tablesFrom + byteaColumns + reachFrom + tablesWhere;
const std::string plainTablesQuery = "select " + sentName("c.relname") + ", false, c.oid" +
                                     placeColumns + tablesFrom + reachFrom + tablesWhere;
const char* const tablesParams[5] = {"{r,p,v,m,f}", "{pg_catalog,information_schema,pg_toast}",
                                     "pg\\_temp\\_%", "pg\\_toast\\_temp\\_%", "SELECT"};

// A policy (row security switched on since the list) may call any function,
// and a relation put in the name's place may be a view.
const char* const unchangedTableGuard =
    "select case when c.oid = $2::pg_catalog.oid and c.relkind in ('r', 'p', 'm')"
    "             and not c.relrowsecurity then 1"
    "            else ('changed since the list: ' || c.relname)::int end"
    "  from pg_catalog.pg_class c where c.oid = $1::pg_catalog.regclass";

// The table name is resolved by the server as in a FROM clause (quoting,
// schema, search path). Indexes on an expression are left out: only indexes
// over columns can be kept. A partial index is reported, but never as unique:
// it holds for some rows only. INCLUDE columns are not key columns. The
// names come from subqueries rather than joins: a click plans this each time,
// and a join of four relations takes twice as long to plan.
const char* const indexesQuery =
    "select (select i.relname from pg_catalog.pg_class i where i.oid = x.indexrelid),"
    "       x.indisprimary, x.indisunique and x.indpred is null,"
    "       (select a.attname from pg_catalog.pg_attribute a"
    "         where a.attrelid = x.indrelid and a.attnum = x.indkey[k.n])"
    "  from pg_catalog.pg_index x"
    "  cross join lateral pg_catalog.generate_series(0, x.indnkeyatts - 1) as k(n)"
    " where x.indrelid = $1::pg_catalog.regclass and x.indexprs is null and x.indisvalid"
    " order by x.indisprimary desc, 1, k.n";

namespace {

// The columns of the relations the condition on `a.attrelid` picks: (relation,
// attnum, required, generated, type, name), the type walked down through
// domains (a NOT NULL domain makes the column required). No joins that a
// filter can do: a click, and a query on a new connection, wait for the plan.
std::string columnFacts(const char* relations) {
    return std::string(R"(with recursive col(relid, attnum, typid, required, generated) as (
    select a.attrelid, a.attnum, a.atttypid, a.attnotnull, a.attgenerated <> ''
      from pg_catalog.pg_attribute a
     where a.attrelid )") + relations + R"( and a.attnum > 0 and not a.attisdropped
  union all
    select c.relid, c.attnum, t.typbasetype, c.required or t.typnotnull, c.generated
      from col c join pg_catalog.pg_type t on t.oid = c.typid
     where t.typtype = 'd'
)
select c.relid, c.attnum, c.required, c.generated, t.oid, t.typname
  from col c join pg_catalog.pg_type t on t.oid = c.typid and t.typtype <> 'd')";
}

} // namespace

// A view's columns are reported as the view's own (the server names the
// relation as written in the statement), so a view needs no walk to its
// tables. After the columns, (0, 0, false, false, type, name) for each type of $2.
const std::string columnsQuery = columnFacts("= any ($1::pg_catalog.oid[])") + R"(
union all
select 0, 0, false, false, t.oid, t.typname
  from pg_catalog.pg_type t where t.oid = any ($2::pg_catalog.oid[]))";

const std::string tableColumnsQuery = columnFacts("= $1::pg_catalog.regclass");

namespace {

bool isTrue(const char* value) {
    return value[0] == 't';
}

uint32_t toOid(const char* text) {
    return static_cast<uint32_t>(std::strtoul(text, nullptr, 10));
}

} // namespace

void IndexList::clear() {
    rows_.reset();
    indexes_.clear();
    columns_.clear();
}

void IndexList::take(Result r) {
    clear();
    const PGresult* res = r.get();
    const int rows = PQntuples(res);
    columns_.reserve(rows);
    std::vector<size_t> firstColumn;
    for (int i = 0; i < rows; ++i) {
        const char* name = PQgetvalue(res, i, 0);
        if (indexes_.empty() || std::strcmp(indexes_.back().name, name) != 0) {
            indexes_.push_back({name, nullptr, 0, isTrue(PQgetvalue(res, i, 1)),
                                isTrue(PQgetvalue(res, i, 2))});
            firstColumn.push_back(columns_.size());
        }
        columns_.push_back(PQgetvalue(res, i, 3));
        ++indexes_.back().column_count;
    }
    // The column array is complete now, so pointers into it stay put.
    for (size_t i = 0; i < indexes_.size(); ++i)
        indexes_[i].columns = columns_.data() + firstColumn[i];
    rows_ = std::move(r);
}

void ColumnCatalog::clear() {
    relations_.clear();
    columns_.clear();
    types_.clear();
}

const ColumnCatalog::Facts* ColumnCatalog::column(uint32_t relation, int attnum) const {
    const auto it = columns_.find(key(relation, attnum));
    return it == columns_.end() ? nullptr : &it->second;
}

const std::string* ColumnCatalog::typeName(uint32_t type) const {
    if (const std::string* name = builtinTypeName(type)) return name;
    const auto it = types_.find(type);
    return it == types_.end() ? nullptr : &it->second;
}

void ColumnCatalog::learn(const PGresult* answer, const std::vector<uint32_t>& relations) {
    // A relation asked for again is answered afresh: its columns may have changed.
    for (uint32_t relation : relations)
        relations_.insert(relation);
    for (int i = 0, n = PQntuples(answer); i < n; ++i) {
        const uint32_t relation = toOid(PQgetvalue(answer, i, 0));
        const uint32_t type = toOid(PQgetvalue(answer, i, 4));
        types_[type] = PQgetvalue(answer, i, 5);
        if (relation == 0) continue;
        relations_.insert(relation);
        columns_[key(relation, std::atoi(PQgetvalue(answer, i, 1)))] = {
            isTrue(PQgetvalue(answer, i, 2)), isTrue(PQgetvalue(answer, i, 3))};
    }
}

std::string oidArray(const std::vector<uint32_t>& oids) {
    std::string out = "{";
    char digits[16];
    for (size_t i = 0; i < oids.size(); ++i) {
        if (i) out += ',';
        out.append(digits, std::to_chars(digits, digits + sizeof digits, oids[i]).ptr);
    }
    out += '}';
    return out;
}

} // namespace morlin
