/*
 * Keeps each worker thread in a mutex-guarded list together with a done flag it shares with that
 * thread. Spawn first joins the workers whose flag is set, and JoinAll takes the whole list and
 * joins every thread; joins happen outside the lock.
 */
#include "WorkerSet.h"

#include <exception>

#include "SimLog.h"

namespace dqxsim {

WorkerSet::~WorkerSet() {
    JoinAll();
}

void WorkerSet::Spawn(const std::string& what, std::function<void()> work) {
    ReapFinished();
    auto done = std::make_shared<std::atomic<bool>>(false);
    std::thread thread([what, work = std::move(work), done]() {
        try {
            work();
        } catch (const std::exception& e) {
            SimLog::Info(what + " ended by an error: " + e.what());
        } catch (...) {
            SimLog::Info(what + " ended by an unknown error");
        }
        // Set last, after the work and any logging, so a thread flagged done only has to return
        // and its join in ReapFinished is brief.
        done->store(true);
    });
    std::lock_guard<std::mutex> lock(mutex_);
    workers_.push_back(Worker{std::move(thread), done});
}

void WorkerSet::ReapFinished() {
    std::list<Worker> finished;
    {
        std::lock_guard<std::mutex> lock(mutex_);
        for (auto it = workers_.begin(); it != workers_.end();) {
            if (it->done->load()) {
                finished.splice(finished.end(), workers_, it++);
            } else {
                ++it;
            }
        }
    }
    for (Worker& worker : finished) worker.thread.join();
}

void WorkerSet::JoinAll() {
    std::list<Worker> all;
    {
        std::lock_guard<std::mutex> lock(mutex_);
        // Workers spawned after this swap are not joined by this call.
        all.swap(workers_);
    }
    for (Worker& worker : all) {
        if (worker.thread.joinable()) worker.thread.join();
    }
}

}  // namespace dqxsim
