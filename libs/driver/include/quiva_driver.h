/* The contract between the data-access layer and a database driver module.
 *
 * A driver is a shared library that exports one C function, QUIVA_ENTRY_SYMBOL,
 * returning a table of functions. The caller checks `api_version` before it
 * uses anything else, so another build of the driver can be dropped next to
 * the program and tried. Everything is plain C: no C++ types, no exceptions
 * cross this line.
 *
 * Conventions
 * - Texts are NUL-terminated UTF-8 unless a length is given.
 * - A function returning int returns QUIVA_OK (0) on success. On failure the
 *   error text and the server's SQLSTATE are available from last_error() and
 *   last_sqlstate() of the connection until the next call on that connection.
 *   connect() reports through its own buffers, since there may be no
 *   connection to ask.
 * - The driver keeps no state on the server between requests: no startup
 *   options (but client_encoding UTF8, which every session gets), no named
 *   prepared statements, no session settings of its own. Inside the user's
 *   transaction block its own requests run under a savepoint, so that they
 *   never decide the block's outcome.
 *   Each request is one transaction of the protocol (one Sync), so a
 *   transaction-pooling connection pooler may give every request another
 *   server connection.
 * - A connection found lost is reported once, before anything runs on a new
 *   session: by the request that met the loss, or, where none could carry
 *   the report (a cursor closed early, the driver's own requests after the
 *   user's statement completed, whose rows stand), by take_loss() or else
 *   by the next request, which then does nothing more. The report says what
 *   became of an open transaction where the driver knows it (rolled back),
 *   and that it is unknown where the lost statement may have been a COMMIT.
 *   The request after the report connects again with the same parameters.
 *   A failed statement is never sent again, and a session that was not lost
 *   is never replaced.
 * - A cancel stops only the request it was sent for: no request sends
 *   anything while a cancel for an earlier one may still arrive. Every wait
 *   of a request (for such a cancel, connecting again, the server) ends on
 *   cancel() or drop().
 * - Pointers handed out by the driver stay valid until the call named in
 *   their comment; the caller copies what it keeps.
 * - One connection is used from one thread at a time; only cancel() may be
 *   called from another thread while a request runs.
 */
#ifndef QUIVA_DRIVER_H
#define QUIVA_DRIVER_H

#include <stddef.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

#define QUIVA_API_VERSION 6
#define QUIVA_ENTRY_SYMBOL "quiva_driver_entry"

enum quiva_status {
    QUIVA_OK = 0,
    QUIVA_ERROR = 1,       /* see last_error() */
    QUIVA_NO_ROWSET = 2,   /* execute(): the statement ran but returned no row set */
};

/* What a column's values are, as the driver reports it. The data layer maps
 * kinds to its field types; the driver maps server types to kinds. */
enum quiva_kind {
    QUIVA_KIND_TEXT = 0,     /* any other type, shown as the server's text output */
    QUIVA_KIND_LONGTEXT,     /* unbounded text: text, varchar without length, json, jsonb, xml */
    QUIVA_KIND_STRING,       /* bounded text: varchar(n), char(n), name; size = n characters */
    QUIVA_KIND_INT16,
    QUIVA_KIND_INT32,
    QUIVA_KIND_INT64,
    QUIVA_KIND_FLOAT32,
    QUIVA_KIND_FLOAT64,
    QUIVA_KIND_NUMERIC,      /* exact decimal; size = precision, scale = scale (0/0: unconstrained) */
    QUIVA_KIND_BOOL,
    QUIVA_KIND_DATE,
    QUIVA_KIND_TIME,
    QUIVA_KIND_TIMESTAMP,
    QUIVA_KIND_TIMESTAMPTZ,
    QUIVA_KIND_BYTES,        /* bytea */
    QUIVA_KIND_BYTES_RAW,    /* bytea whose cells are the bytes themselves (binary transfer) */
};

/* Cell values handed out by cursor_fetch():
 * - len < 0: SQL NULL (data is NULL);
 * - every kind: the server's text output of the value, in the
 *   connection's client encoding, exactly as the server wrote it
 *   (ISO dates, "t"/"f" for booleans, "infinity", "NaN", " BC", offsets ...);
 *   QUIVA_KIND_BYTES too, in the session's bytea_output: hex ("\x...") or
 *   escape. The reader decodes it, once, where it keeps the bytes.
 *   QUIVA_KIND_BYTES_RAW alone is the value's bytes, as they are.
 *   data[len] is a NUL byte, but the text may itself hold none. */
