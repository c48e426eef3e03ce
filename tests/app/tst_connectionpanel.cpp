// The connection panel in the real window against the sandbox server: the
// parameters built from the fields, what the driver receives, the errors, the
// table list and the button's caption at idle time.
#include "driverloader.h"
#include "pgsandbox.h"
#include "tarvelDemoMain.h"
#include "testapp.h"

#include <QSettings>
#include <QTemporaryDir>

namespace {

// Both test classes use these names, but only initTestCase creates the role and the database. The
// stored-content test needs just the names, since its opening is expected to fail.
const QString kDb = QStringLiteral("tarvel_panel");
const QString kUser = QStringLiteral("tarvel_panel_user");
const QString kPassword = QStringLiteral("panel pw");

// The tests search this text for whole "key=value\n" lines. Including the newline pins the entire
// value: "dbname=\n" matches an empty name and nothing longer.
QString driverReceived() {
    return DriverModule::load("morlin.dll")->lastConnectParams();
}

// The texts come in row order, so comparing them with a literal list checks the sorting as well as
// the content.
QStringList items(const TListBox* list) {
    QStringList out;
    for (int i = 0; i < list->count(); ++i)
        out << list->item(i)->text();
    return out;
}

} // namespace

// The databases are made once and shared by the tests, while init and cleanup give each test its
// own form and message recorder. A test may therefore change the form freely, but must leave the
// tables in kDb as they are.
class TestConnectionPanel : public QObject {
    Q_OBJECT
    TtarvelDemoMainForm* form = nullptr;
    MessageBoxWatcher* boxes = nullptr;

    // Select all and Delete come first because the new form may hold start content. With an empty
    // text keyClicks sends nothing, so the field ends up empty, which is how the tests leave a
    // parameter out.
    void type(QLineEdit* edit, const QString& text) {
        edit->selectAll();
        QTest::keyClick(edit, Qt::Key_Delete);
        QTest::keyClicks(edit, text);
    }
    // Overwrites the five fields with values that connect unless an argument says otherwise. A
    // test that wants a different host or user has to type it after this call, or it is replaced
    // here.
    void fillFields(const QString& database, const QString& port = pgsandbox::server().port,
                    const QString& password = kPassword) {
        type(form->edtHostName, pgsandbox::server().host);
        type(form->edtPort, port);
        type(form->edtDatabase, database);
        type(form->edtUserName, kUser);
        type(form->edtPassword, password);
    }
    // The button is a toggle: on an open connection the same click disconnects, and several tests
    // call this twice for that reason.
    void clickConnect() {
        QTest::mouseClick(form->Button1, Qt::LeftButton);
        runEventLoop(30); // idle time: the caption follows
    }
    // Collects the texts of the boxes recorded since init, oldest messages included. A test that
    // provokes two failures therefore expects a list of two, and an unchanged size proves that a
    // later step reported nothing new.
    QStringList errors() const {
        QStringList out;
        for (const auto& b : boxes->boxes())
            out << b.text;
        return out;
    }

private slots:
    void initTestCase() {
        pgsandbox::ensureRole(kUser, kPassword);
        // One schema bears the role's own name, because PostgreSQL's default search path is
        // "$user", public: its table and view are on the path and belong in the list, while
        // elsewhere.off_path does not. The quotes around "Alpha" keep its capital letter. The
        // grants go to public so that the test role can read what the sandbox's role created.
        pgsandbox::recreateDatabase(kDb, "create table beta(id int primary key);"
                                         "create table \"Alpha\"(id int);"
                                         "create table gamma(id int);"
                                         "create schema tarvel_panel_user;"
                                         "create table tarvel_panel_user.in_user_schema(id int);"
                                         "create view tarvel_panel_user.user_view as select 1 as one;"
                                         "create schema elsewhere;"
                                         "create table elsewhere.off_path(id int);"
                                         "grant usage on schema tarvel_panel_user, elsewhere to public;"
                                         "grant select on all tables in schema public, "
                                         "tarvel_panel_user, elsewhere to public;");
        pgsandbox::recreateDatabase("tarvel_panel_empty");
    }
    // The recorder exists before the form and is deleted after it in cleanup, so boxes shown while
    // the form is created or destroyed are covered too.
    void init() {
        boxes = new MessageBoxWatcher;
        TApplication::instance()->CreateForm(form);
        form->show();
        QVERIFY(QTest::qWaitForWindowActive(form));
    }
    void cleanup() {
        TApplication::instance()->DestroyForms();
        delete boxes;
    }

