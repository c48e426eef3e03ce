// Long work through the real window while the server stops answering: its
// postmaster stopped (SIGSTOP), so the session's statement goes on but nothing
// new reaches the server, a cancel request included. The window never waits
// on a cancel, offers to drop the connection and then ends the load as a lost
// connection; closing the main window during a load ends the program. Run
// alone: a stopped server would hold up every other test.
#include "windowtest.h"

#include <QElapsedTimer>
#include <QPointer>
#include <optional>

namespace {

const QString kDb = QStringLiteral("tarvel_stalled");
const QString kRole = QStringLiteral("stalled_user");
const QString kPassword = QStringLiteral("stalled pw");
const QString kSleep = QStringLiteral("select pg_sleep(30)");

// Counts the paint events of a widget.
class PaintCounter : public QObject {
public:
    int paints = 0;

protected:
    bool eventFilter(QObject*, QEvent* event) override {
        if (event->type() == QEvent::Paint) ++paints;
        return false;
    }
};

} // namespace

class TestStalledServer : public WindowTest {
    Q_OBJECT

public:
    TestStalledServer() : WindowTest({kDb, kRole, kPassword}) {}

private:
    void runQueryByEnter(const QString& sql) {
        typeInto(form->edtQuery, sql);
        QTest::keyClick(form->edtQuery, Qt::Key_Return);
    }

private slots:
    void initTestCase() {
        pgsandbox::ensureRole(kRole, kPassword);
        pgsandbox::recreateDatabase(kDb, QStringLiteral("create table kept (id int primary key);"
                                                        "insert into kept values (1);"
                                                        "grant select on kept to %1;")
                                             .arg(kRole));
    }

    void cleanup() { closeWindow(); }

    // Cancel while the server takes no cancel request: the window goes on
    // painting, a second Cancel does not block either, and "Drop Connection"
    // shows once the first has gone unanswered for a while. Pressing it ends
    // the load with the lost connection in the standard error report; once
    // the server answers again, the next query and a table click work.
    void unansweredCancelOffersTheDrop() {
        CHECKED(openWindow());
        CHECKED(connectWindow());
        std::optional<pgsandbox::StoppedPostmaster> stopped;

        // The GUI thread's pulse: the longest gap between two ticks.
        QElapsedTimer clock;
        clock.start();
        qint64 lastTick = 0, longestGap = 0;
        QTimer pulse;
        connect(&pulse, &QTimer::timeout, this, [&] {
            longestGap = std::max(longestGap, clock.elapsed() - lastTick);
            lastTick = clock.elapsed();
        });
        pulse.start(20);

        enum class Step { Loading, Canceled, CanceledAgain, Dropped } step = Step::Loading;
        qint64 canceledAt = 0, dropShownAt = 0, longestPress = 0;
        QStringList texts;
        PaintCounter labelPaints;
        QString failure;
        auto press = [&](QPushButton* button) {
            const qint64 start = clock.elapsed();
            QTest::mouseClick(button, Qt::LeftButton);
            longestPress = std::max(longestPress, clock.elapsed() - start);
        };
        QTimer user;
        connect(&user, &QTimer::timeout, this, [&] {
            QDialog* window = progressWindow();
            if (!window || step == Step::Dropped) return;
            QPushButton* cancel = progressButton(window, QStringLiteral("Cancel"));
            QPushButton* drop = progressButton(window, QStringLiteral("Drop Connection"));
            if (!cancel || !drop) {
                failure = QStringLiteral("the progress window has no Cancel or Drop Connection");
                return;
            }
            if (step != Step::Loading && texts.value(texts.size() - 1) != progressText(window))
                texts << progressText(window);
            switch (step) {
            case Step::Loading:
                stopped.emplace();
                window->findChild<QLabel*>()->installEventFilter(&labelPaints);
                canceledAt = clock.elapsed();
                press(cancel);
                step = Step::Canceled;
                break;
            case Step::Canceled:
            case Step::CanceledAgain:
                if (step == Step::Canceled && clock.elapsed() - canceledAt > 1000) {
                    press(cancel); // another cancel request, sent off the window's thread
                    step = Step::CanceledAgain;
                }
                if (!drop->isVisible()) break;
                dropShownAt = clock.elapsed();
                press(drop);
                step = Step::Dropped;
                break;
            case Step::Dropped:
                break;
            }
        });
        user.start(50);

        runQueryByEnter(kSleep); // returns once the load has ended
        const qint64 ended = clock.elapsed();
        stopped.reset();
        user.stop();
        pulse.stop();

        QVERIFY2(failure.isEmpty(), qPrintable(failure));
        QCOMPARE(step, Step::Dropped);
        QVERIFY2(dropShownAt - canceledAt >= 3000 && ended - canceledAt < 15000,
                 qPrintable(QStringLiteral("offered after %1 ms, ended after %2 ms")
                                .arg(dropShownAt - canceledAt)
                                .arg(ended - canceledAt)));
        // Generous bounds: a cancel sent on the window's thread would hold it
        // until the server answers, here not before the end of the load.
        QVERIFY2(longestPress < 2000 && longestGap < 2000,
                 qPrintable(QStringLiteral("a press took %1 ms, the longest pause %2 ms")
                                .arg(longestPress)
                                .arg(longestGap)));
        QVERIFY2(texts.size() >= 3 && texts.first().endsWith(QLatin1String("\nCanceling...")),
                 qPrintable(texts.join(QLatin1String(" | "))));
        QVERIFY(labelPaints.paints > 0);
        // Outside a block the statement's Sync commits it, and it never came.
        QCOMPARE(messages(), QStringList{"The connection was dropped while waiting for the server; "
                                         "whether the statement's work committed is unknown."});
        QVERIFY(!form->ClientDataSet2->Active());
        QVERIFY(form->SQLConnection1->Connected());

        boxes->clear();
        runQueryByEnter(QStringLiteral("select 42 as answer"));
        QCOMPARE(messages(), QStringList());
        QCOMPARE(form->ClientDataSet2->FieldByName(QStringLiteral("answer"))->AsString(), "42");
        clickEntry(QStringLiteral("kept"));
        QCOMPARE(messages(), QStringList());
        QCOMPARE(form->ClientDataSet1->RecordCount(), 1);
    }

