// Values whose text depends on the session's settings, against the sandbox
// server: dates, times and timestamps in several DateStyles and TimeZones,
// intervals in each IntervalStyle, bytea as escape or hex, floats with
// extra_float_digits 0. Each session is a role with its own settings in a
// database with its own: every value shows as psql shows it (the server's
// text, by libpq), and the result set orders each column as the server does.
#include "clientdataset.h"
#include "errors.h"
#include "chainsupport.h"
#include "pgsandbox.h"
#include "serverchain.h"
#include "provider.h"
#include "sqlconnection.h"
#include "sqldataset.h"

#include <QTest>
#include <libpq-fe.h>
#include <memory>

namespace {

const QString kDb = QStringLiteral("tarvel_sessionvalues");
const QString kPassword = QStringLiteral("values");

// One row per kind of edge: BC, the infinities, the ends of the ranges, the
// hour New York repeats in the fall, the hour Moscow repeated in 2014 (one
// text for two instants), local mean time, empty and escaped bytes.
const char* kSetup = R"(
create table stamps (
    id integer primary key,
    d date, t time, ttz timetz, ts timestamp, tstz timestamptz,
    iv interval, by bytea, f8 float8, f4 float4
);
insert into stamps values
 (1, '2024-03-05', '13:45:00.5', '13:45+05:30', '2024-03-05 13:45:00.5', '2024-03-05 13:45:00.5+00',
  '1 year 2 mons 3 days 04:05:06', '\x00ff5c410a', 0.1::float8 + 0.2::float8, 0.1),
 (2, '0044-03-15 BC', '24:00', '00:00:00.000001-15:59', '0044-03-15 12:00 BC', '0044-03-15 12:00+00 BC',
  '-1 year -2 mons +3 days -04:05:06.789', '\x', 1e300, 3.4e38),
 (3, 'infinity', '00:00', '23:59:59.999999+15:59', 'infinity', '-infinity',
  '0', '\x27', 'NaN', '-Infinity'),
 (4, '-infinity', '23:59:59.999999', '12:00Z', '-infinity', 'infinity',
  '-1 day', '\xdeadbeef', '-0', 1.5e-45),
 (5, '10000-01-01', '12:00', '12:00-03:30', '10000-01-01 00:00', '2024-11-03 05:30+00',
  '1.5 seconds', '\x5c5c', 123456789.123456789, 3.14159),
 (6, '2024-11-03', '01:30', '01:30-04', '2024-11-03 01:30', '2024-11-03 06:30+00',
  '100 years', '\x0001', 2.5, 2.5),
 (7, '1799-12-31', '19:03:58', '19:03:58-04:56:02', '1799-12-31 19:03:58', '1800-01-01 00:00+00',
  '-0.000001 seconds', '\x80', 1e-300, 1e-38),
 (8, '2014-10-26', '01:30', '01:30+04', '2014-10-26 01:30', '2014-10-25 21:30+00',
  '3 days', '\xff', 42, 42),
 (9, '2014-10-26', '01:31', '01:30+03', '2014-10-26 01:31', '2014-10-25 22:30+00',
  '-3 days', '\xfe', -42, -42),
 (10, '5874897-12-31', '00:00:00.000001', '00:00+00', '294276-12-31 23:59:59.999999',
  '294276-12-31 23:59:59.999999+00', '178000000 years', '\x00', 1.7976931348623157e308, 1),
 (11, '4714-11-24 BC', '12:00:00.123456', '12:00+00', '4714-11-24 00:00 BC', '4714-11-24 00:00+00 BC',
  '-178000000 years', '\x01', -1.7976931348623157e308, -1),
 (12, null, null, null, null, null, null, null, null, null),
 (13, '2024-02-29', '12:34:56.789', '12:34:56.789+01', '2024-02-29 12:34:56.789',
  '2024-03-31 01:30+00', '1 mon -1 day', '\x0a0d09', 1e15, 1e6);
alter database tarvel_sessionvalues set datestyle to 'SQL, DMY';
alter database tarvel_sessionvalues set intervalstyle to 'sql_standard';
alter database tarvel_sessionvalues set timezone to 'Asia/Kolkata';
alter database tarvel_sessionvalues set bytea_output to 'escape';
alter database tarvel_sessionvalues set extra_float_digits to 0;
)";

struct Session {
    const char* name;
    const char* role;
    const char* settings[4]; // role settings over the database's, "name to value"
};

