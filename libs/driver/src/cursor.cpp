#include "cursor.h"

#include "connection.h"
#include "kinds.h"
#include "pq.h"

#include <algorithm>
#include <array>
#include <charconv>
#include <cstdlib>
#include <memory>
#include <new>
#include <string>
#include <vector>

namespace morlin {
namespace {

constexpr const char* copyRefused = "COPY is not supported in a query";

// For every result column: its type with domains resolved to the base type (and
// the base type's modifier), and, for a column read straight from a table,
// whether that column is NOT NULL (or of a NOT NULL domain) and generated.
// One row per result column, in column order.
constexpr const char* columnsQuery = R"(with recursive col as (
  select u.ord, coalesce(a.atttypid, u.typid) as typid,
         case when a.attrelid is null then u.typmod else a.atttypmod end as typmod,
         coalesce(a.attnotnull, false) as required,
         coalesce(a.attgenerated <> '', false) as generated
    from unnest($1::oid[], $2::int2[], $3::oid[], $4::int4[])
           with ordinality as u(relid, attnum, typid, typmod, ord)
    left join pg_catalog.pg_attribute a
      on a.attrelid = u.relid and a.attnum = u.attnum and u.attnum > 0 and not a.attisdropped
), base as (
  select ord, typid, typmod, required from col
  union all
  select b.ord, t.typbasetype, case when t.typtypmod <> -1 then t.typtypmod else b.typmod end,
         b.required or t.typnotnull
    from base b join pg_catalog.pg_type t on t.oid = b.typid
   where t.typtype = 'd'
)
select t.oid, t.typname, b.typmod, b.required, col.generated
  from col
  join base b on b.ord = col.ord
  join pg_catalog.pg_type t on t.oid = b.typid and t.typtype <> 'd'
 order by col.ord)";

// Grows only, and never clears what it hands out: bytea values of a row are
// decoded into it with no allocation per value.
class Buffer {
public:
    char* reserve(size_t size) {
        if (size > capacity_) {
            capacity_ = std::max(size, capacity_ * 2);
            data_ = std::make_unique_for_overwrite<char[]>(capacity_);
        }
        return data_.get();
    }

private:
    std::unique_ptr<char[]> data_;
    size_t capacity_ = 0;
};

constexpr auto hexValues = [] {
    std::array<unsigned char, 256> t{};
    for (int c = '0'; c <= '9'; ++c)
        t[c] = static_cast<unsigned char>(c - '0');
    for (int c = 'a'; c <= 'f'; ++c)
        t[c] = t[c - 'a' + 'A'] = static_cast<unsigned char>(c - 'a' + 10);
    return t;
}();

bool isHexBytea(const char* text, int64_t len) {
    return len >= 2 && text[0] == '\\' && text[1] == 'x';
}

// Room a decoded value needs at most: hex halves the text, the older escape format never grows it.
size_t decodedBound(const quiva_cell& cell) {
    return isHexBytea(cell.data, cell.len) ? static_cast<size_t>(cell.len - 2) / 2
                                           : static_cast<size_t>(cell.len);
}

size_t decodeBytea(const char* text, int64_t len, char* out) {
    if (isHexBytea(text, len)) {
        const auto* in = reinterpret_cast<const unsigned char*>(text + 2);
        const size_t n = static_cast<size_t>(len - 2) / 2;
        for (size_t i = 0; i < n; ++i)
            out[i] = static_cast<char>(hexValues[in[2 * i]] << 4 | hexValues[in[2 * i + 1]]);
        return n;
    }
    // bytea_output = escape, set by the server's or the user's configuration.
    size_t n = 0;
    unsigned char* raw = PQunescapeBytea(reinterpret_cast<const unsigned char*>(text), &n);
    if (!raw) throw std::bad_alloc();
    std::copy(raw, raw + n, out);
    PQfreemem(raw);
    return n;
}

void appendNumber(std::string& array, long long value) {
    char digits[24];
    const auto end = std::to_chars(digits, digits + sizeof digits, value).ptr;
    array += array.empty() ? '{' : ',';
    array.append(digits, end);
}

