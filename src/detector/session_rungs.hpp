// Which session the filter uses when a GPU provider is attached: the rungs are tried in order, and
// each is taken only when the ones before it failed. A rung fails when building its session
// throws or, for a checked rung, when the check finds its results wrong. Every failure is logged
// with its reason and what comes next.
#pragma once

#include <onnxruntime_cxx_api.h>

#include <cstddef>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace detector {

struct session_rung {
    std::string name;                                     // German, for the log
    std::function<std::unique_ptr<Ort::Session>()> build; // throws when the session cannot be built
    bool checked = true; // the CPU's own rung is the check's reference and is not checked
};

// Why a session's results are not trusted, or nullopt. May throw: that also fails the rung.
using session_check = std::function<std::optional<std::string>(Ort::Session &)>;

struct rung_choice {
    std::unique_ptr<Ort::Session> session; // null when every rung failed
    size_t rung = 0;                       // the rung that gave it
    std::string last_error;                // the last rung's build error, when every rung failed
};

rung_choice climb_rungs(const std::vector<session_rung> &rungs, const session_check &check);

} // namespace detector
