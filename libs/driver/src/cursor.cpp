#include "cursor.h"

#include "binarycells.h"
#include "connection.h"
#include "kinds.h"
#include "pipeline.h"
#include "pq.h"
#include "rowbound.h"
#include "tablecopy.h"

#include "copytext.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <dlfcn.h>
#include <memory>
#include <new>
#include <string>
#include <vector>

namespace {

bool lost(PGconn* pg) {
    return PQstatus(pg) == CONNECTION_BAD;
}

// A function of the libpq this module runs with, or null where that libpq
// has none: one build runs on libpq 15 as well as on newer ones.
template <class Fn> Fn libpqFunction(const char* name) {
    Dl_info info{};
    if (!dladdr(reinterpret_cast<void*>(&PQgetResult), &info) || !info.dli_fname) return nullptr;
    void* libpq = dlopen(info.dli_fname, RTLD_LAZY | RTLD_NOLOAD);
    if (!libpq) return nullptr;
    auto fn = reinterpret_cast<Fn>(dlsym(libpq, name));
    dlclose(libpq); // the module's own reference keeps it loaded
    return fn;
}

// libpq 17 and newer hand out many rows per result (PQsetChunkedRowsMode),
// which costs far less than a result per row.
using SetChunkedRowsMode = int (*)(PGconn*, int);

SetChunkedRowsMode chunkedRowsMode() {
    static const auto found = libpqFunction<SetChunkedRowsMode>("PQsetChunkedRowsMode");
    return found;
}

// A Sync between a statement and the requests queued after it. libpq 17 and
// newer can queue it without a flush (PQsendPipelineSync), so that the whole
// pipeline leaves in one write; older ones flush at every Sync.
using SendPipelineSync = int (*)(PGconn*);

bool syncStatement(PGconn* pg) {
    static const auto sendPipelineSync = libpqFunction<SendPipelineSync>("PQsendPipelineSync");
    if (sendPipelineSync) return sendPipelineSync(pg) != 0;
    return PQpipelineSync(pg) != 0;
}

// Rows to hand out: a row, a chunk, or (where no row mode took) the whole result.
bool hasRows(const PGresult* r) {
    const ExecStatusType st = PQresultStatus(r);
    return (st == PGRES_SINGLE_TUPLE || st == morlin::kTuplesChunk || st == PGRES_TUPLES_OK) &&
           PQntuples(r) > 0;
}

// A first answer of the server to the user's statement: rows, or the
// server's own error. A COMMIT answers nothing before its completion.
bool answeredByServer(const PGresult* r) {
    const ExecStatusType st = PQresultStatus(r);
    if (st == PGRES_TUPLES_OK || st == PGRES_SINGLE_TUPLE || st == morlin::kTuplesChunk) return true;
    return st == PGRES_FATAL_ERROR && PQresultErrorField(r, PG_DIAG_SEVERITY_NONLOCALIZED);
}

// Whether the statement cannot begin or end a transaction block, judged by
// its first word: only then may the driver's own requests travel in its
// pipeline, before its answer says what it was. A select, a data-modifying
// statement or an EXPLAIN cannot commit (a function cannot; a procedure or a
// DO block could).
bool leavesBlockAlone(const char* sql) {
    const char* p = sql;
    for (;;) { // blanks, comments and opening parentheses before the first word
        if (*p == ' ' || *p == '\t' || *p == '\n' || *p == '\r' || *p == '\f' || *p == '(') {
            ++p;
        } else if (p[0] == '-' && p[1] == '-') {
            // The server ends such a comment at a carriage return too.
            while (*p && *p != '\n' && *p != '\r') ++p;
        } else if (p[0] == '/' && p[1] == '*') {
            // Comments nest in PostgreSQL.
            int depth = 0;
            do {
                if (p[0] == '/' && p[1] == '*') ++depth, p += 2;
                else if (p[0] == '*' && p[1] == '/') --depth, p += 2;
                else if (*p) ++p;
            } while (*p && depth > 0);
            if (depth > 0) return false;
        } else {
            break;
        }
    }
    std::string word;
    for (; ((*p >= 'a' && *p <= 'z') || (*p >= 'A' && *p <= 'Z')) && word.size() < 8; ++p)
        word += char(*p | 0x20);
    if ((*p >= 'a' && *p <= 'z') || (*p >= 'A' && *p <= 'Z') || *p == '_' ||
        (*p >= '0' && *p <= '9') || static_cast<unsigned char>(*p) >= 0x80)
        return false;
    static const char* const words[] = {"select", "with",   "values", "table", "insert",
                                        "update", "delete", "merge",  "explain"};
    return std::any_of(std::begin(words), std::end(words),
                       [&](const char* w) { return word == w; });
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
    // The rows come in the protocol's binary format: only a table's select,
    // on the table list's word (a guess, read again as text when wrong).
    bool binary = false;
    bool guessed = false;
    bool rereading = false; // a table's select read again as text: it ran once already
    // The catalogue's facts of these (a query's listed tables not read yet)
    // are asked after the statement, in its pipeline.
    std::vector<uint32_t> askedRelations;
    // Every statement is parsed, described and run in one pipeline: its
    // description, read before its rows, is exact (its tables are locked
    // from the parse on), and decides whether its rows come many at a time.
    // What follows the statement in its pipeline, in the order sent; each
    // answer is read as the step that asked for it.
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
    // Many rows to a result: only where the columns' declared types bound
    // the rows (rowbound.h); otherwise a row at a time, so the budget sees each.
    bool chunked = false;
    bool inChunks = false; // as libpq took it
    morlin::IndexList indexes;
    // A table's rows as a COPY stream (tablecopy.h), a row at a time: the
    // row whose cells are handed out, and whether the stream still runs.
    bool copy = false;
    bool copyOpen = false;
    morlin::CopyRow copyRow;
    // The statements of the load, and the next whose answer is to be read.
    std::vector<morlin::CopyStep> copySteps;
    size_t copyNext = 0;
    State state = State::Rows;
    bool drained = false; // every result of the request has been read
    bool completed = false; // the statement's completion came (its rows are all here)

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

    // The row mode of the statement whose results come next: set for every
    // statement, so that none inherits what an earlier one left in libpq.
    bool setRowMode() {
        PGconn* pg = this->pg();
        inChunks = false;
        if (const SetChunkedRowsMode setChunked = chunkedRowsMode(); setChunked && chunked)
            if (setChunked(pg, morlin::kChunkRows)) return inChunks = true;
        return PQsetSingleRowMode(pg) != 0;
    }

    // Rows many at a time only where the statement's description bounds them.
    void chooseRows(const PGresult* description) {
        std::vector<uint32_t> types;
        std::vector<int> typmods;
        for (int i = 0, n = PQnfields(description); i < n; ++i) {
            types.push_back(PQftype(description, i));
            typmods.push_back(PQfmod(description, i));
        }
        const std::optional<size_t> bound = morlin::rowBound(types, typmods, conn->charBytes());
        chunked = !binary && bound && *bound <= morlin::kChunkRowBytes;
    }

    // Reads what followed the statement's own results, each answer as the
    // step that asked for it. The statement's Sync may fail it (a commit
    // error): that is the statement's failure, returned. The driver's own
    // requests never fail it: any failure of theirs costs their facts (inside
    // a transaction block it is rolled back to the savepoint), and a loss
    // there, once the statement is complete, is the connection's: reported
    // by the next request, while the statement's rows show.
    morlin::Failure finish() {
        PGconn* pg = this->pg();
        morlin::Failure failure, ownLoss;
        bool savepoint = false, ownFailed = false, complete = true, recanceled = false;
        const auto own = [&](const morlin::Result& r, ExecStatusType ok) {
            if (morlin::status(r) == ok) return true;
            ownFailed = true;
            if (const morlin::Failure f = morlin::classify(r.get(), pg); f.lost() && !ownLoss.any())
                ownLoss = f;
            return false;
        };
        for (; nextStep < steps.size() && !lost(pg); ++nextStep) {
            const Step step = steps[nextStep];
            // A Cancel ends the request: the driver's own requests already on
            // their way are canceled too, once they are all that runs (past
            // the statement's Sync, inside the block under the savepoint).
            const bool ownRuns = step == Step::Indexes || step == Step::Columns || step == Step::Release;
            const bool inBlock = std::find(steps.begin(), steps.end(), Step::Savepoint) != steps.end();
            if (ownRuns && (savepoint || !inBlock) && !recanceled && conn->stopRequested()) {
                conn->cancel();
                recanceled = true;
            }
            switch (step) {
            case Step::StatementSync:
                complete = false;
                if (morlin::Failure f = morlin::toSync(pg); f.any() && !failure.any()) failure = f;
                complete = !lost(pg);
                if (complete) conn->noteAwaitingCommit(false);
                conn->noteTransaction();
                break;
            case Step::Sync:
                if (morlin::Failure f = morlin::toSync(pg); f.lost() && !ownLoss.any()) ownLoss = f;
                conn->noteTransaction();
                break;
            case Step::Savepoint:
                savepoint = own(morlin::nextAnswer(pg), PGRES_COMMAND_OK);
                break;
            case Step::Indexes:
                if (morlin::Result r = morlin::nextAnswer(pg); own(r, PGRES_TUPLES_OK))
                    indexes.take(std::move(r));
                break;
            case Step::Columns:
                if (morlin::Result r = morlin::nextAnswer(pg); own(r, PGRES_TUPLES_OK))
                    conn->catalog().learn(r.get(), isTable ? relations : askedRelations);
                break;
            case Step::Release:
                own(morlin::nextAnswer(pg), PGRES_COMMAND_OK);
                break;
            }
        }
        nextStep = steps.size();
        if (inPipeline && !lost(pg)) PQexitPipelineMode(pg);
        inPipeline = false;
        if (lost(pg) && !failure.lost() && !ownLoss.lost())
            (complete ? ownLoss : failure) = morlin::lostConnection(pg);
        if (ownFailed && savepoint && !ownLoss.lost()) morlin::rollBackOwn(conn);
        if (ownLoss.lost() && !failure.lost()) conn->noteLoss(ownLoss);
        return failure;
    }

    // The rest of a COPY stream, read and let go: settle() would take it
    // for a COPY of the user's.
    void endCopy() {
        copyRow.reset();
        if (!copyOpen) return;
        char* data = nullptr;
        for (int len; (len = PQgetCopyData(pg(), &data, 0)) > 0;)
            PQfreemem(data);
        copyOpen = false;
    }

    // Takes the answer to one statement of a table's load; false when it failed.
    bool takeCopyAnswer(morlin::CopyStep step, morlin::Result& r, bool& savepoint) {
        using morlin::CopyStep;
        const ExecStatusType st = morlin::status(r);
        switch (step) {
        case CopyStep::Release:
            return st == PGRES_COMMAND_OK;
        case CopyStep::Savepoint:
            return savepoint = st == PGRES_COMMAND_OK;
        case CopyStep::Description:
            if (st != PGRES_TUPLES_OK) return false;
            describe(r.get());
            return true;
        case CopyStep::Indexes:
            if (st != PGRES_TUPLES_OK) return false;
            indexes.take(std::move(r));
            return true;
        case CopyStep::Columns:
            if (st != PGRES_TUPLES_OK) return false;
            conn->catalog().learn(r.get(), relations);
            return true;
        case CopyStep::Rows:
            return st == PGRES_COPY_OUT;
        case CopyStep::End:
            return st == PGRES_TUPLES_OK;
        }
        return false;
    }

    // What follows a completed COPY: inside a block the driver's own
    // requests, whose failure costs their facts and is rolled back to the
    // savepoint; outside one the statement answered after the commit, whose
    // failure (the commit's) is the load's. A loss is the connection's,
    // reported by the next request, while the rows show.
    morlin::Failure finishCopy() {
        PGconn* pg = this->pg();
        morlin::Failure failure, loss;
        bool savepoint = false, failed = false;
        for (; copyNext < copySteps.size() && !failed; ++copyNext) {
            const morlin::CopyStep step = copySteps[copyNext];
            morlin::Result r(PQgetResult(pg));
            if (takeCopyAnswer(step, r, savepoint)) continue;
            failed = true;
            if (const morlin::Failure f = morlin::classify(r.get(), pg); f.lost())
                loss = f;
            else if (!morlin::ownStep(step))
                failure = f;
        }
        if (const morlin::Failure rest = morlin::settle(pg); rest.lost() && !loss.lost()) loss = rest;
        // The query's end read: outside a block its work is committed, or
        // rolled back by the failure.
        if (!loss.lost()) conn->noteAwaitingCommit(false);
        conn->noteTransaction();
        if (failed && savepoint && !loss.lost()) morlin::rollBackOwn(conn);
        if (loss.lost()) conn->noteLoss(loss);
        return loss.lost() ? morlin::Failure{} : failure;
    }

    // The statement's results left unread, then the rest of the pipeline;
    // the statement's failure (a loss met while its results were read too).
    morlin::Failure drain(morlin::Result r = nullptr) {
        row.reset();
        if (copy) {
            endCopy();
            if (!r) r.reset(PQgetResult(pg()));
            // The COPY completed: what follows it ends the load.
            if (morlin::status(r) == PGRES_COMMAND_OK) {
                drained = true;
                return finishCopy();
            }
        }
        morlin::Failure failure = morlin::settle(pg(), std::move(r));
        drained = true;
        // The server failed the statement (its transaction ends rolled
        // back), or, out of a pipeline, its Sync has been read.
        const bool refused = failure.kind == morlin::Failure::Kind::Server || failure.canceled();
        if (refused || (steps.empty() && !failure.lost())) conn->noteAwaitingCommit(false);
        if (failure.lost()) {
            nextStep = steps.size();
            inPipeline = false;
            return failure;
        }
        if (steps.empty()) conn->noteTransaction();
        const morlin::Failure rest = finish();
        return failure.any() ? failure : rest;
    }
};

namespace morlin {
namespace {

// Queues the driver's own requests after the statement: inside the user's
// transaction block under a savepoint, so that their failure can be undone.
bool sendOwn(quiva_cursor* cursor, std::initializer_list<quiva_cursor::Step> requests,
             const std::string& relations) {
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
        } else if (cursor->isTable) {
            const char* table = cursor->table();
            sent = sent && PQsendQueryParams(pg, tableColumnsQuery.c_str(), 1, nullptr, &table, nullptr,
                                             nullptr, 0);
        } else {
            const char* const params[] = {relations.c_str(), "{}"};
            sent = sent &&
                   PQsendQueryParams(pg, columnsQuery.c_str(), 2, nullptr, params, nullptr, nullptr, 0);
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
// Sync; a query has its own, and the catalogue request for the listed tables
// it names (not read yet) a second one.
bool send(quiva_cursor* cursor) {
    using Step = quiva_cursor::Step;
    PGconn* pg = cursor->pg();
    const int format = cursor->binary ? 1 : 0;
    cursor->steps.clear();
    cursor->nextStep = 0;
    if (!cursor->inPipeline) {
        if (!PQenterPipelineMode(pg)) return false;
        cursor->inPipeline = true;
    }
    bool sent = true;
    if (cursor->isTable) {
        // The select has its own Sync, so that it commits or fails alone,
        // whatever becomes of the driver's own requests after it.
        // Read again: only while the name still selects the listed table
        // and its select cannot write (the guard fails the transaction).
        if (cursor->rereading) {
            const std::string oid = std::to_string(cursor->conn->listed().oid(cursor->table()));
            const char* const params[] = {cursor->table(), oid.c_str()};
            sent = PQsendQueryParams(pg, unchangedTableGuard, 2, nullptr, params, nullptr, nullptr, 0);
        }
        sent = sent && PQsendPrepare(pg, "", cursor->sql, 0, nullptr) &&
               PQsendDescribePrepared(pg, "") &&
               PQsendQueryPrepared(pg, "", 0, nullptr, nullptr, nullptr, format) && syncStatement(pg);
        cursor->steps.push_back(Step::StatementSync);
        sent = sent && sendOwn(cursor, {Step::Indexes, Step::Columns}, "{}");
    } else {
        // Parsed, described and run as the table's select is: the row mode
        // comes from its description, read before its rows.
        sent = PQsendPrepare(pg, "", cursor->sql, 0, nullptr) && PQsendDescribePrepared(pg, "") &&
               PQsendQueryPrepared(pg, "", 0, nullptr, nullptr, nullptr, format);
        cursor->steps.push_back(Step::StatementSync);
        if (cursor->askedRelations.empty())
            sent = sent && PQpipelineSync(pg);
        else
            sent = sent && syncStatement(pg) &&
                   sendOwn(cursor, {Step::Columns}, oidArray(cursor->askedRelations));
    }
    // In pipeline mode the row mode is set for the query whose results come
    // next, once its description is read.
    return sent;
}

// Columns from tables the connection has not seen yet (a query's, or a
// table's whose own catalogue request failed): ask once, after the rows, and
// remember. A failure costs the constraints only, and a loss is the
// connection's, reported by the next request: the statement is complete.
// Nothing of it is sent after a Cancel.
void learnColumns(quiva_cursor* cursor) {
    std::vector<uint32_t> rels, types;
    quiva_conn* conn = cursor->conn;
    if (conn->stopRequested() || !cursor->unknown(rels, types)) return;
    const std::string relArray = oidArray(rels), typeArray = oidArray(types);
    const char* const params[] = {relArray.c_str(), typeArray.c_str()};
    Failure failure;
    if (const Result r = ownRequest(conn, columnsQuery.c_str(), 2, params, failure))
        conn->catalog().learn(r.get(), rels);
    if (failure.lost()) conn->noteLoss(failure);
}

// Whether every column of the description comes from the listed table the
// select was guessed for: then it read that table (a view, or another table
// put in its place, has an oid of its own).
bool readsListedTable(const quiva_cursor& cursor, const PGresult* description) {
    const uint32_t listed = cursor.conn->listed().oid(cursor.table());
    for (int i = 0, n = PQnfields(description); i < n; ++i)
        if (PQftable(description, i) != listed || PQftablecol(description, i) <= 0) return false;
    return listed != 0;
}

// Runs the statement and reads up to its first result. A table read in
// binary on the list's word whose columns prove otherwise (altered since the
// list) is read again as text within the same request, where its description
// shows that it read the listed table, whose select writes nothing (the list
// guesses binary only for such tables); outside a transaction block it ran
// in a transaction of its own.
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
        // Outside a block the statement's own Sync commits it: until that
        // Sync is read, a loss leaves its outcome unknown.
        conn->noteAwaitingCommit(!conn->inTransaction());
        Failure guardFailure, parseFailure;
        bool listedTable = false;
        if (cursor->rereading)
            if (const Result guard = nextAnswer(pg); status(guard) != PGRES_TUPLES_OK)
                guardFailure = classify(guard.get(), pg);
        const Result parsed = nextAnswer(pg);
        const Result described = nextAnswer(pg);
        if (status(parsed) == PGRES_COMMAND_OK && status(described) == PGRES_COMMAND_OK) {
            // A statement with result columns is no COMMIT.
            if (PQnfields(described.get()) > 0) conn->noteAnswered();
            cursor->chooseRows(described.get());
            cursor->setRowMode();
            listedTable = cursor->isTable && readsListedTable(*cursor, described.get());
        } else if (!guardFailure.any()) {
            const Result& failed = status(parsed) != PGRES_COMMAND_OK ? parsed : described;
            if (failed && answeredByServer(failed.get())) conn->noteAnswered();
            parseFailure = classify(failed.get(), pg);
        }
        Result first(PQgetResult(pg));
        if (first && answeredByServer(first.get())) conn->noteAnswered();
        const ExecStatusType st = first ? PQresultStatus(first.get()) : PGRES_FATAL_ERROR;
        const bool rows = st == PGRES_SINGLE_TUPLE || st == morlin::kTuplesChunk || st == PGRES_TUPLES_OK;
        const bool readable = rows && cursor->describe(first.get());
        if (rows && readable) {
            cursor->pending = std::move(first);
            *out = cursor.release();
            return QUIVA_OK;
        }
        Failure f = cursor->drain(std::move(first));
        if (parseFailure.any() && (!f.any() || parseFailure.lost())) f = parseFailure;
        // The guard said no: the select did not run again.
        if (guardFailure.any() && !f.lost())
            f = guardFailure.kind == Failure::Kind::Server
                    ? Failure::client("The table changed since the table list was read; refresh the list")
                    : guardFailure;
        // Sent again, as text, only when the select ran in binary and its
        // columns or a type's output said no (42883). A wait that ended (a
        // lock or statement timeout, a cancel) is the select's own: it would
        // only wait again. So would any other failure of the select.
        const bool binaryFailed = cursor->guessed && listedTable &&
                                  ((rows && !readable) || (!rows && f.state == "42883"));
        if (!f.lost() && !f.canceled() && !conn->stopRequested() && binaryFailed) {
            cursor->guessed = cursor->binary = cursor->chunked = false;
            cursor->rereading = true;
            cursor->drained = false;
            continue;
        }
        if (!f.any() && rows && cursor->guessed)
            f = Failure::client("The table was replaced since the table list was read; refresh the list");
        if (!f.any() && rows) // read as text and still not readable: cannot happen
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
        const ExecStatusType st = status(r);
        const bool completed = cursor->completed || st == PGRES_TUPLES_OK || st == PGRES_COMMAND_OK;
        Failure f = cursor->drain(std::move(r));
        // Lost at the statement's own commit, once it completed: its rows
        // stand, and the loss (whether the statement's work committed is
        // unknown) is the next request's report.
        if (f.lost() && completed && conn->awaitingCommit()) {
            conn->noteLoss(f);
            f = {};
        } else if (!f.any()) {
            learnColumns(cursor);
        }
        // Dropped after the statement completed: its rows stand, and the
        // drop is the connection's, for the next request to report.
        if (!f.any() && conn->dropped()) conn->noteLoss(lostConnection(cursor->pg()));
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

// A table's load as one simple query (tablecopy.h), read up to its first
// row. Outside a block a failure of the driver's own requests (rare: the
// table is locked by then) kept the rows from coming, and undid nothing: the
// load goes again without them, its facts asked after the rows as for a
// query. A Cancel stops there.
int openCopy(std::unique_ptr<quiva_cursor>& cursor, quiva_cursor** out) {
    quiva_conn* conn = cursor->conn;
    PGconn* pg = conn->pg();
    for (bool own = true;; own = false) {
        cursor->copySteps = tableCopySteps(conn->inTransaction(), own);
        cursor->copyNext = 0;
        const std::string text = tableCopyText(pg, cursor->sql, cursor->tableName, cursor->copySteps);
        if (!PQsendQuery(pg, text.c_str())) return conn->fail(classify(nullptr, pg));
        // Outside a block the query commits at its end (a view's select may
        // write): until that is read, a loss leaves its outcome unknown.
        conn->noteAwaitingCommit(!conn->inTransaction());
        Failure failure;
        bool ownFailed = false, savepoint = false;
        while (cursor->copyNext < cursor->copySteps.size()) {
            const CopyStep step = cursor->copySteps[cursor->copyNext++];
            Result r(PQgetResult(pg));
            if (!cursor->takeCopyAnswer(step, r, savepoint)) {
                failure = classify(r.get(), pg);
                ownFailed = ownStep(step);
                break;
            }
            if (step == CopyStep::Rows) break;
        }
        if (!failure.any()) {
            cursor->applyCatalog();
            cursor->copy = cursor->copyOpen = true;
            *out = cursor.release();
            return QUIVA_OK;
        }
        // The server skipped the rest of the query.
        if (const Failure rest = settle(pg); rest.lost() && !failure.lost()) failure = rest;
        // The server failed it: nothing of the query stands.
        if (!failure.lost()) conn->noteAwaitingCommit(false);
        conn->noteTransaction();
        cursor->indexes.clear();
        if (!ownFailed || failure.lost() || conn->stopRequested() || !own)
            return conn->fail(failure);
    }
}

// The next row of a COPY stream; at its end (or a failure) the rest of the
// request is read.
int fetchCopy(quiva_cursor* cursor, const quiva_cell** cells) {
    quiva_conn* conn = cursor->conn;
    // Its cells were copied by now: never two rows at once.
    cursor->copyRow.reset();
    char* data = nullptr;
    const int len = PQgetCopyData(cursor->pg(), &data, 0);
    if (len <= 0) {
        // The COPY's completion, or the failure that ended it.
        cursor->copyOpen = false;
        return end(cursor, Result(PQgetResult(cursor->pg())));
    }
    cursor->copyRow.reset(data);
    if (copytext::splitRow(data, size_t(len), cursor->cells.data(), cursor->cells.size())) {
        static const quiva_cell noCells[1] = {};
        *cells = cursor->cells.empty() ? noCells : cursor->cells.data();
        return 1;
    }
    const Failure f = cursor->drain();
    conn->end();
    conn->fail(f.lost() ? f : Failure::client("Malformed row in the table's COPY stream"));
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
    int result = QUIVA_ERROR;
    try {
        if (table) {
            // The driver's own select, no COMMIT.
            conn->noteAnswered();
            // Only a guess: never inside the user's transaction block, where a
            // binary answer that failed would abort it.
            cursor->binary = cursor->guessed = !conn->inTransaction() &&
                                               conn->listed().chosen(table) &&
                                               std::string(sql) == std::string(" select * from ") + table;
        } else if (PQtransactionStatus(conn->pg()) != PQTRANS_INERROR && leavesBlockAlone(sql)) {
            // The listed tables it names that the connection has not read
            // yet: their column facts travel with its rows.
            for (const uint32_t relation : conn->listed().tablesIn(sql))
                if (!conn->catalog().knowsRelation(relation))
                    addOnce(cursor->askedRelations, relation);
        }
        // A table's rows in text come as a COPY stream; the binary guess
        // keeps its select, which reads bytea at half the bytes.
        const bool copy = table && !cursor->guessed && copyTextSplits(conn->pg()) &&
                          std::string(sql) == std::string(" select * from ") + table;
        result = copy ? openCopy(cursor, out) : open(cursor, out);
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
        if (cursor->copy) return fetchCopy(cursor, cells);
        int index = cursor->rowIndex + 1;
        if (!cursor->row || index >= PQntuples(cursor->row.get())) {
            // Its cells were copied by now: never two chunks at once.
            cursor->row.reset();
            Result r = cursor->pending ? std::move(cursor->pending) : Result(PQgetResult(cursor->pg()));
            if (!r || !hasRows(r.get())) return end(cursor, std::move(r));
            // Where no row mode took, the rows come whole with the completion.
            cursor->completed = PQresultStatus(r.get()) == PGRES_TUPLES_OK;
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

const char* rowMode(quiva_cursor* cursor) {
    if (cursor->copy) return "copy";
    return cursor->inChunks ? "chunked" : "single-row";
}

void close(quiva_cursor* cursor) {
    std::unique_ptr<quiva_cursor> owned(cursor);
    if (cursor->drained) return;
    // libpq keeps its input buffer at the size of the largest row read until
    // the connection ends: the session is the user's, so it is not replaced.
    // A loss met on the way has no report to go with: the next request's.
    const Failure f = cursor->drain(std::move(cursor->pending));
    if (f.lost()) cursor->conn->noteLoss(f);
    cursor->conn->end();
}

} // namespace morlin
