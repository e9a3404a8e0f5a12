#include "tracking/scene_cut.hpp"

#include <algorithm>
#include <cmath>

namespace {

constexpr int max_shift_x = 3;
constexpr int max_shift_y = 2;
constexpr float flat_deviation = 3.0f; // grey levels of the block means' standard deviation

const cv::Mat &coarse_level(const luma_pyramid &p) {
    for (int i = p.count - 1; i > 0; --i) {
        const cv::Mat &m = p.levels[static_cast<size_t>(i)];
        if (m.cols >= 2 * scene_cols && m.rows >= 2 * scene_rows)
            return m;
    }
    return p.base();
}

float at(const scene_blocks &s, int x, int y) {
    return s.means[static_cast<size_t>(y * scene_cols + x)];
}

} // namespace

void measure_scene(const luma_pyramid &p, scene_blocks &out) {
    const cv::Mat &image = coarse_level(p);
    double total = 0, squares = 0;
    for (int by = 0; by < scene_rows; ++by) {
        const int y0 = by * image.rows / scene_rows;
        const int y1 = std::max(y0 + 1, (by + 1) * image.rows / scene_rows);
        for (int bx = 0; bx < scene_cols; ++bx) {
            const int x0 = bx * image.cols / scene_cols;
            const int x1 = std::max(x0 + 1, (bx + 1) * image.cols / scene_cols);
            uint32_t sum = 0;
            for (int y = y0; y < std::min(y1, image.rows); ++y) {
                const uint8_t *row = image.ptr<uint8_t>(y);
                for (int x = x0; x < std::min(x1, image.cols); ++x)
                    sum += row[x];
            }
            const int count = std::max(1, (std::min(y1, image.rows) - y0) * (std::min(x1, image.cols) - x0));
            const float mean = static_cast<float>(sum) / static_cast<float>(count);
            out.means[static_cast<size_t>(by * scene_cols + bx)] = mean;
            total += mean;
            squares += double{mean} * mean;
        }
    }
    const double n = scene_cols * scene_rows;
    const double variance = squares / n - (total / n) * (total / n);
    out.flat = variance < double{flat_deviation} * flat_deviation;
}

float scene_similarity(const scene_blocks &a, const scene_blocks &b) {
    if (a.flat || b.flat)
        return 1.0f;
    float best = -1.0f;
    for (int sy = -max_shift_y; sy <= max_shift_y; ++sy)
        for (int sx = -max_shift_x; sx <= max_shift_x; ++sx) {
            double sa = 0, sb = 0, saa = 0, sbb = 0, sab = 0;
            int n = 0;
            for (int y = std::max(0, -sy); y < std::min(scene_rows, scene_rows - sy); ++y)
                for (int x = std::max(0, -sx); x < std::min(scene_cols, scene_cols - sx); ++x) {
                    const double va = at(a, x, y);
                    const double vb = at(b, x + sx, y + sy);
                    sa += va;
                    sb += vb;
                    saa += va * va;
                    sbb += vb * vb;
                    sab += va * vb;
                    ++n;
                }
            const double cov = sab - sa * sb / n;
            const double var_a = saa - sa * sa / n;
            const double var_b = sbb - sb * sb / n;
            if (var_a <= 1e-6 || var_b <= 1e-6)
                continue;
            best = std::max(best, static_cast<float>(cov / std::sqrt(var_a * var_b)));
        }
    return best;
}
