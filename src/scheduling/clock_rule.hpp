// The clock rule every mode shares: a frame stamped before the frame that set the analysis mark
// (a media source that restarts, a camera that reconnects) or more than a second after the frame
// before it (a source that paused or skipped) starts the schedule afresh. A frame that only falls
// short of the mark, or steps back less than to the analysed frame, is no jump: its clock goes on.
#pragma once

#include "scheduling/analysis_period.hpp"

#include <cstdint>

// `mark_ts` is the timestamp of the frame that set the mark, `last_ts` that of the frame before
// this one; without a mark nothing has been scheduled yet that a jump could spoil.
constexpr bool clock_jumped(bool have_mark, uint64_t mark_ts, uint64_t last_ts, uint64_t timestamp) {
    return have_mark && (timestamp < mark_ts || (timestamp > last_ts && timestamp - last_ts > one_second_ns));
}
