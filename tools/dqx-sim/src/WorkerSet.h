// Threads that serve one connection each. Finished ones are joined as new
// ones start; JoinAll waits for the rest. No exception leaves a worker.
#pragma once

#include <atomic>
#include <functional>
#include <list>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

namespace dqxsim {

class WorkerSet {
public:
    WorkerSet() = default;
    ~WorkerSet();
    WorkerSet(const WorkerSet&) = delete;
    WorkerSet& operator=(const WorkerSet&) = delete;

    void Spawn(const std::string& what, std::function<void()> work);
    void JoinAll();

private:
    struct Worker {
        std::thread thread;
        std::shared_ptr<std::atomic<bool>> done;
    };
    void ReapFinished();

    std::mutex mutex_;
    std::list<Worker> workers_;
};

}  // namespace dqxsim
