// Access to ONNX Runtime's function table.
//
// The C++ wrapper is compiled with ORT_API_MANUAL_INIT, so nothing touches the runtime while the
// module is loaded. The table for API version 24 is fetched once per process, on first use.
#pragma once

#include <onnxruntime_cxx_api.h>

namespace nebulix {

// The API version the module is built for; the runtime must offer exactly this table.
inline constexpr uint32_t ort_api_version = 24;

// Fetches the function table on the first call (thread-safe); later calls return at once.
// Throws std::runtime_error when the loaded runtime does not offer API version 24.
void ensure_ort_api();

} // namespace nebulix
