// The driver's input queue of a serial line, where the system keeps only a
// few kilobytes (a Linux tty holds 4 KiB): a reader thread moves what the
// line receives into a bounded queue, so that the window's thread takes it
// in large pieces and never spends its time in small reads.
#pragma once

#include "platform/KvReadPiece.h"

#include <QString>

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <mutex>
#include <thread>
#include <vector>

class TKvInputQueue {
public:
    // `notice` runs on the reader thread when bytes arrive and no earlier
    // notice is still outstanding (see NoticeTaken), and once when the line
    // ends.
    explicit TKvInputQueue(std::function<void()> notice);
    ~TKvInputQueue();
    TKvInputQueue(const TKvInputQueue&) = delete;
    TKvInputQueue& operator=(const TKvInputQueue&) = delete;

    using TFilter = std::function<size_t(char* data, size_t n)>;
    // Takes `fd` (non-blocking, readable) and starts reading it; a line's own
    // descriptor is switched to blocking reads, which a stop interrupts with
    // a signal (SIGRTMIN + 4, given a handler that does nothing). When the
    // queue holds `capacity` bytes the line is left alone until some are read.
    // `filter` is applied to every piece read, on the reader thread, before it
    // is queued, and returns how many bytes of it are data. A `stream` (a
    // socket) ends when a read gives nothing; a line only on hang-up. Both
    // hold for this start alone, and only once it succeeded.
    bool Start(int fd, int64_t capacity, QString* error, TFilter filter = {}, bool stream = false);
    // Ends the reader, closes the descriptor and drops what is queued.
    void Stop();
    bool Running() const { return FThread.joinable(); }

    // Sees every byte the reader queues, in order, on the reader thread (after
    // the filter, once the bytes are queued). With `consume` the tap is where
    // the bytes go: nothing is queued for Read and no notice fires but the
    // end's, so an owner that writes what it receives itself takes no
    // hand-over between threads. Set while stopped.
    using TTap = std::function<void(const char* data, size_t n)>;
    void SetTap(TTap tap, bool consume = false) {
        FTap = std::move(tap);
        FTapConsumes = consume && FTap;
    }

    void SetCapacity(int64_t capacity);
    int64_t Size() const;
    // With `pieces`: when each piece of the bytes read was read from the line.
    int64_t Read(char* dst, int64_t max, std::vector<TKvReadPiece>* pieces = nullptr);
    void Clear();
    // Waits up to `ms` for bytes; true when some are queued.
    bool WaitForData(int ms);

    // Re-arms the notice: call before looking at Size() in the handler.
    void NoticeTaken() { FNoticePending.store(false); }
    // No notices until the next NoticeTaken: the handler is coming back anyway.
    void HoldNotices() { FNoticePending.store(true); }
    // The line has ended (device gone, other end closed); the reason is kept.
    bool Ended() const;
    QString EndReason() const;

private:
    std::function<void()> FNotice;
    TFilter FFilter;
    TTap FTap;
    bool FTapConsumes = false;
    bool FStream = false;
    // A line's own descriptor is read blocking: the reader sleeps in read(),
    // one system call for each piece instead of a poll and a read.
    bool FBlocking = false;
    std::thread FThread;
    std::atomic<bool> FDone{false};
    int FFd = -1;
    int FWake[2] = {-1, -1};

    mutable std::mutex FMutex;
    std::condition_variable FArrived;
    std::vector<char> FBuf;
    size_t FHead = 0;
    // The queued bytes in the pieces they were read in, oldest first.
    std::deque<TKvReadPiece> FPieces;
    int64_t FCapacity = 0;
    std::atomic<bool> FStop{false};
    bool FWaitingForRoom = false;
    bool FEnded = false;
    QString FEndReason;
    std::atomic<bool> FNoticePending{false};

    void Run();
    void WakeReader();
    void InterruptReader();
    int64_t SizeLocked() const { return int64_t(FBuf.size() - FHead); }
};
