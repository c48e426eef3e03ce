// Leak report at exit, switched on only when a debugger is attached at start.
//
// Mechanism: this unit replaces the global operator new and delete. Every
// block carries a small header; while tracking is on, each new block is linked
// into a list, with the address of the code that asked for it, and unlinked
// when it is freed. The report runs from an atexit handler registered at
// start, so it comes after main() has returned and after the destructors of
// every static object created during the run. What is still linked then and
// was allocated by the program's own code (the executable with its libraries,
// or a module loaded from next to it, such as the driver) is reported. Qt and
// the system libraries keep some caches until they are unloaded, which
// happens after the last point at which a report can run, so their blocks
// are left out; blocks from malloc (Qt's container buffers) are not seen,
// the objects that own them are.
//
// By the time of the report Qt is gone from the process, so the box is shown
// by a helper process forked at start (before any thread exists), which
// waits for the report and shows it with an application object of its own.
#pragma once

#include <cstddef>
#include <string>

namespace leakreport {

// True when a tracer (debugger) is attached to this process now
// (TracerPid in /proc/self/status is not 0).
bool debuggerAttached();

// Switches the report at exit on: forks the helper, registers the report
// and starts tracking. Call once, at start, before any thread exists.
void enableReportAtExit();
bool reportAtExitEnabled();

// How the helper shows the report; by default the "Unexpected Memory Leak"
// box. Set it before enableReportAtExit() (tests print the text instead).
using Presenter = void (*)(const std::string& text);
void setPresenter(Presenter present);

// Tracking alone: blocks allocated while it is on are tracked until freed.
void startTracking();
void stopTracking();

struct Outstanding {
    std::size_t blocks = 0;
    std::size_t bytes = 0;
    // One line per block size and allocating code address, e.g.
    // "24 bytes x 2, allocated at tarvelDemo+0x1c8a9" (addr2line reads the address).
    std::string listing;
};
// The tracked blocks still allocated that the program's own code allocated.
Outstanding outstanding();

// The text of the report for `o`.
std::string reportText(const Outstanding& o);

} // namespace leakreport
