#include "connection.h"

#include "binarycells.h"
#include "pipeline.h"

#include <algorithm>
#include <array>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <poll.h>
#include <strings.h>
#include <sys/socket.h>
#include <thread>

namespace morlin {
namespace {

// Connection parameter names of the caller and the libpq keywords they become.
// VendorLib and LibraryName need no keyword: libpq is linked into the driver.
struct Mapping {
    const char* name;
    const char* keyword;
};
constexpr std::array<Mapping, 5> mappings{{
    {"HostName", "host"},
    {"Port", "port"},
    {"Database", "dbname"},
    {"User_Name", "user"},
    {"Password", "password"},
}};
// Every session speaks UTF-8, whatever the database's encoding and whatever a
// client_encoding parameter says: the caller writes and reads UTF-8, and the
// server converts (or says it cannot). A startup parameter, so a pooler passes it.
constexpr const char* kClientEncoding = "UTF8";

// An unreachable host would otherwise block for the operating system's TCP timeout.
constexpr int connectTimeoutSeconds = 10;
// A failed connection attempt, whatever libpq's reason.
constexpr const char* cannotConnect = "08001";

std::mutex lastParamsMutex;
std::string lastParams;

void remember(const ConnectParams& p) {
    std::string text;
    for (size_t i = 0; i < p.keys.size(); ++i) {
        text += p.keys[i];
        text += '=';
        text += p.keys[i] == "password" ? "*****" : p.values[i];
        text += '\n';
    }
    std::lock_guard lock(lastParamsMutex);
    lastParams = std::move(text);
}

void copyText(const std::string& text, char* buf, size_t len) {
    if (!buf || len == 0) return;
    const size_t n = std::min(text.size(), len - 1);
    std::memcpy(buf, text.data(), n);
    buf[n] = '\0';
}

// Notices (NOTICE, WARNING) would go to stderr by default; the caller has no use for them.
void ignoreNotice(void*, const char*) {}

// Keyword/value arrays with expand_dbname = 0: every value reaches libpq as
// one plain value, so "x password=y" is a database name and nothing more.
// No startup options: connection poolers refuse them, and the values are read
// by the settings the server reports, not by settings forced on it.
// The attempt is driven here (PQconnectPoll) rather than in PQconnectdbParams,
// so that the caller can abandon it; connect_timeout is therefore kept here too.
Conn open(const ConnectParams& p, std::string& error, quiva_abandon_fn abandon = nullptr,
          void* context = nullptr) {
    std::vector<const char*> keys, values;
    for (size_t i = 0; i < p.keys.size(); ++i) {
        keys.push_back(p.keys[i].c_str());
        values.push_back(p.values[i].c_str());
    }
    keys.push_back(nullptr);
    values.push_back(nullptr);
    Conn pg(PQconnectStartParams(keys.data(), values.data(), 0));
    if (!pg) {
        error = "Out of memory";
        return nullptr;
    }
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(connectTimeoutSeconds);
    PostgresPollingStatusType state = PGRES_POLLING_WRITING;
    while (PQstatus(pg.get()) != CONNECTION_BAD && state != PGRES_POLLING_OK &&
           state != PGRES_POLLING_FAILED) {
        pollfd fd{PQsocket(pg.get()), short(state == PGRES_POLLING_READING ? POLLIN : POLLOUT), 0};
        const int ready = ::poll(&fd, 1, 100);
        if (abandon && abandon(context)) {
            error = "Connection attempt abandoned";
            return nullptr;
        }
        if (ready != 0 || fd.fd < 0) {
            state = PQconnectPoll(pg.get());
        } else if (std::chrono::steady_clock::now() > deadline) {
            error = "Timeout expired";
            return nullptr;
        }
    }
    if (PQstatus(pg.get()) != CONNECTION_OK) {
        error = firstLine(PQerrorMessage(pg.get()));
        return nullptr;
    }
    PQsetNoticeProcessor(pg.get(), ignoreNotice, nullptr);
    return pg;
}

} // namespace

// One cancel handle and whether a request with it is on its way; shared with
// the thread that sends it, which may outlive the connection.
struct CancelState {
    Cancel handle;
    std::atomic<int> sending{0};
};

// A cancel request waits on the server with no time limit of its own (a
// postmaster that does not answer keeps it forever): each press sends one
// more, up to this many still on their way.
constexpr int kCancelsOnTheirWay = 4;

// Cancel threads still running in the process. At exit the process waits a
// moment for them, so that none is torn down in the middle of its work
// (leak checkers, too, see a quiet process).
std::atomic<int> cancelThreads{0};
struct CancelThreadsAtExit {
    ~CancelThreadsAtExit() {
        for (int i = 0; i < 200 && cancelThreads.load() > 0; ++i)
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        if (cancelThreads.load() == 0) std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
} cancelThreadsAtExit;

int connect(const quiva_param* params, int count, quiva_conn** out, char* errbuf, size_t errlen,
            char* sqlstate, quiva_abandon_fn abandon, void* context) {
    if (out) *out = nullptr;
    copyText("", sqlstate, 6);
    std::array<const char*, mappings.size()> given{};
    for (int i = 0; i < count; ++i) {
        if (!params[i].name || !params[i].value) continue;
        for (size_t m = 0; m < mappings.size(); ++m)
            if (strcasecmp(params[i].name, mappings[m].name) == 0) given[m] = params[i].value;
    }
    ConnectParams p;
    for (size_t m = 0; m < mappings.size(); ++m) {
        if (given[m]) {
            p.keys.push_back(mappings[m].keyword);
            p.values.push_back(given[m]);
        }
    }
    p.keys.insert(p.keys.end(), {"client_encoding", "connect_timeout", "fallback_application_name"});
    p.values.insert(p.values.end(),
                    {kClientEncoding, std::to_string(connectTimeoutSeconds), "tarvelDemo"});
    remember(p);

    std::string error;
    Conn pg = open(p, error, abandon, context);
    if (!pg || !out) {
        copyText(pg ? "No place for the connection" : error, errbuf, errlen);
        copyText(cannotConnect, sqlstate, 6);
        return QUIVA_ERROR;
    }
    *out = new quiva_conn(std::move(p), std::move(pg));
    return QUIVA_OK;
}

const char* lastConnectParams() {
    std::lock_guard lock(lastParamsMutex);
    return lastParams.c_str();
}

Result ownRequest(quiva_conn* conn, const char* sql, int count, const char* const* params,
                  Failure& failure) {
    PGconn* pg = conn->pg();
    const auto failed = [&](const PGresult* r) {
        failure = classify(r, pg);
        return Result();
    };
    // Outside a block it is a transaction of its own; in a failed block the
    // server refuses it with its own words and nothing changes.
    if (PQtransactionStatus(pg) != PQTRANS_INTRANS) {
        Result r(PQexecParams(pg, sql, count, nullptr, params, nullptr, nullptr, 0));
        return status(r) == PGRES_TUPLES_OK ? std::move(r) : failed(r.get());
    }
    if (!PQenterPipelineMode(pg)) return failed(nullptr);
    const bool sent =
        PQsendQueryParams(pg, kOwnSavepoint, 0, nullptr, nullptr, nullptr, nullptr, 0) &&
        PQsendQueryParams(pg, sql, count, nullptr, params, nullptr, nullptr, 0) &&
        PQsendQueryParams(pg, kOwnRelease, 0, nullptr, nullptr, nullptr, nullptr, 0) &&
        PQpipelineSync(pg);
    Result savepoint = sent ? nextResult(pg) : nullptr;
    Result answer = sent ? nextResult(pg) : nullptr;
    Result release = sent ? nextResult(pg) : nullptr;
    const Failure end = endPipeline(pg);
    if (!sent || PQstatus(pg) == CONNECTION_BAD) return failed(nullptr);
    if (status(answer) == PGRES_TUPLES_OK && status(release) == PGRES_COMMAND_OK) return answer;
    failure = end.any() ? end : classify(answer.get(), pg);
    if (status(savepoint) == PGRES_COMMAND_OK) rollBackOwn(conn);
    return nullptr;
}

void rollBackOwn(quiva_conn* conn) {
    Result r(PQexec(conn->pg(), "rollback to savepoint tarvel_own; release savepoint tarvel_own"));
}

} // namespace morlin

quiva_conn::quiva_conn(morlin::ConnectParams params, morlin::Conn pg) : params_(std::move(params)) {
    take(std::move(pg));
}

quiva_conn::~quiva_conn() = default;

void quiva_conn::take(morlin::Conn pg) {
    auto cancel = std::make_shared<morlin::CancelState>();
    cancel->handle.reset(PQgetCancel(pg.get()));
    std::lock_guard lock(handleMutex_);
    pg_ = std::move(pg);
    cancel_ = std::move(cancel);
    socket_ = PQsocket(pg_.get());
    dropped_ = false;
}

bool quiva_conn::begin() {
    txAtBegin_ = PQTRANS_IDLE;
    if (busy_.load()) {
        fail("A cursor is still open on the connection");
        return false;
    }
    // A cancel still on its way would land on this request: it was meant for
    // the one before. A bounded wait: a server that never answers it keeps
    // its thread, not the user.
    if (const std::shared_ptr<morlin::CancelState> state = cancel_)
        for (int i = 0; i < 200 && state->sending.load() > 0; ++i)
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
    if (dropUnreported_) {
        // Dropped under a request that had all its results already: this one
        // reports the loss, the next connects again.
        txAtBegin_ = PQtransactionStatus(pg_.get());
        fail(morlin::Failure{morlin::Failure::Kind::Lost, "", "08006"});
        txAtBegin_ = PQTRANS_IDLE;
        pg_.reset();
        return false;
    }
    if (PQstatus(pg_.get()) == CONNECTION_BAD || dropped_.load()) {
        // Lost (the request that met the loss reported it) or dropped: connect
        // again with the same parameters. What was learned of the lost
        // session's server may not hold on the new one.
        std::string error;
        morlin::Conn pg = morlin::open(params_, error);
        if (!pg)
            return fail(morlin::Failure{morlin::Failure::Kind::Lost, error, morlin::cannotConnect}) ==
                   QUIVA_OK;
        catalog_.clear();
        listed_.clear();
        take(std::move(pg));
    }
    txAtBegin_ = PQtransactionStatus(pg_.get());
    busy_.store(true);
    return true;
}

int quiva_conn::fail(const morlin::Failure& failure) {
    error_ = failure.text;
    sqlstate_ = failure.state;
    if (failure.lost() && dropped_.load()) {
        error_ = "The connection was dropped while waiting for the server";
        dropUnreported_ = false;
    }
    if (failure.lost() && txAtBegin_ != PQTRANS_IDLE) error_ += "; the open transaction was rolled back";
    return QUIVA_ERROR;
}

void quiva_conn::cancel() {
    std::shared_ptr<morlin::CancelState> state;
    {
        std::lock_guard lock(handleMutex_);
        state = cancel_;
    }
    // PQcancel connects to the server and waits for it with no time limit:
    // never on the caller's thread. PQcancel only reads the handle, so
    // several may use it at once. With no request running there is nothing
    // to cancel, and a late request would cancel the next one.
    if (!state || !state->handle || !busy_.load()) return;
    if (state->sending.fetch_add(1) >= morlin::kCancelsOnTheirWay) {
        state->sending.fetch_sub(1);
        return;
    }
    morlin::cancelThreads.fetch_add(1);
    try {
        std::thread([state] {
            char error[256];
            PQcancel(state->handle.get(), error, sizeof error);
            state->sending.fetch_sub(1);
            morlin::cancelThreads.fetch_sub(1);
        }).detach();
    } catch (...) {
        state->sending.fetch_sub(1);
        morlin::cancelThreads.fetch_sub(1);
        throw;
    }
}

void quiva_conn::drop() {
    std::lock_guard lock(handleMutex_);
    if (!busy_.load() || socket_ < 0) return;
    dropped_.store(true);
    dropUnreported_ = true;
    // The socket stays open (libpq closes it) so its number cannot be reused
    // under the request; shut down, every wait on it ends at once.
    ::shutdown(socket_, SHUT_RDWR);
}

int quiva_conn::listTables(quiva_table_list* list) {
    if (!begin()) return QUIVA_ERROR;
    struct End {
        quiva_conn* conn;
        ~End() { conn->end(); }
    } end{this};
    tableList_.clear();
    const char* params[std::size(morlin::tablesParams) + 1];
    std::copy(std::begin(morlin::tablesParams), std::end(morlin::tablesParams), params);
    params[std::size(morlin::tablesParams)] = morlin::readableTypesArray().c_str();
    // What the list says of bytea needs pg_attribute, which a login may be
    // refused, and a server compatible in other ways may answer differently:
    // then the tables are listed all the same, none asked in binary.
    morlin::Failure failure;
    morlin::Result r =
        morlin::ownRequest(this, morlin::tablesQuery.c_str(), int(std::size(params)), params, failure);
    if (!r && !failure.lost() && !failure.canceled()) {
        failure = {};
        r = morlin::ownRequest(this, morlin::plainTablesQuery.c_str(),
                               int(std::size(morlin::tablesParams)), morlin::tablesParams, failure);
    }
    if (!r) return fail(failure);
    listed_.clear();
    tableList_.take(r.get(), listed_);
    *list = tableList_.handOut();
    return QUIVA_OK;
}

int quiva_conn::transactionState() const {
    if (busy_.load() || !pg_ || PQstatus(pg_.get()) == CONNECTION_BAD) return QUIVA_TX_NONE;
    switch (PQtransactionStatus(pg_.get())) {
    case PQTRANS_INTRANS:
        return QUIVA_TX_OPEN;
    case PQTRANS_INERROR:
        return QUIVA_TX_FAILED;
    default:
        return QUIVA_TX_NONE;
    }
}
