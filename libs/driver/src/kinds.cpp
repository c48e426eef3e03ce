#include "kinds.h"

#include "quiva_driver.h"
#include "typeoids.h"

namespace morlin {
namespace {

using namespace oids;

constexpr int varHeader = 4;   // typmods of varchar, bpchar and numeric count a 4-byte header
constexpr int nameLength = 63; // NAMEDATALEN - 1

} // namespace

// Server type          kind            size / scale
// int2, int4, int8     INT16/32/64
// float4, float8       FLOAT32/64
// numeric(p,s)         NUMERIC         p / s (0 / 0 when unconstrained)
// bool                 BOOL
// date                 DATE
// time                 TIME            (timetz has no kind of its own: TEXT)
// timestamp            TIMESTAMP
// timestamptz          TIMESTAMPTZ
// bytea                BYTES
// varchar(n), char(n)  STRING          n
// name                 STRING          63
// text, varchar, bpchar without length, json, jsonb, xml
//                      LONGTEXT
// anything else        TEXT            (enums, uuid, inet, interval, arrays, ranges,
//                                       composites, money, timetz, "char", oid, ...)
Kind kindOf(uint32_t type, int typmod) {
    switch (type) {
    case INT2OID:
        return {QUIVA_KIND_INT16};
    case INT4OID:
        return {QUIVA_KIND_INT32};
    case INT8OID:
        return {QUIVA_KIND_INT64};
    case FLOAT4OID:
        return {QUIVA_KIND_FLOAT32};
    case FLOAT8OID:
        return {QUIVA_KIND_FLOAT64};
    case NUMERICOID: {
        if (typmod < varHeader) return {QUIVA_KIND_NUMERIC};
        const int mod = typmod - varHeader;
        // The scale is an 11-bit signed field since PostgreSQL 15 (numeric(3, -2) is valid).
        return {QUIVA_KIND_NUMERIC, (mod >> 16) & 0xffff, ((mod & 0x7ff) ^ 1024) - 1024};
    }
    case BOOLOID:
        return {QUIVA_KIND_BOOL};
    case DATEOID:
        return {QUIVA_KIND_DATE};
    case TIMEOID:
        return {QUIVA_KIND_TIME};
    case TIMESTAMPOID:
        return {QUIVA_KIND_TIMESTAMP};
    case TIMESTAMPTZOID:
        return {QUIVA_KIND_TIMESTAMPTZ};
    case BYTEAOID:
        return {QUIVA_KIND_BYTES};
    case VARCHAROID:
    case BPCHAROID:
        if (typmod >= varHeader) return {QUIVA_KIND_STRING, typmod - varHeader};
        return {QUIVA_KIND_LONGTEXT};
    case NAMEOID:
        return {QUIVA_KIND_STRING, nameLength};
    case TEXTOID:
    case JSONOID:
    case JSONBOID:
    case XMLOID:
        return {QUIVA_KIND_LONGTEXT};
    default:
        return {QUIVA_KIND_TEXT};
    }
}

} // namespace morlin
