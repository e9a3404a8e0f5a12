#include "scheduling/mask_thread.hpp"

#include "platform/platform.hpp"

#include <system_error>
#include <utility>

mask_thread::mask_thread(threading mode) : stepped_(mode == threading::stepped) {
    if (stepped_)
        return;
    try {
        thread_ = std::thread([this] { run(); });
        has_thread_ = true;
    } catch (const std::system_error &) {
        // No thread: hand() masks on the caller's thread, so no frame goes on unmasked.
    }
}

mask_thread::~mask_thread() {
    stop();
}

void mask_thread::hand(obs_source_frame *frame, work_fn work) {
    std::unique_lock lock(mutex_);
    if (stepped_) {
        entries_.push_back({frame, std::move(work), false});
        return;
    }
    if (!has_thread_ || stopping_) {
        lock.unlock();
        work(); // raises nothing: the work reports its own faults
        lock.lock();
        entries_.push_back({frame, nullptr, true});
        next_ = entries_.size();
        return;
    }
    entries_.push_back({frame, std::move(work), false});
    wake_.notify_all();
}

obs_source_frame *mask_thread::take_done_front() {
    std::lock_guard guard(mutex_);
    if (entries_.empty() || !entries_.front().done)
        return nullptr;
    obs_source_frame *frame = entries_.front().frame;
    entries_.pop_front();
    --next_;
    return frame;
}

bool mask_thread::run_next() {
    std::unique_lock lock(mutex_);
    if (!stepped_ || next_ >= entries_.size())
        return false;
    run_next_entry(lock);
    return true;
}

// Does the work of the first entry not started, without the lock; the lock is held on entry and
// on return.
void mask_thread::run_next_entry(std::unique_lock<std::mutex> &lock) {
    work_fn work = std::move(entries_[next_++].work);
    running_ = true;
    lock.unlock();
    if (work)
        work(); // raises nothing: the work reports its own faults
    lock.lock();
    running_ = false;
    // Entries before this one may have been taken meanwhile; this one is the last started.
    entries_[next_ - 1].done = true;
    done_.notify_all();
}

void mask_thread::wait_for_front() {
    if (stepped_) {
        bool front_done = false;
        while (!front_done && run_next()) {
            std::lock_guard guard(mutex_);
            front_done = entries_.empty() || entries_.front().done;
        }
        return;
    }
    std::unique_lock lock(mutex_);
    done_.wait(lock, [this] { return entries_.empty() || entries_.front().done || !has_thread_; });
    if (!entries_.empty() && !entries_.front().done && !has_thread_) {
        // Stopped before it got there: do it here.
        entry &front = entries_.front();
        work_fn work = std::move(front.work);
        lock.unlock();
        if (work)
            work();
        lock.lock();
        entries_.front().done = true;
        if (next_ == 0)
            next_ = 1;
    }
}

std::vector<obs_source_frame *> mask_thread::withdraw_all() {
    std::unique_lock lock(mutex_);
    std::vector<obs_source_frame *> frames;
    frames.reserve(entries_.size());
    for (size_t i = 0; i < entries_.size(); ++i)
        frames.push_back(entries_[i].frame);
    // Work not started is dropped before the thread can take it.
    for (size_t i = next_; i < entries_.size(); ++i)
        entries_[i].work = nullptr;
    entries_.truncate(next_);
    done_.wait(lock, [this] { return !running_; });
    entries_.clear();
    next_ = 0;
    return frames;
}

void mask_thread::stop() {
    {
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

size_t mask_thread::size() const {
    std::lock_guard guard(mutex_);
    return entries_.size();
}

obs_source_frame *mask_thread::frame_at(size_t index) const {
    std::lock_guard guard(mutex_);
    return entries_[index].frame;
}

void mask_thread::run() {
    nebulix::platform::name_current_thread("nebulix-mask");
    std::unique_lock lock(mutex_);
    for (;;) {
        wake_.wait(lock, [this] { return stopping_ || next_ < entries_.size(); });
        if (stopping_)
            return;
        run_next_entry(lock);
    }
}
