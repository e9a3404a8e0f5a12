/*
 * Finds faces by passing candidate boxes through three networks, each rescoring and correcting
 * what the one before it left. The first scans a pyramid of the whole image; the other two see
 * only resized crops of the surviving boxes. Boxes stay in image pixels throughout and carry the
 * offsets of their latest stage until refine applies them. Between stages, suppression drops
 * duplicates and boxes are made square to suit the next network's square input. Each network is
 * set up with its input and then run, so calls on one judge must not overlap.
 */
#include "privacy_curve/mtcnn_judge.hpp"

#include <opencv2/imgproc.hpp>

#include <algorithm>
#include <cmath>
#include <numeric>
#include <stdexcept>
#include <string>

namespace nebulix::tools {
namespace {

// A candidate box in image pixels (inclusive corners, as the networks were trained), its score
// and the offsets its stage proposes for its corners, in box widths and heights.
struct candidate {
    float x1, y1, x2, y2;
    float score;
    float dx1 = 0, dy1 = 0, dx2 = 0, dy2 = 0;
};

cv::dnn::Net read_network(const std::filesystem::path &file) {
    if (!std::filesystem::is_regular_file(file))
        throw std::runtime_error(file.string() + " missing: run scripts/setup");
    cv::dnn::Net net = cv::dnn::readNetFromONNX(file.string());
    net.setPreferableBackend(cv::dnn::DNN_BACKEND_OPENCV);
    return net;
}

float area(const candidate &c, bool inclusive) {
    // Corners 0 and 11 span 12 pixels when the last pixel counts, 11 when it does not.
    const float one = inclusive ? 1.0f : 0.0f;
    return (c.x2 - c.x1 + one) * (c.y2 - c.y1 + one);
}

// Greedy suppression by score; `by_smaller` divides the overlap by the smaller area instead of the
// union.
std::vector<candidate> suppress(std::vector<candidate> boxes, float threshold, bool by_smaller,
                                bool inclusive) {
    // Best score first: a box is compared only with better ones already kept, so a dropped box
    // never suppresses another.
    std::sort(boxes.begin(), boxes.end(),
              [](const candidate &a, const candidate &b) { return a.score > b.score; });
    std::vector<candidate> kept;
    const float one = inclusive ? 1.0f : 0.0f;
    for (const candidate &b : boxes) {
        const bool overlaps = std::any_of(kept.begin(), kept.end(), [&](const candidate &k) {
            const float w = std::max(0.0f, std::min(b.x2, k.x2) - std::max(b.x1, k.x1) + one);
            const float h = std::max(0.0f, std::min(b.y2, k.y2) - std::max(b.y1, k.y1) + one);
            const float common = w * h;
            // A 20-pixel square inside a 40-pixel one has a union ratio of 400 / 1600 = 0.25 and
            // survives a threshold of 0.7; divided by the smaller area the ratio is 1 and it is
            // dropped.
            const float base = by_smaller ? std::min(area(b, inclusive), area(k, inclusive))
                                          : area(b, inclusive) + area(k, inclusive) - common;
            return base > 0 && common / base > threshold;
        });
        if (!overlaps)
            kept.push_back(b);
    }
    return kept;
}

// Moves the corners by the stage's offsets; `inclusive` measures the box with its last pixel.
void refine(candidate &c, bool inclusive) {
    const float one = inclusive ? 1.0f : 0.0f;
    const float w = c.x2 - c.x1 + one;
    const float h = c.y2 - c.y1 + one;
    // The new value is built from the old corners before it is assigned. It leaves the offsets at
    // their default of zero, so refining again without a new stage moves nothing.
    c = {c.x1 + c.dx1 * w, c.y1 + c.dy1 * h, c.x2 + c.dx2 * w, c.y2 + c.dy2 * h, c.score};
}

// Square about the same centre, side the longer one.
void make_square(candidate &c) {
    const float w = c.x2 - c.x1;
    const float h = c.y2 - c.y1;
    const float side = std::max(w, h);
    // The near corner moves first because the far one is derived from it. A box from x 10 to 30
    // that is 40 high becomes 0 to 40. The result may reach outside the image; crops cuts it.
    c.x1 += w * 0.5f - side * 0.5f;
    c.y1 += h * 0.5f - side * 0.5f;
    c.x2 = c.x1 + side;
    c.y2 = c.y1 + side;
}

// The empty size keeps the images at their own size, so all images of one batch must be equally
// large. Pixel values 0 to 255 end up at about -1 to 1.
cv::Mat network_input(const std::vector<cv::Mat> &images) {
    // RGB, (value - 127.5) / 128.
    return cv::dnn::blobFromImages(images, 1.0 / 128.0, cv::Size(), cv::Scalar(127.5, 127.5, 127.5), true,
                                   false, CV_32F);
}

// The first stage: the proposal network slid over a pyramid of the image.
std::vector<candidate> propose(cv::dnn::Net &pnet, const cv::Mat &bgr, int min_size) {
    constexpr float threshold = 0.6f;
    constexpr double factor = 0.709;
    // Scales the smallest wanted face to the network's 12-pixel window: a min_size of 20 gives
    // 0.6.
    const double m = 12.0 / min_size;
    double shortest = std::min(bgr.rows, bgr.cols) * m;
    std::vector<candidate> all;
    // Each level shrinks the image further, so the fixed window covers larger faces, until the
    // shorter side falls below the window. With 720 rows as the shorter side and a first scale of
    // 0.6 it starts at 432 and runs 11 levels. An image whose shorter side is below min_size gets
    // no level and yields no boxes.
    for (double scale = m; shortest >= 12.0; scale *= factor, shortest *= factor) {
        cv::Mat scaled;
        cv::resize(bgr, scaled,
                   cv::Size(static_cast<int>(bgr.cols * scale + 1), static_cast<int>(bgr.rows * scale + 1)),
                   0, 0, cv::INTER_AREA);
        pnet.setInput(network_input({scaled}));
        std::vector<cv::Mat> out;
        pnet.forward(out, std::vector<cv::String>{"reg", "prob"});
        const cv::Mat &reg = out[0];
        const cv::Mat &prob = out[1];
        const int rows = prob.size[2];
        const int cols = prob.size[3];
        // Channel 1 holds the face score, one value for each window position.
        const float *face = prob.ptr<float>(0, 1);
        std::vector<candidate> level;
        for (int y = 0; y < rows; ++y)
            for (int x = 0; x < cols; ++x) {
                const float score = face[y * cols + x];
                if (score < threshold)
                    continue;
                const auto offset = [&](int k) { return reg.ptr<float>(0, k)[y * cols + x]; };
                // Output cells lie 2 pixels apart and each covers 12 pixels of the scaled image;
                // dividing by the scale leads back to the full image. Cell 10 at scale 0.6 spans
                // 21 / 0.6 = 35 to 32 / 0.6 = 53, rounded down.
                level.push_back({static_cast<float>(std::floor((2.0 * x + 1) / scale)),
                                 static_cast<float>(std::floor((2.0 * y + 1) / scale)),
                                 static_cast<float>(std::floor((2.0 * x + 12) / scale)),
                                 static_cast<float>(std::floor((2.0 * y + 12) / scale)), score, offset(0),
                                 offset(1), offset(2), offset(3)});
            }
        // Neighbouring windows of one level are thinned first, at a stricter limit; the pass after
        // the loop then removes the same face found at several scales.
        for (const candidate &c : suppress(level, 0.5f, false, false))
            all.push_back(c);
    }
    std::vector<candidate> boxes = suppress(all, 0.7f, false, false);
    for (candidate &c : boxes) {
        refine(c, false);
        make_square(c);
    }
    return boxes;
}

// The image inside each box (cut to the image), at the stage's input size.
std::vector<cv::Mat> crops(const cv::Mat &bgr, std::vector<candidate> &boxes, int side) {
    std::vector<cv::Mat> images;
    std::vector<candidate> usable;
    for (const candidate &c : boxes) {
        // Corners count from 1 here, hence the x - 1 and y - 1 in the ranges below: a box from -3
        // to 20 is cut to columns 0 up to, but not including, 20.
        const int x = std::max(static_cast<int>(c.x1), 1);
        const int y = std::max(static_cast<int>(c.y1), 1);
        const int ex = std::min(static_cast<int>(c.x2), bgr.cols);
        const int ey = std::min(static_cast<int>(c.y2), bgr.rows);
        // A box wholly outside the image has no pixels left, and resizing an empty crop would
        // throw.
        if (ex <= x - 1 || ey <= y - 1)
            continue;
        cv::Mat crop;
        cv::resize(bgr(cv::Range(y - 1, ey), cv::Range(x - 1, ex)), crop, cv::Size(side, side), 0, 0,
                   cv::INTER_AREA);
        images.push_back(crop);
        usable.push_back(c);
    }
    // The caller's list shrinks along with the crops, so that box i still belongs to image i; rate
    // relies on this to match output rows to boxes.
    boxes = usable;
    return images;
}

// A refining stage: keeps the boxes the network scores above the threshold, with its offsets.
std::vector<candidate> rate(cv::dnn::Net &net, const cv::Mat &bgr, std::vector<candidate> boxes, int side,
                            const std::vector<cv::String> &outputs) {
    constexpr float threshold = 0.7f;
    const std::vector<cv::Mat> images = crops(bgr, boxes, side);
    // With no crop left there is no batch to build, so the network is not run.
    if (images.empty())
        return {};
    net.setInput(network_input(images));
    std::vector<cv::Mat> out;
    net.forward(out, outputs);
    // The offsets must be named first in outputs and the scores last; anything between them, such
    // as the landmarks, is not read.
    const cv::Mat &reg = out.front();
    const cv::Mat &prob = out.back();
    std::vector<candidate> kept;
    for (int i = 0; i < static_cast<int>(boxes.size()); ++i) {
        const float score = prob.at<float>(i, 1);
        if (score <= threshold)
            continue;
        candidate c = boxes[static_cast<size_t>(i)];
        c.score = score;
        c.dx1 = reg.at<float>(i, 0);
        c.dy1 = reg.at<float>(i, 1);
        c.dx2 = reg.at<float>(i, 2);
        c.dy2 = reg.at<float>(i, 3);
        kept.push_back(c);
    }
    return kept;
}

} // namespace

mtcnn_judge::mtcnn_judge(const std::filesystem::path &dir)
    : pnet_(read_network(dir / "pnet.onnx")), rnet_(read_network(dir / "rnet.onnx")),
      onet_(read_network(dir / "onet.onnx")) {}

std::vector<cv::Rect> mtcnn_judge::faces(const cv::Mat &bgr, int min_width) {
    // min_width acts through the first pyramid scale; the floor of 20 limits that scale to 0.6 and
    // keeps zero out of the division.
    std::vector<candidate> boxes = propose(pnet_, bgr, std::max(min_width, 20));

    boxes = suppress(rate(rnet_, bgr, boxes, 24, {"reg", "prob"}), 0.7f, false, false);
    for (candidate &c : boxes) {
        refine(c, true);
        make_square(c);
    }

    boxes = rate(onet_, bgr, boxes, 48, {"reg", "landmarks", "prob"});
    // The last stage corrects before it suppresses, so duplicates are judged by their final
    // corners. No square is needed, as no network follows.
    for (candidate &c : boxes)
        refine(c, true);
    // Dividing by the smaller area also removes a small box nested in a better-scored large one.
    boxes = suppress(boxes, 0.7f, true, true);

    std::vector<cv::Rect> found;
    for (const candidate &c : boxes)
        found.emplace_back(cv::Point(cvRound(c.x1), cvRound(c.y1)), cv::Point(cvRound(c.x2), cvRound(c.y2)));
    return found;
}

} // namespace nebulix::tools
