// Recall by face width: the analysis as it ran before (the reference network, fp32 at 640, after
// the old frame-side steps) and as it runs now (the bundled network after the new ones), side by
// side on a labelled set of frames made from photographs (tools/make_recall_set.py).
//
// A labelled face counts as found when a box the analysis returns (confidence at least the default
// threshold) overlaps it by an intersection over union of at least 0.4. Frames are handed over as
// I420, as a media source delivers them.
//
// Usage: nebulix_recall_bench --set=DIR --reference-model=PATH [--model=PATH] [--json=PATH]
// DIR/labels.tsv: one labelled face per line: frame file (relative to DIR), x, y, width, height.
#include "analysis_before.hpp"
#include "bench_support.hpp"

#include "detector/analyse_frame.hpp"
#include "detector/analysis_scale.hpp"
#include "detector/decode_rows.hpp"
#include "detector/detect_faces.hpp"
#include "detector/load_model.hpp"
#include "pixels/frame_to_bgr.hpp"
#include "plugin/filter_instance.hpp"
#include "settings/settings_table.hpp"

#include <opencv2/imgcodecs.hpp>
#include <opencv2/imgproc.hpp>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdio>
#include <exception>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <string_view>
#include <vector>

namespace {

using namespace nebulix::bench;
namespace fs = std::filesystem;

// A half-open range of label widths in frame pixels: a face 48 wide belongs to 48-96, not to
// 24-48.
struct bucket {
    const char *name;
    int from;
    int to; // exclusive
};
// The ranges join without gaps or overlap, so a width matches at most one of them. Below 24
// nothing matches; 1 << 30 leaves the last one practically open.
constexpr std::array<bucket, 4> buckets{
    {{"24-48", 24, 48}, {"48-96", 48, 96}, {"96-192", 96, 192}, {"192+", 192, 1 << 30}}};

// Counts for the bucket at the same index. now equals before - lost + gained: with 10 found
// before, 2 lost and 3 gained, now is 11. coarse stands apart from that sum.
struct tally {
    int faces = 0;
    int before = 0;
    int now = 0;  // by a full analysis
    int lost = 0; // found before, not now
    int gained = 0;
    int coarse = 0; // by a coarse analysis alone
};

// Intersection over union, with right and bottom edges exclusive. Two 100 x 100 boxes shifted
// sideways by 25 share 7500 of 12500 pixels, which gives 0.6; shifted by 50 they give 5000 / 15000
// = 0.33, below the limit in found().
double iou(const face_box &a, const face_box &b) {
    const int x1 = std::max(a.x, b.x);
    const int y1 = std::max(a.y, b.y);
    const int x2 = std::min(a.x + a.width, b.x + b.width);
    const int y2 = std::min(a.y + a.height, b.y + b.height);
    // Boxes that are apart, only touch or have no area leave here, so the division below never has
    // a zero union.
    if (x2 <= x1 || y2 <= y1)
        return 0.0;
    // The cast comes before the multiplication, so areas are computed in double and cannot
    // overflow an int.
    const double inter = static_cast<double>(x2 - x1) * (y2 - y1);
    return inter /
           (static_cast<double>(a.width) * a.height + static_cast<double>(b.width) * b.height - inter);
}

// Labels are checked independently: one box may satisfy two overlapping labels, and boxes that
// match no label are not counted anywhere. An empty list finds nothing.
bool found(const face_list &boxes, const face_box &label) {
    return std::any_of(boxes.begin(), boxes.end(), [&](const face_box &b) { return iou(b, label) >= 0.4; });
}

// The new steps at full resolution or at the coarse analyses' scale, without the cycle, so each
// kind's own recall shows.
face_list analyse_now(filter_instance &instance, detector::model_input &input, const obs_source_frame &frame,
                      float reduction) {
    const int32_t height = setting_default<int32_t>(setting::analysis_height);
    // The order matters: the converted picture's size determines the analysis size, and
    // load_converted receives only input, so picture and size must already be set in it.
    input.converted = frame_to_bgr(frame);
    const cv::Size image = analysis_size(input.converted.size(), height);
    input.set_image_size(image.width, image.height, reduction);
    detector::load_converted(input);
    // Required by run_detection as an argument; the value is not used here.
    float max_confidence = 0.0f;
    face_list faces = run_detection({*instance.session, instance.input_name, instance.output_name,
                                     setting_default<float>(setting::threshold)},
                                    input, max_confidence, Ort::RunOptions{nullptr});
    // Labels are in frame pixels, so the boxes must be too before iou() can compare them. The
    // reduction is not passed on, so this relies on run_detection returning boxes at the unreduced
    // analysis size for coarse runs as well.
    scale_back_to_frame(faces, frame.height, height);
    return faces;
}

} // namespace