    // Connect builds Params from the non-empty fields only, in a fixed order.
    void paramsFromFields_data() {
        QTest::addColumn<QString>("port");
        QTest::addColumn<QString>("password");
        QTest::addColumn<QStringList>("names");
        QTest::newRow("all five fields") << pgsandbox::server().port << kPassword
                                         << QStringList{"HostName", "Database", "Port",
                                                        "User_Name", "Password"};
        QTest::newRow("port and password empty")
            << "" << "" << QStringList{"HostName", "Database", "User_Name"};
    }
    // With both port and password empty, the built list must shrink to HostName, Database,
    // User_Name: an empty field leaves no entry at all, rather than an entry with an empty value.
    void paramsFromFields() {
        QFETCH(QString, port);
        QFETCH(QString, password);
        QFETCH(QStringList, names);
        fillFields(kDb, port, password);
        clickConnect();
        QStringList built;
        for (const auto& [name, value] : form->SQLConnection1->Params().entries())
            built << name;
        // Comparing lists makes the order count, so a reordering of the built parameters fails
        // here.
        QCOMPARE(built, names);
        // No port: the driver's default (5432) applies, where the sandbox is not;
        // no password: none is sent. Either way the attempt reached the driver.
        const QString seen = driverReceived();
        // The parameters name no client encoding; every session speaks UTF-8.
        QVERIFY2(seen.contains("client_encoding=UTF8\n"), qPrintable(seen));
        // Each comparison ties the presence of a key to its field being filled, so one pair of
        // lines serves both rows.
        QCOMPARE(seen.contains("password="), !password.isEmpty());
        QCOMPARE(seen.contains("port="), !port.isEmpty());
        // Only the row with the sandbox's port can be expected to connect. For the other row the
        // outcome is left unchecked beyond what the driver received.
        if (!port.isEmpty()) {
            QVERIFY2(errors().isEmpty(), qPrintable(errors().join('\n')));
            QVERIFY(form->SQLConnection1->Connected());
            QCOMPARE(form->Button1->text(), QString("Disconnect"));
        }
    }

    void missingDatabaseStopsBeforeTheDriver() {
        fillFields("");
        form->SQLConnection1->LibraryName = "nosuch.dll"; // proves the driver is not touched
        // A marker row: if the refused Connect cleared or reloaded the list, it would be gone.
        form->lbTableNames->addItem("kept");
        clickConnect();
        QCOMPARE(errors(), QStringList{"Missing Database property."});
        QVERIFY(!form->SQLConnection1->Connected());
        QCOMPARE(form->Button1->text(), QString("Connect"));
        QCOMPARE(items(form->lbTableNames), QStringList{"kept"});
    }

    void blanksAndTrimming() {
        // A database of blanks is not missing: the driver gets an empty name and
        // the server answers. A leading blank of the user name is kept; the
        // host's trailing blank is not.
        fillFields("   ");
        // These two fields are retyped after fillFields, which would otherwise put the plain
        // values back.
        type(form->edtUserName, " " + kUser);
        type(form->edtHostName, pgsandbox::server().host + " ");
        clickConnect();
        QCOMPARE(errors().size(), 1);
        QVERIFY(!errors().first().contains("Missing Database"));
        const QString seen = driverReceived();
        QVERIFY2(seen.contains("dbname=\n"), qPrintable(seen));
        QVERIFY2(seen.contains("user= " + kUser + "\n"), qPrintable(seen));
        QVERIFY2(seen.contains("host=" + pgsandbox::server().host + "\n"), qPrintable(seen));
        // The password was typed, yet the driver's record must not show its value. Together with
        // the "password=" check in paramsFromFields this means that the record names the key
        // without giving the secret.
        QVERIFY(!seen.contains(kPassword));
        QVERIFY(!form->SQLConnection1->Connected());
    }

