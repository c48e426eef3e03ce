#include "pipeline.h"

namespace morlin {
namespace {

constexpr const char* copyRefused = "COPY is not supported in a query";
// COPY TO STDOUT has run by the time its data comes: the report says so.
constexpr const char* copyOutRefused =
    "COPY is not supported in a query; it ran, and its output was discarded";

bool lost(PGconn* pg) {
    return PQstatus(pg) == CONNECTION_BAD;
}

// The next result in `r`, the one before freed first: a chunk of rows is
// never held beside the next.
bool next(Result& r, PGconn* pg) {
    r.reset();
    r.reset(PQgetResult(pg));
    return r != nullptr;
}

} // namespace

Failure settle(PGconn* pg, Result r) {
    Failure failure;
    for (bool more = r || next(r, pg); more; more = next(r, pg)) {
        switch (PQresultStatus(r.get())) {
        case PGRES_COPY_IN:
            PQputCopyEnd(pg, copyRefused);
            if (!failure.any()) failure = Failure::client(copyRefused, "0A000");
            break;
        case PGRES_COPY_BOTH:
            PQputCopyEnd(pg, copyRefused);
            [[fallthrough]];
        case PGRES_COPY_OUT: {
            char* data = nullptr;
            while (PQgetCopyData(pg, &data, 0) > 0)
                PQfreemem(data);
            if (!failure.any()) failure = Failure::client(copyOutRefused, "0A000");
            break;
        }
        case PGRES_BAD_RESPONSE:
        case PGRES_FATAL_ERROR:
            // A COPY TO STDOUT that failed after its data began did not run after all.
            if (!failure.any() || (!failure.lost() && lost(pg)) || failure.text == copyOutRefused)
                failure = classify(r.get(), pg);
            break;
        default:
            break;
        }
        if (lost(pg)) break;
    }
    if (!failure.lost() && lost(pg)) failure = lostConnection(pg);
    return failure;
}

namespace {

bool partial(ExecStatusType st) {
    return st == PGRES_SINGLE_TUPLE || st == kTuplesChunk;
}

bool failed(const Result& r) {
    const ExecStatusType st = status(r);
    return r && (st == PGRES_FATAL_ERROR || st == PGRES_BAD_RESPONSE);
}

// Appends the rows of `part` to `whole` (of the same columns); false when out of memory.
bool appendRows(PGresult* whole, const PGresult* part) {
    for (int row = 0, rows = PQntuples(part); row < rows; ++row) {
        const int at = PQntuples(whole);
        for (int col = 0, cols = PQnfields(part); col < cols; ++col) {
            const bool null = PQgetisnull(part, row, col);
            if (!PQsetvalue(whole, at, col, null ? nullptr : PQgetvalue(part, row, col),
                            null ? -1 : PQgetlength(part, row, col)))
                return false;
        }
    }
    return true;
}

} // namespace

Result nextAnswer(PGconn* pg) {
    Result answer(PQgetResult(pg));
    if (!answer || PQresultStatus(answer.get()) == PGRES_PIPELINE_SYNC) return answer;
    if (partial(PQresultStatus(answer.get())))
        answer.reset(PQcopyResult(answer.get(), PG_COPYRES_ATTRS | PG_COPYRES_TUPLES));
    Result r;
    while (next(r, pg)) {
        const ExecStatusType st = PQresultStatus(r.get());
        if (partial(st) && answer && PQresultStatus(answer.get()) == PGRES_TUPLES_OK) {
            if (!appendRows(answer.get(), r.get())) answer.reset();
        } else if ((st == PGRES_FATAL_ERROR || st == PGRES_BAD_RESPONSE) && !failed(answer)) {
            // The first error is the reason: libpq's "server closed the
            // connection" after the server's own words says less.
            answer = std::move(r);
        }
        if (lost(pg)) break;
    }
    return answer;
}

Failure toSync(PGconn* pg) {
    Failure failure;
    // Nulls stand between queries; a bound, so that a confused stream cannot spin.
    for (int tries = 0; tries < 64 && !lost(pg); ++tries) {
        Result r(PQgetResult(pg));
        if (!r) continue;
        const ExecStatusType st = PQresultStatus(r.get());
        if (st == PGRES_PIPELINE_SYNC) break;
        if ((st == PGRES_FATAL_ERROR || st == PGRES_BAD_RESPONSE) && !failure.any())
            failure = classify(r.get(), pg);
    }
    if (!failure.lost() && lost(pg)) failure = lostConnection(pg);
    return failure;
}

Failure endPipeline(PGconn* pg) {
    Failure failure = toSync(pg);
    if (!lost(pg)) PQexitPipelineMode(pg);
    if (!failure.lost() && lost(pg)) failure = lostConnection(pg);
    return failure;
}

} // namespace morlin
