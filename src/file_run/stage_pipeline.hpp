// Reading, filtering and writing of a file run as three stages. Overlapped, each runs on its
// own thread with a bounded queue to the next, so a slow stage never leaves the others idle for
// long and memory stays bounded; sequential, one thread does one item through all three before
// the next (what the runner did before, kept for comparison).
#pragma once

#include "file_run/bounded_queue.hpp"

#include <exception>
#include <functional>
#include <mutex>
#include <optional>
#include <thread>
#include <utility>

template <typename Item> struct pipeline_stages {
    using emit = std::function<void(Item)>;
    std::function<std::optional<Item>()> read;    // nullopt at the end
    std::function<void(Item, const emit &)> pass; // the filter: hands on zero or more items
    std::function<void(const emit &)> drain;      // after the last item: what the filter still holds
    std::function<void(Item)> write;
};

namespace stage_detail {
// Enough for the encoder and the filter to smooth out each other's uneven frame times, few
// enough that decoded 4K frames stay well within memory.
inline constexpr size_t queue_items = 8;
} // namespace stage_detail

// Runs every item through the stages. Threads are joined before it returns; the first exception
// of any stage stops the others and is rethrown here.
template <typename Item> void run_stages(const pipeline_stages<Item> &stages, bool overlap) {
    if (!overlap) {
        const auto write = [&](Item item) { stages.write(std::move(item)); };
        while (std::optional<Item> item = stages.read())
            stages.pass(std::move(*item), write);
        stages.drain(write);
        return;
    }
    bounded_queue<Item> decoded(stage_detail::queue_items);
    bounded_queue<Item> filtered(stage_detail::queue_items);
    std::mutex failure_lock;
    std::exception_ptr failure;
    const auto fail = [&](std::exception_ptr error) {
        {
            const std::lock_guard guard(failure_lock);
            if (!failure)
                failure = error;
        }
        decoded.cancel();
        filtered.cancel();
    };
    std::thread reader([&] {
        try {
            while (std::optional<Item> item = stages.read())
                if (!decoded.push(std::move(*item)))
                    return;
            decoded.close();
        } catch (...) {
            fail(std::current_exception());
        }
    });
    std::thread filter([&] {
        try {
            const auto hand_on = [&](Item item) { filtered.push(std::move(item)); };
            while (std::optional<Item> item = decoded.pop())
                stages.pass(std::move(*item), hand_on);
            if (decoded.cancelled())
                return;
            stages.drain(hand_on);
            filtered.close();
        } catch (...) {
            fail(std::current_exception());
        }
    });
    try {
        while (std::optional<Item> item = filtered.pop())
            stages.write(std::move(*item));
    } catch (...) {
        fail(std::current_exception());
    }
    reader.join();
    filter.join();
    if (failure)
        std::rethrow_exception(failure);
}
