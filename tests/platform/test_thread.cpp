// Sleeping and waking a worker the way the receive path does: a producer that
// stages work under a lock and wakes only a thread marked sleeping.
#include "platform/KvThread.h"

#include <gtest/gtest.h>

#include <mutex>
#include <thread>

namespace {
class TCounter : public TKvThread {
public:
    std::mutex Lock;
    long Staged = 0;   // guarded by Lock
    long Consumed = 0; // guarded by Lock

    ~TCounter() override {
        Terminate();
        WaitFor();
    }

protected:
    void Execute() override {
        for (;;) {
            while (FSleeping.load())
                if (!SleepUntilWoken())
                    return;
            std::lock_guard<std::mutex> g(Lock);
            Consumed = Staged;
            FSleeping.store(true);
        }
    }
};
} // namespace

TEST(WorkerThread, NoWakeUpIsLostUnderAStorm) {
    TCounter t;
    t.Start();
    for (long k = 1; k <= 200000; ++k) {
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
    for (int spin = 0; spin < 5000; ++spin) {
        {
            std::lock_guard<std::mutex> g(t.Lock);
            if (t.Consumed == t.Staged && t.FSleeping.load())
                break;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    std::lock_guard<std::mutex> g(t.Lock);
    EXPECT_EQ(t.Consumed, 200000);
    EXPECT_TRUE(t.FSleeping.load());
}

TEST(WorkerThread, StopsWhileSleepingOrBusy) {
    for (int k = 0; k < 50; ++k) {
        TCounter t;
        t.Start();
        if (k % 2) {
            std::lock_guard<std::mutex> g(t.Lock);
            t.FSleeping.store(false);
        }
        t.Wake();
    }
    SUCCEED();
}
