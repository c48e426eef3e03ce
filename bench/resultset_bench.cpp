// Loading whole results into memory: raw libpq against the driver, provider
// and client-side result set, on the sandbox server.
//
// Each measurement runs in a child process of its own, so its peak memory is
// its own: the peak resident size above what the process held just before the
// query. Prints the machine state that decides the figures, then the median
// of the runs (--runs N, default 3) and the ratios of wall time, CPU time and
// peak memory. --rows N sizes the tables (default 1,000,000; CI's smoke run
// uses a few thousand), --tls on|off sets libpq's sslmode (default: libpq's
// own, which uses TLS where the server offers it).
// The "window" cases run the program's own window (offscreen): a pick in the
// table list or "Open Query" through SQLTable1/SQLQuery1, the providers and
// the result sets, up to the grid's first paint.
#include "clientdataset.h"
#include "copytext.h"
#include "driverloader.h"
#include "errors.h"
#include "pgsandbox.h"
#include "progresswindow.h"
#include "provider.h"
#include "sqlconnection.h"
#include "sqldataset.h"
#include "tapplication.h"
#include "tarvelDemoMain.h"

#include <QByteArrayList>
#include <QStringList>
#include <QTemporaryDir>
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <fstream>
#include <libpq-fe.h>
#include <limits>
#include <map>
#include <memory>
#include <string>
#include <sys/mman.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>
#include <vector>

