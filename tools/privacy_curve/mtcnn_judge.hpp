// The privacy check's neural judge: MTCNN (three cascaded networks, built into ONNX files by
// tools/build_judge_model.py from the weights in the facenet-pytorch wheel), run with OpenCV's
// dnn module. A network of another family than the filter's own model, so that what one misses
// the other need not miss too.
#pragma once

#include <opencv2/core.hpp>
#include <opencv2/dnn.hpp>

#include <filesystem>
#include <vector>

namespace nebulix::tools {

// Where scripts/setup puts the three networks.
inline constexpr const char *default_judge_dir = ".deps/models/mtcnn";

class mtcnn_judge {
  public:
    // Reads pnet.onnx, rnet.onnx and onet.onnx from `dir`; throws std::runtime_error when one is
    // missing or unreadable.
    explicit mtcnn_judge(const std::filesystem::path &dir);

    // Faces at least min_width pixels wide (and never below 20) in a BGR image, with the usual
    // thresholds 0.6, 0.7 and 0.7 of the three stages.
    std::vector<cv::Rect> faces(const cv::Mat &bgr, int min_width);

  private:
    cv::dnn::Net pnet_;
    cv::dnn::Net rnet_;
    cv::dnn::Net onet_;
};

} // namespace nebulix::tools
