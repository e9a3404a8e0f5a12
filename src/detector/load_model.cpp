#include "detector/load_model.hpp"

#include "filter_instance.hpp"

// Placeholder until the model location is built: no session, frames pass through.
void load_model(filter_instance & /*instance*/) noexcept {}
