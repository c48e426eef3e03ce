// The throwaway PostgreSQL server that scripts/test starts, seen from a test.
// Without it a test fails (QFAIL), it never skips: CI always has the server.
#pragma once

#include <QString>
#include <QStringList>
#include <libpq-fe.h>
#include <memory>

namespace pgsandbox {

struct Server {
    QString host;
    QString port;
    QString adminUser;
    QString adminPassword;
    QString logPath;
};

// The server from TARVEL_TEST_* variables; throws std::runtime_error when unset.
const Server& server();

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

// Drops (if present) and creates `database`, owned by the superuser, then runs `sql` in it.
void recreateDatabase(const QString& database, const QString& sql = {});

// Creates (or resets) a login role with a password.
void ensureRole(const QString& role, const QString& password);

// The statement log: remember the current end, later read what was logged since.
class StatementLog {
public:
    StatementLog();                 // marks the current end of the server log
    QStringList statements() const; // statements logged since, in order ("statement: ..."/"execute ...: ...")
    bool contains(const QString& fragment) const;

private:
    qint64 offset_ = 0;
};

} // namespace pgsandbox