typedef struct quiva_cell {
    const char* data;
    int64_t len;
} quiva_cell;

/* name, type_oid, kind, size and scale are known when execute() returns.
 * type_name, nullable and read_only come from the server's catalogue, which
 * the driver may ask after the rows: they are final once cursor_fetch() has
 * returned 0, and until then hold the defaults ("", nullable, writable). */
typedef struct quiva_column {
    const char* name;      /* result column name */
    const char* type_name; /* server type name; a domain is reported as its base type */
    uint32_t type_oid;     /* server type oid (of the base type for a domain) */
    int kind;              /* enum quiva_kind */
    int size;              /* see quiva_kind; 0 when not applicable */
    int scale;
    int nullable;          /* 0 when the column is a NOT NULL column of a table */
    int read_only;         /* 1 for columns that cannot take a value (generated columns) */
} quiva_column;

typedef struct quiva_index {
    const char* name;
    const char* const* columns; /* column names, in index order */
    int column_count;
    int primary;
    int unique;
} quiva_index;

typedef struct quiva_param {
    const char* name;  /* HostName, Port, Database, User_Name, Password, client_encoding,
                          VendorLib, LibraryName; names compare without regard to case */
    const char* value;
} quiva_param;

/* The tables list_tables() reports, in no order. */
typedef struct quiva_table_list {
    /* What the user sees of each table: its bare name where that name alone
     * selects it, as in a FROM clause on the session's search path;
     * otherwise (an earlier schema of the path, or a temporary table, takes
     * the name) its schema and name, each quoted only where SQL needs it
     * ("sch.tbl", "\"My Sch\".\"T\""). Two tables never show the same
     * name: where a bare name reads as a qualified one, the qualified one is
     * quoted in full ("\"sch\".\"tbl\"" beside a table named "sch.tbl"). */
    const char* const* names;
    /* For each name, the text that selects its table in a FROM clause
     * ("\"tbl\"", "\"sch\".\"tbl\""), to be used as it is (a name may
     * hold a dot or a quote), and execute()'s `table` for it. */
    const char* const* from_texts;
    int count;
    /* NULL, or a sentence naming the tables left out of the list, and why: a
     * name that is not valid UTF-8 (an SQL_ASCII database takes any bytes). */
    const char* left_out;
} quiva_table_list;

typedef int (*quiva_abandon_fn)(void* context);

typedef struct quiva_conn quiva_conn;
typedef struct quiva_cursor quiva_cursor;

