/*
 * Keeps one process-wide hook and calls it as BusyCursor objects come and go; with no hook
 * installed, nothing happens.
 */
#include "busycursor.h"

namespace {
std::function<void(bool)>& hook() {
    static std::function<void(bool)> h;
    return h;
}
} // namespace

void setBusyCursorHook(std::function<void(bool busy)> h) { hook() = std::move(h); }

BusyCursor::BusyCursor() {
    if (hook())
        hook()(true);
}

BusyCursor::~BusyCursor() {
    if (hook())
        hook()(false);
}
