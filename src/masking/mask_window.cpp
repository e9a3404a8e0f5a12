#include "masking/mask_window.hpp"

#include <opencv2/core/hal/intrin.hpp>
#include <opencv2/imgproc.hpp>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <type_traits>
#include <vector>

namespace {

// Up to here an exact blur is OpenCV's Gaussian itself, so every strength the slider offers gives
// OpenCV's bytes; above, its cost would grow with the sigma.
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
    // three sigma and barely count); where the view ends, the last cell stays short.
    const int missing = (a.factor - (s.end - s.begin) % a.factor) % a.factor;
    const int after = std::min(missing, view_end - s.end);
    s.end += after;
    s.begin -= std::min(missing - after, s.begin);
    return s;
}

int cells_for(int pixels, int factor) {
    return (pixels + factor - 1) / factor;
}

// Adds a row of 8-bit samples to 16-bit sums.
void add_row(const uint8_t *row, uint16_t *sums, int count) {
    int x = 0;
#if CV_SIMD
    constexpr int lanes = cv::v_uint8::nlanes;
    constexpr int half = cv::v_uint16::nlanes;
    for (; x <= count - lanes; x += lanes) {
        cv::v_uint16 low;
        cv::v_uint16 high;
        cv::v_expand(cv::vx_load(row + x), low, high);
        cv::v_store(sums + x, cv::v_add_wrap(cv::vx_load(sums + x), low)); // never wraps: see below
        cv::v_store(sums + x + half, cv::v_add_wrap(cv::vx_load(sums + x + half), high));
    }
#endif
    for (; x < count; ++x)
        sums[x] = static_cast<uint16_t>(sums[x] + row[x]);
}

// The rounded means of the cells of one band of rows. Cell c spans the band's columns edges[c] to
// edges[c + 1] - 1; `out` gets one pixel per cell. 8-bit rows are summed vectorised in 16 bits,
// at most 257 rows at a time (257 x 255 < 65536); 16-bit rows by OpenCV's reduction in doubles.
template <typename Sample> void cell_means(const cv::Mat &band, const std::vector<int> &edges, Sample *out) {
    const int channels = band.channels();
    const size_t samples = static_cast<size_t>(band.cols) * channels;
    std::vector<double> totals((edges.size() - 1) * static_cast<size_t>(channels), 0.0);
    const auto add_columns = [&](const auto *column_sums) {
        using sum_type = std::conditional_t<sizeof(Sample) == 1, uint64_t, double>;
        for (size_t c = 0; c + 1 < edges.size(); ++c)
            for (int ch = 0; ch < channels; ++ch) {
                sum_type sum = 0;
                for (int x = edges[c]; x < edges[c + 1]; ++x)
                    sum += column_sums[x * channels + ch];
                totals[c * channels + ch] += static_cast<double>(sum);
            }
    };
    if constexpr (sizeof(Sample) == 1) {
        std::vector<uint16_t> sums(samples);
        for (int first = 0; first < band.rows; first += 257) {
            std::fill(sums.begin(), sums.end(), uint16_t{0});
            for (int y = first; y < std::min(first + 257, band.rows); ++y)
                add_row(band.ptr<uint8_t>(y), sums.data(), static_cast<int>(samples));
            add_columns(sums.data());
        }
    } else {
        cv::Mat sums;
        cv::reduce(band, sums, 0, cv::REDUCE_SUM, CV_64F);
        add_columns(sums.ptr<double>(0));
    }
    for (size_t c = 0; c + 1 < edges.size(); ++c) {
        const double count = static_cast<double>(band.rows) * (edges[c + 1] - edges[c]);
        for (int ch = 0; ch < channels; ++ch)
            out[c * channels + ch] =
                cv::saturate_cast<Sample>(std::floor(totals[c * channels + ch] / count + 0.5));
    }
}

// The cells' means as one image: each cell of fx x fy pixels of `source` one pixel; a last cell
// that the source does not fill averages the pixels it has.
cv::Mat shrink_by_cells(const cv::Mat &source, int fx, int fy) {
    const auto edges_of = [](int extent, int factor) {
        std::vector<int> edges;
        for (int e = 0; e < extent; e += factor)
            edges.push_back(e);
        edges.push_back(extent);
        return edges;
    };
    const std::vector<int> xs = edges_of(source.cols, fx);
    const std::vector<int> ys = edges_of(source.rows, fy);
    cv::Mat small(static_cast<int>(ys.size()) - 1, static_cast<int>(xs.size()) - 1, source.type());
    for (int r = 0; r < small.rows; ++r) {
        const cv::Mat band = source.rowRange(ys[static_cast<size_t>(r)], ys[static_cast<size_t>(r) + 1]);
        if (source.depth() == CV_8U)
            cell_means<uint8_t>(band, xs, small.ptr<uint8_t>(r));
        else
            cell_means<uint16_t>(band, xs, small.ptr<uint16_t>(r));
    }
    return small;
}