// Labels are first grouped by file, then each picture is loaded once and analysed three times: by
// the reference, in full and coarse. Every label is then tallied by its width. Exit codes are 2
// for wrong usage and 1 for an exception.
int main(int argc, char **argv) {
    fs::path set;
    fs::path reference;
    fs::path model = default_model_path();
    fs::path json;
    for (int i = 1; i < argc; ++i) {
        const std::string_view arg = argv[i];
        // Returns the text after the prefix, or null if the argument does not start with it. The
        // pointer goes into argv, so it stays valid. "--set=" without a value yields an empty
        // path, which the check after the loop rejects.
        const auto value = [&](std::string_view prefix) -> const char * {
            return arg.rfind(prefix, 0) == 0 ? argv[i] + prefix.size() : nullptr;
        };
        if (const char *v = value("--set="))
            set = v;
        else if (const char *v2 = value("--reference-model="))
            reference = v2;
        else if (const char *v3 = value("--model="))
            model = v3;
        else if (const char *v4 = value("--json="))
            json = v4;
        else {
            std::fprintf(stderr, "nebulix_recall_bench: unknown option %s\n", argv[i]);
            return 2;
        }
    }
    if (set.empty() || reference.empty()) {
        std::fprintf(stderr, "usage: nebulix_recall_bench --set=DIR --reference-model=PATH [--model=PATH] "
                             "[--json=PATH]\n");
        return 2;
    }
    quiet_host_log();
    try {
        instance_ptr instance = create_instance(model);
        // Uses the instance's ONNX Runtime environment, so the instance is declared first and is
        // destroyed after this session.
        const std::unique_ptr<Ort::Session> before_session = open_cpu_session(instance->ort_env, reference);
        Ort::AllocatorWithDefaultOptions allocator;
        // The names are copied into strings because the allocated pointers free their memory at
        // the end of this initialisation.
        const struct {
            std::string input;
            std::string output;
        } before_names{before_session->GetInputNameAllocated(0, allocator).get(),
                       before_session->GetOutputNameAllocated(0, allocator).get()};

        std::map<std::string, std::vector<face_box>> labels;
        std::ifstream list(set / "labels.tsv");
        if (!list)
            throw std::runtime_error("cannot read " + (set / "labels.tsv").string());
        std::string line;
        while (std::getline(list, line)) {
            std::istringstream fields(line);
            std::string file;
            double x = 0, y = 0, w = 0, h = 0;
            // Lines that do not parse, such as blank ones, are skipped. Fields are split at
            // whitespace, so a file name must not contain spaces. Rounding happens before the
            // bucket is chosen: a width of 47.5 becomes 48 and counts in 48-96.
            if (fields >> file >> x >> y >> w >> h)
                labels[file].push_back(
                    {static_cast<int32_t>(std::lround(x)), static_cast<int32_t>(std::lround(y)),
                     static_cast<int32_t>(std::lround(w)), static_cast<int32_t>(std::lround(h)), 1.0f});
        }

        std::array<tally, buckets.size()> tallies{};
        // Shared by all frames and both scales; analyse_now sets its picture and size anew on
        // every call.
        detector::model_input input;
        for (const auto &[file, faces] : labels) {
            const cv::Mat picture = cv::imread((set / file).string(), cv::IMREAD_COLOR);
            // imread reports failure through an empty picture, not an exception. Stopping here
            // keeps a missing file from passing as faces that were not found.
            if (picture.empty())
                throw std::runtime_error("cannot read " + (set / file).string());
            owned_frame frame(VIDEO_FORMAT_I420, picture.cols, picture.rows);
            frame.load(picture);
            // All three analyses get the same I420 frame, default analysis height and default
            // threshold, so differences come from the network and the steps around it.
            const face_list old_boxes =
                before::analyse(*before_session, before_names.input, before_names.output, frame.frame(),
                                setting_default<int32_t>(setting::analysis_height),
                                setting_default<float>(setting::threshold));
            const face_list full = analyse_now(*instance, input, frame.frame(), 1.0f);
            const face_list coarse = analyse_now(*instance, input, frame.frame(), coarse_scale);
            for (const face_box &label : faces) {
                // Only the label's width decides the bucket; neither its height nor the size of
                // the detected box matters.
                const auto b = std::find_if(buckets.begin(), buckets.end(), [&](const bucket &k) {
                    return label.width >= k.from && label.width < k.to;
                });
                // Faces narrower than 24 pixels enter no tally, though their file still counts in
                // "frames".
                if (b == buckets.end())
                    continue;
                tally &t = tallies[static_cast<size_t>(b - buckets.begin())];
                const bool was = found(old_boxes, label);
                const bool is = found(full, label);
                // The bool adds 0 or 1. lost and gained below compare the reference with the full
                // analysis only.
                t.coarse += found(coarse, label);
                ++t.faces;
                t.before += was;
                t.now += is;
                t.lost += was && !is;
                t.gained += is && !was;
            }
        }

        std::ostringstream out;
        out << "{\"frames\": " << labels.size() << ", \"buckets\": [";
        for (size_t i = 0; i < buckets.size(); ++i) {
            const tally &t = tallies[i];
            out << (i ? ", " : "") << "{\"width\": \"" << buckets[i].name << "\", \"faces\": " << t.faces
                << ", \"found_before\": " << t.before << ", \"found_now\": " << t.now
                << ", \"lost\": " << t.lost << ", \"gained\": " << t.gained
                << ", \"found_coarse\": " << t.coarse << "}";
            // An empty bucket prints 0 % instead of dividing by zero. With 8 faces f is 12.5, so 7
            // found print as 87.5 %.
            const double f = t.faces ? 100.0 / t.faces : 0.0;
            std::printf(
                "%-7s faces %4d  before %5.1f %%  now %5.1f %%  coarse %5.1f %%  found before, not now %d\n",
                buckets[i].name, t.faces, f * t.before, f * t.now, f * t.coarse, t.lost);
        }
        out << "]}\n";
        // The table above is printed in any case; the JSON is written only when a path was given.
        if (!json.empty())
            std::ofstream(json) << out.str();
    } catch (const std::exception &e) {
        std::fprintf(stderr, "nebulix_recall_bench: %s\n", e.what());
        return 1;
    }
    return 0;
}
