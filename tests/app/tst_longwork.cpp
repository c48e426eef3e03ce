// Long work through the real window against the sandbox server: the progress
// window, Cancel by Esc (in whichever window has the focus) while a statement
// runs, while rows stream and while a server keeps a connection attempt
// waiting, and the memory budget.
#include "windowtest.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTemporaryDir>
#include <QWindow>
#include <functional>
#include <memory>

namespace {

const QString kDb = QStringLiteral("tarvel_longwork");
const QString kRole = QStringLiteral("longwork_user");
const QString kPassword = QStringLiteral("long work");

// Watches for the progress window; once `stopWhen` holds for its text, Esc,
// pressed as the user does: to whichever window has the keyboard focus.
class ProgressWatcher : public QObject {
public:
    explicit ProgressWatcher(std::function<bool(const QString&)> stopWhen)
        : stopWhen_(std::move(stopWhen)) {
        connect(&timer_, &QTimer::timeout, this, [this] { poll(); });
        timer_.start(20);
    }
    bool shown() const { return !texts_.isEmpty(); }
    QString firstText() const { return texts_.value(0); }
    QString lastText() const { return texts_.isEmpty() ? QString() : texts_.last(); }
    bool escPressed() const { return escPressed_; }

private:
    void poll() {
        QDialog* dialog = progressWindow();
        if (!dialog) return;
        const QString text = progressText(dialog);
        if (texts_.isEmpty() || texts_.last() != text) texts_ << text;
        if (!escPressed_ && stopWhen_(text)) {
            escPressed_ = true;
            userinput::key(Qt::Key_Escape);
        }
    }
    std::function<bool(const QString&)> stopWhen_;
    QTimer timer_;
    QStringList texts_;
    bool escPressed_ = false;
};

// The number of rows a progress text reports ("... \n12,345 rows, 3.0 MiB\n0:01").
qulonglong rowsIn(const QString& text) {
    for (const QString& line : text.split(QLatin1Char('\n')))
        if (line.contains(QLatin1String(" rows, ")))
            return QLocale().toULongLong(line.section(QLatin1Char(' '), 0, 0));
    return 0;
}

} // namespace

// Opens the window (with settings) and connects; ends the test when that failed.
#define CHECKED_OPEN(...)                                                                          \
    do {                                                                                           \
        openWithSettings(__VA_ARGS__);                                                             \
        if (QTest::currentTestFailed()) return;                                                    \
        connectWindow();                                                                           \
        if (QTest::currentTestFailed()) return;                                                    \
    } while (0)

class TestLongWork : public WindowTest {
    Q_OBJECT
    QTemporaryDir config;

public:
    TestLongWork() : WindowTest({kDb, kRole, kPassword}) {}

private:
    void runQueryByEnter(const QString& sql) {
        typeInto(form->edtQuery, sql);
        QTest::keyClick(form->edtQuery, Qt::Key_Return);
    }

    // What the user types into the query box that has the keyboard focus,
    // all of it replaced; checked once it arrived.
    void typeIntoFocusedQuery(const QString& sql) {
        userinput::key(Qt::Key_A, Qt::ControlModifier);
        userinput::type(sql);
        QTRY_COMPARE(form->edtQuery->text(), sql);
    }

