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
    // Takes the session for a request: fails while a cursor holds it, and
    // connects again, once, when the last request found it lost. Remembers
    // whether the user left a transaction block open, for the report of a loss.
    bool begin();
    // The request that held the session is over.
    void end() { busy_.store(false); }
    // The user dropped the connection during the request that holds it.
    bool dropped() const { return dropped_.load(); }
    PGconn* pg() const { return pg_.get(); }
    // Whether the request began inside the user's transaction block (open or failed).
    bool inTransaction() const { return txAtBegin_ != PQTRANS_IDLE; }
    // The user's transaction as it stands between requests (quiva_transaction_state).
    int transactionState() const;

    // Records a failure for last_error()/last_sqlstate(). A loss says so when
    // it took the user's open transaction with it, or when the user dropped
    // the connection.
    int fail(const morlin::Failure& failure);
    int fail(const std::string& text) { return fail(morlin::Failure::client(text)); }
    const std::string& error() const { return error_; }
    const std::string& sqlstate() const { return sqlstate_; }

    morlin::ColumnCatalog& catalog() { return catalog_; }
    const morlin::ListedTables& listed() const { return listed_; }

    // --- from any thread --------------------------------------------------
    // Sends a cancel request on a thread of its own and returns at once.
    void cancel();
    // Ends the connection under a running request, which then fails as a
    // lost connection; the next request connects again.
    void drop();

    // --- the table list ---------------------------------------------------
    int listTables(quiva_table_list* list);

private:
    void take(morlin::Conn pg);

    morlin::Conn pg_;
    morlin::ConnectParams params_;
    std::string error_;
    std::string sqlstate_;
    std::atomic<bool> busy_{false};
    PGTransactionStatusType txAtBegin_ = PQTRANS_IDLE;
    morlin::ColumnCatalog catalog_;
    morlin::ListedTables listed_;

    // What list_tables() hands out.
    morlin::TableList tableList_;

    // cancel() and drop() come from another thread; both change when connecting again.
    std::mutex handleMutex_;
    std::shared_ptr<morlin::CancelState> cancel_;
    int socket_ = -1;
    std::atomic<bool> dropped_{false};
    // A drop that no request has reported yet.
    std::atomic<bool> dropUnreported_{false};
};

namespace morlin {

int connect(const quiva_param* params, int count, quiva_conn** out, char* errbuf, size_t errlen,
            char* sqlstate, quiva_abandon_fn abandon, void* context);
const char* lastConnectParams();

// One of the driver's own requests (a list, the catalogue), which must never
// decide the user's transaction: inside a transaction block it runs under a
// savepoint and a failure is rolled back to it; in a failed block it is not
// sent. Gives the answer, or null with `failure` set.
Result ownRequest(quiva_conn* conn, const char* sql, int count, const char* const* params,
                  Failure& failure);

// The savepoint around the driver's own requests inside a transaction block.
inline constexpr const char* kOwnSavepoint = "savepoint tarvel_own";
inline constexpr const char* kOwnRelease = "release savepoint tarvel_own";
// After a failed own request under the savepoint: the block as it was.
void rollBackOwn(quiva_conn* conn);

} // namespace morlin
