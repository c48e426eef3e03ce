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

} // namespace

Failure settle(PGconn* pg, Result r) {
    Failure failure;
    if (!r) r.reset(PQgetResult(pg));
    for (; r; r.reset(PQgetResult(pg))) {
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

Result nextResult(PGconn* pg) {
    Result r(PQgetResult(pg));
    if (r && PQresultStatus(r.get()) != PGRES_PIPELINE_SYNC)
        for (Result rest(PQgetResult(pg)); rest && !lost(pg); rest.reset(PQgetResult(pg))) {
        }
    return r;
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
