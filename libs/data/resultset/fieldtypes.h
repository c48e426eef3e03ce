// Field data types, field descriptions, and the mapping from a result's
// columns to them.
#pragma once

#include "resultcolumns.h"
#include "rowstore.h"

#include <QString>

// A fixed underlying type: a number outside the list (a stored setting, a
// caller's mistake) stays a defined value that reads as unknown.
enum TFieldType : int {
    ftUnknown,
    ftString,     // 8-bit text in the client encoding (held as its bytes)
    ftWideString, // Unicode text (held as UTF-8)
    ftSmallint,
    ftInteger,
    ftLargeint,
    ftBoolean,
    ftFloat,
    ftFMTBcd, // exact decimal, held as its decimal text
    ftDate,
    ftTime,
    ftTimeStamp,
    ftBytes,
    ftVarBytes,
    ftBlob,     // raw bytes
    ftMemo,     // long 8-bit text
    ftWideMemo, // long Unicode text
};

// Which of the window's two viewers shows a long value in full.
enum class FieldViewer {
    None,   // shown in the grid only
    Text,   // the memo viewer
    Binary, // the BLOB viewer
};

// What every layer needs to know about a field type, in one row per type.
struct FieldTypeTraits {
    TFieldType type;
    const char* name;     // as the placeholders show it: "Blob", "Memo", "WideMemo", ...
    bool isLong;          // the grid shows a placeholder; the full value is in a viewer
    bool editableInPlace; // typed into the grid's cell; for a wide memo the text replaces it
    bool wide;            // Unicode text held as UTF-8; the others hold bytes or binary values
    FieldViewer viewer;
};

// The type's row of the table in fieldtypes.cpp.
const FieldTypeTraits& fieldTypeTraits(TFieldType type);

// The type's name as the grid's placeholders use it: "Blob", "Memo", "WideMemo", ...
QString fieldTypeName(TFieldType type);
// Types whose values the grid shows only as a placeholder.
inline bool isLongFieldType(TFieldType type) {
    return fieldTypeTraits(type).isLong;
}
// "(%s)" with the type's name, in capitals when the value is not null:
// (BLOB)/(Blob), (MEMO)/(Memo), (WIDEMEMO)/(WideMemo).
QString longValuePlaceholder(TFieldType type, bool isNull);

// One column of a result set, as the provider describes it.
struct TFieldDef {
    QString name;
    TFieldType type = ftUnknown;
    int size = 0;  // characters for strings; precision for ftFMTBcd; 0 when not applicable
    int scale = 0; // ftFMTBcd
    bool required = false;
    bool readOnly = false;
    Storage storage = Storage::Text; // how the values are held (rowstore.h)
};

// A result's column -> field. `utf8` tells whether the client encoding is UTF8.
//
//   column kind      field type (UTF8 / other)       storage
//   Bytes            ftBlob                          bytes
//   LongText         ftWideMemo / ftMemo             text
//   String           ftWideString / ftString, size n text
//   Text             ftWideString / ftString, size 0 text: uuid, enums, arrays, intervals ...
//                                                    read like any string in the grid
//   Int16/32/64      ftSmallint/ftInteger/ftLargeint binary
//   Float32/64       ftFloat                         float / double; "NaN", "Infinity" and
//                                                    any text that the double does not format
//                                                    back to are shown as the server wrote them
//   Numeric          ftFMTBcd (size = precision)     decimal text, never a double
//   Bool             ftBoolean                       1 byte; shown "True"/"False"
//   Date, Time       ftDate, ftTime                  days / microseconds
//   TimeStamp(Tz)    ftTimeStamp                     microseconds (+ offset), shown as written
// NOT NULL columns are required; read-only columns stay read-only.
TFieldDef fieldDefFromColumn(const ColumnInfo& column, bool utf8);
