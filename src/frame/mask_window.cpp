#include "frame/mask_window.hpp"

#include <opencv2/imgproc.hpp>

void mask_window(const cv::Mat &view, const cv::Rect &window, const plane_mask &mask) {
    cv::Mat region = view(window);
    // BORDER_ISOLATED is left out on purpose: the pixels around the window take part with their
    // current values, so the blurred area has no hard edge; only beyond the view's own edges,
    // which are the plane's, is the edge pixel repeated.
    cv::GaussianBlur(region, region, cv::Size(0, 0), mask.strength_x, mask.strength_y, cv::BORDER_REPLICATE);
}
