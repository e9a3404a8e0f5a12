// The DirectML rungs and the CPU reference they are checked against.
#include "detector/gpu_session.hpp"

#include "platform/platform.hpp"
#include "platform/plugin_module.hpp"

#include <stdexcept>
#include <utility>
#include <vector>

namespace detector {

cpu_reference::cpu_reference(std::function<std::unique_ptr<Ort::Session>()> build,
                             std::filesystem::path picture, check_tolerance tolerance)
    : build_(std::move(build)), picture_file_(std::move(picture)), tolerance_(tolerance) {}

// Each stage is kept once it succeeds, so a call after a failure resumes at the stage that failed,
// and a call with rows_ set builds no session.
void cpu_reference::reference_rows() {
    if (picture_.empty())
        picture_ = read_check_picture(picture_file_);
    if (!rows_) {
        if (!session_)
            session_ = build_();
        rows_ = run_check(*session_, picture_);
    }
}

// If run_first() failed, its work is tried again here and the exception now reaches the caller;
// otherwise only the candidate has to run.
std::optional<std::string> cpu_reference::check(Ort::Session &candidate) {
    reference_rows();
    return compare_check_rows(*rows_, run_check(candidate, picture_), tolerance_);
}

void cpu_reference::run_first() noexcept {
    try {
        reference_rows();
    } catch (...) {
    }
    // Outside the try, so a session whose Run failed is let go as well.
    session_.reset();
}

// After run_first(), a session is at hand only when check() had to build one because the rows were
// still lacking. Moving it out leaves null, so another call would build a new one.
std::unique_ptr<Ort::Session> cpu_reference::take_session() {
    if (!session_)
        return build_();
    return std::move(session_);
}

rung_choice climb_checked(cpu_reference &reference, std::vector<session_rung> gpu_rungs) {
    gpu_rungs.push_back({"CPU", [&] { return reference.take_session(); }, false});
    reference.run_first();
    return climb_rungs(gpu_rungs, [&](Ort::Session &session) { return reference.check(session); });
}

gpu_session_choice choose_gpu_session(Ort::Env &env, const std::filesystem::path &model,
                                      Ort::SessionOptions attached,
                                      const std::function<Ort::SessionOptions()> &options) {
    // The picture ships in the plug-in's data folder; without a module there is none, and no
    // DirectML session can be trusted.
    const std::filesystem::path picture =
        nebulix::plugin_data_file(std::filesystem::path("models") / "face-check.ppm")
            .value_or(std::filesystem::path());
    cpu_reference reference([&] { return std::make_unique<Ort::Session>(env, model.c_str(), options()); },
                            picture);

    // The makers capture by reference, so they may be called only while this function runs.
    std::vector<session_rung> gpu_rungs{
        {"DirectML", [&] { return std::make_unique<Ort::Session>(env, model.c_str(), attached); }},
        {"DirectML ohne Graph-Fusion",
         [&] {
             // Starts from fresh plain options, since `attached` already carries a DirectML
             // provider.
             Ort::SessionOptions unfused = options();
             unfused.AddConfigEntry("ep.dml.disable_graph_fusion", "1");
             nebulix::platform::append_gpu_provider(unfused);
             return std::make_unique<Ort::Session>(env, model.c_str(), unfused);
         }},
    };
    // Read before the vector is moved away. Here it is 2, the index the CPU rung gets when
    // climb_checked() appends it, so rungs 0 and 1 count as GPU.
    const size_t cpu_rung = gpu_rungs.size();
    rung_choice choice = climb_checked(reference, std::move(gpu_rungs));
    if (!choice.session)
        throw std::runtime_error(choice.last_error);
    return {std::move(choice.session), choice.rung < cpu_rung};
}

} // namespace detector
