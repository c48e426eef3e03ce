#include "connection.h"

#include "binarycells.h"
#include "pipeline.h"
#include "rowbound.h"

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

namespace {

// A server session's first catalogue requests take many times their later
// cost (its catalogue caches fill as they plan), so a click or a first query
// on a new session would wait for that. The list's round trip carries a
// click's and a query's catalogue requests once, on a small system table,
// answers dropped;
// each in a transaction of its own after the list's, so nothing of it can
// fail the list.
bool sendCatalogueWarmUp(PGconn* pg) {
    const char* table = "pg_catalog.pg_namespace";
    const char* const columns[] = {"{2615}", "{}"}; // pg_namespace's fixed oid
    return PQsendQueryParams(pg, indexesQuery, 1, nullptr, &table, nullptr, nullptr, 0) &&
           PQsendQueryParams(pg, tableColumnsQuery.c_str(), 1, nullptr, &table, nullptr, nullptr, 0) &&
           PQsendQueryParams(pg, columnsQuery.c_str(), 2, nullptr, columns, nullptr, nullptr, 0) &&
           PQpipelineSync(pg);
}

// The request outside a transaction block, the warm-up after it in the same
// round trip; a loss on the way is the request's.
Result withWarmUp(PGconn* pg, const char* sql, int count, const char* const* params,
                  Failure& failure) {
    if (!PQenterPipelineMode(pg)) {
        failure = classify(nullptr, pg);
        return nullptr;
    }
    const bool sent = PQsendQueryParams(pg, sql, count, nullptr, params, nullptr, nullptr, 0) &&
                      PQpipelineSync(pg) && sendCatalogueWarmUp(pg);
    Result answer = sent ? nextAnswer(pg) : nullptr;
    Failure own = sent ? toSync(pg) : Failure();
    // The warm-up's answers are read and dropped on the way to its Sync.
    const Failure end = endPipeline(pg);
    if (!sent || PQstatus(pg) == CONNECTION_BAD) {
        failure = own.lost() ? own : end.lost() ? end : classify(nullptr, pg);
        return nullptr;
    }
    if (status(answer) == PGRES_TUPLES_OK && !own.any()) return answer;
    failure = own.any() ? own : classify(answer.get(), pg);
    return nullptr;
}

} // namespace

Result ownRequest(quiva_conn* conn, const char* sql, int count, const char* const* params,
                  Failure& failure, bool warmCatalogue) {
    PGconn* pg = conn->pg();
    const auto failed = [&](const PGresult* r) {
        failure = classify(r, pg);
        return Result();
    };
    // Nothing of the driver's own follows a Cancel in the same request; and
    // a cancel still on its way would land on this request instead.
    if (conn->stopRequested()) {
        failure = Failure{Failure::Kind::Canceled, "Canceled by the user", ""};
        return nullptr;
    }
    if (!conn->awaitCancels()) return failed(nullptr);
    // Outside a block it is a transaction of its own; in a failed block the
    // server refuses it with its own words and nothing changes.
    if (warmCatalogue && PQtransactionStatus(pg) == PQTRANS_IDLE) {
        Result r = withWarmUp(pg, sql, count, params, failure);
        conn->noteTransaction();
        return r;
    }
    if (PQtransactionStatus(pg) != PQTRANS_INTRANS) {
        Result r(PQexecParams(pg, sql, count, nullptr, params, nullptr, nullptr, 0));
        conn->noteTransaction();
        return status(r) == PGRES_TUPLES_OK ? std::move(r) : failed(r.get());
    }
    if (!PQenterPipelineMode(pg)) return failed(nullptr);
    const bool sent =
        PQsendQueryParams(pg, kOwnSavepoint, 0, nullptr, nullptr, nullptr, nullptr, 0) &&
        PQsendQueryParams(pg, sql, count, nullptr, params, nullptr, nullptr, 0) &&
        PQsendQueryParams(pg, kOwnRelease, 0, nullptr, nullptr, nullptr, nullptr, 0) &&
        PQpipelineSync(pg);
    Result savepoint = sent ? nextAnswer(pg) : nullptr;
    Result answer = sent ? nextAnswer(pg) : nullptr;
    Result release = sent ? nextAnswer(pg) : nullptr;
    const Failure end = endPipeline(pg);
    conn->noteTransaction();
    if (!sent || PQstatus(pg) == CONNECTION_BAD) return failed(nullptr);
    if (status(answer) == PGRES_TUPLES_OK && status(release) == PGRES_COMMAND_OK) return answer;
    failure = end.any() ? end : classify(answer.get(), pg);
    if (status(savepoint) == PGRES_COMMAND_OK) rollBackOwn(conn);
    return nullptr;
}

void rollBackOwn(quiva_conn* conn) {
    // The block as it was comes before anything else, a Cancel too; only a
    // cancel request still on its way must land first.
    if (!conn->awaitCancels()) return;
    Result r(PQexec(conn->pg(), "rollback to savepoint tarvel_own; release savepoint tarvel_own"));
    conn->noteTransaction();
}

} // namespace morlin

