// The standard error report: its text and title rules, and the report the
// application object shows for an error that leaves a handler.
#include "errorreport.h"
#include "errors.h"
#include "taction.h"
#include "tbutton.h"
#include "tedit.h"
#include "testapp.h"
#include "tlistbox.h"
#include "tform.h"

#include <QFileInfo>
#include <stdexcept>

class TestErrorReport : public QObject {
    Q_OBJECT
private slots:
    void text_data() {
        QTest::addColumn<QString>("message");
        QTest::addColumn<QString>("shown");
        QTest::newRow("empty stays empty") << ""
                                           << "";
        QTest::newRow("letter gets a full stop") << "Missing Database property"
                                                 << "Missing Database property.";
        QTest::newRow("full stop is not doubled") << "Key violation."
                                                  << "Key violation.";
        QTest::newRow("hyphen (below '.') gets none") << "range 1-"
                                                      << "range 1-";
        QTest::newRow("comma (below '.') gets none") << "a, b,"
                                                     << "a, b,";
        QTest::newRow("blank (below '.') gets none") << "trailing "
                                                     << "trailing ";
        QTest::newRow("exclamation (below '.') gets none") << "Stop!"
                                                           << "Stop!";
        QTest::newRow("slash (just above '.') gets one") << "path/"
                                                         << "path/.";
        QTest::newRow("digit gets one") << "error 42"
                                        << "error 42.";
        QTest::newRow("Hangul gets one") << "메모 필드"
                                         << "메모 필드.";
        QTest::newRow("only a full stop") << "."
                                          << ".";
    }
    void text() {
        QFETCH(QString, message);
        QFETCH(QString, shown);
        QCOMPARE(errorreport::text(message), shown);
    }

    void title_data() {
        QTest::addColumn<QString>("path");
        QTest::addColumn<QString>("title");
        QTest::newRow("the program") << "/usr/local/bin/tarvelDemo"
                                     << "tarveldemo";
        QTest::newRow("extension dropped") << "C:/apps/tarvelDemo.exe"
                                           << "tarveldemo";
        QTest::newRow("everything from the first dot") << "/opt/My.App.v2"
                                                       << "My";
        QTest::newRow("first character kept, rest lowered") << "ABC"
                                                            << "Abc";
        QTest::newRow("lower-case first stays") << "xYZ"
                                                << "xyz";
        QTest::newRow("name starting with a dot") << "/tmp/.hidden"
                                                  << "";
    }
    void title() {
        QFETCH(QString, path);
        QFETCH(QString, title);
        QCOMPARE(errorreport::titleFromExecutable(path), title);
    }

    // An error leaving a click handler: one modal box owned by the active
    // window, error icon, one OK button, the rule's text, the title from this
    // executable's name. It takes the keyboard focus, a click on the window
    // meanwhile does nothing, and once it is answered the focus is back where
    // it was (on a real display: the clicks and keys come from the X server).
    void reportOfHandlerError_data() {
        QTest::addColumn<int>("kind");
        QTest::addColumn<QString>("message");
        QTest::addColumn<QString>("shown");
        QTest::newRow("program error") << 0 << "Missing Database property"
                                       << "Missing Database property.";
        QTest::newRow("component error") << 0 << componentMessage("SQLQuery1", "No SQL statement")
                                         << "SQLQuery1: No SQL statement.";
        QTest::newRow("empty message") << 0 << ""
                                       << "";
        QTest::newRow("message ending in ','") << 0 << "x,"
                                               << "x,";
        QTest::newRow("standard library error") << 1 << "bad thing"
                                                << "bad thing.";
    }
    void reportOfHandlerError() {
        QFETCH(int, kind);
        QFETCH(QString, message);
        QFETCH(QString, shown);

        TForm window;
        auto* edit = new TEdit(&window);
        auto* button = new TButton(&window);
        button->move(0, 40);
        button->setFocusPolicy(Qt::NoFocus); // a click leaves the focus in the edit
        int clicks = 0;
        button->OnClick = [&](QObject*) {
            ++clicks;
            if (kind == 0) throw EDatabaseError(message);
            throw std::runtime_error(message.toStdString());
        };
        window.show();
        QVERIFY(userinput::activate(&window));
        edit->setFocus();
        QTRY_COMPARE(QApplication::focusWidget(), edit);

        MessageBoxWatcher watcher;
        watcher.whileShown = [&](QMessageBox*) { userinput::click(button); };
        userinput::click(button);
        QTRY_COMPARE(watcher.boxes().size(), 1);
        const auto& box = watcher.boxes().first();
        QCOMPARE(box.text, shown);
        QCOMPARE(box.title,
                 errorreport::titleFromExecutable(QCoreApplication::applicationFilePath()));
        QCOMPARE(box.title, QStringLiteral("tst_errorreport"));
        QCOMPARE(box.icon, QMessageBox::Critical);
        QCOMPARE(box.buttonCount, 1);
        QCOMPARE(box.standardButtons, QMessageBox::StandardButtons(QMessageBox::Ok));
        QCOMPARE(box.owner, &window);
        QVERIFY(box.modal);
        QVERIFY(box.tookFocus);

        // The window stays usable: focus back, the next click runs again.
        QTRY_COMPARE(QApplication::activeWindow(), &window);
        QTRY_COMPARE(QApplication::focusWidget(), edit);
        QCOMPARE(clicks, 1); // the click while the box showed did nothing
        userinput::type(QStringLiteral("ok"));
        QTRY_COMPARE(edit->text(), QStringLiteral("ok"));
        userinput::click(button);
        QTRY_COMPARE(watcher.boxes().size(), 2);
        QCOMPARE(clicks, 2);
    }

