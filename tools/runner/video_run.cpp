// A video: read, filtered and written on three threads (or one after the other with
// --no-overlap). Each decoded frame is lent to the filter with its own presentation time; what the
// filter hands on is encoded in the order it comes, and every other stream's packets pass through
// the filter's thread in the file's order, so the writer gets them interleaved as they were.
#include "file_run/stage_pipeline.hpp"
#include "runner/boxes_record.hpp"
#include "runner/filter_frames.hpp"
#include "runner/frame_planes.hpp"
#include "runner/media_files.hpp"
#include "runner/progress.hpp"
#include "runner/run.hpp"
#include "runner/tool_error.hpp"
#include "runner/video_reader.hpp"
#include "runner/video_writer.hpp"

extern "C" {
#include <libavutil/avutil.h>
}

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <map>
#include <system_error>
#include <utility>

namespace nebulix::tools {
namespace {

// What moves between the stages: a decoded frame (lent to the filter from the filter stage on),
// or a packet of a copied stream.
struct stage_item {
    std::unique_ptr<lent_frame> frame;
    av_packet_ptr packet;
    av_frame_ptr decoded; // before the filter stage lends it
};

std::string time_text(double seconds) {
    char text[32];
    std::snprintf(text, sizeof text, "%.3f s", seconds);
    return text;
}

// Where a file that ended early stopped: the reader's reason, or a last frame well before the
// duration the file announces.
std::string stopped_text(const video_reader &reader, const run_report &report, int64_t last_pts) {
    const double reached = report.frames > 0 ? reader.seconds(last_pts) : 0.0;
    const double announced = reader.announced_seconds();
    const std::string where = "after " + std::to_string(report.frames) + " frames, at " + time_text(reached) +
                              (announced > 0.0 ? " of " + time_text(announced) : "");
    if (!reader.stopped_early().empty())
        return where + ": " + reader.stopped_early();
    // A file cut short ends without an error in some containers: its packets stop well before
    // the duration its header announces (a whole file's last packets end at it).
    const double frame = report.fps > 0.0 ? 1.0 / report.fps : 0.04;
    if (announced > 0.0 && reader.reached_seconds() + std::max(2.5 * frame, 0.1) < announced)
        return where + ": the file is cut short";
    return "";
}

// An output that a failure left half written is removed: a file that looks whole but stops
// early is worse than none.
struct partial_output {
    explicit partial_output(std::filesystem::path output) : path(std::move(output)) {}
    partial_output(const partial_output &) = delete;
    partial_output &operator=(const partial_output &) = delete;
    ~partial_output() {
        std::error_code ignored;
        if (!complete)
            std::filesystem::remove(path, ignored);
    }
    std::filesystem::path path;
    bool complete = false;
};

} // namespace

run_report run_video(const run_context &context, const std::filesystem::path &input,
                     const std::filesystem::path &output) {
    const runner_options &options = context.options();
    video_reader reader(input);
    filter_frames frames(reader.decoder().pix_fmt, options.format);
    run_report report = context.start_report(input, output);
    report.format = video_format_name(frames.format());
    report.conversion = frames.conversion();
    report.width = reader.decoder().width;
    report.height = reader.decoder().height;
    const AVRational rate = reader.video_stream().avg_frame_rate;
    report.fps = rate.num > 0 && rate.den > 0 ? av_q2d(rate) : 0.0;
    check_output_file(output, input);

    // Frames lent to the filter until it hands them on; they outlive the filter, whose threads may
    // still hold some when a stage fails.
    std::map<const obs_source_frame *, std::unique_ptr<lent_frame>> lent;
    const std::unique_ptr<filter_host> filter = context.make_filter();
    const std::string loaded_status = filter->status_text();
    boxes_record *boxes = context.boxes();
    video_writer writer(output, reader.container(), reader.video_index(), reader.decoder(),
                        {options.lossless, options.crf, options.preset, !options.strip_metadata});
    partial_output partial{output};

    uint64_t decoded_frames = 0;
    int64_t last_pts = AV_NOPTS_VALUE;
    const auto hand_on = [&](const frame_outcome &outcome, const pipeline_stages<stage_item>::emit &emit) {
        if (!outcome.out)
            return;
        const auto found = lent.find(outcome.out);
        if (found == lent.end())
            return; // not one of ours: nothing the filter can hand back
        std::unique_ptr<lent_frame> frame = std::move(found->second);
        lent.erase(found);
        report.faces_blurred += outcome.faces_blurred;
        if (boxes)
            boxes->write_frame(frame->host, frame->index, reader.seconds(frame->pts), frame->pts);
        emit(stage_item{std::move(frame), nullptr, nullptr});
    };

    pipeline_stages<stage_item> stages;
    stages.read = [&]() -> std::optional<stage_item> {
        media_item item = reader.next();
        if (item.frame)
            return stage_item{nullptr, nullptr, std::move(item.frame)};
        if (item.packet)
            return stage_item{nullptr, std::move(item.packet), nullptr};
        return std::nullopt;
    };
    stages.pass = [&](stage_item item, const pipeline_stages<stage_item>::emit &emit) {
        if (!item.decoded) {
            emit(std::move(item));
            return;
        }
        const int64_t pts = video_reader::frame_pts(*item.decoded);
        item.decoded->pts = pts;
        last_pts = pts;
        std::unique_ptr<lent_frame> frame =
            frames.lend(std::move(item.decoded), decoded_frames++, pts, reader.timestamp_ns(pts));
        obs_source_frame &host = frame->host;
        lent.emplace(&host, std::move(frame));
        const frame_outcome outcome = filter->process(host);
        report.frame_ms.push_back(outcome.milliseconds);
        report.analyses += outcome.analysed ? 1 : 0;
        ++report.frames;
        hand_on(outcome, emit);
    };
    stages.drain = [&](const pipeline_stages<stage_item>::emit &emit) {
        for (frame_outcome outcome = filter->drain(); outcome.out; outcome = filter->drain())
            hand_on(outcome, emit);
    };
    long long written = 0;
    progress_bar progress(reader.expected_frames());
    stages.write = [&](stage_item item) {
        if (item.packet) {
            writer.write_packet(*item.packet);
            return;
        }
        writer.write_frame(*item.frame->picture);
        progress.update(++written);
    };

    const auto start = std::chrono::steady_clock::now();
    run_stages(stages, options.overlap);
    if (report.frames == 0)
        throw tool_error("no frames could be decoded from " + input.string());
    writer.finish();
    partial.complete = true;
    report.seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    report.encoder = writer.description();
    report.streams_copied = writer.streams().copied;
    report.dropped = writer.streams().dropped;
    report.stopped = stopped_text(reader, report, last_pts);
    report.status_text = filter->status_text();
    report.analyses_failed = report.status_text != loaded_status;
    return report;
}

} // namespace nebulix::tools
