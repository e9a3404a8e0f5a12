// How a frame the lookahead mode keeps back ends its wait, given to the pass when it is made.
#pragma once

#include <cstdint>

enum class lookahead_policy : uint8_t {
    // A live source: the idle worker takes the newest due frame, skipping what it cannot keep up
    // with; a frame goes on at the longest delay with estimated boxes, and one past it goes back.
    live,
    // A file run, which has time for every analysis: the due frames are analysed in order and a
    // frame waits for its analysis however long that takes; nothing is given back as overdue.
    wait_for_coverage,
};
