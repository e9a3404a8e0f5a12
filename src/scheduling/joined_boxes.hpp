// Tracked boxes joined to the boxes a mode chose from its analyses: a face keeps one box (the
// union of its two), so protection still counts faces by their boxes, and a tracked face without
// a box of its own is added. Tracking can then only add cover, never take any away.
#pragma once

#include "base/face_box.hpp"
#include "scheduling/face_coverage.hpp"

// Joins `tracked` into `faces` (which keeps its storage), with the scratch of the calling thread.
void join_tracked(const face_list &tracked, coverage_scratch &scratch, face_list &faces);
