// The driver module as the tests use it: loaded with dlopen from the test's own
// folder (build/bin), as the data layer loads it next to the program.
#pragma once

#include "quiva_driver.h"

#include <QByteArray>
#include <QList>
#include <QPair>
#include <QString>
#include <QStringList>
#include <QVariant>
#include <future>
#include <memory>

struct pg_conn;

namespace drivertest {

// The function table of libmorlin.so; throws std::runtime_error when it cannot be loaded.
const quiva_driver_api& api();

struct Disconnect {
    void operator()(quiva_conn* c) const { api().disconnect(c); }
};
struct CloseCursor {
    void operator()(quiva_cursor* c) const { api().cursor_close(c); }
};
using Connection = std::unique_ptr<quiva_conn, Disconnect>;
using Cursor = std::unique_ptr<quiva_cursor, CloseCursor>;

// Whether the tests go through PgBouncer (TARVEL_TEST_VIA=pgbouncer).
bool viaBouncer();
// Cases that keep session state between transactions mean nothing in transaction pooling.
#define SESSION_ONLY() \
    if (drivertest::viaBouncer()) QSKIP("session state does not survive transaction pooling")

// last_error() of the connection.
QString lastError(quiva_conn* conn);

// Connection parameters, name and value, in the order handed to the driver.
using Params = QList<QPair<QByteArray, QByteArray>>;

// The sandbox server with the given database; an empty user means the superuser.
Params sandboxParams(const QString& database, const QString& user = {},
                     const QString& password = {});

struct Connected {
    int status = QUIVA_ERROR;
    Connection conn;
    QString error;
    QString sqlstate;
};
Connected tryConnect(const Params& params, size_t errlen = 1024);

// Connects or throws std::runtime_error with the driver's message.
Connection openConnection(const QString& database, const QString& user = {},
                          const QString& password = {});

struct Column {
    QString name;
    QString typeName;
    uint32_t typeOid = 0;
    int kind = -1;
    int size = 0;
    int scale = 0;
    bool nullable = true;
    bool readOnly = false;
};

struct Index {
    QString name;
    QStringList columns;
    bool primary = false;
    bool unique = false;
};

// execute() and every row read. A cell is a QByteArray, or an invalid QVariant for NULL.
struct Outcome {
    int status = QUIVA_ERROR;
    QString error; // of execute(), or of the fetch that failed
    QString sqlstate;
    bool fetchFailed = false;
    QList<Column> columns; // as they are once the rows are read
    QList<QVariantList> rows;
    QList<Index> indexes; // of `table`
};
// Also checks the cell contract (NULL has no data, a value ends in a NUL byte)
// and throws std::runtime_error when it is broken. With `table`, its indexes
// are asked for with the statement.
Outcome run(quiva_conn* conn, const QString& sql, const QByteArray& table = {});

// Catalogue tables PUBLIC may not read in `database` while it lives (a login
// refused what the driver's own requests need); given back when it ends.
class RevokedCatalogue {
public:
    RevokedCatalogue(QString database, QStringList tables);
    ~RevokedCatalogue();
    RevokedCatalogue(const RevokedCatalogue&) = delete;
    RevokedCatalogue& operator=(const RevokedCatalogue&) = delete;

private:
    QString database_;
    QStringList tables_;
};

// list_tables(); the names, when asked for, in the driver's order.
int listTables(quiva_conn* conn, QStringList* names = nullptr);

// What list_tables() handed out, sorted by name: "name -> from text" per
// table, and the sentence on the tables left out. Throws std::runtime_error
// with the driver's message when it fails.
struct TableList {
    QStringList tables;
    QString leftOut;
};
TableList tableList(quiva_conn* conn);

// The first value of the first row, as text; throws unless the statement gave one.
QString scalar(quiva_conn* conn, const QString& sql);

QList<Column> columnsOf(quiva_cursor* cursor);

// run() on a thread of its own, as the program runs a request.
std::future<Outcome> runAsync(quiva_conn* conn, QString sql, QByteArray table = {});

// The server watched and acted on through a superuser session of its own,
// open from the start: a new session cannot start while a catalogue table is
// locked or the postmaster is stopped.
class ServerPoller {
public:
    explicit ServerPoller(const QString& database);
    // Runs `sql` until it gives a row; throws after 20 s. With `tries` 1 it
    // runs it once (warming the session's cache) and tells whether it did.
    bool waitUntil(const QString& sql, int tries = 400);
    void waitUntilWaiting(const QString& pid, const QString& waitEventType);
    void terminate(const QString& pid);

private:
    std::unique_ptr<pg_conn, void (*)(pg_conn*)> admin_;
};

} // namespace drivertest
