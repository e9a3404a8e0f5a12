#include "support/filter_fixture.hpp"

#include "detector/load_model.hpp"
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
    // An instance the module made has set up the module's copy of the runtime's entry points, not
    // this program's.
    nebulix::ensure_ort_api();
    open_session(instance, fixture_path(fixture));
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
