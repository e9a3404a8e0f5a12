/*
 * Points the stderr descriptor at /dev/null for the object's lifetime, keeping a duplicate in
 * saved_ for the destructor to restore.
 */
#include "runner/quiet_stderr.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <cstdio>

namespace nebulix::tools {

quiet_stderr::quiet_stderr() {
    std::fflush(stderr);
    const int null = open("/dev/null", O_WRONLY | O_CLOEXEC);
    // On failure saved_ stays -1, so the destructor leaves stderr alone.
    if (null < 0)
        return;
    saved_ = dup(STDERR_FILENO);
    if (saved_ >= 0)
        dup2(null, STDERR_FILENO);
    close(null);
}

quiet_stderr::~quiet_stderr() {
    if (saved_ < 0)
        return;
    std::fflush(stderr);
    dup2(saved_, STDERR_FILENO);
    close(saved_);
}

} // namespace nebulix::tools
