// What a provider reads from: an SQL dataset that is open at its first row.
// The SQL datasets implement it; tests use an in-memory one.
#pragma once

#include "resultcolumns.h"
#include "sessionsettings.h"

#include <QString>
#include <vector>

class TProviderSource {
public:
    virtual ~TProviderSource() = default;

    // The component name, for messages ("SQLQuery1").
    virtual const QString& Name() const = 0;
    // What is being read, for the progress of a long load.
    virtual QString description() const { return Name(); }
    // Asks the source to stop delivering rows soon; called from another
    // thread while fetch() runs.
    virtual void cancel() {}
    // Ends the wait for rows for sure when a cancel goes unanswered (the
    // connection dropped: fetch() then fails as lost); from another thread.
    virtual void drop() {}
    // The reader stops before the end of the rows; called on the reading thread.
    virtual void endStatement() {}
    // Whether the user's transaction block has failed (once the statement
    // has ended): a statement stopped inside a block may take the block with it.
    virtual bool transactionFailed() const { return false; }
    // A loss of the session met while the statement ended (reported by
    // nobody yet), as its report; empty when there is none. Once the
    // statement has ended.
    virtual QString takeLoss() { return {}; }
    virtual bool Active() const = 0;

    // The number of result columns, fixed from the opening on.
    virtual int columnCount() const = 0;
    // The result columns as the source knows them now, as a value of the
    // caller's own. Names and types hold from the opening on; whether a column
    // is required or read-only is final once fetch() has returned nullptr (a
    // table's catalogue may answer after its rows).
    virtual std::vector<ColumnInfo> columns() const = 0;
    virtual bool clientEncodingIsUtf8() const = 0;
    // The server's settings the values were written with.
    virtual SessionSettings sessionSettings() const { return {}; }

    // The next row's cells (columnCount() of them, valid until the next call),
    // nullptr at the end. Forward only; throws EDatabaseError on a driver error.
    virtual const CellText* fetch() = 0;

    // The statement as sent, for its ORDER BY clause.
    virtual const QString& statementText() const = 0;

    // True for a table dataset: only then are the table's keys kept.
    virtual bool isTable() const = 0;
    // The table's indexes, asked for once all rows are read.
    virtual std::vector<IndexInfo> indexes() = 0;
};
