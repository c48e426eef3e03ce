// libpq handles with owners, and the error texts the driver hands out.
#pragma once

#include <libpq-fe.h>
#include <memory>
#include <string>

namespace morlin {

struct Finish {
    void operator()(PGconn* c) const { PQfinish(c); }
};
struct Clear {
    void operator()(PGresult* r) const { PQclear(r); }
};
struct FreeCancel {
    void operator()(PGcancel* c) const { PQfreeCancel(c); }
};
using Conn = std::unique_ptr<PGconn, Finish>;
using Result = std::unique_ptr<PGresult, Clear>;
using Cancel = std::unique_ptr<PGcancel, FreeCancel>;

// PGRES_TUPLES_CHUNK of libpq 17 and newer: the driver is built against
// older headers as well.
inline constexpr ExecStatusType kTuplesChunk = ExecStatusType(12);

inline ExecStatusType status(const Result& r) {
    return r ? PQresultStatus(r.get()) : PGRES_FATAL_ERROR;
}

// The first line of a libpq message: libpq adds explanations on further lines,
// indented with tabs ("server closed the connection unexpectedly\n\tThis
// probably means ..."), which a one-line error report cannot show.
inline std::string firstLine(const char* text) {
    std::string s = text ? text : "";
    const size_t end = s.find('\n');
    if (end != std::string::npos) s.erase(end);
    while (!s.empty() && (s.back() == '\r' || s.back() == ' ' || s.back() == '\t'))
        s.pop_back();
    return s;
}

// Error text of a failed request: the server's primary message without the
// severity prefix ("relation "x" does not exist"), one line, no position
// display or detail. Errors that libpq raises itself (lost connection, out of
// memory) carry no fields and are taken as the first line libpq words them.
inline std::string errorText(const PGresult* r, PGconn* conn) {
    if (r) {
        if (const char* primary = PQresultErrorField(r, PG_DIAG_MESSAGE_PRIMARY)) return primary;
        std::string s = firstLine(PQresultErrorMessage(r));
        if (!s.empty()) return s;
    }
    std::string s = firstLine(PQerrorMessage(conn));
    return s.empty() ? std::string("Unknown error") : s;
}

// The SQLSTATE of a lost connection that the server gave no reason for.
inline constexpr const char* kConnectionLost = "08006";

// The server ends a session left idle in a transaction block with this.
inline constexpr const char* kIdleInTransactionTimeout = "25P03";

// The SQLSTATE of a failed request: the server's, else kConnectionLost when
// the connection is gone, else none.
inline std::string errorState(const PGresult* r, PGconn* conn) {
    if (r)
        if (const char* state = PQresultErrorField(r, PG_DIAG_SQLSTATE)) return state;
    return PQstatus(conn) == CONNECTION_BAD ? kConnectionLost : "";
}

} // namespace morlin
