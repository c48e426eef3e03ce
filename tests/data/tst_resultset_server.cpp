// The table and query chains against the real driver and the sandbox server:
// every value shows exactly as the server writes it, the driver's column
// descriptions become the right fields, and the keys it reports are kept.
#include "clientdataset.h"
#include "errorof.h"
#include "errors.h"
#include "pgsandbox.h"
#include "serverchain.h"
#include "provider.h"
#include "sqlconnection.h"
#include "sqldataset.h"

#include <QTest>
#include <libpq-fe.h>
#include <memory>

Q_DECLARE_METATYPE(TFieldType)

namespace {

const QString kDb = QStringLiteral("tarvel_resultset");

// Session settings that make the server write unusual texts: offsets with
// seconds before 1914 in this zone, and floats rounded to 15 digits.
const char* kSetup = R"(
create type mood as enum ('sad', 'ok');
create table specials (
    id integer primary key,
    ts timestamptz, t timestamp, d date, tm time,
    f8 float8, f4 float4, n numeric(30, 10), nn numeric,
    b boolean, by bytea, tx text, v varchar(10),
    e mood, u uuid, iv interval, arr int[]
);
insert into specials values
 (3, '1900-01-01 00:00:00', '0044-03-15 12:00:00 BC', '4713-01-01 BC', '24:00', 'NaN', 'Infinity',
  12345678901234567890.0123456789, 'NaN', true, '\x00ff00', E'tab\there', 'short', 'ok',
  'a0eebc99-9c0b-4ef8-bb6d-6bb9bd380a11', '1 year 2 mons 3 days 04:05:06.7', '{1,2,3}'),
 (1, 'infinity', '-infinity', 'infinity', '00:00:00.000001', 0.1::float8 + 0.2::float8, 0.1, -0.001, 1e-20, false, '',
  '', '', 'sad', null, '-1 day', '{}'),
 (2, '2024-06-01 12:34:56.789+05:30', '294276-12-31 23:59:59.999999', '2024-02-29', '12:00:00',
  1e300, 3.4e38, 0, 123.4500, null, null, null, null, null, null, null, null);
alter database tarvel_resultset set timezone to 'America/Sao_Paulo';
alter database tarvel_resultset set extra_float_digits to 0;
)";

using pgsandbox::PgClear;
using pgsandbox::PgFinish;

// The server's own text of every value, by libpq, rows ordered by id.
std::unique_ptr<PGresult, PgClear> serverTexts(const char* sql) {
    auto conn = pgsandbox::connectAdmin(kDb);
    std::unique_ptr<PGresult, PgClear> r(PQexec(conn.get(), sql));
    if (PQresultStatus(r.get()) != PGRES_TUPLES_OK)
        throw std::runtime_error(PQerrorMessage(conn.get()));
    return r;
}

// Every field of every row against the server's text of it.
void compareWithServer(TClientDataSet& ds, const PGresult* expected) {
    QCOMPARE(ds.RecordCount(), PQntuples(expected));
    QCOMPARE(ds.FieldCount(), PQnfields(expected));
    for (int r = 0; r < ds.RecordCount(); ++r) {
        ds.setRecNo(r + 1);
        for (int f = 0; f < ds.FieldCount(); ++f) {
            TField* field = ds.Field(f);
            const QByteArray where = field->FieldName().toUtf8() + " of row " + QByteArray::number(r);
            QVERIFY2(field->IsNull() == bool(PQgetisnull(expected, r, f)), where);
            if (field->IsNull()) continue;
            const QString text = QString::fromUtf8(PQgetvalue(expected, r, f));
            if (field->DataType() == ftBoolean)
                QCOMPARE(field->AsString(),
                         text == "t" ? QStringLiteral("True") : QStringLiteral("False"));
            else if (field->DataType() == ftBlob)
                QCOMPARE("\\x" + field->AsBytes().toHex(), text.toLatin1());
            else
                QVERIFY2(field->AsString() == text,
                         where + ": " + field->AsString().toUtf8() + " != " + text.toUtf8());
        }
    }
}

} // namespace

class TestResultSetServer : public QObject {
    Q_OBJECT
private slots:
    void initTestCase() { pgsandbox::recreateDatabase(kDb, QString::fromUtf8(kSetup)); }

