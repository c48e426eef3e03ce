#include "longwork.h"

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

void LongWork::waitFor(std::thread& worker) {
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
    worker.join();
}
