// The independent face detector of the privacy curve: OpenCV's Haar cascade for frontal faces.
#pragma once

#include <opencv2/core.hpp>
#include <opencv2/objdetect.hpp>

#include <filesystem>
#include <vector>

namespace nebulix::tools {

inline constexpr const char *default_cascade =
    "/usr/share/opencv4/haarcascades/haarcascade_frontalface_default.xml";

class face_probe {
  public:
    // Throws tool_error when the cascade cannot be loaded.
    explicit face_probe(const std::filesystem::path &cascade);

    // Faces at least min_width pixels wide in a BGR image (scale step 1.1, 3 neighbours).
    std::vector<cv::Rect> faces(const cv::Mat &bgr, int min_width);
    // The widest face found strictly (5 neighbours, no contrast stretch), which makes no false
    // finds in the photographs used here; an empty rectangle when there is none.
    cv::Rect reference_face(const cv::Mat &bgr);

  private:
    cv::CascadeClassifier cascade_;
};

// Intersection over union of two rectangles.
double overlap(const cv::Rect &a, const cv::Rect &b);
// Whether one of the found faces is the face at `where`: intersection over union of at least 0.3,
// or its centre inside it.
bool finds(const std::vector<cv::Rect> &found, const cv::Rect &where);

} // namespace nebulix::tools
