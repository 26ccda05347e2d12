/*
 * Runs queued jobs one at a time, in the order they came, on a single detached thread that the
 * first call starts.
 */
#include "logmodel/KvPrefault.h"

#include "platform/KvThread.h"

#include <condition_variable>
#include <deque>
#include <mutex>
#include <thread>

namespace {

class TPrefaultWorker {
public:
    TPrefaultWorker() : FThread([this] { Run(); }) { FThread.detach(); }

    void Queue(std::function<void()> job) {
        {
            std::lock_guard<std::mutex> g(FMutex);
            FJobs.push_back(std::move(job));
        }
        FCond.notify_one();
    }

private:
    void Run() {
        KvNameThread("kv-prefault");
        KvGiveWayToReaders();
        for (;;) {
            std::function<void()> job;
            {
                std::unique_lock<std::mutex> g(FMutex);
                FCond.wait(g, [this] { return !FJobs.empty(); });
                job = std::move(FJobs.front());
                FJobs.pop_front();
            }
            // Runs with the lock released, so that Queue does not have to wait for a job in
            // progress.
            job();
        }
    }

    std::mutex FMutex;
    std::condition_variable FCond;
    std::deque<std::function<void()>> FJobs;
    // Declared last: the thread enters Run during construction, when the mutex, the condition and
    // the queue must already exist.
    std::thread FThread;
};

} // namespace

void KvPrefaultQueue(std::function<void()> job) {
    // Never destroyed: a store that outlives static destruction (or waits on
    // its last job then) still finds the worker running.
    static TPrefaultWorker* const worker = new TPrefaultWorker;
    worker->Queue(std::move(job));
}
