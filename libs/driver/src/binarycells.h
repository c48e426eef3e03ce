// Results in the protocol's binary format. A bytea value in text comes as
// hex, twice its size, and libpq holds that text twice (its input buffer and
// the row's result) before anyone decodes it; in binary it comes as its bytes.
// libpq asks one format for every column of a statement, so binary is asked
// only when every column is of a type whose binary form gives back exactly
// the text the server would have written, whatever the session's settings.
// Only a table's select is asked so, on the table list's word that its
// columns are such (checked, and read again as text when wrong); a query
// comes as text, since its format is asked before its description is known.
#pragma once

#include "quiva_driver.h"

#include <cstdint>
#include <string>
#include <vector>

namespace morlin {

// Types read from their binary form: bytea, bool, int2/4/8, oid, text,
// varchar, bpchar, name, json, jsonb, uuid.
bool readableInBinary(uint32_t type);
// The readable types as an oid[] parameter ("{16,17,...}").
const std::string& readableTypesArray();

// Room for the text of one binary value other than bytea and the text types:
// a 64-bit integer or a uuid.
inline constexpr size_t kBinarySlotBytes = 40;

// The cell of a binary value of `type` (readableInBinary): bytea and the text
// types point at the value itself, the others at its text written into `slot`.
// False when the value is malformed for its type.
bool binaryCell(uint32_t type, const char* data, int len, char* slot, quiva_cell& out);

} // namespace morlin
