// A result's columns, cells and table indexes as the data layer reads them,
// whichever driver delivered them (driverloader.cpp maps the driver's own).
#pragma once

#include <QByteArray>
#include <QString>
#include <QStringList>
#include <cstdint>

// What a column's values are; fieldtypes.h maps kinds to field types.
enum class ColumnKind {
    Text,     // any other type, shown as the server's text output
    LongText, // unbounded text: text, varchar without length, json, jsonb, xml
    String,   // bounded text: varchar(n), char(n), name; size = n characters
    Int16,
    Int32,
    Int64,
    Float32,
    Float64,
    Numeric, // exact decimal; size = precision, scale = scale (0/0: unconstrained)
    Bool,
    Date,
    Time,
    TimeStamp,
    TimeStampTz,
    Bytes,    // bytea, its cells in the session's bytea_output (hex or escape)
    RawBytes, // bytea, its cells the bytes themselves (binary transfer)
};

struct ColumnInfo {
    QByteArray name; // as the server named it, UTF-8
    ColumnKind kind = ColumnKind::Text;
    int size = 0; // see ColumnKind; 0 when not applicable
    int scale = 0;
    bool nullable = true; // false for a NOT NULL column of a table
    bool readOnly = false;
};

// One value of a row: the server's text output (bytea in the session's
// bytea_output, or as it is for RawBytes), data[len] a NUL byte; len < 0 for SQL NULL. Laid out as the
// driver's cell, so a fetched row is read in place (driverloader.cpp).
struct CellText {
    const char* data;
    int64_t len;
};

struct IndexInfo {
    QString name;
    QStringList columns;
    bool primary = false;
    bool unique = false;
};
