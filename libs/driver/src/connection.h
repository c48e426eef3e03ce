// The session: one owner for everything the driver holds of a connection (its
// libpq handle, what it takes to connect again, the cancel handle, the last
// error, what it learned of the catalogue and of the listed tables) and for
// who uses it now. A cursor holds the session from execute() to its close;
// nothing else may talk to the server meanwhile.
#pragma once

#include "catalog.h"
#include "failure.h"
#include "listedtables.h"
#include "pq.h"
#include "quiva_driver.h"
#include "tablelist.h"

#include <atomic>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

namespace morlin {

// libpq keywords and values, kept to connect again after the connection was lost.
struct ConnectParams {
    std::vector<std::string> keys;
    std::vector<std::string> values;
};

struct CancelState;

} // namespace morlin

struct quiva_conn {
public:
    quiva_conn(morlin::ConnectParams params, morlin::Conn pg);
    ~quiva_conn();
    quiva_conn(const quiva_conn&) = delete;
    quiva_conn& operator=(const quiva_conn&) = delete;

    // --- a request ---------------------------------------------------------
    // Takes the session for a request, in this order: fails while a cursor
    // holds it; reports a loss that no request has reported yet, and does
    // nothing else; waits until no cancel sent for an earlier request can
    // still arrive; connects again when the session was lost. A Cancel or a
    // drop ends each of these waits. `userStatement`: the request carries a
    // statement of the user's (a loss before its first answer leaves a
    // COMMIT's outcome unknown), not only the driver's own.
    bool begin(bool userStatement = true);
    // The request that held the session is over.
    void end();
    // The user dropped the connection during the request that holds it.
    bool dropped() const { return dropped_.load(); }
    // The user pressed Cancel during this request: nothing more of the
    // driver's own is sent in it.
    bool stopRequested() const { return stopRequested_.load(); }
    PGconn* pg() const { return pg_.get(); }
    // Whether the request began inside the user's transaction block (open or failed).
    bool inTransaction() const { return txAtBegin_ != PQTRANS_IDLE; }
    // The user's transaction as it stands between requests (quiva_transaction_state).
    int transactionState() const;

    // What the request learned on the way, for the report of a loss: the
    // transaction status the server last reported (call where libpq has read
    // a ReadyForQuery), and that the user's statement gave its first answer
    // (so it was no COMMIT still on its way).
    void noteTransaction();
    void noteAnswered() { answered_ = true; }
    // Outside a transaction block the statement's own Sync commits it: from
    // its sending until that Sync is read (or the server failed it), a loss
    // leaves whether its work committed unknown.
    void noteAwaitingCommit(bool awaiting) { awaitingCommit_ = awaiting; }
    bool awaitingCommit() const { return awaitingCommit_; }
    // Waits until no cancel request of this session is on its way, so that
    // none lands on what is sent next; false when a drop ended the wait, or
    // with `stopEnds` a Cancel.
    bool awaitCancels(bool stopEnds = false);

    // Records a failure for last_error()/last_sqlstate(). A loss says what
    // became of the user's open transaction, or that the user dropped the
    // connection; the server's warnings of the request follow.
    int fail(const morlin::Failure& failure);
    int fail(const std::string& text) { return fail(morlin::Failure::client(text)); }
    // A loss met where no report can carry it (a cursor closed early, the
    // driver's own requests after the user's statement completed): the next
    // request reports it, before anything else.
    void noteLoss(const morlin::Failure& failure);
    // Reports such a loss now (last_error()); false when there is none.
    bool takeLoss();
    const std::string& error() const { return error_; }
    const std::string& sqlstate() const { return sqlstate_; }

    morlin::ColumnCatalog& catalog() { return catalog_; }
    // The most bytes of UTF-8 a character of the session's database becomes.
    size_t charBytes() const;
    const morlin::ListedTables& listed() const { return listed_; }

    // --- from any thread --------------------------------------------------
    // Stops the running request: before anything is sent it ends the
    // request's waits; once its statement is on the server it sends a cancel
    // request on a thread of its own. Returns at once.
    void cancel();
    // Ends the connection under a running request (or its waits), which then
    // fails as a lost connection; the next request connects again.
    void drop();

    // --- the table list ---------------------------------------------------
    int listTables(quiva_table_list* list);

private:
    void take(morlin::Conn pg);
    // The report of a failure as the user reads it.
    morlin::Failure reported(const morlin::Failure& failure) const;
    static void receiveNotice(void* self, const PGresult* notice);

    morlin::Conn pg_;
    morlin::ConnectParams params_;
    std::string error_;
    std::string sqlstate_;
    PGTransactionStatusType txAtBegin_ = PQTRANS_IDLE;
    PGTransactionStatusType txKnown_ = PQTRANS_IDLE;
    bool answered_ = false;
    bool awaitingCommit_ = false;
    // The server's warnings during the request, for its report.
    std::vector<std::string> warnings_;
    // The session is gone: the next request connects again (once a loss
    // nobody reported has been reported).
    bool lost_ = false;
    std::optional<morlin::Failure> unreported_;
    morlin::ColumnCatalog catalog_;
    morlin::ListedTables listed_;

    // What list_tables() hands out.
    morlin::TableList tableList_;

    // Where the request stands, for cancel() and drop() from another thread:
    // nothing of it on the server yet (Preparing), or its statement sent.
    enum class Phase { Idle, Preparing, Running };
    std::atomic<Phase> phase_{Phase::Idle};
    std::atomic<bool> stopRequested_{false};
    // cancel() and drop() come from another thread; both change when connecting again.
    std::mutex handleMutex_;
    std::shared_ptr<morlin::CancelState> cancel_;
    int socket_ = -1;
    std::atomic<bool> dropped_{false};
};

namespace morlin {

int connect(const quiva_param* params, int count, quiva_conn** out, char* errbuf, size_t errlen,
            char* sqlstate, quiva_abandon_fn abandon, void* context);
const char* lastConnectParams();

// One of the driver's own requests (a list, the catalogue), which must never
// decide the user's transaction: inside a transaction block it runs under a
// savepoint and a failure is rolled back to it; in a failed block it is not
// sent. Gives the answer, or null with `failure` set. `warmCatalogue`: a
// click's catalogue requests travel in its round trip, so that the server
// session's first click does not pay for filling its caches.
Result ownRequest(quiva_conn* conn, const char* sql, int count, const char* const* params,
                  Failure& failure, bool warmCatalogue = false);

// The savepoint around the driver's own requests inside a transaction block.
inline constexpr const char* kOwnSavepoint = "savepoint tarvel_own";
inline constexpr const char* kOwnRelease = "release savepoint tarvel_own";
// After a failed own request under the savepoint: the block as it was.
void rollBackOwn(quiva_conn* conn);

} // namespace morlin
