/*
 * Makes filter instances by driving the filter's own create, update and destroy callbacks, so a
 * test starts from the state the host would get. attach_model then opens a session and fills in
 * its tensor names.
 */
#include "support/filter_fixture.hpp"

#include "platform/ort_api.hpp"
#include "support/obs_harness.hpp"

namespace test_support {

instance_ptr new_instance() {
    obs_data_t *settings = obs_data_create();
    filter_defaults(settings);
    instance_ptr instance(static_cast<filter_instance *>(filter_create(settings, nullptr)));
    obs_data_release(settings);
    return instance;
}

void attach_model(filter_instance &instance, const std::string &fixture) {
    // Comes first because the session options below already call into ONNX Runtime.
    nebulix::ensure_ort_api();
    Ort::SessionOptions options;
    options.SetIntraOpNumThreads(1);
    const std::string path = fixture_path(fixture);
    instance.session = std::make_unique<Ort::Session>(instance.ort_env, path.c_str(), options);
    Ort::AllocatorWithDefaultOptions allocator;
    instance.input_name = instance.session->GetInputNameAllocated(0, allocator).get();
    instance.output_name = instance.session->GetOutputNameAllocated(0, allocator).get();
}

void apply_settings(filter_instance &instance, void (*edit)(obs_data_t *)) {
    obs_data_t *settings = obs_data_create();
    // Defaults go in before `edit`, so a test sets just the values it changes.
    filter_defaults(settings);
    edit(settings);
    filter_update(&instance, settings);
    obs_data_release(settings);
}

} // namespace test_support
