/*
 * Carries one job at a time round a cycle of states, idle, queued, running, finished and back to
 * idle, each change made under the mutex. submit() fills the slot, run_job() works it off from the
 * thread's loop or from run_queued(), and take_result() empties it. The loop and wait_until_done()
 * sleep on the same condition variable, each with its own condition.
 */
#include "scheduling/analysis_worker.hpp"

#include "platform/platform.hpp"

#include <utility>

analysis_worker::analysis_worker(analyse_fn analyse, threading mode)
    : analyse_(std::move(analyse)), mode_(mode) {
    // Started in the body, when every member exists: run() uses the mutex and the state at once.
    if (mode_ == threading::own_threads)
        thread_ = std::thread([this] { run(); });
}

analysis_worker::~analysis_worker() {
    stop();
}

bool analysis_worker::busy() const {
    std::lock_guard guard(mutex_);
    return state_ != state::idle;
}

bool analysis_worker::submit(const job &next) {
    {
        std::lock_guard guard(mutex_);
        if (state_ != state::idle || stopping_)
            return false;
        job_ = next;
        state_ = state::queued;
    }
    wake_.notify_all();
    return true;
}

bool analysis_worker::take_result(result &into) {
    std::lock_guard guard(mutex_);
    if (state_ != state::finished)
        return false;
    state_ = state::idle;
    into.done = job_;
    std::swap(into.outcome, outcome_);
    return true;
}

void analysis_worker::wait_until_done() {
    if (mode_ == threading::stepped) {
        run_queued();
        return;
    }
    std::unique_lock lock(mutex_);
    // stopping_ ends the wait too, since a job still queued at stop() is never run.
    wake_.wait(lock, [this] { return state_ == state::idle || state_ == state::finished || stopping_; });
}

void analysis_worker::stop() {
    {
        std::lock_guard guard(mutex_);
        if (stopping_ && !thread_.joinable())
            return;
        stopping_ = true;
        // A queued job needs no terminate: run() tests stopping_ before it takes one.
        if (state_ == state::running)
            run_options_.SetTerminate(); // the Run in progress returns soon with an error
    }
    wake_.notify_all();
    if (thread_.joinable() && thread_.get_id() != std::this_thread::get_id())
        thread_.join();
    std::lock_guard guard(mutex_);
    // Drops a finished result nobody took as well, so take_result() returns false from here on.
    state_ = state::idle;
}

bool analysis_worker::run_queued() {
    std::unique_lock lock(mutex_);
    if (mode_ != threading::stepped || state_ != state::queued || stopping_)
        return false;
    run_job(lock);
    return true;
}

// Runs the queued job without the lock, then stores its outcome; the lock is held on entry and on
// return.
void analysis_worker::run_job(std::unique_lock<std::mutex> &lock) {
    state_ = state::running;
    const job current = job_;
    lock.unlock();
    analyse_(*current.frame, current.request, run_options_, working_);
    lock.lock();
    // With the swap in take_result(), three outcomes rotate and their storage is reused; working_
    // therefore starts the next job with old contents.
    std::swap(outcome_, working_);
    state_ = state::finished;
    wake_.notify_all();
}

void analysis_worker::run() {
    nebulix::platform::name_current_thread("nebulix-analyse");
    priority_lowered_ = nebulix::platform::lower_current_thread_priority();
    std::unique_lock lock(mutex_);
    for (;;) {
        wake_.wait(lock, [this] { return stopping_ || state_ == state::queued; });
        if (stopping_)
            return;
        run_job(lock);
    }
}
