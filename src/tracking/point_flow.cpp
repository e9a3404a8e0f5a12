#include "tracking/point_flow.hpp"

#include <algorithm>
#include <cmath>

namespace {

constexpr int window = 2 * flow_half_window + 1;
constexpr int area = window * window;
constexpr int max_iterations = 12;
constexpr float settled = 0.02f; // grey pixels of the level
// Smallest eigenvalue of the window's gradient matrix per pixel (grey levels squared): below it
// the window is too flat to say where it went.
constexpr float min_texture = 4.0f;

// A cols x rows patch of `image` whose top-left sample is at (x, y), bilinear, the border
// repeated outside the picture.
void sample_patch(const cv::Mat &image, float x, float y, int cols, int rows, float *out) {
    const float fx0 = std::floor(x);
    const float fy0 = std::floor(y);
    const int ix = static_cast<int>(fx0);
    const int iy = static_cast<int>(fy0);
    const float ax = x - fx0;
    const float ay = y - fy0;
    const float w00 = (1 - ax) * (1 - ay), w01 = ax * (1 - ay), w10 = (1 - ax) * ay, w11 = ax * ay;
    const bool inside = ix >= 0 && iy >= 0 && ix + cols < image.cols && iy + rows < image.rows;
    if (inside) {
        for (int r = 0; r < rows; ++r) {
            const uint8_t *a = image.ptr<uint8_t>(iy + r) + ix;
            const uint8_t *b = a + image.step[0];
            float *o = out + r * cols;
            for (int c = 0; c < cols; ++c)
                o[c] = w00 * a[c] + w01 * a[c + 1] + w10 * b[c] + w11 * b[c + 1];
        }
        return;
    }
    const auto clamp_x = [&](int v) { return std::clamp(v, 0, image.cols - 1); };
    const auto clamp_y = [&](int v) { return std::clamp(v, 0, image.rows - 1); };
    for (int r = 0; r < rows; ++r) {
        const uint8_t *a = image.ptr<uint8_t>(clamp_y(iy + r));
        const uint8_t *b = image.ptr<uint8_t>(clamp_y(iy + r + 1));
        float *o = out + r * cols;
        for (int c = 0; c < cols; ++c) {
            const int x0 = clamp_x(ix + c);
            const int x1 = clamp_x(ix + c + 1);
            o[c] = w00 * a[x0] + w01 * a[x1] + w10 * b[x0] + w11 * b[x1];
        }
    }
}

bool inside_level(const cv::Mat &image, cv::Point2f p) {
    return p.x >= 0 && p.y >= 0 && p.x <= static_cast<float>(image.cols - 1) &&
           p.y <= static_cast<float>(image.rows - 1);
}

// Lucas-Kanade from level `top` down, starting from the displacement `guess`: `from` and both in
// base pixels; the displacement found in base pixels into `shift`.
bool track(const luma_pyramid &prev, const luma_pyramid &next, cv::Point2f from, int top, cv::Point2f guess,
           cv::Point2f &shift) {
    const int levels = std::min({prev.count, next.count, top + 1});
    cv::Point2f g = guess * (1.0f / static_cast<float>(1 << (levels - 1))); // at the current level
    constexpr int padded = window + 2;
    float patch[padded * padded];
    float ix[area], iy[area], iv[area], jv[area];
    bool settled_above = false; // a coarser level had texture enough
    for (int level = levels - 1; level >= 0; --level) {
        const cv::Mat &i_img = prev.levels[static_cast<size_t>(level)];
        const cv::Mat &j_img = next.levels[static_cast<size_t>(level)];
        const float scale = 1.0f / static_cast<float>(1 << level);
        const cv::Point2f u = from * scale;
        sample_patch(i_img, u.x - flow_half_window - 1, u.y - flow_half_window - 1, padded, padded, patch);
        float gxx = 0, gxy = 0, gyy = 0;
        float sum_ix = 0, sum_iy = 0, sum_i = 0;
        for (int r = 0; r < window; ++r)
            for (int c = 0; c < window; ++c) {
                const float *p = patch + (r + 1) * padded + (c + 1);
                const int k = r * window + c;
                ix[k] = 0.5f * (p[1] - p[-1]);
                iy[k] = 0.5f * (p[padded] - p[-padded]);
                iv[k] = p[0];
                gxx += ix[k] * ix[k];
                gxy += ix[k] * iy[k];
                gyy += iy[k] * iy[k];
                sum_ix += ix[k];
                sum_iy += iy[k];
                sum_i += p[0];
            }
        const float det = gxx * gyy - gxy * gxy;
        const float min_eigen =
            0.5f * (gxx + gyy - std::sqrt((gxx - gyy) * (gxx - gyy) + 4 * gxy * gxy)) / area;
        if (min_eigen < min_texture || det <= 1e-6f) {
            // A smear flattens the finest level first: what the coarser ones found stands.
            if (level == 0 && !settled_above)
                return false;
            if (level == 0)
                break;
            g *= 2.0f; // this level says nothing; the finer ones go on from the guess
            continue;
        }
        for (int it = 0; it < max_iterations; ++it) {
            const cv::Point2f v = u + g;
            if (!inside_level(j_img, v))
                return false;
            sample_patch(j_img, v.x - flow_half_window, v.y - flow_half_window, window, window, jv);
            // The windows' mean brightness is taken out of the difference, so that an exposure
            // change or a flash does not read as motion.
            float bx = 0, by = 0, sum_j = 0;
            for (int k = 0; k < area; ++k) {
                const float d = iv[k] - jv[k];
                bx += d * ix[k];
                by += d * iy[k];
                sum_j += jv[k];
            }
            const float brighter = (sum_i - sum_j) / area;
            bx -= brighter * sum_ix;
            by -= brighter * sum_iy;
            const cv::Point2f delta((gyy * bx - gxy * by) / det, (gxx * by - gxy * bx) / det);
            g += delta;
            if (delta.dot(delta) < settled * settled)
                break;
        }
        settled_above = true;
        if (level > 0)
            g *= 2.0f;
    }
    if (!inside_level(next.base(), from + g))
        return false;
    shift = g;
    return true;
}

} // namespace

bool flow_point(const luma_pyramid &prev, const luma_pyramid &next, cv::Point2f from, cv::Point2f guess,
                cv::Point2f &to) {
    // The way back starts from the way there reversed, so that two fine levels settle it: a point
    // that went wrong does not find its way back from there.
    cv::Point2f forward, backward;
    if (!track(prev, next, from, max_pyramid_levels - 1, guess, forward) ||
        !track(next, prev, from + forward, 1, -forward, backward))
        return false;
    const cv::Point2f miss = forward + backward;
    if (miss.dot(miss) > flow_max_return * flow_max_return)
        return false;
    to = from + forward;
    return true;
}
