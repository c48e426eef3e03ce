// The driver's one exported symbol and its function table. Nothing thrown may
// cross into the caller: an exception becomes an error text, or is dropped
// where the contract has no way to report it.
#include "connection.h"
#include "cursor.h"
#include "quiva_driver.h"

#include <cstdio>
#include <exception>
#include <memory>
#include <new>

namespace {

template <class F> int guarded(quiva_conn* conn, F&& f) {
    try {
        return f();
    } catch (const std::bad_alloc&) {
        return conn->fail(morlin::Failure::client("out of memory", "53200"));
    } catch (const std::exception& e) {
        return conn->fail(e.what());
    }
}

int connect(const quiva_param* params, int count, quiva_conn** out, char* errbuf, size_t errlen,
            char* sqlstate, quiva_abandon_fn abandon, void* context) {
    try {
        return morlin::connect(params, count, out, errbuf, errlen, sqlstate, abandon, context);
    } catch (const std::exception&) {
        if (errbuf && errlen > 0) std::snprintf(errbuf, errlen, "%s", "out of memory");
        if (sqlstate) std::snprintf(sqlstate, 6, "%s", "53200");
        return QUIVA_ERROR;
    }
}

void disconnect(quiva_conn* conn) {
    std::unique_ptr<quiva_conn> owned(conn);
}

const char* lastError(quiva_conn* conn) {
    return conn->error().c_str();
}

const char* lastSqlstate(quiva_conn* conn) {
    return conn->sqlstate().c_str();
}

const char* parameterStatus(quiva_conn* conn, const char* name) {
    const char* value = PQparameterStatus(conn->pg(), name);
    return value ? value : "";
}

int cancel(quiva_conn* conn, char* errbuf, size_t errlen) {
    if (errbuf && errlen > 0) errbuf[0] = '\0';
    try {
        conn->cancel();
    } catch (const std::exception&) {
        // No thread to send it on: the request runs to its end.
        if (errbuf && errlen > 0) std::snprintf(errbuf, errlen, "%s", "Could not send the cancel request");
        return QUIVA_ERROR;
    }
    return QUIVA_OK;
}

void drop(quiva_conn* conn) {
    conn->drop();
}

int transactionState(quiva_conn* conn) {
    return conn->transactionState();
}

const char* rowMode() {
    return morlin::rowMode();
}

const char* cursorRowMode(quiva_cursor* cursor) {
    return morlin::rowMode(cursor);
}

int takeLoss(quiva_conn* conn) {
    return conn->takeLoss() ? QUIVA_ERROR : QUIVA_OK;
}

const char* quoteChar(quiva_conn*) {
    return "\"";
}

const char* clientEncoding(quiva_conn* conn) {
    const char* name = PQparameterStatus(conn->pg(), "client_encoding");
    return name ? name : "";
}

int listTables(quiva_conn* conn, quiva_table_list* list) {
    *list = {};
    return guarded(conn, [&] { return conn->listTables(list); });
}

int execute(quiva_conn* conn, const char* sql, const char* table, quiva_cursor** out) {
    *out = nullptr;
    return guarded(conn, [&] { return morlin::execute(conn, sql, table, out); });
}

int cursorColumnCount(quiva_cursor* cursor) {
    return morlin::columnCount(cursor);
}

const quiva_column* cursorColumns(quiva_cursor* cursor) {
    return morlin::columns(cursor);
}

int cursorFetch(quiva_cursor* cursor, const quiva_cell** cells) {
    return morlin::fetch(cursor, cells);
}

int cursorIndexes(quiva_cursor* cursor, const quiva_index** indexes, int* count) {
    return morlin::indexes(cursor, indexes, count);
}

void cursorClose(quiva_cursor* cursor) {
    try {
        morlin::close(cursor);
    } catch (const std::exception&) {
        // Out of memory while discarding the rest: the cursor is freed all the same.
    }
}

const char* lastConnectParams() {
    return morlin::lastConnectParams();
}

constexpr quiva_driver_api api = {
    QUIVA_API_VERSION, "Quiva",       connect,        disconnect,        lastError,
    lastSqlstate,      parameterStatus, cancel,       quoteChar,         clientEncoding,
    listTables,        execute,       cursorColumnCount, cursorColumns,   cursorFetch,
    cursorIndexes,     cursorClose,   lastConnectParams, drop,
    rowMode,           transactionState, takeLoss, cursorRowMode,
};

} // namespace

extern "C" __attribute__((visibility("default"))) const quiva_driver_api* quiva_driver_entry(void) {
    return &api;
}
