#include "pgsandbox.h"

#include <QFile>
#include <QProcess>
#include <QRegularExpression>
#include <QSet>
#include <QThread>
#include <libpq-fe.h>
#include <map>
#include <memory>
#include <stdexcept>
#include <vector>

#include <csignal>
#include <sys/types.h>

namespace pgsandbox {
namespace {

QString env(const char* name) {
    const QString v = qEnvironmentVariable(name);
    if (v.isEmpty())
        throw std::runtime_error(std::string(name) +
                                 " is not set: run the tests through scripts/test, which starts "
                                 "the sandbox PostgreSQL server");
    return v;
}

} // namespace

StoppedPostmaster::StoppedPostmaster() {
    // The first line of postmaster.pid in the data folder is its process id.
    QFile file(env("TARVEL_SANDBOX") + QStringLiteral("/data/postmaster.pid"));
    if (!file.open(QIODevice::ReadOnly))
        throw std::runtime_error("cannot read " + file.fileName().toStdString());
    pid_ = file.readLine().trimmed().toLong();
    if (pid_ <= 1 || ::kill(pid_t(pid_), SIGSTOP) != 0)
        throw std::runtime_error("cannot stop the postmaster");
}

StoppedPostmaster::~StoppedPostmaster() { ::kill(pid_t(pid_), SIGCONT); }

namespace {

PgConnection connectAs(const QString& hostName, const QString& portNumber, const QString& database,
                       const QString& role = {}, const QString& password = {}) {
    const Server& s = server();
    const QByteArray host = hostName.toUtf8(), port = portNumber.toUtf8(),
                     user = (role.isEmpty() ? s.adminUser : role).toUtf8(),
                     pw = (role.isEmpty() ? s.adminPassword : password).toUtf8(),
                     db = database.toUtf8();
    const char* keys[] = {"host", "port", "user", "password", "dbname", nullptr};
    const char* values[] = {host.constData(), port.constData(), user.constData(), pw.constData(),
                            db.constData(), nullptr};
    PgConnection conn(PQconnectdbParams(keys, values, 0));
    if (PQstatus(conn.get()) != CONNECTION_OK)
        throw std::runtime_error(std::string("sandbox connect failed: ") + PQerrorMessage(conn.get()));
    return conn;
}

// The first value of a query with text parameters; throws with the server's message.
QString value(PGconn* conn, const char* sql, const QList<QByteArray>& params = {}) {
    std::vector<const char*> values;
    for (const QByteArray& p : params)
        values.push_back(p.constData());
    PgResult r(PQexecParams(conn, sql, int(values.size()), nullptr, values.data(), nullptr,
                            nullptr, 0));
    if (PQresultStatus(r.get()) != PGRES_TUPLES_OK)
        throw std::runtime_error(std::string("sandbox SQL failed: ") + PQerrorMessage(conn));
    return QString::fromUtf8(PQgetvalue(r.get(), 0, 0));
}

} // namespace

namespace {

// The databases this process's fixture has used, but the maintenance one:
// the statement log keeps to them, as other tests run at the same time.
QSet<QString>& ownDatabases() {
    static QSet<QString> names;
    return names;
}

} // namespace

PgConnection connectAdmin(const QString& database) {
    if (database != QLatin1String("postgres")) ownDatabases().insert(database);
    const Server& s = server();
    return connectAs(s.adminHost, s.adminPort, database);
}

namespace {

QString quoteIdent(const QString& name) {
    QString q = name;
    q.replace(QLatin1Char('"'), QLatin1String("\"\""));
    return QLatin1Char('"') + q + QLatin1Char('"');
}

} // namespace

const Server& server() {
    static const Server s = [] {
        Server s{env("TARVEL_TEST_PGHOST"), env("TARVEL_TEST_PGPORT"),
                 env("TARVEL_TEST_PGUSER"), env("TARVEL_TEST_PGPASSWORD"),
                 env("TARVEL_TEST_PGLOG"),  env("TARVEL_TEST_PGHOST"),
                 env("TARVEL_TEST_PGPORT"), qEnvironmentVariable("TARVEL_TEST_VIA")};
        if (s.via == QLatin1String("pgbouncer")) {
            s.host = env("TARVEL_TEST_BOUNCER_HOST");
            s.port = env("TARVEL_TEST_BOUNCER_PORT");
        } else if (!s.via.isEmpty()) {
            throw std::runtime_error("TARVEL_TEST_VIA names no known route: " + s.via.toStdString());
        }
        return s;
    }();
    return s;
}

Endpoint standby() {
    return {server().adminHost, env("TARVEL_TEST_STANDBY_PORT")};
}

void waitForStandby() {
    const QByteArray written =
        value(connectAdmin(QStringLiteral("postgres")).get(), "select pg_current_wal_lsn()::text")
            .toUtf8();
    const Endpoint e = standby();
    auto conn = connectAs(e.host, e.port, QStringLiteral("postgres"));
    for (int i = 0; i < 600; ++i) {
        if (value(conn.get(), "select pg_last_wal_replay_lsn() >= $1::pg_lsn", {written}) ==
            QLatin1String("t"))
            return;
        QThread::msleep(50);
    }
    throw std::runtime_error("the standby has not caught up with the server within 30 s");
}

QString socketFolder() {
    return env("TARVEL_TEST_PGSOCKET");
}

bool hasIpv6Loopback() {
    // The same test scripts/lib.sh makes before letting the server listen on ::1.
    QFile f(QStringLiteral("/proc/net/if_inet6"));
    if (!f.open(QIODevice::ReadOnly))
        return false;
    for (const QByteArray& line : f.readAll().split('\n')) {
        const QList<QByteArray> cols = line.simplified().split(' ');
        if (cols.size() == 6 && cols[0] == "00000000000000000000000000000001" && cols[5] == "lo")
            return true;
    }
    return false;
}

void restartServer() {
    QProcess p;
    p.start(env("TARVEL_TEST_PGRESTART"), {});
    if (!p.waitForFinished(60000) || p.exitStatus() != QProcess::NormalExit || p.exitCode() != 0)
        throw std::runtime_error("restarting the sandbox server failed: " +
                                 p.readAllStandardError().toStdString());
    connectAdmin(QStringLiteral("postgres")); // pg_ctl -w waited; this proves it
}

int terminateSessions(const QString& database, const QString& user) {
    auto conn = connectAdmin(QStringLiteral("postgres"));
    // The timeout makes pg_terminate_backend wait until the session is gone.
    return value(conn.get(),
                 "select count(*) filter (where pg_terminate_backend(pid, 10000)) "
                 "from pg_stat_activity where datname = $1 and usename = $2",
                 {database.toUtf8(), user.toUtf8()})
        .toInt();
}

void exec(const QString& database, const QString& sql) {
    auto conn = connectAdmin(database);
    // Simple-query protocol, so several statements may run in one call.
    PQsendQuery(conn.get(), sql.toUtf8().constData());
    std::string error;
    while (PGresult* raw = PQgetResult(conn.get())) {
        PgResult r(raw);
        const auto st = PQresultStatus(raw);
        if (st == PGRES_FATAL_ERROR && error.empty())
            error = PQresultErrorMessage(raw);
        else if (st == PGRES_COPY_IN)
            PQputCopyEnd(conn.get(), "not supported by the test helper");
    }
    if (!error.empty())
        throw std::runtime_error("sandbox SQL failed: " + error);
}

namespace {

// The roles ensureRole made, with their passwords.
std::map<QString, QString>& knownRoles() {
    static std::map<QString, QString> roles;
    return roles;
}

void execOrThrow(PGconn* conn, const char* sql) {
    PgResult r(PQexec(conn, sql));
    if (PQresultStatus(r.get()) != PGRES_COMMAND_OK)
        throw std::runtime_error(std::string("sandbox SQL failed: ") + PQerrorMessage(conn));
}

// A pool in use holds several server connections, and one client's
// consecutive transactions land on different ones. A fresh pool has one, so
// before the program connects, as many transactions at once as the pool
// keeps open a server connection each; they stay in the pool afterwards.
} // namespace

void renewBouncerPools(const QString& database) {
    const Server& s = server();
    if (s.via != QLatin1String("pgbouncer")) return;
    // PgBouncer keeps the settings the first server connection of a pool
    // reported (TimeZone, client_encoding) and sets them on every later one:
    // a database made anew, with settings of its own, needs a pool made anew.
    {
        PgConnection console = connectAs(s.host, s.port, QStringLiteral("pgbouncer"));
        const QByteArray name = database.toUtf8();
        PgResult killed(PQexec(console.get(), ("KILL " + name).constData()));
        PgResult resumed(PQexec(console.get(), ("RESUME " + name).constData()));
    }
    const int size = env("TARVEL_TEST_BOUNCER_POOL_SIZE").toInt();
    for (const auto& [role, password] : knownRoles()) {
        // A login PgBouncer no longer lets in (it keeps a password it once
        // verified until it restarts) gets no pool filled; its test says why.
        try {
            std::vector<PgConnection> clients;
            for (int i = 0; i < size; ++i) {
                clients.push_back(connectAs(s.host, s.port, database, role, password));
                execOrThrow(clients.back().get(), "begin");
            }
            for (const PgConnection& c : clients)
                execOrThrow(c.get(), "commit");
        } catch (const std::runtime_error&) {
        }
    }
}

QStringList serverRows(const QString& database, const QString& sql) {
    PgConnection conn = connectAdmin(database);
    PgResult r(PQexec(conn.get(), sql.toUtf8().constData()));
    if (PQresultStatus(r.get()) != PGRES_TUPLES_OK)
        throw std::runtime_error(PQerrorMessage(conn.get()));
    QStringList rows;
    for (int i = 0; i < PQntuples(r.get()); ++i) {
        QStringList cells;
        for (int k = 0; k < PQnfields(r.get()); ++k)
            cells << (PQgetisnull(r.get(), i, k) ? QStringLiteral("<null>")
                                                 : QString::fromUtf8(PQgetvalue(r.get(), i, k)));
        rows << cells.join(QLatin1Char('\t'));
    }
    return rows;
}

void dropDatabase(const QString& database) {
    // DROP DATABASE waits until every backend of the cluster has let go of
    // its files (a signal barrier). A backend that waits for the rest of a
    // protocol message takes no such signal, and a pooler's idle server
    // connection has been seen to wait so. When the drop times out, backends
    // idle for a while are ended (a pooler makes its connections anew) and it
    // is tried again; never before, since other tests' sessions may be idle
    // that long (a slow sanitized build) and must not be ended under them.
    const QString drop =
        QStringLiteral("drop database if exists %1 with (force)").arg(quoteIdent(database));
    for (int attempt = 1;; ++attempt) {
        if (attempt > 1)
            exec(QStringLiteral("postgres"),
                 QStringLiteral("select pg_terminate_backend(pid) from pg_stat_activity"
                                " where backend_type = 'client backend' and state = 'idle'"
                                " and state_change < now() - interval '20 seconds'"
                                " and pid <> pg_backend_pid()"));
        PgConnection conn = connectAdmin(QStringLiteral("postgres"));
        PgResult timeout(PQexec(conn.get(), "set statement_timeout = '20s'"));
        PgResult dropped(PQexec(conn.get(), drop.toUtf8().constData()));
        if (PQresultStatus(dropped.get()) == PGRES_COMMAND_OK) return;
        const char* state = PQresultErrorField(dropped.get(), PG_DIAG_SQLSTATE);
        if (attempt == 3 || !state || std::string(state) != "57014")
            throw std::runtime_error(std::string("sandbox SQL failed: ") +
                                     PQerrorMessage(conn.get()));
    }
}

void recreateDatabase(const QString& database, const QString& sql) {
    dropDatabase(database);
    exec(QStringLiteral("postgres"), QStringLiteral("create database %1").arg(quoteIdent(database)));
    if (!sql.isEmpty())
        exec(database, sql);
    renewBouncerPools(database);
}

void ensureRole(const QString& role, const QString& password) {
    QString pw = password;
    pw.replace(QLatin1Char('\''), QLatin1String("''"));
    exec(QStringLiteral("postgres"),
         QStringLiteral("do $$ begin if not exists (select from pg_roles where rolname = '%1') then "
                        "create role %2 login; end if; end $$; alter role %2 login password '%3'")
             .arg(QString(role).replace(QLatin1Char('\''), QLatin1String("''")), quoteIdent(role), pw));
    knownRoles()[role] = password;
}

StatementLog::StatementLog() {
    QFile f(server().logPath);
    offset_ = f.size();
}

QStringList StatementLog::statements() const {
    QFile f(server().logPath);
    if (!f.open(QIODevice::ReadOnly))
        throw std::runtime_error("cannot read the sandbox server log");
    f.seek(offset_);
    const QStringList lines = QString::fromUtf8(f.readAll()).split(QLatin1Char('\n'));
    // scripts/lib.sh: log_line_prefix = '%m [%p] %q[%d] '
    static const QRegularExpression start(
        QStringLiteral(R"(\[\d+\] \[(.*?)\] LOG:\s+(statement|execute [^:]*): (.*)$)"));
    QStringList out;
    bool inStatement = false;
    for (const QString& line : lines) {
        const auto m = start.match(line);
        if (m.hasMatch() && ownDatabases().contains(m.captured(1))) {
            out << m.captured(3);
            inStatement = true;
        } else if (inStatement && line.startsWith(QLatin1Char('\t'))) {
            out.last() += QLatin1Char('\n') + line.mid(1);
        } else {
            inStatement = false;
        }
    }
    return out;
}

bool StatementLog::contains(const QString& fragment) const {
    for (const QString& s : statements())
        if (s.contains(fragment))
            return true;
    return false;
}

} // namespace pgsandbox
