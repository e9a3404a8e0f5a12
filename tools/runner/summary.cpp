/*
 * Turns a finished run_report into text: a block of labelled lines, or one compact line for a
 * folder run. Both forms only read the report and leave out the conversion, dropped streams and
 * early stop when those fields are empty. The block also condenses the per-frame times into a mean
 * and a nearest-rank percentile, which give 0 when no frame was timed.
 */
#include "runner/summary.hpp"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <numeric>
#include <string>

namespace nebulix::tools {

double mean(const std::vector<double> &values) {
    if (values.empty())
        return 0.0;
    // The 0.0 start value makes accumulate add in double; an integer 0 would cut the fraction off
    // each partial sum.
    return std::accumulate(values.begin(), values.end(), 0.0) / static_cast<double>(values.size());
}

// Sorting needs a copy of its own, so the values come by value and the caller's list stays in
// frame order.
double percentile(std::vector<double> values, double p) {
    if (values.empty())
        return 0.0;
    std::sort(values.begin(), values.end());
    // The rank counts from 1: ten values at p = 95 give ceil(9.5) = 10, the largest; four values
    // at p = 50 give 2, the second smallest.
    const double rank = std::ceil(p / 100.0 * static_cast<double>(values.size()));
    // With p = 0 the rank is 0, and subtracting 1 from an unsigned 0 would wrap to a huge index;
    // the clamp keeps the result within the list.
    const size_t index = static_cast<size_t>(std::clamp(rank, 1.0, static_cast<double>(values.size()))) - 1;
    return values[index];
}

void print_summary(std::ostream &out, const run_report &report) {
    char line[256];
    out << "nebulix-blur: " << report.input.string() << " -> " << report.output.string() << "\n";
    char rate[32];
    // Three significant digits are kept, so 29.97 prints as "30 fps" and 59.94 as "59.9 fps".
    if (report.image)
        std::snprintf(rate, sizeof rate, "image");
    else
        std::snprintf(rate, sizeof rate, "%.3g fps", report.fps);
    std::snprintf(line, sizeof line, "  frames:         %zu (%dx%d, %s, %s)\n", report.frames, report.width,
                  report.height, report.format.c_str(), rate);
    out << line;
    if (!report.conversion.empty())
        out << "  conversion:     " << report.conversion << " (the filter does not handle the file's own)\n";
    out << "  settings:       " << report.settings << "\n";
    if (!report.encoder.empty()) {
        out << "  written as:     " << report.encoder << "; " << report.streams_copied
            << " other stream(s) copied unchanged\n";
        for (const std::string &dropped : report.dropped)
            out << "  not copied:     " << dropped << " (the output's container cannot hold it)\n";
    }
    if (!report.stopped.empty())
        out << "  stopped early:  " << report.stopped << "\n";
    std::snprintf(line, sizeof line, "  analyses:       %zu\n", report.analyses);
    out << line;
    std::snprintf(line, sizeof line, "  faces blurred:  %zu (summed over the frames)\n",
                  report.faces_blurred);
    out << line;
    std::snprintf(line, sizeof line,
                  "  ms per frame:   mean %.1f, 95th percentile %.1f (inside filter_video)\n",
                  mean(report.frame_ms), percentile(report.frame_ms, 95.0));
    out << line;
    // The check on seconds also keeps the division below from dividing by zero.
    if (!report.image && report.seconds > 0.0) {
        std::snprintf(line, sizeof line,
                      "  speed:          %.1f frames per second (decoding, filter, encoding; %s)\n",
                      static_cast<double>(report.frames) / report.seconds,
                      report.overlap ? "overlapped" : "one after the other");
        out << line;
    }
    out << "  model:          " << report.status_text << " (" << report.model.string() << ")\n";
}

std::string summary_line(const run_report &report, const std::string &name) {
    char line[512];
    std::snprintf(line, sizeof line, "%s: %zu frame%s, %zu faces masked", name.c_str(), report.frames,
                  report.frames == 1 ? "" : "s", report.faces_blurred);
    std::string text = line;
    if (!report.image && report.seconds > 0.0) {
        std::snprintf(line, sizeof line, ", %.1f fps", static_cast<double>(report.frames) / report.seconds);
        text += line;
    }
    if (!report.conversion.empty())
        text += ", " + report.conversion;
    for (const std::string &dropped : report.dropped)
        text += ", not copied: " + dropped;
    if (!report.stopped.empty())
        text += ", stopped early: " + report.stopped;
    return text;
}

} // namespace nebulix::tools
