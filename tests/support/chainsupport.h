// In-memory result-set chains for unit tests and benchmarks: SQL datasets
// whose rows live in memory, the chain over them, and the message of an error.
#pragma once

#include "clientdataset.h"
#include "errorof.h"
#include "errors.h"
#include "provider.h"
#include "providersource.h"

#include <QByteArray>
#include <QList>
#include <QStringList>
#include <functional>
#include <optional>
#include <string>
#include <utility>
#include <vector>

struct FakeColumn {
    QByteArray name;
    ColumnKind kind = ColumnKind::Text;
    bool nullable = true;
    bool readOnly = false;
    int size = 0;
    int scale = 0;
};

using FakeRow = std::vector<std::optional<QByteArray>>; // nullopt: SQL NULL

// A row from texts: a null QString (QString()) stands for SQL NULL.
inline FakeRow row(const QStringList& texts) {
    FakeRow r;
    for (const QString& t : texts)
        r.push_back(t.isNull() ? std::nullopt : std::optional<QByteArray>(t.toUtf8()));
    return r;
}

// An in-memory SQL dataset: columns as the driver describes them, rows handed
// out front to back by rowAt().
class MemorySource : public TProviderSource {
public:
    MemorySource(std::vector<FakeColumn> columns, QString statement = {}, bool table = false,
                 std::vector<IndexInfo> indexes = {})
        : statement_(std::move(statement)), table_(table), indexes_(std::move(indexes)) {
        for (const FakeColumn& c : columns)
            columns_.push_back({c.name, c.kind, c.size, c.scale, c.nullable, c.readOnly});
        cells_.resize(columns_.size());
    }

    QString name = QStringLiteral("SQLQuery1");
    bool active = true;
    bool utf8 = true;
    SessionSettings session; // the server's settings the rows were written in
    int failAtRow = -1;      // a driver error when this row is fetched
    int fetched = 0;

    const QString& Name() const override { return name; }
    bool Active() const override { return active; }
    int columnCount() const override { return int(columns_.size()); }
    std::vector<ColumnInfo> columns() const override { return columns_; }
    bool clientEncodingIsUtf8() const override { return utf8; }
    SessionSettings sessionSettings() const override { return session; }
    const CellText* fetch() override {
        if (fetched == failAtRow)
            throw EDatabaseError(QStringLiteral("server closed the connection unexpectedly"));
        if (!rowAt(fetched, cells_)) return nullptr;
        ++fetched;
        return cells_.data();
    }
    const QString& statementText() const override { return statement_; }
    bool isTable() const override { return table_; }
    std::vector<IndexInfo> indexes() override { return indexes_; }

    // Ready to be read again, as a reopened SQL dataset would be.
    void rewind() { fetched = 0; }

protected:
    // Fills one cell per column for `row`; false past the last row.
    virtual bool rowAt(int row, std::vector<CellText>& cells) = 0;

private:
    std::vector<ColumnInfo> columns_;
    QString statement_;
    bool table_;
    std::vector<IndexInfo> indexes_;
    std::vector<CellText> cells_;
};

// Rows given in full, as server texts.
class FakeSource : public MemorySource {
public:
    FakeSource(std::vector<FakeColumn> columns, std::vector<FakeRow> rows, QString statement = {},
               bool table = false, std::vector<IndexInfo> indexes = {})
        : MemorySource(columns, std::move(statement), table, std::move(indexes)),
          rows_(asServerTexts(columns, std::move(rows))) {}

protected:
    bool rowAt(int row, std::vector<CellText>& cells) override {
        if (size_t(row) >= rows_.size()) return false;
        const FakeRow& values = rows_[size_t(row)];
        cells.resize(values.size());
        for (size_t c = 0; c < values.size(); ++c)
            cells[c] = values[c] ? CellText{values[c]->constData(), values[c]->size()}
                                 : CellText{nullptr, -1};
        return true;
    }

private:
    // Rows give bytea as its bytes; the server writes it in hex.
    static std::vector<FakeRow> asServerTexts(const std::vector<FakeColumn>& columns,
                                              std::vector<FakeRow> rows) {
        for (FakeRow& r : rows)
            for (size_t k = 0; k < r.size() && k < columns.size(); ++k)
                if (columns[k].kind == ColumnKind::Bytes && r[k]) r[k] = "\\x" + r[k]->toHex();
        return rows;
    }

    std::vector<FakeRow> rows_;
};

// Rows made on the fly, one text per cell, for result sets too large to spell out.
class GeneratedSource : public MemorySource {
public:
    using Cell = std::function<void(int row, std::string& out)>;

    GeneratedSource(std::vector<FakeColumn> columns, std::vector<Cell> cells, int rows,
                    QString statement = QStringLiteral("select * from generated"))
        : MemorySource(std::move(columns), std::move(statement)), cellsOf_(std::move(cells)),
          rows_(rows), text_(cellsOf_.size()) {}

protected:
    bool rowAt(int row, std::vector<CellText>& cells) override {
        if (row >= rows_) return false;
        for (size_t c = 0; c < cellsOf_.size(); ++c) {
            text_[c].clear();
            cellsOf_[c](row, text_[c]);
            cells[c] = CellText{text_[c].data(), int64_t(text_[c].size())};
        }
        return true;
    }

private:
    std::vector<Cell> cellsOf_;
    int rows_;
    std::vector<std::string> text_;
};

// SQL dataset, provider and result set wired as a chain.
template <typename Source> struct SourceChain {
    Source source;
    TDataSetProvider provider{QStringLiteral("DataSetProvider1")};
    TClientDataSet ds{QStringLiteral("ClientDataSet1")};

    template <typename... Args>
    explicit SourceChain(Args&&... args) : source(std::forward<Args>(args)...) {
        provider.setDataSet(&source);
        ds.setProvider(&provider);
    }

    // Closes and opens again, the source read anew.
    void reopen() {
        ds.Close();
        source.rewind();
        ds.Open();
    }

    // The display texts of one column, in the order shown.
    QStringList column(int field = 0) const {
        QStringList out;
        for (int r = 0; r < ds.RecordCount(); ++r)
            out << (ds.Field(field)->isNullAt(r) ? QStringLiteral("<null>")
                                                 : ds.Field(field)->displayTextAt(r));
        return out;
    }
};

// A chain over rows given in full, opened unless told otherwise.
struct Chain : SourceChain<FakeSource> {
    Chain(std::vector<FakeColumn> columns, std::vector<FakeRow> rows, QString statement = {},
          bool table = false, std::vector<IndexInfo> indexes = {}, bool open = true)
        : SourceChain(std::move(columns), std::move(rows), std::move(statement), table,
                      std::move(indexes)) {
        if (open) ds.Open();
    }
};

// A chain over generated rows, not yet opened (opening is what a benchmark times).
struct GeneratedChain : SourceChain<GeneratedSource> {
    GeneratedChain(std::vector<FakeColumn> columns, std::vector<GeneratedSource::Cell> cells,
                   int rows)
        : SourceChain(std::move(columns), std::move(cells), rows) {}
};
