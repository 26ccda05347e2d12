#include "platform/KvThread.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <pthread.h>
#ifdef __linux__
#include <sys/resource.h>
#include <unistd.h>
#endif

void KvNameThread(const char* name) {
    // Linux takes 15 characters and a closing zero; the last byte is never copied over, so it
    // stays zero.
    char cut[16] = {};
    std::strncpy(cut, name, sizeof cut - 1);
    pthread_setname_np(pthread_self(), cut);
}

void KvGiveWayToReaders() {
#ifdef __linux__
    // Linux gives each thread its own nice value, and a new thread its
    // creator's. Ten below the program's main thread: the reader then wakes
    // ahead of a busy display thread, which still gets a tenth of a processor
    // against a thread that never sleeps.
    errno = 0;
    const int behind = std::min(getpriority(PRIO_PROCESS, id_t(getpid())) + 10, 19);
    const int now = getpriority(PRIO_PROCESS, id_t(gettid()));
    if (errno == 0 && now < behind)
        setpriority(PRIO_PROCESS, id_t(gettid()), behind);
#endif
}

TKvThread::~TKvThread() {
    // Owners stop their threads first; this only guards against a forgotten join.
    if (FThread.joinable()) {
        Terminate();
        FThread.join();
    }
}

void TKvThread::Start() {
    if (!FThread.joinable())
        FThread = std::thread([this] {
            KvNameThread(FName);
            Execute();
        });
}

void TKvThread::Terminate() {
    FTerminated.store(true, std::memory_order_release);
    Wake();
}

void TKvThread::WaitFor() {
    // A thread cannot join itself, so a call from the worker returns at once.
    if (FThread.joinable() && FThread.get_id() != std::this_thread::get_id())
        FThread.join();
}

void TKvThread::Wake() {
    {
        std::lock_guard<std::mutex> g(FWakeMutex);
        FWakeRequested = true;
    }
    FWakeCond.notify_one();
}

bool TKvThread::SleepUntilWoken() {
    std::unique_lock<std::mutex> g(FWakeMutex);
    FWakeCond.wait(g, [this] { return FWakeRequested || Terminated(); });
    FWakeRequested = false;
    return !Terminated();
}

bool TKvThread::SleepWhileMarked() {
    while (FSleeping.load())
        if (!SleepUntilWoken())
            return false;
    return !Terminated();
}
