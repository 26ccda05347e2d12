// Who else hears a port's received bytes: reply rules and a running script.
// Fed with every byte once, in order, as it comes off the line (the reader
// thread), whatever the display format; with nobody listening a feed costs
// one atomic load.
#pragma once

#include <QtGlobal>

#include <atomic>
#include <functional>
#include <mutex>
#include <utility>
#include <vector>

class TKvReceiveTap {
public:
    // Listeners run on the receiving thread and must never wait for the window.
    using TListener = std::function<void(const char* data, qsizetype n)>;
    // Gives the handle Remove takes.
    int Add(TListener listener);
    // When it returns the listener is not running and never runs again.
    void Remove(int handle);
    bool Listening() const { return FCount.load(std::memory_order_relaxed) > 0; }

    void Feed(const char* data, qsizetype n);

private:
    std::atomic<int> FCount{0};
    std::mutex FLock;
    std::vector<std::pair<int, TListener>> FListeners;
    int FNext = 1;
};
