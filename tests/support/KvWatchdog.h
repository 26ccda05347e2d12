// Ends the test program with a message when a test body hangs, so that a
// lost wake-up or a deadlock fails within seconds instead of stalling the run.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <string>
#include <thread>

#include <gtest/gtest.h>

class TKvWatchdog {
public:
    // Sanitizer builds run several times slower; the bound stays in seconds.
    static constexpr int kDefaultSeconds = 60;

    explicit TKvWatchdog(int seconds = kDefaultSeconds) {
        const ::testing::TestInfo* info = ::testing::UnitTest::GetInstance()->current_test_info();
        std::string name = info ? std::string(info->test_suite_name()) + "." + info->name()
                                : std::string("a test");
        FThread = std::thread([this, seconds, name] {
            std::unique_lock<std::mutex> g(FMutex);
            if (FCond.wait_for(g, std::chrono::seconds(seconds), [this] { return FDone; }))
                return;
            std::fprintf(stderr, "\n%s did not finish within %d s: hung\n", name.c_str(), seconds);
            std::fflush(stderr);
            // The hung thread cannot be recovered; end the program as failed.
            std::_Exit(3);
        });
    }
    ~TKvWatchdog() {
        {
            std::lock_guard<std::mutex> g(FMutex);
            FDone = true;
        }
        FCond.notify_all();
        FThread.join();
    }
    TKvWatchdog(const TKvWatchdog&) = delete;
    TKvWatchdog& operator=(const TKvWatchdog&) = delete;

private:
    std::mutex FMutex;
    std::condition_variable FCond;
    bool FDone = false;
    std::thread FThread;
};
