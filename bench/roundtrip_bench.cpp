// Round trips and wall time of a table click and of a query, through a relay
// that holds every chunk back a few ms each way (a network's latency), for
// the program's window, its data layer, and psql -c in the same run.
//
// The window: real mouse clicks on the table list and "Open Query"
// (offscreen), until the grid has painted the rows. The data layer: TSQLTable or
// TSQLQuery, TDataSetProvider and TClientDataSet opened on one connection.
// psql: "psql statement" is the statement sent by a psql already connected
// through the relay (reading its statements from a pipe), until its output is
// written; "psql -c whole" is one `psql -c S` with its start and connection.
// A first query runs on a fresh connection each time; "columns seen" repeats it.
#include "clientdataset.h"
#include "pgsandbox.h"
#include "provider.h"
#include "relay.h"
#include "sqlconnection.h"
#include "sqldataset.h"
#include "tapplication.h"
#include "tarvelDemoMain.h"

#include <QElapsedTimer>
#include <QProcess>
#include <QTemporaryDir>
#include <QTest>
#include <algorithm>
#include <cstdio>
#include <functional>
#include <stdexcept>
#include <vector>

namespace {

const QString kDb = QStringLiteral("tarvel_roundtrip_bench");

const char* kSetup = R"(
create table small (id integer primary key, name text, amount numeric(12, 2));
insert into small select i, 'name ' || i, i * 1.25 from generate_series(1, 100) i;
create table other (id integer primary key, created timestamptz, flag boolean, note text);
insert into other select i, timestamptz '2024-01-01' + i * interval '1 hour', i % 2 = 0,
       repeat('x', 50) from generate_series(1, 1000) i;
)";

const QString kQuery = QStringLiteral("select id, name, amount from small where id <= 50");

struct Sample {
    double ms = 0;
    int trips = 0;
};

struct Figure {
    double ms = 0; // medians
    double trips = 0;
};

Figure median(std::vector<Sample> samples) {
    if (samples.empty()) return {};
    const auto mid = [](std::vector<double> v) {
        std::sort(v.begin(), v.end());
        const size_t n = v.size();
        return n % 2 ? v[n / 2] : (v[n / 2 - 1] + v[n / 2]) / 2;
    };
    std::vector<double> ms, trips;
    for (const Sample& s : samples) {
        ms.push_back(s.ms);
        trips.push_back(s.trips);
    }
    return {mid(ms), mid(trips)};
}

// Runs `f` and measures it on the relay.
Sample measure(pgsandbox::Relay& relay, const std::function<void()>& f) {
    relay.resetRoundTrips();
    QElapsedTimer t;
    t.start();
    f();
    return {double(t.nsecsElapsed()) / 1e6, relay.roundTrips()};
}

QStringList psqlArgs(const pgsandbox::Relay& relay) {
    return {"-X", "-q", "-h", relay.host(), "-p", relay.port(), "-U", pgsandbox::server().adminUser,
            "-d", kDb};
}

QProcessEnvironment psqlEnvironment() {
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QStringLiteral("PGPASSWORD"), pgsandbox::server().adminPassword);
    return env;
}

// psql -c SQL through the relay; throws when it fails.
void psqlOnce(const pgsandbox::Relay& relay, const QString& sql) {
    QProcess p;
    p.setProcessEnvironment(psqlEnvironment());
    p.start(QStringLiteral("psql"), psqlArgs(relay) << "-o"
                                                    << "/dev/null"
                                                    << "-c" << sql);
    if (!p.waitForFinished(60000) || p.exitCode() != 0)
        throw std::runtime_error("psql failed: " + p.readAllStandardError().toStdString());
}

// A psql connected through the relay that runs statements from its standard input.
class PsqlSession {
public:
    explicit PsqlSession(const pgsandbox::Relay& relay) {
        p_.setProcessEnvironment(psqlEnvironment());
        p_.start(QStringLiteral("psql"), psqlArgs(relay) << "-o"
                                                         << "/dev/null"
                                                         << "-f"
                                                         << "-");
        run(QString()); // connected once it answers
    }
    ~PsqlSession() {
        p_.closeWriteChannel();
        p_.waitForFinished(10000);
    }
    // Sends the statement and waits until psql has written its result
    // (query output goes to /dev/null, \echo to the pipe).
    void run(const QString& sql) {
        const QByteArray marker = "done " + QByteArray::number(++count_);
        p_.write((sql.isEmpty() ? QString() : sql + QStringLiteral(";\n")).toUtf8() + "\\echo " +
                 marker + "\n");
        QByteArray out;
        while (!out.contains(marker)) {
            if (!p_.waitForReadyRead(60000))
                throw std::runtime_error("psql did not answer: " +
                                         p_.readAllStandardError().toStdString());
            out += p_.readAllStandardOutput();
        }
        const QByteArray errors = p_.readAllStandardError();
        if (!errors.isEmpty()) throw std::runtime_error("psql: " + errors.toStdString());
    }

private:
    QProcess p_;
    int count_ = 0;
};

