/*
 * Joins two events for each frame into one JSON line: the mask plan, noted first, and the frame's
 * exit from the filter. Plans wait in a map keyed by the host frame's address, so the same frame
 * object must reach both calls. The lock covers the map and the current file name, while the
 * stream is written outside it, so lines must come from one thread at a time.
 */
#include "runner/boxes_record.hpp"

#include "masking/mask_faces.hpp"
#include "runner/tool_error.hpp"

#include <cstdio>
#include <utility>

namespace nebulix::tools {
namespace {

std::string json_string(const std::string &text) {
    std::string quoted = "\"";
    for (const char c : text) {
        if (c == '"' || c == '\\') {
            quoted += '\\';
            quoted += c;
        } else if (static_cast<unsigned char>(c) < 0x20) {
            char escaped[8];
            std::snprintf(escaped, sizeof escaped, "\\u%04x", static_cast<unsigned>(c));
            quoted += escaped;
        } else {
            quoted += c;
        }
    }
    return quoted + "\"";
}

std::string box_json(const face_box &box) {
    char text[128];
    std::snprintf(text, sizeof text, "{\"x\":%d,\"y\":%d,\"w\":%d,\"h\":%d,\"confidence\":%.3f}", box.x,
                  box.y, box.width, box.height, static_cast<double>(box.confidence));
    return text;
}

} // namespace

boxes_record::boxes_record(const std::filesystem::path &path) : path_(path), out_(path, std::ios::trunc) {
    if (!out_)
        throw tool_error("cannot write the boxes record " + path.string());
}

void boxes_record::set_file(const std::string &relative) {
    const std::lock_guard guard(lock_);
    file_ = relative;
    // Plans left from the previous file must not match a later frame at a reused address.
    plans_.clear();
}

void boxes_record::note_plan(const obs_source_frame &frame, const frame_plan &plan) {
    // With masking disabled every face counts as spared; otherwise the flags come from
    // protected_faces, one for each face in the same order.
    std::vector<bool> spared(plan.faces.size(), !plan.mask.enabled);
    if (plan.mask.enabled)
        spared = protected_faces(plan.faces, plan.mask.protect_largest);
    const std::lock_guard guard(lock_);
    plans_[&frame] = {plan.faces, std::move(spared)};
}

void boxes_record::write_frame(const obs_source_frame &frame, uint64_t index, double seconds, int64_t pts) {
    std::pair<face_list, std::vector<bool>> plan;
    std::string file;
    {
        const std::lock_guard guard(lock_);
        if (const auto found = plans_.find(&frame); found != plans_.end()) {
            plan = std::move(found->second);
            // Erasing the entry keeps a later frame at this address from inheriting these boxes.
            plans_.erase(found);
        }
        file = file_;
    }
    std::string masked;
    std::string spared;
    for (size_t i = 0; i < plan.first.size(); ++i) {
        std::string &list = plan.second[i] ? spared : masked;
        list += (list.empty() ? "" : ",") + box_json(plan.first[i]);
    }
    char head[128];
    std::snprintf(head, sizeof head, "\"frame\":%llu,\"time\":%.6f,\"pts\":%lld",
                  static_cast<unsigned long long>(index), seconds, static_cast<long long>(pts));
    out_ << "{" << (file.empty() ? "" : "\"file\":" + json_string(file) + ",") << head << ",\"masked\":["
         << masked << "],\"spared\":[" << spared << "]}\n";
}

void boxes_record::close() {
    out_.close();
    // Stream error flags persist, so this also catches a write that failed many frames earlier,
    // not just the final flush.
    if (out_.fail())
        throw tool_error("cannot write the boxes record " + path_.string());
}

} // namespace nebulix::tools