namespace {

// A cancel request waits on the server with no time limit of its own;
// waits for one are checked this often for a Cancel or a drop.
constexpr std::chrono::milliseconds kWaitStep{10};

// How many of the server's warnings, and how much of each, a report carries.
constexpr size_t kWarningsKept = 4;
constexpr size_t kWarningBytes = 1024;

} // namespace

quiva_conn::quiva_conn(morlin::ConnectParams params, morlin::Conn pg) : params_(std::move(params)) {
    take(std::move(pg));
}

quiva_conn::~quiva_conn() = default;

void quiva_conn::take(morlin::Conn pg) {
    auto cancel = std::make_shared<morlin::CancelState>();
    cancel->handle.reset(PQgetCancel(pg.get()));
    // Notices would go to stderr by default; the warnings of a request go
    // with its report (a COMMIT's "already committed locally", say).
    PQsetNoticeReceiver(pg.get(), receiveNotice, this);
    std::lock_guard lock(handleMutex_);
    pg_ = std::move(pg);
    cancel_ = std::move(cancel);
    socket_ = PQsocket(pg_.get());
    dropped_ = false;
    lost_ = false;
}

void quiva_conn::receiveNotice(void* self, const PGresult* notice) {
    auto* conn = static_cast<quiva_conn*>(self);
    const char* severity = PQresultErrorField(notice, PG_DIAG_SEVERITY_NONLOCALIZED);
    if (!severity || std::strcmp(severity, "WARNING") != 0 || conn->warnings_.size() >= kWarningsKept)
        return;
    std::string text = morlin::errorText(notice, nullptr);
    if (const char* detail = PQresultErrorField(notice, PG_DIAG_MESSAGE_DETAIL)) {
        text += ' ';
        text += morlin::firstLine(detail);
    }
    if (text.size() > kWarningBytes) text.resize(kWarningBytes);
    conn->warnings_.push_back(std::move(text));
}

bool quiva_conn::begin(bool userStatement) {
    if (phase_.load() != Phase::Idle) {
        txAtBegin_ = txKnown_ = PQTRANS_IDLE;
        fail("A cursor is still open on the connection");
        return false;
    }
    warnings_.clear();
    answered_ = !userStatement;
    awaitingCommit_ = false;
    txAtBegin_ = txKnown_ = PQTRANS_IDLE;
    stopRequested_ = false;
    phase_ = Phase::Preparing;
    const auto refuse = [&](const morlin::Failure& failure) {
        fail(failure);
        phase_ = Phase::Idle;
        return false;
    };
    const morlin::Failure canceled{morlin::Failure::Kind::Canceled,
                                   "Canceled by the user before it reached the server", ""};
    // A loss no request has reported yet is this request's whole answer:
    // nothing runs on a new session before the user knows the old one is gone.
    if (unreported_) {
        const morlin::Failure loss = *unreported_;
        unreported_.reset();
        error_ = loss.text;
        sqlstate_ = loss.state;
        phase_ = Phase::Idle;
        return false;
    }
    if (dropped_.load() && !lost_) {
        // Dropped under a request that had all its results already: this one
        // reports the loss, the next connects again.
        txKnown_ = PQtransactionStatus(pg_.get());
        answered_ = true;
        return refuse(morlin::Failure{morlin::Failure::Kind::Lost, "", morlin::kConnectionLost});
    }
    if (pg_ && PQstatus(pg_.get()) == CONNECTION_BAD && !lost_) {
        // Found broken where nothing read it: reported now, before anything runs.
        answered_ = true;
        return refuse(morlin::lostConnection(pg_.get()));
    }
    dropped_ = false; // a drop before this request has been reported
    if (lost_ || !pg_ || PQstatus(pg_.get()) == CONNECTION_BAD) {
        // The loss was reported: connect again with the same parameters,
        // within this request, so that Cancel and the drop end the attempt.
        // (A cancel still on its way goes to the old session's server process.)
        // What was learned of the lost session's server may not hold on the new one.
        {
            std::lock_guard lock(handleMutex_);
            socket_ = -1; // libpq closed it: its number may be another's by now
        }
        std::string error;
        morlin::Conn pg = morlin::open(
            params_, error,
            [](void* self) {
                auto* conn = static_cast<quiva_conn*>(self);
                return int(conn->stopRequested_.load() || conn->dropped_.load());
            },
            this);
        if (!pg) {
            if (stopRequested_) return refuse(canceled);
            if (dropped_) return refuse(morlin::Failure{morlin::Failure::Kind::Lost, "", morlin::kConnectionLost});
            return refuse(morlin::Failure{morlin::Failure::Kind::Lost, error, morlin::cannotConnect});
        }
        catalog_.clear();
        listed_.clear();
        take(std::move(pg));
    } else {
        if (!awaitCancels(true) && !stopRequested_)
            return refuse(morlin::Failure{morlin::Failure::Kind::Lost, "", morlin::kConnectionLost});
        if (stopRequested_) return refuse(canceled);
    }
    txAtBegin_ = txKnown_ = PQtransactionStatus(pg_.get());
    // From here a Cancel goes to the server; one pressed just now is seen
    // here, or sees the phase (both are sequentially consistent).
    phase_ = Phase::Running;
    if (stopRequested_) return refuse(canceled);
    return true;
}

