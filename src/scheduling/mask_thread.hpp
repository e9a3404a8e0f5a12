// The thread of one filter instance that masks the frames the lookahead mode keeps back.
//
// The frame thread decides which boxes a kept frame gets and hands the frame over with that work;
// this thread does the work (blur and overlay) in the order the frames were handed over, and the
// frame thread hands a frame on once its work is done. So blurring a delayed frame costs the
// host's frame thread nothing (in the host that thread also holds the source list's lock).
//
// Only withdraw_all() and wait_for_front() wait, each for at most the one frame being masked.
// When no thread can be made, hand() does the work at once on the calling thread. A stepped masker
// (for tests) has no thread: work waits until run_next() or wait_for_front() runs it.
#pragma once

#include "base/ring_queue.hpp"
#include "scheduling/threading.hpp"

#include <obs-module.h>

#include <condition_variable>
#include <cstddef>
#include <functional>
#include <mutex>
#include <thread>
#include <vector>

class mask_thread {
  public:
    using work_fn = std::function<void()>;

    // Starts the thread, or works inline when it cannot.
    explicit mask_thread(threading mode = threading::own_threads);
    ~mask_thread(); // stop()
    mask_thread(const mask_thread &) = delete;
    mask_thread &operator=(const mask_thread &) = delete;

    // Queues the frame's work behind the frames handed over before it. Throws only when the queue
    // cannot grow; the frame is then not taken. The queue keeps its storage: with no more frames
    // in hand than before, and work that fits inside a work_fn (a lambda capturing two pointers
    // at most), this allocates nothing.
    void hand(obs_source_frame *frame, work_fn work);

    // The oldest frame handed over, once its work is done: it leaves the masker. nullptr while
    // that work is pending or running, or when nothing was handed over.
    obs_source_frame *take_done_front();

    // Blocks until the oldest frame's work is done (a stepped masker does it here).
    void wait_for_front();

    // Stepped: does the work of the next frame on the calling thread; false when none waits.
    bool run_next();

    // Every frame handed over, oldest first, after the one being masked (if any) is done; work
    // not started is dropped. The masker is empty afterwards and keeps working.
    std::vector<obs_source_frame *> withdraw_all();

    // Lets the frame being masked finish, then joins the thread. Frames still handed over stay
    // until withdraw_all(). Safe to call twice.
    void stop();

    size_t size() const;
    // The frame of entry `index`, oldest first (index < size()).
    obs_source_frame *frame_at(size_t index) const;

  private:
    struct entry {
        obs_source_frame *frame;
        work_fn work;
        bool done = false;
    };
    void run();
    void run_next_entry(std::unique_lock<std::mutex> &lock);

    mutable std::mutex mutex_;
    std::condition_variable wake_; // the thread: new work or stop
    std::condition_variable done_; // waiters: a frame's work finished
    ring_queue<entry> entries_;    // oldest first; done entries lead
    size_t next_ = 0;              // index of the first entry whose work has not started
    bool running_ = false;         // entries_[next_ - 1] is being masked
    bool stopping_ = false;
    bool has_thread_ = false; // false before the thread starts and once it is joined
    bool stepped_ = false;
    std::thread thread_;
};
