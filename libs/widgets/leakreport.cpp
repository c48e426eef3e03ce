#include "leakreport.h"

#include <QApplication>
#include <QFile>
#include <QMessageBox>

#include <atomic>
#include <cstdint>
#include <cstdlib>
#include <map>
#include <mutex>
#include <new>

namespace {

// Sits right before every block that operator new hands out.
struct alignas(16) BlockHeader {
    BlockHeader* prev;
    BlockHeader* next;
    std::size_t size;
    std::uint32_t offset; // from the start of the malloc'ed area to the block
    std::uint32_t tracked;
};
static_assert(sizeof(BlockHeader) == 32);

constinit BlockHeader trackedList{&trackedList, &trackedList, 0, 0, 0};
constinit std::mutex listMutex;
constinit std::atomic<bool> tracking{false};
constinit std::atomic<bool> everEnabled{false};

void* allocate(std::size_t size, std::size_t alignment) noexcept {
    void* base = nullptr;
    std::size_t offset = sizeof(BlockHeader);
    if (alignment <= alignof(std::max_align_t) && alignment <= sizeof(BlockHeader)) {
        base = std::malloc(sizeof(BlockHeader) + size);
    } else {
        offset = alignment; // alignment > 32 here, so the header fits before the block
        const std::size_t total = (offset + size + alignment - 1) / alignment * alignment;
        base = std::aligned_alloc(alignment, total);
    }
    if (!base) return nullptr;
    auto* user = static_cast<char*>(base) + offset;
    auto* h = reinterpret_cast<BlockHeader*>(user) - 1;
    h->size = size;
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

void* allocateOrThrow(std::size_t size, std::size_t alignment) {
    for (;;) {
        if (void* p = allocate(size, alignment)) return p;
        std::new_handler handler = std::get_new_handler();
        if (!handler) throw std::bad_alloc();
        handler();
    }
}

void* allocateOrNull(std::size_t size, std::size_t alignment) noexcept {
    try {
        return allocateOrThrow(size, alignment);
    } catch (...) {
        return nullptr;
    }
}

constexpr std::size_t plain = alignof(std::max_align_t);

} // namespace

// The replaceable global allocation functions ([new.delete]); every form ends
// in allocate() or release().
void* operator new(std::size_t n) {
    return allocateOrThrow(n, plain);
}
void* operator new[](std::size_t n) {
    return allocateOrThrow(n, plain);
}
void* operator new(std::size_t n, const std::nothrow_t&) noexcept {
    return allocateOrNull(n, plain);
}
void* operator new[](std::size_t n, const std::nothrow_t&) noexcept {
    return allocateOrNull(n, plain);
}
void* operator new(std::size_t n, std::align_val_t a) {
    return allocateOrThrow(n, std::size_t(a));
}
void* operator new[](std::size_t n, std::align_val_t a) {
    return allocateOrThrow(n, std::size_t(a));
}
void* operator new(std::size_t n, std::align_val_t a, const std::nothrow_t&) noexcept {
    return allocateOrNull(n, std::size_t(a));
}
void* operator new[](std::size_t n, std::align_val_t a, const std::nothrow_t&) noexcept {
    return allocateOrNull(n, std::size_t(a));
}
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

namespace leakreport {

bool debuggerAttached() {
    QFile status(QStringLiteral("/proc/self/status"));
    if (!status.open(QIODevice::ReadOnly | QIODevice::Text)) return false;
    while (!status.atEnd()) {
        const QByteArray line = status.readLine();
        if (line.startsWith("TracerPid:")) return line.mid(10).trimmed().toLongLong() != 0;
    }
    return false;
}

void enable() {
    everEnabled = true;
    tracking = true;
}

bool enabled() {
    return everEnabled;
}

void stopTracking() {
    tracking = false;
}

Outstanding outstanding() {
    std::map<std::size_t, std::size_t> bySize;
    Outstanding o;
    {
        std::lock_guard lock(listMutex);
        for (BlockHeader* h = trackedList.next; h != &trackedList; h = h->next) {
            ++o.blocks;
            o.bytes += h->size;
            ++bySize[h->size];
        }
    }
    // Built after the walk: the text allocates, and allocating takes the lock.
    for (const auto& [size, count] : bySize)
        o.listing += QStringLiteral("%1 bytes: %2 %3\n")
                         .arg(size)
                         .arg(count)
                         .arg(count == 1 ? QStringLiteral("block") : QStringLiteral("blocks"));
    return o;
}

QString reportText(const Outstanding& o) {
    return QStringLiteral(
               "%1 blocks (%2 bytes) allocated during the run are still allocated:\n\n%3")
        .arg(o.blocks)
        .arg(o.bytes)
        .arg(o.listing);
}

void reportAtExit() {
    if (!everEnabled) return;
    stopTracking(); // the report itself is not part of the run
    const Outstanding o = outstanding();
    if (o.blocks == 0) return;
    const QString text = reportText(o);
    if (QApplication::instance()) {
        QMessageBox::critical(nullptr, QStringLiteral("Unexpected Memory Leak"), text);
        return;
    }
    // The program's own application object is gone by now: a short-lived one shows the box.
    static char name[] = "leakreport";
    static char* argv[] = {name, nullptr};
    int argc = 1;
    QApplication app(argc, argv);
    QMessageBox::critical(nullptr, QStringLiteral("Unexpected Memory Leak"), text);
}

} // namespace leakreport
