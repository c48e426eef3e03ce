#include "cursor.h"

#include "binarycells.h"
#include "connection.h"
#include "kinds.h"
#include "pipeline.h"
#include "pq.h"

#include <algorithm>
#include <dlfcn.h>
#include <memory>
#include <new>
#include <string>
#include <vector>

namespace {

bool lost(PGconn* pg) {
    return PQstatus(pg) == CONNECTION_BAD;
}

// libpq 17 and newer hand out many rows per result (PQsetChunkedRowsMode),
// which costs far less than a result per row. Looked up in the libpq this
// module runs with, so that one build runs on libpq 15 as well.
using SetChunkedRowsMode = int (*)(PGconn*, int);
constexpr ExecStatusType kTuplesChunk = ExecStatusType(12); // PGRES_TUPLES_CHUNK
// Most of what a result per row costs is gone at a few dozen rows a result;
// more would only hold more rows in libpq before the memory budget sees them.
constexpr int kChunkRows = 64;

SetChunkedRowsMode chunkedRowsMode() {
    static const SetChunkedRowsMode found = [] {
        Dl_info info{};
        if (!dladdr(reinterpret_cast<void*>(&PQgetResult), &info) || !info.dli_fname)
            return SetChunkedRowsMode(nullptr);
        void* libpq = dlopen(info.dli_fname, RTLD_LAZY | RTLD_NOLOAD);
        if (!libpq) return SetChunkedRowsMode(nullptr);
        auto fn = reinterpret_cast<SetChunkedRowsMode>(dlsym(libpq, "PQsetChunkedRowsMode"));
        dlclose(libpq); // the module's own reference keeps it loaded
        return fn;
    }();
    return found;
}

// Rows to hand out: a row, a chunk, or (where no row mode took) the whole result.
bool hasRows(const PGresult* r) {
    const ExecStatusType st = PQresultStatus(r);
    return (st == PGRES_SINGLE_TUPLE || st == kTuplesChunk || st == PGRES_TUPLES_OK) &&
           PQntuples(r) > 0;
}

template <class T> void addOnce(std::vector<T>& v, T value) {
    if (std::find(v.begin(), v.end(), value) == v.end()) v.push_back(value);
}

} // namespace

struct quiva_cursor {
    enum class State { Rows, End, Failed };
    // What follows the statement's own results in its pipeline, in order.
    enum class Step {
        StatementSync, // the statement's own Sync: it commits or fails alone
        Savepoint,     // the driver's own requests inside a transaction block
        Indexes,
        Columns,
        Release,
        Sync,
    };

    explicit quiva_cursor(quiva_conn* c) : conn(c) {}

    quiva_conn* conn;
    const char* sql = nullptr;
    bool isTable = false;
    std::string tableName; // with `isTable`
    // The rows come in the protocol's binary format: on the table list's word
    // (a guess, read again as text when wrong) or on the statement's own
    // description, asked in the same transaction before it ran (a proof).
    bool binary = false;
    bool guessed = false;
    bool prepared = false; // described first: runs as the unnamed statement
    // The catalogue's facts of these are asked after the statement, in its pipeline.
    std::vector<uint32_t> askedRelations, askedTypes;
    std::vector<Step> steps;
    size_t nextStep = 0;
    bool inPipeline = false;

    std::vector<std::string> names;
    std::vector<std::string> typeNames;
    std::vector<quiva_column> columns;
    std::vector<uint32_t> relations; // per column: its table, or 0
    std::vector<int> attnums;
    std::vector<quiva_cell> cells;
    std::vector<char> slots; // binary values' texts, morlin::kBinarySlotBytes per column
    morlin::Result pending;  // the first result, read by execute()
    morlin::Result row;      // the row (or chunk of rows) whose cells are handed out
    int rowIndex = 0;        // in `row`
    bool largeRows = false;  // read a row at a time, so that the budget sees each
    morlin::IndexList indexes;
    State state = State::Rows;
    bool drained = false; // every result of the request has been read

