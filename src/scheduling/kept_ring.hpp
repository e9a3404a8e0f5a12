// The frames the lookahead mode keeps back, one entry each from arrival until the frame leaves,
// and the thread that masks them.
//
// An entry holds the frame (lent by the host, never copied), when it arrived, its plan and its
// state. Entries are in arrival order: first those handed to the mask thread (masked, being masked
// or waiting, in that order), then those still kept, whose boxes are not settled yet. The frame
// thread decides a kept entry's plan and hands it over; the mask thread masks handed entries in
// order and touches nothing else; the frame thread takes the front entry once it is masked. So
// blurring a delayed frame costs the host's frame thread nothing (in the host that thread also
// holds the source list's lock).
//
// Entries live at fixed addresses in slots the ring keeps and reuses in turn: with no more frames
// kept than before, nothing is allocated. A frame leaves exactly once: taken masked, taken as it is
// while still kept, or with every other in take_all().
//
// The mask thread starts with the first hand-over. When no thread can be made, or after stop(),
// hand() masks at once on the calling thread. A stepped ring (for tests) has no thread: masking
// waits until run_next() or wait_for_front() does it. Every call but mask's own is the frame
// thread's.
#pragma once

#include "scheduling/frame_plan.hpp"
#include "scheduling/threading.hpp"

#include <obs-module.h>

#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

enum class entry_state {
    kept,    // the frame thread's: its boxes are not settled yet
    handed,  // its plan is decided; waits for the mask thread
    masking, // the mask thread works on it
    masked,  // done: goes on when it is the front
};

struct kept_entry {
    obs_source_frame *frame = nullptr;
    uint64_t arrived_ns = 0;
    frame_plan plan;
    entry_state state = entry_state::kept;
};

class kept_ring {
  public:
    // How a handed entry is masked: on the mask thread, with the entry's frame and plan. Raises
    // nothing (it reports its own faults).
    using mask_fn = std::function<void(kept_entry &)>;

    kept_ring(threading mode, mask_fn mask);
    ~kept_ring(); // stop()
    kept_ring(const kept_ring &) = delete;
    kept_ring &operator=(const kept_ring &) = delete;

    // Keeps the frame at the back, with when it arrived. Throws only when the ring cannot grow;
    // the frame is then not kept.
    void keep(obs_source_frame *frame, uint64_t arrived_ns);

    size_t size() const { return count_; }
    bool empty() const { return count_ == 0; }
    // Entries handed to the mask thread, at the front; the kept ones follow.
    size_t handed() const { return handed_; }
    obs_source_frame *frame_at(size_t index) const { return slot(index).frame; }
    uint64_t arrived_at(size_t index) const { return slot(index).arrived_ns; }
    obs_source_frame *newest() const { return count_ == 0 ? nullptr : frame_at(count_ - 1); }

    // The oldest kept entry (index handed()); there must be one. Its plan is the frame thread's
    // to decide until hand_first_kept().
    kept_entry &first_kept() { return slot(handed_); }
    // Hands the first kept entry to the mask thread with the plan it now has.
    void hand_first_kept();

    // The front frame once masked: it leaves the ring. nullptr while it is not.
    obs_source_frame *take_masked();
    // The front frame when it is still kept, as it is: it leaves the ring. nullptr otherwise.
    obs_source_frame *take_kept();
    // Blocks until the front entry, handed over, is masked (a stepped ring masks it here).
    void wait_for_front();
    // Stepped: masks the next handed entry on the calling thread; false when none waits.
    bool run_next();

    // Every frame, oldest first, after the one being masked (if any) is done; masking not started
    // is dropped. The ring is empty afterwards and keeps working.
    std::vector<obs_source_frame *> take_all();
    // Lets the entry being masked finish, then joins the thread. Safe to call twice.
    void stop();

    // Whether the entries agree with the counts: handed ones first, each masked entry before each
    // one being masked before each one waiting, and exactly the entries before the first not
    // started are masked or being masked. Checked by the stepped tests after every step.
    bool in_step() const;

    // Handed entries the mask thread has not started; any thread may ask.
    size_t waiting() const;
    size_t peak_size() const { return peak_; }
    // Bytes of pixel memory the kept frames occupy (linesize x rows per plane).
    size_t pixel_bytes() const;

  private:
    kept_entry &slot(size_t index) const { return *slots_[(head_ + index) % slots_.size()]; }
    void run();
    void mask_next(std::unique_lock<std::mutex> &lock);
    void start_thread();

    mask_fn mask_;
    // A ring of entries at fixed addresses: count_ in use from head_ on. Grown and moved on only
    // under mutex_ (the mask thread looks entries up under it); the frame thread reads it freely.
    std::vector<std::unique_ptr<kept_entry>> slots_;
    size_t head_ = 0;
    size_t count_ = 0;
    size_t handed_ = 0;
    size_t peak_ = 0;

    mutable std::mutex mutex_;
    std::condition_variable wake_; // the thread: new work or stop
    std::condition_variable done_; // waiters: an entry was masked
    size_t next_ = 0;              // index of the first handed entry not started
    bool running_ = false;         // entry next_ - 1 is being masked
    bool stopping_ = false;
    bool has_thread_ = false; // false before the thread starts and once it is joined
    const bool stepped_;
    std::thread thread_;
};
