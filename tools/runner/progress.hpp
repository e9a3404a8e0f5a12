// A one-line progress bar on stderr, drawn only when stderr is a terminal: frames done, frames per
// second so far and the time left at that speed.
#pragma once

#include <chrono>

namespace nebulix::tools {

class progress_bar {
  public:
    explicit progress_bar(long long total); // total frames; 0 when unknown
    ~progress_bar();                        // clears the line
    progress_bar(const progress_bar &) = delete;
    progress_bar &operator=(const progress_bar &) = delete;

    void update(long long done);

  private:
    void draw(long long done);

    bool enabled_;
    long long total_;
    std::chrono::steady_clock::time_point start_;
    std::chrono::steady_clock::time_point last_draw_{};
};

} // namespace nebulix::tools