// Reads every result left of the running statement, so that the connection is
// idle again: PQgetResult must be called until it returns null, or the
// connection stays busy. A COPY is ended on the way (its data discarded, or
// refused). Returns the first error, or an empty text.
std::string settle(PGconn* pg, Result r) {
    std::string error;
    if (!r) r.reset(PQgetResult(pg));
    for (; r; r.reset(PQgetResult(pg))) {
        switch (PQresultStatus(r.get())) {
        case PGRES_COPY_IN:
            PQputCopyEnd(pg, copyRefused);
            error = copyRefused;
            break;
        case PGRES_COPY_BOTH:
            PQputCopyEnd(pg, copyRefused);
            [[fallthrough]];
        case PGRES_COPY_OUT: {
            char* data = nullptr;
            while (PQgetCopyData(pg, &data, 0) > 0)
                PQfreemem(data);
            error = copyRefused;
            break;
        }
        case PGRES_BAD_RESPONSE:
        case PGRES_FATAL_ERROR:
            if (error.empty()) error = errorText(r.get(), pg);
            break;
        default:
            break;
        }
    }
    return error;
}

// Drops the prepared statement when execute() leaves without a cursor.
class StatementGuard {
public:
    StatementGuard(quiva_conn* conn, std::string name) : conn_(conn), name_(std::move(name)) {}
    StatementGuard(const StatementGuard&) = delete;
    StatementGuard& operator=(const StatementGuard&) = delete;
    ~StatementGuard() {
        if (conn_) releaseStatement(conn_, name_);
    }
    std::string dismiss() {
        conn_ = nullptr;
        return std::move(name_);
    }

private:
    quiva_conn* conn_;
    std::string name_;
};

Result describeColumns(PGconn* pg, const PGresult* described) {
    std::string tables, columns, types, typmods;
    for (int i = 0, n = PQnfields(described); i < n; ++i) {
        appendNumber(tables, PQftable(described, i));
        appendNumber(columns, PQftablecol(described, i));
        appendNumber(types, PQftype(described, i));
        appendNumber(typmods, PQfmod(described, i));
    }
    for (std::string* array : {&tables, &columns, &types, &typmods})
        *array += '}';
    const char* const params[] = {tables.c_str(), columns.c_str(), types.c_str(), typmods.c_str()};
    return Result(PQexecParams(pg, columnsQuery, 4, nullptr, params, nullptr, nullptr, 0));
}

} // namespace
} // namespace morlin

struct quiva_cursor {
    enum class State { Rows, End, Failed };

    quiva_conn* conn;
    std::string statement;
    morlin::Result described; // column names point into it
    morlin::Result types;     // type names point into it
    std::vector<quiva_column> columns;
    std::vector<int> byteColumns;
    std::vector<quiva_cell> cells;
    morlin::Buffer bytes;
    morlin::Result pending; // the first result, read by execute()
    morlin::Result row;     // the row whose cells are handed out
    State state = State::Rows;
    bool drained = false; // every result of the statement has been read

    void takeRow(morlin::Result r) {
        row = std::move(r);
        PGresult* res = row.get();
        for (size_t i = 0; i < cells.size(); ++i) {
            const int c = static_cast<int>(i);
            if (PQgetisnull(res, 0, c))
                cells[i] = {nullptr, -1};
            else
                cells[i] = {PQgetvalue(res, 0, c), PQgetlength(res, 0, c)};
        }
        if (!byteColumns.empty()) decodeBytes();
    }

    // All bytea values of the row go into one buffer, sized once before any is
    // decoded, so a later value never moves an earlier one.
    void decodeBytes() {
        size_t size = 0;
        for (int i : byteColumns)
            if (cells[i].len >= 0) size += morlin::decodedBound(cells[i]) + 1;
        char* out = bytes.reserve(size);
        for (int i : byteColumns) {
            quiva_cell& cell = cells[i];
            if (cell.len < 0) continue;
            const size_t n = morlin::decodeBytea(cell.data, cell.len, out);
            out[n] = '\0';
            cell = {out, static_cast<int64_t>(n)};
            out += n + 1;
        }
    }
};