namespace {

// The size of the tables: --rows N (default 1,000,000). A smaller run (CI's
// smoke run) gets a database of its own and smaller binary values.
struct Scale {
    long rows = 1000000;
    bool full() const { return rows >= 1000000; }
    QString database() const {
        return full() ? QStringLiteral("tarvel_bench")
                      : QStringLiteral("tarvel_bench_%1").arg(rows);
    }
    int blobRows() const { return full() ? 100 : 10; }
    long bigBlobMiB() const { return full() ? 100 : 1; }
};
Scale scale;

QString setupSql() {
    return QStringLiteral(R"(
create table mixed (
    id integer primary key,
    name text,
    amount numeric(12, 2),
    created timestamp,
    flag boolean,
    note text,
    data bytea
);
insert into mixed
select i, 'name ' || i, (i * 1.37)::numeric(12, 2),
       timestamp '2020-01-01' + i * interval '17.25 seconds', i % 2 = 0,
       repeat(md5(i::text), 3) || 'abcd', decode(repeat(md5(i::text), 4), 'hex')
  from generate_series(1, %1) i;
create table pairs (a integer, b integer);
insert into pairs select i, i * 7 from generate_series(1, %1) i;
create table blobs (id integer, data bytea);
insert into blobs select i, decode(repeat(md5(i::text), 65536), 'hex') from generate_series(1, %2) i;
create table big_blob (id integer, data bytea);
insert into big_blob select 1, decode(repeat(md5('1'), %3), 'hex');
-- The rows of mixed, stored in random order: the server sends them out of key order.
create table shuffled (like mixed);
insert into shuffled select * from mixed order by md5(id::text);
alter table shuffled add primary key (id);
analyze;
)")
        .arg(scale.rows)
        .arg(scale.blobRows())
        .arg(scale.bigBlobMiB() * 65536);
}

struct Case {
    const char* label;
    const char* sql;
    const char* table; // the table chain reads this table (the same rows as `sql`)
    bool window;       // through the program's window rather than standalone components
    // The window waits for the load on a worker thread with its progress
    // window, or (false) runs it on the GUI thread without either.
    bool progress = true;
    // In place of the result set: libpq's single-row mode with nothing kept,
    // every value touched. What reading row by row costs before any storing.
    bool bareSingleRow = false;
    // In place of the result set: a plain libpq client streaming the rows as
    // COPY ... TO STDOUT, every value split out and its escapes undone. What
    // the server can give; the other loads of the same rows are set against it.
    bool copyStream = false;
};

// Labels name the full size; a smaller run prints its own row count instead.
const Case kCases[] = {
    {"mixed, COPY stream, plain libpq", "select * from mixed", nullptr, false, true, false, true},
    {"mixed, 1,000,000 rows", "select * from mixed", nullptr, false},
    {"mixed as a table (key order)", "select * from mixed", "mixed", false},
    {"mixed, single-row, nothing kept", "select * from mixed", nullptr, false, true, true},
    {"two integers, 1,000,000 rows", "select * from pairs", nullptr, false},
    {"two integers as a table", "select * from pairs", "pairs", false},
    // Against the window's table of the same rows: bytea as COPY's text
    // (hex, its backslash escaped) against the binary select it keeps.
    {"1 MiB bytea, COPY stream", "select * from blobs", nullptr, false, true, false, true},
    {"1 MiB bytea, 100 rows", "select * from blobs", nullptr, false},
    {"one 100 MiB bytea", "select * from big_blob", nullptr, false},
    {"100 MiB bytea and a date (text)", "select *, date '2024-01-01' from big_blob", nullptr,
     false},
    {"one 100 MiB bytea as a table", "select * from big_blob", "big_blob", false},
    {"window: Open Query, mixed", "select * from mixed", nullptr, true},
    {"window: Open Query, no progress", "select * from mixed", nullptr, true, false},
    {"window: table mixed (in order)", "select * from mixed", "mixed", true},
    {"window: table shuffled (sorts)", "select * from shuffled", "shuffled", true},
    {"window: table 100 x 1 MiB bytea", "select * from blobs", "blobs", true},
};

std::string labelOf(const Case& c) {
    if (scale.full()) return c.label;
    std::string l = c.label;
    for (const auto& [from, to] :
         {std::pair<std::string, std::string>{"1,000,000", std::to_string(scale.rows)},
          {"100 rows", std::to_string(scale.blobRows()) + " rows"},
          {"100 x", std::to_string(scale.blobRows()) + " x"},
          {"100 MiB", std::to_string(scale.bigBlobMiB()) + " MiB"}})
        if (const size_t at = l.find(from); at != std::string::npos) l.replace(at, from.size(), to);
    return l;
}

struct Measure {
    double seconds = 0;
    double cpuSeconds = 0; // of this process alone: the rest is the server's and the wire's
    double peakMiB = 0;
    double closedMiB = 0; // resident above the start once the result set and its query closed
    long long rows = 0;
    double bytesPerRow = 0; // result set only
    double lastMicros = 0, firstMicros = 0, nextMicros = 0, postMicros = 0, movePostMicros = 0;
    bool inKeyOrder = true; // the table chain's rows by ascending first column
};

using Clock = std::chrono::steady_clock;

double cpuNow() {
    rusage u{};
    getrusage(RUSAGE_SELF, &u);
    return double(u.ru_utime.tv_sec + u.ru_stime.tv_sec) +
           double(u.ru_utime.tv_usec + u.ru_stime.tv_usec) / 1e6;
}
double since(Clock::time_point t) {
    return std::chrono::duration<double>(Clock::now() - t).count();
}

long statusKiB(const char* key) {
    std::ifstream f("/proc/self/status");
    std::string line;
    const std::string prefix = std::string(key) + ":";
    while (std::getline(f, line))
        if (line.rfind(prefix, 0) == 0) return std::stol(line.substr(prefix.size()));
    return 0;
}

// The peak resident size from now on, above the current one.
class PeakMeter {
public:
    PeakMeter() {
        std::ofstream("/proc/self/clear_refs") << "5"; // resets VmHWM to VmRSS
        base_ = statusKiB("VmRSS");
    }
    double mib() const { return double(statusKiB("VmHWM") - base_) / 1024.0; }
    double residentMiB() const { return double(statusKiB("VmRSS") - base_) / 1024.0; }

private:
    long base_;
};

using pgsandbox::PgFinish;

Measure rawLibpq(const Case& c) {
    auto conn = pgsandbox::connectAdmin(scale.database());
    PeakMeter meter;
    const double cpu = cpuNow();
    const auto t = Clock::now();
    PGresult* r = PQexec(conn.get(), c.sql);
    if (PQresultStatus(r) != PGRES_TUPLES_OK) throw std::runtime_error(PQresultErrorMessage(r));
    unsigned long long touched = 0;
    const int rows = PQntuples(r), cols = PQnfields(r);
    for (int i = 0; i < rows; ++i)
        for (int k = 0; k < cols; ++k)
            if (!PQgetisnull(r, i, k))
                touched += unsigned(PQgetlength(r, i, k)) + (unsigned char)PQgetvalue(r, i, k)[0];
    Measure m;
    m.seconds = since(t);
    m.cpuSeconds = cpuNow() - cpu;
    m.peakMiB = meter.mib();
    m.rows = rows;
    if (touched == 42) std::puts(""); // keeps the loop
    PQclear(r);
    return m;
}

Measure rawSingleRow(const Case& c) {
    auto conn = pgsandbox::connectAdmin(scale.database());
    PeakMeter meter;
    const double cpu = cpuNow();
    const auto t = Clock::now();
    if (!PQsendQuery(conn.get(), c.sql) || !PQsetSingleRowMode(conn.get()))
        throw std::runtime_error(PQerrorMessage(conn.get()));
    unsigned long long touched = 0;
    Measure m;
    while (PGresult* r = PQgetResult(conn.get())) {
        if (PQresultStatus(r) == PGRES_SINGLE_TUPLE) {
            for (int k = 0, cols = PQnfields(r); k < cols; ++k)
                if (!PQgetisnull(r, 0, k))
                    touched +=
                        unsigned(PQgetlength(r, 0, k)) + (unsigned char)PQgetvalue(r, 0, k)[0];
            ++m.rows;
        } else if (PQresultStatus(r) != PGRES_TUPLES_OK) {
            const std::string error = PQresultErrorMessage(r);
            PQclear(r);
            throw std::runtime_error(error);
        }
        PQclear(r);
    }
    m.seconds = since(t);
    m.cpuSeconds = cpuNow() - cpu;
    m.peakMiB = meter.mib();
    if (touched == 42) std::puts(""); // keeps the loop
    return m;
}

Measure rawCopy(const Case& c) {
    auto conn = pgsandbox::connectAdmin(scale.database());
    PeakMeter meter;
    const double cpu = cpuNow();
    const auto t = Clock::now();
    const std::string copy = std::string("copy (") + c.sql + ") to stdout";
    if (!PQsendQuery(conn.get(), copy.c_str())) throw std::runtime_error(PQerrorMessage(conn.get()));
    PGresult* started = PQgetResult(conn.get());
    if (PQresultStatus(started) != PGRES_COPY_OUT) throw std::runtime_error(PQresultErrorMessage(started));
    std::vector<quiva_cell> cells(size_t(PQnfields(started)));
    PQclear(started);
    unsigned long long touched = 0;
    Measure m;
    char* row = nullptr;
    for (int len; (len = PQgetCopyData(conn.get(), &row, 0)) > 0; PQfreemem(row)) {
        if (!copytext::splitRow(row, size_t(len), cells.data(), cells.size()))
            throw std::runtime_error("malformed COPY row");
        for (const quiva_cell& cell : cells)
            if (cell.len >= 0) touched += unsigned(cell.len) + (unsigned char)cell.data[0];
        ++m.rows;
    }
    while (PGresult* r = PQgetResult(conn.get())) {
        const bool ok = PQresultStatus(r) == PGRES_COMMAND_OK;
        const std::string error = PQresultErrorMessage(r);
        PQclear(r);
        if (!ok) throw std::runtime_error(error);
    }
    m.seconds = since(t);
    m.cpuSeconds = cpuNow() - cpu;
    m.peakMiB = meter.mib();
    if (touched == 42) std::puts(""); // keeps the loop
    return m;
}

double micros(const std::function<void()>& f) {
    const auto t = Clock::now();
    f();
    return since(t) * 1e6;
}

// Moving to the last and first row, Next through the rows (mean over up to
// 1000), posting an edit of the second field and one that moves the row (for a
// table: its primary key to the end of the order).
void measureMoves(TClientDataSet& ds, Measure& m) {
    m.rows = ds.RecordCount();
    m.bytesPerRow = double(ds.memoryUsed()) / double(std::max(1, ds.RecordCount()));
    m.lastMicros = micros([&] { ds.Last(); });
    m.firstMicros = micros([&] { ds.First(); });
    const int steps = std::min(1000, std::max(1, ds.RecordCount() - 1));
    m.nextMicros = micros([&] {
                       for (int k = 0; k < steps; ++k)
                           ds.Next();
                   }) /
                   steps;
    ds.First();
    TField* second = ds.Field(1);
    m.postMicros = micros([&] {
        ds.Edit();
        second->setAsString(QStringLiteral("7"));
        ds.Post();
    });
    TField* first = ds.Field(0);
    m.movePostMicros = micros([&] {
        ds.Edit();
        first->setAsString(QStringLiteral("1000001")); // after every other row
        ds.Post();
    });
}

// The table or query chain as the program builds it.
Measure resultSet(const Case& c) {
    const auto& s = pgsandbox::server();
    TSQLConnection connection;
    connection.Params().setValue(QStringLiteral("HostName"), s.host);
    connection.Params().setValue(QStringLiteral("Port"), s.port);
    connection.Params().setValue(QStringLiteral("Database"), scale.database());
    connection.Params().setValue(QStringLiteral("User_Name"), s.adminUser);
    connection.Params().setValue(QStringLiteral("Password"), s.adminPassword);
    connection.Open();
    TSQLTable table(QStringLiteral("SQLTable1"), &connection);
    TSQLQuery query(QStringLiteral("SQLQuery1"), &connection);
    // The program lists the tables once connected, before anything is opened.
    QStringList tables;
    connection.GetTableNames(tables);
    PeakMeter meter;
    const double cpu = cpuNow();
    const auto t = Clock::now();
    TCustomSQLDataSet* source = &query;
    if (c.table) {
        table.setTableName(QString::fromUtf8(c.table));
        source = &table;
    } else {
        query.setSQLText(QString::fromUtf8(c.sql));
    }
    source->Open();
    TDataSetProvider provider(QStringLiteral("DataSetProvider1"));
    provider.setDataSet(source);
    TClientDataSet ds(QStringLiteral("ClientDataSet1"));
    ds.setProvider(&provider);
    ds.Open();
    Measure m;
    m.seconds = since(t);
    m.cpuSeconds = cpuNow() - cpu;
    m.peakMiB = meter.mib();
    measureMoves(ds, m);
    ds.Close();
    source->Close();
    m.closedMiB = meter.residentMiB();
    return m;
}

// The program's window over the same server: connected as the Connect button
// does it, then a pick in the table list or "Open Query", until the grid has
// painted. The window reads no settings and reaches no keyring here.
Measure windowChain(const Case& c) {
    QTemporaryDir config;
    qputenv("XDG_CONFIG_HOME", config.path().toUtf8());
    qputenv("XDG_RUNTIME_DIR", config.path().toUtf8());
    qputenv("DBUS_SESSION_BUS_ADDRESS", "unix:path=/nonexistent/bus");
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
    int argc = 1;
    char name[] = "resultset_bench";
    char* argv[] = {name, nullptr};
    TApplication app(argc, argv);
    app.Initialize();
    if (!c.progress) progresswindow::uninstall();
    TtarvelDemoMainForm* form = nullptr;
    app.CreateForm(form);
    form->show();
    QApplication::processEvents();

    const auto& s = pgsandbox::server();
    form->edtHostName->setText(s.host);
    form->edtPort->setText(s.port);
    form->edtDatabase->setText(scale.database());
    form->edtUserName->setText(s.adminUser);
    form->edtPassword->setText(s.adminPassword);
    form->Button1->click();
    if (!form->SQLConnection1->Connected()) throw std::runtime_error("the window did not connect");
    int entry = -1;
    if (c.table) {
        const auto items =
            form->lbTableNames->findItems(QString::fromUtf8(c.table), Qt::MatchExactly);
        if (items.size() != 1) throw std::runtime_error("table not listed");
        entry = form->lbTableNames->row(items.first());
    } else {
        form->edtQuery->setText(QString::fromUtf8(c.sql));
    }
    QApplication::processEvents();

    PeakMeter meter;
    const double cpu = cpuNow();
    const auto t = Clock::now();
    if (c.table) {
        form->lbTableNames->setCurrentRow(entry);
        form->lbTableNames->OnClick(form->lbTableNames); // as the list reports a pick
    } else {
        form->Button2->click();
    }
    QApplication::processEvents(); // the grid binds and paints its first rows
    Measure m;
    m.seconds = since(t);
    m.cpuSeconds = cpuNow() - cpu;
    m.peakMiB = meter.mib();
    TClientDataSet& ds = c.table ? *form->ClientDataSet1 : *form->ClientDataSet2;
    if (!ds.Active()) throw std::runtime_error("the result set did not open");
    if (c.table) {
        qint64 previous = std::numeric_limits<qint64>::min();
        for (ds.First(); !ds.Eof() && m.inKeyOrder; ds.Next()) {
            const qint64 key = ds.Field(0)->AsLargeInt();
            m.inKeyOrder = key > previous;
            previous = key;
        }
    }
    measureMoves(ds, m);
    return m;
}

// Runs `f` in a child process and brings back its measure.
Measure inChild(Measure (*f)(const Case&), const Case& c) {
    int fds[2];
    if (pipe(fds) != 0) throw std::runtime_error("pipe failed");
    std::fflush(stdout);
    const pid_t pid = fork();
    if (pid == 0) {
        close(fds[0]);
        int code = 0;
        try {
            const Measure m = f(c);
            if (write(fds[1], &m, sizeof m) != ssize_t(sizeof m)) code = 2;
        } catch (const Exception& e) {
            std::fprintf(stderr, "%s\n", qPrintable(e.message()));
            code = 1;
        } catch (const std::exception& e) {
            std::fprintf(stderr, "%s\n", e.what());
            code = 1;
        }
        _exit(code);
    }
    close(fds[1]);
    Measure m;
    const ssize_t got = read(fds[0], &m, sizeof m);
    close(fds[0]);
    int status = 0;
    waitpid(pid, &status, 0);
    if (got != ssize_t(sizeof m) || !WIFEXITED(status) || WEXITSTATUS(status) != 0)
        throw std::runtime_error(std::string("measurement failed: ") + c.label);
    return m;
}

Measure median(std::vector<Measure> runs) {
    auto mid = [&](double Measure::*p) {
        std::vector<double> v;
        for (const Measure& m : runs)
            v.push_back(m.*p);
        std::sort(v.begin(), v.end());
        return v[v.size() / 2];
    };
    Measure m = runs.front();
    for (double Measure::*p :
         {&Measure::seconds, &Measure::cpuSeconds, &Measure::peakMiB, &Measure::closedMiB,
          &Measure::bytesPerRow, &Measure::lastMicros, &Measure::firstMicros, &Measure::nextMicros,
          &Measure::postMicros, &Measure::movePostMicros})
        m.*p = mid(p);
    for (const Measure& r : runs)
        m.inKeyOrder = m.inKeyOrder && r.inKeyOrder;
    return m;
}

void prepareDatabase() {
    try {
        auto conn = pgsandbox::connectAdmin(scale.database());
        PGresult* r = PQexec(conn.get(), "select (select count(*) from mixed) + (select count(*) "
                                         "from pairs) + (select count(*) from blobs) + "
                                         "(select count(*) from shuffled) + "
                                         "(select count(*) from big_blob)");
        const bool ready = PQresultStatus(r) == PGRES_TUPLES_OK &&
                           std::stol(PQgetvalue(r, 0, 0)) == 3 * scale.rows + scale.blobRows() + 1;
        PQclear(r);
        if (ready) return;
    } catch (const std::exception&) {
    }
    std::printf("Creating the test tables (once per sandbox)...\n");
    pgsandbox::recreateDatabase(scale.database(), setupSql());
}

// The CPU time of the first write of memory fresh from the kernel, per
// 100 MiB. On a virtual machine whose host backs the guest's memory only as
// it is first written this is most of what a load's own memory costs, and it
// moves between machines and runs.
double freshMemoryMillisPer100MiB() {
    constexpr size_t kBytes = size_t(64) << 20;
    void* p = mmap(nullptr, kBytes, PROT_READ | PROT_WRITE,
                   MAP_PRIVATE | MAP_ANONYMOUS | MAP_POPULATE, -1, 0);
    if (p == MAP_FAILED) return 0;
    timespec a{}, b{};
    clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &a);
    auto* bytes = static_cast<volatile char*>(p);
    for (size_t at = 0; at < kBytes; at += 64) bytes[at] = 1;
    clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &b);
    munmap(p, kBytes);
    const double seconds = double(b.tv_sec - a.tv_sec) + double(b.tv_nsec - a.tv_nsec) * 1e-9;
    return seconds * 1000 * 100 / 64;
}

