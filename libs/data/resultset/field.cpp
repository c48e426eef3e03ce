/*
 * Converts between stored cells (CellValue) and the text, numbers, bytes and variants that callers
 * use. Reads take the cell at the result set's cursor, count a missing row as null, and convert by
 * the column's storage. Writes run the other way: checkSettable first, then a cell is built,
 * mostly by parse or fromInteger, and assign hands it to the result set. Since conversion comes
 * before assign, a refused value throws EDatabaseError and nothing is written.
 */
#include "field.h"

#include "clientdataset.h"
#include "errors.h"
#include "valuetext.h"

#include <cfloat>
#include <cmath>
#include <limits>

namespace {

// Decides the encoding of Text cells: UTF-8 for wide types, one Latin-1 byte per character for the
// rest. textOf and parse must both follow it, or text would not read back as written.
bool isWide(TFieldType t) {
    return fieldTypeTraits(t).wide;
}

std::string utf8(const QString& s) {
    return s.toStdString();
}

// Fills in both bounds whatever it returns; they are a usable range only when the result is true.
bool intRange(Storage s, int64_t& lo, int64_t& hi) {
    const StorageTraits& t = storageTraits(s);
    lo = t.minInt;
    hi = t.maxInt;
    return t.integer;
}

bool isIntStorage(Storage s) {
    return storageTraits(s).integer;
}

} // namespace

TField::TField(TClientDataSet* dataSet, int index, TFieldDef def)
    : dataSet_(dataSet), index_(index), def_(std::move(def)) {}

bool TField::CanModify() const {
    return !def_.readOnly && dataSet_->CanModify();
}

// ---------------------------------------------------------------- reading

QString TField::textOf(const CellValue& v) const {
    // Null and an empty value give the same empty text here; only IsNull tells them apart.
    if (v.null) return {};
    if (def_.storage == Storage::Text && isWide(def_.type)) return QString::fromUtf8(v.bytes);
    if (isVarStorage(def_.storage))
        return QString::fromLatin1(v.bytes); // one character per byte, so it reads back the same
    std::string s;
    dataSet_->store().formatValue(def_.storage, v, s);
    return QString::fromStdString(s);
}

QString TField::displayOf(const CellValue& v) const {
    // Only null reads in the null form: an empty value the server sent is a value.
    if (IsBlob()) return longValuePlaceholder(def_.type, v.null);
    return textOf(v);
}

QVariant TField::variantOf(const CellValue& v) const {
    if (v.null) return {};
    switch (def_.storage) {
    case Storage::Int16:
    case Storage::Int32:
        return QVariant(int(v.i));
    case Storage::Int64:
        return QVariant(qlonglong(v.i));
    case Storage::Bool:
        return QVariant(v.i != 0);
    case Storage::Float32:
    case Storage::Float64:
        return QVariant(v.f);
    case Storage::Bytes:
        // Built from pointer and size to force a copy, so the variant can outlive the row store's
        // memory.
        return QVariant(QByteArray(v.bytes.constData(), v.bytes.size()));
    default:
        // Decimals leave as text too, which keeps digits that a double would lose.
        return QVariant(textOf(v));
    }
}

bool TField::IsNull() const {
    const int cur = dataSet_->currentIndex();
    return cur < 0 || dataSet_->cellIsNull(cur, index_);
}

QString TField::AsString() const {
    const int cur = dataSet_->currentIndex();
    return cur < 0 ? QString() : textOf(dataSet_->cellAt(cur, index_));
}

QString TField::DisplayText() const {
    const int cur = dataSet_->currentIndex();
    return displayOf(cur < 0 ? CellValue() : dataSet_->cellAt(cur, index_));
}

QString TField::Text() const {
    return IsBlob() ? DisplayText() : AsString();
}

