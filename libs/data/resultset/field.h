// A field: one column of an open client-side result set, seen through its
// current row (the edit buffer while the row is being edited or inserted).
// Fields are made when the result set opens and destroyed when it closes.
#pragma once

#include "fieldtypes.h"
#include "rowstore.h"

#include <QByteArray>
#include <QString>
#include <QVariant>

class TClientDataSet;

class TField {
public:
    TField(TClientDataSet* dataSet, int index, TFieldDef def);
    TField(const TField&) = delete;
    TField& operator=(const TField&) = delete;

    TClientDataSet* DataSet() const { return dataSet_; }
    int Index() const { return index_; }
    const QString& FieldName() const { return def_.name; }
    TFieldType DataType() const { return def_.type; }
    int Size() const { return def_.size; }
    int Scale() const { return def_.scale; }
    bool Required() const { return def_.required; }
    bool ReadOnly() const { return def_.readOnly; }
    void setReadOnly(bool readOnly) { def_.readOnly = readOnly; }
    // ftBlob, ftMemo, ftWideMemo (and the byte arrays): shown as placeholders.
    bool IsBlob() const { return isLongFieldType(def_.type); }
    // The field and its result set take changes.
    bool CanModify() const;

    // --- the current row ------------------------------------------------
    bool IsNull() const;
    // The value as text: texts and memos in full, a BLOB's bytes one
    // character per byte, numbers, dates and times as the server wrote them.
    QString AsString() const;
    // For the grid: long types give their placeholder, booleans "True"/"False".
    QString DisplayText() const;
    // What an in-place editor starts from: DisplayText() for long types, else AsString().
    QString Text() const;
    qint32 AsInteger() const;
    qint64 AsLargeInt() const;
    double AsFloat() const;
    bool AsBoolean() const;
    // Texts and memos: their bytes (UTF-8 for wide types); BLOBs: the raw bytes.
    QByteArray AsBytes() const;
    QString AsWideString() const { return AsString(); }
    QVariant Value() const; // null: an invalid QVariant; dates, times, decimals: their text

    // Setting needs the row in edit or insert mode and a field that is not
    // read-only. Empty text or bytes set null (an edit to empty is null; an
    // empty value from the server is not). Text that is no valid value of
    // the type raises EDatabaseError naming the value and the type.
    void setAsString(const QString& text);
    void setText(const QString& text) { setAsString(text); }
    void setAsInteger(qint32 value) { setAsLargeInt(value); }
    void setAsLargeInt(qint64 value);
    void setAsFloat(double value);
    void setAsBoolean(bool value);
    void setAsBytes(const QByteArray& bytes);
    void setAsWideString(const QString& text) { setAsString(text); }
    void setValue(const QVariant& value);
    void Clear();

    // --- any row, by its 0-based position in the result set's order --------
    bool isNullAt(int row) const;
    QString asStringAt(int row) const;
    QString displayTextAt(int row) const;

private:
    friend class TClientDataSet;
    QString textOf(const CellValue& v) const;
    QString displayOf(const CellValue& v) const;
    QVariant variantOf(const CellValue& v) const;
    CellValue parse(const QString& text) const;
    CellValue fromInteger(qint64 value) const;
    [[noreturn]] void invalid(const QString& text, const char* what) const;
    [[noreturn]] void outOfRange(const QString& value, const QString& lo, const QString& hi) const;
    void assign(CellValue v);
    bool assignNullIfEmpty(qsizetype size);

    TClientDataSet* dataSet_;
    int index_;
    TFieldDef def_;
};
