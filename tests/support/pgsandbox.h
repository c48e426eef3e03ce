// The throwaway PostgreSQL server that scripts/test starts, seen from a test.
// Without it a test fails (QFAIL), it never skips: CI always has the server.
#pragma once

#include <QString>
#include <QStringList>
#include <libpq-fe.h>
#include <memory>

namespace pgsandbox {

// host and port are where the program under test connects: the server itself,
// or PgBouncer in front of it when TARVEL_TEST_VIA=pgbouncer. The fixture's own
// connections (connectAdmin and the helpers below) always go to the server.
struct Server {
    QString host;
    QString port;
    QString adminUser;
    QString adminPassword;
    QString logPath;
    QString adminHost;
    QString adminPort;
    QString via; // empty, or "pgbouncer"
};

// The server from TARVEL_TEST_* variables; throws std::runtime_error when unset.
const Server& server();

struct Endpoint {
    QString host;
    QString port;
};

// The hot standby of the server (TARVEL_TEST_STANDBY_PORT); throws when unset.
Endpoint standby();

// Waits until the standby has replayed everything the server has written so
// far; throws when it has not within 30 s.
void waitForStandby();

// The server's socket folder: a host value starting with "/".
QString socketFolder();

// True where the loopback has ::1; the server then listens there too.
bool hasIpv6Loopback();

// Restarts the server (pg_ctl restart, same port) and waits until it accepts
// connections; throws when it cannot.
void restartServer();

// Stops the server's postmaster (SIGSTOP) for as long as it lives, then lets
// it go on (SIGCONT): the server's sessions go on, but nothing new reaches it
// (a connection, a cancel request) until then. Throws when the postmaster's
// process cannot be found or stopped.
class StoppedPostmaster {
public:
    StoppedPostmaster();
    ~StoppedPostmaster();
    StoppedPostmaster(const StoppedPostmaster&) = delete;
    StoppedPostmaster& operator=(const StoppedPostmaster&) = delete;

private:
    long pid_;
};

// Ends every session of `user` in `database` (pg_terminate_backend) and waits
// until they are gone; returns how many there were.
int terminateSessions(const QString& database, const QString& user);

struct PgFinish {
    void operator()(PGconn* c) const { PQfinish(c); }
};
struct PgClear {
    void operator()(PGresult* r) const { PQclear(r); }
};
using PgConnection = std::unique_ptr<PGconn, PgFinish>;
using PgResult = std::unique_ptr<PGresult, PgClear>;

// A libpq connection as the superuser to `database`; throws when it fails.
PgConnection connectAdmin(const QString& database);

// Runs SQL (several statements allowed) as the superuser on `database`;
// throws std::runtime_error with the server's message on failure.
void exec(const QString& database, const QString& sql);

// Through PgBouncer: the pools of `database` made anew (they keep the
// settings of a database that was dropped) and filled, so that consecutive
// transactions land on different server connections. Nothing otherwise.
void renewBouncerPools(const QString& database);

// Every row of a query as the superuser's session writes it: the values of a
// row joined by tabs, null as "<null>". Throws with the server's message.
QStringList serverRows(const QString& database, const QString& sql);

// Drops `database` if present, its sessions ended.
void dropDatabase(const QString& database);

// Drops (if present) and creates `database`, owned by the superuser, then runs `sql` in it.
// Through PgBouncer it then fills the pools of the roles ensureRole made, as
// in a pool in use: the program's consecutive transactions land on different
// server connections from its first statement on.
void recreateDatabase(const QString& database, const QString& sql = {});

// Creates (or resets) a login role with a password.
void ensureRole(const QString& role, const QString& password);

// The statement log: remember the current end, later read what was logged since.
class StatementLog {
public:
    StatementLog(); // marks the current end of the server log
    // Statements logged since, in order ("statement: ..."/"execute ...: ..."), in the
    // databases this process's fixture has used (not "postgres"): other tests run meanwhile.
    QStringList statements() const;
    bool contains(const QString& fragment) const;

private:
    qint64 offset_ = 0;
};

} // namespace pgsandbox
