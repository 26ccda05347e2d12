// A worker thread that sleeps until woken and never loses a wake-up: a wake
// that arrives while the thread is still running makes its next sleep return
// at once.
#pragma once

#include <atomic>
#include <condition_variable>
#include <mutex>
#include <thread>

// Names the calling thread (15 characters at most), so that a profile or
// `top -H` tells the reader from the display from the writer.
void KvNameThread(const char* name);

// Lowers the calling thread below the threads that read lines and run the
// window. Drawing, parsing and making pages present can wait; a reader that
// waits for a processor while they run lets a pseudo-terminal's or UART's
// small buffer fill, and the device is held up (or, without flow control,
// bytes are lost). Within a desktop session's group the order holds only
// among this program's own threads.
void KvGiveWayToReaders();

class TKvThread {
public:
    explicit TKvThread(const char* name = "kv-worker") : FName(name) {}
    virtual ~TKvThread();
    TKvThread(const TKvThread&) = delete;
    TKvThread& operator=(const TKvThread&) = delete;

    void Start();
    // Asks the body to end and wakes it; the body ends after its current pass.
    virtual void Terminate();
    void WaitFor();
    bool Terminated() const { return FTerminated.load(std::memory_order_acquire); }
    void Wake();

    // The mark that the thread has gone to sleep. Written and read under the
    // lock of the stores the thread consumes, so a producer that sees it set
    // knows nothing staged will be picked up without a wake.
    std::atomic<bool> FSleeping{true};

protected:
    virtual void Execute() = 0;
    // Waits for a wake or termination; returns false when terminated.
    bool SleepUntilWoken();
    // Sleeps while the thread is marked sleeping; false when told to stop.
    bool SleepWhileMarked();

private:
    const char* FName;
    std::thread FThread;
    std::mutex FWakeMutex;
    std::condition_variable FWakeCond;
    std::atomic<bool> FWakeRequested{false};
    std::atomic<bool> FTerminated{false};
};
