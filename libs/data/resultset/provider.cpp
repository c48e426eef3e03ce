#include "provider.h"

#include "errors.h"
#include "providersource.h"
#include "rowstreaming.h"

namespace {

// The result columns an index covers, or empty when one of them is missing.
std::vector<int> indexColumns(const QStringList& names, const std::vector<TFieldDef>& fields) {
    std::vector<int> out;
    for (const QString& name : names) {
        int found = -1;
        for (size_t k = 0; k < fields.size() && found < 0; ++k)
            if (fields[k].name == name) found = int(k);
        if (found < 0) return {};
        out.push_back(found);
    }
    return out;
}

} // namespace

TDataPacket TDataSetProvider::getPacket() {
    if (!dataSet_)
        throw EDatabaseError(componentMessage(name_, QStringLiteral("Missing DataSet property")));
    TProviderSource& src = *dataSet_;
    if (!src.Active())
        throw EDatabaseError(componentMessage(
            src.Name(), QStringLiteral("Cannot perform this operation on a closed dataset")));

    TDataPacket packet;
    const bool utf8 = src.clientEncodingIsUtf8();
    // The columns' types decide how the rows are stored; the fields take the
    // columns as they stand after the rows, when their constraints are final.
    std::vector<Storage> storages;
    std::vector<bool> bytesAsIs;
    for (const ColumnInfo& column : src.columns()) {
        storages.push_back(fieldDefFromColumn(column, utf8).storage);
        bytesAsIs.push_back(column.kind == ColumnKind::RawBytes);
    }
    packet.rows = RowStore(storages, src.sessionSettings(), bytesAsIs);
    streamRows(src, packet.rows);
    QStringList names;
    for (const ColumnInfo& column : src.columns()) {
        packet.fields.push_back(fieldDefFromColumn(column, utf8));
        names << packet.fields.back().name;
    }

    // The statement's ORDER BY: the rows come in that order already, which
    // stands (a collation orders text in ways the client cannot repeat).
    packet.order = orderByColumns(src.statementText(), names);
    packet.serverOrdered = !packet.order.empty();
    if (src.isTable()) {
        const std::vector<IndexInfo> indexes = src.indexes();
        // The primary key first: it gives the order when the statement has none.
        for (const bool primary : {true, false})
            for (const IndexInfo& index : indexes) {
                if (index.primary != primary || !(index.primary || index.unique)) continue;
                std::vector<int> cols = indexColumns(index.columns, packet.fields);
                if (cols.empty()) continue;
                bool known = false;
                for (const TKeyDef& k : packet.keys)
                    known = known || k.columns == cols;
                if (!known) packet.keys.push_back({index.name, cols, index.primary});
            }
        if (packet.order.empty() && !packet.keys.empty() && packet.keys.front().primary)
            for (int c : packet.keys.front().columns)
                packet.order.push_back({c, false, true});
    }
    return packet;
}
