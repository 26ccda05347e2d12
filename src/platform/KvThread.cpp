/*
 * Names threads and runs a worker body that sleeps on a condition variable behind a flag. Wake
 * sets the flag before it notifies and the sleep clears it, so several wakes before one sleep
 * count as one.
 */
#include "platform/KvThread.h"

#include <cstring>
#include <pthread.h>

void KvNameThread(const char* name) {
    // Linux takes 15 characters and a closing zero; the last byte is never copied over, so it
    // stays zero.
    char cut[16] = {};
    std::strncpy(cut, name, sizeof cut - 1);
    pthread_setname_np(pthread_self(), cut);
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
