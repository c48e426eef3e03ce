/*
 * Loads a database driver from a shared library and puts C++ objects over its C function table.
 * Control runs from DriverModule::load(), which finds the library and checks its interface
 * version, through a DriverSession holding one connection, to the DriverCursor that execute()
 * returns for a row set. The session shares ownership of the module, so the library stays loaded
 * while its connection is in use, and a cursor makes its calls through its session. Texts are
 * copied into Qt types on the way out, except fetched cells, which stay in the driver's memory.
 * Failed driver calls mostly surface as EDatabaseError.
 */
#include "driverloader.h"

#include "errors.h"
#include "quiva_driver.h"

#include <QCoreApplication>
#include <QDir>
#include <QFileInfo>
#include <cstddef>
#include <dlfcn.h>
#include <type_traits>

// A fetched row is handed up as the driver wrote it: a copy per cell would
// cost more than storing the cell. The two layouts must stay the same.
static_assert(std::is_standard_layout_v<CellText> && std::is_trivially_copyable_v<CellText>);
// Equal size and alignment give both types the same array stride, so cell i of a row is found at
// the same address through either. fetch() casts the row pointer on the strength of these checks.
static_assert(sizeof(CellText) == sizeof(quiva_cell) && alignof(CellText) == alignof(quiva_cell));
static_assert(offsetof(CellText, data) == offsetof(quiva_cell, data) &&
              std::is_same_v<decltype(CellText::data), decltype(quiva_cell::data)>);
// Size alone would not notice two fields trading places, hence the offset and type of each are
// compared.
static_assert(offsetof(CellText, len) == offsetof(quiva_cell, len) &&
              std::is_same_v<decltype(CellText::len), decltype(quiva_cell::len)>);

namespace {

// applicationDirPath() needs an application object. Before one exists, Linux's /proc/self/exe link
// is resolved to the running binary and its directory taken.
QString executableDir() {
    if (QCoreApplication::instance())
        return QCoreApplication::applicationDirPath();
    return QFileInfo(QStringLiteral("/proc/self/exe")).canonicalPath();
}

} // namespace

// A Windows-style name is turned into the Linux one, whatever the case of its ending: "abc.DLL"
// loses four characters and becomes "libabc.so". Other names pass unchanged.
QString DriverModule::platformFileName(const QString& libraryName) {
    if (libraryName.endsWith(QLatin1String(".dll"), Qt::CaseInsensitive))
        return QStringLiteral("lib%1.so").arg(libraryName.chopped(4));
    return libraryName;
}

// Either returns a loaded module or throws; callers never get a null pointer.
std::shared_ptr<DriverModule> DriverModule::load(const QString& libraryName) {
    const QString fileName = platformFileName(libraryName);
    // Always throws. The declared return type is there so that `return fail(...)` fits in load().
    auto fail = [&](const QString& reason) -> std::shared_ptr<DriverModule> {
        throw EDatabaseError(
            QStringLiteral("Unable to load driver library %1 (%2): %3").arg(libraryName, fileName, reason));
    };
    // dlopen() takes a name with a slash as a path and skips its search, so only bare names are
    // let through.
    if (fileName.isEmpty() || fileName.contains(QLatin1Char('/')))
        return fail(QStringLiteral("not a library name"));

    // Next to the executable first (the build tree), then the installed
    // program's own folder for it (bin/../lib/<arch>/tarveldemo), then
    // wherever the system's loader looks. The first reason a file that is
    // there would not load is the one reported.
    const QDir exeDir(executableDir());
    const QString local[] = {
        exeDir.filePath(fileName),
        QDir::cleanPath(exeDir.filePath(QStringLiteral(TARVEL_DRIVERDIR_FROM_BINDIR)) + u'/' +
                        fileName),
    };
    void* handle = nullptr;
    QString path;
    QString localReason;
    for (const QString& candidate : local) {
        // A file that is absent is passed over before dlopen(), so its "no such file" message
        // cannot become the reported reason.
        if (!QFileInfo::exists(candidate)) continue;
        // RTLD_NOW resolves the library's functions at once, so a missing one fails here with a
        // message and not in a later call. RTLD_LOCAL keeps the driver's symbols out of the lookup
        // for libraries loaded afterwards.
        handle = dlopen(QFile::encodeName(candidate).constData(), RTLD_NOW | RTLD_LOCAL);
        if (handle) {
            path = candidate;
            break;
        }
        // dlerror() clears its message when read, so it is called once and the pointer kept.
        const char* err = dlerror();
        if (localReason.isEmpty() && err) localReason = QString::fromLocal8Bit(err);
    }
    if (!handle) {
        // Reached when neither local file loaded. `path` then holds just the bare name, not the
        // place where the loader found it.
        handle = dlopen(QFile::encodeName(fileName).constData(), RTLD_NOW | RTLD_LOCAL);
        path = fileName;
        if (!handle) {
            const char* err = dlerror();
            return fail(!localReason.isEmpty() ? localReason
                                               : QString::fromLocal8Bit(err ? err : "unknown error"));
        }
    }
    auto entry = reinterpret_cast<quiva_entry_fn>(dlsym(handle, QUIVA_ENTRY_SYMBOL));
    // A missing symbol and an entry function that returns null end the same way. Nothing owns the
    // handle yet, so each failure from here on closes it before throwing.
    const quiva_driver_api* api = entry ? entry() : nullptr;
    if (!api) {
        dlclose(handle);
        return fail(QStringLiteral("no %1 entry point").arg(QLatin1String(QUIVA_ENTRY_SYMBOL)));
    }
    if (api->api_version != QUIVA_API_VERSION) {
        // `api` points into the library, which dlclose() may unmap, so the number is copied out
        // first for the message.
        const int version = api->api_version;
        dlclose(handle);
        return fail(QStringLiteral("driver interface version %1, expected %2")
                        .arg(version)
                        .arg(QUIVA_API_VERSION));
    }
    return std::shared_ptr<DriverModule>(new DriverModule(handle, api, path));
}

