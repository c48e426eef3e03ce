// An open connection and the catalogue listings it hands out.
#pragma once

#include "pq.h"
#include "quiva_driver.h"

#include <cstdint>
#include <string>
#include <vector>

struct quiva_conn {
    morlin::Conn pg;
    std::string error;
    uint64_t statementCount = 0; // names this connection's prepared statements
    bool cursorOpen = false;
    // Prepared statements that could not be released yet (failed transaction).
    std::vector<std::string> unreleased;

    // list_tables(): names point into `tables`.
    morlin::Result tables;
    std::vector<const char*> tableNames;
    // list_indexes(): names point into `indexRows`.
    morlin::Result indexRows;
    std::vector<quiva_index> indexes;
    std::vector<const char*> indexColumns;

    int fail(std::string text) {
        error = std::move(text);
        return QUIVA_ERROR;
    }
};

namespace morlin {

int connect(const quiva_param* params, int count, quiva_conn** out, char* errbuf, size_t errlen);
const char* lastConnectParams();

int listTables(quiva_conn* conn, const char* const** names, int* count);
int listIndexes(quiva_conn* conn, const char* table, const quiva_index** indexes, int* count);

// Drops a prepared statement of this connection; inside a failed transaction
// the server refuses that, so it waits for releaseWaiting().
void releaseStatement(quiva_conn* conn, const std::string& name);
void releaseWaiting(quiva_conn* conn);

} // namespace morlin
