// SQL datasets: run one statement over a TSQLConnection and deliver its rows
// once, front to back, from the driver's streaming cursor.
#pragma once

#include "driverloader.h"
#include "providersource.h"
#include "sqlconnection.h"

#include <QByteArray>
#include <QString>
#include <QStringList>
#include <memory>
#include <vector>

class TCustomSQLDataSet : public TSQLConnectionClient, public TProviderSource {
public:
    TCustomSQLDataSet(QString name, TSQLConnection* connection);
    ~TCustomSQLDataSet() override;
    TCustomSQLDataSet(const TCustomSQLDataSet&) = delete;
    TCustomSQLDataSet& operator=(const TCustomSQLDataSet&) = delete;

    const QString& Name() const override { return name_; }
    TSQLConnection* SQLConnection() const { return connection_; }
    int MaxBlobSize = -1; // every long value is read whole
    bool ParamCheck = true;

    bool Active() const override { return active_; }
    // Opens the connection on demand (AfterConnect runs first), then runs the statement.
    void Open();
    // Ends the statement and releases its prepared statement; no events.
    void Close();

    // --- reading, for the provider -------------------------------------
    int columnCount() const override { return int(columns_.size()); }
    std::vector<ColumnInfo> columns() const override { return columns_; }
    bool clientEncodingIsUtf8() const override { return utf8_; }
    SessionSettings sessionSettings() const override { return settings_; }
    // The next row, nullptr at the end. At the end the statement is finished,
    // the columns' flags are final and the connection takes requests again.
    const CellText* fetch() override;
    // The statement as it was sent.
    const QString& statementText() const override { return statement_; }
    bool isTable() const override { return false; }
    // Asks the server to stop the running statement; safe from another thread.
    void cancel() override;
    // Ends the connection under the running statement; safe from another thread.
    void drop() override;
    // The reader stopped early (a cancel, the memory budget): the statement
    // ends, and the connection takes the other chain's requests again.
    void endStatement() override { cursor_.reset(); }
    bool transactionFailed() const override;
    QString takeLoss() override;
    // The table chain's table name, the query's first line.
    QString description() const override { return Name(); }
    // The table's indexes, which came with its rows; empty for a query.
    std::vector<IndexInfo> indexes() override { return indexes_; }

protected:
    // Fails before the connection is touched (empty table name or text).
    virtual void checkText() const = 0;
    // Fails after the connection is open and before anything runs (markers).
    virtual void checkParams() const {}
    virtual QString buildStatement(DriverSession& session) = 0;
    // The table whose indexes to ask for with the statement; empty for none.
    virtual QString indexedTable() const { return {}; }
    void connectionClosing() override { Close(); }
    void connectionDestroyed() override {
        Close();
        connection_ = nullptr;
    }

private:
    // The rows ran to their end: takes what the driver learnt after them.
    void finishStatement();

    QString name_;
    TSQLConnection* connection_;
    bool active_ = false;
    bool utf8_ = true;
    SessionSettings settings_;
    QString statement_;
    std::vector<IndexInfo> indexes_;
    std::unique_ptr<DriverCursor> cursor_;
    // Taken when the statement runs; their constraints once it has finished
    // (finishStatement). They outlive the cursor.
    std::vector<ColumnInfo> columns_;
};

class TSQLTable : public TCustomSQLDataSet {
public:
    using TCustomSQLDataSet::TCustomSQLDataSet;
    const QString& TableName() const { return tableName_; }
    // A different name closes the dataset first.
    void setTableName(const QString& name);
    bool isTable() const override { return true; }
    QString description() const override { return tableName_; }

protected:
    void checkText() const override;
    QString buildStatement(DriverSession& session) override;
    QString indexedTable() const override;

private:
    QString tableName_;
    QString quotedName_; // as the statement names it
};

class TSQLQuery : public TCustomSQLDataSet {
public:
    using TCustomSQLDataSet::TCustomSQLDataSet;
    const QStringList& SQL() const { return sql_; }
    // Replaces the whole text; always counts as a change: closes the dataset,
    // drops its prepared statement and rebuilds Params from the text.
    void setSQLText(const QString& text);
    // Parameter names found in the text, in order; no parameter ever has a value.
    const QStringList& Params() const { return params_; }
    QString description() const override;

protected:
    void checkText() const override;
    void checkParams() const override;
    QString buildStatement(DriverSession& session) override;

private:
    QStringList sql_;
    QStringList params_;
};
