// Sleeping and waking a worker the way the receive path does: a producer that
// stages work under a lock and wakes only a thread marked sleeping.
#include "platform/KvThread.h"
#include "support/KvWatchdog.h"

#include <gtest/gtest.h>

#include <atomic>
#include <condition_variable>
#include <mutex>
#include <thread>

namespace {
class TCounter : public TKvThread {
public:
    std::mutex Lock;
    std::condition_variable Changed;
    long Staged = 0;   // guarded by Lock
    long Consumed = 0; // guarded by Lock
    long Passes = 0;   // guarded by Lock
    // A pass holds here until the test lets it go, so that a stop can arrive mid-pass.
    bool HoldPass = false; // guarded by Lock
    bool InPass = false;   // guarded by Lock
    std::atomic<bool> Ended{false};

    ~TCounter() override {
        Terminate();
        WaitFor();
    }

protected:
    void Execute() override {
        for (;;) {
            while (FSleeping.load())
                if (!SleepUntilWoken()) {
                    Ended = true;
                    return;
                }
            std::unique_lock<std::mutex> g(Lock);
            InPass = true;
            Changed.notify_all();
            Changed.wait(g, [this] { return !HoldPass; });
            InPass = false;
            Consumed = Staged;
            ++Passes;
            FSleeping.store(true);
            Changed.notify_all();
        }
    }
};
} // namespace

TEST(WorkerThread, NoWakeUpIsLostUnderAStorm) {
    TKvWatchdog watchdog(30);
    TCounter t;
    t.Start();
    constexpr long kItems = 200000;
    for (long k = 1; k <= kItems; ++k) {
        bool wake = false;
        {
            std::lock_guard<std::mutex> g(t.Lock);
            t.Staged = k;
            if (t.FSleeping.load()) {
                t.FSleeping.store(false);
                wake = true;
            }
        }
        if (wake)
            t.Wake();
        if (k % 1000 == 0)
            std::this_thread::yield();
    }
    // A lost wake-up leaves the last item staged forever; the watchdog ends that.
    std::unique_lock<std::mutex> g(t.Lock);
    t.Changed.wait(g, [&] { return t.Consumed == kItems && t.FSleeping.load(); });
    EXPECT_EQ(t.Consumed, kItems);
    EXPECT_GT(t.Passes, 0);
}

// Termination arriving while the thread sleeps, just after a wake, or in the
// middle of a pass: the thread always ends, and a pass in progress completes.
TEST(WorkerThread, StopsWhileSleepingOrBusy) {
    TKvWatchdog watchdog(30);
    enum { Sleeping, JustWoken, MidPass };
    for (int round = 0; round < 60; ++round) {
        const int state = round % 3;
        SCOPED_TRACE(state);
        TCounter t;
        t.Start();
        if (state == JustWoken) {
            {
                std::lock_guard<std::mutex> g(t.Lock);
                t.Staged = 1;
                t.FSleeping.store(false);
            }
            t.Wake();
        } else if (state == MidPass) {
            {
                std::lock_guard<std::mutex> g(t.Lock);
                t.Staged = 7;
                t.HoldPass = true;
                t.FSleeping.store(false);
            }
            t.Wake();
            std::unique_lock<std::mutex> g(t.Lock);
            t.Changed.wait(g, [&] { return t.InPass; });
        }
        t.Terminate();
        if (state == MidPass) {
            std::lock_guard<std::mutex> g(t.Lock);
            t.HoldPass = false;
            t.Changed.notify_all();
        }
        t.WaitFor();
        EXPECT_TRUE(t.Ended.load());
        std::lock_guard<std::mutex> g(t.Lock);
        if (state == MidPass) {
            EXPECT_EQ(t.Consumed, 7);
            EXPECT_EQ(t.Passes, 1);
        }
        if (state == Sleeping) {
            EXPECT_EQ(t.Passes, 0);
        }
    }
}
