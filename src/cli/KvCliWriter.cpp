/*
 * Passes bytes from any thread to one thread that drives the sink. Write, Reopen and Retry change
 * shared fields under FLock and wake Run, which takes them all in one locked step and calls the
 * sink with the lock released, so a slow write does not hold up the callers. Finish sets FStop and
 * joins the thread; a second call, as from the destructor, returns at once.
 */
#include "cli/KvCliWriter.h"

#include "platform/KvThread.h"

#include <utility>

// The thread starts here, so FThread has to stay the last member: Run uses the lock, the condition
// and the flags at once.
TKvCliWriter::TKvCliWriter(TKvCliSink& sink, qint64 bound)
    : FSink(sink), FBound(bound), FThread([this] {
          KvNameThread("kv-writer");
          Run();
      }) {}

TKvCliWriter::~TKvCliWriter() {
    Finish();
}

void TKvCliWriter::Write(const char* data, qsizetype n) {
    if (n <= 0)
        return;
    bool wake;
    {
        std::lock_guard<std::mutex> g(FLock);
        const qsizetype room = qsizetype(std::max<qint64>(0, FBound - FPending.size()));
        const qsizetype take = std::min(room, n);
        FPending.append(data, take);
        FDropped += n - take;
        wake = FIdle;
        FIdle = false;
    }
    // A writer at work comes back for more by itself.
    if (wake)
        FWake.notify_one();
}

void TKvCliWriter::Reopen() {
    {
        std::lock_guard<std::mutex> g(FLock);
        FReopen = true;
    }
    FWake.notify_one();
}

void TKvCliWriter::Retry() {
    {
        std::lock_guard<std::mutex> g(FLock);
        FRetry = true;
    }
    FWake.notify_one();
}

void TKvCliWriter::Finish() {
    if (!FThread.joinable())
        return;
    {
        std::lock_guard<std::mutex> g(FLock);
        FStop = true;
    }
    FWake.notify_one();
    FThread.join();
}

void TKvCliWriter::Run() {
    QByteArray chunk;
    for (;;) {
        bool reopen, retry, stop;
        qint64 dropped;
        {
            std::unique_lock<std::mutex> g(FLock);
            FIdle = true;
            FWake.wait(g, [this] { return !FPending.isEmpty() || FReopen || FRetry || FStop; });
            FIdle = false;
            chunk.swap(FPending);
            FPending.clear();
            reopen = std::exchange(FReopen, false);
            retry = std::exchange(FRetry, false);
            stop = FStop;
            dropped = std::exchange(FDropped, 0);
        }
        if (reopen)
            FSink.Reopen();
        if (!chunk.isEmpty())
            FSink.Write(chunk);
        chunk.resize(0);
        // Bytes are dropped only once FPending is full, and it stays full until the swap, so the
        // gap comes right after this chunk.
        if (dropped > 0)
            FSink.Gap(dropped, QStringLiteral("the disk did not keep up"));
        if (retry && FSink.Held() > 0)
            FSink.Retry();
        if (stop) {
            // Data handed over while the sink was busy gets another round; FStop stays set, so the
            // next wait returns at once.
            std::lock_guard<std::mutex> g(FLock);
            if (FPending.isEmpty())
                return;
        }
    }
}