    PGconn* pg() const { return conn->pg(); }
    const char* table() const { return isTable ? tableName.c_str() : nullptr; }

    // False when the rows came in binary and a column is not readable so.
    bool describe(const PGresult* first) {
        const int n = PQnfields(first);
        names.resize(n);
        typeNames.assign(n, {});
        columns.resize(n);
        relations.resize(n);
        attnums.resize(n);
        cells.resize(n);
        if (binary) slots.resize(size_t(n) * morlin::kBinarySlotBytes);
        bool readable = true;
        for (int i = 0; i < n; ++i) {
            // The row description gives a domain's base type and modifier already.
            const uint32_t type = PQftype(first, i);
            const morlin::Kind k = morlin::kindOf(type, PQfmod(first, i));
            if (binary && (PQfformat(first, i) != 1 || !morlin::readableInBinary(type)))
                readable = false;
            names[i] = PQfname(first, i);
            relations[i] = PQftable(first, i);
            attnums[i] = PQftablecol(first, i);
            quiva_column& c = columns[i];
            c.name = names[i].c_str();
            c.type_name = "";
            c.type_oid = type;
            c.kind = binary && k.kind == QUIVA_KIND_BYTES ? QUIVA_KIND_BYTES_RAW : k.kind;
            c.size = k.size;
            c.scale = k.scale;
            c.nullable = 1;
            c.read_only = 0;
        }
        applyCatalog();
        return readable;
    }

    // Fills in what the connection's catalogue knows of the columns.
    void applyCatalog() {
        const morlin::ColumnCatalog& catalog = conn->catalog();
        for (size_t i = 0; i < columns.size(); ++i) {
            quiva_column& c = columns[i];
            if (const std::string* t = catalog.typeName(c.type_oid)) {
                typeNames[i] = *t;
                c.type_name = typeNames[i].c_str();
            }
            if (attnums[i] <= 0) continue;
            if (const auto* facts = catalog.column(relations[i], attnums[i])) {
                c.nullable = !facts->required;
                c.read_only = facts->generated;
            }
        }
    }

    // Relations and types of the result that the catalogue does not know yet.
    bool unknown(std::vector<uint32_t>& rels, std::vector<uint32_t>& types) const {
        const morlin::ColumnCatalog& catalog = conn->catalog();
        for (size_t i = 0; i < columns.size(); ++i) {
            if (attnums[i] > 0 && relations[i] && !catalog.knowsRelation(relations[i]))
                addOnce(rels, relations[i]);
            if (!catalog.typeName(columns[i].type_oid)) addOnce(types, columns[i].type_oid);
        }
        return !rels.empty() || !types.empty();
    }

    // The cells of row `index` of `row`; false when a binary value is
    // malformed for its type.
    bool takeRow(int index) {
        rowIndex = index;
        PGresult* res = row.get();
        for (size_t i = 0; i < cells.size(); ++i) {
            const int c = static_cast<int>(i);
            // libpq gives a null an empty value: only those need asking.
            const int len = PQgetlength(res, index, c);
            if (len == 0 && PQgetisnull(res, index, c)) {
                cells[i] = {nullptr, -1};
                continue;
            }
            if (!binary)
                cells[i] = {PQgetvalue(res, index, c), len};
            else if (!morlin::binaryCell(columns[i].type_oid, PQgetvalue(res, index, c), len,
                                         slots.data() + i * morlin::kBinarySlotBytes, cells[i]))
                return false;
        }
        return true;
    }

    // One row at a time, or a chunk of rows where libpq can.
    bool setRowMode() {
        PGconn* pg = this->pg();
        if (const SetChunkedRowsMode chunked = chunkedRowsMode(); chunked && !largeRows)
            return chunked(pg, kChunkRows) != 0;
        return PQsetSingleRowMode(pg) != 0;
    }

