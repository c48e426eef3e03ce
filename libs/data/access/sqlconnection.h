// TSQLConnection: the program's database connection over a driver module.
#pragma once

#include "driverloader.h"
#include "params.h"

#include <QHash>
#include <QString>
#include <QStringList>
#include <functional>
#include <memory>
#include <vector>

// What a connection needs of the SQL datasets that work over it.
class TSQLConnectionClient {
public:
    virtual ~TSQLConnectionClient() = default;
    // The connection is closing: close and release prepared statements.
    virtual void connectionClosing() = 0;
    // The connection is being destroyed: close without events and forget it.
    virtual void connectionDestroyed() = 0;
};

class TSQLConnection {
public:
    explicit TSQLConnection(QString name = QStringLiteral("SQLConnection1"));
    ~TSQLConnection();
    TSQLConnection(const TSQLConnection&) = delete;
    TSQLConnection& operator=(const TSQLConnection&) = delete;

    const QString& Name() const { return name_; }

    // Stored settings.
    QString ConnectionName = QStringLiteral("Quiva");
    QString DriverName = QStringLiteral("Quiva");
    QString LibraryName = QStringLiteral("morlin.dll");
    QString VendorLib = QStringLiteral("libpq.dll");
    bool LoginPrompt = false;         // no login dialog on this platform either way
    bool LoadParamsOnConnect = false; // no parameter files are ever read
    bool KeepConnection = true;       // stays open while none of its datasets is open

    TConnectionParams& Params() { return params_; }
    const TConnectionParams& Params() const { return params_; }

    // True only while fully open (false while opening or closing).
    bool Connected() const { return state_ == State::Open; }
    // Writing the current value does nothing.
    void setConnected(bool value);
    void Open();
    void Close();

    // Plain callbacks: an error thrown in them unwinds to whoever opened or closed.
    std::function<void(TSQLConnection*)> AfterConnect;
    std::function<void(TSQLConnection*)> AfterDisconnect;

    // Replaces `list` with the table and view names sorted in the user's locale,
    // ignoring case; opens the connection first when it is closed.
    void GetTableNames(QStringList& list, bool systemTables = false);
    // The text that selects the table the last listing showed as `name`
    // (exactly: case and every character count), as the driver gave it; empty
    // for a name it did not show.
    QString listedTableFrom(const QString& name) const { return listedTables_.value(name); }
    // Throws EDatabaseError with the driver's sentence when the last listing
    // left tables out (a name that cannot be read); for after the list is shown.
    void raiseTablesLeftOut() const;

    // The open driver session for the SQL datasets; throws when closed.
    DriverSession& session();

    void registerClient(TSQLConnectionClient* client);
    void unregisterClient(TSQLConnectionClient* client);

    // The values as they go to the driver: every entry but User_Name and
    // Password loses leading and trailing blanks and control characters.
    static std::vector<std::pair<QString, QString>> driverParams(const TConnectionParams& params);

private:
    enum class State { Closed, Opening, Open, Closing };
    QString name_;
    TConnectionParams params_;
    State state_ = State::Closed;
    std::shared_ptr<DriverModule> module_;
    std::unique_ptr<DriverSession> session_;
    std::vector<TSQLConnectionClient*> clients_;
    QHash<QString, QString> listedTables_; // name as listed -> the text that selects it
    QString tablesLeftOut_;
};
