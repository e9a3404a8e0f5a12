#include "detector/model_input.hpp"

#include <opencv2/imgproc.hpp>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstddef>
#include <cstdint>

namespace detector {
namespace {

constexpr int fill_value = 114;

// 8-bit sample to its 0..1 value, as a conversion with the scale 1/255 gives it.
const std::array<float, 256> &unit_values() {
    static const std::array<float, 256> values = [] {
        std::array<float, 256> v{};
        const auto scale = static_cast<float>(1.0 / 255.0);
        for (size_t i = 0; i < v.size(); ++i)
            v[i] = static_cast<float>(i) * scale;
        return v;
    }();
    return values;
}

} // namespace

letterbox letterbox_for(int image_width, int image_height) {
    const auto side = static_cast<float>(model_side);
    letterbox box{};
    box.scale = std::min(side / static_cast<float>(image_height), side / static_cast<float>(image_width));
    box.width = static_cast<int>(std::lround(static_cast<float>(image_width) * box.scale));
    box.height = static_cast<int>(std::lround(static_cast<float>(image_height) * box.scale));
    box.offset_x = (model_side - box.width) / 2;
    box.offset_y = (model_side - box.height) / 2;
    return box;
}

void model_input::set_image_size(int width, int height) {
    image_width = width;
    image_height = height;
    box = letterbox_for(width, height);
    if (border_ready_ && border_box_ == box)
        return;
    // The whole square grey; fill_tensor overwrites the image's part on every analysis.
    tensor.assign(3 * plane_size, unit_values()[fill_value]);
    border_box_ = box;
    border_ready_ = true;
}

// One pass over the scaled image: BGR bytes to the three float planes, red first.
void model_input::fill_tensor(const cv::Mat &image) {
    CV_Assert(image.type() == CV_8UC3 && image.cols == box.width && image.rows == box.height);
    const std::array<float, 256> &unit = unit_values();
    float *red = tensor.data();
    float *green = red + plane_size;
    float *blue = green + plane_size;
    for (int row = 0; row < box.height; ++row) {
        const uint8_t *in = image.ptr<uint8_t>(row);
        const size_t start =
            static_cast<size_t>(row + box.offset_y) * model_side + static_cast<size_t>(box.offset_x);
        float *r = red + start;
        float *g = green + start;
        float *b = blue + start;
        for (int x = 0; x < box.width; ++x, in += 3) {
            b[x] = unit[in[0]];
            g[x] = unit[in[1]];
            r[x] = unit[in[2]];
        }
    }
}

void load_image(model_input &input, const cv::Mat &bgr_image) {
    input.set_image_size(bgr_image.cols, bgr_image.rows);
    if (bgr_image.cols == input.box.width && bgr_image.rows == input.box.height) {
        input.fill_tensor(bgr_image);
        return;
    }
    cv::resize(bgr_image, input.scaled, cv::Size(input.box.width, input.box.height), 0, 0, cv::INTER_LINEAR);
    input.fill_tensor(input.scaled);
}

} // namespace detector
