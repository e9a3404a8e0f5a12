// A first-in first-out queue over storage it keeps: the storage grows (doubling) when the queue
// is fuller than ever before and is never given back, so a queue that stays within its largest
// size allocates nothing. Elements taken out are moved from and stay in the storage for reuse.
//
// A plain value type with no locking. Indices count from the oldest element.
#pragma once

#include <cstddef>
#include <utility>
#include <vector>

template <typename T> class ring_queue {
  public:
    bool empty() const { return count_ == 0; }
    size_t size() const { return count_; }

    T &operator[](size_t index) { return slots_[slot_of(index)]; }
    const T &operator[](size_t index) const { return slots_[slot_of(index)]; }
    T &front() { return (*this)[0]; }
    const T &front() const { return (*this)[0]; }
    T &back() { return (*this)[count_ - 1]; }
    const T &back() const { return (*this)[count_ - 1]; }

    // Appends the value at the back. Throws only when the storage cannot grow; the queue is then
    // as it was.
    void push_back(T value) {
        if (count_ == slots_.size())
            grow();
        slots_[slot_of(count_)] = std::move(value);
        ++count_;
    }

    // Removes the oldest element and returns it (moved out of its slot).
    T pop_front() {
        T value = std::move(slots_[head_]);
        head_ = slots_.size() > 1 ? (head_ + 1) % slots_.size() : 0;
        --count_;
        return value;
    }

    // Drops the newest elements beyond `count` (the slots keep what they hold).
    void truncate(size_t count) {
        if (count < count_)
            count_ = count;
    }

    void clear() {
        head_ = 0;
        count_ = 0;
    }

  private:
    size_t slot_of(size_t index) const {
        const size_t slot = head_ + index;
        return slot < slots_.size() ? slot : slot - slots_.size();
    }

    // Twice the slots, the elements moved to the front of the new storage in order.
    void grow() {
        std::vector<T> bigger(slots_.empty() ? 8 : 2 * slots_.size());
        for (size_t i = 0; i < count_; ++i)
            bigger[i] = std::move(slots_[slot_of(i)]);
        slots_.swap(bigger);
        head_ = 0;
    }

    std::vector<T> slots_;
    size_t head_ = 0;
    size_t count_ = 0;
};
