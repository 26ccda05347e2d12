// What a port sends goes out on a thread of its own, so that a device or a
// server that takes nothing never holds up the window: the bytes wait in a
// bounded queue, in order, and a write that fails ends the sending with the
// reason and how many bytes did not go.
#pragma once

#include <QByteArray>
#include <QString>

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <mutex>
#include <thread>
#include <vector>

class TKvWriter {
public:
    // Sends data[0, n) on the writer thread; false, why and how many bytes did
    // not go when it fails. It comes back soon once `cancel` is set.
    using TSend = std::function<bool(const char* data, size_t n, const std::atomic<bool>& cancel,
                                     QString* reason, size_t* unsent)>;
    struct TFailure {
        QString Reason;
        int64_t Unsent = 0;
        bool Cancelled = false;
    };
    // `notice` runs on the writer thread when the bytes queued went down or a
    // failure waits to be taken.
    TKvWriter(TSend send, std::function<void()> notice);
    ~TKvWriter();
    TKvWriter(const TKvWriter&) = delete;
    TKvWriter& operator=(const TKvWriter&) = delete;

    // Bytes that may wait at most.
    static constexpr int64_t kLimit = 32 * 1024 * 1024;
    // False when the bytes do not fit beside those that wait.
    bool Queue(const QByteArray& bytes);
    // Bytes not written yet, the piece being written included.
    int64_t Queued() const;
    // Drops what waits and ends the write under way; the bytes that did not
    // go are told as a failure with `reason`.
    void Cancel(const QString& reason);
    // Failures since the last call, oldest first.
    std::vector<TFailure> TakeFailures();
    // Ends the thread: what waits is dropped without a word.
    void Stop();

private:
    TSend FSend;
    std::function<void()> FNotice;
    mutable std::mutex FMutex;
    std::condition_variable FWake;
    std::deque<QByteArray> FPieces;
    int64_t FQueued = 0;
    std::vector<TFailure> FFailures;
    QString FCancelReason;
    bool FStop = false;
    std::atomic<bool> FCancel{false};
    std::thread FThread;
    void Run();
};
