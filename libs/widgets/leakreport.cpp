#include "leakreport.h"

#include <QApplication>
#include <QMessageBox>

#include <atomic>
#include <cinttypes>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <dlfcn.h>
#include <fstream>
#include <map>
#include <mutex>
#include <new>
#include <string>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

namespace {

// Sits right before every block that operator new hands out.
struct alignas(16) BlockHeader {
    BlockHeader* prev;
    BlockHeader* next;
    std::size_t size;
    void* caller;         // return address into the code that called new
    std::uint32_t offset; // from the start of the malloc'ed area to the block
    std::uint32_t tracked;
};
static_assert(sizeof(BlockHeader) == 48);

constinit BlockHeader trackedList{&trackedList, &trackedList, 0, nullptr, 0, 0};
constinit std::mutex listMutex;
constinit std::atomic<bool> tracking{false};

void* allocate(std::size_t size, std::size_t alignment, void* caller) noexcept {
    void* base = nullptr;
    std::size_t offset = sizeof(BlockHeader);
    if (alignment <= 16) {
        base = std::malloc(sizeof(BlockHeader) + size); // 48 keeps malloc's 16-byte alignment
    } else {
        // The block starts at a multiple of its alignment with room for the header before it.
        offset = (sizeof(BlockHeader) + alignment - 1) / alignment * alignment;
        const std::size_t total = (offset + size + alignment - 1) / alignment * alignment;
        base = std::aligned_alloc(alignment, total);
    }
    if (!base) return nullptr;
    auto* user = static_cast<char*>(base) + offset;
    auto* h = reinterpret_cast<BlockHeader*>(user) - 1;
    h->size = size;
    h->caller = caller;
    h->offset = std::uint32_t(offset);
    h->tracked = 0;
    h->prev = h->next = nullptr;
    if (tracking.load(std::memory_order_relaxed)) {
        std::lock_guard lock(listMutex);
        h->tracked = 1;
        h->next = trackedList.next;
        h->prev = &trackedList;
        trackedList.next->prev = h;
        trackedList.next = h;
    }
    return user;
}

void release(void* p) noexcept {
    if (!p) return;
    auto* h = static_cast<BlockHeader*>(p) - 1;
    if (h->tracked) {
        std::lock_guard lock(listMutex);
        h->prev->next = h->next;
        h->next->prev = h->prev;
    }
    std::free(static_cast<char*>(p) - h->offset);
}

void* allocateOrThrow(std::size_t size, std::size_t alignment, void* caller) {
    for (;;) {
        if (void* p = allocate(size, alignment, caller)) return p;
        std::new_handler handler = std::get_new_handler();
        if (!handler) throw std::bad_alloc();
        handler();
    }
}

void* allocateOrNull(std::size_t size, std::size_t alignment, void* caller) noexcept {
    try {
        return allocateOrThrow(size, alignment, caller);
    } catch (...) {
        return nullptr;
    }
}

} // namespace

// The replaceable global allocation functions; every form ends in allocate() or release().
#define CALLER __builtin_return_address(0)
void* operator new(std::size_t n) {
    return allocateOrThrow(n, 16, CALLER);
}
void* operator new[](std::size_t n) {
    return allocateOrThrow(n, 16, CALLER);
}
void* operator new(std::size_t n, const std::nothrow_t&) noexcept {
    return allocateOrNull(n, 16, CALLER);
}
void* operator new[](std::size_t n, const std::nothrow_t&) noexcept {
    return allocateOrNull(n, 16, CALLER);
}
void* operator new(std::size_t n, std::align_val_t a) {
    return allocateOrThrow(n, std::size_t(a), CALLER);
}
void* operator new[](std::size_t n, std::align_val_t a) {
    return allocateOrThrow(n, std::size_t(a), CALLER);
}
void* operator new(std::size_t n, std::align_val_t a, const std::nothrow_t&) noexcept {
    return allocateOrNull(n, std::size_t(a), CALLER);
}
void* operator new[](std::size_t n, std::align_val_t a, const std::nothrow_t&) noexcept {
    return allocateOrNull(n, std::size_t(a), CALLER);
}
#undef CALLER
void operator delete(void* p) noexcept {
    release(p);
}
void operator delete[](void* p) noexcept {
    release(p);
}
void operator delete(void* p, std::size_t) noexcept {
    release(p);
}
void operator delete[](void* p, std::size_t) noexcept {
    release(p);
}
void operator delete(void* p, const std::nothrow_t&) noexcept {
    release(p);
}
void operator delete[](void* p, const std::nothrow_t&) noexcept {
    release(p);
}
void operator delete(void* p, std::align_val_t) noexcept {
    release(p);
}
void operator delete[](void* p, std::align_val_t) noexcept {
    release(p);
}
void operator delete(void* p, std::size_t, std::align_val_t) noexcept {
    release(p);
}
void operator delete[](void* p, std::size_t, std::align_val_t) noexcept {
    release(p);
}
void operator delete(void* p, std::align_val_t, const std::nothrow_t&) noexcept {
    release(p);
}
void operator delete[](void* p, std::align_val_t, const std::nothrow_t&) noexcept {
    release(p);
}

