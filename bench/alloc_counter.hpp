// Counts the heap allocations of the whole process, per thread, for the allocation benchmark.
//
// Linked into nebulix_alloc_bench only (never into the module or the core library): alloc_counter.cpp
// defines malloc, calloc, realloc, memalign, posix_memalign, aligned_alloc, valloc and pvalloc,
// which the dynamic linker then binds for every library of the process (libstdc++'s operator new,
// OpenCV, ONNX Runtime, libobs), counts the call and its size on the calling thread and forwards to
// the C library's own allocator (glibc's __libc_malloc family). free is the C library's.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace nebulix::bench::alloc {

struct counts {
    uint64_t calls = 0;   // malloc, calloc, realloc, memalign, posix_memalign, aligned_alloc, ...
    uint64_t bytes = 0;   // bytes asked for
    uint64_t large = 0;   // calls of 128 KiB or more (the C library maps those fresh: page faults)
    uint64_t largest = 0; // the largest single request since new_window() (kept by differences)

    counts operator-(const counts &earlier) const {
        return {calls - earlier.calls, bytes - earlier.bytes, large - earlier.large, largest};
    }
    counts &operator+=(const counts &other) {
        calls += other.calls;
        bytes += other.bytes;
        large += other.large;
        largest = largest > other.largest ? largest : other.largest;
        return *this;
    }
};

// Starts a new window for the largest request of every thread.
void new_window();

// Whether the calling thread's allocations are counted (default: yes). The bench leaves out its own
// work on the frame thread with this, so that the frame thread's counts are filter_video's alone.
void count_this_thread(bool on);

// While on, every counted allocation of the calling thread writes its call stack to stderr (a
// developer's aid: backtrace_symbols_fd; allocations made while writing one are not traced).
void trace_this_thread(bool on);

// Whether the counting allocator is linked in (false: the counts stay 0).
bool active();

// The calling thread's counts so far. Allocates nothing.
counts this_thread();

// Every thread that has allocated since the process started, with its kernel thread id.
struct thread_counts {
    int tid = 0;
    counts totals;
};
// Fills `out` (whose capacity the caller reserves beforehand, so that this allocates nothing) and
// returns it.
void all_threads(std::vector<thread_counts> &out);

// The name a thread gave itself (/proc/self/task/<tid>/comm); empty when it has ended. Allocates.
std::string thread_name(int tid);

} // namespace nebulix::bench::alloc
