// Which occurrences of a repeating error reach the log: the first of each message, then the 2nd,
// 4th, 8th ... of the same message, so a persistent fault cannot flood the log while a new fault
// always shows. Each filter instance keeps its own, so one faulty filter never silences another.
#pragma once

#include <cstdint>
#include <mutex>
#include <string>
#include <string_view>

// Whether the n-th occurrence (from 1) of a fault is logged: the 1st, 2nd, 4th, 8th ...
constexpr bool occurrence_logged(uint64_t n) {
    return n != 0 && (n & (n - 1)) == 0;
}

class log_throttle {
  public:
    // The occurrence number of this message (1 for a new one) when it is to be logged, else 0.
    uint64_t occurrence_to_log(std::string_view message) {
        std::lock_guard guard(guard_);
        if (message != last_) {
            last_.assign(message);
            count_ = 0;
        }
        const uint64_t n = ++count_;
        return occurrence_logged(n) ? n : 0;
    }

    // The fault is over: the next occurrence of any message counts as new.
    void clear() {
        std::lock_guard guard(guard_);
        last_.clear();
        count_ = 0;
    }

  private:
    std::mutex guard_;
    std::string last_;
    uint64_t count_ = 0;
};
