// A clock a test sets by hand, for the passes that measure how long a kept frame has waited.
#pragma once

#include "scheduling/pass_clock.hpp"

#include <atomic>
#include <cstdint>
#include <memory>

namespace test_support {

class manual_clock {
  public:
    void set(uint64_t ns) { now_->store(ns); }
    void advance(uint64_t ns) { now_->fetch_add(ns); }
    uint64_t now() const { return now_->load(); }
    // The clock to hand to a pass; it reads this clock for as long as either lives.
    pass_clock source() const {
        return [now = now_] { return now->load(); };
    }

  private:
    std::shared_ptr<std::atomic<uint64_t>> now_ = std::make_shared<std::atomic<uint64_t>>(0);
};

} // namespace test_support