namespace morlin {

int execute(quiva_conn* conn, const char* sql, quiva_cursor** out) {
    *out = nullptr;
    if (conn->cursorOpen) return conn->fail("a cursor is still open on the connection");
    PGconn* pg = conn->pg.get();
    releaseWaiting(conn);

    std::string name = "quiva_" + std::to_string(++conn->statementCount);
    Result prepared(PQprepare(pg, name.c_str(), sql, 0, nullptr));
    if (status(prepared) != PGRES_COMMAND_OK) return conn->fail(errorText(prepared.get(), pg));
    StatementGuard guard(conn, name);

    Result described(PQdescribePrepared(pg, name.c_str()));
    if (status(described) != PGRES_COMMAND_OK) return conn->fail(errorText(described.get(), pg));
    const int n = PQnfields(described.get());
    Result types;
    if (n > 0) {
        types = describeColumns(pg, described.get());
        if (status(types) != PGRES_TUPLES_OK) return conn->fail(errorText(types.get(), pg));
        if (PQntuples(types.get()) != n)
            return conn->fail("cannot find the types of the result columns");
    }

    if (!PQsendQueryPrepared(pg, name.c_str(), 0, nullptr, nullptr, nullptr, 0))
        return conn->fail(errorText(nullptr, pg));
    if (n == 0) {
        const std::string error = settle(pg, nullptr);
        return error.empty() ? QUIVA_NO_ROWSET : conn->fail(error);
    }
    // Rows come one PGresult each as they arrive, never the whole result at once.
    PQsetSingleRowMode(pg);
    Result first(PQgetResult(pg));
    const ExecStatusType st = first ? PQresultStatus(first.get()) : PGRES_TUPLES_OK;
    if (st != PGRES_SINGLE_TUPLE && st != PGRES_TUPLES_OK) {
        const std::string error = settle(pg, std::move(first));
        return error.empty() ? QUIVA_NO_ROWSET : conn->fail(error);
    }

    auto cursor = std::make_unique<quiva_cursor>();
    cursor->conn = conn;
    cursor->columns.resize(n);
    cursor->cells.resize(n);
    for (int i = 0; i < n; ++i) {
        const PGresult* t = types.get();
        const Kind k = kindOf(static_cast<uint32_t>(std::strtoul(PQgetvalue(t, i, 0), nullptr, 10)),
                              std::atoi(PQgetvalue(t, i, 2)));
        quiva_column& c = cursor->columns[i];
        c.name = PQfname(described.get(), i);
        c.type_name = PQgetvalue(t, i, 1);
        c.type_oid = static_cast<uint32_t>(std::strtoul(PQgetvalue(t, i, 0), nullptr, 10));
        c.kind = k.kind;
        c.size = k.size;
        c.scale = k.scale;
        c.nullable = PQgetvalue(t, i, 3)[0] != 't';
        c.read_only = PQgetvalue(t, i, 4)[0] == 't';
        if (k.kind == QUIVA_KIND_BYTES) cursor->byteColumns.push_back(i);
    }
    cursor->described = std::move(described);
    cursor->types = std::move(types);
    cursor->pending = std::move(first);
    cursor->statement = guard.dismiss();
    conn->cursorOpen = true;
    *out = cursor.release();
    return QUIVA_OK;
}

int columnCount(quiva_cursor* cursor) {
    return static_cast<int>(cursor->columns.size());
}

const quiva_column* columns(quiva_cursor* cursor) {
    return cursor->columns.data();
}

int fetch(quiva_cursor* cursor, const quiva_cell** cells) {
    *cells = nullptr;
    if (cursor->state != quiva_cursor::State::Rows)
        return cursor->state == quiva_cursor::State::End ? 0 : -1;
    PGconn* pg = cursor->conn->pg.get();
    try {
        Result r = cursor->pending ? std::move(cursor->pending) : Result(PQgetResult(pg));
        if (r && PQresultStatus(r.get()) == PGRES_SINGLE_TUPLE) {
            cursor->takeRow(std::move(r));
            *cells = cursor->cells.data();
            return 1;
        }
        // The end of the rows (an empty PGRES_TUPLES_OK) or an error.
        cursor->row.reset();
        const std::string error = settle(pg, std::move(r));
        cursor->drained = true;
        if (error.empty()) {
            cursor->state = quiva_cursor::State::End;
            return 0;
        }
        cursor->conn->fail(error);
    } catch (const std::bad_alloc&) {
        cursor->conn->fail("out of memory");
    }
    cursor->state = quiva_cursor::State::Failed;
    return -1;
}

void close(quiva_cursor* cursor) {
    std::unique_ptr<quiva_cursor> owned(cursor);
    quiva_conn* conn = cursor->conn;
    conn->cursorOpen = false;
    cursor->row.reset();
    if (!cursor->drained) settle(conn->pg.get(), std::move(cursor->pending));
    releaseStatement(conn, cursor->statement);
}

} // namespace morlin
