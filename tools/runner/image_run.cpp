// An image: one frame, handed to the filter in the chosen format (I420 unless given), as a host
// delivers it.
#include "runner/boxes_record.hpp"
#include "runner/frame_planes.hpp"
#include "runner/media_files.hpp"
#include "runner/run.hpp"
#include "runner/tool_error.hpp"

#include <chrono>

namespace nebulix::tools {

// Runs a fresh filter over the single frame and reads the result back from the same planes. Both
// output checks come before make_filter(), so an unusable path or type fails before a filter is
// set up.
run_report run_image(const run_context &context, const std::filesystem::path &input,
                     const std::filesystem::path &output) {
    const cv::Mat image = read_image(input);
    const video_format format = context.options().format.value_or(VIDEO_FORMAT_I420);
    run_report report = context.start_report(input, output);
    report.format = video_format_name(format);
    report.width = image.cols;
    report.height = image.rows;
    report.image = true;
    check_output_file(output, input);
    check_image_type(output);

    const std::unique_ptr<filter_host> filter = context.make_filter();
    // The status text before the frame is the baseline; a different text afterwards is taken as a
    // failed analysis.
    const std::string loaded_status = filter->status_text();
    boxes_record *boxes = context.boxes();

    frame_planes planes(format, image.cols, image.rows);
    planes.load(image);
    planes.frame().timestamp = 0;
    const auto start = std::chrono::steady_clock::now();
    frame_outcome outcome = filter->process(planes.frame());
    // Time and analysis flag are taken now, because drain() may replace outcome with one that has
    // neither.
    report.frame_ms.push_back(outcome.milliseconds);
    report.analyses += outcome.analysed ? 1 : 0;
    report.frames = 1;
    // The lookahead mode keeps the frame until it is drained.
    if (!outcome.out)
        outcome = filter->drain();
    if (outcome.out) {
        report.faces_blurred = outcome.faces_blurred;
        if (boxes)
            boxes->write_frame(*outcome.out, 0, 0.0, 0);
        write_image(output, planes.to_bgr());
    }
    // Covers filtering, any wait in drain() and writing the image, but not decoding it or creating
    // the filter.
    report.seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    report.status_text = filter->status_text();
    report.analyses_failed = report.status_text != loaded_status;
    return report;
}

} // namespace nebulix::tools
