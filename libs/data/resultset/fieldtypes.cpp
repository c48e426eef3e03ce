#include "fieldtypes.h"

#include <array>

namespace {

using enum FieldViewer;

// One row per TFieldType, in its order. The long byte arrays have no viewer
// (no driver kind maps to them); wide memos are the one long type that the
// grid's cell edits.
// clang-format off
constexpr std::array<FieldTypeTraits, ftWideMemo + 1> traitsTable{{
    // type        name          long    in place wide    viewer
    {ftUnknown,    "Unknown",    false,  false,  false,  None},
    {ftString,     "String",     false,  true,   false,  None},
    {ftWideString, "WideString", false,  true,   true,   None},
    {ftSmallint,   "Smallint",   false,  true,   false,  None},
    {ftInteger,    "Integer",    false,  true,   false,  None},
    {ftLargeint,   "Largeint",   false,  true,   false,  None},
    {ftBoolean,    "Boolean",    false,  true,   false,  None},
    {ftFloat,      "Float",      false,  true,   false,  None},
    {ftFMTBcd,     "FMTBcd",     false,  true,   false,  None},
    {ftDate,       "Date",       false,  true,   false,  None},
    {ftTime,       "Time",       false,  true,   false,  None},
    {ftTimeStamp,  "TimeStamp",  false,  true,   false,  None},
    {ftBytes,      "Bytes",      true,   false,  false,  None},
    {ftVarBytes,   "VarBytes",   true,   false,  false,  None},
    {ftBlob,       "Blob",       true,   false,  false,  Binary},
    {ftMemo,       "Memo",       true,   false,  false,  Text},
    {ftWideMemo,   "WideMemo",   true,   true,   true,   Text},
}};
// clang-format on

constexpr bool rowsInTypeOrder() {
    for (size_t i = 0; i < traitsTable.size(); ++i)
        if (traitsTable[i].type != TFieldType(i)) return false;
    return true;
}
static_assert(rowsInTypeOrder(), "one row per TFieldType, in its order");

} // namespace

const FieldTypeTraits& fieldTypeTraits(TFieldType type) {
    const auto i = size_t(type);
    return traitsTable[i < traitsTable.size() ? i : size_t(ftUnknown)];
}

QString fieldTypeName(TFieldType type) {
    return QString::fromLatin1(fieldTypeTraits(type).name);
}

QString longValuePlaceholder(TFieldType type, bool isNull) {
    const QString name = fieldTypeName(type);
    return QStringLiteral("(%1)").arg(isNull ? name : name.toUpper());
}

namespace {

// How each kind of server column is held: its field type (8-bit and UTF-8
// sessions differ for texts) and its storage. One row per ColumnKind, in its order.
struct KindMapping {
    ColumnKind kind;
    TFieldType type8Bit;
    TFieldType typeUtf8;
    Storage storage;
    bool sized; // the column's size (and scale) describe the field
};
// clang-format off
constexpr std::array<KindMapping, size_t(ColumnKind::RawBytes) + 1> kKindMappings{{
    // kind                     8-bit          UTF-8          storage                sized
    {ColumnKind::Text,          ftString,      ftWideString,  Storage::Text,         false},
    {ColumnKind::LongText,      ftMemo,        ftWideMemo,    Storage::Text,         false},
    {ColumnKind::String,        ftString,      ftWideString,  Storage::Text,         true},
    {ColumnKind::Int16,         ftSmallint,    ftSmallint,    Storage::Int16,        false},
    {ColumnKind::Int32,         ftInteger,     ftInteger,     Storage::Int32,        false},
    {ColumnKind::Int64,         ftLargeint,    ftLargeint,    Storage::Int64,        false},
    {ColumnKind::Float32,       ftFloat,       ftFloat,       Storage::Float32,      false},
    {ColumnKind::Float64,       ftFloat,       ftFloat,       Storage::Float64,      false},
    {ColumnKind::Numeric,       ftFMTBcd,      ftFMTBcd,      Storage::Decimal,      true},
    {ColumnKind::Bool,          ftBoolean,     ftBoolean,     Storage::Bool,         false},
    {ColumnKind::Date,          ftDate,        ftDate,        Storage::Date,         false},
    {ColumnKind::Time,          ftTime,        ftTime,        Storage::Time,         false},
    {ColumnKind::TimeStamp,     ftTimeStamp,   ftTimeStamp,   Storage::TimeStamp,    false},
    {ColumnKind::TimeStampTz,   ftTimeStamp,   ftTimeStamp,   Storage::TimeStampTz,  false},
    {ColumnKind::Bytes,         ftBlob,        ftBlob,        Storage::Bytes,        false},
    {ColumnKind::RawBytes,      ftBlob,        ftBlob,        Storage::Bytes,        false},
}};
// clang-format on

constexpr bool kindRowsInOrder() {
    for (size_t i = 0; i < kKindMappings.size(); ++i)
        if (size_t(kKindMappings[i].kind) != i) return false;
    return true;
}
static_assert(kindRowsInOrder(), "one row per ColumnKind, in its order");

} // namespace

TFieldDef fieldDefFromColumn(const ColumnInfo& column, bool utf8) {
    TFieldDef d;
    d.name = QString::fromUtf8(column.name);
    d.required = !column.nullable;
    d.readOnly = column.readOnly;
    // A kind this build does not know reads as text.
    const auto k = size_t(column.kind);
    const KindMapping& m = kKindMappings[k < kKindMappings.size() ? k : size_t(ColumnKind::Text)];
    d.type = utf8 ? m.typeUtf8 : m.type8Bit;
    d.storage = m.storage;
    if (m.sized) {
        d.size = column.size;
        d.scale = column.scale;
    }
    return d;
}
