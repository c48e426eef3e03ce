// Reading what libpq hands back, in one place: a request's results must all
// be read (PQgetResult until it returns null, or the connection stays busy),
// and in pipeline mode every query's results and every Sync in the order sent.
#pragma once

#include "failure.h"
#include "pq.h"

namespace morlin {

// Reads every result left of the running query, so that the connection (or,
// in pipeline mode, the pipeline) moves on. A COPY is ended on the way (its
// data discarded, or refused). Returns the first failure.
Failure settle(PGconn* pg, Result r = nullptr);

// In pipeline mode: the next query's answer, whole, whatever row mode libpq
// is in for it (a row mode set for an earlier statement stays with the first
// query of a pipeline): rows that come a row or a chunk at a time are put
// together into one result; an error wins, the first of them (the server's
// reason before libpq's word on the closed connection). A Sync is its own answer. Null
// when the connection is gone.
Result nextAnswer(PGconn* pg);

// Reads to the next Sync. A failure on the way (one raised at commit, after
// a statement's own results) is returned.
Failure toSync(PGconn* pg);

// Reads to the pipeline's last Sync and leaves pipeline mode; a loss is the failure.
Failure endPipeline(PGconn* pg);

} // namespace morlin
