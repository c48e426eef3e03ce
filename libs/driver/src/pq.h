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
using Conn = std::unique_ptr<PGconn, Finish>;
using Result = std::unique_ptr<PGresult, Clear>;

inline ExecStatusType status(const Result& r) {
    return r ? PQresultStatus(r.get()) : PGRES_FATAL_ERROR;
}

// libpq ends its messages with a line break; the caller shows them as they are otherwise.
inline std::string trimmed(const char* text) {
    std::string s = text ? text : "";
    while (!s.empty() && (s.back() == '\n' || s.back() == '\r' || s.back() == ' '))
        s.pop_back();
    return s;
}

// Error text of a failed statement: the server's primary message without the
// severity prefix ("relation "x" does not exist"), one line, no position
// display or detail. Errors that libpq raises itself (lost connection, out of
// memory) carry no fields and are taken as libpq words them.
inline std::string errorText(const PGresult* r, PGconn* conn) {
    if (r) {
        if (const char* primary = PQresultErrorField(r, PG_DIAG_MESSAGE_PRIMARY)) return primary;
        std::string s = trimmed(PQresultErrorMessage(r));
        if (!s.empty()) return s;
    }
    std::string s = trimmed(PQerrorMessage(conn));
    return s.empty() ? std::string("unknown error") : s;
}

} // namespace morlin
