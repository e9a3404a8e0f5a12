// The counting allocator of nebulix_alloc_bench (see alloc_counter.hpp). glibc only: the C library's
// own entry points (__libc_malloc and the rest) do the work, so the heap is the same one that free
// and malloc_usable_size know.
#include "alloc_counter.hpp"

#include <errno.h>
#include <execinfo.h>
#include <fcntl.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cstring>

extern "C" {
// glibc exports these symbols but its headers do not declare them. The wrappers below have to call
// them, because a plain malloc in here would come straight back to the wrapper.
void *__libc_malloc(size_t size);
void *__libc_calloc(size_t count, size_t size);
void *__libc_realloc(void *pointer, size_t size);
void *__libc_memalign(size_t alignment, size_t size);
}

namespace nebulix::bench::alloc {
namespace {

constexpr uint64_t large_request = 128 * 1024;
constexpr size_t max_threads = 1024;

// One slot per thread, handed out once and never reused: only its thread writes it, relaxed
// atomics let a reader take a snapshot at any time.
struct slot {
    std::atomic<int> tid{0};
    std::atomic<uint64_t> calls{0};
    std::atomic<uint64_t> bytes{0};
    std::atomic<uint64_t> large{0};
    std::atomic<uint64_t> largest{0};
    std::atomic<uint32_t> window{0}; // the window that `largest` belongs to
};

// A fixed array, since growing a container would allocate from inside malloc. The slots are
// constant-initialised, so allocations made before any constructor has run can already be counted.
slot slots[max_threads];
std::atomic<size_t> slots_used{0};
slot overflow; // threads beyond max_threads share this one
thread_local slot *mine = nullptr;
thread_local bool quiet = false;   // this thread's allocations are not counted
thread_local bool tracing = false; // this thread's counted allocations print their call stack
thread_local bool in_trace = false;
std::atomic<uint32_t> current_window{0};

// The first call on a thread claims the next index and records the kernel thread id, the number
// that /proc/self/task uses; later calls return the cached pointer. It must not allocate, because
// note() calls it from inside malloc.
slot &my_slot() {
    if (mine)
        return *mine;
    const size_t index = slots_used.fetch_add(1, std::memory_order_relaxed);
    slot *s = index < max_threads ? &slots[index] : &overflow;
    s->tid.store(static_cast<int>(syscall(SYS_gettid)), std::memory_order_relaxed);
    mine = s;
    return *s;
}

// backtrace may itself allocate, and in_trace makes note() ignore that instead of recursing.
// backtrace_symbols_fd writes straight to the descriptor, where backtrace_symbols would allocate
// its result.
void trace() {
    in_trace = true;
    void *frames[48];
    const int n = backtrace(frames, 48);
    static const char line[] = "-- allocation:\n";
    (void)!write(2, line, sizeof(line) - 1);
    backtrace_symbols_fd(frames, n, 2);
    in_trace = false;
}

// Runs before the request is served, so a request that then fails is counted too. A quiet thread
// returns before it claims a slot.
void note(size_t size) {
    if (quiet || in_trace)
        return;
    if (tracing)
        trace();
    slot &s = my_slot();
    const auto n = static_cast<uint64_t>(size);
    s.calls.store(s.calls.load(std::memory_order_relaxed) + 1, std::memory_order_relaxed);
    s.bytes.store(s.bytes.load(std::memory_order_relaxed) + n, std::memory_order_relaxed);
    if (n >= large_request)
        s.large.store(s.large.load(std::memory_order_relaxed) + 1, std::memory_order_relaxed);
    const uint32_t window = current_window.load(std::memory_order_relaxed);
    // The writer resets `largest` lazily: after a 200000-byte request in window 3, new_window()
    // moves to 4, and a following 64-byte request first clears the old value and then stores 64.
    if (s.window.load(std::memory_order_relaxed) != window) {
        s.largest.store(0, std::memory_order_relaxed);
        s.window.store(window, std::memory_order_relaxed);
    }
    if (n > s.largest.load(std::memory_order_relaxed))
        s.largest.store(n, std::memory_order_relaxed);
}

counts read(const slot &s) {
    const bool this_window =
        s.window.load(std::memory_order_relaxed) == current_window.load(std::memory_order_relaxed);
    // A thread that has not allocated since new_window() still holds an older window's `largest`,
    // so 0 is reported for it.
    return {s.calls.load(std::memory_order_relaxed), s.bytes.load(std::memory_order_relaxed),
            s.large.load(std::memory_order_relaxed),
            this_window ? s.largest.load(std::memory_order_relaxed) : 0};
}

// Clearing the lowest set bit leaves nothing for a power of two: 64 & 63 is 0, but 48 & 47 is 32.
bool power_of_two(size_t v) {
    return v != 0 && (v & (v - 1)) == 0;
}

} // namespace

void new_window() {
    current_window.fetch_add(1, std::memory_order_relaxed);
}

void count_this_thread(bool on) {
    quiet = !on;
}

void trace_this_thread(bool on) {
    tracing = on;
}

bool active() {
    return true;
}

counts this_thread() {
    return read(my_slot());
}

void all_threads(std::vector<thread_counts> &out) {
    out.clear();
    // slots_used goes on rising past max_threads, so it is capped before it serves as an array
    // bound.
    const size_t used = std::min(slots_used.load(std::memory_order_relaxed), max_threads);
    for (size_t i = 0; i < used && out.size() < out.capacity(); ++i)
        out.push_back({slots[i].tid.load(std::memory_order_relaxed), read(slots[i])});
}

std::string thread_name(int tid) {
    const std::string path = "/proc/self/task/" + std::to_string(tid) + "/comm";
    const int fd = open(path.c_str(), O_RDONLY);
    if (fd < 0)
        return {};
    char name[64] = {};
    const ssize_t n = ::read(fd, name, sizeof(name) - 1);
    close(fd);
    std::string text(name, n > 0 ? static_cast<size_t>(n) : 0);
    // The kernel ends the name with a newline, which would defeat the caller's comparison with
    // plain names.
    while (!text.empty() && (text.back() == '\n' || text.back() == '\0'))
        text.pop_back();
    return text;
}

} // namespace nebulix::bench::alloc

