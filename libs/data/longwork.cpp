#include "longwork.h"

LongWork::Waiter& LongWork::waiter() {
    static Waiter w;
    return w;
}

void LongWork::setWaiter(Waiter w) { waiter() = std::move(w); }

void LongWork::requestStop() {
    if (stop_.exchange(true)) return;
    if (stopFn_) stopFn_();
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

void LongWork::waitFor(std::thread& worker) {
    try {
        waiter()(*this);
    } catch (...) {
        // The waiter cannot fail the work; the work's own outcome counts.
    }
    if (!finished()) {
        // The waiter gave up (the program is ending): stop, and let the work end.
        abandoned_ = true;
        requestStop();
    }
    worker.join();
}
