// Matching an expression over copied lines on a worker: the matches and too
// complex lines of a batch, a batch given up between lines, a newer batch
// overtaking one that runs, and an end while a batch runs.
#include "logmodel/KvRegexWorker.h"

#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <mutex>

namespace {
std::shared_ptr<const TKvFindQuery> Expression(const QString& text) {
    TKvFindOptions o;
    o.Regex = true;
    return std::make_shared<TKvFindQuery>(text, o);
}

// Lines the expression below gives up on.
QString Hard() {
    return QString(1000, u'a');
}

struct TCollect {
    std::mutex Lock;
    std::condition_variable Came;
    std::vector<TKvRegexResult> Results;
    void Take(TKvRegexResult r) {
        std::lock_guard<std::mutex> lock(Lock);
        Results.push_back(std::move(r));
        Came.notify_all();
    }
    bool WaitFor(size_t n) {
        std::unique_lock<std::mutex> lock(Lock);
        return Came.wait_for(lock, std::chrono::seconds(60), [&] { return Results.size() >= n; });
    }
};
} // namespace

TEST(RegexWorker, MatchesAndTooComplexLinesOfABatch) {
    TKvRegexBatch b;
    b.Job = 7;
    b.Query = Expression(QStringLiteral("^(a|aa)+[bc]|x\\d"));
    b.FirstLine = 100;
    b.Lines = {QStringLiteral("x1 and x2"), Hard(), QStringLiteral("aab"), QStringLiteral("x3")};
    std::atomic<uint64_t> current{7};
    const TKvRegexResult r = TKvRegexWorker::Run(b, current);
    EXPECT_FALSE(r.Cancelled);
    EXPECT_EQ(r.FirstLine, 100);
    EXPECT_EQ(r.LineCount, 4);
    EXPECT_EQ(r.Matches,
              (std::vector<TKvFindMatch>{{100, 0, 2}, {100, 7, 2}, {102, 0, 3}, {103, 0, 2}}));
    EXPECT_EQ(r.TooComplex, 1);
    EXPECT_EQ(r.LastLineMatches, 1);
    EXPECT_FALSE(r.LastLineTooComplex);
    // A batch no longer wanted stops before its next line.
    current = 8;
    const TKvRegexResult gone = TKvRegexWorker::Run(b, current);
    EXPECT_TRUE(gone.Cancelled);
    EXPECT_TRUE(gone.Matches.empty());
}

TEST(RegexWorker, ANewerBatchOvertakesOneThatRuns) {
    TCollect got;
    TKvRegexWorker w([&](TKvRegexResult r) { got.Take(std::move(r)); });
    const auto q = Expression(QStringLiteral("^(a|aa)+[bc]|found"));
    TKvRegexBatch slow{1, q, 0, std::vector<QString>(20000, Hard())};
    w.Post(std::move(slow));
    TKvRegexBatch quick{2, q, 5, {QStringLiteral("found it")}};
    w.Post(std::move(quick));
    ASSERT_TRUE(got.WaitFor(1));
    // One more batch after it: the slow one, had it gone on, would come first.
    TKvRegexBatch marker{3, q, 9, {QStringLiteral("found")}};
    w.Post(std::move(marker));
    ASSERT_TRUE(got.WaitFor(2));
    std::lock_guard<std::mutex> lock(got.Lock);
    ASSERT_EQ(got.Results.size(), 2u);
    EXPECT_EQ(got.Results[0].Job, 2u);
    EXPECT_EQ(got.Results[0].Matches, (std::vector<TKvFindMatch>{{5, 0, 5}}));
    EXPECT_EQ(got.Results[1].Job, 3u);
}

TEST(RegexWorker, EndsWhileABatchRunsWithoutReporting) {
    TCollect got;
    {
        TKvRegexWorker w([&](TKvRegexResult r) { got.Take(std::move(r)); });
        TKvRegexBatch slow{1, Expression(QStringLiteral("^(a|aa)+[bc]")), 0,
                           std::vector<QString>(20000, Hard())};
        w.Post(std::move(slow));
        // Cancelled, then ended: neither reports.
        w.Cancel();
        TKvRegexBatch again{2, Expression(QStringLiteral("^(a|aa)+[bc]")), 0,
                            std::vector<QString>(20000, Hard())};
        w.Post(std::move(again));
    }
    EXPECT_TRUE(got.Results.empty());
}