// Copies `from` over `to` (same size and type) but leaves channel `keep` of `to` as it is (-1:
// none). Four-channel pixels are merged as whole words under a mask.
template <typename Sample, typename Word> void merge_words(const cv::Mat &from, cv::Mat to, int keep) {
    static_assert(sizeof(Word) == 4 * sizeof(Sample));
    Sample kept[4] = {};
    kept[keep] = static_cast<Sample>(~Sample{0});
    Word keep_mask;
    std::memcpy(&keep_mask, kept, sizeof(Word));
    for (int y = 0; y < to.rows; ++y) {
        const uint8_t *source = from.ptr<uint8_t>(y);
        uint8_t *target = to.ptr<uint8_t>(y);
        for (int x = 0; x < to.cols; ++x) {
            Word a;
            Word b;
            std::memcpy(&a, source + x * sizeof(Word), sizeof(Word));
            std::memcpy(&b, target + x * sizeof(Word), sizeof(Word));
            b = (b & keep_mask) | (a & ~keep_mask);
            std::memcpy(target + x * sizeof(Word), &b, sizeof(Word));
        }
    }
}

void copy_keeping(const cv::Mat &from, cv::Mat to, int keep) {
    if (keep < 0 || keep >= to.channels()) {
        from.copyTo(to);
    } else if (to.type() == CV_8UC4) {
        merge_words<uint8_t, uint32_t>(from, to, keep);
    } else if (to.type() == CV_16UC4) {
        merge_words<uint16_t, uint64_t>(from, to, keep);
    } else {
        cv::Mat kept;
        cv::extractChannel(to, kept, keep);
        from.copyTo(to);
        cv::insertChannel(kept, to, keep);
    }
}

// A Gaussian of a large sigma at a cost that does not grow with it: the window and its
// surroundings are shrunk by whole cells of area averages, blurred with a small sigma and the
// window is enlarged back bilinearly. Beyond the view's edges, as with the exact blur, the edge
// is replicated (here in cells).
void fast_blur(const cv::Mat &view, const cv::Rect &window, double sigma_x, double sigma_y, int keep) {
    const blur_axis ax = axis_of(sigma_x);
    const blur_axis ay = axis_of(sigma_y);
    const span sx = source_span(window.x, window.x + window.width, view.cols, ax);
    const span sy = source_span(window.y, window.y + window.height, view.rows, ay);

    const cv::Mat source = view(cv::Range(sy.begin, sy.end), cv::Range(sx.begin, sx.end));
    const cv::Mat inner = shrink_by_cells(source, ax.factor, ay.factor);
    const cv::Size cells = inner.size();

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
    // In floats: OpenCV's bit-exact 8-bit Gaussian is slow for kernels of this length.
    cv::Mat smooth;
    small.convertTo(smooth, CV_32F);
    cv::GaussianBlur(smooth, smooth, cv::Size(0, 0), ax.sigma_small, ay.sigma_small, cv::BORDER_REPLICATE);
    smooth.convertTo(small, small.type());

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
    copy_keeping(enlarged(in_enlarged), view(window), keep);
}

