/*
 * Passes lent frames through one ring to a masking thread and back. Counted from the head, entries
 * below next_ have been started, those from there up to handed_ wait, and the rest are undecided.
 * Handing over raises handed_, starting a mask raises next_, and taking a masked front lowers
 * both. One mutex guards these counts but is released while an entry is masked; wake_ announces
 * work, done_ a finished entry.
 */
#include "scheduling/kept_ring.hpp"

#include "pixels/plane_layout.hpp"
#include "platform/platform.hpp"

#include <algorithm>
#include <cstddef>
#include <system_error>
#include <utility>

kept_ring::kept_ring(threading mode, mask_fn mask)
    : mask_(std::move(mask)), stepped_(mode == threading::stepped) {}

kept_ring::~kept_ring() {
    stop();
}

void kept_ring::keep(obs_source_frame *frame, uint64_t arrived_ns) {
    std::lock_guard guard(mutex_);
    if (count_ == slots_.size()) {
        // All in use: a new slot at the ring's tail, which is where its head is now.
        const size_t at = slots_.empty() ? 0 : head_;
        // With three slots full and head_ 1, the new slot goes to index 1 and head_ becomes 2, so
        // the tail (2 + 3) % 4 lands on it. Only pointers shift, so an entry being masked keeps
        // its address.
        slots_.insert(slots_.begin() + static_cast<std::ptrdiff_t>(at), std::make_unique<kept_entry>());
        if (slots_.size() > 1)
            head_ = at + 1;
    }
    kept_entry &entry = *slots_[(head_ + count_) % slots_.size()];
    entry.frame = frame;
    entry.arrived_ns = arrived_ns;
    entry.state = entry_state::kept;
    ++count_;
    peak_ = std::max(peak_, count_);
}

// Runs with the mutex held, so the new thread blocks in run() until has_thread_ is set and the
// caller lets go.
void kept_ring::start_thread() {
    if (stepped_ || has_thread_ || stopping_)
        return;
    try {
        thread_ = std::thread([this] { run(); });
        has_thread_ = true;
    } catch (const std::system_error &) {
        // No thread: hand_first_kept() masks on the caller's thread, so no frame goes on unmasked.
    }
}

void kept_ring::hand_first_kept() {
    std::unique_lock lock(mutex_);
    start_thread();
    slot(handed_++).state = entry_state::handed;
    if (stepped_ || has_thread_) {
        wake_.notify_all();
        return;
    }
    // No thread: masked at once, after any handed before it.
    while (next_ < handed_)
        mask_next(lock);
}

obs_source_frame *kept_ring::take_masked() {
    std::lock_guard guard(mutex_);
    if (handed_ == 0 || slot(0).state != entry_state::masked)
        return nullptr;
    obs_source_frame *frame = slot(0).frame;
    head_ = (head_ + 1) % slots_.size();
    --count_;
    --handed_;
    // A masked front has been started, so next_ is at least 1 here and cannot wrap.
    --next_;
    return frame;
}

obs_source_frame *kept_ring::take_kept() {
    std::lock_guard guard(mutex_);
    // With anything handed over, the front is no longer the frame thread's. Past this check
    // handed_ and next_ are both 0, so only the count drops.
    if (count_ == 0 || handed_ > 0)
        return nullptr;
    obs_source_frame *frame = slot(0).frame;
    head_ = (head_ + 1) % slots_.size();
    --count_;
    return frame;
}

bool kept_ring::run_next() {
    std::unique_lock lock(mutex_);
    if (!stepped_ || next_ >= handed_)
        return false;
    mask_next(lock);
    return true;
}

// Masks the first handed entry not started, without the lock; the lock is held on entry and on
// return.
void kept_ring::mask_next(std::unique_lock<std::mutex> &lock) {
    // next_ moves on before the lock is released, so the entry counts as started and take_all()
    // waits for it instead of dropping it.
    kept_entry &entry = slot(next_++);
    entry.state = entry_state::masking;
    running_ = true;
    lock.unlock();
    mask_(entry);
    lock.lock();
    running_ = false;
    entry.state = entry_state::masked;
    done_.notify_all();
}

void kept_ring::wait_for_front() {
    std::unique_lock lock(mutex_);
    const auto front_done = [this] { return handed_ == 0 || slot(0).state == entry_state::masked; };
    if (stepped_) {
        while (!front_done() && next_ < handed_)
            mask_next(lock);
        return;
    }
    // The second condition ends the wait once no thread is left to finish the front, as after
    // stop().
    done_.wait(lock, [&] { return front_done() || (!has_thread_ && !running_); });
    if (!front_done() && next_ < handed_)
        mask_next(lock); // stopped before it got there: masked here
}

std::vector<obs_source_frame *> kept_ring::take_all() {
    std::unique_lock lock(mutex_);
    handed_ = next_; // masking not started is dropped before the thread can take it
    done_.wait(lock, [this] { return !running_; });
    std::vector<obs_source_frame *> frames;
    frames.reserve(count_);
    for (size_t i = 0; i < count_; ++i)
        frames.push_back(slot(i).frame);
    head_ = 0;
    count_ = 0;
    handed_ = 0;
    next_ = 0;
    return frames;
}

void kept_ring::stop() {
    {
        // Set under the mutex, so the thread cannot miss the wake-up between testing its condition
        // and going to sleep.
        std::lock_guard guard(mutex_);
        stopping_ = true;
    }
    wake_.notify_all();
    if (thread_.joinable() && thread_.get_id() != std::this_thread::get_id())
        thread_.join();
    {
        std::lock_guard guard(mutex_);
        has_thread_ = false;
    }
    done_.notify_all();
}

bool kept_ring::in_step() const {
    std::lock_guard guard(mutex_);
    if (handed_ > count_ || next_ > handed_ || count_ > slots_.size())
        return false;
    for (size_t i = 0; i < count_; ++i) {
        const entry_state state = slot(i).state;
        // With handed_ 3, next_ 2 and running_ set, the states must read masked, masking, handed,
        // then kept.
        const bool expected = i >= handed_                 ? state == entry_state::kept
                              : i >= next_                 ? state == entry_state::handed
                              : i + 1 == next_ && running_ ? state == entry_state::masking
                                                           : state == entry_state::masked;
        if (!expected || !slot(i).frame)
            return false;
    }
    return true;
}

size_t kept_ring::waiting() const {
    std::lock_guard guard(mutex_);
    return handed_ - next_;
}

size_t kept_ring::pixel_bytes() const {
    size_t bytes = 0;
    for (size_t i = 0; i < count_; ++i)
        bytes += frame_pixel_bytes(*frame_at(i));
    return bytes;
}

void kept_ring::run() {
    nebulix::platform::name_current_thread("nebulix-mask");
    std::unique_lock lock(mutex_);
    for (;;) {
        wake_.wait(lock, [this] { return stopping_ || next_ < handed_; });
        // Stopping wins over waiting work: entries handed but not started stay in the ring for
        // wait_for_front() or take_all().
        if (stopping_)
            return;
        mask_next(lock);
    }
}
