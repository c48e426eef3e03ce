// The message of the error a piece of test code raises.
#pragma once

#include "errors.h"

#include <QString>

// The message of the error `f` raises, or an empty text.
template <typename F> QString errorOf(F&& f) {
    try {
        f();
    } catch (const Exception& e) {
        return e.message();
    }
    return {};
}
