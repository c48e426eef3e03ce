// The application object: idle-time action updates, windows' create and
// destroy events, the main window's close, and a session end.
#include "busycursor.h"
#include "errors.h"
#include "taction.h"
#include "tbutton.h"
#include "testapp.h"
#include "tform.h"

#include <QCloseEvent>
#include <QLabel>
#include <csignal>

namespace {

// A window with one action shown by one button.
class ActionWindow : public TForm {
public:
    ActionWindow() {
        auto* list = new TActionList(this, QStringLiteral("ActionList1"));
        action = new TAction(list, QStringLiteral("act"));
        action->setCaption(QStringLiteral("Start"));
        button = new TButton(this);
        action->addClient(button);
    }
    TAction* action;
    TButton* button;
};

// Records the order of events around the teardown.
QStringList journal;

struct Component {
    QString name;
    void markDestroying() { journal << name + " marked"; }
};

class LifecycleWindow : public TForm {
public:
    LifecycleWindow() {
        label = new QLabel(QStringLiteral("still here"), this);
        addComponent(first);
        addComponent(second);
        OnCreate = [this](QObject* sender) {
            journal << QStringLiteral("create, sender is window: %1").arg(sender == this);
            if (failCreate) throw Exception(QStringLiteral("create failed"));
        };
        OnDestroy = [this](QObject*) {
            journal << QStringLiteral("destroy, visible %1, label %2")
                           .arg(isVisible())
                           .arg(label->text());
            if (failDestroy) throw Exception(QStringLiteral("destroy failed"));
        };
    }
    ~LifecycleWindow() override { journal << QStringLiteral("destructor"); }
    Component first{QStringLiteral("first")};
    Component second{QStringLiteral("second")};
    QLabel* label;
    static inline bool failCreate = false;
    static inline bool failDestroy = false;
};

} // namespace

class TestApplication : public QObject {
    Q_OBJECT
private slots:
    void init() {
        journal.clear();
        LifecycleWindow::failCreate = LifecycleWindow::failDestroy = false;
    }
    void cleanup() { TApplication::instance()->DestroyForms(); }

    // Update handlers run whenever the loop is about to wait, with the action as sender.
    void updateRunsAtIdleTime() {
        ActionWindow w;
        int updates = 0;
        QObject* sender = nullptr;
        w.action->OnUpdate = [&](QObject* s) {
            ++updates;
            sender = s;
            w.action->setCaption(QStringLiteral("Stop"));
        };
        w.show();
        QVERIFY(QTest::qWaitForWindowExposed(&w));
        runEventLoop(50);
        QVERIFY(updates > 0);
        QCOMPARE(sender, w.action);
        QCOMPARE(w.button->text(), QStringLiteral("Stop"));
    }

    // No update for a hidden window, a hidden control, or a window that is
    // disabled or blocked by a modal box.
    void noUpdateWhereNothingShows_data() {
        QTest::addColumn<int>("state");
        QTest::newRow("window hidden") << 0;
        QTest::newRow("button hidden") << 1;
        QTest::newRow("window disabled") << 2;
    }
    void noUpdateWhereNothingShows() {
        QFETCH(int, state);
        ActionWindow w;
        int updates = 0;
        w.action->OnUpdate = [&](QObject*) { ++updates; };
        if (state != 0) {
            w.show();
            QVERIFY(QTest::qWaitForWindowExposed(&w));
        }
        if (state == 1) w.button->hide();
        if (state == 2) w.setEnabled(false);
        runEventLoop(50);
        QCOMPARE(updates, 0);
    }

    void buttonShowsAndRunsItsAction() {
        ActionWindow w;
        QObject* sender = nullptr;
        w.action->OnExecute = [&](QObject* s) { sender = s; };
        QCOMPARE(w.button->text(), QStringLiteral("Start"));
        w.show();
        QVERIFY(QTest::qWaitForWindowActive(&w));
        w.button->setFocus();
        QTest::keyClick(w.button, Qt::Key_Space);
        QCOMPARE(sender, w.action);
    }

    // An error in an update handler is reported like any other; the loop goes on.
    void errorInUpdateIsReported() {
        ActionWindow w;
        int updates = 0;
        w.action->OnUpdate = [&](QObject*) {
            if (++updates == 1) throw Exception(QStringLiteral("update failed"));
        };
        MessageBoxWatcher watcher;
        w.show();
        QVERIFY(QTest::qWaitForWindowExposed(&w));
        runEventLoop(100);
        QCOMPARE(watcher.boxes().size(), 1);
        QCOMPARE(watcher.boxes().first().text, QStringLiteral("update failed."));
        QVERIFY(updates > 1);
    }

