/*
 * Matches one batch at a time on its own thread. Post leaves a batch in FNext under the lock and
 * names its job in FCurrent; Loop takes it out, and Run compares FCurrent with its own job before
 * each line, so a newer job or 0 ends it early.
 */
#include "logmodel/KvRegexWorker.h"
#include "platform/KvThread.h"

TKvRegexWorker::TKvRegexWorker(TDone done) : FDone(std::move(done)) {
    FThread = std::thread([this] {
        KvNameThread("kv-find");
        Loop();
    });
}

TKvRegexWorker::~TKvRegexWorker() {
    {
        std::lock_guard<std::mutex> lock(FLock);
        FQuit = true;
        FNext.reset();
    }
    // No batch has job 0, so one being matched stops before its next line, which keeps the join
    // short.
    FCurrent.store(0);
    FWake.notify_all();
    FThread.join();
}

void TKvRegexWorker::Post(TKvRegexBatch batch) {
    {
        std::lock_guard<std::mutex> lock(FLock);
        FCurrent.store(batch.Job);
        // There is one slot, not a queue: a batch still waiting is replaced and never reports.
        FNext = std::move(batch);
    }
    FWake.notify_one();
}

void TKvRegexWorker::Cancel() {
    std::lock_guard<std::mutex> lock(FLock);
    FCurrent.store(0);
    FNext.reset();
}

TKvRegexResult TKvRegexWorker::Run(const TKvRegexBatch& batch,
                                   const std::atomic<uint64_t>& current) {
    TKvRegexResult r;
    r.Job = batch.Job;
    r.FirstLine = batch.FirstLine;
    r.LineCount = qsizetype(batch.Lines.size());
    std::vector<std::pair<qsizetype, qsizetype>> found;
    for (size_t k = 0; k < batch.Lines.size(); ++k) {
        if (current.load(std::memory_order_relaxed) != batch.Job) {
            r.Cancelled = true;
            return r;
        }
        const bool simple = batch.Query->MatchesIn(batch.Lines[k], 0, batch.Lines[k].size(), found);
        if (!simple)
            ++r.TooComplex;
        for (const auto& [col, len] : found)
            r.Matches.push_back({batch.FirstLine + qsizetype(k), col, len});
        // Kept apart so that the last line can be taken out of a count and matched again.
        if (k + 1 == batch.Lines.size()) {
            r.LastLineMatches = qsizetype(found.size());
            r.LastLineTooComplex = !simple;
        }
    }
    return r;
}

void TKvRegexWorker::Loop() {
    std::unique_lock<std::mutex> lock(FLock);
    for (;;) {
        FWake.wait(lock, [this] { return FQuit || FNext.has_value(); });
        if (FQuit)
            return;
        TKvRegexBatch batch = std::move(*FNext);
        FNext.reset();
        lock.unlock();
        TKvRegexResult r = Run(batch, FCurrent);
        // A batch given up, or one overtaken while it ran, says nothing.
        if (!r.Cancelled && FCurrent.load() == r.Job)
            FDone(std::move(r));
        // Frees the copied lines before the lock is taken again, so that Post is not held up by
        // it.
        batch = TKvRegexBatch();
        lock.lock();
    }
}
