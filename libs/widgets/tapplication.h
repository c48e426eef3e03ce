// The application object: creates and owns the windows, runs the event loop
// with idle-time action updates, and shows the standard error report for the
// errors caught from handlers (guarded).
#pragma once

#include "tform.h"

#include <QApplication>
#include <exception>
#include <memory>
#include <vector>

class QSocketNotifier;

class TApplication : public QApplication {
    Q_OBJECT
public:
    TApplication(int& argc, char** argv);
    ~TApplication() override;

    static TApplication* instance() {
        return qobject_cast<TApplication*>(QCoreApplication::instance());
    }

    // Installs the idle-time updates, the busy pointer and the progress
    // window for the data layer, and the handling of a session end (log-off,
    // system shutdown, SIGTERM).
    void Initialize();

    // Whether the main window owns the program's taskbar entry, as the main
    // block sets it.
    bool MainFormOnTaskBar() const { return mainFormOnTaskBar_; }
    void setMainFormOnTaskBar(bool value) { mainFormOnTaskBar_ = value; }

    // Creates a window; the first one created becomes the main window. Once it
    // and all its components exist, its OnCreate runs.
    template <class F> void CreateForm(F*& reference) {
        auto form = std::make_unique<F>();
        reference = form.get();
        adoptForm(std::move(form));
    }
    TForm* MainForm() const { return mainForm_; }

    // Shows the main window and runs the event loop until the quit request;
    // then the windows are destroyed.
    void Run();
    // Posts the quit request. Once it is taken, every running loop returns:
    // work still running is abandoned (Ending()).
    void Terminate();
    // Log-off or shutdown goes ahead: every running loop ends at once, without
    // a quit request, and the windows are destroyed; exit code 0.
    void EndSession();
    // Destroys every window, the last created first (BeforeDestruction first).
    void DestroyForms();
    // True once the program is ending (the quit request was taken, or the
    // session ends): loops that wait return.
    bool Ending() const { return ending_ || quitting_; }

    // Runs the update handlers of the actions bound to visible controls of
    // every visible, enabled window. The event loop calls it before it waits.
    void UpdateActions();

    // The standard error report for the exception in flight (EAbort shows nothing).
    void HandleException(std::exception_ptr error);
    // The standard error report for a message.
    void ShowException(const QString& message);
    // The report's title, from the executable's name.
    static QString Title();

    // Runs `f` for a control, reporting whatever it throws in the standard
    // error report; false when it threw. Controls run their handlers through
    // here so that no exception unwinds through Qt's widget code, which is
    // built without exceptions and would skip its own cleanup.
    template <class Fn> static bool guarded(Fn&& f) {
        try {
            f();
            return true;
        } catch (...) {
            if (auto* app = instance()) app->HandleException(std::current_exception());
            return false;
        }
    }

    // Every event goes through here: an exception that still leaves an event
    // handler ends that event's handling and is reported; the loop goes on.
    bool notify(QObject* receiver, QEvent* event) override;

protected:
    bool event(QEvent* event) override;

private:
    void adoptForm(std::unique_ptr<TForm> form);
    void installSessionEnd();

    std::vector<std::unique_ptr<TForm>> forms_;
    TForm* mainForm_ = nullptr;
    bool mainFormOnTaskBar_ = false;
    bool updatingActions_ = false;
    bool ending_ = false;
    bool quitting_ = false; // the quit request was taken; until Run() returns
    QSocketNotifier* terminateNotifier_ = nullptr;
};