using nebulix::bench::alloc::note;

extern "C" {

void *malloc(size_t size) {
    note(size);
    return __libc_malloc(size);
}

void *calloc(size_t count, size_t size) {
    note(count * size);
    return __libc_calloc(count, size);
}

void *realloc(void *pointer, size_t size) {
    // Size 0 frees the block in glibc and is not counted. Otherwise the whole new size counts, not
    // the growth: going from 100 to 150 bytes adds 150.
    if (size != 0)
        note(size);
    return __libc_realloc(pointer, size);
}

void *memalign(size_t alignment, size_t size) {
    note(size);
    return __libc_memalign(alignment, size);
}

void *aligned_alloc(size_t alignment, size_t size) {
    note(size);
    return __libc_memalign(alignment, size);
}

int posix_memalign(void **out, size_t alignment, size_t size) {
    // Alignment 4 is a power of two but no multiple of an 8-byte pointer, so it is refused,
    // uncounted and with *out untouched.
    if (!nebulix::bench::alloc::power_of_two(alignment) || alignment % sizeof(void *) != 0)
        return EINVAL;
    note(size);
    void *p = __libc_memalign(alignment, size);
    if (!p && size != 0)
        return ENOMEM;
    *out = p;
    return 0;
}

void *valloc(size_t size) {
    note(size);
    return __libc_memalign(static_cast<size_t>(sysconf(_SC_PAGESIZE)), size);
}

void *pvalloc(size_t size) {
    const auto page = static_cast<size_t>(sysconf(_SC_PAGESIZE));
    // Rounds up to whole pages: with 4096-byte pages, 5000 becomes 9095 / 4096 * 4096 = 8192, and
    // that is the size counted.
    const size_t rounded = (size + page - 1) / page * page;
    note(rounded);
    return __libc_memalign(page, rounded);
}

} // extern "C"
