// The window's thread shared among ports: what they ask runs in order, a turn
// gives way to the rest of the event loop, and a port that goes takes its
// pending work with it.
#include "platform/KvTurnShare.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QThread>
#include <QTimer>

#include <gtest/gtest.h>

#include <thread>
#include <vector>

namespace {
void Spin(int ms) {
    QElapsedTimer t;
    t.start();
    while (t.elapsed() < ms) {
    }
}

// Runs the loop until `done` or a generous bound.
template <class F> bool RunUntil(F done) {
    QElapsedTimer t;
    t.start();
    while (!done() && t.elapsed() < 10000)
        QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
    return done();
}
} // namespace

TEST(TurnShare, RunsOnTheAppThreadInTheOrderAsked) {
    TKvTurnShare& share = TKvTurnShare::Instance();
    QObject owner;
    std::vector<int> seen;
    bool offThread = false;
    // From a worker, as the reader and display threads post.
    std::thread worker([&] {
        for (int i = 0; i < 50; ++i)
            share.Post(&owner, [&, i] {
                offThread |= QThread::currentThread() != qApp->thread();
                seen.push_back(i);
            });
    });
    worker.join();
    ASSERT_TRUE(RunUntil([&] { return seen.size() == 50; }));
    EXPECT_FALSE(offThread);
    for (int i = 0; i < 50; ++i)
        EXPECT_EQ(seen[i], i);
}

TEST(TurnShare, ATurnGivesWayToTheLoop) {
    TKvTurnShare& share = TKvTurnShare::Instance();
    QObject owner;
    const int budget = share.BudgetMs;
    int ran = 0;
    const int items = 40;
    for (int i = 0; i < items; ++i)
        share.Post(&owner, [&] {
            Spin(2);
            ++ran;
        });
    // Asked after all the work: a flood of it must not keep this waiting.
    int ranWhenTimerFired = -1;
    QTimer::singleShot(0, [&] { ranWhenTimerFired = ran; });
    ASSERT_TRUE(RunUntil([&] { return ran == items; }));
    ASSERT_GE(ranWhenTimerFired, 0);
    EXPECT_LT(ranWhenTimerFired, items);
    // Each turn stops once its budget is spent: the timer came after one or two.
    EXPECT_LE(ranWhenTimerFired, 2 * (budget / 2 + 1));
}

TEST(TurnShare, ForgetDropsOnlyThatOwnersWork) {
    TKvTurnShare& share = TKvTurnShare::Instance();
    QObject gone, stays;
    int goneRan = 0, staysRan = 0;
    for (int i = 0; i < 5; ++i) {
        share.Post(&gone, [&] { ++goneRan; });
        share.Post(&stays, [&] { ++staysRan; });
    }
    share.Forget(&gone);
    ASSERT_TRUE(RunUntil([&] { return staysRan == 5; }));
    EXPECT_EQ(goneRan, 0);
    // Work asked later still runs: the queue is not left stuck after a Forget.
    share.Post(&stays, [&] { ++staysRan; });
    EXPECT_TRUE(RunUntil([&] { return staysRan == 6; }));
}