const Session kSessions[] = {
    {"the database's: SQL, DMY, sql_standard, India, escape", "tarvel_sv_database", {}},
    {"Postgres, MDY in New York, postgres_verbose",
     "tarvel_sv_newyork",
     {"datestyle to 'Postgres, MDY'", "timezone to 'America/New_York'",
      "intervalstyle to 'postgres_verbose'"}},
    {"German in Moscow, iso_8601, hex bytea",
     "tarvel_sv_moscow",
     {"datestyle to 'German'", "timezone to 'Europe/Moscow'", "intervalstyle to 'iso_8601'",
      "bytea_output to 'hex'"}},
    {"ISO, YMD on Lord Howe Island, shortest floats",
     "tarvel_sv_lordhowe",
     {"datestyle to 'ISO, YMD'", "timezone to 'Australia/Lord_Howe'", "extra_float_digits to 1"}},
    {"SQL, MDY in the POSIX zone +05:30",
     "tarvel_sv_posix",
     {"datestyle to 'SQL, MDY'", "timezone to '+05:30'"}},
    {"Postgres, DMY in the POSIX zone UTC+05:30",
     "tarvel_sv_utcplus",
     {"datestyle to 'Postgres, DMY'", "timezone to 'UTC+05:30'"}},
    {"SQL, DMY in Dublin", "tarvel_sv_dublin", {"timezone to 'Europe/Dublin'"}},
};

// The columns as the driver describes them.
std::vector<FakeColumn> stampColumns() {
    return {{"id", ColumnKind::Int32},     {"d", ColumnKind::Date},
            {"t", ColumnKind::Time},       {"ttz", ColumnKind::Text},
            {"ts", ColumnKind::TimeStamp}, {"tstz", ColumnKind::TimeStampTz},
            {"iv", ColumnKind::Text},      {"by", ColumnKind::Bytes},
            {"f8", ColumnKind::Float64},   {"f4", ColumnKind::Float32}};
}

pgsandbox::PgConnection connectAs(const QByteArray& role) {
    const auto& s = pgsandbox::server();
    const QByteArray host = s.host.toUtf8(), port = s.port.toUtf8(), pw = kPassword.toUtf8(),
                     db = kDb.toUtf8();
    const char* keys[] = {"host", "port", "user", "password", "dbname", nullptr};
    const char* values[] = {host.constData(), port.constData(), role.constData(),
                            pw.constData(),   db.constData(),   nullptr};
    pgsandbox::PgConnection conn(PQconnectdbParams(keys, values, 0));
    if (PQstatus(conn.get()) != CONNECTION_OK) throw std::runtime_error(PQerrorMessage(conn.get()));
    return conn;
}

// The server's text of every value: what psql prints.
pgsandbox::PgResult serverTexts(PGconn* conn, const char* sql) {
    pgsandbox::PgResult r(PQexec(conn, sql));
    if (PQresultStatus(r.get()) != PGRES_TUPLES_OK) throw std::runtime_error(PQerrorMessage(conn));
    return r;
}

QByteArray unescapedBytes(const char* text) {
    size_t n = 0;
    unsigned char* raw = PQunescapeBytea(reinterpret_cast<const unsigned char*>(text), &n);
    QByteArray b(reinterpret_cast<const char*>(raw), qsizetype(n));
    PQfreemem(raw);
    return b;
}

// Rows as the driver hands them over: bytea decoded, every other value as text.
std::vector<FakeRow> fakeRows(const PGresult* r) {
    std::vector<FakeRow> rows;
    for (int i = 0; i < PQntuples(r); ++i) {
        FakeRow row;
        for (int c = 0; c < PQnfields(r); ++c)
            if (PQgetisnull(r, i, c))
                row.push_back(std::nullopt);
            else if (PQftype(r, c) == 17) // bytea
                row.push_back(unescapedBytes(PQgetvalue(r, i, c)));
            else
                row.push_back(QByteArray(PQgetvalue(r, i, c), PQgetlength(r, i, c)));
        rows.push_back(std::move(row));
    }
    return rows;
}

// A value for comparing: null marked, bytes in hex, anything else its text.
QString ourText(TField* f, int row) {
    if (f->isNullAt(row)) return QStringLiteral("<null>");
    if (f->DataType() == ftBlob) return QString::fromLatin1(f->asStringAt(row).toLatin1().toHex());
    return f->asStringAt(row);
}
QString serverText(const PGresult* r, int row, int col) {
    if (PQgetisnull(r, row, col)) return QStringLiteral("<null>");
    if (PQftype(r, col) == 17)
        return QString::fromLatin1(unescapedBytes(PQgetvalue(r, row, col)).toHex());
    return QString::fromUtf8(PQgetvalue(r, row, col));
}

