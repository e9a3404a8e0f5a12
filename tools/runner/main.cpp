// nebulix-blur: runs the face blur filter through its own OBS callbacks over a video or image file.
#include "runner/host_log.hpp"
#include "runner/options.hpp"
#include "runner/run.hpp"
#include "runner/summary.hpp"
#include "runner/tool_error.hpp"

#include <opencv2/core/utils/logger.hpp>

#include <cstdio>
#include <cstdlib>
#include <exception>
#include <iostream>
#include <span>

// Parses first, so that help and a bad command line end the program before any logging setup or
// file work. The log handler goes in ahead of run() to catch the lines logged during it. Failed
// analyses still print the summary, but end with status 1.
int main(int argc, char **argv) {
    using namespace nebulix::tools;
    try {
        const runner_options options = parse_options(std::span<const char *const>(argv + 1, argv + argc));
        if (options.help) {
            std::cout << usage_text();
            return 0;
        }
        cv::utils::logging::setLogLevel(cv::utils::logging::LOG_LEVEL_SILENT);
        // The last argument 0 keeps a value the user has already set in the environment.
        setenv("OPENCV_FFMPEG_LOGLEVEL", "-8", 0); // FFmpeg's own messages: quiet, unless asked for
        capture_host_log(options.verbose);
        const run_report report = run(options);
        print_summary(std::cout, report);
        if (report.analyses_failed) {
            std::cout.flush();
            std::fprintf(stderr, "nebulix-blur: error: analyses failed, faces may be left unblurred in %s\n",
                         report.output.c_str());
            return 1;
        }
        // Handlers are tried in order, so this one must stay ahead of std::exception to give
        // status 2.
        return 0;
    } catch (const usage_error &e) {
        std::fprintf(stderr, "nebulix-blur: %s (see nebulix-blur --help)\n", e.what());
        return 2;
    } catch (const std::exception &e) {
        std::fprintf(stderr, "nebulix-blur: error: %s\n", e.what());
        return 1;
    } catch (...) {
        std::fprintf(stderr, "nebulix-blur: error: unexpected failure\n");
        return 1;
    }
}
