#include "frame/mask_window.hpp"

#include <opencv2/imgproc.hpp>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <vector>

namespace {

// Up to here an exact blur is OpenCV's Gaussian itself, so every strength the slider offers gives
// the same bytes as before; above, its cost would grow with the sigma.
constexpr double exact_blur_limit = 81.0;
// The sigma left for the small image after shrinking. The shrink factor grows with the sigma
// instead, so the work per pixel stays the same.
constexpr double small_sigma = 6.0;

// The padding of the source around the window, in full pixels per side, and the shrink factor.
struct blur_axis {
    int factor;
    int margin;
    double sigma_small;
};

blur_axis axis_of(double sigma) {
    const int factor = std::max(1, static_cast<int>(sigma / small_sigma));
    // Shrinking averages boxes of `factor` pixels and bilinear enlarging spreads them again: their
    // variances, factor^2 / 12 and factor^2 / 6, come off the Gaussian's.
    const double rest = std::max(sigma * sigma - factor * factor / 4.0, 0.25);
    return {factor, static_cast<int>(std::ceil(3.0 * sigma)), std::sqrt(rest) / factor};
}

// One side of the source along an axis: the span inside the view, and how far the margin reaches
// beyond the view on either side.
struct span {
    int begin;
    int end;
    int outside_before;
    int outside_after;
};

span source_span(int window_begin, int window_end, int view_end, const blur_axis &a) {
    const int64_t wanted_begin = int64_t{window_begin} - a.margin;
    const int64_t wanted_end = int64_t{window_end} + a.margin;
    span s{static_cast<int>(std::max<int64_t>(wanted_begin, 0)),
           static_cast<int>(std::min<int64_t>(wanted_end, view_end)),
           static_cast<int>(std::max<int64_t>(-wanted_begin, 0)),
           static_cast<int>(std::max<int64_t>(wanted_end - view_end, 0))};
    // A whole number of cells: grow into the view where it has room (those pixels lie beyond
    // three sigma and barely count); what cannot be had is replicated below.
    const int missing = (a.factor - (s.end - s.begin) % a.factor) % a.factor;
    const int after = std::min(missing, view_end - s.end);
    s.end += after;
    s.begin -= std::min(missing - after, s.begin);
    return s;
}

int cells_for(int pixels, int factor) {
    return (pixels + factor - 1) / factor;
}

// A Gaussian of a large sigma at a cost that does not grow with it: the window and its
// surroundings are shrunk by whole cells of area averages, blurred with a small sigma and the
// window is enlarged back bilinearly. Beyond the view's edges, as with the exact blur, the edge
// is replicated (here in cells).
void fast_blur(const cv::Mat &view, const cv::Rect &window, double sigma_x, double sigma_y) {
    const blur_axis ax = axis_of(sigma_x);
    const blur_axis ay = axis_of(sigma_y);
    const span sx = source_span(window.x, window.x + window.width, view.cols, ax);
    const span sy = source_span(window.y, window.y + window.height, view.rows, ay);

    cv::Mat source = view(cv::Range(sy.begin, sy.end), cv::Range(sx.begin, sx.end));
    const int pad_x = cells_for(source.cols, ax.factor) * ax.factor - source.cols;
    const int pad_y = cells_for(source.rows, ay.factor) * ay.factor - source.rows;
    if (pad_x > 0 || pad_y > 0) { // only when the view itself is narrower than the cells
        cv::Mat padded;
        cv::copyMakeBorder(source, padded, 0, pad_y, 0, pad_x, cv::BORDER_REPLICATE);
        source = padded;
    }
    const cv::Size cells(source.cols / ax.factor, source.rows / ay.factor);
    cv::Mat inner;
    cv::resize(source, inner, cells, 0, 0, cv::INTER_AREA);

    const int before_x = cells_for(sx.outside_before, ax.factor);
    const int before_y = cells_for(sy.outside_before, ay.factor);
    const int after_x = cells_for(sx.outside_after, ax.factor);
    const int after_y = cells_for(sy.outside_after, ay.factor);
    cv::Mat small;
    cv::copyMakeBorder(inner, small, before_y, after_y, before_x, after_x, cv::BORDER_REPLICATE);
    // Beyond the view its edge pixels repeat: a cell there averages the edge pixels beside it, not
    // the cells of the view's edge. The corners are the corner pixels.
    const auto band = [&](const cv::Rect &cells_out, const cv::Mat &edge, cv::Size edge_cells) {
        if (cells_out.empty())
            return;
        cv::Mat averaged;
        cv::resize(edge, averaged, edge_cells, 0, 0, cv::INTER_AREA);
        cv::repeat(averaged, cells_out.height / edge_cells.height, cells_out.width / edge_cells.width,
                   small(cells_out));
    };
    const int last_col = source.cols - 1;
    const int last_row = source.rows - 1;
    band({0, before_y, before_x, cells.height}, source.col(0), {1, cells.height});
    band({before_x + cells.width, before_y, after_x, cells.height}, source.col(last_col), {1, cells.height});
    band({before_x, 0, cells.width, before_y}, source.row(0), {cells.width, 1});
    band({before_x, before_y + cells.height, cells.width, after_y}, source.row(last_row), {cells.width, 1});
    band({0, 0, before_x, before_y}, source(cv::Rect(0, 0, 1, 1)), {1, 1});
    band({before_x + cells.width, 0, after_x, before_y}, source(cv::Rect(last_col, 0, 1, 1)), {1, 1});
    band({0, before_y + cells.height, before_x, after_y}, source(cv::Rect(0, last_row, 1, 1)), {1, 1});
    band({before_x + cells.width, before_y + cells.height, after_x, after_y},
         source(cv::Rect(last_col, last_row, 1, 1)), {1, 1});
    cv::GaussianBlur(small, small, cv::Size(0, 0), ax.sigma_small, ay.sigma_small, cv::BORDER_REPLICATE);

    // The window in the cells' coordinates, with one cell more on each side so that bilinear
    // enlarging sees real neighbours at the window's edge.
    const int origin_x = sx.begin - before_x * ax.factor;
    const int origin_y = sy.begin - before_y * ay.factor;
    const int first_x = std::max((window.x - origin_x) / ax.factor - 1, 0);
    const int first_y = std::max((window.y - origin_y) / ay.factor - 1, 0);
    const int last_x = std::min(cells_for(window.x + window.width - origin_x, ax.factor) + 1, small.cols);
    const int last_y = std::min(cells_for(window.y + window.height - origin_y, ay.factor) + 1, small.rows);
    cv::Mat enlarged;
    cv::resize(small(cv::Range(first_y, last_y), cv::Range(first_x, last_x)), enlarged,
               cv::Size((last_x - first_x) * ax.factor, (last_y - first_y) * ay.factor), 0, 0,
               cv::INTER_LINEAR);
    const cv::Rect in_enlarged(window.x - origin_x - first_x * ax.factor,
                               window.y - origin_y - first_y * ay.factor, window.width, window.height);
    enlarged(in_enlarged).copyTo(view(window));
}

void blur(const cv::Mat &view, const cv::Rect &window, double sigma_x, double sigma_y, bool exact) {
    if (!(sigma_x > 0.0 && sigma_y > 0.0 && std::isfinite(sigma_x) && std::isfinite(sigma_y)))
        return;
    if (exact && std::max(sigma_x, sigma_y) <= exact_blur_limit) {
        cv::Mat region = view(window);
        // BORDER_ISOLATED is left out on purpose: the pixels around the window take part with
        // their current values, so the blurred area has no hard edge; only beyond the view's own
        // edges, which are the plane's, is the edge pixel repeated.
        cv::GaussianBlur(region, region, cv::Size(0, 0), sigma_x, sigma_y, cv::BORDER_REPLICATE);
        return;
    }
    // A sigma of several times the view's side spreads every pixel nearly evenly over it; a larger
    // one changes next to nothing, and the cap keeps the cells and margins bounded.
    fast_blur(view, window, std::min(sigma_x, 4.0 * view.cols), std::min(sigma_y, 4.0 * view.rows));
}

// Cell edges along one axis of the window: anchored at the plane's origin, so that a chroma plane
// at half size with half the cell size cuts at the same places as the luma plane.
std::vector<int> cell_edges(int begin, int end, double cell) {
    std::vector<int> edges{begin};
    const double size = cell >= 1.0 ? cell : 1.0; // also for NaN
    for (int64_t k = static_cast<int64_t>(std::floor(begin / size)) + 1;; ++k) {
        const double edge = std::round(static_cast<double>(k) * size);
        if (edge >= end)
            break;
        if (edge > edges.back())
            edges.push_back(static_cast<int>(edge));
    }
    edges.push_back(end);
    return edges;
}

// Sets every cell of the window to its mean, rounded. Cells cut by the window's edge average
// only their part inside it.
template <typename Sample>
void mosaic_samples(cv::Mat view, const cv::Rect &window, double cell_x, double cell_y) {
    const int channels = view.channels();
    const std::vector<int> xs = cell_edges(window.x, window.x + window.width, cell_x);
    const std::vector<int> ys = cell_edges(window.y, window.y + window.height, cell_y);
    const size_t columns = xs.size() - 1;
    std::vector<int> cell_of(static_cast<size_t>(window.width));
    for (size_t c = 0; c < columns; ++c)
        std::fill(cell_of.begin() + (xs[c] - window.x), cell_of.begin() + (xs[c + 1] - window.x),
                  static_cast<int>(c));

    std::vector<uint64_t> sums(columns * static_cast<size_t>(channels));
    std::vector<Sample> means(sums.size());
    for (size_t r = 0; r + 1 < ys.size(); ++r) {
        std::fill(sums.begin(), sums.end(), 0);
        for (int y = ys[r]; y < ys[r + 1]; ++y) {
            const Sample *row = view.ptr<const Sample>(y) + static_cast<size_t>(window.x) * channels;
            for (int x = 0; x < window.width; ++x)
                for (int ch = 0; ch < channels; ++ch)
                    sums[static_cast<size_t>(cell_of[x]) * channels + ch] += row[x * channels + ch];
        }
        const auto rows = static_cast<uint64_t>(ys[r + 1] - ys[r]);
        for (size_t c = 0; c < columns; ++c) {
            const uint64_t count = rows * static_cast<uint64_t>(xs[c + 1] - xs[c]);
            for (int ch = 0; ch < channels; ++ch) {
                const size_t i = c * channels + ch;
                means[i] = static_cast<Sample>((sums[i] + count / 2) / count);
            }
        }
        for (int y = ys[r]; y < ys[r + 1]; ++y) {
            Sample *row = view.ptr<Sample>(y) + static_cast<size_t>(window.x) * channels;
            for (int x = 0; x < window.width; ++x)
                for (int ch = 0; ch < channels; ++ch)
                    row[x * channels + ch] = means[static_cast<size_t>(cell_of[x]) * channels + ch];
        }
    }
}

// Sets every channel but `keep` to its fill value.
template <typename Sample>
void fill_samples(cv::Mat view, const cv::Rect &window, const cv::Scalar &fill, int keep) {
    const int channels = view.channels();
    Sample values[4];
    for (int ch = 0; ch < channels; ++ch)
        values[ch] = cv::saturate_cast<Sample>(fill[ch]);
    for (int y = window.y; y < window.y + window.height; ++y) {
        Sample *row = view.ptr<Sample>(y) + static_cast<size_t>(window.x) * channels;
        for (int x = 0; x < window.width; ++x)
            for (int ch = 0; ch < channels; ++ch)
                if (ch != keep)
                    row[x * channels + ch] = values[ch];
    }
}

void mosaic(const cv::Mat &view, const cv::Rect &window, double cell_x, double cell_y) {
    if (view.depth() == CV_16U)
        mosaic_samples<uint16_t>(view, window, cell_x, cell_y);
    else
        mosaic_samples<uint8_t>(view, window, cell_x, cell_y);
}

void fill(const cv::Mat &view, const cv::Rect &window, const cv::Scalar &values, int keep) {
    if (keep < 0 || keep >= view.channels()) {
        cv::Mat region = view(window);
        region.setTo(values);
    } else if (view.depth() == CV_16U) {
        fill_samples<uint16_t>(view, window, values, keep);
    } else {
        fill_samples<uint8_t>(view, window, values, keep);
    }
}

} // namespace

void mask_window(const cv::Mat &view, const cv::Rect &window, const plane_mask &mask) {
    CV_Assert(view.depth() == CV_8U || view.depth() == CV_16U);
    CV_Assert(view.channels() >= 1 && view.channels() <= 4);
    CV_Assert((window & cv::Rect(0, 0, view.cols, view.rows)) == window);
    if (window.empty())
        return;
    if (mask.style == mask_style::fill) {
        fill(view, window, mask.fill, mask.keep_channel);
        return;
    }
    const bool keeps = mask.keep_channel >= 0 && mask.keep_channel < view.channels();
    cv::Mat kept;
    if (keeps)
        cv::extractChannel(view(window), kept, mask.keep_channel);
    if (mask.style == mask_style::mosaic)
        mosaic(view, window, mask.strength_x, mask.strength_y);
    else
        blur(view, window, mask.strength_x, mask.strength_y, mask.exact);
    if (keeps) {
        cv::Mat region = view(window);
        cv::insertChannel(kept, region, mask.keep_channel);
    }
}