    // An error from a key handler ends that handler: the key is not typed.
    void errorInKeyHandlerEndsIt() {
        TForm window;
        auto* edit = new TEdit(&window);
        edit->OnKeyDown = [](QObject*, int& key, Qt::KeyboardModifiers) {
            if (key == Qt::Key_X) throw Exception(QStringLiteral("no x here"));
        };
        window.show();
        QVERIFY(userinput::activate(&window));
        edit->setFocus();
        MessageBoxWatcher watcher;
        QTest::keyClicks(edit, "axb");
        QTRY_COMPARE(watcher.boxes().size(), 1);
        QCOMPARE(watcher.boxes().first().text, QStringLiteral("no x here."));
        QCOMPARE(edit->text(), QStringLiteral("ab"));
        QTRY_COMPARE(QApplication::focusWidget(), edit);
    }

    // Qt's widget code is built without exceptions: an error unwinding through
    // it would skip its cleanup (leaked guards and events, state left half
    // set). So the control that calls a handler reports the error itself, and
    // the Qt call that ran the handler returns normally.
    void errorNeverUnwindsThroughQt_data() {
        QTest::addColumn<int>("control");
        QTest::newRow("button click handler") << 0;
        QTest::newRow("action run by its button") << 1;
        QTest::newRow("edit key handler") << 2;
        QTest::newRow("list click handler") << 3;
    }
    void errorNeverUnwindsThroughQt() {
        QFETCH(int, control);
        TForm window;
        auto* button = new TButton(&window);
        auto* edit = new TEdit(&window);
        edit->move(0, 40);
        auto* list = new TActionList(&window, QStringLiteral("ActionList1"));
        auto* action = new TAction(list, QStringLiteral("Action1"));
        int runs = 0;
        auto fail = [&](QObject*) {
            ++runs;
            throw EDatabaseError(QStringLiteral("handler failed"));
        };
        if (control == 0) button->OnClick = fail;
        if (control == 1) {
            action->OnExecute = fail;
            action->addClient(button);
        }
        edit->OnKeyDown = [&](QObject* sender, int&, Qt::KeyboardModifiers) { fail(sender); };
        auto* listBox = new TListBox(&window);
        listBox->setGeometry(0, 80, 100, 60);
        listBox->addItems({QStringLiteral("a"), QStringLiteral("b")});
        listBox->OnClick = fail;
        window.show();
        QVERIFY(userinput::activate(&window));

        MessageBoxWatcher watcher;
        bool escaped = false;
        try {
            if (control == 2) {
                // Straight into the widget, with no application object around it.
                QKeyEvent press(QEvent::KeyPress, Qt::Key_X, Qt::NoModifier, QStringLiteral("x"));
                static_cast<QObject*>(edit)->event(&press);
            } else if (control == 3) {
                QKeyEvent press(QEvent::KeyPress, Qt::Key_B, Qt::NoModifier, QStringLiteral("b"));
                static_cast<QObject*>(listBox)->event(&press); // type-ahead picks "b"
            } else {
                button->click();
            }
        } catch (...) {
            escaped = true;
        }
        QVERIFY(!escaped);
        QCOMPARE(runs, 1);
        QTRY_COMPARE(watcher.boxes().size(), 1);
        QCOMPARE(watcher.boxes().first().text, QStringLiteral("handler failed."));
        QCOMPARE(edit->text(), QString()); // the failed key handler ends the key's handling
    }

    // guarded tells the control whether the handler ran to its end; an error
    // is reported on the spot, a silent abort is not, and both count as failed.
    void guardedSaysWhetherTheHandlerSucceeded_data() {
        QTest::addColumn<int>("outcome");
        QTest::addColumn<bool>("succeeded");
        QTest::addColumn<int>("boxes");
        QTest::newRow("returns") << 0 << true << 0;
        QTest::newRow("raises an error") << 1 << false << 1;
        QTest::newRow("raises a silent abort") << 2 << false << 0;
    }
    void guardedSaysWhetherTheHandlerSucceeded() {
        QFETCH(int, outcome);
        QFETCH(bool, succeeded);
        QFETCH(int, boxes);
        MessageBoxWatcher watcher;
        const bool result = TApplication::guarded([outcome] {
            if (outcome == 1) throw EDatabaseError(QStringLiteral("handler failed"));
            if (outcome == 2) throw EAbort();
        });
        QCOMPARE(result, succeeded);
        runEventLoop(50);
        QCOMPARE(watcher.boxes().size(), boxes);
    }

    // A silent abort ends the handler like an error and shows nothing.
    void silentAbortShowsNothing() {
        TForm window;
        auto* button = new TButton(&window);
        int clicks = 0;
        button->OnClick = [&](QObject*) {
            ++clicks;
            throw EAbort();
        };
        window.show();
        QVERIFY(userinput::activate(&window));
        MessageBoxWatcher watcher;
        QTest::mouseClick(button, Qt::LeftButton);
        runEventLoop(100);
        QCOMPARE(clicks, 1);
        QVERIFY(watcher.boxes().isEmpty());
        QVERIFY(window.isVisible());
    }
};

TARVEL_TEST_MAIN(TestErrorReport)
#include "tst_errorreport.moc"