// The program's window, connected through the relay as the Connect button does it.
class Window {
public:
    explicit Window(pgsandbox::Relay& relay) : relay_(relay) {
        TApplication::instance()->CreateForm(form_);
        form_->show();
        QApplication::processEvents();
        const auto& s = pgsandbox::server();
        form_->edtHostName->setText(relay.host());
        form_->edtPort->setText(relay.port());
        form_->edtDatabase->setText(kDb);
        form_->edtUserName->setText(s.adminUser);
        form_->edtPassword->setText(s.adminPassword);
    }
    ~Window() { TApplication::instance()->DestroyForms(); }

    Sample connect() {
        if (form_->SQLConnection1->Connected()) press(form_->Button1); // Disconnect
        const Sample s = measure(relay_, [this] { press(form_->Button1); });
        if (!form_->SQLConnection1->Connected())
            throw std::runtime_error("the window did not connect");
        return s;
    }

    Sample clickTable(const QString& name) {
        const auto items = form_->lbTableNames->findItems(name, Qt::MatchExactly);
        if (items.size() != 1) throw std::runtime_error("table not listed");
        const QPoint at = form_->lbTableNames->visualItemRect(items.first()).center();
        const Sample s = measure(relay_, [&] {
            QTest::mouseClick(form_->lbTableNames->viewport(), Qt::LeftButton, {}, at);
            untilGridPainted();
        });
        if (!form_->ClientDataSet1->Active()) throw std::runtime_error("the table did not open");
        return s;
    }

    Sample openQuery(const QString& sql) {
        form_->edtQuery->setText(sql);
        const Sample s = measure(relay_, [&] {
            QTest::mouseClick(form_->Button2, Qt::LeftButton);
            untilGridPainted();
        });
        if (!form_->ClientDataSet2->Active()) throw std::runtime_error("the query did not open");
        return s;
    }

private:
    // Events are handled until the grid has drawn the rows: the time the
    // user waits, however the window spreads its work over the event loop.
    void untilGridPainted() {
        struct Painted : QObject {
            bool seen = false;
            bool eventFilter(QObject*, QEvent* e) override {
                if (e->type() == QEvent::Paint) seen = true;
                return false;
            }
        } painted;
        form_->DBGrid1->viewport()->installEventFilter(&painted);
        QElapsedTimer waited;
        waited.start();
        while (!painted.seen && waited.elapsed() < 10000)
            QApplication::processEvents(QEventLoop::AllEvents, 100);
        form_->DBGrid1->viewport()->removeEventFilter(&painted);
        if (!painted.seen) throw std::runtime_error("the grid did not paint");
    }

    void press(QPushButton* button) {
        QTest::mouseClick(button, Qt::LeftButton);
        QApplication::processEvents();
    }

    pgsandbox::Relay& relay_;
    TtarvelDemoMainForm* form_ = nullptr;
};

// The data layer on a connection of its own through the relay.
class DataLayer {
public:
    explicit DataLayer(pgsandbox::Relay& relay) {
        const auto& s = pgsandbox::server();
        connection_.Params().setValue(QStringLiteral("HostName"), relay.host());
        connection_.Params().setValue(QStringLiteral("Port"), relay.port());
        connection_.Params().setValue(QStringLiteral("Database"), kDb);
        connection_.Params().setValue(QStringLiteral("User_Name"), s.adminUser);
        connection_.Params().setValue(QStringLiteral("Password"), s.adminPassword);
        connection_.Open();
    }

    // A table or query opened through a provider into a result set.
    void open(bool table, const QString& text) {
        TSQLTable sqlTable(QStringLiteral("SQLTable1"), &connection_);
        TSQLQuery sqlQuery(QStringLiteral("SQLQuery1"), &connection_);
        TCustomSQLDataSet* source = &sqlQuery;
        if (table) {
            sqlTable.setTableName(text);
            source = &sqlTable;
        } else {
            sqlQuery.setSQLText(text);
        }
        source->Open();
        TDataSetProvider provider(QStringLiteral("DataSetProvider1"));
        provider.setDataSet(source);
        TClientDataSet ds(QStringLiteral("ClientDataSet1"));
        ds.setProvider(&provider);
        ds.Open();
        if (!ds.Active()) throw std::runtime_error("the result set did not open");
    }

private:
    TSQLConnection connection_;
};

struct Row {
    const char* label;
    bool versusWhole = false; // connecting compares with a whole psql -c
    std::vector<Sample> program, psqlStatement, psqlWhole;
};

