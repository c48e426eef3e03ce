// Loading a driver module at run time and talking to it through its C table.
// Every driver error becomes an EDatabaseError carrying the driver's own text.
#pragma once

#include "resultcolumns.h"

#include <QString>
#include <QStringList>
#include <atomic>
#include <memory>
#include <utility>
#include <vector>

// The driver's C types: only driverloader.cpp sees what they hold.
struct quiva_driver_api;
struct quiva_conn;
struct quiva_cursor;

// A loaded driver library; released when the last owner lets go (a driver
// may keep itself mapped, as ours does for its cancel thread).
class DriverModule {
public:
    // Resolves `libraryName` ("NAME.dll" means libNAME.so on this platform)
    // next to the executable first, then in the installed program's driver
    // folder (TARVEL_DRIVERDIR_FROM_BINDIR, relative to the executable's
    // folder), then on the system's library path.
    // Throws EDatabaseError naming the library and the loader's reason.
    static std::shared_ptr<DriverModule> load(const QString& libraryName);

    // The file name a library name stands for here ("morlin.dll" -> "libmorlin.so").
    static QString platformFileName(const QString& libraryName);

    ~DriverModule();
    const quiva_driver_api& api() const { return *api_; }
    const QString& path() const { return path_; }
    // For diagnostics and tests: the parameters of the process's last connect,
    // one "name=value" per line, the password's value hidden.
    QString lastConnectParams() const;

private:
    DriverModule(void* handle, const quiva_driver_api* api, QString path)
        : handle_(handle), api_(api), path_(std::move(path)) {}
    void* handle_;
    const quiva_driver_api* api_;
    QString path_;
};

class DriverCursor;

// The table list as the driver gives it, in the driver's order.
struct DriverTableList {
    QStringList names;     // as the user sees them
    QStringList fromTexts; // for each name, the text that selects its table
    QString leftOut;       // empty, or a sentence naming the tables left out and why
};

// One open connection of a driver; disconnects when destroyed.
class DriverSession {
public:
    // Throws EDatabaseError with the driver's message when the connection
    // fails; the attempt is abandoned once `abandon` (if given) is set.
    DriverSession(std::shared_ptr<DriverModule> module,
                  const std::vector<std::pair<QString, QString>>& params,
                  const std::atomic<bool>* abandon = nullptr);
    ~DriverSession();
    DriverSession(const DriverSession&) = delete;
    DriverSession& operator=(const DriverSession&) = delete;

    QString quoteChar() const;
    QString clientEncoding() const;
    // A setting as the server last reported it ("DateStyle", "TimeZone", ...).
    QByteArray parameterStatus(const char* name) const;
    DriverTableList listTables();
    // Runs a statement; nullptr when it ran but returned no row set. With a
    // table name, the table's indexes come in the same round trip (cursor's indexes()).
    std::unique_ptr<DriverCursor> execute(const QString& sql, const QString& table = {});
    // Asks the server to stop the running request; callable from another
    // thread, returns at once (the request is sent on the driver's thread).
    void cancel() const;
    // Ends the connection under the running request, which then fails as a
    // lost connection; callable from another thread. The next request connects again.
    void drop() const;
    // Whether the user's transaction block failed (the server takes no more
    // statements in it until it is rolled back); asked between requests.
    bool transactionFailed() const;
    // A loss of the session that no request has reported (met while a
    // statement was ended early, say), as its report; empty when there is
    // none. It counts as reported once taken.
    QString takeLoss() const;

    const quiva_driver_api& api() const { return module_->api(); }
    [[noreturn]] void raiseLastError() const;

private:
    std::shared_ptr<DriverModule> module_;
    quiva_conn* conn_ = nullptr;
};

// A forward-only cursor over a statement's rows; ends the statement when destroyed.
class DriverCursor {
public:
    DriverCursor(const DriverSession& session, quiva_cursor* cursor);
    ~DriverCursor();
    DriverCursor(const DriverCursor&) = delete;
    DriverCursor& operator=(const DriverCursor&) = delete;

    int columnCount() const { return count_; }
    // Nullability and read-only flags are final at the end of the rows.
    std::vector<ColumnInfo> columns() const;
    // The next row's cells, or nullptr at the end; throws on a driver error.
    const CellText* fetch();
    // The table's indexes, once fetch() has returned nullptr.
    std::vector<IndexInfo> indexes() const;

private:
    const DriverSession& session_;
    quiva_cursor* cursor_;
    int count_ = 0;
};
