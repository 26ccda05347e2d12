/*
 * Keeps the listeners under one mutex and calls them in the order they were added.
 */
#include "port/KvReceiveTap.h"

#include <algorithm>

int TKvReceiveTap::Add(TListener listener) {
    std::lock_guard<std::mutex> l(FLock);
    const int handle = FNext++;
    FListeners.emplace_back(handle, std::move(listener));
    FCount.store(int(FListeners.size()), std::memory_order_relaxed);
    return handle;
}

// Feed holds the same lock while it calls listeners, so this waits for a feed in progress, and a
// listener must not call Add or Remove itself.
void TKvReceiveTap::Remove(int handle) {
    std::lock_guard<std::mutex> l(FLock);
    std::erase_if(FListeners, [handle](const auto& p) { return p.first == handle; });
    FCount.store(int(FListeners.size()), std::memory_order_relaxed);
}

void TKvReceiveTap::Feed(const char* data, qsizetype n) {
    if (n <= 0 || FCount.load(std::memory_order_relaxed) == 0)
        return;
    std::lock_guard<std::mutex> l(FLock);
    for (auto& p : FListeners)
        p.second(data, n);
}
