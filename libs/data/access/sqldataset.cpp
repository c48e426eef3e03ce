#include "sqldataset.h"

#include "errors.h"
#include "longwork.h"
#include "sqlstatement.h"

TCustomSQLDataSet::TCustomSQLDataSet(QString name, TSQLConnection* connection)
    : name_(std::move(name)), connection_(connection) {
    if (connection_)
        connection_->registerClient(this);
}

TCustomSQLDataSet::~TCustomSQLDataSet() {
    cursor_.reset();
    if (connection_)
        connection_->unregisterClient(this);
}

void TCustomSQLDataSet::Open() {
    if (active_)
        return;
    checkText();
    if (!connection_)
        throw EDatabaseError(componentMessage(name_, QStringLiteral("Missing SQLConnection property")));
    if (!connection_->Connected())
        connection_->Open();
    checkParams();
    DriverSession& session = connection_->session();
    const QString statement = buildStatement(session);
    statement_ = statement;
    indexes_.clear();
    LongWork work(description());
    work.stopThrough(session);
    auto cursor = work.runRequest("Loading", [&] { return session.execute(statement, indexedTable()); });
    if (!cursor)
        throw EDatabaseError(componentMessage(name_, QStringLiteral("Cursor not returned from Query")));
    utf8_ = session.clientEncoding().compare(QLatin1String("UTF8"), Qt::CaseInsensitive) == 0;
    // As the server reported them before the rows: the rows are written in them.
    settings_.dateStyle = session.parameterStatus("DateStyle");
    settings_.timeZone = session.parameterStatus("TimeZone");
    settings_.intervalStyle = session.parameterStatus("IntervalStyle");
    columns_ = cursor->columns();
    cursor_ = std::move(cursor);
    active_ = true;
}

void TCustomSQLDataSet::Close() {
    cursor_.reset();
    active_ = false;
}

void TCustomSQLDataSet::finishStatement() {
    // The catalogue's word on the columns and a table's indexes came after
    // the rows; they are final now.
    columns_ = cursor_->columns();
    indexes_ = cursor_->indexes();
    cursor_.reset(); // the connection takes requests again
}

const CellText* TCustomSQLDataSet::fetch() {
    if (!cursor_)
        return nullptr;
    const CellText* cells = nullptr;
    try {
        cells = cursor_->fetch();
    } catch (...) {
        // A failed statement is over as well: the dataset stays open, but the
        // connection must take the other chain's and the index requests again.
        cursor_.reset();
        throw;
    }
    if (!cells) finishStatement();
    return cells;
}

void TCustomSQLDataSet::cancel() {
    if (connection_ && connection_->Connected()) connection_->session().cancel();
}

bool TCustomSQLDataSet::transactionFailed() const {
    return !cursor_ && connection_ && connection_->Connected() &&
           connection_->session().transactionFailed();
}

QString TCustomSQLDataSet::takeLoss() {
    return !cursor_ && connection_ && connection_->Connected() ? connection_->session().takeLoss()
                                                               : QString();
}

void TCustomSQLDataSet::drop() {
    if (connection_ && connection_->Connected()) connection_->session().drop();
}

// ---------------------------------------------------------------------------

void TSQLTable::setTableName(const QString& name) {
    if (name != tableName_)
        Close();
    tableName_ = name;
}

void TSQLTable::checkText() const {
    if (tableName_.isEmpty())
        throw EDatabaseError(QStringLiteral("Missing query, table name or procedure name"));
}

QString TSQLTable::buildStatement(DriverSession& session) {
    // A name from the table list goes as the driver said to select its table:
    // the name as shown may hold dots and quotes of its own.
    const QString listed = SQLConnection()->listedTableFrom(tableName_);
    quotedName_ = !listed.isEmpty() ? listed
                                    : sqlstatement::quotedTableName(tableName_, session.quoteChar());
    return sqlstatement::selectAllFrom(quotedName_);
}

QString TSQLTable::indexedTable() const { return quotedName_; }

// ---------------------------------------------------------------------------

void TSQLQuery::setSQLText(const QString& text) {
    Close();
    sql_ = QStringList{text};
    params_ = ParamCheck ? sqlstatement::parameterMarkers(text) : QStringList{};
}

void TSQLQuery::checkText() const {
    if (sql_.join(QLatin1Char('\n')).isEmpty())
        throw EDatabaseError(QStringLiteral("Missing query, table name or procedure name"));
}

void TSQLQuery::checkParams() const {
    if (!params_.isEmpty())
        throw EDatabaseError(QStringLiteral("No value for parameter '%1'").arg(params_.first()));
}

QString TSQLQuery::buildStatement(DriverSession&) {
    // The text as typed, each line followed by a line break.
    QString text;
    for (const QString& line : sql_)
        text += line + QLatin1Char('\n');
    return text;
}

QString TSQLQuery::description() const {
    // The first line that says something.
    for (const QString& line : sql_.join(QLatin1Char('\n')).split(QLatin1Char('\n'))) {
        const QString text = line.trimmed();
        if (!text.isEmpty()) return text;
    }
    return Name();
}
