// The detector's input: the analysis image letterboxed into the model's 640 x 640 square.
#pragma once

#include <opencv2/core.hpp>

#include <cstddef>
#include <vector>

namespace detector {

inline constexpr int model_side = 640;
inline constexpr size_t plane_size = static_cast<size_t>(model_side) * model_side;

// Where the scaled image sits in the square: the scale in 32-bit float, its rounded size and the
// offsets of its top-left corner (an odd remainder goes to the right or bottom border).
struct letterbox {
    float scale;
    int width;
    int height;
    int offset_x;
    int offset_y;

    bool operator==(const letterbox &) const = default;
};

letterbox letterbox_for(int image_width, int image_height);
// The same image at `reduction` times the letterbox's scale, centred in the square alike.
letterbox letterbox_for(int image_width, int image_height, float reduction);

// What one analysis hands the model, kept from one analysis to the next so that a steady stream of
// frames of one size allocates nothing: the frame's conversion, the image at its scaled size and
// the tensor's buffer, whose grey border is written again only when the letterbox changes.
struct model_input {
    cv::Mat converted;         // the frame in BGR at its own size
    cv::Mat scaled;            // the analysis image at the letterbox's scaled size
    cv::Mat halved[2];         // steps of a shrink by more than half
    std::vector<float> tensor; // planar RGB in 0..1 (NCHW, red first), 3 x 640 x 640
    letterbox box{};           // where `scaled` sits in the tensor
    int image_width = 0;       // the analysis image that the boxes found are given in
    int image_height = 0;

    // For an analysis image of the given size, seen at `reduction` times the letterbox's scale:
    // sets the letterbox and readies the grey border.
    void set_image_size(int width, int height, float reduction = 1.0f);
    // Writes an image of the letterbox's scaled size into the tensor.
    void fill_tensor(const cv::Mat &image);

  private:
    bool border_ready_ = false;
    letterbox painted_{}; // where the last image was written; grey everywhere else
};

// Brings input.converted, set_image_size given its analysis size, to the letterbox's scaled size
// and writes it into the tensor.
void load_converted(model_input &input);

// Letterboxes an analysis image as it is (bilinear resize to the scaled size) into `input`.
void load_image(model_input &input, const cv::Mat &bgr_image);

} // namespace detector
