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
    return letterbox_for(image_width, image_height, 1.0f);
}

letterbox letterbox_for(int image_width, int image_height, float reduction) {
    const auto side = static_cast<float>(model_side);
    letterbox box{};
    box.scale = std::min(side / static_cast<float>(image_height), side / static_cast<float>(image_width));
    if (reduction < 1.0f)
        box.scale *= reduction;
    box.width = static_cast<int>(std::lround(static_cast<float>(image_width) * box.scale));
    box.height = static_cast<int>(std::lround(static_cast<float>(image_height) * box.scale));
    box.offset_x = (model_side - box.width) / 2;
    box.offset_y = (model_side - box.height) / 2;
    return box;
}

void model_input::set_image_size(int width, int height, float reduction) {
    image_width = width;
    image_height = height;
    box = letterbox_for(width, height, reduction);
    const float grey = unit_values()[fill_value];
    if (!border_ready_) {
        tensor.assign(3 * plane_size, grey);
        border_ready_ = true;
    } else if (!(painted_ == box)) {
        // Only the last image's rows can hold anything but grey.
        for (size_t p = 0; p < 3; ++p) {
            float *plane = tensor.data() + p * plane_size;
            for (int row = painted_.offset_y; row < painted_.offset_y + painted_.height; ++row) {
                float *line =
                    plane + static_cast<size_t>(row) * model_side + static_cast<size_t>(painted_.offset_x);
                std::fill(line, line + painted_.width, grey);
            }
        }
    }
    painted_ = box;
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

void load_converted(model_input &input) {
    const cv::Size scaled(input.box.width, input.box.height);
    const cv::Mat &converted = input.converted;
    if (scaled == converted.size()) {
        input.fill_tensor(converted);
        return;
    }
    // Averaging over the pixels each one covers when the picture gets smaller keeps small faces
    // intact; a picture smaller than the model's square is enlarged bilinearly.
    if (scaled.width > converted.cols || scaled.height > converted.rows) {
        cv::resize(converted, input.scaled, scaled, 0, 0, cv::INTER_LINEAR);
        input.fill_tensor(input.scaled);
        return;
    }
    // The library averages exact halves fast and other factors slowly: more than half off goes in
    // halves first (an average of averages is the same average).
    const cv::Mat *from = &converted;
    for (int step = 0; from->cols >= 4 * scaled.width && from->rows >= 4 * scaled.height; step ^= 1) {
        cv::resize(*from, input.halved[step], cv::Size(from->cols / 2, from->rows / 2), 0, 0, cv::INTER_AREA);
        from = &input.halved[step];
    }
    cv::resize(*from, input.scaled, scaled, 0, 0, cv::INTER_AREA);
    input.fill_tensor(input.scaled);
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
