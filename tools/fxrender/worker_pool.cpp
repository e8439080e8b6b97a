/*
 * Runs jobs on worker threads that share one mutex, one condition variable, a job deque, a stop
 * flag and the first error. submit() starts the threads on its first call, then blocks while as
 * many jobs wait as there are workers. Each worker takes a job, runs it with the lock released and
 * keeps the first non-empty answer. finish() sets the stop flag, joins the threads and reports
 * that answer.
 */
#include "worker_pool.h"

#include <algorithm>

namespace fxrender {

WorkerPool::WorkerPool(int workers) : workers_(std::max(1, workers)) {}

WorkerPool::~WorkerPool() {
    std::string ignored;
    finish(ignored);
}

int WorkerPool::pictureWorkers() {
    const unsigned cores = std::thread::hardware_concurrency();
    // Half the cores: the GL rasteriser already keeps a thread on each core busy.
    return static_cast<int>(std::min(4u, std::max(1u, cores / 2)));
}

bool WorkerPool::submit(Job job, std::string& error) {
    std::unique_lock<std::mutex> lock(mutex_);
    if (threads_.empty()) {
        // Clearing the flag here lets the pool start new threads after finish() has joined and
        // cleared the old ones.
        stopping_ = false;
        for (int i = 0; i < workers_; ++i) threads_.emplace_back([this] { work(); });
    }
    changed_.wait(lock, [this] { return !error_.empty() || static_cast<int>(jobs_.size()) < workers_; });
    if (!error_.empty()) {
        error = error_;
        return false;
    }
    jobs_.push_back(std::move(job));
    changed_.notify_all();
    return true;
}

bool WorkerPool::finish(std::string& error) {
    std::unique_lock<std::mutex> lock(mutex_);
    stopping_ = true;
    changed_.notify_all();
    // The lock is released before joining, because workers need it to drain the queue and see the
    // stop flag.
    lock.unlock();
    for (std::thread& t : threads_) t.join();
    lock.lock();
    threads_.clear();
    if (error_.empty()) return true;
    error = error_;
    return false;
}

void WorkerPool::work() {
    std::unique_lock<std::mutex> lock(mutex_);
    for (;;) {
        changed_.wait(lock, [this] { return stopping_ || !jobs_.empty(); });
        if (jobs_.empty()) return;  // stopping, and nothing left
        Job job = std::move(jobs_.front());
        jobs_.pop_front();
        changed_.notify_all();
        // After a failure the remaining jobs are dropped: the render stops anyway.
        const bool skip = !error_.empty();
        lock.unlock();
        std::string failure = skip ? std::string() : job();
        lock.lock();
        // A later failure never replaces the first one.
        if (!failure.empty() && error_.empty()) error_ = failure;
        changed_.notify_all();
    }
}

}  // namespace fxrender