    // The data layer's busy pointer is the application's wait cursor, also when an error unwinds.
    void busyPointerFromTheDataLayer() {
        QVERIFY(!QGuiApplication::overrideCursor());
        try {
            BusyCursor busy;
            QVERIFY(QGuiApplication::overrideCursor());
            QCOMPARE(QGuiApplication::overrideCursor()->shape(), Qt::WaitCursor);
            throw Exception(QStringLiteral("server gone"));
        } catch (const Exception&) {
        }
        QVERIFY(!QGuiApplication::overrideCursor());
    }

    // CreateForm: OnCreate once everything exists; the first window is the main one.
    void createFormRunsOnCreate() {
        LifecycleWindow* w = nullptr;
        TApplication::instance()->CreateForm(w);
        QVERIFY(w);
        QCOMPARE(TApplication::instance()->MainForm(), w);
        QCOMPARE(journal, QStringList{"create, sender is window: 1"});
        QVERIFY(!w->isVisible());
    }

    // An error in OnCreate is reported and the window is still there.
    void errorInCreateIsReported() {
        LifecycleWindow::failCreate = true;
        MessageBoxWatcher watcher;
        LifecycleWindow* w = nullptr;
        TApplication::instance()->CreateForm(w);
        QTRY_COMPARE(watcher.boxes().size(), 1);
        QCOMPARE(watcher.boxes().first().text, QStringLiteral("create failed."));
        QCOMPARE(TApplication::instance()->MainForm(), w);
    }

    // Teardown order: components marked, window hidden, OnDestroy with every
    // control alive, then the destructor. An error in OnDestroy is reported
    // and the teardown goes on.
    void teardownOrder_data() {
        QTest::addColumn<bool>("failDestroy");
        QTest::newRow("clean") << false;
        QTest::newRow("OnDestroy fails") << true;
    }
    void teardownOrder() {
        QFETCH(bool, failDestroy);
        LifecycleWindow* w = nullptr;
        TApplication::instance()->CreateForm(w);
        w->show();
        QVERIFY(QTest::qWaitForWindowExposed(w));
        LifecycleWindow::failDestroy = failDestroy;
        journal.clear();
        MessageBoxWatcher watcher;
        TApplication::instance()->DestroyForms();
        QCOMPARE(journal, (QStringList{"first marked", "second marked",
                                       "destroy, visible 0, label still here", "destructor"}));
        QCOMPARE(watcher.boxes().size(), failDestroy ? 1 : 0);
        QVERIFY(!TApplication::instance()->MainForm());
    }

    // Closing the main window ends the loop without a question; the window is torn down.
    void closingMainWindowEndsRun() {
        LifecycleWindow* w = nullptr;
        TApplication::instance()->CreateForm(w);
        QTimer::singleShot(100, w, [w] { QVERIFY(w->close()); });
        journal.clear();
        TApplication::instance()->Run();
        QVERIFY(journal.contains("destructor"));
        QVERIFY(!TApplication::instance()->MainForm());
    }

    // Closing another window ends nothing.
    void closingOtherWindowKeepsRunning() {
        LifecycleWindow* main = nullptr;
        TApplication::instance()->CreateForm(main);
        TForm other;
        bool runningAfterOtherClosed = false;
        QTimer::singleShot(50, &other, [&] {
            other.show();
            other.close();
        });
        QTimer::singleShot(150, main, [&] {
            runningAfterOtherClosed = main->isVisible();
            main->close();
        });
        TApplication::instance()->Run();
        QVERIFY(runningAfterOtherClosed);
    }

    // A session end (here SIGTERM, as at system shutdown) while an error
    // report is open: every loop ends at once, the windows are torn down.
    // Last: the application stays in its ending state.
    void sessionEndWhileReportIsOpen() {
        LifecycleWindow* w = nullptr;
        TApplication::instance()->CreateForm(w);
        auto* button = new TButton(w);
        button->OnClick = [](QObject*) { throw Exception(QStringLiteral("boom")); };
        QTimer::singleShot(50, w, [w, button] {
            QVERIFY(QTest::qWaitForWindowExposed(w));
            QTest::mouseClick(button, Qt::LeftButton);
        });
        bool signalled = false;
        QTimer poll;
        connect(&poll, &QTimer::timeout, [&] {
            if (!signalled && qobject_cast<QMessageBox*>(QApplication::activeModalWidget())) {
                signalled = true;
                ::raise(SIGTERM);
            }
        });
        poll.start(10);
        journal.clear();
        TApplication::instance()->Run();
        QVERIFY(signalled);
        QCOMPARE(journal.last(), QStringLiteral("destructor"));
        QVERIFY(!TApplication::instance()->MainForm());
    }
};

TARVEL_TEST_MAIN(TestApplication)
#include "tst_application.moc"
