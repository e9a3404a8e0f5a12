// Checks that every frame a filter was lent left it exactly once: handed on or given back.
#pragma once

#include <obs-module.h>

#include <gtest/gtest.h>

#include <cstddef>
#include <map>
#include <vector>

namespace test_support {

inline void expect_each_frame_left_once(const std::map<obs_source_frame *, int> &given_back,
                                        const std::vector<obs_source_frame *> &handed_on, size_t lent) {
    std::map<obs_source_frame *, int> seen = given_back;
    for (obs_source_frame *f : handed_on)
        ++seen[f];
    EXPECT_EQ(seen.size(), lent);
    for (const auto &[frame, count] : seen)
        EXPECT_EQ(count, 1) << "frame at " << frame->timestamp;
}

} // namespace test_support
