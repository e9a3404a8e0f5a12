// The thread of one filter instance that analyses frames beside the frame thread.
//
// One job at a time: the frame thread submits a frame, the worker analyses it below the host's
// priority, and the frame thread takes the result on a later call. Nothing here waits for an
// analysis except wait_until_done() and stop(), which the frame thread never calls. The worker
// never calls into the host, so it cannot wait on a lock the frame thread holds.
#pragma once

#include "detector/analyse_frame.hpp"
#include "scheduling/threading.hpp"

#include <obs-module.h>
#include <onnxruntime_cxx_api.h>

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <mutex>
#include <thread>

class analysis_worker {
  public:
    struct job {
        const obs_source_frame *frame = nullptr; // read by the worker until its result is taken
        uint64_t timestamp = 0;
        uint64_t epoch = 0; // the owner's count of flushes when it submitted the job
        analysis_request request;
    };
    struct result {
        job done;
        analysis_outcome outcome;
    };
    // Writes the outcome whole into its last argument, whose face list keeps its storage.
    using analyse_fn = std::function<void(const obs_source_frame &, const analysis_request &,
                                          const Ort::RunOptions &, analysis_outcome &)>;

    // Starts the thread; a stepped worker has none and analyses only in run_queued().
    explicit analysis_worker(analyse_fn analyse, threading mode = threading::own_threads);
    ~analysis_worker(); // stop()
    analysis_worker(const analysis_worker &) = delete;
    analysis_worker &operator=(const analysis_worker &) = delete;

    // True from submit() until the result has been taken.
    bool busy() const;
    // Hands over a job; false (and nothing happens) while busy or stopped.
    bool submit(const job &next);
    // The finished job and its outcome, once, into `into` (whose outcome's storage the worker
    // keeps for the next job in exchange); false while the job runs or when there is none.
    bool take_result(result &into);
    // Blocks until the submitted job, if any, has finished (a stepped worker runs it here). For
    // file runs and tests.
    void wait_until_done();
    // Stepped: runs the submitted job on the calling thread; false when none is waiting.
    bool run_queued();
    // Ends a running Run early, lets the thread finish and joins it. Safe to call twice. A job that
    // was running leaves no result: the owner may give its frame back once this returns.
    void stop();

    bool priority_lowered() const { return priority_lowered_.load(); }

  private:
    enum class state { idle, queued, running, finished };
    void run();
    void run_job(std::unique_lock<std::mutex> &lock);

    analyse_fn analyse_;
    const threading mode_;
    mutable std::mutex mutex_; // never held during an analysis
    std::condition_variable wake_;
    state state_ = state::idle;
    bool stopping_ = false;
    job job_;
    analysis_outcome outcome_; // the finished job's, under the mutex
    analysis_outcome working_; // the running job's, written by the running job only
    Ort::RunOptions run_options_;
    std::atomic<bool> priority_lowered_{false};
    std::thread thread_;
};