void blur(const cv::Mat &view, const cv::Rect &window, double sigma_x, double sigma_y, bool exact, int keep) {
    if (!(sigma_x > 0.0 && sigma_y > 0.0 && std::isfinite(sigma_x) && std::isfinite(sigma_y)))
        return;
    if (exact && std::max(sigma_x, sigma_y) <= exact_blur_limit) {
        cv::Mat region = view(window);
        // BORDER_ISOLATED is left out on purpose: the pixels around the window take part with
        // their current values, so the blurred area has no hard edge; only beyond the view's own
        // edges, which are the plane's, is the edge pixel repeated.
        if (keep < 0) {
            cv::GaussianBlur(region, region, cv::Size(0, 0), sigma_x, sigma_y, cv::BORDER_REPLICATE);
            return;
        }
        cv::Mat blurred;
        cv::GaussianBlur(region, blurred, cv::Size(0, 0), sigma_x, sigma_y, cv::BORDER_REPLICATE);
        copy_keeping(blurred, region, keep);
        return;
    }
    // A sigma of several times the view's side spreads every pixel nearly evenly over it; a larger
    // one changes next to nothing, and the cap keeps the cells and margins bounded.
    fast_blur(view, window, std::min(sigma_x, 4.0 * view.cols), std::min(sigma_y, 4.0 * view.rows), keep);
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
void mosaic_samples(cv::Mat view, const cv::Rect &window, double cell_x, double cell_y, int keep) {
    const int channels = view.channels();
    std::vector<int> xs = cell_edges(window.x, window.x + window.width, cell_x);
    for (int &x : xs)
        x -= window.x;
    const std::vector<int> ys = cell_edges(window.y, window.y + window.height, cell_y);
    std::vector<Sample> means((xs.size() - 1) * static_cast<size_t>(channels));
    cv::Mat row(1, window.width, view.type());
    for (size_t r = 0; r + 1 < ys.size(); ++r) {
        const cv::Rect band(window.x, ys[r], window.width, ys[r + 1] - ys[r]);
        cell_means<Sample>(view(band), xs, means.data());
        Sample *out = row.ptr<Sample>(0);
        for (size_t c = 0; c + 1 < xs.size(); ++c)
            for (int x = xs[c]; x < xs[c + 1]; ++x)
                std::copy_n(&means[c * static_cast<size_t>(channels)], channels, out + x * channels);
        for (int y = band.y; y < band.br().y; ++y)
            copy_keeping(row, view(cv::Rect(window.x, y, window.width, 1)), keep);
    }
}

// Sets every channel but `keep` to its fill value: the pixel seen as one word, the kept
// channel's bits taken from the pixel and the rest from the fill.
template <typename Sample, typename Word>
void fill_words(cv::Mat view, const cv::Rect &window, const cv::Scalar &fill, int keep) {
    static_assert(sizeof(Word) == 4 * sizeof(Sample));
    Sample pattern[4];
    Sample kept[4] = {};
    for (int ch = 0; ch < 4; ++ch)
        pattern[ch] = ch == keep ? Sample{0} : cv::saturate_cast<Sample>(fill[ch]);
    kept[keep] = static_cast<Sample>(~Sample{0});
    Word fill_word;
    Word keep_mask;
    std::memcpy(&fill_word, pattern, sizeof(Word));
    std::memcpy(&keep_mask, kept, sizeof(Word));
    for (int y = window.y; y < window.br().y; ++y) {
        auto *bytes = view.ptr<uint8_t>(y) + static_cast<size_t>(window.x) * sizeof(Word);
        for (int x = 0; x < window.width; ++x) {
            Word pixel;
            std::memcpy(&pixel, bytes + x * sizeof(Word), sizeof(Word));
            pixel = (pixel & keep_mask) | fill_word;
            std::memcpy(bytes + x * sizeof(Word), &pixel, sizeof(Word));
        }
    }
}

// The same for any channel count: the kept channel saved, the window filled, the channel put back.
void fill_keeping(const cv::Mat &view, const cv::Rect &window, const cv::Scalar &values, int keep) {
    cv::Mat region = view(window);
    cv::Mat kept;
    cv::extractChannel(region, kept, keep);
    region.setTo(values);
    cv::insertChannel(kept, region, keep);
}

void mosaic(const cv::Mat &view, const cv::Rect &window, double cell_x, double cell_y, int keep) {
    if (view.depth() == CV_16U)
        mosaic_samples<uint16_t>(view, window, cell_x, cell_y, keep);
    else
        mosaic_samples<uint8_t>(view, window, cell_x, cell_y, keep);
}

void fill(const cv::Mat &view, const cv::Rect &window, const cv::Scalar &values, int keep) {
    if (keep < 0 || keep >= view.channels()) {
        cv::Mat region = view(window);
        region.setTo(values);
    } else if (view.type() == CV_8UC4) {
        fill_words<uint8_t, uint32_t>(view, window, values, keep);
    } else if (view.type() == CV_16UC4) {
        fill_words<uint16_t, uint64_t>(view, window, values, keep);
    } else {
        fill_keeping(view, window, values, keep);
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
    const int keep = mask.keep_channel < view.channels() ? mask.keep_channel : -1;
    if (mask.style == mask_style::mosaic)
        mosaic(view, window, mask.strength_x, mask.strength_y, keep);
    else
        blur(view, window, mask.strength_x, mask.strength_y, mask.exact, keep);
}
