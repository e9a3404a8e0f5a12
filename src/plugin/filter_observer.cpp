#include "plugin/filter_observer.hpp"

#include "plugin/filter_instance.hpp"

filter_observation observe_filter(const filter_instance &instance) {
    filter_observation seen;
    seen.analyses_run = instance.analyses_run.load();
    seen.faces_masked = instance.faces_masked.load();
    seen.faces_filled_instead = instance.faces_filled_instead.load();
    // The session is set once, before the host knows the instance, and never changes after.
    seen.has_session = instance.session != nullptr;
    seen.status_text = instance.status_text.load();
    return seen;
}
