// nebulix-blur: runs the face blur filter through its own OBS callbacks over a video or image
// file, or every one below a folder.
#include "runner/boxes_record.hpp"
#include "runner/folder_run.hpp"
#include "runner/host_log.hpp"
#include "runner/media_files.hpp"
#include "runner/options.hpp"
#include "runner/run.hpp"
#include "runner/summary.hpp"
#include "runner/tool_error.hpp"

#include <opencv2/core/utils/logger.hpp>

extern "C" {
#include <libavutil/log.h>
}

#include <cstdio>
#include <cstdlib>
#include <exception>
#include <filesystem>
#include <iostream>
#include <span>
#include <system_error>

namespace {

using namespace nebulix::tools;

// Runs a single video or image and turns its report into the exit status. The paths are checked
// before the run_context exists, so a mistyped name fails early.
int run_one_file(const runner_options &options) {
    check_input_file(options.input);
    const bool image = kind_of(options.input) == media_kind::image;
    const std::filesystem::path output =
        options.output.empty() ? default_output_path(options.input, image, options.lossless) : options.output;
    check_output_file(output, options.input);
    run_context context(options);
    context.open_boxes_record();
    const run_report report = run_file(context, options.input, output);
    // Closed ahead of both error returns, so the record is finished for an incomplete run too.
    if (context.boxes())
        context.boxes()->close();
    print_summary(std::cout, report);
    // Flushed before anything goes to stderr, so that the summary comes before the error line when
    // both go to one place.
    std::cout.flush();
    // A run that stopped early is reported first and alone, even if analyses failed as well.
    if (!report.stopped.empty()) {
        std::fprintf(stderr, "nebulix-blur: error: %s stopped early, %s; the frames before are in %s\n",
                     options.input.c_str(), report.stopped.c_str(), report.output.c_str());
        return 1;
    }
    if (report.analyses_failed) {
        std::fprintf(stderr, "nebulix-blur: error: analyses failed, faces may be left unblurred in %s\n",
                     report.output.c_str());
        return 1;
    }
    return 0;
}

} // namespace

int main(int argc, char **argv) {
    try {
        // Skips the program name. Without arguments the span is empty, and parse_options throws
        // usage_error, which ends in status 2.
        const runner_options options = parse_options(std::span<const char *const>(argv + 1, argv + argc));
        if (options.help) {
            std::cout << usage_text();
            return 0;
        }
        if (options.version) {
            // The literals are joined at compile time, so NEBULIX_VERSION must be a string
            // literal.
            std::cout << "nebulix-blur " NEBULIX_VERSION "\n";
            return 0;
        }
        // Silences the libraries before any file is opened, so that stderr carries the tool's own
        // messages.
        cv::utils::logging::setLogLevel(cv::utils::logging::LOG_LEVEL_SILENT);
        av_log_set_level(options.verbose ? AV_LOG_WARNING : AV_LOG_QUIET); // FFmpeg's own messages
        capture_host_log(options.verbose);
        std::error_code error;
        // A missing path gives false rather than an exception, and check_input_file then reports
        // it.
        const bool folder = std::filesystem::is_directory(options.input, error);
        if (!folder)
            return run_one_file(options);
        run_context context(options);
        context.open_boxes_record();
        const int status = run_folder(context, std::cout, std::cerr);
        if (context.boxes())
            context.boxes()->close();
        return status;
    } catch (const usage_error &e) {
        std::fprintf(stderr, "nebulix-blur: %s (see nebulix-blur --help)\n", e.what());
        return 2;
    } catch (const std::exception &e) {
        std::cout.flush();
        std::fprintf(stderr, "nebulix-blur: error: %s\n", e.what());
        return 1;
    } catch (...) {
        std::fprintf(stderr, "nebulix-blur: error: unexpected failure\n");
        return 1;
    }
}
