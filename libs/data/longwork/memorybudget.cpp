/*
 * Works out how many bytes a load may use: readMachine takes a snapshot from /proc, the cgroup
 * files and getrlimit, and budgetFor reduces it to one number by plain arithmetic. forNextLoad
 * joins the two with the configured limit, which is held in an atomic. A limit that cannot be read
 * counts as unlimited, while a missing /proc/meminfo figure counts as 0.
 */
#include "memorybudget.h"

#include <algorithm>
#include <array>
#include <atomic>
#include <fstream>
#include <sstream>
#include <string_view>
#include <sys/resource.h>

namespace memorybudget {
namespace {

std::atomic<uint64_t> configuredLimit{0};

// "Name:   1234 kB" lines of /proc/meminfo and /proc/self/status, in bytes
// (0 where absent), in one read of the file.
template <size_t N>
std::array<uint64_t, N> kibFields(const char* path, const std::array<std::string_view, N>& names) {
    std::array<uint64_t, N> values{};
    std::ifstream in(path);
    std::string line;
    while (std::getline(in, line))
        for (size_t i = 0; i < N; ++i)
            if (line.size() > names[i].size() && line.compare(0, names[i].size(), names[i]) == 0 &&
                line[names[i].size()] == ':') {
                // The stream skips the blanks and stops at the unit, so "MemTotal:   1234 kB"
                // yields 1234, stored as 1263616.
                std::istringstream fields(line.substr(names[i].size() + 1));
                uint64_t kib = 0;
                fields >> kib;
                values[i] = kib * 1024;
            }
    return values;
}

// A number from a cgroup file; "max" (or no file) means no limit.
uint64_t cgroupValue(const std::string& path) {
    std::ifstream in(path);
    std::string text;
    if (!(in >> text) || text == "max") return UINT64_MAX;
    try {
        return std::stoull(text);
    } catch (...) {
        return UINT64_MAX;
    }
}

// The process's memory cgroup: v2 ("0::/path") or v1 ("N:memory:/path").
uint64_t cgroupRoom() {
    std::ifstream in("/proc/self/cgroup");
    std::string line;
    uint64_t room = UINT64_MAX;
    while (std::getline(in, line)) {
        // For "5:memory:/a" the colons stand at 1 and 8, which gives the controllers "memory" and
        // the path "/a".
        const size_t first = line.find(':'), second = line.find(':', first + 1);
        if (first == std::string::npos || second == std::string::npos) continue;
        const std::string controllers = line.substr(first + 1, second - first - 1);
        const std::string path = line.substr(second + 1);
        // A line of another controller leaves the limit at its maximum, so the check for a huge
        // limit skips it.
        uint64_t limit = UINT64_MAX, usage = 0;
        if (line.rfind("0::", 0) == 0) {
            limit = cgroupValue("/sys/fs/cgroup" + path + "/memory.max");
            usage = cgroupValue("/sys/fs/cgroup" + path + "/memory.current");
        } else if (controllers == "memory") {
            limit = cgroupValue("/sys/fs/cgroup/memory" + path + "/memory.limit_in_bytes");
            usage = cgroupValue("/sys/fs/cgroup/memory" + path + "/memory.usage_in_bytes");
        }
        // cgroup v1 reports "no limit" as a huge page-aligned number.
        if (limit >= (uint64_t(1) << 60)) continue;
        // An unknown usage counts as 0; left at UINT64_MAX it would turn a known limit into no
        // room at all.
        if (usage == UINT64_MAX) usage = 0;
        // The smallest room wins, and usage above the limit gives 0 instead of wrapping around.
        room = std::min(room, limit > usage ? limit - usage : 0);
    }
    return room;
}

} // namespace

Machine readMachine() {
    Machine m;
    const auto mem = kibFields<2>("/proc/meminfo", {"MemTotal", "MemAvailable"});
    m.memTotal = mem[0];
    m.memAvailable = mem[1];
    m.cgroupRoom = cgroupRoom();
    rlimit limit{};
    if (getrlimit(RLIMIT_AS, &limit) == 0 && limit.rlim_cur != RLIM_INFINITY) {
        const uint64_t used = kibFields<1>("/proc/self/status", {"VmSize"})[0];
        m.addressSpaceRoom = limit.rlim_cur > used ? limit.rlim_cur - used : 0;
    }
    return m;
}

uint64_t budgetFor(const Machine& machine, uint64_t configured) {
    // Falls back to the total where MemAvailable is absent; with neither figure the room, and so
    // the budget, is 0.
    uint64_t room = machine.memAvailable ? machine.memAvailable : machine.memTotal;
    if (machine.memTotal) room = std::min(room, machine.memTotal);
    room = std::min({room, machine.cgroupRoom, machine.addressSpaceRoom});
    // A room of 1000 MiB keeps 100 back and leaves 900; 300 MiB keeps 64 back and leaves 236; 64
    // MiB or less leaves 0.
    const uint64_t headroom = std::max<uint64_t>(64 * kMiB, room / 10);
    uint64_t budget = room > headroom ? room - headroom : 0;
    if (configured) budget = std::min(budget, configured);
    return budget;
}

void setConfiguredLimit(uint64_t bytes) { configuredLimit = bytes; }

uint64_t forNextLoad() { return budgetFor(readMachine(), configuredLimit); }

} // namespace memorybudget
