// A queue between two threads of a file run (reading, the filter, writing) that holds at most a
// fixed number of items: a fast stage waits for a slow one instead of filling memory. The
// producer closes it after its last item; either side may cancel it, which wakes both and makes
// every later push and pop give up, so that a failing stage cannot leave the other one waiting.
#pragma once

#include <condition_variable>
#include <cstddef>
#include <deque>
#include <mutex>
#include <optional>
#include <utility>

template <typename T> class bounded_queue {
  public:
    explicit bounded_queue(size_t capacity) : capacity_(capacity > 0 ? capacity : 1) {}

    // Waits while the queue is full. False when it was cancelled (the item is dropped).
    bool push(T item) {
        std::unique_lock lock(mutex_);
        not_full_.wait(lock, [&] { return cancelled_ || items_.size() < capacity_; });
        if (cancelled_)
            return false;
        items_.push_back(std::move(item));
        not_empty_.notify_one();
        return true;
    }

    // Waits for an item. nullopt once the queue is closed and empty, or cancelled.
    std::optional<T> pop() {
        std::unique_lock lock(mutex_);
        not_empty_.wait(lock, [&] { return cancelled_ || closed_ || !items_.empty(); });
        if (cancelled_ || items_.empty())
            return std::nullopt;
        T item = std::move(items_.front());
        items_.pop_front();
        not_full_.notify_one();
        return item;
    }

    // No more items will come; those queued are still taken.
    void close() {
        const std::lock_guard lock(mutex_);
        closed_ = true;
        not_empty_.notify_all();
    }

    void cancel() {
        const std::lock_guard lock(mutex_);
        cancelled_ = true;
        not_empty_.notify_all();
        not_full_.notify_all();
    }

    bool cancelled() const {
        const std::lock_guard lock(mutex_);
        return cancelled_;
    }

  private:
    const size_t capacity_;
    mutable std::mutex mutex_;
    std::condition_variable not_full_;
    std::condition_variable not_empty_;
    std::deque<T> items_;
    bool closed_ = false;
    bool cancelled_ = false;
};
