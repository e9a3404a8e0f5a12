#include "platform/ort_api.hpp"

#include "platform/platform.hpp"

#include <mutex>
#include <stdexcept>
#include <string>

namespace nebulix {

static_assert(ORT_API_VERSION == ort_api_version, "ONNX Runtime headers of API version 24 are required");

void ensure_ort_api() {
    // A mutex rather than std::call_once: a runtime that cannot be loaded throws, and an exception
    // out of call_once leaves the flag stuck on some thread libraries (MinGW's among them).
    static std::mutex mutex;
    static const OrtApiBase *base = nullptr;
    static const OrtApi *api = nullptr;
    std::lock_guard guard(mutex);
    if (api)
        return;
    if (!base)
        base = platform::runtime_api_base();
    api = base ? base->GetApi(ort_api_version) : nullptr;
    if (api) {
        Ort::InitApi(api);
        return;
    }
    std::string version = base && base->GetVersionString ? base->GetVersionString() : "?";
    throw std::runtime_error("ONNX Runtime " + version + " bietet API-Version " +
                             std::to_string(ort_api_version) + " nicht an");
}

} // namespace nebulix
