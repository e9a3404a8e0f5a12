// Which boxes a frame of the lookahead or background mode is masked with, from the analyses
// around it. Pure functions of the records and the frame.
#pragma once

#include "base/face_box.hpp"
#include "scheduling/analysis_schedule.hpp"

#include <obs-module.h>

#include <cstdint>
#include <deque>

// A frame that an analysis at or after it covers (the records must hold one): the union of each
// face's boxes at the analyses before and after it, grown where a face was seen by one of them
// only. `source` becomes the analysis at or after the frame.
face_list boxes_between_analyses(const std::deque<analysis_record> &records, const obs_source_frame &frame,
                                 uint64_t hold_ns, const analysis_record **source);

// A frame after the newest analysis: the newest boxes widened by their motion up to the frame's
// time (nothing when there is no analysis). `source` becomes the newest analysis, or null.
face_list boxes_beyond_analyses(const std::deque<analysis_record> &records, const obs_source_frame &frame,
                                uint64_t hold_ns, const analysis_record **source);