    // The window with a settings file holding `settings` (INI text).
    void openWithSettings(const QByteArray& settings = {}) {
        QDir(config.path()).mkpath(QStringLiteral("tarvelDemo"));
        QFile file(config.filePath(QStringLiteral("tarvelDemo/tarvelDemo.conf")));
        QVERIFY(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
        file.write(settings);
        file.close();
        qputenv("XDG_CONFIG_HOME", config.path().toUtf8());
        WindowTest::openWindow();
    }

    // The query chain works on the same connection after a failed opening.
    void checkNextQueryRuns() {
        boxes->clear();
        runQueryByEnter(QStringLiteral("select 42 as answer"));
        QCOMPARE(messages(), QStringList());
        QVERIFY(form->ClientDataSet2->Active());
        QCOMPARE(form->ClientDataSet2->FieldByName(QStringLiteral("answer"))->AsString(), "42");
        QVERIFY(form->SQLConnection1->Connected());
    }

private slots:
    void initTestCase() {
        pgsandbox::ensureRole(kRole, kPassword);
        pgsandbox::recreateDatabase(kDb, QStringLiteral(
            "create table kept (id int primary key, name text);"
            "insert into kept values (1, 'one'), (2, 'two');"
            "grant select on kept to %1;"
            // A statement that outlives the first cancel request and counts
            // it (a sequence keeps the count past the rollback), and ends at
            // a later one. The server signals a cancel request to the backend
            // and to its process group, which may come as two at once: those
            // within 0.2 s of the first are caught as well.
            "create sequence caught_cancels;"
            "grant usage on sequence caught_cancels to %1;"
            "create function stubborn_sleep() returns int language plpgsql as $$"
            " declare caught int := 0; since timestamptz;"
            " begin"
            "   loop"
            "     begin"
            "       if caught = 1 then"
            "         caught := 2; since := clock_timestamp();"
            "         perform nextval('caught_cancels');"
            "       end if;"
            "       perform pg_sleep(30);"
            "       return 1;"
            "     exception when query_canceled then"
            "       if caught = 2 and clock_timestamp() - since > interval '0.2 s' then"
            "         raise;"
            "       end if;"
            "       caught := greatest(caught, 1);"
            "     end;"
            "   end loop;"
            " end $$;").arg(kRole));
    }

    void cleanup() { closeWindow(); }

    void escEndsARunningStatement() {
        CHECKED_OPEN();
        ProgressWatcher progress([](const QString&) { return true; });
        runQueryByEnter(QStringLiteral("select pg_sleep(30)"));
        QVERIFY(progress.shown());
        QVERIFY2(progress.firstText().startsWith(QLatin1String("select pg_sleep(30)\n")),
                 qPrintable(progress.firstText()));
        QCOMPARE(messages(), QStringList{"canceling statement due to user request."});
        QVERIFY(!form->ClientDataSet2->Active());
        QVERIFY(!form->SQLQuery1->Active());
        checkNextQueryRuns();
    }

    // Esc stops the load in whichever of the program's windows has the
    // keyboard focus: the progress window asks for it when it shows, but the
    // window manager may refuse (and the user may click the main window).
    // Each Esc sends another cancel request, as each Cancel does: a statement
    // that survives the first ends at a later one. The error report then
    // belongs to the main window, and the keyboard is back in the query box.
    void escStopsTheLoadWhicheverWindowHasTheFocus_data() {
        QTest::addColumn<bool>("mainWindowActive");
        QTest::newRow("focus as the window system leaves it") << false;
        QTest::newRow("main window made active") << true;
    }
    void escStopsTheLoadWhicheverWindowHasTheFocus() {
        QFETCH(bool, mainWindowActive);
        if (mainWindowActive && userinput::fromCompositor())
            QSKIP("weston's desktop shell gives a click on a window to its newest child window, "
                  "here the progress window: the main window cannot be made active meanwhile");
        CHECKED_OPEN();
        const auto caught = [] {
            return pgsandbox::serverRows(
                kDb,
                QStringLiteral(
                    "select case when is_called then last_value else 0 end from caught_cancels"));
        };
        const QStringList caughtBefore = caught();
        QCOMPARE(caughtBefore.size(), 1);

        QElapsedTimer clock;
        int escs = 0;
        qint64 lastEsc = 0;
        bool activated = false;
        QString stuck; // what the window showed when the Esc keys did not stop the load
        QTimer user;
        connect(&user, &QTimer::timeout, this, [&] {
            // The load runs inside the wait below, which cannot time out
            // while it runs: a load the Esc keys never stop is ended here
            // with the progress window's Cancel, and the test fails saying
            // where the keyboard was.
            if (clock.isValid() && clock.elapsed() > 30000) {
                if (stuck.isEmpty()) {
                    const QWindow* focus = QGuiApplication::focusWindow();
                    stuck = QStringLiteral("after %1 Esc: progress window %2, Qt's focus window %3")
                                .arg(escs)
                                .arg(progressWindow() ? "shown" : "not shown")
                                .arg(focus ? focus->objectName() + "/" + focus->title() : "none");
                }
                for (QWidget* w : QApplication::topLevelWidgets())
                    if (w->objectName() == QLatin1String("ProgressWindow"))
                        for (QPushButton* b : w->findChildren<QPushButton*>()) b->click();
                return;
            }
            if (!progressWindow()) return;
            if (escs == 0 && mainWindowActive) activated = userinput::activate(form);
            if (escs > 0 && clock.elapsed() - lastEsc < 700) return;
            userinput::key(Qt::Key_Escape);
            ++escs;
            lastEsc = clock.elapsed();
        });
        user.start(50);
        // Typed into the query box and run with Enter, all from the keyboard.
        userinput::click(form->edtQuery);
        QTRY_COMPARE(QApplication::focusWidget(), form->edtQuery);
        CHECKED(typeIntoFocusedQuery(QStringLiteral("select stubborn_sleep()")));
        clock.start();
        userinput::key(Qt::Key_Return); // the load runs inside the wait below
        QTRY_VERIFY_WITH_TIMEOUT(!boxes->boxes().isEmpty(), 40000);
        const qint64 took = clock.elapsed();
        user.stop();

        QVERIFY2(stuck.isEmpty(), qPrintable(stuck));
        QVERIFY2(took < 20000,
                 qPrintable(QStringLiteral("ended after %1 ms, %2 Esc").arg(took).arg(escs)));
        QCOMPARE(messages(), QStringList{"canceling statement due to user request."});
        QVERIFY(caught().value(0).toInt() > caughtBefore.value(0).toInt());
        QVERIFY2(escs >= 2, qPrintable(QStringLiteral("%1 Esc, took %2").arg(escs).arg(took)));
        QCOMPARE(activated, mainWindowActive);
        QVERIFY(boxes->boxes().first().tookFocus);
        QCOMPARE(boxes->boxes().first().owner, form);
        QVERIFY(!form->ClientDataSet2->Active());

        QTRY_COMPARE(QApplication::activeWindow(), form);
        QTRY_COMPARE(QApplication::focusWidget(), form->edtQuery);
        boxes->clear();
        CHECKED(typeIntoFocusedQuery(QStringLiteral("select 7 as seven")));
        userinput::key(Qt::Key_Return);
        QTRY_VERIFY(form->ClientDataSet2->FindField(QStringLiteral("seven")));
        QCOMPARE(form->ClientDataSet2->FieldByName(QStringLiteral("seven"))->AsString(), "7");
        QCOMPARE(messages(), QStringList());
    }

    // A load that succeeds: once the progress window has gone, the keyboard
    // is back in the query box, also where no window manager gives it back.
    void keyboardIsBackAfterALoad() {
        CHECKED_OPEN();
        userinput::click(form->edtQuery);
        QTRY_COMPARE(QApplication::focusWidget(), form->edtQuery);
        CHECKED(typeIntoFocusedQuery(QStringLiteral("select pg_sleep(1) as slept")));
        bool shown = false;
        QTimer watch;
        connect(&watch, &QTimer::timeout, this, [&] { shown = shown || progressWindow(); });
        watch.start(20);
        userinput::key(Qt::Key_Return); // the load runs inside the wait below
        QTRY_VERIFY_WITH_TIMEOUT(form->ClientDataSet2->Active(), 10000);
        QVERIFY(shown);
        QTRY_VERIFY(!progressWindow());
        QTRY_COMPARE(QApplication::activeWindow(), form);
        QCOMPARE(QApplication::focusWidget(), form->edtQuery);
        CHECKED(typeIntoFocusedQuery(QStringLiteral("select 8 as eight")));
        userinput::key(Qt::Key_Return);
        QTRY_VERIFY(form->ClientDataSet2->FindField(QStringLiteral("eight")));
        QCOMPARE(form->ClientDataSet2->FieldByName(QStringLiteral("eight"))->AsString(), "8");
        QCOMPARE(messages(), QStringList());
    }

    // Rows streaming in: Esc stops them; the other chain keeps its rows and edits.
    void escStopsRowsStreamingIn() {
        CHECKED_OPEN();
        const auto items = form->lbTableNames->findItems(QStringLiteral("kept"), Qt::MatchExactly);
        QCOMPARE(items.size(), 1);
        QTest::mouseClick(form->lbTableNames->viewport(), Qt::LeftButton, {},
                          form->lbTableNames->visualItemRect(items.first()).center());
        TClientDataSet& kept = *form->ClientDataSet1;
        QVERIFY(kept.Active());
        kept.Edit();
        kept.FieldByName(QStringLiteral("name"))->setAsString(QStringLiteral("edited"));
        kept.Post();

        ProgressWatcher progress([](const QString& text) { return rowsIn(text) >= 100000; });
        runQueryByEnter(QStringLiteral("select g, repeat('x', 100) as pad from generate_series(1, 20000000) g"));
        QVERIFY(progress.escPressed());
        QVERIFY2(progress.lastText().contains(QLatin1String(" rows, ")), qPrintable(progress.lastText()));
        QCOMPARE(messages().size(), 1);
        QVERIFY2(messages().first() == "canceling statement due to user request." ||
                     messages().first() == "Loading canceled by the user.",
                 qPrintable(messages().first()));
        QVERIFY(!form->ClientDataSet2->Active());
        QVERIFY(kept.Active());
        QCOMPARE(kept.ChangeCount(), 1);
        kept.First();
        QCOMPARE(kept.FieldByName(QStringLiteral("name"))->AsString(), "edited");
        QCOMPARE(form->DBGrid1->DataSource(), form->DataSource1.get());
        checkNextQueryRuns();
    }

    void budgetFromTheSettings() {
        CHECKED_OPEN("[Memory]\nBudgetMiB=4\n");
        runQueryByEnter(QStringLiteral("select repeat('x', 1000) from generate_series(1, 20000)"));
        QCOMPARE(messages().size(), 1);
        QVERIFY2(messages().first().startsWith(
                     QLatin1String("The result does not fit in memory: ")) &&
                     messages().first().contains(QLatin1String("budget of 4 MiB")),
                 qPrintable(messages().first()));
        QVERIFY(!form->ClientDataSet2->Active());
        boxes->clear();
        // The stopped query's statement has ended: the table chain runs at once.
        clickEntry(QStringLiteral("kept"));
        QCOMPARE(messages(), QStringList());
        QVERIFY(form->ClientDataSet1->Active());
        runQueryByEnter(QStringLiteral("select repeat('x', 1000) from generate_series(1, 1000)"));
        QCOMPARE(messages(), QStringList());
        QCOMPARE(form->ClientDataSet2->RecordCount(), 1000);
    }

    // A server that accepts the connection and never answers: Esc abandons it.
    void escAbandonsAConnectionAttempt() {
        openWithSettings();
        QTcpServer silent;
        QVERIFY(silent.listen(QHostAddress::LocalHost));
        std::vector<std::unique_ptr<QTcpSocket>> accepted;
        connect(&silent, &QTcpServer::newConnection, this, [&] {
            while (QTcpSocket* s = silent.nextPendingConnection()) accepted.emplace_back(s);
        });
        CHECKED(fillConnection(QStringLiteral("127.0.0.1"), QString::number(silent.serverPort())));
        ProgressWatcher progress([](const QString&) { return true; });
        QTest::mouseClick(form->Button1, Qt::LeftButton);
        runEventLoop(20);
        QVERIFY(progress.shown());
        QVERIFY2(progress.firstText().startsWith(
                     QStringLiteral("Connecting to 127.0.0.1:%1/%2").arg(silent.serverPort()).arg(kDb)),
                 qPrintable(progress.firstText()));
        QCOMPARE(messages(), QStringList{"Connecting canceled by the user."});
        QVERIFY(!form->SQLConnection1->Connected());
        QCOMPARE(form->Button1->text(), QStringLiteral("Connect"));
        boxes->clear();
        connectWindow();
    }
};

TARVEL_TEST_MAIN(TestLongWork)
#include "tst_longwork.moc"