    // Every value against the server's own text. Run twice, so that a
    // statement whose columns the driver reads in binary the second time
    // (bytea with integers, booleans, texts and uuids) shows the same.
    void showsEveryValueAsTheServerWritesIt_data() {
        QTest::addColumn<QString>("table");
        QTest::addColumn<QString>("sql");
        QTest::newRow("every type, a table") << "specials" << "select * from specials order by id";
        QTest::newRow("bytea with readable types, a query")
            << "" << "select id, by, b, tx, v, u, id::int8 as big, "
                     "'\\x5c78303030'::bytea as looks_like_hex from specials order by id";
    }
    void showsEveryValueAsTheServerWritesIt() {
        QFETCH(QString, table);
        QFETCH(QString, sql);
        ServerChain chain(kDb);
        const auto expected = serverTexts(sql.toUtf8().constData());
        for (int run = 0; run < 2; ++run) {
            chain.ds.Close();
            chain.table.Close();
            chain.query.Close();
            if (table.isEmpty())
                chain.openQuery(sql);
            else
                chain.openTable(table);
            compareWithServer(chain.ds, expected.get());
            if (QTest::currentTestFailed()) return;
        }
    }

    void mapsTheDriversColumns_data() {
        QTest::addColumn<QString>("name");
        QTest::addColumn<TFieldType>("type");
        QTest::addColumn<int>("size");
        QTest::addColumn<bool>("required");
        QTest::newRow("primary key column") << "id" << ftInteger << 0 << true;
        QTest::newRow("timestamptz") << "ts" << ftTimeStamp << 0 << false;
        QTest::newRow("numeric(30,10)") << "n" << ftFMTBcd << 30 << false;
        QTest::newRow("bytea") << "by" << ftBlob << 0 << false;
        QTest::newRow("text") << "tx" << ftWideMemo << 0 << false;
        QTest::newRow("varchar(10)") << "v" << ftWideString << 10 << false;
        QTest::newRow("enum") << "e" << ftWideString << 0 << false;
        QTest::newRow("interval") << "iv" << ftWideString << 0 << false;
        QTest::newRow("array") << "arr" << ftWideString << 0 << false;
    }
    void mapsTheDriversColumns() {
        QFETCH(QString, name);
        QFETCH(TFieldType, type);
        QFETCH(int, size);
        QFETCH(bool, required);
        ServerChain chain(kDb);
        chain.openTable(QStringLiteral("specials"));
        TField* f = chain.ds.FieldByName(name);
        QCOMPARE(f->DataType(), type);
        QCOMPARE(f->Size(), size);
        QCOMPARE(f->Required(), required);
    }

    void tableKeepsItsPrimaryKey() {
        ServerChain chain(kDb);
        chain.openTable(QStringLiteral("specials"));
        TClientDataSet& ds = chain.ds;
        QCOMPARE(ds.Field(0)->asStringAt(0), QStringLiteral("1")); // sent as 3, 1, 2
        ds.Edit();
        ds.Field(0)->setAsInteger(2);
        QCOMPARE(errorOf([&] { ds.Post(); }), QStringLiteral("Key violation."));
        ds.Field(0)->Clear();
        QCOMPARE(errorOf([&] { ds.Post(); }), QStringLiteral("Field 'id' must have a value"));
        QCOMPARE(ds.State(), dsEdit);
        ds.Field(0)->setAsInteger(9);
        ds.Post();
        QCOMPARE(ds.RecNo(), 3);
    }

    void queryIsOrderedByItsOrderByAndHasNoKeys() {
        ServerChain chain(kDb);
        chain.openQuery(QStringLiteral("select id, tx from specials order by ID Desc"));
        TClientDataSet& ds = chain.ds;
        QStringList ids;
        for (int r = 0; r < ds.RecordCount(); ++r)
            ids << ds.Field(0)->asStringAt(r);
        QCOMPARE(ids, (QStringList{"3", "2", "1"}));
        ds.Edit();
        ds.Field(0)->setAsInteger(1);
        ds.Post();
        QCOMPARE(ds.RecNo(), 3);
        QCOMPARE(ds.ChangeCount(), 1);
    }
};

QTEST_APPLESS_MAIN(TestResultSetServer)
#include "tst_resultset_server.moc"
