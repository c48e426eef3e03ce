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

void takeColumnConstraints(TFieldDef& def, const ColumnInfo& column) {
    def.required = !column.nullable;
    def.readOnly = column.readOnly;
}

TFieldDef fieldDefFromColumn(const ColumnInfo& column, bool utf8) {
    TFieldDef d;
    d.name = QString::fromUtf8(column.name);
    takeColumnConstraints(d, column);
    switch (column.kind) {
    case ColumnKind::Bytes:
        d.type = ftBlob;
        d.storage = Storage::Bytes;
        break;
    case ColumnKind::LongText:
        d.type = utf8 ? ftWideMemo : ftMemo;
        d.storage = Storage::Text;
        break;
    case ColumnKind::String:
        d.type = utf8 ? ftWideString : ftString;
        d.size = column.size;
        d.storage = Storage::Text;
        break;
    case ColumnKind::Int16:
        d.type = ftSmallint;
        d.storage = Storage::Int16;
        break;
    case ColumnKind::Int32:
        d.type = ftInteger;
        d.storage = Storage::Int32;
        break;
    case ColumnKind::Int64:
        d.type = ftLargeint;
        d.storage = Storage::Int64;
        break;
    case ColumnKind::Float32:
        d.type = ftFloat;
        d.storage = Storage::Float32;
        break;
    case ColumnKind::Float64:
        d.type = ftFloat;
        d.storage = Storage::Float64;
        break;
    case ColumnKind::Numeric:
        d.type = ftFMTBcd;
        d.size = column.size;
        d.scale = column.scale;
        d.storage = Storage::Decimal;
        break;
    case ColumnKind::Bool:
        d.type = ftBoolean;
        d.storage = Storage::Bool;
        break;
    case ColumnKind::Date:
        d.type = ftDate;
        d.storage = Storage::Date;
        break;
    case ColumnKind::Time:
        d.type = ftTime;
        d.storage = Storage::Time;
        break;
    case ColumnKind::TimeStamp:
        d.type = ftTimeStamp;
        d.storage = Storage::TimeStamp;
        break;
    case ColumnKind::TimeStampTz:
        d.type = ftTimeStamp;
        d.storage = Storage::TimeStampTz;
        break;
    case ColumnKind::Text:
    default:
        d.type = utf8 ? ftWideString : ftString;
        d.storage = Storage::Text;
        break;
    }
    return d;
}
