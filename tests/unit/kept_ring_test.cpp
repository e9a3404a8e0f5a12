// The ring of kept frames and the thread that masks them: order, each frame out once, hand-on only
// after masking, taking every frame while one is being masked (each back once, nothing masked after
// that), figures.
#include "scheduling/kept_ring.hpp"
#include "support/frame_builder.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <future>
#include <thread>
#include <vector>

namespace {

// Masking that blocks on the first frame until released, so a test can hold the mask thread in
// the middle of a frame.
struct gate {
    std::promise<void> entered;
    std::promise<void> release;
    std::shared_future<void> released{release.get_future().share()};
    std::atomic<int> runs{0};
    obs_source_frame *held = nullptr;

    kept_ring::mask_fn mask() {
        return [this](kept_entry &entry) {
            if (entry.frame == held) {
                entered.set_value();
                released.wait();
            }
            ++runs;
        };
    }
};

void keep_and_hand(kept_ring &ring, obs_source_frame *frame) {
    ring.keep(frame, 0);
    ring.hand_first_kept();
}

} // namespace

TEST(KeptRing, HandsFramesOutOldestFirstAndEachOnce) {
    obs_source_frame frames[12]{};
    int runs = 0;
    kept_ring ring(threading::stepped, [&runs](kept_entry &) { ++runs; });
    EXPECT_EQ(ring.take_kept(), nullptr);
    // More than the first storage holds, with the ring turned once, so that it grows mid-way.
    for (int i = 0; i < 3; ++i)
        ring.keep(&frames[i], 10u * static_cast<uint64_t>(i));
    EXPECT_EQ(ring.take_kept(), &frames[0]);
    for (int i = 3; i < 12; ++i)
        ring.keep(&frames[i], 10u * static_cast<uint64_t>(i));
    ASSERT_TRUE(ring.in_step());
    EXPECT_EQ(ring.size(), 11u);
    EXPECT_EQ(ring.arrived_at(0), 10u);
    EXPECT_EQ(ring.newest(), &frames[11]);

    ring.hand_first_kept();
    ring.hand_first_kept();
    EXPECT_EQ(ring.take_kept(), nullptr); // the front is the mask thread's
    EXPECT_EQ(ring.take_masked(), nullptr);
    EXPECT_TRUE(ring.run_next());
    ASSERT_TRUE(ring.in_step());
    EXPECT_EQ(ring.take_masked(), &frames[1]);
    EXPECT_EQ(ring.take_masked(), nullptr); // handed, not masked yet
    ring.wait_for_front();
    EXPECT_EQ(ring.take_masked(), &frames[2]);
    EXPECT_EQ(runs, 2);
    EXPECT_EQ(ring.first_kept().frame, &frames[3]);

    ring.hand_first_kept(); // not masked: it goes back as it is
    const std::vector<obs_source_frame *> rest = ring.take_all();
    std::vector<obs_source_frame *> expected;
    for (int i = 3; i < 12; ++i)
        expected.push_back(&frames[i]);
    EXPECT_EQ(rest, expected);
    EXPECT_EQ(runs, 2);
    EXPECT_TRUE(ring.empty());
    EXPECT_TRUE(ring.take_all().empty()); // nothing twice
    EXPECT_FALSE(ring.run_next());
    EXPECT_EQ(ring.peak_size(), 11u);
    ASSERT_TRUE(ring.in_step());
}

TEST(KeptRing, CountsThePixelMemoryOfEveryPlane) {
    test_support::test_frame i420(VIDEO_FORMAT_I420, 64, 32, 8); // linesizes 72, 40, 40
    test_support::test_frame bgra(VIDEO_FORMAT_BGRA, 16, 10, 0); // 64 x 10
    kept_ring ring(threading::stepped, [](kept_entry &) {});
    ring.keep(&i420.frame(), 0);
    ring.keep(&bgra.frame(), 0);
    EXPECT_EQ(ring.pixel_bytes(), size_t{72 * 32 + 40 * 16 * 2 + 64 * 10});
}

TEST(KeptRing, HandsFramesOnInOrderOnlyOnceTheyAreMasked) {
    obs_source_frame frames[3]{};
    gate first;
    first.held = &frames[0];
    kept_ring ring(threading::own_threads, first.mask());
    for (obs_source_frame &f : frames)
        keep_and_hand(ring, &f);

    first.entered.get_future().wait();
    EXPECT_EQ(ring.take_masked(), nullptr); // still being masked
    first.release.set_value();

    std::vector<obs_source_frame *> out;
    while (out.size() < 3) {
        ring.wait_for_front();
        out.push_back(ring.take_masked());
    }
    EXPECT_EQ(out, (std::vector<obs_source_frame *>{&frames[0], &frames[1], &frames[2]}));
    EXPECT_EQ(first.runs.load(), 3);
    EXPECT_EQ(ring.take_masked(), nullptr);
    EXPECT_EQ(ring.size(), 0u);
}

TEST(KeptRing, TakingEveryFrameWaitsForTheOneBeingMaskedAndDropsTheRest) {
    obs_source_frame frames[4]{};
    gate first;
    first.held = &frames[0];
    kept_ring ring(threading::own_threads, first.mask());
    for (int i = 0; i < 3; ++i)
        keep_and_hand(ring, &frames[i]);
    ring.keep(&frames[3], 0); // still kept
    first.entered.get_future().wait();

    auto taken = std::async(std::launch::async, [&ring] { return ring.take_all(); });
    while (ring.waiting() != 0) // the two handed frames not started are dropped
        std::this_thread::yield();
    first.release.set_value();
    EXPECT_EQ(taken.get(), (std::vector<obs_source_frame *>{&frames[0], &frames[1], &frames[2], &frames[3]}));
    EXPECT_EQ(first.runs.load(), 1); // the frame in progress finished; the others never started
    EXPECT_TRUE(ring.empty());

    // It keeps working afterwards.
    obs_source_frame later{};
    keep_and_hand(ring, &later);
    ring.wait_for_front();
    EXPECT_EQ(ring.take_masked(), &later);
    EXPECT_EQ(first.runs.load(), 2);
}

TEST(KeptRing, AfterStopFramesAreMaskedOnTheCallerAndEveryFrameCanBeTaken) {
    obs_source_frame frames[2]{};
    gate first;
    first.held = &frames[0];
    kept_ring ring(threading::own_threads, first.mask());
    keep_and_hand(ring, &frames[0]);
    first.entered.get_future().wait();
    auto stopped = std::async(std::launch::async, [&ring] { ring.stop(); });
    first.release.set_value();
    stopped.get();
    EXPECT_EQ(first.runs.load(), 1);

    keep_and_hand(ring, &frames[1]); // no thread any more: masked at once
    EXPECT_EQ(first.runs.load(), 2);
    EXPECT_TRUE(ring.in_step());
    EXPECT_EQ(ring.take_all(), (std::vector<obs_source_frame *>{&frames[0], &frames[1]}));
    ring.stop(); // twice is fine
}
