#include "connection.h"

#include <algorithm>
#include <array>
#include <cstring>
#include <memory>
#include <mutex>
#include <strings.h>

namespace morlin {
namespace {

// Connection parameter names of the caller and the libpq keywords they become.
// VendorLib and LibraryName need no keyword: libpq is linked into the driver.
struct Mapping {
    const char* name;
    const char* keyword;
};
constexpr std::array<Mapping, 6> mappings{{
    {"HostName", "host"},
    {"Port", "port"},
    {"Database", "dbname"},
    {"User_Name", "user"},
    {"Password", "password"},
    {"client_encoding", "client_encoding"},
}};

// An unreachable host would otherwise block for the operating system's TCP timeout.
constexpr const char* connectTimeout = "10";

std::mutex lastParamsMutex;
std::string lastParams;

void remember(const std::vector<const char*>& keys, const std::vector<const char*>& values) {
    std::string text;
    for (size_t i = 0; keys[i]; ++i) {
        text += keys[i];
        text += '=';
        text += std::strcmp(keys[i], "password") == 0 ? "*****" : values[i];
        text += '\n';
    }
    std::lock_guard lock(lastParamsMutex);
    lastParams = std::move(text);
}

void copyError(const std::string& text, char* errbuf, size_t errlen) {
    if (!errbuf || errlen == 0) return;
    const size_t n = std::min(text.size(), errlen - 1);
    std::memcpy(errbuf, text.data(), n);
    errbuf[n] = '\0';
}

// Notices (NOTICE, WARNING) would go to stderr by default; the caller has no use for them.
void ignoreNotice(void*, const char*) {}

bool isTrue(const char* value) {
    return value[0] == 't';
}

} // namespace

int connect(const quiva_param* params, int count, quiva_conn** out, char* errbuf, size_t errlen) {
    if (out) *out = nullptr;
    std::array<const char*, mappings.size()> given{};
    for (int i = 0; i < count; ++i) {
        if (!params[i].name || !params[i].value) continue;
        for (size_t m = 0; m < mappings.size(); ++m)
            if (strcasecmp(params[i].name, mappings[m].name) == 0) given[m] = params[i].value;
    }

    // Keyword/value arrays with expand_dbname = 0: every value reaches libpq as
    // one plain value, so "x password=y" is a database name and nothing more.
    std::vector<const char*> keys, values;
    for (size_t m = 0; m < mappings.size(); ++m) {
        if (given[m]) {
            keys.push_back(mappings[m].keyword);
            values.push_back(given[m]);
        }
    }
    // No startup options: connection poolers refuse them. The data layer reads
    // values by the settings the server reports instead of forcing its own.
    keys.insert(keys.end(), {"connect_timeout", "fallback_application_name", nullptr});
    values.insert(values.end(), {connectTimeout, "tarvelDemo", nullptr});
    remember(keys, values);

    Conn pg(PQconnectdbParams(keys.data(), values.data(), 0));
    if (!pg) {
        copyError("out of memory", errbuf, errlen);
        return QUIVA_ERROR;
    }
    if (PQstatus(pg.get()) != CONNECTION_OK) {
        copyError(trimmed(PQerrorMessage(pg.get())), errbuf, errlen);
        return QUIVA_ERROR;
    }
    if (!out) {
        copyError("no place for the connection", errbuf, errlen);
        return QUIVA_ERROR;
    }
    PQsetNoticeProcessor(pg.get(), ignoreNotice, nullptr);
    auto conn = std::make_unique<quiva_conn>();
    conn->pg = std::move(pg);
    *out = conn.release();
    return QUIVA_OK;
}

const char* lastConnectParams() {
    std::lock_guard lock(lastParamsMutex);
    return lastParams.c_str();
}

int listTables(quiva_conn* conn, const char* const** names, int* count) {
    // Tables, partitioned tables, views, materialized views and foreign tables of
    // the effective search path (current_schemas leaves out schemas the user may
    // not use) that the user may read.
    static constexpr const char* query =
        "select c.relname"
        "  from pg_catalog.pg_class c"
        "  join pg_catalog.pg_namespace n on n.oid = c.relnamespace"
        " where c.relkind = any ($1::\"char\"[])"
        "   and n.nspname = any (pg_catalog.current_schemas(false))"
        "   and n.nspname <> all ($2::text[])"
        "   and n.nspname not like $3 and n.nspname not like $4"
        "   and pg_catalog.has_table_privilege(c.oid, $5)";
    const char* const params[] = {"{r,p,v,m,f}", "{pg_catalog,information_schema,pg_toast}",
                                  "pg\\_temp\\_%", "pg\\_toast\\_temp\\_%", "SELECT"};

    conn->tables.reset();
    conn->tableNames.clear();
    Result r(PQexecParams(conn->pg.get(), query, 5, nullptr, params, nullptr, nullptr, 0));
    if (status(r) != PGRES_TUPLES_OK) return conn->fail(errorText(r.get(), conn->pg.get()));
    const int rows = PQntuples(r.get());
    conn->tableNames.reserve(rows);
    for (int i = 0; i < rows; ++i)
        conn->tableNames.push_back(PQgetvalue(r.get(), i, 0));
    conn->tables = std::move(r);
    *names = conn->tableNames.data();
    *count = rows;
    return QUIVA_OK;
}

int listIndexes(quiva_conn* conn, const char* table, const quiva_index** indexes, int* count) {
    // One row per key column, in index order. The table name is resolved by the
    // server as in a FROM clause (quoting, schema, search path). Indexes on an
    // expression are left out: the caller can only use indexes over columns.
    // A partial index is reported, but never as unique: it holds for some rows only.
    // INCLUDE columns are not key columns and are not reported.
    static constexpr const char* query =
        "select i.relname, x.indisprimary, x.indisunique and x.indpred is null, a.attname"
        "  from pg_catalog.pg_index x"
        "  join pg_catalog.pg_class i on i.oid = x.indexrelid"
        "  cross join lateral pg_catalog.generate_series(0, x.indnkeyatts - 1) as k(n)"
        "  join pg_catalog.pg_attribute a on a.attrelid = x.indrelid and a.attnum = x.indkey[k.n]"
        " where x.indrelid = $1::regclass and x.indexprs is null and x.indisvalid"
        " order by x.indisprimary desc, i.relname, k.n";

    conn->indexRows.reset();
    conn->indexes.clear();
    conn->indexColumns.clear();
    Result r(PQexecParams(conn->pg.get(), query, 1, nullptr, &table, nullptr, nullptr, 0));
    if (status(r) != PGRES_TUPLES_OK) return conn->fail(errorText(r.get(), conn->pg.get()));

    const int rows = PQntuples(r.get());
    conn->indexColumns.reserve(rows);
    std::vector<size_t> firstColumn;
    for (int i = 0; i < rows; ++i) {
        const char* name = PQgetvalue(r.get(), i, 0);
        if (conn->indexes.empty() || std::strcmp(conn->indexes.back().name, name) != 0) {
            conn->indexes.push_back({name, nullptr, 0, isTrue(PQgetvalue(r.get(), i, 1)),
                                     isTrue(PQgetvalue(r.get(), i, 2))});
            firstColumn.push_back(conn->indexColumns.size());
        }
        conn->indexColumns.push_back(PQgetvalue(r.get(), i, 3));
        ++conn->indexes.back().column_count;
    }
    // The column arrays are complete now, so pointers into them stay put.
    for (size_t i = 0; i < conn->indexes.size(); ++i)
        conn->indexes[i].columns = conn->indexColumns.data() + firstColumn[i];
    conn->indexRows = std::move(r);
    *indexes = conn->indexes.data();
    *count = static_cast<int>(conn->indexes.size());
    return QUIVA_OK;
}

void releaseStatement(quiva_conn* conn, const std::string& name) {
    // The server refuses DEALLOCATE inside a failed transaction.
    if (PQtransactionStatus(conn->pg.get()) == PQTRANS_INERROR) {
        conn->unreleased.push_back(name);
        return;
    }
    // A failure leaves nothing to do: the statement is gone already (DEALLOCATE ALL,
    // DISCARD ALL by the user), or so is the connection.
    Result r(PQexec(conn->pg.get(), ("DEALLOCATE " + name).c_str()));
}

void releaseWaiting(quiva_conn* conn) {
    if (conn->unreleased.empty() || PQtransactionStatus(conn->pg.get()) == PQTRANS_INERROR) return;
    for (const std::string& name : conn->unreleased)
        Result r(PQexec(conn->pg.get(), ("DEALLOCATE " + name).c_str()));
    conn->unreleased.clear();
}

} // namespace morlin
