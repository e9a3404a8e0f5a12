// The queue between the stages of a file run, with real threads: every item arrives once and in
// order through a queue much smaller than the stream, a full queue holds its producer back, and a
// cancel frees a producer waiting on a full queue and a consumer waiting on an empty one.
#include "file_run/bounded_queue.hpp"
#include "file_run/stage_pipeline.hpp"

#include <gtest/gtest.h>

#include <optional>
#include <stdexcept>
#include <thread>
#include <vector>

TEST(BoundedQueue, ThreeStagesPassEveryItemOnceInOrder) {
    bounded_queue<int> first(2);
    bounded_queue<int> second(3);
    std::thread producer([&] {
        for (int i = 0; i < 1000; ++i)
            ASSERT_TRUE(first.push(i));
        first.close();
    });
    std::thread middle([&] {
        while (std::optional<int> item = first.pop())
            second.push(*item * 2);
        second.close();
    });
    std::vector<int> seen;
    while (std::optional<int> item = second.pop())
        seen.push_back(*item);
    producer.join();
    middle.join();
    ASSERT_EQ(seen.size(), 1000u);
    for (int i = 0; i < 1000; ++i)
        EXPECT_EQ(seen[static_cast<size_t>(i)], 2 * i);
}

TEST(BoundedQueue, CancelFreesBothSidesAndRefusesLaterItems) {
    bounded_queue<int> full(1);
    ASSERT_TRUE(full.push(1));
    std::thread producer([&] { EXPECT_FALSE(full.push(2)); }); // waits: the queue is full
    bounded_queue<int> empty(1);
    std::thread consumer([&] { EXPECT_FALSE(empty.pop().has_value()); }); // waits: nothing queued
    full.cancel();
    empty.cancel();
    producer.join();
    consumer.join();
    EXPECT_TRUE(full.cancelled());
    EXPECT_FALSE(full.pop().has_value());
    EXPECT_FALSE(empty.push(3));
}

TEST(BoundedQueue, ClosedQueueStillHandsOutWhatItHolds) {
    bounded_queue<int> queue(4);
    queue.push(7);
    queue.push(8);
    queue.close();
    EXPECT_EQ(queue.pop(), 7);
    EXPECT_EQ(queue.pop(), 8);
    EXPECT_FALSE(queue.pop().has_value());
}

// The three stages of a file run, overlapped and in one thread: the same items in the same order,
// including what the middle stage holds back and hands on only at the drain.
TEST(StagePipeline, OverlappedAndSequentialWriteTheSameInOrder) {
    for (const bool overlap : {false, true}) {
        int next = 0;
        std::vector<int> held;
        std::vector<int> written;
        pipeline_stages<int> stages;
        stages.read = [&]() -> std::optional<int> {
            if (next == 500)
                return std::nullopt;
            return next++;
        };
        stages.pass = [&](int item, const pipeline_stages<int>::emit &emit) {
            held.push_back(item); // like a lookahead: hands on what is three items old
            if (held.size() > 3) {
                emit(held.front());
                held.erase(held.begin());
            }
        };
        stages.drain = [&](const pipeline_stages<int>::emit &emit) {
            for (int item : held)
                emit(item);
            held.clear();
        };
        stages.write = [&](int item) { written.push_back(item); };
        run_stages(stages, overlap);
        ASSERT_EQ(written.size(), 500u) << overlap;
        for (int i = 0; i < 500; ++i)
            EXPECT_EQ(written[static_cast<size_t>(i)], i) << overlap;
    }
}

// A stage that fails stops the others wherever they wait, and its error comes out of run_stages
// once every thread is joined.
TEST(StagePipeline, AFailingStageStopsTheOthersAndItsErrorComesOut) {
    for (const int failing : {0, 1, 2}) {
        int next = 0;
        pipeline_stages<int> stages;
        stages.read = [&]() -> std::optional<int> {
            if (failing == 0 && next == 40)
                throw std::runtime_error("read");
            return next++; // never ends on its own
        };
        stages.pass = [&](int item, const pipeline_stages<int>::emit &emit) {
            if (failing == 1 && item == 40)
                throw std::runtime_error("pass");
            emit(item);
        };
        stages.drain = [](const pipeline_stages<int>::emit &) {};
        stages.write = [&](int item) {
            if (failing == 2 && item == 40)
                throw std::runtime_error("write");
        };
        EXPECT_THROW(run_stages(stages, true), std::runtime_error) << failing;
    }
}
