// Which boxes a frame of the lookahead or background mode is masked with, from the analyses
// around it. Functions of the records and the frame; the boxes go into `out` (replaced whole, its
// storage reused), with the scratch of the calling thread.
#pragma once

#include "base/face_box.hpp"
#include "scheduling/analysis_schedule.hpp"
#include "scheduling/face_coverage.hpp"

#include <obs-module.h>

#include <cstdint>
#include <span>

// A frame that an analysis at or after it covers (the records must hold one): the union of each
// face's boxes at the analyses before and after it, grown where a face was seen by one of them
// only. `source` becomes the analysis at or after the frame.
void boxes_between_analyses(std::span<const analysis_record> records, const obs_source_frame &frame,
                            uint64_t hold_ns, const analysis_record **source, coverage_scratch &scratch,
                            face_list &out);

// A frame after the newest analysis: the newest boxes widened by their motion up to the frame's
// time (nothing when there is no analysis). `source` becomes the newest analysis, or null.
void boxes_beyond_analyses(std::span<const analysis_record> records, const obs_source_frame &frame,
                           uint64_t hold_ns, const analysis_record **source, coverage_scratch &scratch,
                           face_list &out);
