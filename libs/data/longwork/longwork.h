// Requests that may take long (connecting, listing the tables, running a
// statement, streaming its rows into memory) run on a worker thread while the
// calling thread waits in the installed waiter. The application object
// installs one that keeps the window painting, shows the progress after a
// moment and lets the user stop the work; without one (tests, benchmarks)
// the work runs on the calling thread.
#pragma once

#include "errors.h"

#include <QString>
#include <atomic>
#include <chrono>
#include <exception>
#include <functional>
#include <mutex>
#include <optional>

// "<what> canceled by the user": the error of work the user stopped before
// the server said so itself.
inline EStopped canceledByUser(const char* what) {
    return EStopped(EStopped::Cause::User,
                    QStringLiteral("%1 canceled by the user").arg(QLatin1String(what)));
}

class LongWork {
public:
    explicit LongWork(QString what) : what_(std::move(what)) {}
    LongWork(const LongWork&) = delete;
    LongWork& operator=(const LongWork&) = delete;

    // What runs: a table's name, the first line of a query, ...
    const QString& what() const { return what_; }

    // Progress, written by the work, read by the waiter.
    std::atomic<uint64_t> rows{0};
    std::atomic<uint64_t> bytes{0};
    // Whether the rows and the memory they hold mean anything for this work.
    bool countsRows = false;

    // The user asks to stop: the work's stop function runs (on the waiting
    // thread, so it must return at once and be safe while the work runs),
    // again on every request, and the work checks stopRequested() where it can.
    void requestStop();
    bool stopRequested() const { return stop_.load(std::memory_order_relaxed); }
    const std::atomic<bool>* stopFlag() const { return &stop_; }
    // How to stop the work from another thread (a cancel request to the server).
    void setStop(std::function<void()> stop) { stopFn_ = std::move(stop); }

    // How to end the work's wait for sure when a stop goes unanswered (the
    // connection dropped under the request, which then fails as lost); run
    // on the waiting thread, it must return at once.
    void setDrop(std::function<void()> drop) { dropFn_ = std::move(drop); }
    // The waiter offers the drop once a stop has gone unanswered this long.
    static constexpr std::chrono::seconds kOfferDropAfter{3};
    // For the waiter, on its thread: whether to offer the drop now (the work
    // can be dropped, was asked to stop kOfferDropAfter ago or more, and runs on).
    bool dropOffered() const;
    // Ends the work's wait; the first call runs the drop function, later ones nothing.
    void drop();
    bool dropped() const { return dropped_; }
    // Both through `target` (a driver session, a provider source): its
    // cancel() stops the work, its drop() drops it.
    template <class T> void stopThrough(T& target) {
        setStop([&target] { target.cancel(); });
        setDrop([&target] { target.drop(); });
    }

    // For the waiter: true once the work has ended. `wake` runs (on the
    // worker thread, under a lock: keep it short) when the work ends, or at
    // once if it has; the waiter clears it (an empty function) before the
    // objects it uses go.
    bool finished() const;
    void onFinished(std::function<void()> wake);

    // Runs `work` and returns its result, or throws what it threw. A waiter
    // that returns before the work ended (the program is ending) stops and
    // drops the work, so that no server that does not answer is waited for,
    // and waits for it to end; the caller then sees a silent abort.
    template <class F> auto run(F&& work) -> decltype(work()) {
        using R = decltype(work());
        if (!waiter()) return work();
        if (onWorkerThread()) return work(); // work within work: this thread is its worker
        std::optional<std::conditional_t<std::is_void_v<R>, bool, R>> result;
        std::exception_ptr error;
        waitFor([&] {
            try {
                if constexpr (std::is_void_v<R>) {
                    work();
                    result.emplace(true);
                } else {
                    result.emplace(work());
                }
            } catch (...) {
                error = std::current_exception();
            }
            finish();
        });
        if (abandoned_) throw EAbort();
        if (error) std::rethrow_exception(error);
        if constexpr (!std::is_void_v<R>) return std::move(*result);
    }

    // run() of a request to the server. A failure with no SQLSTATE after the
    // user's stop is the request ended before it reached the server (the
    // driver's own stop, not the server's): "<what> canceled by the user".
    template <class F> auto runRequest(const char* what, F&& work) -> decltype(work()) {
        return run([&] {
            try {
                return work();
            } catch (const EDatabaseError& e) {
                if (stopRequested() && e.sqlState().isEmpty()) throw canceledByUser(what);
                throw;
            }
        });
    }

    // The waiter: returns once finished(), or earlier when the program ends.
    using Waiter = std::function<void(LongWork&)>;
    static void setWaiter(Waiter waiter);

private:
    static Waiter& waiter();
    void finish();
    // Runs `job` on a worker thread, waits in the waiter, and returns once
    // the job has returned.
    void waitFor(std::function<void()> job);
    static bool onWorkerThread();

    QString what_;
    std::atomic<bool> stop_{false};
    std::function<void()> stopFn_;
    std::function<void()> dropFn_;
    std::optional<std::chrono::steady_clock::time_point> stopSince_; // the first stop request
    bool dropped_ = false;
    mutable std::mutex mutex_;
    bool finished_ = false;
    bool abandoned_ = false;
    std::function<void()> wake_;
};