// What decides the figures besides the code, printed above them: two runs
// compare only where these agree.
void printMachineState() {
    std::string cpuModel = "unknown";
    {
        std::ifstream f("/proc/cpuinfo");
        for (std::string line; std::getline(f, line);)
            if (line.rfind("model name", 0) == 0) {
                cpuModel = line.substr(line.find(':') + 2);
                break;
            }
    }
    std::string load;
    std::getline(std::ifstream("/proc/loadavg") >> std::ws, load);
    load = load.substr(0, load.find(' ', load.find(' ', load.find(' ') + 1) + 1));
    const char* tz = std::getenv("TZ");
    auto conn = pgsandbox::connectAdmin(scale.database());
    auto setting = [&](const char* name) {
        PGresult* r =
            PQexec(conn.get(), (std::string("select current_setting('") + name + "')").c_str());
        std::string v = PQresultStatus(r) == PGRES_TUPLES_OK ? PQgetvalue(r, 0, 0) : "?";
        PQclear(r);
        return v;
    };
    const bool tls = PQsslInUse(conn.get());
    std::printf("machine: %s, %u cores, load average %s; TZ %s; %s build; first write of fresh "
                "memory %.0f ms CPU per 100 MiB\n",
                cpuModel.c_str(), std::thread::hardware_concurrency(), load.c_str(),
                tz ? tz : "unset", TARVEL_BUILD_TYPE, freshMemoryMillisPer100MiB());
    // The driver reads a query's rows in chunks where its libpq can (17 and
    // newer), the same libpq this process runs with; a table's as a COPY stream.
    const char* rowMode = PQlibVersion() >= 170000 ? "chunked" : "single-row";
    std::printf("server: PostgreSQL %s on %s, TLS %s%s%s, log_statement %s; libpq %d, query rows %s, "
                "table rows COPY; "
                "%ld rows\n\n",
                setting("server_version").c_str(), PQhost(conn.get()), tls ? "on (" : "off",
                tls ? PQsslAttribute(conn.get(), "protocol") : "", tls ? ")" : "",
                setting("log_statement").c_str(), PQlibVersion(), rowMode, scale.rows);
}