    // Reads what followed the statement's own results. The statement's Sync
    // may fail it (a commit error); of the driver's own requests only a loss
    // or a cancel fails the request: any other failure costs the facts, and
    // inside a transaction block is rolled back to the savepoint.
    morlin::Failure finish() {
        PGconn* pg = this->pg();
        morlin::Failure failure;
        bool savepoint = false, ownFailed = false;
        // A loss ends the request; any other failure of the driver's own
        // requests (a refused catalogue, a statement timeout, a cancel that
        // came late) costs their facts only.
        const auto own = [&](const morlin::Result& r, ExecStatusType ok) {
            if (morlin::status(r) == ok) return true;
            ownFailed = true;
            if (const morlin::Failure f = morlin::classify(r.get(), pg); f.lost() && !failure.any())
                failure = f;
            return false;
        };
        for (; nextStep < steps.size() && !lost(pg); ++nextStep) {
            switch (steps[nextStep]) {
            case Step::StatementSync:
                if (morlin::Failure f = morlin::toSync(pg); f.any() && !failure.any()) failure = f;
                break;
            case Step::Sync:
                if (morlin::Failure f = morlin::toSync(pg); f.lost() && !failure.any())
                    failure = f;
                break;
            case Step::Savepoint:
                savepoint = own(morlin::nextResult(pg), PGRES_COMMAND_OK);
                break;
            case Step::Indexes:
                if (morlin::Result r = morlin::nextResult(pg); own(r, PGRES_TUPLES_OK))
                    indexes.take(std::move(r));
                break;
            case Step::Columns:
                if (morlin::Result r = morlin::nextResult(pg); own(r, PGRES_TUPLES_OK))
                    conn->catalog().learn(r.get(), isTable ? relations : askedRelations);
                break;
            case Step::Release:
                own(morlin::nextResult(pg), PGRES_COMMAND_OK);
                break;
            }
        }
        nextStep = steps.size();
        if (inPipeline && !lost(pg)) PQexitPipelineMode(pg);
        inPipeline = false;
        if (lost(pg) && !failure.lost()) failure = morlin::lostConnection(pg);
        if (ownFailed && savepoint && !failure.lost()) morlin::rollBackOwn(conn);
        return failure;
    }

    // The statement's results left unread, then the rest of the pipeline.
    morlin::Failure drain(morlin::Result r = nullptr) {
        row.reset();
        morlin::Failure failure = morlin::settle(pg(), std::move(r));
        const morlin::Failure rest = finish();
        if (!failure.any() || (rest.lost() && !failure.lost())) failure = rest;
        drained = true;
        return failure;
    }
};

