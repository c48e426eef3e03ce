// Leak report at exit, switched on only when a debugger is attached at start.
//
// Mechanism: this unit replaces the global operator new and delete. Every
// block carries a small header; once tracking is on, each new block is linked
// into a list and unlinked when it is freed. What is still linked at the end
// of the program was allocated by C++ new during the run and never deleted.
// (Blocks from malloc, which Qt's containers use for their buffers, are not
// seen; the objects that own them are.) Without tracking the header costs a
// few bytes per block and no lock.
#pragma once

#include <QString>
#include <cstddef>

namespace leakreport {

// True when a tracer (debugger) is attached to this process now
// (TracerPid in /proc/self/status is not 0).
bool debuggerAttached();

// From now on, blocks allocated with new are tracked until they are freed.
void enable();
bool enabled();
// Blocks allocated from now on are no longer tracked; tracked ones stay tracked.
void stopTracking();

struct Outstanding {
    std::size_t blocks = 0;
    std::size_t bytes = 0;
    QString listing; // one line per block size: "24 bytes: 3 blocks"
};
// The tracked blocks still allocated.
Outstanding outstanding();

// The text of the report for `o`.
QString reportText(const Outstanding& o);

// At the very end of the program: when tracking was switched on and tracked
// blocks are still allocated, shows the "Unexpected Memory Leak" box (error
// icon) and returns once it is dismissed. Needs no running application.
void reportAtExit();

} // namespace leakreport
