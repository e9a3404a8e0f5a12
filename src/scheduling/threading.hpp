// Whether the helpers of a pass (the analysis worker, the mask thread) run on threads of their
// own, as in the host, or only when a test steps them on its own thread.
#pragma once

enum class threading { own_threads, stepped };
