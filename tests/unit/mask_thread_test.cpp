// The thread that blurs kept frames: order, hand-on only after the work, and withdrawing frames
// while one is being worked on (each frame back once, no work started after a withdrawal).
#include "scheduling/mask_thread.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <future>
#include <thread>
#include <vector>

namespace {

// Work that blocks until released, so a test can hold the masker in the middle of a frame.
struct gate {
    std::promise<void> entered;
    std::promise<void> release;
    std::shared_future<void> released{release.get_future().share()};

    mask_thread::work_fn work(std::atomic<int> &runs) {
        return [this, &runs] {
            entered.set_value();
            released.wait();
            ++runs;
        };
    }
};

} // namespace

TEST(MaskThread, HandsFramesOnInOrderOnlyOnceTheirWorkIsDone) {
    obs_source_frame frames[3]{};
    std::atomic<int> runs{0};
    gate first;
    mask_thread masker;
    masker.hand(&frames[0], first.work(runs));
    masker.hand(&frames[1], [&runs] { ++runs; });
    masker.hand(&frames[2], [&runs] { ++runs; });

    first.entered.get_future().wait();
    EXPECT_EQ(masker.take_done_front(), nullptr); // still being worked on
    first.release.set_value();

    std::vector<obs_source_frame *> out;
    while (out.size() < 3) {
        masker.wait_for_front();
        out.push_back(masker.take_done_front());
    }
    EXPECT_EQ(out, (std::vector<obs_source_frame *>{&frames[0], &frames[1], &frames[2]}));
    EXPECT_EQ(runs.load(), 3);
    EXPECT_EQ(masker.take_done_front(), nullptr);
    EXPECT_EQ(masker.size(), 0u);
}

TEST(MaskThread, WithdrawingWaitsForTheFrameBeingWorkedOnAndDropsTheRest) {
    obs_source_frame frames[3]{};
    std::atomic<int> runs{0};
    gate first;
    mask_thread masker;
    masker.hand(&frames[0], first.work(runs));
    masker.hand(&frames[1], [&runs] { ++runs; });
    masker.hand(&frames[2], [&runs] { ++runs; });
    first.entered.get_future().wait();

    auto withdrawn = std::async(std::launch::async, [&masker] { return masker.withdraw_all(); });
    while (masker.size() != 1) // the withdrawal has dropped the two frames not started
        std::this_thread::yield();
    first.release.set_value();
    EXPECT_EQ(withdrawn.get(), (std::vector<obs_source_frame *>{&frames[0], &frames[1], &frames[2]}));
    EXPECT_EQ(runs.load(), 1); // the frame in progress finished; the others never started
    EXPECT_EQ(masker.size(), 0u);

    // It keeps working after a withdrawal.
    obs_source_frame later{};
    masker.hand(&later, [&runs] { ++runs; });
    masker.wait_for_front();
    EXPECT_EQ(masker.take_done_front(), &later);
    EXPECT_EQ(runs.load(), 2);
}

TEST(MaskThread, AfterStopWorkRunsOnTheCallerAndEveryFrameCanBeWithdrawn) {
    obs_source_frame frames[2]{};
    std::atomic<int> runs{0};
    gate first;
    mask_thread masker;
    masker.hand(&frames[0], first.work(runs));
    first.entered.get_future().wait();
    auto stopped = std::async(std::launch::async, [&masker] { masker.stop(); });
    first.release.set_value();
    stopped.get();
    EXPECT_EQ(runs.load(), 1);

    masker.hand(&frames[1], [&runs] { ++runs; }); // no thread any more: done at once
    EXPECT_EQ(runs.load(), 2);
    EXPECT_EQ(masker.withdraw_all(), (std::vector<obs_source_frame *>{&frames[0], &frames[1]}));
    masker.stop(); // twice is fine
}
