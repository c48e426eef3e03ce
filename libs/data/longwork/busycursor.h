// The busy (hourglass) pointer, seen from the data layer. The data layer has no
// GUI; the application object installs the hook that changes the pointer.
#pragma once

#include <functional>

// Installs the function that shows (true) or restores (false) the busy pointer.
void setBusyCursorHook(std::function<void(bool busy)> hook);

// Shows the busy pointer for its lifetime; restores it on every path, errors included.
class BusyCursor {
public:
    BusyCursor();
    ~BusyCursor();
    BusyCursor(const BusyCursor&) = delete;
    BusyCursor& operator=(const BusyCursor&) = delete;
};
