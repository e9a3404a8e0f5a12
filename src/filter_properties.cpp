#include "filter_callbacks.hpp"
#include "filter_instance.hpp"

// Placeholder until the panel is built.
obs_properties_t *filter_properties(void * /*data*/) {
    return obs_properties_create();
}

bool toggle_blur_clicked(obs_properties_t *, obs_property_t *, void *) {
    return false;
}
