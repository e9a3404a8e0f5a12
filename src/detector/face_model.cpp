#include "detector/face_model.hpp"

#include "platform/ort_api.hpp"

namespace {

Ort::Env make_env() {
    nebulix::ensure_ort_api(); // the first model of the process fetches the function table
    // CreateEnv at warning level, then SetLanguageProjection; if the second call fails, the
    // wrapper's base releases the environment the first one made.
    return Ort::Env(ORT_LOGGING_LEVEL_WARNING, "NebulixYOLO26");
}

} // namespace

face_model::face_model() : ort_env(make_env()) {}