// Null or no row gives 0, integers and booleans give their stored number, floats are rounded, and
// every other storage is parsed from its text.
qint64 TField::AsLargeInt() const {
    const int cur = dataSet_->currentIndex();
    const CellValue v = cur < 0 ? CellValue() : dataSet_->cellAt(cur, index_);
    if (v.null) return 0;
    if (isIntStorage(def_.storage) || def_.storage == Storage::Bool) return v.i;
    if (def_.storage == Storage::Float32 || def_.storage == Storage::Float64) {
        // The limit lies just below 2^63 (about 9.22e18), so llround cannot overflow; NaN and the
        // infinities are refused as well.
        if (!std::isfinite(v.f) || std::fabs(v.f) >= 9.2e18) invalid(textOf(v), "integer");
        // Halves round away from zero: 2.5 reads as 3 and -2.5 as -3. setAsFloat is stricter and
        // refuses fractions for integer columns.
        return qint64(std::llround(v.f));
    }
    const QString text = textOf(v);
    int64_t i = 0;
    if (!valuetext::parseInt(utf8(text.trimmed()), i)) invalid(text, "integer");
    return i;
}

qint32 TField::AsInteger() const {
    // The value is fetched in 64 bits and then narrowed: 3000000000 is fine for AsLargeInt but
    // throws here instead of wrapping.
    const qint64 v = AsLargeInt();
    if (v < std::numeric_limits<qint32>::min() || v > std::numeric_limits<qint32>::max())
        invalid(QString::number(v), "integer");
    return qint32(v);
}

double TField::AsFloat() const {
    const int cur = dataSet_->currentIndex();
    const CellValue v = cur < 0 ? CellValue() : dataSet_->cellAt(cur, index_);
    if (v.null) return 0;
    // Exact only up to 2^53; a larger integer may come out as its nearest double.
    if (isIntStorage(def_.storage) || def_.storage == Storage::Bool) return double(v.i);
    if (def_.storage == Storage::Float32 || def_.storage == Storage::Float64) return v.f;
    const QString text = textOf(v);
    double d = 0;
    if (!valuetext::parseDouble(utf8(text.trimmed()), d)) invalid(text, "floating point");
    return d;
}

bool TField::AsBoolean() const {
    const int cur = dataSet_->currentIndex();
    const CellValue v = cur < 0 ? CellValue() : dataSet_->cellAt(cur, index_);
    if (v.null) return false;
    if (isIntStorage(def_.storage) || def_.storage == Storage::Bool) return v.i != 0;
    const QString text = textOf(v);
    bool b = false;
    if (!valuetext::parseBool(utf8(text.trimmed()), b)) invalid(text, "boolean");
    return b;
}

QByteArray TField::AsBytes() const {
    const int cur = dataSet_->currentIndex();
    const CellValue v = cur < 0 ? CellValue() : dataSet_->cellAt(cur, index_);
    if (v.null) return {};
    if (isVarStorage(def_.storage))
        return QByteArray(v.bytes.constData(),
                          v.bytes.size()); // a copy: the store's memory goes on Close
    // Storages without bytes of their own, such as integers and dates, give their text in UTF-8.
    return textOf(v).toUtf8();
}

QVariant TField::Value() const {
    const int cur = dataSet_->currentIndex();
    return variantOf(cur < 0 ? CellValue() : dataSet_->cellAt(cur, index_));
}

// These three take a position in the order, so they neither read nor move the cursor.
bool TField::isNullAt(int row) const {
    return dataSet_->cellIsNull(row, index_);
}
QString TField::asStringAt(int row) const {
    return textOf(dataSet_->cellAt(row, index_));
}
QString TField::displayTextAt(int row) const {
    return displayOf(dataSet_->cellAt(row, index_));
}

// ---------------------------------------------------------------- writing

void TField::invalid(const QString& text, const char* what) const {
    // Both arguments go into one arg() call, so a "%2" inside the user's text is not taken for a
    // placeholder. Chained calls would replace it.
    throw EDatabaseError(
        QStringLiteral("'%1' is not a valid %2 value").arg(text, QString::fromLatin1(what)));
}

void TField::outOfRange(const QString& value, const QString& lo, const QString& hi) const {
    throw EDatabaseError(
        QStringLiteral("%1 is not a valid value for field '%2'. The allowed range is %3 to %4")
            .arg(value, def_.name, lo, hi));
}

