// An in-memory SQL dataset for the result set's unit tests: columns as the
// driver describes them and rows of server texts, delivered once, front to back.
#pragma once

#include "clientdataset.h"
#include "errors.h"
#include "provider.h"
#include "providersource.h"

#include <QByteArray>
#include <QList>
#include <QStringList>
#include <optional>
#include <vector>

struct FakeColumn {
    QByteArray name;
    int kind = QUIVA_KIND_TEXT;
    bool nullable = true;
    bool readOnly = false;
    int size = 0;
};

using FakeRow = std::vector<std::optional<QByteArray>>; // nullopt: SQL NULL

// A row from texts: a null QString (QString()) stands for SQL NULL.
inline FakeRow row(const QStringList& texts) {
    FakeRow r;
    for (const QString& t : texts)
        r.push_back(t.isNull() ? std::nullopt : std::optional<QByteArray>(t.toUtf8()));
    return r;
}

class FakeSource : public TProviderSource {
public:
    FakeSource(std::vector<FakeColumn> columns, std::vector<FakeRow> rows, QString statement = {},
               bool table = false, std::vector<IndexInfo> indexes = {})
        : spec_(std::move(columns)), rows_(std::move(rows)), statement_(std::move(statement)),
          table_(table), indexes_(std::move(indexes)) {
        for (const FakeColumn& c : spec_)
            columns_.push_back(quiva_column{c.name.constData(), "", 0, c.kind, c.size, 0,
                                            c.nullable ? 1 : 0, c.readOnly ? 1 : 0});
        // Rows give bytea as bytes; the server writes it in hex.
        for (FakeRow& r : rows_)
            for (size_t k = 0; k < r.size() && k < spec_.size(); ++k)
                if (spec_[k].kind == QUIVA_KIND_BYTES && r[k]) r[k] = "\\x" + r[k]->toHex();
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
    const quiva_column* columns() const override { return columns_.data(); }
    bool clientEncodingIsUtf8() const override { return utf8; }
    SessionSettings sessionSettings() const override { return session; }
    const quiva_cell* fetch() override {
        if (fetched == failAtRow)
            throw EDatabaseError(QStringLiteral("server closed the connection unexpectedly"));
        if (size_t(fetched) >= rows_.size()) return nullptr;
        cells_.clear();
        for (const auto& v : rows_[size_t(fetched)])
            cells_.push_back(v ? quiva_cell{v->constData(), v->size()} : quiva_cell{nullptr, -1});
        ++fetched;
        return cells_.data();
    }
    const QString& statementText() const override { return statement_; }
    bool isTable() const override { return table_; }
    std::vector<IndexInfo> indexes() override { return indexes_; }

    // Ready to be read again, as a reopened SQL dataset would be.
    void rewind() { fetched = 0; }

private:
    std::vector<FakeColumn> spec_;
    std::vector<FakeRow> rows_;
    QString statement_;
    bool table_;
    std::vector<IndexInfo> indexes_;
    std::vector<quiva_column> columns_;
    std::vector<quiva_cell> cells_;
};

// SQL dataset, provider and result set wired as a chain, opened.
struct Chain {
    FakeSource source;
    TDataSetProvider provider{QStringLiteral("DataSetProvider1")};
    TClientDataSet ds{QStringLiteral("ClientDataSet1")};

    Chain(std::vector<FakeColumn> columns, std::vector<FakeRow> rows, QString statement = {},
          bool table = false, std::vector<IndexInfo> indexes = {}, bool open = true)
        : source(std::move(columns), std::move(rows), std::move(statement), table,
                 std::move(indexes)) {
        provider.setDataSet(&source);
        ds.setProvider(&provider);
        if (open) ds.Open();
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

// The message of the error `f` raises, or an empty text.
template <typename F> QString errorOf(F&& f) {
    try {
        f();
    } catch (const Exception& e) {
        return e.message();
    }
    return {};
}
