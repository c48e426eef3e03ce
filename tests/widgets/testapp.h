// Shared by the widget and program tests: a test main that runs under the
// application object, an event loop that idles for real, and a watcher that
// records and dismisses message boxes.
#pragma once

#include "tapplication.h"

#include <QEventLoop>
#include <QList>
#include <QMessageBox>
#include <QPointer>
#include <QTest>
#include <QTimer>

// Like QTEST_MAIN, with TApplication as the application object.
#define TARVEL_TEST_MAIN(TestObject)                                                               \
    int main(int argc, char* argv[]) {                                                             \
        TApplication app(argc, argv);                                                              \
        app.Initialize();                                                                          \
        TestObject tc;                                                                             \
        QTEST_SET_MAIN_SOURCE_PATH                                                                 \
        return QTest::qExec(&tc, argc, argv);                                                      \
    }

// Runs the event loop for `ms`, waiting for input like the program does
// (QTest::qWait never waits, so the loop never reaches its idle time).
inline void runEventLoop(int ms) {
    QEventLoop loop;
    QTimer::singleShot(ms, &loop, &QEventLoop::quit);
    loop.exec();
}

// Records every modal message box that appears and dismisses it with Enter.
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
    };

    MessageBoxWatcher() {
        connect(&timer_, &QTimer::timeout, this, [this] { poll(); });
        timer_.start(10);
    }
    const QList<Box>& boxes() const { return boxes_; }
    void clear() { boxes_.clear(); }

private:
    void poll() {
        auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
        if (!box || box == seen_) return;
        seen_ = box;
        boxes_.append({box->windowTitle(), box->text(), box->icon(), int(box->buttons().size()),
                       box->standardButtons(), box->parentWidget(), box->isModal()});
        QTest::keyClick(box, Qt::Key_Return);
    }

    QTimer timer_;
    QPointer<QMessageBox> seen_;
    QList<Box> boxes_;
};