// Holds the range check for integers, typed ones included, since parse ends here for them. The two
// cannot call each other endlessly: parse comes back only for the integer storages, which the
// first branch takes.
CellValue TField::fromInteger(qint64 value) const {
    CellValue v;
    v.null = false;
    int64_t lo, hi;
    if (intRange(def_.storage, lo, hi)) {
        if (value < lo || value > hi)
            outOfRange(QString::number(value), QString::number(lo), QString::number(hi));
        v.i = value;
    } else if (def_.storage == Storage::Bool) {
        v.i = value != 0;
    } else if (def_.storage == Storage::Float32 || def_.storage == Storage::Float64) {
        v.f = double(value);
    } else {
        // Decimals, texts and dates get the digits as if typed, so a decimal's precision is
        // checked here too.
        return parse(QString::number(value));
    }
    return v;
}

CellValue TField::parse(const QString& text) const {
    CellValue v;
    v.null = false;
    // Only the typed values use the trimmed copy. Text and Bytes take the original, so spaces
    // around a text are kept.
    const std::string t = utf8(text.trimmed());
    switch (def_.storage) {
    case Storage::Text:
        v.bytes = isWide(def_.type) ? text.toUtf8() : text.toLatin1();
        return v;
    case Storage::Bytes:
        v.bytes = text.toLatin1();
        return v;
    case Storage::Decimal: {
        std::string out;
        if (!valuetext::normalizeDecimal(t, out)) invalid(text, "decimal");
        // A numeric(p, s) column takes what the server would store: the value
        // rounded to its scale, and nothing past its precision.
        if (def_.size > 0 && !valuetext::fitDecimal(out, def_.size, def_.scale)) {
            // For precision 5 and scale 2 the range in the message is -999.99 to 999.99.
            const QString largest =
                QString::fromStdString(valuetext::largestDecimal(def_.size, def_.scale));
            outOfRange(QString::fromStdString(t), QLatin1Char('-') + largest, largest);
        }
        v.bytes = QByteArray::fromStdString(out);
        return v;
    }
    case Storage::Int16:
    case Storage::Int32:
    case Storage::Int64: {
        int64_t i = 0;
        // Malformed text fails here as no integer; a well-formed number too big for the column
        // fails in fromInteger with the allowed range.
        if (!valuetext::parseInt(t, i)) invalid(text, "integer");
        return fromInteger(i);
    }
    case Storage::Bool: {
        bool b = false;
        if (!valuetext::parseBool(t, b)) invalid(text, "boolean");
        v.i = b;
        return v;
    }
    case Storage::Float32:
    case Storage::Float64: {
        double d = 0;
        // A finite number beyond FLT_MAX, such as 1e39, would not fit a Float32 column. The
        // isfinite test keeps an infinity that parsed as such from being refused.
        if (!valuetext::parseDouble(t, d) ||
            (def_.storage == Storage::Float32 && std::isfinite(d) && std::fabs(d) > FLT_MAX))
            invalid(text, "floating point");
        v.f = d;
        return v;
    }
    case Storage::Date: {
        // A date is held in the integer member as a number of days.
        int32_t days = 0;
        if (!dataSet_->sessionFormat().parseDate(t, days)) invalid(text, "date");
        v.i = days;
        return v;
    }
    case Storage::Time: {
        bool hasOffset = false;
        int32_t offset = 0;
        // Like the server's time type, a time of day ignores an offset.
        if (!valuetext::parseTime(t, v.i, hasOffset, offset)) invalid(text, "time");
        return v;
    }
    case Storage::TimeStamp:
        if (!dataSet_->sessionFormat().parseTimestamp(t, v.i)) invalid(text, "timestamp");
        return v;
    case Storage::TimeStampTz: {
        // Read in the session's zone; when that is not known, a text without a
        // zone keeps the offset (or abbreviation) the value had.
        const int cur = dataSet_->currentIndex();
        const CellValue old = cur < 0 ? CellValue() : dataSet_->cellAt(cur, index_);
        // These must be set before the call, as that is how the old offset and abbreviation reach
        // the parser; a null or missing old value starts from 0.
        v.offset = old.null ? 0 : old.offset;
        v.abbrev = old.null ? 0 : old.abbrev;
        if (!dataSet_->sessionFormat().parseTimestampTz(t, v.i, v.offset, v.abbrev))
            invalid(text, "timestamp");
        return v;
    }
    }
    return v;
}

