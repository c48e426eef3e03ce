#include "fieldtypes.h"

QString fieldTypeName(TFieldType type) {
    switch (type) {
    case ftString:
        return QStringLiteral("String");
    case ftWideString:
        return QStringLiteral("WideString");
    case ftSmallint:
        return QStringLiteral("Smallint");
    case ftInteger:
        return QStringLiteral("Integer");
    case ftLargeint:
        return QStringLiteral("Largeint");
    case ftBoolean:
        return QStringLiteral("Boolean");
    case ftFloat:
        return QStringLiteral("Float");
    case ftFMTBcd:
        return QStringLiteral("FMTBcd");
    case ftDate:
        return QStringLiteral("Date");
    case ftTime:
        return QStringLiteral("Time");
    case ftTimeStamp:
        return QStringLiteral("TimeStamp");
    case ftBytes:
        return QStringLiteral("Bytes");
    case ftVarBytes:
        return QStringLiteral("VarBytes");
    case ftBlob:
        return QStringLiteral("Blob");
    case ftMemo:
        return QStringLiteral("Memo");
    case ftWideMemo:
        return QStringLiteral("WideMemo");
    case ftUnknown:
        break;
    }
    return QStringLiteral("Unknown");
}

bool isLongFieldType(TFieldType type) {
    return type == ftBlob || type == ftMemo || type == ftWideMemo || type == ftBytes ||
           type == ftVarBytes;
}

QString longValuePlaceholder(TFieldType type, bool isNull) {
    const QString name = fieldTypeName(type);
    return QStringLiteral("(%1)").arg(isNull ? name : name.toUpper());
}

void takeColumnConstraints(TFieldDef& def, const quiva_column& column) {
    def.required = column.nullable == 0;
    def.readOnly = column.read_only != 0;
}

TFieldDef fieldDefFromColumn(const quiva_column& column, bool utf8) {
    TFieldDef d;
    d.name = QString::fromUtf8(column.name ? column.name : "");
    takeColumnConstraints(d, column);
    switch (column.kind) {
    case QUIVA_KIND_BYTES:
        d.type = ftBlob;
        d.storage = Storage::Bytes;
        break;
    case QUIVA_KIND_LONGTEXT:
        d.type = utf8 ? ftWideMemo : ftMemo;
        d.storage = Storage::Text;
        break;
    case QUIVA_KIND_STRING:
        d.type = utf8 ? ftWideString : ftString;
        d.size = column.size;
        d.storage = Storage::Text;
        break;
    case QUIVA_KIND_INT16:
        d.type = ftSmallint;
        d.storage = Storage::Int16;
        break;
    case QUIVA_KIND_INT32:
        d.type = ftInteger;
        d.storage = Storage::Int32;
        break;
    case QUIVA_KIND_INT64:
        d.type = ftLargeint;
        d.storage = Storage::Int64;
        break;
    case QUIVA_KIND_FLOAT32:
        d.type = ftFloat;
        d.storage = Storage::Float32;
        break;
    case QUIVA_KIND_FLOAT64:
        d.type = ftFloat;
        d.storage = Storage::Float64;
        break;
    case QUIVA_KIND_NUMERIC:
        d.type = ftFMTBcd;
        d.size = column.size;
        d.scale = column.scale;
        d.storage = Storage::Decimal;
        break;
    case QUIVA_KIND_BOOL:
        d.type = ftBoolean;
        d.storage = Storage::Bool;
        break;
    case QUIVA_KIND_DATE:
        d.type = ftDate;
        d.storage = Storage::Date;
        break;
    case QUIVA_KIND_TIME:
        d.type = ftTime;
        d.storage = Storage::Time;
        break;
    case QUIVA_KIND_TIMESTAMP:
        d.type = ftTimeStamp;
        d.storage = Storage::TimeStamp;
        break;
    case QUIVA_KIND_TIMESTAMPTZ:
        d.type = ftTimeStamp;
        d.storage = Storage::TimeStampTz;
        break;
    case QUIVA_KIND_TEXT:
    default:
        d.type = utf8 ? ftWideString : ftString;
        d.storage = Storage::Text;
        break;
    }
    return d;
}
