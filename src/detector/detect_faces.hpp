// One detection pass: letterbox into the 640 x 640 model input, run, decode the model's rows.
#pragma once

#include "face_box.hpp"

#include <opencv2/core.hpp>

struct filter_instance;

// Returns the faces in the pixels of the given BGR image, in the order of the model's rows.
// Sets max_confidence. Throws on any error (runtime, image library, unexpected output shape).
// The caller holds the instance lock.
face_list detect_faces(filter_instance &instance, const cv::Mat &image);
