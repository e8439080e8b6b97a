// Jobs run on a few worker threads while the caller goes on (the pictures of a numbered
// sequence are compressed and written while the next frames render). At most as many jobs
// wait as there are workers, so memory stays bounded: submit() blocks while the queue is full.
#pragma once

#include <condition_variable>
#include <deque>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace fxrender {

class WorkerPool {
public:
    // A job answers its error, or "" when it did its work.
    using Job = std::function<std::string()>;

    // `workers` threads (at least one), started with the first job.
    explicit WorkerPool(int workers);
    ~WorkerPool();  // finishes the jobs
    WorkerPool(const WorkerPool&) = delete;
    WorkerPool& operator=(const WorkerPool&) = delete;

    // Queues a job; false (and `error`, the first failure) when a job already failed, and
    // the job is not queued.
    bool submit(Job job, std::string& error);
    // Waits for every queued job and stops the workers; false with the first failure.
    bool finish(std::string& error);

    // Workers for writing pictures on this machine: half its cores, one to four.
    static int pictureWorkers();

private:
    void work();

    int workers_;
    std::vector<std::thread> threads_;
    std::mutex mutex_;
    std::condition_variable changed_;
    std::deque<Job> jobs_;
    bool stopping_ = false;
    std::string error_;
};

}  // namespace fxrender
