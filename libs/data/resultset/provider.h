// The provider: copies the rows of an SQL dataset into one data packet for a
// client-side result set, with the column descriptions, the default order and
// the keys to keep.
#pragma once

#include "fieldtypes.h"
#include "orderby.h"
#include "rowstore.h"

#include <QString>
#include <vector>

class TProviderSource;

// A unique key the result set keeps among its rows.
struct TKeyDef {
    QString name;
    std::vector<int> columns;
    bool primary = false;
};

struct TDataPacket {
    std::vector<TFieldDef> fields;
    RowStore rows;                  // in the order the server sent them
    std::vector<TSortColumn> order; // the default order; empty: the server's
    // The rows came sorted by `order` already (the statement's ORDER BY): they
    // keep the server's order; only rows changed in memory are placed by it.
    bool serverOrdered = false;
    std::vector<TKeyDef> keys;      // table only: primary key and unique indexes
};

class TDataSetProvider {
public:
    explicit TDataSetProvider(QString name = {}) : name_(std::move(name)) {}
    TDataSetProvider(const TDataSetProvider&) = delete;
    TDataSetProvider& operator=(const TDataSetProvider&) = delete;

    const QString& Name() const { return name_; }
    TProviderSource* DataSet() const { return dataSet_; }
    void setDataSet(TProviderSource* source) { dataSet_ = source; }

    // Reads the source once, as it stands (open, at its first row), to its
    // end: every row, every column, every long value in full. The default
    // order is the statement's ORDER BY columns, else for a table its primary
    // key when all of its columns are in the result, else none. The keys are
    // a table's primary key and unique indexes whose columns are all in the
    // result. Driver errors pass through; nothing is kept then.
    TDataPacket getPacket();

private:
    QString name_;
    TProviderSource* dataSet_ = nullptr;
};
