// Running a statement and reading its rows as they arrive.
#pragma once

#include "quiva_driver.h"

namespace morlin {

int execute(quiva_conn* conn, const char* sql, const char* table, quiva_cursor** out);
int columnCount(quiva_cursor* cursor);
const quiva_column* columns(quiva_cursor* cursor);
int fetch(quiva_cursor* cursor, const quiva_cell** cells);
int indexes(quiva_cursor* cursor, const quiva_index** indexes, int* count);
void close(quiva_cursor* cursor);
const char* rowMode();
const char* rowMode(quiva_cursor* cursor);

} // namespace morlin
