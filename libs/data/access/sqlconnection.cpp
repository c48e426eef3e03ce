#include "sqlconnection.h"

#include "busycursor.h"
#include "errors.h"
#include "longwork.h"

#include <QCollator>
#include <QLocale>
#include <algorithm>
#include <numeric>

namespace {

bool isBlankOrControl(QChar c) { return c.unicode() <= 0x20; }

QString trimBlanksAndControls(const QString& s) {
    qsizetype begin = 0, end = s.size();
    while (begin < end && isBlankOrControl(s[begin]))
        ++begin;
    while (end > begin && isBlankOrControl(s[end - 1]))
        --end;
    return s.mid(begin, end - begin);
}

// "host:port/database" for the progress of a connection attempt.
QString serverName(const std::vector<std::pair<QString, QString>>& params) {
    QString host, port, database;
    for (const auto& [name, value] : params) {
        if (name.compare(QLatin1String("HostName"), Qt::CaseInsensitive) == 0) host = value;
        if (name.compare(QLatin1String("Port"), Qt::CaseInsensitive) == 0) port = value;
        if (name.compare(QLatin1String("Database"), Qt::CaseInsensitive) == 0) database = value;
    }
    if (host.isEmpty()) host = QStringLiteral("localhost");
    return host + (port.isEmpty() ? QString() : QLatin1Char(':') + port) + QLatin1Char('/') +
           database;
}

} // namespace

TSQLConnection::TSQLConnection(QString name) : name_(std::move(name)) {}

TSQLConnection::~TSQLConnection() {
    // Silent: the window closes the connection itself in FormDestroy; here only
    // the handles are let go. Datasets that outlive it end their statements
    // first (the driver needs its cursors closed before the session) and forget it.
    for (TSQLConnectionClient* c : std::vector(clients_))
        c->connectionDestroyed();
    session_.reset();
}

std::vector<std::pair<QString, QString>>
TSQLConnection::driverParams(const TConnectionParams& params) {
    std::vector<std::pair<QString, QString>> out;
    for (const auto& [name, value] : params.entries()) {
        const bool exact = name.compare(QLatin1String("User_Name"), Qt::CaseInsensitive) == 0 ||
                           name.compare(QLatin1String("Password"), Qt::CaseInsensitive) == 0;
        out.emplace_back(name, exact ? value : trimBlanksAndControls(value));
    }
    return out;
}

void TSQLConnection::setConnected(bool value) {
    if (value)
        Open();
    else
        Close();
}

void TSQLConnection::Open() {
    if (state_ != State::Closed)
        return;
    if (DriverName.isEmpty())
        throw EDatabaseError(QStringLiteral("Missing DriverName property"));
    if (!params_.contains(QStringLiteral("Database")))
        throw EDatabaseError(QStringLiteral("Missing Database property"));

    state_ = State::Opening;
    try {
        BusyCursor busy;
        if (!module_)
            module_ = DriverModule::load(LibraryName);
        auto params = driverParams(params_);
        params.emplace_back(QStringLiteral("VendorLib"), VendorLib);
        params.emplace_back(QStringLiteral("LibraryName"), LibraryName);
        LongWork work(QStringLiteral("Connecting to %1").arg(serverName(params)));
        session_ = work.run([&] {
            try {
                return std::make_unique<DriverSession>(module_, params, work.stopFlag());
            } catch (const EDatabaseError&) {
                if (work.stopRequested()) throw canceledByUser("Connecting");
                throw;
            }
        });
    } catch (...) {
        state_ = State::Closed;
        throw;
    }
    state_ = State::Open;
    if (AfterConnect)
        AfterConnect(this);
}

void TSQLConnection::Close() {
    if (state_ != State::Open)
        return;
    state_ = State::Closing;
    // Datasets first, so their cursors and prepared statements go before the session.
    const auto clients = clients_;
    try {
        for (TSQLConnectionClient* c : clients)
            c->connectionClosing();
    } catch (...) {
        session_.reset();
        state_ = State::Closed;
        throw;
    }
    session_.reset();
    state_ = State::Closed;
    if (AfterDisconnect)
        AfterDisconnect(this);
}

void TSQLConnection::GetTableNames(QStringList& list, bool systemTables) {
    Q_UNUSED(systemTables); // the driver never lists system tables
    if (!Connected())
        Open();
    DriverTableList tables;
    {
        BusyCursor busy;
        DriverSession& open = session();
        LongWork work(QStringLiteral("Listing the tables"));
        work.stopThrough(open);
        tables = work.runRequest("Listing", [&] { return open.listTables(); });
    }
    std::vector<qsizetype> order(tables.names.size());
    std::iota(order.begin(), order.end(), 0);
    QCollator collator{QLocale()};
    collator.setCaseSensitivity(Qt::CaseInsensitive);
    std::stable_sort(order.begin(), order.end(), [&](qsizetype a, qsizetype b) {
        return collator.compare(tables.names[a], tables.names[b]) < 0;
    });
    QStringList names;
    names.reserve(tables.names.size());
    listedTables_.clear();
    for (const qsizetype i : order) {
        names << tables.names[i];
        listedTables_.insert(tables.names[i], tables.fromTexts[i]);
    }
    tablesLeftOut_ = tables.leftOut;
    list = names;
}

void TSQLConnection::raiseTablesLeftOut() const {
    if (!tablesLeftOut_.isEmpty()) throw EDatabaseError(tablesLeftOut_);
}

DriverSession& TSQLConnection::session() {
    if (!session_ || state_ == State::Closed)
        throw EDatabaseError(componentMessage(name_, QStringLiteral("Connection is closed")));
    return *session_;
}

void TSQLConnection::registerClient(TSQLConnectionClient* client) { clients_.push_back(client); }

void TSQLConnection::unregisterClient(TSQLConnectionClient* client) {
    clients_.erase(std::remove(clients_.begin(), clients_.end(), client), clients_.end());
}
