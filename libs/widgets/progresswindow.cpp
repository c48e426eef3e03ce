#include "progresswindow.h"

#include "longwork.h"
#include "memorybudget.h"
#include "tapplication.h"

#include <QApplication>
#include <QCloseEvent>
#include <QDialog>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QLocale>
#include <QPointer>
#include <QProgressBar>
#include <QPushButton>
#include <QScopeGuard>
#include <QTimer>
#include <QVBoxLayout>
#include <QWindow>
#include <memory>
#include <vector>

namespace progresswindow {
namespace {

bool isInput(QEvent::Type type) {
    switch (type) {
    case QEvent::KeyPress:
    case QEvent::KeyRelease:
    case QEvent::ShortcutOverride:
    case QEvent::MouseButtonPress:
    case QEvent::MouseButtonRelease:
    case QEvent::MouseButtonDblClick:
    case QEvent::MouseMove:
    case QEvent::Wheel:
    case QEvent::TouchBegin:
    case QEvent::TouchUpdate:
    case QEvent::TouchEnd:
        return true;
    default:
        return false;
    }
}

// Input for the main window while work runs waits, as it would for a window
// that is busy, and is handled once the handler is done; the progress
// window's own input (Cancel, Esc) goes through. Esc stops the work in any
// window: the window system may leave the focus in the main window when the
// progress window shows (X11 without a window manager, or one that gives a
// new window no focus).
class InputHold : public QObject {
public:
    bool eventFilter(QObject* receiver, QEvent* event) override;
    void replay();
    void discard() { held_.clear(); }

private:
    struct Held {
        QPointer<QObject> receiver;
        std::unique_ptr<QEvent> event;
    };
    std::vector<Held> held_;
};

// What runs, the rows and memory so far and the time taken, with Cancel
// (also Esc and the window's close button), which asks the work to stop
// again on every press; the window stays until the work has ended. When a
// stop goes unanswered, "Drop Connection" beside Cancel ends the wait for sure.
//
// Not modal in Qt's sense: Qt drops the window system's close of a window
// that a modal one blocks, and closing the main window must end the program
// also while work runs. The input hold keeps the other windows' input instead.
class ProgressWindow : public QDialog {
public:
    explicit ProgressWindow(QWidget* owner);
    void showProgress(const QString& text, bool offerDrop);

protected:
    void reject() override;
    void closeEvent(QCloseEvent* event) override;

private:
    QLabel* label_;
    QPushButton* drop_;
};

struct Shared {
    QPointer<ProgressWindow> dialog;
    QElapsedTimer since; // the start of the first wait the window stands for
    int waiting = 0;
    LongWork* current = nullptr;
    InputHold hold;
};

Shared& shared() {
    static Shared s;
    return s;
}

bool belongsToDialog(QObject* receiver) {
    ProgressWindow* dialog = shared().dialog;
    if (!dialog) return false;
    if (auto* widget = qobject_cast<QWidget*>(receiver))
        return widget == dialog || dialog->isAncestorOf(widget);
    if (auto* window = qobject_cast<QWindow*>(receiver))
        return window == dialog->windowHandle();
    return false;
}

bool isCancelKey(QEvent* event) {
    switch (event->type()) {
    case QEvent::KeyPress:
    case QEvent::KeyRelease:
    case QEvent::ShortcutOverride:
        return static_cast<QKeyEvent*>(event)->matches(QKeySequence::Cancel);
    default:
        return false;
    }
}

void stopCurrent();

bool InputHold::eventFilter(QObject* receiver, QEvent* event) {
    if (!isInput(event->type()) || belongsToDialog(receiver)) return false;
    if (isCancelKey(event)) {
        // Each press asks again, as the Cancel button does; a held key's
        // repeats do not. Nothing of it is handled later.
        const auto* key = static_cast<QKeyEvent*>(event);
        if (key->type() == QEvent::KeyPress && !key->isAutoRepeat()) stopCurrent();
        return true;
    }
    held_.push_back({receiver, std::unique_ptr<QEvent>(event->clone())});
    return true;
}

void InputHold::replay() {
    for (Held& h : std::exchange(held_, {}))
        if (h.receiver) QCoreApplication::postEvent(h.receiver, h.event.release());
}

bool ending() {
    auto* app = TApplication::instance();
    return app && app->Ending();
}

QString elapsedText(qint64 ms) {
    const qint64 s = ms / 1000;
    return QStringLiteral("%1:%2").arg(s / 60).arg(s % 60, 2, 10, QLatin1Char('0'));
}

QString progressText(const LongWork& work, qint64 ms) {
    QString text = work.what();
    if (work.countsRows) {
        const QLocale locale;
        text += QStringLiteral("\n%1 rows, %2 MiB")
                    .arg(locale.toString(qulonglong(work.rows.load())),
                         locale.toString(double(work.bytes.load()) / memorybudget::kMiB, 'f', 1));
    }
    text += QLatin1Char('\n') + elapsedText(ms);
    if (work.dropped())
        text += QStringLiteral("\nDropping the connection...");
    else if (work.stopRequested())
        text += QStringLiteral("\nCanceling...");
    return text;
}

void update() {
    Shared& s = shared();
    if (s.dialog && s.current)
        s.dialog->showProgress(progressText(*s.current, s.since.elapsed()),
                               s.current->dropOffered());
}

// The user's requests reach the work that runs now, and show at once.
void stopCurrent() {
    Shared& s = shared();
    if (s.current) s.current->requestStop();
    update();
}

void dropCurrent() {
    Shared& s = shared();
    if (s.current) s.current->drop();
    update();
}

ProgressWindow::ProgressWindow(QWidget* owner)
    : QDialog(owner), label_(new QLabel(this)), drop_(new QPushButton(this)) {
    setObjectName(QStringLiteral("ProgressWindow"));
    setWindowTitle(TApplication::Title());
    auto* bar = new QProgressBar(this);
    bar->setRange(0, 0); // no end known: a busy bar
    auto* cancel = new QPushButton(QStringLiteral("Cancel"), this);
    drop_->setText(QStringLiteral("Drop Connection"));
    drop_->setAutoDefault(false);
    drop_->hide();
    connect(cancel, &QPushButton::clicked, this, &stopCurrent);
    connect(drop_, &QPushButton::clicked, this, &dropCurrent);
    auto* buttons = new QHBoxLayout;
    buttons->addStretch();
    buttons->addWidget(drop_);
    buttons->addWidget(cancel);
    auto* layout = new QVBoxLayout(this);
    layout->addWidget(label_);
    layout->addWidget(bar);
    layout->addLayout(buttons);
    cancel->setFocus();
}

void ProgressWindow::showProgress(const QString& text, bool offerDrop) {
    label_->setText(text);
    if (offerDrop != drop_->isVisibleTo(this)) drop_->setVisible(offerDrop);
    if (!isVisible()) {
        QDialog::show();
        // Not being modal, it gets no focus of its own on X11: ask for it,
        // as far as the window manager allows.
        raise();
        activateWindow();
    }
}

void ProgressWindow::reject() {
    stopCurrent(); // Esc: the window stays until the work has ended
}

void ProgressWindow::closeEvent(QCloseEvent* event) {
    event->ignore();
    stopCurrent();
}

void open() {
    Shared& s = shared();
    QWidget* owner = TApplication::instance() ? TApplication::instance()->MainForm() : nullptr;
    s.dialog = new ProgressWindow(owner);
    update();
}

void wait(LongWork& work) {
    Shared& s = shared();
    if (!s.dialog) s.since.start();
    qApp->installEventFilter(&s.hold);
    ++s.waiting;
    s.current = &work;
    QEventLoop loop;
    work.onFinished([&loop] {
        QMetaObject::invokeMethod(&loop, &QEventLoop::quit, Qt::QueuedConnection);
    });
    const auto done = qScopeGuard([&] {
        qApp->removeEventFilter(&s.hold);
        work.onFinished({});
        s.current = nullptr;
        --s.waiting;
        // The handler may start more work at once (its rows after its
        // statement): the window stays until the event loop is back.
        QTimer::singleShot(0, qApp, [] { closeIfIdle(true); });
    });

    if (!s.dialog) {
        // A short wait shows nothing; input waits until the handler is done.
        const qint64 left = kShowAfterMs - s.since.elapsed();
        if (left > 0) {
            QTimer::singleShot(left, &loop, &QEventLoop::quit);
            loop.exec(QEventLoop::ExcludeUserInputEvents);
        }
        if (work.finished() || ending()) return;
        // Input that came meanwhile is held before the progress window shows.
        QCoreApplication::processEvents(QEventLoop::AllEvents);
        if (work.finished() || ending()) return;
        open();
    }
    update();
    QTimer ticks;
    QObject::connect(&ticks, &QTimer::timeout, &update);
    ticks.start(kUpdateEveryMs);
    // The other windows' input is held; the progress window's own (Cancel, Esc) counts.
    while (!work.finished() && !ending())
        loop.exec();
}

} // namespace

void install() { LongWork::setWaiter(&wait); }

void uninstall() { LongWork::setWaiter({}); }

void closeIfIdle(bool replayInput) {
    Shared& s = shared();
    if (s.waiting != 0) return;
    // The focus goes back to the window it stood over: without a window
    // manager nothing else would give it back.
    QWidget* owner = s.dialog ? s.dialog->parentWidget() : nullptr;
    const bool hadFocus = s.dialog && s.dialog->isActiveWindow();
    delete s.dialog;
    if (owner && hadFocus) owner->activateWindow();
    if (replayInput && !QApplication::activeModalWidget())
        s.hold.replay();
    else
        s.hold.discard();
}

} // namespace progresswindow
