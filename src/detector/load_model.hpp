// Locates the model below the host's installation root and opens the inference session on it.
#pragma once

struct filter_instance;

// Leaves the instance with a session or without one, and with a status text saying which and why.
// Reports every failure through status_text and the log; never throws.
void load_model(filter_instance &instance) noexcept;