    void failuresLeaveEverythingAsItWas_data() {
        QTest::addColumn<QString>("port");
        QTest::addColumn<QString>("password");
        QTest::addColumn<QString>("library");
        QTest::addColumn<QString>("expected");
        const QString port = pgsandbox::server().port;
        // PgBouncer checks the password itself, in its own words.
        QTest::newRow("wrong password")
            << port << "nope" << "morlin.dll"
            << (pgsandbox::server().via.isEmpty() ? "password authentication failed"
                                                  : "SASL authentication failed");
        // Here the message is expected to name the address that was tried, so the check does not
        // depend on the rest of the wording.
        QTest::newRow("unreachable port") << "1" << kPassword << "morlin.dll" << "127.0.0.1";
        // The expected text holds both the name the form asked for and the file name it is mapped
        // to on this platform.
        QTest::newRow("driver library missing")
            << port << kPassword << "nosuch.dll" << "nosuch.dll (libnosuch.so)";
    }
    // Each row breaks one thing, the password, the port or the library, and then the same state is
    // demanded: one message, no connection, the caption still "Connect", and the marker row and
    // both controls untouched.
    void failuresLeaveEverythingAsItWas() {
        QFETCH(QString, port);
        QFETCH(QString, password);
        QFETCH(QString, library);
        QFETCH(QString, expected);
        fillFields(kDb, port, password);
        form->SQLConnection1->LibraryName = library;
        form->lbTableNames->addItem("kept");
        clickConnect();
        QCOMPARE(errors().size(), 1);
        QVERIFY2(errors().first().contains(expected), qPrintable(errors().first()));
        QVERIFY(!errors().first().contains(kPassword));
        QVERIFY(!form->SQLConnection1->Connected());
        QCOMPARE(form->Button1->text(), QString("Connect"));
        QCOMPARE(items(form->lbTableNames), QStringList{"kept"});
        QVERIFY(form->lbTableNames->isEnabled() && form->edtQuery->isEnabled());
        // Params keep what was just built, for a later opening on demand.
        QCOMPARE(form->SQLConnection1->Params().value("Port").value_or(""), port);
    }

    void listSortedFirstSelectedNothingOpened() {
        fillFields(kDb);
        // Started before the click, so the statements sent while connecting and listing are in it.
        // The last check relies on that.
        pgsandbox::StatementLog log;
        clickConnect();
        QCOMPARE(items(form->lbTableNames),
                 (QStringList{"Alpha", "beta", "gamma", "in_user_schema", "user_view"}));
        QCOMPARE(form->lbTableNames->ItemIndex(), 0);
        QVERIFY(form->lbTableNames->isEnabled() && form->edtQuery->isEnabled());
        QVERIFY(!form->ClientDataSet1->Active());
        // The first row is selected by the program here, not by a click, and that selection must
        // not fetch the table.
        QVERIFY(!log.contains("select * from"));
    }

