// One row of COPY's text format, as COPY ... TO STDOUT sends it: the values
// split at the tabs, each with its escapes undone, \N a NULL.
#pragma once

#include "quiva_driver.h"

#include <cstddef>

namespace copytext {

// Splits the row in `line` (`len` bytes, its line break at the end or not)
// in place into `columns` cells: a value's bytes with its escapes undone and
// a NUL after them, or {nullptr, -1} for a NULL. `line[len]` must be
// writable (libpq ends each row it hands out with a NUL). False when the
// row does not hold exactly `columns` values, or ends inside an escape.
bool splitRow(char* line, size_t len, quiva_cell* cells, size_t columns);

} // namespace copytext