DriverModule::~DriverModule() { dlclose(handle_); }

QString DriverModule::lastConnectParams() const {
    return QString::fromUtf8(api_->last_connect_params());
}

namespace {

// Has the plain function signature the C interface takes. The atomic load lets another thread set
// the flag while connect() is running.
int isSet(void* flag) {
    return static_cast<const std::atomic<bool>*>(flag)->load() ? 1 : 0;
}

} // namespace

DriverSession::DriverSession(std::shared_ptr<DriverModule> module,
                             const std::vector<std::pair<QString, QString>>& params,
                             const std::atomic<bool>* abandon)
    : module_(std::move(module)) {
    // `list` holds bare pointers into these UTF-8 buffers, so they must live until connect()
    // returns. Each parameter adds two: after the second one the size is 4, its name at index 2
    // and its value at 3.
    std::vector<QByteArray> storage;
    storage.reserve(params.size() * 2);
    std::vector<quiva_param> list;
    for (const auto& [name, value] : params) {
        storage.push_back(name.toUtf8());
        storage.push_back(value.toUtf8());
        list.push_back({storage[storage.size() - 2].constData(), storage.back().constData()});
    }
    // Zero-filled, so an empty first character means the driver left no message. `state` has room
    // for a five-character SQLSTATE and its terminator.
    char error[1024] = {};
    char state[6] = {};
    if (api().connect(list.data(), int(list.size()), &conn_, error, sizeof error, state,
                      abandon ? isSet : nullptr,
                      const_cast<void*>(static_cast<const void*>(abandon))) != QUIVA_OK ||
        !conn_) {
        conn_ = nullptr;
        throw EDatabaseError(error[0] ? QString::fromUtf8(error)
                                      : QStringLiteral("Unable to connect to the database"),
                             QString::fromLatin1(state));
    }
}

// The body runs before the members are destroyed, so `module_` still keeps the library loaded
// during disconnect().
DriverSession::~DriverSession() {
    if (conn_)
        api().disconnect(conn_);
}

// Never returns normally. The driver keeps one last error per connection, so call this directly
// after the failing call.
void DriverSession::raiseLastError() const {
    const char* text = api().last_error(conn_);
    throw EDatabaseError(text && *text ? QString::fromUtf8(text)
                                       : QStringLiteral("Unknown driver error"),
                         QString::fromLatin1(api().last_sqlstate(conn_)));
}

QByteArray DriverSession::parameterStatus(const char* name) const {
    return QByteArray(api().parameter_status(conn_, name));
}

// The message comes back in this call's own buffer instead of through last_error(), and no
// SQLSTATE goes with it.
void DriverSession::cancel() const {
    char error[256] = {};
    if (api().cancel(conn_, error, sizeof error) != QUIVA_OK)
        throw EDatabaseError(QString::fromUtf8(error));
}

void DriverSession::drop() const { api().drop(conn_); }

bool DriverSession::transactionFailed() const {
    return api().transaction_state(conn_) == QUIVA_TX_FAILED;
}

// A status other than QUIVA_OK is the answer here, not a failure: it means there is a loss to
// report, and its text is in last_error(). A null string means none.
QString DriverSession::takeLoss() const {
    if (api().take_loss(conn_) == QUIVA_OK) return {};
    return QString::fromUtf8(api().last_error(conn_));
}

QString DriverSession::quoteChar() const { return QString::fromUtf8(api().quote_char(conn_)); }

QString DriverSession::clientEncoding() const {
    return QString::fromUtf8(api().client_encoding(conn_));
}

DriverTableList DriverSession::listTables() {
    quiva_table_list list{};
    if (api().list_tables(conn_, &list) != QUIVA_OK)
        raiseLastError();
    // The two lists run in parallel: entry i of `names` and entry i of `fromTexts` belong to the
    // same table.
    DriverTableList out;
    out.names.reserve(list.count);
    out.fromTexts.reserve(list.count);
    for (int i = 0; i < list.count; ++i) {
        out.names << QString::fromUtf8(list.names[i]);
        out.fromTexts << QString::fromUtf8(list.from_texts[i]);
    }
    if (list.left_out) out.leftOut = QString::fromUtf8(list.left_out);
    return out;
}

