#include "tapplication.h"

#include "busycursor.h"
#include "errorreport.h"
#include "errors.h"
#include "progresswindow.h"
#include "taction.h"

#include <QAbstractEventDispatcher>
#include <QMessageBox>
#include <QPointer>
#include <QScopedValueRollback>
#include <QSocketNotifier>
#ifndef QT_NO_SESSIONMANAGER
#include <QSessionManager>
#endif

#include <csignal>
#include <sys/socket.h>
#include <unistd.h>

namespace {

// SIGTERM (system shutdown, log-off of a session without a session manager)
// arrives on any thread at any moment; the handler only writes one byte, the
// event loop reads it.
int terminatePipe[2] = {-1, -1};

void onTerminateSignal(int) {
    const char byte = 1;
    [[maybe_unused]] const auto written = ::write(terminatePipe[1], &byte, 1);
}

bool blockedByModal(QWidget* window) {
    QWidget* modal = QApplication::activeModalWidget();
    return modal && modal != window;
}

} // namespace

TApplication::TApplication(int& argc, char** argv) : QApplication(argc, argv) {
    // The main window's close ends the program, even while another window is open.
    setQuitOnLastWindowClosed(false);
}

TApplication::~TApplication() {
    DestroyForms();
    setBusyCursorHook({});
    progresswindow::uninstall();
    if (terminateNotifier_) {
        std::signal(SIGTERM, SIG_DFL);
        ::close(terminatePipe[0]);
        ::close(terminatePipe[1]);
        terminatePipe[0] = terminatePipe[1] = -1;
    }
}

void TApplication::Initialize() {
    // Idle time: the loop has handled what was pending and is about to wait.
    connect(QAbstractEventDispatcher::instance(), &QAbstractEventDispatcher::aboutToBlock, this,
            &TApplication::UpdateActions);
    setBusyCursorHook([](bool busy) {
        if (busy)
            QGuiApplication::setOverrideCursor(Qt::WaitCursor);
        else
            QGuiApplication::restoreOverrideCursor();
    });
    progresswindow::install();
    installSessionEnd();
}

void TApplication::installSessionEnd() {
#ifndef QT_NO_SESSIONMANAGER
    // Nothing to save and nothing to ask: agree to the log-off.
    connect(this, &QGuiApplication::commitDataRequest, this, [](QSessionManager&) {});
#endif
    // Whichever way the loop ends (quit request, session manager), the
    // windows are torn down while the loop still runs.
    connect(this, &QCoreApplication::aboutToQuit, this, &TApplication::DestroyForms);

    if (terminateNotifier_ ||
        ::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, terminatePipe) != 0)
        return;
    terminateNotifier_ = new QSocketNotifier(terminatePipe[0], QSocketNotifier::Read, this);
    connect(terminateNotifier_, &QSocketNotifier::activated, this, [this] {
        char byte;
        [[maybe_unused]] const auto got = ::read(terminatePipe[0], &byte, 1);
        EndSession();
    });
    struct sigaction action = {};
    action.sa_handler = onTerminateSignal;
    sigemptyset(&action.sa_mask);
    action.sa_flags = SA_RESTART;
    sigaction(SIGTERM, &action, nullptr);
}

void TApplication::adoptForm(std::unique_ptr<TForm> form) {
    TForm* f = form.get();
    forms_.push_back(std::move(form));
    if (!mainForm_) mainForm_ = f;
    f->AfterConstruction();
}

void TApplication::Run() {
    if (ending_) {
        DestroyForms();
        return;
    }
    if (mainForm_) {
        mainForm_->show();
        mainForm_->activateWindow();
    }
    exec();
    DestroyForms();
    quitting_ = false;
}

void TApplication::Terminate() {
    QCoreApplication::quit();
}

void TApplication::EndSession() {
    if (ending_) return;
    ending_ = true;
    // Every running loop returns (an open message box included), and the
    // outermost one tears the windows down on its way out (aboutToQuit).
    QCoreApplication::exit(0);
}

void TApplication::DestroyForms() {
    while (!forms_.empty()) {
        forms_.back()->BeforeDestruction();
        if (forms_.back().get() == mainForm_) mainForm_ = nullptr;
        forms_.pop_back();
    }
}

void TApplication::UpdateActions() {
    if (updatingActions_) return;
    QScopedValueRollback guard(updatingActions_, true);
    for (QWidget* window : topLevelWidgets()) {
        if (!window->isVisible() || !window->isEnabled() || blockedByModal(window)) continue;
        const QList<TAction*> actions = window->findChildren<TAction*>();
        for (TAction* action : actions) {
            if (action->hasVisibleClient()) guarded([action] { action->Update(); });
        }
    }
}

bool TApplication::event(QEvent* event) {
    const bool handled = QApplication::event(event);
    // Taken (no window refused to close): the loops return, waits included.
    if (event->type() == QEvent::Quit && event->isAccepted()) quitting_ = true;
    return handled;
}

bool TApplication::notify(QObject* receiver, QEvent* event) {
    try {
        return QApplication::notify(receiver, event);
    } catch (...) {
        HandleException(std::current_exception());
        return true;
    }
}

void TApplication::HandleException(std::exception_ptr error) {
    try {
        std::rethrow_exception(error);
    } catch (const EAbort&) {
        // A silent abort ends the handling and shows nothing.
    } catch (const Exception& e) {
        ShowException(e.message());
    } catch (const std::exception& e) {
        ShowException(QString::fromLocal8Bit(e.what()));
    } catch (...) {
        ShowException(QStringLiteral("Unknown error"));
    }
}

void TApplication::ShowException(const QString& message) {
    progresswindow::closeIfIdle(false);
    // A progress window that had the focus is gone (and the window system may
    // not have given it back yet): the box then belongs to the main window.
    QWidget* owner = activeWindow();
    if (!owner && mainForm_ && mainForm_->isVisible()) owner = mainForm_;
    QPointer<QWidget> focus = owner ? owner->focusWidget() : focusWidget();
    QMessageBox box(QMessageBox::Critical, Title(), errorreport::text(message), QMessageBox::Ok,
                    owner);
    box.exec();
    if (focus) {
        focus->activateWindow();
        focus->setFocus(Qt::OtherFocusReason);
    }
}

QString TApplication::Title() {
    return errorreport::titleFromExecutable(QCoreApplication::applicationFilePath());
}
