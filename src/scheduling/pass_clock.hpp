// The clock the lookahead pass measures a kept frame's wait with, in nanoseconds. The host's is
// the steady clock; file runs count in the frames' own timestamps; tests step one by hand.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>

using pass_clock = std::function<uint64_t()>;

inline pass_clock steady_pass_clock() {
    return [] {
        return static_cast<uint64_t>(std::chrono::duration_cast<std::chrono::nanoseconds>(
                                         std::chrono::steady_clock::now().time_since_epoch())
                                         .count());
    };
}
