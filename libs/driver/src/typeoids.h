// The built-in types the driver knows without asking the server: their oids
// and names are fixed across server versions (pg_type.dat). One table: the
// constants name the types the driver reads by oid, the list gives the names
// of those a result shows most; any other type's name is asked for once per
// connection.
#pragma once

#include <cstdint>
#include <string>

namespace morlin::oids {

enum : uint32_t {
    BOOLOID = 16,
    BYTEAOID = 17,
    NAMEOID = 19,
    INT8OID = 20,
    INT2OID = 21,
    INT4OID = 23,
    TEXTOID = 25,
    OIDOID = 26,
    JSONOID = 114,
    XMLOID = 142,
    FLOAT4OID = 700,
    FLOAT8OID = 701,
    BPCHAROID = 1042,
    VARCHAROID = 1043,
    DATEOID = 1082,
    TIMEOID = 1083,
    TIMESTAMPOID = 1114,
    TIMESTAMPTZOID = 1184,
    NUMERICOID = 1700,
    UUIDOID = 2950,
    JSONBOID = 3802,
};

} // namespace morlin::oids

namespace morlin {

// The name of a built-in type, known without asking the server; nullptr for others.
const std::string* builtinTypeName(uint32_t type);

} // namespace morlin
