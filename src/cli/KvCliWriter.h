// The log file written on a thread of its own: whoever formats what a port
// receives (the port's reader, for `kelvaro log`) hands it over and goes
// back to reading, so that a slow or stalled disk never holds the line. What
// waits for the disk is bounded; beyond the bound it is dropped, counted,
// said and marked in the file where the gap is, as the sink does with what
// a failing file refuses.
#pragma once

#include "cli/KvCliSink.h"

#include <QByteArray>

#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <thread>

class TKvCliWriter {
public:
    // Writes into `sink`, which only this writer's thread uses from now on
    // until Finish.
    TKvCliWriter(TKvCliSink& sink, qint64 bound);
    ~TKvCliWriter();
    TKvCliWriter(const TKvCliWriter&) = delete;
    TKvCliWriter& operator=(const TKvCliWriter&) = delete;

    // From any thread; never waits for the disk.
    void Write(const char* data, qsizetype n);
    // Done on the writer's thread, after what was handed over before.
    void Reopen();
    void Retry();
    // Writes out everything handed over and ends the thread; the sink (whose
    // DroppedTotal counts what the disk did not keep up with too) is the
    // caller's again.
    void Finish();

private:
    TKvCliSink& FSink;
    const qint64 FBound;
    std::mutex FLock;
    std::condition_variable FWake;
    QByteArray FPending;
    qint64 FDropped = 0; // since the last mark in the file
    bool FReopen = false, FRetry = false, FStop = false, FIdle = false;
    std::thread FThread;
    void Run();
};
