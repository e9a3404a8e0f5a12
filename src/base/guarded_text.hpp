// A text behind a mutex of its own, which one thread may replace while another reads it.
//
// The frame pass writes the model status after a failed analysis while the properties panel may
// read it on the UI thread; readers always see one whole text, old or new. The guard below covers
// only the copy of the text, is never held while anything else is locked or called, and so cannot
// wait on the instance lock or be waited on by it.
#pragma once

#include <mutex>
#include <string>
#include <utility>

class guarded_text {
  public:
    explicit guarded_text(std::string initial) : value_(std::move(initial)) {}

    void store(std::string text) {
        std::lock_guard guard(guard_);
        value_.swap(text); // the old text is freed outside the guard
    }

    std::string load() const {
        std::lock_guard guard(guard_);
        return value_;
    }

  private:
    mutable std::mutex guard_;
    std::string value_;
};
