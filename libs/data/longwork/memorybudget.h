// How much memory the rows of one load may take before the load stops with an
// error, rather than the program being killed for memory (on Linux the kernel
// usually kills before an allocation fails). Read from the machine at the start
// of each load: the memory available (MemAvailable, within the physical
// memory), the room left under a cgroup memory limit, and the address space
// left under RLIMIT_AS; the smallest, less headroom for what else the program
// needs meanwhile; and never more than the configured limit.
#pragma once

#include <cstdint>
#include <string>

namespace memorybudget {

constexpr uint64_t kMiB = uint64_t(1) << 20;

struct Machine {
    uint64_t memTotal = 0;     // /proc/meminfo MemTotal
    uint64_t memAvailable = 0; // /proc/meminfo MemAvailable
    uint64_t cgroupRoom = UINT64_MAX;       // limit - usage of the process's memory cgroup
    uint64_t addressSpaceRoom = UINT64_MAX; // RLIMIT_AS - VmSize
};

Machine readMachine();

// The budget for a load that starts now on `machine`, with `configured` the
// limit from the settings (0: none). The headroom is a tenth of the room, at
// least 64 MiB.
uint64_t budgetFor(const Machine& machine, uint64_t configured);

// The configured limit (0: none) and the budget of a load starting now.
void setConfiguredLimit(uint64_t bytes);
uint64_t forNextLoad();

} // namespace memorybudget