namespace morlin {
namespace {

// A statement the connection can describe before it runs: its first run
// names a listed table with a bytea column whose columns the catalogue does
// not know yet. Parse and Describe of the unnamed statement, then a Flush
// and no Sync: the statement runs in the same transaction, from the same
// parse, so what was described is what comes (the tables stay locked, and
// the server refuses a changed result type itself). A first query over
// unknown columns takes two round trips anyway; its catalogue request
// travels with its rows.
Failure describeFirst(quiva_cursor* cursor, const std::vector<uint32_t>& namedTables) {
    quiva_conn* conn = cursor->conn;
    PGconn* pg = conn->pg();
    if (!PQenterPipelineMode(pg)) return classify(nullptr, pg);
    cursor->inPipeline = true;
    const auto abandon = [&](Failure failure) {
        if (!lost(pg) && PQpipelineSync(pg)) {
            const Failure rest = endPipeline(pg);
            if (rest.lost()) failure = rest;
        }
        cursor->inPipeline = false;
        if (lost(pg) && !failure.lost()) failure = lostConnection(pg);
        return failure;
    };
    if (!PQsendPrepare(pg, "", cursor->sql, 0, nullptr) || !PQsendDescribePrepared(pg, "") ||
        !PQsendFlushRequest(pg) || PQflush(pg) != 0)
        return abandon(classify(nullptr, pg));
    const Result parsed = nextResult(pg);
    if (status(parsed) != PGRES_COMMAND_OK) return abandon(classify(parsed.get(), pg));
    const Result described = nextResult(pg);
    if (status(described) != PGRES_COMMAND_OK) return abandon(classify(described.get(), pg));

    std::vector<uint32_t> types;
    auto& rels = cursor->askedRelations;
    const ColumnCatalog& catalog = conn->catalog();
    for (int i = 0, n = PQnfields(described.get()); i < n; ++i) {
        const uint32_t type = PQftype(described.get(), i), relation = PQftable(described.get(), i);
        types.push_back(type);
        if (relation && PQftablecol(described.get(), i) > 0) addOnce(rels, relation);
        if (!catalog.typeName(type)) addOnce(cursor->askedTypes, type);
    }
    // The tables named are learned too, so that the next statement over them
    // (one that returns none of their columns, too) runs at once.
    for (const uint32_t table : namedTables)
        addOnce(rels, table);
    rels.erase(std::remove_if(rels.begin(), rels.end(),
                              [&](uint32_t r) { return catalog.knowsRelation(r); }),
               rels.end());
    // A statement without result columns may begin or end a transaction
    // block, so nothing of the driver's own may follow it in its pipeline
    // (and there is nothing to learn of it).
    if (types.empty()) rels.clear();
    cursor->prepared = true;
    cursor->binary = worthBinary(types);
    // Its bytea values are what binary transfer is for: one at a time.
    cursor->largeRows = cursor->largeRows || cursor->binary;
    return {};
}

// Queues the driver's own requests after the statement: inside the user's
// transaction block under a savepoint, so that their failure can be undone.
bool sendOwn(quiva_cursor* cursor, std::initializer_list<quiva_cursor::Step> requests,
             const std::string& relations, const std::string& types) {
    using Step = quiva_cursor::Step;
    PGconn* pg = cursor->pg();
    const bool block = cursor->conn->inTransaction();
    const auto plain = [&](const char* sql) {
        return PQsendQueryParams(pg, sql, 0, nullptr, nullptr, nullptr, nullptr, 0) != 0;
    };
    bool sent = !block || plain(kOwnSavepoint);
    if (block) cursor->steps.push_back(Step::Savepoint);
    for (const Step step : requests) {
        if (step == Step::Indexes) {
            const char* table = cursor->table();
            sent = sent &&
                   PQsendQueryParams(pg, indexesQuery, 1, nullptr, &table, nullptr, nullptr, 0);
        } else {
            const char* const params[] = {relations.c_str(), types.c_str(), cursor->table()};
            sent = sent &&
                   PQsendQueryParams(pg, columnsQuery, 3, nullptr, params, nullptr, nullptr, 0);
        }
        cursor->steps.push_back(step);
    }
    sent = sent && (!block || plain(kOwnRelease));
    if (block) cursor->steps.push_back(Step::Release);
    cursor->steps.push_back(Step::Sync);
    return sent && PQpipelineSync(pg);
}

// Sends the statement and the requests that follow it in its pipeline: one
// round trip. A table's select, its indexes and its column facts share one
// Sync; a query has its own, and its catalogue request (when described
// first) a second one.
bool send(quiva_cursor* cursor) {
    using Step = quiva_cursor::Step;
    PGconn* pg = cursor->pg();
    const int format = cursor->binary ? 1 : 0;
    cursor->steps.clear();
    cursor->nextStep = 0;
    if (!cursor->isTable && !cursor->prepared)
        return PQsendQueryParams(pg, cursor->sql, 0, nullptr, nullptr, nullptr, nullptr, format) &&
               cursor->setRowMode();
    if (!cursor->inPipeline) {
        if (!PQenterPipelineMode(pg)) return false;
        cursor->inPipeline = true;
    }
    bool sent = true;
    if (cursor->isTable) {
        // The select has its own Sync, so that it commits or fails alone,
        // whatever becomes of the driver's own requests after it.
        if (cursor->guessed) {
            const std::string oid = std::to_string(cursor->conn->listed().oid(cursor->table()));
            const char* const params[] = {cursor->table(), oid.c_str()};
            sent = PQsendQueryParams(pg, listedTableGuard, 2, nullptr, params, nullptr, nullptr, 0);
        }
        sent = sent &&
               PQsendQueryParams(pg, cursor->sql, 0, nullptr, nullptr, nullptr, nullptr, format) &&
               PQpipelineSync(pg);
        cursor->steps.push_back(Step::StatementSync);
        sent = sent && sendOwn(cursor, {Step::Indexes, Step::Columns}, "{}", "{}");
    } else {
        sent = PQsendQueryPrepared(pg, "", 0, nullptr, nullptr, nullptr, format) &&
               PQpipelineSync(pg);
        cursor->steps.push_back(Step::StatementSync);
        if (!cursor->askedRelations.empty() || !cursor->askedTypes.empty())
            sent = sent && sendOwn(cursor, {Step::Columns}, oidArray(cursor->askedRelations),
                                   oidArray(cursor->askedTypes));
    }
    // In pipeline mode the row mode is set for the query whose results come
    // next: after a guard, once its answer is read.
    return sent && (cursor->guessed || cursor->setRowMode());
}

// Columns from tables the connection has not seen yet (a query's, or a
// table's whose own catalogue request failed): ask once, after the rows, and
// remember. A failure costs the constraints only; a loss fails the request.
Failure learnColumns(quiva_cursor* cursor) {
    std::vector<uint32_t> rels, types;
    if (!cursor->unknown(rels, types)) return {};
    quiva_conn* conn = cursor->conn;
    const std::string relArray = oidArray(rels), typeArray = oidArray(types);
    const char* const params[] = {relArray.c_str(), typeArray.c_str(), nullptr};
    Failure failure;
    if (const Result r = ownRequest(conn, columnsQuery, 3, params, failure))
        conn->catalog().learn(r.get(), rels);
    return failure.lost() ? failure : Failure{};
}

// Runs the statement and reads up to its first result. A table read in
// binary on the list's word whose columns prove otherwise (altered since the
// list, or a temporary table of the same name) is read again as text within
// the same request: a table's select writes nothing, and outside a
// transaction block it ran in a transaction of its own.
int open(std::unique_ptr<quiva_cursor>& cursor, quiva_cursor** out) {
    quiva_conn* conn = cursor->conn;
    PGconn* pg = conn->pg();
    for (;;) {
        if (!send(cursor.get())) {
            Failure f = classify(nullptr, pg);
            if (cursor->inPipeline && !lost(pg)) {
                settle(pg);
                PQexitPipelineMode(pg);
            }
            return conn->fail(f);
        }
        // The guard of a guess: when it failed, the select did not run.
        const bool guardFailed =
            cursor->guessed && status(nextResult(pg)) != PGRES_TUPLES_OK && !lost(pg);
        if (cursor->guessed && !guardFailed) cursor->setRowMode();
        Result first(PQgetResult(pg));
        const ExecStatusType st = first ? PQresultStatus(first.get()) : PGRES_FATAL_ERROR;
        const bool rows = st == PGRES_SINGLE_TUPLE || st == kTuplesChunk || st == PGRES_TUPLES_OK;
        const bool readable = rows && cursor->describe(first.get());
        if (rows && readable) {
            cursor->pending = std::move(first);
            *out = cursor.release();
            return QUIVA_OK;
        }
        Failure f = cursor->drain(std::move(first));
        // Read again as text only when the guess was what failed: the guard
        // said no, the columns are not what the list said, or a type has no
        // binary output (42883). Any other failure (a lock timeout, a
        // permission) would only come again.
        const bool guessFailed =
            guardFailed || (rows && !readable) || (!rows && f.state == "42883");
        if (cursor->guessed && !f.lost() && !f.canceled() && guessFailed) {
            cursor->guessed = cursor->binary = false;
            cursor->drained = false;
            continue;
        }
        if (!f.any() && rows) // described first and still not readable: cannot happen
            f = Failure::client("The statement's result columns changed while it ran");
        if (f.any()) return conn->fail(f);
        return QUIVA_NO_ROWSET;
    }
}

// The end of the rows (an empty PGRES_TUPLES_OK) or an error: the rest of
// the request is read, and what the catalogue still has to tell is asked.
int end(quiva_cursor* cursor, Result r) {
    quiva_conn* conn = cursor->conn;
    try {
        // The end of the rows (an empty PGRES_TUPLES_OK) or an error.
        Failure f = cursor->drain(std::move(r));
        if (!f.any()) f = learnColumns(cursor);
        // Dropped after every result was in: the request reports it all the same.
        if (!f.any() && conn->dropped()) f = lostConnection(cursor->pg());
        conn->end();
        if (!f.any()) {
            cursor->applyCatalog();
            cursor->state = quiva_cursor::State::End;
            return 0;
        }
        conn->fail(f);
    } catch (const std::bad_alloc&) {
        conn->end();
        conn->fail(Failure::client("out of memory", "53200"));
    }
    cursor->state = quiva_cursor::State::Failed;
    return -1;
}

} // namespace

int execute(quiva_conn* conn, const char* sql, const char* table, quiva_cursor** out) {
    *out = nullptr;
    if (!conn->begin()) return QUIVA_ERROR;
    auto cursor = std::make_unique<quiva_cursor>(conn);
    cursor->sql = sql;
    cursor->isTable = table != nullptr;
    if (table) cursor->tableName = table;
    // Rows wait in libpq a chunk at a time only where they are known to be
    // small: the memory budget sees them only as they are handed out.
    cursor->largeRows = table ? !conn->listed().small(table) : !conn->listed().namesOnlySmall(sql);
    int result = QUIVA_ERROR;
    try {
        if (table) {
            // Only a guess: never inside the user's transaction block, where a
            // binary answer that failed would abort it.
            cursor->binary = cursor->guessed = !conn->inTransaction() &&
                                               conn->listed().chosen(table) &&
                                               std::string(sql) == std::string(" select * from ") + table;
        } else {
            const std::vector<uint32_t> named = conn->listed().byteaTablesIn(sql);
            const bool unread = std::any_of(named.begin(), named.end(), [&](uint32_t relation) {
                return !conn->catalog().knowsRelation(relation);
            });
            if (unread)
                if (const Failure f = describeFirst(cursor.get(), named); f.any()) {
                    conn->end();
                    return conn->fail(f);
                }
        }
        result = open(cursor, out);
    } catch (...) {
        conn->end();
        throw;
    }
    if (result != QUIVA_OK) conn->end();
    return result;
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
    quiva_conn* conn = cursor->conn;
    try {
        int index = cursor->rowIndex + 1;
        if (!cursor->row || index >= PQntuples(cursor->row.get())) {
            Result r = cursor->pending ? std::move(cursor->pending) : Result(PQgetResult(cursor->pg()));
            cursor->row.reset();
            if (!r || !hasRows(r.get())) return end(cursor, std::move(r));
            cursor->row = std::move(r);
            index = 0;
        }
        if (cursor->takeRow(index)) {
            // A row of zero columns is a row all the same: never a null pointer.
            static const quiva_cell noCells[1] = {};
            *cells = cursor->cells.empty() ? noCells : cursor->cells.data();
            return 1;
        }
        const Failure f = cursor->drain();
        conn->end();
        conn->fail(f.lost() ? f : Failure::client("Malformed binary value in the result"));
    } catch (const std::bad_alloc&) {
        conn->end();
        conn->fail(Failure::client("out of memory", "53200"));
    }
    cursor->state = quiva_cursor::State::Failed;
    return -1;
}


int indexes(quiva_cursor* cursor, const quiva_index** indexes, int* count) {
    *indexes = cursor->indexes.data();
    *count = cursor->indexes.size();
    return QUIVA_OK;
}

const char* rowMode() {
    return chunkedRowsMode() ? "chunked" : "single-row";
}

void close(quiva_cursor* cursor) {
    std::unique_ptr<quiva_cursor> owned(cursor);
    if (cursor->drained) return;
    // libpq keeps its input buffer at the size of the largest row read until
    // the connection ends: the session is the user's, so it is not replaced.
    cursor->drain(std::move(cursor->pending));
    cursor->conn->end();
}

} // namespace morlin