void print(const Row& r) {
    const Figure p = median(r.program), st = median(r.psqlStatement), once = median(r.psqlWhole);
    const double stTrips = st.trips, stMs = st.ms;
    const double baseTrips = r.versusWhole ? once.trips : stTrips;
    const double baseMs = r.versusWhole ? once.ms : stMs;
    std::printf("%-36s %6.1f %8.1f | %6.1f %8.1f | %6.1f %8.1f | %6.2fx %6.2fx%s\n", r.label,
                p.trips, p.ms, stTrips, stMs, once.trips, once.ms,
                baseTrips > 0 ? p.trips / baseTrips : 0.0, baseMs > 0 ? p.ms / baseMs : 0.0,
                r.versusWhole ? " (vs whole)" : "");
    std::fflush(stdout);
}

} // namespace

int main(int argc, char** argv) {
    int runs = 5, delayMs = 5;
    for (int k = 1; k + 1 < argc; ++k) {
        if (std::string(argv[k]) == "--runs") runs = std::max(1, std::atoi(argv[k + 1]));
        if (std::string(argv[k]) == "--delay") delayMs = std::max(0, std::atoi(argv[k + 1]));
    }
    QTemporaryDir config;
    qputenv("XDG_CONFIG_HOME", config.path().toUtf8());
    qputenv("DBUS_SESSION_BUS_ADDRESS", "unix:path=/nonexistent/bus");
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
    TApplication app(argc, argv);
    app.Initialize();
    try {
        pgsandbox::recreateDatabase(kDb, QString::fromUtf8(kSetup));
        const auto& s = pgsandbox::server();
        pgsandbox::Relay relay(s.adminHost, s.adminPort, delayMs);
        const QString sslmode = qEnvironmentVariableIsEmpty("PGSSLMODE")
                                    ? QStringLiteral("prefer (libpq's default)")
                                    : qEnvironmentVariable("PGSSLMODE");
        std::printf("Relay: %d ms each way; sslmode %s; median of %d runs; times in ms.\n"
                    "Ratios: program / psql statement (Connect: / psql -c whole).\n\n",
                    delayMs, qPrintable(sslmode), runs);
        std::printf("%-36s %15s | %15s | %15s | %15s\n", "case", "program", "psql statement",
                    "psql -c whole", "ratio");
        std::printf("%-36s %6s %8s | %6s %8s | %6s %8s | %7s %7s\n", "", "trips", "ms", "trips",
                    "ms", "trips", "ms", "trips", "time");

        Window window(relay);
        Row connect{"window: Connect (with table list)", true, {}, {}, {}};
        Row clickSmall{"window: table click (100 rows)", false, {}, {}, {}};
        Row clickOther{"window: table click (1000 rows)", false, {}, {}, {}};
        Row firstQuery{"window: first query", false, {}, {}, {}};
        Row againQuery{"window: query, columns seen", false, {}, {}, {}};
        Row layerTable{"data layer: table (100 rows)", false, {}, {}, {}};
        Row layerFirst{"data layer: first query", false, {}, {}, {}};
        Row layerAgain{"data layer: query, columns seen", false, {}, {}, {}};
        PsqlSession session(relay);
        const auto psqlPair = [&](Row& row, const QString& sql) {
            row.psqlStatement.push_back(measure(relay, [&] { session.run(sql); }));
            row.psqlWhole.push_back(measure(relay, [&] { psqlOnce(relay, sql); }));
        };
        const QString selectSmall = QStringLiteral("select * from small");
        const QString selectOther = QStringLiteral("select * from other");
        for (int run = 0; run < runs; ++run) {
            connect.program.push_back(window.connect());
            psqlPair(connect, QStringLiteral("select 1"));
            firstQuery.program.push_back(window.openQuery(kQuery));
            againQuery.program.push_back(window.openQuery(kQuery));
            psqlPair(firstQuery, kQuery);
            psqlPair(againQuery, kQuery);
            clickSmall.program.push_back(window.clickTable(QStringLiteral("small")));
            clickOther.program.push_back(window.clickTable(QStringLiteral("other")));
            psqlPair(clickSmall, selectSmall);
            psqlPair(clickOther, selectOther);

            DataLayer layer(relay);
            layerFirst.program.push_back(measure(relay, [&] { layer.open(false, kQuery); }));
            layerAgain.program.push_back(measure(relay, [&] { layer.open(false, kQuery); }));
            layerTable.program.push_back(
                measure(relay, [&] { layer.open(true, QStringLiteral("small")); }));
            psqlPair(layerFirst, kQuery);
            psqlPair(layerAgain, kQuery);
            psqlPair(layerTable, selectSmall);
        }
        for (const Row* r : {&connect, &clickSmall, &clickOther, &firstQuery, &againQuery,
                             &layerTable, &layerFirst, &layerAgain})
            print(*r);
    } catch (const std::exception& e) {
        std::fprintf(stderr, "roundtrip_bench: %s\n", e.what());
        return 1;
    }
    return 0;
}