size_t quiva_conn::charBytes() const {
    return morlin::utf8CharBytes(pg_ ? PQparameterStatus(pg_.get(), "server_encoding") : nullptr);
}

void quiva_conn::end() {
    phase_ = Phase::Idle;
}

bool quiva_conn::awaitCancels(bool stopEnds) {
    std::shared_ptr<morlin::CancelState> state;
    {
        std::lock_guard lock(handleMutex_);
        state = cancel_;
    }
    while (state && state->sending.load() > 0) {
        if (dropped_.load() || (stopEnds && stopRequested_.load())) return false;
        std::this_thread::sleep_for(kWaitStep);
    }
    return !dropped_.load();
}

void quiva_conn::noteTransaction() {
    if (!pg_) return;
    const PGTransactionStatusType tx = PQtransactionStatus(pg_.get());
    if (tx == PQTRANS_IDLE || tx == PQTRANS_INTRANS || tx == PQTRANS_INERROR) txKnown_ = tx;
}

morlin::Failure quiva_conn::reported(const morlin::Failure& failure) const {
    morlin::Failure out = failure;
    if (failure.lost()) {
        if (dropped_.load()) out.text = "The connection was dropped while waiting for the server";
        // A block ends only by a statement that answers nothing but its
        // completion (COMMIT, END, PREPARE TRANSACTION): lost before the
        // user's statement answered, it may have committed.
        // The server ended the session while it waited in the open
        // transaction: nothing sent after that ran, and the block was rolled back.
        if (failure.state == morlin::kIdleInTransactionTimeout)
            out.text += "; the open transaction was rolled back";
        else if (awaitingCommit_)
            out.text += "; whether the statement's work committed is unknown";
        else if (txKnown_ == PQTRANS_INERROR || (txKnown_ == PQTRANS_INTRANS && answered_))
            out.text += "; the open transaction was rolled back";
        else if (txKnown_ == PQTRANS_INTRANS)
            out.text += "; whether the open transaction committed is unknown";
    }
    for (const std::string& warning : warnings_)
        out.text += "; the server warned: " + warning;
    return out;
}

int quiva_conn::fail(const morlin::Failure& failure) {
    const morlin::Failure report = reported(failure);
    error_ = report.text;
    sqlstate_ = report.state;
    if (failure.lost()) {
        lost_ = true;
        unreported_.reset();
    }
    return QUIVA_ERROR;
}

void quiva_conn::noteLoss(const morlin::Failure& failure) {
    lost_ = true;
    if (!unreported_) unreported_ = reported(failure);
}

bool quiva_conn::takeLoss() {
    if (!unreported_) return false;
    error_ = unreported_->text;
    sqlstate_ = unreported_->state;
    unreported_.reset();
    return true;
}

void quiva_conn::cancel() {
    if (phase_.load() == Phase::Idle) return;
    stopRequested_ = true;
    // Nothing of the request is on the server yet: its waits end by the flag.
    if (phase_.load() != Phase::Running) return;
    std::shared_ptr<morlin::CancelState> state;
    {
        std::lock_guard lock(handleMutex_);
        state = cancel_;
    }
    // PQcancel connects to the server and waits for it with no time limit:
    // never on the caller's thread. PQcancel only reads the handle, so
    // several may use it at once. The next request waits until none is on
    // its way, so that none lands on it.
    if (!state || !state->handle) return;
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
    if (phase_.load() == Phase::Idle) return;
    dropped_.store(true);
    // The socket stays open (libpq closes it) so its number cannot be reused
    // under the request; shut down, every wait on it ends at once.
    if (socket_ >= 0) ::shutdown(socket_, SHUT_RDWR);
}

int quiva_conn::listTables(quiva_table_list* list) {
    if (!begin(false)) return QUIVA_ERROR;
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
        morlin::ownRequest(this, morlin::tablesQuery.c_str(), int(std::size(params)), params, failure, true);
    if (!r && !failure.lost() && !failure.canceled()) {
        failure = {};
        r = morlin::ownRequest(this, morlin::plainTablesQuery.c_str(),
                               int(std::size(morlin::tablesParams)), morlin::tablesParams, failure, true);
    }
    if (!r) return fail(failure);
    listed_.clear();
    tableList_.take(r.get(), listed_);
    *list = tableList_.handOut();
    return QUIVA_OK;
}

int quiva_conn::transactionState() const {
    if (phase_.load() != Phase::Idle) return QUIVA_TX_NONE;
    if (unreported_ || lost_ || !pg_ || PQstatus(pg_.get()) == CONNECTION_BAD) return QUIVA_TX_LOST;
    switch (PQtransactionStatus(pg_.get())) {
    case PQTRANS_INTRANS:
        return QUIVA_TX_OPEN;
    case PQTRANS_INERROR:
        return QUIVA_TX_FAILED;
    default:
        return QUIVA_TX_NONE;
    }
}
