/*
 * Finds frontal faces with a Haar cascade and tells whether a list of found boxes contains an
 * expected face. The constructor loads the one cascade that both searches share. The strict search
 * yields a single reference rectangle, the looser one a list of boxes, and such a list is matched
 * against a rectangle by overlap or by centre.
 */
#include "privacy_curve/face_probe.hpp"

#include "runner/tool_error.hpp"

#include <opencv2/imgproc.hpp>

#include <algorithm>

namespace nebulix::tools {

face_probe::face_probe(const std::filesystem::path &cascade) {
    if (!cascade_.load(cascade.string()))
        throw tool_error("cannot load the Haar cascade " + cascade.string() +
                         " (apt-get install opencv-data)");
}

std::vector<cv::Rect> face_probe::faces(const cv::Mat &bgr, int min_width) {
    cv::Mat grey;
    cv::cvtColor(bgr, grey, cv::COLOR_BGR2GRAY);
    cv::equalizeHist(grey, grey);
    std::vector<cv::Rect> found;
    cascade_.detectMultiScale(grey, found, 1.1, 3, 0, cv::Size(min_width, min_width));
    return found;
}

cv::Rect face_probe::reference_face(const cv::Mat &bgr) {
    cv::Mat grey;
    cv::cvtColor(bgr, grey, cv::COLOR_BGR2GRAY);
    std::vector<cv::Rect> found;
    cascade_.detectMultiScale(grey, found, 1.1, 5);
    const auto widest = std::max_element(
        found.begin(), found.end(), [](const cv::Rect &a, const cv::Rect &b) { return a.width < b.width; });
    return widest == found.end() ? cv::Rect() : *widest;
}

double overlap(const cv::Rect &a, const cv::Rect &b) {
    const double common = (a & b).area();
    const double all = a.area() + b.area() - common;
    // Two 10 x 10 boxes shifted by 5 pixels share 50 of 150 pixels, giving 0.33; two empty boxes
    // give 0 instead of a division by zero.
    return all > 0 ? common / all : 0.0;
}

bool finds(const std::vector<cv::Rect> &found, const cv::Rect &where) {
    return std::any_of(found.begin(), found.end(), [&](const cv::Rect &face) {
        const cv::Point centre(face.x + face.width / 2, face.y + face.height / 2);
        return overlap(face, where) >= 0.3 || where.contains(centre);
    });
}

} // namespace nebulix::tools