namespace {

const char* const reportTitle = "Unexpected Memory Leak";
int helperSocket = -1; // our end of the link to the helper that shows the box
pid_t helperPid = -1;

// Runs after Qt's own teardown, so from here on only the C and C++ libraries are used.

std::string hex(std::uintptr_t value) {
    char text[2 + 2 * sizeof value + 1];
    std::snprintf(text, sizeof text, "0x%" PRIxPTR, value);
    return text;
}

std::string folderOf(const char* path) {
    char* real = ::realpath(path, nullptr);
    if (!real) return {};
    std::string folder(real);
    std::free(real);
    return folder.substr(0, folder.rfind('/'));
}

// The program's own code: the module that holds this unit (the executable),
// or a module in the executable's folder. An address in no loaded module
// belonged to a module loaded at run time and unloaded since: the driver.
struct CodeOrigin {
    bool own;
    std::string where; // "module+0xoffset"
};

CodeOrigin originOf(void* address) {
    Dl_info self{};
    dladdr(reinterpret_cast<void*>(&originOf), &self);
    Dl_info info{};
    if (!dladdr(address, &info) || !info.dli_fname)
        return {true, hex(reinterpret_cast<std::uintptr_t>(address))};
    std::string module(info.dli_fname);
    module = module.substr(module.rfind('/') + 1);
    std::string where =
        module + "+" +
        hex(std::uintptr_t(static_cast<char*>(address) - static_cast<char*>(info.dli_fbase)));
    if (info.dli_fbase == self.dli_fbase) return {true, where};
    const std::string exeFolder = folderOf("/proc/self/exe");
    return {!exeFolder.empty() && folderOf(info.dli_fname) == exeFolder, where};
}

void showReportBox(const std::string& text) {
    static char name[] = "tarvelDemo";
    static char* argv[] = {name, nullptr};
    int argc = 1;
    QApplication app(argc, argv);
    QMessageBox::critical(nullptr, QString::fromLatin1(reportTitle), QString::fromStdString(text));
}

leakreport::Presenter presenter = showReportBox;

// The helper: waits until the program ends; shows the report if one comes.
[[noreturn]] void runHelper(int socket) {
    std::string text;
    char buffer[4096];
    ssize_t n;
    while ((n = ::read(socket, buffer, sizeof buffer)) > 0)
        text.append(buffer, std::size_t(n));
    if (!text.empty()) presenter(text);
    std::fflush(nullptr);
    ::_exit(0); // the program's atexit handlers and static objects are not the helper's
}

void reportAtExit() {
    leakreport::stopTracking();
    const leakreport::Outstanding o = leakreport::outstanding();
    if (o.blocks != 0) {
        const std::string text = leakreport::reportText(o);
        for (std::size_t sent = 0; sent < text.size();) {
            // MSG_NOSIGNAL: a helper that is gone already must not end us with SIGPIPE.
            const ssize_t n =
                ::send(helperSocket, text.data() + sent, text.size() - sent, MSG_NOSIGNAL);
            if (n <= 0) break;
            sent += std::size_t(n);
        }
    }
    ::close(helperSocket);
    // The program ends once the box is dismissed.
    ::waitpid(helperPid, nullptr, 0);
}

} // namespace

namespace leakreport {

bool debuggerAttached() {
    std::ifstream status("/proc/self/status");
    std::string line;
    while (std::getline(status, line))
        if (line.rfind("TracerPid:", 0) == 0)
            return std::strtol(line.c_str() + 10, nullptr, 10) != 0;
    return false;
}

void enableReportAtExit() {
    if (helperPid > 0) return;
    int sockets[2];
    if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, sockets) != 0) return;
    const pid_t pid = ::fork();
    if (pid < 0) {
        ::close(sockets[0]);
        ::close(sockets[1]);
        return;
    }
    if (pid == 0) {
        ::close(sockets[0]);
        runHelper(sockets[1]);
    }
    ::close(sockets[1]);
    helperSocket = sockets[0];
    helperPid = pid;
    std::atexit(reportAtExit);
    startTracking();
}

bool reportAtExitEnabled() {
    return helperPid > 0;
}

void setPresenter(Presenter present) {
    presenter = present;
}

void startTracking() {
    tracking = true;
}

void stopTracking() {
    tracking = false;
}

Outstanding outstanding() {
    // Nothing may allocate while the lock is held (allocating takes it), so
    // count first, make room, then copy.
    std::size_t count = 0;
    {
        std::lock_guard lock(listMutex);
        for (BlockHeader* h = trackedList.next; h != &trackedList; h = h->next)
            ++count;
    }
    std::vector<std::pair<std::size_t, void*>> blocks;
    blocks.reserve(count + 256);
    {
        std::lock_guard lock(listMutex);
        for (BlockHeader* h = trackedList.next;
             h != &trackedList && blocks.size() < blocks.capacity(); h = h->next)
            blocks.emplace_back(h->size, h->caller);
    }
    std::map<std::pair<std::size_t, std::string>, std::size_t> groups;
    Outstanding o;
    for (const auto& [size, caller] : blocks) {
        CodeOrigin origin = originOf(caller);
        if (!origin.own) continue;
        ++o.blocks;
        o.bytes += size;
        ++groups[{size, std::move(origin.where)}];
    }
    for (const auto& [key, count] : groups)
        o.listing += std::to_string(key.first) + " bytes x " + std::to_string(count) +
                     ", allocated at " + key.second + "\n";
    return o;
}

std::string reportText(const Outstanding& o) {
    return "The program ends with " + std::to_string(o.blocks) + " blocks (" +
           std::to_string(o.bytes) + " bytes) still allocated:\n\n" + o.listing;
}

} // namespace leakreport