// Every setter ends here, after calling checkSettable itself.
void TField::assign(CellValue v) {
    dataSet_->setCell(index_, std::move(v));
}

// The one rule for an edit that leaves nothing, from the grid's cell or a
// viewer, as text or as bytes: it stores null, so an emptied long value
// shows its null placeholder.
bool TField::assignNullIfEmpty(qsizetype size) {
    if (size != 0) return false;
    assign(CellValue());
    return true;
}

void TField::setAsString(const QString& text) {
    // Comes before parsing, so a row that is not being edited is reported as such, not as bad
    // text.
    dataSet_->checkSettable(index_);
    // The size is taken untrimmed: a text of two spaces is not empty and goes to parse, where a
    // Text column stores it as it is.
    if (!assignNullIfEmpty(text.size())) assign(parse(text));
}

void TField::setAsLargeInt(qint64 value) {
    dataSet_->checkSettable(index_);
    assign(fromInteger(value));
}

void TField::setAsFloat(double value) {
    dataSet_->checkSettable(index_);
    CellValue v;
    v.null = false;
    if (def_.storage == Storage::Float32 || def_.storage == Storage::Float64) {
        v.f = value;
        assign(std::move(v));
        return;
    }
    std::string text;
    valuetext::formatDouble(value, text);
    // An integer column takes whole numbers only: 2.0 is stored as 2, while 2.5 throws. The size
    // limit also keeps the cast to qint64 below defined.
    if (isIntStorage(def_.storage) &&
        (!std::isfinite(value) || value != std::trunc(value) || std::fabs(value) >= 9.2e18))
        invalid(QString::fromStdString(text), "integer");
    // A whole number must still pass the column's own range in fromInteger; other storages parse
    // the formatted text.
    if (isIntStorage(def_.storage))
        assign(fromInteger(qint64(value)));
    else
        assign(parse(QString::fromStdString(text)));
}

void TField::setAsBoolean(bool value) {
    dataSet_->checkSettable(index_);
    // These columns store 1 or 0; a Text column gets the word instead.
    if (def_.storage == Storage::Bool || isIntStorage(def_.storage))
        assign(fromInteger(value ? 1 : 0));
    else
        assign(parse(value ? QStringLiteral("True") : QStringLiteral("False")));
}

void TField::setAsBytes(const QByteArray& bytes) {
    dataSet_->checkSettable(index_);
    if (assignNullIfEmpty(bytes.size())) return;
    // Bytes are stored undecoded, so for a text column they must already be in its encoding.
    // Decimal is left out because its bytes are digits that parse has to check and round.
    if (isVarStorage(def_.storage) && def_.storage != Storage::Decimal) {
        CellValue v;
        v.null = false;
        v.bytes = bytes;
        assign(std::move(v));
    } else {
        assign(parse(QString::fromUtf8(bytes)));
    }
}

void TField::setValue(const QVariant& value) {
    if (value.isNull() || !value.isValid()) {
        Clear();
        return;
    }
    // The choice follows the variant's type, not the column's; the setter called then converts to
    // the column's storage.
    switch (value.typeId()) {
    case QMetaType::QByteArray:
        setAsBytes(value.toByteArray());
        break;
    case QMetaType::Bool:
        setAsBoolean(value.toBool());
        break;
    case QMetaType::Int:
    case QMetaType::UInt:
    case QMetaType::LongLong:
    case QMetaType::Short:
    case QMetaType::UShort:
        setAsLargeInt(value.toLongLong());
        break;
    case QMetaType::Double:
    case QMetaType::Float:
        setAsFloat(value.toDouble());
        break;
    // Unsigned 64-bit values come here too: as text, one above 9223372036854775807 is not wrapped
    // to a negative number.
    default:
        setAsString(value.toString());
        break;
    }
}

void TField::Clear() {
    // Required is not looked at here; Post checks it, so a required field may be empty while the
    // row is being edited.
    dataSet_->checkSettable(index_);
    assign(CellValue());
}