void usage() {
    std::fprintf(stderr,
                 "usage: resultset_bench [--runs N] [--rows N] [--tls on|off] [--profile CASE] "
                 "[--cases CASE,CASE...]\n");
    std::exit(2);
}

} // namespace

int main(int argc, char** argv) {
    int runs = 3;
    int only = -1; // --profile N: one result set load of case N, in this process
    std::vector<bool> chosen(std::size(kCases), true); // --cases: these alone, in the table's order
    for (int k = 1; k < argc; ++k) {
        const std::string arg = argv[k];
        if (k + 1 >= argc) usage();
        const char* value = argv[++k];
        if (arg == "--runs")
            runs = std::max(1, std::atoi(value));
        else if (arg == "--rows")
            scale.rows = std::max(1L, std::atol(value));
        else if (arg == "--profile")
            only = std::atoi(value);
        else if (arg == "--cases") {
            chosen.assign(chosen.size(), false);
            for (const char* p = value; *p;) {
                char* next = nullptr;
                const long k = std::strtol(p, &next, 10);
                if (next == p || k < 0 || k >= long(chosen.size())) usage();
                chosen[size_t(k)] = true;
                p = *next == ',' ? next + 1 : next;
            }
        }
        else if (arg == "--tls")
            // libpq reads it in every connection, the children's included.
            setenv("PGSSLMODE", std::string(value) == "off" ? "disable" : "require", 1);
        else
            usage();
    }
    if (only >= int(std::size(kCases))) usage();
    try {
        if (only >= 0) {
            prepareDatabase();
            const Case& c = kCases[only];
            const Measure m = c.window          ? windowChain(c)
                              : c.copyStream    ? rawCopy(c)
                              : c.bareSingleRow ? rawSingleRow(c)
                                                : resultSet(c);
            std::printf("%s: %.2f s, %.2f s cpu, %.0f MiB, %.0f MiB after closing\n",
                        labelOf(c).c_str(), m.seconds, m.cpuSeconds, m.peakMiB, m.closedMiB);
            return 0;
        }
        prepareDatabase();
        printMachineState();
        std::printf("%-32s %7s %7s %6s | %7s %7s %6s %6s | %6s %6s %6s | %6s | %8s  %s\n",
                    "query (median of runs)", "libpq s", "cpu s", "MiB", "set s", "cpu s", "MiB",
                    "closed", "time", "cpu", "memory", "COPY", "B/row",
                    "Last/First/Next/post/post moving, us");
        // The COPY stream's time, for the loads of its rows (it comes first).
        std::map<std::string, double> copySeconds;
        for (size_t index = 0; index < std::size(kCases); ++index) {
            if (!chosen[index]) continue;
            const Case& c = kCases[index];
            std::vector<Measure> raw, set;
            for (int k = 0; k < runs; ++k) {
                raw.push_back(inChild(rawLibpq, c));
                set.push_back(inChild(c.window          ? windowChain
                                      : c.copyStream    ? rawCopy
                                      : c.bareSingleRow ? rawSingleRow
                                                        : resultSet,
                                      c));
            }
            const Measure r = median(raw), s = median(set);
            if (r.rows != s.rows)
                throw std::runtime_error(std::string("row counts differ: ") + c.label);
            if (!s.inKeyOrder)
                throw std::runtime_error(std::string("not in key order: ") + c.label);
            if (c.copyStream) copySeconds[c.sql] = s.seconds;
            char copyRatio[16] = "     -";
            if (const auto it = copySeconds.find(c.sql); it != copySeconds.end() && !c.copyStream)
                std::snprintf(copyRatio, sizeof copyRatio, "%5.2fx", s.seconds / it->second);
            std::printf(
                "%-32s %7.2f %7.2f %6.0f | %7.2f %7.2f %6.0f %6.0f | %5.2fx %5.2fx %5.2fx | %s | "
                "%8.0f  %.0f/%.0f/%.1f/%.0f/%.0f\n",
                labelOf(c).c_str(), r.seconds, r.cpuSeconds, r.peakMiB, s.seconds, s.cpuSeconds,
                s.peakMiB, s.closedMiB, s.seconds / r.seconds,
                s.cpuSeconds / std::max(r.cpuSeconds, 1e-3), s.peakMiB / r.peakMiB, copyRatio,
                s.bytesPerRow, s.lastMicros, s.firstMicros, s.nextMicros, s.postMicros,
                s.movePostMicros);
        }
    } catch (const std::exception& e) {
        std::fprintf(stderr, "resultset_bench: %s\n", e.what());
        return 1;
    }
    return 0;
}
