// A text that one thread may replace while another reads it, without a lock.
//
// The frame pass writes the model status after a failed analysis while the properties panel may
// read it on the UI thread; readers always see one whole text, old or new.
#pragma once

#include <atomic>
#include <memory>
#include <string>
#include <utility>

class atomic_text {
  public:
    explicit atomic_text(std::string initial)
        : value_(std::make_shared<const std::string>(std::move(initial))) {}

    void store(std::string text) { value_.store(std::make_shared<const std::string>(std::move(text))); }

    std::string load() const { return *value_.load(); }

  private:
    std::atomic<std::shared_ptr<const std::string>> value_;
};