    // A table whose name is not UTF-8 (an SQL_ASCII database takes any
    // bytes) is reported once the others are listed, the first selected and
    // the query box enabled; those open. An opening on demand reports it the
    // same way, in place of the dataset it was for, which opens at the next try.
    void undecodableNameReportedAfterTheList() {
        const QString db = QStringLiteral("tarvel_panel_ascii");
        pgsandbox::dropDatabase(db);
        // PostgreSQL accepts an encoding and locale that differ from the template's only when
        // copying template0.
        pgsandbox::exec("postgres", "create database " + db +
                                        " encoding 'SQL_ASCII' lc_collate 'C' lc_ctype 'C' "
                                        "template template0");
        // The bytes 62 61 64 ff are "bad" followed by ff, which cannot occur in UTF-8. The name is
        // built on the server through convert_from, because the script itself is valid UTF-8 text
        // and could not carry that byte.
        pgsandbox::exec(db, QStringLiteral(R"(
            create table good (v text);
            insert into good values ('good row');
            create table "té" (v text);
            insert into "té" values ('té row');
            do $$ begin
              execute format('create table %I (v text)', convert_from('\x626164ff', 'SQL_ASCII'));
            end $$;
            grant select on all tables in schema public to public;)"));
        pgsandbox::renewBouncerPools(db);
        // In a raw string \xff stays four visible characters, which is how the message is expected
        // to spell the byte.
        const QString sentence = QStringLiteral(
            R"(The table list leaves out a table whose name is not valid UTF-8 (public.bad\xff))");
        fillFields(db);
        clickConnect();
        QCOMPARE(errors(), QStringList{sentence});
        QVERIFY(form->SQLConnection1->Connected());
        QCOMPARE(form->Button1->text(), QString("Disconnect"));
        QCOMPARE(items(form->lbTableNames), (QStringList{"good", "té"}));
        QCOMPARE(form->lbTableNames->ItemIndex(), 0);
        QVERIFY(form->lbTableNames->isEnabled() && form->edtQuery->isEnabled());
        for (const QString& name : {QStringLiteral("good"), QStringLiteral("té")}) {
            // A new log for each name, so the statement found below comes from this click and not
            // from the previous round.
            pgsandbox::StatementLog log;
            const auto found = form->lbTableNames->findItems(name, Qt::MatchExactly);
            QCOMPARE(found.size(), 1);
            // "good" is already the selected row at this point, so the first round also shows that
            // clicking the current row opens its table.
            QTest::mouseClick(form->lbTableNames->viewport(), Qt::LeftButton, {},
                              form->lbTableNames->visualItemRect(found.first()).center());
            runEventLoop(30);
            QCOMPARE(errors().size(), 1);
            QVERIFY(form->ClientDataSet1->Active());
            QCOMPARE(form->ClientDataSet1->FieldByName("v")->AsString(), name + " row");
            // The statement must name the table with its schema, both quoted: for "good" it ends
            // in "public"."good") to stdout.
            QVERIFY2(!log.statements().filter("copy ( select * from \"public\".\"" + name + "\") to stdout").isEmpty(),
                     qPrintable(log.statements().join('\n')));
        }

        clickConnect(); // Disconnect
        form->edtQuery->setText("select 1 as one");
        QTest::mouseClick(form->Button2, Qt::LeftButton);
        runEventLoop(30);
        // The second sentence comes from the reconnection that Button2 caused. The connection and
        // the list survive it, but the query's dataset stays closed.
        QCOMPARE(errors(), (QStringList{sentence, sentence}));
        QVERIFY(form->SQLConnection1->Connected());
        QCOMPARE(items(form->lbTableNames), (QStringList{"good", "té"}));
        QVERIFY(!form->ClientDataSet2->Active());
        QTest::mouseClick(form->Button2, Qt::LeftButton);
        runEventLoop(30);
        // The connection is already open on this second click, so the list is not reported again:
        // the count stays at two and the query opens.
        QCOMPARE(errors().size(), 2);
        QVERIFY(form->ClientDataSet2->Active());
    }

    void emptyDatabaseGivesDisabledListEnabledQueryBox() {
        fillFields("tarvel_panel_empty");
        clickConnect();
        QVERIFY(form->SQLConnection1->Connected());
        QCOMPARE(form->lbTableNames->count(), 0);
        QVERIFY(!form->lbTableNames->isEnabled());
        // -1 means no selection; the query box is enabled all the same, since a query such as
        // "select 1" needs no table.
        QCOMPARE(form->lbTableNames->ItemIndex(), -1);
        QVERIFY(form->edtQuery->isEnabled());
    }

    void disconnectEmptiesAndDisables() {
        fillFields(kDb);
        clickConnect();
        // Taken while connected, to be compared after the second click has closed the connection.
        const QStringList built = form->SQLConnection1->Params().toStringList();
        clickConnect();
        QVERIFY(!form->SQLConnection1->Connected());
        QCOMPARE(form->Button1->text(), QString("Connect"));
        QCOMPARE(form->lbTableNames->count(), 0);
        QVERIFY(!form->lbTableNames->isEnabled() && !form->edtQuery->isEnabled());
        QCOMPARE(form->SQLConnection1->Params().toStringList(), built); // untouched by closing
    }

    // After Connect and Disconnect, an opening on demand uses the Params the
    // last Connect built, not the fields as they are now.
    void openOnDemandUsesLastBuiltParams() {
        fillFields(kDb);
        clickConnect();
        clickConnect();
        // Names under .invalid are reserved and do not resolve, so an opening that read the fields
        // would fail instead of connecting.
        type(form->edtHostName, "host.invalid");
        form->edtQuery->setText("select 1 as one"); // the box is disabled now, and still runs
        QTest::mouseClick(form->Button2, Qt::LeftButton);
        runEventLoop(30);
        QVERIFY2(errors().isEmpty(), qPrintable(errors().join('\n')));
        QVERIFY(driverReceived().contains("host=" + pgsandbox::server().host + "\n"));
        QVERIFY(form->SQLConnection1->Connected());
        QCOMPARE(form->Button1->text(), QString("Disconnect"));
        // Opening on demand must also do what Connect does for the panel: fill the list and enable
        // the query box.
        QVERIFY(form->lbTableNames->count() > 0 && form->edtQuery->isEnabled());
        QVERIFY(form->ClientDataSet2->Active());
    }
};

// Before any Connect, an opening on demand uses the stored start content:
// the connection defaults, client_encoding=utf8, no port, no password.
class TestStoredStartContent : public QObject {
    Q_OBJECT
private slots:
    void openOnDemandBeforeConnect() {
        QTemporaryDir config;
        // Set before the form is created, so that the settings it reads come from this temporary
        // directory and not from the user's own.
        qputenv("XDG_CONFIG_HOME", config.path().toUtf8());
        {
            // The enclosing block ends this object's life before the form is created; its
            // destructor writes the values out to the file.
            QSettings s(config.path() + "/tarvelDemo/tarvelDemo.conf", QSettings::IniFormat);
            s.setValue("ConnectionDefaults/Database", kDb);
            s.setValue("ConnectionDefaults/UserName", kUser);
            s.setValue("ConnectionDefaults/HostName", pgsandbox::server().host);
        }
        MessageBoxWatcher boxes;
        TtarvelDemoMainForm* form = nullptr;
        TApplication::instance()->CreateForm(form);
        form->show();
        QVERIFY(QTest::qWaitForWindowActive(form));
        form->edtHostName->setText("typed.invalid"); // the fields play no part
        form->edtPort->setText(pgsandbox::server().port);
        // The stored content has its own order, Database first, unlike the order Connect builds. A
        // port or password entry would make the lists differ.
        QCOMPARE(form->SQLConnection1->Params().toStringList(),
                 (QStringList{"Database=" + kDb, "HostName=" + pgsandbox::server().host,
                              "User_Name=" + kUser, "client_encoding=utf8"}));
        QTest::mouseClick(form->Button2, Qt::LeftButton);
        runEventLoop(30);
        const QString seen = driverReceived();
        QVERIFY2(seen.contains("dbname=" + kDb + "\n"), qPrintable(seen));
        QVERIFY2(seen.contains("host=" + pgsandbox::server().host + "\n"), qPrintable(seen));
        // Stored as "utf8" but received as "UTF8", the same spelling as when the parameters name
        // no encoding.
        QVERIFY2(seen.contains("client_encoding=UTF8\n"), qPrintable(seen));
        QVERIFY(!seen.contains("port=") && !seen.contains("password="));
        // The sandbox is not on the default port: the opening fails, and nothing changes.
        QCOMPARE(boxes.boxes().size(), 1);
        QVERIFY(!form->SQLConnection1->Connected());
        QCOMPARE(form->Button1->text(), QString("Connect"));
        // The form goes while the message recorder and the settings directory, both locals of this
        // test, still exist.
        TApplication::instance()->DestroyForms();
    }
};

int main(int argc, char* argv[]) {
    // This has to precede the TApplication, because Qt chooses its platform when the application
    // object is constructed.
    userinput::useTestPlatform();
    TApplication app(argc, argv);
    app.Initialize();
    TestConnectionPanel panel;
    TestStoredStartContent stored;
    // The single | runs both classes even if one fails, where || would skip the second after a
    // failure. The combined value is zero only when both runs returned zero.
    return userinput::endRun(QTest::qExec(&panel, argc, argv) | QTest::qExec(&stored, argc, argv));
}
#include "tst_connectionpanel.moc"
