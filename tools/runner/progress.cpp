/*
 * Rewrites one terminal line in place as frames complete. The constructor decides once whether
 * stderr is a terminal and starts the clock, update limits how often draw runs, and the destructor
 * wipes the line. Speed is the average since construction, so the time left reflects the whole
 * run, not recent frames.
 */
#include "runner/progress.hpp"

#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <string>

namespace nebulix::tools {

namespace {
constexpr int bar_width = 40;
constexpr auto redraw_interval = std::chrono::milliseconds(100);
} // namespace

progress_bar::progress_bar(long long total)
    : enabled_(isatty(STDERR_FILENO) == 1), total_(total), start_(std::chrono::steady_clock::now()) {}

progress_bar::~progress_bar() {
    if (enabled_)
        std::fprintf(stderr, "\r\033[K");
}

void progress_bar::update(long long done) {
    if (!enabled_)
        return;
    const auto now = std::chrono::steady_clock::now();
    // The final frame of a known total gets past the limit, so the bar ends full.
    if (now - last_draw_ < redraw_interval && done != total_)
        return;
    last_draw_ = now;
    draw(done);
}

void progress_bar::draw(long long done) {
    const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start_).count();
    const double speed = seconds > 0.0 ? static_cast<double>(done) / seconds : 0.0;
    char rate[64];
    std::snprintf(rate, sizeof rate, "%.1f fps", speed);
    if (total_ <= 0) {
        std::fprintf(stderr, "\r\033[K%lld frames, %s", done, rate);
    } else {
        // Capped so that extra frames cannot push filled past bar_width and make the dotted part's
        // length negative.
        const long long shown = std::min(done, total_);
        // Multiplying first keeps the fraction: 50 of 200 frames gives 50 * 40 / 200 = 10 marks.
        const int filled = static_cast<int>(shown * bar_width / total_);
        const std::string bar = std::string(static_cast<size_t>(filled), '#') +
                                std::string(static_cast<size_t>(bar_width - filled), '.');
        // Rounded to whole seconds: 150 frames left at 60 fps is 2.5 s, shown as 0:03.
        const long long left =
            speed > 0.0 ? static_cast<long long>(static_cast<double>(total_ - shown) / speed + 0.5) : 0;
        std::fprintf(stderr, "\r\033[K[%s] %lld/%lld frames, %s, %lld:%02lld left", bar.c_str(), done, total_,
                     rate, left / 60, left % 60);
    }
    std::fflush(stderr);
}

} // namespace nebulix::tools
