// Shared by the widget and program tests: a test main that runs under the
// application object, an event loop that idles for real, and a watcher that
// records and dismisses message boxes.
#pragma once

#include "tapplication.h"
#include "userinput.h"

#include <QElapsedTimer>
#include <QEventLoop>
#include <QList>
#include <QMessageBox>
#include <QPointer>
#include <QTest>
#include <QTimer>
#include <functional>

// Like QTEST_MAIN, with TApplication as the application object.
#define TARVEL_TEST_MAIN(TestObject)                                                               \
    int main(int argc, char* argv[]) {                                                             \
        userinput::useTestPlatform();                                                              \
        TApplication app(argc, argv);                                                              \
        app.Initialize();                                                                          \
        TestObject tc;                                                                             \
        QTEST_SET_MAIN_SOURCE_PATH                                                                 \
        return userinput::endRun(QTest::qExec(&tc, argc, argv));                                   \
    }

// Runs the event loop for `ms`, waiting for input like the program does
// (QTest::qWait never waits, so the loop never reaches its idle time).
inline void runEventLoop(int ms) {
    QEventLoop loop;
    QTimer::singleShot(ms, &loop, &QEventLoop::quit);
    loop.exec();
}

// Records every modal message box that appears and answers it with Enter,
// typed as the user would once the box has the keyboard focus (on a real
// display, the focus and the window manager decide where the key goes).
class MessageBoxWatcher : public QObject {
public:
    struct Box {
        QString title;
        QString text;
        QMessageBox::Icon icon;
        int buttonCount;
        QMessageBox::StandardButtons standardButtons;
        QWidget* owner;
        bool modal;
        bool tookFocus = false; // the box was the active window when answered
    };
    // How long a box may take to get the focus before it is answered anyway
    // (straight into the box), so that a test goes on and sees tookFocus false.
    static constexpr int kFocusWaitMs = 5000;

    MessageBoxWatcher() {
        connect(&timer_, &QTimer::timeout, this, [this] { poll(); });
        timer_.start(10);
    }
    const QList<Box>& boxes() const { return boxes_; }
    void clear() { boxes_.clear(); }
    // Runs once for each box, when it has the focus, before it is answered.
    std::function<void(QMessageBox*)> whileShown;

private:
    void poll() {
        auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
        if (!box) return;
        if (box != seen_) {
            seen_ = box;
            since_.start();
            answered_ = false;
        }
        const bool active = QApplication::activeWindow() == box;
        if (!answered_) {
            if (!active && since_.elapsed() < kFocusWaitMs) return;
            answered_ = true;
            boxes_.append({box->windowTitle(), box->text(), box->icon(), int(box->buttons().size()),
                           box->standardButtons(), box->parentWidget(), box->isModal(), active});
            if (active) {
                // Out of this timer's call, so that a box that whileShown
                // brings up in turn is answered too.
                QTimer::singleShot(0, this, [this, box = QPointer<QMessageBox>(box)] {
                    if (box && whileShown) whileShown(box);
                    if (box) userinput::key(Qt::Key_Return);
                });
                return;
            }
        } else if (since_.elapsed() < 2 * kFocusWaitMs) {
            return; // the key is on its way
        }
        QTest::keyClick(box, Qt::Key_Return);
    }

    QTimer timer_;
    QElapsedTimer since_;
    QPointer<QMessageBox> seen_;
    bool answered_ = false;
    QList<Box> boxes_;
};
