// Which occurrences of a repeating error reach the log: the first of each message, then the 2nd,
// 4th, 8th ... of the same message, so a persistent fault cannot flood the log while a new fault
// always shows. Each filter instance keeps its own, so one faulty filter never silences another.
#pragma once

#include <cstdint>
#include <mutex>
#include <string>
#include <string_view>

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
        return (n & (n - 1)) == 0 ? n : 0;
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
