#include "longwork.h"

#include <condition_variable>
#include <memory>
#include <thread>
#include <vector>

namespace {

thread_local bool isWorkerThread = false;

// A thread kept between works: starting one per request cost more than a
// small request's own work. One job at a time.
class Worker {
public:
    Worker() : thread_([this] { loop(); }) {}
    ~Worker() {
        {
            std::lock_guard lock(mutex_);
            quit_ = true;
        }
        changed_.notify_all();
        thread_.join();
    }
    Worker(const Worker&) = delete;
    Worker& operator=(const Worker&) = delete;

    // Returns once the job runs: the caller's next steps (the window
    // painting while it waits) cannot hold up a job woken on the same CPU.
    void start(std::function<void()> job) {
        std::unique_lock lock(mutex_);
        job_ = std::move(job);
        busy_ = true;
        started_ = false;
        changed_.notify_all();
        changed_.wait(lock, [this] { return started_; });
    }

    // Returns once the job has returned: nothing of it runs any more.
    void awaitIdle() {
        std::unique_lock lock(mutex_);
        changed_.wait(lock, [this] { return !busy_; });
    }

private:
    void loop() {
        isWorkerThread = true;
        std::unique_lock lock(mutex_);
        for (;;) {
            changed_.wait(lock, [this] { return busy_ || quit_; });
            if (!busy_) return;
            std::function<void()> job = std::move(job_);
            started_ = true;
            changed_.notify_all();
            lock.unlock();
            job();
            job = nullptr;
            lock.lock();
            busy_ = false;
            changed_.notify_all();
        }
    }

    std::mutex mutex_;
    std::condition_variable changed_;
    std::function<void()> job_;
    bool busy_ = false;
    bool started_ = false;
    bool quit_ = false;
    std::thread thread_; // last: it starts once the rest is in place
};

// Idle workers. A work started while another waits (from the waiter's event
// loop) takes a worker of its own, so works never queue behind each other.
struct Workers {
    std::mutex mutex;
    std::vector<std::unique_ptr<Worker>> idle;

    std::unique_ptr<Worker> take() {
        {
            std::lock_guard lock(mutex);
            if (!idle.empty()) {
                std::unique_ptr<Worker> w = std::move(idle.back());
                idle.pop_back();
                return w;
            }
        }
        return std::make_unique<Worker>();
    }
    void giveBack(std::unique_ptr<Worker> w) {
        std::lock_guard lock(mutex);
        idle.push_back(std::move(w));
    }
};

Workers& workers() {
    static Workers w;
    return w;
}

} // namespace

bool LongWork::onWorkerThread() { return isWorkerThread; }

LongWork::Waiter& LongWork::waiter() {
    static Waiter w;
    return w;
}

void LongWork::setWaiter(Waiter w) { waiter() = std::move(w); }

void LongWork::requestStop() {
    if (!stop_.exchange(true)) stopSince_ = std::chrono::steady_clock::now();
    if (stopFn_) stopFn_();
}

bool LongWork::dropOffered() const {
    return dropFn_ && stopSince_ && !dropped_ && !finished() &&
           std::chrono::steady_clock::now() - *stopSince_ >= kOfferDropAfter;
}

void LongWork::drop() {
    if (dropped_ || !dropFn_) return;
    dropped_ = true;
    dropFn_();
}

bool LongWork::finished() const {
    std::lock_guard lock(mutex_);
    return finished_;
}

void LongWork::onFinished(std::function<void()> wake) {
    std::lock_guard lock(mutex_);
    wake_ = std::move(wake);
    if (finished_ && wake_) wake_();
}

void LongWork::finish() {
    // Under the lock, so the waiter's clearing of `wake_` cannot cross it.
    std::lock_guard lock(mutex_);
    finished_ = true;
    if (wake_) wake_();
}

void LongWork::waitFor(std::function<void()> job) {
    std::unique_ptr<Worker> worker = workers().take();
    worker->start(std::move(job));
    try {
        waiter()(*this);
    } catch (...) {
        // The waiter cannot fail the work; the work's own outcome counts.
    }
    if (!finished()) {
        // The waiter gave up (the program is ending): stop the work, and drop
        // it at once, since the server may not answer the stop.
        abandoned_ = true;
        try {
            requestStop();
        } catch (...) {
            // The drop still ends the wait.
        }
        try {
            drop();
        } catch (...) {
            // Nothing more to try: the work ends as it can.
        }
    }
    worker->awaitIdle();
    workers().giveBack(std::move(worker));
}
