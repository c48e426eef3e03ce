// A table's load as one simple query: its description (the select with no
// rows), its rows as a COPY stream and the driver's own index and column
// requests, in one round trip. libpq's pipeline mode refuses COPY; a simple
// query of several statements runs them in order, under the lock the first
// took, so that the description and the catalogue's facts cannot change
// before the rows are read. Each statement reads its own snapshot, taken
// once it runs: a snapshot kept from the first would date from before the
// lock was granted, and a rewrite of the table committed meanwhile (ALTER
// ... TYPE, TRUNCATE) would hide every row from it. Outside a transaction
// block the server runs them as one transaction; inside the user's block
// the driver's own requests come after the rows, under a savepoint.
// Outside one a statement follows the rows: the server commits before it
// answers the last statement of a query, so the COPY's completion comes
// before the commit, and a loss at the commit leaves the rows standing.
#pragma once

#include "pq.h"

#include <memory>
#include <string>
#include <vector>

namespace morlin {

// The statements of a table's load, in the order of their answers.
enum class CopyStep {
    Description, // the select with no rows: the columns, and the table locked
    Savepoint,   // inside the user's block, around the driver's own requests
    Indexes,
    Columns,
    Release,
    Rows,        // COPY (select ...) TO STDOUT
    End,         // outside a block: answered after the commit
};

// `own`: with the driver's own requests (outside a block left out when
// sent again after they failed).
std::vector<CopyStep> tableCopySteps(bool inBlock, bool own);

// The query text: `select` is the table's select, `table` its FROM text.
std::string tableCopyText(PGconn* pg, const std::string& select, const std::string& table,
                          const std::vector<CopyStep>& steps);

// Whether a step is one of the driver's own: its failure costs only its facts.
bool ownStep(CopyStep step);

// Whether the session's rows in COPY's text format can be split byte by
// byte: not in a client encoding whose characters may hold the byte of a
// backslash (SJIS, BIG5, ...), which the server leaves unescaped there.
bool copyTextSplits(PGconn* pg);

struct FreeMem {
    void operator()(char* p) const { PQfreemem(p); }
};
// A row as PQgetCopyData hands it out.
using CopyRow = std::unique_ptr<char, FreeMem>;

} // namespace morlin
