// A filter instance made through the filter's own callbacks, with a session on a fixture model.
#pragma once

#include "plugin/filter_callbacks.hpp"
#include "plugin/filter_instance.hpp"

#include <memory>
#include <string>

namespace test_support {

struct instance_deleter {
    void operator()(filter_instance *instance) const { filter_destroy(instance); }
};
using instance_ptr = std::unique_ptr<filter_instance, instance_deleter>;

// filter_create with the filter's defaults (no model is found: no session).
instance_ptr new_instance();

// Opens the filter's own session on a fixture model (open_session), without the install layout.
void attach_model(filter_instance &instance, const std::string &fixture);

// filter_update with the defaults changed by `edit`.
void apply_settings(filter_instance &instance, void (*edit)(obs_data_t *));

} // namespace test_support
