// The window's thread shared among the ports that need it. What a port asks
// the thread to do (take received bytes, show what its display rendered)
// waits in one queue; each turn of the event loop runs it, oldest first, for
// a few milliseconds at most and leaves the rest for the next turn, so that
// input, timers and painting come in between and a port that floods never
// keeps a port that prints a line a second waiting behind its backlog: an
// owner whose work took little of the thread lately goes ahead of those
// whose work fills it.
#pragma once

#include <QElapsedTimer>
#include <QObject>

#include <deque>
#include <functional>
#include <mutex>
#include <unordered_map>

class QTimer;

class TKvTurnShare : public QObject {
public:
    // The share of the application's thread; made on first use, from any thread.
    static TKvTurnShare& Instance();

    // Runs `work` on the application's thread, after what was asked before;
    // from any thread. `owner` names who asked, for Forget.
    void Post(const QObject* owner, std::function<void()> work);
    // Drops what `owner` asked and did not get yet; on the application's
    // thread, before `owner` goes.
    void Forget(const QObject* owner);

    // Time one turn gives the queue before it yields.
    int BudgetMs = 6;
    // An owner whose work took less than LightNs of the thread lately (the
    // time used halves every WindowMs) is served first.
    int WindowMs = 100;
    qint64 LightNs = 1'000'000;

private:
    TKvTurnShare();
    struct TItem {
        const QObject* Owner;
        std::function<void()> Work;
    };
    struct TLoad {
        qint64 StampMs = 0;
        qint64 UsedNs = 0;
        // Items waiting in the heavy lane: later ones join them, in order.
        int Heavy = 0;
    };
    std::mutex FLock;
    std::deque<TItem> FLight;
    std::deque<TItem> FHeavy; // guarded by FLock, as the rest
    std::unordered_map<const QObject*, TLoad> FLoads;
    QElapsedTimer FClock;
    bool FScheduled = false;
    QTimer* FNextTurn;
    void Dispatch();
    bool IsLightLocked(TLoad& load, qint64 nowMs) const;
};
