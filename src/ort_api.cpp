/*
 * Fetches the runtime's API table once per process and hands it to the C++ wrapper, or throws if
 * the library lacks the requested version.
 */
#include "ort_api.hpp"

#include <mutex>
#include <stdexcept>
#include <string>

namespace nebulix {

static_assert(ORT_API_VERSION == ort_api_version, "ONNX Runtime headers of API version 24 are required");

void ensure_ort_api() {
    static std::once_flag once;
    static const OrtApi *api = nullptr;
    std::call_once(once, [] {
        const OrtApiBase *base = OrtGetApiBase();
        api = base ? base->GetApi(ort_api_version) : nullptr;
        if (api)
            Ort::InitApi(api);
    });
    // Checked outside call_once: a failed lookup is not repeated, so later calls find api still
    // null and throw again.
    if (!api) {
        const OrtApiBase *base = OrtGetApiBase();
        std::string version = base && base->GetVersionString ? base->GetVersionString() : "?";
        throw std::runtime_error("ONNX Runtime " + version + " bietet API-Version " +
                                 std::to_string(ort_api_version) + " nicht an");
    }
}

} // namespace nebulix
