// Matching an expression over copied lines on a thread of its own: an
// expression can take far longer over a line than plain text does, and the
// window's thread must never wait for it.
#pragma once

#include "logmodel/KvLogSearch.h"

#include <QString>

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <thread>
#include <vector>

// Lines [FirstLine, FirstLine + Lines.size()) of a log, copied out of it.
struct TKvRegexBatch {
    uint64_t Job = 0; // > 0
    std::shared_ptr<const TKvFindQuery> Query;
    qsizetype FirstLine = 0;
    std::vector<QString> Lines;
};

// The matches of a batch in order, and how many of its lines the expression
// found too complex. Cancelled: the batch was given up part way.
struct TKvRegexResult {
    uint64_t Job = 0;
    qsizetype FirstLine = 0;
    qsizetype LineCount = 0;
    std::vector<TKvFindMatch> Matches;
    qsizetype TooComplex = 0;
    // Matches and too complex lines of the last line alone.
    qsizetype LastLineMatches = 0;
    bool LastLineTooComplex = false;
    bool Cancelled = false;
};

class TKvRegexWorker {
public:
    // `done` is called on the worker's thread with each batch finished.
    using TDone = std::function<void(TKvRegexResult)>;
    explicit TKvRegexWorker(TDone done);
    // Gives up the batch at hand (within a line) and ends the thread.
    ~TKvRegexWorker();
    TKvRegexWorker(const TKvRegexWorker&) = delete;
    TKvRegexWorker& operator=(const TKvRegexWorker&) = delete;

    // Gives up any batch before this one, started or not.
    void Post(TKvRegexBatch batch);
    // Gives up every batch: none posted so far reports.
    void Cancel();

    // Matches `batch` while `current` still names it; checked between lines.
    static TKvRegexResult Run(const TKvRegexBatch& batch, const std::atomic<uint64_t>& current);

private:
    TDone FDone;
    std::atomic<uint64_t> FCurrent{0};
    std::mutex FLock;
    std::condition_variable FWake;
    std::optional<TKvRegexBatch> FNext;
    bool FQuit = false;
    std::thread FThread;
    void Loop();
};