namespace {

ColumnKind columnKind(int kind) {
    switch (kind) {
    case QUIVA_KIND_LONGTEXT:
        return ColumnKind::LongText;
    case QUIVA_KIND_STRING:
        return ColumnKind::String;
    case QUIVA_KIND_INT16:
        return ColumnKind::Int16;
    case QUIVA_KIND_INT32:
        return ColumnKind::Int32;
    case QUIVA_KIND_INT64:
        return ColumnKind::Int64;
    case QUIVA_KIND_FLOAT32:
        return ColumnKind::Float32;
    case QUIVA_KIND_FLOAT64:
        return ColumnKind::Float64;
    case QUIVA_KIND_NUMERIC:
        return ColumnKind::Numeric;
    case QUIVA_KIND_BOOL:
        return ColumnKind::Bool;
    case QUIVA_KIND_DATE:
        return ColumnKind::Date;
    case QUIVA_KIND_TIME:
        return ColumnKind::Time;
    case QUIVA_KIND_TIMESTAMP:
        return ColumnKind::TimeStamp;
    case QUIVA_KIND_TIMESTAMPTZ:
        return ColumnKind::TimeStampTz;
    case QUIVA_KIND_BYTES:
        return ColumnKind::Bytes;
    case QUIVA_KIND_BYTES_RAW:
        return ColumnKind::RawBytes;
    case QUIVA_KIND_TEXT:
    default:
        return ColumnKind::Text; // a kind of a later driver reads as text
    }
}

// `count` must not be negative, since the cast to size_t would turn it into a huge reservation.
// Zero gives an empty list.
std::vector<IndexInfo> indexInfos(const quiva_index* indexes, int count) {
    std::vector<IndexInfo> out;
    out.reserve(size_t(count));
    for (int i = 0; i < count; ++i) {
        IndexInfo info;
        info.name = QString::fromUtf8(indexes[i].name);
        for (int c = 0; c < indexes[i].column_count; ++c)
            info.columns << QString::fromUtf8(indexes[i].columns[c]);
        info.primary = indexes[i].primary != 0;
        info.unique = indexes[i].unique != 0;
        out.push_back(std::move(info));
    }
    return out;
}

} // namespace

// Returns null for a statement that ran without producing rows, so callers must test the result.
// An empty `table` reaches the driver as a null pointer.
std::unique_ptr<DriverCursor> DriverSession::execute(const QString& sql, const QString& table) {
    quiva_cursor* cursor = nullptr;
    const QByteArray tableName = table.toUtf8();
    const int status = api().execute(conn_, sql.toUtf8().constData(),
                                     table.isEmpty() ? nullptr : tableName.constData(), &cursor);
    // Tested before the general check, which would take this status for an error. QUIVA_OK without
    // a cursor does count as one.
    if (status == QUIVA_NO_ROWSET)
        return nullptr;
    if (status != QUIVA_OK || !cursor)
        raiseLastError();
    return std::make_unique<DriverCursor>(*this, cursor);
}

DriverCursor::DriverCursor(const DriverSession& session, quiva_cursor* cursor)
    : session_(session), cursor_(cursor) {
    count_ = session_.api().cursor_column_count(cursor_);
}

// Closing goes through the session, so a cursor has to be destroyed before the session that opened
// it.
DriverCursor::~DriverCursor() { session_.api().cursor_close(cursor_); }

std::vector<ColumnInfo> DriverCursor::columns() const {
    const quiva_column* columns = session_.api().cursor_columns(cursor_);
    std::vector<ColumnInfo> out;
    out.reserve(size_t(count_));
    for (int i = 0; i < count_; ++i) {
        const quiva_column& c = columns[i];
        // The name keeps the driver's bytes undecoded, unlike index and table names, which are
        // converted from UTF-8 here.
        out.push_back({QByteArray(c.name), columnKind(c.kind), c.size, c.scale, c.nullable != 0,
                       c.read_only != 0});
    }
    return out;
}

// A positive result is a row, zero the end of the rows (null is returned), a negative one an error
// that throws. The cells still belong to the driver and must not be freed by the caller.
const CellText* DriverCursor::fetch() {
    const quiva_cell* cells = nullptr;
    const int r = session_.api().cursor_fetch(cursor_, &cells);
    if (r < 0)
        session_.raiseLastError();
    // The driver wrote the cells in its own module: read them as the same layout.
    return r > 0 ? reinterpret_cast<const CellText*>(cells) : nullptr;
}

std::vector<IndexInfo> DriverCursor::indexes() const {
    const quiva_index* list = nullptr;
    int count = 0;
    if (session_.api().cursor_indexes(cursor_, &list, &count) != QUIVA_OK)
        session_.raiseLastError();
    return indexInfos(list, count);
}
