#include "pgsandbox.h"

#include <QFile>
#include <QRegularExpression>
#include <libpq-fe.h>
#include <memory>
#include <stdexcept>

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

PgConnection connectAdmin(const QString& database) {
    const Server& s = server();
    const QByteArray host = s.host.toUtf8(), port = s.port.toUtf8(), user = s.adminUser.toUtf8(),
                     pw = s.adminPassword.toUtf8(), db = database.toUtf8();
    const char* keys[] = {"host", "port", "user", "password", "dbname", nullptr};
    const char* values[] = {host.constData(), port.constData(), user.constData(), pw.constData(),
                            db.constData(), nullptr};
    PgConnection conn(PQconnectdbParams(keys, values, 0));
    if (PQstatus(conn.get()) != CONNECTION_OK)
        throw std::runtime_error(std::string("sandbox connect failed: ") + PQerrorMessage(conn.get()));
    return conn;
}

namespace {

QString quoteIdent(const QString& name) {
    QString q = name;
    q.replace(QLatin1Char('"'), QLatin1String("\"\""));
    return QLatin1Char('"') + q + QLatin1Char('"');
}

} // namespace

const Server& server() {
    static const Server s{env("TARVEL_TEST_PGHOST"), env("TARVEL_TEST_PGPORT"),
                          env("TARVEL_TEST_PGUSER"), env("TARVEL_TEST_PGPASSWORD"),
                          env("TARVEL_TEST_PGLOG")};
    return s;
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

void recreateDatabase(const QString& database, const QString& sql) {
    exec(QStringLiteral("postgres"),
         QStringLiteral("drop database if exists %1 with (force)").arg(quoteIdent(database)));
    exec(QStringLiteral("postgres"), QStringLiteral("create database %1").arg(quoteIdent(database)));
    if (!sql.isEmpty())
        exec(database, sql);
}

void ensureRole(const QString& role, const QString& password) {
    QString pw = password;
    pw.replace(QLatin1Char('\''), QLatin1String("''"));
    exec(QStringLiteral("postgres"),
         QStringLiteral("do $$ begin if not exists (select from pg_roles where rolname = '%1') then "
                        "create role %2 login; end if; end $$; alter role %2 login password '%3'")
             .arg(QString(role).replace(QLatin1Char('\''), QLatin1String("''")), quoteIdent(role), pw));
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
    static const QRegularExpression start(
        QStringLiteral(R"(\bLOG:\s+(statement|execute [^:]*): (.*)$)"));
    QStringList out;
    bool inStatement = false;
    for (const QString& line : lines) {
        const auto m = start.match(line);
        if (m.hasMatch()) {
            out << m.captured(2);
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