typedef struct quiva_driver_api {
    int api_version;         /* QUIVA_API_VERSION */
    const char* driver_name; /* "Quiva" */

    /* Opens a connection. On failure returns QUIVA_ERROR, *out stays NULL,
     * errbuf (if given) holds the reason in one line and sqlstate (if given,
     * 6 bytes) the SQLSTATE class 08 code. Never puts a password into a text.
     * `abandon` (if given) is asked a few times a second while the server is
     * awaited; when it returns non-zero the attempt ends with an error. */
    int (*connect)(const quiva_param* params, int count, quiva_conn** out, char* errbuf,
                   size_t errlen, char* sqlstate, quiva_abandon_fn abandon, void* context);
    /* Closes the connection and frees it; open cursors must be closed first. */
    void (*disconnect)(quiva_conn* conn);
    /* The last failure on the connection: its text in one line, and its
     * five-character SQLSTATE ("08006" lost connection, "57014" cancelled,
     * "25006" read-only transaction, ...; "" when none is known). */
    const char* (*last_error)(quiva_conn* conn);
    const char* (*last_sqlstate)(quiva_conn* conn);
    /* A setting as the server last reported it ("DateStyle", "TimeZone",
     * "IntervalStyle", "server_version", ...), or "" when it reported none.
     * Statements that change a setting change the report. */
    const char* (*parameter_status)(quiva_conn* conn, const char* name);
    /* Asks the server to cancel the request running on the connection. Safe
     * to call from any thread while another thread waits in execute() or
     * cursor_fetch(); those then fail with SQLSTATE 57014 when the server
     * cancelled in time. Before the request has reached the server (it waits
     * for an earlier cancel or connects again) it ends the request at once,
     * with no SQLSTATE. Returns at once: the request is sent from a thread
     * of the driver's own, since reaching a server that does not answer has
     * no time limit. Each call sends one more request (a few at most may be
     * on their way at once). After a cancel the request sends nothing more
     * of the driver's own. QUIVA_ERROR with errbuf when it could not be
     * started. */
    int (*cancel)(quiva_conn* conn, char* errbuf, size_t errlen);

    /* The identifier quote character for the connection ("\"" ), or "" for none. */
    const char* (*quote_char)(quiva_conn* conn);
    /* The client encoding in effect, as the server names it ("UTF8", "LATIN1", ...). */
    const char* (*client_encoding)(quiva_conn* conn);

    /* Tables, partitioned tables, views, materialized views and foreign tables
     * readable by the login user in the schemas of the search path, system
     * schemas left out (quiva_table_list). The arrays, names and sentence
     * stay valid until the next call on the connection; on failure *list is
     * empty. */
    int (*list_tables)(quiva_conn* conn, quiva_table_list* list);

    /* Runs one statement as the unnamed statement, and hands back a
     * forward-only cursor whose rows arrive from the server as they are read.
     * When `table` (an SQL identifier, possibly qualified and quoted) is
     * given, the table's indexes are asked for in the same round trip, after
     * the statement; cursor_indexes() hands them out once the rows are read.
     * Returns QUIVA_NO_ROWSET (and no cursor) when the statement ran but gives
     * no row set, QUIVA_ERROR on failure. A row set may have zero columns.
     * While a cursor is open the connection takes no other call but the
     * cursor's (and cancel()). */
    int (*execute)(quiva_conn* conn, const char* sql, const char* table, quiva_cursor** out);
    int (*cursor_column_count)(quiva_cursor* cursor);
    /* Valid until cursor_close(). */
    const quiva_column* (*cursor_columns)(quiva_cursor* cursor);
    /* Next row: 1 and *cells (cursor_column_count() cells) valid until the next
     * fetch or close; 0 at the end; -1 on error (see last_error()). */
    int (*cursor_fetch)(quiva_cursor* cursor, const quiva_cell** cells);
    /* The indexes of execute()'s `table`, once cursor_fetch() has returned 0;
     * none when no table was given or the server could not tell (the catalogue
     * request failed). Valid until cursor_close(). */
    int (*cursor_indexes)(quiva_cursor* cursor, const quiva_index** indexes, int* count);
    /* Ends the statement, reading and discarding any rest. */
    void (*cursor_close)(quiva_cursor* cursor);

    /* For diagnostics and tests: the parameters of the last connect() call
     * in this process, as the driver took them, one "name=value" per line,
     * the password's value replaced by "*****". */
    const char* (*last_connect_params)(void);

    /* Ends the connection under the request running on it, from any thread,
     * when a cancel is not answered: the request fails at once as a lost
     * connection (SQLSTATE 08006) and the next request connects again. Does
     * nothing while no request runs. */
    void (*drop)(quiva_conn* conn);

    /* For diagnostics: how rows come from the libpq the driver runs with,
     * "chunked" (libpq 17 and newer: many rows per result) or "single-row".
     * Large rows come one at a time on either. */
    const char* (*row_mode)(void);

    /* The state of the user's transaction while no request runs: whether a
     * transaction block is open, whether it failed (the server takes no
     * more statements in it until it is rolled back), or whether the session
     * is lost (with any block it had). */
    int (*transaction_state)(quiva_conn* conn);

    /* A loss that no request has reported yet (met while a cursor was closed
     * early, or by the driver's own requests after a statement completed):
     * QUIVA_ERROR with its report in last_error(), and it counts as
     * reported; QUIVA_OK when there is none. */
    int (*take_loss)(quiva_conn* conn);

    /* For diagnostics: how the cursor's rows come, "chunked" (many to a
     * result, only where the columns' types bound the rows), "single-row",
     * or "copy" (a table's rows as a COPY stream, a row at a time). */
    const char* (*cursor_row_mode)(quiva_cursor* cursor);
} quiva_driver_api;

enum quiva_transaction_state {
    QUIVA_TX_NONE = 0,   /* no transaction block */
    QUIVA_TX_OPEN = 1,   /* a transaction block is open */
    QUIVA_TX_FAILED = 2, /* the transaction block failed: it must be rolled back */
    QUIVA_TX_LOST = 3,   /* the session is lost, and any block with it */
};

typedef const quiva_driver_api* (*quiva_entry_fn)(void);

#ifdef __cplusplus
}
#endif

#endif /* QUIVA_DRIVER_H */
