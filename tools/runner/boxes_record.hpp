// The record of what was masked, for review: one JSON line per frame with its time, the boxes
// masked and the boxes that protection of the largest faces left sharp, in frame pixels.
//   {"frame":12,"time":0.4,"pts":6144,"masked":[{"x":310,"y":96,"w":88,"h":112,"confidence":0.91}],"spared":[]}
// In a folder run each line also names its file ("file" relative to the input folder).
#pragma once

#include "scheduling/frame_plan.hpp"

#include <obs-module.h>

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <map>
#include <mutex>
#include <string>

namespace nebulix::tools {

class boxes_record {
  public:
    // Throws tool_error when the file cannot be written.
    explicit boxes_record(const std::filesystem::path &path);

    // The file the next lines belong to (folder runs); empty for a single file.
    void set_file(const std::string &relative);
    // A frame's plan, from the thread that masks it.
    void note_plan(const obs_source_frame &frame, const frame_plan &plan);
    // The frame has left the filter: its line. A frame the filter did not mask (its format was
    // refused) gets empty lists.
    void write_frame(const obs_source_frame &frame, uint64_t index, double seconds, int64_t pts);
    // Throws tool_error when a line could not be written.
    void close();

  private:
    std::filesystem::path path_;
    std::ofstream out_;
    std::string file_;
    std::mutex lock_; // plans arrive from the mask thread, lines are written by the filter's
    std::map<const obs_source_frame *, std::pair<face_list, std::vector<bool>>> plans_;
};

} // namespace nebulix::tools