    // The window system's close of the main window while the progress window
    // shows (Qt drops it for a window that a modal one blocks; on a real X
    // server it comes through the window manager) ends the program as any
    // close does: the load is given up without waiting for the server, also
    // one that takes no cancel request, FormDestroy closes the connection,
    // and the event loop returns.
    void closingTheMainWindowDuringALoadEndsTheProgram_data() {
        QTest::addColumn<bool>("serverStopped");
        QTest::newRow("server answering") << false;
        QTest::newRow("server stopped") << true;
    }
    void closingTheMainWindowDuringALoadEndsTheProgram() {
        QFETCH(bool, serverStopped);
        CHECKED(openWindow());
        CHECKED(connectWindow());
        QStringList seen;
        form->SQLConnection1->AfterDisconnect = [&](TSQLConnection* sender) {
            seen << QStringLiteral("disconnect, connected %1").arg(sender->Connected());
        };
        std::optional<pgsandbox::StoppedPostmaster> stopped;
        QPointer<TtarvelDemoMainForm> window = form;
        bool closed = false;
        QTimer::singleShot(0, form, [&] { runQueryByEnter(kSleep); });
        QTimer windowSystem;
        connect(&windowSystem, &QTimer::timeout, this, [&] {
            if (closed || !progressWindow() || !window) return;
            if (serverStopped) stopped.emplace();
            closed = true;
            userinput::requestClose(window);
        });
        windowSystem.start(20);
        // Should the close be lost, the loop still ends, and the test fails.
        QTimer::singleShot(20000, qApp, [] { QCoreApplication::exit(0); });

        QElapsedTimer clock;
        clock.start();
        TApplication::instance()->Run();
        const qint64 took = clock.elapsed();
        stopped.reset();
        windowSystem.stop();
        form = nullptr;

        QVERIFY(closed);
        QVERIFY2(took < 10000, qPrintable(QStringLiteral("ended after %1 ms").arg(took)));
        QVERIFY(!window);
        QVERIFY(!TApplication::instance()->MainForm());
        QCOMPARE(seen, QStringList{"disconnect, connected 0"});
        QCOMPARE(messages(), QStringList());
    }
};

TARVEL_TEST_MAIN(TestStalledServer)
#include "tst_stalledserver.moc"
