#include "platform/platform.hpp"

#include <malloc.h>
#include <pthread.h>
#include <sched.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <string>

namespace nebulix::platform {

const OrtApiBase *runtime_api_base() {
    return OrtGetApiBase(); // the module links libonnxruntime.so.1, found beside it through $ORIGIN
}

std::string executable_path_failure_text(unsigned long error_code) {
    return "Pfad der OBS-Programmdatei konnte nicht gelesen werden (" +
           std::to_string(static_cast<int>(error_code)) + ")";
}

namespace detail {

executable_path_result system_executable_path() {
    // One byte more than the longest path, so that a result filling the buffer means truncation.
    char buffer[PATH_MAX + 1];
    const ssize_t count = readlink("/proc/self/exe", buffer, sizeof buffer);
    if (count < 0)
        return {false, {}, static_cast<unsigned long>(errno)};
    if (static_cast<size_t>(count) >= sizeof buffer)
        return {false, {}, static_cast<unsigned long>(ENAMETOOLONG)};
    return {true, std::filesystem::path(std::string(buffer, static_cast<size_t>(count))), 0};
}

} // namespace detail

std::string narrow_path(const std::filesystem::path &path) {
    return path.native(); // already the bytes the file functions take, UTF-8 on any sane system
}

bool is_not_found_error(const std::error_code &error) {
    if (error.category() != std::generic_category() && error.category() != std::system_category())
        return false;
    const int value = error.value();
    return value == ENOENT || value == ENOTDIR || value == ENAMETOOLONG;
}

bool lower_current_thread_priority() {
    // SCHED_BATCH marks the thread as throughput work: it never preempts the host's threads when
    // they wake up (rendering, encoding), yet keeps its fair share of the cores, so detection
    // still keeps up on a machine that other programs keep busy. A raised nice value on top
    // starved it there (three analyses in five seconds on two busy cores).
    const sched_param param{};
    return pthread_setschedparam(pthread_self(), SCHED_BATCH, &param) == 0;
}

void name_current_thread(const char *name) noexcept {
    pthread_setname_np(pthread_self(), name);
}

void release_free_heap() noexcept {
#ifdef __GLIBC__
    malloc_trim(0);
#endif
}

void append_gpu_provider(Ort::SessionOptions & /*options*/) {
    throw Ort::Exception("DirectML gibt es nur unter Windows", ORT_NOT_IMPLEMENTED);
}

} // namespace nebulix::platform
