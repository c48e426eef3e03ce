// A failed request as the driver reports it, and the one place that decides
// what kind of failure a libpq result or connection state is.
#pragma once

#include "pq.h"

#include <string>

namespace morlin {

struct Failure {
    enum class Kind {
        None,
        Server,   // the server refused or failed the statement
        Canceled, // the server canceled it (57014)
        Lost,     // the connection is gone (class 08, or libpq found it broken)
        Client,   // the driver's own refusal (COPY, a malformed value, ...)
    };
    Kind kind = Kind::None;
    std::string text;
    std::string state;

    bool any() const { return kind != Kind::None; }
    bool lost() const { return kind == Kind::Lost; }
    bool canceled() const { return kind == Kind::Canceled; }

    static Failure client(std::string text, std::string state = {}) {
        return {Kind::Client, std::move(text), std::move(state)};
    }
};

// The failure of a result (or of a request libpq could not send, r == null),
// classified by the connection's state and the error's severity: a session
// is lost when libpq found it broken or the server ended it (FATAL, PANIC),
// never by a SQLSTATE alone (a user's function may raise any).
inline Failure classify(const PGresult* r, PGconn* pg) {
    Failure f{Failure::Kind::Server, errorText(r, pg), errorState(r, pg)};
    const char* severity = r ? PQresultErrorField(r, PG_DIAG_SEVERITY_NONLOCALIZED) : nullptr;
    const bool ended = severity && (std::string(severity) == "FATAL" || std::string(severity) == "PANIC");
    if (PQstatus(pg) == CONNECTION_BAD || ended) {
        f.kind = Failure::Kind::Lost;
        if (f.state.empty()) f.state = kConnectionLost;
    } else if (f.state == "57014") {
        f.kind = Failure::Kind::Canceled;
    }
    return f;
}

// The connection found broken with no result to tell why.
inline Failure lostConnection(PGconn* pg) {
    return {Failure::Kind::Lost, errorText(nullptr, pg), kConnectionLost};
}

} // namespace morlin