// Every value of the result set, in its order, against the server's texts.
void compareWithServer(TClientDataSet& ds, const PGresult* expected) {
    QCOMPARE(ds.RecordCount(), PQntuples(expected));
    QCOMPARE(ds.FieldCount(), PQnfields(expected));
    for (int r = 0; r < ds.RecordCount(); ++r)
        for (int f = 0; f < ds.FieldCount(); ++f) {
            const QString ours = ourText(ds.Field(f), r), theirs = serverText(expected, r, f);
            QVERIFY2(ours == theirs, ds.Field(f)->FieldName().toUtf8() + " of row " +
                                         QByteArray::number(r) + ": '" + ours.toUtf8() + "' != '" +
                                         theirs.toUtf8() + "'");
        }
}

void addSessionRows() {
    QTest::addColumn<QByteArray>("role");
    for (const Session& s : kSessions)
        QTest::newRow(s.name) << QByteArray(s.role);
}

} // namespace

class TestSessionValuesServer : public QObject {
    Q_OBJECT
private slots:
    void initTestCase() {
        pgsandbox::recreateDatabase(kDb, QString::fromUtf8(kSetup));
        for (const Session& s : kSessions) {
            const QString role = QString::fromLatin1(s.role);
            pgsandbox::ensureRole(role, kPassword);
            pgsandbox::exec(kDb, QStringLiteral("grant select on stamps to %1").arg(role));
            pgsandbox::exec(
                kDb, QStringLiteral("alter role %1 in database %2 reset all").arg(role, kDb));
            for (const char* setting : s.settings)
                if (setting)
                    pgsandbox::exec(kDb, QStringLiteral("alter role %1 in database %2 set %3")
                                             .arg(role, kDb, QString::fromLatin1(setting)));
        }
    }

    // Through the real driver: what the server wrote, as psql shows it.
    void showsEveryValueAsPsqlDoes_data() { addSessionRows(); }
    void showsEveryValueAsPsqlDoes() {
        QFETCH(QByteArray, role);
        const auto conn = connectAs(role);
        const auto expected = serverTexts(conn.get(), "select * from stamps order by id");
        ServerChain chain(kDb, QString::fromLatin1(role), kPassword);
        chain.openQuery(QStringLiteral("select * from stamps order by id"));
        compareWithServer(chain.ds, expected.get());
    }

    // The session's own settings, as the server reports them, given to the
    // provider: every value still shows as psql shows it, and each column
    // orders as the server orders it, so every date and time was read.
    void readsEveryValueInTheSessionsSettings_data() { addSessionRows(); }
    void readsEveryValueInTheSessionsSettings() {
        QFETCH(QByteArray, role);
        const auto conn = connectAs(role);
        const SessionSettings settings{PQparameterStatus(conn.get(), "DateStyle"),
                                       PQparameterStatus(conn.get(), "TimeZone"),
                                       PQparameterStatus(conn.get(), "IntervalStyle")};
        const auto byId = serverTexts(conn.get(), "select * from stamps order by id");
        const auto shuffled =
            serverTexts(conn.get(), "select * from stamps order by md5(id::text)");

        // The client's own order is a table's primary key: the server's ORDER
        // BY order is kept as sent, so it would prove nothing here.
        Chain all(stampColumns(), fakeRows(shuffled.get()), R"( select * from "stamps")", true,
                  {{"stamps_pkey", {"id"}, true, true}}, false);
        all.source.session = settings;
        all.ds.Open();
        compareWithServer(all.ds, byId.get());
        if (QTest::currentTestFailed()) return;

        for (const char* column : {"d", "t", "ts", "tstz", "by", "f8", "f4"}) {
            const QByteArray order = QByteArray("select * from stamps order by ") + column;
            const auto expected = serverTexts(conn.get(), order + " nulls first, id");
            Chain chain(stampColumns(), fakeRows(shuffled.get()), R"( select * from "stamps")",
                        true, {{"by_value", {QString::fromLatin1(column), "id"}, true, true}},
                        false);
            chain.source.session = settings;
            chain.ds.Open();
            TField* field = chain.ds.FieldByName(QString::fromLatin1(column));
            QStringList ours, theirs;
            for (int r = 0; r < chain.ds.RecordCount(); ++r) {
                ours << ourText(field, r);
                theirs << serverText(expected.get(), r, field->Index());
            }
            QVERIFY2(ours == theirs, order + "\n ours:   " + ours.join(" | ").toUtf8() +
                                         "\n server: " + theirs.join(" | ").toUtf8());
        }
    }
};

QTEST_APPLESS_MAIN(TestSessionValuesServer)
#include "tst_sessionvalues_server.moc"
