/*
 * Drives a database driver through its C function table and turns the results into Qt values that
 * tests can compare. api() loads the shared library on first use, and the other driver calls go
 * through the table it returns. A test usually opens a connection, passes it to run(), and reads
 * rows, columns, indexes and errors from the Outcome. Breaches of the driver's contract throw,
 * while ordinary connect and SQL errors come back as data. The rest works on the server through
 * separate admin access, to change catalogue rights, watch sessions or end them.
 */
#include "driverfixture.h"

#include "pgsandbox.h"

#include <QCoreApplication>
#include <chrono>
#include <dlfcn.h>
#include <thread>
#include <stdexcept>

namespace drivertest {
namespace {

struct Unload {
    void operator()(void* handle) const { dlclose(handle); }
};

std::runtime_error failure(const QString& text) {
    return std::runtime_error(text.toStdString());
}

// Length decides NULL: a negative len gives an invalid QVariant, while len 0 gives a valid, empty
// byte array, so the two stay distinct.
QVariant cellValue(const quiva_cell& cell) {
    if (cell.len < 0) {
        if (cell.data) throw failure(QStringLiteral("a NULL cell carries data"));
        return {};
    }
    // Reads the byte just past the value, so for "abc" with len 3 it is data[3] that must be NUL.
    if (!cell.data || cell.data[cell.len] != '\0')
        throw failure(QStringLiteral("a cell value does not end in a NUL byte"));
    return QByteArray(cell.data, cell.len);
}

} // namespace

const quiva_driver_api& api() {
    // The lambda runs once. If it throws, the static stays uninitialised and the next call runs it
    // again.
    static const quiva_driver_api* table = [] {
        const QString path =
            QCoreApplication::applicationDirPath() + QStringLiteral("/libmorlin.so");
        // Static so that the library stays loaded after the lambda returns, because the table and
        // its functions live inside it.
        static std::unique_ptr<void, Unload> module(dlopen(path.toUtf8().constData(), RTLD_NOW));
        if (!module)
            throw failure(
                QStringLiteral("cannot load %1: %2").arg(path, QString::fromUtf8(dlerror())));
        auto entry = reinterpret_cast<quiva_entry_fn>(dlsym(module.get(), QUIVA_ENTRY_SYMBOL));
        if (!entry || entry()->api_version != QUIVA_API_VERSION)
            throw failure(QStringLiteral("%1 is not a driver of this version").arg(path));
        return entry();
    }();
    return *table;
}

// An empty user selects the admin account, and the password argument is then ignored.
Params sandboxParams(const QString& database, const QString& user, const QString& password) {
    const auto& s = pgsandbox::server();
    return {{"HostName", s.host.toUtf8()},
            {"Port", s.port.toUtf8()},
            {"Database", database.toUtf8()},
            {"User_Name", (user.isEmpty() ? s.adminUser : user).toUtf8()},
            {"Password", (user.isEmpty() ? s.adminPassword : password).toUtf8()}};
}

Connected tryConnect(const Params& params, size_t errlen) {
    QList<quiva_param> list;
    // The list only borrows pointers into params, which must stay unchanged until connect()
    // returns.
    for (const auto& [name, value] : params)
        list.append(quiva_param{name.constData(), value.constData()});
    // Filled with 'X' so that a driver that writes no message shows up as a run of X in the error
    // instead of an empty string.
    QByteArray errbuf(static_cast<qsizetype>(errlen), 'X');
    // A non-null marker that is not dereferenced. Starting from null would hide a failed connect()
    // that forgot to clear the pointer.
    quiva_conn* const untouched = reinterpret_cast<quiva_conn*>(&errbuf);
    quiva_conn* raw = untouched;
    Connected c;
    char state[6] = "XXXXX";
    c.status = api().connect(list.constData(), static_cast<int>(list.size()), &raw, errbuf.data(),
                             errlen, state, nullptr, nullptr);
    if (c.status != QUIVA_OK) {
        if (raw)
            throw failure(QStringLiteral("a failed connect() left its connection pointer set"));
        c.error = QString::fromUtf8(errbuf.constData()); // up to the NUL the driver wrote
        c.sqlstate = QString::fromLatin1(state);
        return c;
    }
    c.conn.reset(raw);
    return c;
}

Connection openConnection(const QString& database, const QString& user, const QString& password) {
    Connected c = tryConnect(sandboxParams(database, user, password));
    if (c.status != QUIVA_OK || !c.conn)
        throw failure(QStringLiteral("connect to %1 failed: %2").arg(database, c.error));
    return std::move(c.conn);
}

QList<Column> columnsOf(quiva_cursor* cursor) {
    QList<Column> out;
    const quiva_column* cols = api().cursor_columns(cursor);
    for (int i = 0, n = api().cursor_column_count(cursor); i < n; ++i) {
        const quiva_column& c = cols[i];
        out.append({QString::fromUtf8(c.name), QString::fromUtf8(c.type_name), c.type_oid, c.kind,
                    c.size, c.scale, c.nullable != 0, c.read_only != 0});
    }
    return out;
}

// An empty table name reaches the driver as a null pointer. Any status other than QUIVA_OK returns
// without rows, and the error text is filled only for QUIVA_ERROR.
Outcome run(quiva_conn* conn, const QString& sql, const QByteArray& table) {
    Outcome o;
    quiva_cursor* raw = nullptr;
    o.status = api().execute(conn, sql.toUtf8().constData(),
                             table.isEmpty() ? nullptr : table.constData(), &raw);
    Cursor cursor(raw);
    if (o.status == QUIVA_ERROR) {
        o.error = QString::fromUtf8(api().last_error(conn));
        o.sqlstate = QString::fromLatin1(api().last_sqlstate(conn));
    }
    // A cursor must be present exactly when the status is QUIVA_OK; either one without the other
    // throws.
    if ((o.status == QUIVA_OK) != (cursor != nullptr))
        throw failure(QStringLiteral("execute() returned %1 with%2 a cursor")
                          .arg(o.status)
                          .arg(cursor ? "" : "out"));
    if (!cursor) return o;
    o.columns = columnsOf(cursor.get());
    const quiva_cell* cells = nullptr;
    int got;
    while ((got = api().cursor_fetch(cursor.get(), &cells)) == 1) {
        QVariantList row;
        // cellValue() copies the bytes, so the stored rows do not depend on the cell memory of
        // later fetches.
        for (int i = 0; i < o.columns.size(); ++i)
            row.append(cellValue(cells[i]));
        o.rows.append(row);
    }
    // The status stays QUIVA_OK here and the rows read so far are kept, so callers must test
    // fetchFailed as well, as scalar() does.
    if (got < 0) {
        o.fetchFailed = true;
        o.error = QString::fromUtf8(api().last_error(conn));
        o.sqlstate = QString::fromLatin1(api().last_sqlstate(conn));
        return o;
    }
    // Final now that the rows are read.
    o.columns = columnsOf(cursor.get());
    const quiva_index* indexes = nullptr;
    int count = 0;
    if (api().cursor_indexes(cursor.get(), &indexes, &count) != QUIVA_OK)
        throw failure(QStringLiteral("cursor_indexes() failed"));
    for (int i = 0; i < count; ++i) {
        Index index{QString::fromUtf8(indexes[i].name), {}, indexes[i].primary != 0,
                    indexes[i].unique != 0};
        for (int c = 0; c < indexes[i].column_count; ++c)
            index.columns << QString::fromUtf8(indexes[i].columns[c]);
        o.indexes.append(index);
    }
    return o;
}

// Takes the first column of the first row and ignores the rest. An SQL NULL comes back as the text
// "NULL", the same as a string with that content.
QString scalar(quiva_conn* conn, const QString& sql) {
    const Outcome o = run(conn, sql);
    if (o.status != QUIVA_OK || o.fetchFailed || o.rows.isEmpty() || o.rows[0].isEmpty())
        throw failure(QStringLiteral("%1: no value (%2)").arg(sql, o.error));
    return o.rows[0][0].isValid() ? QString::fromUtf8(o.rows[0][0].toByteArray())
                                  : QStringLiteral("NULL");
}

// The revoke holds for the whole database, not just one session, until the destructor grants the
// right back. Superusers are not affected by it.
RevokedCatalogue::RevokedCatalogue(QString database, QStringList tables)
    : database_(std::move(database)), tables_(std::move(tables)) {
    for (const QString& t : tables_)
        pgsandbox::exec(database_, QStringLiteral("revoke select on pg_catalog.%1 from public").arg(t));
}

RevokedCatalogue::~RevokedCatalogue() {
    for (const QString& t : tables_)
        pgsandbox::exec(database_, QStringLiteral("grant select on pg_catalog.%1 to public").arg(t));
}

int listTables(quiva_conn* conn, QStringList* names) {
    // Zeroed so that the loop has nothing to read if the call leaves the list unfilled.
    quiva_table_list list{};
    const int status = api().list_tables(conn, &list);
    for (int i = 0; names && i < list.count; ++i)
        *names << QString::fromUtf8(list.names[i]);
    return status;
}

TableList tableList(quiva_conn* conn) {
    quiva_table_list list{};
    if (api().list_tables(conn, &list) != QUIVA_OK) throw std::runtime_error(api().last_error(conn));
    TableList out;
    for (int i = 0; i < list.count; ++i)
        out.tables << QString::fromUtf8(list.names[i]) + " -> " + QString::fromUtf8(list.from_texts[i]);
    // Sorted so that comparisons do not depend on the order in which the driver lists tables.
    out.tables.sort();
    if (list.left_out) out.leftOut = QString::fromUtf8(list.left_out);
    return out;
}

bool viaBouncer() {
    return qEnvironmentVariable("TARVEL_TEST_VIA") == QLatin1String("pgbouncer");
}

QString lastError(quiva_conn* conn) { return QString::fromUtf8(api().last_error(conn)); }

// The async policy starts the query on its own thread; a deferred one would not run until get().
// The connection must stay open until the future is ready, and exceptions from run() reappear in
// get().
std::future<Outcome> runAsync(quiva_conn* conn, QString sql, QByteArray table) {
    return std::async(std::launch::async, [conn, sql, table] { return run(conn, sql, table); });
}

ServerPoller::ServerPoller(const QString& database)
    : admin_(pgsandbox::connectAdmin(database).release(), PQfinish) {}

// Succeeds as soon as the query returns a row, whatever its values. With tries 3 it queries three
// times, sleeps 50 ms after each miss and then throws; with tries 1 it is a single probe that
// returns false.
bool ServerPoller::waitUntil(const QString& sql, int tries) {
    for (int i = 0; i < tries; ++i) {
        const pgsandbox::PgResult r(PQexec(admin_.get(), sql.toUtf8().constData()));
        if (PQresultStatus(r.get()) != PGRES_TUPLES_OK)
            throw std::runtime_error(PQerrorMessage(admin_.get()));
        if (PQntuples(r.get()) > 0) return true;
        if (tries > 1) std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    if (tries > 1) throw std::runtime_error("never: " + sql.toStdString());
    return false;
}

void ServerPoller::waitUntilWaiting(const QString& pid, const QString& waitEventType) {
    waitUntil(QStringLiteral("select 1 from pg_stat_activity where pid = %1 and wait_event_type = '%2'")
                  .arg(pid, waitEventType));
}

// pg_terminate_backend() yields one row whether true or false, so this returns after the first
// query, without waiting for the session to be gone.
void ServerPoller::terminate(const QString& pid) {
    waitUntil(QStringLiteral("select pg_terminate_backend(%1)").arg(pid));
}

} // namespace drivertest
